// What lies under a point: the interactive object a mouse reaches, and whether a window point hits the
// movie at all. Both walk the roots front to back and stop at the first answer.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

PointF MovieImpl::ViewportToStage(PointF pixel) const
{
    // The inverse is formed in double precision and rounded once: in single precision the usual
    // scale of 0.05 inverts to 19.999998, which puts whole pixels a hair off whole twips.
    const auto& m = ViewportMatrix.M;
    const double a = m[0][0], b = m[0][1], tx = m[0][3], c = m[1][0], d = m[1][1], ty = m[1][3];
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return ViewportMatrix.TransformByInverse(pixel);
    Matrix2x4 inverse;
    inverse.M[0][0] = float(d / det), inverse.M[0][1] = float(-b / det);
    inverse.M[0][3] = float((b * ty - d * tx) / det);
    inverse.M[1][0] = float(-c / det), inverse.M[1][1] = float(a / det);
    inverse.M[1][3] = float((c * tx - a * ty) / det);
    return inverse.Transform(pixel);
}

void MovieImpl::SetNormalizedPoint(PointF p)
{
    const RectF& r = VisibleFrameRect;
    const float w = r.x2 - r.x1, h = r.y2 - r.y1;
    // No visible area, no point on it: the 3-D conversions treat the point as unset.
    if (w == 0 || h == 0 || !std::isfinite(w) || !std::isfinite(h))
    {
        Point.NormalizedMouse = {FLT_MAX, FLT_MAX};
        return;
    }
    // y points up in normalised space.
    Point.NormalizedMouse.x = (p.x - ViewOffsetX * 20) / w * 2 - 1;
    Point.NormalizedMouse.y = -((p.y - ViewOffsetY * 20) / h * 2 - 1);
}

InteractiveObject* MovieImpl::GetTopMostEntity(PointF point, unsigned mouseIndex, bool useScriptRules,
                                               DisplayObjectBase* ignoreObject)
{
    SetNormalizedPoint(point);
    Point.HitProjection = Render::Matrix4x4();
    GetProjectionMatrix3D(&Point.HitProjection);
    Point.HitView = Render::Matrix3x4();
    GetViewMatrix3D(&Point.HitView);

    auto freshQuery = [&]
    {
        TopMostQuery q;
        q.IgnoreObject = ignoreObject;
        q.ControllerIndex = mouseIndex;
        q.UseScriptRules = useScriptRules;
        return q;
    };

    for (unsigned i = TopmostLevelCharacters.GetSize(); i-- > 0;)
    {
        DisplayObject* character = TopmostLevelCharacters[i].GetPtr();
        if (!character || !character->Parent) continue;
        Matrix2x4 parentWorld;
        character->Parent->GetFullWorldMatrix(&parentWorld);
        TopMostQuery q = freshQuery();
        if (character->GetTopMostMouseEntity(parentWorld.TransformByInverse(point), &q) !=
            DisplayObjectBase::TopMost_Hit)
            continue;
        if (q.Result) return q.Result;
        // A hit without an entity hides the other top-most characters, not the levels.
        break;
    }

    for (unsigned i = Levels.GetSize(); i-- > 0;)
    {
        DisplayObject* level = Levels[i].Movie.GetPtr();
        if (!level) continue;
        TopMostQuery q = freshQuery();
        if (level->GetTopMostMouseEntity(point, &q) == DisplayObjectBase::TopMost_Hit) return q.Result;
    }
    return nullptr;
}

// The found object or its nearest ancestor whose script object takes mouse input.
static bool TakesMouseInput(DisplayObjectBase* object)
{
    for (; object; object = object->Parent)
        if (AS3::AvmDisplayObj* binding = object->GetBinding(); binding && binding->IsMouseInputEnabled())
            return true;
    return false;
}

bool MovieImpl::HitTest(float x, float y, uint32_t testKind, unsigned controller)
{
    const PointF p = ViewportToStage({x, y});
    SetNormalizedPoint(p);
    if (testKind > 3) return false;

    const bool scriptRules = ScriptRoot && ScriptRoot->GetAVMVersion() == AS3::ScriptRoot::Version_AS3;
    for (unsigned i = Levels.GetSize(); i-- > 0;)
    {
        DisplayObject* level = Levels[i].Movie.GetPtr();
        if (!level) continue;
        const RectF bounds = level->GetBounds(Matrix2x4());
        const float nan = std::numeric_limits<float>::quiet_NaN();
        PointF local{nan, nan};
        level->TransformPointToLocal(&local, p, false, nullptr);
        const bool inside =
            local.x >= bounds.x1 && local.x <= bounds.x2 && local.y >= bounds.y1 && local.y <= bounds.y2;
        if (!inside && !level->Is3D()) continue;

        if (testKind != 2)
        {
            if (level->PointTestLocal(local, uint8_t(testKind))) return true;
            continue;
        }
        TopMostQuery q;
        q.ControllerIndex = controller;
        q.UseScriptRules = scriptRules;
        if (level->GetTopMostMouseEntity(p, &q) != DisplayObjectBase::TopMost_Hit) continue;
        if (!scriptRules || TakesMouseInput(q.Result)) return true;
    }
    return false;
}

} // namespace Lodestone::Fx

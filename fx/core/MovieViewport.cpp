// Where the stage sits in the viewport: the visible rectangle, scales and offsets derived from the
// viewport, scale mode and alignment, and the matrix from stage twips to viewport pixels that drawing
// uses forwards and input in reverse.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::Matrix4x4;
using Render::PointF;
using Render::RectF;

namespace
{

enum : uint32_t
{
    Mode_NoScale = 0,
    Mode_ShowAll = 1,
    Mode_ExactFit = 2,
    Mode_NoBorder = 3,
};

// The order matters: the value indexes the lefts and tops tables in UpdateViewport, so a new
// alignment needs an entry at the same position in both.
enum : uint32_t
{
    Align_Center,
    Align_Top,
    Align_Bottom,
    Align_Left,
    Align_Right,
    Align_TopLeft,
    Align_TopRight,
    Align_BottomLeft,
    Align_BottomRight,
};

Render::Viewport ToRenderViewport(const Viewport& v)
{
    Render::Viewport r(v.BufferWidth, v.BufferHeight, v.Left, v.Top, v.Width, v.Height, v.Flags);
    r.ScissorLeft = v.ScissorLeft, r.ScissorTop = v.ScissorTop;
    r.ScissorWidth = v.ScissorWidth, r.ScissorHeight = v.ScissorHeight;
    r.Scale = v.Scale, r.AspectRatio = v.AspectRatio;
    return r;
}

float Ratio(float a, float b)
{
    return b != 0 ? a / b : 0.0f;
}

// A zero scale adds 0.005 to the factor, not its reciprocal.
float ScaleReciprocal(float s)
{
    return s != 0 ? 1.0f / s : 0.005f;
}

RectF Scaled(const RectF& r, float k)
{
    return {r.x1 * k, r.y1 * k, r.x2 * k, r.y2 * k};
}

} // namespace

// Stores the viewport, derives the stage placement from it, tells scripts about a resize and then
// updates the render root. mViewport must be set before UpdateViewport, which reads it and
// rebuilds the matrix sent at the end. Scripts hear of a resize even without a render root.
void MovieImpl::SetViewport(const Viewport& v)
{
    static_assert(sizeof(Viewport) == 13 * 4, "compared byte for byte: no padding");
    if (std::memcmp(&v, &mViewport, sizeof v) == 0) return;

    const Viewport old = mViewport;
    const RectF oldRect = VisibleFrameRect;
    Flags |= Flag_ViewportSet;
    mViewport = v;
    UpdateViewport();

    const bool sameSize = old.Width == v.Width && old.Height == v.Height && old.AspectRatio == v.AspectRatio;
    const bool samePlace = old.Left == v.Left && old.Top == v.Top && old.Scale == v.Scale;
    // Scripts are left alone only if the visible rectangle is unchanged and the mode's other
    // inputs are too: exact fit needs nothing more, the other modes need the same size and aspect,
    // and no-scale also needs the same position and scale.
    const bool quiet =
        VisibleFrameRect == oldRect &&
        (ViewScaleMode == Mode_ExactFit || (sameSize && (ViewScaleMode != Mode_NoScale || samePlace)));
    if (!quiet && ScriptRoot) ScriptRoot->BroadcastResize();

    if (!RenderRoot) return;
    RenderRoot->SetViewport(ToRenderViewport(v));
    if (!(RenderRoot->GetReadOnlyData()->BackgroundColor == BackgroundColor))
        if (auto* d = RenderRoot->GetWritableData(Render::Change_Viewport))
            d->BackgroundColor = BackgroundColor;
    RenderRoot->SetMatrix(ViewportMatrix);
}

// The handler hears of the mode before it is stored, so during the event ViewScaleMode still holds
// the old one. Size and position compare equal in SetViewport, so scripts get a resize only if the
// visible rectangle changes.
void MovieImpl::SetViewScaleMode(int32_t mode)
{
    if (auto handler = GetTypedState<UserEventHandler>(State_UserEventHandler))
    {
        MovieUserEvent event;
        event.Type = mode == Mode_NoScale ? 25 : 24;
        handler->HandleEvent(this, event);
    }
    ViewScaleMode = uint32_t(mode);
    // The stored record differs from the copy by its flags, so the copy goes through in full.
    const Viewport v = mViewport;
    ++mViewport.Flags;
    SetViewport(v);
}

void MovieImpl::SetViewAlignment(int32_t alignment)
{
    ViewAlignment = uint32_t(alignment);
    const Viewport v = mViewport;
    ++mViewport.Flags;
    SetViewport(v);
}

RectF MovieImpl::GetVisibleFrameRect() const
{
    return Scaled(VisibleFrameRect, 0.05f);
}

// Works in twips: from the stage size t by u and the viewport size vw by vh it derives
// VisibleFrameRect, the part of stage space that the viewport shows. ViewScaleX and ViewScaleY are
// stage pixels per viewport pixel, so 0.5 draws at double size. The offsets are the rectangle's
// corner in pixels.
void MovieImpl::UpdateViewport()
{
    const RectF oldRect = VisibleFrameRect;
    const float oldScales[5] = {ViewScaleX, ViewScaleY, ViewOffsetX, ViewOffsetY, ViewScaleFactor};

    if (!MainDef)
    {
        ViewScaleX = ViewScaleY = 1;
        ViewOffsetX = ViewOffsetY = 0;
    }
    else
    {
        const SwfRect frame = MainDef->GetFrameRect();
        const float t = (frame.Right - frame.Left) * 20, u = (frame.Bottom - frame.Top) * 20;
        const float vw = float(mViewport.Width) * 20, vh = float(mViewport.Height) * 20;
        const float aspect = mViewport.AspectRatio;
        RectF& r = VisibleFrameRect;
        switch (ViewScaleMode)
        {
        case Mode_NoScale:
        {
            const float scale = mViewport.Scale;
            const float sh = vh * scale, sw = vw * aspect * scale;
            // Truncating in pixels puts a centred corner on a whole pixel. A 550-pixel stage in an
            // 801-pixel viewport, with scale and aspect 1, gives 5500 - 8010 = -2510 twips or
            // -125.5 pixels, which is cut to -125 and kept as -2500 twips.
            const float cx = std::trunc((t / 2 - sw / 2) * 0.05f) * 20;
            const float cy = std::trunc((u / 2 - sh / 2) * 0.05f) * 20;
            // Left and top per alignment; an unknown alignment keeps the old corner.
            const float lefts[] = {cx, cx, cx, 0, t - sw, 0, t - sw, 0, t - sw};
            const float tops[] = {cy, 0, u - sh, cy, cy, 0, 0, u - sh, u - sh};
            static_assert(std::size(lefts) == Align_BottomRight + 1 && std::size(tops) == std::size(lefts));
            if (ViewAlignment < std::size(lefts)) r.x1 = lefts[ViewAlignment], r.y1 = tops[ViewAlignment];
            r.x2 = r.x1 + sw, r.y2 = r.y1 + sh;
            ViewOffsetX = r.x1 * 0.05f, ViewOffsetY = r.y1 * 0.05f;
            ViewScaleY = scale, ViewScaleX = scale * aspect;
            break;
        }
        case Mode_ShowAll:
        case Mode_NoBorder:
        {
            const float sw = vw * aspect;
            const bool showAll = ViewScaleMode == Mode_ShowAll;
            // Show-all fits the scarcer side, no-border the other. For a 400x200 stage in an
            // 800x800 viewport with aspect 1, vh/u is 4 and sw/t is 2, so show-all fits the width:
            // the rectangle runs from y -100 to 300 and both scales are 0.5. No-border fits the
            // height and shows x 100 to 300 at scales of 0.25.
            const bool fitWidth = showAll ? vh / u > sw / t : vh / u < sw / t;
            if (fitWidth ? sw == 0 : vh == 0)
            {
                // Nothing to fit into: the whole stage, scales 0.
                r = {0, 0, t, u};
                ViewOffsetX = ViewOffsetY = 0;
                ViewScaleX = ViewScaleY = 0;
            }
            else if (fitWidth)
            {
                const float height = t * vh / sw;
                r = {0, u / 2 - height / 2, t, u / 2 + height / 2};
                ViewOffsetX = 0, ViewOffsetY = r.y1 * 0.05f;
                ViewScaleX = Ratio(t, vw);
                // ViewScaleX still contains the aspect, since sw is vw times it; the division
                // takes it out for the vertical scale.
                ViewScaleY = Ratio(ViewScaleX, aspect);
            }
            else
            {
                const float width = sw * u / vh;
                r = {t / 2 - width / 2, 0, t / 2 + width / 2, u};
                ViewOffsetY = 0, ViewOffsetX = r.x1 * 0.05f;
                ViewScaleY = Ratio(u, vh);
                ViewScaleX = ViewScaleY * aspect;
            }
            break;
        }
        case Mode_ExactFit:
            r = {0, 0, t, u};
            ViewOffsetX = ViewOffsetY = 0;
            ViewScaleX = Ratio(t, vw), ViewScaleY = Ratio(u, vh);
            break;
        default:
            break;
        }
    }
    // The axis with the larger magnification counts: scales of 0.5 and 0.25 give 2 and 4, so the
    // factor is 4.
    ViewScaleFactor = MainDef ? std::max(ScaleReciprocal(ViewScaleX), ScaleReciprocal(ViewScaleY)) : 1.0f;
    UpdateViewMatrix();

    const float newScales[5] = {ViewScaleX, ViewScaleY, ViewOffsetX, ViewOffsetY, ViewScaleFactor};
    const bool changed =
        !(VisibleFrameRect == oldRect) || std::memcmp(oldScales, newScales, sizeof newScales);
    const RectF& r = VisibleFrameRect;
    if (!changed || (r.x2 - r.x1 == 0 && r.y2 - r.y1 == 0)) return;
    for (unsigned i = 0; i < Levels.GetSize(); ++i)
        if (DisplayObject* level = Levels[i].Movie.GetPtr()) level->UpdateViewAndPerspective();
}

// Maps VisibleFrameRect onto the viewport from 0,0 to Width,Height. With y from -2000 to 6000
// twips shown in 800 pixels, sy is 0.1 and the translation 200, so stage y 0 lands on pixel 200.
void MovieImpl::UpdateViewMatrix()
{
    const RectF& r = VisibleFrameRect;
    const float w = r.x2 - r.x1, h = r.y2 - r.y1;
    // An empty or broken rectangle keeps the last matrix: no division by zero reaches it.
    if (w == 0 || h == 0 || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(r.x1) ||
        !std::isfinite(r.y1))
        return;
    const float sx = float(mViewport.Width) / w, sy = float(mViewport.Height) / h;
    const Matrix2x4 m(sx, 0, 0, sy, -sx * r.x1, -sy * r.y1);
    if (std::isfinite(m.M[0][3]) && std::isfinite(m.M[1][3]) && std::isfinite(sx) && std::isfinite(sy))
        ViewportMatrix = m;
}

// Drops any zoom that BringRectIntoView put into ViewportMatrix, as a usable visible rectangle
// rebuilds the matrix from itself alone.
void MovieImpl::ReapplyViewMatrix()
{
    UpdateViewMatrix();
    if (RenderRoot) RenderRoot->SetMatrix(ViewportMatrix);
}

// Zooms and moves the view to show target, in stage pixels, within screen, in viewport pixels.
// Flag 1 forbids shrinking a target that is too large, flag 2 allows enlarging a small one, and
// flag 4 aligns top-left edges instead of centres. VisibleFrameRect stays as it is, so rebuilding
// the matrix from it undoes the zoom.
void MovieImpl::BringRectIntoView(const RectF& screen, const RectF& target, uint32_t flags)
{
    if (screen.x1 <= target.x1 && screen.y1 <= target.y1 && screen.x2 >= target.x2 && screen.y2 >= target.y2)
        return;
    const RectF T = Scaled(target, 20);
    const double tw = double(T.x2) - T.x1, th = double(T.y2) - T.y1;
    // A target without area has no zoom to it.
    if (!(tw > 0 && th > 0) || !std::isfinite(tw) || !std::isfinite(th)) return;

    // Starts from the plain matrix so that repeated calls don't pile one zoom on another.
    UpdateViewMatrix();
    const RectF S = ViewportMatrix.GetInverse().EncloseTransform(screen);
    const double sw = double(S.x2) - S.x1, sh = double(S.y2) - S.y1;
    const double kx = sw / tw, ky = sh / th;
    double gx = 1, gy = 1;
    if (!(flags & 1))
    {
        if (tw > sw) gx = kx;
        if (th > sh) gy = ky;
    }
    if ((flags & 2) && gx == 1 && gy == 1 && sw * sh > 2 * tw * th)
    {
        // Aims at half the screen's area in the target's proportions. With a screen of 800 by 600
        // and a target of 100 by 100, m is the root of 240000, about 490, so both factors are
        // about 4.9, below the limits kx 8 and ky 6.
        const double m = std::sqrt(tw / th * sw * sh / 2);
        gx = m / tw, gy = sw * sh / 2 / m / th;
        if (sw < tw * gx) gx = kx;
        if (sh < th * gy) gy = ky;
    }
    const double k = std::min(gx, gy);
    if (!std::isfinite(k)) return;

    Matrix2x4 z(float(k), 0, 0, float(k), float(T.x1 - k * T.x1), float(T.y1 - k * T.y1));
    const RectF U = z.EncloseTransform(T);
    // Works on one axis and returns 0 where the scaled target already fits. For a target at 900 to
    // 1000 and a screen at 0 to 800, centring returns 550 and flag 4 returns 900.
    auto shift = [flags](float ulo, float uhi, float slo, float shi) -> float
    {
        if (ulo >= slo && uhi <= shi) return 0;
        if (flags & 4) return ulo - slo;
        return (ulo + uhi) / 2 - (slo + shi) / 2;
    };
    z.M[0][3] -= shift(U.x1, U.x2, S.x1, S.x2);
    z.M[1][3] -= shift(U.y1, U.y2, S.y1, S.y2);
    ViewportMatrix.Prepend(z);
    if (RenderRoot) RenderRoot->SetMatrix(ViewportMatrix);
}

// Takes a point in the main movie's pixels through that movie's world matrix, the optional extra
// matrix and the viewport matrix, in that order.
PointF MovieImpl::TranslateToScreen(const PointF& point, const Matrix2x4* matrix) const
{
    Matrix2x4 m;
    if (MainMovie) MainMovie->GetWorldMatrix(&m);
    if (matrix) m.Append(*matrix);
    m.Append(ViewportMatrix);
    return m.Transform({point.x * 20, point.y * 20});
}

RectF MovieImpl::TranslateToScreenRect(const RectF& rect, const Matrix2x4* matrix) const
{
    Matrix2x4 m;
    if (MainMovie) MainMovie->GetWorldMatrix(&m);
    if (matrix) m.Append(*matrix);
    m.Append(ViewportMatrix);
    return m.EncloseTransform(Scaled(rect, 20));
}

// False leaves result untouched: for a null path or result, a path that leads to no display
// object, or an object that yields no world matrix.
bool MovieImpl::TranslateLocalToScreen(const char* path, const PointF& point, PointF* result,
                                       const Matrix2x4* matrix)
{
    if (!path || !result || !ScriptRoot) return false;
    Value value;
    if (!ScriptRoot->GetVariable(&value, path) || !value.IsDisplayObject() || !value.Interface) return false;
    Matrix2x4 world;
    if (!value.Interface->GetWorldMatrix(value.GetObjectData(), &world)) return false;
    // Stage pixels in: the viewport matrix's linear part times 20; its translation stays in viewport
    // pixels, as TranslateToScreen places its results.
    Matrix2x4 v = ViewportMatrix;
    v.M[0][0] *= 20, v.M[0][1] *= 20, v.M[1][0] *= 20, v.M[1][1] *= 20;
    Matrix2x4 m = world;
    if (matrix) m.Append(*matrix);
    m.Append(v);
    *result = m.Transform(point);
    return true;
}

bool MovieImpl::GetViewMatrix3D(Matrix3x4* out) const
{
    DisplayObject* root = ScriptRoot ? ScriptRoot->FindAvmParent(nullptr) : nullptr;
    return root && root->GetViewMatrix3D(out, false);
}

// The failure answer is dropped here: without a root object the caller gets a default-constructed
// matrix.
Matrix3x4 MovieImpl::GetViewMatrix3D() const
{
    Matrix3x4 m;
    GetViewMatrix3D(&m);
    return m;
}

void MovieImpl::SetViewMatrix3D(const Matrix3x4& matrix)
{
    if (DisplayObject* root = ScriptRoot ? ScriptRoot->FindAvmParent(nullptr) : nullptr)
        root->SetViewMatrix3D(matrix);
}

bool MovieImpl::GetProjectionMatrix3D(Matrix4x4* matrix) const
{
    DisplayObject* root = ScriptRoot ? ScriptRoot->FindAvmParent(nullptr) : nullptr;
    return root && root->GetProjectionMatrix3D(matrix, false);
}

void MovieImpl::SetProjectionMatrix3D(const Matrix4x4& matrix)
{
    if (DisplayObject* root = ScriptRoot ? ScriptRoot->FindAvmParent(nullptr) : nullptr)
        root->SetProjectionMatrix3D(matrix);
}

} // namespace Lodestone::Fx

// The display side of the script object interface: display information, matrices, colour
// transforms, text, movie-clip frames and the host's CreateEmptyMovieClip and attachMovie.
//
// Positions cross to the host in pixels and are kept in twips; every operation on an object that is
// not a display object (or no longer has its display object) answers false and touches nothing.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/ScriptObjectInterface.h"
#include "fx/as3/ValueBridgeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/core/DisplayList.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "render/Cxform.h"
#include "render/tree/TreeNode.h"

#include <cmath>
#include <limits>

namespace Lodestone::Fx::AS3
{

using HostValue = Fx::Value;
using DisplayInfo = Fx::Value::DisplayInfo;
using Render::Matrix2x4;
using Render::Matrix3x4;

namespace
{

using namespace Bridge;

constexpr double kPi = 3.141592653589793;
constexpr double kDegrees = 180.0 / kPi;
constexpr double kMaxScale = 1e16;

Fx::DisplayObject* RuntimeOf(void* data)
{
    return RuntimeObjectOf(ObjectOfHostData(data));
}

// Positions beyond the int32 range of twips saturate.
int32_t ToTwips(double v)
{
    constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // NaN fails the ordered comparisons below, so it is caught first and reads as 0. The final
    // cast cuts toward zero, so -1.5 gives -1; SetDisplayInfo floors before calling,
    // SetDisplayMatrix does not.
    if (v != v) return 0;
    if (v <= lo) return std::numeric_limits<int32_t>::min();
    if (v >= hi) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// Folds an angle into -180 to 180. fmod keeps the sign of its input, so both ends need a test: 270
// gives -90, -190 gives 170, and 540 gives 180, which stays.
double NormaliseAngle(double angle)
{
    double r = std::fmod(angle, 360.0);
    if (r > 180)
        r -= 360;
    else if (r < -180)
        r += 360;
    return r;
}

template <int Rows>
bool AllFinite(const float (&m)[Rows][4])
{
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j])) return false;
    return true;
}

// Only the fourth column, the translation, is in twips: 200 becomes 10 pixels. The scale and
// rotation terms have no unit and stay.
void TranslationToPixels(Matrix2x4* m)
{
    m->M[0][3] *= 0.05f;
    m->M[1][3] *= 0.05f;
}

} // namespace

// ---- State and parent

bool ScriptObjectInterface::IsDisplayObjectActive(void* data) const
{
    return RuntimeOf(data) != nullptr;
}

// Answers true with null when there is no parent or the parent is not flagged as a display object;
// false is kept for a missing object, result or root. The flag test has to come before the cast to
// Fx::DisplayObject.
bool ScriptObjectInterface::GetParent(void* data, HostValue* result) const
{
    Fx::DisplayObject* d = RuntimeOf(data);
    MovieRoot* root = GetRoot();
    if (!d || !result || !root) return false;
    DisplayObjectBase* parent = d->Parent;
    Object* script = parent && (parent->Flags & DisplayObjectBase::Flag_DisplayObject)
                         ? root->GetScriptObjectOf(static_cast<Fx::DisplayObject*>(parent))
                         : nullptr;
    // A parent without a script object reads as none: nothing is made for it here.
    if (!script)
        result->SetNull();
    else
        MakeObjectValue(result, script);
    return true;
}

// ---- Display information

bool ScriptObjectInterface::GetDisplayInfo(void* data, DisplayInfo* info) const
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !info) return false;
    GeomData g;
    d->GetGeomData(&g);
    // Twips to pixels: 210 reads as 10.5. Scales are already percentages and angles already
    // degrees, so they are copied as they are.
    info->X = g.X * 0.05;
    info->Y = g.Y * 0.05;
    info->Rotation = g.Rotation;
    info->XScale = g.XScale;
    info->YScale = g.YScale;
    // The alpha multiplier as a percentage: 0.5 in the transform reads as 50.
    info->Alpha = double(d->GetCxform().M[0][3]) * 100.0;
    info->Visible = d->GetVisible();
    info->Z = g.Z * 0.05;
    info->XRotation = g.XRotation;
    info->YRotation = g.YRotation;
    info->ZScale = g.ZScale;
    info->SetMask = 0x7FF;
    info->FieldOfView = d->GetFieldOfView();
    info->SetMask |= DisplayInfo::Set_FieldOfView;
    if (d->GetProjectionMatrix3D(&info->ProjectionMatrix, false))
        info->SetMask |= DisplayInfo::Set_ProjectionMatrix;
    if (d->GetViewMatrix3D(&info->ViewMatrix, false)) info->SetMask |= DisplayInfo::Set_ViewMatrix;
    Render::TreeNode* node = d->GetRenderNode();
    info->EdgeAAMode = node ? (node->GetReadOnlyData()->Flags & Render::NodeFlag_EdgeAAMask) : 0;
    info->SetMask |= DisplayInfo::Set_EdgeAAMode;
    return true;
}

// Applies the fields whose bits are in SetMask, in a fixed order: edge mode, alpha, visibility,
// the 3D values, the camera values, then the planar ones. g is a working copy; a changed value
// reaches the object only through SetGeomData and the matrix or transform call after it.
bool ScriptObjectInterface::SetDisplayInfo(void* data, const DisplayInfo& info)
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d) return false;
    Ptr<Fx::DisplayObject> hold(d);
    const uint16_t set = info.SetMask;
    d->EnsureGeomData();
    GeomData g;
    d->GetGeomData(&g);
    bool geometryChanged = false;
    bool changed3D = false;

    if (set & DisplayInfo::Set_EdgeAAMode)
        if (Render::TreeNode* node = d->GetRenderNode()) node->SetEdgeAAMode(uint16_t(info.EdgeAAMode & 0xC));
    if ((set & DisplayInfo::Set_Alpha) && !std::isnan(info.Alpha))
    {
        Render::Cxform cx = d->GetCxform();
        const float alpha = float(info.Alpha / 100.0);
        // A value equal to the current multiplier changes nothing and leaves SetAcceptAnimMoves
        // alone.
        if (alpha != cx.M[0][3])
        {
            cx.M[0][3] = alpha;
            d->SetCxform(cx);
            d->SetAcceptAnimMoves(false);
        }
    }
    if (set & DisplayInfo::Set_Visible) d->SetVisible(info.Visible);
    if (set & DisplayInfo::Set_Z)
    {
        // Kept in twips but, unlike X and Y, not floored: 1.03 gives 20.6. NaN and infinity become
        // 0 here, while for ZScale they become 100, the unscaled value.
        const double z = std::isfinite(info.Z) ? info.Z * 20 : 0;
        if (z != g.Z) g.Z = z, changed3D = true;
    }
    if (set & DisplayInfo::Set_ZScale)
    {
        const double s = std::isfinite(info.ZScale) ? info.ZScale : 100;
        if (s != g.ZScale) g.ZScale = s, changed3D = true;
    }
    if ((set & DisplayInfo::Set_XRotation) && !std::isnan(info.XRotation))
    {
        const double r = NormaliseAngle(info.XRotation);
        if (r != g.XRotation) g.XRotation = r, changed3D = true;
    }
    if ((set & DisplayInfo::Set_YRotation) && !std::isnan(info.YRotation))
    {
        const double r = NormaliseAngle(info.YRotation);
        if (r != g.YRotation) g.YRotation = r, changed3D = true;
    }
    if (changed3D)
    {
        d->SetGeomData(g);
        d->UpdateTransform3D();
    }
    // A field of view in the mask wins: the projection and view matrices are applied only without
    // it, even when their bits are set. fmod keeps the angle below 180, so 200 becomes 20.
    if (set & DisplayInfo::Set_FieldOfView)
    {
        const double fov = std::fmod(info.FieldOfView, 180.0);
        if (fov != d->GetFieldOfView()) d->SetFieldOfView(fov);
    }
    else
    {
        if (set & DisplayInfo::Set_ProjectionMatrix) d->SetProjectionMatrix3D(info.ProjectionMatrix);
        if (set & DisplayInfo::Set_ViewMatrix) d->SetViewMatrix3D(info.ViewMatrix);
    }
    constexpr uint16_t planar = DisplayInfo::Set_X | DisplayInfo::Set_Y | DisplayInfo::Set_Rotation |
                                DisplayInfo::Set_XScale | DisplayInfo::Set_YScale;
    // With nothing planar asked for, the matrix is left alone; any 3D changes are already stored.
    if (!(set & planar)) return true;

    d->SetAcceptAnimMoves(false);
    Matrix2x4 m = d->GetMatrix();
    const double x = (set & DisplayInfo::Set_X) ? info.X : 0;
    const double y = (set & DisplayInfo::Set_Y) ? info.Y : 0;
    if (set & (DisplayInfo::Set_Rotation | DisplayInfo::Set_XScale | DisplayInfo::Set_YScale))
    {
        // The 2x2 part is rebuilt from the base matrix, not from the current one, so repeated
        // calls do not compound. (a, b) is the base x axis and (c, dd) its y axis; their lengths
        // are divided out of the scale factors.
        const Matrix2x4& base = g.BaseMatrix;
        const double a = base.M[0][0], b = base.M[1][0], c = base.M[0][1], dd = base.M[1][1];
        const double baseRotation = std::atan2(b, a);
        double xLength = std::sqrt(a * a + b * b), yLength = std::sqrt(c * c + dd * dd);
        double rotation = g.Rotation;
        if ((set & DisplayInfo::Set_Rotation) && !std::isnan(info.Rotation))
        {
            rotation = NormaliseAngle(info.Rotation);
            if (rotation != g.Rotation) g.Rotation = rotation, geometryChanged = true;
        }
        // With a base length of 2 and XScale 100 the factor is 0.5, so the finished column has
        // length 1. A zero-length axis gives 0 instead of a division by zero.
        double xFactor = xLength ? g.XScale / 100 / xLength : 0;
        if (set & DisplayInfo::Set_XScale)
        {
            double s = info.XScale / 100;
            if (s != g.XScale / 100 && std::isfinite(s))
            {
                // The requested percentage is recorded even when the next line flattens the axis
                // to zero, which happens for a base axis of length 0 or a factor above kMaxScale.
                g.XScale = info.XScale;
                if (xLength == 0 || s > kMaxScale) s = 0, xLength = 1;
                geometryChanged = true;
                xFactor = s / xLength;
            }
        }
        double yFactor = yLength ? g.YScale / 100 / yLength : 0;
        if (set & DisplayInfo::Set_YScale)
        {
            double s = info.YScale / 100;
            if (s != g.YScale / 100 && std::isfinite(s))
            {
                g.YScale = info.YScale;
                if (yLength == 0 || s > kMaxScale) s = 0, yLength = 1;
                geometryChanged = true;
                yFactor = s / yLength;
            }
        }
        // The base already holds a rotation, so only the difference is applied. From an identity
        // base, Rotation 90 with XScale 200 and YScale 100 gives a first column of about (0, 2)
        // and a second of about (-1, 0).
        const double turn = rotation / kDegrees - baseRotation;
        const double co = std::cos(turn), si = std::sin(turn);
        // Each column of the base matrix turned, then scaled.
        m.M[0][0] = float((a * co - b * si) * xFactor);
        m.M[1][0] = float((a * si + b * co) * xFactor);
        m.M[0][1] = float((c * co - dd * si) * yFactor);
        m.M[1][1] = float((c * si + dd * co) * yFactor);
    }
    if ((set & DisplayInfo::Set_X) && !std::isnan(x))
    {
        // Floored to whole twips, so 10.03 pixels gives 200 and -0.01 gives -1. Infinity gives 0,
        // and NaN leaves the position as it is.
        g.X = ToTwips(std::isinf(x) ? 0 : std::floor(x * 20));
        if (m.M[0][3] != float(g.X)) m.M[0][3] = float(g.X), geometryChanged = true;
    }
    if ((set & DisplayInfo::Set_Y) && !std::isnan(y))
    {
        g.Y = ToTwips(std::isinf(y) ? 0 : std::floor(y * 20));
        if (m.M[1][3] != float(g.Y)) m.M[1][3] = float(g.Y), geometryChanged = true;
    }
    // Stored before the transform is updated. A 3D object goes through UpdateTransform3D and m is
    // not used; otherwise m is applied, provided its entries are finite.
    d->SetGeomData(g);
    if (geometryChanged && AllFinite(m.M))
    {
        if (d->Is3D())
            d->UpdateTransform3D();
        else
            d->SetMatrix(m);
    }
    return true;
}

// ---- Matrices and colour transforms

bool ScriptObjectInterface::GetWorldMatrix(void* data, Matrix2x4* matrix) const
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !matrix) return false;
    d->GetWorldMatrix(matrix);
    TranslationToPixels(matrix);
    return true;
}

bool ScriptObjectInterface::GetDisplayMatrix(void* data, Matrix2x4* matrix) const
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !matrix) return false;
    *matrix = d->GetMatrix();
    TranslationToPixels(matrix);
    return true;
}

bool ScriptObjectInterface::SetDisplayMatrix(void* data, const Matrix2x4& matrix)
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !AllFinite(matrix.M)) return false;
    Matrix2x4 m = matrix;
    m.M[0][3] *= 20;
    m.M[1][3] *= 20;
    // Checked again because the multiplication can overflow a float: 1e38 is finite, but twenty
    // times that is not.
    if (!AllFinite(m.M)) return false;
    d->SetMatrix(m);
    GeomData g;
    d->GetGeomData(&g);
    g.X = ToTwips(m.M[0][3]);
    g.Y = ToTwips(m.M[1][3]);
    // Column lengths, so the scales are not negative: a first column of (-1, 0) reads as XScale
    // 100 and Rotation 180.
    g.XScale = 100 * std::hypot(double(m.M[0][0]), double(m.M[1][0]));
    g.YScale = 100 * std::hypot(double(m.M[0][1]), double(m.M[1][1]));
    g.Rotation = std::atan2(double(m.M[1][0]), double(m.M[0][0])) * kDegrees;
    d->SetGeomData(g);
    return true;
}

bool ScriptObjectInterface::GetMatrix3D(void* data, Matrix3x4* matrix) const
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !matrix) return false;
    *matrix = d->GetMatrix3D();
    for (int r = 0; r < 3; ++r)
        matrix->M[r][3] *= 0.05f;
    return true;
}

bool ScriptObjectInterface::SetMatrix3D(void* data, const Matrix3x4& matrix)
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !AllFinite(matrix.M)) return false;
    Matrix3x4 m = matrix;
    for (int r = 0; r < 3; ++r)
        m.M[r][3] *= 20;
    if (!AllFinite(m.M)) return false;
    d->SetMatrix3D(m);
    GeomData g;
    d->GetGeomData(&g);
    g.Z = m.M[2][3]; // kept in twips, as the z setters keep it
    // The length of the third column as a percentage: (0, 0, 2) gives 200. The products are taken
    // in double, so large entries do not overflow a float.
    g.ZScale = 100 * std::sqrt(double(m.M[0][2]) * m.M[0][2] + double(m.M[1][2]) * m.M[1][2] +
                               double(m.M[2][2]) * m.M[2][2]);
    float rx = 0, ry = 0, rz = 0;
    m.ExtractRotationAngles(&rx, &ry, &rz);
    g.XRotation = rx * kDegrees;
    g.YRotation = ry * kDegrees;
    d->SetGeomData(g);
    return true;
}

bool ScriptObjectInterface::GetCxform(void* data, Render::Cxform* cxform) const
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d || !cxform) return false;
    *cxform = d->GetCxform();
    return true;
}

bool ScriptObjectInterface::SetCxform(void* data, const Render::Cxform& cxform)
{
    Fx::DisplayObject* d = RuntimeOf(data);
    if (!d) return false;
    d->SetCxform(cxform);
    d->SetAcceptAnimMoves(false);
    return true;
}

// ---- Text: text fields answer through their own members until they land

bool ScriptObjectInterface::GetText(void* data, HostValue* result, bool html) const
{
    if (!RuntimeOf(data)) return false;
    return GetMember(data, html ? "htmlText" : "text", result, true);
}

bool ScriptObjectInterface::SetText(void* data, const char* text, bool html)
{
    if (!RuntimeOf(data)) return false;
    HostValue value;
    value.SetString(text ? text : "");
    return SetMember(data, html ? "htmlText" : "text", value, true);
}

bool ScriptObjectInterface::SetTextW(void* data, const char16_t* text, bool html)
{
    if (!RuntimeOf(data)) return false;
    HostValue value;
    // Set by hand, so value only borrows the caller's characters. The kind goes back to undefined
    // before value is destroyed, which leaves no string for its destructor to deal with.
    value.Kind = HostValue::Kind_StringW;
    value.Data.pStringW = text ? text : u"";
    const bool done = SetMember(data, html ? "htmlText" : "text", value, true);
    value.Kind = HostValue::Kind_Undefined;
    return done;
}

// ---- Movie clips

namespace
{
// Frame numbers start at 1: 0 names no frame.
bool GotoAndPlay(MovieRoot* root, Fx::DisplayObject* d, unsigned frame, bool stop)
{
    // Frame 0 has to be refused here, since frame - 1 would wrap to the largest unsigned value.
    // The sprite flag is what makes the cast below valid.
    if (!d || !root || !(d->Flags & DisplayObjectBase::Flag_Sprite) || frame < 1) return false;
    // The scripts run below may take the object off the display list; the hold keeps it alive to
    // the end of the call.
    Ptr<Fx::DisplayObject> hold(d);
    auto* sprite = static_cast<Sprite*>(d);
    sprite->GotoFrame(frame - 1);
    sprite->SetPlayState(stop ? State_Stopped : State_Playing);
    // The script pass and the three queue levels run inside this call, after the new frame and
    // play state are set, so the host gets control back once they have run.
    root->RunFrameScriptPass(nullptr);
    root->ExecuteActionQueue(0);
    root->ExecuteActionQueue(1);
    root->ExecuteActionQueue(MovieRoot::Level_Frame);
    return true;
}

// A loader has no frames of its own: a labelled-frame jump goes on unchanged to its loaded content,
// its only child, when it has one.
Fx::DisplayObject* LabelTargetOf(void* data)
{
    const Object* object = ObjectOfHostData(data);
    Fx::DisplayObject* d = RuntimeObjectOf(object);
    if (!d || object->GetTraits().GetBuiltinKind() != Classes::Kind_Loader) return d;
    DisplayObjContainer* loader = RuntimeContainerOf(object);
    if (!loader || loader->GetDisplayList().GetCount() == 0) return d;
    return loader->GetDisplayList().GetDisplayObject(0);
}
} // namespace

bool ScriptObjectInterface::GotoAndPlayFrame(void* data, unsigned frame, bool stop)
{
    return GotoAndPlay(GetRoot(), RuntimeOf(data), frame, stop);
}

bool ScriptObjectInterface::GotoAndPlayLabel(void* data, const char* label, bool stop)
{
    Fx::DisplayObject* d = LabelTargetOf(data);
    if (!d || !label || !(d->Flags & DisplayObjectBase::Flag_Sprite)) return false;
    uint32_t frame = 0;
    if (!static_cast<Sprite*>(d)->GetLabeledFrame(label, &frame)) return false;
    // GetLabeledFrame counts from 0 and GotoAndPlay from 1: a label at index 4 is passed as 5 and
    // reaches GotoFrame as 4.
    return GotoAndPlay(GetRoot(), d, frame + 1, stop);
}

// With attach false the class is looked up in the current domain, a missing class or a large depth
// logs no warning, and no members are set.
bool ScriptObjectInterface::CreateEmptyMovieClip(void* data, HostValue* result, const char* instanceName,
                                                 int32_t depth)
{
    MovieRoot* root = GetRoot();
    return root && root->AddScriptSprite(ObjectOfHostData(data), result, "flash.display.Sprite",
                                         instanceName, depth, nullptr, false);
}

bool ScriptObjectInterface::AttachMovie(void* data, HostValue* result, const char* symbolName,
                                        const char* instanceName, int32_t depth, const HostValue* initMembers)
{
    MovieRoot* root = GetRoot();
    return root && root->AddScriptSprite(ObjectOfHostData(data), result, symbolName, instanceName, depth,
                                         initMembers, true);
}

// ---- The root's side of both

bool MovieRoot::AddScriptSprite(Object* container, HostValue* result, const char* className, const char* name,
                                int32_t depth, const HostValue* initMembers, bool attach)
{
    DisplayObjContainer* parent = RuntimeContainerOf(container);
    auto* parentBinding = dynamic_cast<AvmDisplayObjContainerBinding*>(AvmDisplayObjBinding::Of(parent));
    if (!parentBinding || !className || !pSupport || !Init()) return false;
    VM& vm = *pVM;
    Ptr<DisplayObjContainer> holdParent(parent);
    // An attached symbol is looked up in the domain of the container's binding. Without one, or
    // for an empty clip, the VM's current domain serves.
    VMAppDomain& domain =
        attach && parentBinding->GetAppDomain() ? *parentBinding->GetAppDomain() : vm.GetCurrentAppDomain();
    Class* cls = vm.GetClassTraitsByName(pStrings->CreateString(className), domain);
    if (!cls)
    {
        if (attach)
            LogMessage(Log_Warning, "attachMovie() failed - export name \"%s\" is not found.", className);
        if (vm.IsException()) vm.ClearException();
        return false;
    }
    if (!cls->GetClassTraits().HasInstanceTraits() ||
        !Classes::IsContainerKind(cls->GetClassTraits().GetInstanceTraits().GetBuiltinKind()))
        return false;

    // The runtime sprite the object is made for: the movie's empty one, bound to the class.
    MovieDef* def = parent->GetResourceMovieDef();
    if (!def) def = pMovie->GetMovieDef();
    if (!def) return false;
    const CharacterCreateRecord info = def->GetCharacterCreateInfo(MovieDataContent::Id_EmptySprite);
    Ptr<Fx::DisplayObject> made;
    made.Adopt(pSupport->CreateCharacterInstance(pMovie, info, parent, MovieDataContent::Id_EmptySprite,
                                                 AS3SupportImpl::Type_EmptySprite));
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(made.GetPtr());
    // The class name and the domain are set before CreateASInstance makes the script object. The
    // constructor is a separate step, so its exception can be reported and the sprite given up
    // before it joins the parent.
    if (!binding || !binding->SetClassNameOverride(className)) return false;
    binding->SetAppDomain(&domain);
    if (!binding->CreateASInstance()) return false;
    binding->CallConstructor(true);
    // The constructor's exception is reported, not left for the next script entry.
    if (ReportException(made.GetPtr()) || (made->DisplayFlags & AvmDisplayObjBinding::DFlag_ScriptError))
        return false;
    SPtr<Object> object(binding->GetAS3Obj());
    if (!object) return false;

    if (name)
    {
        made->SetName(pStrings->CreateString(name));
        // An explicit name ends the default-name state; a null name leaves the flag alone.
        made->DisplayFlags &= uint16_t(~Fx::DisplayObject::DFlag_DefaultName);
    }
    // A flat list of name and value pairs that ends at the first name slot that is not a string:
    // "x", 5, "y", 7, undefined sets two members. They are set before the sprite joins its parent,
    // and a failed set is reported without stopping the rest.
    if (attach && initMembers)
        for (const HostValue* m = initMembers; m[0].GetKind() == HostValue::Kind_String; m += 2)
        {
            Value v;
            FxValue2ASValue(m[1], v);
            if (!object->SetProperty(MakeMemberName(m[0].GetString()), v)) ReportException();
        }
    // Counted after the constructor and the setters, since their code may have changed the
    // parent's children.
    const uint32_t count = parent->GetDisplayList().GetCount();
    // With 3 children, depth -1 appends at 3, depth 1 inserts at 1, and depth 10 is clamped to 3.
    uint32_t index = depth < 0 ? count : uint32_t(depth);
    if (attach && depth > int32_t(count))
        LogMessage(
            Log_Warning,
            "DAPI AttachMovie() depth requested (%d) for symbol \"%s\" is too large. Using next highest "
            "index (%d) instead.",
            depth, className, int(count));
    if (index > count) index = count;
    parentBinding->AddChildAt(made.GetPtr(), index);
    ReportException();
    if (result) ASValue2FxValue(Value::ConstructObject(object.GetPtr()), result);
    return true;
}

} // namespace Lodestone::Fx::AS3

// Script geometry of display objects: x, y, z, scales, rotations, sizes and perspective turned into
// node matrices and back, and points carried between an object's space and the stage.
//
// Setters filter non-finite arguments first, then stop the timeline from moving the object, then
// write the geometry record and rebuild the matrix from it. A rebuilt matrix with a non-finite term is
// never applied: the object keeps its matrix while the record keeps the new value.
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/PointSource.h"
#include "fx/core/Viewport3D.h"
#include "render/Float4.h"
#include "render/tree/States.h"
#include "render/tree/TreeNode.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::Matrix4x4;
using Render::PointF;
using Render::RectF;

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr double kHugeScale = 1e16;

// A term is non-finite when its exponent bits are all set; or-ing the tests keeps the loop free of
// branches and of a serial chain of float adds.
template <int Rows>
bool AllFinite(const float (&m)[Rows][4])
{
    uint32_t bits[Rows * 4];
    std::memcpy(bits, m, sizeof(bits));
    uint32_t bad = 0;
    for (uint32_t b : bits)
        bad |= uint32_t((b & 0x7F800000u) == 0x7F800000u);
    return bad == 0;
}

// Past the int32 range the plain conversion is undefined; positions that far out saturate.
int32_t SaturateToInt32(double v)
{
    constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (!(v >= lo)) return v != v ? 0 : std::numeric_limits<int32_t>::min();
    if (v >= hi) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

int32_t PixelsToTwips(double pixels)
{
    return SaturateToInt32(std::floor(pixels * 20));
}

double NormaliseAngle(double v)
{
    double r = std::fmod(v, 360.0);
    if (r > 180)
        r -= 360;
    else if (r < -180)
        r += 360;
    return r;
}

bool IsVersion1(const AS3::ScriptRoot* root)
{
    return root && root->GetAVMVersion() == AS3::ScriptRoot::Version_AS2;
}

// Rotation about one axis in single precision; an angle of exactly 0 is the identity.
Matrix3x4 AxisRotation(double degrees, int axis)
{
    Matrix3x4 r;
    const float angle = float(degrees * kPi / 180.0);
    if (angle == 0.0f) return r;
    const float c = std::cos(angle), s = std::sin(angle);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3; // the plane the rotation turns
    r.M[i][i] = c, r.M[i][j] = -s;
    r.M[j][i] = s, r.M[j][j] = c;
    return r;
}

// Scales from the base matrix's columns: |column 0| and |column 1|.
struct Columns
{
    double a, b, c, d, c0, c1;
    explicit Columns(const Matrix2x4& m)
        : a(m.M[0][0]), b(m.M[0][1]), c(m.M[1][0]), d(m.M[1][1]), c0(std::sqrt(a * a + c * c)),
          c1(std::sqrt(b * b + d * d))
    {
    }
    // The record's base matrix with the lengths it keeps.
    explicit Columns(const GeomData& g)
        : a(g.BaseMatrix.M[0][0]), b(g.BaseMatrix.M[0][1]), c(g.BaseMatrix.M[1][0]), d(g.BaseMatrix.M[1][1]),
          c0(g.BaseColumn0), c1(g.BaseColumn1)
    {
    }
};

// The base matrix's columns rotated by theta and scaled by sx and sy, with the translation tx, ty;
// false, out untouched, when a term is not finite. Built from scalars so that no wide read of the
// result waits on the narrow writes that made it.
[[gnu::always_inline]] inline bool RotateAndScale(Matrix2x4* out, const Matrix2x4& base, const Columns& k,
                                                  float tx, float ty, double theta, double sx, double sy)
{
    const float s = std::sin(float(theta)), co = std::cos(float(theta));
    const float a = float((k.a * co - k.c * s) * sx), c = float((k.a * s + k.c * co) * sx);
    const float b = float((k.b * co - k.d * s) * sy), d = float((k.b * s + k.d * co) * sy);
    const float z0 = base.M[0][2], z1 = base.M[1][2];
    // x - x is 0 for every finite x and NaN otherwise.
    if ((a - a) + (b - b) + (c - c) + (d - d) + (z0 - z0) + (z1 - z1) + (tx - tx) + (ty - ty) != 0)
        return false;
    const float r0[4] = {a, b, z0, tx}, r1[4] = {c, d, z1, ty};
    *out = Matrix2x4(r0, r1);
    return true;
}

// Every term of the first two rows but the translation of row is finite.
[[gnu::noinline]] bool OtherTermsFiniteSlow(const Matrix3x4& m, int row)
{
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j)
            if ((i != row || j != 3) && !std::isfinite(m.M[i][j])) return false;
    return true;
}

// The same, inline for the setters: one four-wide test of all eight terms answers for every sound
// matrix, and only a matrix with a non-finite term is looked at term by term.
template <int Row>
[[gnu::always_inline]] inline bool OtherTermsFinite(const Matrix3x4& m)
{
    // x - x is 0 for every finite x and NaN otherwise; the sums keep a NaN.
    const Render::Float4 r0 = Render::Float4::Load(m.M[0]), r1 = Render::Float4::Load(m.M[1]);
    const Render::Float4 d = (r0 - r0) + (r1 - r1);
    const Render::Float4 h = d + d.Shuffle<2, 3, 0, 1>();
    if (h.Lane<0>() + h.Lane<1>() == 0) [[likely]]
        return true;
    return OtherTermsFiniteSlow(m, Row);
}

Render::Matrix2x4 Translated(Matrix2x4 m, float tx, float ty)
{
    m.M[0][3] = tx, m.M[1][3] = ty;
    return m;
}

// The counted record behind a node state, or null.
template <class T>
const T* NodeState(const Render::TreeNode* node, Render::StateType type)
{
    const Render::State* s = node ? node->GetState(type) : nullptr;
    return s ? s->GetData<const T>() : nullptr;
}

const Render::TreeNode* RootNode(const MovieImpl* movie)
{
    return movie ? movie->RenderRoot.GetPtr() : nullptr;
}

} // namespace

// ---- The geometry record ----

GeomData* DisplayObjectBase::GetGeomData(GeomData* out) const
{
    if (Geom)
    {
        *out = *Geom;
        return out;
    }
    const Matrix2x4 m = GetMatrix();
    const Columns k(m);
    out->X = SaturateToInt32(m.Tx());
    out->Y = SaturateToInt32(m.Ty());
    const double angle = std::atan2(k.c, k.a);
    out->XScale = k.c0 * 100;
    out->YScale = k.c1 * 100;
    out->Rotation = angle * 180 / kPi;
    out->BaseMatrix = m;
    out->BaseColumn0 = k.c0, out->BaseColumn1 = k.c1, out->BaseAngle = angle;
    return out;
}

void DisplayObjectBase::SetGeomData(const GeomData& data)
{
    if (!Geom) Geom = NewMovieClipRecord<GeomData>(this);
    if (!Geom) return;
    *Geom = data;
    const Columns k(data.BaseMatrix);
    Geom->BaseColumn0 = k.c0;
    Geom->BaseColumn1 = k.c1;
    Geom->BaseAngle = std::atan2(k.c, k.a);
}

void DisplayObjectBase::EnsureGeomData()
{
    if (Geom) return;
    GeomData defaults;
    SetGeomData(*GetGeomData(&defaults));
}

// The record a script setter writes into: null when it cannot be allocated (the setter then changes
// nothing).
[[gnu::always_inline]] static inline GeomData* BeginScriptGeometry(DisplayObjectBase* object)
{
    object->SetAcceptAnimMoves(false);
    if (!object->Geom) object->EnsureGeomData();
    return object->Geom;
}

// ---- Setters and getters ----

// Only one translation term changes: it is written straight into the node's matrix, which no class
// keeps elsewhere (the matrix slots are not replaced), and the other terms are only checked.
template <int Row>
[[gnu::always_inline]] inline void DisplayObjectBase::StoreTranslation(float t)
{
    NoteGeometryChange();
    Render::TreeNode* node = RenderNode;
    const bool scrolled = (Flags & Flag_DisplayObject) && static_cast<DisplayObject*>(this)->ScrollRect;
    if (!node || DetachedMatrix || scrolled) [[unlikely]]
    {
        StoreTranslationWhole(Row, t);
        return;
    }
    if (!OtherTermsFinite<Row>(node->GetReadOnlyData()->M)) return;
    node->SetTranslation(Row, t);
    UpdateViewAndPerspective();
}

// Without a node in the tree, or under a scroll rectangle, the whole matrix is stored.
void DisplayObjectBase::StoreTranslationWhole(int row, float t)
{
    const bool scrolled = (Flags & Flag_DisplayObject) && static_cast<DisplayObject*>(this)->ScrollRect;
    // The node holds the matrix shifted by the scroll rectangle: the setter shifts it again.
    Matrix2x4 m = scrolled ? GetMatrix() : GetOwnMatrix();
    if (!(row == 0 ? OtherTermsFinite<0>(Matrix3x4(m)) : OtherTermsFinite<1>(Matrix3x4(m)))) return;
    m.M[row][3] = t;
    if (scrolled)
    {
        SetMatrix(m);
        return;
    }
    StoreMatrix(m);
    UpdateViewAndPerspective();
}

void DisplayObjectBase::SetX(double v)
{
    if (std::isnan(v)) return;
    if (std::isinf(v)) v = 0;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->X = PixelsToTwips(v);
    StoreTranslation<0>(float(g->X));
}

void DisplayObjectBase::SetY(double v)
{
    if (std::isnan(v)) return;
    if (std::isinf(v)) v = 0;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->Y = PixelsToTwips(v);
    StoreTranslation<1>(float(g->Y));
}

double DisplayObjectBase::GetX() const
{
    GeomData g;
    return GetGeomData(&g)->X * 0.05;
}

double DisplayObjectBase::GetY() const
{
    GeomData g;
    return GetGeomData(&g)->Y * 0.05;
}

void DisplayObjectBase::SetZ(double v)
{
    if (std::isnan(v)) return;
    if (std::isinf(v)) v = 0;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->Z = v;
    UpdateTransform3D();
}

double DisplayObjectBase::GetZ() const
{
    GeomData g;
    return GetGeomData(&g)->Z;
}

void DisplayObjectBase::SetZScale(double v)
{
    if (!std::isfinite(v)) return;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->ZScale = v;
    UpdateTransform3D();
}

double DisplayObjectBase::GetZScale() const
{
    GeomData g;
    return GetGeomData(&g)->ZScale;
}

void DisplayObjectBase::SetXRotation(double v)
{
    if (std::isnan(v)) return;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->XRotation = IsVersion1(ScriptRoot) ? NormaliseAngle(v) : v;
    UpdateTransform3D();
}

double DisplayObjectBase::GetXRotation() const
{
    GeomData g;
    return GetGeomData(&g)->XRotation;
}

void DisplayObjectBase::SetYRotation(double v)
{
    if (std::isnan(v)) return;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->YRotation = IsVersion1(ScriptRoot) ? NormaliseAngle(v) : v;
    UpdateTransform3D();
}

double DisplayObjectBase::GetYRotation() const
{
    GeomData g;
    return GetGeomData(&g)->YRotation;
}

// Which scale setter runs the rebuild: its column becomes 0 over a zero base column or past 1e16.
enum class ScaleGuard
{
    None,
    X,
    Y,
};

// Scales and rotation of the record re-applied to its base matrix (a 3-D node rebuilds its 3x4
// matrix instead).
static void RebuildMatrix(DisplayObjectBase* object, double rotationDegrees,
                          ScaleGuard guard = ScaleGuard::None)
{
    if (object->Is3D())
    {
        object->UpdateTransform3D();
        return;
    }
    const GeomData& g = *object->Geom;
    const Columns k(g);
    const bool zeroX = guard == ScaleGuard::X && (k.c0 == 0 || g.XScale > kHugeScale);
    const bool zeroY = guard == ScaleGuard::Y && (k.c1 == 0 || g.YScale > kHugeScale);
    const double sx = zeroX ? 0 : g.XScale / (k.c0 * 100);
    const double sy = zeroY ? 0 : g.YScale / (k.c1 * 100);
    const double theta = rotationDegrees * kPi / 180 - g.BaseAngle;
    Matrix2x4 m;
    // A node in the tree without a scroll rectangle holds the matrix itself, which no class keeps
    // elsewhere (the matrix slots are not replaced): it is read and written directly.
    Render::TreeNode* node = object->RenderNode;
    const bool scrolled = (object->Flags & DisplayObjectBase::Flag_DisplayObject) &&
                          static_cast<DisplayObject*>(object)->ScrollRect;
    if (node && !object->DetachedMatrix && !scrolled) [[likely]]
    {
        const Matrix3x4& current = node->GetReadOnlyData()->M;
        if (!RotateAndScale(&m, g.BaseMatrix, k, current.M[0][3], current.M[1][3], theta, sx, sy)) return;
        DisplayObjectBase::NoteGeometryChange();
        node->SetMatrix(m);
        object->UpdateViewAndPerspective();
        return;
    }
    const Matrix2x4 current = object->GetMatrix();
    if (RotateAndScale(&m, g.BaseMatrix, k, current.Tx(), current.Ty(), theta, sx, sy)) object->SetMatrix(m);
}

void DisplayObjectBase::SetXScale(double v)
{
    if (!std::isfinite(v)) return;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->XScale = v;
    RebuildMatrix(this, g->Rotation, ScaleGuard::X);
}

double DisplayObjectBase::GetXScale() const
{
    GeomData g;
    return GetGeomData(&g)->XScale;
}

void DisplayObjectBase::SetYScale(double v)
{
    if (!std::isfinite(v)) return;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    g->YScale = v;
    RebuildMatrix(this, g->Rotation, ScaleGuard::Y);
}

double DisplayObjectBase::GetYScale() const
{
    GeomData g;
    return GetGeomData(&g)->YScale;
}

void DisplayObjectBase::SetRotation(double v)
{
    if (std::isnan(v)) return;
    GeomData* g = BeginScriptGeometry(this);
    if (!g) return;
    // An infinite angle is stored; its matrix has NaN terms and is not applied.
    const double normalised = NormaliseAngle(v);
    g->Rotation = IsVersion1(ScriptRoot) ? normalised : v;
    RebuildMatrix(this, normalised);
}

double DisplayObjectBase::GetRotation() const
{
    GeomData g;
    return GetGeomData(&g)->Rotation;
}

// ---- Width and height ----

// Fits the bounds along one axis to v pixels by changing that axis's scale.
static void SetExtent(DisplayObjectBase* object, double v, bool height)
{
    if (std::isnan(v) || v == -std::numeric_limits<double>::infinity()) return;
    GeomData* g = BeginScriptGeometry(object);
    if (!g) return;

    const Matrix2x4 current = object->GetMatrix();
    const Matrix2x4 o = Translated(g->BaseMatrix, current.Tx(), current.Ty());
    const Columns k(o);
    const double theta = g->Rotation * kPi / 180 - std::atan2(k.c, k.a);
    Matrix2x4 r = o;
    r.AppendRotation(float(theta));
    const RectF b = object->GetBounds(r);
    const float extent = height ? b.y2 - b.y1 : b.x2 - b.x1;
    const double column = height ? k.c1 : k.c0;
    double scale = std::fabs(extent) > 1e-6f ? (v * 20 / extent) * column * 100 : 0;
    if (std::isinf(v)) scale = 0;
    (height ? g->YScale : g->XScale) = scale;

    const double sx = k.c0 == 0 ? 0 : std::fabs(g->XScale / (k.c0 * 100));
    const double sy = k.c1 == 0 ? 0 : std::fabs(g->YScale / (k.c1 * 100));
    g->XScale = std::fabs(g->XScale);
    g->YScale = std::fabs(g->YScale);
    if (object->Is3D())
    {
        object->UpdateTransform3D();
        return;
    }
    Matrix2x4 m;
    if (RotateAndScale(&m, o, k, o.Tx(), o.Ty(), theta, sx, sy)) object->SetMatrix(m);
}

void DisplayObjectBase::SetWidth(double v)
{
    SetExtent(this, v, false);
}

void DisplayObjectBase::SetHeight(double v)
{
    SetExtent(this, v, true);
}

// Bounds in the parent's space; a 3-D object's corners go through the stage and back.
static RectF BoundsInParent(const DisplayObjectBase* object)
{
    if (!object->Is3D()) return object->GetBounds(object->GetMatrix());
    const RectF local = object->GetBounds(Matrix2x4());
    PointF corners[2];
    const PointF in[2] = {{local.x1, local.y1}, {local.x2, local.y2}};
    for (int i = 0; i < 2; ++i)
    {
        object->LocalToGlobal(&corners[i], in[i].x, in[i].y, 0);
        if (object->Parent) object->Parent->TransformPointToLocal(&corners[i], corners[i], false, nullptr);
    }
    return {std::fmin(corners[0].x, corners[1].x), std::fmin(corners[0].y, corners[1].y),
            std::fmax(corners[0].x, corners[1].x), std::fmax(corners[0].y, corners[1].y)};
}

double DisplayObjectBase::GetWidth() const
{
    const RectF b = BoundsInParent(this);
    return std::floor(double(b.x2) - b.x1 + 0.5) * 0.05;
}

double DisplayObjectBase::GetHeight() const
{
    const RectF b = BoundsInParent(this);
    return std::floor(double(b.y2) - b.y1 + 0.5) * 0.05;
}

// ---- 3-D transform ----

void DisplayObjectBase::UpdateTransform3D()
{
    GeomData g;
    GetGeomData(&g);
    Matrix3x4 s;
    s.M[0][0] = float(g.XScale / 100), s.M[1][1] = float(g.YScale / 100), s.M[2][2] = float(g.ZScale / 100);
    Matrix3x4 t;
    t.M[0][3] = float(g.X), t.M[1][3] = float(g.Y), t.M[2][3] = float(g.Z);

    // T x Rz x Ry x Rx x S: the scale applied first.
    Matrix3x4 m, step;
    m.SetToMultiply(AxisRotation(g.XRotation, 0), s);
    step.SetToMultiply(AxisRotation(g.YRotation, 1), m);
    m.SetToMultiply(AxisRotation(g.Rotation, 2), step);
    step.SetToMultiply(t, m);
    if (AllFinite(step.M)) SetMatrix3D(step);
}

void DisplayObjectBase::ResetTransform3D(bool withAncestors)
{
    if (withAncestors && Parent) Parent->ResetTransform3D(true);
    SetGeomData(GeomData());
    NoteGeometryChange();
    if (RenderNode) RenderNode->ResetMatrix();
    UpdateViewAndPerspective();
}

bool DisplayObjectBase::HasAny3D(bool searchAncestors) const
{
    if (Is3D()) return true;
    if (searchAncestors)
        for (const DisplayObjectBase* p = Parent; p; p = p->Parent)
            if (p->Is3D()) return true;
    return false;
}

// ---- Perspective ----

static PerspectiveData* EnsurePerspective(DisplayObjectBase* object)
{
    if (!object->Perspective) object->Perspective = NewMovieClipRecord<PerspectiveData>(object);
    return object->Perspective;
}

void DisplayObjectBase::SetFieldOfView(double v)
{
    if (std::isnan(v)) return;
    if (std::isinf(v)) v = 0;
    PerspectiveData* p = EnsurePerspective(this);
    if (!p || p->FieldOfView == v) return;
    p->FieldOfView = v;
    UpdateViewAndPerspective();
}

double DisplayObjectBase::GetFieldOfView() const
{
    return Perspective ? Perspective->FieldOfView : 0;
}

void DisplayObjectBase::SetFocalLength(double v)
{
    if (std::isnan(v)) return;
    if (std::isinf(v)) v = 0;
    PerspectiveData* p = EnsurePerspective(this);
    if (!p || p->FocalLength == v) return;
    p->FocalLength = v;
    UpdateViewAndPerspective();
}

double DisplayObjectBase::GetFocalLength() const
{
    return Perspective ? Perspective->FocalLength : 0;
}

void DisplayObjectBase::SetProjectionCenter(float x, float y)
{
    if (std::isnan(x) || std::isnan(y)) return;
    PerspectiveData* p = EnsurePerspective(this);
    if (!p || (p->ProjectionCenterX == x && p->ProjectionCenterY == y)) return;
    p->ProjectionCenterX = x, p->ProjectionCenterY = y;
    UpdateViewAndPerspective();
}

void DisplayObjectBase::GetProjectionCenter(float* x, float* y) const
{
    *x = Perspective ? Perspective->ProjectionCenterX : 0;
    *y = Perspective ? Perspective->ProjectionCenterY : 0;
}

static bool HasSetCentre(const PerspectiveData* p)
{
    return p && !std::isnan(p->ProjectionCenterX) && !std::isnan(p->ProjectionCenterY);
}

// The view and projection of an object with a field of view or focal length of its own.
static void ApplyPerspective(DisplayObjectBase* object)
{
    const PerspectiveData* p = object->Perspective;
    const MovieImpl* movie = object->FindMovieImpl();
    if (!movie) return;
    const RectF& frame = movie->VisibleFrameRect;
    if (frame.x1 == frame.x2 && frame.y1 == frame.y2) return;

    PointF centre{(frame.x1 + frame.x2) / 2, (frame.y1 + frame.y2) / 2};
    if (HasSetCentre(p))
    {
        centre = {p->ProjectionCenterX, p->ProjectionCenterY};
        if (object->Geom &&
            (!object->Is3D() || (object->Parent && HasSetCentre(object->Parent->Perspective))))
        {
            Matrix2x4 world;
            object->GetFullWorldMatrix(&world);
            centre = world.Transform(centre);
        }
    }
    const float fov = p->FieldOfView != 0 ? float(p->FieldOfView) : 55.0f;
    Matrix3x4 view;
    Matrix4x4 projection;
    MakeViewAndPerspective3D(&view, &projection, frame, centre, fov, float(p->FocalLength), false);
    object->SetViewMatrix3D(view);
    object->SetProjectionMatrix3D(projection);
}

void DisplayObjectBase::UpdateViewAndPerspective()
{
    // Every matrix store lands here: the common object without perspective leaves at once, before
    // any frame is set up.
    const PerspectiveData* p = Perspective;
    if (p && (p->FieldOfView != 0 || p->FocalLength != 0)) ApplyPerspective(this);
}

// A child of a 3-D parent without its own perspective takes its parent's, unless it already carries
// the matrix kind in question.
static bool InheritsFromParent(const DisplayObjectBase* object, uint16_t nodeBit)
{
    const DisplayObjectBase* parent = object->Parent;
    if (!parent || !parent->Is3D() || parent->Perspective) return false;
    return !(object->RenderNode && (object->RenderNode->GetReadOnlyData()->Flags & nodeBit));
}

static bool IsMainMovie(const MovieImpl* movie, const DisplayObjectBase* object)
{
    return movie && static_cast<const void*>(movie->MainMovie) == static_cast<const void*>(object);
}

void DisplayObjectBase::SetViewMatrix3D(const Matrix3x4& v)
{
    if (InheritsFromParent(this, Render::NodeFlag_HasViewMatrix)) return;
    PerspectiveData* p = EnsurePerspective(this);
    if (!p) return;
    p->ViewMatrix = v;
    MovieImpl* movie = FindMovieImpl();
    if (!movie) return;

    // Viewport pixels to the visible frame's twips, then the view.
    const RectF& frame = movie->VisibleFrameRect;
    const float vw = float(movie->mViewport.Width), vh = float(movie->mViewport.Height);
    Matrix3x4 k;
    k.M[0][0] = vw != 0 ? (frame.x2 - frame.x1) / vw : 0;
    k.M[1][1] = vh != 0 ? (frame.y2 - frame.y1) / vh : 0;
    k.M[0][3] = frame.x1, k.M[1][3] = frame.y1;
    Matrix3x4 nodeView;
    nodeView.SetToMultiply(v, k);
    if (Render::TreeNode* node = GetRenderNode()) node->SetViewMatrix3D(nodeView);
    if (IsMainMovie(movie, this))
    {
        if (movie->RenderRoot) movie->RenderRoot->SetViewMatrix3D(nodeView);
        if (movie->TopmostRoot) movie->TopmostRoot->SetViewMatrix3D(nodeView);
    }
}

void DisplayObjectBase::SetProjectionMatrix3D(const Matrix4x4& m)
{
    if (InheritsFromParent(this, Render::NodeFlag_HasProjection)) return;
    MovieImpl* movie = FindMovieImpl();
    if (Render::TreeNode* node = GetRenderNode()) node->SetProjectionMatrix3D(m);
    if (IsMainMovie(movie, this))
    {
        if (movie->RenderRoot) movie->RenderRoot->SetProjectionMatrix3D(m);
        if (movie->TopmostRoot) movie->TopmostRoot->SetProjectionMatrix3D(m);
    }
}

bool DisplayObjectBase::GetProjectionMatrix3D(Matrix4x4* out, bool inherit) const
{
    if (auto* s = NodeState<Render::ProjectionMatrix3DState>(RenderNode, Render::State_ProjectionMatrix3D))
    {
        *out = s->M;
        return true;
    }
    if (!inherit) return false;
    if (Parent) return Parent->GetProjectionMatrix3D(out, true);
    if (auto* s = NodeState<Render::ProjectionMatrix3DState>(RootNode(FindMovieImpl()),
                                                             Render::State_ProjectionMatrix3D))
    {
        *out = s->M;
        return true;
    }
    return false;
}

bool DisplayObjectBase::GetViewMatrix3D(Matrix3x4* out, bool inherit) const
{
    if (Perspective && RenderNode && (RenderNode->GetReadOnlyData()->Flags & Render::NodeFlag_HasViewMatrix))
    {
        *out = Perspective->ViewMatrix;
        return true;
    }
    if (!inherit) return false;
    if (Parent) return Parent->GetViewMatrix3D(out, true);
    if (auto* s = NodeState<Render::ViewMatrix3DState>(RootNode(FindMovieImpl()), Render::State_ViewMatrix3D))
    {
        *out = s->M;
        return true;
    }
    return false;
}

// ---- World matrices and conversions ----

void DisplayObjectBase::GetWorldMatrix(Matrix2x4* out) const
{
    if (!Parent)
    {
        out->SetIdentity();
        return;
    }
    Matrix2x4 parent;
    Parent->GetWorldMatrix(&parent);
    out->SetToAppend(GetMatrix(), parent);
}

void DisplayObjectBase::GetWorldMatrix3D(Matrix3x4* out) const
{
    const Matrix3x4 own = GetMatrix3D();
    if (!Parent)
    {
        *out = own;
        return;
    }
    Matrix3x4 parent;
    Parent->GetWorldMatrix3D(&parent);
    out->SetToMultiply(parent, own);
}

void DisplayObjectBase::TransformPointToLocal(PointF* out, PointF p, bool ownMatrixOnly,
                                              const Matrix2x4* m) const
{
    const bool is3D = Is3D();
    if (ownMatrixOnly && !is3D)
    {
        *out = (m ? *m : GetMatrix()).TransformByInverse(p);
        return;
    }
    if (!ownMatrixOnly && !HasAny3D(true))
    {
        Matrix2x4 world;
        GetFullWorldMatrix(&world);
        *out = world.TransformByInverse(p);
        return;
    }
    MovieImpl* movie = FindMovieImpl();
    if (!movie) return;
    PointSource& rec = movie->Point;
    GetWorldMatrix3D(&rec.HitWorld);
    // Identity when none is found, as LocalToGlobal takes it: a matrix left from another object's
    // conversion would put the point somewhere else.
    Matrix4x4 projection;
    GetProjectionMatrix3D(&projection, true);
    rec.HitProjection = projection;
    Matrix3x4 view;
    GetViewMatrix3D(&view, true);
    rec.HitView = view;
    rec.GetPoint2D(&out->x, &out->y);
}

// The stage point in view coordinates (-1..1, y up) over the visible frame.
static void SetNormalizedPoint(MovieImpl* movie, PointF p)
{
    const RectF& frame = movie->VisibleFrameRect;
    movie->Point.NormalizedMouse = {(p.x - movie->ViewOffsetX * 20) / (frame.x2 - frame.x1) * 2 - 1,
                                    -((p.y - movie->ViewOffsetY * 20) / (frame.y2 - frame.y1) * 2 - 1)};
}

void DisplayObjectBase::GlobalToLocal(PointF* out, PointF p) const
{
    MovieImpl* movie = FindMovieImpl();
    if (!movie) return;
    SetNormalizedPoint(movie, p);
    TransformPointToLocal(out, p, false, nullptr);
}

void DisplayObjectBase::GlobalToLocal3D(float* outX, float* outY, float* outZ, PointF p) const
{
    PointF local{*outX, *outY};
    GlobalToLocal(&local, p);
    *outX = local.x, *outY = local.y, *outZ = 0;
}

void DisplayObjectBase::LocalToGlobal(PointF* out, float x, float y, float z) const
{
    if (!HasAny3D(true))
    {
        Matrix2x4 world;
        GetFullWorldMatrix(&world);
        *out = world.Transform({x, y});
        return;
    }
    Matrix3x4 view, world;
    Matrix4x4 projection;
    GetViewMatrix3D(&view, true);
    GetProjectionMatrix3D(&projection, true);
    GetWorldMatrix3D(&world);
    Matrix4x4 pv, q;
    pv.SetToMultiply(projection, view);
    q.SetToMultiply(pv, world);

    auto row = [&](int i)
    { return double(q.M[i][0]) * x + double(q.M[i][1]) * y + double(q.M[i][2]) * z + q.M[i][3]; };
    const double h = row(3);
    const double px = row(0) / h, py = row(1) / h;
    const MovieImpl* movie = FindMovieImpl();
    const double width = movie ? movie->mViewport.Width : 0, height = movie ? movie->mViewport.Height : 0;
    double sx = (px + 1) * width * 0.5, sy = (1 - py) * height * 0.5;
    if (movie)
    {
        sx = (sx * movie->ViewScaleX + movie->ViewOffsetX) * 20;
        sy = (sy * movie->ViewScaleY + movie->ViewOffsetY) * 20;
    }
    *out = {float(sx), float(sy)};
}

double DisplayObject::GetMouseX() const
{
    MovieImpl* movie = FindMovieImpl();
    if (!movie) return std::numeric_limits<double>::quiet_NaN();
    const PointF mouse{movie->MouseStates[0].X, movie->MouseStates[0].Y};
    PointF local{};
    GlobalToLocal(&local, mouse);
    return std::floor(local.x + 0.5) * 0.05;
}

double DisplayObject::GetMouseY() const
{
    MovieImpl* movie = FindMovieImpl();
    if (!movie) return std::numeric_limits<double>::quiet_NaN();
    const PointF mouse{movie->MouseStates[0].X, movie->MouseStates[0].Y};
    PointF local{};
    GlobalToLocal(&local, mouse);
    return std::floor(local.y + 0.5) * 0.05;
}

} // namespace Lodestone::Fx

// flash.geom.Transform: reads and writes one display object's placement. Script values are pixels
// and doubles; the display object keeps twips in single-precision matrices and colour offsets
// divided by 255, so every member converts on the way.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/geom/Matrix3DMath.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"

#include <cmath>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Backs script access to one display object's placement, colour and perspective. Each accessor
// resolves the receiver to its target object first and does nothing to the display list when there
// is none. Getters build fresh script objects from the target's state, while setters convert the
// script object and write it through to the target. The matrix setters also rebuild the stored
// geometry record, so that position, rotation and scale agree with the new matrix. The 3-D and
// perspective members additionally record the target as owner on the script objects they hand out
// or receive.
Fx::DisplayObject* Transform::GetTransformObject() const
{
    return Target.GetPtr().GetPtr();
}

void Transform::SetTransformObject(Fx::DisplayObject* object)
{
    // Replaces whatever was held before; passing null leaves the Transform without a target, which
    // the accessors below accept.
    Target = object;
}

} // namespace instance

namespace Classes
{

namespace
{

using Geom::As;
using instance::ColorTransform;
using instance::Matrix;

constexpr double Pi = 3.14159265358979323846;

// Null covers two cases: the receiver is not a Transform, or it has no target. Callers treat both
// alike and leave quietly without raising an error.
Fx::DisplayObject* ObjectOfTransform(const Value& self)
{
    const instance::Transform* t = As<instance::Transform>(self);
    return t ? t->GetTransformObject() : nullptr;
}

SPtr<Object> MatrixFrom(VM& vm, const Render::Matrix2x4& m)
{
    // The script order is a, b, c, d, tx, ty, so the off-diagonal elements are read column by
    // column: b is M[1][0] and c is M[0][1]. The translation is multiplied in single precision
    // before widening, which rounds away the error of 0.05f: 200 twips give exactly 10, where a
    // double product would give about 10.00000015.
    return Geom::Make(
        vm, "flash.geom.Matrix",
        {m.M[0][0], m.M[1][0], m.M[0][1], m.M[1][1], double(m.M[0][3] * 0.05f), double(m.M[1][3] * 0.05f)});
}

SPtr<Object> ColorTransformFrom(VM& vm, const Render::Cxform& c)
{
    // Row 0 holds the four multipliers, passed on unchanged, and row 1 the four offsets, scaled
    // back to script range: a stored 0.5 becomes 127.5.
    return Geom::Make(vm, "flash.geom.ColorTransform",
                      {c.M[0][0], c.M[0][1], c.M[0][2], c.M[0][3], double(c.M[1][0] * 255.0f),
                       double(c.M[1][1] * 255.0f), double(c.M[1][2] * 255.0f), double(c.M[1][3] * 255.0f)});
}

void GetMatrix(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (Fx::DisplayObject* d = ObjectOfTransform(self)) r.Set(MatrixFrom(vm, d->GetMatrix()));
}

void SetMatrix(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    // A null or foreign argument leaves the matrix alone but still reaches the last line, which
    // switches off animation moves.
    Fx::DisplayObject* d = ObjectOfTransform(self);
    if (!d) return;
    if (const Matrix* m = As<Matrix>(argv[0]))
    {
        Render::Matrix2x4 t = m->ToMatrix2x4f();
        // The translation is written again from the script fields, so it is in twips whatever the
        // conversion above put there: a Tx of 10 becomes 200.
        t.M[0][3] = float(m->Tx) * 20.0f;
        t.M[1][3] = float(m->Ty) * 20.0f;
        d->SetMatrix(t);
        GeomData g;
        // The current record is read first because only some of its fields follow from a 2-D
        // matrix; the remaining ones must survive the write-back below.
        d->GetGeomData(&g);
        const double a = t.M[0][0], b = t.M[1][0], c = t.M[0][1], dd = t.M[1][1];
        g.X = SaturateToInt32(t.M[0][3]);
        g.Y = SaturateToInt32(t.M[1][3]);
        // Rotation is the direction of the transformed x axis, and each scale is the length of a
        // transformed axis in percent. For a = 0, b = 2, c = -2, d = 0 this gives a rotation of 90
        // and both scales 200. Lengths have no sign, so a mirrored matrix still yields positive
        // scales here; the mirroring stays in BaseMatrix.
        g.Rotation = std::atan2(b, a) * 180 / Pi;
        g.XScale = std::sqrt(a * a + b * b) * 100;
        g.YScale = std::sqrt(c * c + dd * dd) * 100;
        // Later scale and rotation setters start from this matrix, keeping its skew.
        g.BaseMatrix = t;
        d->SetGeomData(g);
    }
    d->SetAcceptAnimMoves(false);
}

void GetColorTransform(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (Fx::DisplayObject* d = ObjectOfTransform(self)) r.Set(ColorTransformFrom(vm, d->GetCxform()));
}

void SetColorTransform(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Fx::DisplayObject* d = ObjectOfTransform(self);
    if (!d) return;
    d->SetCxform(ColorTransform::ToRenderCxform(As<ColorTransform>(argv[0])));
    d->SetAcceptAnimMoves(false);
}

// Starts at the target itself and appends each ancestor's matrix in turn, so the child's transform
// applies first and the topmost parent's last. Reversing the walk would change the result, since
// matrix products do not commute. Without a target the loop runs zero times and the initial matrix
// is returned, unlike the plain matrix getter, which sets no result.
void GetConcatenatedMatrix(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    Render::Matrix2x4 m;
    for (Fx::DisplayObjectBase* o = ObjectOfTransform(self); o; o = o->Parent)
        m.Append(o->GetMatrix());
    r.Set(MatrixFrom(vm, m));
}

// Same parent walk as for the matrix, with the colour transforms appended from the inside out.
void GetConcatenatedColorTransform(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                                   const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    Render::Cxform c;
    for (Fx::DisplayObjectBase* o = ObjectOfTransform(self); o; o = o->Parent)
        c.Append(o->GetCxform());
    r.Set(ColorTransformFrom(vm, c));
}

// ---- 3-D

SPtr<Object> Matrix3DFrom(VM& vm, const Render::Matrix3x4& m, Fx::DisplayObject* owner)
{
    // The display object stores three rows of four; the fourth row is supplied as 0, 0, 0, 1 to
    // fill the row-major 4x4 array. Translation is copied without scaling, so a matrix read from a
    // target stays in twips.
    double e[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            e[4 * r + c] = m.M[r][c];
    SPtr<Object> made = Geom::MakeMatrix3D(vm, e);
    // The owner is what later tells the matrix3D setter that the translation is already in twips.
    // A null owner leaves the matrix unlinked.
    if (auto* linked = dynamic_cast<instance::Matrix3D*>(made.GetPtr()); linked && owner)
        linked->SetOwner(owner);
    return made;
}

void GetMatrix3D(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (Fx::DisplayObject* d = ObjectOfTransform(self)) r.Set(Matrix3DFrom(vm, d->GetMatrix3D(), d));
}

// A linked matrix keeps its translation (already twips); an unlinked one is taken in pixels, so that
// assigning a Transform's own matrix3D back leaves the object in place.
void SetMatrix3D(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Fx::DisplayObject* d = ObjectOfTransform(self);
    if (!d) return;
    if (const instance::Matrix3D* m = As<instance::Matrix3D>(argv[0]))
    {
        Render::Matrix3x4 t;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                t.M[r][c] = float(m->M[4 * r + c]);
        // Example: an unlinked matrix with x translation 10 is stored as 200 twips, while a linked
        // one holding 200 is stored as 200. Scaling both would move an object twentyfold when its
        // own matrix is assigned back.
        if (!m->GetOwner())
            for (int r = 0; r < 3; ++r)
                t.M[r][3] *= 20.0f;
        d->SetMatrix3D(t);
        GeomData g;
        d->GetGeomData(&g);
        g.X = SaturateToInt32(t.M[0][3]);
        g.Y = SaturateToInt32(t.M[1][3]);
        g.Z = double(SaturateToInt32(t.M[2][3]));
        float ax = 0, ay = 0, az = 0;
        // The angles come out in radians and the geometry record keeps degrees. The z angle goes
        // into the same Rotation field that the 2-D setter fills.
        t.ExtractRotationAngles(&ax, &ay, &az);
        g.XRotation = ax * 180 / Pi;
        g.YRotation = ay * 180 / Pi;
        g.Rotation = az * 180 / Pi;
        // The scale along an axis is the length of that axis's column, in percent: a column of (0,
        // 2, 0) gives 200. The translation column is not included.
        auto column = [&t](int c)
        {
            const float x = t.M[0][c], y = t.M[1][c], z = t.M[2][c];
            return double(std::sqrt(x * x + y * y + z * z)) * 100;
        };
        g.XScale = column(0), g.YScale = column(1), g.ZScale = column(2);
        d->SetGeomData(g);
    }
    else if (d->Is3D() && d->RenderNode)
    {
        // Back to 2-D: the first two rows stay as the object's matrix.
        const Render::Matrix3x4 t = d->GetMatrix3D();
        d->RenderNode->ResetMatrix();
        d->SetMatrix(Render::Matrix2x4(t.M[0], t.M[1]));
    }
    d->SetAcceptAnimMoves(false);
}

// The callers use the result as pixels. Without a movie it falls back to 250, so the focal length
// computation still has a finite width to work with.
float FrameHalfWidth(Fx::DisplayObject& d)
{
    Fx::MovieImpl* movie = d.FindMovieImpl();
    if (!movie) return 250;
    const Render::RectF frame = movie->GetVisibleFrameRect();
    return (frame.x2 - frame.x1) * 0.5f;
}

bool IsMainRoot(VM& vm, Fx::DisplayObject& d)
{
    GeomHost* host = GeomHost::Of(vm);
    return host && host->GetMainRoot() == &d;
}

// Gives no result unless the object has its own perspective data. The centre is stored in global
// twips and is turned into the parent's space before it is converted to pixels; the setter makes
// the opposite trip.
void GetPerspectiveProjection(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                              const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    Fx::DisplayObject* d = ObjectOfTransform(self);
    if (!d || !d->Perspective) return;
    float cx = 0, cy = 0;
    d->GetProjectionCenter(&cx, &cy);
    if (d->Parent)
    {
        Render::PointF local;
        d->Parent->GlobalToLocal(&local, Render::PointF{cx, cy});
        cx = local.x, cy = local.y;
    }
    const bool root = IsMainRoot(vm, *d);
    // The main root, or a centre that is not a number, takes the middle of the visible frame
    // instead: a frame from 0 to 10000 twips gives 5000, or 250 pixels.
    if (root || std::isnan(cx) || std::isnan(cy))
        if (Fx::MovieImpl* movie = d->FindMovieImpl())
        {
            const Render::RectF f = movie->VisibleFrameRect;
            cx = (f.x1 + f.x2) * 0.5f, cy = (f.y1 + f.y2) * 0.5f;
        }
    SPtr<Object> made =
        Geom::Make(vm, "flash.geom.PerspectiveProjection",
                   {d->GetFieldOfView(), d->GetFocalLength() * 0.05, double(cx * 0.05f), double(cy * 0.05f)});
    auto* p = dynamic_cast<instance::PerspectiveProjection*>(made.GetPtr());
    if (p)
    {
        p->SetOwner(d);
        // For the main root the stored focal length is replaced by one derived from the frame
        // width and the field of view, the same formula the setter uses.
        if (root) p->FocalLength = double(FrameHalfWidth(*d)) / std::tan(p->FieldOfView * 0.5 * Pi / 180);
    }
    r.Set(made);
}

void SetPerspectiveProjection(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Fx::DisplayObject* d = ObjectOfTransform(self);
    if (!d) return;
    auto* p = As<instance::PerspectiveProjection>(argv[0]);
    // Null removes the perspective: both lengths go to 0 and the projection and view matrices are
    // cleared.
    if (!p)
    {
        d->SetFocalLength(0);
        d->SetFieldOfView(0);
        d->ClearProjectionMatrix3D();
        d->ClearViewMatrix3D();
        return;
    }
    // Half the frame width over the tangent of half the angle. With a half width of 250 and a
    // field of view of 90 degrees the tangent is 1, so the focal length is 250 pixels, stored as
    // 5000 twips. The value is also written back to the script object, replacing a focal length
    // that script had set there.
    const double f = double(FrameHalfWidth(*d)) / std::tan(p->FieldOfView * 0.5 * Pi / 180);
    p->FocalLength = f;
    p->SetOwner(d);
    d->SetFocalLength(float(f * 20));
    d->SetFieldOfView(float(p->FieldOfView));
    Render::PointF center{p->CenterX * 20.0f, p->CenterY * 20.0f};
    // The script centre is relative to the parent, so it must become global before it is stored;
    // without a parent it is used as it stands.
    if (d->Parent) d->Parent->LocalToGlobal(&center, center.x, center.y, 0);
    d->SetProjectionCenter(center.x, center.y);
}

// The result is an unlinked snapshot: changing it moves nothing.
void GetRelativeMatrix3D(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                         const Value* argv)
{
    // The argument is checked before the receiver, so a null one raises error 2007 even when this
    // Transform has no target.
    if (!ObjectOf(argv[0]))
    {
        ThrowTypeError(vm, 2007);
        return;
    }
    ThunkResult<SPtr<Object>> r(vm, result);
    Fx::DisplayObject* d = ObjectOfTransform(self);
    Fx::DisplayObject* other = DisplayObjectOf(argv[0]);
    if (!d || !other) return;
    Render::Matrix3x4 w, v;
    d->GetWorldMatrix3D(&w);
    other->GetWorldMatrix3D(&v);
    Render::Matrix3x4 inverse, relative;
    v.GetInverse(&inverse);
    // The object's world matrix applies first and the inverse of the other's second, which carries
    // points from the object's space into the other's.
    relative.SetToMultiply(inverse, w);
    r.Set(Matrix3DFrom(vm, relative, nullptr));
}

// Whole pixels, halves away from zero.
int32_t ToWholePixels(float twips)
{
    const float p = twips * 0.05f;
    // 50 twips are 2.5 pixels and become 3; -50 twips become -3. Results beyond the int32 range
    // are clamped.
    return SaturateToInt32(p > 0 ? double(p) + 0.5 : double(p) - 0.5);
}

void GetPixelBounds(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    Fx::DisplayObject* d = ObjectOfTransform(self);
    if (!d) return;
    // Passing the object's own matrix gives bounds in its parent's space. Position and size are
    // rounded separately, so the right edge may differ by a pixel from rounding x2 itself.
    const Render::RectF b = d->GetBounds(d->GetMatrix());
    r.Set(Geom::Make(vm, "flash.geom.Rectangle",
                     {double(ToWholePixels(b.x1)), double(ToWholePixels(b.y1)),
                      double(ToWholePixels(b.x2 - b.x1)), double(ToWholePixels(b.y2 - b.y1))}));
}

// In these signature arrays the first entry is the return type, null for void, and the argument
// types follow.
const TypeInfo* const MatrixResult[] = {&MatrixType};
const TypeInfo* const VoidOfMatrix[] = {nullptr, &MatrixType};
const TypeInfo* const ColorTransformResult[] = {&ColorTransformType};
const TypeInfo* const VoidOfColorTransform[] = {nullptr, &ColorTransformType};
const TypeInfo* const Matrix3DResult[] = {&Matrix3DType};
const TypeInfo* const VoidOfMatrix3D[] = {nullptr, &Matrix3DType};
const TypeInfo* const ProjectionResult[] = {&PerspectiveProjectionType};
const TypeInfo* const VoidOfProjection[] = {nullptr, &PerspectiveProjectionType};
const TypeInfo* const RectangleResult[] = {&RectangleType};
const TypeInfo* const OfDisplayObject[] = {&Matrix3DType, &DisplayObjectType};

// A getter and a setter for the same property are two rows sharing one name. Properties with just
// a getter row, such as concatenatedMatrix and pixelBounds, have no setter here.
constinit const ThunkInfo InstanceMethods[] = {
    {GetMatrix, MatrixResult, "matrix", nullptr, Getter(), nullptr},
    {SetMatrix, VoidOfMatrix, "matrix", nullptr, Setter(), nullptr},
    {GetColorTransform, ColorTransformResult, "colorTransform", nullptr, Getter(), nullptr},
    {SetColorTransform, VoidOfColorTransform, "colorTransform", nullptr, Setter(), nullptr},
    {GetConcatenatedMatrix, MatrixResult, "concatenatedMatrix", nullptr, Getter(), nullptr},
    {GetConcatenatedColorTransform, ColorTransformResult, "concatenatedColorTransform", nullptr, Getter(),
     nullptr},
    {GetMatrix3D, Matrix3DResult, "matrix3D", nullptr, Getter(), nullptr},
    {SetMatrix3D, VoidOfMatrix3D, "matrix3D", nullptr, Setter(), nullptr},
    {GetPerspectiveProjection, ProjectionResult, "perspectiveProjection", nullptr, Getter(), nullptr},
    {SetPerspectiveProjection, VoidOfProjection, "perspectiveProjection", nullptr, Setter(), nullptr},
    {GetPixelBounds, RectangleResult, "pixelBounds", nullptr, Getter(), nullptr},
    {GetRelativeMatrix3D, OfDisplayObject, "getRelativeMatrix3D", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeTransform(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::Transform>>(vm, TransformInfo);
}

} // namespace

const TypeInfo TransformType = NativeType(0, "Transform", "flash.geom", &ObjectType,
                                          sizeof(instance::Transform), {}, {}, InstanceMethods);
const ClassInfo TransformInfo = NativeInfo(TransformType, MakeTransform, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3

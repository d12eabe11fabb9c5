#pragma once
// The flash.geom classes: Point, Rectangle, Matrix, ColorTransform and Vector3D hold doubles in
// pixels; Transform reads and writes a display object's placement, converting to the display list's
// twips and single-precision matrices. Every member that answers a geometry value answers a new
// object, made by class name so it passes through its constructor.
//
// Threading: the movie's script thread.
// Ownership: a Transform holds its display object weakly: once the object is gone the Transform
// behaves as one made by script (getters null or identity, setters do nothing).
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/geom/MatrixSource.h"
#include "fx/as3/classes/flash/geom/TransformTarget.h"
#include "fx/as3/vm/Object.h"
#include "kernel/RefCount.h"
#include "render/Cxform.h"
#include "render/Matrix2x4.h"

#include <initializer_list>
#include <type_traits>
#include <typeinfo>

namespace Lodestone::Fx
{
class DisplayObject;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Constructors read their arguments in field order with ToNumber; the first that raises ends the
// constructor and leaves the rest as they were.
class Point final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    double X = 0, Y = 0;
};

// Fields in the order of the declared slots (alphabetical).
class Rectangle final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    double Height = 0, Width = 0, X = 0, Y = 0;
};

class Matrix final : public Instance, public MatrixSource
{
public:
    using Instance::Instance;
    // The identity first, then a, b, c, d, tx, ty.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    double A = 0, B = 0, C = 0, D = 0, Tx = 0, Ty = 0;

    // Rows (a, c, 0, tx) and (b, d, 0, ty), no unit change.
    void ToMatrix2x4d(double (&out)[2][4]) const;
    Render::Matrix2x4 ToMatrix2x4f() const;
    void ToMatrix2x4f(Render::Matrix2x4& out) const override { out = ToMatrix2x4f(); }
};

class ColorTransform final : public Instance
{
public:
    using Instance::Instance;
    // Red, green, blue, alpha multipliers, then the four offsets.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    double AlphaMultiplier = 1, AlphaOffset = 0, BlueMultiplier = 1, BlueOffset = 0;
    double GreenMultiplier = 1, GreenOffset = 0, RedMultiplier = 1, RedOffset = 0;

    // The renderer's form: floats, offsets times the float nearest 1/255; null gives the identity.
    static Render::Cxform ToRenderCxform(const ColorTransform* ct);
};

class Vector3D final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    double X = 0, Y = 0, Z = 0, W = 0;
};

// A 4x4 matrix (row by row, points as column vectors). One read from a display object keeps a weak
// link to it, its owner, and writes every change back into the owner's 3-D matrix.
class Matrix3D final : public Instance
{
public:
    explicit Matrix3D(InstanceTraits& traits);
    // None: the identity; one Vector.<Number>: its elements in rawData order, no unit change;
    // sixteen: row by row.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    double M[16];

    // Null once the object is gone.
    Fx::DisplayObject* GetOwner() const;
    void SetOwner(Fx::DisplayObject* owner);
    // Rows 0-2 rounded to floats into the owner's 3-D matrix; nothing without a live owner.
    void OwnerStep() const;

private:
    mutable WeakPtr<Fx::DisplayObject> Owner;
};

// A display object's field of view, focal length and projection centre (pixels); one read from a
// display object writes its changes through to it.
class PerspectiveProjection final : public Instance
{
public:
    explicit PerspectiveProjection(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
    float CenterX = 250, CenterY = 250;
    double FocalLength;
    double FieldOfView = 55;

    // Null once the object is gone.
    Fx::DisplayObject* GetOwner() const;
    void SetOwner(Fx::DisplayObject* owner);

private:
    mutable WeakPtr<Fx::DisplayObject> Owner;
};

class Transform final : public Instance, public TransformTarget
{
public:
    using Instance::Instance;
    // Null once the object is gone.
    Fx::DisplayObject* GetTransformObject() const override;
    void SetTransformObject(Fx::DisplayObject* object) override;

private:
    mutable WeakPtr<Fx::DisplayObject> Target;
};

} // namespace instance

namespace class_
{

// Holds the three axis constants, made with the class object and shared by every reader.
class Vector3D final : public Classes::NativeClass
{
public:
    explicit Vector3D(ClassTraits& traits);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    SPtr<Object> XAxis, YAxis, ZAxis;
};

} // namespace class_

namespace Classes
{

extern const TypeInfo PointType;
extern const ClassInfo PointInfo;
extern const TypeInfo RectangleType;
extern const ClassInfo RectangleInfo;
extern const TypeInfo MatrixType;
extern const ClassInfo MatrixInfo;
extern const TypeInfo ColorTransformType;
extern const ClassInfo ColorTransformInfo;
extern const TypeInfo Vector3DType;
extern const ClassInfo Vector3DInfo;
extern const TypeInfo Matrix3DType;
extern const ClassInfo Matrix3DInfo;
extern const TypeInfo PerspectiveProjectionType;
extern const ClassInfo PerspectiveProjectionInfo;
extern const TypeInfo Utils3DType;
extern const ClassInfo Utils3DInfo;
extern const TypeInfo TransformType;
extern const ClassInfo TransformInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const GeomClassTable[];

namespace Geom
{

// The native object of class T in v, or null.
template <class T>
T* As(const Value& v)
{
    Object* o = ObjectOf(v);
    // The classes here are final: an exact type test is the cast, without the hierarchy walk.
    if constexpr (std::is_final_v<T>)
        return o && typeid(*o) == typeid(T) ? static_cast<T*>(o) : nullptr;
    else
        return dynamic_cast<T*>(o);
}

// A new instance of the class named by its dotted name, constructed with Number arguments; null when
// it cannot be made (no exception is left pending).
SPtr<Object> Make(VM& vm, const char* className, std::initializer_list<double> args);
// The same through the class of like when like is an instance of exactly that class (no lookup by
// name); otherwise as Make.
SPtr<Object> MakeLike(VM& vm, const Instance& like, const ClassInfo& info, const char* className,
                      std::initializer_list<double> args);
// A new Point of (x, y) like MakeLike's, made straight into a call's result. The result keeps the one
// reference the object starts with: a count that rose and fell on the way would put every such
// object in the collector's buffer of possible cycle roots. When like is exactly a Point the fields
// are set in place of the constructor, which would only read the same two Numbers.
void MakePointLike(VM& vm, Value& result, const instance::Point& like, double x, double y);
// Raises TypeError 1009 and answers true when v holds no object.
bool IsNullArgument(VM& vm, const Value& v);
// "(" name0 "=" v0 ", " name1 "=" v1 ... ")" with the machine's number text.
ASString FieldText(VM& vm, std::initializer_list<const char*> names, std::initializer_list<double> values);
// A new Matrix3D of sixteen elements row by row, without owner; null when it cannot be made.
SPtr<Object> MakeMatrix3D(VM& vm, const double (&m)[16]);
// The width of the visible frame of the movie that runs vm, in pixels (single precision); 500, the
// default view's, for a machine without a movie.
float VisibleFrameWidth(VM& vm);
// Vector.<Number> element store: RangeError 1125 past the end (or at it when fixed), growth by one
// at the end (1126 when fixed). False with the error pending.
bool StoreNumber(Object& vector, uint32_t index, double value);
// Element i of a Vector.<Number>; NaN past its end.
double ReadNumber(const Object& vector, uint32_t index);
uint32_t VectorLength(const Object& vector);
// Each coordinate triple of input (an incomplete last one reads NaN) through rows 0-2 of m into the
// same indexes of output; stops at the first store that fails (false, the error pending).
bool TransformCoordinates(const double (&m)[16], const Object& input, Object& output);
// pointAt on a matrix: the position in pixels for a linked matrix, then the owner step.
void PointMatrixAt(instance::Matrix3D& m, const instance::Vector3D& position, const instance::Vector3D* at,
                   const instance::Vector3D* up);
// Reads up to fields.size() arguments into the fields with ToNumber; stops at the first that raises.
void ReadNumbers(unsigned argc, const Value* argv, std::initializer_list<double*> fields);

} // namespace Geom

} // namespace Classes

} // namespace Lodestone::Fx::AS3

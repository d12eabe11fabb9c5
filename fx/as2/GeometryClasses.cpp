/*
 * Implements the script methods of Rectangle, Matrix and Point as native routines, listed in the
 * tables at the end. A typical method checks its receiver, reads members of the script object,
 * computes on plain numbers, and then either writes the members back or hands a new object to the
 * result. No geometry is cached between calls: the script members are the state and are read anew
 * each time, so whatever a movie stored in them goes through conversion. Conversions can run
 * script, which makes the order of reads and conversions visible to a movie. Many early returns
 * leave the result as the caller set it.
 */
#include "fx/as2/GeometryClasses.h"

#include "fx/ASUtils.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/MovieClipDrawing.h"
#include "fx/as2/ScriptGlobals.h"
#include "kernel/StringBuffer.h"
#include "render/Matrix2x4.h"

#include <cmath>
#include <iterator>

namespace Lodestone::Fx::AS2
{

namespace
{

// The order of these names fixes the indices used on every Value array filled from them: 0 is x, 1
// is y, 2 is width, 3 is height.
constexpr BuiltinName XYNames[2] = {Builtin_x, Builtin_y};
constexpr BuiltinName RectNames[4] = {Builtin_x, Builtin_y, Builtin_width, Builtin_height};

// ---- arguments, members and results shared by the three classes

const Value* ArgAt(const CallRecord& call, unsigned i)
{
    return i < call.ArgCount ? call.Arg(i) : nullptr;
}

// A missing argument reads as Undefined and then converts exactly like an undefined that was
// passed.
Value ArgOrUndefined(const CallRecord& call, unsigned i)
{
    const Value* arg = ArgAt(call, i);
    return arg ? *arg : Value();
}

double NumberArg(const CallRecord& call, unsigned i)
{
    return ArgOrUndefined(call, i).ToNumber(call.pEnv);
}

// The single-precision reading of the matrix arithmetic.
float FloatArg(const CallRecord& call, unsigned i)
{
    return float(NumberArg(call, i));
}

// The object argument i converts to, or null.
Object* ObjectArg(const CallRecord& call, unsigned i)
{
    const Value* arg = ArgAt(call, i);
    return arg ? arg->ToObject(call.pEnv) : nullptr;
}

// equals: argument 0 as an object of the class's type; otherwise the result is false and the call
// ends without the this check.
Object* SameTypeArg(const CallRecord& call, int objectType)
{
    Object* other = ObjectArg(call, 0);
    if (other && other->GetObjectType() == objectType) return other;
    call.pResult->SetBool(false);
    return nullptr;
}

// On false the error is already logged and the result untouched. Callers must return at once,
// since the code after the check uses call.pThis as an object of that class.
bool CheckThis(const CallRecord& call, int objectType, const char* className)
{
    if (call.CheckThisType(objectType)) return true;
    call.ReportBadThis(className);
    return false;
}

// Members unconverted; one not found reads Undefined (a "__resolve" handler met is not called).
void ReadMembers(ScriptEnvironment* env, MemberInterface* object, const BuiltinName* names, unsigned count,
                 Value* out)
{
    ScriptGlobals* globals = env->GetGlobals();
    for (unsigned i = 0; i < count; ++i)
        if (!object->GetMemberDirect(env->GetNameContext(), globals->GetBuiltin(names[i]), &out[i]))
            out[i].SetUndefined();
}

// Undefined and Unset are the kinds that convert as undefined.
bool IsPresent(const Value& v)
{
    return v.GetKind() != ValueKind::Undefined && v.GetKind() != ValueKind::Unset;
}

// ToNumber of "x" and "y", y converted first.
PointValues ReadXY(ScriptEnvironment* env, MemberInterface* object)
{
    Value v[2];
    ReadMembers(env, object, XYNames, 2, v);
    // A braced list is evaluated from left to right, so y needs a statement of its own to be
    // converted before x.
    const double y = v[1].ToNumber(env);
    return {v[0].ToNumber(env), y};
}

// Corners of "x", "y", "width" and "height", converted height, width, y, x.
RectValues CornersOf(ScriptEnvironment* env, const Value v[4])
{
    // Turns position and size into edges: x 10, y 20, width 30, height 40 give left 10, top 20,
    // right 40, bottom 60. A NaN position makes the opposite edge NaN as well.
    const double height = v[3].ToNumber(env);
    const double width = v[2].ToNumber(env);
    const double y = v[1].ToNumber(env);
    const double x = v[0].ToNumber(env);
    return {x, y, x + width, y + height};
}

RectValues ReadCorners(ScriptEnvironment* env, MemberInterface* object)
{
    Value v[4];
    ReadMembers(env, object, RectNames, 4, v);
    return CornersOf(env, v);
}

// A new instance of T, or null without a collector; SetResult hands it to the result.
template <class T>
T* NewInstance(ScriptEnvironment* env)
{
    // The instance starts with one count, owned by the caller until SetResult takes it.
    return env->GetGlobals()->GetCollector() ? new T(env) : nullptr;
}

// The result must take its own count before the creation count is dropped; the other way round the
// object could be destroyed in between. Afterwards the pointer stays usable only because the
// result holds the object.
void SetResult(CallRecord& call, Object* made)
{
    call.pResult->SetObject(made);
    made->Release();
}

// "(label0=text0, label1=text1, ...)" with numbers at precision 6.
void SetMemberText(CallRecord& call, const char* const* labels, const Value* values, unsigned count)
{
    StringBuffer text;
    text.AppendString("(");
    for (unsigned i = 0; i < count; ++i)
    {
        const ASString part = values[i].ToString(call.pEnv, 6);
        // The separator goes in front of every entry but the first, so the members 1 and 2 of a
        // point give "(x=1, y=2)".
        text.AppendString(i ? ", " : "");
        text.AppendString(labels[i]);
        text.AppendString("=");
        text.AppendString(part.ToCStr(), part.GetSize());
    }
    text.AppendString(")");
    call.pResult->SetString(call.pEnv->CreateStringN(text.ToCStr(), text.GetSize()));
}

// ---- Rectangle

const Value NaNValues[4] = {Value(NumberUtil::NaN()), Value(NumberUtil::NaN()), Value(NumberUtil::NaN()),
                            Value(NumberUtil::NaN())};

bool RectangleThis(const CallRecord& call)
{
    return CheckThis(call, ObjectType_Rectangle, "Rectangle");
}

bool HasNaN(const RectValues& r)
{
    return !IsRectValid(r);
}

// The right and bottom edges lie outside: a coordinate on one moves one past it (unless too large to
// move).
bool CornersContain(const RectValues& r, double px, double py)
{
    // With edges 0 and 10 on both axes, (10, 5) is moved to (11, 5) and fails, while (9.5, 5) and
    // (0, 0) pass.
    if (std::isnan(px) || std::isnan(py)) return false;
    if (px == r.Right) px += 1;
    if (py == r.Bottom) py += 1;
    return r.Right >= px && px >= r.Left && r.Bottom >= py && py >= r.Top;
}

// The overlap of a and b, {0, 0, 0, 0} when they do not meet. Edges that only touch give a zero
// width or height; a NaN anywhere fails the test.
RectValues Overlap(const RectValues& a, const RectValues& b)
{
    // The negated form is what catches NaN: a comparison with NaN is false, so the whole test
    // fails and the empty rectangle is returned. Rewritten as a chain of "lies outside"
    // comparisons it would let NaN through to fmax and fmin, which ignore a NaN operand and would
    // produce a plausible overlap. For the x axis, 0 to 10 and 5 to 15 overlap in 5 to 10.
    if (!(b.Top <= a.Bottom && b.Bottom >= a.Top && b.Right >= a.Left && b.Left <= a.Right)) return {};
    return {std::fmax(a.Left, b.Left), std::fmax(a.Top, b.Top), std::fmin(a.Right, b.Right),
            std::fmin(a.Bottom, b.Bottom)};
}

bool IsEmptyOverlap(const RectValues& r)
{
    // Rectangles that share just an edge, such as 0 to 10 and 10 to 20, overlap in 10 to 10 and
    // count as empty here.
    return HasNaN(r) || r.Right - r.Left == 0 || r.Bottom - r.Top == 0;
}

// Grows r by dx on the left and right and by dy at the top and bottom.
void Inflate(RectValues* r, double dx, double dy)
{
    // The size changes by twice the amount: edges 0 and 10 with dx 2 become -2 and 12, a width of
    // 14. Negative amounts shrink, with no stop at zero size.
    r->Left -= dx;
    r->Right += dx;
    r->Top -= dy;
    r->Bottom += dy;
}

void RectClone(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    RectangleObject* made = NewInstance<RectangleObject>(env);
    if (!made) return;
    Value v[4];
    // The members are passed on as raw values with no conversion at this point, unlike in the
    // methods that compute with corners.
    ReadMembers(env, call.pThis, RectNames, 4, v);
    RectangleObject::SetValues(env, made, v);
    SetResult(call, made);
}

void RectContains(CallRecord& call)
{
    // The argument count is tested before the receiver, so a short call answers false even on a
    // wrong this and logs no error.
    if (call.ArgCount < 2)
    {
        call.pResult->SetBool(false);
        return;
    }
    if (!RectangleThis(call)) return;
    const RectValues r = ReadCorners(call.pEnv, call.pThis);
    const double px = NumberArg(call, 0);
    const double py = NumberArg(call, 1);
    call.pResult->SetBool(CornersContain(r, px, py));
}

// A Point, or any object with both "x" and "y".
bool IsPointLike(ScriptEnvironment* env, Object* object, Value xy[2])
{
    // xy is filled whatever the answer, and RectOffsetPoint goes on to use these values. A real
    // Point qualifies even when one of its members is missing.
    ReadMembers(env, object, XYNames, 2, xy);
    return object->GetObjectType() == ObjectType_Point || (IsPresent(xy[0]) && IsPresent(xy[1]));
}

void RectContainsPoint(CallRecord& call)
{
    // An argument that is no object ends the call before the receiver is checked: nothing is
    // logged and the result stays as it was.
    Object* point = ObjectArg(call, 0);
    if (!point || !RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    const RectValues r = ReadCorners(env, call.pThis);
    Value xy[2];
    if (!IsPointLike(env, point, xy)) return;
    const PointValues p = ReadXY(env, point);
    call.pResult->SetBool(CornersContain(r, p.X, p.Y));
}

void RectContainsRectangle(CallRecord& call)
{
    Object* other = ObjectArg(call, 0);
    if (!other || !RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    const RectValues r = ReadCorners(env, call.pThis);
    Value v[4];
    // The raw values are fetched before any conversion so that an absent member can be told from
    // one that merely converts to NaN. An absent one leaves the result untouched; NaN goes on to
    // the comparison and answers false.
    ReadMembers(env, other, RectNames, 4, v);
    for (const Value& member : v)
        if (!IsPresent(member)) return;
    const RectValues o = CornersOf(env, v);
    // Shared edges count as inside here, unlike in CornersContain, so a rectangle with valid
    // corners contains itself.
    call.pResult->SetBool(r.Right >= o.Right && r.Bottom >= o.Bottom && o.Left >= r.Left && o.Top >= r.Top);
}

void RectEquals(CallRecord& call)
{
    Object* other = SameTypeArg(call, ObjectType_Rectangle);
    if (!other || !RectangleThis(call)) return;
    const RectValues a = ReadCorners(call.pEnv, call.pThis);
    const RectValues b = ReadCorners(call.pEnv, other);
    // The comparison is made on converted corners, so a width stored as the string "10" equals the
    // number 10.
    call.pResult->SetBool(!HasNaN(a) && !HasNaN(b) && a.Left == b.Left && a.Right == b.Right &&
                          a.Top == b.Top && a.Bottom == b.Bottom);
}

void RectInflate(CallRecord& call)
{
    const Value dx = ArgOrUndefined(call, 0);
    const Value dy = ArgOrUndefined(call, 1);
    if (!RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    RectValues r = ReadCorners(env, call.pThis);
    // dy gets its own statement because C++ leaves the order in which function arguments are
    // evaluated open. This fixes the sequence: the receiver's members, then dy, then dx.
    const double y = dy.ToNumber(env);
    Inflate(&r, dx.ToNumber(env), y);
    RectangleObject::SetRect(env, call.pThis, r);
}

void RectInflatePoint(CallRecord& call)
{
    if (call.ArgCount < 1 || !RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    Object* point = ObjectArg(call, 0);
    // An argument that converts to no object turns all four members into NaN, whereas a call
    // without arguments leaves the rectangle as it is.
    if (!point)
    {
        RectangleObject::SetValues(env, call.pThis, NaNValues);
        return;
    }
    RectValues r = ReadCorners(env, call.pThis);
    const PointValues d = ReadXY(env, point);
    Inflate(&r, d.X, d.Y);
    RectangleObject::SetRect(env, call.pThis, r);
}

// The receiver's corners and those of argument 0's members; false without an object argument.
bool ReadPair(const CallRecord& call, RectValues* a, RectValues* b)
{
    // When this returns false neither output has been written, so callers must look at the answer
    // before they read a or b.
    Object* other = ObjectArg(call, 0);
    if (!other) return false;
    *a = ReadCorners(call.pEnv, call.pThis);
    *b = ReadCorners(call.pEnv, other);
    return true;
}

void RectIntersection(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    RectValues a, b, i;
    // Only the argument is tested for NaN here; a NaN in the receiver makes Overlap return the
    // empty rectangle. Corners 0, 0, 10, 10 and 5, 5, 15, 15 leave 5, 5, 10, 10.
    if (ReadPair(call, &a, &b) && !HasNaN(b))
    {
        i = Overlap(a, b);
        if (IsEmptyOverlap(i)) i = {};
    }
    RectangleObject* made = NewInstance<RectangleObject>(call.pEnv);
    if (!made) return;
    RectangleObject::SetRect(call.pEnv, made, i);
    SetResult(call, made);
}

void RectIntersects(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    RectValues a, b;
    // The order of the operands matters: ReadPair has to fill both rectangles before the tests
    // read them, and without an object argument it ends the expression with false.
    call.pResult->SetBool(ReadPair(call, &a, &b) && !HasNaN(a) && !HasNaN(b) &&
                          !IsEmptyOverlap(Overlap(a, b)));
}

void RectIsEmpty(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    Value v[4];
    ReadMembers(env, call.pThis, RectNames, 4, v);
    const double width = v[2].ToNumber(env);
    // A NaN width settles the answer, and height is then not converted at all. The position plays
    // no part.
    if (std::isnan(width))
    {
        call.pResult->SetBool(true);
        return;
    }
    const double height = v[3].ToNumber(env);
    call.pResult->SetBool(std::isnan(height) || width <= 0 || height <= 0);
}

void RectOffset(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    const Value dx = ArgOrUndefined(call, 0);
    const Value dy = ArgOrUndefined(call, 1);
    Value v[4];
    ReadMembers(env, call.pThis, RectNames, 4, v);
    // Each coordinate is finished, argument included, before the next one starts. Only x and y
    // become numbers; width and height are handed back as they were read.
    const double x = v[0].ToNumber(env) + dx.ToNumber(env);
    const double y = v[1].ToNumber(env) + dy.ToNumber(env);
    v[0].SetNumber(x);
    v[1].SetNumber(y);
    RectangleObject::SetValues(env, call.pThis, v);
}

void RectOffsetPoint(CallRecord& call)
{
    if (call.ArgCount < 1 || !RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    Object* point = ObjectArg(call, 0);
    Value v[4];
    ReadMembers(env, call.pThis, RectNames, 4, v);
    // These NaN values remain when the argument is no object or lacks x or y. The rectangle then
    // loses its position but keeps its size.
    double x = NumberUtil::NaN(), y = NumberUtil::NaN();
    Value xy[2];
    if (point && IsPointLike(env, point, xy))
    {
        x = xy[0].ToNumber(env) + v[0].ToNumber(env);
        y = xy[1].ToNumber(env) + v[1].ToNumber(env);
    }
    v[0].SetNumber(x);
    v[1].SetNumber(y);
    RectangleObject::SetValues(env, call.pThis, v);
}

void RectSetEmpty(CallRecord& call)
{
    if (RectangleThis(call)) RectangleObject::SetRect(call.pEnv, call.pThis, {});
}

void RectToString(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    static constexpr const char* Labels[4] = {"x", "y", "width", "height"};
    Value v[4];
    ReadMembers(call.pEnv, call.pThis, RectNames, 4, v);
    SetMemberText(call, Labels, v, 4);
}

void RectUnion(CallRecord& call)
{
    if (!RectangleThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    RectangleObject* made = NewInstance<RectangleObject>(env);
    if (!made) return;
    // The result takes the object before its members are written, so both paths below need no
    // hand-over of their own. Using made after this is valid because the result holds it.
    SetResult(call, made);
    if (call.ArgCount < 1)
    {
        RectangleObject::SetValues(env, made, NaNValues);
        return;
    }
    const double nan = NumberUtil::NaN();
    // An argument that is no object skips the block below, so the union is written with four NaN
    // corners.
    RectValues u = {nan, nan, nan, nan};
    RectValues a, b;
    if (ReadPair(call, &a, &b))
    {
        SanitizeRect(&a);
        SanitizeRect(&b);
        // Takes the smaller left and top and the larger right and bottom: 0 to 10 and 5 to 20 give
        // 0 to 20.
        u.Left = b.Left < a.Left ? b.Left : a.Left;
        u.Right = a.Right > b.Right ? a.Right : b.Right;
        u.Top = b.Top < a.Top ? b.Top : a.Top;
        u.Bottom = a.Bottom > b.Bottom ? a.Bottom : b.Bottom;
        // The argument's own x and y decide again: NaN there stays NaN in the union.
        const PointValues xy = ReadXY(env, ObjectArg(call, 0));
        if (std::isnan(xy.X)) u.Left = nan;
        if (std::isnan(xy.Y)) u.Top = nan;
    }
    RectangleObject::SetRect(env, made, u);
}

// ---- Matrix

bool MatrixThis(const CallRecord& call)
{
    return CheckThis(call, ObjectType_Matrix, "Matrix");
}

void MatrixToString(CallRecord& call)
{
    if (!MatrixThis(call)) return;
    static constexpr const char* Labels[6] = {"a", "b", "c", "d", "tx", "ty"};
    Value v[6];
    MatrixObject::GetValues(call.pEnv, call.pThis, v);
    // All six members are reduced to primitives before the first one is turned into text, so any
    // script run by these conversions finishes before the string is built.
    for (Value& value : v)
        value = value.ToPrimitive(call.pEnv);
    SetMemberText(call, Labels, v, 6);
}

void MatrixClone(CallRecord& call)
{
    if (!MatrixThis(call)) return;
    MatrixObject* made = NewInstance<MatrixObject>(call.pEnv);
    if (!made) return;
    // This copy passes through the single-precision matrix, unlike the clones of Rectangle and
    // Point: a member of 0.1 reaches SetMatrix as the nearest float, about 0.1000000015.
    MatrixObject::SetMatrix(call.pEnv, made, ReadMatrixMembers(call.pEnv, call.pThis));
    SetResult(call, made);
}

void MatrixConcat(CallRecord& call)
{
    if (!MatrixThis(call)) return;
    Object* other = ObjectArg(call, 0);
    if (!other || other->GetObjectType() != ObjectType_Matrix) return;
    Render::Matrix2x4 t = ReadMatrixMembers(call.pEnv, call.pThis);
    // Both matrices are read into copies before anything is written, so a matrix can be
    // concatenated with itself.
    t.Append(ReadMatrixMembers(call.pEnv, other));
    MatrixObject::SetMatrix(call.pEnv, call.pThis, t);
}

// Rows 0 and 1 times sx and sy, translations included.
void ScaleRows(Render::Matrix2x4* m, float sx, float sy)
{
    // Row 0 holds what makes the new x and row 1 what makes the new y, each with its translation
    // in column 3. With sx 2, a tx of 5 therefore becomes 10.
    for (float& v : m->M[0])
        v *= sx;
    for (float& v : m->M[1])
        v *= sy;
}

// The rotation by r, scaled by sx and sy, then translated by (tx, ty); built entry by entry so that
// c keeps the sign of -sin r (appending to the identity would add +0 to it).
Render::Matrix2x4 Box(float sx, float sy, float r, float tx, float ty)
{
    const float cs = std::cos(r), sn = std::sin(r);
    Render::Matrix2x4 m(cs, sn, -sn, cs, 0, 0);
    ScaleRows(&m, sx, sy);
    // The translation is added after the scaling so that it is not multiplied. With sx 2, sy 3, no
    // rotation, tx 5 and ty 7, the point (1, 1) maps to (7, 10).
    m.M[0][3] += tx;
    m.M[1][3] += ty;
    return m;
}

void MatrixCreateBox(CallRecord& call)
{
    if (!MatrixThis(call) || call.ArgCount < 2) return;
    const float sx = FloatArg(call, 0);
    const float sy = FloatArg(call, 1);
    // The optional arguments default to 0 by count, not by value: an undefined that was passed is
    // converted like any other argument.
    const float r = call.ArgCount >= 3 ? FloatArg(call, 2) : 0;
    const float tx = call.ArgCount >= 4 ? FloatArg(call, 3) : 0;
    const float ty = call.ArgCount >= 5 ? FloatArg(call, 4) : 0;
    MatrixObject::SetMatrix(call.pEnv, call.pThis, Box(sx, sy, r, tx, ty));
}

void MatrixCreateGradientBox(CallRecord& call)
{
    if (!MatrixThis(call) || call.ArgCount < 2) return;
    // The gradient square is 1638.4 pixels wide.
    constexpr float Unit = 0.0006103515625f;
    const float w = FloatArg(call, 0);
    const float h = FloatArg(call, 1);
    // The translation is the centre of the box plus the optional offset. A width of 200 with an
    // offset of 10 gives 110, and its scale is 200 * Unit = 0.1220703125, which maps the 1638.4
    // pixels to 200.
    float hx = w * 0.5f, hy = h * 0.5f;
    const float r = call.ArgCount >= 3 ? FloatArg(call, 2) : 0;
    if (call.ArgCount >= 4) hx += FloatArg(call, 3);
    if (call.ArgCount >= 5) hy += FloatArg(call, 4);
    MatrixObject::SetMatrix(call.pEnv, call.pThis, Box(w * Unit, h * Unit, r, hx, hy));
}

// The point argument's transform in double on its own values: coefficients widened, products and
// sums by the script operators. withTranslation adds tx and ty first.
void TransformPoint(CallRecord& call, bool withTranslation)
{
    if (!MatrixThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    Object* point = ObjectArg(call, 0);
    // The argument must be a real Point here; an object that merely has x and y, which IsPointLike
    // accepts, leaves the result untouched.
    if (!point || point->GetObjectType() != ObjectType_Point) return;
    const Render::Matrix2x4 m = ReadMatrixMembers(env, call.pThis);
    Value xy[2];
    ReadMembers(env, point, XYNames, 2, xy);
    PointObject* made = NewInstance<PointObject>(env);
    if (!made) return;
    Value out[2];
    for (unsigned row = 0; row < 2; ++row)
    {
        // For a = 2, c = 0, tx = 5 and the point (3, 4), row 0 starts at 5, adds 6 and then 0,
        // giving 11. Without the translation it gives 6.
        Value sum(withTranslation ? double(m.M[row][3]) : 0.0);
        for (unsigned column = 0; column < 2; ++column)
        {
            Value product = xy[column];
            MultiplyValue(env, &product, Value(double(m.M[row][column])));
            // Without a translation the first product replaces the sum instead of being added to
            // it, because 0 + -0 is +0 and the sign of a negative zero would be lost.
            if (column == 0 && !withTranslation)
                sum = product;
            else
                sum.Add(env, product);
        }
        out[row] = sum;
    }
    SetPointMembers(env, made, out[0], out[1]);
    SetResult(call, made);
}

void MatrixDeltaTransformPoint(CallRecord& call)
{
    TransformPoint(call, false);
}

void MatrixTransformPoint(CallRecord& call)
{
    TransformPoint(call, true);
}

void MatrixIdentity(CallRecord& call)
{
    if (MatrixThis(call)) MatrixObject::SetMatrix(call.pEnv, call.pThis, Render::Matrix2x4::Identity);
}

void TranslateRows(Render::Matrix2x4& t, const float* a)
{
    // Column 3 is the translation, so the other coefficients stay as they are.
    t.M[0][3] += a[0];
    t.M[1][3] += a[1];
}

// The this check, at least Count arguments converted to single precision in order, then the
// receiver's matrix through Op (a captureless lambda over the matrix and the arguments) and back.
template <unsigned Count, auto Op>
void UpdateMatrix(CallRecord& call)
{
    if (!MatrixThis(call) || call.ArgCount < Count) return;
    // Two slots cover the counts 0, 1 and 2 used in the method table. An entry with a larger Count
    // needs a larger array, or the loop writes past its end.
    float args[2] = {};
    for (unsigned i = 0; i < Count; ++i)
        args[i] = FloatArg(call, i);
    // Read only after the arguments are converted, so a change that such a conversion makes to the
    // receiver is included in the update.
    Render::Matrix2x4 t = ReadMatrixMembers(call.pEnv, call.pThis);
    Op(t, args);
    MatrixObject::SetMatrix(call.pEnv, call.pThis, t);
}

// ---- Point

bool PointThis(const CallRecord& call)
{
    return CheckThis(call, ObjectType_Point, "Point");
}

// A new Point at (x, y) as the result; none without a collector.
void PointResult(CallRecord& call, double x, double y)
{
    PointObject* made = NewInstance<PointObject>(call.pEnv);
    if (!made) return;
    PointObject::SetPoint(call.pEnv, made, x, y);
    SetResult(call, made);
}

// add and subtract: sign +1 or -1. Without an object argument the NaN point, unchecked.
template <int Sign>
void PointAddOrSubtract(CallRecord& call)
{
    Object* other = ObjectArg(call, 0);
    if (!other)
    {
        PointResult(call, NumberUtil::NaN(), NumberUtil::NaN());
        return;
    }
    if (!PointThis(call)) return;
    const PointValues a = ReadXY(call.pEnv, call.pThis);
    const PointValues b = ReadXY(call.pEnv, other);
    if constexpr (Sign > 0)
        PointResult(call, a.X + b.X, a.Y + b.Y);
    else
        PointResult(call, a.X - b.X, a.Y - b.Y);
}

void PointClone(CallRecord& call)
{
    if (!PointThis(call)) return;
    PointObject* made = NewInstance<PointObject>(call.pEnv);
    if (!made) return;
    Value xy[2];
    // The coordinates are copied as raw values, without a conversion here.
    ReadMembers(call.pEnv, call.pThis, XYNames, 2, xy);
    SetPointMembers(call.pEnv, made, xy[0], xy[1]);
    SetResult(call, made);
}

void PointEquals(CallRecord& call)
{
    Object* other = SameTypeArg(call, ObjectType_Point);
    if (!other || !PointThis(call)) return;
    const PointValues a = ReadXY(call.pEnv, call.pThis);
    const PointValues b = ReadXY(call.pEnv, other);
    // NaN compares unequal to itself, so a point with a NaN coordinate does not even equal itself.
    call.pResult->SetBool(a.X == b.X && a.Y == b.Y);
}

void PointNormalize(CallRecord& call)
{
    if (!PointThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    // A missing length turns the point into NaN rather than leaving it unchanged.
    if (call.ArgCount < 1)
    {
        PointObject::SetPoint(env, call.pThis, NumberUtil::NaN(), NumberUtil::NaN());
        return;
    }
    const PointValues p = ReadXY(env, call.pThis);
    // For (3, 4) the length is 5; an argument of 10 makes the factor 2 and the point (6, 8).
    const double length = std::sqrt(p.Y * p.Y + p.X * p.X);
    // Zero length gives 0 * Infinity: the NaN point.
    const double k = NumberArg(call, 0) / length;
    PointObject::SetPoint(env, call.pThis, p.X * k, p.Y * k);
}

void PointOffset(CallRecord& call)
{
    if (!PointThis(call)) return;
    ScriptEnvironment* env = call.pEnv;
    const Value dx = ArgOrUndefined(call, 0);
    const Value dy = ArgOrUndefined(call, 1);
    const PointValues p = ReadXY(env, call.pThis);
    // The sum for x is complete before dy is converted; a single call expression would leave that
    // order open.
    const double x = p.X + dx.ToNumber(env);
    PointObject::SetPoint(env, call.pThis, x, p.Y + dy.ToNumber(env));
}

void PointToString(CallRecord& call)
{
    if (!PointThis(call)) return;
    static constexpr const char* Labels[2] = {"x", "y"};
    Value xy[2];
    ReadMembers(call.pEnv, call.pThis, XYNames, 2, xy);
    SetMemberText(call, Labels, xy, 2);
}

// One Point among the two arguments is enough; with neither the result is Undefined.
void PointDistance(CallRecord& call)
{
    // Stored first so that the early returns for too few arguments or for one that is no object
    // answer NaN.
    call.pResult->SetNumber(NumberUtil::NaN());
    if (call.ArgCount < 2) return;
    Object* p1 = ObjectArg(call, 0);
    Object* p2 = ObjectArg(call, 1);
    if (!p1 || !p2) return;
    if (p1->GetObjectType() != ObjectType_Point && p2->GetObjectType() != ObjectType_Point)
    {
        call.pResult->SetUndefined();
        return;
    }
    ScriptEnvironment* env = call.pEnv;
    Value a[2], b[2];
    ReadMembers(env, p1, XYNames, 2, a);
    ReadMembers(env, p2, XYNames, 2, b);
    // On each axis the second point's member is converted before the first's. (1, 2) and (4, 6)
    // give differences of 3 and 4, so a distance of 5.
    const double bx = b[0].ToNumber(env);
    const double dx = bx - a[0].ToNumber(env);
    const double by = b[1].ToNumber(env);
    const double dy = by - a[1].ToNumber(env);
    call.pResult->SetNumber(std::sqrt(dx * dx + dy * dy));
}

// f = 1 gives p1, f = 0 gives p2.
void PointInterpolate(CallRecord& call)
{
    double x = NumberUtil::NaN(), y = NumberUtil::NaN();
    // With fewer than three arguments nothing is converted, and the second is tried only when the
    // first is an object. In each failing case the NaN start values remain and the result is still
    // a new Point.
    Object* p1 = call.ArgCount >= 3 ? ObjectArg(call, 0) : nullptr;
    Object* p2 = p1 ? ObjectArg(call, 1) : nullptr;
    if (p2)
    {
        const PointValues a = ReadXY(call.pEnv, p1);
        const PointValues b = ReadXY(call.pEnv, p2);
        const double t = NumberArg(call, 2);
        // With x at 10 in p1 and 20 in p2, a factor of 0.25 gives (10 - 20) * 0.25 + 20 = 17.5.
        // Factors outside 0 to 1 are not clamped and extend the line.
        x = (a.X - b.X) * t + b.X;
        y = (a.Y - b.Y) * t + b.Y;
    }
    PointResult(call, x, y);
}

void PointPolar(CallRecord& call)
{
    double x = NumberUtil::NaN(), y = NumberUtil::NaN();
    if (call.ArgCount >= 2)
    {
        // The angle is in radians: radius 2 at pi / 2 gives a point at about (0, 2).
        const double r = NumberArg(call, 0);
        const double angle = NumberArg(call, 1);
        x = std::cos(angle) * r;
        y = std::sin(angle) * r;
    }
    PointResult(call, x, y);
}

} // namespace

const FunctionTableEntry RectangleMethods[] = {
    {"clone", RectClone},
    {"contains", RectContains},
    {"containsPoint", RectContainsPoint},
    {"containsRectangle", RectContainsRectangle},
    {"equals", RectEquals},
    {"inflate", RectInflate},
    {"inflatePoint", RectInflatePoint},
    {"intersection", RectIntersection},
    {"intersects", RectIntersects},
    {"isEmpty", RectIsEmpty},
    {"offset", RectOffset},
    {"offsetPoint", RectOffsetPoint},
    {"setEmpty", RectSetEmpty},
    {"toString", RectToString},
    {"union", RectUnion},
    {nullptr, nullptr},
};
// The extra one is the null entry that ends the table. Adding or removing a method means changing
// the count here too.
static_assert(std::size(RectangleMethods) == 15 + 1);

// valueOf shares the routine of toString, so both answer the same text.
const FunctionTableEntry MatrixMethods[] = {
    {"toString", MatrixToString},
    {"valueOf", MatrixToString},
    {"clone", MatrixClone},
    {"concat", MatrixConcat},
    {"createBox", MatrixCreateBox},
    {"createGradientBox", MatrixCreateGradientBox},
    {"deltaTransformPoint", MatrixDeltaTransformPoint},
    {"identity", MatrixIdentity},
    {"invert", UpdateMatrix<0, [](Render::Matrix2x4& t, const float*) { t.Invert(); }>},
    {"rotate", UpdateMatrix<1, [](Render::Matrix2x4& t, const float* a) { t.AppendRotation(a[0]); }>},
    // Rows times the factors, translations included (no products with zeros of other entries).
    {"scale", UpdateMatrix<2, [](Render::Matrix2x4& t, const float* a) { ScaleRows(&t, a[0], a[1]); }>},
    {"transformPoint", MatrixTransformPoint},
    {"translate", UpdateMatrix<2, TranslateRows>},
    {nullptr, nullptr},
};
static_assert(std::size(MatrixMethods) == 13 + 1);

const FunctionTableEntry PointMethods[] = {
    {"add", PointAddOrSubtract<1>}, {"clone", PointClone},   {"equals", PointEquals},
    {"normalize", PointNormalize},  {"offset", PointOffset}, {"subtract", PointAddOrSubtract<-1>},
    {"toString", PointToString},    {nullptr, nullptr},
};
static_assert(std::size(PointMethods) == 7 + 1);

// These three work on their arguments alone and never look at the receiver, so they make no this
// check.
const FunctionTableEntry PointStaticMethods[] = {
    {"interpolate", PointInterpolate},
    {"distance", PointDistance},
    {"polar", PointPolar},
    {nullptr, nullptr},
};
static_assert(std::size(PointStaticMethods) == 3 + 1);

} // namespace Lodestone::Fx::AS2

#pragma once
// The geometry instances (Matrix 15, Point 16, Rectangle 17). Their state is ordinary members
// ("x", "y", "width", "height"; "a" to "ty"); Point answers "length" and Rectangle its derived edges,
// corners and size on read, and Rectangle takes the derived names on write as well.
//
// Every read and write here goes through GetMemberDirect and SetMemberDirect: no getter, setter or
// "__resolve" handler runs. Writes store Numbers, except the constructors' Integer 0 and what
// RectangleObject::SetValues is given.
// Errors: nothing fails; missing or non-numeric members read as ToNumber gives them.
// Threading: the movie's thread.
#include "fx/as2/Object.h"

namespace Lodestone::Render
{
class Matrix2x4;
}

namespace Lodestone::Fx::AS2
{

struct ClassRow;

// Left, top, right, bottom.
struct RectValues
{
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct PointValues
{
    double X = 0, Y = 0;
};

class MatrixObject final : public Object
{
public:
    // Members "a" to "ty" of the identity.
    explicit MatrixObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_Matrix; }

    // "a" = row 0 column 0, "b" = row 1 column 0, "c" = row 0 column 1, "d" = row 1 column 1, "tx"
    // and "ty" the translations, as Numbers.
    static void SetMatrix(ScriptEnvironment* env, MemberInterface* object, const Render::Matrix2x4& m);
    // "a", "b", "c", "d", "tx", "ty" unconverted; a missing one gives Integer 1 ("a", "d") or 0.
    static void GetValues(ScriptEnvironment* env, MemberInterface* object, Value out[6]);
};

class PointObject final : public Object
{
public:
    // "x" and "y" Integer 0.
    explicit PointObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_Point; }
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;

    // Of any object: (ToNumber "x", ToNumber "y").
    static PointValues GetPoint(ScriptEnvironment* env, MemberInterface* object);
    static void SetPoint(ScriptEnvironment* env, MemberInterface* object, double x, double y);
};

class RectangleObject final : public Object
{
public:
    // "x", "y", "width", "height" Integer 0.
    explicit RectangleObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_Rectangle; }
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;
    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;

    static RectValues GetRect(ScriptEnvironment* env, MemberInterface* object);
    static void SetRect(ScriptEnvironment* env, MemberInterface* object, const RectValues& r);
    // "x", "y", "width", "height" unconverted, in and out.
    static void GetValues(ScriptEnvironment* env, MemberInterface* object, Value out[4]);
    static void SetValues(ScriptEnvironment* env, MemberInterface* object, const Value values[4]);
};

// "redMultiplier" to "alphaOffset" unconverted into out; a missing member leaves its entry alone.
void ReadColorTransformValues(ScriptEnvironment* env, MemberInterface* object, Value out[8]);
// A new Point (x, y) as an Object value.
Value NewPoint(ScriptEnvironment* env, double x, double y);
// No NaN among the four (infinities are valid).
bool IsRectValid(const RectValues& r);
// Each NaN becomes 0.
void SanitizeRect(RectValues* r);

extern const ClassRow MatrixClassRow;
extern const ClassRow PointClassRow;
extern const ClassRow RectangleClassRow;

} // namespace Lodestone::Fx::AS2

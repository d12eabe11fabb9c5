// The geometry instances: derived Rectangle reads and writes, Point length, the constructors and
// the helpers; member access never runs a getter.
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/PropertyAccessor.h"
#include "render/Matrix2x4.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace LsTest::AS2
{
namespace
{

// Exercises the geometry instances through member access instead of their methods. New constructs
// an object by class name as a script would, Get and Set take the path that answers derived names
// such as "right" or "length", and Direct reads only what is stored, so the two views can be
// compared. The tests write a derived name and then check the stored members it changes, or plant
// values of unusual kinds and check when they are converted. The last ones call the C++ helpers,
// which also work on plain objects that merely have the right members.
class Geometry : public ScriptFixture
{
protected:
    // new name(args...) through "_global"; the value holds the only count.
    template <class... Args>
    Value New(const char* name, const Args&... args)
    {
        // The empty first Value keeps the array from having length zero when there are no
        // arguments; the real ones start at index 1.
        const Value values[] = {Value(), Value(args)...};
        const unsigned count = sizeof...(Args);
        // Pushed last to first, so the first argument ends on top of the stack. Index 0, the
        // filler, is never pushed.
        for (unsigned i = count; i > 0; --i)
            Env7->Push(values[i]);
        Object* made = Env7->CreateObjectByName(Globals->GetGlobalObject(), Str(name), count, -1);
        // The arguments are still on the stack after the call and are dropped whether or not an
        // object was made.
        Env7->Drop(count);
        Value v;
        if (made)
        {
            v.SetObject(made);
            made->Release();
        }
        return v;
    }
    Value Get(const Value& object, const char* name)
    {
        Value out;
        object.GetObjectPtr()->GetMember(Env7, Str(name), &out);
        return out;
    }
    Value Direct(const Value& object, const char* name)
    {
        Value out;
        object.GetObjectPtr()->GetMemberDirect(Env7->GetNameContext(), Str(name), &out);
        return out;
    }
    bool Set(const Value& object, const char* name, const Value& value, uint8_t flags = 0)
    {
        return object.GetObjectPtr()->SetMember(Env7, Str(name), value, flags);
    }
    double Num(const Value& object, const char* name) { return Get(object, name).ToNumber(Env7); }
};

TEST_F(Geometry, NewRectangleHoldsIntegerZerosAndDerivesFromThem)
{
    const Value r = New("Rectangle");
    ASSERT_EQ(r.GetObjectPtr()->GetObjectType(), ObjectType_Rectangle);
    // The kind matters as well as the value: later writes turn these Integers into Numbers.
    for (const char* name : {"x", "y", "width", "height"})
        EXPECT_EQ(Direct(r, name).GetKind(), ValueKind::Integer) << name;
    EXPECT_EQ(Num(r, "right"), 0);
    const Value size = Get(r, "size");
    ASSERT_EQ(size.GetObjectPtr()->GetObjectType(), ObjectType_Point);
    EXPECT_EQ(Num(size, "x"), 0);
    EXPECT_EQ(Num(size, "y"), 0);
}

TEST_F(Geometry, DerivedWritesMoveTheEdges)
{
    // The value written to one derived name and the four stored members expected after it. Writing
    // left 5 moves x to 5 and cuts the width to 10 - 5 = 5, so the right edge stays at 10; bottom
    // -2 gives height -2, which is kept and not clamped to 0.
    struct Case
    {
        const char* Name;
        double Value;
        double X, Y, W, H;
    };
    // Rectangle (0, 0, 10, 10); the opposite edge stays.
    const Case cases[] = {
        {"left", 5, 5, 0, 5, 10},     {"top", 4, 0, 4, 10, 6},   {"right", 3, 0, 0, 3, 10},
        {"bottom", -2, 0, 0, 10, -2}, {"width", 7, 0, 0, 7, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value r = New("Rectangle", 0.0, 0.0, 10.0, 10.0);
        ASSERT_TRUE(Set(r, c.Name, Value(c.Value)));
        EXPECT_EQ(Num(r, "x"), c.X);
        EXPECT_EQ(Num(r, "y"), c.Y);
        EXPECT_EQ(Num(r, "width"), c.W);
        EXPECT_EQ(Num(r, "height"), c.H);
        // The write must end up in x, y, width and height. A stored "left" would be a second copy
        // that could disagree with them.
        EXPECT_FALSE(r.GetObjectPtr()->HasMember(Env7->GetNameContext(), Str("left"), false));
    }
}

TEST_F(Geometry, PointValuedWritesAndNonObjects)
{
    const Value r = New("Rectangle", int32_t(1), int32_t(2), int32_t(9), int32_t(9));
    ASSERT_TRUE(Set(r, "size", New("Point", 3.0, 4.0)));
    EXPECT_EQ(Num(r, "x"), 1);
    EXPECT_EQ(Num(r, "width"), 3);
    EXPECT_EQ(Num(r, "height"), 4);

    // The size write left the corners at (1, 2) and (4, 6). Moving topLeft to (0, 0) keeps the
    // other corner, so the size grows to 4 by 6; bottomRight (10, 20) then gives 10 by 20 from the
    // new origin.
    ASSERT_TRUE(Set(r, "topLeft", New("Point", 0.0, 0.0)));
    EXPECT_EQ(Num(r, "width"), 4);
    EXPECT_EQ(Num(r, "height"), 6);
    ASSERT_TRUE(Set(r, "bottomRight", New("Point", 10.0, 20.0)));
    EXPECT_EQ(Num(r, "width"), 10);
    EXPECT_EQ(Num(r, "height"), 20);

    // A number changes nothing but rewrites the Integer members as Numbers.
    const Value q = New("Rectangle");
    ASSERT_TRUE(Set(q, "size", Value(5.0)));
    for (const char* name : {"x", "y", "width", "height"})
    {
        EXPECT_EQ(Direct(q, name).GetKind(), ValueKind::Number) << name;
        EXPECT_EQ(Num(q, name), 0) << name;
    }
}

TEST_F(Geometry, ReadOnlyWriteIsRefused)
{
    const Value r = New("Rectangle", 0.0, 0.0, 10.0, 10.0);
    // Refused for a derived name and for an ordinary one alike; if accepted, the first would have
    // changed the width to 3.
    EXPECT_FALSE(Set(r, "right", Value(3.0), Member::Flag_ReadOnly));
    EXPECT_FALSE(Set(r, "other", Value(3.0), Member::Flag_ReadOnly));
    EXPECT_EQ(Num(r, "width"), 10);
}

TEST_F(Geometry, PointLengthConvertsItsMembers)
{
    EXPECT_EQ(Num(New("Point", 3.0, 4.0), "length"), 5);
    // The String is converted when length is read, not when it is stored: 3 * 3 + 4 * 4 = 25,
    // whose root is 5.
    const Value p = New("Point", Str("3"), int32_t(4));
    EXPECT_EQ(Direct(p, "x").GetKind(), ValueKind::String); // stored unconverted
    EXPECT_EQ(Num(p, "length"), 5);
}

TEST_F(Geometry, CornersAreNewPointsEachRead)
{
    const Value r = New("Rectangle", 1.0, 2.0, 3.0, 4.0);
    const Value a = Get(r, "topLeft");
    const Value b = Get(r, "topLeft");
    ASSERT_NE(a.GetObjectPtr(), nullptr);
    // Both values hold their points, so neither address can be reused and different pointers do
    // mean different objects.
    EXPECT_NE(a.GetObjectPtr(), b.GetObjectPtr());
    const Value br = Get(r, "bottomRight");
    EXPECT_EQ(Num(br, "x"), 4);
    EXPECT_EQ(Num(br, "y"), 6);
    EXPECT_EQ(Num(r, "bottom"), 6);
    EXPECT_EQ(Num(r, "top"), 2);
    EXPECT_EQ(Num(r, "left"), 1);
}

TEST_F(Geometry, DerivedReadsRunNoGetter)
{
    const Value r = New("Rectangle");
    // Borrowed from getterValue, which has to stay in scope until Calls is read at the end.
    TestFunction* getter = nullptr;
    const Value getterValue = Fn([](CallRecord& call) { call.pResult->SetNumber(100); }, &getter);
    auto* accessor = new PropertyAccessor(Gc);
    accessor->SetGetter(getterValue.ToFunction(Env7));
    Value property;
    property.SetProperty(accessor);
    accessor->Release();
    // Planted directly, so x itself holds the property. Both right and left are worked out from x,
    // so a read that honoured properties would call the getter.
    r.GetObjectPtr()->SetMemberDirect(Env7->GetNameContext(), Str("x"), property, 0);
    Get(r, "right");
    Get(r, "size");
    Set(r, "left", Value(1.0));
    EXPECT_EQ(getter->Calls, 0);
}

TEST_F(Geometry, MatrixStartsAsIdentityAndTakesMatrices)
{
    const Value m = New("Matrix");
    ASSERT_EQ(m.GetObjectPtr()->GetObjectType(), ObjectType_Matrix);
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    const char* names[6] = {"a", "b", "c", "d", "tx", "ty"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Num(m, names[i]), identity[i]) << names[i];

    // The constructor takes its values in the order a, b, c, d, tx, ty, the same as names.
    MatrixObject::SetMatrix(Env7, m.GetObjectPtr(), Render::Matrix2x4(2, 3, 4, 5, 6, 7));
    Value v[6];
    MatrixObject::GetValues(Env7, m.GetObjectPtr(), v);
    const double expected[6] = {2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[i].GetNumber(), expected[i]) << names[i];

    // Missing members read as the identity's Integers.
    Value plainValue = NewObject();
    // v still holds 2 to 7 from the call before, so this also shows that GetValues overwrites the
    // entry of a missing member.
    MatrixObject::GetValues(Env7, plainValue.GetObjectPtr(), v);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(v[i].GetKind(), ValueKind::Integer);
        EXPECT_EQ(v[i].GetInteger(), int32_t(identity[i]));
    }
}

TEST_F(Geometry, HelpersOnPlainNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only NaN makes a rectangle invalid; infinite edges pass. The values are in the order left,
    // top, right, bottom.
    EXPECT_TRUE(IsRectValid({0, -inf, inf, 1}));
    RectValues r{nan, 1, nan, 2};
    EXPECT_FALSE(IsRectValid(r));
    // Replaces the NaN edges by 0 and leaves the others, so Top keeps its 1.
    SanitizeRect(&r);
    EXPECT_TRUE(IsRectValid(r));
    EXPECT_EQ(r.Left, 0);
    EXPECT_EQ(r.Right, 0);
    EXPECT_EQ(r.Top, 1);

    Value object = NewObject();
    Object* o = object.GetObjectPtr();
    o->SetMemberDirect(Env7->GetNameContext(), Str("greenMultiplier"), Value(0.5), 0);
    Value ct[8];
    // Set beforehand because the reader leaves entries alone whose member is missing, unlike
    // MatrixObject::GetValues, which fills in a default. The caller must therefore supply the
    // defaults.
    ct[0] = Value(9.0);
    ReadColorTransformValues(Env7, o, ct);
    EXPECT_EQ(ct[0].GetNumber(), 9); // missing: the caller's value stays
    EXPECT_EQ(ct[1].GetNumber(), 0.5);

    // Takes corners but stores a position and a size: (1, 2) to (4, 8) becomes width 3 and height
    // 6, and GetRect adds them back to 4 and 8.
    RectangleObject::SetRect(Env7, o, {1, 2, 4, 8});
    const RectValues back = RectangleObject::GetRect(Env7, o);
    EXPECT_EQ(back.Right, 4);
    EXPECT_EQ(back.Bottom, 8);
    EXPECT_EQ(Num(object, "height"), 6);
}

} // namespace
} // namespace LsTest::AS2

// The Rectangle, Matrix and Point methods as their class rows install them: each class's methods at
// their edges as one table of receivers, arguments, results and receivers afterwards (numbers exact),
// the order of this checks and argument checks, conversion order, and a sweep of the four tables.
#include "fx/as2/GeometryClasses.h"
#include "fx/as2/CallRecord.h"
#include "tests/fx/as2/NativeMovieFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Calls the native methods of Rectangle, Matrix and Point and compares results as exact text. The
// fixture's Make builds receivers and arguments with raw members, RunCases calls a method by name
// through the harness, and Dump turns the result and the receiver into strings in which number
// kinds stay distinct. Checks on a wrong this take the routines straight from the class tables
// instead, since such an object need not have the method, and read the errors from TheLog, which
// must be cleared between calls. Receivers are shared by reference, so a method that writes
// changes the Value its row holds.
constexpr uint32_t ErrorId = 0x34000;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The complete logged text, newline included, because the entries are compared whole; just the
// class name varies.
std::string BadThis(const char* className)
{
    return std::string("Error: Null or invalid 'this' is used for a method of ") + className + " class.\n";
}

class GeometryClasses : public NativeMovieFixture
{
protected:
    void SetUp() override
    {
        NativeMovieFixture::SetUp();
        // TheLog is a plain pointer into Rig, so the base SetUp has to run first, and the pointer
        // is good only as long as Rig keeps the log.
        TheLog = Rig->TheLog.GetPtr();
    }

    ASString Str(const char* text) { return Env->CreateString(text); }
    std::string Text(const Value& v) { return v.ToString(Env).ToCStr(); }
    // A function value of a lambda; the value holds the only count.
    Value Fn(TestFunction::Body body)
    {
        auto* f = new TestFunction(Env->GetGlobals()->GetCollector(), std::move(body));
        Value v;
        v.SetObject(f);
        // Released after v has taken its own count; the other way round the function would lose
        // its last count before v held it.
        f->Release();
        return v;
    }
    using Members = std::vector<std::pair<const char*, Value>>;

    Value N(double d) { return Value(d); }
    Value I(int32_t i) { return Value(i); }
    Value S(const char* text) { return Value(Str(text)); }
    // An instance of a built-in class (or a plain object for "Object") with members set over its own.
    Value Make(const char* className, const Members& members = {})
    {
        // The constructor runs with no arguments, so a member left out of the list keeps the
        // class's default, such as the Integer zeros of a Rectangle.
        Object* made = Env->CreateObjectByName(Env->GetGlobals()->GetGlobalObject(), Str(className), 0, -1);
        Value v;
        if (!made)
        {
            // ADD_FAILURE records the failure but does not stop, so an empty Value is returned and
            // the null object is never touched.
            ADD_FAILURE() << "no " << className;
            return v;
        }
        v.SetObject(made);
        made->Release();
        // Written directly and unconverted, so a String or an object with valueOf stays in the
        // member as given. The clone row R('1' 2 #3 4) depends on this.
        for (const auto& [name, value] : members)
            made->SetMemberDirect(Env->GetNameContext(), Str(name), value, 0);
        return v;
    }
    Value Rect(const Value& x, const Value& y, const Value& w, const Value& h)
    {
        return Make("Rectangle", {{"x", x}, {"y", y}, {"width", w}, {"height", h}});
    }
    Value Rect(double x, double y, double w, double h) { return Rect(N(x), N(y), N(w), N(h)); }
    Value Point(const Value& x, const Value& y) { return Make("Point", {{"x", x}, {"y", y}}); }
    Value Point(double x, double y) { return Point(N(x), N(y)); }
    Value Matrix(double a, double b, double c, double d, double tx, double ty)
    {
        // Members are stored as doubles here. A 0.1 that comes back as 0.10000000149011612
        // therefore shows that the method under test went through single precision.
        return Make("Matrix",
                    {{"a", N(a)}, {"b", N(b)}, {"c", N(c)}, {"d", N(d)}, {"tx", N(tx)}, {"ty", N(ty)}});
    }

    // Numbers exactly (%.17g), Integers #n, Strings quoted; geometry instances as R(...), P(...) and
    // M(...) of their members ("-" for a missing one), other objects as "object".
    std::string Dump(const Value& v)
    {
        // Compares nothing and converts no object, so dumping a receiver runs no valueOf or
        // toString of its members and cannot disturb a test that records conversions.
        switch (v.GetKind())
        {
        case ValueKind::Number:
        {
            const double d = v.GetNumber();
            // NaN and the infinities are named by hand because the text printf gives them differs
            // between platforms.
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d > 0 ? "Inf" : "-Inf";
            char buffer[40];
            // Seventeen significant digits tell any two doubles apart, and the sign of zero
            // survives as "-0", which the invert and createBox rows check. The longest such text
            // is 24 characters, well within the buffer.
            std::snprintf(buffer, sizeof buffer, "%.17g", d);
            return buffer;
        }
        case ValueKind::Integer:
            return "#" + std::to_string(v.GetInteger());
        case ValueKind::String:
            return "'" + Text(v) + "'";
        case ValueKind::Object:
        {
            Object* o = v.GetObjectPtr();
            if (!o) return "nothing";
            // The object's type decides the form, not its members: a plain object with x and y
            // dumps as "object", so a method that returned one instead of a Point would fail.
            switch (o->GetObjectType())
            {
            case ObjectType_Rectangle:
                return "R(" + DumpMembers(o, {"x", "y", "width", "height"}) + ")";
            case ObjectType_Point:
                return "P(" + DumpMembers(o, {"x", "y"}) + ")";
            case ObjectType_Matrix:
                return "M(" + DumpMembers(o, {"a", "b", "c", "d", "tx", "ty"}) + ")";
            default:
                return "object";
            }
        }
        default:
            return Text(v);
        }
    }
    std::string DumpMembers(Object* o, const std::vector<const char*>& names)
    {
        std::string out;
        for (const char* name : names)
        {
            Value member;
            // A missing member shows as "-" and one that holds undefined as its own text, so a
            // deleted member cannot pass for an undefined one.
            const bool found = o->GetMemberDirect(Env->GetNameContext(), Str(name), &member);
            out += (out.empty() ? "" : " ") + (found ? Dump(member) : std::string("-"));
        }
        return out;
    }

    // One call and what it should leave behind. Every row is built before the first one runs and a
    // Value shares its object, so a receiver used in two rows must not be changed by either;
    // square can repeat because containsRectangle only reads it.
    struct Case
    {
        const char* Method;
        Value Receiver;
        std::vector<Value> Args;
        std::string Result;
        // The receiver afterwards; empty when it stays as it was.
        std::string After = {};
    };
    void RunCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            // Taken before the call because the method may change the receiver in place. It also
            // serves as the expected state when After is empty, so each read-only row checks that
            // nothing was written.
            const std::string before = Dump(c.Receiver);
            SCOPED_TRACE(std::string(c.Method) + " on " + before);
            const Value result = Harness->CallMethodWith(c.Receiver.GetObjectPtr(), c.Method, c.Args);
            // Called by name on the object, so the row also checks that the class installs the
            // method under that name.
            EXPECT_EQ(c.Result, Dump(result));
            EXPECT_EQ(c.After.empty() ? before : c.After, Dump(c.Receiver));
            // No row may log a line, not even those with missing or wrong arguments. The message
            // is evaluated only on failure, so front() is not reached on an empty list.
            EXPECT_TRUE(Harness->Lines().empty()) << Harness->Lines().front();
        }
    }

    RecordingLog* TheLog = nullptr;
};

TEST_F(GeometryClasses, RectangleMethodsAtTheirEdges)
{
    // A plain object, not a Point: containsPoint and inflatePoint ask only for the members x and
    // y. Inflating (0, 0, 10, 10) by it gives 0 - 5 = -5 for x and y and 10 + 2 * 5 = 20 for both
    // sizes.
    const Value plainXY = Make("Object", {{"x", N(5)}, {"y", N(5)}});
    // With y missing the whole point counts as unusable: containsPoint answers undefined, and
    // offsetPoint turns both x and y into NaN although x could be read.
    const Value onlyX = Make("Object", {{"x", N(5)}});
    const Value noHeight = Make("Object", {{"x", N(1)}, {"y", N(1)}, {"width", N(2)}});
    // A "__resolve" handler is not asked for the missing height.
    const Value resolving =
        Make("Object", {{"x", N(1)},
                        {"y", N(1)},
                        {"width", N(2)},
                        {"__resolve", Fn([](CallRecord& call) { call.pResult->SetNumber(1); })}});
    const Value square = Rect(0, 0, 10, 10);
    // The same object stands on both sides of equals and must still compare unequal, so equals may
    // not shortcut on identity: NaN differs from itself.
    const Value nanRect = Rect(NaN, 0, 1, 1);
    // What an unusable amount leaves. inflate without arguments and inflatePoint with a number
    // write NaN to all four members, but inflatePoint with no argument at all returns before it
    // writes anything.
    const std::string nan4 = "R(NaN NaN NaN NaN)";
    // The arithmetic works on corners. inflate(1, 2) gives x 0 - 1, y 0 - 2, width 10 + 2, height
    // 10 + 4. union of 0..10 with the empty rectangle at (20, 20) still reaches 20, so an empty
    // argument is not skipped. In the last row the receiver's left and right are both NaN and
    // become 0; with the argument's 5..6 that gives left 0, right 6, top 2 and bottom 6, so the
    // height is 4.
    const std::vector<Case> cases = {
        {"contains", Rect(0, 0, 10, 10), {N(0), N(0)}, "true"},
        {"contains", Rect(0, 0, 10, 10), {N(9.5), N(9.5)}, "true"},
        // The right and bottom edges lie outside, the left and top inside.
        {"contains", Rect(0, 0, 10, 10), {N(10), N(5)}, "false"},
        {"contains", Rect(0, 0, 10, 10), {N(5), N(10)}, "false"},
        {"contains", Rect(0, 0, 10, 10), {N(-0.1), N(5)}, "false"},
        {"contains", Rect(0, 0, 10, 10), {N(NaN), N(1)}, "false"},
        {"contains", Rect(0, 0, 10, 10), {N(5)}, "false"},
        // Too large for the step past the edge to move it: inside.
        {"contains", Rect(0, 0, 1e300, 1e300), {N(1e300), N(1)}, "true"},
        {"containsPoint", Rect(0, 0, 10, 10), {plainXY}, "true"},
        {"containsPoint", Rect(0, 0, 10, 10), {Point(10, 0)}, "false"},
        {"containsPoint", Rect(0, 0, 10, 10), {onlyX}, "undefined"},
        {"containsPoint", Rect(0, 0, 10, 10), {N(5)}, "undefined"},
        {"containsRectangle", square, {square}, "true"},
        {"containsRectangle", Rect(0, 0, 10, 10), {Rect(1, 1, 9, 9)}, "true"},
        {"containsRectangle", Rect(0, 0, 10, 10), {Rect(1, 1, 10, 9)}, "false"},
        {"containsRectangle", Rect(0, 0, 10, 10), {noHeight}, "undefined"},
        {"containsRectangle", Rect(0, 0, 10, 10), {resolving}, "undefined"},
        {"equals", Rect(1, 2, 3, 4), {Rect(1, 2, 3, 4)}, "true"},
        // Compared as corners: x 1 width 2 equals x 1 width 2 whatever the kinds.
        {"equals", Rect(1, 2, 3, 4), {Rect(I(1), S("2"), I(3), I(4))}, "true"},
        {"equals", nanRect, {nanRect}, "false"},
        {"equals",
         Rect(1, 2, 3, 4),
         {Make("Object", {{"x", N(1)}, {"y", N(2)}, {"width", N(3)}, {"height", N(4)}})},
         "false"},
        {"inflate", Rect(0, 0, 10, 10), {N(1), N(2)}, "undefined", "R(-1 -2 12 14)"},
        {"inflate", Rect(0, 0, 10, 10), {}, "undefined", nan4},
        {"inflatePoint", Rect(0, 0, 10, 10), {plainXY}, "undefined", "R(-5 -5 20 20)"},
        {"inflatePoint", Rect(0, 0, 10, 10), {N(5)}, "undefined", nan4},
        {"inflatePoint", Rect(0, 0, 10, 10), {}, "undefined"},
        {"intersection", Rect(0, 0, 10, 10), {Rect(5, 5, 10, 10)}, "R(5 5 5 5)"},
        // Touching along an edge is no overlap.
        {"intersection", Rect(0, 0, 10, 10), {Rect(10, 0, 5, 5)}, "R(0 0 0 0)"},
        {"intersection", Rect(0, 0, 10, 10), {Rect(0, 0, 0, 0)}, "R(0 0 0 0)"},
        {"intersection", Rect(0, 0, 10, 10), {}, "R(0 0 0 0)"},
        {"intersection", Rect(0, 0, 10, 10), {Rect(NaN, 0, 5, 5)}, "R(0 0 0 0)"},
        // A negative width is not empty.
        {"intersection", Rect(0, 0, 10, 10), {Rect(8, 2, -4, 4)}, "R(8 2 -4 4)"},
        {"intersects", Rect(0, 0, 10, 10), {Rect(5, 5, 10, 10)}, "true"},
        {"intersects", Rect(0, 0, 10, 10), {Rect(10, 0, 5, 5)}, "false"},
        {"intersects", Rect(0, 0, 10, 10), {N(1)}, "false"},
        {"isEmpty", Rect(0, 0, 0, 10), {}, "true"},
        {"isEmpty", Rect(0, 0, 10, -1), {}, "true"},
        {"isEmpty", Rect(N(0), N(0), S("wide"), N(10)), {}, "true"},
        {"isEmpty", Make("Rectangle"), {}, "true"},
        {"isEmpty", Rect(NaN, NaN, 1, 1), {}, "false"},
        // Width and height keep their kinds; a missing dy is NaN from SWF 7.
        {"offset", Make("Rectangle"), {N(3)}, "undefined", "R(3 NaN #0 #0)"},
        {"offset", Rect(1, 2, 3, 4), {N(1), I(-2)}, "undefined", "R(2 0 3 4)"},
        {"offsetPoint", Rect(1, 2, 3, 4), {Point(10, 20)}, "undefined", "R(11 22 3 4)"},
        {"offsetPoint", Rect(I(1), I(2), I(3), I(4)), {N(5)}, "undefined", "R(NaN NaN #3 #4)"},
        {"offsetPoint", Rect(1, 2, 3, 4), {onlyX}, "undefined", "R(NaN NaN 3 4)"},
        {"offsetPoint", Rect(1, 2, 3, 4), {}, "undefined"},
        {"setEmpty", Rect(I(1), I(2), I(3), I(4)), {}, "undefined", "R(0 0 0 0)"},
        {"clone", Rect(S("1"), N(2), I(3), N(4)), {}, "R('1' 2 #3 4)"},
        {"toString", Rect(1.0 / 3, 2, 1e10, -0.5), {}, "'(x=0.333333, y=2, width=1e+10, height=-0.5)'"},
        {"toString", Make("Rectangle"), {}, "'(x=0, y=0, width=0, height=0)'"},
        {"toString",
         Rect(N(NaN), N(-Inf), S("s"), N(2147483648.0)),
         {},
         "'(x=NaN, y=-Infinity, width=s, height=2.14748e+09)'"},
        {"union", Rect(0, 0, 10, 10), {Rect(5, 5, 10, 10)}, "R(0 0 15 15)"},
        {"union", Rect(0, 0, 10, 10), {Rect(20, 20, 0, 0)}, "R(0 0 20 20)"},
        {"union", Rect(0, 0, 10, 10), {}, nan4},
        {"union", Rect(0, 0, 10, 10), {N(4)}, nan4},
        {"union", Rect(0, 0, 10, 10), {Rect(NaN, 5, 10, 10)}, "R(NaN 0 NaN 15)"},
        // The receiver's NaN corners count as 0.
        {"union", Rect(NaN, 2, 3, 3), {Rect(5, 5, 1, 1)}, "R(0 2 6 4)"},
    };
    RunCases(cases);
}

TEST_F(GeometryClasses, MatrixMethodsAtTheirEdges)
{
    // A quarter turn does not give exact zeros: half of pi rounded to single precision has a
    // cosine of about -4.37e-08, and the rotate row expects that remainder in a and d.
    const double pi = std::numbers::pi;
    const std::string identity = "M(1 0 0 1 0 0)";
    // Used as a receiver once only, because identity overwrites it. The argument 7 in that row has
    // no effect.
    const Value sample = Matrix(1, 2, 3, 4, 5, 6);
    const Value third =
        Make("Object", {{"valueOf", Fn([](CallRecord& call) { call.pResult->SetNumber(1.0 / 3); })}});
    // scale multiplies a, c and tx by the first factor and b, d and ty by the second: (1 2 3 4 5
    // 6) by 2 and 3 gives (2 6 6 12 10 18). invert of (2 0 0 4 10 20) gives tx -10 / 2 and ty -20
    // / 4. The singular row has 1 * 4 - 2 * 2 = 0. The gradient box divides the width by 1638.4,
    // 100 giving 0.06103515625, and adds half the size to the offset: 10 + 50 = 60, 20 + 25 = 45.
    // As text, -2147483648 still fits an int32 and prints in full, while 2147483648 does not and
    // is cut to six digits.
    const std::vector<Case> cases = {
        // Members go through single precision.
        {"translate",
         Matrix(0.1, 0, 0, 1, 0, 0),
         {N(0), N(0)},
         "undefined",
         "M(0.10000000149011612 0 0 1 0 0)"},
        {"toString", Matrix(0.1, 0, 0, 1, 0, 0), {}, "'(a=0.1, b=0, c=0, d=1, tx=0, ty=0)'"},
        {"valueOf", Make("Matrix"), {}, "'(a=1, b=0, c=0, d=1, tx=0, ty=0)'"},
        // An object member is taken by its valueOf here, by its toString in Rectangle's text.
        {"toString", Make("Matrix", {{"a", third}}), {}, "'(a=0.333333, b=0, c=0, d=1, tx=0, ty=0)'"},
        {"toString", Make("Rectangle", {{"x", third}}), {}, "'(x=[object Object], y=0, width=0, height=0)'"},
        {"toString",
         Matrix(1.0 / 3, 2147483648.0, -2147483648.0, 1e-7, NaN, -Inf),
         {},
         "'(a=0.333333, b=2.14748e+09, c=-2147483648, d=1e-07, tx=NaN, ty=-Infinity)'"},
        {"createGradientBox",
         Make("Matrix"),
         {N(100), N(50)},
         "undefined",
         "M(0.06103515625 0 -0 0.030517578125 50 25)"},
        {"createGradientBox",
         Make("Matrix"),
         {N(100), N(50), N(0), N(10), N(20)},
         "undefined",
         "M(0.06103515625 0 -0 0.030517578125 60 45)"},
        {"createBox", Make("Matrix"), {N(2), N(3), N(0), N(10), N(20)}, "undefined", "M(2 0 -0 3 10 20)"},
        // 0 times Infinity.
        {"createBox", Make("Matrix"), {N(Inf), N(1)}, "undefined", "M(Inf 0 NaN 1 NaN 0)"},
        {"createBox", Make("Matrix"), {N(2)}, "undefined"},
        {"rotate",
         Make("Matrix"),
         {N(pi / 2)},
         "undefined",
         "M(-4.3711388286737929e-08 1 -1 -4.3711388286737929e-08 0 0)"},
        {"rotate", Make("Matrix"), {}, "undefined"},
        {"toString",
         Matrix(-4.3711388286737929e-08, 1, -1, -4.3711388286737929e-08, 0, 0),
         {},
         "'(a=-4.37114e-08, b=1, c=-1, d=-4.37114e-08, tx=0, ty=0)'"},
        {"invert", Matrix(2, 0, 0, 4, 10, 20), {}, "undefined", "M(0.5 -0 -0 0.25 -5 -5)"},
        // Singular: the translation negated.
        {"invert", Matrix(1, 2, 2, 4, 3, 4), {}, "undefined", "M(1 0 0 1 -3 -4)"},
        {"identity", sample, {N(7)}, "undefined", identity},
        {"scale", Matrix(1, 2, 3, 4, 5, 6), {N(2), N(3)}, "undefined", "M(2 6 6 12 10 18)"},
        {"scale", Matrix(1, 2, 3, 4, 5, 6), {N(2)}, "undefined"},
        {"translate", Matrix(1, 2, 3, 4, 5, 6), {N(2)}, "undefined"},
        // this then the argument: a' = M.a a + M.c b, tx' = M.a tx + M.c ty + M.tx.
        {"concat",
         Matrix(1, 2, 3, 4, 5, 6),
         {Matrix(7, 8, 9, 10, 11, 12)},
         "undefined",
         "M(25 28 57 64 100 112)"},
        {"concat", Matrix(1, 2, 3, 4, 5, 6), {}, "undefined"},
        {"concat", Matrix(1, 2, 3, 4, 5, 6), {Point(1, 1)}, "undefined"},
        {"concat", Matrix(1, 2, 3, 4, 5, 6), {N(2)}, "undefined"},
        {"concat", Matrix(1, 2, 3, 4, 5, 6), {Make("Object", {{"a", N(2)}})}, "undefined"},
        {"clone", Matrix(0.1, 2, 3, 4, 5, 6), {}, "M(0.10000000149011612 2 3 4 5 6)"},
        {"deltaTransformPoint", Matrix(1, 2, 3, 4, 5, 6), {Point(1, 1)}, "P(4 6)"},
        {"transformPoint", Matrix(1, 2, 3, 4, 5, 6), {Point(1, 1)}, "P(9 12)"},
        // The point keeps its own precision; its members are read as they stand.
        {"transformPoint", Make("Matrix"), {Point(0.1, 2)}, "P(0.10000000000000001 2)"},
        {"transformPoint", Make("Matrix"), {Point(S("3"), I(4))}, "P(3 4)"},
        {"transformPoint", Make("Matrix"), {Make("Object", {{"x", N(1)}, {"y", N(1)}})}, "undefined"},
        {"deltaTransformPoint", Make("Matrix"), {}, "undefined"},
    };
    RunCases(cases);
}

TEST_F(GeometryClasses, MatrixWithoutMembersActsAsIdentity)
{
    // Starts from values unlike the identity's, so a method that still saw the old ones would give
    // another result once the members are gone.
    const Value m = Matrix(2, 3, 4, 5, 6, 7);
    for (const char* name : {"a", "b", "c", "d", "tx", "ty"})
        ASSERT_TRUE(m.GetObjectPtr()->DeleteMember(Env->GetNameContext(), Str(name)));
    EXPECT_EQ("'(a=1, b=0, c=0, d=1, tx=0, ty=0)'", Dump(Harness->CallMethod(m.GetObjectPtr(), "toString")));
    EXPECT_EQ("P(3 4)", Dump(Harness->CallMethod(m.GetObjectPtr(), "transformPoint", Point(3, 4))));
    // The write puts back all six members, not just tx and ty: a "-" would show any still missing,
    // and a "#" any left as an Integer.
    Harness->CallMethod(m.GetObjectPtr(), "translate", 1, 2);
    EXPECT_EQ("M(1 0 0 1 1 2)", Dump(m));
}

TEST_F(GeometryClasses, PointMethodsAtTheirEdges)
{
    const double pi = std::numbers::pi;
    const std::string nanPoint = "P(NaN NaN)";
    // Has the coordinates of Point(1, 2) without being a Point. add accepts it, giving 3 + 1 and 4
    // + 2, whereas equals answers false because it asks for the class.
    const Value plain = Make("Object", {{"x", N(1)}, {"y", N(2)}});
    const Value nanP = Point(NaN, 0);
    // normalize first forms the factor 1 / 5 and then multiplies: 3 * 0.2 is 0.60000000000000009
    // in doubles, where 3 / 5 would print 0.59999999999999998. For the point (0, 0) the factor is
    // infinite, and 0 times infinity is NaN.
    const std::vector<Case> cases = {
        {"add", Point(3, 4), {plain}, "P(4 6)"},
        {"add", Point(3, 4), {}, nanPoint},
        {"add", Point(3, 4), {N(1)}, nanPoint},
        {"subtract", Point(3, 4), {Point(S("1"), I(2))}, "P(2 2)"},
        {"clone", Point(S("a"), I(2)), {}, "P('a' #2)"},
        {"equals", Point(1, 2), {Point(1, 2)}, "true"},
        {"equals", Point(0, 0), {Point(-0.0, 0)}, "true"},
        {"equals", nanP, {nanP}, "false"},
        {"equals", Point(1, 2), {plain}, "false"},
        {"normalize", Point(3, 4), {N(1)}, "undefined", "P(0.60000000000000009 0.80000000000000004)"},
        {"normalize", Point(3, 4), {}, "undefined", nanPoint},
        {"normalize", Point(0, 0), {N(1)}, "undefined", nanPoint},
        {"offset", Point(3, 4), {N(1), N(-1)}, "undefined", "P(4 3)"},
        {"offset", Point(I(3), I(4)), {N(1)}, "undefined", "P(4 NaN)"},
        {"toString", Point(1.0 / 3, 2), {}, "'(x=0.333333, y=2)'"},
        {"toString", Make("Point"), {}, "'(x=0, y=0)'"},
    };
    RunCases(cases);

    // The class functions ignore this.
    const Value holder = Make("Object");
    // interpolate weighs its first point by the fraction: 1 gives the first, 0 the second, and 0.5
    // between (10, 20) and (1, 2) gives (5.5, 11). distance takes a plain object first when the
    // second is a Point, here 3 and 4 apart, but two plain objects give undefined, and a missing
    // or numeric second argument gives NaN.
    const struct
    {
        const char* Name;
        std::vector<Value> Args;
        std::string Result;
    } statics[] = {
        {"polar", {N(1), N(pi)}, "P(-1 1.2246467991473532e-16)"},
        {"polar", {N(1)}, nanPoint},
        {"distance", {Point(0, 0), Point(3, 4)}, "5"},
        {"distance", {plain, Point(4, 6)}, "5"},
        {"distance", {plain, plain}, "undefined"},
        {"distance", {Point(0, 0)}, "NaN"},
        {"distance", {Point(0, 0), N(3)}, "NaN"},
        {"interpolate", {Point(10, 20), Point(0, 0), N(1)}, "P(10 20)"},
        {"interpolate", {Point(10, 20), Point(0, 0), N(0)}, "P(0 0)"},
        {"interpolate", {Point(10, 20), plain, N(0.5)}, "P(5.5 11)"},
        {"interpolate", {Point(10, 20), Point(0, 0)}, nanPoint},
    };
    // The functions live on the class object, so it is read from the global object and used for
    // the lookup, while holder goes in separately as this.
    const Value pointClass = [&]
    {
        Value v;
        Env->GetGlobals()->GetGlobalObject()->GetMemberDirect(Env->GetNameContext(), Str("Point"), &v);
        return v;
    }();
    for (const auto& s : statics)
    {
        SCOPED_TRACE(s.Name);
        const Value result =
            Harness->CallMethodWith(pointClass.ToObject(Env), s.Name, s.Args, holder.GetObjectPtr());
        EXPECT_EQ(s.Result, Dump(result));
        EXPECT_TRUE(Harness->Lines().empty());
    }
}

NativeRoutine RoutineOf(const FunctionTableEntry* table, const char* name)
{
    // The table ends at the entry whose Name is null. An unknown name fails the test and yields a
    // routine that does nothing, so the caller can still call it.
    for (const FunctionTableEntry* e = table; e->Name; ++e)
        if (std::string(e->Name) == name) return e->Routine;
    ADD_FAILURE() << "no " << name;
    return [](CallRecord&) {};
}

// Each method with a this of another type, with arguments that pass any earlier argument check
// (argument 0 of the class's own type, numbers after it): the error naming the class and no result.
// Those that look at their arguments first answer without the check when the arguments fail it.
TEST_F(GeometryClasses, ThisChecksComeWhereTheirMethodsPutThem)
{
    // Entries logged while the movie was set up would spoil the exact comparisons below.
    TheLog->Entries.clear();
    const Value plain = Make("Object", {{"x", N(1)}, {"y", N(2)}});
    // Each wrong this is an instance of another geometry class. A Point passed to a Rectangle
    // method has x and y, so a check on members instead of type would let it through.
    const struct
    {
        const FunctionTableEntry* Table;
        const char* ClassName;
        Value Wrong;
    } classes[] = {
        {RectangleMethods, "Rectangle", Make("Point")},
        {MatrixMethods, "Matrix", Make("Point")},
        {PointMethods, "Point", Make("Rectangle")},
    };
    for (const auto& c : classes)
        for (const FunctionTableEntry* e = c.Table; e->Name; ++e)
            for (MemberInterface* self : {static_cast<MemberInterface*>(nullptr),
                                          static_cast<MemberInterface*>(c.Wrong.GetObjectPtr())})
            {
                SCOPED_TRACE(std::string(c.ClassName) + "." + e->Name);
                const Value own = Make(c.ClassName);
                // The routine is called directly because a Point has no Rectangle method to look
                // up by name. The arguments are valid for the methods that check them first, so
                // each call gets as far as the check of this.
                const Value result = Harness->CallRoutine(e->Routine, self, {own, N(1), N(2), N(3), N(4)});
                EXPECT_EQ("undefined", Dump(result));
                // Comparing the whole vector requires exactly one error per call, not just that
                // one is present.
                EXPECT_EQ(TheLog->Texts(ErrorId), std::vector<std::string>{BadThis(c.ClassName)});
                // Cleared after every call, so an entry cannot be counted for the next method.
                TheLog->Entries.clear();
            }

    // Here this is wrong as well, a plain object, but the arguments fail first. The method must
    // answer from them and log nothing; a change that moved the check of this to the front would
    // show as an entry in the log.
    const struct
    {
        const FunctionTableEntry* Table;
        const char* Name;
        std::vector<Value> Args;
        std::string Result;
    } early[] = {
        {RectangleMethods, "contains", {N(1)}, "false"},
        {RectangleMethods, "containsPoint", {N(1)}, "undefined"},
        {RectangleMethods, "containsRectangle", {}, "undefined"},
        {RectangleMethods, "equals", {plain}, "false"},
        {RectangleMethods, "inflatePoint", {}, "undefined"},
        {RectangleMethods, "offsetPoint", {}, "undefined"},
        {PointMethods, "add", {N(1)}, "P(NaN NaN)"},
        {PointMethods, "subtract", {}, "P(NaN NaN)"},
        {PointMethods, "equals", {plain}, "false"},
    };
    for (const auto& c : early)
    {
        SCOPED_TRACE(c.Name);
        const Value result = Harness->CallRoutine(RoutineOf(c.Table, c.Name), plain.GetObjectPtr(), c.Args);
        EXPECT_EQ(c.Result, Dump(result));
        EXPECT_TRUE(TheLog->Entries.empty()) << TheLog->Entries.front().Text;
    }
}

// Members of a rectangle are read as a whole and converted height, width, y, x; the arguments after.
TEST_F(GeometryClasses, RectangleConvertsMembersInItsOrder)
{
    std::string order;
    // The handlers run after this lambda has returned, so tag and number are captured by value;
    // order is captured by reference because it outlives them all.
    const auto tagged = [&](const char* tag, double number)
    {
        return Make("Object", {{"valueOf", Fn(
                                               [&order, tag, number](CallRecord& call)
                                               {
                                                   order += tag;
                                                   call.pResult->SetNumber(number);
                                               })}});
    };
    const Value r = Rect(tagged("x", 0), tagged("y", 0), tagged("w", 10), tagged("h", 10));
    Harness->CallMethod(r.GetObjectPtr(), "inflate", tagged("X", 1), tagged("Y", 2));
    // Lower case letters are the members and capitals the arguments, so dy is converted before dx.
    // Each letter appears once: x serves both the left and the right edge but is converted a
    // single time.
    EXPECT_EQ(order, "hwyxYX");
    // The objects in the members have been replaced by Numbers, or the dump would read "object".
    EXPECT_EQ(Dump(r), "R(-1 -2 12 14)");
}

// The four tables on every kind of this, geometry instances among the values.
TEST_F(GeometryClasses, SweepOverAwkwardValues)
{
    DisplayObject* level0 = Rig->Level0();
    Value clip;
    // The clip value refers to the level by its character handle, not by its script object, which
    // is passed on its own as one of the kinds of this.
    clip.SetCharacterHandle(level0->GetCharacterHandle());
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(
        Rig->Root->Binding(level0)->GetScriptObject(), nullptr, {"Rectangle", "Matrix", "Point", "String"});
    std::vector<NamedValue> values = Harness->SweepValues(clip, Value());
    // Added to the harness's own values so that arguments which pass the type checks are swept
    // too; the Point's NaN and infinity go on into the arithmetic behind those checks.
    values.push_back({"rectangle", Rect(1, 2, 3, 4)});
    values.push_back({"matrix", Matrix(1, 2, 3, 4, 5, 6)});
    values.push_back({"point", Point(NaN, Inf)});
    size_t calls = 0;
    for (const FunctionTableEntry* table :
         {RectangleMethods, MatrixMethods, PointMethods, PointStaticMethods})
        calls += Harness->Sweep(table, kinds, values);
    // The figures are the method counts of the four tables. Requiring more than one call per
    // method and kind of this keeps the sweep from passing because a table was empty or cut short.
    EXPECT_GT(calls, (15u + 13u + 7u + 3u) * kinds.size());
}

} // namespace
} // namespace LsTest::AS2

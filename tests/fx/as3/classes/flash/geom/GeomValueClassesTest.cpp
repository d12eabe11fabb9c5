// The flash.geom value classes on a machine of the class library: construction by name, the members
// called as a script calls them (count checks, coercion, defaults), their texts, the edge rules of
// each class, null arguments, and the integer conversions they use.
#include "tests/fx/as3/classes/flash/geom/GeomFixture.h"

#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
using LsTest::Bool;
using LsTest::Null;
using LsTest::Number;
using LsTest::UInt;

namespace
{

// NaN is unequal to itself, so the tests below check NaN results through their script text, or by
// a "false" answer, and not by comparing doubles.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Turns script results into strings so that one table column can hold a number, a geometry
// object's text, null or a raised error. Do calls a member, GetText reads a property, and both end
// in Show; Native reaches the C++ object behind a value for what the text cannot tell, such as the
// sign of a zero.
class GeomValues : public GeomTest::GeomFixture
{
protected:
    // A public member called as a script calls it; "Error:<class>:<id>" when it raised.
    std::string Do(const Value& object, const char* name, std::initializer_list<Value> args = {})
    {
        // The call's value is kept until the pending error has been taken: an error wins over
        // whatever the call returned, and taking it here keeps it from being blamed on the next
        // call.
        const Value result = Call(object, name, args, false);
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        if (e.Pending) return "Error:" + e.ClassName + ":" + std::to_string(e.Id);
        return Show(result);
    }
    std::string GetText(const Value& object, const char* name) { return Show(Get(object, name)); }
    std::string Show(const Value& v)
    {
        // Undefined and null are settled first, so only a real object gets as far as the toString
        // call.
        if (v.IsUndefined()) return "undefined";
        if (v.IsNull()) return "null";
        if (AS3::Object* o = Classes::ObjectOf(v))
        {
            // The text comes from the object's own public toString, run through the machine. When
            // that call fails, its error is taken at once, so that it is not left pending for a
            // later check, and "?" stands in for the text.
            Value text;
            if (Vm().ExecuteProperty(M->Name("toString", &Vm().GetPublicNamespace()), v, text, 0, nullptr))
                return Text(text);
            (void)LsTest::TakePendingError(Vm());
            (void)o;
            return "?";
        }
        // Primitives take the machine's own number and string conversion, which is why the
        // expected texts read "5", "NaN" or "1e+21".
        return Vm().ValueToString(v).ToCStr();
    }
    template <class T>
    static T* Native(const Value& v)
    {
        // The cast gives null when the object is of another native class, but v must already hold
        // an object. The pointer is only borrowed: a temporary Value passed here keeps its object
        // just until the end of the full expression.
        return dynamic_cast<T*>(static_cast<AS3::Object*>(v.GetObject()));
    }
};

TEST_F(GeomValues, ConstructionByNameRunsTheConstructorAndFailsQuietly)
{
    // Rows with too few arguments check the defaults and rows with too many check that the surplus
    // is dropped: Point with 1, 2, 3 keeps x=1, y=2. The fourth Vector3D argument is w, which the
    // text leaves out.
    const struct Case
    {
        const char* name;
        std::vector<double> args;
        const char* text;
    } cases[] = {
        {"flash.geom.Point", {}, "(x=0, y=0)"},
        {"flash.geom.Point", {3}, "(x=3, y=0)"},
        {"flash.geom.Point", {1, 2, 3}, "(x=1, y=2)"},
        {"flash.geom.Point", {1.5, -2}, "(x=1.5, y=-2)"},
        {"flash.geom.Rectangle", {}, "(x=0, y=0, w=0, h=0)"},
        {"flash.geom.Rectangle", {1, 2, 3, 4, 5}, "(x=1, y=2, w=3, h=4)"},
        // The identity, not the all-zero matrix the instance traits alone make.
        {"flash.geom.Matrix", {}, "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
        {"flash.geom.Matrix", {2}, "(a=2, b=0, c=0, d=1, tx=0, ty=0)"},
        {"flash.geom.Matrix", {NaN, 0, 0, 1, Inf, -Inf}, "(a=NaN, b=0, c=0, d=1, tx=Infinity, ty=-Infinity)"},
        {"flash.geom.ColorTransform",
         {},
         "(redMultiplier=1, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=0, "
         "greenOffset=0, "
         "blueOffset=0, alphaOffset=0)"},
        {"flash.geom.ColorTransform",
         {0.5, 2},
         "(redMultiplier=0.5, greenMultiplier=2, blueMultiplier=1, alphaMultiplier=1, redOffset=0, "
         "greenOffset=0, blueOffset=0, alphaOffset=0)"},
        {"flash.geom.Vector3D", {1, 2}, "(x=1, y=2, z=0)"},
        {"flash.geom.Vector3D", {0, -0.5, 1e21, 7}, "(x=0, y=-0.5, z=1e+21)"},
    };
    for (const Case& c : cases)
    {
        // The numbers are wrapped as script values and passed to the machine directly, not through
        // New, so that the success flag itself can be asserted.
        std::vector<double> args = c.args;
        std::vector<Value> argv;
        for (double a : args)
            argv.push_back(Number(a));
        SPtr<AS3::Object> made;
        // A refusal stops the test here, because the steps after it would wrap and print a null
        // object.
        ASSERT_TRUE(Vm().ConstructBuiltinObject(made, Vm().GetStringManager().CreateConstString(c.name),
                                                unsigned(argv.size()), argv.data()))
            << c.name;
        Value v;
        v.SetObject(made.GetPtr());
        EXPECT_EQ(Show(v), c.text) << c.name << " with " << args.size() << " arguments";
    }

    // An unknown class name is refused by the return value alone: the out pointer stays null and
    // the machine is left with no exception.
    SPtr<AS3::Object> none;
    EXPECT_FALSE(Vm().ConstructBuiltinObject(
        none, Vm().GetStringManager().CreateConstString("flash.geom.Nothing"), 0, nullptr));
    EXPECT_EQ(none.GetPtr(), nullptr);
    EXPECT_FALSE(Vm().IsException());

    // Arguments are ignored: a Transform made by name works on nothing.
    const Value t = New("flash.geom.Transform", {1, 2});
    ASSERT_FALSE(t.IsUndefined());
    // With nothing to work on, matrix and pixelBounds read as null, while concatenatedMatrix still
    // gives an identity matrix.
    EXPECT_EQ(GetText(t, "matrix"), "null");
    EXPECT_EQ(GetText(t, "concatenatedMatrix"), "(a=1, b=0, c=0, d=1, tx=0, ty=0)");
    EXPECT_EQ(GetText(t, "pixelBounds"), "null");
}

TEST_F(GeomValues, PointArithmetic)
{
    const Value p = New("flash.geom.Point", {3, 4});
    EXPECT_EQ(GetText(p, "length"), "5");

    // Normalizing scales by n over the length: (3, 4) has length 5, so n=10 doubles it to (6, 8)
    // and n=-5 flips it to (-3, -4). A zero point stays zero instead of turning into NaN, and one
    // NaN coordinate spreads to both.
    const struct Case
    {
        double x, y, n;
        const char* text;
    } normalize[] = {
        {3, 4, 10, "(x=6, y=8)"},      {0, 0, 10, "(x=0, y=0)"},   {-0.0, 0, 1, "(x=0, y=0)"},
        {NaN, 0, 1, "(x=NaN, y=NaN)"}, {3, 4, -5, "(x=-3, y=-4)"},
    };
    for (const Case& c : normalize)
    {
        const Value q = New("flash.geom.Point", {c.x, c.y});
        EXPECT_EQ(Do(q, "normalize", {Number(c.n)}), "undefined");
        EXPECT_EQ(Show(q), c.text) << c.x << "," << c.y << " to " << c.n;
        // Negative zero prints as "0", so the text check above cannot see it and the sign bit has
        // to be read. The condition holds for the -0.0 row too, since -0.0 == 0.
        if (c.x == 0 && c.y == 0)
        {
            EXPECT_FALSE(std::signbit(Native<instance::Point>(q)->X)) << "-0 becomes +0";
        }
    }

    // Static members are called on the class object, which is found through the class's traits and
    // wrapped as an ordinary value.
    const Value pointClass = [&]
    {
        Value v;
        v.SetObject(Vm().GetClassTraitsByInfo(Classes::PointType)->GetClass());
        return v;
    }();
    const Value a = New("flash.geom.Point", {10, 0}), b = New("flash.geom.Point", {0, 0});
    // The factor weighs the first point: the result is b + f * (a - b), so f=1 gives a, 0.5 gives
    // the middle, and 2 runs past a to x=20.
    EXPECT_EQ(Do(pointClass, "interpolate", {a, b, Number(0.5)}), "(x=5, y=0)");
    EXPECT_EQ(Do(pointClass, "interpolate", {a, b, Number(2)}), "(x=20, y=0)") << "f is not clamped";
    EXPECT_EQ(Do(pointClass, "interpolate", {a, b, Number(1)}), "(x=10, y=0)");
    EXPECT_EQ(Do(pointClass, "distance", {a, New("flash.geom.Point", {13, 4})}), "5");
    EXPECT_EQ(Do(pointClass, "polar", {Number(2), Number(0)}), "(x=2, y=0)");
    // M_PI is only the double nearest to pi, so its cosine rounds to exactly -1 while its sine
    // stays a tiny non-zero number. Y is therefore bounded, not compared with 0.
    const Value half = Call(pointClass, "polar", {Number(1), Number(M_PI)}, false);
    EXPECT_EQ(Native<instance::Point>(half)->X, -1);
    EXPECT_NE(Native<instance::Point>(half)->Y, 0) << "sin of the double nearest pi";
    EXPECT_LT(std::fabs(Native<instance::Point>(half)->Y), 1e-15);

    EXPECT_EQ(Do(a, "add", {New("flash.geom.Point", {1, 2})}), "(x=11, y=2)");
    EXPECT_EQ(Do(a, "subtract", {New("flash.geom.Point", {1, 2})}), "(x=9, y=-2)");
    // Equality follows the floating-point rules: NaN differs from NaN, and 0 equals -0.
    EXPECT_EQ(Do(New("flash.geom.Point", {NaN, 0}), "equals", {New("flash.geom.Point", {NaN, 0})}), "false");
    EXPECT_EQ(Do(New("flash.geom.Point", {0, 1}), "equals", {New("flash.geom.Point", {-0.0, 1})}), "true");

    // The clone must be a separate object, so changing its x has to leave a at (10, 0); the offset
    // step below starts from that value.
    const Value clone = Call(a, "clone", {}, false);
    EXPECT_NE(clone.GetObject(), a.GetObject());
    EXPECT_TRUE(Set(clone, "x", Number(99)));
    EXPECT_EQ(Show(a), "(x=10, y=0)");
    // Unlike add and subtract, offset and setTo change the point in place and return undefined, so
    // from here on a carries the result of the previous step.
    EXPECT_EQ(Do(a, "offset", {Number(1), Number(-1)}), "undefined");
    EXPECT_EQ(Show(a), "(x=11, y=-1)");
    EXPECT_EQ(Do(a, "setTo", {Number(NaN), Number(Inf)}), "undefined");
    EXPECT_EQ(Show(a), "(x=NaN, y=Infinity)");
    // A missing argument fails the count check with 1063; an object of the wrong class passes the
    // count but fails coercion with 1034.
    EXPECT_EQ(Do(a, "add", {}), "Error:ArgumentError:1063");
    EXPECT_EQ(Do(a, "add", {New("flash.geom.Rectangle")}), "Error:TypeError:1034");
}

// The Points these members return are new and held by the result alone: their count never fell
// back on the way, which would have queued each one as a possible cycle root.
TEST_F(GeomValues, PointResultsAreNotBufferedAsCycleRoots)
{
    const Value pointClass = [&]
    {
        Value v;
        v.SetObject(Vm().GetClassTraitsByInfo(Classes::PointType)->GetClass());
        return v;
    }();
    const Value a = New("flash.geom.Point", {10, 4}), b = New("flash.geom.Point", {2, 1});
    // Scales x by 2 and y by 3, then moves by (5, 7). Point b at (2, 1) thus becomes (9, 10), or
    // (4, 3) when deltaTransformPoint leaves the translation out.
    const Value m = New("flash.geom.Matrix", {2, 0, 0, 3, 5, 7});
    struct Case
    {
        // Points at a local value of this test, so that one table can hold calls on a point, on
        // the Point class and on a matrix.
        const Value* Self;
        const char* Member;
        std::vector<Value> Args;
        const char* Text;
    };
    const Case cases[] = {
        {&a, "add", {b}, "(x=12, y=5)"},
        {&a, "subtract", {b}, "(x=8, y=3)"},
        {&a, "clone", {}, "(x=10, y=4)"},
        {&pointClass, "interpolate", {a, b, Number(0.5)}, "(x=6, y=2.5)"},
        {&m, "transformPoint", {b}, "(x=9, y=10)"},
        {&m, "deltaTransformPoint", {b}, "(x=4, y=3)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Member);
        std::vector<Value> argv = c.Args;
        Value result;
        ASSERT_TRUE(Vm().ExecuteProperty(M->Name(c.Member, &Vm().GetPublicNamespace()), *c.Self, result,
                                         unsigned(argv.size()), argv.data()));
        auto* point = Native<instance::Point>(result);
        ASSERT_NE(point, nullptr);
        // The text cannot prove that a new object was made: a clone that returned a itself would
        // print the same "(x=10, y=4)". The pointers are compared for that reason.
        EXPECT_NE(static_cast<const AS3::Object*>(point), Classes::ObjectOf(a));
        EXPECT_NE(static_cast<const AS3::Object*>(point), Classes::ObjectOf(b));
        // The flag is read before Show makes a script call on the same object, so that it reflects
        // only the member that produced the point.
        EXPECT_FALSE(point->IsBuffered());
        EXPECT_EQ(Show(result), c.Text);
    }
}

// Every member that takes a geometry object: null raises TypeError 1009 and changes nothing.
TEST_F(GeomValues, NullArgumentsRaise1009AndChangeNothing)
{
    const struct Case
    {
        const char* cls;
        const char* member;
        // The value 2 selects a call with one null and a Number, which nearEquals needs for its
        // tolerance; other values pass a single null, and setter rows do not use it.
        int nulls; // how many arguments, all null, are passed (the last followed by a Number when 3)
        bool setter;
    } cases[] = {
        {"flash.geom.Point", "add", 1, false},
        {"flash.geom.Point", "subtract", 1, false},
        {"flash.geom.Point", "copyFrom", 1, false},
        {"flash.geom.Point", "equals", 1, false},
        {"flash.geom.Rectangle", "topLeft", 1, true},
        {"flash.geom.Rectangle", "bottomRight", 1, true},
        {"flash.geom.Rectangle", "size", 1, true},
        {"flash.geom.Rectangle", "containsPoint", 1, false},
        {"flash.geom.Rectangle", "containsRect", 1, false},
        {"flash.geom.Rectangle", "copyFrom", 1, false},
        {"flash.geom.Rectangle", "equals", 1, false},
        {"flash.geom.Rectangle", "inflatePoint", 1, false},
        {"flash.geom.Rectangle", "intersection", 1, false},
        {"flash.geom.Rectangle", "intersects", 1, false},
        {"flash.geom.Rectangle", "offsetPoint", 1, false},
        {"flash.geom.Rectangle", "union", 1, false},
        {"flash.geom.Matrix", "concat", 1, false},
        {"flash.geom.Matrix", "transformPoint", 1, false},
        {"flash.geom.Matrix", "deltaTransformPoint", 1, false},
        {"flash.geom.ColorTransform", "concat", 1, false},
        {"flash.geom.Vector3D", "add", 1, false},
        {"flash.geom.Vector3D", "subtract", 1, false},
        {"flash.geom.Vector3D", "crossProduct", 1, false},
        {"flash.geom.Vector3D", "dotProduct", 1, false},
        {"flash.geom.Vector3D", "incrementBy", 1, false},
        {"flash.geom.Vector3D", "decrementBy", 1, false},
        {"flash.geom.Vector3D", "equals", 1, false},
        {"flash.geom.Vector3D", "nearEquals", 2, false},
    };
    for (const Case& c : cases)
    {
        // The four starting values are non-zero and differ from one another, so a member that
        // wrote part of its result before checking for null would show up as a changed text.
        const Value o = New(c.cls, {1, 2, 3, 4});
        const std::string before = Show(o);
        Value result;
        if (c.setter)
        {
            // A setter reports the failure twice, by returning false and by leaving the error
            // pending; the method calls are judged by the pending error alone.
            EXPECT_FALSE(Set(o, c.member, Null())) << c.cls << "." << c.member;
        }
        else if (c.nulls == 2)
            result = Call(o, c.member, {Null(), Number(1)}, false);
        else
            result = Call(o, c.member, {Null()}, false);
        // The error is taken before the object is printed again, because Show makes a script call
        // of its own and takes pending errors when that call fails.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_TRUE(e.Pending && e.ClassName == "TypeError" && e.Id == 1009) << c.cls << "." << c.member;
        EXPECT_EQ(Show(o), before) << c.cls << "." << c.member;
    }
    // The static members take two objects, so null is tried in the second place for the distances
    // and in the first for interpolate and angleBetween.
    Value pointClass, vectorClass;
    pointClass.SetObject(Vm().GetClassTraitsByInfo(Classes::PointType)->GetClass());
    vectorClass.SetObject(Vm().GetClassTraitsByInfo(Classes::Vector3DType)->GetClass());
    const Value p = New("flash.geom.Point"), v = New("flash.geom.Vector3D");
    EXPECT_EQ(Do(pointClass, "distance", {p, Null()}), "Error:TypeError:1009");
    EXPECT_EQ(Do(pointClass, "interpolate", {Null(), p, Number(0.5)}), "Error:TypeError:1009");
    EXPECT_EQ(Do(vectorClass, "angleBetween", {Null(), v}), "Error:TypeError:1009");
    EXPECT_EQ(Do(vectorClass, "distance", {v, Null()}), "Error:TypeError:1009");
}

TEST_F(GeomValues, RectangleEdgeRules)
{
    // The left and top edges belong to the rectangle and the right and bottom ones do not: (0, 0)
    // is inside, while x=10 or y=10 is outside. A NaN coordinate fails the comparisons and is
    // outside as well.
    const Value r = New("flash.geom.Rectangle", {0, 0, 10, 10});
    const struct Point
    {
        double x, y;
        const char* inside;
    } points[] = {{0, 0, "true"},         {10, 5, "false"},     {5, 10, "false"},
                  {9.999, 9.999, "true"}, {-0.001, 5, "false"}, {NaN, 5, "false"}};
    for (const Point& p : points)
    {
        EXPECT_EQ(Do(r, "contains", {Number(p.x), Number(p.y)}), p.inside) << p.x << "," << p.y;
        EXPECT_EQ(Do(r, "containsPoint", {New("flash.geom.Point", {p.x, p.y})}), p.inside)
            << p.x << "," << p.y;
    }
    // A negative width is not turned round: the rectangle counts as empty, and (-1, 1) is not
    // inside it although x lies between -5 and 0.
    const Value negative = New("flash.geom.Rectangle", {0, 0, -5, 10});
    EXPECT_EQ(Do(negative, "isEmpty"), "true");
    EXPECT_EQ(Do(negative, "contains", {Number(-1), Number(1)}), "false");
    // NaN is not less than or equal to zero, so the size does not count as empty, yet no point can
    // be below a right edge of NaN.
    const Value nanSize = New("flash.geom.Rectangle", {0, 0, NaN, 10});
    EXPECT_EQ(Do(nanSize, "isEmpty"), "false") << "a NaN size is not empty";
    EXPECT_EQ(Do(nanSize, "contains", {Number(0), Number(0)}), "false") << "and contains nothing";

    // Rectangles that only touch, such as those meeting at x=10, do not intersect, and a missing
    // overlap gives four zeros. A union skips an empty operand, and when both are empty the
    // receiver's rectangle comes back: (50, 50, 0, 0). Otherwise it spans the outer edges: with
    // (5, -5, 10, 10) the top is -5 and the bottom 10, hence h=15.
    const struct Pair
    {
        std::vector<double> a, b;
        const char* containsRect;
        const char* intersects;
        const char* intersection;
        const char* unionText;
    } pairs[] = {
        {{0, 0, 10, 10}, {20, 20, 0, 0}, "true", "false", "(x=0, y=0, w=0, h=0)", "(x=0, y=0, w=10, h=10)"},
        {{0, 0, 10, 10}, {0, 5, 0, 0}, "false", "false", "(x=0, y=0, w=0, h=0)", "(x=0, y=0, w=10, h=10)"},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, "true", "true", "(x=0, y=0, w=10, h=10)", "(x=0, y=0, w=10, h=10)"},
        {{0, 0, 10, 10}, {5, 5, 10, 1}, "false", "true", "(x=5, y=5, w=5, h=1)", "(x=0, y=0, w=15, h=10)"},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, "false", "false", "(x=0, y=0, w=0, h=0)", "(x=0, y=0, w=15, h=10)"},
        {{0, 0, 10, 10}, {5, 5, 10, 10}, "false", "true", "(x=5, y=5, w=5, h=5)", "(x=0, y=0, w=15, h=15)"},
        {{0, 0, 10, 10},
         {100, 100, 0, 5},
         "false",
         "false",
         "(x=0, y=0, w=0, h=0)",
         "(x=0, y=0, w=10, h=10)"},
        {{50, 50, 0, 0}, {1, 2, 3, 4}, "false", "false", "(x=0, y=0, w=0, h=0)", "(x=1, y=2, w=3, h=4)"},
        {{50, 50, 0, 0}, {1, 2, 0, 4}, "false", "false", "(x=0, y=0, w=0, h=0)", "(x=50, y=50, w=0, h=0)"},
        {{0, 0, 10, 10}, {5, -5, 10, 10}, "false", "true", "(x=5, y=0, w=5, h=5)", "(x=0, y=-5, w=15, h=15)"},
    };
    for (const Pair& p : pairs)
    {
        // Four numbers are read from both lists without a size check, so a new row must supply
        // them in full.
        const Value a = New("flash.geom.Rectangle", {p.a[0], p.a[1], p.a[2], p.a[3]});
        const Value b = New("flash.geom.Rectangle", {p.b[0], p.b[1], p.b[2], p.b[3]});
        const std::string label = Show(a) + " and " + Show(b);
        // The same two objects serve four calls in a row, so the later expectations also depend on
        // the earlier members leaving both operands unchanged.
        EXPECT_EQ(Do(a, "containsRect", {b}), p.containsRect) << label;
        EXPECT_EQ(Do(a, "intersects", {b}), p.intersects) << label;
        EXPECT_EQ(Do(a, "intersection", {b}), p.intersection) << label;
        EXPECT_EQ(Do(a, "union", {b}), p.unionText) << label;
    }

    // Setting left or top keeps the opposite edge: left=5 holds the right edge at 30, so the width
    // grows from 20 to 25. Setting right or bottom changes only the size: right=40 gives 40 - 5 =
    // 35.
    const Value e = New("flash.geom.Rectangle", {10, 0, 20, 5});
    EXPECT_TRUE(Set(e, "left", Number(5)));
    EXPECT_EQ(Show(e), "(x=5, y=0, w=25, h=5)");
    EXPECT_TRUE(Set(e, "right", Number(40)));
    EXPECT_EQ(Show(e), "(x=5, y=0, w=35, h=5)");
    EXPECT_TRUE(Set(e, "top", Number(-5)));
    EXPECT_TRUE(Set(e, "bottom", Number(10)));
    EXPECT_EQ(Show(e), "(x=5, y=-5, w=35, h=15)");
    EXPECT_EQ(GetText(e, "bottomRight"), "(x=40, y=10)");
    EXPECT_EQ(GetText(e, "size"), "(x=35, y=15)");
    // The bottom right corner stays at (20, 20) when the top left one moves to the origin, so the
    // size doubles to 20 by 20.
    const Value corner = New("flash.geom.Rectangle", {10, 10, 10, 10});
    EXPECT_TRUE(Set(corner, "topLeft", New("flash.geom.Point", {0, 0})));
    EXPECT_EQ(Show(corner), "(x=0, y=0, w=20, h=20)");

    // The amount is added on both sides: dx=2 moves x from 10 to 8 and widens 4 to 8, and dy=3
    // turns y=10, h=4 into y=7, h=10.
    const Value inflated = New("flash.geom.Rectangle", {10, 10, 4, 4});
    EXPECT_EQ(Do(inflated, "inflate", {Number(2), Number(3)}), "undefined");
    EXPECT_EQ(Show(inflated), "(x=8, y=7, w=8, h=10)");
    // Shrinking is not stopped at zero: dx=-3 gives x=13 and a width of 4 - 6 = -2, which isEmpty
    // then reports as empty.
    const Value shrunk = New("flash.geom.Rectangle", {10, 10, 4, 4});
    EXPECT_EQ(Do(shrunk, "inflatePoint", {New("flash.geom.Point", {-3, 0})}), "undefined");
    EXPECT_EQ(Show(shrunk), "(x=13, y=10, w=-2, h=4)");
    EXPECT_EQ(Do(shrunk, "isEmpty"), "true");
    EXPECT_EQ(Do(New("flash.geom.Rectangle", {NaN, 0, 1, 1}), "equals",
                 {New("flash.geom.Rectangle", {NaN, 0, 1, 1})}),
              "false");
    EXPECT_EQ(Do(shrunk, "setEmpty"), "undefined");
    EXPECT_EQ(Show(shrunk), "(x=0, y=0, w=0, h=0)");
}

TEST_F(GeomValues, MatrixComposition)
{
    // A matrix with determinant 0, such as (1, 2, 2, 4), inverts to the identity with its
    // translation negated. scale also multiplies the translation, 5 * 2 = 10. createBox adds its
    // offset to the old one, 10 + 5 = 15, whereas createGradientBox replaces it with half the
    // size. That half passes through single precision, which is why 819.2 prints as
    // 819.2000122070312.
    const struct Case
    {
        std::vector<double> m;
        const char* member;
        std::vector<double> args;
        const char* text;
    } cases[] = {
        {{2, 0, 0, 4, 10, 20}, "invert", {}, "(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)"},
        {{0, 0, 0, 0, 5, -3}, "invert", {}, "(a=1, b=0, c=0, d=1, tx=-5, ty=3)"},
        {{1, 2, 2, 4, 5, -3}, "invert", {}, "(a=1, b=0, c=0, d=1, tx=-5, ty=3)"},
        {{1, 0, 0, 1, 5, 5}, "scale", {2, 3}, "(a=2, b=0, c=0, d=3, tx=10, ty=15)"},
        {{1, 0, 0, 1, 5, 5}, "translate", {1, -1}, "(a=1, b=0, c=0, d=1, tx=6, ty=4)"},
        {{1, 0, 0, 1, 0, 0}, "createBox", {2, 3}, "(a=2, b=0, c=0, d=3, tx=0, ty=0)"},
        {{1, 0, 0, 1, 10, 0}, "createBox", {1, 1, 0, 5, 0}, "(a=1, b=0, c=0, d=1, tx=15, ty=0)"},
        {{7, 7, 7, 7, 7, 7},
         "createGradientBox",
         {100, 100},
         "(a=0.06103515625, b=0, c=0, d=0.06103515625, tx=50, ty=50)"},
        {{1, 0, 0, 1, 0, 0},
         "createGradientBox",
         {1638.4, 1638.4},
         "(a=1, b=0, c=0, d=1, tx=819.2000122070312, ty=819.2000122070312)"},
        {{NaN, 0, 0, 1, 0, 0}, "identity", {}, "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
    };
    for (const Case& c : cases)
    {
        const Value m = New("flash.geom.Matrix", {c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]});
        std::vector<Value> argv;
        for (double a : c.args)
            argv.push_back(Number(a));
        // The members work in place, so the return value is ignored and the matrix itself is
        // compared. The error check is what shows that the call really ran.
        Value r;
        (void)Vm().ExecuteProperty(M->Name(c.member, &Vm().GetPublicNamespace()), m, r, unsigned(argv.size()),
                                   argv.data());
        EXPECT_FALSE(LsTest::TakePendingError(Vm()).Pending) << c.member;
        EXPECT_EQ(Show(m), c.text) << c.member;
    }
    // The inverse of (2, 0, 0, 4, 10, 20) has negative zeros off the diagonal.
    const Value inv = New("flash.geom.Matrix", {2, 0, 0, 4, 10, 20});
    (void)Call(inv, "invert", {}, false);
    // The sign bits are tested directly because both entries print as plain "0" in the table's
    // expected text.
    EXPECT_TRUE(std::signbit(Native<instance::Matrix>(inv)->B));
    EXPECT_TRUE(std::signbit(Native<instance::Matrix>(inv)->C));

    // The translation is scaled: the scaling comes after it.
    const Value t = New("flash.geom.Matrix", {1, 0, 0, 1, 10, 0});
    EXPECT_EQ(Do(t, "concat", {New("flash.geom.Matrix", {2, 0, 0, 2, 0, 0})}), "undefined");
    EXPECT_EQ(Show(t), "(a=2, b=0, c=0, d=2, tx=20, ty=0)");

    // A quarter turn carries the translation (10, 0) to (0, 10). The cosine of M_PI / 2 is not
    // exactly zero, hence the tolerance.
    const Value rot = New("flash.geom.Matrix", {1, 0, 0, 1, 10, 0});
    EXPECT_EQ(Do(rot, "rotate", {Number(M_PI / 2)}), "undefined");
    EXPECT_NEAR(Native<instance::Matrix>(rot)->Tx, 0, 1e-12);
    EXPECT_NEAR(Native<instance::Matrix>(rot)->Ty, 10, 1e-12);

    const Value grad = New("flash.geom.Matrix");
    EXPECT_EQ(Do(grad, "createGradientBox", {Number(100), Number(100), Number(M_PI / 2)}), "undefined");
    EXPECT_NE(Native<instance::Matrix>(grad)->A, 0) << "the angle went through single precision";

    const Value s = New("flash.geom.Matrix", {2, 0, 0, 2, 5, 5});
    EXPECT_EQ(Do(s, "transformPoint", {New("flash.geom.Point", {1, 1})}), "(x=7, y=7)");
    EXPECT_EQ(Do(s, "deltaTransformPoint", {New("flash.geom.Point", {1, 1})}), "(x=2, y=2)");
    // The second scale is required, so one argument fails the count check before anything is
    // written; the rows read below rely on s still being (2, 0, 0, 2, 5, 5).
    EXPECT_EQ(Do(s, "createBox", {Number(1)}), "Error:ArgumentError:1063");

    // The native form has two rows of four, with the translation in the last column and the third
    // column zero.
    double rows[2][4];
    Native<instance::Matrix>(s)->ToMatrix2x4d(rows);
    EXPECT_EQ(rows[0][3], 5);
    EXPECT_EQ(rows[1][1], 2);
    EXPECT_EQ(rows[0][2], 0);
    const Render::Matrix2x4 f =
        Native<instance::Matrix>(New("flash.geom.Matrix", {0.1, 0, 0, 1, 0, 0}))->ToMatrix2x4f();
    EXPECT_EQ(f.M[0][0], 0.1f);
}

TEST_F(GeomValues, ColorTransformColorAndConcat)
{
    // The offset is truncated and only its low eight bits are kept: 300 gives 300 - 256 = 44, -1
    // gives 255 and -256 gives 0. NaN, the infinities and 1e300 give 0. Green and blue are zero,
    // so the colour is just red shifted by 16.
    const struct Case
    {
        double offset;
        uint32_t red;
    } reds[] = {{300, 44}, {-1, 255}, {255.9, 255}, {NaN, 0}, {Inf, 0}, {-Inf, 0}, {1e300, 0}, {-256, 0}};
    for (const Case& c : reds)
    {
        const Value ct = New("flash.geom.ColorTransform", {1, 1, 1, 1, c.offset, 0, 0, 0});
        const Value color = Get(ct, "color");
        EXPECT_EQ(Show(color), std::to_string(c.red << 16)) << c.offset;
    }

    // Setting the colour zeroes the three colour multipliers and stores the bytes as offsets, 0x80
    // as 128 and 0x40 as 64. The top byte 0xAB is dropped: the alpha multiplier 0.5 and alpha
    // offset 7 survive, and reading the colour back gives no alpha.
    const Value ct = New("flash.geom.ColorTransform", {1, 1, 1, 0.5, 0, 0, 0, 7});
    EXPECT_TRUE(Set(ct, "color", UInt(0xABFF8040)));
    EXPECT_EQ(Show(ct),
              "(redMultiplier=0, greenMultiplier=0, blueMultiplier=0, alphaMultiplier=0.5, redOffset=255, "
              "greenOffset=128, blueOffset=64, alphaOffset=7)");
    EXPECT_EQ(GetText(ct, "color"), std::to_string(0xFF8040));

    // The argument's transform is applied first: the offset becomes 10 + 0.5 * 20 = 20, where the
    // reverse order would give 10 * 2 + 20 = 40.
    const Value a = New("flash.geom.ColorTransform", {0.5, 0.5, 0.5, 0.5, 10, 10, 10, 10});
    EXPECT_EQ(Do(a, "concat", {New("flash.geom.ColorTransform", {2, 2, 2, 2, 20, 20, 20, 20})}), "undefined");
    EXPECT_EQ(Show(a),
              "(redMultiplier=1, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=20, "
              "greenOffset=20, blueOffset=20, alphaOffset=20)");

    EXPECT_TRUE(instance::ColorTransform::ToRenderCxform(nullptr).IsIdentity());
    // The render form keeps multipliers in row 0 and offsets in row 1, with offsets divided by
    // 255, so a full 255 becomes 1.
    const Render::Cxform white = instance::ColorTransform::ToRenderCxform(
        Native<instance::ColorTransform>(New("flash.geom.ColorTransform", {0.3, 1, 1, 1, 255, 0, 0, 0})));
    EXPECT_EQ(white.M[1][0], 1.0f);
    EXPECT_EQ(white.M[0][0], 0.3f);
}

TEST_F(GeomValues, Vector3DRules)
{
    const Value a = New("flash.geom.Vector3D", {1, 2, 3, 4});
    const Value sum = Call(a, "add", {New("flash.geom.Vector3D", {1, 1, 1, 1})}, false);
    EXPECT_EQ(Show(sum), "(x=2, y=3, z=4)");
    EXPECT_EQ(GetText(sum, "w"), "0") << "w is neither added nor copied";
    EXPECT_EQ(GetText(Call(a, "clone", {}, false), "w"), "4");
    EXPECT_EQ(Do(a, "crossProduct", {New("flash.geom.Vector3D", {0, 0, 1})}), "(x=2, y=-1, z=0)");
    // Only x, y and z count, 1 + 2 + 3 = 6; w would have added 4 * 100.
    EXPECT_EQ(Do(a, "dotProduct", {New("flash.geom.Vector3D", {1, 1, 1, 100})}), "6");

    // normalize returns the length from before the change. A zero vector is divided by its zero
    // length and becomes NaN, unlike Point.normalize, which leaves zero alone.
    const Value zero = New("flash.geom.Vector3D");
    EXPECT_EQ(Do(zero, "normalize"), "0");
    EXPECT_EQ(Show(zero), "(x=NaN, y=NaN, z=NaN)");
    const Value v = New("flash.geom.Vector3D", {3, 4, 0});
    EXPECT_EQ(Do(v, "normalize"), "5");
    EXPECT_EQ(Show(v), "(x=0.6, y=0.8, z=0)");
    // project divides x, y and z by w and leaves w at 2, so projecting again would halve them once
    // more.
    const Value p = New("flash.geom.Vector3D", {2, 4, 6, 2});
    EXPECT_EQ(Do(p, "project"), "undefined");
    EXPECT_EQ(Show(p), "(x=1, y=2, z=3)");
    EXPECT_EQ(GetText(p, "w"), "2");
    EXPECT_EQ(Do(p, "negate"), "undefined");
    EXPECT_EQ(Show(p), "(x=-1, y=-2, z=-3)");

    // The difference must be strictly below the tolerance: 0.5 within 0.5 fails, a tolerance of 0
    // rejects even equal vectors, and a NaN tolerance accepts nothing.
    const struct Near
    {
        double x, tolerance;
        const char* near;
    } nears[] = {{0, 0, "false"}, {0.5, 0.5, "false"}, {0.49, 0.5, "true"}, {0, NaN, "false"}};
    for (const Near& n : nears)
        EXPECT_EQ(Do(New("flash.geom.Vector3D"), "nearEquals",
                     {New("flash.geom.Vector3D", {n.x}), Number(n.tolerance)}),
                  n.near)
            << n.x << " within " << n.tolerance;
    // The two vectors differ only in w, which is compared just when the last argument is true; the
    // gap of 1 then also exceeds the tolerance of 0.5.
    const Value w1 = New("flash.geom.Vector3D", {1, 2, 3, 1}), w2 = New("flash.geom.Vector3D", {1, 2, 3, 2});
    EXPECT_EQ(Do(w1, "equals", {w2}), "true");
    EXPECT_EQ(Do(w1, "equals", {w2, Bool(true)}), "false");
    EXPECT_EQ(Do(w1, "nearEquals", {w2, Number(0.5), Bool(true)}), "false");

    Value cls;
    cls.SetObject(Vm().GetClassTraitsByInfo(Classes::Vector3DType)->GetClass());
    const Value x1 = Get(cls, "X_AXIS"), x2 = Get(cls, "X_AXIS"), y = Get(cls, "Y_AXIS");
    EXPECT_EQ(x1.GetObject(), x2.GetObject()) << "the same object on every read";
    EXPECT_EQ(Show(Get(cls, "Z_AXIS")), "(x=0, y=0, z=1)");
    const double angle = [&]
    {
        double d = 0;
        EXPECT_TRUE(Call(cls, "angleBetween", {x1, y}, false).ToNumber(d));
        return d;
    }();
    EXPECT_DOUBLE_EQ(angle, M_PI / 2);
    // The zero vector has no direction: dividing by its length of 0 yields NaN, and no error is
    // raised.
    EXPECT_EQ(Do(cls, "angleBetween", {x1, New("flash.geom.Vector3D")}), "NaN");
    EXPECT_EQ(Do(cls, "distance", {x1, New("flash.geom.Vector3D", {4, 4, 0, 9})}), "5");
    // This comes last because it changes the shared axis object: later reads of X_AXIS on this
    // machine see x=5, which would upset the angle and distance checks above.
    EXPECT_TRUE(Set(x1, "x", Number(5)));
    EXPECT_EQ(Show(Get(cls, "X_AXIS")), "(x=5, y=0, z=0)")
        << "the constant's object is shared and changeable";
}

TEST_F(GeomValues, IntegerConversionsSaturateAndMapNaNToZero)
{
    using namespace Classes;
    // Fractions are cut toward zero, so -1.9 becomes -1, which the unsigned saturating forms raise
    // to 0 and the wrapping form turns into 4294967295. The wrapping form keeps the value modulo
    // 2^32, so 4294967296.5 gives 0. The last row, 2^63, is the first power of two too large for
    // int64_t but still fits uint64_t.
    const struct Case
    {
        double v;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        uint32_t wrapped;
        // Out-of-range input and NaN give INT64_MIN here whatever their sign; its low bits are
        // zero, so a colour byte taken from it is 0.
        int64_t colour;
    } cases[] = {
        {NaN, 0, 0, 0, 0, 0, INT64_MIN},
        {Inf, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 0, INT64_MIN},
        {-Inf, INT32_MIN, 0, INT64_MIN, 0, 0, INT64_MIN},
        {1e300, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 0, INT64_MIN},
        {-1e300, INT32_MIN, 0, INT64_MIN, 0, 0, INT64_MIN},
        {-1.9, -1, 0, -1, 0, 4294967295u, -1},
        {4294967296.5, INT32_MAX, UINT32_MAX, 4294967296, 4294967296u, 0, 4294967296},
        {300.7, 300, 300, 300, 300, 300, 300},
        {9223372036854775808.0, INT32_MAX, UINT32_MAX, INT64_MAX, 9223372036854775808u, 0, INT64_MIN},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SaturateToInt32(c.v), c.i32) << c.v;
        EXPECT_EQ(SaturateToUInt32(c.v), c.u32) << c.v;
        EXPECT_EQ(SaturateToInt64(c.v), c.i64) << c.v;
        EXPECT_EQ(SaturateToUInt64(c.v), c.u64) << c.v;
        EXPECT_EQ(WrapToUInt32(c.v), c.wrapped) << c.v;
        EXPECT_EQ(TruncateToInt64OrLowZero(c.v), c.colour) << c.v;
    }
}

} // namespace

// Matrix3D, PerspectiveProjection and Utils3D on a machine of the class library, and the 4x4
// arithmetic behind them: units of each member, the Vector.<Number> stores, the decomposition,
// interpolation and pointAt paths, and a table of random affine matrices.
#include "tests/fx/as3/classes/flash/geom/GeomFixture.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/Matrix3DMath.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
namespace G = Lodestone::Fx::AS3::Geom3D;
using LsTest::Bool;
using LsTest::Null;
using LsTest::Number;

namespace
{

// Serves as bad matrix input and as the result of a failed number conversion. It equals nothing,
// itself included, so an EXPECT_EQ on it fails.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Tests that expect an error make the call through Do or Set and then read the error with Raised,
// which clears it so that the next check starts clean. M3 and V3 reach past the script properties
// to the stored numbers, which is where the units show.
class Geom3D : public GeomTest::GeomFixture
{
protected:
    // A Vector.<Number> of the values, fixed when asked.
    Value Numbers(std::vector<double> values, bool fixed = false)
    {
        // The length goes to the constructor because a fixed vector cannot grow afterwards.
        Value args[2];
        args[0].SetUInt32(uint32_t(values.size()));
        args[1].SetBool(fixed);
        SPtr<AS3::Object> made;
        EXPECT_TRUE(Vm().ConstructInstance(
            made, *Vm().GetClassTraitsByInfo(Classes::VectorDoubleType)->GetClass(), 2, args));
        auto* v = dynamic_cast<instance::TypedVector<double>*>(made.GetPtr());
        // Writes straight into the store, so a fixed vector is filled the same way as a growable
        // one.
        for (size_t i = 0; i < values.size(); ++i)
            v->GetStore().GetData()[i] = values[i];
        Value out;
        out.SetObject(made.GetPtr());
        return out;
    }
    // A value that is no Vector.<Number> gives an empty result, the same as an empty vector does.
    std::vector<double> Elements(const Value& v)
    {
        std::vector<double> out;
        auto* vec = dynamic_cast<instance::TypedVector<double>*>(Classes::ObjectOf(v));
        if (!vec) return out;
        for (uint64_t i = 0; i < vec->GetStore().GetLength(); ++i)
            out.push_back(vec->GetStore().At(i));
        return out;
    }
    Value Do(const Value& object, const char* name, std::initializer_list<Value> args = {})
    {
        return Call(object, name, args, false);
    }
    // The error left pending ("TypeError 1009"), cleared; "" without one.
    std::string Raised()
    {
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        return e.Pending ? e.ClassName + " " + std::to_string(e.Id) : "";
    }
    // A conversion that fails gives NaN, so an equality check on it cannot pass by accident.
    double Num(const Value& v)
    {
        double d = NaN;
        return v.ToNumber(d) ? d : NaN;
    }
    // The value must hold a Matrix3D, since the cast result is dereferenced directly. The same
    // rule holds for V3 and its type.
    static instance::Matrix3D& M3(const Value& v)
    {
        return *dynamic_cast<instance::Matrix3D*>(Classes::ObjectOf(v));
    }
    static instance::Vector3D& V3(const Value& v)
    {
        return *dynamic_cast<instance::Vector3D*>(Classes::ObjectOf(v));
    }
    // The class object itself, needed to reach static members such as Vector3D's Z_AXIS and the
    // Utils3D functions.
    Value Class(const TypeInfo& type)
    {
        Value v;
        v.SetObject(Vm().GetClassTraitsByInfo(type)->GetClass());
        return v;
    }
};

TEST_F(Geom3D, RawDataPositionAndConstructionUnits)
{
    const Value m = New("flash.geom.Matrix3D");
    EXPECT_EQ(Elements(Get(m, "rawData")),
              (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // rawData runs column by column, so the translation 10, 20, 30 sits in elements 12 to 14.
    const std::vector<double> raw = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    EXPECT_TRUE(Set(m, "rawData", Numbers(raw)));
    // M runs row by row and keeps the translation in twips: element 12 of rawData lands in M[3] as
    // 10 * 20 = 200. Reading position or rawData divides by 20 again.
    EXPECT_EQ(M3(m).M[3], 200);
    EXPECT_EQ(M3(m).M[7], 400);
    EXPECT_EQ(M3(m).M[11], 600);
    const Value p = Get(m, "position");
    EXPECT_EQ(V3(p).X, 10);
    EXPECT_EQ(V3(p).Z, 30);
    EXPECT_EQ(Elements(Get(m, "rawData")), raw);

    // The vector constructor keeps the elements as they are.
    const Value fromVector = NewWith("flash.geom.Matrix3D", {Numbers(raw)});
    // Nothing is multiplied on this path, so M[3] is 10 and position reads 10 / 20 = 0.5; likewise
    // 30 / 20 = 1.5 for z.
    EXPECT_EQ(V3(Get(fromVector, "position")).X, 0.5);
    EXPECT_EQ(V3(Get(fromVector, "position")).Z, 1.5);
    // Any other single argument leaves the identity.
    EXPECT_EQ(M3(New("flash.geom.Matrix3D", {7})).M[0], 1);

    // A short vector reads 0 past its end; an Array is refused; null raises 1009.
    EXPECT_TRUE(Set(m, "rawData", Numbers({2, 0, 0, 0, 0, 3})));
    // Elements 0 and 5 lie on the diagonal, where column and row order agree. M[10] was 1 before,
    // so its 0 shows that missing elements overwrite the old values.
    EXPECT_EQ(M3(m).M[0], 2);
    EXPECT_EQ(M3(m).M[5], 3);
    EXPECT_EQ(M3(m).M[10], 0);
    const Value array = NewWith("Array", {});
    EXPECT_FALSE(Set(m, "rawData", array));
    EXPECT_EQ(Raised(), "TypeError 1034");
    EXPECT_FALSE(Set(m, "rawData", Null()));
    EXPECT_EQ(Raised(), "TypeError 1009");
    EXPECT_EQ(M3(m).M[0], 2) << "unchanged";
    (void)Do(m, "transformVectors", {array, Numbers({})});
    EXPECT_EQ(Raised(), "TypeError 1034");

    EXPECT_TRUE(Set(m, "position", New("flash.geom.Vector3D", {1, 2, 3})));
    // Setting position scales like rawData does: 1 * 20 = 20 and 3 * 20 = 60.
    EXPECT_EQ(M3(m).M[3], 20);
    EXPECT_EQ(M3(m).M[11], 60);
}

TEST_F(Geom3D, CompositionRotationInversionAndTranslationUnits)
{
    const Value a = New("flash.geom.Matrix3D");
    (void)Do(a, "appendTranslation", {Number(100), Number(0), Number(0)});
    // 100 goes into M[3] unscaled and position divides it by 20. On an identity matrix, append and
    // prepend give the same result, as b shows.
    EXPECT_EQ(V3(Get(a, "position")).X, 5) << "no owner: taken as stored twips";
    const Value b = New("flash.geom.Matrix3D");
    (void)Do(b, "prependTranslation", {Number(100), Number(0), Number(0)});
    EXPECT_EQ(V3(Get(b, "position")).X, 5);

    const Value t =
        NewWith("flash.geom.Matrix3D", {Numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})});
    // Assigned through rawData so that the 10 is scaled and stored as 200.
    EXPECT_TRUE(Set(t, "rawData", Numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1})));
    const Value moved = Do(t, "transformVector", {New("flash.geom.Vector3D", {1, 2, 3})});
    // The vector is transformed with the stored numbers and not scaled back: 1 + 200 = 201. The
    // delta variant below leaves the translation out and returns 1.
    EXPECT_EQ(V3(moved).X, 201);
    EXPECT_EQ(V3(moved).W, 0);
    EXPECT_EQ(V3(Do(t, "deltaTransformVector", {New("flash.geom.Vector3D", {1, 2, 3})})).X, 1);

    Value zAxis = Get(Class(Classes::Vector3DType), "Z_AXIS");
    const Value r = New("flash.geom.Matrix3D");
    (void)Do(r, "appendRotation", {Number(90), zAxis});
    const Value turned = Do(r, "transformVector", {New("flash.geom.Vector3D", {1, 0, 0})});
    // The expected values are computed in float on purpose. The float nearest to a quarter turn is
    // slightly off, so its cosine is about -4e-8 rather than 0, and the exact comparison would
    // fail with double arithmetic.
    const float c = std::cos(float(90 * M_PI / 180)), s = std::sin(float(90 * M_PI / 180));
    EXPECT_EQ(V3(turned).X, double(c));
    EXPECT_NE(V3(turned).X, 0) << "single-precision cosine";
    EXPECT_EQ(V3(turned).Y, double(s));

    const Value pivoted = New("flash.geom.Matrix3D");
    (void)Do(pivoted, "appendRotation", {Number(90), zAxis, New("flash.geom.Vector3D", {1, 0, 0})});
    // With the pivot (1, 0, 0), the point that stays put is its negative: -1 is shifted by 1 to
    // the origin, turned there, and shifted back to -1.
    const Value fixedPoint = Do(pivoted, "transformVector", {New("flash.geom.Vector3D", {-1, 0, 0})});
    EXPECT_NEAR(V3(fixedPoint).X, -1, 1e-6);
    EXPECT_NEAR(V3(fixedPoint).Y, 0, 1e-6);

    const Value scaled = New("flash.geom.Matrix3D");
    (void)Do(scaled, "appendRotation", {Number(90), New("flash.geom.Vector3D", {0, 0, 2})});
    // A unit axis would leave 1 here; the length 2 enters squared and gives 4.
    EXPECT_NEAR(M3(scaled).M[10], 4, 1e-6) << "an unnormalised axis scales";

    // Singular: the translation-only inverse, answered false.
    const Value singular = New("flash.geom.Matrix3D", {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1});
    EXPECT_EQ(Vm().ValueToString(Do(singular, "invert")).ToCStr(), std::string("false"));
    EXPECT_EQ(M3(singular).M[0], 1);
    EXPECT_EQ(M3(singular).M[3], -1);
    EXPECT_EQ(M3(singular).M[11], -3);
    const Value regular = New("flash.geom.Matrix3D", {2, 0, 0, 10, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1});
    EXPECT_EQ(Vm().ValueToString(Do(regular, "invert")).ToCStr(), std::string("true"));
    // x' = 2x + 10 inverts to x = x' / 2 - 5, hence 0.5 and -5.
    EXPECT_EQ(M3(regular).M[0], 0.5);
    EXPECT_EQ(M3(regular).M[3], -5);
    // The elements are tiny, not large: their product, 1e-1200, underflows to 0 in a double even
    // though each reciprocal, 1e300, would fit.
    const Value huge =
        New("flash.geom.Matrix3D", {1e-300, 0, 0, 0, 0, 1e-300, 0, 0, 0, 0, 1e-300, 0, 0, 0, 0, 1e-300});
    EXPECT_EQ(Vm().ValueToString(Do(huge, "invert")).ToCStr(), std::string("false"))
        << "a result that is not finite";

    const Value tr = New("flash.geom.Matrix3D", {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1});
    const double det = Num(Get(tr, "determinant"));
    (void)Do(tr, "transpose");
    // Transposing moves the 5 from row 0, column 3 to row 3, column 0, and leaves the determinant
    // as it was.
    EXPECT_EQ(M3(tr).M[12], 5);
    EXPECT_EQ(Num(Get(tr, "determinant")), det);

    // append: lhs after this; a matrix appended to itself squares.
    const Value sq = New("flash.geom.Matrix3D", {2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    (void)Do(sq, "append", {sq});
    // x' = 2x + 1 applied twice is 4x + 3. The product must not overwrite its operand while
    // reading it: done in place, M[3] would use the new 4 and come out as 5.
    EXPECT_EQ(M3(sq).M[0], 4);
    EXPECT_EQ(M3(sq).M[3], 3);
    (void)Do(sq, "append", {Null()});
    EXPECT_EQ(Raised(), "TypeError 1009");

    (void)Do(sq, "decompose");
    // Error 1001 is the "not implemented" error. recompose raises it for a null argument too,
    // rather than 1009, so the argument is not checked first.
    EXPECT_EQ(Raised(), "Error 1001");
    (void)Do(sq, "recompose", {Null()});
    EXPECT_EQ(Raised(), "Error 1001");
    const Value clone = Do(sq, "clone");
    // Also shows that the failed calls above left the matrix as it was. The clone has no owner, so
    // translations on it count as stored twips.
    EXPECT_EQ(M3(clone).M[3], 3);
    EXPECT_EQ(M3(clone).GetOwner(), nullptr);
}

TEST_F(Geom3D, TransformVectorsStoresAndStops)
{
    const Value m = New("flash.geom.Matrix3D", {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});
    // An empty growable vector: the call extends it as it stores. The first triple gives 1, 2, 3
    // and the second 2, 3, 4.
    const Value out = Numbers({});
    (void)Do(m, "transformVectors", {Numbers({0, 0, 0, 1, 1, 1}), out});
    EXPECT_EQ(Raised(), "");
    EXPECT_EQ(Elements(out), (std::vector<double>{1, 2, 3, 2, 3, 4}));
    const Value partial = Numbers({});
    (void)Do(m, "transformVectors", {Numbers({0, 0, 0, 1}), partial});
    const std::vector<double> e = Elements(partial);
    // Four inputs make one full triple and a started one, and both produce three outputs. The size
    // is asserted first because e[4] is read next.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_TRUE(std::isnan(e[4])) << "an incomplete triple reads NaN";
    const Value fixedEmpty = Numbers({}, true);
    (void)Do(m, "transformVectors", {Numbers({1, 2, 3}), fixedEmpty});
    // A fixed vector of length 0 has no slot for the first result, so that store raises the
    // out-of-range error and nothing is kept.
    EXPECT_EQ(Raised(), "RangeError 1125");
    EXPECT_TRUE(Elements(fixedEmpty).empty());
    (void)Do(m, "transformVectors", {Null(), out});
    EXPECT_EQ(Raised(), "TypeError 1009");
}

TEST_F(Geom3D, InterpolateAndPointAtPaths)
{
    const Value id = New("flash.geom.Matrix3D");
    // A half turn about z. Midway to it the cosine is 0 and the sine is 1 or -1, since both
    // directions are equally short; hence the absolute value below.
    const Value half = New("flash.geom.Matrix3D", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const Value mid = Do(id, "interpolate", {id, half, Number(0.5)});
    EXPECT_NEAR(M3(mid).M[0], 0, 1e-12);
    EXPECT_NEAR(std::fabs(M3(mid).M[1]), 1, 1e-12) << "a quarter turn about z";
    const Value nan = New("flash.geom.Matrix3D", {NaN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const Value none = Do(id, "interpolate", {nan, half, Number(0.5)});
    EXPECT_EQ(M3(none).M[0], 1) << "a NaN source leaves the identity";
    // Starts with scale 2 so that an untouched matrix can be told from one reset to the identity.
    const Value to = New("flash.geom.Matrix3D", {2, 0, 0, 4, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    (void)Do(to, "interpolateTo", {nan, Number(1)});
    EXPECT_EQ(M3(to).M[0], 2);
    (void)Do(id, "interpolate", {Null(), id, Number(0)});
    EXPECT_EQ(Raised(), "TypeError 1009");

    struct Case
    {
        const char* name;
        std::vector<double> m;
        // The target is in the units of the matrix's own translation. In "scale kept" both have x
        // = 5, so the target lies straight along -z and the block keeps its scale of 2. By default
        // the -z side faces the target, so "towards +x" expects a third column of -1, 0, 0.
        G::Vec3 position;
        // When false, PointAt receives a null pointer and uses its defaults, which differs from
        // passing a zero vector.
        bool withAt, withUp;
        G::Vec3 at, up;
        std::vector<double> expect; // the 3x3 block row by row; empty: unchanged
    } cases[] = {
        {"already facing",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {0, 0, -10},
         false,
         false,
         {},
         {},
         {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"towards +x",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {10, 0, 0},
         false,
         false,
         {},
         {},
         {0, 0, -1, 0, 1, 0, 1, 0, 0}},
        {"too close",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {0.001, 0, 0},
         false,
         false,
         {},
         {},
         {}},
        {"scale kept",
         {2, 0, 0, 5, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},
         {5, 0, -10},
         false,
         false,
         {},
         {},
         {2, 0, 0, 0, 2, 0, 0, 0, 2}},
        {"straight behind",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {0, 0, 10},
         false,
         false,
         {},
         {},
         {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
        {"up along at",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {0, 10, 0},
         true,
         true,
         {0, 1, 0},
         {0, -1, 0},
         {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        // PointAt works in place, so it gets a copy and c.m stays available for comparison.
        double m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = c.m[i];
        const bool changed =
            G::PointAt(m, c.position, c.withAt ? &c.at : nullptr, c.withUp ? &c.up : nullptr);
        // An empty expect list stands for the answer false. "up along at" expects true even though
        // its block comes out as the identity it started from.
        EXPECT_EQ(changed, !c.expect.empty()) << c.name;
        if (c.expect.empty())
        {
            // Compared exactly, because a refused call must not write to the matrix at all.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(m[i], c.m[i]) << c.name;
            continue;
        }
        // The matrix has four columns and the expected block three, hence the two strides; the
        // translation column is checked separately.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(m[4 * r + k], c.expect[3 * r + k], 1e-5)
                    << c.name << " (" << r << "," << k << ")";
        EXPECT_EQ(m[3], c.m[3]) << c.name << ": the translation does not move";
        EXPECT_TRUE(G::IsFinite(m, 16)) << c.name;
    }
}

// Random affine matrices: interpolating a matrix with itself gives it back, and pointAt never leaves a
// non-finite matrix.
TEST_F(Geom3D, RandomAffineMatricesInterpolateToThemselves)
{
    // A fixed seed makes runs repeatable, so the matrix number in a failure message can be reached
    // again.
    std::mt19937_64 rng(116);
    std::uniform_real_distribution<double> scale(0.1, 10), skew(-1, 1), angle(-M_PI, M_PI),
        shift(-1000, 1000), unit(0, 1);
    for (int n = 0; n < 10000; ++n)
    {
        G::Components c;
        // Scales stay at 0.1 or above, which keeps them away from zero, where a rotation could not
        // be recovered from the matrix.
        c.S = {scale(rng), scale(rng), scale(rng)};
        c.K = {skew(rng), skew(rng), skew(rng)};
        // A quaternion holds the sine and cosine of half the angle.
        const double h = angle(rng) / 2;
        G::Vec3 axis{skew(rng), skew(rng), skew(rng)};
        // The small term prevents a division by zero for an axis of length zero.
        const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z) + 1e-9;
        c.Q = {axis.x / len * std::sin(h), axis.y / len * std::sin(h), axis.z / len * std::sin(h),
               std::cos(h)};
        c.T = {shift(rng), shift(rng), shift(rng)};
        double m[16], out[16];
        G::Recompose(m, c);
        // out starts as the identity, so a call that wrote nothing would show up as a mismatch
        // below.
        G::SetIdentity(out);
        const double t = unit(rng);
        G::Interpolate(out, m, m, t);
        // The tolerance is absolute up to 1 and relative above it: a translation of 1000 may be
        // off by 1e-6.
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(out[i], m[i], 1e-9 * std::max(1.0, std::fabs(m[i])))
                << "matrix " << n << " element " << i;
        // This step overwrites m, so it has to follow the comparison with out. The answer of
        // PointAt is ignored because a refusal is acceptable too.
        G::Vec3 target{shift(rng), shift(rng), shift(rng)};
        (void)G::PointAt(m, target, nullptr, nullptr);
        ASSERT_TRUE(G::IsFinite(m, 16)) << "matrix " << n;
    }
}

TEST_F(Geom3D, PerspectiveProjectionAndUtils3D)
{
    const Value p = New("flash.geom.PerspectiveProjection");
    EXPECT_EQ(Num(Get(p, "fieldOfView")), 55);
    // Half the default width over the tangent of half the angle: 250 / tan(27.5 degrees) is about
    // 480.2455.
    EXPECT_NEAR(Num(Get(p, "focalLength")), 480.2455, 1e-4);
    const Value center = Get(p, "projectionCenter");
    EXPECT_EQ(Num(Get(center, "x")), 250);

    // Without a movie the view is the default 500 pixels wide.
    EXPECT_TRUE(Set(p, "fieldOfView", Number(90)));
    // In double arithmetic the tangent of 45 degrees comes out just below 1, so the quotient lands
    // just above 250.
    EXPECT_EQ(Num(Get(p, "focalLength")), 250.00000000000003);
    EXPECT_TRUE(Set(p, "focalLength", Number(250)));
    // Field of view and focal length describe one setting: a focal length equal to half the width
    // gives 45 degrees either side, so 90.
    EXPECT_EQ(Num(Get(p, "fieldOfView")), 90);
    EXPECT_TRUE(Set(p, "fieldOfView", Number(55.123456789)));
    // The angle is kept in single precision, which holds about seven digits. The centre's
    // coordinates below are rounded in the same way.
    EXPECT_EQ(Num(Get(p, "fieldOfView")), 55.12345504760742);
    EXPECT_TRUE(Set(p, "projectionCenter", New("flash.geom.Point", {0.1, 0.2})));
    EXPECT_EQ(Num(Get(Get(p, "projectionCenter"), "x")), 0.10000000149011612);
    EXPECT_FALSE(Set(p, "projectionCenter", Null()));
    EXPECT_EQ(Raised(), "TypeError 1009");
    // FOV 0 and focal length 0 are ignored by the constructor.
    EXPECT_EQ(Num(Get(New("flash.geom.PerspectiveProjection", {0, 0}), "fieldOfView")), 55);

    // A new projection, because p no longer has its default angle.
    const Value fresh = New("flash.geom.PerspectiveProjection");
    const Value pm = Do(fresh, "toMatrix3D");
    const std::vector<double> raw = Elements(Get(pm, "rawData"));
    ASSERT_EQ(raw.size(), 16u);
    // The constant is 27.5 degrees in radians, half of the default 55. The focal length is rounded
    // to float before it enters the matrix.
    EXPECT_EQ(raw[0], double(float(250 / std::tan(0.4799655442984406))));
    // In column order, elements 11 and 15 are the z and w factors of the last row. With 1 and 0, w
    // becomes the point's z, which is what makes distant points shrink.
    EXPECT_EQ(raw[11], 1);
    EXPECT_EQ(raw[15], 0);

    const Value utils = Class(Classes::Utils3DType);
    const double f = raw[0];
    const Value projected = Do(utils, "projectVector", {pm, New("flash.geom.Vector3D", {10, 20, 100})});
    // w is 100 here, so x is f * 10 / 100. z is divided by w as well and ends up as 1.
    EXPECT_NEAR(V3(projected).X, f * 10 / 100, 1e-9);
    EXPECT_NEAR(V3(projected).Y, f * 20 / 100, 1e-9);
    EXPECT_NEAR(V3(projected).Z, 1, 1e-12);
    const Value affine = New("flash.geom.Matrix3D", {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // With a last row of 0, 0, 0, 1 the divisor is 1, and the stored translation is added
    // unscaled: 1 + 5 = 6.
    EXPECT_EQ(V3(Do(utils, "projectVector", {affine, New("flash.geom.Vector3D", {1, 2, 3})})).X, 6);

    const Value out = Numbers({}), uvt = Numbers({});
    (void)Do(utils, "projectVectors", {pm, Numbers({10, 20, 100, 0, 0, 50}), out, uvt});
    EXPECT_EQ(Raised(), "");
    const std::vector<double> u = Elements(uvt), o = Elements(out);
    // Two input points give three uvt numbers and two output numbers each.
    ASSERT_EQ(u.size(), 6u);
    ASSERT_EQ(o.size(), 4u);
    // The third number of each uvt triple is 1 / w, and w is the first point's z of 100.
    EXPECT_EQ(u[2], 1.0 / 100);
    EXPECT_EQ(u[0], 0);
    EXPECT_NEAR(o[0], f * 10 / 100, 1e-9);

    (void)Do(utils, "projectVectors", {pm, Numbers({1, 2, 3}), out, Null()});
    EXPECT_EQ(Raised(), "TypeError 1009");
    // A fixed output too short: nothing is written.
    const Value fixedOut = Numbers({}, true);
    (void)Do(utils, "projectVectors", {pm, Numbers({1, 2, 3}), fixedOut, Numbers({})});
    // Unlike transformVectors, which raises 1125 for a fixed output that is too short, this call
    // ends without an error.
    EXPECT_EQ(Raised(), "");
    EXPECT_TRUE(Elements(fixedOut).empty());
    // A four-element input with a fixed temporary stops at its first failing store.
    (void)Do(utils, "projectVectors", {pm, Numbers({1, 2, 3, 4}, true), Numbers({}), Numbers({})});
    EXPECT_EQ(Raised(), "RangeError 1125");

    const Value towards = Do(utils, "pointTowards",
                             {Number(0), New("flash.geom.Matrix3D"), New("flash.geom.Vector3D", {10, 0, 0})});
    // The first argument, 0, asks for none of the turn, so the orientation stays the identity. A
    // complete turn towards +x would bring M[0] to 0, as in the table above.
    EXPECT_NEAR(M3(towards).M[0], 1, 1e-9);
}

} // namespace

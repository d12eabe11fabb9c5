// flash.geom.Transform on a movie of the movie root: the unit conversions between script pixels and
// the display object's twips and floats, the products up the display list, pixel bounds, a Transform
// made by script, and a Transform kept after its object is gone.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"

#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace DisplayTest
{

namespace
{

// Each test reads a display object's Transform from script and checks it against the runtime
// object behind the same Value, so both sides of the unit conversion are covered.
class TransformMembers : public DisplayMovieFixture
{
protected:
    Value TransformOf(const Value& object) { return Get(object, "transform"); }
    // Each call runs the geometry getter again, so the number is what the object holds now and not
    // a field of a value read earlier.
    double Field(const Value& object, const char* geometry, const char* field)
    {
        return Number(Get(Get(object, geometry), field));
    }
};

TEST_F(TransformMembers, MatrixGoesThroughTwipsAndSinglePrecision)
{
    const Value square = SquareAt(0);
    const Value t = TransformOf(square);
    Set(t, "matrix", Geom("flash.geom.Matrix", {1, 0, 0, 1, 100.5, 50}));
    EXPECT_EQ(Take(), Thrown{});
    Fx::DisplayObject* d = RuntimeOf(square);
    // The runtime matrix counts twips, 20 to a pixel: 100.5 * 20 = 2010.
    EXPECT_EQ(d->GetMatrix().Tx(), 2010.0f);
    Fx::GeomData g;
    EXPECT_EQ(d->GetGeomData(&g)->X, 2010);
    EXPECT_EQ(Field(t, "matrix", "tx"), 100.5);
    EXPECT_EQ(Number(Get(square, "x")), 100.5);

    Set(t, "matrix", Geom("flash.geom.Matrix", {2, 0, 0, 3, 0.123, 0}));
    // The expected value repeats the round trip in float: 0.123 is narrowed, multiplied by 20 when
    // stored and by 0.05 when read. Doing the sum in double would give a neighbouring number and
    // fail the exact comparison.
    EXPECT_EQ(Field(t, "matrix", "tx"), double(float(0.123f * 20.0f) * 0.05f));
    EXPECT_NE(Field(t, "matrix", "tx"), 0.123);
    EXPECT_EQ(Number(Get(square, "scaleX")), 2);
    EXPECT_EQ(Number(Get(square, "scaleY")), 3);
    // Script owns the placement from now on.
    EXPECT_FALSE(d->GetAcceptAnimMoves());
    // A later scale setter starts from the assigned matrix.
    Set(square, "scaleX", Num(1));
    // Only a changes, from 2 to 1, while d keeps the 3 of the assigned matrix. A setter that
    // worked from older scale values would lose it.
    EXPECT_EQ(Field(t, "matrix", "a"), 1);
    EXPECT_EQ(Field(t, "matrix", "d"), 3);
}

TEST_F(TransformMembers, ColorTransformGoesThroughFloatsAndTheOffsetScale)
{
    const Value square = SquareAt(0);
    const Value t = TransformOf(square);
    Set(t, "colorTransform", Geom("flash.geom.ColorTransform", {0.3, 1, 1, 1, 100, 0, 0, 0}));
    // The value is one single-precision step, 2^-17, above 100, which is what is left after the
    // offset is scaled down to a float and back. The comparison is exact on purpose.
    EXPECT_EQ(Field(t, "colorTransform", "redOffset"), 100.00000762939453);
    // This is the float nearest to 0.3, widened to double.
    EXPECT_EQ(Field(t, "colorTransform", "redMultiplier"), 0.30000001192092896);
    // Null resets the colour transform to the identity and raises nothing.
    Set(t, "colorTransform", Null());
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_TRUE(RuntimeOf(square)->GetCxform().IsIdentity());
}

TEST_F(TransformMembers, ConcatenatedValuesMultiplyUpTheDisplayList)
{
    const Value parent = New("flash.display.Sprite"), child = New("flash.display.Sprite");
    Call(parent, "addChild", {child});
    Set(parent, "x", Num(10));
    Set(child, "scaleX", Num(2));
    Set(child, "scaleY", Num(2));
    Set(parent, "alpha", Num(0.5));
    Set(child, "alpha", Num(0.5));
    const Value m = Get(TransformOf(child), "concatenatedMatrix");
    // The child's scale applies first and the parent's move after it, so tx stays 10. Multiplied
    // in the other order it would be 20.
    EXPECT_EQ(Text(m), "(a=2, b=0, c=0, d=2, tx=10, ty=0)");
    // The alphas multiply: 0.5 * 0.5 = 0.25.
    EXPECT_EQ(Field(TransformOf(child), "concatenatedColorTransform", "alphaMultiplier"), 0.25);
}

TEST_F(TransformMembers, PixelBoundsRoundHalvesAwayFromZero)
{
    const Value square = SquareAt(0);
    Set(square, "x", Num(-1.5));
    const Value b = Get(TransformOf(square), "pixelBounds");
    // Adding a half and taking the floor would turn -1.5 into -1; the expected left edge is -2.
    // The positive case below gives 2.
    EXPECT_EQ(Fields(b), "-2 0 20 20");
    Set(square, "x", Num(1.5));
    EXPECT_EQ(Fields(Get(TransformOf(square), "pixelBounds")), "2 0 20 20");
}

TEST_F(TransformMembers, TransformOfNothingAndNullArguments)
{
    // A number is no display object, so this Transform has no target. Its plain getters answer
    // null, while the concatenated ones answer identities.
    const Value made = New("flash.geom.Transform", {Num(1)});
    EXPECT_EQ(Text(Get(made, "matrix")), "null");
    EXPECT_EQ(Text(Get(made, "colorTransform")), "null");
    EXPECT_EQ(Text(Get(made, "pixelBounds")), "null");
    EXPECT_EQ(Text(Get(made, "concatenatedMatrix")), "(a=1, b=0, c=0, d=1, tx=0, ty=0)");
    EXPECT_EQ(Number(Get(Get(made, "concatenatedColorTransform"), "alphaMultiplier")), 1);
    // A setter without a target does nothing and raises nothing.
    Set(made, "colorTransform", Geom("flash.geom.ColorTransform", {0, 0, 0, 0}));
    EXPECT_EQ(Take(), Thrown{});
    Call(TransformOf(SquareAt(0)), "getRelativeMatrix3D", {Null()});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 2007}));
}

TEST_F(TransformMembers, Matrix3DLinksAndUnits)
{
    const Value square = SquareAt(1);
    const Value t = TransformOf(square);
    const Value m = Get(t, "matrix3D");
    // The native object shows what script cannot: which display object the matrix is linked to and
    // its raw elements.
    auto* linked = dynamic_cast<AS3::instance::Matrix3D*>(AS3::Classes::ObjectOf(m));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->GetOwner(), RuntimeOf(square));
    // The second square stands at x = 20 pixels, which is 400 twips. Converting this matrix again
    // on assignment would give 8000.
    EXPECT_EQ(linked->M[3], 400) << "twips, unconverted";
    // Assigning the object's own matrix3D back leaves it in place.
    Set(t, "matrix3D", m);
    EXPECT_EQ(RuntimeOf(square)->GetMatrix3D().M[0][3], 400.0f);
    EXPECT_EQ(Number(Get(square, "x")), 20);
    // A linked matrix moves its object; an appended translation is taken in pixels.
    Call(m, "appendTranslation", {Num(100), Num(0), Num(0)});
    // 400 twips plus 100 pixels * 20 is 2400.
    EXPECT_EQ(RuntimeOf(square)->GetMatrix3D().M[0][3], 2400.0f);
    // An unlinked matrix is taken in pixels.
    const Value plain = New("flash.geom.Matrix3D", {});
    Call(plain, "appendTranslation", {Num(5), Num(0), Num(0)});
    Set(t, "matrix3D", plain);
    // The assignment replaces the earlier position: 5 pixels * 20 = 100 twips, with nothing left
    // of the 2400.
    EXPECT_EQ(RuntimeOf(square)->GetMatrix3D().M[0][3], 100.0f);
    Fx::GeomData g;
    EXPECT_EQ(RuntimeOf(square)->GetGeomData(&g)->X, 100);
    // The relative matrix of an object to itself is the identity, and is not linked.
    const Value self3D = Call(t, "getRelativeMatrix3D", {square});
    auto* relative = dynamic_cast<AS3::instance::Matrix3D*>(AS3::Classes::ObjectOf(self3D));
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative->GetOwner(), nullptr);
    // Indexes 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix. The tolerance leaves room for
    // float rounding in the product.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(relative->M[i], i % 5 == 0 ? 1 : 0, 1e-4) << i;
    // Null returns the object to 2-D where it stands.
    Set(t, "matrix3D", Null());
    EXPECT_FALSE(RuntimeOf(square)->Is3D());
    // The 3-D translation of 100 twips carries over into the 2-D matrix, so the object does not
    // jump.
    EXPECT_EQ(RuntimeOf(square)->GetMatrix().Tx(), 100.0f);
}

TEST_F(TransformMembers, PerspectiveProjectionFollowsTheVisibleFrame)
{
    const Value square = SquareAt(0);
    const Value t = TransformOf(square);
    EXPECT_EQ(Text(Get(t, "perspectiveProjection")), "null");
    const Value p = New("flash.geom.PerspectiveProjection", {});
    Set(p, "fieldOfView", Num(90));
    Set(t, "perspectiveProjection", p);
    const Render::RectF frame = Movie->GetVisibleFrameRect();
    // Focal length is half the frame width over the tangent of half the angle. At 90 degrees the
    // tangent is about 1, so it is about half the width, in pixels; the runtime object holds it in
    // twips.
    const double expected = double((frame.x2 - frame.x1) * 0.5f) / std::tan(90 * 0.5 * M_PI / 180);
    EXPECT_EQ(Number(Get(p, "focalLength")), expected);
    EXPECT_FLOAT_EQ(float(RuntimeOf(square)->GetFocalLength()), float(expected * 20));
    const Value read = Get(t, "perspectiveProjection");
    ASSERT_NE(Text(read), "null");
    EXPECT_EQ(Number(Get(read, "fieldOfView")), 90);
    // A linked projection writes through.
    Set(read, "fieldOfView", Num(60));
    EXPECT_FLOAT_EQ(float(RuntimeOf(square)->GetFieldOfView()), 60.0f);
    // Null stores zeros; the object keeps a record of them.
    Set(t, "perspectiveProjection", Null());
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(RuntimeOf(square)->GetFieldOfView(), 0);
    EXPECT_EQ(RuntimeOf(square)->GetFocalLength(), 0);
}

TEST_F(TransformMembers, AKeptTransformOfACollectedObjectWorksOnNothing)
{
    // These three outlive the inner block, so script still holds the Transform, the matrix and the
    // projection when the sprite is gone.
    Value t, m, p;
    {
        Value sprite = New("flash.display.Sprite");
        t = TransformOf(sprite);
        auto* target = dynamic_cast<AS3::TransformTarget*>(AS3::Classes::ObjectOf(t));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetTransformObject(), RuntimeOf(sprite));
        m = Get(t, "matrix3D");
        Set(sprite, "z", Num(0));
        p = New("flash.geom.PerspectiveProjection", {});
        Set(t, "perspectiveProjection", p);
    }
    // The collection must follow the block, since the test's own Value for the sprite is released
    // at its closing brace.
    Root().ForceCollectGarbage(2);
    auto* linked = dynamic_cast<AS3::instance::Matrix3D*>(AS3::Classes::ObjectOf(m));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->GetOwner(), nullptr);
    // With the owner cleared, the matrix and the projection change only themselves. A stale link
    // would write into a freed object here.
    Call(m, "appendTranslation", {Num(1), Num(2), Num(3)});
    Set(p, "fieldOfView", Num(30));
    EXPECT_EQ(Take(), Thrown{});
    auto* target = dynamic_cast<AS3::TransformTarget*>(AS3::Classes::ObjectOf(t));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetTransformObject(), nullptr);
    EXPECT_EQ(Text(Get(t, "matrix")), "null");
    Set(t, "matrix", Geom("flash.geom.Matrix", {2, 0, 0, 2, 0, 0}));
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Get(t, "concatenatedMatrix")), "(a=1, b=0, c=0, d=1, tx=0, ty=0)");
}

} // namespace

} // namespace DisplayTest

// Script geometry of display objects on a real movie and render tree: the setter table's edges, the
// 3-D transform against hand-worked products, perspective, and points carried to the stage and back.
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/PointSource.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/FakeScriptRoot.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

namespace
{

using namespace FakeCore;
using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::PointF;
using Render::RectF;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A plain object with fixed local bounds (twips); a root passes for the interactive stage, which is
// where objects find their movie.
class Box final : public DisplayObject
{
public:
    // A parent must already have a render node that is a container, because the constructor hangs
    // its own node under it with an unchecked cast. Boxes satisfy this, since their nodes are
    // created as tree containers. Without that link, node flags set on a child could not reach its
    // ancestors' nodes.
    Box(AS3::ScriptRoot* root, DisplayObjectBase* parent, RectF bounds, bool stage = false)
        : DisplayObject(root, parent, 1), Bounds(bounds)
    {
        if (stage) Flags |= Flag_Interactive;
        if (parent) static_cast<Render::TreeContainer*>(parent->GetRenderNode())->Add(GetRenderNode());
    }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeContainer();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // Returns the axis-aligned box that encloses the transformed bounds. Empty bounds stay empty
    // whatever the matrix, so a translation cannot turn them into a rectangle somewhere else.
    RectF GetBounds(const Matrix2x4& m) const override
    {
        return Bounds.IsEmpty() ? RectF{} : m.EncloseTransform(Bounds);
    }

    RectF Bounds;
};

// Builds a fresh movie with one interactive root for each test, in dependency order: support,
// memory context, movie, then the stage box. TearDown runs the other way, because the boxes live
// on the context's heap.
class Geometry : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Support.Adopt(new FakeAS3Support());
        Context.Adopt(Support->CreateMemoryContext("MovieView \"geometry\"", MemoryParams(), false));
        ASSERT_TRUE(Context);
        Movie.Adopt(static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr())));
        ASSERT_TRUE(Movie);
        // A borrowed pointer, read only after the movie has been created and passed to each box
        // that Make builds.
        Root = Support->LastRoot;
        // A 640 x 480 stage shown 1:1.
        Movie->VisibleFrameRect = {0, 0, 12800, 9600};
        // The viewport is in pixels and the frame in twips, 20 to the pixel: 12800 / 20 = 640 and
        // 9600 / 20 = 480.
        Movie->mViewport.Width = 640, Movie->mViewport.Height = 480;
        Stage = Make(nullptr, {0, 0, 12800, 9600}, true);
    }
    void TearDown() override
    {
        // Drops the reference each box was created with. This has to come before the movie and the
        // context are cleared.
        for (Box* b : Made)
            b->Release();
        Movie.Clear();
        Context.Clear();
        Support.Clear();
        KernelFixture::TearDown();
    }

    // The new box belongs to the fixture, which releases it in TearDown, so tests must not release
    // what they get from here. A null parent makes a root, and only one made with stage set can
    // lead its children to the movie.
    Box* Make(DisplayObjectBase* parent, RectF bounds, bool stage = false)
    {
        Box* b = new (Context->GetHeap()) Box(Root, parent, bounds, stage);
        Made.insert(Made.begin(), b); // children go first
        return b;
    }
    // The default bounds are 100 x 50 pixels in twips. The width and height cases depend on these
    // numbers.
    Box* Child(RectF bounds = {0, 0, 2000, 1000}) { return Make(Stage, bounds); }

    Ptr<FakeAS3Support> Support;
    Ptr<MemoryContext> Context;
    Ptr<MovieImpl> Movie;
    FakeScriptRoot* Root = nullptr;
    Box* Stage = nullptr;
    std::vector<Box*> Made;
};

// Expected terms are listed row by row, then the two translations. The Matrix2x4 constructor takes
// its linear terms column by column instead, so the off-diagonal terms swap places between a
// matrix built in a test and the one expected here.
void ExpectMatrix(const Matrix2x4& m, const float (&expected)[6], float tolerance = 1e-4f)
{
    const float got[6] = {m.M[0][0], m.M[0][1], m.M[1][0], m.M[1][1], m.M[0][3], m.M[1][3]};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << "term " << i;
}

// Each row runs its action on a new box and then checks it, so no row sees another's record or
// matrix. Positions and sizes are given in pixels, scales in percent and angles in degrees, while
// the record and the matrix hold twips.
TEST_F(Geometry, SettersKeepTheirTableEdges)
{
    struct Case
    {
        const char* name;
        std::function<void(Box*)> act;
        std::function<void(Box*)> check;
    };
    const Case cases[] = {
        {"x 1.234 stores 24 twips", [](Box* b) { b->SetX(1.234); },
         [](Box* b)
         {
             // 1.234 px is 24.68 twips and is stored as 24, while -0.01 px in the next row is -0.2
             // twips and is stored as -1. Together they pin rounding down, not toward zero.
             EXPECT_EQ(b->Geom->X, 24);
             EXPECT_DOUBLE_EQ(b->GetX(), 1.2);
             EXPECT_EQ(b->GetMatrix().Tx(), 24.0f);
         }},
        {"x -0.01 stores -1 twip", [](Box* b) { b->SetX(-0.01); },
         [](Box* b) { EXPECT_DOUBLE_EQ(b->GetX(), -0.05); }},
        {"NaN x changes nothing, not even the record",
         [](Box* b)
         {
             // The earlier translation gives the ignored call something to preserve: a setter that
             // treated NaN as 0 would show up as a tx of 0.
             b->SetMatrix(Matrix2x4::Translation(100, 0));
             b->SetX(kNaN);
         },
         [](Box* b)
         {
             EXPECT_EQ(b->Geom, nullptr);
             EXPECT_TRUE(b->GetAcceptAnimMoves());
             EXPECT_EQ(b->GetMatrix().Tx(), 100.0f);
         }},
        {"infinite x moves to 0",
         [](Box* b)
         {
             b->SetMatrix(Matrix2x4::Translation(100, 0));
             b->SetX(kInf);
         },
         [](Box* b)
         {
             EXPECT_EQ(b->GetMatrix().Tx(), 0.0f);
             // Unlike NaN, infinity counts as a real script move, so the timeline loses its hold
             // on the object.
             EXPECT_FALSE(b->GetAcceptAnimMoves());
         }},
        // Only the term a setter replaces may be non-finite for its matrix to be applied.
        {"x replaces a NaN tx, y is refused over it",
         [](Box* b)
         {
             // The first SetY would leave the NaN tx in the matrix, so the matrix is not applied
             // and ty stays 0. SetX replaces that very term, after which the second SetY finds a
             // finite matrix and goes through.
             b->SetMatrix(Matrix2x4::Translation(float(kNaN), 0));
             b->SetY(1);
             EXPECT_EQ(b->GetMatrix().Ty(), 0.0f);
             b->SetX(2);
             b->SetY(1);
         },
         [](Box* b)
         {
             EXPECT_EQ(b->Geom->Y, 20);
             EXPECT_EQ(b->GetMatrix(), Matrix2x4::Translation(40, 20));
         }},
        // Without a record the matrix's tx is truncated to whole twips first.
        {"x of 10.7 twips reads 0.5 px", [](Box* b) { b->SetMatrix(Matrix2x4::Translation(10.7f, 0)); },
         [](Box* b) { EXPECT_DOUBLE_EQ(b->GetX(), 0.5); }},
        // Far positions saturate instead of overflowing the twips.
        {"1e12 px saturates",
         [](Box* b)
         {
             b->SetX(1e12);
             b->SetY(-1e12);
         },
         [](Box* b)
         {
             // 1e12 px would be 2e13 twips, far outside 32 bits, so each direction stops at its
             // own limit.
             EXPECT_EQ(b->Geom->X, INT32_MAX);
             EXPECT_EQ(b->Geom->Y, INT32_MIN);
             EXPECT_EQ(b->GetMatrix().Ty(), float(INT32_MIN));
         }},
        {"a 1e12 px matrix reads saturated",
         [](Box* b) { b->SetMatrix(Matrix2x4::Translation(2e13f, -2e13f)); },
         [](Box* b)
         {
             // Here the clamp happens on reading: the matrix itself holds 2e13 twips, and the
             // getter limits that to the integer range before converting to pixels.
             EXPECT_DOUBLE_EQ(b->GetX(), INT32_MAX * 0.05);
             EXPECT_DOUBLE_EQ(b->GetY(), INT32_MIN * 0.05);
         }},
        {"rotation 270 is kept, the matrix turns -90", [](Box* b) { b->SetRotation(270); },
         [](Box* b)
         {
             EXPECT_DOUBLE_EQ(b->GetRotation(), 270);
             // The x axis ends up on -y, which is the same turn as -90 degrees, while the getter
             // still reports the 270 it was given.
             ExpectMatrix(b->GetMatrix(), {0, 1, -1, 0, 0, 0});
         }},
        {"infinite rotation is stored, the matrix kept",
         [](Box* b)
         {
             b->SetRotation(90);
             b->SetRotation(kInf);
         },
         [](Box* b)
         {
             EXPECT_EQ(b->GetRotation(), kInf);
             // These are the terms of the earlier 90 degree turn. The getter and the matrix
             // disagree from here on, which is the expected result.
             ExpectMatrix(b->GetMatrix(), {0, -1, 1, 0, 0, 0});
         }},
        {"x scale 2e16 zeroes the first column", [](Box* b) { b->SetXScale(2e16); },
         [](Box* b)
         {
             // The getter returns the value as set even though the matrix cannot show it; the
             // second column is left alone.
             EXPECT_EQ(b->GetXScale(), 2e16);
             ExpectMatrix(b->GetMatrix(), {0, 0, 0, 1, 0, 0});
         }},
        {"x scale over a zero first column keeps it zero",
         [](Box* b)
         {
             // A zero column has no direction to stretch, so the new scale is recorded but cannot
             // bring the column back. The second column and the translation of 40 must survive.
             b->SetMatrix(Matrix2x4(0, 0, 0, 2, 40, 0));
             b->SetXScale(50);
         },
         [](Box* b)
         {
             EXPECT_EQ(b->GetXScale(), 50);
             ExpectMatrix(b->GetMatrix(), {0, 0, 0, 2, 40, 0});
         }},
        {"scales re-apply to a skewed base",
         [](Box* b)
         {
             b->SetMatrix(Matrix2x4(1, 0, 1, 1, 0, 0)); // x' = x + y
             b->SetYScale(200);
         },
         [](Box* b) {
             // The second column starts as (1, 1), of length sqrt(2). A scale of 200 gives it
             // length 2 along the same direction, hence (sqrt(2), sqrt(2)): the scale sets the
             // column's length and does not multiply the old one.
             ExpectMatrix(b->GetMatrix(), {1, std::sqrt(2.0f), 0, std::sqrt(2.0f), 0, 0});
         }},
        {"z scale +inf changes nothing", [](Box* b) { b->SetZScale(kInf); },
         [](Box* b)
         {
             // An infinite z scale is dropped without creating a record, whereas an infinite z in
             // the next row becomes 0 and still makes the object 3-D.
             EXPECT_EQ(b->Geom, nullptr);
             EXPECT_FALSE(b->Is3D());
         }},
        {"z +inf sets z to 0", [](Box* b) { b->SetZ(kInf); },
         [](Box* b)
         {
             EXPECT_EQ(b->GetZ(), 0);
             EXPECT_TRUE(b->Is3D());
         }},
        {"width 60 px of a 100 px box", [](Box* b) { b->SetWidth(60); },
         [](Box* b)
         {
             EXPECT_DOUBLE_EQ(b->GetXScale(), 60);
             EXPECT_DOUBLE_EQ(b->GetWidth(), 60);
             EXPECT_DOUBLE_EQ(b->GetHeight(), 50);
         }},
        {"a negative scale survives width as its size",
         [](Box* b)
         {
             // Setting the width also touches the other axis: the y scale of -150 comes back as
             // 150 and the flip is gone from the matrix.
             b->SetYScale(-150);
             b->SetWidth(50);
         },
         [](Box* b)
         {
             EXPECT_DOUBLE_EQ(b->GetYScale(), 150);
             ExpectMatrix(b->GetMatrix(), {0.5f, 0, 0, 1.5f, 0, 0});
         }},
        {"height 25 px of a 50 px box", [](Box* b) { b->SetHeight(25); },
         [](Box* b)
         {
             EXPECT_DOUBLE_EQ(b->GetYScale(), 50);
             EXPECT_DOUBLE_EQ(b->GetHeight(), 25);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Box* b = Child();
        c.act(b);
        c.check(b);
    }

    // Empty bounds give width a zero scale.
    Box* empty = Child(RectF{});
    empty->SetWidth(100);
    EXPECT_EQ(empty->GetXScale(), 0);

    // The version-1 engine stores the normalised angle.
    Root->SetVersion(AS3::ScriptRoot::Version_AS2);
    // The version belongs to the root that all boxes of this test share, so the switch must come
    // after the table, whose 270 degree row expects the angle unchanged. Here 270 becomes 270 -
    // 360 = -90, and -200 becomes -200 + 360 = 160.
    Box* old = Child();
    old->SetRotation(270);
    EXPECT_DOUBLE_EQ(old->GetRotation(), -90);
    old->SetXRotation(-200);
    EXPECT_DOUBLE_EQ(old->GetXRotation(), 160);
}

// The scale and rotation setters work from the record's base matrix wherever the object's matrix is
// held: on its node, behind a scroll rectangle, or set aside while the node masks another object. A
// record handed in whole brings its own base matrix, whatever else it says about it.
TEST_F(Geometry, ScaleAndRotationKeepTheBaseMatrixWhereverTheMatrixLives)
{
    // Scale 2 turned 30 degrees, at (100, 40) twips.
    const float c = 2 * std::cos(float(std::numbers::pi / 6)), s = 2 * std::sin(float(std::numbers::pi / 6));
    // Both columns have length 2, so the matrix reads as scale 200 on each axis with a rotation of
    // 30 degrees.
    const Matrix2x4 base(c, s, -s, c, 100, 40);
    struct Place
    {
        const char* name;
        std::function<Box*()> make;
    };
    const Place places[] = {
        {"on its node", [&] { return Child(); }},
        {"behind a scroll rectangle",
         [&]
         {
             Box* b = Child();
             const double window[4] = {10, 20, 110, 70};
             b->SetScrollRect(window);
             return b;
         }},
        {"set aside as a mask",
         [&]
         {
             Box* b = Child();
             Child()->SetMask(b, false);
             // Guards the setup: without a detached matrix this place would only repeat the first
             // one.
             EXPECT_NE(b->DetachedMatrix, nullptr);
             return b;
         }},
    };
    for (const Place& p : places)
        for (bool handedIn : {false, true})
        {
            SCOPED_TRACE(std::string(p.name) + (handedIn ? ", record handed in" : ", record made"));
            Box* b = p.make();
            // Set after the place is prepared, so the matrix goes wherever that place keeps it.
            b->SetMatrix(base);
            if (handedIn)
            {
                GeomData g;
                g.X = 100, g.Y = 40, g.XScale = g.YScale = 200, g.Rotation = 30;
                g.BaseMatrix = base;
                // If these values were taken as given, the steps below would scale from a length
                // of 7 and turn from the wrong angle, and would miss the expected terms.
                g.BaseColumn0 = g.BaseColumn1 = 7, g.BaseAngle = 1; // not base's: derived again
                b->SetGeomData(g);
            }
            // Turning from 30 to 90 degrees keeps both lengths at 2, giving columns (0, 2) and
            // (-2, 0). The x scale of 50 then shortens only the first to (0, 0.5), and the y scale
            // of 100 only the second to (-1, 0).
            b->SetRotation(90);
            ExpectMatrix(b->GetMatrix(), {0, -2, 2, 0, 100, 40});
            b->SetXScale(50);
            ExpectMatrix(b->GetMatrix(), {0, -2, 0.5f, 0, 100, 40});
            // Moves the object between two scale changes: 7 px is 140 twips, and the following
            // SetYScale must keep that position instead of restoring the base matrix's 100.
            b->SetX(7);
            b->SetYScale(100);
            ExpectMatrix(b->GetMatrix(), {0, -1, 0.5f, 0, 140, 40});
        }
}

// A script move creates the record and stops timeline moves. Accepting them again discards the
// record only when the movie carries the continue-animation flag, so the same call is made before
// and after setting it.
TEST_F(Geometry, ScriptMovesStopTheTimelineAndMayHandItBack)
{
    Box* b = Child();
    b->SetY(3);
    EXPECT_FALSE(b->GetAcceptAnimMoves());
    ASSERT_NE(b->Geom, nullptr);
    b->SetAcceptAnimMoves(true);
    EXPECT_NE(b->Geom, nullptr) << "the record stays while the movie does not continue animation";

    Movie->Flags |= MovieImpl::Flag_ContinueAnimation;
    b->SetAcceptAnimMoves(true);
    EXPECT_EQ(b->Geom, nullptr);
    EXPECT_TRUE(b->GetContinueAnimation());
}

TEST_F(Geometry, Transform3DIsTheHandWorkedProduct)
{
    struct Case
    {
        const char* name;
        double x, y, z, xScale, yScale, zScale, rotation, xRotation, yRotation;
        // Rows of the 3 x 4 matrix with the translation in the last column. X and y arrive there
        // in twips, so 1 and 2 px give 20 and 40, while z is carried unscaled and 50 stays 50.
        float expected[3][4];
    };
    const Case cases[] = {
        {"z alone", 0, 0, 50, 100, 100, 100, 0, 0, 0, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 50}}},
        // S first: x doubled, then turned onto -z by the y rotation.
        {"scale then y rotation",
         0,
         0,
         50,
         200,
         100,
         100,
         0,
         0,
         90,
         {{0, 0, 1, 0}, {0, 1, 0, 0}, {-2, 0, 0, 50}}},
        // Rx then Rz: x -> y, y -> z, z -> x.
        {"x rotation then z rotation",
         1,
         2,
         0,
         100,
         100,
         100,
         90,
         90,
         0,
         {{0, 0, 1, 20}, {1, 0, 0, 40}, {0, 1, 0, 0}}},
        {"all three with scales",
         0,
         0,
         10,
         100,
         300,
         50,
         90,
         90,
         90,
         {{0, 0, 0.5f, 0}, {0, 3, 0, 0}, {-1, 0, 0, 10}}},
    };
    // The rows pin the order scale, x rotation, y rotation, z rotation. In the last one, y goes to
    // z, then x, then back to y, keeping its scale of 3; z goes to -y and then to x with 0.5; x
    // goes to -z and stays there.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Box* b = Child();
        b->SetX(c.x);
        b->SetY(c.y);
        b->SetXScale(c.xScale);
        b->SetYScale(c.yScale);
        b->SetZScale(c.zScale);
        b->SetRotation(c.rotation);
        b->SetXRotation(c.xRotation);
        b->SetYRotation(c.yRotation);
        b->SetZ(c.z);
        // This must hold for the row that ends with z at 0 as well.
        ASSERT_TRUE(b->Is3D());
        const Matrix3x4 m = b->GetMatrix3D();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(m.M[i][j], c.expected[i][j], 1e-5f) << i << "," << j;
    }
}

TEST_F(Geometry, ZMakesTheNodeThreeDAndTellsItsAncestors)
{
    Box* middle = Child();
    Box* leaf = Make(middle, {0, 0, 100, 100});
    EXPECT_FALSE(leaf->HasAny3D(true));
    leaf->SetZ(5);
    EXPECT_TRUE(leaf->RenderNode->GetReadOnlyData()->Is3D());
    for (DisplayObjectBase* a :
         {static_cast<DisplayObjectBase*>(middle), static_cast<DisplayObjectBase*>(Stage)})
    {
        EXPECT_FALSE(a->Is3D());
        // Ancestors are only marked as having a 3-D descendant; they do not become 3-D themselves.
        EXPECT_TRUE(a->RenderNode->GetReadOnlyData()->Flags & Render::NodeFlag_3DDescendant);
    }
    // The new box has no 3-D state of its own and answers true because of its parent. The search
    // goes upward only, so the middle box, which merely contains the 3-D leaf, answers false.
    EXPECT_TRUE(Make(leaf, {})->HasAny3D(true));
    EXPECT_FALSE(middle->HasAny3D(true));
}

TEST_F(Geometry, PerspectiveCentresAndDefaults)
{
    Box* b = Child();
    EXPECT_EQ(b->GetFieldOfView(), 0);
    b->SetFocalLength(kInf); // taken as 0: nothing to project with
    Matrix3x4 view;
    Render::Matrix4x4 projection;
    EXPECT_FALSE(b->GetViewMatrix3D(&view, false));

    // A zero field of view with a focal length projects with 55 degrees, centred on the frame.
    b->SetFocalLength(400);
    ASSERT_TRUE(b->GetViewMatrix3D(&view, false));
    ASSERT_TRUE(b->GetProjectionMatrix3D(&projection, false));
    // The view moves the frame's centre to the origin: half of 12800 and half of 9600, with
    // opposite signs for x and y.
    EXPECT_FLOAT_EQ(view.M[0][3], -6400);
    EXPECT_FLOAT_EQ(view.M[1][3], 4800);
    EXPECT_FLOAT_EQ(projection.M[3][2], -1);
    // The horizontal term is twice the focal length over the frame width, 800 / 12800 = 0.0625,
    // with the focal length used as given.
    EXPECT_FLOAT_EQ(projection.M[0][0], 2 * 400 / 12800.0f);

    // A NaN centre must not stick: the finite one that follows takes effect, and its x reaches the
    // view negated and otherwise unchanged.
    b->SetProjectionCenter(float(kNaN), 10);
    b->SetProjectionCenter(100, 200);
    ASSERT_TRUE(b->GetViewMatrix3D(&view, false));
    EXPECT_FLOAT_EQ(view.M[0][3], -100);

    // A child without its own perspective inherits, down to the stage.
    Box* inner = Make(b, {0, 0, 100, 100});
    ASSERT_TRUE(inner->GetProjectionMatrix3D(&projection, true));
    // With false only the object's own perspective counts, and this box has none.
    EXPECT_FALSE(inner->GetProjectionMatrix3D(&projection, false));
}

TEST_F(Geometry, PointsRoundTripThroughTheStage)
{
    struct Case
    {
        const char* name;
        std::function<void(Box*)> place;
    };
    const Case cases[] = {
        {"2-D: moved, scaled and turned",
         [](Box* b)
         {
             b->SetX(120);
             b->SetY(-35.5);
             b->SetXScale(150);
             b->SetRotation(30);
         }},
        {"3-D: pushed back and turned about y",
         [](Box* b)
         {
             b->SetX(200);
             b->SetZ(300);
             b->SetYRotation(40);
         }},
        {"3-D: turned about x under a perspective stage",
         [this](Box* b)
         {
             // The field of view stays on the shared stage, so this row has to remain last or
             // later rows would also run under perspective.
             Stage->SetFieldOfView(70);
             b->SetY(100);
             b->SetXRotation(-25);
         }},
    };
    // In twips. The last point lies outside the box's 2000 x 1000 bounds, since the conversion
    // must not depend on them.
    const PointF points[] = {{0, 0}, {1000, 600}, {-250, 1800}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stage->SetMatrix(Matrix2x4(1, 0, 0, 1, 400, 200));
        Box* b = Child();
        c.place(b);
        for (PointF p : points)
        {
            // The result starts at a value more than the tolerance away from every test point, so
            // a call that leaves it untouched fails.
            PointF stage, back{-1, -1};
            b->LocalToGlobal(&stage, p.x, p.y, 0);
            // The stage point has no depth, so for the 3-D rows the way back has to find where it
            // meets the object's own z = 0 plane. Half a twip of error is allowed.
            b->GlobalToLocal(&back, stage);
            EXPECT_NEAR(back.x, p.x, 0.5f) << "at " << p.x << "," << p.y;
            EXPECT_NEAR(back.y, p.y, 0.5f) << "at " << p.x << "," << p.y;
        }
    }
}

TEST_F(Geometry, MouseAndWorldMatrixReadLocallyAndNoMovieLeavesPointsAlone)
{
    Stage->SetMatrix(Matrix2x4::Translation(400, 200));
    Box* b = Child();
    b->SetX(120); // 2400 twips
    b->SetY(10);
    Movie->MouseStates[0].X = 4000, Movie->MouseStates[0].Y = 1000;
    // In twips, 4000 less the stage's 400 and the box's 2400 leaves 1200, or 60 px; vertically
    // 1000 - 200 - 200 = 600, or 30 px.
    EXPECT_DOUBLE_EQ(b->GetMouseX(), 60);
    EXPECT_DOUBLE_EQ(b->GetMouseY(), 30);

    // Unlike the full world matrix, this one leaves the root's own matrix out.
    Matrix2x4 world;
    Stage->GetWorldMatrix(&world);
    EXPECT_TRUE(world.IsIdentity());
    b->GetWorldMatrix(&world);
    EXPECT_EQ(world, Matrix2x4::Translation(2400, 200));

    Box* loose = Make(nullptr, {0, 0, 100, 100}); // no interactive root: no movie
    // Neither 7 is a plausible conversion of (100, 100) for an unmoved object, so finding them
    // afterwards shows the output was not written.
    PointF out{7, 7};
    loose->GlobalToLocal(&out, {100, 100});
    EXPECT_EQ(out.x, 7);
    EXPECT_EQ(out.y, 7);
}

// Needs no movie or fixture. FLT_MAX marks a coordinate as unset, and a query on an unset record
// returns false and leaves the output alone.
TEST(PointSource, StaysInertUntilThePointIsSet)
{
    Lodestone::Fx::PointSource record;
    PointF out{7, 8};
    EXPECT_FALSE(record.GetPoint2D(&out.x, &out.y));
    EXPECT_EQ(out.x, 7);
    EXPECT_EQ(record.HitPoint.x, FLT_MAX);
    EXPECT_TRUE(record.HitProjectionInverse.IsIdentity());

    // One unset coordinate is enough to refuse the query.
    record.NormalizedMouse = {0.5f, FLT_MAX};
    EXPECT_FALSE(record.GetPoint2D(&out.x, &out.y));

    // Orthographic eye straight down z onto a plane moved by 30 and scaled by 2.
    record.NormalizedMouse = {0.5f, -0.25f};
    // The plane maps local x to 2x + 30, so the answer is the inverse: (0.5 - 30) / 2 = -14.75. Y
    // has neither scale nor offset and comes back as -0.25.
    record.HitWorld.M[0][0] = 2, record.HitWorld.M[0][3] = 30;
    ASSERT_TRUE(record.GetPoint2D(&out.x, &out.y));
    EXPECT_FLOAT_EQ(out.x, (0.5f - 30) / 2);
    EXPECT_FLOAT_EQ(out.y, -0.25f);
    // A successful query also stores its result in the record.
    EXPECT_EQ(record.HitPoint.x, out.x);
}

} // namespace

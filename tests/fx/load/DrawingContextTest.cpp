// The drawing context: the compact path data it writes, path and fill bookkeeping, line styles, the
// shape nodes it adds to its container, bounds and hit tests.
#include "fx/load/DrawingContext.h"
#include "render/RenderLimits.h"
#include "tests/fx/load/ShapeTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;

namespace
{

// Each test gets its own render context and a drawing context built on it. The helpers below read
// the result back from the container, so a test sees the shapes that were handed over and not only
// the pen state.
class DrawingContextTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Context = new Render::ContextImpl::Context();
        Drawing.Adopt(new DrawingContext(Context, nullptr));
    }
    // The drawing context goes first because it was built on Context, and the context goes before
    // the kernel fixture that was set up ahead of it. Keep this the reverse of SetUp.
    void TearDown() override
    {
        Drawing.Clear();
        delete Context;
        KernelFixture::TearDown();
    }
    uint32_t Nodes() const { return Drawing->GetContainer()->GetChildCount(); }
    // The casts are unchecked and i must be below Nodes(), which is why the tests assert the node
    // count before they dump a node. The pointer returned holds no reference of its own.
    Render::ShapeMeshProvider* Provider(uint32_t i) const
    {
        auto* node = static_cast<Render::TreeShape*>(Drawing->GetContainer()->GetAt(i));
        return static_cast<Render::ShapeMeshProvider*>(node->GetReadOnlyData()->pProvider.GetPtr());
    }
    std::string NodeDump(uint32_t i) const { return DumpShape(*Provider(i)->GetShape()); }

    Render::ContextImpl::Context* Context = nullptr;
    Ptr<DrawingContext> Drawing;
};

// One edge is written per fresh shape, then checked three ways: the bytes it took, the code in the
// low four bits of its first byte, and the edge read back through the dump.
TEST_F(DrawingContextTest, EdgeCodesAndSizes)
{
    struct Case
    {
        // X and Y are the end point of the edge. CX and CY are the control point and count only
        // when Curve is set.
        const char* Name;
        float X, Y;
        bool Curve;
        float CX, CY;
        unsigned Code, Bytes;
    };
    // The limits follow from the sizes: four bits hold the code and the values share the rest as
    // signed numbers. Two bytes leave 12 bits, so a horizontal edge reaches -2048..2047 and 2048
    // moves to the four-byte code. A line in three bytes has 20 bits, 10 for each value, so
    // -512..511. A curve in three bytes splits 20 bits four ways, giving -16..15, and in eight
    // bytes 60 bits, giving -16384..16383. A zero-length line is still written, as a horizontal
    // one.
    const Case cases[] = {
        {"dx 2047", 2047, 0, false, 0, 0, 0, 2},
        {"dx 2048", 2048, 0, false, 0, 0, 1, 4},
        {"dx -2048", -2048, 0, false, 0, 0, 0, 2},
        {"zero length", 0, 0, false, 0, 0, 0, 2},
        {"dy -2049", 0, -2049, false, 0, 0, 3, 4},
        {"dy 5", 0, 5, false, 0, 0, 2, 2},
        {"line 31,-32", 31, -32, false, 0, 0, 4, 2},
        {"line 511,-512", 511, -512, false, 0, 0, 5, 3},
        {"line 8191,1", 8191, 1, false, 0, 0, 6, 4},
        {"line 8192,1", 8192, 1, false, 0, 0, 7, 8},
        {"curve within -16..15", 15, -16, true, -16, 15, 8, 3},
        {"curve 63", 63, 1, true, 1, 1, 9, 4},
        {"curve 255", 1, 1, true, -256, 1, 10, 5},
        {"curve 1023", 1023, 1, true, 1, 1, 11, 6},
        {"curve 4095", 1, 4095, true, 1, 1, 12, 7},
        {"curve -16384", 1, 1, true, -16384, 1, 13, 8},
        {"curve 16384", 16384, 1, true, 1, 1, 14, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DrawingShapeData shape;
        // The path starts at (0, 0), where an offset and an absolute point are the same numbers,
        // so the expected dump can be built from the case itself.
        shape.StartPath(1, 0, 0, 0, 0, 0);
        // Taken after StartPath so that the path's own header is not counted, and used again below
        // as the position of the edge's first byte.
        const size_t before = shape.GetPathBytes().GetSize();
        if (c.Curve)
            shape.WriteCurve(c.CX, c.CY, c.X, c.Y);
        else
            shape.WriteLine(c.X, c.Y);
        const size_t after = shape.GetPathBytes().GetSize();
        EXPECT_EQ(after - before, c.Bytes);
        EXPECT_EQ(shape.GetPathBytes()[before] & 15u, c.Code);
        shape.EndPath();
        shape.EndShape();
        // %g keeps six significant digits, enough to print the largest value here, 16384, in full.
        char expected[128];
        if (c.Curve)
            std::snprintf(expected, sizeof expected, "(1) 0 0 0 @0,0 Q %g,%g %g,%g;", double(c.CX), double(c.CY),
                          double(c.X), double(c.Y));
        else
            std::snprintf(expected, sizeof expected, "(1) 0 0 0 @0,0 L %g,%g;", double(c.X), double(c.Y));
        EXPECT_EQ(DumpShape(shape), expected);
    }
}

// Minus infinity saturates to 0x80000000, whose low 30 bits are 0, so that path starts at 0. In
// the 1e10 case the line back to 0 steps by -0x7FFFFFFF, whose low 28 bits read 1, and -1 plus 1
// dumps as 0. The dump prints six significant digits, so 0x1FFFFF, which is 2097151, shows as
// 2.09715e+06.
TEST_F(DrawingContextTest, PathStartFieldsAndHostileCoordinates)
{
    struct Case
    {
        float X, Y;
        const char* Dump;
    };
    // Beyond the 32-bit range coordinates saturate (NaN gives 0); a path start keeps 30 bits.
    const Case cases[] = {
        {31, -32, "(2) 1 0 0 @31,-32 L 0,0 L 31,-32;"},
        {8191, -8192, "(2) 1 0 0 @8191,-8192 L 0,0 L 8191,-8192;"},
        {0x1FFFFF, -0x200000, "(2) 1 0 0 @2.09715e+06,-2.09715e+06 L 0,0 L 2.09715e+06,-2.09715e+06;"},
        // 1e10 saturates to 0x7FFFFFFF, whose low 30 bits read -1; the 28-bit closing edge loses the same.
        {NAN, 1e10f, "(2) 1 0 0 @0,-1 L 0,0 L 0,-1;"},
        {-INFINITY, 0, "(2) 1 0 0 @0,0 L 0,0 L 0,0;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Dump);
        // Clear leaves the previous case's node in the container until an update runs, so the
        // update that follows empties it before this case draws.
        Drawing->Clear();
        Drawing->UpdateRenderTree();
        Drawing->BeginSolidFill(0xFF0000FF);
        Drawing->MoveTo(c.X, c.Y);
        Drawing->LineTo(0, 0);
        // Ending the fill writes the closing edge back to the start and adds the node, with no
        // separate update call.
        Drawing->EndFill();
        ASSERT_EQ(Nodes(), 1u);
        EXPECT_EQ(NodeDump(0), c.Dump);
    }
}

TEST_F(DrawingContextTest, LineToWithoutMoveToStartsAtTheOriginAndClosesThere)
{
    Drawing->BeginSolidFill(0xFF00FF00);
    Drawing->LineTo(100, 0);
    Drawing->LineTo(100, 100);
    Drawing->EndFill();
    ASSERT_EQ(Nodes(), 1u);
    // The fill start was never set: closing goes back to (0, 0).
    EXPECT_EQ(NodeDump(0), "(2) 1 0 0 @0,0 L 100,0 L 100,100 L 0,0;");
    Render::FillStyleType f;
    // Style indices count from 1, and 0 stands for no style. The 1 after the parentheses in the
    // dump is this fill.
    Provider(0)->GetShape()->GetFillStyle(1, &f);
    EXPECT_EQ(f.Color, 0xFF00FF00u);
}

// The second MoveTo writes the missing edge back to (10, 10) before it starts a new path with the
// same fill. Both paths belong to one shape, hence the single node.
TEST_F(DrawingContextTest, MoveToInsideAFillClosesTheSubPath)
{
    Drawing->BeginSolidFill(0xFF00FF00);
    Drawing->MoveTo(10, 10);
    Drawing->LineTo(50, 10);
    Drawing->LineTo(50, 50);
    Drawing->MoveTo(200, 200);
    Drawing->CurveTo(250, 200, 250, 250);
    Drawing->EndFill();
    ASSERT_EQ(Nodes(), 1u);
    // The number in parentheses is not an edge count: the first path has three edges and shows 2,
    // the later one has two and shows 1.
    EXPECT_EQ(NodeDump(0), "(2) 1 0 0 @10,10 L 50,10 L 50,50 L 10,10;(1) 1 0 0 @200,200 Q 250,200 250,250 L 200,200;");
}

// The steps build on each other. Each one relies on the selected entry, the entry count and the
// used state that the steps before it left behind, so they can't be reordered or split without new
// setup.
TEST_F(DrawingContextTest, LineStyles)
{
    // Alpha 0 selects no line.
    Drawing->SetLineStyle(20, 0x00FF0000, false, 0, 0, 0, 3);
    EXPECT_EQ(Drawing->GetLineIndex(), 0u);
    EXPECT_TRUE(Drawing->HasNoLineStyle());
    // Width 0 becomes 0.05; the same values twice add one entry.
    Drawing->SetLineStyle(0, 0xFF000000, true, 6, 0x140, 0x20, 2);
    Drawing->SetLineStyle(0, 0xFF000000, true, 6, 0x140, 0x20, 2);
    EXPECT_EQ(Drawing->GetShape()->GetStrokeStyleCount(), 1u);
    Render::StrokeStyleType s;
    Drawing->GetShape()->GetStrokeStyle(1, &s);
    EXPECT_EQ(s.Width, 0.05f);
    // The true argument becomes bit 0x1 and the three values after it are combined in unchanged,
    // which gives 0x167.
    EXPECT_EQ(s.Flags, 0x1u | 6u | 0x140u | 0x20u);
    EXPECT_EQ(s.MiterLimit, 2.0f);
    EXPECT_FALSE(Drawing->HasNoLineStyle());
    // Only the width differs from the entry before, and that is enough for a second entry, which
    // also becomes the selected one.
    Drawing->SetLineStyle(40, 0xFF000000, true, 6, 0x140, 0x20, 2);
    EXPECT_EQ(Drawing->GetShape()->GetStrokeStyleCount(), 2u);
    // Unused: the gradient goes into the selected entry in place.
    Render::ComplexFill* fill = Drawing->LineGradientStyle();
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(Drawing->GetShape()->GetStrokeStyleCount(), 2u);
    // Drawing with the entry makes it used. From here a change in place would also restyle the
    // line already drawn.
    Drawing->LineTo(10, 10);
    // Used: a fresh entry.
    EXPECT_NE(Drawing->LineGradientStyle(), nullptr);
    EXPECT_EQ(Drawing->GetShape()->GetStrokeStyleCount(), 3u);
    // Alpha 0 with a line selected ends the path and drops the line.
    Drawing->SetLineStyle(20, 0x00FF0000, false, 0, 0, 0, 3);
    EXPECT_EQ(Drawing->GetLineIndex(), 0u);
    EXPECT_EQ(Drawing->GetFlags() & DrawingContext::Flag_PathOpen, 0);
    // An infinite width is cut to the widest the strokers draw; NaN is the thinnest line.
    Drawing->SetLineStyle(std::numeric_limits<float>::infinity(), 0xFF00FF00, false, 0, 0, 0, 3);
    // The index is asked for each time, since every new style adds an entry and moves the
    // selection.
    Drawing->GetShape()->GetStrokeStyle(Drawing->GetLineIndex(), &s);
    EXPECT_EQ(s.Width, 2 * Render::StrokeMaxHalfWidth);
    Drawing->SetLineStyle(std::numeric_limits<float>::quiet_NaN(), 0xFF0000FF, false, 0, 0, 0, 3);
    Drawing->GetShape()->GetStrokeStyle(Drawing->GetLineIndex(), &s);
    EXPECT_EQ(s.Width, 0.05f);
    // Out-of-range style fetches give empty styles.
    Drawing->GetShape()->GetStrokeStyle(99, &s);
    // s still holds the width 0.05 from the fetch before, and f.Color is set to 7 below, so the
    // zeros show that the call overwrites its output instead of leaving it alone.
    EXPECT_EQ(s.Width, 0.0f);
    EXPECT_EQ(s.MiterLimit, 0.0f);
    Render::FillStyleType f;
    f.Color = 7;
    Drawing->GetShape()->GetFillStyle(0, &f);
    EXPECT_EQ(f.Color, 0u);
}

TEST_F(DrawingContextTest, UpdatesClearAndOverlappingHitTests)
{
    // Nothing drawn: no node.
    Drawing->UpdateRenderTree();
    EXPECT_EQ(Nodes(), 0u);
    // The rectangle starts with odd values to show that GetBounds leaves it untouched while
    // nothing is drawn. A caller has to initialise it.
    Render::RectF r{1, 2, 3, 4};
    Drawing->GetBounds(&r);
    EXPECT_EQ(r, Render::RectF({1, 2, 3, 4}));

    // Two overlapping shapes: a square, then a triangle.
    Drawing->BeginSolidFill(0xFF0000FF);
    Drawing->MoveTo(0, 0);
    Drawing->LineTo(100, 0);
    Drawing->LineTo(100, 100);
    Drawing->LineTo(0, 100);
    Drawing->EndFill();
    Drawing->BeginSolidFill(0xFFFF0000);
    Drawing->MoveTo(50, 50);
    Drawing->LineTo(300, 50);
    Drawing->LineTo(50, 300);
    Drawing->EndFill();
    EXPECT_EQ(Nodes(), 2u);
    Drawing->GetBounds(&r);
    // The union of the square's 0..100 and the triangle's 50..300. No line style is set, so no
    // stroke widens it.
    EXPECT_EQ(r, Render::RectF({0, 0, 300, 300}));
    struct Case
    {
        float X, Y;
        bool TestShape, Hit;
    };
    // (250, 250): inside the triangle's bounds but outside its area.
    const Case cases[] = {{60, 60, true, true},     {150, 60, true, true},   {250, 250, true, false},
                          {250, 250, false, true},  {301, 10, false, false}, {90, 10, true, true}};
    // The triangle's long side is x + y = 350. (150, 60) adds up to 210 and hits only the
    // triangle, (250, 250) adds up to 500 and misses it. (60, 60) lies in both shapes and still
    // hits, so an overlap does not cancel out. (90, 10) is above the triangle and hits only the
    // square, and 301 is just past the right edge of the bounds.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " " << c.TestShape);
        EXPECT_EQ(Drawing->HitTest({c.X, c.Y}, c.TestShape), c.Hit);
    }

    // Clear removes the old nodes at the next update.
    Drawing->Clear();
    EXPECT_EQ(Nodes(), 2u);
    Drawing->BeginSolidFill(0xFF00FF00);
    Drawing->MoveTo(1000, 1000);
    Drawing->LineTo(1100, 1000);
    Drawing->LineTo(1100, 1100);
    // No EndFill came before this. The update closes the outline itself, which is the last edge
    // back to (1000, 1000) in the dump.
    Drawing->UpdateRenderTree();
    ASSERT_EQ(Nodes(), 1u);
    EXPECT_EQ(NodeDump(0), "(2) 1 0 0 @1000,1000 L 1100,1000 L 1100,1100 L 1000,1000;");
    // The fill goes on into the next shape.
    EXPECT_NE(Drawing->GetFill0Index(), 0u);
    EXPECT_NE(Drawing->GetFlags() & DrawingContext::Flag_FillActive, 0);
    // The old square and triangle both covered this point. It now misses even the plain bounds
    // test, so nothing of them is left.
    EXPECT_FALSE(Drawing->HitTest({60, 60}, false));
}

TEST_F(DrawingContextTest, BitmapAndGradientFills)
{
    Ptr<RecordingLog> global;
    global.Adopt(new RecordingLog());
    // The missing image creator is reported to the global log, so the recorder is installed around
    // the call and removed again before the gradient part.
    Log::SetGlobalLog(global.GetPtr());
    Drawing->BeginBitmapFill(0x41, nullptr, Render::Matrix2x4::Scaling(2, 2));
    Render::FillStyleType f;
    Drawing->GetShape()->GetFillStyle(Drawing->GetFill0Index(), &f);
    // The fill is created even though there is no image for it, and its modes and matrix are
    // filled in.
    ASSERT_TRUE(f.pFill);
    EXPECT_EQ(f.pFill->WrapMode, 1);
    EXPECT_EQ(f.pFill->SampleMode, 1);
    // The stored matrix runs the other way from the one passed in: 1/2 undoes the scale of 2, and
    // a further factor of 1/20 makes it 1/40.
    EXPECT_FLOAT_EQ(f.pFill->ImageMatrix.M[0][0], 1.0f / 40);
    EXPECT_TRUE(global->Has(0x21000, "ImageCreator is null in BeginBitmapFill"));
    Log::SetGlobalLog(nullptr);

    Render::ComplexFill* gradient = Drawing->BeginGradientFill();
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->BindingIndex, NoBindingIndex);
    Drawing->StartFill();
    // Comparing with the whole mask demands both bits, 0x10 and 0x4. A check against 0 would pass
    // with either one.
    EXPECT_EQ(Drawing->GetFlags() & 0x14, 0x14);
}

} // namespace

// Vector glyph shapes: the font's own outline passes through, faux italic skews about the font's pivot,
// faux bold widens stems only, outlines become hollow line paths, and the shape list stays bounded.
#include "tests/render/glyph/GlyphCacheSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::Rect;

namespace
{

class VectorGlyphShapeTest : public LsTest::GlyphCacheFixture
{
protected:
    Ptr<VectorGlyphShape> Shape(TextRunState& run, unsigned glyph, bool bold, bool italic,
                                uint16_t outline = 0)
    {
        run.pFont = TestFont.GetPtr();
        run.pFontHandle = Cache->RegisterFont(TestFont.GetPtr());
        Ptr<VectorGlyphShape> s;
        s.Adopt(Cache->GetGlyphShape(run, Hal->GetToleranceParams(), glyph, 20.0f, bold, italic, outline));
        return s;
    }
    struct PathSummary
    {
        std::vector<std::vector<PointF>> Points;
        int Curves = 0;
    };
    static PathSummary Read(const ShapeDataInterface& shape)
    {
        PathSummary out;
        ShapeReadPosition pos;
        pos.Pos = shape.GetStartingPos();
        float c[6];
        unsigned styles[3];
        while (shape.ReadPathInfo(&pos, c, styles) != 0)
        {
            out.Points.push_back({{c[0], c[1]}});
            for (unsigned kind; (kind = shape.ReadEdge(&pos, c)) != 0;)
            {
                out.Curves += kind == 2;
                out.Points.back().push_back(kind == 2 ? PointF{c[2], c[3]} : PointF{c[0], c[1]});
            }
        }
        return out;
    }
};

TEST_F(VectorGlyphShapeTest, PlainGlyphsUseTheFontsOutlineAndNoGlyphGivesNothing)
{
    Start();
    const unsigned g = TestFont->AddPolygons({Rect(0, -100, 100, 0)});
    TextRunState run;
    EXPECT_EQ(Shape(run, g, false, false), nullptr);
    EXPECT_EQ(run.pOutline, TestFont->GetGlyphOutline(g));
    EXPECT_EQ(run.Bounds, TestFont->Bounds[g]);
    EXPECT_EQ(Shape(run, 0xFFFF, true, true), nullptr);
    EXPECT_EQ(run.pOutline, nullptr);
    EXPECT_TRUE(run.Bounds == RectF());
    EXPECT_EQ(Cache->GetVectorShapeCount(), 0u);
}

// The skew pivots on the font's pivot y: a point at y moves by tan(0.25) (y + pivot); the run record
// keeps the font's second value.
TEST_F(VectorGlyphShapeTest, ItalicSkewsAboutTheFontsPivot)
{
    Start();
    TestFont->SetSecondFontValue(3.5f);
    for (float pivot : {0.0f, 100.0f, -40.0f})
    {
        SCOPED_TRACE(pivot);
        TestFont->SetItalicPivot(pivot);
        const unsigned g = TestFont->AddPolygons({Rect(0, -100, 100, 0)}); // a new key for each pivot
        TextRunState run;
        Ptr<VectorGlyphShape> s = Shape(run, g, false, true);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(run.pOutline, s->pOutline.GetPtr());
        EXPECT_EQ(run.SecondFontValue, 3.5f);
        const PathSummary p = Read(*s->pOutline);
        ASSERT_EQ(p.Points.size(), 1u);
        // The left edge (x = 0) at the top and on the baseline.
        const float k = std::tan(-0.25f);
        for (float y : {-100.0f, 0.0f})
        {
            float left = 1e9f;
            for (const PointF& q : p.Points[0])
                if (q.y == y) left = std::min(left, q.x);
            EXPECT_NEAR(left, k * (y + pivot), 1.0f) << y;
        }
    }
}

TEST_F(VectorGlyphShapeTest, BoldWidensStemsAndKeepsTheHeight)
{
    Start();
    // Either winding: the outer side is found from the contour that grows the box.
    const unsigned cw = TestFont->AddPolygons({Rect(0, -500, 200, 0)});
    LsTest::CoverageContour ccw = Rect(0, -500, 200, 0);
    std::reverse(ccw.begin(), ccw.end());
    const unsigned anti = TestFont->AddPolygons({ccw});
    for (unsigned g : {cw, anti})
    {
        TextRunState run;
        Ptr<VectorGlyphShape> s = Shape(run, g, true, false);
        ASSERT_NE(s, nullptr);
        const RectF b = GlyphPathBounds(*s->pOutline);
        EXPECT_NEAR(b.x2 - b.x1 - 200, 1024 * 0.045, 2.0) << g;
        EXPECT_NEAR(b.y2 - b.y1, 500, 1.0) << g;
        EXPECT_EQ(Read(*s->pOutline).Curves, 0);
    }
}

TEST_F(VectorGlyphShapeTest, OutlinesAreHollowLinePaths)
{
    Start();
    const unsigned g = TestFont->AddPolygons({Rect(0, -500, 300, 0)});
    TextRunState run;
    Ptr<VectorGlyphShape> s = Shape(run, g, false, false, 2);
    ASSERT_NE(s, nullptr);
    const PathSummary p = Read(*s->pOutline);
    EXPECT_EQ(p.Points.size(), 2u);
    EXPECT_EQ(p.Curves, 0);
    const RectF b = GlyphPathBounds(*s->pOutline);
    const float half = 2 * 0.01f * 1024 * 0.5f;
    EXPECT_NEAR(b.x2 - b.x1, 300 + 2 * half, 2.0);
}

TEST_F(VectorGlyphShapeTest, TheListDropsAtMostTheExcess)
{
    Start();
    for (int i = 0; i < 503; ++i)
        TestFont->AddPolygons({Rect(0, -100, 100, 0)});
    TextRunState run;
    for (unsigned g = 0; g < 501; ++g)
        EXPECT_NE(Shape(run, g, true, false), nullptr);
    EXPECT_EQ(Cache->GetVectorShapeCount(), 501u);
    // Shapes asked for again move to the back of the list.
    Ptr<VectorGlyphShape> first = Shape(run, 0, true, false);
    Ptr<VectorGlyphShape> second = Shape(run, 1, true, false);
    EXPECT_NE(Shape(run, 501, true, false), nullptr);
    EXPECT_EQ(Cache->GetVectorShapeCount(), 501u);
    Ptr<VectorGlyphShape> again = Shape(run, 2, true, false);
    EXPECT_NE(Shape(run, 502, true, false), nullptr);
    EXPECT_EQ(Cache->GetVectorShapeCount(), 501u);
    // The same key finds the same shape.
    EXPECT_EQ(Shape(run, 501, true, false), Shape(run, 501, true, false));
}

} // namespace

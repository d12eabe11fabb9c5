// The stroke path collector: continuation, chaining end to start, dashes (with hostile patterns),
// the point transform, pixel snapping and translation.
#include "render/tess/StrokePathCollectorImpl.h"

#include "render/ShapeBounds.h"
#include "render/ShapeData.h"
#include "tests/render/tess/support/StrokeKit.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

using namespace Lodestone::Render;
using Lodestone::Ptr;
using LsTest::PointF;

namespace
{

class StrokePathCollectorTest : public LsTest::StrokeFixture
{
protected:
    void SetUp() override
    {
        StrokeFixture::SetUp();
        C = std::make_unique<StrokePathCollectorImpl>(Heap.get());
    }
    void TearDown() override
    {
        C.reset();
        StrokeFixture::TearDown();
    }
    void Path(std::initializer_list<PointF> points, bool closed = false)
    {
        for (const PointF& p : points)
            C->AddPoint(p.x, p.y, 1);
        C->FinalizePath(closed ? 1 : 0, 0, false, false);
    }
    // "x,y x,y; x,y x,y c" (c: closed), points with %g.
    std::string Output() const
    {
        std::string s;
        char buf[64];
        for (unsigned i = 0; i < C->GetOutputPathCount(); ++i)
        {
            const StrokePath& p = C->GetOutputPath(i);
            if (i) s += "; ";
            for (uint32_t k = 0; k < p.GetCount(); ++k)
            {
                const StrokePoint& q = C->GetOutputPoints()[p.start + k];
                std::snprintf(buf, sizeof buf, "%s%g,%g", k ? " " : "", q.x, q.y);
                s += buf;
            }
            if (p.IsClosed()) s += " c";
        }
        return s;
    }
    static Ptr<StrokeDashPattern> Pattern(std::initializer_list<float> lengths, float phase = 0,
                                          uint32_t count = ~0u)
    {
        Ptr<StrokeDashPattern> d;
        d.Adopt(new StrokeDashPattern());
        uint32_t n = 0;
        for (float l : lengths)
            d->Lengths[n++] = l;
        d->Count = count == ~0u ? n : count;
        d->Phase = phase;
        return d;
    }
    std::unique_ptr<StrokePathCollectorImpl> C;
};

TEST_F(StrokePathCollectorTest, JoinsPathsEndToStartOnly)
{
    const PointF P{0, 0}, Q{10, 0}, R{10, 10}, X{50, 50}, Y{60, 50};
    Path({P, Q});
    Path({X, Y});
    Path({Q, R});
    C->JoinPaths();
    EXPECT_EQ(Output(), "0,0 10,0 10,10; 50,50 60,50");
    Path({R, P});
    C->JoinPaths();
    EXPECT_EQ(Output(), "0,0 10,0 10,10 0,0 c; 50,50 60,50");

    // Q -> P never joins the end of P -> Q: paths are not reversed.
    C->Clear();
    Path({P, Q});
    Path({Q, P});
    C->JoinPaths();
    EXPECT_EQ(Output(), "0,0 10,0 0,0 c");
    C->Clear();
    Path({Q, P});
    Path({{-5, 0}, Q});
    C->JoinPaths();
    EXPECT_EQ(Output(), "-5,0 10,0 0,0");

    // Two candidates start at the chain's end: the first in (x, y) order wins, the other starts its own.
    C->Clear();
    Path({P, Q});
    Path({Q, {20, 5}});
    Path({Q, {20, -5}});
    C->JoinPaths();
    EXPECT_EQ(Output(), "0,0 10,0 20,5; 10,0 20,-5");
}

TEST_F(StrokePathCollectorTest, JoinPathsMatchesStartsExactly)
{
    // Zeros of either sign are one point; a NaN end joins nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Path({{1, 1}, {-0.0f, 0}});
    Path({{0, 0}, {0, 9}});
    Path({{5, 5}, {nan, 5}});
    Path({{nan, 5}, {6, 6}});
    C->JoinPaths();
    EXPECT_EQ(Output(), "1,1 -0,0 0,9; 5,5 nan,5; nan,5 6,6");

    // Forty paths leave one point and forty come back: every chain goes out by a free start (the order
    // among equal starts is open) and closes on its return.
    C->Clear();
    for (int k = 40; k >= 1; --k)
        Path({{0, 0}, {float(k), 1}});
    for (int k = 40; k >= 1; --k)
        Path({{float(k), 1}, {0, 0}});
    C->JoinPaths();
    ASSERT_EQ(C->GetOutputPathCount(), 40u);
    std::set<float> turns;
    for (unsigned i = 0; i < 40; ++i)
    {
        const StrokePath& p = C->GetOutputPath(i);
        ASSERT_EQ(p.GetCount(), 3u) << i;
        EXPECT_TRUE(p.IsClosed()) << i;
        turns.insert(C->GetOutputPoints()[p.start + 1].x);
    }
    EXPECT_EQ(turns.size(), 40u);
}

TEST_F(StrokePathCollectorTest, AddPointContinuesThePreviousPathAndDropsLonePoints)
{
    Path({{0, 0}, {1, 0}});
    Path({{1, 0}, {2, 0}}); // continues
    EXPECT_EQ(C->GetInputPathCount(), 1u);
    Path({{7, 7}}); // a lone point vanishes
    EXPECT_EQ(C->GetInputPathCount(), 1u);
    C->AddPoint(2, 0, 1);
    C->AddQuad(3, 1, 4, 0);
    C->AddCubic(5, 1, 6, -1, 7, 0);
    C->FinalizePath(0, 0, false, false);
    C->JoinPaths();
    ASSERT_EQ(C->GetOutputPathCount(), 1u);
    const StrokePath& p = C->GetOutputPath(0);
    ASSERT_EQ(p.GetCount(), 8u);
    const uint8_t kinds[8] = {1, 1, 1, 2, 2, 3, 3, 3};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(C->GetOutputPoints()[p.start + i].kind, kinds[i]) << i;
}

TEST_F(StrokePathCollectorTest, DashesCutPathsByThePattern)
{
    struct Case
    {
        const char* Name;
        std::vector<PointF> Points;
        bool Closed;
        std::vector<float> Lengths;
        float Phase;
        const char* Expected;
    };
    const Case cases[] = {
        {"dash and gap", {{0, 0}, {10, 0}}, false, {4, 2}, 0, "0,0 4,0; 6,0 10,0"},
        // A vertex inside a gap begins a one-point path.
        {"vertex in a gap", {{0, 0}, {5, 0}, {10, 0}}, false, {4, 2}, 0, "0,0 4,0; 5,0; 6,0 10,0"},
        {"odd pattern doubles", {{0, 0}, {10, 0}}, false, {3}, 0, "0,0 3,0; 6,0 9,0; 10,0"},
        // Phase 5 of {4, 2}: 1 into the gap, the first dash at 1.
        {"phase", {{0, 0}, {10, 0}}, false, {4, 2}, 5, "0,0; 1,0 5,0; 7,0 10,0"},
        {"phase past the total", {{0, 0}, {10, 0}}, false, {4, 2}, 6 * 1000 + 5, "0,0; 1,0 5,0; 7,0 10,0"},
        {"around a corner", {{0, 0}, {3, 0}, {3, 3}}, false, {4, 1}, 0, "0,0 3,0 3,1; 3,2 3,3"},
        // The closing segment is dashed too.
        // A gap ending exactly on a vertex leaves that vertex as a lone point.
        {"closed", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true, {6, 2}, 0, "0,0 4,0 4,2; 4,4; 4,4 0,4 0,2; 0,0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        C->Clear();
        for (PointF p : c.Points)
            C->AddPoint(p.x, p.y, 1);
        C->FinalizePath(0, 0, false, false);
        C->JoinPaths();
        if (c.Closed) // JoinPaths closes only repeated points; flag the chain by repeating the first
        {
            C->Clear();
            for (PointF p : c.Points)
                C->AddPoint(p.x, p.y, 1);
            C->AddPoint(c.Points[0].x, c.Points[0].y, 1);
            C->FinalizePath(0, 0, false, false);
            C->JoinPaths();
        }
        Ptr<StrokeDashPattern> d;
        d.Adopt(new StrokeDashPattern());
        for (size_t i = 0; i < c.Lengths.size(); ++i)
            d->Lengths[i] = c.Lengths[i];
        d->Count = uint32_t(c.Lengths.size());
        d->Phase = c.Phase;
        C->ApplyDashes(*d, ToleranceParams(), 1);
        EXPECT_EQ(Output(), c.Expected);
    }
}

TEST_F(StrokePathCollectorTest, DashesFlattenCurvesWithTheToleranceOverTheScale)
{
    auto pointsAfter = [&](float scale)
    {
        C->Clear();
        C->AddPoint(0, 0, 1);
        C->AddQuad(50, 100, 100, 0);
        C->FinalizePath(0, 0, false, false);
        C->JoinPaths();
        C->ApplyDashes(*Pattern({1000, 1}), ToleranceParams(), scale);
        EXPECT_EQ(C->GetOutputPathCount(), 1u);
        return C->GetOutputPointCount();
    };
    const uint32_t plain = pointsAfter(1), magnified = pointsAfter(16);
    EXPECT_GT(plain, 3u);
    EXPECT_GT(magnified, plain);
    // A scale of 0, infinity or NaN keeps the tolerance as it is.
    for (float s : {0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(pointsAfter(s), plain);
}

TEST_F(StrokePathCollectorTest, HostilePatternsDrawUndashedOrBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* Name;
        Ptr<StrokeDashPattern> Pattern;
        const char* Expected;
    };
    const Case cases[] = {
        {"no lengths", Pattern({}), "0,0 10000,0"},
        {"zero lengths", Pattern({0, 0}), "0,0 10000,0"},
        {"negative lengths", Pattern({-4, -2}), "0,0 10000,0"},
        {"NaN lengths", Pattern({nan, nan}), "0,0 10000,0"},
        {"infinite lengths", Pattern({inf, inf}), "0,0 10000,0"},
        // Non-positive entries count 0: {4, 0} is one long dash.
        {"NaN gap", Pattern({4000, nan}), "0,0 4000,0; 4000,0 8000,0; 8000,0 10000,0"},
        {"tiny lengths", Pattern({1e-9f, 1e-9f}), "0,0 10000,0"},
        {"NaN phase", Pattern({6000, 1000}, nan), "0,0 6000,0; 7000,0 10000,0"},
        {"phase 1e30", Pattern({6000, 1000}, 1e30f), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        C->Clear();
        Path({{0, 0}, {10000, 0}});
        C->JoinPaths();
        C->ApplyDashes(*c.Pattern, ToleranceParams(), 1);
        EXPECT_FALSE(C->HasFailed());
        if (c.Expected)
        {
            EXPECT_EQ(Output(), c.Expected);
        }
    }
    // A count past the 16 lengths reads 16.
    Ptr<StrokeDashPattern> many = Pattern(
        {1000, 500, 1000, 500, 1000, 500, 1000, 500, 1000, 500, 1000, 500, 1000, 500, 1000, 500}, 0, 1000);
    C->Clear();
    Path({{0, 0}, {10000, 0}});
    C->JoinPaths();
    C->ApplyDashes(*many, ToleranceParams(), 1);
    EXPECT_EQ(Output(),
              "0,0 1000,0; 1500,0 2500,0; 3000,0 4000,0; 4500,0 5500,0; 6000,0 7000,0; 7500,0 8500,0; "
              "9000,0 10000,0");
}

TEST_F(StrokePathCollectorTest, TransformSnapAndTranslate)
{
    Path({{0.3f, 10.2f}, {7.8f, 10.2f}});        // horizontal
    Path({{-1.2f, 0.4f}, {-1.2f, 5.6f}});        // vertical, left of 0
    Path({{-1.5f, 3}, {2.5f, 3}, {2.5f, 9.3f}}); // both
    Path({{0.3f, 0.3f}, {1.7f, 2.9f}});          // neither
    C->JoinPaths();
    C->SnapToPixels(0.5f, 0.5f);
    // Half away from zero: -1.2 goes to -1, -1.5 to -2 (then the offset).
    EXPECT_EQ(Output(), "-1.5,3.5 3.5,3.5 3.5,9.5; -0.5,0.4 -0.5,5.6; 0.3,0.3 1.7,2.9; 0.3,10.5 7.8,10.5");
    C->Translate(0.25f, 0.25f);
    EXPECT_EQ(C->GetOutputPoints()[C->GetOutputPath(2).start].x, 0.55f);
    MatrixPointTransformer t(Matrix2x4(2, 0, 0, 2, 1, 0));
    C->TransformPoints(t);
    EXPECT_EQ(C->GetOutputPoints()[C->GetOutputPath(2).start].x, 0.55f * 2 + 1);
}

TEST_F(StrokePathCollectorTest, ManyPathsThroughOnePointChainInLinearTime)
{
    // 10,000 pieces into a hub and 10,000 out of it: every inbound piece continues with one outbound.
    for (int i = 0; i < 10000; ++i)
    {
        Path({{float(i), -100}, {0, 0}});
        Path({{0, 0}, {float(i), 100}});
    }
    C->JoinPaths();
    EXPECT_EQ(C->GetOutputPathCount(), 10000u);
    EXPECT_EQ(C->GetOutputPointCount(), 30000u);
}

TEST_F(StrokePathCollectorTest, HeapRefusalEmptiesTheOutput)
{
    Owner->RefuseFrom = Owner->Allocs + 3;
    for (int i = 0; i < 2000; ++i)
        Path({{float(i), 0}, {float(i), 1}});
    C->JoinPaths();
    EXPECT_TRUE(C->HasFailed());
    EXPECT_EQ(C->GetOutputPathCount(), 0u);
    Owner->RefuseFrom = 0;
    C->Clear();
    Path({{0, 0}, {1, 0}});
    C->JoinPaths();
    EXPECT_EQ(C->GetOutputPathCount(), 1u);
}

} // namespace

// The stroke point sink: path ranges, dropped short paths, closing, and what it does when its heap
// refuses or is released under it.
#include "render/tess/StrokePointSink.h"

#include "tests/render/tess/support/CorpusGlyphs.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone::Render;

namespace
{

class StrokePointSinkTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Owner = std::make_unique<LsTest::FaultHeap>();
        Heap = std::make_unique<LinearHeap>(Owner.get(), 8192);
        Sink = std::make_unique<StrokePointSink>(Heap.get());
    }
    void TearDown() override
    {
        Sink.reset();
        Heap.reset();
        Owner.reset();
        KernelFixture::TearDown();
    }
    void Add(std::initializer_list<PointF> points)
    {
        for (const PointF& p : points)
            Sink->AddVertex(p.x, p.y);
    }
    std::unique_ptr<LsTest::FaultHeap> Owner;
    std::unique_ptr<LinearHeap> Heap;
    std::unique_ptr<StrokePointSink> Sink;
};

TEST_F(StrokePointSinkTest, KeepsPathsOfThreePointsOrMore)
{
    EXPECT_EQ(Sink->GetLastX(), 0.0f);
    EXPECT_EQ(Sink->GetLastY(), 0.0f);
    Add({{0, 0}, {4, 0}});
    EXPECT_EQ(Sink->FinishPath(), 2u); // dropped: the number of its points
    EXPECT_EQ(Sink->GetPointCount(), 0u);
    EXPECT_EQ(Sink->GetPathCount(), 0u);

    // A closed triangle is not closed again.
    Add({{0, 0}, {4, 0}, {0, 3}, {0, 0}});
    Sink->ClosePath();
    EXPECT_EQ(Sink->FinishPath(), 4u);
    // An open one is.
    Add({{10, 10}, {14, 10}, {10, 13}});
    Sink->ClosePath();
    EXPECT_EQ(Sink->GetLastX(), 10.0f);
    Sink->FinalizePath(0, 1, false, false);
    Add({{5, 5}});
    EXPECT_EQ(Sink->FinishPath(), 1u);

    ASSERT_EQ(Sink->GetPathCount(), 2u);
    EXPECT_EQ(Sink->GetPointCount(), 8u);
    EXPECT_EQ(Sink->GetPath(0).Start, 0u);
    EXPECT_EQ(Sink->GetPath(0).Count, 4u);
    EXPECT_EQ(Sink->GetPath(1).Start, 4u);
    EXPECT_EQ(Sink->GetPath(1).Count, 4u);
    EXPECT_EQ(Sink->GetPoint(7).y, 10.0f);

    // The mesh side of the interface is empty.
    Matrix2x4 m(2, 0, 0, 2, 1, 1);
    EXPECT_TRUE(Sink->MapBoundsToRect(&m, 0, 0, 1, 1).IsIdentity());
    EXPECT_EQ(Sink->GetVertexCount(), 0u);
    EXPECT_EQ(Sink->GetMeshCount(), 0u);

    Sink->Clear();
    EXPECT_EQ(Sink->GetPathCount(), 0u);
    EXPECT_EQ(Sink->GetLastX(), 0.0f);
}

TEST_F(StrokePointSinkTest, KeepsEveryContourOfCorpusGlyphs)
{
    const std::vector<LsTest::TestPathSet> glyphs = LsTest::CorpusGlyphs(40);
    ASSERT_EQ(glyphs.size(), 40u) << "no glyphs in the conformance corpus at " LS_CONFORMANCE_DIR;
    uint32_t contours = 0, points = 0;
    for (const LsTest::TestPathSet& g : glyphs)
        for (const LsTest::TestContour& c : g)
        {
            LsTest::Feed(Sink.get(), c);
            if (c.Points.size() >= 3) ++contours, points += uint32_t(c.Points.size());
        }
    EXPECT_EQ(Sink->GetPathCount(), contours);
    EXPECT_EQ(Sink->GetPointCount(), points);
    EXPECT_FALSE(Sink->HasFailed());
}

TEST_F(StrokePointSinkTest, RefusedPageEmptiesTheSink)
{
    Owner->RefuseFrom = 3; // the record table and one page come
    for (int i = 0; i < 2000; ++i)
        Sink->AddVertex(float(i), 0);
    EXPECT_TRUE(Sink->HasFailed());
    EXPECT_EQ(Sink->FinishPath(), 0u);
    EXPECT_EQ(Sink->GetPointCount(), 0u);
    EXPECT_EQ(Sink->GetPathCount(), 0u);
    Owner->RefuseFrom = 0;
    Sink->Clear();
    Add({{0, 0}, {1, 0}, {1, 1}});
    EXPECT_EQ(Sink->FinishPath(), 3u);
    EXPECT_FALSE(Sink->HasFailed());
}

TEST_F(StrokePointSinkTest, HeapReleasedUnderItsData)
{
    // Released while empty: nothing is lost, the sink starts over on new pages.
    Add({{0, 0}, {1, 0}});
    Sink->FinishPath();
    Heap->ClearAndRelease();
    Add({{0, 0}, {1, 0}, {1, 1}});
    EXPECT_EQ(Sink->FinishPath(), 3u);
    EXPECT_FALSE(Sink->HasFailed());
    // Released under a kept path: the sink fails instead of reading freed pages.
    Heap->ClearAndRelease();
    EXPECT_EQ(Sink->GetLastX(), 0.0f);
    Add({{5, 5}});
    EXPECT_TRUE(Sink->HasFailed());
    EXPECT_EQ(Sink->GetPathCount(), 0u);
}

} // namespace

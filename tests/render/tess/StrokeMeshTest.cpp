// The strokers' mesh: vertices and triangles written across pages, a cut, and the sticky failure
// after a refused page.
#include "render/tess/StrokeMesh.h"

#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Lodestone::Render;

namespace
{

class StrokeMeshTest : public LsTest::LinearHeapFixture
{
};

TEST_F(StrokeMeshTest, WritesAcrossPagesKeepTheirIndices)
{
    StrokeMesh m(&MakeHeap());
    for (int round = 0; round < 2; ++round) // the second round reuses the kept pages
    {
        m.Empty();
        for (int32_t i = 0; i < 100; ++i)
        {
            ASSERT_EQ(m.AddVertex(i, -i, uint16_t(i & 3), uint16_t(i & 1)), i);
            m.AddTriangle(i, i + 1, i + 2);
        }
        ASSERT_EQ(m.GetVertexCount(), 100u);
        ASSERT_EQ(m.GetTriangleCount(), 100u);
        for (int32_t i = 0; i < 100; ++i)
        {
            const StrokeMeshVertex& v = m.Vertices[uint64_t(i)];
            EXPECT_EQ(v.x, float(i));
            EXPECT_EQ(v.y, float(-i));
            EXPECT_EQ(v.Style, i & 3);
            EXPECT_EQ(v.Coverage, i & 1);
            EXPECT_EQ(m.Triangles[uint64_t(i)].V[2], i + 2);
        }
        // A cut in the middle of a page: the next triangle lands right after it.
        m.CutTriangles(37);
        m.AddTriangle(7, 8, 9);
        ASSERT_EQ(m.GetTriangleCount(), 38u);
        EXPECT_EQ(m.Triangles[37].V[0], 7);
        EXPECT_EQ(m.Triangles[36].V[0], 36);
    }
}

TEST_F(StrokeMeshTest, ARefusedPageFailsEveryLaterAdd)
{
    // The heap's first blocks come, then nothing.
    StrokeMesh m(&MakeHeap(3));
    int32_t i = 0;
    for (; i < 1000000 && !m.HasFailed(); ++i)
    {
        const int32_t v = m.AddVertex(i, i, 1, 1);
        ASSERT_EQ(v, m.HasFailed() ? 0 : i);
        m.AddTriangle(0, 0, 0);
    }
    ASSERT_TRUE(m.HasFailed());
    EXPECT_GT(i, 16);
    EXPECT_EQ(m.AddVertex(1, 1, 1, 1), 0); // whether or not its page has room
    m.AddTriangle(1, 1, 1);
    EXPECT_EQ(m.GetVertexCount(), 0u);
    EXPECT_EQ(m.GetTriangleCount(), 0u);
    // Emptied, the mesh writes again into the pages it kept.
    Owner->RefuseFrom = 0;
    m.Empty();
    EXPECT_EQ(m.AddVertex(2, 2, 1, 1), 0);
    EXPECT_EQ(m.AddVertex(3, 3, 1, 1), 1);
    EXPECT_EQ(m.GetVertexCount(), 2u);
}

} // namespace

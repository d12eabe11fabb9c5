// The hardware layer's toolkits: which heaps their tools work on, what Clear releases, and a shape's
// fill built through the real tessellator once a HAL carries the toolkit.
#include "render/tess/MeshGeneratorImpl.h"

#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "render/VertexOutput.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/ShapeBuilder.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Checks two toolkits that each lend out tools working on linear heaps over one owner heap: a mesh
// generator and a stroke query generator. The first test feeds rectangles into the tools and
// follows heap footprints through tessellation and Clear, down to the owner's count of live
// blocks. The second hangs both toolkits on a recording HAL and has a shape's mesh provider build
// a fill through them, then reads back the recorded vertices and indices.
class MeshGeneratorTest : public LsTest::KernelFixture
{
};

TEST_F(MeshGeneratorTest, ToolsWorkOnTheirHeapsAndClearReleasesAll)
{
    // Declared outside both blocks so it outlives each toolkit and can still be read after their
    // destructors have run.
    LsTest::FaultHeap owner;
    {
        MeshGeneratorImpl gen(&owner);
        EXPECT_EQ(gen.GetHeap(0)->PageSize, 8192u);
        EXPECT_EQ(gen.GetTessellator(), gen.GetFillTessellator());
        EXPECT_NE(gen.GetStroker(), nullptr);
        EXPECT_NE(gen.GetStrokePathCollector(), nullptr);
        // Clearing before first use must leave the tools able to take input.
        gen.Clear();
        LsTest::Feed(gen.GetTessellator(), {LsTest::Rect(0, 0, 4, 4, 1), LsTest::Rect(8, 0, 9, 9, 2)});
        EXPECT_GT(gen.GetHeap(0)->GetFootprint(), 0u); // input
        gen.GetTessellator()->Tessellate(false);
        EXPECT_GT(gen.GetHeap(1)->GetFootprint(), 0u); // output
        // A fill tessellated without stroking leaves heaps 2 and 3 without a single page.
        EXPECT_EQ(gen.GetHeap(2)->GetFootprint(), 0u);
        EXPECT_EQ(gen.GetHeap(3)->GetFootprint(), 0u);
        gen.Clear();
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(gen.GetHeap(i)->GetFootprint(), 0u) << i;
        EXPECT_EQ(owner.Live, 0u);
        // The finished meshes go with the heaps, so results have to be read before Clear.
        EXPECT_EQ(gen.GetTessellator()->GetMeshCount(), 0u);
    }
    {
        StrokeQueryGeneratorImpl query(&owner);
        EXPECT_NE(query.GetStroker(), nullptr);
        EXPECT_NE(query.GetStrokePathCollector(), nullptr);
        TessellatorInterface* sink = query.GetPointSink();
        ASSERT_EQ(sink, query.GetStrokePointSink());
        LsTest::Feed(sink, LsTest::Rect(0, 0, 4, 4, 1));
        EXPECT_EQ(query.GetStrokePointSink()->GetPathCount(), 1u);
        EXPECT_GT(query.GetHeap(1)->GetFootprint(), 0u);
        query.Clear();
        EXPECT_EQ(query.GetStrokePointSink()->GetPathCount(), 0u);
        EXPECT_FALSE(query.GetStrokePointSink()->HasFailed());
        EXPECT_EQ(owner.Live, 0u);
        LsTest::Feed(sink, LsTest::Rect(0, 0, 4, 4, 1));
        // The sink fetched before Clear still works, and a count of 1 rather than 2 shows the
        // earlier path was forgotten.
        EXPECT_EQ(query.GetStrokePointSink()->GetPathCount(), 1u);
    }
    EXPECT_EQ(owner.Live, 0u);
}

TEST_F(MeshGeneratorTest, ShapeFillThroughTheHal)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokeQueryGeneratorImpl query(Memory::GetGlobalHeap());
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    // The HAL gets plain addresses of locals; both generators are declared before it, so they are
    // destroyed after it even when an ASSERT returns early.
    hal->pMeshGenerator = &gen;
    hal->pStrokeQueryGenerator = &query;
    EXPECT_EQ(hal->GetStrokeQueryGenerator(), &query);
    Ptr<ShapeDataFloat> shape = LsTest::ShapeBuilder().Solid(0xFFFF0000).Rect(0, 1, 0, 2, 4, 12, 9).Done();
    Ptr<ShapeMeshProvider> provider;
    provider.Adopt(new ShapeMeshProvider(shape.GetPtr(), nullptr));
    LsTest::RecordingVertexOutput out;
    MeshRequest req;
    ASSERT_TRUE(provider->GetData(hal.GetPtr(), req, &out, 0));
    ASSERT_EQ(out.Fills.size(), 1u);
    EXPECT_EQ(out.Fills[0].VertexCount, 4u);
    EXPECT_EQ(out.Fills[0].IndexCount, 6u);
    // Two triangles share the diagonal 0-2 and wind the same way: (12,4), (12,9), (2,4), then
    // (2,4), (12,9), (2,9).
    EXPECT_EQ(out.Indices[0], (std::vector<uint16_t>{1, 2, 0, 0, 2, 3}));
    const float corners[4][2] = {{2, 4}, {12, 4}, {12, 9}, {2, 9}};
    for (unsigned i = 0; i < 4; ++i)
    {
        const ShapeVertex& v = out.ShapeVertexAt(0, i);
        // Stored positions are not in shape units; VertexMatrix brings them back, and the
        // tolerance allows for rounding.
        const PointF p = out.VertexMatrix.Transform({float(v.x), float(v.y)});
        EXPECT_NEAR(p.x, corners[i][0], 1e-3) << i;
        EXPECT_NEAR(p.y, corners[i][1], 1e-3) << i;
        EXPECT_EQ(v.Color, 0xFFFF0000u);
        EXPECT_EQ(v.Factor0, 255);
    }
    hal.Clear();
}

} // namespace

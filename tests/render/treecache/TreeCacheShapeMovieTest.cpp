// Movies written by the test SWF writer drawn through the tree cache on the recording HAL: what each
// placed shape draws, which meshes are shared, and what moving, scaling and removing them changes.
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/ShapeTreeRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;

namespace
{

using LsTest::ShapeRecordLayout;

constexpr uint16_t Square = 1, Framed = 2, Holder = 3;

// A 100-pixel square with a solid fill; the framed one adds a 1-pixel line around it (a second layer).
LsTest::ShapeLayout SquareShape(bool framed)
{
    LsTest::ShapeLayout s;
    // The declared bounds hold half the line's width.
    const int32_t half = framed ? 10 : 0;
    s.Bounds[0] = s.Bounds[2] = -half;
    s.Bounds[1] = s.Bounds[3] = 2000 + half;
    s.Fills = {LsTest::Solid(0xFF3366CC)};
    if (framed) s.Lines = {LsTest::Line(20, 0xFF000000)};
    s.Records = {ShapeRecordLayout::Style(std::make_pair(0, 0), std::nullopt, 1u,
                                          framed ? std::optional<uint32_t>(1u) : std::nullopt),
                 ShapeRecordLayout::LineTo(2000, 0), ShapeRecordLayout::LineTo(0, 2000),
                 ShapeRecordLayout::LineTo(-2000, 0), ShapeRecordLayout::LineTo(0, -2000)};
    return s;
}

LsTest::MatrixLayout Moved(int32_t x, int32_t y, float scale = 1)
{
    LsTest::MatrixLayout m;
    m.TranslateX = x;
    m.TranslateY = y;
    if (scale != 1)
    {
        m.HasScale = true;
        m.ScaleX = m.ScaleY = int32_t(scale * 65536);
    }
    return m;
}

// Frame 1 places the square twice and the framed square; frame 2 moves the first square, scales the
// second and removes the framed one; a sprite holds another square all along.
std::vector<uint8_t> TwoFrames()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, Square, SquareShape(false));
    LsTest::DefineShape(tags, 2, Framed, SquareShape(true));
    LsTest::SwfWriter inner;
    inner.PlaceObject2(Square, 1, Moved(0, 0));
    tags.Sprite(Holder, 1, {inner});
    tags.PlaceObject2(Square, 1, Moved(0, 0));
    tags.PlaceObject2(Square, 2, Moved(2400, 0));
    tags.PlaceObject2(Framed, 3, Moved(4800, 0));
    tags.PlaceObject2(Holder, 4, Moved(0, 2400));
    tags.ShowFrame();
    LsTest::PlaceLayout move;
    move.Move = true;
    move.Depth = 1;
    move.Matrix = Moved(600, 600);
    tags.Place(move, false);
    LsTest::PlaceLayout scale;
    scale.Move = true;
    scale.Depth = 2;
    scale.Matrix = Moved(2400, 0, 2);
    tags.Place(scale, false);
    tags.RemoveObject2(3);
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.FrameCount = 2;
    return LsTest::BuildMovie(layout, tags.Data);
}

using TreeCacheShapeMovieTest = LsTest::KernelFixture;

TEST_F(TreeCacheShapeMovieTest, ShapesOfAWrittenMovieDrawTheirLayersWithSharedMeshes)
{
    LsTest::ShapeTreeRecorder recorder;
    ASSERT_TRUE(recorder.Start(TwoFrames()));
    // The first step runs the first frame and goes on to the second: the first square moved, the
    // second scaled (another mesh), the framed one gone; the sprite's square shares the first mesh.
    EXPECT_EQ(recorder.Frame(), (std::vector<std::string>{"prim 0 0", "prim 0 1", "prim 0 0"}));
    EXPECT_EQ(recorder.Counts.MeshNodes, 3u);
    EXPECT_EQ(recorder.Counts.Groups, 0u);
    EXPECT_EQ(recorder.Counts.Meshes, 2u);
    // Back to the first frame: one mesh for the squares at scale 1, the framed square's fill and line
    // layers in a group.
    EXPECT_EQ(recorder.Frame(),
              (std::vector<std::string>{"prim 0 0", "prim 0 0", "prim 0 1", "prim 1 2", "prim 0 0"}));
    EXPECT_EQ(recorder.Counts.MeshNodes, 5u);
    EXPECT_EQ(recorder.Counts.Groups, 1u);
    EXPECT_EQ(recorder.Counts.Meshes, 3u);
}

TEST_F(TreeCacheShapeMovieTest, TreeBoundsAreTheMovieCoresBounds)
{
    LsTest::ShapeTreeRecorder recorder;
    ASSERT_TRUE(recorder.Start(TwoFrames()));
    for (int frame = 0; frame < 2; ++frame)
    {
        recorder.Frame();
        uint64_t compared = 0, differ = 0;
        std::string why;
        recorder.CompareBounds(&compared, &differ, &why);
        EXPECT_EQ(differ, 0u) << "frame " << frame << ": " << why;
        EXPECT_GE(compared, frame == 0 ? 5u : 6u);
    }
}

} // namespace

// The window hit test on real content: corpus movies whose first frame places only shapes on the
// root. On a grid of window points, the shape test (kind 1) must agree with an even-odd test of the
// densely sampled fill outlines wherever the point is more than a twip from any outline and out of
// reach of any stroke, and must
// never hit where the bounds test (kind 0) misses.
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieDef.h"
#include "tests/fx/core/support/HitTestSupport.h"
#include "tests/fx/core/support/OutlineReference.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using FakeCore::NearStroke;
using FakeCore::Reference;
using FakeCore::SampleOutline;
using FakeCore::SampleStrokes;
using FakeCore::Segment;
using FakeCore::StrokePiece;
using Render::Matrix2x4;
using Render::PointF;

namespace
{

constexpr size_t MoviesWanted = 6;
constexpr int GridW = 48, GridH = 36;
// False when the tree holds anything but shapes and sprites, or a mask.
bool CollectShapes(const Sprite& sprite, std::vector<Segment>* segments, unsigned* groups,
                   std::vector<StrokePiece>* strokes)
{
    const DisplayList& list = sprite.GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        const DisplayObject* o = list.GetDisplayObject(i);
        if (o->ClipDepth != 0) return false;
        if (const auto* shape = dynamic_cast<const FakeCore::HitShape*>(o))
        {
            const Render::ShapeDataInterface* data = shape->Def->GetShape();
            if (!data) return false;
            Matrix2x4 world;
            shape->GetWorldMatrix(&world);
            SampleOutline(*data, world, *groups, segments, groups);
            SampleStrokes(*data, world, strokes);
        }
        else if (!(o->Flags & DisplayObjectBase::Flag_Sprite) ||
                 !CollectShapes(*static_cast<const Sprite*>(o), segments, groups, strokes))
            return false;
    }
    return true;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HitTestCorpus : public LsTest::KernelFixture
{
};

TEST_F(HitTestCorpus, ShapeTestsAgreeWithTheOutlines)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    size_t movies = 0;
    uint64_t compared = 0, hits = 0;
    for (const std::string& file : files)
    {
        if (movies == MoviesWanted) break;
        const std::vector<uint8_t> bytes = ReadFile(file);
        FakeCore::PlayedMovie played;
        played.Support->Factory = FakeCore::CreateHitCharacter;
        if (!played.Start(bytes)) continue;
        played.Step(false);

        // Only shapes and sprites holding them, no masks.
        std::vector<Segment> segments;
        std::vector<StrokePiece> strokes;
        unsigned groups = 0;
        if (!CollectShapes(*played.Root, &segments, &groups, &strokes) || segments.empty()) continue;
        ++movies;
        SCOPED_TRACE(file);

        MovieImpl* movie = played.Movie;
        const SwfRect stage = played.Def->GetFrameRect();
        // A viewport twenty times the stage: window pixels are twips.
        Viewport v;
        v.BufferWidth = v.Width = int32_t((stage.Right - stage.Left) * 20);
        v.BufferHeight = v.Height = int32_t((stage.Bottom - stage.Top) * 20);
        movie->SetViewport(v);
        const Render::RectF r = movie->VisibleFrameRect;
        for (int gy = 0; gy < GridH; ++gy)
            for (int gx = 0; gx < GridW; ++gx)
            {
                const PointF twips{r.x1 + (r.x2 - r.x1) * (gx + 0.5f) / GridW,
                                   r.y1 + (r.y2 - r.y1) * (gy + 0.5f) / GridH};
                const PointF window = movie->ViewportMatrix.Transform(twips);
                const bool shapeHit = movie->HitTest(window.x, window.y, 1);
                if (shapeHit) EXPECT_TRUE(movie->HitTest(window.x, window.y, 0)) << gx << "," << gy;
                const std::optional<bool> expected =
                    Reference(movie->ViewportMatrix.TransformByInverse(window), segments, groups);
                // Strokes hit too; the shape tests of their own cover them.
                if (!expected || (!*expected && NearStroke(twips, strokes))) continue;
                ++compared;
                hits += *expected;
                EXPECT_EQ(shapeHit, *expected) << "at twips " << twips.x << "," << twips.y;
            }
    }
    EXPECT_EQ(movies, MoviesWanted);
    EXPECT_GT(hits, 0u);
    RecordProperty("points", int(compared));
    RecordProperty("hits", int(hits));
}

} // namespace

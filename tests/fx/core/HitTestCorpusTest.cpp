// The window hit test on real content: corpus movies whose first frame places only shapes on the
// root. On a grid of window points, the shape test (kind 1) must agree with an even-odd test of the
// densely sampled fill outlines wherever the point is more than a twip from any outline, and must
// never hit where the bounds test (kind 0) misses.
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieDef.h"
#include "tests/fx/core/support/HitTestSupport.h"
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
using Render::Matrix2x4;
using Render::PointF;

namespace
{

constexpr size_t MoviesWanted = 6;
constexpr int GridW = 48, GridH = 36;
constexpr int CurvePieces = 64;

struct Segment
{
    PointF A, B;
    unsigned Group; // filled separately from the other groups
};

// The paths filled on exactly one side, in stage twips, curves cut into short lines.
void SampleOutline(const Render::ShapeDataInterface& shape, const Matrix2x4& world, unsigned groupBase,
                   std::vector<Segment>* out, unsigned* groups)
{
    Render::ShapeReadPosition pos;
    pos.Pos = shape.GetStartingPos();
    float start[2], c[6];
    unsigned styles[3];
    unsigned group = groupBase;
    for (unsigned r; (r = shape.ReadPathInfo(&pos, start, styles)) != 0;)
    {
        if (r == 2) ++group;
        if ((styles[0] == 0) == (styles[1] == 0))
        {
            shape.SkipPathData(&pos);
            continue;
        }
        PointF pen{start[0], start[1]};
        auto add = [&](PointF to)
        {
            out->push_back({world.Transform(pen), world.Transform(to), group});
            pen = to;
        };
        for (unsigned k; (k = shape.ReadEdge(&pos, c)) != 0;)
        {
            if (k == 1)
            {
                add({c[0], c[1]});
                continue;
            }
            const PointF p0 = pen;
            for (int i = 1; i <= CurvePieces; ++i)
            {
                const float t = float(i) / CurvePieces, u = 1 - t;
                if (k == 2)
                    add({u * u * p0.x + 2 * u * t * c[0] + t * t * c[2],
                         u * u * p0.y + 2 * u * t * c[1] + t * t * c[3]});
                else
                    add({u * u * u * p0.x + 3 * u * u * t * c[0] + 3 * u * t * t * c[2] + t * t * t * c[4],
                         u * u * u * p0.y + 3 * u * u * t * c[1] + 3 * u * t * t * c[3] + t * t * t * c[5]});
            }
        }
    }
    *groups = group + 1;
}

float Distance(PointF p, const Segment& s)
{
    const float dx = s.B.x - s.A.x, dy = s.B.y - s.A.y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((p.x - s.A.x) * dx + (p.y - s.A.y) * dy) / len2 : 0;
    t = std::fmin(1.0f, std::fmax(0.0f, t));
    return std::hypot(p.x - (s.A.x + t * dx), p.y - (s.A.y + t * dy));
}

// Inside any group by the even-odd rule; nullopt when an outline passes within a twip.
std::optional<bool> Reference(PointF p, const std::vector<Segment>& segments, unsigned groups)
{
    std::vector<bool> parity(groups, false);
    for (const Segment& s : segments)
    {
        if (Distance(p, s) <= 1.0f) return std::nullopt;
        if ((s.A.y > p.y) != (s.B.y > p.y))
        {
            const float x = s.A.x + (p.y - s.A.y) * (s.B.x - s.A.x) / (s.B.y - s.A.y);
            if (p.x < x) parity[s.Group] = !parity[s.Group];
        }
    }
    for (bool odd : parity)
        if (odd) return true;
    return false;
}

// False when the tree holds anything but shapes and sprites, or a mask.
bool CollectShapes(const Sprite& sprite, std::vector<Segment>* segments, unsigned* groups)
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
        }
        else if (!(o->Flags & DisplayObjectBase::Flag_Sprite) ||
                 !CollectShapes(*static_cast<const Sprite*>(o), segments, groups))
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
    if (files.empty()) GTEST_SKIP() << "no corpus";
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
        unsigned groups = 0;
        if (!CollectShapes(*played.Root, &segments, &groups) || segments.empty()) continue;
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
                if (!expected) continue;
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

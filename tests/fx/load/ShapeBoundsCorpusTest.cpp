// Shape bounds on real content: every DefineShape 1-4 and DefineMorphShape 1/2 of the conformance
// corpus (sprites included). The identity bounds must hold a dense sampling of the counting paths, and
// each side must lie within the largest stroke width (+1 twip) of the box the tag declares
// (DefineShape4 and DefineMorphShape2 against their edge boxes as well). Shapes whose declared box is
// looser, and outliers, are counted and the first outliers listed. Point tests at 16 points per box
// and the mesh provider's layers (through the recording mesh toolkit) run over every shape.
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "render/ShapeBounds.h"
#include "tests/fx/load/CorpusShapes.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/RunMeshLayers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;
using Render::RectF;
namespace ShapeBounds = Render::ShapeBounds;

namespace
{

// Collects the totals that Judge and CheckSamples add up while the corpus loads and that the test
// prints at the end. The counters are atomic and the outlier text sits behind Lock, so loaders
// running on several threads can report into this one object.
struct Counts
{
    // Judge puts each shape into exactly one of Empty, Matches, Looser or Outliers, so these four
    // add up to Shapes.
    std::atomic<uint64_t> Shapes{0}, Empty{0}, Matches{0}, Looser{0}, Outliers{0};
    std::atomic<uint64_t> Samples{0}, SamplesOutside{0}, Hits{0}, Meshes{0};
    std::mutex Lock;
    // Judge appends under Lock; the test reads the list without it, after LoadCorpusShapes has
    // returned.
    std::vector<std::string> OutlierLines;
} TheCounts;

// Borrowed from the string given to the file callback, which must outlive the judging of that
// file's shapes. It is per thread so that an outlier is reported under the file its own thread is
// loading.
thread_local const char* CurrentFile = "";

// An index past the style table counts as no style: with 3 strokes, 3 stays 3 and 4 becomes 0.
unsigned Checked(unsigned index, unsigned count)
{
    return index <= count ? index : 0;
}

// Points along every path that counts for the bounds (filled on one side, or stroked), 16 per edge.
void CheckSamples(const Render::ShapeDataInterface& shape, const RectF& box)
{
    Render::ShapeReadPosition pos;
    pos.Pos = shape.GetStartingPos();
    float start[2], c[6];
    unsigned st[3];
    const unsigned strokes = shape.GetStrokeStyleCount();
    uint64_t samples = 0, outside = 0;
    auto check = [&](float x, float y)
    {
        ++samples;
        // The slack grows with the coordinates because float rounding does: at (10000, 5000) it is
        // 0.01 + 0.15 = 0.16 twips.
        const float tol = 0.01f + 1e-5f * (std::fabs(x) + std::fabs(y));
        // Written as a negated "inside" test so that a NaN coordinate, which fails every
        // comparison, is counted as outside.
        if (!(x >= box.x1 - tol && x <= box.x2 + tol && y >= box.y1 - tol && y <= box.y2 + tol)) ++outside;
    };
    while (!shape.IsEmpty() && shape.ReadPathInfo(&pos, start, st))
    {
        // An edge with fills on both sides lies inside the painted area, so {1, 2} does not count
        // while {0, 1} and {1, 0} do.
        const bool fill = (st[0] == 0) != (st[1] == 0);
        if (!fill && !Checked(st[2], strokes))
        {
            // The edges still have to be passed over, or the next ReadPathInfo would start in the
            // middle of this path.
            shape.SkipPathData(&pos);
            continue;
        }
        float px = start[0], py = start[1];
        check(px, py);
        for (unsigned k; (k = shape.ReadEdge(&pos, c)) != 0;)
        {
            // Starts at 1 because the edge's first point was already checked as the path start or
            // as the previous edge's end; i = 16 gives t = 1, the end point itself.
            for (int i = 1; i <= 16; ++i)
            {
                const float t = float(i) / 16, u = 1 - t;
                if (k == 1)
                    check(u * px + t * c[0], u * py + t * c[1]);
                else if (k == 2)
                    check(u * u * px + 2 * u * t * c[0] + t * t * c[2],
                          u * u * py + 2 * u * t * c[1] + t * t * c[3]);
                else
                    check(u * u * u * px + 3 * u * u * t * c[0] + 3 * u * t * t * c[2] + t * t * t * c[4],
                          u * u * u * py + 3 * u * u * t * c[1] + 3 * u * t * t * c[3] + t * t * t * c[5]);
            }
            // Index of the end point's x in c: the only point of a line, the second of a
            // quadratic, the third of a cubic. It becomes the start of the next edge.
            const unsigned last = k == 1 ? 0 : k == 2 ? 2 : 4;
            px = c[last], py = c[last + 1];
        }
    }
    TheCounts.Samples += samples;
    TheCounts.SamplesOutside += outside;
}

// Takes the widest entry of the whole stroke table, whether or not a path uses it. Style indices
// start at 1, and a shape without strokes gives 0.
float LargestStroke(const Render::ShapeDataInterface& shape)
{
    float w = 0;
    for (unsigned i = 1; i <= shape.GetStrokeStyleCount(); ++i)
    {
        Render::StrokeStyleType s;
        shape.GetStrokeStyle(i, &s);
        w = s.Width > w ? s.Width : w;
    }
    return w;
}

// Compares the identity bounds with each declared box; every box must agree for a match.
void Judge(const Render::ShapeDataInterface& shape, uint32_t tag, int id,
           std::initializer_list<RectF> declared)
{
    TheCounts.Shapes++;
    const RectF box = ShapeBounds::Sanitize(ShapeBounds::Compute(shape, Matrix2x4::Identity));
    CheckSamples(shape, box);
    Ptr<Render::ShapeMeshProvider> provider;
    // The provider's constructor takes a non-const pointer, hence the cast. The callers hold the
    // shape in a Ptr of their own for the whole call.
    provider.Adopt(new Render::ShapeMeshProvider(const_cast<Render::ShapeDataInterface*>(&shape)));
    // Exact equality is meant: the provider has to arrive at the same box as the direct
    // computation above.
    EXPECT_EQ(provider->GetIdentityBounds(), box);
    TheCounts.Meshes += LsTest::RunMeshLayers(*provider);
    for (int i = 0; i < 16; ++i)
    {
        // The points are the cell centres of a 4 by 4 grid over the box: i = 6 is column 2, row 1,
        // at 0.625 of the width and 0.375 of the height. Hits are only counted, since a point in
        // the box may well miss the shape.
        const float x = box.x1 + (box.x2 - box.x1) * (float(i % 4) + 0.5f) / 4;
        const float y = box.y1 + (box.y2 - box.y1) * (float(i / 4) + 0.5f) / 4;
        TheCounts.Hits += provider->HitTestShape(Matrix2x4::Identity, x, y, 0, i & 1);
    }
    // An empty box has no sides to compare, so such a shape leaves before the declared boxes are
    // looked at.
    if (box == RectF{})
    {
        TheCounts.Empty++;
        return;
    }
    const float tol = LargestStroke(shape) + 1;
    bool match = true, looser = true;
    for (const RectF& d : declared)
    {
        // Positive: the computed side lies inside the declared one.
        const float in[4] = {box.x1 - d.x1, box.y1 - d.y1, d.x2 - box.x2, d.y2 - box.y2};
        // With a stroke of 40 the tolerance is 41. A side at 30 keeps both flags, 200 clears only
        // match, and -60, where the computed box sticks out of the declared one, clears both and
        // makes an outlier.
        for (float v : in)
        {
            match &= std::fabs(v) <= tol;
            looser &= v >= -tol;
        }
    }
    if (match)
        TheCounts.Matches++;
    else if (looser)
        TheCounts.Looser++;
    else
    {
        TheCounts.Outliers++;
        char line[256];
        // Only the first declared box is printed, even when the edge box is the one that
        // disagreed.
        const RectF& d = *declared.begin();
        std::snprintf(line, sizeof line,
                      "%s: tag %u id %d declared (%g %g %g %g) computed (%g %g %g %g) stroke %g", CurrentFile,
                      tag, id, d.x1, d.y1, d.x2, d.y2, box.x1, box.y1, box.x2, box.y2, tol - 1);
        std::lock_guard<std::mutex> hold(TheCounts.Lock);
        TheCounts.OutlierLines.push_back(line);
    }
}

RectF ToRect(const SwfRect& r)
{
    return {r.Left, r.Top, r.Right, r.Bottom};
}

// Reads the shape a first time for Judge, then rewinds and lets the real loader process the tag,
// so the movie loads as usual.
void BoundsShapeLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    const int id = stream->ReadU16();
    Ptr<StyledShapeData> shape;
    shape.Adopt(new StyledShapeData());
    shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true);
    // Of the four shape tags only DefineShape4 (83) stores edge bounds beside the shape bounds.
    if (tag.TagType == 83)
        Judge(*shape, tag.TagType, id, {shape->GetBounds(), shape->GetEdgeBounds()});
    else
        Judge(*shape, tag.TagType, id, {shape->GetBounds()});
    stream->SetPosition(at);
    ShapeLoader(process, tag);
}

// Reads the declared boxes straight from the tag, then the morph itself, and judges its two end
// shapes separately. One morph therefore adds two to Shapes.
void BoundsMorphLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    const int id = stream->ReadU16();
    SwfRect rects[4];
    // The tag stores start bounds, then end bounds, and DefineMorphShape2 (84) follows with start
    // and end edge bounds. The start shape thus pairs with boxes 0 and 2, the end shape with 1 and
    // 3.
    stream->ReadRect(&rects[0]);
    stream->ReadRect(&rects[1]);
    if (tag.TagType == 84)
    {
        stream->ReadRect(&rects[2]);
        stream->ReadRect(&rects[3]);
    }
    // Back to the tag's start and past the id again, because the morph's Read begins at the boxes
    // just consumed.
    stream->SetPosition(at);
    stream->ReadU16();
    Ptr<MorphCharacterDef> morph;
    morph.Adopt(new MorphCharacterDef());
    morph->Read(process, tag);
    if (tag.TagType == 84)
    {
        Judge(*morph->GetShape(), tag.TagType, id, {ToRect(rects[0]), ToRect(rects[2])});
        Judge(*morph->GetEndShape(), tag.TagType, id, {ToRect(rects[1]), ToRect(rects[3])});
    }
    else
    {
        Judge(*morph->GetShape(), tag.TagType, id, {ToRect(rects[0])});
        Judge(*morph->GetEndShape(), tag.TagType, id, {ToRect(rects[1])});
    }
    // Only runs the hit test without a host; the result is not looked at.
    morph->HitTestLocal({0, 0}, true, nullptr);
    stream->SetPosition(at);
    ShapeMorphLoader(process, tag);
}

using ShapeBoundsCorpusTest = LsTest::KernelFixture;

TEST_F(ShapeBoundsCorpusTest, IdentityBoundsAgreeWithDeclaredBoxes)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    LsTest::LoadCorpusShapes(files, BoundsShapeLoader, BoundsMorphLoader,
                             [](const std::string& file) { CurrentFile = file.c_str(); });

    Counts& c = TheCounts;
    EXPECT_GT(c.Shapes.load(), 0u);
    // Samples outside are a failure, whereas looser boxes and outliers are only reported below.
    EXPECT_EQ(c.SamplesOutside.load(), 0u);
    std::printf(
        "%llu shapes (morph ends counted apart): %llu match their declared boxes, %llu declared boxes "
        "are looser, %llu outliers, %llu empty; %llu path samples, %llu outside; %llu of 16 points "
        "per box hit; %llu meshes through the recording toolkit\n",
        (unsigned long long)c.Shapes.load(), (unsigned long long)c.Matches.load(),
        (unsigned long long)c.Looser.load(), (unsigned long long)c.Outliers.load(),
        (unsigned long long)c.Empty.load(), (unsigned long long)c.Samples.load(),
        (unsigned long long)c.SamplesOutside.load(), (unsigned long long)c.Hits.load(),
        (unsigned long long)c.Meshes.load());
    for (size_t i = 0; i < c.OutlierLines.size() && i < 40; ++i)
        std::printf("outlier %s\n", c.OutlierLines[i].c_str());
}

} // namespace

// Every DefineShape 1-4 and DefineMorphShape 1/2 of the shared conformance corpus, on the main timeline
// and inside sprites, is read through the shape loaders and walked to its end. No shape is corrupt, and
// the two shapes of every morph walk to the same number of edges (their paths may split differently:
// the end shape carries no style changes). Counts go to the test's output: per tag kind, morphs
// without paths, and morphs whose shapes walk to different path counts.
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "tests/fx/load/CorpusShapes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

struct Counts
{
    std::atomic<uint64_t> Tags[6] = {}; // 2, 22, 32, 83, 46, 84
    std::atomic<uint64_t> InSprites{0}, Corrupt{0}, EmptyMorphs{0}, PathMismatch{0}, EdgeMismatch{0};
    std::atomic<uint64_t> Paths{0}, Edges{0};
} TheCounts;

int KindIndex(uint32_t code)
{
    switch (code)
    {
    case 2:
        return 0;
    case 22:
        return 1;
    case 32:
        return 2;
    case 83:
        return 3;
    case 46:
        return 4;
    default:
        return 5;
    }
}

// Paths and edges of one walk to the end.
std::pair<uint64_t, uint64_t> Walk(const Render::ShapeDataInterface& shape)
{
    Render::ShapeReadPosition pos;
    float c[6];
    unsigned s[3];
    uint64_t paths = 0, edges = 0;
    while (shape.ReadPathInfo(&pos, c, s))
    {
        paths++;
        while (shape.ReadEdge(&pos, c))
            edges++;
    }
    return {paths, edges};
}

void Note(LoadProcess* process, uint32_t code)
{
    TheCounts.Tags[KindIndex(code)]++;
    if (process->GetLoadState() == LoadProcess::Timeline_Sprite) TheCounts.InSprites++;
}

// Reads the shape on its own and walks it, then hands the tag to the real loader.
void CountingShapeLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    stream->ReadU16();
    Ptr<StyledShapeData> shape;
    shape.Adopt(new StyledShapeData());
    if (!shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true)) TheCounts.Corrupt++;
    const auto [paths, edges] = Walk(*shape);
    TheCounts.Paths += paths;
    TheCounts.Edges += edges;
    Render::RectF r;
    shape->ComputeBounds(&r);
    Note(process, tag.TagType);
    stream->SetPosition(at);
    ShapeLoader(process, tag);
}

void CountingMorphLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    stream->ReadU16();
    Ptr<MorphCharacterDef> morph;
    morph.Adopt(new MorphCharacterDef());
    morph->Read(process, tag);
    const auto a = Walk(*morph->GetShape()), b = Walk(*morph->GetEndShape());
    if (a.first != b.first) TheCounts.PathMismatch++;
    if (a.second != b.second) TheCounts.EdgeMismatch++;
    if (a.first == 0 && b.first == 0) TheCounts.EmptyMorphs++;
    TheCounts.Paths += a.first + b.first;
    TheCounts.Edges += a.second + b.second;
    morph->GetBounds(0.5f);
    Note(process, tag.TagType);
    stream->SetPosition(at);
    ShapeMorphLoader(process, tag);
}

using ShapeCorpusTest = LsTest::KernelFixture;

TEST_F(ShapeCorpusTest, EveryShapeAndMorphReadsAndWalks)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    LsTest::LoadCorpusShapes(files, CountingShapeLoader, CountingMorphLoader);

    const Counts& c = TheCounts;
    uint64_t total = 0;
    for (const auto& n : c.Tags)
        total += n;
    EXPECT_GT(total, 0u);
    std::printf("%zu files: %llu shapes and morphs read and walked (%llu inside sprites): DefineShape %llu, "
                "DefineShape2 %llu, DefineShape3 %llu, DefineShape4 %llu, DefineMorphShape %llu, "
                "DefineMorphShape2 %llu; %llu paths, %llu edges\n",
                files.size(), (unsigned long long)total, (unsigned long long)c.InSprites.load(),
                (unsigned long long)c.Tags[0].load(), (unsigned long long)c.Tags[1].load(),
                (unsigned long long)c.Tags[2].load(), (unsigned long long)c.Tags[3].load(),
                (unsigned long long)c.Tags[4].load(), (unsigned long long)c.Tags[5].load(),
                (unsigned long long)c.Paths.load(), (unsigned long long)c.Edges.load());
    std::printf("corrupt shapes %llu; morphs without paths %llu; morphs whose shapes walk to different "
                "path counts %llu, different edge counts %llu\n",
                (unsigned long long)c.Corrupt.load(), (unsigned long long)c.EmptyMorphs.load(),
                (unsigned long long)c.PathMismatch.load(), (unsigned long long)c.EdgeMismatch.load());
    EXPECT_EQ(c.Corrupt.load(), 0u);
    EXPECT_EQ(c.EdgeMismatch.load(), 0u);
}

} // namespace

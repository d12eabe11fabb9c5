// Real content through the tree cache: every movie of the corpus's swf-corpus and avm2 folders that
// loads is played by the movie core for 10 frames with a capture each. After every capture the render
// side takes the snapshot, updates and draws, and the cache must mirror the display data: order,
// depths, mask links, visibility, leaf world matrices against a direct product and culled flags
// against a direct bounds test; merged chains must keep overlapping shapes in tree order and effect
// begins and ends must nest. Shapes are test leaves with their definition's bounds, keyed by the kind
// of their first fill (none, solid, gradient, image) so that like shapes merge; counts go to the test's
// output.
#include "fx/core/MovieImpl.h"
#include "fx/load/ShapeRecords.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/DrawOrderCheck.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <zlib.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::TreeNode;

namespace
{

constexpr int Frames = 10;

// A shape drawn by a test leaf holding the definition's bounds.
class LeafShape final : public DisplayObject
{
public:
    LeafShape(AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id, const Render::RectF& bounds,
              uintptr_t key)
        : DisplayObject(root, parent, id), ShapeBounds(bounds), Key(key)
    {
    }
    TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        TreeNode* node = LsTest::MakeTestLeaf(context, Key, 0x2000);
        if (!node) return nullptr;
        TreeNode::NodeData* d = node->GetWritableData(Render::Change_Bounds);
        d->Bounds = d->ParentBounds = ShapeBounds;
        return node;
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }

    Render::RectF ShapeBounds;
    uintptr_t Key;
};

// 0 no fill, 1 solid, 2 gradient, 3 image.
uintptr_t FirstFillKind(const ShapeCharacterDefBase* shape)
{
    const ShapeDataBase* data = shape->GetShape();
    if (!data || data->GetFillStyleCount() == 0) return 0;
    Render::FillStyleType style;
    data->GetFillStyle(1, &style);
    if (!style.pFill) return 1;
    return style.pFill->pGradient ? 2 : 3;
}

DisplayObject* CreateCharacter(MovieImpl* movie, const CharacterCreateRecord& info,
                               DisplayObjContainer* parent, uint32_t id, uint32_t type)
{
    if (const auto* shape = dynamic_cast<const ShapeCharacterDefBase*>(info.pCharacterDef))
        return new (movie->GetHeap()) LeafShape(movie->ScriptRoot.GetPtr(), parent, int32_t(id),
                                                shape->GetBounds(), FirstFillKind(shape));
    return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
}

// The movie core moves leaves by their matrix only: their bounds in the parent follow here, before
// the capture, so containers cull by what their leaves cover.
void FollowLeafBounds(TreeNode* top)
{
    std::vector<TreeNode*> work{top};
    while (!work.empty())
    {
        TreeNode* n = work.back();
        work.pop_back();
        const TreeNode::NodeData* d = n->GetReadOnlyData();
        if (dynamic_cast<const LsTest::TestLeafData*>(d))
        {
            const Render::RectF p = d->GetMatrix2D().EncloseTransform(d->Bounds);
            if (!(p == d->ParentBounds))
            {
                n->GetWritableData(Render::Change_Bounds)->ParentBounds = p;
                if (TreeNode* parent = n->GetParent()) parent->QueuePropagate();
            }
        }
        if (d->Flags & Render::NodeFlag_HasMask)
            if (const Render::State* s = d->States.GetState(Render::State_MaskNode))
                work.push_back(static_cast<TreeNode*>(s->GetData<Render::ContextImpl::Entry>()));
        if (d->Type == Render::NodeType_Container || d->Type == Render::NodeType_Root)
        {
            const auto* cd = static_cast<const Render::TreeContainer::NodeData*>(d);
            for (uint32_t i = 0; i < cd->GetChildCount(); ++i)
                work.push_back(cd->GetAt(i));
        }
    }
}

struct Totals
{
    std::atomic<uint64_t> Movies{0}, Captures{0}, Nodes{0}, Matrices{0}, Culling{0}, Overlaps{0}, Chained{0};
    std::mutex Lock;
    std::vector<std::string> Failures;
};

// The file's bytes, a zlib-compressed movie ("CWS") unpacked (the played movie's loader has no zlib);
// empty when that fails.
std::vector<uint8_t> ReadMovie(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 8 || bytes[0] != 'C' || bytes[1] != 'W' || bytes[2] != 'S') return bytes;
    // The header's length counts the whole uncompressed file, header included.
    uLongf length =
        uLongf(bytes[4]) | uLongf(bytes[5]) << 8 | uLongf(bytes[6]) << 16 | uLongf(bytes[7]) << 24;
    if (length < 8 || length > (64u << 20)) return {};
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
    out[0] = 'F';
    out.resize(length);
    length -= 8;
    const int r = uncompress(out.data() + 8, &length, bytes.data() + 8, uLong(bytes.size() - 8));
    if (r != Z_OK && r != Z_BUF_ERROR) return {};
    out.resize(8 + length);
    return out;
}

void PlayFile(const std::string& file, Totals* totals)
{
    const std::vector<uint8_t> bytes = ReadMovie(file);
    if (bytes.empty()) return;
    // The render side outlives the movie: the context's shutdown hands it the caches still alive.
    Ptr<LsTest::TreeCacheTestHAL> hal;
    hal.Adopt(new LsTest::TreeCacheTestHAL);
    FakeCore::PlayedMovie played;
    played.Support->Factory = CreateCharacter;
    if (!played.Start(bytes)) return;
    MovieImpl* movie = played.Movie;
    movie->SetViewport(640, 480, 0, 0, 640, 480);
    Render::TreeRoot* root = movie->RenderRoot.GetPtr();
    Render::ContextImpl::DisplayHandle<Render::TreeRoot> handle(root);
    LsTest::MirrorCounts counts;
    std::string why;
    uint64_t captures = 0;
    for (int frame = 0; frame < Frames && why.empty(); ++frame)
    {
        played.Step(false);
        FollowLeafBounds(root);
        movie->Capture(false);
        ++captures;
        handle.NextCapture(&hal->RenderNotifier);
        hal->Display(root);
        why = LsTest::CheckMirror(root, true, &counts);
        auto* cache = static_cast<Render::TreeCacheRoot*>(LsTest::CacheOf(root));
        if (why.empty() && cache && cache->Range.Count != Render::RenderEntryRange::NotBuilt)
        {
            const LsTest::DrawOrderResult order = LsTest::CheckDrawOrder(cache, 1);
            why = order.Error.empty() ? LsTest::CheckEffectNesting(cache->Range) : order.Error;
            totals->Overlaps += order.Compared;
            totals->Chained += order.Chained;
        }
        if (!why.empty()) why = "frame " + std::to_string(frame) + ": " + why;
    }
    totals->Movies++;
    totals->Captures += captures;
    totals->Nodes += counts.Nodes;
    totals->Matrices += counts.Matrices;
    totals->Culling += counts.Culling;
    if (!why.empty())
    {
        std::lock_guard<std::mutex> lock(totals->Lock);
        totals->Failures.push_back(file + ": " + why);
    }
}

using TreeCacheCorpusTest = LsTest::KernelFixture;

TEST_F(TreeCacheCorpusTest, TheCacheMirrorsEveryMoviePlayedTenFrames)
{
    std::vector<std::string> files;
    for (const std::string& f : LsTest::ConformanceSwfFiles())
    {
        const std::string rel = f.substr(std::string(LS_CONFORMANCE_DIR).size());
        if (rel.rfind("/swf-corpus/", 0) == 0 || rel.rfind("/avm2/", 0) == 0) files.push_back(f);
    }
    ASSERT_FALSE(files.empty()) << "conformance corpus missing: " << LS_CONFORMANCE_DIR;
    Totals totals;
    LsTest::ForEachFile(files.size(), [&](size_t i) { PlayFile(files[i], &totals); });
    std::printf("tree cache on real content: %zu files, %llu movies played, %llu captures, %llu cache nodes, "
                "%llu leaf matrices, %llu culled flags and %llu overlapping pairs compared, %llu chains\n",
                files.size(), (unsigned long long)totals.Movies.load(),
                (unsigned long long)totals.Captures.load(), (unsigned long long)totals.Nodes.load(),
                (unsigned long long)totals.Matrices.load(), (unsigned long long)totals.Culling.load(),
                (unsigned long long)totals.Overlaps.load(), (unsigned long long)totals.Chained.load());
    for (const std::string& f : totals.Failures)
        std::printf("  %s\n", f.c_str());
    EXPECT_TRUE(totals.Failures.empty());
    EXPECT_GT(totals.Movies.load(), 0u);
    EXPECT_GT(totals.Matrices.load(), 0u);
    EXPECT_GT(totals.Culling.load(), 0u);
    EXPECT_GT(totals.Overlaps.load(), 0u);
}

} // namespace

// Render-entry ranges of the tree cache on 100 containers of 100 leaves (keys of primitive-like
// kinds, leaves side by side). Compare as ratios:
// - OneLeafRebuilt / FirstBuild: the ranges pass after one leaf's container was queued (goal at most
//   0.05);
// - FirstBuild / PlainWalk: every range built from scratch against a walk appending each drawable
//   leaf's entry to a std::vector (goal at most 4).
// bench-libs: render
#include "bench/BenchMain.h"
#include "render/TreeNode.h"
#include "render/treecache/TreeCacheNode.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr int Containers = 100;
constexpr int Leaves = 100;

struct Tree
{
    Ptr<LsTest::TreeCacheTestHAL> Hal;
    ContextImpl::Context* Ctx;
    TreeRoot* Root;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    std::vector<TreeNode*> Nodes;
    std::vector<TreeNode*> Boxes;

    Tree() : Ctx(new ContextImpl::Context)
    {
        Hal.Adopt(new LsTest::TreeCacheTestHAL);
        Root = Ctx->CreateTreeRoot();
        Root->SetViewport(Viewport(1000, 1000, 0, 0, 1000, 1000));
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
        for (int i = 0; i < Containers; ++i)
        {
            TreeContainer* box = Ctx->CreateTreeContainer();
            Nodes.push_back(box);
            Boxes.push_back(box);
            Root->Add(box);
            box->SetMatrix(Matrix2x4::Translation(float(i % 10) * 100, float(i / 10) * 100));
            for (int k = 0; k < Leaves; ++k)
            {
                TreeNode* leaf = LsTest::MakeTestLeaf(*Ctx, uintptr_t(1 + i % 3), 0x6000);
                Nodes.push_back(leaf);
                box->Add(leaf);
                LsTest::SetNodeGeometry(leaf, {0, 0, 8, 8},
                                        Matrix2x4::Translation(float(k % 10) * 9, float(k / 10) * 9));
            }
        }
        Ctx->Capture();
        Handle.NextCapture(&Hal->RenderNotifier);
        Hal->Display(Root);
    }
    ~Tree()
    {
        TreeCacheRoots::EntryDestroy(Root);
        for (TreeNode* n : Nodes)
            TreeCacheRoots::EntryDestroy(n);
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            (*it)->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
    }
    TreeCacheRoot* CacheRoot() const { return static_cast<TreeCacheRoot*>(LsTest::CacheOf(Root)); }
    TreeCacheContainer* Box(int i) const
    {
        return static_cast<TreeCacheContainer*>(LsTest::CacheOf(Boxes[size_t(i)]));
    }
};

void FirstBuild(benchmark::State& state)
{
    Tree t;
    TreeCacheRoot* root = t.CacheRoot();
    for (auto _ : state)
    {
        // Forgotten as a detach forgets them: the root's pass builds every range anew.
        for (int i = 0; i < Containers; ++i)
            t.Box(i)->Range = RenderEntryRange();
        root->AddToUpdate(root, Update_Range);
        root->SortUpdatesByDepth();
        root->UpdateTree(t.Hal.GetPtr());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Containers * Leaves));
}

void OneLeafRebuilt(benchmark::State& state)
{
    Tree t;
    TreeCacheRoot* root = t.CacheRoot();
    TreeCacheContainer* box = t.Box(Containers / 2);
    for (auto _ : state)
    {
        root->AddToUpdate(box, Update_Range);
        root->SortUpdatesByDepth();
        root->UpdateTree(t.Hal.GetPtr());
    }
}

void PlainWalk(benchmark::State& state)
{
    Tree t;
    std::vector<RenderEntry*> entries;
    entries.reserve(size_t(Containers * Leaves));
    for (auto _ : state)
    {
        entries.clear();
        for (TreeCacheNode* b = t.CacheRoot()->GetFirstChild(); b; b = t.CacheRoot()->GetNextChild(b))
        {
            auto* box = static_cast<TreeCacheContainer*>(b);
            for (TreeCacheNode* k = box->GetFirstChild(); k; k = box->GetNextChild(k))
                if (k->IsDrawable()) entries.push_back(&static_cast<TreeCacheMeshBase*>(k)->Entry);
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Containers * Leaves));
}

BENCHMARK(FirstBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneLeafRebuilt)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainWalk)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

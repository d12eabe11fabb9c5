// Render-entry ranges of the tree cache on 100 containers of 100 leaves (keys of primitive-like
// kinds, leaves side by side). Compare as ratios:
// - OneLeafRebuilt / FirstBuild: the ranges pass after one leaf's container was queued (goal at most
//   0.05);
// - FirstBuild / PlainWalk: every range built from scratch against a walk appending each drawable
//   leaf's entry to a std::vector (goal at most 4).
// bench-libs: render
#include "bench/BenchMain.h"
#include "bench/TreeCacheScene.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr int Containers = 100;
constexpr int Leaves = 100;

struct Tree : LsBench::TreeCacheScene
{
    std::vector<TreeNode*> Boxes;

    Tree()
    {
        for (int i = 0; i < Containers; ++i)
        {
            TreeContainer* box =
                AddContainer(Root, Matrix2x4::Translation(float(i % 10) * 100, float(i / 10) * 100));
            Boxes.push_back(box);
            for (int k = 0; k < Leaves; ++k)
                AddLeaf(box, uintptr_t(1 + i % 3), 0x6000,
                        Matrix2x4::Translation(float(k % 10) * 9, float(k / 10) * 9));
        }
        Show();
    }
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

// The render thread's tree cache on a balanced tree of 10,010 nodes (root, 10 containers of 10
// containers of 99 leaves, leaves inside the viewport). Compare as ratios:
// - OneLeafMoved / FullUpdate: the pass after one leaf's matrix record (goal at most 0.02);
// - FullUpdate / PlainWalk: the root's transform pushed down to every node with culling, against a
//   plain walk multiplying each node's 2x4 into its parent's and testing bounds against the
//   viewport (goal at most 3).
// bench-libs: render
#include "bench/BenchMain.h"
#include "bench/TreeCacheScene.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr int Fan = 10;
constexpr int LeavesPerGroup = 99;

struct Tree : LsBench::TreeCacheScene
{
    TreeNode* MovedLeaf = nullptr;

    Tree()
    {
        for (int i = 0; i < Fan; ++i)
        {
            TreeContainer* a = AddContainer(Root, Matrix2x4());
            for (int j = 0; j < Fan; ++j)
            {
                TreeContainer* b = AddContainer(a, Matrix2x4::Translation(float(i * 90), float(j * 90)));
                for (int k = 0; k < LeavesPerGroup; ++k)
                    MovedLeaf =
                        AddLeaf(b, uintptr_t(k), 0, Matrix2x4::Translation(float(k % 10), float(k / 10)));
            }
        }
        Show();
    }
};

void FullUpdate(benchmark::State& state)
{
    Tree t;
    TreeCacheRoot* root = t.CacheRoot();
    for (auto _ : state)
    {
        root->AddToUpdate(root, Update_Matrix | Update_Cxform);
        root->SortUpdatesByDepth();
        root->UpdateTree(t.Hal.GetPtr());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(t.Nodes.size()));
}

void OneLeafMoved(benchmark::State& state)
{
    Tree t;
    TreeCacheRoot* root = t.CacheRoot();
    for (auto _ : state)
    {
        TreeCacheRoots::DispatchChange(t.Hal.GetPtr(), t.MovedLeaf, Change_Matrix);
        root->SortUpdatesByDepth();
        root->UpdateTree(t.Hal.GetPtr());
    }
}

// The same shape as plain records: parent index, local 2x4, local bounds; parents come first.
void PlainWalk(benchmark::State& state)
{
    struct Node
    {
        int Parent;
        Matrix2x4 Local;
        RectF Bounds;
        Matrix2x4 World;
        bool Culled;
    };
    std::vector<Node> nodes;
    nodes.push_back({-1, Matrix2x4(), {0, 0, 1000, 1000}, {}, false});
    for (int i = 0; i < Fan; ++i)
    {
        const int a = int(nodes.size());
        nodes.push_back({0, Matrix2x4(), {0, 0, 1000, 1000}, {}, false});
        for (int j = 0; j < Fan; ++j)
        {
            const int b = int(nodes.size());
            nodes.push_back(
                {a, Matrix2x4::Translation(float(i * 90), float(j * 90)), {0, 0, 100, 100}, {}, false});
            for (int k = 0; k < LeavesPerGroup; ++k)
                nodes.push_back(
                    {b, Matrix2x4::Translation(float(k % 10), float(k / 10)), {0, 0, 8, 8}, {}, false});
        }
    }
    const RectF view{0, 0, 1000, 1000};
    for (auto _ : state)
    {
        for (Node& n : nodes)
        {
            if (n.Parent < 0)
                n.World = n.Local;
            else
                n.World.SetToAppend(n.Local, nodes[size_t(n.Parent)].World);
            const RectF w = n.World.EncloseTransform(n.Bounds);
            n.Culled = !(w.x2 >= view.x1 && view.x2 >= w.x1 && w.y2 >= view.y1 && view.y2 >= w.y1);
        }
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(nodes.size()));
}

BENCHMARK(FullUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneLeafMoved)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainWalk)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

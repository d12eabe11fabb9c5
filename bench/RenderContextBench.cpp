// One movie frame of a render context: SetMatrix on leaves of a 10,000-leaf tree (root, 100
// containers of 100 leaves), then Capture with bounds propagation and the render side taking the
// snapshot. Compare as ratios:
// - FrameAllLeaves / CopyNodeBytes: every leaf changed against a memcpy of the tree's node-data
//   bytes (goal at most 4);
// - FrameOnePercent / FrameAllLeaves: 1% of the leaves changed (goal at most 0.05).
// bench-libs: render
#include "bench/BenchMain.h"
#include "kernel/System.h"
#include "render/tree/TreeNode.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr int Groups = 100;
constexpr int LeavesPerGroup = 100;

// A leaf with fixed local bounds that, like a shape, reports them in its parent's space.
struct LeafData : TreeShape::NodeData
{
    LeafData() { Bounds = {0, 0, 200, 100}; }
    ContextImpl::EntryData* Clone(MemoryHeap* heap) const override
    {
        void* b = heap->Alloc(sizeof(LeafData), alignof(LeafData));
        return b ? new (b) LeafData(*this) : nullptr;
    }
    bool PropagateUp(ContextImpl::Entry* entry) const override
    {
        const RectF p = GetMatrix2D().EncloseTransform(Bounds);
        if (p == ParentBounds) return false;
        auto* d = static_cast<TreeShape*>(entry)->GetWritableData(Change_Bounds);
        d->ParentBounds = p;
        return IsVisible();
    }
};

struct Tree
{
    Tree()
    {
        Root = Ctx.CreateTreeRoot();
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
        for (int g = 0; g < Groups; ++g)
        {
            TreeContainer* group = Ctx.CreateTreeContainer();
            Root->Add(group);
            group->Release();
            for (int i = 0; i < LeavesPerGroup; ++i)
            {
                void* b = Ctx.GetHeap()->Alloc(sizeof(LeafData), alignof(LeafData));
                auto* leaf = static_cast<TreeShape*>(Ctx.CreateEntry(new (b) LeafData));
                group->Add(leaf);
                leaf->Release();
                Leaves.push_back(leaf);
            }
        }
        Frame(1);
    }
    ~Tree()
    {
        Handle.Clear();
        Root->Release();
        Ctx.Capture();
    }
    void Frame(int step)
    {
        ++Tick;
        for (size_t i = 0; i < Leaves.size(); i += step)
            Leaves[i]->SetMatrix(Matrix2x4::Translation(float(Tick % 64), float(i % 64)));
        Ctx.Capture();
        Handle.NextCapture(nullptr);
    }

    ContextImpl::Context Ctx;
    TreeRoot* Root;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    std::vector<TreeShape*> Leaves;
    int Tick = 0;
};

void FrameAllLeaves(benchmark::State& state)
{
    Tree tree;
    for (auto _ : state)
        tree.Frame(1);
    state.SetItemsProcessed(state.iterations() * Groups * LeavesPerGroup);
}

void FrameOnePercent(benchmark::State& state)
{
    Tree tree;
    for (auto _ : state)
        tree.Frame(100);
}

void CopyNodeBytes(benchmark::State& state)
{
    const size_t bytes = size_t(Groups) * LeavesPerGroup * sizeof(LeafData) +
                         size_t(Groups) * sizeof(TreeContainer::NodeData) + sizeof(TreeRoot::NodeData);
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state)
    {
        memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        src[0]++;
    }
}

BENCHMARK(FrameAllLeaves)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameOnePercent)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyNodeBytes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

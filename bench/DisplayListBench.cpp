// The display list with 10,000 children against a std::vector of object pointers doing the same
// operations on the same inputs in the same run (goal: the list with its render tree at most 1.5x):
// - inserts at random distinct depths (depth lookup, then insertion at that index);
// - SwapDepths between random depths, half of them empty;
// - SwapEntries between random indexes;
// - removals at random indexes.
// Each runs three ways: "Tree" is the list keeping its owner's render container in step, "NoTree" the
// list of an owner without one (the render synchronisation's share is 1 - NoTree/Tree), "Vector" the
// baseline. AppendInDepthOrder reports the tree insertions and entry renumberings per appended child
// (1 and 0).
// bench-libs: fx_core_testsupport fx_core fx_load fx render GTest::gtest
#include "bench/BenchMain.h"
#include "fx/core/DisplayList.h"
#include "tests/fx/core/support/DisplayListSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr uint32_t Children = 10000;
constexpr int32_t DepthRange = 16384;

struct Inputs
{
    std::vector<int32_t> Depths;                      // distinct, random order
    std::vector<std::pair<int32_t, int32_t>> Swaps;   // depth pairs
    std::vector<std::pair<uint32_t, uint32_t>> Pairs; // index pairs
    std::vector<uint32_t> Removals;                   // index below the size at that point
};

FakeCore::DisplayListScene* Scene = nullptr;
FakeCore::TestShape* Bare = nullptr; // an owner without a render container
std::vector<Ptr<DisplayObject>>* Objects = nullptr;
Inputs* In = nullptr;

bool SetUp()
{
    Scene = new FakeCore::DisplayListScene();
    Bare = new (Scene->Movie->GetHeap()) FakeCore::TestShape(Scene->Movie->ScriptRoot.GetPtr(), nullptr, 1);
    Objects = new std::vector<Ptr<DisplayObject>>(Children);
    for (auto& o : *Objects)
    {
        o.Adopt(Scene->Make(1));
        o->GetRenderNode();
    }
    In = new Inputs;
    std::mt19937 rng(10000);
    std::vector<int32_t> all(DepthRange);
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), rng);
    In->Depths.assign(all.begin(), all.begin() + Children);
    for (uint32_t k = 0; k < Children; ++k)
    {
        In->Swaps.push_back({In->Depths[rng() % Children], int32_t(rng() % DepthRange)});
        In->Pairs.push_back({rng() % Children, rng() % Children});
        In->Removals.push_back(rng() % (Children - k));
    }
    return true;
}

void TearDown()
{
    delete In;
    delete Objects;
    if (Bare) Bare->Release();
    delete Scene;
}

// The baseline: pointers in depth order, looked up by the objects' depths.
struct VectorImpl
{
    std::vector<DisplayObject*> V;

    uint32_t IndexOf(int32_t depth) const
    {
        return uint32_t(std::lower_bound(V.begin(), V.end(), depth,
                                         [](const DisplayObject* o, int32_t d) { return o->Depth < d; }) -
                        V.begin());
    }
    void Insert(DisplayObject* o, int32_t depth)
    {
        o->Depth = depth;
        V.insert(V.begin() + IndexOf(depth), o);
    }
    void SwapDepths(int32_t d1, int32_t d2)
    {
        const uint32_t i = IndexOf(d1);
        if (d1 == d2 || i == V.size() || V[i]->Depth != d1) return;
        uint32_t j = IndexOf(d2);
        if (j < V.size() && V[j]->Depth == d2)
        {
            std::swap(V[i], V[j]);
            V[i]->Depth = d1;
        }
        else
        {
            DisplayObject* o = V[i];
            V.erase(V.begin() + i);
            j = i < j ? j - 1 : j;
            V.insert(V.begin() + j, o);
        }
        V[j]->Depth = d2;
    }
    void SwapEntries(uint32_t i, uint32_t j) { std::swap(V[i], V[j]); }
    void RemoveAt(uint32_t i) { V.erase(V.begin() + i); }
    void Clear() { V.clear(); }
};

struct ListImpl
{
    DisplayList* L;
    DisplayObjectBase* Owner;

    void Insert(DisplayObject* o, int32_t depth)
    {
        o->Depth = depth;
        L->AddEntryAtIndex(Owner, L->GetDisplayIndex(depth), o);
    }
    void SwapDepths(int32_t d1, int32_t d2) { L->SwapDepths(Owner, d1, d2, 0); }
    void SwapEntries(uint32_t i, uint32_t j) { L->SwapEntries(Owner, i, j); }
    void RemoveAt(uint32_t i) { L->RemoveEntryAtIndex(Owner, i); }
    void Clear() { L->Clear(Owner); }
};

enum Phase
{
    Phase_Insert,
    Phase_SwapDepths,
    Phase_SwapEntries,
    Phase_Remove,
};

template <class Impl>
void Fill(Impl& impl)
{
    for (uint32_t k = 0; k < Children; ++k)
        impl.Insert((*Objects)[k].GetPtr(), In->Depths[k]);
}

template <class Impl>
void RunPhase(benchmark::State& state, Impl& impl, Phase phase)
{
    for (auto _ : state)
    {
        if (phase != Phase_Insert)
        {
            state.PauseTiming();
            Fill(impl);
            state.ResumeTiming();
        }
        switch (phase)
        {
        case Phase_Insert:
            Fill(impl);
            break;
        case Phase_SwapDepths:
            for (const auto& s : In->Swaps)
                impl.SwapDepths(s.first, s.second);
            break;
        case Phase_SwapEntries:
            for (const auto& p : In->Pairs)
                impl.SwapEntries(p.first, p.second);
            break;
        case Phase_Remove:
            for (uint32_t i : In->Removals)
                impl.RemoveAt(i);
            break;
        }
        state.PauseTiming();
        impl.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Children);
}

void BM_Vector(benchmark::State& state)
{
    VectorImpl impl;
    impl.V.reserve(Children);
    RunPhase(state, impl, Phase(state.range(0)));
}

void BM_ListTree(benchmark::State& state)
{
    ListImpl impl{&Scene->List(), Scene->Owner};
    RunPhase(state, impl, Phase(state.range(0)));
}

void BM_ListNoTree(benchmark::State& state)
{
    DisplayList list;
    ListImpl impl{&list, Bare};
    RunPhase(state, impl, Phase(state.range(0)));
}

void BM_AppendInDepthOrder(benchmark::State& state)
{
    DisplayList& list = Scene->List();
    uint64_t inserts = 0, shifted = 0;
    for (auto _ : state)
    {
        const DisplayList::SyncCounters before = DisplayList::Counters();
        for (uint32_t k = 0; k < Children; ++k)
        {
            (*Objects)[k]->Depth = int32_t(k);
            list.AddEntryAtIndex(Scene->Owner, list.GetDisplayIndex(int32_t(k)), (*Objects)[k].GetPtr());
        }
        inserts += DisplayList::Counters().TreeInserts - before.TreeInserts;
        shifted += DisplayList::Counters().EntriesShifted - before.EntriesShifted;
        state.PauseTiming();
        list.Clear(Scene->Owner);
        state.ResumeTiming();
    }
    const double appended = double(state.iterations()) * Children;
    state.counters["tree_inserts_per_child"] = double(inserts) / appended;
    state.counters["entries_shifted_per_child"] = double(shifted) / appended;
    state.SetItemsProcessed(int64_t(appended));
}

void PhaseArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("phase")->Arg(Phase_Insert)->Arg(Phase_SwapDepths)->Arg(Phase_SwapEntries)->Arg(Phase_Remove);
    // Fixed rounds: every round refills 10,000 children untimed, which would dominate a timed budget.
    b->Unit(benchmark::kMillisecond)->Iterations(30);
}

BENCHMARK(BM_Vector)->Apply(PhaseArgs);
BENCHMARK(BM_ListNoTree)->Apply(PhaseArgs);
BENCHMARK(BM_ListTree)->Apply(PhaseArgs);
BENCHMARK(BM_AppendInDepthOrder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}

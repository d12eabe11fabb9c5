// The script engine's core costs, each against a baseline measured in the same run:
// - copying, assigning and releasing script values (int, Number, String, object) against the same
//   operations on a plain 32-byte struct;
// - collecting 1,000,000 two-object cycles against deleting the same objects directly;
// - looking interned strings up in an ASStringHash against std::unordered_map keyed by node pointer.
// Compare the pairs as ratios from one run.
// bench-libs: fx_as3_vm fx
#include "bench/BenchMain.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

// A collected object with a single counted link, the least that can form a cycle. ForEachChild_GC
// shows Next to the collector, so a reference held by another node can be told from one held from
// outside. Without that report, two nodes pointing at each other would both look as if they were
// still in use.
class BenchNode final : public GcObject
{
public:
    explicit BenchNode(RefCountCollector* c) : GcObject(c) {}
    void ForEachChild_GC(RefCountCollector* c, GcVisitor visitor) override { Next.Visit(c, visitor); }
    SPtr<BenchNode> Next;
};

// ---- values

constexpr size_t ValueCount = 4096;

// Copying this needs no branch on a kind and no count update, so it gives the floor that the Value
// figures are divided by.
struct Plain32
{
    uint32_t Flags;
    void* pProxy;
    uint64_t W0, W1;
};
// With 8-byte pointers the size is 4 bytes of Flags, 4 of padding, 8 for pProxy and 16 for the two
// words, 32 in all. A target with another pointer size would stop here rather than compare unequal
// sizes.
static_assert(sizeof(Plain32) == 32);

// Copy every source into a destination, assign it back over another, then release (destroy) the copies.
void BM_Value_CopyAssignRelease(benchmark::State& state)
{
    ASStringManager* manager = new ASStringManager(Memory::GetGlobalHeap());
    RefCountCollector* collector = new RefCountCollector;
    // Distinct strings and objects, as a script's values mostly are: no one count word serialises
    // the run.
    std::vector<BenchNode*> objects;
    std::vector<Value> sources(ValueCount);
    for (size_t i = 0; i < ValueCount; ++i)
    {
        // The argument picks what the sources hold: 0 int, 1 Number, 2 String, and anything else
        // an object, registered as 3.
        switch (state.range(0))
        {
        case 0:
            sources[i].SetInt(int32_t(i));
            break;
        case 1:
            sources[i].SetNumber(double(i) * 0.5);
            break;
        case 2:
        {
            char text[32];
            std::snprintf(text, sizeof(text), "value_%zu", i);
            sources[i].SetString(manager->CreateString(text));
            break;
        }
        default:
            // The creation reference stays with objects and is released by the loop after the run,
            // apart from whatever the values hold.
            objects.push_back(new BenchNode(collector));
            sources[i].SetObject(objects.back());
            break;
        }
    }
    // Raw memory, because CopyInto puts each copy into storage that holds no live Value. The
    // vector used for targets starts with constructed values instead, which is what Assign needs.
    auto* copies = static_cast<Value*>(std::malloc(sizeof(Value) * ValueCount));
    std::vector<Value> targets(ValueCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < ValueCount; ++i)
            Value::CopyInto(&copies[i], sources[i]);
        // The order is reversed, so target 0 takes copy 4095 and target 4095 takes copy 0. From
        // the second pass on, a target already holds a value, so assigning also has to give the
        // old one up.
        for (size_t i = 0; i < ValueCount; ++i)
            targets[i].Assign(copies[ValueCount - 1 - i]);
        // Ending each copy's lifetime by hand returns the block to raw storage for the next pass.
        // Without it, the references taken by CopyInto would pile up with every pass.
        for (size_t i = 0; i < ValueCount; ++i)
            copies[i].~Value();
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    // One item is a copy, an assignment and a release together, not a single operation.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ValueCount));
    std::free(copies);
    // Teardown runs from users to owners: first the values, then the nodes' creation references,
    // then the collector and the string manager that the nodes and strings were made with.
    targets.clear();
    sources.clear();
    for (BenchNode* n : objects)
        n->Release();
    collector->Release();
    manager->Release();
}
BENCHMARK(BM_Value_CopyAssignRelease)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The same two passes as the Value run, with the same reversed assignment. There is no third loop,
// as a plain struct has nothing to release.
void BM_Value_PlainStruct(benchmark::State& state)
{
    std::vector<Plain32> sources(ValueCount);
    for (size_t i = 0; i < ValueCount; ++i)
        sources[i] = Plain32{2, nullptr, i, 0};
    auto* copies = static_cast<Plain32*>(std::malloc(sizeof(Plain32) * ValueCount));
    std::vector<Plain32> targets(ValueCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < ValueCount; ++i)
            copies[i] = sources[i];
        for (size_t i = 0; i < ValueCount; ++i)
            targets[i] = copies[ValueCount - 1 - i];
        // Both arrays are exposed and memory is marked as touched, so the compiler can't drop
        // stores that nothing reads.
        benchmark::DoNotOptimize(copies);
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ValueCount));
    std::free(copies);
}
BENCHMARK(BM_Value_PlainStruct);

// ---- collector

constexpr int CycleCount = 1000000;

void BM_Collect_Cycles(benchmark::State& state)
{
    RefCountCollector* collector = new RefCountCollector;
    collector->SetParams(-1, 0, -1, -1, -1);
    for (auto _ : state)
    {
        // Building the 2,000,000 nodes is kept out of the timing, so the figure is the collection
        // alone.
        state.PauseTiming();
        for (int i = 0; i < CycleCount; ++i)
        {
            auto* a = new BenchNode(collector);
            auto* b = new BenchNode(collector);
            // The link takes over b's creation reference without adding one, so b has no holder
            // but a. The next line does add a reference to a, and releasing a's creation reference
            // then leaves b as its one holder. Neither node can be reached from outside, yet
            // neither count reaches zero.
            a->Next.SetNoAddRef(b);
            b->Next = a;
            a->Release();
        }
        state.ResumeTiming();
        RefCountCollector::Stats stats;
        collector->Collect(0, false, &stats);
        // A collection that frees fewer than 2,000,000 nodes would look fast for the wrong reason,
        // so the run is reported as an error.
        if (stats.FreedNumber != uint32_t(CycleCount * 2)) state.SkipWithError("cycles left");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount * 2);
    collector->Release();
}
BENCHMARK(BM_Collect_Cycles)->Unit(benchmark::kMillisecond);

// The baseline: deleting the same objects directly, in creation order.
void BM_Collect_DirectDelete(benchmark::State& state)
{
    RefCountCollector* collector = new RefCountCollector;
    std::vector<BenchNode*> nodes(size_t(CycleCount) * 2);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (BenchNode*& n : nodes)
            n = new BenchNode(collector);
        state.ResumeTiming();
        // The nodes are deleted without going through Release, and Next is null in each, so no
        // destructor has another node to let go. The pointers left in the vector are stale until
        // the next pass overwrites them.
        for (BenchNode* n : nodes)
            delete n;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount * 2);
    collector->Release();
}
BENCHMARK(BM_Collect_DirectDelete)->Unit(benchmark::kMillisecond);

// ---- string-keyed look-ups

constexpr size_t KeyCount = 10000;

// Strings holds the keys, and Probes borrows their nodes as bare pointers, so Strings has to last
// as long as Probes is used.
struct Keys
{
    ASStringManager* Manager;
    std::vector<ASString> Strings;
    std::vector<ASStringNode*> Probes; // every key, shuffled
};

// Built on the first call and then shared, so both look-up benchmarks probe the same nodes in the
// same order.
Keys& SharedKeys()
{
    static Keys keys = []
    {
        Keys k{new ASStringManager(Memory::GetGlobalHeap()), {}, {}};
        k.Strings.reserve(KeyCount);
        for (size_t i = 0; i < KeyCount; ++i)
        {
            char text[32];
            std::snprintf(text, sizeof(text), "name_%zu", i);
            k.Strings.push_back(k.Manager->CreateString(text));
            k.Probes.push_back(k.Strings.back().GetNode());
        }
        // Shuffling stops the probes from following creation order, which would flatter the
        // caches. The fixed seed repeats the order from run to run.
        std::shuffle(k.Probes.begin(), k.Probes.end(), std::mt19937(5));
        return k;
    }();
    return keys;
}

void BM_Lookup_ASStringHash(benchmark::State& state)
{
    Keys& keys = SharedKeys();
    ASStringHash<int> table;
    for (size_t i = 0; i < KeyCount; ++i)
        table.Add(keys.Strings[i], int(i));
    for (auto _ : state)
    {
        int64_t sum = 0;
        // Every probe was added above, so the result of Get is used without a null check. A pass
        // adds 0 to 9,999, giving 49,995,000.
        for (ASStringNode* probe : keys.Probes)
            sum += *table.Get(probe);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(KeyCount));
}
BENCHMARK(BM_Lookup_ASStringHash);

void BM_Lookup_UnorderedMap(benchmark::State& state)
{
    Keys& keys = SharedKeys();
    // Hashing the pointer is enough because an interned text has one node, so equal strings mean
    // equal addresses. The characters are not read here.
    std::unordered_map<const ASStringNode*, int> table;
    for (size_t i = 0; i < KeyCount; ++i)
        table.emplace(keys.Strings[i].GetNode(), int(i));
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (ASStringNode* probe : keys.Probes)
            sum += table.find(probe)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(KeyCount));
}
BENCHMARK(BM_Lookup_UnorderedMap);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

// The older engine's script objects, each against a baseline measured in the same run:
// - GetMemberDirect finding a member in the fourth table of a prototype chain (the object and
//   three prototypes, eight members each) against four sequential std::unordered_map lookups over
//   the same interned nodes, three missing and one hitting (goal <= 1.0x);
// - collecting 10^5 two-object cycles of script objects (each holding the other as a member)
//   against 10^5 two-object cycles of the collector's own test objects (children in a vector, a
//   finaliser hook), built the same way (goal <= 2.0x).
// Compare the pairs as ratios of their per-item times from one run.
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/RefCountCollector.h"
#include "fx/as2/Object.h"
#include "tests/fx/as2/PlainEnvironment.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Lodestone::Fx::AS2::NameContext;
using Lodestone::Fx::AS2::Object;
using Lodestone::Fx::AS2::Value;

namespace
{

struct World
{
    World() : Strings(new ASStringManager(Memory::GetGlobalHeap())), Globals(Strings) {}
    ASStringManager* Strings;
    LsTest::AS2::PlainGlobals Globals;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

constexpr int ChainTables = 4;
constexpr int MembersPerTable = 8;

std::vector<ASString> ChainNames()
{
    std::vector<ASString> names;
    for (int i = 0; i < ChainTables * MembersPerTable; ++i)
        names.push_back(GetWorld().Strings->CreateString(("member_" + std::to_string(i * 7919)).c_str()));
    return names;
}

void BM_GetMemberDirectDepth4(benchmark::State& state)
{
    const std::vector<ASString> names = ChainNames();
    const NameContext context(&GetWorld().Globals, 7);
    RefCountCollector collector;
    std::vector<Object*> chain;
    for (int t = 0; t < ChainTables; ++t)
    {
        Object* o = new Object(&collector);
        if (!chain.empty()) chain.back()->SetPrototype(context, o);
        for (int m = 0; m < MembersPerTable; ++m)
            o->SetMemberDirect(context, names[size_t(t * MembersPerTable + m)], Value(double(m)), 0);
        chain.push_back(o);
    }
    // Names held only by the last table.
    const std::vector<ASString> wanted(names.end() - MembersPerTable, names.end());
    Value out;
    for (auto _ : state)
    {
        double sum = 0;
        for (const ASString& name : wanted)
        {
            chain.front()->GetMemberDirect(context, name, &out);
            sum += out.GetNumber();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MembersPerTable);
    for (Object* o : chain)
        o->Release();
    collector.Collect(nullptr);
}
BENCHMARK(BM_GetMemberDirectDepth4);

void BM_FourUnorderedMapLookups(benchmark::State& state)
{
    const std::vector<ASString> names = ChainNames();
    std::vector<std::unordered_map<const void*, Value>> tables(ChainTables);
    for (int t = 0; t < ChainTables; ++t)
        for (int m = 0; m < MembersPerTable; ++m)
            tables[size_t(t)].emplace(names[size_t(t * MembersPerTable + m)].GetNode(), Value(double(m)));
    const std::vector<ASString> wanted(names.end() - MembersPerTable, names.end());
    for (auto _ : state)
    {
        double sum = 0;
        for (const ASString& name : wanted)
        {
            for (auto& table : tables)
            {
                auto it = table.find(name.GetNode());
                if (it != table.end())
                {
                    sum += it->second.GetNumber();
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MembersPerTable);
}
BENCHMARK(BM_FourUnorderedMapLookups);

constexpr int CycleCount = 100000;

void BM_CollectScriptObjectCycles(benchmark::State& state)
{
    const NameContext context(&GetWorld().Globals, 7);
    const ASString name = GetWorld().Strings->CreateString("other");
    RefCountCollector collector;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < CycleCount; ++i)
        {
            Object* a = new Object(&collector);
            Object* b = new Object(&collector);
            Value v;
            v.SetObject(b);
            a->SetMemberDirect(context, name, v, 0);
            v.SetObject(a);
            b->SetMemberDirect(context, name, v, 0);
            v.SetUndefined();
            a->Release();
            b->Release();
        }
        state.ResumeTiming();
        RefCountCollector::Stats stats{nullptr, 0, 0};
        collector.Collect(&stats);
        if (stats.ObjectsFreed == 0 || collector.GetRootCount() != 0) state.SkipWithError("cycles left");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount * 2);
}
BENCHMARK(BM_CollectScriptObjectCycles)->Unit(benchmark::kMillisecond);

// The collector's own test object: children in a vector, a finaliser hook and a count.
int NodesFinalized = 0;
class TestNode final : public RefCountBaseGC
{
public:
    explicit TestNode(RefCountCollector* c) : RefCountBaseGC(c) {}
    void Link(TestNode* child)
    {
        child->AddRef();
        Children.push_back(child);
    }
    void ForEachChild(RefCountCollector* c, Operation op) override
    {
        for (TestNode* child : Children)
            c->ApplyOperation(op, child);
    }
    void Finalize() override
    {
        ++NodesFinalized;
        if (OnFinalize) OnFinalize();
        RefCountBaseGC::Finalize();
    }
    std::vector<TestNode*> Children;
    std::function<void()> OnFinalize;
};

void BM_CollectTestNodeCycles(benchmark::State& state)
{
    RefCountCollector collector;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < CycleCount; ++i)
        {
            TestNode* a = new TestNode(&collector);
            TestNode* b = new TestNode(&collector);
            a->Link(b);
            b->Link(a);
            a->Release();
            b->Release();
        }
        state.ResumeTiming();
        collector.Collect(nullptr);
        if (collector.GetRootCount() != 0) state.SkipWithError("cycles left");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount * 2);
}
BENCHMARK(BM_CollectTestNodeCycles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

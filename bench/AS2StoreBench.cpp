// Shared-object data walks and the LoadVars form text over 10,000 members, each against a baseline
// measured in the same run:
// - the size of a shared object's data, and its flush into a counting store visitor, against a bare
//   VisitMembers walk of the same object (goal <= 1.5x each);
// - LoadVars toString against a hand loop that escapes every name and value text (<= 1.5x).
// Compare the pairs as ratios of their per-member times from one run.
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/ASUtils.h"
#include "fx/as2/LoadVarsEncoder.h"
#include "fx/as2/LoadVarsObject.h"
#include "fx/as2/SharedObject.h"
#include "kernel/StringBuffer.h"
#include "tests/fx/as2/support/ScriptRig.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace LsTest::AS2;

namespace
{

using Lodestone::Fx::AS2::Object;
using Lodestone::Fx::AS2::Value;

constexpr int MemberCount = 10000;

// Counts the events and their text bytes: the store's side of a flush at its cheapest.
class CountingVisitor final : public SharedObjectDataVisitor
{
public:
    void Begin() override {}
    void PushObject(const String& name) override { Count += name.GetSize(); }
    void PushArray(const String& name) override { Count += name.GetSize(); }
    void AddProperty(const String& name, const String& value, uint32_t) override
    {
        Count += name.GetSize() + value.GetSize();
    }
    void PopObject() override {}
    void PopArray() override {}
    void End() override {}
    size_t Count = 0;
};

class CountingMembers final : public MemberVisitor
{
public:
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        Count += name.GetSize() + uint8_t(value.GetKind());
    }
    size_t Count = 0;
};

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env(&Globals, 7, Quiet)
    {
        const NameContext names = Env.GetNameContext();
        Data = new Object(Gc);
        Vars = new LoadVarsObject(Gc);
        for (int i = 0; i < MemberCount; ++i)
        {
            const ASString name = Strings->CreateString(("member" + std::to_string(i)).c_str());
            const Value value =
                i % 2 ? Value(double(i) / 4) : Value(Strings->CreateString("some text value"));
            Data->SetMemberDirect(names, name, value, 0);
            Vars->SetMemberDirect(names, name, value, 0);
        }
        Shared = new SharedObjectObject(Gc);
        SetSharedObjectData(&Env, Shared, Data);
    }

    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env;
    Object* Data;
    LoadVarsObject* Vars;
    SharedObjectObject* Shared;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

void BM_BareVisitMembers(benchmark::State& state)
{
    World& w = GetWorld();
    for (auto _ : state)
    {
        CountingMembers counter;
        w.Data->VisitMembers(w.Env.GetNameContext(), &counter, 0, nullptr);
        benchmark::DoNotOptimize(counter.Count);
    }
    state.SetItemsProcessed(state.iterations() * MemberCount);
}
BENCHMARK(BM_BareVisitMembers)->Unit(benchmark::kMicrosecond);

void BM_SharedObjectSize(benchmark::State& state)
{
    World& w = GetWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetSharedObjectSize(&w.Env, w.Shared));
    state.SetItemsProcessed(state.iterations() * MemberCount);
}
BENCHMARK(BM_SharedObjectSize)->Unit(benchmark::kMicrosecond);

void BM_SharedObjectFlush(benchmark::State& state)
{
    World& w = GetWorld();
    Ptr<CountingVisitor> out;
    out.Adopt(new CountingVisitor);
    for (auto _ : state)
    {
        FlushSharedObject(&w.Env, w.Shared, out.GetPtr());
        benchmark::DoNotOptimize(out->Count);
    }
    state.SetItemsProcessed(state.iterations() * MemberCount);
}
BENCHMARK(BM_SharedObjectFlush)->Unit(benchmark::kMicrosecond);

void BM_LoadVarsToString(benchmark::State& state)
{
    World& w = GetWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeLoadVars(&w.Env, w.Vars).GetSize());
    state.SetItemsProcessed(state.iterations() * MemberCount);
}
BENCHMARK(BM_LoadVarsToString)->Unit(benchmark::kMicrosecond);

// The same texts escaped by hand: names and value texts prepared outside the timing.
void BM_HandEscapeLoop(benchmark::State& state)
{
    World& w = GetWorld();
    struct Pair
    {
        std::string Name, Text;
    };
    std::vector<Pair> pairs;
    class Collect final : public MemberVisitor
    {
    public:
        Collect(ScriptEnvironment* env, std::vector<Pair>* out) : pEnv(env), pOut(out) {}
        void Visit(const ASString& name, const Value& value, uint8_t) override
        {
            pOut->push_back({name.ToCStr(), value.ToString(pEnv).ToCStr()});
        }
        ScriptEnvironment* pEnv;
        std::vector<Pair>* pOut;
    } collect(&w.Env, &pairs);
    w.Vars->VisitMembers(w.Env.GetNameContext(), &collect, 0, nullptr);
    for (auto _ : state)
    {
        StringBuffer out;
        for (const Pair& p : pairs)
        {
            ASUtils::Escape(p.Name.data(), p.Name.size(), out);
            out.AppendChar('=');
            ASUtils::Escape(p.Text.data(), p.Text.size(), out);
            out.AppendChar('&');
        }
        benchmark::DoNotOptimize(out.GetSize());
    }
    state.SetItemsProcessed(state.iterations() * MemberCount);
}
BENCHMARK(BM_HandEscapeLoop)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

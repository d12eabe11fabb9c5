// The older engine's environment and calls, each against a baseline measured in the same run:
// - push and pop pairs on the value stack against std::vector<Value> (goal <= 1.2x);
// - GetVariable of a cached plain name found on the target against GetMemberDirect on the target's
//   object (<= 1.3x);
// - a zero-argument native call through the calling sequence against a direct virtual call (<= 3x):
//   a plain object as this (so the super test runs), the routine writes its result.
// Compare the pairs as ratios of their per-item times from one run (noisy machines: the medians of
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true).
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/ScriptGlobals.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;

namespace
{

constexpr int PairsPerIteration = 1000;

// A target whose script object is a plain object; the target itself is only a key.
class BenchEnvironment final : public ScriptEnvironment
{
public:
    BenchEnvironment(ScriptGlobals* globals, Object* targetObject)
        : ScriptEnvironment(globals, 7), pTargetObject(targetObject)
    {
        static char key;
        pTarget = reinterpret_cast<DisplayObject*>(&key);
    }
    MemberInterface* GetCharacterObject(DisplayObject*) override { return pTargetObject; }

private:
    Object* pTargetObject;
};

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Target(new Object(Gc)), Env(&Globals, Target),
          Name(Strings->CreateString("speed"))
    {
        Target->SetMemberDirect(Env.GetNameContext(), Name, Value(int32_t(5)), 0);
        Function = new NativeFunction(Gc, [](CallRecord& call) { call.pResult->SetInt(1); });
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Object* Target;
    BenchEnvironment Env;
    ASString Name;
    NativeFunction* Function;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

void BM_ValueStackPushPop(benchmark::State& state)
{
    ValueStack stack;
    const Value value(int32_t(7));
    for (auto _ : state)
    {
        for (int i = 0; i < PairsPerIteration; ++i)
        {
            stack.Push(value);
            benchmark::DoNotOptimize(stack.Top());
            stack.Pop();
        }
    }
    state.SetItemsProcessed(state.iterations() * PairsPerIteration);
}
BENCHMARK(BM_ValueStackPushPop);

void BM_VectorPushPop(benchmark::State& state)
{
    std::vector<Value> stack;
    stack.reserve(64);
    const Value value(int32_t(7));
    for (auto _ : state)
    {
        for (int i = 0; i < PairsPerIteration; ++i)
        {
            stack.push_back(value);
            benchmark::DoNotOptimize(stack.back());
            stack.pop_back();
        }
    }
    state.SetItemsProcessed(state.iterations() * PairsPerIteration);
}
BENCHMARK(BM_VectorPushPop);

void BM_GetVariableCachedName(benchmark::State& state)
{
    World& w = GetWorld();
    Value result;
    VariableQuery query;
    query.pName = &w.Name;
    query.pResult = &result;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(w.Env.GetVariable(query));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetVariableCachedName);

void BM_GetMemberDirectOnTarget(benchmark::State& state)
{
    World& w = GetWorld();
    Value result;
    const NameContext names = w.Env.GetNameContext();
    for (auto _ : state)
    {
        MemberInterface* object = w.Env.GetCharacterObject(w.Env.GetTarget());
        benchmark::DoNotOptimize(object->GetMemberDirect(names, w.Name, &result));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetMemberDirectOnTarget);

void BM_NativeCallThroughSequence(benchmark::State& state)
{
    World& w = GetWorld();
    const FunctionBinding function(w.Function, nullptr);
    Value result;
    for (auto _ : state)
    {
        w.Env.CallFunction(function, w.Target, 0, 0, &result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeCallThroughSequence);

// The baseline: a virtual call of the same object through its interface; the pointer is opaque to
// the compiler, so the call stays indirect.
void BM_DirectVirtualCall(benchmark::State& state)
{
    World& w = GetWorld();
    MemberInterface* object = w.Target;
    benchmark::DoNotOptimize(object);
    for (auto _ : state)
        benchmark::DoNotOptimize(object->GetObjectType());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectVirtualCall);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

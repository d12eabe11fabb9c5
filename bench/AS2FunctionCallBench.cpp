// Function.call of the older engine against the call it stands for, measured in the same run:
// f.call(o, a, b, c) through the calling sequence (four arguments pushed, call pushes three again
// and calls f) against f(a, b, c) run directly through the calling sequence with o as this (goal
// <= 1.3x). f is a native adding its three arguments as numbers.
// Compare the pair as the ratio of their per-item times from one run (noisy machines: the medians
// of --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true).
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/ScriptGlobals.h"

#include <benchmark/benchmark.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;

namespace
{

void AddThree(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    call.pResult->SetNumber(call.Arg(0)->ToNumber(env) + call.Arg(1)->ToNumber(env) +
                            call.Arg(2)->ToNumber(env));
}

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Env(&Globals, 7), This(new Object(Gc))
    {
        Target = Globals.NewNativeFunction(AddThree);
        Value callMember;
        Target->GetMemberDirect(Env.GetNameContext(), Strings->CreateString("call"), &callMember);
        Call = callMember.GetFunctionBinding();
        ThisValue.SetObject(This);
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    ScriptEnvironment Env;
    Object* This;
    NativeFunction* Target = nullptr;
    FunctionBinding Call;
    Value ThisValue;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

const Value A(1.0), B(int32_t(2)), C(3.5);

void BM_FunctionCallThreeArguments(benchmark::State& state)
{
    World& w = GetWorld();
    if (w.Call.IsNull())
    {
        state.SkipWithError("Function.prototype.call is missing");
        return;
    }
    Value result;
    for (auto _ : state)
    {
        w.Env.Push(C);
        w.Env.Push(B);
        w.Env.Push(A);
        w.Env.Push(w.ThisValue);
        w.Env.CallFunction(w.Call, w.Target, 4, w.Env.GetStack().GetTopIndex(), &result);
        w.Env.Drop(4);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FunctionCallThreeArguments);

// The baseline: the same native and this, its three arguments pushed and called directly.
void BM_DirectCallThreeArguments(benchmark::State& state)
{
    World& w = GetWorld();
    const FunctionBinding target(w.Target, nullptr);
    Value result;
    for (auto _ : state)
    {
        w.Env.Push(C);
        w.Env.Push(B);
        w.Env.Push(A);
        w.Env.CallFunction(target, w.This, 3, w.Env.GetStack().GetTopIndex(), &result);
        w.Env.Drop(3);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectCallThreeArguments);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

// The older engine's global functions against a baseline measured in the same run:
// - parseInt over 10^6 decimal texts through the native (the argument pushed, the call record made,
//   the result stored as a script value) against strtol over the same interned texts, so that both
//   sides read the same bytes in the same places (goal <= 1.5x).
// Compare the pair as the ratio of their per-item times from one run (noisy machines: the medians of
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true).
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/GlobalFunctions.h"
#include "fx/as2/ScriptGlobals.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;

namespace
{

constexpr size_t TextCount = 1000000;

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Env(&Globals, 7)
    {
        // Signed decimal texts of 1 to 10 digits, the same for both sides.
        std::mt19937 random(166);
        Values.reserve(TextCount);
        for (size_t i = 0; i < TextCount; ++i)
        {
            std::string text = random() & 1 ? "-" : "";
            text += std::to_string(random() % 2000000000u >> (random() % 31));
            Values.emplace_back(Strings->CreateString(text.c_str()));
        }
        for (const FunctionTableEntry* e = GlobalFunctions; e->Name; ++e)
            if (std::strcmp(e->Name, "parseInt") == 0) ParseInt = e->Routine;
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    ScriptEnvironment Env;
    std::vector<Value> Values;
    NativeRoutine ParseInt = nullptr;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

void BM_ParseIntThroughNative(benchmark::State& state)
{
    World& w = GetWorld();
    ScriptEnvironment& env = w.Env;
    int64_t sum = 0;
    for (auto _ : state)
    {
        for (const Value& text : w.Values)
        {
            env.Push(text);
            Value result;
            CallRecord call(&result, nullptr, &NoFunctionBinding, &env, 1, env.GetStack().GetTopIndex());
            w.ParseInt(call);
            env.Drop(1);
            sum += result.GetInteger();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(TextCount));
}
BENCHMARK(BM_ParseIntThroughNative)->Unit(benchmark::kMillisecond);

void BM_ParseIntStrtol(benchmark::State& state)
{
    World& w = GetWorld();
    int64_t sum = 0;
    for (auto _ : state)
    {
        for (const Value& text : w.Values)
        {
            char* end = nullptr;
            sum += std::strtol(text.GetStringNode()->pText, &end, 10);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(TextCount));
}
BENCHMARK(BM_ParseIntStrtol)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

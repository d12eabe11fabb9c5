// Building a script string by repeated one-character appends, as `s += "a"` in a loop does, against
// std::string appends of the same characters in the same run. Each size is measured at N and 2N:
// the ratio of the time per append at 2N to that at N is about 1 for linear building and about 2 for
// quadratic building (every append copying and hashing the whole text).
// - Append_Unique: the string's only holder appends (the node is referenced once);
// - Append_Shared: a second holder keeps the old string alive across the append, as a script's
//   variable does while the operand stack holds the same string;
// - StdString: the baseline.
// bench-libs: fx
#include "bench/BenchMain.h"
#include "fx/ASString.h"
#include "kernel/MemoryHeap.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Lodestone;
using Lodestone::Fx::ASString;
using Lodestone::Fx::ASStringManager;

namespace
{

void Report(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["ns_per_append"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Append_Unique(benchmark::State& state)
{
    auto* manager = new ASStringManager(Memory::GetGlobalHeap());
    {
        ASString one = manager->CreateConstString("a");
        for (auto _ : state)
        {
            ASString s = manager->GetEmptyString();
            for (int64_t i = 0; i < state.range(0); ++i)
                s += one;
            benchmark::DoNotOptimize(s.GetSize());
        }
    }
    manager->Release();
    Report(state);
}

void BM_Append_Shared(benchmark::State& state)
{
    auto* manager = new ASStringManager(Memory::GetGlobalHeap());
    {
        ASString one = manager->CreateConstString("a");
        for (auto _ : state)
        {
            ASString variable = manager->GetEmptyString();
            for (int64_t i = 0; i < state.range(0); ++i)
            {
                ASString operand = variable;
                variable = operand + one;
            }
            benchmark::DoNotOptimize(variable.GetSize());
        }
    }
    manager->Release();
    Report(state);
}

void BM_StdString(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s;
        for (int64_t i = 0; i < state.range(0); ++i)
            s += "a";
        benchmark::DoNotOptimize(s.data());
    }
    Report(state);
}

BENCHMARK(BM_Append_Unique)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append_Shared)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdString)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

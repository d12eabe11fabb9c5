// The core classes' figures, each against the same work in plain C++ measured in the same run:
// - format: toFixed(2), toExponential(3) and toPrecision(5) of Number through VM::CallThunk over
//   1,000,000 doubles of every magnitude, against snprintf of "%.2f", "%.3E" and "%.5G" of them
//   (goal: within 3x);
// - raise: 100,000 native TypeErrors 1009 (a call on null) raised and caught by a word-code handler
//   in one loop, against throwing and catching std::runtime_error("Error #1009") as often (goal:
//   within 1x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "AbcAssembler.h"
#include "Machine.h"
#include "WordCodeAssembler.h"
#include "bench/BenchMain.h"
#include "bench/ThingScript.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

constexpr size_t DoubleCount = 1000000;
constexpr int32_t RaiseCount = 100000;

const std::vector<double>& Doubles()
{
    static const std::vector<double> values = []
    {
        std::vector<double> v(DoubleCount);
        uint64_t seed = 0x9E3779B97F4A7C15u;
        for (size_t i = 0; i < DoubleCount; ++i)
        {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            const double mantissa = double(seed >> 11) / double(uint64_t(1) << 53);
            const int exponent = int(seed % 25) - 12;
            v[i] = (seed & 1 ? -mantissa : mantissa) * std::pow(10.0, exponent);
        }
        return v;
    }();
    return values;
}

const ThunkInfo* NumberMethod(const char* name)
{
    const ClassInfo& info = Classes::NumberInfo;
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return &info.InstanceMethods[i];
    return nullptr;
}

void BM_FormatThunks(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const ThunkInfo* methods[3] = {NumberMethod("toFixed"), NumberMethod("toExponential"),
                                   NumberMethod("toPrecision")};
    const uint32_t digits[3] = {2, 3, 5};
    const std::vector<double>& values = Doubles();
    size_t bytes = 0;
    for (auto _ : state)
        for (double d : values)
        {
            Value self;
            self.SetNumber(d);
            for (int k = 0; k < 3; ++k)
            {
                Value arg;
                arg.SetUInt32(digits[k]);
                Value result;
                vm.CallThunk(*methods[k], self, result, 1, &arg);
                bytes += result.AsString().GetSize();
            }
        }
    if (vm.IsException()) state.SkipWithError("a format raised");
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatThunks)->Unit(benchmark::kMillisecond);

void BM_FormatSnprintf(benchmark::State& state)
{
    const std::vector<double>& values = Doubles();
    size_t bytes = 0;
    char text[352];
    for (auto _ : state)
        for (double d : values)
        {
            bytes += size_t(std::snprintf(text, sizeof(text), "%.2f", d));
            bytes += size_t(std::snprintf(text, sizeof(text), "%.3E", d));
            bytes += size_t(std::snprintf(text, sizeof(text), "%.5G", d));
        }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatSnprintf)->Unit(benchmark::kMillisecond);

// A class Thing with one method m(n) that raises and catches n TypeErrors and answers n.
struct RaiseScript : LsBench::ThingScript
{
    RaiseScript()
    {
        LsTest::AbcAssembler a;
        (void)a.Method({});
        const uint32_t method = a.Method({{0}});
        AddBody(a, method, 4, 4);
        if (!Load(a, {LsTest::AbcTraitLayout::Method(a.PublicName("m"), 0, method)})) return;
        Body = uint32_t(File->GetBodyIndexOfMethod(method));
        // Calling a method of null raises TypeError 1009 before the table is read.
        LsTest::WordCodeAssembler w(Vm());
        Ready = w.Fill(*File, Body, R"(
                pushint 0
                setlocal2
                jump check
            loop:
            from:
                pushnull
                callmethod_vt 0 0 0
            to:
                pop
                inclocal_int 2
            check:
                getlocal2
                getlocal1
                iflt.int loop
                getlocal2
                returnvalue
                .handler from to to
            )");
    }
    // -1 when an exception escaped.
    int32_t Run(int32_t count) { return ThingScript::Run(int32_t(Body), count); }

    uint32_t Body = 0;
    bool Ready = false;
};

void BM_RaiseScript(benchmark::State& state)
{
    RaiseScript script;
    if (!script.Ready || script.Run(3) != 3)
    {
        state.SkipWithError("the script gives another result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(script.Run(RaiseCount));
    state.SetItemsProcessed(int64_t(state.iterations() * RaiseCount));
}
BENCHMARK(BM_RaiseScript)->Unit(benchmark::kMillisecond);

__attribute__((noinline)) void Raise(const volatile bool& really)
{
    if (really) throw std::runtime_error("Error #1009");
}

void BM_RaiseCpp(benchmark::State& state)
{
    volatile bool really = true;
    for (auto _ : state)
    {
        int32_t caught = 0;
        for (int32_t i = 0; i < RaiseCount; ++i)
        {
            try
            {
                Raise(really);
            }
            catch (const std::runtime_error& e)
            {
                caught += e.what()[0] == 'E';
            }
        }
        benchmark::DoNotOptimize(caught);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * RaiseCount));
}
BENCHMARK(BM_RaiseCpp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

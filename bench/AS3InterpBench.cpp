// The interpreter's first figures, each against the same work in plain C++ measured in the same run:
// - intloop: s = (s + i*7) % 1000003 over 10,000,000 iterations with int s and i, as the tracer
//   writes it (typed int arithmetic, the untyped modulo, a conversion back to int) against a C++
//   loop with a volatile bound (goal: within 30x);
// - calls: 1,000,000 calls of a two-argument method in a loop, and fib(25), through callmethod_vt
//   against non-inlined C++ functions (goal: within 50x); heap calls per script call are counted
//   (goal: none).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "AbcAssembler.h"
#include "Machine.h"
#include "WordCodeAssembler.h"
#include "bench/BenchMain.h"
#include "bench/ThingScript.h"
#include "tests/kernel/CountingHeap.h"

#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

constexpr int32_t LoopCount = 10000000;
constexpr int32_t CallCount = 1000000;
constexpr int32_t FibArgument = 25;

// ---- the C++ side

__attribute__((noinline)) int32_t IntLoop(const volatile int32_t& bound)
{
    int32_t s = 0;
    for (int32_t i = 0; i < bound; ++i)
        s = (s + i * 7) % 1000003;
    return s;
}
__attribute__((noinline)) int32_t AddTwo(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
__attribute__((noinline)) int32_t CallLoop(const volatile int32_t& bound)
{
    int32_t acc = 0;
    for (int32_t i = 0; i < bound; ++i)
        acc = AddTwo(acc, i);
    return acc;
}
__attribute__((noinline)) int32_t Fib(int32_t n)
{
    return n < 2 ? n : Fib(n - 1) + Fib(n - 2);
}

// ---- the script side: methods of a class Thing (virtual-table calls need a receiver's table)

struct Script : LsBench::ThingScript
{
    enum : uint32_t
    {
        IntLoopMethod,
        AddMethod,
        CallLoopMethod,
        FibMethod,
        MethodCount
    };

    Script()
    {
        LsTest::AbcAssembler a;
        (void)a.Method({});
        // Parameters, and the locals and stack depth a compiler gives each method.
        const uint32_t params[MethodCount] = {1, 2, 1, 1};
        const uint32_t locals[MethodCount] = {4, 3, 4, 2};
        const uint32_t depths[MethodCount] = {4, 2, 4, 5};
        LsTest::AbcTraits traits;
        for (uint32_t i = 0; i < MethodCount; ++i)
        {
            Methods[i] = a.Method({std::vector<uint32_t>(params[i], 0)});
            AddBody(a, Methods[i], locals[i], depths[i]);
            traits.push_back(
                LsTest::AbcTraitLayout::Method(a.PublicName("m" + std::to_string(i)), 0, Methods[i]));
        }
        if (!Load(a, std::move(traits))) return;
        Ready = Fill(IntLoopMethod, R"(
                pushint 0
                setlocal2
                pushint 0
                setlocal3
                jump check
            loop:
                getlocal2
                getlocal3
                pushint 7
                multiply_int
                add_int
                pushint 1000003
                modulo
                convert_i 0
                setlocal2
                inclocal_int 3
            check:
                getlocal3
                getlocal1
                iflt.int loop
                getlocal2
                returnvalue
            )") &&
                Fill(AddMethod, "getlocal1\ngetlocal2\nadd_int\nreturnvalue") && Fill(CallLoopMethod, R"(
                pushint 0
                setlocal2
                pushint 0
                setlocal3
                jump check
            loop:
                getlocal0
                getlocal3
                getlocal2
                callmethod_vt $ADD 2 2
                setlocal3
                inclocal_int 2
            check:
                getlocal2
                getlocal1
                iflt.int loop
                getlocal3
                returnvalue
            )") &&
                Fill(FibMethod, R"(
                getlocal1
                pushbyte 2
                iflt.int small
                getlocal0
                getlocal1
                pushbyte 1
                subtract_int
                callmethod_vt $FIB 1 1
                getlocal0
                getlocal1
                pushbyte 2
                subtract_int
                callmethod_vt $FIB 1 1
                add_int
                returnvalue
            small:
                getlocal1
                returnvalue
            )");
    }
    uint32_t VIndex(uint32_t method)
    {
        VTable& vt = Traits->GetVTable();
        for (uint64_t k = 0; k < vt.GetSize(); ++k)
            if (vt.GetRaw(int32_t(k)).GetKind() == Value::kMethodInd &&
                vt.GetRaw(int32_t(k)).GetPayload().W0.Index == Methods[method])
                return uint32_t(k);
        return 0;
    }
    bool Fill(uint32_t method, std::string text)
    {
        for (auto [name, which] : {std::pair{"$ADD", AddMethod}, std::pair{"$FIB", FibMethod}})
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, std::strlen(name), std::to_string(VIndex(which)));
        LsTest::WordCodeAssembler w(Vm());
        return w.Fill(*File, uint32_t(File->GetBodyIndexOfMethod(Methods[method])), text);
    }
    // Runs a method with one int argument; -1 when it raised.
    int32_t Call(uint32_t method, int32_t argument)
    {
        return Run(File->GetBodyIndexOfMethod(Methods[method]), argument);
    }

    uint32_t Methods[MethodCount] = {};
    bool Ready = false;
};

// Runs method on argument per iteration, checks it against expected and counts heap calls per
// script call (calls: script calls made by one run).
void RunScript(benchmark::State& state, uint32_t method, int32_t argument, int32_t expected, double calls)
{
    LsTest::GlobalHeapCounter counter;
    {
        Script script;
        if (!script.Ready || script.Call(method, argument) != expected)
        {
            state.SkipWithError("the script gives another result");
            return;
        }
        const int before = counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees;
        for (auto _ : state)
            benchmark::DoNotOptimize(script.Call(method, argument));
        const int heapCalls = counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees - before;
        const double runs = double(state.iterations() ? state.iterations() : 1);
        if (calls > 0) state.counters["heap_calls_per_call"] = benchmark::Counter(heapCalls / (runs * calls));
        state.counters["heap_calls_per_run"] = benchmark::Counter(heapCalls / runs);
    }
}

const volatile int32_t LoopBound = LoopCount;
const volatile int32_t CallBound = CallCount;

void BM_IntLoopScript(benchmark::State& state)
{
    RunScript(state, Script::IntLoopMethod, LoopCount, IntLoop(LoopBound), 0);
}
BENCHMARK(BM_IntLoopScript)->Unit(benchmark::kMillisecond);

void BM_IntLoopCpp(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(IntLoop(LoopBound));
}
BENCHMARK(BM_IntLoopCpp)->Unit(benchmark::kMillisecond);

void BM_CallLoopScript(benchmark::State& state)
{
    RunScript(state, Script::CallLoopMethod, CallCount, CallLoop(CallBound), CallCount);
}
BENCHMARK(BM_CallLoopScript)->Unit(benchmark::kMillisecond);

void BM_CallLoopCpp(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(CallLoop(CallBound));
}
BENCHMARK(BM_CallLoopCpp)->Unit(benchmark::kMillisecond);

// fib(25) makes 242,785 calls, the outermost one included.
void BM_FibScript(benchmark::State& state)
{
    RunScript(state, Script::FibMethod, FibArgument, Fib(FibArgument), 242785);
}
BENCHMARK(BM_FibScript)->Unit(benchmark::kMillisecond);

void BM_FibCpp(benchmark::State& state)
{
    volatile int32_t n = FibArgument;
    for (auto _ : state)
        benchmark::DoNotOptimize(Fib(n));
}
BENCHMARK(BM_FibCpp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

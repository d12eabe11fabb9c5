// The machine's costs, each against a baseline measured in the same run:
// - pushing a frame (prepared binding, 2 arguments, 8 locals) and popping it in steady state, against
//   pushing and popping those 8 values on a reserved std::vector; heap calls per call are counted
//   (goal: none);
// - loading the generated ~1 MB block (the reader benchmark's, a few thousand small classes) and
//   tearing the loaded file down again (unload, release, collection), against reading that block;
//   the heap calls of one load and teardown are counted outside the timed loop.
// Compare the pairs as ratios from one run.
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "AbcAssembler.h"
#include "AbcSamples.h"
#include "Machine.h"
#include "bench/BenchMain.h"
#include "tests/kernel/CountingHeap.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// ---- frames

constexpr uint32_t FrameLocals = 8;

// A machine with one loaded block whose only method takes two untyped parameters and has 8 locals.
struct FrameBench
{
    FrameBench()
    {
        LsTest::AbcAssembler a;
        LsTest::AbcMethodLayout layout;
        layout.ParamTypes = {0, 0};
        const uint32_t method = a.Method(layout);
        LsTest::AbcBodyLayout body;
        body.Method = method;
        body.Locals = FrameLocals;
        body.MaxStack = 4;
        a.Body(body);
        Bytes = a.Build();
        Abc.Adopt(new AbcFile());
        if (!Abc->Read(Bytes.data(), Bytes.size())) return;
        File.SetNoAddRef(new VMAbcFile(Vm(), *Abc, *Vm().GetUserAppDomain()));
        BodyIndex = File->GetBodyIndexOfMethod(method);
        MethodBodyInfo& info = File->GetMethodBodyInfo(uint32_t(BodyIndex));
        info.NeedsTracing = 0;
        (void)info.Code.PushBack(0);
    }
    ~FrameBench()
    {
        File = nullptr;
        Abc.Clear();
    }
    VM& Vm() { return Machine.GetVM(); }
    bool CallOnce()
    {
        Args[0].SetInt(1);
        Args[1].SetInt(2);
        if (!Vm().AddFrame(Callee, *File, BodyIndex, &Result, Vm().GetGlobalObject(), nullptr, 0, nullptr,
                           Self, 2, Args, true))
            return false;
        Vm().PopFrame();
        return true;
    }

    LsTest::Machine Machine;
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAbcFile> File;
    int32_t BodyIndex = -1;
    Value Callee;
    Value Self;
    Value Result;
    Value Args[2];
};

void BM_AddFramePreparedAndPop(benchmark::State& state)
{
    LsTest::GlobalHeapCounter counter;
    {
        FrameBench bench;
        if (!bench.File || !bench.CallOnce())
        {
            state.SkipWithError("frame set-up failed");
            return;
        }
        const int before = counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees;
        for (auto _ : state)
            benchmark::DoNotOptimize(bench.CallOnce());
        const int calls = counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees - before;
        state.counters["heap_calls_per_call"] =
            benchmark::Counter(double(calls) / double(state.iterations() ? state.iterations() : 1));
    }
}
BENCHMARK(BM_AddFramePreparedAndPop);

// The same values (this, two arguments, five undefined locals) pushed on a reserved vector and popped.
void BM_FrameValuesOnVectorBaseline(benchmark::State& state)
{
    std::vector<Value> stack;
    stack.reserve(64);
    Value self;
    Value args[2];
    for (auto _ : state)
    {
        args[0].SetInt(1);
        args[1].SetInt(2);
        stack.push_back(self);
        stack.push_back(args[0]);
        stack.push_back(args[1]);
        for (uint32_t i = 3; i < FrameLocals; ++i)
            stack.emplace_back();
        benchmark::DoNotOptimize(stack.data());
        while (!stack.empty())
            stack.pop_back();
    }
}
BENCHMARK(BM_FrameValuesOnVectorBaseline);

// ---- loading

const std::vector<uint8_t>& LargeBlock()
{
    static const std::vector<uint8_t> bytes = LsTest::MakeSampleAbc(4000).Build();
    return bytes;
}

void BM_LoadFileAndTeardown(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const std::vector<uint8_t>& bytes = LargeBlock();
    Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile());
    if (!abc->Read(bytes.data(), bytes.size()))
    {
        state.SkipWithError("the block does not read");
        return;
    }
    // One load and teardown outside the timed loop, with the heap calls it makes counted.
    double heapCalls = 0;
    {
        LsTest::GlobalHeapCounter counter;
        SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
        if (file) (void)file->Unload();
        file = nullptr;
        vm.GetCollector()->Collect(2, false, nullptr);
        heapCalls = double(counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees);
    }
    uint64_t classes = 0;
    for (auto _ : state)
    {
        SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
        if (!file)
        {
            state.SkipWithError("the block does not load");
            break;
        }
        classes = file->GetClassCount();
        (void)file->Unload();
        file = nullptr;
        vm.GetCollector()->Collect(2, false, nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["classes"] = double(classes);
    state.counters["heap_calls_per_load"] = heapCalls;
}
BENCHMARK(BM_LoadFileAndTeardown)->Unit(benchmark::kMillisecond);

void BM_LargeBlockReadBaseline(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = LargeBlock();
    for (auto _ : state)
    {
        Ptr<AbcFile> abc;
        abc.Adopt(new AbcFile());
        benchmark::DoNotOptimize(abc->Read(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["block_bytes"] = double(bytes.size());
}
BENCHMARK(BM_LargeBlockReadBaseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

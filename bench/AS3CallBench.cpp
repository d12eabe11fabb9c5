// A native method of two Number parameters called through the thunk call (bounds checked, both
// arguments coerced to their declared class, the thunk entered through its descriptor) against a
// direct call of the same body in the same run (goal: within 10x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Lodestone::Fx::AS3;

namespace
{

__attribute__((noinline)) double Sum(double a, double b)
{
    return a + b;
}

void SumThunk(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value* argv)
{
    result.SetNumber(Sum(argv[0].AsNumber(), argv[1].AsNumber()));
}

const TypeInfo* SumTypes[3] = {};
const ThunkInfo SumInfo = {&SumThunk, SumTypes, "sum", nullptr, ThunkFlags(0, 2, 2), nullptr};

void BM_NativeCallThroughThunk(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    VM& vm = machine->GetVM();
    SumTypes[1] = SumTypes[2] = LsTest::Stub::Number.Type;
    Value self, result;
    Value args[2];
    args[0].SetNumber(1.5);
    double x = 0;
    for (auto _ : state)
    {
        args[1].SetNumber(x);
        vm.CallThunk(SumInfo, self, result, 2, args);
        x = result.AsNumber();
    }
    if (vm.IsException()) state.SkipWithError("the call raised");
    benchmark::DoNotOptimize(x);
    result.Assign(Value::GetUndefined());
}
BENCHMARK(BM_NativeCallThroughThunk);

void BM_NativeBodyDirect(benchmark::State& state)
{
    Value result;
    Value args[2];
    args[0].SetNumber(1.5);
    double x = 0;
    for (auto _ : state)
    {
        args[1].SetNumber(x);
        result.SetNumber(Sum(args[0].AsNumber(), args[1].AsNumber()));
        x = result.AsNumber();
    }
    benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_NativeBodyDirect);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

// Script timers, against a baseline measured in the same run:
// - Timers/1000: one movie advance that fires 1,000 active setInterval timers of interval 0 (each
//   due on every advance: an advance steps a ninth of a frame, more than their tenth-of-a-frame
//   floor) calling one native function; Timers/0 is the same advance without timers; Direct/1000:
//   1,000 ExecuteValue calls of the same function.
//   Ratio = (Timers/1000 - Timers/0) / Direct/1000 (goal <= 1.2).
// bench-libs: fx_as3 fx_core_testsupport fx_load_testsupport fx_as3_test_support fx_as3_classes fx_as3_vm
// fx_core fx_load fx render GTest::gtest
#include "Machine.h"
#include "bench/BenchMain.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/vm/Thunks.h"
#include "tests/fx/as3/bindings/BindingScene.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

uint64_t gCalls = 0;

void CountCall(const AS3::ThunkInfo&, AS3::VM&, const AS3::Value&, AS3::Value&, unsigned, const AS3::Value*)
{
    ++gCalls;
}
constexpr AS3::ThunkInfo CountInfo = {
    CountCall, nullptr, "count", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 0), nullptr};

AS3::Value CountFunction()
{
    AS3::Value v;
    v.SetFlags(AS3::Value::kThunk);
    v.GetPayload().W0.pThunk = &CountInfo;
    return v;
}

void BM_Timers(benchmark::State& state)
{
    LsTest::Machine machine;
    BindingTest::BindingScene scene(&machine.GetVM());
    if (!scene.Start(FakeCore::MovingSprites(1, 0, 8))) return state.SkipWithError("the movie did not start");
    scene.Step();
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        Ptr<AS3::IntervalTimer> t;
        t.Adopt(new (machine.GetVM().GetHeap()) AS3::IntervalTimer(CountFunction(), 0, false));
        scene.Movie->AddIntervalTimer(t.GetPtr());
        t->Start(scene.Movie);
    }
    const uint64_t before = gCalls;
    const float step = scene.Movie->FrameTime / 9.0f;
    for (auto _ : state)
        scene.Movie->Advance(step, 0, false);
    scene.Movie->IntervalTimers.Clear();
    // Every timer must really call: a timer loop that skips the call would measure nothing.
    state.counters["calls"] = double(gCalls - before) / double(state.iterations());
}
BENCHMARK(BM_Timers)->Arg(0)->Arg(1000);

void BM_Direct(benchmark::State& state)
{
    LsTest::Machine machine;
    AS3::VM& vm = machine.GetVM();
    const AS3::Value function = CountFunction();
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i)
        {
            AS3::Value result;
            benchmark::DoNotOptimize(vm.ExecuteValue(function, AS3::Value::GetUndefined(), result, 0, nullptr));
        }
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(BM_Direct)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

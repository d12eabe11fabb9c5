// The older engine's setInterval timers in the movie's advance, against a baseline measured in the
// same run:
// - Advance/10000: one movie advance over 10,000 function timers made by setInterval (100 of them,
//   spread through the list, due on every advance: interval 0, and an advance steps a ninth of a
//   frame; the others due in a day), each due one calling one native routine through the calling
//   sequence; Advance/0 is the same advance without timers.
// - PlainLoop/10000: a loop over 10,000 due times that calls the same native function the same way
//   for the 100 due ones and moves their due times on.
// Ratio = (Advance/10000 - Advance/0) / PlainLoop/10000 (goal <= 2).
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptIntervalTimer.h"
#include "tests/fx/as2/support/MovieRig.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace LsTest::AS2;

namespace
{

using Value = Lodestone::Fx::AS2::Value;

constexpr int Timers = 10000, Due = 100;
uint64_t gCalls = 0;

void CountCall(CallRecord&)
{
    ++gCalls;
}

struct World
{
    World()
    {
        if (!Rig.Start(RigMovie(8))) return;
        Env = Rig.Root->Binding(Rig.Level0())->Env.get();
        NativeFunction* native = Rig.Root->GetGlobals()->NewNativeFunction(CountCall);
        Function.SetObject(native);
        native->Release();
    }
    // setInterval(count, 0) for due timers, setInterval(count, a day) for the others.
    bool AddTimers(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const bool due = i % (Timers / Due) == 0;
            Env->Push(Value(due ? 0.0 : 86400000.0));
            Env->Push(Function);
            Value result;
            CallRecord call(&result, nullptr, nullptr, Env, 2, Env->GetStack().GetTopIndex());
            CreateIntervalTimer(call, false);
            Env->Drop(2);
            if (result.IsUndefined()) return false;
        }
        return true;
    }

    MovieRig Rig;
    ScriptEnvironment* Env = nullptr;
    Value Function;
};

World* TheWorld = nullptr;

void BM_Advance(benchmark::State& state)
{
    World& w = *TheWorld;
    MovieImpl* movie = w.Rig.Movie;
    movie->IntervalTimers.Clear();
    if (!w.AddTimers(int(state.range(0)))) return state.SkipWithError("setInterval made no timer");
    const float step = movie->FrameTime / 9.0f;
    const uint64_t before = gCalls;
    for (auto _ : state)
        movie->Advance(step, 0, false);
    // Every due timer must really call: a pass that skips the calls would measure nothing.
    state.counters["calls"] = double(gCalls - before) / double(state.iterations());
    movie->IntervalTimers.Clear();
}
BENCHMARK(BM_Advance)->Arg(0)->Arg(Timers);

void BM_PlainLoop(benchmark::State& state)
{
    World& w = *TheWorld;
    ScriptEnvironment* env = w.Env;
    const FunctionBinding function = w.Function.ToFunction(env);
    const uint64_t step = uint64_t(w.Rig.Movie->FrameTime / 9.0f * 1000000.0f);
    std::vector<uint64_t> dueTimes(size_t(state.range(0)));
    for (size_t i = 0; i < dueTimes.size(); ++i)
        dueTimes[i] = i % (Timers / Due) == 0 ? 0 : 86400000000u;
    uint64_t now = 0;
    const uint64_t before = gCalls;
    for (auto _ : state)
    {
        now += step;
        for (uint64_t& due : dueTimes)
        {
            if (due > now) continue;
            Value result;
            env->CallFunction(function, nullptr, 0, 0, &result);
            due = now + step;
        }
        benchmark::ClobberMemory();
    }
    state.counters["calls"] = double(gCalls - before) / double(state.iterations());
}
BENCHMARK(BM_PlainLoop)->Arg(Timers);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithWorld(argc, argv, TheWorld,
                                 [](World& w) { return w.Env != nullptr && !w.Function.IsUndefined(); });
}

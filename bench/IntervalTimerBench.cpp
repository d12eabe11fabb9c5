// Script timers, against a baseline measured in the same run:
// - Timers/1000: one movie advance that fires 1,000 active setInterval timers of interval 0 (each
//   due on every advance: an advance steps a ninth of a frame, more than their tenth-of-a-frame
//   floor) calling one native function; Timers/0 is the same advance without timers; Direct/1000:
//   1,000 ExecuteValue calls of the same function.
//   Ratio = (Timers/1000 - Timers/0) / Direct/1000 (goal <= 1.2).
// - ScriptTimers/1000, ScriptTimers/0, ScriptDirect/1000: the same over a movie's own script
//   function, a compiled function literal that counts its calls in a script variable, made by the
//   movie's script and registered through the script global setInterval.
//   Ratio = (ScriptTimers/1000 - ScriptTimers/0) / ScriptDirect/1000 (goal <= 1.2).
// bench-libs: fx_as3 fx_core_testsupport fx_load_testsupport fx_as3_runner_test_support fx_as3_test_support
// fx_as3_classes fx_as3_vm fx_core fx_load fx render GTest::gtest
#include "Machine.h"
#include "bench/BenchMain.h"
#include "bench/StartedScriptMovie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "kernel/Log.h"
#include "tests/fx/as3/bindings/BindingScene.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/AbcAssembler.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <memory>
#include <vector>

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

// A script whose initialiser stores a function literal in the global var "tick"; the literal adds
// one to the global var "calls" (slot 2 of the script's global object).
std::vector<uint8_t> TickScriptBlock()
{
    LsTest::AbcAssembler a;
    LsTest::AbcBytes literal;
    // getglobalscope, getglobalscope, getslot 2, increment_i, setslot 2, returnvoid
    literal.U8(0x64).U8(0x64).U8(0x6c).U30(2).U8(0xc0).U8(0x6d).U30(2).U8(0x47);
    LsTest::AbcBodyLayout tick;
    tick.Method = a.Method({});
    tick.MaxStack = 2;
    tick.Code = literal.Bytes;
    a.Body(tick);
    const uint32_t tickName = a.PublicName("tick");
    LsTest::AbcBytes init;
    // getlocal0, pushscope, getlocal0, newfunction, initproperty tick, returnvoid
    init.U8(0xd0).U8(0x30).U8(0xd0).U8(0x40).U30(tick.Method).U8(0x68).U30(tickName).U8(0x47);
    LsTest::AbcBodyLayout script;
    script.Method = a.Method({});
    script.MaxStack = 2;
    script.Code = init.Bytes;
    a.Body(script);
    a.Script(script.Method, {LsTest::AbcTraitLayout::Slot(tickName, 1, 0),
                             LsTest::AbcTraitLayout::Slot(a.PublicName("calls"), 2, a.PublicName("int"))});
    return a.Build();
}

// A started movie whose first frame runs the tick script and makes the main timeline class Main.
class TickMovie : public LsBench::StartedScriptMovie
{
public:
    TickMovie() : StartedScriptMovie(Bytes())
    {
        if (!Advanced) return;
        Vm = Root().GetVM();
        Started = Vm && Global("tick").IsObject();
    }

    // A public var of the tick script's global object.
    AS3::Value Global(const char* name) const
    {
        AS3::Value v;
        const AS3::Multiname mn(&Vm->GetPublicNamespace(),
                                AS3::Value::ConstructString(Vm->GetStringManager().CreateString(name)));
        for (uint64_t i = Vm->GetGlobalObjectList().GetSize(); i-- > 1;)
            if (Vm->GetGlobalObjectList()[i]->GetProperty(mn, v) && !v.IsUndefined()) return v;
        return AS3::Value();
    }
    // flash.utils.setInterval(tick, 0), as a script calls it.
    bool SetInterval(const AS3::Value& function)
    {
        const AS3::Multiname mn(
            Vm->MakeNamespace(AS3::NS_Public, "flash.utils").GetPtr(),
            AS3::Value::ConstructString(Vm->GetStringManager().CreateString("setInterval")));
        AS3::Value set, result;
        if (!Vm->GetGlobalObject()->GetProperty(mn, set)) return false;
        AS3::Value args[2] = {function, AS3::Value()};
        args[1].SetInt(0);
        (void)Vm->ExecuteValue(set, Vm->GetGlobalObjectValue(), result, 2, args);
        return !Vm->IsException();
    }

    AS3::VM* Vm = nullptr;
    bool Started = false;

private:
    static std::vector<uint8_t> Bytes()
    {
        LsTest::MovieFrame f;
        f.Blocks.push_back(TickScriptBlock());
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
        f.MainClass = "Main";
        f.BlockForm = LsTest::MovieFrame::Form::Eager;
        return LsTest::ScriptMovie({f});
    }
};

void BM_ScriptTimers(benchmark::State& state)
{
    TickMovie scene;
    if (!scene.Started) return state.SkipWithError("the tick movie did not start");
    const AS3::Value tick = scene.Global("tick");
    for (int64_t i = 0; i < state.range(0); ++i)
        if (!scene.SetInterval(tick)) return state.SkipWithError("setInterval failed");
    const int32_t before = scene.Global("calls").AsInt();
    const float step = scene.Movie->FrameTime / 9.0f;
    for (auto _ : state)
        scene.Movie->Advance(step, 0, false);
    state.counters["calls"] = double(scene.Global("calls").AsInt() - before) / double(state.iterations());
}
BENCHMARK(BM_ScriptTimers)->Arg(0)->Arg(1000);

void BM_ScriptDirect(benchmark::State& state)
{
    TickMovie scene;
    if (!scene.Started) return state.SkipWithError("the tick movie did not start");
    AS3::VM& vm = *scene.Vm;
    const AS3::Value tick = scene.Global("tick");
    const int32_t before = scene.Global("calls").AsInt();
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i)
        {
            AS3::Value result;
            benchmark::DoNotOptimize(vm.ExecuteValue(tick, AS3::Value::GetUndefined(), result, 0, nullptr));
        }
    state.counters["calls"] = double(scene.Global("calls").AsInt() - before) / double(state.iterations());
}
BENCHMARK(BM_ScriptDirect)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

// The older engine's ExternalInterface.call with five arguments (a number, an integer, a Boolean, a
// text and an object) against the host handler called directly, on level 0 of a rig movie whose
// handler answers with a number through the movie:
// - CallNative: 10^5 calls of the routine through call records (the name and the arguments pushed,
//   each converted to a host value, the handler called, its answer copied, the values released);
// - HandlerDirect: the same handler called 10^5 times with the same five host values, copied each
//   time from a set made once (the text and the object as managed references, taken and given back).
// Ratio = CallNative / HandlerDirect (goal <= 2). Compare the pair from one run (noisy machines: the
// medians of --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true).
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ExternalInterfaceObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/States.h"
#include "tests/fx/as2/support/MovieRig.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace LsTest;
using namespace LsTest::AS2;

namespace
{

using Value = Lodestone::Fx::AS2::Value;

constexpr int Calls = 100000;

// Answers every call with the number of values it got plus the first one's number.
class AnsweringHandler final : public Fx::ExternalInterface
{
public:
    void Callback(Movie* movie, const char*, const Fx::Value* args, unsigned count) override
    {
        Fx::Value answer;
        answer.SetNumber(count + (count ? args[0].GetNumber() : 0));
        movie->SetExternalInterfaceRetVal(answer);
    }
};

struct World
{
    World()
    {
        if (!Rig.Start(RigMovie(8))) return;
        Handler.Adopt(new AnsweringHandler);
        Rig.Movie->SetState(State_ExternalInterface, Handler.GetPtr());
        Rig.Movie->Advance(0, 0, false);
        Env = Rig.Root->Binding(Rig.Level0())->Env.get();
        if (Env->GetStack().GetTopIndex() < 0) Env->Push(Value());
        auto* plain = new Fx::AS2::Object(&Rig.Gc);
        Arguments.push_back(Value(Env->CreateString("f")));
        Arguments.push_back(Value(1.5));
        Arguments.push_back(Value(int32_t(7)));
        Arguments.push_back(Value(true));
        Arguments.push_back(Value(Env->CreateString("text")));
        Value object;
        object.SetObject(plain);
        plain->Release();
        Arguments.push_back(object);
        for (const FunctionTableEntry* e = ExternalInterfaceMethods; e->Name; ++e)
            if (std::strcmp(e->Name, "call") == 0) Call = e->Routine;
        // The host values the native makes, made once for the direct calls.
        HostValues.resize(Arguments.size() - 1);
        for (size_t i = 1; i < Arguments.size(); ++i)
            Rig.Root->ToFxValue(Env, Arguments[i], &HostValues[i - 1]);
    }
    ~World()
    {
        HostValues.clear();
        Arguments.clear();
        Handler.Clear();
    }
    bool Ready() const { return Env && Call && Handler && HostValues.size() == 5; }

    MovieRig Rig;
    Ptr<AnsweringHandler> Handler;
    ScriptEnvironment* Env = nullptr;
    std::vector<Value> Arguments;
    std::vector<Fx::Value> HostValues;
    NativeRoutine Call = nullptr;
};

World* TheWorld = nullptr;

void BM_CallNative(benchmark::State& state)
{
    World& w = *TheWorld;
    ScriptEnvironment* env = w.Env;
    const unsigned count = unsigned(w.Arguments.size());
    double sum = 0;
    for (auto _ : state)
        for (int i = 0; i < Calls; ++i)
        {
            for (unsigned a = count; a > 0; --a)
                env->Push(w.Arguments[a - 1]);
            Value result;
            CallRecord call(&result, nullptr, &NoFunctionBinding, env, count, env->GetStack().GetTopIndex());
            w.Call(call);
            env->Drop(count);
            sum += result.GetNumber();
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * Calls);
}
BENCHMARK(BM_CallNative)->Unit(benchmark::kMillisecond);

void BM_HandlerDirect(benchmark::State& state)
{
    World& w = *TheWorld;
    Movie* movie = w.Rig.Movie;
    Value& answer = w.Rig.Root->GetExternalReturnValue();
    double sum = 0;
    for (auto _ : state)
        for (int i = 0; i < Calls; ++i)
        {
            const Fx::Value values[] = {w.HostValues[0], w.HostValues[1], w.HostValues[2], w.HostValues[3],
                                        w.HostValues[4]};
            w.Handler->Callback(movie, "f", values, 5);
            sum += answer.GetNumber();
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * Calls);
}
BENCHMARK(BM_HandlerDirect)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithWorld(argc, argv, TheWorld, [](World& w) { return w.Ready(); });
}

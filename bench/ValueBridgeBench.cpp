// The host value bridge's figures on the bridge test movie (tests/fx/as3/data/bridge), each
// against a baseline measured in the same run:
// - GetVariablePath: GetVariable("root.a.b.c"); GetMemberChain: GetMember of a, b and c on the same
//   objects. Ratio = GetVariablePath / GetMemberChain (goal <= 2).
// - InvokePath: Invoke("root.sum") with three host numbers; ExecuteValue: the same function called
//   with script values. Ratio = InvokePath / ExecuteValue (goal <= 1.5).
// - String/1024 and String/1: a managed string of 1 KB and of 1 byte handed to the host (no
//   characters copied). Ratio = String/1024 / String/1 (goal <= 1.1); WideString/1024 beside it
//   decodes the text.
// bench-libs: fx_as3 fx_as3_classes fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "bench/StartedScriptMovie.h"
#include "fx/Movie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The bridge movie started and played one frame; null fields when it did not load.
struct BridgeMovie : LsBench::StartedScriptMovie
{
    BridgeMovie() : StartedScriptMovie(LsBench::SourceFileBytes("tests/fx/as3/data/bridge/bridge.swf"))
    {
        if (!Advanced || !Movie->GetVariable(&Main, "root")) Main.SetUndefined();
    }
    ~BridgeMovie() { Main.SetUndefined(); }
    bool Ready() const { return Main.IsObject(); }

    Fx::Value Main;
};

// A numeric host value as a double; NaN for anything else.
double NumberOf(const Fx::Value& v)
{
    switch (v.GetKind())
    {
    case Fx::Value::Kind_Int:
        return v.GetInt();
    case Fx::Value::Kind_Number:
        return v.GetNumber();
    default:
        return std::nan("");
    }
}

void BM_GetVariablePath(benchmark::State& state)
{
    BridgeMovie m;
    if (!m.Ready()) return state.SkipWithError("the bridge movie did not start");
    Fx::Value out;
    // A path that failed would time the failure.
    if (!m.Movie->GetVariable(&out, "root.a.b.c") || NumberOf(out) != 7)
        return state.SkipWithError("root.a.b.c did not resolve to 7");
    for (auto _ : state)
    {
        m.Movie->GetVariable(&out, "root.a.b.c");
        benchmark::DoNotOptimize(out.Data.Bits);
    }
}
BENCHMARK(BM_GetVariablePath);

void BM_GetMemberChain(benchmark::State& state)
{
    BridgeMovie m;
    if (!m.Ready()) return state.SkipWithError("the bridge movie did not start");
    Fx::Value::ObjectInterface& i = *m.Main.Interface;
    Fx::Value a, b, c;
    i.GetMember(m.Main.GetObjectData(), "a", &a, true);
    i.GetMember(a.GetObjectData(), "b", &b, false);
    i.GetMember(b.GetObjectData(), "c", &c, false);
    if (NumberOf(c) != 7) return state.SkipWithError("a.b.c did not read 7");
    for (auto _ : state)
    {
        i.GetMember(m.Main.GetObjectData(), "a", &a, true);
        i.GetMember(a.GetObjectData(), "b", &b, false);
        i.GetMember(b.GetObjectData(), "c", &c, false);
        benchmark::DoNotOptimize(c.Data.Bits);
    }
}
BENCHMARK(BM_GetMemberChain);

void BM_InvokePath(benchmark::State& state)
{
    BridgeMovie m;
    if (!m.Ready()) return state.SkipWithError("the bridge movie did not start");
    Fx::Value args[3], out;
    args[0].SetNumber(1), args[1].SetNumber(2), args[2].SetNumber(3);
    if (!m.Movie->Invoke("root.sum", &out, args, 3) || NumberOf(out) != 6)
        return state.SkipWithError("root.sum did not answer 6");
    for (auto _ : state)
    {
        m.Movie->Invoke("root.sum", &out, args, 3);
        benchmark::DoNotOptimize(out.Data.Bits);
    }
}
BENCHMARK(BM_InvokePath);

void BM_ExecuteValue(benchmark::State& state)
{
    BridgeMovie m;
    if (!m.Ready()) return state.SkipWithError("the bridge movie did not start");
    AS3::Value function;
    if (!m.Root().ResolvePath("root.sum", function)) return state.SkipWithError("no sum");
    AS3::VM& vm = *m.Root().GetVM();
    AS3::Value args[3], out;
    args[0].SetNumber(1), args[1].SetNumber(2), args[2].SetNumber(3);
    for (auto _ : state)
    {
        (void)vm.ExecuteValue(function, AS3::Value(), out, 3, static_cast<const AS3::Value*>(args));
        benchmark::DoNotOptimize(out.GetPayload().W0.Bits);
    }
}
BENCHMARK(BM_ExecuteValue);

void BM_String(benchmark::State& state)
{
    BridgeMovie m;
    if (!m.Ready()) return state.SkipWithError("the bridge movie did not start");
    const char* member = state.range(0) == 1 ? "one" : "kilo";
    Fx::Value out;
    for (auto _ : state)
    {
        m.Main.Interface->GetMember(m.Main.GetObjectData(), member, &out, true);
        benchmark::DoNotOptimize(out.Data.Bits);
    }
}
BENCHMARK(BM_String)->Arg(1024)->Arg(1);

void BM_WideString(benchmark::State& state)
{
    BridgeMovie m;
    if (!m.Ready()) return state.SkipWithError("the bridge movie did not start");
    Fx::Value out;
    for (auto _ : state)
    {
        out.SetUndefined();
        out.Kind = Fx::Value::Flag_ConvertRequest | Fx::Value::Kind_StringW;
        m.Main.Interface->GetMember(m.Main.GetObjectData(), "kilo", &out, true);
        benchmark::DoNotOptimize(out.Data.Bits);
    }
}
BENCHMARK(BM_WideString)->Arg(1024);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

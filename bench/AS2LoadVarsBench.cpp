// LoadVars.decode against a baseline measured in the same run:
// - decode of a 1 MB text of pairs (values with escapes) into a new LoadVars object through the
//   native (the argument pushed, the call record made) against ASUtils::Unescape of the same text
//   plus a plain split into a new std::unordered_map (goal <= 2x). Argument 0: every name distinct;
//   4096: names repeat, so the map mostly overwrites its values in place while every value the
//   native stores is still interned.
// Compare the pair as the ratio of their per-item times from one run (noisy machines: the medians of
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true).
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/ASUtils.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/LoadVarsClass.h"
#include "fx/as2/LoadVarsObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "kernel/StringBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;

namespace
{

constexpr size_t TextSize = 1 << 20;

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Env(&Globals, 7)
    {
        for (const unsigned names : {0u, 4096u})
            Texts[names] = Value(MakeText(names));
        Env.Push(Value());
        for (const FunctionTableEntry* e = LoadVarsMethods; e->Name; ++e)
            if (std::strcmp(e->Name, "decode") == 0) Decode = e->Routine;
    }
    ASString MakeText(unsigned names)
    {
        std::mt19937 random(168);
        std::string text;
        for (unsigned i = 0; text.size() < TextSize; ++i)
        {
            if (i) text += '&';
            text += "v" + std::to_string(names ? i % names : i) + "=";
            const unsigned length = 4 + random() % 24;
            for (unsigned k = 0; k < length; ++k)
            {
                const unsigned pick = random() % 40;
                if (pick < 26)
                    text += char('a' + pick);
                else if (pick < 36)
                    text += char('0' + pick - 26);
                else
                    text += "%20";
            }
        }
        return Env.CreateStringN(text.data(), text.size());
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    ScriptEnvironment Env;
    std::map<unsigned, Value> Texts;
    NativeRoutine Decode = nullptr;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

void BM_DecodeThroughNative(benchmark::State& state)
{
    World& w = GetWorld();
    ScriptEnvironment& env = w.Env;
    const Value& text = w.Texts[unsigned(state.range(0))];
    for (auto _ : state)
    {
        auto* vars = new LoadVarsObject(w.Gc);
        env.Push(text);
        Value result;
        CallRecord call(&result, vars, &NoFunctionBinding, &env, 1, env.GetStack().GetTopIndex());
        w.Decode(call);
        env.Drop(1);
        benchmark::DoNotOptimize(vars);
        vars->Release();
        w.Gc->Collect(nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.GetStringNode()->ByteSize));
}
BENCHMARK(BM_DecodeThroughNative)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_DecodeUnescapeAndSplit(benchmark::State& state)
{
    World& w = GetWorld();
    const ASStringNode* node = w.Texts[unsigned(state.range(0))].GetStringNode();
    for (auto _ : state)
    {
        StringBuffer plain;
        ASUtils::Unescape(node->pText, node->ByteSize, plain);
        std::unordered_map<std::string, std::string> members;
        const char* p = plain.ToCStr();
        const char* end = p + plain.GetSize();
        while (p < end)
        {
            const char* amp = static_cast<const char*>(std::memchr(p, '&', size_t(end - p)));
            if (!amp) amp = end;
            const char* eq = static_cast<const char*>(std::memchr(p, '=', size_t(amp - p)));
            if (!eq) eq = amp;
            members[std::string(p, eq)] = std::string(eq < amp ? eq + 1 : amp, amp);
            p = amp + 1;
        }
        benchmark::DoNotOptimize(members.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(node->ByteSize));
}
BENCHMARK(BM_DecodeUnescapeAndSplit)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

// The String and RegExp figures, each against plain C++ or the library alone in the same run:
// - indexOf: the last word of 1 MB of ASCII through VM::CallThunk, against std::string_view::find
//   (goal: within 2x); the same over 1 MB of two-byte characters is reported;
// - exec: a global exec loop over a 1 MB subject (every match an Array), against a pcre_exec loop
//   over the same bytes with the same pattern and options (goal: within 1.5x); the same loop
//   without the Arrays (RegExp::Search) shows what the Arrays cost;
// - split: 1 MB of comma-separated words split at ",", against a C++ split into std::strings
//   (goal: within 3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx port_crt
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/RegExp.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>
#include <pcre.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

constexpr size_t TextBytes = 1 << 20;
const char* const Pattern = "\\d+";

// Words and numbers: "word123 " repeated, with "needle" at the very end.
std::string MakeText(const char* unit)
{
    std::string text;
    while (text.size() < TextBytes)
        text += unit;
    text += "needle";
    return text;
}

const ThunkInfo* Find(const ClassInfo& info, const char* name, bool instance = true)
{
    const ThunkInfo* table = instance ? info.InstanceMethods : info.ClassMethods;
    const unsigned count = instance ? info.Type->InstanceMethodCount : info.Type->ClassMethodCount;
    for (unsigned i = 0; i < count; ++i)
        if (std::strcmp(table[i].Name, name) == 0) return &table[i];
    return nullptr;
}

// A String member called on a text of unit repeated, with one argument.
struct MemberCall
{
    MemberCall(const char* unit, const char* member, const char* argument)
        : Text(MakeText(unit)), Member(Find(Classes::StringInfo, member)),
          Argument(Machine.StrValue(argument))
    {
        Self = Value::ConstructString(
            Machine.GetVM().GetStringManager().CreateStringN(Text.data(), Text.size()));
    }
    void Call(Value& result) { Machine.GetVM().CallThunk(*Member, Self, result, 1, &Argument); }

    LsTest::Machine Machine;
    std::string Text;
    const ThunkInfo* Member;
    Value Self, Argument;
};

void IndexOf(benchmark::State& state, const char* unit)
{
    MemberCall call(unit, "indexOf", "needle");
    int64_t sum = 0;
    for (auto _ : state)
    {
        Value result;
        call.Call(result);
        sum += result.AsInt();
    }
    if (sum <= 0) state.SkipWithError("needle not found");
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations() * call.Text.size()));
}

void BM_StringIndexOfAscii(benchmark::State& state)
{
    IndexOf(state, "word123 ");
}
BENCHMARK(BM_StringIndexOfAscii)->Unit(benchmark::kMicrosecond);

void BM_StringIndexOfTwoByte(benchmark::State& state)
{
    IndexOf(state, "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xA0");
}
BENCHMARK(BM_StringIndexOfTwoByte)->Unit(benchmark::kMicrosecond);

void BM_StringViewFind(benchmark::State& state)
{
    const std::string text = MakeText("word123 ");
    int64_t sum = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(text.data());
        sum += int64_t(std::string_view(text).find("needle"));
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_StringViewFind)->Unit(benchmark::kMicrosecond);

// A global RegExp of the benchmark pattern on the machine.
instance::RegExp* MakeRegExp(LsTest::Machine& machine, Value& holder)
{
    Value args[2] = {machine.StrValue(Pattern), machine.StrValue("g")};
    ClassTraits* ct = machine.GetVM().GetClassTraitsByInfo(Classes::RegExpType);
    if (!ct) return nullptr;
    ct->GetClass()->Construct(holder, 2, args, false);
    return Classes::AsRegExp(holder);
}

template <bool Arrays>
void ExecLoop(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const std::string text = MakeText("word123 ");
    const Fx::ASString subject = vm.GetStringManager().CreateStringN(text.data(), text.size());
    Value holder;
    instance::RegExp* re = MakeRegExp(machine, holder);
    if (!re) return state.SkipWithError("no RegExp class");
    int64_t matches = 0;
    int ovector[instance::RegExp::VectorSize];
    for (auto _ : state)
    {
        re->SetLastIndex(0);
        for (;;)
        {
            if constexpr (Arrays)
            {
                Value found;
                if (!re->Exec(subject, found) || found.IsNull()) break;
            }
            else if (re->Search(subject.ToCStr(), subject.GetSize(), true, 0, ovector) < 0)
                break;
            ++matches;
        }
    }
    state.counters["matches"] = double(matches) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_RegExpExecLoop(benchmark::State& state)
{
    ExecLoop<true>(state);
}
BENCHMARK(BM_RegExpExecLoop)->Unit(benchmark::kMillisecond);

void BM_RegExpSearchLoop(benchmark::State& state)
{
    ExecLoop<false>(state);
}
BENCHMARK(BM_RegExpSearchLoop)->Unit(benchmark::kMillisecond);

void BM_PcreExecLoop(benchmark::State& state)
{
    const std::string text = MakeText("word123 ");
    const char* error = nullptr;
    int offset = 0;
    pcre* compiled = pcre_compile(Pattern, instance::RegExp::Option_UTF8, &error, &offset, nullptr);
    if (!compiled) return state.SkipWithError("pattern did not compile");
    int64_t matches = 0;
    int ovector[instance::RegExp::VectorSize];
    for (auto _ : state)
    {
        int start = 0;
        while (pcre_exec(compiled, nullptr, text.data(), int(text.size()), start, PCRE_NO_UTF8_CHECK, ovector,
                         instance::RegExp::VectorSize) >= 0)
        {
            start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
            ++matches;
        }
    }
    pcre_free(compiled);
    state.counters["matches"] = double(matches) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_PcreExecLoop)->Unit(benchmark::kMillisecond);

void BM_StringSplit(benchmark::State& state)
{
    MemberCall call("word123,", "split", ",");
    VM& vm = call.Machine.GetVM();
    uint64_t pieces = 0;
    for (auto _ : state)
    {
        Value result;
        call.Call(result);
        if (SparseArray* store = result.IsObject() && result.GetObject()
                                     ? vm.GetArrayStorage(*static_cast<Object*>(result.GetObject()))
                                     : nullptr)
            pieces += store->GetLength();
    }
    state.counters["pieces"] = double(pieces) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * call.Text.size()));
}
BENCHMARK(BM_StringSplit)->Unit(benchmark::kMillisecond);

void BM_CppSplit(benchmark::State& state)
{
    const std::string text = MakeText("word123,");
    uint64_t pieces = 0;
    for (auto _ : state)
    {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t at = text.find(',', from); at != std::string::npos; at = text.find(',', from))
        {
            out.emplace_back(text, from, at - from);
            from = at + 1;
        }
        out.emplace_back(text, from, std::string::npos);
        pieces += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pieces"] = double(pieces) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_CppSplit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

// TextFormat member assignment against baselines measured in the same run: 10^6 SetMember calls on
// a SWF 8 TextFormat object, cycling over eight format members (size, color, bold, indent,
// leftMargin, letterSpacing, align, underline) with the values a script passes, against
// - the same eight changes made through the format setters directly (goal <= 3x), and
// - those setters plus the plain object's SetMember of the same member and value, which every
//   assignment pays (the cost this class adds on top of an ordinary member store).
// Compare the pairs as ratios of their per-call times from one run.
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/as2/TextFormatObject.h"
#include "tests/fx/as2/support/ScriptRig.h"

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

using namespace LsTest::AS2;
using Lodestone::Render::Text::ParagraphFormat;
using EngineTextFormat = Lodestone::Render::Text::TextFormat;

namespace
{

constexpr int Calls = 1000000;

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env(&Globals, 8, Quiet)
    {
        const std::pair<const char*, Value> members[] = {
            {"size", Value(12.0)},
            {"color", Value(double(0xFF0000))},
            {"bold", Value(true)},
            {"indent", Value(10.0)},
            {"leftMargin", Value(5.0)},
            {"letterSpacing", Value(2.0)},
            {"align", Value(Env.CreateString("center"))},
            {"underline", Value(false)},
        };
        for (const auto& [name, value] : members)
            Members.emplace_back(Env.CreateString(name), value);
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env;
    std::vector<std::pair<ASString, Value>> Members;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

void BM_TextFormatSetMember(benchmark::State& state)
{
    World& w = GetWorld();
    TextFormatObject* format = NewTextFormatObject(&w.Env);
    const size_t count = w.Members.size();
    for (auto _ : state)
    {
        for (int i = 0; i < Calls; ++i)
        {
            const auto& [name, value] = w.Members[size_t(i) % count];
            benchmark::DoNotOptimize(format->SetMember(&w.Env, name, value, 0));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Calls);
    format->Release();
    w.Gc->Collect(nullptr);
}
BENCHMARK(BM_TextFormatSetMember)->Unit(benchmark::kMillisecond);

// The conversions a script's values need, then the setter.
void ApplyDirect(EngineTextFormat& text, ParagraphFormat& paragraph, size_t member, const Value& value,
                 ScriptEnvironment* env)
{
    switch (member)
    {
    case 0:
        text.SetFontSize(float(value.ToInt32(env)));
        break;
    case 1:
        text.SetColor(uint32_t(value.ToInt32(env)));
        break;
    case 2:
        text.SetBold(value.ToBoolean(env));
        break;
    case 3:
        paragraph.SetIndent(int16_t(value.ToInt32(env)));
        break;
    case 4:
        paragraph.SetLeftMargin(uint16_t(value.ToInt32(env)));
        break;
    case 5:
        text.SetLetterSpacing(float(value.ToInt32(env) * 20));
        break;
    case 6:
        paragraph.SetAlignment(ParagraphFormat::Align_Center);
        break;
    default:
        text.SetUnderline(value.ToBoolean(env));
        break;
    }
}

void BM_DirectFormatSetters(benchmark::State& state)
{
    World& w = GetWorld();
    EngineTextFormat text;
    ParagraphFormat paragraph;
    const size_t count = w.Members.size();
    for (auto _ : state)
    {
        for (int i = 0; i < Calls; ++i)
        {
            const size_t member = size_t(i) % count;
            ApplyDirect(text, paragraph, member, w.Members[member].second, &w.Env);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Calls);
}
BENCHMARK(BM_DirectFormatSetters)->Unit(benchmark::kMillisecond);

void BM_DirectSettersAndPlainStore(benchmark::State& state)
{
    World& w = GetWorld();
    EngineTextFormat text;
    ParagraphFormat paragraph;
    auto* plain = new Object(w.Gc);
    const size_t count = w.Members.size();
    for (const auto& [name, value] : w.Members)
        plain->SetMemberDirect(w.Env.GetNameContext(), name, Value::MakeNull(), Member::Flag_DontDelete);
    for (auto _ : state)
    {
        for (int i = 0; i < Calls; ++i)
        {
            const size_t member = size_t(i) % count;
            const auto& [name, value] = w.Members[member];
            ApplyDirect(text, paragraph, member, value, &w.Env);
            benchmark::DoNotOptimize(plain->SetMember(&w.Env, name, value, 0));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Calls);
    plain->Release();
    w.Gc->Collect(nullptr);
}
BENCHMARK(BM_DirectSettersAndPlainStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

// The flash.text classes' figures, each a ratio against the engine's own operations in the same
// run, both ways alternating inside one loop so that load on a shared machine falls on both:
// - TextWidthRatio: TextField.text set to about 100 KB of words (two texts in turn, so each set
//   lays the field out anew) and textWidth read through the script members; baseline: the same
//   field's document view given the same text from C++ and its text width read. Goal <= 1.2.
// - ParseCSSRatio: StyleSheet.parseCSS of about 100 KB of rules; baseline: the engine's style
//   table parsing the same UTF-8 text. Goal <= 1.2.
// - FormatRoundTripRatio: 10,000 setTextFormat and getTextFormat pairs over moving ranges of a
//   200-character field; baseline: the same ranges given the engine format (merged over the text)
//   and read back from the styled text. Goal <= 2.
// bench-libs: fx_as3 fx_as3_runner_test_support fx_load_testsupport fx_as3_test_support fx_as3_classes
// fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "tests/fx/as3/classes/flash/text/EmbeddedFontMovie.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/classes/flash/text/TextField.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "fx/text/StyleSheet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;
using Clock = std::chrono::steady_clock;

// A started movie with a script-made field in the embedded font.
struct Scene
{
    // The loader is declared first so that it is destroyed last: the members below are made from
    // it or handed to it, and C++ destroys members in reverse order of declaration.
    Loader TheLoader{nullptr, nullptr};
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    // A raw pointer that carries the reference CreateMovie returned, which the destructor gives
    // back with Release. It stays null when the movie could not be made.
    MovieImpl* Movie = nullptr;
    // A member rather than a local, so the movie's bytes stay in memory for as long as the
    // definition made from them.
    std::vector<uint8_t> Bytes;
    Value Field;

    // Each step feeds the next: support state, load states, definition, memory context, movie,
    // then the script objects. A failed movie or definition ends the constructor early with Field
    // still a default Value, so callers test Runtime() before using the field.
    Scene()
    {
        Bytes = LsTest::EmbeddedFontMovie();
        Support.Adopt(new AS3SupportImpl);
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        Context.Adopt(Support->CreateMemoryContext("Text bench", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie) return;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        if (!Movie->InitDefinition(Def.GetPtr())) return;
        // A step of zero seconds starts the movie without moving its time on. The script objects
        // below are constructed only after it.
        Movie->Advance(0.0f, 0, false);
        (void)Vm().ConstructByTypeInfo(Field, AS3::Classes::TextFieldType, 0, nullptr);
        Value on;
        on.SetBool(true);
        Set(Field, "embedFonts", on);
        Value format;
        Value args[2];
        args[0] = Str("Test Font");
        args[1].SetNumber(12);
        (void)Vm().ConstructByTypeInfo(format, AS3::Classes::TextFormatType, 2, args);
        // In ActionScript the default format applies to text set afterwards, so it is given here,
        // before a benchmark assigns any text.
        Set(Field, "defaultTextFormat", format);
        Set(Field, "multiline", on);
        // With multiline and wordWrap on, the line feeds in the generated words break lines and
        // long lines wrap, so a large text gives the layout many lines to make.
        Set(Field, "wordWrap", on);
    }
    // The field's value refers to an object in the movie's VM, so it is emptied before the movie
    // is released. The movie in turn goes before the memory context it was created with, and the
    // definition goes last.
    ~Scene()
    {
        Field.SetNull();
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    // Needs a movie that was created and initialised. The cast to the AS3 root holds because the
    // movie was made by AS3SupportImpl.
    AS3::VM& Vm() { return *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr())->GetVM(); }
    // Gives the engine field behind the script object. The benchmarks that use the field skip with
    // an error when this is null.
    Fx::TextField* Runtime() { return AS3::Classes::TextFieldOf(Field); }
    // Makes a name in the public namespace. The benchmarks build their names before the timed
    // loop, so making the string is not counted as part of a property access.
    AS3::Multiname Name(const char* name)
    {
        return AS3::Multiname(&Vm().GetPublicNamespace(),
                              Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
    }
    Value Str(const std::string& s)
    {
        return Value::ConstructString(Vm().GetStringManager().CreateStringN(s.data(), s.size()));
    }
    // Does nothing when the value holds no object, and drops the result of SetProperty, so a
    // failed assignment goes unreported.
    void Set(const Value& object, const char* name, const Value& v)
    {
        if (auto* o = AS3::Classes::ObjectOf(object)) (void)o->SetProperty(Name(name), v);
    }
    // Returns a default Value when the value holds no object.
    Value Get(const Value& object, const char* name)
    {
        Value v;
        if (auto* o = AS3::Classes::ObjectOf(object)) (void)o->GetProperty(Name(name), v);
        return v;
    }
};

// Makes the same text on each run, because the seed is the first letter alone. Words are 2 to 9
// copies of one letter out of twenty ('a' to 't' for 'a', 'c' to 'v' for 'c'), each followed by a
// space or, about once in 13, a line feed. The length test comes before a whole word is added, so
// the result can exceed the requested size by up to 9 characters.
std::string Words(size_t bytes, char first)
{
    std::string s;
    uint32_t seed = uint32_t(first);
    while (s.size() < bytes)
    {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The
        // lines below take shifted bits because the lowest bits of such a generator repeat after
        // short periods.
        seed = seed * 1103515245u + 12345u;
        s += std::string(size_t(2 + (seed >> 16) % 8), char(first + (seed >> 20) % 20));
        s += (seed >> 8) % 13 == 0 ? '\n' : ' ';
    }
    return s;
}

void TextWidthRatio(benchmark::State& state)
{
    Scene s;
    Fx::TextField* field = s.Runtime();
    if (!field) return state.SkipWithError("no text field");
    const std::string texts[2] = {Words(100 * 1024, 'a'), Words(100 * 1024, 'c')};
    // The script strings are made once out here, so the loop times the property assignment and not
    // the creation of 100 KB strings.
    const Value values[2] = {s.Str(texts[0]), s.Str(texts[1])};
    const AS3::Multiname text = s.Name("text"), width = s.Name("textWidth");
    auto* object = AS3::Classes::ObjectOf(s.Field);
    // This is the script field's own view, so both halves of the loop work with the same width,
    // wrapping and default format.
    Render::Text::DocumentView* view = field->GetDocumentView();
    double script = 0, engine = 0;
    unsigned turn = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        (void)object->SetProperty(text, values[turn & 1]);
        Value w;
        (void)object->GetProperty(width, w);
        benchmark::DoNotOptimize(w);
        // One clock reading ends the script's span and starts the engine's, so no work between the
        // two goes uncounted.
        const auto t1 = Clock::now();
        view->SetText(texts[(turn + 1) & 1].data(), int64_t(texts[(turn + 1) & 1].size()));
        benchmark::DoNotOptimize(view->GetTextWidth());
        const auto t2 = Clock::now();
        script += std::chrono::duration<double>(t1 - t0).count();
        engine += std::chrono::duration<double>(t2 - t1).count();
        ++turn;
    }
    // The ratio is taken from the summed times, not averaged over passes, so one very short pass
    // cannot distort it. Sums of 1.1 s and 1.0 s give 1.1; an engine time of zero gives 0 instead
    // of a division by zero.
    state.counters["ratio"] = engine > 0 ? script / engine : 0;
}
BENCHMARK(TextWidthRatio)->Unit(benchmark::kMillisecond);

// Numbers the class names so that no two rules share a selector. The colour stays between 100000
// and 999998, six decimal digits that also read as hexadecimal, and the size between 8 and 37.
// Rule 31, for example, is .c31 with colour #100031 and 9px.
std::string Rules(size_t bytes)
{
    std::string s;
    for (unsigned i = 0; s.size() < bytes; ++i)
        s += ".c" + std::to_string(i) + " { color: #" + std::to_string(100000 + i % 899999) +
             "; font-size: " + std::to_string(8 + i % 30) + "px; font-family: Verdana; text-align: left; }\n";
    return s;
}

void ParseCSSRatio(benchmark::State& state)
{
    Scene s;
    const std::string css = Rules(100 * 1024);
    Value sheet;
    if (!s.Vm().ConstructByTypeInfo(sheet, AS3::Classes::StyleSheetType, 0, nullptr))
        return state.SkipWithError("no style sheet");
    const AS3::Multiname parse = s.Name("parseCSS");
    Value arg = s.Str(css);
    Ptr<Render::Text::TextStyleSheet> table;
    // Both this table and the script's sheet live through the whole loop, so from the second pass
    // on each side parses rules whose names it has already met.
    table.Adopt(new Render::Text::TextStyleSheet());
    double script = 0, engine = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        // Constructed within the script's span but destroyed at the end of the pass, after t2, so
        // releasing it counts for neither side.
        Value result;
        (void)s.Vm().ExecuteProperty(parse, sheet, result, 1, &arg);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(table->ParseCSS(css.data(), css.size()));
        const auto t2 = Clock::now();
        script += std::chrono::duration<double>(t1 - t0).count();
        engine += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = engine > 0 ? script / engine : 0;
}
BENCHMARK(ParseCSSRatio)->Unit(benchmark::kMillisecond);

void FormatRoundTripRatio(benchmark::State& state)
{
    Scene s;
    Fx::TextField* field = s.Runtime();
    if (!field) return state.SkipWithError("no text field");
    // Words can run a few characters over, so substr cuts the text to exactly 200. The ranges
    // below end at 189 at most and so stay inside it.
    s.Set(s.Field, "text", s.Str(Words(200, 'a').substr(0, 200)));
    Render::Text::DocumentView* view = field->GetDocumentView();
    Render::Text::StyledText* styled = view->GetDocument();
    Value format;
    (void)s.Vm().ConstructByTypeInfo(format, AS3::Classes::TextFormatType, 0, nullptr);
    Value size, bold;
    size.SetNumber(14);
    bold.SetBool(true);
    // Only size and bold are set on the format; its other properties stay unset and leave the
    // text's own values as they are.
    s.Set(format, "size", size);
    s.Set(format, "bold", bold);
    Ptr<Render::Text::TextFormat> engineFormat;
    engineFormat.Adopt(new Render::Text::TextFormat());
    // The engine's size is in twentieths: 14 * 20 = 280 matches the size 14 given to the script
    // format.
    engineFormat->SetFontSize(uint16_t(280));
    engineFormat->SetBold(true);
    const AS3::Multiname set = s.Name("setTextFormat"), get = s.Name("getTextFormat");
    constexpr int Pairs = 10000;
    double script = 0, engine = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        for (int i = 0; i < Pairs; ++i)
        {
            // The range is 40 characters long and starts at i % 150: pair 149 covers 149 to 189
            // and pair 150 is back at 0 to 40. The setter takes all three arguments; the getter
            // takes the last two, begin and end, through args + 1.
            Value args[3];
            args[0] = format;
            args[1].SetInt(i % 150);
            args[2].SetInt(i % 150 + 40);
            Value result;
            (void)s.Vm().ExecuteProperty(set, s.Field, result, 3, args);
            (void)s.Vm().ExecuteProperty(get, s.Field, result, 2, args + 1);
            benchmark::DoNotOptimize(result);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < Pairs; ++i)
        {
            view->SetTextFormat(engineFormat.GetPtr(), i % 150, i % 150 + 40);
            // Fresh objects for each pair, since getTextFormat also hands the script a new format
            // each time. Both kinds are read because the script's TextFormat holds character and
            // paragraph properties together.
            Ptr<Render::Text::TextFormat> text;
            text.Adopt(new Render::Text::TextFormat());
            Ptr<Render::Text::ParagraphFormat> paragraph;
            paragraph.Adopt(new Render::Text::ParagraphFormat());
            styled->GetTextAndParagraphFormat(text.GetPtr(), paragraph.GetPtr(), i % 150, i % 150 + 40);
            benchmark::DoNotOptimize(text->GetFontSize());
        }
        const auto t2 = Clock::now();
        script += std::chrono::duration<double>(t1 - t0).count();
        engine += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = engine > 0 ? script / engine : 0;
}
BENCHMARK(FormatRoundTripRatio)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // No setup or teardown is passed, because each benchmark builds its own Scene on its stack.
    return LsBench::RunWithKernel(argc, argv);
}

// Static text:
// - CreateCharacter: a StaticTextCharacter made from a definition of 1,000 runs of 20 glyphs (its
//   lines, glyph entries and fonts). Baseline VectorGlyphEntries: a plain loop writing the same glyph
//   entries into a std::vector. Ratio = CreateCharacter / VectorGlyphEntries (goal <= 3).
// - FindText: a case-insensitive search over a snapshot of about 100 KB of text whose match sits at
//   the end. Baseline SearchCopy: std::search with the same ASCII folding over a copy of the text
//   without line feeds. Ratio = FindText / SearchCopy (goal <= 2).
// The *RatioInterleaved entries measure each ratio with both ways alternating, which keeps load
// changes on a shared machine out of it.
// bench-libs: fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "fx/core/StaticTextCharacter.h"
#include "fx/core/StaticTextSnapshot.h"
#include "fx/load/FontResource.h"
#include "render/Font.h"
#include "render/text/LineBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Text::GlyphEntry;

namespace
{

// Glyph i is the letter 'a' + i (26 glyphs).
class LetterFont final : public Render::Font
{
public:
    const char* GetName() const override { return "Letters"; }
    int GetGlyphIndex(uint16_t code) const override { return code >= 'a' && code <= 'z' ? code - 'a' : -1; }
    float GetAdvance(unsigned) const override { return 512; }
    float GetKerning(unsigned, unsigned) const override { return 0; }
    float GetGlyphWidth(unsigned) const override { return 512; }
    float GetGlyphHeight(unsigned) const override { return 1024; }
    Render::RectF& GetGlyphBounds(unsigned, Render::RectF* r) const override
    {
        *r = {0, -700, 500, 0};
        return *r;
    }
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    int GetCharCode(unsigned i) const override { return i < 26 ? int('a' + i) : -1; }
    unsigned GetGlyphCount() const override { return 26; }
};

struct Scene
{
    Scene()
    {
        Font.Adopt(new LetterFont());
        Resource.Adopt(new FontResource(Font.GetPtr(), static_cast<ResourceBinding*>(nullptr)));
    }
    // runs records of glyphs glyphs each; a new line (same x) every lineRuns runs.
    Ptr<StaticTextDef> MakeDef(uint32_t runs, uint32_t glyphs, uint32_t lineRuns, uint32_t* seed) const
    {
        Ptr<StaticTextDef> def;
        def.Adopt(new StaticTextDef());
        def->TextRect = {0, 0, 20000, 20000};
        for (uint32_t r = 0; r < runs; ++r)
        {
            StaticTextRecord* record = def->NewRecord();
            if (!record || !record->Glyphs.Resize(glyphs)) return nullptr;
            record->Font = ResourceHandle(Resource.GetPtr());
            record->FontId = 1;
            record->TextHeight = 250;
            record->Color = Render::Color(0xFF000000);
            record->XOffset = float((r % lineRuns) * glyphs * 100);
            record->YOffset = float((r / lineRuns) * 300 + 240);
            for (uint32_t g = 0; g < glyphs; ++g)
            {
                *seed = *seed * 1103515245u + 12345u;
                record->Glyphs[g] = {(*seed >> 16) % 26, 100.0f};
            }
            def->AddRecord(record);
        }
        return def;
    }

    Ptr<Render::Font> Font;
    Ptr<FontResource> Resource;
};

// What the character writes per glyph, written plainly.
[[gnu::noinline]] void WriteGlyphEntries(const StaticTextDef& def, std::vector<GlyphEntry>* out)
{
    out->clear();
    for (const StaticTextRecord* record : def.GetRecords())
        for (const StaticTextRecord::Glyph& g : record->Glyphs)
        {
            GlyphEntry e;
            e.Index = uint16_t(g.Index);
            e.Advance = uint16_t(g.Advance < 0 ? -g.Advance : g.Advance);
            e.SizeAndChars = uint16_t((1u << 12) | 200u);
            e.Flags = uint16_t(g.Advance < 0 ? GlyphEntry::Flag_NegativeAdvance : 0) |
                      GlyphEntry::Flag_SizeSixteenths;
            out->push_back(e);
        }
}

[[gnu::noinline]] void CreateOne(StaticTextDef* def)
{
    Ptr<StaticTextCharacter> c;
    c.Adopt(new StaticTextCharacter(def, nullptr, nullptr, nullptr, 1));
    benchmark::DoNotOptimize(c->GetLineBuffer().GetLineCount());
}

void CreateCharacter(benchmark::State& state)
{
    Scene scene;
    uint32_t seed = 1;
    Ptr<StaticTextDef> def = scene.MakeDef(1000, 20, 10, &seed);
    if (!def) return state.SkipWithError("no definition");
    for (auto _ : state)
        CreateOne(def.GetPtr());
}
BENCHMARK(CreateCharacter);

void VectorGlyphEntries(benchmark::State& state)
{
    Scene scene;
    uint32_t seed = 1;
    Ptr<StaticTextDef> def = scene.MakeDef(1000, 20, 10, &seed);
    if (!def) return state.SkipWithError("no definition");
    for (auto _ : state)
    {
        std::vector<GlyphEntry> entries;
        WriteGlyphEntries(*def, &entries);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(VectorGlyphEntries);

void CreateRatioInterleaved(benchmark::State& state)
{
    Scene scene;
    uint32_t seed = 1;
    Ptr<StaticTextDef> def = scene.MakeDef(1000, 20, 10, &seed);
    if (!def) return state.SkipWithError("no definition");
    using Clock = std::chrono::steady_clock;
    double created = 0, plain = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        CreateOne(def.GetPtr());
        const auto t1 = Clock::now();
        std::vector<GlyphEntry> entries;
        WriteGlyphEntries(*def, &entries);
        benchmark::DoNotOptimize(entries.data());
        const auto t2 = Clock::now();
        created += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = plain > 0 ? created / plain : 0;
}
BENCHMARK(CreateRatioInterleaved);

// About 100 KB of text in 50 characters of 100 runs of 20 letters, ten runs to a line; the
// wanted text is the last eight letters, in upper case.
struct SearchScene
{
    SearchScene()
    {
        uint32_t seed = 7;
        for (int i = 0; i < 50; ++i)
        {
            Ptr<StaticTextDef> def = Base.MakeDef(100, 20, 10, &seed);
            if (!def) return;
            Ptr<StaticTextCharacter> c;
            c.Adopt(new StaticTextCharacter(def.GetPtr(), nullptr, nullptr, nullptr, i));
            Defs.push_back(def);
            Snapshot.AddStaticText(c.GetPtr());
        }
        const String all = Snapshot.GetSubString(0, int64_t(Snapshot.GetCharCount()), false);
        Copy.assign(all.ToCStr(), all.GetSize());
        Wanted = Copy.substr(Copy.size() - 8);
        for (char& ch : Wanted)
            ch = char(ch - 'a' + 'A');
    }
    Scene Base;
    std::vector<Ptr<StaticTextDef>> Defs;
    StaticTextSnapshotData Snapshot;
    std::string Copy, Wanted;
};

char Fold(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

[[gnu::noinline]] int64_t SearchCopy(const std::string& text, const std::string& wanted)
{
    const auto at = std::search(text.begin(), text.end(), wanted.begin(), wanted.end(),
                                [](char a, char b) { return Fold(a) == Fold(b); });
    return at == text.end() ? -1 : int64_t(at - text.begin());
}

void FindText(benchmark::State& state)
{
    SearchScene s;
    const int64_t expected = int64_t(s.Copy.size() - 8);
    for (auto _ : state)
        if (s.Snapshot.FindText(0, s.Wanted.c_str(), false) != expected)
            return state.SkipWithError("not found");
    state.counters["chars"] = double(s.Snapshot.GetCharCount());
}
BENCHMARK(FindText);

void SearchCopyBaseline(benchmark::State& state)
{
    SearchScene s;
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchCopy(s.Copy, s.Wanted));
}
BENCHMARK(SearchCopyBaseline);

void FindRatioInterleaved(benchmark::State& state)
{
    SearchScene s;
    using Clock = std::chrono::steady_clock;
    double found = 0, plain = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(s.Snapshot.FindText(0, s.Wanted.c_str(), false));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(SearchCopy(s.Copy, s.Wanted));
        const auto t2 = Clock::now();
        found += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = plain > 0 ? found / plain : 0;
}
BENCHMARK(FindRatioInterleaved);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

// Layouts of a large line buffer against memcpy baselines measured in the same run: making the
// visible layout of 1,000 lines of 80 glyphs against copying their glyph entries (target: at most 20x),
// and reading every record of the layout back against copying its record stream (target: at most 5x).
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "render/Font.h"
#include "render/text/LineBuffer.h"
#include "render/text/TextLayout.h"
#include "tests/render/text/TextTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// Gives fixed metrics and no shapes, so the benchmarks measure layout work and not font work. The
// glyph index is the character code itself.
class BenchFont final : public Font
{
public:
    const char* GetName() const override { return "Bench"; }
    int GetGlyphIndex(uint16_t code) const override { return code; }
    float GetAdvance(unsigned) const override { return 512.0f; }
    float GetKerning(unsigned, unsigned) const override { return 0.0f; }
    float GetGlyphWidth(unsigned) const override { return 512.0f; }
    float GetGlyphHeight(unsigned) const override { return 1024.0f; }
    // Writes through r, which must not be null, and returns the same rectangle. Widths run from
    // 300 to 499 depending on the glyph.
    RectF& GetGlyphBounds(unsigned g, RectF* r) const override
    {
        *r = {0, -800, float(300 + g % 200), 200};
        return *r;
    }
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
};

constexpr int Lines = 1000, GlyphsPerLine = 80;

// The plain pointers are owned by hand and released in TearDown; only Layout releases itself.
struct Text
{
    BenchFont* Face = nullptr;
    LsTest::FakeFont* Resolved = nullptr;
    LineBuffer* Buffer = nullptr;
    std::vector<GlyphEntry> Entries;
    Ptr<TextLayout> Layout;
};
Text* TheText = nullptr;

// Returns false when a line cannot be added or no layout comes out, leaving what was built so far
// in TheText for TearDown.
bool SetUp()
{
    TheText = new Text;
    TheText->Face = new BenchFont;
    TheText->Resolved = new LsTest::FakeFont(0, TheText->Face);
    TheText->Buffer = new LineBuffer;
    LineBuffer& b = *TheText->Buffer;
    // The view is larger than the text: 16000 wide against lines of 14400, and 1000 * 240 = 240000
    // high. All lines are therefore visible and the layout has to cover them all.
    b.ViewRight = 80 * 200;
    b.ViewBottom = float(Lines * 240);
    for (int i = 0; i < Lines; ++i)
    {
        LsTest::TestLine s;
        s.Y = i * 240;
        s.Width = GlyphsPerLine * 180;
        s.Long = true;
        for (int g = 0; g < GlyphsPerLine; ++g)
        {
            // Indexes run from 33 to 122 and shift by 7 from line to line; advances run from 150
            // to 189.
            LsTest::TestGlyph e{.Index = uint16_t(33 + (i * 7 + g) % 90), .Advance = 150 + g % 40};
            // Font, colour and underline are set on some glyphs only, so the layout has changes of
            // state to record: the font at the first glyph, a colour at glyphs 0, 16, 32, 48 and
            // 64, and an underline at 5, 25, 45 and 65. The colour number stays below 2^24 and
            // leaves the opaque alpha byte untouched.
            if (g == 0) e.pFont = TheText->Resolved;
            if (g % 16 == 0) e.Color = 0xFF000000u | uint32_t(i * 977 + g), e.HasColor = true;
            if (g % 20 == 5) e.Flags = GlyphEntry::Flag_Underline;
            s.Glyphs.push_back(e);
        }
        LineBuffer::Line* l = LsTest::AddLine(b, s);
        if (!l) return false;
        // Gathers the entries of all lines into one block, 80,000 in the end, so the baseline is a
        // single copy.
        TheText->Entries.insert(TheText->Entries.end(), l->GetGlyphs(), l->GetGlyphs() + GlyphsPerLine);
    }
    TextLayoutBuilder builder;
    b.CreateVisibleLayout(&builder, nullptr, TextLayoutParams());
    TheText->Layout.Adopt(TextLayout::Create(builder));
    return TheText->Layout != nullptr;
}

// Users go before what they use: the layout and the buffer, then the resolved font, then the face
// it was made from. The face is reference-counted, so it is released and not deleted.
void TearDown()
{
    if (!TheText) return;
    TheText->Layout = nullptr;
    delete TheText->Buffer;
    delete TheText->Resolved;
    TheText->Face->Release();
    delete TheText;
}

void BM_CreateVisibleLayout(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new builder for each pass, so the cost of growing its storage is part of the figure.
        TextLayoutBuilder builder;
        TheText->Buffer->CreateVisibleLayout(&builder, nullptr, TextLayoutParams());
        benchmark::DoNotOptimize(builder.GetRecordSize());
    }
}
BENCHMARK(BM_CreateVisibleLayout)->Unit(benchmark::kMicrosecond);

void BM_MemcpyGlyphEntries(benchmark::State& state)
{
    // Allocated outside the loop, so only the copy is timed. ClobberMemory keeps the compiler from
    // dropping stores nobody reads.
    std::vector<GlyphEntry> to(TheText->Entries.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), TheText->Entries.data(), TheText->Entries.size() * sizeof(GlyphEntry));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyGlyphEntries)->Unit(benchmark::kMicrosecond);

void BM_ReadRecords(benchmark::State& state)
{
    const TextLayout& l = *TheText->Layout;
    for (auto _ : state)
    {
        TextRecord r;
        uint32_t sum = 0;
        // ReadRecord returns the position of the next record and 0 at the end, so 0 is both the
        // start argument and the stop value. Adding up the first bytes makes the loop use each
        // record it visits.
        for (uint32_t pos = l.ReadRecord(0, &r); pos; pos = l.ReadRecord(pos, &r))
            sum += r.Bytes[0];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["bytes"] = double(l.RecordSize);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMicrosecond);

void BM_MemcpyRecordStream(benchmark::State& state)
{
    const TextLayout& l = *TheText->Layout;
    // Has the exact size of the record stream, so the copy moves the same bytes that
    // BM_ReadRecords walks through.
    std::vector<uint8_t> to(l.RecordSize);
    for (auto _ : state)
    {
        std::memcpy(to.data(), l.pData, l.RecordSize);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyRecordStream)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}

/*
 * Answers a font's questions about codes, metrics, outlines and kerning from tables that the tag
 * readers fill beforehand. A character code leads to a glyph index through the code table, and
 * that index then selects a layout record, an outline or a texture glyph. Where layout records are
 * absent, the queries fall back to default sizes or to the outline itself. The code table is also
 * read backwards, to find a glyph's code and to describe the covered codes as text.
 */
#include "fx/load/ShapeGlyphFont.h"

#include "fx/load/FontHandle.h"

#include "kernel/StringBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Lodestone::Fx
{

namespace
{
bool IsNoGlyph(unsigned glyphIndex)
{
    // Compares 16 bits only, so the -1 that GetGlyphIndex gives for an unmapped code, passed on as
    // unsigned, is compared as 0xFFFF.
    return (glyphIndex & 0xFFFFu) == Render::Font::NoGlyph;
}

struct CodeRun
{
    uint32_t First;
    uint32_t Last;
};

void AppendRange(StringBuffer& out, uint32_t first, uint32_t last, bool rangeForm)
{
    char text[32];
    if (!rangeForm && first == last)
        std::snprintf(text, sizeof text, "0x%x", unsigned(first));
    else
        std::snprintf(text, sizeof text, "0x%x-0x%x", unsigned(first), unsigned(last));
    out.AppendString(text);
}
} // namespace

String MakeCodeRangesText(const uint16_t* codes, size_t count)
{
    if (count == 0) return String();
    ArrayPOD<CodeRun> runs;
    CodeRun run{codes[0], codes[0]};
    for (size_t i = 1; i < count; ++i)
    {
        // The sum is made in 32 bits, so a run ending at 0xFFFF gives 0x10000 and cannot join up
        // with code 0.
        if (codes[i] == run.Last + 1)
            run.Last = codes[i];
        else
        {
            runs.PushBack(run);
            run = CodeRun{codes[i], codes[i]};
        }
    }
    runs.PushBack(run);
    const size_t n = runs.GetSize();
    std::sort(runs.GetDataPtr(), runs.GetDataPtr() + n,
              [](const CodeRun& a, const CodeRun& b) { return a.First < b.First; });

    StringBuffer out;
    uint32_t first = runs[0].First;
    unsigned written = 0;
    size_t i = 1;
    // Sorted runs that touch are merged here. Codes 0x41, 0x42, 0x20, 0x43 give the runs 0x20,
    // 0x41-0x42 and 0x43, and the text "0x20, 0x41-0x43".
    for (; i < n && written < 5; ++i)
    {
        if (runs[i - 1].Last + 1 < runs[i].First)
        {
            if (written) out.AppendString(", ");
            AppendRange(out, first, runs[i - 1].Last, false);
            ++written;
            first = runs[i].First;
        }
    }
    // The last range is still pending when the loop ends and is written in range form even for a
    // single code, as in "0x20-0x20". A text can thus hold six ranges; if runs remain after five,
    // the pending one is left out and the text is marked as truncated.
    if (i == n)
    {
        if (written) out.AppendString(", ");
        AppendRange(out, first, runs[n - 1].Last, true);
    }
    else
        out.AppendString(" (truncated)");
    return String(out.ToCStr(), out.GetSize());
}

ShapeGlyphFont::ShapeGlyphFont() = default;

ShapeGlyphFont::ShapeGlyphFont(const char* name, uint32_t flags) : Render::Font(flags | HasLayout)
{
    if (name) SetName(name, std::strlen(name));
}

ShapeGlyphFont::~ShapeGlyphFont()
{
    if (pName) Memory::Free(pName);
}

void ShapeGlyphFont::SetName(const char* name, size_t length, MemoryHeap* heap)
{
    // The old name goes first, so the argument must not point into it, and a failed allocation
    // leaves the font without a name.
    if (pName) Memory::Free(pName);
    pName = nullptr;
    if (!name) return;
    char* copy = static_cast<char*>(heap ? heap->Alloc(length + 1) : Memory::Alloc(length + 1));
    if (!copy) return;
    std::memcpy(copy, name, length);
    copy[length] = 0;
    pName = copy;
}

void ShapeGlyphFont::AdoptName(char* name)
{
    if (pName) Memory::Free(pName);
    pName = name;
}

bool ShapeGlyphFont::ResizeGlyphs(uint32_t count)
{
    return Glyphs.Resize(count);
}

bool ShapeGlyphFont::ResizeMetrics(uint32_t count)
{
    const uint64_t old = Metrics.GetSize();
    if (!Metrics.Resize(count)) return false;
    // Only entries past the old size are set to defaults; records already filled keep their values
    // when the array grows.
    for (uint64_t i = old; i < count; ++i)
        Metrics[i] = GlyphMetrics();
    return true;
}

void ShapeGlyphFont::ReserveCodes(uint32_t count)
{
    // Asks for a quarter more slots than codes, 125 for 100, in 64 bits so that a large count
    // cannot overflow. The capacity is never lowered.
    const uint64_t want = uint64_t(count) * 5 / 4;
    if (want > CodeTableData.GetCapacity()) CodeTableData.SetRawCapacity(want);
}

int ShapeGlyphFont::GetGlyphIndex(uint16_t code) const
{
    const uint16_t* index = CodeTableData.Get(code);
    return index ? int(*index) : -1;
}

float ShapeGlyphFont::GetAdvance(unsigned glyphIndex) const
{
    // A font without layout records uses the default width for each glyph, while in a font that
    // has them an index past the end advances by 0.
    if (IsNoGlyph(glyphIndex) || Metrics.GetSize() == 0) return GetDefaultGlyphWidth();
    return glyphIndex < Metrics.GetSize() ? Metrics[glyphIndex].Advance : 0.0f;
}

float ShapeGlyphFont::GetKerning(unsigned firstCode, unsigned secondCode) const
{
    const float* adjustment = KerningPairs.Get(KerningPairKey{uint16_t(firstCode), uint16_t(secondCode)});
    return adjustment ? *adjustment : 0.0f;
}

float ShapeGlyphFont::GetGlyphWidth(unsigned glyphIndex) const
{
    if (IsNoGlyph(glyphIndex)) return GetDefaultGlyphWidth();
    // The stored width is in twentieths, so 410 means 20.5. A width of 0 counts as not given, and
    // the advance stands in for it.
    if (glyphIndex < Metrics.GetSize() && Metrics[glyphIndex].Width != 0)
        return float(Metrics[glyphIndex].Width) / 20.0f;
    return GetAdvance(glyphIndex);
}

float ShapeGlyphFont::GetGlyphHeight(unsigned glyphIndex) const
{
    if (!IsNoGlyph(glyphIndex) && Metrics.GetSize() != 0)
        return glyphIndex < Metrics.GetSize() ? float(Metrics[glyphIndex].Height) / 20.0f : 0.0f;
    return GetDefaultGlyphHeight();
}

// Tries the layout record first, then the outline. A record with Left -20 and Width 400 spans -1
// to 19.
Render::RectF& ShapeGlyphFont::GetGlyphBounds(unsigned glyphIndex, Render::RectF* r) const
{
    if (IsNoGlyph(glyphIndex))
    {
        *r = Render::RectF{0, 0, GetGlyphWidth(glyphIndex), GetGlyphHeight(glyphIndex)};
        return *r;
    }
    if (glyphIndex < Metrics.GetSize())
    {
        const GlyphMetrics& m = Metrics[glyphIndex];
        float w = float(m.Width) / 20.0f;
        if (w == 0) w = m.Advance;
        const float left = float(m.Left) / 20.0f, top = float(m.Top) / 20.0f;
        *r = Render::RectF{left, top, left + w, top + float(m.Height) / 20.0f};
        return *r;
    }
    *r = Render::RectF{};
    if (glyphIndex < Glyphs.GetSize() && Glyphs[glyphIndex])
    {
        ShapeRect b;
        Glyphs[glyphIndex]->ComputeBounds(&b);
        // ComputeBounds leaves an inverted rectangle when it finds no filled path, such as for a
        // space; this test keeps that out of the result.
        if (b.x2 >= b.x1 && b.y2 >= b.y1) *r = b;
    }
    return *r;
}

const TextureGlyph* ShapeGlyphFont::GetTextureGlyph(unsigned glyphIndex) const
{
    return pTextureGlyphs ? pTextureGlyphs->GetGlyphPtr(glyphIndex) : nullptr;
}

float ShapeGlyphFont::GetTextureGlyphHeight() const
{
    if (!pTextureGlyphs) return 0.0f;
    // Scales the nominal size by two thirds: 48 gives 32.
    return float(double(pTextureGlyphs->NominalGlyphSize) * 1024.0 / 1536.0);
}

Render::ShapeDataInterface* ShapeGlyphFont::GetGlyphOutline(unsigned glyphIndex) const
{
    return GetGlyphShape(glyphIndex);
}

void ShapeGlyphFont::MeasureHintingHeights(Log* log)
{
    CalcHintingHeights(this, log);
}

GlyphShapeData* ShapeGlyphFont::GetGlyphShape(unsigned glyphIndex) const
{
    return glyphIndex < Glyphs.GetSize() ? Glyphs[glyphIndex].GetPtr() : nullptr;
}

int ShapeGlyphFont::GetCharCode(unsigned glyphIndex) const
{
    // The table is keyed by code, so this walks all its slots. If several codes share the glyph,
    // the first in slot order is returned, which need not be the lowest.
    for (uint64_t i = 0; i < CodeTableData.GetCapacity(); ++i)
    {
        const auto& e = CodeTableData.EntryAt(i);
        if (!e.IsFree() && e.Value.Second == glyphIndex) return e.Value.First;
    }
    return -1;
}

String ShapeGlyphFont::GetCodeRanges() const
{
    ArrayPOD<uint16_t> codes;
    // Codes are collected in slot order; MakeCodeRangesText does the sorting. If the reservation
    // fails the text is empty.
    if (!codes.Reserve(CodeTableData.GetSize())) return String();
    for (uint64_t i = 0; i < CodeTableData.GetCapacity(); ++i)
    {
        const auto& e = CodeTableData.EntryAt(i);
        if (!e.IsFree()) codes.PushBack(e.Value.First);
    }
    return MakeCodeRangesText(codes.GetDataPtr(), codes.GetSize());
}

} // namespace Lodestone::Fx

/*
 * Packs a plain description of a line into the form a LineBuffer stores. AddLine first counts
 * glyphs and formats to size the line, then writes one entry per glyph and, in a second stream,
 * eight bytes for each font, colour or image. The entry's flags tell which formats follow, so the
 * two streams must be walked in step. Fonts and images gain a reference for each format written,
 * which FakeFont makes visible to a test.
 */
#pragma once
// A test producer for line buffers: lines of glyph entries with their format entries, and counted
// fake fonts that tell whether every reference came back.
#include "render/text/LineBuffer.h"

#include <cstring>
#include <vector>

namespace LsTest
{

// The count starts at 1 for the test's own reference and never frees the object, so it can still
// be read after the buffer is gone; back at 1 means balanced.
class FakeFont final : public Lodestone::Render::Text::ResolvedFont
{
public:
    explicit FakeFont(uint32_t flags = 0, Lodestone::Render::Font* face = nullptr) : Flags(flags), pFace(face)
    {
    }
    void AddResolvedRef() override { ++Refs; }
    void ReleaseResolvedRef() override { --Refs; }
    Lodestone::Render::Font* GetFace() const override { return pFace; }
    uint32_t GetResolvedFlags() const override { return Flags; }

    int Refs = 1;
    uint32_t Flags;
    Lodestone::Render::Font* pFace;
};

struct TestGlyph
{
    uint16_t Index = 1;
    int Advance = 200;
    uint16_t Size = 12; // pixels
    uint16_t Chars = 1;
    uint16_t Flags = 0;
    Lodestone::Render::Text::ResolvedFont* pFont = nullptr; // each format takes its own reference
    uint32_t Color = 0;
    bool HasColor = false;
    Lodestone::Render::Text::InlineImage* pImage = nullptr;
};

struct TestLine
{
    int32_t X = 0, Y = 0, Width = 1000, Height = 240, Baseline = 200, Leading = 0;
    int64_t TextPos = 0;
    uint32_t TextLength = 0; // 0: the sum of the glyphs' characters
    bool Long = false;
    std::vector<TestGlyph> Glyphs;
};

// An index of ~0u appends. Returns null, with no references taken, when the buffer refuses the
// line.
inline Lodestone::Render::Text::LineBuffer::Line* AddLine(Lodestone::Render::Text::LineBuffer& buffer,
                                                          const TestLine& layout, uint32_t index = ~0u)
{
    using namespace Lodestone::Render::Text;
    uint32_t formats = 0, chars = 0;
    for (const TestGlyph& g : layout.Glyphs)
    {
        // Must match the writes below exactly, since they have no bounds check: a glyph with font
        // and colour counts 2 and takes 16 bytes.
        formats += (g.pFont != nullptr) + g.HasColor + (g.pImage != nullptr);
        chars += g.Chars;
    }
    LineBuffer::Line* line = buffer.InsertLine(index == ~0u ? buffer.GetLineCount() : index,
                                               uint32_t(layout.Glyphs.size()), formats, layout.Long);
    if (!line) return nullptr;
    line->SetX(layout.X);
    line->SetY(layout.Y);
    line->SetWidth(layout.Width);
    line->SetHeight(layout.Height);
    line->SetBaseline(layout.Baseline);
    line->SetLeading(layout.Leading);
    line->SetTextPos(layout.TextPos);
    line->SetTextLength(layout.TextLength ? layout.TextLength : chars);
    GlyphEntry* e = line->GetGlyphs();
    uint8_t* f = line->GetFormatData();
    for (const TestGlyph& g : layout.Glyphs)
    {
        e->Index = g.Index;
        e->Advance = uint16_t(g.Advance < 0 ? -g.Advance : g.Advance);
        // Size fills the low 12 bits and the character count the top 4: size 12 with 1 character
        // gives 0x100C. More than 15 characters do not fit.
        e->SizeAndChars = uint16_t((g.Size & 0xFFF) | (g.Chars << 12));
        // The advance is stored as a magnitude, so -200 becomes 200 plus the negative flag.
        e->Flags = uint16_t(g.Flags | (g.Advance < 0 ? GlyphEntry::Flag_NegativeAdvance : 0));
        if (g.pFont || g.HasColor || g.pImage) e->Flags |= GlyphEntry::Flag_Formats;
        if (g.pFont)
        {
            e->Flags |= GlyphEntry::Flag_Font;
            g.pFont->AddResolvedRef();
            // Clears the whole slot first, so no stale bytes remain where pointers are shorter
            // than eight bytes.
            std::memset(f, 0, 8);
            std::memcpy(f, &g.pFont, sizeof(void*));
            f += 8;
        }
        if (g.HasColor)
        {
            e->Flags |= GlyphEntry::Flag_Color;
            std::memset(f, 0, 8);
            std::memcpy(f, &g.Color, 4);
            f += 8;
        }
        if (g.pImage)
        {
            e->Flags |= GlyphEntry::Flag_Image;
            g.pImage->AddRef();
            std::memcpy(f, &g.pImage, sizeof(void*));
            f += 8;
        }
        ++e;
    }
    return line;
}

} // namespace LsTest

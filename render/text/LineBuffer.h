// Laid-out lines of one text block. Each line is one heap block: a small header (short or long form),
// 8-byte glyph entries and, from the next 8-byte boundary on, the format entries (resolved fonts,
// colours, inline images) that the glyphs switch to, in glyph order. Lengths in twips; font sizes in
// glyph entries in pixels. Movie thread only; format entries hold thread-safe references on fonts and
// plain ones on images when the line's bit 30 is set.
#pragma once

#include "kernel/Array.h"
#include "render/text/RangeTable.h"
#include "render/text/TextFormats.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

class TextLayoutBuilder;
struct TextLayoutParams;

struct GlyphEntry
{
    enum : uint16_t
    {
        Flag_Justify = 0x2,
        Flag_Highlight = 0x8, // re-evaluate highlight styles here
        Flag_SizeSixteenths = 0x10,
        Flag_NegativeAdvance = 0x40,
        Flag_Link = 0x80,
        Flag_NewLine = 0x100,
        Flag_Invisible = 0x200,
        Flag_Underline = 0x400,
        Flag_Image = 0x800,
        Flag_Color = 0x1000,
        Flag_Font = 0x2000,
        Flag_Formats = 0x4000,
    };
    static constexpr uint16_t NoGlyph = 0xFFFF;

    uint16_t Index;
    uint16_t Advance;      // magnitude
    uint16_t SizeAndChars; // bits 0-11 size, 12-15 characters
    uint16_t Flags;

    float GetAdvance() const { return Flags & Flag_NegativeAdvance ? -float(Advance) : float(Advance); }
    uint32_t GetCharCount() const { return SizeAndChars >> 12; }
    float GetFontSize() const
    {
        const float s = float(SizeAndChars & 0xFFF);
        return Flags & Flag_SizeSixteenths ? s * (1.0f / 16.0f) : s;
    }
    uint32_t GetFormatCount() const
    {
        if (!(Flags & Flag_Formats)) return 0;
        return uint32_t((Flags & Flag_Font) != 0) + uint32_t((Flags & Flag_Color) != 0) +
               uint32_t((Flags & Flag_Image) != 0);
    }
};
static_assert(sizeof(GlyphEntry) == 8);

// Releases the references held by the format entries of count glyph entries.
void ReleaseFormatEntries(const GlyphEntry* glyphs, uint32_t count, const uint8_t* formats);

// Walks the glyph entries of one line with the state their format entries and the highlight ranges imply.
class GlyphIterator
{
public:
    GlyphIterator() : Highlight(nullptr, 0, 0) {}
    GlyphIterator(GlyphEntry* first, uint32_t count, const uint8_t* formats) : Highlight(nullptr, 0, 0)
    {
        Init(first, count, formats, nullptr, 0);
    }
    GlyphIterator(GlyphEntry* first, uint32_t count, const uint8_t* formats, const RangeTable* table,
                  uint64_t startPos)
        : Highlight(nullptr, 0, 0)
    {
        Init(first, count, formats, table, startPos);
    }
    ~GlyphIterator();
    GlyphIterator(const GlyphIterator&) = delete;
    GlyphIterator& operator=(const GlyphIterator&) = delete;

    // Restarts over a line; a null table gives a plain iterator.
    void Init(GlyphEntry* first, uint32_t count, const uint8_t* formats, const RangeTable* table,
              uint64_t startPos);
    void Advance();
    void UpdateFormat();
    bool IsFinished() const { return !pCurrent || pCurrent >= pEnd; }

    GlyphEntry* pCurrent = nullptr;
    GlyphEntry* pEnd = nullptr;
    const uint8_t* pFormat = nullptr;
    RangeTable::Cursor Highlight;
    uint32_t Color = 0;
    uint32_t BaseColor = 0;
    uint32_t UnderlineColor = 0;
    uint32_t BackgroundColor = 0;
    ResolvedFont* pFont = nullptr;
    InlineImage* pImage = nullptr;
    uint32_t UnderlineStyle = 0;
    uint32_t PendingChars = 0;

private:
    void ApplyUnderlineFlag();
    void Release();
};

struct LinePosition
{
    class LineBuffer* pBuffer = nullptr; // null: nothing found
    uint32_t LineIndex = 0;
    bool DrawAll = false; // the buffer's flag 0x4
};

class LineBuffer
{
public:
    enum : uint8_t
    {
        Flag_LayoutChanged = 0x1,
        Flag_DrawAll = 0x4,
        Flag_FitsView = 0x20,
    };

    // A line record; the object's address is the record's first byte.
    class Line
    {
    public:
        enum : uint32_t
        {
            SizeMask = 0x07FFFFFF,
            AlignShift = 27,
            Bit_Reordered = 1u << 29,
            Bit_OwnsFormats = 1u << 30,
            Bit_Short = 1u << 31,
        };
        static constexpr uint32_t NoTextPos24 = 0xFFFFFF;

        Line() = delete;
        Line(const Line&) = delete;

        bool IsShort() const { return Word0() & Bit_Short; }
        uint32_t GetRecordSize() const { return Word0() & SizeMask; }
        void SetOwnsFormats(bool on);

        uint32_t GetGlyphCount() const;
        void SetGlyphCount(uint32_t n);
        int64_t GetTextPos() const; // -1: none
        void SetTextPos(int64_t p);
        uint32_t GetTextLength() const;
        void SetTextLength(uint32_t n);
        uint32_t GetParagraphId() const;
        void SetParagraphId(uint32_t id);
        uint16_t GetParagraphChanges() const;
        void SetParagraphChanges(uint16_t n);
        int32_t GetX() const { return GetI32(12); }
        void SetX(int64_t x) { SetI32(12, x); }
        int32_t GetY() const { return GetI32(16); }
        void SetY(int64_t y) { SetI32(16, y); }
        int32_t GetWidth() const;
        void SetWidth(int64_t w);
        int32_t GetHeight() const;
        void SetHeight(int64_t h);
        float GetBaseline() const { return float(GetBaselineRaw()); }
        uint16_t GetBaselineRaw() const;
        void SetBaseline(int64_t b);
        int32_t GetLeading() const { return GetRawLeading() < 0 ? 0 : GetRawLeading(); }
        int32_t GetRawLeading() const;
        void SetLeading(int64_t l);

        GlyphEntry* GetGlyphs() { return reinterpret_cast<GlyphEntry*>(Bytes() + (IsShort() ? 30 : 42)); }
        const GlyphEntry* GetGlyphs() const { return const_cast<Line*>(this)->GetGlyphs(); }
        uint8_t* GetFormatData() { return Bytes() + FormatOffset(GetGlyphCount(), !IsShort()); }
        const uint8_t* GetFormatData() const { return const_cast<Line*>(this)->GetFormatData(); }

        bool EndsWithNewLine() const;
        void ReleaseFormatData();
        void Begin(GlyphIterator* it) { BeginGlyphs(it, nullptr); }
        void BeginGlyphs(GlyphIterator* it, const RangeTable* table);

        static uint32_t FormatOffset(uint32_t glyphs, bool isLong)
        {
            return ((isLong ? 49u : 37u) + 8u * glyphs) & ~7u;
        }

    private:
        friend class LineBuffer;
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
        const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
        uint32_t Word0() const { return GetU32(0); }
        uint32_t GetU32(uint32_t at) const;
        void SetU32(uint32_t at, uint32_t v);
        uint16_t GetU16(uint32_t at) const;
        void SetU16(uint32_t at, uint16_t v);
        int32_t GetI32(uint32_t at) const { return int32_t(GetU32(at)); }
        void SetI32(uint32_t at, int64_t v);
    };

    // The document view's cursor over a line being built.
    struct GlyphWriter
    {
        GlyphEntry* pGlyphs = nullptr;
        uint8_t* pFormats = nullptr;
        uint32_t GlyphCount = 0;
        uint32_t GlyphCapacity = 0;
        uint32_t FormatCount = 0;

        // Back to a saved state; the formats of the glyphs written since are released.
        void Restore(const GlyphWriter& saved);
    };

    LineBuffer() = default;
    ~LineBuffer();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    static uint32_t GetLineSize(uint32_t glyphs, uint32_t formats, bool isLong)
    {
        return Line::FormatOffset(glyphs, isLong) + 8u * formats;
    }
    // A record of size bytes from the heap that holds owner; null when refused.
    static Line* AllocLine(const void* owner, uint32_t size, bool isLong);
    static void FreeLine(Line* line);

    Line* InsertLine(uint32_t index, uint32_t glyphs, uint32_t formats, bool isLong);
    void RemoveLines(uint32_t index, uint32_t n);
    Line* GetLine(uint32_t index) { return index < GetLineCount() ? Lines[index] : nullptr; }
    const Line* GetLine(uint32_t index) const { return index < GetLineCount() ? Lines[index] : nullptr; }
    uint32_t GetLineCount() const { return uint32_t(Lines.GetSize()); }

    void SetFirstVisibleLine(uint32_t i)
    {
        FirstVisibleLine = i;
        Flags |= Flag_LayoutChanged;
    }
    void SetHScrollOffset(int32_t x) { HScrollOffset = x; }
    uint32_t GetVScrollOffset() const;
    int32_t GetMinLineHeight() const;
    bool IsLineVisible(uint32_t i, float yOffset) const;
    bool IsFirstLineCut(float yOffset) const;

    LinePosition FindLineByY(float y);
    LinePosition FindLineByPoint(float x, float y);
    LinePosition FindLineByTextPos(uint64_t position);

    // Not counted for the caller.
    ResolvedFont* GetFirstFontRef() const;
    // Appends the records of the visible lines, then copies params into the builder's header.
    void CreateVisibleLayout(TextLayoutBuilder* builder, const RangeTable* ranges,
                             const TextLayoutParams& params);
    void Scale(float factor);

    ArrayPOD<Line*> Lines;
    uint32_t FirstVisibleLine = 0;
    float ViewLeft = 0, ViewTop = 0, ViewRight = 0, ViewBottom = 0;
    int32_t HScrollOffset = 0;
    uint8_t Flags = 0;

private:
    uint32_t SearchByY(float y) const;
    bool LineContainsY(uint32_t i, float y) const;
};

} // namespace Lodestone::Render::Text

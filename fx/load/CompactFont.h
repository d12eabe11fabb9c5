#pragma once
// Fonts kept as one compact font block, answered by reading the block in place.
//
// Block: name (NUL-terminated), flags u16, nominal size u16, ascent/descent/leading s16, glyph count
// u32, glyph data size u32, glyph data, glyph table (count x {code u16, advance s16, record offset
// u32}, sorted by code), kerning count (U30), kerning table (count x {code1 u16, code2 u16, s16},
// sorted). Little-endian; offsets from the block's first byte. Glyph record: bounds (4 x SI15),
// contour count (U15), contours: start x, y (SI15), edge field (U30: count << 1 inline, or
// offset << 1 | 1 for a shared edge list starting with U30 count << 1), then edge records whose
// first 4 bits give the type and with it the size (2-10 bytes) and field widths.
//
// The bytes sit in one contiguous array (the runtime's own tag) or in 4096-byte pages (a SWF font
// tag converted while loading). A block is validated once, when its header is parsed: the name must
// end inside it; tables, glyph records, contours and shared edge lists must lie inside it; a glyph
// may not decode to more edges than the block has bytes. A block that fails, or whose nominal size
// is 0, gives a font without glyphs; queries then answer the defaults and never read outside.
//
// Threading: filled once on the loading thread, then only read.
#include "fx/load/LoadProcess.h"
#include "fx/load/States.h"
#include "fx/load/Stream.h"
#include "fx/text/CompactFontWriter.h"
#include "kernel/Array.h"
#include "render/Font.h"
#include "render/GlyphShape.h"

#include <cstdint>
#include <cstring>

namespace Lodestone::Fx
{

// An array of 4096-byte pages that grows at the end.
class CompactFontPages
{
public:
    enum : uint32_t
    {
        PageShift = 12,
        PageSize = 1u << PageShift,
        PageMask = PageSize - 1,
    };
    CompactFontPages() = default;
    ~CompactFontPages() { Clear(); }
    CompactFontPages(const CompactFontPages&) = delete;
    CompactFontPages& operator=(const CompactFontPages&) = delete;

    uint32_t GetSize() const { return Size; }
    uint8_t At(uint32_t offset) const { return Pages[offset >> PageShift][offset & PageMask]; }
    uint8_t* const* GetPages() const { return Pages.GetDataPtr(); }
    // False when a page cannot be had (nothing is appended then).
    bool Append(const uint8_t* bytes, uint32_t count);
    bool PushBack(uint8_t byte) { return Append(&byte, 1); }
    // Overwrites bytes already appended (a writer's back-patching); false past the end.
    bool Write(uint32_t offset, const uint8_t* bytes, uint32_t count);
    // Drops the bytes from size on; their pages stay for later appends.
    void Truncate(uint32_t size)
    {
        if (size < Size) Size = size;
    }
    void Clear();

private:
    ArrayPOD<uint8_t*> Pages;
    uint32_t Size = 0;
};

// The parsed header of a block.
class CompactFontView : public RefCountNTSImpl
{
public:
    CompactFontView() = default;
    ~CompactFontView() override = default;

    const void* pFontData = nullptr;
    uint32_t GlyphCount = 0;
    uint32_t GlyphTableOffset = 0;
    uint32_t KerningCount = 0;
    uint32_t KerningTableOffset = 0;
    ArrayPOD<char> Name; // NUL-terminated; empty when none was read
    uint32_t Flags = 0;
    uint32_t NominalSize = 0;
    float Ascent = 0, Descent = 0, Leading = 0;

    const char* GetName() const { return Name.GetSize() ? Name.GetDataPtr() : ""; }
};

// The two byte sources of a block; every offset is checked by the readers before it is read.
struct CompactBytesSource
{
    const uint8_t* pData;
    uint32_t Size;
    uint8_t At(uint32_t o) const { return pData[o]; }
    uint16_t U16(uint32_t o) const
    {
        uint16_t v;
        std::memcpy(&v, pData + o, 2);
        return v;
    }
    uint32_t U32(uint32_t o) const
    {
        uint32_t v;
        std::memcpy(&v, pData + o, 4);
        return v;
    }
};

struct CompactPagesSource
{
    uint8_t* const* pPages;
    uint32_t Size;
    uint8_t At(uint32_t o) const
    {
        return pPages[o >> CompactFontPages::PageShift][o & CompactFontPages::PageMask];
    }
    uint16_t U16(uint32_t o) const { return uint16_t(At(o) | (At(o + 1) << 8)); }
    uint32_t U32(uint32_t o) const { return U16(o) | (uint32_t(U16(o + 2)) << 16); }
};

// One decoded edge: type (0-15) and its values (dx; dy; dx, dy; or the control and anchor deltas).
struct CompactEdge
{
    enum : unsigned
    {
        HLine12 = 0,
        HLine20 = 1,
        VLine12 = 2,
        VLine20 = 3,
        FirstLine = 4,
        FirstCurve = 8,
    };
    unsigned Type = 0;
    int32_t Values[4] = {};
};
// Record size of an edge by its type.
extern const uint8_t CompactEdgeSizes[16];
// Decodes one edge record from its bytes (CompactEdgeSizes[bytes[0] & 15] of them).
void DecodeCompactEdge(const uint8_t* bytes, CompactEdge* edge);

// Reads the block's numbers from Pos on; a read at or past the source's end sets Failed and gives 0.
template <class Source>
struct CompactReader
{
    const Source& Src;
    uint32_t Pos;
    bool Failed = false;

    CompactReader(const Source& src, uint32_t pos) : Src(src), Pos(pos) {}
    uint8_t Byte()
    {
        if (Pos >= Src.Size)
        {
            Failed = true;
            return 0;
        }
        return Src.At(Pos++);
    }
    unsigned ReadU15()
    {
        const unsigned b0 = Byte();
        if (!(b0 & 1)) return b0 >> 1;
        return (b0 >> 1) | (unsigned(Byte()) << 7);
    }
    int ReadSI15()
    {
        const uint8_t b0 = Byte();
        if (!(b0 & 1)) return int(int8_t(b0)) >> 1;
        return int((b0 >> 1) & 0x7F) + int(int8_t(Byte())) * 128;
    }
    uint32_t ReadU30()
    {
        const uint32_t b0 = Byte();
        uint32_t v = b0 >> 2;
        for (uint32_t i = 0; i < (b0 & 3); ++i)
            v |= uint32_t(Byte()) << (6 + 8 * i);
        return v;
    }
    bool ReadEdge(CompactEdge* edge)
    {
        uint8_t bytes[10];
        bytes[0] = Byte();
        const unsigned size = CompactEdgeSizes[bytes[0] & 15];
        for (unsigned i = 1; i < size; ++i)
            bytes[i] = Byte();
        if (Failed) return false;
        DecodeCompactEdge(bytes, edge);
        return true;
    }
};

class CompactFont : public Render::Font
{
public:
    // paged: the bytes live in 4096-byte pages (written by a compact font writer).
    explicit CompactFont(bool paged = false);
    ~CompactFont() override;

    const char* GetName() const override { return View.GetName(); }
    int GetGlyphIndex(uint16_t code) const override;
    float GetAdvance(unsigned glyphIndex) const override;
    float GetKerning(unsigned firstCode, unsigned secondCode) const override;
    float GetGlyphWidth(unsigned glyphIndex) const override;
    float GetGlyphHeight(unsigned glyphIndex) const override;
    Render::RectF& GetGlyphBounds(unsigned glyphIndex, Render::RectF* r) const override;
    GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    bool DecodeGlyphShape(unsigned glyphIndex, int size, Render::GlyphShape* shape) const override;
    void MeasureHintingHeights(Log* log) override;
    int GetCharCode(unsigned glyphIndex) const override;
    unsigned GetGlyphCount() const override { return Paged ? DeclaredGlyphCount : View.GlyphCount; }
    bool HasGlyphs() const override { return GetGlyphCount() != 0; }
    String GetCodeRanges() const override;

    bool IsPaged() const { return Paged; }
    const CompactFontView& GetView() const { return View; }
    ArrayLH1& GetBytes() { return Bytes; }
    CompactFontPages& GetPages() { return Pages; }
    uint32_t GetDataSize() const { return Paged ? Pages.GetSize() : uint32_t(Bytes.GetSize()); }
    void SetDeclaredGlyphCount(uint32_t count) { DeclaredGlyphCount = count; }

    // Parses the block's header into the view and validates the block; 0 when it holds fewer than 15
    // bytes (view unchanged), else the bytes the font occupies by its header. A block that fails
    // validation keeps name and metrics but gets no glyphs and no kerning pairs.
    uint32_t ParseHeader(bool* valid = nullptr);
    // Sets ascent, descent, leading and flags from the view (em-square units); with nominal size 0
    // logs nothing and sets 960/64/0 and no glyphs. False for nominal size 0.
    bool ApplyViewMetrics();

private:
    template <class F>
    auto WithSource(F&& f) const
    {
        if (Paged) return f(CompactPagesSource{Pages.GetPages(), Pages.GetSize()});
        return f(CompactBytesSource{Bytes.GetDataPtr(), uint32_t(Bytes.GetSize())});
    }

    bool Paged;
    ArrayLH1 Bytes;
    CompactFontPages Pages;
    CompactFontView View;
    uint32_t DeclaredGlyphCount = 0;
    float Scale = 0; // 1024 / nominal size
};

// The compaction parameters and writer factory a host installs as load state 30.
class FontCompactionState : public State
{
public:
    FontCompactionState(uint32_t nominalSize, bool shareOutlines)
        : State(State_FontCompaction), NominalSize(nominalSize), ShareOutlines(shareOutlines ? 1 : 0)
    {
    }
    // A writer appending to out, deleted by the caller; the compacted font builder unless a host
    // gives another. Null when none can be made.
    virtual CompactFontWriter* CreateWriter(CompactFontPages* out) const;

    uint32_t NominalSize;
    int32_t ShareOutlines;
};

// The runtime's DefineCompactedFont body (after the font id) into a contiguous compact font.
void ReadCompactedFont(CompactFont* font, LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx

#pragma once
// The compacted font builder: writes a DefineFont2/3 font, glyph by glyph, as one compact font block
// appended to the font's pages (the block format is in CompactFont.h).
//
// Contours are cleaned as they close (a repeated closing point and contours of fewer than 3 points
// are dropped, nearly straight curves become lines) and rotated to start at their lowest, then
// leftmost, on-curve point, so that equal shapes at different places encode to equal bytes. Every
// edge takes the shortest record that holds it. With sharing on, a contour whose edge records were
// written before is replaced by a reference to them, and a glyph made only of such references that
// equals an earlier one is stored once.
//
// Input: coordinates are clamped to -16384..16383 (x is stored doubled in 16 bits), so a hostile font
// gets a flattened glyph, not a wrapped one.
// Memory: the working lists grow by pages of 64 records from the global heap and keep their pages
// until the destructor; the block's bytes stay with the font. A refused page drops what it would
// hold; the loader's reader validates the block.
// Threading: one loading thread owns the builder.
#include "fx/load/CompactFont.h"
#include "fx/text/CompactFontWriter.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render
{

class CompactedFontBuilder final : public RefCountNTSImplCore, public Fx::CompactFontWriter
{
public:
    explicit CompactedFontBuilder(Fx::CompactFontPages* output);
    ~CompactedFontBuilder() override;
    CompactedFontBuilder(const CompactedFontBuilder&) = delete;
    CompactedFontBuilder& operator=(const CompactedFontBuilder&) = delete;

    void StartFont(const char* name, uint32_t flags, uint32_t nominalSize, int32_t ascent = 0,
                   int32_t descent = 0, int32_t leading = 0) override;
    void BeginGlyph() override;
    void MoveTo(int32_t x, int32_t y) override;
    void LineTo(int32_t x, int32_t y) override;
    void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) override;
    void EndGlyph(bool share) override;
    void SetGlyphCode(uint32_t glyphIndex, uint32_t code) override;
    void SetFontMetrics(int32_t ascent, int32_t descent, int32_t leading) override;
    void SetGlyphAdvance(uint32_t glyphIndex, int32_t advance) override;
    void AddKerningPair(uint32_t firstCode, uint32_t secondCode, int32_t adjustment) override;
    void EndFont() override;

    uint32_t GetGlyphCount() const { return GlyphCount; }
    uint32_t GetGlyphBytes() const { return GlyphBytes; }

    // Records in pages of 64 that never move; emptying keeps the pages.
    template <class T>
    class PagedList
    {
    public:
        static constexpr uint32_t PerPage = 64;
        PagedList() = default;
        PagedList(const PagedList&) = delete;
        PagedList& operator=(const PagedList&) = delete;
        ~PagedList() { Release(); }
        uint32_t GetSize() const { return Size; }
        T& operator[](uint32_t i) { return pTable[i / PerPage][i % PerPage]; }
        const T& operator[](uint32_t i) const { return pTable[i / PerPage][i % PerPage]; }
        bool PushBack(const T& v);
        void Cut(uint32_t n)
        {
            if (n < Size) Size = n;
        }
        void Clear() { Size = 0; }
        void Release();

    private:
        T** pTable = nullptr;
        uint32_t Size = 0, PageCount = 0, TableCapacity = 0;
    };

    struct Contour
    {
        uint32_t FirstPoint, PointCount;
    };
    struct GlyphRecord
    {
        uint16_t Code;
        int16_t Advance;
        uint32_t Offset;
    };
    struct KerningRecord
    {
        uint16_t First, Second;
        int32_t Adjustment;
    };
    // A contour's edge list (at the offset of its edge count) or a glyph record; equality compares
    // the bytes in the builder's output.
    struct ContourEntry
    {
        const CompactedFontBuilder* pBuilder;
        uint32_t Hash;
        uint32_t Offset;
        bool operator==(const ContourEntry& o) const { return pBuilder->sameEdges(Offset, o.Offset); }
    };
    struct GlyphEntry
    {
        const CompactedFontBuilder* pBuilder;
        uint32_t Hash;
        uint32_t Offset;
        bool operator==(const GlyphEntry& o) const { return pBuilder->sameRecord(Offset, o.Offset); }
    };
    template <class E>
    struct EntryHash
    {
        uint64_t operator()(const E& e) const { return e.Hash; }
    };

private:
    void closeContour();
    void appendPoint(uint32_t point);
    void putBytes(const uint8_t* bytes, uint32_t count);
    void putSInt15(int32_t v);
    void putUInt15(uint32_t v);
    void putUInt30(uint32_t v);
    void putEdges(const Contour& c);
    bool sameEdges(uint32_t a, uint32_t b) const;
    bool sameRecord(uint32_t a, uint32_t b) const;
    // Offset just past the edge list whose count field is at offset.
    uint32_t edgesEnd(uint32_t offset) const;
    uint32_t recordEnd(uint32_t offset) const;
    uint32_t hashRange(uint32_t from, uint32_t to) const;

    Fx::CompactFontPages* pOutput;
    Fx::CompactFontPages* pReadBack;
    HashSet<ContourEntry, EntryHash<ContourEntry>> ContourSet;
    HashSet<GlyphEntry, EntryHash<GlyphEntry>> GlyphSet;
    PagedList<uint32_t> Points;
    PagedList<Contour> Contours;
    PagedList<uint32_t> ScratchPoints;
    HashSet<uint16_t> CodeSet;
    PagedList<GlyphRecord> GlyphRecords;
    PagedList<KerningRecord> KerningPairs;
    uint32_t HeaderOffset;
    uint32_t GlyphCount;
    uint32_t GlyphBytes;
    uint32_t CountOffset;
};

} // namespace Lodestone::Render

#pragma once
// A font as the SWF font tags hold it: one glyph outline per glyph, a code table, optional layout
// records and kerning pairs. Also the font manager's empty font and the placeholder of an imported
// font name.
//
// Metrics are em-square units (1024); the layout records keep bounds times 20 in 16 bits, saturated
// when an outline reaches past what 16 bits hold.
//
// Threading: filled by one tag reader on the loading thread, then only read (from any thread).
#include "fx/load/ShapeRecords.h"
#include "fx/load/TextureGlyph.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/String.h"
#include "render/Font.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct GlyphMetrics
{
    float Advance = 0;
    int16_t Left = 0;
    int16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
};
static_assert(sizeof(GlyphMetrics) == 12);

// Identity hash: codes are their own hash.
struct FontCodeHash
{
    uint64_t operator()(uint16_t code) const { return code; }
};

struct KerningPairKey
{
    uint16_t Char1 = 0;
    uint16_t Char2 = 0;
    bool operator==(const KerningPairKey& o) const { return Char1 == o.Char1 && Char2 == o.Char2; }
};

class ShapeGlyphFont : public Render::Font
{
public:
    using CodeTable = Hash<uint16_t, uint16_t, FontCodeHash>;
    using KerningTable = Hash<KerningPairKey, float>;

    // The empty font: no name, no glyphs, flags 0.
    ShapeGlyphFont();
    // Copies the name to the global heap; sets HasLayout besides the given flags.
    ShapeGlyphFont(const char* name, uint32_t flags);
    ~ShapeGlyphFont() override;

    const char* GetName() const override { return pName; }
    int GetGlyphIndex(uint16_t code) const override;
    float GetAdvance(unsigned glyphIndex) const override;
    float GetKerning(unsigned firstCode, unsigned secondCode) const override;
    float GetGlyphWidth(unsigned glyphIndex) const override;
    float GetGlyphHeight(unsigned glyphIndex) const override;
    Render::RectF& GetGlyphBounds(unsigned glyphIndex, Render::RectF* r) const override;
    const TextureGlyph* GetTextureGlyph(unsigned glyphIndex) const override;
    TextureGlyphSet* GetTextureGlyphSet() const override { return pTextureGlyphs.GetPtr(); }
    void SetTextureGlyphSet(TextureGlyphSet* set) override { pTextureGlyphs.SetPtr(set); }
    float GetTextureGlyphHeight() const override;
    GlyphShapeData* GetGlyphShape(unsigned glyphIndex) const override;
    Render::ShapeDataInterface* GetGlyphOutline(unsigned glyphIndex) const override;
    void MeasureHintingHeights(Log* log) override;
    int GetCharCode(unsigned glyphIndex) const override;
    unsigned GetGlyphCount() const override { return unsigned(Glyphs.GetSize()); }
    bool HasGlyphs() const override { return CodeTableData.GetSize() != 0; }
    String GetCodeRanges() const override;

    // For the tag readers.
    // Replaces the name with a copy (in heap; the global heap when null); null clears it.
    void SetName(const char* name, size_t length, MemoryHeap* heap = nullptr);
    // Takes over a NUL-terminated name from any heap (null clears it).
    void AdoptName(char* name);
    // Resizes the glyph array (new entries empty); false when the heap refuses.
    bool ResizeGlyphs(uint32_t count);
    void SetGlyph(uint32_t index, GlyphShapeData* shape) { Glyphs[index].SetPtr(shape); }
    bool ResizeMetrics(uint32_t count);
    uint32_t GetMetricsCount() const { return uint32_t(Metrics.GetSize()); }
    GlyphMetrics& GetMetrics(uint32_t index) { return Metrics[index]; }
    const GlyphMetrics& GetMetrics(uint32_t index) const { return Metrics[index]; }
    void ReserveCodes(uint32_t count);
    // A code or a pair given again replaces the earlier entry (the last one wins), so a font keeps one
    // entry per key however often a file repeats it; a DefineFontInfo after a DefineFont2 remaps the
    // codes it lists.
    void AddCode(uint16_t code, uint16_t glyphIndex) { CodeTableData.Set(code, glyphIndex); }
    void AddKerningPair(uint16_t first, uint16_t second, float adjustment)
    {
        KerningPairs.Set(KerningPairKey{first, second}, adjustment);
    }
    const CodeTable& GetCodeTable() const { return CodeTableData; }
    uint64_t GetKerningPairCount() const { return KerningPairs.GetSize(); }

private:
    char* pName = nullptr;
    Ptr<TextureGlyphSet> pTextureGlyphs;
    Array<Ptr<GlyphShapeData>> Glyphs;
    CodeTable CodeTableData;
    ArrayPOD<GlyphMetrics> Metrics;
    KerningTable KerningPairs;
};

// The text of code ranges for missing-glyph reports, from codes in the order a font gives them.
String MakeCodeRangesText(const uint16_t* codes, size_t count);

} // namespace Lodestone::Fx

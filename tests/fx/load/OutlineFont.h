/*
 * Stands in for a real font in tests that need only glyph outlines and a place to keep the glyph
 * texture set. Callers fill Outlines directly, and its size becomes the glyph count. Metrics are
 * zero, character lookup gives -1 and there is no GlyphShapeData, so glyphs are reached by index
 * through their outlines.
 */
#pragma once
// A font whose glyph i draws Outlines[i] (null: no outline), for the load-time glyph texture tests.
#include "fx/load/TextureGlyph.h"
#include "render/Font.h"
#include "render/ShapeData.h"

#include <vector>

namespace LsTest
{

template <class Shape = Lodestone::Render::ShapeDataInterface>
class OutlineFont final : public Lodestone::Render::Font
{
public:
    using TextureGlyphSet = Lodestone::Fx::TextureGlyphSet;
    const char* GetName() const override { return "Outlines"; }
    int GetGlyphIndex(uint16_t) const override { return -1; }
    float GetAdvance(unsigned) const override { return 0; }
    float GetKerning(unsigned, unsigned) const override { return 0; }
    float GetGlyphWidth(unsigned) const override { return 0; }
    float GetGlyphHeight(unsigned) const override { return 0; }
    Lodestone::Render::RectF& GetGlyphBounds(unsigned, Lodestone::Render::RectF* r) const override
    {
        *r = Lodestone::Render::RectF();
        return *r;
    }
    Lodestone::Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    Lodestone::Render::ShapeDataInterface* GetGlyphOutline(unsigned i) const override
    {
        // The pointer is borrowed: Outlines keeps the reference. An index past the end gives null,
        // just like an empty slot.
        return i < Outlines.size() ? Outlines[i].GetPtr() : nullptr;
    }
    unsigned GetGlyphCount() const override { return unsigned(Outlines.size()); }
    TextureGlyphSet* GetTextureGlyphSet() const override { return Set.GetPtr(); }
    void SetTextureGlyphSet(TextureGlyphSet* set) override { Set.SetPtr(set); }

    std::vector<Lodestone::Ptr<Shape>> Outlines;
    Lodestone::Ptr<TextureGlyphSet> Set;
};

} // namespace LsTest

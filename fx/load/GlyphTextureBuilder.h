#pragma once
// Glyph textures made at load time: every vector glyph of a load's fonts measured at a nominal size,
// identical outlines of one font merged, the glyph rectangles packed into as few bins as possible and
// rasterized into 8-bit alpha images, and each font handed a texture glyph set that names them.
//
// Hostile outlines: glyphs whose bounds are not finite or empty get no record; every coverage row is
// clipped to the glyph's rectangle and its image; a rectangle no empty bin can take is left unplaced,
// and a glyph sharing it gets no record either; one call makes at most MaxTextures textures.
//
// Threading: one builder per call, on the loading thread that binds the fonts.
#include "fx/load/BindingStates.h"
#include "kernel/Array.h"
#include "render/Curves.h"

#include <cstdint>

namespace Lodestone::Render
{
class Font;
class TextureManager;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

struct GlyphTextureParams
{
    int32_t NominalSize = 48; // pixels per 1536 outline units
    int32_t PadPixels = 3;
    int32_t TextureWidth = 1024;
    int32_t TextureHeight = 1024;
    bool SeparateTextures = false; // no texture holds glyphs of two fonts
    uint32_t MaxGlyphCount = 0;    // fonts with more glyphs are skipped; 0: no limit
};

// Packs rectangles into bins: each bin is a tree of free nodes, a placed rectangle splitting its node
// into the part to its right and the part below it. Inputs go tallest first. One placer per packing.
class GlyphRectPlacer
{
public:
    struct Input
    {
        uint32_t Width, Height, Id;
        bool Placed;
    };
    struct Node
    {
        uint32_t X, Y, Width, Height;
        int64_t Id; // -1 while free
        uint32_t Child1, Child2;
    };
    struct Placement
    {
        uint32_t X, Y, Id;
    };
    struct Bin
    {
        uint32_t First, Count;
    };

    GlyphRectPlacer() = default;
    GlyphRectPlacer(const GlyphRectPlacer&) = delete;
    GlyphRectPlacer& operator=(const GlyphRectPlacer&) = delete;

    void SetBinSize(uint32_t width, uint32_t height)
    {
        BinWidth = width;
        BinHeight = height;
    }
    // At most this many bins (0: no limit); inputs left over are unplaced.
    void SetBinLimit(unsigned bins) { BinLimit = bins; }
    uint32_t GetBinWidth() const { return BinWidth; }
    uint32_t GetBinHeight() const { return BinHeight; }

    // A rectangle of zero size or larger than a bin goes straight to the unplaced list. False when
    // the heap refuses (the rectangle is then unplaced too, if the list can take it).
    bool AddRect(uint32_t width, uint32_t height, uint32_t id);
    // Places every input; a bin that places nothing, or the bin limit, ends it with the rest unplaced.
    void Place();

    unsigned GetInputCount() const { return Inputs.GetSize(); }
    const Input& GetInput(unsigned i) const { return Inputs[i]; }
    unsigned GetBinCount() const { return Bins.GetSize(); }
    const Bin& GetBin(unsigned i) const { return Bins[i]; }
    unsigned GetPlacementCount() const { return Placements.GetSize(); }
    const Placement& GetPlacement(unsigned i) const { return Placements[i]; }
    unsigned GetUnplacedCount() const { return unsigned(Unplaced.GetSize()); }
    uint32_t GetUnplaced(unsigned i) const { return Unplaced[i]; }
    unsigned GetPlacedCount() const { return PlacedCount; }
    uint32_t GetMinWidth() const { return MinWidth; }
    uint32_t GetMinHeight() const { return MinHeight; }

private:
    struct PendingFill
    {
        uint32_t Node, From;
    };
    // Fills the bin whose root node is at index root; false when the heap refused a node.
    bool fillBin(uint32_t root);
    bool addNode(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

    uint32_t BinWidth = 1024, BinHeight = 1024;
    unsigned BinLimit = 0;
    Render::PagedArrayPOD<Input, 256> Inputs;
    // Nodes of every bin, each bin's after the last's.
    Render::PagedArrayPOD<Node, 256> Nodes;
    Render::PagedArrayPOD<Placement, 256> Placements;
    Render::PagedArrayPOD<Bin, 16> Bins;
    ArrayPOD<uint32_t> Unplaced;
    ArrayPOD<PendingFill> Pending;
    uint32_t MinWidth = 0, MinHeight = 0;
    unsigned PlacedCount = 0;
    unsigned FirstUnplaced = 0;
};

class GlyphTextureBuilder
{
public:
    // Textures one call makes at most: a hostile font of huge glyphs would otherwise take a texture of
    // the largest size per glyph. 256 bins of the default 1024 x 1024 hold 65535 glyphs at 48 pixels;
    // glyphs beyond the limit keep drawing from their outlines.
    static constexpr unsigned MaxTextures = 256;

    // Fonts that already have texture glyphs, or more glyphs than the limit, are left alone. Nothing
    // without params or texture manager. Each texture takes the next id of *textureIdCounter. The
    // flags are the loader's and change nothing here.
    static void Build(const GlyphTextureParams* params, Render::Font* const* fonts, unsigned fontCount,
                      Render::TextureManager* textureManager, MemoryHeap* heap, uint32_t* textureIdCounter,
                      uint8_t flags);
};

// The glyph preparation state that runs the builder with the image creator's texture manager.
class GlyphTexturePreparation : public GlyphPreparation
{
public:
    explicit GlyphTexturePreparation(const GlyphTextureParams& params = GlyphTextureParams()) : Params(params)
    {
    }
    void PrepareGlyphs(const ArrayPOD<FontResource*>& fonts, ImageCreator* creator, Log* log,
                       uint32_t* textureIdCounter, MemoryHeap* heap, uint8_t flags) override;
    const GlyphTextureParams& GetParams() const { return Params; }

private:
    GlyphTextureParams Params;
};

} // namespace Lodestone::Fx

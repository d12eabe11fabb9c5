/*
 * Turns the outlines of a load's fonts into packed alpha textures, with a record per glyph that
 * says where its picture lies. A run goes in fixed stages: outlines are measured into a shared
 * item list, rectangles of distinct outlines are packed into bins, each bin becomes an image with
 * its glyphs rasterized and recorded, and glyphs with a repeated outline copy the record of the
 * first one. Items are addressed by their index throughout, from the shape table through the
 * packer's ids to the placements. A glyph that fails at some stage is left without a record while
 * the others carry on.
 */
#include "fx/load/GlyphTextureBuilder.h"

#include "fx/load/FontResource.h"
#include "fx/load/ImageResource.h"
#include "fx/load/States.h"
#include "fx/load/TextureGlyph.h"
#include "kernel/Hash.h"
#include "render/Font.h"
#include "render/ShapeData.h"
#include "render/glyph/Rasterizer.h"
#include "render/image/RawImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

// Placed rectangles carry id back to the caller, which uses it to find what the rectangle stands
// for. Refusing oversized input here lets Place rely on each input fitting an empty bin.
bool GlyphRectPlacer::AddRect(uint32_t width, uint32_t height, uint32_t id)
{
    if (width == 0 || height == 0 || width > BinWidth || height > BinHeight) return Unplaced.PushBack(id);
    if (Inputs.PushBack(Input{width, height, id, false})) return true;
    Unplaced.PushBack(id);
    return false;
}

// Stores -1 as the id, which marks the node free. The id field is 64 bits wide, so no 32-bit input
// id can be mistaken for it.
bool GlyphRectPlacer::addNode(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return Nodes.PushBack(Node{x, y, w, h, -1, 0, 0});
}

// Each step takes a free node, puts the first fitting input in its top left corner and splits what
// is left in two. A 40 x 50 input in an empty 1024 x 1024 node leaves 984 x 50 at (40, 0) on the
// right and 1024 x 974 at (0, 50) below.
bool GlyphRectPlacer::fillBin(uint32_t root)
{
    const unsigned count = Inputs.GetSize();
    // A stack of fills still to do; its array only grows, so popping never reallocates.
    uint64_t top = 0;
    auto push = [&](PendingFill f)
    {
        if (top == Pending.GetSize() && !Pending.PushBack(f)) return false;
        Pending[top++] = f;
        return true;
    };
    if (!push(PendingFill{root, 0})) return false;
    while (top)
    {
        const PendingFill fill = Pending[--top];
        const Node node = Nodes[fill.Node];
        // The two minimums may come from different inputs, so passing this test does not promise a
        // fit; failing it rules one out. It also drops the zero-sized parts left when an input
        // spans the full width or height of its node.
        if (node.Width < MinWidth || node.Height < MinHeight) continue;
        // Inputs before From were already placed or too large for the node this one was cut from,
        // so they cannot fit here either. Inputs before FirstUnplaced are all placed. Both bounds
        // keep the scan from starting over at the first input.
        unsigned k = std::max(fill.From, FirstUnplaced);
        for (; k < count; ++k)
        {
            const Input& in = Inputs[k];
            if (!in.Placed && in.Width <= node.Width && in.Height <= node.Height) break;
        }
        if (k == count) continue;
        Input& in = Inputs[k];
        const uint32_t child = Nodes.GetSize();
        // Both children are added before the node or the input is changed. If the heap refuses
        // one, the node stays free and the input unplaced, so Place still reports the input as
        // left over.
        if (!addNode(node.X + in.Width, node.Y, node.Width - in.Width, in.Height) ||
            !addNode(node.X, node.Y + in.Height, node.Width, node.Height - in.Height))
            return false;
        Node& placed = Nodes[fill.Node];
        placed.Width = in.Width;
        placed.Height = in.Height;
        placed.Id = in.Id;
        placed.Child1 = child;
        placed.Child2 = child + 1;
        in.Placed = true;
        ++PlacedCount;
        while (FirstUnplaced < count && Inputs[FirstUnplaced].Placed)
            ++FirstUnplaced;
        // The right part is filled completely before the part below, both from the same input on.
        if (!push(PendingFill{child + 1, k}) || !push(PendingFill{child, k})) return false;
    }
    return true;
}

// Sorts the inputs, then opens one bin after another until all are placed or a stop condition
// holds. The sort reorders Inputs, so an input's index no longer tells the order of the AddRect
// calls; its Id does.
void GlyphRectPlacer::Place()
{
    const unsigned count = Inputs.GetSize();
    if (count == 0) return;
    Render::RangeSort(Inputs, 0, count,
                      [](const Input& a, const Input& b)
                      { return a.Height > b.Height || (a.Height == b.Height && a.Width > b.Width); });
    // Computed once over all inputs and not raised as small ones get placed, so the values stay
    // valid lower bounds for later bins.
    MinWidth = Inputs[0].Width;
    MinHeight = Inputs[0].Height;
    for (unsigned i = 1; i < count; ++i)
    {
        MinWidth = std::min(MinWidth, Inputs[i].Width);
        MinHeight = std::min(MinHeight, Inputs[i].Height);
    }
    while (PlacedCount < count && (BinLimit == 0 || Bins.GetSize() < BinLimit))
    {
        const uint32_t root = Nodes.GetSize();
        const unsigned before = PlacedCount;
        // Even when the fill stops early, the loop below collects what it did place, so a partly
        // filled bin is still usable.
        const bool filled = addNode(0, 0, BinWidth, BinHeight) && fillBin(root);
        Bin bin{Placements.GetSize(), 0};
        // Nodes of earlier bins lie before root, so this visits the nodes of the current bin
        // alone. Its placements end up consecutive, which is what lets a Bin be just a first index
        // and a count.
        for (uint32_t n = root; n < Nodes.GetSize(); ++n)
        {
            const Node& node = Nodes[n];
            if (node.Id < 0) continue;
            if (!Placements.PushBack(Placement{node.X, node.Y, uint32_t(node.Id)})) break;
            ++bin.Count;
        }
        if (bin.Count) Bins.PushBack(bin);
        // Inputs always fit an empty bin, so this only ends a run the heap cut short: no endless bins.
        if (!filled || PlacedCount == before || bin.Count != PlacedCount - before) break;
    }
    for (unsigned i = 0; i < count; ++i)
        if (!Inputs[i].Placed) Unplaced.PushBack(Inputs[i].Id);
}

namespace
{

// The paths of a glyph's first shape layer: a second layer ends the outline.
struct PathWalk
{
    const Render::ShapeDataInterface& Shape;
    Render::ShapeReadPosition Pos;
    bool Started = false;
    explicit PathWalk(const Render::ShapeDataInterface& shape) : Shape(shape)
    {
        Pos.Pos = shape.GetStartingPos();
    }
    // 0 at the end; styles and the first point in c.
    unsigned Next(float c[2], unsigned styles[3])
    {
        const unsigned info = Shape.ReadPathInfo(&Pos, c, styles);
        // A result of 2 marks the start of a new layer. The first path may report it too, so it
        // ends the walk only after a path has been returned.
        if (info == 0 || (info == 2 && Started)) return 0;
        Started = true;
        return info;
    }
};

// Number of floats ReadEdge leaves for an edge: a line has its end point (2), a quadratic curve a
// control point and the end (4), a cubic two control points and the end (6). The last two floats
// are therefore the end point for each kind. Kind 0 ends a path and must not be passed.
unsigned EdgeFloats(unsigned kind)
{
    return kind == 1 ? 2 : kind == 2 ? 4 : 6;
}

// Running hash over the bytes fed so far; the order of the Feed calls matters. From the starting
// value, a single byte 1 gives (5381 * 33) ^ 1 = 177572.
struct ShapeHasher
{
    uint32_t Value = 5381;
    // Bytes from the last to the first.
    void Feed(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = size; i-- > 0;)
            Value = (Value * 33) ^ p[i];
    }
};

// One walk gives the shape's hash and the exact bounds of the paths the rasterizer draws (those whose
// two fill styles differ); false when nothing is drawn.
bool MeasureGlyphShape(const Render::ShapeDataInterface& shape, uint32_t* hash, Render::RectF* bounds)
{
    *hash = 0;
    // An empty shape leaves bounds unwritten, so a caller may read them only after a true result.
    if (shape.IsEmpty()) return false;
    ShapeHasher h;
    PathWalk walk(shape);
    const Render::Matrix2x4 identity;
    Render::CurveBounds box(Render::PointF{0, 0});
    bool drawn = false;
    float c[6];
    unsigned styles[3];
    while (walk.Next(c, styles))
    {
        // Styles are hashed for undrawn paths as well, but their points are not. Whatever is
        // hashed here must also be compared in EqualGlyphShapes, or two shapes it calls equal
        // could have different hashes and miss each other in the table.
        const uint32_t s[3] = {styles[0], styles[1], styles[2]};
        h.Feed(s, sizeof s);
        if (styles[0] == styles[1])
        {
            shape.SkipPathData(&walk.Pos);
            continue;
        }
        h.Feed(c, 8);
        Render::PointF last{c[0], c[1]};
        // The box is restarted at the first drawn point; otherwise the (0, 0) it was constructed
        // with would stretch the bounds of outlines that do not touch the origin.
        if (!drawn)
            box = Render::CurveBounds(last);
        else
            box.Include(last);
        drawn = true;
        for (unsigned kind; (kind = shape.ReadEdge(&walk.Pos, c)) != 0;)
        {
            h.Feed(c, EdgeFloats(kind) * 4);
            // A quadratic's control point usually lies off the curve, so including it would make
            // the rectangle larger than needed. The exact bounds need the edge's start, which is
            // why last is tracked.
            if (kind == 2)
                Render::IncludeQuadBounds(box, identity, last, Render::PointF{c[0], c[1]},
                                          Render::PointF{c[2], c[3]});
            else
                // A cubic's control points bound it.
                for (unsigned i = 0; i < EdgeFloats(kind); i += 2)
                    box.Include(Render::PointF{c[i], c[i + 1]});
            last = Render::PointF{c[EdgeFloats(kind) - 2], c[EdgeFloats(kind) - 1]};
        }
    }
    *hash = h.Value;
    *bounds = Render::RectF{box.MinX, box.MinY, box.MaxX, box.MaxY};
    return drawn;
}

// Walks both shapes in step and compares the bits of the floats, so 0.0 and -0.0 count as
// different, in agreement with the byte hash. Equal results mean the rasterizer would draw the
// same picture at the same scale.
bool EqualGlyphShapes(const Render::ShapeDataInterface& a, const Render::ShapeDataInterface& b)
{
    if (&a == &b) return true;
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
    PathWalk wa(a), wb(b);
    float ca[6], cb[6];
    unsigned sa[3], sb[3];
    for (;;)
    {
        const unsigned ia = wa.Next(ca, sa), ib = wb.Next(cb, sb);
        if ((ia == 0) != (ib == 0)) return false;
        if (ia == 0) return true;
        // The 8 bytes are the path's start point, two floats; the rest of the buffer is not set by
        // a path start. Here the start point of an undrawn path counts too, which makes the
        // comparison stricter than the hash.
        if (std::memcmp(sa, sb, sizeof sa) != 0 || std::memcmp(ca, cb, 8) != 0) return false;
        if (sa[0] == sa[1])
        {
            a.SkipPathData(&wa.Pos);
            b.SkipPathData(&wb.Pos);
            continue;
        }
        for (;;)
        {
            const unsigned ka = a.ReadEdge(&wa.Pos, ca), kb = b.ReadEdge(&wb.Pos, cb);
            // Edge kinds are not part of the hash, so they have to be compared here before the
            // float count of one can be used for both.
            if (ka != kb) return false;
            if (ka == 0) break;
            if (std::memcmp(ca, cb, EdgeFloats(ka) * 4) != 0) return false;
        }
    }
}

// Identifies an outline within one font; the font is part of the key, so equal outlines of two
// fonts are not merged. The key holds bare pointers, so font and outline must outlive the table.
// Comparing the stored hashes first avoids most walks over the outlines.
struct GlyphShapeKey
{
    const Render::Font* Font;
    const Render::ShapeDataInterface* Shape;
    uint32_t ShapeHash;
    bool operator==(const GlyphShapeKey& o) const
    {
        return Font == o.Font && ShapeHash == o.ShapeHash && EqualGlyphShapes(*Shape, *o.Shape);
    }
};

struct GlyphShapeKeyHash
{
    uint64_t operator()(const GlyphShapeKey& k) const
    {
        // The low bits of a pointer tend to be zero from alignment, so the shifted copy brings
        // higher bits down into them.
        const uint64_t font = reinterpret_cast<uintptr_t>(k.Font);
        return (font >> 6) ^ k.ShapeHash ^ font;
    }
};

// One measured glyph. Its index in the item list is its identity: SharesWith refers to it and the
// packer carries it as the rectangle's id.
struct GlyphItem
{
    Render::Font* Font;
    TextureGlyphSet* Set;
    Render::ShapeDataInterface* Shape;
    uint32_t Glyph;
    int32_t SharesWith; // -1: the first of its shape
    int32_t Texture;    // -1 until placed
    // Until placement these are the scaled and padded bounds in pixels around the glyph's own
    // origin, and may be negative or fractional. Placement replaces them with the whole-pixel
    // rectangle inside the texture.
    float X1, Y1, X2, Y2;
    // Added to a scaled outline point, this gives its position in the texture. It is valid once
    // the glyph is placed.
    float OffsetX, OffsetY;
};

// Gives the smallest power of two that holds used, or the limit itself when used is more than half
// of it. With a limit of 1024, 300 gives 512, 512 gives 512 and 513 gives 1024. The half test also
// keeps the power of two from passing a limit that is not one: 500 of 1000 gives 512.
uint32_t TextureSide(uint32_t used, int32_t limit)
{
    if (uint64_t(used) * 2 > uint64_t(limit)) return uint32_t(limit);
    uint32_t side = 1;
    while (side < used)
        side <<= 1;
    return side;
}

class Builder
{
public:
    Builder(const GlyphTextureParams& params, MemoryHeap* heap, uint32_t* idCounter)
        : Params(params), pHeap(heap), pIdCounter(idCounter), Raster(heap ? heap : Memory::GetGlobalHeap())
    {
        // Pixels per outline unit: at the default size of 48 this is 0.03125, so 32 units make one
        // pixel.
        Scale = float(params.NominalSize) / 1536.0f;
        Tolerance = Render::ToleranceParams();
    }

    // Measuring comes first for all fonts, so that glyphs of different fonts can be packed
    // together. The sharing records come last because they need the textures and final rectangles
    // of the glyphs they refer to.
    void Run(Render::Font* const* fonts, unsigned fontCount)
    {
        for (unsigned f = 0; f < fontCount; ++f)
            if (fonts[f]) measureFont(fonts[f]);
        const unsigned count = Items.GetSize();
        if (Params.SeparateTextures)
        {
            for (unsigned first = 0; first < count;)
            {
                unsigned end = first + 1;
                // Fonts are measured one after another and a font that has its glyph set is not
                // measured again, so the items of one font are adjacent and a run covers them all.
                while (end < count && Items[end].Font == Items[first].Font)
                    ++end;
                placeRun(first, end);
                first = end;
            }
        }
        else
            placeRun(0, count);
        storeSharingRecords();
    }

private:
    // Attaches a new glyph set to the font and appends an item for each glyph that has something
    // to draw. The set is attached before any texture exists; glyphs that fail later simply have
    // no record in it.
    void measureFont(Render::Font* font)
    {
        if (font->GetTextureGlyphSet()) return;
        const unsigned glyphs = font->GetGlyphCount();
        if (Params.MaxGlyphCount && glyphs > Params.MaxGlyphCount) return;
        Ptr<TextureGlyphSet> created;
        created.Adopt(new TextureGlyphSet(glyphs));
        if (!created) return;
        created->NominalGlyphSize = Params.NominalSize;
        created->PadPixels = Params.PadPixels;
        created->TextureWidth = Params.TextureWidth;
        created->TextureHeight = Params.TextureHeight;
        font->SetTextureGlyphSet(created.GetPtr());
        // The items keep this bare pointer after the local reference is gone, so they depend on
        // the font holding on to its set.
        TextureGlyphSet* set = font->GetTextureGlyphSet();
        if (!set) return;
        const float margin = float(Params.PadPixels);
        for (unsigned g = 0; g < glyphs; ++g)
        {
            if (set->GetGlyphPtr(g)) continue;
            Render::ShapeDataInterface* shape = font->GetGlyphOutline(g);
            if (!shape) continue;
            uint32_t hash;
            Render::RectF b;
            if (!MeasureGlyphShape(*shape, &hash, &b)) continue;
            // The padding goes on all four sides. An outline from 0 to 640 units at size 48 spans
            // 0 to 20 pixels, and with a pad of 3 gets X1 = -3 and X2 = 23.
            GlyphItem item{font,
                           set,
                           shape,
                           g,
                           -1,
                           -1,
                           b.x1 * Scale - margin,
                           b.y1 * Scale - margin,
                           b.x2 * Scale + margin,
                           b.y2 * Scale + margin,
                           0,
                           0};
            // NaN and infinite bounds fail these compares too.
            if (!(item.X2 > item.X1 && item.Y2 > item.Y1) || !std::isfinite(item.X1) ||
                !std::isfinite(item.Y1) || !std::isfinite(item.X2) || !std::isfinite(item.Y2))
                continue;
            const uint32_t index = Items.GetSize();
            // The table holds just the first glyph of each outline, so SharesWith leads to an item
            // that shares with none, and one step is enough to reach the placed rectangle.
            const GlyphShapeKey key{font, shape, hash};
            if (const uint32_t* first = Shapes.Get(key))
                item.SharesWith = int32_t(*first);
            else if (!Shapes.Add(key, index))
                continue;
            // By now the table may name an index that was not filled. Ending this font here keeps
            // a later glyph of it from looking up that index; other fonts cannot match the key.
            if (!Items.PushBack(item)) return;
        }
    }

    // Packs the unshared items in [first, end) and makes one texture per bin. Items that are too
    // large or find no bin keep Texture at -1.
    void placeRun(unsigned first, unsigned end)
    {
        if (first >= end) return;
        // This return is also needed for the bin limit below: with no textures left the difference
        // would be 0, which the placer takes as no limit.
        if (TextureCount >= GlyphTextureBuilder::MaxTextures) return;
        GlyphRectPlacer placer;
        placer.SetBinSize(uint32_t(Params.TextureWidth), uint32_t(Params.TextureHeight));
        placer.SetBinLimit(GlyphTextureBuilder::MaxTextures - TextureCount);
        for (unsigned i = first; i < end; ++i)
        {
            const GlyphItem& item = Items[i];
            // Rounding outwards gives whole pixels that hold the bounds wherever their fraction
            // lies: -2.6 to 22.4 becomes -3 to 23, a width of 26.
            if (item.SharesWith >= 0) continue;
            // In doubles: 1e30 bounds give sizes no bin takes instead of an undefined conversion.
            const double w = std::ceil(double(item.X2)) - std::floor(double(item.X1));
            const double h = std::ceil(double(item.Y2)) - std::floor(double(item.Y1));
            if (!(w >= 1 && h >= 1 && w <= Params.TextureWidth && h <= Params.TextureHeight)) continue;
            placer.AddRect(uint32_t(w), uint32_t(h), i);
        }
        placer.Place();
        const int32_t binsBefore = int32_t(TextureCount);
        for (unsigned b = 0; b < placer.GetBinCount(); ++b)
        {
            const GlyphRectPlacer::Bin& bin = placer.GetBin(b);
            uint32_t usedW = 0, usedH = 0;
            for (unsigned p = bin.First; p < bin.First + bin.Count; ++p)
            {
                const GlyphRectPlacer::Placement& at = placer.GetPlacement(p);
                GlyphItem& item = Items[at.Id];
                const float w = std::ceil(item.X2) - std::floor(item.X1);
                const float h = std::ceil(item.Y2) - std::floor(item.Y1);
                item.Texture = binsBefore + int32_t(b);
                // The offsets must be taken before X1 and Y1 are overwritten. With X1 = -3 and a
                // placement at 100 the offset is 103, so the glyph's origin lands 3 pixels inside
                // the rectangle's left edge.
                item.OffsetX = float(at.X) - item.X1;
                item.OffsetY = float(at.Y) - item.Y1;
                item.X1 = float(at.X);
                item.Y1 = float(at.Y);
                item.X2 = float(at.X) + w;
                item.Y2 = float(at.Y) + h;
                usedW = std::max(usedW, uint32_t(item.X2));
                usedH = std::max(usedH, uint32_t(item.Y2));
            }
            // Counted whether or not the image can be made, so that texture numbers stay in step
            // with the bins and the limit covers failed attempts too.
            ++TextureCount;
            makeTexture(placer, bin, binsBefore + int32_t(b), TextureSide(usedW, Params.TextureWidth),
                        TextureSide(usedH, Params.TextureHeight));
        }
    }

    // Draws the bin's glyphs, then registers the texture and writes their records. An early return
    // leaves no entry under this number, and so no records for these glyphs or those sharing their
    // outlines.
    void makeTexture(const GlyphRectPlacer& placer, const GlyphRectPlacer::Bin& bin, int32_t number,
                     uint32_t width, uint32_t height)
    {
        Ptr<Render::RawImage> image;
        image.Adopt(
            Render::RawImage::Create(Render::Image_A8, 1, Render::ImageSize{width, height}, 0, pHeap));
        Render::ImagePlane plane;
        if (!image || !image->GetImageData().GetPlane(0, &plane)) return;
        // Cleared row by row over the width, since the pitch may be larger. Glyphs write just
        // their own coverage, so the gaps and padding depend on this.
        for (uint32_t y = 0; y < plane.Height; ++y)
            std::memset(plane.pData + uint64_t(y) * plane.Pitch, 0, plane.Width);
        for (unsigned p = bin.First; p < bin.First + bin.Count; ++p)
            rasterize(Items[placer.GetPlacement(p).Id], plane);
        Ptr<ImageResource> resource;
        resource.Adopt(pHeap ? new (pHeap) ImageResource(image.GetPtr(), 3)
                             : new ImageResource(image.GetPtr(), 3));
        if (!resource) return;
        TextureEntry entry;
        entry.pImage = image;
        entry.pResource = resource;
        entry.Id = (*pIdCounter)++;
        entry.Number = number;
        // The entry has to be in the list before the records are written, because storeRecord
        // looks the texture up by its number.
        if (!Textures.PushBack(entry)) return;
        for (unsigned p = bin.First; p < bin.First + bin.Count; ++p)
        {
            const GlyphItem& item = Items[placer.GetPlacement(p).Id];
            storeRecord(item, item);
        }
    }

    // Coverage rows outside the glyph's rectangle (a rasterizer cell past an outline's exact bounds)
    // are cut off, so no glyph writes over another or past its image.
    void rasterize(const GlyphItem& item, const Render::ImagePlane& plane)
    {
        Raster.Clear();
        const float s = Scale, dx = item.OffsetX, dy = item.OffsetY;
        PathWalk walk(*item.Shape);
        float c[6];
        unsigned styles[3];
        while (walk.Next(c, styles))
        {
            // The same test as in MeasureGlyphShape: a path with equal fill styles did not count
            // towards the bounds, so drawing it could reach outside the rectangle.
            if (styles[0] == styles[1])
            {
                item.Shape->SkipPathData(&walk.Pos);
                continue;
            }
            Raster.MoveTo(c[0] * s + dx, c[1] * s + dy);
            for (unsigned kind; (kind = item.Shape->ReadEdge(&walk.Pos, c)) != 0;)
            {
                if (kind == 1)
                    Raster.LineTo(c[0] * s + dx, c[1] * s + dy);
                else if (kind == 2)
                    Render::TessellateQuadCurve(&Raster, Tolerance, c[0] * s + dx, c[1] * s + dy,
                                                c[2] * s + dx, c[3] * s + dy);
                else
                    Render::TessellateCubicCurve(&Raster, Tolerance, c[0] * s + dx, c[1] * s + dy,
                                                 c[2] * s + dx, c[3] * s + dy, c[4] * s + dx, c[5] * s + dy);
            }
            Raster.ClosePath();
        }
        if (!Raster.PrepareRows()) return;
        const int64_t clipX1 = std::max<int64_t>(int64_t(item.X1), 0);
        const int64_t clipY1 = std::max<int64_t>(int64_t(item.Y1), 0);
        const int64_t clipX2 = std::min<int64_t>(int64_t(item.X2), plane.Width);
        const int64_t clipY2 = std::min<int64_t>(int64_t(item.Y2), plane.Height);
        const int64_t minX = Raster.GetMinX(), maxX = Raster.GetMaxX();
        // minX and maxX are both inclusive cells, while x2 is exclusive. For a rectangle from 100
        // to 126 and cells 100 to 126, x2 is 126, not 127, so the row takes the scratch path: 27
        // bytes are rendered and the first 26 copied.
        const int64_t x1 = std::max(clipX1, minX), x2 = std::min(clipX2, maxX + 1);
        if (x1 >= x2) return;
        // Rows inside the rectangle go straight into the cleared image; others through a scratch row.
        const bool direct = x1 == minX && x2 == maxX + 1;
        if (!direct && !Row.Resize(uint64_t(maxX - minX + 1))) return;
        for (unsigned r = 0; r < Raster.GetRowCount(); ++r)
        {
            const int64_t y = int64_t(Raster.GetMinY()) + r;
            if (y < clipY1 || y >= clipY2) continue;
            uint8_t* const out = plane.pData + uint64_t(y) * plane.Pitch + uint64_t(x1);
            if (direct)
            {
                Raster.RenderRow(r, out, 1, 0);
                continue;
            }
            // The buffer is reused between rows, so it starts from zero each time, as the direct
            // path does in the cleared image.
            std::memset(Row.GetDataPtr(), 0, Row.GetSize());
            Raster.RenderRow(r, Row.GetDataPtr(), 1, 0);
            std::memcpy(out, Row.GetDataPtr() + (x1 - minX), uint64_t(x2 - x1));
        }
    }

    // Writes the record of item from the rectangle of placed; the two are the same glyph except
    // for shared outlines.
    void storeRecord(const GlyphItem& item, const GlyphItem& placed)
    {
        const TextureEntry* t = findTexture(placed.Texture);
        if (!t) return;
        // The image may be smaller than the configured texture size, so coordinates are divided by
        // its real size. In a 512 wide image, a rectangle from 100 to 126 gives about 0.195 to
        // 0.246.
        const Render::ImageSize size = t->pImage->GetSize();
        const float w = float(size.Width), h = float(size.Height);
        TextureGlyph glyph;
        glyph.SetImage(t->pImage.GetPtr());
        glyph.ImageResourceId = TextureGlyph::BoundImageId;
        glyph.UvBounds = Render::RectF{placed.X1 / w, placed.Y1 / h, placed.X2 / w, placed.Y2 / h};
        // This is where the outline's (0, 0) lands in the texture: an offset of 103 in a width of
        // 512 gives about 0.201.
        glyph.UvOrigin = Render::PointF{placed.OffsetX / w, placed.OffsetY / h};
        item.Set->SetGlyph(item.Glyph, glyph);
        item.Set->AddImage(t->Id, ResourceHandle(t->pResource.GetPtr()));
    }

    // Glyphs that share another's outline take its texture and rectangle; none when it went unplaced.
    void storeSharingRecords()
    {
        for (unsigned i = 0; i < Items.GetSize(); ++i)
        {
            const GlyphItem& item = Items[i];
            if (item.SharesWith < 0) continue;
            const GlyphItem& placed = Items[unsigned(item.SharesWith)];
            if (placed.Texture >= 0) storeRecord(item, placed);
        }
    }

    struct TextureEntry
    {
        Ptr<Render::RawImage> pImage;
        Ptr<ImageResource> pResource;
        uint32_t Id = 0;
        int32_t Number = -1;
    };

    // Searched by number, not indexed, since a bin whose texture failed leaves a gap in the
    // numbering. Returns null for such a number.
    const TextureEntry* findTexture(int32_t number) const
    {
        for (unsigned i = 0; i < Textures.GetSize(); ++i)
            if (Textures[i].Number == number) return &Textures[i];
        return nullptr;
    }

    const GlyphTextureParams& Params;
    MemoryHeap* pHeap;
    uint32_t* pIdCounter;
    float Scale;
    Render::ToleranceParams Tolerance;
    Render::Rasterizer Raster;
    // Append-only and not reordered, because the shape table, SharesWith and the placer's ids all
    // hold indexes into it.
    Render::PagedArrayPOD<GlyphItem, 256> Items;
    Hash<GlyphShapeKey, uint32_t, GlyphShapeKeyHash> Shapes;
    Array<TextureEntry> Textures;
    ArrayPOD<uint8_t> Row;
    // Bins turned into textures over all runs, including failed ones, so it can be larger than the
    // size of Textures.
    unsigned TextureCount = 0;
};

} // namespace

void GlyphTextureBuilder::Build(const GlyphTextureParams* params, Render::Font* const* fonts,
                                unsigned fontCount, Render::TextureManager* textureManager, MemoryHeap* heap,
                                uint32_t* textureIdCounter, uint8_t)
{
    if (!params || !textureManager || !textureIdCounter || !fonts) return;
    // A pad of 0 is allowed. The sizes must be positive because they are later converted to
    // unsigned bin sizes and used as upper limits.
    if (params->NominalSize <= 0 || params->PadPixels < 0 || params->TextureWidth <= 0 ||
        params->TextureHeight <= 0)
        return;
    Builder builder(*params, heap, textureIdCounter);
    builder.Run(fonts, fontCount);
}

// Collects the render fonts, skipping null entries and resources without one. The list holds bare
// pointers, so the resources must keep their fonts alive during the call.
void GlyphTexturePreparation::PrepareGlyphs(const ArrayPOD<FontResource*>& fonts, ImageCreator* creator, Log*,
                                            uint32_t* textureIdCounter, MemoryHeap* heap, uint8_t flags)
{
    if (!creator) return;
    ArrayPOD<Render::Font*> list;
    for (uint64_t i = 0; i < fonts.GetSize(); ++i)
        if (fonts[i] && fonts[i]->GetFont()) list.PushBack(fonts[i]->GetFont());
    if (list.GetSize() == 0) return;
    GlyphTextureBuilder::Build(&Params, list.GetDataPtr(), unsigned(list.GetSize()),
                               creator->GetTextureManager(), heap, textureIdCounter, flags);
}

} // namespace Lodestone::Fx

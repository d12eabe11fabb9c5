/*
 * Finds or builds the outline a text run draws for a glyph and caches the styled and sized ones.
 * GetGlyphShape serves a plain glyph straight from the font; otherwise it looks up a key of font,
 * glyph, sizes and style, and on a miss decodes the font's outline or has transformOutline lean,
 * thicken or stroke it. A cached shape sits in a hash chain, which owns one reference, and in a
 * list ordered by last use, which owns none. Both links and ShapeCount have to change together.
 */
#include "render/glyph/VectorGlyphShape.h"

#include "render/Curves.h"
#include "render/ToleranceParams.h"
#include "render/tess/StrokePointSink.h"
#include "render/tess/StrokerImpl.h"
#include "render/treecache/MeshKey.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

namespace
{

// Widens lo..hi by the turning point of a quadratic curve on one axis, where its derivative is
// zero. For p0 = 0, c = 10, p1 = 0 that is t = -10 / -20 = 0.5 with the value 5, not the control
// point's 10. End points are left to the caller.
void includeQuadAxis(float p0, float c, float p1, float& lo, float& hi)
{
    const float d = p0 - 2.0f * c + p1;
    // Evenly spaced values run straight from p0 to p1 and have no turning point; the test also
    // avoids a division by zero.
    if (d == 0.0f) return;
    const float t = (p0 - c) / d;
    // Outside 0..1 the turning point is not on the curve. Written as a negation, the test also
    // turns away NaN.
    if (!(t > 0.0f && t < 1.0f)) return;
    const float u = 1.0f - t;
    const float v = u * u * p0 + 2.0f * u * t * c + t * t * p1;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

// Reads a shape's paths (the first layer, paths with two different fill styles) as closed polygons;
// curves are flattened with tol. f(contour points) per contour.
template <class F>
void forEachContour(const ShapeDataInterface& s, const Matrix2x4& m, float yScale, const ToleranceParams& tol,
                    StrokePointSink* scratch, F&& f)
{
    ShapeReadPosition pos;
    pos.Pos = s.GetStartingPos();
    float c[6];
    unsigned styles[3];
    bool first = true;
    for (unsigned info; (info = s.ReadPathInfo(&pos, c, styles)) != 0;)
    {
        // Info 2 opens a new layer: on the first path it is simply the start, later it ends the
        // reading.
        if (!first && info == 2) break;
        first = false;
        // The same fill on both sides means the path bounds no filled area. Its edges still have
        // to be skipped for pos to reach the next path.
        if (styles[0] == styles[1])
        {
            s.SkipPathData(&pos);
            continue;
        }
        scratch->Clear();
        auto map = [&](float x, float y, float* ox, float* oy)
        {
            *ox = m.M[0][0] * x + m.M[0][1] * y + m.M[0][3];
            *oy = (m.M[1][0] * x + m.M[1][1] * y + m.M[1][3]) * yScale;
        };
        float x, y;
        map(c[0], c[1], &x, &y);
        scratch->AddVertex(x, y);
        for (unsigned kind; (kind = s.ReadEdge(&pos, c)) != 0;)
        {
            float ax, ay;
            if (kind == 2)
            {
                float cx, cy;
                map(c[0], c[1], &cx, &cy);
                map(c[2], c[3], &ax, &ay);
                TessellateQuadCurve(scratch, tol, cx, cy, ax, ay);
                continue;
            }
            // Kind 1 is a line ending in c[0], c[1]; otherwise the edge ends in c[4], c[5] and
            // goes in as a straight line to that point.
            map(kind == 1 ? c[0] : c[4], kind == 1 ? c[1] : c[5], &ax, &ay);
            scratch->AddVertex(ax, ay);
        }
        scratch->FinishPath();
        // f runs only if FinishPath left a path. scratch was cleared for this contour, so the last
        // path is the current one.
        if (scratch->GetPathCount()) f(*scratch, scratch->GetPath(scratch->GetPathCount() - 1));
    }
}

} // namespace

// Box of all paths in all layers. Quadratic curves count with their true extremes, an edge of kind
// 3 with its end point only. A shape without paths returns the inverted start box, which is why
// boundsOf tests IsEmpty first.
RectF GlyphPathBounds(const ShapeDataInterface& shape)
{
    RectF r{1e30f, 1e30f, -1e30f, -1e30f};
    auto add = [&](float x, float y)
    {
        r.x1 = std::min(r.x1, x);
        r.y1 = std::min(r.y1, y);
        r.x2 = std::max(r.x2, x);
        r.y2 = std::max(r.y2, y);
    };
    ShapeReadPosition pos;
    pos.Pos = shape.GetStartingPos();
    float c[6];
    unsigned styles[3];
    while (shape.ReadPathInfo(&pos, c, styles) != 0)
    {
        float lx = c[0], ly = c[1];
        add(lx, ly);
        for (unsigned kind; (kind = shape.ReadEdge(&pos, c)) != 0;)
        {
            if (kind == 2)
            {
                // lx and ly still hold the curve's start here; they move to its end only
                // afterwards.
                includeQuadAxis(lx, c[0], c[2], r.x1, r.x2);
                includeQuadAxis(ly, c[1], c[3], r.y1, r.y2);
                lx = c[2], ly = c[3];
            }
            else if (kind == 3)
                lx = c[4], ly = c[5];
            else
                lx = c[0], ly = c[1];
            add(lx, ly);
        }
    }
    return r;
}

VectorGlyphShape::VectorGlyphShape(GlyphCache* cache) : pCache(cache) {}

VectorGlyphShape::~VectorGlyphShape() = default;

// True while the shape's key set holds at least one key; the eviction in GetGlyphShape passes over
// such shapes.
bool VectorGlyphShape::HasMeshes() const
{
    const DeferredReleaseHandle& h = const_cast<VectorGlyphShape*>(this)->KeyHandle;
    // The acquire load comes first so that pItem is not read ahead of it. Either one being null
    // counts as no meshes.
    if (!h.pList.load(std::memory_order_acquire) || !h.pItem) return false;
    return static_cast<const MeshKeySet*>(h.pItem)->GetFirstKey() != nullptr;
}

// Has to give the same value as ShapeKey::Hash for equal fields: lookup uses the key's hash,
// insertion and eviction the shape's. The hashed fields therefore must not change while the shape
// is in the table.
uint64_t VectorGlyphShape::Hash() const
{
    const uint64_t font = uint64_t(reinterpret_cast<uintptr_t>(pFont));
    return font ^ (font >> 6) ^ Outline ^ BitmapSize ^ HintedSize ^ Glyph ^ StyleBits;
}

// --- the cache's shapes ---

namespace
{

// The lookup form of a shape's identity, so a search needs no VectorGlyphShape. Matches compares
// every field, since different keys can share a bucket.
struct ShapeKey
{
    const GlyphFontHandle* pFont;
    uint16_t Glyph;
    uint8_t HintedSize, BitmapSize;
    uint16_t Style, Outline;

    uint64_t Hash() const
    {
        const uint64_t font = uint64_t(reinterpret_cast<uintptr_t>(pFont));
        return font ^ (font >> 6) ^ Outline ^ BitmapSize ^ HintedSize ^ Glyph ^ Style;
    }
    bool Matches(const VectorGlyphShape* s) const
    {
        return s->pFont == pFont && s->Glyph == Glyph && s->HintedSize == HintedSize &&
               s->BitmapSize == BitmapSize && s->StyleBits == Style && s->Outline == Outline;
    }
};

} // namespace

// Drops the hash's reference to each shape; one that someone else still holds lives on, unlinked.
// The next shape made by GetGlyphShape starts a table of 8 buckets again.
void GlyphCache::ClearShapes()
{
    for (uint64_t i = 0; i < ShapeBucketCount; ++i)
        while (VectorGlyphShape* s = pShapeBuckets[i])
        {
            pShapeBuckets[i] = s->pHashNext;
            s->pHashNext = nullptr;
            // The whole list is dropped below, so neighbours need no repair; the mark only records
            // that the shape is in no list.
            s->pLruPrev = s->pLruNext = VectorGlyphShape::Unlinked();
            s->Release();
        }
    pHeap->Free(pShapeBuckets);
    pShapeBuckets = nullptr;
    ShapeBucketCount = 0;
    ShapeCount = 0;
    pShapeFirst = pShapeLast = nullptr;
}

namespace
{

// A null neighbour means the end of the list, so first or last is updated in its place. Unlinked()
// is a separate mark because null already has that meaning.
void lruUnlink(VectorGlyphShape*& first, VectorGlyphShape*& last, VectorGlyphShape* s)
{
    if (!s->IsLinked()) return;
    (s->pLruPrev ? s->pLruPrev->pLruNext : first) = s->pLruNext;
    (s->pLruNext ? s->pLruNext->pLruPrev : last) = s->pLruPrev;
    s->pLruPrev = s->pLruNext = VectorGlyphShape::Unlinked();
}

// Puts s at the recently used end. s must not be linked, as its old neighbours are not touched.
void lruAppend(VectorGlyphShape*& first, VectorGlyphShape*& last, VectorGlyphShape* s)
{
    s->pLruNext = nullptr;
    s->pLruPrev = last;
    (last ? last->pLruNext : first) = s;
    last = s;
}

} // namespace

// Removes a font's shapes whether or not they have meshes, unlike the eviction in GetGlyphShape.
void GlyphCache::PurgeFontShapes(const GlyphFontHandle* font)
{
    for (uint64_t i = 0; i < ShapeBucketCount; ++i)
        for (VectorGlyphShape** p = &pShapeBuckets[i]; *p;)
        {
            VectorGlyphShape* s = *p;
            if (s->pFont != font)
            {
                // p moves on only past a shape that stays; after a removal *p is already the next
                // one.
                p = &s->pHashNext;
                continue;
            }
            *p = s->pHashNext;
            s->pHashNext = nullptr;
            lruUnlink(pShapeFirst, pShapeLast, s);
            --ShapeCount;
            s->Release();
        }
}

// Fills run for the glyph and returns a shape with a reference for the caller, or null. Null alone
// does not mean there is nothing to draw: for a plain glyph run.pOutline points at the font's data
// or at OwnOutline.
VectorGlyphShape* GlyphCache::GetGlyphShape(TextRunState& run, const ToleranceParams& tolerance,
                                            unsigned glyph, float pixelSize, bool bold, bool italic,
                                            uint16_t outline, bool)
{
    // Cleared first, so that an early return leaves no data from the previous glyph.
    run.HintedSize = run.BitmapSize = 0;
    run.pOutline = nullptr;
    run.pBitmap = nullptr;
    run.Bounds = RectF();
    run.EmSize = 1024.0f;
    run.EmOverride = 0;
    Font* font = run.pFont;
    run.SecondFontValue = font ? font->GetSecondFontValue() : 0.0f;
    if ((glyph & 0xFFFF) == Font::NoGlyph || !font) return nullptr;

    // 1. Sizes the font has its own data for.
    uint8_t hinted = 0, bitmap = 0;
    if ((font->GetFontFlags() & Font::SizedGlyphs) && pixelSize != 0.0f && pixelSize > 0.0f)
    {
        // Capped to fit the uint8_t fields and truncated: 13.7 asks for size 13. Vector and raster
        // data are asked for separately, so one, both or neither can be set.
        const int s = int(std::min(pixelSize, 255.0f));
        if (font->HasSizedVectorGlyph(glyph, s)) hinted = uint8_t(s);
        if (font->HasSizedRasterGlyph(glyph, s)) bitmap = uint8_t(s);
    }
    // The font's own outline: shape data, or decoded into the cache's scratch shape.
    auto ownOutline = [&]() -> const ShapeDataInterface*
    {
        if (const ShapeDataInterface* s = font->GetGlyphOutline(glyph)) return s;
        // OwnOutline is shared scratch: the returned pointer is good only until the next glyph is
        // decoded this way.
        OwnOutline.Clear();
        if (font->DecodeGlyphShape(glyph, 0, &OwnOutline) && !OwnOutline.IsEmpty()) return &OwnOutline;
        return nullptr;
    };
    if (!bold && !italic && !outline && !hinted && !bitmap)
    {
        if (const ShapeDataInterface* own = ownOutline())
        {
            run.pOutline = own;
            font->GetGlyphBounds(glyph, &run.Bounds);
        }
        return nullptr;
    }

    // 2. A shape made before.
    const ShapeKey key{
        run.pFontHandle,
        uint16_t(glyph),
        hinted,
        bitmap,
        uint16_t((bold ? VectorGlyphShape::Style_Bold : 0) | (italic ? VectorGlyphShape::Style_Italic : 0)),
        outline};
    VectorGlyphShape* found = nullptr;
    // ShapeCount is tested first because an empty cache may have no bucket table. The bucket count
    // is 8 or a doubling of it, so the mask gives a valid index.
    if (ShapeCount)
        for (VectorGlyphShape* s = pShapeBuckets[key.Hash() & (ShapeBucketCount - 1)]; s; s = s->pHashNext)
            if (key.Matches(s))
            {
                found = s;
                break;
            }
    auto fillRun = [&](VectorGlyphShape* s)
    {
        run.HintedSize = s->HintedSize;
        run.BitmapSize = s->BitmapSize;
        run.pOutline = s->pOutline.GetPtr();
        run.pBitmap = s->pBitmap.GetPtr();
        run.Bounds = s->Bounds;
        run.EmOverride = s->pOutline ? s->pOutline->GetEmSize() : 0;
    };
    if (found)
    {
        // Taken out and added again at the end, the shape becomes the last candidate for eviction.
        lruUnlink(pShapeFirst, pShapeLast, found);
        lruAppend(pShapeFirst, pShapeLast, found);
        fillRun(found);
        found->AddRef();
        return found;
    }

    // 3. Over the limit: drop the oldest shapes nobody draws.
    const uint64_t limit = Params.VectorShapeLimit;
    if (ShapeCount > limit)
    {
        // The work per call is bounded: with a limit of 100, 130 shapes allow 30 visits and 250
        // allow 100. A shape with meshes uses up a visit too, so the count can stay above the
        // limit.
        uint64_t visits = std::min<uint64_t>(ShapeCount - limit, limit);
        for (VectorGlyphShape* s = pShapeFirst; s && visits; --visits)
        {
            // Read before Release, which may destroy s.
            VectorGlyphShape* next = s->pLruNext;
            if (!s->HasMeshes())
            {
                lruUnlink(pShapeFirst, pShapeLast, s);
                for (VectorGlyphShape** p = &pShapeBuckets[s->Hash() & (ShapeBucketCount - 1)]; *p;
                     p = &(*p)->pHashNext)
                    if (*p == s)
                    {
                        *p = s->pHashNext;
                        break;
                    }
                s->pHashNext = nullptr;
                --ShapeCount;
                s->Release();
            }
            s = next;
        }
    }

    // 4. A new shape.
    Ptr<VectorGlyphShape> shape;
    shape.Adopt(new (pHeap) VectorGlyphShape(this));
    shape->pFont = key.pFont;
    shape->Glyph = key.Glyph;
    shape->HintedSize = hinted;
    shape->BitmapSize = bitmap;
    shape->StyleBits = key.Style;
    shape->Outline = outline;
    shape->pOutline.Adopt(new (pHeap) CompactGlyphShape());
    if (bitmap) shape->pBitmap.Adopt(new (pHeap) GlyphRasterImage());

    const float emSize = run.EmSize;
    RectF fontBounds;
    font->GetGlyphBounds(glyph, &fontBounds);
    // A sized outline has its own geometry and is measured; otherwise the font's bounds hold, and
    // measuring is left for when they are empty.
    auto boundsOf = [&](const CompactGlyphShape& s)
    {
        if (hinted) return s.IsEmpty() ? fontBounds : GlyphPathBounds(s);
        if (fontBounds.IsEmpty() && !s.IsEmpty()) return GlyphPathBounds(s);
        return fontBounds;
    };
    // The general outline does not stand in for a sized one, so hinted glyphs go through
    // DecodeGlyphShape with their size.
    const ShapeDataInterface* own = hinted ? nullptr : ownOutline();
    if (own)
    {
        // This branch also runs with no style at all when only a bitmap was found;
        // transformOutline then copies the first layer without a lean.
        shape->Bounds = fontBounds;
        transformOutline(*own, shape->pOutline.GetPtr(), tolerance, emSize, bold, italic, outline,
                         font->GetItalicPivot());
    }
    else if (bold || italic || outline)
    {
        // Decoded into a separate shape, because transformOutline reads one shape while writing
        // the other.
        Ptr<CompactGlyphShape> temp;
        temp.Adopt(new (pHeap) CompactGlyphShape());
        font->DecodeGlyphShape(glyph, hinted, temp.GetPtr());
        shape->Bounds = boundsOf(*temp);
        transformOutline(*temp, shape->pOutline.GetPtr(), tolerance, emSize, bold, italic, outline,
                         font->GetItalicPivot());
    }
    else
    {
        font->DecodeGlyphShape(glyph, hinted, shape->pOutline.GetPtr());
        shape->Bounds = boundsOf(*shape->pOutline);
    }
    if (bitmap && shape->pBitmap)
    {
        font->GetSizedRasterGlyph(glyph, bitmap, shape->pBitmap.GetPtr());
        shape->pBitmap->NominalSize = bitmap;
    }
    fillRun(shape.GetPtr());

    // 5. Into the list and the hash (which keeps a reference); the caller gets its own.
    if (!ShapeBucketCount || ShapeBucketCount * 4 < (ShapeCount + 1) * 5)
    {
        // Reached once the new shape would fill more than 4/5 of the buckets: with 8, the seventh
        // shape (32 < 35) doubles them to 16.
        const uint64_t size = ShapeBucketCount ? ShapeBucketCount * 2 : 8;
        auto* grown = static_cast<VectorGlyphShape**>(pHeap->Alloc(size_t(size) * sizeof(VectorGlyphShape*)));
        // If the allocation fails, the old table stays in use with longer chains; with no table at
        // all the shape is returned uncached.
        if (grown)
        {
            std::fill(grown, grown + size, nullptr);
            for (uint64_t i = 0; i < ShapeBucketCount; ++i)
                for (VectorGlyphShape* s = pShapeBuckets[i]; s;)
                {
                    VectorGlyphShape* next = s->pHashNext;
                    VectorGlyphShape*& head = grown[s->Hash() & (size - 1)];
                    s->pHashNext = head;
                    head = s;
                    s = next;
                }
            pHeap->Free(pShapeBuckets);
            pShapeBuckets = grown;
            ShapeBucketCount = size;
        }
    }
    if (ShapeBucketCount)
    {
        VectorGlyphShape*& head = pShapeBuckets[shape->Hash() & (ShapeBucketCount - 1)];
        shape->pHashNext = head;
        head = shape.GetPtr();
        // This reference belongs to the hash; the one below is the caller's, as the local Ptr
        // gives up its own on return.
        shape->AddRef();
        ++ShapeCount;
        lruAppend(pShapeFirst, pShapeLast, shape.GetPtr());
    }
    VectorGlyphShape* result = shape.GetPtr();
    result->AddRef();
    return result;
}

// Writes the first layer of src to out in one of two ways. Without bold or outline it keeps curves
// and styles and at most leans the points. Otherwise it flattens the curves, offsets the contours
// and writes polygons. An empty src leaves out as it was.
void GlyphCache::transformOutline(const ShapeDataInterface& src, CompactGlyphShape* out,
                                  const ToleranceParams& tolerance, float emSize, bool bold, bool italic,
                                  uint16_t outline, float pivot)
{
    ShapeReadPosition probe;
    probe.Pos = src.GetStartingPos();
    float c[6];
    unsigned styles[3];
    if (src.IsEmpty() || src.ReadPathInfo(&probe, c, styles) == 0) return;

    ToleranceParams tol = tolerance;
    // Tolerances grow with the em: at 1024 units they are 16 times the given values.
    tol.CurveTolerance *= emSize / 64.0f;
    tol.CollinearityTolerance *= emSize / 64.0f;
    // The faux italic skew pivots on the font's pivot y: x' = x + k (y + pivot).
    const float k = italic ? std::tan(-Params.ItalicSkewAngle) : 0.0f;
    Matrix2x4 m;
    m.SetIdentity();
    // The same lean as a matrix, for forEachContour. Points at y = -pivot stay put; with k = -0.25
    // and pivot 0, a point at y = -400 moves by +100 in x.
    if (italic)
    {
        m.M[0][1] = k;
        m.M[0][3] = k * pivot;
    }
    const float ws = out->GetWriteScale();

    if (!bold && !outline)
    {
        ShapeReadPosition pos;
        pos.Pos = src.GetStartingPos();
        bool first = true;
        for (unsigned info; (info = src.ReadPathInfo(&pos, c, styles)) != 0;)
        {
            if (!first && info == 2) break;
            first = false;
            if (styles[0] == styles[1])
            {
                src.SkipPathData(&pos);
                continue;
            }
            auto mx = [&](float x, float y) { return x + k * (y + pivot); };
            out->BeginPath(info, styles[0], styles[1], styles[2], mx(c[0], c[1]), c[1]);
            const int32_t sx = out->GetCurrentX(), sy = out->GetCurrentY();
            for (unsigned kind; (kind = src.ReadEdge(&pos, c)) != 0;)
            {
                if (kind == 2)
                {
                    // Control and end point are converted to out's integer units first and then
                    // taken relative to the position already written, so truncation errors do not
                    // build up along the contour.
                    const int64_t cx = int64_t(mx(c[0], c[1]) * ws), cy = int64_t(c[1] * ws);
                    const int64_t ax = int64_t(mx(c[2], c[3]) * ws), ay = int64_t(c[3] * ws);
                    const int32_t x0 = out->GetCurrentX(), y0 = out->GetCurrentY();
                    out->CurveTo(int32_t(cx - x0), int32_t(cy - y0), int32_t(ax - x0), int32_t(ay - y0));
                }
                else if (kind == 3)
                    out->LineTo(mx(c[4], c[5]), c[5]);
                else
                    out->LineTo(mx(c[0], c[1]), c[1]);
            }
            // Compared in out's integer units: a contour that has returned to its start gets no
            // extra closing edge.
            if (out->GetCurrentX() != sx || out->GetCurrentY() != sy) out->ClosePath();
            out->EndPath();
        }
        out->EndShape();
        return;
    }

    // Orientation: the contour that grows the common box decides (with the usual glyph, the outer one).
    StrokePointSink first(&StoreHeap), second(&StoreHeap), scratch(&StoreHeap);
    bool positive = true;
    {
        float bx1 = 1e10f, by1 = 1e10f, bx2 = -1e10f, by2 = -1e10f;
        ShapeReadPosition pos;
        pos.Pos = src.GetStartingPos();
        bool firstPath = true;
        for (unsigned info; (info = src.ReadPathInfo(&pos, c, styles)) != 0;)
        {
            if (!firstPath && info == 2) break;
            firstPath = false;
            if (styles[0] == styles[1])
            {
                src.SkipPathData(&pos);
                continue;
            }
            const float x0 = c[0], y0 = c[1];
            float lx = x0, ly = y0;
            // Twice the signed area as a shoelace sum that includes control points: (0,0), (10,0),
            // (10,10), (0,10) gives 200, which counts as positive.
            double area = 0;
            bool grew = false;
            auto point = [&](float x, float y)
            {
                area += double(lx) * y - double(x) * ly;
                lx = x, ly = y;
                if (x < bx1) bx1 = x, grew = true;
                if (y < by1) by1 = y, grew = true;
                if (x > bx2) bx2 = x, grew = true;
                if (y > by2) by2 = y, grew = true;
            };
            point(x0, y0);
            for (unsigned kind; (kind = src.ReadEdge(&pos, c)) != 0;)
            {
                if (kind == 2)
                {
                    point(c[0], c[1]);
                    point(c[2], c[3]);
                }
                else if (kind == 3)
                {
                    point(c[0], c[1]);
                    point(c[2], c[3]);
                    point(c[4], c[5]);
                }
                else
                    point(c[0], c[1]);
            }
            point(x0, y0);
            // The last contour to grow the box wins, so an outer contour decides even if its hole
            // came first; a hole read after it grows nothing.
            if (grew) positive = area > 0;
        }
    }

    StrokerImpl stroker(&StrokeHeap);
    stroker.SetToleranceParams(tol);
    stroker.SetLineJoin(Join_Miter);
    stroker.SetMiterLimit(3.0f);
    // With outline alone the width is 0, but the contours still pass through the offset step,
    // since the code below reads them from first.
    stroker.SetHalfWidth(bold ? emSize * Params.BoldWidthRatio * 0.5f : 0.0f);
    // Strokes widen horizontally only: y is stretched a thousandfold while the offset is taken.
    forEachContour(src, m, 1.0f, tol, &scratch,
                   [&](const StrokePointSink& pts, StrokePointSink::PathRange r)
                   {
                       for (uint32_t i = 0; i < r.Count; ++i)
                       {
                           const PointF p = pts.GetPoint(r.Start + i);
                           // Scaled back later, a half width of 20 still moves 20 in x but only
                           // 0.02 in y. Curves were flattened before the stretch, so tol applies
                           // to the true proportions.
                           stroker.AddVertex(p.x, p.y * 1000.0f);
                       }
                       stroker.ClosePath();
                       stroker.GenerateOffsetContour(&first, !positive);
                   });
    StrokePointSink* result = &first;
    const float yBack = 0.001f;
    if (outline)
    {
        // The stroker is reused with the outline's own width. y is scaled back before these points
        // go in, so this stroke is as wide vertically as horizontally.
        stroker.SetHalfWidth(float(outline) * Params.OutlineWidthRatio * emSize * 0.5f);
        for (uint32_t i = 0; i < first.GetPathCount(); ++i)
        {
            const StrokePointSink::PathRange r = first.GetPath(i);
            if (r.Count <= 2) continue;
            for (uint32_t j = 0; j < r.Count; ++j)
            {
                const PointF p = first.GetPoint(r.Start + j);
                stroker.AddVertex(p.x, p.y * yBack);
            }
            stroker.ClosePath();
            stroker.GenerateStroke(&second);
        }
        result = &second;
    }
    // second was built from points already scaled back, while first still carries the thousandfold
    // y.
    const float ry = outline ? 1.0f : yBack;
    unsigned written = 0;
    for (uint32_t i = 0; i < result->GetPathCount(); ++i)
    {
        const StrokePointSink::PathRange r = result->GetPath(i);
        if (r.Count <= 2) continue;
        const PointF p0 = result->GetPoint(r.Start);
        // The first path written gets 2, which the readers above take as the start of a layer, and
        // later ones get 1. Fill styles 1 and 0 differ, so those readers do not skip the path.
        out->BeginPath(written++ ? 1 : 2, 1, 0, 0, p0.x, p0.y * ry);
        const int32_t sx = out->GetCurrentX(), sy = out->GetCurrentY();
        for (uint32_t j = 1; j < r.Count; ++j)
        {
            const PointF p = result->GetPoint(r.Start + j);
            out->LineTo(p.x, p.y * ry);
        }
        if (out->GetCurrentX() != sx || out->GetCurrentY() != sy) out->ClosePath();
        out->EndPath();
    }
    out->EndShape();
    stroker.Clear();
    // The sinks are emptied before StoreHeap, which they were built on, is released.
    first.Clear();
    second.Clear();
    scratch.Clear();
    StoreHeap.ClearAndRelease();
}

} // namespace Lodestone::Render

// ShapeMeshProvider's draw layers, meshes and fills. Layers are built once on the definition's
// thread; GetData runs on the render thread with the HAL's mesh generator and converts its output
// in stack batches.
#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"
#include "render/Curves.h"
#include "render/FillData.h"
#include "render/HAL.h"
#include "render/MeshGenerator.h"
#include "render/MorphInterpolator.h"
#include "render/RenderLimits.h"
#include "render/Scale9Grid.h"
#include "render/ShapeBounds.h"
#include "render/ShapeData.h"
#include "render/TessellatorInterface.h"
#include "render/VertexOutput.h"

#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>

namespace Lodestone::Render
{

namespace
{

// Scale-9 meshes are built in the view's space: the grid's back matrix is undone by this.
Matrix2x4 gridResultSpace(const MeshRequest& mesh)
{
    Matrix2x4 m;
    m.SetToAppend(mesh.pScale9->ShapeMatrix, mesh.ViewMatrix);
    return m;
}

constexpr unsigned Batch = 256;
// Both factor bytes of a vertex from its low flag nibble.
constexpr auto FactorPairs = []
{
    std::array<uint16_t, 16> t{};
    // The low bits of the nibble pick the first factor's byte and the high bits the second's,
    // which goes into the upper half so that a little-endian store puts it after the first.
    for (unsigned i = 0; i < 16; ++i)
        t[i] = uint16_t(TessVertexFactorBytes[i & TessVertex_CoverageMask] |
                        (TessVertexFactorBytes[i >> TessVertexSecondFactorShift] << 8));
    return t;
}();
// Just inside the signed 16-bit range, so that positions scaled to it by writeOutput can still be
// rounded without reaching the clamp in StorePosition.
constexpr float MeshRange = 32764.0f;
constexpr int32_t Fill_ImageMesh = 11; // image fill drawn with the grid mesh's own vertex format

// Style indices come from files: one past the count (and anything beyond) means no style.
inline unsigned CheckedStyle(unsigned index, unsigned count)
{
    // Indices count from 1, so an index equal to the count is still the last style.
    return index <= count ? index : 0;
}

// Work memory beyond the inline buffers, from the global heap; trivially copyable elements only.
template <class T>
class HeapBuffer
{
public:
    HeapBuffer() = default;
    // The destructor frees pData, so a copied buffer would free the same block twice.
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    ~HeapBuffer() { Memory::Free(pData); }
    // Zero-filled; null when the heap refuses.
    T* Allocate(std::size_t count)
    {
        // The old block goes first, so nothing carries over from one Allocate to the next. A user
        // that must keep its contents while growing needs a second buffer, as PathEntries has.
        Memory::Free(pData);
        pData = static_cast<T*>(Memory::Alloc(count * sizeof(T)));
        if (pData) std::memset(static_cast<void*>(pData), 0, count * sizeof(T));
        return pData;
    }
    T* Get() const { return pData; }
    void Release()
    {
        Memory::Free(pData);
        pData = nullptr;
    }

private:
    T* pData = nullptr;
};

// The path entries of the layer builder: 32 inline, then on the heap, doubling.
struct PathEntry
{
    unsigned Group;
    // Reader state from before the path's header, so that a later walk can start by reading that
    // header again.
    ShapeReadPosition Pos;
    unsigned Fill0, Fill1, Stroke;
};

// Grows by alternating between two heap buffers, because Allocate drops what its own buffer held.
// pData points into this very object until the first growth; the uncopyable buffers also keep the
// class from being copied, which would leave that pointer aimed at the wrong object.
class PathEntries
{
public:
    PathEntry* begin() { return pData; }
    PathEntry* end() { return pData + Size; }
    bool Push(const PathEntry& e)
    {
        if (Size == Capacity)
        {
            HeapBuffer<PathEntry>& next = Heap[Which ^ 1];
            // On refusal pData, Size and Capacity are untouched, so the entries pushed so far stay
            // usable.
            if (!next.Allocate(Capacity * 2)) return false;
            std::copy(pData, pData + Size, next.Get());
            pData = next.Get();
            // Released only after the copy, since pData pointed into it. The 33rd push moves the
            // inline entries to Heap[1] with room for 64 and releases the still empty Heap[0]; the
            // 65th moves them to Heap[0] with room for 128 and frees Heap[1].
            Heap[Which].Release();
            Which ^= 1;
            Capacity *= 2;
        }
        pData[Size++] = e;
        return true;
    }

private:
    PathEntry Inline[32];
    HeapBuffer<PathEntry> Heap[2];
    unsigned Which = 0;
    PathEntry* pData = Inline;
    unsigned Size = 0, Capacity = 32;
};

#if !defined(__SSE2__)
// Rounds halves away from zero into the 16-bit range (NaN gives the low end).
inline int16_t ToI16(float v)
{
    // 2.5 becomes 3 and -2.5 becomes -3. NaN fails this comparison and also the one below, which
    // sends it to -32768.
    if (std::fabs(v) < 32767.0f) [[likely]]
        return int16_t(int(v + std::copysign(0.5f, v)));
    return v > 0 ? int16_t(32767) : int16_t(-32768); // NaN too
}
#endif

// Both coordinates at once where SSE2 exists: max/min clamp (NaN gives the low end) and a
// saturating pack.
inline void StorePosition(const TessVertex& v, ShapeVertex* o)
{
#if defined(__SSE2__)
    // One 8-byte load takes x and y together, so y must directly follow x in TessVertex.
    const __m128 p = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v.x)));
    // Half with the sign of each coordinate is added before the truncating conversion, which
    // rounds halves away from zero as ToI16 does.
    const __m128 sign = _mm_and_ps(p, _mm_set1_ps(-0.0f));
    __m128 r = _mm_add_ps(p, _mm_or_ps(sign, _mm_set1_ps(0.5f)));
    // The operand order matters: the SSE maximum returns its second operand when either is NaN, so
    // the bound has to stand second. Clamping before the conversion also keeps huge values from
    // turning into the integer conversion's overflow result.
    r = _mm_min_ps(_mm_max_ps(r, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i i = _mm_packs_epi32(_mm_cvttps_epi32(r), _mm_setzero_si128());
    const uint32_t xy = uint32_t(_mm_cvtsi128_si32(i));
    // Writes x and y in one go, which relies on the two 16-bit fields lying side by side in
    // ShapeVertex.
    std::memcpy(&o->x, &xy, 4);
#else
    o->x = ToI16(v.x);
    o->y = ToI16(v.y);
#endif
}

// One batch of tessellator vertices into shape vertices. Branch-free per vertex: the flags of
// neighbouring vertices change too often for predictions to hold. colors[0] is 0.
template <bool Stroke>
void ConvertVertices(const TessVertex* in, ShapeVertex* out, unsigned n, const uint32_t* colors,
                     unsigned count, uint32_t strokeColor)
{
    for (unsigned i = 0; i < n; ++i)
    {
        const TessVertex& v = in[i];
        const unsigned flags = v.Flags;
        uint32_t c = strokeColor;
        // The stroke variant never touches colors, for which writeOutput passes null.
        if constexpr (!Stroke)
        {
            // An index past the table falls back to entry 0, which is transparent. That also
            // covers a count of 0, left when the colour table could not be allocated.
            const uint32_t c0 = colors[v.Styles[0] < count ? v.Styles[0] : 0];
            const uint32_t c1 = colors[v.Styles[1] < count ? v.Styles[1] : 0];
            const uint32_t pick = (flags & TessVertex_SecondStyle) ? c1 : c0;
            // Averages all four channels in one addition. The mask removes the bit that each shift
            // pushes into the neighbouring channel, so two halves add up to 0xFE at most and
            // cannot carry. The result may be one too low: 0xFF and 0x01 give 0x7F, not 0x80.
            const uint32_t mix = ((c0 >> 1) & 0x7F7F7F7Fu) + ((c1 >> 1) & 0x7F7F7F7Fu);
            // The order sets the precedence: no colour beats blending, and blending beats the
            // choice between first and second style.
            c = (flags & TessVertex_BlendStyles) ? mix : pick;
            c = (flags & TessVertex_NoColor) ? 0 : c;
        }
        ShapeVertex o;
        StorePosition(v, &o);
        o.Color = c;
        const uint32_t factors = FactorPairs[flags & 15];
        std::memcpy(&o.Factor0, &factors, 4); // the two factor bytes and the zero padding
        out[i] = o;
    }
}

} // namespace

// Walks the paths of one layer group, through the interpolator when morphing.
class ShapeMeshProvider::LayerReader
{
public:
    LayerReader(const ShapeMeshProvider& p, unsigned layer, float ratio)
        : Provider(p), Ratio(ratio), FillCount(p.pShape->GetFillStyleCount()),
          StrokeCount(p.pShape->GetStrokeStyleCount())
    {
        // The stored start is copied into this reader, because walking advances the position and
        // other walks begin from the same entry.
        const ShapeReadPosition& start = p.LayerStarts[layer];
        if (p.pInterpolator)
        {
            // Both float shapes are written record for record alike: their offsets agree.
            Morph.Start = start;
            Morph.End.Pos = start.Pos;
        }
        else
            Plain = start;
    }

    // 0 at the end of the layer group.
    unsigned NextPath(float c[2], unsigned st[3])
    {
        const unsigned r = Provider.pInterpolator ? Provider.pInterpolator->ReadPathInfo(&Morph, Ratio, c, st)
                                                  : Provider.pShape->ReadPathInfo(&Plain, c, st);
        // The layer's first path may itself open a group and so report 2; a later 2 belongs to the
        // next group and ends this one. That header has been consumed by then, so the reader is
        // spent once it returns 0.
        if (!r || (r == 2 && !First)) return 0;
        First = false;
        st[0] = CheckedStyle(st[0], FillCount);
        st[1] = CheckedStyle(st[1], FillCount);
        st[2] = CheckedStyle(st[2], StrokeCount);
        return r;
    }
    // Must be called until it returns 0, or replaced by Skip, before the next NextPath: that is
    // what consumes the path's end mark.
    unsigned NextEdge(float c[6])
    {
        return Provider.pInterpolator ? Provider.pInterpolator->ReadEdge(&Morph, Ratio, c)
                                      : Provider.pShape->ReadEdge(&Plain, c);
    }
    void Skip()
    {
        if (Provider.pInterpolator)
            Provider.pInterpolator->SkipPathData(&Morph);
        else
            Provider.pShape->SkipPathData(&Plain);
    }

private:
    const ShapeMeshProvider& Provider;
    float Ratio;
    unsigned FillCount, StrokeCount;
    // Only one of the two positions is in use, Morph when the provider has an interpolator and
    // Plain otherwise.
    ShapeReadPosition Plain;
    MorphReadPosition Morph;
    bool First = true;
};

ShapeMeshProvider::ShapeMeshProvider() = default;

ShapeMeshProvider::ShapeMeshProvider(ShapeDataInterface* shape, ShapeDataInterface* endShape)
{
    AttachShape(shape, endShape);
}

ShapeMeshProvider::~ShapeMeshProvider()
{
    // Release has already handed the keys back on the counted path; this call serves a provider
    // destroyed in another way.
    KeyHandle.Release();
}

void ShapeMeshProvider::Release()
{
    // The exchange gives the count from before the subtraction, so 1 means that this was the last
    // reference.
    if (AtomicOps::ExchangeAdd(&RefCount, -1) != 1) return;
    KeyHandle.Release();
    delete this;
}

void ShapeMeshProvider::AttachShape(ShapeDataInterface* shape, ShapeDataInterface* endShape)
{
    pShape.SetPtr(shape);
    pEndShape.SetPtr(endShape);
    // Later code takes the mere presence of an interpolator to mean a morph, so one from an
    // earlier attach must not survive.
    pInterpolator.Clear();
    HasMorphGradients = false;
    // The record compares the tessellator, layer, ratio, matrix and tolerance but not the shape,
    // so a failure of the old shape could otherwise match a request for the new one.
    LastFailedFill = FailedFill();
    if (shape && endShape)
    {
        pInterpolator.Adopt(new MorphInterpolator());
        HasMorphGradients = pInterpolator->Build(shape, endShape);
    }
    // Comes last because the layers of a morph are read from the start shape that the
    // interpolator's Build has prepared.
    buildLayers();
}

bool ShapeMeshProvider::isComplexFill(unsigned style) const
{
    if (!style || style > pShape->GetFillStyleCount()) return false;
    FillStyleType fs;
    pShape->GetFillStyle(style, &fs);
    return fs.pFill.GetPtr() != nullptr;
}

// Works in two passes. The first walks the stream and records each path that has an edge and a
// valid style, with its group number. The second turns each group into at most one fill layer,
// followed by one layer for each distinct stroke style. Layers, LayerStarts and FillKeys are
// rebuilt from nothing, so calling it again is fine.
void ShapeMeshProvider::buildLayers()
{
    Layers.Clear();
    FillKeys.Clear();
    LayerStarts.Clear();
    HasStrokes = false;
    IdentityBounds = RectF();
    if (!pShape) return;

    // A morph must be walked through its converted start shape, because LayerReader later uses the
    // recorded offsets for both ends.
    const ShapeDataInterface* reader = pInterpolator ? pInterpolator->GetStartFloat() : pShape.GetPtr();
    const unsigned fillCount = pShape->GetFillStyleCount(), strokeCount = pShape->GetStrokeStyleCount();

    PathEntries entries;
    ShapeReadPosition pos;
    pos.Pos = reader->GetStartingPos();
    unsigned group = 0;
    bool recorded = false;
    float c[6];
    unsigned st[3];
    for (;;)
    {
        // Taken before the header is read, since LayerReader reads that header again.
        const ShapeReadPosition start = pos;
        const unsigned r = reader->ReadPathInfo(&pos, c, st);
        if (!r) break;
        // New-shape marks before the first recorded path do not count. Gaps in the numbering do no
        // harm later, as the second pass only compares neighbours for equality.
        if (r == 2 && recorded) ++group;
        unsigned edges = 0;
        // The edges have to be read even for a path that is dropped, because that moves the
        // position to the next header.
        while (reader->ReadEdge(&pos, c))
            ++edges;
        st[0] = CheckedStyle(st[0], fillCount);
        st[1] = CheckedStyle(st[1], fillCount);
        st[2] = CheckedStyle(st[2], strokeCount);
        if (edges && (st[0] || st[1] || st[2]))
        {
            // When memory runs out the walk stops, and the layers are built from the paths
            // gathered so far.
            if (!entries.Push({group, start, st[0], st[1], st[2]})) break;
            recorded = true;
        }
    }

    for (PathEntry* g = entries.begin(); g != entries.end();)
    {
        // Group numbers never fall during the walk, so the entries of one group lie next to each
        // other.
        PathEntry* groupEnd = g;
        while (groupEnd != entries.end() && groupEnd->Group == g->Group)
            ++groupEnd;
        // Layers and LayerStarts run in parallel and are indexed alike, so they are extended only
        // together. Each layer starts at the first recorded path of its group, even when its own
        // stroke first appears later.
        auto addLayer = [&](const DrawLayerType& layer)
        {
            Layers.PushBack(layer);
            LayerStarts.PushBack(g->Pos);
        };

        bool anyFill = false;
        for (PathEntry* e = g; e != groupEnd; ++e)
            anyFill |= e->Fill0 != e->Fill1;
        if (anyFill)
        {
            DrawLayerType layer;
            layer.StartPos = g->Pos.Pos;
            layer.FirstFill = unsigned(FillKeys.GetSize());
            for (PathEntry* e = g; e != groupEnd; ++e)
            {
                if (e->Fill0 == e->Fill1) continue;
                for (unsigned f : {e->Fill0, e->Fill1})
                {
                    if (!f) continue;
                    // Plain colours travel in the vertices, so they all share key 0, while an
                    // image or gradient keeps its own style index. With 1 and 2 plain and 3 a
                    // bitmap, paths 1/0, 2/0 and 3/1 give the keys 0 and 3 and a FillCount of 2.
                    const unsigned key = isComplexFill(f) ? f : 0;
                    bool seen = false;
                    // Searches this layer's own stretch of FillKeys only; another layer using the
                    // same fill gets its own entry.
                    for (unsigned i = layer.FirstFill; i < FillKeys.GetSize(); ++i)
                        seen |= FillKeys[i] == key;
                    if (seen) continue;
                    FillKeys.PushBack(key);
                    ++layer.FillCount;
                }
            }
            addLayer(layer);
        }
        for (PathEntry* e = g; e != groupEnd; ++e)
        {
            if (!e->Stroke) continue;
            bool seen = false;
            // Looks back over the group's earlier entries, so layers come in order of first use:
            // strokes 2, 1, 2 give a layer for 2 and then one for 1.
            for (PathEntry* p = g; p != e; ++p)
                seen |= p->Stroke == e->Stroke;
            if (seen) continue;
            DrawLayerType layer;
            layer.StartPos = g->Pos.Pos;
            // A stroke has one fill and no entry in FillKeys; getComplexFill therefore tests
            // StrokeStyle before it looks at the keys.
            layer.FillCount = 1;
            layer.StrokeStyle = e->Stroke;
            addLayer(layer);
            HasStrokes = true;
        }
        g = groupEnd;
    }

    // buildImageMesh uses these bounds as the rectangle of a nine-piece picture.
    IdentityBounds = identityBounds();

    // Morphs get no image flags, so their layers go through the tessellator even under a grid.
    if (pInterpolator) return;
    if (Layers.GetSize() == 9 && fillCount == 9 && strokeCount == 0)
    {
        // Nine image pieces of one scale-9 picture draw as one grid mesh.
        const Image* image = nullptr;
        bool nine = true;
        for (unsigned i = 1; i <= 9 && nine; ++i)
        {
            FillStyleType fs;
            pShape->GetFillStyle(i, &fs);
            const Image* img = fs.pFill ? fs.pFill->pImage.GetPtr() : nullptr;
            if (i == 1) image = img;
            // All nine fills must point at the very same image object; a fill without an image
            // ends the search.
            nine = img && img == image;
        }
        if (nine)
        {
            // The first layer stays to stand for the whole picture, and both parallel arrays are
            // cut alike.
            Layers.Resize(1);
            LayerStarts.Resize(1);
            Layers[0].ImageFlags = Image_NinePiece;
            return;
        }
    }
    for (unsigned i = 0; i < Layers.GetSize(); ++i)
        if (!Layers[i].StrokeStyle && isSingleImage(i)) Layers[i].ImageFlags = Image_Single;
}

// The layer is one unrotated, clipped bitmap rectangle and nothing else of its group.
bool ShapeMeshProvider::isSingleImage(unsigned layer) const
{
    // A copy, so that the walk below leaves the layer's stored start alone.
    ShapeReadPosition pos = LayerStarts[layer];
    float c[6];
    unsigned st[3];
    const unsigned fillCount = pShape->GetFillStyleCount();
    if (!pShape->ReadPathInfo(&pos, c, st)) return false;
    const unsigned f0 = CheckedStyle(st[0], fillCount), f1 = CheckedStyle(st[1], fillCount);
    // Exactly one side may be filled, and the path may carry no stroke.
    if (st[2] || (f0 != 0) == (f1 != 0)) return false;
    FillStyleType fs;
    pShape->GetFillStyle(f0 ? f0 : f1, &fs);
    if (!fs.pFill || !fs.pFill->pImage || fs.pFill->WrapMode != 1) return false;
    const Matrix2x4& m = fs.pFill->ImageMatrix;
    // One entry of the first column must be nearly zero, so the image's x axis runs along an axis
    // of the shape; a quarter turn passes as well. Writing the test as a negated comparison
    // rejects NaN entries too.
    if (!(std::fabs(m.M[0][0]) <= 1e-6f || std::fabs(m.M[1][0]) <= 1e-6f)) return false;
    pShape->SkipPathData(&pos);
    const unsigned next = pShape->ReadPathInfo(&pos, c, st);
    // The next header must be the end or a new group, otherwise a second path shares this layer.
    return next == 0 || next == 2;
}

unsigned ShapeMeshProvider::GetFillCount(unsigned layer, unsigned) const
{
    return layer < Layers.GetSize() ? Layers[layer].FillCount : 0;
}

// Finds the image or gradient behind a layer's fill. The style structs are locals, so hold carries
// the reference that keeps the returned pointer alive, and the caller must keep it as long as the
// pointer. The style index refers to the stroke styles for a stroke layer and to the fill styles
// otherwise; it is 0 when there is no such fill.
const ComplexFill* ShapeMeshProvider::getComplexFill(unsigned layer, unsigned fillIndex,
                                                     Ptr<ComplexFill>* hold, unsigned* styleIndex) const
{
    *styleIndex = 0;
    if (layer >= Layers.GetSize()) return nullptr;
    const DrawLayerType& l = Layers[layer];
    if (l.StrokeStyle)
    {
        StrokeStyleType ss;
        pShape->GetStrokeStyle(l.StrokeStyle, &ss);
        *hold = ss.pFill;
        *styleIndex = l.StrokeStyle;
        return hold->GetPtr();
    }
    if (fillIndex >= l.FillCount) return nullptr;
    const unsigned key = FillKeys[l.FirstFill + fillIndex];
    // Key 0 stands for the layer's plain colours, which have no resource behind them.
    if (!key) return nullptr;
    FillStyleType fs;
    pShape->GetFillStyle(key, &fs);
    *hold = fs.pFill;
    *styleIndex = key;
    return hold->GetPtr();
}

void ShapeMeshProvider::GetFillData(FillData* out, unsigned layer, unsigned fillIndex,
                                    unsigned meshFlags) const
{
    if (meshFlags & MeshFlag_Mask)
    {
        *out = FillData(Fill_Mask);
        out->pFormat = &ShapeVertexFormat;
        return;
    }
    Ptr<ComplexFill> hold;
    unsigned style;
    const ComplexFill* cf = getComplexFill(layer, fillIndex, &hold, &style);
    if (cf && cf->pImage)
    {
        *out = FillData(cf->pImage.GetPtr(), uint16_t(cf->WrapMode | (cf->SampleMode << 8)));
        out->pFormat = &ShapeVertexFormat;
        // Indexing Layers is in range here, because getComplexFill returns null for a layer past
        // the end. The switched format is the one buildImageMesh writes.
        if (Layers[layer].ImageFlags && (meshFlags & MeshFlag_ImageFill))
        {
            out->Type = Fill_ImageMesh;
            out->pFormat = &ImageVertexFormat;
        }
    }
    else if (cf && cf->pGradient)
    {
        *out = FillData(cf->pGradient.GetPtr());
        out->pFormat = &ShapeVertexFormat;
    }
    else
    {
        *out = FillData(Fill_VColor);
        out->pFormat = &ShapeVertexFormat;
    }
}

RectF ShapeMeshProvider::layerBounds(unsigned layer, unsigned fillStyle, float ratio) const
{
    LayerReader reader(*this, layer, ratio);
    const bool stroke = Layers[layer].StrokeStyle != 0;
    bool any = false;
    CurveBounds b(PointF{});
    float c[6];
    unsigned st[3];
    while (reader.NextPath(c, st))
    {
        // In a fill layer, paths with equal sides are left out just as feedFills leaves them out,
        // so the bounds follow what is drawn.
        const bool uses = stroke ? st[2] == Layers[layer].StrokeStyle
                                 : st[0] != st[1] && (!fillStyle || st[0] == fillStyle || st[1] == fillStyle);
        if (!uses)
        {
            reader.Skip();
            continue;
        }
        PointF pen{c[0], c[1]};
        while (const unsigned k = reader.NextEdge(c))
        {
            // The box restarts at the first real pen position; otherwise the origin it was
            // constructed with would always be inside.
            if (!any) b = CurveBounds(pen);
            any = true;
            b.Include(pen);
            if (k == 1)
                b.Include({c[0], c[1]});
            else if (k == 2)
                IncludeQuadBounds(b, Matrix2x4::Identity, pen, {c[0], c[1]}, {c[2], c[3]});
            else
                IncludeCubicBounds(b, Matrix2x4::Identity, pen, {c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]});
            // The pen moves to the edge's end point, the last pair read: the first pair for a
            // line, the second for a quadratic, the third for a cubic.
            pen = k == 1 ? PointF{c[0], c[1]} : k == 2 ? PointF{c[2], c[3]} : PointF{c[4], c[5]};
        }
    }
    return any ? RectF{b.MinX, b.MinY, b.MaxX, b.MaxY} : RectF();
}

// Builds the matrix from mesh positions to the fill's image or gradient. Without a grid
// writeOutput leaves vertices in shape space, so the fill's own matrix is enough; with one they
// lie in the grid's result space and must first be taken back. The texture step is appended last,
// and only with a renderer. Plain fills keep the identity.
void ShapeMeshProvider::GetFillMatrix(HAL* renderer, const MeshRequest& mesh, Matrix2x4* out, unsigned layer,
                                      unsigned fillIndex, unsigned) const
{
    out->SetIdentity();
    Ptr<ComplexFill> hold;
    unsigned style;
    const ComplexFill* cf = getComplexFill(layer, fillIndex, &hold, &style);
    if (!cf) return;
    Matrix2x4 m = cf->ImageMatrix;
    // At ratio 0 the start matrix is exact, which saves the two inversions.
    if (pInterpolator && mesh.MorphRatio != 0.0f)
    {
        ShapeDataInterface* end = pEndShape.GetPtr();
        Ptr<ComplexFill> endFill;
        // The two shapes pair their styles by index. When the end shape has no such style or no
        // complex fill there, the start matrix is kept.
        if (Layers[layer].StrokeStyle && style <= end->GetStrokeStyleCount())
        {
            StrokeStyleType ss;
            end->GetStrokeStyle(style, &ss);
            endFill = ss.pFill;
        }
        else if (!Layers[layer].StrokeStyle && style <= end->GetFillStyleCount())
        {
            FillStyleType fs;
            end->GetFillStyle(style, &fs);
            endFill = fs.pFill;
        }
        if (endFill)
        {
            // Mixing the inverses keeps a morphing bitmap's texels moving in a straight line.
            const Matrix2x4 a = m.GetInverse(), b = endFill->ImageMatrix.GetInverse();
            Matrix2x4 mix;
            for (unsigned r = 0; r < 2; ++r)
                for (unsigned k = 0; k < 4; ++k)
                    mix.M[r][k] = a.M[r][k] + (b.M[r][k] - a.M[r][k]) * mesh.MorphRatio;
            m = mix.GetInverse();
        }
    }
    Matrix2x4 r = m;
    if (mesh.pScale9)
    {
        // A grid stretches its areas differently, so no single matrix describes it. The code fits
        // one to the bounds of just this fill, or of the whole layer for a stroke.
        const RectF b = layerBounds(layer, Layers[layer].StrokeStyle ? 0 : style, mesh.MorphRatio);
        Matrix2x4 mapping;
        if (!b.IsEmpty())
        {
            const Scale9GridTransform t(*mesh.pScale9, mesh.ViewMatrix, gridResultSpace(mesh));
            const PointF p0 = t.TransformPoint(b.x1, b.y1), p1 = t.TransformPoint(b.x2, b.y1),
                         p2 = t.TransformPoint(b.x2, b.y2);
            // Three corners, top left, top right and bottom right in stored order, are enough to
            // fix an affine map.
            const float src[6] = {b.x1, b.y1, b.x2, b.y1, b.x2, b.y2};
            const float dst[6] = {p0.x, p0.y, p1.x, p1.y, p2.x, p2.y};
            Matrix2x4::MapParallelogram(&mapping, src, dst);
        }
        // The inverse leads from the grid's result back to shape space, where the fill matrix
        // applies.
        r = mapping.GetInverse();
        r.Append(m);
    }
    if (cf->pImage && renderer)
    {
        Matrix2x4 tex;
        const_cast<Image*>(cf->pImage.GetPtr())->GetUVGenMatrix(&tex, renderer->GetTextureManager());
        r.Append(tex);
    }
    *out = r;
}

// Stands in for a mesh that is empty or cannot be built: one vertex and a triangle using it three
// times, which covers no area. The request still succeeds this way, and false is left for an
// output that refuses Begin.
bool ShapeMeshProvider::writeDegenerate(VertexOutput* output)
{
    VertexOutputFill fill;
    fill.VertexCount = 1;
    fill.IndexCount = 3;
    fill.pFormat = &ShapeVertexFormat;
    fill.MergeFlags = 1;
    if (!output->Begin(&fill, 1, Matrix2x4::Identity)) return false;
    const ShapeVertex v{};
    const uint16_t idx[3] = {0, 0, 0};
    output->SetVertices(0, 0, &v, 1);
    output->SetIndices(0, 0, idx, 3);
    output->End();
    return true;
}

// Style colours of a fill layer's writer, mixed once per request rather than per vertex.
struct ShapeMeshProvider::StyleColors
{
    // Index 0 takes an entry as well, so up to 63 fill styles fit without the heap.
    uint32_t Inline[64] = {};
    HeapBuffer<uint32_t> Heap;
    uint32_t* p = Inline;
    unsigned Count = 0;

    uint32_t operator[](unsigned style) const { return style < Count ? p[style] : 0; }
};

void ShapeMeshProvider::mixStyleColors(float ratio, StyleColors* colors) const
{
    const unsigned n = pShape->GetFillStyleCount() + 1;
    if (n > 64)
    {
        // On refusal Count stays 0 and p stays on the zeroed inline table, so lookups give 0 and
        // the shape comes out without colour instead of reading past the table.
        if (!colors->Heap.Allocate(n)) return;
        colors->p = colors->Heap.Get();
    }
    colors->Count = n;
    colors->p[0] = 0;
    ShapeDataInterface* end = pInterpolator && ratio != 0.0f ? pEndShape.GetPtr() : nullptr;
    for (unsigned i = 1; i < n; ++i)
    {
        FillStyleType fs;
        pShape->GetFillStyle(i, &fs);
        // A style that the end shape lacks keeps its start colour.
        if (end && i <= end->GetFillStyleCount())
        {
            FillStyleType fe;
            end->GetFillStyle(i, &fe);
            fs.Color = Color::Blend(Color(fs.Color), Color(fe.Color), ratio).ToColor32();
        }
        colors->p[i] = fs.Color;
    }
}

// Turns a stroker's or tessellator's result into shape vertices. It undoes meshMatrix, fits the
// points to the 16-bit range, describes each non-empty mesh as one fill of the output, and then
// copies vertices and triangles in batches. Strokes pass their single colour in; fills look theirs
// up by style.
bool ShapeMeshProvider::writeOutput(TessellatorInterface* src, const Matrix2x4& meshMatrix, unsigned layer,
                                    float ratio, uint32_t strokeColor, VertexOutput* output) const
{
    const DrawLayerType& l = Layers[layer];
    // The points were fed in already transformed by meshMatrix, so they are taken back first, and
    // the fit to the range below then works on the final positions.
    src->Transform(meshMatrix.GetInverse());
    Matrix2x4 vertexMatrix;
    src->MapBoundsToRect(&vertexMatrix, -MeshRange, -MeshRange, MeshRange, MeshRange);

    // Style index -> position of its key within the layer's fills.
    const unsigned styles = pShape->GetFillStyleCount() + 1;
    unsigned tableInline[64] = {};
    HeapBuffer<unsigned> tableHeap;
    unsigned* table = tableInline;
    if (!l.StrokeStyle && styles > 64)
    {
        table = tableHeap.Allocate(styles);
        if (!table) return writeDegenerate(output);
    }
    if (!l.StrokeStyle)
        for (unsigned i = 0; i < l.FillCount; ++i)
            table[FillKeys[l.FirstFill + i]] = i;
    auto fillIndexOf = [&](unsigned style) { return l.StrokeStyle || style >= styles ? 0u : table[style]; };

    const unsigned meshCount = src->GetMeshCount();
    VertexOutputFill fillsInline[8];
    HeapBuffer<VertexOutputFill> fillsHeap;
    VertexOutputFill* fills = fillsInline;
    if (meshCount > 8)
    {
        fills = fillsHeap.Allocate(meshCount);
        if (!fills) return writeDegenerate(output);
    }
    unsigned fillCount = 0;
    uint64_t vertexSum = 0;
    for (unsigned i = 0; i < meshCount; ++i)
    {
        const unsigned vc = src->GetMeshVertexCount(i), tc = src->GetMeshTriangleCount(i);
        // Empty meshes are dropped, so positions in fills can differ from the source's mesh
        // numbers; MeshIndex keeps the latter for the copy loop.
        if (!vc || !tc) continue;
        TessMesh tm;
        src->GetMesh(i, &tm);
        VertexOutputFill& f = fills[fillCount++];
        f.VertexCount = vc;
        f.IndexCount = tc * 3;
        f.pFormat = &ShapeVertexFormat;
        f.FillIndex0 = fillIndexOf(tm.Style1);
        f.FillIndex1 = fillIndexOf(tm.Style2);
        f.MergeFlags = ((tm.Flags1 | tm.Flags2) & TessMesh_Complex) ? 3 : 1;
        f.MeshIndex = i;
        vertexSum += vc;
    }
    // The limit applies to the sum over all meshes, because the triangle indices have 16 bits. The
    // 64-bit sum cannot wrap. buildFill stops before this point, whereas stroke results arrive
    // here unchecked.
    if (vertexSum >= 65536)
    {
        LogMessageById(LogMessageId::Warning,
                       "Render_ShapeMeshProvider: More than 65535 vertices, the shape cannot be displayed");
        return writeDegenerate(output);
    }
    if (!fillCount) return writeDegenerate(output);

    StyleColors colors;
    if (!l.StrokeStyle) mixStyleColors(ratio, &colors);
    // Begin follows the last exit through writeDegenerate, which calls Begin itself. From here on
    // the function runs through to End.
    if (!output->Begin(fills, fillCount, vertexMatrix)) return false;
    TessVertex in[Batch];
    ShapeVertex out[Batch];
    uint16_t indices[Batch * 3];
    for (unsigned f = 0; f < fillCount; ++f)
    {
        TessMesh tm;
        src->GetMesh(fills[f].MeshIndex, &tm);
        unsigned first = 0;
        // Vertices are fetched until the source gives none; first is where the next batch lands
        // within this fill.
        while (const unsigned n = src->GetVertices(&tm, in, Batch))
        {
            if (l.StrokeStyle)
                ConvertVertices<true>(in, out, n, nullptr, 0, strokeColor);
            else
                ConvertVertices<false>(in, out, n, colors.p, colors.Count, 0);
            output->SetVertices(f, first, out, n);
            first += n;
        }
        const unsigned triangles = fills[f].IndexCount / 3;
        // 600 triangles go out as 256, 256 and 88, at index offsets 0, 768 and 1536.
        for (unsigned t = 0; t < triangles; t += Batch)
        {
            const unsigned n = triangles - t < Batch ? triangles - t : Batch;
            src->GetTrianglesI16(fills[f].MeshIndex, indices, t, n);
            output->SetIndices(f, t * 3, indices, n * 3);
        }
    }
    output->End();
    return true;
}

// Moves the layer's filled paths into the tessellator.
void ShapeMeshProvider::feedFills(Tessellator* t, unsigned layer, float ratio, const PointTransformer& xf,
                                  const ToleranceParams& tol) const
{
    LayerReader reader(*this, layer, ratio);
    float c[6];
    unsigned st[3];
    while (reader.NextPath(c, st))
    {
        // The two sides are the same, so this path would bound nothing.
        if (st[0] == st[1])
        {
            reader.Skip();
            continue;
        }
        float x = c[0], y = c[1];
        xf.Transform(&x, &y);
        t->AddVertex(x, y);
        while (const unsigned k = reader.NextEdge(c))
        {
            // Control points are transformed before flattening, so the curve tolerance is measured
            // in the mesh's space rather than in the shape's units. A quadratic has k = 2, four
            // floats and two points.
            for (unsigned i = 0; i < k * 2; i += 2)
                xf.Transform(&c[i], &c[i + 1]);
            if (k == 1)
                t->AddVertex(c[0], c[1]);
            else if (k == 2)
                TessellateQuadCurve(t, tol, c[0], c[1], c[2], c[3]);
            else
                TessellateCubicCurve(t, tol, c[0], c[1], c[2], c[3], c[4], c[5]);
        }
        // A path without edges leaves a lone point, which finalizing drops.
        t->FinalizePath(st[0], st[1], isComplexFill(st[0]), isComplexFill(st[1]));
    }
}

// A default record has a null tessellator and matches nothing, and buildFill leaves it null for a
// grid request. FirstPoints is a result of the try, not an input, and so is not compared.
bool ShapeMeshProvider::FailedFill::Matches(const FailedFill& o) const
{
    // Bitwise: the same bits give the same tessellation.
    return pTessellator && pTessellator == o.pTessellator && Layer == o.Layer &&
           std::memcmp(&Ratio, &o.Ratio, sizeof Ratio) == 0 &&
           std::memcmp(&MeshMatrix, &o.MeshMatrix, sizeof MeshMatrix) == 0 &&
           std::memcmp(&Tolerance, &o.Tolerance, sizeof Tolerance) == 0;
}

// Tessellates a fill layer in at most four tries, each with a curve tolerance four times coarser
// than the last: 1, 4, 16 and 64 times the renderer's. Only the first try can have an anti-aliased
// fringe. When all of them reach the vertex limit the result is a degenerate mesh, and the request
// may be remembered so that it is not tried again.
bool ShapeMeshProvider::buildFill(HAL* renderer, MeshGenerator* gen, const MeshRequest& mesh,
                                  const PointTransformer& xf, const Matrix2x4& meshMatrix,
                                  VertexOutput* output, unsigned meshFlags) const
{
    // A copy, because the tolerance is coarsened between tries.
    ToleranceParams tol = renderer->GetToleranceParams();
    Tessellator* t = gen->GetTessellator();
    // The tries without a fringe depend only on these; a grid's transform is not kept.
    FailedFill request;
    if (!mesh.pScale9)
    {
        request.pTessellator = t;
        request.Layer = mesh.Layer;
        request.Ratio = mesh.MorphRatio;
        request.MeshMatrix = meshMatrix;
        request.Tolerance = tol;
    }
    // Known to fail: return before touching the tessellator, which then holds what the last of the
    // same tries left.
    if (request.Matches(LastFailedFill) &&
        ((meshFlags & 3) != MeshFlag_EdgeAA || LastFailedFill.FirstPoints > 32767))
        return writeDegenerate(output);
    // Stays true when no try carried a fringe. A first try that failed with one says nothing about
    // a plain mesh at the original tolerance, so such a failure must not be recorded.
    bool plainFromTheStart = true;
    // A result of 65,535 vertices or more is thrown away, so tessellation stops there. The limit
    // goes back for the stroker's fills, which share the tessellator.
    struct LimitScope
    {
        Tessellator* T;
        // Runs on every way out, including the return from inside the loop.
        ~LimitScope() { T->SetOutputVertexLimit(0); }
    } limit{t};
    t->SetOutputVertexLimit(65535);
    for (unsigned attempt = 0; attempt < 4; ++attempt)
    {
        // Each try feeds the paths again from nothing, so the points of the last one must go.
        gen->Clear();
        t->SetFillRule(FillRule_EvenOdd);
        t->SetToleranceParams(tol);
        bool aa = (meshFlags & 3) == MeshFlag_EdgeAA;
        t->SetEdgeAAWidth(aa ? 0.5f * tol.EdgeAALowerScale : 0.0f);
        feedFills(t, mesh.Layer, mesh.MorphRatio, xf, tol);
        // Counted before the fringe is decided on: a later anti-aliased request with the same
        // inputs would reach the same count and, above 32767, drop its fringe too.
        if (attempt == 0) request.FirstPoints = t->GetVertexCount();
        if (aa && t->GetVertexCount() > 32767)
        {
            // Fringes would roughly double the vertices: anti-aliasing goes first.
            gen->Clear();
            meshFlags &= ~MeshFlag_EdgeAA;
            t->SetEdgeAAWidth(0.0f);
            feedFills(t, mesh.Layer, mesh.MorphRatio, xf, tol);
            aa = false;
        }
        if (aa) plainFromTheStart = false;
        t->Tessellate(false);
        // Staying below 65535 here also keeps the mesh under the limit that writeOutput checks.
        if (!t->HasReachedOutputLimit() && t->GetVertexCount() < 65535)
            return writeOutput(t, meshMatrix, mesh.Layer, mesh.MorphRatio, 0, output);
        meshFlags &= ~MeshFlag_EdgeAA;
        tol.CurveTolerance *= 4;
    }
    if (plainFromTheStart) LastFailedFill = request;
    return writeDegenerate(output);
}

namespace
{

// One collected centre line into a stroker, curves flattened on the way.
void FeedStrokePath(TessellatorInterface* s, const StrokePath& path, const StrokePoint* pts,
                    const ToleranceParams& tol)
{
    const unsigned n = path.GetCount();
    if (!n) return;
    const StrokePoint* p = pts + path.start;
    // The first point only sets the pen; the loop then reads edges that start from the point
    // before.
    s->AddVertex(p[0].x, p[0].y);
    for (unsigned i = 1; i < n;)
    {
        // Kind 2 marks the control point of a quadratic, whose end is the next point. With n = 3
        // and kind 2 at index 1, points 1 and 2 are used and the loop ends at 3. A curve whose
        // points run past the path is taken point by point as straight lines.
        if (p[i].kind == 2 && i + 1 < n)
        {
            TessellateQuadCurve(s, tol, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y);
            i += 2;
        }
        else if (p[i].kind == 3 && i + 2 < n)
        {
            TessellateCubicCurve(s, tol, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
            i += 3;
        }
        else
            s->AddVertex(p[i].x, p[i].y), ++i;
    }
    if (path.IsClosed()) s->ClosePath();
}

float Length(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

} // namespace

// Gathers the paths of one stroke style in shape space. The layer starts at its group's first
// path, so paths with other strokes come by and must be skipped. Transforming is left to
// buildStroke, which joins and dashes first.
void ShapeMeshProvider::collectStroke(StrokePathCollector* col, unsigned layer, float ratio) const
{
    LayerReader reader(*this, layer, ratio);
    const unsigned stroke = Layers[layer].StrokeStyle;
    float c[6];
    unsigned st[3];
    col->Clear();
    while (reader.NextPath(c, st))
    {
        if (st[2] != stroke)
        {
            reader.Skip();
            continue;
        }
        col->AddPoint(c[0], c[1], 1);
        while (const unsigned k = reader.NextEdge(c))
        {
            if (k == 1)
                col->AddPoint(c[0], c[1], 1);
            else if (k == 2)
                col->AddQuad(c[0], c[1], c[2], c[3]);
            else
                col->AddCubic(c[0], c[1], c[2], c[3], c[4], c[5]);
        }
        col->FinalizePath(0, 0, false, false);
    }
}

// Draws a stroke layer by one of three routes. Nearly opaque plain colours go straight to the
// anti-aliasing stroker; wide, filled or unfringed ones are outlined and tessellated; thin
// translucent ones become hairlines. All three take the same collected and transformed centre
// lines and end in writeOutput.
bool ShapeMeshProvider::buildStroke(HAL* renderer, MeshGenerator* gen, const MeshRequest& mesh,
                                    const Scale9GridTransform* s9, VertexOutput* output,
                                    unsigned meshFlags) const
{
    const DrawLayerType& l = Layers[mesh.Layer];
    StrokeStyleType st;
    pShape->GetStrokeStyle(l.StrokeStyle, &st);
    if (pInterpolator && mesh.MorphRatio != 0.0f && l.StrokeStyle <= pEndShape->GetStrokeStyleCount())
    {
        StrokeStyleType se;
        pEndShape->GetStrokeStyle(l.StrokeStyle, &se);
        // The start style goes in as a copy, because st receives the result.
        MorphStrokeStyle(StrokeStyleType(st), se, mesh.MorphRatio, &st);
    }
    // The top byte is alpha, and a fully transparent stroke needs no mesh.
    if (!(st.Color >> 24)) return writeDegenerate(output);
    const ToleranceParams& tol = renderer->GetToleranceParams();
    // Limits below 1 are raised to 1. The comparison is false for NaN, which therefore becomes 1
    // as well.
    const float miter = st.MiterLimit >= 1.0f ? st.MiterLimit : 1.0f;
    const bool hinting = (st.Flags & StrokeFlag_PixelHinting) != 0;

    Matrix2x4 m = mesh.ViewMatrix;
    // Hinting needs a whole-pixel offset, or the snapping below would shift with the shape's
    // fractional position.
    if (hinting) m.M[0][3] = std::round(m.M[0][3]), m.M[1][3] = std::round(m.M[1][3]);
    float width = st.Width;
    // A grid has no single matrix to take a width scale from, so the style's own scale is used.
    if (s9)
        width *= st.WidthScale;
    else
        switch (st.Flags & 6)
        {
        case 0:
            // Scales by the length of the transformed unit diagonal: a uniform scale of 3 gives 3,
            // and scales of 3 and 1 give about 2.24.
            width *= Length((m.M[0][0] + m.M[0][1]) * 0.70710677f, (m.M[1][0] + m.M[1][1]) * 0.70710677f);
            break;
        case 2:
            // With vertical scaling switched off only the x axis counts; the next case is its
            // mirror. With both off neither axis counts and WidthScale decides.
            width *= Length(m.M[0][0], m.M[1][0]);
            break;
        case 4:
            width *= Length(m.M[0][1], m.M[1][1]);
            break;
        default:
            width *= st.WidthScale;
            break;
        }
    // A NaN width draws nothing; a huge one (an infinite width or scale) is cut to what a stroker draws.
    if (std::isnan(width)) return writeDegenerate(output);
    width = std::min(width, 2 * StrokeMaxHalfWidth);
    // Half the width of the fringe on each side; 0 means that no anti-aliasing was asked for.
    float a = (meshFlags & 3) == MeshFlag_EdgeAA ? 0.5f : 0.0f;
    // A width a matrix left a hair under an integer still takes the next one up.
    if (a == 0.0f) width = std::floor(width + 1.0f / 1024) + 1;
    // Offset of the centre line. A hinted width of 3 gives ceil(2.75) = 3, odd, so the line moves
    // to pixel centres with 0.5; a width of 2 gives 2 and stays on pixel edges with 0. The width
    // was capped above, so the conversion to an integer cannot overflow.
    const float h = !hinting ? 0.25f : (width < 1.26f || int64_t(std::ceil(width - 0.25f)) % 2) ? 0.5f : 0.0f;
    const bool solid = (st.Color >> 24) >= 0xF0 && !st.pFill && !(meshFlags & MeshFlag_Mask);

    const MatrixPointTransformer mx(m);
    const PointTransformer& xf = s9 ? static_cast<const PointTransformer&>(*s9) : mx;
    StrokePathCollector* col = gen->GetStrokePathCollector();
    gen->Clear();
    collectStroke(col, mesh.Layer, mesh.MorphRatio);
    // The order matters: joining before dashing lets a pattern run on across paths that meet, and
    // dashing happens in shape units, with the scale passed in, before the points are transformed.
    col->JoinPaths();
    if (st.pDash) col->ApplyDashes(*st.pDash, tol, xf.GetScale());
    col->TransformPoints(xf);
    // A stroke that is both hinted and dashed is neither snapped nor shifted.
    if (hinting && !st.pDash)
        col->SnapToPixels(h, h);
    else if (!hinting && h > 0)
        col->Translate(h, h);
    const StrokePoint* pts = col->GetOutputPoints();
    const unsigned paths = col->GetOutputPathCount();

    TessellatorInterface* result;
    if (width >= 1.25f || solid || a == 0.0f)
    {
        // The fringe covers a on either side, so the body gives up that much: width 3 with a = 0.5
        // leaves a body of 2.
        width -= 2 * a;
        if (width < 0.1f)
        {
            // A solid stroke may lose its body altogether and keep only the fringe: a width of 0.6
            // minus 1 is negative and becomes 0.
            if (solid)
                width = 0;
            else
                width = 0.1f, a -= 0.05f;
        }
        if (solid)
        {
            StrokerAA* s = gen->GetStrokerAA();
            s->SetHalfWidth1(width * 0.5f);
            s->SetHalfWidth2(width * 0.5f);
            s->SetFringeWidth1(2 * a * tol.EdgeAALowerScale);
            s->SetFringeWidth2(2 * a * tol.EdgeAALowerScale);
            s->SetLineJoin(StrokeJoinOf(st.Flags));
            s->SetStartCap(StrokeStartCapOf(st.Flags));
            s->SetEndCap(StrokeEndCapOf(st.Flags));
            s->SetMiterLimit(miter);
            s->SetToleranceParams(tol);
            s->Clear();
            for (unsigned i = 0; i < paths; ++i)
            {
                FeedStrokePath(s, col->GetOutputPath(i), pts, tol);
                s->FinalizePath(0, 0, false, false);
            }
            result = s;
        }
        else
        {
            Stroker* s = gen->GetStroker();
            Tessellator* t = gen->GetTessellator();
            s->SetHalfWidth(width * 0.5f);
            s->SetLineJoin(StrokeJoinOf(st.Flags));
            s->SetStartCap(StrokeStartCapOf(st.Flags));
            s->SetEndCap(StrokeEndCapOf(st.Flags));
            s->SetMiterLimit(miter);
            s->SetToleranceParams(tol);
            // The outlines of all paths go into the tessellator first and are filled by a single
            // Tessellate, so overlapping parts are resolved together under this rule.
            t->SetFillRule(FillRule_StrokerOutput);
            t->SetToleranceParams(tol);
            t->SetEdgeAAWidth(a * tol.EdgeAALowerScale);
            for (unsigned i = 0; i < paths; ++i)
            {
                FeedStrokePath(s, col->GetOutputPath(i), pts, tol);
                s->GenerateStroke(t);
            }
            t->Tessellate(false);
            result = t;
        }
    }
    else
    {
        // Thin translucent or filled strokes: the hairline stroker draws the fringe only.
        StrokerAux* s = gen->GetStrokerAux();
        // Here a is 0.5 and the width is under 1.25. A width of 0.6 gives a fringe of 1, and 1.2
        // gives 2 * (0.5 + 0.2) = 1.4.
        s->SetFringeWidth(2 * (a + (width >= 1 ? width - 1 : 0)));
        s->SetToleranceParams(tol);
        s->Clear();
        for (unsigned i = 0; i < paths; ++i)
        {
            FeedStrokePath(s, col->GetOutputPath(i), pts, tol);
            s->FinalizePath(0, 0, false, false);
        }
        s->GenerateHairlines();
        result = s;
    }
    // Under a grid the points are already in its result space and nothing is undone. Otherwise m
    // must be the same matrix, hinting included, that transformed them.
    return writeOutput(result, s9 ? Matrix2x4::Identity : m, mesh.Layer, mesh.MorphRatio, st.Color, output);
}

// Cuts an image rectangle along the grid and writes it with texture coordinates, without the
// tessellator. GetData calls it only with a grid and an image flag set.
bool ShapeMeshProvider::buildImageMesh(const MeshRequest& mesh, VertexOutput* output) const
{
    const DrawLayerType& l = Layers[mesh.Layer];
    // A nine-piece picture was folded into its first layer, whose own bounds would cover just one
    // piece. Ratio 0 is enough, since morphs carry no image flags.
    const RectF bounds = l.ImageFlags == Image_NinePiece ? IdentityBounds : layerBounds(mesh.Layer, 0, 0.0f);
    if (bounds.IsEmpty()) return writeDegenerate(output);
    const Scale9GridTransform t(*mesh.pScale9, mesh.ViewMatrix, gridResultSpace(mesh));
    // Texture coordinates are the untransformed positions: the unit square maps back onto bounds.
    const Matrix2x4 toBounds(bounds.x2 - bounds.x1, 0, 0, bounds.y2 - bounds.y1, bounds.x1, bounds.y1);
    Scale9ImageMesh cut;
    if (!Scale9GridTransform::BuildImageMesh(&cut, Memory::GetAllocHeap(this), t, bounds, toBounds,
                                             Matrix2x4::Identity))
        return false;
    if (!cut.IndexCount) return writeDegenerate(output);
    VertexOutputFill fill;
    fill.VertexCount = cut.VertexCount;
    fill.IndexCount = cut.IndexCount;
    fill.pFormat = &ImageVertexFormat;
    fill.MergeFlags = 1;
    if (!output->Begin(&fill, 1, Matrix2x4::Identity)) return false;
    output->SetVertices(0, 0, cut.Vertices, cut.VertexCount);
    output->SetIndices(0, 0, cut.GetIndices(), cut.IndexCount);
    output->End();
    return true;
}

// Chooses how the layer is built. Requests it cannot serve, such as a layer past the end or a
// missing generator, get a degenerate mesh.
bool ShapeMeshProvider::GetData(HAL* renderer, const MeshRequest& mesh, VertexOutput* output,
                                unsigned meshFlags) const
{
    if (mesh.Layer >= Layers.GetSize()) return writeDegenerate(output);
    const DrawLayerType& l = Layers[mesh.Layer];
    // Comes before the generator is looked up because the image mesh does not need one.
    if (mesh.pScale9 && l.ImageFlags) return buildImageMesh(mesh, output);
    MeshGenerator* gen = renderer ? renderer->GetMeshGenerator() : nullptr;
    if (!gen) return writeDegenerate(output);

    std::optional<Scale9GridTransform> s9;
    if (mesh.pScale9) s9.emplace(*mesh.pScale9, mesh.ViewMatrix, gridResultSpace(mesh));
    float key[4] = {};
    // Without a grid the view matrix must be one the scale and rotation key can be made from. Only
    // the result of the call counts here, for strokes as well as fills.
    if (!s9 && !Matrix2x4::GetScaleRotationKey(mesh.ViewMatrix, key, nullptr)) return writeDegenerate(output);
    if (l.StrokeStyle) return buildStroke(renderer, gen, mesh, s9 ? &*s9 : nullptr, output, meshFlags);

    // The grid transform already takes points to the result space, so writeOutput has no matrix to
    // undo.
    if (s9) return buildFill(renderer, gen, mesh, *s9, Matrix2x4::Identity, output, meshFlags);
    Matrix2x4 meshMatrix;
    // This second call fetches the mesh matrix. Fills are tessellated under it rather than under
    // the full view matrix, and writeOutput takes it out again.
    if (!Matrix2x4::GetScaleRotationKey(mesh.ViewMatrix, key, &meshMatrix)) return writeDegenerate(output);
    const MatrixPointTransformer xf(meshMatrix);
    return buildFill(renderer, gen, mesh, xf, meshMatrix, output, meshFlags);
}

} // namespace Lodestone::Render

/*
 * Turns the records of a text layout into entries (quads, glyphs, lines) and the entries into
 * layers, and produces the mesh data of a layer on request. CreateMeshData walks the records with
 * a pen, runs clipPass when uncut geometry needs the mask, lets buildLayers sort and group the
 * entries, then gives the layers their fills and meshes. GetData later reads the same entries
 * through a layer's First and Count, so entries and layers have to stay unchanged while the meshes
 * are in use. Vector glyphs take another path: their meshes come from TextGlyphShape objects and
 * are shared through mesh keys, while position and colour go into the layer's matrix. Entries hold
 * fonts, images and fills by hand-counted references, which releaseEntries gives back.
 */
#include "render/text/TextMeshProvider.h"

#include "render/Curves.h"
#include "render/HAL.h"
#include "render/MeshGenerator.h"
#include "render/glyph/VectorGlyphShape.h"
#include "render/meshcache/MeshCache.h"
#include "render/text/TextBatch.h"
#include "render/text/TextScale.h"
#include "render/text/TextUnderline.h"
#include "render/tree/RenderSync.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render::Text
{

namespace
{

// Vertex positions are stored as 16-bit integers; 32,764 leaves a little room below 32,767 for
// rounding.
constexpr float MeshRange = 32764.0f;

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2, so the snapping grid has the
// same step on both sides of zero.
float Round(float v)
{
    return std::floor(v + 0.5f);
}

Matrix2x4 ScaleMatrix(float s)
{
    return Matrix2x4(s, 0, 0, s, 0, 0);
}

// Both types count because clipPass changes the first into the second. Such a layer holds one
// entry and gets its mesh from buildVectorGlyphLayer instead of from GetData of the provider.
bool IsVectorLayer(uint32_t type)
{
    return type == TextLayer_VectorGlyph || type == TextLayer_MaskedVectorGlyph;
}

// Sends mesh 0 of a tessellating tool back in layout units (out of S-space), or the empty mesh when the
// tool made nothing.
bool FinishTessellated(TessellatorInterface* t, VertexOutput* out, const Matrix2x4& s, const uint32_t* colors,
                       unsigned colorCount)
{
    if (!t->GetMeshCount() || !t->GetMeshVertexCount(0)) return EmitEmptyMesh(out);
    // Tessellation ran in scaled space so that tolerances and edge widths apply at the drawn size.
    // The way back has to come before the bounds are taken, because the vertex matrix must lead to
    // layout units, where the node matrix takes over.
    t->Transform(s.GetInverse());
    Matrix2x4 vertexMatrix;
    // Stretches the mesh's own bounds over the whole 16-bit range, so a small mesh loses no more
    // precision than a large one in proportion to its size.
    t->MapBoundsToRect(&vertexMatrix, -MeshRange, -MeshRange, MeshRange, MeshRange);
    return EmitTessellatedMesh(t, out, vertexMatrix, colors, colorCount);
}

} // namespace

// --- vector glyph shapes ---

void TextGlyphShape::Release()
{
    // ExchangeAdd returns the count before the subtraction, so 1 means that this was the last
    // reference.
    if (AtomicOps::ExchangeAdd(&RefCount, -1) != 1) return;
    KeyHandle.Release();
    delete this;
}

// The fill is plain vertex colour with no texture, and the text colour is absent here:
// SetVectorGlyphMatrix puts it into the layer's colour transform, so glyphs of different colours
// can share one mesh.
void TextGlyphShape::GetFillData(FillData* out, unsigned, unsigned, unsigned meshFlags) const
{
    GetTextLayerFill(out, TextLayer_VectorGlyph, meshFlags, nullptr, 0);
}

// Reads the outline path by path, maps its points with the request's view matrix, flattens the
// curves in that space, tessellates, and sends the result back in outline units. A missing
// outline, an empty one or a missing generator gives the empty mesh, not a failure.
bool TextGlyphShape::GetData(HAL* hal, const MeshRequest& request, VertexOutput* output,
                             unsigned meshFlags) const
{
    const ShapeDataInterface* shape = pOutline.GetPtr();
    MeshGenerator* gen = hal ? hal->GetMeshGenerator() : nullptr;
    if (!shape || shape->IsEmpty() || !gen) return EmitEmptyMesh(output);
    // The generator is lent by the HAL and used by other meshes too, so it is cleared before and
    // after use.
    gen->Clear();
    ToleranceParams tol = hal->GetToleranceParams();
    // Finer flattening than shapes get: glyphs are small and seen up close.
    tol.CurveTolerance *= 2.0f;
    tol.CollinearityTolerance *= 2.0f;
    Tessellator* t = gen->GetTessellator();
    t->SetToleranceParams(tol);
    // With non-zero winding, overlapping contours of the same direction stay filled, while a
    // contour wound the other way still cuts a hole.
    t->SetFillRule(FillRule_NonZero);
    // The low two flag bits choose the edge mode: value 1 gives the smoothed edge its width, any
    // other value gives width 0.
    t->SetEdgeAAWidth((meshFlags & 3) == 1 ? 0.5f * tol.EdgeAALowerScale : 0.0f);

    const Matrix2x4& k = request.ViewMatrix;
    auto map = [&k](float x, float y) { return k.Transform(PointF{x, y}); };
    ShapeReadPosition pos;
    pos.Pos = shape->GetStartingPos();
    float c[6];
    unsigned styles[3];
    bool first = true;
    for (unsigned info; (info = shape->ReadPathInfo(&pos, c, styles)) != 0;)
    {
        // A return value of 2 after the first path ends the loop, so what follows in the shape
        // data is not drawn as part of this glyph.
        if (!first && info == 2) break;
        first = false;
        // A path with the same style on both sides separates nothing. Its edges must still be
        // skipped, or the next ReadPathInfo would start in the middle of them.
        if (styles[0] == styles[1])
        {
            shape->SkipPathData(&pos);
            continue;
        }
        PointF p = map(c[0], c[1]);
        t->AddVertex(p.x, p.y);
        // ReadEdge returns 0 at the end of the path. Otherwise c holds the control points first
        // and the end point last: one point for a line, two for a quadratic curve, three for a
        // cubic one.
        for (unsigned kind; (kind = shape->ReadEdge(&pos, c)) != 0;)
        {
            if (kind == 1)
            {
                p = map(c[0], c[1]);
                t->AddVertex(p.x, p.y);
            }
            else if (kind == 2)
            {
                // Control points are mapped before flattening, so the tolerance is measured at the
                // size of the request and not in outline units.
                const PointF cp = map(c[0], c[1]), a = map(c[2], c[3]);
                TessellateQuadCurve(t, tol, cp.x, cp.y, a.x, a.y);
            }
            else
            {
                const PointF c1 = map(c[0], c[1]), c2 = map(c[2], c[3]), a = map(c[4], c[5]);
                TessellateCubicCurve(t, tol, c1.x, c1.y, c2.x, c2.y, a.x, a.y);
            }
        }
        // Outlines may leave their contours open.
        t->ClosePath();
        // The outline's own style numbers are dropped: the paths get style 1 on one side and 0 on
        // the other, which are the two indices of the colour table below.
        t->FinalizePath(1, 0, false, false);
    }
    t->Tessellate(false);
    // One entry each for styles 0 and 1. The mesh stays white since the layer's colour transform
    // supplies the colour.
    static const uint32_t White[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    const bool ok = FinishTessellated(t, output, k, White, 2);
    gen->Clear();
    return ok;
}

// --- the provider ---

struct TextMeshProvider::BuildState
{
    // May be null; the records are still walked then, but image fills and vector glyph meshes are
    // not made.
    HAL* pHal = nullptr;
    GlyphCacheHost* pGlyphHost = nullptr; // the HAL as the glyph cache sees it
    unsigned GenFlags = 0;
    // Snapping to whole pixels is done only when this is set, because under a free rotation or in
    // 3D a rounded coordinate would push glyphs off their line.
    bool AxisAligned = false;
    // The 2D part of the node matrix and its inverse. Snapping goes through M to the screen,
    // rounds there, and comes back through I.
    Matrix2x4 M, I;
    TextLayoutParams Params;
    Font* pFont = nullptr;
    const GlyphFontHandle* pHandle = nullptr;
    float FontSize = 0.0f;
    uint32_t Color = 0;
    // The pen in layout units. Position records set both values; glyph and image records move PenX
    // by their advance.
    float PenX = 0.0f, PenY = 0.0f;
    // Made new for each glyph in addGlyph, which hands it to the cache and then reads the outline,
    // bitmap and sizes from it.
    TextRunState Run;
    ToleranceParams Tolerances;
    uint32_t Sequence = 0;

    // Moves PenY so that the pen's screen y is a whole number; PenX stays. At a scale of 2 without
    // offset, a PenY of 10.3 goes to 20.6, is rounded to 21 and comes back as 10.5.
    void SnapY()
    {
        const float sx = M.M[0][0] * PenX + M.M[0][1] * PenY + M.M[0][3];
        const float sy = Round(M.M[1][0] * PenX + M.M[1][1] * PenY + M.M[1][3]);
        PenY = I.M[1][0] * sx + I.M[1][1] * sy + I.M[1][3];
    }
    // The same for x, but returned and not stored, so rounding one glyph does not add up in the
    // advances of the next. At a scale of 2, x = 5.2 goes to 10.4, then 10, and comes back as 5.
    float SnapX(float x, float y) const
    {
        const float sx = Round(M.M[0][0] * x + M.M[0][1] * y + M.M[0][3]);
        const float sy = M.M[1][0] * x + M.M[1][1] * y + M.M[1][3];
        return I.M[0][0] * sx + I.M[0][1] * sy + I.M[0][3];
    }
};

// Clear makes the glyph cache and the batch owner forget this provider, so neither is left with a
// pointer to it.
TextMeshProvider::~TextMeshProvider()
{
    Clear();
    Shapes.Clear();
}

// A 2D node gives its scale from its own matrix alone. A 3D node needs the full projection, so
// view-projection times node matrix is built first and the target size is passed along.
float TextMeshProvider::ComputeTextScale(const HMatrix& nodeMatrix, const Matrix4x4& viewProj, int32_t width,
                                         int32_t height)
{
    if (!nodeMatrix.Has3D()) return Text::ComputeTextScale(nodeMatrix.GetMatrix2D());
    const Matrix3x4& n = nodeMatrix.GetMatrix3D();
    Matrix4x4 m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            // The node matrix has three rows; its fourth is taken as (0, 0, 0, 1). That row adds
            // the projection's last column to column 3 and nothing to the others.
            float v = j == 3 ? viewProj.M[i][3] : 0.0f;
            for (int k = 0; k < 3; ++k)
                v += viewProj.M[i][k] * n.M[k][j];
            m.M[i][j] = v;
        }
    return Text::ComputeTextScale(m, width, height);
}

// Compares the scale the given matrix would have with TextScale, the scale of the last
// CreateMeshData. It changes nothing, so it can be asked before deciding on a new build.
bool TextMeshProvider::IsScaleOutOfRange(const HMatrix& nodeMatrix, const Matrix4x4& viewProj, int32_t width,
                                         int32_t height, uint16_t glyphFlags) const
{
    return IsTextScaleOutOfRange(ComputeTextScale(nodeMatrix, viewProj, width, height), TextScale,
                                 glyphFlags);
}

// Appends an entry and returns it for the caller to complete, or null when there is no room. The
// pointer holds only until the next append, which may move the array.
TextEntry* TextMeshProvider::addEntry(BuildState& s, uint16_t type, uint32_t color, PrimitiveFill* fill)
{
    TextEntry e;
    e.Type = type;
    e.Color = color;
    e.pFill = fill;
    e.Sequence = s.Sequence++;
    if (!Entries.PushBack(e)) return nullptr;
    // The reference is taken once the entry is stored, because releaseEntries gives back one per
    // stored entry; taken earlier, a failed append would leak it.
    if (fill) fill->AddRef();
    return &Entries[Entries.GetSize() - 1];
}

bool TextMeshProvider::CreateMeshData(HAL* hal, const TextLayout* layout, const HMatrix& nodeMatrix,
                                      const Matrix4x4& viewProj, int32_t width, int32_t height,
                                      unsigned genFlags)
{
    // The old entries and layers go before anything new is collected. Shapes stays, so glyphShape
    // can find the outlines of an earlier build again.
    ProviderFlags &= ~uint32_t(Flag_Built | Flag_HasVectorGlyphs | Flag_HasUnderlines);
    releaseEntries();
    releaseLayers();

    BuildState s;
    s.pHal = hal;
    s.pGlyphHost = hal ? hal->GetGlyphCacheHost() : nullptr;
    s.GenFlags = genFlags;
    if (hal) s.Tolerances = hal->GetToleranceParams();
    s.M = nodeMatrix.GetMatrix2D();
    const bool is3D = nodeMatrix.Has3D();
    // True when the layout's x axis lands on a screen axis: M[1][0] near 0 keeps lines horizontal,
    // M[0][0] near 0 makes them vertical.
    s.AxisAligned = !is3D && (std::fabs(s.M.M[0][0]) <= 1e-6f || std::fabs(s.M.M[1][0]) <= 1e-6f);
    s.I.SetInverse(s.M);
    if (layout) s.Params = layout->Params;
    // Must be set before the records are read: addGlyph, the entry builders and clipPass all
    // convert between layout and screen sizes with it.
    TextScale = ComputeTextScale(nodeMatrix, viewProj, width, height);
    if (is3D)
    {
        // Clears the low two key bits for 3D text. addGlyph asks for both of them before it allows
        // grid fitting.
        s.Params.GlyphParams.KeyFlags &= uint16_t(~3u);
        s.Params.ShadowParams.KeyFlags &= uint16_t(~3u);
    }
    LayoutBounds = layout ? layout->Bounds : RectF();
    ClipRect = layout ? layout->Clip : RectF();
    ProviderFlags &= ~uint32_t(Flag_Clipped | Flag_Masked);
    // An empty or inverted clip rectangle means no clipping at all, not that everything is cut
    // away.
    if (ClipRect.x1 < ClipRect.x2 && ClipRect.y1 < ClipRect.y2) ProviderFlags |= Flag_Clipped;
    ProviderFlags |= Flag_Building;
    // Records are at least 8 bytes; a glyph makes a face and a shadow at most.
    if (layout) (void)Entries.Reserve(uint64_t(layout->RecordSize / 8) * (s.Params.ShadowColor ? 2 : 1) + 2);

    // The first argument is a layer type of TextLayerType. Without a cache the fill is null here
    // and is made from the layer's description after buildLayers.
    auto cacheFill = [this](unsigned type, unsigned texture = 0)
    { return pCache ? pCache->GetLayerFill(type, texture) : nullptr; };

    TextRecord r;
    // ReadRecord returns the position to go on from, and 0 when there are no more records.
    for (uint32_t pos = 0; layout && (pos = layout->ReadRecord(pos, &r)) != 0;)
    {
        switch (r.GetKind())
        {
        case TextRecord_Glyph:
        {
            // Bit 1 hides the glyph, bit 2 is bold and bit 4 italic. A hidden glyph still moves
            // the pen by its advance.
            const uint8_t flags = r.Bytes[1];
            if (!(flags & 1)) addGlyph(s, r.Get<uint16_t>(2), (flags & 2) != 0, (flags & 4) != 0);
            s.PenX += r.Get<float>(4);
            break;
        }
        // Holds for the glyphs that follow; highlight, underline, cursor and background records
        // bring their own colours.
        case TextRecord_Color:
            s.Color = r.Get<uint32_t>(4);
            break;
        case TextRecord_Background:
            if (TextEntry* e = addEntry(s, TextLayer_Background, r.Get<uint32_t>(4), cacheFill(0)))
            {
                e->Quad = LayoutBounds;
                e->BorderColor = r.Get<uint32_t>(8);
            }
            break;
        case TextRecord_Position:
            s.PenX = r.Get<float>(4);
            s.PenY = r.Get<float>(8);
            // A fractional line position would blur fonts meant for whole pixels, so y is rounded
            // once per position and all glyphs of the line share it.
            if (s.AxisAligned && ((s.pFont && (s.pFont->GetFontFlags() & Font::PixelSnapped)) ||
                                  (s.Params.GlyphParams.KeyFlags & RasterGlyphKey::Flag_QuarterPixel)))
                s.SnapY();
            break;
        case TextRecord_Font:
            s.FontSize = r.Get<float>(4);
            s.pFont = r.Get<Font*>(8);
            s.pHandle = (pCache && s.pFont) ? pCache->RegisterFont(s.pFont) : nullptr;
            // The position may have been read before the font was known, so the pen is snapped
            // again here.
            if (s.AxisAligned && s.pFont && (s.pFont->GetFontFlags() & Font::PixelSnapped)) s.SnapY();
            break;
        case TextRecord_Highlight:
            if (TextEntry* e = addEntry(s, TextLayer_Highlight, r.Get<uint32_t>(4), cacheFill(1)))
                e->Quad = r.Get<RectF>(8);
            break;
        case TextRecord_Underline:
            if (TextEntry* e = addEntry(s, TextLayer_Underline, r.Get<uint32_t>(16), cacheFill(9)))
            {
                e->Style = r.Get<uint16_t>(2);
                e->X = r.Get<float>(4);
                e->Y = r.Get<float>(8);
                e->Length = r.Get<float>(12);
                ProviderFlags |= Flag_HasUnderlines;
            }
            break;
        case TextRecord_Cursor:
            if (TextEntry* e = addEntry(s, TextLayer_Cursor, r.Get<uint32_t>(4), cacheFill(10)))
                e->Quad = r.Get<RectF>(8);
            break;
        case TextRecord_Image:
            addImageEntry(s, r.Get<Image*>(8), r.Get<float>(16), r.Get<float>(20), r.Get<float>(24));
            s.PenX += r.Get<float>(28);
            break;
        default:
            break;
        }
    }

    // Quads are cut to the clip rectangle while they are sent, but vector glyphs and underlines
    // are not, so they need the mask. This has to run before buildLayers, because it adds an entry
    // and changes types that the sort depends on.
    if ((ProviderFlags & Flag_Clipped) && (ProviderFlags & (Flag_HasVectorGlyphs | Flag_HasUnderlines)))
        clipPass(s);
    ProviderFlags &= ~uint32_t(Flag_Building);
    buildLayers(s);

    const Matrix2x4 key = nodeMatrix.GetMatrix2D();
    for (unsigned i = 0; i < Layers.GetSize(); ++i)
    {
        TextLayer& l = Layers[i];
        if (!l.pFill && hal)
        {
            // Without the glyph cache's fills (no cache, or one that could not start) the layer's
            // description gives its fill.
            FillData fd(Fill_VColor);
            GetFillData(&fd, i, 0, genFlags);
            Ptr<Image> hold;
            l.pFill.Adopt(
                hal->GetPrimitiveFillManager()->CreateFill(fd, &hold, hal->GetTextureManager(), 0.0f));
        }
        // A vector glyph layer gets a matrix of its own, with the glyph's place in it, and a mesh
        // shared by key. The other layers keep positions in their vertices and use the node matrix
        // as it is.
        if (IsVectorLayer(l.Type))
        {
            buildVectorGlyphLayer(hal, i, nodeMatrix, genFlags);
            ProviderFlags |= Flag_HasVectorGlyphs;
            continue;
        }
        l.Matrix = nodeMatrix;
        Ptr<MeshBase> mesh;
        // The layer index goes with the mesh since GetData finds its layer by index.
        mesh.Adopt(new Mesh(this, key, 0.0f, int32_t(i), int32_t(genFlags)));
        l.pMesh = mesh;
    }
    ProviderFlags |= Flag_Built;
    return true;
}

// Chooses how a glyph is drawn: the font's picture if it has one that is large enough, else a
// glyph from the cache texture, else the outline. The shadow comes last as an entry of its own.
// The pen is not moved here; CreateMeshData does that.
void TextMeshProvider::addGlyph(BuildState& s, unsigned glyph, bool bold, bool italic)
{
    if (!s.pFont) return;
    // The glyph's size as drawn, while FontSize is in layout units.
    const float e = s.FontSize * TextScale;
    bool vector = (s.GenFlags & Gen_ModeMask) == Gen_AllVector;
    bool shadowed = true;
    FontImageGlyph picture;
    if (s.pFont->GetImageGlyph(glyph, &picture))
    {
        const float clamp = pCache ? pCache->GetParams().RasterClampRatio : 1.0f;
        // A picture is used up to clamp times its nominal height: with a ratio of 1.5 and a height
        // of 32, up to a size of 48. A font without outlines uses it at any size, as there is
        // nothing to fall back on.
        if ((s.pFont->GetFontFlags() & Font::NoGlyphShapes) || e <= clamp * s.pFont->GetTextureGlyphHeight())
        {
            if (picture.pImage) addImageGlyphEntry(s, picture);
            return;
        }
        // Too large for its picture: drawn from the outline, without shadow.
        vector = true;
        shadowed = false;
    }
    const RasterGlyphKey& p = s.Params.GlyphParams;
    const bool b = (p.KeyFlags & RasterGlyphKey::Flag_FauxBold) || bold;
    const bool t = (p.KeyFlags & RasterGlyphKey::Flag_FauxItalic) || italic;

    s.Run = TextRunState();
    s.Run.pFont = s.pFont;
    s.Run.pFontHandle = s.pHandle;
    // Kept until the method ends, because the outline in s.Run that is read further down may
    // belong to this shape.
    Ptr<VectorGlyphShape> shape;
    if (pCache)
        shape.Adopt(pCache->GetGlyphShape(s.Run, s.Tolerances, glyph, e, b, t, uint16_t(p.KeyFlags >> 12)));

    RasterGlyphKey k = p;
    k.pFont = s.pHandle;
    k.Glyph = uint16_t(glyph);
    // Bits 0x8 and 0x10 are rewritten from the combined bold and italic choice, so a glyph styled
    // by its record and one styled by the layout's parameters get the same key.
    k.KeyFlags = uint16_t((p.KeyFlags & ~uint16_t(0x18)) | (b ? 0x8 : 0) | (t ? 0x10 : 0));
    const bool keepSize = s.Run.pBitmap != nullptr;
    // The raster size, not the drawn size, goes into the key, in sixteenths: 12.5 is stored as
    // 200. Drawn sizes that share a raster size share a glyph, and addRasterGlyphEntry scales the
    // quad to fit.
    if (pCache) k.Size = RasterGlyphKey::ToSixteenths(pCache->GetRasterSize(k, e, keepSize));
    const bool styled = s.Run.HintedSize != 0 || s.Run.BitmapSize != 0;
    // Whatever the parameters asked for, these two bits are decided per glyph: 0x200 follows the
    // bitmap size, and stretching is granted only by the test below.
    k.KeyFlags = uint16_t((k.KeyFlags & ~uint16_t(0x200 | RasterGlyphKey::Flag_Stretch)) |
                          (s.Run.BitmapSize ? 0x200 : 0));
    if (k.KeyFlags & 0x400) vector = true;

    const uint32_t fontFlags = s.pFont->GetFontFlags();
    if ((k.KeyFlags & RasterGlyphKey::Flag_QuarterPixel) && !(k.KeyFlags & 0x100) && !styled &&
        !(fontFlags & Font::PixelSnapped) && k.BlurX == 0 && k.BlurY == 0 && pCache)
    {
        const float em = s.Run.EmOverride ? float(s.Run.EmOverride) : s.Run.EmSize;
        const float h = s.pFont->GetAdvance(glyph) * e / (em > 0 ? em : 1024.0f) * 3.0f;
        // The estimate is three times the drawn advance: an advance of 512 at 1024 units per em
        // and size 16 is 8, so h is 24 and a slot height of 32 allows stretching. Glyphs too wide
        // for that stay unstretched.
        if (float(pCache->GetParams().MaxSlotHeight) > h) k.KeyFlags |= RasterGlyphKey::Flag_Stretch;
    }
    const bool gridFit = pCache && pCache->GetParams().AllowGridFit && s.AxisAligned &&
                         (k.KeyFlags & 0xF000) == 0 && (k.KeyFlags & 3) == 3 && e > 6.0f &&
                         (fontFlags & Font::GridFitMask);
    // The flag can only be taken away here; text that did not ask for grid fitting never gets it.
    if (!gridFit) k.KeyFlags &= uint16_t(~RasterGlyphKey::Flag_GridFit);

    const bool knockOut = (s.Params.ShadowParams.KeyFlags & RasterGlyphKey::Flag_KnockOut) != 0;
    // With a knocked-out shadow the face is not rastered, and unless the outline was chosen above,
    // the shadow is the glyph's only entry.
    if (!knockOut && !vector)
    {
        GlyphNode* g = nullptr;
        if (pCache)
        {
            // Looks for the glyph under its complete key first, so k must not change after this
            // point; only a miss is rastered.
            g = pCache->FindGlyph(this, k);
            if (!g)
                g = k.IsPlain()
                        ? pCache->RasterizeGlyph(s.pGlyphHost, s.Run, this, k)
                        : pCache->RasterizeShadowGlyph(s.pGlyphHost, s.Run, this, k, e, s.Run.pBitmap);
        }
        // A stretched glyph is wider in the texture than on screen, so its quad is narrowed by 2.5
        // in x.
        if (g)
            addRasterGlyphEntry(s, TextLayer_RasterGlyphs, s.Color, g, e,
                                (k.KeyFlags & RasterGlyphKey::Flag_Stretch) ? 2.5f : 1.0f);
        else
        {
            // Read straight after the failure, before another call to the cache can replace it.
            // Having no cache counts as having no textures, which leads to the outline.
            const uint32_t err = pCache ? pCache->GetLastError() : uint32_t(GlyphCache::Error_NoTextures);
            if (err == GlyphCache::Error_NoOutline)
            {
                // A glyph without an outline is shown as a small box in the text colour, drawn as
                // a highlight. With size 16 and the pen at (0, 0) it spans x 2 to 6 and y -10 to
                // -2. It gets no shadow.
                const float z = s.FontSize;
                if (TextEntry* en = addEntry(s, TextLayer_Highlight, s.Color,
                                             pCache ? pCache->GetLayerFill(1, 0) : nullptr))
                    en->Quad = RectF{s.PenX + 0.125f * z, s.PenY - 0.625f * z, s.PenX + 0.375f * z,
                                     s.PenY - 0.125f * z};
                return;
            }
            if (err == 1) return;
            // Too big or no textures switches to the outline; a full cache does so only if its
            // parameters allow it, and otherwise the glyph is left out with its shadow. Errors not
            // listed add no face but still reach the shadow below.
            if (err == GlyphCache::Error_TooBig || err == GlyphCache::Error_NoTextures)
                vector = true;
            else if (err == GlyphCache::Error_Full)
            {
                if (!pCache->GetParams().VectorWhenFull) return;
                vector = true;
            }
        }
    }
    // Stores the size and pen in layout units, since scale and place go into the layer's matrix
    // later. GlyphFlags keeps the style bits with which buildVectorGlyphLayer asks for the same
    // shape again.
    if (vector && s.Run.pOutline && !s.Run.pOutline->IsEmpty())
    {
        if (TextEntry* en =
                addEntry(s, TextLayer_VectorGlyph, s.Color, pCache ? pCache->GetLayerFill(8, 0) : nullptr))
        {
            en->pFont = s.pFont;
            // Given back in releaseEntries.
            s.pFont->AddRef();
            en->GlyphIndex = uint16_t(glyph);
            en->GlyphFlags = k.KeyFlags;
            en->Size = s.FontSize;
            en->X = s.PenX;
            en->Y = s.PenY;
            ProviderFlags |= Flag_HasVectorGlyphs;
        }
    }

    if (s.Params.ShadowColor != 0 && pCache && shadowed)
    {
        RasterGlyphKey k2 = s.Params.ShadowParams;
        k2.pFont = s.pHandle;
        k2.Glyph = uint16_t(glyph);
        // 0x1B covers the bold and italic bits, set again for this glyph, and the low two bits,
        // which a shadow key never keeps.
        k2.KeyFlags = uint16_t((k2.KeyFlags & ~uint16_t(0x1B)) | (b ? 0x8 : 0) | (t ? 0x10 : 0));
        k2.Size = RasterGlyphKey::ToSixteenths(pCache->GetShadowRasterSize(e, s.Run.pBitmap));
        GlyphNode* g = pCache->FindGlyph(this, k2);
        if (!g) g = pCache->RasterizeShadowGlyph(s.pGlyphHost, s.Run, this, k2, e, s.Run.pBitmap);
        if (g) addRasterGlyphEntry(s, TextLayer_ShadowGlyphs, s.Params.ShadowColor, g, e, 1.0f);
    }
}

// Turns a cached glyph into a quad in layout units. The glyph has to come from pCache, which is
// used here without a test.
void TextMeshProvider::addRasterGlyphEntry(BuildState& s, uint16_t type, uint32_t color, const GlyphNode* g,
                                           float e, float stretch)
{
    float x0 = s.PenX;
    const uint16_t kf = g->Key.KeyFlags;
    // The rounded x is used for this quad alone; PenX keeps its exact value, so advances do not
    // drift.
    if (s.AxisAligned && ((s.pFont->GetFontFlags() & Font::PixelSnapped) ||
                          ((kf & RasterGlyphKey::Flag_QuarterPixel) && !(kf & RasterGlyphKey::Flag_Stretch))))
        x0 = s.SnapX(s.PenX, s.PenY);
    const unsigned w = g->Width, h = g->Height;
    // One texel of padding lies on each side, so a slot narrower or lower than 2 has no picture
    // and would give an inverted quad.
    if (w < 2 || h < 2) return;
    // Origins are stored in sixteenths of a texel. The added 1 steps over the padding: an OriginX
    // of -8 gives -0.5 + 1 = 0.5.
    const float ox = float(g->OriginX) / 16.0f + 1.0f, oy = float(g->OriginY) / 16.0f + 1.0f;
    // Layout units per texel. A glyph rastered at 16 (key size 256) and drawn at e = 32 with
    // RasterScale 1 and TextScale 2 gives 32 / 16 / 2 = 1. The lower limit keeps a key size of 0
    // from dividing by zero.
    const float k = e * g->RasterScale / std::max(1e-5f, float(g->Key.Size) / 16.0f) / TextScale;
    const float kx = k / stretch;
    const float dx = type == TextLayer_ShadowGlyphs ? s.Params.ShadowOffsetX : 0.0f;
    const float dy = type == TextLayer_ShadowGlyphs ? s.Params.ShadowOffsetY : 0.0f;
    const unsigned texture = g->GetTextureIndex();
    if (TextEntry* en = addEntry(s, type, color, pCache->GetLayerFill(type, texture)))
    {
        ++RasterEntryCount;
        en->TextureIndex = uint16_t(texture & 0x7FFF);
        // The quad covers w - 2 by h - 2 texels, just what SetRasterGlyphTexture selects: a slot
        // 18 wide gives 16 texels. The two must change together, or glyphs are stretched or show
        // their padding.
        en->Quad = RectF{x0 + dx + ox * kx, s.PenY + dy + oy * k, x0 + dx + (float(w) + ox - 2.0f) * kx,
                         s.PenY + dy + (float(h) + oy - 2.0f) * k};
        // A plain pointer without a reference, read again by quadData. OnGlyphsLost drops the
        // entries that hold such pointers.
        en->pGlyph = g;
    }
}

void TextMeshProvider::addImageEntry(BuildState& s, Image* image, float scaleX, float scaleY, float baseline)
{
    if (!image) return;
    const float x = s.AxisAligned ? s.SnapX(s.PenX, s.PenY) : s.PenX;
    // The baseline is counted in image pixels from the top: with the pen at 20, scaleY 0.5 and
    // baseline 12, the top lies at 20 - 6 = 14.
    const float y1 = s.PenY - scaleY * baseline;
    const ImageSize size = image->GetSize();
    // Holds the new fill only during this call; the entry takes its own reference in addEntry.
    // Without a HAL or texture it stays null and the entry is added all the same.
    Ptr<PrimitiveFill> fill;
    if (s.pHal)
        if (TextureManager* tm = s.pHal->GetTextureManager())
            if (Texture* t = image->GetTexture(tm))
                fill.Adopt(s.pHal->GetPrimitiveFillManager()->CreateFill(
                    PrimitiveFillData(11, &TexturedVertexFormat, t, 0x101)));
    if (TextEntry* e = addEntry(s, TextLayer_Image, 0, fill.GetPtr()))
    {
        e->Quad = RectF{x, y1, x + float(size.Width) * scaleX, y1 + float(size.Height) * scaleY};
        e->pImage = image;
        image->AddRef();
    }
}

// Scales the font's picture to the text size and places it by its origin. The caller has checked
// that the glyph has an image.
void TextMeshProvider::addImageGlyphEntry(BuildState& s, const FontImageGlyph& glyph)
{
    Image* image = glyph.pImage;
    const ImageSize size = image->GetSize();
    const float nominal = s.pFont->GetTextureGlyphHeight();
    // At FontSize 24, a picture font with a nominal height of 48 gives 0.5, so a 64-pixel image
    // spans 32 layout units. A font without a nominal height falls back to 1.
    const float f = nominal > 0.0f ? s.FontSize / nominal : 1.0f;
    const float w = float(size.Width) * f, h = float(size.Height) * f;
    const bool alpha = (s.pFont->GetFontFlags() & Font::AlphaImageGlyphs) != 0;
    const bool oneByte = image->GetFormat() == Image_A8;
    const uint32_t fillType = alpha ? 13 : oneByte ? 12 : 11;
    // imageGlyphData makes the same choice of vertex format from the layer type and image format;
    // if the two differ, the fill reads the vertices wrongly.
    const VertexFormat* format = (alpha || oneByte) ? &TexturedColorVertexFormat : &TexturedVertexFormat;
    Ptr<PrimitiveFill> fill;
    if (s.pHal)
        if (TextureManager* tm = s.pHal->GetTextureManager())
            if (Texture* t = image->GetTexture(tm))
                fill.Adopt(s.pHal->GetPrimitiveFillManager()->CreateFill(
                    PrimitiveFillData(fillType, format, t, 0x101)));
    if (alpha) ProviderFlags |= Flag_AlphaImageGlyphs;
    if (TextEntry* e =
            addEntry(s, alpha ? TextLayer_AlphaImageGlyphs : TextLayer_ImageGlyphs, s.Color, fill.GetPtr()))
    {
        const RectF& r = glyph.Rect;
        // Rectangle and origin are fractions of the image. With w = 32, an origin of 0.25 and a
        // rectangle from 0.25 to 0.75, the quad runs from the pen to 16 units right of it.
        e->Quad = RectF{s.PenX + (r.x1 - glyph.Origin.x) * w, s.PenY + (r.y1 - glyph.Origin.y) * h,
                        s.PenX + (r.x2 - glyph.Origin.x) * w, s.PenY + (r.y2 - glyph.Origin.y) * h};
        e->TexRect = r;
        e->pImage = image;
        image->AddRef();
    }
}

// Adds the mask entry, moves vector glyphs and underlines to their masked types, and collects
// ContentBounds, on which GetMaskMatrix relies.
void TextMeshProvider::clipPass(BuildState& s)
{
    // Type 11 sorts after the unmasked types and before the masked types 12 and 13, so the mask
    // comes directly before what it limits.
    if (TextEntry* e = addEntry(s, TextLayer_Mask, 0, pCache ? pCache->GetLayerFill(11, 0) : nullptr))
        e->Quad = ClipRect;
    RectF bounds;
    bool any = false;
    for (uint64_t i = 0; i < Entries.GetSize(); ++i)
    {
        TextEntry& e = Entries[i];
        RectF r;
        switch (e.Type)
        {
        // These keep their type because their quads are cut when sent; they only add to the
        // bounds.
        case TextLayer_RasterGlyphs:
        case TextLayer_ImageGlyphs:
        case TextLayer_Image:
            r = e.Quad;
            break;
        case TextLayer_VectorGlyph:
        {
            RectF g;
            e.pFont->GetGlyphBounds(e.GlyphIndex, &g);
            // Glyph bounds are in units of 1024 per em: at size 16 the factor is 1/64, so a right
            // edge of 512 lies 8 units from the pen.
            const float k = e.Size / 1024.0f;
            r = RectF{g.x1 * k + e.X, g.y1 * k + e.Y, g.x2 * k + e.X, g.y2 * k + e.Y};
            e.Type = TextLayer_MaskedVectorGlyph;
            break;
        }
        case TextLayer_Underline:
            e.Type = TextLayer_MaskedUnderline;
            // Underlines change their type but do not count towards the bounds.
            continue;
        default:
            continue;
        }
        // Written as a negated test so that a rectangle with a NaN is skipped along with the empty
        // ones.
        if (!(r.x1 < r.x2 && r.y1 < r.y2)) continue;
        // The first rectangle is taken as it is; merging it with the initial bounds could pull in
        // a corner that no entry covers.
        if (!any)
            bounds = r;
        else
            bounds = RectF{std::min(bounds.x1, r.x1), std::min(bounds.y1, r.y1), std::max(bounds.x2, r.x2),
                           std::max(bounds.y2, r.y2)};
        any = true;
    }
    // One screen unit in layout units, as a margin on all sides: 0.5 at a TextScale of 2.
    const float g = 1.0f / TextScale;
    ContentBounds = RectF{bounds.x1 - g, bounds.y1 - g, bounds.x2 + g, bounds.y2 + g};
    ProviderFlags |= Flag_Masked;
}

void TextMeshProvider::buildLayers(BuildState&)
{
    // Draw order by (type, fill, sequence): the small keys are sorted and the entries permuted in
    // place. Entries were collected in sequence order, so an entry's index is its sequence number.
    const uint64_t n = Entries.GetSize();
    struct SortKey
    {
        uint32_t Type, Index;
        const void* Fill;
        // The index makes equal keys impossible, so std::sort, which is not stable, still keeps
        // entries of one type and fill in record order. std::less gives a valid order for
        // unrelated pointers, which a bare < does not promise.
        bool operator<(const SortKey& o) const
        {
            if (Type != o.Type) return Type < o.Type;
            if (Fill != o.Fill) return std::less<const void*>()(Fill, o.Fill);
            return Index < o.Index;
        }
    };
    ArrayPOD<SortKey> keys;
    // Without room for the keys the entries keep their order: shorter runs, nothing lost.
    if (keys.Resize(n))
    {
        for (uint64_t i = 0; i < n; ++i)
            keys[i] = SortKey{Entries[i].Type, uint32_t(i), Entries[i].pFill};
        if (!std::is_sorted(keys.GetDataPtr(), keys.GetDataPtr() + n))
        {
            std::sort(keys.GetDataPtr(), keys.GetDataPtr() + n);
            // Position j takes the entry at keys[j].Index, cycle by cycle.
            for (uint64_t i = 0; i < n; ++i)
            {
                // Places already right, or settled by an earlier cycle, are passed over. With
                // indices (2, 0, 1), the cycle from 0 holds entry 0, moves 2 to place 0 and 1 to
                // place 2, then puts the held one in place 1.
                if (keys[i].Index == i) continue;
                const TextEntry held = Entries[i];
                uint64_t j = i;
                for (;;)
                {
                    const uint64_t k = keys[j].Index;
                    // Marks the place as settled, so the outer loop does not run the same cycle
                    // again. Entries are only moved about, so their reference counts stay right.
                    keys[j].Index = uint32_t(j);
                    if (k == i)
                    {
                        Entries[j] = held;
                        break;
                    }
                    Entries[j] = Entries[k];
                    j = k;
                }
            }
        }
    }
    const TextEntry* first = Entries.GetDataPtr();
    struct Descriptor
    {
        uint32_t Type, First, Count;
        PrimitiveFill* pFill;
    };
    ArrayPOD<Descriptor> descriptors;
    for (uint64_t i = 0; i < n;)
    {
        uint64_t j = i + 1;
        // Neighbours of the same type and fill can be drawn together, so they form one run.
        while (j < n && first[j].Type == first[i].Type && first[j].pFill == first[i].pFill)
            ++j;
        const uint32_t type = first[i].Type;
        // Inline images are sent one quad per layer, and a vector glyph needs its own matrix, so
        // these get one entry each. Other runs are cut at MaxLayerEntries: a run of twice the
        // limit plus 3 makes two full layers and one of 3.
        const uint32_t step = (type == TextLayer_Image || IsVectorLayer(type)) ? 1 : MaxLayerEntries;
        for (uint64_t k = i; k < j; k += step)
            if (!descriptors.PushBack(
                    Descriptor{type, uint32_t(k), uint32_t(std::min<uint64_t>(step, j - k)), first[k].pFill}))
                break;
        i = j;
    }
    const uint64_t stored = n;
    if (!Layers.Resize(descriptors.GetSize())) return;
    for (uint64_t i = 0; i < descriptors.GetSize(); ++i)
    {
        const Descriptor& d = descriptors[i];
        if (d.First + d.Count > stored) continue;
        TextLayer& l = Layers[i];
        l.Type = d.Type;
        l.First = d.First;
        l.Count = d.Count;
        l.pMesh.Clear();
        l.Matrix = HMatrix();
        l.pFill.SetPtr(d.pFill);
        l.Scale = 1.0f;
    }
}

// Keeps one shape per outline, so a letter that occurs many times shares one key handle and thus
// its meshes. The result is owned by Shapes and lives until Clear; it is null when there is no
// room.
TextGlyphShape* TextMeshProvider::glyphShape(ShapeDataInterface* outline, const RectF& bounds)
{
    for (uint64_t i = 0; i < Shapes.GetSize(); ++i)
        if (Shapes[i]->GetOutline() == outline) return Shapes[i].GetPtr();
    Ptr<TextGlyphShape> shape;
    shape.Adopt(new TextGlyphShape(outline));
    if (!shape) return nullptr;
    shape->Bounds = bounds;
    if (!Shapes.PushBack(shape)) return nullptr;
    return shape.GetPtr();
}

// Fetches the glyph's outline again, finds or makes the shared mesh for it at this scale, and sets
// the layer's matrix. When a step fails, the layer is left without a mesh and the rest of the text
// is unaffected.
void TextMeshProvider::buildVectorGlyphLayer(HAL* hal, unsigned index, const HMatrix& nodeMatrix,
                                             unsigned genFlags)
{
    TextLayer& l = Layers[index];
    const TextEntry& e = Entries[l.First];
    if (!hal || !e.pFont) return;
    TextRunState run;
    run.pFont = e.pFont;
    Ptr<VectorGlyphShape> vs;
    if (pCache)
    {
        run.pFontHandle = pCache->RegisterFont(e.pFont);
        vs.Adopt(pCache->GetGlyphShape(run, hal->GetToleranceParams(), e.GlyphIndex, 0.0f,
                                       (e.GlyphFlags & 0x8) != 0, (e.GlyphFlags & 0x10) != 0,
                                       uint16_t(e.GlyphFlags >> 12), true));
    }
    else if ((run.pOutline = e.pFont->GetGlyphOutline(e.GlyphIndex)) != nullptr)
        e.pFont->GetGlyphBounds(e.GlyphIndex, &run.Bounds);
    ShapeDataInterface* outline = vs ? static_cast<ShapeDataInterface*>(vs->pOutline.GetPtr())
                                     : const_cast<ShapeDataInterface*>(run.pOutline);
    // Only outlines that live on (the font's or a kept shape's) can be drawn later.
    if (!outline || (!vs && outline != e.pFont->GetGlyphOutline(e.GlyphIndex))) return;
    TextGlyphShape* shape = glyphShape(outline, run.Bounds);
    if (!shape) return;
    const float em = run.EmOverride ? float(run.EmOverride) : (run.EmSize > 0 ? run.EmSize : 1024.0f);
    // Layout units per outline unit: size 16 at 1024 units per em gives 1/64. With a TextScale of
    // 2, the key matrix below scales by 1/32.
    const float d = e.Size / em;
    // Only the scale goes into the key; place and rotation are in the layer's matrix, so equal
    // glyphs at different places can use one mesh.
    const Matrix2x4 key = ScaleMatrix(d * TextScale);
    float values[4];
    const unsigned keyFlags = SetVectorGlyphMatrix(hal, l, e, key, d, nodeMatrix, genFlags, values);
    MeshKey* k = MeshKey::FindOrCreate(hal->GetDeferredReleaseList(), shape->GetKeyHandle(), shape, 0,
                                       keyFlags, values, hal->GetToleranceParams());
    if (!k) return;
    // The layer owns one reference to its key, which releaseLayers gives back.
    if (l.pKey) l.pKey->Release();
    l.pKey = k;
    l.pShape.SetPtr(shape);
    l.Scale = d;
    // A key found again usually has its mesh already; only the first layer to use the key makes
    // one.
    if (!k->GetMesh())
    {
        Ptr<MeshBase> mesh;
        mesh.Adopt(new Mesh(k->GetKeySet(), key, 0.0f, 0, int32_t(genFlags)));
        if (mesh) k->SetMesh(mesh.GetPtr());
    }
    l.pMesh.SetPtr(k->GetMesh());
}

// Writes glyph placement, node matrix and text colour into the layer's matrix, fills key with the
// values to look up the mesh by, and returns the key flags. Shared by the first build and by
// RefreshVectorGlyphMatrices, so that both arrive at the same keys.
unsigned TextMeshProvider::SetVectorGlyphMatrix(HAL* hal, TextLayer& layer, const TextEntry& entry,
                                                const Matrix2x4& keyMatrix, float glyphScale,
                                                const HMatrix& nodeMatrix, unsigned genFlags, float key[4])
{
    // Applied before the node matrix: it scales outline units to layout units and moves the glyph
    // to its pen position.
    const Matrix2x4 place(glyphScale, 0, 0, glyphScale, entry.X, entry.Y);
    if (nodeMatrix.Has3D())
    {
        Matrix3x4 m;
        m.SetToMultiply2D(nodeMatrix.GetMatrix3D(), place);
        // A handle of the right kind is rewritten; a new one is made only when there is none or
        // when the node has changed between 2D and 3D.
        if (layer.Matrix.IsNull() || !layer.Matrix.Has3D())
            layer.Matrix = hal->GetMatrixPool()->CreateMatrix3D(m, HMatrix_Has3D | HMatrix_Cxform);
        else
            layer.Matrix.SetMatrix3D(m);
    }
    else
    {
        Matrix2x4 m = nodeMatrix.GetMatrix2D();
        m.Prepend(place);
        if (layer.Matrix.IsNull() || layer.Matrix.Has3D())
            layer.Matrix = hal->GetMatrixPool()->CreateMatrix(m, HMatrix_Cxform);
        else
            layer.Matrix.SetMatrix2D(m);
    }
    const uint32_t c = entry.Color;
    // Multiplying by 0 and adding the colour replaces the white of the mesh. For 0x80FF0000 the
    // added values are 1, 0, 0 and 128/255, in the order red, green, blue, alpha.
    const float mul[4] = {0, 0, 0, 0};
    const float add[4] = {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                          float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f};
    Cxform cx(mul, add);
    // The node's own transform comes second, so that it tints or fades the text colour; the other
    // way round, the zero factors would wipe it out.
    cx.Append(nodeMatrix.GetCxform());
    layer.Matrix.SetCxform(cx);

    // The low two generation bits are part of the flags, so meshes built with different edge modes
    // never share a key.
    unsigned flags = 1 + 64 * (genFlags & 3);
    Matrix2x4 residual;
    if (!Matrix2x4::GetScaleRotationKey(keyMatrix, key, &residual)) flags |= MeshKey::Key_AnyValues;
    // Fixed at 0, so this value cannot make two otherwise equal keys differ.
    key[3] = 0.0f;
    return flags;
}

// Follows a changed node matrix without reading the layout again, with TextScale as of the last
// build. Returns true when at least one layer now shows another mesh; new matrices alone do not
// count.
bool TextMeshProvider::RefreshVectorGlyphMatrices(HAL* hal, const HMatrix& nodeMatrix, unsigned genFlags)
{
    bool changed = false;
    for (uint64_t i = 0; i < Layers.GetSize(); ++i)
    {
        TextLayer& l = Layers[i];
        // A layer without a shape is one for which buildVectorGlyphLayer found no usable outline.
        if (!IsVectorLayer(l.Type) || !l.pShape) continue;
        const Matrix2x4 k = ScaleMatrix(l.Scale * TextScale);
        float key[4];
        const unsigned flags =
            SetVectorGlyphMatrix(hal, l, Entries[l.First], k, l.Scale, nodeMatrix, genFlags, key);
        const ToleranceParams& tol = hal->GetToleranceParams();
        // The matrix was already updated by the call above, so with a matching key nothing is left
        // to do.
        if (l.pKey && l.pKey->Match(0, flags, key, tol)) continue;
        MeshKey* found = MeshKey::FindOrCreate(hal->GetDeferredReleaseList(), l.pShape->GetKeyHandle(),
                                               l.pShape.GetPtr(), 0, flags, key, tol);
        // Without a new key the layer keeps its old mesh, drawn with the new matrix.
        if (!found) continue;
        if (!found->GetMesh())
        {
            Ptr<MeshBase> mesh;
            mesh.Adopt(new Mesh(found->GetKeySet(), k, 0.0f, 0, int32_t(genFlags)));
            if (mesh) found->SetMesh(mesh.GetPtr());
        }
        // Released only now that the new key is held, so a failure above never leaves the layer
        // without one.
        if (l.pKey) l.pKey->Release();
        l.pKey = found;
        changed |= l.pMesh.GetPtr() != found->GetMesh();
        l.pMesh.SetPtr(found->GetMesh());
    }
    return changed;
}

// Maps the unit square onto ContentBounds and then through the node matrix. For bounds from (10,
// 20) to (110, 50) the corner (1, 1) goes to (110, 50) before the node matrix. The bounds are set
// by clipPass, so this has meaning only after a build with a mask.
HMatrix TextMeshProvider::GetMaskMatrix(HAL* hal, const HMatrix& nodeMatrix)
{
    const RectF& b = ContentBounds;
    const Matrix2x4 r(b.x2 - b.x1, 0, 0, b.y2 - b.y1, b.x1, b.y1);
    if (nodeMatrix.Has3D())
    {
        Matrix3x4 m;
        m.SetToMultiply2D(nodeMatrix.GetMatrix3D(), r);
        if (MaskMatrix.IsNull() || !MaskMatrix.Has3D())
            MaskMatrix = hal->GetMatrixPool()->CreateMatrix3D(m);
        else
            MaskMatrix.SetMatrix3D(m);
    }
    else
    {
        Matrix2x4 m = nodeMatrix.GetMatrix2D();
        m.Prepend(r);
        if (MaskMatrix.IsNull() || MaskMatrix.Has3D())
            MaskMatrix = hal->GetMatrixPool()->CreateMatrix(m);
        else
            MaskMatrix.SetMatrix2D(m);
    }
    return MaskMatrix;
}

// Joins only when neither flag is set, so a provider already known to the cache is not entered
// twice.
void TextMeshProvider::JoinGlyphCacheList()
{
    if (pCache && !(CacheFlags & (InFrame | HoldsPins))) pCache->JoinFrame(this);
}

// Leaves the provider empty and no longer marked as built; CreateMeshData has to run again before
// there is anything to draw.
void TextMeshProvider::OnGlyphsLost()
{
    // The pins go back through RemoveUser; the cache finds none left afterwards.
    Clear();
}

// Returns 5 while a batch refers to this provider, otherwise the highest cache value among the
// meshes of the glyph layers of types 2 to 4, or 0. The loop stops at the first type above 4,
// which relies on the type order from buildLayers.
int TextMeshProvider::GetMeshUseState() const
{
    if (BatchRefCount) return 5;
    int state = 0;
    for (uint64_t i = 0; i < Layers.GetSize() && Layers[i].Type <= 4; ++i)
    {
        const MeshBase* m = Layers[i].pMesh.GetPtr();
        // A complex mesh is not a Mesh, so it must be passed over before the cast below.
        if (Layers[i].Type < 2 || !m || m->IsComplex()) continue;
        const Mesh* mesh = static_cast<const Mesh*>(m);
        for (unsigned k = 0; k < mesh->GetCacheItemCount(); ++k)
            state = std::max(state, int(mesh->GetCacheItem(k)->GetCacheValue()));
    }
    return state;
}

// Finds the latest fence among the cache items of the layers' meshes, or null when none has one.
// Waiting for the latest covers the earlier ones.
Fence* TextMeshProvider::GetDrawFence() const
{
    Fence* pick = nullptr;
    for (uint64_t i = 0; i < Layers.GetSize(); ++i)
    {
        const MeshBase* m = Layers[i].pMesh.GetPtr();
        if (!m || m->IsComplex()) continue;
        const Mesh* mesh = static_cast<const Mesh*>(m);
        for (unsigned k = 0; k < mesh->GetCacheItemCount(); ++k)
        {
            Fence* f = mesh->GetCacheItem(k)->pFence;
            if (!f) continue;
            if (!pick || (f->HasFence() && f->IsLaterThan(*pick))) pick = f;
        }
    }
    return pick;
}

// Gives back the font, image and fill references taken while the entries were collected. pGlyph
// has none to give back.
void TextMeshProvider::releaseEntries()
{
    RasterEntryCount = 0;
    for (uint64_t i = Entries.GetSize(); i-- > 0;)
    {
        TextEntry& e = Entries[i];
        if (e.pFont) e.pFont->Release();
        if (e.pImage) e.pImage->Release();
        if (e.pFill) e.pFill->Release();
        e = TextEntry();
    }
    Entries.Clear();
}

void TextMeshProvider::releaseLayers()
{
    for (uint64_t i = Layers.GetSize(); i-- > 0;)
    {
        TextLayer& l = Layers[i];
        l.pFill.Clear();
        l.Matrix = HMatrix();
        l.pShape.Clear();
        // The key is a plain pointer with a counted reference, so unlike the other members it has
        // to be released by hand and set to null.
        if (l.pKey) l.pKey->Release();
        l.pKey = nullptr;
        l.pMesh.Clear();
    }
    Layers.Clear();
}

// Returns the provider to its empty state. It can run more than once, as when the destructor
// follows OnGlyphsLost, because each step leaves nothing behind for the next call.
void TextMeshProvider::Clear()
{
    // Comes first, while the entries still point at glyphs of the cache, and is skipped when the
    // cache does not know this provider.
    if (pCache && (CacheFlags || Pins.GetSize())) pCache->RemoveUser(this);
    if (pBatchOwner) pBatchOwner->RemoveProvider(this);
    pBatchOwner = nullptr;
    pBatchKey = nullptr;
    releaseEntries();
    ProviderFlags &= ~uint32_t(Flag_Built | Flag_HasVectorGlyphs | Flag_HasUnderlines | Flag_Masked);
    releaseLayers();
    Shapes.Clear();
}

// --- mesh data ---

void TextMeshProvider::GetFillData(FillData* out, unsigned layer, unsigned, unsigned meshFlags) const
{
    if (layer >= Layers.GetSize()) return;
    const TextLayer& l = Layers[layer];
    // The first entry speaks for the layer, because buildLayers put only entries of the same type
    // and fill together.
    const TextEntry& e = Entries[l.First];
    const void* source = nullptr;
    uint32_t format = 0;
    if (l.Type >= TextLayer_ShadowGlyphs && l.Type <= TextLayer_RasterGlyphs)
        source = pCache ? pCache->GetTextureImage(e.TextureIndex) : nullptr;
    else if ((l.Type == TextLayer_Image || l.Type == TextLayer_ImageGlyphs ||
              l.Type == TextLayer_AlphaImageGlyphs) &&
             e.pImage)
    {
        source = e.pImage;
        format = e.pImage->GetFormat();
    }
    GetTextLayerFill(out, l.Type, meshFlags, source, format);
}

// Sends the raster glyph quads of a layer, in layout units like the clip rectangle they are cut
// to. Cached glyphs know their place in texels, so the reciprocal texture size turns it into
// texture coordinates.
bool TextMeshProvider::quadData(const TextLayer& l, VertexOutput* out) const
{
    const RectF* clip = (ProviderFlags & Flag_Clipped) ? &ClipRect : nullptr;
    const TextEntry* entries = Entries.GetDataPtr() + l.First;
    const float rw = pCache && pCache->GetTextureWidth() ? 1.0f / float(pCache->GetTextureWidth()) : 0.0f;
    const float rh = pCache && pCache->GetTextureHeight() ? 1.0f / float(pCache->GetTextureHeight()) : 0.0f;
    QuadEmitter emitter(out, &TexturedColorVertexFormat, clip);
    return emitter.Emit(l.Count,
                        [&](uint32_t i)
                        {
                            const TextEntry& e = entries[i];
                            TextQuad q{e.Quad.x1, e.Quad.y1, e.Quad.x2, e.Quad.y2, 0, 0, 0, 0, e.Color};
                            if (e.pGlyph)
                                SetRasterGlyphTexture(&q, e.pGlyph->X, e.pGlyph->Y, e.pGlyph->Width,
                                                      e.pGlyph->Height, rw, rh);
                            return q;
                        });
}

// Takes the vertex format from the first image; it has to match the one addImageGlyphEntry gave
// the fill.
bool TextMeshProvider::imageGlyphData(const TextLayer& l, VertexOutput* out) const
{
    const TextEntry* entries = Entries.GetDataPtr() + l.First;
    // The alpha-texture fill always reads a vertex colour; other pictures only when they are one byte
    // per pixel.
    const bool color = l.Type == TextLayer_AlphaImageGlyphs ||
                       (entries[0].pImage && entries[0].pImage->GetFormat() == Image_A8);
    QuadEmitter emitter(out, color ? &TexturedColorVertexFormat : &TexturedVertexFormat,
                        (ProviderFlags & Flag_Clipped) ? &ClipRect : nullptr);
    return emitter.Emit(l.Count,
                        [&](uint32_t i)
                        {
                            const TextEntry& e = entries[i];
                            return TextQuad{e.Quad.x1,    e.Quad.y1,    e.Quad.x2,    e.Quad.y2, e.TexRect.x1,
                                            e.TexRect.y1, e.TexRect.x2, e.TexRect.y2, e.Color};
                        });
}

// Draws a filled rectangle with an optional border; GetData also uses it for the cursor, with a
// border of 0.
bool TextMeshProvider::backgroundData(HAL* hal, VertexOutput* out, const Matrix2x4& s, const RectF& r,
                                      uint32_t fill, uint32_t border, unsigned meshFlags) const
{
    MeshGenerator* gen = hal ? hal->GetMeshGenerator() : nullptr;
    if (!gen) return EmitEmptyMesh(out);
    gen->Clear();
    const ToleranceParams& tol = hal->GetToleranceParams();
    Tessellator* t = gen->GetTessellator();
    t->SetFillRule(FillRule_NonZero);
    t->SetToleranceParams(tol);
    t->SetEdgeAAWidth((meshFlags & 3) == 1 ? 0.5f * tol.EdgeAALowerScale : 0.0f);
    AddBackgroundPaths(t, s, r, fill, border);
    t->Tessellate(false);
    // Indexed by the styles of AddBackgroundPaths: 0 outside, 1 the fill, 2 the border.
    const uint32_t colors[3] = {0, fill, border};
    const bool ok = FinishTessellated(t, out, s, colors, 3);
    gen->Clear();
    return ok;
}

bool TextMeshProvider::highlightData(HAL* hal, VertexOutput* out, const TextLayer& l, const Matrix2x4& s,
                                     unsigned meshFlags) const
{
    MeshGenerator* gen = hal ? hal->GetMeshGenerator() : nullptr;
    ArrayPOD<uint32_t> colors;
    if (!gen || !colors.Resize(l.Count + 1)) return EmitEmptyMesh(out);
    gen->Clear();
    const ToleranceParams& tol = hal->GetToleranceParams();
    Tessellator* t = gen->GetTessellator();
    t->SetFillRule(FillRule_NonZero);
    t->SetToleranceParams(tol);
    t->SetEdgeAAWidth((meshFlags & 3) == 1 ? 0.5f * tol.EdgeAALowerScale : 0.0f);
    // Without a clip rectangle, highlights are still cut to the layout's bounds.
    const RectF& clip = (ProviderFlags & Flag_Clipped) ? ClipRect : LayoutBounds;
    colors[0] = 0;
    for (uint32_t k = 0; k < l.Count; ++k)
    {
        const TextEntry& e = Entries[l.First + k];
        // Entry k uses style k + 1, as style 0 is the outside. The table therefore needs Count + 1
        // places, and path and colour must be added in step.
        colors[k + 1] = e.Color;
        AddHighlightPath(t, s, clip, e.Quad, k + 1);
    }
    t->Tessellate(false);
    const bool ok = FinishTessellated(t, out, s, colors.GetDataPtr(), unsigned(colors.GetSize()));
    gen->Clear();
    return ok;
}

// Strokes the underlines of a layer with the HAL's stroker into one mesh, with one style and one
// colour per line.
bool TextMeshProvider::underlineData(HAL* hal, VertexOutput* out, const TextLayer& l, const Matrix2x4& s,
                                     unsigned meshFlags) const
{
    MeshGenerator* gen = hal ? hal->GetMeshGenerator() : nullptr;
    ArrayPOD<uint32_t> colors;
    if (!gen || !colors.Resize(l.Count + 1)) return EmitEmptyMesh(out);
    gen->Clear();
    StrokerAA* st = gen->GetStrokerAA();
    const bool aa = (meshFlags & 3) == 1;
    st->SetToleranceParams(hal->GetToleranceParams());
    st->SetLineJoin(Join_MiterCut);
    st->SetStartCap(Cap_Butt);
    st->SetEndCap(Cap_Butt);
    // Receives what BuildUnderline produces. A Segment is a complete path by itself; longer lines
    // come as points between BeginPath and EndPath.
    struct Sink
    {
        StrokerAA* pStroker;
        void Segment(float x1, float y1, float x2, float y2)
        {
            pStroker->AddVertex(x1, y1);
            pStroker->AddVertex(x2, y2);
            pStroker->FinalizePath(0, 0, false, false);
        }
        // Nothing to do: the stroker begins a new path with the first vertex after FinalizePath.
        void BeginPath() {}
        void Point(float x, float y) { pStroker->AddVertex(x, y); }
        void EndPath() { pStroker->FinalizePath(0, 0, false, false); }
    } sink{st};
    colors[0] = 0;
    for (uint32_t k = 0; k < l.Count; ++k)
    {
        const TextEntry& e = Entries[l.First + k];
        colors[k + 1] = e.Color;
        // Both sides get the same style, so the whole width of the line takes the entry's colour.
        st->SetSideStyles(k + 1, k + 1);
        const uint16_t style = uint16_t(std::min<uint32_t>(e.Style, 0xFFFF));
        if (style < UnderlineStyles.size())
        {
            const UnderlineStyleInfo& info = UnderlineStyles[style];
            // With smoothed edges the half width and fringe come from their own table values;
            // without them the fringe is 0.
            st->SetHalfWidth1(aa ? info.AAHalfWidth : info.HalfWidth);
            st->SetHalfWidth2(aa ? info.AAHalfWidth : info.HalfWidth);
            st->SetFringeWidth1(aa ? info.AAFringe : 0.0f);
            st->SetFringeWidth2(aa ? info.AAFringe : 0.0f);
        }
        // The ends are scaled but the widths above are not, so thickness is counted in scaled
        // units: at a TextScale of 2 a line of length 50 becomes 100 long and no thicker.
        const PointF a = s.Transform(PointF{e.X, e.Y}), b = s.Transform(PointF{e.X + e.Length, e.Y});
        BuildUnderline(style, a.x, a.y, b.x, b.y, sink);
    }
    const bool ok = FinishTessellated(st, out, s, colors.GetDataPtr(), unsigned(colors.GetSize()));
    // The stroker is shared through the generator, so the styles of the last line must not carry
    // over to its next user.
    st->SetSideStyles(1, 1);
    gen->Clear();
    return ok;
}

// Sends the vertices and indices of one layer, chosen by the request's index. An index past the
// end gives false; a layer without entries gives the empty mesh.
bool TextMeshProvider::GetData(HAL* hal, const MeshRequest& request, VertexOutput* output,
                               unsigned meshFlags) const
{
    if (request.Layer >= Layers.GetSize()) return false;
    const TextLayer& l = Layers[request.Layer];
    if (!l.Count) return EmitEmptyMesh(output);
    const TextEntry& first = Entries[l.First];
    const Matrix2x4 s = ScaleMatrix(TextScale);
    switch (l.Type)
    {
    case TextLayer_Background:
        return backgroundData(hal, output, s, first.Quad, first.Color, first.BorderColor, meshFlags);
    case TextLayer_Cursor:
        // A cursor is a background without a border, since AddBackgroundPaths adds nothing for a
        // colour of 0.
        return backgroundData(hal, output, s, first.Quad, first.Color, 0, meshFlags);
    case TextLayer_Highlight:
        return highlightData(hal, output, l, s, meshFlags);
    case TextLayer_ShadowGlyphs:
    case TextLayer_ShadowAndFaceGlyphs:
    case TextLayer_RasterGlyphs:
        return quadData(l, output);
    case TextLayer_ImageGlyphs:
    case TextLayer_AlphaImageGlyphs:
        return imageGlyphData(l, output);
    case TextLayer_Image:
    {
        Matrix2x4 u;
        if (first.pImage && hal && hal->GetTextureManager())
            first.pImage->GetUVNormMatrix(&u, hal->GetTextureManager());
        return EmitInlineImageQuad(output, first.Quad, u,
                                   (ProviderFlags & Flag_Clipped) ? &ClipRect : nullptr);
    }
    case TextLayer_Underline:
    case TextLayer_MaskedUnderline:
        return underlineData(hal, output, l, s, meshFlags);
    case TextLayer_Mask:
        // The rectangle is the clip rectangle stored by clipPass.
        return EmitMaskQuad(output, first.Quad);
    // Vector glyph layers are among the types that end here: their meshes are keyed to a
    // TextGlyphShape, whose own GetData supplies them.
    default:
        return false;
    }
}

} // namespace Lodestone::Render::Text

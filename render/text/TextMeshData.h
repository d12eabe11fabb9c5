// Vertex formats of text meshes and the quad tools of their mesh data: clipping a textured quad to the
// clip rectangle, sending quads to a vertex output in batches of 64 from fixed local buffers, the clip
// mask quad and the empty placeholder mesh. Render thread only; a refused Begin ends with false.
#pragma once

#include "render/TessellatorInterface.h"
#include "render/VertexOutput.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

struct ColorVertex16
{
    int16_t X, Y;
    uint32_t Color; // 0xAARRGGBB
    uint8_t FactorA, FactorB;
    uint8_t Pad[2];
};
struct TexturedColorVertex
{
    float X, Y;
    uint32_t Color;
    float U, V;
};
struct TexturedVertex
{
    float X, Y, U, V;
};
struct PositionVertex16
{
    int16_t X, Y;
};
static_assert(sizeof(ColorVertex16) == 12 && sizeof(TexturedColorVertex) == 20 &&
              sizeof(TexturedVertex) == 16 && sizeof(PositionVertex16) == 4);

extern const VertexFormat ColorVertex16Format;
extern const VertexFormat TexturedColorVertexFormat;
extern const VertexFormat TexturedVertexFormat;
extern const VertexFormat PositionVertex16Format;

struct TextQuad
{
    float X1, Y1, X2, Y2;
    float S1, T1, S2, T2;
    uint32_t Color;
};

// Layer types of a text mesh provider.
enum TextLayerType : uint8_t
{
    TextLayer_Background = 0,
    TextLayer_Highlight = 1,
    TextLayer_ShadowGlyphs = 2,
    TextLayer_ShadowAndFaceGlyphs = 3, // of one texture
    TextLayer_RasterGlyphs = 4,
    TextLayer_ImageGlyphs = 5,
    TextLayer_AlphaImageGlyphs = 6, // fonts with flag 0x10000
    TextLayer_Image = 7,
    TextLayer_VectorGlyph = 8,
    TextLayer_Underline = 9,
    TextLayer_Cursor = 10,
    TextLayer_Mask = 11,
    TextLayer_MaskedVectorGlyph = 12,
    TextLayer_MaskedUnderline = 13,
};

// The fill of a layer: textures for glyph and image quads (source = the glyph texture or image; an
// image glyph whose image has one byte per pixel, format 9, keeps its vertex colour), vertex colour
// for tessellated layers, the mask fill for type 11 and for every layer when request flag 0x2 is
// set. False (nothing written) for unknown types.
bool GetTextLayerFill(FillData* out, unsigned layerType, unsigned requestFlags, const void* source,
                      uint32_t imageFormat);

// The texture rectangle of a raster glyph at texel (x, y) of w x h texels in a texture of reciprocal size
// (rw, rh): the one-texel padding around the glyph is left out.
inline void SetRasterGlyphTexture(TextQuad* q, int x, int y, int w, int h, float rw, float rh)
{
    q->S1 = float(x + 1) * rw;
    q->T1 = float(y + 1) * rh;
    q->S2 = q->S1 + float(w - 2) * rw;
    q->T2 = q->T1 + float(h - 2) * rh;
}

// Cuts the quad and its texture rectangle to clip; a quad that does not overlap collapses to the clip's
// first corner (still emitted, so announced counts match).
void ClipQuad(TextQuad* q, const RectF& clip);

// Sends n quads, quadAt(i) giving quad i, as one fill of the format (with colour when the format has
// it), clipped when clip is given.
class QuadEmitter
{
public:
    static constexpr unsigned BatchQuads = 64;

    QuadEmitter(VertexOutput* out, const VertexFormat* format, const RectF* clip)
        : pOut(out), pFormat(format), pClip(clip)
    {
    }

    template <class QuadAt>
    bool Emit(uint32_t n, QuadAt&& quadAt)
    {
        if (!Begin(n)) return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            TextQuad q = quadAt(i);
            Add(q);
        }
        Finish();
        return true;
    }

private:
    bool Begin(uint32_t n);
    void Add(TextQuad& q);
    void Flush();
    void Finish();

    VertexOutput* pOut;
    const VertexFormat* pFormat;
    const RectF* pClip;
    uint32_t Sent = 0;    // quads already sent
    uint32_t Pending = 0; // quads in the buffers
    alignas(8) uint8_t Vertices[BatchQuads * 4 * sizeof(TexturedColorVertex)];
    uint16_t Indices[BatchQuads * 6];
};

// An inline image over the entry quad r, with U the image's texture matrix: the texture rectangle is U's
// image of the unit square and the quad is offset and sized by it. Clipped when clip is given.
bool EmitInlineImageQuad(VertexOutput* out, const RectF& r, const Matrix2x4& u, const RectF* clip);

// The clip mask: one quad of s16 corners at +-32,764 that the vertex matrix maps onto rect.
bool EmitMaskQuad(VertexOutput* out, const RectF& rect);
// One all-zero vertex and the indices (0, 0, 0).
bool EmitEmptyMesh(VertexOutput* out);

// Sends mesh 0 of a tessellator as ColorVertex16 under the vertex matrix: positions rounded half away
// from zero, colours from the style table (an edge between two styles takes the two colours ORed and
// halved per byte), factors from {0, 127, 255, 255}. Style indices past the table read as colour 0.
bool EmitTessellatedMesh(const TessellatorInterface* t, VertexOutput* out, const Matrix2x4& vertexMatrix,
                         const uint32_t* colors, unsigned colorCount);
// The paths of a background (style 1, the fill colour) and of its border (style 2): the rectangle mapped
// by s, and for the border also the contour inset by one unit, wound the other way so that the border
// is the ring between them. Nothing for colours of 0.
void AddBackgroundPaths(TessellatorInterface* t, const Matrix2x4& s, const RectF& r, uint32_t fillColor,
                        uint32_t borderColor);
// The k-th highlight rectangle cut to clip and mapped by s, finalized with style k whether or not any
// part was inside, so that every rectangle keeps its own colour index.
void AddHighlightPath(TessellatorInterface* t, const Matrix2x4& s, const RectF& clip, const RectF& r,
                      unsigned k);
// One tessellated vertex in the text format.
ColorVertex16 ToColorVertex16(const TessVertex& v, const uint32_t* colors, unsigned colorCount);

} // namespace Lodestone::Render::Text

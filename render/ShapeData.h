#pragma once
// Shape data: fill and stroke style arrays plus one byte-coded path stream, read by every consumer
// through ShapeDataInterface. ShapeDataFloat is the renderer's own builder-written shape.
//
// Stream records: a code byte (0 new shape, 1 path, 2 move, 3 line, 4 quadratic, 5 cubic, 6 end of
// path, 7 end of data), then little-endian floats or variable-length style indices. Readers never
// read past the stream: a position at or past the end, or a record cut short, reads as the end.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/Gradient.h"
#include "render/Matrix2x4.h"
#include "render/ToleranceParams.h"
#include "render/image/Image.h"
#include "render/tree/TreeNode.h"
#include "render/treecache/MeshKey.h"

#include <cstdint>

namespace Lodestone::Render
{

// An image or gradient fill; binding index 0xFFFFFFFF while no resource binding is pending.
class ComplexFill : public RefCountBase<ComplexFill, Stat_Mem_General>
{
public:
    Ptr<Image> pImage;
    Ptr<GradientData> pGradient;
    Matrix2x4 ImageMatrix;
    uint8_t WrapMode = 0;
    uint8_t SampleMode = 0;
    uint32_t BindingIndex = 0xFFFFFFFFu;

    ComplexFill() = default;
    // Shares image and gradient; copies matrix, modes and binding index.
    ComplexFill(const ComplexFill& src)
        : RefCountBase(), pImage(src.pImage), pGradient(src.pGradient), ImageMatrix(src.ImageMatrix),
          WrapMode(src.WrapMode), SampleMode(src.SampleMode), BindingIndex(src.BindingIndex)
    {
    }
};

// Dash lengths of a stroke; held by the stroke style's second counted pointer.
class StrokeDashPattern : public RefCountBase<StrokeDashPattern, Stat_Mem_General>
{
public:
    float Lengths[16] = {};
    float Phase = 0.0f;
    uint32_t Count = 0;
};

struct FillStyleType
{
    uint32_t Color = 0;
    Ptr<ComplexFill> pFill;
};

enum StrokeFlags : uint32_t
{
    StrokeFlag_PixelHinting = 0x001,
    StrokeFlag_NoVScale = 0x002,
    StrokeFlag_NoHScale = 0x004,
    StrokeFlag_HasFill = 0x008,
    StrokeFlag_JoinMask = 0x030,
    StrokeFlag_StartCapMask = 0x0C0,
    StrokeFlag_EndCapMask = 0x300,
};

struct StrokeStyleType
{
    float Width = 0.0f;
    float WidthScale = 0.0f;
    uint32_t Flags = 0;
    float MiterLimit = 3.0f;
    uint32_t Color = 0;
    Ptr<ComplexFill> pFill;
    Ptr<StrokeDashPattern> pDash;

    StrokeStyleType() = default;
    StrokeStyleType(const StrokeStyleType& src) { *this = src; }
    // Ptr assignment takes the new reference before dropping the old, so self-assignment is safe.
    StrokeStyleType& operator=(const StrokeStyleType& src)
    {
        Width = src.Width;
        WidthScale = src.WidthScale;
        Flags = src.Flags;
        MiterLimit = src.MiterLimit;
        Color = src.Color;
        pFill = src.pFill;
        pDash = src.pDash;
        return *this;
    }
};

// Where a walk over a shape stands: the stream position for float streams; SWF record walkers also
// keep their pen, style bases and bit widths here.
struct ShapeReadPosition
{
    uint32_t Pos = 0;
    int32_t X = 0, Y = 0;
    int32_t FillBase = 0, LineBase = 0;
    int32_t FillBits = 0, LineBits = 0;
    int32_t Fill0 = 0, Fill1 = 0, Line = 0;
    float Scale = 1.0f;
    bool Initialized = false;
};

enum PathCode : uint8_t
{
    Path_NewShape = 0,
    Path_Path = 1,
    Path_MoveTo = 2,
    Path_LineTo = 3,
    Path_QuadTo = 4,
    Path_CubicTo = 5,
    Path_EndPath = 6,
    Path_EndShape = 7,
};

// Variable-length unsigned code of style indices (30 bits). Returns the bytes written (1-4).
unsigned WriteUInt30(uint8_t out[4], uint32_t value);

// Reads the stream format above from a byte range; shared by every shape data class.
class PathStreamReader
{
public:
    PathStreamReader(const uint8_t* data, uint32_t size) : pData(data), Size(size) {}
    // 0 at the end, 2 when a new shape layer starts, 1 for another path of the layer.
    unsigned ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const;
    // 0 at the end of the path, 1 line, 2 quadratic, 3 cubic; coord in stream order.
    unsigned ReadEdge(ShapeReadPosition* pos, float coord[6]) const;
    void SkipPathData(ShapeReadPosition* pos) const;

private:
    bool readByte(uint32_t& p, uint8_t& v) const;
    bool readFloat(uint32_t& p, float& v) const;
    bool readUInt30(uint32_t& p, unsigned& v) const;

    const uint8_t* pData;
    uint32_t Size;
};

class ShapeDataInterface : public RefCountBase<ShapeDataInterface, Stat_Mem_General>
{
public:
    ~ShapeDataInterface() override = default;
    virtual bool IsEmpty() const = 0;
    virtual unsigned GetFillStyleCount() const = 0;
    virtual unsigned GetStrokeStyleCount() const = 0;
    // Index 0 or past the array gives an empty style: indices come from files and scripts.
    virtual void GetFillStyle(unsigned index, FillStyleType* style) const = 0;
    virtual void GetStrokeStyle(unsigned index, StrokeStyleType* style) const = 0;
    virtual unsigned GetStartingPos() const = 0;
    virtual void Rewind() {}
    virtual unsigned ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const = 0;
    virtual unsigned ReadEdge(ShapeReadPosition* pos, float coord[6]) const = 0;
    virtual void SkipPathData(ShapeReadPosition* pos) const = 0;
};

class ShapeDataFloat : public ShapeDataInterface
{
public:
    ShapeDataFloat() : pPaths(&Paths) {}

    void StartShape();
    void StartPath(unsigned fill0, unsigned fill1, unsigned stroke);
    void MoveTo(float x, float y);
    void LineTo(float x, float y);
    void QuadTo(float cx, float cy, float ax, float ay);
    void CubicTo(float c1x, float c1y, float c2x, float c2y, float ax, float ay);
    void ClosePath();
    void EndShape();

    bool IsEmpty() const override { return false; }
    unsigned GetFillStyleCount() const override { return unsigned(FillStyles.GetSize()); }
    unsigned GetStrokeStyleCount() const override { return unsigned(StrokeStyles.GetSize()); }
    void GetFillStyle(unsigned index, FillStyleType* style) const override;
    void GetStrokeStyle(unsigned index, StrokeStyleType* style) const override;
    unsigned GetStartingPos() const override { return StartingPos; }
    unsigned ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const override
    {
        return reader().ReadPathInfo(pos, coord, styles);
    }
    unsigned ReadEdge(ShapeReadPosition* pos, float coord[6]) const override
    {
        return reader().ReadEdge(pos, coord);
    }
    void SkipPathData(ShapeReadPosition* pos) const override { reader().SkipPathData(pos); }

    const ArrayPOD<uint8_t>& GetPathData() const { return *pPaths; }

    uint32_t State = 0;
    Array<FillStyleType> FillStyles;
    Array<StrokeStyleType> StrokeStyles;
    float StartX = 0, StartY = 0;
    float CurX = 0, CurY = 0;

private:
    PathStreamReader reader() const { return {pPaths->GetDataPtr(), uint32_t(pPaths->GetSize())}; }
    void putByte(uint8_t b);
    void putFloat(float v);
    void putUInt30(unsigned v);

    ArrayPOD<uint8_t>* pPaths;
    uint32_t StartingPos = 0;
    ArrayPOD<uint8_t> Paths;
};

class HAL;
class MeshGenerator;
class MorphInterpolator;
class PointTransformer;
class Scale9GridInfo;
class Scale9GridTransform;
class StrokePathCollector;
class Tessellator;
class TessellatorInterface;
class VertexOutput;
struct FillData;
struct ToleranceParams;

// What the renderer asks a mesh provider for: one layer under one matrix, morph ratio and grid.
struct MeshRequest
{
    unsigned Layer = 0;
    Matrix2x4 ViewMatrix;
    float MorphRatio = 0.0f;
    const Scale9GridInfo* pScale9 = nullptr;
};

enum MeshFlags : unsigned
{
    MeshFlag_EdgeAA = 0x1, // with bit 1 clear: anti-aliased edges
    MeshFlag_Mask = 0x2,   // every fill is a plain type-1 fill
    MeshFlag_ImageFill = 0x8,
};

// Turns one shape, or a morph between two, into the meshes the renderer draws, layer by layer.
// Built on the thread that creates the definition; read-only afterwards, so the render thread
// reads it without a lock. GetData uses the renderer's mesh generator: render thread only.
// Bounds and the point test walk the path data on the caller's thread (render/ShapeBounds.h).
class ShapeMeshProvider : public MeshProvider
{
public:
    enum ImageFlagsType : unsigned
    {
        Image_None = 0,
        Image_Single = 1,
        Image_NinePiece = 2,
    };

    struct DrawLayerType
    {
        unsigned StartPos = 0;
        unsigned FirstFill = 0;
        unsigned FillCount = 0;
        unsigned StrokeStyle = 0; // 0: a fill layer
        unsigned ImageFlags = Image_None;
    };

    ShapeMeshProvider();
    explicit ShapeMeshProvider(ShapeDataInterface* shape, ShapeDataInterface* endShape = nullptr);
    ~ShapeMeshProvider() override;
    // The last release hands the mesh keys back before destruction starts: the render thread may be
    // inside a call its key set forwards here until then.
    void Release() override;
    // Keeps the shape, builds the morph interpolator when an end shape is given, then the layers.
    void AttachShape(ShapeDataInterface* shape, ShapeDataInterface* endShape = nullptr);
    ShapeDataInterface* GetShape() const { return pShape.GetPtr(); }
    ShapeDataInterface* GetEndShape() const { return pEndShape.GetPtr(); }
    MorphInterpolator* GetInterpolator() const { return pInterpolator.GetPtr(); }

    // False when the output refused Begin.
    bool GetData(HAL* renderer, const MeshRequest& mesh, VertexOutput* output,
                 unsigned meshFlags) const override;
    unsigned GetLayerCount() const override { return unsigned(Layers.GetSize()); }
    unsigned GetFillCount(unsigned layer, unsigned meshFlags) const override;
    void GetFillData(FillData* out, unsigned layer, unsigned fillIndex, unsigned meshFlags) const override;
    void GetFillMatrix(HAL* renderer, const MeshRequest& mesh, Matrix2x4* out, unsigned layer,
                       unsigned fillIndex, unsigned meshFlags) const override;

    const DrawLayerType& GetLayer(unsigned layer) const { return Layers[layer]; }
    const ArrayPOD<unsigned>& GetFillKeys() const { return FillKeys; }
    bool HasMorphGradientFills() const override { return HasMorphGradients; }
    // The provider's mesh keys: the render thread keeps them; the provider's death hands them back.
    DeferredReleaseHandle* GetKeyHandle() override { return &KeyHandle; }
    unsigned GetLayerStrokeStyle(unsigned layer) const override
    {
        return layer < Layers.GetSize() ? Layers[layer].StrokeStyle : 0;
    }
    bool GetLayerStroke(unsigned layer, float morphRatio, StrokeStyleType* out) const override;
    bool HasStrokeLayers() const { return HasStrokes; }

    // Fill and stroke bounds under the identity, made with the layers; all zero when nothing counts.
    RectF GetIdentityBounds() const override { return IdentityBounds; }
    // Fill and stroke bounds of the shape (a morph read at morphRatio) under m; all zero when empty.
    RectF GetBounds(const Matrix2x4& m, float morphRatio) const override;
    // (x, y) in the space m maps the shape into. Strokes count on request, mapped by scale9 when given;
    // the query toolkit's stroker (when given) outlines those with other than round joins or caps.
    bool HitTestShape(const Matrix2x4& m, float x, float y, float morphRatio, bool withStrokes = false,
                      const PointTransformer* scale9 = nullptr,
                      StrokeQueryGenerator* query = nullptr) const override;
    // GetBounds with the true outline, through the generator's stroker, of the strokes with other than
    // round joins or caps; GetBounds without a generator.
    RectF GetCorrectBounds(const Matrix2x4& m, float morphRatio, MeshGenerator* generator,
                           const ToleranceParams* tolerance) const override;

    // Bounds of the filled paths of shape (mixed with endShape at ratio) under m, curve extremes
    // included; false, out untouched, when there is no filled edge.
    static bool FilledPathBounds(const ShapeDataInterface* shape, const ShapeDataInterface* endShape,
                                 float ratio, const Matrix2x4& m, RectF* out);

protected:
    class LayerReader;
    struct StyleColors;

    void buildLayers();
    // A morph's covers both of its ends.
    RectF identityBounds() const;
    bool isComplexFill(unsigned style) const;
    bool isSingleImage(unsigned layer) const;
    const ComplexFill* getComplexFill(unsigned layer, unsigned fillIndex, Ptr<ComplexFill>* hold,
                                      unsigned* styleIndex) const;
    // Exact bounds of the layer's paths (of one fill style when fillStyle is not 0).
    RectF layerBounds(unsigned layer, unsigned fillStyle, float ratio) const;
    static bool writeDegenerate(VertexOutput* output);
    void mixStyleColors(float ratio, StyleColors* colors) const;
    bool writeOutput(TessellatorInterface* src, const Matrix2x4& meshMatrix, unsigned layer, float ratio,
                     uint32_t strokeColor, VertexOutput* output) const;
    void feedFills(Tessellator* t, unsigned layer, float ratio, const PointTransformer& xf,
                   const ToleranceParams& tol) const;
    bool buildFill(HAL* renderer, MeshGenerator* gen, const MeshRequest& mesh, const PointTransformer& xf,
                   const Matrix2x4& meshMatrix, VertexOutput* output, unsigned meshFlags) const;
    void collectStroke(StrokePathCollector* col, unsigned layer, float ratio) const;
    bool buildStroke(HAL* renderer, MeshGenerator* gen, const MeshRequest& mesh,
                     const Scale9GridTransform* s9, VertexOutput* output, unsigned meshFlags) const;
    bool buildImageMesh(const MeshRequest& mesh, VertexOutput* output) const;

    DeferredReleaseHandle KeyHandle;
    Ptr<ShapeDataInterface> pShape;
    Ptr<ShapeDataInterface> pEndShape;
    Ptr<MorphInterpolator> pInterpolator;
    ArrayPOD<DrawLayerType> Layers;
    // Full reader state at each layer's first path (readers of file records keep more than an offset).
    ArrayPOD<ShapeReadPosition> LayerStarts;
    ArrayPOD<unsigned> FillKeys;
    RectF IdentityBounds;
    bool HasMorphGradients = false;
    bool HasStrokes = false;

    // The last fill request (no scale9 grid) whose plain tries all ran over the vertex limit: an
    // anti-aliased request that gives up its fringe makes the same tries, and the same request made
    // again would too. Render thread only, as GetData.
    struct FailedFill
    {
        const void* pTessellator = nullptr;
        unsigned Layer = 0;
        float Ratio = 0;
        Matrix2x4 MeshMatrix;
        ToleranceParams Tolerance;
        unsigned FirstPoints = 0; // the points the first try took
        bool Matches(const FailedFill& o) const;
    };
    mutable FailedFill LastFailedFill;
};

// A mesh provider owning one ShapeDataFloat: append styles to GetData(), build the paths, EndShape.
class SimpleShapeMeshProvider : public ShapeMeshProvider
{
public:
    SimpleShapeMeshProvider();
    ~SimpleShapeMeshProvider() override;
    using ShapeMeshProvider::GetData;
    ShapeDataFloat* GetData() const { return pData.GetPtr(); }
    // Finishes the owned data and makes the provider draw it.
    void EndShape();

private:
    Ptr<ShapeDataFloat> pData;
};

} // namespace Lodestone::Render

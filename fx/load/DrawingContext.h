#pragma once
// The drawing context behind script-drawn graphics, and the compact path data it records into.
//
// Paths are stored as bytes: a path start record (type, fill 0, fill 1, line, x, y in variable-length
// fields) followed by edge records (a 4-bit code and packed deltas; 15 ends the path); one byte 0x00
// ends the shape. Coordinates are integers in twips times the write scale; a float beyond the 32-bit
// range saturates (NaN gives 0), and a value wider than its field keeps its low bits, the writer's
// current point following what was stored so that reading and writing agree.
//
// Whenever a fill ends, and at every update of the render tree, the shape drawn so far becomes a
// mesh provider in a new shape node under the context's container, and a fresh shape starts.
//
// Threading: used on the thread that advances the movie; nodes reach the render thread through the
// render context's snapshots.
#include "fx/load/ImageResource.h"
#include "kernel/Array.h"
#include "render/Context.h"
#include "render/ShapeData.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ImageCreator;

class DrawingShapeData : public Render::ShapeDataInterface
{
public:
    enum PathType : uint32_t
    {
        Path_EndShape = 0,
        Path_NewPath = 1,
        Path_NewLayer = 2,
    };
    enum : uint8_t
    {
        Edge_EndPath = 15,
    };
    DrawingShapeData() = default;

    bool IsEmpty() const override { return StartingPos >= PathBytes.GetSize(); }
    unsigned GetFillStyleCount() const override { return unsigned(FillStyles.GetSize()); }
    unsigned GetStrokeStyleCount() const override { return unsigned(StrokeStyles.GetSize()); }
    // Index 0 or above the count gives the empty style.
    void GetFillStyle(unsigned index, Render::FillStyleType* style) const override;
    void GetStrokeStyle(unsigned index, Render::StrokeStyleType* style) const override;
    unsigned GetStartingPos() const override { return StartingPos; }
    unsigned ReadPathInfo(Render::ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const override;
    unsigned ReadEdge(Render::ShapeReadPosition* pos, float coord[6]) const override;
    void SkipPathData(Render::ShapeReadPosition* pos) const override;

    // 1-based index of the new entry.
    unsigned AddFillStyle(const Render::FillStyleType& style);
    unsigned AddStrokeStyle(const Render::StrokeStyleType& style);
    Render::FillStyleType* GetFillEntry(unsigned index);
    Render::StrokeStyleType* GetStrokeEntry(unsigned index);

    void StartPath(uint32_t type, unsigned fill0, unsigned fill1, unsigned line, float x, float y);
    void WriteLine(float x, float y);
    void WriteCurve(float cx, float cy, float ax, float ay);
    void EndPath() { PathBytes.PushBack(Edge_EndPath); }
    void EndShape() { PathBytes.PushBack(0); }

    const ArrayPOD<uint8_t>& GetPathBytes() const { return PathBytes; }
    // Float to shape units: times the write scale, saturated to 32 bits, NaN 0.
    int32_t ToUnits(float v) const;

    float ReadScale = 1.0f;
    float WriteScale = 1.0f;

private:
    void PutEdge(unsigned code, const int64_t* values, unsigned count, unsigned width, unsigned bytes);

    uint32_t StartingPos = 0;
    Array<Render::FillStyleType> FillStyles;
    Array<Render::StrokeStyleType> StrokeStyles;
    ArrayPOD<uint8_t> PathBytes;
    int32_t StartX = 0, StartY = 0, CurX = 0, CurY = 0;
};

class DrawingContext : public RefCountBase<DrawingContext, Stat_Mem_General>
{
public:
    enum : uint8_t
    {
        Flag_NewLayer = 0x01,
        Flag_LineUnused = 0x02,
        Flag_FillBegun = 0x04,
        Flag_PathOpen = 0x08,
        Flag_FillActive = 0x10,
        Flag_Changed = 0x80,
    };
    DrawingContext(Render::ContextImpl::Context* context, ImageCreator* imageCreator);
    ~DrawingContext() override;

    void Clear();
    bool FinishPath(bool withFill);
    void MoveTo(float x, float y);
    void LineTo(float x, float y);
    void CurveTo(float cx, float cy, float ax, float ay);

    unsigned BeginSolidFill(uint32_t argb);
    // The new complex fill, held by its fill entry, for the caller to complete before StartFill.
    Render::ComplexFill* BeginGradientFill();
    void BeginBitmapFill(uint32_t kind, ImageResource* image, const Render::Matrix2x4& pixelMatrix);
    void StartFill();
    void EndFill();

    void SetLineStyle(float width, uint32_t argb, bool hinting, uint32_t scaling, uint32_t caps, uint32_t joins,
                      float miterLimit);
    // The selected stroke entry matches the candidate (plain colour, flags, width and miter in twips).
    bool IsSameLineStyle(const Render::StrokeStyleType& candidate) const;
    Render::ComplexFill* LineGradientStyle();

    void UpdateRenderTree();
    // Unchanged without children.
    void GetBounds(Render::RectF* rect);
    // query: the movie's stroke query toolkit, or null (see ShapeHitHost).
    bool HitTest(Render::PointF p, bool testShape, Render::StrokeQueryGenerator* query = nullptr);

    void ClearFillSelection() { Fill0 = Fill1 = 0; }
    bool HasNoLineStyle() const { return !(Shape->GetStrokeStyleCount() > 0 && Line != 0); }
    void ClearLineStyle()
    {
        Flags &= uint8_t(~Flag_LineUnused);
        Line = 0;
    }

    Render::TreeContainer* GetContainer() const { return pContainer.GetPtr(); }
    DrawingShapeData* GetShape() const { return Shape.GetPtr(); }
    uint8_t GetFlags() const { return Flags; }
    unsigned GetLineIndex() const { return Line; }
    unsigned GetFill0Index() const { return Fill0; }

private:
    void StartPath(float x, float y);
    void CloseFill();
    void EndActiveFill();
    bool FillStartUnset() const;

    Ptr<Render::TreeContainer> pContainer;
    Render::ContextImpl::Context* pContext;
    Ptr<ImageCreator> pImageCreator;
    Ptr<DrawingShapeData> Shape;
    Render::FillStyleType FillTemplate;
    Render::StrokeStyleType LineTemplate;
    unsigned Line = 0, Fill0 = 0, Fill1 = 0;
    uint32_t PendingRemoval = 0;
    float PenX = 0, PenY = 0;
    float FillStartX, FillStartY;
    uint8_t Flags = 0;
};

} // namespace Lodestone::Fx

#pragma once
// The strokers and the stroke path collector, all behind TessellatorInterface for their input.
// Stroker writes outlines into a sink (the tessellator in stroker-output mode, or a point sink);
// StrokerAA and StrokerAux produce their own single mesh. Render thread only, except the copies in
// the stroke query toolkit, which the movie thread uses.
#include "render/TessellatorInterface.h"
#include "render/ToleranceParams.h"

namespace Lodestone::Render
{

class PointTransformer;
class StrokeDashPattern;

enum LineJoin : unsigned
{
    Join_MiterCut = 0,
    Join_Miter = 1,
    Join_Round = 2,
    Join_Bevel = 3,
};

enum LineCap : unsigned
{
    Cap_Butt = 0,
    Cap_Square = 1,
    Cap_Round = 2,
};

class Stroker : public TessellatorInterface
{
public:
    virtual void SetHalfWidth(float w) = 0;
    virtual void SetLineJoin(unsigned join) = 0;
    virtual void SetStartCap(unsigned cap) = 0;
    virtual void SetEndCap(unsigned cap) = 0;
    virtual void SetMiterLimit(float limit) = 0;
    virtual void SetToleranceParams(const ToleranceParams& params) = 0;
    // Consumes the current path.
    virtual void GenerateStroke(TessellatorInterface* sink) = 0;
    virtual void GenerateOffsetContour(TessellatorInterface* sink, bool reverse) = 0;
};

class StrokerAA : public TessellatorInterface
{
public:
    virtual void SetHalfWidth1(float w) = 0;
    virtual void SetHalfWidth2(float w) = 0;
    virtual void SetFringeWidth1(float w) = 0;
    virtual void SetFringeWidth2(float w) = 0;
    virtual void SetSideStyles(unsigned style1, unsigned style2) = 0;
    virtual void SetLineJoin(unsigned join) = 0;
    virtual void SetStartCap(unsigned cap) = 0;
    virtual void SetEndCap(unsigned cap) = 0;
    virtual void SetMiterLimit(float limit) = 0;
    virtual void SetToleranceParams(const ToleranceParams& params) = 0;
};

// The hairline stroker.
class StrokerAux : public TessellatorInterface
{
public:
    virtual void SetFringeWidth(float w) = 0;
    virtual void SetToleranceParams(const ToleranceParams& params) = 0;
    virtual void GenerateHairlines() = 0;
};

struct StrokePoint
{
    float x, y;
    float len;
    uint8_t kind; // 1 line, 2 quadratic (this and the next point), 3 cubic (this and the next two)
};

struct StrokePath
{
    uint32_t start;
    uint32_t count; // bits 0-27 point count, bit 29 closed

    static constexpr uint32_t CountMask = 0x0FFFFFFF;
    static constexpr uint32_t Closed = 0x20000000;
    uint32_t GetCount() const { return count & CountMask; }
    bool IsClosed() const { return (count & Closed) != 0; }
};

// Collects the centre lines of one stroke style; FinalizePath's first argument flags a closed path.
class StrokePathCollector : public TessellatorInterface
{
public:
    virtual void AddPoint(float x, float y, uint8_t kind) = 0;
    virtual void AddQuad(float cx, float cy, float x, float y) = 0;
    virtual void AddCubic(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
    virtual void JoinPaths() = 0;
    virtual void ApplyDashes(const StrokeDashPattern& pattern, const ToleranceParams& params,
                             float scale) = 0;
    virtual void TransformPoints(const PointTransformer& transformer) = 0;
    virtual void SnapToPixels(float dx, float dy) = 0;
    virtual void Translate(float dx, float dy) = 0;

    virtual unsigned GetOutputPathCount() const = 0;
    virtual const StrokePath& GetOutputPath(unsigned i) const = 0;
    // The point array of the output paths (their start indices refer to it).
    virtual const StrokePoint* GetOutputPoints() const = 0;
};

} // namespace Lodestone::Render

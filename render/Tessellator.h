#pragma once
// The fill tessellator's own settings beside the shared interface. The hardware layer's mesh
// generator owns the one instance; render thread only.
#include "render/TessellatorInterface.h"
#include "render/ToleranceParams.h"

namespace Lodestone::Render
{

enum FillRule : unsigned
{
    FillRule_NonZero = 0,
    FillRule_EvenOdd = 1,
    FillRule_StrokerOutput = 2, // non-zero, with stroker outlines as input
};

class Tessellator : public TessellatorInterface
{
public:
    // Half width of the anti-aliased fringe; 0 turns the fringe off.
    virtual void SetEdgeAAWidth(float width) = 0;
    virtual void SetFillRule(unsigned rule) = 0;
    virtual void SetToleranceParams(const ToleranceParams& params) = 0;
    virtual void Tessellate(bool autoSplitMeshes) = 0;
    // Output vertices at which Tessellate gives up, for callers that discard larger results anyway;
    // 0 restores the hard limit. The setting outlives Clear.
    virtual void SetOutputVertexLimit(uint32_t limit) = 0;
    // The last Tessellate stopped at that limit (its output is empty).
    virtual bool HasReachedOutputLimit() const = 0;
};

} // namespace Lodestone::Render

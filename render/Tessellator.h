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
};

} // namespace Lodestone::Render

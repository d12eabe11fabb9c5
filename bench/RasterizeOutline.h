#pragma once
// The bare rasterizer drawing one glyph outline at a scale into the start of a buffer, rows packed:
// the baseline the glyph benchmarks measure their own paths against.
#include "render/Curves.h"
#include "render/ShapeData.h"
#include "render/glyph/Rasterizer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace LsBench
{

inline void RasterizeOutline(Lodestone::Render::Rasterizer& r, const Lodestone::Render::ShapeDataInterface& s,
                             float scale, const Lodestone::Render::ToleranceParams& tol,
                             std::vector<uint8_t>& buffer)
{
    using namespace Lodestone::Render;
    r.Clear();
    ShapeReadPosition pos;
    pos.Pos = s.GetStartingPos();
    float c[6];
    unsigned styles[3];
    while (s.ReadPathInfo(&pos, c, styles))
    {
        r.MoveTo(c[0] * scale, c[1] * scale);
        for (unsigned kind; (kind = s.ReadEdge(&pos, c)) != 0;)
            if (kind == 1)
                r.LineTo(c[0] * scale, c[1] * scale);
            else
                TessellateQuadCurve(&r, tol, c[0] * scale, c[1] * scale, c[2] * scale, c[3] * scale);
        r.ClosePath();
    }
    if (!r.PrepareRows()) return;
    const unsigned w = unsigned(r.GetMaxX() - r.GetMinX() + 1);
    std::fill(buffer.begin(), buffer.begin() + std::min<size_t>(buffer.size(), size_t(w) * r.GetRowCount()), 0);
    for (unsigned y = 0; y < r.GetRowCount() && (y + 1) * w <= buffer.size(); ++y)
        r.RenderRow(y, buffer.data() + y * w, 1, 0);
}

} // namespace LsBench

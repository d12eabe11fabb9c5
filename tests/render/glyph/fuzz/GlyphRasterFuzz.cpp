// The rasterizer and the auto-hinter on hostile outlines: any float (NaN, infinities, 1e30), any
// nominal and pixel size. Input: a settings byte, the hinter's sizes, then 9-byte commands (kind, x,
// y as raw floats). Every row renders inside its buffer; every fitted vertex and row lookup is
// answered. The outline's length in pixels is bounded so that no input takes seconds.
#include "render/glyph/GlyphAutoHinter.h"
#include "render/glyph/Rasterizer.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{
float Value(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
int32_t Int(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// The distance the rasterizer steps for a line, in pixels, after its clamping.
double Steps(float x0, float y0, float x1, float y1)
{
    auto clamp = [](float v)
    { return std::fmin(std::fmax(v, -Rasterizer::CoordinateLimit), Rasterizer::CoordinateLimit); };
    return std::fabs(double(clamp(x1)) - clamp(x0)) + std::fabs(double(clamp(y1)) - clamp(y0)) + 2;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 17 || size > (1u << 14)) return 0;
    const uint8_t settings = data[0];
    Rasterizer r(Memory::GetGlobalHeap());
    GlyphAutoHinter h(Memory::GetGlobalHeap(), Int(data + 1));
    if (settings & 1) r.SetGamma(settings >> 7, Value(data + 5));
    double budget = 100000;
    float lastX = 0, lastY = 0;
    for (size_t at = 17; at + 9 <= size; at += 9)
    {
        const float x = Value(data + at + 1), y = Value(data + at + 5);
        const bool finite = std::isfinite(x) && std::isfinite(y);
        switch (data[at] % 4)
        {
        case 0:
            r.MoveTo(x, y);
            h.MoveTo(x, y);
            if (finite) lastX = x, lastY = y;
            break;
        case 1:
        case 2:
            if (finite && (budget -= Steps(lastX, lastY, x, y)) < 0) break;
            r.LineTo(x, y);
            h.AddVertex(x, y);
            if (finite) lastX = x, lastY = y;
            break;
        default:
            r.ClosePath();
            h.ClosePath();
        }
        if (budget < 0) break;
    }
    // The closing lines of the last contour are not counted: at most one more long line.
    r.ClosePath();
    if (r.PrepareRows())
    {
        const int64_t width = int64_t(r.GetMaxX()) - r.GetMinX() + 1;
        if (width <= 0 || width > 40000 || r.GetRowCount() == 0) std::abort();
        const unsigned bpp = 1 + (settings >> 1) % 4;
        std::vector<uint8_t> row(size_t(width) * bpp);
        const unsigned rows = r.GetRowCount();
        const unsigned step = rows / 64 + 1;
        for (unsigned y = settings % step; y <= rows; y += step)
            r.RenderRow(y, row.data(), bpp, settings >> 6);
    }

    h.Fit(Int(data + 9), 0, Int(data + 13), Int(data + 5));
    int64_t sum = 0;
    for (uint64_t i = 0; i < h.GetContourCount(); ++i)
    {
        const GlyphAutoHinter::Contour& c = h.GetContour(i);
        for (uint32_t j = 0; j < c.VertexCount; ++j)
            sum += h.LookupY(h.GetVertex(uint64_t(c.FirstVertex) + j).Y);
    }
    for (uint64_t i = 0; i < h.GetSnapCount(); ++i)
        sum += h.GetSnap(i).To;
    return sum == 1 ? 1 : 0;
}

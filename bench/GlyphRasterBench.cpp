// Glyph rasterizing, each against a baseline measured in the same run:
// - DejaVu Sans' printable glyphs at 12, 24 and 44 px, flattened once by the renderer's flattener:
//   the rasterizer (contours in, every row rendered into a cleared buffer) against the system 2D
//   graphics library filling the same paths (non-zero rule) into a reused 8-bit alpha surface
//   (goal: ratio <= 1.0);
// - the auto-hinter's Fit with its feeding (the outline flattened into it at 12 px) against the
//   rasterization of the same glyphs at 12 px with its feeding (the outline flattened into the
//   rasterizer, every row rendered) (goal: ratio <= 0.5).
// Compare the pairs as ratios from one run.
// bench-libs: render kernel
#include "bench/BenchMain.h"

#include "render/glyph/GlyphAutoHinter.h"
#include "render/glyph/Rasterizer.h"
#include "tests/render/support/TrueTypeOutline.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

struct Glyph
{
    LsTest::GlyphOutline Outline;
    std::vector<LsTest::CoverageContour> Contours[3]; // at 12, 24, 44 px, y down
};

const int Sizes[3] = {12, 24, 44};

const std::vector<Glyph>& Glyphs()
{
    static const std::vector<Glyph> glyphs = []
    {
        std::vector<Glyph> v;
        LsTest::TrueTypeFont font;
        if (!font.Open(LsTest::DejaVuSansPath)) return v;
        for (unsigned long code = 0x21; code < 0x7F; ++code)
        {
            Glyph g;
            if (!font.Outline(code, &g.Outline)) continue;
            for (int s = 0; s < 3; ++s)
                g.Contours[s] = LsTest::FlattenOutline(g.Outline, double(Sizes[s]) / font.UnitsPerEm);
            v.push_back(std::move(g));
        }
        return v;
    }();
    return glyphs;
}

// The glyphs sit at (4, 3/4 of the surface) in a 64 x 64 buffer, wide enough for 44 px.
constexpr int Surface = 64;
constexpr float OriginX = 4, OriginY = 48;

void Rasterize(Rasterizer& r, const std::vector<LsTest::CoverageContour>& contours, uint8_t* buffer)
{
    r.Clear();
    for (const LsTest::CoverageContour& c : contours)
    {
        r.MoveTo(float(c[0].X) + OriginX, float(c[0].Y) + OriginY);
        for (size_t i = 1; i < c.size(); ++i)
            r.LineTo(float(c[i].X) + OriginX, float(c[i].Y) + OriginY);
        r.ClosePath();
    }
    if (!r.PrepareRows()) return;
    const unsigned width = unsigned(r.GetMaxX() - r.GetMinX() + 1);
    for (unsigned y = 0; y < r.GetRowCount(); ++y)
    {
        std::memset(buffer + y * width, 0, width);
        r.RenderRow(y, buffer + y * width, 1, 0);
    }
}

void BM_RasterizeGlyphs(benchmark::State& state)
{
    const int s = int(state.range(0));
    Rasterizer r(Memory::GetGlobalHeap());
    std::vector<uint8_t> buffer(size_t(Surface) * Surface * 4);
    for (auto _ : state)
        for (const Glyph& g : Glyphs())
        {
            Rasterize(r, g.Contours[s], buffer.data());
            benchmark::DoNotOptimize(buffer.data());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Glyphs().size()));
    state.SetLabel(std::to_string(Sizes[s]) + " px");
}

void BM_CairoFillGlyphs(benchmark::State& state)
{
    const int s = int(state.range(0));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, Surface, Surface);
    cairo_t* cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (auto _ : state)
        for (const Glyph& g : Glyphs())
        {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_new_path(cr);
            for (const LsTest::CoverageContour& c : g.Contours[s])
            {
                cairo_move_to(cr, c[0].X + OriginX, c[0].Y + OriginY);
                for (size_t i = 1; i < c.size(); ++i)
                    cairo_line_to(cr, c[i].X + OriginX, c[i].Y + OriginY);
                cairo_close_path(cr);
            }
            cairo_fill(cr);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Glyphs().size()));
    state.SetLabel(std::to_string(Sizes[s]) + " px");
}

// The outline flattened straight into the rasterizer at 12 px, every row rendered.
void BM_RasterizeOutlines12(benchmark::State& state)
{
    LsTest::TrueTypeFont font;
    if (!font.Open(LsTest::DejaVuSansPath))
    {
        state.SkipWithError("DejaVuSans.ttf missing");
        return;
    }
    const float k = 12.0f / float(font.UnitsPerEm);
    const ToleranceParams tol;
    Rasterizer r(Memory::GetGlobalHeap());
    std::vector<uint8_t> buffer(size_t(Surface) * Surface * 4);
    for (auto _ : state)
        for (const Glyph& g : Glyphs())
        {
            r.Clear();
            for (const LsTest::OutlineContour& c : g.Outline)
            {
                r.MoveTo(float(c.X) * k + OriginX, OriginY - float(c.Y) * k);
                for (const LsTest::OutlineSegment& s : c.Segments)
                    if (s.Quad)
                        TessellateQuadCurve(&r, tol, float(s.CX) * k + OriginX, OriginY - float(s.CY) * k,
                                            float(s.X) * k + OriginX, OriginY - float(s.Y) * k);
                    else
                        r.LineTo(float(s.X) * k + OriginX, OriginY - float(s.Y) * k);
                r.ClosePath();
            }
            if (!r.PrepareRows()) continue;
            const unsigned width = unsigned(r.GetMaxX() - r.GetMinX() + 1);
            for (unsigned y = 0; y < r.GetRowCount(); ++y)
            {
                std::memset(buffer.data() + y * width, 0, width);
                r.RenderRow(y, buffer.data() + y * width, 1, 0);
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Glyphs().size()));
}

// Feeding as the glyph cache does: 64 hinter units per pixel, curves flattened at half a pixel.
void BM_FitGlyphs12(benchmark::State& state)
{
    LsTest::TrueTypeFont font;
    if (!font.Open(LsTest::DejaVuSansPath))
    {
        state.SkipWithError("DejaVuSans.ttf missing");
        return;
    }
    const int px = 12, nominal = px * 64;
    const float k = float(nominal) / float(font.UnitsPerEm);
    ToleranceParams tol;
    tol.CurveTolerance *= float(nominal) / (2 * px);
    tol.CollinearityTolerance *= float(nominal) / (2 * px);
    GlyphAutoHinter hinter(Memory::GetGlobalHeap(), nominal);
    int64_t sum = 0;
    for (auto _ : state)
        for (const Glyph& g : Glyphs())
        {
            hinter.Clear();
            hinter.SetNominalSize(nominal);
            for (const LsTest::OutlineContour& c : g.Outline)
            {
                hinter.MoveTo(float(c.X) * k, float(c.Y) * k);
                for (const LsTest::OutlineSegment& s : c.Segments)
                    if (s.Quad)
                        TessellateQuadCurve(&hinter, tol, float(s.CX) * k, float(s.CY) * k, float(s.X) * k,
                                            float(s.Y) * k);
                    else
                        hinter.AddVertex(float(s.X) * k, float(s.Y) * k);
                hinter.ClosePath();
            }
            hinter.Fit(px, 0, int32_t(float(font.XHeight) * k), int32_t(float(font.CapHeight) * k));
            sum += hinter.LookupY(0);
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Glyphs().size()));
}

} // namespace

BENCHMARK(BM_RasterizeGlyphs)->DenseRange(0, 2);
BENCHMARK(BM_CairoFillGlyphs)->DenseRange(0, 2);
BENCHMARK(BM_RasterizeOutlines12);
BENCHMARK(BM_FitGlyphs12);

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}

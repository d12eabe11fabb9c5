#pragma once
// Glyph outlines of a TrueType font for raster tests: the system font library reads the file and
// hands out each glyph's contours, unscaled and unhinted, in font units (y up). Nothing is
// rasterized or hinted by the library.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "render/ShapeData.h"
#include "tests/render/support/GlyphRaster.h"

#include <algorithm>
#include <string>
#include <vector>

namespace LsTest
{

// The test font; installed by scripts/setup (fonts-dejavu-core).
inline const char* const DejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct OutlineSegment
{
    bool Quad;
    double CX, CY; // control point of a quadratic segment
    double X, Y;
};
struct OutlineContour
{
    double X, Y;
    std::vector<OutlineSegment> Segments;
};
using GlyphOutline = std::vector<OutlineContour>;

class TrueTypeFont
{
public:
    TrueTypeFont() = default;
    TrueTypeFont(const TrueTypeFont&) = delete;
    TrueTypeFont& operator=(const TrueTypeFont&) = delete;
    ~TrueTypeFont()
    {
        if (Face) FT_Done_Face(Face);
        if (Library) FT_Done_FreeType(Library);
    }

    bool Open(const std::string& path)
    {
        if (FT_Init_FreeType(&Library) != 0 || FT_New_Face(Library, path.c_str(), 0, &Face) != 0)
            return false;
        UnitsPerEm = Face->units_per_EM;
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2)))
        {
            XHeight = os2->sxHeight;
            CapHeight = os2->sCapHeight;
        }
        return UnitsPerEm > 0;
    }

    // False when the font has no glyph for code; an empty outline for a glyph without contours.
    bool Outline(unsigned long code, GlyphOutline* out) const
    {
        out->clear();
        const FT_UInt index = FT_Get_Char_Index(Face, code);
        if (index == 0 ||
            FT_Load_Glyph(Face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            return false;
        FT_Outline_Funcs funcs = {};
        funcs.move_to = [](const FT_Vector* to, void* user)
        {
            static_cast<GlyphOutline*>(user)->push_back({double(to->x), double(to->y), {}});
            return 0;
        };
        funcs.line_to = [](const FT_Vector* to, void* user)
        {
            static_cast<GlyphOutline*>(user)->back().Segments.push_back(
                {false, 0, 0, double(to->x), double(to->y)});
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user)
        {
            static_cast<GlyphOutline*>(user)->back().Segments.push_back(
                {true, double(c->x), double(c->y), double(to->x), double(to->y)});
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
        return FT_Outline_Decompose(&Face->glyph->outline, &funcs, out) == 0;
    }

    int UnitsPerEm = 0;
    int XHeight = 0, CapHeight = 0;

private:
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
};

// The outline as a shape in the 1024-unit em, y down. bounds, when given, gets the box of the
// contours' points (with controlPoints, the quadratic control points too).
inline Lodestone::Ptr<Lodestone::Render::ShapeDataFloat> OutlineShape(const GlyphOutline& outline, double unitsPerEm,
                                                                      Lodestone::Render::RectF* bounds = nullptr,
                                                                      bool controlPoints = false)
{
    const double k = 1024.0 / unitsPerEm;
    Lodestone::Ptr<Lodestone::Render::ShapeDataFloat> s;
    s.Adopt(new Lodestone::Render::ShapeDataFloat());
    s->StartShape();
    Lodestone::Render::RectF b{1e30f, 1e30f, -1e30f, -1e30f};
    auto grow = [&](double x, double y)
    {
        b.x1 = std::min(b.x1, float(x));
        b.y1 = std::min(b.y1, float(y));
        b.x2 = std::max(b.x2, float(x));
        b.y2 = std::max(b.y2, float(y));
    };
    for (const OutlineContour& c : outline)
    {
        s->StartPath(1, 0, 0);
        s->MoveTo(float(c.X * k), float(-c.Y * k));
        grow(c.X * k, -c.Y * k);
        for (const OutlineSegment& seg : c.Segments)
        {
            if (seg.Quad)
                s->QuadTo(float(seg.CX * k), float(-seg.CY * k), float(seg.X * k), float(-seg.Y * k));
            else
                s->LineTo(float(seg.X * k), float(-seg.Y * k));
            grow(seg.X * k, -seg.Y * k);
            if (seg.Quad && controlPoints) grow(seg.CX * k, -seg.CY * k);
        }
        s->ClosePath();
    }
    s->EndShape();
    if (bounds) *bounds = b;
    return s;
}

// Pixel coordinates (y down, baseline at 0) of an outline scaled by scale, curves flattened by the
// renderer's flattener at its default tolerance (a quarter of a pixel).
inline std::vector<CoverageContour> FlattenOutline(const GlyphOutline& outline, double scale)
{
    PointRecorder rec;
    const Lodestone::Render::ToleranceParams tol;
    for (const OutlineContour& c : outline)
    {
        rec.MoveTo(float(c.X * scale), float(-c.Y * scale));
        for (const OutlineSegment& s : c.Segments)
            if (s.Quad)
                Lodestone::Render::TessellateQuadCurve(&rec, tol, float(s.CX * scale), float(-s.CY * scale),
                                                       float(s.X * scale), float(-s.Y * scale));
            else
                rec.AddVertex(float(s.X * scale), float(-s.Y * scale));
    }
    return rec.Contours;
}

} // namespace LsTest

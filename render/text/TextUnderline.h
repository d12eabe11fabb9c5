// Underline geometry in S-space (about device pixels) for the anti-aliased stroker: a solid segment,
// dots of 2 units every 5, or a zig-zag. Coordinates are snapped to pixel centres. A very long dotted or
// wavy underline stops patterning after MaxPatternSegments and draws the rest solid, so the vertex count
// stays bounded whatever the text scale.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace Lodestone::Render::Text
{

enum UnderlineGeometry : uint8_t
{
    Underline_Solid,
    Underline_Dotted,
    Underline_Wavy,
    Underline_None,
};

struct UnderlineStyleInfo
{
    float HalfWidth;   // not anti-aliased
    float AAHalfWidth; // anti-aliased
    float AAFringe;
    UnderlineGeometry Geometry;
    float Amplitude; // wavy only
    float Period;
};

inline constexpr std::array<UnderlineStyleInfo, 6> UnderlineStyles = {{
    {0.5f, 0.0f, 0.96f, Underline_Solid, 0, 0},
    {1.0f, 1.0f, 0.96f, Underline_Solid, 0, 0},
    {0.5f, 0.0f, 0.96f, Underline_Dotted, 0, 0},
    {1.0f, 1.0f, 0.96f, Underline_Dotted, 0, 0},
    {0.5f, 0.0f, 0.5f, Underline_Wavy, 0.75f, 4.0f},
    {0.75f, 0.25f, 0.96f, Underline_Wavy, 1.25f, 6.0f},
}};

inline constexpr uint32_t MaxPatternSegments = 65536;

// Style values past the table add no geometry.
inline UnderlineGeometry GetUnderlineGeometry(uint16_t style)
{
    return style < UnderlineStyles.size() ? UnderlineStyles[style].Geometry : Underline_None;
}

// The underline from (h, l) to (f, g) in S-space. Sink: Segment(x1, y1, x2, y2) for a finalized
// segment; BeginPath(), Point(x, y), EndPath() for the zig-zag. Answers the number of pieces made.
template <class Sink>
uint32_t BuildUnderline(uint16_t style, float h, float l, float f, float g, Sink& sink)
{
    const UnderlineGeometry kind = GetUnderlineGeometry(style);
    if (kind == Underline_None) return 0;
    const float y1 = std::floor(l) + 0.5f, y2 = std::floor(g) + 0.5f;
    if (kind == Underline_Solid || !std::isfinite(h) || !std::isfinite(f))
    {
        sink.Segment(h, y1, f, y2);
        return 1;
    }
    uint32_t n = 0;
    if (kind == Underline_Dotted)
    {
        const float last = std::floor(f) + 0.5f;
        double t = std::floor(h) - 0.5;
        for (; t <= last && n < MaxPatternSegments; t += 5.0, ++n)
            sink.Segment(float(t), y1, float(t + 2.0), y2);
        if (t <= last)
        {
            sink.Segment(float(t), y1, f, y2);
            ++n;
        }
        return n;
    }
    const UnderlineStyleInfo& s = UnderlineStyles[style];
    const float last = std::floor(f) + 1.0f;
    const float low = std::floor(l) + s.Amplitude, high = std::floor(g) - s.Amplitude;
    double t = std::floor(h);
    sink.BeginPath();
    for (; t <= last && n < MaxPatternSegments; t += s.Period, ++n)
    {
        sink.Point(float(t), low);
        sink.Point(float(t + s.Period / 2), high);
    }
    sink.EndPath();
    if (t <= last)
    {
        sink.Segment(float(t), y1, f, y2);
        ++n;
    }
    return n;
}

} // namespace Lodestone::Render::Text

#pragma once
// A reference for shape hit tests: the fill outlines of a shape, densely sampled into line segments
// in a given space, and an even-odd test of a point against them that declines points within a twip
// of any outline; and the stroked paths, for declining the points a stroke may cover.
#include "render/Matrix2x4.h"
#include "render/ShapeData.h"

#include <cmath>
#include <optional>
#include <vector>

namespace FakeCore
{

using Lodestone::Render::Matrix2x4;
using Lodestone::Render::PointF;

inline constexpr int CurvePieces = 64;

struct Segment
{
    PointF A, B;
    unsigned Group; // filled separately from the other groups
};

// The paths that keep(styles) picks, mapped by world, curves cut into short lines; emit gets each
// piece with its path's styles. Answers the last group seen.
template <class Keep, class Emit>
unsigned SamplePaths(const Lodestone::Render::ShapeDataInterface& shape, const Matrix2x4& world,
                     unsigned groupBase, Keep keep, Emit emit)
{
    Lodestone::Render::ShapeReadPosition pos;
    pos.Pos = shape.GetStartingPos();
    float start[2], c[6];
    unsigned styles[3];
    unsigned group = groupBase;
    for (unsigned r; (r = shape.ReadPathInfo(&pos, start, styles)) != 0;)
    {
        if (r == 2) ++group;
        if (!keep(styles))
        {
            shape.SkipPathData(&pos);
            continue;
        }
        PointF pen{start[0], start[1]};
        auto add = [&](PointF to)
        {
            emit(Segment{world.Transform(pen), world.Transform(to), group}, styles);
            pen = to;
        };
        for (unsigned k; (k = shape.ReadEdge(&pos, c)) != 0;)
        {
            if (k == 1)
            {
                add({c[0], c[1]});
                continue;
            }
            const PointF p0 = pen;
            for (int i = 1; i <= CurvePieces; ++i)
            {
                const float t = float(i) / CurvePieces, u = 1 - t;
                if (k == 2)
                    add({u * u * p0.x + 2 * u * t * c[0] + t * t * c[2],
                         u * u * p0.y + 2 * u * t * c[1] + t * t * c[3]});
                else
                    add({u * u * u * p0.x + 3 * u * u * t * c[0] + 3 * u * t * t * c[2] + t * t * t * c[4],
                         u * u * u * p0.y + 3 * u * u * t * c[1] + 3 * u * t * t * c[3] + t * t * t * c[5]});
            }
        }
    }
    return group;
}

// The paths filled on exactly one side, mapped by world, curves cut into short lines.
inline void SampleOutline(const Lodestone::Render::ShapeDataInterface& shape, const Matrix2x4& world,
                          unsigned groupBase, std::vector<Segment>* out, unsigned* groups)
{
    *groups = SamplePaths(
                  shape, world, groupBase,
                  [](const unsigned* styles) { return (styles[0] == 0) != (styles[1] == 0); },
                  [&](const Segment& s, const unsigned*) { out->push_back(s); }) +
              1;
}

// A piece of a stroked path and how far from it the stroke may reach (half the scaled width, widened
// for miters and square caps, plus a twip).
struct StrokePiece
{
    Segment Piece;
    float Reach;
};

inline void SampleStrokes(const Lodestone::Render::ShapeDataInterface& shape, const Matrix2x4& world,
                          std::vector<StrokePiece>* out)
{
    const float scale =
        std::fmax(std::hypot(world.M[0][0], world.M[1][0]), std::hypot(world.M[0][1], world.M[1][1]));
    SamplePaths(
        shape, world, 0, [](const unsigned* styles) { return styles[2] != 0; },
        [&](const Segment& s, const unsigned* styles)
        {
            Lodestone::Render::StrokeStyleType style;
            shape.GetStrokeStyle(styles[2], &style);
            const float reach = style.Width * scale * 0.5f * std::fmax(style.MiterLimit, 1.5f) + 1.0f;
            out->push_back({s, reach});
        });
}

inline float Distance(PointF p, const Segment& s)
{
    const float dx = s.B.x - s.A.x, dy = s.B.y - s.A.y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((p.x - s.A.x) * dx + (p.y - s.A.y) * dy) / len2 : 0;
    t = std::fmin(1.0f, std::fmax(0.0f, t));
    return std::hypot(p.x - (s.A.x + t * dx), p.y - (s.A.y + t * dy));
}

// Inside any group by the even-odd rule; nullopt when an outline passes within a twip.
inline std::optional<bool> Reference(PointF p, const std::vector<Segment>& segments, unsigned groups)
{
    std::vector<bool> parity(groups, false);
    for (const Segment& s : segments)
    {
        if (Distance(p, s) <= 1.0f) return std::nullopt;
        if ((s.A.y > p.y) != (s.B.y > p.y))
        {
            const float x = s.A.x + (p.y - s.A.y) * (s.B.x - s.A.x) / (s.B.y - s.A.y);
            if (p.x < x) parity[s.Group] = !parity[s.Group];
        }
    }
    for (bool odd : parity)
        if (odd) return true;
    return false;
}

// A stroke may cover p.
inline bool NearStroke(PointF p, const std::vector<StrokePiece>& strokes)
{
    for (const StrokePiece& s : strokes)
        if (Distance(p, s.Piece) <= s.Reach) return true;
    return false;
}

} // namespace FakeCore

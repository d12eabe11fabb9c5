// The scale-9 point mapping, the grid image mesh and the scale-and-rotation key of mesh matrices.
#include "render/Scale9Grid.h"

#include <cmath>

namespace Lodestone::Render
{

namespace
{
constexpr VertexElement ShapeVertexElements[] = {{0, 0x132}, {4, 0x251}, {8, 0x1211}, {9, 0x2211}, {0, 0}};
constexpr VertexElement ImageVertexElements[] = {{0, 0x162}, {8, 0x362}, {0, 0}};
} // namespace

const VertexFormat ShapeVertexFormat{sizeof(ShapeVertex), ShapeVertexElements, nullptr};
const VertexFormat ImageVertexFormat{sizeof(ImageVertex), ImageVertexElements, nullptr};

bool Matrix2x4::GetScaleRotationKey(const Matrix2x4& m, float key[4], Matrix2x4* residual)
{
    const float a = m.M[0][0], b = m.M[0][1], c = m.M[1][0], d = m.M[1][1];
    const float sx = std::sqrt(a * a + c * c), sy = std::sqrt(b * b + d * d);
    const float det = a * d - b * c, dot = a * b + c * d;
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(det)) return false;
    const float h = std::fabs(det) / sx;
    if (residual ? !(h >= 1e-8f) : det == 0.0f) return false;
    const float t = dot / std::fabs(det);
    key[0] = sx;
    key[1] = sy;
    key[2] = dot >= 0 ? 1 + t : 1 / (1 - t);
    if (!residual) return true;

    // The unit square's image without the rotation, then turned so its longest direction points up.
    Matrix2x4 r(sx, 0, dot / sx, h, 0, 0);
    static constexpr PointF dirs[4] = {{1, 0}, {0.7071f, 0.7071f}, {0, 1.05f}, {-0.7071f, 0.7071f}};
    PointF best = r.Transform(dirs[0]);
    float bestLen = best.x * best.x + best.y * best.y;
    for (unsigned i = 1; i < 4; ++i)
    {
        const PointF p = r.Transform(dirs[i]);
        const float len = p.x * p.x + p.y * p.y;
        if (len > bestLen) best = p, bestLen = len;
    }
    r.AppendRotation(float(M_PI / 2) - std::atan2(best.y, best.x));
    *residual = r;
    return true;
}

Scale9GridTransformer::Scale9GridTransformer(const Scale9GridInfo& info, const Matrix2x4& viewMatrix)
    : Info(info), View(viewMatrix)
{
    const float a = View.M[0][0], b = View.M[0][1], c = View.M[1][0], d = View.M[1][1];
    XScale = std::sqrt(a * a + c * c);
    YScale = std::sqrt(b * b + d * d);
}

// The outer cells keep their target size (owner length / scale); the centre takes the rest. When the
// outer cells do not fit they share the room in proportion.
float Scale9GridTransformer::mapAxis(float v, float b1, float g1, float g2, float b2, float scale) const
{
    if (!(scale > 0) || !(b1 < g1) || !(g1 < g2) || !(g2 < b2)) return v;
    float m1 = (g1 - b1) / scale, m2 = (b2 - g2) / scale;
    const float room = b2 - b1;
    if (m1 + m2 > room)
    {
        const float k = room / (m1 + m2);
        m1 *= k, m2 *= k;
    }
    if (v < g1) return b1 + (v - b1) * (m1 / (g1 - b1));
    if (v > g2) return b2 - (b2 - v) * (m2 / (b2 - g2));
    const float n1 = b1 + m1, n2 = b2 - m2;
    return n1 + (v - g1) * ((n2 - n1) / (g2 - g1));
}

PointF Scale9GridTransformer::Transform(PointF p) const
{
    const PointF o = Info.ShapeMatrix.Transform(p);
    const RectF& b = Info.Bounds;
    const RectF& g = Info.Grid;
    const PointF q{mapAxis(o.x, b.x1, g.x1, g.x2, b.x2, XScale),
                   mapAxis(o.y, b.y1, g.y1, g.y2, b.y2, YScale)};
    return View.Transform(q);
}

unsigned BuildScale9ImageMesh(const Scale9GridTransformer& transformer, const RectF& grid,
                              const RectF& bounds, ImageVertex* vertices, unsigned* vertexCount,
                              uint16_t* indices)
{
    *vertexCount = 0;
    if (bounds.IsEmpty()) return 0;
    // Cut lines inside the bounds only; a grid outside them leaves fewer cells.
    float xs[4], ys[4];
    unsigned nx = 0, ny = 0;
    xs[nx++] = bounds.x1;
    ys[ny++] = bounds.y1;
    for (float v : {grid.x1, grid.x2})
        if (v > xs[nx - 1] && v < bounds.x2) xs[nx++] = v;
    for (float v : {grid.y1, grid.y2})
        if (v > ys[ny - 1] && v < bounds.y2) ys[ny++] = v;
    xs[nx++] = bounds.x2;
    ys[ny++] = bounds.y2;
    for (unsigned j = 0; j < ny; ++j)
        for (unsigned i = 0; i < nx; ++i)
        {
            const PointF p = transformer.Transform({xs[i], ys[j]});
            vertices[j * nx + i] = {p.x, p.y, xs[i], ys[j]};
        }
    *vertexCount = nx * ny;
    unsigned n = 0;
    for (unsigned j = 0; j + 1 < ny; ++j)
        for (unsigned i = 0; i + 1 < nx; ++i)
        {
            const uint16_t v0 = uint16_t(j * nx + i), v1 = uint16_t(v0 + 1), v2 = uint16_t(v0 + nx + 1),
                           v3 = uint16_t(v0 + nx);
            const uint16_t q[6] = {v0, v1, v2, v0, v2, v3};
            for (uint16_t k : q)
                indices[n++] = k;
        }
    return n;
}

} // namespace Lodestone::Render

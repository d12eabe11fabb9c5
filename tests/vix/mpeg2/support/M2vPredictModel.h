#pragma once
// A per-sample model of MPEG-2 4:2:0 motion compensation, written from the standard's formulas and
// not from the decoder's tables: frames as plain arrays, fields as every second line, each prediction
// clamped so that its block starts inside the coded area of the plane it addresses (one counted error
// per corrected component), half-sample interpolation and bidirectional averaging with rounding up.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vixtest
{

struct ModelFrame
{
    int32_t width = 0, lines = 0; // luma; chroma is half of both
    std::vector<uint8_t> planes[3];
    uint8_t& at(int32_t p, int32_t x, int32_t y) { return planes[p][std::size_t(y) * (p ? width / 2 : width) + x]; }
    uint8_t at(int32_t p, int32_t x, int32_t y) const
    {
        return planes[p][std::size_t(y) * (p ? width / 2 : width) + x];
    }
};

struct ModelMacroblock
{
    int32_t codingType = 2, structure = 3, topFieldFirst = 1, secondField = 0;
    int32_t forward = 1, backward = 0; // directions
    int32_t motion = 0;                // 0 frame, 1 field, 2 dual prime, 3 16x8
    int32_t vectors[2][2][2] = {};     // [r][s][t], field vectors of frame pictures in field units
    int32_t fieldSelect[2][2] = {};
    int32_t delta[2] = {};
    int32_t column = 0, row = 0; // macroblock position (rows of the field in field pictures)
};

class PredictModel
{
public:
    int32_t errors = 0;

    // One prediction into block (16 x 16 luma at most): from ref, in field mode or frame mode with
    // source parity, at block position (bx, by) in the addressed units, size w x h, vector (mx, my).
    struct Block
    {
        int32_t values[3][16][16] = {};
        int32_t w = 0, h = 0;
    };
    Block predict(const ModelFrame& ref, bool fieldMode, int32_t parity, int32_t bx, int32_t by, int32_t w,
                  int32_t h, int32_t mx, int32_t my)
    {
        const int32_t extentX = ref.width, extentY = fieldMode ? ref.lines / 2 : ref.lines;
        clamp(&mx, bx, w, extentX);
        clamp(&my, by, h, extentY);
        Block b;
        b.w = w, b.h = h;
        for (int32_t p = 0; p < 3; ++p)
        {
            const int32_t s = p ? 2 : 1;
            const int32_t vx = p ? mx / 2 : mx, vy = p ? my / 2 : my;
            for (int32_t j = 0; j < h / s; ++j)
                for (int32_t i = 0; i < w / s; ++i)
                {
                    const int32_t X = bx / s + i + (vx >> 1), Y = by / s + j + (vy >> 1);
                    auto get = [&](int32_t dx, int32_t dy) {
                        const int32_t line = fieldMode ? 2 * (Y + dy) + parity : Y + dy;
                        return int32_t(ref.at(p, X + dx, line));
                    };
                    const bool hx = vx & 1, hy = vy & 1;
                    int32_t v;
                    if (hx && hy)
                        v = (get(0, 0) + get(1, 0) + get(0, 1) + get(1, 1) + 2) >> 2;
                    else if (hx)
                        v = (get(0, 0) + get(1, 0) + 1) >> 1;
                    else if (hy)
                        v = (get(0, 0) + get(0, 1) + 1) >> 1;
                    else
                        v = get(0, 0);
                    b.values[p][j][i] = v;
                }
        }
        return b;
    }

    static Block average(const Block& a, const Block& b)
    {
        Block r = a;
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t j = 0; j < 16; ++j)
                for (int32_t i = 0; i < 16; ++i)
                    r.values[p][j][i] = (a.values[p][j][i] + b.values[p][j][i] + 1) >> 1;
        return r;
    }

    // Writes block at (bx, by) of out in field mode (parity) or frame mode.
    static void put(ModelFrame& out, const Block& b, bool fieldMode, int32_t parity, int32_t bx, int32_t by)
    {
        for (int32_t p = 0; p < 3; ++p)
        {
            const int32_t s = p ? 2 : 1;
            for (int32_t j = 0; j < b.h / s; ++j)
                for (int32_t i = 0; i < b.w / s; ++i)
                {
                    const int32_t Y = by / s + j;
                    out.at(p, bx / s + i, fieldMode ? 2 * Y + parity : Y) = uint8_t(b.values[p][j][i]);
                }
        }
    }

    // Dual-prime vector for predicting a field of parity `to` from the other (frame or field picture).
    static void dualPrime(const ModelMacroblock& m, int32_t to, int32_t out[2])
    {
        int32_t scale, e;
        if (m.structure == 3)
        {
            // Distance 1 from the field just before, 3 from the one after.
            scale = (to == 0) == (m.topFieldFirst != 0) ? 1 : 3;
            e = to == 0 ? -1 : 1;
        }
        else
        {
            scale = 1;
            e = m.structure == 1 ? -1 : 1;
        }
        const int32_t* v = m.vectors[0][0];
        out[0] = ((v[0] * scale + (v[0] > 0)) >> 1) + m.delta[0];
        out[1] = ((v[1] * scale + (v[1] > 0)) >> 1) + e + m.delta[1];
    }

    // The prediction of one macroblock into out (the current frame); fwd, bwd are the references.
    void macroblock(const ModelMacroblock& m, const ModelFrame& fwd, const ModelFrame& bwd, ModelFrame& out)
    {
        const int32_t x = 16 * m.column;
        const bool frame = m.structure == 3;
        const int32_t parity = m.structure == 2 ? 1 : 0;
        // Per direction and destination part: the block of each part (frame pictures: one 16x16 or two
        // field halves; field pictures: one 16x16 or two 16x8 halves).
        struct Part
        {
            Block b;
            bool fieldMode;
            int32_t parity, by;
        };
        std::vector<Part> parts[2];
        for (int32_t s = 0; s < 2; ++s)
        {
            if (!(s == 0 ? m.forward : m.backward)) continue;
            const ModelFrame& ref = s == 0 ? fwd : bwd;
            const auto& v = m.vectors;
            if (frame)
            {
                const int32_t y = 16 * m.row;
                if (m.motion == 0)
                    parts[s].push_back({predict(ref, false, 0, x, y, 16, 16, v[0][s][0], v[0][s][1]), false, 0, y});
                else if (m.motion == 1 || (s == 1 && m.motion != 0))
                    for (int32_t r = 0; r < 2; ++r)
                        parts[s].push_back({predict(ref, true, m.fieldSelect[r][s], x, y / 2, 16, 8, v[r][s][0],
                                                    v[r][s][1]),
                                            true, r, y / 2});
                else if (m.motion == 2)
                    for (int32_t r = 0; r < 2; ++r)
                    {
                        int32_t d[2];
                        dualPrime(m, r, d);
                        parts[s].push_back(
                            {average(predict(ref, true, r, x, y / 2, 16, 8, v[0][0][0], v[0][0][1]),
                                     predict(ref, true, 1 - r, x, y / 2, 16, 8, d[0], d[1])),
                             true, r, y / 2});
                    }
                else
                    ++errors;
            }
            else
            {
                const int32_t y = 16 * m.row;
                auto refOf = [&](int32_t r) -> const ModelFrame& {
                    return s == 0 && m.codingType == 2 && m.secondField && m.fieldSelect[r][0] != parity ? out
                                                                                                       : ref;
                };
                if (m.motion == 1)
                    parts[s].push_back({predict(refOf(0), true, m.fieldSelect[0][s], x, y, 16, 16, v[0][s][0],
                                                v[0][s][1]),
                                        true, parity, y});
                else if (m.motion == 3)
                    for (int32_t r = 0; r < 2; ++r)
                        parts[s].push_back({predict(refOf(r), true, m.fieldSelect[r][s], x, y + 8 * r, 16, 8,
                                                    v[r][s][0], v[r][s][1]),
                                            true, parity, y + 8 * r});
                else if (m.motion == 2 && s == 0)
                {
                    int32_t d[2];
                    dualPrime(m, parity, d);
                    parts[s].push_back({average(predict(fwd, true, parity, x, y, 16, 16, v[0][0][0], v[0][0][1]),
                                                predict(m.secondField ? out : fwd, true, 1 - parity, x, y, 16, 16,
                                                        d[0], d[1])),
                                        true, parity, y});
                }
                else
                    ++errors;
            }
        }
        const std::vector<Part>& first = parts[0].empty() ? parts[1] : parts[0];
        for (std::size_t k = 0; k < first.size(); ++k)
        {
            Block b = first[k].b;
            if (!parts[0].empty() && k < parts[1].size()) b = average(b, parts[1][k].b);
            put(out, b, first[k].fieldMode, first[k].parity, x, first[k].by);
        }
    }

private:
    void clamp(int32_t* v, int32_t position, int32_t size, int32_t extent)
    {
        const int32_t lo = -2 * position, hi = 2 * (extent - size - position);
        if (*v < lo)
            *v = lo, ++errors;
        else if (*v > hi)
            *v = hi, ++errors;
    }
};

} // namespace vixtest

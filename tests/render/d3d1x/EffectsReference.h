#pragma once
// CPU reference of the arithmetic of the HAL's effect passes, written from the blend equations and
// the filter definitions rather than from the shaders: fixed-function blending by mode, the layer
// blends over a premultiplied background, box blurs with bilinear taps, shadow/glow/bevel
// composition and the drawable operations. Colours are doubles in [0, 1], RGBA.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace LsTest::Fx
{

using RGBA = std::array<double, 4>;

inline RGBA bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

inline RGBA premultiply(RGBA c)
{
    return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
}

// Fixed-function blending of a straight source colour s over d by mode (0-19); premultiplied turns a
// colour source factor of src-alpha into one.
inline RGBA blendFixed(unsigned mode, RGBA s, RGBA d, bool premultiplied)
{
    enum F
    {
        Zero,
        One,
        SA,
        ISA,
        DC,
        IDC
    };
    enum O
    {
        Add,
        Max,
        Min,
        RevSub
    };
    struct Row
    {
        O op;
        F src, dst;
        O aop;
        F asrc, adst;
    };
    static const Row rows[20] = {
        {Add, SA, ISA, Add, One, ISA},   {Add, SA, ISA, Add, One, ISA},  {Add, SA, ISA, Add, SA, ISA},
        {Add, DC, ISA, Add, One, ISA},   {Add, IDC, One, Add, One, ISA}, {Add, One, Zero, Add, One, Zero},
        {Add, One, Zero, Add, One, Zero}, {Add, One, Zero, Add, One, Zero}, {Add, SA, One, Add, One, One},
        {RevSub, SA, One, Add, One, ISA}, {Add, IDC, ISA, Add, SA, ISA}, {Add, Zero, One, Add, Zero, SA},
        {Add, Zero, One, Add, Zero, ISA}, {Add, One, Zero, Add, One, Zero}, {Add, One, Zero, Add, One, Zero},
        {Add, One, Zero, Add, Zero, One}, {Add, One, Zero, Add, One, Zero}, {Add, One, One, Add, One, One},
        {Add, SA, ISA, Add, One, ISA},   {Add, Zero, One, Add, Zero, One},
    };
    const Row& r = rows[mode];
    auto factor = [&](F f, int c)
    {
        switch (f)
        {
        case Zero:
            return 0.0;
        case One:
            return 1.0;
        case SA:
            return s[3];
        case ISA:
            return 1.0 - s[3];
        case DC:
            return d[c];
        case IDC:
            return 1.0 - d[c];
        }
        return 0.0;
    };
    auto apply = [](O op, double a, double b)
    {
        switch (op)
        {
        case Add:
            return a + b;
        case Max:
            return std::max(a, b);
        case Min:
            return std::min(a, b);
        case RevSub:
            return b - a;
        }
        return 0.0;
    };
    RGBA out;
    for (int c = 0; c < 3; ++c)
    {
        const F src = premultiplied && r.src == SA ? One : r.src;
        out[c] = std::clamp(apply(r.op, s[c] * factor(src, c), d[c] * factor(r.dst, c)), 0.0, 1.0);
    }
    out[3] = std::clamp(apply(r.aop, s[3] * factor(r.asrc, 3), d[3] * factor(r.adst, 3)), 0.0, 1.0);
    return out;
}

inline double hardLight(double s, double d)
{
    return s <= 0.5 ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d);
}

// The blend of a layer mode (5 lighten, 6 darken, 7 difference, 13 overlay, 14 hard light) of a
// straight layer colour s over the premultiplied background dp.
inline RGBA compositeLayer(unsigned mode, RGBA s, RGBA dp)
{
    RGBA out;
    for (int c = 0; c < 3; ++c)
    {
        const double d = dp[3] > 0 ? dp[c] / dp[3] : 0.0;
        double b;
        switch (mode)
        {
        case 5:
            b = std::max(s[c], d);
            break;
        case 6:
            b = std::min(s[c], d);
            break;
        case 7:
            b = std::fabs(s[c] - d);
            break;
        case 13:
            b = hardLight(d, s[c]);
            break;
        default:
            b = hardLight(s[c], d);
            break;
        }
        out[c] = s[3] * (1 - dp[3]) * s[c] + s[3] * dp[3] * b + (1 - s[3]) * dp[c];
    }
    out[3] = s[3] + dp[3] * (1 - s[3]);
    return out;
}

// An image of doubles with bilinear, edge-clamped reads at texel-centred coordinates.
struct Picture
{
    int W = 0, H = 0;
    std::vector<RGBA> Px;
    RGBA at(int x, int y) const
    {
        x = std::clamp(x, 0, W - 1), y = std::clamp(y, 0, H - 1);
        return Px[size_t(y) * W + x];
    }
    // (x, y) in pixels, pixel centres at integers.
    RGBA sample(double x, double y) const
    {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        RGBA out{};
        for (int c = 0; c < 4; ++c)
            out[c] = (at(x0, y0)[c] * (1 - fx) + at(x0 + 1, y0)[c] * fx) * (1 - fy) +
                     (at(x0, y0 + 1)[c] * (1 - fx) + at(x0 + 1, y0 + 1)[c] * fx) * fy;
        return out;
    }
};

// The average of the taps at offsets i - hx (i < floor(2 hx + 1)) along x and likewise along y.
inline RGBA boxAt(const Picture& p, double x, double y, double hx, double hy)
{
    const int nx = int(std::floor(2 * hx + 1)), ny = int(std::floor(2 * hy + 1));
    RGBA sum{};
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            const RGBA t = p.sample(x + i - hx, y + j - hy);
            for (int c = 0; c < 4; ++c)
                sum[c] += t[c];
        }
    for (double& v : sum)
        v /= double(nx) * ny;
    return sum;
}

inline Picture boxPass(const Picture& p, double hx, double hy)
{
    Picture out = p;
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.W; ++x)
            out.Px[size_t(y) * p.W + x] = boxAt(p, x, y, hx, hy);
    return out;
}

// Shadow and glow of a blurred alpha a (already offset and strengthened) in premultiplied colour
// col beside the object src.
inline RGBA composeEffect(RGBA c, RGBA src, bool inner, bool full, bool knockout)
{
    // An outer effect is cut out of the content only when knocked out; drawn under it, the content
    // covers it once.
    const double k = inner ? src[3] : (full || !knockout) ? 1.0 : 1.0 - src[3];
    for (double& v : c)
        v *= k;
    if (knockout) return c;
    RGBA out;
    for (int i = 0; i < 4; ++i)
        out[i] = inner || full ? c[i] + src[i] * (1 - c[3]) : src[i] + c[i] * (1 - src[3]);
    return out;
}

} // namespace LsTest::Fx

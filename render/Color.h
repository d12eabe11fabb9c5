#pragma once
// A 32-bit colour passed by value: alpha in the top byte, then red, green, blue (0xAARRGGBB; in memory
// blue, green, red, alpha).
#include "render/FloatToInt.h"

#include <cstdint>

namespace Lodestone::Render
{

class Color
{
public:
    constexpr Color() : Raw(0) {}
    constexpr explicit Color(uint32_t argb) : Raw(argb) {}
    constexpr Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
        : Raw((uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b)
    {
    }

    constexpr uint8_t GetAlpha() const { return uint8_t(Raw >> 24); }
    constexpr uint8_t GetRed() const { return uint8_t(Raw >> 16); }
    constexpr uint8_t GetGreen() const { return uint8_t(Raw >> 8); }
    constexpr uint8_t GetBlue() const { return uint8_t(Raw); }
    constexpr uint32_t ToColor32() const { return Raw; }
    // Red, green, blue and alpha as fractions (byte / 255).
    void GetRGBAFloat(float rgba[4]) const
    {
        rgba[0] = GetRed() / 255.0f;
        rgba[1] = GetGreen() / 255.0f;
        rgba[2] = GetBlue() / 255.0f;
        rgba[3] = GetAlpha() / 255.0f;
    }
    void GetRGBAFloat(float* r, float* g, float* b, float* a) const
    {
        float rgba[4];
        GetRGBAFloat(rgba);
        *r = rgba[0], *g = rgba[1], *b = rgba[2], *a = rgba[3];
    }
    constexpr bool operator==(const Color& o) const { return Raw == o.Raw; }

    // Per channel v = a + (b - a) * factor in float, then v + 0.5 truncated and kept to its low byte
    // (a NaN factor gives 0).
    static void Blend(Color* out, Color a, Color b, float factor)
    {
        uint32_t raw = 0;
        for (int shift = 0; shift < 32; shift += 8)
        {
            const float ca = float((a.Raw >> shift) & 0xFF), cb = float((b.Raw >> shift) & 0xFF);
            const float v = ca + (cb - ca) * factor;
            raw |= (uint32_t(TruncateToInt32(double(v) + 0.5)) & 0xFF) << shift;
        }
        out->Raw = raw;
    }
    static Color Blend(Color a, Color b, float factor)
    {
        Color c;
        Blend(&c, a, b, factor);
        return c;
    }

    uint32_t Raw;
};

} // namespace Lodestone::Render

/*
 * Blurs, scales, masks and smooths coverage bytes that the caller owns. BlurRect turns each radius
 * into recursive filter coefficients, then sends the rows and afterwards the columns through one
 * line routine, which runs forward and backward over shared work lines before it writes back. The
 * strength and knock-out passes are per-byte arithmetic without state. The stretch filter takes
 * its weights from tables, so Build must run before the first StretchFilterRow.
 */
#include "render/glyph/GlyphFilters.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{
// Young and van Vliet's recursive Gaussian coefficients for one radius.
struct BlurCoefficients
{
    float B, B0, B1, B2, B3;
    uint32_t Border;
};

BlurCoefficients MakeCoefficients(float radius)
{
    // At 0.62 sigma is 0.31 and q about 0.003; a smaller radius would soon push q below zero.
    float r = radius > 0.62f ? radius : 0.62f; // NaN takes 0.62 as well
    if (r > MaxBlurRadius) r = MaxBlurRadius;
    BlurCoefficients k;
    k.Border = uint32_t(std::ceil(r)) + 3;
    const float sigma = r * 0.5f;
    const float q =
        sigma < 2.5f ? 3.97156f - 4.14554f * std::sqrt(1.0f - 0.26891f * sigma) : 0.98711f * sigma - 0.96330f;
    const float q2 = q * q, q3 = q2 * q;
    k.B0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
    k.B1 = 2.44413f * q + 2.85619f * q2 + 1.26661f * q3;
    k.B2 = -(1.4281f * q2 + 1.26661f * q3);
    k.B3 = 0.422205f * q3;
    // Equals 1.57825 / B0, which gives each pass unit gain: a flat area keeps its level.
    k.B = 1.0f - (k.B1 + k.B2 + k.B3) / k.B0;
    return k;
}

// Filters count samples at data, step bytes apart, forward then backward.
void BlurLine(const BlurCoefficients& k, float* w, uint8_t* bytes, uint8_t* data, uint64_t step,
              uint32_t count)
{
    const uint64_t total = uint64_t(count) + 2 * uint64_t(k.Border);
    float w1 = 0, w2 = 0, w3 = 0;
    // Runs Border steps past the data on zero input, so the tail the backward pass starts from has
    // decayed. Results sit Border entries up; the slots below stay unwritten and unread.
    for (uint64_t i = 0; i < total - k.Border; ++i)
    {
        const float in = i < count ? float(data[i * step]) : 0.0f;
        const float v = k.B * in + (k.B1 * w1 + k.B2 * w2 + k.B3 * w3) / k.B0;
        w[k.Border + i] = v;
        w3 = w2;
        w2 = w1;
        w1 = v;
    }
    float o1 = 0, o2 = 0, o3 = 0;
    for (uint64_t i = total; i-- > k.Border;)
    {
        const float o = k.B * w[i] + (k.B1 * o1 + k.B2 * o2 + k.B3 * o3) / k.B0;
        o3 = o2;
        o2 = o1;
        o1 = o;
        // Clamped: the filter overshoots by a fraction, and a wrapped 256 would punch a hole.
        const float rounded = o + 0.5f;
        bytes[i] = rounded >= 255.0f ? 255 : (rounded > 0.0f ? uint8_t(rounded) : 0);
    }
    for (uint32_t i = 0; i < count; ++i)
        data[i * step] = bytes[k.Border + i];
}
} // namespace

bool BlurRect(BlurWorkLines* work, uint8_t* buffer, uint32_t pitch, uint32_t left, uint32_t top,
              uint32_t width, uint32_t height, float radiusX, float radiusY)
{
    if (width == 0 || height == 0) return true;
    const BlurCoefficients kx = MakeCoefficients(radiusX), ky = MakeCoefficients(radiusY);
    const uint64_t needX = uint64_t(width) + 2 * kx.Border, needY = uint64_t(height) + 2 * ky.Border;
    // Both lines are sized for the longer pass before any pixel changes. Width 20 at radius 4 has
    // a border of 7 and needs 34 entries.
    const uint64_t need = needX > needY ? needX : needY;
    if (work->Values.GetSize() < need && !work->Values.Resize(need)) return false;
    if (work->Bytes.GetSize() < need && !work->Bytes.Resize(need)) return false;
    uint8_t* origin = buffer + uint64_t(top) * pitch + left;
    for (uint32_t y = 0; y < height; ++y)
        BlurLine(kx, work->Values.GetDataPtr(), work->Bytes.GetDataPtr(), origin + uint64_t(y) * pitch, 1,
                 width);
    for (uint32_t x = 0; x < width; ++x)
        BlurLine(ky, work->Values.GetDataPtr(), work->Bytes.GetDataPtr(), origin + x, pitch, height);
    return true;
}

void ApplyStrength(uint8_t* buffer, uint32_t pitch, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height, float strength, uint8_t base)
{
    if (strength == 1.0f) return;
    for (uint32_t y = 0; y < height; ++y)
    {
        uint8_t* row = buffer + uint64_t(top + y) * pitch + left;
        for (uint32_t x = 0; x < width; ++x)
        {
            // Truncation goes toward zero: base 128, value 100 and strength 2 give -55.5, then
            // -55, so 73.
            const float scaled = float(int(row[x]) - int(base)) * strength + 0.5f;
            // Compared before the conversion: a huge strength must not overflow the integer.
            float v = float(base) + std::trunc(scaled);
            // The negated test also sends NaN to 0, which must not reach the byte conversion.
            if (!(v > 0.0f)) v = 0.0f;
            if (v > 255.0f) v = 255.0f;
            row[x] = uint8_t(v);
        }
    }
}

void KnockOut(uint8_t* buffer, const uint8_t* knockOut, uint64_t count)
{
    // Adding 255 before the shift keeps v exact where k is 0 and gives 0 where k is 255; v 200
    // with k 128 gives 100.
    for (uint64_t i = 0; i < count; ++i)
        buffer[i] = uint8_t((unsigned(buffer[i]) * (255u - knockOut[i]) + 255u) >> 8);
}

void StretchFilterTables::Build()
{
    const float a = 0.8888889f, b = 0.22222222f, c = 0.022222223f;
    const float d = 1.0f / (b + b + a + (c + c));
    for (int v = 0; v < 256; ++v)
    {
        // Rounding down keeps the five weights of 255 at 164 + 2 x 41 + 2 x 4 = 254, so the byte
        // sums in StretchFilterRow cannot wrap.
        Ta[v] = uint8_t(std::floor(a * d * float(v)));
        Tb[v] = uint8_t(std::floor(b * d * float(v)));
        Tc[v] = uint8_t(std::floor(c * d * float(v)));
    }
}

void StretchFilterRow(const StretchFilterTables& tables, uint8_t* row, uint32_t width)
{
    const uint32_t n = width < 256 ? width : 256;
    uint8_t t[256] = {};
    // Sums go to t because later centres still need the unfiltered row. Below five bytes no centre
    // qualifies and the row becomes zero.
    for (uint32_t j = 0; j + 4 < n; ++j)
    {
        const uint8_t v = row[j + 2];
        t[j] = uint8_t(t[j] + tables.Tc[v]);
        t[j + 1] = uint8_t(t[j + 1] + tables.Tb[v]);
        t[j + 2] = uint8_t(t[j + 2] + tables.Ta[v]);
        t[j + 3] = uint8_t(t[j + 3] + tables.Tb[v]);
        t[j + 4] = uint8_t(t[j + 4] + tables.Tc[v]);
    }
    std::memcpy(row, t, n);
}

} // namespace Lodestone::Render

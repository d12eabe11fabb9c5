#include "render/image/ImageResize.h"

#include "kernel/MemoryHeap.h"
#include "render/image/Image.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Lodestone::Render
{

namespace
{

// One destination pixel from its four source neighbours: p top-left, q top-right, r bottom-left,
// s bottom-right; fx and fy are 0-255. With FillAlpha the fourth byte is 255.
template <int Channels, bool FillAlpha>
inline void BlendPixel(uint8_t* d, const uint8_t* p, const uint8_t* q, const uint8_t* r, const uint8_t* s,
                       uint32_t fx, uint32_t fy)
{
    const uint32_t wp = (256 - fx) * (256 - fy);
    const uint32_t wq = fx * (256 - fy);
    const uint32_t wr = (256 - fx) * fy;
    const uint32_t ws = fx * fy;
    for (int c = 0; c < Channels; ++c)
        d[c] = uint8_t((wp * p[c] + wq * q[c] + wr * r[c] + ws * s[c] + 0x8000) >> 16);
    if constexpr (FillAlpha) d[Channels] = 255;
}

// Start and per-step advance of a coordinate in 1/256 pixel: the integer step plus a remainder
// accumulator keeps the sum exact.
struct Stepper
{
    Stepper(int64_t sourceSize, int64_t destinationSize)
        : Value(sourceSize * 128 / destinationSize - 128), Step(sourceSize * 256 / destinationSize),
          Remainder(sourceSize * 256 % destinationSize), Divisor(destinationSize)
    {
    }
    void Advance()
    {
        Value += Step;
        Accumulated += Remainder;
        if (Accumulated >= Divisor)
        {
            Accumulated -= Divisor;
            ++Value;
        }
    }
    int64_t Value;
    int64_t Step;
    int64_t Remainder;
    int64_t Divisor;
    int64_t Accumulated = 0;
};

template <int SourceBytes, int DestinationBytes>
void Resize(uint8_t* destination, int dw, int dh, int dpitch, const uint8_t* source, int sw, int sh,
            int spitch, const int32_t* columns)
{
    constexpr bool FillAlpha = DestinationBytes > SourceBytes;
    Stepper y(sh, dh);
    for (int row = 0; row < dh; ++row, y.Advance())
    {
        const int64_t raw = y.Value >> 8; // -1 above the first row's centre
        const int64_t sy = raw < 0 ? 0 : raw;
        const int64_t sy1 = raw + 1 < sh ? raw + 1 : sh - 1;
        const uint32_t fy = uint32_t(y.Value & 0xFF);
        const uint8_t* top = source + sy * spitch;
        const uint8_t* bottom = source + sy1 * spitch;
        uint8_t* out = destination + int64_t(row) * dpitch;
        for (int i = 0; i < dw; ++i, out += DestinationBytes)
        {
            const int32_t x = columns[i];
            const uint32_t fx = uint32_t(x & 0xFF);
            int left, right;
            if (x < 0)
                left = right = 0;
            else if ((x >> 8) < sw - 1)
            {
                left = x >> 8;
                right = left + 1;
            }
            else
                left = right = sw - 1;
            BlendPixel<SourceBytes, FillAlpha>(out, top + left * SourceBytes, top + right * SourceBytes,
                                               bottom + left * SourceBytes, bottom + right * SourceBytes, fx,
                                               fy);
        }
    }
}

} // namespace

void ResizeImageBilinear(uint8_t* destination, int destinationWidth, int destinationHeight,
                         int destinationPitch, const uint8_t* source, int sourceWidth, int sourceHeight,
                         int sourcePitch, int type)
{
    if (destinationWidth <= 0 || destinationHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    if (type < ResizeRgbToRgb || type > ResizeGray) return;
    // Coordinates are 24.8 fixed point in 32 bits.
    if (sourceWidth >= (1 << 23) || sourceHeight >= (1 << 23)) return;

    auto* columns = static_cast<int32_t*>(Memory::Alloc(size_t(destinationWidth) * sizeof(int32_t)));
    if (!columns) return;
    Stepper x(sourceWidth, destinationWidth);
    for (int i = 0; i < destinationWidth; ++i, x.Advance())
        columns[i] = int32_t(x.Value);

    switch (type)
    {
    case ResizeRgbToRgb:
        Resize<3, 3>(destination, destinationWidth, destinationHeight, destinationPitch, source, sourceWidth,
                     sourceHeight, sourcePitch, columns);
        break;
    case ResizeRgbaToRgba:
        Resize<4, 4>(destination, destinationWidth, destinationHeight, destinationPitch, source, sourceWidth,
                     sourceHeight, sourcePitch, columns);
        break;
    case ResizeRgbToRgba:
        Resize<3, 4>(destination, destinationWidth, destinationHeight, destinationPitch, source, sourceWidth,
                     sourceHeight, sourcePitch, columns);
        break;
    case ResizeGray:
        Resize<1, 1>(destination, destinationWidth, destinationHeight, destinationPitch, source, sourceWidth,
                     sourceHeight, sourcePitch, columns);
        break;
    }
    Memory::Free(columns);
}

int GetResizeLayout(uint32_t format)
{
    switch (format & ImageFormat_CodeMask)
    {
    case Image_R8G8B8A8:
    case Image_B8G8R8A8:
        return ResizeRgbaToRgba;
    case Image_R8G8B8:
    case Image_B8G8R8:
        return ResizeRgbToRgb;
    case Image_A8:
        return ResizeGray;
    default:
        return 0;
    }
}

bool ImageData::ResizePlanesFrom(const ImageData& source, int layout)
{
    for (unsigned i = 0; i < source.GetPlaneCount(); ++i)
    {
        ImagePlane s, d;
        if (!source.GetPlane(i, &s) || !GetPlane(i, &d)) return false;
        // Pitches and sides beyond int are not images this resize takes.
        if (s.Pitch > 0x7FFFFFFF || d.Pitch > 0x7FFFFFFF) return false;
        ResizeImageBilinear(d.pData, int(d.Width), int(d.Height), int(d.Pitch), s.pData, int(s.Width),
                            int(s.Height), int(s.Pitch), layout);
    }
    return true;
}

namespace
{

// Positions are 10-bit fixed point: index p >> 10, fraction f = p & 1023. A sample is P(c) weighted
// 1023 - f plus P(c + 1) weighted f, so the weights sum to 1023 and 255 becomes at most 254. The next
// column and row are clamped to the last.
struct Axis
{
    uint64_t Step, Start;
    uint32_t Last;
};

Axis makeAxis(uint32_t source, uint32_t dest)
{
    const uint64_t step = (uint64_t(source) << 10) / dest;
    return {step, step ? (step - 1) >> 2 : 0, source - 1};
}

template <unsigned Channels>
void resampleRow(uint8_t* out, uint32_t width, const uint8_t* top, const uint8_t* bottom, uint32_t fy,
                 const Axis& x)
{
    const uint32_t gy = 1023 - fy;
    uint64_t p = x.Start;
    for (uint32_t j = 0; j < width; ++j, p += x.Step, out += Channels)
    {
        const uint64_t c = p >> 10;
        const uint32_t fx = uint32_t(p & 1023), gx = 1023 - fx;
        const uint64_t c0 = c < x.Last ? c : x.Last;
        const uint64_t c1 = c < x.Last ? c + 1 : x.Last;
        const uint8_t* a = top + c0 * Channels;
        const uint8_t* b = top + c1 * Channels;
        const uint8_t* e = bottom + c0 * Channels;
        const uint8_t* g = bottom + c1 * Channels;
        for (unsigned k = 0; k < Channels; ++k)
            out[k] = uint8_t(((a[k] * gx + b[k] * fx) * gy + (e[k] * gx + g[k] * fx) * fy) >> 20);
    }
}

// The same sums taken in the other order: (a gy + e fy) gx + (b gy + g fy) fx. The vertical blend of
// a source row pair is made once per destination row (contiguous, so the compiler vectorises it), and
// each destination pixel then takes two of its sums. Worth it while each source column serves at least
// about one destination column.
template <unsigned Channels>
bool resamplePlaneByRows(ImagePlane& d, const ImagePlane& s, const Axis& x, const Axis& y)
{
    const size_t samples = size_t(s.Width) * Channels;
    auto* sums = static_cast<uint32_t*>(Memory::Alloc(samples * sizeof(uint32_t)));
    auto* columns = static_cast<uint32_t*>(Memory::Alloc(size_t(d.Width) * 3 * sizeof(uint32_t)));
    if (!sums || !columns)
    {
        Memory::Free(sums);
        Memory::Free(columns);
        return false;
    }
    uint64_t p = x.Start;
    for (uint32_t j = 0; j < d.Width; ++j, p += x.Step)
    {
        const uint64_t c = p >> 10;
        columns[3 * j] = uint32_t((c < x.Last ? c : x.Last) * Channels);
        columns[3 * j + 1] = uint32_t((c < x.Last ? c + 1 : x.Last) * Channels);
        columns[3 * j + 2] = uint32_t(p & 1023);
    }
    uint64_t q = y.Start;
    uint64_t madeFor = ~uint64_t(0); // the row position the sums hold
    for (uint32_t i = 0; i < d.Height; ++i, q += y.Step)
    {
        const uint64_t r = q >> 10;
        const uint32_t fy = uint32_t(q & 1023), gy = 1023 - fy;
        if (((r << 10) | fy) != madeFor)
        {
            const uint8_t* top = s.pData + (r < y.Last ? r : y.Last) * s.Pitch;
            const uint8_t* bottom = s.pData + (r < y.Last ? r + 1 : y.Last) * s.Pitch;
            size_t k = 0;
#if defined(__SSE2__)
            // Bytes and weights side by side as 16-bit pairs: one multiply-add gives top gy + bottom fy.
            const __m128i w = _mm_set1_epi32(int(gy | fy << 16)), zero = _mm_setzero_si128();
            for (; k + 16 <= samples; k += 16)
            {
                const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k));
                const __m128i tl = _mm_unpacklo_epi8(t, zero), th = _mm_unpackhi_epi8(t, zero);
                const __m128i bl = _mm_unpacklo_epi8(b, zero), bh = _mm_unpackhi_epi8(b, zero);
                auto* o = reinterpret_cast<__m128i*>(sums + k);
                _mm_storeu_si128(o, _mm_madd_epi16(_mm_unpacklo_epi16(tl, bl), w));
                _mm_storeu_si128(o + 1, _mm_madd_epi16(_mm_unpackhi_epi16(tl, bl), w));
                _mm_storeu_si128(o + 2, _mm_madd_epi16(_mm_unpacklo_epi16(th, bh), w));
                _mm_storeu_si128(o + 3, _mm_madd_epi16(_mm_unpackhi_epi16(th, bh), w));
            }
#endif
            for (; k < samples; ++k)
                sums[k] = top[k] * gy + bottom[k] * fy;
            madeFor = (r << 10) | fy;
        }
        uint8_t* out = d.pData + i * d.Pitch;
#if defined(__SSE2__)
        if constexpr (Channels == 4)
        {
            // Sums take 18 bits: split at bit 9, each half pairs with the other column's half for one
            // multiply-add with (gx, fx).
            const __m128i low = _mm_set1_epi32(0x1FF);
            for (uint32_t j = 0; j < d.Width; ++j, out += 4)
            {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + columns[3 * j]));
                const __m128i b =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + columns[3 * j + 1]));
                const uint32_t fx = columns[3 * j + 2];
                const __m128i w = _mm_set1_epi32(int((1023 - fx) | fx << 16));
                const __m128i lo =
                    _mm_or_si128(_mm_and_si128(a, low), _mm_slli_epi32(_mm_and_si128(b, low), 16));
                const __m128i hi =
                    _mm_or_si128(_mm_srli_epi32(a, 9), _mm_slli_epi32(_mm_srli_epi32(b, 9), 16));
                __m128i v = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(hi, w), 9), _mm_madd_epi16(lo, w));
                v = _mm_srli_epi32(v, 20);
                v = _mm_packs_epi32(v, v);
                v = _mm_packus_epi16(v, v);
                const int bytes = _mm_cvtsi128_si32(v);
                std::memcpy(out, &bytes, 4);
            }
            continue;
        }
#endif
        for (uint32_t j = 0; j < d.Width; ++j, out += Channels)
        {
            const uint32_t* a = sums + columns[3 * j];
            const uint32_t* b = sums + columns[3 * j + 1];
            const uint32_t fx = columns[3 * j + 2], gx = 1023 - fx;
            for (unsigned k = 0; k < Channels; ++k)
                out[k] = uint8_t((a[k] * gx + b[k] * fx) >> 20);
        }
    }
    Memory::Free(sums);
    Memory::Free(columns);
    return true;
}

template <unsigned Channels>
void resamplePlane(ImagePlane& d, const ImagePlane& s)
{
    const Axis x = makeAxis(s.Width, d.Width), y = makeAxis(s.Height, d.Height);
    if (s.Width <= 2ull * d.Width && resamplePlaneByRows<Channels>(d, s, x, y)) return;
    uint64_t p = y.Start;
    for (uint32_t i = 0; i < d.Height; ++i, p += y.Step)
    {
        const uint64_t r = p >> 10;
        const uint64_t r0 = r < y.Last ? r : y.Last;
        const uint64_t r1 = r < y.Last ? r + 1 : y.Last;
        resampleRow<Channels>(d.pData + i * d.Pitch, d.Width, s.pData + r0 * s.Pitch, s.pData + r1 * s.Pitch,
                              uint32_t(p & 1023), x);
    }
}

} // namespace

void ImagePlane::ResampleFrom(const ImagePlane& source, uint32_t format)
{
    if (!Width || !Height || !source.Width || !source.Height || !pData || !source.pData) return;
    // Clamping the neighbour to the last column or row makes one-wide and one-high sources spread
    // over every destination pixel.
    switch (format & ~uint32_t(ImageFormat_Converted))
    {
    case Image_R8G8B8A8:
    case Image_B8G8R8A8:
        resamplePlane<4>(*this, source);
        break;
    case Image_A8:
    case Image_Y8_U2_V2:
    case Image_Y8_U2_V2_A8:
        resamplePlane<1>(*this, source);
        break;
    default:
        break;
    }
}

} // namespace Lodestone::Render

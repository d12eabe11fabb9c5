#include "fx/ImageResize.h"

#include "kernel/MemoryHeap.h"

namespace Lodestone::Fx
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

} // namespace Lodestone::Fx

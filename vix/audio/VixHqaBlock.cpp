// HQA block decoding: block header, resolutions and gains, spectra, high-frequency copy, intensity
// stereo and the windowed transform.
#include "vix/audio/VixHqaDec.h"
#include "vix/audio/VixHqaTables.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace
{

// Kept as IEEE-754 bit patterns. The sign bit is clear in entries 0 to 63 and set from 64 on, and
// vixHqaDec_Transform relies on these signs in its sums and differences.
constexpr uint32_t windowBits[128] = {
    0x3A3504F0, 0x3B0183B8, 0x3B70C538, 0x3BBB9268, 0x3C04A809, 0x3C308200, 0x3C61284C, 0x3C8B3F17,
    0x3CA83992, 0x3CC77FBD, 0x3CE91110, 0x3D0677CD, 0x3D198FC4, 0x3D2DD35C, 0x3D434643, 0x3D59ECC1,
    0x3D71CBA8, 0x3D85741E, 0x3D92A413, 0x3DA078B4, 0x3DAEF522, 0x3DBE1C9E, 0x3DCDF27B, 0x3DDE7A1D,
    0x3DEFB6ED, 0x3E00D62B, 0x3E0A2EDA, 0x3E13E72A, 0x3E1E00B1, 0x3E287CF2, 0x3E335D55, 0x3E3EA321,
    0x3E4A4F75, 0x3E56633F, 0x3E62DF37, 0x3E6FC3D1, 0x3E7D1138, 0x3E8563A2, 0x3E8C72B7, 0x3E93B561,
    0x3E9B2AEF, 0x3EA2D26F, 0x3EAAAAAB, 0x3EB2B222, 0x3EBAE706, 0x3EC34737, 0x3ECBD03D, 0x3ED47F46,
    0x3EDD5128, 0x3EE6425C, 0x3EEF4EFF, 0x3EF872D7, 0x3F00D4A9, 0x3F0576CA, 0x3F0A1D3B, 0x3F0EC548,
    0x3F136C25, 0x3F180EF2, 0x3F1CAAC2, 0x3F213CA2, 0x3F25C1A5, 0x3F2A36E7, 0x3F2E9998, 0x3F32E705,
    0xBF371C9E, 0xBF3B37FE, 0xBF3F36F2, 0xBF431780, 0xBF46D7E6, 0xBF4A76A4, 0xBF4DF27C, 0xBF514A6F,
    0xBF547DC5, 0xBF578C03, 0xBF5A74EE, 0xBF5D3887, 0xBF5FD707, 0xBF6250DA, 0xBF64A699, 0xBF66D908,
    0xBF68E90E, 0xBF6AD7B1, 0xBF6CA611, 0xBF6E5562, 0xBF6FE6E7, 0xBF715BEF, 0xBF72B5D1, 0xBF73F5E6,
    0xBF751D89, 0xBF762E13, 0xBF7728D7, 0xBF780F20, 0xBF78E234, 0xBF79A34C, 0xBF7A5397, 0xBF7AF439,
    0xBF7B8648, 0xBF7C0ACE, 0xBF7C82C8, 0xBF7CEF26, 0xBF7D50CB, 0xBF7DA88E, 0xBF7DF737, 0xBF7E3D86,
    0xBF7E7C2A, 0xBF7EB3CC, 0xBF7EE507, 0xBF7F106C, 0xBF7F3683, 0xBF7F57CA, 0xBF7F74B6, 0xBF7F8DB6,
    0xBF7FA32E, 0xBF7FB57B, 0xBF7FC4F6, 0xBF7FD1ED, 0xBF7FDCAD, 0xBF7FE579, 0xBF7FEC90, 0xBF7FF22E,
    0xBF7FF688, 0xBF7FF9D0, 0xBF7FFC32, 0xBF7FFDDA, 0xBF7FFEED, 0xBF7FFF8F, 0xBF7FFFDF, 0xBF7FFFFC,
};

// Evaluated at compile time. Squaring removes the signs of the upper half, and the tolerance of
// 1e-6 leaves room for the rounding of the stored floats.
constexpr bool windowIsPowerComplementary()
{
    for (int i = 0; i < 128; ++i)
    {
        const double a = std::bit_cast<float>(windowBits[i]);
        const double b = std::bit_cast<float>(windowBits[127 - i]);
        const double e = a * a + b * b - 1.0;
        if (e > 1e-6 || e < -1e-6) return false;
    }
    return true;
}
static_assert(windowIsPowerComplementary(), "W[i]^2 + W[127-i]^2 = 1");

inline float fromBits(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// n bits (up to 24) from bit position pos, most significant first; zeros past the block.
inline uint32_t peekBits(const VixHqaDecoder* dec, int32_t pos, int32_t n)
{
    // The fast path loads four bytes when they all lie in the block; otherwise the loop puts zeros
    // in place of the outside ones. For pos 25 and n 7 the word starts at byte 3, is shifted left
    // by 1 and then right by 25.
    const int32_t byte = pos >> 3;
    uint32_t v = 0;
    if (byte >= 0 && byte + 4 <= dec->BlockSize)
    {
        std::memcpy(&v, dec->Block + byte, 4);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    }
    else
        for (int32_t i = 0; i < 4; ++i)
            v = v << 8 | (byte + i < dec->BlockSize && byte + i >= 0 ? dec->Block[byte + i] : 0);
    // n must be at least 1, since a shift by 32 is undefined. Up to 7 bits are lost on the left,
    // so 25 remain usable.
    return (v << (pos & 7)) >> (32 - n);
}

inline uint32_t readBits(const VixHqaDecoder* dec, int32_t& pos, int32_t n)
{
    const uint32_t v = peekBits(dec, pos, n);
    pos += n;
    return v;
}

// Short codes of resolutions 1..7, indexed by the next maximum-length bits: value and length.
struct Code
{
    int8_t value;
    uint8_t length;
};
struct CodeTables
{
    Code t[8][16];
    uint8_t maxBits[8];
};

// Enters each code under every index that begins with it, so a single lookup decodes a value.
// Resolution 1 has m = 2: code 0 fills indices 0 and 1 with length 1, code 10 fills index 2 and
// code 11 index 3.
constexpr CodeTables makeCodeTables()
{
    // (resolution, code text, value)
    struct Entry
    {
        int r;
        const char* bits;
        int value;
    };
    constexpr Entry entries[] = {
        {1, "0", 0},     {1, "10", 1},    {1, "11", -1},   {2, "00", 0},    {2, "01", 1},    {2, "10", -1},
        {2, "110", 2},   {2, "111", -2},  {3, "00", 0},    {3, "010", 1},   {3, "011", -1},  {3, "100", 2},
        {3, "101", -2},  {3, "110", 3},   {3, "111", -3},  {4, "000", 0},   {4, "001", 1},   {4, "010", -1},
        {4, "011", 2},   {4, "100", -2},  {4, "101", 3},   {4, "110", -3},  {4, "1110", 4},  {4, "1111", -4},
        {5, "000", 0},   {5, "001", 1},   {5, "010", -1},  {5, "011", 2},   {5, "100", -2},  {5, "1010", 3},
        {5, "1011", -3}, {5, "1100", 4},  {5, "1101", -4}, {5, "1110", 5},  {5, "1111", -5}, {6, "000", 0},
        {6, "001", 1},   {6, "010", -1},  {6, "0110", 2},  {6, "0111", -2}, {6, "1000", 3},  {6, "1001", -3},
        {6, "1010", 4},  {6, "1011", -4}, {6, "1100", 5},  {6, "1101", -5}, {6, "1110", 6},  {6, "1111", -6},
        {7, "000", 0},   {7, "0010", 1},  {7, "0011", -1}, {7, "0100", 2},  {7, "0101", -2}, {7, "0110", 3},
        {7, "0111", -3}, {7, "1000", 4},  {7, "1001", -4}, {7, "1010", 5},  {7, "1011", -5}, {7, "1100", 6},
        {7, "1101", -6}, {7, "1110", 7},  {7, "1111", -7},
    };
    CodeTables c{};
    // Must match the longest code text of each row. A smaller number would make m - len negative,
    // and constant evaluation refuses a negative shift.
    constexpr uint8_t maxBits[8] = {0, 2, 3, 3, 4, 4, 4, 4};
    for (int r = 0; r < 8; ++r)
        c.maxBits[r] = maxBits[r];
    for (const Entry& e : entries)
    {
        int len = 0, code = 0;
        while (e.bits[len])
            code = code << 1 | (e.bits[len++] - '0');
        const int m = maxBits[e.r];
        for (int tail = 0; tail < (1 << (m - len)); ++tail)
            c.t[e.r][(code << (m - len)) | tail] = {int8_t(e.value), uint8_t(len)};
    }
    return c;
}
constexpr CodeTables codes = makeCodeTables();

// The spectral reader: a left-aligned 64-bit cache refilled a byte at a time while under 48 bits,
// zeros past the block. Pos is the bit position of the cache's first bit.
struct SpectralReader
{
    const uint8_t* block;
    int32_t size;
    int32_t nextByte;
    int32_t pos;
    uint64_t cache = 0;
    int32_t count = 0;

    // Starts at the byte that holds bitPos and drops the bits before it. For bitPos 45 that is
    // byte 5 with pos 40, and take(5) brings pos to 45.
    SpectralReader(const VixHqaDecoder* dec, int32_t bitPos)
        : block(dec->Block), size(dec->BlockSize), nextByte(bitPos >> 3), pos(bitPos & ~7)
    {
        refill();
        take(bitPos & 7);
    }
    // Appends bytes below the valid bits until 57 to 64 are held; the bound of 56 keeps the shift
    // from going negative.
    void refill()
    {
        while (count <= 56)
        {
            const uint64_t byte = nextByte >= 0 && nextByte < size ? block[nextByte] : 0;
            cache |= byte << (56 - count);
            count += 8;
            ++nextByte;
        }
    }
    // The test for zero avoids an undefined shift by 64. n must not exceed count: the widest
    // request, 12 bits at resolution 15, fits the 16 that take leaves at least.
    uint32_t peek(int32_t n) const { return n ? uint32_t(cache >> (64 - n)) : 0; }
    void take(int32_t n)
    {
        cache <<= n;
        count -= n;
        pos += n;
        if (count < 16) refill();
    }
};

// Resolution 0 reads no bits, 1 to 7 use the code tables, and 8 and up read a magnitude followed
// by a sign bit. At resolution 8, m is 5: the bits 01011 give magnitude 5 with the sign set, so
// -5.
inline int32_t readSpectralValue(SpectralReader& rd, int32_t resolution)
{
    if (resolution == 0) return 0;
    if (resolution < 8)
    {
        const Code c = codes.t[resolution][rd.peek(codes.maxBits[resolution])];
        rd.take(c.length);
        return c.value;
    }
    const int32_t m = resolution - 3;
    const uint32_t code = rd.peek(m);
    const int32_t magnitude = int32_t(code >> 1);
    if (magnitude == 0)
    {
        // Zero has no sign bit; taking m bits here would misalign the values after it.
        rd.take(m - 1);
        return 0;
    }
    rd.take(m);
    return (code & 1) ? -magnitude : magnitude;
}

// A read that ran past the end leaves BitPos at its earlier value. A position equal to BlockBits,
// the exact end, is accepted.
void storePosition(VixHqaDecoder* dec, int32_t pos)
{
    if (pos <= dec->BlockBits) dec->BitPos = pos;
}

// Derives each coded band's resolution from its scalefactor and the block's noise level, without
// further bits from the stream. The resolution decides the code lengths in vixHqaDec_ReadSpectra,
// so a change of rounding here would misread the rest of the block.
void calcResolutions(VixHqaDecoder* dec)
{
    // EvalBoundary is 0 to 127, so (p + i) >> 8 gives NoiseLevel from band EvalBoundary up and one
    // less below it. With level 100 and boundary 10, band 9 gets 99 and band 10 gets 100.
    const int32_t p = dec->NoiseLevel * 256 - dec->EvalBoundary;
    for (int32_t c = 0; c < dec->NumChannels; ++c)
    {
        VixHqaChannel* ch = dec->Channels[c];
        for (int32_t i = 0; i < ch->CodedBands; ++i)
        {
            const int32_t s = ch->Scale[i];
            uint8_t r = 0;
            if (s != 0)
            {
                // A larger scalefactor lowers the curve. With a level term of 100, scale 40 gives
                // 100 - 100 + 1 = 1, a table index, while scale 41 gives 100 - 102 + 1 = -1 and
                // takes 15.
                const int32_t curve = ((p + i) >> 8) - ((5 * s) >> 1) + 1;
                r = curve < 0 ? 15 : curve >= 57 ? 1 : vixhqa::ResolutionByCurve[curve];
            }
            ch->Resolution[i] = r;
        }
        std::memset(ch->Resolution + ch->CodedBands, 0, size_t(VIXHQA_BANDS - ch->CodedBands));
    }
}

// Mirrors six index bits: 1 becomes 32 and 6 becomes 24. Storing the input in this order lets
// fft64 work in place and finish in natural order.
constexpr int bitReverse6(int i)
{
    int r = 0;
    for (int b = 0; b < 6; ++b)
        r |= ((i >> b) & 1) << (5 - b);
    return r;
}

// Twiddles of the butterfly stages of 8 to 64 points, each stage's contiguous: offset len/2 - 4.
struct StageTwiddles
{
    // Half lengths 4, 8, 16 and 32 start at offsets 0, 4, 12 and 28, which fills exactly 60
    // entries.
    float re[60];
    float im[60];
    StageTwiddles()
    {
        for (int len = 8; len <= 64; len <<= 1)
            for (int k = 0; k < len / 2; ++k)
            {
                re[len / 2 - 4 + k] = fromBits(vixhqa::FftTwiddleBits[2 * k * (64 / len)]);
                im[len / 2 - 4 + k] = fromBits(vixhqa::FftTwiddleBits[2 * k * (64 / len) + 1]);
            }
    }
};

const StageTwiddles& stageTwiddles()
{
    static const StageTwiddles t;
    return t;
}

template <int Len>
inline void butterflyStage(float* __restrict re, float* __restrict im, const StageTwiddles& t)
{
    constexpr int half = Len / 2;
    const float* wr = t.re + half - 4;
    const float* wi = t.im + half - 4;
    for (int i = 0; i < 64; i += Len)
    {
        float* ar = re + i;
        float* ai = im + i;
        float* br = re + i + half;
        float* bi = im + i + half;
        for (int k = 0; k < half; ++k)
        {
            const float tr = br[k] * wr[k] - bi[k] * wi[k];
            const float ti = br[k] * wi[k] + bi[k] * wr[k];
            // The b outputs come before the a outputs because both need the old a values.
            br[k] = ar[k] - tr;
            bi[k] = ai[k] - ti;
            ar[k] = ar[k] + tr;
            ai[k] = ai[k] + ti;
        }
    }
}

// Forward FFT of 64 complex values given in bit-reversed order as separate real and imaginary arrays.
void fft64(float* __restrict re, float* __restrict im)
{
    // The first two stages as one radix-4 pass: their twiddles are 1 and -i.
    for (int i = 0; i < 64; i += 4)
    {
        const float r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
        const float r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
        const float r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
        const float r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
        re[i] = r0 + r2;
        im[i] = i0 + i2;
        re[i + 2] = r0 - r2;
        im[i + 2] = i0 - i2;
        // (r3 + i i3) * -i = i3 - i r3
        re[i + 1] = r1 + i3;
        im[i + 1] = i1 - r3;
        re[i + 3] = r1 - i3;
        im[i + 3] = i1 + r3;
    }
    const StageTwiddles& t = stageTwiddles();
    // Each stage combines the results of the one before it, so the lengths must rise.
    butterflyStage<8>(re, im, t);
    butterflyStage<16>(re, im, t);
    butterflyStage<32>(re, im, t);
    butterflyStage<64>(re, im, t);
}

} // namespace

float vixHqaDec_Window(int32_t i)
{
    return fromBits(windowBits[i & 127]);
}

// Reads a 3-bit delta width and a 6-bit first scalefactor, then one entry for each further coded
// band, and returns the new bit position. Width 0 clears the whole array and uses up just 3 of the
// 9 peeked bits.
int32_t vixHqaDec_ReadScalefactors(const VixHqaDecoder* dec, int32_t pos, int32_t coded, uint8_t* scale)
{
    const uint32_t head = peekBits(dec, pos, 9);
    const int32_t d = int32_t(head >> 6);
    if (d == 0)
    {
        std::memset(scale, 0, VIXHQA_BANDS);
        return pos + 3;
    }
    pos += 9;
    scale[0] = uint8_t(head & 0x3F);
    // A delta of all ones announces a full 6-bit value; the others are centred on zero. With d = 3
    // the escape is 7 and the offset 3, so 5 means the previous value plus 2.
    const int32_t escape = (1 << d) - 1;
    for (int32_t i = 1; i < coded; ++i)
    {
        int32_t v;
        if (d > 5)
            v = int32_t(readBits(dec, pos, 6));
        else
        {
            const int32_t x = int32_t(readBits(dec, pos, d));
            // The cast makes a result below zero large: previous 1 with a delta of -3 becomes 254,
            // which ends as 63.
            v = x == escape ? int32_t(readBits(dec, pos, 6)) : uint8_t(scale[i - 1] + x - (escape >> 1));
        }
        // A wrapped delta (corrupt block) would index past the scale table.
        scale[i] = uint8_t(v > 63 ? 63 : v);
    }
    return pos;
}

// Rounds the count up to a multiple of eight, 61 becoming 64, so the arrays must have room for
// that many.
void vixHqaDec_CalcGains(const uint8_t* scale, const uint8_t* resolution, int32_t count, float* gains)
{
    const int32_t end = (count + 7) & ~7;
    for (int32_t i = 0; i < end && i < int32_t(VIXHQA_BANDS); ++i)
        gains[i] = fromBits(vixhqa::ScaleBits[scale[i] & 63]) * fromBits(vixhqa::RangeBits[resolution[i] & 15]);
}

// Runs once per block, before its first spectra, and moves State from 1 to 2. Resolutions need the
// scalefactors and gains need both, which fixes the order of the last steps.
void vixHqaDec_ReadBlockHeader(VixHqaDecoder* dec)
{
    int32_t pos = 16;
    dec->NoiseLevel = int32_t(readBits(dec, pos, 9));
    dec->EvalBoundary = int32_t(readBits(dec, pos, 7));
    const int32_t hfrAt = dec->BaseBands + dec->StereoBands;
    for (int32_t c = 0; c < dec->NumChannels; ++c)
    {
        VixHqaChannel* ch = dec->Channels[c];
        pos = vixHqaDec_ReadScalefactors(dec, pos, ch->CodedBands, ch->Scale);
        if (ch->Type == 2)
        {
            // A type 2 channel carries eight 4-bit indices, one per sub-frame. A first index of 15
            // is recorded without being consumed, and no others are read.
            const uint32_t first = peekBits(dec, pos, 4);
            if (first < 15)
            {
                pos += 4;
                ch->Intensity[0] = uint8_t(first);
                for (int k = 1; k < 8; ++k)
                    ch->Intensity[k] = uint8_t(readBits(dec, pos, 4));
            }
            else
                ch->Intensity[0] = 15;
        }
        else
        {
            for (int32_t g = 0; g < dec->HfrGroupCount && hfrAt + g < int32_t(VIXHQA_BANDS); ++g)
                ch->Scale[hfrAt + g] = uint8_t(readBits(dec, pos, 6));
        }
    }
    calcResolutions(dec);
    for (int32_t c = 0; c < dec->NumChannels; ++c)
    {
        VixHqaChannel* ch = dec->Channels[c];
        vixHqaDec_CalcGains(ch->Scale, ch->Resolution, ch->CodedBands, ch->Gain);
    }
    storePosition(dec, pos);
    dec->State += 1;
}

// Continues at the bit where the previous sub-frame ended, so the sub-frames of a block must be
// read in order. The gains stay the same for the whole block.
void vixHqaDec_ReadSpectra(VixHqaDecoder* dec)
{
    SpectralReader rd(dec, dec->BitPos);
    for (int32_t c = 0; c < dec->NumChannels; ++c)
    {
        VixHqaChannel* ch = dec->Channels[c];
        for (int32_t j = 0; j < ch->CodedBands; ++j)
            ch->Spectrum[j] = float(readSpectralValue(rd, ch->Resolution[j])) * ch->Gain[j];
        std::memset(ch->Spectrum + ch->CodedBands, 0, sizeof(float) * size_t(VIXHQA_BANDS - ch->CodedBands));
    }
    storePosition(dec, rd.pos);
    dec->State += 1;
}

// Rebuilds the second channel of a pair from the first, from BaseBands up. The two factors add up
// to 2: a ratio of 1.5 leaves 1.5 of the shared spectrum in the first channel and 0.5 in the
// second.
void vixHqaDec_ApplyIntensity(VixHqaDecoder* dec)
{
    // vixHqaDec_ReadSpectra has already raised State to 3 for the first sub-frame and 10 for the
    // eighth, so sub runs from 0 to 7.
    const int32_t sub = dec->State - 3; // the sub-frame just read
    for (int32_t i = 0; i + 1 < dec->NumChannels; ++i)
    {
        VixHqaChannel* a = dec->Channels[i];
        if (a->Type != 1) continue;
        VixHqaChannel* b = dec->Channels[i + 1];
        const float ratio = fromBits(vixhqa::IntensityBits[b->Intensity[sub & 7] & 15]);
        for (int32_t j = dec->BaseBands; j < dec->TotalBands; ++j)
        {
            // b is written first because the next line overwrites the shared value in a.
            b->Spectrum[j] = a->Spectrum[j] * (2.0f - ratio);
            a->Spectrum[j] = a->Spectrum[j] * ratio;
        }
    }
}

// Computes a 128-point DCT-IV with one 64-point complex FFT between two rotations. work must hold
// 128 floats and not overlap out.
void vixHqaDec_Dct4(const float* in, float* work, float* out)
{
    constexpr int n = 128, m = 64;
    // Rotation before: pairs (x[2k], x[127 - 2k]) as complex values, stored in bit-reversed order.
    float* re = work;
    float* im = work + m;
    for (int k = 0; k < m; ++k)
    {
        const float xr = in[2 * k], xi = in[n - 1 - 2 * k];
        const float c = fromBits(vixhqa::PreRotationBits[2 * k]), s = fromBits(vixhqa::PreRotationBits[2 * k + 1]);
        const int at = bitReverse6(k);
        re[at] = xr * c - xi * s;
        im[at] = xr * s + xi * c;
    }
    fft64(re, im);
    // Rotation after, the scale of 1/8 folded in.
    for (int k = 0; k < m; ++k)
    {
        const float c = fromBits(vixhqa::PostRotationBits[2 * k]), s = fromBits(vixhqa::PostRotationBits[2 * k + 1]);
        // The factor 1/8 equals sqrt(2/128), which makes a 128-point DCT-IV its own inverse.
        out[2 * k] = (re[k] * c - im[k] * s) * 0.125f;
        out[n - 1 - 2 * k] = -(re[k] * s + im[k] * c) * 0.125f;
    }
}

// Adds the windowed second half of the new DCT output to the part saved from the call before.
// Samples are therefore complete only if the previous sub-frame of the channel went through here
// too.
void vixHqaDec_Transform(VixHqaTransform* t, float* spectrum, float* out)
{
    float* r = t->Work[1];
    vixHqaDec_Dct4(spectrum, t->Work[0], r);
    float* s = t->Overlap;
    for (int i = 0; i < 64; ++i)
    {
        out[i] = fromBits(windowBits[i]) * r[64 + i] + s[i];
        out[64 + i] = fromBits(windowBits[64 + i]) * r[127 - i] - s[64 + i];
    }
    // Saves the first half, windowed and mirrored, for the next call. This must follow the loop
    // above, which still needs the old overlap.
    for (int i = 0; i < 64; ++i)
    {
        s[i] = fromBits(windowBits[127 - i]) * r[63 - i];
        s[64 + i] = fromBits(windowBits[63 - i]) * r[i];
    }
}

// The order matters: the high-frequency copy extends the first channel of a pair, intensity stereo
// then splits those bands over both channels, and the transform comes last.
void vixHqaDec_Reconstruct(VixHqaDecoder* dec, float* const* outputs)
{
    if (dec->HfrGroupSize > 0)
    {
        const int32_t start = dec->BaseBands + dec->StereoBands;
        for (int32_t c = 0; c < dec->NumChannels; ++c)
        {
            VixHqaChannel* ch = dec->Channels[c];
            if (ch->Type == 2) continue;
            // The copy mirrors around start: with start 100, band 100 comes from 99 and 101 from
            // 98.
            int32_t dst = start, src = start - 1;
            for (int32_t g = 0; g < dec->HfrGroupCount; ++g)
                for (int32_t k = 0; k < dec->HfrGroupSize && dst < dec->TotalBands && src >= 0; ++k, ++dst, --src)
                {
                    // Both scalefactors are 0 to 63, so d + 63 lies in 0 to 126. A group scale of
                    // 20 over a source scale of 23 uses entry 60.
                    const int32_t d = int32_t(ch->Scale[start + g]) - int32_t(ch->Scale[src]);
                    ch->Spectrum[dst] = fromBits(vixhqa::RatioBits[d + 63]) * ch->Spectrum[src];
                }
            ch->Spectrum[127] = 0.0f;
        }
    }
    if (dec->StereoBands > 0) vixHqaDec_ApplyIntensity(dec);
    // Without outputs the bits have been read but nothing is transformed, so the overlaps keep
    // their old content.
    if (!outputs) return;
    for (int32_t c = 0; c < dec->NumChannels; ++c)
    {
        VixHqaChannel* ch = dec->Channels[c];
        if (!ch->Transform) break;
        if (!outputs[c]) continue;
        vixHqaDec_Transform(ch->Transform, ch->Spectrum, outputs[c]);
    }
}

// State is 1 while the block header is unread, 3 to 9 between sub-frames and 11 once the block is
// used up; 10 is replaced before returning.
void vixHqaDec_DecodeSubframe(VixHqaDecoder* dec, float* const* outputs)
{
    if (dec->State == 1) vixHqaDec_ReadBlockHeader(dec);
    vixHqaDec_ReadSpectra(dec);
    vixHqaDec_Reconstruct(dec, outputs);
    if (dec->State == 10) dec->State = 11;
}

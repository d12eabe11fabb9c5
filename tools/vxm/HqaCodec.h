/*
 * Builds HQA streams and decodes them again from one shared description, Params. layout() turns it
 * into channel types and band counts, which the block writer, the encoder and the oracle all
 * follow. Encoder::encode windows and transforms the input, picks scale factors, quantises into a
 * RawBlock and hands that to writeBlock; a RawBlock can also be filled by hand. Oracle::decode
 * reads the same fields in the same order and carries overlap from block to block, so one Oracle
 * takes the blocks of one stream in sequence. Both sides derive each value's bit width from
 * resolution(), so a change there affects writing and reading alike.
 */
#pragma once
// HQA written from the format description alone (nothing shared with vix/audio): headers
// with every chunk and the zeroing CRC; a raw block writer that codes chosen field values (noise level,
// scale factors with any delta width, intensity and high-frequency scales, spectral values); an
// encoder (analysis by the window and a 1/8-scaled DCT-IV, band scales chosen so every value fits its
// resolution); and an oracle block decoder in double with a direct O(N^2) DCT-IV.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vixtest::hqa
{

using Bytes = std::vector<uint8_t>;

// Bitwise CRC, high bit first, polynomial 0x8005, starting from 0. For the single byte 0x01 the
// register is 0x0100, seven shifts make it 0x8000, and the eighth gives 0x8005. Appending the
// result high byte first makes the CRC over the whole run 0; passing an earlier result as crc
// continues a run.
inline uint16_t crc16(const uint8_t* p, size_t n, uint16_t crc = 0)
{
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x8005) : uint16_t(crc << 1);
    }
    return crc;
}

// Big-endian, and only the low bytes are kept: put(b, 0x0200, 2) appends 02 00.
inline void put(Bytes& b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The band counts nest: bands below base are coded in every channel, the next stereo bands in
// every channel but the second of a pair, and the rest up to total are rebuilt from lower bands
// when hfrSize is set. The transform has 128 bands, so total must not exceed 128.
struct Params
{
    uint16_t version = 0x0200;
    int channels = 1;
    uint32_t rate = 48000;
    uint32_t blockCount = 0;
    // Samples of silence the encoder puts in front of the input. The default of 128 is one
    // sub-frame, the stretch for which the decoder has no earlier overlap.
    uint16_t delay = 128;
    uint16_t padding = 0;
    // Bytes of a whole block, sync word and CRC included.
    uint16_t blockSize = 1024;
    bool dec = false; // the short codec chunk
    int total = 32, base = 32, stereo = 0, hfrSize = 0;
    int tracks = 1, config = 0;
    // Written to the header only; resolution() works with its own range of 0 to 15 and does not
    // read these.
    int minRes = 1, maxRes = 15;
    bool ath = false;
    bool loop = false;
    uint32_t loopStart = 0, loopEnd = 0;
    uint16_t loopOffset = 0, loopPadding = 0;
    bool rva = false;
    float volume = 1.0f;
    std::string comment;
};

// Two channels sharing their upper eight of 24 bands by intensity.
inline Params stereoWithIntensity()
{
    Params p;
    p.channels = 2;
    // Base plus stereo equals the total and hfrSize stays 0, so there are no high-frequency
    // groups: the first channel codes 24 bands, the second 16.
    p.total = 24;
    p.base = 16;
    p.stereo = 8;
    p.blockSize = 1100;
    return p;
}

// The chunks come in a fixed order, the optional ones only when their flag or text is set. The
// size and the CRC depend on everything before them and are filled in last.
inline Bytes header(const Params& p)
{
    Bytes b = {'H', 'Q', 'A', 0};
    put(b, p.version, 2);
    put(b, 0, 2); // size, patched
    b.insert(b.end(), {'f', 'm', 't', 0});
    b.push_back(uint8_t(p.channels));
    put(b, p.rate, 3);
    put(b, p.blockCount, 4);
    put(b, p.delay, 2);
    put(b, p.padding, 2);
    if (!p.dec)
    {
        b.insert(b.end(), {'c', 'o', 'm', 'p'});
        put(b, p.blockSize, 2);
        b.push_back(uint8_t(p.minRes));
        b.push_back(uint8_t(p.maxRes));
        b.push_back(uint8_t(p.tracks));
        b.push_back(uint8_t(p.config));
        b.push_back(uint8_t(p.total));
        b.push_back(uint8_t(p.base));
        b.push_back(uint8_t(p.stereo));
        b.push_back(uint8_t(p.hfrSize));
        put(b, 0, 2);
    }
    else
    {
        // The short form stores band counts less one, so 32 is written as 31. Without stereo bands
        // the second count repeats the total and p.base is not written; hfrSize has no field here
        // either.
        b.insert(b.end(), {'d', 'e', 'c', 0});
        put(b, p.blockSize, 2);
        b.push_back(uint8_t(p.minRes));
        b.push_back(uint8_t(p.maxRes));
        b.push_back(uint8_t(p.total - 1));
        b.push_back(uint8_t((p.stereo ? p.base : p.total) - 1));
        b.push_back(uint8_t(p.tracks << 4 | p.config));
        b.push_back(p.stereo ? 1 : 0);
    }
    if (p.ath)
    {
        b.insert(b.end(), {'a', 't', 'h', 0});
        put(b, 0, 2);
    }
    if (p.loop)
    {
        b.insert(b.end(), {'l', 'o', 'o', 'p'});
        put(b, p.loopStart, 4);
        put(b, p.loopEnd, 4);
        put(b, p.loopOffset, 2);
        put(b, p.loopPadding, 2);
    }
    if (p.rva)
    {
        b.insert(b.end(), {'r', 'v', 'a', 0});
        // The volume is stored as the bit pattern of the single-precision value.
        put(b, std::bit_cast<uint32_t>(p.volume), 4);
    }
    if (!p.comment.empty())
    {
        b.insert(b.end(), {'c', 'o', 'm', 'm'});
        // The length field is one byte, so the comment must not exceed 255 characters.
        b.push_back(uint8_t(p.comment.size()));
        b.insert(b.end(), p.comment.begin(), p.comment.end());
    }
    while (b.size() < 64) // the plug-in's analysis wants 64 bytes
        b.push_back(0);
    // The size counts the two CRC bytes still to come, and it must be patched in before the CRC is
    // taken, since the CRC covers it. With default Params the chunks fill 40 bytes, padding makes
    // 64, and the size is 66.
    const size_t size = b.size() + 2;
    b[6] = uint8_t(size >> 8);
    b[7] = uint8_t(size);
    put(b, crc16(b.data(), b.size()), 2);
    return b;
}

// ---- formulas --------------------------------------------------------------------------------------------

inline double scaleOf(int s)
{
    // Each step multiplies by 2^(53/128), about 1.33; 63 gives 2^3.5, about 11.3. For 0 the result
    // is small but not zero: such a band is silenced by its resolution of 0 instead.
    return std::pow(2.0, 3.5 + (s - 63) * 53.0 / 128.0);
}
inline double rangeOf(int r)
{
    // The quantiser step relative to the scale. In both branches it equals 2 / (2m + 1) with m =
    // maxMagnitude(r): for r = 8, m is 15 and the step 2/31.
    if (r == 0) return 0;
    if (r < 8) return 2.0 / (2 * r + 1);
    return 2.0 / (std::pow(2.0, r - 3) - 1);
}
inline int maxMagnitude(int r)
{
    // The largest absolute value a resolution can code: 7 for r = 7, 15 for r = 8, 2047 for r =
    // 15.
    return r < 8 ? r : (1 << (r - 4)) - 1;
}
inline int resolutionAt(int c)
{
    // Pairs of the last c and its resolution, in rising order of c, because the first edge not
    // below c wins: 42 gives 8, 43 gives 7, 44 gives 6.
    static const int edges[][2] = {{5, 14}, {11, 13}, {17, 12}, {23, 11}, {30, 10}, {36, 9}, {42, 8},
                                   {43, 7}, {45, 6},  {46, 5},  {49, 4},  {52, 3},  {56, 2}};
    for (const auto& e : edges)
        if (c <= e[0]) return e[1];
    return 1;
}
inline int resolution(int noise, int eval, int band, int s)
{
    // Scale factor 0 means the band takes no bits at all. Otherwise a larger scale lowers c and so
    // raises the resolution: noise 100, eval 0, band 0 and s = 20 give c = 100 - 50 + 1 = 51,
    // which is resolution 3. Writer and reader must pass identical arguments, or every later bit
    // is read at the wrong place.
    if (s == 0) return 0;
    const int c = ((noise * 256 - eval + band) >> 8) - ((5 * s) >> 1) + 1;
    return c < 0 ? 15 : c >= 57 ? 1 : resolutionAt(c);
}
inline double ratioT(int d)
{
    // The exponent step is the one scaleOf uses, so for a difference of two scale factors this is
    // the ratio of their scales. Differences of 63 or more either way give silence.
    return (d <= -63 || d >= 63) ? 0.0 : std::pow(2.0, d * 53.0 / 128.0);
}
inline double ratioI(int v)
{
    // The first channel's share; the second gets 2 minus it. 0 gives 2 and 0, 7 gives 1 and 1, 14
    // and above give 0 and 2.
    return v >= 15 ? 0.0 : (14 - v) / 7.0;
}

// Kept as bit patterns so that window() returns exactly these single-precision values, with no
// decimal conversion in between.
inline const uint32_t* windowBits()
{
    static const uint32_t w[128] = {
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
    return w;
}
inline double window(int i)
{
    return double(std::bit_cast<float>(windowBits()[i]));
}

// (1/8) sum x[n] cos(pi/128 (n + 1/2)(k + 1/2))
inline void dct4(const double* x, double* y)
{
    // With 128 points the factor 1/8 makes the transform its own inverse (64 / 8^2 = 1), so
    // encoder and oracle share it. y must not overlap x, because all of x is read again for each
    // output.
    for (int k = 0; k < 128; ++k)
    {
        double s = 0;
        for (int n = 0; n < 128; ++n)
            s += x[n] * std::cos(M_PI / 128 * (n + 0.5) * (k + 0.5));
        y[k] = s / 8;
    }
}

// Channel types and coded band counts of a stream.
struct Layout
{
    // Type 0 stands alone, 1 is the first of an intensity pair and 2 the second. coded is the
    // number of bands with their own scale factors and spectral values.
    std::vector<int> type, coded;
    int hfrGroups = 0;
};
inline Layout layout(const Params& p)
{
    Layout l;
    // A track count of 0 is treated as 1, which also keeps the division below defined.
    const int tracks = p.tracks ? p.tracks : 1;
    l.type.assign(size_t(p.channels), 0);
    const int n = p.channels / tracks;
    if (p.stereo > 0 && n >= 2 && n <= 8)
    {
        // Each 1 is directly followed by its 2; the encoder and the oracle find the partner at c +
        // 1 and depend on that. Outside 2 to 8 channels per track, or without stereo bands, every
        // type stays 0.
        std::vector<int> pat;
        switch (n)
        {
        case 2:
            pat = {1, 2};
            break;
        case 3:
            pat = {1, 2, 0};
            break;
        case 4:
            pat = p.config ? std::vector<int>{1, 2, 0, 0} : std::vector<int>{1, 2, 1, 2};
            break;
        case 5:
            pat = p.config > 2 ? std::vector<int>{1, 2, 0, 0, 0} : std::vector<int>{1, 2, 0, 1, 2};
            break;
        case 6:
            pat = {1, 2, 0, 0, 1, 2};
            break;
        case 7:
            pat = {1, 2, 0, 0, 1, 2, 0};
            break;
        case 8:
            pat = {1, 2, 0, 0, 1, 2, 1, 2};
            break;
        }
        // The pattern repeats for each track. Channels left over when the count does not divide
        // evenly keep type 0.
        for (int t = 0; t < tracks; ++t)
            for (int k = 0; k < n; ++k)
                l.type[size_t(t * n + k)] = pat[size_t(k)];
    }
    for (int c = 0; c < p.channels; ++c)
        l.coded.push_back(l.type[size_t(c)] == 2 ? p.base : p.base + p.stereo);
    if (p.hfrSize > 0)
    {
        // Rounded up, so the last group may be partly filled: total 40, base 20, stereo 4 and
        // hfrSize 5 leave 16 bands, (16 + 4) / 5 = 4 groups.
        const int rest = p.total - p.stereo - p.base;
        l.hfrGroups = rest > 0 ? (rest + p.hfrSize - 1) / p.hfrSize : 0;
    }
    return l;
}

// ---- raw blocks ------------------------------------------------------------------------------------------

struct BitWriter
{
    // Bits fill each byte from the top, and a zero byte is added whenever the count reaches a
    // multiple of 8. Writing 5 in 3 bits first gives 0xA0.
    Bytes bytes;
    size_t bits = 0;
    void write(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
        {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

struct ChannelFields
{
    // A 3-bit field: 1 to 5 code differences with an escape, 6 and 7 code every scale factor in
    // full.
    int deltaWidth = 3;         // 0: every scale factor 0 (3 bits)
    // Needs an entry for each coded band, each from 0 to 63 to fit its 6 bits.
    std::vector<int> scale;     // coded bands
    std::vector<int> intensity; // type 2: eight values (a first 15 writes nothing)
    std::vector<int> hfr;       // other types: one per high-frequency group
};

struct RawBlock
{
    // Written in 9 and 7 bits, so at most 511 and 127.
    int noise = 0, eval = 0;
    std::vector<ChannelFields> channels;
    std::vector<std::vector<std::vector<int>>> values; // [sub-frame][channel][band]
};

// The codes of resolutions 1..7 in the order 0, +1, -1, +2, -2, ...
using CodeLists = const char* [8][16];
inline const CodeLists& shortCodes()
{
    // Row r holds 2r + 1 codes, and the unfilled entries are null, which ends the reader's search.
    // Within a row no code is the start of another; the reader takes the first match and needs
    // this.
    static const char* codes[8][16] = {
        {},
        {"0", "10", "11"},
        {"00", "01", "10", "110", "111"},
        {"00", "010", "011", "100", "101", "110", "111"},
        {"000", "001", "010", "011", "100", "101", "110", "1110", "1111"},
        {"000", "001", "010", "011", "100", "1010", "1011", "1100", "1101", "1110", "1111"},
        {"000", "001", "010", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"},
        {"000", "0010", "0011", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100",
         "1101", "1110", "1111"},
    };
    return codes;
}

inline void writeSpectral(BitWriter& w, int r, int v)
{
    const auto& short_ = shortCodes();
    if (r == 0) return;
    // Values out of range are clipped, since a larger one would index past the code list or
    // overflow its bit field.
    v = std::clamp(v, -maxMagnitude(r), maxMagnitude(r));
    if (r < 8)
    {
        // Codes are listed as 0, +1, -1, +2, -2, ...
        const int index = v == 0 ? 0 : v > 0 ? 2 * v - 1 : -2 * v;
        for (const char* c = short_[r][index]; *c; ++c)
            w.write(uint32_t(*c - '0'), 1);
        return;
    }
    // From resolution 8 the magnitude is followed by a sign bit, m bits in all. Zero needs no sign
    // and takes m - 1 zero bits, a start no other value has. For r = 8, m is 5: -3 is written
    // 00111, and 0 is written 0000.
    const int m = r - 3;
    if (v == 0)
        w.write(0, m - 1);
    else
        w.write(uint32_t(std::abs(v) << 1 | (v < 0)), m);
}

// Writes the sync word, noise and eval, then the scale fields of all channels, then the spectral
// values. Returns an empty block when the fields do not fit into blockSize.
inline Bytes writeBlock(const Params& p, const RawBlock& b)
{
    const Layout l = layout(p);
    BitWriter w;
    w.write(0xFFFF, 16);
    w.write(uint32_t(b.noise), 9);
    w.write(uint32_t(b.eval), 7);
    // The scale factors as the reader will see them. With a deltaWidth of 0 they stay 0 whatever
    // f.scale holds, so the channel's resolutions are 0 and no spectral bits are written.
    std::vector<std::vector<int>> scales(size_t(p.channels), std::vector<int>(128, 0));
    for (int c = 0; c < p.channels; ++c)
    {
        const ChannelFields& f = b.channels[size_t(c)];
        const int coded = l.coded[size_t(c)];
        if (f.deltaWidth == 0)
            w.write(0, 3);
        else
        {
            const int d = f.deltaWidth;
            w.write(uint32_t(d << 6 | (coded ? f.scale[0] : 0)), 9);
            const int esc = (1 << d) - 1;
            for (int i = 1; i < coded; ++i)
            {
                if (d > 5)
                {
                    w.write(uint32_t(f.scale[size_t(i)]), 6);
                    continue;
                }
                // The difference is shifted to be non-negative, and the all-ones code is the
                // escape for a full 6-bit value. For d = 3, esc is 7 and the shift 3: differences
                // -3 to +3 become 0 to 6, while +5 gives 8 and is written as 7 followed by the
                // scale factor itself.
                const int x = f.scale[size_t(i)] - f.scale[size_t(i - 1)] + (esc >> 1);
                if (x >= 0 && x < esc)
                    w.write(uint32_t(x), d);
                else
                {
                    w.write(uint32_t(esc), d);
                    w.write(uint32_t(f.scale[size_t(i)]), 6);
                }
            }
            for (int i = 0; i < coded; ++i)
                scales[size_t(c)][size_t(i)] = f.scale[size_t(i)];
        }
        if (l.type[size_t(c)] == 2)
        {
            if (f.intensity[0] != 15)
                for (int k = 0; k < 8; ++k)
                    w.write(uint32_t(f.intensity[size_t(k)]), 4);
        }
        else
            for (int g = 0; g < l.hfrGroups; ++g)
                w.write(uint32_t(f.hfr[size_t(g)]), 6);
    }
    // Values are interleaved by sub-frame, then channel, then band; the oracle reads them in this
    // nesting.
    for (int sf = 0; sf < 8; ++sf)
        for (int c = 0; c < p.channels; ++c)
            for (int i = 0; i < l.coded[size_t(c)]; ++i)
                writeSpectral(w, resolution(b.noise, b.eval, i, scales[size_t(c)][size_t(i)]),
                              b.values[size_t(sf)][size_t(c)][size_t(i)]);
    Bytes out = w.bytes;
    // The 2 is room for the CRC. Shorter blocks are filled with zeros, so that each one is exactly
    // blockSize bytes and the CRC covers the padding too.
    if (out.size() + 2 > p.blockSize) return {}; // does not fit
    out.resize(p.blockSize - 2, 0);
    put(out, crc16(out.data(), out.size()), 2);
    return out;
}

// ---- oracle ----------------------------------------------------------------------------------------------

struct Oracle
{
    Params p;
    Layout l;
    // Per channel, the windowed half of the last sub-frame that the next one adds in. It starts as
    // zeros and lives across decode calls.
    std::vector<std::vector<double>> overlap;
    std::vector<std::vector<int>> intensity;

    explicit Oracle(const Params& params)
        : p(params), l(layout(params)), overlap(size_t(params.channels), std::vector<double>(128, 0)),
          intensity(size_t(params.channels), std::vector<int>(8, 0))
    {
    }

    struct Reader
    {
        const Bytes& b;
        size_t pos = 0;
        // Bits past the end of the block read as 0, and the position does not move.
        uint32_t peek(int n) const
        {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i)
            {
                const size_t at = pos + size_t(i);
                v = v << 1 | (at / 8 < b.size() ? (b[at / 8] >> (7 - at % 8)) & 1 : 0);
            }
            return v;
        }
        uint32_t read(int n)
        {
            const uint32_t v = peek(n);
            pos += size_t(n);
            return v;
        }
    };

    static int readSpectral(Reader& rd, int r)
    {
        if (r == 0) return 0;
        if (r < 8)
        {
            // Walk the code list: the first code whose bits match.
            const auto& lists = shortCodes();
            for (int i = 0; i < 16 && lists[r][i]; ++i)
            {
                const int len = int(std::strlen(lists[r][i]));
                uint32_t code = 0;
                for (int k = 0; k < len; ++k)
                    code = code << 1 | uint32_t(lists[r][i][k] - '0');
                if (rd.peek(len) == code)
                {
                    rd.pos += size_t(len);
                    // Undoes the code order: index 0 is 0, odd ones are positive and even ones
                    // negative, so 3 is +2 and 4 is -2.
                    return i == 0 ? 0 : (i & 1) ? (i + 1) / 2 : -(i / 2);
                }
            }
            return 0;
        }
        const int m = r - 3;
        const uint32_t code = rd.peek(m);
        // When the top m - 1 bits are zero the value is 0, and the last bit peeked belongs to the
        // next field, so it is left unread.
        if ((code >> 1) == 0)
        {
            rd.pos += size_t(m - 1);
            return 0;
        }
        rd.pos += size_t(m);
        return (code & 1) ? -int(code >> 1) : int(code >> 1);
    }

    // One block: 1024 samples per channel.
    std::vector<std::vector<double>> decode(const Bytes& block)
    {
        // Reading starts after the 16-bit sync word.
        Reader rd{block, 16};
        const int noise = int(rd.read(9)), eval = int(rd.read(7));
        const int C = p.channels;
        std::vector<std::vector<int>> scale(size_t(C), std::vector<int>(128, 0));
        std::vector<std::vector<int>> hfr(static_cast<size_t>(C));
        for (int c = 0; c < C; ++c)
        {
            const int coded = l.coded[size_t(c)];
            // Peeked, because the field has two lengths: 3 bits when the width is 0, otherwise 9
            // with the first scale factor in the low six.
            const uint32_t head = rd.peek(9);
            const int d = int(head >> 6);
            if (d == 0)
                rd.pos += 3;
            else
            {
                rd.pos += 9;
                scale[size_t(c)][0] = int(head & 63);
                const int esc = (1 << d) - 1;
                for (int i = 1; i < coded; ++i)
                {
                    int v;
                    if (d > 5)
                        v = int(rd.read(6));
                    else
                    {
                        const int x = int(rd.read(d));
                        // A difference that leads below 0 wraps to a large byte, which the limit
                        // below turns into 63: from 1 with d = 3 and x = 0 the sum is -2, then
                        // 254, then 63.
                        v = x == esc ? int(rd.read(6))
                                     : (scale[size_t(c)][size_t(i - 1)] + x - (esc >> 1)) & 0xFF;
                    }
                    scale[size_t(c)][size_t(i)] = std::min(v, 63);
                }
            }
            if (l.type[size_t(c)] == 2)
            {
                if (rd.peek(4) < 15)
                    for (int k = 0; k < 8; ++k)
                        intensity[size_t(c)][size_t(k)] = int(rd.read(4));
                else
                    intensity[size_t(c)][0] = 15;
            }
            else
                for (int g = 0; g < l.hfrGroups; ++g)
                    hfr[size_t(c)].push_back(int(rd.read(6)));
        }
        std::vector<std::vector<double>> out(static_cast<size_t>(C));
        for (int sf = 0; sf < 8; ++sf)
        {
            std::vector<std::vector<double>> spectrum(size_t(C), std::vector<double>(128, 0));
            for (int c = 0; c < C; ++c)
                for (int i = 0; i < l.coded[size_t(c)]; ++i)
                {
                    const int s = scale[size_t(c)][size_t(i)];
                    const int r = resolution(noise, eval, i, s);
                    const int v = readSpectral(rd, r);
                    // Both factors are rounded to single precision before multiplying. The encoder
                    // derives its step the same way, so the two agree exactly.
                    spectrum[size_t(c)][size_t(i)] =
                        v * double(float(scaleOf(s))) * double(float(rangeOf(r)));
                }
            if (p.hfrSize > 0)
            {
                for (int c = 0; c < C; ++c)
                {
                    if (l.type[size_t(c)] == 2) continue;
                    // High bands mirror the coded ones: the first is made from the highest coded
                    // band, the next from the one below. Multiplying by ratioT swaps the source
                    // band's scale for the group's. Second channels of a pair are skipped, as the
                    // stereo step below fills them from the first.
                    int dst = p.base + p.stereo, src = dst - 1;
                    for (int g = 0; g < l.hfrGroups; ++g)
                        for (int k = 0; k < p.hfrSize && dst < p.total && src >= 0; ++k, ++dst, --src)
                            spectrum[size_t(c)][size_t(dst)] =
                                ratioT(hfr[size_t(c)][size_t(g)] - scale[size_t(c)][size_t(src)]) *
                                spectrum[size_t(c)][size_t(src)];
                    spectrum[size_t(c)][127] = 0;
                }
            }
            if (p.stereo > 0)
                for (int c = 0; c + 1 < C; ++c)
                {
                    if (l.type[size_t(c)] != 1) continue;
                    const double ratio = ratioI(intensity[size_t(c + 1)][size_t(sf)]);
                    for (int j = p.base; j < p.total; ++j)
                    {
                        // The second channel must be set first, while the first still holds its
                        // unscaled value. The loop runs to total, so it also spreads the rebuilt
                        // high bands, which is why this step follows that one.
                        spectrum[size_t(c + 1)][size_t(j)] = spectrum[size_t(c)][size_t(j)] * (2 - ratio);
                        spectrum[size_t(c)][size_t(j)] *= ratio;
                    }
                }
            for (int c = 0; c < C; ++c)
            {
                double R[128];
                dct4(spectrum[size_t(c)].data(), R);
                auto& S = overlap[size_t(c)];
                // Adding the saved half cancels the mirrored samples that windowing folded into R,
                // which leaves the input of this sub-frame.
                for (int i = 0; i < 64; ++i)
                    out[size_t(c)].push_back(window(i) * R[64 + i] + S[size_t(i)]);
                for (int i = 0; i < 64; ++i)
                    out[size_t(c)].push_back(window(64 + i) * R[127 - i] - S[size_t(64 + i)]);
                // Saved only after both output loops, since they still need the previous
                // sub-frame's half.
                for (int i = 0; i < 64; ++i)
                {
                    S[size_t(i)] = window(127 - i) * R[63 - i];
                    S[size_t(64 + i)] = window(63 - i) * R[i];
                }
            }
        }
        return out;
    }
};

// ---- encoder ---------------------------------------------------------------------------------------------

// Codes planar float channels (each delay + n samples long after the encoder prepends the delay's
// zeros). Every band's scale factor is the smallest whose resolution holds the band's values.
struct Encoder
{
    Params p;
    Layout l;
    // Set by the caller before encode and used for every block.
    int noise = 0, eval = 0, deltaWidth = 3;

    explicit Encoder(const Params& params) : p(params), l(layout(params)) {}

    // Spectra of sub-frame t from the input around it: R from the window, then the 1/8-scaled DCT-IV.
    static void analyse(const std::vector<double>& x, size_t t, double* X)
    {
        // Input past the end counts as silence, because the last sub-frame also looks at the 128
        // samples after it.
        auto at = [&](size_t sub, int i)
        {
            const size_t k = sub * 128 + size_t(i);
            return k < x.size() ? x[k] : 0.0;
        };
        double R[128];
        // The upper half folds sub-frame t onto itself, the lower half folds t + 1. Neighbouring
        // spectra thus share 128 samples, and the fold terms have opposite signs so that they
        // cancel in the oracle.
        for (int i = 0; i < 64; ++i)
            R[64 + i] = window(i) * at(t, i) + window(127 - i) * at(t, 127 - i);
        for (int k = 0; k < 64; ++k)
            R[k] = window(64 + k) * at(t + 1, 63 - k) - window(63 - k) * at(t + 1, 64 + k);
        dct4(R, X);
    }

    int pickScale(int band, double peak) const
    {
        if (peak < 1e-9) return 0;
        for (int s = 1; s < 64; ++s)
        {
            const int r = resolution(noise, eval, band, s);
            // The 0.49 admits peaks that still round to the largest codable value, so nothing is
            // clipped at the chosen scale. Silence gives 0. A peak beyond every scale gives 63,
            // and writeSpectral then limits the values.
            if (r && peak <= double(float(scaleOf(s))) * double(float(rangeOf(r))) * (maxMagnitude(r) + 0.49))
                return s;
        }
        return 63;
    }

    std::vector<Bytes> encode(const std::vector<std::vector<float>>& pcm)
    {
        const int C = p.channels;
        std::vector<std::vector<double>> x(static_cast<size_t>(C));
        size_t n = 0;
        for (int c = 0; c < C; ++c)
        {
            x[size_t(c)].assign(p.delay, 0.0);
            for (float v : pcm[size_t(c)])
                x[size_t(c)].push_back(v);
            // The length comes from the last channel, so all channels should be equally long.
            n = x[size_t(c)].size();
        }
        // Rounded up to whole blocks of 8 x 128 samples: a delay of 128 and 1000 samples make
        // 1128, which takes 2 blocks.
        const size_t blocks = (n + 1023) / 1024;
        // The count is stored in this encoder's own Params, so a header with the right count must
        // be built from its p after encode.
        p.blockCount = uint32_t(blocks);
        std::vector<Bytes> out;
        for (size_t b = 0; b < blocks; ++b)
        {
            RawBlock rb;
            rb.noise = noise;
            rb.eval = eval;
            rb.values.assign(8, std::vector<std::vector<int>>(size_t(C), std::vector<int>(128, 0)));
            // The spectra of all eight sub-frames are needed before quantising, because one scale
            // factor serves a band through the whole block.
            std::vector<std::vector<std::vector<double>>> X(
                8, std::vector<std::vector<double>>(size_t(C), std::vector<double>(128)));
            for (int sf = 0; sf < 8; ++sf)
                for (int c = 0; c < C; ++c)
                    analyse(x[size_t(c)], b * 8 + size_t(sf), X[size_t(sf)][size_t(c)].data());
            for (int c = 0; c < C; ++c)
            {
                ChannelFields f;
                f.deltaWidth = deltaWidth;
                const int coded = l.coded[size_t(c)];
                // A stereo pair codes the primary's bands above the base as the pair's mean.
                const bool primary = l.type[size_t(c)] == 1;
                for (int i = 0; i < coded; ++i)
                {
                    double peak = 0;
                    for (int sf = 0; sf < 8; ++sf)
                    {
                        double v = X[size_t(sf)][size_t(c)][size_t(i)];
                        // Channel c + 1 still holds its own spectrum here, as channels are handled
                        // in rising order. The mean replaces the first channel's value and is what
                        // gets quantised below.
                        if (primary && i >= p.base) v = 0.5 * (v + X[size_t(sf)][size_t(c + 1)][size_t(i)]);
                        X[size_t(sf)][size_t(c)][size_t(i)] = v;
                        peak = std::max(peak, std::fabs(v));
                    }
                    f.scale.push_back(pickScale(i, peak));
                }
                // An all-silent channel then costs 3 bits instead of a scale factor for each band.
                if (std::all_of(f.scale.begin(), f.scale.end(), [](int s) { return s == 0; }))
                    f.deltaWidth = 0;
                if (l.type[size_t(c)] == 2)
                    f.intensity.assign(8, 7); // equal shares
                else
                    for (int g = 0; g < l.hfrGroups; ++g)
                    {
                        double peak = 0;
                        for (int k = 0; k < p.hfrSize; ++k)
                        {
                            const int band = p.base + p.stereo + g * p.hfrSize + k;
                            for (int sf = 0; sf < 8 && band < 128; ++sf)
                                peak = std::max(peak, std::fabs(X[size_t(sf)][size_t(c)][size_t(band)]));
                        }
                        int s = 0;
                        // The smallest scale factor whose scale reaches the group's peak over all
                        // eight sub-frames, at most 63.
                        while (s < 63 && scaleOf(s) < peak)
                            ++s;
                        f.hfr.push_back(s);
                    }
                for (int sf = 0; sf < 8; ++sf)
                    for (int i = 0; i < coded; ++i)
                    {
                        const int s = f.scale[size_t(i)];
                        const int r = resolution(noise, eval, i, s);
                        // The value of one quantiser step. It is 0 for a band of resolution 0, and
                        // the test below then stores 0 instead of dividing by it.
                        const double gain = double(float(scaleOf(s))) * double(float(rangeOf(r)));
                        rb.values[size_t(sf)][size_t(c)][size_t(i)] =
                            gain > 0 ? int(std::lround(X[size_t(sf)][size_t(c)][size_t(i)] / gain)) : 0;
                    }
                rb.channels.push_back(f);
            }
            // A block that does not fit is kept as an empty entry, so positions in the result
            // still match block numbers.
            out.push_back(writeBlock(p, rb));
        }
        return out;
    }
};

} // namespace vixtest::hqa

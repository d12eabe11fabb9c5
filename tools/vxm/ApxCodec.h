#pragma once
// APX written from the format description alone (nothing shared with vix/audio): a stream
// encoder (headers of versions 3 and 4 with start histories, loop block and "AINF" chunk; a closed-loop
// quantiser that runs the decoder's integer recurrence so the encoder knows what the decoder will
// output; the 0x8001 end frame) and an oracle decoder that runs both outputs sample by sample (the
// integer recurrence; the float one in double).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vixtest::apx
{

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

struct Coefs
{
    int32_t c1 = 0, c2 = 0;
};

// The prediction coefficients: single precision, truncated.
inline Coefs coefficients(uint32_t cutoff, uint32_t rate)
{
    const float r2 = std::sqrt(2.0f);
    const float x = r2 - std::cos(6.2831855f * float(cutoff) / float(rate));
    const float y = r2 - 1.0f;
    const float z = (x - std::sqrt((x - y) * (x + y))) / y;
    return {int32_t(int16_t(int32_t(z * 2.0f * 4096.0f))), int32_t(int16_t(int32_t(z * z * -4096.0f)))};
}

struct Loop
{
    int16_t alignment = 0;
    uint16_t count = 0; // the block's start and end values exist only for a non-zero count
    uint16_t type = 0;
    uint32_t startSample = 0, startByte = 0, endSample = 0, endByte = 0;
};

struct HeaderFields
{
    uint8_t version = 4;
    uint8_t channels = 2;
    uint32_t rate = 48000;
    uint32_t totalSamples = 0;
    uint16_t cutoff = 500;
    std::vector<int16_t> hist1, hist2; // version 4: per channel (missing entries are 0)
    Loop loop;
    bool ainf = true;
    uint8_t ainfId[16] = {'t', 'e', 's', 't'};
    uint16_t ainfValues[3] = {0x1234, 0x5678, 0x9ABC};
};

inline uint32_t loopOffset(const HeaderFields& h)
{
    if (h.version != 4) return 20;
    return h.channels <= 2 ? 32 : 24 + 4u * h.channels;
}

inline Bytes header(const HeaderFields& h)
{
    Bytes b;
    put16(b, 0x8000);
    put16(b, 0); // length, patched below
    b.push_back(3);
    b.push_back(18);
    b.push_back(4);
    b.push_back(h.channels);
    put32(b, h.rate);
    put32(b, h.totalSamples);
    put16(b, h.cutoff);
    b.push_back(h.version);
    b.push_back(0);
    const uint32_t L = loopOffset(h);
    b.resize(L, 0);
    if (h.version == 4)
    {
        for (uint32_t c = 0; c < std::max<uint32_t>(h.channels, 2); ++c)
        {
            b[24 + 4 * c] = uint8_t(uint16_t(c < h.hist1.size() ? h.hist1[c] : 0) >> 8);
            b[25 + 4 * c] = uint8_t(c < h.hist1.size() ? h.hist1[c] : 0);
            b[26 + 4 * c] = uint8_t(uint16_t(c < h.hist2.size() ? h.hist2[c] : 0) >> 8);
            b[27 + 4 * c] = uint8_t(c < h.hist2.size() ? h.hist2[c] : 0);
        }
    }
    put16(b, uint16_t(h.loop.alignment));
    put16(b, h.loop.count);
    if (h.loop.count)
    {
        put16(b, 0);
        put16(b, h.loop.type);
        put32(b, h.loop.startSample);
        put32(b, h.loop.startByte);
        put32(b, h.loop.endSample);
        put32(b, h.loop.endByte);
    }
    if (h.ainf)
    {
        b.insert(b.end(), {'A', 'I', 'N', 'F'});
        put32(b, 32);
        b.insert(b.end(), h.ainfId, h.ainfId + 16);
        put16(b, h.ainfValues[0]);
        put16(b, 0);
        put16(b, h.ainfValues[1]);
        put16(b, h.ainfValues[2]);
    }
    // The analysis wants room for a loop block and an information chunk whatever is present.
    b.resize(std::max<size_t>(b.size(), L + 40), 0);
    const uint32_t length = uint32_t(b.size()) - 4;
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    return b;
}

inline int32_t clamp16(int32_t s)
{
    return std::clamp(s, -32768, 32767);
}

// Encodes planar 16-bit channels (equal lengths, padded with zeros to whole blocks). Per block the
// scale is the candidate whose decoded result lies closest; hist is the decoder's integer history.
struct Encoder
{
    Coefs k;
    std::vector<int32_t> h1, h2;

    Encoder(uint32_t cutoff, uint32_t rate, int channels, const std::vector<int16_t>& s1 = {},
            const std::vector<int16_t>& s2 = {})
        : k(coefficients(cutoff, rate)), h1(channels), h2(channels)
    {
        for (int c = 0; c < channels; ++c)
        {
            h1[c] = c < int(s1.size()) ? s1[c] : 0;
            h2[c] = c < int(s2.size()) ? s2[c] : 0;
        }
    }

    // One 18-byte block; returns the squared error.
    double block(int c, const int16_t* x, Bytes& out, int32_t forceScale = 0)
    {
        auto run = [&](int32_t scale, uint8_t* nib, int32_t& e1, int32_t& e2)
        {
            int32_t a = h1[c], b = h2[c];
            double err = 0;
            for (int i = 0; i < 32; ++i)
            {
                const int32_t p = (k.c1 * a + k.c2 * b) >> 12;
                const double want = (double(x[i]) - p) / scale;
                const int32_t n = std::clamp(int32_t(std::lround(want)), -8, 7);
                const int32_t s = clamp16(p + scale * n);
                nib[i] = uint8_t(n & 0xF);
                err += double(s - x[i]) * double(s - x[i]);
                b = a;
                a = s;
            }
            e1 = a;
            e2 = b;
            return err;
        };
        int32_t best = 1;
        double bestErr = 1e300;
        uint8_t nib[32];
        int32_t e1, e2;
        if (forceScale)
            best = forceScale;
        else
        {
            for (int32_t scale : {1,   2,   3,   4,   6,   8,   12,   16,   24,   32,   48,   64,   96,
                                  128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192})
            {
                const double err = run(scale, nib, e1, e2);
                if (err < bestErr)
                {
                    bestErr = err;
                    best = scale;
                }
            }
        }
        const double err = run(best, nib, e1, e2);
        h1[c] = e1;
        h2[c] = e2;
        put16(out, uint32_t(best - 1));
        for (int i = 0; i < 32; i += 2)
            out.push_back(uint8_t(nib[i] << 4 | nib[i + 1]));
        return err;
    }

    // Whole frames for the planar channels; an end frame after them when asked.
    Bytes frames(const std::vector<std::vector<int16_t>>& pcm, bool endFrame)
    {
        Bytes out;
        const size_t n = pcm.empty() ? 0 : pcm[0].size();
        for (size_t at = 0; at < n; at += 32)
        {
            for (size_t c = 0; c < pcm.size(); ++c)
            {
                int16_t x[32] = {};
                for (size_t i = 0; i < 32 && at + i < n; ++i)
                    x[i] = pcm[c][at + i];
                block(int(c), x, out);
            }
        }
        if (endFrame)
            for (size_t c = 0; c < pcm.size(); ++c)
            {
                put16(out, 0x8001);
                out.resize(out.size() + 16, 0);
            }
        return out;
    }
};

// Sample-by-sample decoding of both outputs.
struct Oracle
{
    Coefs k;
    int channels;
    std::vector<int32_t> h1, h2;
    std::vector<double> f1, f2;

    Oracle(uint32_t cutoff, uint32_t rate, int channels_, const std::vector<int16_t>& s1 = {},
           const std::vector<int16_t>& s2 = {})
        : k(coefficients(cutoff, rate)), channels(channels_), h1(channels_), h2(channels_), f1(channels_),
          f2(channels_)
    {
        for (int c = 0; c < channels; ++c)
        {
            h1[c] = c < int(s1.size()) ? s1[c] : 0;
            h2[c] = c < int(s2.size()) ? s2[c] : 0;
            f1[c] = double(float(h1[c]) / 32767.0f);
            f2[c] = double(float(h2[c]) / 32767.0f);
        }
    }

    static int32_t nib(uint8_t byte, int i)
    {
        const int32_t v = (i & 1) ? byte & 0xF : byte >> 4;
        return v >= 8 ? v - 16 : v;
    }

    // Decodes frames until the data or an end value runs out; returns samples per channel.
    size_t decode(const uint8_t* data, size_t size, std::vector<std::vector<int16_t>>* ints,
                  std::vector<std::vector<double>>* floats)
    {
        const double c1 = double(k.c1) / 4096.0, c2 = double(k.c2) / 4096.0;
        const double bias = 1.0 / 524288.0 + 1.0 / 17179869184.0;
        size_t frames = 0;
        for (size_t at = 0; at + size_t(channels) * 18 <= size; at += size_t(channels) * 18, ++frames)
        {
            for (int c = 0; c < channels; ++c)
            {
                const uint8_t* b = data + at + size_t(c) * 18;
                const uint32_t value = uint32_t(b[0]) << 8 | b[1];
                if (value & 0x8000) return frames * 32;
                const int32_t scale = int32_t(value & 0x1FFF) + 1;
                for (int i = 0; i < 32; ++i)
                {
                    const int32_t n = nib(b[2 + i / 2], i);
                    const int32_t s = clamp16(((k.c1 * h1[c] + k.c2 * h2[c]) >> 12) + scale * n);
                    h2[c] = h1[c];
                    h1[c] = s;
                    const double f = c1 * f1[c] + c2 * f2[c] + double(scale) / 32768.0 * n;
                    f2[c] = f1[c];
                    f1[c] = f;
                    if (ints) (*ints)[size_t(c)].push_back(int16_t(s));
                    if (floats) (*floats)[size_t(c)].push_back(f);
                }
                f1[c] += bias;
                f2[c] += bias;
            }
        }
        return frames * 32;
    }
};

// A test signal: a sum of two sines with a little noise, per channel a different pitch.
inline std::vector<std::vector<int16_t>> signal(int channels, size_t n, uint32_t rate,
                                                double amplitude = 12000)
{
    std::vector<std::vector<int16_t>> pcm(size_t(channels), std::vector<int16_t>(n, 0));
    uint32_t seed = 12345;
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i)
        {
            seed = seed * 1103515245u + 12345u;
            const double t = double(i) / rate;
            const double v = amplitude * (0.7 * std::sin(2 * M_PI * (330 + 110 * c) * t) +
                                          0.25 * std::sin(2 * M_PI * 2500 * t)) +
                             double(int32_t(seed >> 16 & 0x3FF) - 512);
            pcm[size_t(c)][i] = int16_t(std::clamp(v, -32768.0, 32767.0));
        }
    return pcm;
}

} // namespace vixtest::apx

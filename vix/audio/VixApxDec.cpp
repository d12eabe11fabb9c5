/*
 * Turns APX blocks into 16-bit or float samples, predicting each from the channel's two previous
 * samples and adding a scaled 4-bit value. A caller analyses the header, resets the decoder, then
 * sets channel count, coefficients and histories from what was found. Both decode calls share one
 * frame loop and differ in the block step: one sample at a time with clamping, or four at a time
 * through a matrix built from the same coefficients. Each output type advances its own history, so
 * a stream should stay with one type.
 */
#include "vix/audio/VixApxDec.h"

#include "vix/base/VixBase.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{

constexpr const char* apxBanner = "\nVIX APX Decoder/PCx64 Ver.1.00.08 Build:Jun  1 2016 13:17:50\n";
std::atomic<const char*> recordedBanner{nullptr};

constexpr uint16_t headerMagic = 0x8000;
// Added to the float history after every block: keeps it off the denormal range.
constexpr float historyBias = std::bit_cast<float>(uint32_t(0x36000100));
constexpr float sampleScale = 3.0517578e-5f; // 2^-15

// Header fields and block scales are stored high byte first; composing them by shifts works on any
// host. The bytes 0x01 0xF4 give 500.
uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int32_t nibble(uint8_t byte, int high)
{
    const int32_t v = high ? byte >> 4 : byte & 0xF;
    // Two's complement in 4 bits: 7 stays 7, 8 becomes -8 and 15 becomes -1.
    return v >= 8 ? v - 16 : v;
}

// The two signed nibbles of every byte, high first, as floats.
struct NibbleValues
{
    // Indexed by byte, then 0 for the high nibble and 1 for the low: byte 0x2F gives 2 and -1.
    float v[256][2];
    constexpr NibbleValues() : v()
    {
        for (int b = 0; b < 256; ++b)
        {
            v[b][0] = float((b >> 4) >= 8 ? (b >> 4) - 16 : (b >> 4));
            v[b][1] = float((b & 15) >= 8 ? (b & 15) - 16 : (b & 15));
        }
    }
};
constexpr NibbleValues nibbleValues;

// Frames to decode: whole frames of the data, of the capacity and of the request (rounded up).
uint32_t frameCount(uint32_t channels, uint32_t requested, uint32_t dataSize, uint32_t capacity)
{
    // channels must not be 0, which both decode calls check beforehand. For stereo with 36-byte
    // frames, 100 bytes allow 2 frames.
    uint32_t frames = dataSize / (channels * VIXAPX_BLOCK_BYTES);
    frames = std::min(frames, capacity / VIXAPX_BLOCK_SAMPLES);
    // Computed in 64 bits so that rounding up a request near the 32-bit limit cannot wrap. A
    // request of 33 samples wants 2 frames.
    const uint64_t wanted = (uint64_t(requested) + VIXAPX_BLOCK_SAMPLES - 1) / VIXAPX_BLOCK_SAMPLES;
    return uint32_t(std::min<uint64_t>(frames, wanted));
}

// Four outputs of a group from the history pair and four scaled nibbles. The nibble part does not
// depend on the history, so only two products and an add sit on the chain from group to group.
inline void group4(const float (&m)[6][4], float h1, float h2, const float (&x)[4], float* out)
{
    // h1 is the newer sample. Column k of the matrix holds the weights of output k: rows 0 and 1
    // for the history, rows 2 to 5 for the four nibbles.
    for (int k = 0; k < 4; ++k)
    {
        const float xs = ((m[2][k] * x[0] + m[3][k] * x[1]) + m[4][k] * x[2]) + m[5][k] * x[3];
        const float hs = m[0][k] * h1 + m[1][k] * h2;
        out[k] = hs + xs;
    }
}

} // namespace

// Returns the offset of the first data byte, or 0 for a header it refuses. Fields are filled in as
// they are read, so info may be partly written when 0 comes back.
uint32_t vixApxDec_AnalyzeHeader(const void* header, uint32_t size, VixApxHeaderInfo* info)
{
    recordedBanner.store(apxBanner, std::memory_order_relaxed);
    if (!header || !info) return 0;
    const auto* p = static_cast<const uint8_t*>(header);
    auto magicOk = [&] { return be16(p) == headerMagic; };
    auto lengthField = [&] { return be16(p + 2); };

    // Version.
    if (size < 20 || !magicOk() || int16_t(lengthField()) < 16)
    {
        // Read as signed, a length of 0x8000 or more is negative and is refused here with the
        // short ones.
        info->Version = 0;
        return 0;
    }
    info->Version = p[18];

    // Basic fields.
    info->EncodingType = p[4];
    info->BlockSize = p[5];
    info->BitsPerSample = p[6];
    info->NumChannels = p[7];
    info->SamplingRate = be32(p + 8);
    info->TotalSamples = be32(p + 12);
    // A block of 18 bytes with 4 bits per sample gives (144 - 16) / 4 = 32, the 16 bits being the
    // block's scale value. Zero bits per sample would divide by zero.
    info->SamplesPerBlock = info->BitsPerSample ? (uint32_t(info->BlockSize) * 8 - 16) / info->BitsPerSample : 0;
    const uint32_t dataOffset = uint32_t(lengthField()) + 4;
    // The length field does not count the first four bytes, hence the 4 added: a length of 32 puts
    // the data at 36.
    if (size < dataOffset) return 0;

    // History: only the eight slots there are, and only what the bytes hold.
    const uint32_t channels = info->NumChannels;
    if (info->Version >= 4)
    {
        if (lengthField() >= 28)
        {
            // Channel c's pair ends at byte 28 + 4 * c, so the second channel needs 32 bytes to be
            // there.
            for (uint32_t c = 0; c < channels && c < VIXAPX_MAX_CHANNELS && 28 + 4 * c <= size; ++c)
            {
                info->Hist1[c] = int16_t(be16(p + 24 + 4 * c));
                info->Hist2[c] = int16_t(be16(p + 26 + 4 * c));
            }
        }
    }
    else
    {
        // Before version 4 the two pairs are set to zero; the slots beyond them keep what the
        // caller put there.
        info->Hist1[0] = info->Hist2[0] = 0;
        info->Hist1[1] = info->Hist2[1] = 0;
    }

    // Loop block.
    const uint32_t loopAt = info->Version != 4 ? 20 : channels <= 2 ? 32 : 24 + 4 * channels;
    // Cleared even when no loop block follows, because the position of the information chunk
    // depends on it. In version 4 the loop block lies behind the histories, with room for at least
    // two: at 32 for mono and stereo, at 48 for six channels.
    info->LoopCount = 0;
    if (size >= loopAt + 28 && lengthField() >= loopAt + 24)
    {
        info->LoopAlignment = int16_t(be16(p + loopAt));
        info->LoopCount = be16(p + loopAt + 2);
        // The loop's own fields are read for a count of exactly 1; with any other count they are
        // left alone.
        if (info->LoopCount == 1)
        {
            info->LoopType = be16(p + loopAt + 6);
            info->LoopStartSample = be32(p + loopAt + 8);
            info->LoopStartByte = be32(p + loopAt + 12);
            info->LoopEndSample = be32(p + loopAt + 16);
            info->LoopEndByte = be32(p + loopAt + 20);
        }
    }

    // Information chunk; after a loop it lies further on than the size check covers.
    const uint32_t ainfAt = info->LoopCount ? loopAt + 24 : loopAt + 4;
    // The last field ends at ainfAt + 32. With loopAt 32 and a loop present that is byte 88, past
    // the 72 that the first test asks for, so the separate size test is needed.
    if (size >= loopAt + 40 && lengthField() >= loopAt + 36 && size >= ainfAt + 32 &&
        std::memcmp(p + ainfAt, "AINF", 4) == 0)
    {
        std::memcpy(info->AinfId, p + ainfAt + 8, 16);
        info->AinfValue = be16(p + ainfAt + 24);
        info->AinfValue2 = be16(p + ainfAt + 28);
        info->AinfValue3 = be16(p + ainfAt + 30);
    }

    // Cutoff.
    if (size > 17 && lengthField() >= 14) info->CutoffFrequency = be16(p + 16);
    // The accepted length is at least 16, so this is 20 or more and cannot be mistaken for the
    // failure value.
    return dataOffset;
}

void vixApxDec_Reset(VixApxDecoder* dec)
{
    // Clears the channel count and coefficients along with the histories, so all of them have to
    // be set again before decoding.
    if (dec) std::memset(dec, 0, sizeof(*dec));
}

void vixApxDec_SetNumChannels(VixApxDecoder* dec, uint32_t count)
{
    // A count outside the range leaves the earlier one in place.
    if (dec && count >= 1 && count <= VIXAPX_MAX_CHANNELS) dec->NumChannels = uint8_t(count);
}

void vixApxDec_CalcCoefficients(VixApxDecoder* dec, uint32_t cutoff, uint32_t sampleRate)
{
    if (!dec) return;
    const float sqrt2 = std::sqrt(2.0f);
    // For a cutoff of 500 at 48000 Hz, x is about 0.4164 and z about 0.9034, which gives
    // coefficients 7400 and -3342.
    const float x = sqrt2 - std::cos(6.2831855f * float(cutoff) / float(sampleRate));
    const float y = sqrt2 - 1.0f;
    const float z = (x - std::sqrt((x - y) * (x + y))) / y;
    // A rate of 0 or a cutoff beyond what the formula covers gives no number: no prediction then.
    const float f1 = z * 2.0f * 4096.0f;
    const float f2 = z * z * -4096.0f;
    // Fixed point with 4096 standing for 1, truncated toward zero. The tests come before the cast
    // because converting a NaN or an out-of-range float to an integer is undefined.
    dec->Coef1 = std::isfinite(f1) && std::fabs(f1) < 32768.0f ? int16_t(int32_t(f1)) : 0;
    dec->Coef2 = std::isfinite(f2) && std::fabs(f2) < 32768.0f ? int16_t(int32_t(f2)) : 0;

    // Taken from the truncated integers and not from z, so the float path predicts with the same
    // coefficients as the 16-bit path.
    const float c1 = float(dec->Coef1) / 4096.0f;
    const float c2 = float(dec->Coef2) / 4096.0f;
    float a[4], b[4];
    // a[k] and b[k] are the weights of the newer and the older history sample in the output k
    // steps ahead. The second output is c1 * (c1 * h1 + c2 * h2) + c2 * h1, hence c1 * c1 + c2 and
    // c1 * c2.
    a[0] = c1;
    a[1] = c1 * c1 + c2;
    b[0] = c2;
    b[1] = c1 * c2;
    for (int k = 2; k < 4; ++k)
    {
        a[k] = c1 * a[k - 1] + c2 * a[k - 2];
        b[k] = c1 * b[k - 1] + c2 * b[k - 2];
    }
    // A nibble enters its own output with weight 1 and later ones as history, with weights a[0],
    // a[1] and a[2]; the zeros stand for outputs before it.
    const float rows[6][4] = {
        {a[0], a[1], a[2], a[3]}, {b[0], b[1], b[2], b[3]}, {1, a[0], a[1], a[2]},
        {0, 1, a[0], a[1]},       {0, 0, 1, a[0]},          {0, 0, 0, 1},
    };
    std::memcpy(dec->Matrix, rows, sizeof(rows));
}

void vixApxDec_SetHistory(VixApxDecoder* dec, uint32_t channel, int16_t hist1, int16_t hist2)
{
    if (!dec || channel >= VIXAPX_MAX_CHANNELS) return;
    // Both forms are set, so either decode call can follow.
    dec->Hist[channel][0] = hist1;
    dec->Hist[channel][1] = hist2;
    dec->FloatHist[channel][0] = float(hist1) / 32767.0f;
    dec->FloatHist[channel][1] = float(hist2) / 32767.0f;
}

namespace
{

// The framing both outputs share: whole frames, channel 0 first, an end value stopping at its frame.
// Block(channel, scale value, 16 data bytes, output position) decodes one block.
template <class Block>
uint32_t decodeFrames(uint32_t channels, uint32_t requested, const void* data, uint32_t dataSize,
                      uint32_t* consumed, uint32_t capacity, Block block)
{
    const uint32_t frames = frameCount(channels, requested, dataSize, capacity);
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t f = 0; f < frames; ++f)
    {
        for (uint32_t c = 0; c < channels; ++c)
        {
            // Blocks of one frame lie side by side by channel: with 18-byte blocks, frame 1 of
            // channel 1 in stereo starts at (1 * 2 + 1) * 18 = 54.
            const uint8_t* b = p + (f * channels + c) * VIXAPX_BLOCK_BYTES;
            const uint16_t value = be16(b);
            // The end value may sit in any channel's block. The whole frame is then left out of
            // both counts, even if earlier channels of it have already been written.
            if (value & 0x8000)
            {
                if (consumed) *consumed = f * channels * VIXAPX_BLOCK_BYTES;
                return f * VIXAPX_BLOCK_SAMPLES;
            }
            // The low 13 bits plus one give a scale from 1 to 8192, never 0.
            block(c, (value & 0x1FFF) + 1, b + 2, f * VIXAPX_BLOCK_SAMPLES);
        }
    }
    if (consumed) *consumed = frames * channels * VIXAPX_BLOCK_BYTES;
    return frames * VIXAPX_BLOCK_SAMPLES;
}

} // namespace

uint32_t vixApxDec_DecodeInt16(VixApxDecoder* dec, uint32_t requested, const void* data, uint32_t dataSize,
                               uint32_t* consumed, uint32_t /*numChannels*/, int16_t* const* outputs,
                               uint32_t capacity)
{
    if (consumed) *consumed = 0;
    // A decoder that was reset but given no channel count stops here, before frameCount would
    // divide by it.
    if (!dec || !data || !outputs || dec->NumChannels == 0) return 0;
    const int32_t coef1 = dec->Coef1, coef2 = dec->Coef2;
    auto block = [&](uint32_t c, int32_t scale, const uint8_t* bytes, uint32_t at) {
        int32_t h1 = dec->Hist[c][0], h2 = dec->Hist[c][1];
        int16_t* out = outputs[c] + at;
        for (int k = 0; k < 32; ++k)
        {
            // Even k takes the high nibble. With coefficients 7400 and -3342, history 100 and 50,
            // scale 10 and nibble 3, this is (572900 >> 12) + 30 = 139 + 30 = 169.
            int32_t s = ((coef1 * h1 + coef2 * h2) >> 12) + scale * nibble(bytes[k / 2], !(k & 1));
            // Clamped before it becomes history, so the next prediction works from the sample
            // actually output and the narrowing casts below lose nothing.
            s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
            out[k] = int16_t(s);
            h2 = h1;
            h1 = s;
        }
        dec->Hist[c][0] = int16_t(h1);
        dec->Hist[c][1] = int16_t(h2);
    };
    return decodeFrames(dec->NumChannels, requested, data, dataSize, consumed, capacity, block);
}

uint32_t vixApxDec_DecodeFloat32(VixApxDecoder* dec, uint32_t requested, const void* data, uint32_t dataSize,
                                 uint32_t* consumed, uint32_t numChannels, float* const* outputs,
                                 uint32_t capacity)
{
    if (consumed) *consumed = 0;
    if (!dec || !data || !outputs) return 0;
    // outputs is read for as many channels as are decoded, so the caller's count has to agree with
    // the decoder's; otherwise nothing is consumed or written.
    if (numChannels != dec->NumChannels)
    {
        vixErr_Notify(VIX_ERR_LEVEL_ERROR, "E05122201A", intptr_t(numChannels), intptr_t(dec->NumChannels), dec);
        return 0;
    }
    // The counts also agree when both are 0, and frameCount must not divide by that.
    if (numChannels == 0) return 0;
    // A local copy: stores to the outputs could otherwise alias the state and force reloads.
    float m[6][4];
    std::memcpy(m, dec->Matrix, sizeof(m));
    auto block = [&](uint32_t c, int32_t scaleValue, const uint8_t* bytes, uint32_t at) {
        // The largest scale value, 8192, becomes 0.25, so a nibble of -8 contributes -2. Nothing
        // is clamped on this path, and samples can go beyond 1.
        const float scale = float(scaleValue) * sampleScale;
        float h1 = dec->FloatHist[c][0], h2 = dec->FloatHist[c][1];
        float* out = outputs[c] + at;
        // Eight samples per pass: two groups from one 4-byte read.
        for (int pass = 0; pass < 4; ++pass)
        {
            const uint8_t* q = bytes + pass * 4;
            const float* n0 = nibbleValues.v[q[0]];
            const float* n1 = nibbleValues.v[q[1]];
            const float* n2 = nibbleValues.v[q[2]];
            const float* n3 = nibbleValues.v[q[3]];
            const float x0[4] = {scale * n0[0], scale * n0[1], scale * n1[0], scale * n1[1]};
            const float x1[4] = {scale * n2[0], scale * n2[1], scale * n3[0], scale * n3[1]};
            float o[8];
            group4(m, h1, h2, x0, o);
            // The last two outputs of the first group are the history of the second, newest first,
            // so the groups must run in this order.
            group4(m, o[3], o[2], x1, o + 4);
            std::memcpy(out + pass * 8, o, sizeof(o));
            // Samples 7 and 6 of the pass carry over as history for the next one.
            h1 = o[7];
            h2 = o[6];
        }
        dec->FloatHist[c][0] = h1 + historyBias;
        dec->FloatHist[c][1] = h2 + historyBias;
    };
    return decodeFrames(numChannels, requested, data, dataSize, consumed, capacity, block);
}

const char* vixApxDec_GetBanner()
{
    // Null until a first call of vixApxDec_AnalyzeHeader, which records the banner whether or not
    // it accepts the header.
    return recordedBanner.load(std::memory_order_relaxed);
}

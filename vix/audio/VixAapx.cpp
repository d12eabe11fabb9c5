// The APX plug-in: header chunks set an APX decoder up, data chunks become per-channel samples.
#include "vix/audio/VixAdec.h"
#include "vix/audio/VixAdecFraming.h"
#include "vix/audio/VixApxDec.h"

#include <algorithm>
#include <cstring>

namespace
{

// The record behind the plug-in's void pointer. The shared status and step templates reach it
// through its Context and Status members, so those two names must stay.
struct VixAapx
{
    VixAdecContext* Context;
    // Carries each channel's history from one data chunk to the next; setUpDecoder starts it
    // afresh for each header.
    VixApxDecoder Decoder;
    uint32_t TotalSamples; // of the header description: the rest is needed only to set the decoder up
    // Counted per channel, as TotalSamples is, so the two can be compared directly.
    uint32_t SamplesWritten;
    int32_t Status;
    uint32_t BytesPerSample;
    int32_t FloatOutput;
    uint32_t NumChannels; // configured: the number of output joints
};

constexpr uint32_t aapxWorkSize = 382;

// Shared by decodeHeader and setParameters. The reset must come first: it zeroes the channel
// count, coefficients and histories that the calls after it fill in.
void setUpDecoder(VixAapx* p, const VixApxHeaderInfo& h)
{
    vixApxDec_Reset(&p->Decoder);
    vixApxDec_SetNumChannels(&p->Decoder, h.NumChannels);
    vixApxDec_CalcCoefficients(&p->Decoder, h.CutoffFrequency, h.SamplingRate);
    for (uint32_t c = 0; c < h.NumChannels && c < VIXAPX_MAX_CHANNELS; ++c)
        vixApxDec_SetHistory(&p->Decoder, c, h.Hist1[c], h.Hist2[c]);
    p->TotalSamples = h.TotalSamples;
    p->SamplesWritten = 0;
}

// A stream must have the configured number of channels: those are the output joints there are.
bool channelsFit(const VixAapx* p, uint32_t channels)
{
    // Both ways into the decoding status pass this test, so decodeData can divide by NumChannels
    // and index its fixed arrays by channel without a check of its own.
    return channels >= 1 && channels <= VIXAPX_MAX_CHANNELS && channels == p->NumChannels;
}

void decodeHeader(VixAapx* p)
{
    vixadec::InputChunk in;
    if (!vixadec::takeInput(p->Context, &in)) return;
    if (!vixadec::isStreamData(in))
    {
        vixadec::consumeInput(p->Context, in);
        return;
    }
    // Zeroed because the analysis leaves fields untouched when the header has no bytes for them,
    // histories for instance.
    VixApxHeaderInfo info{};
    const uint32_t offset = vixApxDec_AnalyzeHeader(in.Payload, in.PayloadSize, &info);
    // What is needed has been copied into info, so the chunk can go back before the result is
    // judged; a refused header is used up as well.
    vixadec::consumeInput(p->Context, in);
    if (offset == 0 || !channelsFit(p, info.NumChannels))
    {
        p->Status = VIXADEC_STATUS_ERROR;
        return;
    }
    setUpDecoder(p, info);
    p->Status = VIXADEC_STATUS_DECODING;
}

// Whole frames of `bytes` into the outputs from sample `at` on; the samples written per channel.
uint32_t decodeWholeFrames(VixAapx* p, const uint8_t* bytes, uint32_t size, const VixSjChunk* chunks,
                           uint32_t at, uint32_t capacity)
{
    const uint32_t channels = p->NumChannels;
    // Multiplying last drops partial frames. With 18-byte blocks of 32 samples, 100 bytes of
    // stereo are 5 blocks, 2 whole frames and so 64 samples per channel.
    const uint32_t samples = size / VIXAPX_BLOCK_BYTES / channels * VIXAPX_BLOCK_SAMPLES;
    // The second test also keeps capacity - at from wrapping below zero.
    if (samples == 0 || capacity <= at) return 0;
    uint32_t consumed = 0;
    if (p->FloatOutput)
    {
        // at counts samples, so it is added after the cast and not to the byte pointer.
        float* outs[VIXAPX_MAX_CHANNELS];
        for (uint32_t c = 0; c < channels; ++c)
            outs[c] = reinterpret_cast<float*>(chunks[c].data) + at;
        return vixApxDec_DecodeFloat32(&p->Decoder, samples, bytes, size, &consumed, channels, outs,
                                       capacity - at);
    }
    int16_t* outs[VIXAPX_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c)
        outs[c] = reinterpret_cast<int16_t*>(chunks[c].data) + at;
    return vixApxDec_DecodeInt16(&p->Decoder, samples, bytes, size, &consumed, channels, outs, capacity - at);
}

// Handles one chunk per step: its whole frames are decoded, or it is given back entire when an
// output lacks room.
void decodeData(VixAapx* p)
{
    VixAdecContext* ctx = p->Context;
    vixadec::InputChunk in;
    if (!vixadec::takeInput(ctx, &in)) return;
    if (!vixadec::isStreamData(in))
    {
        vixadec::consumeInput(ctx, in);
        return;
    }
    const uint32_t size = vixadec::payloadSize(in);
    // A chunk that begins with these two bytes yields no samples and sends the plug-in back to
    // waiting for a header. payloadByte is used because the cut may fall between the two.
    if (size >= 2 && vixadec::payloadByte(in, 0) == 0x80 && vixadec::payloadByte(in, 1) == 0x01)
    {
        vixadec::consumeInput(ctx, in);
        p->Status = VIXADEC_STATUS_WAIT_HEADER;
        return;
    }
    const uint32_t channels = p->NumChannels;
    const uint32_t samples = size / VIXAPX_BLOCK_BYTES / channels * VIXAPX_BLOCK_SAMPLES;
    if (samples == 0)
    {
        vixadec::consumeInput(ctx, in);
        return;
    }
    const uint32_t needed = samples * p->BytesPerSample;
    VixSjChunk chunks[VIXAPX_MAX_CHANNELS];
    // Room is reserved before any block is decoded, since decoding moves the histories on and the
    // same chunk could not be decoded again from the same state. On failure the next step retries
    // it.
    if (!vixadec::reserveOutputs(ctx, channels, needed, chunks))
    {
        vixadec::giveBackInput(ctx, in);
        return;
    }
    // A payload the read ring's end cut in two is decoded across the cut: the frames of the first
    // piece, the frame the cut runs through from a copy of its two parts, then the second piece's.
    // A frame that ends the stream stops it where it stands.
    const uint32_t frameBytes = VIXAPX_BLOCK_BYTES * channels;
    // With 36-byte stereo frames and 100 bytes in the first piece, head is 72 and cut is 28, so
    // the second piece must supply 8 bytes to complete the frame.
    const uint32_t head = in.PayloadSize / frameBytes * frameBytes, cut = in.PayloadSize - head;
    uint32_t n = decodeWholeFrames(p, in.Payload, head, chunks, 0, samples);
    // Fewer samples than the head holds means an end value was met. An empty head compares 0 with
    // 0 and goes on, so a cut inside the very first frame is handled too.
    bool going = n == head / frameBytes * VIXAPX_BLOCK_SAMPLES;
    uint32_t from = 0;
    if (going && cut && in.MoreSize >= frameBytes - cut)
    {
        uint8_t frame[VIXAPX_BLOCK_BYTES * VIXAPX_MAX_CHANNELS];
        std::memcpy(frame, in.Payload + head, cut);
        std::memcpy(frame + cut, in.More, frameBytes - cut);
        const uint32_t k = decodeWholeFrames(p, frame, frameBytes, chunks, n, samples);
        n += k;
        going = k == VIXAPX_BLOCK_SAMPLES;
        from = frameBytes - cut;
    }
    // When a cut frame could not be completed, from is still 0 and the second piece starts in
    // mid-frame, so it is left undecoded.
    if (going && in.MoreSize > from && (cut == 0 || from))
        n += decodeWholeFrames(p, in.More + from, in.MoreSize - from, chunks, n, samples);
    // Trims the padding of the last frame: with a total of 100 and 96 written, a frame of 32
    // samples commits only 4. The comparison keeps the difference from wrapping.
    const uint32_t left = p->TotalSamples > p->SamplesWritten ? p->TotalSamples - p->SamplesWritten : 0;
    n = std::min(n, left);
    p->SamplesWritten += n;
    vixadec::commitOutputs(ctx, channels, chunks, n * p->BytesPerSample);
    vixadec::consumeInput(ctx, in);
}

uint32_t calculateWorkSize(const VixAdecConfig*)
{
    return aapxWorkSize;
}

void* create(VixHeapIf* allocator, VixAdecConfig* config)
{
    if (!config) return nullptr;
    auto* p = static_cast<VixAapx*>(vixHeapIf_AllocFix(allocator, sizeof(VixAapx), "VixAapx", 4));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(*p));
    p->Context = config->Context;
    // Any value but 1 selects 16-bit samples, and BytesPerSample must agree with the choice.
    p->FloatOutput = config->FloatOutput == 1;
    p->BytesPerSample = p->FloatOutput ? 4 : 2;
    p->NumChannels = config->NumChannels;
    p->Status = VIXADEC_STATUS_STOPPED;
    return p;
}

void destroy(void* plugin)
{
    auto* p = static_cast<VixAapx*>(plugin);
    // The heap is reached through the context, which lives inside the handle, so the plug-in has
    // to be destroyed before the handle is freed.
    if (p && p->Context) vixHeapIf_Free(p->Context->Allocator, p);
}

// The standard stream, described without a header chunk.
void setParameters(void* plugin, const VixAdecParameters* prm)
{
    auto* p = static_cast<VixAapx*>(plugin);
    // Taken only while a header is awaited, so start must come first; in any other status the call
    // changes nothing.
    if (!p || !prm || p->Status != VIXADEC_STATUS_WAIT_HEADER) return;
    if (!channelsFit(p, prm->NumChannels))
    {
        p->Status = VIXADEC_STATUS_ERROR;
        return;
    }
    // Histories stay zero, so prediction starts from silence. setUpDecoder reads just the channel
    // count, cutoff, rate, total and histories.
    VixApxHeaderInfo h{};
    h.Version = 4;
    h.EncodingType = 3;
    h.BitsPerSample = 4;
    h.BlockSize = VIXAPX_BLOCK_BYTES;
    h.SamplesPerBlock = VIXAPX_BLOCK_SAMPLES;
    h.CutoffFrequency = 500;
    h.NumChannels = uint8_t(prm->NumChannels);
    h.SamplingRate = prm->SamplingRate;
    h.TotalSamples = prm->TotalSamples;
    setUpDecoder(p, h);
    p->Status = VIXADEC_STATUS_DECODING;
}

// Entries are positional and must follow the member order of VixAdecPluginIf.
const VixAdecPluginIf aapxInterface = {
    nullptr,
    nullptr,
    calculateWorkSize,
    create,
    destroy,
    vixadec::getStatus<VixAapx>,
    vixadec::executeDecode<VixAapx, decodeHeader, decodeData>,
    vixadec::start<VixAapx>,
    vixadec::stop<VixAapx>,
    setParameters,
    "VixAapx",
};

} // namespace

const VixAdecPluginIf* vixAapx_GetInterface()
{
    return &aapxInterface;
}

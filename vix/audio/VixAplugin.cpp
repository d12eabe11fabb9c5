// The HQA plug-in of the audio decoder interface: frames VXM chunks for the HQA codec plug-in.
#include "vix/audio/VixAdec.h"
#include "vix/audio/VixAdecFraming.h"
#include "vix/audio/VixHqaPlugin.h"

#include <cstring>

namespace
{

constexpr uint32_t formatInt16 = 0x20001;
constexpr uint32_t formatFloat = 0x20002;

// The plug-in's record. Like the APX one it needs members named Context and Status for the shared
// templates.
struct VixAplugin
{
    VixAdecContext* Context;
    VixHqaPluginConfig Config;
    VixHqaStreamInfo Info;
    const VixHqaPluginInterface* Codec;
    VixHqaPlugin* Instance;
    // Memory the codec instance was created in; it must outlive Instance.
    void* Work;
    int32_t Status;
    uint32_t BytesPerSample;
    uint32_t SamplesWritten;
};

// The codec interface, when there is one; 16-bit output has no decoder (the codec writes floats).
const VixHqaPluginInterface* codecFor(const VixAdecConfig* config)
{
    const VixHqaPluginInterface* codec = nullptr;
    // Both calculateWorkSize and create ask here first, so a 16-bit request gets a work size of 0
    // and no plug-in.
    if (!config || config->CodecFlag != 1 || config->FloatOutput != 1) return nullptr;
    if (vixHqaPlugin_GetInterface(&codec) != 0) return nullptr;
    return codec;
}

uint32_t calculateWorkSize(const VixAdecConfig* config)
{
    const VixHqaPluginInterface* codec = codecFor(config);
    if (!codec) return 0;
    VixHqaPluginConfig c{formatFloat, config->NumChannels, config->SamplingRate};
    uint32_t size = 0;
    if (codec->CalcWorkSize(&c, &size) != 0) return 0;
    return 124 + size + 8;
}

void* create(VixHeapIf* allocator, VixAdecConfig* config)
{
    const VixHqaPluginInterface* codec = codecFor(config);
    if (!codec) return nullptr;
    auto* p = static_cast<VixAplugin*>(vixHeapIf_AllocFix(allocator, sizeof(VixAplugin), "VixAplugin", 4));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(*p));
    p->Config = {config->FloatOutput == 1 ? formatFloat : formatInt16, config->NumChannels, config->SamplingRate};
    p->Codec = codec;
    uint32_t size = 0;
    // If the size query fails, Work stays null and the single failure branch below covers it.
    if (codec->CalcWorkSize(&p->Config, &size) == 0) p->Work = vixHeapIf_AllocFix(allocator, size, "VixCodecWork", 8);
    if (!p->Work || codec->Create(&p->Config, p->Work, 0, &p->Instance) != 0 || !p->Instance)
    {
        if (p->Work) vixHeapIf_Free(allocator, p->Work);
        // Freed by hand rather than through destroy, which does nothing while Context is unset.
        vixHeapIf_Free(allocator, p);
        return nullptr;
    }
    p->Context = config->Context;
    // Fixed at 4 because codecFor lets only float output through.
    p->BytesPerSample = 4;
    return p;
}

void destroy(void* plugin)
{
    auto* p = static_cast<VixAplugin*>(plugin);
    if (!p || !p->Context) return;
    // The instance goes before the work memory it was given, and the record holding both pointers
    // goes last.
    p->Codec->Destroy(p->Instance);
    vixHeapIf_Free(p->Context->Allocator, p->Work);
    vixHeapIf_Free(p->Context->Allocator, p);
}

// Analyses the header and lets the codec instance take it; status 2 on success, 4 otherwise.
void decodeHeaderBytes(VixAplugin* p, const uint8_t* bytes, uint32_t size)
{
    VixHqaStreamInfo info{};
    uint32_t headerSize = 0;
    // The analysis comes first so that a header with the wrong channel count is refused before the
    // instance sees it.
    if (p->Codec->AnalyzeHeader(bytes, size, 0, 0, &info, &headerSize) != 0 ||
        info.NumChannels != int32_t(p->Config.NumChannels))
    {
        // Another channel count than the output joints there are would leave rings half written.
        p->Status = VIXADEC_STATUS_ERROR;
        return;
    }
    p->Info = info;
    // All output pointers are null: this call is there for the instance to take the header in, and
    // the reported sample count is not used.
    float* none[VIXHQA_MAX_CHANNELS] = {};
    uint32_t consumed = 0;
    int32_t produced = 0;
    if (p->Codec->Decode(p->Instance, bytes, size, nullptr, 0, none, 128, &consumed, &produced) != 0)
    {
        p->Status = VIXADEC_STATUS_ERROR;
        return;
    }
    p->Status = VIXADEC_STATUS_DECODING;
}

void decodeHeaderChunk(VixAplugin* p)
{
    vixadec::InputChunk in;
    if (!vixadec::takeInput(p->Context, &in)) return;
    if (!vixadec::isStreamData(in))
    {
        vixadec::consumeInput(p->Context, in);
        return;
    }
    // One instance serves stream after stream, so it is reset before each new header.
    p->Codec->Reset(p->Instance);
    decodeHeaderBytes(p, in.Payload, in.PayloadSize);
    // The header bytes are read straight from the input ring, so the chunk may be returned only
    // after decodeHeaderBytes is done, whether it succeeded or not.
    vixadec::consumeInput(p->Context, in);
    p->SamplesWritten = 0;
}

// Each chunk gives at most one block per channel, so the room needed is the same for every chunk
// and does not depend on the payload size.
void decodeData(VixAplugin* p)
{
    VixAdecContext* ctx = p->Context;
    vixadec::InputChunk in;
    if (!vixadec::takeInput(ctx, &in)) return;
    if (!vixadec::isStreamData(in))
    {
        vixadec::consumeInput(ctx, in);
        return;
    }
    const uint32_t channels = p->Config.NumChannels;
    const uint32_t needed = VIXHQA_BLOCK_SAMPLES * p->BytesPerSample;
    VixSjChunk chunks[VIXHQA_MAX_CHANNELS];
    // Reserved before the codec runs, because a decode changes the instance and the chunk could
    // not simply be offered again afterwards.
    if (!vixadec::reserveOutputs(ctx, channels, needed, chunks))
    {
        vixadec::giveBackInput(ctx, in);
        return;
    }
    float* outs[VIXHQA_MAX_CHANNELS] = {};
    for (uint32_t c = 0; c < channels; ++c)
        outs[c] = reinterpret_cast<float*>(chunks[c].data);
    uint32_t consumed = 0;
    int32_t produced = 0;
    // A payload the read ring's end cut in two goes to the codec as its two pieces.
    p->Codec->Decode(p->Instance, in.Payload, in.PayloadSize, in.More, in.MoreSize, outs,
                     VIXHQA_BLOCK_SAMPLES, &consumed, &produced);
    // A zero or negative count commits no samples, yet the chunk is still consumed and the next
    // step moves on.
    const uint32_t n = produced > 0 ? uint32_t(produced) : 0;
    p->SamplesWritten += n;
    // When the count reaches the header's total, the next stream chunk is taken as a new header.
    if (p->SamplesWritten == uint32_t(p->Info.TotalSamples)) p->Status = VIXADEC_STATUS_WAIT_HEADER;
    vixadec::commitOutputs(ctx, channels, chunks, n * p->BytesPerSample);
    vixadec::consumeInput(ctx, in);
}

// The header from the movie's metadata instead of a header chunk.
void setParameters(void* plugin, const VixAdecParameters* prm)
{
    auto* p = static_cast<VixAplugin*>(plugin);
    // Unlike the APX plug-in this asks for no particular status: the outcome is decoding or error
    // whatever it was before. A start made afterwards would set it back to waiting for a header,
    // so start comes first.
    if (!p || !prm) return;
    p->Codec->Reset(p->Instance);
    decodeHeaderBytes(p, prm->HqaHeader, prm->HqaHeaderSize);
    // The count restarts with the header, since decodeData compares it with the new total.
    p->SamplesWritten = 0;
}

// Positional, in the member order of VixAdecPluginIf; the template arguments name the steps for
// the two running statuses.
const VixAdecPluginIf apluginInterface = {
    nullptr,
    nullptr,
    calculateWorkSize,
    create,
    destroy,
    vixadec::getStatus<VixAplugin>,
    vixadec::executeDecode<VixAplugin, decodeHeaderChunk, decodeData>,
    vixadec::start<VixAplugin>,
    vixadec::stop<VixAplugin>,
    setParameters,
    "VixAplugin",
};

} // namespace

const VixAdecPluginIf* vixAplugin_GetInterface()
{
    return &apluginInterface;
}

/*
 * Drives one HQA decoder per instance through repeated Decode calls: a call without a decoded
 * header parses one, and later calls load at most one block each and turn it into sub-frames of
 * 128 samples. Instance and decoder share a caller's work area sized by CalcWorkSize. The start
 * sample and the loop switch are only stored by their setters; they take effect when the next
 * header is decoded, as the decoder's skip and deliver range. Once that range is used up, Decode
 * turns to a following header or sets the range again for the loop. AnalyzeHeader needs no
 * instance.
 */
#include "vix/audio/VixHqaPlugin.h"

#include "vix/base/VixBase.h"

#include <bit>
#include <cstring>

namespace
{

// Big-endian value of up to four bytes: 00 BB 80 gives 48000.
uint32_t be(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// The bounds test comes first, so memcmp never reads past size.
bool tagAt(const uint8_t* p, uint32_t size, uint32_t at, const char* tag)
{
    return at + 4 <= size && std::memcmp(p + at, tag, 4) == 0;
}

// Filled by position, so the order must follow the members of the interface struct.
const VixHqaPluginInterface pluginInterface = {
    vixHqaPlugin_GetVersionString, vixHqaPlugin_AnalyzeHeader, vixHqaPlugin_CalcWorkSize, vixHqaPlugin_Create,
    vixHqaPlugin_Destroy,          vixHqaPlugin_Decode,        vixHqaPlugin_SetStartSample, vixHqaPlugin_Reset,
    nullptr,                       vixHqaPlugin_DisableLoop,
};

} // namespace

int32_t vixHqaPlugin_GetInterface(const VixHqaPluginInterface** table)
{
    if (!table) return -2;
    *table = &pluginInterface;
    return 0;
}

int32_t vixHqaPlugin_GetVersionString(const char** text)
{
    if (!text) return -2;
    *text = "HQA Codec Plugin Ver.1.04.01";
    return 0;
}

int32_t vixHqaPlugin_AnalyzeHeader(const void* bytes, uint32_t size, int32_t, int32_t, VixHqaStreamInfo* info,
                                   uint32_t* headerSize)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The 64-byte minimum covers the fixed fields, which are read up to offset 29 without further
    // tests; the optional chunks are tested one by one.
    if (!p || !info || size < 64 || !tagAt(p, size, 0, "HQA\0") || !tagAt(p, size, 8, "fmt\0")) return -2;
    const bool comp = tagAt(p, size, 24, "comp");
    if (!comp && !tagAt(p, size, 24, "dec\0")) return -2;
    *info = VixHqaStreamInfo{};
    const int32_t hsize = int32_t(be(p + 6, 2));
    const int32_t channels = p[12];
    const int32_t rate = int32_t(be(p + 13, 3));
    const uint32_t blocks = be(p + 16, 4);
    const int32_t delay = int32_t(be(p + 20, 2));
    const int32_t padding = int32_t(be(p + 22, 2));
    const int32_t blockSize = int32_t(be(p + 28, 2));
    // The optional chunks are looked for in the order ath, loop, rva, and the offset moves past
    // each one found. With comp, ath and loop, rva is expected at 40 + 6 + 16 = 62.
    uint32_t at = comp ? 40 : 36;
    // A chunk that runs past the given bytes is taken as absent.
    if (tagAt(p, size, at, "ath\0") && at + 6 <= size) at += 6;
    int32_t loopFlag = 0;
    // Without a loop chunk these defaults make an empty loop: its start and end sample both come
    // out as -delay.
    uint32_t loopStart = 0, loopEnd = 0, loopOffset = 0, loopPadding = 1024;
    if (tagAt(p, size, at, "loop") && at + 16 <= size)
    {
        loopFlag = -1;
        loopStart = be(p + at + 4, 4);
        loopEnd = be(p + at + 8, 4);
        loopOffset = be(p + at + 12, 2);
        loopPadding = be(p + at + 14, 2);
        at += 16;
    }
    float volume = 1.0f;
    if (tagAt(p, size, at, "rva\0") && at + 8 <= size) volume = std::bit_cast<float>(be(p + at + 4, 4));
    // 32-bit results computed without signed overflow.
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    info->Codec = 3;
    info->NumChannels = channels;
    info->SampleRate = rate;
    info->TotalSamples = wrap(int64_t(blocks) * 1024 - delay - padding);
    info->HeaderSize = hsize;
    // A block of blockSize bytes lasts 1024 samples, so bits per second are rate * blockSize * 8 /
    // 1024. 48000 Hz with 512-byte blocks gives 192000.
    info->BitRate = wrap(int64_t(rate) * blockSize / 128);
    info->LoopFlag = loopFlag;
    info->LoopStartByte = wrap(int64_t(loopStart) * blockSize + hsize);
    // The loop's end block belongs to the loop, hence the + 1 here and in the end sample.
    info->LoopEndByte = wrap((int64_t(loopEnd) + 1) * blockSize + hsize);
    info->LoopStartSample = wrap(int64_t(loopStart) * 1024 + loopOffset - delay);
    info->LoopEndSample = wrap((int64_t(loopEnd) + 1) * 1024 - loopPadding - delay);
    info->One = 1;
    info->Volume = volume;
    info->HeaderSize2 = hsize;
    info->BlockSize = blockSize;
    info->SamplesPerBlock = 1024;
    info->One2 = 1;
    if (headerSize) *headerSize = uint32_t(hsize);
    return 0;
}

// Create gives the decoder all but 40 of these bytes; they hold the 32-byte instance of a 64-bit
// build and up to 7 bytes of alignment. Two channels need 2 * 3584 + 1064 = 8232.
int32_t vixHqaPlugin_CalcWorkSize(const VixHqaPluginConfig* config, uint32_t* size)
{
    if (!config || !size || config->NumChannels > VIXHQA_MAX_CHANNELS) return -2;
    *size = config->NumChannels * 3584 + 1064;
    return 0;
}

// The work size passed in is not looked at, so the area must have at least the size from
// CalcWorkSize and outlive the instance.
int32_t vixHqaPlugin_Create(const VixHqaPluginConfig* config, void* work, int32_t, VixHqaPlugin** out)
{
    if (!config || !work || !out) return -2;
    *out = nullptr;
    vixHqaDec_Initialize();
    auto* base = static_cast<uint8_t*>(work);
    auto* plugin = reinterpret_cast<VixHqaPlugin*>(base + ((8 - (reinterpret_cast<uintptr_t>(base) & 7)) & 7));
    std::memset(plugin, 0, sizeof(*plugin));
    auto* decoderArea = reinterpret_cast<uint8_t*>(plugin) + sizeof(VixHqaPlugin);
    const uint32_t channels = config->NumChannels;
    VixHqaDecoder* dec = nullptr;
    // The channel limit is tested before the size is computed and the decoder touched. A failure
    // gives back the library start made above.
    if (channels > VIXHQA_MAX_CHANNELS ||
        vixHqaDec_Create(int32_t(channels), 0, decoderArea, channels * 3584 + 1024, &dec) != VIXHQA_OK)
    {
        vixHqaDec_Finalize();
        return -5;
    }
    plugin->Decoder = dec;
    plugin->Capacity = uint8_t(channels);
    // Reset keeps only Decoder and Capacity, so both must be set by now.
    vixHqaPlugin_Reset(plugin);
    *out = plugin;
    return 0;
}

int32_t vixHqaPlugin_Destroy(VixHqaPlugin* plugin)
{
    if (!plugin) return -2;
    vixHqaDec_Destroy(plugin->Decoder);
    plugin->Decoder = nullptr;
    vixHqaDec_Finalize();
    return 0;
}

// Used up by the next header decoded, so it must be set before that header and after any Reset,
// which clears it.
int32_t vixHqaPlugin_SetStartSample(VixHqaPlugin* plugin, int32_t sample)
{
    if (!plugin) return -2;
    plugin->StartSample = sample;
    return 0;
}

// Also forgets the decoded header, a pending start sample and DisableLoop; the next Decode expects
// a header again.
int32_t vixHqaPlugin_Reset(VixHqaPlugin* plugin)
{
    if (!plugin) return -2;
    vixHqaDec_Reset(plugin->Decoder);
    VixHqaDecoder* dec = plugin->Decoder;
    const uint8_t capacity = plugin->Capacity;
    std::memset(plugin, 0, sizeof(*plugin));
    plugin->Decoder = dec;
    plugin->Capacity = capacity;
    return 0;
}

// Read only while a header is decoded: a loop already set up keeps running, and later headers stay
// loopless until Reset.
int32_t vixHqaPlugin_DisableLoop(VixHqaPlugin* plugin)
{
    if (!plugin) return -2;
    plugin->LoopDisabled = 1;
    return 0;
}

namespace
{

int32_t takeHeader(VixHqaPlugin* plugin, const void* first, uint32_t firstSize, const void* second,
                   uint32_t secondSize, uint32_t* consumed)
{
    VixHqaDecoder* dec = plugin->Decoder;
    uint32_t used = 0;
    const int32_t r = vixHqaDec_DecodeHeader(dec, first, firstSize, second, secondSize, &used);
    // Decode has already zeroed consumed, so the caller can come back with the same bytes and
    // more.
    if (r == VIXHQA_NEED_MORE_DATA) return 0;
    *consumed = used;
    if (r != VIXHQA_OK)
    {
        vixErr_NotifyText(VIX_ERR_LEVEL_ERROR, "E2009100101:Failed to decode HQA header.");
        return -2;
    }
    int32_t channels = 0, blockSize = 0, blocks = 0, delay = 0, padding = 0, ls = 0, lo = 0, le = 0, lp = 0;
    vixHqaDec_GetNumChannels(dec, &channels);
    vixHqaDec_GetBlockSize(dec, &blockSize);
    vixHqaDec_GetSampleInfo(dec, &blocks, &delay, &padding);
    vixHqaDec_GetLoopInfo(dec, &ls, &lo, &le, &lp);
    plugin->NumChannels = uint8_t(channels);
    plugin->BlockSize = blockSize;
    plugin->HeaderDecoded = 1;
    plugin->LoopStartOffset = lo;
    const int64_t loopStartSample = int64_t(ls) * 1024 - delay + lo;
    // The length runs from the start offset in the first loop block to the padding of the last.
    // Blocks 1 to 2 without offset or padding give 2 * 1024 = 2048.
    const int64_t loopLength = plugin->LoopDisabled ? 0 : (int64_t(le) - ls + 1) * 1024 - lp - lo;
    plugin->LoopLength = loopLength;
    int64_t start = plugin->StartSample;
    // A start behind the loop's end is folded back into it. With the loop at 1024 and length 2048,
    // start 5000 becomes 3976 % 2048 + 1024 = 2952.
    if (loopLength > 0 && start >= loopStartSample + loopLength)
        start = (start - loopStartSample) % loopLength + loopStartSample;
    // Only the part of the start within a block is skipped, so the caller must pass blocks from
    // number start / 1024 on. Start 2500 means block 2 and 452 samples to drop besides the delay.
    const int64_t skip = delay + start % 1024;
    const int64_t end = loopLength > 0 ? (int64_t(le) + 1) * 1024 - lp : int64_t(blocks) * 1024 - padding;
    const int64_t remaining = end - skip - (start - start % 1024);
    // A following header in the same stream then starts at its beginning.
    plugin->StartSample = 0;
    // A start before the stream or past its end leaves nothing to deliver.
    vixHqaDec_SetRange(dec, skip < 0 ? 0 : skip, remaining < 0 ? 0 : remaining);
    return 0;
}

} // namespace

int32_t vixHqaPlugin_Decode(VixHqaPlugin* plugin, const void* first, uint32_t firstSize, const void* second,
                            uint32_t secondSize, float* const* outputs, int32_t capacity, uint32_t* consumed,
                            int32_t* produced)
{
    if (consumed) *consumed = 0;
    if (produced) *produced = 0;
    if (!plugin || !consumed || !produced) return -2;
    // A sub-frame is 128 samples; with less room nothing is consumed either.
    if (capacity < 128) return 0;
    if (!plugin->HeaderDecoded) return takeHeader(plugin, first, firstSize, second, secondSize, consumed);

    VixHqaDecoder* dec = plugin->Decoder;
    int32_t finished = 0, needs = 0;
    vixHqaDec_IsFinished(dec, &finished);
    if (finished)
    {
        const auto* a = static_cast<const uint8_t*>(first);
        // Nothing is consumed here: the next call parses the header from the same bytes.
        if (a && firstSize > 0 && a[0] == 'H')
        {
            plugin->HeaderDecoded = 0;
            return 0;
        }
        // The range counts from the loop's first block, so the caller must go back to that block
        // for its next input.
        if (plugin->LoopLength > 0) vixHqaDec_SetRange(dec, plugin->LoopStartOffset, plugin->LoopLength);
    }
    vixHqaDec_NeedsBlock(dec, &needs);
    if (needs)
    {
        uint32_t used = 0;
        // A failed load still returns 0; consumed tells how far to move on before the next call.
        const int32_t r = vixHqaDec_SetBlock(dec, first, firstSize, second, secondSize, &used);
        *consumed = used;
        if (r != VIXHQA_OK) return 0;
    }
    if (!outputs) return 0;
    int32_t total = 0;
    float* outs[VIXHQA_MAX_CHANNELS] = {};
    for (;;)
    {
        vixHqaDec_NeedsBlock(dec, &needs);
        // Stops after the block's last sub-frame or when another might not fit: room for 1000
        // samples takes seven full ones, 896 samples.
        if (needs || capacity - total < 128) break;
        for (int32_t c = 0; c < plugin->NumChannels && c < int32_t(VIXHQA_MAX_CHANNELS); ++c)
            outs[c] = outputs[c] ? outputs[c] + total : nullptr;
        int32_t n = 0;
        if (vixHqaDec_DecodeSamples(dec, outs, plugin->Capacity, 128, &n) != VIXHQA_OK) break;
        // A sub-frame can deliver fewer than 128 samples where the range cuts it, so the outputs
        // advance by the real count.
        total += n;
    }
    *produced = total;
    return 0;
}

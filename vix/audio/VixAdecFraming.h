#pragma once
// The chunk framing both audio plug-ins share: taking the next input chunk with its VXM header, and
// reserving, returning and committing one output chunk per channel.
#include "vix/audio/VixAdec.h"
#include "vix/vxm/VixVxf.h"

#include <algorithm>
#include <cstdint>

namespace vixadec
{

struct InputChunk
{
    VixSjChunk Whole; // the first piece: the read ring's end may cut a chunk in two
    VixSjChunk Rest;  // the piece after the cut, if any
    VixVxfChunkHeader Header;
    const uint8_t* Payload; // the payload's bytes in the first piece
    uint32_t PayloadSize;
    const uint8_t* More; // and those in the piece after the cut
    uint32_t MoreSize;
};

inline uint32_t payloadSize(const InputChunk& in)
{
    return in.PayloadSize + in.MoreSize;
}

// The first chunk of input line 1 with the piece after a cut; false when there is none.
inline bool takeInput(VixAdecContext* ctx, InputChunk* in)
{
    if (!ctx || !ctx->Input) return false;
    vixSj_GetChunk(ctx->Input, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &in->Whole);
    if (!in->Whole.data || in->Whole.size == 0) return false;
    in->Header = {};
    in->Rest = {nullptr, 0};
    in->Payload = in->More = nullptr;
    in->PayloadSize = in->MoreSize = 0;
    uint32_t size = 0;
    const uint8_t* payload = nullptr;
    if (vixVxf_ParseChunkHeader(in->Whole.data, in->Whole.size, &in->Header) != 0)
        payload = vixVxf_GetChunkPayload(in->Whole.data, in->Whole.size, &size);
    if (!payload) return true;
    const uint64_t start = uint64_t(payload - in->Whole.data), end = start + size;
    const uint64_t chunkBytes = uint64_t(in->Header.ChunkSize) + 8;
    if (chunkBytes > in->Whole.size)
    {
        // Cut by the read ring's end: the demultiplexer put the rest right behind as a piece of its own
        // (read as a chunk it would be payload bytes taken for a header), and the payload may go on in it.
        vixSj_GetChunk(ctx->Input, VIXSJ_LINE_DATA,
                       uint32_t(std::min<uint64_t>(chunkBytes - in->Whole.size, 0xFFFFFFFF)), &in->Rest);
        if (!in->Rest.data) in->Rest = {nullptr, 0};
    }
    if (end > in->Whole.size)
    {
        const uint64_t from = start > in->Whole.size ? start - in->Whole.size : 0;
        const uint64_t to = std::min<uint64_t>(end - in->Whole.size, in->Rest.size);
        if (from < to)
        {
            in->More = in->Rest.data + from;
            in->MoreSize = uint32_t(to - from);
        }
    }
    // (A payload that starts after the cut has none of its bytes in the first piece.)
    in->Payload = start < in->Whole.size ? payload : in->Whole.data + in->Whole.size;
    in->PayloadSize = start < in->Whole.size ? uint32_t(std::min<uint64_t>(end, in->Whole.size) - start) : 0;
    return true;
}

// Payload byte i, whichever piece holds it (i below payloadSize).
inline uint8_t payloadByte(const InputChunk& in, uint32_t i)
{
    return i < in.PayloadSize ? in.Payload[i] : in.More[i - in.PayloadSize];
}

// A stream chunk of the audio stream; anything else (header sections, unreadable chunks) is passed over.
inline bool isStreamData(const InputChunk& in)
{
    return in.Payload && in.Header.DataType == VIXVXF_DATA_STREAM;
}

inline void consumeInput(VixAdecContext* ctx, const InputChunk& in)
{
    vixSj_PutChunk(ctx->Input, VIXSJ_LINE_FREE, in.Whole);
    if (in.Rest.size) vixSj_PutChunk(ctx->Input, VIXSJ_LINE_FREE, in.Rest);
}

inline void giveBackInput(VixAdecContext* ctx, const InputChunk& in)
{
    if (in.Rest.size) vixSj_UngetChunk(ctx->Input, VIXSJ_LINE_DATA, in.Rest);
    vixSj_UngetChunk(ctx->Input, VIXSJ_LINE_DATA, in.Whole);
}

// needed bytes of free space from every channel's output, or nothing taken and false (the consumer
// must drain first, or the ring's end cut a chunk short).
inline bool reserveOutputs(VixAdecContext* ctx, uint32_t channels, uint32_t needed, VixSjChunk* chunks)
{
    for (uint32_t c = 0; c < channels; ++c)
        if (!ctx->Outputs[c] || vixSj_GetTotalSize(ctx->Outputs[c], VIXSJ_LINE_FREE) < needed) return false;
    for (uint32_t c = 0; c < channels; ++c)
    {
        vixSj_GetChunk(ctx->Outputs[c], VIXSJ_LINE_FREE, needed, &chunks[c]);
        if (chunks[c].size < needed || !chunks[c].data)
        {
            for (uint32_t k = c + 1; k-- > 0;)
                vixSj_UngetChunk(ctx->Outputs[k], VIXSJ_LINE_FREE, chunks[k]);
            return false;
        }
    }
    return true;
}

inline void commitOutputs(VixAdecContext* ctx, uint32_t channels, const VixSjChunk* chunks, uint32_t bytes)
{
    for (uint32_t c = 0; c < channels; ++c)
        vixSj_CommitFreeChunk(ctx->Outputs[c], chunks[c], bytes);
}

// The status entries of a plug-in record with Context and Status fields.
template <class Record>
int32_t getStatus(void* plugin)
{
    return plugin ? static_cast<Record*>(plugin)->Status : 0;
}

template <class Record>
void start(void* plugin)
{
    if (plugin) static_cast<Record*>(plugin)->Status = VIXADEC_STATUS_WAIT_HEADER;
}

template <class Record>
void stop(void* plugin)
{
    if (plugin) static_cast<Record*>(plugin)->Status = VIXADEC_STATUS_STOPPED;
}

// One step: finished once the input has ended and is drained; else a header or a data chunk.
template <class Record, void (*Header)(Record*), void (*Data)(Record*)>
void executeDecode(void* plugin)
{
    auto* p = static_cast<Record*>(plugin);
    if (!p || !p->Context) return;
    const bool running = p->Status == VIXADEC_STATUS_WAIT_HEADER || p->Status == VIXADEC_STATUS_DECODING;
    if (running && p->Context->InputEnded &&
        (!p->Context->Input || vixSj_GetTotalSize(p->Context->Input, VIXSJ_LINE_DATA) == 0))
        p->Status = VIXADEC_STATUS_FINISHED;
    if (p->Status == VIXADEC_STATUS_WAIT_HEADER)
        Header(p);
    else if (p->Status == VIXADEC_STATUS_DECODING)
        Data(p);
}

} // namespace vixadec

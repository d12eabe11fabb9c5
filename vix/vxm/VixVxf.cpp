/*
 * Splits a stream of chunks from an input joint over several output joints by signature and
 * channel, and reads the headers of those chunks. Each step first hands consumed bytes back to the
 * input, then routes whole chunks. Every piece routed or skipped is also queued in InFlight in
 * input order, and the free lines of the outputs are matched against that queue, so bytes return
 * in the order they came. The caller sets the input and outputs, starts, executes repeatedly and
 * ends the input; the state then goes from running through exhausted to finished.
 */
#include "vix/vxm/VixVxf.h"

#include <cstring>

namespace
{

constexpr const char* dmxBanner = "\nVIX VxfDmx/PCx64 Ver.1.02 Build:Jun  1 2016 13:17:50\n";
const char* recordedBanner = nullptr;
int32_t initCount = 0;

constexpr uint32_t nodesPerJoint = 128;
// One check covers the two puts of a chunk that comes in two pieces, so at least two nodes must be
// free.
constexpr uint32_t nodesKeptFree = 3;

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint64_t align8(uint64_t n)
{
    return (n + 7) & ~uint64_t(7);
}

bool isEmpty(const VixSjChunk& c)
{
    return c.size == 0 || !c.data;
}

// The chunk leaves the line; whoever does not pass it on must unget it, or its bytes are lost to
// the stream.
VixSjChunk take(VixSj* sj, int32_t line, uint32_t limit)
{
    VixSjChunk c;
    vixSj_GetChunk(sj, line, limit, &c);
    return c;
}

bool hasFreeNodes(VixSj* sj)
{
    // Only queues run out of nodes; other joints take what they are given.
    if (!sj || !sj->Type || std::strcmp(sj->Type, "VixSjUni") != 0) return true;
    return vixSjUni_GetNumFreeNodes(reinterpret_cast<VixSjUni*>(sj)) >= nodesKeptFree;
}

VixSj* inFlight(VixVxfDmx* dmx)
{
    return &dmx->InFlight->Base;
}

VixSj* unclaimed(VixVxfDmx* dmx)
{
    return &dmx->Unclaimed->Base;
}

// The entry one past the caller's outputs matches any signature and channel. Being last, it gets
// only chunks that no output wants.
void restoreUnclaimedEntry(VixVxfDmx* dmx)
{
    dmx->Outputs[dmx->NumOutputs] = {unclaimed(dmx), 0, -1};
}

// Bytes nobody will read (zeros between chunks, a remainder that can never form a chunk): in flight
// and already consumed, so they are released in order with everything else whatever the discard flag.
bool skip(VixVxfDmx* dmx, VixSjChunk piece)
{
    // Both queues are checked before either put: a piece in flight without its counterpart on a
    // free line would hold up the release of everything behind it.
    if (!hasFreeNodes(inFlight(dmx)) || !hasFreeNodes(unclaimed(dmx))) return false;
    vixSj_PutChunk(inFlight(dmx), VIXSJ_LINE_DATA, piece);
    vixSj_PutChunk(unclaimed(dmx), VIXSJ_LINE_FREE, piece);
    return true;
}

// Step 2: hands released bytes back to the input in input order. False when the pass ends (finished).
bool release(VixVxfDmx* dmx)
{
    // Each round takes the oldest piece in flight and looks for an output whose next freed bytes
    // start at the same address. Without one the pass stops, as later bytes must not overtake.
    for (;;)
    {
        VixSjChunk a = take(inFlight(dmx), VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT);
        if (isEmpty(a))
        {
            if (dmx->State == VIXVXFDMX_INPUT_EXHAUSTED)
            {
                dmx->State = VIXVXFDMX_FINISHED;
                return false;
            }
            return true;
        }
        bool matched = false;
        // Every entry, the unclaimed one included: it also holds skipped bytes.
        for (int32_t i = 0; i <= dmx->NumOutputs && !matched; ++i)
        {
            VixSj* out = dmx->Outputs[i].Joint;
            if (!out) continue;
            VixSjChunk b = take(out, VIXSJ_LINE_FREE, VIXSJ_NO_LIMIT);
            if (isEmpty(b)) continue;
            if (b.data != a.data)
            {
                vixSj_UngetChunk(out, VIXSJ_LINE_FREE, b);
                continue;
            }
            // Pieces may be freed in other sizes than they were routed: with 100 bytes in flight
            // and 40 freed, 40 go back and the other 60 wait at the head of InFlight.
            const uint32_t m = a.size < b.size ? a.size : b.size;
            VixSjChunk aFirst, aRest, bFirst, bRest;
            vixSj_SplitChunk(a, m, &aFirst, &aRest);
            vixSj_SplitChunk(b, m, &bFirst, &bRest);
            vixSj_PutChunk(dmx->Input, VIXSJ_LINE_FREE, aFirst);
            vixSj_UngetChunk(inFlight(dmx), VIXSJ_LINE_DATA, aRest);
            vixSj_UngetChunk(out, VIXSJ_LINE_FREE, bRest);
            matched = true;
        }
        if (!matched)
        {
            vixSj_UngetChunk(inFlight(dmx), VIXSJ_LINE_DATA, a);
            return true;
        }
    }
}

// Skips the zero bytes at the head of the input up to the next non-zero byte.
bool resync(VixVxfDmx* dmx)
{
    VixSjChunk p = take(dmx->Input, VIXSJ_LINE_DATA, 0x7FFFFFFF);
    if (isEmpty(p)) return false;
    uint32_t at = 1;
    while (at < p.size && p.data[at] == 0)
        ++at;
    VixSjChunk zeros, rest;
    vixSj_SplitChunk(p, at, &zeros, &rest);
    vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, rest);
    if (!skip(dmx, zeros))
    {
        // The rest went back already, so ungetting the zeros now restores the original order.
        vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, zeros);
        return false;
    }
    return true;
}

// After the input ended: everything left can never form a chunk.
bool skipRemainder(VixVxfDmx* dmx, VixSjChunk first)
{
    // False means that a queue was full; the next step starts again with what is left. Once the
    // input is empty, the next take in route sets the exhausted state.
    if (!skip(dmx, first))
    {
        vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, first);
        return false;
    }
    for (;;)
    {
        VixSjChunk piece = take(dmx->Input, VIXSJ_LINE_DATA, 0x7FFFFFFF);
        if (isEmpty(piece)) return true;
        if (!skip(dmx, piece))
        {
            vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, piece);
            return false;
        }
    }
}

// The signatures at which a hunt may stop. Outside a hunt route does not ask for them, so an
// output can claim other signatures too.
bool knownSignature(const uint8_t* p)
{
    switch (be32(p))
    {
    case VIXVXF_SIG_VIXD:
    case VIXVXF_SIG_SFV:
    case VIXVXF_SIG_SFA:
    case VIXVXF_SIG_ALP:
    case VIXVXF_SIG_SBT:
    case VIXVXF_SIG_CUE:
        return true;
    default:
        return false;
    }
}

// Passes the bytes of p before the next chunk signature at or after offset from (all but a last
// three that may begin one, when none is found). False when the step must end.
bool hunt(VixVxfDmx* dmx, VixSjChunk p, uint32_t from)
{
    uint32_t at = from;
    while (uint64_t(at) + 4 <= p.size && !knownSignature(p.data + at))
        ++at;
    // Nothing found: with from at 0, a 10-byte piece passes 7 bytes and keeps 3, while one of up
    // to 3 bytes passes whole.
    if (uint64_t(at) + 4 > p.size) at = p.size > from + 3 ? p.size - 3 : p.size;
    if (at == 0)
    {
        dmx->Hunting = 0;
        vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, p);
        return true;
    }
    VixSjChunk passed, rest;
    vixSj_SplitChunk(p, at, &passed, &rest);
    if (!skip(dmx, passed))
    {
        // Hunting stays set. If a damaged chunk with a known signature is still at the head, the
        // next step finds it at 0, ends the hunt, and route's check starts a new one from 1.
        vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, p);
        return false;
    }
    if (rest.size) vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, rest);
    if (at < p.size && uint64_t(at) + 4 <= p.size) dmx->Hunting = 0;
    return true;
}

// An ungotten chunk goes to the front of the line, so q must go first for p to be read first
// again.
void giveBack(VixVxfDmx* dmx, const VixSjChunk& p, const VixSjChunk& q)
{
    vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, q);
    vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, p);
}

// Step 3: routes complete chunks while the input offers them.
void route(VixVxfDmx* dmx)
{
    // With any other flag value the last entry takes no chunks, and one that no output wants stays
    // in the input and holds up all that follows.
    const int32_t count = dmx->NumOutputs + (dmx->DiscardUnclaimed == 1 ? 1 : 0);
    for (;;)
    {
        VixSjChunk p = take(dmx->Input, VIXSJ_LINE_DATA, 0x7FFFFFFF);
        if (isEmpty(p))
        {
            // Only a running demultiplexer moves on, so a finished state is kept; release turns
            // exhausted into finished once nothing is in flight.
            if (dmx->InputEnded && dmx->State == VIXVXFDMX_RUNNING) dmx->State = VIXVXFDMX_INPUT_EXHAUSTED;
            return;
        }
        // The input's bytes after p, asked for only when a chunk is not whole in p (one lock less for
        // the common case).
        auto remaining = [dmx] { return vixSj_GetTotalSize(dmx->Input, VIXSJ_LINE_DATA); };
        if (dmx->Hunting)
        {
            if (!hunt(dmx, p, 0)) return;
            continue;
        }
        if (p.data[0] == 0)
        {
            vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, p);
            if (!resync(dmx)) return;
            continue;
        }
        VixVxfChunkHeader header;
        const bool parsed = vixVxf_ParseChunkHeader(p.data, p.size, &header) != 0;
        // A chunk that can never be whole in the input, one shorter than its own header, or a
        // header with no payload offset: damaged. The bytes up to the next chunk signature go.
        if ((parsed && (uint64_t(header.ChunkSize) + 8 < header.PayloadOffset + 8u ||
                        uint64_t(header.ChunkSize) + 8 < VIXVXF_CHUNK_HEADER_SIZE ||
                        (dmx->ChunkLimit && uint64_t(header.ChunkSize) + 8 > dmx->ChunkLimit))) ||
            (!parsed && p.size >= VIXVXF_CHUNK_HEADER_SIZE && p.data[9] == 0))
        {
            dmx->Hunting = 1;
            if (!hunt(dmx, p, 1)) return;
            continue;
        }
        if (!parsed)
        {
            // A header that can never be read once the input ended (too short, or its payload offset
            // beyond the last byte) is skipped; anything else waits (a payload offset of 0 stalls here).
            const bool unreadable = p.size < VIXVXF_CHUNK_HEADER_SIZE || p.data[9] > p.size;
            if (dmx->InputEnded && unreadable && remaining() == 0)
            {
                if (!skipRemainder(dmx, p)) return;
                continue;
            }
            vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, p);
            return;
        }
        // ChunkSize does not count the first 8 bytes: 56 means a chunk of 64.
        const uint64_t need = uint64_t(header.ChunkSize) + 8;
        VixSjChunk q{nullptr, 0};
        if (p.size >= need)
        {
            VixSjChunk rest;
            vixSj_SplitChunk(p, uint32_t(need), &p, &rest);
            vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, rest);
        }
        else
        {
            const uint32_t avail = remaining();
            if (dmx->InputEnded && uint64_t(p.size) + avail < need)
            {
                if (!skipRemainder(dmx, p)) return; // a truncated last chunk
                continue;
            }
            if (avail < 1)
            {
                vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, p);
                return;
            }
            // A chunk may lie in two pieces but not more. With need 64, p of 40 and q of 30, 24
            // bytes of q are used and 6 go back.
            q = take(dmx->Input, VIXSJ_LINE_DATA, 0x7FFFFFFF);
            if (uint64_t(p.size) + q.size < need)
            {
                giveBack(dmx, p, q);
                return;
            }
            VixSjChunk rest;
            vixSj_SplitChunk(q, uint32_t(need - p.size), &q, &rest);
            vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, rest);
        }
        VixSj* target = nullptr;
        // The first match wins, so a general entry belongs behind the special ones.
        for (int32_t i = 0; i < count && !target; ++i)
        {
            const VixVxfDmxOutput& o = dmx->Outputs[i];
            if (o.Joint && (o.Signature == 0 || o.Signature == header.Signature) &&
                (o.Channel == -1 || o.Channel == int32_t(header.Channel)))
                target = o.Joint;
        }
        // A chunk that finds no output or no free nodes goes back whole and ends the pass; routing
        // a later one first would break the input order.
        if (!target || !hasFreeNodes(inFlight(dmx)) || !hasFreeNodes(target))
        {
            giveBack(dmx, p, q);
            return;
        }
        // The target and InFlight get the same pieces in the same order, which is what lets
        // release pair them by address.
        vixSj_PutChunk(target, VIXSJ_LINE_DATA, p);
        vixSj_PutChunk(inFlight(dmx), VIXSJ_LINE_DATA, p);
        if (!isEmpty(q))
        {
            vixSj_PutChunk(target, VIXSJ_LINE_DATA, q);
            vixSj_PutChunk(inFlight(dmx), VIXSJ_LINE_DATA, q);
        }
    }
}

} // namespace

// ---- chunk format --------------------------------------------------------------------------------------

int32_t vixVxf_GetChunkHead(const uint8_t* bytes, uint32_t available, uint32_t* signature,
                            uint32_t* chunkSize)
{
    const bool ok = bytes && available >= 16;
    if (signature) *signature = ok ? be32(bytes) : 0;
    if (chunkSize) *chunkSize = ok ? be32(bytes + 4) : 0;
    return ok ? 1 : 0;
}

uint32_t vixVxf_ParseChunkHeader(const uint8_t* bytes, uint32_t available, VixVxfChunkHeader* header)
{
    // All 32 header bytes are read, so all 32 must be there.
    if (!bytes || !header || available < VIXVXF_CHUNK_HEADER_SIZE) return 0;
    const uint8_t offset = bytes[9];
    if (offset == 0 || offset > available) return 0;
    header->Signature = be32(bytes);
    header->ChunkSize = be32(bytes + 4);
    header->Reserved0 = bytes[8];
    header->PayloadOffset = offset;
    header->PaddingSize = uint16_t(bytes[10] << 8 | bytes[11]);
    header->Channel = bytes[12];
    header->Reserved1 = bytes[13];
    header->Reserved2 = bytes[14];
    // Bits 2 and 3 are dropped: 0x53 gives DataType 3 and Upper 5.
    header->DataType = bytes[15] & 3;
    header->Upper = bytes[15] >> 4;
    header->FrameTime = be32(bytes + 16);
    header->FrameRate = be32(bytes + 20);
    header->Reserved3 = be32(bytes + 24);
    header->Reserved4 = be32(bytes + 28);
    return offset;
}

// Works from the header alone: available need not cover the payload, so the caller makes sure that
// the whole chunk is there before reading it. With ChunkSize 120, offset 24 and padding 16, the
// payload is 80 bytes from byte 32.
const uint8_t* vixVxf_GetChunkPayload(const uint8_t* bytes, uint32_t available, uint32_t* payloadSize)
{
    VixVxfChunkHeader header;
    if (payloadSize) *payloadSize = 0;
    if (!vixVxf_ParseChunkHeader(bytes, available, &header)) return nullptr;
    const uint64_t used = uint64_t(header.PayloadOffset) + header.PaddingSize;
    if (used > header.ChunkSize) return nullptr;
    if (payloadSize) *payloadSize = uint32_t(header.ChunkSize - used);
    return bytes + 8 + header.PayloadOffset;
}

// ---- demultiplexer -------------------------------------------------------------------------------------

int32_t vixVxfDmx_Initialize()
{
    if (initCount++ == 0) recordedBanner = dmxBanner;
    (void)recordedBanner;
    return initCount;
}

int32_t vixVxfDmx_Finalize()
{
    if (initCount > 0) --initCount;
    return initCount;
}

// The sum must match the layout in vixVxfDmx_CreateInWork: record, outputs with one extra entry,
// two joints. The leading 8 bytes cover the move of an unaligned work address.
uint32_t vixVxfDmx_CalculateWorkSize(int32_t numOutputs)
{
    if (numOutputs < 0 || numOutputs > 0xFFFF) return 0;
    const uint64_t joint = align8(vixSjUni_CalculateWorkSize(1, 0, nodesPerJoint));
    return uint32_t(8 + align8(sizeof(VixVxfDmx)) +
                    align8(uint64_t(numOutputs + 1) * sizeof(VixVxfDmxOutput)) + 2 * joint);
}

// Allocator stays null, which tells vixVxfDmx_Destroy to leave the memory alone; the work area
// belongs to the caller.
VixVxfDmx* vixVxfDmx_CreateInWork(int32_t numOutputs, void* work, uint32_t workSize)
{
    const uint32_t need = vixVxfDmx_CalculateWorkSize(numOutputs);
    if (!work || need == 0 || workSize < need) return nullptr;
    std::memset(work, 0, workSize);
    auto* at = reinterpret_cast<uint8_t*>(align8(reinterpret_cast<uintptr_t>(work)));
    auto* dmx = reinterpret_cast<VixVxfDmx*>(at);
    at += align8(sizeof(VixVxfDmx));
    dmx->Outputs = reinterpret_cast<VixVxfDmxOutput*>(at);
    at += align8(uint64_t(numOutputs + 1) * sizeof(VixVxfDmxOutput));
    const uint32_t jointSize = uint32_t(align8(vixSjUni_CalculateWorkSize(1, 0, nodesPerJoint)));
    const VixSjUniConfig config{1, 0, nodesPerJoint};
    dmx->InFlight = vixSjUni_CreateByConfigInWork(&config, at, jointSize);
    dmx->Unclaimed = vixSjUni_CreateByConfigInWork(&config, at + jointSize, jointSize);
    if (!dmx->InFlight || !dmx->Unclaimed)
    {
        if (dmx->InFlight) vixSj_Destroy(&dmx->InFlight->Base);
        if (dmx->Unclaimed) vixSj_Destroy(&dmx->Unclaimed->Base);
        return nullptr;
    }
    dmx->NumOutputs = numOutputs;
    restoreUnclaimedEntry(dmx);
    dmx->State = VIXVXFDMX_STOPPED;
    dmx->Valid = 1;
    return dmx;
}

VixVxfDmx* vixVxfDmx_Create(VixHeapIf* allocator, int32_t numOutputs)
{
    if (numOutputs < 0 || numOutputs > 0xFFFF) return nullptr;
    auto* dmx = static_cast<VixVxfDmx*>(vixHeapIf_AllocFix(allocator, sizeof(VixVxfDmx), "VixVxfDmx", 8));
    if (!dmx) return nullptr;
    std::memset(dmx, 0, sizeof *dmx);
    dmx->Allocator = allocator;
    dmx->Outputs = static_cast<VixVxfDmxOutput*>(vixHeapIf_AllocFix(
        allocator, uint32_t((numOutputs + 1) * sizeof(VixVxfDmxOutput)), "VixVxfDmxOut", 8));
    dmx->InFlight = dmx->Outputs ? vixSjUni_Create(allocator, 0, nodesPerJoint) : nullptr;
    dmx->Unclaimed = dmx->InFlight ? vixSjUni_Create(allocator, 0, nodesPerJoint) : nullptr;
    if (!dmx->Unclaimed)
    {
        // Works on a half-built record because the memset left the other pointers null.
        vixVxfDmx_Destroy(dmx);
        return nullptr;
    }
    std::memset(dmx->Outputs, 0, (numOutputs + 1) * sizeof(VixVxfDmxOutput));
    dmx->NumOutputs = numOutputs;
    restoreUnclaimedEntry(dmx);
    dmx->Valid = 1;
    return dmx;
}

void vixVxfDmx_Destroy(VixVxfDmx* dmx)
{
    if (!dmx) return;
    if (dmx->InFlight) vixSj_Destroy(&dmx->InFlight->Base);
    if (dmx->Unclaimed) vixSj_Destroy(&dmx->Unclaimed->Base);
    VixHeapIf* allocator = dmx->Allocator;
    if (!allocator)
    {
        dmx->Valid = 0;
        return;
    }
    if (dmx->Outputs) vixHeapIf_Free(allocator, dmx->Outputs);
    vixHeapIf_Free(allocator, dmx);
}

void vixVxfDmx_SetInputSj(VixVxfDmx* dmx, VixSj* input)
{
    if (dmx) dmx->Input = input;
}

void vixVxfDmx_SetOutputSj(VixVxfDmx* dmx, int32_t index, VixSj* joint, uint32_t signature, int32_t channel)
{
    // The entry at NumOutputs is out of range here, since it is kept for unclaimed chunks.
    if (dmx && index >= 0 && index < dmx->NumOutputs) dmx->Outputs[index] = {joint, signature, channel};
}

// 0 means no limit. The limit counts whole chunks, including the 8 bytes that ChunkSize leaves
// out.
void vixVxfDmx_SetChunkLimit(VixVxfDmx* dmx, uint32_t limit)
{
    if (dmx) dmx->ChunkLimit = limit;
}

void vixVxfDmx_SetDiscardUnclaimed(VixVxfDmx* dmx, int32_t flag)
{
    if (dmx) dmx->DiscardUnclaimed = flag;
}

// Clears InputEnded, so vixVxfDmx_TerminateInput must come after it. Pieces in flight and a hunt
// are kept; vixVxfDmx_Reset drops those.
void vixVxfDmx_Start(VixVxfDmx* dmx)
{
    if (!dmx) return;
    dmx->InputEnded = 0;
    dmx->State = VIXVXFDMX_RUNNING;
}

void vixVxfDmx_TerminateInput(VixVxfDmx* dmx)
{
    if (dmx) dmx->InputEnded = 1;
}

int32_t vixVxfDmx_GetStatus(VixVxfDmx* dmx)
{
    return dmx ? dmx->State : VIXVXFDMX_STOPPED;
}

void vixVxfDmx_ExecuteStep(VixVxfDmx* dmx)
{
    if (!dmx || !dmx->Valid || !dmx->Input) return;
    // Freed before the release below, so discarded chunks can return to the input in the same
    // step.
    if (dmx->DiscardUnclaimed == 1)
        for (;;)
        {
            VixSjChunk c = take(unclaimed(dmx), VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT);
            if (isEmpty(c)) break;
            vixSj_PutChunk(unclaimed(dmx), VIXSJ_LINE_FREE, c);
        }
    if (!release(dmx)) return;
    route(dmx);
}

void vixVxfDmx_Execute(VixVxfDmx* dmx)
{
    if (!dmx) return;
    if (dmx->State == VIXVXFDMX_RUNNING || dmx->State == VIXVXFDMX_INPUT_EXHAUSTED)
        vixVxfDmx_ExecuteStep(dmx);
    // Taken and put straight back: a look at the oldest piece still in flight, recorded even when
    // no step ran.
    VixSjChunk first = take(inFlight(dmx), VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT);
    vixSj_UngetChunk(inFlight(dmx), VIXSJ_LINE_DATA, first);
    dmx->LastInFlight = first;
}

void vixVxfDmx_Reset(VixVxfDmx* dmx)
{
    if (!dmx) return;
    dmx->State = VIXVXFDMX_STOPPED;
    // Keeps vixVxfDmx_ExecuteStep from running until the queues and outputs are in order again.
    dmx->Valid = 0;
    for (;;)
    {
        VixSjChunk c = take(inFlight(dmx), VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT);
        if (isEmpty(c)) break;
        vixSj_PutChunk(inFlight(dmx), VIXSJ_LINE_FREE, c);
    }
    // The outputs must be set again after a reset, while the input, the chunk limit and the
    // discard flag stay.
    std::memset(dmx->Outputs, 0, (dmx->NumOutputs + 1) * sizeof(VixVxfDmxOutput));
    dmx->InputEnded = 0;
    dmx->Hunting = 0;
    vixSj_Reset(inFlight(dmx));
    vixSj_Reset(unclaimed(dmx));
    dmx->LastInFlight = {nullptr, 0};
    restoreUnclaimedEntry(dmx);
    dmx->Valid = 1;
}

// Returns the pieces in flight to the head of the input, as though they had not been read. The
// outputs are not touched and may still hold the same bytes.
void vixVxfDmx_RestoreInput(VixVxfDmx* dmx)
{
    if (!dmx || !dmx->Input) return;
    VixSjChunk pieces[nodesPerJoint];
    uint32_t n = 0;
    while (n < nodesPerJoint)
    {
        VixSjChunk c = take(inFlight(dmx), VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT);
        if (isEmpty(c)) break;
        pieces[n++] = c;
    }
    // Last piece first, so that the oldest ends up at the head: A, B, C go back as C, B, A.
    while (n-- > 0)
        vixSj_UngetChunk(dmx->Input, VIXSJ_LINE_DATA, pieces[n]);
}

// The adapter's decode step: one picture from input line 2 into a free pool frame, references kept,
// frames put on the ready line in display order, pictures skipped where they cannot or need not be shown.
#include "vix/mpeg/VixVmpv.h"
#include "vix/mpeg/VixVmpvJoint.h"

#include "vix/base/VixBase.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvHeader.h"
#include "vix/vxm/VixVxf.h"

#include <algorithm>
#include <cstring>

using namespace vixvmpv_detail;

namespace
{

// Outcome of the skip rules for one picture. Only DECODE reaches the decoder; the others give back
// the pool frame and the input pieces. DROP takes the picture out of PicturesSeen, while the SKIP
// values add to PicturesSkipped.
enum : int32_t
{
    DECODE = 0,
    SKIP_REQUESTED = 1,
    SKIP_BEFORE_START = 2,
    SKIP_B = 3,
    SKIP_P_ONE_FRAME = 4,
    DROP = 5,
};

// After this, vixvmpv_DecodeFrame returns 0 at its status check, so callers first put back what
// they took from the joints.
void fail(VixVmpv* h, const char* text, intptr_t number = 0)
{
    vixErr_Notify(VIX_ERR_LEVEL_ERROR, text, number, 0, nullptr);
    h->Status.store(VIXVDEC_STATUS_ERROR);
}

// The descriptor of a pool frame: every frame has the pool's layout.
MpvFrmDesc frameDesc(const VixVmpv* h, uint8_t* y)
{
    // A reference that does not exist yet gives an empty descriptor instead of plane addresses
    // computed from null.
    if (!y) return {};
    const VixVmpvFrameLayout& l = h->Layout;
    uint8_t* u = y + size_t(l.LumaPitch) * l.LumaRows;
    // The planes lie in memory as Y, U, V, though the descriptor lists U and V first. With a luma
    // plane of 64 x 32 and chroma planes of 32 x 16, U starts at y + 2048 and V at y + 2560.
    return {u, u + size_t(l.ChromaPitch) * l.ChromaRows, y, int16_t(l.ChromaPitch), int16_t(l.LumaPitch)};
}

// A chunk's header, and whether it is split (shorter than the chunk it starts).
bool readHeader(VixSjChunk c, VixVxfChunkHeader* header, bool* split)
{
    // ChunkSize leaves out the first 8 bytes, so a ChunkSize of 1000 needs 1008 bytes and a
    // 600-byte piece is split. On failure split is not written, so callers set it to false
    // beforehand.
    if (!vixVxf_ParseChunkHeader(c.data, c.size, header)) return false;
    *split = c.size < uint64_t(header->ChunkSize) + 8;
    return true;
}

// A delimiter takes four bytes, so shorter runs, including an empty piece with a null address, are
// not searched.
bool found(const uint8_t* data, uint32_t length)
{
    return length > 3 && MPV_SearchDelim(data, int32_t(length), MPV_DLM_SEQEND) != nullptr;
}

} // namespace

// Returns 1 only when a picture was decoded. Letting out the last reference, finding no free frame
// and failing all return 0.
int32_t vixvmpv_DecodeFrame(VixVmpv* h)
{
    if (!h || h->StopRequest.load() || h->Status.load() != VIXVDEC_STATUS_DECODING) return 0;
    // Recycling comes before the free count because it may supply the very frame this step needs.
    vixvmpv_RecycleReferenceFrame(h);
    if (poolCount(h, VIXVMPV_POOL_FREE) == 0) return 0;
    h->Decoding.store(1);
    // A stop that came between the check above and the flag is honoured before anything is decoded.
    if (h->StopRequest.load())
    {
        h->Decoding.store(0);
        return 0;
    }
    int32_t decoded = 0;
    // With no picture pending, the last reference is let out only when input has ended, the data
    // line is empty and the player has taken fewer frames than were decoded.
    if (h->PicturesPending > 0)
    {
        vixvmpv_ReleaseLeadingChunks(h);
        decoded = vixvmpv_DecodeOnePictureInPool(h);
    }
    else if (h->InputEnded && vixSj_GetTotalSize(sj(h->Input), VIXSJ_LINE_DATA) == 0 &&
             h->FramesTaken.load() < h->PicturesDecoded)
        vixvmpv_FlushReferencePictureInPool(h);
    h->Decoding.store(0);
    return decoded;
}

void vixvmpv_RecycleReferenceFrame(VixVmpv* h)
{
    if (poolCount(h, VIXVMPV_POOL_HELD) == 0) return;
    VixSjChunk c = take(h->PoolSj, VIXVMPV_POOL_HELD);
    if (isEmpty(c)) return;
    // Comparing with OlderRef is enough: the frame of NewerRef still sits in Held, so the player
    // cannot have released it.
    if (recordOf(c)->Buffer != h->OlderRef)
        put(h->PoolSj, VIXVMPV_POOL_FREE, c);
    else
        vixSj_UngetChunk(sj(h->PoolSj), VIXVMPV_POOL_HELD, c);
}

// Clears everything ahead of the next picture from the queued line, unreadable chunks included,
// and stops with a stream chunk at the front or the line empty.
void vixvmpv_ReleaseLeadingChunks(VixVmpv* h)
{
    for (;;)
    {
        VixSjChunk p = take(h->Input, VIXVMPV_INPUT_QUEUED);
        if (isEmpty(p)) return;
        VixVxfChunkHeader header;
        bool split = false;
        const bool readable = readHeader(p, &header, &split);
        if (readable && header.DataType == VIXVXF_DATA_STREAM)
        {
            vixSj_UngetChunk(sj(h->Input), VIXVMPV_INPUT_QUEUED, p);
            return;
        }
        VixSjChunk q{nullptr, 0};
        if (readable && split)
        {
            // The second piece has to leave together with the first, or the next pass would try to
            // read a header from the middle of a chunk.
            q = take(h->Input, VIXVMPV_INPUT_QUEUED);
            // For a ChunkSize of 1000, pieces of 600 and 408 bytes are complete, while 600 and 300
            // raise the message. Both pieces are released either way and the status stays
            // unchanged.
            if (uint64_t(p.size) + q.size < uint64_t(header.ChunkSize) + 8)
                vixErr_Notify(VIX_ERR_LEVEL_ERROR,
                              "E08121602M : Video chunk might not be demuxed properly.\n", 0, 0, nullptr);
        }
        put(h->Input, VIXSJ_LINE_FREE, p);
        put(h->Input, VIXSJ_LINE_FREE, q);
    }
}

void vixvmpv_OutputFrame(VixVmpv* h, VixSjChunk poolChunk)
{
    // This is the running total of skipped pictures, not the number since the previous frame. It
    // is written before the put because the application thread may take the frame as soon as it is
    // on the ready line.
    recordOf(poolChunk)->Info.SkippedBefore = h->PicturesSkipped;
    put(h->PoolSj, VIXVMPV_POOL_READY, poolChunk);
    ++h->FramesOutput;
}

// Ends a run of references: the newest one goes out and both reference addresses end up null, so a
// P or B picture that follows directly has nothing to predict from.
void vixvmpv_FlushReferencePictureInPool(VixVmpv* h)
{
    if (!h->NewerRef) return;
    h->OlderRef = h->NewerRef;
    h->NewerRef = nullptr;
    if (isEmpty(h->Held))
    {
        fail(h, "E06100910M : Failed in vixvmpv_FlushReferencePictureInPool()");
        return;
    }
    vixvmpv_OutputFrame(h, h->Held);
    h->Held = {nullptr, 0};
    h->OlderRef = nullptr;
    if (poolCount(h, VIXVMPV_POOL_HELD) > 0)
        put(h->PoolSj, VIXVMPV_POOL_FREE, take(h->PoolSj, VIXVMPV_POOL_HELD));
}

// Works through queued pictures until one is decoded (1), or the line is empty or an error occurs
// (0); skipped pictures just continue the loop. It relies on vixvmpv_ReleaseLeadingChunks having
// left a stream chunk at the front.
int32_t vixvmpv_DecodeOnePictureInPool(VixVmpv* h)
{
    for (;;)
    {
        // 1. The picture chunk and, when it is split, its second piece.
        VixSjChunk p = take(h->Input, VIXVMPV_INPUT_QUEUED);
        if (isEmpty(p)) return 0;
        VixVxfChunkHeader header{};
        bool split = false;
        readHeader(p, &header, &split);
        VixSjChunk q = split ? take(h->Input, VIXVMPV_INPUT_QUEUED) : VixSjChunk{nullptr, 0};
        // For failures before a pool frame is taken; refuse below also returns the frame.
        auto errorExit = [&](const char* text)
        {
            unget(h->Input, VIXVMPV_INPUT_QUEUED, p, q);
            fail(h, text, h->PicturesDecoded);
            return 0;
        };

        // 2. The payload's first piece (padding excluded), and the part of it in the second piece.
        uint32_t payloadSize = 0;
        const uint8_t* payload = vixVxf_GetChunkPayload(p.data, p.size, &payloadSize);
        const uint64_t payloadAt = payload ? uint64_t(payload - p.data) : p.size;
        // Example: a payload of 900 bytes at offset 64, in pieces of 600 and 408 bytes, has 536
        // bytes in the first. The second is then cut to 364, which keeps its 44 padding bytes from
        // the decoder.
        const uint32_t inFirst =
            payloadAt < p.size ? uint32_t(std::min<uint64_t>(payloadSize, p.size - payloadAt)) : 0;
        const VixSjChunk second{q.data, std::min(q.size, payloadSize - inFirst)};
        // Only the first piece is searched and passed on for header decoding, so the headers must
        // lie before the split.
        const uint8_t* start =
            payload ? MPV_SearchDelim(payload, int32_t(inFirst), MPV_DLM_HEADERS) : nullptr;
        if (!start) return errorExit("E06100901M : Failed MPV_SearchDelim().");

        // 3-4. Headers and attributes; S then starts at the first slice.
        MPV_SetUserDataBuffer(h->Mpv, h->UserData, VIXVMPV_USER_DATA);
        const int32_t headerBytes = int32_t(payload + inFirst - start);
        int32_t used = 0;
        if (MPV_DecodePicAtr(h->Mpv, SJCK{const_cast<uint8_t*>(start), headerBytes}, &used) != 0)
            return errorExit("E06100902M : failed MPV_DecodePicAtr().");
        if (MPV_GetPicAtr(h->Mpv, &h->PicAtr) != 0) return errorExit("E06100903M : MPV_GetPicAtr().");
        uint8_t* userData = nullptr;
        int32_t userDataLength = 0;
        MPV_GetUserData(h->Mpv, &userData, &userDataLength);
        const int32_t userDataTag = vixvmpv_HasUserDataTag(userData, userDataLength);
        const VixSjChunk s{const_cast<uint8_t*>(start) + used, uint32_t(headerBytes - used)};

        // 5. A free frame.
        const VixSjChunk f = take(h->PoolSj, VIXVMPV_POOL_FREE);
        if (isEmpty(f))
        {
            unget(h->Input, VIXVMPV_INPUT_QUEUED, p, q);
            fail(h, "E06100904M : Can't get chunk data from frame buffer Sj.");
            return 0;
        }
        VixVmpvPoolRecord* frame = recordOf(f);
        const auto refuse = [&](const char* text)
        {
            vixSj_UngetChunk(sj(h->PoolSj), VIXVMPV_POOL_FREE, f);
            unget(h->Input, VIXVMPV_INPUT_QUEUED, p, q);
            fail(h, text);
            return 0;
        };

        // 6. Coding types 1-3 only; and nothing larger than the pool's frames.
        const int32_t type = h->PicAtr.pictureCodingType;
        if (type < 1 || type > 3) return refuse("E06100908M : Found D Picture.");
        // The decoder writes with the pool's fixed layout, so a larger picture would run outside
        // its planes.
        if (h->PicAtr.horizontalSize > h->MaxWidth || h->PicAtr.verticalSize > h->MaxHeight ||
            h->PicAtr.horizontalSize <= 0 || h->PicAtr.verticalSize <= 0)
            return refuse("E06100909M : Failed MPV_DecodeFrm().");

        const int32_t extra = h->ExtraFrames;
        int32_t state = DECODE;
        // References arrive ahead of the B pictures shown before them, so each waits in Held until
        // the next one comes. For decode order I1 P4 B2 B3, P4 lets I1 out, B2 and B3 go out once
        // decoded, and P4 follows at the next reference or flush.
        if (type != 3 && h->NewerRef)
        {
            // 7. A new reference: the held one goes to the ready line.
            const bool hadOlder = h->OlderRef != nullptr;
            h->OlderRef = h->NewerRef;
            h->NewerRef = frame->Buffer;
            const char* error = nullptr;
            if (hadOlder)
            {
                if (poolCount(h, VIXVMPV_POOL_HELD) > 0)
                {
                    const VixSjChunk c = take(h->PoolSj, VIXVMPV_POOL_HELD);
                    if (isEmpty(c))
                        error = "E06100906M : Failed in vixvmpv_DecodeOnePictureInPool() [IP-2a]";
                    else
                        put(h->PoolSj, VIXVMPV_POOL_FREE, c);
                }
                if (!error && isEmpty(h->Held))
                    error = "E06100907M : Failed in vixvmpv_DecodeOnePictureInPool() [IP-2b]";
            }
            else if (isEmpty(h->Held))
                error = "E06100905M : Failed in vixvmpv_DecodeOnePictureInPool() [IP-1]";
            if (error)
            {
                unget(h->Input, VIXVMPV_INPUT_QUEUED, p, q);
                fail(h, error);
                return 0;
            }
            vixvmpv_OutputFrame(h, h->Held);
            ++h->OutputOrder;
            h->Held = f;
        }
        else if (type != 3)
        {
            // 8. No reference yet.
            if (type == 2)
                state = extra == 1 ? SKIP_P_ONE_FRAME : DROP;
            else if (extra == 1)
            {
                vixvmpv_OutputFrame(h, f);
                ++h->OutputOrder;
            }
            else
            {
                // The first reference only fills NewerRef. Until a second one arrives OlderRef
                // stays null, and B pictures are skipped rather than dropped.
                h->NewerRef = frame->Buffer;
                h->Held = f;
            }
        }
        else
        {
            // 9. B pictures need both references and a pool of more than two frames.
            if (extra > 2)
                state = h->OlderRef && h->NewerRef ? DECODE : (!h->OlderRef && !h->NewerRef ? DROP : SKIP_B);
            else
                state = SKIP_B;
            // Dropped pictures take no place in display order, so they do not shift the positions
            // compared in step 10.
            if (state != DROP) ++h->OutputOrder;
        }

        // 10. Position rules.
        if (state != DROP && type == 3)
        {
            // With StartFrame 100 and SkipRange 10 the target is 110. A B picture with OutputOrder
            // 10 is at 109 and is skipped; one with OutputOrder 11 is at 110 and passes.
            // References are exempt because later pictures need them.
            const int32_t target = h->StartFrame + h->SkipRange;
            const int32_t n = h->StartFrame + h->OutputOrder - 1;
            if (target > 0 && n < target)
                state = SKIP_BEFORE_START;
            else if (n >= target && state == DECODE)
            {
                if (h->SkipAllB)
                    state = SKIP_B;
                else if (h->PendingBSkips > 0)
                    state = SKIP_REQUESTED;
            }
        }

        // 11. Skipped.
        if (state != DECODE)
        {
            put(h->PoolSj, VIXVMPV_POOL_FREE, f);
            put(h->Input, VIXSJ_LINE_FREE, p);
            put(h->Input, VIXSJ_LINE_FREE, q);
            --h->PicturesPending;
            if (state == DROP)
                --h->PicturesSeen;
            else
                ++h->PicturesSkipped;
            if (state == SKIP_REQUESTED) --h->PendingBSkips;
            // The next pass again expects a picture at the front, so metadata or header chunks
            // behind the skipped one go first.
            vixvmpv_ReleaseLeadingChunks(h);
            continue;
        }

        // 12. Decoded.
        h->FrameSet.forward = frameDesc(h, h->OlderRef);
        h->FrameSet.backward = frameDesc(h, h->NewerRef);
        h->FrameSet.output = frameDesc(h, frame->Buffer);
        h->FrameSet.picAtr = nullptr;
        int32_t consumed = 0;
        if (vixvmpv_DecodeFrm(h, s, second, &consumed, &h->FrameSet) != 0)
        {
            unget(h->Input, VIXVMPV_INPUT_QUEUED, p, q);
            fail(h, "E06100909M : Failed MPV_DecodeFrm().");
            return 0;
        }
        ++h->PicturesDecoded;
        VixVdecFrameInfo& info = frame->Info;
        const uint32_t n = h->RateNumerator, d = h->RateDenominator;
        info.Buffer = frame->Buffer;
        info.FrameNumber = 0;
        info.Width = h->PicAtr.horizontalSize;
        info.Height = h->PicAtr.verticalSize;
        // 30000/1001 gives 29970. The product is formed in 64 bits because a numerator above about
        // 4.29 million would overflow 32.
        info.RateX1000 = d == 0 ? 1 : int32_t(uint64_t(n) * 1000 / d);
        info.RateNumerator = int32_t(n);
        info.RateDenominator = int32_t(d);
        info.Time = 0;
        info.TimeUnit = int32_t(n);
        info.Reserved = 0;
        info.UserDataTag = userDataTag;
        if (type == 3) vixvmpv_OutputFrame(h, f);

        // 13. A sequence end after the picture lets the last reference out.
        if (vixvmpv_FindSequenceEnd(s, second, consumed))
        {
            h->SequenceEnd = 1;
            vixvmpv_FlushReferencePictureInPool(h);
        }

        // 14-15.
        put(h->Input, VIXSJ_LINE_FREE, p);
        put(h->Input, VIXSJ_LINE_FREE, q);
        --h->PicturesPending;
        vixvmpv_ReleaseLeadingChunks(h);
        return 1;
    }
}

// Adjacent or single pieces go through a temporary memory joint, a split picture through the
// handle's ring joint. In both cases consumed counts from the start of picture and runs on into
// second.
int32_t vixvmpv_DecodeFrm(VixVmpv* h, VixSjChunk picture, VixSjChunk second, int32_t* consumed,
                          MpvDecFrmParam* frameSet)
{
    *consumed = 0;
    // Pieces that follow each other in memory (the ring handed a picture over in two chunks before
    // its end) are one run of bytes.
    if (!isEmpty(second) && !isEmpty(picture) && second.data == picture.data + picture.size)
    {
        picture.size += second.size;
        second = {nullptr, 0};
    }
    if (isEmpty(second))
    {
        SJ mem = SJMEM_Create(picture.data, int32_t(picture.size));
        if (!mem) return -1;
        const uint32_t r = MPV_DecodeFrm(h->Mpv, mem, frameSet);
        *consumed = int32_t(picture.size) - SJ_GetNumData(mem, SJ_LIN_DATA);
        SJ_Destroy(mem);
        return int32_t(r);
    }
    // The picture reaches the ring's end, or runs past it into the extra area (whose bytes the
    // ring's start mirrors), and continues in the ring right after that mirrored part; anything
    // else is not a ring split and is refused.
    if (!h->RingSj) return -1;
    const int64_t ring = int64_t(h->RingSize), extra = int64_t(h->RingExtraSize);
    const int64_t offset = picture.data - h->RingAddress;
    // Example: ring 1000, extra 100, offset 900, picture 150 bytes, second 200. Then past is 50,
    // second must start at ring offset 50, freeBytes is 900 - 250 = 650, and the data count is
    // 350, the sum of both pieces.
    const int64_t past = offset + int64_t(picture.size) - ring; // bytes in the extra area
    const int64_t freeBytes = offset - (int64_t(second.size) + past);
    // Negative freeBytes would mean that the wrapped data runs over its own beginning.
    if (picture.data < h->RingAddress || past < 0 || past > extra ||
        second.data != h->RingAddress + past || freeBytes < 0)
        return -1;
    auto* view = reinterpret_cast<SJRBF_OBJ*>(h->RingSj);
    // The reset comes before the four fields are set, so that it cannot undo them; free and data
    // bytes must add up to the ring size.
    SJ_Reset(h->RingSj);
    view->DataPos = int32_t(offset);
    view->FreePos = int32_t(second.size + past);
    view->FreeBytes = int32_t(freeBytes);
    view->DataBytes = int32_t(ring - freeBytes);
    const uint32_t r = MPV_DecodeFrm(h->Mpv, h->RingSj, frameSet);
    *consumed = int32_t(picture.size + second.size) - SJ_GetNumData(h->RingSj, SJ_LIN_DATA);
    return int32_t(r);
}

// Looks only at bytes the decoder left over; a negative consumed counts as 0.
int32_t vixvmpv_FindSequenceEnd(VixSjChunk picture, VixSjChunk second, int32_t consumed)
{
    const uint32_t used = consumed > 0 ? uint32_t(consumed) : 0;
    if (used >= picture.size)
    {
        // With a first piece of 150 bytes and 170 consumed, the search starts at byte 20 of the
        // second. The clamp keeps the remaining size from wrapping below zero.
        const uint32_t inSecond = std::min(used - picture.size, second.size);
        return found(second.data + inSecond, second.size - inSecond) ? 1 : 0;
    }
    const uint8_t* rest = picture.data + used;
    const uint32_t restSize = picture.size - used;
    if (found(rest, restSize)) return 1;
    // A code that straddles the two pieces.
    if (!isEmpty(second))
    {
        // A four-byte code cut by the split has at most three bytes on either side, so three from
        // each are enough.
        uint8_t window[6];
        const uint32_t a = std::min(restSize, 3u), b = std::min(second.size, 3u);
        std::memcpy(window, rest + restSize - a, a);
        std::memcpy(window + a, second.data, b);
        if (found(window, a + b)) return 1;
    }
    return !isEmpty(second) && found(second.data, second.size) ? 1 : 0;
}

int32_t vixvmpv_HasUserDataTag(const uint8_t* userData, int32_t length)
{
    // Byte 23 is the last one read, hence the minimum length of 24.
    return userData && length >= 24 && std::memcmp(userData + 4, "<SUDPS_>", 8) == 0 && userData[23] == 0x43
               ? 1
               : 0;
}

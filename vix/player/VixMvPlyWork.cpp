// Player core: the work buffer (read buffer, decoders through the codec registry, frame-pool work, audio
// manager and main track, subtitle line), its size queries and its release.
#include "vix/player/VixMvPlyInternal.h"

#include <algorithm>
#include <cstring>

using namespace vixmvply;

namespace
{

struct Codecs
{
    const VixVdecTable* Video = nullptr;
    const VixAlphaDecTable* Alpha = nullptr;
};

// A stream count with a zero width counts as no video, so the decoder steps and their share of the
// sizes are skipped together.
bool hasVideo(const VixMvStreamingParameters* p)
{
    return p->NumVideoStreams > 0 && p->Video.Width > 0;
}

bool hasAlpha(const VixMvStreamingParameters* p)
{
    return p->NumAlphaStreams > 0 && p->Alpha.Width > 0;
}

// Size is the ring proper, and Extra is the additional area passed beside it when the buffer is
// created. Both are zero for memory playback, where allocate creates no read buffer.
struct ReadSizes
{
    uint32_t Size, Extra;
};

// Used by the size queries as well as by allocate, so the reported size and the buffer really
// created follow the same rules. A fixed read buffer keeps its own size whatever the parameters
// ask for.
ReadSizes readSizes(VixMvPly* h, const VixMvStreamingParameters* p)
{
    if (h->MemoryPlayback.load()) return {0, 0};
    if (h->FixedReadBuffer) return {h->FixedReadSize, VIXMVPLY_READ_EXTRA_SIZE};
    uint32_t size;
    // -1 asks for a size derived from bit rate and buffering time; other values are taken as
    // bytes, with negatives passed through nonNegative and large ones capped. For example, an
    // Avbps of 8000000 gives 1000000 bytes per second, and with a BufferingTime of 1.5 about
    // 1500000 bytes.
    if (p->ReadBufferSize == -1)
    {
        const uint32_t bytesPerSecond = uint32_t(p->Avbps) / 8;
        size = saturate(float(bytesPerSecond) * p->BufferingTime);
        // Minbuf acts as a floor under the derived size and is itself capped, so a huge Minbuf
        // cannot raise the result past the maximum by itself.
        size = std::max(size, std::min(uint32_t(nonNegative(p->Minbuf)), VIXMVPLY_MAX_BUFFER_SIZE));
    }
    else
        size = std::min(uint32_t(nonNegative(p->ReadBufferSize)), VIXMVPLY_MAX_BUFFER_SIZE);
    size = std::max<uint32_t>(size, VIXMVPLY_READ_EXTRA_SIZE);
    // Moves up to the next multiple of 2048, and an exact multiple still gains a whole step:
    // 1500000 becomes 1501184, while 4096 becomes 6144. Size queries and allocation both depend on
    // this same result.
    size = (size + 2048) / 2048 * 2048;
    uint32_t extra = VIXMVPLY_READ_EXTRA_SIZE;
    const VixVdecTable* video = nullptr;
    if (hasVideo(p) && vixMvPly_LookupCodec(p->Video.MpegCodec, &video, nullptr))
    {
        const VixVdecInterfaceInfo* info = vixVdec_GetInterfaceInfo(video);
        // The extra area grows towards MaxChunkSize only for a decoder whose Query(0) answers
        // something other than 1. With no video, no registered codec or no Query function it stays
        // at the minimum.
        if (info && info->Query && info->Query(0) != 1)
            extra =
                std::max<uint32_t>(std::min(uint32_t(nonNegative(p->MaxChunkSize)), VIXMVPLY_MAX_BUFFER_SIZE),
                                   VIXMVPLY_READ_EXTRA_SIZE);
    }
    // The extra area may not be larger than the ring it belongs to.
    extra = std::min(extra, size);
    return {size, extra};
}

// Builds the settings for either decoder. The alpha decoder takes its own picture size but shares
// the video stream's NumFramePools. The ring fields come from h->Work, so allocate has to set up
// the read buffer before calling this; with no read address all three ring fields are zero.
VixVdecConfig videoConfig(VixMvPly* h, const VixMvStreamingParameters* p, bool alpha)
{
    VixVdecConfig c{};
    c.MaxWidth = alpha ? p->Alpha.Width : p->Video.Width;
    c.MaxHeight = alpha ? p->Alpha.Height : p->Video.Height;
    c.PoolFrames = nonNegative(p->Video.NumFramePools);
    c.RingAddress = h->Work.ReadAddress;
    c.RingSize = h->Work.ReadAddress ? h->Work.ReadSize : 0;
    c.RingExtraSize = h->Work.ReadAddress ? h->Work.ReadExtra : 0;
    c.SkipAllB = h->BSkipMode;
    return c;
}

// A pool share is a heap over its part of the block: room for the heap's own record and for aligning
// its start; shares are whole multiples of 64 so the alpha heap after the video heap stays aligned.
uint32_t poolShare(uint32_t decoderSize)
{
    // The sum is made in 64 bits so that a large decoder size cannot wrap. The cap is itself a
    // multiple of 64, and two capped shares add up to 0xFFFFFF80, which still fits the 32-bit sum
    // in allocate. A decoder size of zero gives a zero share.
    const uint64_t share =
        decoderSize ? (uint64_t(decoderSize) + VIX_HEAP_HEADER_SIZE + 64 + 63) & ~uint64_t(63) : 0;
    return uint32_t(std::min<uint64_t>(share, 0x7FFFFFC0));
}

// Video and alpha shares of the frame-pool work; false with the report when a codec is missing.
bool poolSizes(VixMvPly* h, const VixMvStreamingParameters* p, uint32_t* video, uint32_t* alpha, bool latchIt)
{
    *video = *alpha = 0;
    // No video means no frame-pool work at all, since alpha is decoded only beside a video stream.
    // This counts as success with both shares zero.
    if (!hasVideo(p)) return true;
    const VixVdecTable* vt = nullptr;
    if (!vixMvPly_LookupCodec(p->Video.MpegCodec, &vt, nullptr) || !vt)
    {
        const char* text =
            "E12020300M:No available decoder is attached for the video stream. Attach a decoder "
            "module before the Initialize function.";
        latchIt ? reportLatch(h, text) : report(h, text);
        return false;
    }
    const VixVdecConfig vc = videoConfig(h, p, false);
    uint32_t size = 0;
    vixVdec_CalculateWorkSize(vt, &vc, &size, nullptr);
    *video = poolShare(size);
    if (hasAlpha(p))
    {
        const VixAlphaDecTable* at = nullptr;
        if (!vixMvPly_LookupCodec(p->Alpha.MpegCodec, nullptr, &at) || !at)
        {
            report(
                h,
                "E12020301M:Not found any avilable codec for the alpha stream. Attach a codec module before "
                "the Initialize function");
            return false;
        }
        const VixVdecConfig ac = videoConfig(h, p, true);
        vixAlphaDec_CalculateWorkSize(at, &ac, &size, nullptr);
        *alpha = poolShare(size);
    }
    return true;
}

// Fills h->Work step by step and returns false at the first failure, leaving what was already
// created in place. The caller must then run freeWork, which checks each pointer and releases the
// part that exists. Work must be empty on entry, or the old pointers would be overwritten and
// lost.
bool allocate(VixMvPly* h, VixHeapIf* allocator, const VixMvStreamingParameters* p)
{
    VixMvPlyWorkBuffer& w = h->Work;
    w.Params = *p;
    w.Allocator = allocator;

    // The read buffer comes first because videoConfig hands its address and sizes to the decoders
    // created further down.
    const ReadSizes rs = readSizes(h, p);
    if (h->MemoryPlayback.load())
        w.ReadAddress = nullptr;
    else if (h->FixedReadBuffer)
    {
        w.ReadBuffer = h->FixedRead;
        w.ReadSize = rs.Size;
        w.ReadExtra = rs.Extra;
        w.ReadAddress = h->FixedReadAddress;
    }
    else
    {
        w.ReadBuffer = vixSjRbf_Create(allocator, rs.Size, rs.Extra, 64, "VixMvPly: ReadBuf");
        if (!w.ReadBuffer)
        {
            reportLatch(h, "E05063012M:Can't create SJ for read buffer.", rs.Size);
            return false;
        }
        w.ReadSize = rs.Size;
        w.ReadExtra = rs.Extra;
        // The free chunk is taken just to learn where the new buffer's storage begins, and is put
        // back at once so that the whole buffer stays available for reading.
        VixSjChunk c;
        vixSj_GetFreeChunk(&w.ReadBuffer->Base, &c);
        vixSj_UngetChunk(&w.ReadBuffer->Base, VIXSJ_LINE_FREE, c);
        w.ReadAddress = c.data;
    }

    if (hasVideo(p))
    {
        Codecs codecs;
        if (!vixMvPly_LookupCodec(p->Video.MpegCodec, &codecs.Video, nullptr) || !codecs.Video)
        {
            reportLatch(h,
                        "E11030201M:Not found any avilable codec for the video stream. Attach a codec module "
                        "before the Initialize function.");
            return false;
        }
        uint32_t videoPool = 0, alphaPool = 0;
        if (!poolSizes(h, p, &videoPool, &alphaPool, true)) return false;
        uint8_t* block = nullptr;
        if (videoPool + alphaPool > 0)
        {
            // The allocation callback takes precedence over a buffer supplied in advance.
            // PoolBlock is recorded only for the callback's memory, which is how freeWork knows to
            // hand it back; a supplied PoolBuffer stays with its owner. One that is too small
            // leaves block null and ends in the report below.
            if (h->PoolAlloc)
            {
                block = static_cast<uint8_t*>(h->PoolAlloc(h->PoolUser, videoPool + alphaPool));
                w.PoolBlock = block;
            }
            else if (h->PoolBuffer && uint32_t(h->PoolBufferSize) >= videoPool + alphaPool)
                block = static_cast<uint8_t*>(h->PoolBuffer);
            if (!block)
            {
                reportLatch(h, "E12110801M:framepool work buffer is NULL.");
                return false;
            }
            w.PoolSize = videoPool + alphaPool;
        }
        // The caller's block may begin anywhere; each share has 64 bytes to spare for this.
        block = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
        // Aligning the start may use up to 63 bytes, so the heap gets its share less 64. With a
        // block at 0x1010 and a video share of 1024, the start moves to 0x1040 and the video heap
        // covers 960 bytes, ending at 0x1400.
        w.VideoPoolHeap = vixHeap_Create(block, videoPool - 64);
        const VixVdecConfig vc = videoConfig(h, p, false);
        w.Video =
            w.VideoPoolHeap ? vixVdec_Create(codecs.Video, vixHeap_AsIf(w.VideoPoolHeap), &vc) : nullptr;
        if (!w.Video)
        {
            reportLatch(h, "E05063013M:Can't create Video decoder.");
            return false;
        }
        // A nonzero RateNumerator replaces both halves of the stream's frame rate, so a numerator
        // from one source is never paired with a denominator from the other.
        const uint32_t numerator = h->RateNumerator ? h->RateNumerator : uint32_t(p->Video.FramerateN);
        const uint32_t denominator = h->RateNumerator ? h->RateDenominator : uint32_t(p->Video.FramerateD);
        vixVdec_SetFrameRate(w.Video, numerator, denominator);
        if (hasAlpha(p))
        {
            if (!vixMvPly_LookupCodec(p->Alpha.MpegCodec, nullptr, &codecs.Alpha) || !codecs.Alpha)
            {
                reportLatch(
                    h, "E11030701M:Not found any avilable codec for the alpha stream. Attach a codec module "
                       "before the Initialize function");
                return false;
            }
            // Begins exactly where the video heap ends, 0x1400 in the example above, and stays
            // 64-aligned because the video share is a multiple of 64.
            w.AlphaPoolHeap = vixHeap_Create(block + videoPool - 64, alphaPool - 64);
            const VixVdecConfig ac = videoConfig(h, p, true);
            w.Alpha = w.AlphaPoolHeap ? vixAlphaDec_Create(codecs.Alpha, vixHeap_AsIf(w.AlphaPoolHeap), &ac)
                                      : nullptr;
            if (!w.Alpha)
            {
                reportLatch(h, "E08082100M:Can't create Alpha decoder.");
                return false;
            }
            vixAlphaDec_SetFrameRate(w.Alpha, numerator, denominator);
        }
        const VixMvPlyDelegateParameters* d = h->Delegate;
        vixVdec_SetMpvCondition(w.Video, d->WorkerMask);
        vixVdec_SetWorkers(w.Video, d->NumWorkers, d->AffinityMasks, d->Priorities);
        if (w.Alpha)
        {
            vixAlphaDec_SetMpvCondition(w.Alpha, d->WorkerMask);
            vixAlphaDec_SetWorkers(w.Alpha, d->NumWorkers, d->AffinityMasks, d->Priorities);
        }
    }

    w.Audio = amngCreate(h, allocator, p);
    if (!w.Audio)
    {
        report(h, "E07090703M:Can't create VixMvPlyAmng handle");
        return false;
    }
    // A negative MainAudioTrack still leaves an audio manager in place, just with no track
    // attached.
    if (p->MainAudioTrack >= 0 && !amngAttach(h, w.Audio, allocator, p->MainAudioTrack, 0)) return false;

    w.Subtitle = vixSjUni_Create(allocator, 0, 64);
    if (!w.Subtitle)
    {
        reportLatch(h, "E06102501M:Can't create Sj for subtitle data.");
        return false;
    }
    w.SubtitleChannel = p->SubtitleChannel;
    // Set last, so a work buffer that failed halfway is never marked as allocated.
    w.Allocated = 1;
    return true;
}

// Publishes the decoders to picture decoding (null: none); a decode in progress ends first.
void publishDecoders(VixMvPly* h, VixVdec* video, VixAlphaDec* alpha)
{
    VixCs* lock = libraryLock();
    if (lock) vixCs_Enter(lock);
    h->DecodeVideo.store(video);
    h->DecodeAlpha.store(alpha);
    if (lock) vixCs_Leave(lock);
}

// Releases whatever part of the work exists, so it serves failed allocations as well as complete
// ones, and a second call finds only null pointers. The decoders are withdrawn from picture
// decoding before anything is destroyed; otherwise a decode could still be using them.
void freeWork(VixMvPly* h)
{
    publishDecoders(h, nullptr, nullptr);
    VixMvPlyWorkBuffer& w = h->Work;
    if (w.Subtitle) vixSj_Destroy(&w.Subtitle->Base);
    if (w.Audio) amngDestroy(w.Audio);
    if (w.Alpha) vixAlphaDec_Destroy(w.Alpha);
    if (w.Video) vixVdec_Destroy(w.Video);
    // The decoders live in heaps inside this block, so it goes back only after both are destroyed.
    if (w.PoolBlock && h->PoolFree) h->PoolFree(h->PoolUser, w.PoolBlock);
    // The fixed read buffer was not created by allocate and outlives the work, so it is left
    // alone.
    if (w.ReadBuffer && w.ReadBuffer != h->FixedRead) vixSj_Destroy(&w.ReadBuffer->Base);
    // Comes after the individual destroys because those objects were allocated from this heap.
    if (w.WorkHeap) vixHeap_FreeAll(w.WorkHeap);
    // Clearing also wipes Params, so vixMvPly_IsWorkBufferAdequate refuses any request with video
    // once the work is freed. The subtitle channel is then restored from the handle's setting,
    // which has to survive the release.
    std::memset(static_cast<void*>(&w), 0, sizeof(w));
    w.SubtitleChannel = h->SubtitleChannelSetting;
}

// Shared end of both allocation entry points, which take the Hold first. The parameters must not
// point into h->Work, because freeWork zeroes it before allocate copies them.
int32_t allocateLocked(VixMvPly* h, VixHeapIf* allocator, const VixMvStreamingParameters* p,
                       VixHeap* workHeap)
{
    const int32_t status = h->Status.load();
    if (status != VIXMVPLY_STATUS_STOP && status != VIXMVPLY_STATUS_WAIT_PREP)
    {
        reportLatch(h, "E05063010M:Don't call vixMvPly_AllocateWorkBuffer() at illigal status.", status);
        return 0;
    }
    freeWork(h);
    h->Work.WorkHeap = workHeap;
    if (!allocate(h, allocator, p))
    {
        freeWork(h);
        return 0;
    }
    // Picture decoding sees the decoders only once the whole work buffer is complete.
    publishDecoders(h, h->Work.Video, h->Work.Alpha);
    return 1;
}

} // namespace

int32_t vixMvPly_AllocateWorkBuffer(VixMvPly* h, VixHeapIf* allocator, const VixMvStreamingParameters* p)
{
    if (!h || !p) return 0;
    Hold hold(h);
    // A null work heap means the allocator belongs to the caller, so freeWork destroys the objects
    // one by one and does not empty the allocator.
    return allocateLocked(h, allocator, p, nullptr);
}

int32_t vixMvPly_AllocateWorkBufferWithWork(VixMvPly* h, void* memory, int32_t size,
                                            const VixMvStreamingParameters* p)
{
    if (!h || !p) return 0;
    Hold hold(h);
    // Checked here as well as in allocateLocked, because the old work is freed before that call
    // and must stay untouched when the status forbids allocation.
    const int32_t status = h->Status.load();
    if (status != VIXMVPLY_STATUS_STOP && status != VIXMVPLY_STATUS_WAIT_PREP)
    {
        reportLatch(h, "E05063010M:Don't call vixMvPly_AllocateWorkBuffer() at illigal status.", status);
        return 0;
    }
    // The caller may pass the same memory again, so the old objects must be gone before a new heap
    // is written over it. The second freeWork in allocateLocked then finds nothing to release.
    freeWork(h);
    VixHeap* heap = memory && size > 0 ? vixHeap_Create(memory, uint32_t(size)) : nullptr;
    if (!heap)
    {
        reportLatch(h, "E05063011M:Can't create heap for work buffer.", size);
        return 0;
    }
    // The heap serves both as the allocator and as the recorded work heap, so that freeWork can
    // empty it at the end.
    return allocateLocked(h, vixHeap_AsIf(heap), p, heap);
}

uint32_t vixMvPly_CalcReadBufferSize(VixMvPly* h, const VixMvStreamingParameters* p)
{
    return h && p ? readSizes(h, p).Size : 0;
}

// Returns -1 for null arguments or a missing codec and 0 when there is no video. Two large shares
// can exceed the signed range, so the sum is made in 64 bits and capped.
int32_t vixMvPly_CalcFramePoolWorkSize(VixMvPly* h, const VixMvStreamingParameters* p)
{
    if (!h || !p) return -1;
    uint32_t video = 0, alpha = 0;
    if (!poolSizes(h, p, &video, &alpha, true)) return -1;
    return int32_t(std::min<uint64_t>(uint64_t(video) + alpha, 0x7FFFFFFF));
}

int32_t vixMvPly_CalcWorkBufferSize(VixMvPly* h, const VixMvStreamingParameters* p)
{
    if (!h || !p) return -1;
    // With 16 frame pools and a main track this gives (16 + 13 + 8) * 34 + 36 = 1294 bytes;
    // without a main track the 13 drops out.
    uint64_t total =
        uint64_t(nonNegative(p->Video.NumFramePools) + (p->MainAudioTrack >= 0 ? 13 : 0) + 8) * 34 + 36;
    const ReadSizes rs = readSizes(h, p);
    // Memory playback and a fixed read buffer add nothing, since allocate creates no ring of its
    // own in those cases.
    if (!h->MemoryPlayback.load() && !h->FixedReadBuffer)
        total += vixSjRbf_CalculateWorkSize(rs.Size, rs.Extra, 64, 1);
    if (hasVideo(p))
    {
        const VixVdecTable* vt = nullptr;
        if (!vixMvPly_LookupCodec(p->Video.MpegCodec, &vt, nullptr) || !vt)
        {
            reportLatch(h,
                        "E11030202M:No available decoder is attached for the video stream. Attach a decoder "
                        "module before the Initialize function.");
            return -1;
        }
        // The decoders' own handles come from the frame-pool work; here only their handle records.
        total += VIXVDEC_HANDLE_WORK;
        if (hasAlpha(p))
        {
            const VixAlphaDecTable* at = nullptr;
            if (!vixMvPly_LookupCodec(p->Alpha.MpegCodec, nullptr, &at) || !at)
            {
                report(h,
                       "E11030702M:Not found any avilable codec for the alpha stream. Attach a codec module "
                       "before the Initialize function");
                return -1;
            }
            total += VIXALPHADEC_HANDLE_WORK;
        }
    }
    total += amngWorkSize(p);
    // The upper bound protects the index into AudioTracks.
    if (p->MainAudioTrack >= 0 && p->MainAudioTrack < VIXMVPLY_MAX_AUDIO_TRACKS)
        total += uint32_t(vixMvPly_CalcAudioTrackWorkSize(h, &p->AudioTracks[p->MainAudioTrack]));
    total += vixSjUni_CalculateWorkSize(1, 0, 64);
    // The work heap's own record and per-block overheads.
    total += VIX_HEAP_HEADER_SIZE + 64 * uint64_t(vixHeap_CalculateOverhead(64));
    return int32_t(std::min<uint64_t>(total, 0x7FFFFFFF));
}

void vixMvPly_FreeWorkBuffer(VixMvPly* h)
{
    if (!h) return;
    Hold hold(h);
    freeWork(h);
}

// Compares a request with the parameters saved at the last allocation: the codec must be the same,
// while stream counts and picture sizes may be smaller. Audio, read buffer and frame-pool settings
// are not compared.
int32_t vixMvPly_IsWorkBufferAdequate(VixMvPly* h, const VixMvStreamingParameters* p)
{
    if (!h || !p) return 0;
    const VixMvStreamingParameters& c = h->Work.Params;
    const bool video =
        !hasVideo(p) || (c.NumVideoStreams >= p->NumVideoStreams && c.Video.MpegCodec == p->Video.MpegCodec &&
                         c.Video.MaxPictureSize >= p->Video.MaxPictureSize &&
                         c.Video.Width >= p->Video.Width && c.Video.Height >= p->Video.Height);
    const bool alpha =
        !hasAlpha(p) || (c.NumAlphaStreams >= p->NumAlphaStreams && c.Alpha.MpegCodec == p->Alpha.MpegCodec &&
                         c.Alpha.MaxPictureSize >= p->Alpha.MaxPictureSize &&
                         c.Alpha.Width >= p->Alpha.Width && c.Alpha.Height >= p->Alpha.Height);
    return video && alpha;
}

/*
 * Takes decoded pictures, alpha pictures and subtitle entries out of the decoders for the
 * application thread and converts a picture to ARGB8888. A take resets the caller's record, checks
 * that frames can be taken, asks the decoder for a frame and copies its description; the pixels
 * stay in the decoder's buffer until the matching release call. Taking a picture also stores its
 * section index in LastFileNumber, by which the header code knows which of its two header slots is
 * free. Subtitle chunks come off the data line and go to the free line when taken, or back to the
 * data line when peeked.
 */
#include "vix/player/VixMvPlyFrame.h"

#include "vix/colour/Cft.h"
#include "vix/player/VixMvPlyInternal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

using namespace vixmvply;

namespace
{

std::atomic<int32_t> argbReady{0};
std::atomic<int32_t> blockConverter{0};

// Gate of the take and peek calls. The release calls and vixMvPly_FillFrameInfo do not use it, so
// a frame can still go back to its decoder while a stop is in progress.
bool canTake(VixMvPly* h)
{
    if (!h || h->StopInProgress.load()) return false;
    const int32_t status = h->Status.load();
    return status == VIXMVPLY_STATUS_WAIT_PLAYING || status == VIXMVPLY_STATUS_PLAYING;
}

// Until a next file's header is committed, Analysis describes the playing file. After that the
// file number's lowest bit picks the slot: files 0 and 2 use slot 0, files 1 and 3 use slot 1.
const VixMvPlyHeader& headerOf(VixMvPly* h, int32_t section)
{
    return h->CommittedCount == 0 ? h->Analysis : h->Slots[section & 1].Header;
}

// A negative pitch or height counts as 0 in Size, which keeps the unsigned product from becoming
// huge, while Pitch itself is passed on unchanged. Pitch 1280 and height 720 give 921600.
VixMvPlaneInfo planeOf(const VixVdecPlane& p)
{
    return {p.Address, uint32_t(std::max(p.Pitch, 0)) * uint32_t(std::max(p.Height, 0)), p.Pitch, p.Width,
            p.Height};
}

// Expects a record fresh from vixMvPly_InitFrameInfo: plane entries past PlaneCount and AlphaValue
// are not written here. Sizes and times come from the decoder, display size and colour space from
// the header of the frame's own file.
void fillVideo(VixMvPly* h, VixMvFrameInfo* info, const VixVdecFrameInfo& v, int32_t pitch)
{
    const VixMvPlyHeader& header = headerOf(h, v.SectionIndex);
    info->Buffer = v.Buffer;
    info->FrameNumber = v.FrameNumber;
    info->Width = v.Width;
    info->Height = v.Height;
    info->Pitch = pitch;
    info->DispWidth = header.Video.DispWidth;
    info->DispHeight = header.Video.DispHeight;
    info->FrameRateX1000 = uint32_t(v.RateX1000);
    info->FramerateN = v.RateNumerator;
    info->FramerateD = v.RateDenominator;
    info->Time = v.Time;
    info->TimeUnit = v.TimeUnit;
    info->SectionIndex = v.SectionIndex;
    info->FrameInSection = v.FrameInSection;
    info->UserDataTag = v.UserDataTag;
    info->AlphaType = header.Alpha.AlphaType;
    info->DecoderValue = v.Reserved;
    // At most three planes are taken from the decoder, which leaves the fourth entry free for
    // addAlphaPlane.
    info->PlaneCount = std::clamp(v.PlaneCount, 0, 3);
    for (int32_t i = 0; i < info->PlaneCount; ++i)
        info->Planes[i] = planeOf(v.Planes[i]);
    info->ColorSpace = header.Video.ColorSpace;
    info->TotalFrames = header.Video.TotalFrames;
    info->SkippedBefore = v.SkippedBefore;
}

// Must run after fillVideo, since it appends at PlaneCount: with Y, U and V present the alpha
// plane becomes entry 3 and the count 4.
void addAlphaPlane(VixMvFrameInfo* info, const VixAlphaDecFrameInfo& a)
{
    if (info->PlaneCount >= VIXMV_MAX_PLANES) return;
    info->Planes[info->PlaneCount++] = {a.Buffer,
                                        uint32_t(std::max(a.Pitch, 0)) * uint32_t(std::max(a.Height, 0)),
                                        a.Pitch, a.Width, a.Height};
    info->AlphaValue = a.Time;
}

// Display size, alpha type and colour space come from the parameters the player was set up with,
// not from the header slot of the frame's file as they do for video.
void fillAlpha(VixMvPly* h, VixMvAlphaFrameInfo* info, const VixAlphaDecFrameInfo& a)
{
    const VixMvAlphaParameters& p = h->Work.Params.Alpha;
    info->Buffer = a.Buffer;
    info->FrameNumber = a.FrameNumber;
    info->Width = a.Width;
    info->Height = a.Height;
    info->DispWidth = p.DispWidth;
    info->DispHeight = p.DispHeight;
    info->Pitch = a.Pitch;
    info->Time = a.Time;
    info->RateDenominator = a.RateDenominator;
    info->Valid = a.Valid;
    info->AlphaType = p.AlphaType;
    info->Extra = a.Time;
    info->ColorSpace = p.ColorSpace;
}

// Drops alpha frames older than the video frame; the waiting alpha frame afterwards.
bool pairAlpha(VixAlphaDec* alpha, int32_t videoNumber, VixAlphaDecFrameInfo* out)
{
    if (!vixAlphaDec_ReferFrame(alpha, out)) return false;
    // An alpha frame ahead of the picture is accepted as it is and nothing is dropped; the caller
    // gets the later number in its record.
    if (out->FrameNumber >= videoNumber) return true;
    for (;;)
    {
        VixAlphaDecFrameInfo dropped{};
        if (!vixAlphaDec_GetFramePointer(alpha, &dropped)) return false;
        vixAlphaDec_ReleaseFramePointer(alpha, dropped.Buffer, 0);
        // The frame just dropped was the last one before the wanted number, so the next one is the
        // partner. With video frame 10 and alpha 7 waiting, 7, 8 and 9 are dropped and the frame
        // behind 9 is returned.
        if (dropped.FrameNumber >= videoNumber - 1) return vixAlphaDec_ReferFrame(alpha, out) != nullptr;
    }
}

// Built byte by byte, so the source needs no alignment and the host's byte order does not matter.
// The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
int32_t le32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The entry of a found chunk (with the piece after a cut by the read ring's end, if any); false when
// the chunk is too short to be one. The text is read with payload->copy; entry->Text points at its
// start in whichever piece holds it.
bool entryOf(VixMvPly* h, const VixSjChunk& chunk, const VixSjChunk& rest, VixMvSubtitleInfo* entry,
             PayloadPieces* payload)
{
    if (chunk.size < 32) return false;
    ChunkView v{};
    v.Chunk = chunk;
    v.Second = rest;
    v.Bytes = chunk.data;
    v.Size = chunk.size;
    v.Valid = vixVxf_ParseChunkHeader(chunk.data, chunk.size, &v.Header) != 0;
    uint8_t p[VIXMV_SUBTITLE_PAYLOAD_HEADER];
    // copy() reads across the cut, so the five header fields may themselves be split between the
    // pieces. Fewer than 20 payload bytes make the entry unreadable.
    if (!payloadPieces(v, payload) || payload->copy(0, sizeof p, p) < sizeof p) return false;
    entry->Channel = le32(p);
    entry->TimeUnit = le32(p + 4);
    entry->RawStart = le32(p + 8);
    entry->Duration = le32(p + 12);
    // A text size beyond the payload is cut to what the chunk holds.
    entry->Size = std::min(uint32_t(le32(p + 16)), payload->size() - VIXMV_SUBTITLE_PAYLOAD_HEADER);
    uint32_t contiguous = 0;
    entry->Text = reinterpret_cast<const char*>(payload->at(VIXMV_SUBTITLE_PAYLOAD_HEADER, &contiguous));
    if (!entry->Text) entry->Text = reinterpret_cast<const char*>(chunk.data + chunk.size); // no text
    entry->FileIndex = std::max(h->SubtitleHeaderCount.load(), 0);
    entry->DisplayTime = entry->RawStart;
    // Subtitle times start anew in each file. For a later file the end time of a section,
    // converted to the entry's unit, is added.
    if (entry->FileIndex > 0 && h->Work.Video)
    {
        int64_t time = 0;
        int32_t unit = 0;
        vixVdec_GetSectionEndTime(h->Work.Video, entry->FileIndex, &time, &unit);
        // An end time of 300000 in units of 30000 is 10 seconds; with an entry unit of 1000 and a
        // raw start of 500, the display time is 10 * 1000 + 500 = 10500. A unit still at 0 leaves
        // the raw start in place and avoids a division by zero.
        if (unit > 0) entry->DisplayTime = time / unit * entry->TimeUnit + entry->RawStart;
    }
    return true;
}

void clearEntry(VixMvSubtitleInfo* entry)
{
    *entry = {};
    entry->TimeUnit = 1;
}

} // namespace

// Gives the "no frame" state that a failed take leaves behind: numbers of -1, and denominators of
// 1 so that a caller may divide by them without a test.
void vixMvPly_InitFrameInfo(VixMvFrameInfo* info)
{
    if (!info) return;
    *info = {};
    info->FrameNumber = -1;
    info->FrameInSection = -1;
    info->FramerateD = 1;
    info->TimeUnit = 1;
}

void vixMvPly_InitAlphaFrameInfo(VixMvAlphaFrameInfo* info)
{
    if (!info) return;
    *info = {};
    info->FrameNumber = -1;
    info->RateDenominator = 1;
    info->Valid = -1;
}

// Leaves the picture with the decoder, so nothing has to be released and LastFileNumber stays as
// it is. The alpha side does move: older alpha frames are dropped for good.
uint8_t* vixMvPly_PeekNextFrame(VixMvPly* h, VixMvFrameInfo* info)
{
    vixMvPly_InitFrameInfo(info);
    if (!info || !canTake(h) || !h->Work.Video) return nullptr;
    VixVdecFrameInfo v{};
    if (!vixVdec_ReferFrame(h->Work.Video, &v)) return nullptr;
    VixAlphaDecFrameInfo a{};
    // With an alpha stream the peek fails until an alpha frame is there too, even though the
    // picture itself is ready.
    if (h->Work.Alpha && !pairAlpha(h->Work.Alpha, v.FrameNumber, &a)) return nullptr;
    fillVideo(h, info, v, 0);
    if (h->Work.Alpha) addAlphaPlane(info, a);
    return info->Buffer;
}

// On success the caller holds a decoder buffer and must hand info->Buffer to
// vixMvPly_ReleaseFrame.
int32_t vixMvPly_ReferNextFrame(VixMvPly* h, VixMvYuvBuffers* planes, VixMvFrameInfo* info)
{
    vixMvPly_InitFrameInfo(info);
    if (!info || !canTake(h) || !h->Work.Video) return 0;
    VixVdecFrameInfo v{};
    if (!vixVdec_GetFramePointer(h->Work.Video, &v)) return 0;
    fillVideo(h, info, v, v.Width);
    // The fourth entry is left alone; vixMvPly_ReferNextAlphaFrame fills it, so one
    // VixMvYuvBuffers can serve both calls.
    if (planes)
        for (int32_t i = 0; i < 3; ++i)
            planes->Planes[i] = {info->Planes[i].Address, info->Planes[i].Size,
                                 uint32_t(info->Planes[i].Pitch)};
    h->LastFileNumber.store(v.SectionIndex);
    return 1;
}

// Takes the next alpha frame as it comes, without matching its number to a picture; the pairing
// happens in vixMvPly_PeekNextFrame.
int32_t vixMvPly_ReferNextAlphaFrame(VixMvPly* h, VixMvYuvBuffers* planes, VixMvAlphaFrameInfo* info)
{
    vixMvPly_InitAlphaFrameInfo(info);
    if (!info || !canTake(h) || !h->Work.Alpha) return 0;
    VixAlphaDecFrameInfo a{};
    if (!vixAlphaDec_GetFramePointer(h->Work.Alpha, &a)) return 0;
    fillAlpha(h, info, a);
    if (planes)
        planes->Planes[3] = {a.Buffer, uint32_t(std::max(a.Pitch, 0)) * uint32_t(std::max(a.Height, 0)),
                             uint32_t(std::max(a.Pitch, 0))};
    return 1;
}

// The buffer address alone identifies the frame to the decoder; the other fields of the record
// stay zero.
void vixMvPly_ReleaseFrame(VixMvPly* h, uint8_t* frame)
{
    if (!h || !h->Work.Video || !frame) return;
    VixVdecFrameInfo v{};
    v.Buffer = frame;
    vixVdec_ReleaseFramePointer(h->Work.Video, &v);
}

int32_t vixMvPly_ReleaseAlphaFrame(VixMvPly* h, uint8_t* frame)
{
    if (!h || !h->Work.Alpha || !frame) return 0;
    vixAlphaDec_ReleaseFramePointer(h->Work.Alpha, frame, 0);
    return 1;
}

// A local record stands in for a null info, because the take refuses null. The caller's record
// still describes the frame afterwards, but its buffer is already back with the decoder.
int32_t vixMvPly_DiscardNextFrame(VixMvPly* h, VixMvFrameInfo* info)
{
    VixMvFrameInfo local;
    if (!info) info = &local;
    if (!vixMvPly_ReferNextFrame(h, nullptr, info)) return 0;
    vixMvPly_ReleaseFrame(h, info->Buffer);
    return 1;
}

// For frames the caller took from the decoders directly. The video and the alpha record are filled
// independently, so either pair of pointers may be null.
void vixMvPly_FillFrameInfo(VixMvPly* h, VixMvFrameInfo* info, VixMvAlphaFrameInfo* alphaInfo,
                            const VixVdecFrameInfo* video, const VixAlphaDecFrameInfo* alpha)
{
    if (!h) return;
    if (info && video)
    {
        vixMvPly_InitFrameInfo(info);
        fillVideo(h, info, *video, video->Width);
        if (h->Work.Alpha && alpha) addAlphaPlane(info, *alpha);
        // The caller took this frame: as with a referred frame, its file number frees the other header
        // slot, or the header of the file after next waits for ever and holds all input behind it.
        h->LastFileNumber.store(video->SectionIndex);
    }
    if (alphaInfo && alpha && h->Work.Alpha)
    {
        vixMvPly_InitAlphaFrameInfo(alphaInfo);
        fillAlpha(h, alphaInfo, *alpha);
    }
}

int32_t vixMvPly_CopyAlphaFrame(VixMvPly* h, uint8_t* buffer, uint32_t size, VixMvAlphaFrameInfo* info)
{
    vixMvPly_InitAlphaFrameInfo(info);
    if (!canTake(h) || !h->Work.Alpha || !buffer) return 0;
    const int32_t w = h->Work.Params.Video.Width, ht = h->Work.Params.Video.Height;
    VixAlphaDecFrameInfo a{};
    bool copied = false;
    // The size is checked before a frame is taken, so a buffer that is too small costs no alpha
    // frame. The 64-bit product cannot wrap; 1280 x 720 needs 921600 bytes, one per pixel with
    // rows packed at the video width.
    if (w > 0 && ht > 0 && uint64_t(w) * uint64_t(ht) <= size &&
        vixAlphaDec_GetFramePointer(h->Work.Alpha, &a))
    {
        VixVdecPlaneSet set{{buffer, nullptr, nullptr}, {w, 0, 0}, w, ht};
        copied = vixAlphaDec_CopyFrameToPlane(h->Work.Alpha, &set, &a) != 0;
        // Released whether or not the copy worked, or the frame would stay out of the decoder's
        // pool.
        vixAlphaDec_ReleaseFramePointer(h->Work.Alpha, a.Buffer, 0);
    }
    // One report covers three cases: a buffer too small for the picture, no alpha frame waiting,
    // and a failed copy.
    if (!copied)
    {
        report(h, "E08082104M:Cannot copy the alpha frame buffer to user's buffer.");
        return 0;
    }
    if (info) fillAlpha(h, info, a);
    return 1;
}

// Consumes the entry: the chunk leaves the line even when it cannot be read or the caller gives no
// buffer. When none is found the record stays cleared.
void vixMvPly_GetSubtitle(VixMvPly* h, void* buffer, uint32_t size, VixMvSubtitleInfo* entry)
{
    VixMvSubtitleInfo local;
    if (!entry) entry = &local;
    clearEntry(entry);
    if (!h || !h->Work.Subtitle) return;
    VixSjChunk rest;
    const VixSjChunk found = vixMvPly_SearchSubtitle(h, h->Work.SubtitleChannel, &rest);
    if (!found.size) return;
    PayloadPieces payload;
    const bool filled = entryOf(h, found, rest, entry, &payload);
    // The chunk goes back to the free line: the entry's text is the caller's copy from here on, joined
    // when the read ring's end cut it in two.
    if (filled && buffer)
    {
        // Zeroing first leaves a terminator behind any text shorter than the buffer. entry->Size
        // keeps the text's full length: a text of 20 bytes and a buffer of 16 copy 16 bytes and
        // still report 20.
        std::memset(buffer, 0, size);
        payload.copy(VIXMV_SUBTITLE_PAYLOAD_HEADER, std::min(entry->Size, size),
                     static_cast<uint8_t*>(buffer));
        entry->Text = static_cast<const char*>(buffer);
    }
    else
        entry->Text = nullptr;
    vixSj_PutChunk(&h->Work.Subtitle->Base, VIXSJ_LINE_FREE, found);
    if (rest.size) vixSj_PutChunk(&h->Work.Subtitle->Base, VIXSJ_LINE_FREE, rest);
}

void vixMvPly_PeekSubtitle(VixMvPly* h, VixMvSubtitleInfo* entry)
{
    if (!entry) return;
    clearEntry(entry);
    if (!h || !h->Work.Subtitle) return;
    VixSjChunk rest;
    const VixSjChunk found = vixMvPly_SearchSubtitle(h, h->Work.SubtitleChannel, &rest);
    if (!found.size) return;
    PayloadPieces payload;
    if (entryOf(h, found, rest, entry, &payload))
    {
        // The text stays in the chunk: only what follows its start in the same piece can be pointed at.
        uint32_t contiguous = 0;
        // Called for the run length alone. If 12 of 30 text bytes stand before the cut, Size
        // becomes 12.
        payload.at(VIXMV_SUBTITLE_PAYLOAD_HEADER, &contiguous);
        entry->Size = std::min(entry->Size, contiguous);
    }
    // Put back in reverse order, so the first piece ends up at the head of the line again with its
    // rest behind it.
    if (rest.size) vixSj_UngetChunk(&h->Work.Subtitle->Base, VIXSJ_LINE_DATA, rest);
    vixSj_UngetChunk(&h->Work.Subtitle->Base, VIXSJ_LINE_DATA, found);
}

// ---- ARGB output -----------------------------------------------------------------------------------------

void vixMvPly_SetArgbOutputReady(int32_t ready)
{
    argbReady.store(ready);
}

void vixMvPly_SetBlockConverter(int32_t on)
{
    blockConverter.store(on);
}

int32_t vixMvPly_GetBlockConverter()
{
    return blockConverter.load();
}

int32_t vixMvPly_CopyFrameARGB8888Buffer(VixMvPly* h, const VixMvFrameInfo* frame,
                                         const VixMvPlaneInfo* alpha, uint8_t* buffer, int32_t pitch)
{
    // A report and no more: the conversion goes on without the flag.
    if (!argbReady.load())
        report(h, "E10110401M:Please call initialization function for 32bit ARGB frame output.");
    if (!frame || !buffer)
    {
        report(h, "E10060100M:NULL pointer is passed into vixMvPly_CopyFrameARGB8888Buffer().");
        return 0;
    }
    const int32_t w = frame->Width, ht = frame->Height;
    // An alpha plane without an address counts as no alpha, so its size is not compared.
    if (alpha && alpha->Address && (alpha->Width != w || alpha->Height != ht))
    {
        report(h, "E11012101M:The resolutions of alpha stream and video stream should be same in the frame "
                  "format. Use YUV buffers format.");
        return 0;
    }
    if (w <= 0 || ht <= 0) return 1;
    const bool withAlpha = alpha && alpha->Address;
    // One plane means the picture is already ARGB. It is copied row by row because source and
    // destination pitch may differ, and alpha then replaces byte 3 of each pixel: pixel 2 has its
    // alpha at byte 11.
    if (frame->PlaneCount == 1)
    {
        const VixMvPlaneInfo& src = frame->Planes[0];
        for (int32_t y = 0; y < ht; ++y)
        {
            uint8_t* out = buffer + int64_t(y) * pitch;
            std::memcpy(out, src.Address + int64_t(y) * src.Pitch, size_t(w) * 4);
            if (withAlpha)
                for (int32_t x = 0; x < w; ++x)
                    out[x * 4 + 3] = alpha->Address[int64_t(y) * alpha->Pitch + x];
        }
        return 1;
    }
    CftSourceImage src{3, {}};
    for (int32_t i = 0; i < 3; ++i)
    {
        const VixMvPlaneInfo& p = frame->Planes[i];
        // Chroma sizes round up, so an odd picture keeps its last column and row: 1279 x 719 gives
        // 640 x 360.
        src.planes[i] = {p.Address, i ? (w + 1) / 2 : w, i ? (ht + 1) / 2 : ht, p.Pitch};
    }
    const CftDestImage dst{1, {buffer, w, ht, pitch}};
    CftConvertParams params{};
    // The block converter switch comes before the frame's colour space, which decides only when
    // the switch is off.
    if (blockConverter.load())
        CFT_Ycc420plnToAbgr8888Block(&src, &dst, &params);
    else if (frame->ColorSpace)
        CFT_Ycc420plnToArgb8888FullRange(&src, &dst, &params);
    else
        CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
    if (withAlpha)
    {
        CftSourceImage a{3, {}};
        a.planes[0] = {alpha->Address, w, ht, alpha->Pitch};
        CFT_AlphaPlaneToArgb8888(&a, &dst, &params);
    }
    return 1;
}

void vixMvPly_SetReloadThresholdTime(VixMvPly* h, float seconds)
{
    // The finite test comes first because clamp would let a NaN through. -1 becomes 0, 90 becomes
    // 60, and NaN or infinity becomes 0.8.
    if (h) h->ReloadThresholdTime = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, 60.0f) : 0.8f;
}

VixHeapIf* vixMvPly_GetLocalHeap(VixMvPly* h)
{
    return h && h->LocalHeap ? vixHeap_AsIf(h->LocalHeap) : nullptr;
}

void vixMvPly_ResetNumPrefetchFrames(VixMvPly* h)
{
    if (h) h->PrefetchFrames = -1;
}

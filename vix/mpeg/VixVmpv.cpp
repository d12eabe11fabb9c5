// The MPEG adapter's library state, its handles, the input analysis and the frame pool.
#include "vix/mpeg/VixVmpv.h"
#include "vix/mpeg/VixVmpvJoint.h"

#include "vix/base/VixBase.h"
#include "vix/colour/Cft.h"
#include "vix/vxm/VixVxf.h"

#include <algorithm>
#include <cstring>
#include <new>

// One state for the whole library: ExtraFrames is copied into a handle when it is created, while
// SingleFrameHold is read at each hand-out.
VixVmpvLibrary vixvmpvLib = {0, nullptr, 0, 3, 0, 0, {}, 0};

using namespace vixvmpv_detail;

namespace
{

const char vmpvBanner[] = "\nvixVmpv/PCx64 Ver.3.57 Build:Jun  1 2016 13:19:15\n";
const char* recordedBanner = nullptr;

constexpr int32_t defaultHandles = 16;
// Sized by the formula of vixvmpv_CalcMovieHandleWorkSize: 16 handles take 1048576 + 8324 =
// 1056900 bytes. It is not installed by itself; a caller fetches it and passes it to
// SetupMovieHandleWork.
alignas(128) uint8_t defaultWork[(defaultHandles << 16) + 8324];

// Room after the V plane for the decoder's clamped half-sample read: one chroma line and 16 bytes.
uint32_t frameAllocation(const VixVmpvFrameLayout& layout)
{
    // layout.Size leaves this slack out, so the work size calculation and the pool allocation both
    // have to come through here to agree.
    return layout.Size + uint32_t(layout.ChromaPitch) + 16;
}

void report(const char* text, intptr_t number = 0)
{
    vixErr_Notify(VIX_ERR_LEVEL_ERROR, text, number, 0, nullptr);
}

int64_t roundUp(int64_t value, int64_t step)
{
    // Integer division drops the remainder, so 1080 with step 32 gives 1111 / 32 = 34, times 32 =
    // 1088. Meant for positive values.
    return (value + step - 1) / step * step;
}

void recordSectionEnd(VixVmpv* h)
{
    // The end is exclusive and uses the numbering of completeInfo: with StartFrame 100 and 30
    // pictures seen, the section ends at 130 and its last frame is 129.
    const int32_t end = h->PicturesSeen + (h->StartFrame > 0 ? h->StartFrame : 0);
    const VixVmpvSection entry{h->SectionsCompleted, end};
    // completeInfo and vixvmpv_GetSectionEndTime take the same lock, so neither can read the array
    // in the middle of the shift below.
    const std::lock_guard guard(h->SectionLock);
    if (h->SectionEntries < VIXVMPV_SECTIONS)
        h->Sections[h->SectionEntries++] = entry;
    else
    {
        // The oldest entry is about to be dropped; its end becomes the base, so that frames of the
        // section after it still count from the right start.
        h->SectionBase = h->Sections[0].EndFrame;
        std::memmove(h->Sections, h->Sections + 1, sizeof(VixVmpvSection) * (VIXVMPV_SECTIONS - 1));
        h->Sections[VIXVMPV_SECTIONS - 1] = entry;
    }
    // Keeps growing when old entries are dropped, so a section's number does not depend on its
    // place in the array.
    ++h->SectionsCompleted;
}

// Frame number, section, time and planes of a frame about to be handed out.
void completeInfo(VixVmpv* h, VixVdecFrameInfo* info)
{
    // FramesTaken must not yet include this frame, which is why handOut increments it after this
    // call. With StartFrame 100 and two pictures skipped before it, the first frame gets number
    // 102.
    const int32_t number =
        h->FramesTaken.load() + (h->StartFrame > 0 ? h->StartFrame : 0) + info->SkippedBefore;
    info->FrameNumber = number;
    int32_t from = 0;
    int32_t section = -1;
    {
        const std::lock_guard guard(h->SectionLock);
        from = h->SectionBase;
        // Finds the first section that ends after the frame. With ends at 30 and 50, frame 35
        // falls in the second section and is frame 5 of it, since from has moved to 30.
        for (int32_t i = 0; i < h->SectionEntries && section < 0; ++i)
        {
            if (h->Sections[i].EndFrame > number)
                section = h->Sections[i].Number;
            else
                from = h->Sections[i].EndFrame;
        }
        // Past the last recorded end the frame belongs to the section still open, one number above
        // the newest entry, or to section 0 when nothing has been recorded.
        if (section < 0) section = h->SectionEntries ? h->Sections[h->SectionEntries - 1].Number + 1 : 0;
    }
    info->SectionIndex = section;
    info->FrameInSection = number - from;
    // Counted in units of 1 / RateNumerator second: at 29970 / 1000, frame 30 has time 30000,
    // about 1.001 s. Skips still pending move the time ahead but leave the frame number alone.
    info->Time = int64_t(number + h->PendingBSkips) * h->RateDenominator;
    info->PlaneCount = 3;
    const VixVmpvFrameLayout& l = h->Layout;
    // The planes lie back to back, at offsets fixed by the layout. For 1280x720 the luma plane is
    // 1280 x 736, so U starts at 942080 and V at 942080 + 640 * 368 = 1177600.
    uint8_t* u = info->Buffer + size_t(l.LumaPitch) * l.LumaRows;
    uint8_t* v = u + size_t(l.ChromaPitch) * l.ChromaRows;
    info->Planes[0] = {info->Buffer, info->Width, info->Height, l.LumaPitch};
    info->Planes[1] = {u, info->Width / 2, info->Height / 2, l.ChromaPitch};
    info->Planes[2] = {v, info->Width / 2, info->Height / 2, l.ChromaPitch};
}

// The first ready frame, completed into *out; taken (onto pool line 2) when take is set, else left.
bool handOut(VixVmpv* h, bool takeIt, VixVdecFrameInfo* out)
{
    if (!h || !out || h->StopRequest.load() || h->Status.load() != VIXVDEC_STATUS_DECODING) return false;
    // With single frame hold on, nothing further is shown, not even by a refer call, until the
    // taken frame has been released.
    if (vixvmpvLib.SingleFrameHold && poolCount(h, VIXVMPV_POOL_TAKEN) > 0) return false;
    VixSjChunk c = take(h->PoolSj, VIXVMPV_POOL_READY);
    if (isEmpty(c)) return false;
    VixVmpvPoolRecord* r = recordOf(c);
    // Completed in a copy, so the pool record keeps the values it came with, and a refer followed
    // by a take works the numbers out afresh.
    VixVdecFrameInfo info = r->Info;
    completeInfo(h, &info);
    if (takeIt)
    {
        h->FramesTaken.fetch_add(1);
        // Decided now and acted on by releaseBuffer: a frame that is still OlderRef goes to the
        // held line when released, so that it is not offered as a free buffer while it is
        // referenced.
        r->ReturnLine =
            r->Buffer == h->OlderRef && h->ExtraFrames > 2 ? VIXVMPV_POOL_HELD : VIXVMPV_POOL_FREE;
        put(h->PoolSj, VIXVMPV_POOL_TAKEN, c);
    }
    else
        vixSj_UngetChunk(sj(h->PoolSj), VIXVMPV_POOL_READY, c);
    *out = info;
    return true;
}

// Used after a successful hand-out, hence the constant 1 in Valid; the pitch is that of the Y
// plane.
void toAlpha(const VixVdecFrameInfo& v, VixAlphaDecFrameInfo* a)
{
    *a = {v.Buffer,    v.FrameNumber,   v.Width,           v.Height, v.Planes[0].Pitch,
          v.RateX1000, v.RateNumerator, v.RateDenominator, v.Time,   1};
}

// Puts the taken frame whose buffer is given on its return line; false when none of line 2 has it.
bool releaseBuffer(VixVmpv* h, const uint8_t* buffer)
{
    // The count is fixed before the loop because chunks that do not match go back on the same
    // line; looping until the line is empty would not end.
    const int32_t count = poolCount(h, VIXVMPV_POOL_TAKEN);
    bool found = false;
    for (int32_t i = 0; i < count; ++i)
    {
        VixSjChunk c = take(h->PoolSj, VIXVMPV_POOL_TAKEN);
        if (isEmpty(c)) break;
        VixVmpvPoolRecord* r = recordOf(c);
        // A null buffer matches nothing. After a match the loop still runs on, giving the
        // remaining chunks one full turn of the line.
        if (!found && buffer && r->Buffer == buffer)
        {
            found = true;
            put(h->PoolSj, r->ReturnLine, c);
        }
        else
            put(h->PoolSj, VIXVMPV_POOL_TAKEN, c);
    }
    return found;
}

bool isPoolBuffer(VixVmpv* h, const uint8_t* buffer)
{
    // Compares start addresses, so a pointer into the middle of a frame is refused as well.
    for (int32_t i = 0; i < h->PoolSize; ++i)
        if (h->Pool[i].Buffer == buffer) return true;
    return false;
}

void copyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rows,
              int32_t bytes)
{
    // A null destination plane is skipped, which lets a caller leave out planes it does not want.
    if (!dst || rows <= 0 || bytes <= 0) return;
    // The destination offset is signed, so a negative dstPitch writes the rows upwards from dst.
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + ptrdiff_t(r) * dstPitch, src + size_t(r) * srcPitch, size_t(bytes));
}

// Copies the pool frame at buffer into the caller's planes (Y only for alpha); rows and widths are
// bounded by the pool's layout, so a large plane set never reads past the frame.
int32_t copyFrame(VixVmpv* h, const VixVdecPlaneSet* planes, const uint8_t* buffer, bool chroma)
{
    if (!h || !planes || h->StopRequest.load() || !buffer || !isPoolBuffer(h, buffer)) return 0;
    const VixVmpvFrameLayout& l = h->Layout;
    // The bounds are the padded layout, not the picture: a 1920x1080 plane set on a 1280x720 pool
    // receives 736 rows of 1280 bytes.
    copyRows(planes->Planes[0], planes->Pitches[0], buffer, l.LumaPitch, std::min(planes->Height, l.LumaRows),
             std::min(planes->Width, l.LumaPitch));
    if (chroma)
    {
        const uint8_t* u = buffer + size_t(l.LumaPitch) * l.LumaRows;
        const uint8_t* v = u + size_t(l.ChromaPitch) * l.ChromaRows;
        // Odd sizes round up, so a plane set 719 rows high still gets its 360th chroma row.
        const int32_t rows = std::min((planes->Height + 1) / 2, l.ChromaRows);
        const int32_t bytes = std::min((planes->Width + 1) / 2, l.ChromaPitch);
        copyRows(planes->Planes[1], planes->Pitches[1], u, l.ChromaPitch, rows, bytes);
        copyRows(planes->Planes[2], planes->Pitches[2], v, l.ChromaPitch, rows, bytes);
    }
    return 1;
}

void clearDecodeState(VixVmpv* h)
{
    // Only the links to frames are dropped; the buffers belong to the pool array and are freed in
    // vixvmpv_Destroy.
    h->Held = {nullptr, 0};
    h->OlderRef = h->NewerRef = nullptr;
    h->FrameSet = {};
}

void clearCounters(VixVmpv* h)
{
    // PicturesSeen is not part of this reset; vixvmpv_Execute clears it separately when it carries
    // out a stop.
    h->FramesTaken.store(0);
    h->PicturesDecoded = h->FramesOutput = 0;
    h->SkipRequests = h->PendingBSkips = 0;
    h->PicturesSkipped = 0;
    h->PicturesPending = 0;
    h->OutputOrder = 0;
}

bool createMpv(VixVmpv* h)
{
    // Runs at creation and again after each completed stop, so every setting a decoder handle
    // needs has to be applied here, or it would be lost with the old handle.
    h->Mpv = MPV_Create();
    if (!h->Mpv)
    {
        report("E05070103M : Can't create the internal decoder handle (MPV). You may need to increase the "
               "maximum number of handle resources.");
        h->Status.store(VIXVDEC_STATUS_ERROR);
        return false;
    }
    MPV_SetCond(h->Mpv, 6, 3);
    MPV_SetCond(h->Mpv, 1, 0);
    // A negative value means no condition has been chosen, and the library's own setting is left
    // in place.
    if (h->WorkerCondition >= 0) MPV_SetCond(h->Mpv, 13, h->WorkerCondition);
    MPV_SetErrFunc(h->Mpv, vixvmpv_MpvErrorCallback, h);
    h->MpvStopped = 0;
    return true;
}

} // namespace

// ---- frame layout --------------------------------------------------------------------------------------

bool vixvmpv_FrameLayout(int32_t width, int32_t height, VixVmpvFrameLayout* out)
{
    if (width <= 0 || height <= 0) return false;
    // Worked in 64 bits so that huge sizes reach the limit check without wrapping. 1920x1080 gives
    // a luma plane of 1920 x 1088 and chroma planes of 1024 x 544, because 960 is rounded up to
    // 128 on its own: the chroma pitch is not simply half the luma pitch. The size is then 3203072
    // bytes.
    const int64_t lumaPitch = roundUp(roundUp(width, 16), 128);
    const int64_t lumaRows = roundUp(height, 32);
    const int64_t chromaPitch = roundUp(roundUp(width, 16) / 2, 128);
    const int64_t chromaRows = lumaRows / 2;
    const int64_t size = lumaPitch * lumaRows + 2 * chromaPitch * chromaRows;
    // The decoder's pitches are 16-bit; frames stay well inside 32-bit sizes with their slack.
    if (lumaPitch > 0x7FFF || size + chromaPitch + 16 + VIXVMPV_FRAME_ALIGN > 0x7FFFFFFF) return false;
    // A null out turns the call into a plain test of the size.
    if (out)
        *out = {int32_t(lumaPitch), int32_t(lumaRows), int32_t(chromaPitch), int32_t(chromaRows),
                uint32_t(size)};
    return true;
}

int32_t vixvmpv_PoolSize(int32_t requested, int32_t extra)
{
    // With 3 extra frames, a request of 5 gives 7; requests of 0 and 1 both give 3.
    return requested <= 0 ? extra : requested + extra - 1;
}

// ---- library level -------------------------------------------------------------------------------------

uint32_t vixvmpv_CalcMovieHandleWorkSize(int32_t handles)
{
    // 65536 bytes for each handle plus a fixed 8324, so one handle needs 73860.
    return (uint32_t(handles) << 16) + 8324;
}

int32_t SetupMovieHandleWork(int32_t handles, void* work, uint32_t workSize)
{
    // MPV_Init has been given the old work by then, so the block can be changed only while the
    // library is not started.
    if (vixvmpvLib.StartCount > 0)
    {
        report("E08102801M : SetupMovieHandleWork() was called after handle creation.");
        return 0;
    }
    // A null work detaches the current block and counts as success; vixvmpv_Initialize will then
    // refuse to start.
    if (!work)
    {
        vixvmpvLib.HandleCount = 0;
        vixvmpvLib.Work = nullptr;
        return 1;
    }
    // The upper limit is tested before the size is computed, which keeps the 16-bit shift inside
    // 32 bits.
    if (handles <= 0 || handles > 0x7FFF || workSize < vixvmpv_CalcMovieHandleWorkSize(handles))
    {
        report("E08102802M : SetupMovieHandleWork(): worksize is short.");
        return 0;
    }
    vixvmpvLib.HandleCount = handles;
    // Only the pointer is kept: the memory stays the caller's and has to outlive the last
    // vixvmpv_Finalize.
    vixvmpvLib.Work = work;
    return 1;
}

int32_t vixvmpv_GetMaxHandles()
{
    // Answers 16 when no work is set, whereas vixvmpv_GetMovieHandleWork reports the stored count
    // as it is.
    return vixvmpvLib.Work ? vixvmpvLib.HandleCount : defaultHandles;
}

void* vixvmpv_GetMovieHandleWork(int32_t* handles)
{
    if (handles) *handles = vixvmpvLib.HandleCount;
    return vixvmpvLib.Work;
}

void* vixvmpv_GetDefaultHandleWork(int32_t* handles)
{
    if (handles) *handles = defaultHandles;
    return defaultWork;
}

const char* vixvmpv_GetBanner()
{
    // Null until vixvmpv_GetVideoInterface has been called; asking for the alpha table does not
    // set it.
    return recordedBanner;
}

void vixvmpv_Initialize()
{
    // Calls nest: only the first one starts the libraries, the others just count. When the work is
    // missing the count stays 0, so a later call can try again.
    if (vixvmpvLib.StartCount == 0)
    {
        if (!vixvmpvLib.Work)
        {
            report("E10092150M : MPV libwork is not set.");
            return;
        }
        // Every first start sets this back to 3, so vixvmpv_SetNumExtraFrames has to come after it
        // and before the handles are sized and created.
        vixvmpvLib.ExtraFrames = 3;
        SJRBF_Init();
        SJMEM_Init();
        // Rounded up to a multiple of 4, which moves the start by at most 3 bytes: an address
        // ending in 5 becomes one ending in 8.
        auto* work =
            reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(vixvmpvLib.Work) + 3) & ~uintptr_t(3));
        MPV_Init(8 * vixvmpvLib.HandleCount, work);
    }
    ++vixvmpvLib.StartCount;
}

void vixvmpv_Finalize()
{
    // A surplus call is ignored, so the count cannot go negative and upset the next start.
    if (vixvmpvLib.StartCount <= 0) return;
    if (--vixvmpvLib.StartCount == 0)
    {
        // Shut down in the reverse of the order used by vixvmpv_Initialize.
        MPV_Finish();
        SJMEM_Finish();
        SJRBF_Finish();
    }
}

void vixvmpv_SetNumExtraFrames(int32_t extra)
{
    // Existing handles keep the count they were created with. The value must not change between
    // sizing a handle and creating it, as both read it.
    vixvmpvLib.ExtraFrames = extra;
}

void vixvmpv_SetSingleFrameHold(int32_t flag)
{
    vixvmpvLib.SingleFrameHold = flag;
}

void vixvmpv_EnableColorTables(int32_t flag)
{
    vixvmpvLib.ColorTables = flag;
}

void vixvmpv_SetupColorTables()
{
    // The flag has to be set before this call; enabling the tables alone does not build them.
    if (vixvmpvLib.ColorTables) CFT_InitBlockTables();
}

void vixvmpv_ConfigureWorkers(int32_t count, const uint64_t* masks, const int32_t* priorities)
{
    // Seven is the size of attrs below; without both arrays the count falls to 0.
    count = std::clamp(count, 0, 7);
    if (count > 0 && (!masks || !priorities)) count = 0;
    MpvThreadAttr attrs[7];
    for (int32_t i = 0; i < count; ++i)
    {
        // Masks are cut to their low 32 bits, so processors from 32 upwards cannot be selected.
        vixvmpvLib.Workers[i] = {uint32_t(masks[i]), priorities[i], 0x5A5A5A5Au};
        attrs[i] = {vixvmpvLib.Workers[i].AffinityMask, vixvmpvLib.Workers[i].Priority};
    }
    vixvmpvLib.WorkerCount = count;
    MPV_SetThreadAttr(count, attrs);
}

// ---- handle level --------------------------------------------------------------------------------------

void vixvmpv_CalculateWorkSize(const VixVdecConfig* config, uint32_t* size, uint32_t* secondSize)
{
    // Both outputs are cleared before the checks, so a missing config or a refused frame size
    // answers 0.
    if (secondSize) *secondSize = 0;
    if (!size) return;
    *size = 0;
    VixVmpvFrameLayout layout;
    if (!config || !vixvmpv_FrameLayout(config->MaxWidth, config->MaxHeight, &layout)) return;
    const uint64_t frames =
        uint64_t(std::max(vixvmpv_PoolSize(config->PoolFrames, vixvmpvLib.ExtraFrames), 0));
    const uint64_t small = vixHeap_CalculateOverhead(8);
    // The terms follow the allocations in vixvmpv_Create and must change along with them. The ring
    // work is counted even when the config has no ring. For 1920x1080 each frame takes 3203072 +
    // 1024 + 16 = 3204112 bytes plus its overhead. The sum is 64-bit and is capped at 0xFFFFFFFF
    // instead of wrapping to a small number.
    const uint64_t total =
        vixSjUni_CalculateWorkSize(1, 0, VIXVMPV_INPUT_NODES) + small + sizeof(VixVmpv) + small +
        frames * recordSize + small +
        frames * (frameAllocation(layout) + vixHeap_CalculateOverhead(VIXVMPV_FRAME_ALIGN)) +
        vixSjUni_CalculateWorkSize(1, 0, uint32_t(frames)) + small + uint64_t(SJRBF_CalcWorkSize()) + small;
    *size = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
}

VixVmpv* vixvmpv_Create(VixHeapIf* allocator, const VixVdecConfig* config)
{
    if (!config) return nullptr;
    void* memory = vixHeapIf_AllocFix(allocator, sizeof(VixVmpv), "VixVmpv: HnObj", 4);
    if (!memory)
    {
        report("E05070701M : Can't allocate vmpv handle object memory.", intptr_t(sizeof(VixVmpv)));
        return nullptr;
    }
    // Cleared and constructed before anything can fail: vixvmpv_Destroy frees what is not null, so
    // it can be used on a half-built handle.
    std::memset(memory, 0, sizeof(VixVmpv));
    auto* h = new (memory) VixVmpv();
    h->Allocator = allocator;
    // 0 is a value that createMpv would pass on, so "not set" has to be negative, and it must be
    // in place before createMpv runs.
    h->WorkerCondition = -1;
    auto fail = [h]
    {
        vixvmpv_Destroy(h);
        return nullptr;
    };

    if (!createMpv(h)) return fail();

    h->Input = vixSjUni_Create(allocator, 0, VIXVMPV_INPUT_NODES);
    if (!h->Input)
    {
        report("E05070702M : Can't create SJ for input video.");
        return fail();
    }

    h->MaxWidth = config->MaxWidth;
    h->MaxHeight = config->MaxHeight;
    h->ExtraFrames = vixvmpvLib.ExtraFrames;
    h->PoolSize = vixvmpv_PoolSize(config->PoolFrames, h->ExtraFrames);
    h->RateNumerator = 29970;
    h->RateDenominator = 1000;
    const bool layoutOk = vixvmpv_FrameLayout(h->MaxWidth, h->MaxHeight, &h->Layout);
    const uint64_t arraySize = uint64_t(std::max(h->PoolSize, 0)) * recordSize;
    // The pool is empty when neither requested nor extra frames are given; the array size must
    // also fit a signed 32-bit number.
    if (h->PoolSize <= 0 || arraySize > 0x7FFFFFFF)
    {
        report("E05092801M : Can't allocate frame pool info array memory.", intptr_t(arraySize));
        return fail();
    }
    h->Pool = static_cast<VixVmpvPoolRecord*>(
        vixHeapIf_AllocFix(allocator, uint32_t(arraySize), "VixVmpv: FrmPoolInfoAry", 4));
    if (!h->Pool)
    {
        report("E05092801M : Can't allocate frame pool info array memory.", intptr_t(arraySize));
        return fail();
    }
    // vixvmpv_Destroy walks all PoolSize records, so those whose buffer was not reached must hold
    // null.
    std::memset(static_cast<void*>(h->Pool), 0, size_t(arraySize));
    // A frame size that the layout refused ends as a failed buffer in the first round of the loop,
    // reported with size 0.
    const uint32_t frameSize = layoutOk ? frameAllocation(h->Layout) : 0;
    for (int32_t i = 0; i < h->PoolSize; ++i)
    {
        uint8_t* buffer = layoutOk ? static_cast<uint8_t*>(vixHeapIf_AllocFix(
                                         allocator, frameSize, "VixVmpv: FrmPoolBuf", VIXVMPV_FRAME_ALIGN))
                                   : nullptr;
        if (!buffer)
        {
            report("E05070902M : Can't allocate frame pool memory.", intptr_t(frameSize));
            return fail();
        }
        h->Pool[i].Buffer = buffer;
        // The plain layout size, without the slack that was allocated behind it.
        h->Pool[i].Size = h->Layout.Size;
    }

    // One node for each record is enough, since a record travels between the lines as a single
    // chunk.
    h->PoolSj = vixSjUni_Create(allocator, 0, uint32_t(h->PoolSize));
    if (!h->PoolSj)
    {
        report("E05070903M : Can't create frame pool SJ.");
        return fail();
    }

    // Without a ring address RingSj and RingWork stay null.
    if (config->RingAddress)
    {
        h->RingWork =
            vixHeapIf_AllocFix(allocator, uint32_t(SJRBF_CalcWorkSize()), "VixVmpv: mpv_decfrm_sj", 4);
        if (!h->RingWork)
        {
            report("E2015050700M : Can't allocate SJRBF handle work memory.");
            return fail();
        }
        h->RingSj = SJRBF_CreateInWork(h->RingWork, SJRBF_CalcWorkSize());
        if (!h->RingSj)
        {
            report("E2014031001M : Failed to create SJRBF object due to exceeding the resource limit.");
            return fail();
        }
        // The ring memory remains the player's; only the work block allocated above belongs to
        // this handle.
        SJRBF_SetBuffer(h->RingSj, config->RingAddress, int32_t(config->RingSize),
                        int32_t(config->RingExtraSize));
        SJRBF_DisableLock(h->RingSj);
    }
    h->RingAddress = config->RingAddress;
    h->RingSize = config->RingSize;
    h->RingExtraSize = config->RingExtraSize;
    h->StartFrame = h->SkipRange = 0;
    h->SkipAllB = config->SkipAllB;
    // The pool lines are still empty here; vixvmpv_Start fills the free line.
    h->Status.store(VIXVDEC_STATUS_STOP);
    h->InUse = 1;
    return h;
}

void* vixvmpv_CreateEntry(VixHeapIf* allocator, const VixVdecConfig* config)
{
    // Only changes the result type to void*, the form in which the handle layer stores a codec.
    return vixvmpv_Create(allocator, config);
}

void vixvmpv_Destroy(VixVmpv* h)
{
    if (!h) return;
    h->InUse = 0;
    h->Status.store(VIXVDEC_STATUS_STOP);
    // Copied out because the handle that holds it is destroyed before its memory is freed.
    VixHeapIf* allocator = h->Allocator;
    // The object lives inside RingWork, so it has to go before that block is freed.
    if (h->RingSj) SJ_Destroy(h->RingSj);
    if (h->RingWork) vixHeapIf_Free(allocator, h->RingWork);
    if (h->PoolSj) vixSj_Destroy(sj(h->PoolSj));
    if (h->Pool)
    {
        for (int32_t i = 0; i < h->PoolSize; ++i)
            if (h->Pool[i].Buffer) vixHeapIf_Free(allocator, h->Pool[i].Buffer);
        vixHeapIf_Free(allocator, h->Pool);
    }
    if (h->Input) vixSj_Destroy(sj(h->Input));
    if (h->Mpv) MPV_Destroy(h->Mpv);
    // The handle was built with placement new, so its destructor must be called by hand before the
    // memory goes back.
    h->~VixVmpv();
    vixHeapIf_Free(allocator, h);
}

VixSj* vixvmpv_GetInputSj(VixVmpv* h)
{
    return h ? sj(h->Input) : nullptr;
}

int32_t vixvmpv_GetStatus(VixVmpv* h)
{
    return h ? h->Status.load() : VIXVDEC_STATUS_STOP;
}

void vixvmpv_Start(VixVmpv* h)
{
    if (!h) return;
    clearCounters(h);
    h->Status.store(VIXVDEC_STATUS_ANALYSING);
    // Any stop not yet carried out by vixvmpv_Execute is cancelled here.
    h->StopRequest.store(0);
    h->InputEnded = 0;
    h->Decoding.store(0);
    vixSj_Reset(sj(h->PoolSj));
    for (int32_t i = 0; i < h->PoolSize; ++i)
    {
        h->Pool[i].Info = {};
        h->Pool[i].ReturnLine = VIXVMPV_POOL_FREE;
        // The chunk's address is the record itself, which is how recordOf gets back to it. Every
        // record becomes free, including frames the caller had taken before, so old frame pointers
        // must not be used after a start.
        put(h->PoolSj, VIXVMPV_POOL_FREE, {reinterpret_cast<uint8_t*>(&h->Pool[i]), recordSize});
    }
    clearDecodeState(h);
    h->SectionType = 0;
    h->SequenceEnd = 0;
}

void vixvmpv_Stop(VixVmpv* h)
{
    if (!h) return;
    // Only asks for the stop: hand-outs and copies are refused from here on, and the next
    // vixvmpv_Execute that finds no decode running does the clearing.
    h->StopRequest.store(1);
    if (h->Mpv)
    {
        MPV_StopDecode(h->Mpv);
        // Tells vixvmpv_Execute to replace the decoder handle.
        h->MpvStopped = 1;
    }
}

void vixvmpv_TerminateInput(VixVmpv* h)
{
    // Lets vixvmpv_Execute leave the analysing state without a picture, and later reach the
    // complete state.
    if (h) h->InputEnded = 1;
}

int32_t vixvmpv_GetNumPictures(VixVmpv* h)
{
    return h ? h->PicturesPending.load() : 0;
}

int32_t vixvmpv_GetNumFrames(VixVmpv* h)
{
    return h ? poolCount(h, VIXVMPV_POOL_READY) : 0;
}

void vixvmpv_Execute(VixVmpv* h)
{
    if (!h) return;
    if (h->StopRequest.load())
    {
        // A decode is still running on this state; the request stays up and the next call tries
        // again.
        if (h->Decoding.load()) return;
        for (VixSjChunk c = take(h->Input, VIXVMPV_INPUT_QUEUED); !isEmpty(c);
             c = take(h->Input, VIXVMPV_INPUT_QUEUED))
            put(h->Input, VIXSJ_LINE_FREE, c);
        vixSj_Reset(sj(h->Input));
        clearCounters(h);
        h->PicturesSeen = 0;
        clearDecodeState(h);
        // The library handle stays stopped once told to: a fresh one decodes the next start's pictures.
        if (h->MpvStopped)
        {
            MPV_Destroy(h->Mpv);
            h->Mpv = nullptr;
            // createMpv has already set the error status; clearing the request keeps later calls
            // from repeating the attempt.
            if (!createMpv(h))
            {
                h->StopRequest.store(0);
                return;
            }
        }
        // Set before the request is cleared: in the other order handOut could see no request and a
        // status that is still DECODING.
        h->Status.store(VIXVDEC_STATUS_STOP);
        h->StopRequest.store(0);
        return;
    }
    int32_t status = h->Status.load();
    if (status != VIXVDEC_STATUS_ANALYSING && status != VIXVDEC_STATUS_DECODING) return;
    // At most six chunks a call, which bounds the time spent here; a 0 means no data, half a chunk
    // or a refused header, so trying again at once is pointless.
    for (int32_t i = 0; i < 6; ++i)
        if (!vixvmpv_AnalyzeInputChunk(h)) break;
    // The local status is updated too, so an ended input without pictures can go from analysing to
    // complete in this one call.
    if (status == VIXVDEC_STATUS_ANALYSING && (h->PicturesPending > 0 || h->InputEnded))
        h->Status.store(status = VIXVDEC_STATUS_DECODING);
    // Complete only when the frames have left the pool, since handOut refuses in any other state
    // than DECODING. With 300 pictures seen and 10 skipped, that is after 290 frames are taken.
    if (status == VIXVDEC_STATUS_DECODING && h->InputEnded &&
        vixSj_GetTotalSize(sj(h->Input), VIXSJ_LINE_DATA) == 0 &&
        h->FramesTaken.load() + h->PicturesSkipped >= h->PicturesSeen)
        h->Status.store(VIXVDEC_STATUS_COMPLETE);
}

int32_t vixvmpv_AnalyzeInputChunk(VixVmpv* h)
{
    VixSjChunk p = take(h->Input, VIXSJ_LINE_DATA);
    // 0 tells vixvmpv_Execute to stop for now; 1 means that a chunk was consumed, even a damaged
    // one.
    if (isEmpty(p)) return 0;
    VixVxfChunkHeader header;
    const bool readable = vixVxf_ParseChunkHeader(p.data, p.size, &header) != 0;
    VixSjChunk q{nullptr, 0};
    // ChunkSize does not count the first 8 bytes: a value of 1000 needs 1008 in all, so a first
    // part of 600 must be followed by at least 408. The 64-bit sum cannot wrap for a huge
    // ChunkSize.
    if (readable && p.size < uint64_t(header.ChunkSize) + 8)
    {
        // The rest of a chunk split at the ring's end is the next chunk of line 1.
        if (vixSj_GetTotalSize(sj(h->Input), VIXSJ_LINE_DATA) == 0)
        {
            // The second part has not arrived; the first goes back and is analysed anew on a later
            // call.
            vixSj_UngetChunk(sj(h->Input), VIXSJ_LINE_DATA, p);
            return 0;
        }
        q = take(h->Input, VIXSJ_LINE_DATA);
        if (uint64_t(p.size) + q.size < uint64_t(header.ChunkSize) + 8)
        {
            if (header.DataType == VIXVXF_DATA_STREAM)
                report("E07111401M : Video chunk might not be demuxed properly..\n");
            else if (header.DataType == VIXVXF_DATA_METADATA)
                report("E08121601M : Video meta chunk might not be demuxed properly.\n");
            // Consumed, so that their space goes back to the demultiplexer.
            put(h->Input, VIXSJ_LINE_FREE, p);
            put(h->Input, VIXSJ_LINE_FREE, q);
            return 1;
        }
    }
    switch (readable ? int32_t(header.DataType) : -1)
    {
    case VIXVXF_DATA_STREAM:
        h->SectionType = VIXVMPV_SECTION_STREAM;
        put(h->Input, VIXVMPV_INPUT_QUEUED, p);
        put(h->Input, VIXVMPV_INPUT_QUEUED, q);
        // Counted after both parts are queued, so whoever acts on this count finds the whole
        // picture on the line.
        ++h->PicturesPending;
        ++h->PicturesSeen;
        return 1;
    case VIXVXF_DATA_HEADER:
        // A header straight after pictures starts the next file of a chain: it closes the stream
        // section that had no end chunk, so that the next file's frames carry the next file number.
        if (h->SectionType == VIXVMPV_SECTION_STREAM) recordSectionEnd(h);
        // Set before the callback: a refused header is analysed again, and must not close the
        // stream section a second time.
        h->SectionType = VIXVMPV_SECTION_HEADER;
        // Without a callback the header counts as accepted. The callback sees the first part only.
        if (h->HeaderCallback && h->HeaderCallback(h->HeaderObject, &p, 0) != 1)
        {
            unget(h->Input, VIXSJ_LINE_DATA, p, q);
            return 0;
        }
        break;
    case VIXVXF_DATA_SECTION_END:
        // The same end chunk closes either kind of section, so the type seen last decides what it
        // means.
        if (h->SectionType == VIXVMPV_SECTION_HEADER)
        {
            h->SequenceEnd = 0;
            if (h->HeaderEndCallback) h->HeaderEndCallback(h->HeaderEndObject);
        }
        else if (h->SectionType == VIXVMPV_SECTION_STREAM)
        {
            recordSectionEnd(h);
            h->SectionType = 0; // closed: a following header does not end it again
        }
        break;
    case VIXVXF_DATA_METADATA:
        h->SectionType = VIXVMPV_SECTION_METADATA;
        break;
    default: // an unreadable header: passed on like any chunk that is not a picture
        break;
    }
    // Behind pending pictures, so that chunks go back in their order.
    const int32_t line = h->PicturesPending > 0 ? int32_t(VIXVMPV_INPUT_QUEUED) : int32_t(VIXSJ_LINE_FREE);
    put(h->Input, line, p);
    put(h->Input, line, q);
    return 1;
}

void vixvmpv_SkipFrame(VixVmpv* h)
{
    // With all B pictures skipped already, a single request would add nothing but would still
    // shift the frame times.
    if (!h || h->SkipAllB) return;
    ++h->SkipRequests;
    ++h->PendingBSkips;
}

// ---- frames --------------------------------------------------------------------------------------------

uint8_t* vixvmpv_ReferFrame(VixVmpv* h, VixVdecFrameInfo* info)
{
    // The frame stays on the ready line, so repeated calls show the same one until it is taken.
    return handOut(h, false, info) ? info->Buffer : nullptr;
}

uint8_t* vixvmpv_GetFramePointer(VixVmpv* h, VixVdecFrameInfo* info)
{
    // The frame leaves the ready line and must come back through vixvmpv_ReleaseFramePointer, or
    // the pool runs short.
    return handOut(h, true, info) ? info->Buffer : nullptr;
}

void vixvmpv_ReleaseFramePointer(VixVmpv* h, const VixVdecFrameInfo* info)
{
    if (!h) return;
    // Only the buffer address identifies the frame; a null info, or a frame already released, ends
    // in the report.
    if (!releaseBuffer(h, info ? info->Buffer : nullptr))
        report("E11120202M : Failed vixVdec_ReleaseFramePointer().");
}

int32_t vixvmpv_CopyFrame(VixVmpv* h, const VixVdecPlaneSet* planes, const VixVdecFrameInfo* holder)
{
    return copyFrame(h, planes, holder ? holder->Buffer : nullptr, true);
}

uint8_t* vixvmpv_ReferAlphaFrame(VixVmpv* h, VixAlphaDecFrameInfo* info)
{
    VixVdecFrameInfo full;
    if (!info || !handOut(h, false, &full)) return nullptr;
    toAlpha(full, info);
    return info->Buffer;
}

uint8_t* vixvmpv_GetAlphaFramePointer(VixVmpv* h, VixAlphaDecFrameInfo* info)
{
    VixVdecFrameInfo full;
    // info is tested first: otherwise a null would take a frame whose address the caller never
    // learns.
    if (!info || !handOut(h, true, &full)) return nullptr;
    toAlpha(full, info);
    return info->Buffer;
}

void vixvmpv_ReleaseAlphaFramePointer(VixVmpv* h, const uint8_t* buffer, uint32_t)
{
    if (!h) return;
    if (!releaseBuffer(h, buffer)) report("E11120202M : Failed vixVdec_ReleaseFramePointer().");
}

int32_t vixvmpv_CopyAlphaFrame(VixVmpv* h, const VixVdecPlaneSet* planes, const VixAlphaDecFrameInfo* holder)
{
    return copyFrame(h, planes, holder ? holder->Buffer : nullptr, false);
}

void vixvmpv_GetExtraInfo(VixVmpv*, VixVdecExtraInfo* record)
{
    if (record) record->Field0 = record->Field1 = 0;
}

void vixvmpv_GetSectionEndTime(VixVmpv* h, int32_t section, int64_t* time, int32_t* timeUnit)
{
    if (!h) return;
    if (timeUnit) *timeUnit = int32_t(h->RateNumerator);
    if (!time) return;
    // Section counts finished sections from 1, so 0 stands for the very beginning.
    if (section == 0)
    {
        *time = 0;
        return;
    }
    const std::lock_guard guard(h->SectionLock);
    // Without a match the newest entry answers. That is the last slot of a full array, or the last
    // filled one otherwise.
    const VixVmpvSection* entry = &h->Sections[VIXVMPV_SECTIONS - 1];
    if (h->SectionEntries > 0 && h->SectionEntries < VIXVMPV_SECTIONS)
        entry = &h->Sections[h->SectionEntries - 1];
    // Number starts at 0, hence the + 1: section 1 finds the entry with Number 0. If that ends at
    // frame 300 and the rate is 30000 / 1001, the time is 300300 in units of 1 / 30000 s, or 10.01
    // s.
    for (int32_t i = 0; i < h->SectionEntries; ++i)
        if (h->Sections[i].Number + 1 == section)
        {
            entry = &h->Sections[i];
            break;
        }
    *time = int64_t(entry->EndFrame) * h->RateDenominator;
}

void vixvmpv_GetPoolStatus(VixVmpv* h, int32_t* pending, int32_t* ready, int32_t* released, int32_t* taken,
                           int32_t* free)
{
    const bool ok = h != nullptr;
    if (pending) *pending = ok ? h->PicturesPending.load() : 0;
    if (ready) *ready = ok ? poolCount(h, VIXVMPV_POOL_READY) : 0;
    // The chunk in Held is on no line, so it is added by hand. The counts are read one after
    // another, so a frame that moves meanwhile may be counted twice or missed.
    if (released) *released = ok ? poolCount(h, VIXVMPV_POOL_HELD) + (isEmpty(h->Held) ? 0 : 1) : 0;
    if (taken) *taken = ok ? poolCount(h, VIXVMPV_POOL_TAKEN) : 0;
    if (free) *free = ok ? poolCount(h, VIXVMPV_POOL_FREE) : 0;
}

// ---- settings ------------------------------------------------------------------------------------------

void vixvmpv_SetFrameRate(VixVmpv* h, uint32_t numerator, uint32_t denominator)
{
    if (!h) return;
    // Times are computed from the frame number, not added up, so a new rate shifts the whole time
    // line, including section ends.
    h->RateNumerator = numerator;
    h->RateDenominator = denominator;
}

void vixvmpv_SetStartFrame(VixVmpv* h, int32_t first, int32_t skipRange)
{
    if (!h) return;
    // Zero and negative values both leave frame numbers starting at 0.
    h->StartFrame = first;
    h->SkipRange = skipRange;
}

void vixvmpv_SetHeaderCallback(VixVmpv* h, VixVdecHeaderCallback function, void* object)
{
    if (!h) return;
    h->HeaderCallback = function;
    h->HeaderObject = object;
}

void vixvmpv_SetMpvCondition(VixVmpv* h, int32_t value)
{
    if (!h) return;
    // Remembered as well as applied, because createMpv needs it again for the handle made after a
    // stop.
    h->WorkerCondition = value;
    if (h->Mpv) MPV_SetCond(h->Mpv, 13, value);
}

void vixvmpv_SetWorkers(VixVmpv*, int32_t count, const uint64_t* masks, const int32_t* priorities)
{
    // The handle is ignored: the worker settings hold for the whole library, not for one stream.
    vixvmpv_ConfigureWorkers(count, masks, priorities);
}

void vixvmpv_SetBPictureSkip(VixVmpv* h, int32_t mode)
{
    if (h) h->SkipAllB = mode;
}

void vixvmpv_SetHeaderEndCallback(VixVmpv* h, VixVdecCallback function, void* object)
{
    if (!h) return;
    h->HeaderEndCallback = function;
    h->HeaderEndObject = object;
}

void vixvmpv_MpvErrorCallback(void*, uint32_t)
{
    // Both arguments are ignored, so an error is reported without changing the handle's status.
    report("E07111401M : An error occurred while decoding picture data in MPV module.");
}

// ---- the two tables ------------------------------------------------------------------------------------

namespace
{

// An entry of a handle slot: the codec handle arrives as void*.
template <auto F>
struct Thunk
{
    // Chosen for a null entry, which leaves the slot empty; the dispatchers then answer 0.
    static constexpr std::nullptr_t value = nullptr;
};
template <typename R, typename... A, R (*F)(VixVmpv*, A...)>
struct Thunk<F>
{
    // Gives each function the void* signature of its slot, so the table needs no function pointer
    // casts.
    static R call(void* codec, A... arguments) { return F(static_cast<VixVmpv*>(codec), arguments...); }
    static constexpr auto value = &call;
};

// These operations take no codec handle, so the function goes in unchanged.
#define VIXDEC_TABLE_SLOT(slot, Name, Result, Parameters, Entry) Entry,
#define VIXDEC_SLOT(slot, Name, Result, Parameters, Arguments, Entry) Thunk<Entry>::value,
// The list that declares the table's fields also fills them here, so the order of entries and
// fields stays the same.
const VixVdecTable videoTable = {
#include "vix/mpeg/VixVdecSlots.def"
};
const VixAlphaDecTable alphaTable = {
#include "vix/mpeg/VixAlphaDecSlots.def"
};
#undef VIXDEC_TABLE_SLOT
#undef VIXDEC_SLOT

} // namespace

const VixVdecTable* vixvmpv_GetVideoInterface()
{
    recordedBanner = vmpvBanner;
    return &videoTable;
}

const VixAlphaDecTable* vixvmpv_GetAlphaInterface()
{
    return &alphaTable;
}

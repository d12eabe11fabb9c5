// Slice workers: up to seven threads shared by all handles; a picture's slice rows are queued by one
// scan and pulled by the caller and the workers, each on its own copy of the handle and stream joint.
// The threads start with the first picture that is decoded in parallel, as many as its rows and the
// machine's processors can use (more join when a later picture has more rows), so a movie without
// video, or decoded serially, starts none.
#include "port/sys/Cpu.h"
#include "vix/base/VixWorker.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMacroblock.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{
constexpr int32_t kThreads = 7;
constexpr int32_t kEntries = 150;
constexpr int32_t kGroups = 32;
constexpr int32_t kUnset = 0x5A5A5A5A;
constexpr size_t kSjBytes = sizeof(SJRBF_OBJ) > sizeof(SJMEM_OBJ) ? sizeof(SJRBF_OBJ) : sizeof(SJMEM_OBJ);

struct SjCopy
{
    alignas(16) uint8_t bytes[kSjBytes];
    SJ sj() { return reinterpret_cast<SJ>(bytes); }
};

size_t sjSize(SJ sj)
{
    return std::memcmp(SJ_GetUuid(sj), SJMEM_Uuid, 16) == 0 ? sizeof(SJMEM_OBJ) : sizeof(SJRBF_OBJ);
}

struct SliceEntry
{
    int32_t offset;
    int32_t errors;
    int32_t resumed;
    int32_t first;
    int32_t highest;
    int32_t complete; // a routine job's group reached the picture's last macroblock
};

struct JobArgs
{
    MpvWorkerGroup* group;
    MpvHandle* handle;
    SjCopy stream;
    void* context; // a routine job's context, with its routines
    const MpvSliceRoutines* routines;
};
} // namespace

struct MpvWorkerGroup
{
    int32_t inUse;
    int32_t mask;
    int32_t abort;
    int32_t next;
    int32_t limit;
    int32_t queued;
    int32_t inRows; // participants between asking for an entry and finishing its row
    size_t sjBytes;
    SjCopy scanner;
    SjCopy tmpl;
    int32_t jobs[kThreads];
    JobArgs args[kThreads + 1];
    SliceEntry entries[kEntries];
};

namespace
{
struct WorkerThread
{
    alignas(16) uint8_t work[VIXDLG_WORK_SIZE];
    VixDlg* dlg;  // published (atomic builtins) once the thread runs
    int32_t slot; // 0-31 takes part; 32 and more excluded
    int32_t priority;
};

int32_t startCount = 0;
int32_t processors = 1;
WorkerThread threads[kThreads];
alignas(16) uint8_t lockWork[VIXCRS_WORK_SIZE];
VixCrs* workerLock = nullptr;
MpvWorkerGroup groups[kGroups];
std::mutex startLock; // threads are started by whichever decoding thread first needs them
int32_t started = 0;  // threads created so far (under startLock)

VixDlg* workerOf(int32_t k)
{
    return __atomic_load_n(&threads[k].dlg, __ATOMIC_ACQUIRE);
}

// Starts threads until a picture of `rows` slice rows can use them all: one row for the caller, no
// more threads than the other processors, and none that the worker mask leaves out.
void ensureWorkers(int32_t rows)
{
    int32_t taking = 0;
    while (taking < kThreads && __atomic_load_n(&threads[taking].slot, __ATOMIC_RELAXED) < 32)
        ++taking;
    const int32_t wanted = std::min({taking, processors - 1, rows - 1});
    if (wanted <= __atomic_load_n(&started, __ATOMIC_ACQUIRE)) return;
    std::lock_guard<std::mutex> hold(startLock);
    for (int32_t k = started; k < wanted; ++k)
    {
        WorkerThread& t = threads[k];
        VixDlg* dlg = VIXDLG_Create(t.work, sizeof t.work);
        if (!dlg)
        {
            mpv_Report(nullptr, MPV_ERR_WORKER_START);
            break;
        }
        t.priority = VIXDLG_GetPriority(dlg);
        __atomic_store_n(&t.dlg, dlg, __ATOMIC_RELEASE);
        __atomic_store_n(&started, k + 1, __ATOMIC_RELEASE);
    }
}

// The thread settings are process-wide: a host sets them when a player starts while another player's
// picture decode applies them on its decoding thread.
std::mutex threadAttrLock;

void applyThreadAttr()
{
    MpvThreadAttr attrs[kThreads];
    int32_t count;
    {
        std::lock_guard<std::mutex> lock(threadAttrLock);
        count = std::min(mpvLib.threadAttrCount, kThreads);
        std::copy(mpvLib.threadAttr, mpvLib.threadAttr + count, attrs);
    }
    for (int32_t k = 0; k < count; ++k)
    {
        VixDlg* dlg = workerOf(k);
        if (!dlg) continue;
        const MpvThreadAttr& a = attrs[k];
        VIXDLG_SetAffinityMask(dlg,
                               a.affinityMask == uint64_t(kUnset) ? 0xFFFFFFFFu : uint32_t(a.affinityMask));
        VIXDLG_SetPriority(dlg, a.priority == kUnset ? threads[k].priority : a.priority);
    }
}

// Copies a handle into slot `index` after it and points the copy's internal pointers into itself.
MpvHandle* cloneHandle(MpvHandle* h, int32_t index)
{
    auto* copy = reinterpret_cast<MpvHandle*>(reinterpret_cast<uint8_t*>(h) + size_t(index) * MPV_SLOT_SIZE);
    std::memcpy(static_cast<void*>(copy), h, sizeof(MpvHandle));
    copy->state = MPV_STATE_WORKER;
    MpvDecodeContext& c = copy->ctx;
    for (int i = 0; i < 6; ++i)
        c.outBlocks[i] = copy->outputBlocks[i];
    c.f32Job.coefBlocks = c.coefBlocksF32[0];
    c.f32Job.workArea = c.workArea;
    c.f32Job.outBlocks = c.outBlocks;
    return copy;
}

void doneRow(MpvWorkerGroup* g)
{
    __atomic_fetch_sub(&g->inRows, 1, __ATOMIC_RELEASE);
}

// Once the caller's own share is done, the rows the workers still decode: completing a job waits on
// the worker's lock, whose polling sleeps longer than a row takes, so the caller watches the count
// first (spinning, then yielding) and completes the jobs when they have nothing left to do.
void awaitRows(MpvWorkerGroup* g)
{
    for (int round = 0; __atomic_load_n(&g->inRows, __ATOMIC_ACQUIRE) != 0; ++round)
    {
        if (round >= 2048) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
        else
            __builtin_ia32_pause();
#endif
    }
}

// Takes the next queued entry and positions the job's stream copy at it; null when none is left or
// the group was aborted. One atomic step hands out an entry: the queue, its limit and the template
// are written before the jobs are posted and only read while they run.
SliceEntry* takeEntry(JobArgs* a)
{
    MpvWorkerGroup* g = a->group;
    if (__atomic_load_n(&g->abort, __ATOMIC_ACQUIRE)) return nullptr;
    // Counted before the entry is asked for and until its row is done (doneRow), so that no row is
    // in progress once the count is 0 and the queue is used up.
    __atomic_fetch_add(&g->inRows, 1, __ATOMIC_ACQ_REL);
    const int32_t index = __atomic_fetch_add(&g->next, 1, __ATOMIC_RELAXED);
    if (index >= g->queued || index >= g->limit)
    {
        doneRow(g);
        return nullptr;
    }
    std::memcpy(a->stream.bytes, g->tmpl.bytes, g->sjBytes);
    SliceEntry* e = &g->entries[index];
    mpv_SjSkipAll(a->stream.sj(), SJ_LIN_DATA, e->offset);
    return e;
}

void sliceJob(void* user)
{
    auto* a = static_cast<JobArgs*>(user);
    MpvHandle* h = a->handle;
    while (SliceEntry* entry = takeEntry(a))
    {
        SliceEntry& e = *entry;
        MpvSliceResult r;
        mpv_DecodeSliceRow(h, a->stream.sj(), &r);
        e.errors = r.errors + r.clamped;
        e.resumed = r.resumed;
        e.first = r.first;
        e.highest = r.highest;
        doneRow(a->group);
        if (r.complete) break;
    }
}
} // namespace

int32_t mpv_StartWorkers()
{
    if (++startCount > 1) return startCount;
    processors = port::sys::cpuCount();
    if (processors <= 1) return processors;
    workerLock = VIXCRS_Create(lockWork, sizeof lockWork);
    std::memset(static_cast<void*>(groups), 0, sizeof groups);
    VIXDLG_Initialize();
    for (int32_t k = 0; k < kThreads; ++k)
    {
        threads[k].dlg = nullptr;
        threads[k].slot = k;
        threads[k].priority = 0;
    }
    started = 0;
    return kThreads;
}

void mpv_StopWorkers()
{
    if (startCount <= 0) return;
    if (--startCount > 0 || processors <= 1) return;
    VIXCRS_Destroy(workerLock);
    workerLock = nullptr;
    std::lock_guard<std::mutex> hold(startLock);
    for (int32_t k = kThreads - 1; k >= 0; --k)
        if (threads[k].dlg)
        {
            VIXDLG_Destroy(threads[k].dlg);
            threads[k].dlg = nullptr;
        }
    started = 0;
    VIXDLG_Finalize();
}

uint32_t MPV_SetThreadAttr(int32_t count, const MpvThreadAttr* entries)
{
    if (count < 0 || (count > 0 && entries == nullptr)) return 0;
    std::lock_guard<std::mutex> lock(threadAttrLock);
    mpvLib.threadAttrCount = std::min(count, kThreads);
    for (int32_t i = 0; i < mpvLib.threadAttrCount; ++i)
        mpvLib.threadAttr[i] = entries[i];
    return uint32_t(mpvLib.threadAttrCount);
}

MpvWorkerGroup* mpv_AcquireWorkerGroup()
{
    if (startCount <= 0 || processors <= 1) return nullptr;
    for (MpvWorkerGroup& g : groups)
        if (!g.inUse)
        {
            std::memset(static_cast<void*>(&g), 0, sizeof g);
            g.inUse = 1;
            g.mask = kUnset;
            return &g;
        }
    mpv_Report(nullptr, MPV_ERR_NO_WORKER_GROUP);
    return nullptr;
}

void mpv_ReleaseWorkerGroup(MpvWorkerGroup* g)
{
    if (g) g->inUse = 0;
}

void mpv_SetWorkerMask(MpvWorkerGroup* g, int32_t mask)
{
    if (!g || g->mask == mask) return;
    g->mask = mask;
    // The slot numbers are process-wide (the last mask set decides for every group); handles on
    // different threads set them under the worker lock and read them atomically.
    if (workerLock) VIXCRS_Enter(workerLock);
    int32_t position = -1, used = 0;
    for (int32_t k = 0; k < kThreads; ++k)
    {
        int32_t found = -1;
        if (used < processors - 1)
            for (int32_t b = position + 1; b < 32; ++b)
                if (uint32_t(mask) & (1u << b))
                {
                    found = b;
                    break;
                }
        if (found >= 0)
        {
            __atomic_store_n(&threads[k].slot, found, __ATOMIC_RELAXED);
            position = found;
            ++used;
        }
        else
            __atomic_store_n(&threads[k].slot, 32 + k, __ATOMIC_RELAXED);
    }
    if (workerLock) VIXCRS_Leave(workerLock);
}

int32_t mpv_WorkerSlotForTest(int32_t k)
{
    return k >= 0 && k < kThreads ? __atomic_load_n(&threads[k].slot, __ATOMIC_RELAXED) : -1;
}

void mpv_AbortWorkerGroup(MpvWorkerGroup* g)
{
    if (!g) return;
    __atomic_store_n(&g->abort, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&g->next, kEntries, __ATOMIC_RELAXED);
}

void mpv_DecodeSliceRow(MpvHandle* h, SJ sj, MpvSliceResult* result)
{
    *result = {0, 0, 0, -1, -1, 0};
    int32_t code = 0;
    if (!(mpv_SjNextDelimCode(sj, &code) & MPV_DLM_SLICE)) return;
    const int32_t row = code;
    h->firstMb = h->highestMb = -1;
    const int32_t errorsBefore = h->err.errorCount, resumedBefore = h->err.resumedCount;
    for (;;)
    {
        MpvSliceResult s;
        mpv_DecodeSlice(h, sj, &s);
        result->clamped += s.clamped;
        if (result->first < 0) result->first = s.first;
        result->highest = s.highest;
        result->complete = s.complete;
        if (s.complete || __atomic_load_n(&h->stop, __ATOMIC_ACQUIRE)) break;
        if (s.errors != 0 && h->ctx.conditions[MpvCondition_ContinueAfterSliceErrors] == 0) break;
        if (mpv_SjSeekDelim(h, MPV_DLM_ALL, sj) != 0) break;
        if (!(mpv_SjNextDelimCode(sj, &code) & MPV_DLM_SLICE) || code != row) break;
    }
    result->errors = h->err.errorCount - errorsBefore;
    result->resumed = h->err.resumedCount - resumedBefore;
}

void mpv_ConcealRange(MpvHandle* h, int32_t highest, int32_t address)
{
    h->highestMb = highest;
    mpv_SetAddress(h, address);
    h->conceal(h, highest, address);
}

namespace
{
// Copies sj into the scanner and the template and queues one entry per run of equal slice start
// codes (at most 150: one more counts an error). Returns the bytes the scanner started with, or -1
// when ordered and a code falls below the one before.
int32_t scanGroups(MpvWorkerGroup* g, SJ sj, bool ordered, int32_t* slices, int32_t* errors)
{
    g->sjBytes = sjSize(sj);
    SJ_Lock();
    std::memcpy(g->scanner.bytes, sj, g->sjBytes);
    std::memcpy(g->tmpl.bytes, sj, g->sjBytes);
    SJ_Unlock();
    SJ scanner = g->scanner.sj();
    const int32_t total = SJ_GetNumData(scanner, SJ_LIN_DATA);
    int32_t last = -1;
    __atomic_store_n(&g->next, 0, __ATOMIC_RELAXED);
    g->limit = kEntries;
    g->queued = 0;
    for (;;)
    {
        int32_t code = 0;
        if (!(mpv_SjNextDelimCode(scanner, &code) & MPV_DLM_SLICE)) break;
        // Two entries of one row would write the same pixels from two threads.
        if (ordered && code < last) return -1;
        ++*slices;
        if (code != last)
        {
            last = code;
            if (g->queued == kEntries)
            {
                ++*errors;
                break;
            }
            g->entries[g->queued++] = {total - SJ_GetNumData(scanner, SJ_LIN_DATA), 0, 0, -1, -1, 0};
        }
        mpv_SjSkipAll(scanner, SJ_LIN_DATA, 4);
    }
    return total;
}

void routineJob(void* user)
{
    auto* a = static_cast<JobArgs*>(user);
    while (SliceEntry* entry = takeEntry(a))
    {
        SliceEntry& e = *entry;
        MpvSliceGroupResult r;
        const int32_t complete = a->routines->decodeGroup(a->context, a->stream.sj(), &r);
        e.errors = r.syntaxErrors + r.predictionErrors;
        e.resumed = r.reserved;
        e.first = r.firstStartedMb;
        e.highest = r.lastStartedMb;
        e.complete = complete;
        doneRow(a->group);
        if (complete) break;
    }
}
} // namespace

void mpv_RunSliceJob(MpvWorkerGroup* g, SJ sj, MpvSliceJob* job)
{
    job->done = job->errors = job->tolerated = 0;
    job->sliceCount = job->lastGroupOpen = 0;
    if (!g) return;
    if (g->mask == 0 || g->mask == kUnset) return;
    job->done = 1;
    if (__atomic_load_n(&g->abort, __ATOMIC_ACQUIRE)) return;
    int32_t slices = 0, errors = 0;
    const int32_t total = scanGroups(g, sj, false, &slices, &errors);
    ensureWorkers(g->queued);
    applyThreadAttr();
    g->limit = g->queued;

    int32_t posted[kThreads];
    for (int32_t k = 0; k < kThreads; ++k)
    {
        posted[k] = -1;
        if (!workerOf(k) || __atomic_load_n(&threads[k].slot, __ATOMIC_RELAXED) >= 32) continue;
        JobArgs& a = g->args[k + 1];
        a.group = g;
        a.routines = job->routines;
        a.context = job->routines->makeWorker(job->context, k + 1);
        posted[k] = VIXDLG_Request(workerOf(k), routineJob, &a);
    }
    g->args[0].group = g;
    g->args[0].routines = job->routines;
    g->args[0].context = job->context;
    routineJob(&g->args[0]);
    const bool aborted = __atomic_load_n(&g->abort, __ATOMIC_ACQUIRE) != 0;
    if (aborted)
        for (int32_t k = 0; k < kThreads; ++k)
            if (posted[k] >= 0) job->routines->stopWorker(g->args[k + 1].context);
    awaitRows(g);
    for (int32_t k = 0; k < kThreads; ++k)
        if (posted[k] >= 0) VIXDLG_Complete(workerOf(k), posted[k]);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, total - SJ_GetNumData(g->scanner.sj(), SJ_LIN_DATA));

    if (!aborted)
    {
        // Gaps between groups and after the last one, on the caller with the main context.
        // A picture that some group finished has no end gap, even when nothing tracked the started
        // macroblocks (concealment off).
        int32_t b = -1;
        bool complete = false;
        for (int32_t i = 0; i < g->queued; ++i)
        {
            const SliceEntry& e = g->entries[i];
            if (b + 1 < e.first) job->routines->concealGap(job->context, b, e.first);
            b = std::max(b, e.highest);
            complete = complete || e.complete;
        }
        if (!complete && b < job->lastMbAddress)
        {
            ++errors;
            job->routines->concealGap(job->context, b, job->lastMbAddress + 1);
        }
    }
    int32_t tolerated = 0;
    for (int32_t i = 0; i < g->queued; ++i)
    {
        errors += g->entries[i].errors;
        tolerated += g->entries[i].resumed;
    }
    job->errors = errors;
    job->tolerated = tolerated;
    job->sliceCount = uint16_t(slices);
    const SliceEntry* lastGroup = g->queued > 0 ? &g->entries[g->queued - 1] : nullptr;
    bool earlierErrors = false;
    for (int32_t i = 0; i + 1 < g->queued; ++i)
        earlierErrors = earlierErrors || g->entries[i].errors != 0;
    job->lastGroupOpen =
        !lastGroup || (!earlierErrors && !lastGroup->complete && lastGroup->highest < job->lastMbAddress);
}

int32_t mpv_DecodePictureParallel(MpvHandle* h, SJ sj, int32_t* taken)
{
    auto* g = static_cast<MpvWorkerGroup*>(h->workerGroup);
    *taken = 0;
    mpv_SetWorkerMask(g, h->ctx.conditions[MpvCondition_SliceCpuMask]);
    if (g->mask == 0 || g->mask == kUnset) return 0;
    // Rows past 150 would not be queued, and the first I picture's spatial fill reads rows that other
    // threads write: both decode serially.
    const int32_t mode = h->ctx.conditions[MpvCondition_ConcealMode];
    if (h->picAtr.mbRows > kEntries) return 0;
    if (h->pictureCount == 1 && h->picAtr.pictureCodingType == 1 && (mode == 1 || mode == 3)) return 0;
    if (__atomic_load_n(&g->abort, __ATOMIC_ACQUIRE))
    {
        *taken = 1;
        return 0;
    }

    int32_t slices = 0, errors = 0;
    const int32_t total = scanGroups(g, sj, true, &slices, &errors);
    if (total < 0) return 0;
    SJ scanner = g->scanner.sj();
    *taken = 1;
    ensureWorkers(g->queued);
    applyThreadAttr();
    g->limit = g->queued;

    const MpvErrInfo before = h->err;
    int32_t posted[kThreads];
    for (int32_t k = 0; k < kThreads; ++k)
    {
        posted[k] = -1;
        if (!workerOf(k) || __atomic_load_n(&threads[k].slot, __ATOMIC_RELAXED) >= 32) continue;
        g->args[k + 1].group = g;
        g->args[k + 1].handle = cloneHandle(h, k + 1);
        posted[k] = VIXDLG_Request(workerOf(k), sliceJob, &g->args[k + 1]);
    }
    g->args[0].group = g;
    g->args[0].handle = h;
    sliceJob(&g->args[0]);
    const bool aborted = __atomic_load_n(&g->abort, __ATOMIC_ACQUIRE) != 0;
    if (aborted)
        for (int32_t k = 0; k < kThreads; ++k)
            if (posted[k] >= 0) __atomic_store_n(&g->args[k + 1].handle->stop, 1, __ATOMIC_RELEASE);
    awaitRows(g);
    for (int32_t k = 0; k < kThreads; ++k)
        if (posted[k] >= 0) VIXDLG_Complete(workerOf(k), posted[k]);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, total - SJ_GetNumData(scanner, SJ_LIN_DATA));

    // The counts come from the entries alone: the caller's own jobs counted into its record.
    h->err.errorCount = before.errorCount;
    h->err.resumedCount = before.resumedCount;
    if (!aborted)
    {
        int32_t prev = -1;
        for (int32_t i = 0; i < g->queued; ++i)
        {
            const SliceEntry& e = g->entries[i];
            if (e.first >= 0 && prev + 1 < e.first) mpv_ConcealRange(h, prev, e.first);
            prev = std::max(prev, e.highest);
        }
        if (prev < h->lastMbAddress)
        {
            ++errors;
            mpv_ConcealRange(h, prev, h->lastMbAddress + 1);
        }
    }
    for (int32_t i = 0; i < g->queued; ++i)
    {
        errors += g->entries[i].errors;
        h->err.resumedCount += g->entries[i].resumed;
    }
    h->err.errorCount += errors;
    h->sliceCount = slices;
    mpv_SetAddress(h, h->lastMbAddress);
    return 0;
}

// Player core: library state, codec registry, delegate parameters, handle creation and the setters.
#include "vix/mpeg/VixVmpv.h"
#include "vix/mpeg2/M2v.h"
#include "vix/player/VixMvPlyInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{

constexpr const char* banner = "\nvixMvPly/PCx64 Ver.4.05.11 Build:Jun  1 2016 13:19:17\n";

// State shared by all handles. InitCount counts nested vixMvPly_Initialize calls, and Lock is
// built inside LockWork, so the library lock needs no allocator.
struct Library
{
    int32_t InitCount;
    alignas(8) uint8_t LockWork[VIX_CS_WORK_SIZE];
    VixCs* Lock;
    const char* Banner;
};
Library library;

// Changed only by initialisation and finalisation (one thread).
struct Registry
{
    // Entries 0 to Count-1 are in use without gaps, and searches run over that range in order of
    // attachment.
    int16_t Count;
    VixMvPlyCodecEntry Entries[VIXMVPLY_MAX_CODECS];
};
Registry registry;
// Set by vixMvPly_AttachM2vCodec. vixMvPly_Finalize clears the registry but leaves this flag as it
// is.
int32_t m2vAttached = 0;
std::atomic<int32_t> audioWaitDisabled{0};

VixMvPlyDelegateParameters defaultDelegate;
// Once this is 1, applyBuiltInDelegate no longer touches defaultDelegate, so the host's values
// survive later reads.
int32_t defaultDelegateSet = 0;

// Given arrays are read for VIXMVPLY_MAX_WORKERS slots whatever count says, so they must be that
// long. A null array marks its slots as unset.
void fillDelegate(VixMvPlyDelegateParameters* d, int32_t count, const uint64_t* masks,
                  const int32_t* priorities)
{
    count = std::clamp(count, 0, int32_t(VIXMVPLY_MAX_WORKERS));
    d->NumWorkers = count;
    int32_t mask = 0;
    // One bit per worker, for the first seven at most: a count of 3 gives mask 7, a count of 7 or
    // more gives 127.
    for (int32_t i = 0; i < std::min(count, 7); ++i)
        mask |= 1 << i;
    d->WorkerMask = mask;
    for (int32_t i = 0; i < VIXMVPLY_MAX_WORKERS; ++i)
    {
        d->AffinityMasks[i] = masks ? masks[i] : uint64_t(VIXMVPLY_UNSET_ENTRY);
        d->Priorities[i] = priorities ? priorities[i] : VIXMVPLY_UNSET_ENTRY;
    }
}

// Writes the built-in values on each call until the host sets its own, so the getter works without
// any prior setup. The mask of -1 has every bit set, unlike the one fillDelegate builds.
void applyBuiltInDelegate()
{
    if (defaultDelegateSet) return;
    defaultDelegate.NumWorkers = 7;
    defaultDelegate.WorkerMask = -1;
    for (int32_t i = 0; i < VIXMVPLY_MAX_WORKERS; ++i)
    {
        defaultDelegate.AffinityMasks[i] = VIXMVPLY_UNSET_ENTRY;
        defaultDelegate.Priorities[i] = VIXMVPLY_UNSET_ENTRY;
    }
}

// Caller memory handed out item by item. Every item reserves its size plus its slack, whatever its
// actual padding, so the size query is exact for any start address.
struct Carver
{
    // At and Left move together: what take() adds to one it subtracts from the other, so the
    // remaining range stays inside the caller's block.
    uint8_t* At;
    uint64_t Left;
    // Slack serves as the alignment too and must be zero or a power of two. With At ending in 3,
    // slack 8 and size 16, the item starts at the address ending in 8, five bytes on, and At moves
    // by 24, which covers the item.
    void* take(uint64_t size, uint32_t slack)
    {
        // The sum is 64 bits wide, so a large size can't wrap round and pass the test. On failure
        // nothing is reserved.
        if (size + slack > Left) return nullptr;
        auto* start = At;
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + slack - 1) &
                                                   ~uintptr_t(slack - 1));
        // With no slack the rounding mask is meaningless, so the item starts just where the last
        // reservation ended.
        if (slack == 0) aligned = start;
        At += size + slack;
        Left -= size + slack;
        return aligned;
    }
};

constexpr uint32_t itemSlack = 8;

// Shared by the size query and by creation in caller memory. Both must use the same numbers, or a
// block of the queried size could be too small.
struct HandleSizes
{
    uint32_t Record, Lock, Heap, Analysis, Dmx, HeaderOut, MemoryLine, Fixed, Delegate;
};

// The arguments here must match the configurations in vixMvPly_CreateWithWork. If a node count or
// buffer size changes there, it has to change here too.
HandleSizes handleSizes(uint32_t fixedSize)
{
    HandleSizes s;
    s.Record = sizeof(VixMvPly);
    s.Lock = VIX_CS_WORK_SIZE;
    s.Heap = VIXMVPLY_LOCAL_HEAP_SIZE;
    s.Analysis = vixSjRbf_CalculateWorkSize(VIXMVPLY_ANALYSIS_INPUT_SIZE, 0, 64, 1);
    s.Dmx = vixVxfDmx_CalculateWorkSize(8);
    s.HeaderOut = vixSjUni_CalculateWorkSize(1, 0, VIXMVPLY_HEADER_OUTPUT_NODES);
    s.MemoryLine = vixSjUni_CalculateWorkSize(1, 0, 16);
    // Zero means that no fixed read buffer is wanted, and the size query then leaves out its slack
    // as well.
    s.Fixed = fixedSize ? vixSjRbf_CalculateWorkSize(fixedSize, VIXMVPLY_READ_EXTRA_SIZE, 64, 1) : 0;
    s.Delegate = sizeof(VixMvPlyDelegateParameters);
    return s;
}

// Runs on a zeroed record as one of the last steps of both create functions, so fields that start
// at zero need no line here.
void setDefaults(VixMvPly* h)
{
    h->BufferingTime = 1.0f;
    h->AudioOutputSamples = 16384;
    h->MainTrackSelection = VIXMVPLY_FIRST_TRACK_WITH_CHANNELS;
    // -1 means that no playback is counting subtitle headers. firstPreparation sets it to 0 and
    // vixMvPly_ProceedStatus puts it back to -1 at the end.
    h->SubtitleHeaderCount.store(-1);
    // -1 makes preparationStep wait for as many frames as the stream has frame pools.
    h->PrefetchFrames = -1;
    // Seconds of input that currentInputLine turns into bytes: at 1,000,000 bytes a second this
    // asks for a reload below 800,000 bytes.
    h->ReloadThresholdTime = 0.8f;
    h->RateNumerator = 0;
    h->RateDenominator = 1;
    h->BytesPerSample = 2;
    h->SubtitleChannelSetting = -1;
    h->ReceivingSlot = 1;
    h->AlphaDmxSignature = VIXVXF_SIG_ALP;
}

// Takes all free space of a ring, notes where its buffer begins and gives it back.
uint8_t* ringStart(VixSjRbf* ring)
{
    // This gives the buffer's start just after creation, when the ring is empty and its write
    // position is still at the beginning.
    VixSjChunk c;
    vixSj_GetFreeChunk(&ring->Base, &c);
    vixSj_UngetChunk(&ring->Base, VIXSJ_LINE_FREE, c);
    return c.data;
}

// No parameters count as valid, so callers may read the size for their message after a failure.
// The sign is tested before the cast, which would turn -1 into a huge size.
bool fixedSizeValid(const VixMvPlyCreateParam* param)
{
    return !param || (param->FixedReadBufferSize >= 0 &&
                      uint32_t(param->FixedReadBufferSize) <= VIXMVPLY_MAX_BUFFER_SIZE);
}

// Undoes both create functions, also when they stopped half way: each part is tested for null.
// Objects go before the memory they were built in.
void destroyParts(VixMvPly* h)
{
    using namespace vixmvply;
    if (h->HeaderOutput) vixSj_Destroy(&h->HeaderOutput->Base);
    if (h->Dmx) vixVxfDmx_Destroy(h->Dmx);
    if (h->AnalysisInput) vixSj_Destroy(&h->AnalysisInput->Base);
    if (h->MemoryLine) vixSj_Destroy(&h->MemoryLine->Base);
    if (h->FixedRead) vixSj_Destroy(&h->FixedRead->Base);
    if (h->LocalHeap) vixHeap_FreeAll(h->LocalHeap);
    if (h->Lock) vixCs_Destroy(h->Lock);
    // Kept in a local because the record is destroyed before its own memory is freed. It is null
    // for a handle in caller memory, and then nothing is freed.
    VixHeapIf* a = h->Allocator;
    if (a)
    {
        if (h->Delegate) vixHeapIf_Free(a, h->Delegate);
        if (h->LocalHeapBuffer) vixHeapIf_Free(a, h->LocalHeapBuffer);
        if (h->LockWork) vixHeapIf_Free(a, h->LockWork);
    }
    // The record was built with placement new, so its destructor has to be called by hand.
    h->~VixMvPly();
    if (a) vixHeapIf_Free(a, h);
}

} // namespace

namespace vixmvply
{

void report(VixMvPly* h, const char* text, intptr_t number)
{
    vixErr_Notify(VIX_ERR_LEVEL_ERROR, text, number, 0, h);
}

// For errors the host should see in vixMvPly_GetErrorLatch. Use report alone when playback isn't
// meant to be flagged.
void reportLatch(VixMvPly* h, const char* text, intptr_t number)
{
    report(h, text, number);
    latch(h);
}

// The latch stays set until resetLines clears it, so a single failed step is still visible many
// frames later.
void latch(VixMvPly* h)
{
    if (h) h->ErrorLatch.store(1);
}

// Converting a float outside the range of uint32_t is undefined, so the limits are tested first.
// With cap 0xFFFFFFFF, float(cap) rounds up to 4294967296; the next float below it, 4294967040,
// still fits.
uint32_t saturate(float value, uint32_t cap)
{
    if (!(value > 0.0f)) return 0; // negatives and NaN
    if (value >= float(cap)) return cap;
    return uint32_t(value);
}

int32_t nonNegative(int32_t value)
{
    return value < 0 ? 0 : value;
}

} // namespace vixmvply

using namespace vixmvply;

// ---- library -----------------------------------------------------------------------------------------

void vixMvPly_Initialize()
{
    // The first call does the work and later ones just count, so each needs its own
    // vixMvPly_Finalize.
    if (library.InitCount == 0)
    {
        library.Lock = nullptr;
        library.Banner = banner;
        vixVxfDmx_Initialize();
        // Codecs are initialised here and not when they are attached, so they have to be in the
        // registry before the first call.
        for (int32_t i = 0; i < registry.Count; ++i)
        {
            vixVdec_Initialize(registry.Entries[i].Video);
            vixAlphaDec_Initialize(registry.Entries[i].Alpha);
        }
        vixAdec_Initialize();
        // A failure is reported but the count still rises. libraryLock() then returns null, which
        // vixMvPly_ExecuteVideoDecode tests for.
        library.Lock = vixCs_Create(library.LockWork, sizeof(library.LockWork));
        if (!library.Lock)
            report(nullptr, "E07020200M:Can't create critical section handle for library work.");
    }
    ++library.InitCount;
}

void vixMvPly_Finalize()
{
    // Surplus calls are ignored, so the count can't go below zero.
    if (library.InitCount <= 0) return;
    if (--library.InitCount != 0) return;
    vixAdec_Finalize();
    // Runs while the registry still holds its entries, since the tables are needed to finalise the
    // codecs. Alpha goes before video, the reverse of initialisation.
    for (int32_t i = 0; i < registry.Count; ++i)
    {
        vixAlphaDec_Finalize(registry.Entries[i].Alpha);
        vixVdec_Finalize(registry.Entries[i].Video);
    }
    // Codecs must be attached again before the next vixMvPly_Initialize.
    std::memset(&registry, 0, sizeof(registry));
    vixVxfDmx_Finalize();
    if (library.Lock) vixCs_Destroy(library.Lock);
    library.Lock = nullptr;
}

int32_t vixMvPly_GetInitCount()
{
    return library.InitCount;
}

int32_t vixMvPly_AttachCodecInterface(int32_t codec, const VixVdecTable* video, const VixAlphaDecTable* alpha)
{
    // A codec number appears once in the table: attaching it again replaces both interfaces in
    // place, which works even when the table is full.
    for (int32_t i = 0; i < registry.Count; ++i)
        if (registry.Entries[i].Codec == codec)
        {
            registry.Entries[i].Video = video;
            registry.Entries[i].Alpha = alpha;
            return 1;
        }
    if (registry.Count >= VIXMVPLY_MAX_CODECS)
    {
        report(nullptr, "E26071201M:The codec table is full.", codec);
        return 0;
    }
    registry.Entries[registry.Count++] = {codec, video, alpha};
    return 1;
}

void vixMvPly_AttachMpvCodec()
{
    vixMvPly_AttachCodecInterface(1, vixvmpv_GetVideoInterface(), vixvmpv_GetAlphaInterface());
}

// Adds no entry to the registry here; the hooks do the connecting and the flag records it for
// vixMvPly_IsM2vAttached.
void vixMvPly_AttachM2vCodec()
{
    M2V_InstallHooks();
    m2vAttached = 1;
}

int32_t vixMvPly_IsM2vAttached()
{
    return m2vAttached;
}

int32_t vixMvPly_LookupCodec(int32_t codec, const VixVdecTable** video, const VixAlphaDecTable** alpha)
{
    // Codec 0 is looked up as codec 1, the number vixMvPly_AttachMpvCodec registers.
    if (codec == 0) codec = 1;
    for (int32_t i = 0; i < registry.Count; ++i)
        if (registry.Entries[i].Codec == codec)
        {
            if (video) *video = registry.Entries[i].Video;
            if (alpha) *alpha = registry.Entries[i].Alpha;
            return 1;
        }
    // On a miss the outputs are cleared, so a caller that ignores the result doesn't go on with a
    // stale table.
    if (video) *video = nullptr;
    if (alpha) *alpha = nullptr;
    return 0;
}

int32_t vixMvPly_GetNumCodecs()
{
    return registry.Count;
}

// Affects handles created from now on, because each one copies these values at creation. The
// decoder's workers are configured at once, with the count limited to 7.
void vixMvPly_SetDefaultDelegateParameters(int32_t count, const uint64_t* masks, const int32_t* priorities)
{
    fillDelegate(&defaultDelegate, count, masks, priorities);
    defaultDelegateSet = 1;
    vixvmpv_ConfigureWorkers(std::clamp(count, 0, 7), masks, priorities);
}

// Returns the shared record itself, so a later call of the setter shows through the pointer.
const VixMvPlyDelegateParameters* vixMvPly_GetDefaultDelegateParameters()
{
    applyBuiltInDelegate();
    return &defaultDelegate;
}

void vixMvPly_SetAudioWaitDisabled(int32_t flag)
{
    audioWaitDisabled.store(flag);
}

int32_t vixmvply::isAudioWaitDisabled()
{
    return audioWaitDisabled.load();
}

// Returns the old value. The target must be naturally aligned, and while threads share it the
// other accesses must be atomic too.
int32_t vixMvPly_AtomicExchange(int32_t* target, int32_t value)
{
    return std::atomic_ref<int32_t>(*target).exchange(value);
}

void vixvmpv_SetupLibrary()
{
    const VixMvPlyDelegateParameters* d = vixMvPly_GetDefaultDelegateParameters();
    vixvmpv_ConfigureWorkers(std::clamp(d->NumWorkers, 0, 7), d->AffinityMasks, d->Priorities);
    // Once the library is initialised, attaching would come too late for the codec loop in
    // vixMvPly_Initialize.
    if (library.InitCount == 0) vixMvPly_AttachMpvCodec();
}

// Null before the first initialisation and after the last finalisation.
VixCs* vixmvply::libraryLock()
{
    return library.Lock;
}

// ---- handles -----------------------------------------------------------------------------------------

uint32_t vixMvPly_CalcHandleWorkSize(const VixMvPlyCreateParam* param)
{
    // A negative size counts as no fixed buffer, and one above the limit is cut to it, so the
    // query gives a number where creation would refuse the parameters.
    const uint32_t fixedSize =
        param && param->FixedReadBufferSize > 0 ? uint32_t(param->FixedReadBufferSize) : 0;
    const HandleSizes s = handleSizes(std::min(fixedSize, VIXMVPLY_MAX_BUFFER_SIZE));
    // Six items are taken with slack: record, lock, heap, analysis input, demultiplexer and
    // delegate. The two uni joints take none. That makes 48 bytes of slack, or 56 with a fixed
    // buffer, and must follow the take() calls in vixMvPly_CreateWithWork.
    uint64_t total = uint64_t(s.Record) + s.Lock + s.Heap + s.Analysis + s.Dmx + s.Delegate + 6 * itemSlack +
                     s.HeaderOut + s.MemoryLine;
    if (s.Fixed) total += uint64_t(s.Fixed) + itemSlack;
    return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// Builds the handle inside the caller's block, which must stay in place until vixMvPly_Destroy.
// Allocator remains null, and that tells destroyParts to free no memory.
VixMvPly* vixMvPly_CreateWithWork(void* memory, int32_t size, const VixMvPlyCreateParam* param)
{
    if (library.InitCount <= 0)
    {
        report(nullptr, "E10051202M:vixMvPly_Create was called without Initialization.");
        return nullptr;
    }
    if (!memory || size < 0)
    {
        report(nullptr, "E10051203M:Passed illegal memory or memory size to vixMvPly_Create.");
        return nullptr;
    }
    if (!fixedSizeValid(param))
    {
        report(nullptr, "E13080701M:Can't create SJ for fixed read buffer.", param->FixedReadBufferSize);
        return nullptr;
    }
    const uint32_t fixedSize = param ? uint32_t(param->FixedReadBufferSize) : 0;
    const HandleSizes s = handleSizes(fixedSize);
    Carver carve{static_cast<uint8_t*>(memory), uint64_t(size)};

    void* record = carve.take(s.Record, itemSlack);
    if (!record)
    {
        report(nullptr, "E10051204M:Can't allocate handle object memory.", s.Record);
        return nullptr;
    }
    // destroyParts decides by null pointers what exists, so the record must be zero before the
    // first step that can fail.
    std::memset(record, 0, s.Record);
    auto* h = new (record) VixMvPly();
    h->FixedReadBuffer = fixedSize ? 1 : 0;
    h->FixedReadSize = fixedSize;
    // Reports without the handle, since it is about to be torn down, and returns the null that the
    // caller gets.
    auto fail = [h](const char* text, intptr_t number = 0)
    {
        report(nullptr, text, number);
        destroyParts(h);
        return nullptr;
    };

    h->LockWork = carve.take(s.Lock, itemSlack);
    if (!h->LockWork) return fail("E10051205M:Can't allocate cs handle memory.", s.Lock);
    h->Lock = vixCs_Create(h->LockWork, s.Lock);
    h->LockWork = nullptr; // part of the caller's memory
    if (!h->Lock) return fail("E10051206M:Can't create CriticalSection for VIX Movie.");

    uint8_t* heapBuffer = static_cast<uint8_t*>(carve.take(s.Heap, itemSlack));
    if (!heapBuffer) return fail("E10051207M:Can't allocate internal heap memory.", s.Heap);
    h->LocalHeap = vixHeap_Create(heapBuffer, s.Heap);
    if (!h->LocalHeap) return fail("E10051208M:Can't create internal heap handle.");

    void* analysisWork = carve.take(s.Analysis, itemSlack);
    if (!analysisWork)
        return fail("E10051209M:Cannot allocate memory for input SJ to analyze header chunk.", s.Analysis);
    const VixSjRbfConfig analysisConfig{1, VIXMVPLY_ANALYSIS_INPUT_SIZE, 0, 64, "VixMvPly: HeadAnalyInput"};
    h->AnalysisInput = vixSjRbf_CreateByConfigInWork(&analysisConfig, analysisWork, s.Analysis);
    if (!h->AnalysisInput) return fail("E10051210M:Cannot create input SJ to analyze header chunk.");

    void* dmxWork = carve.take(s.Dmx, itemSlack);
    if (!dmxWork) return fail("E10051201M:Cannot allocate memory for for VxfDemux.", s.Dmx);
    h->Dmx = vixVxfDmx_CreateInWork(8, dmxWork, s.Dmx);
    if (!h->Dmx) return fail("E05063007M:Can't create VxfDemux Handle.");

    const VixSjUniConfig headerConfig{1, 0, VIXMVPLY_HEADER_OUTPUT_NODES};
    // No slack, in step with the size query, which adds none for this item or for the memory line.
    void* headerWork = carve.take(s.HeaderOut, 0);
    if (!headerWork)
        return fail("E05063008M:Cannot allocate memory for output SJ to analyze header.", s.HeaderOut);
    h->HeaderOutput = vixSjUni_CreateByConfigInWork(&headerConfig, headerWork, s.HeaderOut);
    if (!h->HeaderOutput) return fail("E05063059M:Can't create output SJ to analyze header.");

    const VixSjUniConfig memoryConfig{1, 0, 16};
    void* memoryWork = carve.take(s.MemoryLine, 0);
    if (!memoryWork)
        return fail("E11112531M:Cannot allocate memory for input SJ to play from memory.", s.MemoryLine);
    h->MemoryLine = vixSjUni_CreateByConfigInWork(&memoryConfig, memoryWork, s.MemoryLine);
    if (!h->MemoryLine) return fail("E11112532M:Can't create input SJ to play from memory.");

    if (fixedSize)
    {
        void* fixedWork = carve.take(s.Fixed, itemSlack);
        if (!fixedWork) return fail("E13080802M:Cannot allocate memory for Fixed input buffer.", s.Fixed);
        const VixSjRbfConfig fixedConfig{1, fixedSize, VIXMVPLY_READ_EXTRA_SIZE, 64,
                                         "VixMvPly: FixedReadBuf"};
        h->FixedRead = vixSjRbf_CreateByConfigInWork(&fixedConfig, fixedWork, s.Fixed);
        if (!h->FixedRead) return fail("E13080803M:Cannot create Fixed input SJ.");
        h->FixedReadAddress = ringStart(h->FixedRead);
    }

    h->Delegate = static_cast<VixMvPlyDelegateParameters*>(carve.take(s.Delegate, itemSlack));
    if (!h->Delegate) return fail("E13110702M:Cannot allocate memory for DelegateParameters.", s.Delegate);
    // Pieces of the caller's memory are never freed one by one.
    h->LocalHeapBuffer = nullptr;
    *h->Delegate = *vixMvPly_GetDefaultDelegateParameters();
    setDefaults(h);
    // Set last, when every part is in place.
    h->Valid.store(1);
    return h;
}

// Same construction as vixMvPly_CreateWithWork, but each part comes from the allocator, which must
// outlive the handle because destroyParts frees through it.
VixMvPly* vixMvPly_Create(VixHeapIf* allocator, const VixMvPlyCreateParam* param)
{
    if (library.InitCount <= 0)
    {
        report(nullptr, "E09031803M:vixMvPly_Create was called without Initialization.");
        return nullptr;
    }
    if (!fixedSizeValid(param))
    {
        report(nullptr, "E13080701M:Can't create SJ for fixed read buffer.", param->FixedReadBufferSize);
        return nullptr;
    }
    void* record = vixHeapIf_AllocFix(allocator, sizeof(VixMvPly), "VixMvPly: HnObj", 8);
    if (!record)
    {
        report(nullptr, "E05063001M:Can't allocate handle object memory.", sizeof(VixMvPly));
        return nullptr;
    }
    std::memset(record, 0, sizeof(VixMvPly));
    auto* h = new (record) VixMvPly();
    // Stored before the first step that can fail, so that destroyParts can give back what was
    // allocated.
    h->Allocator = allocator;
    h->MetaAllocator = allocator;
    h->FixedReadSize = param ? uint32_t(param->FixedReadBufferSize) : 0;
    h->FixedReadBuffer = h->FixedReadSize ? 1 : 0;
    auto fail = [h](const char* text, intptr_t number = 0)
    {
        report(nullptr, text, number);
        destroyParts(h);
        return nullptr;
    };

    // This pointer stays set, unlike in vixMvPly_CreateWithWork, because destroyParts has to free
    // the block after destroying the lock.
    h->LockWork = vixHeapIf_AllocFix(allocator, VIX_CS_WORK_SIZE, "VixMvPly: VixCsWork", 8);
    if (!h->LockWork) return fail("E08102001M:Can't allocate cs handle memory.", VIX_CS_WORK_SIZE);
    h->Lock = vixCs_Create(h->LockWork, VIX_CS_WORK_SIZE);
    if (!h->Lock) return fail("E05081501M:Can't create CriticalSection for VIX Movie.");

    h->LocalHeapBuffer = static_cast<uint8_t*>(
        vixHeapIf_AllocFix(allocator, VIXMVPLY_LOCAL_HEAP_SIZE, "VixMvPly: LocalHeapBuf", 8));
    if (!h->LocalHeapBuffer)
        return fail("E05063002M:Can't allocate internal heap memory.", VIXMVPLY_LOCAL_HEAP_SIZE);
    h->LocalHeap = vixHeap_Create(h->LocalHeapBuffer, VIXMVPLY_LOCAL_HEAP_SIZE);
    if (!h->LocalHeap) return fail("E05063005M:Can't create internal heap handle.");

    h->AnalysisInput =
        vixSjRbf_Create(allocator, VIXMVPLY_ANALYSIS_INPUT_SIZE, 0, 64, "VixMvPly: HeadAnalyInput");
    if (!h->AnalysisInput) return fail("E05063006M:Can't create input SJ for header analyze input.");

    h->Dmx = vixVxfDmx_Create(allocator, 8);
    if (!h->Dmx) return fail("E05063057M:Can't create VxfDemux Handle.");

    h->HeaderOutput = vixSjUni_Create(allocator, 0, VIXMVPLY_HEADER_OUTPUT_NODES);
    if (!h->HeaderOutput) return fail("E05063058M:Can't create output SJ for analyze header output.");
    h->NumDmxOutputs = 0;

    h->MemoryLine = vixSjUni_Create(allocator, 1, 16);
    if (!h->MemoryLine) return fail("E05070601M:Can't create SJ for memory playback.");

    if (h->FixedReadSize)
    {
        h->FixedRead = vixSjRbf_Create(allocator, h->FixedReadSize, VIXMVPLY_READ_EXTRA_SIZE, 64,
                                       "VixMvPly: FixedReadBuf");
        if (!h->FixedRead) return fail("E13080701M:Can't create SJ for fixed read buffer.");
        h->FixedReadAddress = ringStart(h->FixedRead);
    }

    h->Delegate = static_cast<VixMvPlyDelegateParameters*>(
        vixHeapIf_AllocFix(allocator, sizeof(VixMvPlyDelegateParameters), "VixMvPly: DlgParams", 8));
    if (!h->Delegate) return fail("E13110701M:Can't allocate Delegate Parameters for handle.");
    *h->Delegate = *vixMvPly_GetDefaultDelegateParameters();
    setDefaults(h);
    h->Valid.store(1);
    return h;
}

// A wrong status is reported, but destruction goes on. The caller must make sure that no other
// thread still uses the handle.
void vixMvPly_Destroy(VixMvPly* h)
{
    if (!h) return;
    h->Valid.store(0);
    const int32_t status = h->Status.load();
    if (status != VIXMVPLY_STATUS_STOP && status != VIXMVPLY_STATUS_PLAYEND)
        report(h, "E05063009M:Don't call vixMvPly_Destroy() at illigal status", status);
    vixMvPly_FreeWorkBuffer(h);
    {
        // The inner block ends the hold before destroyParts tears down the handle and its lock.
        Hold hold(h);
        releaseMetadata(h);
    }
    destroyParts(h);
}

int32_t vixMvPly_GetStatus(VixMvPly* h)
{
    return h ? h->Status.load() : VIXMVPLY_STATUS_STOP;
}

int32_t vixMvPly_GetErrorLatch(VixMvPly* h)
{
    return h ? h->ErrorLatch.load() : 0;
}

// Changes this handle's own copy; the library default and other handles keep theirs.
void vixMvPly_SetDelegateParameters(VixMvPly* h, int32_t count, const uint64_t* masks,
                                    const int32_t* priorities)
{
    if (h) fillDelegate(h->Delegate, count, masks, priorities);
}

const VixMvPlyDelegateParameters* vixMvPly_GetDelegateParameters(VixMvPly* h)
{
    return h ? h->Delegate : nullptr;
}

// ---- setters -----------------------------------------------------------------------------------------

void vixMvPly_SetMetaWorkCallback(VixMvPly* h, VixMvPlyWorkAlloc alloc, VixMvPlyWorkFree free, void* user)
{
    if (!h) return;
    h->MetaAlloc = alloc;
    h->MetaFree = free;
    h->MetaUser = user;
}

void vixMvPly_SetFramePoolWork(VixMvPly* h, void* buffer, int32_t size)
{
    if (!h) return;
    h->PoolBuffer = buffer;
    h->PoolBufferSize = nonNegative(size);
}

void vixMvPly_SetFramePoolWorkCallback(VixMvPly* h, VixMvPlyWorkAlloc alloc, VixMvPlyWorkFree free,
                                       void* user)
{
    if (!h) return;
    h->PoolAlloc = alloc;
    h->PoolFree = free;
    h->PoolUser = user;
}

void vixMvPly_SetAudioOutputBufferSamples(VixMvPly* h, int32_t samples)
{
    if (h) h->AudioOutputSamples = nonNegative(samples);
}

void vixMvPly_SetMainAudioTrack(VixMvPly* h, int32_t track)
{
    if (h) h->MainTrackSelection = track;
}

void vixMvPly_SetNumPrefetchFrames(VixMvPly* h, int32_t nframes)
{
    if (!h) return;
    // A negative count latches an error. The -1 that selects the number of frame pools comes from
    // setDefaults.
    if (nframes < 0) reportLatch(h, "E10120701M:the parameter 'nframes' must be 0 or more.", nframes);
    h->PrefetchFrames = nframes;
}

// Stored twice: the setting belongs to the handle, while the copy in Work is the one
// vixMvPly_ExecuteSubServer searches with, so a change takes effect during playback.
void vixMvPly_SetSubtitleChannel(VixMvPly* h, int32_t channel)
{
    if (!h) return;
    h->SubtitleChannelSetting = channel;
    h->Work.SubtitleChannel = channel;
}

void vixMvPly_SetAudioSampleFormat(VixMvPly* h, int32_t floatFlag)
{
    if (h) h->BytesPerSample = floatFlag ? 4 : 2;
}

// Kept for a decoder that doesn't exist yet and passed on at once to one that does. resetLines
// goes back to 0/1 when a stream ends, so set it again for the next one.
void vixMvPly_SetFrameRate(VixMvPly* h, uint32_t numerator, uint32_t denominator)
{
    if (!h) return;
    h->RateNumerator = numerator;
    h->RateDenominator = denominator;
    if (h->Work.Video) vixVdec_SetFrameRate(h->Work.Video, numerator, denominator);
}

// Decoding begins at videoStartFrame, and frames before seekFrame are dropped: 90 and 100 drop ten
// frames. Both values last for one playback, as resetLines clears them.
void vixMvPly_SetSeekPosition(VixMvPly* h, int32_t seekFrame, int32_t videoStartFrame)
{
    if (!h) return;
    h->SeekFrame = seekFrame;
    h->VideoStartFrame = videoStartFrame;
}

void vixMvPly_SetAlphaSeekStartFrame(VixMvPly* h, int32_t frame)
{
    if (h) h->AlphaStartFrame = frame;
}

void vixMvPly_SetDecoderUserValues(VixMvPly* h, void* value1, void* value2)
{
    if (!h) return;
    h->UserValue1 = value1;
    h->UserValue2 = value2;
}

void vixMvPly_SetLoopFlag(VixMvPly* h, int32_t flag)
{
    if (h) h->LoopFlag = flag;
}

// The callbacks are copied, so the caller's structure may go away. A null argument leaves earlier
// ones in place.
void vixMvPly_SetInfoCallbacks(VixMvPly* h, const VixMvPlyInfoCallbacks* callbacks)
{
    if (!h || !callbacks) return;
    h->Info = *callbacks;
    h->HasInfo = 1;
}

// Just stores the mode; vixMvPly_UpdateBPictureSkipMode also hands it to a decoder that is already
// running.
void vixMvPly_SetBPictureSkipMode(VixMvPly* h, int32_t mode)
{
    if (h) h->BSkipMode = mode;
}

void vixMvPly_UpdateBPictureSkipMode(VixMvPly* h, int32_t mode)
{
    if (!h) return;
    h->BSkipMode = mode;
    // Codec points to a VixVmpv only when the decoder uses this table, so the test must come
    // before the cast.
    if (h->Work.Video && h->Work.Video->Table == vixvmpv_GetVideoInterface())
        vixvmpv_SetBPictureSkip(static_cast<VixVmpv*>(h->Work.Video->Codec), mode);
}

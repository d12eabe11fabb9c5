/*
 * Wraps the core movie handle in a player object that adds a counted library start-up, a reader
 * for movies in memory, a time value shared between threads, and per-player settings.
 * VixMv::Initialize has to come before either creation function, and both of those end in
 * finishCreate. A play begins through startPlay, is advanced by ExecuteDecodeThread under lock_,
 * and is brought to rest by Reset, which Destroy also uses. GetStatus turns the core's state into
 * the player's, with errorLatch_ taking precedence. Most size settings are only stored and take
 * effect when readParameters merges them with the stream's own values.
 */
#include "vix/easy/VixMvEasy.h"
#include "vix/easy/VixMvEasyInternal.h"

#include "vix/colour/Cft.h"
#include "vix/mpeg/VixVmpv.h"
#include "vix/vxm/VixTbl.h"
#include "vix/vxm/VixVxf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace vixmveasy;

namespace
{

// Shared by the whole process and made of plain integers, so calls to Initialize, Finalize and
// SetupMovieHandleWork must not overlap.
struct Library
{
    int32_t InitCount = 0;
    int32_t CustomWork = 0;
    int32_t Handles = 0;
};
Library library;
// Room for 16 handles by the formula of CalculateHandleWorkSize, 1056900 bytes. The two must
// change together, as must the 16 in GetMaxNumberOfHandles.
alignas(16) uint8_t staticWork[(16u << 16) + 8324];
// Besides being reported, this count scales the default buffering time in GetMovieInfo.
std::atomic<int32_t> livePlayers{0};
const char* const banner = "VixMvEasyPlayer";

} // namespace

// With 1, Reset tears down the set-up parts itself. With 0, Reset leaves them and Destroy waits
// until tryTeardown succeeds.
std::atomic<int32_t> vixMvEasyTeardownMode{1};

// ---- library ---------------------------------------------------------------------------------------------

int32_t VixMv::CalculateHandleWorkSize(int32_t handles, int32_t* err)
{
    clear(err);
    return (handles << 16) + 8324;
}

int32_t VixMv::SetupMovieHandleWork(int32_t handles, void* work, int32_t size, int32_t* err)
{
    clear(err);
    // A negative size is passed as 0 rather than wrapping to a huge unsigned value. On failure the
    // library record keeps its earlier contents.
    if (::SetupMovieHandleWork(handles, work, uint32_t(std::max(size, 0))) != 1)
    {
        fail(err);
        return 0;
    }
    library.CustomWork = 1;
    library.Handles = handles;
    return 1;
}

int32_t VixMv::GetMaxNumberOfHandles(int32_t* err)
{
    clear(err);
    return library.CustomWork ? library.Handles : 16;
}

void VixMv::Initialize(int32_t* err)
{
    clear(err);
    if (!library.CustomWork)
    {
        int32_t e = 0;
        // Inside this member the unqualified name finds VixMv::SetupMovieHandleWork, which marks
        // the work as the host's; that is why the mark is taken back below.
        SetupMovieHandleWork(16, staticWork, int32_t(sizeof staticWork), &e);
        // The static work is the library's own: a host may still set its own before any player exists.
        library.CustomWork = 0;
        if (e) fail(err);
    }
    // Worker defaults, and the MPEG decoder registered while the library is not yet initialised.
    vixvmpv_SetupLibrary();
    // Calls nest: only the first one starts the core, and only the matching last Finalize ends it.
    if (++library.InitCount == 1) vixMvPly_Initialize();
}

void VixMv::Finalize(int32_t* err)
{
    clear(err);
    // A surplus call is ignored, so the count cannot go negative and spoil the next Initialize.
    if (library.InitCount <= 0) return;
    if (--library.InitCount == 0) vixMvPly_Finalize();
}

int32_t VixMv::IsInitialized()
{
    return library.InitCount > 0 ? 1 : 0;
}

void VixMv::InitializeFrameARGB32(float)
{
    // The block tables are built here only if the converter is already switched on, so
    // SetBlockConverter belongs before this call. The output is marked ready after the tables are
    // filled.
    if (vixMvPly_GetBlockConverter()) CFT_InitBlockTables();
    vixMvPly_SetArgbOutputReady(1);
}

void VixMv::SetBlockConverter(int32_t on)
{
    vixMvPly_SetBlockConverter(on);
}

void VixMv::SetupDecoderThreads(int32_t count, const uint64_t* masks, const int32_t* priorities, int32_t* err)
{
    clear(err);
    vixMvPly_SetDefaultDelegateParameters(std::clamp(count, 0, 7), masks, priorities);
    // The stored defaults are read back and handed to the MPEG workers, so the player core and the
    // decoder run with the same settings.
    const VixMvPlyDelegateParameters* d = vixMvPly_GetDefaultDelegateParameters();
    vixvmpv_ConfigureWorkers(std::clamp(d->NumWorkers, 0, 7), d->AffinityMasks, d->Priorities);
}

int32_t VixMv::Unused(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t* err)
{
    clear(err);
    return 0;
}

// ---- memory reader ---------------------------------------------------------------------------------------

void vixMvEasy_MakeMemoryPath(char* buffer, int32_t length, const void* data, uint32_t size)
{
    // The text is "MFS:", 16 hex digits, a dot and 8 hex digits. Address 0x1000 with size 256
    // gives MFS:0000000000001000.00000100. A buffer without room for the final zero is left
    // untouched.
    if (!buffer || length <= VIXMV_MEMORY_PATH_LENGTH) return;
    std::snprintf(buffer, size_t(length), "MFS:%016llX.%08X",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)), unsigned(size));
}

int32_t vixMvEasy_ParseMemoryPath(const char* path, const void** data, uint32_t* size)
{
    // The length is tested before path[20] is read, so a short string is never read past its end.
    if (!path || std::strlen(path) != VIXMV_MEMORY_PATH_LENGTH || std::strncmp(path, "MFS:", 4) != 0 ||
        path[20] != '.')
        return 0;
    auto hex = [](const char* from, int32_t digits, uint64_t* out)
    {
        uint64_t v = 0;
        for (int32_t i = 0; i < digits; ++i)
        {
            const char c = from[i];
            // Only capital hex digits are accepted, matching what vixMvEasy_MakeMemoryPath prints.
            const int32_t d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v << 4 | uint64_t(d);
        }
        *out = v;
        return true;
    };
    uint64_t address = 0, length = 0;
    // Both numbers are parsed before either output is written, so a failed call changes nothing.
    if (!hex(path + 4, 16, &address) || !hex(path + 21, 8, &length)) return 0;
    if (data) *data = reinterpret_cast<const void*>(uintptr_t(address));
    if (size) *size = uint32_t(length);
    return 1;
}

void VixMvEasyFileReaderMem::Open(const char* path)
{
    openStatus_ = VIXMV_FILE_BUSY;
    const void* data = nullptr;
    uint32_t size = 0;
    if (!vixMvEasy_ParseMemoryPath(path, &data, &size))
    {
        openStatus_ = VIXMV_FILE_ERROR;
        return;
    }
    // The block is not copied: it has to stay valid until Close. Opening completes within this
    // call, so the status is already final on return.
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
    position_ = 0;
    openStatus_ = VIXMV_FILE_DONE;
}

void VixMvEasyFileReaderMem::Close()
{
    data_ = nullptr;
    size_ = -1;
    position_ = 0;
    readSize_ = 0;
    closeStatus_ = VIXMV_FILE_DONE;
}

void VixMvEasyFileReaderMem::Read(void* buffer, int64_t size)
{
    // A read past the end is shortened: with 100 bytes, position 90 and a request for 20, it
    // delivers 10. With nothing open, or a negative request, it delivers 0 and still reports done.
    const int64_t left = data_ ? std::max<int64_t>(size_ - position_, 0) : 0;
    const int64_t n = std::clamp<int64_t>(size, 0, left);
    if (n && buffer) std::memcpy(buffer, data_ + position_, size_t(n));
    readSize_ = n;
    position_ += n;
    readStatus_ = VIXMV_FILE_DONE;
}

void VixMvEasyFileReaderMem::Seek(int64_t offset, int32_t origin)
{
    // Origin 1 counts from the current position and 2 from the end; any other value counts from
    // the start.
    const int64_t base = origin == 1 ? position_ : origin == 2 ? size_ : 0;
    // Positions stay inside the block.
    position_ = std::clamp<int64_t>(base + offset, 0, std::max<int64_t>(size_, 0));
}

void VixMvEasyFileReaderMem::Release()
{
    delete this;
}

// ---- time pair -------------------------------------------------------------------------------------------

void VixMvTimePair::Store(int64_t count, int64_t unit)
{
    // An odd sequence number marks a write in progress: 4 becomes 5, the two values are stored,
    // then it becomes 6. The increment is not an atomic read-modify-write, so only one thread may
    // store at a time.
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Keeps the odd number ahead of the two values; without it a reader could see a new value
    // under the old even number.
    std::atomic_thread_fence(std::memory_order_release);
    count_.store(count, std::memory_order_relaxed);
    unit_.store(unit, std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

void VixMvTimePair::Load(int64_t* count, int64_t* unit) const
{
    // Never blocks the writer: the pair is copied and then accepted only if the sequence was even
    // and has not moved, otherwise it is read again. Count and unit therefore always come from the
    // same Store.
    for (;;)
    {
        const uint32_t s = sequence_.load(std::memory_order_acquire);
        const int64_t c = count_.load(std::memory_order_relaxed);
        const int64_t u = unit_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(s & 1) && sequence_.load(std::memory_order_relaxed) == s)
        {
            *count = c;
            *unit = u;
            return;
        }
    }
}

// ---- creation and destruction ----------------------------------------------------------------------------

namespace
{

// A work-area player: a heap for the object and its memory reader, the lock, then the core's handle.
constexpr uint32_t objectHeapSize = std::max<uint32_t>(
    2380, VIX_HEAP_HEADER_SIZE + 2 * (46 + 8 + 8 + 8) +
              uint32_t(sizeof(VixMvEasyPlayer) + sizeof(VixMvEasyFileReaderMem) + 7) / 8 * 8);
// The four spare bytes cover the up to three that CreateWithWork skips to align the lock.
constexpr uint32_t lockSlack = VIX_CS_WORK_SIZE + 4;

} // namespace

int32_t VixMvEasyPlayer::CalculateWorkSize(const VixMvPlyCreateParam* parameters, int32_t* err)
{
    clear(err);
    // The sum must follow the layout that CreateWithWork cuts from the block: object heap, lock,
    // then the core's work.
    return int32_t(vixMvPly_CalcHandleWorkSize(parameters) + objectHeapSize + lockSlack);
}

const char* VixMvEasyPlayer::GetVersionString()
{
    return banner;
}

int32_t VixMvEasyPlayer::GetLivePlayers()
{
    return livePlayers.load(std::memory_order_relaxed);
}

void VixMvEasyPlayer::SetTeardownMode(int32_t mode)
{
    vixMvEasyTeardownMode.store(mode);
}

VixMvEasyPlayer* VixMvEasyPlayer::Create(VixHeapIf* allocator, VixMvFileReaderInterface* reader,
                                         VixMvTimerInterface* timer, VixMvSoundInterface* sound, int32_t* err)
{
    clear(err);
    if (!VixMv::IsInitialized())
    {
        reportText("E09031802M: Need to call VixMv::Initialize() before VixMvEasyPlayer::Create().");
        fail(err);
        return nullptr;
    }
    VixMvEasyPlayer* p = allocator ? new (allocator, "VixMvEasyPlayer") VixMvEasyPlayer() : nullptr;
    if (!p)
    {
        fail(err);
        return nullptr;
    }
    p->allocator_ = allocator;
    // The result is not tested here: without lock memory finishCreate makes neither lock nor core,
    // and cleans up through its failure path.
    p->lockWork_ = vixHeapIf_AllocFix(allocator, VIX_CS_WORK_SIZE, "VixMvEasyPlayer: VixCsWork", 4);
    return finishCreate(p, allocator, nullptr, 0, nullptr, reader, timer, sound, err);
}

VixMvEasyPlayer* VixMvEasyPlayer::CreateWithWork(void* work, int32_t size,
                                                 const VixMvPlyCreateParam* parameters,
                                                 VixMvFileReaderInterface* reader, VixMvTimerInterface* timer,
                                                 VixMvSoundInterface* sound, int32_t* err)
{
    clear(err);
    if (!VixMv::IsInitialized())
    {
        reportText("E09031804M: Need to call VixMv::Initialize() before VixMvEasyPlayer::Create().");
        fail(err);
        return nullptr;
    }
    // This covers only the player's own part. Whether the remainder is enough for the core is
    // decided when finishCreate creates the handle.
    if (!work || size < int32_t(objectHeapSize + lockSlack))
    {
        fail(err);
        return nullptr;
    }
    uint8_t* w = static_cast<uint8_t*>(work);
    VixHeap* heap = vixHeap_Create(w, objectHeapSize);
    VixMvEasyPlayer* p = heap ? new (vixHeap_AsIf(heap), "VixMvEasyPlayer") VixMvEasyPlayer() : nullptr;
    if (!p)
    {
        fail(err);
        return nullptr;
    }
    // Tells Destroy that the lock memory is part of the host's block and must not be freed through
    // allocator_, which stays unset on this path.
    p->inWork_ = 1;
    uint8_t* lock = w + objectHeapSize;
    // Rounds up to a multiple of 4. An address with remainder 1 moves by 3, and the outer
    // remainder turns 4 into 0 for one already aligned.
    p->lockWork_ = lock + (4 - uintptr_t(lock) % 4) % 4;
    return finishCreate(p, vixHeap_AsIf(heap), w + objectHeapSize + lockSlack,
                        size - int32_t(objectHeapSize + lockSlack), parameters, reader, timer, sound, err);
}

VixMvEasyPlayer* VixMvEasyPlayer::finishCreate(VixMvEasyPlayer* p, VixHeapIf* objects, void* coreWork,
                                               int32_t coreSize, const VixMvPlyCreateParam* parameters,
                                               VixMvFileReaderInterface* reader, VixMvTimerInterface* timer,
                                               VixMvSoundInterface* sound, int32_t* err)
{
    p->hostReader_ = reader;
    p->timer_ = timer;
    p->outputs_[0].Sound = sound;
    // Counted before anything can fail, because the failure path runs Destroy, which always
    // subtracts one.
    livePlayers.fetch_add(1, std::memory_order_relaxed);
    bool ok = false;
    if (p->lockWork_) p->lock_ = vixCs_Create(p->lockWork_, VIX_CS_WORK_SIZE);
    // A separate core area selects creation in place; otherwise the core allocates from the same
    // heap interface as the player, without parameters.
    if (p->lock_)
        p->core_ = coreWork ? vixMvPly_CreateWithWork(coreWork, coreSize, parameters)
                            : vixMvPly_Create(objects, nullptr);
    if (p->core_)
    {
        vixMvPly_SetAudioOutputBufferSamples(p->core_, 8000);
        p->memReader_ = new (objects, "VixMvEasyFileReaderMem") VixMvEasyFileReaderMem(objects);
        ok = p->memReader_ != nullptr;
    }
    if (!ok)
    {
        int32_t e;
        // Destroy handles a half-built player and deletes it, so p must not be touched afterwards.
        // It gets its own error variable, and the caller's is set last.
        p->Destroy(&e);
        fail(err);
        return nullptr;
    }
    if (sound) vixMvPly_SetAudioSampleFormat(p->core_, sound->IsInt16Output() ? 0 : 1);
    // Has to come after the core exists, since many defaults are written straight into it.
    p->defaults();
    return p;
}

void VixMvEasyPlayer::Destroy(int32_t* err)
{
    clear(err);
    // Blocks the caller, trying again every millisecond until the teardown succeeds.
    if (vixMvEasyTeardownMode.load() == 0)
        while (!tryTeardown())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag is held by ExecuteDecodeThread during a step. A running step is only reported, not
    // waited for, so the host must stop its decode thread before destroying the player.
    if (stateChange_.exchange(1))
        reportText(
            "E11021601M:VixMvEasyPlayer::Destroy is called during a call of VixMvEasyPlayer::ExecuteDecode.");
    else
        stateChange_.store(0);
    // A player destroyed mid-play stops first: the core refuses to go away while it runs.
    if (core_)
    {
        const int32_t core = vixMvPly_GetStatus(core_);
        if (core != VIXMVPLY_STATUS_STOP && core != VIXMVPLY_STATUS_PLAYEND) Reset(nullptr);
    }
    if (setUp_) teardown();
    if (memReader_) memReader_->Release();
    memReader_ = nullptr;
    if (core_)
    {
        // The core goes away under the lock that guards its steps. The lock itself is destroyed
        // next, and its memory is freed last.
        vixCs_Enter(lock_);
        vixMvPly_Destroy(core_);
        core_ = nullptr;
        vixCs_Leave(lock_);
    }
    if (lock_) vixCs_Destroy(lock_);
    if (lockWork_ && !inWork_) vixHeapIf_Free(allocator_, lockWork_);
    livePlayers.fetch_sub(1, std::memory_order_relaxed);
    delete this;
}

// ---- defaults and state -----------------------------------------------------------------------------------

void VixMvEasyPlayer::defaults()
{
    // Used by creation and by ResetAllSettings. The reader, timer and sound objects given at
    // creation are kept, while the input, callbacks and limits are dropped.
    masterTimer_ = 1;
    vixMvPly_SetLoopFlag(core_, 1);
    lastStatus_.store(0);
    loop_ = 0;
    paused_ = 0;
    playTime_.Store(0, 1);
    clearInput();
    outputs_[0].Selected = VIXMVPLY_FIRST_TRACK_WITH_CHANNELS;
    vixMvPly_SetMainAudioTrack(core_, VIXMVPLY_FIRST_TRACK_WITH_CHANNELS);
    outputs_[1].Selected = outputs_[2].Selected = -1;
    voiceTrack_ = -1;
    subtitleChannel_ = -1;
    seekFrame_ = 0;
    seekOffset_ = 0;
    dataRequest_ = nullptr;
    dataRequestUser_ = nullptr;
    cuePoint_ = nullptr;
    cuePointUser_ = nullptr;
    endOfPlay_ = nullptr;
    endOfPlayUser_ = nullptr;
    frameDue_ = BuiltInFrameDue;
    frameDueUser_ = nullptr;
    timerMargin_ = 1.0;
    soundMargin_ = 5.4;
    tolerance_ = 1.0;
    toleranceScale_ = 1.0;
    vixMvPly_SetReloadThresholdTime(core_, 0.8f);
    vixMvPly_ResetNumPrefetchFrames(core_);
    framePools_ = 1;
    bufferingTime_ = 0;
    // Zero means no lower limit and -1 below means no replacement; readParameters tests for
    // exactly these values.
    minAvbps_ = minChunk_ = minMinbuf_ = 0;
    readBufferSize_ = -1;
    minVideoPicture_ = minAlphaPicture_ = 0;
    minWidth_ = minHeight_ = 0;
    paramsValid_ = 0;
    hostParams_ = 0;
    // Last, because it looks at dataRequest_ and fileMode_; both are already cleared, so
    // movieDataSet_ stays 0.
    clearPerPlay();
}

void VixMvEasyPlayer::clearInput()
{
    inputKind_ = 0;
    fileMode_ = 0;
    fileState_ = 0;
    openPending_ = closePending_ = readPending_ = 0;
    path_[0] = 0;
    offset_ = 0;
    size_ = -1;
    rangeLength_ = -1;
    position_ = 0;
    memory_ = nullptr;
    memorySize_ = 0;
    movieDataSet_ = 0;
    directMemory_ = 0;
}

// Clears what one play accumulates and leaves the settings alone. Times restart as 0 over 1, so
// the unit is never zero.
void VixMvEasyPlayer::clearPerPlay()
{
    holdHeader_ = holdReady_ = 0;
    prepared_ = 0;
    startPending_.store(0);
    loopCount_ = 0;
    inputActive_ = 0;
    inputEnded_ = 0;
    // With a request callback the data must be supplied anew for each play. A chosen file input
    // stays usable, and with neither the flag keeps its value.
    if (dataRequest_)
        movieDataSet_ = 0;
    else if (fileMode_ != 0)
        movieDataSet_ = 1;
    mainChannels_ = outputChannels_ = 0;
    playTime_.Store(0, 1);
    timerCount_ = 0;
    timerUnit_ = 1;
    soundCount_ = 0;
    soundUnit_ = 1;
    baseCount_ = 0;
    baseUnit_ = 1;
    stats_ = {};
    lastPresentedStep_ = 0;
    delaySum_ = 0;
    firstPresented_ = 0;
    lastResult_ = 0;
    cachedChannel_ = -1;
    cachedLength_ = 0;
}

void VixMvEasyPlayer::latchError(const char* text)
{
    // From here on GetStatus answers Error, whatever the core says, until Reset clears the latch.
    errorLatch_.store(1);
    stopSound();
    if (text) reportText(text);
}

void VixMvEasyPlayer::stopSound()
{
    for (Output& o : outputs_)
        if (o.Sound && o.Created) o.Sound->Stop();
    if (timer_) timer_->Stop();
    soundStopped_ = 1;
}

int32_t VixMvEasyPlayer::coreStatus() const
{
    return core_ ? vixMvPly_GetStatus(core_) : 0;
}

void VixMvEasyPlayer::ResetAllSettings(int32_t* err)
{
    clear(err);
    const int32_t s = GetStatus(nullptr);
    // defaults() drops the input and callbacks, which a running play still needs, so it is allowed
    // only at rest.
    if (s != Stopped && s != PlayEnd)
    {
        fail(err);
        return;
    }
    defaults();
}

int32_t VixMvEasyPlayer::GetStatus(int32_t* err)
{
    clear(err);
    // Tested before the core is asked, and lastStatus_ is left alone, so the latch hides the state
    // without losing it.
    if (errorLatch_.load()) return Error;
    const int32_t core = coreStatus();
    switch (core)
    {
    case VIXMVPLY_STATUS_DECHDR:
    case VIXMVPLY_STATUS_WAIT_PREP:
    case VIXMVPLY_STATUS_PREP:
    case VIXMVPLY_STATUS_WAIT_PLAYING:
    case VIXMVPLY_STATUS_PLAYING:
        // The core's number is stored as it is, so the player's constants for these five states
        // must equal the core's.
        lastStatus_.store(core);
        break;
    case VIXMVPLY_STATUS_WAIT_PLAYEND:
        // The core is waiting to finish, but callers still see Playing until it reaches its end
        // state.
        lastStatus_.store(Playing);
        break;
    case VIXMVPLY_STATUS_PLAYEND:
        lastStatus_.store(PlayEnd);
        break;
    case VIXMVPLY_STATUS_STOPPING:
    case VIXMVPLY_STATUS_WAIT_STOP:
    case 10:
        // While the core is stopping, the last known state is repeated; Stopped is reported only
        // once it has come to rest.
        break;
    default:
        lastStatus_.store(Stopped);
        break;
    }
    return lastStatus_.load();
}

bool VixMvEasyPlayer::startPlay(bool holdHeaderAnalysis, bool holdWhenReady)
{
    // Must precede the hold flags, which it zeroes; in the other order every play would run
    // straight through.
    clearPerPlay();
    holdHeader_ = holdHeaderAnalysis;
    holdReady_ = holdWhenReady;
    soundStopped_ = 0;
    return startInput();
}

void VixMvEasyPlayer::Prepare(int32_t* err)
{
    clear(err);
    if (!startPlay(true, false)) fail(err);
}

void VixMvEasyPlayer::PrepareToReady(int32_t* err)
{
    clear(err);
    // A play already held after header analysis has its hold moved to the ready point. Calling
    // startPlay instead would clear its progress and open the input again.
    if (holdHeader_)
    {
        holdHeader_ = 0;
        holdReady_ = 1;
        return;
    }
    if (!startPlay(false, true)) fail(err);
}

void VixMvEasyPlayer::Start(int32_t* err)
{
    clear(err);
    // Releasing a hold is enough to continue a prepared play; a new one begins only when nothing
    // is held.
    if (holdHeader_ || holdReady_)
    {
        holdHeader_ = holdReady_ = 0;
        return;
    }
    if (!startPlay(false, false)) fail(err);
}

int32_t VixMvEasyPlayer::ExecuteDecodeThread(int32_t* err)
{
    clear(err);
    const int32_t s = GetStatus(nullptr);
    const int32_t active = s != Stopped && s != PlayEnd ? 1 : 0;
    // If another call is inside a step, this one returns at once without decoding. The result
    // tells whether the player was active before the step, so a loop on it runs once more after
    // the end.
    if (stateChange_.exchange(1)) return active;
    vixCs_Enter(lock_);
    vixMvPly_ExecuteServer(core_);
    vixMvPly_ExecuteVideoDecode(core_);
    vixCs_Leave(lock_);
    stateChange_.store(0);
    return active;
}

void VixMvEasyPlayer::Reset(int32_t* err)
{
    clear(err);
    const int32_t core = coreStatus();
    // At rest there is nothing to stop, so the latch can go at once; otherwise it stays set until
    // the stop below is over.
    if (core == VIXMVPLY_STATUS_STOP || core == VIXMVPLY_STATUS_PLAYEND) errorLatch_.store(0);
    if (core != VIXMVPLY_STATUS_STOP)
    {
        stopSound();
        vixMvPly_Stop(core_);
        // Bring the core to rest: the stop completes in the server step.
        for (int32_t i = 0; i < 100000; ++i)
        {
            const int32_t s = vixMvPly_GetStatus(core_);
            if (s == VIXMVPLY_STATUS_STOP) break;
            // This state does not end by itself here: the core waits for ProceedStatus before it
            // counts as stopped.
            if (s == VIXMVPLY_STATUS_WAIT_STOP)
            {
                vixMvPly_ProceedStatus(core_);
                break;
            }
            giveChunkBack();
            // The server step runs under the same lock as in ExecuteDecodeThread. The loop is
            // bounded, so a core that never stops cannot hang the caller.
            vixCs_Enter(lock_);
            vixMvPly_ExecuteServer(core_);
            vixCs_Leave(lock_);
        }
        errorLatch_.store(0);
    }
    if (reader_ && fileState_ >= 3)
    {
        reader_->Close();
        fileState_ = 0;
    }
    openPending_ = closePending_ = readPending_ = 0;
    fileState_ = 0;
    rangeLength_ = -1;
    position_ = 0;
    // Done only after the core has stopped using the buffers. The path and memory block are not
    // cleared here, unlike in clearInput.
    if (vixMvEasyTeardownMode.load() == 1 && setUp_) teardown();
    paused_ = 0;
    clearPerPlay();
}

void VixMvEasyPlayer::Pause(int32_t on, int32_t* err)
{
    clear(err);
    // Reduced to 0 or 1 because the same value is passed on to the timer and to each created sound
    // output.
    paused_ = on ? 1 : 0;
    if (timer_) timer_->Pause(paused_);
    for (Output& o : outputs_)
        if (o.Sound && o.Created) o.Sound->Pause(paused_);
}

int32_t VixMvEasyPlayer::IsPaused(int32_t* err)
{
    clear(err);
    return paused_;
}

void VixMvEasyPlayer::SetMasterTimer(int32_t kind, int32_t* err)
{
    clear(err);
    masterTimer_ = kind;
    // The core's loop flag follows the timer kind, not Loop(), which only records loop_ in the
    // player.
    vixMvPly_SetLoopFlag(core_, kind != 0);
}

void VixMvEasyPlayer::Loop(int32_t on, int32_t* err)
{
    clear(err);
    loop_ = on ? 1 : 0;
}

int32_t VixMvEasyPlayer::GetLoop(int32_t* err)
{
    clear(err);
    return loop_;
}

void VixMvEasyPlayer::SetDataRequestCallback(DataRequestCallback callback, void* user, int32_t* err)
{
    clear(err);
    dataRequest_ = callback;
    // Removing the callback also drops its user pointer, so no stale one is kept.
    dataRequestUser_ = callback ? user : nullptr;
}

void VixMvEasyPlayer::SetEndOfPlayCallback(EndOfPlayCallback callback, void* user, int32_t* err)
{
    clear(err);
    endOfPlay_ = callback;
    endOfPlayUser_ = callback ? user : nullptr;
}

// ---- settings ---------------------------------------------------------------------------------------------

int32_t VixMvEasyPlayer::GetMovieInfo(VixMvStreamingParameters* record, int32_t* err)
{
    clear(err);
    const int32_t s = coreStatus();
    // The stream's values exist only after header analysis and before stopping begins. Outside
    // that span, or after a core error, the record is left unchanged and 0 is returned.
    if (!record || s == VIXMVPLY_STATUS_STOP || s == VIXMVPLY_STATUS_DECHDR ||
        s >= VIXMVPLY_STATUS_STOPPING || vixMvPly_GetErrorLatch(core_))
        return 0;
    vixMvPly_GetStreamingParameters(core_, record);
    // Without a host setting each player asks for one second per live player, so three players
    // buffer 3.0 seconds each.
    record->BufferingTime = bufferingTime_ > 0 ? bufferingTime_ : 1.0f * float(GetLivePlayers());
    record->Video.NumFramePools = framePools_;
    if (!outputs_[0].Sound) record->MainAudioTrack = -1;
    return 1;
}

void VixMvEasyPlayer::readParameters(VixMvStreamingParameters* p)
{
    if (!GetMovieInfo(p, nullptr)) return;
    // Host limits only raise the stream's values: 500000 with a minimum of 800000 becomes 800000,
    // while 900000 stays. ReadBufferSize is the exception and is replaced outright.
    if (minAvbps_) p->Avbps = std::max(p->Avbps, minAvbps_);
    if (minChunk_) p->MaxChunkSize = std::max(p->MaxChunkSize, minChunk_);
    if (minMinbuf_) p->Minbuf = std::max(p->Minbuf, minMinbuf_);
    if (readBufferSize_ != -1) p->ReadBufferSize = readBufferSize_;
    if (minVideoPicture_ > 0) p->Video.MaxPictureSize = std::max(p->Video.MaxPictureSize, minVideoPicture_);
    if (minAlphaPicture_ > 0) p->Alpha.MaxPictureSize = std::max(p->Alpha.MaxPictureSize, minAlphaPicture_);
    if (minWidth_ > 0)
    {
        // One limit serves both pictures, so alpha grows along with video.
        p->Video.Width = std::max(p->Video.Width, minWidth_);
        p->Alpha.Width = std::max(p->Alpha.Width, minWidth_);
    }
    if (minHeight_ > 0)
    {
        p->Video.Height = std::max(p->Video.Height, minHeight_);
        p->Alpha.Height = std::max(p->Alpha.Height, minHeight_);
    }
}

void VixMvEasyPlayer::SetNumberOfFramePools(int32_t count, int32_t* err)
{
    clear(err);
    framePools_ = std::clamp(count, 0, 64);
}

void VixMvEasyPlayer::SetBufferingTime(float seconds, int32_t* err)
{
    clear(err);
    // NaN is caught first because std::clamp would pass it through. The resulting 0 selects the
    // default in GetMovieInfo.
    bufferingTime_ = std::isnan(seconds) ? 0.0f : std::clamp(seconds, 0.0f, 60.0f);
}

void VixMvEasyPlayer::SetReloadThresholdTime(float seconds, int32_t* err)
{
    clear(err);
    vixMvPly_SetReloadThresholdTime(core_, seconds);
}

void VixMvEasyPlayer::SetAverageBitRate(int32_t value, int32_t* err)
{
    clear(err);
    // Only stored: it acts at the next readParameters, and 0 removes the limit.
    minAvbps_ = value;
}

void VixMvEasyPlayer::SetMaxChunkSize(int32_t value, int32_t* err)
{
    clear(err);
    minChunk_ = value;
}

void VixMvEasyPlayer::SetMinBufferSize(int32_t value, int32_t* err)
{
    clear(err);
    minMinbuf_ = value;
}

int32_t VixMvEasyPlayer::GetMinBufferSize(int32_t* err)
{
    clear(err);
    return minMinbuf_;
}

void VixMvEasyPlayer::SetReadBufferSize(int32_t value, int32_t* err)
{
    clear(err);
    // -1 goes back to the stream's own size; any other value, 0 included, replaces it.
    readBufferSize_ = value;
}

void VixMvEasyPlayer::SetMaxPictureDataSize(int32_t video, int32_t alpha, int32_t* err)
{
    clear(err);
    minVideoPicture_ = video;
    minAlphaPicture_ = alpha;
}

void VixMvEasyPlayer::GetMaxPictureDataSize(int32_t* video, int32_t* alpha)
{
    if (video) *video = minVideoPicture_;
    if (alpha) *alpha = minAlphaPicture_;
}

void VixMvEasyPlayer::SetMaxPictureSize(int32_t width, int32_t height, int32_t* err)
{
    clear(err);
    minWidth_ = width;
    minHeight_ = height;
}

void VixMvEasyPlayer::GetMaxPictureSize(int32_t* width, int32_t* height)
{
    if (width) *width = minWidth_;
    if (height) *height = minHeight_;
}

void VixMvEasyPlayer::GetBufferingStatus(VixMvBufferingStatus* record, int32_t* err)
{
    clear(err);
    if (!record) return;
    int32_t size = 0, held = 0, reload = 0;
    vixMvPly_GetBufferingStatus(core_, &size, &held, &reload);
    *record = {uint32_t(size), uint32_t(held), uint32_t(reload)};
}

void VixMvEasyPlayer::SetFrameRate(uint32_t numerator, uint32_t denominator)
{
    rateN_ = numerator;
    rateD_ = denominator;
    vixMvPly_SetFrameRate(core_, numerator, denominator);
}

void VixMvEasyPlayer::SetNumberOfPrefetchFrames(int32_t frames, int32_t* err)
{
    clear(err);
    // A negative count is refused and the core keeps its previous setting.
    if (frames < 0)
    {
        reportText("E10120701M:the parameter 'nframes' must be 0 or more.");
        fail(err);
        return;
    }
    vixMvPly_SetNumPrefetchFrames(core_, frames);
}

void VixMvEasyPlayer::SetDecoderThreads(int32_t count, const uint64_t* masks, int32_t priority, int32_t* err)
{
    clear(err);
    const int32_t n = std::clamp(count, 0, 7);
    int32_t priorities[7];
    // The core takes one priority per worker, so the single value is repeated for all seven
    // possible workers.
    std::fill(priorities, priorities + 7, priority);
    vixMvPly_SetDelegateParameters(core_, n, masks, priorities);
}

int32_t VixMvEasyPlayer::CalculateFramePoolWorkSize(const VixMvStreamingParameters* record, int32_t* err)
{
    clear(err);
    return record ? vixMvPly_CalcFramePoolWorkSize(core_, record) : -1;
}

void VixMvEasyPlayer::SetFramePoolWork(void* buffer, int32_t size, int32_t* err)
{
    clear(err);
    vixMvPly_SetFramePoolWork(core_, buffer, size);
}

void VixMvEasyPlayer::SetFramePoolWorkCallback(VixMvPlyWorkAlloc allocate, VixMvPlyWorkFree free, void* user)
{
    vixMvPly_SetFramePoolWorkCallback(core_, allocate, free, user);
}

void VixMvEasyPlayer::SetMetaWorkCallback(VixMvPlyWorkAlloc allocate, VixMvPlyWorkFree free, void* user)
{
    vixMvPly_SetMetaWorkCallback(core_, allocate, free, user);
}

int32_t VixMvEasyPlayer::IsWorkBufferAdequate(const VixMvStreamingParameters* record)
{
    // Answers 0 unless the input is direct memory, whatever the buffers could hold.
    return directMemory_ && record ? vixMvPly_IsWorkBufferAdequate(core_, record) : 0;
}

void VixMvEasyPlayer::SetStreamingParameters(const VixMvStreamingParameters* record, int32_t* err)
{
    clear(err);
    if (!record)
    {
        fail(err);
        return;
    }
    // Copied, so the host may discard its record afterwards. hostParams_ notes that the values
    // came from the host; defaults() clears both flags.
    params_ = *record;
    paramsValid_ = 1;
    hostParams_ = 1;
}

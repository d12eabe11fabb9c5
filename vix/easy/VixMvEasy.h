#pragma once
// The easy player: one movie played through the player core with simple calls. The host names a file
// (through its own file reader) or a memory block, prepares and starts, calls ExecuteDecode once per
// host frame (input, state and end-of-play work), ExecuteDecodeThread repeatedly on a decoder thread
// (the decoding itself), Update once per host frame (the clock), and takes frames when they are due.
// Sound outputs pull PCM through callbacks on their own threads.
//
// Errors: every method takes an error out-parameter last, sets it to 0 on entry and to -1 on failure;
// texts go through vixErr_Notify. An error on the player's paths sets a latch: GetStatus answers 7
// (Error) until Reset or the end-of-play processing clears it.
// Threading: frame and control calls come from one host thread at a time; ExecuteDecodeThread from
// decoder threads. A state-change flag keeps the decode-thread step, the end-of-play processing and the
// teardown apart; a decode flag turns an overlapping ExecuteDecode into a no-op. The playback time is
// published under a sequence counter so the decode thread never reads a torn pair.
#include "vix/base/VixBase.h"
#include "vix/base/VixHeap.h"
#include "vix/player/VixMvPly.h"
#include "vix/player/VixMvPlyFrame.h"

#include <atomic>
#include <cstdint>

class VixMvEasyPlayer;

namespace VixMv
{
int32_t CalculateHandleWorkSize(int32_t handles, int32_t* err);
int32_t SetupMovieHandleWork(int32_t handles, void* work, int32_t size, int32_t* err);
int32_t GetMaxNumberOfHandles(int32_t* err);
void Initialize(int32_t* err);
void Finalize(int32_t* err);
int32_t IsInitialized();
void InitializeFrameARGB32(float parameter);
void SetupDecoderThreads(int32_t count, const uint64_t* masks, const int32_t* priorities, int32_t* err);
// The converter switch (1: the block converter); off unless a host sets it.
void SetBlockConverter(int32_t on);
int32_t Unused(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t* err);
} // namespace VixMv

// Operation status of a file reader.
enum : int32_t
{
    VIXMV_FILE_IDLE = 0,
    VIXMV_FILE_BUSY = 1,
    VIXMV_FILE_DONE = 2,
    VIXMV_FILE_ERROR = 3,
};

// A host's file reader: every operation starts work that its status reports later; the player polls
// from ExecuteDecode. A read not finished (2 or 3) when polled stays pending until it finishes.
class VixMvFileReaderInterface
{
public:
    virtual void Open(const char* path) = 0;
    virtual void Close() = 0;
    virtual void Read(void* buffer, int64_t size) = 0;
    virtual int32_t GetOpenStatus() = 0;
    virtual int32_t GetCloseStatus() = 0;
    virtual int32_t GetReadStatus() = 0;
    virtual int64_t GetReadSize() = 0;
    virtual void Seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t GetFileSize() = 0;
    virtual ~VixMvFileReaderInterface() = default;
};

// Reads the block a memory path names; finishes every operation at once.
class VixMvEasyFileReaderMem final : public VixMvFileReaderInterface, public VixAllocator
{
public:
    explicit VixMvEasyFileReaderMem(VixHeapIf* allocator) : allocator_(allocator) {}
    void Open(const char* path) override;
    void Close() override;
    void Read(void* buffer, int64_t size) override;
    int32_t GetOpenStatus() override { return openStatus_; }
    int32_t GetCloseStatus() override { return closeStatus_; }
    int32_t GetReadStatus() override { return readStatus_; }
    int64_t GetReadSize() override { return readSize_; }
    void Seek(int64_t offset, int32_t origin) override;
    int64_t GetFileSize() override { return size_; }
    virtual void Release();

private:
    VixHeapIf* allocator_;
    const uint8_t* data_ = nullptr;
    int64_t size_ = -1;
    int64_t position_ = 0;
    int64_t readSize_ = 0;
    int32_t openStatus_ = VIXMV_FILE_IDLE;
    int32_t closeStatus_ = VIXMV_FILE_IDLE;
    int32_t readStatus_ = VIXMV_FILE_IDLE;
};

enum : int32_t
{
    VIXMV_MEMORY_PATH_LENGTH = 29,
};
// "MFS:" + 16 upper-case hex digits of the address + "." + 8 of the size; nothing when length <= 29.
void vixMvEasy_MakeMemoryPath(char* buffer, int32_t length, const void* data, uint32_t size);
int32_t vixMvEasy_ParseMemoryPath(const char* path, const void** data, uint32_t* size);

typedef int32_t (*VixMvPcmFloatCallback)(VixMvEasyPlayer* player, int32_t channels, float** buffers,
                                         int32_t samples);
typedef int32_t (*VixMvPcmInt16Callback)(VixMvEasyPlayer* player, int32_t channels, int16_t** buffers,
                                         int32_t samples);

// A host sound output: pulls PCM through the callback it is given, on its own thread.
class VixMvSoundInterface
{
public:
    virtual int32_t Create(VixHeapIf* allocator, int32_t channels, int32_t samplingRate) = 0;
    virtual void Destroy() = 0;
    virtual int32_t IsInt16Output() = 0;
    virtual void SetFloatCallback(VixMvPcmFloatCallback callback, VixMvEasyPlayer* player, int32_t index) = 0;
    virtual void SetInt16Callback(VixMvPcmInt16Callback callback, VixMvEasyPlayer* player, int32_t index) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual int32_t GetStatus() = 0; // 0 stopped, 2 error, others running
    virtual void Pause(int32_t on) = 0;
    virtual void GetTime(int64_t* count, int64_t* unit) = 0;
    virtual ~VixMvSoundInterface() = default;
};

class VixMvTimerInterface
{
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause(int32_t on) = 0;
    virtual void GetTime(int64_t* count, int64_t* unit) = 0;
    virtual ~VixMvTimerInterface() = default;
};

struct VixMvFrameStatistics
{
    uint64_t DecodeSteps;
    uint64_t Presented[4]; // 1, 2, 3, 4 or more steps after the previous presented frame
    uint64_t NotDue;
    uint64_t NoFrame;
    float MaxDelay; // ms
    float AverageDelay;
};
static_assert(sizeof(VixMvFrameStatistics) == 64);

struct VixMvBufferingStatus
{
    uint32_t BufferSize;
    uint32_t DataAmount;
    uint32_t ReloadSize;
};

struct VixMvCuePointTable
{
    int32_t Count;
    VixMvCuePointInfo* Records;
};

// Two 64-bit values written by one thread and read by others without tearing.
class VixMvTimePair
{
public:
    void Store(int64_t count, int64_t unit);
    void Load(int64_t* count, int64_t* unit) const;

private:
    std::atomic<uint32_t> sequence_{0};
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> unit_{1};
};

class VixMvEasyPlayer : public VixAllocator
{
public:
    enum Status : int32_t
    {
        Stopped = 0,
        HeaderAnalysis = 1,
        HeaderReady = 2,
        Preparing = 3,
        Ready = 4,
        Playing = 5,
        PlayEnd = 6,
        Error = 7,
    };
    typedef void (*DataRequestCallback)(VixMvEasyPlayer* player, void* user);
    typedef void (*EndOfPlayCallback)(VixMvEasyPlayer* player, void* user);
    typedef int32_t (*FrameDueCallback)(VixMvEasyPlayer* player, const VixMvFrameInfo* frame, int64_t count,
                                        int64_t unit, void* user);
    typedef void (*CuePointCallback)(VixMvEasyPlayer* player, const VixMvCuePointInfo* record, void* user);

    static int32_t CalculateWorkSize(const VixMvPlyCreateParam* parameters, int32_t* err);
    static VixMvEasyPlayer* Create(VixHeapIf* allocator, VixMvFileReaderInterface* reader,
                                   VixMvTimerInterface* timer, VixMvSoundInterface* sound, int32_t* err);
    // The same inside a caller work area of CalculateWorkSize bytes (4-byte aligned); the area stays the
    // caller's. Such a player builds its decoding setup in the area given to SetPlaybackWork.
    static VixMvEasyPlayer* CreateWithWork(void* work, int32_t size, const VixMvPlyCreateParam* parameters,
                                           VixMvFileReaderInterface* reader, VixMvTimerInterface* timer,
                                           VixMvSoundInterface* sound, int32_t* err);
    void Destroy(int32_t* err);
    ~VixMvEasyPlayer() override = default;
    static const char* GetVersionString();
    static int32_t GetLivePlayers();
    // Process-wide: 1 tears the decoding setup down at every end of play, 0 keeps it to destruction.
    static void SetTeardownMode(int32_t mode);

    void ResetAllSettings(int32_t* err);
    int32_t GetStatus(int32_t* err);
    void Prepare(int32_t* err);
    void PrepareToReady(int32_t* err);
    void Start(int32_t* err);
    int32_t ExecuteDecodeThread(int32_t* err);
    void Reset(int32_t* err);
    void Pause(int32_t on, int32_t* err);
    int32_t IsPaused(int32_t* err);
    void SetMasterTimer(int32_t kind, int32_t* err);
    void Loop(int32_t on, int32_t* err);
    int32_t GetLoop(int32_t* err);
    int32_t GetLoopCount() const { return loopCount_; }
    int32_t GetEndReason() const { return endReason_; }
    void SetDataRequestCallback(DataRequestCallback callback, void* user, int32_t* err);
    void SetEndOfPlayCallback(EndOfPlayCallback callback, void* user, int32_t* err);

    // Input.
    void SetFile(const char* path, int32_t* err);
    void SetFileRange(const char* path, int64_t offset, int64_t size, int32_t* err);
    void SetData(const void* data, int64_t size, int32_t* err);
    void SetDataDirect(const void* data, int64_t size, void* first, void* second, int32_t* err);
    void ReuseMovieData(int32_t* err);
    void SetMemoryInputMode(int32_t mode, int32_t* err);
    void HoldInputEnd(int32_t* err);
    const char* GetPath() const { return path_; }
    int64_t GetRangeLength() const { return rangeLength_; }

    // Decode step and time.
    void ExecuteDecode(int32_t* err);
    void Update(int32_t* err);
    void GetTime(int64_t* count, int64_t* unit, int32_t* err);
    int32_t GetMasterTimerInUse(int32_t* err);
    void SetSeekPosition(int32_t frame, int32_t* err);
    // Where the next start begins: the frame, or with frame 0 the first key frame at or after the byte
    // offset (a movie without a seek table does not use the offset).
    void SetSeekPositionWithOffset(int32_t frame, int64_t offset, int32_t* err);
    void SetFrameDueCallback(FrameDueCallback callback, void* user, int32_t* err);
    int32_t CalcFrameNumberFromTime(int64_t count, int64_t unit, int32_t* err);
    int64_t CalcTimeFromFrameNumber(int32_t frame, int64_t unit, int32_t* err);
    static int32_t BuiltInFrameDue(VixMvEasyPlayer* player, const VixMvFrameInfo* frame, int64_t count,
                                   int64_t unit, void* user);
    int32_t GetJudgeState() const { return judgeState_; }
    void SetJudgeState(int32_t state) { judgeState_ = state; }

    // Frames.
    int32_t IsNextFrameOnTime(int32_t* err);
    int32_t CopyFrameARGB32(uint8_t* buffer, int32_t pitch, uint32_t size, VixMvFrameInfo* info,
                            int32_t* err);
    int32_t CopyFrameYUV(VixMvYuvBuffers* buffers, VixMvFrameInfo* info, int32_t* err);
    // The same copies from a frame the caller holds (after GetFrame): its planes record, its
    // information and its alpha frame (null or without a buffer: none). 1 when copied.
    int32_t ConvertFrameToARGB32(uint8_t* buffer, int32_t pitch, uint32_t size, const VixMvYuvBuffers* planes,
                                 const VixMvFrameInfo* frame, const VixMvAlphaFrameInfo* alpha, int32_t* err);
    int32_t ConvertFrameToYUV(VixMvYuvBuffers* buffers, const VixMvYuvBuffers* planes,
                              const VixMvAlphaFrameInfo* alpha, int32_t* err);
    int32_t GetFrameOnTime(VixMvYuvBuffers* planes, VixMvFrameInfo* info, int32_t* err);
    int32_t GetFrame(VixMvYuvBuffers* planes, VixMvFrameInfo* info, VixMvAlphaFrameInfo* alpha, int32_t* err);
    void ReleaseFrame(VixMvFrameInfo* info, int32_t* err);
    void ReleaseFrameWithAlpha(VixMvFrameInfo* info, VixMvAlphaFrameInfo* alpha, int32_t* err);
    int32_t GetNextFrameInfo(VixMvFrameInfo* info, int32_t* err);
    int32_t IsFrameOnTime(const VixMvFrameInfo* info, int32_t* err);
    int32_t DiscardNextFrame(VixMvFrameInfo* info, int32_t* err);
    void GetFrameStatistics(VixMvFrameStatistics* record, int32_t* err);
    int32_t GetLastFrameResult(int32_t* err);

    // Sound, subtitles and cue points.
    void SetAudioTrack(int32_t track, int32_t* err);
    void AttachSubAudioInterface(VixMvSoundInterface* output, int32_t* err);
    void AttachExtraAudioInterface(VixMvSoundInterface* output, int32_t* err);
    void DetachSubAudioInterface(int32_t* err);
    void DetachExtraAudioInterface(int32_t* err);
    void SetSubAudioTrack(int32_t track, int32_t* err);
    void SetExtraAudioTrack(int32_t track, int32_t* err);
    int32_t GetSubAudioTrack(int32_t* err);
    int32_t GetExtraAudioTrack(int32_t* err);
    void SetVoiceTrack(int32_t track, int32_t* err);
    void SetSubtitleChannel(int32_t channel, int32_t* err);
    uint32_t GetSubtitleOnTime(void* buffer, uint32_t size, int32_t* err);
    const VixMvCuePointTable* GetCuePointInfo(int32_t* err);
    void SetCuePointCallback(CuePointCallback callback, void* user, int32_t* err);
    int32_t GetNextCuePoint(int64_t count, int64_t unit, int32_t type, VixMvCuePointInfo* record,
                            int32_t* err);
    int32_t GetPreviousCuePoint(int64_t count, int64_t unit, int32_t type, VixMvCuePointInfo* record,
                                int32_t* err);
    static int32_t MainFloatCallback(VixMvEasyPlayer* p, int32_t channels, float** buffers, int32_t samples);
    static int32_t MainInt16Callback(VixMvEasyPlayer* p, int32_t channels, int16_t** buffers,
                                     int32_t samples);
    static int32_t SubFloatCallback(VixMvEasyPlayer* p, int32_t channels, float** buffers, int32_t samples);
    static int32_t SubInt16Callback(VixMvEasyPlayer* p, int32_t channels, int16_t** buffers, int32_t samples);
    static int32_t ExtraFloatCallback(VixMvEasyPlayer* p, int32_t channels, float** buffers, int32_t samples);
    static int32_t ExtraInt16Callback(VixMvEasyPlayer* p, int32_t channels, int16_t** buffers,
                                      int32_t samples);

    // Settings and information.
    int32_t GetMovieInfo(VixMvStreamingParameters* record, int32_t* err);
    void SetNumberOfFramePools(int32_t count, int32_t* err);
    void SetBufferingTime(float seconds, int32_t* err);
    void SetReloadThresholdTime(float seconds, int32_t* err);
    void SetAverageBitRate(int32_t value, int32_t* err);
    void SetMaxChunkSize(int32_t value, int32_t* err);
    void SetMinBufferSize(int32_t value, int32_t* err);
    int32_t GetMinBufferSize(int32_t* err);
    void SetReadBufferSize(int32_t value, int32_t* err);
    void SetMaxPictureDataSize(int32_t video, int32_t alpha, int32_t* err);
    void GetMaxPictureDataSize(int32_t* video, int32_t* alpha);
    void SetMaxPictureSize(int32_t width, int32_t height, int32_t* err);
    void GetMaxPictureSize(int32_t* width, int32_t* height);
    void GetBufferingStatus(VixMvBufferingStatus* record, int32_t* err);
    void SetFrameRate(uint32_t numerator, uint32_t denominator);
    void SetNumberOfPrefetchFrames(int32_t frames, int32_t* err);
    void SetDecoderThreads(int32_t count, const uint64_t* masks, int32_t priority, int32_t* err);
    int32_t CalculateFramePoolWorkSize(const VixMvStreamingParameters* record, int32_t* err);
    void SetFramePoolWork(void* buffer, int32_t size, int32_t* err);
    void SetFramePoolWorkCallback(VixMvPlyWorkAlloc allocate, VixMvPlyWorkFree free, void* user);
    void SetMetaWorkCallback(VixMvPlyWorkAlloc allocate, VixMvPlyWorkFree free, void* user);
    int32_t IsWorkBufferAdequate(const VixMvStreamingParameters* record);
    int32_t IsDecodingSetUp() const { return setUp_; }
    int32_t IsDirectInput() const { return directMemory_; }
    void SetStreamingParameters(const VixMvStreamingParameters* record, int32_t* err);
    // The decoding-setup work of a work-area player for the movie described (null: the analysed
    // headers; -1 before them).
    int32_t CalculatePlaybackWorkSize(const VixMvStreamingParameters* record, int32_t* err);
    void SetPlaybackWork(void* work, int32_t size, int32_t* err);
    VixMvPly* GetCore() const { return core_; }

private:
    VixMvEasyPlayer() = default;
    static VixMvEasyPlayer* finishCreate(VixMvEasyPlayer* p, VixHeapIf* objects, void* coreWork,
                                         int32_t coreSize, const VixMvPlyCreateParam* parameters,
                                         VixMvFileReaderInterface* reader, VixMvTimerInterface* timer,
                                         VixMvSoundInterface* sound, int32_t* err);
    struct Output
    {
        VixMvSoundInterface* Sound = nullptr;
        int32_t Selected = -1;
        int32_t Attached = -1;
        int32_t Created = 0;
        int32_t Channels = 0;
    };

    void defaults();
    void clearPerPlay();
    void clearInput();
    void latchError(const char* text);
    void stopSound();
    bool startPlay(bool holdHeader, bool holdReady);
    bool startInput();
    int32_t coreStatus() const;
    int32_t effectiveTimer();
    int32_t playbackMs(double* ms);
    void readTime(int64_t* count, int64_t* unit);

    // Input steps of one decode step.
    void stepOpen();
    void stepLoop();
    void stepReadCompletion();
    void stepReadRequest();
    void stepEndOfInput();
    void stepClose();
    bool endOfPlayFile();
    void giveChunkBack();

    void stateStep(int32_t* err);
    void endOfPlay();
    void prepareStartPosition();
    bool buildSetup();
    void teardown();
    bool tryTeardown();
    bool voiceApplies(const VixMvStreamingParameters& p) const;
    void readParameters(VixMvStreamingParameters* p);
    int32_t selectedTrack(int32_t selection) const;
    void soundClock(int64_t* count, int64_t* unit);
    void dispatchCues();
    void fireCue(VixMvCuePointInfo* record);
    const VixMvCuePointInfo* cueTable(int64_t count, int64_t unit, int32_t* n, double* at, int32_t* err);

    int32_t dueCheck(bool statistics, VixMvFrameInfo* info);
    int32_t judge(const VixMvFrameInfo* info);
    template <typename Sample>
    static int32_t mainPcm(VixMvEasyPlayer* p, int32_t channels, Sample** buffers, int32_t samples);
    template <typename Sample>
    static int32_t slotPcm(VixMvEasyPlayer* p, int32_t slot, int32_t channels, Sample** buffers,
                           int32_t samples);
    void attachOutput(int32_t slot, VixMvSoundInterface* output, int32_t* err);
    int32_t subTrack(int32_t slot);

    // Links.
    VixMvPly* core_ = nullptr;
    VixHeapIf* allocator_ = nullptr;
    VixMvFileReaderInterface* hostReader_ = nullptr;
    VixMvEasyFileReaderMem* memReader_ = nullptr;
    VixMvFileReaderInterface* reader_ = nullptr;
    Output outputs_[3];
    VixMvTimerInterface* timer_ = nullptr;
    VixCs* lock_ = nullptr;
    void* lockWork_ = nullptr;
    int32_t inWork_ = 0; // made in a caller work area: nothing to give back
    uint8_t* playbackWork_ = nullptr;
    int32_t playbackWorkSize_ = 0;
    VixHeap* soundHeap_ = nullptr;
    std::atomic<int32_t> stateChange_{0};
    std::atomic<int32_t> decoding_{0};

    // Status.
    std::atomic<int32_t> lastStatus_{0};
    std::atomic<int32_t> errorLatch_{0};
    int32_t endReason_ = 0;
    int32_t holdHeader_ = 0;
    int32_t holdReady_ = 0;
    std::atomic<int32_t> startPending_{0};
    int32_t paused_ = 0;
    int32_t soundStopped_ = 0;
    int32_t masterTimer_ = 1;
    int32_t loop_ = 0;
    int32_t loopCount_ = 0;
    int32_t setUp_ = 0;
    VixMvStreamingParameters params_{};
    int32_t paramsValid_ = 0;
    int32_t hostParams_ = 0;
    int32_t prepared_ = 0;
    uint32_t rateN_ = 0, rateD_ = 1;
    VixMvFrameInfo lastFrame_{};

    // Callbacks.
    DataRequestCallback dataRequest_ = nullptr;
    void* dataRequestUser_ = nullptr;
    EndOfPlayCallback endOfPlay_ = nullptr;
    void* endOfPlayUser_ = nullptr;
    FrameDueCallback frameDue_ = nullptr;
    void* frameDueUser_ = nullptr;
    CuePointCallback cuePoint_ = nullptr;
    void* cuePointUser_ = nullptr;

    // Input.
    int32_t inputKind_ = 0;
    int32_t memoryInputMode_ = 1;
    int32_t fileMode_ = 0;
    int32_t fileState_ = 0;
    int32_t openPending_ = 0;
    int32_t closePending_ = 0;
    int32_t readPending_ = 0;
    int32_t inputActive_ = 0;
    int32_t inputEnded_ = 0;
    char path_[256] = {};
    int64_t offset_ = 0;
    int64_t size_ = -1;
    int64_t rangeLength_ = -1;
    int64_t position_ = 0;
    VixMvPlyInputChunk chunk_{};
    const void* memory_ = nullptr;
    int64_t memorySize_ = 0;
    int32_t movieDataSet_ = 0;
    int32_t directMemory_ = 0;

    // Time.
    VixMvTimePair playTime_;
    int64_t timerCount_ = 0, timerUnit_ = 1;
    int64_t soundCount_ = 0, soundUnit_ = 1;
    int64_t baseCount_ = 0, baseUnit_ = 1;
    int32_t judgeState_ = 0;
    double timerMargin_ = 1.0, soundMargin_ = 5.4, tolerance_ = 1.0, toleranceScale_ = 1.0;
    int32_t seekFrame_ = 0;
    int64_t seekOffset_ = 0;

    // Frame statistics.
    VixMvFrameStatistics stats_{};
    uint64_t lastPresentedStep_ = 0;
    double delaySum_ = 0;
    int32_t firstPresented_ = 0;
    int32_t lastResult_ = 0;

    // Sound and subtitles.
    int32_t mainChannels_ = 0;
    int32_t outputChannels_ = 0;
    int32_t voiceTrack_ = -1;
    int32_t voiceAttached_ = -1;
    int32_t subtitleChannel_ = -1;
    uint8_t* subtitleBuffer_ = nullptr;
    uint32_t subtitleSize_ = 0;
    uint32_t cachedLength_ = 0;
    int32_t cachedChannel_ = -1;
    double cachedStart_ = 0, cachedEnd_ = 0;
    VixMvCuePointTable cues_{};

    // Settings.
    int32_t framePools_ = 1;
    float bufferingTime_ = 0;
    int32_t minAvbps_ = 0, minChunk_ = 0, minMinbuf_ = 0;
    int32_t readBufferSize_ = -1;
    int32_t minVideoPicture_ = 0, minAlphaPicture_ = 0;
    int32_t minWidth_ = 0, minHeight_ = 0;
};

#pragma once
// A video player: one VXM file played on one easy player of the video library. Its owner (the NetStream
// provider) drives it once per movie frame with Decode and turns its state into status events; the
// player assembles the easy player's host objects (reader, timer, heap, sound outputs), turns seek,
// pause, stop and track requests into easy-player calls at the moments the library accepts them,
// collects cue points and hands frames to the renderer through a VideoImage.
//
// States: 0 constructed, 8 idle, 1 opening (reading the header), 2 header read, 3 started (waiting for
// the first frame), 4 playing, 5 seeking, 6 stopping, 7 stopped at the end, 9 not playable, 10 error or
// header time-out. Requests in the wrong state do nothing (those that answer, answer the state).
//
// Threading: every operation runs on the main thread. The decoder steps the easy player's decode-thread
// work on its own thread; the image's upload runs on the render thread. The upload lock is held around
// every main-thread call into the easy player and by the upload, so a frame copy never meets the end
// of play freeing the frame pools and two threads never pause the clock at once. The flags the upload
// writes are atomics. Never call into the decoder while holding the upload lock (the decoder takes its
// list lock first).
// Ownership: counted; the player holds its easy player, timer, reader, outputs, decoder and log, and
// its own "_Vix_Video_Heap" through the library allocator.
// Errors: Init answers false when the easy player cannot be made; playback errors end in state 9 or
// 10, a header time-out also writes a line to the log.
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "vix/easy/VixMvEasy.h"

#include <atomic>
#include <cstdint>

namespace Lodestone
{
class Log;
class MemoryHeap;
} // namespace Lodestone

namespace Lodestone::Render
{
class TextureManager;
}

namespace Lodestone::Fx
{
class FileOpener;
}

namespace Lodestone::Fx::Video
{

class VideoAllocatorVix;
class VideoDecoder;
class VideoFileReader;
class VideoImage;
class VideoSoundChannel;
class VideoSoundOutput;
class VideoState;
class VideoSyncObject;
class VideoTickSource;
class VideoTimerVix;

enum VideoPlayerState : int32_t
{
    VideoPlayer_Constructed = 0,
    VideoPlayer_Opening = 1,
    VideoPlayer_Ready = 2,
    VideoPlayer_Starting = 3,
    VideoPlayer_Playing = 4,
    VideoPlayer_Seeking = 5,
    VideoPlayer_Stopping = 6,
    VideoPlayer_Stopped = 7,
    VideoPlayer_Idle = 8,
    VideoPlayer_NotFound = 9,
    VideoPlayer_Error = 10,
};

struct VideoCueParameter
{
    String Name;
    String Value;
};

struct VideoCuePoint
{
    VideoCuePoint() = default;
    VideoCuePoint(const VideoCuePoint& other) : Type(other.Type), Name(other.Name), Time(other.Time)
    {
        for (const VideoCueParameter& p : other.Parameters)
            Parameters.PushBack(p);
    }
    VideoCuePoint& operator=(const VideoCuePoint&) = delete;

    int32_t Type = 0; // 1: the library's event cue (its type 0); 0 otherwise
    String Name;
    int32_t Time = 0; // as the library reports it
    Array<VideoCueParameter> Parameters;
};

struct VideoAudioTrackInfo
{
    int32_t Track = 0;
    int32_t First = 0; // the descriptor's first three fields, passed through
    int32_t Second = 0;
    int32_t Third = 0;
};

struct VideoInfo
{
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t FrameRateX1000 = 0;
    int32_t Audio = 0; // the first field of track 0's descriptor, 0 without audio
    int32_t TotalFrames = 0;
    Array<VideoCuePoint> CuePoints;
    int32_t SubtitleChannels = 0;
    int32_t MaxSubtitleSize = 0;
    Array<VideoAudioTrackInfo> AudioTracks;
};

// Splits a cue's parameter text "a=1,b=2" into pairs in order: a name runs to the next '=', its value
// to the next ','; a name without '=' gets an empty value and ends the text. An empty remainder (an
// empty text, a trailing ',') adds nothing. length bytes are read; text need not be terminated.
void ParseCueParameters(const char* text, uint32_t length, Array<VideoCueParameter>* out);

class VideoPlayer : public RefCountBase<VideoPlayer, Stat_Mem_Video>
{
public:
    ~VideoPlayer() override = default;
    virtual void Destroy() { delete this; }

    virtual void Open(const char* path) = 0;
    virtual int32_t GetStatus() = 0;
    virtual void GetVideoInfo(VideoInfo* info) = 0;
    virtual void Play() = 0;
    virtual void Seek(uint32_t frame) = 0;
    virtual int32_t SetSubtitleChannel(int32_t channel) = 0;
    virtual int32_t GetSubtitleChannel() = 0;
    virtual uint32_t GetPosition() = 0;
    virtual VideoImage* CreateTexture(Render::TextureManager* manager) = 0;
    // Bytes of subtitle text written into buffer (0: none).
    virtual uint32_t UpdateFrame(VideoImage* image, char* buffer, uint32_t size) = 0;
    virtual bool IsFramePresented() = 0;
    virtual void Decode() = 0;
    virtual void Stop() = 0;
    virtual void Pause(bool pause) = 0;
    virtual void SetSyncObject(VideoSyncObject* clock) = 0;
    virtual void GetCuePoints(Array<VideoCuePoint>* out) = 0;
    virtual int32_t SetAudioTrack(int32_t track) = 0;
    virtual int32_t SetSubAudioTrack(int32_t track) = 0;
    virtual int32_t SetExtraAudioTrack(int32_t track) = 0;
    virtual int32_t SetVoiceTrack(int32_t track) = 0;
    virtual void SetLoopFlag(bool loop) = 0;
    virtual void SetBufferTime(float seconds) = 0;
    virtual void SetNumberOfFramePools(int32_t count) = 0;
    virtual void SetReloadThresholdTime(float seconds) = 0;
    virtual void GetReadBufferInfo(uint32_t* bufferSize, uint32_t* dataHeld, uint32_t* reloadLevel) = 0;
    virtual void SetDecodeHeaderTimeout(float seconds) = 0;
    // kind 0 main, 1 sub, 2 extra; null without that output.
    virtual VideoSoundChannel* GetSoundChannel(int32_t kind) = 0;
    virtual void SetSpatialInfo(const void* info) = 0;

    // What the decoders and the upload need.
    virtual VixMvEasyPlayer* GetEasyPlayer() const = 0;
    // The owner's pause.
    virtual bool IsPaused() const = 0;
    virtual Lock* GetUploadLock() = 0;
};

class VideoPlayerVix final : public VideoPlayer
{
public:
    // heap: "_Video_Heap" (null: the global heap); the library allocator is made at once.
    explicit VideoPlayerVix(MemoryHeap* heap);
    ~VideoPlayerVix() override;

    // Called once after construction; state may be null (then a synchronous decoder and direct reads
    // over opener).
    bool Init(VideoState* state, FileOpener* opener, Log* log);
    // The time the header time-out and new clocks read; null: the kernel's raw counter.
    void SetTickSource(VideoTickSource* ticks);

    void Open(const char* path) override;
    int32_t GetStatus() override { return State; }
    void GetVideoInfo(VideoInfo* info) override;
    void Play() override;
    void Seek(uint32_t frame) override;
    int32_t SetSubtitleChannel(int32_t channel) override;
    int32_t GetSubtitleChannel() override { return SubtitleChannel; }
    uint32_t GetPosition() override;
    VideoImage* CreateTexture(Render::TextureManager* manager) override;
    uint32_t UpdateFrame(VideoImage* image, char* buffer, uint32_t size) override;
    bool IsFramePresented() override
    {
        return UpdateRequested && FramePresented.load(std::memory_order_acquire);
    }
    void Decode() override;
    void Stop() override;
    void Pause(bool pause) override;
    void SetSyncObject(VideoSyncObject* clock) override;
    void GetCuePoints(Array<VideoCuePoint>* out) override;
    int32_t SetAudioTrack(int32_t track) override;
    int32_t SetSubAudioTrack(int32_t track) override;
    int32_t SetExtraAudioTrack(int32_t track) override;
    int32_t SetVoiceTrack(int32_t track) override;
    void SetLoopFlag(bool loop) override;
    void SetBufferTime(float seconds) override;
    void SetNumberOfFramePools(int32_t count) override;
    void SetReloadThresholdTime(float seconds) override;
    void GetReadBufferInfo(uint32_t* bufferSize, uint32_t* dataHeld, uint32_t* reloadLevel) override;
    void SetDecodeHeaderTimeout(float seconds) override;
    VideoSoundChannel* GetSoundChannel(int32_t kind) override;
    void SetSpatialInfo(const void* info) override;

    VixMvEasyPlayer* GetEasyPlayer() const override { return pEasyPlayer; }
    bool IsPaused() const override { return Paused.load(std::memory_order_acquire); }
    Lock* GetUploadLock() override { return &UploadLock; }

    // The upload's view (under the upload lock).
    VixMvFrameInfo* GetFrameInfo() { return &FrameInfo; }
    bool HasAlpha() const { return Alpha; }
    std::atomic<bool>& ImageNewFlag() { return ImageNew; }
    std::atomic<bool>& FramePresentedFlag() { return FramePresented; }
    std::atomic<bool>& DeferredPauseFlag() { return DeferredPause; }
    std::atomic<bool>& PausedFlag() { return Paused; }

    const VixMvStreamingParameters& GetMovieInfo() const { return MovieInfo; }
    uint64_t GetHeaderTimeout() const { return HeaderTimeout; } // microseconds
    MemoryHeap* GetHeap() const { return pHeap; }
    VideoDecoder* GetDecoder() const { return pDecoder.GetPtr(); }
    VideoTimerVix* GetTimer() const { return pTimer.GetPtr(); }
    VideoFileReader* GetReader() const { return pReader.GetPtr(); }

    static void OnCuePoint(VixMvEasyPlayer* easy, const VixMvCuePointInfo* cue, void* user);

private:
    void StopDecoding();
    // Clears what an open or a restart starts from and hands the file to the decoder again.
    void BeginOpen();
    void RestartAfterSeek();
    void FailTo(int32_t finalState);
    uint64_t Now() const; // microseconds
    uint32_t Wrap(uint32_t frame) const;

    VixMvEasyPlayer* pEasyPlayer = nullptr;
    int32_t State = VideoPlayer_Constructed;
    Ptr<VideoTimerVix> pTimer;
    Ptr<VideoFileReader> pReader;
    Ptr<VideoSoundOutput> pOutputs[3];
    VixMvStreamingParameters MovieInfo{};
    VixMvFrameInfo FrameInfo{};
    Array<VideoCuePoint> PendingCues;
    int32_t TextureWidth = -1;
    int32_t TextureHeight = -1;
    bool Alpha = false;
    uint32_t CurrentFrame = 0;
    uint32_t SeekFrame = 0;
    int32_t FinalState = VideoPlayer_Stopped;
    std::atomic<bool> Paused{false};
    bool Loop = false;
    bool UpdateRequested = false;
    std::atomic<bool> FramePresented{false};
    std::atomic<bool> ImageNew{true};
    std::atomic<bool> DeferredPause{false};
    int32_t SubtitleChannel = -1;
    uint64_t OpenTime = 0;
    uint64_t HeaderTimeout = 0;
    Ptr<VideoDecoder> pDecoder;
    MemoryHeap* pHeap;
    VideoAllocatorVix* pAllocator = nullptr;
    Ptr<Log> pLog;
    Ptr<VideoTickSource> pTicks;
    Lock UploadLock;
};

} // namespace Lodestone::Fx::Video

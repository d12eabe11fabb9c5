#pragma once
// The video library's sound outputs on the movies' sound renderer. Each output is a PCM source that
// the renderer pulls in its update pass; the source asks the easy player's PCM callback for float
// frames and interleaves them. The renderer channel sits behind a stand-in channel that remembers
// volume and pan while no renderer channel exists, so scripts may set them before playback.
//
// Threading: GetPCMData runs in the renderer's update pass; Start, Stop, Pause and Setup run on the
// threads that drive the easy player's outputs, which the player serialises with its own lock. The
// samples-delivered count is atomic (read by GetTime on other threads).
// Ownership: counted; a sound holds its source, stand-in channel and renderer; the source points back
// to its sound, which clears the link before it goes.
// Errors: a renderer that makes no sample or channel leaves the video silent; Setup answers false.
#include "fx/media/sound/SoundRenderer.h"
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"
#include "kernel/Lock.h"
#include "vix/easy/VixMvEasy.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoSound;

// The pair of PCM requests the easy player sets on an output; the glue calls only the float one.
class VideoSoundFeeder
{
public:
    // Frames written into buffers (one per channel); 0 without a callback.
    int32_t RequestFloat(int32_t channels, float** buffers, int32_t frames);
    int32_t RequestInt16(int32_t channels, int16_t** buffers, int32_t frames);

    void SetFloat(VixMvPcmFloatCallback callback, VixMvEasyPlayer* player);
    void SetInt16(VixMvPcmInt16Callback callback, VixMvEasyPlayer* player);

private:
    std::atomic<VixMvPcmFloatCallback> FloatCallback{nullptr};
    std::atomic<VixMvEasyPlayer*> FloatPlayer{nullptr};
    std::atomic<VixMvPcmInt16Callback> Int16Callback{nullptr};
    std::atomic<VixMvEasyPlayer*> Int16Player{nullptr};
};

class VideoPCMSource final : public Sound::PCMSource
{
public:
    explicit VideoPCMSource(VideoSound* sound) : pSound(sound) {}
    uint32_t GetPCMData(uint8_t* buffer, uint32_t bytes) override;
    bool SetPosition(float) override { return false; }
    // The sound is going: later pulls deliver nothing.
    void Detach();

private:
    Lock SoundLock;
    VideoSound* pSound;
};

class VideoSoundChannel final : public Sound::SoundChannel
{
public:
    Sound::SoundRenderer* GetRenderer() const override;
    Sound::SoundSample* GetSample() const override;
    void Stop() override;
    void Pause(bool pause) override;
    bool IsPlaying() const override;
    void SetPosition(float seconds) override;
    float GetPosition() override;
    void Loop(int count, float start = 0, float end = 0) override;
    float GetVolume() const override;
    void SetVolume(float volume) override;
    float GetPan() const override;
    void SetPan(float pan) override;
    void SetEnvelope(const ArrayPOD<Sound::SoundEnvelopePoint>& points) override;
    void SetSpatialInfo(const void* info) override;

    // Stops the previous renderer channel and takes channel (null: none) in its place; the remembered
    // volume goes to the new channel.
    void Attach(Sound::SoundChannel* channel);
    Sound::SoundChannel* GetAttached() const;

private:
    Ptr<Sound::SoundChannel> CurrentChannel() const;

    mutable Lock ChannelLock;
    Ptr<Sound::SoundChannel> pChannel;
    float Volume = 1.0f;
    float Pan = 0.0f;
    bool Initial = true;
};

class VideoSound : public RefCountBaseNTS<VideoSound, Stat_Mem_Video>
{
public:
    enum SoundState : int32_t
    {
        State_Idle = 0,
        State_Playing = 1,
        State_Paused = 2,
    };
    static constexpr uint32_t MaxChannels = 8;
    static constexpr int32_t FramesPerPass = 4096;

    // Null heap: the global heap; null renderer: nothing plays.
    VideoSound(Sound::SoundRenderer* renderer, MemoryHeap* heap);
    ~VideoSound() override;

    // 0 or more than MaxChannels channels, or no buffer memory: false.
    virtual bool Setup(uint32_t channels, uint32_t rate);
    // Frees the channel buffers (the library's Destroy); Release stays the reference count's.
    virtual void ReleaseBuffers();
    virtual bool IsFloatOutput() const { return true; }
    virtual void Start(VideoSoundFeeder* feeder);
    virtual void Stop();
    virtual void Pause(bool on);
    virtual int32_t GetState() const { return State.load(std::memory_order_acquire); }
    // Milliseconds played.
    virtual void GetTime(int64_t* count, int64_t* unit);
    // Made on first use.
    virtual VideoSoundChannel* GetChannel();

    // The renderer's pull (through the PCM source).
    uint32_t GetPCMData(uint8_t* buffer, uint32_t bytes);

    uint32_t GetChannelCount() const { return ChannelCount; }
    uint32_t GetSamplingRate() const { return SamplingRate; }
    uint64_t GetSamplesDelivered() const { return SamplesDelivered.load(std::memory_order_acquire); }

private:
    void FreeBuffers();

    MemoryHeap* pHeap;
    Lock DataLock; // the buffers and channel count against the renderer's pull
    Ptr<VideoPCMSource> pSource;
    Ptr<Sound::SoundRenderer> pRenderer;
    Ptr<VideoSoundChannel> pChannel;
    std::atomic<VideoSoundFeeder*> pFeeder{nullptr};
    uint32_t ChannelCount = 0;
    uint32_t SamplingRate = 0;
    std::atomic<int32_t> State{State_Idle};
    std::atomic<uint64_t> SamplesDelivered{0};
    float* Buffers[MaxChannels] = {};
};

class VideoSoundSystem : public RefCountBaseNTS<VideoSoundSystem, Stat_Mem_Video>
{
public:
    // Null heap: the global heap.
    VideoSoundSystem(Sound::SoundRenderer* renderer, MemoryHeap* heap)
        : pHeap(heap ? heap : Memory::GetGlobalHeap()), pRenderer(renderer)
    {
    }
    // A new sound with one reference for the caller; null without memory.
    virtual VideoSound* CreateSound();
    Sound::SoundRenderer* GetRenderer() const { return pRenderer.GetPtr(); }

private:
    MemoryHeap* pHeap;
    Ptr<Sound::SoundRenderer> pRenderer;
};

// The sound interface the easy player drives, forwarding to one VideoSound.
class VideoSoundOutput final : public RefCountBaseNTS<VideoSoundOutput, Stat_Mem_Video>, public VixMvSoundInterface
{
public:
    explicit VideoSoundOutput(VideoSound* sound) : pSound(sound) {}
    // Stops the sound: it must not pull through this output's callbacks any more.
    ~VideoSoundOutput() override;

    VixMvSoundInterface* GetInterface() { return this; }
    VideoSound* GetSound() const { return pSound.GetPtr(); }
    // The stand-in channel scripts set volume and pan on; null without a sound.
    VideoSoundChannel* GetChannel();

    int32_t Create(VixHeapIf* allocator, int32_t channels, int32_t samplingRate) override;
    void Destroy() override;
    int32_t IsInt16Output() override;
    void SetFloatCallback(VixMvPcmFloatCallback callback, VixMvEasyPlayer* player, int32_t index) override;
    void SetInt16Callback(VixMvPcmInt16Callback callback, VixMvEasyPlayer* player, int32_t index) override;
    void Start() override;
    void Stop() override;
    int32_t GetStatus() override;
    void Pause(int32_t on) override;
    void GetTime(int64_t* count, int64_t* unit) override;

private:
    Ptr<VideoSound> pSound;
    VideoSoundFeeder Feeder;
};

} // namespace Lodestone::Fx::Video

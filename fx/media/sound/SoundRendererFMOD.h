#pragma once
// The movies' sound renderer on port/audio's mixer.
//
// Samples are mixer sounds: memory PCM and MP3 are decoded whole at creation, files whole or as mixer
// streams, and SWF stream sound (block data) is decoded by a PCM source into a looping ring buffer
// that the update pass refills (SoundSampleFMODPCM); a channel is one mixer voice. A channel ends after
// exactly its sample's frames through an end delay on its group's clock, so the mixer's resampling
// never decides where a sound stops.
//
// Threading: main thread, except CreateSampleFromFile (also the sound-loader thread) and the update
// pass, which the optional update thread runs instead of Update. Lock order: the object-list lock,
// then the channel-map lock, then a PCM channel's lock. Voice callbacks (envelope sync points) arrive
// inside the mixer's update(), which Update calls when asked to.
// Ownership: every sample, channel and stream source is linked into the renderer's object list until
// it dies; Finalize cuts every link, so objects that are still held afterwards have no mixer handle and
// only report defaults. The mixer must outlive Finalize.
// Errors: creation gives null; nothing is logged.
#include "fx/media/sound/SampleData.h"
#include "fx/media/sound/SoundRenderer.h"
#include "port/audio/Mixer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Lodestone::Sound
{

class SoundRendererFMOD;
class SoundChannelFMODPCM;

// An entry of the renderer's object list.
class FMODObjectLink
{
public:
    virtual ~FMODObjectLink() {}
    // Finalize: drop the mixer handle, unlink, forget the renderer.
    virtual void ReleaseFMOD() {}

    FMODObjectLink* pPrevLink = nullptr;
    FMODObjectLink* pNextLink = nullptr;
};

class SoundRendererFMOD : public SoundRenderer
{
public:
    static SoundRendererFMOD* Create() { return new SoundRendererFMOD(); }
    ~SoundRendererFMOD() override;

    bool GetRenderCaps(uint32_t* caps) override;
    SoundSample* CreateSampleFromFile(const char* path, bool streaming) override;
    SoundSample* CreateSampleFromData(SampleData* data) override;
    SoundSample* CreateSampleFromPCMSource(PCMSource* source, uint32_t channels, uint32_t rate,
                                           bool isFloat) override;
    SoundChannel* PlaySample(SoundSample* sample, bool paused) override;
    float GetMasterVolume() override;
    void SetMasterVolume(float volume) override;
    float Update() override;
    void Mute(bool mute) override;

    virtual port::audio::Mixer* GetFMODSystem() const { return pSystem; }
    // callUpdate: Update delivers the mixer's callbacks; threaded: PCM rings are refilled by a thread.
    virtual bool Initialize(port::audio::Mixer* system, bool callUpdate, bool threaded);
    virtual void Finalize();

    bool IsThreaded() const { return Threaded; }
    bool CallsUpdate() const { return CallUpdate; }
    bool HasUpdateThread();
    float GetSoftwareRate() const { return SoftwareRate; }

    // The clock of the PCM channels, in microseconds; tests tie it to the manual output.
    void SetTickSource(std::function<uint64_t()> ticks) { TickSource = std::move(ticks); }
    uint64_t GetTicks() const;

    void AttachPCMChannel(SoundChannelFMODPCM* channel);
    void DetachPCMChannel(SoundChannelFMODPCM* channel);
    float UpdatePCMChannels();
    void PulseWake();

    void LinkObject(FMODObjectLink* link);
    void UnlinkObject(FMODObjectLink* link);
    Lock* GetObjectListLock() { return &ObjectListLock; }

protected:
    SoundRendererFMOD();

private:
    struct UpdateThreadState
    {
        std::atomic<bool> Stop{false};
    };
    void StartUpdateThread();
    void StopUpdateThread(bool wait);
    void UpdateThreadMain(UpdateThreadState* state);
    // Waits for a pulse (consumed) or a stop; false when stopped.
    bool WaitWake(UpdateThreadState* state, int ms);

    port::audio::Mixer* pSystem = nullptr;
    std::thread UpdateThread;
    std::shared_ptr<UpdateThreadState> ThreadState; // the running thread's stop token
    std::mutex WakeMutex;
    std::condition_variable WakeCondition;
    bool WakeSignalled = false;
    Lock ChannelMapLock;
    std::unordered_map<PCMSource*, std::vector<Ptr<SoundChannelFMODPCM>>> PCMChannels;
    FMODObjectLink ObjectList; // sentinel
    Lock ObjectListLock;
    bool CallUpdate = false;
    bool Threaded = false;
    float SoftwareRate = 0;
    std::function<uint64_t()> TickSource;
};

// The sample for memory, file and file-stream data and for paths.
class SoundSampleFMOD : public SoundSample, public FMODObjectLink
{
public:
    SoundSampleFMOD(SoundRendererFMOD* renderer, SampleData* data);
    ~SoundSampleFMOD() override;

    SoundRenderer* GetRenderer() const override { return pRenderer; }
    bool IsDataValid() const override { return pSound != nullptr; }
    float GetDuration() const override;
    int GetBytesTotal() const override;
    int GetBytesLoaded() const override { return GetBytesTotal(); }
    virtual SoundChannel* Start(bool paused);
    void ReleaseFMOD() override;

    SoundRendererFMOD* GetFMODRenderer() const { return pRenderer; }
    const port::audio::SoundPtr& GetSound() const { return pSound; }
    SampleData* GetData() const { return pData.GetPtr(); }
    // The sound's sync point at a frame, added once: replaying an envelope adds none. -1 when the
    // sound takes none there.
    int SyncPointAt(int64_t frame);
    void SetSound(port::audio::SoundPtr sound, uint64_t rawBytes)
    {
        pSound = std::move(sound);
        RawBytes = rawBytes;
    }

protected:
    SoundRendererFMOD* pRenderer;
    port::audio::SoundPtr pSound;
    Ptr<SampleData> pData;
    uint64_t RawBytes = 0;
    std::unordered_map<int64_t, int> SyncPoints; // frame -> index
};

// Decodes a BlockSampleData (raw PCM or MP3) to 16-bit PCM on the thread that pulls it.
class FMODStreamPCMSource : public PCMSource, public FMODObjectLink
{
public:
    FMODStreamPCMSource(SoundRendererFMOD* renderer, BlockSampleData* data);
    ~FMODStreamPCMSource() override;

    // Opens the decoder over the blocks; false for data that is neither 8/16-bit PCM nor MP3.
    bool Open();
    uint32_t GetChannels() const;
    uint32_t GetRate() const;
    // 8-bit raw data decodes to 8-bit output, which the ring does not take.
    bool OutputIsPCM16() const { return OutputPCM16; }

    uint32_t GetPCMData(uint8_t* buffer, uint32_t bytes) override;
    bool SetPosition(float seconds) override;
    void ReleaseFMOD() override;

private:
    SoundRendererFMOD* pRenderer;
    Ptr<BlockSampleData> pData;
    std::unique_ptr<port::audio::Decoder> pDecoder;
    std::vector<float> Scratch;
    bool OutputPCM16 = false;
};

class SoundChannelFMOD : public SoundChannel, public FMODObjectLink
{
public:
    SoundChannelFMOD(SoundRendererFMOD* renderer, SoundSampleFMOD* sample, port::audio::Voice voice);
    ~SoundChannelFMOD() override;

    SoundRenderer* GetRenderer() const override { return pRenderer; }
    SoundSample* GetSample() const override { return pSample; }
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
    void SetEnvelope(const ArrayPOD<SoundEnvelopePoint>& points) override;
    void SetSpatialInfo(const void*) override {}
    void ReleaseFMOD() override;

    const port::audio::Voice& GetVoice() const { return Voice; }

protected:
    void OnVoiceEvent(const port::audio::VoiceCallbackInfo& info);
    uint32_t SeekOffsetMs() const;

    SoundRendererFMOD* pRenderer;
    SoundSampleFMOD* pSample;
    port::audio::Voice Voice; // stale once stopped
    std::unordered_map<int, SoundEnvelopePoint> Envelope;
};

// Takes a reference unless the object's count already reached zero (it is dying on another thread).
bool TryAddRef(volatile int32_t* count);

// Finalize's cut of one object: unless it is already dying, its mixer handle is dropped while a
// reference keeps it alive; then it leaves the list and forgets the renderer.
template <class Object, class Drop>
void CutFMODLink(Object* object, volatile int32_t* count, SoundRendererFMOD*& renderer, Drop drop)
{
    SoundRendererFMOD* r = renderer;
    const bool held = TryAddRef(count);
    if (held) drop();
    r->UnlinkObject(object);
    renderer = nullptr;
    if (held) object->Release();
}

void ApplyEnvelopeLevels(const port::audio::Voice& voice, const SoundEnvelopePoint& point);

// A PCM source played through a 1.5 s ring buffer refilled in 0.3 s chunks.
class SoundSampleFMODPCM : public SoundSampleFMOD
{
public:
    SoundSampleFMODPCM(SoundRendererFMOD* renderer, PCMSource* source, uint32_t channels, uint32_t rate,
                       bool isFloat);

    SoundChannel* Start(bool paused) override;
    // Pulls one chunk from the source into the ring at the write position; bytes delivered.
    uint32_t FillChunk();
    void ClearBuffer();
    // Microseconds of audio delivered since the start or the last SetPosition.
    uint64_t GetWrittenTime() const;

    PCMSource* GetSource() const { return pSource.GetPtr(); }
    uint32_t GetRingSize() const { return RingSize; }
    uint32_t GetChunkSize() const { return ChunkSize; }
    uint32_t GetFrameBytes() const { return Bits / 8 * Channels; }

    uint32_t WritePosition = 0; // bytes into the ring
    uint32_t TotalWritten = 0;

private:
    Ptr<PCMSource> pSource;
    uint32_t Channels;
    uint32_t Rate;
    uint32_t Bits;
    uint32_t RingSize;
    uint32_t ChunkSize = 0;
    std::vector<uint8_t> Staging;
    std::vector<float> Converted;
};

class SoundChannelFMODPCM : public SoundChannelFMOD
{
public:
    SoundChannelFMODPCM(SoundRendererFMOD* renderer, SoundSampleFMODPCM* sample, port::audio::Voice voice);

    void Stop() override;
    void Pause(bool pause) override;
    void SetPosition(float seconds) override;
    float GetPosition() override;
    // The refill step; seconds until this channel wants the next one.
    float Update();

    SoundSampleFMODPCM* GetPCMSample() const { return pPCMSample.GetPtr(); }

private:
    Ptr<SoundSampleFMODPCM> pPCMSample;
    uint64_t ResumeTime = 0; // clock readings and spans, microseconds
    uint64_t PauseTime = 0;
    uint64_t PlayedBefore = 0;
    uint64_t WrittenTime = 0;
    bool Paused = false;
    bool Starved = false;
    Lock ChannelLock;
    float PositionOffset = 0;
};

} // namespace Lodestone::Sound

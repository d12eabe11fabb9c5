#pragma once
// The movies' sound interfaces: the renderer that makes samples, a sample that starts channels, a
// playing channel, and a pull source of PCM that a renderer plays through a refilled ring.
//
// Threading: renderers, samples and channels are driven on the main thread; file samples may also be
// made on the sound-loader thread. A PCM source is pulled on whichever thread runs the renderer's
// update pass.
// Ownership: all four are counted with a thread-safe count; a channel keeps only a plain pointer to its
// sample, whose owner keeps it alive while its channels play.
// Errors: creation gives null; a channel whose sound is gone does nothing and reports defaults.
#include "kernel/Array.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Sound
{

class SampleData;
class SoundSample;
class SoundChannel;
class PCMSource;

// Bits of GetRenderCaps: a set bit means not supported.
enum : uint32_t
{
    SoundCap_NoMP3 = 0x1,
    SoundCap_NoVideoSound = 0x2,
    SoundCap_NoStreaming = 0x4,
};

struct SoundEnvelopePoint
{
    float Time = 0; // seconds
    float Left = 0; // 0-1
    float Right = 0;
};

class SoundRenderer : public RefCountBase<SoundRenderer, Stat_Mem_Sound>
{
public:
    virtual bool GetRenderCaps(uint32_t* caps) = 0;
    virtual SoundSample* CreateSampleFromFile(const char* path, bool streaming) = 0;
    virtual SoundSample* CreateSampleFromData(SampleData* data) = 0;
    virtual SoundSample* CreateSampleFromPCMSource(PCMSource* source, uint32_t channels, uint32_t rate,
                                                   bool isFloat)
    {
        (void)source;
        (void)channels;
        (void)rate;
        (void)isFloat;
        return nullptr;
    }
    virtual SoundChannel* PlaySample(SoundSample* sample, bool paused) = 0;
    virtual float GetMasterVolume() = 0;
    virtual void SetMasterVolume(float volume) = 0;
    // Seconds until the next call is wanted.
    virtual float Update() = 0;
    virtual void Mute(bool mute) = 0;
};

class SoundSample : public RefCountBase<SoundSample, Stat_Mem_Sound>
{
public:
    virtual SoundRenderer* GetRenderer() const = 0;
    virtual bool IsDataValid() const = 0;
    virtual float GetDuration() const = 0; // seconds
    virtual int GetBytesTotal() const = 0;
    virtual int GetBytesLoaded() const = 0;
};

class SoundChannel : public RefCountBase<SoundChannel, Stat_Mem_Sound>
{
public:
    virtual SoundRenderer* GetRenderer() const = 0;
    virtual SoundSample* GetSample() const = 0;
    virtual void Stop() = 0;
    virtual void Pause(bool pause) = 0;
    virtual bool IsPlaying() const = 0;
    virtual void SetPosition(float seconds) = 0;
    virtual float GetPosition() = 0; // seconds
    // Plays count passes between the in and out points (seconds; 0 for the sound's own).
    virtual void Loop(int count, float start = 0, float end = 0) = 0;
    virtual float GetVolume() const = 0;
    virtual void SetVolume(float volume) = 0; // 0-1
    virtual float GetPan() const = 0;
    virtual void SetPan(float pan) = 0; // -1 left to 1 right
    virtual void SetEnvelope(const ArrayPOD<SoundEnvelopePoint>& points) = 0;
    virtual void SetSpatialInfo(const void* info) = 0;
};

class PCMSource : public RefCountBase<PCMSource, Stat_Mem_Sound>
{
public:
    // Bytes delivered; fewer than asked: no more data for now.
    virtual uint32_t GetPCMData(uint8_t* buffer, uint32_t bytes) = 0;
    virtual bool SetPosition(float seconds)
    {
        (void)seconds;
        return false;
    }
};

} // namespace Lodestone::Sound

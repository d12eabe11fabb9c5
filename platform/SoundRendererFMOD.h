#pragma once
// The movies' sound renderer on the audio system's low-level side: it owns nothing of the audio
// system and only steers the master voice group's volume and mute, which every sound of the process
// passes through.
//
// Threading: main thread. Errors: Initialize reports false without a system; the setters do nothing
// before Initialize or after Finalize.
#include "kernel/RefCount.h"

#include <cstdint>

namespace port::audio
{
class EventSystem;
}

namespace Lodestone::Sound
{

class SoundRendererFMOD : public RefCountImpl
{
public:
    ~SoundRendererFMOD() override {}

    // Remembers the system and the flags; true when a system was given.
    virtual bool Initialize(port::audio::EventSystem* system, bool threaded, bool callbacks);
    virtual void Finalize();
    virtual void SetMasterVolume(float volume);
    virtual void Mute(bool mute);

    port::audio::EventSystem* GetSystem() const { return pSystem; }
    uint32_t GetSampleRate() const { return SampleRate; }
    bool IsThreaded() const { return Threaded; }
    bool UsesCallbacks() const { return Callbacks; }

private:
    port::audio::EventSystem* pSystem = nullptr;
    bool Threaded = false, Callbacks = false;
    uint32_t SampleRate = 0;
};

} // namespace Lodestone::Sound

/*
 * Holds a borrowed audio system between Initialize and Finalize and forwards volume and mute to
 * its mixer's master voice group. The group is fetched on each call and used only if valid.
 */
#include "platform/SoundRendererFMOD.h"

#include "port/audio/Events.h"
#include "port/audio/Mixer.h"

namespace Lodestone::Sound
{

bool SoundRendererFMOD::Initialize(port::audio::EventSystem* system, bool threaded, bool callbacks)
{
    pSystem = system;
    Threaded = threaded;
    Callbacks = callbacks;
    // The rate is read once here; a null system gives 0.
    SampleRate = system ? uint32_t(system->mixer().sampleRate()) : 0;
    return system != nullptr;
}

void SoundRendererFMOD::Finalize()
{
    pSystem = nullptr;
    SampleRate = 0;
}

void SoundRendererFMOD::SetMasterVolume(float volume)
{
    if (!pSystem) return;
    port::audio::VoiceGroup master = pSystem->mixer().masterGroup();
    if (master.valid()) master.setVolume(volume);
}

void SoundRendererFMOD::Mute(bool mute)
{
    if (!pSystem) return;
    port::audio::VoiceGroup master = pSystem->mixer().masterGroup();
    if (master.valid()) master.setMute(mute);
}

} // namespace Lodestone::Sound

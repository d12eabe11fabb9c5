#include "fx/core/Sprite.h"

namespace Lodestone::Fx
{

// Placeholders until the sound record lands.

void Sprite::DestroySounds() {}

bool Sprite::HasActiveSounds() const
{
    return false;
}

void Sprite::UpdateActiveSounds() {}

void Sprite::ProcessStreamSound() {}

void Sprite::SetStreamingSound(SoundChannel* channel)
{
    (void)channel;
}

void Sprite::SetPause(bool paused)
{
    DisplayObjContainer::SetPause(paused);
}

void Sprite::StopActiveSounds(AS3::SoundObject* soundObject)
{
    (void)soundObject;
}

void Sprite::StopActiveSounds(SoundResource* resource)
{
    (void)resource;
}

void Sprite::StopAllSounds() {}

} // namespace Lodestone::Fx

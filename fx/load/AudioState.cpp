/*
 * Holds the sound renderer, the sound tag reader and three settings as one load state, and
 * registers script objects under the entry names they supply.
 */
#include "fx/load/ButtonDef.h"
#include "fx/load/States.h"
#include "fx/media/SoundRenderer.h"
#include "fx/media/TagReaders.h"

namespace Lodestone::Fx
{

AudioState::AudioState() : State(State_Audio) {}

AudioState::AudioState(SoundRenderer* renderer, SoundTagReader* reader, float setting1, uint32_t setting2,
                       uint32_t setting3)
    : State(State_Audio), Setting1(setting1), Setting2(setting2), Setting3(setting3), pRenderer(renderer),
      pTagsReader(reader)
{
}

AudioState::~AudioState() = default;

SoundRenderer* AudioState::GetRenderer() const
{
    return pRenderer.GetPtr();
}

SoundTagReader* AudioState::GetSoundTagReader() const
{
    return pTagsReader.GetPtr();
}

ButtonSoundReader* AudioState::GetButtonSoundReader() const
{
    // Null when the reader held is of another kind or there is none, so callers must test the
    // result.
    return dynamic_cast<ButtonSoundReader*>(pTagsReader.GetPtr());
}

void AudioState::RegisterScriptObject(AudioScriptObject* object, const Value& value)
{
    if (!object) return;
    const AudioScriptObject::Entry entry = object->MakeAudioEntry();
    // The first registration of a name wins: a repeat returns before anything is inserted or
    // registered.
    if (object->FindEntry(entry.Name)) return;
    if (AudioScriptObject::Entry* inserted = object->InsertEntry(entry)) object->Register(value, inserted);
}

} // namespace Lodestone::Fx

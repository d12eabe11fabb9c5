#pragma once
// The sound renderer's seams that sprites use: a playing channel, the resource of a sound definition
// with its data, and the record that streams a timeline's sound.
//
// Threading: called on the thread that advances the movie; a channel's count is thread-safe because
// the renderer's mixer holds it too.
// Ownership: channels and stream records are counted; a sound resource is a counted Resource whose
// sound data lives as long as it does.
#include "fx/load/Resource.h"
#include "fx/media/sound/SoundDataHolder.h"
#include "fx/media/sound/SoundRenderer.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{

class InteractiveObject;
class MovieImpl;

// Sprites hold the renderer's channels.
using Sound::SoundChannel;

// The decoded or streamed samples of a sound definition.
class SoundData
{
public:
    virtual ~SoundData() {}
    // No instance plays the data any more; the renderer may let go of its buffers.
    virtual void OnPlaybackEnded() = 0;
};

// The sound of a DefineSound tag or of a sound file: the holder of its sample data, the library key of
// a file sound (empty for embedded ones) and the count of the sprites' entries playing it.
class SoundResource : public Resource
{
public:
    SoundResource() = default;
    // Takes a reference to holder; the key is copied.
    SoundResource(SoundDataHolder* holder, const ResourceKey& key, int32_t use = 4)
        : pHolder(holder), Key(key), Use(use)
    {
    }

    ResourceKey GetKey() const override { return Key; }
    uint32_t GetResourceTypeCode() const override { return MakeTypeCode(Kind_Sound, uint32_t(Use)); }
    // Sprites tell it when no instance plays any more; the holder keeps its sample for the next start.
    virtual SoundData* GetSoundData() const { return nullptr; }
    SoundDataHolder* GetHolder() const { return pHolder.GetPtr(); }

    // Instances playing the sound, kept by the sprites that started them.
    int32_t PlayingCount = 0;

private:
    Ptr<SoundDataHolder> pHolder;
    ResourceKey Key;
    int32_t Use = 0;
};

// The streaming sound of a timeline (the definition's stream head and blocks).
class SoundStreamRecord : public RefCountBaseNTS<SoundStreamRecord, Stat_Mem_General>
{
public:
    // Feeds the blocks of frame to the channel of sprite; false when the stream has ended.
    virtual bool ProcessFrame(uint32_t frame, InteractiveObject* sprite, MovieImpl* movie) = 0;
};

} // namespace Lodestone::Fx

#pragma once
// flash.media.Sound and SoundChannel over the runtime's sound object.
//
// A Sound gets its samples from the library sound its class is linked to, or from a file that the
// sound loader's thread decodes; results and plays come back once a frame through the loader's
// hand-back. Every channel a Sound starts is an entry of the main root sprite, which reports its
// position, applies volume and pan, and tells the sound object when it has finished.
//
// Threading: the movie's script thread, except SoundLoadRequest::load, which runs on the loader thread
// and replaces the sample under the sound object's lock.
// Ownership: the Sound and its channels hold the sound object; the sound object holds its Sound until
// close or until the target sprite lets it go. Load requests belong to the sound object and hold it
// by plain pointer; the object cancels them before it dies.
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/media/SoundChannel.h"
#include "fx/media/SoundObject.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "services/FX_AsyncSoundLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Lodestone::Fx
{
class CharacterHandle;
class MovieDef;
class MovieImpl;
class Sprite;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class SoundObject;

// Milliseconds and percents as the renderer takes them: NaN gives 0, the rest saturates.
inline int32_t SaturatedInt32(double v)
{
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

namespace instance
{

class SoundChannel;

class Sound final : public EventDispatcher
{
public:
    explicit Sound(InstanceTraits& traits);
    ~Sound() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // Sound(request, context): a URLRequest loads at once; anything else is ignored.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // The library sound of this instance's class, once.
    void FindLibrarySound();
    // load's body after its argument checks; null request: the previous url.
    void Load(Object* request, Object* context);
    void Close();
    // The channel play returns (null when none could be made; an exception may be pending).
    SPtr<SoundChannel> Play(double startMs, int32_t loops, Object* transform);

    void DispatchOpenEvent();
    void DispatchCompleteEvent();
    void DispatchIOErrorEvent();
    void DispatchSoundComplete();

    Ptr<SoundObject> pSoundObject;
    Ptr<SoundResource> pLibrarySound;
    MovieDef* pSourceMovie = nullptr;
    String Url;
    bool Streaming = false;
    SPtr<SoundChannel> CurrentChannel;

private:
    void DispatchNamed(const char* type);
};

class SoundChannel final : public EventDispatcher
{
public:
    explicit SoundChannel(InstanceTraits& traits);
    ~SoundChannel() override;
    void DispatchSoundCompleteEvent();

    Ptr<SoundObject> pSoundObject;
};

} // namespace instance

class SoundObject;

// One load of a file: its own outcome, so that a failed reload reports its failure even when an
// earlier load left a sample.
class SoundLoadRequest final : public ISoundLoadRequest
{
public:
    SoundLoadRequest(SoundObject* object, Lodestone::Sound::SoundRenderer* renderer)
        : pObject(object), pRenderer(renderer)
    {
    }
    void load(const Lodestone::String& path, int streaming) override;
    void complete() override;
    void play(int, int) override {}

    SoundObject* pObject; // not counted: the object cancels its requests before it dies
    // Taken on the movie thread: the movie's own pointer changes while it advances.
    Ptr<Lodestone::Sound::SoundRenderer> pRenderer;
    bool Loaded = false;
};

// The native side of a Sound; its plays are the records the loader queues for it.
class SoundObject final : public RefCountImpl, public SpriteSoundOwner, public ISoundLoadRequest
{
public:
    SoundObject(MovieImpl* movie, instance::Sound* owner, DisplayObject* root);
    ~SoundObject() override;

    void SetTarget(Sprite* sprite);
    void AttachSoundResource(SoundResource* resource);
    void Load(const String& url, bool streaming);
    void QueuePlay(int32_t startMs, int32_t loops);
    void Play(int32_t startMs, int32_t loops);
    void Stop();
    void ReleaseOwner() { pOwner = nullptr; }
    int32_t GetBytesLoaded();
    int32_t GetBytesTotal();
    float GetLength(); // ms
    float GetPosition(); // ms
    void SetVolume(int32_t volume);
    void SetPan(int32_t pan);

    // SpriteSoundOwner
    void ReleaseTarget() override;
    void OnSoundComplete() override;
    MovieDef* GetSourceMovieDef() const override;
    bool HasOwnSoundSettings() const override { return true; }
    int32_t GetVolume() const override { return Volume; }
    int32_t GetPan() const override { return Pan; }

    // ISoundLoadRequest: the queued plays.
    void load(const Lodestone::String&, int) override {}
    void complete() override {}
    void play(int startMs, int loops) override { Play(startMs, loops); }

    Lodestone::Sound::SoundRenderer* GetRenderer() const;
    Sprite* ResolveTarget() const;
    // Loader thread: the file's sample replaces the held one; false when none could be made.
    bool LoadSample(Lodestone::Sound::SoundRenderer* renderer, const String& path, bool streaming);
    // Hand-back of one finished request.
    void Complete(SoundLoadRequest* request);

    int32_t Volume = 100;
    int32_t Pan = 0;
    SPtr<instance::Sound> pOwner;
    Ptr<Lodestone::Sound::SoundSample> pSample;
    Lock SampleLock; // recursive
    Ptr<SoundResource> pLibraryResource;
    CharacterHandle* pTarget = nullptr; // counted
    MovieImpl* pMovie;

private:
    void CancelAll();

    std::vector<SoundLoadRequest*> Requests; // owned; each cancelled before it goes
};

} // namespace Lodestone::Fx::AS3

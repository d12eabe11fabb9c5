#pragma once
// The Sound class of the older engine (class id 8, object type 32). A Sound object is bound to a
// target clip; the clip keeps the volume, the pan and the list of playing sounds, so every Sound of
// one clip shares them. The object takes its sample from an exported sound (attachSound) or a file
// (loadSound, made at once), starts and stops it, and hears from the clip when a sound of its own
// ends ("onSoundComplete") or when the clip's sound data goes away. Reading "position" and
// "duration" gives milliseconds.
//
// The object is listed on at most one sprite at a time, once: binding again leaves the old sprite's
// list first, and every death leaves the list, so no sprite keeps the address of a dead object.
//
// The prototype is a class prototype of type 32 with a list of implemented interfaces; it carries no
// sound of its own, so the methods do nothing when called on it.
//
// Errors: missing arguments log script errors; everything else fails silently (no renderer, no
// target, a name that is not an exported sound, a file that does not decode).
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/media/SoundChannel.h"
#include "fx/media/SoundObject.h"
#include "kernel/Array.h"

namespace Lodestone::Fx
{
class CharacterHandle;
class Sprite;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

class SoundObject final : public Object, public SpriteSoundOwner
{
public:
    // No sample, resource or target; the movie of env.
    explicit SoundObject(ScriptEnvironment* env);
    ~SoundObject() override;

    int GetObjectType() const override { return ObjectType_Sound; }
    // "position" and "duration", compared byte for byte; every other name is a plain member.
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;
    void Finalize() override;

    // ---- what the target sprite calls
    void ReleaseTarget() override;
    void OnSoundComplete() override;

    // Replaces the target: leaves the list of the sprite it was listed on (unless that is the new
    // one) and joins the new sprite's list. Null only leaves.
    void BindTarget(Sprite* sprite);
    // The target handle resolved in the object's movie, when it designates a sprite.
    Sprite* ResolveTarget() const;
    // The sprite whose owner list holds this object, or null.
    Sprite* GetListedSprite() const { return pListedOn; }
    MovieImpl* GetMovie() const { return pMovie; }
    Sound::SoundSample* GetSample() const { return pSample.GetPtr(); }
    SoundResource* GetResource() const { return pResource.GetPtr(); }
    // Takes a reference to each (null clears).
    void SetSound(Sound::SoundSample* sample, SoundResource* resource);

    // Calls "onLoad" with success in env.
    void DispatchLoad(ScriptEnvironment* env, bool success);

private:
    enum class Death
    {
        Finalize,
        Destroy,
    };
    void ReleaseSoundParts(Death death);
    // Off the list of the sprite it is listed on; the target handle stays.
    void LeaveSprite();

    Ptr<Sound::SoundSample> pSample;
    Ptr<SoundResource> pResource;
    CharacterHandle* pTarget = nullptr;
    MovieImpl* pMovie = nullptr;
    // Valid while set: the sprite's sound data tells ReleaseTarget before it goes.
    Sprite* pListedOn = nullptr;
};

// The prototype: a class prototype that keeps the interfaces the class implements.
class SoundPrototype final : public ClassPrototype
{
public:
    explicit SoundPrototype(RefCountCollector* collector) : ClassPrototype(collector) {}
    ~SoundPrototype() override;

    int GetObjectType() const override { return ObjectType_Sound; }
    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;
    // Without a constructor: makes a list of index empty entries when there is none. With one: entry
    // index takes the constructor's "prototype" object; an index outside the list is ignored.
    void AddInterface(const NameContext& names, int index, const FunctionBinding& constructor) override;
    // This prototype, or an object an entry of the list is an instance of (class test on). An ask
    // that leads back into this prototype answers false there.
    bool MatchesOrImplements(const NameContext& names, Object* other) override;

    // -1 without a list.
    int GetInterfaceCount() const { return pInterfaces ? int(pInterfaces->GetSize()) : -1; }
    Object* GetInterface(int index) const { return (*pInterfaces)[unsigned(index)]; }

private:
    void ReleaseInterfaces(bool finalizing);

    // Counted entries, null for empty ones.
    ArrayPOD<Object*>* pInterfaces = nullptr;
    bool Asking = false;
};

// Class id 8: the constructor, the instance factory and the twelve methods.
extern const ClassRow SoundClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry SoundMethods[];
// Sound([target]).
void SoundConstructor(CallRecord& call);

} // namespace Lodestone::Fx::AS2

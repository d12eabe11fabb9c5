/*
 * Gives scripts a Sound class whose native methods work on a clip, not on the object itself. A
 * method first turns the call's this into a SoundObject, then resolves the target clip and, where
 * sound must be made, the movie's renderer; if one of these is missing it returns quietly. Volume
 * and pan are stored on the clip, while the object holds the sample and, for an exported sound,
 * its resource. Channels are started here and handed to the clip, which later reports their end
 * through OnSoundComplete. The object and the sprite point at each other, so binding, release and
 * death must keep both sides in step.
 */
#include "fx/as2/SoundObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"

#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

Sprite* AsSprite(DisplayObject* object)
{
    // The flag test has to come before the cast: a display object that is not a sprite gives null,
    // just as a null pointer does.
    return object && (object->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(object)
                                                                      : nullptr;
}

// The renderer of the movie's audio state; the state bag keeps both alive.
Sound::SoundRenderer* RendererOf(MovieImpl* movie)
{
    StateBagImpl* states = movie ? movie->GetStateBagImpl() : nullptr;
    const Ptr<AudioState> audio = states ? states->GetAudio() : Ptr<AudioState>();
    return audio ? audio->GetRenderer() : nullptr;
}

// The Sound object of a method call; the prototype has no sound of its own.
SoundObject* SoundOf(const CallRecord& call)
{
    // The prototype reports the Sound type as well, so the type check alone would let a
    // SoundPrototype be cast to SoundObject.
    if (!call.CheckThisType(ObjectType_Sound) || call.pThis->IsClassPrototype()) return nullptr;
    return static_cast<SoundObject*>(call.pThis->GetObject());
}

// The target clip of a method's Sound object.
Sprite* TargetOf(const CallRecord& call)
{
    const SoundObject* sound = SoundOf(call);
    return sound ? sound->ResolveTarget() : nullptr;
}

// False, after the script error, when the call has no argument.
bool RequireArgument(const CallRecord& call, const char* message)
{
    // Callers test this last in their conditions, so a call without a usable object or target
    // stays silent even when its argument is missing too.
    if (call.ArgCount >= 1) return true;
    call.pEnv->LogScriptError("%s", message);
    return false;
}

// The exported sound of a linkage name in the definition of the environment's target.
Ptr<SoundResource> FindExportedSound(ScriptEnvironment* env, MovieImpl* movie, const ASString& name)
{
    // The name is looked up in the definition of the calling environment's target, which need not
    // be the clip the Sound is bound to.
    DisplayObject* target = env->GetTarget();
    MovieDef* def = target ? target->GetResourceMovieDef() : nullptr;
    BoundResource found;
    if (!movie || !def || !movie->FindExportedResource(def, &found, String(name.ToCStr(), name.GetSize())))
        return Ptr<SoundResource>();
    Resource* resource = found.pResource.GetPtr();
    // The high byte of the type code gives the kind of resource and must be checked before the
    // cast: 0x0401 would pass, 0x0501 would not.
    if (!resource || (resource->GetResourceTypeCode() & 0xFF00) != 0x400) return Ptr<SoundResource>();
    return Ptr<SoundResource>(static_cast<SoundResource*>(resource));
}

// A started channel takes the clip's effective volume and pan, plays, and is filed under the object.
void FileChannel(Sprite* target, SoundChannel* channel, SoundObject* sound, SoundResource* resource)
{
    // Levels are set before the pause is lifted, so the first output already has the clip's volume
    // and pan. Anything else that shapes playback, such as looping, must be set before this call.
    channel->SetVolume(target->GetRealSoundVolume());
    channel->SetPan(target->GetRealSoundPan());
    channel->Pause(false);
    // The object is the key by which the clip is later asked for the position and whether the
    // sound is playing; the resource is the key for stopping by name, and is null for a loaded
    // file.
    target->AddActiveSound(channel, sound, resource);
}

bool Is(const ASString& name, const char* text)
{
    return std::strcmp(name.ToCStr(), text) == 0;
}

} // namespace

// ---- the object

SoundObject::SoundObject(ScriptEnvironment* env)
    : Object(env->GetGlobals()->GetCollector()), pMovie(env->GetMovie())
{
}

SoundObject::~SoundObject()
{
    // After Finalize the handle and the list pointer are already null and the two Ptr members
    // cleared, so a destructor that runs later finds nothing to release twice.
    ReleaseSoundParts(Death::Destroy);
}

void SoundObject::Finalize()
{
    ReleaseSoundParts(Death::Finalize);
    Object::Finalize();
}

void SoundObject::ReleaseSoundParts(Death death)
{
    // Leaving the list comes first, so the sprite can no longer call an object whose parts are
    // being released. The two kinds of death release the same three parts and differ in the order.
    LeaveSprite();
    if (death == Death::Finalize)
    {
        pSample.Clear();
        if (pTarget) pTarget->Release();
        pTarget = nullptr;
        pResource.Clear();
        return;
    }
    if (pTarget) pTarget->Release();
    pTarget = nullptr;
    pResource.Clear();
    pSample.Clear();
}

void SoundObject::BindTarget(Sprite* sprite)
{
    // The new handle gains its reference before the old one loses its own; binding again to the
    // same clip could otherwise destroy the handle between the two steps.
    CharacterHandle* handle = sprite ? sprite->GetCharacterHandle() : nullptr;
    if (handle) handle->AddRef();
    if (pTarget) pTarget->Release();
    pTarget = handle;
    // Already on this sprite's list: attaching again would enter the object twice, while
    // LeaveSprite detaches it once.
    if (pListedOn == sprite) return;
    LeaveSprite();
    pListedOn = sprite;
    if (sprite) sprite->AttachSoundObject(this);
}

void SoundObject::LeaveSprite()
{
    // The field is cleared before the sprite is called, so a call that comes back here during the
    // detach finds no sprite and does nothing.
    Sprite* sprite = pListedOn;
    pListedOn = nullptr;
    if (sprite) sprite->DetachSoundObject(this);
}

Sprite* SoundObject::ResolveTarget() const
{
    // Resolved anew at each call and never cached, so callers must expect null even after a
    // successful BindTarget.
    return pTarget && pMovie ? AsSprite(pTarget->ResolveCharacter(pMovie)) : nullptr;
}

void SoundObject::SetSound(Sound::SoundSample* sample, SoundResource* resource)
{
    // The pair also records where the sound came from: a sample with a null resource is a loaded
    // file. GetBytes and Start rely on this, so set both together.
    pSample.SetPtr(sample);
    pResource.SetPtr(resource);
}

void SoundObject::ReleaseTarget()
{
    // The sprite has already taken this object off its list.
    pListedOn = nullptr;
    // The sample and the resource stay, so "duration" still answers; "position" reads 0 and the
    // methods that need a clip do nothing until BindTarget is called again.
    if (pTarget) pTarget->Release();
    pTarget = nullptr;
}

bool SoundObject::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    // Both names are answered before the ordinary lookup, so a member that a script stores under
    // either name is not what this read returns.
    if (Is(name, "position"))
    {
        const Sprite* target = ResolveTarget();
        // Seconds become milliseconds: 1.5 reads as 1500. Without a clip the answer is 0, not
        // Undefined.
        out->SetNumber(target ? double(target->GetSoundPosition(this) * 1000.0f) : 0.0);
        return true;
    }
    if (Is(name, "duration"))
    {
        // Needs only the sample, so it works for a sound that has never been started or has lost
        // its clip.
        out->SetNumber(pSample ? double(pSample->GetDuration() * 1000.0f) : 0.0);
        return true;
    }
    return Object::GetMember(env, name, out);
}

void SoundObject::OnSoundComplete()
{
    // The handler runs in the environment of the target clip; if the clip, the script root or the
    // environment cannot be found, the event is dropped.
    Sprite* target = ResolveTarget();
    ScriptRoot* root = target ? ScriptRoot::OfMovie(pMovie) : nullptr;
    ScriptEnvironment* env = root ? root->GetEnvironmentOf(target) : nullptr;
    if (!env) return;
    // The handler may drop the last reference to this object.
    const CollectorRef<Object> hold(this);
    Value handler;
    if (!GetMemberDirect(env->GetNameContext(), env->CreateConstString("onSoundComplete"), &handler)) return;
    const FunctionBinding function = handler.ToFunction(env);
    // A missing handler or a member that is not a function ends the event without an error.
    if (function.IsNull()) return;
    Value ignored;
    env->CallFunction(function, this, 0, env->GetStack().GetTopIndex(), &ignored);
}

void SoundObject::DispatchLoad(ScriptEnvironment* env, bool success)
{
    Value handler;
    if (!GetMemberDirect(env->GetNameContext(), env->GetGlobals()->GetBuiltin(Builtin_onLoad), &handler))
        return;
    const FunctionBinding function = handler.ToFunction(env);
    if (function.IsNull()) return;
    const CollectorRef<Object> hold(this);
    // The flag is the handler's single argument, so it must be on top of the stack when the top
    // index is read below. Drop takes it off again and leaves the stack balanced for the caller.
    env->Push(Value(success));
    Value ignored;
    env->CallFunction(function, this, 1, env->GetStack().GetTopIndex(), &ignored);
    env->Drop(1);
}

// ---- the prototype

SoundPrototype::~SoundPrototype()
{
    ReleaseInterfaces(false);
}

void SoundPrototype::ForEachChild(RefCountCollector* collector, Operation op)
{
    ClassPrototype::ForEachChild(collector, op);
    // The entries may close cycles through the interfaces' constructors.
    if (pInterfaces)
        for (Object* entry : *pInterfaces)
            if (entry) collector->ApplyOperation(op, entry);
}

void SoundPrototype::Finalize()
{
    ReleaseInterfaces(true);
    ClassPrototype::Finalize();
}

void SoundPrototype::ReleaseInterfaces(bool finalizing)
{
    // The list is detached from the object before entries are released, so a release that leads
    // back to this prototype sees no list. It also makes the destructor's call harmless after
    // Finalize.
    ArrayPOD<Object*>* list = pInterfaces;
    pInterfaces = nullptr;
    if (!list) return;
    // Finalising, the collector has already released what it traversed.
    if (!finalizing)
        for (Object* entry : *list)
            if (entry) entry->Release();
    delete list;
}

void SoundPrototype::AddInterface(const NameContext& names, int index, const FunctionBinding& constructor)
{
    ScriptFunction* function = constructor.GetFunction();
    if (!function)
    {
        // Filling takes two kinds of call. One without a constructor and with index 3 makes slots
        // 0 to 2; later calls with a constructor fill them, and index 3 or -1 is ignored. A second
        // sizing call changes nothing.
        if (pInterfaces) return;
        auto* list = new ArrayPOD<Object*>;
        const uint64_t count = index > 0 ? uint64_t(index) : 0;
        if (!list->Resize(count))
        {
            delete list;
            return;
        }
        // Entries must be null before the list is published, because traversal, release and
        // matching all use null to tell an empty slot.
        for (Object*& entry : *list)
            entry = nullptr;
        pInterfaces = list;
        return;
    }
    if (!pInterfaces || index < 0 || uint64_t(index) >= pInterfaces->GetSize()) return;
    const ScriptGlobals* globals = names.GetGlobals();
    Value prototype;
    if (!globals || !function->GetMemberDirect(names, globals->GetBuiltin(Builtin_prototype), &prototype))
        return;
    // A "prototype" value that is not an object gives null and empties the slot, whereas a failed
    // lookup above leaves the slot as it was.
    Object* object = prototype.ToObject(nullptr);
    if (object) object->AddRef();
    Object*& entry = (*pInterfaces)[uint64_t(index)];
    // The slot holds the new object before the old one is released, and the new one already has
    // its reference, so storing the same object again is harmless.
    Object* old = entry;
    entry = object;
    if (old) old->Release();
}

bool SoundPrototype::MatchesOrImplements(const NameContext& names, Object* other)
{
    if (other == this) return true;
    // An ask that comes back here through the entries (a list naming this class, or classes naming
    // each other) answers no: every entry is asked once per outer ask.
    if (!pInterfaces || Asking) return false;
    // No return may be added between setting and clearing this flag; it would stay set, and later
    // asks would get false for every interface.
    Asking = true;
    bool found = false;
    // By index: a callee may add entries, which may move the block.
    for (uint64_t i = 0; !found && pInterfaces && i < pInterfaces->GetSize(); ++i)
        if (Object* entry = (*pInterfaces)[i]) found = entry->IsInstanceOf(names, other, true);
    Asking = false;
    return found;
}

// ---- the constructor and the methods

void SoundConstructor(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    SoundObject* sound = nullptr;
    // Run on an existing Sound instance, the constructor reuses it and adds a reference; otherwise
    // it makes an object and sets its prototype. Either way this function holds one reference,
    // which the last line gives back once the result is set.
    if (call.CheckThisType(ObjectType_Sound) && !call.pThis->IsClassPrototype())
    {
        sound = static_cast<SoundObject*>(call.pThis->GetObject());
        sound->AddRef();
    }
    else
    {
        if (!env->GetGlobals()->GetCollector()) return;
        sound = new SoundObject(env);
        sound->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Sound));
    }
    Sprite* target = nullptr;
    if (call.ArgCount >= 1)
        if (const Value* arg = call.Arg(0)) target = AsSprite(arg->ToCharacter(env));
    // A missing argument, or one that does not name a sprite, falls back to the clip of level 0.
    // If that is absent too, a new object stays unbound.
    if (!target) target = AsSprite(env->GetLevelClip(0));
    if (target) sound->BindTarget(target);
    call.pResult->SetObject(sound);
    sound->Release();
}

namespace
{

Object* NewSoundObject(ScriptEnvironment* env)
{
    // Object needs a collector to be built, so without one the factory gives null.
    return env->GetGlobals()->GetCollector() ? new SoundObject(env) : nullptr;
}

ClassPrototype* NewSoundPrototype(RefCountCollector* collector)
{
    return new SoundPrototype(collector);
}

void AttachSound(CallRecord& call)
{
    SoundObject* sound = SoundOf(call);
    Sound::SoundRenderer* renderer = sound ? RendererOf(sound->GetMovie()) : nullptr;
    if (!renderer || !RequireArgument(call, "Sound.AttachSound requires one argument (file name)")) return;
    const Ptr<SoundResource> resource =
        FindExportedSound(call.pEnv, sound->GetMovie(), call.Arg(0)->ToString(call.pEnv));
    // An unknown name leaves the earlier sample and resource in place.
    if (!resource) return;
    SoundDataHolder* holder = resource->GetHolder();
    // The resource is stored even when no sample can be had; the object then counts as attached,
    // with a duration of 0.
    sound->SetSound(holder ? holder->GetSoundSample(renderer) : nullptr, resource.GetPtr());
}

// A loaded file's byte counts; Undefined for an attached sound or none.
template <int (Sound::SoundSample::*Count)() const>
void GetBytes(CallRecord& call)
{
    const SoundObject* sound = SoundOf(call);
    if (!sound || !sound->GetSample() || sound->GetResource()) return;
    call.pResult->SetInt((sound->GetSample()->*Count)());
}

void GetPan(CallRecord& call)
{
    // Reads the clip's own setting, while a started channel is given the effective value from
    // GetRealSoundPan. The volume works the same way.
    if (const Sprite* target = TargetOf(call)) call.pResult->SetInt(target->GetSoundPan());
}

void GetVolume(CallRecord& call)
{
    if (const Sprite* target = TargetOf(call)) call.pResult->SetInt(target->GetSoundVolume());
}

void NoTransform(CallRecord&) {}

void LoadSound(CallRecord& call)
{
    SoundObject* sound = SoundOf(call);
    MovieImpl* movie = sound ? sound->GetMovie() : nullptr;
    Sound::SoundRenderer* renderer = RendererOf(movie);
    // The clip is required even for a load that does not stream and so starts no channel.
    Sprite* target = renderer ? sound->ResolveTarget() : nullptr;
    if (!target || !RequireArgument(call, "Sound.LoadSound requires one argument (URL)")) return;
    ScriptEnvironment* env = call.pEnv;
    const ASString url = call.Arg(0)->ToString(env);
    const bool streaming = call.ArgCount >= 2 && call.Arg(1)->ToBoolean(env);
    const String name(url.ToCStr(), url.GetSize());
    // The name as given serves as the path if the movie supplies no load states to build one.
    String path = name;
    Ptr<LoadStates> states;
    states.Adopt(movie->NewLoadStates());
    String directory;
    movie->GetMainMoviePath(&directory);
    if (states)
        states->BuildURL(&path, URLLocationInfo(URLLocationInfo::Location_LoadMovie, name, directory));

    const CollectorRef<Object> hold(sound);
    Ptr<Sound::SoundSample> sample;
    sample.Adopt(renderer->CreateSampleFromFile(path.ToCStr(), streaming));
    if (!sample)
    {
        // The earlier sound is kept on failure; the script learns of it through onLoad with false.
        sound->DispatchLoad(env, false);
        return;
    }
    // The null resource marks the sample as loaded from a file, which opens the byte counts and
    // stops Start from overlapping it.
    sound->SetSound(sample.GetPtr(), nullptr);
    if (streaming)
    {
        Ptr<SoundChannel> channel;
        // A streaming sound begins to play here without a call to start. If no channel can be had,
        // the load still counts as a success.
        channel.Adopt(renderer->PlaySample(sample.GetPtr(), true));
        if (channel) FileChannel(target, channel.GetPtr(), sound, nullptr);
    }
    // The handler runs before loadSound returns, so a script has to set onLoad before it calls
    // loadSound.
    sound->DispatchLoad(env, true);
}

void SetPan(CallRecord& call)
{
    Sprite* target = TargetOf(call);
    if (!target || !RequireArgument(call, "Sound.SetPan requires one argument (pan)")) return;
    target->SetSoundPan(call.Arg(0)->ToInt32(call.pEnv));
}

void SetVolume(CallRecord& call)
{
    Sprite* target = TargetOf(call);
    if (!target || !RequireArgument(call, "Sound.SetVolume requires at least one argument (volume)")) return;
    ScriptEnvironment* env = call.pEnv;
    // Missing values count as 100: setVolume(50) passes 50, 100, 100. The first is present, as
    // RequireArgument has just checked.
    const auto volume = [&](unsigned i) { return call.ArgCount > i ? call.Arg(i)->ToInt32(env) : 100; };
    target->SetSoundVolume(volume(0), volume(1), volume(2));
}

void Start(CallRecord& call)
{
    SoundObject* sound = SoundOf(call);
    Sound::SoundRenderer* renderer = sound ? RendererOf(sound->GetMovie()) : nullptr;
    Sprite* target = renderer ? sound->ResolveTarget() : nullptr;
    if (!target) return;
    ScriptEnvironment* env = call.pEnv;
    const int32_t offset = call.ArgCount >= 1 ? call.Arg(0)->ToInt32(env) : 0;
    int32_t loops = call.ArgCount >= 2 ? call.Arg(1)->ToInt32(env) : 1;
    // Zero loops means one pass, so from here the count is either positive or negative.
    if (loops == 0) loops = 1;
    // A loaded sound plays once at a time; an attached one may overlap itself.
    if (!sound->GetResource() && target->IsSoundPlaying(sound)) return;
    Ptr<SoundChannel> channel;
    channel.Adopt(renderer->PlaySample(sound->GetSample(), true));
    if (!channel) return;
    // Looping must be set before FileChannel lifts the pause. The call is skipped just for a
    // negative count without an offset: start(0, -1) leaves the channel as created, while start(5,
    // -1) passes -1 and 5.
    if (offset > 0 || loops > 0) channel->Loop(loops, float(offset), 0.0f);
    FileChannel(target, channel.GetPtr(), sound, sound->GetResource());
}

void Stop(CallRecord& call)
{
    const SoundObject* sound = SoundOf(call);
    Sprite* target = sound ? sound->ResolveTarget() : nullptr;
    if (!target) return;
    if (call.ArgCount < 1)
    {
        // Without a name the clip is told to stop all its sounds, including those other Sound
        // objects started on it.
        target->StopAllSounds();
        return;
    }
    const Ptr<SoundResource> resource =
        FindExportedSound(call.pEnv, sound->GetMovie(), call.Arg(0)->ToString(call.pEnv));
    // A name that is not an exported sound stops nothing; it does not fall back to stopping
    // everything.
    if (resource) target->StopActiveSounds(resource.GetPtr());
}

} // namespace

const FunctionTableEntry SoundMethods[] = {
    {"attachSound", AttachSound},
    {"getBytesLoaded", GetBytes<&Sound::SoundSample::GetBytesLoaded>},
    {"getBytesTotal", GetBytes<&Sound::SoundSample::GetBytesTotal>},
    {"getPan", GetPan},
    {"getTransform", NoTransform},
    {"getVolume", GetVolume},
    {"loadSound", LoadSound},
    {"setPan", SetPan},
    {"setTransform", NoTransform},
    {"setVolume", SetVolume},
    {"start", Start},
    {"stop", Stop},
    {nullptr, nullptr},
};
// Counts the closing null pair, so adding or removing a method means changing this number as well.
static_assert(std::size(SoundMethods) == 13, "twelve methods and the end");

// The last field is the table of static methods, which Sound does not have.
const ClassRow SoundClassRow = {
    Builtin_Sound, SoundConstructor, NewSoundObject, NewSoundPrototype, SoundMethods, nullptr,
};

} // namespace Lodestone::Fx::AS2

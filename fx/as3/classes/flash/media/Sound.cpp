// flash.media.Sound, SoundChannel and the sound object behind them.
#include "fx/as3/classes/flash/media/Sound.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lodestone::Fx::AS3
{

namespace
{

// Gives script sounds their playback by tying each Sound to a counted SoundObject that talks to
// the renderer, the loader and the main root sprite. A sample comes either from the library symbol
// linked to the script class or from a queued file load. Plays are queued on the loader as well
// and return through play(), which makes a renderer channel and registers it with the sprite. The
// two sides hold each other, through pSoundObject and pOwner, until Close or ReleaseTarget breaks
// the loop. pSample is shared with the loader thread, so its readers take SampleLock. Events reach
// script through pOwner and stop once it is cleared.
Sprite* AsSprite(DisplayObject* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(object) : nullptr;
}

} // namespace

// ---- the sound object

SoundObject::SoundObject(MovieImpl* movie, instance::Sound* owner, DisplayObject* root)
    : pOwner(owner), pMovie(movie)
{
    // A root that is not a sprite leaves pTarget null; Load and Play then return without doing
    // anything.
    if (Sprite* sprite = AsSprite(root)) SetTarget(sprite);
}

SoundObject::~SoundObject()
{
    // Requests point back here without a count, so they must be gone before any member is torn
    // down.
    CancelAll();
    // Detaching resolves the sprite through pTarget, so it has to come before the handle is
    // released.
    if (Sprite* target = ResolveTarget()) target->DetachSoundObject(this);
    if (pTarget) pTarget->Release();
    pTarget = nullptr;
    pLibraryResource.Clear();
    pSample.Clear();
    pOwner = nullptr;
}

void SoundObject::CancelAll()
{
    FX_AsyncSoundLoader* loader = FX_AsyncSoundLoader::getInstance();
    // Queued plays are keyed by this object itself, while each file load is keyed by its own
    // request, so the two kinds are cancelled separately.
    loader->cancelRequests(this);
    // A request leaves the list before its completion runs: none here is being handed back.
    std::vector<SoundLoadRequest*> requests;
    requests.swap(Requests);
    for (SoundLoadRequest* r : requests)
    {
        // The loader has only a plain pointer to the request, so it must forget it before the
        // delete.
        loader->cancelRequests(r);
        delete r;
    }
}

void SoundObject::SetTarget(Sprite* sprite)
{
    CharacterHandle* handle = sprite ? sprite->GetCharacterHandle() : nullptr;
    // The new handle is counted before the old one is released, so setting the same target again
    // cannot drop its last reference.
    if (handle) handle->AddRef();
    if (pTarget) pTarget->Release();
    pTarget = handle;
    if (sprite) sprite->AttachSoundObject(this);
}

Sprite* SoundObject::ResolveTarget() const
{
    // The handle is kept instead of the sprite and is resolved on every call. Null is therefore a
    // normal answer that callers must test for, even after an earlier call succeeded.
    return pTarget && pMovie ? AsSprite(pTarget->ResolveCharacter(pMovie)) : nullptr;
}

Lodestone::Sound::SoundRenderer* SoundObject::GetRenderer() const
{
    AudioState* audio = pMovie ? pMovie->pAudioState.GetPtr() : nullptr;
    // The state bag is asked only when the movie has no audio state of its own.
    if (!audio && pMovie)
        if (Ptr<AudioState> bagged = pMovie->GetStateBagImpl() ? pMovie->GetStateBagImpl()->GetAudio() : nullptr)
            return bagged->GetRenderer();
    return audio ? audio->GetRenderer() : nullptr;
}

void SoundObject::AttachSoundResource(SoundResource* resource)
{
    Lodestone::Sound::SoundRenderer* renderer = GetRenderer();
    // The high byte of the type code must be exactly 4: 0x0412 masks to 0x400 and goes on, 0x0512
    // masks to 0x500 and returns. Without a renderer no sample can be made, so nothing is
    // attached.
    if (!renderer || !resource || (resource->GetResourceTypeCode() & 0xFF00) != 0x400) return;
    pLibraryResource.SetPtr(resource);
    SoundDataHolder* holder = resource->GetHolder();
    pSample.SetPtr(holder ? holder->GetSoundSample(renderer) : nullptr);
}

void SoundObject::Load(const String& url, bool streaming)
{
    Lodestone::Sound::SoundRenderer* renderer = GetRenderer();
    if (!ResolveTarget() || !renderer) return;
    // Handlers of the open event run script that may drop other references to this object, for
    // instance through close(), and the lines below still use it.
    Ptr<SoundObject> hold(this);
    if (pOwner)
    {
        // A local reference, because close() inside a handler clears pOwner during the dispatch.
        SPtr<instance::Sound> owner = pOwner;
        owner->DispatchOpenEvent();
    }
    Ptr<LoadStates> states;
    states.Adopt(pMovie->NewLoadStates());
    String directory;
    pMovie->GetMainMoviePath(&directory);
    String full = url;
    // The url is resolved against the main movie's directory; without load states it is queued as
    // given.
    if (states) states->BuildURL(&full, URLLocationInfo(URLLocationInfo::Location_LoadMovie, url, directory));
    auto* request = new SoundLoadRequest(this, renderer);
    // Listed before it is queued, so CancelAll can find it from the moment the loader knows it.
    // The list owns it until Complete or CancelAll deletes it.
    Requests.push_back(request);
    FX_AsyncSoundLoader::getInstance()->queueRequest(request, full, streaming ? 1 : 0);
}

bool SoundObject::LoadSample(Lodestone::Sound::SoundRenderer* renderer, const String& path, bool streaming)
{
    if (!renderer) return false;
    Ptr<Lodestone::Sound::SoundSample> sample;
    // The sample is created before the lock is taken, so script reading length or byte counts does
    // not wait for the file. A failure returns before the swap and leaves the earlier sample in
    // place.
    sample.Adopt(renderer->CreateSampleFromFile(path.ToCStr(), streaming));
    if (!sample) return false;
    Lock::Locker lock(&SampleLock);
    pSample = sample;
    return true;
}

void SoundObject::Complete(SoundLoadRequest* request)
{
    Ptr<SoundObject> hold(this);
    // Copied out because the request is deleted before the event is chosen.
    const bool loaded = request->Loaded;
    // Taken off the list before the delete; otherwise a handler that calls close() would make
    // CancelAll delete it a second time.
    Requests.erase(std::remove(Requests.begin(), Requests.end(), request), Requests.end());
    delete request;
    // Done after a failed load too. From here on Play registers without a library resource, and
    // Stop matches by owner.
    pLibraryResource.Clear();
    if (!pOwner) return;
    SPtr<instance::Sound> owner = pOwner;
    if (loaded)
        owner->DispatchCompleteEvent();
    else
        owner->DispatchIOErrorEvent();
}

// Nothing sounds yet: the loader later calls play(), which forwards to Play. Volume set right
// after queuing, as Sound::Play does, is thus in place when the channel is made.
void SoundObject::QueuePlay(int32_t startMs, int32_t loops)
{
    FX_AsyncSoundLoader::getInstance()->queueEvent(this, startMs, loops);
}

void SoundObject::Play(int32_t startMs, int32_t loops)
{
    Sprite* target = ResolveTarget();
    Lodestone::Sound::SoundRenderer* renderer = GetRenderer();
    if (!target || !renderer) return;
    // 0 and 1 both play once; a negative count plays once too.
    const int count = loops > 1 ? loops : 1;
    // Held for the rest of the method, so the loader thread cannot swap the sample between the
    // null test and PlaySample.
    Lock::Locker lock(&SampleLock);
    if (!pSample) return;
    Ptr<SoundChannel> channel;
    channel.Adopt(renderer->PlaySample(pSample.GetPtr(), true));
    if (!channel) return;
    const int32_t start = std::max(startMs, 0);
    // The renderer takes seconds. startMs 1500 with loops 3 gives Loop(3, 1.5f, 0); startMs -20
    // with loops 0 gives Loop(1, 0.0f, 0).
    if (start > 0 || count > 0) channel->Loop(count, float(start) / 1000.0f, 0);
    channel->SetVolume(float(Volume) / 100.0f);
    // Volume comes from this object, but pan is taken from the sprite and stored here, so a later
    // read of soundTransform reports it. A pan of 50 goes to the channel as 0.5.
    Pan = target->GetSoundPan();
    channel->SetPan(float(Pan) / 100.0f);
    // Released only now, so that no sound is heard before loop, volume and pan are set.
    channel->Pause(false);
    // The owner and the library resource passed here are the two keys Stop can use later.
    target->AddActiveSound(channel.GetPtr(), this, pLibraryResource.GetPtr());
}

void SoundObject::Stop()
{
    Sprite* target = ResolveTarget();
    // Runs even without a target. Queued plays will not start afterwards, and a cancelled load
    // sends neither complete nor ioError.
    CancelAll();
    if (!target) return;
    // The key follows what Play registered: the library resource while one is held, otherwise this
    // object as the sprite's sound owner.
    if (pLibraryResource)
        target->StopActiveSounds(pLibraryResource.GetPtr());
    else
        target->StopActiveSounds(static_cast<SpriteSoundOwner*>(this));
}

int32_t SoundObject::GetBytesLoaded()
{
    Lock::Locker lock(&SampleLock);
    return pSample ? pSample->GetBytesLoaded() : 0;
}

int32_t SoundObject::GetBytesTotal()
{
    Lock::Locker lock(&SampleLock);
    return pSample ? pSample->GetBytesTotal() : 0;
}

float SoundObject::GetLength()
{
    Lock::Locker lock(&SampleLock);
    // The sample reports seconds: 2.5 becomes 2500 ms. No sample gives 0.
    return pSample ? pSample->GetDuration() * 1000.0f : 0;
}

float SoundObject::GetPosition()
{
    // Position belongs to the sprite's active sounds and not to the sample, so SampleLock is not
    // needed.
    Sprite* target = ResolveTarget();
    return target ? target->GetSoundPosition(this) * 1000.0f : 0;
}

void SoundObject::SetVolume(int32_t volume)
{
    // Stored before the sprite is told, because ApplySoundVolume is passed no value. With no
    // target it still counts for the next play.
    Volume = volume;
    if (Sprite* target = ResolveTarget()) target->ApplySoundVolume();
}

void SoundObject::SetPan(int32_t pan)
{
    Pan = pan;
    if (Sprite* target = ResolveTarget()) target->ApplySoundPan();
}

// The sprite lets go here. Afterwards ResolveTarget gives null, so Load and Play do nothing, and
// no more events reach script.
void SoundObject::ReleaseTarget()
{
    // Dropping the owner may drop the owner's reference to this object.
    Ptr<SoundObject> hold(this);
    if (pTarget) pTarget->Release();
    pTarget = nullptr;
    pOwner = nullptr;
}

void SoundObject::OnSoundComplete()
{
    if (!pOwner) return;
    // The handler may call close() and drop the Sound's reference to this object while it is still
    // on the stack.
    Ptr<SoundObject> hold(this);
    SPtr<instance::Sound> owner = pOwner;
    owner->DispatchSoundComplete();
}

MovieDef* SoundObject::GetSourceMovieDef() const
{
    return pOwner ? pOwner->pSourceMovie : nullptr;
}

// Runs on the loader thread, so it changes just the locked sample and this request's own flag,
// which Complete reads after the hand-back.
void SoundLoadRequest::load(const Lodestone::String& path, int streaming)
{
    Loaded = pObject->LoadSample(pRenderer.GetPtr(), path, streaming != 0);
}

void SoundLoadRequest::complete()
{
    // Deletes this request.
    pObject->Complete(this);
}

// ---- the script objects

namespace instance
{

Sound::Sound(InstanceTraits& traits) : EventDispatcher(traits) {}

Sound::~Sound() = default;

void Sound::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    EventDispatcher::ForEachChild_GC(collector, visitor);
    // The channel is a script object and must be visible to the collector. The loop through
    // pSoundObject and pOwner is not reported here; ReleaseOwner or ReleaseTarget ends it.
    CurrentChannel.Visit(collector, visitor);
}

void Sound::FindLibrarySound()
{
    if (pLibrarySound) return;
    VM& vm = GetVM();
    GeomHost* host = GeomHost::Of(vm);
    MovieImpl* movie = host ? host->GetGeomMovie() : nullptr;
    MovieDef* def = movie ? movie->GetMovieDef() : nullptr;
    if (!def) return;
    // Set before the class name is tested, so a plain Sound also has a source movie to give to the
    // sprite.
    pSourceMovie = def;
    const ASString name = GetTraits().GetQualifiedName(true);
    // Only a subclass can be linked to a library symbol, and its qualified name is the key for
    // both lookups below.
    if (std::string_view(name.ToCStr()) == "flash.media.Sound") return;
    Resource* resource = nullptr;
    uint32_t id = 0;
    CharacterCreateRecord symbol;
    // An id of 0 counts as not found and falls through to the exported names.
    if (def->GetContent() && def->GetContent()->FindSymbolOfClass(String(name.ToCStr()), &id) && id)
    {
        symbol = def->GetCharacterCreateInfo(id);
        resource = symbol.pResource;
    }
    // Declared outside the if because resource may be a plain pointer to what it holds, which must
    // last until SetPtr below.
    BoundResource exported;
    if (!resource && movie->FindExportedResource(def, &exported, String(name.ToCStr())))
        resource = exported.pResource.GetPtr();
    if (resource && (resource->GetResourceTypeCode() & 0x400))
        pLibrarySound.SetPtr(static_cast<SoundResource*>(resource));
}

void Sound::AS3Constructor(unsigned argc, const Value* argv)
{
    // Comes first because both the sample attached below and the source movie are found here.
    FindLibrarySound();
    VM& vm = GetVM();
    GeomHost* host = GeomHost::Of(vm);
    MovieImpl* movie = host ? host->GetGeomMovie() : nullptr;
    Ptr<SoundObject> object;
    object.Adopt(new SoundObject(movie, this, host ? host->GetMainRoot() : nullptr));
    pSoundObject = object;
    if (pLibrarySound) pSoundObject->AttachSoundResource(pLibrarySound.GetPtr());
    if (argc >= 1 && Classes::NativeOf<URLRequest>(argv[0]))
    {
        Object* context =
            argc >= 2 && Classes::NativeOf<SoundLoaderContext>(argv[1]) ? Classes::ObjectOf(argv[1]) : nullptr;
        Load(Classes::ObjectOf(argv[0]), context);
    }
}

void Sound::Load(Object* request, Object* context)
{
    if (!pSoundObject) return;
    if (auto* r = ObjectCast<URLRequest>(request)) Url = String(r->GetUrl().ToCStr());
    // A bufferTime of 1000 streams and 0 does not; with no context the choice of the previous load
    // stays.
    if (auto* c = ObjectCast<SoundLoaderContext>(context)) Streaming = c->BufferTime > 0;
    // Keeps the object through the open event, whose handlers may call close() and clear
    // pSoundObject.
    Ptr<SoundObject> object = pSoundObject;
    object->Load(Url, Streaming);
}

void Sound::Close()
{
    if (!pSoundObject) return;
    Ptr<SoundObject> object = pSoundObject;
    object->Stop();
    // Ends the mutual hold between Sound and sound object. It follows Stop, which needs the object
    // still bound to its sprite.
    object->ReleaseOwner();
    pSoundObject.Clear();
}

SPtr<SoundChannel> Sound::Play(double startMs, int32_t loops, Object* transform)
{
    VM& vm = GetVM();
    SPtr<Object> made;
    if (!vm.ConstructBuiltinObject(made, vm.GetStringManager().CreateConstString("flash.media.SoundChannel"), 0,
                                   nullptr))
        return nullptr;
    SPtr<SoundChannel> channel(ObjectCast<SoundChannel>(made.GetPtr()));
    if (!channel) return nullptr;
    channel->pSoundObject = pSoundObject;
    // The newest channel replaces the earlier one here, and DispatchSoundComplete sends its event
    // to this one.
    CurrentChannel = channel;
    // After close() the caller still gets a channel, but it has no sound object and stays silent.
    if (!pSoundObject) return channel;
    pSoundObject->QueuePlay(SaturatedInt32(startMs), loops);
    if (auto* t = ObjectCast<SoundTransform>(transform))
    {
        // Script fractions become whole percents, cut toward zero: 0.755 gives 75, and NaN gives
        // 0. Without a transform the earlier volume and pan remain.
        pSoundObject->SetVolume(SaturatedInt32(t->Volume * 100));
        pSoundObject->SetPan(SaturatedInt32(t->Pan * 100));
    }
    return channel;
}

// Open and complete share this path. The event is dropped quietly when ContentVM::Of gives null or
// the event cannot be made.
void Sound::DispatchNamed(const char* type)
{
    ContentVM* vm = ContentVM::Of(GetVM());
    if (!vm) return;
    SPtr<Event> event = vm->CreateEventObject(vm->GetStringManager().CreateConstString(type), false, false);
    if (event) (void)Dispatch(*event, nullptr);
}

void Sound::DispatchOpenEvent()
{
    DispatchNamed("open");
}

void Sound::DispatchCompleteEvent()
{
    DispatchNamed("complete");
}

void Sound::DispatchIOErrorEvent()
{
    ContentVM* vm = ContentVM::Of(GetVM());
    if (!vm) return;
    if (SPtr<Event> event = vm->CreateIOErrorEventObject("soundIOError")) (void)Dispatch(*event, nullptr);
}

void Sound::DispatchSoundComplete()
{
    // The local reference keeps the channel alive if its handler calls play() and so replaces
    // CurrentChannel.
    if (SPtr<SoundChannel> channel = CurrentChannel) channel->DispatchSoundCompleteEvent();
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::Sound;
using instance::SoundChannel;
using instance::SoundTransform;

void Log(VM& vm, const char* text)
{
    vm.Output(2, text, std::char_traits<char>::length(text));
}

void BytesLoadedGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // The C++ type here has to agree with the result type in SoundMethods: unsigned for
    // bytesLoaded, signed for bytesTotal.
    ThunkResult<uint32_t> r(vm, result);
    Sound* s = NativeOf<Sound>(self);
    r.Set(s && s->pSoundObject ? uint32_t(s->pSoundObject->GetBytesLoaded()) : 0);
}
void BytesTotalGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    Sound* s = NativeOf<Sound>(self);
    r.Set(s && s->pSoundObject ? s->pSoundObject->GetBytesTotal() : 0);
}
void LengthGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    Sound* s = NativeOf<Sound>(self);
    r.Set(s && s->pSoundObject ? double(s->pSoundObject->GetLength()) : 0.0);
}
void UrlGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Gives the url as load was asked for it, not the full path built from the movie's directory.
    if (Sound* s = NativeOf<Sound>(self))
        result.SetString(vm.GetStringManager().CreateStringN(s->Url.ToCStr(), s->Url.GetSize()));
}
void Id3Get(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Log(vm, "The method Sound::id3Get() is not implemented\n");
    result.SetNull();
}
void IsBufferingGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Log(vm, "The method Sound::isBufferingGet() is not implemented\n");
    result.SetBool(false);
}
void CloseThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Sound* s = NativeOf<Sound>(self)) s->Close();
}
void LoadThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Sound* s = NativeOf<Sound>(self);
    if (!s || !argc) return;
    s->Load(ObjectOf(argv[0]), argc > 1 ? ObjectOf(argv[1]) : nullptr);
}
void PlayThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    Sound* s = NativeOf<Sound>(self);
    if (!s) return;
    double start = 0;
    int32_t loops = 0;
    // A failed conversion leaves before anything is queued, and the result stays unset.
    if (argc > 0 && !argv[0].ToNumber(start)) return;
    if (argc > 1 && !argv[1].ToInt32(loops)) return;
    SPtr<SoundChannel> channel = s->Play(start, loops, argc > 2 ? ObjectOf(argv[2]) : nullptr);
    if (!channel) return;
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(SPtr<Object>(channel.GetPtr()));
}

const TypeInfo* const ID3Result[] = {&ID3InfoType};
// The first entry is the result type, null for none, and the parameters follow in order.
const TypeInfo* const LoadArgs[] = {nullptr, &URLRequestType, &SoundLoaderContextType};
const TypeInfo* const PlayArgs[] = {&SoundChannelType, &NumberType, &IntType, &SoundTransformType};
constexpr NativeDefault LoadDefaults[] = {{AbcConst_Null, 0}};
// Defaults belong to the trailing parameters: load has one for its optional context, play has one
// for each of its three, matching the last number given to Method.
constexpr NativeDefault PlayDefaults[] = {{AbcConst_Double, 0}, {AbcConst_Int, 0}, {AbcConst_Null, 0}};

constinit const ThunkInfo SoundMethods[] = {
    {BytesLoadedGet, UIntResult, "bytesLoaded", nullptr, Getter(), nullptr},
    {BytesTotalGet, IntResult, "bytesTotal", nullptr, Getter(), nullptr},
    {Id3Get, ID3Result, "id3", nullptr, Getter(), nullptr},
    {IsBufferingGet, BooleanResult, "isBuffering", nullptr, Getter(), nullptr},
    {LengthGet, NumberResult, "length", nullptr, Getter(), nullptr},
    {UrlGet, StringResult, "url", nullptr, Getter(), nullptr},
    {CloseThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {LoadThunk, LoadArgs, "load", nullptr, Method(1, 2, 1), LoadDefaults},
    {PlayThunk, PlayArgs, "play", nullptr, Method(0, 3, 3), PlayDefaults},
};

ClassTraits* MakeSound(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<Sound>>(vm, SoundInfo);
}

} // namespace

// No final flag, unlike SoundChannel: library sounds are found through subclasses of this class.
const TypeInfo SoundType =
    NativeType(0, "Sound", "flash.media", &EventDispatcherType, sizeof(Sound), {}, {}, SoundMethods);
const ClassInfo SoundInfo = NativeInfo(SoundType, MakeSound, {}, {}, SoundMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3

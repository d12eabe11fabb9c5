// Movie and variables requests of the older engine: the MovieClip and MovieClipLoader methods, the
// root's request builders and their carriers, the threaded movie task and variables delivery.
#include "fx/ASUtils.h"
#include "fx/as2/Broadcaster.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/LoadRequests.h"
#include "fx/as2/LoadVarsObject.h"
#include "fx/as2/MovieClipLoader.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/XMLNodeObject.h"
#include "fx/as3/AS3Support.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/MovieLoad.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/URLRequest.h"
#include "kernel/MemoryFile.h"

#include <cstring>
#include <strings.h>
#include <thread>

namespace Lodestone::Fx::AS2
{

namespace
{

// LoadVariablesNow passes this use value to URLLocationInfo when it builds the address of a
// variables file.
constexpr uint32_t FileUse_Variables = 4;
constexpr uint32_t CreateKind_Loaded = 3;
constexpr uint32_t AS3FileAttribute = 8;
// Tested on the flags of the definition that governs a load, in the threaded and in the immediate
// movie path alike. The two tests need to stay the same, or a URL would open differently with and
// without a task manager.
constexpr uint32_t SWFFlag_TryAlternative = 0x10;

// The size goes along with the pointer, so the conversion does not have to search for the end of
// the text.
String ToText(const ASString& s)
{
    return String(s.ToCStr(), s.GetSize());
}

// Null counts as not scriptable, so callers can hand in the result of a failed resolve without a
// check of their own.
bool IsScriptable(const DisplayObject* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_Interactive);
}

// The container flag is what makes the downcast valid. A null object, an object without a parent
// and a parent that is no container all give null, which callers read as nowhere to put a
// replacement.
DisplayObjContainer* ParentOf(const DisplayObject* object)
{
    DisplayObjectBase* parent = object ? object->Parent : nullptr;
    return parent && (parent->Flags & DisplayObjectBase::Flag_Container)
               ? static_cast<DisplayObjContainer*>(parent)
               : nullptr;
}

// The MovieClipLoader of a request, or null.
MovieClipLoaderObject* LoaderOf(LoadQueueEntry* entry, ScriptEnvironment* env)
{
    // A request made without a loader ends here. The object type test below guards the
    // static_cast, because the holder itself can carry an object of another class.
    if (entry->LoaderHolder.GetKind() != ValueKind::Object) return nullptr;
    Object* object = entry->LoaderHolder.ToObject(env);
    return object && object->GetObjectType() == ObjectType_MovieClipLoader
               ? static_cast<MovieClipLoaderObject*>(object)
               : nullptr;
}

// The environment of a notification about target; level 0's when the target has none.
ScriptEnvironment* EnvironmentFor(ScriptRoot* root, DisplayObject* target, ScriptEnvironment* fallback)
{
    ScriptEnvironment* env = target ? root->GetEnvironmentOf(target) : nullptr;
    // Without the fallback, a notification about a target that has no script binding would get a
    // null environment, and the NotifyOn methods drop those silently.
    return env ? env : fallback;
}

// A new sprite takes the old one's place: depth, creation frame and, unless it was a default
// name, the instance name; the old one leaves its parent.
void TakePlaceOf(DisplayObject* replacement, DisplayObject* old)
{
    // Reads everything from the old object, so it has to run while the caller still holds that
    // object. Detaching the old one is the callers' step: both swap the child through the parent's
    // binding and then clear the old object's Parent.
    replacement->Depth = old->Depth;
    replacement->CreateFrame = old->CreateFrame;
    if (!(old->DisplayFlags & DisplayObject::DFlag_DefaultName)) replacement->SetName(old->GetName());
    if (replacement->Flags & DisplayObjectBase::Flag_Interactive)
    {
        auto* interactive = static_cast<InteractiveObject*>(replacement);
        // A replacement that creation already put on the play list must not be added a second
        // time.
        if (!interactive->IsInPlayList()) interactive->AddToPlayList();
    }
}

void NotifyProgress(MovieClipLoaderObject* loader, ScriptEnvironment* env, DisplayObject* target,
                    MovieDef* def, uint32_t loaded)
{
    // The total comes from the file header and is 0 when the definition has no content yet. The
    // loaded count is passed in rather than read again, so the number reported is the one the
    // caller stored in LastBytes.
    MovieDataContent* content = def->GetMovieData() ? def->GetMovieData()->GetContent() : nullptr;
    const uint32_t total = content ? content->GetHeader().FileLength : 0;
    loader->NotifyOnLoadProgress(env, target, int32_t(loaded), int32_t(total));
}

uint32_t BytesLoadedOf(MovieDef* def)
{
    return def->GetBinding() ? def->GetBinding()->GetBytesLoaded() : 0;
}

uint32_t BindStateOf(MovieDef* def)
{
    // A definition without a binding reads as an error. Process then reaches its default case and
    // ends the load instead of polling for a state that cannot arrive.
    return def->GetBinding() ? def->GetBinding()->GetBindState() : uint32_t(MovieBinding::BindState_Error);
}

// ---- script methods

// The clip of a MovieClip method: this when it is a sprite, the environment's target without a
// this, none for a this of any other type.
DisplayObject* MethodTarget(CallRecord& call)
{
    if (!call.pThis) return call.pEnv->GetTarget();
    return call.pThis->GetObjectType() == ObjectType_Sprite ? call.pThis->GetCharacter() : nullptr;
}

// loadMovie and loadVariables: a URL and an optional method.
template <bool Variables>
void LoadIntoClipMethod(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const String url = ToText(call.Arg(0)->ToString(call.pEnv));
    // A missing second argument and an unknown word both end as Method_None: ParseLoadMethod
    // returns it for anything but get and post.
    const uint32_t method = call.ArgCount >= 2 ? ParseLoadMethod(call.Arg(1)->ToString(call.pEnv).ToCStr())
                                               : uint32_t(LoadQueueEntry::Method_None);
    ScriptRoot* root = FindScriptRoot(call.pEnv);
    DisplayObject* target = MethodTarget(call);
    if (!root || !target) return;
    if (Variables)
        root->LoadVariables(target, url, method);
    else
        root->LoadMovie(target, url, method, nullptr);
}

void UnloadMovieMethod(CallRecord& call)
{
    ScriptRoot* root = FindScriptRoot(call.pEnv);
    DisplayObject* target = MethodTarget(call);
    // An unload is a movie request with an empty URL. AddLoadQueueEntry keeps such a request off
    // the threaded path, and LoadMovieNow takes the empty URL as the order to remove the clip or
    // release the level.
    if (root && target) root->LoadMovie(target, String(), LoadQueueEntry::Method_None, nullptr);
}

// A Character value's object when it can run scripts; null otherwise.
DisplayObject* ScriptableCharacter(ScriptEnvironment* env, const Value& value)
{
    // The handle is resolved against the movie at call time, so a value whose clip is gone gives
    // null here rather than a stale pointer.
    CharacterHandle* handle = value.GetCharacterHandle();
    DisplayObject* object = handle ? handle->ResolveCharacter(env->GetMovie()) : nullptr;
    return IsScriptable(object) ? object : nullptr;
}

void LoadClipMethod(CallRecord& call)
{
    // The result stays false on each early return. True means that the request was handed on, not
    // that the movie loaded; the outcome reaches the script later through the loader's listeners.
    call.pResult->SetBool(false);
    if (call.ArgCount < 2) return;
    ScriptEnvironment* env = call.pEnv;
    ScriptRoot* root = FindScriptRoot(env);
    if (!root) return;
    // A this of another type does not stop the load. It goes on with a null loader, and no
    // listener is notified.
    auto* loader =
        call.CheckThisType(ObjectType_MovieClipLoader) ? static_cast<Object*>(call.pThis) : nullptr;
    const String url = ToText(call.Arg(0)->ToString(env));
    const Value targetValue = *call.Arg(1);
    // A Character value is resolved directly and must be scriptable; any other value is turned
    // into text and looked up as a path from the environment's target.
    DisplayObject* target = targetValue.GetKind() == ValueKind::Character
                                ? ScriptableCharacter(env, targetValue)
                                : env->FindTarget(targetValue.ToString(env), 0);
    if (target)
    {
        root->LoadMovie(target, url, LoadQueueEntry::Method_None, loader);
        call.pResult->SetBool(true);
        return;
    }
    const ASString path = targetValue.ToString(env);
    // Case counts from version 7 on: a version 6 clip gives 6 > 6, false, and a version 7 clip
    // gives true. The environment's own version decides when it has no target.
    const bool caseSensitive = env->GetTarget() ? env->GetTarget()->GetVersion() > 6 : env->GetVersion() > 6;
    // No clip was found, so the one path still acceptable is a level name. This lets a script load
    // into a level that does not exist yet.
    if (ParseLevelName(path.ToCStr(), caseSensitive, nullptr) == -1) return;
    root->LoadClip(path, url, env, LoadQueueEntry::Method_None, loader);
    call.pResult->SetBool(true);
}

void UnloadClipMethod(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    ScriptRoot* root = FindScriptRoot(env);
    if (!root) return;
    const Value targetValue = *call.Arg(0);
    DisplayObject* target = nullptr;
    // A number names a level: unloadClip(2) looks up the clip of level 2. Text and other kinds are
    // looked up as a path, and a Character value must be scriptable.
    switch (targetValue.GetKind())
    {
    case ValueKind::Character:
        target = ScriptableCharacter(env, targetValue);
        break;
    case ValueKind::Number:
    case ValueKind::Integer:
        target = root->GetLevelClip(targetValue.ToInt32(env));
        break;
    default:
        target = env->FindTarget(targetValue.ToString(env), 0);
        break;
    }
    if (!target) return;
    root->LoadMovie(target, String(), LoadQueueEntry::Method_None, nullptr);
    call.pResult->SetBool(true);
}

void GetProgressMethod(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    call.pResult->SetUndefined();
    if (!call.CheckThisType(ObjectType_MovieClipLoader)) return;
    auto* loader = static_cast<MovieClipLoaderObject*>(call.pThis);
    ScriptEnvironment* env = call.pEnv;
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    Object* result = collector ? new Object(collector) : nullptr;
    if (!result) return;
    // The object is created bare, so its prototype is set by hand to make it an ordinary script
    // Object.
    result->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Object));
    // The lookup key is the argument's text, which must equal the text of the clip's Character
    // value under which NotifyOnLoadProgress stored the numbers. Without a record the script still
    // gets an object, but one without the two members.
    if (const MovieClipLoaderObject::Progress* progress =
            loader->FindProgress(ToText(call.Arg(0)->ToString(env))))
    {
        Value loaded, total;
        loaded.SetInt(progress->BytesLoaded);
        total.SetInt(progress->BytesTotal);
        SetConstMemberDirect(result, env, "bytesLoaded", loaded);
        SetConstMemberDirect(result, env, "bytesTotal", total);
    }
    // The result takes the object before the creation reference is released. In the reverse order
    // the object could be gone before it is stored.
    call.pResult->SetObject(result);
    result->Release();
}

// Just the terminator: the loader's own methods come from LoaderMethods through the class row, so
// the broadcaster setup has none to add.
constexpr FunctionTableEntry NoMethods[] = {{nullptr, nullptr}};

void Construct(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_MovieClipLoader)) return;
    InitializeBroadcaster(call.pThis, call.pEnv, NoMethods);
    // The loader listens to itself, so handlers that a script assigns directly to the loader
    // object are called by the same broadcast as those of added listeners.
    AddListener(call.pEnv, call.pThis, call.pThis);
}

Object* NewMovieClipLoader(ScriptEnvironment* env)
{
    // Script objects need a collector, so without one no loader is created and the caller gets
    // null.
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new MovieClipLoaderObject(collector) : nullptr;
}

const FunctionTableEntry LoaderMethods[] = {
    {"loadClip", LoadClipMethod},
    {"unloadClip", UnloadClipMethod},
    {"getProgress", GetProgressMethod},
    {nullptr, nullptr},
};

// The target and the arguments after it, broadcast to the loader's listeners.
void Notify(MovieClipLoaderObject* loader, ScriptEnvironment* env, const ASString& event,
            DisplayObject* target, std::initializer_list<Value> rest)
{
    // A listener may drop the script's last reference to the loader, so it is held until the
    // broadcast is over.
    const CollectorRef<Object> hold(loader);
    // Arguments are pushed last to first so that the first one ends on top. For progress the
    // pushes are total, loaded, then the target: three values, with the target at the top index
    // given to BroadcastMessage.
    for (auto it = rest.end(); it != rest.begin();)
        env->Push(*--it);
    // Without a target or a handle an unset value is still pushed, so listeners find the remaining
    // arguments in their usual positions.
    Value targetValue;
    if (CharacterHandle* handle = target ? target->GetCharacterHandle() : nullptr)
        targetValue.SetCharacterHandle(handle);
    env->Push(targetValue);
    const unsigned count = unsigned(rest.size()) + 1;
    BroadcastMessage(env, loader, event, count, env->GetStack().GetTopIndex());
    // Drops exactly what was pushed, the rest plus the target, so the environment's stack is as
    // deep after the broadcast as before.
    env->Drop(count);
}

Value Int(int32_t i)
{
    Value v;
    v.SetInt(i);
    return v;
}

} // namespace

const FunctionTableEntry MovieClipLoadMethods[] = {
    {"loadMovie", LoadIntoClipMethod<false>},
    {"unloadMovie", UnloadMovieMethod},
    {"loadVariables", LoadIntoClipMethod<true>},
    {nullptr, nullptr},
};

const ClassRow MovieClipLoaderClassRow = {
    Builtin_MovieClipLoader, Construct, NewMovieClipLoader, nullptr, LoaderMethods, nullptr, 0, nullptr,
};

uint32_t ParseLoadMethod(const char* text)
{
    // Case is ignored, so "Post" and "POST" both give Method_POST. The text must not be null,
    // since strcasecmp reads it at once.
    if (strcasecmp(text, "get") == 0) return LoadQueueEntry::Method_GET;
    if (strcasecmp(text, "post") == 0) return LoadQueueEntry::Method_POST;
    return LoadQueueEntry::Method_None;
}

bool SetConstMemberDirect(Object* object, ScriptEnvironment* env, const char* name, const Value& value)
{
    return object->SetMemberDirect(env->GetNameContext(), env->CreateString(name), value, 0);
}

// ---- notifications

void MovieClipLoaderObject::NotifyOnLoadStart(ScriptEnvironment* env, DisplayObject* target)
{
    // The notifications need an environment for the event name and the stack, so a null one means
    // that nothing is sent.
    if (!env) return;
    Notify(this, env, env->GetGlobals()->GetBuiltin(Builtin_onLoadStart), target, {});
}

void MovieClipLoaderObject::NotifyOnLoadComplete(ScriptEnvironment* env, DisplayObject* target,
                                                 int32_t status)
{
    if (!env) return;
    Notify(this, env, env->CreateString("onLoadComplete"), target, {Int(status)});
}

void MovieClipLoaderObject::NotifyOnLoadInit(ScriptEnvironment* env, DisplayObject* target)
{
    if (!env) return;
    Notify(this, env, env->GetGlobals()->GetBuiltin(Builtin_onLoadInit), target, {});
}

void MovieClipLoaderObject::NotifyOnLoadError(ScriptEnvironment* env, DisplayObject* target,
                                              const char* error, int32_t status)
{
    if (!env) return;
    Notify(this, env, env->GetGlobals()->GetBuiltin(Builtin_onLoadError), target,
           {Value(env->CreateString(error)), Int(status)});
}

void MovieClipLoaderObject::NotifyOnLoadProgress(ScriptEnvironment* env, DisplayObject* target,
                                                 int32_t loaded, int32_t total)
{
    if (!env) return;
    if (CharacterHandle* handle = target ? target->GetCharacterHandle() : nullptr)
    {
        Value key;
        key.SetCharacterHandle(handle);
        // The table is written before the broadcast, so a listener that calls getProgress from its
        // handler reads the numbers it was just given. Each later report for the same clip
        // replaces the entry. A target without a handle leaves no record, but the event still goes
        // out.
        ProgressTable.Set(ToText(key.ToString(env)), Progress{loaded, total});
    }
    Notify(this, env, env->GetGlobals()->GetBuiltin(Builtin_onLoadProgress), target,
           {Int(loaded), Int(total)});
}

// ---- the root's side

int32_t ScriptRoot::GetLevelOf(DisplayObject* character)
{
    // The result of -1 means an ordinary clip. The request builders below use it to choose between
    // a request by level number and one by clip.
    if (!character || !(character->Flags & DisplayObjectBase::Flag_Sprite)) return -1;
    CharacterBinding* binding = GetCharacterBinding(character);
    return binding ? binding->GetLevel() : -1;
}

ScriptEnvironment* ScriptRoot::GetEnvironmentOf(DisplayObject* character)
{
    CharacterBinding* binding = character ? GetCharacterBinding(character) : nullptr;
    return binding ? binding->GetEnvironment() : nullptr;
}

DisplayObject* ScriptRoot::CreateCharacter(const CharacterCreateRecord& info, DisplayObjContainer* parent,
                                           uint32_t id, uint32_t kind)
{
    // The state is held in a counted pointer while the instance is created. A movie without this
    // support yields null, which the callers treat as no new object.
    Ptr<State> state = pMovie->GetAS3Support();
    if (!state) return nullptr;
    return static_cast<AS3Support*>(state.GetPtr())->CreateCharacterInstance(pMovie, info, parent, id, kind);
}

void ScriptRoot::LoadMovie(DisplayObject* target, const String& url, uint32_t method, Object* loader)
{
    if (!target) return;
    const int32_t level = GetLevelOf(target);
    // A level clip is requested by number, not by its handle. The level is then looked up when the
    // request runs, so the load still applies if another movie has taken the level in the
    // meantime.
    auto* entry = level != -1 ? new LoadQueueEntry(level, url, method, false, false)
                              : new LoadQueueEntry(target, url, method, false);
    entry->LoaderHolder.SetObject(loader);
    AddLoadQueueEntry(entry);
}

bool ScriptRoot::LoadClip(const ASString& path, const String& url, ScriptEnvironment* env, uint32_t method,
                          Object* loader)
{
    DisplayObject* found = env ? env->FindTarget(path, 0) : ResolveCharacter(path, nullptr);
    LoadQueueEntry* entry = nullptr;
    if (found)
    {
        const int32_t level = GetLevelOf(found);
        entry = level != -1 ? new LoadQueueEntry(level, url, method, false, false)
                            : new LoadQueueEntry(found, url, method, false);
    }
    else
    {
        DisplayObject* level0 = GetLevelClip(0);
        const char* rest = nullptr;
        const int32_t level = ParseLevelName(path.ToCStr(), level0 && level0->GetVersion() > 6, &rest);
        // The whole path has to be the level name: "_level3" is accepted, while "_level3.menu"
        // leaves text behind and is refused. The -1 test must stay first, because rest starts as
        // null and is read only after a level was found.
        if (level == -1 || *rest) return false;
        entry = new LoadQueueEntry(level, url, method, false, false);
    }
    entry->LoaderHolder.SetObject(loader);
    AddLoadQueueEntry(entry);
    return true;
}

void ScriptRoot::LoadVariables(DisplayObject* target, const String& url, uint32_t method)
{
    if (!target) return;
    const int32_t level = GetLevelOf(target);
    // The flag that is false in LoadMovie is true here and marks the request as one for variables.
    // It goes through AddFileRequest rather than the movie queue.
    AddFileRequest(level != -1 ? new LoadQueueEntry(level, url, method, true, false)
                               : new LoadQueueEntry(target, url, method, true));
}

void ScriptRoot::LoadVarsRequest(Object* object, const String& url, uint32_t method)
{
    auto* entry = new LoadQueueEntry(LoadQueueEntry::Type_Variables, url, method);
    // This request names no clip or level. The held object receives the variables, and
    // OnTextLoaded recognizes the case by the kind of this holder.
    entry->VariablesHolder.SetObject(object);
    AddFileRequest(entry);
}

// Chooses one of three routes: immediate processing, a threaded task or the movie's queue. The
// caller gives up the entry here and must not touch it afterwards, since the immediate route has
// already deleted it on return.
void ScriptRoot::AddLoadQueueEntry(LoadQueueEntry* entry)
{
    bool image = false, leadingS = false;
    Loader::IsProtocolImage(entry->URL, &image, &leadingS);
    // These image URLs are processed before the call returns, so the entry never enters a queue
    // and is deleted here, whether or not load states could be made.
    if (image && leadingS)
    {
        Ptr<LoadStates> states;
        states.Adopt(pMovie->NewLoadStates());
        if (states) ProcessLoadQueueEntry(entry, states.GetPtr());
        delete entry;
        return;
    }
    // What remains for the plain queue are unloads with their empty URL, the other image URLs, and
    // every load when the movie has no task manager.
    if (entry->URL.GetSize() != 0 && !image && pMovie->GetStateBagImpl()->GetTaskManager())
    {
        AddLoadQueueEntryMT(entry);
        return;
    }
    pMovie->AddLoadQueueEntry(entry);
}

void ScriptRoot::AddLoadQueueEntryMT(LoadQueueEntry* entry)
{
    // The request's type decides the task: variables load as text, XML and CSS go to the file
    // task, and everything after these two tests is a movie.
    if (entry->TypeBits & LoadQueueEntry::Type_Variables)
    {
        if (LoadTask* task = pMovie->NewTextLoadTask(entry, entry->URL)) pMovie->AddLoadTask(task);
        return;
    }
    if (entry->TypeBits & (LoadQueueEntry::Type_XML | LoadQueueEntry::Type_CSS))
    {
        AddFileTask(entry);
        return;
    }
    // The definition that governs the load: the target's, else that of the level's movie or level 0's.
    DisplayObject* governing = nullptr;
    if (entry->pTarget)
        governing = entry->pTarget->ResolveCharacter(pMovie);
    else if (!(governing = GetLevelClip(entry->Level)))
        governing = GetLevelClip(0);
    MovieDef* def = governing ? governing->GetResourceMovieDef() : nullptr;
    const bool tryAlternative = def && (def->GetSWFFlags() & SWFFlag_TryAlternative);
    Ptr<MovieLoadTask> worker;
    worker.Adopt(pMovie->NewMovieLoadWorker(entry->URL, tryAlternative, entry->QuietOpen != 0));
    if (!worker)
    {
        // No task was made to take over the entry, so it is deleted here.
        delete entry;
        return;
    }
    auto* task = new LoadTaskMovie(entry, pMovie, this, worker.GetPtr());
    // A newer request for the same clip or level replaces the older ones.
    for (LoadTask* t = pMovie->LoadTasksHead; t; t = t->Next)
    {
        // Tasks of other kinds are passed over, so a pending variables or file load survives a new
        // movie load for the same clip.
        if (!dynamic_cast<LoadTaskMovie*>(t)) continue;
        auto* older = static_cast<LoadQueueEntry*>(t->Entry);
        // Clips are compared by name path, not by handle, so two handles with the same path count
        // as one target. A level request matches an older one of the same level number.
        const bool same = entry->pTarget
                              ? older->pTarget && older->pTarget->NamePath == entry->pTarget->NamePath
                              : entry->Level != -1 && older->Level == entry->Level;
        // Cancel does not remove the task here. Process sees the canceled entry once the worker
        // has finished and ends without touching the clip.
        if (same) t->Cancel();
    }
    pMovie->AddLoadTask(task);
}

void ScriptRoot::LoadVariablesNow(LoadQueueEntry* entry, LoadStates* states)
{
    String full;
    String directory;
    // A relative URL is resolved against the directory of the main movie, not that of the clip
    // that asked.
    pMovie->GetMainMoviePath(&directory);
    states->BuildURL(&full, URLLocationInfo(FileUse_Variables, entry->URL, directory));
    // Declared before the file on purpose: the file may be given a pointer into these bytes, and
    // locals are destroyed in reverse order, so the bytes outlive it.
    FetchedBytes fetched;
    Ptr<File> file;
    // An address without a known protocol is opened as a file. Otherwise the bytes are fetched and
    // wrapped in a memory file, which takes its size as an int; hence the upper bound. An empty
    // answer leaves file null and counts as a failure.
    if (!URLBuilder::HasKnownProtocol(full.ToCStr()))
        file.Adopt(states->OpenFile(full.ToCStr(), 0));
    else if (SendURLRequest(&fetched, full, URLRequest_GET, nullptr, 0, nullptr, nullptr) &&
             fetched.GetSize() != 0 && fetched.GetSize() <= size_t(INT32_MAX))
        file.Adopt(new MemoryFile(full, fetched.GetData(), int(fetched.GetSize())));
    String text;
    int length = 0;
    const bool ok = file && file->IsValid() && MovieImpl::ReadFileText(&text, file.GetPtr(), &length, false);
    OnTextLoaded(entry, states, text, length, ok);
}

void ScriptRoot::OnTextLoaded(Fx::LoadQueueEntry* queued, LoadStates* states, const String& text, int length,
                              bool success)
{
    (void)states;
    // The parameter has the base entry type, and an entry that is not this engine's own is
    // ignored.
    auto* entry = dynamic_cast<LoadQueueEntry*>(queued);
    if (!entry) return;
    if (!success)
    {
        // A failure is only logged. It returns before any member is set, so the target keeps the
        // variables it had.
        LogState::LogScriptMessage(GetLogState(), "Can't open %s", entry->URL.ToCStr());
        return;
    }
    // The object that takes the variables and the environment to store them in.
    ScriptEnvironment* env = nullptr;
    MemberInterface* object = nullptr;
    LoadVarsObject* loadVars = nullptr;
    if (entry->VariablesHolder.GetKind() == ValueKind::Object)
    {
        // A plain script object has no environment of its own, so level 0's is borrowed.
        env = GetEnvironmentOf(GetLevelClip(0));
        Object* held = env ? entry->VariablesHolder.ToObject(env) : nullptr;
        object = held;
        if (held && held->GetObjectType() == ObjectType_LoadVars)
            loadVars = static_cast<LoadVarsObject*>(held);
    }
    else
    {
        // The target is looked up now rather than when the request was made, as the clip may have
        // been removed or replaced while the text was loading.
        DisplayObject* target = entry->IsLevelRequest() ? GetLevelClip(entry->Level)
                                : entry->pTarget        ? entry->pTarget->ResolveCharacter(pMovie)
                                                        : nullptr;
        if (!IsScriptable(target)) return;
        CharacterBinding* binding = GetCharacterBinding(target);
        env = binding ? binding->GetEnvironment() : nullptr;
        object = binding ? binding->GetScriptObject() : nullptr;
    }
    if (!env || !object) return;
    String plain;
    ASUtils::Unescape(text.ToCStr(), text.GetSize(), plain);
    env->SetMembersFromPairs(object, plain.ToCStr());
    if (loadVars)
    {
        // Both counts get the full length of the text as read, before unescaping, so the object
        // reports a finished load. Objects of other types get the variables but no counts.
        loadVars->BytesLoaded = length;
        loadVars->BytesTotal = length;
    }
}

void ScriptRoot::LoadMovieNow(LoadQueueEntry* entry, LoadStates* states)
{
    (void)states;
    if (entry->URL.GetSize() == 0)
    {
        // Unload: a level is released, a clip leaves its parent.
        if (entry->IsLevelRequest())
        {
            pMovie->ReleaseLevelMovie(entry->Level);
            return;
        }
        DisplayObject* target = entry->pTarget ? entry->pTarget->ResolveCharacter(pMovie) : nullptr;
        // The clip is removed by depth and id together. A target that has vanished, cannot run
        // scripts or has no container parent leaves nothing to do.
        if (DisplayObjContainer* parent = IsScriptable(target) ? ParentOf(target) : nullptr)
            parent->RemoveDisplayObject(target->Depth, uint32_t(target->Id));
        return;
    }
    // The movie is read here and now; a task manager may still run the read, and the wait is short
    // beside the read itself.
    DisplayObject* governing =
        entry->pTarget ? entry->pTarget->ResolveCharacter(pMovie) : GetLevelClip(entry->Level);
    // A level that is still empty has no movie of its own to govern the load, so level 0's is
    // used, as in the threaded path.
    if (!governing) governing = GetLevelClip(0);
    MovieDef* governingDef = governing ? governing->GetResourceMovieDef() : nullptr;
    Ptr<MovieLoadTask> worker;
    worker.Adopt(pMovie->NewMovieLoadWorker(
        entry->URL, governingDef && (governingDef->GetSWFFlags() & SWFFlag_TryAlternative),
        entry->QuietOpen != 0));
    if (!worker) return;
    while (!worker->IsFinished())
        std::this_thread::yield();
    // Waits for the rest of the file as well, because the worker can be finished while its
    // definition is still loading.
    if (MovieDef* def = worker->GetMovieDef()) def->WaitForLoadFinish();
    // The task borrows the entry: the queue deletes it.
    LoadTaskMovie task(entry, pMovie, this, worker.GetPtr());
    // Process returns false while the definition is still binding, so it is repeated here until
    // the load is complete, has failed or was dropped.
    while (!task.Process())
        std::this_thread::yield();
    // Must happen before the task goes out of scope, so that its destruction cannot reach an entry
    // that the queue still owns.
    task.Entry = nullptr;
}

// ---- the threaded movie task

LoadTaskMovie::LoadTaskMovie(LoadQueueEntry* entry, MovieImpl* movie, ScriptRoot* root, MovieLoadTask* worker)
    : LoadTask(entry, movie), Worker(worker), pRoot(root)
{
}

LoadTaskMovie::~LoadTaskMovie() = default;

bool LoadTaskMovie::IsReady() const
{
    return Worker->IsFinished();
}

void LoadTaskMovie::SendInit(ScriptEnvironment* env, Object* loader, MovieDef* def)
{
    LoadQueueEntry* entry = GetEntry();
    DisplayObject* sprite = entry->IsLevelRequest() ? pRoot->GetLevelClip(entry->Level)
                            : Target && (Target->Flags & DisplayObjectBase::Flag_Sprite) ? Target.GetPtr()
                                                                                         : nullptr;
    // Set before any script runs and even when no sprite is found, so Process does not come here a
    // second time for the same load.
    InitSent = true;
    if (!sprite || !(sprite->Flags & DisplayObjectBase::Flag_Sprite)) return;
    // The first frame's scripts and the listeners may remove the clip, so it is held until the
    // last notification is out.
    const Ptr<DisplayObject> hold(sprite);
    auto* clip = static_cast<Sprite*>(sprite);
    // Ends the stopped state that Process gave the sprite when it was created.
    clip->SetPlayState(InteractiveObject::State_Playing);
    clip->SetLoadingState(BytesLoadedOf(def), def->GetLoadingFrame());
    // A level has already been sent through its first frame by Process; the flag keeps a frame
    // that was executed from running again.
    if (!(clip->SpriteFlags & Sprite::Flag_FirstFrameExecuted)) clip->ExecuteFirstFrame();
    // The queued actions run before onLoadInit goes out, so a listener finds the variables and
    // functions that the movie's first frame sets up.
    pRoot->DoActions();
    if (loader)
        static_cast<MovieClipLoaderObject*>(loader)->NotifyOnLoadInit(EnvironmentFor(pRoot, sprite, env),
                                                                      sprite);
}

// Called again and again until it returns true, which means that the task is over, whether it
// succeeded, failed or was dropped. Target, Created, InitSent and LastBytes carry the progress
// from one call to the next, so each one-time step runs once.
bool LoadTaskMovie::Process()
{
    LoadQueueEntry* entry = GetEntry();
    // 1. A canceled task still waits for its loader.
    const bool loaded = Worker->IsFinished();
    if (!loaded) return false;
    if (entry->Canceled) return true;

    // 2. A clip that vanished, or that cannot run scripts, ends the load.
    if (!Target && entry->pTarget)
    {
        DisplayObject* resolved = entry->pTarget->ResolveCharacter(Movie);
        if (!IsScriptable(resolved))
        {
            // The clip is gone, so the error is sent through level 0's environment and without a
            // target.
            ScriptEnvironment* env = pRoot->GetEnvironmentOf(pRoot->GetLevelClip(0));
            if (MovieClipLoaderObject* loader = env ? LoaderOf(entry, env) : nullptr)
                loader->NotifyOnLoadError(env, nullptr, "Error", 0);
            return true;
        }
        Target.SetPtr(resolved);
        // The replacement is created with the old clip's id, so it can still be addressed by the
        // same depth and id.
        NewId = uint32_t(resolved->Id);
    }

    // 3.
    ScriptEnvironment* env = pRoot->GetEnvironmentOf(pRoot->GetLevelClip(0));
    // Without level 0 there is no environment to run scripts in, and the load is dropped without a
    // notification.
    if (!env) return true;
    MovieClipLoaderObject* loader = LoaderOf(entry, env);
    // Several notifications can follow in one call, and a listener may let go of the loader during
    // any of them.
    const CollectorRef<Object> holdLoader(loader);
    // The switch must be exactly 1. It decides whether the new sprite is held back until complete
    // and whether onLoadInit can precede onLoadComplete.
    const bool extensions = env->GetGlobals()->ExtensionsSwitch == 1;

    // 4., 5. No definition: the file was not read.
    MovieDef* def = Worker->GetMovieDef();
    if (!def)
    {
        // A clip whose file could not be read is replaced by a placeholder, and the listeners get
        // that placeholder as the target. If none can be made, the old clip stays and is reported
        // instead.
        if (!entry->IsLevelRequest())
        {
            DisplayObjContainer* parent = ParentOf(Target.GetPtr());
            if (!parent) return true;
            MovieDef* parentDef = parent->GetResourceMovieDef();
            Ptr<DisplayObject> placeholder;
            if (parentDef)
                placeholder.Adopt(pRoot->CreateCharacter(parentDef->GetCharacterCreateInfo(PlaceholderId),
                                                         parent, NewId, CreateKind_Loaded));
            if (placeholder)
            {
                // Depth and name are copied while Target still refers to the old clip; Target is
                // switched to the placeholder last.
                TakePlaceOf(placeholder.GetPtr(), Target.GetPtr());
                if (CharacterBinding* binding = pRoot->GetCharacterBinding(parent))
                    binding->ReplaceChildByPlaceholder(Target.GetPtr(), placeholder.GetPtr());
                Target->Parent = nullptr;
                Target = placeholder;
            }
        }
        else
            Target.SetPtr(pRoot->GetLevelClip(entry->Level));
        if (Target && loader)
            loader->NotifyOnLoadError(EnvironmentFor(pRoot, Target.GetPtr(), env), Target.GetPtr(),
                                      "URLNotFound", 0);
        // The level is released after the listeners were told, so they still see its clip. A
        // failed load into a level therefore ends with that level released.
        if (entry->IsLevelRequest()) Movie->ReleaseLevelMovie(entry->Level);
        return true;
    }

    // 6. A target on its way out drops the load.
    if (Target &&
        ((Target->Flags & (DisplayObjectBase::Flag_UnloadEventSent | DisplayObjectBase::Flag_Unloaded)) ||
         Target->Depth < -1))
        return true;

    // 7. Movies of the newer engine cannot play in this one.
    const int32_t version = def->GetVersion();
    // Both conditions are needed. Version 9 with attributes 9 is refused, since 9 & 8 is 8;
    // version 9 with attributes 1 goes on, and so does every version below 9.
    if (version != -1 && version >= 9 && (def->GetFileAttributes() & AS3FileAttribute))
    {
        entry->Canceled = 1;
        // A quiet request suppresses the log line only; the loader's listeners are still told
        // below.
        if (!entry->QuietOpen)
            LogState::LogScriptMessage(pRoot->GetLogState(),
                                       "Failed loading SWF \"%s\": ActionScript version mismatch",
                                       entry->URL.ToCStr());
        if (Target && loader)
            loader->NotifyOnLoadError(EnvironmentFor(pRoot, Target.GetPtr(), env), Target.GetPtr(),
                                      "ActionScriptMismatch", 0);
        return true;
    }

    // 8. The new sprite.
    if (!Created)
    {
        DisplayObjContainer* parent = nullptr;
        uint32_t id = NewId;
        if (entry->IsLevelRequest())
        {
            // The old movie leaves the level before the new one is created, so that its entry is
            // not counted for the render position and the level is free for SetLevelMovie.
            if (pRoot->GetLevelClip(entry->Level)) Movie->ReleaseLevelMovie(entry->Level);
            id = LevelSpriteId;
        }
        else if (!(parent = ParentOf(Target.GetPtr())))
            return true;
        CharacterCreateRecord info;
        info.pCharacterDef = def->GetMovieData();
        info.pResourceDef = def;
        info.pResource = def->GetMovieData();
        Ptr<DisplayObject> sprite;
        sprite.Adopt(pRoot->CreateCharacter(info, parent, id, CreateKind_Loaded));
        // The flag is checked before the cast to Sprite. If no sprite could be made, the load ends
        // with the old clip still in place.
        if (!sprite || !(sprite->Flags & DisplayObjectBase::Flag_Sprite)) return true;
        auto* clip = static_cast<Sprite*>(sprite.GetPtr());
        clip->SetLoadedSeparately(true);
        // Held until complete unless the extensions run it from its first ready frame.
        if (!extensions) clip->InteractiveFlags |= InteractiveObject::IFlag_NoAdvance04;
        if (!entry->IsLevelRequest())
        {
            // The old clip's depth and name are copied before the parent's binding swaps the two
            // children, and its parent link is cut last.
            TakePlaceOf(clip, Target.GetPtr());
            if (CharacterBinding* binding = pRoot->GetCharacterBinding(parent))
                binding->ReplaceChildByLoadedMovie(Target.GetPtr(), clip);
            Target->Parent = nullptr;
        }
        else
        {
            // The render node goes after every level not above this one.
            uint32_t index = 0;
            // With levels 0, 2 and 5 present and 3 being loaded, levels 0 and 2 count, index is 2,
            // and the node goes between 2 and 5. This must precede SetLevelMovie, or the new level
            // would count itself.
            for (const LevelEntry& level : Movie->Levels)
                if (level.Level <= entry->Level) ++index;
            if (Movie->RenderRoot)
                if (Render::TreeNode* node = clip->GetRenderNode()) Movie->RenderRoot->Insert(index, node);
            // The longest name is "_level" with an 11-character number, 17 characters and the
            // terminator, so 24 bytes are enough.
            char name[24];
            std::snprintf(name, sizeof name, "_level%d", int(entry->Level));
            const ASString levelName = pRoot->GetStringManager()->CreateString(name);
            clip->SetName(levelName);
            // A level has no parent to build its path from: its path is its name.
            if (CharacterHandle* handle = clip->GetCharacterHandle()) handle->NamePath = levelName;
            Movie->SetLevelMovie(entry->Level, clip);
            // The level's first frame runs here, not in the next advance.
            Movie->SetFlag(MovieImpl::Flag_FirstFramePending, false);
            if (!clip->IsInPlayList()) clip->AddToPlayList();
            clip->ExecuteFirstFrame();
        }
        // The sprite stays stopped until SendInit sets it playing.
        clip->SetPlayState(InteractiveObject::State_Stopped);
        // From here on Target is the new sprite, so progress, errors and the final events refer to
        // it rather than to the clip it replaced.
        Target = sprite;
        if (loader)
        {
            ScriptEnvironment* spriteEnv = EnvironmentFor(pRoot, clip, env);
            loader->NotifyOnLoadStart(spriteEnv, clip);
            // onLoadStart comes first, then one progress report. Storing the count here keeps the
            // next step from reporting the same number again in this call.
            LastBytes = BytesLoadedOf(def);
            NotifyProgress(loader, spriteEnv, clip, def, LastBytes);
        }
        Created = true;
    }

    // 9.
    const uint32_t bytes = BytesLoadedOf(def);
    // Progress is reported when the count has changed since the last report. Polling at 4096 bytes
    // three times sends one event.
    if (bytes != LastBytes && loader)
    {
        LastBytes = bytes;
        NotifyProgress(loader, EnvironmentFor(pRoot, Target.GetPtr(), env), Target.GetPtr(), def, bytes);
    }

    // 10.
    const uint32_t state = BindStateOf(def);
    // With the extensions on, the movie starts as soon as a frame is bound, while the rest is
    // still loading, so onLoadInit can arrive before onLoadComplete.
    if (extensions && !InitSent && (state & MovieBinding::BindState_FrameBound)) SendInit(env, loader, def);

    // 11.
    switch (state & MovieBinding::BindState_Mask)
    {
    case MovieBinding::BindState_None:
    case MovieBinding::BindState_Binding:
        // Not finished yet: the task stays alive and is processed again.
        return false;
    case MovieBinding::BindState_Finished:
    {
        DisplayObject* sprite = nullptr;
        if (!entry->IsLevelRequest())
        {
            // Variables that were waiting for this clip are stored before onLoadComplete and the
            // first frame, so the movie's scripts can already read them.
            pRoot->ApplyPendingVariables(Target.GetPtr());
            if (Target && (Target->Flags & DisplayObjectBase::Flag_Sprite)) sprite = Target.GetPtr();
        }
        else
            sprite = pRoot->GetLevelClip(entry->Level);
        if (!sprite) return true;
        // Lifts the hold set when the sprite was created, under the same extensions condition. It
        // has to happen before SendInit starts the clip.
        if (!extensions && (sprite->Flags & DisplayObjectBase::Flag_Interactive))
            static_cast<InteractiveObject*>(sprite)->InteractiveFlags &=
                ~uint32_t(InteractiveObject::IFlag_NoAdvance04);
        if (loader) loader->NotifyOnLoadComplete(EnvironmentFor(pRoot, sprite, env), sprite, 0);
        // Without the extensions this is where onLoadInit goes out, after onLoadComplete. InitSent
        // skips it if the early start has already sent it.
        if (!InitSent) SendInit(env, loader, def);
        return true;
    }
    // Any other state, including a definition without a binding, ends the load. Listeners hear
    // "Error" when the content itself failed to load and "Canceled" otherwise.
    default:
    {
        if (loader)
        {
            MovieDataContent* content = def->GetMovieData() ? def->GetMovieData()->GetContent() : nullptr;
            const bool error = content && content->GetLoadState() == MovieDataContent::LoadState_Error;
            loader->NotifyOnLoadError(EnvironmentFor(pRoot, Target.GetPtr(), env), Target.GetPtr(),
                                      error ? "Error" : "Canceled", 0);
        }
        return true;
    }
    }
}

} // namespace Lodestone::Fx::AS2

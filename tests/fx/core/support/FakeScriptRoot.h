#pragma once
// A script engine for movie-core tests and benchmarks: a support state whose CreateMovie makes a real
// MovieImpl in its own heap, and a movie root that attaches to it as the engine's root does (both root
// references, the object interface, Flags bits 22 and 28 set and 23 and 29 cleared).
//
// The root records the operations the movie calls, in order, in a log that outlives it; lookups
// answer null unless a test sets an answer. This root has no object interface and makes no values
// (they stay undefined); ScriptedRoot.h adds both.
#include "fx/as3/AS3Support.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/MovieLoad.h"
#include "fx/load/MovieDef.h"
#include "kernel/MemoryHeap.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FakeCore
{

using namespace Lodestone;
using namespace Lodestone::Fx;

using CallLog = std::shared_ptr<std::vector<std::string>>;

// A memory context owning a child heap of the global heap; the heap goes when the context does.
class FakeMemoryContext final : public MemoryContext
{
public:
    static FakeMemoryContext* Create(const char* heapName, CallLog log = nullptr)
    {
        HeapDesc desc;
        MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap(heapName, desc);
        if (!heap) return nullptr;
        auto* context = new (heap) FakeMemoryContext(heap, std::move(log));
        heap->ReleaseOnFree(context);
        return context;
    }
    ~FakeMemoryContext() override
    {
        if (Log) Log->push_back("memory context released");
    }
    MemoryHeap* GetHeap() const override { return Heap; }

    MemoryHeap* Heap;
    CallLog Log;

private:
    FakeMemoryContext(MemoryHeap* heap, CallLog log) : Heap(heap), Log(std::move(log)) {}
};

// ---- Load queue and load tasks
// A load request of the test engine. Kind_Answer is answered at once, without a task.
struct FakeLoadEntry : LoadQueueEntry
{
    enum Kind
    {
        Kind_Answer,
        Kind_Bytes,
        Kind_Text,
        Kind_Movie,
    };
    FakeLoadEntry(Kind kind, std::string url) : TheKind(kind), Url(std::move(url)) {}
    // A fresh entry for the task that serves this request (the queue deletes the request itself).
    FakeLoadEntry* Copy() const { return new FakeLoadEntry(TheKind, Url); }

    Kind TheKind;
    std::string Url;
};

// What a finished request reported; Def for movie loads.
struct FakeLoadResult
{
    std::string Url;
    bool Success = false;
    std::string Data;
    int Length = 0;
    Ptr<MovieDef> Def;
};

// The script side's main-thread task of a movie load.
class FakeMovieLoadTask final : public LoadTask
{
public:
    FakeMovieLoadTask(FakeLoadEntry* entry, MovieImpl* movie, MovieLoadTask* worker,
                      std::function<void(FakeLoadEntry*, MovieDef*)> done)
        : LoadTask(entry, movie), Worker(worker), Done(std::move(done))
    {
    }
    bool Process() override
    {
        if (!Worker->IsFinished()) return false;
        if (!Reported && !Entry->Canceled) Done(static_cast<FakeLoadEntry*>(Entry), Worker->GetMovieDef());
        Reported = true;
        return true;
    }

    Ptr<MovieLoadTask> Worker;
    std::function<void(FakeLoadEntry*, MovieDef*)> Done;
    bool Reported = false;
};

class FakeScriptRoot : public AS3::ScriptRoot, public KeyListener
{
public:
    // Attaches itself to movie; the caller keeps the reference it made.
    FakeScriptRoot(MemoryContext* context, MovieImpl* movie, CallLog log, uint8_t version = Version_AS3)
        : AS3::ScriptRoot(movie, version), Context(context), Owner(movie), Log(std::move(log))
    {
        if (!Log) Log = std::make_shared<std::vector<std::string>>();
        movie->SetScriptRoot(this);
        movie->Flags |= (1u << 22) | (1u << 28);
        movie->Flags &= ~((1u << 23) | (1u << 29));
        movie->SetKeyboardListener(this);
    }
    ~FakeScriptRoot() override { Note("root destroyed"); }

    void SetVersion(uint8_t version) { AVMVersion = version; }
    // While quiet the root keeps no log, so the movie's own heap use can be watched.
    void Note(const char* what)
    {
        if (!Quiet) Log->push_back(what);
    }

    // The key listener the engine's root installs on the six keyboards.
    void OnKeyDown(InteractiveObject*, const EventRecord& key, uint32_t) override
    {
        if (!Quiet) Keys.push_back(key);
    }
    void OnKeyUp(InteractiveObject*, const EventRecord& key, uint32_t) override
    {
        if (!Quiet) Keys.push_back(key);
    }

    void DoActions() override { Note("DoActions"); }
    void CheckLoadProgress(bool framesAdvanced) override
    {
        Note(framesAdvanced ? "CheckLoadProgress advanced" : "CheckLoadProgress");
    }
    void BroadcastEnterFrame() override { Note("BroadcastEnterFrame"); }
    void BroadcastActivate(bool active) override { Note(active ? "Activate" : "Deactivate"); }
    void BroadcastResize() override { Note("BroadcastResize"); }
    void GenerateMouseEvents(unsigned mouseIndex) override
    {
        Note("GenerateMouseEvents");
        if (OnGenerateMouseEvents) OnGenerateMouseEvents(mouseIndex);
    }
    void ChangeMouseCursorType(unsigned, unsigned) override { Note("ChangeMouseCursorType"); }
    void OnMouseEntry(unsigned) override {}
    void OnFocusChanged(unsigned) override {}
    bool NotifyFocusChanging(DisplayObject*, DisplayObject*, unsigned, unsigned, const PendingFocusMove*) override
    {
        ++FocusVetoAsks;
        return AllowFocusChange;
    }
    void ForwardEventRecord(const EventRecord& record) override
    {
        Note("ForwardEventRecord");
        if (!Quiet) ForwardedIds.push_back(record.EventId);
        // A status record's texts are the root's to free, as the real root does.
        if (record.EventId == EventRecord::Id_ExtensionStatus)
            for (uint64_t text : static_cast<const StatusEventRecord&>(record).Values)
            {
                if (!text) continue;
                if (!Quiet) ForwardedTexts.push_back(reinterpret_cast<const char*>(uintptr_t(text)));
                Memory::Free(reinterpret_cast<void*>(uintptr_t(text)));
            }
    }

    bool StartMovie(MovieDef* definition) override
    {
        Note("StartMovie");
        return OnStartMovie ? OnStartMovie(Owner, definition) : true;
    }
    void ResetRoot() override { Note("ResetRoot"); }
    void Shutdown() override { Note("Shutdown"); }

    void ForceCollectGarbage(unsigned) override { Note("ForceCollectGarbage"); }
    void ScheduleGC(unsigned) override { Note("ScheduleGC"); }
    void SuspendGC(bool suspend) override { Note(suspend ? "SuspendGC" : "ResumeGC"); }

    void CreateString(Value*, const char*) override {}
    void CreateStringW(Value*, const char16_t*) override {}
    void CreateObject(Value*, const char*, const Value*, unsigned) override {}
    void CreateArray(Value*) override {}
    void CreateFunction(Value*, FunctionHandler*, void*) override {}

    bool GetVariable(Value* result, const char* path) override
    {
        return OnGetVariable && OnGetVariable(result, path);
    }
    bool SetVariable(const char*, const Value&, int) override { return false; }
    bool Invoke(const char*, Value*, const Value*, unsigned) override { return false; }

    // ---- Movie services (MovieServices.cpp)
    Resource* GetDynamicTextFieldDef() override { return DynamicTextFieldDef; }
    Resource* DynamicTextFieldDef = nullptr;

    MemoryContext* GetMemoryContext() const override { return Context.GetPtr(); }
    ASStringManager* GetStringManager() const override { return StringManager; }

    MovieDefRootNode* CreateMovieDefRootNode(MemoryHeap*, MovieDef*, bool) override { return nullptr; }
    DisplayObject* ResolveCharacter(const ASString&, CharacterHandle*) override { return nullptr; }
    DisplayObject* FindAvmParent(DisplayObject*) override { return MainRoot; }
    NamedHolder* CreateNamedHolder(MemoryHeap*) override { return nullptr; }
    void ApplyPendingVariables(DisplayObject*) override {}
    // ---- Load queue and load tasks: requests become real tasks; failures report "Can't open %s".
    void ProcessLoadQueueEntry(LoadQueueEntry* entry, LoadStates*) override
    {
        Note("ProcessLoadQueueEntry");
        auto* request = static_cast<FakeLoadEntry*>(entry);
        if (OnLoadEntry) OnLoadEntry(request);
        const String url(request->Url.c_str());
        LoadTask* task = nullptr;
        switch (request->TheKind)
        {
        case FakeLoadEntry::Kind_Answer:
            ++Answered;
            return;
        case FakeLoadEntry::Kind_Bytes:
            task = Owner->NewDataLoadTask(request->Copy(), url);
            break;
        case FakeLoadEntry::Kind_Text:
            task = Owner->NewTextLoadTask(request->Copy(), url);
            break;
        case FakeLoadEntry::Kind_Movie:
        {
            Ptr<MovieLoadTask> worker;
            worker.Adopt(Owner->NewMovieLoadWorker(url, true, QuietMovieLoads));
            if (worker)
                task =
                    new FakeMovieLoadTask(request->Copy(), Owner, worker.GetPtr(),
                                          [this](FakeLoadEntry* e, MovieDef* def) { OnMovieLoaded(e, def); });
            break;
        }
        }
        if (task)
            Owner->AddLoadTask(task);
        else
            Report(request->Url, false, std::string(), 0, nullptr);
    }
    void OnRawDataLoaded(LoadQueueEntry* entry, LoadStates*, const ArrayPOD<uint8_t>& bytes, int length,
                         bool success) override
    {
        const char* data = KeepLoadedData ? reinterpret_cast<const char*>(bytes.GetDataPtr()) : "";
        Report(static_cast<FakeLoadEntry*>(entry)->Url, success,
               std::string(data, KeepLoadedData ? size_t(bytes.GetSize()) : 0), length, nullptr);
    }
    void OnTextLoaded(LoadQueueEntry* entry, LoadStates*, const String& text, int length,
                      bool success) override
    {
        Report(static_cast<FakeLoadEntry*>(entry)->Url, success, std::string(text.ToCStr(), text.GetSize()),
               length, nullptr);
    }
    void OnMovieLoaded(FakeLoadEntry* entry, MovieDef* def)
    {
        Report(entry->Url, def != nullptr, std::string(), 0, def);
    }
    void Report(const std::string& url, bool success, std::string data, int length, MovieDef* def)
    {
        if (!success) Reports.push_back("Can't open " + url);
        FakeLoadResult result{url, success, std::move(data), length, Ptr<MovieDef>()};
        result.Def.SetPtr(def);
        Loaded.push_back(std::move(result));
    }

    // ---- Keyboard focus (MovieFocus.cpp)
    void ForwardToMovie(InteractiveObject* newFocus, unsigned controller, unsigned method) override
    {
        Owner->ChangeFocus(newFocus, controller, method);
    }
    bool AllowFocusChange = true; // NotifyFocusChanging's answer
    int FocusVetoAsks = 0;

    // ---- Levels, pause and restart (MovieLevels.cpp)
    void PrintObjectsReport(uint32_t) override { Note("PrintObjectsReport"); }

    // The engine's mouse events after the movie updated the mouse (ButtonSupport's ButtonMouseEvents).
    std::function<void(unsigned)> OnGenerateMouseEvents;
    // What StartMovie does after the log line; SpriteSupport's StartRootSprite makes the level-0 sprite.
    std::function<bool(MovieImpl*, MovieDef*)> OnStartMovie;
    // Answers GetVariable; false without.
    std::function<bool(Value*, const char*)> OnGetVariable;
    Ptr<MemoryContext> Context;
    MovieImpl* Owner;
    CallLog Log;
    ASStringManager* StringManager = nullptr;
    DisplayObject* MainRoot = nullptr;
    bool Quiet = false;
    std::vector<EventRecord> Keys;
    std::vector<uint32_t> ForwardedIds;
    std::vector<std::string> ForwardedTexts; // the status texts, copied before they were freed
    // Load queue: called first for every request; the answers and the failure texts, in order.
    std::function<void(FakeLoadEntry*)> OnLoadEntry;
    bool QuietMovieLoads = false;
    bool KeepLoadedData = true; // false: raw data is only counted (for measurements)
    int Answered = 0;
    std::vector<FakeLoadResult> Loaded;
    std::vector<std::string> Reports;
};

// A binding with the interactive and container views that answers neutrally and counts what it was
// asked; tests set the answers they need. Placed in its object's storage like the engine's bindings.
class FakeBinding : public AS3::AvmDisplayObj,
                    public AS3::AvmInteractiveObj,
                    public AS3::AvmDisplayObjContainer
{
public:
    AS3::AvmInteractiveObj* ToAvmInteractiveObj() override { return this; }
    AS3::AvmDisplayObjContainer* ToAvmDisplayObjContainer() override { return Container ? this : nullptr; }

    void GetAbsolutePath(ASString* out) const override
    {
        if (AbsolutePath) AbsolutePath(out);
    }
    bool OnEvent(const EventId& event) override
    {
        Events.push_back(event);
        return false;
    }
    void PinAS3Obj() override { ++Pins; }
    void UnbindFromParent() override { ++Unbinds; }
    bool OnUnloading(bool mayRemove) override { return mayRemove; }

    bool IsTabEnabled() const override { return TabEnabled; }
    bool IsFocusEnabled(unsigned) const override { return FocusEnabled; }
    void OnFocusChange(bool gaining, InteractiveObject*, unsigned, unsigned) override
    {
        FocusChanges.push_back(gaining);
    }
    uint32_t GetCursorType() const override { return CursorType; }
    bool IsMouseInputEnabled() const override { return MouseInput; }
    bool CopyPhysicalProperties(const DisplayObjectBase*) override
    {
        ++Copies;
        return true;
    }

    int FindTopMostMouseEntity(Render::PointF local, TopMostQuery* query, const uint8_t* mask,
                               uint32_t count) override
    {
        LastClipHitMask.assign(mask, mask + count);
        ++TopMostSearches;
        return TopMost ? TopMost(local, query, mask, count) : TopMostAnswer;
    }
    void OnMouseRecord(const EventId& record) override { MouseRecords.push_back(record); }
    // The script side's list operations are the engine's bindings' business.
    void AddChild(DisplayObject*) override {}
    void AddChildAt(DisplayObject*, uint32_t) override {}
    Ptr<DisplayObject> RemoveChild(DisplayObject*) override { return nullptr; }
    Ptr<DisplayObject> RemoveChildAt(uint32_t) override { return nullptr; }
    bool SetChildIndex(DisplayObject*, uint32_t) override { return false; }
    bool SwapChildren(DisplayObject*, DisplayObject*) override { return false; }
    bool SwapChildrenAt(uint32_t, uint32_t) override { return false; }
    AS3::Object* GetChildAt(uint32_t) override { return nullptr; }
    bool GetObjectsUnderPoint(AS3::DisplayObjectList*, Render::PointF) override { return false; }
    void FillTabableArray(TabableArrayParams* params) override
    {
        ++TabFills;
        if (!Owner) return;
        // The engine's collection rule: visible interactive children in display order, containers
        // through their own bindings; the first positive tab index restarts the list and from then
        // on only positive indexes are taken.
        for (uint32_t i = 0; i < Owner->GetNumChildren(); ++i)
        {
            DisplayObject* child = Owner->GetDisplayObject(i);
            if (!child || !child->GetVisible() || !(child->Flags & DisplayObjectBase::Flag_Interactive))
                continue;
            auto* object = static_cast<InteractiveObject*>(child);
            const bool wanted = object->IsTabEnabled() || (params->IncludeAll && object->IsFocusEnabled(2));
            if (wanted && object->TabIndex > 0 && !params->TabIndexed)
            {
                params->TabList->Clear();
                params->TabIndexed = 1;
            }
            if (wanted && (!params->TabIndexed || object->TabIndex > 0)) params->TabList->PushBack(object);
            if (child->Flags & DisplayObjectBase::Flag_Container)
                static_cast<DisplayObjContainer*>(child)->FillTabableArray(params);
        }
    }

    // Answers GetAbsolutePath (the older engine's dotted paths); leaves the text as it is without.
    std::function<void(ASString*)> AbsolutePath;
    // Whose children the tab-order collection walks.
    DisplayObjContainer* Owner = nullptr;
    bool Container = false; // the container view exists
    bool TabEnabled = false;
    bool FocusEnabled = true;
    bool MouseInput = true;
    uint32_t CursorType = 0;
    int TopMostAnswer = DisplayObjectBase::TopMost_NoChildHit;
    // Answers the search in place of TopMostAnswer when set (ButtonSupport's FindTopMostChild walks).
    std::function<int(Render::PointF, TopMostQuery*, const uint8_t*, uint32_t)> TopMost;
    std::vector<EventId> Events, MouseRecords;
    std::vector<bool> FocusChanges;
    std::vector<uint8_t> LastClipHitMask;
    int Pins = 0, Unbinds = 0, Copies = 0, TopMostSearches = 0, TabFills = 0;
};

// The support state tests install as state 40; Root is FakeScriptRoot or a class derived from it.
template <class Root>
class BasicFakeAS3Support final : public AS3Support
{
public:
    using CharacterFactory = std::function<DisplayObject*(MovieImpl*, const CharacterCreateRecord&,
                                                          DisplayObjContainer*, uint32_t, uint32_t)>;

    MemoryContext* CreateMemoryContext(const char* heapName, const MemoryParams&, bool) override
    {
        return FakeMemoryContext::Create(heapName, Log);
    }
    Movie* CreateMovie(MemoryContext* context) override
    {
        if (!context) return nullptr;
        MemoryHeap* heap = context->GetHeap();
        auto* movie = new (heap) MovieImpl(heap);
        if (!movie) return nullptr;
        auto* root = new (heap) Root(context, movie, Log, Version);
        LastRoot = root;
        root->Release(); // the movie keeps it
        return movie;
    }
    DisplayObject* CreateCharacterInstance(MovieImpl* movie, const CharacterCreateRecord& info,
                                           DisplayObjContainer* parent, uint32_t id, uint32_t type) override
    {
        return Factory ? Factory(movie, info, parent, id, type) : nullptr;
    }

    CallLog Log = std::make_shared<std::vector<std::string>>();
    uint8_t Version = AS3::ScriptRoot::Version_AS3;
    CharacterFactory Factory;
    Root* LastRoot = nullptr; // not counted
};

using FakeAS3Support = BasicFakeAS3Support<FakeScriptRoot>;

} // namespace FakeCore

#pragma once
// The ActionScript 3 side of one movie: its machine, the Stage, the action queue, the broadcast
// registry and the collector controls. The movie core reaches it through ScriptRoot; DoABC blocks
// through ExecuteAbc.
//
// Frame order: the sprites step their timelines on the play list, then the Stage's frame pulse
// object (behind them) runs pending constructor frames, queue levels 0 and 1 and the frame-script
// pass that queues frameConstructed, the due frame scripts and exitFrame at level 3, with level 6
// moved behind them; after the advance the movie calls DoActions, which runs levels 0 to 5.
//
// Threading: the movie's thread only.
// Ownership: made by AS3SupportImpl::CreateMovie; the movie holds it and releases it after Shutdown.
// Errors: script exceptions left by work the root started are reported through the machine's error
// output and cleared; the movie goes on. Host-facing operations answer false, null or undefined.
#include "fx/MovieServices.h"
#include "fx/as3/ActionQueue.h"
#include "fx/as3/BindingRoot.h"
#include "fx/as3/DeviceRegistry.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/as3/SocketConnection.h"
#include "fx/as3/classes/flash/display/Loader.h"
#include "fx/as3/classes/flash/net/URLLoader.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/events/EventHost.h"
#include "fx/as3/classes/flash/sensors/DeviceHost.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/MovieRecords.h"
#include "fx/load/MovieDef.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace Lodestone::Render::Text
{
class TextAllocator;
}

namespace Lodestone::Fx
{

class AS3SupportImpl;
class Sprite;

namespace AS3
{

class AbcDataBuffer;
class AvmStage;
class ScriptLoadQueueEntry;
class ScriptObjectInterface;
class ValueArray;
class AvmDisplayObjBinding;
class IntervalTimer;
class MemoryContextImpl;
class StringManager;
class VMAbcFile;

// The root node of a loaded definition with the ABC files its DoABC blocks produced.
class AbcRootNode final : public MovieDefRootNode
{
public:
    ~AbcRootNode() override;
    // Keeps file as long as the node; a file already listed is not added again.
    void AddAbcFile(VMAbcFile* file);
    void ReleaseAbcFiles();
    uint64_t GetAbcFileCount() const { return AbcFiles.GetSize(); }

private:
    Lodestone::ArrayLH<VMAbcFile*> AbcFiles; // counted
};

// Weak lists of display objects by event id; a walk drops the entries whose object has gone.
class BroadcastRegistry
{
public:
    // An object already listed for the id is not added again.
    bool Add(uint32_t eventId, DisplayObject* object);
    void Remove(uint32_t eventId, const DisplayObject* object);
    void Clear() { Lists.clear(); }
    // Calls visit with each live object of the id, in registration order (a snapshot: objects the
    // visit adds wait for the next walk, objects it removes are still visited when alive).
    template <class F>
    void ForEach(uint32_t eventId, F&& visit)
    {
        List* list = Find(eventId);
        if (!list) return;
        // The snapshot keeps its storage between walks, so a steady frame allocates nothing; a walk
        // a visit starts takes its own.
        std::vector<Ptr<DisplayObject>> own;
        std::vector<Ptr<DisplayObject>>& live = Walking ? own : Snapshot;
        const bool outermost = !Walking;
        Walking = true;
        for (auto it = list->Objects.begin(); it != list->Objects.end();)
        {
            Ptr<DisplayObject> object = it->GetPtr();
            if (!object)
            {
                it = list->Objects.erase(it);
                continue;
            }
            live.push_back(std::move(object));
            ++it;
        }
        for (size_t i = 0; i < live.size(); ++i)
            visit(live[i].GetPtr());
        live.clear();
        if (outermost) Walking = false;
    }
    uint64_t GetCount(uint32_t eventId) const;
    // Drops the entries of every list whose object drop answers true for.
    template <class F>
    void RemoveIf(F&& drop)
    {
        for (List& list : Lists)
            std::erase_if(list.Objects, [&](WeakPtr<DisplayObject>& w) {
                Ptr<DisplayObject> object = w.GetPtr();
                return !object || drop(object.GetPtr());
            });
    }

private:
    struct List
    {
        uint32_t EventId = 0;
        std::vector<WeakPtr<DisplayObject>> Objects;
    };
    List* Find(uint32_t eventId);

    std::vector<List> Lists;
    std::vector<Ptr<DisplayObject>> Snapshot;
    bool Walking = false;
};

class MovieRoot final : public ScriptRoot,
                        public BindingRoot,
                        public KeyListener,
                        public EventHost,
                        public DisplayHost,
                        public URLLoadHost,
                        public LoaderHost,
                        public GeomHost,
                        public PlayerHost,
                        public DeviceHost,
                        private MovieServices,
                        private MovieDef::DestructionListener
{
public:
    enum : uint32_t
    {
        // Queue levels.
        Level_Pin = 0,
        Level_EnterFrame = 2,
        Level_Frame = 3,
        Level_Resize = 4,
        Level_Render = 5,
        Level_Deferred = 6,
        // Event ids the root queues or delivers.
        Event_Pin = 1,
        Event_EnterFrame = 2,
        Event_Removed = 0x1000010,
        Event_Render = 0x1000013,
        Event_FrameConstructed = 0x1000015,
        Event_ExitFrame = 0x1000016,
        // Load-progress flags.
        Load_InitSent = 0x1,
        Load_Finished = 0x2,
        // Ids of the movie's log for each machine output kind.
        Log_Trace = 0x1000,
        Log_Error = 0x34000,
        Log_Warning = 0x24000,
        Log_Kind3 = 0x6000,
    };
    // What became of the main timeline's class at the start.
    enum class MainClassState
    {
        NotStarted,
        Plain,       // no class named: a MovieClip
        Constructed, // its constructor ran (it may have thrown)
        NotFound,
        NotAClass,
        NotDisplayClass,
    };
    MainClassState GetMainClassState() const { return MainState; }
    // DoABC blocks that ran (their scripts may have raised), and those that did not load.
    uint32_t GetExecutedBlockCount() const { return ExecutedBlocks; }
    uint32_t GetFailedBlockCount() const { return FailedBlocks; }
    // Executed blocks without the lazy mark (their entry scripts ran as they loaded).
    uint32_t GetEagerBlockCount() const { return EagerBlocks; }
    // Whether any loaded block's script initialiser has run (a lazy block's runs on a class look-up).
    bool HasInitialisedScript() const;
    // Why the first block that did not load failed ("ABC block N refused: ..."); empty when none.
    const String& GetFirstFailure() const { return FirstFailure; }
    // Display flag of an object whose script work raised (the movie core stops advancing it).
    static constexpr uint16_t ScriptErrorFlag = 0x0020;

    MovieRoot(MemoryContextImpl* context, MovieImpl* movie, AS3SupportImpl* support);
    ~MovieRoot() override;

    // Makes the machine when there is none; false when it cannot be made.
    bool Init();
    VM* GetVM() const { return pVM; }
    AvmStage* GetAvmStage() const { return pStage.GetPtr(); }
    ActionQueue& GetActionQueue() { return Queue; }
    BroadcastRegistry& GetBroadcastRegistry() { return Broadcasts; }
    int32_t& PendingFrameCount() { return PendingFrames; }
    uint8_t GetLoadProgressFlags() const { return LoadProgress; }
    void SetRenderPending() { RenderPending = 1; }

    // DisplayHost: a script-made sprite or button takes the symbol its class names (in the class's own
    // movie, then in the loaded movies in order), else the movie's empty one; shapes start empty.
    Fx::DisplayObject* CreateDisplayObjectFor(Object& instance, DisplayHost::Kind kind) override;
    void RequestRender() override { SetRenderPending(); }
    void CancelFrameScripts(Fx::DisplayObject* object) override { Queue.CancelEntries(Level_Frame, object); }
    void RunJumpActions() override;
    bool GetButtonMode(Fx::DisplayObject* sprite) override;
    void SetButtonMode(Fx::DisplayObject* sprite, bool on) override;
    void SetFrameScriptDue(Fx::DisplayObject* sprite) override;
    void SetButtonState(Fx::DisplayObject* button, unsigned index, Fx::DisplayObject* content) override;
    // GeomHost.
    MovieImpl* GetGeomMovie() override { return GetMovieImpl(); }
    DisplayObject* GetMainRoot() override { return FindAvmParent(nullptr); }
    Class* GetGeomClass(GeomClass which) const override
    {
        return which < GeomClass::Count ? GeomClasses[size_t(which)] : nullptr;
    }

    // Loads a DoABC block into the machine for sprite's domain (once per URL, name and domain) and
    // keeps the file with the nearest loaded definition above sprite; false when it does not load.
    bool ExecuteAbc(AbcDataBuffer* buffer, Sprite* sprite);
    // The Stage of definition, its pin queued at level 0.
    AvmStage* CreateStage(MovieDef* definition);
    // Drops the Stage with its script object (which its binding holds for the movie's life).
    void ReleaseStage();
    // Character ids of the runtime objects made for script-made sprites and shapes.
    static constexpr uint32_t ScriptSpriteId = 0x40000, ScriptShapeId = 0x10001;
    // The frame's once-only actions of sprite (its DoABC blocks) through its binding, or directly
    // when it has none.
    void ExecuteFrameActionsOnce(Sprite* sprite, uint32_t frame);

    // ---- Action queue
    // A kind-1 entry for object at level; null when memory ran out.
    ActionEntry* AddEventEntry(uint32_t level, DisplayObject* object, uint32_t eventId);
    ActionEntry* AddEventEntry(uint32_t level, DisplayObject* object, const EventId& event);
    ActionEntry* QueueCallback(uint32_t level, DisplayObject* object, ActionCallback callback,
                               RefCountImpl* userObject = nullptr);
    // The script of sprite's current frame, when its script object has one, as a kind-2 entry at
    // level 3.
    bool QueueFrameScript(Sprite* sprite, uint32_t frame);
    void ExecuteActionQueue(uint32_t level);
    void ExecuteAllLevels();
    void ExecuteEntry(ActionEntry& entry);
    // The script side of a queued event: the pin, the removal, and the listeners' dispatch.
    void FireEvent(DisplayObject* object, const EventId& event);
    // Runs the frames of constructors pushed but not run; exceptions are reported.
    void RunPendingFrames();
    // frameConstructed, the due frame scripts and exitFrame at level 3, then level 6 behind them.
    void RunFrameScriptPass(InteractiveObject* from);
    // The Stage's frame pulse: pending frames, levels 0 and 1, the frame-script pass.
    void OnFramePulse(InteractiveObject* pulse);
    // The Stage's frame start: the main timeline sprite and its script object (see AvmStage).
    void StartMainTimeline(AvmStage* stage);

    // Reports the pending exception (cleared) and flags object with the script error; false when
    // none was pending.
    bool ReportException(DisplayObject* object = nullptr);

    // ---- Loaded definitions in use, loaded movies, devices, sockets and text
    // One more use of definition; the first makes the root listen for the definition's end.
    bool AddDefinitionPin(MovieDef* definition);
    // One use fewer; true when it was the last (the root then stops listening).
    bool ReleaseDefinitionPin(MovieDef* definition);
    uint32_t GetDefinitionPinCount(const MovieDef* definition) const;
    // Asks query of object against each loaded movie's definition in load order; true at the first
    // that answers true.
    using LoadedMovieQuery = bool (*)(Object& object, MovieDef* definition, void* data);
    bool FindInLoadedMovies(Object& object, LoadedMovieQuery query, void* data);
    // Accelerometer, Geolocation and ExtensionContext objects.
    DeviceRegistry& GetDeviceRegistry() { return Devices; }
    // Keeps connection in the list whose events DeliverSocketEvents hands over each frame.
    bool RegisterSocketConnection(SocketConnection* connection);
    // A new connection for the Socket instance socket, kept in the list; null when it cannot be made.
    Ptr<SocketConnection> AddSocketConnection(bool startup, instance::SocketEventTarget* socket);
    // Connections that only the list still holds leave it (their last release ends them); the others
    // dispatch their queued events, in list order.
    void DeliverSocketEvents();
    // The sockets of connections made from now on (a headless run's scripted peer); null: the
    // platform's. Not owned: it outlives the movie.
    void SetSocketInterfaceFactory(SocketInterfaceFactory* factory) { SocketFactory = factory; }
    uint64_t GetSocketConnectionCount() const { return Sockets.GetSize(); }
    // The movie's text allocator, made in the movie's heap on first request.
    Render::Text::TextAllocator* GetTextAllocator() override;

    // ---- BindingRoot: what the display-object bindings ask of the root.
    BindingRoot* GetBindingRoot() override { return this; }
    VM* GetVM() override { return pVM; }
    VM* InitVM() override { return Init() ? pVM : nullptr; }
    void AddPendingFrames(unsigned count) override { PendingFrames += int32_t(count); }
    void QueueEvent(unsigned level, DisplayObject* object, const EventId& event) override
    {
        AddEventEntry(level, object, event);
    }
    bool GetSymbolClassName(MovieDef* definition, uint32_t characterId, String* out) override;
    DisplayObject* GetStage() override;
    bool HasEventListener(Object& target, BindingEvent event) override;
    bool HasButtonEventListeners(Object& target) override;
    bool DispatchEvent(Object& target, BindingEvent event, DisplayObject* object) override;
    // Frame events go to objects whose listeners asked for them (the event-flag bits).
    bool DispatchRuntimeEvent(Object& target, const EventId& event, DisplayObject* object) override;

    // ---- EventHost: the per-event lists, the script objects and the mice the event classes ask for.
    ContentVM* GetContentVM() override;
    void RegisterEventObject(uint32_t eventId, DisplayObject* object) override
    {
        Broadcasts.Add(eventId, object);
    }
    void UnregisterEventObject(uint32_t eventId, DisplayObject* object) override
    {
        Broadcasts.Remove(eventId, object);
    }
    void OnEnterFrameListenersChanged() override;
    Object* GetScriptObjectOf(DisplayObjectBase* object) override;
    Object* GetMouseRelatedObject(unsigned mouseIndex) override;
    bool GetMouseState(unsigned mouseIndex, MouseSnapshot& out) override;

    // ---- DeviceHost (MovieRootDevices.cpp)
    MovieImpl* GetDeviceMovie() override { return GetMovieImpl(); }
    void AddDevice(DeviceHost::List list, Object* object, int32_t id) override;
    void AddExtensionContext(Object* object, const char* extensionId, const char* contextType) override;
    void RemoveDevice(DeviceHost::List list, const Object* object) override;
    Object* FindDevice(DeviceHost::List list, const std::function<bool(Object&)>& match) override;
    void ToHostValue(const Value& from, Fx::Value* to) override { ASValue2FxValue(from, to); }
    void FromHostValue(const Fx::Value& from, Value& to) override { FxValue2ASValue(from, to); }

    // ---- PlayerHost (MovieRootPlayer.cpp)
    Ptr<State> GetMovieState(uint32_t type) override;
    void RequestExit() override;
    uint8_t GetKeyModifiers() override;
    bool SendUserEvent(uint32_t kind) override;
    void LogScriptMessage(const char* text) override;
    void SetMouseCursor(const char* name) override;
    uint32_t GetMouseCursorType() override;
    uint32_t GetMaxTouchPoints() override;
    uint32_t GetSupportedGestures() override;
    void SetMultitouchInputMode(uint32_t mode) override;
    uint32_t GetMultitouchInputMode() override;

    // ---- ScriptRoot
    void DoActions() override;
    void CheckLoadProgress(bool framesAdvanced) override;
    void BroadcastEnterFrame() override;
    void BroadcastActivate(bool active) override;
    void BroadcastResize() override;
    void GenerateMouseEvents(unsigned mouseIndex) override;
    void ChangeMouseCursorType(unsigned mouseIndex, unsigned cursorType) override;
    void OnMouseEntry(unsigned mouseIndex) override;
    void OnFocusChanged(unsigned controllerIndex) override;
    bool NotifyFocusChanging(DisplayObject* oldFocus, DisplayObject* newFocus, unsigned controllerIndex,
                             unsigned method, const PendingFocusMove* keyMove) override;
    void ForwardEventRecord(const EventRecord& record) override;
    bool StartMovie(MovieDef* definition) override;
    void ResetRoot() override;
    void Shutdown() override;
    void ForceCollectGarbage(unsigned kind) override;
    void ScheduleGC(unsigned kind) override;
    void SuspendGC(bool suspend) override;
    void CollectGarbageNow();
    void CreateString(Fx::Value* result, const char* text) override;
    void CreateStringW(Fx::Value* result, const char16_t* text) override;
    void CreateObject(Fx::Value* result, const char* className, const Fx::Value* args,
                      unsigned numArgs) override;
    void CreateArray(Fx::Value* result) override;
    void CreateFunction(Fx::Value* result, FunctionHandler* handler, void* userData) override;
    bool GetVariable(Fx::Value* result, const char* path) override;
    bool SetVariable(const char* path, const Fx::Value& value, int setKind) override;
    bool Invoke(const char* path, Fx::Value* result, const Fx::Value* args, unsigned numArgs) override;
    bool InvokeArgs(const char* path, Fx::Value* result, const char* format, va_list args) override;
    bool InvokeVariadic(const char* path, Fx::Value* result, const char* format, ...);
    bool IsAvailable(const char* path) override;
    unsigned GetVariableArraySize(const char* path) override;
    bool SetVariableArraySize(const char* path, unsigned size, int setKind) override;
    bool GetVariableArray(int type, const char* path, unsigned index, void* data, unsigned count) override;
    bool SetVariableArray(int type, const char* path, unsigned index, const void* data, unsigned count,
                          int setKind) override;
    void SetExternalInterfaceRetVal(const Fx::Value& value) override;

    // ---- Host values (ValueBridge*.cpp)
    // The movie's object interface (made with the root).
    ScriptObjectInterface* GetObjectInterface() const;
    // Script value to host value: dst's conversion request is honoured; never fails.
    void ASValue2FxValue(const Value& src, Fx::Value* dst);
    // Host value to script value; a value of no kind (or still a request) leaves dst unchanged.
    void FxValue2ASValue(const Fx::Value& src, Value& dst);
    // The value a dotted variable path names (see ValueBridgeVariables.cpp); false when it does not
    // resolve. With owner, a last token naming a method the object's class declares gives the
    // unbound method and the object in owner (called with it as this, as its closure would be).
    bool ResolvePath(const char* path, Value& result, Value* owner = nullptr);
    // Script's external callbacks: a second function of the same name replaces the first.
    void AddExternalCallback(const ASString& name, const Value& function) override;
    // The function of name, or null.
    const Value* FindExternalCallback(const ASString& name) const;
    const Value& GetExternalInterfaceRetVal() const { return ExternalRetVal; }
    // Script values from a format of %b %d %f %hf %s %ls %n %u items; name names the call in the
    // messages of bad items.
    void ParseArguments(ValueArray& out, const char* name, const char* format, va_list args);
    // A public member name ("@x": the attribute x).
    Multiname MakeMemberName(const char* name);
    // MakeMemberName of size bytes at token, made once for recent texts (TokenNames).
    const Multiname& TokenMemberName(const char* token, size_t size);
    // CreateEmptyMovieClip (attach false: a Sprite) and attachMovie (className, with its warnings and
    // the initial members) on container: a sprite of the class named at depth (negative: the end).
    bool AddScriptSprite(Object* container, Fx::Value* result, const char* className, const char* name,
                         int32_t depth, const Fx::Value* initMembers, bool attach);
    // The function Invoke calls for path: an external callback of that name, else the path's value.
    bool FindCallee(const char* path, Value& function, Value& self);
    // Calls function for the host: result (when given) receives the answer; an exception is
    // reported (or, without report, only cleared) and answers false.
    bool CallForHost(const Value& function, const Value& self, Value* args, unsigned count, Fx::Value* result,
                     bool report);
    // A line in the movie's log with its id.
    void LogMessage(uint32_t id, const char* format, ...);
    Resource* GetDynamicTextFieldDef() override { return nullptr; }
    MemoryContext* GetMemoryContext() const override;
    ASStringManager* GetStringManager() const override;
    MovieDefRootNode* CreateMovieDefRootNode(MemoryHeap* heap, MovieDef* definition,
                                             bool importFlag) override;
    DisplayObject* ResolveCharacter(const ASString& path, CharacterHandle* handle) override;
    DisplayObject* FindAvmParent(DisplayObject* object) override;
    NamedHolder* CreateNamedHolder(MemoryHeap* heap) override;
    void ApplyPendingVariables(DisplayObject* object) override;
    void ProcessLoadQueueEntry(LoadQueueEntry* entry, LoadStates* loadStates) override;

    // ---- Loads requested by scripts (MovieRootLoad.cpp)
    // Loader.loadBytes: a copy of the bytes, always through the load queue.
    void AddLoaderBytesRequest(instance::LoaderOperations* loader, const uint8_t* bytes, uint32_t size);
    // Loader.load: "imgps://" at once, a background task when the movie has a task manager, else the
    // queue.
    void AddLoaderRequest(instance::URLRequestOperations* request, instance::LoaderOperations* loader,
                          uint32_t method);
    void QueueURLLoad(instance::URLLoaderOperations* loader, instance::URLRequestOperations* request,
                      uint32_t method) override
    {
        AddURLLoaderRequest(loader, request, method);
    }
    void QueueLoaderLoad(instance::URLRequestOperations* request, instance::LoaderOperations* loader,
                         uint32_t method) override
    {
        AddLoaderRequest(request, loader, method);
    }
    void QueueLoaderBytes(instance::LoaderOperations* loader, const uint8_t* bytes, uint32_t size) override
    {
        AddLoaderBytesRequest(loader, bytes, size);
    }
    void CancelLoaderLoads(instance::LoaderOperations* loader) override;
    void UnloadLoaderContent(instance::LoaderOperations* loader, bool stop, bool collect) override
    {
        UnloadLoader(loader, stop, collect);
    }
    // URLLoader.load: text (or variables) or bytes by the loader's data format.
    void AddURLLoaderRequest(instance::URLLoaderOperations* urlLoader, instance::URLRequestOperations* request,
                             uint32_t method);
    // The background task of entry (owned from here); a Loader's newer task cancels its older ones.
    void CreateLoadTask(ScriptLoadQueueEntry* entry);
    void CompleteTextLoad(ScriptLoadQueueEntry* entry, const String& text, int length, bool success);
    void CompleteBinaryLoad(ScriptLoadQueueEntry* entry, const uint8_t* bytes, int length, bool success);
    // One more use of a loaded definition.
    bool AddLoadedMovieData(MovieDef* definition);
    // The root of a loaded movie (its script object made and constructed) as the loader's child;
    // null when it cannot be made. Held: the scripts it runs may already have let go of it.
    Ptr<DisplayObject> AttachLoadedMovie(ScriptLoadQueueEntry* entry, MovieDef* definition);
    Ptr<DisplayObject> AttachLoadedImage(ScriptLoadQueueEntry* entry, MovieDef* definition);
    // Loader.unload (stop false) and unloadAndStop (stop true, collect its argument).
    void UnloadLoader(instance::LoaderOperations* loader, bool stop, bool collect);
    // What the movie still holds of an unloaded definition: listeners, Stage listeners, timers and
    // the mice's records of its objects.
    void DropDefinitionRecords(MovieDef* definition);
    uint32_t GetScriptLoadFlags(bool quiet) const;

    void OnRawDataLoaded(LoadQueueEntry* entry, LoadStates* loadStates, const ArrayPOD<uint8_t>& bytes,
                         int length, bool success) override;
    void OnTextLoaded(LoadQueueEntry* entry, LoadStates* loadStates, const String& text, int length,
                      bool success) override;
    void ForwardToMovie(InteractiveObject* newFocus, unsigned controller, unsigned method) override;

    // ---- KeyListener: key events reach scripts with the events work.
    void OnKeyDown(InteractiveObject* mainMovie, const EventRecord& key, uint32_t handledGroups) override;
    void OnKeyUp(InteractiveObject* mainMovie, const EventRecord& key, uint32_t handledGroups) override;

private:
    // The key event of record to the focused object of its keyboard, else the Stage, unless the
    // keyboard's focus group is among handledGroups.
    void DispatchKeyEvent(const EventRecord& record, uint32_t handledGroups);

public:
    // ---- Device and host status events (MovieRootDevices.cpp)
    // The Accelerometer or Geolocation object of the record's sensor id, newest first.
    void DispatchSensorEvent(DeviceRegistry::Kind kind, const SensorEventRecord& record);
    // Every live Geolocation object.
    void BroadcastGeolocationEvent(const SensorEventRecord& record);
    // To the extension context the record names, or without an extension id to every Geolocation
    // object. The record's four texts (code, level, extension id, context type) come from the
    // global heap and are freed here on every path.
    void DispatchStatusEvent(const StatusEventRecord& record);
    // "arrow" 0, "hand" 1, "ibeam" 2, "button" 3, any other name -1: told as a cursor change, then kept
    // as the mouse's current and forced cursor. Mice past the sixth are ignored.
    void SetMouseCursorByName(const char* name, unsigned mouseIndex);
    // A record the Stage handles itself (the game pad's analog sticks), through its event delivery.
    void ForwardToStage(const EventId& event);

    // ---- Mouse events (MovieRootMouse.cpp)
    // One per mouse: the rolled-over objects outermost first, the object a mouseOut is going to,
    // the object the pointer came from or went to while over and out events run (their related
    // object), and one click slot per button for the double-click test.
    struct MouseRecord
    {
        struct ClickSlot
        {
            uint32_t Time = 0; // milliseconds; 0: none
            float X = 0, Y = 0;
        };
        std::vector<Ptr<DisplayObject>> RollOverChain;
        Ptr<DisplayObject> LastOutTarget;
        Ptr<DisplayObject> Related;
        ClickSlot Clicks[MouseState::ButtonCount];
    };
    // Null past the sixth mouse.
    const MouseRecord* GetMouseRecord(unsigned mouseIndex) const
    {
        return mouseIndex < MouseCount ? &Mice[mouseIndex] : nullptr;
    }
    // Pairs of releases at most this far apart, in one pixel cell, make a double click.
    static constexpr uint32_t DoubleClickMs = 300;

private:
    // VMOutputSink: each line to the movie's log under the id of its kind.
    void Output(int level, const char* text, size_t size) override;
    // MovieServices of the global object.
    uint64_t GetMovieTime() const override;
    uint64_t GetASTimerMs() const override;
    int32_t AddIntervalTimer(IntervalTimer& timer) override;
    void ClearIntervalTimer(int32_t id) override;
    // Clears and drops every timer of the movie's list.
    void ClearMovieTimers();
    bool HasFSCommandHandler() const override;
    void FSCommand(const char* command, const char* args) override;
    bool HasUrlNavigator() const override;
    void NavigateToUrl(const char* url, size_t size) override;
    void LogError(const char* text) override;
    bool HasExternalInterface() const override;
    bool CallExternalInterface(const char* name, const Value* args, unsigned count, Value& result) override;
    void LogWarning(const char* text) override;
    instance::SocketChannel* OpenSocketChannel(instance::SocketEventTarget& socket) override;
    StateBag* GetMovieStates() override;

    void ReleaseVM();
    void ProcessURLLoaderEntry(ScriptLoadQueueEntry* entry, LoadStates* states);
    void ProcessLoaderEntry(ScriptLoadQueueEntry* entry, LoadStates* states);
    bool HasTaskManager() const;
    bool UsesLfxTwin() const;
    // MovieDef::DestructionListener: a pinned definition is going away; its entry goes unregistered.
    void OnMovieDefDestroyed(MovieDef* definition) override;
    // Stops listening to every pinned definition and empties the pin table.
    void DetachDefinitionPins();
    bool LoadAbc(AbcDataBuffer* buffer, Sprite* sprite, String& why);
    // Looks the main timeline's class up and constructs it into self.
    void ConstructMainClass(const String& name, Sprite* root, AvmDisplayObjBinding* binding, Value& self);
    // Queues sprite's current frame script when one is due, or always (the main timeline's start).
    void TakeFrameScript(Sprite* sprite, bool always);
    RefCountCollector* GetCollector() const;
    // The video support's classes, once per machine, when the movie has a video state with one.
    void RegisterVideoClasses();

    Ptr<AS3SupportImpl> pSupport;
    uint8_t EngineCode = 2;
    Ptr<MemoryContextImpl> pMemContext;
    VM* pVM = nullptr;
    StringManager* pStrings = nullptr;
    uint8_t OwnsVM = 1;
    // The video support's classes are known to the machine.
    bool VideoClassesRegistered = false;
    uint32_t CollectorFrames = 0;
    uint32_t CollectorMark = 0;
    ActionQueue Queue;
    Ptr<AvmStage> pStage;
    // The main timeline's script object (the Stage's root child's).
    SPtr<Object> MainTimelineObject;
    int32_t PendingFrames = 0;
    bool MainTimelineStarted = false;
    MainClassState MainState = MainClassState::NotStarted;
    uint32_t ExecutedBlocks = 0;
    uint32_t FailedBlocks = 0;
    uint32_t EagerBlocks = 0;
    String FirstFailure;
    uint8_t RenderPending = 0;
    uint8_t LoadProgress = 0;
    // Set while a jump runs the queue: a jump from a script of that run leaves its scripts to it.
    bool InJumpRun = false;
    BroadcastRegistry Broadcasts;
    Array<SPtr<VMAbcFile>> KeptFiles;
    // Resolved at the machine's start; the machine owns them.
    std::array<Class*, size_t(GeomClass::Count)> GeomClasses{};
    // Host-facing state: the external callbacks, the external call's answer and the strings an
    // array read hands out (kept until the next read).
    Hash<ASString, Value, ASStringHashF> ExternalCallbacks;
    Value ExternalRetVal;
    std::vector<ASString> ReadStrings;
    ArrayPOD<char16_t> ReadWideText;
    // Paths that were no global name, with the counts that held when they missed (ResolvePath):
    // a path names the same thing until one of them moves.
    struct GlobalMiss
    {
        std::string Path;
        uint64_t Changes = 0;
        uint64_t ClassEpoch = 0;
        const VM* Machine = nullptr;
        const VMAppDomain* Domain = nullptr;
        // The machine's current domain (a script on the stack has its file's): names of classes
        // not defined yet resolve there.
        const VMAppDomain* CurrentDomain = nullptr;
    };
    GlobalMiss GlobalMisses[8];
    // The member names of recent path tokens, made once per text (released with the host state).
    struct TokenName
    {
        std::string Text;
        Multiname Name;
    };
    TokenName TokenNames[16];
    void ReleaseHostState();
    struct DefinitionPin
    {
        MovieDef* Definition;
        uint32_t Uses;
    };
    // A definition may end on the thread that drops it last, so its notice takes the lock too.
    mutable Lock PinLock;
    std::vector<DefinitionPin> Pins;
    DeviceRegistry Devices;
    Array<Ptr<SocketConnection>> Sockets;
    SocketInterfaceFactory* SocketFactory = nullptr;
    MouseRecord Mice[MouseCount];
    // Scratch of the roll walks, kept so a steady pointer costs no allocation.
    std::vector<DisplayObject*> WalkScratch;
    void ClearMouseRecords();
    // The roll-out walk of mouse m's chain towards target, then rollOver up from target.
    void RollOut(MouseRecord& record, DisplayObject* target, const EventId& base);
    void RollOver(MouseRecord& record, DisplayObject* target, const EventId& base);
};

} // namespace AS3
} // namespace Lodestone::Fx

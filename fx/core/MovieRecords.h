#pragma once
// The records a movie keeps for input, keyboards, focus, loading, profiling and timers. Each is
// declared with its fields here; the operations belong to the code that drives it.
//
// Threading: main thread, except MovieProfile (its own locks) and LoadTask workers (loader threads).
// Ownership: stated per record.
#include "fx/Value.h"
#include "fx/core/InteractiveObject.h"
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/tree/TreeNode.h"

#include <cstdint>
#include <utility>

namespace Lodestone::Fx
{

class Movie;
class MovieDef;
class MovieImpl;
class InteractiveObject;
class CharacterHandle;

// Built while input drains and handed to the levels, the key listeners and the script root;
// runtime events append a payload after these fields.
struct EventRecord
{
    enum : uint32_t
    {
        Id_MouseMove = 0x08,
        Id_MouseDown = 0x10,
        Id_MouseUp = 0x20,
        Id_KeyDown = 0x40,
        Id_KeyUp = 0x80,
        Id_GamePadAnalog = 0x1000023,
        Id_Accelerometer = 0x1000024,
        Id_Geolocation = 0x1000025,
        Id_ExtensionStatus = 0x1000026,
    };
    uint32_t EventId = 0;
    uint32_t WcharCode = 0;
    uint32_t KeyCode = 0;
    uint8_t AsciiCode = 0;
    uint8_t Reserved0 = 0;
    uint8_t ControllerIndex = 0xFF;
    uint8_t Modifiers = 0;
    uint8_t Reserved1 = 0;
};

// The payloads of the runtime events; the script root casts by EventId.
struct AnalogEventRecord : EventRecord
{
    float X = 0, Y = 0;
};
struct SensorEventRecord : EventRecord
{
    uint32_t SensorId = 0;
    double Values[8] = {}; // accelerometer 4, geolocation 8
};
struct StatusEventRecord : EventRecord
{
    uint32_t Unset = 0;
    uint64_t Values[4] = {};
};

// One queued input entry: Kind selects the payload.
struct QueuedInputEvent
{
    enum : uint32_t
    {
        Kind_Mouse = 0,
        Kind_Key = 1,
        Kind_GamePadAnalog = 4,
        Kind_Accelerometer = 5,
        Kind_Geolocation = 6,
        Kind_ExtensionStatus = 7,
    };
    enum : uint8_t
    {
        MouseFlag_Release = 0x80,
        MouseFlag_Move = 0x40,
        MouseFlag_Wheel = 0x20,
    };
    struct MouseData
    {
        float X, Y; // twips
        uint16_t Buttons;
        int8_t WheelDelta;
        uint8_t MouseFlags;
        uint8_t MouseIndex;
    };
    struct KeyData
    {
        uint32_t WcharCode, KeyCode;
        uint8_t AsciiCode, Modifiers, KeyboardIndex, IsDown;
    };
    struct AnalogData
    {
        uint32_t Code;
        float X, Y;
        uint8_t ControllerIndex;
    };
    struct SensorData
    {
        uint32_t SensorId;
        double Values[8];
    };
    struct StatusData
    {
        uint64_t Values[4]; // code, level, extension id, context type: global-heap texts or 0
        // Frees the texts and zeroes the fields.
        void FreeTexts();
    };

    uint32_t Kind = 0;
    union
    {
        MouseData Mouse;
        KeyData Key;
        AnalogData Analog;
        SensorData Sensor;
        StatusData Status;
    };
    QueuedInputEvent() : Mouse{} {}
};

// A fixed ring inside the movie: input never allocates. Mouse moves are not queued but kept per
// mouse with a moved bit, and GetNext turns them into entries once the queue is empty.
struct InputEventQueue
{
    static constexpr unsigned Capacity = 100;
    static constexpr unsigned MouseCount = 6;
    // The X of a mouse entry that carries no position.
    static constexpr float NoPosition = 1.17549435e-38f;

    QueuedInputEvent Events[Capacity];
    uint64_t Head = 0;
    uint64_t Count = 0;
    float LastMouseX[MouseCount] = {};
    float LastMouseY[MouseCount] = {};
    uint32_t MovedMice = 0;

    // Status entries carry texts of the global heap that the script root frees once it has them:
    // every entry dropped here frees its own.
    void Clear();
    // Drops the oldest when full.
    void Push(const QueuedInputEvent& event);
    // The new last slot, filled in place by the caller (a copy of a record built just before stalls
    // on its narrow stores); a mouse entry is then finished with CarriesPosition.
    QueuedInputEvent& Append(uint32_t kind);
    // The entry holds the position of its mouse: a pending move of that mouse is dropped.
    void CarriesPosition(const QueuedInputEvent::MouseData& mouse)
    {
        if (mouse.X != NoPosition && mouse.MouseIndex < MouseCount) MovedMice &= ~(1u << mouse.MouseIndex);
    }
    void SetMousePosition(unsigned mouseIndex, float x, float y);
    // The oldest entry, after the pending moves were queued once the ring ran empty; false when none.
    bool GetNext(QueuedInputEvent* out);
    bool HasPending() const { return Count != 0 || MovedMice != 0; }
};

struct MouseState
{
    enum : uint8_t
    {
        State_TopmostNull = 0x01,
        State_PrevTopmostNull = 0x02,
        // The pointer is over the active entity (it received the over events).
        State_OverActive = 0x04,
        State_Moved = 0x08,
        State_Activated = 0x10,
        State_ResetMask = 0x1F,
    };
    // Weak: the objects may die while the mouse rests on them.
    WeakPtr<InteractiveObject> TopmostEntity;
    WeakPtr<InteractiveObject> PrevTopmostEntity;
    uint32_t Buttons = 0;
    uint32_t PrevButtons = 0;
    float X = 0, Y = 0; // twips
    int32_t ForcedCursor = -1;
    uint32_t CursorType = 0;
    int32_t WheelDelta = 0;
    uint8_t StateFlags = State_TopmostNull | State_PrevTopmostNull;
    Array<WeakPtr<InteractiveObject>> RolloverEntries; // what the mouse is over, for roll events
    static constexpr unsigned ButtonCount = 16;
    // What received the last over events, and where each button went down; weak like the topmost.
    WeakPtr<InteractiveObject> ActiveEntity;
    WeakPtr<InteractiveObject> PressedEntities[ButtonCount];

    bool IsActivated() const { return StateFlags & State_Activated; }
    // The object top-most under this mouse with one reference for the caller, or null; a reference
    // to an object that died is dropped on the way.
    Ptr<InteractiveObject> GetTopmostEntity() { return TopmostEntity.GetPtr(); }
    // The old entity becomes the previous one, its null bit with it.
    void SetTopmostEntity(InteractiveObject* entity);
    void Reset();
    // Null past the end and for an object that died.
    Ptr<InteractiveObject> GetRolloverEntry(uint64_t index);
    void SetRolloverEntry(uint64_t index, InteractiveObject* entity);
};

struct DragState
{
    InteractiveObject* Character = nullptr;
    InteractiveObject* DragTarget = nullptr;
    uint8_t LockCenter = 0;
    uint8_t Bound = 0;
    float BoundLeft = 0, BoundTop = 0, BoundRight = 0, BoundBottom = 0; // twips, parent space
    float CenterDeltaX = 0, CenterDeltaY = 0;
    uint32_t MouseIndex = ~0u; // free slot

    // Character must be set: without a locked centre the delta keeps the grab point under the mouse.
    void InitCenterDelta(bool lockCenter, unsigned mouseIndex);
};

// Told of key presses and releases when input drains; installed by the script root. handledGroups
// has bit n set when focus group n already handled the key.
class KeyListener
{
public:
    virtual ~KeyListener() {}
    virtual void OnKeyDown(InteractiveObject* mainMovie, const EventRecord& key, uint32_t handledGroups) = 0;
    virtual void OnKeyUp(InteractiveObject* mainMovie, const EventRecord& key, uint32_t handledGroups) = 0;
};

// What one keyboard holds down and which locks are on; updated as the host reports keys.
class KeyboardState : public RefCountImpl
{
public:
    static constexpr unsigned KeyCount = 229; // codes 0-228 are tracked
    enum : uint32_t
    {
        Key_Shift = 16,
        Key_Control = 17,
        Key_Alt = 18,
        Key_CapsLock = 20,
        Key_NumLock = 144,
        Key_ScrollLock = 145,
        Key_LeftShift = 160,
    };

    void SetKeyboardIndex(uint8_t index) { KeyboardIndex = index; }
    uint8_t GetKeyboardIndex() const { return KeyboardIndex; }
    // The listener is not counted: the script root outlives its registration.
    void SetKeyboardListener(KeyListener* listener) { Listener = listener; }
    KeyListener* GetKeyboardListener() const { return Listener; }

    void SetKeyDown(uint32_t code, uint8_t ascii, uint8_t modifiers);
    void SetKeyUp(uint32_t code, uint8_t ascii, uint8_t modifiers);
    bool IsKeyDown(uint32_t code) const;
    bool IsKeyToggled(uint32_t code) const;
    void SetKeyToggled(uint32_t code, bool on);
    // The three locks from a modifier byte.
    void SetToggles(uint8_t modifiers);
    void GetKeyModifiers(uint8_t* out) const;
    void NotifyListener(InteractiveObject* mainMovie, const EventRecord& key, uint32_t handledFlags) const;
    void Reset();
    // The character of a key the host gave none for; 0 when it has none.
    static uint8_t GetAsciiCode(const EventRecord& key);

private:
    KeyListener* Listener = nullptr;
    uint8_t KeyboardIndex = 0;
    uint8_t KeyBits[29] = {};
    uint8_t NumLockOn = 0, CapsLockOn = 0, ScrollLockOn = 0;
};

// A link to a display object that does not keep it alive: an object that died, or is being
// destroyed, reads as null. T must be complete where the link is read or set.
template <class T>
class WeakLink
{
public:
    T* Get() const
    {
        WeakProxy* proxy = Ref.GetProxy();
        RefCountWeakSupport* object = proxy ? proxy->GetObject() : nullptr;
        if (!object || object->GetRefCount() == 0) return nullptr;
        return static_cast<T*>(object);
    }
    operator T*() const { return Get(); }
    WeakLink& operator=(T* object)
    {
        if (Get() != object) Ref = object;
        return *this;
    }

private:
    WeakPtr<T> Ref;
};

// A group's focused object: an object that dies reads as no focus.
using FocusRef = WeakLink<InteractiveObject>;

struct FocusGroup
{
    // Releases the entries and marks the list for rebuilding.
    void ClearTabList();

    Ptr<Render::TreeNode> FocusRectNode;
    Array<InteractiveObject*> TabList; // counted by the focus code that fills it
    FocusRef FocusedCharacter;
    CharacterHandle* ModalClip = nullptr; // counted by the focus code that sets it
    int32_t LastFocusKey = 0;
    float LastFocusRect[4] = {}; // twips: left, top, right, bottom
    uint8_t FocusRectShown = 0;
    uint8_t TabListState = 0;
};

// One input drain's keyboard focus move, applied once when the drain ends.
struct PendingFocusMove
{
    FocusGroup* Group = nullptr;
    Ptr<InteractiveObject> Target;
    int32_t Index = -1;
    float LastFocusRect[4] = {};
    int32_t LastFocusKey = 0;
    int32_t KeyCode = 0;
    uint8_t ControllerIndex = 0;
    uint8_t Modifiers = 0;
    uint8_t ForceArrowKeys = 0;
    uint8_t IncludeAll = 0;
    uint8_t Prepared = 0;
};

// A queued load request; the script root owns the fields past these.
struct LoadQueueEntry
{
    virtual ~LoadQueueEntry() {}

    LoadQueueEntry* Next = nullptr;
    uint32_t EntryId = 0;
    uint8_t Canceled = 0;
};

// The main-thread side of a background load; linked into the movie's LoadTasks.
class LoadTask
{
public:
    LoadTask(LoadQueueEntry* entry, MovieImpl* movie) : Movie(movie), Entry(entry) {}
    virtual ~LoadTask() { delete Entry; }
    // True when finished and the task may be deleted.
    virtual bool Process() { return true; }
    virtual bool IsReady() const { return true; }

    void Cancel()
    {
        if (Entry) Entry->Canceled = 1;
    }

    LoadTask* Next = nullptr;
    LoadTask* Prev = nullptr;
    MovieImpl* Movie;
    LoadQueueEntry* Entry; // owned
};

// Timed work of one movie, folded into statistics on request. Code opens and closes timing records
// under function ids; closed records form a tree whose durations GetStats adds up per statistic.
// Function keys hold the kind in the high 32 bits and the id in the low 32; the statistics read
// kind 1 only. Any thread: StackLock guards the records, the tables and the sequence,
// RegistrationLock the movie name, the movie information and the counters.
//
// A pair of BeginFunction and EndFunction must cost little more than a locked push and pop, so the
// records are plain entries of one array, linked by index, and live until the next reset.
class MovieProfile : public RefCountImpl
{
public:
    static constexpr uint32_t Kind_Function = 1;
    // Top-level script calls (ids 22-70) are grouped under this function.
    static constexpr uint32_t Id_ObjectInterface = 21;
    static constexpr uint32_t FirstScriptCallId = 22, LastScriptCallId = 70;
    static constexpr uint32_t NoRecord = ~0u;

    static constexpr uint64_t KeyOf(uint32_t kind, uint32_t id) { return uint64_t(kind) << 32 | id; }

    MovieProfile();

    // id -1 opens the function registered under name, registering it with the next dynamic id when
    // it is new; another id registers (1, id) under name when that is not yet known. A null name
    // reads as empty.
    void BeginFunction(const char* name, int32_t id, uint64_t start);
    // Closes the innermost open record; nothing when none is open.
    void EndFunction(uint64_t elapsed);
    void AddCounterA(int32_t value);
    void AddCounterB(int32_t value);
    // Folds the timing tree into bag (statistics 351-365) when given; the tree is emptied when reset.
    void GetStats(StatBag* bag, bool reset);
    // A null definition changes nothing.
    void SetMovieInfo(MovieDef* def);
    // Keeps what follows the last '/' or '\\'.
    void SetMovieName(const char* path);
    // Adds the function when key is new. With useCurrent, the descriptor takes the sequence number
    // and id of the innermost open record (a known key only refreshes those).
    void RegisterFunction(uint32_t kind, uint32_t id, const char* name, uint32_t valueA, uint32_t valueB,
                          bool useCurrent);
    // Drops the closed top-level records and restarts the sequence; open records stay open with
    // what closed inside them.
    void ResetStats();

    struct FunctionDesc : RefCountImpl
    {
        String Name;
        uint32_t Value0 = 0, Value1 = 0;
        int32_t Sequence = 0;
        uint32_t Value2 = 0;
    };
    // Children are linked from FirstChild through Next, in closing order.
    struct TimingRecord
    {
        uint64_t Key;
        uint64_t Start, End;
        int32_t Sequence;
        uint32_t FirstChild, LastChild, Next;
    };

    Hash<uint64_t, Ptr<FunctionDesc>> Functions;
    Hash<String, uint32_t> FunctionIds;
    int32_t NextDynamicId = 72;
    // Every record since the last reset; keeps its capacity for the next round.
    ArrayNoShrink<TimingRecord> Records;
    // Open records, innermost last; NoRecord stands for one that could not be stored.
    ArrayNoShrink<uint32_t> CallStack;
    uint32_t FirstRoot = NoRecord, LastRoot = NoRecord;
    // The first top-level (1, 21) record, which later top-level script calls join.
    uint32_t ObjectInterfaceRoot = NoRecord;
    int32_t Sequence = 0;
    int32_t InstanceNumber = 0;
    String MovieName;
    uint32_t Version = 0, Width = 0, Height = 0;
    float FrameRate = 0;
    uint32_t FrameCount = 0;
    uint32_t Counter0 = 0, Counter1 = 0;
    Lock StackLock;
    Lock RegistrationLock;

private:
    static constexpr uint32_t QuickIds = 128;

    void RegisterLocked(uint64_t key, const char* name, uint32_t valueA, uint32_t valueB, bool useCurrent);
    void AppendChild(uint32_t parent, uint32_t child);
    void AppendRoot(uint32_t record);

    // Kind-1 ids below QuickIds known to the function table, so opening them skips the hash.
    uint64_t KnownIds[QuickIds / 64] = {};
};

// An interval timer of the script engine, as the movie drives it. Main thread only, so its count
// is not atomic.
class IntervalTimer : public RefCountNTSImpl
{
public:
    ~IntervalTimer() override {}
    virtual void Start(MovieImpl* movie) = 0;
    virtual bool Invoke(MovieImpl* movie, float frameTime) = 0;
    virtual bool IsActive() const = 0;
    virtual void Clear() = 0;
    // Clears the timer and answers true when its code came with def (def is being unloaded).
    virtual bool ClearIfFromMovie(MovieDef* def)
    {
        (void)def;
        return false;
    }
    virtual uint64_t GetNextInvokeTime() const = 0; // microseconds, TimeElapsedUs scale
    virtual void SetId(int32_t id) = 0;
    virtual int32_t GetId() const = 0;

    // What the timer pass reads of every timer: plain loads when the timer keeps its state in the
    // fields below, the virtual calls otherwise.
    bool KeepsPassState() const { return PassState; }
    // Deactivations of the timers that keep their state here, on this thread (the timers' thread):
    // a pass during which it did not move, and which met only such timers and only active ones,
    // has nothing to drop.
    static uint64_t GetDeactivationCount() { return Deactivations; }
    bool IsActiveForPass() const { return PassState ? ActiveState : IsActive(); }
    uint64_t GetNextInvokeTimeForPass() const { return PassState ? NextInvokeState : GetNextInvokeTime(); }

protected:
    IntervalTimer() = default;
    // For a timer whose active flag and next invoke time live in ActiveState and NextInvokeState,
    // what its IsActive and GetNextInvokeTime answer, and whose Invoke does nothing while it is
    // not due: the pass then needs one call per due timer, and no second look when nothing went.
    struct PassStateTag
    {
    };
    explicit IntervalTimer(PassStateTag) : PassState(true) {}
    // Such a timer goes inactive only through this.
    void MarkInactive()
    {
        ActiveState = false;
        ++Deactivations;
    }

private:
    static inline thread_local uint64_t Deactivations = 0;
    bool PassState = false;

protected:
    bool ActiveState = true;
    uint64_t NextInvokeState = 0;
};

// The movie's timer list. The timer pass calls each timer through the plain pointer in its slot:
// an entry dropped during the call of its own timer (the list cleared, the slot emptied or removed
// by a callback) is kept until that call is over, so the list never needs a count per call.
class IntervalTimerList
{
public:
    // The timer of one pass being called, innermost pass first (a callback may advance the movie).
    struct Running
    {
        explicit Running(IntervalTimerList& list) : List(list), Outer(list.Innermost)
        {
            list.Innermost = this;
        }
        ~Running() { List.Innermost = Outer; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

        IntervalTimerList& List;
        Running* Outer;
        IntervalTimer* Timer = nullptr;
        Ptr<IntervalTimer> Kept; // the dropped entry of Timer, released once its call is over
    };

    IntervalTimerList() = default;
    IntervalTimerList(const IntervalTimerList&) = delete;
    IntervalTimerList& operator=(const IntervalTimerList&) = delete;

    uint64_t GetSize() const { return Timers.GetSize(); }
    const Ptr<IntervalTimer>& operator[](uint64_t i) const { return Timers[i]; }
    // Slots are emptied through Drop, not by assigning through these.
    Ptr<IntervalTimer>* begin() { return Timers.begin(); }
    Ptr<IntervalTimer>* end() { return Timers.end(); }
    const Ptr<IntervalTimer>* begin() const { return Timers.begin(); }
    const Ptr<IntervalTimer>* end() const { return Timers.end(); }

    bool PushBack(const Ptr<IntervalTimer>& timer)
    {
        ++Changes;
        return Timers.PushBack(timer);
    }
    // Empties slot i; the slot stays, so indexes held by a walk stay valid.
    void Drop(uint64_t i)
    {
        ++Changes;
        if (i < Timers.GetSize() && !KeepIfRunning(Timers[i])) Timers[i].Clear();
    }
    void RemoveAt(uint64_t i)
    {
        ++Changes;
        if (i >= Timers.GetSize()) return;
        KeepIfRunning(Timers[i]);
        Timers.RemoveAt(i);
    }
    void Clear()
    {
        ++Changes;
        if (Innermost)
            for (Ptr<IntervalTimer>& timer : Timers)
                KeepIfRunning(timer);
        Timers.Clear();
    }
    // Moves with every change of the entries.
    uint64_t GetChangeCount() const { return Changes; }

private:
    // Moves entry into the record of a pass calling its timer, if any.
    bool KeepIfRunning(Ptr<IntervalTimer>& entry)
    {
        if (!entry) return false;
        for (Running* r = Innermost; r; r = r->Outer)
            if (r->Timer == entry.GetPtr() && !r->Kept)
            {
                r->Kept = std::move(entry);
                return true;
            }
        return false;
    }

    Array<Ptr<IntervalTimer>> Timers;
    Running* Innermost = nullptr;
    uint64_t Changes = 0;
};

// State 8: native extension functions called by script extension contexts.
class ExtensionContextState : public State
{
public:
    enum : uint32_t
    {
        StateType = 8,
    };
    ExtensionContextState() : State(StateType) {}
    // The handler fills result; false when it does not serve the call.
    virtual bool Call(const char* extensionId, const char* contextType, const char* functionName,
                      uint32_t argCount, const Value* args, Value* result) = 0;
    // A NUL-terminated folder, or null.
    virtual const char* GetExtensionDirectory(const char* extensionId)
    {
        (void)extensionId;
        return nullptr;
    }
    // Also called while the collector frees a context: it must not run script.
    virtual void OnContextDisposed(const char* extensionId, const char* contextType)
    {
        (void)extensionId, (void)contextType;
    }
    virtual void OnContextCreated(const char* extensionId, const char* contextType)
    {
        (void)extensionId, (void)contextType;
    }
    // The value the host keeps for the context's script data, or null.
    virtual Value* GetActionScriptData(const char* extensionId, const char* contextType)
    {
        (void)extensionId, (void)contextType;
        return nullptr;
    }
    // value lives until this returns; a handler that keeps it copies it (taking its own reference).
    virtual void SetActionScriptData(const char* extensionId, const char* contextType, const Value& value)
    {
        (void)extensionId, (void)contextType, (void)value;
    }
};

} // namespace Lodestone::Fx

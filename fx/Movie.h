#pragma once
// The movie as the shell's native services see it: the value-creating operations, calls into the
// movie's script, and the definition the movie was made from.
//
// Threading: a movie and everything it creates belong to the main thread (the one that advances it).
// Ownership: movies and definitions are counted (thread-safe count); the creators write managed values
// into caller-owned Value records, which give their references back when released or overwritten.
// Errors: a value the runtime cannot create is left as the runtime leaves it (undefined unless said
// otherwise); Invoke answers false when the path names no function.
#include "fx/Value.h"
#include "kernel/RefCount.h"

namespace Lodestone::Fx
{

class Movie;
class MovieDef;
class ActionControl;
class State;

// Where a movie is drawn inside the window's buffer.
struct MovieViewport
{
    int32_t BufferWidth = 0, BufferHeight = 0;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    int32_t ScissorLeft = 0, ScissorTop = 0, ScissorWidth = 0, ScissorHeight = 0;
    uint32_t Flags = 0;
    float Scale = 1.0f, AspectRatio = 1.0f;

    bool operator==(const MovieViewport&) const = default;
};

// An input event handed to a movie. Kinds: 1-4 mouse, 5 key down, 6 key up, 8 focus gained, 9 focus lost.
struct MovieEvent
{
    enum Kind : uint32_t
    {
        MouseMove = 1,
        MouseDown = 2,
        MouseUp = 3,
        MouseWheel = 4,
        KeyDown = 5,
        KeyUp = 6,
        SetFocus = 8,
        KillFocus = 9,
    };
    uint32_t Type = 0;
    uint32_t KeyCode = 0, CharCode = 0, Modifiers = 0, ControllerIndex = 0;
    float X = 0, Y = 0, ScrollDelta = 0;
    uint32_t Button = 0, MouseIndex = 0;
};

// An event a movie raises for its host: 21 show cursor, 22 hide cursor, 23 set cursor (CursorKind 1
// hand, 2 text beam, other arrow), 24 and 25 the scale mode changed (25: no scaling).
struct MovieUserEvent
{
    uint32_t Type = 0;
    uint32_t MouseIndex = 0;
    uint32_t CursorKind = 0;
};

// Heap settings of a new movie instance.
struct MemoryParams
{
    uint32_t HeapFlags = 0;
    uint64_t MinAlign = 16, Granularity = 8192, Reserve = 8192, Threshold = ~uint64_t(0), Limit = 0,
             HeapId = 0, Arena = 0;
    float HeapLimitMultiplier = 0.25f;
    int32_t CollectorSettings[6] = {-1, -1, -1, -1, -1, -1};
};

// What the shell, the native services and the script engine see of a loaded movie definition
// (the loader's MovieDef, fx/load/MovieDef.h). Counting is left to the implementation, so the
// definition keeps the single count its resource library watches.
class MovieDefBase
{
public:
    virtual ~MovieDefBase() {}
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // The URL the movie was loaded from.
    virtual const char* GetFileURL() const = 0;
    // A new instance with one reference, or null. userData is stored in the movie.
    virtual Movie* CreateInstance(const MemoryParams& memory, bool initFirstFrame,
                                  ActionControl* actionControl, void* userData)
    {
        (void)memory, (void)initFirstFrame, (void)actionControl, (void)userData;
        return nullptr;
    }
};

class Movie : public RefCountImpl
{
public:
    ~Movie() override {}

    // Calls a script function by path (for example "flash.utils.getDefinitionByName"); the result,
    // when given, receives its return value.
    virtual bool Invoke(const char* methodPath, Value* result, const Value* args, unsigned numArgs) = 0;

    // A managed String holding a copy of the zero-terminated UTF-8 text.
    virtual void CreateString(Value* result, const char* text) = 0;
    // The same from zero-terminated UTF-16 text.
    virtual void CreateStringW(Value* result, const char16_t* text) = 0;
    // A new object of the named class (a plain Object without a name), built with the arguments.
    virtual void CreateObject(Value* result, const char* className = nullptr, const Value* args = nullptr,
                              unsigned numArgs = 0) = 0;
    // A new empty Array.
    virtual void CreateArray(Value* result) = 0;
    // A function object that calls handler->Call with userData in its parameters; it holds a
    // reference on the handler for its lifetime.
    virtual void CreateFunction(Value* result, FunctionHandler* handler, void* userData = nullptr) = 0;

    // The definition the movie was made from (no reference is added).
    virtual MovieDefBase* GetDefinition() const = 0;
    // Binds a new movie to the definition it runs; false when the movie cannot run it.
    virtual bool InitDefinition(MovieDef* definition)
    {
        (void)definition;
        return false;
    }

    // The operations the player drives. The defaults do nothing, so movies that only serve scripts
    // need not carry them.
    virtual void SetVisible(bool visible) { (void)visible; }
    virtual void SetViewport(const MovieViewport& viewport) { (void)viewport; }
    // 0 no scale, 1 show all; a user-event handler hears 25 for 0 and 24 for the others first.
    virtual void SetViewScaleMode(int32_t mode) { (void)mode; }
    virtual void SetViewAlignment(int32_t alignment) { (void)alignment; }
    virtual void SetEdgeAAMode(int32_t mode) { (void)mode; }
    // Runs the movie for the time step; the time until the next call.
    virtual float Advance(float deltaSeconds, unsigned catchUpFrames = 0, bool capture = true)
    {
        (void)deltaSeconds, (void)catchUpFrames, (void)capture;
        return 0.0f;
    }
    virtual void SetPause(bool pause) { (void)pause; }
    virtual void SetBackgroundAlpha(float alpha) { (void)alpha; }
    virtual uint32_t HandleEvent(const MovieEvent& event)
    {
        (void)event;
        return 0;
    }
    virtual void SetUserData(void* data) { (void)data; }
    virtual void SetMouseCursorCount(unsigned count) { (void)count; }
    virtual void SetControllerCount(unsigned count) { (void)count; }
    virtual void ForceCollectGarbage(unsigned kind) { (void)kind; }
    // The thread that owns the movie's render context from now on (the one that will release it).
    virtual void SetCaptureThreadId(uint32_t threadId) { (void)threadId; }
    virtual bool IsExitRequested() const { return false; }
    // 1 for ActionScript 2, 2 for ActionScript 3.
    virtual int GetAVMVersion() const { return 2; }
    // Sets a state (handler) on the movie's state bag by its type.
    virtual void SetState(uint32_t type, State* state) { (void)type, (void)state; }
    virtual bool SetVariable(const char* path, const Value& value, int setKind = 1)
    {
        (void)path, (void)value, (void)setKind;
        return false;
    }
};

} // namespace Lodestone::Fx

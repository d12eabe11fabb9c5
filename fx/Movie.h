#pragma once
// A running movie as the shell and the native services see it: advanced once per frame, fed input,
// captured for the render thread, and the door to its script (values, variables, calls).
//
// Threading: a movie and everything it creates belong to the main thread (the one that advances it);
// only the display handle is used by the render thread.
// Ownership: counted (thread-safe count); the last release destroys the movie while keeping the
// memory it lives in alive until the destructor is done. The creators write managed values into
// caller-owned Value records, which give their references back when released or overwritten.
// Errors: a value the runtime cannot create is left undefined; Invoke answers false when the path
// names no function. The defaults below answer neutral values, so fakes carry only what they need.
#include "fx/MovieTypes.h"
#include "fx/Value.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/load/States.h"
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/Context.h"
#include "render/Matrix2x4.h"

namespace Lodestone
{
class StatBag;
}

namespace Lodestone::Render
{
class TreeRoot;
class StrokeQueryGenerator;
}

namespace Lodestone::Fx
{

class Movie;
class MovieDef;
class ActionControl;
class State;

using Viewport = MovieViewport;
using MovieDisplayHandle = Render::ContextImpl::DisplayHandle<Render::TreeRoot>;

enum PlayState : uint32_t
{
    State_Playing = 0,
    State_Stopped = 1,
};

class Movie : public RefCountImpl, public StateBag
{
public:
    ~Movie() override {}

    // The last release destroys the movie through DestroyLastReference.
    void Release()
    {
        if (AtomicOps::ExchangeAdd(&RefCount, -1) == 1) DestroyLastReference();
    }

    virtual MovieDef* GetMovieDef() const { return nullptr; }
    virtual uint32_t GetCurrentFrame() const { return 0; }
    virtual bool HasLooped() const { return false; }
    virtual void GotoFrame(uint32_t frame) { (void)frame; }
    virtual bool GotoLabeledFrame(const char* label, int offset = 0)
    {
        (void)label, (void)offset;
        return false;
    }
    virtual void SetPlayState(PlayState state) { (void)state; }
    virtual PlayState GetPlayState() const { return State_Playing; }
    virtual bool IsValid() const { return true; }
    // Shows or hides the main timeline.
    virtual void SetVisible(bool visible) { (void)visible; }
    virtual bool GetVisible() const { return true; }
    virtual uint64_t GetASTimerMs() const { return 0; }
    // Stores the viewport when it differs and recomputes the view mapping.
    virtual void SetViewport(const MovieViewport& viewport) { (void)viewport; }
    virtual MovieViewport GetViewport() const { return {}; }
    // 0 no scale, 1 show all; a user-event handler hears 25 for 0 and 24 for the others first.
    virtual void SetViewScaleMode(int32_t mode) { (void)mode; }
    virtual int32_t GetViewScaleMode() const { return 1; }
    virtual void SetViewAlignment(int32_t alignment) { (void)alignment; }
    virtual int32_t GetViewAlignment() const { return 0; }
    virtual Render::RectF GetVisibleFrameRect() const { return {}; }
    virtual Render::RectF GetSafeRect() const { return {}; }
    virtual void SetSafeRect(const Render::RectF& rect) { (void)rect; }
    virtual void SetEdgeAAMode(int32_t mode) { (void)mode; }
    virtual int32_t GetEdgeAAMode() const { return 0; }
    // Tears the content down and starts the main definition again.
    virtual void Shutdown(bool advanceAfterRestart) { (void)advanceAfterRestart; }
    // Runs the movie for the time step; the time until the next call.
    virtual float Advance(float deltaSeconds, unsigned catchUpFrames = 0, bool capture = true)
    {
        (void)deltaSeconds, (void)catchUpFrames, (void)capture;
        return 0.0f;
    }
    // Publishes a snapshot for the render thread; its frame id.
    virtual uint64_t Capture(bool onChangeOnly = true)
    {
        (void)onChangeOnly;
        return 0;
    }
    virtual MovieDisplayHandle GetDisplayHandle() const { return {}; }
    // The value reaches every render listener; the shell passes the thread that owns the render
    // context from now on.
    virtual void NotifyRenderListeners(int32_t value) { (void)value; }
    virtual void ShutdownRendering(bool wait) { (void)wait; }
    virtual bool IsShutdownRenderingComplete() const { return true; }
    virtual void SetPause(bool pause) { (void)pause; }
    virtual bool IsPaused() const { return false; }
    virtual void SetBackgroundColor(Render::Color color) { (void)color; }
    virtual void SetBackgroundAlpha(float alpha) { (void)alpha; }
    virtual float GetBackgroundAlpha() const { return 1.0f; }
    // 3 taken, 1 focus gained, 0 ignored; never blocks, takes effect in the next Advance.
    virtual uint32_t HandleEvent(const HostEvent& event)
    {
        (void)event;
        return 0;
    }
    // Window pixels and the held-button mask; any pointer may be null; nothing is written for an
    // unserved mouse.
    virtual void GetMouseState(unsigned mouseIndex, float* x, float* y, uint32_t* buttons) const
    {
        (void)mouseIndex, (void)x, (void)y, (void)buttons;
    }
    virtual void NotifyMouseState(float x, float y, uint32_t buttons, unsigned mouseIndex = 0)
    {
        (void)x, (void)y, (void)buttons, (void)mouseIndex;
    }
    virtual bool HitTest(float x, float y, uint32_t testKind = 0, unsigned controller = 0)
    {
        (void)x, (void)y, (void)testKind, (void)controller;
        return false;
    }
    virtual void* GetUserData() const { return nullptr; }
    virtual void SetUserData(void* data) { (void)data; }
    virtual bool IsMovieFocused() const { return false; }
    virtual bool GetDirtyFlag(bool reset = true)
    {
        (void)reset;
        return false;
    }
    // The setters store at most 6 and answer what they stored.
    virtual unsigned SetMouseCursorCount(unsigned count) { return count < 6 ? count : 6; }
    virtual unsigned GetMouseCursorCount() const { return 1; }
    virtual unsigned SetControllerCount(unsigned count) { return count < 6 ? count : 6; }
    virtual unsigned GetControllerCount() const { return 1; }
    // The renderer's stroke query toolkit for stroke hit tests (a counted reference; null clears it).
    // Without one, mitered and square corners hit as if rounded. The shell clears it before the
    // renderer shuts down.
    virtual void SetStrokeQueryGenerator(Render::StrokeQueryGenerator* query) { (void)query; }
    virtual Render::StrokeQueryGenerator* GetStrokeQueryGenerator() const { return nullptr; }
    virtual void GetStats(StatBag* bag, bool reset = true) { (void)bag, (void)reset; }
    virtual MemoryHeap* GetHeap() const { return nullptr; }
    virtual void ForceCollectGarbage(unsigned kind) { (void)kind; }
    virtual void SuspendGC(bool suspend) { (void)suspend; }
    virtual void ScheduleGC(unsigned kind) { (void)kind; }
    virtual void PrintObjectsReport(uint32_t flags = 0, NamedHolder** holder = nullptr)
    {
        (void)flags, (void)holder;
    }
    virtual Render::RectF TranslateToScreenRect(const Render::RectF& rect,
                                                const Render::Matrix2x4* matrix = nullptr) const
    {
        (void)matrix;
        return rect;
    }
    virtual Render::PointF TranslateToScreen(const Render::PointF& point,
                                             const Render::Matrix2x4* matrix = nullptr) const
    {
        (void)matrix;
        return point;
    }
    virtual bool TranslateLocalToScreen(const char* path, const Render::PointF& point, Render::PointF* result,
                                        const Render::Matrix2x4* matrix = nullptr)
    {
        (void)path, (void)point, (void)result, (void)matrix;
        return false;
    }
    virtual bool SetControllerFocusGroup(unsigned controller, unsigned group)
    {
        (void)controller, (void)group;
        return false;
    }
    virtual unsigned GetControllerFocusGroup(unsigned controller) const
    {
        (void)controller;
        return 0;
    }
    virtual void ClearControllerFocus(unsigned controller) { (void)controller; }
    virtual bool IsExitRequested() const { return false; }
    virtual Render::Matrix3x4 GetViewMatrix3D() const { return {}; }
    virtual void SetViewMatrix3D(const Render::Matrix3x4& matrix) { (void)matrix; }
    // False when the movie has no projection of its own.
    virtual bool GetProjectionMatrix3D(Render::Matrix4x4* matrix) const
    {
        (void)matrix;
        return false;
    }
    virtual void SetProjectionMatrix3D(const Render::Matrix4x4& matrix) { (void)matrix; }
    virtual void SetMovieFlag14(bool set) { (void)set; }
    virtual void ForceFullCapture() {}
    virtual void BringRectIntoView(const Render::RectF& rect, const Render::RectF& boundary, uint32_t flags)
    {
        (void)rect, (void)boundary, (void)flags;
    }
    virtual void ReapplyViewMatrix() {}
    virtual void SetVerboseAction(bool verbose) { (void)verbose; }
    virtual void SetMovieFlag6(bool set) { (void)set; }
    virtual bool GetReservedFlag() const { return false; }

    // What the shell and the native services use besides; the movie forwards them to its script root.

    // Calls a script function by path (for example "flash.utils.getDefinitionByName"); the result,
    // when given, receives its return value.
    virtual bool Invoke(const char* methodPath, Value* result, const Value* args, unsigned numArgs)
    {
        return ScriptRoot && ScriptRoot->Invoke(methodPath, result, args, numArgs);
    }
    // A managed String holding a copy of the zero-terminated UTF-8 text.
    virtual void CreateString(Value* result, const char* text)
    {
        if (ScriptRoot) ScriptRoot->CreateString(result, text);
    }
    // The same from zero-terminated UTF-16 text.
    virtual void CreateStringW(Value* result, const char16_t* text)
    {
        if (ScriptRoot) ScriptRoot->CreateStringW(result, text);
    }
    // A new object of the named class (a plain Object without a name), built with the arguments.
    virtual void CreateObject(Value* result, const char* className = nullptr, const Value* args = nullptr,
                              unsigned numArgs = 0)
    {
        if (ScriptRoot) ScriptRoot->CreateObject(result, className, args, numArgs);
    }
    // A new empty Array.
    virtual void CreateArray(Value* result)
    {
        if (ScriptRoot) ScriptRoot->CreateArray(result);
    }
    // A function object that calls handler->Call with userData in its parameters; it holds a
    // reference on the handler for its lifetime.
    virtual void CreateFunction(Value* result, FunctionHandler* handler, void* userData = nullptr)
    {
        if (ScriptRoot) ScriptRoot->CreateFunction(result, handler, userData);
    }
    virtual bool GetVariable(Value* result, const char* path)
    {
        return ScriptRoot && ScriptRoot->GetVariable(result, path);
    }
    virtual bool SetVariable(const char* path, const Value& value, int setKind = 1)
    {
        return ScriptRoot && ScriptRoot->SetVariable(path, value, setKind);
    }
    virtual bool IsAvailable(const char* path) { return ScriptRoot && ScriptRoot->IsAvailable(path); }
    virtual unsigned GetVariableArraySize(const char* path)
    {
        return ScriptRoot ? ScriptRoot->GetVariableArraySize(path) : 0;
    }
    virtual bool SetVariableArraySize(const char* path, unsigned size, int setKind = 1)
    {
        return ScriptRoot && ScriptRoot->SetVariableArraySize(path, size, setKind);
    }
    // type: AS3::ScriptRoot::ArrayElementType.
    virtual bool GetVariableArray(int type, const char* path, unsigned index, void* data, unsigned count)
    {
        return ScriptRoot && ScriptRoot->GetVariableArray(type, path, index, data, count);
    }
    virtual bool SetVariableArray(int type, const char* path, unsigned index, const void* data,
                                  unsigned count, int setKind = 1)
    {
        return ScriptRoot && ScriptRoot->SetVariableArray(type, path, index, data, count, setKind);
    }
    // Calls with arguments taken from a format ("%d, %s" and the like; see AS3::MovieRoot).
    virtual bool InvokeArgs(const char* methodPath, Value* result, const char* format, va_list args)
    {
        return ScriptRoot && ScriptRoot->InvokeArgs(methodPath, result, format, args);
    }
    bool InvokeVariadic(const char* methodPath, Value* result, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const bool done = InvokeArgs(methodPath, result, format, args);
        va_end(args);
        return done;
    }
    virtual void SetExternalInterfaceRetVal(const Value& value)
    {
        if (ScriptRoot) ScriptRoot->SetExternalInterfaceRetVal(value);
    }
    // 1 for ActionScript 2, 2 for ActionScript 3.
    virtual int GetAVMVersion() const { return ScriptRoot ? ScriptRoot->GetAVMVersion() : 2; }
    // The thread that owns the movie's render context from now on (the one that will release it).
    virtual void SetCaptureThreadId(uint32_t threadId) { NotifyRenderListeners(int32_t(threadId)); }
    // The definition the movie was made from (no reference is added).
    virtual MovieDefBase* GetDefinition() const = 0;
    // Binds a new movie to the definition it runs; false when the movie cannot run it.
    virtual bool InitDefinition(MovieDef* definition)
    {
        (void)definition;
        return false;
    }

    // The script engine's root; null until it attaches itself, released last.
    Ptr<AS3::ScriptRoot> ScriptRoot;

protected:
    // Runs the deleting destructor; implementations keep their memory alive across it.
    virtual void DestroyLastReference() { delete this; }
};

} // namespace Lodestone::Fx

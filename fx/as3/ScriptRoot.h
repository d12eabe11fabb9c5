#pragma once
// The movie's script-engine root: what the movie and its display objects ask of the script engine.
// The root is made by the engine's support state right after the movie and attaches itself to it
// (it sets the movie's root references and object interface and its own movie flags).
//
// Threading: main thread only, like the movie.
// Ownership: counted (thread-safe count). The movie holds two references and drops them in its
// destructor, the second after the render context, so the root outlives the movie's script values.
// Errors: value makers leave the result as they found it when they cannot make the value; lookups
// answer null.
#include "fx/Value.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdarg>
#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
namespace Render::Text
{
class TextAllocator;
}
} // namespace Lodestone

namespace Lodestone::Fx
{

class ASString;
class ASStringManager;
class CharacterHandle;
class DisplayObject;
class InteractiveObject;
class LoadStates;
class MemoryContext;
class MovieDef;
class MovieImpl;
class MovieDefRootNode;
class NamedHolder;
class Resource;
struct EventRecord;
struct PendingFocusMove;
struct LoadQueueEntry;

namespace AS3
{

class BindingRoot;

class ScriptRoot : public RefCountBase<ScriptRoot, Stat_Mem_General>
{
public:
    enum : uint8_t
    {
        Version_AS2 = 1,
        Version_AS3 = 2,
    };

    ScriptRoot(MovieImpl* movie, uint8_t avmVersion = Version_AS3) : pMovie(movie), AVMVersion(avmVersion) {}

    uint8_t GetAVMVersion() const { return AVMVersion; }
    // The movie the root serves (it does not hold it: the movie holds the root).
    MovieImpl* GetMovieImpl() const { return pMovie; }
    // What the display-object bindings ask of the root (BindingRoot.h); null for a root without them.
    virtual BindingRoot* GetBindingRoot() { return nullptr; }

    // Frame work.
    virtual void DoActions() = 0;
    virtual void CheckLoadProgress(bool framesAdvanced) = 0;
    virtual void BroadcastEnterFrame() = 0;
    virtual void BroadcastActivate(bool active) = 0;
    virtual void BroadcastResize() = 0;
    virtual void GenerateMouseEvents(unsigned mouseIndex) = 0;
    virtual void ChangeMouseCursorType(unsigned mouseIndex, unsigned cursorType) = 0;
    virtual void OnMouseEntry(unsigned mouseIndex) = 0;
    virtual void OnFocusChanged(unsigned controllerIndex) = 0;
    // False vetoes the change; keyMove, the key's move (null for none), gives the key code and shift.
    virtual bool NotifyFocusChanging(DisplayObject* oldFocus, DisplayObject* newFocus,
                                     unsigned controllerIndex, unsigned method,
                                     const PendingFocusMove* keyMove) = 0;
    // Gamepad, sensor and extension records the movie does not handle itself.
    virtual void ForwardEventRecord(const EventRecord& record) = 0;

    // Life cycle: StartMovie makes the definition level 0; ResetRoot clears the main root's display
    // list, unloads it and empties the level table; Shutdown releases the script roots and lists.
    virtual bool StartMovie(MovieDef* definition) = 0;
    virtual void ResetRoot() = 0;
    virtual void Shutdown() = 0;

    // Collector controls; kinds 0, 1, 2.
    virtual void ForceCollectGarbage(unsigned kind) = 0;
    virtual void ScheduleGC(unsigned kind) = 0;
    virtual void SuspendGC(bool suspend) = 0;

    // Values for the host; each fills result.
    virtual void CreateString(Fx::Value* result, const char* text) = 0;
    virtual void CreateStringW(Fx::Value* result, const char16_t* text) = 0;
    virtual void CreateObject(Fx::Value* result, const char* className, const Fx::Value* args,
                              unsigned numArgs) = 0;
    virtual void CreateArray(Fx::Value* result) = 0;
    virtual void CreateFunction(Fx::Value* result, FunctionHandler* handler, void* userData) = 0;

    // Forwarded host operations. setKind: SetVar_Normal, SetVar_Sticky (remembered for the next
    // object of the parent path when the set fails) or SetVar_Permanent (remembered always).
    enum SetVarKind : int
    {
        SetVar_Normal = 0,
        SetVar_Sticky = 1,
        SetVar_Permanent = 2,
    };
    // Element types of the array variable operations.
    enum ArrayElementType : int
    {
        Element_Int = 0,     // int32_t
        Element_Double = 1,  // double
        Element_Float = 2,   // float
        Element_String = 3,  // const char*
        Element_StringW = 4, // const char16_t*
        Element_Value = 5,   // Fx::Value
    };
    virtual bool GetVariable(Fx::Value* result, const char* path) = 0;
    virtual bool SetVariable(const char* path, const Fx::Value& value, int setKind) = 0;
    virtual bool Invoke(const char* path, Fx::Value* result, const Fx::Value* args, unsigned numArgs) = 0;
    // Arguments from a format: %b %d %f %hf %s %ls %n %u (see MovieRoot).
    virtual bool InvokeArgs(const char* path, Fx::Value* result, const char* format, va_list args)
    {
        (void)path, (void)result, (void)format, (void)args;
        return false;
    }
    virtual bool IsAvailable(const char* path)
    {
        (void)path;
        return false;
    }
    virtual unsigned GetVariableArraySize(const char* path)
    {
        (void)path;
        return 0;
    }
    virtual bool SetVariableArraySize(const char* path, unsigned size, int setKind)
    {
        (void)path, (void)size, (void)setKind;
        return false;
    }
    // data holds count elements of type; UTF-8 and UTF-16 pointers stay valid until the next read.
    virtual bool GetVariableArray(int type, const char* path, unsigned index, void* data, unsigned count)
    {
        (void)type, (void)path, (void)index, (void)data, (void)count;
        return false;
    }
    virtual bool SetVariableArray(int type, const char* path, unsigned index, const void* data,
                                  unsigned count, int setKind)
    {
        (void)type, (void)path, (void)index, (void)data, (void)count, (void)setKind;
        return false;
    }
    // The answer to the script's pending external call.
    virtual void SetExternalInterfaceRetVal(const Fx::Value& value) { (void)value; }

    // ---- Movie services (MovieServices.cpp)
    // The edit-text definition of text fields that scripts make; borrowed, may be null.
    virtual Resource* GetDynamicTextFieldDef() = 0;

    // The memory context the movie lives in; the movie's release holds it across its destructor.
    virtual MemoryContext* GetMemoryContext() const = 0;
    virtual ASStringManager* GetStringManager() const = 0;
    // The text allocator the movie's text fields share; null leaves each field its own.
    virtual Render::Text::TextAllocator* GetTextAllocator() { return nullptr; }

    // The root node of a loaded definition (importFlag: loaded by an import).
    virtual MovieDefRootNode* CreateMovieDefRootNode(MemoryHeap* heap, MovieDef* definition,
                                                     bool importFlag) = 0;
    // The object a path names, or null; handle, when given, is the object the path starts from.
    virtual DisplayObject* ResolveCharacter(const ASString& path, CharacterHandle* handle) = 0;
    // The main root object, whose 3-D view and projection the movie reads and writes.
    virtual DisplayObject* FindAvmParent(DisplayObject* object) = 0;
    // Root of the name tree of object reports; null without a main root.
    virtual NamedHolder* CreateNamedHolder(MemoryHeap* heap) = 0;
    virtual void ApplyPendingVariables(DisplayObject* object) = 0;
    virtual void ProcessLoadQueueEntry(LoadQueueEntry* entry, LoadStates* loadStates) = 0;
    // ---- Load queue and load tasks (MovieLoad.cpp)
    // A background data load has ended: the requester of entry hears its result, or "Can't open %s"
    // with the URL when success is false. length is the file's length.
    virtual void OnRawDataLoaded(LoadQueueEntry* entry, LoadStates* loadStates,
                                 const ArrayPOD<uint8_t>& bytes, int length, bool success) = 0;
    virtual void OnTextLoaded(LoadQueueEntry* entry, LoadStates* loadStates, const String& text, int length,
                              bool success) = 0;

    // ---- Keyboard focus (MovieFocus.cpp)
    // A change the root let pass goes back to the movie's ChangeFocus (newFocus may be null).
    virtual void ForwardToMovie(InteractiveObject* newFocus, unsigned controller, unsigned method) = 0;

    // ---- Levels, pause and restart (MovieLevels.cpp)
    // The movie's object report; the AS3 root keeps none.
    virtual void PrintObjectsReport(uint32_t flags) { (void)flags; }

protected:
    MovieImpl* pMovie;
    uint8_t AVMVersion;
};

} // namespace AS3
} // namespace Lodestone::Fx

#pragma once
// What the event classes ask of the movie that runs them: the per-event registration lists of
// display objects (enterFrame, activate, deactivate, render, resize, frameConstructed, exitFrame),
// the script objects of runtime display objects, and the state of the six mice. The movie root
// implements it and is its machine's output sink, so the classes find it from the machine alone
// (EventHost::Of); a machine without one (tests, the headless runner's block runs) has no display
// path and no movie state.
//
// Threading: the movie's thread only.
// Ownership: nothing is handed over; the answered script objects are borrowed.
// Errors: questions about unknown objects or mice answer null or false.
#include "fx/as3/vm/VM.h"

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace Lodestone::Fx
{
class DisplayObject;
class DisplayObjectBase;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class ContentVM;
class Object;

// The interface Host of vm's output sink, or null. The answer depends only on the sink's dynamic
// type, and a cross cast through the movie root's bases costs more than most of the calls that ask:
// the offset of the last type seen is kept, per interface and thread.
template <class Host>
Host* SinkHostOf(VM& vm)
{
    VMOutputSink* sink = vm.GetOutputSink();
    if (!sink) return nullptr;
    thread_local const std::type_info* lastType = nullptr;
    thread_local std::ptrdiff_t lastOffset = 0;
    constexpr std::ptrdiff_t NotAHost = PTRDIFF_MIN;
    const std::type_info* type = &typeid(*sink);
    if (type != lastType)
    {
        Host* host = dynamic_cast<Host*>(sink);
        lastOffset = host ? reinterpret_cast<char*>(host) - reinterpret_cast<char*>(sink) : NotAHost;
        lastType = type;
    }
    if (lastOffset == NotAHost) return nullptr;
    return reinterpret_cast<Host*>(reinterpret_cast<char*>(sink) + lastOffset);
}

class EventHost : public VMOutputSink
{
public:
    // Runtime event ids of the registered types.
    enum : uint32_t
    {
        Id_EnterFrame = 2,
        Id_Activate = 0x1000011,
        Id_Deactivate = 0x1000012,
        Id_Render = 0x1000013,
        Id_Resize = 0x1000014,
        Id_FrameConstructed = 0x1000015,
        Id_ExitFrame = 0x1000016,
    };
    // The movie keeps state for this many mice.
    static constexpr unsigned MouseCount = 6;

    // The host of vm (its output sink), or null.
    static EventHost* Of(VM& vm) { return SinkHostOf<EventHost>(vm); }

    // The movie's machine when it is a ContentVM; null otherwise.
    virtual ContentVM* GetContentVM() = 0;
    // Each object stands at most once in an id's list.
    virtual void RegisterEventObject(uint32_t eventId, Fx::DisplayObject* object) = 0;
    virtual void UnregisterEventObject(uint32_t eventId, Fx::DisplayObject* object) = 0;
    // An enterFrame listener came or went (the movie's frame loop looks at its lists again).
    virtual void OnEnterFrameListenersChanged() = 0;
    // The script object bound to a runtime display object; null without one.
    virtual Object* GetScriptObjectOf(DisplayObjectBase* object) = 0;
    // The object the pointer of a mouse came from or moved to (mouseOver and mouseOut); null.
    virtual Object* GetMouseRelatedObject(unsigned mouseIndex) = 0;
    struct MouseSnapshot
    {
        float X = 0, Y = 0; // stage twips
        uint32_t Buttons = 0;
        uint32_t PreviousButtons = 0; // before the current input
        int32_t WheelDelta = 0;
    };
    // A mouse's state; false (out untouched) for an index past the six mice.
    virtual bool GetMouseState(unsigned mouseIndex, MouseSnapshot& out) = 0;
};

} // namespace Lodestone::Fx::AS3

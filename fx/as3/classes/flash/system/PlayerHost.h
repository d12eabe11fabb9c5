#pragma once
// What the flash.system and flash.ui classes ask of the movie that runs them: its states, the exit
// request, the first keyboard's lock keys, user events and log lines, mouse 0's cursor and the
// multitouch mode. The movie root implements it beside its machine's output sink, so the classes
// find it from the machine alone (PlayerHost::Of); a machine without a movie gets the answers of a
// movie without those states.
//
// Threading: the movie's thread only.
// Ownership: a state comes with one reference for the caller.
#include "fx/as3/vm/VM.h"
#include "fx/load/States.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class PlayerHost
{
public:
    virtual ~PlayerHost() = default;

    // The host of vm (its output sink), or null.
    static PlayerHost* Of(VM& vm) { return dynamic_cast<PlayerHost*>(vm.GetOutputSink()); }

    // The movie's state of that type, null without one.
    virtual Ptr<State> GetMovieState(uint32_t type) = 0;
    // The application ends its main loop once the current script returns.
    virtual void RequestExit() = 0;
    // The first keyboard's modifier byte (0x08 Caps Lock on, 0x10 Num Lock on).
    virtual uint8_t GetKeyModifiers() = 0;
    // Hands a user event of that kind to the movie's handler; false without one.
    virtual bool SendUserEvent(uint32_t kind) = 0;
    // A script message in the movie's log, when it has a log state.
    virtual void LogScriptMessage(const char* text) = 0;
    // Mouse 0's cursor by its exact name (any other name is no cursor of its own): the change goes
    // through the movie root's cursor change, then is stored whatever its listeners did.
    virtual void SetMouseCursor(const char* name) = 0;
    virtual uint32_t GetMouseCursorType() = 0;
    // The multitouch interface's answers (0 without one) and the movie's stored input mode.
    virtual uint32_t GetMaxTouchPoints() = 0;
    virtual uint32_t GetSupportedGestures() = 0;
    // Stored only when the interface exists and accepts the mode.
    virtual void SetMultitouchInputMode(uint32_t mode) = 0;
    virtual uint32_t GetMultitouchInputMode() = 0;
};

} // namespace Lodestone::Fx::AS3

// What the flash.system and flash.ui classes ask of the movie: its states, the exit request, the
// first keyboard's locks, user events and log lines, mouse 0's cursor and the multitouch mode.
#include "fx/MovieTypes.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"

namespace Lodestone::Fx::AS3
{

Ptr<State> MovieRoot::GetMovieState(uint32_t type)
{
    return pMovie->GetTypedState<State>(type);
}

void MovieRoot::RequestExit()
{
    pMovie->SetFlags(pMovie->GetFlags() | MovieImpl::Flag_ExitRequested);
}

uint8_t MovieRoot::GetKeyModifiers()
{
    uint8_t modifiers = 0;
    if (KeyboardState* keyboard = pMovie->KeyboardStates[0].GetPtr()) keyboard->GetKeyModifiers(&modifiers);
    return modifiers;
}

bool MovieRoot::SendUserEvent(uint32_t kind)
{
    Ptr<UserEventHandler> handler = pMovie->GetTypedState<UserEventHandler>(State_UserEventHandler);
    if (!handler) return false;
    MovieUserEvent event;
    event.Type = kind;
    handler->HandleEvent(pMovie, event);
    return true;
}

void MovieRoot::LogScriptMessage(const char* text)
{
    Ptr<LogState> log = pMovie->GetLogState();
    LogState::LogScriptMessage(log.GetPtr(), "%s\n", text);
}

void MovieRoot::SetMouseCursor(const char* name)
{
    SetMouseCursorByName(name, 0);
}

uint32_t MovieRoot::GetMouseCursorType()
{
    const MouseState* mouse = pMovie->GetMouseStateAt(0);
    return mouse ? mouse->CursorType : ~uint32_t(0);
}

uint32_t MovieRoot::GetMaxTouchPoints()
{
    return pMovie->GetMaxTouchPoints();
}

uint32_t MovieRoot::GetSupportedGestures()
{
    return pMovie->GetSupportedGesturesMask();
}

void MovieRoot::SetMultitouchInputMode(uint32_t mode)
{
    (void)pMovie->SetMultitouchInputMode(mode);
}

uint32_t MovieRoot::GetMultitouchInputMode()
{
    return pMovie->GetMultitouchInputMode();
}

} // namespace Lodestone::Fx::AS3

/*
 * Forwards the script calls Mouse.show and Mouse.hide to the host as user events. Both are one
 * template that goes from the environment to the script root, its movie and the cached handler; a
 * gap anywhere on that path ends in the same warning.
 */
#include "fx/as2/MouseObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"

#include <iterator>

namespace Lodestone::Fx::AS2
{

namespace
{

enum : uint32_t
{
    Event_ShowCursor = 21,
    Event_HideCursor = 22,
};

// Kind is both the event type sent and the choice of method name in the warning.
template <uint32_t Kind>
void ShowOrHide(CallRecord& call)
{
    call.pResult->SetUndefined();
    ScriptRoot* root = ScriptRoot::FromEnvironment(call.pEnv);
    MovieImpl* movie = root ? root->GetMovieImpl() : nullptr;
    // Not counted here: the movie's cache holds the handler until its next advance, even when the
    // handler takes itself out of the state bag while it runs.
    UserEventHandler* handler = movie ? movie->CachedUserEventHandler.GetPtr() : nullptr;
    if (!handler)
    {
        if (call.pEnv)
            call.pEnv->LogScriptWarning("No user event handler interface is installed; Mouse.%s failed.",
                                        Kind == Event_ShowCursor ? "show" : "hide");
        return;
    }
    MovieUserEvent event;
    event.Type = Kind;
    const Value* index = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    // Calling show() addresses mouse 0, and show(1) addresses mouse 1.
    event.MouseIndex = index ? index->ToUInt32(call.pEnv) : 0;
    event.CursorKind = 0;
    handler->HandleEvent(movie, event);
}

void NoConstructorWork(CallRecord&) {}

} // namespace

const FunctionTableEntry MouseMethods[] = {
    {"show", ShowOrHide<Event_ShowCursor>},
    {"hide", ShowOrHide<Event_HideCursor>},
    {nullptr, nullptr},
};
// Two methods plus the null terminator; adding a method means raising the count here.
static_assert(std::size(MouseMethods) == 2 + 1);

const ClassRow MouseClassRow = {
    Builtin_Mouse, NoConstructorWork, nullptr, nullptr, nullptr, MouseMethods,
};

} // namespace Lodestone::Fx::AS2

#pragma once
// Broadcasters: objects with a hidden "_listeners" Array whose elements (objects or characters)
// receive every event broadcast to the broadcaster.
//
// A broadcast walks a snapshot of the listener array, so listeners a handler adds or removes take
// effect with the next broadcast; each listener is held for its call, and every call reads the
// same argument window on the environment's stack.
#include "fx/as2/CallRecord.h"

namespace Lodestone::Fx::AS2
{

// Installs the broadcaster's methods (the caller's table) hidden on object and gives it a new
// empty "_listeners" Array; again, it replaces both.
void InitializeBroadcaster(MemberInterface* object, ScriptEnvironment* env,
                           const FunctionTableEntry* methods);

// False for a null side or a listener already listed; true (adding nothing) when the broadcaster
// has no listener Array.
bool AddListener(ScriptEnvironment* env, MemberInterface* broadcaster, MemberInterface* listener);
// Removes the last entry of listener; false when there is none.
bool RemoveListener(ScriptEnvironment* env, MemberInterface* broadcaster, MemberInterface* listener);
// Calls the member event of every listener that has one as a function; false for a null
// broadcaster.
bool BroadcastMessage(ScriptEnvironment* env, MemberInterface* broadcaster, const ASString& event,
                      const BroadcastInvoker& invoker);
bool BroadcastMessage(ScriptEnvironment* env, MemberInterface* broadcaster, const ASString& event,
                      unsigned argCount, int firstArg);

} // namespace Lodestone::Fx::AS2

#pragma once
// The AsBroadcaster class of the older engine (class id 19): initialize makes any object an event
// source with the three broadcaster methods and an empty hidden listener Array (Broadcaster.h keeps
// the listener operations).
//
// Also the do-nothing routine and the member tables made of it, for classes whose members exist
// without behaviour.
//
// Threading: the movie's thread. Errors: none are reported; a call without its argument does
// nothing.
namespace Lodestone::Fx::AS2
{

class CallRecord;
struct ClassRow;
struct FunctionTableEntry;

// Class id 19: initialize on the class object.
extern const ClassRow AsBroadcasterClassRow;
// initialize, null-terminated.
extern const FunctionTableEntry AsBroadcasterStaticMethods[];
// What initialize installs (DontEnum): addListener, broadcastMessage, removeListener.
extern const FunctionTableEntry BroadcasterMethods[];

// Sets the result to Undefined and nothing else.
void NoOp(CallRecord& call);

// Members that exist and answer Undefined, each table null-terminated.
extern const FunctionTableEntry NoOpMouseMethods[];
extern const FunctionTableEntry NoOpBroadcasterMethods[];
extern const FunctionTableEntry NoOpKeyMethods[];
extern const FunctionTableEntry NoOpSelectionMethods[];
extern const FunctionTableEntry NoOpIMEMethods[];
extern const FunctionTableEntry NoOpBitmapDataMethods[];

} // namespace Lodestone::Fx::AS2

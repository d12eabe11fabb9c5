#pragma once
// The Mouse class of the older engine (class id 27): show and hide on the class object ask the
// host's user-event handler to show or hide the cursor of a mouse (argument 0, else mouse 0). They
// use no this object and answer Undefined.
//
// Threading: the movie's thread; the handler runs inside the call. Errors: without a handler the
// method logs a script warning naming it and sends nothing.
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// Class id 27: show and hide on the class object.
extern const ClassRow MouseClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry MouseMethods[];

} // namespace Lodestone::Fx::AS2

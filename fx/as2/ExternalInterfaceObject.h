#pragma once
// The ExternalInterface class of the older engine (class id 28), two functions on the class object:
// - addCallback(name, instance, method) registers a method the host may call by name in the
//   script root's table (a clip instance is kept by its character handle, anything else as an
//   object); a second registration of a name replaces the first. True once three arguments came.
// - call(name, args...) hands the arguments as host values to the host's ExternalInterface handler
//   and answers what the host set as the return value during the call (Undefined when nothing).
//   Up to ten values live on the stack, more in one block of the movie's heap; every managed value
//   is released when the call returns.
//
// Threading: the movie's thread; the handler runs inside the call. Errors: without a handler call
// logs a script warning and answers Undefined.
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// Class id 28: addCallback and call on the class object.
extern const ClassRow ExternalInterfaceClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry ExternalInterfaceMethods[];

} // namespace Lodestone::Fx::AS2

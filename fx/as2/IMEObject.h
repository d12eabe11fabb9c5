#pragma once
// The IME class of the older engine (class id 22): static methods over the movie's IME state and
// the conversion-mode constants. The class keeps nothing of its own; every method asks the state of
// the calling environment's movie and answers fixed defaults without one ("UNKNOWN", Undefined for
// getEnabled, the empty text, false for the setters).
//
// Threading: the movie's thread. Errors: none are reported; a method without an environment does
// nothing.
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// Class id 22: the eight methods on the class object and the eight mode constants (Integers,
// DontEnum | DontDelete | ReadOnly).
extern const ClassRow IMEClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry IMEMethods[];

} // namespace Lodestone::Fx::AS2

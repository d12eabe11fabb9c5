#pragma once
// The Selection class of the older engine (class id 21): six static methods over the movie's
// keyboard focus and the selection of the focused text field. They use no this object. Scripts
// address controller 0 unless the script globals' extensions switch is on, when an extra argument
// names the controller.
//
// Threading: the movie's thread. Errors: none are reported; without an environment, a focus or a
// focused text field the methods answer their defaults (null, false, -1, undefined).
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// Class id 21: getBeginIndex, getCaretIndex, getEndIndex, getFocus, setFocus and setSelection on the
// class object.
extern const ClassRow SelectionClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry SelectionMethods[];

} // namespace Lodestone::Fx::AS2

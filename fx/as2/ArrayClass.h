#pragma once
// The Array class of the older engine (class id 2): the thirteen prototype methods over
// ArrayObject's storage and sorts, the six sort option constants on the class object, and the
// constructor.
//
// Methods whose this is not an Array log the script error and leave the result as it was. Arrays a
// method returns are made by the constructor "_global" holds under "Array"; when that makes no
// Array, concat and slice answer an object value without object and splice changes nothing.
//
// Threading: the movie's thread.
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// The constructor: one number n in [0, 2^27] (integral) gives n holes, other arguments become the
// elements.
extern const ClassRow ArrayClassRow;
// concat ... valueOf, null-terminated.
extern const FunctionTableEntry ArrayMethods[];

} // namespace Lodestone::Fx::AS2

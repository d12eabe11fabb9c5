#pragma once
// The Math class of the older engine (class id 25): eighteen functions on the class object over
// double arithmetic. They ignore their this object; an argument not passed reads as Undefined (NaN
// from SWF 7, 0 below) and arguments past those a function takes are ignored.
//
// random draws from the movie's script random source (recorded or played back by the movie's
// record/playback state) and divides by 2^32 - 1, so it may give exactly 1.
//
// Threading: the movie's thread. Errors: none are reported.
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// Class id 25: the functions on the class object.
extern const ClassRow MathClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry MathMethods[];

} // namespace Lodestone::Fx::AS2

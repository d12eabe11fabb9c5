#pragma once
// The methods of the geometry classes of the older engine, over their instances' ordinary members
// (GeometryObjects.h):
// - Rectangle (type 17): fifteen methods on the corners {left, top, right, bottom} in double.
// - Matrix (type 15): thirteen methods through the renderer's single-precision Matrix2x4, the six
//   members written back as the widened floats; the two point methods compute in double on the
//   point's own values.
// - Point (type 16): seven methods and three class functions (interpolate, distance, polar) in
//   double.
//
// A method whose this is of another type logs "Error: Null or invalid 'this' is used for a method of
// %s class.\n" with its class and leaves the result as it was; some look at their arguments first
// and answer false or a NaN instance without that check. Member reads call no getter and no
// "__resolve" handler (a member not found reads Undefined); writes store with flags 0 through no
// setter or watchpoint. Arguments the call does not have read as Undefined.
//
// Threading: the movie's thread. Errors: nothing else is reported.
namespace Lodestone::Fx::AS2
{

struct FunctionTableEntry;

// clone ... union, null-terminated.
extern const FunctionTableEntry RectangleMethods[];
// toString, valueOf, clone ... translate, null-terminated.
extern const FunctionTableEntry MatrixMethods[];
// add ... toString, null-terminated.
extern const FunctionTableEntry PointMethods[];
// interpolate, distance, polar on the class object, null-terminated.
extern const FunctionTableEntry PointStaticMethods[];

} // namespace Lodestone::Fx::AS2

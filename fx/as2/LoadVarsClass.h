#pragma once
// The LoadVars class (class id 31): URL-encoded variables read into members (decode), written back
// (toString, through LoadVarsEncoder) and loaded through the movie's load queue (load), with the
// byte counters of the last load. Sending is not supported: its three methods log so.
//
// Errors: a this that is not a LoadVars object is reported as a script error and leaves the result;
// decode and load without an argument return before that test. Threading: the movie's thread.
namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// addRequestHeader, decode, getBytesLoaded, getBytesTotal, load, send, sendAndLoad, toString.
extern const FunctionTableEntry LoadVarsMethods[];
extern const ClassRow LoadVarsClassRow;

} // namespace Lodestone::Fx::AS2

#pragma once
// The String class's members: script strings are interned UTF-8 nodes, never objects, and every
// member first converts its this value to a String. Positions count characters (code points) of the
// UTF-8 text, found by decoding on the fly; a node's cached character count and its ASCII flag let
// ASCII texts index bytes directly. Positions from the regular-expression matcher are byte offsets.
//
// Threading: the movie's script thread. Errors: conversions leave their exception pending and no
// result is stored; TypeError 1058 for toString and valueOf on a this that is no String,
// ArgumentError 1063 for localeCompare with more than one argument, MemoryError 1000 when a text or
// an Array cannot grow.
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/Value.h"

#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

// Characters start .. start + length of s: length 0 gives the empty string, a start below 0 acts as
// 0, a start at or past the end gives the empty string, a negative length or one past the end runs
// to the end.
ASString SubstringRange(const ASString& s, int64_t start, int64_t length);

// A new Array of the pieces of subject into result: without a separator the subject alone; an
// empty separator gives one piece per character; at most limit pieces. False with MemoryError 1000
// pending when the Array could not be built.
[[nodiscard]] bool SplitByString(Value& result, VM& vm, const ASString& subject, const ASString* separator,
                                 uint32_t limit);

} // namespace Lodestone::Fx::AS3::Classes

#pragma once
// Assembled ABC blocks shared by the reader's tests, fuzz seeds and benchmark.
#include "AbcAssembler.h"

namespace LsTest
{

// A block that uses every pool, every multiname and trait kind, optional parameters and parameter
// names, metadata, a protected namespace, an interface, a forward type name and exception tables.
// The classes implement the interface, so the block also loads into a machine. copies repeats the
// classes (with their methods and bodies) to scale the block.
AbcAssembler MakeSampleAbc(int copies = 1);

} // namespace LsTest

#pragma once
// The containers and strings assume the heap serves every block; when it does not (only when the
// system itself is out of memory) they say so clearly instead of writing through a null block.
#include <cassert>
#include <cstddef>
#include <cstdio>

namespace Lodestone::Detail
{

[[gnu::cold]] inline void ReportRefusedBlock(const char* who, size_t bytes)
{
    std::fprintf(stderr, "Lodestone: %s: the heap refused a block of %zu bytes\n", who, bytes);
    assert(!"the heap refused a block");
}

} // namespace Lodestone::Detail

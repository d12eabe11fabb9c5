#pragma once
// The containers and strings assume the heap serves every block; when it does not (only when the
// system itself is out of memory) they say so clearly instead of writing through a null block.
#include <cassert>
#include <cstddef>
#include <cstdio>

namespace Lodestone::Detail
{

// While one lives on a thread, refusals there are expected (a test's refusing heap): still reported,
// but assertion builds do not stop at them, so the callers' failure paths run in every build.
inline thread_local int ExpectedRefusals = 0;
struct ExpectRefusedBlocks
{
    ExpectRefusedBlocks() { ++ExpectedRefusals; }
    ~ExpectRefusedBlocks() { --ExpectedRefusals; }
    ExpectRefusedBlocks(const ExpectRefusedBlocks&) = delete;
    ExpectRefusedBlocks& operator=(const ExpectRefusedBlocks&) = delete;
};

[[gnu::cold]] inline void ReportRefusedBlock(const char* who, size_t bytes)
{
    std::fprintf(stderr, "Lodestone: %s: the heap refused a block of %zu bytes\n", who, bytes);
    assert(ExpectedRefusals > 0 || !"the heap refused a block");
}

} // namespace Lodestone::Detail

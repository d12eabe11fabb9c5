#pragma once
#include <cstddef>

namespace port::sys
{
// Asks the system to back the whole 2 MB pages inside a large block with huge pages, so that filling
// a fresh block takes a few page faults instead of one per 4 KB. Only a hint: nothing changes where
// the system does not offer it.
void adviseLargeBlock(void* block, size_t size);
} // namespace port::sys

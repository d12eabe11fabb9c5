// Bytes as an edit program on a styled-text document (UTF-8 and UTF-16 texts, hostile positions,
// format masks); aborts when an invariant breaks.
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/text/EditProgram.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    const std::string problem = LsTest::EditProgram(data, size).Run();
    if (!problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

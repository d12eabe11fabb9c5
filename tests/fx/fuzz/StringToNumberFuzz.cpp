// parseFloat over arbitrary bytes: never reads past the size and reports a position inside it.
#include "fx/ASUtils.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // An exact-size copy, so any read past the end is caught.
    std::vector<char> text(data, data + size);
    unsigned pos = ~0u;
    Lodestone::Fx::NumberUtil::StringToNumber(text.data(), unsigned(size), &pos);
    if (pos > size) std::abort();
    return 0;
}

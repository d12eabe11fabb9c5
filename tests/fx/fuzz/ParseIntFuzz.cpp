// parseInt over arbitrary bytes; the first byte chooses the radix (0 to 37).
#include "fx/ASUtils.h"

#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    unsigned radix = data[0] % 38;
    std::vector<char> text(data + 1, data + size);
    unsigned pos = ~0u;
    double v = Lodestone::Fx::NumberUtil::ParseInt(text.data(), unsigned(text.size()), radix, &pos);
    if (pos > text.size()) std::abort();
    if (!std::isnan(v) && v != std::trunc(v)) std::abort();
    return 0;
}

// The four MPEG-2 block decoders and the oracle on arbitrary bits in an exactly sized buffer: every
// variant must leave what the oracle leaves, and the float output must be the 16-bit one scaled.
// Four header bytes pick the call: coded blocks, scan and table; quantiser scale; bit offset and DC
// multiplier; DC predictor. Seeds are the block layer's edge rows.
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 4 || size > 4096) return 0;
    vixtest::M2vBlockSetup s;
    s.pattern = input[0] & 63;
    s.alternateScan = (input[0] >> 6) & 1;
    s.intraVlcFormat = input[0] >> 7;
    s.quantiserScale = input[1] % 113;
    s.bitOffset = input[2] & 31;
    s.dcMultiplier = 1 << ((input[2] >> 5) & 3);
    s.dcPredictor = int8_t(input[3]) * 16;
    s.bytes.assign(input + 4, input + size); // sized to the data: any read past it is reported
    s.bytes.shrink_to_fit();
    if (s.bytes.size() < 4) return 0;
    const auto start = vixtest::blockContext(s);
    for (bool intra : {true, false})
    {
        auto f = std::make_unique<M2vContext>(), h = std::make_unique<M2vContext>();
        if (!vixtest::checkVariant(*start, vixtest::kBlockVariants[intra ? 0 : 1], f.get()).empty())
            __builtin_trap();
        if (!vixtest::checkVariant(*start, vixtest::kBlockVariants[intra ? 2 : 3], h.get()).empty())
            __builtin_trap();
        if (!vixtest::compareOutputs(*f, *h).empty()) __builtin_trap();
    }
    return 0;
}

#pragma once
// The HQA decoder's tables as single-precision bit patterns (generated: tools/gen_hqa_tables.py).
#include <cstdint>

namespace vixhqa
{

extern const uint32_t ScaleBits[64];
extern const uint32_t RangeBits[16];
extern const uint8_t ResolutionByCurve[57];
extern const uint32_t RatioBits[127];
extern const uint32_t IntensityBits[16];
extern const uint32_t PreRotationBits[128];
extern const uint32_t PostRotationBits[128];
extern const uint32_t FftTwiddleBits[64];

} // namespace vixhqa

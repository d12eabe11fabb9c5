#pragma once
// The generated case-mapping tables behind Std::ToLowerChar and Std::ToUpperChar.
// Each index array holds 256 block entries (0: no mapping in the block, 1: every character
// mapped, else the position of the block's 16-word presence bitmap in the same array).
#include <cstddef>
#include <cstdint>

namespace Lodestone::Std::CaseTables
{

struct CasePair
{
    uint16_t Source;
    uint16_t Target;
};

extern const uint16_t LowerIndex[448];
extern const CasePair LowerPairs[678];
extern const size_t LowerPairCount;
extern const uint16_t UpperIndex[432];
extern const CasePair UpperPairs[642];
extern const size_t UpperPairCount;

} // namespace Lodestone::Std::CaseTables

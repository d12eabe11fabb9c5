#pragma once

#include "fx/load/MovieData.h"

#include <cstdint>
#include <vector>

namespace LsTest
{

// The tag codes of one frame's list, in order: what frame-loop tests compare.
inline std::vector<uint32_t> TagCodes(const Lodestone::Fx::FrameTagList& list)
{
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < list.TagCount; ++i)
        codes.push_back(list.pTagArray[i]->GetTagCode());
    return codes;
}

} // namespace LsTest

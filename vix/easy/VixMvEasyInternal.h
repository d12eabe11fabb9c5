#pragma once
// What the easy player's source files share: the error out-parameter and the report.
#include "vix/base/VixBase.h"

#include <atomic>
#include <cstdint>

// 1: the decoding setup is torn down at every end of play; 0: kept until the player goes.
extern std::atomic<int32_t> vixMvEasyTeardownMode;

namespace vixmveasy
{

inline void clear(int32_t* err)
{
    if (err) *err = 0;
}

inline void fail(int32_t* err)
{
    if (err) *err = -1;
}

inline void reportText(const char* text)
{
    vixErr_Notify(VIX_ERR_LEVEL_ERROR, text, 0, 0, nullptr);
}

} // namespace vixmveasy

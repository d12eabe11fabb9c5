// Arbitrary bytes as a date text: the reader and the conversion to a time value. Nothing may read
// out of bounds or overflow; a valid record has a year, a month and a day, and its time value is
// NaN or a whole number within the range, for any local offset.
#include "fx/as3/classes/Date.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace Lodestone::Fx::AS3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Classes::ParsedDate parsed = Classes::ParseDateString(reinterpret_cast<const char*>(data), size);
    if (parsed.valid && !(parsed.yearSeen && parsed.monthSeen && parsed.dateSeen)) std::abort();
    for (const int32_t offset : {0, -28800000, 19800000, INT32_MIN, INT32_MAX})
    {
        const double t = parsed.ToTime(offset);
        if (!parsed.valid && !std::isnan(t)) std::abort();
        if (!std::isnan(t) && (std::fabs(t) > 8.64e15 || t != std::trunc(t))) std::abort();
    }
    return 0;
}

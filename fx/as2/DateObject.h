#pragma once
// The script Date class: an object holding one instant in milliseconds since 1970 UTC with its
// calendar fields decomposed twice, in UTC and in local time (time plus a fixed offset), the 39
// methods and Date.UTC.
//
// The calendar is proleptic Gregorian with floor divisions throughout, so every time value is a
// date, however far from 1970. Sums and products saturate at the 64-bit limits: the most negative
// instant (setTime of NaN) still has a defined local side. Months outside 0 to 11 carry whole
// years. The offset is fixed when the object is made: the host zone's offset at that instant.
#include "fx/as2/Object.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS2
{

struct ClassRow;

namespace DateCalendar
{
inline constexpr int64_t MsPerDay = 86400000;

// Cumulative days at the end of each month, common and leap years.
inline constexpr std::array<std::array<int32_t, 12>, 2> MonthEnds = {{
    {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
}};

constexpr bool IsLeapYear(int64_t y)
{
    // Zero remainders: the sign of a negative year does not matter.
    return (y & 3) == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Days from 1970-01-01 to the first of January of year.
int64_t DayFromYear(int64_t year);

// The first day of month (0 to 11) in a year of that leap state, counted from the first of January.
constexpr int32_t MonthStart(bool leap, int32_t month)
{
    return month == 0 ? 0 : MonthEnds[leap][size_t(month - 1)];
}

constexpr int32_t MonthOfDay(bool leap, int32_t dayOfYear)
{
    // No month is longer than 31 days: the estimate is the month or the one before.
    int32_t m = dayOfYear / 31;
    if (m > 11) m = 11;
    while (m < 11 && dayOfYear >= MonthEnds[leap][size_t(m)])
        ++m;
    return m;
}

// 0 is Sunday.
int32_t WeekDay(int64_t time);
} // namespace DateCalendar

class DateObject : public Object
{
public:
    // One side's time value and its decomposition.
    struct Side
    {
        int64_t Time;
        int32_t MsOfDay;   // 0 to 86399999
        int32_t Year;      // full year
        int32_t DayOfYear; // 0-based
    };

    DateObject(RefCountCollector* collector, int64_t time, int32_t offset);

    int GetObjectType() const override { return ObjectType_Date; }

    // Fixes the offset (milliseconds east of UTC) and sets the time.
    void Reset(int64_t time, int32_t offset);
    // Stores time and refreshes both sides.
    void SetTime(int64_t time);
    int64_t GetTime() const { return Utc.Time; }
    int32_t GetOffset() const { return Offset; }
    const Side& GetSide(bool utc) const { return utc ? Utc : Local; }

    static Side Decompose(int64_t time);

private:
    Side Utc{};
    Side Local{};
    int32_t Offset = 0;
};

// The host zone's offset east of UTC at an instant, in milliseconds (0 when it cannot be told).
int32_t HostOffsetAt(int64_t time);

// Class id 20: the 39 prototype methods, UTC, and the constructor: no argument takes the clock,
// one argument is the time value, two or more are local year, month, date, hours, minutes,
// seconds and milliseconds.
extern const ClassRow DateClassRow;

} // namespace Lodestone::Fx::AS2

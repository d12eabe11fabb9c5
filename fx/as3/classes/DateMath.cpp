// Calendar arithmetic of the Date class: time values to fields and back, and the local offsets.
#include "fx/FloatToInt.h"
#include "fx/as3/classes/Date.h"
#include "fx/as3/vm/Value.h"
#include "port/crt/TimeServices.h"

#include <cmath>
#include <limits>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const int32_t* MonthRow(int32_t year)
{
    return MonthEndDays[IsLeapYear(year) ? 1 : 0];
}

double DaysBeforeMonth(int32_t year, int32_t month)
{
    return month == 0 ? 0.0 : double(MonthRow(year)[month - 1]);
}

// Year and day within it, as the month and date lookups take them.
void YearAndDay(double t, int32_t& year, int32_t& day)
{
    const double y = YearFromTime(t);
    year = TruncateToInt32(y);
    day = TruncateToInt32(std::floor(t / msPerDay) - DayFromYear(y));
}

} // namespace

const int32_t MonthEndDays[2][12] = {
    {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

double PositiveMod(double a, double b)
{
    double r = std::fmod(a, b);
    if (r < 0) r += b;
    return r;
}

double DayFromYear(double y)
{
    return std::floor(std::floor((y - 1969) * 0.25) + (y - 1970) * 365 - std::floor((y - 1901) / 100) +
                      std::floor((y - 1601) / 400));
}

double TimeFromYear(double y)
{
    return DayFromYear(y) * msPerDay;
}

// Remainders of negative years keep the dividend's sign, as in truncated division.
bool IsLeapYear(int32_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

namespace
{

// Times within the range (offsets included) convert in integers, by 400-year eras of days counted
// from a March 1st so that the leap day ends each year; false beyond it, or for NaN.
bool CivilFromTime(double t, int64_t& year, int32_t& month, int32_t& date)
{
    if (!(std::fabs(t) <= 2 * MaxTimeMagnitude)) return false;
    // Shifted by whole days and whole eras so that every division is of a non-negative number.
    constexpr int64_t DayShift = 250000000; // days: more than the range holds
    constexpr uint64_t EraShift = 2000;     // 400-year eras: more than DayShift days
    int64_t ms = int64_t(t);
    if (double(ms) > t) --ms; // floor of a fraction below zero
    const int64_t days = int64_t(uint64_t(ms + DayShift * 86400000) / 86400000) - DayShift;
    const uint64_t z = uint64_t(days + 719468 + int64_t(EraShift * 146097));
    const uint64_t era = z / 146097;
    const uint64_t dayOfEra = z - era * 146097;
    const uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const uint64_t mp = (5 * dayOfYear + 2) / 153;
    date = int32_t(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = int32_t(mp < 10 ? mp + 2 : mp - 10);
    year = int64_t(yearOfEra + era * 400) - int64_t(EraShift * 400) + (month <= 1);
    return true;
}

} // namespace

// The year y with TimeFromYear(y) <= t < TimeFromYear(y + 1); beyond the range, the bisection
// between the estimates of 365- and 366-day years.
double YearFromTime(double t)
{
    int64_t year;
    int32_t month, date;
    if (CivilFromTime(t, year, month, date)) return double(year);
    const int64_t a = 1970 + int64_t(TruncateToInt32(std::floor(t / 31536000000.0)));
    const int64_t b = 1970 + int64_t(TruncateToInt32(std::floor(t / 31622400000.0)));
    int64_t lo = a < b ? a : b;
    int64_t hi = a < b ? b : a;
    if (lo == hi) return double(lo);
    while (hi > lo)
    {
        const int64_t mid = (lo + hi) / 2;
        if (TimeFromYear(double(mid)) > t)
            hi = mid - 1;
        else
        {
            lo = mid + 1;
            if (TimeFromYear(double(lo)) > t) return double(mid);
        }
    }
    return double(lo);
}

int32_t MonthFromDayInYear(int32_t year, int32_t dayInYear)
{
    const int32_t* row = MonthRow(year);
    int32_t m = dayInYear < row[5] ? 0 : 6;
    const int32_t end = m + 6;
    for (; m < end; ++m)
        if (dayInYear < row[m]) return m;
    return 12;
}

// Beyond the range: the year, then the month and day through the month table.
CivilDate CivilDateFromTime(double t)
{
    int64_t civilYear;
    int32_t civilMonth, civilDate;
    if (CivilFromTime(t, civilYear, civilMonth, civilDate))
        return {double(civilYear), double(civilMonth), double(civilDate)};
    int32_t year, day;
    YearAndDay(t, year, day);
    const int32_t m = MonthFromDayInYear(year, day);
    return {double(year), double(m), m == 0 ? double(day) + 1 : double(day) - MonthRow(year)[m - 1] + 1};
}

double MonthFromTime(double t)
{
    return CivilDateFromTime(t).month;
}

double DateFromTime(double t)
{
    return CivilDateFromTime(t).date;
}

double WeekDay(double t)
{
    int32_t d = TruncateToInt32(std::fmod(std::floor(t / msPerDay) + 4, 7));
    if (d < 0) d += 7;
    return double(d);
}

double MakeTime(double hours, double minutes, double seconds, double ms)
{
    if (!std::isfinite(hours + minutes + seconds + ms)) return NaN;
    return std::trunc(minutes) * msPerMinute + std::trunc(hours) * msPerHour +
           std::trunc(seconds) * msPerSecond + std::trunc(ms);
}

double MakeDay(double year, double month, double date)
{
    if (!std::isfinite(year + month + date)) return NaN;
    const double m = double(TruncateToInt32(month));
    const double ym = std::floor(m / 12) + double(TruncateToInt32(year));
    double mn = std::fmod(m, 12);
    if (mn < 0) mn += 12;
    return DayFromYear(ym) + DaysBeforeMonth(TruncateToInt32(ym), int32_t(mn)) +
           double(TruncateToInt32(date)) - 1;
}

double TimeClip(double x)
{
    if (!std::isfinite(x) || std::fabs(x) > MaxTimeMagnitude) return NaN;
    return std::trunc(x) + 0.0; // +0.0 turns -0 into 0
}

int32_t DaylightSavingTA(double t)
{
    if (t != t) return 0;
    return port::crt::isDaylightSaving(TruncateToInt64(t / 1000)) ? DaylightSavingMs : 0;
}

CurrentDate GetCurrentTime()
{
    const port::crt::CurrentTime now = port::crt::currentTime();
    return {double(now.timeMs), now.standardOffsetMs, now.daylight ? DaylightSavingMs : 0};
}

namespace
{

// With dst, the cache takes the daylight offset of t and t becomes local time.
double ToLocal(double t, int32_t tza, int32_t* dst)
{
    if (!dst) return t;
    *dst = DaylightSavingTA(t);
    return t + *dst + tza;
}

// Takes tza + *dst off a local time, then clips.
double FromLocal(double x, int32_t tza, const int32_t* dst)
{
    if (dst) x -= double(int64_t(tza) + *dst);
    return TimeClip(x);
}

} // namespace

DateParts DecomposeDate(double t, int32_t tza, int32_t* dst)
{
    DateParts parts;
    parts.tza = tza;
    parts.dst = dst;
    t = ToLocal(t, tza, dst);
    parts.Fields[0] = YearFromTime(t);
    parts.Fields[1] = MonthFromTime(t);
    parts.Fields[2] = DateFromTime(t);
    parts.timeInDay = PositiveMod(t, msPerDay);
    return parts;
}

TimeParts DecomposeTime(double t, int32_t tza, int32_t* dst)
{
    TimeParts parts;
    parts.tza = tza;
    parts.dst = dst;
    t = ToLocal(t, tza, dst);
    parts.Fields[0] = PositiveMod(std::floor(t / msPerHour), 24);
    parts.Fields[1] = PositiveMod(std::floor(t / msPerMinute), 60);
    parts.Fields[2] = PositiveMod(std::floor(t / msPerSecond), 60);
    parts.Fields[3] = PositiveMod(t, 1000);
    parts.day = std::floor(t / msPerDay);
    return parts;
}

namespace
{

// Local fields take the daylight offset of their own time (read as if it were UTC, as the
// constructor does): the offset of the time before the change would move the result by an hour
// whenever a setter crosses a daylight-saving change.
double LocalOrUTCToTime(double x, int32_t tza, int32_t* dst)
{
    if (dst) *dst = DaylightSavingTA(x);
    return FromLocal(x, tza, dst);
}

} // namespace

double DateParts::ToTime() const
{
    return LocalOrUTCToTime(MakeDay(Fields[0], Fields[1], Fields[2]) * msPerDay + timeInDay, tza, dst);
}

double TimeParts::ToTime() const
{
    return LocalOrUTCToTime(day * msPerDay + MakeTime(Fields[0], Fields[1], Fields[2], Fields[3]), tza, dst);
}

double MakeDateFromArgs(unsigned argc, const Value* argv, int32_t tza, int32_t* dst)
{
    if (argc < 2) return NaN;
    double year, month;
    if (!argv[0].ToNumber(year)) return 0;
    // An unsigned test: negative years stay as they are.
    if (uint32_t(TruncateToInt32(year)) <= 99) year += 1900;
    if (!argv[1].ToNumber(month)) return 0;
    double date = 1;
    if (argc >= 3 && !argv[2].ToNumber(date)) return 0;
    double time[4] = {0, 0, 0, 0};
    for (unsigned i = 3; i < argc && i < 7; ++i)
    {
        double v;
        if (!argv[i].ToNumber(v)) return 0;
        time[i - 3] = double(TruncateToInt32(v));
    }
    const double x = MakeDay(year, month, date) * msPerDay + MakeTime(time[0], time[1], time[2], time[3]);
    // The daylight offset of the local fields read as if they were UTC.
    if (dst) *dst = DaylightSavingTA(x);
    return FromLocal(x, tza, dst);
}

} // namespace Lodestone::Fx::AS3::Classes

#include "port/crt/TimeServices.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace port::crt
{

namespace
{

std::atomic<uint64_t> LocalTimeCalls{0};

bool localTime(int64_t seconds, std::tm& out)
{
    LocalTimeCalls.fetch_add(1, std::memory_order_relaxed);
    const time_t t = time_t(seconds);
    if (int64_t(t) != seconds) return false;
    return localtime_r(&t, &out) != nullptr;
}

int32_t standardOffsetOf(const std::tm& tm)
{
    long offset = tm.tm_gmtoff;
    if (tm.tm_isdst > 0) offset -= 3600;
    return int32_t(offset * 1000);
}

} // namespace

int64_t currentTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t standardOffsetMs()
{
    tzset();
    std::tm tm{};
    if (!localTime(currentTimeMs() / 1000, tm)) return 0;
    return standardOffsetOf(tm);
}

namespace
{

// Days from 1970-01-01 to year-01-01 (proleptic Gregorian).
int64_t daysToYear(int64_t year)
{
    const int64_t y = year - 1;
    return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

bool isLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t yearOf(int64_t seconds)
{
    int64_t year = 1970 + seconds / 31556952;
    while (daysToYear(year) * 86400 > seconds)
        --year;
    while (daysToYear(year + 1) * 86400 <= seconds)
        ++year;
    return year;
}

// Seconds that move an instant of an earlier year into the first year from now whose calendar is
// the same (leap or not, same weekday on January 1), where the zone's present rules hold.
int64_t presentRulesShift(int64_t seconds)
{
    const int64_t year = yearOf(seconds);
    const int64_t now = yearOf(currentTimeMs() / 1000);
    if (year >= now) return 0;
    const int64_t weekday = ((daysToYear(year) % 7) + 7) % 7;
    for (int64_t y = now; y < now + 400; ++y)
        if (isLeap(y) == isLeap(year) && ((daysToYear(y) % 7) + 7) % 7 == weekday)
            return (daysToYear(y) - daysToYear(year)) * 86400;
    return 0;
}

} // namespace

bool isDaylightSaving(int64_t seconds)
{
    if (seconds < 0 || seconds > LatestLocalSeconds) return false;
    std::tm tm{};
    return localTime(seconds + presentRulesShift(seconds), tm) && tm.tm_isdst > 0;
}

CurrentTime currentTime()
{
    tzset();
    CurrentTime now;
    now.timeMs = currentTimeMs();
    std::tm tm{};
    // Seconds are floored so that a time just before the epoch reads the right instant.
    const int64_t seconds = now.timeMs >= 0 ? now.timeMs / 1000 : -((-now.timeMs + 999) / 1000);
    if (localTime(seconds, tm))
    {
        now.standardOffsetMs = standardOffsetOf(tm);
        now.daylight = tm.tm_isdst > 0;
    }
    return now;
}

uint64_t localTimeCallCount()
{
    return LocalTimeCalls.load(std::memory_order_relaxed);
}

TimeZoneOverride::TimeZoneOverride(const char* zone)
{
    if (const char* old = std::getenv("TZ"))
    {
        Saved = old;
        HadValue = true;
    }
    setenv("TZ", zone, 1);
    tzset();
}

TimeZoneOverride::~TimeZoneOverride()
{
    if (HadValue)
        setenv("TZ", Saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace port::crt

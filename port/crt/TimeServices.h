#pragma once
// The host's clock and local-time rules for script dates.
//
// Offsets are milliseconds east of UTC. The standard offset leaves daylight saving out: a zone on
// summer time still reports its winter offset. The daylight flag is asked per instant under the
// zone's present rules, whatever the year (recorded script output depends on it), and is off before
// 1970 and after the year 3000, where the original local-time conversion fails.
//
// Threading: any thread, except that TimeZoneOverride changes the process environment and belongs
// to single-threaded tests. Errors: a failed local-time conversion counts as "no daylight saving".
#include <cstdint>
#include <string>

namespace port::crt
{

// Milliseconds since 1970-01-01 00:00:00 UTC (the real-time clock).
int64_t currentTimeMs();

// The zone's standard offset east of UTC, in milliseconds, as the zone stands now.
int32_t standardOffsetMs();

// Whether daylight saving is in effect at seconds since the epoch.
bool isDaylightSaving(int64_t seconds);
inline constexpr int64_t LatestLocalSeconds = 32535215999; // 3000-12-31 23:59:59 UTC

// The current time with the zone's standard offset and daylight flag, from one local-time query.
struct CurrentTime
{
    int64_t timeMs = 0;
    int32_t standardOffsetMs = 0;
    bool daylight = false;
};
CurrentTime currentTime();

// How many local-time conversions the services above made in this process.
uint64_t localTimeCallCount();

// Sets TZ (and re-reads it) for its lifetime; restores the earlier value, or its absence, after.
class TimeZoneOverride
{
public:
    explicit TimeZoneOverride(const char* zone);
    ~TimeZoneOverride();
    TimeZoneOverride(const TimeZoneOverride&) = delete;
    TimeZoneOverride& operator=(const TimeZoneOverride&) = delete;

private:
    std::string Saved;
    bool HadValue = false;
};

} // namespace port::crt

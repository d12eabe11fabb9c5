// The host's clock and zone rules as script dates use them: standard offsets east and west, whole
// and half hours, whatever the season; the daylight flag per instant; the zone override and the
// count of local-time queries.
#include "port/crt/TimeServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

// 2021-01-15 and 2021-07-15, 12:00 UTC.
constexpr int64_t Winter = 1610712000;
constexpr int64_t Summer = 1626350400;

TEST(TimeServices, StandardOffsetAndDaylightPerZone)
{
    const struct Case
    {
        const char* Zone;
        int32_t StandardMs;
        bool WinterDaylight, SummerDaylight;
    } cases[] = {
        {"UTC", 0, false, false},
        {"America/Los_Angeles", -8 * 3600000, false, true},
        {"Europe/Berlin", 3600000, false, true},
        {"Asia/Kolkata", 19800000, false, false},
        {"America/St_Johns", -12600000, false, true},
        {"Australia/Sydney", 10 * 3600000, true, false}, // summer in January
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Zone);
        port::crt::TimeZoneOverride zone(c.Zone);
        EXPECT_EQ(port::crt::standardOffsetMs(), c.StandardMs);
        EXPECT_EQ(port::crt::currentTime().standardOffsetMs, c.StandardMs);
        EXPECT_EQ(port::crt::isDaylightSaving(Winter), c.WinterDaylight);
        EXPECT_EQ(port::crt::isDaylightSaving(Summer), c.SummerDaylight);
    }
}

// Every year follows the zone's present rules; before 1970 and after 3000 there is no daylight time.
TEST(TimeServices, DaylightFollowsThePresentRulesInEveryYear)
{
    const struct Case
    {
        const char* Zone;
        const char* When;
        int64_t Seconds;
        bool Daylight;
    } cases[] = {
        {"America/Los_Angeles", "1999-04-03 20:00 UTC (its own rules: not yet)", 923169600, true},
        {"America/Los_Angeles", "1970-04-04 01:00 UTC", 8038800, true},
        {"America/Los_Angeles", "2006-03-20 20:00 UTC", 1142884800, true},
        {"America/Los_Angeles", "1998-11-01 20:00 UTC", 909950400, false},
        {"America/Los_Angeles", "1999-01-15 20:00 UTC", 916430400, false},
        {"America/Los_Angeles", "1969-07-01 20:00 UTC", -15825600, false},
        {"America/Los_Angeles", "3001-07-01 20:00 UTC", 32550926400, false},
        {"America/Los_Angeles", "3000-07-01 20:00 UTC", 32519390400, true},
        {"Australia/Sydney", "1985-01-15 00:00 UTC", 474595200, true},
        {"Asia/Kolkata", "1943-07-01 00:00 UTC (war time, before 1970)", -836438400, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Zone) + " " + c.When);
        port::crt::TimeZoneOverride zone(c.Zone);
        EXPECT_EQ(port::crt::isDaylightSaving(c.Seconds), c.Daylight);
    }
}

TEST(TimeServices, TheOverrideRestoresTheZoneBeforeIt)
{
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    {
        port::crt::TimeZoneOverride outer("Asia/Kolkata");
        {
            port::crt::TimeZoneOverride inner("America/Los_Angeles");
            EXPECT_EQ(port::crt::standardOffsetMs(), -8 * 3600000);
        }
        EXPECT_STREQ(std::getenv("TZ"), "Asia/Kolkata");
        EXPECT_EQ(port::crt::standardOffsetMs(), 19800000);
    }
    const char* after = std::getenv("TZ");
    EXPECT_EQ(before != nullptr, after != nullptr);
    if (after) EXPECT_EQ(saved, after);
}

TEST(TimeServices, ClockAndQueryCount)
{
    const int64_t a = port::crt::currentTimeMs();
    const int64_t b = port::crt::currentTimeMs();
    EXPECT_GE(b, a);
    const uint64_t calls = port::crt::localTimeCallCount();
    (void)port::crt::isDaylightSaving(0);
    (void)port::crt::currentTime();
    EXPECT_EQ(port::crt::localTimeCallCount(), calls + 2);
    // Instants far beyond the calendar's range are no daylight time, not a failure.
    EXPECT_FALSE(port::crt::isDaylightSaving(INT64_MAX));
    EXPECT_FALSE(port::crt::isDaylightSaving(INT64_MIN));
}

} // namespace

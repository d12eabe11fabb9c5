// The compiled Date program (tests/fx/as3/vm/data/royale/Dates.as) through the runner under four
// zones, whole and half hours east and west: the local text forms and getters follow the zone and
// its daylight saving of the date shown, everything in UTC stays the same.
#include "fx/as3/runner/ScriptRunner.h"
#include "port/crt/TimeServices.h"
#include "tests/fx/as3/runner/CapturedRun.h"

#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Lodestone::Fx::AS3;

namespace
{

class DateProgramTest : public LsTest::HeapFixture
{
};

// The lines after the zone's own.
const char* const SameInEveryZone = "true true\n"
                                    "946598400000 8640000000000000 NaN\n"
                                    "28800000 -59958144000000 NaN\n"
                                    "946814400000 NaN -62324985600000\n"
                                    "Thu Feb 29 13:34:56 2024 UTC 789\n"
                                    "1740836096789 2025 2 1740790923004\n"
                                    "Invalid Date Invalid Date NaN NaN NaN\n"
                                    "0 1970\n"
                                    "1999 -5 0\n"
                                    "string 86400000 true Invalid Date\n";

TEST_F(DateProgramTest, TracesTheZonesLocalTimes)
{
    const struct Zone
    {
        const char* Name;
        const char* Lines;
    } zones[] = {
        {"UTC", "Thu Jan 1 00:00:00 GMT+0000 1970\n"
                "Thu Jan 1 1970 | 00:00:00 GMT+0000 | Thu Jan 1 00:00:00 1970 UTC\n"
                "0 0 0 4\n"
                "Wed Apr 12 15:30:17 GMT+0000 2006 2006 3 12 3 15 30 17 250\n"},
        {"America/Los_Angeles", "Wed Dec 31 16:00:00 GMT-0800 1969\n"
                                "Wed Dec 31 1969 | 16:00:00 GMT-0800 | Thu Jan 1 00:00:00 1970 UTC\n"
                                "480 480 16 3\n"
                                "Wed Apr 12 15:30:17 GMT-0700 2006 2006 3 12 3 15 30 17 250\n"},
        {"Asia/Kolkata", "Thu Jan 1 05:30:00 GMT+0530 1970\n"
                         "Thu Jan 1 1970 | 05:30:00 GMT+0530 | Thu Jan 1 00:00:00 1970 UTC\n"
                         "-330 -330 5 4\n"
                         "Wed Apr 12 15:30:17 GMT+0530 2006 2006 3 12 3 15 30 17 250\n"},
        {"America/St_Johns", "Wed Dec 31 20:30:00 GMT-0330 1969\n"
                             "Wed Dec 31 1969 | 20:30:00 GMT-0330 | Thu Jan 1 00:00:00 1970 UTC\n"
                             "210 210 20 3\n"
                             "Wed Apr 12 15:30:17 GMT-0230 2006 2006 3 12 3 15 30 17 250\n"},
    };
    const std::string path = std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/vm/data/royale/dates.swf";
    for (const Zone& z : zones)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << z.Name << (specialise ? "" : " by name"));
            port::crt::TimeZoneOverride zone(z.Name);
            const LsTest::CapturedRun run = LsTest::RunCaptured(path, specialise);
            // The script runs, then the runner constructs the main class.
            EXPECT_EQ(run.Exit, ScriptRunner::Exit_Ok);
            EXPECT_EQ(run.Out, std::string(z.Lines) + SameInEveryZone);
        }
}

} // namespace

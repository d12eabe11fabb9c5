/*
 * Checks the system record that SystemInformation builds from the machine and the locale, the log
 * lines written while building it, the user agent and the parsing of available memory. The record
 * is kept after the first build, so tests that need a fresh one go through buildWithLocale, which
 * sets the environment, resets the kept state and captures the log. Figures that differ between
 * machines are compared with the record itself or with the system's own report.
 */
#include "services/SystemInformation.h"
#include "services/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{
// Builds the record afresh with the given LANG (LC_ALL unset) and returns its log.
std::string buildWithLocale(const char* lang, Json::Value& record)
{
    // LC_ALL takes precedence over LANG, so a value inherited from the shell would hide the one
    // under test.
    unsetenv("LC_ALL");
    setenv("LANG", lang, 1);
    Logger::getInstance()->resetForTest();
    // Without this reset the kept record would come back with the earlier locale and no log lines.
    SystemInformation::resetSystemRecordForTest();
    CaptureStdout();
    record = SystemInformation::buildSystemRecord();
    return GetCapturedStdout();
}
} // namespace

TEST(SystemInformation, RecordIsBuiltOnceWithItsLogLinesInOrder)
{
    Json::Value record;
    std::string log = buildWithLocale("en_US.UTF-8", record);

    const Json::Value& system = record["System"];
    EXPECT_EQ(system["name"], "Win");
    EXPECT_EQ(system["fidelity"], "HIGH");
    EXPECT_EQ(system["OSMachine"], "64 bits");
    EXPECT_FALSE(system["OSVersion"].asString().empty());
    EXPECT_EQ(system["CPUCores"], Json::UInt(std::thread::hardware_concurrency()));
    EXPECT_GT(system["Memory"]["total"].asUInt(), 0u);
    EXPECT_LE(system["Memory"]["available"].asUInt(), system["Memory"]["total"].asUInt());
    EXPECT_EQ(record["Locale"]["name"], "en-US");
    EXPECT_EQ(record["Locale"]["display"], "en-US");
    EXPECT_EQ(record["Locale"]["language"], "en");
    EXPECT_EQ(record["Locale"]["country"], "US");
    EXPECT_EQ(record["Displays"], Json::Value(Json::arrayValue));
    EXPECT_EQ(record["Renderer"]["name"], "Direct/X");

    // The OS version, core count and memory sizes depend on the machine, so they are taken from
    // the record; the test fixes the text around them and the order of the lines.
    std::string expected = "[Platform] System Name => Win\n\n"
                           "[Platform] System Fidelity => HIGH\n\n"
                           "[Platform] System OSMachine => 64 bits\n\n"
                           "[Platform] System OSVersion => " +
                           system["OSVersion"].asString() + "\n\n" + "[Platform] System CPUCores => " +
                           std::to_string(system["CPUCores"].asUInt()) + "\n\n" +
                           "[Platform] System Total Memory => " +
                           std::to_string(system["Memory"]["total"].asUInt()) + "\n\n" +
                           "[Platform] System Available Memory => " +
                           std::to_string(system["Memory"]["available"].asUInt()) + "\n\n" +
                           "[Platform] Locale Name => en-US\n\n"
                           "[Platform] Locale Language => en\n\n"
                           "[Platform] Locale Coiuntry => US\n\n";
    EXPECT_EQ(log, expected);

    // Later calls: the same record, no log lines, whatever the environment says now.
    setenv("LANG", "fr_FR.UTF-8", 1);
    // Captured separately, so an empty log shows that the second call built nothing. The French
    // locale set just before must not show in the record either.
    CaptureStdout();
    Json::Value again = SystemInformation::buildSystemRecord();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(again, record);
}

TEST(SystemInformation, LocaleWithoutDashHasNoLanguageOrCountry)
{
    Json::Value record;
    std::string log = buildWithLocale("eo", record);
    EXPECT_EQ(record["Locale"]["name"], "eo");
    EXPECT_FALSE(record["Locale"].isMember("language"));
    EXPECT_FALSE(record["Locale"].isMember("country"));
    EXPECT_NE(log.find("[Platform] Locale Name => eo\n"), std::string::npos);
    EXPECT_EQ(log.find("Locale Language"), std::string::npos);

    // The C locale tells nothing about the user: an empty name.
    log = buildWithLocale("C.UTF-8", record);
    EXPECT_EQ(record["Locale"]["name"], "");
    EXPECT_FALSE(record["Locale"].isMember("language"));
    // Drops the record with the empty locale name, so a later test in this process does not get
    // it.
    SystemInformation::resetSystemRecordForTest();
}

TEST(SystemInformation, UserAgentKeepsTheSystemsPlatform)
{
    std::string agent = SystemInformation::getUserAgent();
    // rfind with position 0 matches only at the start, so this is a prefix check. What follows the
    // prefix is left open, and the next line checks just the last six characters.
    EXPECT_EQ(agent.rfind("BantrelGames/1.00 libcurl/", 0), 0u) << agent;
    EXPECT_EQ(agent.substr(agent.size() - 6), " (Win)") << agent;
}

// The text is in kB and the result in bytes, so 8000000 kB becomes 8000000 x 1024 = 8192000000.
// The second argument, 7 here, is returned when no usable figure is found; a figure of 0 is valid
// and does not trigger it.
TEST(SystemInformation, AvailableMemoryIsTheKernelsEstimateNotFreeRam)
{
    struct Case
    {
        const char* Text;
        uint64_t Expected;
    } cases[] = {
        {"MemTotal:       16000000 kB\nMemFree:  1000 kB\nMemAvailable:    8000000 kB\n", 8000000ull << 10},
        {"MemAvailable: 0 kB\n", 0},
        {"MemTotal: 100 kB\nMemFree: 50 kB\n", 7},         // no line (very old kernels): the fallback
        {"MemAvailable: kB\n", 7},                         // no number
        {"MemAvailable: 99999999999999999999999 kB\n", 7}, // too large to be true
        {"", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(SystemInformation::availableMemoryFromMeminfo(c.Text, 7), c.Expected);
    }

    // The record carries the system's own figure (it moves a little between the two reads).
    Json::Value record;
    buildWithLocale("en_US.UTF-8", record);
    std::ifstream in("/proc/meminfo");
    std::string name;
    uint64_t kb = 0, availableKb = 0;
    std::string unit;
    // Each round takes a name and its number, then getline drops the rest of the line, so lines
    // with and without a unit both leave the stream at the next name.
    while (in >> name >> kb)
    {
        if (name == "MemAvailable:") availableKb = kb;
        std::getline(in, unit);
    }
    ASSERT_GT(availableKb, 0u);
    const double reported = record["System"]["Memory"]["available"].asDouble();
    // Shifting kB right by 10 gives MiB, the unit of the record: 8000000 kB becomes 7812. The
    // tolerance for that value would be 256 + 390.6, about 647 MiB.
    const double expected = double(availableKb >> 10);
    EXPECT_NEAR(reported, expected, 256.0 + expected * 0.05);
}

/*
 * Checks how command line texts become typed JSON values, how they are logged and how they are
 * read back. init takes key=value texts, picks a type from the look of each value, stores the pair
 * and prints a line that the tests capture from standard output. get and getString then read the
 * store and fall back to the caller's default.
 */
#include "services/CommandLineConfig.h"
#include "services/Logger.h"

#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(CommandLineConfig, TypesEachValueByItsLook)
{
    struct Case
    {
        const char* text;
        const char* key;   // nullptr: the text is no pair and is skipped silently
        Json::Value value; // the stored value
        const char* log;
    };
    // Reals pass through single precision, so 0.1 is stored as the nearest float widened to
    // double. The cases fit a split at the equals sign that drops an empty last piece and needs
    // exactly two pieces: "trail=5=" gives two, "novalue=" one and "a=b=c" three. The text with
    // percent signs must be logged unchanged, so it cannot serve as a format string.
    const Case cases[] = {
        {"count=12", "count", 12, "int:  count = 12"},
        {"scale=1.5", "scale", 1.5, "float:  scale = 1.50"},
        {"fast=true", "fast", true, "bool:  fast = true"},
        {"name=Room 1", "name", "Room 1", "string:  name = Room 1"},
        {"code=007", "code", 7, "int:  code = 7"},
        {"neg=-3", "neg", -3.0, "float:  neg = -3.00"}, // a sign is no digit
        {"pos=+3", "pos", 3.0, "float:  pos = 3.00"},
        {"pad= 1", "pad", " 1", "string:  pad =  1"},
        {"shout=TRUE", "shout", "TRUE", "string:  shout = TRUE"},
        {"small=0.1", "small", double(0.1f), "float:  small = 0.10"},
        // Beyond 32 bits the digits are no integer; they read as a real.
        {"big=12345678901", "big", double(12345678901.0f), "float:  big = 12345678848.00"},
        {"huge=1e40", "huge", "1e40", "string:  huge = 1e40"}, // beyond single precision
        {"trail=5=", "trail", 5, "int:  trail = 5"},
        {"=lead", "", "lead", "string:   = lead"},
        {"pct=100%d%", "pct", "100%d%", "string:  pct = 100%d%"},
        {"a=b=c", nullptr, {}, nullptr},
        {"novalue=", nullptr, {}, nullptr},
        {"plain", nullptr, {}, nullptr},
        {"", nullptr, {}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Logger::getInstance()->resetForTest();
        CommandLineConfig config;
        CaptureStdout();
        config.init({c.text});
        std::string out = GetCapturedStdout();
        if (!c.key)
        {
            EXPECT_EQ(out, "");
            EXPECT_EQ(config.values().size(), 0u);
            continue;
        }
        // The default is a string found in no case, so a key that was not stored fails the checks
        // below.
        Json::Value stored = config.get(c.key, Json::Value("absent"));
        EXPECT_EQ(stored.type(), c.value.type());
        EXPECT_EQ(stored, c.value);
        EXPECT_EQ(out, std::string("CommandLineConfig::init found ") + c.log + "\n\n");
    }
}

TEST(CommandLineConfig, LaterPairReplacesEarlierAndBothAreLoggedInOrder)
{
    Logger::getInstance()->resetForTest();
    CommandLineConfig config;
    CaptureStdout();
    config.init({"mode=1", "title=x", "mode=fast"});
    EXPECT_EQ(GetCapturedStdout(), "CommandLineConfig::init found int:  mode = 1\n\n"
                                   "CommandLineConfig::init found string:  title = x\n\n"
                                   "CommandLineConfig::init found string:  mode = fast\n\n");
    // The replacement changes the type as well, from integer to string.
    EXPECT_EQ(config.get("mode", 0), Json::Value("fast"));
}

TEST(CommandLineConfig, AbsentKeysGiveTheDefaultAndGetStringSpellsNumbers)
{
    CommandLineConfig never;
    EXPECT_EQ(never.get("logging", false), Json::Value(false));
    EXPECT_EQ(never.getString("logFile", ""), "");

    Logger::getInstance()->resetForTest();
    CommandLineConfig config;
    // Captured only to keep init's log lines out of the test output.
    CaptureStdout();
    config.init({"logFile=123", "on=true", "name=a.log"});
    GetCapturedStdout();
    EXPECT_EQ(config.get("missing", 42), Json::Value(42));
    EXPECT_EQ(config.getString("missing", "dflt"), "dflt");
    EXPECT_EQ(config.getString("name", ""), "a.log");
    EXPECT_EQ(config.getString("logFile", ""), "123"); // an all-digit value is stored as an integer
    EXPECT_EQ(config.getString("on", ""), "true");
}

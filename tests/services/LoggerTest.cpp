#include "services/Logger.h"
#include "services/CommandLineConfig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void vprintTo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Logger::vprint(format, args);
    va_end(args);
}

// A fresh logger in a temporary current directory.
class LoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Logger::getInstance()->resetForTest();
        char pattern[] = "/tmp/logger-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        previous = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override
    {
        Logger::getInstance()->resetForTest();
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    fs::path dir, previous;
};
} // namespace

TEST(LoggerEscape, DoublesOnlyPercentSignsThatStartNoConversion)
{
    struct Case
    {
        const char* format;
        const char* escaped;
    };
    const Case cases[] = {
        {"%d %s %S %p %x %ld %llu %3d %02d %.2f", "%d %s %S %p %x %ld %llu %3d %02d %.2f"},
        // Flags, width with precision, star and length modifiers form complete conversions.
        {"%-5d|%+d|%#x|%05d|%5.2f|%*d|%.*s|%zu|%hhd|%lc|%ls",
         "%-5d|%+d|%#x|%05d|%5.2f|%*d|%.*s|%zu|%hhd|%lc|%ls"},
        {"100%", "100%%"},
        {"50% done, 7% and 1% of", "50%% done, 7%% and 1%% of"}, // a blank after '%' is prose
        {"%%", "%%%%"},
        {"%%d", "%%%d"}, // the second sign starts a conversion
        {"%5", "%%5"},
        {"%ll", "%%ll"},
        {"%y %k", "%%y %%k"}, // no conversion letter
        {"%n", "%%n"},        // never a store through an argument
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Logger::escapeFormat(c.format), c.escaped);
    }
}

TEST_F(LoggerTest, FormatsConversionsAndPrintsStrayPercentSigns)
{
    CaptureStdout();
    vprintTo("%d%% and %5.2f|%-3d|%s 100%", 7, 1.5, 4, "x");
    vprintTo("done 50% of %d", 8);
    EXPECT_EQ(GetCapturedStdout(), "7%% and  1.50|4  |x 100%\ndone 50% of 8\n");
}

TEST_F(LoggerTest, MessageWhoseFormattingFailsIsWrittenUnformatted)
{
    // In the C locale a non-ASCII wide character cannot be converted, so formatting reports an error.
    const wchar_t name[] = {0xE9, 0};
    CaptureStdout();
    vprintTo("file %ls opened", name);
    vprintTo("after %d", 1);
    EXPECT_EQ(GetCapturedStdout(), "file %ls opened\nafter 1\n");
}

TEST_F(LoggerTest, EveryMessageGetsANewlineAndLongMessagesStayWhole)
{
    std::string big(6000, 'x');
    big[0] = 'A';
    big.back() = 'Z';
    CaptureStdout();
    Logger::print("with newline\n");
    Logger::print("without newline");
    Logger::print("%s", big.c_str());
    EXPECT_EQ(GetCapturedStdout(), "with newline\n\nwithout newline\n" + big + "\n");
}

TEST_F(LoggerTest, ConfigureDecidesWhetherPrintWritesButNotVprint)
{
    struct Case
    {
        const char* pair; // nullptr: "logging" absent
        bool enabled;
    };
    const Case cases[] = {
        {"logging=true", true}, {"logging=1", true},      {"logging=yes", true}, {"logging=TRUE", true},
        {"logging=2.5", true},  {"logging=false", false}, {"logging=0", false},  {nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pair ? c.pair : "(absent)");
        Logger::getInstance()->resetForTest();
        CommandLineConfig config;
        std::vector<std::string> pairs = {"other=1"};
        if (c.pair) pairs.push_back(c.pair);
        CaptureStdout();
        config.init(pairs); // still logged: logging is on until configured
        Logger::getInstance()->configure(config);
        Logger::print("from print %d", 1);
        vprintTo("from the runtime %d", 2);
        std::string out = GetCapturedStdout();
        EXPECT_NE(out.find("CommandLineConfig::init found int:  other = 1\n"), std::string::npos);
        EXPECT_EQ(out.find("from print 1\n") != std::string::npos, c.enabled);
        EXPECT_NE(out.find("from the runtime 2\n"), std::string::npos);
    }
}

TEST_F(LoggerTest, LogFileIsTruncatedRelativeToCurrentDirectoryAndFlushedPerMessage)
{
    {
        std::ofstream(dir / "run.log") << "old content that must go\n";
    }
    CommandLineConfig config;
    CaptureStdout();
    config.init({"logging=true", "logFile=run.log"});
    Logger::getInstance()->configure(config);

    Logger::print("first\n");
    Logger::print("second %d", 2);
    // Read while the file is still open: every message has reached it.
    EXPECT_EQ(readFile(dir / "run.log"), "first\n\nsecond 2\n");

    // A second open changes nothing.
    Logger::getInstance()->openFile("other.log");
    Logger::print("third");
    GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "other.log"));
    EXPECT_EQ(readFile(dir / "run.log"), "first\n\nsecond 2\nthird\n");

    // The crash handler's path reaches the same sinks without the logger's lock.
    CaptureStdout();
    Logger::writeFromSignal("fatal\n");
    EXPECT_EQ(GetCapturedStdout(), "fatal\n\n");
    EXPECT_EQ(readFile(dir / "run.log"), "first\n\nsecond 2\nthird\nfatal\n\n");
}

TEST_F(LoggerTest, UnopenableLogFileLeavesOtherSinksWorking)
{
    CaptureStdout();
    Logger::getInstance()->openFile("missing-folder/run.log");
    Logger::print("still here");
    EXPECT_EQ(GetCapturedStdout(), "still here\n");
    // The failed open does not count as open: a later path works.
    Logger::getInstance()->openFile("run.log");
    CaptureStdout();
    Logger::print("into the file");
    GetCapturedStdout();
    EXPECT_EQ(readFile(dir / "run.log"), "into the file\n");
}

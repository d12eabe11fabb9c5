/*
 * Provokes real crashes in child processes and checks what the crash handler leaves behind. Each
 * death test forks; the child installs the handler and crashes, and the parent checks the signal
 * and the child's stderr, then reads the report from a folder both share. The last test runs in
 * the test process itself and covers which paths install() accepts.
 */
#include "port/crash/CrashReport.h"
#include "port/sys/Thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Writes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
void LogToStderr(const char* path)
{
    std::fprintf(stderr, "Encountered unhandled exception! Writing minidump to %s\n", path);
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CrashReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The threadsafe style would run the test again in a new process, whose own getpid() would
        // name a different folder.
        GTEST_FLAG_SET(death_test_style, "fast"); // the child sees the parent's folder
        Dir = fs::temp_directory_path() / ("crash-" + std::to_string(getpid()));
        fs::create_directories(Dir);
    }
    void TearDown() override
    {
        port::crash::uninstall();
        fs::remove_all(Dir);
    }
    fs::path Dir;
};

// The faulting address comes through a volatile, so the compiler cannot see it is bogus.
volatile uintptr_t gFaultAddress = 16;

// The address 16 is what the report must show as 0x10.
[[gnu::noinline]] void Fault()
{
    volatile int* p = reinterpret_cast<volatile int*>(gFaultAddress);
    *p = 1;
}

TEST_F(CrashReport, SegmentationFaultWritesTheReport)
{
    const fs::path dump = Dir / "crash.dmp";
    const std::string expected = "Encountered unhandled exception! Writing minidump to " + dump.string();
    // A failed install exits with code 3, which is not a death by signal, so it cannot pass for
    // the expected crash.
    EXPECT_EXIT(
        {
            if (!port::crash::install(dump.c_str(), LogToStderr)) std::exit(3);
            Fault();
        },
        testing::KilledBySignal(SIGSEGV), expected);
    std::string report = ReadFile(dump);
    EXPECT_NE(report.find("Fatal signal 11 (SIGSEGV)\nAddress: 0x10\nBacktrace:\n"), std::string::npos)
        << report;
}

TEST_F(CrashReport, AbortIsReportedAndStillAborts)
{
    const fs::path dump = Dir / "abort.dmp";
    // The handler must not swallow the abort: the process still has to die of SIGABRT after the
    // report is written.
    EXPECT_EXIT(
        {
            port::crash::install(dump.c_str(), LogToStderr);
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "Writing minidump to");
    EXPECT_NE(ReadFile(dump).find("(SIGABRT)"), std::string::npos);
}

volatile bool gNeverTrue = false;

// Each call takes at least 512 bytes, so a 256 KiB stack is used up within 512 calls.
[[gnu::noinline]] int Overflow(int depth)
{
    if (gNeverTrue) return 0; // the compiler cannot tell that the recursion never ends
    volatile char frame[512];
    frame[0] = char(depth);
    return Overflow(depth + 1) + frame[0]; // not a tail call
}

// The report needs the handler to run on its own stack, which every started thread has too.
TEST_F(CrashReport, StackOverflowOnAStartedThreadWritesTheReport)
{
    const fs::path dump = Dir / "overflow.dmp";
    // The child's main thread only pauses, so nothing but the overflow on the other thread can end
    // the child.
    EXPECT_EXIT(
        {
            if (!port::crash::install(dump.c_str(), LogToStderr)) std::exit(3);
            auto body = [](void*) { Overflow(0); };
            if (!port::sys::startThread(256 * 1024, body, nullptr)) std::exit(4);
            for (;;)
                pause();
        },
        testing::KilledBySignal(SIGSEGV), "Writing minidump to");
    EXPECT_NE(ReadFile(dump).find("Fatal signal 11 (SIGSEGV)"), std::string::npos);
}

TEST_F(CrashReport, OverLongAndEmptyPathsAreRefused)
{
    std::string longPath = (Dir / std::string(port::crash::kMaxPathLength, 'a')).string();
    EXPECT_FALSE(port::crash::install(longPath.c_str(), LogToStderr));
    // A refused path leaves no report path set.
    EXPECT_STREQ(port::crash::reportPath(), "");
    EXPECT_FALSE(port::crash::install("", LogToStderr));
    EXPECT_FALSE(port::crash::install(nullptr, LogToStderr));

    std::string longest(port::crash::kMaxPathLength, 'b');
    // The limit is inclusive: exactly kMaxPathLength characters are accepted, and the log callback
    // may be null.
    EXPECT_TRUE(port::crash::install(longest.c_str(), nullptr));
    EXPECT_EQ(std::string(port::crash::reportPath()), longest);
    port::crash::uninstall();
    EXPECT_STREQ(port::crash::reportPath(), "");
}

} // namespace

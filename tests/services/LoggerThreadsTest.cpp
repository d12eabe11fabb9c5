// test-options: tsan
#include "services/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr int kThreads = 8;
constexpr int kLines = 1000;

// Every line is one whole message, and every message appears exactly once.
void expectWholeLines(const std::string& text)
{
    // The asserts return from this helper at the first bad line, so the final count is reached
    // only when each line was whole and new.
    std::istringstream in(text);
    std::string line;
    std::set<std::pair<int, int>> seen;
    while (std::getline(in, line))
    {
        int t = -1, i = -1;
        // The %63s below leaves one byte of the 64 for the terminator.
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
        // Catches a message that was cut short or had another one glued to its end.
        ASSERT_EQ(std::string(tail), "abcdefghijklmnopqrstuvwxyz0123456789") << line;
        ASSERT_TRUE(seen.insert({t, i}).second) << line;
    }
    // Duplicates were ruled out above, so 8 * 1000 = 8000 distinct pairs means that no message was
    // lost.
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}
} // namespace

TEST(LoggerThreads, LinesFromManyThreadsNeverInterleave)
{
    char pattern[] = "/tmp/logger-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    Logger* logger = Logger::getInstance();
    // An already open log file would make openFile do nothing, so the logger is reset first.
    logger->resetForTest();
    logger->openFile((dir / "threads.log").string());

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < kLines; ++i)
                    Logger::print("thread %d line %d %s", t, i, "abcdefghijklmnopqrstuvwxyz0123456789");
            });
    // All writers must be done before the capture ends and the file is read, or late lines would
    // be missing.
    for (std::thread& th : threads)
        th.join();
    std::string out = testing::internal::GetCapturedStdout();

    std::ifstream in(dir / "threads.log", std::ios::binary);
    std::ostringstream file;
    file << in.rdbuf();
    // Both outputs are in memory by now, so the directory can go before the checks run.
    logger->resetForTest();
    fs::remove_all(dir);

    expectWholeLines(out);
    expectWholeLines(file.str());
}

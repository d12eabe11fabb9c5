#pragma once
// Checks of a process as it was at load (a module's tables before their set-up, a process-wide flag
// that nothing clears) run in a fresh run of this test program that runs only the calling case:
// GoogleTest starts it with the case's filter and waits for it. The child's failures make its exit
// status non-zero and are written where the parent shows them (its standard error).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vixtest
{

inline void exitWithFailures()
{
    const ::testing::TestResult& r = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < r.total_part_count(); ++i)
    {
        const ::testing::TestPartResult& part = r.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
    std::fflush(stderr);
    std::_Exit(r.Failed() ? 1 : 0);
}

template <class Check>
void inFreshProcess(Check check)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a new program, not a fork of this one
    EXPECT_EXIT(
        {
            check();
            exitWithFailures();
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace vixtest

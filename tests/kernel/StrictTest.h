#pragma once
// CI sets LS_TEST_STRICT=1: there a test whose dependency is missing fails instead of skipping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace LsTest
{

inline bool StrictTestRun()
{
    const char* v = std::getenv("LS_TEST_STRICT");
    return v && std::string(v) == "1";
}

} // namespace LsTest

// Ends the running test for a missing dependency: a failure on strict runs, a skip elsewhere.
#define LS_SKIP_MISSING(what)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (LsTest::StrictTestRun()) FAIL() << what;                                                         \
        GTEST_SKIP() << what;                                                                                \
    } while (0)

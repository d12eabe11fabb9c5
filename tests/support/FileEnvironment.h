#pragma once
// A test environment for the cases of one source file. A folder's test files share one program, so
// an environment registered with AddGlobalTestEnvironment would set up (and change the process for)
// every case of every file; this one is set up just before the first case of its own file runs, and
// torn down when the program ends (or never, when none of its cases ran).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace LsTest
{

namespace Detail
{

class FileEnvironmentListener final : public ::testing::EmptyTestEventListener
{
public:
    FileEnvironmentListener(::testing::Environment* environment, const char* file)
        : Environment(environment), File(file)
    {
    }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        if (Started || !test.file() || std::strcmp(test.file(), File) != 0) return;
        Started = true;
        Environment->SetUp();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        if (Started) Environment->TearDown();
        Started = false;
    }

private:
    std::unique_ptr<::testing::Environment> Environment;
    const char* File;
    bool Started = false;
};

} // namespace Detail

// Takes the environment; call it from the test file at namespace scope, as AddGlobalTestEnvironment.
template <class E>
E* AddFileEnvironment(E* environment, const char* file = __builtin_FILE())
{
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new Detail::FileEnvironmentListener(environment, file));
    return environment;
}

} // namespace LsTest

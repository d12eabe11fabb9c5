#pragma once
// The test program's home (HOME and XDG_DATA_HOME), so that the temporary-storage folder lands in it.
#include "services/TemporaryStorageManager.h"
#include "tests/support/ProgramHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace overridetest
{

class TempHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = LsTest::ProgramHome();
        TemporaryStorageManager::getInstance()->init();
    }

    std::string home;
};

} // namespace overridetest

#pragma once
// A temporary home for the test process (HOME and XDG_DATA_HOME), so that the temporary-storage folder
// lands in it; removed at the end.
#include "services/TemporaryStorageManager.h"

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
        char tmpl[] = "/tmp/override-home-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        TemporaryStorageManager::getInstance()->init();
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    std::string home;
};

} // namespace overridetest

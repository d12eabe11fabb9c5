#pragma once
// A global heap for each test (the framework allocates its objects and strings there), the dummy
// video driver, and the logger's output captured as text.
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace LsTest
{

class PlatformFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(Sys.InitHeapEngine(Lodestone::HeapDesc()));
    }
    void TearDown() override { Sys.ShutdownHeapEngine(); }

    void StartLog() { testing::internal::CaptureStdout(); }
    std::string TakeLog() { return testing::internal::GetCapturedStdout(); }

    Lodestone::AlignedSysAlloc Sys;
};

} // namespace LsTest

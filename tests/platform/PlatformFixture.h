#pragma once
// A global heap for each test (the framework allocates its objects and strings there), the dummy
// video driver, and the logger's output captured as text. The video system a test started is shut
// down after it, as the program's main does at its end, so the next case starts without one.
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "port/window/Window.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace LsTest
{

class PlatformFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Env.Set("SDL_VIDEODRIVER", "dummy");
        ASSERT_TRUE(Sys.InitHeapEngine(Lodestone::HeapDesc()));
    }
    void TearDown() override
    {
        Sys.ShutdownHeapEngine();
        port::window::shutdownVideo();
        Env.Restore();
    }

    void StartLog() { testing::internal::CaptureStdout(); }
    std::string TakeLog() { return testing::internal::GetCapturedStdout(); }

    Lodestone::AlignedSysAlloc Sys;
    ScopedEnv Env;
};

} // namespace LsTest

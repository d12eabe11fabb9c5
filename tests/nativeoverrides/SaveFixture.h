/*
 * Keeps one save manager running for the whole test program, while each test gets its own runtime,
 * movie, override manager and "Save" object. The environment starts the save manager before the
 * first test and stops it after the last, so state left in it can carry over between tests. A test
 * calls a method on the service and then runs frames, because answers reach the movie through the
 * game thread's queue.
 */
#pragma once
// The save override's tests: a process-wide save manager over a temporary data folder, a fake script
// runtime, and a "Save" service object.
#include "app/BuildSettings.h"
#include "nativeoverrides/NativeOverrideManager.h"
#include "port/sys/Clock.h"
#include "services/GameThreadProcessManager.h"
#include "services/SaveGameManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"
#include "tests/support/ProgramHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SaveTest
{

using namespace FakeScript;

inline std::string gHome;

class SaveEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        gHome = LsTest::ProgramHome();
        // Set before init, so the shortened time already applies when the save manager starts.
        port::sys::setTimeScaleForTest(0.01); // the writer's 5 s period becomes 50 ms
        SaveGameManager::getInstance()->init(saveBufferSize());
    }
    void TearDown() override { SaveGameManager::getInstance()->stopForTest(); }
};

class SaveOverride : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
        manager = std::make_unique<NativeOverrideManager>(nullptr, nullptr);
        service = newService();
    }
    void TearDown() override
    {
        // The handle and the override manager go while the runtime and movie still exist.
        service.SetUndefined();
        manager.reset();
        runtime.reset();
        movie.reset();
        GameThreadProcessManager::getInstance()->process(); // nothing left runs for a destroyed override
        LsTest::KernelFixture::TearDown();
    }

    Value newService()
    {
        Value object = movie->object();
        const size_t before = manager->getOverrides().size();
        manager->createOverride(textValue("Save"), movie.get(), object);
        // Compared with the earlier count, since a test may create further services beside the one
        // from SetUp.
        EXPECT_EQ(manager->getOverrides().size(), before + 1);
        return object;
    }
    Value call(const char* method, std::vector<Value> args, const Value* on = nullptr)
    {
        Value result;
        // Preset to 7 so that a result nobody wrote can be told from one the method set.
        result.SetInt(7);
        // Without an explicit object the call goes to the service made in SetUp.
        EXPECT_TRUE(runtime->call(on ? *on : service, method, std::move(args), &result)) << method;
        return result;
    }
    // Runs frames until the movie hears something (or ten seconds pass).
    std::vector<Invocation> framesUntilHeard()
    {
        // 2000 rounds of 5 ms make the ten seconds. Everything heard in one frame is returned
        // together, and an empty list means that time ran out.
        for (int i = 0; i < 2000; ++i)
        {
            GameThreadProcessManager::getInstance()->process();
            std::vector<Invocation> heard = runtime->takeInvocations();
            if (!heard.empty()) return heard;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    static void expectPrepareDone(const std::vector<Invocation>& heard, bool prepared)
    {
        // Stops here if nothing or too much was heard, so the element accesses below stay in
        // range. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].name, "prepareDone");
        ASSERT_EQ(heard[0].args.size(), 1u);
        EXPECT_EQ(heard[0].args[0].GetKind(), Value::Kind_Boolean);
        EXPECT_EQ(heard[0].args[0].GetBool(), prepared);
    }

    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<NativeOverrideManager> manager;
    Value service;
};

} // namespace SaveTest

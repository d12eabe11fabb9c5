/*
 * Drives the "Trophy" service from a fake script runtime and checks what reaches the local
 * achievement store. A script call to unlockNative goes from the service object to the delegate,
 * which records the id and hands it to the global unlockAchievement. The fixture first brings the
 * store up and updates it once, because its statistics have to be there before an unlock can be
 * checked. One test follows a valid id into the store, the other shows that unusable arguments
 * stop before the delegate.
 */
#include "nativeoverrides/NativeOverrideTrophy.h"

#include "app/BuildSettings.h"
#include "app/SteamManager.h"
#include "nativeoverrides/NativeOverrideManager.h"
#include "port/store/LocalStore.h"
#include "services/UpdatableManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"
#include "tests/support/FileEnvironment.h"
#include "tests/support/ProgramHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace FakeScript;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

std::string gHome;

class StoreEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        gHome = LsTest::ProgramHome();
        // Cleared so that a value inherited from the calling shell cannot influence these tests.
        unsetenv("BANTREL_STORE_FAIL");
    }
};
const auto* gEnv = LsTest::AddFileEnvironment(new StoreEnvironment);

// The application's side: the store integration's unlock, counted.
struct AppDelegate final : NativeOverrideDelegate
{
    bool IsPaused() override { return false; }
    void unlockAchievement(const std::string& id) override
    {
        // Recorded before forwarding, so the list shows what the service handed over, whatever the
        // store makes of it.
        unlocks.push_back(id);
        ::unlockAchievement(id);
    }
    std::vector<std::string> unlocks;
};

class Trophy : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        ASSERT_TRUE(SteamManager::getInstance()->init());
        UpdatableManager::getInstance()->update(0.016f); // the store's statistics arrive
        ASSERT_TRUE(SteamManager::getInstance()->getAchievements()->isReceived());
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
        manager = std::make_unique<NativeOverrideManager>(nullptr, &app);
        service = movie->object();
        manager->createOverride(textValue("Trophy"), movie.get(), service);
        ASSERT_EQ(manager->getOverrides().size(), 1u);
    }
    void TearDown() override
    {
        // The handle goes first and the manager second, while the runtime and movie they were set
        // up with still exist.
        service.SetUndefined();
        manager.reset();
        runtime.reset();
        movie.reset();
        LsTest::KernelFixture::TearDown();
    }

    AppDelegate app;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<NativeOverrideManager> manager;
    Value service;
};

TEST_F(Trophy, UnlockReachesTheLocalStoreAfterItsLogLine)
{
    const char* id = "REVELCRATE_GAME_1";
    port::store::clearAchievement(id); // an earlier case of this process may have unlocked it
    // Starts as true, so the false expected below must have been written by the store.
    bool achieved = true;
    ASSERT_TRUE(port::store::getAchievement(id, &achieved));
    EXPECT_FALSE(achieved);

    CaptureStdout();
    Value result;
    ASSERT_TRUE(runtime->call(service, "unlockNative", {runtime->str(id)}, &result));
    // The comparison is exact and covers only this one call, so any further output during the
    // unlock fails the test.
    EXPECT_EQ(GetCapturedStdout(), "SteamManager::unlockAchievement (\"REVELCRATE_GAME_1\")\n\n");
    EXPECT_EQ(result.GetKind(), Value::Kind_Undefined) << "no answer";
    ASSERT_TRUE(port::store::getAchievement(id, &achieved));
    EXPECT_TRUE(achieved);
    EXPECT_TRUE(runtime->takeInvocations().empty());
}

TEST_F(Trophy, MissingOrWrongKindIdsUnlockNothing)
{
    // No argument, an integer, null and an object: none of them is a string.
    std::vector<std::vector<Value>> argumentLists = {{}, {intValue(1)}, {nullValue()}, {movie->object()}};
    CaptureStdout();
    for (const std::vector<Value>& args : argumentLists)
        EXPECT_TRUE(runtime->call(service, "unlockNative", args));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(app.unlocks.empty());
}

} // namespace

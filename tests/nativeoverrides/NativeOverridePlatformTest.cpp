// "Platform": the facts it reports, its messages and the state changes it passes on.
#include "nativeoverrides/NativeOverridePlatform.h"
#include "nativeoverrides/NativeOverrideGamepad.h"
#include "port/crt/WideText.h"
#include "port/fs/Path.h"
#include "services/GameClock.h"
#include "services/SystemEventManager.h"
#include "tests/nativeoverrides/FakePads.h"
#include "tests/nativeoverrides/OverrideFixture.h"
#include "tests/nativeoverrides/TempFolder.h"
#include "tests/support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace overridetest;

namespace
{

// The variable exists for its initialiser, which runs before main and so adds the temporary home
// before any test starts.
const auto* gHome = LsTest::AddFileEnvironment(new TempHome);

class Platform : public OverrideTest
{
protected:
    void SetUp() override
    {
        OverrideTest::SetUp();
        // Gamepad objects are built on the fake pads, so no real controller can affect a test. Any
        // other name gets null, and Platform objects are still created, so null leaves the name to
        // the manager. The caller takes over the object made with new.
        manager->factory = [this](NativeOverrideManager* m, NativeOverrideDelegate* d, std::string_view name,
                                  Movie* mv, const Value& object) -> AbstractNativeOverride*
        {
            if (name != "Gamepad") return nullptr;
            return new NativeOverrideGamepad(m, nullptr, d, mv, object, &pads);
        };
    }
    void TearDown() override
    {
        // Focus and clock are shared by the whole process. The window test leaves the focus at
        // false and the timer test leaves a large clock value, so both are put back for the next
        // test.
        SystemEventManager::getInstance()->hasFocus = true;
        gameClockMs = 0;
        OverrideTest::TearDown();
    }

    static std::vector<std::string> storedFiles()
    {
        std::vector<std::string> names;
        const std::string folder =
            port::fs::nativePath(TemporaryStorageManager::getInstance()->getFolderPath());
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // The order in which a directory is listed is unspecified, so the names are sorted before
        // they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string storeFile()
    {
        std::string name;
        // The name is filled in by the callback and returned right after, so this relies on store
        // calling back before it returns. The name begins with a number, which the numbering test
        // reads.
        TemporaryStorageManager::getInstance()->store(
            "x", 1,
            [&](const std::u16string& path, bool)
            { name = std::filesystem::path(port::fs::nativePath(path)).filename().string(); });
        return name;
    }

    FakePads pads;
};

// The names are compared as a list, so a method that is added, renamed or moved fails here.
TEST_F(Platform, RegistersItsNineMethodsInOrder)
{
    const Value object = make("Platform");
    EXPECT_EQ(runtime->memberNames(object),
              (std::vector<std::string>{"getPlatformIdNative", "getTimerNative", "sendMessageToNativeNative",
                                        "needsUserNative", "getUserNative", "supportsWindowNative",
                                        "getCommandLineArgumentsNative", "getPlatformFidelityNative",
                                        "getPlatformInformationNative"}));
}

TEST_F(Platform, ReportsTheBuildAndTheCommandLine)
{
    app.commandLine["logging"] = true;
    app.commandLine["level"] = 3;
    app.platformInformation["System"]["platformId"] = "Win";
    app.platformInformation["Store"] = "Steam";
    const Value object = make("Platform");
    EXPECT_EQ(text(call(object, "getPlatformIdNative")), "\"Win\"");
    EXPECT_EQ(text(call(object, "getPlatformFidelityNative")), "\"HIGH\"");
    EXPECT_EQ(text(call(object, "needsUserNative")), "true");
    EXPECT_EQ(text(call(object, "supportsWindowNative")), "true");
    // The keys come out sorted, not in the order they were set: level stands before logging
    // although it was added second. The i marks an Int.
    EXPECT_EQ(text(call(object, "getCommandLineArgumentsNative")), "{level: 3i, logging: true}");
    EXPECT_EQ(text(call(object, "getPlatformInformationNative")),
              "{Store: \"Steam\", System: {platformId: \"Win\"}}");
}

TEST_F(Platform, UserIsNullWithoutAName)
{
    const Value object = make("Platform");
    EXPECT_EQ(text(call(object, "getUserNative")), "null");
    // The name is set after the object was created and still appears, so it is read at each call
    // and not kept from creation.
    app.userName = "Ada Reyes";
    EXPECT_EQ(text(call(object, "getUserNative")), "{displayName: \"Ada Reyes\"}");
}

// The clock has 64 bits and the script sees an unsigned 32-bit value, so it starts again from 0
// after 4294967295. For example 0x100000005 is 2^32 + 5 and reads as 5.
TEST_F(Platform, TimerIsTheLow32BitsOfPlayTime)
{
    const Value object = make("Platform");
    struct Case
    {
        uint64_t clock;
        const char* timer;
    };
    const Case cases[] = {
        {0, "0u"},
        {1500, "1500u"},
        {1500, "1500u"}, // a paused stretch does not advance the clock
        {1750, "1750u"},
        {0xFFFFFFFFull, "4294967295u"},
        {0x100000005ull, "5u"}, // wrapped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.clock);
        gameClockMs = c.clock;
        EXPECT_EQ(text(call(object, "getTimerNative")), c.timer);
    }
}

TEST_F(Platform, ClearTemporaryStorageEmptiesTheFolderAndNumberingGoesOn)
{
    const Value object = make("Platform");
    // Files an earlier case of this process stored stay until a clear.
    TemporaryStorageManager::getInstance()->clear();
    const std::string first = storeFile();
    const std::string second = storeFile();
    ASSERT_EQ(storedFiles(), (std::vector<std::string>{first, second}));

    struct Case
    {
        Value command;
        bool clears;
    };
    // The command must match exactly: a small first letter or a trailing space clears nothing. The
    // row that clears comes last, because the rows before it need the two files to still be there.
    Case cases[] = {
        {runtime->str("clearTemporaryStorage"), false},  {intValue(5), false},
        {runtime->str("ClearTemporaryStorage "), false}, {runtime->str("RecordEvent"), false},
        {runtime->str("ClearTemporaryStorage"), true},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(text(c.command));
        // The answer is undefined whether or not the command is known, so only the folder shows
        // the difference.
        EXPECT_EQ(text(call(object, "sendMessageToNativeNative", {c.command, boolValue(true)})), "undefined");
        EXPECT_EQ(storedFiles().empty(), c.clears);
    }
    const std::string third = storeFile();
    // Clearing removes the files but does not restart the count, so a name used before the clear
    // is not given out again.
    EXPECT_EQ(std::stoi(third), std::stoi(second) + 1);
    EXPECT_EQ(storedFiles(), std::vector<std::string>{third});
}

TEST_F(Platform, WindowChangesArriveInTheNextQueueRun)
{
    const Value object = make("Platform");
    SystemEventManager* events = SystemEventManager::getInstance();
    events->fullScreenStateChanged(true);
    events->focusStateChanged(false);
    // A change is only queued when it is made. Nothing reaches the script until the queue runs,
    // and then the changes arrive in the order they were made.
    EXPECT_TRUE(calls().empty());
    processQueue();
    EXPECT_EQ(calls(), (std::vector<std::string>{"onNativeMessageReceived(\"SetFullScreen\", true)",
                                                 "onNativeMessageReceived(\"FocusStateChanged\", false)"}));
}

TEST_F(Platform, GamepadArrivalIsReportedInTheSameFrame)
{
    const Value platform = make("Platform");
    make("Gamepad");
    pads.set(1, port::input::PadRecord{});
    // The frame: overrides update, then the queue runs.
    manager->updateOverrides(0.016f, movie.get());
    processQueue();
    std::vector<std::string> seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and ignores the arguments.
    EXPECT_EQ(seen[0].rfind("onUpdate(", 0), 0u);
    EXPECT_EQ(seen[1], "onNativeMessageReceived(\"HasJoystickConnected\", true)");
    // A second controller changes nothing for the platform.
    pads.set(2, port::input::PadRecord{});
    manager->updateOverrides(0.016f, movie.get());
    processQueue();
    // The single call is the gamepad's onUpdate. The message tells whether any controller is
    // connected, and that was already true.
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Platform, EveryPlatformObjectHearsEveryChange)
{
    const Value a = make("Platform");
    const Value b = make("Platform");
    SystemEventManager::getInstance()->fullScreenStateChanged(false);
    processQueue();
    std::vector<Invocation> made = runtime->takeInvocations();
    ASSERT_EQ(made.size(), 2u);
    // Objects are told in the order they were created, and the runtime's log keeps that order.
    EXPECT_EQ(made[0].target, Runtime::obj(a));
    EXPECT_EQ(made[1].target, Runtime::obj(b));
    for (const Invocation& i : made)
        EXPECT_EQ(i.name, "onNativeMessageReceived");
}

TEST_F(Platform, AGoneObjectHearsNothing)
{
    const Value object = make("Platform");
    // Queued while the object still exists and delivered after it is gone. The second change is
    // made once the object has gone, so both a waiting message and a new one are covered.
    SystemEventManager::getInstance()->fullScreenStateChanged(true);
    runtime->collect(object);
    processQueue();
    SystemEventManager::getInstance()->fullScreenStateChanged(false);
    processQueue();
    EXPECT_TRUE(calls().empty());
}

} // namespace

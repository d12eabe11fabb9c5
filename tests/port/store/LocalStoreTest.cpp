/*
 * Tests the local store: its user record, achievements, callbacks and cloud files. For each test
 * the fixture points the environment at a fresh temporary folder and starts a session, so nothing
 * carries over between tests, while a shutdown and a new init inside one test show what was kept
 * on disk. Requests and stores only queue events; handlers run when runCallbacks() is called, so
 * the tests check what was seen before and after that call. Achievements can be set only once the
 * current stats have been requested.
 */
#include "port/store/LocalStore.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace port::store;

namespace
{

const std::vector<AchievementDefinition> kDefs = {
    {"FIRST", "First Game", "Play a game"},
    {"SECOND", "Second Game", "Play another game"},
};

class LocalStore : public ::testing::Test
{
protected:
    // The environment must be ready before init(), which takes the data folder and the persona
    // name from it. The fail switch is cleared in case the calling shell has it set.
    void SetUp() override
    {
        // A writable array and not a pointer to a literal, since mkdtemp replaces the X characters
        // in place.
        char tmpl[] = "/tmp/store-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("USER", "alice", 1);
        unsetenv("BANTREL_STORE_FAIL");
        ASSERT_TRUE(init(4242, kDefs));
    }
    // Shuts down before the folder goes. Some tests have already ended their session, so a
    // repeated shutdown() must do no harm.
    void TearDown() override
    {
        shutdown();
        fs::remove_all(dir);
    }

    struct Seen
    {
        int id;
        StatsEvent e;
    };
    std::vector<Seen> seen;
    // Each handler captures the id it was registered for, so the order and kind of events can be
    // read back from seen. The handlers hold this fixture's pointer, which stays valid through
    // TearDown().
    void listenAll()
    {
        for (int id : {kUserStatsReceived, kUserStatsStored, kUserAchievementStored})
            registerCallback(id, [this, id](const StatsEvent& e) { seen.push_back({id, e}); });
    }

    std::string dir;
};

TEST_F(LocalStore, UserRecordIsStableAcrossSessionsAndNamedFromEnvironment)
{
    EXPECT_TRUE(loggedOn());
    EXPECT_EQ(personaName(), "alice");
    EXPECT_EQ(appId(), 4242u);
    uint64_t id = userId();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(fs::exists(dir + "/data/bantrel-store/user"));
    shutdown();
    // Without a session the id reads 0 and the name is empty; the same id after the next init()
    // must therefore come from the stored record.
    EXPECT_EQ(userId(), 0u);
    EXPECT_EQ(personaName(), "");
    ASSERT_TRUE(init(4242, kDefs));
    EXPECT_EQ(userId(), id);
}

TEST_F(LocalStore, FailSwitchMakesInitFail)
{
    shutdown();
    struct Case
    {
        const char* value;
        // Whether init() should succeed: "1" and "yes" make it fail, while "0" and an empty value
        // count as switched off.
        bool ok;
    } cases[] = {{"1", false}, {"yes", false}, {"0", true}, {"", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        setenv("BANTREL_STORE_FAIL", c.value, 1);
        EXPECT_EQ(init(1, kDefs), c.ok);
        EXPECT_EQ(isInitialized(), c.ok);
        shutdown();
    }
    unsetenv("BANTREL_STORE_FAIL");
}

TEST_F(LocalStore, CallbacksArriveOnlyThroughRunCallbacks)
{
    listenAll();
    EXPECT_FALSE(setAchievement("FIRST")); // stats not requested yet
    ASSERT_TRUE(requestCurrentStats());
    EXPECT_TRUE(seen.empty());
    runCallbacks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, kUserStatsReceived);
    EXPECT_EQ(seen[0].e.gameId, 4242u);
    EXPECT_EQ(seen[0].e.result, kResultOK);

    // Starts as true so that the false checked below must have been written by the call.
    bool achieved = true;
    ASSERT_TRUE(getAchievement("FIRST", &achieved));
    EXPECT_FALSE(achieved);
    EXPECT_FALSE(getAchievement("UNKNOWN", &achieved));
    EXPECT_EQ(getAchievementDisplayAttribute("SECOND", "name"), "Second Game");
    EXPECT_EQ(getAchievementDisplayAttribute("SECOND", "desc"), "Play another game");
    EXPECT_EQ(getAchievementDisplayAttribute("NOPE", "name"), "");
}

TEST_F(LocalStore, StoredAchievementsPersistAndReportEachUnlockOnce)
{
    listenAll();
    requestCurrentStats();
    runCallbacks();
    seen.clear();

    ASSERT_TRUE(setAchievement("FIRST"));
    EXPECT_FALSE(setAchievement("UNKNOWN"));
    ASSERT_TRUE(storeStats());
    runCallbacks();
    // One store gives two events, the stored stats first and then the newly unlocked achievement.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, kUserStatsStored);
    EXPECT_EQ(seen[0].e.result, kResultOK);
    EXPECT_EQ(seen[1].id, kUserAchievementStored);

    seen.clear();
    // Setting it again is no new unlock, so the next store reports the stats alone.
    setAchievement("FIRST"); // already unlocked
    storeStats();
    runCallbacks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, kUserStatsStored);

    shutdown();
    ASSERT_TRUE(init(4242, kDefs));
    // No runCallbacks() follows: after the request the flags can be read even though its event is
    // still queued.
    requestCurrentStats();
    bool achieved = false;
    ASSERT_TRUE(getAchievement("FIRST", &achieved));
    EXPECT_TRUE(achieved);
    ASSERT_TRUE(getAchievement("SECOND", &achieved));
    EXPECT_FALSE(achieved);
}

TEST_F(LocalStore, UnreadableStatsAnswerWithFailure)
{
    listenAll();
    // A folder where the flags file belongs cannot be read, even by root.
    fs::create_directories(remoteFolder() + "/../achievements");
    requestCurrentStats();
    runCallbacks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].e.result, kResultFail);
    // Requesting stats isn't enough; after a failed load, achievements can't be set.
    EXPECT_FALSE(setAchievement("FIRST"));
}

TEST_F(LocalStore, UnregisteredCallbackIsNotCalled)
{
    int calls = 0;
    int h = registerCallback(kUserStatsReceived, [&](const StatsEvent&) { ++calls; });
    ASSERT_GT(h, 0);
    // A handler that unregisters a later one in the same delivery keeps it from being called.
    int h2 = 0;
    // h2 is captured by reference because it gets its value only on the next line, after this
    // handler is registered.
    registerCallback(kUserStatsReceived, [&](const StatsEvent&) { unregisterCallback(h2); });
    h2 = registerCallback(kUserStatsReceived, [&](const StatsEvent&) { calls += 100; });
    queueCallbackForTest(kUserStatsReceived, {7, 1});
    runCallbacks();
    // The first handler adds 1 and the second removes the third before its turn; had that one run,
    // the count would be 101.
    EXPECT_EQ(calls, 1);
    unregisterCallback(h);
    queueCallbackForTest(kUserStatsReceived, {7, 1});
    runCallbacks();
    EXPECT_EQ(calls, 1);
}

TEST_F(LocalStore, CloudFilesRoundTripAndHonourSwitches)
{
    const std::string text = "{\"a\":\"b\"}\n";
    ASSERT_TRUE(fileWrite("UserData.sav_1", text.data(), int32_t(text.size())));
    EXPECT_TRUE(fileExists("UserData.sav_1"));
    EXPECT_EQ(fileSize("UserData.sav_1"), int32_t(text.size()));
    // Zero-filled and larger than the 10 bytes of text, so the string built from it below ends
    // where the data does.
    char buf[64] = {};
    EXPECT_EQ(fileRead("UserData.sav_1", buf, sizeof buf), int32_t(text.size()));
    EXPECT_EQ(std::string(buf), text);
    // A missing file and an empty one both give size 0; fileExists() is the call that asks about
    // presence.
    EXPECT_EQ(fileSize("missing"), 0);
    EXPECT_FALSE(fs::exists(remoteFolder() + "/UserData.sav_1.tmp"));

    // Names that are empty, stand for a folder or contain a separator are refused, which keeps
    // file names from leading out of the store's folder.
    for (const char* bad : {"", ".", "..", "../user", "a/b"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fileWrite(bad, "x", 1));
        EXPECT_EQ(fileSize(bad), 0);
    }

    // The three combinations with at least one switch off: both must be on, otherwise reads give 0
    // and writes fail, though the file is still there.
    struct Case
    {
        bool account, app;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases)
    {
        setCloudEnabledForAccount(c.account);
        setCloudEnabledForApp(c.app);
        EXPECT_EQ(fileSize("UserData.sav_1"), 0);
        EXPECT_EQ(fileRead("UserData.sav_1", buf, sizeof buf), 0);
        EXPECT_FALSE(fileWrite("UserData.sav_1", "x", 1));
    }
    setCloudEnabledForAccount(true);
    setCloudEnabledForApp(true);
    EXPECT_EQ(fileSize("UserData.sav_1"), int32_t(text.size())); // the skipped writes changed nothing
}

} // namespace

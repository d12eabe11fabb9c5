/*
 * Checks the store-facing side of the app against the local store: start-up, achievements, the
 * cloud copy of the save, and the build's names and folders. A test environment fixes the home
 * folder and user name first, then one test sees the store refuse to start, and the fixture brings
 * it up for the rest. Store events are queued and reach the achievements when an update runs, so
 * the tests queue, update, then compare captured standard output. The manager and the store's
 * state are shared by the whole process, which is why tests reset switches and achievements they
 * depend on.
 */
#include "app/SteamManager.h"

#include "app/BuildSettings.h"
#include "port/crt/WideText.h"
#include "port/store/LocalStore.h"
#include "services/UpdatableManager.h"
#include "tests/support/FileEnvironment.h"
#include "tests/support/ProgramHome.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

// Empty until the environment's SetUp runs, so it must not be read during static initialisation.
std::string gHome;

// Fixes the two inputs that expected values are built from: the home folder, and the user name
// that the last test reads back as the display name.
class StoreEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        gHome = LsTest::ProgramHome();
        setenv("USER", "casey", 1);
    }
};
// The initialiser does the registering, before main starts the tests; the pointer itself needs no
// reader.
const auto* gEnv = LsTest::AddFileEnvironment(new StoreEnvironment);

SteamManager& steam()
{
    return *SteamManager::getInstance();
}

// Every test but the failure path runs with the store up.
class Steam : public ::testing::Test
{
protected:
    // Runs before each Steam test, so init must also succeed when the store is already up. The
    // cloud switches are process-wide and one test turns them off, hence the reset here.
    void SetUp() override
    {
        unsetenv("BANTREL_STORE_FAIL");
        ASSERT_TRUE(steam().init());
        port::store::setCloudEnabledForAccount(true);
        port::store::setCloudEnabledForApp(true);
    }
    // The cloud copy is one file per user: for user id 7 the name ends in UserData.sav_7.
    static std::string cloudPath()
    {
        return port::store::remoteFolder() + "/UserData.sav_" + std::to_string(port::store::userId());
    }
    // Reads in binary so sizes and bytes compare exactly. A file that cannot be opened gives an
    // empty string, not an error.
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Linear search by id. An unknown id gives a placeholder with index -1 and empty texts, so a wrong
// id shows up as a failed comparison instead of a bad access.
const SteamManager::AchievementEntry& entry(const std::string& id)
{
    for (int i = 0; i < SteamManager::kAchievementCount; ++i)
        if (SteamManager::achievementTable()[i].id == id) return SteamManager::achievementTable()[i];
    static SteamManager::AchievementEntry none{-1, "", "", "", false};
    return none;
}

// Must run before any successful init in the process (gtest runs tests in file order).
TEST(SteamFailure, InitFailsWhenTheStoreCannotStartAndEverythingStaysEmpty)
{
    if (steam().isInitialized()) GTEST_SKIP() << "store already started in this process";
    setenv("BANTREL_STORE_FAIL", "1", 1);
    EXPECT_FALSE(steam().init());
    unsetenv("BANTREL_STORE_FAIL");
    EXPECT_FALSE(steam().isInitialized());
    EXPECT_EQ(steam().getAchievements(), nullptr);
    // Empty although USER is already set: without the store the name is not taken from the
    // environment.
    EXPECT_EQ(getUserDisplayName(), "");
    CaptureStdout();
    EXPECT_FALSE(steam().IsCloudEnabledForApp());
    EXPECT_FALSE(steam().IsCloudEnabledForAccount());
    // The read takes the buffer's address because it may replace the block, so the buffer has to
    // come from malloc and be freed through the same variable.
    char* buffer = static_cast<char*>(malloc(16));
    EXPECT_EQ(readCloudSave(&buffer, 16), 0);
    free(buffer);
    writeCloudSave("{}\n");
    unlockAchievement("REVELCRATE_GAME_1");
    // Only the unlock's own line: the cloud checks are not asked without the store.
    EXPECT_EQ(GetCapturedStdout(), "SteamManager::unlockAchievement (\"REVELCRATE_GAME_1\")\n\n");
}

TEST_F(Steam, AchievementsFollowTheStoreCallbacks)
{
    auto* achievements = steam().getAchievements();
    ASSERT_NE(achievements, nullptr);
    // Before the statistics arrive an unlock is only logged. Checked on a fresh set of achievements
    // over a copy of the table, so it holds whichever test ran first in this process.
    std::vector<SteamManager::AchievementEntry> table(
        SteamManager::achievementTable(), SteamManager::achievementTable() + SteamManager::kAchievementCount);
    // Blank names in the copy prove, further down, that the received callback filled them in.
    for (auto& e : table)
        e.name.clear();
    port::store::clearAchievement("REVELCRATE_GAME_1");
    port::store::clearAchievement("REVELCRATE_WIN_1"); // unlocked below, whatever ran before
    port::store::storeStats();
    steam().update(0); // the clear's own callbacks
    {
        // The fresh set writes into the table's own storage, so the table is declared outside this
        // block and outlives it. The set is gone before the later checks, which compare output
        // exactly.
        SteamManager::Achievements fresh(table.data(), int(table.size()));
        EXPECT_FALSE(fresh.isReceived());
        fresh.unlock("REVELCRATE_GAME_1");
        // Starts as true so that the false expected below must come from the store.
        bool achieved = true;
        ASSERT_TRUE(port::store::getAchievement("REVELCRATE_GAME_1", &achieved));
        EXPECT_FALSE(achieved);
        CaptureStdout();
        // Goes through the general manager instead of steam().update, which also shows that the
        // steam manager is reached by the ordinary frame update.
        UpdatableManager::getInstance()->update(0.016f); // the frame delivers the store's callbacks
        EXPECT_NE(GetCapturedStdout().find("Received stats and achievements from Steam\n\n"),
                  std::string::npos);
        ASSERT_TRUE(fresh.isReceived());
        EXPECT_EQ(table[0].name.empty(), false);
        EXPECT_FALSE(table[0].achieved);
    }
    ASSERT_TRUE(achievements->isReceived());
    EXPECT_EQ(entry("REVELCRATE_GAME_1").name, "First Crate");
    EXPECT_EQ(entry("REVELCRATE_GAME_1").description, "Finish your first game.");
    EXPECT_EQ(entry("REVELCRATE_COMPLETE").index, 19);

    // Events of another game are ignored; ours are logged.
    const uint64_t ours = SteamManager::kAppId, foreign = ours + 1;
    // Result 1 is success and other values are reported as failures. The first row carries the
    // failing result 2 for a foreign game and must still log nothing, while the same result for
    // our id logs a failure.
    struct Case
    {
        int callback;
        uint64_t game;
        int32_t result;
        const char* log;
    } cases[] = {
        {port::store::kUserStatsReceived, foreign, 2, ""},
        {port::store::kUserStatsStored, foreign, 1, ""},
        {port::store::kUserAchievementStored, foreign, 1, ""},
        {port::store::kUserStatsReceived, ours, 2, "RequestStats - failed, 2\n\n"},
        {port::store::kUserStatsStored, ours, 5, "StatsStored - failed, 5\n\n"},
        {port::store::kUserStatsStored, ours, 1, "Stored stats for Steam\n\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.log);
        port::store::queueCallbackForTest(c.callback, {c.game, c.result});
        CaptureStdout();
        steam().update(0);
        EXPECT_EQ(GetCapturedStdout(), c.log);
    }

    CaptureStdout();
    // The unlock logs its own line at once; the two stored lines follow from the callbacks that
    // the update delivers, statistics before achievement.
    unlockAchievement("REVELCRATE_WIN_1");
    steam().update(0);
    EXPECT_EQ(GetCapturedStdout(), "SteamManager::unlockAchievement (\"REVELCRATE_WIN_1\")\n\n"
                                   "Stored stats for Steam\n\nStored Achievement for Steam\n\n");
    bool achieved = false;
    ASSERT_TRUE(port::store::getAchievement("REVELCRATE_WIN_1", &achieved));
    EXPECT_TRUE(achieved);
}

TEST_F(Steam, CloudCopyOfExactlyTheBufferSizeIsReadWholeAndTerminated)
{
    // The terminator needs one byte beyond the text. 0x40000 characters fill the 262144-byte
    // buffer, so 262145 bytes are needed and it grows; 0x3FFFF plus the terminator fits exactly.
    struct Case
    {
        size_t size;
        bool grows;
    } cases[] = {{0x40000, true}, {0x3FFFF, false}, {10, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        std::string text(c.size, 'a');
        // A distinct last character exposes a copy that is cut short or shifted.
        text.back() = 'z';
        writeCloudSave(text.c_str());
        EXPECT_EQ(readFile(cloudPath()), text);
        char* buffer = static_cast<char*>(malloc(size_t(saveBufferSize())));
        // Filled with a non-zero byte, so the terminator found later was written by the read.
        memset(buffer, '#', size_t(saveBufferSize()));
        char* before = buffer;
        ASSERT_EQ(readCloudSave(&buffer, saveBufferSize()), int(c.size));
        EXPECT_EQ(buffer[c.size], 0); // past the original block when it had to grow
        EXPECT_EQ(std::string(buffer), text);
        // The address is compared just for the cases that fit; a grown block may or may not move.
        if (!c.grows)
        {
            EXPECT_EQ(buffer, before);
        }
        free(buffer);
    }
}

TEST_F(Steam, FailedBufferGrowthKeepsTheBufferAndReadsNothing)
{
    // Exactly the buffer's size, the smallest text that forces the growth made to fail below.
    std::string text(0x40000, 'b');
    writeCloudSave(text.c_str());
    SteamManager::setGrowFunctionForTest([](void*, size_t) -> void* { return nullptr; });
    char* buffer = static_cast<char*>(malloc(size_t(saveBufferSize())));
    // Five bytes: the four letters and their terminator.
    memcpy(buffer, "kept", 5);
    char* before = buffer;
    EXPECT_EQ(readCloudSave(&buffer, saveBufferSize()), -1); // there is a copy, but it cannot be read
    // Cleared at once so later reads in this process do not meet the failing function.
    SteamManager::setGrowFunctionForTest(nullptr);
    EXPECT_EQ(buffer, before);
    EXPECT_STREQ(buffer, "kept");
    free(buffer);
}

TEST_F(Steam, DisabledCloudReadsNothingSkipsWritesAndLogsItsChecks)
{
    // Written while the cloud is on. Finding version 1 again at the end proves that both version 2
    // writes were skipped.
    writeCloudSave("{\"v\":1}\n");
    struct Case
    {
        bool app, account;
        const char* log; // the app is asked first; the account only when the app says yes
    } cases[] = {
        {false, true, "SteamManager::IsCloudEnabledForApp() = false\n\n"},
        {true, false,
         "SteamManager::IsCloudEnabledForApp() = true\n\nSteamManager::IsCloudEnabledForAccount() = "
         "false\n\n"},
    };
    for (const auto& c : cases)
    {
        port::store::setCloudEnabledForApp(c.app);
        port::store::setCloudEnabledForAccount(c.account);
        char* buffer = static_cast<char*>(malloc(64));
        CaptureStdout();
        EXPECT_EQ(readCloudSave(&buffer, 64), 0);
        EXPECT_EQ(GetCapturedStdout(), c.log);
        free(buffer);
        CaptureStdout();
        writeCloudSave("{\"v\":2}\n");
        EXPECT_EQ(GetCapturedStdout(), c.log);
    }
    port::store::setCloudEnabledForApp(true);
    port::store::setCloudEnabledForAccount(true);
    EXPECT_EQ(readFile(cloudPath()), "{\"v\":1}\n");
}

TEST_F(Steam, BuildSettingsNameThisBuildsFilesAndFolders)
{
    // The program's path joins its parts with backslashes in UTF-16, while the folder on disk uses
    // slashes. With home /h they are /h/data\Bantrel Games\title and /h/data/Bantrel Games/title.
    const std::u16string folder =
        port::crt::toUtf16(gHome + "/data") + u"\\Bantrel Games\\" + port::crt::toUtf16(productTitle());
    const std::string hostFolder = gHome + "/data/Bantrel Games/" + productTitle();
    // Removed before each of the three path calls, so each must create the folder by itself.
    fs::remove_all(hostFolder);
    EXPECT_EQ(saveFolderPath(), folder);
    EXPECT_TRUE(fs::is_directory(hostFolder));
    fs::remove_all(hostFolder); // deleted between two calls: created again
    EXPECT_EQ(saveFilePath(), folder + u"\\UserData.sav");
    EXPECT_TRUE(fs::is_directory(hostFolder));
    fs::remove_all(hostFolder);
    EXPECT_EQ(temporaryStorageBasePath(), folder);
    EXPECT_TRUE(fs::is_directory(hostFolder));

    EXPECT_EQ(saveFileName(), u"UserData.sav");
    // The cloud tests write this size out as 0x40000; changing it moves their boundary cases too.
    EXPECT_EQ(saveBufferSize(), 0x40000);
    EXPECT_EQ(defaultGamePath(), "games\\Revelcrate\\BantrelRevelcrate.swf");
    EXPECT_EQ(mainMovieFileName(), "MainEntry.swf");
    EXPECT_EQ(pauseMovieFileName(), "PauseDialog.swf");
    EXPECT_EQ(platformIdString(), "Win");
    EXPECT_EQ(platformFidelityString(), "HIGH");
    EXPECT_EQ(getUserDisplayName(), "casey");

    Json::Value info = buildPlatformInformation();
    EXPECT_EQ(info["System"]["platformId"].asString(), "Win");
    EXPECT_EQ(info["System"]["name"].asString(), "Win");
    EXPECT_EQ(info["Store"].asString(), "Steam");
    CaptureStdout();
    buildPlatformInformation(); // the record is built once; these two lines come every time
    EXPECT_EQ(GetCapturedStdout(), "[Platform] platformId => Win\n\n[Platform] Store => Steam\n\n");
}

} // namespace

/*
 * Ties the application to the store library: it signs on, passes achievement unlocks along and
 * moves a per-user copy of the save to and from the cloud. init feeds the fixed text table to the
 * store, creates the Achievements object and joins the updatables, so that update can pump the
 * callbacks that fill the achievement table. Unlocks are dropped until the first good stats event,
 * and cloud transfers first check the initialized flag and both cloud switches.
 */
#include "app/SteamManager.h"

#include "app/BuildSettings.h"

#include "port/store/LocalStore.h"
#include "services/Logger.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace
{

// Holds only pointers to string literals, so the table below can be constexpr and is ready before
// buildTable runs during dynamic initialisation.
struct AchievementText
{
    const char* id;
    const char* name;
    const char* desc;
};

// The store's side of the achievements: ids with their display texts.
constexpr std::array<AchievementText, SteamManager::kAchievementCount> kAchievementTexts = {{
    {"REVELCRATE_GAME_1", "First Crate", "Finish your first game."},
    {"REVELCRATE_GAME_5", "Warming Up", "Finish five games."},
    {"REVELCRATE_GAME_25", "Regular", "Finish twenty-five games."},
    {"REVELCRATE_GAME_100", "Fixture", "Finish a hundred games."},
    {"REVELCRATE_WIN_1", "First Win", "Win a game."},
    {"REVELCRATE_WIN_10", "Winning Streak", "Win ten games."},
    {"REVELCRATE_WIN_50", "Old Hand", "Win fifty games."},
    {"REVELCRATE_HOST_1", "Host", "Host a game."},
    {"REVELCRATE_HOST_FULL", "Full Room", "Host a game with every seat taken."},
    {"REVELCRATE_ROUND_SWEEP", "Clean Sweep", "Win every round of a game."},
    {"REVELCRATE_COMEBACK", "Comeback", "Win after trailing in the last round."},
    {"REVELCRATE_NARROW", "Photo Finish", "Win by a single point."},
    {"REVELCRATE_TIE", "Dead Heat", "Finish a game in a tie."},
    {"REVELCRATE_LATE_NIGHT", "Night Owl", "Finish a game after midnight."},
    {"REVELCRATE_MARATHON", "Marathon", "Play for two hours in one sitting."},
    {"REVELCRATE_ALL_MODES", "Sampler", "Finish a game in every mode."},
    {"REVELCRATE_ALL_WINS", "Champion", "Win a game in every mode."},
    {"REVELCRATE_FAST_START", "Quick Start", "Start a game within a minute of opening the room."},
    {"REVELCRATE_REMATCH", "Rematch", "Play again with the same room."},
    {"REVELCRATE_COMPLETE", "Completionist", "Earn every other achievement."},
}};

// Copies the ids and leaves names and descriptions blank for onUserStatsReceived to fill. Each
// index equals the row's position. The text table needs a full row for every index: a missing one
// would hold null pointers, and a std::string must not be built from null.
SteamManager::AchievementEntry* buildTable()
{
    static SteamManager::AchievementEntry table[SteamManager::kAchievementCount];
    for (int i = 0; i < SteamManager::kAchievementCount; ++i)
        table[i] = {i, kAchievementTexts[size_t(i)].id, "", "", false};
    return table;
}

SteamManager::AchievementEntry* gTable = buildTable(); // built before main, as the table always was

// Atomic because readCloudFile loads it on the save threads.
std::atomic<SteamManager::GrowFunction> gGrow{&realloc};

} // namespace

SteamManager::AchievementEntry* SteamManager::achievementTable()
{
    return gTable;
}

// Null puts realloc back. A replacement has to keep realloc's contract, leaving the old block
// alone when it returns null, because readCloudFile then leaves the caller's pointer unchanged.
void SteamManager::setGrowFunctionForTest(GrowFunction fn)
{
    gGrow.store(fn ? fn : &realloc);
}

// The instance is never deleted, so no destructor runs at exit while other code may still hold the
// pointer.
SteamManager* SteamManager::getInstance()
{
    static SteamManager* instance = new SteamManager;
    return instance;
}

bool SteamManager::init()
{
    // A repeated call must not register the callbacks or the updatable twice. After a failed start
    // the flag is still false, so init can be tried again.
    if (initialized) return true;
    std::vector<port::store::AchievementDefinition> definitions;
    for (const auto& t : kAchievementTexts)
        definitions.push_back({t.id, t.name, t.desc});
    if (!port::store::init(kAppId, std::move(definitions))) return false;
    steamId = port::store::userId();
    achievements = new Achievements(gTable, kAchievementCount);
    UpdatableManager::getInstance()->add(this);
    // Set only after steamId is written: a save thread that sees true in this atomic also sees the
    // id that cloudFileName puts into the name.
    initialized = true;
    installCloudSaveAccess();
    return true;
}

void SteamManager::update(float)
{
    if (initialized) port::store::runCallbacks();
}

void SteamManager::unlockAchievement(const std::string& id)
{
    // Logged before the check, so the line records a request and not a successful unlock.
    Logger::print("SteamManager::unlockAchievement (\"%s\")\n", id.c_str());
    if (achievements) achievements->unlock(id);
}

// Keeps the files of different users apart: "save" for user 42 becomes "save_42".
std::string SteamManager::cloudFileName(const std::string& name) const
{
    return name + "_" + std::to_string(steamId);
}

// The buffer must come from malloc or realloc, or be null with capacity 0, since it may be
// regrown. Callers must go on with *buffer after the call even when it returns -1, because a short
// read can follow a successful growth.
int SteamManager::readCloudFile(const std::string& name, char** buffer, int capacity)
{
    if (!initialized || !IsCloudEnabledForApp() || !IsCloudEnabledForAccount()) return 0;
    std::string cloudName = cloudFileName(name);
    int32_t size = port::store::fileSize(cloudName);
    if (size <= 0) return 0;
    // Equality also grows, which leaves one spare byte behind the data for a terminator the caller
    // may add. With capacity 100, a file of 99 bytes fits and one of 100 gets a block of 101.
    if (size >= capacity)
    {
        // A failed growth keeps the caller's buffer as it was.
        void* grown = gGrow.load()(*buffer, size_t(size) + 1);
        if (!grown) return -1;
        *buffer = static_cast<char*>(grown);
    }
    // A copy that changed size meanwhile is not taken in part.
    return port::store::fileRead(cloudName, *buffer, size) == size ? size : -1;
}

bool SteamManager::writeCloudFile(const std::string& name, const void* data, uint32_t size)
{
    if (!initialized || !IsCloudEnabledForApp() || !IsCloudEnabledForAccount()) return true;
    // The store takes a signed 32-bit size; anything above 2147483647 would turn negative in the
    // cast.
    if (size > uint32_t(INT32_MAX)) return false;
    return port::store::fileWrite(cloudFileName(name), data, int32_t(size));
}

bool SteamManager::IsCloudEnabledForAccount()
{
    if (!initialized) return false;
    bool enabled = port::store::isCloudEnabledForAccount();
    Logger::print("SteamManager::IsCloudEnabledForAccount() = %s\n", enabled ? "true" : "false");
    return enabled;
}

bool SteamManager::IsCloudEnabledForApp()
{
    if (!initialized) return false;
    bool enabled = port::store::isCloudEnabledForApp();
    Logger::print("SteamManager::IsCloudEnabledForApp() = %s\n", enabled ? "true" : "false");
    return enabled;
}

std::string SteamManager::getPersonaName()
{
    if (!initialized) return {};
    return port::store::personaName();
}

// The adapter copies the store's event into the private StatsEvent, so the header needs no store
// type. The stored lambdas capture this, which is why the object cannot be copied and the
// destructor must unregister them.
SteamManager::Achievements::Achievements(AchievementEntry* table, int count) : table(table), count(count)
{
    using port::store::registerCallback;
    auto adapt = [this](void (Achievements::*handler)(const StatsEvent&)) {
        return [this, handler](const port::store::StatsEvent& e) { (this->*handler)({e.gameId, e.result}); };
    };
    callbackHandles[0] =
        registerCallback(port::store::kUserStatsReceived, adapt(&Achievements::onUserStatsReceived));
    callbackHandles[1] =
        registerCallback(port::store::kUserStatsStored, adapt(&Achievements::onUserStatsStored));
    callbackHandles[2] =
        registerCallback(port::store::kUserAchievementStored, adapt(&Achievements::onAchievementStored));
    appId = port::store::appId();
    // Requested last, once the handlers are registered and appId is set, since each handler
    // compares the event's game with appId.
    if (port::store::loggedOn()) port::store::requestCurrentStats();
}

SteamManager::Achievements::~Achievements()
{
    // A handle of 0 stands for no registration and is skipped.
    for (int handle : callbackHandles)
        if (handle) port::store::unregisterCallback(handle);
}

void SteamManager::Achievements::unlock(const std::string& id)
{
    // Dropped, not queued: an unlock that comes before the stats is lost unless the caller repeats
    // it.
    if (!received) return;
    port::store::setAchievement(id);
    port::store::storeStats();
}

// A failed event leaves both the table and received as they were. Each good one rereads every
// entry, so a later event refreshes the achieved flags, which unlock itself does not touch.
void SteamManager::Achievements::onUserStatsReceived(const StatsEvent& event)
{
    if (event.gameId != appId) return;
    if (event.result != port::store::kResultOK)
    {
        Logger::print("RequestStats - failed, %d\n", event.result);
        return;
    }
    Logger::print("Received stats and achievements from Steam\n");
    received = true;
    for (int i = 0; i < count; ++i)
    {
        AchievementEntry& entry = table[i];
        port::store::getAchievement(entry.id, &entry.achieved);
        entry.name = port::store::getAchievementDisplayAttribute(entry.id, "name");
        entry.description = port::store::getAchievementDisplayAttribute(entry.id, "desc");
    }
}

void SteamManager::Achievements::onUserStatsStored(const StatsEvent& event)
{
    if (event.gameId != appId) return;
    if (event.result == port::store::kResultOK)
        Logger::print("Stored stats for Steam\n");
    else
        Logger::print("StatsStored - failed, %d\n", event.result);
}

void SteamManager::Achievements::onAchievementStored(const StatsEvent& event)
{
    if (event.gameId == appId) Logger::print("Stored Achievement for Steam\n");
}

#pragma once
// The local store: what the shell expects of a game store's client, kept in files under the user's
// data folder ($XDG_DATA_HOME, else ~/.local/share, then "bantrel-store").
//
//   bantrel-store/user                         the user's id (decimal), made once and kept
//   bantrel-store/<appId>/<userId>/achievements achieved ids, one per line
//   bantrel-store/<appId>/<userId>/remote/      cloud storage: one file per cloud file name
//
// Threading: every call may come from any thread (the save threads use the cloud calls); one mutex
// guards the state. Callbacks are queued and delivered only by runCallbacks(), on the caller's thread
// (the main thread's frame), never under the mutex.
// Errors: results (false, 0, an empty string). init() succeeds unless the environment variable
// BANTREL_STORE_FAIL is set to a value other than "" or "0", which exercises the shell's failure path.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace port::store
{

// Callback ids, as the shell registers them.
constexpr int kUserStatsReceived = 1101;
constexpr int kUserStatsStored = 1102;
constexpr int kUserAchievementStored = 1103;

// Result codes carried by the callbacks.
constexpr int32_t kResultOK = 1;
constexpr int32_t kResultFail = 2;

struct StatsEvent
{
    uint64_t gameId = 0;
    int32_t result = 0;
};
using Callback = std::function<void(const StatsEvent&)>;

// The application's achievements as the store knows them (display texts come from here).
struct AchievementDefinition
{
    std::string id;
    std::string name;
    std::string desc;
};

bool init(uint32_t appId, std::vector<AchievementDefinition> definitions);
void shutdown(); // forgets the session and every registered callback (init may follow again)
bool isInitialized();

// User.
bool loggedOn();
uint64_t userId();
std::string personaName(); // the environment's user name ($USER, $LOGNAME, the password entry)
uint32_t appId();

// Callbacks: registerCallback returns a handle (> 0), or 0 when not initialised.
int registerCallback(int callbackId, Callback fn);
void unregisterCallback(int handle);
void runCallbacks();
void queueCallbackForTest(int callbackId, StatsEvent event);

// Statistics and achievements. The achieved flags are known after requestCurrentStats (whose
// answer arrives as kUserStatsReceived); setAchievement is refused before that.
bool requestCurrentStats();
bool getAchievement(const std::string& id, bool* achieved);
std::string getAchievementDisplayAttribute(const std::string& id, const std::string& key); // "name", "desc"
bool setAchievement(const std::string& id);
bool clearAchievement(const std::string& id);
bool storeStats(); // writes the flags; queues kUserStatsStored and one kUserAchievementStored per new unlock

// Cloud storage. Names are plain file names (no '/', not "." or "..").
bool isCloudEnabledForAccount();
bool isCloudEnabledForApp();
void setCloudEnabledForAccount(bool enabled);
void setCloudEnabledForApp(bool enabled);
int32_t fileSize(const std::string& name); // 0 when missing
int32_t fileRead(const std::string& name, void* data, int32_t size);
bool fileWrite(const std::string& name, const void* data, int32_t size); // whole file, replaced atomically
bool fileExists(const std::string& name);
std::string remoteFolder(); // where the cloud files live (for tests and diagnostics)

} // namespace port::store

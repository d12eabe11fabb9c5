/*
 * Keeps one user's achievements and named files on the local disk, with the working state in a
 * single process-wide State. init() comes first: it settles the user id and the folders that the
 * other calls build their paths from. requestCurrentStats() must then load the achievement file
 * before achievements can be read, changed or stored, and changes stay in memory until
 * storeStats() writes them. Outcomes are queued as events, and handlers run only inside
 * runCallbacks() with the mutex released, so a handler may call back into the store.
 */
#include "port/store/LocalStore.h"

#include "port/fs/SafeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <pwd.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace port::store
{

namespace
{

// Several registrations may share a callbackId; the handle is what tells them apart.
struct Registration
{
    int handle;
    int callbackId;
    Callback fn;
};

struct State
{
    // Guards every field below. Helpers that take a State& expect the caller to hold it, and it is
    // not recursive, so they must not lock it again.
    std::mutex mutex;
    bool initialized = false;
    uint32_t appId = 0;
    uint64_t userId = 0;
    std::string root;       // bantrel-store
    std::string userFolder; // <root>/<appId>/<userId>
    std::vector<AchievementDefinition> definitions;
    // Set by a successful requestCurrentStats(). Until then the achievement calls fail, so an
    // empty set cannot be stored over a file that was not read.
    bool statsLoaded = false;
    std::set<std::string> achieved;       // as in memory
    std::set<std::string> storedAchieved; // as last written
    bool cloudAccount = true;
    bool cloudApp = true;
    // Starts at 1 because 0 is the failure answer of registerCallback(). It is not reset by
    // shutdown(), so an old handle cannot match a newer registration.
    int nextHandle = 1;
    std::vector<Registration> registrations;
    std::deque<std::pair<int, StatsEvent>> queue;
};

State& state()
{
    static State* s = new State; // lives for the process: callbacks may run during exit
    return *s;
}

bool makeFolders(const std::string& path)
{
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos)
    {
        // Searching from pos + 1 steps over the leading slash. "/a/b" makes "/a" first, then
        // "/a/b" once no further slash is found.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir gives when a plain file has the name, so the end result is checked
    // to be a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string dataHome()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    // A relative value is ignored, since it would move the store with the working directory.
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/share";
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.local/share";
    return {};
}

bool readWholeFile(const std::string& path, std::string* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out->append(chunk, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart. After an
    // error the output holds whatever was read before it.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Writes beside the target and renames over it, so a failed write never leaves a partial file.
bool writeWholeFile(const std::string& path, const void* data, size_t size)
{
    return port::fs::replaceFile(path, std::string_view(static_cast<const char*>(data), size));
}

uint64_t loadOrCreateUserId(const std::string& root)
{
    std::string path = root + "/user";
    std::string text;
    if (readWholeFile(path, &text))
    {
        char* end = nullptr;
        unsigned long long v = strtoull(text.c_str(), &end, 10);
        // Parsing stops at the newline, so "42\n" gives 42. Text without leading digits, or a 0,
        // counts as no id and is replaced by a new one.
        if (v != 0 && end != text.c_str()) return v;
    }
    std::random_device rd;
    uint64_t id = 0;
    // The mask clears the top bit, so the id also fits a signed 64-bit integer. Zero is drawn
    // again because userId() uses it for "not initialized".
    while (id == 0)
        id = ((uint64_t(rd()) << 32) | rd()) & 0x7FFFFFFFFFFFFFFFull;
    std::string out = std::to_string(id) + "\n";
    writeWholeFile(path, out.data(), out.size()); // without a writable folder the id lasts a session
    return id;
}

bool validName(const std::string& name)
{
    // The name must stay a single entry inside the remote folder, so separators and the dot names
    // are refused. An embedded NUL would cut the path short: "a", NUL, "b" would open "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The pointer leads into s.definitions, so it is good only while the mutex is held.
const AchievementDefinition* findDefinition(State& s, const std::string& id)
{
    for (const auto& d : s.definitions)
        if (d.id == id) return &d;
    return nullptr;
}

void queueLocked(State& s, int id, StatsEvent e)
{
    s.queue.emplace_back(id, e);
}

// Joins without checking; callers pass the name through validName() first.
std::string remotePathLocked(State& s, const std::string& name)
{
    return s.userFolder + "/remote/" + name;
}

bool cloudReadyLocked(State& s)
{
    return s.initialized && s.cloudAccount && s.cloudApp;
}

} // namespace

bool init(uint32_t appId, std::vector<AchievementDefinition> definitions)
{
    const char* fail = getenv("BANTREL_STORE_FAIL");
    // Any value other than empty or "0" makes start-up fail before the state is touched.
    if (fail && fail[0] && std::string(fail) != "0") return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A repeated call succeeds but ignores its arguments; a different appId takes effect only
    // after shutdown().
    if (s.initialized) return true;
    std::string home = dataHome();
    s.root = home.empty() ? std::string() : home + "/bantrel-store";
    if (!s.root.empty()) makeFolders(s.root);
    s.appId = appId;
    // Comes after the root folder is made, because a new id is written there, and before the user
    // folder, whose path contains the id.
    s.userId = loadOrCreateUserId(s.root);
    s.userFolder = s.root + "/" + std::to_string(appId) + "/" + std::to_string(s.userId);
    makeFolders(s.userFolder + "/remote");
    s.definitions = std::move(definitions);
    s.statsLoaded = false;
    s.achieved.clear();
    s.storedAchieved.clear();
    s.cloudAccount = true;
    s.cloudApp = true;
    s.queue.clear();
    s.initialized = true;
    return true;
}

// Changes that were not stored are dropped. A runCallbacks() still in progress finds no
// registrations left and calls no more of the old handlers.
void shutdown()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialized = false;
    s.registrations.clear();
    s.queue.clear();
    s.statsLoaded = false;
}

bool isInitialized()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized;
}

bool loggedOn()
{
    return isInitialized();
}

uint64_t userId()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized ? s.userId : 0;
}

std::string personaName()
{
    if (!isInitialized()) return {};
    // The first variable that is set and not empty wins, then the password database, then a fixed
    // name.
    for (const char* var : {"USER", "LOGNAME"})
        if (const char* v = getenv(var); v && v[0]) return v;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return "Player";
}

uint32_t appId()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized ? s.appId : 0;
}

int registerCallback(int callbackId, Callback fn)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized || !fn) return 0;
    int handle = s.nextHandle++;
    s.registrations.push_back({handle, callbackId, std::move(fn)});
    return handle;
}

void unregisterCallback(int handle)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A handle that is not registered, 0 included, changes nothing.
    std::erase_if(s.registrations, [&](const Registration& r) { return r.handle == handle; });
}

void runCallbacks()
{
    State& s = state();
    std::deque<std::pair<int, StatsEvent>> pending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.initialized) return;
        // Takes the whole queue at once. Events that handlers add wait for the next call, so a
        // handler that queues an event each time cannot keep this loop running.
        pending.swap(s.queue);
    }
    for (const auto& [id, event] : pending)
    {
        // A handler may unregister others: look each one up again before calling it.
        std::vector<int> handles;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            for (const auto& r : s.registrations)
                if (r.callbackId == id) handles.push_back(r.handle);
        }
        for (int h : handles)
        {
            // The handler is copied under the lock and called after it is released. It can
            // therefore unregister itself without destroying the function being run, and can use
            // the store without deadlock.
            Callback fn;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                for (const auto& r : s.registrations)
                    if (r.handle == h) fn = r.fn;
            }
            if (fn) fn(event);
        }
    }
}

void queueCallbackForTest(int callbackId, StatsEvent event)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Needs no init(), but an init() that starts the store empties the queue.
    queueLocked(s, callbackId, event);
}

bool requestCurrentStats()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return false;
    std::string path = s.userFolder + "/achievements";
    std::string text;
    int32_t result = kResultOK;
    if (readWholeFile(path, &text))
    {
        s.achieved.clear();
        std::istringstream lines(text);
        std::string line;
        // Ids without a definition are skipped, so the next storeStats() also leaves them out of
        // the file.
        while (std::getline(lines, line))
            if (findDefinition(s, line)) s.achieved.insert(line);
    }
    else if (access(path.c_str(), F_OK) == 0)
    {
        // The sets and statsLoaded stay as they were, so an earlier successful load remains
        // usable.
        result = kResultFail; // there but unreadable
    }
    else
    {
        // No file means that nothing has been stored yet, which counts as a successful load of an
        // empty set.
        s.achieved.clear();
    }
    if (result == kResultOK)
    {
        // From here storeStats() can tell new achievements from those already on disk.
        s.storedAchieved = s.achieved;
        s.statsLoaded = true;
    }
    queueLocked(s, kUserStatsReceived, {s.appId, result});
    // True means only that an answer was queued; the event carries the result of the load.
    return true;
}

bool getAchievement(const std::string& id, bool* achieved)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // False means the state is unknown, not "not achieved", and *achieved is left alone.
    if (!s.initialized || !s.statsLoaded || !findDefinition(s, id)) return false;
    if (achieved) *achieved = s.achieved.count(id) != 0;
    return true;
}

std::string getAchievementDisplayAttribute(const std::string& id, const std::string& key)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Needs the definitions only, so it works before the stats are loaded. An unknown id or key
    // gives an empty string.
    const AchievementDefinition* d = s.initialized ? findDefinition(s, id) : nullptr;
    if (!d) return {};
    if (key == "name") return d->name;
    if (key == "desc") return d->desc;
    return {};
}

bool setAchievement(const std::string& id)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized || !s.statsLoaded || !findDefinition(s, id)) return false;
    // Changes memory only and queues no event; setting an achievement twice has no further effect.
    s.achieved.insert(id);
    return true;
}

bool clearAchievement(const std::string& id)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized || !s.statsLoaded || !findDefinition(s, id)) return false;
    s.achieved.erase(id);
    return true;
}

bool storeStats()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized || !s.statsLoaded) return false;
    std::string text;
    for (const auto& id : s.achieved)
        text += id + "\n";
    bool ok = writeWholeFile(s.userFolder + "/achievements", text.data(), text.size());
    // Queued ahead of the per-achievement events, and also when the write failed: the function
    // returns true either way and the event tells the outcome.
    queueLocked(s, kUserStatsStored, {s.appId, ok ? kResultOK : kResultFail});
    if (ok)
    {
        // One event for each achievement the last stored set lacked: with A stored and A and B
        // achieved, only B causes one. After a failed write the stored set stays unchanged, so a
        // later success still announces B.
        for (const auto& id : s.achieved)
            if (!s.storedAchieved.count(id)) queueLocked(s, kUserAchievementStored, {s.appId, kResultOK});
        s.storedAchieved = s.achieved;
    }
    return true;
}

bool isCloudEnabledForAccount()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized && s.cloudAccount;
}

bool isCloudEnabledForApp()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized && s.cloudApp;
}

void setCloudEnabledForAccount(bool enabled)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Accepted before init() too, but an init() that starts the store turns both switches on
    // again.
    s.cloudAccount = enabled;
}

void setCloudEnabledForApp(bool enabled)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cloudApp = enabled;
}

int32_t fileSize(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!cloudReadyLocked(s) || !validName(name)) return 0;
    struct stat st;
    // 0 stands for missing, not a regular file or too large for the return type, and also for an
    // empty file; fileExists() tells an empty file from a missing one.
    if (stat(remotePathLocked(s, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX)
        return 0;
    return int32_t(st.st_size);
}

int32_t fileRead(const std::string& name, void* data, int32_t size)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!cloudReadyLocked(s) || !validName(name) || !data || size <= 0) return 0;
    FILE* f = fopen(remotePathLocked(s, name).c_str(), "rb");
    if (!f) return 0;
    // Reads from the start and at most size bytes, so a longer file is cut and a shorter one
    // returns its own length.
    size_t n = fread(data, 1, size_t(size), f);
    fclose(f);
    return int32_t(n);
}

bool fileWrite(const std::string& name, const void* data, int32_t size)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null pointer is accepted with size 0, which writes an empty file.
    if (!cloudReadyLocked(s) || !validName(name) || size < 0 || (size > 0 && !data)) return false;
    // Brings the folder back if it was removed after init(). The result is not needed, as the
    // write fails by itself without the folder.
    makeFolders(s.userFolder + "/remote");
    return writeWholeFile(remotePathLocked(s, name), data, size_t(size));
}

bool fileExists(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!cloudReadyLocked(s) || !validName(name)) return false;
    // Any kind of entry counts here, while fileSize() wants a regular file.
    return access(remotePathLocked(s, name).c_str(), F_OK) == 0;
}

std::string remoteFolder()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Does not depend on the cloud switches, unlike the file calls above.
    return s.initialized ? s.userFolder + "/remote" : std::string();
}

} // namespace port::store

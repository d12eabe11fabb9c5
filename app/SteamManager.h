#pragma once
// The shell's one contact with the store (port/store): the signed-in user, achievements and the cloud
// copy of the save.
//
// Threading: init, update (which delivers the store's callbacks) and the achievement calls run on the
// main thread; the cloud read and write are called from the save threads. Every operation does nothing
// (or returns its empty result) until init succeeded.
#include "services/UpdatableManager.h"

#include <atomic>
#include <cstdint>
#include <string>

class SteamManager final : public UpdatableManager::IUpdatable
{
public:
    struct AchievementEntry
    {
        int32_t index;
        std::string id;
        std::string name; // empty until the store's data arrives
        std::string description;
        bool achieved;
    };

    class Achievements
    {
    public:
        Achievements(AchievementEntry* table, int count);
        ~Achievements();
        Achievements(const Achievements&) = delete;
        Achievements& operator=(const Achievements&) = delete;

        void unlock(const std::string& id);
        bool isReceived() const { return received; }

    private:
        struct StatsEvent
        {
            uint64_t gameId;
            int32_t result;
        };
        void onUserStatsReceived(const StatsEvent& event);
        void onUserStatsStored(const StatsEvent& event);
        void onAchievementStored(const StatsEvent& event);

        int callbackHandles[3] = {0, 0, 0};
        uint32_t appId = 0;
        AchievementEntry* table;
        int count;
        bool received = false;
    };

    static SteamManager* getInstance();

    bool init();
    void update(float timeStep) override;

    void unlockAchievement(const std::string& id);
    // The byte count read, 0 when there is no file (or the cloud is off), -1 when it cannot be read.
    int readCloudFile(const std::string& name, char** buffer, int capacity);
    // False when the write was tried and failed; true with the cloud off (nothing to write).
    bool writeCloudFile(const std::string& name, const void* data, uint32_t size);
    bool IsCloudEnabledForAccount();
    bool IsCloudEnabledForApp();
    std::string getPersonaName();

    bool isInitialized() const { return initialized.load(); }
    Achievements* getAchievements() const { return achievements; }
    static AchievementEntry* achievementTable();
    static constexpr int kAchievementCount = 20;
    static constexpr uint32_t kAppId = 781240;

    // Tests only: the function that grows the cloud read's buffer (realloc normally).
    using GrowFunction = void* (*)(void*, size_t);
    static void setGrowFunctionForTest(GrowFunction fn);

private:
    SteamManager() = default;
    std::string cloudFileName(const std::string& name) const;

    std::atomic<bool> initialized{false};
    uint64_t steamId = 0;
    Achievements* achievements = nullptr;
};

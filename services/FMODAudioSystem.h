#pragma once
// The shell's audio over port/audio: the system owns a mixer and the event system on it; banks, events
// and fader groups hold a weak link to them, so objects that outlive the system (the overrides are let
// go after the application shuts its audio down) only see an invalid handle.
//
// Handles are checked before use: a bank remembers whether its handle is still loaded, a fader group
// finds its VCA by path on each call (an unloaded bank takes its VCAs with it), an event asks its
// instance only while the system lives.
#include "services/IAudioSystem.h"

#include "port/audio/Events.h"

#include <memory>
#include <string>

struct FMODAudioCore;

class FMODAudioSystem final : public IAudioSystem
{
public:
    // Device: the sound card, or a silent real-time output when none opens. Manual: tests drive the
    // mix through getNative()->mixer().advance().
    explicit FMODAudioSystem(port::audio::OutputKind output = port::audio::OutputKind::Device);
    ~FMODAudioSystem() override;

    int init() override;
    int update(float timeStep) override;
    port::audio::EventSystem* getNative() override;
    IAudioBank* createBank(std::string name) override;
    IAudioEvent* createEvent(std::string path) override;
    IAudioFaderGroup* createFaderGroup(std::string name) override;

    static constexpr int kChannels = 32;
    static constexpr float kMasterGainDb = 5.0f;

private:
    port::audio::OutputKind output;
    std::shared_ptr<FMODAudioCore> system;
};

class FMODAudioBank final : public IAudioBank
{
public:
    FMODAudioBank(std::string name, std::weak_ptr<FMODAudioCore> system);
    ~FMODAudioBank() override;

    void load(Completion completion) override;
    void unload(Completion completion) override;

    struct Handle
    {
        port::audio::Bank* bank = nullptr; // kept after an unload, as a handle would be
        bool loaded = false;
    };

private:
    int unloadHandle(Handle& handle);

    std::string mainBankFile;
    std::string stringsBankFile;
    std::weak_ptr<FMODAudioCore> system;
    Handle mainBank;
    Handle stringsBank;
};

class FMODAudioFaderGroup final : public IAudioFaderGroup
{
public:
    FMODAudioFaderGroup(std::string name, std::weak_ptr<FMODAudioCore> system);
    ~FMODAudioFaderGroup() override;

    void load(Completion completion) override;
    void unload(Completion completion) override;
    void setVolume(float volume) override;
    float getVolume() override;

private:
    port::audio::Vca* vca() const;

    std::string vcaPath;
    std::weak_ptr<FMODAudioCore> system;
    bool loaded = false;
};

class FMODAudioEvent final : public IAudioEvent
{
public:
    FMODAudioEvent(std::string path, std::weak_ptr<FMODAudioCore> system);
    ~FMODAudioEvent() override;

    void load(Completion completion) override;
    void unload(Completion completion) override;
    void play() override;
    void stop() override;
    void setPaused(bool paused) override;
    bool getPaused() override;
    void setVolume(float volume) override;
    float getVolume() override;
    void setTimelinePosition(int ms) override;
    int getTimelinePosition() override;
    void setParameterValue(std::string name, float value) override;
    float getParameterValue(std::string name) override;
    int getPlaybackState() override;

    const std::string& getPath() const { return eventPath; }

private:
    // The instance while it and the system live.
    port::audio::EventInstance* live() const;
    void onEventCallback(const port::audio::EventCallbackInfo& info);
    void releaseInstance();

    std::string eventPath;
    std::weak_ptr<FMODAudioCore> system;
    std::shared_ptr<const port::audio::EventDescription> description;
    std::unique_ptr<port::audio::EventInstance> instance;
    bool stopRequested = false;
};

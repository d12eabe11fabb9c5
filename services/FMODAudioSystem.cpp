/*
 * Plays and controls sound through one shared core, a mixer with an event system on top.
 * FMODAudioSystem is the core's only lasting owner; the banks, events and fader groups it creates
 * look the core up again for their work and report failure or do nothing once it is gone. A call
 * goes from the wrapper to the event system, and event callbacks come back through the listener
 * lists. The system must be initialised before it creates objects, and a sound is looked up by
 * path when its event is loaded. Completions run before the load or unload that received them
 * returns.
 */
#include "services/FMODAudioSystem.h"

#include <utility>

using namespace port::audio;

struct FMODAudioCore
{
    Mixer mixer;
    EventSystem events{mixer}; // declared after the mixer: goes first
};

// ---- system ----

FMODAudioSystem::FMODAudioSystem(OutputKind output) : output(output) {}

FMODAudioSystem::~FMODAudioSystem() = default;

// The core becomes visible only after its mixer has started, so a failed init leaves the system
// empty and can be tried again. A second init after a success changes nothing and reports
// kAudioErrInitialized.
int FMODAudioSystem::init()
{
    if (system) return kAudioErrInitialized;
    auto created = std::make_shared<FMODAudioCore>();
    MixerSettings settings; // the mixer's own rate; it always mixes a 5.1 bus
    settings.voices = kChannels;
    settings.output = output;
    if (!created->mixer.init(settings)) return kAudioErrOutput;
    // The master fader sits at the head of the master group.
    created->mixer.setMasterGainDb(kMasterGainDb);
    system = std::move(created);
    return kAudioOk;
}

// The time step is ignored; the event system is updated once per call, however long the frame was.
int FMODAudioSystem::update(float)
{
    if (!system) return kAudioErrInvalidHandle;
    system->events.update();
    return kAudioOk;
}

EventSystem* FMODAudioSystem::getNative()
{
    return system ? &system->events : nullptr;
}

// The new object gets a weak link to the core as it is now. One created before init holds an empty
// link for good, so its load fails even if init succeeds later. The same holds for createEvent and
// createFaderGroup.
IAudioBank* FMODAudioSystem::createBank(std::string name)
{
    return new FMODAudioBank(std::move(name), system);
}

IAudioEvent* FMODAudioSystem::createEvent(std::string path)
{
    return new FMODAudioEvent(std::move(path), system);
}

IAudioFaderGroup* FMODAudioSystem::createFaderGroup(std::string name)
{
    return new FMODAudioFaderGroup(std::move(name), system);
}

// ---- bank ----

FMODAudioBank::FMODAudioBank(std::string name, std::weak_ptr<FMODAudioCore> system)
    : mainBankFile(name + ".bank"), stringsBankFile(name + ".strings.bank"), system(std::move(system))
{
}

// A handle that was never loaded or is already unloaded is turned away by unloadHandle, so no
// check is needed here.
FMODAudioBank::~FMODAudioBank()
{
    unloadHandle(mainBank);
    unloadHandle(stringsBank);
}

void FMODAudioBank::load(Completion completion)
{
    std::shared_ptr<FMODAudioCore> core = system.lock();
    Bank* main = core ? core->events.loadBank(mainBankFile) : nullptr;
    if (!main)
    {
        // A failed load keeps the handle held before, so it can still be unloaded.
        if (completion) completion(false);
        return;
    }
    mainBank = Handle{main, true};
    // The strings bank is optional.
    if (Bank* strings = core->events.loadBank(stringsBankFile)) stringsBank = Handle{strings, true};
    if (completion) completion(true);
}

// A bank that was never loaded counts as a success, because both pointers are null and nothing is
// tried. A second unload reports false: the pointers are kept, but loaded is already cleared.
void FMODAudioBank::unload(Completion completion)
{
    bool success = true;
    if (stringsBank.bank) success = unloadHandle(stringsBank) == kAudioOk;
    // The unload stands left of the && so that the main bank is released even when the strings
    // bank failed.
    if (mainBank.bank) success = unloadHandle(mainBank) == kAudioOk && success;
    if (completion) completion(success);
}

int FMODAudioBank::unloadHandle(Handle& handle)
{
    std::shared_ptr<FMODAudioCore> core = system.lock();
    if (!handle.loaded || !core) return kAudioErrInvalidHandle;
    // Cleared before the call, so one load leads to at most one unloadBank on this pointer,
    // whatever that returns.
    handle.loaded = false;
    return core->events.unloadBank(handle.bank) ? kAudioOk : kAudioErrInvalidHandle;
}

// ---- fader group ----

FMODAudioFaderGroup::FMODAudioFaderGroup(std::string name, std::weak_ptr<FMODAudioCore> system)
    : vcaPath("vca:/" + name), system(std::move(system))
{
}

FMODAudioFaderGroup::~FMODAudioFaderGroup() = default;

Vca* FMODAudioFaderGroup::vca() const
{
    std::shared_ptr<FMODAudioCore> core = system.lock();
    return loaded && core ? core->events.findVca(vcaPath) : nullptr;
}

// Only checks that the path can be found now; the pointer is not kept. A failed load also switches
// off a group that was loaded before.
void FMODAudioFaderGroup::load(Completion completion)
{
    std::shared_ptr<FMODAudioCore> core = system.lock();
    loaded = core && core->events.findVca(vcaPath);
    if (completion) completion(loaded);
}

void FMODAudioFaderGroup::unload(Completion completion)
{
    if (completion) completion(true);
}

void FMODAudioFaderGroup::setVolume(float volume)
{
    if (Vca* v = vca()) v->setVolume(volume);
}

// Zero can mean a silent group as well as one that is not loaded or no longer found.
float FMODAudioFaderGroup::getVolume()
{
    Vca* v = vca();
    return v ? v->volume() : 0.0f;
}

// ---- event ----

FMODAudioEvent::FMODAudioEvent(std::string path, std::weak_ptr<FMODAudioCore> system)
    : eventPath("event:/" + path), system(std::move(system))
{
}

FMODAudioEvent::~FMODAudioEvent()
{
    releaseInstance();
}

EventInstance* FMODAudioEvent::live() const
{
    return instance && !system.expired() ? instance.get() : nullptr;
}

void FMODAudioEvent::releaseInstance()
{
    // The callback is removed before the stop, so stopping here cannot reach the listeners of an
    // event being unloaded, reloaded or destroyed.
    if (EventInstance* i = live())
    {
        i->setCallback(nullptr);
        i->stop(StopMode::Immediate);
    }
    // Without the system the instance is already cut off from the mixer; its destructor touches nothing.
    instance.reset();
}

// An unknown path leaves an earlier instance in place and playing. Once the path is found the old
// instance is released first, so a failure to create the new one leaves the event with none.
void FMODAudioEvent::load(Completion completion)
{
    std::shared_ptr<FMODAudioCore> core = system.lock();
    std::shared_ptr<const EventDescription> found = core ? core->events.findEvent(eventPath) : nullptr;
    if (!found)
    {
        if (completion) completion(false);
        return;
    }
    // A second load must not leave the first instance playing with nobody to stop it.
    releaseInstance();
    description = std::move(found);
    instance = core->events.createInstance(eventPath);
    if (!instance)
    {
        description.reset();
        if (completion) completion(false);
        return;
    }
    // The callback captures this object's address, so it must not outlive the event;
    // releaseInstance removes it on unload, reload and destruction.
    instance->setCallback([this](EventInstance&, const EventCallbackInfo& info) { onEventCallback(info); },
                          kEventMarker | kEventBeat | kEventStopped);
    if (completion) completion(true);
}

// With no instance there is nothing to do and the result is true. With an instance whose system is
// gone the result is false, though the instance is still dropped.
void FMODAudioEvent::unload(Completion completion)
{
    bool success = true;
    if (instance)
    {
        success = live() != nullptr;
        releaseInstance();
    }
    if (completion) completion(success);
}

void FMODAudioEvent::play()
{
    // Reset on each play, so a sound that then runs to its end reports false to the playback-done
    // listeners.
    stopRequested = false;
    if (EventInstance* i = live()) i->start();
}

void FMODAudioEvent::stop()
{
    // Set before the instance is stopped, so the flag is right even if the stopped callback comes
    // during the call. After play and stop the listeners get true; the flag stays set until the
    // next play.
    stopRequested = true;
    if (EventInstance* i = live()) i->stop(StopMode::AllowFadeOut);
}

// Like the other setters, this is silently dropped when no instance is live; the value is not
// remembered for a later load.
void FMODAudioEvent::setPaused(bool paused)
{
    if (EventInstance* i = live()) i->setPaused(paused);
}

bool FMODAudioEvent::getPaused()
{
    EventInstance* i = live();
    return i ? i->paused() : false;
}

void FMODAudioEvent::setVolume(float volume)
{
    if (EventInstance* i = live()) i->setVolume(volume);
}

float FMODAudioEvent::getVolume()
{
    EventInstance* i = live();
    return i ? i->volume() : 0.0f;
}

void FMODAudioEvent::setTimelinePosition(int ms)
{
    if (EventInstance* i = live()) i->setTimelinePosition(ms);
}

int FMODAudioEvent::getTimelinePosition()
{
    EventInstance* i = live();
    return i ? i->timelinePosition() : 0;
}

void FMODAudioEvent::setParameterValue(std::string name, float value)
{
    if (EventInstance* i = live()) i->setParameter(name, value);
}

float FMODAudioEvent::getParameterValue(std::string name)
{
    float value = 0.0f;
    float finalValue = 0.0f;
    EventInstance* i = live();
    // Two values are read and the second is returned. An unknown parameter gives 0, the same as an
    // event without an instance.
    if (!i || !i->getParameter(name, &value, &finalValue)) return 0.0f;
    return finalValue;
}

int FMODAudioEvent::getPlaybackState()
{
    EventInstance* i = live();
    return i ? mapPlaybackState(static_cast<int>(i->playbackState())) : kInvalid;
}

// Passes on the three kinds of callback that load asked for. The marker and beat data live on this
// stack frame, so a listener must copy what it wants to keep after its call.
void FMODAudioEvent::onEventCallback(const EventCallbackInfo& info)
{
    // Listeners get copies of the data. They may unsubscribe, but not delete the event: they only post.
    switch (info.kind)
    {
    case kEventMarker:
    {
        TimelineMarkerData data{info.marker.name, info.marker.position};
        timelineMarkerListeners.notify(info.path, &data);
        break;
    }
    case kEventBeat:
    {
        BeatData data{info.beat.bar,
                      info.beat.beat,
                      info.beat.position,
                      info.beat.tempo,
                      info.beat.timeSignatureUpper,
                      info.beat.timeSignatureLower};
        beatListeners.notify(info.path, &data);
        break;
    }
    case kEventStopped:
        // Unlike the other two, this passes no path, only whether stop was called since the last
        // play.
        playbackDoneListeners.notify(stopRequested);
        break;
    default:
        break;
    }
}

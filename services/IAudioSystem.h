#pragma once
// The shell's audio: one process-wide audio system that makes banks (event and fader files), events
// (playable timelines with markers, beats and parameters) and fader groups (volumes over groups of
// events). The application owns the system; whoever creates a bank, event or fader group owns it.
//
// Threading: game thread only. load and unload call their completion on the calling thread before they
// return. Event callbacks (playback done, timeline marker, beat) are delivered by the system's update,
// on the game thread; the listeners must still only copy their data and post, as on a library that
// calls back from its own thread.
// Errors: int results, kAudioOk or a negative code; loads report through their completion; getters
// answer 0, false or 0.0 when the library refuses (no instance, system gone).
#include "services/Delegate.h"

#include <functional>
#include <string>

namespace port::audio
{
class EventSystem;
}

enum AudioResult : int
{
    kAudioOk = 0,
    kAudioErrInitialized = -1,   // the system was initialised already
    kAudioErrOutput = -2,        // the mixer refused its settings
    kAudioErrInvalidHandle = -3, // nothing loaded, already unloaded, or the system is gone
    kAudioErrNotLoaded = -4,     // a bank file that is missing, unreadable or already loaded
};

class IAudioBank
{
public:
    using Completion = std::function<void(bool)>;
    virtual ~IAudioBank() = default;
    virtual void load(Completion completion) = 0;
    virtual void unload(Completion completion) = 0;
};

class IAudioFaderGroup
{
public:
    using Completion = std::function<void(bool)>;
    virtual ~IAudioFaderGroup() = default;
    virtual void load(Completion completion) = 0;
    virtual void unload(Completion completion) = 0;
    virtual void setVolume(float volume) = 0;
    virtual float getVolume() = 0;
};

class IAudioEvent
{
public:
    using Completion = std::function<void(bool)>;
    using Remover = std::function<void()>;

    struct TimelineMarkerData
    {
        std::string name;
        int position = 0; // ms on the timeline
    };

    struct BeatData
    {
        int bar = 0;
        int beat = 0;
        int position = 0;   // ms
        float tempo = 0.0f; // beats per minute
        int timesignatureupper = 0;
        int timesignaturelower = 0;
    };

    class PlaybackDoneDelegate
    {
    public:
        virtual void invoke(bool stoppedByStop) = 0;
        virtual ~PlaybackDoneDelegate() = default;
    };
    class TimelineMarkerDelegate
    {
    public:
        virtual void invoke(std::string eventPath, TimelineMarkerData* data) = 0;
        virtual ~TimelineMarkerDelegate() = default;
    };
    class BeatDelegate
    {
    public:
        virtual void invoke(std::string eventPath, BeatData* data) = 0;
        virtual ~BeatDelegate() = default;
    };
    using PlaybackDoneLambdaDelegate = LambdaDelegate<PlaybackDoneDelegate, bool>;
    using TimelineMarkerLambdaDelegate =
        LambdaDelegate<TimelineMarkerDelegate, std::string, TimelineMarkerData*>;
    using BeatLambdaDelegate = LambdaDelegate<BeatDelegate, std::string, BeatData*>;

    // Playback states as getPlaybackState reports them.
    enum PlaybackState : int
    {
        kPlaying = 0,
        kSustaining = 1,
        kStopped = 2,
        kStarting = 3,
        kStopping = 4,
        kInvalid = 5, // any other value, and no instance to ask
    };
    static int mapPlaybackState(int state)
    {
        return state >= kPlaying && state <= kStopping ? state : kInvalid;
    }

    virtual ~IAudioEvent() = default;
    virtual void load(Completion completion) = 0;
    virtual void unload(Completion completion) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual bool getPaused() = 0;
    virtual void setVolume(float volume) = 0;
    virtual float getVolume() = 0;
    virtual void setTimelinePosition(int ms) = 0;
    virtual int getTimelinePosition() = 0;
    virtual void setParameterValue(std::string name, float value) = 0;
    virtual float getParameterValue(std::string name) = 0;
    virtual int getPlaybackState() = 0;

    // The remover takes every entry of the delegate off its list; the event must still exist then.
    Remover subscribePlaybackDone(PlaybackDoneDelegate* delegate);
    Remover subscribeTimelineMarker(TimelineMarkerDelegate* delegate);
    Remover subscribeBeat(BeatDelegate* delegate);

protected:
    // A listener that removes itself or another while being called leaves the rest served.
    DelegateList<PlaybackDoneDelegate> playbackDoneListeners;
    DelegateList<TimelineMarkerDelegate> timelineMarkerListeners;
    DelegateList<BeatDelegate> beatListeners;
};

class IAudioSystem
{
public:
    virtual ~IAudioSystem() = default;
    virtual int init() = 0;
    virtual int update(float timeStep) = 0; // seconds
    // The event system under the shell's audio (its mixer is the low-level system); null before init.
    virtual port::audio::EventSystem* getNative() = 0;
    // Nothing is loaded yet; the caller owns the result.
    virtual IAudioBank* createBank(std::string name) = 0;
    virtual IAudioEvent* createEvent(std::string path) = 0;
    virtual IAudioFaderGroup* createFaderGroup(std::string name) = 0;
};

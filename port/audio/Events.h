#pragma once
// The event system on top of the mixer: banks describe events (a sound, a timeline with markers and a
// tempo, parameters) and VCAs (volume faders over events); instances of events play on the mixer.
//
// Banks are JSON files of our own (the format is in the README, section "Game content"). A file that is
// not in that format loads as an empty bank with a warning, so a game keeps running and only its event
// look-ups fail; a file in the format with wrong types or values is refused with a message naming the
// key. An event's sound files are read when its bank loads, relative to the bank file's folder.
//
// Timeline: each instance plays in a voice group of its own; the timeline is that group's DSP clock, so
// pausing the instance stops it and markers and beats are placed to the output frame. Markers and beats
// passed since the last update(), then the end of the instance (stopped), are delivered inside update()
// in timeline order, on the thread that calls it (the game thread).
//
// Threading: game thread only (the mixer below it is thread-safe). Ownership: the system outlives its
// banks and instances; banks are owned by the system, instances by whoever created them.
// Errors: null or false with a message; getters of unknown names return false.
#include "port/audio/Mixer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace port::audio
{

class EventSystem;

enum class PlaybackState
{
    Playing = 0,
    Sustaining = 1, // not reported: timelines have no sustain points
    Stopped = 2,
    Starting = 3, // from start() until the next update()
    Stopping = 4, // fading out after stop(AllowFadeOut)
};

enum class StopMode
{
    AllowFadeOut = 0,
    Immediate = 1,
};

struct TimelineMarker
{
    std::string name;
    int position = 0; // ms
};

struct TimelineBeat
{
    int bar = 0;        // from 1
    int beat = 0;       // from 1 within the bar
    int position = 0;   // ms
    float tempo = 0.0f; // beats per minute
    int timeSignatureUpper = 0;
    int timeSignatureLower = 0;
};

enum EventCallbackKind : uint32_t
{
    kEventMarker = 1,
    kEventBeat = 2,
    kEventStopped = 4,
    kEventAll = 7,
};

struct EventCallbackInfo
{
    EventCallbackKind kind = kEventStopped;
    std::string path;
    TimelineMarker marker; // kEventMarker
    TimelineBeat beat;     // kEventBeat
};

struct EventParameter
{
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
};

struct EventTempo
{
    float bpm = 0.0f; // 0: no beats
    int upper = 4;
    int lower = 4;
    int position = 0; // ms where the first beat falls
};

struct EventDescription
{
    std::string path;
    std::string soundFile; // empty: a silent timeline
    bool stream = false;
    SoundPtr sound; // buffers: loaded with the bank
    int lengthMs = 0;
    bool loop = false;
    float volume = 1.0f;
    int fadeOutMs = 0;
    std::vector<TimelineMarker> markers; // by position
    EventTempo tempo;
    std::vector<EventParameter> parameters;
};

class Vca
{
public:
    const std::string& path() const { return m_path; }
    void setVolume(float volume);
    float volume() const { return m_volume; }
    const std::vector<std::string>& events() const { return m_events; }

private:
    friend class EventSystem;
    EventSystem* m_system = nullptr;
    std::string m_path;
    std::vector<std::string> m_events;
    float m_volume = 1.0f;
};

class Bank
{
public:
    const std::string& file() const { return m_file; }
    bool empty() const { return m_events.empty() && m_vcas.empty(); }
    std::vector<std::string> eventPaths() const;
    const std::string& warning() const { return m_warning; }

private:
    friend class EventSystem;
    std::string m_file;
    std::string m_warning;
    std::map<std::string, std::shared_ptr<const EventDescription>> m_events;
    std::map<std::string, std::unique_ptr<Vca>> m_vcas;
};

class EventInstance
{
public:
    using Callback = std::function<void(EventInstance&, const EventCallbackInfo&)>;

    ~EventInstance();
    EventInstance(const EventInstance&) = delete;
    EventInstance& operator=(const EventInstance&) = delete;

    const EventDescription& description() const { return *m_desc; }
    const std::string& path() const { return m_desc->path; }
    // Starts from the timeline position (0 unless set); a playing instance starts over.
    void start();
    void stop(StopMode mode);
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    void setVolume(float volume);
    float volume() const { return m_volume; }
    void setTimelinePosition(int ms);
    int timelinePosition() const;
    bool setParameter(const std::string& name, float value); // clamped to the parameter's range
    bool getParameter(const std::string& name, float* value, float* finalValue = nullptr) const;
    PlaybackState playbackState() const { return m_state; }
    // `mask`: the EventCallbackKind bits to deliver.
    void setCallback(Callback callback, uint32_t mask = kEventAll);

private:
    friend class EventSystem;
    EventInstance(EventSystem* system, std::shared_ptr<const EventDescription> desc, uint64_t id);
    int64_t timelineFrames() const; // since the start, not wrapped by loops
    void applyVolume();
    void scheduleEnd();
    void collect(std::vector<std::pair<uint64_t, EventCallbackInfo>>* out);
    void finish(); // -> Stopped, queues the stopped callback

    EventSystem* m_system;
    std::shared_ptr<const EventDescription> m_desc;
    uint64_t m_id;
    SoundPtr m_sound; // the description's buffer, or this instance's own stream
    VoiceGroup m_group;
    Voice m_voice;
    PlaybackState m_state = PlaybackState::Stopped;
    bool m_paused = false;
    float m_volume = 1.0f;
    int64_t m_lengthFrames = 0;
    int64_t m_offsetFrames = 0; // timeline position at m_startClock
    uint64_t m_startClock = 0;
    int64_t m_reported = -1;     // timeline frames up to which markers and beats went out
    int64_t m_stoppedAt = 0;     // timeline frames when it stopped
    int64_t m_startPosition = 0; // where the next start begins (set while stopped)
    std::map<std::string, float> m_parameters;
    Callback m_callback;
    uint32_t m_mask = kEventAll;
};

class EventSystem
{
public:
    explicit EventSystem(Mixer& mixer);
    ~EventSystem();
    EventSystem(const EventSystem&) = delete;
    EventSystem& operator=(const EventSystem&) = delete;

    Mixer& mixer() { return m_mixer; }

    // Null with a message when the file is missing, unreadable, or in our format with bad content.
    // A file not in our format gives an empty bank; `message` (and the log) carries the warning.
    Bank* loadBank(const std::string& file, std::string* message = nullptr);
    bool unloadBank(Bank* bank);
    std::vector<Bank*> banks() const;

    std::shared_ptr<const EventDescription> findEvent(const std::string& path) const;
    std::unique_ptr<EventInstance> createInstance(const std::string& path, std::string* error = nullptr);
    Vca* findVca(const std::string& path) const;

    // Advances the instances' timelines and delivers their callbacks (and the mixer's).
    void update();

private:
    friend class EventInstance;
    friend class Vca;
    float vcaVolumeOf(const std::string& eventPath) const;
    void applyVcaVolumes();

    Mixer& m_mixer;
    std::vector<std::unique_ptr<Bank>> m_banks;
    std::map<uint64_t, EventInstance*> m_instances;
    uint64_t m_nextId = 1;
    std::vector<std::pair<uint64_t, EventCallbackInfo>> m_queue;
};

} // namespace port::audio

#pragma once
// The mixer: sounds (decoded buffers and decode-as-you-play streams) played on voices, voices in
// groups under one master group, mixed into a 5.1 bus and folded down to the output.
//
// Clock: every group has a DSP clock that counts the output frames mixed while neither it nor a group
// above it is paused. A voice's delays (start and end) are readings of its group's clock, so a voice
// told to end at clock + n plays exactly n output frames, and pausing a group keeps its voices' delays
// valid through the pause.
//
// Outputs: the SDL audio device; a null output (a thread that consumes the mix in real time) when no
// device opens, so start-up never fails for want of sound; a manual output for tests, where advance()
// mixes the next frames on the caller's thread and hands them over. A WAV capture may record any of them.
//
// Threading: every call may come from any thread; one lock guards the mixer state, held by the mix for
// each request of the output. Voice callbacks (end, sync point) are queued by the mix and delivered only
// inside update(), on the thread that calls it (the game thread).
// Ownership: the mixer outlives its sounds, voices and groups. Sounds are shared: a playing voice keeps
// its sound alive. Voice and VoiceGroup are handles; a handle to a voice that ended or was taken over
// is stale: its setters do nothing and its getters return defaults.
// Errors: creation returns null (sounds) or a stale handle (voices, groups) with a message.
#include "port/audio/Decoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace port::audio
{

class Mixer;
class Voice;

// The bus: front left, front right, centre, low frequency, surround left, surround right.
constexpr int kBusChannels = 6;

enum class OutputKind
{
    Device,
    Null,
    Manual,
};

struct MixerSettings
{
    int sampleRate = 48000; // a device may change it to its own rate
    int voices = 32;
    OutputKind output = OutputKind::Device;
    int outputChannels = 2; // 1, 2 or 6; a device is opened in stereo
    int deviceBufferFrames = 1024;
};

enum class SoundMode
{
    Buffer, // decoded whole at creation
    Stream, // decoded while it plays; one voice at a time
};

class Sound
{
public:
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    bool isStream() const { return m_decoder != nullptr; }
    // -1 for a stream whose length is not known until it has been read through.
    int64_t lengthFrames() const;

    // Buffers: replace frames [offset, offset + count); refused past the end.
    bool writeFrames(int64_t offset, const float* frames, int64_t count);
    // Buffers: a frame whose crossing the playing voices report (VoiceEvent::SyncPoint). Returns its index.
    int addSyncPoint(int64_t frame);
    int64_t syncPoint(int index) const;
    int syncPointCount() const;

private:
    friend class Mixer;
    friend class Voice;
    explicit Sound(Mixer* mixer) : m_mixer(mixer) {}

    Mixer* m_mixer;
    int m_channels = 0;
    int m_sampleRate = 0;
    // Buffer data.
    std::vector<float> m_data;
    int64_t m_frames = 0;
    std::vector<int64_t> m_syncOrder;                  // by index
    std::vector<std::pair<int64_t, int>> m_syncPoints; // (frame, index) by frame
    uint32_t m_syncVersion = 0;
    // Stream: the decoder and a window of decoded frames. Frames are numbered along the played sequence
    // ("virtual" frames: a loop continues the numbering), the window holds [m_winStart, m_winStart +
    // m_winLen).
    std::unique_ptr<Decoder> m_decoder;
    std::vector<float> m_window;
    int64_t m_winStart = 0;
    int64_t m_winLen = 0;
    int64_t m_decoded = 0;       // virtual frames decoded so far
    int64_t m_streamEnd = -1;    // virtual frame where the stream ends; -1 while it goes on
    int64_t m_streamLength = -1; // frames in one pass, once known
    uint32_t m_streamOwner = 0;  // the voice playing it
};
using SoundPtr = std::shared_ptr<Sound>;

class VoiceGroup
{
public:
    VoiceGroup() = default;
    bool valid() const;
    void setPaused(bool paused);
    bool paused() const;
    void setVolume(float volume);
    float volume() const;
    void setMute(bool mute);
    bool muted() const;
    uint64_t clock() const;
    // The voices directly in this group, in start order.
    std::vector<Voice> voices() const;
    void stop(); // ends every voice in it and below it
    // Ends its voices and moves its child groups to its parent. The master group is never released.
    void release();
    uint32_t id() const { return m_id; }
    bool operator==(const VoiceGroup& other) const = default;

private:
    friend class Mixer;
    friend class Voice;
    VoiceGroup(Mixer* mixer, uint32_t id) : m_mixer(mixer), m_id(id) {}
    Mixer* m_mixer = nullptr;
    uint32_t m_id = 0;
};

enum class VoiceEvent
{
    Ended,     // stopped, reached its end or end delay, or gave its slot to a newer voice
    SyncPoint, // index in `syncPoint`
};

struct VoiceCallbackInfo
{
    VoiceEvent kind = VoiceEvent::Ended;
    int syncPoint = -1;
};

class Voice
{
public:
    using Callback = std::function<void(Voice, const VoiceCallbackInfo&)>;

    Voice() = default;
    bool valid() const;
    bool isPlaying() const { return valid(); }
    void stop();
    void setPaused(bool paused);
    bool paused() const;
    void setVolume(float volume);
    float volume() const;
    // -1 left to +1 right. Mono sounds pan at constant power, stereo sounds balance; 5.1 sounds ignore it.
    void setPan(float pan);
    float pan() const;
    // Playback rate of the sound in Hz; starts at the sound's rate.
    void setFrequency(float hz);
    float frequency() const;
    // -1 loops forever, 0 plays once, n repeats n more times. Loop points are sound frames, end included.
    void setLoopCount(int count);
    int loopCount() const;
    void setLoopPoints(int64_t start, int64_t end);
    // Position in sound frames.
    bool setPosition(int64_t frame);
    int64_t position() const;
    // The group clock the delays count against. Start 0 means at once, end 0 means never; at the end
    // the voice ends (stopAtEnd) or pauses.
    uint64_t parentClock() const;
    void setDelay(uint64_t startClock, uint64_t endClock, bool stopAtEnd);
    void getDelay(uint64_t* startClock, uint64_t* endClock) const;
    // Ramps the volume to zero over `frames` output frames of playing, then ends the voice.
    void fadeOutAndStop(uint64_t frames);
    void setGroup(VoiceGroup group);
    VoiceGroup group() const;
    SoundPtr sound() const;
    // Called inside Mixer::update() on the thread that calls it. Ended is the last call. Clearing it
    // also drops the calls still queued for a voice that has ended.
    void setCallback(Callback callback);
    uint32_t id() const { return m_id; }
    bool operator==(const Voice& other) const = default;

private:
    friend class Mixer;
    friend class VoiceGroup;
    Voice(Mixer* mixer, uint32_t id) : m_mixer(mixer), m_id(id) {}
    Mixer* m_mixer = nullptr;
    uint32_t m_id = 0;
};

class Mixer
{
public:
    Mixer();
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Opens the output. A device that does not open gives the null output and a warning, not a
    // failure; false only for settings out of range or a second init.
    bool init(const MixerSettings& settings, std::string* warning = nullptr);
    void shutdown();
    OutputKind outputKind() const;
    int sampleRate() const;
    int outputChannels() const;
    int maxVoices() const;

    SoundPtr createSound(const std::string& path, SoundMode mode, std::string* error = nullptr);
    SoundPtr createSoundFromMemory(const void* data, size_t bytes, SoundMode mode, Container container,
                                   const RawPcmInfo* raw, std::string* error = nullptr);
    SoundPtr createSoundFromDecoder(std::unique_ptr<Decoder> decoder, SoundMode mode,
                                    std::string* error = nullptr);
    // A silent buffer to be written with Sound::writeFrames.
    SoundPtr createBuffer(int64_t frames, int channels, int sampleRate, std::string* error = nullptr);

    // Starts a voice in `group` (the master group when stale). With every voice busy, the quietest
    // playing voice (volume times its groups' volumes) gives its slot; the oldest among equals.
    Voice play(const SoundPtr& sound, VoiceGroup group = {}, bool paused = false);
    int playingVoices() const;
    // Calls of the create functions and of play() so far, failed ones included: tests check with it
    // that a refused request never reached the mixer.
    uint64_t requestCount() const;

    VoiceGroup masterGroup();
    VoiceGroup createGroup(VoiceGroup parent = {});
    // The master group's gain stage, in decibels (0 = unity).
    void setMasterGainDb(float db);
    float masterGainDb() const;

    // Delivers the queued voice callbacks on the calling thread.
    void update();

    // Manual output: mixes the next `frames` frames now and appends them to out (interleaved).
    bool advance(size_t frames, std::vector<float>* out);
    // Mixes the next frames into out (frames x outputChannels floats). Every output calls it.
    void mix(float* out, size_t frames);

    // Records every mixed frame to a 16-bit WAV file until stopCapture().
    bool startCapture(const std::string& path, std::string* error = nullptr);
    void stopCapture();

    struct State;

private:
    friend class Sound;
    friend class Voice;
    friend class VoiceGroup;
    SoundPtr makeSound(std::unique_ptr<Decoder> decoder, SoundMode mode, std::string* error);
    std::unique_ptr<State> m_state;
};

} // namespace port::audio

/*
 * Stands in for the audio back end so that tests can look at what the sound code asked for. A test
 * sets the public Caps and FailPlay fields first and then runs the code under test. The renderer
 * makes a sample that holds on to its data, and PlaySample ties a channel to that sample and also
 * stores it in Channels. Calls on a channel just write to its public fields, which the test reads
 * afterwards. No time passes here, so a channel keeps playing until it is stopped.
 */
#pragma once
// A sound renderer that plays nothing and keeps what it is told: the capability bits it reports, the
// samples it made from which data, and every channel's volume, envelope, loop, position and pause.
#include "fx/media/sound/SampleData.h"
#include "fx/media/sound/SoundRenderer.h"

#include <cstdio>
#include <vector>

namespace SwfSoundTest
{

using namespace Lodestone;
using namespace Lodestone::Sound;

class RecordingSample final : public SoundSample
{
public:
    explicit RecordingSample(SoundRenderer* renderer, SampleData* data) : pRenderer(renderer), pData(data) {}
    SoundRenderer* GetRenderer() const override { return pRenderer; }
    bool IsDataValid() const override { return true; }
    float GetDuration() const override { return 1; }
    int GetBytesTotal() const override { return 0; }
    int GetBytesLoaded() const override { return 0; }

    // A plain pointer: the sample does not keep its renderer alive.
    SoundRenderer* pRenderer;
    // Null for a sample made from a file path. Otherwise the Ptr keeps the data for the test to
    // inspect.
    Ptr<SampleData> pData;
};

class RecordingChannel final : public SoundChannel
{
public:
    SoundRenderer* GetRenderer() const override { return nullptr; }
    SoundSample* GetSample() const override { return pSample; }
    void Stop() override { Playing = false; }
    // Unpausing also starts a stopped channel, while pausing leaves Playing as it was, so
    // IsPlaying stays true for a paused channel.
    void Pause(bool pause) override
    {
        Paused = pause;
        if (!pause) Playing = true;
    }
    bool IsPlaying() const override { return Playing; }
    void SetPosition(float seconds) override
    {
        Position = seconds;
        // Position holds the latest seek; this list keeps the earlier ones too, in call order.
        Positions.push_back(seconds);
    }
    float GetPosition() override { return Position; }
    void Loop(int count, float start, float end) override
    {
        LoopCount = count;
        LoopStart = start;
        LoopEnd = end;
    }
    float GetVolume() const override { return Volume; }
    void SetVolume(float volume) override { Volume = volume; }
    float GetPan() const override { return Pan; }
    void SetPan(float pan) override { Pan = pan; }
    void SetEnvelope(const ArrayPOD<SoundEnvelopePoint>& points) override
    {
        // Copied, so the record does not depend on the caller's array.
        Envelope.assign(points.begin(), points.end());
    }
    void SetSpatialInfo(const void*) override {}

    SoundSample* pSample = nullptr;
    bool Playing = false, Paused = true;
    // A volume of -1 means SetVolume was never called.
    float Position = 0, Volume = -1, Pan = 0;
    int LoopCount = -1; // -1: never called
    float LoopStart = -1, LoopEnd = -1;
    std::vector<SoundEnvelopePoint> Envelope;
    std::vector<float> Positions;
};

class RecordingRenderer final : public SoundRenderer
{
public:
    bool GetRenderCaps(uint32_t* caps) override
    {
        *caps = Caps;
        return true;
    }
    // Any file that opens gives a sample.
    SoundSample* CreateSampleFromFile(const char* path, bool) override
    {
        // Opened just to learn that the file is there; its content is not read, and a null path
        // counts as missing.
        std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
        if (!f) return nullptr;
        std::fclose(f);
        return new RecordingSample(this, nullptr);
    }
    SoundSample* CreateSampleFromData(SampleData* data) override
    {
        // Counts samples made from data; those from files are not included.
        ++SamplesMade;
        return new RecordingSample(this, data);
    }
    SoundChannel* PlaySample(SoundSample* sample, bool paused) override
    {
        // With FailPlay set, callers see the same null as for a missing sample.
        if (!sample || FailPlay) return nullptr;
        auto* channel = new RecordingChannel;
        channel->pSample = sample;
        channel->Paused = paused;
        channel->Playing = !paused;
        // The list has its own Ptr to the channel, so a test can still read it after the caller
        // has released the returned one.
        Channels.push_back(Ptr<RecordingChannel>(channel));
        return channel;
    }
    float GetMasterVolume() override { return 1; }
    void SetMasterVolume(float) override {}
    float Update() override { return 1; }
    void Mute(bool) override {}

    uint32_t Caps = 0;
    bool FailPlay = false;
    int SamplesMade = 0;
    std::vector<Ptr<RecordingChannel>> Channels;
};

} // namespace SwfSoundTest

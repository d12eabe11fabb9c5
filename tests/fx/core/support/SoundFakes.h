/*
 * Lets a test drive sound code without playing anything and read back what it was told. Calls land
 * in public counters and fields, and getters answer from fields the test may also set, so one
 * field can serve both ways: a volume set on the channel is the one it reports. Nothing advances
 * by itself; the channel's position changes only when the test writes it.
 */
#pragma once
// Recording stand-ins for the sound renderer's channel, sound resource and stream record, and for a
// script sound object: they keep what the sprite told them and answer what the test sets.
#include "fx/media/SoundChannel.h"
#include "fx/media/SoundObject.h"

#include <cstdint>
#include <vector>

namespace FakeCore
{

using namespace Lodestone;
using namespace Lodestone::Fx;

class FakeSoundChannel : public SoundChannel
{
public:
    // Counts a stop of an already stopped channel too, so a test can tell a repeated stop from a
    // single one.
    void Stop() override
    {
        ++Stops;
        Playing = false;
    }
    void Pause(bool pause) override { Paused = pause; }
    bool IsPlaying() const override { return Playing; }
    float GetPosition() override { return Position; }
    void SetVolume(float volume) override { Volume = volume; }
    void SetPan(float pan) override { Pan = pan; }
    Sound::SoundRenderer* GetRenderer() const override { return nullptr; }
    Sound::SoundSample* GetSample() const override { return nullptr; }
    void SetPosition(float) override {}
    void Loop(int, float, float) override {}
    float GetVolume() const override { return Volume; }
    float GetPan() const override { return Pan; }
    void SetEnvelope(const ArrayPOD<Sound::SoundEnvelopePoint>&) override {}
    void SetSpatialInfo(const void*) override {}

    bool Playing = true, Paused = false;
    float Position = 0, Volume = -1, Pan = -9; // -1 and -9: never set
    int Stops = 0;
};

class FakeSoundData final : public SoundData
{
public:
    void OnPlaybackEnded() override { ++Ended; }
    int Ended = 0;
};

class FakeSoundResource final : public SoundResource
{
public:
    // The data is a member, so the pointer is good only while this resource lives.
    SoundData* GetSoundData() const override { return const_cast<FakeSoundData*>(&Data); }
    FakeSoundData Data;
};

class FakeSoundObject final : public SpriteSoundOwner
{
public:
    void ReleaseTarget() override { ++Detaches; }
    void OnSoundComplete() override { ++Completes; }
    MovieDef* GetSourceMovieDef() const override { return Def; }
    bool HasOwnSoundSettings() const override { return OwnTransform; }
    int32_t GetVolume() const override { return OwnVolume; }
    int32_t GetPan() const override { return OwnPan; }

    MovieDef* Def = nullptr;
    bool OwnTransform = false;
    int32_t OwnVolume = 100, OwnPan = 0;
    int Detaches = 0, Completes = 0;
};

// Plays Length frames, then reports its end.
class FakeSoundStream final : public SoundStreamRecord
{
public:
    bool ProcessFrame(uint32_t frame, InteractiveObject* sprite, MovieImpl*) override
    {
        Calls.push_back({frame, sprite});
        // The call was recorded above and counts itself: with Length 3 the answers are true, true,
        // false; with Length 1 the first call already reports the end.
        return Calls.size() < Length;
    }
    struct Call
    {
        uint32_t Frame;
        InteractiveObject* Sprite;
    };
    std::vector<Call> Calls;
    size_t Length = 1;
};

} // namespace FakeCore

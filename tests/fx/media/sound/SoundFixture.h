#pragma once
// A renderer on a manual 48 kHz stereo mixer whose PCM clock is the mixer's own output clock, so
// tests advance time by mixing.
#include "fx/media/sound/SoundRendererFMOD.h"
#include "tests/kernel/KernelFixture.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace SoundTest
{

using namespace Lodestone;
using namespace Lodestone::Sound;

// Centre-panned mono at level v, as the mixer places it.
inline float CentreLeft(float v)
{
    return std::cos(0.78539816f) * v;
}

class RendererFixture : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        settings.sampleRate = 48000;
        settings.outputChannels = OutputChannels;
        ASSERT_TRUE(Mixer.init(settings));
        Renderer = SoundRendererFMOD::Create();
        ASSERT_TRUE(Renderer->Initialize(&Mixer, true, Threaded));
        Renderer->SetTickSource([this] { return Mixer.masterGroup().clock() * 1000000 / 48000; });
    }
    void TearDown() override
    {
        Renderer->Release();
        Mixer.shutdown();
        LsTest::KernelFixture::TearDown();
    }
    std::vector<float> Advance(size_t frames)
    {
        std::vector<float> out;
        Mixer.advance(frames, &out);
        return out;
    }
    // 16-bit mono PCM of one value.
    MemorySampleData* MakePCM16(uint32_t frames, uint32_t rate, int16_t value)
    {
        auto* data = new MemorySampleData(SampleFormat_PCM | 2, rate, frames, frames * 2);
        for (uint32_t i = 0; i < frames; ++i)
            std::memcpy(data->GetData() + i * 2, &value, 2);
        return data;
    }

    int OutputChannels = 2;
    bool Threaded = false;
    port::audio::Mixer Mixer;
    SoundRendererFMOD* Renderer = nullptr;
};

} // namespace SoundTest

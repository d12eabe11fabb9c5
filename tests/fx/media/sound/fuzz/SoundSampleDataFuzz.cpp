// Memory sample data with fuzzed flags, rate, lengths and bytes: made into a renderer sample and, when
// one comes back, played for a second on a manual mixer.
#include "fx/media/sound/SoundRendererFMOD.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Sound;

namespace
{

// Builds a little-endian number byte by byte, so an input means the same on a host of either byte
// order. The caller makes sure that four bytes are there.
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // These statics are set up on the first input and shared by later ones; the renderer, samples
    // and channels are made anew for each input.
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    static port::audio::Mixer* mixer = []
    {
        auto* m = new port::audio::Mixer();
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        m->init(settings);
        return m;
    }();
    // The first 16 bytes are four header words and the rest is sample data, which may be empty.
    // The cap is 256 KiB.
    if (!started || size < 16 || size > (1 << 18)) return 0;
    SoundRendererFMOD* renderer = SoundRendererFMOD::Create();
    renderer->Initialize(mixer, true, false);
    // The remainders bound rate, frames and seek but still let zero through.
    const uint32_t flags = U32(data), rate = U32(data + 4) % 200000, frames = U32(data + 8) % 1000000,
                   seek = U32(data + 12) % 4096;
    const bool block = flags & 0x80000000u;
    SampleData* sampleData;
    if (block)
    {
        auto* blocks = new BlockSampleData(flags, rate);
        const uint32_t bytes = uint32_t(size - 16);
        if (uint8_t* p = blocks->AppendBlock(bytes / 2, bytes)) std::memcpy(p, data + 16, bytes);
        blocks->Unlock();
        sampleData = blocks;
    }
    else
    {
        // The frame count comes from the header, not from the byte count, so it can claim far more
        // than the data holds.
        auto* memory = new MemorySampleData(flags, rate, frames, uint32_t(size - 16));
        if (memory->GetData()) std::memcpy(memory->GetData(), data + 16, size - 16);
        sampleData = memory;
    }
    sampleData->SetSeekSamples(seek);
    if (SoundSample* sample = renderer->CreateSampleFromData(sampleData))
    {
        sample->GetDuration();
        if (SoundChannel* channel = renderer->PlaySample(sample, false))
        {
            // Reuses the rate's bytes: start is 0 to 2.55 and end 0 to 5.1, so the end may come
            // before the start.
            channel->Loop(int(flags >> 24 & 3), float(data[5]) / 100, float(data[6]) / 50);
            ArrayPOD<SoundEnvelopePoint> points;
            points.PushBack({0, 1, 0});
            points.PushBack({float(data[7]) / 64, 0, 1});
            channel->SetEnvelope(points);
            std::vector<float> out;
            // Ten steps of 4,800 frames make 48,000.
            for (int i = 0; i < 48000 / 4800; ++i)
            {
                out.clear();
                mixer->advance(4800, &out);
                renderer->Update();
            }
            channel->GetPosition();
            channel->Release();
        }
        sample->Release();
    }
    sampleData->Release();
    renderer->Release();
    return 0;
}

// Playing a PCM source through a refilled ring buffer, and the channel clock that tells how much of it
// has played.
#include "fx/media/sound/SoundRendererFMOD.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Sound
{

SoundSampleFMODPCM::SoundSampleFMODPCM(SoundRendererFMOD* renderer, PCMSource* source, uint32_t channels,
                                       uint32_t rate, bool isFloat)
    : SoundSampleFMOD(renderer, nullptr), pSource(source), Channels(channels), Rate(rate),
      Bits(isFloat ? 32 : 16)
{
    // The ring holds about 1.5 s. Dividing the rate first drops the part below 1000: 44100 Hz
    // 16-bit stereo gives 44 * 2 * 2 * 1500 = 264000 bytes.
    RingSize = (rate / 1000) * (Bits / 8) * channels * 1500;
    port::audio::SoundPtr ring = renderer->GetFMODSystem()->createBuffer(int64_t(RingSize / GetFrameBytes()),
                                                                         int(channels), int(rate));
    SetSound(std::move(ring), RingSize);
}

SoundChannel* SoundSampleFMODPCM::Start(bool paused)
{
    if (!pSound || !pRenderer || !pRenderer->GetFMODSystem()) return nullptr;
    port::audio::Voice voice = pRenderer->GetFMODSystem()->play(pSound, {}, paused);
    if (!voice.valid()) return nullptr;
    voice.setLoopCount(-1);
    // A chunk is 300 ms: 52920 bytes for 44100 Hz 16-bit stereo, about a fifth of the ring. It
    // must be sized before the channel is made, because an unpaused channel fills its first chunk
    // in its constructor and FillChunk does nothing at size 0.
    ChunkSize = Rate * 300 / 1000 * (Bits / 8) * Channels;
    Staging.assign(ChunkSize, 0);
    Converted.assign(ChunkSize / (Bits / 8), 0.0f);
    auto* channel = new SoundChannelFMODPCM(pRenderer, this, voice);
    if (!channel)
    {
        voice.stop();
        return nullptr;
    }
    pRenderer->AttachPCMChannel(channel);
    return channel;
}

// In microseconds, to be compared with the channel clock: 52920 bytes of 44100 Hz 16-bit stereo
// give 300000.
uint64_t SoundSampleFMODPCM::GetWrittenTime() const
{
    return uint64_t(TotalWritten) * 8 / Bits / Channels * 1000000 / Rate;
}

uint32_t SoundSampleFMODPCM::FillChunk()
{
    if (ChunkSize == 0) return 0;
    // The cap keeps a count larger than the request from taking the padding below past the staging
    // buffer.
    const uint32_t n = std::min(pSource->GetPCMData(Staging.data(), ChunkSize), ChunkSize);
    std::memset(Staging.data() + n, 0, ChunkSize - n);
    const uint32_t sampleBytes = Bits / 8;
    if (Channels == 6)
    {
        // The source's 5.1 order puts the surround pair before centre and LFE; the bus wants them after.
        const uint32_t frames = (n / sampleBytes + 5) / 6;
        for (uint32_t f = 0; f < frames; ++f)
        {
            uint8_t* frame = Staging.data() + size_t(f) * 6 * sampleBytes;
            uint8_t moved[2 * 4];
            std::memcpy(moved, frame + 2 * sampleBytes, 2 * sampleBytes);
            std::memmove(frame + 2 * sampleBytes, frame + 4 * sampleBytes, 2 * sampleBytes);
            std::memcpy(frame + 4 * sampleBytes, moved, 2 * sampleBytes);
        }
    }
    const size_t samples = Converted.size();
    for (size_t i = 0; i < samples; ++i)
    {
        if (Bits == 32)
            std::memcpy(&Converted[i], Staging.data() + i * 4, 4);
        else
        {
            int16_t s;
            std::memcpy(&s, Staging.data() + i * 2, 2);
            Converted[i] = float(s) / 32768.0f;
        }
    }
    // The whole chunk goes in, zero-padded, but the write position moves only by what was delivered,
    // so the next chunk overwrites the padding.
    const int64_t ringFrames = RingSize / GetFrameBytes();
    const int64_t chunkFrames = ChunkSize / GetFrameBytes();
    const int64_t at = WritePosition / GetFrameBytes();
    // The write is split where the ring ends: 13230 frames at 60000 of 66000 put 6000 there and
    // 7230 at the start.
    const int64_t first = std::min(chunkFrames, ringFrames - at);
    // Without a ring (after Finalize) nothing is written, but the positions still move.
    if (pSound) pSound->writeFrames(at, Converted.data(), first);
    if (pSound && chunkFrames > first)
        pSound->writeFrames(0, Converted.data() + first * Channels, chunkFrames - first);
    WritePosition += n;
    TotalWritten += n;
    if (WritePosition >= RingSize) WritePosition -= RingSize;
    return n;
}

void SoundSampleFMODPCM::ClearBuffer()
{
    if (!pSound) return;
    const int64_t ringFrames = RingSize / GetFrameBytes();
    // Converted doubles as the block of silence, since FillChunk rewrites it whole. A step of at
    // least one frame keeps the loop advancing.
    const int64_t step = std::max<int64_t>(1, int64_t(Converted.size()) / Channels);
    std::fill(Converted.begin(), Converted.end(), 0.0f);
    for (int64_t at = 0; at < ringFrames && !Converted.empty(); at += step)
        pSound->writeFrames(at, Converted.data(), std::min(step, ringFrames - at));
}

SoundChannelFMODPCM::SoundChannelFMODPCM(SoundRendererFMOD* renderer, SoundSampleFMODPCM* sample,
                                         port::audio::Voice voice)
    : SoundChannelFMOD(renderer, sample, voice), pPCMSample(sample)
{
    ResumeTime = renderer->GetTicks();
    Paused = Voice.paused();
    if (Paused)
        PauseTime = ResumeTime;
    else
    {
        sample->FillChunk();
        // Read again after the fill, so that time spent in the source does not count as played.
        ResumeTime = renderer->GetTicks();
        WrittenTime = sample->GetWrittenTime();
    }
}

void SoundChannelFMODPCM::Stop()
{
    if (pRenderer)
    {
        pRenderer->DetachPCMChannel(this);
        Lock::Locker lock(&ChannelLock);
        PauseTime = pRenderer->GetTicks();
    }
}

// PlayedBefore collects the time of finished runs: resumed at 1000000 and paused at 1400000, it
// grows by 0.4 s. A repeated request must change nothing, or one run would be added twice.
void SoundChannelFMODPCM::Pause(bool pause)
{
    Lock::Locker lock(&ChannelLock);
    if (pause == Paused || !pRenderer) return;
    Voice.setPaused(pause);
    Paused = pause;
    const uint64_t now = pRenderer->GetTicks();
    if (pause)
    {
        PauseTime = now;
        PlayedBefore += now - ResumeTime;
    }
    else
    {
        ResumeTime = now;
        pRenderer->PulseWake();
    }
}

// The source moves first, and a refusal leaves the channel as it was. After that, played and
// written time count from zero and PositionOffset carries the new start.
void SoundChannelFMODPCM::SetPosition(float seconds)
{
    Lock::Locker lock(&ChannelLock);
    SoundSampleFMODPCM* sample = pPCMSample.GetPtr();
    if (!pRenderer || !sample->GetSource() || !sample->GetSource()->SetPosition(seconds)) return;
    sample->TotalWritten = 0;
    PositionOffset = seconds;
    PlayedBefore = 0;
    WrittenTime = 0;
    ResumeTime = pRenderer->GetTicks();
    // The new audio begins at the old write position, which FillChunk moves on, so it is kept for
    // the voice's jump.
    const uint32_t w = sample->WritePosition;
    sample->FillChunk();
    Voice.setPosition(w / sample->GetFrameBytes());
    Starved = false;
    WrittenTime = sample->GetWrittenTime();
}

// Told from the clock, because the voice's position wraps with the ring. With 300000 written, a
// clock at 350000 is held at 0.3 s, plus the offset.
float SoundChannelFMODPCM::GetPosition()
{
    Lock::Locker lock(&ChannelLock);
    uint64_t t = PlayedBefore;
    if (!Paused && !Starved && pRenderer)
    {
        const uint64_t now = pRenderer->GetTicks();
        const uint64_t elapsed = PlayedBefore + now - ResumeTime;
        if (elapsed > WrittenTime)
        {
            // Played past what was written: the clock stops until a refill succeeds.
            Starved = true;
            PauseTime = now;
            PlayedBefore = WrittenTime;
            t = WrittenTime;
        }
        else
            t = elapsed;
    }
    return float(t) / 1000000.0f + PositionOffset;
}

// Refills the ring when little audio is left ahead of the voice, and returns a wait in seconds
// derived from how much remains.
float SoundChannelFMODPCM::Update()
{
    Lock::Locker lock(&ChannelLock);
    SoundSampleFMODPCM* sample = pPCMSample.GetPtr();
    if (!IsPlaying() || !pRenderer) return 0.5f;
    if (Paused) return 0.1f;
    const uint64_t written = sample->GetWrittenTime();
    const uint64_t now = pRenderer->GetTicks();
    uint64_t elapsed = PlayedBefore + now - ResumeTime;
    if (!Starved && elapsed > written)
    {
        Starved = true;
        PauseTime = now;
        PlayedBefore = written;
    }
    uint32_t buffered = 0;
    if (!Starved)
    {
        const uint32_t p = uint32_t(Voice.position()) * sample->GetFrameBytes();
        const uint32_t w = sample->WritePosition;
        // With the write position wrapped, p = 250000 and w = 10000 in a ring of 264000 leave
        // 24000 bytes. Equal positions count as empty, which holds because a refill comes only
        // below a third of a chunk and so does not fill the ring.
        buffered = p <= w ? w - p : sample->GetRingSize() - p + w;
    }
    if (buffered < sample->GetChunkSize() / 3)
    {
        if (Starved)
        {
            // The voice has outrun the written audio, so writing and playing both restart at the
            // front of the ring.
            sample->WritePosition = 0;
            if (sample->FillChunk() == 0)
            {
                // The voice keeps looping over the ring, so silence must replace the old audio it
                // would repeat.
                sample->ClearBuffer();
                return 0.02f;
            }
            Voice.setPosition(0);
            Starved = false;
            ResumeTime = now;
            elapsed = PlayedBefore;
        }
        else if (sample->FillChunk() == 0)
            return 0.02f;
        WrittenTime = sample->GetWrittenTime();
        // With 600000 written after the refill and 210000 played, two thirds of the remaining 0.39
        // s give a wait of 0.26 s.
        return std::max(0.02f, float(WrittenTime - elapsed) / 1000000.0f * 2 / 3);
    }
    // No refill was due, so half of the remaining time is waited: 0.2 s ahead gives 0.1 s.
    return std::max(0.02f, float(WrittenTime - elapsed) / 1000000.0f * 0.5f);
}

} // namespace Lodestone::Sound

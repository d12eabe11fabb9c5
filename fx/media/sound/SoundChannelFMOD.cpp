/*
 * Plays samples as voices of the audio system and controls each voice through a channel object.
 * Start prepares the voice paused, sets its end and position, then hands it to a channel, which
 * links itself to the renderer and receives the voice's events. SetEnvelope turns a volume curve
 * into sync points on the sound, and OnVoiceEvent applies the stored levels when one is crossed.
 * The callback holds a bare this, so it must be cleared before the channel goes.
 */
#include "fx/media/sound/SoundRendererFMOD.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Sound
{

SoundChannel* SoundSampleFMOD::Start(bool paused)
{
    if (!pSound || !pRenderer || !pRenderer->GetFMODSystem()) return nullptr;
    const uint32_t seek = pData ? pData->GetSeekSamples() : 0;
    uint64_t frames = pData ? pData->GetSampleCount() : 0;
    // Without a count in the data the sound's own length is used; a negative length becomes 0,
    // which leaves the voice without an end time.
    if (frames == 0) frames = uint64_t(std::max<int64_t>(0, pSound->lengthFrames()));
    const float frequency = float(pSound->sampleRate());
    port::audio::Voice voice = pRenderer->GetFMODSystem()->play(pSound, {}, true);
    if (!voice.valid()) return nullptr;
    // The end delay, not the data, decides where the sound stops: exactly `frames` frames.
    // A stream of unknown length plays to its end.
    if (frames > 0)
    {
        // The end is counted in output frames, hence the conversion: 44100 frames at 22050 Hz with
        // a 48000 Hz mixer give 96000 ticks, two seconds.
        const auto ticks = uint64_t(double(frames) * double(pRenderer->GetSoftwareRate()) / frequency);
        voice.setDelay(0, voice.parentClock() + ticks, true);
    }
    if (seek != 0 && !voice.setPosition(seek))
    {
        // A paused voice that never ends would hold a slot for good.
        voice.stop();
        return nullptr;
    }
    voice.setPaused(paused);
    return new SoundChannelFMOD(pRenderer, this, voice);
}

SoundChannelFMOD::SoundChannelFMOD(SoundRendererFMOD* renderer, SoundSampleFMOD* sample,
                                   port::audio::Voice voice)
    : pRenderer(renderer), pSample(sample), Voice(voice)
{
    renderer->LinkObject(this);
    Voice.setCallback([this](port::audio::Voice, const port::audio::VoiceCallbackInfo& info)
                      { OnVoiceEvent(info); });
}

SoundChannelFMOD::~SoundChannelFMOD()
{
    Voice.setCallback(nullptr);
    Voice.stop();
    Voice = {};
    if (pRenderer) pRenderer->UnlinkObject(this);
}

void SoundChannelFMOD::ReleaseFMOD()
{
    CutFMODLink(this, &RefCount, pRenderer,
                [this]
                {
                    Voice.setCallback(nullptr);
                    Stop();
                    Voice = {};
                });
}

void SoundChannelFMOD::Stop()
{
    // The mixer may still report the stopped voice: its callback must not outlive the handle, which
    // the destructor would need to clear it.
    Voice.setCallback(nullptr);
    Voice.stop();
    Voice = {};
}

void SoundChannelFMOD::Pause(bool pause)
{
    Voice.setPaused(pause);
}

bool SoundChannelFMOD::IsPlaying() const
{
    return Voice.isPlaying();
}

// The seek position in whole milliseconds: 1152 frames at 44100 Hz give 26. SetPosition adds it
// and GetPosition takes it off, so callers count time from there.
uint32_t SoundChannelFMOD::SeekOffsetMs() const
{
    const SampleData* data = pSample ? pSample->GetData() : nullptr;
    if (!data || data->GetRate() == 0) return 0;
    return uint32_t(uint64_t(data->GetSeekSamples()) * 1000 / data->GetRate());
}

void SoundChannelFMOD::SetPosition(float seconds)
{
    const port::audio::SoundPtr sound = Voice.sound();
    // The negated comparison refuses NaN too. The upper bound is 4.0e9 milliseconds, which still
    // fits in 32 bits.
    if (!sound || !(seconds >= 0) || seconds > 4.0e6f) return;
    const uint64_t ms = uint64_t(seconds * 1000) + SeekOffsetMs();
    Voice.setPosition(int64_t(ms * uint64_t(sound->sampleRate()) / 1000));
}

float SoundChannelFMOD::GetPosition()
{
    const port::audio::SoundPtr sound = Voice.sound();
    if (!sound || sound->sampleRate() <= 0) return 0;
    const auto ms = uint32_t(uint64_t(Voice.position()) * 1000 / uint64_t(sound->sampleRate()));
    return float(uint32_t(ms - SeekOffsetMs())) / 1000.0f;
}

void SoundChannelFMOD::Loop(int count, float start, float end)
{
    const port::audio::SoundPtr sound = Voice.sound();
    if (count <= 0 || !sound || !pSample) return;
    if (count > 1) Voice.setLoopCount(count);
    const SampleData* data = pSample->GetData();
    const int64_t seek = data ? data->GetSeekSamples() : 0;
    const int64_t frames = data ? data->GetSampleCount() : 0;
    const int64_t length = std::max<int64_t>(0, sound->lengthFrames());
    const double frequency = sound->sampleRate();
    // Zero stands for no point: NaN, infinite and non-positive times give it. The cap keeps the
    // conversion to an integer in range.
    const auto toFrame = [&](float seconds)
    { return seconds > 0 && std::isfinite(seconds) ? int64_t(std::min(frequency * seconds, 1e15)) : 0; };
    const int64_t first = start > 0 ? toFrame(start) : seek;
    int64_t last = toFrame(end);
    // An out point at or before the in point is no out point.
    if (last == 0 || last > length - 1 || last <= first) last = frames != 0 ? first + frames : length - 1;
    Voice.setPosition(first);
    // The loop starts at the seek position, not at the in point.
    Voice.setLoopPoints(seek, last);
    // The end time allows count passes from in point to out point: 44100 to 132300 three times is
    // 264600 frames, which for a 44100 Hz sound is 288000 ticks at 48000 Hz.
    const double passes = double(std::max<int64_t>(0, last - first)) * double(count);
    const double ticks = passes * (double(pRenderer ? pRenderer->GetSoftwareRate() : 0) / frequency);
    // Beyond 2^62 output frames the sound plays for good either way.
    Voice.setDelay(0, Voice.parentClock() + uint64_t(std::min(ticks, 4.6e18)), true);
}

float SoundChannelFMOD::GetVolume() const
{
    return Voice.volume();
}

void SoundChannelFMOD::SetVolume(float volume)
{
    Voice.setVolume(volume);
}

float SoundChannelFMOD::GetPan() const
{
    if (!Voice.valid()) return 0;
    // Constant-power levels of the stored pan, read back as pan.
    const float p = Voice.pan();
    // Both terms below reduce to p: for 0.5 the squares are 0.25 and 0.75, so each term gives 0.5.
    const float m0 = std::sqrt((1 - p) * 0.5f), m1 = std::sqrt((1 + p) * 0.5f);
    return std::clamp(((1 - 2 * m0 * m0) + (2 * m1 * m1 - 1)) * 0.5f, -1.0f, 1.0f);
}

void SoundChannelFMOD::SetPan(float pan)
{
    Voice.setPan(pan);
}

// Turns two side levels into one volume and a pan: left 1.0 and right 0.5 become volume 0.75 and
// pan -0.5, negative being left.
void ApplyEnvelopeLevels(const port::audio::Voice& voice, const SoundEnvelopePoint& point)
{
    port::audio::Voice v = voice;
    v.setVolume((point.Left + point.Right) * 0.5f);
    const float d = std::fabs(point.Left - point.Right);
    v.setPan(point.Left > point.Right ? -d : d);
}

void SoundChannelFMOD::SetEnvelope(const ArrayPOD<SoundEnvelopePoint>& points)
{
    const port::audio::SoundPtr& sound = pSample ? pSample->GetSound() : port::audio::SoundPtr();
    if (points.GetSize() == 0 || !Voice.valid() || !sound) return;
    ApplyEnvelopeLevels(Voice, points[0]);
    const int64_t length = sound->lengthFrames();
    const int64_t rate = sound->sampleRate();
    // Hostile times over a long sound at a tiny rate must not emit points for hours.
    int steps = 1 << 20;
    for (size_t i = 1; i < points.GetSize() && steps > 0; ++i)
    {
        const SoundEnvelopePoint p = points[i - 1], q = points[i];
        if (!std::isfinite(p.Time) || !std::isfinite(q.Time)) continue;
        // Each segment is sampled every 0.1 s: between level 0 at 0 s and level 1 at 1 s, the
        // first step stores 0.1. Once t passes q.Time, q itself is stored and the segment ends.
        // Two points that share a time of 2 s end that way at t = 2.1, before a slope would divide
        // by their zero distance.
        for (int g = 1; --steps > 0; ++g)
        {
            const float t = p.Time + float(g) * 0.1f;
            SoundEnvelopePoint emitted = q;
            const bool last = q.Time < t;
            if (!last)
            {
                const float sl = (p.Left - q.Left) / (p.Time - q.Time);
                const float sr = (p.Right - q.Right) / (p.Time - q.Time);
                emitted = {t, p.Left - p.Time * sl + t * sl, p.Right - p.Time * sr + t * sr};
            }
            const float ms = emitted.Time * 1000;
            const int64_t frame = ms > 0 ? int64_t(uint32_t(std::min(ms, 4.0e9f))) * rate / 1000 : 0;
            // Nothing past the sound's end would ever be crossed.
            if (frame >= length) break;
            const int index = pSample->SyncPointAt(frame);
            if (index >= 0) Envelope[index] = emitted;
            if (last) break;
        }
    }
}

// Channels of one sample share its sound, so a frame that already has a sync point gives back the
// same index. A failed add is not remembered, and the next request tries again.
int SoundSampleFMOD::SyncPointAt(int64_t frame)
{
    if (!pSound) return -1;
    const auto it = SyncPoints.find(frame);
    if (it != SyncPoints.end()) return it->second;
    const int index = pSound->addSyncPoint(frame);
    if (index >= 0) SyncPoints.emplace(frame, index);
    return index;
}

void SoundChannelFMOD::OnVoiceEvent(const port::audio::VoiceCallbackInfo& info)
{
    if (info.kind != port::audio::VoiceEvent::SyncPoint) return;
    // The sound may also carry points made for another channel's envelope; an index this channel
    // has not stored is ignored.
    const auto it = Envelope.find(info.syncPoint);
    if (it != Envelope.end()) ApplyEnvelopeLevels(Voice, it->second);
}

} // namespace Lodestone::Sound

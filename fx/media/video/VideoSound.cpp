/*
 * Carries decoded sound from the easy player's PCM callback to the sound renderer and reports
 * playback state and time back. Setup must come before Start, since it allocates the planar
 * buffers and sets the channel count without which a pull delivers nothing. Start publishes the
 * feeder and gives the renderer a PCM source; each pull then runs through that source into the
 * sound, which asks the feeder for frames and interleaves them. Stop detaches the renderer channel
 * first and drops the feeder last, under the same lock a pull holds.
 */
#include "fx/media/video/VideoSound.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Fx::Video
{

// ---- feeder ------------------------------------------------------------------------------------------

int32_t VideoSoundFeeder::RequestFloat(int32_t channels, float** buffers, int32_t frames)
{
    // The callback is loaded before the player, the reverse of the order SetFloat stores them, so
    // a request that sees a newly set callback also sees the player stored ahead of it.
    VixMvPcmFloatCallback callback = FloatCallback.load(std::memory_order_acquire);
    return callback ? callback(FloatPlayer.load(std::memory_order_acquire), channels, buffers, frames) : 0;
}

int32_t VideoSoundFeeder::RequestInt16(int32_t channels, int16_t** buffers, int32_t frames)
{
    VixMvPcmInt16Callback callback = Int16Callback.load(std::memory_order_acquire);
    return callback ? callback(Int16Player.load(std::memory_order_acquire), channels, buffers, frames) : 0;
}

void VideoSoundFeeder::SetFloat(VixMvPcmFloatCallback callback, VixMvEasyPlayer* player)
{
    // The player goes first: once the callback is visible, a request on the renderer's thread may
    // call it at once.
    FloatPlayer.store(player, std::memory_order_release);
    FloatCallback.store(callback, std::memory_order_release);
}

void VideoSoundFeeder::SetInt16(VixMvPcmInt16Callback callback, VixMvEasyPlayer* player)
{
    Int16Player.store(player, std::memory_order_release);
    Int16Callback.store(callback, std::memory_order_release);
}

// ---- PCM source --------------------------------------------------------------------------------------

uint32_t VideoPCMSource::GetPCMData(uint8_t* buffer, uint32_t bytes)
{
    // Held for the whole pull, not just the pointer test, so the sound cannot finish its
    // destructor while its GetPCMData is running.
    Lock::Locker lock(&SoundLock);
    return pSound ? pSound->GetPCMData(buffer, bytes) : 0;
}

void VideoPCMSource::Detach()
{
    // Waits for a pull in progress; after this returns no pull can reach the sound through this
    // source.
    Lock::Locker lock(&SoundLock);
    pSound = nullptr;
}

// ---- stand-in channel --------------------------------------------------------------------------------

Ptr<Sound::SoundChannel> VideoSoundChannel::CurrentChannel() const
{
    // Returns a counted copy taken under the lock. Callers then use the channel outside the lock,
    // and it stays alive even if Attach replaces it meanwhile.
    Lock::Locker lock(&ChannelLock);
    return pChannel;
}

Sound::SoundChannel* VideoSoundChannel::GetAttached() const
{
    Lock::Locker lock(&ChannelLock);
    return pChannel.GetPtr();
}

void VideoSoundChannel::Attach(Sound::SoundChannel* channel)
{
    // Keeps the old channel alive past the swap, so that it can be stopped after the lock is
    // released.
    Ptr<Sound::SoundChannel> previous;
    float volume;
    {
        Lock::Locker lock(&ChannelLock);
        previous = pChannel;
        pChannel.SetPtr(channel);
        // Cleared even when the new channel is null: from the first Attach on, having no channel
        // means not playing.
        Initial = false;
        volume = Volume;
    }
    // Attaching the channel that is already in place must not stop it.
    if (previous && previous.GetPtr() != channel) previous->Stop();
    // Pan stays remembered only: the new channel keeps the renderer's centre.
    if (channel) channel->SetVolume(volume);
}

Sound::SoundRenderer* VideoSoundChannel::GetRenderer() const
{
    Ptr<Sound::SoundChannel> channel = CurrentChannel();
    return channel ? channel->GetRenderer() : nullptr;
}

Sound::SoundSample* VideoSoundChannel::GetSample() const
{
    Ptr<Sound::SoundChannel> channel = CurrentChannel();
    return channel ? channel->GetSample() : nullptr;
}

void VideoSoundChannel::Stop()
{
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->Stop();
}

void VideoSoundChannel::Pause(bool pause)
{
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->Pause(pause);
}

bool VideoSoundChannel::IsPlaying() const
{
    Ptr<Sound::SoundChannel> channel = CurrentChannel();
    if (channel) return channel->IsPlaying();
    Lock::Locker lock(&ChannelLock);
    return Initial;
}

void VideoSoundChannel::SetPosition(float seconds)
{
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->SetPosition(seconds);
}

float VideoSoundChannel::GetPosition()
{
    Ptr<Sound::SoundChannel> channel = CurrentChannel();
    return channel ? channel->GetPosition() : 0.0f;
}

void VideoSoundChannel::Loop(int count, float start, float end)
{
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->Loop(count, start, end);
}

float VideoSoundChannel::GetVolume() const
{
    Ptr<Sound::SoundChannel> channel = CurrentChannel();
    if (channel) return channel->GetVolume();
    Lock::Locker lock(&ChannelLock);
    return Volume;
}

void VideoSoundChannel::SetVolume(float volume)
{
    {
        // Stored before the channel is looked up. An Attach running in between either reads the
        // new volume itself or has already put its channel where the lookup below finds it, so the
        // new channel gets the volume both ways.
        Lock::Locker lock(&ChannelLock);
        Volume = volume;
    }
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->SetVolume(volume);
}

float VideoSoundChannel::GetPan() const
{
    Ptr<Sound::SoundChannel> channel = CurrentChannel();
    if (channel) return channel->GetPan();
    Lock::Locker lock(&ChannelLock);
    return Pan;
}

void VideoSoundChannel::SetPan(float pan)
{
    {
        Lock::Locker lock(&ChannelLock);
        Pan = pan;
    }
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->SetPan(pan);
}

void VideoSoundChannel::SetEnvelope(const ArrayPOD<Sound::SoundEnvelopePoint>& points)
{
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->SetEnvelope(points);
}

void VideoSoundChannel::SetSpatialInfo(const void* info)
{
    if (Ptr<Sound::SoundChannel> channel = CurrentChannel()) channel->SetSpatialInfo(info);
}

// ---- sound -------------------------------------------------------------------------------------------

VideoSound::VideoSound(Sound::SoundRenderer* renderer, MemoryHeap* heap)
    : pHeap(heap ? heap : Memory::GetGlobalHeap()), pRenderer(renderer)
{
}

VideoSound::~VideoSound()
{
    // Detaching comes first, because it waits out a running pull that may still be using the
    // buffers freed below. The source itself may live on in the renderer's sample.
    if (pSource) pSource->Detach();
    if (pChannel) pChannel->Attach(nullptr);
    FreeBuffers();
}

void VideoSound::FreeBuffers()
{
    Lock::Locker lock(&DataLock);
    for (uint32_t i = MaxChannels; i-- > 0;)
    {
        Memory::Free(Buffers[i]);
        Buffers[i] = nullptr;
    }
    // A zero count makes GetPCMData return before it touches the freed buffers.
    ChannelCount = 0;
}

bool VideoSound::Setup(uint32_t channels, uint32_t rate)
{
    if (channels == 0 || channels > MaxChannels) return false;
    // Takes and releases the data lock itself, so it is called before the lock below. A pull that
    // slips in between finds zero channels and delivers nothing.
    FreeBuffers();
    Lock::Locker lock(&DataLock);
    State.store(State_Idle, std::memory_order_release);
    AllocInfo info(Stat_Mem_Video);
    for (uint32_t i = 0; i < channels; i++)
    {
        Buffers[i] = static_cast<float*>(pHeap->Alloc(FramesPerPass * sizeof(float), &info));
        if (Buffers[i]) continue;
        // Undoes the buffers made before the failing one: a failure at index 2 frees 1, then 0.
        // ChannelCount is still 0 from FreeBuffers, so the sound stays unusable but consistent.
        while (i-- > 0)
        {
            Memory::Free(Buffers[i]);
            Buffers[i] = nullptr;
        }
        return false;
    }
    ChannelCount = channels;
    SamplingRate = rate;
    return true;
}

void VideoSound::ReleaseBuffers()
{
    FreeBuffers();
}

void VideoSound::Start(VideoSoundFeeder* feeder)
{
    State.store(State_Playing, std::memory_order_release);
    SamplesDelivered.store(0, std::memory_order_release);
    // Published before the renderer gets the sample, since a pull that finds no feeder returns 0
    // bytes.
    pFeeder.store(feeder, std::memory_order_release);
    if (!pSource) pSource.Adopt(new (pHeap) VideoPCMSource(this));
    GetChannel();
    if (!pChannel) return;
    Ptr<Sound::SoundSample> sample;
    Ptr<Sound::SoundChannel> channel;
    if (pRenderer && pSource)
    {
        sample.Adopt(pRenderer->CreateSampleFromPCMSource(pSource.GetPtr(), ChannelCount, SamplingRate, true));
        if (sample) channel.Adopt(pRenderer->PlaySample(sample.GetPtr(), false));
    }
    // Without a renderer channel the video plays silently.
    pChannel->Attach(channel.GetPtr());
}

void VideoSound::Stop()
{
    if (pChannel)
    {
        pChannel->Attach(nullptr);
        pChannel.Clear();
    }
    State.store(State_Idle, std::memory_order_release);
    SamplesDelivered.store(0, std::memory_order_release);
    // The renderer may be pulling right now: it holds the data lock while it uses the feeder.
    Lock::Locker lock(&DataLock);
    // Once the lock is obtained no pull is using the feeder, and later pulls see null, so the
    // feeder's owner may destroy it after Stop returns.
    pFeeder.store(nullptr, std::memory_order_release);
}

void VideoSound::Pause(bool on)
{
    int32_t state = State.load(std::memory_order_acquire);
    // Only playing to paused and paused to playing are accepted; an idle sound or a repeated
    // request changes nothing.
    if (on ? state != State_Playing : state != State_Paused) return;
    State.store(on ? State_Paused : State_Playing, std::memory_order_release);
    if (pChannel) pChannel->Pause(on);
}

// The unit is 1000 per second, and the count stays 0 until the first frames are delivered. After
// that an attached channel's position gives the time; otherwise it comes from the frames, for
// example 24000 frames at 48000 Hz give 500.
void VideoSound::GetTime(int64_t* count, int64_t* unit)
{
    *unit = 1000;
    uint64_t delivered = SamplesDelivered.load(std::memory_order_acquire);
    if (delivered == 0)
    {
        *count = 0;
        return;
    }
    // A stand-in without a renderer channel has no position: the delivered frames tell the time.
    if (pChannel && pChannel->GetAttached())
    {
        double ms = double(pChannel->GetPosition()) * 1000.0;
        *count = ms > 0 ? int64_t(uint64_t(ms)) : 0;
        return;
    }
    *count = SamplingRate ? int64_t(delivered * 1000 / SamplingRate) : 0;
}

VideoSoundChannel* VideoSound::GetChannel()
{
    if (!pChannel) pChannel.Adopt(new VideoSoundChannel);
    return pChannel.GetPtr();
}

uint32_t VideoSound::GetPCMData(uint8_t* buffer, uint32_t bytes)
{
    // Held across the callbacks too, which keeps the buffers, the channel count and the feeder in
    // place until the pull ends.
    Lock::Locker lock(&DataLock);
    VideoSoundFeeder* feeder = pFeeder.load(std::memory_order_acquire);
    uint32_t channels = ChannelCount;
    if (!feeder || channels == 0 || !buffer) return 0;
    // Whole frames only: 4100 bytes in stereo are 1025 floats, so 512 frames are asked for and at
    // most 4096 bytes are filled.
    int32_t wanted = int32_t(std::min<uint32_t>(bytes / 4 / channels, INT32_MAX));
    int32_t delivered = 0;
    if (channels == 1)
    {
        float* out = reinterpret_cast<float*>(buffer);
        // Mono needs no interleaving, so the callback writes straight into the renderer's buffer,
        // in one request of any length. Clamping turns a negative answer into 0 and caps one that
        // is too large.
        delivered = std::clamp(feeder->RequestFloat(1, &out, wanted), 0, wanted);
    }
    else
    {
        auto* out = reinterpret_cast<float*>(buffer);
        while (delivered < wanted)
        {
            // Each planar buffer holds FramesPerPass frames, so 10000 wanted frames take passes of
            // 4096, 4096 and 1808.
            int32_t ask = std::min(wanted - delivered, FramesPerPass);
            int32_t got = std::clamp(feeder->RequestFloat(int32_t(channels), Buffers, ask), 0, ask);
            // A short pass does not end the loop; only an empty one does, and what was gathered so
            // far is returned.
            if (got == 0) break;
            // Frames lie channel after channel: with 4096 stereo frames delivered, the next pass
            // starts at float 8192.
            float* frame = out + size_t(delivered) * channels;
            for (int32_t i = 0; i < got; i++)
                for (uint32_t c = 0; c < channels; c++)
                    *frame++ = Buffers[c][i];
            delivered += got;
        }
    }
    // Counts frames, not single channel values, so GetTime can divide by the sampling rate alone.
    SamplesDelivered.fetch_add(uint64_t(delivered), std::memory_order_acq_rel);
    return uint32_t(delivered) * channels * 4;
}

// ---- system and output -------------------------------------------------------------------------------

VideoSound* VideoSoundSystem::CreateSound()
{
    return new (pHeap) VideoSound(pRenderer.GetPtr(), pHeap);
}

VideoSoundOutput::~VideoSoundOutput()
{
    // The sound is counted and may outlive this output, while the feeder it points to is a member
    // here and goes with it.
    if (pSound && pSound->GetState() != VideoSound::State_Idle) pSound->Stop();
}

VideoSoundChannel* VideoSoundOutput::GetChannel()
{
    return pSound ? pSound->GetChannel() : nullptr;
}

int32_t VideoSoundOutput::Create(VixHeapIf* allocator, int32_t channels, int32_t samplingRate)
{
    (void)allocator;
    // Negative values are refused before the casts to unsigned. A rate of 0 passes; GetTime checks
    // for it before dividing.
    if (!pSound || channels <= 0 || samplingRate < 0) return 0;
    return pSound->Setup(uint32_t(channels), uint32_t(samplingRate)) ? 1 : 0;
}

void VideoSoundOutput::Destroy()
{
    if (pSound) pSound->ReleaseBuffers();
}

int32_t VideoSoundOutput::IsInt16Output()
{
    return pSound && !pSound->IsFloatOutput() ? 1 : 0;
}

void VideoSoundOutput::SetFloatCallback(VixMvPcmFloatCallback callback, VixMvEasyPlayer* player, int32_t index)
{
    (void)index;
    Feeder.SetFloat(callback, player);
}

void VideoSoundOutput::SetInt16Callback(VixMvPcmInt16Callback callback, VixMvEasyPlayer* player, int32_t index)
{
    (void)index;
    Feeder.SetInt16(callback, player);
}

void VideoSoundOutput::Start()
{
    if (pSound) pSound->Start(&Feeder);
}

void VideoSoundOutput::Stop()
{
    if (pSound) pSound->Stop();
}

int32_t VideoSoundOutput::GetStatus()
{
    // Idle, paused and a missing sound all answer 0, playing answers 1, and any other state that
    // an overriding GetState returns answers 2.
    int32_t state = pSound ? pSound->GetState() : VideoSound::State_Idle;
    if (state == VideoSound::State_Idle || state == VideoSound::State_Paused) return 0;
    return state == VideoSound::State_Playing ? 1 : 2;
}

void VideoSoundOutput::Pause(int32_t on)
{
    // Exactly 1 pauses; every other value asks to resume.
    if (pSound) pSound->Pause(on == 1);
}

void VideoSoundOutput::GetTime(int64_t* count, int64_t* unit)
{
    if (pSound)
    {
        pSound->GetTime(count, unit);
        return;
    }
    *count = 0;
    *unit = 1000;
}

} // namespace Lodestone::Fx::Video

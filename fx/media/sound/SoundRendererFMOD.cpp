/*
 * Builds samples and block-stream sources on the mixer and keeps PCM rings refilled while their
 * channels play. Two structures are shared between threads: a list of live mixer-backed objects,
 * which Finalize walks to cut each one loose, and a map from PCM source to the channels playing
 * it. Attaching a channel starts the refill thread when threading is on, and removing the last one
 * stops it; without a running thread, Update does the refilling. Initialize must come before
 * creation, which gives null without a mixer, and Finalize must run before the mixer goes.
 */
#include "fx/media/sound/SoundRendererFMOD.h"

#include "kernel/Timer.h"
#include "port/sys/Thread.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Lodestone::Sound
{

SoundRendererFMOD::SoundRendererFMOD()
{
    // An empty list is the sentinel pointing at itself, so linking and unlinking need no null
    // cases and Finalize can tell when nothing is left.
    ObjectList.pPrevLink = ObjectList.pNextLink = &ObjectList;
}

SoundRendererFMOD::~SoundRendererFMOD()
{
    // Harmless after an explicit Finalize: the list is then empty, the thread already joined and
    // the map clear.
    Finalize();
}

bool SoundRendererFMOD::Initialize(port::audio::Mixer* system, bool callUpdate, bool threaded)
{
    CallUpdate = callUpdate;
    Threaded = threaded;
    pSystem = system;
    if (system) SoftwareRate = float(system->sampleRate());
    return system != nullptr;
}

void SoundRendererFMOD::Finalize()
{
    // The thread is joined before anything is cut, because its refill pass pulls from the decoders
    // that the loop below drops.
    StopUpdateThread(true);
    {
        // UnlinkObject takes this lock again on the same thread, so the lock has to be recursive.
        // The loop ends only because each ReleaseFMOD unlinks its own object.
        Lock::Locker lock(&ObjectListLock);
        while (ObjectList.pPrevLink != &ObjectList)
            ObjectList.pPrevLink->ReleaseFMOD();
        // The mixer may go once this returns: nothing made later may reach it.
        pSystem = nullptr;
    }
    Lock::Locker lock(&ChannelMapLock);
    PCMChannels.clear();
}

bool SoundRendererFMOD::GetRenderCaps(uint32_t* caps)
{
    if (!caps) return false;
    *caps = 0;
    return true;
}

float SoundRendererFMOD::GetMasterVolume()
{
    if (!pSystem) return 1.0f;
    port::audio::VoiceGroup master = pSystem->masterGroup();
    return master.valid() ? master.volume() : 1.0f;
}

void SoundRendererFMOD::SetMasterVolume(float volume)
{
    if (pSystem) pSystem->masterGroup().setVolume(volume);
}

void SoundRendererFMOD::Mute(bool mute)
{
    if (pSystem) pSystem->masterGroup().setMute(mute);
}

SoundChannel* SoundRendererFMOD::PlaySample(SoundSample* sample, bool paused)
{
    // Every sample this renderer makes is a SoundSampleFMOD.
    return sample ? static_cast<SoundSampleFMOD*>(sample)->Start(paused) : nullptr;
}

uint64_t SoundRendererFMOD::GetTicks() const
{
    return TickSource ? TickSource() : Timer::GetProfileTicks();
}

void SoundRendererFMOD::LinkObject(FMODObjectLink* link)
{
    Lock::Locker lock(&ObjectListLock);
    link->pPrevLink = ObjectList.pPrevLink;
    link->pNextLink = &ObjectList;
    // The old tail is reached through the sentinel, so it must be patched before the sentinel's
    // back pointer moves to the new object. New objects go in at the tail, and Finalize therefore
    // releases the newest first.
    ObjectList.pPrevLink->pNextLink = link;
    ObjectList.pPrevLink = link;
}

void SoundRendererFMOD::UnlinkObject(FMODObjectLink* link)
{
    Lock::Locker lock(&ObjectListLock);
    // Finalize and a dying object on another thread may both unlink it.
    if (!link->pNextLink) return;
    link->pPrevLink->pNextLink = link->pNextLink;
    link->pNextLink->pPrevLink = link->pPrevLink;
    // Null links mark the object as already out of the list, which is what the early return above
    // tests.
    link->pPrevLink = link->pNextLink = nullptr;
}

SoundSample* SoundRendererFMOD::CreateSampleFromFile(const char* path, bool streaming)
{
    SoundSampleFMOD* sample;
    port::audio::Mixer* system;
    {
        Lock::Locker lock(&ObjectListLock);
        system = pSystem;
        if (!system || !path) return nullptr;
        sample = new SoundSampleFMOD(this, nullptr);
        if (!sample) return nullptr;
    }
    port::audio::SoundPtr sound = system->createSound(path, streaming ? port::audio::SoundMode::Stream
                                                                      : port::audio::SoundMode::Buffer);
    if (!sound)
    {
        // The constructor has already linked the sample, so it is released rather than just
        // forgotten; its destructor takes it off the list.
        sample->Release();
        return nullptr;
    }
    // The error-code overload does not throw; a size that cannot be read is recorded as 0 bytes
    // and the sample is still returned.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    sample->SetSound(std::move(sound), ec ? 0 : bytes);
    return sample;
}

namespace
{

// A width of 2 is described as signed 16-bit and any other width as signed 8-bit; without the
// stereo bit the data counts as mono.
port::audio::RawPcmInfo RawInfo(uint32_t format, uint32_t rate)
{
    port::audio::RawPcmInfo raw;
    raw.format =
        (format & SampleFormat_WidthMask) == 2 ? port::audio::PcmFormat::S16 : port::audio::PcmFormat::S8;
    raw.channels = format & SampleFormat_Stereo ? 2 : 1;
    raw.sampleRate = int(rate);
    return raw;
}

} // namespace

// The format bits choose both the path and the static cast, so they must match the real type of
// the data. Streamed together with File still takes the first branch, as a mixer stream; Streamed
// alone is block data and goes to the ring.
SoundSample* SoundRendererFMOD::CreateSampleFromData(SampleData* data)
{
    if (!data) return nullptr;
    // Held through the whole creation so that Finalize cannot clear the mixer pointer halfway. The
    // sample constructors and CreateSampleFromPCMSource take it again on this thread.
    Lock::Locker lock(&ObjectListLock);
    if (!pSystem) return nullptr;
    const uint32_t format = data->GetFormat();
    if (!(format & SampleFormat_Streamed) || (format & SampleFormat_File))
    {
        Ptr<SoundSampleFMOD> sample;
        sample.Adopt(new SoundSampleFMOD(this, data));
        if (!sample) return nullptr;
        port::audio::SoundPtr sound;
        uint64_t bytes = 0;
        if (format & SampleFormat_File)
        {
            const char* path = static_cast<FileSampleData*>(data)->GetFileName();
            sound =
                pSystem->createSound(path, format & SampleFormat_Streamed ? port::audio::SoundMode::Stream
                                                                          : port::audio::SoundMode::Buffer);
            std::error_code ec;
            bytes = std::filesystem::file_size(path, ec);
            if (ec) bytes = 0;
        }
        else
        {
            // Empty data or an unsupported compression leaves the sound null, and the caller then
            // gets no sample.
            auto* memory = static_cast<MemorySampleData*>(data);
            const uint32_t compression = format & SampleFormat_CompressionMask;
            const port::audio::RawPcmInfo raw = RawInfo(format, data->GetRate());
            bytes = memory->GetDataSize();
            // Any other compression is refused before the mixer sees it.
            if (compression == SampleFormat_PCM && memory->GetDataSize() > 0)
                sound = pSystem->createSoundFromMemory(memory->GetData(), memory->GetDataSize(),
                                                       port::audio::SoundMode::Buffer,
                                                       port::audio::Container::RawPcm, &raw);
            else if (compression == SampleFormat_MP3 && memory->GetDataSize() > 0)
                sound = pSystem->createSoundFromMemory(memory->GetData(), memory->GetDataSize(),
                                                       port::audio::SoundMode::Buffer,
                                                       port::audio::Container::MpegWithDelay, nullptr);
        }
        if (!sound) return nullptr;
        sample->SetSound(std::move(sound), bytes);
        // The local pointer gives up its reference on return, so the caller needs one of its own.
        sample->AddRef();
        return sample.GetPtr();
    }
    // Block data: decoded into a refilled ring, on the thread that runs the update pass.
    Ptr<FMODStreamPCMSource> source;
    // Open has to come first: channels and rate read 0 without a decoder, and the 16-bit flag is
    // set there. Block data that is 8-bit PCM opens but is turned away by the flag.
    source.Adopt(new FMODStreamPCMSource(this, static_cast<BlockSampleData*>(data)));
    if (!source || !source->Open() || !source->OutputIsPCM16()) return nullptr;
    return CreateSampleFromPCMSource(source.GetPtr(), source->GetChannels(), source->GetRate(), false);
}

SoundSample* SoundRendererFMOD::CreateSampleFromPCMSource(PCMSource* source, uint32_t channels, uint32_t rate,
                                                          bool isFloat)
{
    // Below 1 kHz the ring would be empty; above 192 kHz or 8 channels the sizes leave 32 bits.
    if (!source || rate < 1000 || rate > 192000 || channels < 1 || channels > 8) return nullptr;
    Lock::Locker lock(&ObjectListLock);
    if (!pSystem) return nullptr;
    return new SoundSampleFMODPCM(this, source, channels, rate, isFloat);
}

// ---- Samples ----

bool TryAddRef(volatile int32_t* count)
{
    // A failed exchange reads the count again, so a release on another thread in between cannot
    // lead to reviving a dead object. A count of 2 becomes 3; a count of 0 is left alone and gives
    // false.
    for (;;)
    {
        const int32_t n = *count;
        if (n <= 0) return false;
        if (AtomicOps::CompareAndSet(count, n, n + 1)) return true;
    }
}

SoundSampleFMOD::SoundSampleFMOD(SoundRendererFMOD* renderer, SampleData* data)
    : pRenderer(renderer), pData(data)
{
    renderer->LinkObject(this);
}

SoundSampleFMOD::~SoundSampleFMOD()
{
    pSound.reset();
    if (pRenderer) pRenderer->UnlinkObject(this);
}

// A sample still held afterwards has no sound, so it reports invalid data, zero duration and zero
// bytes. If the count had already reached zero the drop is skipped, as the destructor does it.
void SoundSampleFMOD::ReleaseFMOD()
{
    CutFMODLink(this, &RefCount, pRenderer, [this] { pSound.reset(); });
}

float SoundSampleFMOD::GetDuration() const
{
    if (!pSound || pSound->sampleRate() <= 0) return 0;
    const int64_t frames = pSound->lengthFrames();
    if (frames <= 0) return 0;
    // Cut to whole milliseconds: 66150 frames at 44100 Hz give 1500 ms, or 1.5 s, while 100 frames
    // give 2 ms rather than 2.27.
    return float(uint32_t(frames * 1000 / pSound->sampleRate())) / 1000.0f;
}

int SoundSampleFMOD::GetBytesTotal() const
{
    // Capped at the largest int, since a bigger file size would not survive the cast.
    return pSound ? int(std::min<uint64_t>(RawBytes, 0x7FFFFFFF)) : 0;
}

// ---- Block stream source ----

namespace
{

// Lets a decoder pull its bytes from block data. Construction rewinds to the start, so an earlier
// reader's position does not matter. Reads and offsets are bounded before they are narrowed to 32
// bits, and a short read is passed on as it is.
class BlockByteSource final : public port::audio::ByteSource
{
public:
    explicit BlockByteSource(BlockSampleData* data) : pData(data) { pData->SeekTo(0); }
    size_t read(void* out, size_t bytes) override
    {
        return pData->Read(static_cast<uint8_t*>(out), uint32_t(std::min<size_t>(bytes, 0x0FFFFFFF)));
    }
    bool seek(int64_t offset) override
    {
        return offset >= 0 && offset < 0x0FFFFFFF && pData->SeekTo(uint32_t(offset));
    }
    int64_t size() const override { return -1; }

private:
    BlockSampleData* pData; // kept alive by the source that owns the decoder
};

} // namespace

FMODStreamPCMSource::FMODStreamPCMSource(SoundRendererFMOD* renderer, BlockSampleData* data)
    : pRenderer(renderer), pData(data)
{
    renderer->LinkObject(this);
}

FMODStreamPCMSource::~FMODStreamPCMSource()
{
    // The decoder reads through a plain pointer to the block data, so it goes while pData still
    // holds its reference.
    pDecoder.reset();
    if (pRenderer) pRenderer->UnlinkObject(this);
}

void FMODStreamPCMSource::ReleaseFMOD()
{
    // Without the decoder, later pulls deliver 0 bytes and seeks fail.
    CutFMODLink(this, &RefCount, pRenderer, [this] { pDecoder.reset(); });
}

// Raw PCM keeps the width of its data, so only 16-bit input sets the flag; MP3 sets it in any
// case. Other compressions create no decoder and give false.
bool FMODStreamPCMSource::Open()
{
    const uint32_t format = pData->GetFormat();
    const uint32_t compression = format & SampleFormat_CompressionMask;
    std::string why;
    if (compression == SampleFormat_PCM)
    {
        const port::audio::RawPcmInfo raw = RawInfo(format, pData->GetRate());
        pDecoder = port::audio::Decoder::openSource(std::make_unique<BlockByteSource>(pData.GetPtr()),
                                                    port::audio::Container::RawPcm, &raw, &why);
        OutputPCM16 = raw.format == port::audio::PcmFormat::S16;
    }
    else if (compression == SampleFormat_MP3)
    {
        pDecoder = port::audio::Decoder::openSource(std::make_unique<BlockByteSource>(pData.GetPtr()),
                                                    port::audio::Container::MpegWithDelay, nullptr, &why);
        OutputPCM16 = true;
    }
    return pDecoder != nullptr;
}

uint32_t FMODStreamPCMSource::GetChannels() const
{
    return pDecoder ? uint32_t(pDecoder->channels()) : 0;
}

uint32_t FMODStreamPCMSource::GetRate() const
{
    return pDecoder ? uint32_t(pDecoder->sampleRate()) : 0;
}

uint32_t FMODStreamPCMSource::GetPCMData(uint8_t* buffer, uint32_t bytes)
{
    if (!pDecoder) return 0;
    const size_t channels = size_t(pDecoder->channels());
    // Rounds down to whole frames: a request for 4410 bytes of stereo is 1102 frames, so at most
    // 4408 bytes are written and returned.
    const size_t frames = bytes / (2 * channels);
    Scratch.resize(frames * channels);
    const size_t got = pDecoder->read(Scratch.data(), frames);
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (size_t i = 0; i < got * channels; ++i)
    {
        const float s = std::clamp(Scratch[i], -1.0f, 1.0f) * 32767.0f;
        // The cast truncates toward zero, so half a step is added away from zero to round: 0.5
        // scales to 16383.5 and becomes 16384, and -0.5 becomes -16384. The clamp above keeps the
        // result within plus or minus 32767.
        out[i] = int16_t(s < 0 ? s - 0.5f : s + 0.5f);
    }
    return uint32_t(got * channels * 2);
}

bool FMODStreamPCMSource::SetPosition(float seconds)
{
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!pDecoder || !pData || !(seconds >= 0)) return false;
    const double frame = double(pDecoder->sampleRate()) * double(seconds);
    // Checked while still a double, because converting an infinite or huge value to an integer is
    // undefined.
    if (frame > 1e12) return false;
    // Time zero lies GetSeekSamples frames into the decoded data. With an offset of 1105 at 22050
    // Hz, 2 seconds seeks to frame 44100 + 1105 = 45205.
    return pDecoder->seek(int64_t(pData->GetSeekSamples()) + int64_t(frame));
}

// ---- Update pass and its thread ----

void SoundRendererFMOD::PulseWake()
{
    {
        // Setting the flag under the mutex keeps a pulse from slipping in between a waiter's check
        // and its sleep. A pulse sent while nobody waits stays set for the next wait.
        std::lock_guard<std::mutex> lock(WakeMutex);
        WakeSignalled = true;
    }
    WakeCondition.notify_all();
}

bool SoundRendererFMOD::WaitWake(UpdateThreadState* state, int ms)
{
    std::unique_lock<std::mutex> lock(WakeMutex);
    WakeCondition.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return WakeSignalled || state->Stop.load(); });
    // Several pulses before one wait count as a single wake-up. A timeout also returns true, so
    // the caller runs a pass either way unless it was told to stop.
    WakeSignalled = false;
    return !state->Stop.load();
}

void SoundRendererFMOD::UpdateThreadMain(UpdateThreadState* state)
{
    // The first pass waits for a pulse, which AttachPCMChannel sends after starting the thread, or
    // for two seconds at most.
    if (!WaitWake(state, 2000)) return;
    for (;;)
    {
        float next;
        {
            Lock::Locker lock(&ChannelMapLock);
            next = UpdatePCMChannels();
        }
        // Sleeps outside the channel-map lock so channels can be attached and detached meanwhile.
        // A wanted delay of 0.3 s waits about 300 ms unless a pulse cuts it short.
        if (!WaitWake(state, int(next * 1000))) return;
    }
}

bool SoundRendererFMOD::HasUpdateThread()
{
    Lock::Locker lock(&ChannelMapLock);
    return ThreadState != nullptr;
}

// Must be called without the channel-map lock: the join would otherwise wait for a thread that
// needs that lock to finish its pass.
void SoundRendererFMOD::StartUpdateThread()
{
    // A thread told to stop may still be finishing its pass: it ends before the next one starts.
    if (UpdateThread.joinable()) UpdateThread.join();
    // The thread's lambda holds its own reference to the token, so the token outlives
    // StopUpdateThread resetting ThreadState.
    auto state = std::make_shared<UpdateThreadState>();
    try
    {
        UpdateThread = std::thread(
            [this, state]
            {
                // The crash aid's handler needs it to report an overflow of this thread's stack.
                port::sys::SignalStackScope signalStack;
                UpdateThreadMain(state.get());
            });
    }
    catch (const std::system_error&)
    {
        // If no thread can be made, attaching stops asking for one and Update does the refilling,
        // as ThreadState stays null.
        Threaded = false;
        return;
    }
    Lock::Locker lock(&ChannelMapLock);
    ThreadState = std::move(state);
}

// Stop is set before the pulse so that the woken thread sees it. Resetting ThreadState hands
// refilling back to Update at once. Without wait the thread is left joinable, to be joined by the
// next start or by Finalize.
void SoundRendererFMOD::StopUpdateThread(bool wait)
{
    {
        Lock::Locker lock(&ChannelMapLock);
        if (ThreadState) ThreadState->Stop = true;
        ThreadState.reset();
    }
    PulseWake();
    if (wait && UpdateThread.joinable()) UpdateThread.join();
}

void SoundRendererFMOD::AttachPCMChannel(SoundChannelFMODPCM* channel)
{
    if (!channel || !channel->GetPCMSample() || !channel->GetPCMSample()->GetSource()) return;
    bool start;
    {
        Lock::Locker lock(&ChannelMapLock);
        // The map holds a counted reference, so an attached channel stays alive until it is
        // detached or the renderer is finalized. Channels that play the same source share one
        // entry.
        PCMChannels[channel->GetPCMSample()->GetSource()].push_back(Ptr<SoundChannelFMODPCM>(channel));
        start = Threaded && !ThreadState;
    }
    // Decided under the lock but done after it, because starting may have to join the previous
    // thread.
    if (start) StartUpdateThread();
    PulseWake();
}

void SoundRendererFMOD::DetachPCMChannel(SoundChannelFMODPCM* channel)
{
    if (!channel || !channel->GetPCMSample() || !channel->GetPCMSample()->GetSource()) return;
    // Declared outside the locked block so the map's reference is released only after the lock is
    // dropped, and a channel that dies with it is not destroyed under the lock.
    Ptr<SoundChannelFMODPCM> found;
    bool stopThread = false;
    {
        Lock::Locker lock(&ChannelMapLock);
        auto it = PCMChannels.find(channel->GetPCMSample()->GetSource());
        if (it != PCMChannels.end())
        {
            bool empty = true;
            for (Ptr<SoundChannelFMODPCM>& slot : it->second)
            {
                // The slot is emptied, not erased: detaching the second of three channels leaves a
                // gap that the update pass skips. The entry goes once all its slots are empty.
                if (slot.GetPtr() == channel) found = std::move(slot);
                empty = empty && !slot;
            }
            if (empty) PCMChannels.erase(it);
        }
        stopThread = PCMChannels.empty() && Threaded && ThreadState;
    }
    if (stopThread) StopUpdateThread(false);
    if (found) port::audio::Voice(found->GetVoice()).stop();
}

// The caller holds the channel-map lock. The result is the shortest wait any channel asks for, at
// most half a second: wishes of 0.3 and 0.1 give 0.1, and an empty map gives 0.5.
float SoundRendererFMOD::UpdatePCMChannels()
{
    float next = 0.5f;
    for (auto& entry : PCMChannels)
        for (Ptr<SoundChannelFMODPCM>& channel : entry.second)
            if (channel) next = std::min(next, channel->Update());
    return next;
}

float SoundRendererFMOD::Update()
{
    float next = 0.5f;
    {
        Lock::Locker lock(&ChannelMapLock);
        // Testing ThreadState under the lock leaves refilling to a running thread; this call then
        // just returns the default half second.
        if (!ThreadState) next = UpdatePCMChannels();
    }
    // Called after the channel-map lock is released, since voice callbacks run inside the mixer's
    // update.
    if (CallUpdate && pSystem) pSystem->update();
    return next;
}

} // namespace Lodestone::Sound

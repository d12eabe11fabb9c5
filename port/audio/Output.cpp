/*
 * Two drivers pull frames out of the mixer: SDL's audio callback hands them to the device, and a
 * loop paced by the steady clock mixes them into a scratch buffer and drops them. Both go through
 * Mixer::mix, which takes the mixer's lock, and both destructors wait for the pulling thread, so a
 * driver must not be destroyed with that lock held. The device stays paused until start(); the
 * null output runs from construction.
 */
#include "port/audio/Output.h"

#include "port/audio/Mixer.h"
#include "port/sdl/Sdl.h"
#include "port/sdl/SdlLibrary.h"
#include "port/sys/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace port::audio
{

namespace
{

// Owns an already opened device and one count of SDL's audio subsystem. The destructor gives back
// both, the device first, since closing it needs the subsystem.
class DeviceOutput final : public OutputDriver
{
public:
    DeviceOutput(const port::sdl::Library& sdl, SDL_AudioDeviceID device) : m_sdl(sdl), m_device(device) {}
    void start() override { m_sdl.SDL_PauseAudioDevice(m_device, 0); }
    ~DeviceOutput() override
    {
        m_sdl.SDL_CloseAudioDevice(m_device);
        m_sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    const port::sdl::Library& m_sdl;
    SDL_AudioDeviceID m_device;
};

class NullOutput final : public OutputDriver
{
public:
    NullOutput(Mixer& mixer, int sampleRate, int channels)
        : m_thread([this, &mixer, sampleRate, channels] { run(mixer, sampleRate, channels); })
    {
    }
    ~NullOutput() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set under the lock so that the thread cannot test the flag, miss the notify and go
            // to sleep.
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void run(Mixer& mixer, int sampleRate, int channels)
    {
        port::sys::SignalStackScope signalStack;
        constexpr size_t kChunk = 1024;
        std::vector<float> scratch(kChunk * static_cast<size_t>(channels));
        const auto start = std::chrono::steady_clock::now();
        uint64_t mixed = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        // The wait yields false after 5 ms, which runs one round, and true once m_stop is set,
        // which ends the thread.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop; }))
        {
            // Mixing runs unlocked, so the destructor can set m_stop without waiting for a round
            // to finish.
            lock.unlock();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // Counted from the start, not per wake-up, so late wake-ups and rounding do not add
            // up: 5000 us at 48000 Hz makes 240 frames due.
            const uint64_t due = static_cast<uint64_t>(
                                     std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
                                 static_cast<uint64_t>(sampleRate) / 1000000;
            // Catches up after a stall in pieces that fit scratch: 2500 frames behind gives 1024,
            // 1024 and 452.
            while (mixed < due)
            {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, due - mixed));
                mixer.mix(scratch.data(), n);
                mixed += n;
            }
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace

std::unique_ptr<OutputDriver> openDeviceOutput(Mixer& mixer, int* sampleRate, int bufferFrames,
                                               std::string* why)
{
    // SDL is loaded here, on the first sound a program plays.
    if (!port::sdl::startSubsystems(SDL_INIT_AUDIO))
    {
        *why = port::sdl::errorText();
        return nullptr;
    }
    const port::sdl::Library& sdl = *port::sdl::library();
    SDL_AudioSpec want{};
    want.freq = *sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(bufferFrames);
    want.userdata = &mixer;
    want.callback = [](void* user, Uint8* stream, int len)
    {
        port::sys::ensureSignalStack(); // the device's thread is the library's
        // len is in bytes and a stereo float frame takes 8, so 8192 bytes ask for 1024 frames.
        static_cast<Mixer*>(user)->mix(reinterpret_cast<float*>(stream),
                                       static_cast<size_t>(len) / (2 * sizeof(float)));
    };
    SDL_AudioSpec have{};
    // Only the rate may differ from the wish; SDL converts format and channels itself, so the
    // callback can count on stereo float.
    const SDL_AudioDeviceID device =
        sdl.SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0)
    {
        *why = port::sdl::errorText();
        sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    *sampleRate = have.freq;
    return std::make_unique<DeviceOutput>(sdl, device);
}

std::unique_ptr<OutputDriver> startNullOutput(Mixer& mixer, int sampleRate, int channels)
{
    return std::make_unique<NullOutput>(mixer, sampleRate, channels);
}

} // namespace port::audio

// Untrusted bank files: load (events without sound files), play every event briefly, unload.
#include "port/audio/Events.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace port::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one mixer is set up per process and reused for all inputs, while the event system
    // is built anew for each.
    static Mixer mixer;
    static const bool ready = []
    {
        MixerSettings settings;
        // Manual output has no thread of its own, so mixing happens only in the advance() call
        // below.
        settings.output = OutputKind::Manual;
        return mixer.init(settings);
    }();
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const std::string path = "/tmp/ls-audio-bank-fuzz-" + std::to_string(getpid()) + ".bank";
    if (!ready) return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    EventSystem system(mixer);
    std::string message;
    if (Bank* bank = system.loadBank(path, &message))
    {
        for (const std::string& event : bank->eventPaths())
            if (auto instance = system.createInstance(event))
            {
                instance->start();
                std::vector<float> out;
                mixer.advance(4800, &out);
                system.update();
                // Jumps to the middle of the timeline after some normal playing, so seeking and
                // fading out are exercised on a running instance.
                instance->setTimelinePosition(instance->description().lengthMs / 2);
                system.update();
                instance->stop(StopMode::AllowFadeOut);
                system.update();
            }
        system.unloadBank(bank);
    }
    std::remove(path.c_str());
    return 0;
}

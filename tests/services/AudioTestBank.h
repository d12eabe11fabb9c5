#pragma once
// A small bank of silent timelines in a temporary folder, and an audio system mixed by hand: each
// frame mixes the given milliseconds and runs the system's update, as the game's frame does.
#include "services/FMODAudioSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace audiotest
{

// "Music/Intro": 1.5 s, marker "intro" at its end, 120 bpm in 4/4, parameter Intensity 0..10 (2);
// "Sfx/Short": 200 ms; "Music/Loop": loops until stopped. VCA "Music" over the intro.
inline const char* kShowBank = R"({
  "audioBank": 1,
  "events": [
    {"path": "event:/Music/Intro", "length": 1500, "markers": [{"name": "intro", "position": 1500}],
     "tempo": {"bpm": 120, "upper": 4, "lower": 4},
     "parameters": [{"name": "Intensity", "min": 0, "max": 10, "default": 2}]},
    {"path": "event:/Sfx/Short", "length": 200},
    {"path": "event:/Music/Loop", "length": 400, "loop": true}
  ],
  "vcas": [{"path": "vca:/Music", "events": ["event:/Music/Intro"]}]
})";

struct TempFolder
{
    std::filesystem::path path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ls-audio-svc-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
    }
};

struct AudioWorld
{
    static constexpr int kRate = 48000; // the mixer's own rate

    TempFolder folder;
    FMODAudioSystem system{port::audio::OutputKind::Manual};

    AudioWorld()
    {
        EXPECT_EQ(system.init(), kAudioOk);
        folder.write("show.bank", kShowBank);
        folder.write("show.strings.bank", R"({"audioBank": 1})");
    }
    std::string base(const std::string& name) const { return folder.file(name); }
    // Mixes ms of output, then the frame's update.
    void frame(int ms = 100)
    {
        std::vector<float> out;
        ASSERT_EQ(system.getNative()->mixer().sampleRate(), kRate);
        system.getNative()->mixer().advance(static_cast<size_t>(kRate / 1000 * ms), &out);
        system.update(ms / 1000.0f);
    }
    void frames(int count, int ms = 100)
    {
        for (int i = 0; i < count; ++i)
            frame(ms);
    }
};

} // namespace audiotest

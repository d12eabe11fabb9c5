#pragma once
// Test audio made on the spot with the sound-file library: tones, ramps and compressed copies.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace audiotest
{

// A fresh folder under the system's temporary folder, removed with the object.
struct TempFolder
{
    std::filesystem::path path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ls-audio-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Interleaved sine frames; channel c is shifted by c quarter turns so channels differ.
inline std::vector<float> sine(int frames, int channels, int rate, double hz, float amplitude)
{
    std::vector<float> out(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(i * channels + c)] =
                amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate + c * M_PI / 2));
    return out;
}

inline bool writeSound(const std::string& path, const std::vector<float>& frames, int channels, int rate,
                       int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t n = static_cast<sf_count_t>(frames.size()) / channels;
    const bool ok = sf_writef_float(f, frames.data(), n) == n;
    sf_close(f);
    return ok;
}

inline bool strict()
{
    const char* s = std::getenv("LS_TEST_STRICT");
    return s && std::string(s) == "1";
}

} // namespace audiotest

#pragma once
// A drawn picture against a reference image. Per pixel the largest difference of its four channels
// counts; a picture matches when at most 0.5% of its pixels differ by more than 8 (references were
// made by another renderer: edges and gradients never agree exactly, so a zero tolerance would tell
// nothing). The peak signal-to-noise ratio over every channel says how far a picture is overall.
//
// Header only, without libpng, so the rule is tested on pictures built in memory.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace LsTools
{

struct RgbaImage
{
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Pixels; // rows top first, bytes r, g, b, a

    const uint8_t* At(uint32_t x, uint32_t y) const { return &Pixels[(size_t(y) * Width + x) * 4]; }
};

// A pixel whose largest channel difference exceeds this one differs.
constexpr int MatchChannelDifference = 8;
// At most this many pixels in a thousand may differ.
constexpr uint64_t MatchPerMille = 5;

struct ImageScore
{
    bool SameSize = false;
    int MaxChannel = 0; // the largest channel difference of any pixel
    uint64_t Pixels = 0;
    uint64_t Differing = 0;                                // pixels beyond MatchChannelDifference
    uint64_t BeyondTolerance = 0;                          // pixels beyond the tolerance asked for
    double Psnr = std::numeric_limits<double>::infinity(); // dB; infinite for identical pictures
    std::array<uint64_t, 256> Largest{};                   // pixels by their largest channel difference

    // Pixels beyond any other tolerance.
    uint64_t Beyond(int tolerance) const
    {
        uint64_t n = 0;
        for (int d = std::max(tolerance + 1, 0); d < 256; ++d)
            n += Largest[size_t(d)];
        return n;
    }

    double DifferingShare() const { return Pixels ? double(Differing) / double(Pixels) : 0; }
    // Integer arithmetic: the 0.5% edge is exact.
    bool Matches() const { return SameSize && Differing * 1000 <= Pixels * MatchPerMille; }
};

// diff (optional) gets, per pixel, the channel differences scaled up eight times, opaque: black
// where the pictures agree.
inline ImageScore ScoreImage(const RgbaImage& actual, const RgbaImage& expected, int tolerance,
                             RgbaImage* diff = nullptr)
{
    ImageScore s;
    s.SameSize = actual.Width == expected.Width && actual.Height == expected.Height &&
                 actual.Pixels.size() == expected.Pixels.size() &&
                 actual.Pixels.size() == size_t(actual.Width) * actual.Height * 4;
    if (!s.SameSize) return s;
    s.Pixels = uint64_t(actual.Width) * actual.Height;
    if (diff)
    {
        diff->Width = actual.Width;
        diff->Height = actual.Height;
        diff->Pixels.assign(actual.Pixels.size(), 0);
    }
    uint64_t squares = 0;
    for (size_t i = 0; i < actual.Pixels.size(); i += 4)
    {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c)
        {
            const int delta = std::abs(int(actual.Pixels[i + c]) - int(expected.Pixels[i + c]));
            worst = std::max(worst, delta);
            squares += uint64_t(delta * delta);
            if (diff) diff->Pixels[i + c] = uint8_t(std::min(255, delta * 8));
        }
        if (diff) diff->Pixels[i + 3] = 255;
        s.MaxChannel = std::max(s.MaxChannel, worst);
        ++s.Largest[size_t(worst)];
        s.Differing += worst > MatchChannelDifference;
        s.BeyondTolerance += worst > tolerance;
    }
    if (squares && s.Pixels)
    {
        const double meanSquare = double(squares) / double(s.Pixels * 4);
        s.Psnr = 10 * std::log10(255.0 * 255.0 / meanSquare);
    }
    return s;
}

// "inf" for identical pictures, else two decimals: the same text in a results file on every run.
inline std::string PsnrText(double psnr)
{
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

} // namespace LsTools

#pragma once
// RGBA images read from and written to PNG files (through libpng), and the comparison the image tests
// use: per pixel the largest channel difference, against a tolerance, with the number of pixels
// beyond it.
//
// Errors: reading answers false with the reason; nothing is thrown.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

inline bool ReadPng(const char* path, RgbaImage* out, std::string* why)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
    {
        *why = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out->Width = image.width;
    out->Height = image.height;
    out->Pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->Pixels.data(), 0, nullptr))
    {
        *why = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

inline bool WritePng(const char* path, const RgbaImage& in)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = in.Width;
    image.height = in.Height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path, 0, in.Pixels.data(), 0, nullptr) != 0;
}

struct ImageDifference
{
    bool SameSize = false;
    int MaxChannel = 0;    // the largest channel difference of any pixel
    uint64_t Outliers = 0; // pixels with a channel beyond the tolerance
    uint64_t Pixels = 0;

    bool Within(int tolerance, uint64_t maxOutliers) const
    {
        (void)tolerance;
        return SameSize && Outliers <= maxOutliers;
    }
};

// diff (optional) gets, per pixel, the channel differences scaled up eight times, opaque.
inline ImageDifference CompareImages(const RgbaImage& actual, const RgbaImage& expected, int tolerance,
                                     RgbaImage* diff = nullptr)
{
    ImageDifference d;
    d.SameSize = actual.Width == expected.Width && actual.Height == expected.Height;
    if (!d.SameSize) return d;
    d.Pixels = uint64_t(actual.Width) * actual.Height;
    if (diff)
    {
        diff->Width = actual.Width;
        diff->Height = actual.Height;
        diff->Pixels.assign(actual.Pixels.size(), 0);
    }
    for (size_t i = 0; i < actual.Pixels.size(); i += 4)
    {
        int worst = 0;
        for (int c = 0; c < 4; ++c)
        {
            const int delta = std::abs(int(actual.Pixels[i + c]) - int(expected.Pixels[i + c]));
            worst = std::max(worst, delta);
            if (diff) diff->Pixels[i + c] = uint8_t(std::min(255, delta * 8));
        }
        if (diff) diff->Pixels[i + 3] = 255;
        d.MaxChannel = std::max(d.MaxChannel, worst);
        if (worst > tolerance) ++d.Outliers;
    }
    return d;
}

} // namespace LsTools

#pragma once
// RGBA images read from and written to PNG files (through libpng), and the comparison the image tests
// use: per pixel the largest channel difference, against a tolerance, with the number of pixels
// beyond it (ImageCompare.h scores it).
//
// Errors: reading answers false with the reason; nothing is thrown.
#include "tools/swfframe/ImageCompare.h"

#include <png.h>

#include <cstdint>
#include <string>

namespace LsTools
{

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
    const ImageScore s = ScoreImage(actual, expected, tolerance, diff);
    ImageDifference d;
    d.SameSize = s.SameSize;
    d.MaxChannel = s.MaxChannel;
    d.Outliers = s.BeyondTolerance;
    d.Pixels = s.Pixels;
    return d;
}

} // namespace LsTools

#pragma once
// The one budget of picture memory. Every path that makes pixels from a stated size (image files, the
// SWF bitmap tags, bitmaps that scripts make, video frames) asks it before any pixel memory is
// reserved, so a header cannot buy more memory than the program allows, and a picture read from
// encoded data cannot buy more than its data can describe.
//
// Two rules:
// - the area: at most MaxImagePixels (a 16384 x 16384 square). An area, not a side: long strips load,
//   and no side alone can buy more than a square of the budget;
// - the data: beyond UncheckedImagePixels, the encoded bytes must be able to describe every pixel, by
//   the densest coding their format allows (the Covered* functions; stored pixels by their size). A file
//   whose header claims more rows than its bytes can hold is refused at the header, not after a decode into
//   full-size memory.
//
// Threading: any; pure functions.
#include <cstdint>

namespace Lodestone::Render
{

constexpr uint64_t MaxImagePixels = uint64_t(16384) * 16384;
// 4 MB of 32-bit pixels: pictures this small load whatever their data holds.
constexpr uint64_t UncheckedImagePixels = uint64_t(1) << 20;

// The area rule alone, for pictures without encoded data (a stated bitmap or frame size).
constexpr bool IsWithinPixelBudget(uint64_t width, uint64_t height)
{
    return width <= MaxImagePixels && height <= MaxImagePixels && width * height <= MaxImagePixels;
}

// Both rules, for a picture whose encoded data can describe at most coveredPixels pixels.
constexpr bool IsWithinDataBudget(uint64_t width, uint64_t height, uint64_t coveredPixels)
{
    return IsWithinPixelBudget(width, height) &&
           (width * height <= UncheckedImagePixels || width * height <= coveredPixels);
}

// A zlib stream of compressedBytes inflates to at most 1032 bytes per byte (a 258-byte match in two
// bits) plus one match; at bitsPerPixel bits a pixel (filter and padding bytes not counted, so the
// answer is never short).
constexpr uint64_t CoveredByDeflate(uint64_t compressedBytes, unsigned bitsPerPixel)
{
    constexpr uint64_t Limit = uint64_t(1) << 54; // far past any budget, and no product overflows
    const uint64_t bytes = compressedBytes < Limit / 8192 ? compressedBytes * 1032 + 258 : Limit;
    return bitsPerPixel ? bytes * 8 / bitsPerPixel : Limit;
}

// A Huffman-coded JPEG datastream spends at least one bit on every 8 x 8 block of each scan, and a
// block of the least subsampled component covers at most 8 x 32 pixels (factors up to 4): 2048
// pixels a byte.
constexpr uint64_t CoveredByJpeg(uint64_t bytes)
{
    constexpr uint64_t Limit = uint64_t(1) << 54;
    return bytes < Limit / 2048 ? bytes * 2048 : Limit;
}

// Pixels stored as they are, bitsPerPixel bits each (rows of TGA, DDS and SIF files).
constexpr uint64_t CoveredByRaw(uint64_t bytes, unsigned bitsPerPixel)
{
    constexpr uint64_t Limit = uint64_t(1) << 54;
    return bitsPerPixel && bytes < Limit / 8 ? bytes * 8 / bitsPerPixel : Limit;
}

} // namespace Lodestone::Render

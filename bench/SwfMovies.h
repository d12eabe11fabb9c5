#pragma once
// Synthetic SWF files for the loading benchmarks.
#include <cstdint>
#include <vector>

namespace LsBench
{

// An FWS movie of the given frames, each one tag of tagBytes (a code without a loader) and ShowFrame.
inline std::vector<uint8_t> FramesMovie(uint32_t frames, uint32_t tagBytes)
{
    // Rectangle (6 bytes), rate 24.0 in 8.8, frame count.
    std::vector<uint8_t> body = {
        0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, uint8_t(frames), uint8_t(frames >> 8)};
    for (uint32_t f = 0; f < frames; ++f)
    {
        body.push_back(uint8_t((3 << 6) | 0x3F));
        body.push_back(uint8_t(3 >> 2));
        for (int i = 0; i < 4; ++i)
            body.push_back(uint8_t(tagBytes >> (8 * i)));
        body.insert(body.end(), tagBytes, uint8_t(f));
        body.push_back(0x40), body.push_back(0x00); // ShowFrame
    }
    std::vector<uint8_t> file = {'F', 'W', 'S', 10};
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t((body.size() + 8) >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

} // namespace LsBench

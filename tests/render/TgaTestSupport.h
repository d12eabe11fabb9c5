#pragma once
// Uncompressed TGA files for the reader tests and fuzz seeds, in every layout the reader takes.
#include <cstdint>
#include <vector>

namespace LsTest
{

struct TgaLayout
{
    uint8_t ImageType = 2; // 1 colour-mapped, 2 true colour, 3 grey
    uint8_t Depth = 24;
    uint16_t Width = 2, Height = 2;
    uint8_t Descriptor = 0; // 0x20: first row at the top
    std::vector<uint8_t> Id;
    uint8_t EntryBits = 0;         // 24 or 32 for a colour map
    std::vector<uint8_t> ColorMap; // entries of EntryBits / 8 bytes, blue first
    std::vector<uint8_t> Pixels;   // rows as stored
};

inline std::vector<uint8_t> BuildTga(const TgaLayout& s)
{
    const uint16_t mapLength = s.EntryBits ? uint16_t(s.ColorMap.size() / (s.EntryBits / 8)) : 0;
    std::vector<uint8_t> out = {uint8_t(s.Id.size()),
                                uint8_t(s.ImageType == 1 ? 1 : 0),
                                s.ImageType,
                                0,
                                0,
                                uint8_t(mapLength),
                                uint8_t(mapLength >> 8),
                                s.EntryBits,
                                0,
                                0,
                                0,
                                0,
                                uint8_t(s.Width),
                                uint8_t(s.Width >> 8),
                                uint8_t(s.Height),
                                uint8_t(s.Height >> 8),
                                s.Depth,
                                s.Descriptor};
    out.insert(out.end(), s.Id.begin(), s.Id.end());
    out.insert(out.end(), s.ColorMap.begin(), s.ColorMap.end());
    out.insert(out.end(), s.Pixels.begin(), s.Pixels.end());
    return out;
}

} // namespace LsTest

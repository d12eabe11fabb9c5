/*
 * Serialises in-memory image descriptions into byte vectors that have the layout of a file. A test
 * fills in a struct and passes it to the matching writer, which appends the header fields in file
 * order through two little-endian helpers and then copies the pixel data. The writers check
 * nothing: header fields go out as they were set, even when they disagree with the data, so a test
 * can also build malformed input.
 */
#pragma once
// Small writers of the runtime's own "SIF " images and of DDS files, for reader tests and fuzz seeds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace LsTest
{

// Writes the low 16 bits, low byte first, so 0x1234 becomes 34 12. Higher bits are dropped.
inline void PutU16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

struct SifPlane
{
    uint32_t Pitch = 0;
    std::vector<uint8_t> Bytes; // the data size is their count
};

struct SifImage
{
    uint8_t Version = 17;
    uint32_t Format = 1;
    uint32_t Use = 0;
    uint8_t Flags = 0;
    uint8_t Mips = 1;
    // Written as it stands and not derived from Planes: an image with two planes needs 2 here, and
    // the default with no planes still announces one.
    uint16_t PlaneCount = 1;
    uint32_t Width = 0, Height = 0;
    std::vector<SifPlane> Planes;
    bool PaletteHasAlpha = false;
    std::vector<uint32_t> Palette; // 0xAARRGGBB
};

inline std::vector<uint8_t> WriteSif(const SifImage& s)
{
    std::vector<uint8_t> out = {'S', 'I', 'F', ' ', s.Version};
    PutU32(out, s.Format);
    PutU32(out, s.Use);
    out.push_back(s.Flags);
    out.push_back(s.Mips);
    PutU16(out, s.PlaneCount);
    PutU32(out, s.Width);
    PutU32(out, s.Height);
    for (size_t i = 0; i < s.Planes.size(); ++i)
    {
        // Planes after the first carry two values the reader skips.
        if (i) PutU32(out, 0xDEAD), PutU32(out, 0xBEEF);
        PutU32(out, s.Planes[i].Pitch);
        PutU32(out, uint32_t(s.Planes[i].Bytes.size()));
        out.insert(out.end(), s.Planes[i].Bytes.begin(), s.Planes[i].Bytes.end());
    }
    PutU16(out, uint32_t(s.Palette.size()));
    // The 16-bit count is written even for an empty palette, as 0. The alpha byte and the colours
    // follow only when there are colours.
    if (!s.Palette.empty())
    {
        out.push_back(s.PaletteHasAlpha ? 1 : 0);
        for (uint32_t c : s.Palette)
            PutU32(out, c);
    }
    return out;
}

struct DdsImage
{
    // Setting Mips or PitchOrLinearSize does not add a bit here; a test that wants their flags has
    // to set them itself.
    uint32_t Flags = 0x1 | 0x2 | 0x4 | 0x1000; // caps, height, width, pixel format
    uint32_t Width = 0, Height = 0;
    uint32_t PitchOrLinearSize = 0;
    uint32_t Mips = 0;
    uint32_t PixelFormatSize = 32;
    uint32_t PixelFlags = 0x40; // RGB
    std::string FourCC;         // four characters, or empty
    uint32_t BitCount = 32;
    uint32_t Masks[4] = {0xFF0000, 0xFF00, 0xFF, 0};
    uint32_t Dxgi = 98; // with FourCC "DX10"
    std::vector<uint8_t> Data;
};

inline std::vector<uint8_t> WriteDds(const DdsImage& d)
{
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    // The header's own size, which leaves out the four magic bytes: pixel data starts at 4 + 124 =
    // 128, or at 148 when the five DX10 words are written.
    PutU32(out, 124);
    PutU32(out, d.Flags);
    PutU32(out, d.Height);
    PutU32(out, d.Width);
    PutU32(out, d.PitchOrLinearSize);
    PutU32(out, 0); // depth
    PutU32(out, d.Mips);
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0);
    PutU32(out, d.PixelFormatSize);
    // A FourCC adds bit 0x4 to the caller's flags and replaces none, so the default 0x40 goes out
    // as 0x44.
    PutU32(out, d.FourCC.empty() ? d.PixelFlags : d.PixelFlags | 0x4);
    // A code shorter than four characters is padded with zero bytes, and a longer one is cut at
    // four.
    uint8_t cc[4] = {};
    std::memcpy(cc, d.FourCC.data(), d.FourCC.size() < 4 ? d.FourCC.size() : 4);
    out.insert(out.end(), cc, cc + 4);
    PutU32(out, d.BitCount);
    for (uint32_t m : d.Masks)
        PutU32(out, m);
    for (int i = 0; i < 5; ++i) // caps 1-4, reserved
        PutU32(out, i == 0 ? 0x1000 : 0);
    if (d.FourCC == "DX10")
    {
        PutU32(out, d.Dxgi);
        PutU32(out, 3); // a 2-D texture
        PutU32(out, 0);
        PutU32(out, 1);
        PutU32(out, 0);
    }
    out.insert(out.end(), d.Data.begin(), d.Data.end());
    return out;
}

} // namespace LsTest

/*
 * Recognises DDS files by their magic, checks the header and copies each mip level's rows into
 * image data. ReadHeader has to succeed before Decode runs: it settles the size, the file's pixel
 * format and the channel shifts that Decode depends on, and it leaves the file just before the
 * first pixel row. Decode then walks the levels in file order, and 24- and 32-bit rows pass
 * through ReorderChannels before they are converted or stored. The file reader is one shared
 * object that creates a source for each file.
 */
#include "render/image/DDSFileHandler.h"

#include "kernel/File.h"

#include <cstring>

namespace Lodestone::Render
{
namespace
{

constexpr uint32_t HeaderSize = 124;
constexpr uint32_t Dx10Size = 20;

// The Header_ bits are tested against the flags word of the header, the Pixel_ bits against the
// one inside the pixel format. The two sets overlap (0x2 is both Header_Height and Pixel_Alpha),
// so a bit has to be tested against its own word.
enum : uint32_t
{
    Header_Height = 0x2,
    Header_Width = 0x4,
    Header_Pitch = 0x8,
    Header_PixelFormat = 0x1000,
    Header_MipCount = 0x20000,
    Header_LinearSize = 0x80000,

    Pixel_AlphaPixels = 0x1,
    Pixel_Alpha = 0x2,
    Pixel_FourCC = 0x4,
    Pixel_RGB = 0x40,
};

// The DXGI formats of BC7 (typeless, unsigned normalised, sRGB): the only DX10 surfaces taken.
constexpr uint32_t Dxgi_BC7Typeless = 97;
constexpr uint32_t Dxgi_BC7 = 98;
constexpr uint32_t Dxgi_BC7Srgb = 99;

// Assembles a little-endian value byte by byte, so p needs no alignment and the host's byte order
// does not matter. Each byte is widened before its shift, because a promoted int shifted by 24
// could overflow.
uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Packs the characters in the order u32 reads them from the file, so the results compare directly.
// It is constexpr because ReadHeader uses it for case labels; the fifth array element is the
// terminator.
constexpr uint32_t fourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The shift that brings a channel down to bit 0: 0x00FF0000 gives 16. An empty mask is handled
// apart because __builtin_ctz is undefined for 0.
uint8_t lowestBit(uint32_t mask)
{
    return mask ? uint8_t(__builtin_ctz(mask)) : 0;
}

} // namespace

// Members are filled in as the header is parsed, so a false result can leave some of them already
// set; such a source is not ready for Decode.
bool DDSImageSource::ReadHeader()
{
    if (!pFile || !pFile->IsValid()) return false;
    uint8_t start[8];
    if (pFile->Read(start, 8) != 8 || std::memcmp(start, "DDS ", 4) != 0 || u32(start + 4) != HeaderSize)
        return false;
    // Offsets below are within the 124-byte header; its first 4 bytes (the size) are read already.
    uint8_t rest[HeaderSize];
    std::memcpy(rest, start + 4, 4);
    if (pFile->Read(rest + 4, int(HeaderSize - 4)) != int(HeaderSize - 4)) return false;
    const uint32_t flags = u32(rest + 4);
    const uint32_t height = (flags & Header_Height) ? u32(rest + 8) : 0;
    const uint32_t width = (flags & Header_Width) ? u32(rest + 12) : 0;
    const uint32_t pitchOrSize = u32(rest + 16);
    // A linear size covers the whole surface, while a row of blocks covers four pixel rows. A
    // 256x256 DXT1 surface of 32768 bytes gives 32768 / 256 * 4 = 512 bytes per block row. Decode
    // does not use Pitch; it takes its row size from the scanline buffer.
    if (flags & Header_Pitch)
        Pitch = pitchOrSize;
    else if ((flags & Header_LinearSize) && height > 0)
        Pitch = pitchOrSize / height * 4;
    MipCount = (flags & Header_MipCount) ? u32(rest + 24) : 1;

    uint32_t format = 0;
    if (flags & Header_PixelFormat)
    {
        if (u32(rest + 72) != 32) return false;
        const uint32_t pixelFlags = u32(rest + 76);
        // The four-character code wins when a file also sets the RGB or alpha bits; bit count and
        // masks are then not read.
        if (pixelFlags & Pixel_FourCC)
        {
            switch (u32(rest + 80))
            {
            case fourCC("DXT1"):
                format = Image_BC1;
                break;
            case fourCC("DXT3"):
                format = Image_BC2;
                break;
            case fourCC("DXT5"):
                format = Image_BC3;
                break;
            case fourCC("DX10"):
            {
                // Only BC7 surfaces: any other DXGI format has other blocks and row sizes.
                uint8_t ext[Dx10Size];
                // The extension sits between the header and the pixels, so reading it here also
                // moves the position stored in FilePos below.
                if (pFile->Read(ext, int(Dx10Size)) != int(Dx10Size)) return false;
                const uint32_t dxgi = u32(ext);
                if (dxgi != Dxgi_BC7Typeless && dxgi != Dxgi_BC7 && dxgi != Dxgi_BC7Srgb) return false;
                // All three variants become the same format, so the sRGB distinction is not kept.
                format = Image_BC7;
                break;
            }
            default:
                return false;
            }
        }
        else if (pixelFlags & (Pixel_RGB | Pixel_Alpha))
        {
            BitCount = u32(rest + 84);
            switch (BitCount)
            {
            case 8:
                // An 8-bit surface is taken only as pure alpha; 8-bit colour is refused.
                if (!(pixelFlags & Pixel_Alpha)) return false;
                format = Image_A8;
                break;
            case 24:
                format = Image_R8G8B8;
                break;
            case 32:
                format = Image_R8G8B8A8;
                break;
            default:
                return false;
            }
            // Replaces a value derived from a linear size above, which assumed blocks. A 32-bit
            // surface 100 pixels wide gives 32 / 8 * 100 = 400.
            if (!(flags & Header_Pitch)) Pitch = BitCount / 8 * width;
            Masks[0] = u32(rest + 88);
            Masks[1] = u32(rest + 92);
            Masks[2] = u32(rest + 96);
            if (pixelFlags & Pixel_AlphaPixels)
            {
                Masks[3] = u32(rest + 100);
                HasAlpha = true;
            }
        }
    }
    // Still 0 when the pixel format flag is missing, or when the pixel format has none of the
    // four-character code, RGB and alpha bits.
    if (!format) return false;
    if (!IsWithinPixelBudget(width, height)) return false;
    // The count is stored in a byte of the image data: a hostile 300 would wrap.
    const unsigned most = GetFullMipCount({width, height});
    if (MipCount < 1) MipCount = 1;
    if (MipCount > most) MipCount = most;
    for (int i = 0; i < 4; ++i)
        Shifts[i] = lowestBit(Masks[i]);
    FileFormat = format;
    // A Format of 0 means the caller asked for none, so the file's own is used and Decode has
    // nothing to convert between.
    if (Format == 0) Format = format;
    Width = width;
    Height = height;
    FilePos = pFile->Tell64();
    return IsWithinDataBudget(width, height,
                              CoveredByRaw(BytesToEnd(), ImageData::GetFormatBitsPerPixel(format)));
}

// Works in place. Only the lowest bit of each mask matters: eight bits are taken from there
// upwards, whatever the mask's width.
void DDSImageSource::ReorderChannels(uint8_t* row, uint64_t bytes) const
{
    // Local copies: the row's bytes may not alias the shifts, so the loops vectorise.
    const unsigned r = Shifts[0], g = Shifts[1], b = Shifts[2], a = Shifts[3];
    if (FileFormat == Image_R8G8B8)
    {
        // Example with masks 0xFF0000, 0xFF00 and 0xFF: the file bytes 30 20 10 (hex) form v =
        // 0x102030, and shifts of 16, 8 and 0 store 10 20 30.
        for (uint64_t i = 0; i + 3 <= bytes; i += 3)
        {
            const uint32_t v = uint32_t(row[i]) | uint32_t(row[i + 1]) << 8 | uint32_t(row[i + 2]) << 16;
            row[i] = uint8_t(v >> r), row[i + 1] = uint8_t(v >> g), row[i + 2] = uint8_t(v >> b);
        }
        return;
    }
    // Without an alpha channel the fourth byte has no defined content, so the OR forces it to 255.
    // With one, the left shift by 24 drops everything above the wanted eight bits, so that term
    // needs no mask.
    const uint32_t alphaMask = HasAlpha ? 0 : 0xFF000000u;
    const unsigned alphaShift = HasAlpha ? a : 0;
    auto reorder = [=](uint32_t v)
    {
        return ((v >> r) & 0xFF) | ((v >> g) & 0xFF) << 8 | ((v >> b) & 0xFF) << 16 |
               ((v >> alphaShift) << 24) | alphaMask;
    };
    const uint64_t count = bytes / 4;
    uint64_t i = 0;
    // Four pixels a step, as independent statements the compiler can do as one vector operation.
    for (; i + 4 <= count; i += 4)
    {
        uint32_t v[4];
        std::memcpy(v, row + 4 * i, 16);
        const uint32_t w[4] = {reorder(v[0]), reorder(v[1]), reorder(v[2]), reorder(v[3])};
        std::memcpy(row + 4 * i, w, 16);
    }
    for (; i < count; ++i)
    {
        uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        v = reorder(v);
        std::memcpy(row + 4 * i, &v, 4);
    }
}

// The number of levels comes from the destination, with 0 counting as one. There is no seek
// between levels, so each level's rows must be consumed in full for the next to start at the right
// byte. On a short read the rows already stored stay in dest.
bool DDSImageSource::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    if (!dest || !SeekToSource()) return false;
    const unsigned levels = dest->LevelCount ? dest->LevelCount : 1;
    const bool reorder = FileFormat == Image_R8G8B8 || FileFormat == Image_R8G8B8A8;
    uint32_t w = Width, h = Height;
    for (unsigned level = 0; level < levels; ++level)
    {
        // A side of 0 has no rows to read.
        if (!w || !h) continue;
        ImagePlane plane;
        if (!dest->GetMipLevelPlane(level, 0, &plane) || !plane.pData) return false;
        alignas(16) uint8_t buffer[4096];
        ImageScanlineBuffer scan(FileFormat, w, Format, buffer, sizeof(buffer));
        if (!scan.IsValid()) return false;
        const uint64_t bytes = scan.GetReadSize();
        const uint32_t rows = ImageData::GetFormatScanlineCount(Format, h);
        // File::Read takes its length as an int, hence the upper limit; the plane checks keep the
        // row loop from writing past a smaller destination.
        if (bytes > 0x7FFFFFFF || plane.Width < w ||
            ImageData::GetFormatScanlineCount(Format, plane.Height) < rows)
            return false;
        // Rows that need neither a conversion nor a copy of the caller's are read into the plane.
        const bool direct = copy == CopyScanlineDefault && !scan.GetConverted() && plane.Pitch >= bytes;
        for (uint32_t y = 0; y < rows; ++y)
        {
            uint8_t* row = plane.pData + y * plane.Pitch;
            uint8_t* to = direct ? row : scan.GetData();
            if (pFile->Read(to, int(bytes)) != int(bytes)) return false;
            if (reorder) ReorderChannels(to, bytes);
            if (!direct) scan.StoreScanline(row, nullptr, copy, arg);
        }
        // Sides halve rounding down and stop at 1: 5x2, 2x1, 1x1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return true;
}

// The instance is made on first use and stays owned by the function; callers must not delete it.
DDSImageFileReader* DDSImageFileReader::GetInstance()
{
    static DDSImageFileReader instance;
    return &instance;
}

// Looks at the magic only, so a match can still be refused later by ReadHeader.
bool DDSImageFileReader::MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const
{
    return MatchMagic(file, headerBytes, headerLength, "DDS ");
}

ImageSource* DDSImageFileReader::Read(File* file, const ImageCreateArgs& args) const
{
    return ReadSource<DDSImageSource>(file, args);
}

} // namespace Lodestone::Render

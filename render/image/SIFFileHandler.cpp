/*
 * Loads the renderer's own image files in two stages. ReadHeader checks the fixed header and
 * remembers where the planes begin; Decode seeks back there and reads planes, then palette,
 * straight into image data the caller has already laid out. Nothing is converted, so the layout in
 * the file must match the destination exactly. The reader handler recognises files by their magic
 * and creates the sources.
 */
#include "render/image/SIFFileHandler.h"

#include "kernel/File.h"

#include <cstring>

namespace Lodestone::Render
{
namespace
{

// Magic at 0, version at 4, format at 5, use at 9, flags at 13, mip count at 14, plane count at
// 15, width at 17 and height at 21, which ends at 25.
constexpr unsigned HeaderSize = 25;
constexpr uint8_t Version = 17;
constexpr uint32_t Format_Paired4 = 58; // with two planes it is stored as 66
constexpr uint32_t Format_TwoPlane4 = 66;

// Lowest byte first on any machine: 3A 00 00 00 gives 58.
uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A count of 0 succeeds without touching the pointer, which may then be null. A short read fails
// and leaves the earlier pieces in place.
bool readExactly(File* file, uint8_t* to, uint64_t count)
{
    // File reads take an int: large planes go in pieces.
    while (count)
    {
        const int chunk = int(count < (1u << 30) ? count : (1u << 30));
        if (file->Read(to, chunk) != chunk) return false;
        to += chunk;
        count -= uint64_t(chunk);
    }
    return true;
}

bool readU32(File* file, uint32_t* out)
{
    uint8_t b[4];
    if (file->Read(b, 4) != 4) return false;
    *out = u32(b);
    return true;
}

} // namespace

bool SIFImageSource::ReadHeader()
{
    if (!pFile || !pFile->IsValid()) return false;
    uint8_t h[HeaderSize];
    if (pFile->Read(h, int(HeaderSize)) != int(HeaderSize)) return false;
    if (std::memcmp(h, "SIF ", 4) != 0 || h[4] != Version) return false;
    uint32_t format = u32(h + 5);
    Use = u32(h + 9);
    // Bit 0x2 of the file's flags is not taken over: 0x03 becomes 0x01. Decode adds the rest to
    // the destination's flags.
    DataFlags = uint8_t(h[13] & ~0x2);
    MipCount = h[14];
    PlaneCount = uint16_t(h[15] | (h[16] << 8));
    Width = u32(h + 17);
    Height = u32(h + 21);
    if (format == Format_Paired4 && PlaneCount == 2) format = Format_TwoPlane4;
    // The planes are read straight into image data made for this format: a code the renderer does not
    // know has no layout to check them against.
    if (!ImageData::IsFormatKnown(format) || (format & ~uint32_t(ImageFormat_CodeMask))) return false;
    if (!IsWithinPixelBudget(Width, Height)) return false;
    // A count past the size's levels would describe planes the file cannot hold.
    const unsigned most = GetFullMipCount({Width, Height});
    if (MipCount > most) MipCount = uint8_t(most);
    FileFormat = format;
    Format = format;
    FilePos = pFile->Tell64();
    // Weighs the bytes after the header against the picture at this format's bits per pixel, so a
    // short file claiming a huge size fails before planes are allocated.
    return IsWithinDataBudget(Width, Height,
                              CoveredByRaw(BytesToEnd(), ImageData::GetFormatBitsPerPixel(format)));
}

bool SIFImageSource::Decode(ImageData* dest, ImageCopyFunc, void*) const
{
    if (!dest || !SeekToSource()) return false;
    if (PlaneCount != dest->RawPlaneCount) return false;
    dest->Flags |= DataFlags;
    for (unsigned i = 0; i < dest->RawPlaneCount; ++i)
    {
        ImagePlane& plane = dest->pPlanes[i];
        uint32_t pitch = 0, size = 0, skipped = 0;
        // Every plane after the first carries two values that are not examined.
        if (i && (!readU32(pFile, &skipped) || !readU32(pFile, &skipped))) return false;
        if (!readU32(pFile, &pitch) || !readU32(pFile, &size)) return false;
        // Equality with the allocated plane keeps the next read inside its buffer. A failure here
        // or later leaves the earlier planes filled.
        if (pitch != plane.Pitch || size != plane.DataSize || (size && !plane.pData)) return false;
        if (!readExactly(pFile, plane.pData, size)) return false;
    }
    uint8_t count[2] = {};
    if (pFile->Read(count, 2) != 2) return false;
    const uint16_t colors = uint16_t(count[0] | (count[1] << 8));
    // The old palette goes before the count is examined, so an image without colours does not keep
    // one from earlier use.
    if (dest->pPalette) dest->pPalette->Release();
    dest->pPalette = nullptr;
    if (colors == 0) return true;
    uint8_t hasAlpha = 0;
    if (pFile->Read(&hasAlpha, 1) != 1) return false;
    ImagePalette* palette = ImagePalette::Create(colors, hasAlpha != 0);
    if (!palette) return false;
    // Handed over before it is filled: if a colour read fails, the destination already owns the
    // palette and will release it.
    dest->pPalette = palette;
    for (unsigned i = 0; i < colors; ++i)
    {
        uint32_t c;
        if (!readU32(pFile, &c)) return false;
        (*palette)[i] = Color(c);
    }
    return true;
}

SIFImageFileReader* SIFImageFileReader::GetInstance()
{
    static SIFImageFileReader instance;
    return &instance;
}

bool SIFImageFileReader::MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const
{
    // Looks at the magic alone; a file of another version matches here and is refused by
    // ReadHeader.
    return MatchMagic(file, headerBytes, headerLength, "SIF ");
}

ImageSource* SIFImageFileReader::Read(File* file, const ImageCreateArgs& args) const
{
    return ReadSource<SIFImageSource>(file, args);
}

} // namespace Lodestone::Render

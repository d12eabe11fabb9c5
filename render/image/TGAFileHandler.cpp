/*
 * Reads uncompressed TGA pictures. MatchFormat tests the header's field values and the file
 * length, and Read then makes a source and has it parse the header and any colour map. ReadHeader
 * settles the size, the formats and the position of the pixel data, so it has to succeed before
 * Decode runs. Decode seeks back to that position and passes one scanline after another through a
 * conversion buffer into the caller's plane.
 */
#include "render/image/TGAFileHandler.h"

#include "kernel/File.h"

namespace Lodestone::Render
{
namespace
{

constexpr unsigned HeaderSize = 18;
constexpr uint8_t Descriptor_TopDown = 0x20;
constexpr uint8_t Descriptor_Interleave = 0xC0;

// Little-endian whatever the host, with no alignment needed: bytes 34 12 (hex) give 0x1234.
uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// A colour map must come with type 1, and types 2 and 3 must come without one. Other image types
// fail both halves.
bool typesPair(uint8_t mapType, uint8_t imageType)
{
    return (mapType == 0 && (imageType == 2 || imageType == 3)) || (mapType == 1 && imageType == 1);
}

bool validEntrySize(uint8_t bits)
{
    return bits == 0 || bits == 24 || bits == 32;
}

// The same four depths that the switch in ReadHeader accepts.
bool validDepth(uint8_t depth)
{
    return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

} // namespace

TgaImageSource::~TgaImageSource()
{
    // ReadHeader can fail after creating the palette, so this also cleans up half-read sources.
    if (pPalette) pPalette->Release();
}

bool TgaImageSource::ReadHeader(MemoryHeap* heap)
{
    if (!pFile || !pFile->IsValid()) return false;
    uint8_t h[HeaderSize];
    if (pFile->Read(h, int(HeaderSize)) != int(HeaderSize)) return false;
    const uint8_t idLength = h[0], mapType = h[1], imageType = h[2];
    const uint16_t mapLength = u16(h + 5);
    const uint8_t entryBits = h[7];
    const uint8_t depth = h[16];
    if (!validEntrySize(entryBits) || !typesPair(mapType, imageType)) return false;
    Width = u16(h + 12);
    Height = u16(h + 14);
    Descriptor = h[17];
    if (!IsWithinPixelBudget(Width, Height)) return false;
    if (idLength && pFile->SkipBytes(idLength) != idLength) return false;

    uint32_t defaultFormat;
    switch (depth)
    {
    case 8:
        // Indexed pixels default to the map's own precision: 24-bit entries give B8G8R8, 32-bit
        // ones keep their alpha.
        if (mapType == 1)
            SourceFormat = Image_P8, defaultFormat = entryBits < 32 ? Image_B8G8R8 : Image_B8G8R8A8;
        else
            SourceFormat = 101, defaultFormat = Image_B8G8R8;
        break;
    case 16:
        SourceFormat = Image_X1R5G5B5, defaultFormat = Image_R8G8B8A8;
        break;
    case 24:
        SourceFormat = Image_B8G8R8, defaultFormat = Image_B8G8R8;
        break;
    case 32:
        SourceFormat = Image_B8G8R8A8, defaultFormat = Image_B8G8R8A8;
        break;
    default:
        return false;
    }
    // A format chosen by the caller wins; 0 asks for the default.
    if (Format == 0) Format = defaultFormat;

    if (mapType == 1)
    {
        // Without entry bytes there is no colour to give an index.
        if (entryBits == 0) return false;
        pPalette = ImagePalette::Create(mapLength, entryBits == 32, heap);
        if (!pPalette) return false;
        const unsigned entryBytes = entryBits / 8;
        uint8_t entry[4] = {0, 0, 0, 255};
        // Entries are stored blue first: bytes 10, 20, 30 become Color(30, 20, 10, 255). A short
        // read fails the whole header.
        for (unsigned i = 0; i < mapLength; ++i)
        {
            if (pFile->Read(entry, int(entryBytes)) != int(entryBytes)) return false;
            (*pPalette)[i] = Color(entry[2], entry[1], entry[0], entryBytes == 4 ? entry[3] : 255);
        }
    }
    FilePos = pFile->Tell64();
    return IsWithinDataBudget(Width, Height, CoveredByRaw(BytesToEnd(), depth));
}

bool TgaImageSource::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    if (!SeekToSource()) return false;
    alignas(16) uint8_t buffer[4096];
    ImageScanlineBuffer scan(SourceFormat, Width, Format, buffer, sizeof(buffer));
    ImagePlane plane;
    if (!scan.IsValid() || Width == 0 || !dest || !dest->GetPlane(0, &plane) || !plane.pData ||
        plane.Width < Width || plane.Height < Height)
        return false;
    const bool topDown = (Descriptor & Descriptor_TopDown) != 0;
    const int bytes = int(scan.GetReadSize());
    for (uint32_t i = 0; i < Height; ++i)
    {
        if (pFile->Read(scan.GetData(), bytes) != bytes) return false;
        // Rows run bottom-up unless the descriptor bit is set: with Height 4, the first row read
        // lands in row 3.
        const uint32_t row = topDown ? i : Height - 1 - i;
        scan.StoreScanline(plane.pData + row * plane.Pitch, pPalette, copy, arg);
    }
    if (Format == Image_P8 && pPalette)
    {
        // Releasing first is fine even if dest already holds this palette, because the source
        // keeps its own reference.
        if (dest->pPalette) dest->pPalette->Release();
        pPalette->AddRef();
        dest->pPalette = pPalette;
    }
    return true;
}

TgaImageFileReader* TgaImageFileReader::GetInstance()
{
    static TgaImageFileReader instance;
    return &instance;
}

bool TgaImageFileReader::MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const
{
    uint8_t buffer[HeaderSize];
    const uint8_t* h = ReadHeaderBytes(file, headerBytes, headerLength, buffer, HeaderSize);
    if (!h) return false;
    const uint8_t depth = h[16];
    // Cheap header tests come first; the file length is asked for only once they pass.
    if (!typesPair(h[1], h[2]) || !validEntrySize(h[7]) || !validDepth(depth) ||
        (h[17] & Descriptor_Interleave))
        return false;
    // 64 bits: 65535 x 65535 x 4 does not fit 32.
    const uint64_t needed = HeaderSize + uint64_t(u16(h + 12)) * u16(h + 14) * depth / 8;
    // A 2 x 2 picture at 24 bits needs 18 + 12 = 30 bytes. The image id and colour map are not
    // counted, so this is a lower bound.
    const int64_t length = file->GetLength64();
    return length >= 0 && uint64_t(length) >= needed;
}

ImageSource* TgaImageFileReader::Read(File* file, const ImageCreateArgs& args) const
{
    if (!file || !file->IsValid()) return nullptr;
    auto* source = new TgaImageSource(file, args.Format);
    if (!source) return nullptr;
    if (!source->ReadHeader(args.GetHeap()))
    {
        // Drops the only reference, and with it any palette already made.
        source->Release();
        return nullptr;
    }
    return source;
}

} // namespace Lodestone::Render

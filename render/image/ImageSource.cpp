/*
 * Turns encoded pixel data into images, converting rows between pixel formats on the way. A reader
 * makes an ImageSource from a file, and CreateImage then either hands that source to the texture
 * manager or decodes it into a RawImage through a row function picked from ConversionTable.
 * ImageScanlineBuffer serves code that works row by row: it holds one source row, and a converted
 * one when the formats differ. File sources remember where their data starts, so they must be made
 * while the file stands there.
 */
#include "render/image/ImageSource.h"

#include "render/TextureManager.h"
#include "render/image/RawImage.h"

#include <array>
#include <cstring>
#include <new>

namespace Lodestone::Render
{

namespace
{

// --- Row conversions: one walk over whole source pixels, one pixel operation per pair ---

using PixelOp = void (*)(uint8_t* d, const uint8_t* s, const ImagePalette* palette);

// The byte count is of the source side: 10 bytes of a 4-byte format give 2 pixels. Op is a
// template argument, so each pair in the table gets its own loop instead of a call through a
// pointer per pixel.
template <unsigned SrcBytes, unsigned DstBytes, PixelOp Op>
void convertRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette* palette, void*)
{
    // Whole pixels only: a partial pixel at the end is never read past.
    const uint64_t count = bytes / SrcBytes;
    for (uint64_t i = 0; i < count; ++i, src += SrcBytes, dst += DstBytes)
        Op(dst, src, palette);
}

// All four bytes are read before the first is written, so a row can be converted in place.
void swapRB4(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    const uint8_t r = s[0], g = s[1], b = s[2], a = s[3];
    d[0] = b, d[1] = g, d[2] = r, d[3] = a;
}
void keep3(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
}
void reverse3(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    const uint8_t a = s[0], b = s[1], c = s[2];
    d[0] = c, d[1] = b, d[2] = a;
}
void alpha4(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = s[3];
}
void reverse3Opaque(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    const uint8_t a = s[0], b = s[1], c = s[2];
    d[0] = c, d[1] = b, d[2] = a, d[3] = 255;
}
void keep3Opaque(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
}
// Plain mean, rounded down: 10, 20, 31 gives 61 / 3 = 20.
void average3(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = uint8_t((unsigned(s[0]) + s[1] + s[2]) / 3);
}
// The three colour bytes are equal, so this one operation serves both 4-byte channel orders.
void whiteAlpha(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = 255, d[1] = 255, d[2] = 255, d[3] = s[0];
}
void repeat3(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = d[1] = d[2] = s[0];
}
void repeat3Opaque(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
}

// Palette entries out of range read as transparent black.
Color paletteColor(const ImagePalette* palette, uint8_t index)
{
    // A null palette takes the same way out as an index past the end, so callers need not check
    // either.
    return palette && index < palette->GetColorCount() ? palette->GetColors()[index] : Color();
}
void paletteBGRA(uint8_t* d, const uint8_t* s, const ImagePalette* p)
{
    const Color c = paletteColor(p, s[0]);
    d[0] = c.GetBlue(), d[1] = c.GetGreen(), d[2] = c.GetRed(), d[3] = c.GetAlpha();
}
void paletteRGBA(uint8_t* d, const uint8_t* s, const ImagePalette* p)
{
    const Color c = paletteColor(p, s[0]);
    d[0] = c.GetRed(), d[1] = c.GetGreen(), d[2] = c.GetBlue(), d[3] = c.GetAlpha();
}
void paletteBGR(uint8_t* d, const uint8_t* s, const ImagePalette* p)
{
    const Color c = paletteColor(p, s[0]);
    d[0] = c.GetBlue(), d[1] = c.GetGreen(), d[2] = c.GetRed();
}
void paletteRGB(uint8_t* d, const uint8_t* s, const ImagePalette* p)
{
    const Color c = paletteColor(p, s[0]);
    d[0] = c.GetRed(), d[1] = c.GetGreen(), d[2] = c.GetBlue();
}
void paletteAlpha(uint8_t* d, const uint8_t* s, const ImagePalette* p)
{
    const Color c = paletteColor(p, s[0]);
    // Stored alpha counts only when the palette says it has some; otherwise the mean of the colour
    // channels stands in, as in average3.
    d[0] =
        p && p->HasAlpha() ? c.GetAlpha() : uint8_t((unsigned(c.GetRed()) + c.GetGreen() + c.GetBlue()) / 3);
}
// Repeats the top three bits at the bottom so the full range is reached: 31 becomes 248 | 7 = 255,
// 16 becomes 128 | 4 = 132, and 0 stays 0. The argument must be at most 31.
uint8_t expand5(unsigned c)
{
    return uint8_t((c << 3) | (c >> 2));
}
void x555ToRGBA(uint8_t* d, const uint8_t* s, const ImagePalette*)
{
    // Put together byte by byte, low byte first, so neither the host's byte order nor the row's
    // alignment matters. The top bit is ignored: bytes 0x00, 0x7C give 0x7C00, which is red 255
    // with green and blue 0.
    const unsigned w = unsigned(s[0]) | (unsigned(s[1]) << 8);
    d[0] = expand5((w >> 10) & 31), d[1] = expand5((w >> 5) & 31), d[2] = expand5(w & 31), d[3] = 255;
}

struct Conversion
{
    // Codes as left by ImageFormat_CodeMask; a value with flag bits in it would not be found.
    uint16_t Source, Dest;
    CopyScanlineFunc Func;
};

// Each pair appears once, as source, destination, function. The byte sizes given to convertRow
// must agree with GetFormatRowBytes for the two formats, because ImageScanlineBuffer sizes its
// rows by the latter.
constexpr std::array<Conversion, 30> ConversionTable = {{
    {1, 2, convertRow<4, 4, swapRB4>},        {1, 3, convertRow<4, 3, keep3>},
    {1, 4, convertRow<4, 3, reverse3>},       {1, 9, convertRow<4, 1, alpha4>},
    {2, 1, convertRow<4, 4, swapRB4>},        {2, 4, convertRow<4, 3, keep3>},
    {2, 3, convertRow<4, 3, reverse3>},       {2, 9, convertRow<4, 1, alpha4>},
    {3, 2, convertRow<3, 4, reverse3Opaque>}, {3, 1, convertRow<3, 4, keep3Opaque>},
    {3, 9, convertRow<3, 1, average3>},       {3, 4, convertRow<3, 3, reverse3>},
    {4, 2, convertRow<3, 4, keep3Opaque>},    {4, 1, convertRow<3, 4, reverse3Opaque>},
    {4, 9, convertRow<3, 1, average3>},       {4, 3, convertRow<3, 3, reverse3>},
    {9, 2, convertRow<1, 4, whiteAlpha>},     {9, 1, convertRow<1, 4, whiteAlpha>},
    {9, 4, convertRow<1, 3, repeat3>},        {9, 3, convertRow<1, 3, repeat3>},
    {100, 2, convertRow<1, 4, paletteBGRA>},  {100, 1, convertRow<1, 4, paletteRGBA>},
    {100, 4, convertRow<1, 3, paletteBGR>},   {100, 3, convertRow<1, 3, paletteRGB>},
    {100, 9, convertRow<1, 1, paletteAlpha>}, {21, 1, convertRow<2, 4, x555ToRGBA>},
    {101, 4, convertRow<1, 3, repeat3>},      {101, 1, convertRow<1, 4, repeat3Opaque>},
    {101, 3, convertRow<1, 3, repeat3>},      {101, 2, convertRow<1, 4, repeat3Opaque>},
}};
static_assert(ConversionTable.size() == 30);

} // namespace

void ConvertScanline4To3(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    // The count is of the 3-byte side: a trailing partial pixel is still written whole.
    const uint64_t count = (bytes + 2) / 3;
    // With bytes = 7 this makes 3 pixels, reading 12 bytes and writing 9, so both rows need room
    // for the rounded-up count.
    for (uint64_t i = 0; i < count; ++i, src += 4, dst += 3)
        keep3(dst, src, nullptr);
}

// Unpacks like x555ToRGBA but stores blue first. It has no entry in ConversionTable, so the lookup
// below doesn't return it and a caller has to name it. The byte count is of the 2-byte source
// side.
void ConvertScanlineX1R5G5B5ToBGRA(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*,
                                   void*)
{
    const uint64_t count = bytes / 2;
    for (uint64_t i = 0; i < count; ++i, src += 2, dst += 4)
    {
        const unsigned w = unsigned(src[0]) | (unsigned(src[1]) << 8);
        dst[0] = expand5(w & 31), dst[1] = expand5((w >> 5) & 31), dst[2] = expand5((w >> 10) & 31);
        dst[3] = 255;
    }
}

void CopyScanlineDefault(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    // The two rows must not overlap.
    std::memcpy(dst, src, size_t(bytes));
}

CopyScanlineFunc FindScanlineConvertFunc(uint32_t destFormat, uint32_t sourceFormat)
{
    // Whole format values are compared here, flags included. Two formats that differ only in bits
    // outside the mask go on to the table, which has no entry from a code to itself, and so get
    // null.
    if (destFormat == sourceFormat) return CopyScanlineDefault;
    const uint32_t to = destFormat & ImageFormat_CodeMask, from = sourceFormat & ImageFormat_CodeMask;
    for (const Conversion& c : ConversionTable)
        if (c.Source == from && c.Dest == to) return c.Func;
    return nullptr;
}

// Hides a missing conversion behind the plain copy. Callers that must tell the two apart, such as
// CreateImage, use FindScanlineConvertFunc.
CopyScanlineFunc GetScanlineConvertFunc(uint32_t destFormat, uint32_t sourceFormat)
{
    CopyScanlineFunc f = FindScanlineConvertFunc(destFormat, sourceFormat);
    return f ? f : CopyScanlineDefault;
}

// --- Scanline buffer ---

ImageScanlineBuffer::ImageScanlineBuffer(uint32_t sourceFormat, uint32_t width, uint32_t destFormat,
                                         uint8_t* buffer, uint64_t bufferSize)
    : SourceFormat(sourceFormat), DestFormat(destFormat ? destFormat : sourceFormat), Width(width)
{
    // Block formats take whole blocks: a 1-pixel BC1 row is 8 bytes, not 2.
    SourceBytes = ImageData::GetFormatRowBytes(sourceFormat, width);
    // Offset of the converted row: the next multiple of 16 above the source row's size, leaving 1
    // to 16 spare bytes between. 20 bytes give 32, and 32 give 48.
    uint64_t sourcePart = (SourceBytes + 16) & ~uint64_t(15);
    if (DestFormat != SourceFormat)
    {
        DestBytes = ImageData::GetFormatRowBytes(DestFormat, width);
        // A pair without a conversion cannot take rows: the buffer stays invalid.
        Convert = FindScanlineConvertFunc(DestFormat, SourceFormat);
        if (!Convert) return;
    }
    // Both rows share one block, so there is a single pointer to free.
    const uint64_t needed = sourcePart + DestBytes;
    if (buffer && bufferSize >= needed)
        pScanline = buffer;
    else
    {
        pScanline = static_cast<uint8_t*>(Memory::Alloc(size_t(needed)));
        // Set only for a block allocated here; the destructor leaves a caller's buffer alone.
        OwnsBlock = pScanline != nullptr;
    }
    if (pScanline && Convert) pConverted = pScanline + sourcePart;
}

ImageScanlineBuffer::~ImageScanlineBuffer()
{
    if (OwnsBlock) Memory::Free(pScanline);
}

// Needs a valid buffer with the source row already in it. The row reaches copy either as it is or
// by way of the converted part.
void ImageScanlineBuffer::StoreScanline(uint8_t* destRow, const ImagePalette* palette, CopyScanlineFunc copy,
                                        void* arg) const
{
    if (!Convert)
    {
        copy(destRow, pScanline, SourceBytes, palette, arg);
        return;
    }
    Convert(pConverted, pScanline, SourceBytes, palette, nullptr);
    // The palette was used up by the conversion, so copy gets none, and the length is that of the
    // converted row.
    copy(destRow, pConverted, DestBytes, nullptr, arg);
}

// --- Creation arguments and sources ---

ImageUpdateSync* ImageCreateArgs::GetUpdateSync() const
{
    // An explicit sync object wins over the manager, which serves as one itself; with neither the
    // result is null.
    if (pUpdateSync) return pUpdateSync;
    return pManager ? static_cast<ImageUpdateSync*>(pManager) : nullptr;
}

// Tries for a texture filled straight from this source, and otherwise decodes into memory. The
// caller owns the returned image; null means the texture, the conversion, the allocation or the
// decoding failed.
Image* ImageSource::CreateImage(const ImageCreateArgs& args)
{
    const uint32_t format = args.Format ? args.Format : GetFormat();
    ImageUpdateSync* sync = args.GetUpdateSync();
    MemoryHeap* heap = args.GetHeap();
    uint32_t use = args.Use;
    const unsigned levels = GetMipmapCount() ? GetMipmapCount() : 1;
    // Levels that come with the source are used as they are, so none are to be generated.
    if (levels > 1) use &= ~uint32_t(ImageUse_GenMipmaps);
    const ImageSize size = GetSize();

    if (TextureManager* m = args.pManager)
    {
        const uint32_t caps = m->GetTextureFormatSupport(format);
        const uint32_t asked = use & (ImageUse_MapRenderThread | ImageUse_MapSimThread);
        // The manager must support initialise-only textures and every mapping flag asked for. If
        // both flags are asked and it offers one, the image is decoded into memory instead; with
        // none asked the second test passes.
        if ((caps & ImageUse_InitOnly) && (caps & asked) == asked)
        {
            // Set before the thread check, so a raw image made because this thread can't create
            // textures carries the flag too.
            use |= ImageUse_InitOnly;
            if (m->CanCreateTextureCurrentThread())
            {
                Texture* t = m->CreateTexture(format, levels, size, use, this);
                // A refused texture ends the attempt; there is no falling back to a raw image from
                // here.
                if (!t) return nullptr;
                Image* image = new (heap) TextureImage(format, size, use, t, sync);
                // Gives up the reference held by this function, whether or not the image was
                // allocated.
                t->Release();
                return image;
            }
        }
    }
    // Only a listed conversion: the plain copy of a narrower source would leave the rows short, of a
    // wider one would write past them.
    const CopyScanlineFunc convert = FindScanlineConvertFunc(format, GetFormat());
    if (!convert) return nullptr;
    RawImage* raw = RawImage::Create(format, levels, size, use, heap, sync);
    if (!raw) return nullptr;
    // Rows may be partly written when decoding fails, so the image is dropped rather than
    // returned.
    if (!Decode(&raw->GetImageData(), convert, nullptr))
    {
        raw->Release();
        return nullptr;
    }
    return raw;
}

FileImageSource::FileImageSource(File* file, uint32_t format, uint64_t length)
    : Format(format), pFile(file), FilePos(0), Length(length)
{
    if (pFile)
    {
        pFile->AddRef();
        // The current position becomes the start of the data, which SeekToSource goes back to.
        FilePos = pFile->Tell64();
    }
}

FileImageSource::~FileImageSource()
{
    if (pFile) pFile->Release();
}

bool FileImageSource::KeepsFileBytes(const ImageCreateArgs& args) const
{
    return KeepsFileBytes(args, GetFormat());
}

// Repeats the texture test of CreateImage, with the added condition that the manager has no
// observer: when it passes the answer is no. Otherwise the bytes are kept only if no mapping was
// asked for, so no manager and no mapping flags gives true, and one mapping flag gives false.
bool FileImageSource::KeepsFileBytes(const ImageCreateArgs& args, uint32_t format)
{
    const uint32_t asked = args.Use & (ImageUse_MapRenderThread | ImageUse_MapSimThread);
    if (TextureManager* m = args.pManager)
    {
        const uint32_t caps = m->GetTextureFormatSupport(format);
        if ((caps & ImageUse_InitOnly) && (caps & asked) == asked && !m->GetObserver()) return false;
    }
    return asked == 0;
}

bool FileImageSource::SeekToSource() const
{
    // The file is shared and others may have moved it, so the position is set anew; landing
    // anywhere else counts as failure.
    return pFile && pFile->Seek64(FilePos, File::SeekSet) == FilePos;
}

uint64_t FileImageSource::BytesToEnd() const
{
    if (!pFile) return 0;
    // Counted from the current position, not from FilePos: at 100 in a file of 250 it is 150. A
    // negative position, or one at or past the end, gives 0.
    const int64_t at = pFile->Tell64(), end = pFile->GetLength64();
    return at >= 0 && end > at ? uint64_t(end - at) : 0;
}

MemoryBufferImageSource::MemoryBufferImageSource(uint32_t format, ImageSize size, uint32_t use,
                                                 ImageUpdateSync* updateSync, File* file, int64_t position,
                                                 uint64_t length)
    : Image(updateSync), Format(format), Size(size), Use(use)
{
    // A constructor can't return an error, so Format = 0 marks the failed image here and below.
    if (!file)
    {
        Format = 0;
        return;
    }
    // Zero stands for the rest of the file: from position 100 of 1000 it becomes 900. A position
    // at or past the end leaves it 0, which the next check rejects.
    if (length == 0)
    {
        const int64_t end = file->GetLength64();
        length = end > position ? uint64_t(end - position) : 0;
    }
    // A single read takes at most 2 GiB. The block is exactly the data's size and not zero-filled:
    // the read fills it whole, and a short read leaves the image failed with no bytes kept.
    if (length == 0 || length > 0x7FFFFFFF || !FileData.Reserve(length) || !FileData.Resize(length))
    {
        Format = 0;
        return;
    }
    // The limit above is the largest int, so the casts keep the value.
    if (file->Seek64(position, File::SeekSet) != position ||
        file->Read(FileData.GetDataPtr(), int(length)) < int(length))
    {
        FileData.Resize(0);
        Format = 0;
        return;
    }
    if (const char* path = file->GetFilePath()) FilePath = path;
}

MemoryBufferImageSource::~MemoryBufferImageSource() {}

Texture* MemoryBufferImageSource::GetTexture(TextureManager* manager)
{
    Texture* t = PeekTexture();
    // A texture belongs to one manager and is reused only for that one.
    if (t && t->GetManager() == manager) return t;
    // Dropped before the manager is checked, so asking with null also lets go of a texture made by
    // another manager.
    ReplaceTexture(nullptr);
    if (!manager) return nullptr;
    Texture* made = manager->CreateTexture(Format, 1, Size, Use, this);
    // A failed creation stores null, so the next call tries again.
    ReplaceTexture(made);
    return made;
}

// --- Readers ---

Image* ImageFileReader::ReadImage(File* file, const ImageCreateArgs& args) const
{
    // The caller's arguments play no part in reading the source; they take effect in CreateImage,
    // where format and use are settled.
    ImageSource* source = Read(file, ImageCreateArgs());
    if (!source) return nullptr;
    Image* image = source->CreateImage(args);
    source->Release();
    return image;
}

// The result points into headerBytes or into buffer, so it lasts only as long as they do; buffer
// must hold count bytes. A valid file is required even when the header bytes suffice.
const uint8_t* ImageFileReader::ReadHeaderBytes(File* file, const uint8_t* headerBytes, unsigned headerLength,
                                                uint8_t* buffer, unsigned count)
{
    if (!file || !file->IsValid()) return nullptr;
    if (headerBytes && headerLength >= count) return headerBytes;
    const int64_t at = file->Tell64();
    const int got = file->Read(buffer, int(count));
    // Put back before the length is judged, so a short read also leaves the file where the next
    // reader expects it.
    file->Seek64(at, File::SeekSet);
    return got >= int(count) ? buffer : nullptr;
}

bool ImageFileReader::MatchMagic(File* file, const uint8_t* headerBytes, unsigned headerLength,
                                 const char (&magic)[5])
{
    uint8_t buffer[4];
    const uint8_t* bytes = ReadHeaderBytes(file, headerBytes, headerLength, buffer, 4);
    // Only four bytes are compared: the fifth of magic is the string literal's terminator. A file
    // too short for them doesn't match.
    return bytes && std::memcmp(bytes, magic, 4) == 0;
}

} // namespace Lodestone::Render

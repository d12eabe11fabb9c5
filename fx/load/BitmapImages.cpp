/*
 * Decodes zlib-compressed pixels, and JPEG colour with a separate compressed alpha plane, row by
 * row into the first plane of a destination image. The sources hold the file or a copy of the
 * compressed bytes, and each decode wraps them in a new inflating file. Opaque kinds go from the
 * inflated row to the scanline buffer, while kinds with alpha first pass through a filter that
 * needs the rows above and below. The inflated stream is read strictly forwards, so a colour table
 * has to be consumed before the first row. Failures travel back as false or null, and the
 * references taken on the way are dropped on those paths too.
 */
#include "fx/load/BitmapImages.h"

#include "kernel/MemoryFile.h"
#include "render/TextureManager.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Lodestone::Fx
{
namespace
{

using Render::ImagePlane;
using Render::ImageScanlineBuffer;
using Render::ImageSize;

constexpr uint32_t MaxColorTable = 256;

// Rows of indices and of 16-bit pixels are padded to a multiple of four bytes in the stream. Five
// indices take (5 + 3) & ~3 = 8 bytes; leaving out the padding would shift each later row.
uint64_t pad4(uint64_t n)
{
    return (n + 3) & ~uint64_t(3);
}

// The first plane when it holds size.
bool targetPlane(Render::ImageData* dest, ImageSize size, ImagePlane* plane)
{
    return dest && dest->GetPlane(0, plane) && plane->pData && plane->Width >= size.Width &&
           plane->Height >= size.Height;
}

// A memory file over bytes; MemoryFile wants a name to count as open.
String memoryName(const String& path)
{
    return path.GetSize() ? path : String("memory");
}

} // namespace

// --- Row blocks ---

RowBlock::RowBlock(uint8_t* stack, uint64_t stackSize, uint64_t size)
{
    // A failed allocation leaves pData null and Owned false, so users must test Get() before they
    // touch the row. A size of 0 settles on the stack block and is never null for that reason.
    if (size <= stackSize)
        pData = stack;
    else
    {
        pData = static_cast<uint8_t*>(Memory::Alloc(size_t(size)));
        Owned = pData != nullptr;
    }
}

RowBlock::~RowBlock()
{
    if (Owned) Memory::Free(pData);
}

// --- Row filter ---

UnpremultiplyRowFilter::UnpremultiplyRowFilter(uint32_t width, uint32_t destFormat)
    : Width(width), Rows(Stack, sizeof(Stack), 3 * (uint64_t(width) + 2) * 4),
      Output(Render::Image_R8G8B8A8, width, destFormat, OutputStack, sizeof(OutputStack))
{
}

// The input rows carry one border pixel at each end and the output row carries none, so output
// pixel k comes from input pixel k + 1.
void UnpremultiplyRowFilter::FilterRow(uint8_t* out, const uint8_t* prev, const uint8_t* cur,
                                       const uint8_t* next, uint32_t width)
{
    for (uint32_t k = 0; k < width; ++k, out += 4)
    {
        const uint8_t* p = cur + (k + 1) * 4;
        const unsigned a = p[3];
        if (a == 255)
        {
            std::memcpy(out, p, 4);
            continue;
        }
        if (a > 15)
        {
            // The factor is 255 * 256 / a, a fixed-point reciprocal with 8 fraction bits. With a =
            // 128 it is 510, and a stored 64 becomes (64 * 510) >> 8 = 127. Capping the component
            // at a keeps the result within 255; a larger one would wrap when narrowed to a byte.
            const unsigned t = 65280 / a;
            out[0] = uint8_t((std::min<unsigned>(a, p[0]) * t) >> 8);
            out[1] = uint8_t((std::min<unsigned>(a, p[1]) * t) >> 8);
            out[2] = uint8_t((std::min<unsigned>(a, p[2]) * t) >> 8);
            out[3] = uint8_t(a);
            continue;
        }
        // Nearly transparent: the colour of the 3 x 3 neighbourhood, weighted by alpha sums.
        unsigned sa = 0, sr = 0, sg = 0, sb = 0;
        // Input pixels k to k + 2 surround pixel k + 1. The border pixels make this valid for the
        // first and last column without a special case.
        for (const uint8_t* row : {prev, cur, next})
            for (const uint8_t* q = row + k * 4; q < row + (k + 3) * 4; q += 4)
                sr += q[0], sg += q[1], sb += q[2], sa += q[3];
        // This sets the pixel's own alpha, which the averaging below leaves alone. If the whole
        // neighbourhood is transparent the copied colour stands, and the division by zero is
        // avoided.
        std::memcpy(out, p, 4);
        if (sa == 0) continue;
        // Sums of premultiplied colour over the alpha sum give straight colour: 100 over 200
        // yields 128. Equal sums yield 256, which would wrap to 0 without the cap.
        out[0] = uint8_t(std::min<unsigned>(sr * 256 / sa, 255));
        out[1] = uint8_t(std::min<unsigned>(sg * 256 / sa, 255));
        out[2] = uint8_t(std::min<unsigned>(sb * 256 / sa, 255));
    }
}

// Output lags input by one row, because a row can be filtered only when the one below it is
// present. If fill fails at row 5, rows 0 to 3 have been stored and row 4 has not.
template <class Fill>
bool UnpremultiplyRowFilter::Run(uint32_t height, const ImagePlane& plane, Render::CopyScanlineFunc copy,
                                 void* arg, Fill&& fill)
{
    if (!IsValid()) return false;
    const uint64_t rowBytes = (uint64_t(Width) + 2) * 4;
    uint8_t* prev = Rows.Get();
    uint8_t* cur = prev + rowBytes;
    uint8_t* next = cur + rowBytes;
    std::memset(prev, 0, size_t(rowBytes));
    // There is one pass more than there are rows. The last one supplies a transparent row instead
    // of calling fill, so that the bottom row gets a neighbour below and is stored.
    for (uint32_t j = 0; j <= height; ++j)
    {
        // Row 0 goes to cur because prev is the zeroed row above the image. Later rows go to next,
        // and the rotation below moves them up.
        uint8_t* target = j == 0 ? cur : next;
        // Only the two border pixels are cleared here, since fill has to write everything between
        // them. The block is not zeroed when it is set up, so these borders would otherwise hold
        // leftovers.
        std::memset(target, 0, 4);
        std::memset(target + rowBytes - 4, 0, 4);
        if (j < height)
        {
            if (!fill(j, target + 4)) return false;
        }
        else
            std::memset(target, 0, size_t(rowBytes));
        if (j >= 1)
        {
            FilterRow(Output.GetData(), prev, cur, next, Width);
            Output.StoreScanline(plane.pData + uint64_t(j - 1) * plane.Pitch, nullptr, copy, arg);
            // The pointers rotate and the pixels stay where they are. The oldest row becomes the
            // buffer that the next pass overwrites.
            uint8_t* old = prev;
            prev = cur;
            cur = next;
            next = old;
        }
    }
    return true;
}

// --- Lossless decoding ---

bool LosslessDecoder::ReadExactly(uint8_t* out, uint64_t bytes)
{
    uint64_t done = 0;
    while (done < bytes)
    {
        // Read takes an int, so a request is capped at 0x40000000 bytes. An inflating file may
        // deliver less than asked, hence the loop; zero or a negative count before the end is a
        // failure.
        const int got = pZlibFile->Read(out + done, int(std::min<uint64_t>(bytes - done, 0x40000000)));
        if (got <= 0) return false;
        done += uint64_t(got);
    }
    return true;
}

template <unsigned TableBytes>
bool LosslessDecoder::ReadColorTable(uint8_t* table)
{
    // Entries past the table's size stay zero: transparent black.
    std::memset(table, 0, MaxColorTable * TableBytes);
    // Both callers pass stack arrays of MaxColorTable entries, so a larger count must be refused
    // before the read.
    if (ColorTableSize > MaxColorTable) return false;
    return ReadExactly(table, uint64_t(ColorTableSize) * TableBytes);
}

bool LosslessDecoder::DecodeOpaque(const ImagePlane& plane, Render::CopyScanlineFunc copy, void* arg)
{
    const bool mapped = Kind == LosslessKind::ColormapRgb;
    alignas(16) uint8_t scanStack[4096];
    // The scanline buffer takes three bytes per pixel for colour-mapped images and four for the
    // other kinds. The steps of out in the loops below have to match this choice.
    ImageScanlineBuffer scan(mapped ? Render::Image_R8G8B8 : Render::Image_R8G8B8A8, Width, DestFormat,
                             scanStack, sizeof(scanStack));
    uint8_t table[MaxColorTable * 3];
    // Bytes of one row in the stream. For a width of 5 that is 8 for indices, pad4(10) = 12 for
    // 16-bit pixels and 20 for 32-bit pixels, which need no padding.
    const uint64_t rowBytes = Kind == LosslessKind::ColormapRgb ? pad4(Width)
                              : Kind == LosslessKind::Rgb15     ? pad4(uint64_t(Width) * 2)
                                                                : uint64_t(Width) * 4;
    alignas(16) uint8_t rowStack[4096];
    RowBlock row(rowStack, sizeof(rowStack), rowBytes);
    if (!scan.IsValid() || !row.Get()) return false;
    // The table stands ahead of the pixels in the same inflated stream, so it must be read before
    // the row loop starts.
    if (mapped && !ReadColorTable<3>(table)) return false;
    for (uint32_t y = 0; y < Height; ++y)
    {
        const uint8_t* in = row.Get();
        if (!ReadExactly(row.Get(), rowBytes)) return false;
        uint8_t* out = scan.GetData();
        switch (Kind)
        {
        case LosslessKind::ColormapRgb:
            // No bounds check is needed: an index is one byte and the table always has 256
            // entries, with unused ones zeroed.
            for (uint32_t k = 0; k < Width; ++k, out += 3)
                std::memcpy(out, table + in[k] * 3, 3);
            break;
        case LosslessKind::Rgb15:
            for (uint32_t k = 0; k < Width; ++k, in += 2, out += 4)
            {
                // The low byte comes first, with red in bits 10 to 14, green in 5 to 9 and blue in
                // 0 to 4. Bytes 0x00 0x7C give 0x7C00, so red is 31 << 3 = 248; full intensity is
                // therefore 248 and not 255.
                const unsigned v = in[0] | (unsigned(in[1]) << 8);
                out[0] = uint8_t(((v >> 10) & 31) << 3);
                out[1] = uint8_t(((v >> 5) & 31) << 3);
                out[2] = uint8_t((v & 31) << 3);
                out[3] = 255;
            }
            break;
        // Decode sends only three kinds here, so this case is Rgb32. Its leading byte is skipped
        // and alpha is set to opaque.
        default:
            for (uint32_t k = 0; k < Width; ++k, in += 4, out += 4)
                out[0] = in[1], out[1] = in[2], out[2] = in[3], out[3] = 255;
            break;
        }
        scan.StoreScanline(plane.pData + uint64_t(y) * plane.Pitch, nullptr, copy, arg);
    }
    return true;
}

bool LosslessDecoder::DecodeWithAlpha(const ImagePlane& plane, Render::CopyScanlineFunc copy, void* arg)
{
    const bool mapped = Kind == LosslessKind::ColormapRgba;
    UnpremultiplyRowFilter filter(Width, DestFormat);
    uint8_t table[MaxColorTable * 4];
    const uint64_t rowBytes = mapped ? pad4(Width) : uint64_t(Width) * 4;
    alignas(16) uint8_t indexStack[1024];
    // Only indices need a row of their own. Argb32 pixels are as wide as the filter's pixels and
    // are read straight into its row, so the block is asked for 0 bytes and goes unused.
    RowBlock indices(indexStack, sizeof(indexStack), mapped ? rowBytes : 0);
    if (!filter.IsValid() || (mapped && !indices.Get())) return false;
    if (mapped && !ReadColorTable<4>(table)) return false;
    const uint32_t width = Width;
    return filter.Run(Height, plane, copy, arg,
                      [&](uint32_t, uint8_t* out)
                      {
                          if (mapped)
                          {
                              // Expanding the indices inside the output row would overwrite those
                              // not yet looked up, since each one grows from one byte to four.
                              if (!ReadExactly(indices.Get(), rowBytes)) return false;
                              const uint8_t* in = indices.Get();
                              for (uint32_t k = 0; k < width; ++k, out += 4)
                                  std::memcpy(out, table + in[k] * 4, 4);
                              return true;
                          }
                          // Read in place, then turn {a, r, g, b} into {r, g, b, a}.
                          if (!ReadExactly(out, rowBytes)) return false;
                          for (uint32_t k = 0; k < width; ++k, out += 4)
                          {
                              // Alpha is saved first because red takes over its byte.
                              const uint8_t a = out[0];
                              out[0] = out[1], out[1] = out[2], out[2] = out[3], out[3] = a;
                          }
                          return true;
                      });
}

bool LosslessDecoder::Decode(Render::ImageData* dest, Render::CopyScanlineFunc copy, void* arg)
{
    ImagePlane plane;
    // The plane may be larger than the image but not smaller, as rows are written at full width
    // without further checks.
    if (!pZlibFile || Width > MaxBitmapSide || Height > MaxBitmapSide ||
        !targetPlane(dest, {Width, Height}, &plane))
        return false;
    switch (Kind)
    {
    case LosslessKind::ColormapRgb:
    case LosslessKind::Rgb15:
    case LosslessKind::Rgb32:
        return DecodeOpaque(plane, copy, arg);
    case LosslessKind::ColormapRgba:
    case LosslessKind::Argb32:
        return DecodeWithAlpha(plane, copy, arg);
    }
    return false;
}

bool DecodeLossless(ZlibSupport* zlib, File* source, uint32_t destFormat, LosslessKind kind, ImageSize size,
                    uint32_t colorTableSize, Render::ImageData* dest, Render::CopyScanlineFunc copy,
                    void* arg)
{
    if (!zlib || !source) return false;
    File* inflating = zlib->CreateZlibFile(source);
    if (!inflating) return false;
    LosslessDecoder decoder(destFormat, kind, size, inflating, colorTableSize);
    const bool ok = inflating->IsValid() && decoder.Decode(dest, copy, arg);
    // The decoder only borrows the inflating file, so its reference is dropped here once, after
    // the result is known and whether or not the decode worked.
    inflating->Release();
    return ok;
}

// --- Lossless sources ---

LosslessFileImageSource::LosslessFileImageSource(ZlibSupport* zlib, File* file, ImageSize size,
                                                 LosslessKind kind, uint32_t destFormat,
                                                 uint32_t colorTableSize, uint64_t dataLength)
    : FileImageSource(file, destFormat, dataLength), pZlib(zlib), ColorTableSize(uint16_t(colorTableSize)),
      Kind(kind)
{
    // A null zlib is accepted here; DecodeLossless then answers false, so the source exists but
    // cannot be decoded.
    if (pZlib) pZlib->AddRef();
    Width = size.Width;
    Height = size.Height;
}

LosslessFileImageSource::~LosslessFileImageSource()
{
    if (pZlib) pZlib->Release();
}

bool LosslessFileImageSource::Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const
{
    // From the data's start, wherever earlier reads left the file.
    if (!SeekToSource()) return false;
    return DecodeLossless(pZlib, pFile, Format, Kind, GetSize(), ColorTableSize, dest, copy, arg);
}

namespace
{
Render::Image* keptLosslessImage(ZlibSupport* zlib, File* file, int64_t position, ImageSize size,
                                 LosslessKind kind, uint32_t format, uint32_t colorTableSize, uint64_t length,
                                 const Render::ImageCreateArgs& args)
{
    auto* image = new (args.GetHeap()) LosslessMemoryImageSource(
        zlib, format, size, kind, colorTableSize, args.Use, args.GetUpdateSync(), file, position, length);
    // An image that reports format 0 after construction counts as failed. It is released here, so
    // both callers simply pass on null.
    if (image && image->GetFormat() == 0)
    {
        image->Release();
        return nullptr;
    }
    return image;
}
} // namespace

Render::Image* LosslessFileImageSource::CreateImage(const Render::ImageCreateArgs& args)
{
    if (Width > MaxBitmapSide || Height > MaxBitmapSide) return nullptr;
    if (!KeepsFileBytes(args)) return ImageSource::CreateImage(args);
    // FilePos is the start of the data that this source remembers; the shared file may stand
    // elsewhere by now.
    return keptLosslessImage(pZlib, pFile, FilePos, GetSize(), Kind, Format, ColorTableSize, Length, args);
}

Render::Image* LosslessFileImageSource::CreateImageFromFile(ZlibSupport* zlib, File* file, ImageSize size,
                                                            LosslessKind kind, uint32_t destFormat,
                                                            uint32_t colorTableSize, uint64_t dataLength,
                                                            const Render::ImageCreateArgs& args)
{
    if (!file || size.Width > MaxBitmapSide || size.Height > MaxBitmapSide) return nullptr;
    // Here the file still stands at the start of the data, so its current position is the one to
    // keep.
    if (KeepsFileBytes(args, destFormat))
        return keptLosslessImage(zlib, file, file->Tell64(), size, kind, destFormat, colorTableSize,
                                 dataLength, args);
    Ptr<LosslessFileImageSource> source;
    // Adopt takes over the reference that comes with new, so the temporary source is released on
    // return, whether or not an image was made.
    source.Adopt(new LosslessFileImageSource(zlib, file, size, kind, destFormat, colorTableSize, dataLength));
    return source ? source->CreateImage(args) : nullptr;
}

LosslessMemoryImageSource::LosslessMemoryImageSource(ZlibSupport* zlib, uint32_t format, ImageSize size,
                                                     LosslessKind kind, uint32_t colorTableSize, uint32_t use,
                                                     Render::ImageUpdateSync* updateSync, File* file,
                                                     int64_t position, uint64_t length)
    : MemoryBufferImageSource(format, size, use, updateSync, file, position, length), pZlib(zlib),
      ColorTableSize(uint16_t(colorTableSize)), Kind(kind)
{
    if (pZlib) pZlib->AddRef();
}

LosslessMemoryImageSource::~LosslessMemoryImageSource()
{
    if (pZlib) pZlib->Release();
}

bool LosslessMemoryImageSource::Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const
{
    // MemoryFile takes its length as an int, so larger payloads are refused rather than narrowed.
    const uint64_t size = FileData.GetSize();
    if (!FileData.GetDataPtr() || size == 0 || size > 0x7FFFFFFF) return false;
    // The inflating file's reference keeps the stack file's count above zero.
    MemoryFile file(memoryName(FilePath), FileData.GetDataPtr(), int(size));
    return DecodeLossless(pZlib, &file, Format, Kind, Size, ColorTableSize, dest, copy, arg);
}

// --- JPEG with alpha ---

JpegAlphaImage::JpegAlphaImage(ZlibSupport* zlib, Render::JpegImageFileReader* reader, uint32_t alphaOffset,
                               uint32_t destFormat, File* file, uint64_t dataLength)
    : pZlib(zlib), pReader(reader), AlphaOffset(alphaOffset), DestFormat(destFormat)
{
    // The reference is taken before the early return below, because the destructor releases it on
    // every path.
    if (pZlib) pZlib->AddRef();
    if (!pReader || !file) return;
    Render::ImageCreateArgs args;
    args.pHeap = Memory::GetAllocHeap(this);
    pJpegSource = pReader->CreateMemoryImage(file, args, ImageSize(), dataLength);
    // The size comes from the JPEG header; the texture is made before any decode, and libjpeg's
    // decoder set-up waits for it. An offset past the payload names no alpha data: no image.
    if (pJpegSource && AlphaOffset != 0 && AlphaOffset <= pJpegSource->GetFileDataSize() &&
        !pReader->ReadSizeFromMemory(pJpegSource->GetFileData(), AlphaOffset, &Size))
        Size = ImageSize();
    // An empty size makes IsValid false, which is how the loader learns that the image is too
    // large to use.
    if (Size.Width > MaxBitmapSide || Size.Height > MaxBitmapSide) Size = ImageSize();
}

JpegAlphaImage::~JpegAlphaImage()
{
    if (pJpegSource) pJpegSource->Release();
    if (pZlib) pZlib->Release();
}

Render::JpegDecoder* JpegAlphaImage::StartJpeg() const
{
    // An offset past the payload names no alpha data: the image fails rather than read beyond it.
    if (!pJpegSource || !pReader || AlphaOffset == 0 || AlphaOffset > pJpegSource->GetFileDataSize())
        return nullptr;
    Render::JpegSourceRecord record;
    record.pData = pJpegSource->GetFileData();
    // The decoder is shown only the bytes ahead of the alpha plane. In a payload of 1000 bytes
    // with offset 900, it sees 900 and the alpha stream gets the last 100.
    record.DataSize = AlphaOffset;
    record.Format = DestFormat;
    Render::JpegImageSourceWrapper* wrapper = pReader->WrapSource(const_cast<JpegAlphaImage*>(this), &record);
    if (!wrapper) return nullptr;
    // The decoder is taken out before the wrapper is released. From here it belongs to the caller,
    // who must delete it.
    Render::JpegDecoder* decoder = wrapper->TakeDecoder();
    wrapper->Release();
    return decoder;
}

bool JpegAlphaImage::Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const
{
    Render::JpegDecoder* decoder = StartJpeg();
    if (!decoder) return false;
    const ImageSize size = decoder->GetSize();
    ImagePlane plane;
    // Once the decoder exists, failures are collected in ok instead of returning, so that the
    // clean-up at the end always runs.
    bool ok = pZlib && size.Width <= MaxBitmapSide && size.Height <= MaxBitmapSide &&
              targetPlane(dest, size, &plane);
    // A width of 0 avoids setting up wide rows for a decode that has already failed.
    UnpremultiplyRowFilter filter(ok ? size.Width : 0, DestFormat);
    alignas(16) uint8_t rgbStack[3 * 4096], alphaStack[1024];
    RowBlock rgb(rgbStack, sizeof(rgbStack), uint64_t(size.Width) * 3);
    RowBlock alpha(alphaStack, sizeof(alphaStack), size.Width);
    // This cannot go below zero, because StartJpeg has refused an offset past the payload.
    const uint64_t alphaBytes = pJpegSource->GetFileDataSize() - AlphaOffset;
    MemoryFile alphaFile(memoryName(pJpegSource->GetFilePath()), pJpegSource->GetFileData() + AlphaOffset,
                         int(std::min<uint64_t>(alphaBytes, 0x7FFFFFFF)));
    File* stream = ok ? pZlib->CreateZlibFile(&alphaFile) : nullptr;
    ok = ok && stream && stream->IsValid() && rgb.Get() && alpha.Get() && filter.IsValid();
    if (ok)
    {
        const uint32_t width = size.Width;
        ok = filter.Run(size.Height, plane, copy, arg,
                        [&](uint32_t, uint8_t* out)
                        {
                            // Each call takes one JPEG row and one row of alpha bytes, so the two
                            // streams stay in step only while both are read exactly once per row.
                            if (!decoder->ReadScanline(rgb.Get())) return false;
                            // A row whose alpha ends part-way keeps 0 for the rest; no alpha at all ends the
                            // decode.
                            uint32_t got = 0;
                            while (got < width)
                            {
                                const int n = stream->Read(alpha.Get() + got, int(width - got));
                                if (n <= 0) break;
                                got += uint32_t(n);
                            }
                            if (got == 0) return false;
                            std::memset(alpha.Get() + got, 0, width - got);
                            const uint8_t* c = rgb.Get();
                            const uint8_t* a = alpha.Get();
                            for (uint32_t k = 0; k < width; ++k, c += 3, out += 4)
                                out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = a[k];
                            return true;
                        });
    }
    // The stream goes first, while the memory file it reads from is still alive on this stack.
    if (stream) stream->Release();
    decoder->FinishImage();
    delete decoder;
    return ok;
}

Render::Texture* JpegAlphaImage::GetTexture(Render::TextureManager* manager)
{
    Render::Texture* t = PeekTexture();
    if (t && t->GetManager() == manager) return t;
    // The old texture is dropped before the manager is tested, so a call with a null manager also
    // clears it. A texture made by another manager is replaced and not reused.
    ReplaceTexture(nullptr);
    if (!manager) return nullptr;
    Render::Texture* made = manager->CreateTexture(DestFormat, 1, Size, GetUse(), this);
    ReplaceTexture(made);
    return made;
}

} // namespace Lodestone::Fx

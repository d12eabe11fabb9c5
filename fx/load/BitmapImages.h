#pragma once
// The images of the SWF bitmap tags that decode on demand: zlib-compressed lossless pixels
// (DefineBitsLossless and DefineBitsLossless2) and JPEG data followed by a zlib-compressed alpha plane
// (DefineBitsJPEG3 and DefineBitsJPEG4).
//
// Pixels with alpha are stored premultiplied; UnpremultiplyRowFilter turns them back into straight
// colour, and gives nearly transparent pixels the colour of their neighbourhood. It holds three rows
// (previous, current, next) with a zero pixel at each end, so the image's border sees transparent
// black around it.
//
// Errors: a decode answers false on short or corrupt data (rows already stored stay); nothing is
// logged here. Colour-table indices at or past the table size are transparent black; alpha bytes
// missing part-way through a row are 0. Sources wider or taller than MaxBitmapSide are refused.
// Memory: each decode keeps a handful of rows in blocks on its own stack, and takes the global heap
// only for wider rows; nothing is allocated per row.
// Threading: a source decodes on one thread at a time; every decode makes its own inflating file.
#include "fx/load/ZlibSupport.h"
#include "render/image/ImageSource.h"

namespace Lodestone::Render
{
class JpegImageFileReader;
class JpegDecoder;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

constexpr uint32_t MaxBitmapSide = 16384;

enum class LosslessKind : uint32_t
{
    ColormapRgb = 0,  // RGB table, rows of indices
    Rgb15 = 1,        // 16-bit pixels
    Rgb32 = 2,        // {ignored, r, g, b}
    ColormapRgba = 3, // premultiplied RGBA table, rows of indices
    Argb32 = 4,       // premultiplied {a, r, g, b}
};

// Rows of `Width` bytes per pixel kept on the caller's stack when they fit, else in the global heap.
class RowBlock
{
public:
    RowBlock(uint8_t* stack, uint64_t stackSize, uint64_t size);
    ~RowBlock();
    RowBlock(const RowBlock&) = delete;
    RowBlock& operator=(const RowBlock&) = delete;
    uint8_t* Get() const { return pData; }

private:
    uint8_t* pData;
    bool Owned = false;
};

class UnpremultiplyRowFilter
{
public:
    // Fills rows of format 1 and stores them converted to destFormat.
    UnpremultiplyRowFilter(uint32_t width, uint32_t destFormat);
    bool IsValid() const { return Rows.Get() && Output.IsValid(); }

    // Runs the three-row pipeline over height rows: fill(row, pixels) writes width RGBA pixels of
    // image row `row` and answers false to end the decode; each filtered row goes to plane row i.
    template <class Fill>
    bool Run(uint32_t height, const Render::ImagePlane& plane, Render::CopyScanlineFunc copy, void* arg,
             Fill&& fill);

    // One row: cur's pixels filtered with prev and next as neighbours (each width + 2 pixels).
    static void FilterRow(uint8_t* out, const uint8_t* prev, const uint8_t* cur, const uint8_t* next,
                          uint32_t width);

private:
    uint32_t Width;
    alignas(16) uint8_t Stack[3 * 4096];
    RowBlock Rows;
    alignas(16) uint8_t OutputStack[4096];
    Render::ImageScanlineBuffer Output;
};

// One decode of lossless data from an inflating file.
class LosslessDecoder
{
public:
    LosslessDecoder(uint32_t destFormat, LosslessKind kind, Render::ImageSize size, File* zlibFile,
                    uint32_t colorTableSize)
        : DestFormat(destFormat), Kind(kind), Width(size.Width), Height(size.Height), pZlibFile(zlibFile),
          ColorTableSize(colorTableSize)
    {
    }
    bool Decode(Render::ImageData* dest, Render::CopyScanlineFunc copy, void* arg);

private:
    bool ReadExactly(uint8_t* out, uint64_t bytes);
    template <unsigned TableBytes>
    bool ReadColorTable(uint8_t* table);
    bool DecodeOpaque(const Render::ImagePlane& plane, Render::CopyScanlineFunc copy, void* arg);
    bool DecodeWithAlpha(const Render::ImagePlane& plane, Render::CopyScanlineFunc copy, void* arg);

    uint32_t DestFormat;
    LosslessKind Kind;
    uint32_t Width, Height;
    File* pZlibFile; // the caller's reference
    uint32_t ColorTableSize;
};

// Runs a lossless decode over compressed bytes at the source file's position.
bool DecodeLossless(ZlibSupport* zlib, File* source, uint32_t destFormat, LosslessKind kind,
                    Render::ImageSize size, uint32_t colorTableSize, Render::ImageData* dest,
                    Render::CopyScanlineFunc copy, void* arg);

class LosslessFileImageSource : public Render::FileImageSource
{
public:
    // The file stands at the start of the compressed data, dataLength bytes long.
    LosslessFileImageSource(ZlibSupport* zlib, File* file, Render::ImageSize size, LosslessKind kind,
                            uint32_t destFormat, uint32_t colorTableSize, uint64_t dataLength);
    ~LosslessFileImageSource() override;

    unsigned GetMipmapCount() const override { return 1; }
    bool Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const override;
    // A memory-backed source when the image must stay decodable, else decoded now.
    Render::Image* CreateImage(const Render::ImageCreateArgs& args) override;
    // What a source over the file's next dataLength bytes would make with args; an image that keeps
    // the bytes is made without the passing source.
    static Render::Image* CreateImageFromFile(ZlibSupport* zlib, File* file, Render::ImageSize size,
                                              LosslessKind kind, uint32_t destFormat, uint32_t colorTableSize,
                                              uint64_t dataLength, const Render::ImageCreateArgs& args);

private:
    ZlibSupport* pZlib; // counted
    uint16_t ColorTableSize;
    LosslessKind Kind;
};

class LosslessMemoryImageSource : public Render::MemoryBufferImageSource
{
public:
    LosslessMemoryImageSource(ZlibSupport* zlib, uint32_t format, Render::ImageSize size, LosslessKind kind,
                              uint32_t colorTableSize, uint32_t use, Render::ImageUpdateSync* updateSync,
                              File* file, int64_t position, uint64_t length);
    ~LosslessMemoryImageSource() override;
    // Inflates the kept bytes afresh: decodable any number of times.
    bool Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const override;

private:
    ZlibSupport* pZlib; // counted
    uint16_t ColorTableSize;
    LosslessKind Kind;
};

// The image of a DefineBitsJPEG3/4 tag: the whole payload in memory, the JPEG data first and the
// compressed alpha plane after alphaOffset bytes.
class JpegAlphaImage : public Render::Image
{
public:
    // Reads dataLength bytes from the file's position; IsValid is false when they cannot be read or the
    // JPEG header cannot be.
    JpegAlphaImage(ZlibSupport* zlib, Render::JpegImageFileReader* reader, uint32_t alphaOffset,
                   uint32_t destFormat, File* file, uint64_t dataLength);
    ~JpegAlphaImage() override;

    bool IsValid() const { return pJpegSource && Size.Width && Size.Height; }
    // The bytes of the payload it keeps.
    uint64_t GetDataSize() const { return pJpegSource ? pJpegSource->GetFileDataSize() : 0; }
    uint32_t GetFormat() const override { return DestFormat; }
    Render::ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
    Render::Image* GetUnderlyingImage() override { return this; }
    bool Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const override;
    Render::Texture* GetTexture(Render::TextureManager* manager) override;

private:
    // The JPEG part's decoder, started; null when the offset lies past the payload or JPEG fails.
    Render::JpegDecoder* StartJpeg() const;

    Render::MemoryBufferImageSource* pJpegSource = nullptr; // counted
    ZlibSupport* pZlib;                                     // counted
    Render::JpegImageFileReader* pReader;
    uint32_t AlphaOffset;
    uint32_t DestFormat;
    Render::ImageSize Size;
};

} // namespace Lodestone::Fx

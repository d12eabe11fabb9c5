#pragma once
// Image sources (pictures in files, decoded on demand), the image file readers that make them, the
// one-row scanline buffer decoders fill, and the table of row conversions between pixel formats.
//
// Threading: readers are stateless and shared; sources and images are counted thread-safely; a
// scanline buffer lives on one decoder's stack.
// Errors: null or false; nothing is logged here (the loader reports).
#include "kernel/Array.h"
#include "kernel/File.h"
#include "kernel/String.h"
#include "render/image/Image.h"
#include "render/image/ImageBudget.h"

#include <cstdint>

namespace Lodestone::Render
{

enum ImageFileFormat : uint32_t
{
    ImageFile_Unknown = 1,
    ImageFile_JPEG = 2,
    ImageFile_DDS = 3,
    ImageFile_PNG = 4,
    ImageFile_TGA = 5,
    ImageFile_SIF = 11,
};

using CopyScanlineFunc = ImageCopyFunc;

// The row conversion from source to dest; the plain copy when equal or not listed.
CopyScanlineFunc GetScanlineConvertFunc(uint32_t destFormat, uint32_t sourceFormat);
// Null when the pair is not listed (and the formats differ).
CopyScanlineFunc FindScanlineConvertFunc(uint32_t destFormat, uint32_t sourceFormat);
// For texture rows: the first three bytes of each 4-byte pixel, bytes counting the 3-byte side.
void ConvertScanline4To3(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette* palette,
                         void* arg);
// 16-bit X1R5G5B5 to B, G, R, 255.
void ConvertScanlineX1R5G5B5ToBGRA(uint8_t* dst, const uint8_t* src, uint64_t bytes,
                                   const ImagePalette* palette, void* arg);
void CopyScanlineDefault(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette* palette,
                         void* arg);

// Levels down to 1 by 1: floor(log2(max(width, height))) + 1.
inline unsigned GetFullMipCount(ImageSize size)
{
    uint32_t side = size.Width > size.Height ? size.Width : size.Height;
    unsigned levels = 1;
    while (side > 1)
    {
        side >>= 1;
        ++levels;
    }
    return levels;
}

struct ImageCreateArgs
{
    uint32_t Use = 0;
    MemoryHeap* pHeap = nullptr;            // null: the global heap
    TextureManager* pManager = nullptr;     // may make textures directly
    ImageUpdateSync* pUpdateSync = nullptr; // null: the manager's update interface
    uint32_t Format = 0;                    // 0: the source's own

    MemoryHeap* GetHeap() const { return pHeap ? pHeap : Memory::pGlobalHeap; }
    ImageUpdateSync* GetUpdateSync() const;
};

class ImageSource : public ImageBase
{
public:
    uint32_t GetImageType() const override { return 0; }
    uint32_t GetUse() const override { return Use; }
    // Whether CreateImage should keep the file's bytes rather than decode now.
    virtual bool KeepsFileBytes(const ImageCreateArgs& args) const
    {
        (void)args;
        return false;
    }
    // A texture image made straight from this source, or a raw image it decodes into; null on failure.
    virtual Image* CreateImage(const ImageCreateArgs& args);

protected:
    uint32_t Use = 0;
};

class FileImageSource : public ImageSource
{
public:
    FileImageSource(File* file, uint32_t format, uint64_t length = 0);
    ~FileImageSource() override;

    uint32_t GetFormat() const override { return Format; }
    ImageSize GetSize() const override { return {Width, Height}; }
    bool KeepsFileBytes(const ImageCreateArgs& args) const override;
    // The same decision for a source of the given format, before one is made.
    static bool KeepsFileBytes(const ImageCreateArgs& args, uint32_t format);
    // Back to the start position; false without a file or when the seek lands elsewhere.
    bool SeekToSource() const;
    // The bytes from the file's position to its end (0 when it cannot tell): the most a header read
    // so far can have left for the pixels.
    uint64_t BytesToEnd() const;

protected:
    uint32_t Format;
    uint32_t Width = 0, Height = 0;
    File* pFile;
    int64_t FilePos;
    uint64_t Length;
};

// An image holding a file's encoded bytes, decoded whenever a texture is made for it. Format 0 after
// construction means it failed.
class MemoryBufferImageSource : public Image
{
public:
    MemoryBufferImageSource(uint32_t format, ImageSize size, uint32_t use, ImageUpdateSync* updateSync,
                            File* file, int64_t position, uint64_t length);
    ~MemoryBufferImageSource() override;

    uint32_t GetFormat() const override { return Format; }
    ImageSize GetSize() const override { return Size; }
    uint32_t GetUse() const override { return Use; }
    unsigned GetMipmapCount() const override { return 1; }
    Image* GetUnderlyingImage() override { return this; }
    Texture* GetTexture(TextureManager* manager) override;

    const uint8_t* GetFileData() const { return FileData.GetDataPtr(); }
    uint64_t GetFileDataSize() const { return FileData.GetSize(); }
    const String& GetFilePath() const { return FilePath; }

protected:
    uint32_t Format;
    ImageSize Size;
    uint32_t Use;
    ArrayLHPOD<uint8_t> FileData; // wholly read, or emptied
    String FilePath;
};

class ImageFileReader
{
public:
    virtual ~ImageFileReader() {}
    virtual uint32_t GetFormat() const = 0;
    virtual bool IsReader() const { return true; }
    virtual bool IsWriter() const { return false; }
    virtual bool MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const = 0;
    virtual ImageSource* Read(File* file, const ImageCreateArgs& args) const = 0;
    // Read with default arguments, then the source's CreateImage with the caller's.
    virtual Image* ReadImage(File* file, const ImageCreateArgs& args) const;

    // The first count (at most 255) bytes: the header bytes when they are long enough, else read into
    // buffer and the file sought back; null for an unusable file or fewer bytes.
    static const uint8_t* ReadHeaderBytes(File* file, const uint8_t* headerBytes, unsigned headerLength,
                                          uint8_t* buffer, unsigned count);
    // Whether the first four bytes are magic.
    static bool MatchMagic(File* file, const uint8_t* headerBytes, unsigned headerLength,
                           const char (&magic)[5]);

protected:
    // A new source S (file, requested format) whose ReadHeader succeeded; null otherwise.
    template <class S>
    static ImageSource* ReadSource(File* file, const ImageCreateArgs& args)
    {
        if (!file || !file->IsValid()) return nullptr;
        auto* source = new S(file, args.Format);
        if (!source) return nullptr;
        if (!source->ReadHeader())
        {
            source->Release();
            return nullptr;
        }
        return source;
    }
};

// One decoded row, converted on the way when the destination format differs. Data is null (the buffer
// is not valid) when no conversion exists or the block cannot be allocated.
class ImageScanlineBuffer
{
public:
    ImageScanlineBuffer(uint32_t sourceFormat, uint32_t width, uint32_t destFormat, uint8_t* buffer,
                        uint64_t bufferSize);
    ~ImageScanlineBuffer();
    ImageScanlineBuffer(const ImageScanlineBuffer&) = delete;
    ImageScanlineBuffer& operator=(const ImageScanlineBuffer&) = delete;

    bool IsValid() const { return SourceFormat && Width && pScanline; }
    uint8_t* GetData() const { return pScanline; }
    uint8_t* GetConverted() const { return pConverted; }
    uint64_t GetReadSize() const { return SourceBytes; }
    uint64_t GetDestBytes() const { return DestBytes; }
    bool OwnsBuffer() const { return OwnsBlock; }
    void StoreScanline(uint8_t* destRow, const ImagePalette* palette, CopyScanlineFunc copy, void* arg) const;

private:
    uint32_t SourceFormat, DestFormat, Width;
    uint8_t* pScanline = nullptr;
    uint8_t* pConverted = nullptr;
    uint64_t SourceBytes = 0, DestBytes = 0;
    CopyScanlineFunc Convert = nullptr;
    bool OwnsBlock = false;
};

} // namespace Lodestone::Render

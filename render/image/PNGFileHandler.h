#pragma once
// PNG files of the renderer (libpng). Every PNG read leaves the reader as rows of 8-bit RGB (format 3)
// or RGBA (format 1), whatever its colour type, depth and transparency; a scanline buffer and the
// caller's copy function convert from there. The writer stores an image with 8 bits a channel: RGBA for
// the 32-bit formats (1, 2), RGB for the 24-bit ones (3, 4), in red-first order.
//
// libpng errors come back through its long jump to the operation in progress, which ends with false;
// between the recovery point and the libpng calls live only plain values. Every operation that calls
// libpng sets its own recovery point, and a reader whose read failed is closed.
// Limits: images past the picture budget (render/image/ImageBudget.h: the area, and the rows the file's bytes
// can hold) are refused with the header, before any row memory; data that ends before the last row
// fails the decode.
// Errors: false or null; nothing is logged.
// Threading: a reader, its file and its libpng structures belong to one thread at a time; the
// handlers are stateless.
#include "render/image/ImageSource.h"

struct png_struct_def;
struct png_info_def;

namespace Lodestone
{
class File;
}

namespace Lodestone::Render
{

class PNGReaderBase
{
public:
    virtual ~PNGReaderBase() {}
    virtual bool ReadImage(uint8_t** rows) = 0;
    virtual bool ReadRow(uint8_t* row) = 0;
    virtual bool Decode(uint32_t destFormat, ImageData* data, CopyScanlineFunc copy, void* arg) = 0;
    virtual ImageSize GetSize() const = 0;
};

struct PNGReadState
{
    png_struct_def* PngStruct = nullptr;
    png_info_def* PngInfo = nullptr;
    uint32_t Width = 0, Height = 0;
    int32_t BitDepth = 0, ColorType = 0, InterlaceType = 0;
    uint32_t RowBytes = 0;
    char ErrorMessage[100] = {};

    // Reads the header and asks libpng for 8-bit RGB or RGBA rows; false on a libpng error or a
    // picture past the budget for a file of dataBytes bytes.
    bool ReadHeader(uint64_t dataBytes);
};

class PNGReader : public PNGReaderBase
{
public:
    // Takes a reference to file; opened when the file is valid and starts with the PNG signature.
    explicit PNGReader(File* file);
    ~PNGReader() override;
    PNGReader(const PNGReader&) = delete;
    PNGReader& operator=(const PNGReader&) = delete;

    static void* operator new(std::size_t size) noexcept { return Memory::Alloc(size); }
    static void operator delete(void* p) noexcept { Memory::Free(p); }

    // Reads the file again from its start up to the end of the header; true at once when opened.
    bool Open();
    bool IsOpened() const { return Opened; }

    // The next row, or every row into the table; false (and the reader closed) on any libpng error
    // or when the reader is not open.
    bool ReadImage(uint8_t** rows) override;
    bool ReadRow(uint8_t* row) override;
    // Rows into the first plane of data, converted to destFormat and handed to copy. The libpng
    // structures are gone afterwards: the next decode reopens the file.
    bool Decode(uint32_t destFormat, ImageData* data, CopyScanlineFunc copy, void* arg) override;
    ImageSize GetSize() const override { return {State.Width, State.Height}; }

    const PNGReadState& GetState() const { return State; }
    const char* GetFilePath() const { return FilePath; }

    // The largest block an interlaced image may take (the pixel budget in RGBA).
    static constexpr uint64_t MaxInterlacedBlock = uint64_t(1) << 30;

private:
    void Close();
    // Runs call (libpng calls on the read structure) under a recovery point of its own; false when
    // the reader is not open or libpng failed, which closes it.
    template <class Call>
    bool Guarded(Call&& call);
    // The end of the file after the last row; false on a libpng error.
    bool ReadEnd();
    bool DecodeRows(uint8_t* dest, uint64_t pitch, uint64_t stride, ImageScanlineBuffer* scan,
                    CopyScanlineFunc copy, void* arg);

    PNGReadState State;
    char FilePath[256] = {};
    File* pFile;
    int64_t StartPos = 0; // where the signature begins
    bool Opened = false;
};

class PNGFileImageSource : public FileImageSource
{
public:
    PNGFileImageSource(File* file, uint32_t format) : FileImageSource(file, format, 0) {}
    ~PNGFileImageSource() override;

    // Opens a reader on the file and takes the size from it; format 0 becomes 1.
    bool Initialize();
    unsigned GetMipmapCount() const override { return 1; }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;
    // An image keeping the file's bytes, or the general creation when the retention test says no.
    Image* CreateImage(const ImageCreateArgs& args) override;

private:
    PNGReader* pReader = nullptr;
};

class PNGMemoryBufferImageSource : public MemoryBufferImageSource
{
public:
    using MemoryBufferImageSource::MemoryBufferImageSource;
    // Decodes the kept bytes through a memory file and a reader of its own.
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;
};

// The reader handler (file format 4) registered with the image readers.
class PNGImageFileReader : public ImageFileReader
{
public:
    static PNGImageFileReader* GetInstance();

    uint32_t GetFormat() const override { return ImageFile_PNG; }
    bool MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const override;
    ImageSource* Read(File* file, const ImageCreateArgs& args) const override;
    // An opened reader on file (the caller deletes it), or null.
    PNGReader* CreateReader(File* file, const ImageCreateArgs* args = nullptr) const;
};

// The writer handler (file format 4) the screenshots use.
class PNGImageFileWriter
{
public:
    static PNGImageFileWriter* GetInstance();
    virtual ~PNGImageFileWriter() {}
    virtual uint32_t GetFormat() const { return ImageFile_PNG; }
    virtual bool IsReader() const { return false; }
    virtual bool IsWriter() const { return true; }
    virtual bool Write(File* file, const ImageData& image) const;
};

class PNGFileHandler
{
public:
    struct WriteOptions
    {
    };
    // Writes plane 0 at the file's position; the file stays open.
    static bool Write(File* file, const ImageData& image, const WriteOptions* options = nullptr);
    static PNGImageFileReader* GetReader() { return PNGImageFileReader::GetInstance(); }
    static PNGImageFileWriter* GetWriter() { return PNGImageFileWriter::GetInstance(); }
};

} // namespace Lodestone::Render

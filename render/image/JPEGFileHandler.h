#pragma once
// JPEG input over libjpeg: the decoder object with its file and memory sources, the JPEG file image
// source, the delayed image that keeps the encoded bytes, and the JPEG reader handler (file format 2)
// with the entry points the SWF bitmap loaders use. Every decode yields 8-bit RGB rows (format 3); a
// scanline buffer converts them to the format asked for.
//
// libjpeg errors come back through a long jump to the decoder operation in progress, which destroys
// the libjpeg record, sets the error flag and answers false; from then on every operation answers
// false. Between the recovery point and the libjpeg calls live only plain values.
// Errors: false or null; libjpeg's messages are kept in the decoder and reported nowhere.
// Threading: a decoder belongs to one decode at a time; the reader handler is stateless; sources and
// images are counted thread-safely.
// Limits: images past the picture budget (render/image/ImageBudget.h: the area, and what the datastream's
// bytes can describe) are refused at the header, before any pixel memory is taken;
// a datastream that ends before its frame's data does (libjpeg would pad the rest) fails the decode.
#include "render/image/ImageSource.h"

namespace Lodestone::Render
{

// A datastream with more scans fails: each scan of a progressive image costs a pass over the whole
// picture, so a small file could otherwise buy minutes of work.
constexpr int MaxJpegScans = 1000;

// The tables of a JPEGTables tag: a tables-only datastream that DefineBits images decode with.
class JpegTables : public RefCountBase<JpegTables, Stat_Mem_Image>
{
public:
    JpegTables(const uint8_t* data, uint64_t size);
    virtual bool HasTables() const { return Data.GetSize() != 0; }
    const uint8_t* GetData() const { return Data.GetDataPtr(); }
    uint64_t GetSize() const { return Data.GetSize(); }

private:
    ArrayPOD<uint8_t> Data;
};

class JpegDecoder
{
public:
    virtual ~JpegDecoder() {}
    virtual void ResetInputBuffer() = 0;
    // Reads the image header when not read yet and starts decompression.
    virtual bool StartImage() = 0;
    // Reads the image header when not read yet, without starting decompression: GetSize then answers
    // the image's size. The checks libjpeg makes at the start (tables present, colour conversion)
    // wait for StartImage.
    virtual bool ReadHeader() = 0;
    // The header and RGB output selected, without starting libjpeg's output (coefficient access).
    virtual bool StartRawImage() = 0;
    virtual bool FinishImage() = 0;
    virtual bool AbortImage() = 0;
    // Output size, meaningful once the header is read.
    virtual ImageSize GetSize() const = 0;
    // One RGB row (3 x width bytes) into dest.
    virtual bool ReadScanline(uint8_t* dest) = 0;
    virtual bool ReadRawData(void** coefficients) = 0;
    virtual void* GetCInfo() = 0;
    virtual bool HasError() const = 0;
    // Whether the construction's header step succeeded.
    virtual bool IsReady() const = 0;
    // The rest of the datastream comes from file (tables read from memory, image in a file).
    virtual bool SetInputFile(File* file) = 0;
    virtual const char* GetErrorMessage() const = 0;
    // The pixel layout libjpeg writes from the next start: 3 (the default), 4, 1 or 2; others give 3.
    // Writing the destination's layout directly saves a conversion per row.
    virtual void SetOutputFormat(uint32_t format) = 0;
    // The layout of the rows ReadScanline gives.
    virtual uint32_t GetOutputFormat() const = 0;

    static void* operator new(std::size_t size) noexcept { return Memory::Alloc(size); }
    static void operator delete(void* p) noexcept { Memory::Free(p); }
};

// Decoders over libjpeg. Null when the header step failed or an error was taken.
// Header read, decompression started with rows of outputFormat (see SetOutputFormat).
JpegDecoder* CreateJpegDecoderFromFile(File* file, uint32_t outputFormat = Image_R8G8B8);
JpegDecoder* CreateJpegDecoderFromMemory(const uint8_t* data, uint64_t size); // tables-first header
JpegDecoder* CreateJpegTablesDecoderFromFile(File* file); // tables-first header over a file

// The image size in the header of a datastream in memory (tables first, as a memory decoder reads it):
// the quick walk below when it answers, else libjpeg's header read alone (no decompression start,
// the decoder on the stack); false when libjpeg refuses the header.
bool ReadJpegSizeFromMemory(const uint8_t* data, uint64_t size, ImageSize* out);

// A bounded walk over the marker segments of a datastream read tables-first, up to the first scan
// header: the frame size when the stream is laid out so plainly that libjpeg's header read would
// give the same (the picture budget applied to the size bytes) (SOI; whole DQT, DHT, DRI, APPn and COM
// segments; at most one tables-only stream ended by EOI; one 8-bit frame header within the size limit; a scan
// header naming its components). False means "ask libjpeg", never "invalid"; libjpeg still checks everything
// when it decodes. fileStart: the bytes begin a file source, which reads FF D9 FF D8 as an empty stream.
bool ScanJpegFrameSize(const uint8_t* data, uint64_t size, bool fileStart, ImageSize* out);

// Rows of decoder (in its output format) into the first plane of data, converted to destFormat;
// deletes decoder. True when
// every row was stored (no rows: true).
bool DecodeJpegRows(uint32_t destFormat, JpegDecoder* decoder, ImageData* data, CopyScanlineFunc copy,
                    void* arg);

class JpegFileImageSource : public FileImageSource
{
public:
    JpegFileImageSource(File* file, uint32_t format, uint64_t length, JpegTables* tables, bool tablesFirst);
    ~JpegFileImageSource() override;

    // The header step (the size); format 0 becomes 3. Every decode opens its own decoder.
    bool Initialize();
    unsigned GetMipmapCount() const override { return 1; }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;
    Image* CreateImage(const ImageCreateArgs& args) override;

private:
    // A decoder over the file at its position, started, writing rows of the given format.
    JpegDecoder* OpenDecoder(uint32_t rowFormat) const;

    JpegTables* pTables; // counted
    bool TablesFirst;
};

class JpegMemoryImage : public MemoryBufferImageSource
{
public:
    JpegMemoryImage(uint32_t format, ImageSize size, uint32_t use, ImageUpdateSync* updateSync, File* file,
                    int64_t position, uint64_t length, JpegTables* tables, bool tablesFirst);
    ~JpegMemoryImage() override;
    // The size from the kept bytes' header, read as the file source would read it; false when
    // libjpeg refuses the header.
    bool ReadSize();
    // A new decoder over the kept bytes for every decode.
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;

private:
    JpegTables* pTables; // counted
    bool TablesFirst;
};

// The JPEG bytes of an image that keeps them in memory (the loader's JPEG-with-alpha images). The
// wrapper's header step fills in the size and, when it is 0, the format (3).
struct JpegSourceRecord
{
    const uint8_t* pData = nullptr;
    uint64_t DataSize = 0;
    ImageSize Size;
    uint32_t Format = 0;
};

// An image source over such an image: its queries and decode answer the wrapped image's, and the
// decoder its header step started waits for the wrapped image's decode to take it.
class JpegImageSourceWrapper : public ImageSource
{
public:
    // Keeps a reference to wrapped; record must live as long as the wrapper.
    JpegImageSourceWrapper(ImageBase* wrapped, JpegSourceRecord* record);
    ~JpegImageSourceWrapper() override;

    // A decoder over the record's bytes, started; false when there are no bytes or libjpeg refuses.
    bool Initialize();
    uint32_t GetFormat() const override { return pWrapped->GetFormat(); }
    ImageSize GetSize() const override { return pWrapped->GetSize(); }
    unsigned GetMipmapCount() const override { return pWrapped->GetMipmapCount(); }
    uint32_t GetUse() const override { return pWrapped->GetUse(); }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override
    {
        return pWrapped->Decode(dest, copy, arg);
    }
    // The started decoder, handed over once (the caller deletes it); null afterwards.
    JpegDecoder* TakeDecoder();

private:
    ImageBase* pWrapped; // counted
    JpegSourceRecord* pRecord;
    JpegDecoder* pDecoder = nullptr;
};

// The reader handler (file format 2).
class JpegImageFileReader : public ImageFileReader
{
public:
    static JpegImageFileReader* GetInstance();

    uint32_t GetFormat() const override { return ImageFile_JPEG; }
    // FF D8, whatever follows.
    bool MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const override;
    ImageSource* Read(File* file, const ImageCreateArgs& args) const override;

    // A source over the file's next length bytes; DefineBits passes its tables, DefineBitsJPEG2 the
    // tables-first flag.
    virtual ImageSource* ReadStream(File* file, const ImageCreateArgs& args, JpegTables* tables,
                                    uint64_t length, bool tablesFirst) const;
    // ReadStream, then the source's CreateImage with the same arguments. An image that keeps the bytes
    // reads the file's next length bytes once and takes its size from them: the header must lie within
    // them.
    virtual Image* ReadStreamImage(File* file, const ImageCreateArgs& args, JpegTables* tables,
                                   uint64_t length, bool tablesFirst) const;
    // An image holding the file's next length bytes (format 3, no tables); null when they cannot be read.
    virtual MemoryBufferImageSource* CreateMemoryImage(File* file, const ImageCreateArgs& args,
                                                       ImageSize size, uint64_t length) const;
    // A wrapper whose header step succeeded; null when it failed.
    virtual JpegImageSourceWrapper* WrapSource(ImageBase* wrapped, JpegSourceRecord* record) const;
    virtual JpegDecoder* CreateDecoderFromFile(File* file) const { return CreateJpegDecoderFromFile(file); }
    virtual JpegDecoder* CreateDecoderFromMemory(const uint8_t* data, uint64_t size) const
    {
        return CreateJpegDecoderFromMemory(data, size);
    }
    virtual bool ReadSizeFromMemory(const uint8_t* data, uint64_t size, ImageSize* out) const
    {
        return ReadJpegSizeFromMemory(data, size, out);
    }
    virtual JpegDecoder* CreateTablesDecoder(File* file) const
    {
        return CreateJpegTablesDecoderFromFile(file);
    }
};

} // namespace Lodestone::Render

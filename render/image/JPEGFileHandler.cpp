#include "render/image/JPEGFileHandler.h"

#include "kernel/File.h"
#include "kernel/MemoryFile.h"
#include "render/TextureManager.h"
#include "render/image/RawImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, which it needs: the message codes.
#include <jerror.h>

namespace Lodestone::Render
{
namespace
{

constexpr int ReadyState = 202; // libjpeg's global state once an image header has been read
constexpr uint32_t FileBufferSize = 2048;
// libjpeg's own work memory (coefficient buffers of progressive images) is bounded; past it the
// decode fails rather than asking for backing store.
#ifdef LS_FUZZ_BUILD
constexpr long MaxLibjpegMemory = 64L << 20;
#else
constexpr long MaxLibjpegMemory = 1L << 30;
#endif

const JOCTET FakeEndOfImage[2] = {0xFF, JPEG_EOI};

J_COLOR_SPACE colorSpaceFor(uint32_t format)
{
    switch (format)
    {
    case Image_B8G8R8:
        return JCS_EXT_BGR;
    case Image_R8G8B8A8:
        return JCS_EXT_RGBA;
    case Image_B8G8R8A8:
        return JCS_EXT_BGRA;
    default:
        return JCS_RGB;
    }
}

uint32_t outputFormatFor(uint32_t format)
{
    switch (format & ImageFormat_CodeMask)
    {
    case Image_B8G8R8:
    case Image_R8G8B8A8:
    case Image_B8G8R8A8:
        return format & ImageFormat_CodeMask;
    default:
        return Image_R8G8B8;
    }
}

struct ErrorHandler
{
    jpeg_error_mgr Manager; // first: libjpeg's err pointer is this handler
    char Message[200];
    jmp_buf Jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    text[0] = 0;
    cinfo->err->format_message(cinfo, text);
    std::snprintf(handler->Message, sizeof(handler->Message), "%s", text);
    longjmp(handler->Jump, 1);
}

// Warnings (corrupt data that libjpeg works around) are kept like errors, never printed.
void outputMessage(j_common_ptr cinfo)
{
    auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    text[0] = 0;
    cinfo->err->format_message(cinfo, text);
    std::snprintf(handler->Message, sizeof(handler->Message), "%s", text);
}

// libjpeg pads a scan whose data is missing with zeros and carries on with a warning, so a few bytes
// claiming a huge frame cost seconds and the picture is mostly made up: when the entropy decoder
// needs bits past the datastream's end (its end marker, or the one the sources make up when the bytes
// run out) the decode fails instead. A stream that only lacks its end marker, or another marker met
// inside the data (corrupt bytes), stays a warning as before.
void emitMessage(j_common_ptr cinfo, int level)
{
    jpeg_error_mgr* err = cinfo->err;
    if (level < 0 && err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == JPEG_EOI)
    {
        auto* handler = reinterpret_cast<ErrorHandler*>(err);
        std::snprintf(handler->Message, sizeof(handler->Message), "Premature end of JPEG data");
        longjmp(handler->Jump, 1);
    }
    // libjpeg's own rule: the first warning and traces up to the trace level are output.
    if (level < 0)
    {
        if (err->num_warnings == 0 || err->trace_level >= 3) err->output_message(cinfo);
        err->num_warnings++;
    }
    else if (err->trace_level >= level)
        err->output_message(cinfo);
}

// Called as libjpeg works through the input; past the scan bound the datastream fails like any
// libjpeg error.
void progressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= MaxJpegScans) return;
    auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
    std::snprintf(handler->Message, sizeof(handler->Message), "More than %d scans", MaxJpegScans);
    longjmp(handler->Jump, 1);
}

struct FileSource
{
    jpeg_source_mgr Manager; // first: libjpeg's src pointer is this source
    File* pFile;             // counted
    bool StartOfFile;
    bool AtEnd; // the buffer holds the fake end marker
    JOCTET Buffer[FileBufferSize];
};

struct MemorySource
{
    jpeg_source_mgr Manager;
    File* pFile; // always null: both sources are released alike
    bool StartOfFile;
};

// Room for either source where the caller keeps it (a header read on the stack takes no heap block).
union SourceStorage
{
    FileSource File;
    MemorySource Memory;
};

void initFileSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<FileSource*>(cinfo->src)->StartOfFile = true;
}

boolean fillFileBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    int got = src->pFile ? src->pFile->Read(src->Buffer, int(FileBufferSize)) : 0;
    src->AtEnd = got <= 0;
    if (got <= 0)
    {
        // Nothing at all: suspend, and the header read fails. Later: the stream ends here.
        if (src->StartOfFile) return FALSE;
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        got = 2;
    }
    // Some writers put an empty datastream (FF D9 FF D8) first: read it as SOI, EOI, a tables-only
    // stream that the image's own header then follows.
    if (src->StartOfFile && got >= 4 && src->Buffer[0] == 0xFF && src->Buffer[1] == 0xD9 &&
        src->Buffer[2] == 0xFF && src->Buffer[3] == 0xD8)
    {
        src->Buffer[1] = 0xD8;
        src->Buffer[3] = 0xD9;
    }
    src->Manager.next_input_byte = src->Buffer;
    src->Manager.bytes_in_buffer = size_t(got);
    src->StartOfFile = false;
    return TRUE;
}

// A skip past the end of the file stops inside the fake end marker: a hostile length costs one
// pass over the file, not a loop over the count.
void skipFileData(j_decompress_ptr cinfo, long count)
{
    if (count < 1) return;
    auto* file = reinterpret_cast<FileSource*>(cinfo->src);
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer))
    {
        count -= long(src->bytes_in_buffer);
        if (!fillFileBuffer(cinfo))
        {
            src->next_input_byte = FakeEndOfImage;
            src->bytes_in_buffer = 2;
            return;
        }
        if (file->AtEnd) return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}
void initMemorySource(j_decompress_ptr) {}

boolean fillMemoryBuffer(j_decompress_ptr cinfo)
{
    cinfo->src->next_input_byte = FakeEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void skipMemoryData(j_decompress_ptr cinfo, long count)
{
    if (count < 1) return;
    jpeg_source_mgr* src = cinfo->src;
    if (count > long(src->bytes_in_buffer))
        fillMemoryBuffer(cinfo);
    else
    {
        src->next_input_byte += count;
        src->bytes_in_buffer -= size_t(count);
    }
}

class JpegLibDecoder final : public JpegDecoder
{
public:
    enum : uint8_t
    {
        Flag_Started = 0x1,
        Flag_Error = 0x2,
        Flag_Ready = 0x4,
    };
    enum class Mode
    {
        File,       // header read and decompression started
        FileHeader, // header read only
        FileTables, // tables-first header over a file
        Memory,     // tables-first header over a memory block
    };

    // storage, when given, holds the input source instead of a heap block; it outlives the decoder.
    JpegLibDecoder(Mode mode, File* file, const uint8_t* data, uint64_t size, uint32_t outputFormat,
                   SourceStorage* storage = nullptr)
        : pStorage(storage), NextFormat(outputFormatFor(outputFormat))
    {
        std::memset(&CInfo, 0, sizeof(CInfo));
        std::memset(&Handler, 0, sizeof(Handler));
        CInfo.err = jpeg_std_error(&Handler.Manager);
        Handler.Manager.error_exit = errorExit;
        Handler.Manager.output_message = outputMessage;
        Handler.Manager.emit_message = emitMessage;
        if (!Create()) return;
        if (mode == Mode::Memory)
            AttachMemory(data, size);
        else
            AttachFile(file);
        if (!CInfo.src) return;
        const bool ok = mode == Mode::File         ? StartImage()
                        : mode == Mode::FileHeader ? ReadHeader()
                                                   : ReadTablesHeader();
        if (ok) Flags |= Flag_Ready;
    }

    ~JpegLibDecoder() override
    {
        if (Flags & Flag_Started) FinishImage();
        DropSource();
        if (Created && !(Flags & Flag_Error)) jpeg_destroy_decompress(&CInfo);
    }

    void ResetInputBuffer() override
    {
        if (CInfo.src)
        {
            CInfo.src->bytes_in_buffer = 0;
            CInfo.src->next_input_byte = nullptr;
        }
    }

    bool StartImage() override
    {
        if (Flags & Flag_Error) return false;
        if (setjmp(Handler.Jump)) return TakeError();
        if (!ReadImageHeader()) return TakeError();
        CInfo.out_color_space = colorSpaceFor(NextFormat);
        jpeg_start_decompress(&CInfo);
        StartedFormat = NextFormat;
        Flags |= Flag_Started;
        return true;
    }

    bool ReadHeader() override
    {
        if (Flags & Flag_Error) return false;
        if (Flags & Flag_Started) return true;
        if (setjmp(Handler.Jump)) return TakeError();
        if (!ReadImageHeader()) return TakeError();
        jpeg_calc_output_dimensions(&CInfo);
        return true;
    }

    bool StartRawImage() override
    {
        if (Flags & Flag_Error) return false;
        if (setjmp(Handler.Jump)) return TakeError();
        if (!ReadImageHeader()) return TakeError();
        CInfo.out_color_space = colorSpaceFor(NextFormat);
        StartedFormat = NextFormat;
        Flags |= Flag_Started;
        return true;
    }

    bool FinishImage() override
    {
        if (Flags & Flag_Error) return false;
        if (!(Flags & Flag_Started)) return true;
        if (setjmp(Handler.Jump)) return TakeError();
        // Rows left unread (a failed decode) would make finishing an error: abandon those.
        if (CInfo.output_scanline < CInfo.output_height)
            jpeg_abort_decompress(&CInfo);
        else
            jpeg_finish_decompress(&CInfo);
        Flags &= uint8_t(~Flag_Started);
        return true;
    }

    bool AbortImage() override
    {
        if (Flags & Flag_Error) return false;
        if (!(Flags & Flag_Started)) return true;
        if (setjmp(Handler.Jump)) return TakeError();
        jpeg_abort_decompress(&CInfo);
        Flags &= uint8_t(~Flag_Started);
        return true;
    }

    ImageSize GetSize() const override
    {
        if (Flags & Flag_Error) return {};
        return {CInfo.output_width, CInfo.output_height};
    }

    bool ReadScanline(uint8_t* dest) override
    {
        if ((Flags & Flag_Error) || !(Flags & Flag_Started)) return false;
        if (setjmp(Handler.Jump)) return TakeError();
        JSAMPROW row = dest;
        return jpeg_read_scanlines(&CInfo, &row, 1) == 1;
    }

    bool ReadRawData(void** coefficients) override
    {
        if (Flags & Flag_Error) return false;
        if (setjmp(Handler.Jump)) return TakeError();
        *coefficients = jpeg_read_coefficients(&CInfo);
        return *coefficients != nullptr;
    }

    void* GetCInfo() override { return &CInfo; }
    bool HasError() const override { return (Flags & Flag_Error) != 0; }
    bool IsReady() const override { return (Flags & Flag_Ready) != 0; }
    const char* GetErrorMessage() const override { return Handler.Message; }
    void SetOutputFormat(uint32_t format) override { NextFormat = outputFormatFor(format); }
    uint32_t GetOutputFormat() const override { return StartedFormat; }

    bool SetInputFile(File* file) override
    {
        if (Flags & Flag_Error) return false;
        DropSource();
        AttachFile(file);
        return CInfo.src != nullptr;
    }

private:
    bool Create()
    {
        if (setjmp(Handler.Jump)) return false;
        jpeg_create_decompress(&CInfo);
        CInfo.mem->max_memory_to_use = MaxLibjpegMemory;
        Progress.progress_monitor = progressMonitor;
        CInfo.progress = &Progress;
        Created = true;
        return true;
    }

    // Called under a recovery point. An image header that libjpeg cannot deliver (no data, tables
    // only) or an image past the size limit is an error too.
    bool ReadImageHeader()
    {
        if (CInfo.global_state != ReadyState && jpeg_read_header(&CInfo, TRUE) != JPEG_HEADER_OK)
            return false;
        return WithinBudget();
    }

    // The picture's memory is bounded by the bytes that can reach libjpeg.
    bool WithinBudget() const
    {
        return IsWithinDataBudget(CInfo.image_width, CInfo.image_height, CoveredByJpeg(DataBytes));
    }

    bool ReadTablesHeader()
    {
        if (setjmp(Handler.Jump)) return TakeError();
        const int result = jpeg_read_header(&CInfo, FALSE);
        if (result == JPEG_SUSPENDED) return TakeError();
        if (result == JPEG_HEADER_OK && !WithinBudget()) return TakeError();
        return true;
    }

    // The libjpeg record is gone after an error.
    bool TakeError()
    {
        if (Created && !(Flags & Flag_Error)) jpeg_destroy_decompress(&CInfo);
        Flags = uint8_t((Flags & ~Flag_Started) | Flag_Error);
        return false;
    }

    void AttachFile(File* file)
    {
        if (!file) return;
        auto* src = pStorage ? &pStorage->File : static_cast<FileSource*>(Memory::Alloc(sizeof(FileSource)));
        if (!src) return;
        std::memset(src, 0, offsetof(FileSource, Buffer));
        src->Manager.init_source = initFileSource;
        src->Manager.fill_input_buffer = fillFileBuffer;
        src->Manager.skip_input_data = skipFileData;
        src->Manager.resync_to_restart = jpeg_resync_to_restart;
        src->Manager.term_source = termSource;
        src->pFile = file;
        file->AddRef();
        src->StartOfFile = true;
        CInfo.src = &src->Manager;
        const int64_t at = file->Tell64(), end = file->GetLength64();
        DataBytes += at >= 0 && end >= at ? uint64_t(end - at) : UnknownBytes;
    }

    void AttachMemory(const uint8_t* data, uint64_t size)
    {
        auto* src =
            pStorage ? &pStorage->Memory : static_cast<MemorySource*>(Memory::Alloc(sizeof(MemorySource)));
        if (!src) return;
        std::memset(src, 0, sizeof(MemorySource));
        src->Manager.next_input_byte = data;
        src->Manager.bytes_in_buffer = data ? size_t(size) : 0;
        src->Manager.init_source = initMemorySource;
        src->Manager.fill_input_buffer = fillMemoryBuffer;
        src->Manager.skip_input_data = skipMemoryData;
        src->Manager.resync_to_restart = jpeg_resync_to_restart;
        src->Manager.term_source = termSource;
        src->StartOfFile = true;
        CInfo.src = &src->Manager;
        DataBytes += data ? size : 0;
    }

    void DropSource()
    {
        if (!CInfo.src) return;
        // Both source records keep their file pointer right after libjpeg's manager.
        auto* src = reinterpret_cast<MemorySource*>(CInfo.src);
        if (src->pFile) src->pFile->Release();
        if (!pStorage) Memory::Free(src);
        CInfo.src = nullptr;
    }

    jpeg_decompress_struct CInfo;
    jpeg_progress_mgr Progress{};
    ErrorHandler Handler;
    SourceStorage* pStorage;
    uint8_t Flags = 0;
    bool Created = false;
    uint32_t NextFormat;                   // for the next start
    uint32_t StartedFormat = Image_R8G8B8; // of the rows being read
    // Every byte the sources attached so far hold (a file's from its position to its end).
    uint64_t DataBytes = 0;
    static constexpr uint64_t UnknownBytes = uint64_t(1) << 40;
};
static_assert(offsetof(FileSource, pFile) == offsetof(MemorySource, pFile));

JpegDecoder* handOut(JpegLibDecoder* decoder)
{
    if (decoder && (!decoder->IsReady() || decoder->HasError()))
    {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

// A decoder over the tables' bytes that continues with the image in file.
// The rows to ask libjpeg for: the destination's format when the copy asked for is just the listed
// conversion into it and libjpeg's colour conversion writes that layout itself (the same bytes without
// a second pass over each row); else the source's.
uint32_t rowFormatFor(const ImageData* dest, uint32_t format, ImageCopyFunc copy)
{
    if (!dest || !copy) return format;
    const uint32_t want = dest->Format & ImageFormat_CodeMask;
    if (want == format || outputFormatFor(want) != want || outputFormatFor(format) != format) return format;
    return copy == FindScanlineConvertFunc(want, format) ? want : format;
}

JpegDecoder* tablesThenFile(JpegTables* tables, File* file)
{
    JpegDecoder* decoder = CreateJpegDecoderFromMemory(tables->GetData(), tables->GetSize());
    if (decoder && !decoder->SetInputFile(file))
    {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

uint32_t be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// A DHT segment's tables, each whole, with indices libjpeg takes.
bool huffmanSegmentOk(const uint8_t* q, uint32_t left)
{
    while (left > 16)
    {
        const uint8_t index = q[0];
        uint32_t count = 0;
        for (int i = 1; i <= 16; ++i)
            count += q[i];
        left -= 17;
        if (count > 256 || count > left || (index & 0xEF) > 3) return false;
        q += 17 + count;
        left -= count;
    }
    return left == 0;
}

// A DQT segment of whole 8- or 16-bit tables with indices libjpeg takes.
bool quantSegmentOk(const uint8_t* q, uint32_t left)
{
    while (left > 0)
    {
        const unsigned precision = q[0] >> 4, index = q[0] & 15;
        const uint32_t bytes = 1 + 64 * (precision + 1);
        if (precision > 1 || index > 3 || left < bytes) return false;
        q += bytes;
        left -= bytes;
    }
    return true;
}

// The size from the quick walk over the first bytes at file's position (a buffer's worth, no more than
// length when it is known), read tables-first; the file is sought back.
bool scanFileFrameSize(File* file, uint64_t length, ImageSize* size)
{
    uint8_t buffer[FileBufferSize];
    const int want = int(length && length < sizeof(buffer) ? length : sizeof(buffer));
    const int64_t at = file->Tell64();
    const int got = file->Read(buffer, want);
    const bool ok = got > 0 && ScanJpegFrameSize(buffer, uint64_t(got), true, size);
    file->Seek64(at, File::SeekSet);
    return ok;
}

// The size in the header of the datastream at file's position (after the tables when given): the
// quick walk for a tables-first stream without shared tables, else libjpeg's header read with the
// decoder and its input buffer on the stack. False when libjpeg refuses the header.
bool readFileHeaderSizeAnyData(File* file, JpegTables* tables, bool tablesFirst, uint64_t length,
                               ImageSize* size)
{
    const bool shared = tables && tables->HasTables();
    if (!shared && tablesFirst && scanFileFrameSize(file, length, size)) return true;
    SourceStorage storage;
    if (shared)
    {
        JpegLibDecoder decoder(JpegLibDecoder::Mode::Memory, nullptr, tables->GetData(), tables->GetSize(),
                               Image_R8G8B8, &storage);
        if (!decoder.IsReady() || decoder.HasError() || !decoder.SetInputFile(file) || !decoder.ReadHeader())
            return false;
        *size = decoder.GetSize();
        return true;
    }
    JpegLibDecoder decoder(tablesFirst ? JpegLibDecoder::Mode::FileTables : JpegLibDecoder::Mode::FileHeader,
                           file, nullptr, 0, Image_R8G8B8, &storage);
    if (!decoder.IsReady() || decoder.HasError() || !decoder.ReadHeader()) return false;
    *size = decoder.GetSize();
    return true;
}

// The same, and within the picture budget for the stream's bytes: length, or the rest of the file.
bool readFileHeaderSize(File* file, JpegTables* tables, bool tablesFirst, uint64_t length, ImageSize* size)
{
    if (!file || !file->IsValid()) return false;
    const int64_t at = file->Tell64(), end = file->GetLength64();
    const uint64_t bytes = length ? length : at >= 0 && end >= at ? uint64_t(end - at) : 0;
    return readFileHeaderSizeAnyData(file, tables, tablesFirst, length, size) &&
           IsWithinDataBudget(size->Width, size->Height, CoveredByJpeg(bytes));
}

} // namespace

bool ScanJpegFrameSize(const uint8_t* data, uint64_t size, bool fileStart, ImageSize* out)
{
    if (!data) return false;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    bool sawEnd = false; // one tables-only stream may come first
    // The file source reads FF D9 FF D8 at the start as an empty stream.
    if (fileStart && size >= 4 && p[0] == 0xFF && p[1] == 0xD9 && p[2] == 0xFF && p[3] == 0xD8)
    {
        p += 4;
        sawEnd = true;
    }
    if (end - p < 2 || p[0] != 0xFF || p[1] != 0xD8) return false;
    p += 2;
    uint8_t ids[4];
    uint32_t components = 0, width = 0, height = 0;
    for (;;)
    {
        if (end - p < 2 || p[0] != 0xFF) return false;
        const uint8_t marker = p[1];
        p += 2;
        if (marker == 0xD9)
        {
            if (sawEnd || components || end - p < 2 || p[0] != 0xFF || p[1] != 0xD8) return false;
            sawEnd = true;
            p += 2;
            continue;
        }
        if (end - p < 2) return false;
        const uint32_t length = be16(p);
        if (length < 2 || uint64_t(end - p) < length) return false;
        const uint8_t* seg = p + 2;
        const uint32_t n = length - 2;
        switch (marker)
        {
        case 0xC0: // baseline, extended, progressive; the arithmetic-coded two
        case 0xC1:
        case 0xC2:
        case 0xC9:
        case 0xCA:
        {
            if (components || n < 6) return false;
            const uint32_t count = seg[5];
            if (seg[0] != 8 || count < 1 || count > 4 || n != 6 + 3 * count) return false;
            height = be16(seg + 1);
            width = be16(seg + 3);
            // The budget as libjpeg's header read applies it to these bytes.
            if (!width || !height || !IsWithinDataBudget(width, height, CoveredByJpeg(size))) return false;
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint8_t* c = seg + 6 + 3 * i;
                const unsigned h = c[1] >> 4, v = c[1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4) return false;
                for (uint32_t j = 0; j < i; ++j)
                    if (ids[j] == c[0]) return false;
                ids[i] = c[0];
            }
            components = count;
            break;
        }
        case 0xC4:
            if (!huffmanSegmentOk(seg, n)) return false;
            break;
        case 0xDB:
            if (!quantSegmentOk(seg, n)) return false;
            break;
        case 0xDD: // restart interval
            if (n != 2) return false;
            break;
        case 0xDA:
        {
            if (!components || n < 1) return false;
            const uint32_t count = seg[0];
            if (count < 1 || count > 4 || n != 4 + 2 * count) return false;
            bool used[4] = {};
            for (uint32_t k = 0; k < count; ++k)
            {
                uint32_t i = 0;
                while (i < components && ids[i] != seg[1 + 2 * k])
                    ++i;
                if (i == components || used[i]) return false;
                used[i] = true;
            }
            *out = {width, height};
            return true;
        }
        default:
            // Application segments and comments are skipped; any other marker is libjpeg's to judge.
            if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) return false;
            break;
        }
        p += length;
    }
}

bool ReadJpegSizeFromMemory(const uint8_t* data, uint64_t size, ImageSize* out)
{
    if (!data || size == 0) return false;
    if (ScanJpegFrameSize(data, size, false, out)) return true;
    SourceStorage storage;
    JpegLibDecoder decoder(JpegLibDecoder::Mode::Memory, nullptr, data, size, Image_R8G8B8, &storage);
    if (!decoder.IsReady() || decoder.HasError() || !decoder.ReadHeader()) return false;
    *out = decoder.GetSize();
    return true;
}

JpegTables::JpegTables(const uint8_t* data, uint64_t size)
{
    if (data && size && Data.Resize(size) && Data.GetSize() == size)
        std::memcpy(Data.GetDataPtr(), data, size);
}

JpegDecoder* CreateJpegDecoderFromFile(File* file, uint32_t outputFormat)
{
    if (!file || !file->IsValid()) return nullptr;
    return handOut(new JpegLibDecoder(JpegLibDecoder::Mode::File, file, nullptr, 0, outputFormat));
}

JpegDecoder* CreateJpegDecoderFromMemory(const uint8_t* data, uint64_t size)
{
    if (!data || size == 0) return nullptr;
    return handOut(new JpegLibDecoder(JpegLibDecoder::Mode::Memory, nullptr, data, size, Image_R8G8B8));
}

JpegDecoder* CreateJpegTablesDecoderFromFile(File* file)
{
    if (!file || !file->IsValid()) return nullptr;
    return handOut(new JpegLibDecoder(JpegLibDecoder::Mode::FileTables, file, nullptr, 0, Image_R8G8B8));
}

bool DecodeJpegRows(uint32_t destFormat, JpegDecoder* decoder, ImageData* data, CopyScanlineFunc copy,
                    void* arg)
{
    if (!decoder) return false;
    const ImageSize size = decoder->GetSize();
    alignas(16) uint8_t buffer[4096];
    ImageScanlineBuffer scan(decoder->GetOutputFormat(), size.Width, destFormat, buffer, sizeof(buffer));
    ImagePlane plane;
    bool ok = !decoder->HasError();
    if (ok && size.Height)
    {
        // The destination must hold every row.
        ok = scan.IsValid() && data && data->GetPlane(0, &plane) && plane.pData &&
             plane.Width >= size.Width && plane.Height >= size.Height;
        // Rows that need neither a conversion nor a copy of the caller's go straight into the plane.
        const bool direct =
            copy == CopyScanlineDefault && !scan.GetConverted() && plane.Pitch >= scan.GetReadSize();
        for (uint32_t y = 0; ok && y < size.Height; ++y)
        {
            uint8_t* row = plane.pData + y * plane.Pitch;
            ok = decoder->ReadScanline(direct ? row : scan.GetData());
            if (ok && !direct) scan.StoreScanline(row, nullptr, copy, arg);
        }
    }
    delete decoder;
    return ok;
}

// --- File source ---

JpegFileImageSource::JpegFileImageSource(File* file, uint32_t format, uint64_t length, JpegTables* tables,
                                         bool tablesFirst)
    : FileImageSource(file, format, length), pTables(tables), TablesFirst(tablesFirst)
{
    if (pTables) pTables->AddRef();
}

JpegFileImageSource::~JpegFileImageSource()
{
    if (pTables) pTables->Release();
}

JpegDecoder* JpegFileImageSource::OpenDecoder(uint32_t rowFormat) const
{
    // Rows come in the format asked for when libjpeg can write it (0: 3, decided by Initialize).
    const uint32_t format = rowFormat ? rowFormat : Image_R8G8B8;
    JpegDecoder* decoder = nullptr;
    if (pTables && pTables->HasTables())
        decoder = tablesThenFile(pTables, pFile);
    else if (TablesFirst)
        decoder = CreateJpegTablesDecoderFromFile(pFile);
    else
        return CreateJpegDecoderFromFile(pFile, format);
    if (decoder)
    {
        decoder->SetOutputFormat(format);
        decoder->StartImage();
    }
    return decoder;
}

bool JpegFileImageSource::Initialize()
{
    // Only the header, for the size: libjpeg's decoder set-up waits for a decode, which images that
    // keep the file's bytes never make here. A header that fails shows now: no image is better than
    // one of size 0 that decodes "fine".
    ImageSize size;
    if (!readFileHeaderSize(pFile, pTables, TablesFirst, Length, &size)) return false;
    Width = size.Width;
    Height = size.Height;
    if (Format == 0) Format = Image_R8G8B8;
    return true;
}

bool JpegFileImageSource::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    if (!SeekToSource()) return false;
    const uint32_t rows = rowFormatFor(dest, Format, copy);
    JpegDecoder* decoder = OpenDecoder(rows);
    if (!decoder) return false;
    return DecodeJpegRows(rows, decoder, dest, rows == Format ? copy : CopyScanlineDefault, arg);
}

Image* JpegFileImageSource::CreateImage(const ImageCreateArgs& args)
{
    if (!KeepsFileBytes(args)) return ImageSource::CreateImage(args);
    auto* image = new (args.GetHeap()) JpegMemoryImage(Format, GetSize(), args.Use, args.GetUpdateSync(),
                                                       pFile, FilePos, Length, pTables, TablesFirst);
    if (image && image->GetFormat() == 0)
    {
        image->Release();
        return nullptr;
    }
    return image;
}

// --- Delayed image ---

JpegMemoryImage::JpegMemoryImage(uint32_t format, ImageSize size, uint32_t use, ImageUpdateSync* updateSync,
                                 File* file, int64_t position, uint64_t length, JpegTables* tables,
                                 bool tablesFirst)
    : MemoryBufferImageSource(format, size, use, updateSync, file, position, length),
      pTables(tables && tables->HasTables() ? tables : nullptr), TablesFirst(tablesFirst)
{
    if (pTables) pTables->AddRef();
}

JpegMemoryImage::~JpegMemoryImage()
{
    if (pTables) pTables->Release();
}

bool JpegMemoryImage::ReadSize()
{
    const uint64_t size = FileData.GetSize();
    if (!FileData.GetDataPtr() || size == 0 || size > 0x7FFFFFFF) return false;
    ImageSize read;
    if (!pTables && TablesFirst && ScanJpegFrameSize(FileData.GetDataPtr(), size, true, &read))
    {
        Size = read;
        return true;
    }
    MemoryFile file(FilePath.GetSize() ? FilePath : String("memory"), FileData.GetDataPtr(), int(size));
    if (!readFileHeaderSize(&file, pTables, TablesFirst, size, &read)) return false;
    Size = read;
    return true;
}

bool JpegMemoryImage::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    const uint64_t size = FileData.GetSize();
    if (!FileData.GetDataPtr() || size == 0 || size > 0x7FFFFFFF) return false;
    // The file's count never reaches zero: decoders take and drop references of their own.
    MemoryFile file(FilePath, FileData.GetDataPtr(), int(size));
    JpegDecoder* decoder = nullptr;
    if (pTables)
        decoder = tablesThenFile(pTables, &file);
    else if (TablesFirst)
        // As the source read them: a file source takes an FF D9 FF D8 start for an empty stream.
        decoder = CreateJpegTablesDecoderFromFile(&file);
    else
        decoder = CreateJpegDecoderFromMemory(FileData.GetDataPtr(), size);
    if (!decoder) return false;
    const uint32_t rows = rowFormatFor(dest, Format, copy);
    decoder->SetOutputFormat(rows);
    decoder->StartImage();
    return DecodeJpegRows(rows, decoder, dest, rows == Format ? copy : CopyScanlineDefault, arg);
}

// --- Wrapper of a loader's image ---

JpegImageSourceWrapper::JpegImageSourceWrapper(ImageBase* wrapped, JpegSourceRecord* record)
    : pWrapped(wrapped), pRecord(record)
{
    pWrapped->AddRef();
}

JpegImageSourceWrapper::~JpegImageSourceWrapper()
{
    delete pDecoder;
    pWrapped->Release();
}

bool JpegImageSourceWrapper::Initialize()
{
    if (!pRecord->pData || pRecord->DataSize == 0) return false;
    pDecoder = CreateJpegDecoderFromMemory(pRecord->pData, pRecord->DataSize);
    if (!pDecoder || !pDecoder->StartImage() || pDecoder->HasError()) return false;
    pRecord->Size = pDecoder->GetSize();
    if (pRecord->Format == 0) pRecord->Format = Image_R8G8B8;
    return true;
}

JpegDecoder* JpegImageSourceWrapper::TakeDecoder()
{
    JpegDecoder* d = pDecoder;
    pDecoder = nullptr;
    return d;
}

// --- Reader handler ---

JpegImageFileReader* JpegImageFileReader::GetInstance()
{
    static JpegImageFileReader instance;
    return &instance;
}

bool JpegImageFileReader::MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const
{
    uint8_t buffer[2];
    const uint8_t* bytes = ReadHeaderBytes(file, headerBytes, headerLength, buffer, 2);
    return bytes && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

ImageSource* JpegImageFileReader::Read(File* file, const ImageCreateArgs& args) const
{
    return ReadStream(file, args, nullptr, 0, false);
}

ImageSource* JpegImageFileReader::ReadStream(File* file, const ImageCreateArgs& args, JpegTables* tables,
                                             uint64_t length, bool tablesFirst) const
{
    if (!file || !file->IsValid()) return nullptr;
    auto* source = new JpegFileImageSource(file, args.Format, length, tables, tablesFirst);
    if (!source) return nullptr;
    if (!source->Initialize())
    {
        source->Release();
        return nullptr;
    }
    return source;
}

Image* JpegImageFileReader::ReadStreamImage(File* file, const ImageCreateArgs& args, JpegTables* tables,
                                            uint64_t length, bool tablesFirst) const
{
    if (!file || !file->IsValid()) return nullptr;
    // The source's format once its header is read.
    const uint32_t format = args.Format ? args.Format : Image_R8G8B8;
    if (length == 0 || !FileImageSource::KeepsFileBytes(args, format))
    {
        ImageSource* source = ReadStream(file, args, tables, length, tablesFirst);
        if (!source) return nullptr;
        Image* image = source->CreateImage(args);
        source->Release();
        return image;
    }
    // Without shared tables a stream libjpeg takes starts FF D8 (or FF D9 FF D8, read as an empty
    // stream first): other bytes are refused before a block is taken for them.
    if (!(tables && tables->HasTables()))
    {
        uint8_t start[4] = {};
        const int64_t at = file->Tell64();
        const int got = file->Read(start, 4);
        if (file->Seek64(at, File::SeekSet) != at || got < 2 || start[0] != 0xFF) return nullptr;
        if (start[1] != 0xD8 && !(got == 4 && start[1] == 0xD9 && start[2] == 0xFF && start[3] == 0xD8))
            return nullptr;
    }
    auto* image = new (args.GetHeap()) JpegMemoryImage(format, ImageSize(), args.Use, args.GetUpdateSync(),
                                                       file, file->Tell64(), length, tables, tablesFirst);
    if (image && (image->GetFormat() == 0 || !image->ReadSize()))
    {
        image->Release();
        return nullptr;
    }
    return image;
}

JpegImageSourceWrapper* JpegImageFileReader::WrapSource(ImageBase* wrapped, JpegSourceRecord* record) const
{
    if (!wrapped || !record) return nullptr;
    auto* wrapper = new JpegImageSourceWrapper(wrapped, record);
    if (wrapper && !wrapper->Initialize())
    {
        wrapper->Release();
        return nullptr;
    }
    return wrapper;
}

MemoryBufferImageSource* JpegImageFileReader::CreateMemoryImage(File* file, const ImageCreateArgs& args,
                                                                ImageSize size, uint64_t length) const
{
    if (!file || !file->IsValid() || length == 0) return nullptr;
    auto* image = new (args.GetHeap()) JpegMemoryImage(Image_R8G8B8, size, args.Use, args.GetUpdateSync(),
                                                       file, file->Tell64(), length, nullptr, true);
    if (image && image->GetFormat() == 0)
    {
        image->Release();
        return nullptr;
    }
    return image;
}

} // namespace Lodestone::Render

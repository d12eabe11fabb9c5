/*
 * Reads PNG streams through libpng into 8-bit RGB or RGBA rows and writes images back out as PNG.
 * A reader checks the signature, opens libpng on the header, and hands each row to a scanline
 * buffer that converts it to the format asked for. Every decode ends by closing libpng, so the
 * next one seeks back to the remembered start and reads the header again. File sources keep one
 * reader for their lifetime, while images that hold the encoded bytes build a new one per decode.
 * libpng failures arrive as long jumps, so each stretch of libpng calls arms its own recovery
 * point and turns a failure into false.
 */
#include "render/image/PNGFileHandler.h"

#include "kernel/File.h"
#include "kernel/MemoryFile.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace Lodestone::Render
{
namespace
{

constexpr double ScreenGamma = 2.2;

// File takes an int length, so anything above 0x7FFFFFFF is refused before the cast. A short read,
// such as a truncated file, counts as an error; png_error does not return, so libpng never sees a
// partly filled buffer.
void readData(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<File*>(png_get_io_ptr(png));
    if (length > 0x7FFFFFFF || file->Read(data, int(length)) != int(length)) png_error(png, "Read Error.");
}

void writeData(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<File*>(png_get_io_ptr(png));
    if (length > 0x7FFFFFFF || file->Write(data, int(length)) != int(length)) png_error(png, "Write Error.");
}

// Must exist though it does nothing: given a null flush callback, a libpng built with stdio falls
// back to its own, which would treat the File as a C stream.
void flushData(png_structp) {}

// The error pointer is the reader's state (null for the writer): the message is kept, cut to 99
// characters, and control goes back to the recovery point in force.
[[noreturn]] void errorFunction(png_structp png, png_const_charp message)
{
    if (auto* state = static_cast<PNGReadState*>(png_get_error_ptr(png)))
    {
        const size_t n = message ? strnlen(message, sizeof(state->ErrorMessage) - 1) : 0;
        if (n) std::memcpy(state->ErrorMessage, message, n);
        state->ErrorMessage[n] = 0;
    }
    // libpng requires that an error callback never returns, hence the jump even when there is no
    // state to hold the message.
    png_longjmp(png, 1);
}

// Copies path into out (size bytes with the terminator), never cutting a UTF-8 sequence in two.
void copyPath(char* out, size_t size, const char* path)
{
    size_t n = path ? std::strlen(path) : 0;
    // The byte tested is the first one dropped: while it is a continuation byte, the cut moves
    // back. With size 5 and the bytes a, b, c, C3, A9, n starts at 4, where A9 is a continuation,
    // then stops at 3 on the lead byte C3, leaving "abc".
    if (n >= size)
    {
        n = size - 1;
        while (n > 0 && (uint8_t(path[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n) std::memcpy(out, path, n);
    out[n] = 0;
}

// Everything between setjmp and the last libpng call is plain data: a long jump skips no destructor.
bool writeRows(File* file, const ImagePlane& plane, int colorType, bool blueFirst)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, errorFunction, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Both pointers are set before this point and not changed afterwards, so they still hold good
    // values after a jump. Bytes already written to the file stay there when the write fails.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, writeData, flushData);
    png_set_IHDR(png, info, plane.Width, plane.Height, 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Blue-first rows are stored red-first, as every PNG holds them.
    if (blueFirst) png_set_bgr(png);
    // Rows are found by pitch, but libpng takes only width times channels bytes from each: 30 for
    // a 10-pixel RGB row, whatever padding follows.
    for (uint32_t y = 0; y < plane.Height; ++y)
        png_write_row(png, plane.pData + y * plane.Pitch);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// --- Header ---

bool PNGReadState::ReadHeader(uint64_t dataBytes)
{
    // Works on the structures Open has stored in State. On false they are left as they are, and
    // Open closes them.
    png_structp png = PngStruct;
    png_infop info = PngInfo;
    if (setjmp(png_jmpbuf(png))) return false;
    // The reader has already consumed and checked the signature, so libpng must start at the first
    // chunk.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    // The rows come out of the image data's zlib stream: no more of them than its bytes can hold.
    const unsigned channels = color == PNG_COLOR_TYPE_RGB          ? 3
                              : color == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                              : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    // Uses the depth and channels as stored, before any transform below: a 16-bit RGBA file counts
    // 64 bits per pixel, a 4-bit palette file 4. Refusing here comes before any row is read.
    if (!IsWithinDataBudget(w, h, CoveredByDeflate(dataBytes, channels * unsigned(depth)))) return false;
    // From here to the update call, the transforms bring every colour type to 8-bit RGB, or RGBA
    // when the file has alpha or a tRNS chunk. Decode accepts no other layout, so dropping one of
    // them would make the matching files fail.
    if (depth == 16) png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    double fileGamma = 0;
    // libpng corrects by the product of the two values. A file gamma of 0.45455 gives about 1 and
    // leaves the samples alone; a linear file with gamma 1.0 is brightened.
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, ScreenGamma, fileGamma);
    // The whole-image read of an interlaced file needs libpng's pass handling set up front.
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Transforms take effect in the info structure only after this call, so the fields are read
    // again. A 4-bit palette image 100 pixels wide goes from 50 bytes per row to 300, or 400 with
    // transparency.
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    Width = w;
    Height = h;
    BitDepth = depth;
    ColorType = color;
    InterlaceType = interlace;
    RowBytes = uint32_t(png_get_rowbytes(png, info));
    return true;
}

// --- Reader ---

PNGReader::PNGReader(File* file) : pFile(file)
{
    if (pFile) pFile->AddRef();
    if (!pFile || !pFile->IsValid()) return;
    copyPath(FilePath, sizeof(FilePath), pFile->GetFilePath());
    // A PNG may begin partway through a file, so every later open is relative to this position.
    StartPos = pFile->Tell64();
    uint8_t signature[8];
    // A wrong signature or a refused header just leaves the reader closed; callers find out
    // through IsOpened.
    if (pFile->Read(signature, 8) == 8 && png_sig_cmp(signature, 0, 8) == 0) Open();
}

PNGReader::~PNGReader()
{
    Close();
    if (pFile) pFile->Release();
}

// Harmless to repeat. The size and layout fields in State are left alone; only the libpng
// structures and the open flag are reset.
void PNGReader::Close()
{
    if (State.PngStruct)
    {
        png_structp png = State.PngStruct;
        png_infop info = State.PngInfo;
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    State.PngStruct = nullptr;
    State.PngInfo = nullptr;
    Opened = false;
}

bool PNGReader::Open()
{
    if (Opened) return true;
    if (!pFile || !pFile->IsValid()) return false;
    // Back to where the signature began (the file's start for a file of its own).
    if (pFile->Seek64(StartPos + 8, File::SeekSet) != StartPos + 8) return false;
    // State is passed as the error pointer, which is how errorFunction finds the place for its
    // message.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, errorFunction, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, pFile, readData);
    // Stored before the header is read, because ReadHeader takes them from State and Close needs
    // them to free everything on failure.
    State.PngStruct = png;
    State.PngInfo = info;
    const int64_t end = pFile->GetLength64();
    if (!State.ReadHeader(end > StartPos ? uint64_t(end - StartPos) : 0))
    {
        Close();
        return false;
    }
    Opened = true;
    return true;
}

// A libpng error leaves its structures unusable: the reader closes, and the next decode reopens.
template <class Call>
bool PNGReader::Guarded(Call&& call)
{
    if (!Opened) return false;
    // A recovery point is valid only while the function that set it is running, so the one from
    // ReadHeader or an earlier row cannot be reused; each call sets a new one.
    if (setjmp(png_jmpbuf(State.PngStruct)))
    {
        Close();
        return false;
    }
    call(State.PngStruct);
    return true;
}

bool PNGReader::ReadImage(uint8_t** rows)
{
    return Guarded([rows](png_structp png) { png_read_image(png, rows); });
}

bool PNGReader::ReadRow(uint8_t* row)
{
    return Guarded([row](png_structp png) { png_read_row(png, row, nullptr); });
}

bool PNGReader::ReadEnd()
{
    return Guarded([](png_structp png) { png_read_end(png, nullptr); });
}

// Plain files are read and stored row by row; interlaced ones need every pass before a row is
// complete, so they go through a temporary block. On failure, rows stored so far remain in dest.
bool PNGReader::DecodeRows(uint8_t* dest, uint64_t pitch, uint64_t stride, ImageScanlineBuffer* scan,
                           CopyScanlineFunc copy, void* arg)
{
    const uint32_t height = State.Height;
    if (State.InterlaceType == PNG_INTERLACE_NONE)
    {
        for (uint32_t i = 0; i < height; ++i)
        {
            if (!ReadRow(scan->GetData())) return false;
            scan->StoreScanline(dest + i * pitch, nullptr, copy, arg);
        }
        return ReadEnd();
    }
    // The whole image at once: a table of row pointers, then the rows.
    const uint64_t bytes = uint64_t(height) * 8 + uint64_t(height) * stride;
    if (stride > MaxInterlacedBlock || bytes > MaxInterlacedBlock) return false;
    auto* block = static_cast<uint8_t*>(Memory::Alloc(size_t(bytes)));
    if (!block) return false;
    auto** rows = reinterpret_cast<uint8_t**>(block);
    uint8_t* at = block + uint64_t(height) * 8;
    for (uint32_t i = 0; i < height; ++i, at += stride)
        rows[i] = at;
    // A libpng error lands inside Guarded and comes back as false, so the block is still freed
    // below.
    const bool read = ReadImage(rows);
    if (read)
        for (uint32_t i = 0; i < height; ++i)
        {
            std::memcpy(scan->GetData(), rows[i], size_t(scan->GetReadSize()));
            scan->StoreScanline(dest + i * pitch, nullptr, copy, arg);
        }
    Memory::Free(block);
    return read && ReadEnd();
}

// Leaves the reader closed on every path, since a libpng read runs forward once and cannot be
// rewound. The first decode uses the header opened by the constructor; later ones reopen.
bool PNGReader::Decode(uint32_t destFormat, ImageData* data, CopyScanlineFunc copy, void* arg)
{
    if (!Open())
    {
        Close();
        return false;
    }
    uint32_t sourceFormat;
    uint64_t rowLength;
    if (State.BitDepth == 8 && State.ColorType == PNG_COLOR_TYPE_RGB)
        sourceFormat = Image_R8G8B8, rowLength = uint64_t(State.Width) * 3;
    else if (State.BitDepth == 8 && State.ColorType == PNG_COLOR_TYPE_RGB_ALPHA)
        sourceFormat = Image_R8G8B8A8, rowLength = uint64_t(State.Width) * 4;
    else
    {
        Close();
        return false;
    }
    // Rounds up to a multiple of 4: three RGB pixels take 9 bytes and get a stride of 12, while 12
    // stays 12.
    const uint64_t stride = ((State.RowBytes ? State.RowBytes : rowLength) + 3) & ~uint64_t(3);

    // The destination must hold every row; a scanline buffer that cannot take rows ends the decode
    // before any is read.
    ImagePlane plane;
    alignas(16) uint8_t buffer[4096];
    ImageScanlineBuffer scan(sourceFormat, State.Width, destFormat, buffer, sizeof(buffer));
    if (!data || !data->GetPlane(0, &plane) || !plane.pData || plane.Height < State.Height ||
        plane.Width < State.Width || !scan.IsValid() || State.RowBytes != rowLength)
    {
        Close();
        return false;
    }
    const bool ok = DecodeRows(plane.pData, plane.Pitch, stride, &scan, copy, arg);
    Close();
    return ok;
}

// --- Sources ---

PNGFileImageSource::~PNGFileImageSource()
{
    delete pReader;
}

// The reader is kept open with its header read, ready for the first decode. A format of 0 becomes
// R8G8B8A8 even when the file has no alpha, and the scanline buffer converts.
bool PNGFileImageSource::Initialize()
{
    if (pFile && pFile->IsValid())
    {
        pReader = new PNGReader(pFile);
        if (pReader && !pReader->IsOpened())
        {
            delete pReader;
            pReader = nullptr;
        }
    }
    if (!pReader) return false;
    const ImageSize size = pReader->GetSize();
    Width = size.Width;
    Height = size.Height;
    if (Format == 0) Format = Image_R8G8B8A8;
    return true;
}

// Decodes of one source share this reader and its file position, so they must not overlap.
bool PNGFileImageSource::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    return pReader && pReader->Decode(Format, dest, copy, arg);
}

Image* PNGFileImageSource::CreateImage(const ImageCreateArgs& args)
{
    // Otherwise the new image takes its own copy of the encoded bytes, with the size already known
    // from the header, and decodes from that copy.
    if (!KeepsFileBytes(args)) return ImageSource::CreateImage(args);
    auto* image = new (args.GetHeap())
        PNGMemoryBufferImageSource(GetFormat(), GetSize(), args.Use, args.GetUpdateSync(), pFile, FilePos, 0);
    // A copy that could not be made is no image.
    if (image && image->GetFormat() == 0)
    {
        image->Release();
        return nullptr;
    }
    return image;
}

bool PNGMemoryBufferImageSource::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    // The upper limit is there because the length is passed to MemoryFile as an int.
    if (FilePath.GetSize() == 0 || !FileData.GetDataPtr() || FileData.GetSize() == 0 ||
        FileData.GetSize() > 0x7FFFFFFF)
        return false;
    // The reader's reference keeps the stack file's count above zero.
    MemoryFile file(FilePath, FileData.GetDataPtr(), int(FileData.GetSize()));
    if (!file.IsValid()) return false;
    PNGReader* reader = new PNGReader(&file);
    if (!reader) return false;
    const bool ok = reader->IsOpened() && reader->Decode(Format, dest, copy, arg);
    // Must come before the stack file goes out of scope: the destructor closes libpng and releases
    // the reader's reference to it.
    delete reader;
    return ok;
}

// --- Handlers ---

PNGImageFileReader* PNGImageFileReader::GetInstance()
{
    static PNGImageFileReader instance;
    return &instance;
}

bool PNGImageFileReader::MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const
{
    uint8_t buffer[8];
    const uint8_t* bytes = ReadHeaderBytes(file, headerBytes, headerLength, buffer, 8);
    return bytes && png_sig_cmp(bytes, 0, 8) == 0;
}

// The caller owns the result and deletes it. Null means the file is not valid or its signature or
// header was refused.
PNGReader* PNGImageFileReader::CreateReader(File* file, const ImageCreateArgs*) const
{
    if (!file || !file->IsValid()) return nullptr;
    PNGReader* reader = new PNGReader(file);
    if (reader && !reader->IsOpened())
    {
        delete reader;
        return nullptr;
    }
    return reader;
}

ImageSource* PNGImageFileReader::Read(File* file, const ImageCreateArgs& args) const
{
    if (!file || !file->IsValid()) return nullptr;
    auto* source = new PNGFileImageSource(file, args.Format);
    if (!source) return nullptr;
    if (!source->Initialize())
    {
        source->Release();
        return nullptr;
    }
    return source;
}

PNGImageFileWriter* PNGImageFileWriter::GetInstance()
{
    static PNGImageFileWriter instance;
    return &instance;
}

bool PNGImageFileWriter::Write(File* file, const ImageData& image) const
{
    return PNGFileHandler::Write(file, image);
}

// Writes the first plane only, and ignores the options. The colour type says just whether alpha is
// present; the channel order is passed on separately as blueFirst. Formats outside these four are
// refused before anything is written.
bool PNGFileHandler::Write(File* file, const ImageData& image, const WriteOptions*)
{
    if (!file || !file->IsValid() || !file->IsWritable() || image.GetPlaneCount() == 0) return false;
    int colorType;
    switch (image.GetFormat())
    {
    case Image_R8G8B8A8:
    case Image_B8G8R8A8:
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case Image_R8G8B8:
    case Image_B8G8R8:
        colorType = PNG_COLOR_TYPE_RGB;
        break;
    default:
        return false;
    }
    ImagePlane plane;
    // Empty planes are turned away here, as PNG does not allow a zero width or height.
    if (!image.GetPlane(0, &plane) || !plane.pData || plane.Width == 0 || plane.Height == 0) return false;
    const bool blueFirst = image.GetFormat() == Image_B8G8R8A8 || image.GetFormat() == Image_B8G8R8;
    return writeRows(file, plane, colorType, blueFirst);
}

} // namespace Lodestone::Render

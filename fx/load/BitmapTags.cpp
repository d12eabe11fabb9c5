/*
 * Loads the SWF bitmap tags into image resources under their character ids, stores the JPEG tables
 * that DefineBits tags share, and attaches scale-9 grids to sprites and buttons. An image loader
 * reads the fixed fields through the stream, checks the services it needs, measures what is left
 * of the tag and then hands the underlying file to an image reader. That order matters, because
 * the reader starts at the stream's position and is told how many bytes belong to it. Shared
 * tables have to be loaded before the DefineBits tags that use them. When a check fails the loader
 * returns without registering an image.
 */
#include "fx/load/BitmapTags.h"

#include "fx/load/BitmapImages.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/SpriteDef.h"
#include "render/image/ImageBudget.h"
#include "render/image/ImageFileHandlerRegistry.h"
#include "render/image/JPEGFileHandler.h"

#include <algorithm>

namespace Lodestone::Fx
{

namespace
{

const char* const NoRegistryText =
    "Image file handler registry is not installed - can't load jpeg image data";
const char* const NoZlibJpegText = "ZlibState is not set - can't load zipped image data";
const char* const NoJpegText = "Jpeg System is not installed - can't load jpeg image data";
const char* const NoZlibLosslessText = "Error: FxZlibState is not set - can't load zipped image data\n";

enum : uint32_t
{
    Tag_DefineBits = 6,
    Tag_DefineBitsJpeg2 = 21,
    Tag_DefineBitsLossless = 20,
    Tag_DefineBitsJpeg3 = 35,
    Tag_DefineBitsLossless2 = 36,
    Tag_DefineBitsJpeg4 = 90,
};

const char* TagName(uint32_t code)
{
    switch (code)
    {
    case Tag_DefineBits:
        return "DefineBits";
    case Tag_DefineBitsJpeg2:
        return "DefineBitsJPEG2";
    case Tag_DefineBitsJpeg3:
        return "DefineBitsJPEG3";
    case Tag_DefineBitsJpeg4:
        return "DefineBitsJPEG4";
    case Tag_DefineBitsLossless:
        return "DefineBitsLossless";
    default:
        return "DefineBitsLossless2";
    }
}

// Negative once the stream has read past the tag.
int64_t BytesLeft(Stream* stream, const TagInfo& tag)
{
    // With data starting at 100, a length of 50 and the stream at 110, 40 bytes are left. The sum
    // is done in 64 bits so that the result can be negative and does not wrap.
    return int64_t(tag.DataStart) + tag.TagLength - stream->Tell();
}

void LogShortTag(LoadProcess* process, const TagInfo& tag, uint32_t id)
{
    process->LogError("%s tag (%u) with id %u is %d bytes long, too short for its fields - no image",
                      TagName(tag.TagType), unsigned(tag.TagType), unsigned(id), int(tag.TagLength));
}

// Reads the character id (when the tag has one) and answers whether the tag holds fixedBytes.
bool ReadId(LoadProcess* process, const TagInfo& tag, uint32_t fixedBytes, uint32_t* id)
{
    *id = tag.TagLength >= 2 ? process->GetStream()->ReadU16() : 0;
    // fixedBytes includes the two bytes of the id. The id is read before this test so that the log
    // line can name it even when the tag is too short.
    if (uint32_t(tag.TagLength) >= fixedBytes) return true;
    LogShortTag(process, tag, *id);
    return false;
}

// The JPEG reader after the service checks, in their order; null (logged) when one is missing.
Render::JpegImageFileReader* CheckJpegServices(LoadProcess* process, bool needsZlib)
{
    LoadStates* states = process->GetLoadStates();
    Render::ImageFileHandlerRegistry* readers = GetImageReaders(states);
    if (!readers)
    {
        process->LogError("%s", NoRegistryText);
        return nullptr;
    }
    if (needsZlib && !states->GetZlibSupport())
    {
        process->LogError("%s", NoZlibJpegText);
        return nullptr;
    }
    // A handler registered for JPEG that is of another class fails the cast and counts as missing,
    // with the same log line.
    auto* jpeg = dynamic_cast<Render::JpegImageFileReader*>(readers->GetReader(Render::ImageFile_JPEG));
    if (!jpeg) process->LogError("%s", NoJpegText);
    return jpeg;
}

// The file at the stream's read cursor, for a reader that takes over the rest of the tag; the stream
// seeks again before its next read.
File* HandOverFile(Stream* stream)
{
    stream->SyncFileToPosition();
    stream->SetResyncFile();
    return stream->GetFile();
}

Render::ImageCreateArgs ImageArgs(LoadProcess* process)
{
    Render::ImageCreateArgs args;
    args.pHeap = process->GetContent()->GetHeap();
    return args;
}

// Registers the image (taking over its reference), or logs that the reader refused the data.
void Register(LoadProcess* process, const TagInfo& tag, uint32_t id, Render::Image* image)
{
    if (!image)
    {
        process->LogError("%s tag (%u) with id %u: the image data was refused - no image",
                          TagName(tag.TagType), unsigned(tag.TagType), unsigned(id));
        return;
    }
    process->AddImageResource(id, image);
    image->Release();
}

// DefineBits and DefineBitsJPEG2: the rest of the tag is one JPEG datastream.
void LoadJpeg(LoadProcess* process, const TagInfo& tag, bool sharedTables)
{
    uint32_t id = 0;
    if (!ReadId(process, tag, 2, &id)) return;
    Render::JpegImageFileReader* jpeg = CheckJpegServices(process, false);
    if (!jpeg) return;
    Stream* stream = process->GetStream();
    // Measured after the id has been read, so it covers only the JPEG bytes: a tag of 100 bytes
    // leaves 98.
    const int64_t left = BytesLeft(stream, tag);
    File* file = HandOverFile(stream);
    const Render::ImageCreateArgs args = ImageArgs(process);
    // DefineBits passes the tables stored by the process, while DefineBitsJPEG2 passes null and
    // sets the last argument instead. A missing file becomes a null image, which Register logs.
    Register(process, tag, id,
             file ? jpeg->ReadStreamImage(file, args, sharedTables ? process->GetJpegTables() : nullptr,
                                          uint64_t(left), !sharedTables)
                  : nullptr);
}

struct LosslessVariant
{
    LosslessKind Kind;
    uint32_t Format;
};

// The source kind and image format of a lossless tag's BitmapFormat; false for unlisted formats.
bool ChooseLossless(uint32_t tagCode, uint32_t bitmapFormat, LosslessVariant* out)
{
    const bool alpha = tagCode == Tag_DefineBitsLossless2;
    const uint32_t format = alpha ? Render::Image_R8G8B8A8 : Render::Image_R8G8B8;
    switch (bitmapFormat)
    {
    case 3:
        *out = {alpha ? LosslessKind::ColormapRgba : LosslessKind::ColormapRgb, format};
        return true;
    // 16-bit pixels carry no alpha, so both tags use the same kind and differ only in the target
    // format; the decoder fills in 255 for alpha.
    case 4:
        *out = {LosslessKind::Rgb15, format};
        return true;
    case 5:
        *out = {alpha ? LosslessKind::Argb32 : LosslessKind::Rgb32, format};
        return true;
    default:
        return false;
    }
}

} // namespace

Render::ImageFileHandlerRegistry* GetImageReaders(LoadStates* states)
{
    return states ? AsImageFileHandlerRegistry(states->GetImageFileHandlerRegistry()) : nullptr;
}

void Fx_DefineBitsLoader(LoadProcess* process, const TagInfo& tag)
{
    LoadJpeg(process, tag, true);
}

void Fx_DefineBitsJpeg2Loader(LoadProcess* process, const TagInfo& tag)
{
    LoadJpeg(process, tag, false);
}

void Fx_JpegTablesLoader(LoadProcess* process, const TagInfo& tag)
{
    // The services are checked first, so a missing reader is logged even for an empty tag.
    if (!CheckJpegServices(process, false) || tag.TagLength <= 0) return;
    ArrayPOD<uint8_t> bytes;
    const uint32_t size = process->GetStream()->ReadTagRest(&bytes);
    // A stated length whose bytes never came keeps the tables already read.
    if (!size) return;
    Ptr<Render::JpegTables> tables;
    tables.Adopt(new (process->GetContent()->GetHeap()) Render::JpegTables(bytes.GetDataPtr(), size));
    // Tables that did not keep all the bytes are not installed, and the ones set earlier stay in
    // use.
    if (tables && tables->GetSize() == size) process->SetJpegTables(tables.GetPtr());
}

void Fx_DefineBitsJpeg3Loader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    uint32_t id = 0;
    // The fixed fields are the id (2 bytes) and the alpha offset (4), and DefineBitsJPEG4 adds 2
    // more for the deblocking strength.
    if (!ReadId(process, tag, tag.TagType == Tag_DefineBitsJpeg4 ? 8 : 6, &id)) return;
    const uint32_t alphaOffset = stream->ReadU32();
    // The deblocking strength has no use here.
    if (tag.TagType == Tag_DefineBitsJpeg4) stream->ReadU16();
    Render::JpegImageFileReader* jpeg = CheckJpegServices(process, true);
    if (!jpeg) return;
    // The alpha offset counts from the end of the fixed fields, so the rest must be measured after
    // them. A DefineBitsJPEG3 tag of 106 bytes leaves 100: an offset of 100 passes the test below
    // and 101 is refused.
    const int64_t left = BytesLeft(stream, tag);
    if (int64_t(alphaOffset) > left)
    {
        process->LogError("%s tag (%u) with id %u: alpha data offset %u lies past its %lld bytes - no image",
                          TagName(tag.TagType), unsigned(tag.TagType), unsigned(id), unsigned(alphaOffset),
                          static_cast<long long>(left));
        return;
    }
    File* file = HandOverFile(stream);
    JpegAlphaImage* image = nullptr;
    if (file)
        image = new (process->GetContent()->GetHeap())
            JpegAlphaImage(process->GetLoadStates()->GetZlibSupport(), jpeg, alphaOffset,
                           Render::Image_R8G8B8A8, file, uint64_t(left));
    // A payload or JPEG header that cannot be read shows only through IsValid. Turning the image
    // into null here lets Register log the refusal.
    if (image && !image->IsValid())
    {
        image->Release();
        image = nullptr;
    }
    Register(process, tag, id, image);
}

// Works for either lossless tag: the tag type picks the kind and format through ChooseLossless,
// and the field layout read here is the same for both.
void DefBitsLossless2(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    uint32_t id = 0;
    // Seven bytes: the id (2), the bitmap format (1), the width (2) and the height (2).
    if (!ReadId(process, tag, 7, &id)) return;
    const uint32_t bitmapFormat = stream->ReadU8();
    const uint32_t width = stream->ReadU16();
    const uint32_t height = stream->ReadU16();
    ZlibSupport* zlib = process->GetLoadStates()->GetZlibSupport();
    if (!zlib)
    {
        process->LogError("%s", NoZlibLosslessText);
        return;
    }
    LosslessVariant variant;
    // A bitmap format other than 3, 4 or 5 ends the tag here without an image.
    if (!ChooseLossless(tag.TagType, bitmapFormat, &variant)) return;
    uint32_t tableSize = 0;
    if (bitmapFormat == 3)
    {
        // The table size is an extra byte that only format 3 has, so the check for seven bytes
        // above does not cover it.
        if (BytesLeft(stream, tag) < 1)
        {
            LogShortTag(process, tag, id);
            return;
        }
        // The tag stores the count less one: 0 means one entry and 255 means 256, which is exactly
        // the most the decoder's table holds.
        tableSize = stream->ReadU8() + 1u;
    }
    // The pixels come out of the tag's zlib stream: no more of them than its bytes can hold.
    const unsigned bits = bitmapFormat == 3 ? 8 : bitmapFormat == 4 ? 16 : 32;
    // A negative rest is raised to 0 before the cast, since it would otherwise turn into a huge
    // unsigned budget.
    const uint64_t dataBytes = uint64_t(std::max<int64_t>(BytesLeft(stream, tag), 0));
    // The size comes from the tag and is tested before an image is created, so a few bytes cannot
    // claim a large picture. Zero sides are refused as well.
    if (!width || !height || width > MaxBitmapSide || height > MaxBitmapSide ||
        !Render::IsWithinDataBudget(width, height, Render::CoveredByDeflate(dataBytes, bits)))
    {
        process->LogError("%s tag (%u) with id %u: unusable size %ux%u - no image", TagName(tag.TagType),
                          unsigned(tag.TagType), unsigned(id), unsigned(width), unsigned(height));
        return;
    }
    // The colour table itself lies inside the compressed data, so it is part of this length; only
    // its size byte has been read.
    const int64_t left = BytesLeft(stream, tag);
    File* file = HandOverFile(stream);
    Register(process, tag, id,
             file ? LosslessFileImageSource::CreateImageFromFile(zlib, file, {width, height}, variant.Kind,
                                                                 variant.Format, tableSize, uint64_t(left),
                                                                 ImageArgs(process))
                  : nullptr);
}

void Scale9GridLoader(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    const uint32_t id = stream->ReadU16();
    SwfRect grid;
    stream->ReadRect(&grid);
    // An empty grid is refused along with a reversed one. Coordinates are in twips, 20 to a pixel,
    // so Left 200 and Right 100 are logged as -5.
    if (grid.Right <= grid.Left)
    {
        process->LogWarning("Scale9Grid for resource=%d has negative width %f", int(id),
                            double(grid.Right - grid.Left) / 20.0);
        return;
    }
    if (grid.Bottom <= grid.Top)
    {
        process->LogWarning("Scale9Grid for resource=%d has negative height %f", int(id),
                            double(grid.Bottom - grid.Top) / 20.0);
        return;
    }
    ResourceHandle handle;
    // An id without a handle ends the tag quietly. The grid is not kept for a definition that
    // arrives later.
    if (!process->GetContent()->GetResourceHandle(id, &handle)) return;
    Resource* resource = handle.GetResourcePtr();
    // Placeholders share the type codes of sprites and buttons: only the real definitions take a grid.
    if (auto* sprite = dynamic_cast<SpriteDef*>(resource))
        sprite->SetScale9Grid(grid);
    else if (auto* button = dynamic_cast<ButtonDef*>(resource))
        button->SetScale9Grid(grid);
}

} // namespace Lodestone::Fx

/*
 * Turns a SWF body into a list of tag positions, then runs one tag at a time and sums up the
 * result as a BitmapOutcome. The positions are offsets into the body vector, so findBodyTags and
 * driveBitmapTag have to be given the same unchanged vector. Tags should be driven in file order
 * with one tables pointer, because a DefineBits tag decodes with whatever an earlier JPEGTables
 * call left there. Pixels are handed back only when the caller passes a DecodedBitmap.
 */
#pragma once
// Finds the bitmap and button tags of an uncompressed SWF body (sprite bodies included) and drives
// the image readers over a bitmap tag the way the bitmap loaders do: JPEGTables kept for DefineBits,
// DefineBitsJPEG2 read tables-first, JPEG3/4 made into JPEG-with-alpha images, lossless tags into
// lossless sources; every image is then decoded into a raw image.
#include "fx/load/BitmapImages.h"
#include "kernel/MemoryFile.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace LsTest
{

struct SwfTag
{
    uint32_t Code;
    size_t Start; // the body's first byte
    uint32_t Length;
};

// Tags of the given codes, in file order; the walk stops where the data does.
inline void findTags(const std::vector<uint8_t>& b, size_t at, size_t end, const std::vector<uint32_t>& codes,
                     std::vector<SwfTag>* out, int depth = 0)
{
    while (at + 2 <= end)
    {
        const uint32_t head = b[at] | (uint32_t(b[at + 1]) << 8);
        at += 2;
        // The low six bits are the length and the rest is the code: bytes 3F 05 give head 0x053F,
        // which is code 20 with the long length form.
        uint32_t code = head >> 6, length = head & 0x3F;
        if (length == 0x3F)
        {
            if (at + 4 > end) return;
            length = b[at] | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                     (uint32_t(b[at + 3]) << 24);
            at += 4;
        }
        // A stated length that runs past the data is cut to what is left, so Start + Length stays
        // inside the vector and driveBitmapTag can index the body up to Length.
        if (length > end - at) length = uint32_t(end - at);
        for (uint32_t c : codes)
            if (c == code) out->push_back({code, at, length});
        // A sprite body starts with its id and frame count, two bytes each, and its tags follow.
        // The depth limit stops the recursion after eight nested levels.
        if (code == 39 && depth < 8 && length > 4) findTags(b, at + 4, at + length, codes, out, depth + 1);
        // The end tag closes just the current level; after a sprite the outer walk goes on from
        // the sprite's own length.
        if (code == 0) return;
        at += length;
    }
}

// Every tag of the codes in a SWF body (after the 8-byte header).
inline std::vector<SwfTag> findBodyTags(const std::vector<uint8_t>& body, const std::vector<uint32_t>& codes)
{
    std::vector<SwfTag> tags;
    if (body.empty()) return tags;
    const unsigned bits = body[0] >> 3;
    // The frame rectangle is a 5-bit field width and four fields of that width, rounded up to
    // whole bytes, then come four bytes of frame rate and frame count. With 15-bit fields that is
    // (5 + 60 + 7) / 8 = 9, so the tags start at 13.
    const size_t start = (5 + 4 * bits + 7) / 8 + 4;
    if (start < body.size()) findTags(body, start, body.size(), codes, &tags);
    return tags;
}

enum class BitmapOutcome
{
    Decoded,
    PngOrGif, // DefineBitsJPEG2/3/4 holding PNG or GIF: no image
    Corrupt,
    TooLarge,
    Tables, // JPEGTables, kept for later DefineBits
};

inline bool pngOrGif(const uint8_t* p, size_t n)
{
    return n >= 4 && ((p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') ||
                      (p[0] == 'G' && p[1] == 'I' && p[2] == 'F' && p[3] == '8'));
}

// Whether a frame header of the JPEG data states a picture past the readers' pixel budget.
inline bool jpegPastBudget(const uint8_t* p, size_t n)
{
    // Tests every offset instead of following segment lengths, so cut or damaged data can be
    // searched too. The width ends nine bytes after the marker starts, hence the bound.
    for (size_t i = 0; i + 9 <= n; ++i)
        if (p[i] == 0xFF && p[i + 1] >= 0xC0 && p[i + 1] <= 0xC2)
        {
            const uint32_t h = (uint32_t(p[i + 5]) << 8) | p[i + 6], w = (uint32_t(p[i + 7]) << 8) | p[i + 8];
            if (!Lodestone::Render::IsWithinPixelBudget(w, h)) return true;
        }
    return false;
}

inline uint32_t u16At(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? b[at] | (uint32_t(b[at + 1]) << 8) : 0;
}

inline void copyPixels(uint8_t* dst, const uint8_t* src, uint64_t bytes,
                       const Lodestone::Render::ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

struct DecodedBitmap
{
    uint32_t Format = 0; // 1 or 3
    Lodestone::Render::ImageSize Size;
    std::vector<uint8_t> Pixels; // packed rows
};

inline bool decodeInto(const Lodestone::Render::ImageBase& image, uint32_t format, DecodedBitmap* out)
{
    using namespace Lodestone;
    const Render::ImageSize size = image.GetSize();
    Ptr<Render::RawImage> raw;
    raw.Adopt(Render::RawImage::Create(format, 1, size, 0));
    if (!raw || !image.Decode(&raw->GetImageData(), copyPixels, nullptr)) return false;
    // A null out asks only whether the image decodes.
    if (!out) return true;
    Render::ImagePlane plane;
    raw->GetImageData().GetPlane(0, &plane);
    const uint32_t bpp = format == Render::Image_R8G8B8 ? 3 : 4;
    out->Format = format;
    out->Size = size;
    out->Pixels.clear();
    // Rows lie Pitch bytes apart, but only Width * bpp of them are pixels: a row of two R8G8B8
    // pixels adds 6 bytes, whatever its padding.
    for (uint32_t y = 0; y < plane.Height; ++y)
        out->Pixels.insert(out->Pixels.end(), plane.pData + y * plane.Pitch,
                           plane.pData + y * plane.Pitch + uint64_t(plane.Width) * bpp);
    return true;
}

// Drives one tag; tables carries the JPEGTables of the file between calls.
inline BitmapOutcome driveBitmapTag(const std::vector<uint8_t>& body, const SwfTag& tag,
                                    Lodestone::Ptr<Lodestone::Render::JpegTables>* tables,
                                    Lodestone::Fx::ZlibSupport* zlib, DecodedBitmap* out = nullptr)
{
    using namespace Lodestone;
    using Render::JpegImageFileReader;
    const uint8_t* data = body.data() + tag.Start;
    // The file spans the whole body and not just the tag, so seeks use body offsets and each
    // reader is told its byte count separately.
    MemoryFile file(String("corpus.swf"), body.data(), int(body.size()));
    const JpegImageFileReader* jpeg = JpegImageFileReader::GetInstance();
    switch (tag.Code)
    {
    case 8:
        tables->Adopt(new Render::JpegTables(data, tag.Length));
        return BitmapOutcome::Tables;
    case 6:
    case 21:
    {
        if (tag.Length < 2) return BitmapOutcome::Corrupt;
        if (tag.Code == 21 && pngOrGif(data + 2, tag.Length - 2)) return BitmapOutcome::PngOrGif;
        file.Seek(int(tag.Start + 2));
        Ptr<Render::ImageSource> source;
        source.Adopt(jpeg->ReadStream(&file, Render::ImageCreateArgs(),
                                      tag.Code == 6 ? tables->GetPtr() : nullptr, tag.Length - 2,
                                      tag.Code == 21));
        // The stated size is looked at only after a failure, so it picks between two failure
        // outcomes and does not turn down an image that decodes.
        if (!source || !decodeInto(*source, Render::Image_R8G8B8, out))
            return jpegPastBudget(data + 2, tag.Length - 2) ? BitmapOutcome::TooLarge
                                                            : BitmapOutcome::Corrupt;
        return BitmapOutcome::Decoded;
    }
    case 35:
    case 90:
    {
        // Two bytes of id and four of alpha offset; code 90 has two more for its deblocking value.
        const uint32_t head = tag.Code == 35 ? 6 : 8;
        if (tag.Length < head) return BitmapOutcome::Corrupt;
        // Counted from the end of the fixed fields. For code 35 with length 100 and offset 60, the
        // JPEG is tag bytes 6 to 65 and the last 34 bytes are alpha.
        const uint32_t offset = uint32_t(data[2]) | (uint32_t(data[3]) << 8) | (uint32_t(data[4]) << 16) |
                                (uint32_t(data[5]) << 24);
        if (pngOrGif(data + head, tag.Length - head)) return BitmapOutcome::PngOrGif;
        file.Seek(int(tag.Start + head));
        Ptr<Fx::JpegAlphaImage> image;
        image.Adopt(new Fx::JpegAlphaImage(zlib, Render::JpegImageFileReader::GetInstance(), offset,
                                           Render::Image_R8G8B8A8, &file, tag.Length - head));
        if (!image->IsValid() || !decodeInto(*image, Render::Image_R8G8B8A8, out))
        {
            // The offset is whatever the tag states, so it is capped at the payload to keep the
            // scan inside the tag.
            const uint32_t jpegBytes = std::min(offset, tag.Length - head);
            return jpegPastBudget(data + head, jpegBytes) ? BitmapOutcome::TooLarge : BitmapOutcome::Corrupt;
        }
        return BitmapOutcome::Decoded;
    }
    case 20:
    case 36:
    {
        if (tag.Length < 7) return BitmapOutcome::Corrupt;
        const uint8_t format = data[2];
        const uint32_t width = u16At(body, tag.Start + 3), height = u16At(body, tag.Start + 5);
        uint32_t head = 7, table = 0;
        Fx::LosslessKind kind;
        if (format == 3)
        {
            if (tag.Length < 8) return BitmapOutcome::Corrupt;
            // The byte holds the table size less one, so 255 means 256 entries.
            table = data[7] + 1u;
            head = 8;
            kind = tag.Code == 20 ? Fx::LosslessKind::ColormapRgb : Fx::LosslessKind::ColormapRgba;
        }
        else if (format == 4)
            kind = Fx::LosslessKind::Rgb15;
        else if (format == 5)
            kind = tag.Code == 20 ? Fx::LosslessKind::Rgb32 : Fx::LosslessKind::Argb32;
        else
            return BitmapOutcome::Corrupt;
        if (width > Fx::MaxBitmapSide || height > Fx::MaxBitmapSide) return BitmapOutcome::TooLarge;
        // The tag code alone settles the output layout: a 15-bit image from code 36 still comes
        // out with four channels.
        const uint32_t dest = tag.Code == 20 ? Render::Image_R8G8B8 : Render::Image_R8G8B8A8;
        file.Seek(int(tag.Start + head));
        Ptr<Fx::LosslessFileImageSource> source;
        source.Adopt(new Fx::LosslessFileImageSource(zlib, &file, {width, height}, kind, dest, table,
                                                     tag.Length - head));
        return decodeInto(*source, dest, out) ? BitmapOutcome::Decoded : BitmapOutcome::Corrupt;
    }
    default:
        return BitmapOutcome::Corrupt;
    }
}

} // namespace LsTest

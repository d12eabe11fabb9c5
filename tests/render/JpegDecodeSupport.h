#pragma once
// Decoding helpers of the JPEG tests: sources and decoders into packed RGB rows, and a stand-in for the
// loader's image that holds the JPEG part of a DefineBitsJPEG3/4 payload.
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"

#include <cstring>
#include <vector>

namespace LsTest
{

inline void CopyJpegRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const Lodestone::Render::ImagePalette*,
                        void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

inline std::vector<uint8_t> PackedRgbRows(const Lodestone::Render::ImageData& data)
{
    const Lodestone::Render::ImagePlane& p = data.Plane0;
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < p.Height; ++y)
        rows.insert(rows.end(), p.pData + y * p.Pitch, p.pData + y * p.Pitch + p.Width * 3);
    return rows;
}

// The source's rows of format 3; false when it is null or its decode fails.
inline bool DecodeJpegSource(Lodestone::Render::ImageSource* source, std::vector<uint8_t>* rows)
{
    using namespace Lodestone::Render;
    if (!source) return false;
    Lodestone::Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8, 1, source->GetSize(), 0));
    if (!image || !source->Decode(&image->GetImageData(), CopyJpegRow, nullptr)) return false;
    *rows = PackedRgbRows(image->GetImageData());
    return true;
}

// Every row of a started decoder (deleted here).
inline bool DecodeJpegDecoder(Lodestone::Render::JpegDecoder* decoder, std::vector<uint8_t>* rows)
{
    using namespace Lodestone::Render;
    if (!decoder) return false;
    Lodestone::Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8, 1, decoder->GetSize(), 0));
    if (!image)
    {
        delete decoder;
        return false;
    }
    if (!DecodeJpegRows(Image_R8G8B8, decoder, &image->GetImageData(), CopyJpegRow, nullptr)) return false;
    *rows = PackedRgbRows(image->GetImageData());
    return true;
}

class HeldJpegPart final : public Lodestone::Render::ImageBase
{
public:
    uint32_t GetImageType() const override { return 1; }
    uint32_t GetFormat() const override { return Lodestone::Render::Image_R8G8B8; }
    Lodestone::Render::ImageSize GetSize() const override { return {}; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
};

} // namespace LsTest

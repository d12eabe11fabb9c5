#pragma once
// The runtime's own image files (magic "SIF ", file format 11): the planes of an image stored as the
// renderer's image data holds them, with mip levels and a palette; decoded without conversion.
//
// Errors: null or false; nothing is logged. Only the renderer's pixel formats are taken; pictures past
// the pixel budget (MaxImagePixels) are refused before any pixel memory is taken.
// Threading: the handler is stateless; a source decodes on one thread at a time.
#include "render/image/ImageSource.h"

namespace Lodestone::Render
{

class SIFImageSource : public FileImageSource
{
public:
    SIFImageSource(File* file, uint32_t format) : FileImageSource(file, format, 0) {}

    // The 25-byte header from the file's position; the planes start where it ends.
    bool ReadHeader();
    unsigned GetMipmapCount() const override { return MipCount ? MipCount : 1; }
    // Fills the planes of image data made for this source's format, size and levels: each plane's
    // pitch and byte count must equal the file's. The copy function is not used.
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;

private:
    uint32_t FileFormat = 0;
    uint16_t PlaneCount = 0;
    uint8_t MipCount = 0;
    uint8_t DataFlags = 0;
};

class SIFImageFileReader : public ImageFileReader
{
public:
    static SIFImageFileReader* GetInstance();

    uint32_t GetFormat() const override { return ImageFile_SIF; }
    bool MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const override;
    ImageSource* Read(File* file, const ImageCreateArgs& args) const override;
};

} // namespace Lodestone::Render

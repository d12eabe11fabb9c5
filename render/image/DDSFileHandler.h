#pragma once
// DDS files (file format 3): uncompressed 8-, 24- and 32-bit surfaces with their channel masks, and the
// BC1, BC2, BC3 and BC7 block formats, with their mip levels, copied row by row into image data.
//
// Errors: null or false; nothing is logged. Pictures past the pixel budget (MaxImagePixels) are refused
// before any pixel memory is taken; a mip count is clamped to the levels the size has.
// Threading: the handler is stateless; a source decodes on one thread at a time.
#include "render/image/ImageSource.h"

namespace Lodestone::Render
{

class DDSImageSource : public FileImageSource
{
public:
    DDSImageSource(File* file, uint32_t format) : FileImageSource(file, format, 0) {}

    // The magic, the 124-byte header and, for BC7, the DX10 extension, from the file's position.
    bool ReadHeader();
    unsigned GetMipmapCount() const override { return MipCount; }
    // Each level's rows in the file's layout, reordered by the masks to R, G, B(, A) for 24- and 32-bit
    // files, then converted to the source's format.
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;

    uint32_t GetFileFormat() const { return FileFormat; }
    uint32_t GetPitch() const { return Pitch; }

private:
    void ReorderChannels(uint8_t* row, uint64_t bytes) const;

    uint32_t Pitch = 0;
    uint32_t FileFormat = 0;
    uint32_t MipCount = 1;
    uint32_t BitCount = 0;
    uint32_t Masks[4] = {}; // red, green, blue, alpha
    bool HasAlpha = false;
    uint8_t Shifts[4] = {};
};

class DDSImageFileReader : public ImageFileReader
{
public:
    static DDSImageFileReader* GetInstance();

    uint32_t GetFormat() const override { return ImageFile_DDS; }
    bool MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const override;
    ImageSource* Read(File* file, const ImageCreateArgs& args) const override;
};

} // namespace Lodestone::Render

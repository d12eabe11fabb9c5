#pragma once
// Uncompressed TGA files (image types 1, 2 and 3; run-length encoded files are not read): the header
// test, the source that parses the header and its colour map, and the reader handler (file format 5).
//
// Errors: null or false; nothing is logged. Pictures past the pixel budget (MaxImagePixels) are refused
// before any pixel memory is taken. Colour-map indices past the map read as transparent black.
// Threading: the handler is stateless; a source decodes on one thread at a time.
#include "render/image/ImageSource.h"

namespace Lodestone::Render
{

class TgaImageSource : public FileImageSource
{
public:
    TgaImageSource(File* file, uint32_t format) : FileImageSource(file, format, 0) {}
    ~TgaImageSource() override;

    // From the file's position: header, image id skipped, colour map into a palette from heap; the
    // pixel data starts where it ends.
    bool ReadHeader(MemoryHeap* heap);
    unsigned GetMipmapCount() const override { return 1; }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;

    uint32_t GetSourceFormat() const { return SourceFormat; }
    const ImagePalette* GetPalette() const { return pPalette; }

private:
    uint32_t SourceFormat = 0;
    uint8_t Descriptor = 0;
    ImagePalette* pPalette = nullptr; // counted
};

class TgaImageFileReader : public ImageFileReader
{
public:
    static TgaImageFileReader* GetInstance();

    uint32_t GetFormat() const override { return ImageFile_TGA; }
    bool MatchFormat(File* file, const uint8_t* headerBytes, unsigned headerLength) const override;
    ImageSource* Read(File* file, const ImageCreateArgs& args) const override;
};

} // namespace Lodestone::Render

#pragma once
// The registry of image file readers: one reader per file format, asked in the order they were added
// for detection, by format code, or to read a file whatever its format.
//
// Threading: filled before use, read-only afterwards. Readers are static objects the registry never
// frees. Errors: 1 (ImageFile_Unknown) or null when no reader takes a file.
#include "render/image/ImageSource.h"

#include <initializer_list>

namespace Lodestone::Render
{

class ImageFileHandlerRegistry
{
public:
    ImageFileHandlerRegistry() = default;
    // Each non-null reader in order, duplicates included.
    ImageFileHandlerRegistry(std::initializer_list<ImageFileReader*> readers);
    virtual ~ImageFileHandlerRegistry() {}

    // Ignores null and a reader whose format is already listed.
    void AddHandler(ImageFileReader* reader);
    // The format of the first reader that matches (stored in *reader when given), else 1 and null.
    uint32_t DetectFormat(ImageFileReader** reader, File* file, const uint8_t* headerBytes,
                          unsigned headerLength) const;
    ImageFileReader* GetReader(uint32_t format) const;
    // The first matching reader's answer, null included; null when none matches.
    virtual Image* ReadImage(File* file, const ImageCreateArgs& args) const;

    unsigned GetReaderCount() const { return unsigned(Readers.GetSize()); }

private:
    ArrayPOD<ImageFileReader*> Readers;
};

} // namespace Lodestone::Render

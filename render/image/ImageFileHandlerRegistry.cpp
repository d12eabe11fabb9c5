/*
 * Linear searches over one list of reader pointers. Detecting a format and reading an image let
 * the entries test the file themselves, while lookup by code compares GetFormat; all three skip
 * entries whose IsReader is false. List order decides ties: of two readers that accept the same
 * bytes, the one added earlier answers.
 */
#include "render/image/ImageFileHandlerRegistry.h"

namespace Lodestone::Render
{

ImageFileHandlerRegistry::ImageFileHandlerRegistry(std::initializer_list<ImageFileReader*> readers)
{
    for (ImageFileReader* r : readers)
        if (r) Readers.PushBack(r);
}

void ImageFileHandlerRegistry::AddHandler(ImageFileReader* reader)
{
    if (!reader) return;
    // Compares format codes, not pointers, so a second reader object for a listed format is
    // dropped as well.
    for (uint64_t i = 0; i < Readers.GetSize(); ++i)
        if (Readers[i]->GetFormat() == reader->GetFormat()) return;
    Readers.PushBack(reader);
}

uint32_t ImageFileHandlerRegistry::DetectFormat(ImageFileReader** reader, File* file,
                                                const uint8_t* headerBytes, unsigned headerLength) const
{
    for (uint64_t i = 0; i < Readers.GetSize(); ++i)
    {
        ImageFileReader* r = Readers[i];
        if (r->IsReader() && r->MatchFormat(file, headerBytes, headerLength))
        {
            if (reader) *reader = r;
            return r->GetFormat();
        }
    }
    if (reader) *reader = nullptr;
    return ImageFile_Unknown;
}

ImageFileReader* ImageFileHandlerRegistry::GetReader(uint32_t format) const
{
    for (uint64_t i = 0; i < Readers.GetSize(); ++i)
        if (Readers[i]->IsReader() && Readers[i]->GetFormat() == format) return Readers[i];
    return nullptr;
}

Image* ImageFileHandlerRegistry::ReadImage(File* file, const ImageCreateArgs& args) const
{
    // Without header bytes a reader has to look at the file itself.
    for (uint64_t i = 0; i < Readers.GetSize(); ++i)
        if (Readers[i]->IsReader() && Readers[i]->MatchFormat(file, nullptr, 0))
            return Readers[i]->ReadImage(file, args);
    return nullptr;
}

} // namespace Lodestone::Render

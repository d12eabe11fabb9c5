#pragma once
// What the image tags record about an image that is made later, when a movie is bound: an image kept
// in a file of its own (ImageFileInfo) and a rectangle cut out of another image (SubImageInfo).
//
// Threading: filled by the loading thread, read-only once handed to a resource data record.
// Ownership: counted; the exporter information belongs to the movie data the record was read from.
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct ExporterInfo;

// The base of the records of files loaded beside a movie (images here, sound files elsewhere). Counted
// thread-safely: a binding thread may hold a record while the loading thread still adds references.
class ResourceFileInfo : public RefCountBase<ResourceFileInfo, Stat_Mem_General>
{
public:
    enum : uint32_t
    {
        Format_Unknown = 1,
    };
    ResourceFileInfo() = default;
    // A copy has every field and a count of its own.
    ResourceFileInfo(const ResourceFileInfo& other) = default;
    virtual ~ResourceFileInfo() = default;

    // The file name's hash (seed 5381) with the format folded in.
    uint64_t GetHashCode() const;

    uint32_t Format = Format_Unknown; // file format code
    const ExporterInfo* pExporterInfo = nullptr;
    String FileName;
};

class ImageFileInfo : public ResourceFileInfo
{
public:
    enum : uint32_t
    {
        Use_Plain = 1,
        Use_FontTexture = 3,
    };
    ImageFileInfo() = default;
    ImageFileInfo(const ImageFileInfo& other) = default;

    uint16_t TargetWidth = 0; // 0: the image's own width
    uint16_t TargetHeight = 0;
    uint32_t Use = Use_Plain;
    String ExportName;
};

// A rectangle in pixels of the image resource SourceImageId; clamped to the source when made.
class SubImageInfo : public RefCountBase<SubImageInfo, Stat_Mem_General>
{
public:
    uint32_t SourceImageId = 0;
    uint32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

} // namespace Lodestone::Fx

#pragma once
// Image records of the renderer: a format and planes of pixels that the record may or may not own.
#include <cstdint>

namespace Lodestone::Render
{

enum ImageFormat : uint32_t
{
    Image_None = 0,
    Image_R8G8B8A8 = 1, // 32 bits a pixel: red, green, blue, alpha
    Image_R8G8B8 = 3,   // 24 bits a pixel: red, green, blue
};

struct ImagePlane
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint64_t Pitch = 0; // bytes from one row to the next
    uint64_t DataSize = 0;
    uint8_t* pData = nullptr;
};

// Describes pixels held elsewhere (a mapped texture, a decode target). The destructor frees only a
// plane array the record allocated itself.
class ImageData
{
public:
    ImageData() = default;
    ~ImageData();
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    // One plane over memory the caller keeps.
    void Initialize(uint32_t format, uint32_t width, uint32_t height, uint64_t pitch, uint8_t* data)
    {
        Format = format;
        Plane0 = {width, height, pitch, pitch * height, data};
        pPlanes = &Plane0;
        RawPlaneCount = 1;
    }
    // Replaces the planes with an array of count planes owned by the record; false when memory is short.
    bool AllocPlanes(uint32_t format, uint32_t count);

    uint32_t GetFormat() const { return Format; }
    uint32_t GetPlaneCount() const { return RawPlaneCount; }
    const ImagePlane& GetPlane(uint32_t i) const { return pPlanes[i]; }
    ImagePlane& GetPlane(uint32_t i) { return pPlanes[i]; }

    uint32_t Format = Image_None;
    uint32_t Use = 0;
    ImagePlane* pPlanes = nullptr;
    uint32_t RawPlaneCount = 0;
    ImagePlane Plane0;

private:
    bool OwnsPlanes = false;
};

} // namespace Lodestone::Render

#pragma once
// An image of a given size without pixels (a size of 0 included), for tests that only need its size.
#include "render/image/Image.h"

namespace LsTest
{

class SizedImage final : public Lodestone::Render::Image
{
public:
    explicit SizedImage(Lodestone::Render::ImageSize size) : Size(size) {}
    uint32_t GetFormat() const override { return Lodestone::Render::Image_R8G8B8A8; }
    Lodestone::Render::ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
    Lodestone::Render::Image* GetUnderlyingImage() override { return this; }

private:
    Lodestone::Render::ImageSize Size;
};

} // namespace LsTest

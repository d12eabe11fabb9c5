#pragma once
// The image kinds that hold their own pixels (RawImage), stand for a texture (TextureImage) or show a
// rectangle of another image (SubImage).
#include "render/image/Image.h"

namespace Lodestone::Render
{

enum ImageType : uint32_t
{
    ImageType_Source = 0,
    ImageType_Image = 1,
    ImageType_Raw = 2,
    ImageType_Texture = 4,
    ImageType_Sub = 5,
};

// The most pixel bytes one raw image may take: a 16384 x 16384 RGBA picture with its mip chain fits.
constexpr uint64_t MaxRawImageBytes = uint64_t(2) << 30;

class RawImage : public Image
{
public:
    // Null when use asks for generated levels with levels != 1, for a size whose bytes (every plane
    // and level) exceed MaxRawImageBytes, or when a heap (null: the global heap) refuses. Nothing is
    // allocated before the size is checked.
    static RawImage* Create(uint32_t format, unsigned levels, ImageSize size, uint32_t use,
                            MemoryHeap* heap = nullptr, ImageUpdateSync* updateSync = nullptr);
    ~RawImage() override;

    uint32_t GetImageType() const override { return ImageType_Raw; }
    uint32_t GetFormat() const override { return Data.GetFormat(); }
    // The first plane's: images of several planes keep them in an allocated list, not in Plane0.
    ImageSize GetSize() const override { return {Data.pPlanes[0].Width, Data.pPlanes[0].Height}; }
    unsigned GetMipmapCount() const override { return Data.LevelCount; }
    uint32_t GetUse() const override { return Use; }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;
    Image* GetUnderlyingImage() override { return this; }
    bool Map(ImageData* data, unsigned firstLevel, unsigned levelCount) override;
    bool Unmap() override;
    Texture* GetTexture(TextureManager* manager) override;

    ImageData& GetImageData() { return Data; }
    const ImageData& GetImageData() const { return Data; }
    bool HasPixels() const;
    // The pixels now live in a texture.
    void FreePixels();

private:
    explicit RawImage(uint32_t use, ImageUpdateSync* sync) : Image(sync), Use(use) {}

    ImageData Data;
    uint32_t Use;
};

class TextureImage : public Image
{
public:
    // Keeps a reference to texture.
    TextureImage(uint32_t format, ImageSize size, uint32_t use, Texture* texture,
                 ImageUpdateSync* updateSync = nullptr);

    uint32_t GetImageType() const override { return ImageType_Texture; }
    uint32_t GetFormat() const override { return Format; }
    ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override;
    uint32_t GetUse() const override { return Use; }
    Image* GetUnderlyingImage() override { return this; }
    bool Map(ImageData* data, unsigned firstLevel, unsigned levelCount) override;
    bool Unmap() override;
    void TextureLost(unsigned flag) override;

private:
    uint32_t Format;
    ImageSize Size;
    uint32_t Use;
};

class SubImage : public Image
{
public:
    // Keeps a reference to source.
    SubImage(Image* source, const ImageRect& rect);
    ~SubImage() override;

    uint32_t GetImageType() const override { return ImageType_Sub; }
    uint32_t GetFormat() const override { return pSource->GetFormat(); }
    ImageSize GetSize() const override { return Rect.GetSize(); }
    ImageRect GetRect() const override { return Rect; }
    unsigned GetMipmapCount() const override { return pSource->GetMipmapCount(); }
    uint32_t GetUse() const override { return pSource->GetUse(); }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override
    {
        return pSource->Decode(dest, copy, arg);
    }
    Image* GetUnderlyingImage() override { return this; }
    bool GetMatrixInverse(Matrix2x4* out) const override;
    Texture* GetTexture(TextureManager* manager) override { return pSource->GetTexture(manager); }
    Image* GetSource() const { return pSource; }

private:
    Image* pSource;
    ImageRect Rect;
};

} // namespace Lodestone::Render

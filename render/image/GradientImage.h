#pragma once
// The picture of a gradient at a morph ratio, the texture gradient fills and gradient filters draw
// with: a 256-entry colour ramp (linear RGB through gamma 2.17) laid out as a 256x1 row for linear
// gradients, or rasterised as a square of GetRampSize for radial and focal ones. The fill manager keeps
// one per distinct gradient and ratio; the picture leaves the manager's table when it dies.
//
// Threading: made on the render thread; may die on any thread. Counts are thread-safe.
#include "render/Gradient.h"
#include "render/PrimitiveFill.h"
#include "render/image/Image.h"

namespace Lodestone::Render
{

constexpr float GradientLinearRGBGamma = 2.17f;

// 256 entries of R, G, B, A bytes from count records (none: opaque black). Ratios that go back add no
// entries; colours are interpolated on 16-bit channels through gamma, alpha linearly.
void BuildGradientRamp(uint8_t ramp[256 * 4], const GradientRecord* records, unsigned count, float gamma);
// The side of a radial picture: 16 to 256, larger for steeper colour changes.
unsigned GetRampSize(const GradientData& gradient);

class GradientImage : public Image
{
public:
    // 256x1 for linear gradients, a GetRampSize square for radial ones, 1x1 without a gradient.
    GradientImage(PrimitiveFillManager* manager, const GradientData* gradient, float morphRatio);
    // Leaves the manager's gradient table.
    ~GradientImage() override;

    uint32_t GetImageType() const override { return 3; }
    uint32_t GetFormat() const override { return Image_R8G8B8A8; }
    ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
    Image* GetUnderlyingImage() override { return this; }
    // Plane 0 through copy, one row per call; without a gradient one transparent black entry.
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override;
    Texture* GetTexture(TextureManager* manager) override;

    const GradientData* GetGradient() const { return pGradient.GetPtr(); }
    float GetMorphRatio() const { return Key.MorphRatio; }
    const GradientImageKey& GetKey() const { return Key; }

    // A reference unless the picture is already dying (count 0); for lookups under the table lock.
    bool TryAddRef();

private:
    Ptr<PrimitiveFillManager::GradientTable> pTable;
    Ptr<GradientData> pGradient;
    GradientImageKey Key;
    ImageSize Size{1, 1};
};

// The maker the fill manager uses unless another is installed.
GradientImage* MakeGradientImage(PrimitiveFillManager* manager, MemoryHeap* heap,
                                 const GradientData* gradient, float morphRatio);

} // namespace Lodestone::Render

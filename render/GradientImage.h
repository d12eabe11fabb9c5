#pragma once
// The picture of a gradient at a morph ratio, the texture gradient fills and gradient filters draw
// with. The fill manager keeps one per distinct gradient and ratio; this base links the picture to
// the manager's table and leaves it when it dies. Its pixels are the maker's (see
// SetGradientImageFactory): a derived class supplies format, size and decoding.
//
// Threading: made on the render thread; may die on any thread. Counts are thread-safe.
#include "render/Gradient.h"
#include "render/Image.h"
#include "render/PrimitiveFill.h"

namespace Lodestone::Render
{

class GradientImage : public Image
{
public:
    GradientImage(PrimitiveFillManager* manager, const GradientData* gradient, float morphRatio);
    // Leaves the manager's gradient table.
    ~GradientImage() override;

    const GradientData* GetGradient() const { return pGradient.GetPtr(); }
    float GetMorphRatio() const { return Key.MorphRatio; }
    const GradientImageKey& GetKey() const { return Key; }

    // A reference unless the picture is already dying (count 0); for lookups under the table lock.
    bool TryAddRef();

private:
    Ptr<PrimitiveFillManager::GradientTable> pTable;
    Ptr<GradientData> pGradient;
    GradientImageKey Key;
};

} // namespace Lodestone::Render

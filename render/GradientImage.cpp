/*
 * Ties a gradient image to its manager's gradient table, from which the destructor removes it, and
 * hands out references only while the image is still alive.
 */
#include "render/GradientImage.h"

#include "kernel/Atomic.h"

namespace Lodestone::Render
{

GradientImage::GradientImage(PrimitiveFillManager* manager, const GradientData* gradient, float morphRatio)
    : pGradient(const_cast<GradientData*>(gradient)), Key{gradient, morphRatio, this}
{
    if (manager) pTable.SetPtr(manager->GetGradientTable());
}

GradientImage::~GradientImage()
{
    if (pTable) pTable->RemoveGradientImage(this);
}

bool GradientImage::TryAddRef()
{
    for (;;)
    {
        const int32_t count = __atomic_load_n(&RefCount, __ATOMIC_ACQUIRE);
        // Zero means destruction has begun, and a new reference could not stop it. If another
        // thread changes the count before the swap, the loop reads it afresh.
        if (count <= 0) return false;
        if (AtomicOps::CompareAndSet(&RefCount, count, count + 1)) return true;
    }
}

} // namespace Lodestone::Render

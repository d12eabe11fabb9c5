#pragma once
// A filter set that needs no cached layer: one blur of a single pixel.
#include "render/Filters.h"

namespace LsTest
{

inline Lodestone::Ptr<Lodestone::Render::FilterSet> MakeUncachedFilterSet()
{
    Lodestone::Render::FilterParams onePixel;
    onePixel.BlurX = onePixel.BlurY = 20.0f;
    Lodestone::Ptr<Lodestone::Render::Filter> blur;
    blur.Adopt(new Lodestone::Render::BlurFilter(onePixel));
    Lodestone::Ptr<Lodestone::Render::FilterSet> set;
    set.Adopt(new Lodestone::Render::FilterSet(blur.GetPtr()));
    return set;
}

} // namespace LsTest

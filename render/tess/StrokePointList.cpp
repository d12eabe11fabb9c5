#include "render/tess/StrokePointList.h"

#include "render/RenderLimits.h"

#include <cmath>

namespace Lodestone::Render
{

void StrokePointList::Add(float x, float y)
{
    if (isStale()) Empty();
    if (Failed || !std::isfinite(x) || !std::isfinite(y)) return;
    if (!Points.IsEmpty())
    {
        StrokeListPoint& last = Points.Back();
        const double dx = double(x) - last.x, dy = double(y) - last.y;
        const float d = float(std::sqrt(dx * dx + dy * dy));
        last.len = d;
        if (!(d > 0)) return;
    }
    if (Points.GetSize() >= TessMaxPoints || !Points.PushBack({x, y, 0.0f})) Failed = true;
}

bool StrokePointList::Close()
{
    if (isStale()) Empty();
    if (Failed || Points.GetSize() < 2) return false;
    StrokeListPoint& last = Points.Back();
    const StrokeListPoint& first = Points[0];
    const double dx = double(first.x) - last.x, dy = double(first.y) - last.y;
    last.len = float(std::sqrt(dx * dx + dy * dy));
    if (last.len > 0) return false;
    Points.PopBack();
    // The new last point's segment now runs to the first point: the removed point was there.
    return Points.GetSize() > 2;
}

} // namespace Lodestone::Render

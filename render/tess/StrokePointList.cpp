#include "render/tess/StrokePointList.h"

#include "render/RenderLimits.h"

#include <cmath>

namespace Lodestone::Render
{

void StrokePointList::addToNewRoom(float x, float y)
{
    if (Points.GetSize() >= TessMaxPoints || !Points.PushBack({x, y, 0.0f}))
    {
        Failed = true;
        return;
    }
    pLast = &Points.Back();
    // Pages end on multiples of 16, and so does the point limit: no room reaches past it.
    Points.GetRoom(&Room, &RoomEnd);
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
    pLast = &Points.Back();
    Room = RoomEnd = nullptr;
    // The new last point's segment now runs to the first point: the removed point was there.
    return Points.GetSize() > 2;
}

} // namespace Lodestone::Render

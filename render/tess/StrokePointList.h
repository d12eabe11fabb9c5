#pragma once
// The centre line of one stroke as the outline strokers keep it: points with the length of the
// segment that leaves each of them, consecutive points never equal, every point finite. Shared by
// the outline stroker and the anti-aliased stroker; the list lives on their toolkit's heap.
//
// The heap may be released under the list by another tool sharing it: the list then reads as empty
// and starts over on its next input.
// Errors: a heap refusal or more than TessMaxPoints points set a sticky failure; the list then
// ignores input and reads as empty until emptied.
#include "render/RenderLimits.h"
#include "render/tess/ArrayPagedLH.h"

#include <cmath>
#include <cstdint>

namespace Lodestone::Render
{

struct StrokeListPoint
{
    float x, y;
    // Length of the segment to the next point; 0 for the last point of an open path, the closing
    // segment's length for the last point of a closed one.
    float len;
};

class StrokePointList
{
public:
    explicit StrokePointList(LinearHeap* heap) : pHeap(heap), Points(heap), Generation(heap->GetGeneration())
    {
    }

    // Drops a point that repeats the last one or is not finite (its offsets would be inf / inf).
    // Inline: a point is written into the room left in the last page; the page lookup and the limit
    // run once a page.
    void Add(float x, float y)
    {
        if (isStale()) Empty();
        if (Failed || !std::isfinite(x) || !std::isfinite(y)) return;
        if (pLast)
        {
            const double dx = double(x) - pLast->x, dy = double(y) - pLast->y;
            const float d = float(std::sqrt(dx * dx + dy * dy));
            pLast->len = d;
            if (!(d > 0)) return;
        }
        if (Room == RoomEnd) [[unlikely]]
            return addToNewRoom(x, y);
        *Room = {x, y, 0.0f};
        pLast = Room++;
        Points.AppendCounted();
    }
    // Stores the closing length, drops a last point that repeats the first; true when the list is a
    // closed path of more than two points because of that repetition.
    bool Close();
    // Empty; the pages stay for reuse unless the heap was released.
    void Empty()
    {
        if (isStale())
            Points.Reset();
        else
            Points.Clear();
        Generation = pHeap->GetGeneration();
        Failed = false;
        pLast = Room = RoomEnd = nullptr;
    }

    uint32_t GetSize() const { return Failed || isStale() ? 0 : uint32_t(Points.GetSize()); }
    const StrokeListPoint& operator[](uint32_t i) const { return Points[i]; }
    float GetLastX() const { return GetSize() ? Points.Back().x : 0.0f; }
    float GetLastY() const { return GetSize() ? Points.Back().y : 0.0f; }
    bool HasFailed() const { return Failed; }

private:
    bool isStale() const { return Generation != pHeap->GetGeneration(); }
    void addToNewRoom(float x, float y);

    LinearHeap* pHeap;
    ArrayPagedLH<StrokeListPoint, PagedGeometry::Points> Points;
    uint64_t Generation;
    bool Failed = false;
    // The last point (null when there is none) and the free slots of its page.
    StrokeListPoint* pLast = nullptr;
    StrokeListPoint* Room = nullptr;
    StrokeListPoint* RoomEnd = nullptr;
};

static_assert(TessMaxPoints % PagedGeometry::Points.PerPage == 0, "point rooms end at the limit");

} // namespace Lodestone::Render

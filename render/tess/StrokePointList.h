#pragma once
// The centre line of one stroke as the outline strokers keep it: points with the length of the
// segment that leaves each of them, consecutive points never equal, every point finite. Shared by
// the outline stroker and the anti-aliased stroker; the list lives on their toolkit's heap.
//
// Errors: a heap refusal or more than TessMaxPoints points set a sticky failure; the list then
// ignores input and reads as empty until Clear.
#include "render/tess/ArrayPagedLH.h"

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
    explicit StrokePointList(LinearHeap* heap) : Points(heap) {}

    // Drops a point that repeats the last one or is not finite (its offsets would be inf / inf).
    void Add(float x, float y);
    // Stores the closing length, drops a last point that repeats the first; true when the list is a
    // closed path of more than two points because of that repetition.
    bool Close();
    // Empty, pages kept.
    void Empty()
    {
        Points.Clear();
        Failed = false;
    }
    // After the heap was released.
    void Reset()
    {
        Points.Reset();
        Failed = false;
    }

    uint32_t GetSize() const { return Failed ? 0 : uint32_t(Points.GetSize()); }
    const StrokeListPoint& operator[](uint32_t i) const { return Points[i]; }
    float GetLastX() const { return Points.IsEmpty() ? 0.0f : Points.Back().x; }
    float GetLastY() const { return Points.IsEmpty() ? 0.0f : Points.Back().y; }
    bool HasFailed() const { return Failed; }

private:
    ArrayPagedLH<StrokeListPoint, PagedGeometry::Points> Points;
    bool Failed = false;
};

} // namespace Lodestone::Render

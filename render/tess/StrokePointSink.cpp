/*
 * Points go into one growing array and a finished path keeps only its start and count, so
 * FinishPath takes as a range whatever AddVertex and ClosePath wrote since the previous one. Input
 * first compares heap generations, since the pages may have gone with the heap.
 */
#include "render/tess/StrokePointSink.h"

#include "render/RenderLimits.h"

namespace Lodestone::Render
{

StrokePointSink::StrokePointSink(LinearHeap* heap)
    : pHeap(heap), Points(heap), Paths(heap), Generation(heap->GetGeneration())
{
}

// Leaves Failed alone: checkHeap sets it after this call, and only Clear lifts it.
void StrokePointSink::reset()
{
    Points.Reset();
    Paths.Reset();
    PathStart = 0;
    Generation = pHeap->GetGeneration();
}

void StrokePointSink::Clear()
{
    reset();
    Failed = false;
}

bool StrokePointSink::checkHeap()
{
    if (Generation == pHeap->GetGeneration()) return true;
    // The pages are gone: harmless while nothing was kept, lost data otherwise.
    const bool empty = Points.IsEmpty() && Paths.IsEmpty();
    reset();
    if (!empty) Failed = true;
    return empty;
}

float StrokePointSink::GetLastX() const
{
    return Points.IsEmpty() || Generation != pHeap->GetGeneration() ? 0.0f : Points.Back().x;
}

float StrokePointSink::GetLastY() const
{
    return Points.IsEmpty() || Generation != pHeap->GetGeneration() ? 0.0f : Points.Back().y;
}

void StrokePointSink::AddVertex(float x, float y)
{
    if (Failed || !checkHeap()) return;
    if (Points.GetSize() >= TessMaxPoints || !Points.PushBack({x, y})) Failed = true;
}

void StrokePointSink::ClosePath()
{
    if (Failed || !checkHeap() || Points.GetSize() - PathStart < 3) return;
    const PointF first = Points[PathStart], last = Points.Back();
    // Repeats the first point so the outline ends where it began: a, b, c is kept as a, b, c, a, a
    // count of 4.
    if (!(first.x == last.x && first.y == last.y)) AddVertex(first.x, first.y);
}

unsigned StrokePointSink::FinishPath()
{
    if (Failed || !checkHeap()) return 0;
    const uint32_t count = uint32_t(Points.GetSize());
    if (count - PathStart < 3)
    {
        const unsigned dropped = count - PathStart;
        // Cutting back to PathStart lets the next path begin at the same index.
        Points.Cut(PathStart);
        return dropped;
    }
    if (!Paths.PushBack({PathStart, count - PathStart}))
    {
        Failed = true;
        return 0;
    }
    PathStart = count;
    return count;
}

const Matrix2x4& StrokePointSink::MapBoundsToRect(Matrix2x4* out, float, float, float, float)
{
    out->SetIdentity();
    return *out;
}

} // namespace Lodestone::Render

/*
 * Binds each geometry tool to a linear heap at construction and, on Clear, resets the tools along
 * with the heaps under them.
 */
#include "render/tess/MeshGeneratorImpl.h"

namespace Lodestone::Render
{

// Members initialise in declaration order, so Heaps must stay declared before the tools that take
// its addresses.
MeshGeneratorImpl::MeshGeneratorImpl(MemoryHeap* heap)
    : Heaps{{heap, MeshToolkitPageSize},
            {heap, MeshToolkitPageSize},
            {heap, MeshToolkitPageSize},
            {heap, MeshToolkitPageSize}},
      Tess(&Heaps[0], &Heaps[1]), Outline(&Heaps[2]), Solid(&Heaps[2]), Hairline(&Heaps[2]),
      Collector(&Heaps[3])
{
}

// Reverse destruction order ends the tools before their heaps.
MeshGeneratorImpl::~MeshGeneratorImpl() = default;

void MeshGeneratorImpl::Clear()
{
    Tess.Clear();
    Outline.Clear();
    Solid.Clear();
    Hairline.Clear();
    Collector.Clear();
    // Heaps[2] backs all three strokers, so releasing it is only valid once none of them still
    // needs its contents.
    for (LinearHeap& h : Heaps)
        h.ClearAndRelease();
}

StrokeQueryGeneratorImpl::StrokeQueryGeneratorImpl(MemoryHeap* heap)
    : Heaps{{heap, MeshToolkitPageSize}, {heap, MeshToolkitPageSize}}, Outline(&Heaps[0]),
      Collector(&Heaps[1]), Sink(&Heaps[1])
{
}

StrokeQueryGeneratorImpl::~StrokeQueryGeneratorImpl() = default;

void StrokeQueryGeneratorImpl::Clear()
{
    Outline.Clear();
    Collector.Clear();
    for (LinearHeap& h : Heaps)
        h.ClearAndRelease();
    Sink.Clear();
}

} // namespace Lodestone::Render

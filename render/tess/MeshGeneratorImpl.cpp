#include "render/tess/MeshGeneratorImpl.h"

namespace Lodestone::Render
{

MeshGeneratorImpl::MeshGeneratorImpl(MemoryHeap* heap)
    : Heaps{{heap, MeshToolkitPageSize},
            {heap, MeshToolkitPageSize},
            {heap, MeshToolkitPageSize},
            {heap, MeshToolkitPageSize}},
      Tess(&Heaps[0], &Heaps[1])
{
}

MeshGeneratorImpl::~MeshGeneratorImpl() = default;

void MeshGeneratorImpl::Clear()
{
    Tess.Clear();
    for (LinearHeap& h : Heaps)
        h.ClearAndRelease();
}

StrokeQueryGeneratorImpl::StrokeQueryGeneratorImpl(MemoryHeap* heap)
    : Heaps{{heap, MeshToolkitPageSize}, {heap, MeshToolkitPageSize}}, Sink(&Heaps[1])
{
}

StrokeQueryGeneratorImpl::~StrokeQueryGeneratorImpl() = default;

void StrokeQueryGeneratorImpl::Clear()
{
    for (LinearHeap& h : Heaps)
        h.ClearAndRelease();
    Sink.Clear();
}

} // namespace Lodestone::Render

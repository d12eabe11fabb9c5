#pragma once
// The hardware layer's two geometry toolkits over linear heaps of 8,192-byte pages from the HAL's
// heap.
//
// MeshGeneratorImpl (render thread): the fill tessellator on heaps 1 and 2, the strokers on heap 3,
// the stroke path collector on heap 4. StrokeQueryGeneratorImpl (movie thread): the stroker on its
// first heap, the stroke path collector on its second, and the point sink that keeps the stroker's
// outlines for stroke bounds and hit tests.
//
// Clear empties every tool and releases every heap. One user at a time per toolkit.
#include "render/LinearHeap.h"
#include "render/MeshGenerator.h"
#include "render/tess/FillTessellator.h"
#include "render/tess/StrokePathCollectorImpl.h"
#include "render/tess/StrokePointSink.h"
#include "render/tess/StrokerAAImpl.h"
#include "render/tess/StrokerAuxImpl.h"
#include "render/tess/StrokerImpl.h"

namespace Lodestone::Render
{

inline constexpr uint64_t MeshToolkitPageSize = 8192;

class MeshGeneratorImpl final : public MeshGenerator
{
public:
    explicit MeshGeneratorImpl(MemoryHeap* heap);
    ~MeshGeneratorImpl() override;

    void Clear() override;
    Tessellator* GetTessellator() override { return &Tess; }
    Stroker* GetStroker() override { return &Outline; }
    StrokerAA* GetStrokerAA() override { return &Solid; }
    StrokerAux* GetStrokerAux() override { return &Hairline; }
    StrokePathCollector* GetStrokePathCollector() override { return &Collector; }

    FillTessellator* GetFillTessellator() { return &Tess; }
    LinearHeap* GetHeap(unsigned i) { return &Heaps[i]; }

private:
    LinearHeap Heaps[4];
    FillTessellator Tess;
    StrokerImpl Outline;
    StrokerAAImpl Solid;
    StrokerAuxImpl Hairline;
    StrokePathCollectorImpl Collector;
};

class StrokeQueryGeneratorImpl final : public StrokeQueryGenerator
{
public:
    explicit StrokeQueryGeneratorImpl(MemoryHeap* heap);
    ~StrokeQueryGeneratorImpl() override;

    void Clear() override;
    Stroker* GetStroker() override { return &Outline; }
    StrokePathCollector* GetStrokePathCollector() override { return &Collector; }
    TessellatorInterface* GetPointSink() override { return &Sink; }

    StrokePointSink* GetStrokePointSink() { return &Sink; }
    LinearHeap* GetHeap(unsigned i) { return &Heaps[i]; }

private:
    LinearHeap Heaps[2];
    StrokerImpl Outline;
    StrokePathCollectorImpl Collector;
    // On the collector's heap: the collector is cleared before a query starts stroking, the stroker
    // may be cleared between the strokes whose outlines the sink collects.
    StrokePointSink Sink;
};

} // namespace Lodestone::Render

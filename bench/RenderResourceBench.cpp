// GPU resources of the render back end, measured in one run; compare as ratios:
// - TextureFromImage against RawTextureUpload: a 2048 x 2048 RGBA image made into a texture through the
//   texture manager (format table, decode, upload) against creating the device texture and uploading
//   the same bytes directly, on llvmpipe (goal: at most 1.5).
// - SpaceAllocatorMix against MapBestFitMix: the same random mix of allocations and frees (sizes of
//   1-24 units, some up to 400) on the mesh buffers' free-space allocator and on a best-fit allocator
//   over std::map and std::multimap (goal: at most 1.0).
// Counted on the record device: "heap_calls_per_frame" of a frame touching 500 cached meshes after
// warm-up (goal 0), and "device_calls" of a warm CreateTempRenderTarget (goal 0).
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "port/gpu/Record.h"
#include "render/d3d1x/BufferSpaceAllocator.h"
#include "render/d3d1x/MeshCache.h"
#include "render/d3d1x/RenderBufferManager.h"
#include "render/d3d1x/TextureManager.h"
#include "render/image/RawImage.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Measures resource work of the renderer on two kinds of device. The texture benchmarks open a GL
// device and upload the same number of bytes per iteration, once through the manager and once with
// bare device calls. The allocator benchmarks need no device: one template replays a prepared list
// of operations on the allocator it is given, through Reset, Alloc and Free. The last two
// benchmarks run on a recording device and report counts beside the time, so they warm up first
// and clear the record log as they go.
constexpr uint32_t Side = 2048;

struct GlDevice
{
    gpu::Ref<gpu::Device> Device;
    gpu::Ref<gpu::Context> Context;
    // Stops at the first step that fails and returns true only when factory, adapter and device
    // were all created, so Device and Context may be used only after a true result.
    bool Open(gpu::Backend backend)
    {
        gpu::setBackend(backend);
        if (backend == gpu::Backend::Record) gpu::setRecordSettings(gpu::RecordSettings::Default());
        gpu::Ref<gpu::Factory> f;
        gpu::Ref<gpu::Adapter> a;
        const gpu::FeatureLevel level = gpu::Level_11_0;
        return !gpu::failed(gpu::createFactory(nullptr, false, &f)) && !gpu::failed(f->adapter(0, &a)) &&
               !gpu::failed(
                   f->createDevice(a.get(), gpu::Driver_Unknown, &level, 1, 0, &Device, nullptr, &Context));
    }
};

void TextureFromImage(benchmark::State& state)
{
    GlDevice gl;
    if (!gl.Open(gpu::Backend::Gl))
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    Ptr<D3D1x::TextureManager> manager;
    manager.Adopt(new D3D1x::TextureManager(gl.Device.get(), gl.Context.get(), 0, nullptr));
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {Side, Side}, 0));
    ImagePlane p;
    image->GetImageData().GetPlane(0, &p);
    // Fills the whole plane with the byte that the raw upload also uses, so both send equal data.
    std::memset(p.pData, 0x7F, size_t(p.DataSize));
    for (auto _ : state)
    {
        Ptr<D3D1x::Texture> t;
        t.Adopt(manager->CreateTexture(Image_R8G8B8A8, 1, {Side, Side}, 0, image.GetPtr()));
        if (!t)
        {
            state.SkipWithError("texture refused");
            break;
        }
        gl.Context->flush();
        t.Clear();
        // Dropping the reference and then working off the release queue inside the loop keeps
        // released textures from piling up over the iterations, and makes their release part of
        // the measured time.
        manager->ProcessReleaseQueue(true);
    }
    // One iteration counts 2048 * 2048 * 4 = 16,777,216 bytes. The cast comes first so that the
    // product is formed in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
    manager->Reset();
}
BENCHMARK(TextureFromImage)->Unit(benchmark::kMillisecond);

void RawTextureUpload(benchmark::State& state)
{
    GlDevice gl;
    if (!gl.Open(gpu::Backend::Gl))
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    std::vector<uint8_t> pixels(size_t(Side) * Side * 4, 0x7F);
    gpu::Texture2DDesc d;
    d.Width = d.Height = Side;
    d.Fmt = gpu::Format_R8G8B8A8_Unorm;
    d.Bind = gpu::Bind_ShaderResource;
    for (auto _ : state)
    {
        gpu::Ref<gpu::Resource> t;
        gpu::Ref<gpu::ShaderResourceView> view;
        gl.Device->createTexture2D(d, nullptr, 0, &t);
        gl.Device->createShaderResourceView(t.get(), &view);
        // The row pitch is 2048 * 4 = 8192 bytes, with no padding between rows.
        gl.Context->updateSubresource(t.get(), 0, nullptr, pixels.data(), Side * 4, Side * Side * 4);
        gl.Context->flush();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(RawTextureUpload)->Unit(benchmark::kMillisecond);

// One operation of the mix: a size to allocate, or the index of a live range to free.
struct MixOp
{
    bool Free;
    uint64_t Value;
};

// Builds the list once, from a fixed seed, so both allocators replay the same operations. With 52
// allocations to 48 frees in a hundred, the live count grows by about 4 per 100 operations, to
// roughly 8,000 after 200,000.
const std::vector<MixOp>& Mix()
{
    static const std::vector<MixOp> ops = []
    {
        std::vector<MixOp> out;
        std::mt19937_64 rng(7);
        size_t live = 0;
        for (int i = 0; i < 200000; ++i)
        {
            // With nothing live an allocation is forced, which also keeps the modulo by live below
            // from dividing by zero.
            if (live == 0 || rng() % 100 < 52)
            {
                // Seven times in eight the size is 1 to 24, otherwise 1 to 400, which averages
                // about 36 units.
                out.push_back({false, 1 + rng() % (rng() % 8 ? 24 : 400)});
                live++;
            }
            else
            {
                out.push_back({true, rng() % live});
                live--;
            }
        }
        return out;
    }();
    return ops;
}

template <class Alloc>
void RunMix(benchmark::State& state, Alloc& alloc)
{
    struct Range
    {
        uint64_t Address, Units;
    };
    std::vector<Range> live;
    // This first call to Mix builds the list before timing starts. The reserve covers the case of
    // every operation being an allocation, so the vector does not grow inside the loop.
    live.reserve(Mix().size());
    for (auto _ : state)
    {
        live.clear();
        alloc.Reset();
        for (const MixOp& op : Mix())
        {
            if (!op.Free)
            {
                const uint64_t a = alloc.Alloc(op.Value);
                // The entry is kept even on failure so that live.size() stays equal to the count
                // the generator used; otherwise later free indices would pick other ranges.
                live.push_back({a, op.Value}); // a failed one is freed as nothing
            }
            else if (!live.empty())
            {
                const size_t i = size_t(op.Value % live.size());
                if (live[i].Address != ~uint64_t(0)) alloc.Free(live[i].Address, live[i].Units);
                // Filling the gap with the last entry makes removal constant time. Order does not
                // matter, since each replay shuffles the ranges in the same way.
                live[i] = live.back();
                live.pop_back();
            }
        }
        benchmark::DoNotOptimize(live.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Mix().size()));
}

// 1,048,576 units. Some 8,000 live ranges of about 36 units come to near 290,000, so the mix
// leaves much of the space free.
constexpr uint64_t Space = 1 << 20;

struct SpaceAllocator
{
    BufferSpaceAllocator A;
    void Reset()
    {
        // After Clear the allocator is given its space by freeing the full range into it, so each
        // replay starts from one block.
        A.Clear();
        A.Free(0, Space);
    }
    uint64_t Alloc(uint64_t units) { return A.Alloc(units); }
    void Free(uint64_t address, uint64_t units) { A.Free(address, units); }
};

// Best fit over the standard ordered containers: blocks by address and by size.
struct MapBestFit
{
    std::map<uint64_t, uint64_t> ByAddress;
    std::multimap<uint64_t, uint64_t> BySize;
    void Reset()
    {
        ByAddress.clear();
        BySize.clear();
        Insert(0, Space);
    }
    void Insert(uint64_t a, uint64_t s)
    {
        ByAddress.emplace(a, s);
        BySize.emplace(s, a);
    }
    // Several blocks can have the same size, and erasing by key would drop them all, so the one
    // with the matching address is searched for.
    void EraseSize(uint64_t s, uint64_t a)
    {
        auto [lo, hi] = BySize.equal_range(s);
        for (auto it = lo; it != hi; ++it)
            if (it->second == a)
            {
                BySize.erase(it);
                return;
            }
    }
    // Takes the smallest block that is large enough, hands out its low end and puts the rest back.
    // From the single block at 0, Alloc(24) returns 0 and leaves a block at 24 of 1,048,552 units.
    // All bits set means that no block fits.
    uint64_t Alloc(uint64_t units)
    {
        auto it = BySize.lower_bound(units);
        if (it == BySize.end()) return ~uint64_t(0);
        const uint64_t s = it->first, a = it->second;
        BySize.erase(it);
        ByAddress.erase(a);
        if (s > units) Insert(a + units, s - units);
        return a;
    }
    // Joins the range with free neighbours on both sides, so no two free blocks ever touch. With
    // free blocks at 0 of 24 units and at 32 of 100, freeing 8 units at 24 removes both and
    // inserts one at 0 of 132.
    void Free(uint64_t a, uint64_t units)
    {
        uint64_t start = a, size = units;
        auto right = ByAddress.lower_bound(a);
        if (right != ByAddress.begin())
        {
            auto left = std::prev(right);
            if (left->first + left->second == a)
            {
                start = left->first;
                size += left->second;
                EraseSize(left->second, left->first);
                // Erasing from a std::map leaves other iterators valid, so right can still be used
                // below.
                ByAddress.erase(left);
            }
        }
        if (right != ByAddress.end() && right->first == a + units)
        {
            size += right->second;
            EraseSize(right->second, right->first);
            ByAddress.erase(right);
        }
        Insert(start, size);
    }
};

void SpaceAllocatorMix(benchmark::State& state)
{
    SpaceAllocator a;
    RunMix(state, a);
}
BENCHMARK(SpaceAllocatorMix)->Unit(benchmark::kMillisecond);

void MapBestFitMix(benchmark::State& state)
{
    MapBestFit a;
    RunMix(state, a);
}
BENCHMARK(MapBestFitMix)->Unit(benchmark::kMillisecond);

void CachedMeshFrames(benchmark::State& state)
{
    GlDevice rec;
    if (!rec.Open(gpu::Backend::Record))
    {
        state.SkipWithError("no record device");
        return;
    }
    D3D1x::MeshCache cache;
    cache.Initialize(rec.Device.get(), rec.Context.get());
    std::vector<Render::MeshCacheItem*> items;
    for (int i = 0; i < 500; ++i)
    {
        Render::MeshCacheItem* item = nullptr;
        // Sizes run from 64 to 160 in steps of 16 as i % 7 goes from 0 to 6, so the cached meshes
        // are not all alike.
        cache.AllocCacheItem(&item, MeshItem_Mesh, MeshKeyList(), nullptr, 64 + 16 * (i % 7), 4, 6, false);
        if (item) items.push_back(item);
    }
    // One frame marks each mesh as used and locks it between LockBuffers and UnlockBuffers, then
    // ends the frame. The log is cleared each time so that it does not grow with the number of
    // frames.
    auto frame = [&]
    {
        cache.LockBuffers();
        for (Render::MeshCacheItem* item : items)
        {
            uint8_t* v;
            uint16_t* ix;
            cache.Lists.MoveToList(item, MeshList_Used);
            cache.LockMeshCacheItem(item, &v, &ix);
        }
        cache.UnlockBuffers();
        cache.EndFrame();
        gpu::clearRecordLog();
    };
    // The first frames may allocate, so three are run before the heap is counted.
    for (int warm = 0; warm < 3; ++warm)
        frame();
    LsTest::GlobalHeapCounter counter;
    const int before = counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees;
    for (auto _ : state)
        frame();
    // Only the difference from the reading before the loop counts, with allocations, reallocations
    // and frees added together.
    const int calls = counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees - before;
    state.counters["meshes"] = double(items.size());
    state.counters["heap_calls_per_frame"] =
        double(calls) / double(state.iterations() ? state.iterations() : 1);
    cache.Reset();
}
BENCHMARK(CachedMeshFrames);

void WarmTempRenderTarget(benchmark::State& state)
{
    GlDevice rec;
    if (!rec.Open(gpu::Backend::Record))
    {
        state.SkipWithError("no record device");
        return;
    }
    Ptr<D3D1x::TextureManager> textures;
    textures.Adopt(new D3D1x::TextureManager(rec.Device.get(), rec.Context.get(), 0, nullptr));
    Ptr<D3D1x::RenderBufferManager> pool;
    pool.Adopt(new D3D1x::RenderBufferManager());
    pool->Initialize(textures.GetPtr());
    Ptr<D3D1x::PooledRenderTarget> warm;
    warm.Adopt(pool->CreateTempRenderTarget({300, 200}));
    warm.Clear();
    // The target is released and the frame ended before the loop, so the pool has an idle one to
    // offer when the first timed request arrives.
    pool->EndFrame();
    gpu::clearRecordLog();
    size_t deviceCalls = 0;
    for (auto _ : state)
    {
        Ptr<D3D1x::PooledRenderTarget> t;
        // Asks for a little less than the 300 x 200 made in the warm-up, so the count shows
        // whether a target is reused across differing sizes.
        t.Adopt(pool->CreateTempRenderTarget({290, 190}));
        benchmark::DoNotOptimize(t.GetPtr());
        t.Clear();
        pool->EndFrame();
        // Read after EndFrame, so device calls made while releasing count too. The total covers
        // all iterations, not one.
        deviceCalls += gpu::recordLog().size();
        gpu::clearRecordLog();
    }
    state.counters["device_calls"] = double(deviceCalls);
    // The pool was initialised with the texture manager, so it is emptied first.
    pool->Reset();
    textures->Reset();
}
BENCHMARK(WarmTempRenderTarget);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

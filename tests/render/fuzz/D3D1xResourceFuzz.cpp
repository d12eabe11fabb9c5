// Texture update descriptors, formats and render-target sizes from bytes, on the record device: no
// crash, and nothing read or written outside the source bytes and the staging memory (both are heap
// blocks of their exact size, so the sanitizer sees any step past them).
//
// Input: byte 0 the texture format (table), bytes 1-2 its width and height (edge table), byte 3 its use;
// then 12-byte operations: op % 4 = 0 an Update (plane, left, top, right, bottom, source width,
// height, pitch, data size from edge tables, mip level), 1 a temporary render target of two edge sides,
// 2 a pooled depth-stencil buffer, 3 the pool's frame end.
#include "kernel/System.h"
#include "port/gpu/Record.h"
#include "render/d3d1x/RenderBufferManager.h"
#include "render/d3d1x/TextureManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

constexpr uint32_t Formats[] = {Image_R8G8B8A8,
                                Image_B8G8R8A8,
                                Image_R8G8B8,
                                Image_B8G8R8,
                                Image_A8,
                                Image_X1R5G5B5,
                                101,
                                Image_BC1,
                                Image_BC2,
                                Image_BC3,
                                Image_BC7,
                                Image_Y8_U2_V2,
                                Image_Y8_U2_V2_A8,
                                Image_P8,
                                0,
                                Image_A8R8G8B8};
constexpr uint32_t Sides[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 64, 100, 16384, 16385, 0xFFFFFFFFu};
constexpr int32_t Coords[] = {0, 1, 2, 3, 4, 5, 8, 16, 17, 64, 100, -1, -4, -100, INT32_MAX, INT32_MIN};
constexpr uint64_t Lengths[] = {0,  1,   3,   4,    8,    16,           32,         63,
                                64, 100, 256, 1024, 4096, ~uint64_t(0), 1ull << 40, 7};

template <class T, size_t N>
T pick(const T (&table)[N], uint8_t v)
{
    return table[v % N];
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 4) return;
    gpu::Ref<gpu::Factory> f;
    gpu::Ref<gpu::Device> device;
    gpu::Ref<gpu::Context> context;
    const gpu::FeatureLevel level = gpu::Level_11_0;
    if (gpu::failed(gpu::createFactory(nullptr, false, &f)) ||
        gpu::failed(f->createDevice(nullptr, gpu::Driver_Hardware, &level, 1, 0, &device, nullptr, &context)))
        return;
    Ptr<D3D1x::TextureManager> textures;
    textures.Adopt(new D3D1x::TextureManager(device.get(), context.get(), 0, nullptr));
    Ptr<D3D1x::RenderBufferManager> pool;
    pool.Adopt(new D3D1x::RenderBufferManager(1 + data[3] % 3, 1u << 20));
    pool->Initialize(textures.GetPtr());

    const ImageSize texSize{pick(Sides, data[1]), pick(Sides, data[2])};
    // Sides the record device would back with memory beyond what a run should take are left out.
    Ptr<D3D1x::Texture> texture;
    if (uint64_t(texSize.Width) * texSize.Height <= (1u << 16) || texSize.Width > 16384 ||
        texSize.Height > 16384)
        texture.Adopt(textures->CreateTexture(pick(Formats, data[0]), 1 + (data[3] >> 6), texSize,
                                              0x10 | ((data[3] & 1) ? 0x2 : 0) | ((data[3] & 2) ? 0x400 : 0),
                                              nullptr));
    if (texture && (texSize.Width > 16384 || texSize.Height > 16384 || !texSize.Width || !texSize.Height))
        std::abort(); // refused sizes must never make a texture
    std::vector<Ptr<RenderTarget>> targets;
    std::vector<Ptr<DepthStencilBuffer>> depths;
    for (size_t at = 4; at + 12 <= size; at += 12)
    {
        const uint8_t* op = data + at;
        switch (op[0] % 4)
        {
        case 0:
        {
            if (!texture) break;
            const uint64_t bytes = std::min<uint64_t>(pick(Lengths, op[9]), 1u << 16);
            std::vector<uint8_t> source(size_t(bytes) ? size_t(bytes) : 1, 0x5A);
            D3D1x::TextureUpdate u;
            u.Source = {pick(Sides, op[6]) % 4096, pick(Sides, op[7]) % 4096, pick(Lengths, op[8]), bytes,
                        bytes ? source.data() : nullptr};
            u.Left = pick(Coords, op[2]);
            u.Top = pick(Coords, op[3]);
            u.Right = pick(Coords, op[4]);
            u.Bottom = pick(Coords, op[5]);
            u.Plane = op[1] % 6;
            texture->Update(&u, 1, op[10] % 3);
            break;
        }
        case 1:
        {
            const ImageSize s{pick(Sides, op[1]), pick(Sides, op[2])};
            if (uint64_t(s.Width) * s.Height > (1u << 16) && s.Width <= 16384 && s.Height <= 16384) break;
            Ptr<RenderTarget> t;
            t.Adopt(pool->CreateTempRenderTarget(s));
            if (t && (s.Width > 16384 || s.Height > 16384)) std::abort();
            if (t && (op[3] & 1)) targets.push_back(t);
            break;
        }
        case 2:
        {
            const ImageSize s{pick(Sides, op[1]), pick(Sides, op[2])};
            if (uint64_t(s.Width) * s.Height > (1u << 16) && s.Width <= 16384 && s.Height <= 16384) break;
            Ptr<DepthStencilBuffer> d;
            d.Adopt(pool->CreateDepthStencilBuffer(s, (op[3] & 1) != 0));
            if (d && (op[3] & 2)) depths.push_back(d);
            break;
        }
        default:
            pool->EndFrame();
            if (op[1] & 1) pool->ReleaseAll();
            if ((op[1] & 2) && !targets.empty()) targets.pop_back();
            break;
        }
    }
    targets.clear();
    depths.clear();
    pool->Reset();
    texture.Clear();
    textures->Reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    static bool backend =
        (gpu::setBackend(gpu::Backend::Record), gpu::setRecordSettings(gpu::RecordSettings::Default()), true);
    if (!started || !backend || size > 4096) return 0;
    Run(data, size);
    gpu::clearRecordLog(); // the record device logs every call; nothing here reads it
    return 0;
}

// Draws, masks and matrices from bytes through the Direct3D 11 HAL on the record device: hostile fill
// kinds, non-finite matrices, deep and unbalanced mask nesting never crash, and every frame ends with
// the top target's mask count and entries emptied.
//
// Input: byte 0 the target's depth-stencil view (0 none, 1 D24S8, 2 D16, 3 D32F), byte 1 the feature
// level (0 11_0, 1 10_0, 2 9_3); then 4-byte operations (code, a, b, c); code % 8: 0 push a mask (a & 1
// inverted, b % 40 rectangles under matrix table entry c), 1 end the mask submission, 2 pop a mask, 3
// draw a primitive (fill kind a, b % 40 placements of one mesh or, with c & 0x80, of different
// meshes, matrix table entry c, colour transform table entry b), 4 draw a complex mesh for b % 60
// instances under matrix table entry c, 5 close the frame and open the next (the stacks are checked),
// 6 a solid rectangle of table coordinates a, b, c, 7 a mask-area clear of b % 70 rectangles, 8 push a
// blend node (mode a, any value; bounds table entry b, colour transform table entry c), 9 pop a blend
// node, 10 push filters (a % 8 picks the filters, b the quality, any value; blur size table entry
// c, bounds table entry a + c, colour transform table entry b), 11 pop filters, 12 draw a primitive
// of solid fill under matrix entry c. Pops may come without pushes; the frame's close checks that
// the blend, filter and render-target stacks are back where the display began.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "port/gpu/Record.h"
#include "render/Filters.h"
#include "render/d3d1x/HAL.h"
#include "render/image/RawImage.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
const Matrix2x4 Matrices[] = {Matrix2x4(),
                              Matrix2x4(2, 0, 0, 2, 10, 10),
                              Matrix2x4(0.05f, 0, 0, 0.05f, -5, 3),
                              Matrix2x4(0, 1, -1, 0, 32, 0),
                              Matrix2x4(Nan, 0, 0, 1, 0, 0),
                              Matrix2x4(1, 0, 0, 1, Inf, -Inf),
                              Matrix2x4(0, 0, 0, 0, 0, 0),
                              Matrix2x4(1e30f, 0, 0, -1e30f, 1e30f, 0)};
const Cxform Cxforms[] = {Cxform(), Cxform({1, 0.5f, 1, 1}, {0, 0, 0, 0}),
                          Cxform({1, 1, 1, 0.5f}, {0.1f, 0, 0, 0}), Cxform({Nan, 1, 1, 1}, {0, Nan, 0, 0}),
                          Cxform({-1, 2, 0, -3}, {1, 1, 1, 1})};
const int32_t Coords[] = {0, 1, 8, 32, 63, 64, 65, -1, -100, INT32_MAX, INT32_MIN};
// Bounds of blend and filter nodes (unit square onto the area): usable, empty, negative, NaN, huge.
const Matrix2x4 Bounds[] = {Matrix2x4(32, 0, 0, 32, 0, 0),  Matrix2x4(64, 0, 0, 64, 0, 0),
                            Matrix2x4(10.4f, 0, 0, 20.6f, 3, 5), Matrix2x4(0, 0, 0, 0, 0, 0),
                            Matrix2x4(-8, 0, 0, 8, 0, 0),    Matrix2x4(Nan, 0, 0, 8, 0, 0),
                            Matrix2x4(1e9f, 0, 0, 1e9f, 0, 0), Matrix2x4(16, 0, 0, 16, Inf, 0),
                            Matrix2x4(9000, 0, 0, 4, 0, 0)};
const float BlurSizes[] = {0, 20, 80, 160, 1e6f, -40, Nan, Inf, 12800};

template <class T, size_t N>
const T& pick(const T (&table)[N], uint8_t v)
{
    return table[v % N];
}

// A square of one vertex colour.
class SquareProvider final : public MeshProvider
{
public:
    bool GetData(Render::HAL*, const MeshRequest&, VertexOutput* output, unsigned) const override
    {
        VertexOutputFill fill;
        fill.VertexCount = 4;
        fill.IndexCount = 6;
        fill.pFormat = &ShapeVertexFormat;
        fill.MergeFlags = FillMerge_EdgeAlpha;
        if (!output->Begin(&fill, 1, Matrix2x4())) return false;
        const ShapeVertex v[4] = {{0, 0, 0xFF808080u, 0xFF, 0xFF, {0, 0}},
                                  {10, 0, 0xFF808080u, 0xFF, 0xFF, {0, 0}},
                                  {10, 10, 0xFF808080u, 0xFF, 0xFF, {0, 0}},
                                  {0, 10, 0xFF808080u, 0xFF, 0xFF, {0, 0}}};
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        output->SetVertices(0, 0, v, 4);
        output->SetIndices(0, 0, idx, 6);
        output->End();
        return true;
    }
    unsigned GetLayerCount() const override { return 1; }
    unsigned GetFillCount(unsigned, unsigned) const override { return 1; }
    void GetFillData(FillData* out, unsigned, unsigned, unsigned) const override
    {
        *out = FillData(Fill_VColor);
    }
};

// Filters of every kind with hostile sizes, qualities, NaN matrices and maps of size 0.
Filter* MakeFilter(uint8_t kind, uint8_t quality, float size, Image* map)
{
    FilterParams p(kind % 6);
    p.Passes = quality;
    p.BlurX = size;
    p.BlurY = size * 0.5f;
    p.OffsetX = size;
    p.Strength = quality & 1 ? Nan : 2.0f;
    switch (kind % 8)
    {
    case 0:
        return new BlurFilter(p);
    case 1:
        p.Mode |= quality & 0xF0;
        return new DropShadowFilter(p, 0.5f, size);
    case 2:
        p.Mode |= quality & 0x70;
        return new GlowFilter(p);
    case 3:
        p.Mode |= quality & 0xF0;
        return new BevelFilter(p, 1, size);
    case 4:
    case 5:
        p.Mode |= quality & 0xF0;
        return new GradientFilter(kind % 2 ? Filter_GradientBevel : Filter_GradientGlow, p, 0, size);
    case 6:
    {
        auto* m = new ColorMatrixFilter();
        m->Matrix[quality % 20] = size;
        return m;
    }
    default:
        return new DisplacementMapFilter(map, PointF{size, 0}, quality, quality >> 4, quality % 5, size, -size,
                                         Color(0x80FF00FFu));
    }
}

void CheckBalanced(D3D1x::HAL* hal)
{
    if (hal->GetBlendStackSize() != 0 || hal->GetFilterStackSize() != 0 || hal->GetRenderTargetCount() != 1)
        std::abort();
    if (hal->GetRenderTargetCount() == 0) return;
    const std::vector<D3D1x::HAL::MaskEntry>* entries = hal->GetMaskEntries();
    if (hal->GetRenderTargetEntry(hal->GetRenderTargetCount() - 1)->MaskCount != 0 ||
        (entries && !entries->empty()))
        std::abort();
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    static const gpu::FeatureLevel levels[] = {gpu::Level_11_0, gpu::Level_10_0, gpu::Level_9_3};
    gpu::RecordSettings settings = gpu::RecordSettings::Default();
    settings.Level = levels[data[1] % 3];
    gpu::setRecordSettings(settings);
    gpu::Ref<gpu::Factory> f;
    gpu::Ref<gpu::Device> device;
    gpu::Ref<gpu::Context> context;
    if (gpu::failed(gpu::createFactory(nullptr, false, &f)) ||
        gpu::failed(f->createDevice(nullptr, gpu::Driver_Hardware, &settings.Level, 1, 0, &device, nullptr,
                                    &context)))
        return;
    gpu::Texture2DDesc td;
    td.Width = td.Height = 64;
    td.Fmt = gpu::Format_R8G8B8A8_Unorm;
    td.Bind = gpu::Bind_RenderTarget;
    gpu::Ref<gpu::Resource> colour, depth;
    gpu::Ref<gpu::RenderTargetView> rtv;
    gpu::Ref<gpu::DepthStencilView> dsv;
    if (gpu::failed(device->createTexture2D(td, nullptr, 0, &colour)) ||
        gpu::failed(device->createRenderTargetView(colour.get(), &rtv)))
        return;
    static const gpu::Format depths[] = {gpu::Format_Unknown, gpu::Format_D24_Unorm_S8_Uint,
                                         gpu::Format_D16_Unorm, gpu::Format_D32_Float};
    if (const gpu::Format d = depths[data[0] % 4]; d != gpu::Format_Unknown)
    {
        td.Fmt = d;
        td.Bind = gpu::Bind_DepthStencil;
        if (gpu::failed(device->createTexture2D(td, nullptr, 0, &depth)) ||
            gpu::failed(device->createDepthStencilView(depth.get(), &dsv)))
            return;
    }
    gpu::RenderTargetView* views[] = {rtv.get()};
    context->setRenderTargets(1, views, dsv.get());
    Ptr<D3D1x::HAL> hal;
    hal.Adopt(new D3D1x::ProfilerHAL(nullptr));
    HALInitParams p;
    p.pDevice = device.get();
    p.pContext = context.get();
    p.ConfigFlags = D3D1x::ShaderConfig_LazyCreation;
    // A mesh cache of a few pages: the record device fills every buffer it creates, and the default
    // 3 MB reserve would cost each input more than everything it draws.
    if (MeshCacheConfig* cache = hal->GetMeshCacheConfig())
    {
        MeshCacheParams mp;
        cache->GetParams(&mp);
        mp.MemReserve = mp.MemGranularity = 0x20000;
        mp.MemLimit = 0x80000;
        mp.LRUTailSize = 0x40000;
        mp.StagingBufferSize = 0x10000;
        cache->SetParams(mp);
    }
    if (!hal->InitHAL(p)) return;
    {
        Ptr<SquareProvider> provider;
        provider.Adopt(new SquareProvider);
        std::vector<Ptr<MaskItem>> masks;
        std::vector<Ptr<Primitive>> primitives;
        std::vector<Ptr<MatrixListItem>> effects;
        Ptr<RawImage> emptyMap, map;
        emptyMap.Adopt(RawImage::Create(Image_R8G8B8A8, 1, ImageSize{0, 0}, 0));
        map.Adopt(RawImage::Create(Image_R8G8B8A8, 1, ImageSize{4, 4}, 0));
        auto open = [&]
        {
            hal->BeginFrame();
            hal->BeginScene();
            hal->BeginDisplay(Color(0xFF000000u), Viewport(64, 64, 0, 0, 64, 64), Matrix2F());
        };
        auto close = [&]
        {
            hal->EndDisplay();
            hal->EndScene();
            hal->EndFrame();
            CheckBalanced(hal.GetPtr());
            masks.clear();
            primitives.clear();
            effects.clear();
        };
        open();
        for (size_t at = 2; at + 4 <= size; at += 4)
        {
            const uint8_t code = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
            switch (code % 13)
            {
            case 0:
            {
                Ptr<MaskItem> mask;
                mask.Adopt(new MaskItem((a & 1) != 0));
                for (unsigned i = 0; i < b % 40u; ++i)
                    if (!mask->InsertMatrix(
                            i, hal->GetMatrixPool()->CreateMatrix(pick(Matrices, uint8_t(c + i)))))
                        break;
                // Nesting stops short of the stencil's 8 bits.
                const RenderTargetEntry* top = hal->GetRenderTargetEntry(hal->GetRenderTargetCount() - 1);
                if (top && top->MaskCount >= 250) break;
                hal->PushMask_BeginSubmit(mask.GetPtr());
                masks.push_back(mask);
                break;
            }
            case 1:
                hal->EndMaskSubmit();
                break;
            case 2:
                hal->PopMask();
                break;
            case 3:
            {
                Ptr<PrimitiveFill> fill;
                fill.Adopt(
                    hal->GetPrimitiveFillManager()->CreateFill(PrimitiveFillData(a, &ShapeVertexFormat)));
                if (!fill) break;
                Ptr<Primitive> prim;
                prim.Adopt(new Primitive(fill.GetPtr()));
                Ptr<Mesh> shared;
                shared.Adopt(new Mesh(provider.GetPtr(), Matrix2x4(), 0, 0, 0));
                for (unsigned i = 0; i < 1 + b % 40u; ++i)
                {
                    Ptr<Mesh> mesh = shared;
                    if (c & 0x80) mesh.Adopt(new Mesh(provider.GetPtr(), Matrix2x4(), 0, 0, 0));
                    const HMatrix h = hal->GetMatrixPool()->CreateMatrix(
                        pick(Matrices, uint8_t(c + i)), pick(Cxforms, uint8_t(b + i)), HMatrix_Cxform);
                    if (!prim->InsertMesh(hal.GetPtr(), i, mesh.GetPtr(), h)) break;
                }
                hal->Draw(RenderQueueItem{prim.GetPtr(), nullptr}, 0);
                primitives.push_back(prim);
                break;
            }
            case 4:
            {
                hal->FlushRenderQueue();
                Ptr<ComplexMesh> mesh;
                mesh.Adopt(
                    new ComplexMesh(provider.GetPtr(), hal->GetPrimitiveFillManager(), Matrix2x4(), 0, 0, 0));
                std::vector<HMatrix> handles;
                for (unsigned i = 0; i < b % 60u; ++i)
                    handles.push_back(hal->GetMatrixPool()->CreateMatrix(
                        pick(Matrices, uint8_t(c + i)), pick(Cxforms, uint8_t(a + i)), HMatrix_Cxform));
                hal->DrawProcessedComplexMeshes(mesh.GetPtr(),
                                                StridedMatrixList{handles.data(), unsigned(handles.size())});
                break;
            }
            case 5:
                close();
                open();
                break;
            case 6:
                hal->FlushRenderQueue();
                hal->ClearSolidRectangle(pick(Coords, a), pick(Coords, b), pick(Coords, c),
                                         pick(Coords, uint8_t(a + b)), Color(0x80FF0000u), (c & 1) != 0);
                break;
            case 7:
            {
                std::vector<HMatrix> handles;
                for (unsigned i = 0; i < b % 70u; ++i)
                    handles.push_back(hal->GetMatrixPool()->CreateMatrix(pick(Matrices, uint8_t(c + i))));
                if (!handles.empty()) hal->drawMaskClearMatrices(handles.data(), unsigned(handles.size()));
                break;
            }
            case 8:
            {
                hal->FlushRenderQueue();
                Ptr<BlendItem> blend;
                blend.Adopt(new BlendItem(a));
                if (!blend->InsertMatrix(0, hal->GetMatrixPool()->CreateMatrix(pick(Bounds, b), pick(Cxforms, c),
                                                                               HMatrix_Cxform)))
                    break;
                hal->PushBlendMode(blend.GetPtr());
                effects.push_back(Ptr<MatrixListItem>(blend.GetPtr()));
                break;
            }
            case 9:
                hal->FlushRenderQueue();
                hal->PopBlendMode();
                break;
            case 10:
            {
                hal->FlushRenderQueue();
                Ptr<FilterSet> set;
                set.Adopt(new FilterSet());
                for (unsigned i = 0; i <= (a >> 6); ++i)
                {
                    Filter* f = MakeFilter(uint8_t(a + i), b, pick(BlurSizes, c),
                                           (c & 1) ? emptyMap.GetPtr() : map.GetPtr());
                    set->AddFilter(f);
                    f->Release();
                }
                Ptr<FilterItem> item;
                item.Adopt(new FilterItem(set.GetPtr()));
                if (!item->InsertMatrix(0, hal->GetMatrixPool()->CreateMatrix(pick(Bounds, uint8_t(a + c)),
                                                                              pick(Cxforms, b), HMatrix_Cxform)))
                    break;
                hal->PushFilters(item.GetPtr());
                effects.push_back(Ptr<MatrixListItem>(item.GetPtr()));
                break;
            }
            case 11:
                hal->FlushRenderQueue();
                hal->PopFilters();
                break;
            case 12:
            {
                Ptr<PrimitiveFill> fill;
                fill.Adopt(hal->GetPrimitiveFillManager()->CreateFill(PrimitiveFillData(PrimFill_SolidColor, &ShapeVertexFormat, Color(0x80FF8000u))));
                if (!fill) break;
                Ptr<Primitive> prim;
                prim.Adopt(new Primitive(fill.GetPtr()));
                Ptr<Mesh> mesh;
                mesh.Adopt(new Mesh(provider.GetPtr(), Matrix2x4(), 0, 0, 0));
                if (prim->InsertMesh(hal.GetPtr(), 0, mesh.GetPtr(),
                                     hal->GetMatrixPool()->CreateMatrix(pick(Matrices, c))))
                {
                    hal->Draw(RenderQueueItem{prim.GetPtr(), nullptr}, 0);
                    primitives.push_back(prim);
                }
                break;
            }
            }
        }
        close();
    }
    hal->ShutdownHAL();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    static bool backend = (gpu::setBackend(gpu::Backend::Record), true);
    if (!started || !backend || size > 4096) return 0;
    Run(data, size);
    gpu::clearRecordLog(); // the record device logs every call; nothing here reads it
    return 0;
}

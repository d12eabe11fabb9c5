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
// 6 a solid rectangle of table coordinates a, b, c, 7 a mask-area clear of b % 70 rectangles.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "port/gpu/Record.h"
#include "render/d3d1x/HAL.h"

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

void CheckBalanced(D3D1x::HAL* hal)
{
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
    if (!hal->InitHAL(p)) return;
    {
        Ptr<SquareProvider> provider;
        provider.Adopt(new SquareProvider);
        std::vector<Ptr<MaskItem>> masks;
        std::vector<Ptr<Primitive>> primitives;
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
        };
        open();
        for (size_t at = 2; at + 4 <= size; at += 4)
        {
            const uint8_t code = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
            switch (code % 8)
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

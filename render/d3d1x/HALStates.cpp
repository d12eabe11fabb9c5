/*
 * Turns the two tables of small row indices into device state objects and later binds those
 * objects by number. create makes the objects and the constant buffer ring in one go, and release
 * undoes it, also for a create that stopped halfway. The apply functions only look up and bind.
 * The blend state depends on the depth-stencil mode as well as the blend mode, so a caller that
 * changes the depth-stencil mode has to apply the blend state again to keep the two in step.
 */
#include "render/d3d1x/HALStates.h"

namespace Lodestone::Render::D3D1x
{

namespace gpu = port::gpu;

// The position of a row is its blend mode number, and its values index Ops and Factors below. Row
// 9, for example, takes operation 3 with factors 2 and 1: destination times one, minus source
// times source alpha.
const std::array<BlendModeRow, 20> BlendModeTable = {{
    {0, 2, 3, 0, 1, 3}, // 0 normal
    {0, 2, 3, 0, 1, 3}, // 1 normal
    {0, 2, 3, 0, 2, 3}, // 2 layer
    {0, 4, 3, 0, 1, 3}, // 3 multiply
    {0, 5, 1, 0, 1, 3}, // 4 screen
    {0, 1, 0, 0, 1, 0}, // 5 lighten: the composite shader does the arithmetic
    {0, 1, 0, 0, 1, 0}, // 6 darken
    {0, 1, 0, 0, 1, 0}, // 7 difference
    {0, 2, 1, 0, 1, 1}, // 8 add
    {3, 2, 1, 0, 1, 3}, // 9 subtract
    {0, 5, 3, 0, 2, 3}, // 10 invert
    {0, 0, 1, 0, 0, 2}, // 11 alpha
    {0, 0, 1, 0, 0, 3}, // 12 erase
    {0, 1, 0, 0, 1, 0}, // 13 overlay
    {0, 1, 0, 0, 1, 0}, // 14 hardlight
    {0, 1, 0, 0, 0, 1}, // 15 colour overwrite
    {0, 1, 0, 0, 1, 0}, // 16 full overwrite
    {0, 1, 1, 0, 1, 1}, // 17 full add
    {0, 2, 3, 0, 1, 3}, // 18 normal, alternate
    {0, 0, 1, 0, 0, 1}, // 19 ignore
}};

// Rows stand in the order of DepthStencilMode, which indexes them directly, so a new mode needs
// its row at the same place. The 2s of the first row are only tested against zero and act like 1.
const std::array<DepthStencilRow, DepthStencil_Count> DepthStencilTable = {{
    {2, 2, 2, 2, 0, 0, 0, 0, 0}, // Unset
    {0, 0, 0, 1, 0, 0, 0, 0, 0}, // Disabled
    {0, 0, 1, 0, 0, 0, 2, 0, 0}, // StencilWrite
    {0, 0, 1, 0, 0, 4, 2, 0, 0}, // StencilWriteWhereLessEqual
    {0, 0, 1, 0, 0, 3, 3, 0, 0}, // StencilIncrementWhereEqual
    {0, 0, 1, 1, 0, 4, 0, 0, 0}, // StencilTestLessEqual
    {0, 0, 1, 1, 0, 5, 0, 0, 0}, // StencilTestGreater
    {1, 1, 0, 0, 0, 0, 0, 0, 0}, // DepthWrite
    {1, 0, 0, 1, 3, 0, 0, 0, 0}, // DepthTestEqual
    {1, 0, 0, 1, 6, 0, 0, 0, 0}, // DepthTestNotEqual
}};

namespace
{

constexpr gpu::BlendOp Ops[4] = {gpu::BlendOp_Add, gpu::BlendOp_Max, gpu::BlendOp_Min,
                                 gpu::BlendOp_RevSubtract};
constexpr gpu::Blend Factors[6] = {gpu::Blend_Zero,        gpu::Blend_One,       gpu::Blend_SrcAlpha,
                                   gpu::Blend_InvSrcAlpha, gpu::Blend_DestColor, gpu::Blend_InvDestColor};
// Entry 0 passes always, so a row that leaves its function at 0 gets no restriction from that
// test.
constexpr gpu::Comparison Comparisons[9] = {gpu::Cmp_Always,   gpu::Cmp_Never,        gpu::Cmp_Less,
                                            gpu::Cmp_Equal,    gpu::Cmp_LessEqual,    gpu::Cmp_Greater,
                                            gpu::Cmp_NotEqual, gpu::Cmp_GreaterEqual, gpu::Cmp_Always};
constexpr gpu::StencilOp StencilOps[4] = {gpu::StencilOp_Keep, gpu::StencilOp_Keep, gpu::StencilOp_Replace,
                                          gpu::StencilOp_Incr};

} // namespace

bool HALStates::create(gpu::Device* device)
{
    if (!device) return false;
    for (unsigned i = 0; i < BlendStateCount; ++i)
    {
        gpu::BlendDesc d;
        if (i == NoColorBlendState)
        {
            d.BlendEnable = false;
            d.WriteMask = 0;
        }
        else
        {
            // States 20 to 39 repeat the 20 rows for premultiplied sources: state 23 reads row 3.
            const BlendModeRow& r = BlendModeTable[i % 20];
            d.BlendEnable = true;
            d.Op = Ops[r.Op];
            // A premultiplied source already carries its alpha.
            d.Src = (i >= 20 && r.Src == 2) ? gpu::Blend_One : Factors[r.Src];
            d.Dest = Factors[r.Dest];
            d.OpAlpha = Ops[r.AlphaOp];
            d.SrcAlpha = Factors[r.AlphaSrc];
            d.DestAlpha = Factors[r.AlphaDest];
            d.WriteMask = gpu::ColorWrite_All;
        }
        // Whatever was made before the failure is released, so the caller sees either all states
        // or none.
        if (gpu::failed(device->createBlendState(d, &Blend[i]))) return release(), false;
    }
    for (unsigned i = 0; i < DepthStencil_Count; ++i)
    {
        const DepthStencilRow& r = DepthStencilTable[i];
        gpu::DepthStencilDesc d;
        // Direct3D drops depth writes while the depth test is off, so a mode that writes has to
        // enable it too.
        d.DepthEnable = r.DepthTest || r.DepthWrite;
        d.DepthWrite = r.DepthWrite != 0;
        d.DepthFunc = Comparisons[r.DepthFunc];
        d.StencilEnable = r.Stencil != 0;
        d.StencilReadMask = d.StencilWriteMask = 0xFF;
        d.Front.Func = Comparisons[r.StencilFunc];
        d.Front.Pass = StencilOps[r.Pass];
        d.Front.Fail = StencilOps[r.Fail];
        d.Front.DepthFail = StencilOps[r.DepthFail];
        // Culling is off, so a mirrored shape reaches the back face and must change the stencil in
        // the same way.
        d.Back = d.Front;
        if (gpu::failed(device->createDepthStencilState(d, &DepthStencil[i]))) return release(), false;
    }
    for (unsigned i = 0; i < RasterModeCount; ++i)
    {
        gpu::RasterizerDesc d;
        // Only mode 1 differs; modes 0 and 2 are both solid.
        d.Fill = i == 1 ? gpu::Fill_Wireframe : gpu::Fill_Solid;
        d.Cull = gpu::Cull_None;
        if (gpu::failed(device->createRasterizerState(d, &Raster[i]))) return release(), false;
    }
    if (!Ring.create(device, ConstantBufferBytes)) return release(), false;
    return true;
}

void HALStates::release()
{
    for (auto& s : Blend)
        s.reset();
    for (auto& s : DepthStencil)
        s.reset();
    for (auto& s : Raster)
        s.reset();
    for (auto& b : Ring.Buffers)
        b.reset();
    Ring.Index = 0;
}

// Mode 3 gives 3 for a straight source and 23 for a premultiplied one, but 40 under a mask-writing
// mode such as StencilWrite. An unknown mode such as 25 falls back to normal, 0 or 20.
unsigned HALStates::blendStateIndex(uint32_t mode, bool premultipliedSource, uint32_t depthStencilMode)
{
    if (depthStencilMode < DepthStencil_Count && !DepthStencilTable[depthStencilMode].ColorWrite)
        return NoColorBlendState;
    return (premultipliedSource ? 20 : 0) + (mode < 20 ? mode : 0);
}

void HALStates::applyBlendState(gpu::Context* context, uint32_t mode, bool premultipliedSource,
                                uint32_t depthStencilMode) const
{
    // No factor in the table reads a blend constant, so none is passed; the full mask keeps every
    // sample.
    if (context)
        context->setBlendState(Blend[blendStateIndex(mode, premultipliedSource, depthStencilMode)].get(),
                               nullptr, 0xFFFFFFFF);
}

void HALStates::applyDepthStencilMode(gpu::Context* context, uint32_t mode, uint32_t stencilRef) const
{
    // An out-of-range mode binds nothing and leaves the previous state in force.
    if (context && mode < DepthStencil_Count)
        context->setDepthStencilState(DepthStencil[mode].get(), stencilRef);
}

void HALStates::applyRasterMode(gpu::Context* context, uint32_t mode) const
{
    if (context && mode < RasterModeCount) context->setRasterizerState(Raster[mode].get());
}

} // namespace Lodestone::Render::D3D1x

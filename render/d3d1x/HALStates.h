#pragma once
// The HAL's fixed device state: 41 blend states (the 20 blend modes for straight and premultiplied
// sources, and one that writes no colour), one depth-stencil state per DepthStencilMode, the three
// raster modes and the ring of eight constant buffers that shader commits take in turn. Every object
// is made at once; a failure leaves none alive.
//
// Threading: the render thread.
#include "port/gpu/Device.h"
#include "render/d3d1x/ShaderManager.h"

#include <array>
#include <cstdint>

namespace Lodestone::Render::D3D1x
{

enum DepthStencilMode : uint32_t
{
    DepthStencil_Unset,
    DepthStencil_Disabled,
    DepthStencil_StencilWrite,
    DepthStencil_StencilWriteWhereLessEqual,
    DepthStencil_StencilIncrementWhereEqual,
    DepthStencil_StencilTestLessEqual,
    DepthStencil_StencilTestGreater,
    DepthStencil_DepthWrite,
    DepthStencil_DepthTestEqual,
    DepthStencil_DepthTestNotEqual,
    DepthStencil_Count
};

// One blend mode: colour operation, source, destination, then the same for alpha. Operations
// 0-3: add, max, min, reverse-subtract; factors 0-5: zero, one, src-alpha, inv-src-alpha, dest-colour,
// inv-dest-colour.
struct BlendModeRow
{
    uint8_t Op, Src, Dest, AlphaOp, AlphaSrc, AlphaDest;
};
extern const std::array<BlendModeRow, 20> BlendModeTable;

// Depth test, depth write, stencil, colour write, depth function, stencil function, pass, fail,
// depth-fail. Comparisons 0-8: always, never, less, equal, less-equal, greater, not-equal,
// greater-equal, always; stencil operations 0-3: keep, keep, replace, increment (wrapping).
struct DepthStencilRow
{
    uint8_t DepthTest, DepthWrite, Stencil, ColorWrite, DepthFunc, StencilFunc, Pass, Fail, DepthFail;
};
extern const std::array<DepthStencilRow, DepthStencil_Count> DepthStencilTable;

constexpr unsigned BlendStateCount = 41;
constexpr unsigned RasterModeCount = 3;
constexpr unsigned NoColorBlendState = 40;
constexpr uint32_t ConstantBufferBytes = 3840;

class HALStates
{
public:
    bool create(port::gpu::Device* device);
    void release();

    // index: mode, + 20 for a premultiplied source, or the colour-less state while the depth-stencil
    // mode writes no colour.
    static unsigned blendStateIndex(uint32_t mode, bool premultipliedSource, uint32_t depthStencilMode);
    void applyBlendState(port::gpu::Context* context, uint32_t mode, bool premultipliedSource,
                         uint32_t depthStencilMode) const;
    void applyDepthStencilMode(port::gpu::Context* context, uint32_t mode, uint32_t stencilRef) const;
    void applyRasterMode(port::gpu::Context* context, uint32_t mode) const;

    ConstantBufferRing& constantBuffers() { return Ring; }

private:
    std::array<port::gpu::Ref<port::gpu::BlendState>, BlendStateCount> Blend;
    std::array<port::gpu::Ref<port::gpu::DepthStencilState>, DepthStencil_Count> DepthStencil;
    std::array<port::gpu::Ref<port::gpu::RasterizerState>, RasterModeCount> Raster;
    ConstantBufferRing Ring;
};

} // namespace Lodestone::Render::D3D1x

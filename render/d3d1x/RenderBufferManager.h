#pragma once
// The pool of temporary render targets and depth-stencil buffers that filters, masks, layers and
// drawable images render into. Released buffers stay in the pool and serve later requests that fit
// them; the pool ages once per frame and is trimmed to a byte budget, oldest first.
//
// Lists: 1 handed out this frame, 2 set aside this frame while referenced, 3 referenced and used in the
// previous frame, 4 referenced and older, 5 released this frame, 6 released earlier (list 0 holds
// nothing). Each list runs oldest (front) to newest (back).
//
// Threading: the render thread only; counts are plain. Errors: null for refused or failed requests.
#include "render/HAL.h"
#include "render/RenderTarget.h"
#include "render/d3d1x/TextureManager.h"

#include <array>
#include <cstdint>

namespace Lodestone::Render::D3D1x
{

class RenderBufferManager;
class PooledRenderTarget;
class PooledDepthStencilBuffer;

struct RenderBufferNode
{
    RenderBufferNode* pNext = nullptr;
    RenderBufferNode* pPrev = nullptr;
    PooledRenderTarget* pTarget = nullptr;      // the owner when a render target
    PooledDepthStencilBuffer* pDepth = nullptr; // the owner when a depth-stencil buffer
    int32_t List = 0;
    int32_t Format = 0; // 0 for depth-stencil buffers
    uint64_t Bytes = 0; // counted in the manager's used bytes while pooled
};

class PooledRenderTarget final : public RenderTarget
{
public:
    enum State : uint32_t
    {
        State_InUse = 0,
        State_Released = 1,
        State_Evicted = 3,
    };
    PooledRenderTarget(RenderBufferManager* manager, uint32_t type, ImageSize size, Texture* texture);

    void AddRef() override { ++Count; }
    void Release() override;
    Render::Texture* GetTexture() const override { return pTexture.GetPtr(); }
    uint32_t GetRenderTargetState() const override { return TargetState; }
    void SetInUse(bool inUse) override { SetInUseKind(inUse ? 1 : 0); }
    // 1 takes it into use (list 1); 0 and 2 set it aside (list 2 unless already older).
    void SetInUseKind(unsigned kind);
    void SetViewRect(ImageSize size);

    int32_t GetCount() const { return Count; }
    RenderBufferNode Node;

private:
    friend class RenderBufferManager;
    ~PooledRenderTarget() override = default;
    int32_t Count = 1;
    RenderBufferManager* pManager;
    Ptr<Texture> pTexture;
    uint32_t TargetState = State_InUse;
};

class PooledDepthStencilBuffer final : public DepthStencilBuffer
{
public:
    static constexpr uint32_t DepthUnpooled = 6;
    PooledDepthStencilBuffer(RenderBufferManager* manager, uint32_t type, ImageSize size,
                             DepthStencilSurface* surface);

    void AddRef() override { ++Count; }
    void Release() override;
    DepthStencilSurface* GetD3DSurface() const { return pSurface.GetPtr(); }
    int32_t GetCount() const { return Count; }
    bool IsEvicted() const { return Evicted; }
    RenderBufferNode Node;

private:
    friend class RenderBufferManager;
    ~PooledDepthStencilBuffer() override = default;
    int32_t Count = 1;
    RenderBufferManager* pManager;
    Ptr<DepthStencilSurface> pSurface;
    bool Evicted = false; // out of the pool for good: deleted at its last release
};

class RenderBufferManager final : public Render::RenderBufferManager
{
public:
    static constexpr unsigned ListCount = 7;
    static constexpr uint64_t DefaultBudget = 0x3000000;
    enum ReserveResult
    {
        Reserve_Found = 0,
        Reserve_Create = 1,
        Reserve_Refuse = 2,
    };

    explicit RenderBufferManager(uint32_t depthMatchMode = 1, uint64_t budget = DefaultBudget,
                                 uint64_t hardLimit = 0);
    ~RenderBufferManager() override;

    bool Initialize(TextureManager* textureManager);
    void Reset();
    void EndFrame() override;
    // Evicts lists 2-6.
    void ReleaseAll();
    // An unpooled target of the given type over a texture.
    PooledRenderTarget* CreateRenderTarget(ImageSize size, uint32_t type, uint32_t format, Texture* texture);
    PooledRenderTarget* CreateTempRenderTarget(ImageSize size);
    PooledDepthStencilBuffer* CreateDepthStencilBuffer(ImageSize size, bool pooled);
    void SetLimits(uint64_t budget, uint64_t hardLimit);

    ImageSize RoundSize(ImageSize size) const;
    ReserveResult Reserve(ImageSize size, uint32_t type, int32_t format, uint64_t bytes,
                          RenderBufferNode** found);
    RenderBufferNode* Find(unsigned list, ImageSize size, uint32_t type, int32_t format) const;
    bool Evict(unsigned list, uint64_t bytes);
    void Trim(unsigned list);

    uint64_t GetUsed() const { return Used; }
    uint64_t GetBudget() const { return Budget; }
    unsigned GetListSize(unsigned list) const;
    // Owners of a list, oldest first.
    const RenderBufferNode* GetListHead(unsigned list) const;
    const RenderBufferNode* GetListEnd(unsigned list) const { return &Lists[list]; }

private:
    friend class PooledRenderTarget;
    friend class PooledDepthStencilBuffer;
    void Unlink(RenderBufferNode* node);
    void PushBack(unsigned list, RenderBufferNode* node);
    void Append(unsigned from, unsigned to);
    // Leaves the pool: bytes uncounted, device data dropped, deleted when unreferenced.
    void EvictNode(RenderBufferNode* node);
    // A count reached zero: back to list 5 (from lists 0-2) or 6.
    void Pool(RenderBufferNode* node);
    bool SizeFits(const RenderBufferNode& node, ImageSize size) const;
    uint64_t TargetBytes(ImageSize size) const;

    Ptr<TextureManager> pTextureManager;
    uint64_t Budget;
    uint64_t HardLimit;
    uint64_t Used = 0;
    uint32_t TargetFormat = 0;
    bool PowerOfTwo = false;
    uint32_t DepthMatchMode;
    std::array<RenderBufferNode, ListCount> Lists;
};

} // namespace Lodestone::Render::D3D1x

#pragma once
// GPU fences over the device layer: one event query per frame, ended when the frame ends; a fence has
// passed once its frame's query reports completion. Polling never flushes; only a real wait does.
// With a deferred context, whose queries cannot be read back, a fence counts as passed ten frames
// after it was issued.
//
// Fence values: the frame's query (counted, given back to the pool when the last fence lets go), or a
// frame number with a deferred context; 0 when the frame has no query (such fences pass at once).
// Every frame also carries a number, published through the base's issued and passed values so that
// other threads can tell finished work without touching the device.
//
// Threading: the render thread, except the published values. Errors: a query that cannot be made
// leaves its frame without one.
#include "port/gpu/Device.h"
#include "render/tree/RenderSync.h"

#include <cstdint>

namespace Lodestone::Render::D3D1x
{

class FenceImpl final : public RenderSyncObject
{
public:
    FenceImpl(port::gpu::Context* context, port::gpu::Ref<port::gpu::Query> query)
        : pContext(context), pQuery(std::move(query))
    {
    }
    port::gpu::Ref<port::gpu::Context> pContext;
    port::gpu::Ref<port::gpu::Query> pQuery;
    uint64_t FrameNumber = 0; // the number of the frame it fences
};

class QueryPool final : public RenderSyncObjectPool
{
public:
    static constexpr uint32_t PerPage = 4;
    QueryPool() : RenderSyncObjectPool(PerPage) {}
    ~QueryPool() override { Clear(); }

    // Takes the device and context (references) and fills the pool once both are present.
    void SetDevice(port::gpu::Device* device, port::gpu::Context* context);
    // Drops the device and context, then empties the pool.
    void Clear() override;
    RenderSyncObject* CreateObject() override;

private:
    port::gpu::Ref<port::gpu::Device> pDevice;
    port::gpu::Ref<port::gpu::Context> pContext;
};

class RenderSync final : public Render::RenderSync
{
public:
    static constexpr int32_t FrameDelay = 10;
    // A HAL configuration bit: waiting for the open frame's own fence answers false at once.
    static constexpr uint32_t Config_NoWaitOnOpenFrame = 0x100000;

    RenderSync();
    ~RenderSync() override;

    // The device and context the next SetContext(hal) attaches with; a D3D1x HAL supplies its own.
    void SetDevice(port::gpu::Device* device, port::gpu::Context* context);
    bool SetContext(Render::HAL* hal) override;
    bool BeginFrame() override;
    bool EndFrame() override;
    bool IsFencePending(unsigned kind, uint64_t value, FenceFrame* frame) override;
    bool WaitFence(unsigned kind, uint64_t value, FenceFrame* frame) override;
    uint64_t IssueFence(unsigned kind) override;
    void ReleaseFence(uint64_t value) override;

    bool IsDeferred() const { return Deferred; }
    uint64_t GetFrameCounter() const { return FrameCounter; }
    int32_t GetFrameDelay() const { return Delay; }
    FenceImpl* GetCurrentQuery() const { return pCurrent; }
    const QueryPool& GetQueryPool() const { return Pool; }

private:
    bool QueryDone(FenceImpl* query, bool flush);
    void DropCurrent();

    FenceImpl* pCurrent = nullptr; // one reference, from the pool
    QueryPool Pool;
    port::gpu::Ref<port::gpu::Device> pNextDevice;
    port::gpu::Ref<port::gpu::Context> pNextContext;
    bool Deferred = false;
    uint64_t FrameCounter = 1;
    int32_t Delay = -1;
};

} // namespace Lodestone::Render::D3D1x

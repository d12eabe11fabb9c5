/*
 * Tracks when the GPU has finished a frame's work. BeginFrame takes a query from the pool,
 * IssueFence hands out counted references to it as integers, EndFrame ends it and drops the
 * frame's own reference, and IsFencePending or WaitFence later ask for the result through
 * QueryDone. With a deferred context no query is used: a fence is a number compared with
 * FrameCounter. SetContext chooses between the two modes and refills or empties the pool to match.
 */
#include "render/d3d1x/RenderSync.h"

#include "render/d3d1x/HAL.h"

namespace Lodestone::Render::D3D1x
{

namespace gpu = port::gpu;

namespace
{

FenceImpl* asQuery(uint64_t value)
{
    return reinterpret_cast<FenceImpl*>(uintptr_t(value));
}

} // namespace

// --- QueryPool ---

void QueryPool::SetDevice(gpu::Device* device, gpu::Context* context)
{
    pDevice = gpu::Ref<gpu::Device>(device);
    pContext = gpu::Ref<gpu::Context>(context);
    // Filling calls CreateObject, which gives null unless both the device and the context are set.
    if (pDevice && pContext && !IsFilled()) Fill();
}

void QueryPool::Clear()
{
    pDevice.reset();
    pContext.reset();
    RenderSyncObjectPool::Clear();
}

RenderSyncObject* QueryPool::CreateObject()
{
    if (!pDevice || !pContext) return nullptr;
    gpu::Ref<gpu::Query> q;
    if (gpu::failed(pDevice->createQuery(gpu::Query_Event, &q))) return nullptr;
    return new FenceImpl(pContext.get(), std::move(q));
}

// --- RenderSync ---

RenderSync::RenderSync()
{
    PublishIssued(FrameCounter + 1);
}

RenderSync::~RenderSync()
{
    DropCurrent();
    // Frames still open hold query references that must go back before the pool dies.
    ReleaseFrames();
    Pool.Clear();
}

void RenderSync::SetDevice(gpu::Device* device, gpu::Context* context)
{
    pNextDevice = gpu::Ref<gpu::Device>(device);
    pNextContext = gpu::Ref<gpu::Context>(context);
}

bool RenderSync::SetContext(Render::HAL* hal)
{
    if (!Render::RenderSync::SetContext(hal)) return false;
    if (hal)
    {
        // A context given earlier through SetDevice wins; the HAL is asked only when there is
        // none.
        if (!pNextContext)
            if (auto* d3d = dynamic_cast<D3D1x::HAL*>(hal)) SetDevice(d3d->GetDevice(), d3d->GetContext());
        Deferred = (pNextContext && pNextContext->isDeferred()) ||
                   (hal->GetConfigFlags() & HALConfig_DeferredContext) != 0;
        if (!Deferred)
        {
            // The pool is emptied first because SetDevice skips a filled pool, which would leave
            // queries of the previous device in use.
            Pool.Clear();
            Pool.SetDevice(pNextDevice.get(), pNextContext.get());
        }
        Delay = FrameDelay;
        return true;
    }
    DropCurrent();
    ReleaseFrames();
    if (!Deferred) Pool.Clear();
    pNextDevice.reset();
    pNextContext.reset();
    Delay = -1;
    return true;
}

void RenderSync::DropCurrent()
{
    // The field is cleared before the query goes back, so a second call does nothing.
    if (FenceImpl* q = pCurrent)
    {
        pCurrent = nullptr;
        Pool.Return(q);
    }
}

bool RenderSync::BeginFrame()
{
    ++FrameCounter;
    // With a delay of 10 and the counter at 15, value 4 is published as passed. IsFencePending
    // agrees: 4 + 10 is below 15, while 5 + 10 is not.
    if (Deferred)
        // Values up to counter - delay - 1 have passed by the delay rule.
        PublishPassed(Delay > 0 && FrameCounter > uint64_t(Delay) ? FrameCounter - uint64_t(Delay) - 1 : 0);
    else
    {
        // Gives back the query of a frame that was begun but not ended.
        DropCurrent();
        pCurrent = static_cast<FenceImpl*>(Pool.Get());
        if (pCurrent) pCurrent->FrameNumber = FrameCounter + 1;
    }
    PublishIssued(FrameCounter + 1);
    return Render::RenderSync::BeginFrame();
}

bool RenderSync::EndFrame()
{
    if (!Render::RenderSync::EndFrame()) return false;
    if (!Deferred && pCurrent)
    {
        pCurrent->pContext->end(pCurrent->pQuery.get());
        DropCurrent();
    }
    return true;
}

uint64_t RenderSync::IssueFence(unsigned)
{
    if (Deferred) return FrameCounter + 1;
    if (!pCurrent) return 0;
    // This reference belongs to the fence and keeps the query out of the pool after EndFrame drops
    // the frame's own; ReleaseFence gives it back.
    pCurrent->AddRef();
    return uint64_t(uintptr_t(pCurrent));
}

void RenderSync::ReleaseFence(uint64_t value)
{
    if (Deferred || value == 0 || value == FenceNotIssued) return;
    Pool.Return(asQuery(value));
}

bool RenderSync::QueryDone(FenceImpl* query, bool flush)
{
    for (;;)
    {
        const gpu::Result r =
            query->pContext->getData(query->pQuery.get(), nullptr, 0, gpu::GetData_DoNotFlush);
        // An error also counts as done, so a failing device cannot keep a waiting caller in this
        // loop.
        if (r != gpu::Pending)
        {
            PublishPassed(query->FrameNumber);
            return true;
        }
        if (!flush) return false;
        query->pContext->flush();
    }
}

bool RenderSync::IsFencePending(unsigned, uint64_t value, FenceFrame*)
{
    if (Deferred) return Delay > 0 && value + uint64_t(Delay) >= FrameCounter;
    if (value == 0 || value == FenceNotIssued || !GetNewestFrame()) return false;
    FenceImpl* q = asQuery(value);
    // The open frame's query has not been ended, so its result is not asked for yet.
    if (q == pCurrent) return true;
    return !QueryDone(q, false);
}

bool RenderSync::WaitFence(unsigned kind, uint64_t value, FenceFrame* frame)
{
    if (Deferred) return !IsFencePending(kind, value, frame);
    if (value == 0 || value == FenceNotIssued) return true;
    FenceImpl* q = asQuery(value);
    // The fence's own reference keeps q valid across EndFrame and BeginFrame, which replace
    // pCurrent.
    if (q == pCurrent)
    {
        if (GetHAL() && (GetHAL()->GetConfigFlags() & Config_NoWaitOnOpenFrame)) return false;
        // The open frame's query has not been ended yet: end this frame and start the next so the
        // fence is issued, then wait for it.
        EndFrame();
        BeginFrame();
    }
    return QueryDone(q, true);
}

} // namespace Lodestone::Render::D3D1x

/*
 * Drives the GPU device for the renderer: it builds the device-side parts, brackets scenes, turns
 * render targets into bound views and issues state changes and draws. InitHAL makes the parts in
 * dependency order and ShutdownHAL takes them down, also after a failed start. On a deferred
 * context, EndScene closes the recorded work into a command list, and SubmitDeferredCommands plays
 * the lists on the immediate context in the order they were finished. CommandLists is therefore
 * shared state and is touched only under ListLock, whereas most other members are used without a
 * lock.
 */
#include "render/d3d1x/HAL.h"

#include "kernel/Thread.h"
#include "render/Filters.h"
#include "render/Primitive.h"
#include "render/d3d1x/TextureManager.h"

#include <algorithm>

namespace Lodestone::Render::D3D1x
{

namespace
{

// The quad buffer's corners: two floats per vertex.
const VertexElement QuadSourceElements[] = {{0, 0x162}, {0, 0}};
const VertexFormat QuadSourceFormat = {8, QuadSourceElements, nullptr};

} // namespace

HAL::HAL(ThreadCommandQueue* commandQueue) : ShaderHAL(commandQueue)
{
    // The shader interface writes its uniforms through the ring owned by States, the same one
    // whose Index BeginScene resets.
    SInterface.setRing(&States.constantBuffers());
    pSync.Adopt(new RenderSync());
}

HAL::~HAL()
{
    // Targets hold views of the device: they go before it.
    pTempDisplayTarget.Clear();
    RenderTargetStack.Clear();
}

bool HAL::InitHAL(const HALInitParams& params)
{
    if (!params.pDevice || !params.pContext || params.RenderQueueSize < 2) return false;
    pDevice = port::gpu::Ref<port::gpu::Device>(params.pDevice);
    pContext = port::gpu::Ref<port::gpu::Context>(params.pContext);
    // Kept beside pContext because command lists recorded on a deferred context are executed here.
    pImmediate = pDevice->immediateContext();
    Profiler.pContext = pContext;
    // A manager supplied by the caller is used as it is; otherwise one is made on the same device
    // and context. It has to exist before the buffer manager, whose Initialize takes it.
    if (params.pTextureManager)
        pTextureManager.SetPtr(params.pTextureManager);
    else
        pTextureManager.Adopt(new TextureManager(pDevice.get(), pContext.get(), params.RenderThreadId,
                                                 GetThreadCommandQueue()));
    if (params.pRenderBufferManager)
        pBufferManager.SetPtr(static_cast<RenderBufferManager*>(params.pRenderBufferManager));
    else
        pBufferManager.Adopt(new RenderBufferManager());
    SetRenderBufferManager(pBufferManager.GetPtr());
    auto* textures = dynamic_cast<TextureManager*>(pTextureManager.GetPtr());
    // The failure path shuts down whatever was made: every release is safe on parts never made.
    pSync->SetDevice(pDevice.get(), pContext.get());
    if (pSync->SetContext(this) && States.create(pDevice.get()) &&
        SManager.initialize(pDevice.get(), params.ConfigFlags) &&
        Meshes.Initialize(pDevice.get(), pContext.get()) && pBufferManager &&
        pBufferManager->Initialize(textures))
    {
        // The quad's one source layout is mapped for two vertex shader uses. ClearSolidRectangle
        // draws with SolidFormats[1] and gives up when it is null.
        SManager.mapVertexFormat(5, &QuadSourceFormat, &QuadFormats[0], &QuadFormats[1], &QuadFormats[2]);
        SManager.mapVertexFormat(2, &QuadSourceFormat, &SolidFormats[0], &SolidFormats[1], &SolidFormats[2]);
        // The base class starts last, once all device parts work; if it refuses, the same shutdown
        // below undoes them.
        if (Render::HAL::InitHAL(params)) return true;
    }
    ShutdownHAL();
    return false;
}

// Must cope with a HAL that is only partly built, since InitHAL calls it on failure. Caches,
// shaders, meshes and targets are dropped while the managers and the device are still there, and
// the context and device references go last.
bool HAL::ShutdownHAL()
{
    Polygons.clear();
    BlendStack.clear();
    FilterStack.clear();
    DropCachedResults();
    ShaderHAL::ShutdownHAL();
    Profiler.pContext.reset();
    SInterface.resetStages();
    SManager.releaseShaders();
    Meshes.Reset();
    Generator.Clear();
    States.release();
    RenderTargetStack.Clear();
    MaskLevels.clear();
    pTempDisplayTarget.Clear();
    if (pBufferManager) pBufferManager->Reset();
    SetRenderBufferManager(nullptr);
    pBufferManager.Clear();
    {
        // EndScene and SubmitDeferredCommands use the same lock, so no list can be pushed or
        // popped while the queue is emptied.
        Lock::Locker lock(&ListLock);
        CommandLists.clear();
    }
    // Frames and fences hold queries of the context: they go before it.
    pSync->SetContext(nullptr);
    pTextureManager.Clear();
    pContext.reset();
    pImmediate.reset();
    pDevice.reset();
    return true;
}

bool HAL::PrepareForReset()
{
    if (!Render::HAL::PrepareForReset()) return false;
    // The default target holds references to the application's views, which would keep the old
    // buffers alive across the reset.
    destroyDefaultRenderTarget();
    return true;
}

bool HAL::RestoreAfterReset()
{
    if (!Render::HAL::RestoreAfterReset()) return false;
    // A new default target is made only if the stack is empty. It is read from what the context
    // has bound, so the application must bind its own target before this call.
    return RenderTargetStack.GetSize() != 0 || createDefaultRenderTarget();
}

bool HAL::BeginScene()
{
    if (!Render::HAL::BeginScene()) return false;
    BeginMarker(3, "HAL::BeginScene-SetState");
    // A deferred context starts each list without state: the top target goes back on.
    if (pContext->isDeferred() && RenderTargetStack.GetSize())
    {
        RenderTarget* top = RenderTargetStack.Back().pRenderTarget.GetPtr();
        if (auto* a = top ? static_cast<RenderTargetAttachment*>(top->GetAttachment()) : nullptr)
        {
            port::gpu::RenderTargetView* views[] = {a->View.get()};
            pContext->setRenderTargets(1, views, a->Depth.get());
        }
    }
    pContext->setIndexBuffer(nullptr, port::gpu::Format_Unknown, 0);
    pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
    // Each scene starts again at the first constant buffer of the ring.
    States.constantBuffers().Index = 0;
    EndMarker(3);
    return true;
}

bool HAL::EndScene()
{
    if (!Render::HAL::EndScene()) return false;
    if (pContext && pContext->isDeferred())
    {
        port::gpu::Ref<port::gpu::CommandList> list;
        // A list that failed to close is dropped without an error: the scene still ends and
        // answers true, but nothing is queued for it.
        if (!port::gpu::failed(pContext->finishCommandList(false, &list)) && list)
        {
            Lock::Locker lock(&ListLock);
            CommandLists.push_back(std::move(list));
        }
        // On the render thread the list is played at once. From any other thread it waits in the
        // queue until SubmitDeferredCommands is called.
        if (Thread::GetCurrentThreadId() == RenderThreadId) SubmitDeferredCommands();
    }
    return true;
}

bool HAL::SubmitDeferredCommands()
{
    if (!Render::HAL::SubmitDeferredCommands()) return false;
    // An immediate context has already drawn everything, so there is nothing to play and the
    // answer is true. On a deferred one, false can also mean that the queue was empty.
    if (!pContext || !pContext->isDeferred()) return true;
    // One list is taken per call, the oldest first. It is moved out under the lock and executed
    // after the lock is released, so another thread can queue a list meanwhile.
    port::gpu::Ref<port::gpu::CommandList> list;
    {
        Lock::Locker lock(&ListLock);
        if (CommandLists.empty()) return false;
        list = std::move(CommandLists.front());
        CommandLists.pop_front();
    }
    if (pImmediate) pImmediate->executeCommandList(list.get(), false);
    return true;
}

void RenderTargetAttachment::SetBuffer(DepthStencilBuffer* buffer)
{
    // This extra reference keeps the buffer alive through the base call, even if that call
    // releases the last other one.
    Ptr<DepthStencilBuffer> hold(buffer);
    Render::RenderTargetAttachment::SetDepthStencilBuffer(buffer);
    auto* pooled = dynamic_cast<PooledDepthStencilBuffer*>(buffer);
    DepthStencilSurface* surface = pooled ? pooled->GetD3DSurface() : nullptr;
    // No buffer means no depth view. A buffer without a pooled surface, such as the external ones
    // made for user and default targets, leaves Depth as it was.
    if (!buffer)
        Depth.reset();
    else if (surface && surface->GetView())
        Depth = port::gpu::Ref<port::gpu::DepthStencilView>(surface->GetView());
}

void HAL::updateAttachment(RenderTarget* target, port::gpu::RenderTargetView* view,
                           DepthStencilBuffer* buffer, port::gpu::DepthStencilView* depth)
{
    if (!target) return;
    // An attachment already on the target is changed in place, so pointers to it stay good. The
    // qualified call skips virtual dispatch, which leaves Depth at the view set just above.
    if (auto* a = static_cast<RenderTargetAttachment*>(target->GetAttachment()))
    {
        a->View = port::gpu::Ref<port::gpu::RenderTargetView>(view);
        a->Depth = port::gpu::Ref<port::gpu::DepthStencilView>(depth);
        a->Render::RenderTargetAttachment::SetDepthStencilBuffer(buffer);
        return;
    }
    target->SetAttachment(new RenderTargetAttachment(target, view, buffer, depth));
}

RenderTarget* HAL::CreateRenderTarget(Render::Texture* texture, bool needsStencil)
{
    auto* t = dynamic_cast<Texture*>(texture);
    // Works only once the mode is set, and only for textures with a single plane, because one view
    // is bound per target.
    if (!checkState(HS_ModeSet) || !pBufferManager || !t || t->GetPlaneCount() != 1) return nullptr;
    PooledRenderTarget* target =
        pBufferManager->CreateRenderTarget(t->GetSize(), RenderTarget_Texture, t->GetFormat(), t);
    if (!target) return nullptr;
    Ptr<PooledDepthStencilBuffer> depth;
    if (needsStencil) depth.Adopt(pBufferManager->CreateDepthStencilBuffer(t->GetSize(), false));
    DepthStencilSurface* surface = depth ? depth->GetD3DSurface() : nullptr;
    // Buffer and view go in together or not at all: if the surface has no view, both are null and
    // the target is still returned, just without stencil.
    updateAttachment(target, t->GetPlane(0).pTargetView.get(),
                     surface && surface->GetView() ? depth.GetPtr() : nullptr,
                     surface ? surface->GetView() : nullptr);
    return target;
}

RenderTarget* HAL::CreateTempRenderTarget(ImageSize size, bool needsStencil)
{
    if (!checkState(HS_ModeSet) || !pBufferManager) return nullptr;
    PooledRenderTarget* target = pBufferManager->CreateTempRenderTarget(size);
    if (!target) return nullptr;
    auto* a = static_cast<RenderTargetAttachment*>(target->GetAttachment());
    // Handed out again: whatever node kept it loses it.
    if (a) a->pCacheNode = nullptr;
    // A pooled target that already has an attachment is reused as it stands, unless stencil is
    // wanted and it has none.
    if (a && (!needsStencil || a->GetDepthStencilBuffer())) return target;
    auto* t = dynamic_cast<Texture*>(target->GetTexture());
    port::gpu::RenderTargetView* view = t ? t->GetPlane(0).pTargetView.get() : nullptr;
    Ptr<PooledDepthStencilBuffer> depth;
    // Sized from the texture and not from the request, since a depth view must match the colour
    // view it is bound with.
    if (needsStencil && t) depth.Adopt(pBufferManager->CreateDepthStencilBuffer(t->GetSize(), true));
    DepthStencilSurface* surface = depth ? depth->GetD3DSurface() : nullptr;
    updateAttachment(target, view, surface && surface->GetView() ? depth.GetPtr() : nullptr,
                     surface ? surface->GetView() : nullptr);
    return target;
}

RenderTarget* HAL::CreateRenderTarget(port::gpu::RenderTargetView* view, port::gpu::DepthStencilView* depth)
{
    // The target's size is read from the view's resource, so a view without one is refused. The
    // caller receives the new target and the reference that comes with it.
    if (!checkState(HS_ModeSet) || !view || !view->resource()) return nullptr;
    const port::gpu::Texture2DDesc desc = view->resource()->desc();
    auto* target = new RenderTarget(RenderTarget_User, ImageSize{desc.Width, desc.Height});
    Ptr<DepthStencilBuffer> buffer;
    if (depth && depth->resource())
    {
        const port::gpu::Texture2DDesc dd = depth->resource()->desc();
        buffer.Adopt(new DepthStencilBuffer(DepthStencil_External, ImageSize{dd.Width, dd.Height}));
    }
    updateAttachment(target, view, buffer.GetPtr(), buffer ? depth : nullptr);
    return target;
}

bool HAL::createDefaultRenderTarget()
{
    if (!pContext) return false;
    port::gpu::Ref<port::gpu::RenderTargetView> view;
    port::gpu::Ref<port::gpu::DepthStencilView> depth;
    // The default target is whatever the application has bound at this moment; with no colour view
    // bound, this fails and no target is set.
    pContext->getRenderTargets(&view, &depth);
    if (!view || !view->resource()) return false;
    const port::gpu::Texture2DDesc desc = view->resource()->desc();
    Ptr<RenderTarget> target;
    target.Adopt(new RenderTarget(RenderTarget_Default, ImageSize{desc.Width, desc.Height}));
    Ptr<DepthStencilBuffer> buffer;
    if (depth && depth->resource())
    {
        const port::gpu::Texture2DDesc dd = depth->resource()->desc();
        buffer.Adopt(new DepthStencilBuffer(DepthStencil_ExternalDefault, ImageSize{dd.Width, dd.Height}));
    }
    updateAttachment(target.GetPtr(), view.get(), buffer.GetPtr(), buffer ? depth.get() : nullptr);
    return SetRenderTarget(target.GetPtr(), true);
}

void HAL::setRenderTargetViews(Render::RenderTargetAttachment* attachment, uint32_t flags, Color clearColor)
{
    auto* data = static_cast<RenderTargetAttachment*>(attachment);
    if (!pContext || !data) return;
    // No target may stay bound as a texture while it is drawn into.
    if (auto* textures = dynamic_cast<TextureManager*>(pTextureManager.GetPtr()))
    {
        // Clears texture slots 0 to 2.
        port::gpu::ShaderResourceView* none[3] = {};
        textures->SetSamplerState(0, 3, none, nullptr);
    }
    // The clear names its view directly, so it can come before the view is bound.
    if (!(flags & PRT_NoClear))
    {
        float rgba[4];
        clearColor.GetRGBAFloat(rgba);
        pContext->clearRenderTargetView(data->View.get(), rgba);
    }
    port::gpu::RenderTargetView* views[] = {data->View.get()};
    pContext->setRenderTargets(1, views, data->Depth.get());
}

void HAL::applyBlendState(uint32_t mode, bool sourceAc, bool forceAc)
{
    (void)forceAc;
    // The blend state depends on the depth-stencil mode as well, because some modes turn colour
    // writes off.
    States.applyBlendState(pContext.get(), mode, sourceAc, CurrentDepthStencilMode);
}

void HAL::applyDepthStencilMode(uint32_t mode, uint32_t stencilRef)
{
    // True when the old and the new mode need different blend states, in either direction. It is
    // worked out before the base call, while CurrentDepthStencilMode still names the mode being
    // left.
    const bool colorWrites =
        HALStates::blendStateIndex(AppliedBlendMode, BlendSourceAc, mode) !=
        HALStates::blendStateIndex(AppliedBlendMode, BlendSourceAc, CurrentDepthStencilMode);
    Render::HAL::applyDepthStencilMode(mode, stencilRef);
    States.applyDepthStencilMode(pContext.get(), mode, stencilRef);
    // Modes that write no colour take the colour-less blend state, and back.
    if (colorWrites) States.applyBlendState(pContext.get(), AppliedBlendMode, BlendSourceAc, mode);
}

void HAL::applyRasterMode(uint32_t mode)
{
    States.applyRasterMode(pContext.get(), mode);
}

void HAL::bindQuadVertexBuffer()
{
    port::gpu::Buffer* buffers[] = {Meshes.GetQuadBuffer()};
    const uint32_t stride = 12, offset = 0;
    pContext->setVertexBuffers(0, 1, buffers, &stride, &offset);
}

void HAL::drawQuad()
{
    if (!pContext || !Meshes.GetQuadBuffer()) return;
    bindQuadVertexBuffer();
    pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
    // Six vertices make two separate triangles, drawn without indices, which is why the topology
    // is set to a triangle list first.
    drawPrimitive(6, 2);
}

void HAL::drawPrimitive(unsigned vertexCount, unsigned primitiveCount)
{
    (void)primitiveCount;
    pContext->draw(vertexCount, 0);
}

void HAL::drawIndexedPrimitive(unsigned indexCount, unsigned vertexCount, unsigned meshCount,
                               unsigned firstIndex, int baseVertex)
{
    (void)vertexCount, (void)meshCount;
    // Indices count from baseVertex: index 3 with a base of 100 reads vertex 103. The vertex and
    // mesh counts are not needed for the call.
    pContext->drawIndexed(indexCount, firstIndex, baseVertex);
}

void HAL::drawIndexedInstanced(unsigned indexCountPerInstance, unsigned vertexCount, unsigned instanceCount,
                               unsigned firstIndex, int baseVertex)
{
    (void)vertexCount;
    pContext->drawIndexedInstanced(indexCountPerInstance, instanceCount, firstIndex, baseVertex, 0);
}

void HAL::ClearSolidRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color,
                              bool blend)
{
    // Without a valid view there is no viewport to draw through: nothing is drawn rather than a stray
    // pixel.
    if (!pContext || !pMatrixState || !checkState(HS_ViewValid) || !SolidFormats[1]) return;
    applyRasterModeCached(0);
    // The caller's blend mode is put back at the end, along with the wanted raster mode, even when
    // no program could be selected and nothing was drawn.
    const uint32_t savedMode = GetCurrentBlendMode();
    const uint32_t mode = blend ? 1 : 16;
    applyBlendMode(mode, false, (mode & 1) != 0);
    float rgba[4];
    color.GetRGBAFloat(rgba);
    // Scales and moves the quad onto the rectangle: with left 10 and right 110, x = 0 lands on 10
    // and x = 1 on 100 + 10 = 110. The view matrix is applied after it.
    Matrix2F rect;
    // Sides far apart would overflow an int difference.
    rect.M[0][0] = float(double(right) - double(left)), rect.M[0][1] = 0, rect.M[0][2] = 0;
    rect.M[0][3] = float(left);
    rect.M[1][0] = 0, rect.M[1][1] = float(double(bottom) - double(top)), rect.M[1][2] = 0;
    rect.M[1][3] = float(top);
    Matrix2F mvp;
    mvp.SetToAppend(rect, pMatrixState->View);
    if (SInterface.selectProgram(0x80002, SolidFormats[1]))
    {
        SInterface.beginPrimitive(1);
        // Valid only after selectProgram has succeeded; the record tells where this shader expects
        // the matrix. The 8 floats are its two rows of four.
        const VertexShaderRecord* vr = SInterface.current().pVRecord;
        SInterface.setUniform(SU_vfuniforms, &mvp.M[0][0], 8, unsigned(vr->Batch[SU_mvp].Offset));
        SInterface.setUniform(SU_cxmul, rgba, 4);
        // Uniforms must be committed before the draw, or the quad would use the values of an
        // earlier one.
        SInterface.commitUniforms(pContext.get());
        drawQuad();
    }
    applyBlendMode(savedMode, false, false);
    applyRasterModeCached(RasterModeWanted);
}

bool HAL::shouldRenderFilters(const FilterItem* filters) const
{
    if (!Render::HAL::shouldRenderFilters(filters)) return false;
    // Shader sets from 2 up take every filter the base class accepts. Below that only colour
    // matrices can run, and one filter of another type turns down the whole set; null entries are
    // passed over.
    if (SManager.getShaderSet() >= 2 || !filters || !filters->GetFilters()) return true;
    const FilterSet* set = filters->GetFilters();
    for (uint32_t i = 0; i < set->GetFilterCount(); ++i)
        if (set->GetFilter(i) && set->GetFilter(i)->GetFilterType() != Filter_ColorMatrix) return false;
    return true;
}

bool HAL::checkDepthStencilBuffer()
{
    if (RenderTargetStack.GetSize() == 0) return false;
    RenderTargetEntry::DepthStencilDesc& d = RenderTargetStack.Back().StencilDesc;
    // The answer is kept in the stack entry, so the context is asked once per entry. That first
    // query reads the bound views, so the top target has to be bound by then.
    if (!d.Examined)
    {
        d = {};
        port::gpu::Ref<port::gpu::RenderTargetView> view;
        port::gpu::Ref<port::gpu::DepthStencilView> depth;
        if (pContext) pContext->getRenderTargets(&view, &depth);
        switch (depth && depth->resource() ? depth->resource()->desc().Fmt : port::gpu::Format_Unknown)
        {
        case port::gpu::Format_D32_Float_S8X24_Uint:
        case port::gpu::Format_D24_Unorm_S8_Uint:
            d.Stencil = d.StencilNesting = d.Depth = true;
            break;
        // Depth-only formats still make the method answer true; callers that need stencil must
        // look at the Stencil flag.
        case port::gpu::Format_D32_Float:
        case port::gpu::Format_D16_Unorm:
            d.Depth = true;
            break;
        default:
            break;
        }
        // Set even when no depth view was found, so a target without one is not examined again.
        d.Examined = true;
    }
    return d.Stencil || d.Depth;
}

void HAL::updateViewport()
{
    if (!pContext) return;
    // Stays empty when the view is invalid, which leads to the one-pixel viewport below.
    int32_t rect[4] = {0, 0, 0, 0};
    if (checkState(HS_ViewValid))
    {
        const RectF& r = ViewRect;
        if (pMatrixState)
        {
            Matrix2F view = pMatrixState->View;
            // The last two arguments are the visible rectangle's offset inside the viewport: a
            // viewport at 100 whose visible part starts at 120 passes 20.
            calcHWViewMatrix(0, &view, r, r.x1 - float(VP.Left), r.y1 - float(VP.Top));
            pMatrixState->SetViewMatrix(view);
            setUserMatrixSingle(pMatrixState->User);
            pMatrixState->ViewRectVisible = r;
            // Marks the matrices as changed, since what was computed from the old view no longer
            // holds.
            pMatrixState->Changed = true;
        }
        if (checkState(HS_InRenderTarget))
        {
            // A render target takes the full viewport rectangle, while a display takes only the
            // visible part of it.
            rect[0] = VP.Left, rect[1] = VP.Top;
            rect[2] = int32_t(int64_t(VP.Left) + VP.Width), rect[3] = int32_t(int64_t(VP.Top) + VP.Height);
        }
        else
            rect[0] = int32_t(r.x1), rect[1] = int32_t(r.y1), rect[2] = int32_t(r.x2),
            rect[3] = int32_t(r.y2);
    }
    // A viewport narrower than a pixel is set one pixel wide; drawing is refused while the view is
    // invalid, so the stand-in size paints nothing.
    port::gpu::ViewportDesc vp;
    vp.Left = float(rect[0]);
    vp.Top = float(rect[1]);
    vp.Width = std::max(float(rect[2] - rect[0]), 1.0f);
    vp.Height = std::max(float(rect[3] - rect[1]), 1.0f);
    vp.MinDepth = 0.0f;
    vp.MaxDepth = 1.0f;
    pContext->setViewports(1, &vp);
    // Remembers the viewport exactly as it was set, including the one-pixel minimum.
    LastViewport = vp;
}

} // namespace Lodestone::Render::D3D1x

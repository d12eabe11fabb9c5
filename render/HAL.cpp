/*
 * Runs the frame, scene and display protocol for the back ends, which override the virtual hooks
 * it calls. State bits gate the calls: InitHAL sets HS_ModeSet, and BeginFrame, BeginScene and
 * beginDisplay add theirs on top. Inside a scene, BeginDisplay, EndDisplay and SetUserMatrix
 * become queue items that Draw puts into the ring, so they take effect in order with the drawing
 * around them; outside one they act at once. Pushing a render target saves viewport, view
 * rectangle and matrix state, and popping restores them. Blend, raster and blend-enable values are
 * cached, and BeginScene invalidates those caches.
 */
#include "render/HAL.h"

#include "kernel/Thread.h"
#include "render/DrawGroup.h"
#include "render/GlyphCache.h"
#include "render/Mesh.h"
#include "render/MeshCache.h"
#include "render/drawable/DrawableCommands.h"
#include "render/tree/RenderSync.h"
#include "render/treecache/MeshKey.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace Lodestone::Render
{

namespace
{

// The HAL's own queue items: a display opened or closed in queue order, and a user matrix.
class BeginDisplayItem final : public RenderQueueItem::Interface
{
public:
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override
    {
        // beginDisplay returns the DisplayItem to the pool, so the entry's data must not be used
        // after this call.
        processor.GetHAL()->beginDisplay(static_cast<DisplayItem*>(entry.GetData()));
    }
    // Draw refuses items outside a display unless they accept it. This one has to pass, because
    // HS_InDisplay is set when it executes and not when it is queued.
    bool Accept() const override { return true; }
};

class EndDisplayItem final : public RenderQueueItem::Interface
{
public:
    void Execute(RenderQueueEntry&, RenderQueueProcessor& processor) override
    {
        processor.GetHAL()->endDisplay();
    }
};

class UserMatrixItem final : public RenderQueueItem::Interface
{
public:
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override
    {
        // SetUserMatrix stored the same matrix twice in the handle, as its 2-D matrix and as
        // texture matrix 0; the second copy travels as the 3-D argument of setUserMatrix.
        const HMatrix& m = *static_cast<const HMatrix*>(entry.GetData());
        processor.GetHAL()->setUserMatrix(m.GetMatrix2D(), m.GetTextureMatrix(0));
    }
    bool Accept() const override { return true; }
};

// The three items hold no data of their own, so one shared instance of each serves all HALs. They
// are static because the ring stores plain pointers to them.
BeginDisplayItem TheBeginDisplayItem;
EndDisplayItem TheEndDisplayItem;
UserMatrixItem TheUserMatrixItem;

// A sentinel blend mode no request uses: the next applyBlendMode always reaches the back end.
constexpr uint32_t BlendModeUnset = 20;

// The fallback InitHAL takes when no factory has been set beforehand.
MatrixStateFactory TheMatrixStateFactory;

} // namespace

// ---- Display item pool

DisplayItemPool::~DisplayItemPool()
{
    // Pages are raw heap blocks with a Page constructed in place, so each is destroyed and freed
    // in two steps, and its link is read before that. Items still handed out die with their page.
    while (pPages)
    {
        Page* next = pPages->pNext;
        pPages->~Page();
        Memory::Free(pPages);
        pPages = next;
    }
}

// Takes the most recently freed item first, then the next unused slot of the newest page, and
// allocates a page when neither exists. A recycled item keeps its old field values, so the caller
// must set all of them, as BeginDisplay does.
DisplayItem* DisplayItemPool::Alloc()
{
    if (DisplayItem* item = pFree)
    {
        // While an item is free, Link holds the address of the next free item; all ones marks it
        // as handed out.
        pFree = reinterpret_cast<DisplayItem*>(item->Link);
        item->Link = ~uintptr_t(0);
        return item;
    }
    // UsedInPage starts at ItemsPerPage, so the very first call lands here although no page exists
    // yet. With nothing freed, the 128th item finds 127 used and brings in the second page.
    if (UsedInPage == ItemsPerPage)
    {
        MemoryHeap* heap = Memory::GetAllocHeap(this);
        AllocInfo info(2);
        void* block = (heap ? heap : Memory::GetGlobalHeap())->Alloc(sizeof(Page), alignof(Page), &info);
        // Nothing has been changed yet, so a failed allocation leaves the pool usable and a later
        // call tries again.
        if (!block) return nullptr;
        Page* page = new (block) Page();
        page->pNext = pPages;
        pPages = page;
        UsedInPage = 0;
        ++PageCount;
    }
    DisplayItem* item = &pPages->Items[UsedInPage++];
    item->Link = ~uintptr_t(0);
    return item;
}

// Pushes the item on the free list; its page stays allocated until the pool dies. An item may be
// freed once per Alloc: a second free would link it to itself.
void DisplayItemPool::Free(DisplayItem* item)
{
    if (!item) return;
    item->Link = reinterpret_cast<uintptr_t>(pFree);
    pFree = item;
}

// ---- Construction, initialisation, shutdown

HAL::HAL(ThreadCommandQueue* queue)
    : RenderNotify(queue), pHeap(Memory::GetAllocHeap(this)), FillManager(pHeap), Matrices(pHeap),
      QueueProcessor(this, &Queue)
{
    if (!pHeap) pHeap = Memory::GetGlobalHeap();
    pDeferredRelease.Adopt(new DeferredReleaseList());
    // Text draws through the glyph cache; without one every text field stays empty.
    pGlyphCache.Adopt(new GlyphCache(pHeap));
}

HAL::~HAL()
{
    // Key sets hold references on the list: they go first.
    if (pDeferredRelease) pDeferredRelease->DestroyAll();
    // The holders were made with new in SetUserMatrix and belong to this array; the array itself
    // does not delete what it points to.
    for (uint64_t i = 0; i < UserMatrixHolders.GetSize(); ++i)
        delete UserMatrixHolders[i];
    UserMatrixHolders.ClearAndRelease();
    Queue.Free();
    pTempDisplayTarget.Clear();
    RenderTargetStack.Clear();
    // Listeners are not owned. Detaching them keeps their own destructors, which unlink, from
    // reaching into a dead list.
    NotifyList.DetachAll();
}

HALProfiler* HAL::GetProfiler()
{
    // One profiler serves all HALs that do not override this method, so enabling it through one
    // HAL's configuration enables it for the others too.
    static HALProfiler shared;
    return &shared;
}

// A failure returns before HS_ModeSet is set, so IsInitialized stays false and the frame calls
// keep refusing.
bool HAL::InitHAL(const HALInitParams& params)
{
    ConfigFlags = params.ConfigFlags;
    RenderThreadId = params.RenderThreadId;
    if (ConfigFlags & HALConfig_EnableProfiler) GetProfiler()->Enabled = true;
    // A factory put in place earlier is kept. ShutdownHAL clears the pointer, so it has to be set
    // again before another InitHAL.
    if (!pMatrixStateFactory) pMatrixStateFactory = &TheMatrixStateFactory;
    pMatrixState.Adopt(pMatrixStateFactory->CreateMatrixState());
    if (!pMatrixState) return false;
    // Zero means the caller named no render thread: the thread running InitHAL is taken.
    if (RenderThreadId == 0) RenderThreadId = Thread::GetCurrentThreadId();
    FillManager.HandOverToThisThread();
    if (pGlyphCache) pGlyphCache->SetHal(&GlyphHost, &FillManager);
    if (!Queue.Init(params.RenderQueueSize)) return false;
    QueueProcessor.PreparePos = 0;
    if (TextureManager* textures = GetTextureManager()) textures->SetRenderSync(GetRenderSync());
    // Set before the listeners run and before the default target is made, because PushRenderTarget
    // refuses to work without this bit.
    State |= HS_ModeSet;
    Notify(HALNotify_Init);
    if (RenderTargetStack.GetSize() == 0 && !(ConfigFlags & HALConfig_NoDefaultTarget))
        createDefaultRenderTarget();
    return true;
}

// Shutting down a HAL that is not initialised counts as success, so repeated calls are harmless.
bool HAL::ShutdownHAL()
{
    if (!IsInitialized()) return true;
    FillManager.HandOverToThisThread();
    ReleaseAllContexts();
    if (pDeferredRelease) pDeferredRelease->DestroyAll();
    if (pGlyphCache) pGlyphCache->ReleaseAll();
    pMatrixStateFactory = nullptr;
    Queue.Free();
    // Must come before State is zeroed: PopRenderTarget refuses without HS_ModeSet and would leave
    // the target on the stack.
    destroyDefaultRenderTarget();
    State = 0;
    // Listeners are told last and already see IsInitialized answer false.
    Notify(HALNotify_Shutdown);
    return true;
}

// Glyph data is released before the listeners hear of the reset. A second call without a restore
// in between is refused, and BeginFrame answers false until RestoreAfterReset has run.
bool HAL::PrepareForReset()
{
    if (!checkState(HS_ModeSet) || checkState(HS_ReadyForReset)) return false;
    FillManager.HandOverToThisThread();
    if (pGlyphCache) pGlyphCache->ReleaseAll();
    Notify(HALNotify_PrepareForReset);
    State |= HS_ReadyForReset;
    return true;
}

bool HAL::RestoreAfterReset()
{
    // Needs both bits, so a restore without a matching PrepareForReset does nothing.
    if (!checkState(HS_ModeSet | HS_ReadyForReset)) return false;
    FillManager.HandOverToThisThread();
    // Gives the glyph cache its host and fill manager again after the ReleaseAll in
    // PrepareForReset.
    if (pGlyphCache) pGlyphCache->SetHal(&GlyphHost, &FillManager);
    Notify(HALNotify_RestoreAfterReset);
    State &= ~uint32_t(HS_ReadyForReset);
    return true;
}

// Stores the cache and no more: it receives the host and the fill manager in InitHAL or
// RestoreAfterReset, so a replacement belongs before InitHAL.
void HAL::SetGlyphCache(GlyphCache* cache)
{
    pGlyphCache.SetPtr(cache);
}

void HAL::SetGlyphCacheParams(const GlyphCacheParams& params)
{
    GlyphParams = params;
    if (pGlyphCache) pGlyphCache->SetParams(params);
}

// ---- Listeners, statistics, image users

void HAL::AddNotify(HALNotify* notify)
{
    // A listener has a single set of links, so one already in a list is left where it is; linking
    // it again would corrupt both places.
    if (!notify || notify->IsLinked()) return;
    NotifyList.PushBack(notify);
}

void HAL::Notify(HALNotifyType type)
{
    // The next link is read first: a listener may unlink itself.
    for (RenderListLink* l = NotifyList.GetFirst(); l != NotifyList.GetEnd();)
    {
        // Covers the removal of the listener being called, not of the one after it: unlinking that
        // one from inside OnHALEvent would leave this saved link stale.
        RenderListLink* next = l->pNext;
        HALNotify::FromLink(l)->OnHALEvent(type);
        l = next;
    }
}

void HAL::GetStats(HALStats* out, bool reset)
{
    // Copied before the reset, so passing both arguments yields the counts since the last reset. A
    // null out with reset just clears them.
    if (out) *out = Stats;
    if (reset) Stats = HALStats();
}

void HAL::AddPrimitiveToRefresh(ImageUser* user)
{
    if (user && !user->IsInImageList()) ImageUsers.PushFront(user);
}

void HAL::RefreshImageUsers()
{
    // The deferred-release lock is held for the whole walk, so each RefreshImages call runs under
    // it.
    Lock::Locker lock(pDeferredRelease->GetLock());
    // Users are linked at the head: the oldest registration is at the tail.
    for (RenderListLink* l = ImageUsers.GetEnd()->pPrev; l != ImageUsers.GetEnd();)
    {
        // Read before the call, so a user may leave the list, or move to its head, while it
        // refreshes.
        RenderListLink* prev = l->pPrev;
        ImageUser::FromLink(l)->RefreshImages(this);
        l = prev;
    }
}

// ---- Frame protocol

bool HAL::BeginFrame()
{
    // Listeners are told before HS_InFrame is set. The fill manager is handed to this thread
    // before the pending releases and the caches run, since the frame may start on another thread
    // than the last one used.
    if (!checkState(HS_ModeSet)) return false;
    Notify(HALNotify_BeginFrame);
    BeginMarker(1, "HAL::BeginFrame");
    if (checkState(HS_ReadyForReset)) return false;
    State |= HS_InFrame;
    FillManager.HandOverToThisThread();
    if (pDeferredRelease) pDeferredRelease->ProcessPending();
    if (pGlyphCache) pGlyphCache->BeginFrame();
    pActiveProcessor->BeginFrame();
    if (MeshCache* cache = GetMeshCache()) cache->BeginFrame();
    if (RenderSync* sync = GetRenderSync()) sync->BeginFrame();
    return true;
}

void HAL::EndFrame()
{
    // Does not close an open scene: EndScene has to come first, as it is what flushes the queue
    // and inserts the fence. The frame bit is cleared before the listeners run, so they see the
    // frame as over.
    if (!checkState(HS_ModeSet | HS_InFrame)) return;
    if (RenderSync* sync = GetRenderSync()) sync->EndFrame();
    if (RenderBufferManager* buffers = GetRenderBufferManager()) buffers->EndFrame();
    if (MeshCache* cache = GetMeshCache()) cache->EndFrame();
    State &= ~uint32_t(HS_InFrame);
    EndMarker(1);
    GetProfiler()->EndFrame();
    Notify(HALNotify_EndFrame);
}

bool HAL::BeginScene()
{
    if (!checkState(HS_InFrame)) return false;
    Notify(HALNotify_BeginScene);
    // A scene needs a target to draw into. With HALConfig_NoDefaultTarget, SetRenderTarget must
    // have supplied one before this point.
    if (RenderTargetStack.GetSize() == 0) return false;
    BeginMarker(2, "HAL::BeginScene");
    // The device state is unknown at the start of a scene, so each cache is first set to something
    // that differs from what is then applied: mode 20 against 0, enable false against true.
    // Without that the cached setters would return early and leave stale device state.
    AppliedBlendMode = BlendModeUnset;
    BlendEnable = false;
    applyBlendMode(0, false, false);
    applyBlendEnable(true);
    // The same trick for depth and stencil: mode 0 and an all-ones reference differ from the 1 and
    // 0 applied next, so an override that skips equal values still acts.
    CurrentDepthStencilMode = 0;
    StencilRef = ~0u;
    applyDepthStencilMode(1, 0);
    RasterModeWanted = RasterModeConfigured;
    // The applied mode is assumed to be 3, so a configured mode of 3 needs no call and any other
    // is sent to the back end.
    RasterModeApplied = 3;
    if (RasterModeWanted != 3)
    {
        applyRasterMode(RasterModeWanted);
        RasterModeApplied = RasterModeWanted;
    }
    State |= HS_InScene;
    return true;
}

bool HAL::EndScene()
{
    if (!checkState(HS_InFrame | HS_InScene)) return false;
    // The queue runs while HS_InScene is still set, because queued items, such as the end of a
    // display, depend on it. The fence comes after, so that it covers their drawing.
    FlushRenderQueue();
    if (RenderSync* sync = GetRenderSync()) sync->InsertFence(2);
    if (RenderTargetStack.GetSize() != 0)
    {
        // Pooled depth buffers are let go at the end of the scene instead of staying attached to
        // the bottom target between scenes.
        RenderTargetEntry& bottom = RenderTargetStack[0];
        if (RenderTargetAttachment* a =
                bottom.pRenderTarget ? bottom.pRenderTarget->GetAttachment() : nullptr)
            if (DepthStencilBuffer* ds = a->GetDepthStencilBuffer();
                ds && ds->GetType() == RenderTarget_PooledDepth)
                a->ClearDepthStencilBuffer();
        // The next mask examines the target again.
        bottom.StencilDesc = RenderTargetEntry::DepthStencilDesc();
    }
    State &= ~uint32_t(HS_InScene);
    Notify(HALNotify_EndScene);
    EndMarker(2);
    return true;
}

void HAL::BeginDisplay(Color background, const Viewport& viewport, bool tempTarget, const Matrix2F& view)
{
    if (!checkState(HS_InFrame)) return;
    // The arguments are copied into a pooled item because the queue may reach it after the
    // caller's viewport and matrix are gone.
    DisplayItem* item = DisplayItems.Alloc();
    if (!item) return;
    item->Background = background;
    item->VP = viewport;
    item->TempTarget = tempTarget;
    item->View = view;
    // Outside a scene there is no queued drawing to keep in step with, and beginDisplay has to
    // open the scene first, so it runs directly. Inside one it takes its turn in the queue.
    if (!checkState(HS_InScene))
        beginDisplay(item);
    else
        Draw(RenderQueueItem{&TheBeginDisplayItem, item}, 0);
}

void HAL::beginDisplay(DisplayItem* item)
{
    if (!item) return;
    if (!checkState(HS_InFrame))
    {
        DisplayItems.Free(item);
        return;
    }
    Notify(HALNotify_BeginDisplay);
    BeginMarker(4, "HAL::beginDisplay");
    State |= HS_InDisplay;
    // Everything is copied out so that the item can go back to the pool at once; the returns
    // further down then have nothing to free.
    const Color background = item->Background;
    const Viewport viewport = item->VP;
    const bool tempTarget = item->TempTarget;
    const Matrix2F view = item->View;
    DisplayItems.Free(item);

    if (!checkState(HS_InScene))
    {
        if (!BeginScene())
        {
            // HS_InDisplay was set before the scene was tried, so it is taken back here; otherwise
            // Draw would accept items for a display that does not exist.
            State &= ~uint32_t(HS_InDisplay);
            BeginSceneWarned = true;
            EndMarker(4);
            return;
        }
        // Remembers who opened the scene: endDisplay closes it when this bit is set and leaves it
        // open otherwise.
        State |= HS_SceneInDisplay;
    }
    // Bit 0x2 of the viewport's flags is the first blend flag.
    BlendSourceAc = (viewport.Flags & 0x2) != 0;
    // Calls the back end directly. BlendSourceAc has just been overwritten, so applyBlendMode
    // would compare equal and skip the change.
    applyBlendState(AppliedBlendMode, BlendSourceAc, BlendForceAc);
    resetMaskSubmit();
    DisplayViewMatrix = view;
    VP = pMatrixState ? pMatrixState->SetViewport(viewport) : viewport;

    int32_t clipped[4];
    // When nothing is visible ClipViewport leaves four zeros, so ViewRect becomes empty and
    // HS_ViewValid is cleared; the display still runs its full begin and end.
    if (ClipViewport(VP, false, clipped))
        State |= HS_ViewValid;
    else
        State &= ~uint32_t(HS_ViewValid);
    ViewRect = RectF{float(clipped[0]), float(clipped[1]), float(clipped[2]), float(clipped[3])};
    updateViewport();

    if (tempTarget && checkLayerSupport(nullptr))
    {
        // The temporary target is as large as the visible part of the viewport. Negative extents
        // are cut to 0 before the conversion to unsigned, where they would become huge.
        const ImageSize size{uint32_t(std::max(0.0f, ViewRect.x2 - ViewRect.x1)),
                             uint32_t(std::max(0.0f, ViewRect.y2 - ViewRect.y1))};
        Ptr<RenderTarget> target;
        target.Adopt(CreateTempRenderTarget(size, true));
        if (target)
        {
            // Kept so that endDisplay can recognise the target on top of the stack. If none could
            // be made, the display draws straight into the current target.
            pTempDisplayTarget = target;
            PushRenderTarget(target.GetPtr(), PRT_Frame, RectF{0, 0, float(size.Width), float(size.Height)},
                             Color(0));
        }
    }
    // Runs after the push, which replaced VP with the target's own viewport, so the background
    // fills the temporary target when there is one. A fully transparent background clears nothing.
    if (background.GetAlpha() > 0 && !(viewport.Flags & Viewport::View_NoClear))
        ClearSolidRectangle(0, 0, VP.Width, VP.Height, background, true);
}

void HAL::EndDisplay()
{
    // A display that opened its own scene ends at once: its queued items are drawn first, then the
    // scene is closed. Otherwise the end is queued behind the content.
    if (checkState(HS_SceneInDisplay))
    {
        FlushRenderQueue();
        endDisplay();
    }
    else
        Draw(RenderQueueItem{&TheEndDisplayItem, nullptr}, 0);
}

void HAL::endDisplay()
{
    if (!checkState(HS_InDisplay)) return;
    resetMaskStack();
    RenderTarget* temp = pTempDisplayTarget.GetPtr();
    // pTempDisplayTarget keeps its reference after a display has ended, so a leftover from an
    // earlier display is told apart by not being on top of the stack.
    if (temp && RenderTargetStack.GetSize() != 0 && RenderTargetStack.Back().pRenderTarget.GetPtr() == temp)
    {
        // The pop brings back the outer viewport, view rectangle and matrix state, which the
        // viewport matrix used for the copy is taken from.
        PopRenderTarget(0);
        applyBlendMode(1, true, true);
        Texture* texture = temp->GetTexture();
        Matrix2F textureMatrix;
        if (texture)
        {
            const ImageSize ts = texture->GetSize();
            const RenderTarget::Rect& r = temp->GetRect();
            // The target may cover just part of its texture, so coordinates are scaled to that
            // part: 300 pixels of a texture 512 wide give 300 / 512, about 0.586. An empty texture
            // gives 0 instead of a division by zero.
            const float sx = ts.Width ? float(r.Width()) / float(ts.Width) : 0.0f;
            const float sy = ts.Height ? float(r.Height()) / float(ts.Height) : 0.0f;
            textureMatrix = Matrix2F::Scaling(sx, sy);
            if (getTextureYOrientation() > 0) textureMatrix.Prepend(Matrix2F(1, 0, 0, -1, 0, 1));
        }
        const Matrix2F matrix = pMatrixState ? pMatrixState->GetViewportMatrix(0, 0) : Matrix2F();
        DrawableCopyback(texture, matrix, textureMatrix, 0);
        temp->SetInUse(false);
    }
    if (checkState(HS_SceneInDisplay))
    {
        // Closed after the copy, which still has to be drawn inside the scene.
        EndScene();
        State &= ~uint32_t(HS_SceneInDisplay);
    }
    State &= ~uint32_t(HS_InDisplay);
    Notify(HALNotify_EndDisplay);
    EndMarker(4);
}

void HAL::Display(TreeNode* root)
{
    if (!root) return;
    // Works from the displayed snapshot of the root; a tree without one draws nothing.
    const auto* data = static_cast<const TreeRoot::NodeData*>(root->GetDisplayData());
    if (!data) return;
    const Viewport& vp = data->VP;
    if (vp.BufferWidth != 0 && vp.BufferHeight != 0 && pMatrixState)
    {
        const uint32_t o = vp.Flags & Viewport::View_OrientationMask;
        // A quarter turn swaps the sides of the tree's rectangle: a viewport of 800 x 600 at (10,
        // 20) turned by 90 degrees gives {10, 20, 610, 820}. Changed tells the matrix state that
        // its input is new.
        const bool turned = o == Viewport::View_Orientation90 || o == Viewport::View_Orientation270;
        const float w = float(turned ? vp.Height : vp.Width), h = float(turned ? vp.Width : vp.Height);
        pMatrixState->ViewRectTree =
            RectF{float(vp.Left), float(vp.Top), float(vp.Left) + w, float(vp.Top) + h};
        pMatrixState->Changed = true;
    }
    // The tree cache makes the root on first use, updates its visibility and draws it.
    CacheRoots.Display(this, static_cast<TreeRoot*>(root));
}

void HAL::Draw(const RenderQueueItem& item, unsigned index)
{
    RenderQueueItem::Interface* const itemInterface = item.pInterface;
    if (!itemInterface) return;
    // Outside a display an item gets in when its Accept says so, which is how a display can be
    // begun at all.
    if (!checkState(HS_InDisplay) && !itemInterface->Accept()) return;
    RenderQueueProcessor* processor = pActiveProcessor;
    RenderQueueEntry* slot = Queue.ReserveHead();
    if (!slot)
    {
        // The ring is full. The processor is asked to make room first, which costs less than the
        // complete flush tried after it.
        processor->ProcessQueue(RenderQueueProcessor::Process_Wait);
        slot = Queue.ReserveHead();
    }
    // Still full: everything queued goes out before the push is retried.
    if (!slot)
    {
        processor->Flush();
        slot = Queue.ReserveHead();
    }
    // Lost only when a flush cannot run (a push from inside an executing item with the ring full).
    if (!slot) return;
    // Field by field: the caller has usually just built item on its stack with two pointer stores, and
    // one wide load of both would wait for those stores to retire instead of being forwarded.
    slot->Item.pInterface = itemInterface;
    slot->Item.pData = item.pData;
    slot->Index = index;
    // Makes the filled slot visible to the processor, so both item fields and the index have to be
    // written before it.
    Queue.CommitHead();
    // The HAL's own processor is called as the object it is: no dispatch per item.
    if (processor == &QueueProcessor)
        QueueProcessor.ProcessQueue(RenderQueueProcessor::Process_NoWait);
    else
        processor->ProcessQueue(RenderQueueProcessor::Process_NoWait);
}

void HAL::DrawRenderItems(RenderEntry* first, RenderEntry* last)
{
    RenderQueueProcessor* processor = pActiveProcessor;
    const uint32_t both = RenderQueueProcessor::Flag_Skip | RenderQueueProcessor::Flag_NoPrepare;
    // Mode 1 sets both flags, modes 2 and 3 clear both, and another value leaves them as the
    // previous call set them.
    if (QueueMode == 1)
        processor->Flags |= both;
    else if (QueueMode == 2 || QueueMode == 3)
        processor->Flags &= ~both;
    // Stops after last. If last is null or not in the chain, the walk goes on to the end of the
    // chain.
    for (RenderEntry* e = first; e; e = e->pNext)
    {
        e->Draw(this);
        if (e == last) break;
    }
}

void HAL::FlushRenderQueue()
{
    pActiveProcessor->Flush();
    // Items still queued (a flush from inside a running item) keep their matrices until a later flush.
    if (!Queue.IsEmpty()) return;
    // The queue is empty here, so no entry points at a holder any more and they can be deleted.
    for (uint64_t i = 0; i < UserMatrixHolders.GetSize(); ++i)
        delete UserMatrixHolders[i];
    UserMatrixHolders.ClearAndRelease();
}

void HAL::SetUserMatrix(const Matrix2F& m)
{
    if (!checkState(HS_InFrame)) return;
    // With no scene open, no queued drawing has to see the old matrix, so the new one is applied
    // directly.
    if (!checkState(HS_InScene))
    {
        setUserMatrixSingle(m);
        return;
    }
    HMatrix handle = GetMatrixPool()->CreateMatrix(m, HMatrix_Texture0);
    if (handle.IsNull()) return;
    if (!handle.SetTextureMatrix(m, 0)) return;
    // The ring keeps a raw pointer, so the handle needs an address that outlives this call.
    // UserMatrixHolders owns it until FlushRenderQueue finds the queue empty; that is why it is
    // stored there before it is queued.
    auto* holder = new (std::nothrow) HMatrix(handle);
    if (!holder) return;
    if (!UserMatrixHolders.PushBack(holder))
    {
        delete holder;
        return;
    }
    Draw(RenderQueueItem{&TheUserMatrixItem, holder}, 0);
}

// ---- Render-context notifications

void HAL::EntryChanges(ContextImpl::Context& context, ContextImpl::EntryChangeChunk* first, bool refresh)
{
    // Change records come in linked chunks of Count entries; records with a null entry are
    // skipped. All of them are dispatched before any tree is updated, so the updates below see the
    // complete set.
    for (auto* c = first; c; c = c->pNext)
        for (uint32_t i = 0; i < c->Count; ++i)
            if (c->Changes[i].pEntry)
                TreeCacheRoots::DispatchChange(this, static_cast<TreeNode*>(c->Changes[i].pEntry),
                                               c->Changes[i].ChangeBits);
    // Images are refreshed before the trees, so that content rebuilt below picks up the new ones.
    if (refresh) RefreshImageUsers();
    // The list is circular with List itself as its end. Roots of other contexts are updated as
    // well; the forced content update is limited to the given context.
    for (TreeCacheLinks* l = CacheRoots.List.pNext; l != &CacheRoots.List; l = l->pNext)
    {
        auto* root = static_cast<TreeCacheRoot*>(TreeCacheContainer::NodeAt(l));
        if (refresh && root->pNode && root->pNode->GetContext() == &context) root->ForceUpdateContent(this);
        root->SortUpdatesByDepth();
        root->UpdateTree(this);
    }
}

void HAL::EntryDestroy(ContextImpl::Entry* entry)
{
    TreeCacheRoots::EntryDestroy(entry);
}

void HAL::ForceUpdateImages(ContextImpl::Context* context)
{
    RefreshImageUsers();
    for (TreeCacheLinks* l = CacheRoots.List.pNext; l != &CacheRoots.List; l = l->pNext)
    {
        auto* root = static_cast<TreeCacheRoot*>(TreeCacheContainer::NodeAt(l));
        // With a context given, roots that have lost their node are skipped, since their context
        // cannot be told.
        if (context && (!root->pNode || root->pNode->GetContext() != context)) continue;
        root->ForceUpdateContent(this);
        root->SortUpdatesByDepth();
        root->UpdateTree(this);
    }
}

// ---- Blend and raster caches

void HAL::applyBlendMode(uint32_t mode, bool sourceAc, bool forceAc)
{
    // The cache holds the mode after the profile filter, so a request is compared with what the
    // back end last received.
    if (mode == AppliedBlendMode && sourceAc == BlendSourceAc && forceAc == BlendForceAc) return;
    // A mode of 20 or more is filtered as 0, while the original request still goes along as the
    // second argument.
    const uint32_t effective = GetProfileViews()->FilterBlendMode(mode < 20 ? mode : 0, mode, forceAc);
    // Bits 0x1 and 0x2 are rebuilt for each change. Mode 10 sets 0x22, mode 5 sets 0x20, and modes
    // 0 and 1 clear 0x20; modes 3 and 4 set 0x1 and leave 0x20 as it was.
    BlendStateFlags &= ~0x3u;
    if (effective == 3 || effective == 4)
        BlendStateFlags |= 0x1;
    else if (effective == 10)
        BlendStateFlags |= 0x2 | 0x20;
    else if (effective > 1)
        BlendStateFlags |= 0x20;
    else
        BlendStateFlags &= ~0x20u;
    AppliedBlendMode = effective;
    BlendSourceAc = sourceAc;
    BlendForceAc = forceAc;
    applyBlendState(effective, sourceAc, forceAc);
}

void HAL::applyBlendEnable(bool enable)
{
    // Skips the back end when nothing changes. Code that sets the device's blend enable by other
    // means has to update BlendEnable too, or this test will be wrong.
    if (enable == BlendEnable) return;
    applyBlendEnableImpl(enable);
    BlendEnable = enable;
}

void HAL::applyRasterModeCached(uint32_t mode)
{
    if (mode == RasterModeApplied) return;
    applyRasterMode(mode);
    RasterModeApplied = mode;
}

// The configuration flag alone decides here; an override may look at the blend item.
bool HAL::checkLayerSupport(const BlendItem* blend) const
{
    (void)blend;
    return (ConfigFlags & HALConfig_DisplayFlagOff) == 0;
}

void HAL::resetMaskStack()
{
    if (RenderTargetStack.GetSize() == 0) return;
    RenderTargetEntry& top = RenderTargetStack.Back();
    // Affects the top target; masks recorded for the targets below stay with their entries.
    top.MaskCount = 0;
    top.MaskStack.Clear();
}

// ---- Viewport clipping

bool HAL::ClipViewport(const Viewport& vp, bool honourOrientation, int32_t out[4])
{
    // Zeroed first, so each early return leaves the empty rectangle its callers rely on.
    out[0] = out[1] = out[2] = out[3] = 0;
    int64_t w = vp.Width, h = vp.Height;
    const uint32_t o = vp.Flags & Viewport::View_OrientationMask;
    if (honourOrientation && (o == Viewport::View_Orientation90 || o == Viewport::View_Orientation270))
        std::swap(w, h);
    const int64_t left = vp.Left, top = vp.Top;
    const int64_t right = left + w, bottom = top + h;
    // The comparisons are strict: a viewport whose left edge equals the buffer width passes and
    // yields an empty rectangle with a true result.
    if (bottom < 0 || vp.BufferHeight < top || vp.BufferWidth < left || right < 0) return false;
    int64_t r[4] = {std::max<int64_t>(left, 0), std::max<int64_t>(top, 0),
                    std::min<int64_t>(right, vp.BufferWidth), std::min<int64_t>(bottom, vp.BufferHeight)};
    if (vp.Flags & Viewport::View_UseScissor)
    {
        // The scissor is in buffer coordinates, not relative to the viewport. In a buffer of 800 x
        // 600, a viewport of 200 x 100 at (700, 0) is cut to {700, 0, 800, 100}; a scissor of 100
        // x 100 at (750, 50) then leaves {750, 50, 800, 100}.
        const int64_t sl = vp.ScissorLeft, st = vp.ScissorTop;
        const int64_t sr = sl + int64_t(vp.ScissorWidth), sb = st + int64_t(vp.ScissorHeight);
        if (r[3] < st || sb < r[1] || sr < r[0] || r[2] < sl) return false;
        // Touching edges overlap: the rectangle is then empty but the view stays valid.
        r[0] = std::max(r[0], sl);
        r[1] = std::max(r[1], st);
        r[2] = std::min(r[2], sr);
        r[3] = std::min(r[3], sb);
    }
    // The result is brought into 32-bit range before it is narrowed.
    for (int i = 0; i < 4; ++i)
        out[i] = int32_t(std::clamp<int64_t>(r[i], INT32_MIN, INT32_MAX));
    return true;
}

// ---- Render-target stack

bool HAL::PushRenderTarget(RenderTarget* target, uint32_t flags, const RectF& frameRect, Color clearColor)
{
    if (!checkState(HS_ModeSet)) return false;
    if (!(flags & PRT_NoMarker)) BeginMarker(11, "HAL::PushRenderTarget");
    if (!target) return false;
    if (!pMatrixState) return false;
    if (!RenderTargetStack.Resize(RenderTargetStack.GetSize() + 1)) return false;
    RenderTargetEntry& entry = RenderTargetStack.Back();
    entry.pRenderTarget.SetPtr(target);
    entry.Flags = flags;
    entry.ClearColor = clearColor;
    entry.StencilDesc = RenderTargetEntry::DepthStencilDesc();
    // What the pop restores must be saved here, before PRT_Frame replaces viewport, view rectangle
    // and matrices below.
    entry.OldViewport = VP;
    entry.OldViewRect = ViewRect;
    entry.OldMatrixState.CopyFrom(*pMatrixState);
    entry.MaskCount = 0;

    const bool wasInTarget = checkState(HS_InRenderTarget);
    // The bit describes the top entry, so it is cleared and then set again if the new target has
    // PRT_Frame.
    State &= ~uint32_t(HS_InRenderTarget);
    if (flags & PRT_Frame)
    {
        State |= HS_InRenderTarget;
        const RectF saved = ViewRect;
        ViewRect = frameRect;
        const ImageSize size = target->GetBufferSize();
        const RenderTarget::Rect& r = target->GetRect();
        // The buffer size is that of the target's whole surface, while position and size come from
        // its rectangle, so a target that is part of a larger surface draws in its own area.
        VP = Viewport(int32_t(size.Width), int32_t(size.Height), r.Left, r.Top, r.Width(), r.Height());
        pMatrixState->SetUserMatrix(Matrix2F(), Matrix2F());
        if (!wasInTarget)
        {
            // Tree coordinates become target coordinates.
            RectF& t = pMatrixState->ViewRectTree;
            // Moves the tree rectangle by the old view's corner: with the view at (100, 50), {100,
            // 50, 500, 350} becomes {0, 0, 400, 300}. Nested targets skip this, since their tree
            // rectangle is already relative to a target.
            t = RectF{t.x1 - saved.x1, t.y1 - saved.y1, t.x2 - saved.x1, t.y2 - saved.y1};
        }
        pMatrixState->Orient.SetIdentity();
        pMatrixState->Orient3D.SetIdentity();
        VP.Flags |= Viewport::View_TargetFrame;
        pMatrixState->Changed = true;
    }
    // The view counts as invalid until a target with its own frame is bound below. Without
    // PRT_Frame, or with PRT_NoBind, it stays so until something later, such as beginDisplay, sets
    // the bit.
    State &= ~uint32_t(HS_ViewValid);
    if (!(flags & PRT_NoBind))
    {
        setRenderTargetViews(target->GetAttachment(), flags, clearColor);
        ++Stats.RTChanges;
        if (flags & PRT_Frame)
        {
            State |= HS_ViewValid;
            updateViewport();
        }
    }
    return true;
}

bool HAL::PopRenderTarget(uint32_t flags)
{
    if (!checkState(HS_ModeSet) || RenderTargetStack.GetSize() == 0 ||
        !RenderTargetStack.Back().pRenderTarget)
        return false;
    // The entry, and the raw target and attachment pointers taken from it, are used up to the
    // Resize that removes it, so the restoring has to be done before that.
    RenderTargetEntry& entry = RenderTargetStack.Back();
    RenderTarget* target = entry.pRenderTarget.GetPtr();
    RenderTargetAttachment* attachment = target->GetAttachment();
    Ptr<DepthStencilBuffer> depth(attachment ? attachment->GetDepthStencilBuffer() : nullptr);
    RenderSync* sync = GetRenderSync();
    if (sync && checkState(HS_InFrame))
    {
        // Inside a frame the colour and depth surfaces get a fence, tying their reuse to the
        // drawing that has just gone into them.
        if (Texture* t = target->GetTexture()) t->SetFence(sync);
        if (Texture* s = depth ? depth->GetSurface() : nullptr) s->SetFence(sync);
    }
    if (depth && depth->GetType() == RenderTarget_PooledDepth && attachment)
        attachment->ClearDepthStencilBuffer();
    if (pMatrixState) pMatrixState->CopyFrom(entry.OldMatrixState);
    ViewRect = entry.OldViewRect;
    VP = entry.OldViewport;
    RenderTargetStack.Resize(RenderTargetStack.GetSize() - 1);

    State &= ~uint32_t(HS_InRenderTarget | HS_ViewValid);
    if (RenderTargetStack.GetSize() != 0)
    {
        RenderTargetEntry& top = RenderTargetStack.Back();
        // Whether drawing is inside a framed target now depends on the entry that has come back to
        // the top.
        if (top.Flags & PRT_Frame) State |= HS_InRenderTarget;
        // A pop never clears the restored target.
        setRenderTargetViews(top.pRenderTarget ? top.pRenderTarget->GetAttachment() : nullptr,
                             top.Flags | PRT_NoClear, Color(0));
        // With PRT_NoBind the restored target is still bound above, but its viewport is not set up
        // and the view stays invalid.
        if (!(flags & PRT_NoBind))
        {
            State |= HS_ViewValid;
            updateViewport();
        }
    }
    if (!(flags & PRT_NoMarker)) EndMarker(11);
    return true;
}

bool HAL::SetRenderTarget(RenderTarget* target, bool setState)
{
    // Replaces the bottom target, so it is refused while anything is pushed above it.
    if (!checkState(HS_ModeSet) || RenderTargetStack.GetSize() > 1) return false;
    // Refused inside a display before anything changes: popping first would leave no target.
    if (checkState(HS_InScene | HS_InDisplay)) return false;
    // Reached in a scene that has no display open, because the test above needs both bits. Items
    // queued so far belong to the old target and are drawn into it first.
    if (checkState(HS_InScene)) FlushRenderQueue();
    // A null target leaves the stack empty, and BeginScene then refuses until another one is set.
    if (RenderTargetStack.GetSize() == 1) PopRenderTarget(PRT_NoBind | PRT_NoMarker);
    if (!target) return true;
    return PushRenderTarget(
        target, setState ? (PRT_NoMarker | PRT_NoClear) : (PRT_NoMarker | PRT_NoBind | PRT_NoClear),
        RectF{0, 0, 0, 0}, Color(0));
}

void HAL::destroyDefaultRenderTarget()
{
    if (RenderTargetStack.GetSize() != 1) return;
    const RenderTarget* target = RenderTargetStack[0].pRenderTarget.GetPtr();
    // Removes the target if it is of the default type; one of another type set through
    // SetRenderTarget stays on the stack.
    if (target && target->GetType() == RenderTarget_Default) PopRenderTarget(PRT_NoBind | PRT_NoMarker);
}

// ---- View matrices

void HAL::calcHWViewMatrix(uint32_t flags, Matrix2F* out, const RectF& viewRect, float dx, float dy)
{
    const float w = viewRect.x2 - viewRect.x1, h = viewRect.y2 - viewRect.y1;
    // An empty view (a scissor touching the viewport) keeps the matrix it has: dividing by its size
    // would put infinities into the matrix state.
    if (!(w > 0) || !(h > 0)) return;
    float px = 0, py = 0;
    if (flags & 0x100)
    {
        // Clip space is 2 units across the width, so 1 / w is half a pixel; 0x100 shifts both axes
        // by that much.
        px = 1.0f / w;
        py = 1.0f / h;
    }
    Matrix2F m;
    // Maps the view to clip space, -1 to 1. For a view 800 wide with dx 0 the scale is 0.0025, so
    // x = 0 gives -1 and x = 800 gives 1; a non-zero dx is the coordinate that lands on -1.
    m.M[0][0] = 2.0f / w;
    m.M[0][3] = -1.0f - dx * 2.0f / w - px;
    // Normally y is flipped, so that the top row lands on 1. Either flag 0x1 or the ViewYUp
    // configuration keeps the direction, with y = dy landing on -1.
    if (!(flags & 0x1) && !(ConfigFlags & HALConfig_ViewYUp))
    {
        m.M[1][1] = -2.0f / h;
        m.M[1][3] = 1.0f + dy * 2.0f / h + py;
    }
    else
    {
        m.M[1][1] = 2.0f / h;
        m.M[1][3] = -1.0f - dy * 2.0f / h - py;
    }
    *out = m;
}

void HAL::setUserMatrix(const Matrix2F& m, const Matrix2F& m3D)
{
    if (pMatrixState) pMatrixState->SetUserMatrix(m, m3D);
}

void HAL::setUserMatrixSingle(const Matrix2F& m)
{
    if (pMatrixState) pMatrixState->SetUserMatrix(m);
}

void HAL::PushViewMatrix3D(const Matrix3x4& m)
{
    // The pushed matrix replaces the current one and is not multiplied with it. If the stack
    // cannot grow, the active matrix stays, in step with the stack.
    if (!ViewMatrix3DStack.PushBack(m)) return;
    if (!pMatrixState) return;
    pMatrixState->View3D = m;
    pMatrixState->Changed = true;
}

void HAL::PopViewMatrix3D()
{
    if (ViewMatrix3DStack.GetSize() == 0) return;
    ViewMatrix3DStack.Resize(ViewMatrix3DStack.GetSize() - 1);
    if (!pMatrixState) return;
    // The entry below becomes active again, or a default matrix once the stack is empty.
    pMatrixState->View3D = ViewMatrix3DStack.GetSize() ? ViewMatrix3DStack.Back() : Matrix3x4();
    pMatrixState->Changed = true;
}

void HAL::PushProjectionMatrix3D(const Matrix4x4& m)
{
    // Works like the view stack, on the projection of the matrix state.
    if (!ProjectionMatrix3DStack.PushBack(m)) return;
    if (!pMatrixState) return;
    pMatrixState->Proj = m;
    pMatrixState->Changed = true;
}

void HAL::PopProjectionMatrix3D()
{
    if (ProjectionMatrix3DStack.GetSize() == 0) return;
    ProjectionMatrix3DStack.Resize(ProjectionMatrix3DStack.GetSize() - 1);
    if (!pMatrixState) return;
    pMatrixState->Proj = ProjectionMatrix3DStack.GetSize() ? ProjectionMatrix3DStack.Back() : Matrix4x4();
    pMatrixState->Changed = true;
}

// ---- Stereo

void HAL::SetStereoImpl(StereoImpl* impl)
{
    if (pMatrixState) pMatrixState->SetStereoImpl(impl);
}

void HAL::SetStereoParams(StereoParams params)
{
    // A width of 0 means not given, and it is then derived from diagonal and aspect ratio, so both
    // must be filled in. The parameters come by value, so the caller's copy is unchanged.
    if (params.DisplayWidth == 0.0f)
        params.DisplayWidth =
            params.DisplayDiagonal /
            (2.54f * std::sqrt(1.0f + 1.0f / (params.DisplayAspectRatio * params.DisplayAspectRatio)));
    // Without a stereo implementation the parameters are dropped, so SetStereoImpl has to be
    // called first.
    if (pMatrixState && pMatrixState->GetStereoImpl()) pMatrixState->GetStereoImpl()->SetParams(params);
}

void HAL::SetStereoDisplay(StereoDisplay display)
{
    // Remembered even without a matrix state, so GetStereoDisplay answers with the last request.
    Stereo = display;
    if (!pMatrixState) return;
    pMatrixState->StereoMode = display;
    pMatrixState->Changed = true;
}

// ---- Small helpers

bool FillRequiresBlend(const PrimitiveFillData& fill)
{
    switch (fill.Type)
    {
    case PrimFill_None:
    case PrimFill_Mask:
        return false;
    case PrimFill_SolidColor:
        return fill.SolidColor.GetAlpha() != 255;
    case PrimFill_Texture:
    case PrimFill_2Texture:
    case 11:
        for (const Ptr<Texture>& t : fill.Textures)
        {
            // Empty texture slots do not count. One texture of a format outside the list is enough
            // to require blending, even if the others are in it.
            if (!t) continue;
            switch (t->GetFormat())
            {
            case 3:
            case 4:
            case 54:
            case 56:
            case 63:
            case 200:
                break;
            default:
                return true;
            }
        }
        return false;
    default:
        return true;
    }
}

uint32_t HAL::GetDrawableImageFlags(const DrawableCommand* command) const
{
    if (!command) return 0;
    switch (command->GetType())
    {
    case 0:
    case 1:
    case DICT_CreateTexture:
    case DICT_Dispose:
        // 0x0A is 0x2 and 0x8 together: the back end runs the command, needs no target for it and
        // changes no pixels.
        return 0x0A;
    case DICT_Clear:
    case DICT_ApplyFilter:
    case DICT_Draw:
    case DICT_CopyChannel:
    case DICT_CopyPixels:
    case DICT_ColorTransform:
    case DICT_Compare:
    case DICT_FillRect:
    case DICT_Merge:
    case DICT_PaletteMap:
    case DICT_Scroll:
        // 0x06 is 0x2 and 0x4: run by drawing into the image's render target.
        return 0x06;
    case DICT_Threshold:
        // 0x2 without 0x4: the command can be run, but not by drawing into the image's target.
        return 0x02;
    default:
        return 0;
    }
}

} // namespace Lodestone::Render

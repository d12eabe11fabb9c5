// Blend-mode layers, the filter stack with its passes, and the drawable-image operations: everything
// the HAL draws through temporary targets and full-target quads.
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "render/d3d1x/TextureManager.h"
#include "render/tree/RenderQueueProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Lodestone::Render::D3D1x
{

namespace
{

// The unit square over the whole current target, y pointing down.
const Matrix2F FullTarget({2, 0, 0, -1}, {0, -2, 0, 1});
// Layers and filter targets above this size are refused: hostile bounds would ask for any size.
constexpr float MaxTargetSize = 8192.0f;

// The limits are tested on the floats, before a caller converts them to uint32_t, because NaN,
// infinity or a negative value has no defined conversion. Both ends are inclusive: 1 and 8192
// pass, 0.9 and 8192.5 do not.
bool boundsUsable(float w, float h)
{
    return std::isfinite(w) && std::isfinite(h) && w >= 1.0f && h >= 1.0f && w <= MaxTargetSize &&
           h <= MaxTargetSize;
}

// The texture matrix reading a target's rectangle out of its buffer over the unit square.
Matrix2F rectTextureMatrix(const RenderTarget* t)
{
    const RenderTarget::Rect& r = t->GetRect();
    const ImageSize b = t->GetBufferSize();
    // A buffer dimension of zero divides by one instead, which keeps infinity and NaN out of the
    // matrix.
    const float bw = b.Width ? float(b.Width) : 1.0f, bh = b.Height ? float(b.Height) : 1.0f;
    // Scale is the used part of the buffer and the last column is where that part starts. A
    // rectangle 100 wide at Left 64 in a buffer 256 wide gives a scale of 0.390625 and an offset
    // of 0.25.
    return Matrix2F({float(r.Width()) / bw, 0, 0, float(r.Left) / bw},
                    {0, float(r.Height()) / bh, 0, float(r.Top) / bh});
}

// Writes red, green, blue, alpha in that order, mapping 0 to 255 onto 0 to 1. Colour is not
// multiplied by alpha here.
void colorFloats(Color c, float out[4])
{
    out[0] = float(c.GetRed()) / 255.0f;
    out[1] = float(c.GetGreen()) / 255.0f;
    out[2] = float(c.GetBlue()) / 255.0f;
    out[3] = float(c.GetAlpha()) / 255.0f;
}

// Used on values bound for shader uniforms, where a division or product of odd filter parameters
// could give NaN or infinity.
float finiteOr0(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// The pointer refers to storage reached through the item, so it is for use within the call. Null
// covers both a missing item and one with no matrices; callers then skip the step or fall back to
// a default matrix.
const HMatrix* firstMatrix(const MatrixListItem* item)
{
    return item && item->GetMatrixCount() ? &item->GetMatrix(0) : nullptr;
}

uint32_t nodeMode(const BlendItem* node)
{
    // Modes past the table read as normal.
    return node && node->Mode < 20 ? node->Mode : 1u;
}

} // namespace

// Push and pop of a blend entry both ask this, and they must get the same answer for the same
// node, or a layer begun by one would not be finished by the other. A null blend can be refused by
// the display flag alone.
bool HAL::checkLayerSupport(const BlendItem* blend) const
{
    if (ConfigFlags & HALConfig_DisplayFlagOff) return false;
    if ((ConfigFlags & HALConfig_NoBlendLayers56) && blend && (blend->Mode == 5 || blend->Mode == 6))
        return false;
    return true;
}

// Kind 0 clears the node's result. Kind 1 keeps the inputs of a filter stack's last pass, its
// source and base image; kind 2 keeps one finished image. The link is made in both directions: the
// node holds the targets and each target's attachment names the node, which is what
// keptResultValid compares later.
void HAL::setNodeResult(MatrixListItem* node, int32_t kind, RenderTarget* first, RenderTarget* second)
{
    if (!node) return;
    RenderTarget* targets[2] = {first, second};
    node->SetTargets(kind, targets, kind ? 2u : 0u);
    for (RenderTarget* t : targets)
        if (auto* a = t ? static_cast<RenderTargetAttachment*>(t->GetAttachment()) : nullptr)
            a->pCacheNode = kind ? node : nullptr;
    // The list holds a reference to the node, and the search keeps a node that is stored again in
    // a later frame from being listed twice.
    if (kind && std::none_of(CachedNodes.begin(), CachedNodes.end(),
                             [node](const Ptr<MatrixListItem>& n) { return n.GetPtr() == node; }))
        CachedNodes.emplace_back(node);
}

// An attachment names one node at a time, so once a target has been given to another node the
// first node's result fails here, even though that node still points at the target.
bool HAL::keptResultValid(const MatrixListItem* node)
{
    if (!node || node->State == 0 || !node->Targets[0]) return false;
    for (const Ptr<RenderTarget>& t : node->Targets)
    {
        // The second slot is empty for a finished image and for a filter without a base image, so
        // an empty slot does not spoil the result.
        if (!t) continue;
        const auto* a = static_cast<const RenderTargetAttachment*>(t->GetAttachment());
        const uint32_t s = t->GetRenderTargetState();
        if (s == 2 || s == 3 || !a || a->pCacheNode != node) return false;
    }
    return true;
}

// Pops down to a depth recorded at push time: with depth 1 and three targets on the stack, two are
// popped. A pop that reports failure also ends the loop, so it cannot spin on a stack that refuses
// to shrink.
void HAL::unwindTargets(uint32_t depth)
{
    while (GetRenderTargetCount() > depth && PopRenderTarget(0))
    {
    }
}

// Closes whatever blend and filter entries the content left open, then hands over to the base
// class. HS_InDisplay must still be set on entry, since PopBlendMode returns without removing its
// entry otherwise and the loop would not end.
void HAL::endDisplay()
{
    while (!BlendStack.empty() || !FilterStack.empty())
    {
        // Both stacks take their Order from the same PushOrder counter, so the larger number is
        // the later push. Blend 1, filter 2, blend 3 unwinds as 3, 2, 1, which keeps the render
        // targets popped in reverse order of their pushes.
        const bool blendLast =
            FilterStack.empty() || (!BlendStack.empty() && BlendStack.back().Order > FilterStack.back().Order);
        if (blendLast)
            PopBlendMode();
        else
            PopFilters();
    }
    UserDataStack.Clear();
    Render::HAL::endDisplay();
}

void HAL::DropCachedResults()
{
    // The nodes are reset before the list lets go of them, so a node that outlives this list does
    // not go on offering an old result.
    for (Ptr<MatrixListItem>& n : CachedNodes)
        if (n->State != 0) n->SetTargets(0, nullptr, 0);
    CachedNodes.clear();
}

// A kept result is a picture of its subtree, and nothing here tells which subtree a change belongs
// to, so one change drops the lot. Chunks with a zero count do not count as a change, and the scan
// stops at the first one that does.
void HAL::EntryChanges(ContextImpl::Context& context, ContextImpl::EntryChangeChunk* first, bool refresh)
{
    bool changed = refresh;
    for (auto* c = first; c && !changed; c = c->pNext)
        changed = c->Count != 0;
    if (changed) DropCachedResults();
    Render::HAL::EntryChanges(context, first, refresh);
}

// Quads drawn by the effects switch the depth-stencil test off; this puts back the test of the
// mask level in force on the current target. With no target or a MaskCount of zero there is
// nothing to restore and the state is left alone.
void HAL::reapplyMaskTest()
{
    if (!RenderTargetStack.GetSize() || RenderTargetStack.Back().MaskCount == 0) return;
    const uint32_t count = RenderTargetStack.Back().MaskCount;
    checkDepthStencilBuffer();
    if (!checkState(HS_DrawingMask))
    {
        // An inverted level keeps its inverted test.
        applyMaskContentTest();
        return;
    }
    // While a mask is still being drawn, the write mode is restored rather than the content test.
    // Stencil is preferred over depth. With MaskCount 2 the reference is 1, the value left by the
    // level outside; the early return for zero keeps count - 1 from wrapping.
    const RenderTargetEntry::DepthStencilDesc& d = RenderTargetStack.Back().StencilDesc;
    if (d.Stencil)
        applyDepthStencilMode(DepthStencil_StencilIncrementWhereEqual, count - 1);
    else if (d.Depth)
        applyDepthStencilMode(DepthStencil_DepthWrite, 0);
}

// ---- Blend modes

void HAL::PushBlendMode(BlendItem* node)
{
    // Starts a blend entry. Modes with blend flags draw their content into a temporary layer that
    // PopBlendMode finishes, modes 11 and 12 draw into the alpha target of the nearest mode 2
    // entry, and the rest just set the blend state.
    if (!checkState(HS_InDisplay) || !node) return;
    BeginMarker(15, "HAL::PushBlendMode");
    // The entry is added before any early return below, so that the matching PopBlendMode finds
    // its own entry even where the content is skipped.
    BlendStack.emplace_back();
    BlendEntry& top = BlendStack.back();
    top.pNode.SetPtr(node);
    top.Mode = nodeMode(node);
    // Recorded before this entry pushes a target of its own, so unwinding to this depth removes
    // that target and whatever was left above it.
    top.TargetDepth = GetRenderTargetCount();
    top.Order = ++PushOrder;
    // Inside a subtree that is being replaced by a kept result there is nothing to draw, so the
    // entry is recorded for balance and no target or state is touched.
    if (State & (HS_CachedFilter | HS_CachedBlend))
    {
        EndMarker(15);
        return;
    }
    const uint32_t mode = top.Mode;
    const bool layered = checkLayerSupport(node);
    // Searches from the innermost entry outwards, the new one included, so a mode 2 entry finds
    // itself. With modes 2, 5, 11 on the stack the search passes 11 and 5 and stops at index 0.
    int32_t enclosing = -1;
    for (size_t i = BlendStack.size(); i-- > 0;)
        if (BlendStack[i].Mode == 2)
        {
            enclosing = int32_t(i);
            break;
        }
    top.NoEnclosingLayer = enclosing < 0;
    uint32_t apply = mode;
    bool premultiplied = false;
    if (GetBlendModeFlags(mode) && layered)
    {
        // A result whose targets have since gone to another node is dropped here, and the content
        // is then drawn afresh below.
        if (node->State != 0 && !keptResultValid(node)) node->SetTargets(0, nullptr, 0);
        if (node->State != 0)
        {
            // Replays a kept result: the queue processor is told to skip the content, and the
            // index marks which entry owns the replay. PopBlendMode draws the image when that
            // entry is popped and lifts the skip.
            State |= HS_CachedBlend;
            CachedBlendIndex = int32_t(BlendStack.size()) - 1;
            if (RenderQueueProcessor* p = GetRenderQueueProcessor()) p->Flags |= RenderQueueProcessor::Flag_Skip;
            EndMarker(15);
            return;
        }
        if (const HMatrix* h = firstMatrix(node))
        {
            // The node's first matrix maps the unit square onto its bounds, so its scale is the
            // size and its translation the top left corner. A scale of 200 with a translation of
            // 30 covers x from 30 to 230.
            const Matrix2F& m = h->GetMatrix2D();
            const float w = m.M[0][0], hgt = m.M[1][1], l = m.M[0][3], t = m.M[1][3];
            if (boundsUsable(w, hgt) && std::isfinite(l) && std::isfinite(t))
            {
                // The size in texels is cut to whole numbers, 200.7 becoming 200, while Bounds
                // keeps the fraction.
                const ImageSize size{uint32_t(w), uint32_t(hgt)};
                top.Bounds = RectF{l, t, l + w, t + hgt};
                top.pLayer.Adopt(CreateTempRenderTarget(size, false));
                // A failed push clears pLayer, and the rest of push and pop take an empty pLayer
                // to mean that the content was drawn in place.
                if (top.pLayer && !PushRenderTarget(top.pLayer.GetPtr(), PRT_Frame, top.Bounds, Color(0u)))
                    top.pLayer.Clear();
                // The alpha target is made together with the layer but is not pushed yet. Nested
                // entries of mode 11 or 12 push it when they have something to draw into it.
                if (top.pLayer && mode == 2) top.pAlpha.Adopt(CreateTempRenderTarget(size, false));
            }
        }
        applyDepthStencilMode(DepthStencil_Disabled, 0);
        // Without a layer the content draws in place as normal.
        apply = 1;
        premultiplied = top.pLayer && mode != 2;
    }
    else if ((mode == 11 || mode == 12) && layered)
    {
        // The pointer into BlendStack holds because nothing is added to the stack while it is in
        // use. Where there is no mode 2 entry, no alpha target, or the push fails, mode 19 is
        // applied on the current target instead.
        BlendEntry* owner = enclosing >= 0 ? &BlendStack[size_t(enclosing)] : nullptr;
        if (!owner || !owner->pAlpha)
            apply = 19;
        else if (PushRenderTarget(owner->pAlpha.GetPtr(), owner->AlphaUsed ? PRT_Frame | PRT_NoClear : PRT_Frame,
                                  owner->Bounds, Color(0xFF000000u)))
        {
            // The first nested entry clears the alpha target to 0xFF000000. Setting AlphaUsed
            // makes the next one push with PRT_NoClear, so it adds to what the first drew. The
            // flag also tells the owner's pop that it must composite with the alpha target.
            owner->AlphaUsed = true;
            top.PushedAlpha = true;
        }
        else
            apply = 19;
    }
    else if (GetBlendModeFlags(mode))
        node->SetTargets(0, nullptr, 0);
    applyBlendMode(apply, premultiplied, checkState(HS_InRenderTarget));
    EndMarker(15);
}

// Ends the innermost blend entry. The work is to arrive at one image in source: the kept one, the
// bare layer, or a composite of the layer with its background or alpha. That image is then drawn
// once into the target below, the temporaries are given back, and the enclosing entry's blend mode
// is restored.
void HAL::PopBlendMode()
{
    if (!checkState(HS_InDisplay) || BlendStack.empty()) return;
    BeginMarker(15, "HAL::PopBlendMode");
    // Taken off the stack first, so that back() below is the enclosing entry and size() equals the
    // index this entry had.
    BlendEntry e = std::move(BlendStack.back());
    BlendStack.pop_back();
    // Entries inside a replayed subtree end here. With CachedBlendIndex 1, popping the entry at
    // index 2 leaves size 2, which is greater, so it returns; popping the owner leaves size 1 and
    // goes on to draw the kept image.
    if (checkState(HS_CachedFilter) ||
        (checkState(HS_CachedBlend) && int32_t(BlendStack.size()) > CachedBlendIndex))
    {
        EndMarker(15);
        return;
    }
    // The mode to go back to: that of the enclosing entry, or 1 when the stack is empty.
    uint32_t previous = BlendStack.empty() ? 1u : BlendStack.back().Mode;
    const bool cached = (State & (HS_CachedFilter | HS_CachedBlend)) != 0;
    CachedBlendIndex = -1;
    BlendItem* node = e.pNode.GetPtr();
    const bool layered = checkLayerSupport(node);
    Ptr<RenderTarget> source;
    if (!GetBlendModeFlags(e.Mode) || !layered)
    {
        if ((e.Mode == 11 || e.Mode == 12) && layered)
        {
            // PushedAlpha is set where the push of the owner's alpha target succeeded, so an entry
            // that fell back to mode 19 does not pop a target it never pushed.
            if (e.PushedAlpha)
                unwindTargets(e.TargetDepth);
            else if (e.NoEnclosingLayer)
                previous = 1;
        }
    }
    else if (!cached)
    {
        RenderTarget* top =
            RenderTargetStack.GetSize() ? RenderTargetStack.Back().pRenderTarget.GetPtr() : nullptr;
        // A layer that is not on top means pushes and pops did not nest. The stack is brought back
        // to its recorded depth and, as top is not read again, source stays empty and the layer is
        // released undrawn.
        if (e.pLayer && top != e.pLayer.GetPtr()) unwindTargets(e.TargetDepth);
        if (e.pLayer && top == e.pLayer.GetPtr())
        {
            const HMatrix* h = firstMatrix(node);
            // A mode 2 layer with no alpha content and an identity colour transform would come out
            // of compositing unchanged, so that pass is saved and the layer itself is used.
            const bool identity = !h || h->GetCxform().IsIdentity();
            // A "layer" whose alpha target was never made is one never drawn into.
            if (e.Mode == 2 && !e.AlphaUsed && identity)
            {
                PopRenderTarget(0);
                source = e.pLayer;
            }
            else
            {
                // Popped without binding, since the composite target is normally bound next.
                PopRenderTarget(PRT_NoBind);
                RenderTarget* below =
                    RenderTargetStack.GetSize() ? RenderTargetStack.Back().pRenderTarget.GetPtr() : nullptr;
                // Mode 2 combines the layer with its alpha target, the other modes with what lies
                // beneath. One of the two inputs is therefore null in each case.
                Render::Texture* background = below && e.Mode != 2 ? below->GetTexture() : nullptr;
                Render::Texture* alpha = e.AlphaUsed && e.pAlpha ? e.pAlpha->GetTexture() : nullptr;
                // Copied after the layer is popped and before the composite target is pushed, so
                // both describe the target below.
                const RectF belowFrame = ViewRect;
                const Viewport belowVP = VP;
                // A target below that is no texture (a window's buffer) is read through a copy of the
                // layer's area.
                Ptr<RenderTarget> copied;
                // The position of the background's first texel in the layer's coordinates; x1 and
                // y1 are the parts that get read. A view starting at 100 drawn with the viewport
                // at 20 puts texel 0 at 80.
                RectF backgroundFrame{belowFrame.x1 - float(belowVP.Left), belowFrame.y1 - float(belowVP.Top), 0, 0};
                if (!background && e.Mode != 2 && below)
                {
                    copied.Adopt(copyTargetArea(below, e.Bounds, belowFrame, belowVP, e.pLayer->GetBufferSize()));
                    if (copied)
                    {
                        background = copied->GetTexture();
                        // The copy starts at the layer's own corner, so its frame is the layer's
                        // corner rather than that of the target below.
                        backgroundFrame = RectF{e.Bounds.x1, e.Bounds.y1, 0, 0};
                    }
                }
                Ptr<RenderTarget> composite;
                // Modes other than 2 need a background to blend with, so without one no composite
                // target is asked for.
                if (e.Mode == 2 || background)
                    composite.Adopt(CreateTempRenderTarget(e.pLayer->GetBufferSize(), false));
                const float w = float(e.pLayer->GetRect().Width()), hgt = float(e.pLayer->GetRect().Height());
                if (composite && PushRenderTarget(composite.GetPtr(), PRT_Frame, RectF{0, 0, w, hgt}, Color(0u)))
                {
                    applyBlendMode(16, false, true);
                    // Handed over through the member, so it has to be set before
                    // compositeBlendLayer reads it.
                    BackgroundFrame = backgroundFrame;
                    compositeBlendLayer(node, e.pLayer->GetTexture(), background, alpha);
                    PopRenderTarget(0);
                    source = composite;
                }
                // The copy was needed for the composite pass alone and goes back for reuse whether
                // or not that pass ran.
                if (copied) copied->SetInUse(false);
                if (!source)
                {
                    // No composite: the layer is drawn back as it is where the mode cannot be made.
                    State |= HS_ViewValid;
                    updateViewport();
                    // The bare layer stands in where no background could be read. If a background
                    // was there, or the mode is 2, source stays empty and the layer is released
                    // below.
                    if (!background && e.Mode != 2) source = e.pLayer;
                }
            }
        }
    }
    else
        source.SetPtr(node->Targets[0].GetPtr());

    if (source && node)
    {
        const HMatrix* h = firstMatrix(node);
        // The same matrix that gave the layer its bounds places the finished image there, followed
        // by the current view where a matrix state exists.
        Matrix2F mvp = h ? h->GetMatrix2D() : Matrix2F();
        if (pMatrixState) mvp.Append(pMatrixState->View);
        // PushBlendMode turned the depth-stencil test off for the layer's content; the image
        // itself must obey the masks of the target it lands in.
        reapplyMaskTest();
        // Premultiplied "over" for the layer: mode 2's own alpha row would square the layer's
        // coverage wherever it lands in another layer.
        applyBlendMode(e.Mode == 2 || source == e.pLayer ? 1u : 16u, true, true);
        DrawableCopyback(source->GetTexture(), mvp, rectTextureMatrix(source.GetPtr()), 0);
        // A replayed result is already stored. A fresh one is kept if a mode 2 entry was found at
        // the push, which includes mode 2 entries themselves; outside such a layer the image is
        // not kept.
        if (!cached && !e.NoEnclosingLayer) setNodeResult(node, 2, source.GetPtr(), nullptr);
        // When the layer itself is the source it may now be the kept result, so it is not released
        // here.
        if (e.pLayer && e.pLayer != source) e.pLayer->SetInUse(false);
        if (e.pAlpha)
        {
            if (Render::RenderTargetAttachment* a = e.pAlpha->GetAttachment()) a->ClearDepthStencilBuffer();
            e.pAlpha->SetInUse(false);
        }
        if (auto* pooled = dynamic_cast<PooledRenderTarget*>(source.GetPtr())) pooled->SetInUseKind(2);
    }
    else
    {
        // Nothing was drawn, so the temporaries go back directly.
        if (e.pLayer) e.pLayer->SetInUse(false);
        if (e.pAlpha) e.pAlpha->SetInUse(false);
    }
    // Reached by the entry that owns the replay, since entries nested in it returned early.
    // Lifting the skip any sooner would let part of the replaced content be drawn as well.
    if (cached)
    {
        if (RenderQueueProcessor* p = GetRenderQueueProcessor()) p->Flags &= ~uint32_t(RenderQueueProcessor::Flag_Skip);
        State &= ~uint32_t(HS_CachedFilter | HS_CachedBlend);
    }
    applyBlendMode(previous, false, checkState(HS_InRenderTarget));
    EndMarker(15);
}

// Copies the area under a layer into a temporary target that can be sampled. Returns null when
// there is no resource or context, the source is multisampled, no target can be made, or the
// formats differ. On success the caller owns one reference and must also end the target's use with
// SetInUse(false).
RenderTarget* HAL::copyTargetArea(RenderTarget* below, const RectF& bounds, const RectF& frame,
                                   const Viewport& viewport, ImageSize size)
{
    auto* a = static_cast<RenderTargetAttachment*>(below->GetAttachment());
    port::gpu::Resource* from = a && a->View ? a->View->resource() : nullptr;
    if (!from || !pContext) return nullptr;
    const port::gpu::Texture2DDesc d = from->desc();
    // A region cannot be copied out of a multisampled resource.
    if (d.SampleCount > 1) return nullptr;
    Ptr<RenderTarget> copy;
    copy.Adopt(CreateTempRenderTarget(size, false));
    auto* texture = copy ? dynamic_cast<Texture*>(copy->GetTexture()) : nullptr;
    auto* ca = copy ? static_cast<RenderTargetAttachment*>(copy->GetAttachment()) : nullptr;
    port::gpu::Resource* to = texture ? texture->GetPlane(0).pTexture.get() : nullptr;
    // A resource copy does not convert between formats, so a temporary target of another format is
    // given back and the caller goes on without a background.
    if (!to || !ca || !ca->View || to->desc().Fmt != d.Fmt)
    {
        if (copy) copy->SetInUse(false);
        return nullptr;
    }
    const float clear[4] = {0, 0, 0, 0};
    // The layer may reach past the edge of the target below, and the texels the copy does not
    // cover have to be transparent rather than left over from an earlier use.
    pContext->clearRenderTargetView(ca->View.get(), clear);
    // The area in the pixels of below, cut to its buffer.
    const double x0 = std::floor(double(bounds.x1) - frame.x1 + viewport.Left);
    // With x0 at -10, a size of 100 and a large enough buffer, left is 0 and right is 90. The copy
    // below then takes 90 columns from source column 0 and writes them from column left - x0 = 10,
    // so the picture stays aligned with the layer.
    const double y0 = std::floor(double(bounds.y1) - frame.y1 + viewport.Top);
    const double left = std::max(x0, 0.0), top = std::max(y0, 0.0);
    const double right = std::min(x0 + size.Width, double(d.Width)), bottom = std::min(y0 + size.Height, double(d.Height));
    // A layer wholly outside the target gives an empty box; the copy is skipped and the cleared
    // target is returned.
    if (right > left && bottom > top)
    {
        port::gpu::Box box;
        box.Left = uint32_t(left), box.Top = uint32_t(top), box.Right = uint32_t(right), box.Bottom = uint32_t(bottom);
        pContext->copySubresourceRegion(to, 0, uint32_t(left - x0), uint32_t(top - y0), 0, from, 0, &box);
    }
    // The local Ptr releases its reference on return, so one more is added for the caller, who
    // takes it over with Adopt.
    RenderTarget* out = copy.GetPtr();
    out->AddRef();
    return out;
}

// Draws one quad over the bound composite target, combining the layer with either a background or
// an alpha texture in the program chosen by the node's mode. The composite target must be pushed
// and BackgroundFrame set before the call. The node's colour transform is applied here, so drawing
// the composite back needs none.
void HAL::compositeBlendLayer(BlendItem* node, Render::Texture* layer, Render::Texture* background,
                              Render::Texture* alpha)
{
    if (!pContext || !layer || !QuadFormats[1]) return;
    const HMatrix* h = firstMatrix(node);
    const Cxform cx = h ? h->GetCxform() : Cxform();
    const Matrix2F nm = h ? h->GetMatrix2D() : Matrix2F();
    // The layer's size taken from the node's matrix. Dividing it by the texture size limits
    // sampling to the used part: 200 in a texture 256 wide gives 0.78125.
    const float sx = nm.M[0][0], sy = nm.M[1][1];
    auto scaled = [&](const Render::Texture* t)
    {
        const ImageSize s = t->GetSize();
        return Matrix2F({sx / float(std::max(s.Width, 1u)), 0, 0, 0}, {0, sy / float(std::max(s.Height, 1u)), 0, 0});
    };
    const uint32_t mode = nodeMode(node);
    ShaderKey key;
    switch (mode)
    {
    case 2:
        // Without an alpha texture, mode 2 has just the layer to read, and this key takes it
        // through SU_tex where the others take it through SU_srctex. The test at the bindTexture
        // call has to stay in step with this choice.
        key = alpha ? 0x600001 : 0x103;
        break;
    case 5:
        key = 0x600000;
        break;
    case 6:
        key = 0x600010;
        break;
    case 7:
        key = 0x600002;
        break;
    case 13:
        key = 0x600008;
        break;
    case 14:
        key = 0x600004;
        break;
    default:
        key = 0x80000;
        break;
    }
    if (!SInterface.selectProgram(key, QuadFormats[1])) return;
    SInterface.beginPrimitive(1);
    setBatchUniform(SU_mvp, &FullTarget.M[0][0], 8, 0, 0);
    const Matrix2F lm = scaled(layer);
    setBatchUniform(SU_texgen, &lm.M[0][0], 8, 0, 0);
    SInterface.bindTexture(key == 0x103 ? SU_tex : SU_srctex, layer, 1);
    if (background)
    {
        Matrix2F bm = scaled(background);
        const ImageSize s = background->GetSize();
        // Shifts sampling to where the layer lies in the background. A layer at x 130 over a
        // background whose texel 0 is at 80 starts 50 texels in, which is 0.1953125 of a texture
        // 256 wide.
        bm.M[0][3] = (nm.M[0][3] - BackgroundFrame.x1) / float(std::max(s.Width, 1u));
        bm.M[1][3] = (nm.M[1][3] - BackgroundFrame.y1) / float(std::max(s.Height, 1u));
        setBatchUniform(SU_texgen, &bm.M[0][0], 8, 2, 0);
        SInterface.bindTexture(SU_dsttex, background, 1);
    }
    // Uses the same texgen offset as the background. That works because PopBlendMode passes alpha
    // for mode 2 and a background for the other modes, so the two are not set in one draw.
    if (alpha)
    {
        const Matrix2F am = scaled(alpha);
        setBatchUniform(SU_texgen, &am.M[0][0], 8, 2, 0);
        SInterface.bindTexture(SU_alphatex, alpha, 1);
    }
    setBatchUniform(SU_cxmul, cx.M[0], 4, 0, 0);
    setBatchUniform(SU_cxadd, cx.M[1], 4, 0, 0);
    SInterface.commitUniforms(pContext.get());
    drawQuad();
    ++Stats.Primitives;
}

// ---- Cacheable subtrees, filters and user data

void HAL::PushUserData(void* data)
{
    // The bare pointer is stored as given. endDisplay clears whatever is still on the stack.
    UserDataStack.PushBack(data);
}

void HAL::PopUserData()
{
    // A pop without a matching push is ignored, which keeps the size from wrapping below zero.
    if (UserDataStack.GetSize()) UserDataStack.Resize(UserDataStack.GetSize() - 1);
}

// Tracks cacheable subtrees as they open and close, so that preparation can be skipped inside one
// whose result is still usable. CacheableNesting is below zero outside such a subtree, and
// CacheableStart holds the level of the outermost usable one, or -1. From -1, a usable item opens
// level 0, a plain child goes to 1, and the two ends bring it back to 0 and then -1.
void HAL::PrepareCacheable(MatrixListItem* item, bool end)
{
    if (!checkState(HS_InDisplay) || !item) return;
    RenderQueueProcessor* p = GetRenderQueueProcessor();
    if (end)
    {
        if (CacheableNesting < 0) return;
        // This is the end of the item that started the skipping. Inner items end at a higher level
        // and leave the flag as it is.
        if (CacheableNesting == CacheableStart)
        {
            CacheableStart = -1;
            if (p)
            {
                if (GetQueueMode() == 1)
                    p->Flags |= RenderQueueProcessor::Flag_NoPrepare;
                else
                    p->Flags &= ~uint32_t(RenderQueueProcessor::Flag_NoPrepare);
            }
        }
        --CacheableNesting;
        return;
    }
    if (item->State == 0)
    {
        if (GetQueueMode() == 1 && p) p->Flags &= ~uint32_t(RenderQueueProcessor::Flag_NoPrepare);
        // An item without a result is counted when it lies inside a counted one, so that its end
        // does not close the outer item. Outside, it is not counted, and its end returns at the
        // check for a negative level.
        if (CacheableNesting >= 0) ++CacheableNesting;
        return;
    }
    ++CacheableNesting;
    // The level was raised before this test, so the matching end stays balanced although the lost
    // result means the content must be prepared again.
    if (!keptResultValid(item))
    {
        item->SetTargets(0, nullptr, 0);
        return;
    }
    // The outermost usable item alone starts the skipping and marks its targets in use; usable
    // items nested in it are already covered by its image.
    if (CacheableStart < 0)
    {
        for (const Ptr<RenderTarget>& t : item->Targets)
            if (t) t->SetInUse(true);
        if (p) p->Flags |= RenderQueueProcessor::Flag_NoPrepare;
        CacheableStart = CacheableNesting;
    }
}

void HAL::PushFilters(FilterItem* filters)
{
    // Starts a filter entry and, where the filters are to be drawn, redirects the content into a
    // temporary target. PopFilters then runs the filters on that target, or draws the kept result
    // if there is one.
    if (!checkState(HS_InDisplay) || !filters) return;
    // PopFilters ends this marker, which is why the returns below leave it open.
    BeginMarker(12, "HAL::PushFilters");
    FilterStack.emplace_back();
    FilterEntry& top = FilterStack.back();
    top.pNode.SetPtr(filters);
    top.TargetDepth = GetRenderTargetCount();
    top.Order = ++PushOrder;
    // The entry is already on the stack at this point, so filters that are not rendered, or that
    // lie in a replayed subtree, still pair with their pop.
    if (!shouldRenderFilters(filters) || (State & (HS_CachedFilter | HS_CachedBlend))) return;
    applyDepthStencilMode(DepthStencil_Disabled, 0);
    applyRasterModeCached(0);
    if (filters->State != 0 && !keptResultValid(filters)) filters->SetTargets(0, nullptr, 0);
    if (filters->State != 0)
    {
        // As with a kept blend result, the processor skips the content, and CachedEntryIndex names
        // the entry whose pop draws the kept image.
        State |= HS_CachedFilter;
        CachedEntryIndex = int32_t(FilterStack.size()) - 1;
        if (RenderQueueProcessor* p = GetRenderQueueProcessor()) p->Flags |= RenderQueueProcessor::Flag_Skip;
        State |= HS_InFilterTarget;
        return;
    }
    const HMatrix* h = firstMatrix(filters);
    if (!h) return;
    const Matrix2F& m = h->GetMatrix2D();
    const float w = m.M[0][0], hgt = m.M[1][1], l = m.M[0][3], t = m.M[1][3];
    // The half added here rounds the size to the nearest texel when it is cut to an integer: 100.6
    // becomes 101 and 0.5 becomes 1. With unusable bounds the entry keeps no target and the
    // content is drawn unfiltered in place.
    if (!boundsUsable(w + 0.5f, hgt + 0.5f) || !std::isfinite(l) || !std::isfinite(t)) return;
    Ptr<RenderTarget> target;
    target.Adopt(CreateTempRenderTarget(ImageSize{uint32_t(w + 0.5f), uint32_t(hgt + 0.5f)}, false));
    if (!target) return;
    // The frame is rounded to whole pixels, so content lands on the texels of the target. An x of
    // 10.3 with a width of 100.6 gives 10 to 111, matching the 101 texels allocated.
    const RectF frame{std::round(l), std::round(t), std::round(l + w), std::round(t + hgt)};
    if (!PushRenderTarget(target.GetPtr(), PRT_Frame, frame, Color(0u))) return;
    applyBlendMode(1, false, true);
    State |= HS_InFilterTarget;
    // Stored after the push has succeeded, so a pTarget in an entry means that the target really
    // went onto the stack.
    top.pTarget = target;
}

// Ends the innermost filter entry: draws the kept result, runs the filters on the captured
// content, or does neither when the entry lies in a replayed subtree, is not rendered or has no
// target. The entry is removed in each case.
void HAL::PopFilters()
{
    if (FilterStack.empty()) return;
    FilterEntry e = std::move(FilterStack.back());
    FilterStack.pop_back();
    bool drawn = false;
    // With CachedEntryIndex 0, popping a nested entry at index 1 leaves size 1, and 0 < 1 skips
    // it; popping the owner leaves size 0 and lets it draw. Under a replayed blend entry no filter
    // is drawn.
    if (checkState(HS_InDisplay) && shouldRenderFilters(e.pNode.GetPtr()) && !checkState(HS_CachedBlend) &&
        !(checkState(HS_CachedFilter) && CachedEntryIndex < int32_t(FilterStack.size())))
    {
        CachedEntryIndex = -1;
        if (checkState(HS_CachedFilter))
        {
            drawCachedFilter(e.pNode.GetPtr());
            if (RenderQueueProcessor* p = GetRenderQueueProcessor())
                p->Flags &= ~uint32_t(RenderQueueProcessor::Flag_Skip);
            State &= ~uint32_t(HS_CachedFilter | HS_CachedBlend);
        }
        else if (e.pTarget && RenderTargetStack.GetSize() && RenderTargetStack.Back().pRenderTarget == e.pTarget)
        {
            // drawFilters pops the content target itself and gives back what the node does not
            // keep, so the cleanup below must not run again for it.
            drawFilters(e.pNode.GetPtr(), e.pTarget.GetPtr());
            drawn = true;
        }
    }
    if (e.pTarget && !drawn)
    {
        // A mis-nested pop leaves its content unfiltered, the targets above it popped.
        unwindTargets(e.TargetDepth);
        e.pTarget->SetInUse(false);
    }
    // The flag speaks for the whole stack, so it stays set while an outer filter entry is still
    // open.
    if (FilterStack.empty()) State &= ~uint32_t(HS_InFilterTarget);
    EndMarker(12);
}

// ---- Filter passes

void HAL::drawFilters(FilterItem* node, RenderTarget* content)
{
    // Runs a filter stack by passing the image between temporary targets. targets[0] holds the
    // current image, targets[1] receives the next pass, and targets[2] keeps the unfiltered input
    // for the shadow, glow and bevel kinds. The last pass of the last filter is held back and
    // drawn straight into the target below, with the node's matrix and colour transform.
    if (!node || !content || !pContext || !node->GetFilters()) return;
    const FilterSet* set = node->GetFilters();
    const unsigned filterCount = set->GetFilterCount();
    // The content target must be the one on top: a stack that does not match draws nothing.
    if (!RenderTargetStack.GetSize() || RenderTargetStack.Back().pRenderTarget.GetPtr() != content) return;
    Ptr<RenderTarget> targets[3];
    targets[0].SetPtr(content);
    const ImageSize size{uint32_t(content->GetRect().Width()), uint32_t(content->GetRect().Height())};
    bindQuadVertexBuffer();
    applyDepthStencilMode(DepthStencil_Disabled, 0);
    applyBlendMode(18, true, false);
    applyBlendEnable(true);

    ShaderKey plan[MaxFilterPasses];
    unsigned lastCount = 0;
    const Filter* last = nullptr;
    bool stopped = false;
    for (unsigned f = 0; f < filterCount && !stopped; ++f)
    {
        const Filter* filter = set->GetFilter(f);
        const bool isLast = f + 1 == filterCount;
        const unsigned n = planFilterPasses(filter, BlendStateFlags, plan);
        if (isLast)
        {
            last = filter;
            lastCount = n;
        }
        // A null filter is given a type outside the range tested next, so it does not claim a base
        // image.
        const uint32_t type = filter ? filter->GetFilterType() : Filter_CacheAsBitmap;
        const bool withBase = type >= Filter_DropShadow && type <= Filter_GradientBevel;
        if (withBase && n)
        {
            if (targets[2]) targets[2]->SetInUse(false);
            // The filter's input becomes its base image. For now it is the same target as
            // targets[0], which the first pass has to separate.
            targets[2] = targets[0];
        }
        // Two filters of three passes each run 3 and then 2 passes here; the sixth is drawn once
        // the content target has been popped.
        const unsigned loopPasses = isLast && n ? n - 1 : n;
        for (unsigned j = 0; j < loopPasses; ++j)
        {
            if (!targets[1]) targets[1].Adopt(CreateTempRenderTarget(size, false));
            // With no target to draw into, the stack gives up on filtering and goes back to the
            // plain content, which is then stored and drawn as a finished image.
            if (!targets[1])
            {
                if (targets[0] && targets[0] != targets[2]) targets[0]->SetInUse(false);
                targets[0].SetPtr(content);
                stopped = true;
                break;
            }
            const RenderTarget::Rect& r = targets[1]->GetRect();
            if (!PushRenderTarget(targets[1].GetPtr(), PRT_Frame,
                                  RectF{0, 0, float(r.Width()), float(r.Height())}, Color(0u)))
            {
                targets[0].SetPtr(content);
                stopped = true;
                break;
            }
            drawFilterPass(FullTarget, Cxform(), filter, targets, plan, j, n, QuadFormats[1]);
            const bool morePasses = j + 1 < loopPasses || !isLast;
            // The swap below would make the base image the destination of the next pass and
            // overwrite it. A fresh target takes its place first: pass 0 reads A and writes B,
            // then C replaces A, so pass 1 reads B and writes C while A survives as the base.
            if (j == 0 && withBase && morePasses && targets[0] == targets[2])
            {
                Ptr<RenderTarget> fresh;
                fresh.Adopt(CreateTempRenderTarget(size, false));
                if (!fresh)
                {
                    targets[1]->SetInUse(false);
                    targets[1].Clear();
                    targets[0].SetPtr(content);
                    PopRenderTarget(PRT_NoBind);
                    stopped = true;
                    break;
                }
                targets[0] = fresh;
            }
            PopRenderTarget(PRT_NoBind);
            // The target just written becomes the input of the next pass, and the old input the
            // next destination.
            std::swap(targets[0], targets[1]);
        }
    }
    // After a failure there is no last pass to run, so the image is stored as kind 2 rather than
    // as input for a pass.
    if (stopped) lastCount = 0;
    if (targets[0])
    {
        // The result is stored before anything is drawn from it, since drawCachedFilter reads it
        // from the node and the cleanup at the end compares against it.
        if (lastCount)
            setNodeResult(node, 1, targets[0].GetPtr(), targets[2].GetPtr());
        else
            setNodeResult(node, 2, targets[0].GetPtr(), nullptr);
    }
    else
        setNodeResult(node, 0, nullptr, nullptr);
    // Takes the content target off the stack, so from here on drawing goes to the target below,
    // whose mask test and raster mode have to be put back.
    PopRenderTarget(0);
    reapplyMaskTest();
    applyRasterModeCached(RasterModeWanted);
    if (lastCount)
    {
        const HMatrix* h = firstMatrix(node);
        Matrix2F mvp = h ? h->GetMatrix2D() : Matrix2F();
        if (pMatrixState) mvp.Append(pMatrixState->View);
        // The colour transform enters in this pass alone; the passes above use a default one,
        // otherwise it would be applied more than once.
        const Cxform cx = h ? h->GetCxform() : Cxform();
        const uint32_t current = GetCurrentBlendMode();
        applyBlendMode(current, true, true);
        // Planned again because the blend mode was just changed and the plan depends on
        // BlendStateFlags. The number of passes still comes from lastCount.
        planFilterPasses(last, BlendStateFlags, plan);
        drawFilterPass(mvp, cx, last, targets, plan, lastCount - 1, lastCount, QuadFormats[1]);
        applyBlendMode(current, false, checkState(HS_InRenderTarget));
    }
    else
        drawCachedFilter(node);
    // Targets the node now keeps stay in use; the others go back for reuse.
    for (Ptr<RenderTarget>& t : targets)
        if (t && t.GetPtr() != node->Targets[0].GetPtr() && t.GetPtr() != node->Targets[1].GetPtr())
            t->SetInUse(false);
    Stats.Filters += filterCount;
}

// Draws a node's kept filter result into the current target. A result of kind 1 still lacks its
// last pass, so that pass is first drawn into a temporary target, the outcome is stored as kind 2,
// and the method calls itself once to draw it.
void HAL::drawCachedFilter(FilterItem* node)
{
    if (!node || !pContext || !node->Targets[0]) return;
    applyBlendEnable(true);
    const FilterSet* set = node->GetFilters();
    if (node->State == 1)
    {
        const Filter* last = set && set->GetFilterCount() ? set->GetFilter(set->GetFilterCount() - 1) : nullptr;
        ShaderKey plan[MaxFilterPasses];
        const unsigned n = planFilterPasses(last, BlendStateFlags, plan);
        Ptr<RenderTarget> targets[3];
        targets[0] = node->Targets[0];
        targets[2] = node->Targets[1];
        const RenderTarget::Rect& r = targets[0]->GetRect();
        // With no passes planned, targets[1] stays empty and the failure branch below is taken, so
        // n - 1 further on cannot wrap.
        if (n) targets[1].Adopt(CreateTempRenderTarget(ImageSize{uint32_t(r.Width()), uint32_t(r.Height())}, false));
        if (!targets[1] ||
            !PushRenderTarget(targets[1].GetPtr(), PRT_Frame, RectF{0, 0, float(r.Width()), float(r.Height())},
                              Color(0u)))
        {
            // The last pass cannot be made, so the kept targets are released and the node's result
            // is cleared; nothing is drawn by this call.
            for (Ptr<RenderTarget>& t : targets)
                if (t) t->SetInUse(false);
            setNodeResult(node, 0, nullptr, nullptr);
            return;
        }
        const uint32_t current = GetCurrentBlendMode();
        applyBlendMode(1, true, true);
        bindQuadVertexBuffer();
        // Drawn with a default colour transform, because the finished image is kept and the node's
        // current transform is applied when it is drawn below.
        drawFilterPass(FullTarget, Cxform(), last, targets, plan, n - 1, n, QuadFormats[1]);
        PopRenderTarget(0);
        applyBlendMode(current, false, checkState(HS_InRenderTarget));
        setNodeResult(node, 2, targets[1].GetPtr(), nullptr);
        // The source and base were inputs of the last pass and are not needed once the finished
        // image is stored.
        targets[0]->SetInUse(false);
        if (targets[2]) targets[2]->SetInUse(false);
        drawCachedFilter(node);
        return;
    }
    RenderTarget* cachedTarget = node->Targets[0].GetPtr();
    Render::Texture* texture = cachedTarget->GetTexture();
    uint32_t flags = BlendStateFlags | FF_SecondCxform | FF_Cxform;
    const ShaderKey key = computeShaderKey(5, &flags, 1, nullptr) + ((BlendStateFlags & 0x40) ? 0x100000 : 0);
    if (!texture || !SInterface.selectProgram(key, QuadFormats[1])) return;
    const HMatrix* h = firstMatrix(node);
    Matrix2F mvp = h ? h->GetMatrix2D() : Matrix2F();
    if (pMatrixState) mvp.Append(pMatrixState->View);
    const Cxform cx = h ? h->GetCxform() : Cxform();
    const Matrix2F tm = rectTextureMatrix(cachedTarget);
    const uint32_t current = GetCurrentBlendMode();
    // The kept image holds premultiplied colour, so the current mode is switched to its
    // premultiplied form for this quad and put back afterwards.
    applyBlendMode(current, true, true);
    SInterface.beginPrimitive(1);
    setBatchUniform(SU_cxmul, cx.M[0], 4, 0, 0);
    setBatchUniform(SU_cxadd, cx.M[1], 4, 0, 0);
    setBatchUniform(SU_mvp, &mvp.M[0][0], 8, 0, 0);
    setBatchUniform(SU_texgen, &tm.M[0][0], 8, 0, 0);
    SInterface.bindTexture(SU_tex, texture, 0x101);
    SInterface.commitUniforms(pContext.get());
    applyRasterModeCached(RasterModeWanted);
    reapplyMaskTest();
    bindQuadVertexBuffer();
    pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
    // Six vertices as a triangle list, the two triangles of the quad.
    drawPrimitive(6, 1);
    ++Stats.Primitives;
    applyBlendMode(current, false, checkState(HS_InRenderTarget));
    if (auto* pooled = dynamic_cast<PooledRenderTarget*>(cachedTarget)) pooled->SetInUseKind(2);
}

// Draws one planned pass into the target that is already bound. targets[0] is read as the source
// and targets[2], if set, as the base image; targets[1] is left alone, being the destination in
// the callers' loops. If the filter, source, program or context is missing, or pass is out of
// range, nothing is drawn.
void HAL::drawFilterPass(const Matrix2F& mvp, const Cxform& cx, const Filter* filter, Ptr<RenderTarget>* targets,
                         const ShaderKey* plan, unsigned pass, unsigned passCount, const VertexFormat* format)
{
    if (!filter || !targets || !targets[0] || pass >= passCount || !pContext) return;
    const ShaderKey type = plan[pass];
    if (!SInterface.selectProgram(type, format)) return;
    Render::Texture* source = targets[0]->GetTexture();
    if (!source) return;
    Matrix2F view = (ConfigFlags & 0x10000000) ? Matrix2F() : DisplayViewMatrix;
    // The size of the view's scale without its sign, so a mirrored view does not turn the filter's
    // distances around. Zero and NaN both fail the comparison and read as 1, which keeps the
    // divisions further down defined.
    const float vsx = std::fabs(view.M[0][0]) > 0 ? std::fabs(view.M[0][0]) : 1.0f;
    const float vsy = std::fabs(view.M[1][1]) > 0 ? std::fabs(view.M[1][1]) : 1.0f;
    SInterface.beginPrimitive(1);
    setBatchUniform(SU_mvp, &mvp.M[0][0], 8, 0, 0);
    SInterface.bindTexture(SU_tex, source, 0x101);
    const Matrix2F tm = rectTextureMatrix(targets[0].GetPtr());
    setBatchUniform(SU_texgen, &tm.M[0][0], 8, 0, 0);
    // The size of the whole texture, not of the used rectangle, because the shader's steps are in
    // texture coordinates.
    const ImageSize ts = source->GetSize();
    const float tw = float(std::max(ts.Width, 1u)), th = float(std::max(ts.Height, 1u));
    const uint32_t kind = filter->GetFilterType();
    if (kind <= Filter_GradientBevel)
    {
        const auto* pf = static_cast<const ParamsFilter*>(filter);
        const FilterParams& p = pf->Params;
        setBatchUniform(SU_cxmul, cx.M[0], 4, 0, 0);
        setBatchUniform(SU_cxadd, cx.M[1], 4, 0, 0);
        const BlurKernel k = blurKernel(p, type, pass, passCount, vsx, vsy, tw, th);
        SInterface.setUniform(SU_fsize, k.FSize, 4);
        SInterface.setUniform(SU_texscale, k.TexScale, 2);
        if (type >= 0x300000 && type <= 0x353001)
        {
            // An OffsetX of 80 at view scale 1 becomes -4, and at scale 2 it becomes -8.
            const float offset[2] = {finiteOr0(p.OffsetX * -0.05f * vsx), finiteOr0(p.OffsetY * -0.05f * vsy)};
            SInterface.setUniform(SU_offset, offset, 2);
            if (targets[2] && targets[2]->GetTexture())
            {
                Render::Texture* base = targets[2]->GetTexture();
                const ImageSize bs = base->GetSize();
                // Source and base may sit in buffers of different size, so coordinates for one are
                // rescaled for the other: a source 256 wide over a base 512 wide gives 0.5.
                const float scale[2] = {tw / float(std::max(bs.Width, 1u)), th / float(std::max(bs.Height, 1u))};
                SInterface.setUniform(SU_srctexscale, scale, 2);
                SInterface.bindTexture(SU_srctex, base, 0x101);
            }
            float c[4];
            if (kind == Filter_GradientGlow || kind == Filter_GradientBevel)
            {
                // The gradient kinds take their colours from a texture, the other kinds from one
                // colour, or two for a bevel.
                auto* gf = const_cast<GradientFilter*>(static_cast<const GradientFilter*>(filter));
                if (gf->GradientImage)
                    if (Render::Texture* g = gf->GradientImage->GetTexture(source->GetManager()))
                        SInterface.bindTexture(SU_gradtex, g, 0x101);
            }
            else
            {
                colorFloats(p.Colors[0], c);
                SInterface.setUniform(SU_scolor, c, 4);
                if (kind == Filter_Bevel)
                {
                    colorFloats(p.Colors[1], c);
                    SInterface.setUniform(SU_scolor2, c, 4);
                }
            }
        }
    }
    else if (kind == Filter_ColorMatrix)
    {
        const float* m = static_cast<const ColorMatrixFilter*>(filter)->Matrix;
        float mul[16], add[4];
        const float a = cx.M[0][3];
        // The shader works on straight colour and multiplies the result by its alpha row, so the
        // node's alpha goes on that row only: the colour rows would otherwise take it twice.
        for (unsigned row = 0; row < 4; ++row)
        {
            const float fade = row < 3 ? 1.0f : a;
            // The matrix is stored by rows, with four offsets after its 16 factors. With an
            // identity matrix, a red factor of 0.8 and an alpha factor of 0.5, mul[0] is 0.8 and
            // mul[15] is 0.5. Column 3 takes no colour factor, as the node's alpha enters through
            // fade.
            for (unsigned col = 0; col < 4; ++col)
                mul[row * 4 + col] = finiteOr0(m[row * 4 + col] * (col < 3 ? cx.M[0][col] : 1.0f) * fade);
            add[row] = finiteOr0((cx.M[1][row] + m[16 + row] * (row < 3 ? cx.M[0][row] : 1.0f) * a) * fade);
        }
        SInterface.setUniform(SU_cxmul, mul, 16);
        SInterface.setUniform(SU_cxadd, add, 4);
    }
    else if (kind == Filter_DisplacementMap)
    {
        const auto* d = static_cast<const DisplacementMapFilter*>(filter);
        Render::Texture* map = d->MapImage ? d->MapImage->GetTexture(source->GetManager()) : nullptr;
        const ImageSize ms = d->MapImage ? d->MapImage->GetSize() : ImageSize{};
        // These stay zero when there is no usable map, and are still sent, so values from an
        // earlier draw do not remain in the shader.
        float compx[4] = {}, compy[4] = {}, mapScale[4] = {}, scale[4] = {};
        if (map && ms.Width && ms.Height)
        {
            SInterface.bindTexture(SU_maptex, map, d->Mode == DisplacementMapFilter::Mode_Wrap ? 0x100 : 0x101);
            // Turns a channel bit into an index: 2, 4 and 8 give 1, 2 and 3, and other values give
            // 0. A ComponentX of 4 makes compx 0, 0, 1, 0, which picks out one channel of the map.
            auto channel = [](int32_t c) { return c == 2 ? 1 : c == 4 ? 2 : c == 8 ? 3 : 0; };
            compx[channel(d->ComponentX)] = 1.0f;
            compy[channel(d->ComponentY)] = 1.0f;
            const float mw = float(ms.Width), mh = float(ms.Height);
            // Converts source coordinates into map coordinates, allowing for the view scale. A
            // source 256 wide with a map 128 wide gives 2 at scale 1, and 1 at scale 2.
            mapScale[0] = tw / mw / vsx;
            mapScale[1] = th / mh / vsy;
            mapScale[2] = finiteOr0(d->MapPoint.x / mw);
            mapScale[3] = finiteOr0(d->MapPoint.y / mh);
            // Turns the distance into texture coordinates: a ScaleX of 16 on a source 256 wide is
            // 0.0625 at scale 1.
            scale[0] = finiteOr0(d->ScaleX / tw * vsx);
            scale[1] = finiteOr0(d->ScaleY / th * vsy);
            const ImageSize mts = map->GetSize();
            // The map's texture can be larger than its image. The limit then stops one texel short
            // of the image's edge: 100 in a texture 128 wide gives 99 / 128, about 0.773.
            const bool fills = mts.Width == ms.Width && mts.Height == ms.Height;
            scale[2] = fills ? 1.0f : (mw - 1.0f) / float(std::max(mts.Width, 1u));
            scale[3] = fills ? 1.0f : (mh - 1.0f) / float(std::max(mts.Height, 1u));
        }
        SInterface.setUniform(SU_compx, compx, 4);
        SInterface.setUniform(SU_compy, compy, 4);
        SInterface.setUniform(SU_mapScale, mapScale, 4);
        SInterface.setUniform(SU_scale, scale, 4);
        if (d->Mode == DisplacementMapFilter::Mode_Color)
        {
            float c[4];
            colorFloats(d->ColorV, c);
            SInterface.setUniform(SU_boundColor, c, 4);
        }
    }
    SInterface.commitUniforms(pContext.get());
    bindQuadVertexBuffer();
    pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
    drawPrimitive(6, 1);
    ++Stats.Primitives;
}

// ---- Drawable-image operations

bool HAL::beginDrawablePass(ShaderKey key, Render::Texture* const* sources, const Matrix2F* textureMatrices,
                            unsigned count, const Matrix2F& mvp)
{
    // Shared start of the drawable operations: checks the inputs, selects the program and binds
    // the sources with their matrices. After true the caller may add uniforms and must then call
    // finishDrawablePass; after false it must not draw. The blend state is left to the caller.
    if (!pContext || !sources || !textureMatrices || !QuadFormats[1]) return false;
    for (unsigned i = 0; i < count; ++i)
        if (!sources[i]) return false;
    if (!SInterface.selectProgram(key, QuadFormats[1])) return false;
    SInterface.beginPrimitive(1);
    setBatchUniform(SU_mvp, &mvp.M[0][0], 8, 0, 0);
    for (unsigned i = 0; i < count; ++i)
    {
        // Source i goes to slot i. Its matrix takes two rows of four floats, so the matrices start
        // at offsets 0, 2 and 4.
        SInterface.bindTexture(SU_tex, sources[i], 1, i);
        setBatchUniform(SU_texgen, &textureMatrices[i].M[0][0], 8, 2 * i, 0);
    }
    return true;
}

// Valid after beginDrawablePass has returned true, which also guarantees the context used here.
// Uniforms set after the commit would miss this draw.
void HAL::finishDrawablePass()
{
    SInterface.commitUniforms(pContext.get());
    drawQuad();
    ++Stats.Primitives;
}

void HAL::DrawableCxform(Render::Texture* const* sources, const Matrix2F* textureMatrices, const Cxform& cx)
{
    BeginMarker(63, "HAL::DrawableCxform");
    if (beginDrawablePass(0x13, sources, textureMatrices, 1, FullTarget))
    {
        // Set between begin and finish, since the uniforms belong to the program begin selected
        // and finish commits them.
        setBatchUniform(SU_cxmul, cx.M[0], 4, 0, 0);
        setBatchUniform(SU_cxadd, cx.M[1], 4, 0, 0);
        finishDrawablePass();
    }
    EndMarker(63);
}

// Both arrays must hold two entries, as the count passed on is fixed at 2.
void HAL::DrawableCompare(Render::Texture* const* sources, const Matrix2F* textureMatrices)
{
    BeginMarker(64, "HAL::DrawableCompare");
    if (beginDrawablePass(0x500000, sources, textureMatrices, 2, FullTarget)) finishDrawablePass();
    EndMarker(64);
}

// Common to channel copy and merge, which differ in the weights they pass. Expects 32 floats, 16
// for each of two sources; with null weights nothing is drawn.
void HAL::drawWeightedPass(Render::Texture* const* sources, const Matrix2F* textureMatrices, const float* weights)
{
    if (weights && beginDrawablePass(0x480000, sources, textureMatrices, 2, FullTarget))
    {
        SInterface.setUniform(SU_cxmul, weights, 16);
        SInterface.setUniform(SU_cxmul1, weights + 16, 16);
        finishDrawablePass();
    }
}

void HAL::DrawableCopyChannel(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                              const float* weights)
{
    BeginMarker(65, "HAL::DrawableCopyChannel");
    drawWeightedPass(sources, textureMatrices, weights);
    EndMarker(65);
}

void HAL::DrawableMerge(Render::Texture* const* sources, const Matrix2F* textureMatrices, const float* weights)
{
    BeginMarker(66, "HAL::DrawableMerge");
    drawWeightedPass(sources, textureMatrices, weights);
    EndMarker(66);
}

void HAL::DrawableCopyPixels(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                             const Matrix2F& matrix, bool mergeAlpha, bool destinationHasAlpha,
                             bool withAlphaImage)
{
    BeginMarker(67, "HAL::DrawableCopyPixels");
    // mergeAlpha matters when the destination has alpha; otherwise it is ignored. Dropping the
    // alpha image takes 0x80 off the key, so 0x4000A0, 0x4000C0 and 0x400080 become 0x400020,
    // 0x400040 and 0x400000, and two sources are bound instead of three.
    ShaderKey key = !destinationHasAlpha ? 0x4000A0 : mergeAlpha ? 0x4000C0 : 0x400080;
    if (!withAlphaImage) key -= 0x80;
    if (beginDrawablePass(key, sources, textureMatrices, withAlphaImage ? 3 : 2, matrix)) finishDrawablePass();
    EndMarker(67);
}

// Builds a lookup table of 256 by 4 texels, one row per channel, and draws the source through it.
// The palette is indexed as four runs of 256 words whatever the mask says, so a caller must keep
// that layout even when some channels are not mapped. A null palette is accepted if the mask is
// zero.
void HAL::DrawablePaletteMap(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                             const Matrix2F& matrix, uint32_t channelMask, const uint32_t* palette)
{
    BeginMarker(68, "HAL::DrawablePaletteMap");
    Render::TextureManager* manager = GetTextureManager();
    if (!manager || !sources || !sources[0] || (channelMask && !palette))
    {
        EndMarker(68);
        return;
    }
    Ptr<Render::Texture> table;
    table.Adopt(manager->CreateTexture(Image_R8G8B8A8, 1, ImageSize{256, 4}, 0xC0, nullptr));
    ImageData mapped;
    bool filled = false;
    if (table && table->Map(&mapped, 0, 1) && mapped.pPlanes && mapped.pPlanes[0].pData)
    {
        // Rows in texture byte order (red first); caller words are 0xAARRGGBB.
        for (unsigned k = 0; k < 4; ++k)
        {
            // Rows are found through Pitch, since a mapped row can be longer than its 1024 bytes
            // of texels.
            uint8_t* row = mapped.pPlanes[0].pData + size_t(k) * mapped.pPlanes[0].Pitch;
            for (unsigned i = 0; i < 256; ++i)
            {
                uint8_t* px = row + i * 4;
                if (channelMask & (1u << k))
                {
                    const uint32_t v = palette[k * 256 + i];
                    // The word 0x80FF4020 is written as the bytes 255, 64, 32, 128.
                    px[0] = uint8_t(v >> 16), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v), px[3] = uint8_t(v >> 24);
                }
                else
                {
                    // A channel that is not mapped gets its own value back in its own byte and
                    // zero in the other three.
                    px[0] = px[1] = px[2] = px[3] = 0;
                    px[k] = uint8_t(i);
                }
            }
        }
        // The table is used if Unmap reports success; a failed creation, map or unmap ends the
        // call without drawing.
        filled = table->Unmap();
    }
    if (filled)
    {
        // The entries replace the target's pixels; an opaque destination's colour-only overwrite
        // keeps its alpha.
        applyBlendMode(GetCurrentBlendMode() == 15 ? 15 : 16, true, true);
        if (beginDrawablePass(0x580000, sources, textureMatrices, 1, matrix))
        {
            // The table goes to SU_srctex, apart from the image that begin bound to SU_tex, and
            // has to be bound before finish draws.
            SInterface.bindTexture(SU_srctex, table.GetPtr(), 1);
            finishDrawablePass();
        }
    }
    EndMarker(68);
}

void HAL::DrawableCopyback(Render::Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix,
                           uint32_t flags)
{
    (void)flags;
    // Draws one texture through the given matrices and sets no blend state, so the caller chooses
    // the mode first, as PopBlendMode does for finished layers. A null source draws nothing.
    BeginMarker(69, "HAL::DrawableCopyback");
    if (source && beginDrawablePass(0x3, &source, &textureMatrix, 1, matrix)) finishDrawablePass();
    EndMarker(69);
}

// Takes the same path as DrawableCopyback with another shader key, so here too the caller sets the
// target and blend mode beforehand.
void HAL::DrawableUnpremultiply(Render::Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix)
{
    BeginMarker(69, "HAL::DrawableUnpremultiply");
    if (source && beginDrawablePass(0x5a0000, &source, &textureMatrix, 1, matrix)) finishDrawablePass();
    EndMarker(69);
}

void HAL::DrawablePremultiply(Render::Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix)
{
    BeginMarker(69, "HAL::DrawablePremultiply");
    if (source && beginDrawablePass(0x5c0000, &source, &textureMatrix, 1, matrix)) finishDrawablePass();
    EndMarker(69);
}

} // namespace Lodestone::Render::D3D1x

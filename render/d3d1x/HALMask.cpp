// Masks of the HAL: each level's shapes raise the stencil by one where the enclosing level holds (or
// write depth on a target without stencil); the content is tested against the level's value.
#include "render/d3d1x/HAL.h"

#include <cassert>

namespace Lodestone::Render::D3D1x
{

std::vector<HAL::MaskEntry>& HAL::topMaskEntries()
{
    const size_t n = RenderTargetStack.GetSize();
    if (MaskLevels.size() < n) MaskLevels.resize(n);
    return MaskLevels[n - 1];
}

bool HAL::PushRenderTarget(RenderTarget* target, uint32_t flags, const RectF& frameRect, Color clearColor)
{
    if (!Render::HAL::PushRenderTarget(target, flags, frameRect, clearColor)) return false;
    // A pushed target starts without masks, whatever an earlier target at this depth left.
    topMaskEntries().clear();
    return true;
}

void HAL::resetMaskStack()
{
    Render::HAL::resetMaskStack();
    if (RenderTargetStack.GetSize()) topMaskEntries().clear();
}

void HAL::applyMaskContentTest()
{
    RenderTargetEntry& e = RenderTargetStack.Back();
    // Entries above the count are stale levels of earlier pops: the innermost live level decides.
    const std::vector<MaskEntry>& entries = topMaskEntries();
    const MaskItem* node =
        e.MaskCount && entries.size() >= e.MaskCount ? entries[e.MaskCount - 1].pNode.GetPtr() : nullptr;
    const bool inverted = node && node->Inverted;
    const RenderTargetEntry::DepthStencilDesc& d = e.StencilDesc;
    if (d.Stencil)
        applyDepthStencilMode(inverted ? DepthStencil_StencilTestGreater : DepthStencil_StencilTestLessEqual,
                              e.MaskCount);
    else if (d.Depth)
        applyDepthStencilMode(inverted ? DepthStencil_DepthTestNotEqual : DepthStencil_DepthTestEqual, 0);
}

void HAL::PushMask_BeginSubmit(MaskItem* mask)
{
    if (!checkState(HS_InDisplay) || !mask || RenderTargetStack.GetSize() == 0) return;
    BeginMarker(6, "HAL::PushMask_BeginSubmit");
    if (!checkDepthStencilBuffer())
    {
        // A target without depth or stencil is given a pooled buffer and bound again.
        RenderTargetEntry& e = RenderTargetStack.Back();
        e.StencilDesc.Examined = false;
        RenderTarget* target = e.pRenderTarget.GetPtr();
        auto* a = target ? static_cast<RenderTargetAttachment*>(target->GetAttachment()) : nullptr;
        bool ready = false;
        if (pBufferManager && a)
        {
            Ptr<PooledDepthStencilBuffer> buffer;
            buffer.Adopt(pBufferManager->CreateDepthStencilBuffer(target->GetBufferSize(), true));
            if (buffer && buffer->GetD3DSurface() && buffer->GetD3DSurface()->GetView())
            {
                a->SetBuffer(buffer.GetPtr());
                setRenderTargetViews(a, PRT_NoClear, Color(0));
                ready = checkDepthStencilBuffer();
                if (!ready) WarnedNoDepthStencil = true;
            }
        }
        if (!ready)
        {
            EndMarker(6);
            return;
        }
    }
    RenderTargetEntry& e = RenderTargetStack.Back();
    const RenderTargetEntry::DepthStencilDesc d = e.StencilDesc;
    applyRasterModeCached(0);
    const bool valid = checkState(HS_ViewValid);
    std::vector<MaskEntry>& entries = topMaskEntries();
    const uint32_t count = e.MaskCount;
    // The area an earlier pop left at this level goes back to the level below.
    if (count != 0 && entries.size() > count && valid && d.Stencil && d.StencilNesting)
    {
        applyDepthStencilMode(DepthStencil_StencilWriteWhereLessEqual, count);
        const MaskItem* stale = entries[count].pNode.GetPtr();
        if (stale && stale->GetMatrixCount())
            drawMaskClearMatrices(&stale->GetMatrix(0), stale->GetMatrixCount());
    }
    assert(count < 255 && "masks nested beyond the stencil's 8 bits");
    if (entries.size() < count + 1) entries.resize(count + 1);
    MaskEntry& m = entries[count];
    m.pNode.SetPtr(mask);
    m.ViewValid = valid;
    m.Bounds[0] = int32_t(ViewRect.x1), m.Bounds[1] = int32_t(ViewRect.y1);
    m.Bounds[2] = int32_t(ViewRect.x2), m.Bounds[3] = int32_t(ViewRect.y2);
    e.MaskCount = count + 1;
    State |= HS_DrawingMask;
    if (e.MaskCount == 1 && valid)
    {
        applyDepthStencilMode(d.Stencil ? DepthStencil_StencilWrite : DepthStencil_DepthWrite, 0);
        if (mask->GetMatrixCount()) drawMaskClearMatrices(&mask->GetMatrix(0), mask->GetMatrixCount());
    }
    if (d.Stencil && d.StencilNesting)
        applyDepthStencilMode(DepthStencil_StencilIncrementWhereEqual, e.MaskCount - 1);
    else if (d.Stencil)
    {
        applyDepthStencilMode(DepthStencil_StencilWrite, 1);
        if (e.MaskCount > 1) WarnedNoNesting = true;
    }
    else if (d.Depth)
    {
        applyDepthStencilMode(DepthStencil_DepthWrite, 0);
        if (e.MaskCount > 1) WarnedDepthNesting = true;
    }
    ++Stats.Masks;
}

void HAL::EndMaskSubmit()
{
    if (!checkState(HS_InDisplay | HS_DrawingMask) || RenderTargetStack.GetSize() == 0) return;
    State &= ~uint32_t(HS_DrawingMask);
    applyMaskContentTest();
    applyRasterModeCached(RasterModeWanted);
    EndMarker(6);
}

void HAL::PopMask()
{
    if (!checkState(HS_InDisplay) || RenderTargetStack.GetSize() == 0) return;
    BeginMarker(7, "Lodestone::Render::HAL::PopMask");
    RenderTargetEntry& e = RenderTargetStack.Back();
    if (checkDepthStencilBuffer() && e.MaskCount > 0)
    {
        --e.MaskCount;
        const RenderTargetEntry::DepthStencilDesc& d = e.StencilDesc;
        if (d.Stencil)
        {
            // The level below may be inverted: its own test comes back.
            if (e.MaskCount > 0)
                applyMaskContentTest();
            else
                applyDepthStencilMode(DepthStencil_Disabled, 0);
        }
        else if (d.Depth)
            applyDepthStencilMode(DepthStencil_Disabled, 0);
    }
    EndMarker(7);
}

} // namespace Lodestone::Render::D3D1x

/*
 * Keeps a text node's data in step with its document view and works out the bounds that follow
 * from the layout. Formatting, rebuilding from the view and measuring wait for PropagateUp, which
 * runs them in that order because each step reads the result of the one before. A layout handed in
 * directly is built at once, and only its bounds wait. Copies of the data share the layout but
 * hold their own reference on the view. Filter values are converted from the view's units on
 * request and are not stored here.
 */
#include "render/text/TreeText.h"

#include "kernel/MemoryHeap.h"

#include <cmath>
#include <new>

namespace Lodestone::Render
{

using ContextImpl::Context;
using ContextImpl::Entry;
using ContextImpl::EntryData;

namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr float PixelsPerTwip = 0.05f;

template <class... A>
TreeText::NodeData* NewTextData(MemoryHeap* heap, A&&... args)
{
    // Allocation and construction are separate steps so that a failed allocation yields null,
    // which the callers test, and no constructor runs.
    void* block = heap->Alloc(sizeof(TreeText::NodeData), alignof(TreeText::NodeData));
    return block ? new (block) TreeText::NodeData(std::forward<A>(args)...) : nullptr;
}

// Layouts live in the heap that holds the node's data.
MemoryHeap* HeapOfData(const void* data)
{
    MemoryHeap* heap = Memory::GetAllocHeap(data);
    return heap ? heap : Memory::GetGlobalHeap();
}

// The shadow or glow part of a descriptor from the filter's shadow.
void SetShadowFields(TreeText::FilterDesc* d, const Text::TextFilter& f)
{
    d->BlurX = f.ShadowBlurX * PixelsPerTwip;
    d->BlurY = f.ShadowBlurY * PixelsPerTwip;
    d->Strength = f.ShadowStrength * 100.0f;
    // The colour's own top byte is replaced by the separate alpha: 0xFF112233 with an alpha of 128
    // becomes 0x80112233.
    d->Color = (f.ShadowColor & 0xFFFFFFu) | (uint32_t(f.ShadowAlpha) << 24);
    d->Flags = uint8_t(f.ShadowFlags);
}

} // namespace

void TreeText::FilterDesc::Reset(FilterDesc* desc)
{
    const Text::TextFilter f;
    SetShadowFields(desc, f);
    desc->Angle = float(double(f.ShadowAngle) * 180.0 / Pi);
    desc->Distance = f.ShadowDistance * PixelsPerTwip;
}

TreeText::NodeData::NodeData(const NodeData& other)
    : TreeNode::NodeData(other), pLayout(other.pLayout), LayoutFlagBits(other.LayoutFlagBits)
{
    // pView starts out null, so this only adds the copy's own reference, which its destructor
    // gives back.
    SetView(other.pView);
}

TreeText::NodeData::NodeData(const NodeData& other, BaseFieldsTag)
    : TreeNode::NodeData(other, BaseFieldsTag{}), pLayout(other.pLayout), LayoutFlagBits(other.LayoutFlagBits)
{
    SetView(other.pView);
}

TreeText::NodeData::~NodeData()
{
    pLayout.Clear();
    SetView(nullptr);
}

void TreeText::NodeData::SetView(Text::DocumentViewBase* view)
{
    // The new reference is taken before the old one is released; setting the same view again could
    // otherwise drop its last reference in between.
    if (view) view->AddViewRef();
    if (pView) pView->ReleaseViewRef();
    pView = view;
}

EntryData* TreeText::NodeData::Clone(MemoryHeap* heap) const
{
    NodeData* copy = NewTextData(heap, *this);
    // A state list that came out with a different length means the copy is incomplete, so it is
    // destroyed and the clone reported as failed.
    if (copy && copy->States.GetCount() != States.GetCount())
    {
        ContextImpl::DestroyData(copy);
        return nullptr;
    }
    return copy;
}

bool TreeText::NodeData::PropagateUp(Entry* entry) const
{
    auto* node = static_cast<TreeText*>(entry);
    const NodeData* cur = this;
    if (pView)
    {
        if (pView->GetReformatFlags()) pView->Format();
        if (LayoutFlagBits & Layout_Rebuild)
        {
            Text::TextLayoutBuilder builder;
            pView->CreateTextLayout(&builder);
            // Without writable data the rebuild flag stays set, so a later pass tries again, and
            // the bounds below come from the old layout.
            if (NodeData* d = node->GetWritableData(Change_Content))
            {
                d->pLayout.Adopt(Text::TextLayout::Create(builder, HeapOfData(d)));
                d->LayoutFlagBits &= uint8_t(~Layout_Rebuild);
                // The bounds below must be measured on the layout just built, which this object
                // need not hold.
                cur = d;
            }
        }
    }
    RectF local, parent, raw;
    if (cur->pLayout)
    {
        // raw keeps the layout's own box for SetUnfilteredBounds, while local grows by the
        // filters.
        local = raw = cur->pLayout->Bounds;
        cur->ExpandByFilterBounds(&local);
        parent = cur->Is3D() ? Matrix2x4::EncloseTransform(cur->M, local)
                             : cur->GetMatrix2D().EncloseTransform(local);
    }
    // Against the stored parent-space bounds: comparing with the local rectangle would report a change
    // for every transformed node on every update.
    if (local == cur->Bounds && parent == cur->ParentBounds) return false;
    NodeData* d = node->GetWritableData(Change_Bounds);
    if (!d) return false;
    d->Bounds = local;
    d->ParentBounds = parent;
    d->SetUnfilteredBounds(raw);
    // True needs both a change of bounds and a visible node; a hidden node still has its new
    // bounds stored.
    return d->IsVisible();
}

TreeNode* TreeText::NodeData::CloneNode(Context& context) const
{
    NodeData* d = NewTextData(context.GetHeap(), *this, BaseFieldsTag{});
    return d ? static_cast<TreeNode*>(context.CreateEntry(d)) : nullptr;
}

TreeText* TreeText::Create(Context& context)
{
    NodeData* d = NewTextData(context.GetHeap());
    return d ? static_cast<TreeText*>(context.CreateEntry(d)) : nullptr;
}

void TreeText::SetDocumentView(Text::DocumentViewBase* view)
{
    if (NodeData* d = GetWritableData(Change_Content)) d->SetView(view);
}

void TreeText::NotifyLayoutChanged()
{
    NodeData* d = GetWritableData(Change_Content);
    if (!d) return;
    d->LayoutFlagBits |= Layout_Rebuild;
    QueuePropagate();
}

void TreeText::SetLayout(const Text::TextLayoutBuilder& builder)
{
    NodeData* d = GetWritableData(Change_Content);
    if (!d) return;
    // A pending Layout_Rebuild is left set, so with a view attached the next PropagateUp replaces
    // this layout by one from the view.
    d->pLayout.Adopt(Text::TextLayout::Create(builder, HeapOfData(d)));
    QueuePropagate();
}

unsigned TreeText::GetFilters(FilterDesc* out, unsigned maxCount) const
{
    const NodeData* d = GetReadOnlyData();
    if (!d->pView) return 0;
    const Text::TextFilter& f = d->pView->GetTextFilter();
    unsigned n = 0;
    // One non-zero radius is enough. When blur and shadow are both present and maxCount is 1, only
    // the blur is returned.
    if ((f.BlurX != 0.0f || f.BlurY != 0.0f) && maxCount > 0)
    {
        out[0].FilterKind = FilterDesc::Kind_Blur;
        out[0].BlurX = f.BlurX * PixelsPerTwip;
        out[0].BlurY = f.BlurY * PixelsPerTwip;
        out[0].Strength = f.Strength * 100.0f;
        n = 1;
    }
    if ((f.ShadowBlurX != 0.0f || f.ShadowBlurY != 0.0f) && n < maxCount)
    {
        FilterDesc& o = out[n++];
        SetShadowFields(&o, f);
        // A shadow with neither angle nor distance spreads evenly around the text, which is a
        // glow. Angle and Distance of the descriptor are then left as the caller had them.
        if (f.ShadowAngle == 0.0f && f.ShadowDistance == 0.0f)
            o.FilterKind = FilterDesc::Kind_Glow;
        else
        {
            o.FilterKind = FilterDesc::Kind_DropShadow;
            o.Angle = float(double(f.ShadowAngle) * 180.0 / Pi);
            o.Distance = f.ShadowDistance * PixelsPerTwip;
        }
    }
    return n;
}

} // namespace Lodestone::Render

// Masks, the scroll rectangle, the scale-9 grid and render options of DisplayObject. Masks and the
// scroll rectangle move render nodes: a mask's node leaves its parent's container and becomes the
// mask state of the masked object's node; the movie remembers it so that it can go back.
//
// Every setter makes the node first and holds it for the call. A record that cannot be allocated
// (the scroll rectangle's, the detached matrix) leaves the object as it was.
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/DrawingContext.h"
#include "render/Filters.h"
#include "render/Scale9Grid.h"
#include "render/tree/TreeNode.h"

#include <algorithm>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::PointF;
using Render::RectF;
using Render::TreeNode;

namespace
{

// Keeps the x and y rows and drops the third. Code that restores a matrix tests Saved3D first and
// hands over the full one where depth matters.
Matrix2x4 TopRows(const Matrix3x4& m)
{
    return Matrix2x4(m.M[0], m.M[1]);
}

DisplayObjContainer* ContainerParent(const DisplayObjectBase* o)
{
    return o->Parent && (o->Parent->Flags & DisplayObjectBase::Flag_Container)
               ? static_cast<DisplayObjContainer*>(o->Parent)
               : nullptr;
}

// The movie that lists o's detached node. A shape whose parent died has no interactive ancestor
// left, but still belongs to its root's movie.
MovieImpl* DetachedListOf(const DisplayObject* o)
{
    if (MovieImpl* movie = o->FindMovieImpl()) return movie;
    return o->ScriptRoot ? o->ScriptRoot->GetMovieImpl() : nullptr;
}

Matrix3x4 Translation3D(float x, float y)
{
    Matrix3x4 m;
    m.M[0][3] = x;
    m.M[1][3] = y;
    return m;
}

} // namespace

// ---- matrices under a scroll rectangle

Matrix2x4 DisplayObject::GetMatrix() const
{
    // Under a scroll rectangle the node's own matrix is shifted by the window's corner, so the
    // unshifted one is answered from the record.
    return ScrollRect ? TopRows(ScrollRect->SavedMatrix) : GetOwnMatrix();
}

Matrix3x4 DisplayObject::GetMatrix3D() const
{
    return ScrollRect ? ScrollRect->SavedMatrix : GetOwnMatrix3D();
}

// With a scroll rectangle the record keeps m as given, while the node gets m with a shift by
// (-left, -top) applied first. The window's drawing moves the opposite way, since it hangs on the
// shifted node. With Rect {10, 20, 110, 70} and m a move by (100, 0), the node moves by (90, -20)
// and the window by (10, 20), so its corner lands at (100, 0) in the parent, where m puts the
// origin.
void DisplayObject::SetMatrix(const Matrix2x4& m)
{
    if (!ScrollRect)
    {
        DisplayObjectBase::SetMatrix(m);
        return;
    }
    ScrollRect->SavedMatrix = Matrix3x4(m);
    const float left = float(ScrollRect->Rect[0]), top = float(ScrollRect->Rect[1]);
    Matrix2x4 shifted = m;
    shifted.Prepend(Matrix2x4::Translation(-left, -top));
    DisplayObjectBase::SetMatrix(shifted);
    if (TreeNode* mask = ScrollRect->MaskDrawing ? ScrollRect->MaskDrawing->GetContainer() : nullptr)
        mask->SetMatrix(Matrix2x4::Translation(left, top));
}

void DisplayObject::SetMatrix3D(const Matrix3x4& m)
{
    if (!ScrollRect)
    {
        DisplayObjectBase::SetMatrix3D(m);
        return;
    }
    ScrollRect->SavedMatrix = m;
    ScrollRect->Saved3D = 1;
    const float left = float(ScrollRect->Rect[0]), top = float(ScrollRect->Rect[1]);
    Matrix3x4 shifted;
    shifted.SetToMultiply(m, Translation3D(-left, -top));
    DisplayObjectBase::SetMatrix3D(shifted);
    if (TreeNode* mask = ScrollRect->MaskDrawing ? ScrollRect->MaskDrawing->GetContainer() : nullptr)
        mask->SetMatrix3D(Translation3D(left, top));
}

// ---- masks

DisplayObject* DisplayObject::GetMask() const
{
    // MaskLink serves both directions: on a masked object it points to the mask, on a mask to the
    // object it masks. DFlag_UsedAsMask tells which, so test it before reading the link.
    return IsUsedAsMask() ? nullptr : MaskLink;
}

// Undoes the old relation in whichever role this object has, frees the new mask from its previous
// owner, then moves the mask's node into this node's mask slot. With reattachOld false the old
// mask's node stays out of the render tree.
void DisplayObject::SetMask(DisplayObject* mask, bool reattachOld)
{
    Ptr<TreeNode> node(GetRenderNode());
    // Setting the same mask again releases it below before it is attached anew; this reference
    // keeps it alive in between.
    Ptr<DisplayObject> keep(mask);
    ClearClipDepth();
    if (mask)
    {
        // A scroll rectangle occupies the same mask slot, so it has to go first. SetScrollRect
        // calls SetMask only with null, which skips this branch, so the two do not recurse
        // endlessly.
        SetScrollRect(nullptr);
        mask->ClearClipDepth();
    }
    if (MaskLink)
    {
        if (!IsUsedAsMask())
        {
            DisplayObject* old = MaskLink;
            if (old->GetMask()) old->SetMask(nullptr, true);
            old->DisplayFlags &= ~DFlag_UsedAsMask;
            old->MaskLink = nullptr;
            if (node) node->SetMaskNode(nullptr);
            old->ReattachRenderNode(reattachOld);
        }
        else if (DisplayObject* owner = MaskLink)
            owner->SetMask(nullptr, true);
    }
    // A mask serves one object at a time. Its former owner lets go first, which also reattaches
    // the node, so the detach below can record its ordinary matrix.
    if (mask && mask->IsUsedAsMask() && mask->MaskLink) mask->MaskLink->SetMask(nullptr, true);
    // Gives up the reference taken when the mask was attached. MaskLink is cleared first so that
    // nothing Release sets off can reach the old mask through it.
    if (MaskLink && !IsUsedAsMask())
    {
        DisplayObject* old = MaskLink;
        MaskLink = nullptr;
        old->Release();
    }
    Ptr<TreeNode> q;
    // The node comes back counted, hence Adopt. Null means the mask contains this object, has no
    // node, or its record could not be allocated; this object then ends up with no mask, as the
    // old one is already gone.
    if (mask && node) q.Adopt(mask->DetachRenderNode(node.GetPtr()));
    if (node) node->SetMaskNode(q.GetPtr());
    DisplayFlags &= ~DFlag_UsedAsMask;
    if (q)
    {
        // Only the masked side counts a reference; the mask's link back is a plain pointer, so the
        // pair forms no reference cycle.
        mask->AddRef();
        MaskLink = mask;
        mask->SetMaskOwner(this);
    }
    else
        MaskLink = nullptr;
}

void DisplayObject::SetMaskOwner(DisplayObject* owner)
{
    // Both roles share MaskLink. Overwriting it while it still points to this object's own mask
    // would lose that mask's counted reference.
    if (GetMask()) SetMask(nullptr, true);
    MaskLink = owner;
    if (owner)
        DisplayFlags |= DFlag_UsedAsMask;
    else
        DisplayFlags &= ~DFlag_UsedAsMask;
}

// Takes the node out of its container, saves what ReattachRenderNode needs and returns the node
// with a reference for the caller. The climb starts at maskedNode itself, so an object given as
// its own mask is refused too.
TreeNode* DisplayObject::DetachRenderNode(TreeNode* maskedNode)
{
    NoteGeometryChange();
    TreeNode* q = GetRenderNode();
    if (!q) return nullptr;
    // An object cannot mask something inside itself.
    for (TreeNode* n = maskedNode; n; n = n->GetParent())
        if (n == q) return nullptr;
    // A node already detached keeps the matrix, former parent and list entry from the first time;
    // recording again would save the detached state as the one to go back to.
    const bool wasDetached = Flags & Flag_NodeDetached;
    if (!DetachedMatrix && !(DetachedMatrix = NewMovieClipRecord<DetachedMatrixData>(this))) return nullptr;
    Ptr<TreeNode> hold(q);
    TreeNode* p = q->GetParent();
    if (!wasDetached)
    {
        DetachedMatrix->SavedMatrix = q->GetMatrix();
        DetachedMatrix->Saved3D = q->GetReadOnlyData()->Is3D() ? 1 : 0;
        q->SetFormerParent(p);
        if (DisplayObjContainer* parent = ContainerParent(this))
        {
            DisplayList& list = parent->GetDisplayList();
            const int32_t index = list.FindDisplayIndex(this);
            if (index >= 0) list.RemoveFromRenderTree(parent, uint32_t(index));
        }
        // An object not yet on a display list (a fresh bitmap or shape) has no interactive ancestor,
        // but its movie must still keep the node's matrix in step once it is added.
        if (MovieImpl* movie = DetachedListOf(this))
            movie->AddDetachedNode(static_cast<DisplayObject*>(ContainerParent(this)), p, this);
        Flags |= Flag_NodeDetached;
    }
    q->AddRef();
    return q;
}

// Undoes DetachRenderNode. The movie's entry is taken even when reinsert is false, so the movie
// stops tracking the node either way.
void DisplayObject::ReattachRenderNode(bool reinsert)
{
    if (!(Flags & Flag_NodeDetached)) return;
    NoteGeometryChange();
    Ptr<TreeNode> node(GetRenderNode());
    DetachedMatrixData* saved = DetachedMatrix;
    DetachedMatrix = nullptr;
    Flags &= ~Flag_NodeDetached;
    if (node && saved)
    {
        if (saved->Saved3D)
            node->SetMatrix3D(saved->SavedMatrix);
        else
        {
            node->ResetMatrix();
            node->SetMatrix(TopRows(saved->SavedMatrix));
        }
    }
    FreeMovieClipRecord(saved);
    DetachedNodeEntry entry;
    if (MovieImpl* movie = DetachedListOf(this)) entry = movie->TakeDetachedNode(this);
    // The parent comes from the movie's entry and is held for the call. If the object has left
    // that parent's list, the index is negative and the node stays out of the tree.
    Ptr<DisplayObject> parent(entry.Parent.Get());
    if (reinsert && parent && (parent->Flags & Flag_Container))
    {
        auto* container = static_cast<DisplayObjContainer*>(parent.GetPtr());
        DisplayList& list = container->GetDisplayList();
        const int32_t index = list.FindDisplayIndex(this);
        if (index >= 0) list.AddToRenderTree(container, uint32_t(index));
    }
    if (node) node->SetFormerParent(nullptr);
}

void DisplayObject::ClearClipDepth()
{
    if (ClipDepth == 0) return;
    NoteGeometryChange();
    DisplayObjContainer* parent = ContainerParent(this);
    const int32_t index = parent ? parent->GetDisplayList().FindDisplayIndex(this) : -1;
    if (index < 0)
    {
        ClipDepth = 0;
        return;
    }
    // Out and back in, so that the node no longer groups the following depths.
    DisplayList& list = parent->GetDisplayList();
    // Removal runs while ClipDepth still has the value the tree's grouping reflects; only the
    // second insertion may see zero.
    list.RemoveFromRenderTree(parent, uint32_t(index));
    ClipDepth = 0;
    list.AddToRenderTree(parent, uint32_t(index));
}

DetachedNodeEntry MovieImpl::TakeDetachedNode(const DisplayObject* object)
{
    for (size_t i = 0; i < DetachedNodes.GetSize(); ++i)
    {
        if (DetachedNodes[i].Object.GetPtr() != object) continue;
        // Copied before RemoveAt, which takes the element out of the array.
        DetachedNodeEntry entry = DetachedNodes[i];
        DetachedNodes.RemoveAt(i);
        return entry;
    }
    return {};
}

void MovieImpl::RetargetDetachedNode(const DisplayObject* object, DisplayObject* newParent)
{
    ReplaceDetachedParentNode(object, newParent ? newParent->GetRenderNode() : nullptr);
}

// ---- scroll rectangle

void DisplayObject::SetScrollRect(const double* rect)
{
    // rect is {left, top, right, bottom}; null removes the window. A new window is built in a
    // fixed order: allocate, undo the old window, record the bare matrix, draw, then shift the
    // node and hang the mask.
    NoteGeometryChange();
    if (rect)
    {
        // A mask (or a raised node) keeps no window; asked first, since removing this object's own
        // mask would also end its role as a mask.
        if (Flags & Flag_NodeDetached) return;
        SetMask(nullptr, true);
    }
    Ptr<TreeNode> node(GetRenderNode());
    if (!node) return;
    ScrollRectData* record = ScrollRect;
    Ptr<DrawingContext> drawing;
    if (rect)
    {
        // Everything that can fail comes first: a refusal leaves the object as it was.
        if (!record && !(record = NewMovieClipRecord<ScrollRectData>(this))) return;
        MovieImpl* movie = FindMovieImpl();
        if (movie) drawing.Adopt(movie->CreateDrawingContext());
        if (!drawing)
        {
            // Only a record made by this call is freed; an existing one still serves the old
            // window.
            if (record != ScrollRect) FreeMovieClipRecord(record);
            return;
        }
    }
    // The old shift must come off before the matrix is saved below. With left 10 and the object at
    // x 100 the node stands at 90; saving that would shift the object again with the next
    // rectangle.
    if (ScrollRect)
    {
        node->SetMaskNode(nullptr);
        if (ScrollRect->Saved3D)
            node->SetMatrix3D(ScrollRect->SavedMatrix);
        else
        {
            node->ResetMatrix();
            node->SetMatrix(TopRows(ScrollRect->SavedMatrix));
        }
    }
    if (!rect)
    {
        if (record)
        {
            if (record->MaskDrawing) record->MaskDrawing->Release();
            FreeMovieClipRecord(record);
        }
        ScrollRect = nullptr;
        return;
    }
    if (node->GetReadOnlyData()->Flags & Render::NodeFlag_HasMask) node->SetMaskNode(nullptr);
    for (int i = 0; i < 4; ++i)
        record->Rect[i] = rect[i];
    record->SavedMatrix = node->GetMatrix();
    record->Saved3D = node->GetReadOnlyData()->Is3D() ? 1 : 0;
    if (record->MaskDrawing) record->MaskDrawing->Release();
    record->MaskDrawing = drawing.GetPtr();
    drawing->AddRef();
    // The window is drawn from (0, 0), so {10, 20, 110, 70} gives 100 by 50; its offset comes from
    // the matrix that SetMatrix puts on the container.
    const float w = float(rect[2] - rect[0]), h = float(rect[3] - rect[1]);
    drawing->BeginSolidFill(0xFFFFFFFFu);
    drawing->MoveTo(0, 0);
    drawing->LineTo(w, 0);
    drawing->LineTo(w, h);
    drawing->LineTo(0, h);
    drawing->EndFill();
    drawing->UpdateRenderTree();
    // Must precede the matrix calls, which shift the node and place the window only when
    // ScrollRect is set.
    ScrollRect = record;
    if (record->Saved3D)
        SetMatrix3D(record->SavedMatrix);
    else
        SetMatrix(TopRows(record->SavedMatrix));
    node->SetMaskNode(drawing->GetContainer());
}

// Cuts r to the window as m transforms it, then measures the result from the window's corner. With
// m the identity, Rect {10, 20, 110, 70} and r {0, 0, 200, 40}, the cut is {10, 20, 110, 40} and
// the answer {0, 0, 100, 20}.
RectF DisplayObject::ClipBoundsToScrollRect(const RectF& r, const Matrix2x4& m) const
{
    if (!ScrollRect) return r;
    const float left = float(ScrollRect->Rect[0]), top = float(ScrollRect->Rect[1]);
    const RectF window =
        m.EncloseTransform(RectF{left, top, float(ScrollRect->Rect[2]), float(ScrollRect->Rect[3])});
    // Rectangles that only touch still overlap; disjoint ones give the zero rectangle.
    RectF cut{std::max(r.x1, window.x1), std::max(r.y1, window.y1), std::min(r.x2, window.x2),
              std::min(r.y2, window.y2)};
    if (cut.x1 > cut.x2 || cut.y1 > cut.y2) cut = RectF{};
    return {cut.x1 - left, cut.y1 - top, cut.x2 - left, cut.y2 - top};
}

bool DisplayObject::TransformPointToLocalClipped(PointF* out, PointF p, bool ownMatrixOnly,
                                                 const Matrix2x4* m) const
{
    if (!ScrollRect)
    {
        TransformPointToLocal(out, p, ownMatrixOnly, m);
        return true;
    }
    // q is measured from the window's corner, out from the content's origin. For Rect {10, 20,
    // 110, 70}, q (100, 50) gives out (110, 70) and true, as the edges count as inside; q (101,
    // 50) gives false, with out still written.
    PointF q;
    TransformPointToLocal(&q, p, ownMatrixOnly, m);
    const double* r = ScrollRect->Rect;
    *out = {float(q.x + r[0]), float(q.y + r[1])};
    return !(q.x < 0 || q.y < 0 || q.x > r[2] - r[0] || q.y > r[3] - r[1]);
}

// ---- scale-9 grid

RectF DisplayObject::GetScale9Grid()
{
    TreeNode* node = GetRenderNode();
    const Render::State* s = node ? node->GetState(Render::State_Scale9) : nullptr;
    return s ? s->GetData<Render::Scale9GridState>()->Rect : RectF{};
}

void DisplayObject::SetScale9Grid(const RectF& r)
{
    NoteGeometryChange();
    Ptr<TreeNode> node(GetRenderNode());
    if (node) node->SetScale9Grid(r);
    PropagateScale9GridExists();
}

// At each step m maps this object's space into r's: a shape at x 5 in a gridless sprite at x 100
// reaches the grandparent with a move by 105. The object's own grid is not considered. The caller
// owns the result; null means no ancestor has a grid.
Render::Scale9GridInfo* DisplayObject::CreateScale9GridInfo() const
{
    // Shapes take their grid from the nearest ancestor with a non-empty one.
    Matrix2x4 m = GetMatrix();
    for (DisplayObjectBase* r = Parent; r; r = r->Parent)
    {
        const Render::State* s = r->RenderNode ? r->RenderNode->GetState(Render::State_Scale9) : nullptr;
        const RectF grid = s ? s->GetData<Render::Scale9GridState>()->Rect : RectF{};
        if (grid.x1 < grid.x2 && grid.y1 < grid.y2)
            return new Render::Scale9GridInfo(grid, r->GetMatrix(), m, r->GetRectBounds(Matrix2x4::Identity));
        m.Append(r->GetMatrix());
    }
    return nullptr;
}

// ---- blend mode, filters and cache-as-bitmap

uint8_t DisplayObject::GetBlendMode() const
{
    // Reads the RenderNode field instead of calling GetRenderNode, so a query makes no node; until
    // one exists the stored field answers.
    if (!RenderNode) return BlendMode;
    const Render::State* s = RenderNode->GetState(Render::State_BlendMode);
    return s ? uint8_t(s->Data) : 0;
}

void DisplayObject::SetBlendMode(uint8_t mode)
{
    Ptr<TreeNode> node(GetRenderNode());
    // Normal (1) is drawn as no blend state at all.
    if (node) node->SetBlendMode(mode == 1 ? 0 : mode);
    // The field keeps the mode as given, 1 included, whatever the node was told.
    BlendMode = mode;
}

const Render::FilterSet* DisplayObject::GetFilters() const
{
    const Render::State* s = RenderNode ? RenderNode->GetState(Render::State_Filters) : nullptr;
    return s ? s->GetData<Render::FilterSet>() : nullptr;
}

void DisplayObject::SetFilters(const Render::FilterSet* filters)
{
    // The node keeps its own copy; null or a set without filters removes them.
    Ptr<TreeNode> node(GetRenderNode());
    if (node) node->SetFilters(filters);
}

bool DisplayObject::GetCacheAsBitmap() const
{
    const Render::FilterSet* set = GetFilters();
    return set && set->GetCacheAsBitmap();
}

void DisplayObject::SetCacheAsBitmap(bool on)
{
    Ptr<TreeNode> node(GetRenderNode());
    if (const Render::FilterSet* set = GetFilters())
    {
        if (on == set->GetCacheAsBitmap()) return;
        Ptr<Render::FilterSet> copy;
        // The set found belongs to the node's state, so the flag is changed in a copy that
        // SetFilters then hands back.
        copy.Adopt(set->Clone(false));
        if (!copy) return;
        copy->SetCacheAsBitmap(on);
        SetFilters(copy.GetPtr());
        return;
    }
    // Without a filter set the flag is already off, so only switching it on needs a new set to
    // carry it.
    if (!on) return;
    Ptr<Render::FilterSet> set;
    set.Adopt(new Render::FilterSet());
    if (!set) return;
    set->SetCacheAsBitmap(true);
    SetFilters(set.GetPtr());
}

// ---- renderer options

void DisplayObject::SetInvertedMask(bool inverted)
{
    // The renderer options are kept in the node alone, so the setters make one, while the getters
    // answer false, zero or an empty string without one.
    Ptr<TreeNode> node(GetRenderNode());
    if (node) node->SetInvertedMask(inverted);
}

bool DisplayObject::GetInvertedMask() const
{
    return RenderNode && RenderNode->GetInvertedMask();
}

void DisplayObject::SetBatchingDisabled(bool disabled)
{
    Ptr<TreeNode> node(GetRenderNode());
    if (node) node->DisableBatching(disabled);
}

bool DisplayObject::IsBatchingDisabled() const
{
    return RenderNode && RenderNode->IsBatchingDisabled();
}

void DisplayObject::SetRendererFloat(float f)
{
    Ptr<TreeNode> node(GetRenderNode());
    if (node) node->SetRendererFloat(f);
}

float DisplayObject::GetRendererFloat() const
{
    return RenderNode ? RenderNode->GetRendererFloat() : 0.0f;
}

void DisplayObject::SetRendererString(const String& s)
{
    Ptr<TreeNode> node(GetRenderNode());
    if (node) node->SetRendererString(s);
}

String DisplayObject::GetRendererString() const
{
    return RenderNode ? RenderNode->GetRendererString() : String();
}

} // namespace Lodestone::Fx

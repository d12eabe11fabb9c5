#include "fx/as3/AvmDisplayObjContainerBinding.h"

#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"

#include <cstring>
#include <utility>

namespace Lodestone::Fx::AS3
{

namespace
{

// How often addChild takes a child from a former parent whose removed listeners keep moving it.
constexpr int MaxRemovalPasses = 16;

bool IsInteractive(const DisplayObjectBase* object)
{
    return object->Flags & DisplayObjectBase::Flag_Interactive;
}

// An interactive child that is on the play list follows its new place in the tree.
void RelinkWhenPlaying(DisplayObject* child)
{
    if (!IsInteractive(child)) return;
    auto* interactive = static_cast<InteractiveObject*>(child);
    if (interactive->IsInPlayList()) RelinkPlayListEntry(interactive);
}

// The child no longer follows the timeline's placement records.
void LeaveTimeline(DisplayObject* child)
{
    child->SetAcceptAnimMoves(false);
    child->CreateFrame = -1;
}

} // namespace

void InsertFront(DisplayObjectList* list, DisplayObject* object)
{
    if (!list->PushBack(Ptr<DisplayObject>(object))) return;
    // The array moves its elements as bytes; a counted pointer is one word.
    const uint64_t n = list->GetSize();
    Ptr<DisplayObject>* data = list->GetDataPtr();
    alignas(Ptr<DisplayObject>) unsigned char last[sizeof(Ptr<DisplayObject>)];
    std::memcpy(last, static_cast<void*>(data + n - 1), sizeof(last));
    std::memmove(static_cast<void*>(data + 1), static_cast<const void*>(data), size_t(n - 1) * sizeof(last));
    std::memcpy(static_cast<void*>(data), last, sizeof(last));
}

AvmDisplayObjContainerBinding::AvmDisplayObjContainerBinding(DisplayObjContainer* object)
    : AvmInteractiveObjBinding(object)
{
}

DisplayObjContainer* AvmDisplayObjContainerBinding::GetContainer() const
{
    return static_cast<DisplayObjContainer*>(pDispObj);
}

// ---- Display-list operations

void AvmDisplayObjContainerBinding::AddChild(DisplayObject* child)
{
    DisplayObjContainer* owner = GetContainer();
    const uint32_t n = owner->GetNumChildren();
    if (child->Parent == owner && n)
    {
        SetChildIndex(child, n - 1);
        return;
    }
    AddChildAt(child, n);
}

void AvmDisplayObjContainerBinding::AddChildAt(DisplayObject* child, uint32_t index)
{
    DisplayObjContainer* owner = GetContainer();
    if (!child) return;
    Ptr<DisplayObject> hold(child);
    Ptr<DisplayObject> self(owner);
    DisplayList& list = owner->GetDisplayList();
    // The former parent's removed listeners may move the child again, even here or above this
    // container: every pass starts from where the child is now. A listener that moves it on every
    // removal leaves it where it put it last.
    for (int pass = 0;; ++pass)
    {
        // An object cannot hold itself or an ancestor: the tree would close into a loop.
        if (child == pDispObj || DisplayObjectBase::IsAncestor(child, owner)) return;
        if (child->Parent == owner && list.FindDisplayIndex(child) >= 0)
        {
            const uint32_t n = list.GetCount();
            SetChildIndex(child, index < n ? index : n - 1);
            return;
        }
        DisplayObjectBase* former = child->Parent;
        if (!former) break;
        if (pass == MaxRemovalPasses) return;
        // The former parent's binding removes it with the removed events; a container without one
        // just lets it go.
        auto* container = (former->Flags & DisplayObjectBase::Flag_Container)
                              ? static_cast<DisplayObjContainer*>(former)
                              : nullptr;
        AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(former);
        const bool removed = binding && binding->RemoveChildObject(child);
        if (!removed && container)
        {
            const int32_t at = container->GetDisplayList().FindDisplayIndex(child);
            if (at >= 0) container->GetDisplayList().RemoveEntryAtIndex(container, uint32_t(at));
        }
        // Put back into the same parent by a listener: the next pass takes it out again.
        if (child->Parent == former && !(container && container->GetDisplayList().FindDisplayIndex(child) >= 0))
            child->Parent = nullptr;
    }
    // A removed-event listener may have changed this list.
    const uint32_t n = list.GetCount();
    const uint32_t target = index < n ? index : n;
    list.AddEntryAtIndex(owner, target, child);
    list.SetScriptOrdered();

    if (child->Flags & (DisplayObjectBase::Flag_UnloadEventSent | DisplayObjectBase::Flag_Unloaded))
    {
        child->Flags &=
            uint16_t(~(DisplayObjectBase::Flag_UnloadEventSent | DisplayObjectBase::Flag_Unloaded));
        if ((child->Flags & DisplayObjectBase::Flag_Container) && !child->Parent)
        {
            auto* container = static_cast<DisplayObjContainer*>(child);
            child->Depth = -1;
            if (!container->IsInPlayList()) container->AddToPlayList();
            const bool onList = (container->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList) &&
                                !(container->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList);
            const int status = container->CheckAdvanceStatus(onList);
            if (status > 0)
                container->AddToOptimizedPlayList();
            else if (status < 0)
                container->InteractiveFlags |= InteractiveObject::IFlag_LeaveOptPlayList;
        }
    }
    child->Parent = owner;
    child->Depth = -1;
    RelinkWhenPlaying(child);
    if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child)) binding->OnAdded(false);
    if (child->ScrollRect)
    {
        double rect[4];
        std::memcpy(rect, child->ScrollRect->Rect, sizeof(rect));
        child->SetScrollRect(rect);
    }
}

Ptr<DisplayObject> AvmDisplayObjContainerBinding::RemoveChildAt(uint32_t index)
{
    DisplayObjContainer* owner = GetContainer();
    DisplayList& list = owner->GetDisplayList();
    if (index >= list.GetCount()) return nullptr;
    Ptr<DisplayObject> self(owner);
    Ptr<DisplayObject> child(list.GetDisplayObject(index));
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child.GetPtr());
    if (binding) binding->DispatchRemoved(false);
    // The listeners may have moved or removed the child.
    const int32_t at = list.FindDisplayIndex(child.GetPtr());
    if (at < 0) return child;
    if (binding && child->ClipDepth != 0) child->ClearClipDepth();
    if (child->Flags & DisplayObjectBase::Flag_TopmostLevel)
        if (MovieImpl* movie = GetMovieImpl()) movie->RemoveTopmostLevelCharacter(child.GetPtr());
    list.RemoveEntryAtIndex(owner, uint32_t(at));
    list.SetScriptOrdered();
    child->Parent = nullptr;
    // Off the list, the child and what it holds can no longer keep the keyboard focus.
    if (MovieImpl* movie = GetMovieImpl()) movie->DropFocusWithin(child.GetPtr());
    RelinkWhenPlaying(child.GetPtr());
    if (child->DisplayFlags & DFlag_PlacedByTimeline)
    {
        child->DisplayFlags &= uint16_t(~DFlag_PlacedByTimeline);
        LeaveTimeline(child.GetPtr());
        child->Depth = -1;
        if (binding) binding->UnpinAS3Obj();
    }
    return child;
}

Ptr<DisplayObject> AvmDisplayObjContainerBinding::RemoveChild(DisplayObject* child)
{
    const int32_t at = GetContainer()->GetDisplayList().FindDisplayIndex(child);
    return at < 0 ? Ptr<DisplayObject>() : RemoveChildAt(uint32_t(at));
}

bool AvmDisplayObjContainerBinding::RemoveChildObject(DisplayObject* child)
{
    return bool(RemoveChild(child));
}

bool AvmDisplayObjContainerBinding::SetChildIndex(DisplayObject* child, uint32_t index)
{
    DisplayObjContainer* owner = GetContainer();
    DisplayList& list = owner->GetDisplayList();
    const int32_t at = list.FindDisplayIndex(child);
    if (index >= list.GetCount() || at < 0) return false;
    Ptr<DisplayObject> hold(child);
    LeaveTimeline(child);
    child->Depth = -1;
    if (uint32_t(at) != index)
    {
        list.RemoveEntryAtIndex(owner, uint32_t(at));
        list.AddEntryAtIndex(owner, index, child);
        child->Parent = owner;
    }
    list.SetScriptOrdered();
    return true;
}

bool AvmDisplayObjContainerBinding::SwapChildrenAt(uint32_t a, uint32_t b)
{
    DisplayObjContainer* owner = GetContainer();
    DisplayList& list = owner->GetDisplayList();
    if (a >= list.GetCount() || b >= list.GetCount()) return false;
    if (!list.SwapEntries(owner, a, b)) return false;
    Ptr<DisplayObject> first(list.GetDisplayObject(a)), second(list.GetDisplayObject(b));
    LeaveTimeline(first.GetPtr());
    LeaveTimeline(second.GetPtr());
    list.SetScriptOrdered();
    RelinkWhenPlaying(first.GetPtr());
    if (second != first) RelinkWhenPlaying(second.GetPtr());
    return true;
}

bool AvmDisplayObjContainerBinding::SwapChildren(DisplayObject* a, DisplayObject* b)
{
    const DisplayList& list = GetContainer()->GetDisplayList();
    const int32_t i = list.FindDisplayIndex(a), j = list.FindDisplayIndex(b);
    if (i < 0 || j < 0) return false;
    return SwapChildrenAt(uint32_t(i), uint32_t(j));
}

Object* AvmDisplayObjContainerBinding::GetChildAt(uint32_t index)
{
    DisplayObject* child = GetContainer()->GetDisplayObject(index);
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child);
    if (!binding) return nullptr;
    binding->CreateASInstanceIfNeeded(true);
    Object* object = binding->GetAS3Obj();
    if (object) object->AddRef();
    return object;
}

// ---- Events and play list

void AvmDisplayObjContainerBinding::DispatchToSubtree(BindingEvent event, bool recurse)
{
    Ptr<DisplayObject> self(pDispObj);
    AvmDisplayObjBinding::DispatchToSubtree(event, recurse);
    if (!recurse) return;
    DisplayList& list = GetContainer()->GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        Ptr<DisplayObject> child(list.GetDisplayObject(i));
        if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child.GetPtr()))
            binding->DispatchToSubtree(event, true);
        // A listener may have moved the child: go on after its new place; stop once it left.
        const int32_t at = list.FindDisplayIndex(child.GetPtr());
        if (at < 0) return;
        i = uint32_t(at);
    }
}

InteractiveObject* AvmDisplayObjContainerBinding::GetNextPlayListChild(const DisplayObject* child) const
{
    const DisplayObjContainer* owner = GetContainer();
    if ((owner->Flags & (DisplayObjectBase::Flag_UnloadEventSent | DisplayObjectBase::Flag_Unloaded)) ||
        owner->Depth < -1)
        return nullptr;
    const DisplayList& list = owner->GetDisplayList();
    const int32_t at = list.FindDisplayIndex(child);
    if (at < 0) return nullptr;
    for (uint32_t i = uint32_t(at) + 1; i < list.GetCount(); ++i)
    {
        DisplayObject* next = list.GetDisplayObject(i);
        if (IsInteractive(next) && static_cast<InteractiveObject*>(next)->IsInPlayList())
            return static_cast<InteractiveObject*>(next);
    }
    return nullptr;
}

void RelinkPlayListEntry(InteractiveObject* p)
{
    MovieImpl* movie = p->GetMovieImpl();
    if (!movie || !p->IsInPlayList()) return;
    // The block: p and the run of its descendants just before it.
    InteractiveObject* first = p;
    while (first->PlayPrev && DisplayObjectBase::IsAncestor(p, first->PlayPrev))
        first = first->PlayPrev;
    InteractiveObject* before = first->PlayPrev;
    InteractiveObject* after = p->PlayNext;
    // A walk that stands on the block goes on where the block was.
    for (InteractiveObject* o = first;; o = o->PlayNext)
    {
        if (movie->PlayListCursor == o) movie->PlayListCursor = after;
        if (o == p) break;
    }
    if (before)
        before->PlayNext = after;
    else
        movie->PlayListHead = after;
    if (after) after->PlayPrev = before;
    first->PlayPrev = nullptr;
    p->PlayNext = nullptr;

    InteractiveObject* anchor = nullptr;
    if (DisplayObjectBase* parent = p->Parent; parent && IsInteractive(parent))
        if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(parent))
            // Only container bindings answer the container view (no cross cast on every add).
            if (AvmDisplayObjContainer* view = binding->ToAvmDisplayObjContainer())
                anchor = static_cast<AvmDisplayObjContainerBinding*>(view)->GetNextPlayListChild(p);
    if (anchor)
    {
        first->PlayPrev = anchor;
        p->PlayNext = anchor->PlayNext;
        if (anchor->PlayNext) anchor->PlayNext->PlayPrev = p;
        anchor->PlayNext = first;
    }
    else
    {
        InteractiveObject* head = movie->PlayListHead;
        p->PlayNext = head;
        if (head) head->PlayPrev = p;
        movie->PlayListHead = first;
    }
    movie->Flags |= MovieImpl::Flag_OptAdvListInvalid;
}

// ---- Collector walk

void AvmDisplayObjContainerBinding::VisitChildScriptObjects(RefCountCollector* collector, GcVisitor visitor)
{
    const DisplayList& list = GetContainer()->GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        DisplayObject* child = list.GetDisplayObject(i);
        AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child);
        if (!binding || !binding->IsPinned()) continue;
        // The list and the child's own script object are its only owners: it dies with this list.
        // The script object is not read: in the collector's last pass it may be freed already.
        if (child->GetRefCount() == 2) binding->VisitPinnedObject(collector, visitor);
    }
}

// ---- Point searches

bool AvmDisplayObjContainerBinding::GetChildrenUnderPoint(DisplayObjectList* list, Render::PointF p)
{
    DisplayObjContainer* owner = GetContainer();
    if (!owner->GetVisible()) return false;
    if (DisplayObject* mask = owner->GetMask();
        mask && !(mask->Flags & DisplayObjectBase::Flag_Unloaded) && mask->IsUsedAsMask())
    {
        // Into the mask's space: the container's world matrix, then the inverse of the mask's.
        Render::Matrix2x4 world, maskWorld;
        owner->GetWorldMatrix(&world);
        mask->GetWorldMatrix(&maskWorld);
        Render::PointF q = maskWorld.TransformByInverse(world.Transform(p));
        if (!mask->PointTestLocal(q, 3)) return false;
    }
    ArrayPOD<uint8_t> clip;
    owner->CalcClipHitMask(&clip, p);
    const uint64_t before = list->GetSize();
    const DisplayList& children = owner->GetDisplayList();
    // Children whose kept bounds miss the point are passed over: nothing of theirs lies there.
    const DisplayList::KeptBounds* kept = children.GetKeptBounds();
    for (uint32_t i = children.GetCount(); i-- > 0;)
    {
        if (DisplayList::Excluded(kept, children.GetEntry(i), i, p)) continue;
        DisplayObject* child = children.GetDisplayObject(i);
        if (!(child->Flags & DisplayObjectBase::Flag_DisplayObject) || !child->GetVisible()) continue;
        if (clip.GetSize() && (child->ClipDepth != 0 || (i < clip.GetSize() && clip[i] == 0))) continue;
        AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child);
        if (!binding) continue;
        const Render::PointF local = child->GetMatrix().TransformByInverse(p);
        binding->GetObjectsUnderPoint(list, local);
    }
    return list->GetSize() != before;
}

bool AvmDisplayObjContainerBinding::GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p)
{
    return GetChildrenUnderPoint(list, p);
}

// ---- The container view

namespace
{

// A mask is never hit, and a shape, bitmap or other leaf is hit only within its mask (containers and
// text fields test their masks themselves). p is in the parent's space.
bool MaskAdmits(DisplayObjContainer* parent, DisplayObject* child, Render::PointF p)
{
    if (child->IsUsedAsMask()) return false;
    if ((child->Flags & DisplayObjectBase::Flag_Container) ||
        child->GetType() == DisplayObjectBase::Type_TextField)
        return true;
    DisplayObject* mask = child->GetMask();
    if (!mask || (mask->Flags & DisplayObjectBase::Flag_Unloaded) || !mask->IsUsedAsMask()) return true;
    Render::Matrix2x4 world, maskWorld;
    parent->GetWorldMatrix(&world);
    mask->GetWorldMatrix(&maskWorld);
    return mask->PointTestLocal(maskWorld.TransformByInverse(world.Transform(p)), 1);
}

} // namespace

int AvmDisplayObjContainerBinding::FindTopMostMouseEntity(Render::PointF local, TopMostQuery* query,
                                                          const uint8_t* clipHitMask, uint32_t count)
{
    // The script's mouseEnabled and mouseChildren bits in the interactive flags.
    constexpr uint32_t MouseDisabled = 0x1000, MouseChildrenDisabled = 0x2000;
    DisplayObjContainer* owner = GetContainer();
    const DisplayList& list = owner->GetDisplayList();
    const bool anyHit = query->AnyHit;
    const bool ownsChildren = !anyHit && (owner->InteractiveFlags & MouseChildrenDisabled);
    const bool takesMouse = !(owner->InteractiveFlags & MouseDisabled);
    // The Stage and the main timeline take no hit of their own: their shapes, the main timeline's
    // drawing and the hits handed up to them let the pointer through to what lies below.
    const auto* stage = dynamic_cast<const AvmStage*>(owner->Parent);
    const bool takesNothing = !owner->Parent || (stage && stage->GetRootChild() == owner);
    const auto* ownStage = dynamic_cast<const AvmStage*>(owner);
    const DisplayObject* mainTimeline = ownStage ? ownStage->GetRootChild() : nullptr;
    for (uint32_t i = list.GetCount(); i-- > 0;)
    {
        DisplayObject* child = list.GetDisplayObject(i);
        if (child->ClipDepth != 0 || (i < count && clipHitMask[i] == 0)) continue;
        if (!MaskAdmits(owner, child, local)) continue;
        query->HandedUp = 0;
        if (ownsChildren) query->AnyHit = 1;
        const int found = child->GetTopMostMouseEntity(local, query);
        query->AnyHit = anyHit ? 1 : 0;
        const bool handedUp = query->HandedUp;
        query->HandedUp = 0;
        if (found != DisplayObjectBase::TopMost_Hit || !query->Result) continue;
        if (anyHit) return found;
        const InteractiveObject* hit = query->Result;
        if (mainTimeline && hit == mainTimeline) continue;
        // A shape child, or anything inside a container that keeps the mouse from its children, is
        // the container's own; an object that takes no mouse input hands its hit up to the first
        // container that does.
        const bool own = ownsChildren || hit == owner;
        if (!own && !handedUp && !(hit->InteractiveFlags & MouseDisabled)) return found;
        if (takesNothing) continue;
        query->HandedUp = takesMouse ? 0 : 1;
        query->Result = owner;
        return found;
    }
    query->Result = nullptr;
    return DisplayObjectBase::TopMost_NoChildHit;
}

void AvmDisplayObjContainerBinding::FillTabableArray(TabableArrayParams* params)
{
    // The tab order is the keyboard events' to refine: visible interactive children in display
    // order, containers through their own bindings.
    DisplayObjContainer* owner = GetContainer();
    for (uint32_t i = 0; i < owner->GetNumChildren(); ++i)
    {
        DisplayObject* child = owner->GetDisplayObject(i);
        if (!child || !child->GetVisible() || !IsInteractive(child)) continue;
        auto* object = static_cast<InteractiveObject*>(child);
        const bool wanted = object->IsTabEnabled() || (params->IncludeAll && object->IsFocusEnabled(2));
        if (wanted && object->TabIndex > 0 && !params->TabIndexed)
        {
            params->TabList->Clear();
            params->TabIndexed = 1;
        }
        if (wanted && (!params->TabIndexed || object->TabIndex > 0)) params->TabList->PushBack(object);
        // A container whose script turned tabChildren off keeps all of its children out.
        constexpr uint32_t TabChildrenDisabled = 0x8000;
        if ((child->Flags & DisplayObjectBase::Flag_Container) && !(object->InteractiveFlags & TabChildrenDisabled))
            static_cast<DisplayObjContainer*>(child)->FillTabableArray(params);
    }
}

// ---- Loaders and the Stage

void AvmLoaderBinding::UnbindFromParent()
{
    GetContainer()->GetDisplayList().Clear(GetContainer());
    AvmDisplayObjBinding::UnbindFromParent();
}

void AvmStageBinding::UnbindFromParent()
{
    GetContainer()->GetDisplayList().Clear(GetContainer());
    AvmDisplayObjBinding::UnbindFromParent();
}

bool AvmStageBinding::OnEvent(const EventId& event)
{
    enum : uint32_t
    {
        StageOnly = 0x1000023,
    };
    if (event.Id == StageOnly)
    {
        Object* object = GetAS3Obj();
        BindingRoot* root = GetBindingRoot();
        if (!object || !root) return false;
        SPtr<Object> keep(object);
        root->DispatchRuntimeEvent(*object, event, pDispObj);
        return true;
    }
    return AvmDisplayObjContainerBinding::OnEvent(event);
}

void AvmStageBinding::SetOrientation(const ASString& orientation)
{
    Orientation = String(orientation.ToCStr());
}

void AvmStageBinding::ChangeMouseCursorListeners(int32_t delta)
{
    // A removal without an add must not hide the event from the next listener.
    MouseCursorListeners = MouseCursorListeners + delta < 0 ? 0 : MouseCursorListeners + delta;
}

void AvmStageBinding::RequestRender()
{
    if (auto* root = dynamic_cast<MovieRoot*>(pDispObj->ScriptRoot)) root->SetRenderPending();
}

} // namespace Lodestone::Fx::AS3

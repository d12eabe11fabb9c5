/*
 * Supplies the default behaviour of display objects that take input, and keeps the movie's two
 * advance lists linked as objects join, leave, unload and die. Key and mouse records end in
 * OnEvent, while several focus and cursor questions go to the script binding and fall back to a
 * fixed answer without one. Focus groups are inherited up the parent chain and remembered on the
 * way. The list code shares heads, walk cursors and generation bits with the movie: an object
 * joins the play list before the optimized one and leaves them in the opposite order.
 */
#include "fx/core/InteractiveObject.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cassert>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::TreeContainer;
using Render::TreeNode;

InteractiveObject::InteractiveObject(MovieDef* def, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent,
                                     int32_t id)
    : DisplayObject(scriptRoot, parent, id), pMovieDef(def)
{
    // GetFocusGroupMask tests this flag on a parent before casting it to InteractiveObject.
    Flags |= Flag_Interactive;
}

InteractiveObject::~InteractiveObject()
{
    // The lists hold plain pointers, so an object that died while linked would leave its
    // neighbours or the movie's head dangling.
    RemoveFromPlayList();
    // A script may remove a dragged object without an unload and then drop it.
    if (MovieImpl* movie = GetMovieImpl()) movie->StopDragOf(this);
}

MovieImpl* InteractiveObject::GetMovieImpl() const
{
    // Found through the script root, not the parent chain, so an object taken off its parent still
    // reaches its movie.
    return ScriptRoot ? ScriptRoot->GetMovieImpl() : nullptr;
}

// ---- Replaced base operations

TreeNode* InteractiveObject::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    // GetRenderContainer casts the node to TreeContainer unchecked, so an override has to create a
    // container as well.
    return context.CreateTreeContainer();
}

uint8_t InteractiveObject::GetBlendMode() const
{
    if (!RenderNode) return BlendMode;
    const Render::State* s = RenderNode->GetState(Render::State_BlendMode);
    return s ? uint8_t(s->Data) : 0;
}

// Unlike the DisplayObject setter this makes no node. Without one the mode waits in BlendMode,
// where GetBlendMode finds it.
void InteractiveObject::SetBlendMode(uint8_t mode)
{
    // Normal (1) is drawn as no blend state at all.
    if (RenderNode) RenderNode->SetBlendMode(mode == 1 ? 0 : mode);
    BlendMode = mode;
}

MovieDef* InteractiveObject::GetResourceMovieDef() const
{
    return pMovieDef.GetPtr();
}

TreeContainer* InteractiveObject::GetRenderContainer()
{
    return static_cast<TreeContainer*>(GetRenderNode());
}

bool InteractiveObject::OnUnloading(bool mayRemove)
{
    (void)mayRemove;
    return true;
}

void InteractiveObject::OnEventUnload()
{
    // Set before leaving the lists: from here on AddToPlayList and the other insertions refuse the
    // object.
    Flags |= Flag_Unloaded;
    RemoveFromPlayList();
    if (MovieImpl* movie = GetMovieImpl())
    {
        movie->StopDragOf(this);
        movie->DropFocusOf(this);
    }
    DisplayObject::OnEventUnload();
}

void InteractiveObject::SetStateChangeFlags(uint8_t flags)
{
    // Only the low four bits are kept, at bits 16 to 19: 0x13 becomes 3 and is stored as 0x30000,
    // which GetStateChangeFlags shifts back to 3. The other flags stay untouched.
    InteractiveFlags = (InteractiveFlags & ~uint32_t(IFlag_StateChangeMask)) |
                       (uint32_t(flags & 0xF) << IFlag_StateChangeShift);
}

uint8_t InteractiveObject::GetStateChangeFlags() const
{
    return uint8_t((InteractiveFlags & IFlag_StateChangeMask) >> IFlag_StateChangeShift);
}

int InteractiveObject::RunPendingCallback()
{
    // The callback stays set after the call, so a second run calls it again.
    return PendingCallback ? PendingCallback(PendingCallbackArg) : 0;
}

// ---- Focus

AS3::AvmInteractiveObj* InteractiveObject::GetAvmIntObj() const
{
    return pBinding ? pBinding->ToAvmInteractiveObj() : nullptr;
}

AS3::AvmDisplayObjContainer* InteractiveObject::GetAvmObjContainer() const
{
    return pBinding ? pBinding->ToAvmDisplayObjContainer() : nullptr;
}

namespace
{

unsigned FocusGroupOf(const MovieImpl* movie, unsigned controller)
{
    return movie ? movie->GetControllerFocusGroup(controller) : 0;
}

} // namespace

bool InteractiveObject::IsFocusAllowed(MovieImpl* movie, unsigned controller)
{
    // One bit per focus group: with mask 5, group 2 is allowed (5 >> 2 is 1) and group 1 is not (5
    // >> 1 is 2, low bit clear). A missing movie counts as group 0.
    return (GetFocusGroupMask() >> FocusGroupOf(movie, controller)) & 1;
}

bool InteractiveObject::IsFocusAllowedUncached(MovieImpl* movie, unsigned controller)
{
    // An inherited mask is used but not stored on this object; ancestors may still cache theirs
    // through GetFocusGroupMask.
    uint16_t mask = FocusGroupMask;
    if (mask == 0)
    {
        // A parentless object with no mask of its own belongs to no group.
        if (!Parent || !(Parent->Flags & Flag_Interactive)) return false;
        mask = static_cast<InteractiveObject*>(Parent)->GetFocusGroupMask();
    }
    return (mask >> FocusGroupOf(movie, controller)) & 1;
}

bool InteractiveObject::IsTabEnabled() const
{
    AS3::AvmInteractiveObj* b = GetAvmIntObj();
    return b && b->IsTabEnabled();
}

bool InteractiveObject::IsFocusRectEnabled() const
{
    // If either bit is set the object decides for itself, and only both together mean yes. With
    // neither set the root movie is asked; the root itself, or an object without one, answers
    // true.
    if (InteractiveFlags & (IFlag_FocusRect | IFlag_FocusRectExplicit))
        return (InteractiveFlags & (IFlag_FocusRect | IFlag_FocusRectExplicit)) ==
               (IFlag_FocusRect | IFlag_FocusRectExplicit);
    InteractiveObject* root = GetASRootMovie();
    return root && root != this ? root->IsFocusRectEnabled() : true;
}

bool InteractiveObject::IsFocusEnabled(unsigned method) const
{
    AS3::AvmInteractiveObj* b = GetAvmIntObj();
    return b ? b->IsFocusEnabled(method) : true;
}

void InteractiveObject::OnFocusChange(bool gaining, InteractiveObject* otherObject, unsigned controller,
                                      unsigned method)
{
    if (AS3::AvmInteractiveObj* b = GetAvmIntObj())
        b->OnFocusChange(gaining, otherObject, controller, method);
}

void InteractiveObject::OnGettingFocus(unsigned controller, unsigned method)
{
    (void)controller, (void)method;
}

bool InteractiveObject::OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned method)
{
    (void)newFocus, (void)controller, (void)method;
    return true;
}

Render::RectF InteractiveObject::GetHitBounds() const
{
    return GetBounds(Matrix2x4::Identity);
}

bool InteractiveObject::CopyPhysicalProperties(const DisplayObjectBase* from)
{
    if (from->Geom) SetGeomData(*from->Geom);
    AS3::AvmInteractiveObj* b = GetAvmIntObj();
    return b && b->CopyPhysicalProperties(from);
}

void InteractiveObject::SetPause(bool paused)
{
    (void)paused;
}

uint32_t InteractiveObject::GetCursorType() const
{
    AS3::AvmInteractiveObj* b = GetAvmIntObj();
    return b ? b->GetCursorType() : 0;
}

void InteractiveObject::SetFocusGroupMask(uint16_t mask)
{
    // Zero returns the object to inheriting: the next GetFocusGroupMask climbs again.
    FocusGroupMask = mask;
}

uint16_t InteractiveObject::GetFocusGroupMask()
{
    // The recursion stops at the first nonzero mask or at a parent that is not interactive. Once
    // stored, the copy is not refreshed here when the ancestor's mask changes later; a result of
    // zero is looked up again next time.
    if (FocusGroupMask == 0 && Parent && (Parent->Flags & Flag_Interactive))
        FocusGroupMask = static_cast<InteractiveObject*>(Parent)->GetFocusGroupMask();
    return FocusGroupMask;
}

// ---- Input

bool InteractiveObject::OnKeyEvent(const EventId& event)
{
    return OnEvent(event);
}

bool InteractiveObject::OnCharInput(uint32_t character, unsigned keyboard)
{
    (void)character, (void)keyboard;
    return false;
}

bool InteractiveObject::OnMouseWheel(int delta)
{
    (void)delta;
    return false;
}

void InteractiveObject::OnMouseRecord(const EventId& record)
{
    OnEvent(record);
}

bool InteractiveObject::OfferEvent(const EventId& event)
{
    return OnEvent(event);
}

void InteractiveObject::OnKeyRecord(const EventId& record, uint32_t* handledFlags)
{
    (void)handledFlags;
    OnKeyEvent(record);
}

void InteractiveObject::SetPendingCallback(PendingCallbackFn function, void* argument)
{
    PendingCallback = function;
    PendingCallbackArg = argument;
}

bool InteractiveObject::UpdateNoAdvance08(bool visible)
{
    const MovieImpl* movie = GetMovieImpl();
    const uint32_t before = InteractiveFlags;
    if (!visible && movie && (movie->Flags & MovieImpl::Flag_NoInvisibleAdvance))
        InteractiveFlags |= IFlag_NoAdvance08;
    else
        InteractiveFlags &= ~uint32_t(IFlag_NoAdvance08);
    return before != InteractiveFlags;
}

int InteractiveObject::CheckAdvanceStatus(bool onOptimizedList)
{
    (void)onOptimizedList;
    return 0;
}

bool InteractiveObject::GetLabeledFrame(const char* label, uint32_t* out) const
{
    (void)label, (void)out;
    return false;
}

// ---- Play lists

void InteractiveObject::AddToPlayList()
{
    if ((Flags & (Flag_UnloadEventSent | Flag_Unloaded)) || Depth < -1) return;
    MovieImpl* movie = GetMovieImpl();
    if (!movie) return;
    assert(!IsInPlayList() && "already on the play list");
    InteractiveObject* head = movie->PlayListHead;
    if (head) head->PlayPrev = this;
    PlayNext = head;
    movie->PlayListHead = this;
}

void InteractiveObject::InsertToPlayListAfter(InteractiveObject* object)
{
    if ((Flags & (Flag_UnloadEventSent | Flag_Unloaded)) || Depth < -1) return;
    assert(!IsInPlayList() && "already on the play list");
    // The given object must already be on the list. The head needs no update, since this object
    // always lands behind another.
    PlayPrev = object;
    PlayNext = object->PlayNext;
    object->PlayNext = this;
    if (PlayNext) PlayNext->PlayPrev = this;
}

bool InteractiveObject::IsInPlayList() const
{
    // A sole entry has no neighbours, so only the movie's head shows that it is listed.
    if (PlayPrev || PlayNext) return true;
    MovieImpl* movie = GetMovieImpl();
    return movie && movie->PlayListHead == this;
}

void InteractiveObject::RemoveFromPlayList()
{
    MovieImpl* movie = GetMovieImpl();
    // The optimized links go first, because an object may be on that list only while it is on the
    // play list.
    if (InteractiveFlags & IFlag_InOptPlayList) UnlinkOptimized(movie);
    // A running walk already holds this object as its next one: it goes on past it.
    if (movie && movie->PlayListCursor == this) movie->PlayListCursor = PlayNext;
    if (PlayNext) PlayNext->PlayPrev = PlayPrev;
    if (PlayPrev)
        PlayPrev->PlayNext = PlayNext;
    else if (movie && movie->PlayListHead == this)
        movie->PlayListHead = PlayNext;
    PlayPrev = PlayNext = nullptr;
}

bool InteractiveObject::IsInOptimizedPlayList(const MovieImpl* movie) const
{
    if (!(InteractiveFlags & IFlag_InOptPlayList)) return false;
    const bool generation = InteractiveFlags & IFlag_OptPlayListGeneration;
    return generation == bool(movie->Flags2 & MovieImpl::Flag2_OptAdvListGeneration);
}

void InteractiveObject::AddToOptimizedPlayList()
{
    MovieImpl* movie = GetMovieImpl();
    if (!movie) return;
    // Already marked, or a rebuild is due: no links are touched, only a pending request to leave
    // is cancelled.
    if ((InteractiveFlags & IFlag_InOptPlayList) || (movie->Flags & MovieImpl::Flag_OptAdvListInvalid))
    {
        InteractiveFlags &= ~uint32_t(IFlag_LeaveOptPlayList);
        return;
    }
    if ((Flags & (Flag_UnloadEventSent | Flag_Unloaded)) || Depth < -1 || !IsInPlayList()) return;

    // Walks back to the nearest predecessor on the optimized list, which keeps both lists in the
    // same order. With play list A B C D and optimized list A D, adding C passes B, stops at A and
    // gives A C D. If none is found, the object becomes the head.
    InteractiveObject* q = PlayPrev;
    while (q && !q->IsInOptimizedPlayList(movie))
        q = q->PlayPrev;
    if (q)
    {
        OptPlayPrev = q;
        OptPlayNext = q->OptPlayNext;
        q->OptPlayNext = this;
    }
    else
    {
        OptPlayPrev = nullptr;
        OptPlayNext = movie->OptimizedPlayListHead;
        movie->OptimizedPlayListHead = this;
    }
    if (OptPlayNext) OptPlayNext->OptPlayPrev = this;

    InteractiveFlags |= IFlag_InOptPlayList;
    // Without the movie's current generation bit, IsInOptimizedPlayList would treat the object as
    // belonging to a dropped list.
    if (movie->Flags2 & MovieImpl::Flag2_OptAdvListGeneration)
        InteractiveFlags |= IFlag_OptPlayListGeneration;
    else
        InteractiveFlags &= ~uint32_t(IFlag_OptPlayListGeneration);
    InteractiveFlags &= ~uint32_t(IFlag_LeaveOptPlayList);
}

void InteractiveObject::RemoveFromOptimizedPlayList()
{
    if (InteractiveFlags & IFlag_InOptPlayList) UnlinkOptimized(GetMovieImpl());
}

void InteractiveObject::UnlinkOptimized(MovieImpl* movie)
{
    // A walk in progress is moved on before OptPlayNext is cleared below; otherwise it would lose
    // its way to the rest.
    if (movie && movie->OptPlayListCursor == this) movie->OptPlayListCursor = OptPlayNext;
    // While a rebuild is due, or for an earlier generation, the links belong to a list the movie
    // replaces: only this object's own state is cleared.
    if (movie && !(movie->Flags & MovieImpl::Flag_OptAdvListInvalid) && IsInOptimizedPlayList(movie))
    {
        if (OptPlayNext) OptPlayNext->OptPlayPrev = OptPlayPrev;
        if (OptPlayPrev)
            OptPlayPrev->OptPlayNext = OptPlayNext;
        else if (movie->OptimizedPlayListHead == this)
            movie->OptimizedPlayListHead = OptPlayNext;
    }
    InteractiveFlags &= ~uint32_t(IFlag_InOptPlayList | IFlag_LeaveOptPlayList);
    OptPlayNext = OptPlayPrev = nullptr;
}

// ---- Parent and drag

void InteractiveObject::RemoveFromParent()
{
    if (Parent && (Parent->Flags & Flag_Container))
        static_cast<DisplayObjContainer*>(Parent)->RemoveDisplayObject(Depth, uint32_t(Id));
}

void InteractiveObject::DoMouseDrag(unsigned mouseIndex)
{
    MovieImpl* movie = GetMovieImpl();
    if (!movie || mouseIndex >= MovieImpl::MaxMice) return;
    const DragState drag = movie->DragStates[mouseIndex];
    if (drag.Character != this) return;

    const MouseState& mouse = movie->MouseStates[mouseIndex];
    Matrix2x4 world = Matrix2x4::Identity;
    // The parent's world matrix is inverted, not the object's own, because the position is set in
    // the parent's space. Without a parent the mouse position is used as it is. The centre delta
    // then offsets the object from the pointer.
    if (Parent) Parent->GetFullWorldMatrix(&world);
    Render::PointF local = world.TransformByInverse(Render::PointF{mouse.X, mouse.Y});
    float x = local.x + drag.CenterDeltaX;
    float y = local.y + drag.CenterDeltaY;
    if (drag.Bound)
    {
        // With bounds 0 and 200, x 250 becomes 200 and -30 becomes 0. If the bounds are crossed,
        // the left and top ones win, as the max is applied last.
        x = std::max(drag.BoundLeft, std::min(x, drag.BoundRight));
        y = std::max(drag.BoundTop, std::min(y, drag.BoundBottom));
    }
    SetAcceptAnimMoves(false);
    // Divided, not multiplied by 0.05: the setters floor to whole twips, and x * 0.05 * 20 falls just
    // below a negative whole x (-3 twips became -4), carrying the object past its bound.
    SetX(x / 20.0);
    SetY(y / 20.0);
}

} // namespace Lodestone::Fx

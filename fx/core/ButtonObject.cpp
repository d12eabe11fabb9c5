/*
 * Turns mouse, key and focus events into a button's mouse state, and keeps a list of characters
 * per state that answers for its bounds and hit tests. Key presses and focus changes are rewritten
 * as button events for OnButtonEvent, where ChangeState picks the state from a table before the
 * script binding hears of it. Bounds come from the list of the present state, mouse hits from the
 * hit list. Flags set on the button are handed down to the characters of all lists, not just the
 * current one. Script calls and unloads may reach back into the button, so the methods making them
 * hold a reference to it.
 */
#include "fx/core/ButtonObject.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;
using Render::TreeContainer;
using Render::TreeNode;

namespace
{

// What a button event does when no script handled it yet: the new mouse state and the transition
// sound. Roll over and drag out read the mouse and the track-as-menu flag (OnButtonEvent).
struct Transition
{
    uint32_t EventId;
    int NewState;
    int Sound;
};
// These stand in NewState where no fixed state applies: the first leaves MouseState as it is, the
// second sends ChangeState to its own rules.
constexpr int StateKept = -1, StateByRule = -2;
constexpr std::array<Transition, 9> Transitions{{
    {ButtonObject::Event_MouseDown, ButtonObject::State_Down, ButtonSoundDef::Sound_None},
    {ButtonObject::Event_MouseUp, ButtonObject::State_Over, ButtonSoundDef::Sound_None},
    {ButtonObject::Event_Press, ButtonObject::State_Down, ButtonSoundDef::Sound_Press},
    {ButtonObject::Event_Release, ButtonObject::State_Over, ButtonSoundDef::Sound_Release},
    {ButtonObject::Event_ReleaseOutside, ButtonObject::State_Up, ButtonSoundDef::Sound_None},
    {ButtonObject::Event_RollOver, StateByRule, ButtonSoundDef::Sound_RollOver},
    {ButtonObject::Event_RollOut, ButtonObject::State_Up, ButtonSoundDef::Sound_RollOut},
    {ButtonObject::Event_DragOver, ButtonObject::State_Down, ButtonSoundDef::Sound_None},
    {ButtonObject::Event_DragOut, StateByRule, ButtonSoundDef::Sound_None},
}};

// The table by the bit of the event id (every id above is one bit), for one look-up per event; the
// entry past the bits is every other id's.
constexpr unsigned IdBits = 32;
// Each unlisted bit still gets its own id, so that TransitionOf can tell a true single-bit id from
// a mixed one by comparing.
constexpr std::array<Transition, IdBits + 1> TransitionsByBit()
{
    std::array<Transition, IdBits + 1> byBit{};
    for (unsigned bit = 0; bit < IdBits; ++bit)
        byBit[bit] = {1u << bit, StateKept, ButtonSoundDef::Sound_None};
    byBit[IdBits] = {0, StateKept, ButtonSoundDef::Sound_None};
    for (const Transition& t : Transitions)
        byBit[std::countr_zero(t.EventId)] = t;
    return byBit;
}
constexpr std::array<Transition, IdBits + 1> ByBit = TransitionsByBit();
// Stops the build if the roll-over id is ever moved off bit 13.
static_assert(ByBit[13].EventId == ButtonObject::Event_RollOver);

// An entry holds the id itself only for single-bit ids; zero reads entry 0, which holds 1. The
// index is picked without a branch: the ids of a button's events alternate.
const Transition& TransitionOf(uint32_t id)
{
    // Id 0x2000 gives bit 13 and matches, so the index is 13 + 19 * 0 = 13. Id 0x2001 gives bit 0,
    // whose id 1 differs, so it is 0 + 32 * 1 = 32. Zero counts 32 trailing zeros, which the mask
    // turns into 0, and also ends at 32.
    const unsigned bit = unsigned(std::countr_zero(id)) & (IdBits - 1);
    // Any other id (several bits, as the script side's own events have) reads the last entry.
    return ByBit[bit + (IdBits - bit) * unsigned(ByBit[bit].EventId != id)];
}

// Tests for null and for the kind of object, not for visibility: a hidden character passes, and
// callers that care ask GetVisible() too.
bool IsShown(const DisplayObjectBase* o)
{
    return o && (o->Flags & DisplayObjectBase::Flag_DisplayObject);
}

// Points on the edges count as inside; a NaN coordinate fails the comparisons and is outside.
bool Inside(const RectF& r, PointF p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

// The movie's focus option: a two-bit field of its flags in which 3 reads as -1.
int FocusOption(const MovieImpl* movie)
{
    const int v = int((movie->Flags >> MovieImpl::Flag_FocusModeShift) & 3);
    return v == 3 ? -1 : v;
}

const FocusGroup& FocusGroupOf(const MovieImpl* movie, unsigned controller)
{
    return movie->FocusGroups[movie->GetControllerFocusGroup(controller)];
}

// The interactive base's movie lookup, inline for the per-event path.
MovieImpl* MovieOf(const AS3::ScriptRoot* root)
{
    return root ? root->GetMovieImpl() : nullptr;
}

// Focus-driven roll events carry the key that moved the focus; mouse-driven ones carry none.
bool CarriesKey(const EventId& event)
{
    return event.KeyCode != EventId::NoKey && event.KeyCode != 0;
}

// The node out of whatever container holds it.
void Detach(TreeNode* node)
{
    // Removal goes by index, so the node is searched for among its parent's children. Null or a
    // node without a parent is left alone.
    auto* parent = static_cast<TreeContainer*>(node ? node->GetParent() : nullptr);
    if (!parent) return;
    for (uint32_t i = 0, n = parent->GetChildCount(); i < n; ++i)
        if (parent->GetAt(i) == node)
        {
            parent->Remove(i, 1);
            return;
        }
}

} // namespace

ButtonObject::ButtonObject(ButtonDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot,
                           DisplayObjectBase* parent, int32_t id)
    : InteractiveObject(movieDef, scriptRoot, parent, id), Def(def)
{
    // Without a def, or without a grid in it, the rectangle stays empty and SetScale9Grid then
    // makes no node just for that.
    RectF grid;
    if (def)
        if (const SwfRect* r = def->GetScale9Grid()) grid = RectF{r->Left, r->Top, r->Right, r->Bottom};
    SetScale9Grid(grid);
    if (def && def->IsMenu())
        InteractiveFlags |= BFlag_TrackAsMenu;
    else
        InteractiveFlags &= ~uint32_t(BFlag_TrackAsMenu);
}

ButtonObject::~ButtonObject()
{
    // Characters are let go here without being unloaded. The test on Parent spares one that has
    // since been given to another parent.
    for (StateRecord& state : States)
    {
        // A character a script still holds must not keep pointing here.
        for (uint64_t i = state.Entries.GetSize(); i-- > 0;)
            if (DisplayObjectBase* o = state.Entries[i].Object.GetPtr(); o && o->Parent == this)
                o->Parent = nullptr;
        state.Entries.Clear();
        state.Container.Clear();
    }
}

CharacterDef* ButtonObject::GetCharacterDef() const
{
    return Def.GetPtr();
}

// Comparing the bindings spots a replaced one, so code that changes pBinding need not reset the
// view. A null binding gives a null view.
AS3::AvmButton* ButtonObject::GetAvmButton() const
{
    // Asked on every event: the view is kept with the binding it came from.
    if (pBinding != ViewBinding) [[unlikely]]
    {
        ViewBinding = pBinding;
        View = pBinding ? pBinding->ToAvmButton() : nullptr;
    }
    return View;
}

// ---- Scale-9, visibility and the advance flags

RectF ButtonObject::OwnScale9Grid() const
{
    // The grid is kept only in the render node's state, so a button without a node or without that
    // state has an empty one.
    const Render::State* s = RenderNode ? RenderNode->GetState(Render::State_Scale9) : nullptr;
    return s ? s->GetData<Render::Scale9GridState>()->Rect : RectF{};
}

void ButtonObject::SetScale9Grid(const RectF& r)
{
    NoteGeometryChange();
    // The old grid must be read before the node takes the new one, as both live in the same state.
    // The characters are told only if the two differ.
    const RectF old = OwnScale9Grid();
    // An empty grid on a button without a node needs no node.
    if (!r.IsEmpty() || RenderNode)
        if (TreeNode* node = GetRenderNode()) node->SetScale9Grid(r);
    if (!r.IsEmpty())
        Flags |= Flag_Scale9Active;
    else
        Flags &= ~Flag_Scale9Active;
    if (!(old == r)) PropagateScale9GridExists();
}

void ButtonObject::PropagateScale9GridExists()
{
    // The flag alone is enough, since an enclosing button sets it on this one by the same loop.
    // Each character has it set or cleared and is then asked to pass it on.
    const bool on = (Flags & Flag_Scale9Active) || !OwnScale9Grid().IsEmpty();
    NoteGeometryChange();
    for (StateRecord& state : States)
        for (uint64_t i = 0; i < state.Entries.GetSize(); ++i)
        {
            DisplayObjectBase* o = state.Entries[i].Object.GetPtr();
            if (!IsShown(o)) continue;
            if (on)
                o->Flags |= Flag_Scale9Active;
            else
                o->Flags &= ~Flag_Scale9Active;
            o->PropagateScale9GridExists();
        }
}

void ButtonObject::SetVisible(bool visible)
{
    InteractiveObject::SetVisible(visible);
    // A false result ends the work here. Otherwise the button's own place in the play list is
    // settled before its characters are given the bit.
    if (!UpdateNoAdvance08(visible)) return;
    UpdateAdvanceRegistration();
    // Under an interactive parent that carries the bit itself, the characters are left as they
    // are.
    const bool parentHidden = Parent && (Parent->Flags & Flag_Interactive) &&
                              (static_cast<InteractiveObject*>(Parent)->InteractiveFlags & IFlag_NoAdvance08);
    if (!parentHidden) PropagateNoAdvanceFlag08();
}

bool ButtonObject::IsAdvanceExcluded() const
{
    return (InteractiveFlags & (IFlag_NoAdvance08 | IFlag_NoAdvance04)) || (Flags & Flag_RemovePending);
}

void ButtonObject::UpdateAdvanceRegistration()
{
    // Being in the list with the leave mark counts as not listed. A button that may advance again
    // before it was taken out therefore goes through AddToOptimizedPlayList once more. Leaving
    // only sets the mark; nothing is removed here.
    const bool listed =
        (InteractiveFlags & IFlag_InOptPlayList) && !(InteractiveFlags & IFlag_LeaveOptPlayList);
    if (IsAdvanceExcluded())
    {
        if (listed) InteractiveFlags |= IFlag_LeaveOptPlayList;
    }
    else if (!listed)
        AddToOptimizedPlayList();
}

// Answers what should happen to the list entry: -1 to leave, 1 to join, 0 for no change.
// PropagateNoAdvance acts on these values.
int ButtonObject::CheckAdvanceStatus(bool onOptimizedList)
{
    if (IsAdvanceExcluded()) return onOptimizedList ? -1 : 0;
    return onOptimizedList ? 0 : 1;
}

void ButtonObject::PropagateNoAdvance(uint32_t bit)
{
    for (StateRecord& state : States)
        for (uint64_t i = 0; i < state.Entries.GetSize(); ++i)
        {
            DisplayObjectBase* o = state.Entries[i].Object.GetPtr();
            if (!IsShown(o) || !(o->Flags & Flag_Interactive)) continue;
            auto* io = static_cast<InteractiveObject*>(o);
            // The character's bit is replaced by the button's, so clearing is handed down as well
            // as setting; its other bits stay.
            io->InteractiveFlags = (io->InteractiveFlags & ~bit) | (InteractiveFlags & bit);
            if (bit == IFlag_NoAdvance08)
                io->PropagateNoAdvanceFlag08();
            else
                io->PropagateNoAdvanceFlag04();
            // This must follow the new bit, because the status depends on it. The test is the one
            // UpdateAdvanceRegistration uses: in the list and not marked to leave.
            const bool wanted = (io->InteractiveFlags & IFlag_InOptPlayList) &&
                                !(io->InteractiveFlags & IFlag_LeaveOptPlayList);
            const int status = io->CheckAdvanceStatus(wanted);
            if (status < 0)
                io->InteractiveFlags |= IFlag_LeaveOptPlayList;
            else if (status > 0)
                io->AddToOptimizedPlayList();
        }
}

void ButtonObject::PropagateNoAdvanceFlag08()
{
    PropagateNoAdvance(IFlag_NoAdvance08);
}

void ButtonObject::PropagateNoAdvanceFlag04()
{
    PropagateNoAdvance(IFlag_NoAdvance04);
}

void ButtonObject::SetStateChangeFlags(uint8_t flags)
{
    InteractiveObject::SetStateChangeFlags(flags);
    for (StateRecord& state : States)
        for (uint64_t i = 0; i < state.Entries.GetSize(); ++i)
            if (DisplayObjectBase* o = state.Entries[i].Object.GetPtr(); IsShown(o))
                o->SetStateChangeFlags(flags);
}

// ---- Bounds and hit tests

bool ButtonObject::ListBounds(unsigned list, const Matrix2x4& m, bool rectBounds, RectF* out) const
{
    // Tells an empty result from a real one: if no character has any size, *out is the default
    // rectangle and the result is false.
    bool any = false;
    RectF all;
    const Array<StateEntry>& entries = States[list].Entries;
    for (uint64_t i = 0; i < entries.GetSize(); ++i)
    {
        const DisplayObjectBase* o = entries[i].Object.GetPtr();
        if (!IsShown(o)) continue;
        Matrix2x4 cm = m;
        // The character's own matrix applies first and m after it, so the boxes all come out in
        // the space m leads to.
        cm.Prepend(o->GetMatrix());
        const RectF r = rectBounds ? o->GetRectBounds(cm) : o->GetBounds(cm);
        // A character without size adds nothing, not even its position.
        if (r.x1 == r.x2 && r.y1 == r.y2) continue;
        // The first box is taken as it is, since joining it with the starting rectangle would let
        // that one's corners in. Boxes from 5 to 10 and from 8 to 20 give 5 to 20.
        all = any ? RectF{std::min(all.x1, r.x1), std::min(all.y1, r.y1), std::max(all.x2, r.x2),
                          std::max(all.y2, r.y2)}
                  : r;
        any = true;
    }
    *out = all;
    return any;
}

RectF ButtonObject::GetBounds(const Matrix2x4& m) const
{
    RectF r;
    // States and lists are numbered differently, hence the swap. The result of ListBounds can be
    // ignored, as r is written either way.
    ListBounds(unsigned(SwapOneAndTwo(MouseState)), m, false, &r);
    // A button under a scroll rectangle measures as a sprite does: only its window.
    return ClipBoundsToScrollRect(r, m);
}

RectF ButtonObject::GetRectBounds(const Matrix2x4& m) const
{
    RectF r;
    // Unlike GetBounds, this asks the characters for their rect bounds and does not clip to the
    // scroll rectangle.
    ListBounds(unsigned(SwapOneAndTwo(MouseState)), m, true, &r);
    return r;
}

RectF ButtonObject::GetHitBounds() const
{
    RectF r;
    // The first list with a character of some size wins, so the hit area goes before the drawn
    // states. The lists are not joined.
    for (unsigned list : {List_Hit, List_Down, List_Over, List_Up})
        if (ListBounds(list, Matrix2x4::Identity, false, &r)) return r;
    return GetBounds(Matrix2x4::Identity);
}

bool ButtonObject::PointTestLocal(PointF p, uint8_t mode) const
{
    if (InteractiveFlags & IFlag_NoMouseHit) return false;
    if ((mode & 2) && !GetVisible()) return false;
    // Without scale-9 the box decides first: outside is a miss, and inside is a hit unless bit 1
    // of mode asks for the characters too. With scale-9 the box is skipped and the hit list alone
    // decides.
    if (!(Flags & Flag_Scale9Active))
    {
        if (!Inside(GetBounds(Matrix2x4::Identity), p)) return false;
        if (!(mode & 1)) return true;
    }
    const Array<StateEntry>& hit = States[List_Hit].Entries;
    for (uint64_t i = 0; i < hit.GetSize(); ++i)
    {
        const DisplayObjectBase* o = hit[i].Object.GetPtr();
        if (!IsShown(o) || ((mode & 2) && !o->GetVisible())) continue;
        // The point is taken into the character's space by the inverse of its matrix. One hit is
        // enough, so the order of the list does not matter.
        if (o->PointTestLocal(o->GetMatrix().TransformByInverse(p), mode)) return true;
    }
    return false;
}

// TopMost_NoHit means the button was passed over and LocalPoint left unwritten;
// TopMost_PointStored means the local point was written but no hit character lies under it. Result
// is cleared first and is set only on a hit.
int ButtonObject::GetTopMostMouseEntity(PointF p, TopMostQuery* query)
{
    query->Result = nullptr;
    MovieImpl* movie = GetMovieImpl();
    if (!GetVisible() || query->IgnoreObject == this || !movie ||
        !IsFocusAllowed(movie, query->ControllerIndex))
        return TopMost_NoHit;
    // Starting from NaN makes a transform that writes nothing look the same as one that gives no
    // finite point, and the test below refuses both.
    const float nan = std::nanf("");
    PointF local{nan, nan};
    TransformPointToLocal(&local, p, true, nullptr);
    if (!std::isfinite(local.x) || !std::isfinite(local.y)) return TopMost_NoHit;

    query->LocalPoint = local;
    const Array<StateEntry>& hit = States[List_Hit].Entries;
    for (uint64_t i = 0; i < hit.GetSize(); ++i)
    {
        const DisplayObjectBase* o = hit[i].Object.GetPtr();
        // Mode 1 asks for the shape and leaves out bit 2, so the button's own tests do not need a
        // hit character to be visible.
        if (IsShown(o) && o->PointTestLocal(o->GetMatrix().TransformByInverse(local), 1))
        {
            query->Result = this;
            return TopMost_Hit;
        }
    }
    return TopMost_PointStored;
}

// ---- Life cycle

void ButtonObject::Restart()
{
    MouseState = State_Up;
    AuxValue = 0;
    AuxByte = 0;
    for (StateRecord& state : States)
        for (uint64_t i = 0; i < state.Entries.GetSize(); ++i)
        {
            // The reference keeps the character alive should its restart change the list. The size
            // is read again at each step for the same reason.
            Ptr<DisplayObjectBase> o = state.Entries[i].Object;
            if (IsShown(o.GetPtr())) o->Restart();
        }
}

void ButtonObject::AdvanceFrame(bool nextFrame, float framePos)
{
    (void)framePos;
    // A button has no frames of its own to move through: advancing only sends the enter-frame
    // event to the script binding, if there is one.
    if (!nextFrame || !pBinding) return;
    Ptr<ButtonObject> hold(this);
    EventId e;
    e.Id = Event_EnterFrame;
    e.ControllerIndex = 0xFF; // no mouse
    pBinding->OnEvent(e);
}

void ButtonObject::PinScriptObject()
{
    InteractiveObject::PinScriptObject();
    NotifyScript();
}

void ButtonObject::NotifyScript()
{
    if (AS3::AvmButton* b = GetAvmButton())
    {
        Ptr<ButtonObject> hold(this);
        b->Notify();
    }
}

void ButtonObject::OnEventUnload()
{
    // Set before the lists are cleared: an event arriving while a character unloads is then
    // refused by OnButtonEvent and changes no state in OnEvent.
    Flags |= Flag_Unloaded;
    for (unsigned i = 0; i < ListCount; ++i)
        ClearStateList(i);
    InteractiveObject::OnEventUnload();
}

namespace
{

// A character leaving the button: unloaded when it agrees, and no longer the button's.
void UnloadCharacter(DisplayObjectBase* o, const DisplayObjectBase* button)
{
    // A character that refuses to unload still loses its parent link. The link is cut after the
    // unload, which thus still sees the button, and only if it has not been changed meanwhile.
    if (!(o->Flags & DisplayObjectBase::Flag_Unloaded) && o->OnUnloading(true)) o->OnEventUnload();
    if (o->Parent == button) o->Parent = nullptr;
}

} // namespace

void ButtonObject::ClearStateList(unsigned index)
{
    // An index out of range does nothing. The reference held below keeps the button alive through
    // whatever the unloads run.
    if (index >= ListCount) return;
    Ptr<ButtonObject> hold(this);
    StateRecord& state = States[index];
    // The live list each step: an unload may reach back into it.
    for (uint64_t i = 0; i < state.Entries.GetSize(); ++i)
    {
        Ptr<DisplayObjectBase> o = state.Entries[i].Object;
        if (IsShown(o.GetPtr())) UnloadCharacter(o.GetPtr(), this);
    }
    // The entries go only after all of them were unloaded. The container is emptied and detached
    // but stays in the record.
    state.Entries.Clear();
    if (TreeContainer* container = state.Container.GetPtr())
    {
        container->Remove(0, container->GetChildCount());
        Detach(container);
    }
}

// Takes the child out of every list, as one character may stand in several. The result is its
// index in the first list that had it, or -1 if none did: at 2 in one list and 0 in a later one
// gives 2.
int32_t ButtonObject::RemoveChildObject(DisplayObjectBase* child)
{
    if (!child) return -1;
    Ptr<ButtonObject> hold(this);
    Ptr<DisplayObjectBase> held(child);
    int32_t former = -1;
    for (StateRecord& state : States)
        for (uint64_t i = state.Entries.GetSize(); i-- > 0;)
        {
            // Going backwards, a removal shifts only entries already looked at. The size is tested
            // again in case the list shrank by more than that.
            if (i >= state.Entries.GetSize() || state.Entries[i].Object != child) continue;
            state.Entries.RemoveAt(i);
            if (former < 0) former = int32_t(i);
            // Its node would go on drawing inside the state's container.
            if (child->RenderNode && state.Container &&
                child->RenderNode->GetParent() == state.Container.GetPtr())
                Detach(child->RenderNode);
        }
    // Done once, after all lists have let go, so an unload that looks at the lists no longer finds
    // the child; held keeps it alive until then.
    if (former >= 0 && IsShown(child)) UnloadCharacter(child, this);
    return former;
}

TreeContainer* ButtonObject::CreateStateContainer(unsigned index)
{
    MovieImpl* movie = GetMovieImpl();
    if (index >= ListCount || !movie) return nullptr;
    Ptr<TreeContainer> container;
    // Adopt takes over the reference that creation returned. The state then holds its own, so the
    // plain pointer handed back stays valid for as long as the state keeps the container.
    container.Adopt(movie->RenderContext.CreateTreeContainer());
    if (!container) return nullptr;
    States[index].Container = container;
    return container.GetPtr();
}

// ---- Events

bool ButtonObject::ChangeState(const EventId& event, AS3::AvmButton* binding)
{
    // A false result means that the event is to be dropped: state, sound and script notice are
    // then all left out.
    const uint32_t id = event.Id;
    const Transition& t = TransitionOf(id);
    int next = t.NewState;
    if (next == StateKept)
        next = MouseState;
    else if (next == StateByRule)
    {
        if (id == Event_RollOver)
        {
            // A controller index past the six mouse records holds no button.
            MovieImpl* movie = MovieOf(ScriptRoot);
            const unsigned index = event.ControllerIndex;
            const Fx::MouseState* mouse =
                movie && index < MovieImpl::MaxMice ? &movie->MouseStates[index] : nullptr;
            // A menu button rolled over with bit 0 set in PrevButtons goes down at once. Failing
            // that, bit 0 in Buttons refuses the event, so PrevButtons 0 with Buttons 1 returns
            // false even for a menu button. With no mouse record the button simply goes over.
            if ((InteractiveFlags & BFlag_TrackAsMenu) && mouse && (mouse->PrevButtons & 1))
                next = State_Down;
            else if (mouse && (mouse->Buttons & 1))
                return false;
            else
                next = State_Over;
        }
        else // drag out
            next = (InteractiveFlags & BFlag_TrackAsMenu) ? State_Up : State_Over;
    }
    // Stored before the sound and the notice, so a script that asks during either sees the new
    // state. The notice is sent even when the state is unchanged, as for a key press.
    MouseState = next;
    if (ButtonSoundDef* sounds = Def ? Def->GetSoundDef() : nullptr) [[unlikely]]
        sounds->Play(t.Sound, this);
    if ((InteractiveFlags & BFlag_NotifyState) && binding) [[likely]]
        binding->OnMouseStateChange(MouseState);
    return true;
}

bool ButtonObject::OnEvent(const EventId& event)
{
    Ptr<ButtonObject> hold(this);
    const bool gone = (Flags & (Flag_Unloaded | Flag_UnloadEventSent)) || Depth < -1;
    // Only events with a state of their own in the table get here, and a refusal by ChangeState is
    // not passed on: the base hears the event in any case.
    if (!gone && event.Reserved == 0 && TransitionOf(event.Id).NewState != StateKept)
        ChangeState(event, GetAvmButton());
    return InteractiveObject::OnEvent(event);
}

bool ButtonObject::OnButtonEvent(const EventId& event)
{
    if ((Flags & (Flag_Unloaded | Flag_UnloadEventSent)) || Depth < -1) [[unlikely]]
        return false;
    Ptr<ButtonObject> hold(this);
    AS3::AvmButton* binding = GetAvmButton();

    // Reserved is the handled byte: a script took the event before the button.
    if (event.Reserved == 0 && !ChangeState(event, binding)) [[unlikely]]
        return false;

    // By now the state has already changed. With focus option 1, only the script is kept from
    // hearing a roll event that a key caused.
    if ((event.Id == Event_RollOver || event.Id == Event_RollOut) && CarriesKey(event)) [[unlikely]]
        if (MovieImpl* movie = MovieOf(ScriptRoot); movie && FocusOption(movie) == 1) return false;
    return binding && binding->OnButtonEvent(event);
}

bool ButtonObject::OnKeyEvent(const EventId& event)
{
    return OnKeyEvent(event, nullptr);
}

void ButtonObject::OnKeyRecord(const EventId& record, uint32_t* handledFlags)
{
    OnKeyEvent(record, handledFlags);
}

bool ButtonObject::OnKeyEvent(const EventId& event, uint32_t* keyMask)
{
    Ptr<ButtonObject> hold(this);
    // The script hears each key event, up or down, before the button makes its own use of it.
    if (AS3::AvmButton* b = GetAvmButton()) b->OnKeyEvent(event);
    if (event.Id != Event_KeyDown) return true;

    uint32_t localMask = 0;
    // The caller's mask lets several objects share one key: once a button has taken the press, the
    // next ones skip it. Without a mask the note lasts for this call only.
    uint32_t& mask = keyMask ? *keyMask : localMask;
    if (!(mask & KeyMask_KeyPressHandled))
    {
        uint32_t character = event.AsciiCode;
        // The character comes from the first source that has one: the ASCII code, then a wide code
        // from 32 to 127, then the key code with its modifiers. Wide code 97 is used as it is,
        // while 1046 falls through to the key code.
        if (!character && event.WcharCode >= 32 && event.WcharCode <= 127) character = event.WcharCode;
        if (!character && event.KeyCode >= 32 && event.KeyCode != EventId::NoKey)
        {
            EventRecord key;
            key.KeyCode = event.KeyCode;
            key.Modifiers = event.Modifiers;
            character = KeyboardState::GetAsciiCode(key);
        }
        EventId press;
        press.Id = Event_KeyPress;
        press.KeyCode = event.KeyCode;
        press.WcharCode = character;
        // The byte holds plain ASCII only: a character of 200 stays in WcharCode and leaves 0
        // here.
        press.AsciiCode = uint8_t(character < 128 ? character : 0);
        press.ControllerIndex = event.ControllerIndex;
        press.Modifiers = event.Modifiers;
        if (OnButtonEvent(press)) mask |= KeyMask_KeyPressHandled;
    }

    // Keyboard activation: Enter or Space on the focused button while its focus rectangle shows.
    MovieImpl* movie = GetMovieImpl();
    if (!movie || (event.KeyCode != 13 && event.KeyCode != 32)) return true;
    const FocusGroup& group = FocusGroupOf(movie, event.ControllerIndex);
    if (group.FocusedCharacter != this || !group.FocusRectShown) return true;
    // Focus option 1 lets the keys work even on a button whose own focus rectangle is turned off.
    if (!IsFocusRectEnabled() && FocusOption(movie) != 1) return true;
    EventId e;
    e.Id = Event_Press;
    // Space is reported as 13 too, so scripts see the same key for both. The press takes the state
    // to down and the release below, reusing this event, takes it to over.
    e.KeyCode = 13;
    e.ControllerIndex = event.ControllerIndex;
    OnButtonEvent(e);
    // The press's queued actions and deferred unloads run before the release.
    if (movie->ScriptRoot) movie->ScriptRoot->DoActions();
    movie->ProcessUnloadList();
    e.Id = Event_Release;
    OnButtonEvent(e);
    return true;
}

void ButtonObject::OnGettingFocus(unsigned controller, unsigned method)
{
    if (method != FocusMethod_Keyboard) return;
    EventId e;
    e.Id = Event_RollOver;
    // A key code marks the roll over as caused by focus, which is how CarriesKey tells it from one
    // made by the mouse.
    e.KeyCode = 9;
    e.ControllerIndex = uint8_t(controller);
    OnButtonEvent(e);
}

bool ButtonObject::OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned method)
{
    (void)newFocus, (void)method;
    MovieImpl* movie = GetMovieImpl();
    // The roll out is sent only while the group shows its focus rectangle. The result is true in
    // either case, so the button never holds on to the focus.
    if (movie && FocusGroupOf(movie, controller).FocusRectShown)
    {
        EventId e;
        e.Id = Event_RollOut;
        e.KeyCode = 9;
        e.ControllerIndex = uint8_t(controller);
        OnButtonEvent(e);
    }
    return true;
}

void ButtonObject::OnMouseRecord(const EventId& record)
{
    Ptr<ButtonObject> hold(this);
    // Dragging comes before the version test, so that it works for AS3 movies too, which return
    // early.
    if (record.Id == Event_MouseMove) DoMouseDrag(record.ControllerIndex);
    // Script buttons hear the mouse through the root's own walk; there the record's ids would be
    // presses and releases anywhere on the stage.
    if (ScriptRoot && ScriptRoot->GetAVMVersion() == AS3::ScriptRoot::Version_AS3) return;
    InteractiveObject::OnMouseRecord(record);
}

} // namespace Lodestone::Fx

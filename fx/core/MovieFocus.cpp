// Keyboard focus: the focus groups, the changes scripts, clicks and focus keys make, the tab order,
// the directional search of the arrow keys and the focus rectangles.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"
#include "render/ShapeData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::RectF;

// ---- The tab list

void FocusGroup::ClearTabList()
{
    // Gives back the references BuildTabList took, one for each non-null entry. Whatever empties
    // the list has to release them first.
    for (InteractiveObject* object : TabList)
        if (object) object->Release();
    TabList.Clear();
    // With the valid bit gone, the next BuildTabList collects and sorts afresh.
    TabListState = 0;
}

namespace
{

// ProcessFocusKey tests for an arrow with a range from Key_Left to Key_Down, so the four arrow
// codes have to stay contiguous.
enum : int32_t
{
    Key_Tab = 9,
    Key_Left = 37,
    Key_Up = 38,
    Key_Right = 39,
    Key_Down = 40,
};
constexpr uint8_t Modifier_Shift = 0x01;
// Bits of FocusGroup::TabListState. A list built with IncludeAll has both set, which is 3.
constexpr uint8_t TabList_Valid = 1, TabList_IncludeAll = 2;

// The caller's hold owns the reference, so the returned pointer is good only while hold lives. It
// is null when the movie has no states or none of this kind.
IMEState* FindIme(const MovieImpl* movie, Ptr<IMEState>* hold)
{
    if (movie->States) *hold = movie->States->GetTypedState<IMEState>(State_IMEManager);
    return hold->GetPtr();
}

void SetRectShown(MovieImpl* movie, FocusGroup& group, bool shown)
{
    // Only a real change marks the rectangles dirty, so repeated calls with the same value cost no
    // redraw.
    if (group.FocusRectShown == uint8_t(shown)) return;
    group.FocusRectShown = uint8_t(shown);
    movie->FocusRectDirty = 1;
}

RectF WorldBounds(const InteractiveObject* object)
{
    Matrix2x4 world;
    object->GetWorldMatrix(&world);
    return world.EncloseTransform(object->GetHitBounds());
}

// Null answers false, so callers that show the rectangle for anything but a text field also set
// the flag when focus goes to nothing.
bool IsTextField(const InteractiveObject* object)
{
    return object && object->GetType() == DisplayObjectBase::Type_TextField;
}

// Tab order rows: objects are in different rows only when their tops, their bottoms and their centres
// all lie more than 20 twips apart. Not a strict weak ordering: only an insertion sort may use it.
bool TabBefore(const RectF& a, const RectF& b)
{
    const float ca = (a.y1 + a.y2) * 0.5f, cb = (b.y1 + b.y2) * 0.5f;
    // Tops 0 and 30 with bottoms 100 and 110 count as one row, because the bottoms are only 10
    // apart; the horizontal centres then decide.
    if (std::fabs(a.y1 - b.y1) > 20 && std::fabs(a.y2 - b.y2) > 20 && std::fabs(ca - cb) > 20) return ca < cb;
    return (a.x1 + a.x2) * 0.5f < (b.x1 + b.x2) * 0.5f;
}

// Keeps the world bounds beside the object, so the sort computes them once per object rather than
// at every comparison.
struct TabEntry
{
    InteractiveObject* Object;
    RectF Bounds;
};

// A rectangle seen from a search direction: a runs along it (growing away from the start), c across.
struct AxisRect
{
    float a1, a2, c1, c2;
};

AxisRect ToAxis(const RectF& r, int32_t key)
{
    // Left and Up negate and swap the edges, so that a larger a always means further along the
    // key's direction. For Left, a rectangle with x from 100 to 200 becomes a1 = -200, a2 = -100.
    // Any other key is treated as Right.
    switch (key)
    {
    case Key_Left:
        return {-r.x2, -r.x1, r.y1, r.y2};
    case Key_Up:
        return {-r.y2, -r.y1, r.x1, r.x2};
    case Key_Down:
        return {r.y1, r.y2, r.x1, r.x2};
    default:
        return {r.x1, r.x2, r.y1, r.y2};
    }
}

// Whole pixels, bounded so that sums of squares stay in range: bounds scripts set may be huge,
// infinite or not a number.
int64_t Pixels(float twips)
{
    // There are 20 twips to a pixel, and floor rounds towards minus infinity: -30 twips give -2.
    // The limit of 1e9 keeps a sum of two squares at 2e18 or less, which fits int64_t. NaN is
    // caught first because its conversion to an integer is undefined.
    const double p = std::floor(double(twips) * 0.05);
    if (std::isnan(p)) return 0;
    return int64_t(std::clamp(p, -1e9, 1e9));
}

} // namespace

// ---- Groups and controllers

bool MovieImpl::SetControllerFocusGroup(unsigned controller, unsigned group)
{
    if (controller >= std::size(ControllerFocusGroup) || group >= MaxFocusGroups) return false;
    ControllerFocusGroup[controller] = uint8_t(group);
    // The count only grows, and the loops over the groups stop at it. Assigning group 2 raises it
    // to at least 3, even if group 1 has no controller.
    if (FocusGroupCount < group + 1) FocusGroupCount = group + 1;
    return true;
}

uint16_t MovieImpl::GetControllerMaskForFocusGroup(unsigned group) const
{
    // Bit c stands for controller c, so controllers 0 and 2 on the same group give 0x0005.
    uint16_t mask = 0;
    for (unsigned c = 0; c < std::size(ControllerFocusGroup); ++c)
        if (ControllerFocusGroup[c] == group) mask |= uint16_t(1u << c);
    return mask;
}

Ptr<InteractiveObject> MovieImpl::GetFocusedCharacter(unsigned controller) const
{
    return Ptr<InteractiveObject>(GetFocusGroupOf(controller).FocusedCharacter.Get());
}

bool MovieImpl::IsFocused(const InteractiveObject* object) const
{
    // Without this test a null object would match any group that has no focus.
    if (!object) return false;
    for (uint32_t g = 0; g < FocusGroupCount && g < MaxFocusGroups; ++g)
        if (FocusGroups[g].FocusedCharacter == object) return true;
    return false;
}

void MovieImpl::SetModalClip(DisplayObject* object, unsigned controller)
{
    FocusGroup& group = GetFocusGroupOf(controller);
    CharacterHandle* handle = object ? object->GetCharacterHandle() : nullptr;
    // The new handle is referenced before the old one is released, so setting the same clip again
    // can't free the handle in between. A null object removes the modal clip.
    if (handle) handle->AddRef();
    if (group.ModalClip) group.ModalClip->Release();
    group.ModalClip = handle;
}

DisplayObject* MovieImpl::GetModalClip(unsigned controller)
{
    FocusGroup& group = GetFocusGroupOf(controller);
    // The group stores a handle and not the object, so the clip is looked up again on each call
    // and the answer may be null.
    return group.ModalClip ? group.ModalClip->ResolveCharacter(this) : nullptr;
}

void MovieImpl::ClearControllerFocus(unsigned controller)
{
    // This goes through the usual questions: the focused object can refuse in OnLosingFocus, and
    // the focus then stays where it is.
    SetFocusDirect(nullptr, controller, FocusMethod_ClearController);
}

// ---- Focus changes

void MovieImpl::SetKeyboardFocusTo(InteractiveObject* object, unsigned controller, unsigned method)
{
    FocusGroup& group = GetFocusGroupOf(controller);
    Ptr<InteractiveObject> current(group.FocusedCharacter.Get());
    Ptr<IMEState> imeHold;
    // The input method state may replace the target, even with null, so everything below works
    // with the filtered object. It is asked only when the focus would really move.
    if (IMEState* ime = FindIme(this, &imeHold); ime && object != current.GetPtr())
        object = ime->FilterFocus(this, current.GetPtr(), object, nullptr);
    Ptr<InteractiveObject> target(object);

    SetRectShown(this, group, !IsTextField(object));
    // Forgets the arrow direction, so the next arrow press starts from the new object's own bounds
    // and not from a remembered row or column.
    group.LastFocusKey = 0;
    // If the focus did not move, the shown flag keeps the value set above and the visibility check
    // is skipped.
    if (!SetFocusDirect(object, controller, method) || !group.FocusRectShown || !object) return;
    // An object inside an invisible parent gets no rectangle.
    bool visible = true;
    for (const DisplayObjectBase* o = object; o && visible; o = o->Parent)
        visible = o->GetVisible();
    SetRectShown(this, group, visible);
}

bool MovieImpl::SetFocusDirect(InteractiveObject* newFocus, unsigned controller, unsigned method)
{
    FocusGroup& group = GetFocusGroupOf(controller);
    Ptr<InteractiveObject> current(group.FocusedCharacter.Get());
    // False means that nothing changed: the object already has the focus, or the current one
    // refused to let go. Unlike RequestFocusChange, this path asks neither the input method filter
    // nor the script root first.
    if (newFocus == current.GetPtr()) return false;
    FocusRectDirty = 1;
    // Holds the new object through the callbacks below, which could otherwise drop its last
    // reference while the raw pointer is still in use.
    Ptr<InteractiveObject> target(newFocus);
    // An object already taken off its parent isn't asked, so it can't block the change.
    if (current && current->Parent && !current->OnLosingFocus(newFocus, controller, method)) return false;
    ChangeFocus(newFocus, controller, method);
    if (newFocus) newFocus->OnGettingFocus(controller, method);
    return true;
}

bool MovieImpl::RequestFocusChange(InteractiveObject* newFocus, InteractiveObject* topmostEntity,
                                   unsigned controller, unsigned method, PendingFocusMove* pendingMove)
{
    // The steps run from questions to commitment: the input method filter, the script root's veto,
    // whether the target takes focus, then the old object's consent. Only after these is the new
    // object told and the change made.
    FocusGroup& group = GetFocusGroupOf(controller);
    Ptr<InteractiveObject> current(group.FocusedCharacter.Get());
    if (newFocus == current.GetPtr()) return false;
    FocusRectDirty = 1;
    Ptr<IMEState> imeHold;
    if (IMEState* ime = FindIme(this, &imeHold))
    {
        newFocus = ime->FilterFocus(this, current.GetPtr(), newFocus, topmostEntity);
        // The filter may hand back the object that already has the focus, which leaves nothing to
        // do.
        if (newFocus == current.GetPtr()) return false;
    }
    Ptr<InteractiveObject> target(newFocus);
    if (ScriptRoot && !ScriptRoot->NotifyFocusChanging(current.GetPtr(), newFocus, controller, method, pendingMove))
        return false;
    // A target that doesn't take focus by this method turns the request into clearing the focus;
    // the request itself goes on.
    if (newFocus && !newFocus->IsFocusEnabled(method)) newFocus = nullptr;
    if (current && current->Parent && !current->OnLosingFocus(newFocus, controller, method)) return false;
    if (newFocus) newFocus->OnGettingFocus(controller, method);
    if (ScriptRoot)
        ScriptRoot->ForwardToMovie(newFocus, controller, method);
    else
        ChangeFocus(newFocus, controller, method);
    return true;
}

void MovieImpl::ChangeFocus(InteractiveObject* newFocus, unsigned controller, unsigned method)
{
    // Makes the change without asking the old object for consent; SetFocusDirect and
    // RequestFocusChange have done that beforehand. The old object and the new one are held, since
    // the notifications below may release them.
    FocusGroup& group = GetFocusGroupOf(controller);
    Ptr<InteractiveObject> old(group.FocusedCharacter.Get());
    if (newFocus == old.GetPtr()) return;
    FocusRectDirty = 1;
    Ptr<InteractiveObject> target(newFocus);
    // The first-version engine stores only after the old object was told; the second first checks
    // that the new one takes focus at all.
    const bool storeFirst = !ScriptRoot || ScriptRoot->GetAVMVersion() != AS3::ScriptRoot::Version_AS2;
    // The order shows in the old object's OnFocusChange: when storing first, IsFocused is already
    // true for the new object there, otherwise still for the old one.
    if (storeFirst)
    {
        // Clearing newFocus here also means that the old object is told of a null successor and
        // nobody is told of gaining focus.
        if (newFocus && !newFocus->IsFocusEnabled(method)) newFocus = nullptr;
        group.FocusedCharacter = newFocus;
    }
    if (old && old->Parent) old->OnFocusChange(false, newFocus, controller, method);
    if (!storeFirst) group.FocusedCharacter = newFocus;
    if (newFocus) newFocus->OnFocusChange(true, old.GetPtr(), controller, method);
    if (ScriptRoot) ScriptRoot->OnFocusChanged(controller);
}

void MovieImpl::HideFocusRect(unsigned controller)
{
    FocusGroup& group = GetFocusGroupOf(controller);
    if (!group.FocusRectShown) return;
    Ptr<InteractiveObject> focused(group.FocusedCharacter.Get());
    // The object is asked as if it were losing the focus to nothing, and a refusal keeps the
    // rectangle. The stored focus isn't changed here.
    if (focused && focused->Parent && !focused->OnLosingFocus(nullptr, controller, FocusMethod_Keyboard))
        return;
    SetRectShown(this, group, false);
}

void MovieImpl::SetMovieFocus(bool focused)
{
    if (!focused)
    {
        // Key and button releases may go elsewhere while the movie is out of focus, so held state
        // is dropped now; otherwise a key could seem stuck on return. Reset switches the lock
        // states off as well.
        for (Ptr<KeyboardState>& keyboard : KeyboardStates)
            if (keyboard) keyboard->Reset();
        for (MouseState& mouse : MouseStates)
            mouse.Reset();
    }
    SetFlag(Flag_MovieFocused, focused);
    Ptr<IMEState> imeHold;
    if (IMEState* ime = FindIme(this, &imeHold)) ime->SetActiveMovie(focused ? this : nullptr);
    if (ScriptRoot) ScriptRoot->BroadcastActivate(focused);
}

void MovieImpl::DropFocusOf(const InteractiveObject* object)
{
    if (!object) return;
    // During teardown the focus is cleared without calling the object or the script root.
    const bool tearingDown = !RenderRoot || (Flags2 & Flag2_ShuttingDown);
    for (uint32_t g = 0; g < FocusGroupCount && g < MaxFocusGroups; ++g)
    {
        FocusGroup& group = FocusGroups[g];
        if (group.FocusedCharacter != object) continue;
        for (unsigned c = 0; c < std::size(ControllerFocusGroup) && !tearingDown; ++c)
        {
            if (ControllerFocusGroup[c] != g) continue;
            // Read again for each controller, because ChangeFocus for an earlier controller of the
            // same group may already have cleared the focus.
            Ptr<InteractiveObject> focused(group.FocusedCharacter.Get());
            if (!focused) continue;
            FocusRectDirty = 1;
            if (!focused->Parent || focused->OnLosingFocus(nullptr, c, FocusMethod_Keyboard))
                ChangeFocus(nullptr, c, FocusMethod_Keyboard);
        }
        // The focus goes even if the object refused, if the movie is being torn down, or if no
        // controller is assigned to the group.
        group.FocusedCharacter = nullptr;
    }
}

void MovieImpl::DropFocusWithin(const DisplayObject* subtree)
{
    if (!subtree) return;
    for (uint32_t g = 0; g < FocusGroupCount && g < MaxFocusGroups; ++g)
    {
        Ptr<InteractiveObject> focused(FocusGroups[g].FocusedCharacter.Get());
        // Climbs from the focused object, itself included, so dropping the focus within an object
        // also covers the case where that object holds it.
        for (const DisplayObjectBase* o = focused.GetPtr(); o; o = o->Parent)
            if (o == subtree)
            {
                DropFocusOf(focused.GetPtr());
                break;
            }
    }
}

// ---- Tab order and focus keys

void MovieImpl::BuildTabList(PendingFocusMove& pendingMove)
{
    FocusGroup& group = *pendingMove.Group;
    // A list built without IncludeAll lacks entries such a move needs and is thrown away. The
    // reverse is fine: a full list also serves a plain move, since ProcessFocusKey skips objects
    // that aren't tab enabled.
    if (pendingMove.IncludeAll && (group.TabListState & 3) == TabList_Valid) group.ClearTabList();
    if (group.TabListState & TabList_Valid) return;
    group.ClearTabList();

    TabableArrayParams params;
    params.TabList = &group.TabList;
    params.IncludeAll = pendingMove.IncludeAll;
    // A modal clip confines the list to its own subtree, and one that isn't a container leaves the
    // list empty. When the handle resolves to nothing, the levels are walked as if there were no
    // modal clip.
    DisplayObject* modal = group.ModalClip ? group.ModalClip->ResolveCharacter(this) : nullptr;
    if (modal)
    {
        if (modal->Flags & DisplayObjectBase::Flag_Container)
            static_cast<DisplayObjContainer*>(modal)->FillTabableArray(&params);
    }
    else
    {
        // Levels are collected from the last to the first. Testing before the decrement lets the
        // unsigned index stop at 0 without wrapping.
        for (uint64_t i = Levels.GetSize(); i-- > 0;)
        {
            DisplayObject* level = Levels[i].Movie.GetPtr();
            if (level && (level->Flags & DisplayObjectBase::Flag_Container))
                static_cast<DisplayObjContainer*>(level)->FillTabableArray(&params);
        }
    }
    // These references keep entries alive between key events. They are taken before sorting, which
    // only reorders pointers, so ClearTabList can release each one once.
    for (InteractiveObject* object : group.TabList)
        if (object) object->AddRef();

    // Insertion sort: every step stays inside the list whatever the row rule answers.
    const uint64_t n = group.TabList.GetSize();
    if (params.TabIndexed)
    {
        for (uint64_t i = 1; i < n; ++i)
        {
            InteractiveObject* item = group.TabList[i];
            const int key = item ? item->TabIndex : 0;
            uint64_t j = i;
            // The strict comparison keeps equal indexes in the order they were collected: 3, 1, 1
            // becomes 1, 1, 3 with the two 1s unswapped. A null entry counts as 0 when inserted
            // and stops the shift when met.
            for (; j > 0 && group.TabList[j - 1] && key < group.TabList[j - 1]->TabIndex; --j)
                group.TabList[j] = group.TabList[j - 1];
            group.TabList[j] = item;
        }
    }
    else if (n > 1)
    {
        ArrayPOD<TabEntry> entries;
        // If the buffer can't be had, the list stays in collection order and is still marked
        // valid, so Tab goes on working.
        if (entries.Resize(n))
        {
            for (uint64_t i = 0; i < n; ++i)
            {
                InteractiveObject* object = group.TabList[i];
                entries[i] = {object, object ? WorldBounds(object) : RectF()};
            }
            for (uint64_t i = 1; i < n; ++i)
            {
                const TabEntry item = entries[i];
                uint64_t j = i;
                for (; j > 0 && TabBefore(item.Bounds, entries[j - 1].Bounds); --j)
                    entries[j] = entries[j - 1];
                entries[j] = item;
            }
            for (uint64_t i = 0; i < n; ++i)
                group.TabList[i] = entries[i].Object;
        }
    }
    group.TabListState = pendingMove.IncludeAll ? TabList_Valid | TabList_IncludeAll : TabList_Valid;
}

void MovieImpl::PrepareFocusMove(PendingFocusMove& pendingMove, const EventRecord& keyEntry, bool includeAll,
                                 int group)
{
    // A move is prepared once. When a caller has done so before ProcessFocusKey, the second call
    // leaves its values alone.
    if (pendingMove.Prepared) return;
    // A negative or too large group number means the group of the controller that sent the key.
    const unsigned g = group >= 0 && unsigned(group) < MaxFocusGroups
                           ? unsigned(group)
                           : GetControllerFocusGroup(keyEntry.ControllerIndex);
    FocusGroup& focusGroup = FocusGroups[g];
    pendingMove.Group = &focusGroup;
    pendingMove.LastFocusKey = focusGroup.LastFocusKey;
    for (unsigned k = 0; k < 4; ++k)
        pendingMove.LastFocusRect[k] = focusGroup.LastFocusRect[k];
    pendingMove.IncludeAll = includeAll;
    pendingMove.ForceArrowKeys = 0;
    pendingMove.ControllerIndex = keyEntry.ControllerIndex;
    pendingMove.KeyCode = int32_t(keyEntry.KeyCode);
    pendingMove.Modifiers = keyEntry.Modifiers;
    BuildTabList(pendingMove);
    pendingMove.Target.SetPtr(focusGroup.FocusedCharacter.Get());
    // Stays -1 when nothing is focused or the focused object isn't in the list; the searches then
    // start from one end.
    pendingMove.Index = -1;
    for (uint64_t i = 0; i < focusGroup.TabList.GetSize(); ++i)
        if (pendingMove.Target && focusGroup.TabList[i] == pendingMove.Target.GetPtr())
        {
            pendingMove.Index = int32_t(i);
            break;
        }
    pendingMove.Prepared = 1;
}

void MovieImpl::ProcessFocusKey(unsigned keyEventKind, const EventRecord& keyEntry,
                                PendingFocusMove& pendingMove)
{
    if (keyEventKind != HostEvent::KeyDown) return;
    const int32_t key = int32_t(keyEntry.KeyCode);
    const bool arrow = key >= Key_Left && key <= Key_Down;
    const FocusGroup& keyGroup = GetFocusGroupOf(keyEntry.ControllerIndex);
    // Tab is handled regardless of the rectangle. Arrow keys move the focus only while the group
    // shows its rectangle, or when the move forces them.
    if (key != Key_Tab && !(arrow && (keyGroup.FocusRectShown || pendingMove.ForceArrowKeys))) return;

    PrepareFocusMove(pendingMove, keyEntry, pendingMove.IncludeAll);
    const FocusGroup& group = *pendingMove.Group;
    const int64_t n = int64_t(group.TabList.GetSize());
    const unsigned controller = pendingMove.ControllerIndex;
    // Tests each candidate at the time of the key press, since the list may have been built with
    // IncludeAll or before an object changed.
    auto acceptable = [&](InteractiveObject* object)
    {
        return object && (pendingMove.IncludeAll || object->IsTabEnabled()) &&
               object->IsFocusAllowed(this, controller);
    };

    if (key == Key_Tab)
    {
        const bool back = keyEntry.Modifiers & Modifier_Shift;
        int64_t i = pendingMove.Index;
        // If no entry is acceptable the index stays -1, and the target set at the end is null.
        pendingMove.Index = -1;
        for (int64_t step = 0; step < n; ++step)
        {
            // Wraps at both ends: with 3 entries, forward from 2 goes to 0 and back from 0 goes to
            // 2. From -1, forward starts at 0 and back at 2. The n steps reach the starting entry
            // last, so a lone acceptable object keeps the focus.
            i = back ? (i <= 0 ? n - 1 : i - 1) : (i + 1 >= n ? 0 : i + 1);
            if (acceptable(group.TabList[i]))
            {
                pendingMove.Index = int32_t(i);
                break;
            }
        }
    }
    else
    {
        InteractiveObject* target = pendingMove.Target.GetPtr();
        if (!target) return;
        if (!target->IsFocusRectEnabled() && FlagsMode(Flag_ArrowKeysModeShift) != 1 &&
            !pendingMove.ForceArrowKeys)
            return;
        RectF start = WorldBounds(target);
        // The first press in a direction records the starting rectangle; repeats take its extent
        // across the direction. Going Down from x 100 to 200 through an item 400 wide, the next
        // Down still searches in the column from 100 to 200.
        if (key != pendingMove.LastFocusKey)
        {
            pendingMove.LastFocusRect[0] = start.x1, pendingMove.LastFocusRect[1] = start.y1;
            pendingMove.LastFocusRect[2] = start.x2, pendingMove.LastFocusRect[3] = start.y2;
            pendingMove.LastFocusKey = key;
        }
        else if (key == Key_Up || key == Key_Down)
            start.x1 = pendingMove.LastFocusRect[0], start.x2 = pendingMove.LastFocusRect[2];
        else
            start.y1 = pendingMove.LastFocusRect[1], start.y2 = pendingMove.LastFocusRect[3];

        const AxisRect s = ToAxis(start, key);
        const float scs = (s.c1 + s.c2) * 0.5f;
        // Far enough away that the first acceptable candidate always wins.
        constexpr float far = 2147483648.0f;
        AxisRect best{far, far, far, far};
        bool alignedMode = false;
        const bool forward = key == Key_Right || key == Key_Down;
        int64_t i = pendingMove.Index;
        // The focused object itself isn't visited when it is in the list. If nothing suits, the
        // index keeps its old value and the focus stays put.
        const int64_t visits = pendingMove.Index >= 0 ? n - 1 : n;
        for (int64_t v = 0; v < visits; ++v)
        {
            i = forward ? (i + 1 >= n ? 0 : i + 1) : (i <= 0 ? n - 1 : i - 1);
            InteractiveObject* candidate = group.TabList[i];
            if (!acceptable(candidate)) continue;
            const AxisRect k = ToAxis(WorldBounds(candidate), key);
            // Aligned means an overlap of at least 40 twips across the direction and a far edge
            // beyond the start's. With the start at 0 to 100 across, a candidate at 50 to 300
            // overlaps by 50 and qualifies.
            const bool aligned = std::fmin(s.c2, k.c2) - std::fmax(s.c1, k.c1) >= 40 && k.a2 >= s.a2 + 1;
            // The first aligned candidate replaces whatever was best, even something nearer, and
            // from then on only aligned ones compete.
            if (aligned && !alignedMode)
            {
                alignedMode = true;
                best = k;
                pendingMove.Index = int32_t(i);
                continue;
            }
            if (alignedMode && !aligned) continue;
            const float edge = std::fmax(s.a2, k.a1);
            // The part beyond the edge must round to more than 3 pixels. With s.a2 = 100, a
            // candidate from 80 to 180 leaves 80 twips, 4 pixels, and passes; one ending at 160
            // leaves 3 and fails. The negated comparisons also reject NaN.
            if (!(k.a2 >= edge) || !(k.c1 <= k.c2) || !(std::nearbyint((k.a2 - edge) * 0.05f) > 3)) continue;
            // Gap along the direction, 0 when the candidate already overlaps the start's far edge.
            // The offset dyK is measured between centres across the direction.
            const int64_t dxK = Pixels(edge - s.a2);
            const int64_t dyK = Pixels((k.c1 + k.c2) * 0.5f - scs);
            const int64_t dxB = Pixels(std::fmax(s.a2, best.a1) - s.a2);
            const int64_t dyB = Pixels((best.c1 + best.c2) * 0.5f - scs);
            // Among aligned candidates the smaller gap wins and the offset only breaks ties;
            // otherwise the squared distance decides, so gap 3 with offset 4 (25) beats gap 6 with
            // offset 0 (36). Equal candidates keep the one visited first.
            bool better;
            if (alignedMode)
                better = std::llabs(dxB) > std::llabs(dxK) ||
                         (std::llabs(dxB) == std::llabs(dxK) && std::llabs(dyB) > std::llabs(dyK));
            else
                better = dxB * dxB + dyB * dyB > dxK * dxK + dyK * dyK;
            if (!better) continue;
            best = k;
            pendingMove.Index = int32_t(i);
        }
    }
    const int32_t index = pendingMove.Index;
    pendingMove.Target.SetPtr(index >= 0 && index < n ? group.TabList[index] : nullptr);
}

void MovieImpl::ApplyFocusMove(PendingFocusMove& pendingMove)
{
    if (!pendingMove.Prepared || !pendingMove.Group) return;
    FocusGroup& group = *pendingMove.Group;
    // Time may pass between preparing and applying, and the list may be cleared meanwhile, as
    // Advance does at its end, so the index is checked against the list as it is now.
    if (!(group.TabListState & TabList_Valid) || pendingMove.Index < 0 ||
        uint64_t(pendingMove.Index) >= group.TabList.GetSize())
        return;
    // Held because the focus change below may clear the tab list and with it the list's reference.
    Ptr<InteractiveObject> entry(group.TabList[pendingMove.Index]);
    if (entry.GetPtr() != group.FocusedCharacter.Get())
    {
        // The direction and starting rectangle are kept in the group only when the focus is to
        // move; PrepareFocusMove reads them back for the next key.
        group.LastFocusKey = pendingMove.LastFocusKey;
        for (unsigned k = 0; k < 4; ++k)
            group.LastFocusRect[k] = pendingMove.LastFocusRect[k];
        RequestFocusChange(entry.GetPtr(), nullptr, pendingMove.ControllerIndex, FocusMethod_Keyboard,
                           &pendingMove);
    }
    // Runs even if the entry already had the focus, so a Tab that lands on the same object still
    // brings up its rectangle.
    SetRectShown(this, group, !IsTextField(entry.GetPtr()));
}

// ---- Focus rectangles

void MovieImpl::DrawFocusRects()
{
    if (!MainMovie) return;
    if (!FocusRectContainer)
    {
        if (!RenderRoot) return;
        FocusRectContainer.Adopt(RenderContext.CreateTreeContainer());
        if (!FocusRectContainer) return;
        // Inserted after the root's present children so that the rectangles draw over them. Later
        // calls reuse the container and only empty it.
        RenderRoot->Insert(RenderRoot->GetChildCount(), FocusRectContainer.GetPtr());
    }
    else
        FocusRectContainer->Remove(0, FocusRectContainer->GetChildCount());

    for (uint32_t i = 0; i < FocusGroupCount && i < MaxFocusGroups; ++i)
    {
        FocusGroup& group = FocusGroups[i];
        group.FocusRectNode.Clear();
        Ptr<InteractiveObject> focused(group.FocusedCharacter.Get());
        if (!focused || !group.FocusRectShown || !focused->IsFocusRectEnabled()) continue;
        const RectF local = focused->GetHitBounds();
        // Bounds not known yet (nothing drawn so far): try again next time.
        if (local.x1 == local.x2 && local.y1 == local.y2) return;
        Render::Matrix3x4 world3D;
        focused->GetWorldMatrix3D(&world3D);
        Matrix2x4 world;
        // Keeps the x and y rows and drops the depth terms, so an object turned in 3-D gets a flat
        // rectangle.
        for (unsigned r = 0; r < 2; ++r)
            world.M[r][0] = world3D.M[r][0], world.M[r][1] = world3D.M[r][1], world.M[r][3] = world3D.M[r][3];
        RectF r = world.EncloseTransform(local);
        // Each group's rectangle is 20 twips larger on every side than the one before, so groups
        // focused on the same object show nested frames.
        const float grow = 20.0f * float(i);
        r.x1 -= grow, r.y1 -= grow, r.x2 += grow, r.y2 += grow;

        Ptr<Render::SimpleShapeMeshProvider> shape;
        shape.Adopt(new Render::SimpleShapeMeshProvider());
        Render::ShapeDataFloat* data = shape->GetData();
        Render::FillStyleType fill;
        // The top byte is forced to 0xFF and the rest varies with the group: 0xFFFF00 for group 0,
        // 0xEF7FD0 for group 1.
        fill.Color = 0xFF000000u | (((i * 1081552u) ^ 0xFFFF00u) & 0xFFFFFFu);
        data->FillStyles.PushBack(fill);
        // Top and bottom run the full width; the sides fill in between.
        const RectF strips[4] = {{r.x1, r.y1, r.x2, r.y1 + 20},
                                 {r.x1, r.y2 - 20, r.x2, r.y2},
                                 {r.x1, r.y1 + 20, r.x1 + 20, r.y2 - 20},
                                 {r.x2 - 20, r.y1 + 20, r.x2, r.y2 - 20}};
        for (const RectF& s : strips)
        {
            data->StartPath(1, 0, 0);
            data->MoveTo(s.x1, s.y1);
            data->LineTo(s.x2, s.y1);
            data->LineTo(s.x2, s.y2);
            data->LineTo(s.x1, s.y2);
            data->LineTo(s.x1, s.y1);
            data->ClosePath();
        }
        shape->EndShape();

        Ptr<Render::TreeShape> node;
        node.Adopt(RenderContext.CreateTreeShape());
        if (!node) continue;
        node->SetShape(shape.GetPtr());
        FocusRectContainer->Insert(FocusRectContainer->GetChildCount(), node.GetPtr());
        group.FocusRectNode.SetPtr(node.GetPtr());
    }
    // Reached only when the loop ran to its end. The early returns leave the flag as it was, so a
    // dirty state lasts until a later Advance.
    FocusRectDirty = 0;
}

void MovieImpl::FlushDrawing()
{
    // Does the drawing part of Advance without moving time. The rectangles are rebuilt here
    // whether or not they are marked dirty.
    UpdateDrawingContexts();
    DrawFocusRects();
}

} // namespace Lodestone::Fx

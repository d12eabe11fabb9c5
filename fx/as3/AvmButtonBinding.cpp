/*
 * Builds the display objects of a button's states and swaps them as the mouse state changes.
 * CreateStateObjects runs once and turns the definition's records into one holder per state, with
 * a separate instance of each character in every state that uses it. SetState and ShowState then
 * attach the object of the wanted state and detach those of the other visible ones, while
 * SetButtonStateObject replaces a state's object. They share the button's state records, where the
 * first entry is the object to show and the container holds its render node. An object's Parent
 * tells whether it is currently attached, so it has to change together with the node's place.
 */
#include "fx/as3/AvmButtonBinding.h"

#include "fx/as3/AS3Support.h"
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/ButtonObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "render/tree/TreeNode.h"

#include <vector>

namespace Lodestone::Fx::AS3
{

using Render::TreeContainer;
using Render::TreeNode;

namespace
{

// Takes node out of container; nothing when it is not a child there.
void RemoveNodeFrom(TreeContainer* container, TreeNode* node)
{
    if (!container || !node) return;
    for (uint32_t i = 0; i < container->GetChildCount(); ++i)
        if (container->GetAt(i) == node)
        {
            // The search stops here because the removal changes the child count and the indexes
            // the loop runs on.
            container->Remove(i, 1);
            return;
        }
}

// The parent of object is told that object leaves it.
void LeaveParent(DisplayObject* object)
{
    DisplayObjectBase* parent = object->Parent;
    if (!parent) return;
    if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(parent)) binding->RemoveChildObject(object);
    // Cleared here too, since a parent without a binding, or one that does not find the object,
    // would leave it set.
    object->Parent = nullptr;
}

void RelinkContainer(DisplayObject* object)
{
    // Meant to be called after Parent has changed. Only a container that is already in the play
    // list has an entry to renew; other objects are left alone.
    if (!(object->Flags & DisplayObjectBase::Flag_Container)) return;
    auto* container = static_cast<InteractiveObject*>(object);
    if (container->IsInPlayList()) RelinkPlayListEntry(container);
}

// A record naming a button that (through its states) names it again would nest without end.
bool NestsItself(const DisplayObjectBase* parent, const CharacterDef* def)
{
    // The walk starts at parent itself, so a button's own record naming that button is caught at
    // the first step. def must not be null: objects without a definition return null and would
    // match it.
    for (const DisplayObjectBase* p = parent; p; p = p->Parent)
        if (p->GetCharacterDef() == def) return true;
    return false;
}

} // namespace

AvmButtonBinding::AvmButtonBinding(ButtonObject* button) : AvmInteractiveObjBinding(button)
{
    // Buttons are in the tab order: both tab-enabled bits.
    button->InteractiveFlags |= 0x60;
}

ButtonObject* AvmButtonBinding::GetButton() const
{
    return static_cast<ButtonObject*>(pDispObj);
}

bool AvmButtonBinding::IsGone() const
{
    // Either unload flag is enough, and so is a depth below -1; a depth of exactly -1 does not
    // count as gone.
    return (pDispObj->Flags & (DisplayObjectBase::Flag_UnloadEventSent | DisplayObjectBase::Flag_Unloaded)) ||
           pDispObj->Depth < -1;
}

uint32_t AvmButtonBinding::GetCursorType() const
{
    return (GetButton()->InteractiveFlags & InteractiveObject::IFlag_Enabled) ? 1 : 0;
}

bool AvmButtonBinding::OnButtonEvent(const EventId& event)
{
    if (event.Id != Event_Press) return OnEvent(event);
    Object* object = GetAS3Obj();
    BindingRoot* root = GetBindingRoot();
    if (!object || !root) return false;
    // Click handlers can remove the button or drop its script object, so both are held until the
    // dispatch returns.
    Ptr<DisplayObject> hold(pDispObj);
    SPtr<Object> keep(object);
    // A press reaches script as a click: the copy keeps the other fields of the event and changes
    // only the id. Other events go to OnEvent unchanged.
    EventId click = event;
    click.Id = Event_Click;
    root->DispatchRuntimeEvent(*object, click, pDispObj);
    return true;
}

bool AvmButtonBinding::RemoveChildObject(DisplayObject* child)
{
    ButtonObject* button = GetButton();
    bool found = false;
    for (unsigned s = ButtonObject::List_Up; s <= ButtonObject::List_Down; ++s)
    {
        // The entry stays in its list, so ShowState can attach the object again later. The scan
        // goes on after a match because one object may serve several states; the hit list is not
        // searched.
        ButtonObject::StateRecord& state = button->States[s];
        for (const ButtonObject::StateEntry& entry : state.Entries)
        {
            if (entry.Object.GetPtr() != child) continue;
            child->Parent = nullptr;
            RemoveNodeFrom(state.Container.GetPtr(), child->RenderNode);
            found = true;
        }
    }
    return found;
}

void AvmButtonBinding::SetState(int mouseState)
{
    if (IsGone()) return;
    // SwapOneAndTwo converts the mouse state's numbering to the index of the state lists;
    // ShowState itself expects the list index.
    ShowState(unsigned(ButtonObject::SwapOneAndTwo(mouseState)));
}

void AvmButtonBinding::ShowState(unsigned s)
{
    if (IsGone() || s > ButtonObject::List_Down) return;
    ButtonObject* button = GetButton();
    // Detaching children calls into other bindings, so the button is kept alive until the end.
    Ptr<DisplayObject> hold(button);
    auto* node = static_cast<TreeContainer*>(button->GetRenderNode());
    if (!node) return;
    // The container of the state shown so far sits at index 0, where the last line of this method
    // inserts it.
    if (node->GetChildCount() > 0) node->Remove(0, 1);
    for (unsigned i = ButtonObject::List_Up; i <= ButtonObject::List_Down; ++i)
    {
        if (i == s || button->States[i].Entries.GetSize() == 0) continue;
        auto* c = static_cast<DisplayObject*>(button->States[i].Entries[0].Object.GetPtr());
        if (!c || !c->Parent) continue;
        // If the same object also serves the state to be shown, it is detached here as well and
        // attached again below.
        LeaveParent(c);
        RelinkContainer(c);
    }
    ButtonObject::StateRecord& state = button->States[s];
    if (state.Entries.GetSize() == 0) return; // the button shows nothing
    Ptr<DisplayObject> c(static_cast<DisplayObject*>(state.Entries[0].Object.GetPtr()));
    Ptr<TreeContainer> n(state.Container.GetPtr() ? state.Container.GetPtr()
                                                  : button->CreateStateContainer(s));
    if (!c || !n) return;
    TreeNode* childNode = c->GetRenderNode();
    // An object attached elsewhere, or whose node is not in this state's container, leaves first.
    // One that is already in place is not touched, so showing the same state twice does not
    // restart it.
    if (c->Parent && (c->Parent != button || (childNode && childNode->GetParent() != n.GetPtr())))
        LeaveParent(c.GetPtr());
    if (childNode && !childNode->GetParent()) n->Add(childNode);
    if (!c->Parent)
    {
        // Reached only when the object is newly attached. Sprites directly inside it then start
        // over from frame 0, so a state plays from its beginning each time it comes back.
        c->Parent = button;
        RelinkContainer(c.GetPtr());
        if (c->Flags & DisplayObjectBase::Flag_Container)
        {
            auto* container = static_cast<DisplayObjContainer*>(c.GetPtr());
            for (uint32_t k = 0; k < container->GetNumChildren(); ++k)
            {
                DisplayObject* child = container->GetDisplayObject(k);
                if (!(child->Flags & DisplayObjectBase::Flag_Sprite)) continue;
                auto* sprite = static_cast<Sprite*>(child);
                sprite->GotoFrame(0);
                sprite->SetPlayState(InteractiveObject::State_Playing);
            }
        }
    }
    // Not inserted again when the container already has a parent.
    if (!n->GetParent()) node->Insert(0, n.GetPtr());
}

void AvmButtonBinding::SetHitTestState(DisplayObject* object)
{
    ButtonObject::StateRecord& hit = GetButton()->States[ButtonObject::List_Hit];
    // The old entries go even when object is null, which leaves the button without a hit state.
    // The new object's parent and render node are not touched.
    hit.Entries.Clear();
    if (!object) return;
    ButtonObject::StateEntry entry;
    entry.Object = Ptr<DisplayObjectBase>(object);
    hit.Entries.PushBack(entry);
}

void AvmButtonBinding::SetButtonStateObject(unsigned index, DisplayObject* object)
{
    if (index == ButtonObject::List_Hit)
    {
        SetHitTestState(object);
        return;
    }
    if (index > ButtonObject::List_Down) return;
    ButtonObject* button = GetButton();
    // object may already be the entry of this state, and clearing the list could then release its
    // last reference.
    Ptr<DisplayObject> hold(object);
    ButtonObject::StateRecord& state = button->States[index];
    Ptr<TreeContainer> container(state.Container.GetPtr() ? state.Container.GetPtr()
                                                          : button->CreateStateContainer(index));
    if (container && container->GetChildCount()) container->Remove(0, container->GetChildCount());
    state.Entries.Clear();
    if (object)
    {
        if (object->Parent)
        {
            AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(object->Parent);
            if (binding && binding->RemoveChildObject(object)) object->Parent = nullptr;
        }
        object->Parent = button;
        if (TreeNode* node = object->GetRenderNode(); node && container)
        {
            // A node can sit in only one container, so it leaves any other before it is added
            // here.
            if (node->GetParent()) RemoveNodeFrom(static_cast<TreeContainer*>(node->GetParent()), node);
            container->Add(node);
        }
        ButtonObject::StateEntry entry;
        entry.Object = Ptr<DisplayObjectBase>(object);
        state.Entries.PushBack(entry);
    }
    // The change shows at once only if the button is in this state now; otherwise it waits until
    // ShowState is called for the state.
    if (unsigned(ButtonObject::SwapOneAndTwo(button->MouseState)) == index) ShowState(index);
}

void AvmButtonBinding::CreateStateObjects()
{
    ButtonObject* button = GetButton();
    ButtonDef* def = button->GetButtonDef();
    MovieImpl* movie = GetMovieImpl();
    // Without a definition or a movie the flag stays unset, so a later call can still build the
    // states.
    if (!def || !movie || StatesBuilt) return;
    // Set before any character is made: the constructors and first frames below can run script,
    // and a nested call must not build the states twice.
    StatesBuilt = true;
    Ptr<State> state = movie->GetAS3Support();
    auto* support = static_cast<AS3Support*>(state.GetPtr());
    MovieDef* movieDef = button->GetResourceMovieDef();
    if (!support) return;
    // Indexed by state list, so the order has to match the list indexes.
    static constexpr uint8_t StateBits[ButtonObject::ListCount] = {
        ButtonRecord::State_Up, ButtonRecord::State_Over, ButtonRecord::State_Down,
        ButtonRecord::State_HitTest};
    const Lodestone::ArrayLH<ButtonRecord>& records = def->GetRecords();
    // Holds a reference to each new character until it has been started in the last loop, even if
    // script removes it from its holder meanwhile.
    std::vector<Ptr<DisplayObject>> placed[ButtonObject::ListCount];
    for (uint64_t r = 0; r < records.GetSize(); ++r)
    {
        const ButtonRecord& record = records[r];
        const CharacterCreateRecord create =
            movieDef ? movieDef->GetCharacterCreateInfo(record.CharacterId) : CharacterCreateRecord();
        // A null definition is not tested, because NestsItself would match it against any parent
        // that has none.
        if (create.pCharacterDef && NestsItself(button, create.pCharacterDef)) continue;
        for (unsigned s = 0; s < ButtonObject::ListCount; ++s)
        {
            // A record can belong to several states: one with the up and over bits yields two
            // instances, one in each state's holder.
            if (!(record.States & StateBits[s])) continue;
            ButtonObject::StateRecord& list = button->States[s];
            TreeContainer* container =
                list.Container ? list.Container.GetPtr() : button->CreateStateContainer(s);
            if (!container) continue;
            // The first character of a state creates its holder, which becomes entry 0. Later
            // characters go into the holder's display list, so the state keeps one entry however
            // many records it has.
            if (list.Entries.GetSize() == 0)
            {
                const CharacterCreateRecord holderInfo =
                    movieDef ? movieDef->GetCharacterCreateInfo(StateSpriteId) : CharacterCreateRecord();
                Ptr<DisplayObject> holder;
                holder.Adopt(support->CreateCharacterInstance(movie, holderInfo, nullptr, StateSpriteId, 0));
                // The record is skipped for this state only; the list is still empty, so the next
                // record tries to create the holder again.
                if (!holder || !(holder->Flags & DisplayObjectBase::Flag_Container)) continue;
                // Characters are created with the holder as parent, so this link lets NestsItself
                // climb from a nested button through the holder to this one.
                holder->Parent = button;
                auto* sprite = static_cast<InteractiveObject*>(holder.GetPtr());
                if (!sprite->IsInPlayList()) sprite->AddToPlayList();
                if (TreeNode* node = holder->GetRenderNode()) container->Add(node);
                ButtonObject::StateEntry entry;
                entry.Object = Ptr<DisplayObjectBase>(holder.GetPtr());
                list.Entries.PushBack(entry);
            }
            auto* holder = static_cast<DisplayObjContainer*>(list.Entries[0].Object.GetPtr());
            Ptr<DisplayObject> object;
            object.Adopt(support->CreateCharacterInstance(movie, create, holder, record.CharacterId, 0));
            if (!object) continue;
            CharPosInfo pos;
            pos.Depth = record.Depth;
            pos.CharacterId = record.CharacterId;
            pos.Matrix = record.Matrix;
            pos.ColorTransform = record.ColorTransform;
            pos.BlendMode = uint8_t(record.BlendMode);
            pos.Filters = record.Filters;
            holder->GetDisplayList().AddDisplayObject(holder, pos, object.GetPtr(), false);
            placed[s].push_back(object);
        }
    }
    // The characters start as the timeline starts what it places: constructed, then their first
    // frame. This goes state by state (up, over, down, hit test), whatever the records' order.
    for (const std::vector<Ptr<DisplayObject>>& objects : placed)
        for (const Ptr<DisplayObject>& object : objects)
        {
            if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(object.GetPtr()))
            {
                // The domain is set before the instance is made, and the constructor is called
                // only if there is one.
                binding->SetAppDomain(GetAppDomain());
                if (binding->CreateASInstance()) binding->CallConstructor(true);
            }
            if (object->Flags & DisplayObjectBase::Flag_Sprite)
            {
                auto* sprite = static_cast<Sprite*>(object.GetPtr());
                if (!sprite->IsInPlayList()) sprite->AddToPlayList();
                sprite->ExecuteFirstFrame();
                sprite->ModifyOptimizedPlayList();
            }
        }
    // The hit state is never shown; its container belongs to the button.
    ButtonObject::StateRecord& hit = button->States[ButtonObject::List_Hit];
    if (hit.Entries.GetSize()) hit.Entries[0].Object->Parent = button;
    // The holder of the current state is already attached, so its sprites keep the frame just
    // executed. The holders of the other visible states are detached and restart when first shown.
    // Nothing happens if a script has unloaded the button meanwhile.
    SetState(button->MouseState);
}

} // namespace Lodestone::Fx::AS3

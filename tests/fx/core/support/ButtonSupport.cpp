/*
 * Builds the state contents of SWF buttons for the test engine and feeds the buttons sounds and
 * mouse events. CreateTestButton makes a button, BuildButtonStates fills its four lists from the
 * definition's records, and ShowButtonState then keeps the current state's render container first
 * in the button's node. During loading, the sound tag reader finds the button definition a sound
 * tag names and lets it read the body. For input, ButtonMouseEvents::Generate compares the movie's
 * mouse state with what it kept from its previous call, so the events it sends depend on the order
 * of calls.
 */
#include "tests/fx/core/support/ButtonSupport.h"

#include "fx/as3/AS3Support.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "render/tree/TreeNode.h"

namespace FakeCore
{

using Render::TreeContainer;

// The event is logged before the handler runs, so a handler already finds it at the back of
// ButtonEvents.
bool FakeButtonBinding::OnButtonEvent(const EventId& event)
{
    ButtonEvents.push_back(event);
    return Handles && Handles(event);
}

void FakeButtonBinding::OnMouseStateChange(int mouseState)
{
    StateChanges.push_back(mouseState);
    ShowButtonState(Button, mouseState);
}

namespace
{

// The null test matters: a state that never got a container holds null, and a null node would
// otherwise match it.
bool IsStateContainer(const ButtonObject* button, const Render::TreeNode* node)
{
    for (const ButtonObject::StateRecord& state : button->States)
        if (node && state.Container.GetPtr() == node) return true;
    return false;
}

// A record naming a button that (through its states) names it again would nest without end.
bool NestsItself(const DisplayObjectBase* parent, const CharacterDef* def)
{
    // Starts at the parent itself and compares definitions, not instances. If button 10 has a
    // record naming character 10, the button being built matches at once and the record is
    // skipped.
    for (const DisplayObjectBase* p = parent; p; p = p->Parent)
        if (p->GetCharacterDef() == def) return true;
    return false;
}

} // namespace

void ShowButtonState(ButtonObject* button, int mouseState)
{
    auto* node = static_cast<TreeContainer*>(button->GetRenderNode());
    if (!node) return;
    // The mouse state is no direct index: SwapOneAndTwo turns it into the list order up, over,
    // down, hit test that BuildButtonStates uses.
    TreeContainer* shown = button->States[ButtonObject::SwapOneAndTwo(mouseState)].Container.GetPtr();
    // The first child is replaced or removed only if it is one of this button's state containers;
    // any other child stays and is moved up by the insert.
    const bool holds = node->GetChildCount() > 0 && IsStateContainer(button, node->GetAt(0));
    if (!holds)
    {
        if (shown) node->Insert(0, shown);
        return;
    }
    // Already shown, so the node is left untouched. A state without a container is null here,
    // never equals the child, and goes on to the removal.
    if (node->GetAt(0) == shown) return;
    if (shown)
        node->Replace(0, shown);
    else
        node->Remove(0, 1);
}

void BuildButtonStates(ButtonObject* button, MovieImpl* movie)
{
    ButtonDef* def = button->GetButtonDef();
    Ptr<State> state = movie->GetAS3Support();
    auto* support = static_cast<AS3Support*>(state.GetPtr());
    MovieDef* movieDef = button->GetResourceMovieDef();
    if (!def || !support) return;
    // The position in this table is the index into button->States, so its order must match what
    // ShowButtonState looks up.
    static constexpr uint8_t StateBits[ButtonObject::ListCount] = {
        ButtonRecord::State_Up, ButtonRecord::State_Over, ButtonRecord::State_Down,
        ButtonRecord::State_HitTest};
    const ArrayLH<ButtonRecord>& records = def->GetRecords();
    for (uint64_t r = 0; r < records.GetSize(); ++r)
    {
        const ButtonRecord& record = records[r];
        const CharacterCreateRecord create =
            movieDef ? movieDef->GetCharacterCreateInfo(record.CharacterId) : CharacterCreateRecord();
        if (create.pCharacterDef && NestsItself(button, create.pCharacterDef)) continue;
        // Each state a record names gets its own instance: a record for up and over creates the
        // character twice, once per list.
        for (unsigned s = 0; s < ButtonObject::ListCount; ++s)
        {
            if (!(record.States & StateBits[s])) continue;
            Ptr<DisplayObject> object;
            ButtonObject::StateRecord& list = button->States[s];
            // The first character of a state also brings the holder, a container that becomes the
            // parent of all that state's characters. The holder is entered in the list only once
            // the character and the render container both exist; after a failure the list stays
            // empty and the next record for this state tries again.
            if (list.Entries.GetSize() == 0)
            {
                Ptr<TestContainer> holder;
                holder.Adopt(new (movie->GetHeap()) TestContainer(movieDef, movie->ScriptRoot.GetPtr(),
                                                                  button, int32_t(StateContainerId)));
                if (!holder) continue;
                // A state gets its container with its first character.
                object.Adopt(
                    support->CreateCharacterInstance(movie, create, holder.GetPtr(), record.CharacterId, 0));
                // A container may already be there while Entries is empty, when an earlier
                // record's character could not be created; it is used again.
                TreeContainer* container =
                    list.Container ? list.Container.GetPtr() : button->CreateStateContainer(s);
                if (!object || !container) continue;
                // Links the holder's node below the state's container, so whatever joins the
                // holder's display list appears and disappears with the state.
                container->Add(holder->GetRenderNode());
                ButtonObject::StateEntry entry;
                entry.Object.SetPtr(holder.GetPtr());
                list.Entries.PushBack(entry);
            }
            // The cast relies on entry 0 being the TestContainer pushed above.
            auto* holder = static_cast<TestContainer*>(list.Entries[0].Object.GetPtr());
            // Already set when this record has just opened the list; creating it again would leave
            // the first instance unplaced.
            if (!object)
                object.Adopt(support->CreateCharacterInstance(movie, create, holder, record.CharacterId, 0));
            if (!object) continue;
            CharPosInfo pos;
            pos.Depth = record.Depth;
            pos.CharacterId = record.CharacterId;
            pos.Matrix = record.Matrix;
            pos.ColorTransform = record.ColorTransform;
            pos.BlendMode = uint8_t(record.BlendMode);
            holder->GetDisplayList().AddDisplayObject(holder, pos, object.GetPtr(), false);
            // A sprite is started only after it has been placed in the holder. The play list test
            // keeps it from being added twice.
            if (object->Flags & DisplayObjectBase::Flag_Sprite)
            {
                auto* sprite = static_cast<Sprite*>(object.GetPtr());
                if (!sprite->IsInPlayList()) sprite->AddToPlayList();
                sprite->ExecuteFirstFrame();
                sprite->ModifyOptimizedPlayList();
            }
        }
    }
    // Has to come last, because the containers it chooses from are made in the loop above.
    ShowButtonState(button, button->MouseState);
}

DisplayObject* CreateTestButton(MovieImpl* movie, const CharacterCreateRecord& info,
                                DisplayObjContainer* parent, uint32_t id)
{
    CharacterDef* def = info.pCharacterDef;
    // The type check guards the cast to ButtonDef below; a missing definition or another kind of
    // character gives null.
    if (!def || def->GetResourceTypeCode() != ButtonDef::TypeCode) return nullptr;
    auto* button = new (movie->GetHeap()) TestButton(static_cast<ButtonDef*>(def), info.pResourceDef,
                                                     movie->ScriptRoot.GetPtr(), parent, int32_t(id));
    if (button) BuildButtonStates(button, movie);
    return button;
}

// ---- Sounds

namespace
{

class ButtonSoundTags final : public SoundTagReader
{
public:
    void DefineSoundLoader(LoadProcess*, const TagInfo&) override {}
    void StartSoundLoader(LoadProcess*, const TagInfo&) override {}
    void ButtonSoundLoader(LoadProcess* process, const TagInfo& tag) override
    {
        // Reading the id moves the stream on to the sound data, which is where the definition's
        // Read starts.
        const uint32_t id = process->GetStream()->ReadU16();
        ResourceHandle handle;
        // The lookup happens while loading, so the button's definition must come before its sound
        // tag; an unknown id is skipped.
        if (!process->GetContent()->GetResourceHandle(id, &handle)) return;
        Resource* resource = handle.GetResourcePtr();
        if (!resource || resource->GetResourceTypeCode() != ButtonDef::TypeCode) return;
        static_cast<ButtonDef*>(resource)->Read(process, tag.TagType);
    }
    void DefineExternalSound(LoadProcess*, const TagInfo&) override {}
    void DefineExternalStreamSound(LoadProcess*, const TagInfo&) override {}
    void SoundStreamHeadLoader(LoadProcess*, const TagInfo&) override {}
    void SoundStreamBlockLoader(LoadProcess*, const TagInfo&) override {}
};

SoundTagReader* NewButtonSoundTags()
{
    return new ButtonSoundTags;
}

} // namespace

ButtonAudioState::ButtonAudioState() : AudioState(nullptr, NewButtonSoundTags())
{
    // The state took its own reference to the reader.
    GetSoundTagReader()->Release();
}

ButtonSoundDef* ButtonAudioState::Reader::ReadButtonSoundDef(LoadProcess* process)
{
    auto* sounds = new RecordingButtonSounds;
    Stream* stream = process->GetStream();
    // Two limits, since a tag may claim more bytes than the data holds; the body is then cut at
    // the end of the data.
    while (stream->GetTagBytesLeft() > 0 && !stream->IsAtDataEnd())
        sounds->Body.push_back(stream->ReadU8());
    return sounds;
}

// ---- Mouse events

namespace
{

void Send(InteractiveObject* target, uint32_t id, unsigned mouseIndex)
{
    EventId e;
    e.Id = id;
    e.ControllerIndex = uint8_t(mouseIndex);
    if (target->GetType() == DisplayObjectBase::Type_Button)
        static_cast<ButtonObject*>(target)->OnButtonEvent(e);
    else
        target->OnEvent(e);
}

// Returns a counted reference, so the object survives handlers that drop it, and treats an
// unloaded object as gone even if something still holds it.
Ptr<InteractiveObject> Live(WeakPtr<InteractiveObject>& ref)
{
    Ptr<InteractiveObject> o = ref.GetPtr();
    if (o && (o->Flags & DisplayObjectBase::Flag_Unloaded)) o.Clear();
    return o;
}

} // namespace

void ButtonMouseEvents::Generate(MovieImpl* movie, unsigned mouseIndex)
{
    // The index is used for both the movie's mouse states and Mice, so it is checked before
    // either.
    if (mouseIndex >= MovieImpl::MaxMice) return;
    MouseState& mouse = movie->MouseStates[mouseIndex];
    Mouse& m = Mice[mouseIndex];
    const Ptr<InteractiveObject> active = Live(m.Active);
    const Ptr<InteractiveObject> top = Live(mouse.TopmostEntity);
    // Only bit 0 counts; other buttons cause no press or release here.
    const bool wasDown = mouse.PrevButtons & 1, isDown = mouse.Buttons & 1;

    if (wasDown)
    {
        // With the button held, moving from A to B sends A DragOut and RollOut, then B RollOver,
        // and OverActive ends up true. Moving from A to nothing sends A the same two and leaves it
        // false.
        if (m.OverActive && top != active)
        {
            if (active) Send(active.GetPtr(), ButtonObject::Event_DragOut, mouseIndex);
            m.OverActive = false;
        }
        else if (!m.OverActive && top == active)
        {
            if (active) Send(active.GetPtr(), ButtonObject::Event_DragOver, mouseIndex);
            m.OverActive = true;
        }
    }
    if (top != active && active) Send(active.GetPtr(), ButtonObject::Event_RollOut, mouseIndex);
    // Sits between RollOut and RollOver. Pressing on A and letting go in the same step that
    // reaches B gives DragOut, RollOut and ReleaseOutside to A, then MouseUp and RollOver to B.
    if (wasDown && !isDown)
    {
        if (Ptr<InteractiveObject> pressed = Live(m.Pressed))
            Send(pressed.GetPtr(), ButtonObject::Event_ReleaseOutside, mouseIndex);
        if (top) Send(top.GetPtr(), ButtonObject::Event_MouseUp, mouseIndex);
        m.Pressed = nullptr;
    }
    if (top != active && top)
    {
        Send(top.GetPtr(), ButtonObject::Event_RollOver, mouseIndex);
        m.OverActive = true;
    }
    // Comes after RollOver, so an object entered and pressed in one step hears RollOver first. A
    // press over nothing stores null in Pressed.
    if (!wasDown && isDown)
    {
        if (top) Send(top.GetPtr(), ButtonObject::Event_MouseDown, mouseIndex);
        m.Pressed = top.GetPtr();
        m.OverActive = true;
    }
    // Updated last, as every comparison above needs the previous object.
    m.Active = top.GetPtr();
}

int FindTopMostChild(DisplayObjContainer* owner, Render::PointF local, TopMostQuery* query,
                     const uint8_t* mask, uint32_t count)
{
    const DisplayList& list = owner->GetDisplayList();
    // The highest display index is in front, so three children are tried as 2, 1, 0. The test
    // before the decrement keeps the unsigned index from wrapping on an empty list.
    for (uint32_t i = list.GetCount(); i-- > 0;)
    {
        DisplayObject* child = list.GetDisplayObject(i);
        // Children with a clip depth are masks and take no hits. The mask array may be shorter
        // than the list; children at or beyond count are still searched.
        if (child->ClipDepth != 0 || (i < count && mask[i] == 0)) continue;
        if (child->GetTopMostMouseEntity(local, query) == DisplayObjectBase::TopMost_Hit && query->Result)
            return DisplayObjectBase::TopMost_Hit;
    }
    // Clears whatever a child that was not accepted may have left in the query.
    query->Result = nullptr;
    return DisplayObjectBase::TopMost_NoChildHit;
}

} // namespace FakeCore

#pragma once
// ButtonObject: the display object of a SWF button character (DefineButton, DefineButton2; character
// type 6).
//
// Four state lists hold the characters of the up, over, down and hit states, each with a render
// container. The mouse state (0 up, 1 down, 2 over) selects the list shown: up, down or over (lists
// 0, 2, 1). Button events change the state by one table (OnButtonEvent), play the definition's
// transition sounds and go on to the script binding's button view; the script side fills the lists
// and puts the shown state's container into the button's render node. Bounds come from the shown
// list, hit tests from the hit list. Scale-9, the advance-suppression flags 0x8 and 0x4 and the
// state-change value pass down to every character.
//
// Events, key presses and keyboard activation may reach scripts that remove the button: it holds a
// reference to itself while its binding handles them.
//
// Threading: the movie's thread only. Ownership: the definition, the characters and the render
// containers are counted. Errors: events are refused (false) once the button unloads or leaves its
// parent (depth below -1); a state index past the four lists does nothing and answers null.
#include "fx/core/InteractiveObject.h"
#include "fx/load/ButtonDef.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render
{
class TreeContainer;
}

namespace Lodestone::Fx
{

namespace AS3
{
class AvmButton;
}

class ButtonObject : public InteractiveObject
{
public:
    // Mouse states.
    enum : int
    {
        State_Up = 0,
        State_Down = 1,
        State_Over = 2,
    };
    // State lists.
    enum : unsigned
    {
        List_Up = 0,
        List_Over = 1,
        List_Down = 2,
        List_Hit = 3,
        ListCount = 4,
    };
    enum : uint32_t
    {
        // In InteractiveFlags. The script side is told of state changes; the interactive base sets
        // the bit at construction.
        BFlag_NotifyState = 0x10,
        BFlag_TrackAsMenu = 0x4000,

        // Event ids.
        Event_EnterFrame = 2,
        Event_MouseMove = 8,
        Event_MouseDown = 16,
        Event_MouseUp = 32,
        Event_KeyDown = 64,
        Event_KeyUp = 128,
        Event_Press = 1024,
        Event_Release = 2048,
        Event_ReleaseOutside = 4096,
        Event_RollOver = 8192,
        Event_RollOut = 16384,
        Event_DragOver = 32768,
        Event_DragOut = 65536,
        Event_KeyPress = 131072,

        // In the key mask shared by the objects a key goes to: a key-press event already took it.
        KeyMask_KeyPressHandled = 0x10000,
        // Focus method of keyboard focus.
        FocusMethod_Keyboard = 2,
    };
    // GetTopMostMouseEntity's answer past TopMost_Hit and TopMost_NoHit: no character was hit, the
    // point in the button's space is in the query.
    enum : int
    {
        TopMost_PointStored = 3,
    };

    struct StateEntry
    {
        Ptr<DisplayObjectBase> Object;
        uint32_t Data = 0; // the filler's own value
    };
    struct StateRecord
    {
        Ptr<Render::TreeContainer> Container; // null until made
        Array<StateEntry> Entries;
    };

    ButtonObject(ButtonDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent,
                 int32_t id);
    ~ButtonObject() override;

    // Replaced from the bases.
    CharacterDef* GetCharacterDef() const override;
    int GetType() const override { return Type_Button; }
    void SetScale9Grid(const Render::RectF& r) override;
    void PropagateScale9GridExists() override;
    // Hidden under the movie's no-invisible-advance option, the button and its characters leave the
    // advance.
    void SetVisible(bool visible) override;
    // The shown state's characters.
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override;
    // The hit list's bounds, else the down, over or up list's, else GetBounds.
    Render::RectF GetHitBounds() const override;
    // p in local twips; mode bit 0x1 tests shapes, 0x2 only visible objects. The hit list answers
    // inside the shown state's bounds (anywhere under a scale-9 grid).
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    // p in the parent's twips. Answers TopMost_Hit with the button as the result, TopMost_NoHit, or
    // TopMost_PointStored.
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;
    // Back to the up state, each character restarted.
    void Restart() override;
    // The script object's enter frame.
    void AdvanceFrame(bool nextFrame, float framePos) override;
    // Placed: the base's step, then the script side is told.
    void PinScriptObject() override;
    void OnEventUnload() override;
    void SetStateChangeFlags(uint8_t flags) override;
    // Keyboard focus rolls the button over; losing it under a shown focus rectangle rolls it out.
    void OnGettingFocus(unsigned controller, unsigned method) override;
    bool OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned method) override;
    bool OnKeyEvent(const EventId& event) override;
    // The script side's own mouse walk (OnMouseRecord leaves script buttons to it): the button takes
    // the look the event gives it, then the binding hears the event as any object's.
    bool OnEvent(const EventId& event) override;
    // handledFlags carries KeyMask_KeyPressHandled between the objects a key goes to.
    void OnKeyRecord(const EventId& record, uint32_t* handledFlags) override;
    void OnMouseRecord(const EventId& record) override;
    int CheckAdvanceStatus(bool onOptimizedList) override;
    void PropagateNoAdvanceFlag08() override;
    void PropagateNoAdvanceFlag04() override;
    // Unloads and drops every entry holding child; its former index in the first list holding it.
    int32_t RemoveChildObject(DisplayObjectBase* child) override;

    // The state table, the sounds and the binding; false when refused or not handled.
    bool OnButtonEvent(const EventId& event);
    // Always true. keyMask may be null.
    bool OnKeyEvent(const EventId& event, uint32_t* keyMask);
    // Joins the optimized play list, or marks the button for leaving it, as its flags now say.
    void UpdateAdvanceRegistration();
    // A new render container for the state, held by its record (the old one released); null for a
    // bad index or without a movie.
    Render::TreeContainer* CreateStateContainer(unsigned index);
    void NotifyScript();
    // Unloads the state's characters, empties the list and its container, and takes the container
    // out of the button's render node.
    void ClearStateList(unsigned index);
    // A mouse state's list index: 1 and 2 trade places, every other value gives 0.
    static int SwapOneAndTwo(int value) { return value == 1 ? 2 : value == 2 ? 1 : 0; }

    AS3::AvmButton* GetAvmButton() const;
    ButtonDef* GetButtonDef() const { return Def.GetPtr(); }

    Ptr<ButtonDef> Def;
    StateRecord States[ListCount];
    int32_t MouseState = State_Up;
    // Kept for the script side; reset with the mouse state.
    int32_t AuxValue = 0;
    uint8_t AuxByte = 0;

private:
    mutable AS3::AvmDisplayObj* ViewBinding = nullptr;
    mutable AS3::AvmButton* View = nullptr;
    // The union of a list's character bounds under m; false when no character added any.
    bool ListBounds(unsigned list, const Render::Matrix2x4& m, bool rectBounds, Render::RectF* out) const;
    Render::RectF OwnScale9Grid() const;
    void PropagateNoAdvance(uint32_t bit);
    bool IsAdvanceExcluded() const;
    // The state table's move for the event, with its sound, the script side told; false when a roll
    // over finds the primary button held (nothing changes then).
    bool ChangeState(const EventId& event, AS3::AvmButton* binding);
};

} // namespace Lodestone::Fx

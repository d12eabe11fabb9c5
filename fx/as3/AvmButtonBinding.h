#pragma once
// The binding of a SWF button (flash.display.SimpleButton): the button view the movie core drives
// (button events, mouse-state changes, the load notice that builds the state objects), the state
// shown under the button's render node, and SimpleButton's state setters.
//
// Each visual state holds at most one character that takes part: its first. Building the states
// puts one container sprite per state (character id 0x10001) into the state's render container and
// places the state's record characters into it.
//
// Threading: the movie's thread only.
// Ownership: the button's state lists hold their characters (counted).
// Errors: a button that is unloaded, unloading or removed (depth below -1) ignores state changes.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/core/ButtonObject.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ButtonObject;

namespace AS3
{

class AvmButtonBinding final : public AvmInteractiveObjBinding, public AvmButton
{
public:
    enum : uint32_t
    {
        // The container sprite of a state's characters.
        StateSpriteId = 0x10001,
        Event_Press = 0x400,
        Event_Click = 0x100000C,
    };

    explicit AvmButtonBinding(ButtonObject* button);

    AvmButton* ToAvmButton() override { return this; }
    const char* GetDefaultASClassName() const override { return "flash.display.SimpleButton"; }
    bool IsMouseTarget() const override { return true; }
    uint32_t GetCursorType() const override;
    bool IsFocusEnabled(unsigned method) const override
    {
        (void)method;
        return true;
    }
    bool OnUnloading(bool mayRemove) override
    {
        (void)mayRemove;
        return true;
    }
    bool RemoveChildObject(DisplayObject* child) override;

    // ---- The button view
    bool OnButtonEvent(const EventId& event) override;
    void OnKeyEvent(const EventId& event) override { (void)event; }
    void OnMouseStateChange(int mouseState) override { SetState(mouseState); }
    // The first notice builds the state objects.
    void Notify() override
    {
        if (!StatesBuilt) CreateStateObjects();
    }

    // ---- Button operations
    // A mouse state (0 up, 1 down, 2 over) shown as its record.
    void SetState(int mouseState);
    // Shows record s (0 up, 1 over, 2 down) under the button's node.
    void ShowState(unsigned s);
    // The hit-test list holds exactly object, or nothing for null.
    void SetHitTestState(DisplayObject* object);
    // SimpleButton's state setters: index 0 up, 1 over, 2 down, 3 hit test; null empties the state.
    void SetButtonStateObject(unsigned index, DisplayObject* object);
    // One container sprite per state named by the definition's records, the records' characters
    // placed into it; then the current state is shown.
    void CreateStateObjects();

    ButtonObject* GetButton() const;

private:
    bool IsGone() const;

    bool StatesBuilt = false;
};

// The movie core's button carrying the script binding.
class BoundButton final : public ButtonObject
{
public:
    BoundButton(ButtonDef* def, MovieDef* movieDef, AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id)
        : ButtonObject(def, movieDef, root, parent, id)
    {
        SetBinding(new (BindingStorage) AvmButtonBinding(this));
    }
    AvmButtonBinding* GetButtonBinding() const { return static_cast<AvmButtonBinding*>(GetBinding()); }

private:
    alignas(AvmButtonBinding) unsigned char BindingStorage[sizeof(AvmButtonBinding)];
};

} // namespace AS3
} // namespace Lodestone::Fx

#pragma once
// The two states every input field shares through the loader: the text clipboard (plain text and,
// when copied with styles, a styled copy) and the key bindings that turn key events into editing
// actions.
//
// Threading: used from the thread that advances movies and handles input; no locks (the counts are
// thread-safe). Errors: a heap that refuses leaves the clipboard's plain text as it was and its
// styled text absent; a binding that cannot be stored is dropped.
#include "fx/load/States.h"
#include "fx/text/StyledText.h"
#include "fx/text/TextEditor.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "kernel/WStringBuffer.h"

#include <cstdint>

namespace Lodestone::Fx
{

// Also the clipboard a text editor copies to and pastes from.
class TextClipboardState : public State, public Render::Text::TextClipboardSource
{
public:
    TextClipboardState() : State(State_TextClipboard) {}
    ~TextClipboardState() override;

    // Plain text; any styled text held is dropped.
    void SetText(const char16_t* text, uint64_t length) override;
    void SetText(const String& text);
    // A copy of source on the clipboard's own allocator (font handles dropped); the plain text stays.
    void SetStyledText(const Render::Text::StyledText& source);
    void SetTextAndStyledText(const char16_t* text, uint64_t length, const Render::Text::StyledText& styled);

    virtual uint32_t GetReserved1() const { return 0; }
    virtual uint32_t GetReserved2() const { return 0; }
    virtual bool GetReserved3() const { return false; }
    virtual const WStringBuffer& GetText() const { return Text; }
    // No reference added.
    Render::Text::StyledText* GetStyledText() const override { return pStyledText.GetPtr(); }
    bool ContainsRichText() const override { return pStyledText.GetPtr() != nullptr; }
    // The editor's side: the plain text and its length; the styled copy beside it.
    const char16_t* GetText(uint64_t* length) const override
    {
        if (length) *length = Text.GetLength();
        return Text.GetText();
    }
    void SetTextAndStyledText(const char16_t* text, uint64_t length, Render::Text::StyledText* styled) override
    {
        if (styled)
            SetTextAndStyledText(text, length, *styled);
        else
            SetText(text, length);
    }
    void AddRefSource() const override { const_cast<TextClipboardState*>(this)->AddRef(); }
    void ReleaseSource() const override { const_cast<TextClipboardState*>(this)->Release(); }
    // Called whenever plain text has been stored.
    virtual void OnTextStored(const char16_t* text, uint64_t length) { (void)text, (void)length; }
    virtual void OnReserved1() {}
    virtual void OnReserved2() {}

private:
    void StorePlainText(const char16_t* text, uint64_t length);
    void NotifyStored();

    WStringBuffer Text;
    Ptr<Render::Text::StyledText> pStyledText;
};

struct TextKeyBinding
{
    enum : uint32_t
    {
        Modifier_Shift = 0x1,
        Modifier_Control = 0x2,
        Event_KeyDown = 0,
        Event_KeyUp = 1,
    };
    uint32_t Action = 0;
    int32_t KeyCode = -1;
    uint32_t Modifiers = 0;
    uint32_t KeyEvent = Event_KeyDown;
};

class TextKeyBindings : public State
{
public:
    enum : uint32_t
    {
        DefaultBindingCount = 24,
    };

    TextKeyBindings() : State(State_TextKeyBindings) {}

    // Kept sorted by key code; among one key code the binding added last stands first.
    void AddBinding(const TextKeyBinding& binding);
    // The standard cursor, selection and clipboard keys; answers this state.
    TextKeyBindings* AddDefaultBindings();
    // The first binding of the key code whose event matches and whose modifiers are all held.
    const TextKeyBinding* FindBinding(int32_t keyCode, uint8_t modifiers, uint32_t keyEvent) const;
    const TextKeyBinding* FindFirstBinding(int32_t keyCode) const;

    uint64_t GetCount() const { return Bindings.GetSize(); }
    const TextKeyBinding& operator[](uint64_t i) const { return Bindings[i]; }

    // The table as a text editor looks keys up in it.
    const Render::Text::TextKeyMapSource& GetKeyMap() const { return KeyMap; }

private:
    // The editor's binding record is its own; the one found is copied into it (movie thread only).
    class KeyMapView final : public Render::Text::TextKeyMapSource
    {
    public:
        explicit KeyMapView(const TextKeyBindings& owner) : Owner(owner) {}
        const Render::Text::TextKeyBinding* FindBinding(uint32_t keyCode, uint8_t modifiers,
                                                        uint8_t keyEvent) const override;
        // An editor holding the map holds the bindings state.
        void AddRefSource() const override { const_cast<TextKeyBindings&>(Owner).AddRef(); }
        void ReleaseSource() const override { const_cast<TextKeyBindings&>(Owner).Release(); }

    private:
        const TextKeyBindings& Owner;
        mutable Render::Text::TextKeyBinding Found;
    };

    uint64_t LowerBound(int32_t keyCode) const;

    ArrayPOD<TextKeyBinding> Bindings;
    KeyMapView KeyMap{*this};
};

} // namespace Lodestone::Fx

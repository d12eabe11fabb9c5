#pragma once
// What TextFieldEx asks of the runtime text field behind a flash.text.TextField instance and of
// its document view. The movie's text fields implement it beside the field itself, so the class
// finds it from the argument alone (ExtTextField::Of).
//
// Threading: the movie's script thread.
#include "fx/as3/vm/Object.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class ExtTextField
{
public:
    enum class Flag
    {
        NoTranslate,
        IMEDisabled,
        Bidirectional,
        ForceVector,
    };
    enum class Selection
    {
        ActiveText,
        ActiveBackground,
        InactiveText,
        InactiveBackground,
    };

    virtual ~ExtTextField() = default;

    // The object itself when it implements the interface, else the runtime object behind a display
    // object; null for anything else.
    static ExtTextField* Of(Object* object);

    // The view's alignment bits (0 none, 1 top, 2 bottom, 3 centre), shared by vertical alignment
    // and vertical auto-size.
    virtual unsigned GetAlignment() const = 0;
    virtual void SetAlignment(unsigned bits) = 0;
    virtual bool GetVerticalAutoSize() const = 0;
    // Turning it on while it was off also requests re-layout.
    virtual void SetVerticalAutoSize(bool on) = 0;
    // 0 none, 1 shrink, 2 fit.
    virtual unsigned GetTextAutoSize() const = 0;
    virtual void SetTextAutoSize(unsigned mode) = 0;
    // Consumed by the view's next update.
    virtual void RequestReformat() = 0;
    // The field's render node is laid out again.
    virtual void MarkDirty() = 0;
    virtual bool GetFlag(Flag flag) const = 0;
    virtual void SetFlag(Flag flag, bool on) = 0;
    // The bidirectional flag with the document's layout component present and bidirectional.
    virtual bool IsBidirectionalActive() const = 0;
    // Colours of the editor; fields without one have none.
    virtual bool HasEditor() const = 0;
    virtual uint32_t GetSelectionColor(Selection which) const = 0;
    // Stores the colour and applies the pair of the editor's state to the highlight.
    virtual void SetSelectionColor(Selection which, uint32_t color) = 0;
    virtual bool HasStyleSheet() const = 0;
    // Parses html, appends it, sets the HTML flag and places the images it names.
    virtual void AppendHtml(const char* html) = 0;
    // Both substitution tables released; the document is laid out again.
    virtual void ClearImageSubstitutions() = 0;
    // One substitution object as element number index (it reports its own failures).
    virtual void AddImageSubstitution(Object& element, uint32_t index) = 0;
    // The substitution registered under id takes image; an unknown id does nothing.
    virtual void UpdateImageSubstitution(const char* id, Object* image) = 0;
    virtual String GetInstanceName() const = 0;
    // A script error in the field's error log.
    virtual void LogScriptError(const char* text) = 0;
};

} // namespace Lodestone::Fx::AS3

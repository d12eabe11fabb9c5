#pragma once
// The text-field view of a binding: the notices a text field gives its script object (edits,
// scrolling, typed text and the links of its HTML text), and what the link notices ask of the field.
//
// Threading: the movie's thread.
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Render::Text
{
class TextStyleSheet;
}

namespace Lodestone::Fx
{

class ASString;
struct EventId;

namespace AS3
{

// What the link notices read from a text field; the field answers for its document.
class TextFieldLinks
{
public:
    virtual ~TextFieldLinks() = default;
    // Start and end of the selection differ.
    virtual bool HasSelectionExtent() const = 0;
    // The field takes link clicks and its document has link formats.
    virtual bool HasLinkFormats() const = 0;
    // The character under the pointer of mouse; false when none is.
    virtual bool GetCharUnderPointer(unsigned mouseIndex, uint32_t* position) const = 0;
    // The URL of the format at position (UTF-8); empty when it has none.
    virtual String GetUrlAt(uint32_t position) const = 0;
};

class AvmTextField
{
public:
    enum : unsigned
    {
        // Kinds of OnLinkHover.
        Hover_Over = 2,
        Hover_Out = 3,
    };
    virtual ~AvmTextField() = default;

    // "change" (bubbling) when the script object listens for it in either phase.
    virtual void OnChanged() = 0;
    // "scroll" (bubbling) when the script object listens for it while bubbling.
    virtual void OnScroll() = 0;
    // "textInput" with text; false when a listener prevented the default (the text is not taken).
    virtual bool OnTextInput(const ASString& text, unsigned controller) = 0;
    // The pointer came onto (Hover_Over) or left (Hover_Out) the link at position: "linkMouseOver"
    // or "linkMouseOut", with the extension classes only.
    virtual void OnLinkHover(unsigned kind, uint32_t position, unsigned controller) = 0;
    // Every mouse event the script root makes for the field, routed as for other interactive
    // objects; then a click on an "event:" link gives "link" with the rest of its URL, another URL
    // goes to the host's URL navigator. True when the click hit a link.
    virtual bool OnLinkClick(const EventId& event) = 0;

    // ---- What the text field asks and tells; the defaults are a plain field's.
    // The script object has a style sheet attached (the field then takes its text as HTML).
    virtual bool HasStyleSheet() const { return false; }
    // Borrowed; null without one.
    virtual Render::Text::TextStyleSheet* GetStyleSheet() const { return nullptr; }
    // htmlText answers the text as it was set rather than the document's HTML.
    virtual bool UsesSourceHtml() const { return false; }
    // The field's text changed (script, typing or a translation): the bound variable follows.
    virtual void OnTextChanged() {}
    // A key event reached the focused field, before its editor.
    virtual void OnKeyEvent(const EventId& event) { (void)event; }
    // The editor's two key filters: whether it may insert or remove.
    virtual bool OnEditorInserting(uint64_t position, const char16_t* text, uint64_t count)
    {
        (void)position, (void)text, (void)count;
        return true;
    }
    virtual bool OnEditorRemoving(uint64_t position, uint64_t count)
    {
        (void)position, (void)count;
        return true;
    }
    // The text the field waits on: 0 none, 1 check, 2 re-set the text, 3 clear. Reset by the field.
    virtual int GetPendingTextState() const { return 0; }
    virtual void SetPendingTextState(int state) { (void)state; }
    // Once per frame step while the field asks for it.
    virtual void OnFrameNotify() {}
    // A link zone changed its style (pressed, hovered, released).
    virtual void OnLinkStateChanged() {}
    // The field's answers for the link notices; not owned, null detaches.
    virtual void SetTextFieldLinks(TextFieldLinks* links) { (void)links; }
};

} // namespace AS3
} // namespace Lodestone::Fx

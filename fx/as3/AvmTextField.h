#pragma once
// The text-field view of a binding: the notices a text field gives its script object (edits,
// scrolling, typed text and the links of its HTML text), and what the link notices ask of the field.
//
// Threading: the movie's thread.
#include "kernel/String.h"

#include <cstdint>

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
    // After a click's routing: an "event:" link gives "link" with the rest of its URL, another URL
    // goes to the host's URL navigator. True when the click hit a link.
    virtual bool OnLinkClick(const EventId& event) = 0;
};

} // namespace AS3
} // namespace Lodestone::Fx

#pragma once
// Recorded input for a headless run: the entries of an input.json file (a JSON array of objects,
// each with a "type") turned into the host events a movie takes, the waits between them and the
// assertions some entries carry.
//
// Kinds read: MouseMove, MouseDown, MouseUp ("pos" [x, y] in stage pixels, "btn" Left, Right or
// Middle), MouseWheel ("lines"), KeyDown and KeyUp ("key": a key name such as "Tab", or {"Char": c}
// or {"Numpad": c}), TextInput ("codepoint"), FocusGained, FocusLost, Wait.
// TextControl ("code") is an editing command typed as the keys that give it: Backspace, Delete,
// MoveLeft, MoveRight, MoveLeftDocument (Ctrl+Home), MoveRightDocument (Ctrl+End), SelectLeft,
// SelectRight, SelectLeftDocument, SelectRightDocument (the same with Shift), SelectAll (Ctrl+A),
// Copy, Cut and Paste (Ctrl+C, X, V); a Shift or Control the command needs and the recorded keys do
// not hold is pressed around it. Enter is the character 13.
// SetClipboardText ("text") puts plain text on the movie's clipboard. Other TextControl codes and
// ImePreedit are read and checked but do nothing: the movie takes no composition from its host.
// "assert_handled" {value, message} and "assert_cursor" (Arrow, Hand, IBeam, Button) are kept with
// their entry.
//
// Threading: any. Errors: ReadInputScript answers false with the reason; nothing is thrown.
#include "fx/MovieTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lodestone::Fx::AS3
{

struct InputEntry
{
    enum class Kind
    {
        Event,     // hand Event to the movie
        Keys,      // hand Keys to the movie, in order
        Clipboard, // put Text on the movie's clipboard
        Wait,      // run one frame
        Inert,     // read, but nothing in the movie takes it
    };
    Kind What = Kind::Inert;
    HostEvent Event;
    // A text control's key presses, modifier keys included.
    std::vector<HostEvent> Keys;
    // Clipboard: the text, UTF-16.
    std::u16string Text;
    // Keys: every key event of the entry was taken.
    bool AssertHandled = false;
    bool ExpectHandled = false;
    std::string Message;
    // Empty: no cursor assertion.
    std::string AssertCursor;
};

// The entries of text (the file's content) in order; false with why set for text that is not such
// a file (bad JSON, an entry without a known type, a field of the wrong shape).
bool ParseInputScript(const std::string& text, std::vector<InputEntry>& out, std::string& why);
bool ReadInputScript(const char* path, std::vector<InputEntry>& out, std::string& why);

// The name a cursor type of the movie goes by in input files.
const char* CursorName(uint32_t cursorType);

} // namespace Lodestone::Fx::AS3

#pragma once
// Recorded input for a headless run: the entries of an input.json file (a JSON array of objects,
// each with a "type") turned into the host events a movie takes, the waits between them and the
// assertions some entries carry.
//
// Kinds read: MouseMove, MouseDown, MouseUp ("pos" [x, y] in stage pixels, "btn" Left, Right or
// Middle), MouseWheel ("lines"), KeyDown and KeyUp ("key": a key name such as "Tab", or {"Char": c}
// or {"Numpad": c}), TextInput ("codepoint"), FocusGained, FocusLost, Wait; TextControl "Enter"
// (typed as the character 13). Other TextControl codes, SetClipboardText and ImePreedit are read
// and checked but have no host event here, so they do nothing. "assert_handled" {value, message} and "assert_cursor" (Arrow, Hand, IBeam, Button) are
// kept with their entry.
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
        Event, // hand Event to the movie
        Wait,  // run one frame
        Inert, // read, but nothing in the movie takes it
    };
    Kind What = Kind::Inert;
    HostEvent Event;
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

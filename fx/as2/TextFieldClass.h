#pragma once
// The TextField class of the older engine (class id 10): the standard method table (formats,
// replacing text, removal) and the extension table (appending, the clipboard, line and character
// geometry, IME composition styles, image substitutions) on the prototype, and getFontList on the
// class object. Every method acts on a this of the text-field type (4) and ends silently on any
// other this; getTextFormat and getNewTextFormat then answer Undefined, the image substitution
// methods false.
//
// Units: script coordinates are pixels, the text engine's twips (20 to the pixel); text positions
// count UTF-16 units, so a script text is measured in units wherever it sizes a buffer, moves the
// cursor or bounds the formats it takes.
// Errors: indices outside the text are not errors (the engine answers -1, null, undefined or "" or
// clamps a range); fields with a style sheet refuse the edits but copy and paste. Threading: the
// movie's thread.
#include "fx/as2/Value.h"

#include <cstdint>

namespace Lodestone::Fx
{
class TextField;
}

namespace Lodestone::Fx::AS2
{

class CallRecord;
struct ClassRow;
struct FunctionTableEntry;

extern const ClassRow TextFieldClassRow;
// getDepth ... removeTextField, null-terminated.
extern const FunctionTableEntry TextFieldMethods[];
// appendText ... updateImageSubstitution, null-terminated.
extern const FunctionTableEntry TextFieldExtensionMethods[];

// The field of a text-field this (object type 4) while it lives, else null.
TextField* TextFieldOf(const CallRecord& call);

// A script text as UTF-16 units with a terminator: on the stack while they fit in StackUnits, else
// on the heap. Characters above U+FFFF take two units.
class Utf16Text
{
public:
    static constexpr uint32_t StackUnits = 1024;
    Utf16Text(const char* utf8, uint32_t size);
    ~Utf16Text();
    Utf16Text(const Utf16Text&) = delete;
    Utf16Text& operator=(const Utf16Text&) = delete;

    const char16_t* GetUnits() const { return pUnits; }
    uint32_t GetCount() const { return Count; }
    bool IsOnHeap() const { return pUnits != Stack; }
    // The heap refused the units: the text is empty and the caller should change nothing.
    bool Failed() const { return AllocationFailed; }

private:
    char16_t Stack[StackUnits];
    char16_t* pUnits = Stack;
    uint32_t Count = 0;
    bool AllocationFailed = false;
};

} // namespace Lodestone::Fx::AS2

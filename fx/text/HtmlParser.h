#pragma once
// The tokenizer of the HTML subset that text fields read, its tag and attribute tables and the
// number readers of attribute values.
//
// SGMLParser cuts UTF-16 text into start tags (with attributes), text runs and end tags in one
// forward pass. Every slice it hands out (name, value, text) points into the input, or into its
// scratch buffer when entity decoding or white-space condensing changed the characters; a slice is
// valid until the next call. Malformed input (a NUL, an unquoted value, an unterminated tag or
// value) puts it into a sticky error state; nothing is reported beyond that.
//
// Every loop consumes at least one unit per step and nothing recurses, so any input finishes in
// time linear in its length. Threading: one parse on one thread.
#include "kernel/Array.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Render::Text
{

enum HtmlElementKind : uint8_t
{
    HtmlElement_A = 0,
    HtmlElement_B = 1,
    HtmlElement_BR = 2, // also SBR
    HtmlElement_FONT = 3,
    HtmlElement_I = 4,
    HtmlElement_IMG = 5,
    HtmlElement_LI = 6,
    HtmlElement_P = 7,
    HtmlElement_SPAN = 8,
    HtmlElement_TAB = 9,
    HtmlElement_TEXTFORMAT = 10,
    HtmlElement_U = 11,
};

enum HtmlAttributeKind : uint8_t
{
    HtmlAttr_ALIGN = 12,
    HtmlAttr_ALPHA = 13,
    HtmlAttr_BASELINE = 14,
    HtmlAttr_BLOCKINDENT = 15,
    HtmlAttr_CLASS = 16,
    HtmlAttr_COLOR = 17,
    HtmlAttr_FACE = 18,
    HtmlAttr_HEIGHT = 19,
    HtmlAttr_HREF = 20,
    HtmlAttr_HSPACE = 21,
    HtmlAttr_ID = 22,
    HtmlAttr_INDENT = 23,
    HtmlAttr_KERNING = 24,
    HtmlAttr_LEADING = 25,
    HtmlAttr_LEFTMARGIN = 26,
    HtmlAttr_LETTERSPACING = 27,
    HtmlAttr_RIGHTMARGIN = 28,
    HtmlAttr_SRC = 29,
    HtmlAttr_SIZE = 30,
    HtmlAttr_TARGET = 31,
    HtmlAttr_TABSTOPS = 32,
    HtmlAttr_VSPACE = 33,
    HtmlAttr_WIDTH = 34,
    HtmlAttr_LEFT = 35, // alignment keywords
    HtmlAttr_RIGHT = 36,
    HtmlAttr_CENTER = 37,
    HtmlAttr_JUSTIFY = 38,
};

struct HtmlTagInfo
{
    const char* Name;
    uint8_t Kind;
    bool CharacterLevel;
    bool EmptyElement; // never pushed on the element stack
};

struct HtmlAttributeInfo
{
    const char* Name;
    uint8_t Kind;
};

// Sorted by name; found case-blind by bisection (the input side through the Unicode lower-case
// mapping), so lookups build no strings.
struct HtmlTagTable
{
    static const HtmlTagInfo* Find(const char16_t* name, size_t length);
};
struct HtmlAttributeTable
{
    static const HtmlAttributeInfo* Find(const char16_t* name, size_t length);
};

// The cursor over the input: the current character (decoded from an entity reference when the
// switch is on) between Cur and Next.
struct SGMLCharIter
{
    const char16_t* pCur = nullptr;
    const char16_t* pNext = nullptr;
    const char16_t* pEnd = nullptr;
    uint32_t CurChar = 0; // up to U+10FFFF
    bool DecodeEntities = false;

    void Init(const char16_t* text, size_t length);
    bool AtEnd() const { return pCur >= pEnd; }
    // The raw unit at the cursor (0 at the end).
    char16_t Raw() const { return pCur < pEnd ? *pCur : char16_t(0); }
    // Whether the current character came from more than its raw unit.
    bool IsDecoded() const { return pNext - pCur > 1; }
    void Advance()
    {
        pCur = pNext;
        Load();
    }
    // Reads the character at pCur again (after the decode switch changed).
    void Load();
    // At a '&': a named or numeric reference, else the literal '&'.
    void DecodeEntity();
};

struct HtmlSlice
{
    const char16_t* pText = nullptr;
    size_t Length = 0;
};

class SGMLParser
{
public:
    enum Lexeme : uint32_t
    {
        Lexeme_Error = 1,
        Lexeme_StartTag = 2,
        Lexeme_Text = 3,
        Lexeme_EndTag = 4,
        Lexeme_SelfClosed = 0x8005, // "/>" after a start tag
        Lexeme_Finished = 0x8000,
    };
    enum State : uint32_t
    {
        State_Fresh = 0,
        State_Error = 1,
        State_StartTag = 2,
        State_Text = 3,
        State_EndTag = 4,
        State_SelfClosePending = 6,
        State_Attributes = 7,
        State_Value = 8,
        State_TagEnd = 9,
        State_Finished = 0x8000,
        State_StartTagDone = 0x8002,
        State_TextDone = 0x8003,
        State_EndTagDone = 0x8004,
        State_SelfClosedDone = 0x8005,
    };

    // The scratch buffer lives in the heap that holds the parser.
    SGMLParser(const char16_t* text, size_t length, bool condenseWhite);

    // The next lexeme; what the caller left unread of the previous one is skipped first.
    uint32_t GetNext();
    uint32_t GetState() const { return State; }
    // The raw input at the cursor and its end.
    const char16_t* GetCursor() const { return It.pCur; }
    const char16_t* GetEnd() const { return It.pEnd; }

    // After Lexeme_StartTag or Lexeme_EndTag. An end tag's name must be followed by '>', else the
    // parser stops after the caller has handled it.
    bool ParseTagName(HtmlSlice* name);
    // The next attribute with a value; false when the tag has no more (or the input is malformed).
    bool GetNextAttribute(HtmlSlice* name);
    // The quoted value of the attribute just read; false (and the error state) when unquoted.
    bool GetNextAttributeValue(HtmlSlice* value);
    // After Lexeme_Text: the run, condensed when asked.
    bool ParseContent(HtmlSlice* text);

private:
    void SkipWhite();
    // Up to white space or one of < = > / (or a NUL).
    void ParseName(HtmlSlice* name);
    void AfterStartTagName();
    // The attribute without '=' that GetNextAttribute met.
    void SkipAttribute();
    void SkipComment();
    void SkipPendingAttributes();
    // Reads a quoted value from the cursor; false on error.
    bool ReadValue(HtmlSlice* value, bool keep);
    void Fail() { State = State_Error; }
    // Starts copying the slice begun at start into the scratch buffer.
    void BeginScratch(const char16_t* start, const char16_t* upTo);
    void PushScratch(uint32_t c);

    SGMLCharIter It;
    uint32_t State = State_Fresh;
    bool Condense;
    bool UseScratch = false;
    // Sized ahead in n + n/4 steps; ScratchLength units are in use.
    ArrayLHPOD<char16_t> Scratch;
    size_t ScratchLength = 0;
};

// Readers of whole attribute values; false (and *out untouched) for a malformed value.
// Saturating at the 32-bit range.
bool HtmlParseInt(const char16_t* text, size_t length, int32_t* out);
// Sign, integer part, then '.' or ',' and a fraction.
bool HtmlParseFloat(const char16_t* text, size_t length, double* out);
// Hexadecimal digits, the low 32 bits kept.
bool HtmlParseHex(const char16_t* text, size_t length, uint32_t* out);

} // namespace Lodestone::Render::Text

#pragma once
// Where a line of text may end: between white space and what follows, next to ideographs, kana and
// Hangul, and after a hyphen-minus, unless the punctuation rules forbid the characters around the
// break from starting or ending a line.
//
// Options: 0x2 applies the punctuation table; 0x4 treats Hangul like Latin letters (Korean breaks
// only at white space and hyphens). The line layout passes 7.
// Threading: constant data; any thread.
#include <cstdint>

namespace Lodestone::Render::Text
{

enum LineBreakOptions : uint32_t
{
    LineBreak_Punctuation = 0x2,
    LineBreak_HangulAsWords = 0x4,
    LineBreak_Layout = 0x7,
};

bool IsBreakAnywhereChar(uint32_t options, char16_t c);
bool IsNonStartingChar(uint32_t options, char16_t c);
bool IsNonEndingChar(uint32_t options, char16_t c);
bool CanBreakLineBetween(uint32_t options, char16_t before, char16_t after);

// The punctuation table as {character, bits}: 0x1 may not start a line, 0x2 may not end one.
struct PunctuationEntry
{
    char16_t Char;
    uint16_t Bits;
};
const PunctuationEntry* GetPunctuationTable(uint32_t* count);

} // namespace Lodestone::Render::Text

/*
 * Decides, from the two UTF-16 units around a position, whether a line may end there.
 * CanBreakLineBetween first looks for an opportunity (white space, a hyphen-minus or a character
 * that breaks anywhere), then lets the non-starting and non-ending tests veto it. Those tests read
 * their punctuation from one constant table, and the option bits switch that table and the Hangul
 * handling. Nothing is kept between calls.
 */
#include "fx/text/LineBreak.h"

#include "kernel/CharClass.h"

#include <iterator>

namespace Lodestone::Render::Text
{

namespace
{

// Must stay in ascending order of Char, because PunctuationBits bisects it. The bits combine: 3,
// as for 0xFFE0, forbids both the start and the end of a line.
constexpr PunctuationEntry PunctuationTable[] = {
    {0x00A0, 1}, {0x058A, 1}, {0x2010, 1}, {0x2012, 1}, {0x2013, 1}, {0x2014, 1},
    {0x2018, 2}, {0x2019, 1}, {0x201C, 2}, {0x201D, 1}, {0x2024, 1}, {0x2025, 1},
    {0x2026, 1}, {0x2027, 1}, {0x2032, 1}, {0x2033, 1}, {0x2035, 2}, {0x20A7, 2},
    {0x2103, 1}, {0x2109, 1}, {0x2116, 2}, {0x2122, 1}, {0x2212, 2}, {0x2213, 2},
    {0x2574, 1}, {0x266F, 2}, {0x3001, 1}, {0x3002, 1}, {0x3005, 1}, {0x3008, 2},
    {0x3009, 1}, {0x300A, 2}, {0x300B, 1}, {0x300C, 2}, {0x300D, 1}, {0x300E, 2},
    {0x300F, 1}, {0x3010, 2}, {0x3011, 1}, {0x3012, 2}, {0x3014, 2}, {0x3015, 1},
    {0x301C, 1}, {0x301D, 2}, {0x301E, 1}, {0x301F, 1}, {0x3041, 1}, {0x3043, 1},
    {0x3045, 1}, {0x3047, 1}, {0x3049, 1}, {0x3063, 1}, {0x3083, 1}, {0x3085, 1},
    {0x3087, 1}, {0x308E, 1}, {0x309B, 1}, {0x309C, 1}, {0x309D, 1}, {0x309E, 1},
    {0x30A1, 1}, {0x30A3, 1}, {0x30A5, 1}, {0x30A7, 1}, {0x30A9, 1}, {0x30C3, 1},
    {0x30E3, 1}, {0x30E5, 1}, {0x30E7, 1}, {0x30EE, 1}, {0x30F5, 1}, {0x30F6, 1},
    {0x30FB, 1}, {0x30FC, 1}, {0x30FD, 1}, {0x30FE, 1}, {0xFDFC, 1}, {0xFE50, 1},
    {0xFE51, 1}, {0xFE52, 1}, {0xFE54, 1}, {0xFE55, 1}, {0xFE56, 1}, {0xFE57, 1},
    {0xFE59, 2}, {0xFE5A, 1}, {0xFE5B, 2}, {0xFE5C, 1}, {0xFE5D, 2}, {0xFE5E, 1},
    {0xFE6A, 1}, {0xFF01, 1}, {0xFF04, 2}, {0xFF05, 1}, {0xFF08, 2}, {0xFF09, 1},
    {0xFF0C, 1}, {0xFF0E, 1}, {0xFF1A, 1}, {0xFF1B, 1}, {0xFF1F, 1}, {0xFF20, 2},
    {0xFF3B, 2}, {0xFF3D, 1}, {0xFF5B, 2}, {0xFF5D, 1}, {0xFF61, 1}, {0xFF64, 1},
    {0xFFE0, 3}, {0xFFE1, 2}, {0xFFE5, 2}, {0xFFE6, 2},
};
static_assert(std::size(PunctuationTable) == 112);

uint16_t PunctuationBits(char16_t c)
{
    uint32_t lo = 0, hi = uint32_t(std::size(PunctuationTable));
    while (lo < hi)
    {
        const uint32_t mid = (lo + hi) / 2;
        if (PunctuationTable[mid].Char < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals the table size when c is above the last entry, so the bound is tested before the
    // entry is read. A character without an entry has no bits.
    return lo < std::size(PunctuationTable) && PunctuationTable[lo].Char == c ? PunctuationTable[lo].Bits : 0;
}

bool IsHangul(char16_t c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3);
}

} // namespace

const PunctuationEntry* GetPunctuationTable(uint32_t* count)
{
    if (count) *count = uint32_t(std::size(PunctuationTable));
    return PunctuationTable;
}

bool IsBreakAnywhereChar(uint32_t options, char16_t c)
{
    // Has to come before the ranges below, since 0x3000 to 0xD7AF also takes in the Hangul
    // syllables from 0xAC00.
    if ((options & LineBreak_HangulAsWords) && IsHangul(c)) return false;
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFDC);
}

bool IsNonStartingChar(uint32_t options, char16_t c)
{
    // Holds whatever the options are, so in a row of spaces a break can fall only after the last
    // one.
    if (CharClass::IsWhiteSpace(c)) return true;
    return (options & LineBreak_Punctuation) && (PunctuationBits(c) & 0x1);
}

bool IsNonEndingChar(uint32_t options, char16_t c)
{
    return (options & LineBreak_Punctuation) && (PunctuationBits(c) & 0x2);
}

bool CanBreakLineBetween(uint32_t options, char16_t before, char16_t after)
{
    if (before == 0) return false;
    // Basic Latin: no ideographs and nothing in the punctuation table.
    if (before < 0x80 && after < 0x80)
        return (CharClass::IsWhiteSpace(before) || before == u'-') && !CharClass::IsWhiteSpace(after);
    const bool opportunity = CharClass::IsWhiteSpace(before) || IsBreakAnywhereChar(options, after) ||
                             IsBreakAnywhereChar(options, before) || before == u'-';
    if (!opportunity) return false;
    // Example with LineBreak_Layout: 0x3042 before 0x3001 is an opportunity, as both lie in 0x3000
    // to 0xD7AF, but 0x3001 has bit 0x1 and the break is refused.
    if (IsNonStartingChar(options, after)) return false;
    return !IsNonEndingChar(options, before);
}

} // namespace Lodestone::Render::Text

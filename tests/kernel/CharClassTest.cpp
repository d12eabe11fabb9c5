/*
 * Checks the classification of UTF-16 code units in three ways. White space is compared with a
 * separately built set over all 65,536 values, a table pins chosen codes for the other classes,
 * and a last full sweep ties those classes together through a union rule and a member count.
 */
#include "kernel/CharClass.h"

#include <gtest/gtest.h>

#include <set>

using namespace Lodestone;

namespace
{

TEST(CharClass, WhiteSpaceIsExactlyTheListedSet)
{
    std::set<unsigned> expected = {0x0085, 0x1680, 0x180E, 0x2028, 0x2029, 0x205F, 0x3000};
    for (unsigned c = 0x09; c <= 0x0D; ++c)
        expected.insert(c);
    for (unsigned c = 0x1C; c <= 0x20; ++c)
        expected.insert(c);
    for (unsigned c = 0x2000; c <= 0x200A; ++c)
        expected.insert(c);
    // 7 single codes, 5 from 0x09, 5 from 0x1C and 11 from 0x2000 make 28, so a mistyped or
    // overlapping range stops the test before the sweep relies on the set.
    ASSERT_EQ(expected.size(), 28u);
    // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (unsigned c = 0; c <= 0xFFFF; ++c)
        EXPECT_EQ(CharClass::IsWhiteSpace(char16_t(c)), expected.count(c) == 1) << std::hex << c;
}

TEST(CharClass, MembersOfEachClass)
{
    struct Case
    {
        char16_t Code;
        // Rows fill these flags by position: 0xFF21 is a letter and a hex digit, but neither a
        // mark nor a digit.
        bool Mark, Letter, Digit, LetterOrDigit, Hex;
    } cases[] = {
        {u'A', false, true, false, true, true},
        {u'g', false, true, false, true, false},
        {u'7', false, false, true, true, true},
        {0x00B2, false, false, true, true, false}, // superscript two counts as a digit
        {0x00B3, false, false, true, true, false},
        {0x00B9, false, false, true, true, false},
        {0x00BD, false, false, false, false, false}, // vulgar half is No, not Nd
        {0x0300, true, false, false, false, false},
        {0x0E31, true, false, false, false, false},
        {0x20D0, true, false, false, false, false},
        {0x0660, false, false, true, true, false}, // Arabic-Indic zero
        {0x4E00, false, true, false, true, false}, // inside the ideograph range
        {0xAC00, false, true, false, true, false}, // Hangul syllable range start
        {0xFF10, false, false, true, true, true},
        {0xFF21, false, true, false, true, true},
        {0xFF27, false, true, false, true, false},
        {0xFF41, false, true, false, true, true},
        {0x00A0, false, false, false, false, false},
        {0x200B, false, false, false, false, false},
        {0xD800, false, false, false, false, false},
        {0xE000, false, false, false, false, false},
        {0xFFFF, false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << unsigned(c.Code));
        EXPECT_EQ(CharClass::IsNonSpacingMark(c.Code), c.Mark);
        EXPECT_EQ(CharClass::IsLetter(c.Code), c.Letter);
        EXPECT_EQ(CharClass::IsDigit(c.Code), c.Digit);
        EXPECT_EQ(CharClass::IsLetterOrDigit(c.Code), c.LetterOrDigit);
        EXPECT_EQ(CharClass::IsHexDigit(c.Code), c.Hex);
        // Holds for the whole table, 0x00A0 and 0x200B included, so a white-space code can't be
        // added as a row.
        EXPECT_FALSE(CharClass::IsWhiteSpace(c.Code));
    }
}

TEST(CharClass, LetterOrDigitIsTheUnionAndHexHasFortyFourMembers)
{
    unsigned hex = 0;
    for (unsigned c = 0; c <= 0xFFFF; ++c)
    {
        const char16_t ch = char16_t(c);
        ASSERT_EQ(CharClass::IsLetterOrDigit(ch), CharClass::IsLetter(ch) || CharClass::IsDigit(ch))
            << std::hex << c;
        hex += CharClass::IsHexDigit(ch);
    }
    // Ten digits plus A to F in both cases make 22, counted once in ASCII and once in the
    // full-width forms.
    EXPECT_EQ(hex, 44u);
}

} // namespace

#include "kernel/UTF8Util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;

namespace
{

struct DecodeCase
{
    const char* Bytes;
    uint32_t Expected;
    intptr_t Consumed;
};

TEST(UTF8Util, DecodeNextCharFollowsThePermissiveRules)
{
    const DecodeCase cases[] = {
        {"A", 'A', 1},
        {"", 0, 1},                      // terminator: position past it
        {"\xC3\xA9", 0xE9, 2},           // two-byte form
        {"\xE2\x82\xAC", 0x20AC, 3},     // three-byte form
        {"\xC3(", 0xFFFD, 1},            // broken: stops on the '('
        {"\xC0\x80", 0xFFFD, 2},         // overlong NUL: both consumed
        {"\xE0\x80\xAF", 0xFFFD, 3},     // overlong '/'
        {"\xF0\x82\x82\xAC", 0xFFFD, 4}, // overlong euro sign
        {"\x80", 0xFFFD, 1},             // lone continuation byte
        {"\xBF\x41", 0xFFFD, 1},         // lone continuation, next char kept
        {"\xFE", 0xFFFD, 1},             // never a lead byte
        {"\xFF", 0xFFFD, 1},
        {"\xE2\x82", 0, 2},                          // NUL inside: 0, position on the NUL
        {"\xED\xA0\x80", 0xD800, 3},                 // surrogate code point accepted
        {"\xF4\x90\x80\x80", 0x110000, 4},           // above U+10FFFF accepted
        {"\xF8\x88\x80\x80\x80", 0x200000, 5},       // old five-byte form
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6}, // largest six-byte form
        {"\xFC\x80\x80\x80\x80\xBF", 0xFFFD, 6},     // overlong six-byte form
    };
    for (const DecodeCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Bytes)));
        const char* p = c.Bytes;
        EXPECT_EQ(UTF8Util::DecodeNextChar(&p), c.Expected);
        EXPECT_EQ(p - c.Bytes, c.Consumed);
    }
}

TEST(UTF8Util, WalkAndDecoderAgreeOnMalformedText)
{
    const std::string texts[] = {
        "a\xC3(",
        std::string("\xC3\x00z", 3),
        "\xE2\x82x\x80\x80\xFE\xFF",
        "\xC0\x80\xF0\x9F\x98",
        "\xF8\x88\x80\x80\x80\xFD",
        "plain ascii",
        "\xED\xA0\xBD\xED\xB8\x80",
    };
    for (const std::string& t : texts)
    {
        SCOPED_TRACE(testing::PrintToString(t));
        intptr_t size = intptr_t(t.size());
        // Counting by the sized walk and by decoding within the size give the same characters.
        intptr_t chars = UTF8Util::GetLength(t.data(), size);
        intptr_t decoded = 0;
        for (const char *p = t.data(), *end = p + size; p < end; ++decoded)
            UTF8Util::DecodeNextChar(&p, end);
        EXPECT_EQ(chars, decoded);
        EXPECT_EQ(UTF8Util::GetByteIndex(chars, t.data(), size), size);
        EXPECT_EQ(UTF8Util::GetCharAt(chars, t.data(), size), 0u);
    }
    EXPECT_EQ(UTF8Util::GetLength("a\xC3("), 3);
    EXPECT_EQ(UTF8Util::GetCharAt(1, "a\xC3(", 3), 0xFFFDu);
    EXPECT_EQ(UTF8Util::GetCharAt(2, "a\xC3(", 3), uint32_t('('));
    EXPECT_EQ(UTF8Util::GetCharAt(1, "a\xC3(", -1), 0xFFFDu);
    EXPECT_EQ(UTF8Util::GetCharAt(5, "a\xC3(", -1), 0u);
    EXPECT_EQ(UTF8Util::GetCharAt(0, "abc", 0), 0u);
    EXPECT_EQ(UTF8Util::GetByteIndex(1,
                                     "\xE2\x82\xAC"
                                     "b",
                                     -1),
              3);
    EXPECT_EQ(UTF8Util::GetByteIndex(-4, "abc", -1), 0);
    EXPECT_EQ(UTF8Util::GetByteIndex(7, "ab", -1), 3);        // one past the terminator
    EXPECT_EQ(UTF8Util::GetByteIndex(2, "a\xE2\x82", -1), 4); // sequence cut by the terminator
    EXPECT_EQ(UTF8Util::GetByteIndex(9,
                                     "\xE2\x82\xAC"
                                     "b",
                                     2),
              2);
}

TEST(UTF8Util, SizedFunctionsNeverReadPastTheirSize)
{
    // Exactly sized heap copies: a read past the end shows under AddressSanitizer.
    const char text[] = {'a', '\xE2', '\x82'};
    std::unique_ptr<char[]> bytes(new char[3]);
    std::memcpy(bytes.get(), text, 3);
    char16_t out[8];
    EXPECT_EQ(UTF8Util::DecodeString(out, 7, bytes.get(), 3), 2);
    EXPECT_EQ(std::u16string(out), u"a\xFFFD"); // the cut sequence is broken, not a terminator
    EXPECT_EQ(UTF8Util::GetLength(bytes.get(), 3), 2);
    EXPECT_EQ(UTF8Util::GetCharAt(1, bytes.get(), 3), 0u); // cut by the end, as by a terminator
}

TEST(UTF8Util, DecodeStringStoresCapacityPlusOneUnits)
{
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), char16_t(0x7777));
    EXPECT_EQ(UTF8Util::DecodeString(out, 0, "abc"), 0);
    EXPECT_EQ(out[0], 0x7777); // capacity 0 writes nothing

    EXPECT_EQ(UTF8Util::DecodeString(out, 3, "abcdef"), 3);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"abc\0", 4)); // terminator at [capacity]
    EXPECT_EQ(out[4], 0x7777);

    // Supplementary characters and U+FFFF come out as U+FFFD; malformed bytes too.
    EXPECT_EQ(UTF8Util::DecodeString(out, 7, "\xF0\x9F\x98\x80\xEF\xBF\xBF\x80z"), 4);
    EXPECT_EQ(std::u16string(out), u"\xFFFD\xFFFD\xFFFDz");

    // With a size, a NUL inside the range is stored and decoding goes on.
    EXPECT_EQ(UTF8Util::DecodeString(out, 7, "a\0b", 3), 3);
    EXPECT_EQ(std::u16string(out, 3), std::u16string(u"a\0b", 3));
    EXPECT_EQ(UTF8Util::DecodeString(out, 7, "abc", 0), 0);
    EXPECT_EQ(out[0], 0);
    // Without a size, a NUL inside a sequence ends the text.
    EXPECT_EQ(UTF8Util::DecodeString(out, 7, "x\xE2\x82"), 1);
}

// With a size, a sequence the size cuts short is stored as U+FFFD like any broken sequence.
TEST(UTF8Util, DecodeStringStoresReplacementForACutSequence)
{
    struct Case
    {
        std::string Bytes;
        std::u16string Expected;
    };
    const Case cases[] = {
        {"x\xC3", u"x\xFFFD"},
        {"\xE2\x82", u"\xFFFD"},
        {"ab\xF0\x9F\x98", u"ab\xFFFD"},
        {std::string("\xE2\0y", 3), std::u16string(u"\xFFFD\0y", 3)}, // cut by a NUL, which is kept
        {"\xC3\xA9", u"\xE9"},                                        // complete: decoded
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        char16_t out[8];
        std::fill(std::begin(out), std::end(out), char16_t(0x7777));
        intptr_t n = UTF8Util::DecodeString(out, 7, c.Bytes.data(), intptr_t(c.Bytes.size()));
        EXPECT_EQ(std::u16string(out, size_t(n)), c.Expected);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(UTF8Util, EncodeSkipsUnitsThatDoNotFit)
{
    struct Case
    {
        std::u16string Units;
        intptr_t DestSize;
        std::string Expected;
    };
    const Case cases[] = {
        {u"a\x20AC"
         u"b",
         3, "ab"},                                        // euro skipped, 'b' still fits
        {u"abc", 3, "ab"},                                // terminator replaces the last byte
        {u"\xD83D\xDE00", 7, "\xED\xA0\xBD\xED\xB8\x80"}, // each half on its own: 6 bytes
        {u"\xD83D\xDE00", 6, "\xED\xA0\xBD\xED\xB8"},     // full: last byte overwritten
        {u"\xE9\xE9", 3, "\xC3\xA9"},                     // second one needs 2, 1 is left
        {u"xyz", 1, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Expected);
        std::vector<char> dest(size_t(c.DestSize) + 1, '#');
        UTF8Util::EncodeString(dest.data(), c.DestSize, c.Units.c_str());
        EXPECT_EQ(std::string(dest.data()), c.Expected);
        EXPECT_EQ(dest[size_t(c.DestSize)], '#'); // nothing written past the destination
    }
    EXPECT_EQ(UTF8Util::GetEncodeStringSize(u"\xD83D\xDE00"), 6);
    EXPECT_EQ(UTF8Util::GetEncodeStringSize(u"a\x7FF\x800", 2), 3);

    char buf[8] = "#######";
    UTF8Util::EncodeString(buf, 0, u"a");
    EXPECT_EQ(buf[0], '#');
    intptr_t offset = 0;
    UTF8Util::EncodeChar(buf, 8, &offset, 0x80000000u); // never encoded
    EXPECT_EQ(offset, 0);
    UTF8Util::EncodeChar(buf, 8, &offset, 0x7FFFFFFF);
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(std::string(buf, 6), "\xFD\xBF\xBF\xBF\xBF\xBF");
    const int sizes[][2] = {{0x7F, 1},    {0x80, 2},     {0x7FF, 2},    {0xD800, 3},    {0xFFFF, 3},
                            {0x10000, 4}, {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}};
    for (auto& s : sizes)
        EXPECT_EQ(UTF8Util::GetEncodeCharSize(uint32_t(s[0])), s[1]) << std::hex << s[0];
}

} // namespace

/*
 * Pins down the exact results of the URI, script-escape and number conversions, mostly through
 * tables of inputs. A row runs under a trace naming its input and is checked for text or value
 * and, where the call reports them, for success or for the position where reading stopped. A
 * failed conversion is also checked for the prefix it leaves behind. Texts go in with an explicit
 * length, which lets some checks include zero bytes or end a text early.
 */
#include "fx/ASUtils.h"

#include "kernel/String.h"
#include "kernel/StringBuffer.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// An empty subclass gives these tests the heap fixture's set-up and tear-down under a suite name
// of their own, so the filter URI.* selects just them.
class URI : public LsTest::HeapFixture
{
};
class Numbers : public LsTest::HeapFixture
{
};

// Copies by size, not up to the first zero byte, so a decoded text that begins with a zero byte
// still compares in full. A null pointer becomes an empty string because std::string must not be
// built from null.
std::string Text(const StringBuffer& b)
{
    return b.ToCStr() ? std::string(b.ToCStr(), b.GetSize()) : std::string();
}

using Coder = bool (*)(const char*, size_t, StringBuffer&, bool);

// Input is measured with strlen, so a text with an embedded zero byte cannot be a row; those are
// checked separately after each table.
struct CodeCase
{
    const char* Input;
    // When true, reserved characters are converted too: a slash becomes %2F, and %2F becomes a
    // slash, only with this set.
    bool Component;
    bool Ok;
    const char* Output; // what is written, also on failure
};

void RunCodeCases(Coder coder, const CodeCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const CodeCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << '"' << c.Input << '"' << (c.Component ? " component" : ""));
        // A buffer per row keeps the partial text of a failed row out of the next comparison.
        StringBuffer out;
        EXPECT_EQ(coder(c.Input, std::strlen(c.Input), out, c.Component), c.Ok);
        EXPECT_EQ(Text(out), c.Output);
    }
}

TEST_F(URI, Encode)
{
    // Escapes are per UTF-8 byte. In the pairing row ED A0 BD is D83D and ED B8 80 is DE00;
    // 0x10000 + (0x3D << 10) + 0x200 gives U+1F600, whose four UTF-8 bytes are then escaped.
    const CodeCase cases[] = {
        {"a b/c", false, true, "a%20b/c"},
        {"a b/c", true, true, "a%20b%2Fc"},
        {"-_.!~*'()#$&+,;=?@:", false, true, "-_.!~*'()#$&+,;=?@:"},
        {"#?", true, true, "%23%3F"},
        {"\xC3\xA9", false, true, "%C3%A9"},
        {"\xE4\xB8\xAD", false, true, "%E4%B8%AD"},
        {"\xF0\x9F\x98\x80", false, true, "%F0%9F%98%80"},
        // Surrogates written one by one (as UTF-16 text turned into UTF-8 becomes) pair up.
        {"\xED\xA0\xBD\xED\xB8\x80", false, true, "%F0%9F%98%80"},
        {"x\xED\xB8\x80", false, false, "x"},  // a lone low surrogate
        {"x\xED\xA0\xBDy", false, false, "x"}, // a high surrogate without its low one
        {"x\xED\xA0\xBD", false, false, "x"},  // ... at the end
    };
    RunCodeCases(&ASUtils::EncodeURI, cases, std::size(cases));

    StringBuffer out;
    // The length is given outright, since strlen would stop at the zero byte, which has to come
    // out as %00.
    EXPECT_TRUE(ASUtils::EncodeURI("a\0b", 3, out, false));
    EXPECT_EQ(Text(out), "a%00b");
}

TEST_F(URI, Decode)
{
    // A multi-byte sequence is written only once all of it has been checked, so the failing rows
    // keep just the x before it. C0 80 would be zero spread over two bytes, and F4 90 80 80 would
    // be 0x110000, the first value past the Unicode range.
    const CodeCase cases[] = {
        {"a%20b%2Fc", false, true, "a b%2Fc"}, // reserved characters stay escaped
        {"a%20b%2fc", false, true, "a b%2fc"}, // as written
        {"a%20b%2Fc", true, true, "a b/c"},
        {"%C3%A9", false, true, "\xC3\xA9"},
        {"%c3%a9", true, true, "\xC3\xA9"},
        {"%E4%B8%AD!", false, true, "\xE4\xB8\xAD!"},
        // Above U+FFFF: two surrogates, each encoded on its own.
        {"%F0%9F%98%80", false, true, "\xED\xA0\xBD\xED\xB8\x80"},
        {"x%C3", false, false, "x"},    // a lone lead byte
        {"x%E9", false, false, "x"},    // Latin-1 is not UTF-8
        {"x%C3%41", false, false, "x"}, // not a continuation byte
        {"x%C3A", false, false, "x"},   // the continuation is not escaped
        {"x%80", false, false, "x"},    // a continuation byte first
        {"x%F8%80%80%80", false, false, "x"},
        {"x%C0%80", false, false, "x"},       // overlong
        {"x%F4%90%80%80", false, false, "x"}, // above U+10FFFF
        {"x%2", false, false, "x"},
        {"x%zz", false, false, "x"},
        {"%", true, false, ""},
        {"plain", true, true, "plain"},
    };
    RunCodeCases(&ASUtils::DecodeURI, cases, std::size(cases));

    StringBuffer out;
    EXPECT_TRUE(ASUtils::DecodeURI("%00a", 4, out, true));
    // The expected string needs its length of 2; built from the literal alone it would end at the
    // zero byte and be empty.
    EXPECT_EQ(Text(out), std::string("\0a", 2));
}

TEST_F(URI, EscapeBySet)
{
    struct Case
    {
        const char* Input;
        // Chooses the form for characters from 256 up: false writes %u and four digits per UTF-16
        // unit, true one escape per UTF-8 byte. U+4E2D is thus %u4E2D or %E4%B8%AD, and a
        // character above U+FFFF needs two %u escapes.
        bool Utf8Bytes;
        const char* Output;
    } cases[] = {
        {"aZ9@*_+-./", false, "aZ9@*_+-./"},
        {"a b!", false, "a%20b%21"},
        {"\xC3\xA9", false, "%E9"},
        {"\xE4\xB8\xAD", false, "%u4E2D"},
        {"\xF0\x9F\x98\x80", false, "%uD83D%uDE00"},
        {"\xC3\xA9", true, "%E9"}, // below 256 always one escape
        {"\xE4\xB8\xAD", true, "%E4%B8%AD"},
        {"\xF0\x9F\x98\x80", true, "%F0%9F%98%80"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Input);
        StringBuffer out;
        ASUtils::EscapeScript(c.Input, std::strlen(c.Input), out, c.Utf8Bytes);
        EXPECT_EQ(Text(out), c.Output);
    }

    // The two calls leave different characters alone: the name keeps the tilde, which the value
    // turns into %7E, while the value keeps the @.
    StringBuffer name, value;
    ASUtils::EscapeURLVariableName("a~b c", 5, name, true);
    ASUtils::EscapeURLVariableValue("a~b@c", 5, value, true);
    EXPECT_EQ(Text(name), "a~b%20c");
    EXPECT_EQ(Text(value), "a%7Eb@c");
}

TEST_F(URI, UnescapeScript)
{
    struct Case
    {
        const char* Input;
        // False for a malformed or cut-off escape. What was decoded before it stays, but nothing
        // of the bad escape is written: %41%u12G4 leaves A, not the digits 12.
        bool Ok;
        const char* Output;
    } cases[] = {
        {"%41%62c", true, "Abc"},
        {"%E9", true, "\xC3\xA9"},
        {"%u4E2D%u4e2d", true, "\xE4\xB8\xAD\xE4\xB8\xAD"},
        {"%uD83D%uDE00", true, "\xF0\x9F\x98\x80"}, // a pair is one character
        {"%uD83Dx", true, "\xED\xA0\xBDx"},         // a lone surrogate stays a unit
        {"%41%zz", false, "A"},
        {"%41%u12", false, "A"},
        {"%41%u12G4", false, "A"},
        {"ab%", false, "ab"},
        {"ab%4", false, "ab"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Input);
        StringBuffer out;
        EXPECT_EQ(ASUtils::UnescapeScript(c.Input, std::strlen(c.Input), out), c.Ok);
        EXPECT_EQ(Text(out), c.Output);
    }
}

TEST_F(URI, EscapeAndUnescapeRoundTrip)
{
    // The last two texts are the delicate ones. U+1F600 and U+10000 need surrogate pairs, and the
    // bare percent signs must themselves be escaped, or unescaping would take the %u for the start
    // of an escape.
    const char* texts[] = {"plain",
                           "a b&c=d",
                           "\xC3\xA9t\xC3\xA9",
                           "\xE4\xB8\xAD\xE6\x96\x87",
                           "\xF0\x9F\x98\x80 and \xF0\x90\x80\x80",
                           "%u and %"};
    for (const char* t : texts)
    {
        SCOPED_TRACE(t);
        StringBuffer escaped, back;
        ASUtils::EscapeScript(t, std::strlen(t), escaped, false);
        ASSERT_TRUE(ASUtils::UnescapeScript(escaped.ToCStr(), escaped.GetSize(), back));
        EXPECT_EQ(Text(back), t);

        StringBuffer encoded, decoded;
        ASSERT_TRUE(ASUtils::EncodeURI(t, std::strlen(t), encoded, true));
        ASSERT_TRUE(ASUtils::DecodeURI(encoded.ToCStr(), encoded.GetSize(), decoded, true));
        StringBuffer reencoded; // decoding splits astral characters into surrogates; encoding pairs them
        ASSERT_TRUE(ASUtils::EncodeURI(decoded.ToCStr(), decoded.GetSize(), reencoded, true));
        // The encodings are compared because decoded may differ from t: U+1F600 takes four bytes
        // in t but six as two surrogates, and both forms encode to %F0%9F%98%80.
        EXPECT_EQ(Text(reencoded), Text(encoded));
    }
}

TEST_F(URI, OlderByteEscapes)
{
    String escaped;
    // Works byte by byte, so the two bytes of U+00E9 give two escapes, and it escapes the hyphen
    // that EscapeScript leaves alone.
    ASUtils::Escape("a-b \xC3\xA9", 6, escaped);
    EXPECT_STREQ(escaped.ToCStr(), "a%2Db%20%C3%A9");

    // There is no failure result here: a bad escape vanishes together with the two characters
    // after its percent sign, and reading goes on. In %%41 the first sign takes % and 4 with it,
    // which leaves 1.
    struct Case
    {
        const char* Input;
        const char* Output;
    } cases[] = {
        {"%41%zz", "A"},
        {"%41%2!x", "Ax"}, // '!' is no hex digit: the escape is dropped
        {"%4:B", "B"},     // ':' neither
        {"%c3%A9", "\xC3\xA9"},
        {"ab%4", "ab"}, // fewer than two characters after '%' end the text
        {"ab%", "ab"},
        {"a%00b", "ab"}, // a zero byte would cut the text short
        {"%zz", ""},
        {"%:9", ""},
        {"x%4G", "x"},
        {"%%41", "1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Input);
        String out;
        ASUtils::Unescape(c.Input, std::strlen(c.Input), out);
        EXPECT_STREQ(out.ToCStr(), c.Output);
        StringBuffer buffer;
        ASUtils::Unescape(c.Input, std::strlen(c.Input), buffer);
        // Rows such as %zz produce no text, so the pointer is guarded against null before a
        // std::string is built from it.
        EXPECT_EQ(std::string(buffer.ToCStr() ? buffer.ToCStr() : "", buffer.GetSize()), c.Output);
    }
    StringBuffer bytes;
    ASUtils::Escape("a \xC3\xA9", 4, bytes);
    EXPECT_STREQ(bytes.ToCStr(), "a%20%C3%A9");

    // Longer than the staging buffer.
    std::string big(1000, '~');
    String many;
    // Each tilde becomes %7E, so 1000 bytes grow to 3000; the full comparison after unescaping
    // would show a byte lost or doubled at a buffer boundary.
    ASUtils::Escape(big.data(), big.size(), many);
    EXPECT_EQ(many.GetSize(), 3000u);
    String back;
    ASUtils::Unescape(many.ToCStr(), many.GetSize(), back);
    EXPECT_EQ(std::string(back.ToCStr(), back.GetSize()), big);
}

TEST_F(URI, WhiteSpace)
{
    for (uint32_t ch : {0x20u, 0x09u, 0x0Du, 0x2000u, 0x200Bu, 0x2028u, 0x2029u, 0x205Fu, 0x3000u})
        EXPECT_TRUE(ASUtils::IsWhiteSpace(ch)) << ch;
    // 0x08 and 0x0E lie just outside the control characters accepted above, and 0x200C just past
    // 0x200B. The no-break space and U+FEFF do not count as white space here.
    for (uint32_t ch : {0x08u, 0x0Eu, 0xA0u, 0x200Cu, 0xFEFFu, uint32_t('x')})
        EXPECT_FALSE(ASUtils::IsWhiteSpace(ch)) << ch;
    const char text[] = " \t\xE3\x80\x80x ";
    // Counts characters, not bytes: space, tab and U+3000 are three characters in five bytes,
    // which is why the skip below lands on text + 5.
    EXPECT_EQ(ASUtils::CountLeadingWhiteSpace(String(text)), 3u);
    EXPECT_EQ(ASUtils::SkipWhiteSpace(text, sizeof(text) - 1), text + 5);
    // When the whole range is white space the result is its end pointer, not null.
    EXPECT_EQ(ASUtils::SkipWhiteSpace(text, 2), text + 2);
}

TEST_F(Numbers, StringToNumber)
{
    struct Case
    {
        // The U+3000 row splits its literal because a hex escape swallows every hex digit after
        // it, so the 7 would become part of the last byte.
        const char* Input;
        double Value; // NaN: expect NaN
        // Bytes consumed, leading white space included: two spaces and nine characters give 11. An
        // exponent without digits is given back, so 1e stops at 1. NaN rows report 0, except that
        // pure white space reports its length.
        unsigned Pos;
    } cases[] = {
        {"  -Infinity", -HUGE_VAL, 11},
        {"+Infinity", HUGE_VAL, 9},
        {"Infinityx", HUGE_VAL, 8},
        {"infinity", NAN, 0},
        {"12abc", 12, 2},
        {"abc", NAN, 0},
        {"", NAN, 0},
        {"   ", NAN, 3},
        {"-", NAN, 0},
        {"1.5e3x", 1500, 5},
        {"1e", 1, 1},
        {".5", 0.5, 2},
        {"-0", -0.0, 2},
        {"0x1F", 0, 1}, // hexadecimal is parseInt's business
        {"\xE3\x80\x80"
         "7",
         7, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Input);
        // No row expects 99, so a call that fails to set the position is caught.
        unsigned pos = 99;
        double v = NumberUtil::StringToNumber(c.Input, unsigned(std::strlen(c.Input)), &pos);
        // NaN compares unequal even to itself, so it needs a predicate instead of EXPECT_EQ.
        if (std::isnan(c.Value))
            EXPECT_TRUE(NumberUtil::IsNaN(v)) << v;
        else
            EXPECT_EQ(v, c.Value);
        EXPECT_EQ(pos, c.Pos);
    }
    unsigned pos;
    // The table cannot check this sign, because -0.0 == 0.0 holds.
    EXPECT_TRUE(NumberUtil::IsNEGATIVE_ZERO(NumberUtil::StringToNumber("-0", 2, &pos)));
    // The size bounds the read: no NUL needed after the text.
    EXPECT_EQ(NumberUtil::StringToNumber("123456", 3, &pos), 123);
    EXPECT_EQ(pos, 3u);
    std::string longDigits = "1" + std::string(300, '0') + "x"; // longer than the local copy
    EXPECT_EQ(NumberUtil::StringToNumber(longDigits.data(), unsigned(longDigits.size()), &pos), 1e300);
    EXPECT_EQ(pos, 301u);
}

TEST_F(Numbers, ParseInt)
{
    struct Case
    {
        const char* Input;
        // With 0 a 0x prefix selects 16, and an explicit 16 accepts the prefix too, while 10 reads
        // just the zero and stops at the x. A radix outside 2 to 36 gives NaN with nothing
        // consumed.
        unsigned Radix;
        double Value;
        // A sign or prefix without digits counts as consumed although the value is NaN: 0x gives 2
        // and a lone minus 1, where StringToNumber reports 0. Empty or blank text gives 0, not
        // NaN.
        unsigned Pos;
    } cases[] = {
        {"0x1F", 0, 31, 4}, {"0X1f", 16, 31, 4},
        {"0x1F", 10, 0, 1}, {"0x", 0, NAN, 2},
        {"   ", 0, 0, 3},   {"", 10, 0, 0},
        {"-", 10, NAN, 1},  {"-12z", 10, -12, 3},
        {"+7", 8, 7, 2},    {"z", 36, 35, 1},
        {"12", 37, NAN, 0}, {"12", 1, NAN, 0},
        {"19", 8, 1, 1},    {"9007199254740993", 10, 9007199254740992.0, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Input << " radix " << c.Radix);
        unsigned pos = 99;
        double v = NumberUtil::ParseInt(c.Input, unsigned(std::strlen(c.Input)), c.Radix, &pos);
        if (std::isnan(c.Value))
            EXPECT_TRUE(NumberUtil::IsNaN(v)) << v;
        else
            EXPECT_EQ(v, c.Value);
        EXPECT_EQ(pos, c.Pos);
    }
}

TEST_F(Numbers, ParseIntRoundsLargePowerOfTwoRadicesExactly)
{
    // A double keeps 53 significant bits, so rounding must happen once, over all digits.
    // Accumulating 200000000000010001 in a double would round 20000000000001 down to 2^53 after 14
    // digits and end at 2^69, one step too low. In the 64-bit rows the low 11 bits decide: 0x400
    // is exactly half, 0x3ff just less.
    struct Case
    {
        std::string Input;
        unsigned Radix;
        double Value;
    } cases[] = {
        {"20000000000001", 16, 0x1p53},                   // 2^53 + 1: halfway, to even (down)
        {"20000000000003", 16, 0x1.0000000000002p53},     // 2^53 + 3: halfway, to even (up)
        {"200000000000010001", 16, 0x1.0000000000001p69}, // halfway plus a sticky bit: up
        {"1" + std::string(52, '0') + "1", 2, 0x1p53},
        {"1" + std::string(52, '0') + "11", 2, 0x1.0000000000001p54},
        {"000" + std::string(64, '1'), 2, 0x1p64},
        {"1777777777777777777777", 8, 0x1p64},
        {"ffffffffffffffff", 16, 0x1p64},
        {"fffffffffffff800", 16, 0x1.fffffffffffffp63}, // exact
        {"fffffffffffffc00", 16, 0x1p64},               // halfway, even is up
        {"fffffffffffffbff", 16, 0x1.fffffffffffffp63}, // just below halfway
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Input);
        unsigned pos;
        EXPECT_EQ(NumberUtil::ParseInt(c.Input.data(), unsigned(c.Input.size()), c.Radix, &pos), c.Value);
        EXPECT_EQ(pos, c.Input.size());
    }
}

TEST_F(Numbers, ToString)
{
    struct Case
    {
        double X;
        // 2, 8 and 16 print a 32-bit integer, so fractions are dropped and negative values appear
        // as their bit pattern. A negative radix gives the number of significant digits: -2 turns
        // 123.456 into 1.2e+02.
        int Radix;
        const char* Text;
    } cases[] = {
        {1.5, 10, "1.5"},
        {255, 16, "ff"},
        {-1, 2, "11111111111111111111111111111111"},
        {4294967295.0, 2, "11111111111111111111111111111111"}, // wraps to -1
        {3.7, 16, "3"},
        {123.456, -2, "1.2e+02"},
        {120, -2, "120"}, // integral values skip the precision
        {3.14159, -20, "3.14159"},
        {1e20, 10, "1e+20"},
        {1e20, 16, "63100000"}, // 1e20 mod 2^32
        {4294967296.0, 10, "4294967296"},
        {-2147483648.0, 10, "-2147483648"},
        {2147483648.0, 10, "2147483648"},
        {-0.0, 10, "0"},
        {0.1, 10, "0.1"},
        {1.0 / 3, 10, "0.33333333333333"},
        {7, 0, "7"}, // radix 0 is 10
        {7.5, 0, "7.5"},
        {64, 8, "100"},
        {35, 36, "35"}, // only 2, 8 and 16 have digits of their own
        {NAN, 16, "NaN"},
        {HUGE_VAL, 10, "Infinity"},
        {-HUGE_VAL, 2, "-Infinity"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << " radix " << c.Radix);
        char buffer[64];
        EXPECT_STREQ(NumberUtil::ToString(c.X, buffer, sizeof(buffer), c.Radix), c.Text);
    }
}

TEST_F(Numbers, IntegerTexts)
{
    char buffer[64];
    // INT_MIN has no positive counterpart in int, so negating it to obtain the digits would
    // overflow.
    EXPECT_STREQ(NumberUtil::IntToString(INT_MIN, buffer, sizeof(buffer)), "-2147483648");
    EXPECT_STREQ(NumberUtil::IntToString(INT_MAX, buffer, sizeof(buffer)), "2147483647");
    EXPECT_STREQ(NumberUtil::IntToString(0, buffer, sizeof(buffer)), "0");
    const char* p = NumberUtil::IntToString(-42, buffer, sizeof(buffer));
    // -42 takes three characters, so p + 3 is the last byte, where the terminator sits. Callers
    // must use the returned pointer, not the start of their buffer.
    EXPECT_EQ(p + 3, buffer + sizeof(buffer) - 1) << "built at the buffer's end";
    char small[4];
    // Four bytes hold three characters and the terminator; the low digits survive, and the sign
    // and leading digits are lost without any error.
    EXPECT_STREQ(NumberUtil::IntToString(-12345, small, sizeof(small)), "345") << "cut to the room";

    EXPECT_STREQ(NumberUtil::IntToStringRadix(0, buffer, sizeof(buffer), 2), "0");
    EXPECT_STREQ(NumberUtil::IntToStringRadix(5, buffer, sizeof(buffer), 2), "101");
    EXPECT_STREQ(NumberUtil::IntToStringRadix(INT_MIN, buffer, sizeof(buffer), 2),
                 "10000000000000000000000000000000");
    EXPECT_STREQ(NumberUtil::IntToStringRadix(-1, buffer, sizeof(buffer), 16), "ffffffff");
    // Outside radix 10 the value is read as 32 unsigned bits: ten octal digits cover 30 of them,
    // and the two left over make the leading 3.
    EXPECT_STREQ(NumberUtil::IntToStringRadix(-1, buffer, sizeof(buffer), 8), "37777777777");
    EXPECT_STREQ(NumberUtil::IntToStringRadix(-7, buffer, sizeof(buffer), 10), "-7");

    EXPECT_EQ(NumberUtil::DigitValue('7'), 7);
    EXPECT_EQ(NumberUtil::DigitValue('a'), 10);
    EXPECT_EQ(NumberUtil::DigitValue('Z'), 35);
    EXPECT_EQ(NumberUtil::DigitValue('!'), -1);
    // @ comes directly before A in ASCII, so a letter check starting one too low would return 9
    // here.
    EXPECT_EQ(NumberUtil::DigitValue('@'), -1);
}

TEST_F(Numbers, SpecialValues)
{
    uint64_t bits;
    double nan = NumberUtil::NaN();
    // Copying the bytes exposes the exact NaN pattern, with the sign bit set, which no
    // floating-point comparison could tell from another NaN.
    std::memcpy(&bits, &nan, 8);
    EXPECT_EQ(bits, 0xFFF8000000000000ull);
    EXPECT_TRUE(NumberUtil::IsNaN(nan));
    EXPECT_FALSE(NumberUtil::IsNaN(NumberUtil::POSITIVE_INFINITY()));
    EXPECT_TRUE(NumberUtil::IsNEGATIVE_ZERO(-0.0));
    EXPECT_FALSE(NumberUtil::IsNEGATIVE_ZERO(0.0));
    EXPECT_TRUE(NumberUtil::IsPOSITIVE_ZERO(NumberUtil::POSITIVE_ZERO()));
    // This is the smallest normal double, 2^-1022; positive subnormal values lie below it.
    EXPECT_EQ(NumberUtil::MIN_VALUE(), 2.2250738585072014e-308);
    EXPECT_EQ(NumberUtil::MAX_VALUE(), 1.7976931348623157e308);
    EXPECT_EQ(NumberUtil::NEGATIVE_INFINITY(), -HUGE_VAL);
}

} // namespace

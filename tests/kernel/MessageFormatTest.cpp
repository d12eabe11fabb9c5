/*
 * Formats messages from brace placeholders and from printf-style strings, and compares text,
 * length and heap calls. A MessageFormat is used in a fixed order: Parse takes the format, each
 * argument call binds the next number, and FinishFormatting delivers the text to the sink, which
 * is read only after that. Format and RunCases wrap this order for the table tests. The later
 * tests cover the kinds of sink, formatters that outgrow the inline buffer, a heap that refuses
 * memory, and SPrintF, which does everything in one call.
 */
#include "kernel/MessageFormat.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

using namespace Lodestone;

namespace
{

// Gives these tests their own suite name on top of the shared heap fixture; OutputSinks also uses
// the fixture's Global heap to make a child heap.
class Formats : public LsTest::HeapFixture
{
};

using Arg = std::variant<int32_t, uint32_t, float, const char*, bool>;

std::string Format(const char* format, const std::vector<Arg>& args)
{
    // The old text must be gone from the result, which shows that a String sink is replaced and
    // not appended to.
    String out("previous");
    MessageFormat fmt{MessageFormat::Sink(out)};
    fmt.Parse(format);
    for (const Arg& a : args)
    {
        // get_if returns null unless the variant holds exactly that type, so one branch runs per
        // argument and the final get<bool> cannot throw. A plain int literal in a table becomes
        // int32_t; unsigned values and null strings need the casts seen there.
        if (auto* i = std::get_if<int32_t>(&a))
            fmt.FormatInt(*i);
        else if (auto* u = std::get_if<uint32_t>(&a))
            fmt.FormatInt(*u);
        else if (auto* f = std::get_if<float>(&a))
            fmt.FormatDouble(*f);
        else if (auto* s = std::get_if<const char*>(&a))
            fmt.FormatStringArg(*s);
        else
            fmt.FormatBool(std::get<bool>(a));
    }
    fmt.FinishFormatting();
    // The size is compared only after FinishFormatting, when out holds the finished text.
    EXPECT_EQ(fmt.GetTotalSize(), out.GetSize());
    return std::string(out.ToCStr(), out.GetSize());
}

struct Case
{
    const char* Format;
    std::vector<Arg> Args;
    const char* Expected;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        // The rows share one EXPECT_EQ, so the trace is what tells which format failed.
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(Format(c.Format, c.Args), c.Expected);
    }
}

TEST_F(Formats, PlaceholdersAndEscapes)
{
    // Arguments bind by number, not by place in the text: with {1, 2}, "{1}-{0}" gives 1 to {0}
    // and 2 to {1}, hence "2-1". A width is a minimum, so 123 in a field of 2 keeps its three
    // digits. A placeholder that gets no value produces no text, while the literals around it
    // stay.
    RunCases({
        {"{0:02}:{1:02}:{2:02}", {7, 5, 9}, "07:05:09"},
        {"{0:02}:{1:02}", {123, 5}, "123:05"}, // the field grows
        {"{0} : {1}\n", {1, 2}, "1 : 2\n"},
        {"{1}-{0}", {1, 2}, "2-1"},      // the first bound argument is 0
        {"{0}{0}{0}", {"ab"}, "ababab"}, // repeated placeholders
        {"a{1}b", {1}, "ab"},            // never bound: nothing
        {"a{}b{0}", {7}, "ab7"},         // empty braces vanish
        {"head{0", {7}, "head"},         // unterminated placeholder dropped
        {"x{0}y{1", {7}, "x7y"},
        {"%{0%}{0}", {5}, "{0}5"}, // escaped braces are literal
        {"100%", {}, "100%"},      // '%' at the very end stays
        {"%%{ 0 }", {3}, "%3"},    // white space before the number
        {"}{0}}", {1}, "}1}"},     // '}' outside a placeholder is literal
        {"{x}", {1}, ""},          // no number and no provider
        {"", {1}, ""},
        {"Movie resource: \"{0}\" {1} found.",
         {"font.swf", "not"},
         "Movie resource: \"font.swf\" not found."},
    });
}

TEST_F(Formats, IntegerOptions)
{
    // Options are separated by colons and each token is read as a whole. Precision sets the least
    // number of digits: 0xABC with .6 becomes 000ABC. With zero fill, the minus sign counts toward
    // the width only under the plus flag: -8 in width 3 is "-008" without it and "-08" with it.
    RunCases({
        {"0x{0:x}", {255}, "0xff"},
        {" COLOR=\"#{0:X:.6}\"", {0xABC}, " COLOR=\"#000ABC\""},
        {"[{0:5}]", {42}, "[   42]"},
        {"[{0:-5}]", {42}, "[42   ]"},
        {"{0:03}", {-8}, "-008"},
        {"{0:+03}", {-8}, "-08"},
        {"{0:+03}", {5}, "+05"}, // a signed value with the plus flag shows its sign
        {"{0:+}", {uint32_t(5)}, "5"},
        {"{0:#:x}", {255}, "0xff"},
        {"{0:#:X}", {255}, "0XFF"},
        {"{0:#:o}", {8}, "010"},
        {"{0:#x}", {255}, "255"}, // one token: a number specification, the x does nothing
        {"[{0:.0}]", {0}, "[ ]"}, // precision 0, default width 1
        {"{0:.3}", {-7}, "-007"},
        {"[{0: }]", {7}, "[ 7]"},
        {"{0:sep:,}", {1234567}, "1,234,567"},
        {"{0:sep:,}", {-1234}, "-1,234"},
        {"{0:x:sep:,}", {0x123456}, "123456"}, // grouping only in base 10
        {"{0:base:2}", {10}, "1010"},
        {"{0:base:20}", {10}, "0"}, // outside 2-16: no digits, only the precision's zero
        {"{0}", {INT32_MIN}, "-2147483648"},
        {"{0}", {uint32_t(4294967295u)}, "4294967295"},
        {"{0:bogus:4}", {7}, "   7"}, // unknown tokens are ignored
    });
}

TEST_F(Formats, SwitchRepeatTextAndBoolean)
{
    // For numbers, sw takes key and text pairs, and a text left over at the end is the default: 3
    // matches neither 1 nor 2 and gives "many". For booleans, sw takes the text for true and then
    // the text for false, so "sw:1:0" gives "1" or "0". For strings, precision cuts before the
    // width pads: "hello" with 08.2 becomes "he" behind six zeros.
    RunCases({
        {"{0:sw:1:one:2:two:many}", {1}, "one"},
        {"{0:sw:1:one:2:two:many}", {2}, "two"},
        {"{0:sw:1:one:2:two:many}", {3}, "many"},
        {"{0:sw:1:a:1:b}", {1}, "b"}, // the case added last wins
        {"{0:sw:1:a}", {2}, ""},
        {"{0:sw:1}", {1}, ""},                      // a key without a text adds nothing
        {"{0:sw:1:one:2:two:many}", {1.6f}, "two"}, // floating point: nearest integer
        {"{0:r:ab}", {3}, "ababab"},
        {"[{0:r:ab}]", {0}, "[]"},
        {"{0:.2}", {"hello"}, "he"},
        {"[{0:8}]", {"hello"}, "[   hello]"},
        {"[{0:-8}]", {"hello"}, "[hello   ]"},
        {"[{0:08.2}]", {"hello"}, "[000000he]"},
        {"[{0:3}]", {"hello"}, "[hello]"},
        {"{0}", {static_cast<const char*>(nullptr)}, ""},
        {" KERNING=\"{0:sw:1:0}\"", {true}, " KERNING=\"1\""},
        {" KERNING=\"{0:sw:1:0}\"", {false}, " KERNING=\"0\""},
        {"{0:sw:,:}{1}", {true, 5}, ",5"},
        {"{0:sw:,:}{1}", {false, 5}, "5"},
        {"{0}/{1}", {true, false}, "true/false"},
    });
}

TEST_F(Formats, FloatingPointOptions)
{
    // The values have exact binary forms, so passing them as float adds no stray digits. Without a
    // precision six decimals are written. In a field of 8, "-2.50" takes 5 characters and gets 3
    // spaces in front.
    RunCases({
        {"{0}", {1.5f}, "1.500000"},
        {"{0:.2}", {2.25f}, "2.25"},
        {"[{0:8.2}]", {-2.5f}, "[   -2.50]"},
        {"{0:e:.1}", {1500.0f}, "1.5e+03"},
        {"{0:E:.1}", {1500.0f}, "1.5E+03"},
        {"{0:g}", {0.5f}, "0.5"},
        {"{0:sep:,:.1}", {2.5f}, "2.5"}, // the separator is recorded, never used
        {"{0:+.0}", {3.0f}, "+3"},
    });
}

TEST_F(Formats, OutputSinks)
{
    // Unlike a String sink, a StringBuffer keeps its text and the message is added behind it.
    StringBuffer buffer("start:");
    {
        MessageFormat fmt{MessageFormat::Sink(buffer)};
        fmt.Parse("{0}-{1}");
        fmt.FormatInt(1);
        fmt.FormatStringArg("x");
        fmt.FinishFormatting();
    }
    EXPECT_EQ(std::string(buffer.ToCStr()), "start:1-x");

    // "value 12345" has 11 characters. The buffer takes the first 5 and a terminator, while
    // GetTotalSize still reports the full 11, so a caller can detect the cut.
    char small[6];
    {
        MessageFormat fmt{MessageFormat::Sink(small, sizeof(small))};
        fmt.Parse("value {0}");
        fmt.FormatInt(12345);
        fmt.FinishFormatting();
        EXPECT_EQ(fmt.GetTotalSize(), 11u);
    }
    EXPECT_STREQ(small, "value");

    // A StringDH output keeps its heap.
    MemoryHeap* child = Global->CreateHeap("Out", HeapDesc());
    {
        // The inner scope ends before child->Release, so the string returns its block while the
        // child heap still exists.
        StringDH out(child);
        String argument("child"); // referenced, so it outlives the format
        MessageFormat fmt{MessageFormat::Sink(out)};
        fmt.Parse("in {0}");
        fmt.FormatStringArg(argument);
        fmt.FinishFormatting();
        EXPECT_EQ(std::string(out.ToCStr()), "in child");
        EXPECT_EQ(Memory::GetAllocHeap(out.GetData()), child);
    }
    child->Release();
}

TEST_F(Formats, ShortMessageMakesOneAllocation)
{
    String out;
    // Created after out and before the formatter, so the count covers everything from the
    // formatter's construction to the finished text.
    LsTest::GlobalHeapCounter counter;
    {
        MessageFormat fmt{MessageFormat::Sink(out)};
        fmt.Parse("Error #{0} in {1} at {2:x}");
        fmt.FormatInt(1009);
        fmt.FormatStringArg("Sprite");
        fmt.FormatInt(0xbeef);
        fmt.FinishFormatting();
    }
    EXPECT_EQ(std::string(out.ToCStr()), "Error #1009 in Sprite at beef");
    // The pieces and the three formatters fit into the MessageFormat object; the allocation that
    // remains is for the text, which is sized once and never grown.
    EXPECT_EQ(counter.Heap.Allocs, 1);
    EXPECT_EQ(counter.Heap.Reallocs, 0);
}

TEST_F(Formats, ManyPiecesAndFormattersSpillToTheHeap)
{
    std::string format, expected;
    std::vector<Arg> args;
    // Each placeholder repeats "ab" as often as its argument says, i % 3 times. For i = 5 the
    // piece is "<{5:r:ab}>", the argument is 2 and the text is "<abab>". Forty placeholders are
    // far more than the inline buffer holds.
    for (int i = 0; i < 40; ++i)
    {
        format += "<{" + std::to_string(i) + ":r:ab}>";
        expected += i % 3 == 0 ? "<>" : i % 3 == 1 ? "<ab>" : "<abab>";
        args.push_back(int32_t(i % 3));
    }
    format += std::string(300, 'z'); // a literal run longer than 255 bytes
    expected += std::string(300, 'z');
    EXPECT_EQ(Format(format.c_str(), args), expected);
}

// A formatter that finds no memory writes nothing; the rest of the message is intact.
TEST_F(Formats, FormattersWithoutMemoryWriteNothing)
{
    // The output goes to a caller's array, so the refused heap affects only the formatters and not
    // the text itself.
    char buf[128];
    LsTest::GlobalHeapCounter counter;
    counter.Heap.RefuseAllocs = true; // the inline buffer holds four integer formatters
    {
        MessageFormat fmt{MessageFormat::Sink(buf, sizeof(buf))};
        fmt.Parse("{0},{1},{2},{3},{4},{5},{6:x}");
        for (int i = 0; i < 7; ++i)
            fmt.FormatInt(int32_t(i + 10));
        fmt.FinishFormatting();
    }
    // Arguments 10 to 13 use up the inline buffer. The last three are dropped but still use up
    // their numbers, so the commas stay in place.
    EXPECT_STREQ(buf, "10,11,12,13,,,");
    MessageFormat::SPrintF(MessageFormat::Sink(buf, sizeof(buf)), "%d %d %d %d %d %x %.2f %s %c|", 1, 2, 3, 4,
                           5, 6u, 7.0, "eight", 'n');
    // Again four integers fit; the five conversions after them write nothing, which leaves the
    // five spaces that separated them.
    EXPECT_STREQ(buf, "1 2 3 4     |");
    // Refused requests are counted too, so this shows that the heap was really asked.
    EXPECT_GT(counter.Heap.Allocs, 0);
}

// The slice form binds every placeholder of the current number and moves on, exactly as
// FormatStringArg does with the same texts (the same output and the same heap calls); slices need no
// terminator.
TEST_F(Formats, TextSlicesBindLikeStringArguments)
{
    // The slices point into this text: offset 7, length 6 is "tokenB"; offset 1, length 11 is
    // "pathA.token"; offset 14, length 4 is "rest". None of them ends at a terminator, so a reader
    // that ignored the length would run on into the text behind.
    const char source[] = "[pathA.tokenB.rest]";
    std::string twelve; // more formatters than the inline area holds
    std::string twelveOut;
    for (int i = 0; i < 12; ++i)
        twelve += "<{0}>", twelveOut += "<tokenB>";
    struct Case
    {
        const char* Format;
        std::vector<std::pair<const char*, size_t>> Slices;
        std::string Expected;
    };
    const Case cases[] = {
        {"Token '{0}' in path '{1}' was not resolved",
         {{source + 7, 6}, {source + 1, 11}},
         "Token 'tokenB' in path 'pathA.token' was not resolved"},
        {"{0}-{0}-{0}|{1}", {{source + 1, 4}, {source + 14, 4}}, "path-path-path|rest"},
        {"{0:6}|{1}|", {{source + 1, 4}, {nullptr, 5}}, "  path||"}, // options apply; null is empty
        {twelve.c_str(), {{source + 7, 6}}, twelveOut},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        // The terminated copies FormatStringArg gets; they outlive its format.
        std::vector<std::string> copies;
        for (const auto& [text, length] : c.Slices)
            copies.push_back(text ? std::string(text, length) : std::string());
        std::string results[2];
        int allocs[2] = {};
        // Form 0 passes the slices and form 1 the terminated copies. Each form gets a fresh String
        // and a fresh counter, so the two allocation counts can be compared directly.
        for (int form = 0; form < 2; ++form)
        {
            String out;
            LsTest::GlobalHeapCounter counter;
            {
                MessageFormat fmt{MessageFormat::Sink(out)};
                fmt.Parse(c.Format);
                for (size_t i = 0; i < c.Slices.size(); ++i)
                {
                    if (form == 0)
                        fmt.AddStringArgument(c.Slices[i].first, c.Slices[i].second);
                    else
                        fmt.FormatStringArg(c.Slices[i].first ? copies[i].c_str() : nullptr);
                }
                fmt.FinishFormatting();
            }
            results[form] = std::string(out.ToCStr(), out.GetSize());
            allocs[form] = counter.Heap.Allocs;
        }
        EXPECT_EQ(results[0], c.Expected);
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(allocs[1], allocs[0]);
        // Compares pointers, not text: the row stores twelve.c_str() itself. The string must
        // therefore stay unchanged once the table is built.
        if (c.Format == twelve.c_str())
        {
            EXPECT_GT(allocs[0], 1) << "formatters spilled to the heap";
        }
    }
}

TEST_F(Formats, SPrintF)
{
    char buf[8];
    // With no zero byte in the buffer beforehand, the string comparison below passes only if
    // SPrintF writes the terminator itself.
    std::memset(buf, '#', sizeof(buf));
    // The full text "12345-abcdef" has 12 characters, and that is the result even though only 7 of
    // them fit beside the terminator.
    EXPECT_EQ(MessageFormat::SPrintF(MessageFormat::Sink(buf, sizeof(buf)), "%d-%s", 12345, "abcdef"), 12u);
    EXPECT_STREQ(buf, "12345-a");

    String out;
    struct Row
    {
        size_t Size;
        std::string Got;
        const char* Expected;
    };
    // The rows share one String that each call overwrites, so the text is copied out before the
    // next row is printed.
    auto print = [&out](auto... args)
    {
        MessageFormat::SPrintF(MessageFormat::Sink(out), args...);
        return std::string(out.ToCStr(), out.GetSize());
    };
    int target = 77;
    // Length modifiers narrow the value: 70000 as %hd is 70000 - 65536 = 4464, and 300 as %hhu is
    // 300 - 256 = 44. A star takes its number from the arguments, ahead of the value: 2 cuts
    // "hello" to "he" and 4 pads 7 to four places. %p writes upper-case hexadecimal without a
    // prefix.
    const Row rows[] = {
        {0, print("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
        {0, print("%x %X %o %u", 255u, 255u, 8u, 4000000000u), "ff FF 10 4000000000"},
        {0, print("%#x %#o", 255u, 8u), "0xff 010"},
        {0, print("%ld %lu", -5000000000L, 18446744073709551615UL), "-5000000000 18446744073709551615"},
        {0, print("%lld %zu %hd %hhu", -3LL, size_t(9), 70000, 300), "-3 9 4464 44"},
        {0, print("%lx", 0x123456789abcUL), "123456789abc"},
        {0, print("%.2f %e %G", 3.14159, 1500.0, 0.5), "3.14 1.500000e+03 0.5"},
        {0, print("%F", 2.5), "2.500000"},    // 'F' formats as 'f'
        {0, print("%c%s", 'A', "bc"), "Abc"}, // 'c' takes one int
        {0, print("[%3c]", 'z'), "[  z]"},
        {0, print("%p", static_cast<void*>(nullptr)), "0"}, // the value itself
        {0, print("%p", reinterpret_cast<void*>(uintptr_t(0xABC0))), "ABC0"},
        {0, print("a%nb%d", &target, 5), "ab5"}, // consumed, never written
        {0, print("%.*s|%*d", 2, "hello", 4, 7), "he|   7"},
        {0, print("100%% %s", "done"), "100% done"},
        {0, print("%-8s|%.3s", "ab", "abcdef"), "ab      |abc"},
        {0, print("tail %"), "tail %"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.Got, r.Expected);
    // The rows were printed while the table was built, so a write through %n would show here.
    EXPECT_EQ(target, 77);
    // An unknown letter ends the conversion, is written as it stands and takes no argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    EXPECT_EQ(print("%y|%d", 3), "%y|3");
#pragma GCC diagnostic pop

    // The widest integer text the options allow fits: 64 binary digits, width and precision 31.
    LongFormatter wide(uint64_t(~uint64_t(0)));
    // The options are set before Convert, which builds the text from them. The 64 digits already
    // exceed the width and precision of 31, so no padding is added.
    wide.SetBase(2);
    wide.SetFieldWidth(31);
    wide.SetPrecision(31);
    wide.Convert();
    EXPECT_EQ(std::string(wide.GetResult().Bytes, wide.GetSize()), std::string(64, '1'));
    // The magnitude of INT64_MIN is 2 to the power 63, in binary a one and 63 zeros; with the sign
    // the text has 65 characters.
    LongFormatter negative(int64_t(INT64_MIN));
    negative.SetBase(2);
    negative.SetPlus(true);
    negative.SetFill('0');
    negative.SetFieldWidth(31);
    negative.SetPrecision(31);
    negative.Convert();
    EXPECT_EQ(std::string(negative.GetResult().Bytes, negative.GetSize()), "-1" + std::string(63, '0'));
    // 19 digits, 6 separators and the sign make 26 characters, so left alignment in a field of 31
    // adds 5 spaces behind.
    LongFormatter grouped(int64_t(INT64_MIN));
    grouped.SetSeparator(',');
    grouped.SetFlag(NumericFormatter::Flag_Left, true);
    grouped.SetFieldWidth(31);
    grouped.Convert();
    EXPECT_EQ(std::string(grouped.GetResult().Bytes, grouped.GetSize()), "-9,223,372,036,854,775,808     ");

    EXPECT_EQ(MessageFormat::SPrintF(MessageFormat::Sink(buf, sizeof(buf)), "%s", ""), 0u);
    char untouched[4] = "abc";
    // A sink of size 0 receives nothing, not even a terminator, yet the length of 1 is still
    // reported.
    EXPECT_EQ(MessageFormat::SPrintF(MessageFormat::Sink(untouched, 0), "%d", 5), 1u);
    EXPECT_STREQ(untouched, "abc");
}

} // namespace

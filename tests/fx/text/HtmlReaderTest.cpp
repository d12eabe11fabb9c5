/*
 * Pins down how HTML text becomes a styled document, from the character level up. The lower tests
 * call the tokenizer, the UTF-8 conversion and the number readers directly; the table of documents
 * goes through the whole reader and compares a text dump, so a change in a lower layer usually
 * shows in both. Two generated tests then compare the reader with itself: written HTML read back,
 * and one long input against the same input in pieces. The last test feeds it broken or huge
 * input. The tests share no state beyond the kernel fixture, and the generators use fixed seeds,
 * so a failure repeats.
 */
#include "fx/text/HtmlImageTagInfo.h"
#include "fx/text/HtmlParser.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/StyledText.h"
#include "fx/text/TextDump.h"
#include "fx/text/TextUtf.h"

#include "tests/fx/text/TextTestSupport.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using HtmlReaderTest = LsTest::KernelFixture;

// The cases fill this by position, as in {true, false, "css"}, so a new field belongs at the end
// and the order of the present ones must stay.
struct ReadOptions
{
    bool Multiline = true;
    bool Condense = false;
    // Null means that no style sheet object is made and the reader gets a null sheet.
    const char* Css = nullptr;
    // Decides whether the reader gets an array for image records. It matters for the document too:
    // without an array an IMG tag leaves no character in the text.
    bool Images = false;
};

// The document read from html into a fresh document, dumped without the formats every run
// shares with the document's default (so the cases show what the tags changed).
std::string Read(const std::string& html, const ReadOptions& o = {},
                 Fx::HtmlImageTagInfoArray* images = nullptr)
{
    Ptr<StyledText> doc = LsTest::NewDocument();
    Ptr<TextStyleSheet> sheet;
    if (o.Css)
    {
        sheet.Adopt(new TextStyleSheet());
        sheet->ParseCSS(o.Css, std::strlen(o.Css));
    }
    Fx::HtmlImageTagInfoArray local;
    // An array from the caller wins over the option; with neither, the reader gets null and drops
    // images.
    doc->ParseHtml(html.data(), html.size(), images ? images : (o.Images ? &local : nullptr), o.Multiline,
                   o.Condense, sheet.GetPtr());
    const std::string broken = LsTest::CheckDocument(*doc);
    // A broken document comes back as text that matches no expected dump, so the comparison in the
    // caller fails and prints the reason.
    if (!broken.empty()) return "broken: " + broken;
    StringBuffer out;
    DumpStyledText(*doc, out);
    return std::string(out.ToCStr(), out.GetSize());
}

// Input -> dump of the document read (a fresh document with empty defaults, multiline unless
// said otherwise). Runs of the same element share one format object, so run boundaries show where
// an element's formats began.
TEST_F(HtmlReaderTest, Documents)
{
    // Multiline off: paragraph and BR tags no longer break the text, so two P elements holding
    // "one" and "two" read as "onetwo" in a single paragraph, though the run boundary at 3
    // remains.
    const ReadOptions flat{false};
    // Condensing turns a stretch of white space into one space, and drops the space between two P
    // elements altogether. U+00A0 is not white space here: a line feed reference followed by a
    // no-break space gives both a plain space and U+00A0.
    const ReadOptions condense{true, true};
    // With an array given, an IMG tag becomes one space whose format carries the image, with sizes
    // in twentieths of a point: WIDTH 10 and HEIGHT 5 dump as 200x100.
    const ReadOptions images{true, false, nullptr, true};
    // In a dump the braces after P0 hold the paragraph formats, and the lines below hold the runs
    // as [start,end). In a paragraph without a line break the last run reaches one past the text:
    // "AAA" has [0,4). With the break counted in the text, "one" plus its line feed is four units
    // and also gives [0,4). Font sizes are in twentieths, so SIZE 12 dumps as 240.
    const struct Case
    {
        // A view with an explicit length, because one input holds a NUL in the middle that a plain
        // literal would end at.
        std::string_view Html;
        // Style rules are matched in the case they are written in, although tags are recognised in
        // either case. The rule for upper-case P colours the paragraph "x" and leaves the
        // lower-case p around "y" plain, and class K does not pick up the rule for .k. Rules for
        // an element and its class add up: "x" gets its colour from one and size 400 from the
        // other.
        ReadOptions Options;
        // Quotes, control characters and non-ASCII units of the text are dumped as backslash-u
        // escapes, so the expected text stays plain ASCII. A quote inside a url value is dumped as
        // it is.
        const char* Dump;
    } cases[] = {
        {"&#65;&#x41;&#X41;", {}, "P0 { } \"AAA\"\n  [0,4) { url=\"\" }\n"},
        {"&#65", {}, "P0 { } \"A\"\n  [0,2) { url=\"\" }\n"},
        {"&#6a;", {}, "P0 { } \"&#6a;\"\n  [0,6) { url=\"\" }\n"},
        {"&AMP;&lt;&Gt;&quot;&apos;&nbsp;", {}, "P0 { } \"&<>\\u0022'\\u00A0\"\n  [0,7) { url=\"\" }\n"},
        {"&copy;&", {}, "P0 { } \"&copy;&\"\n  [0,8) { url=\"\" }\n"},
        // Pairs above U+FFFF; nothing beyond U+10FFFF; no NUL inside the text.
        {"&#x1F600;&#x110000;&#0;&#99999999999999999999;",
         {},
         "P0 { } \"\\uD83D\\uDE00\\uFFFD\\uFFFD\\uFFFD\"\n  [0,6) { url=\"\" }\n"},
        // Raw UTF-8: a pair for four bytes, U+FFFD for a stray byte and for a sequence cut by the end.
        {"\xC3\xA9\xF0\x9F\x98\x80\xFF\xC3",
         {},
         "P0 { } \"\\u00E9\\uD83D\\uDE00\\uFFFD\\uFFFD\"\n  [0,6) { url=\"\" }\n"},
        {"<p>one</p><p>two</p>",
         {},
         "P0 { } \"one\\u000A\"\n  [0,4) { url=\"\" }\nP1 { } \"two\\u000A\"\n  [0,4) { url=\"\" }\nP2 { } "
         "\"\"\n"},
        {"<p>one</p><p>two</p>", flat, "P0 { } \"onetwo\"\n  [0,3) { url=\"\" }\n  [3,7) { url=\"\" }\n"},
        {"abc<P>def</P",
         {},
         "P0 { } \"abcdef\\u000A\"\n  [0,3) { url=\"\" }\n  [3,7) { url=\"\" }\nP1 { } \"\"\n"},
        // The unquoted value stops the reading.
        {"x<FONT SIZE=12>y</FONT>", {}, "P0 { } \"x\"\n  [0,2) { url=\"\" }\n"},
        {"<FONT COLOR='#FF0000' ALPHA='#80'>x</FONT>",
         {},
         "P0 { } \"x\"\n  [0,2) { color=FF0000 alpha=80 url=\"\" }\n"},
        {"<FONT SIZE='12' FACE=\"Arial\">x</FONT>y",
         {},
         "P0 { } \"xy\"\n  [0,1) { font=\"Arial\" size=240 url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"<FONT KERNING='1'>a<FONT KERNING='0'>x</FONT></FONT>",
         {},
         "P0 { } \"ax\"\n  [0,1) { kerning=1 url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"<FONT LETTERSPACING='1.25'>x</FONT><FONT LETTERSPACING='1,5'>y</FONT>",
         {},
         "P0 { } \"xy\"\n  [0,1) { spacing=25 url=\"\" }\n  [1,3) { spacing=30 url=\"\" }\n"},
        {"<B>bold<I>both</B>rest</I>",
         {},
         "P0 { } \"boldbothrest\"\n  [0,4) { bold=1 url=\"\" }\n  [4,13) { bold=1 italic=1 url=\"\" }\n"},
        {"<LI>a<LI>b",
         {},
         "P0 { bullet=1 } \"a\\u000A\"\n  [0,2) { url=\"\" }\nP1 { bullet=1 } \"b\"\n  [0,2) { url=\"\" }\n"},
        {"a<BR/>b<SBR>c",
         {},
         "P0 { } \"a\\u000A\"\n  [0,2) { url=\"\" }\nP1 { } \"b\\u000A\"\n  [0,2) { url=\"\" }\nP2 { } "
         "\"c\"\n  [0,2) { url=\"\" "
         "}\n"},
        {"a<BR>b", flat, "P0 { } \"ab\"\n  [0,3) { url=\"\" }\n"},
        {"a<P/>b", {}, "P0 { } \"ab\"\n  [0,3) { url=\"\" }\n"},
        // Comments end at "--" then '>'; "- -" is no closing pair, so the rest is swallowed.
        {"<!-- a > b -->x<!--->y<!- ->z", {}, "P0 { } \"xy\"\n  [0,3) { url=\"\" }\n"},
        {"<!DOCTYPE html><p>x</p>", {}, "P0 { } \"\"\n"},
        {"a \n\t b", condense, "P0 { } \"a b\"\n  [0,4) { url=\"\" }\n"},
        {"a&#10;&nbsp;b", condense, "P0 { } \"a \\u00A0b\"\n  [0,5) { url=\"\" }\n"},
        {"<P>a</P> <P>b</P>", condense,
         "P0 { } \"a\\u000A\"\n  [0,2) { url=\"\" }\nP1 { } \"b\\u000A\"\n  [0,2) { url=\"\" }\nP2 { } "
         "\"\"\n"},
        {"<IMG SRC='pic' WIDTH='10' HEIGHT='5' ALIGN='left'>", images,
         "P0 { } \" \"\n  [0,2) { url=\"\" image=\"pic\" 200x100 v=0 h=0 align=2 }\n"},
        {"<IMG SRC='pic' WIDTH='10' HEIGHT='5' ALIGN='left'>", {}, "P0 { } \"\"\n"},
        {"<A HREF='u'><IMG SRC='p' VSPACE='-2' ID='i'></A>x", images,
         "P0 { } \" x\"\n  [0,1) { url=\"u\" image=\"p\" 0x0 v=-40 h=0 align=0 id=\"i\" }\n  [1,3) { "
         "url=\"\" image=none "
         "}\n"},
        {"a<hide>secret</hide>b",
         {true, false, "hide { display: none }"},
         "P0 { } \"a\\u000A\"\n  [0,1) { url=\"\" }\n  [1,2) { url=\"\" }\nP1 { } \"b\"\n  [0,2) { url=\"\" "
         "}\n"},
        {"a<hide>secret</hide>b",
         {false, false, "hide { display: none }"},
         "P0 { } \"ab\"\n  [0,3) { url=\"\" }\n"},
        {"a<blk>mid</blk>b",
         {true, false, "blk { display: block }"},
         "P0 { } \"amid\\u000A\"\n  [0,1) { url=\"\" }\n  [1,5) { url=\"\" }\nP1 { } \"b\"\n  [0,2) { "
         "url=\"\" }\n"},
        {"<TEXTFORMAT TABSTOPS=' [10, 20 ,30]' INDENT='-5' LEADING='99999' BLOCKINDENT='-1' "
         "LEFTMARGIN='7'>x</TEXTFORMAT>",
         {},
         "P0 { indent=-5 leading=32767 leftmargin=7 tabstops=[10,20,30] } \"x\"\n  [0,2) { url=\"\" }\n"},
        // The list ends at the first foreign character.
        {"<TEXTFORMAT TABSTOPS='1,x,3'>x</TEXTFORMAT>",
         {},
         "P0 { tabstops=[1,0,0] } \"x\"\n  [0,2) { url=\"\" }\n"},
        {"<P ALIGN='center' CLASS='big'>x</P><p>y</p>",
         {true, false, ".big { font-size: 20 } P { color: #00FF00 }"},
         "P0 { align=center } \"x\\u000A\"\n  [0,2) { color=00FF00 size=400 url=\"\" }\nP1 { } "
         "\"y\\u000A\"\n  [0,2) { url=\"\" "
         "}\nP2 { } \"\"\n"},
        {"<A HREF='http://a?b&amp;c=&quot;'>link</A>",
         {true, false, "a { text-decoration: underline } a:link { color: #0000FF }"},
         "P0 { } \"link\"\n  [0,5) { color=0000FF underline=1 url=\"http://a?b&c=\"\" }\n"},
        {"<SPAN CLASS='k'>x</SPAN><SPAN CLASS='K'>y</SPAN>",
         {true, false, ".k { font-weight: bold }"},
         "P0 { } \"xy\"\n  [0,1) { bold=1 url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"a<TAB>b", {}, "P0 { } \"a\\u0009b\"\n  [0,1) { url=\"\" }\n  [1,2) { }\n  [2,4) { url=\"\" }\n"},
        // NUL ends the reading; so do an end tag not closed by '>' and a value reaching the end.
        {std::string_view("a\0b", 3), {}, "P0 { } \"a\"\n  [0,2) { url=\"\" }\n"},
        {"<B>a</B x>b", {}, "P0 { } \"a\"\n  [0,2) { bold=1 url=\"\" }\n"},
        {"a<FONT FACE='x", {}, "P0 { } \"a\"\n  [0,2) { url=\"\" }\n"},
        // A stray </P> drops the elements inside the open P without effects.
        {"<P><B>a</P>b",
         {},
         "P0 { } \"a\\u000A\"\n  [0,2) { bold=1 url=\"\" }\nP1 { } \"b\"\n  [0,2) { url=\"\" }\n"},
        // Unknown attributes, attributes without values and '/' in text.
        {"<B foo bar='1'>a/b</B >", {}, "P0 { } \"a/b\"\n  [0,4) { bold=1 url=\"\" }\n"},
    };
    for (const Case& c : cases)
    {
        const std::string html(c.Html);
        SCOPED_TRACE(html);
        EXPECT_EQ(Read(html, c.Options), c.Dump);
    }
}

// Input -> the lexemes a reader that reads every name, attribute and text sees ("S:name" start tag
// with "attr=value" pairs, "T:text", "E:name", "/" for "/>", "!" for an error).
TEST_F(HtmlReaderTest, Tokenizer)
{
    // Drives the tokenizer by its own protocol: GetNext names the lexeme, and the matching Parse
    // call must then consume it before the next GetNext.
    auto lex = [](const std::u16string& in, bool condense)
    {
        SGMLParser p(in.data(), in.size(), condense);
        std::string out;
        // Non-ASCII units are listed as '?', so a no-break space that survives condensing shows up
        // as "c?" in the expected text.
        auto add = [&out](const HtmlSlice& s)
        {
            for (size_t i = 0; i < s.Length; ++i)
                out += s.pText[i] < 0x80 ? char(s.pText[i]) : '?';
        };
        // Bounds the walk, so a tokenizer that stops advancing ends in "(loop)" and a failed
        // comparison instead of a hang.
        for (int guard = 0; guard < 100; ++guard)
        {
            HtmlSlice a, v;
            switch (p.GetNext())
            {
            case SGMLParser::Lexeme_StartTag:
                out += "S:";
                p.ParseTagName(&a);
                add(a);
                // The name has to be read before the attributes. An attribute without a value ends
                // this loop along with those after it: a tag "a" with "flag" and then t='1' lists
                // no attributes, yet the text behind the tag is still found.
                while (p.GetNextAttribute(&a))
                {
                    out += " ";
                    add(a);
                    out += "=";
                    // The equals sign is already written when the value fails, so an unquoted
                    // value leaves "S:a t= " and the next GetNext adds the "!" for the error.
                    if (!p.GetNextAttributeValue(&v)) break;
                    add(v);
                }
                out += " ";
                break;
            case SGMLParser::Lexeme_EndTag:
                out += "E:";
                p.ParseTagName(&a);
                add(a);
                out += " ";
                break;
            case SGMLParser::Lexeme_Text:
                out += "T:";
                p.ParseContent(&a);
                add(a);
                out += " ";
                break;
            // Comes as a lexeme of its own after the start tag, so a closed br lists as "S:br / ".
            case SGMLParser::Lexeme_SelfClosed:
                out += "/ ";
                break;
            case SGMLParser::Lexeme_Error:
                return out + "!";
            // Input that ends normally stops the list with no mark, which tells it apart from the
            // "!" of an error.
            default:
                return out;
            }
        }
        return out + "(loop)";
    };
    const struct Case
    {
        // Holds its own length, so the case with a NUL inside reaches the tokenizer whole; there
        // the NUL ends the text "a" and is reported as an error.
        std::u16string In;
        bool Condense;
        const char* Lexemes;
    } cases[] = {
        {u"<a href='x' b=\"y\">t</a>", false, "S:a href=x b=y T:t E:a "},
        {u"<br/><p />x/y", false, "S:br / S:p / T:x/y "},
        // A quote written as a reference stays inside the value.
        {u"<a t=\"&quot;&amp;\">", false, "S:a t=\"& "},
        {u"<a t='x'y>", false, "S:a t=x "},
        {u"<a t=x>", false, "S:a t= !"},
        {u"<a flag t='1'>z", false, "S:a T:z "},
        {u"<a t='1", false, "S:a t= !"},
        {u"</a x>", false, "E:a !"},
        {u"</a", false, "E:a !"},
        {u"<!-- x -- > -->y<!---->z", false, "T:y T:z "},
        {u"a  \u2028 b&#32;&#32;c\u00A0", true, "T:a b c? "},
        {u"x&lt;y<", false, "T:x<y S: !"},
        {std::u16string(u"a\0b", 3), false, "T:a !"},
        {u"<a/x>", false, "S:a !"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Lexemes);
        EXPECT_EQ(lex(c.In, c.Condense), c.Lexemes);
    }
}

// Checks the records handed to the caller, apart from the images inside the document: decoded
// strings, sizes times 20, alignment codes and paragraph ids.
TEST_F(HtmlReaderTest, ImageRecords)
{
    Fx::HtmlImageTagInfoArray images;
    // The first image stands inside a P, the second after its end and so in the next paragraph,
    // and the third has sizes too large for 32 bits.
    const std::string html = "<P>a<IMG SRC='pic' WIDTH='10' HEIGHT='5' ALIGN='left' ID='n&amp;1'>b</P>"
                             "<IMG SRC=\"q\" HSPACE='-3' VSPACE='4' WIDTH='-2' ALIGN='RIGHT'>"
                             "<IMG WIDTH='999999999999' HEIGHT='200000000' HSPACE='-200000000'>";
    // The dump is ignored here; passing the array is what makes the reader fill in the records.
    Read(html, {}, &images);
    // Stops the test on a wrong count, since the lines below index the array up to 2.
    ASSERT_EQ(images.GetSize(), 3u);
    const Fx::HtmlImageTagInfo& a = images[0];
    EXPECT_EQ(std::string(a.Url.ToCStr()), "pic");
    // References are decoded in the ID value, so "n&amp;1" is stored with a bare ampersand.
    EXPECT_EQ(std::string(a.Id.ToCStr()), "n&1");
    EXPECT_EQ(a.Width, 200);
    EXPECT_EQ(a.Height, 100);
    // The code for left is 2 and the code for right, on the second image, is 1; an image without
    // ALIGN dumps as 0.
    EXPECT_EQ(a.Alignment, 2);
    ASSERT_TRUE(a.TextImage);
    EXPECT_EQ(a.TextImage->ScreenWidth, 200.f);
    EXPECT_EQ(a.TextImage->ParagraphId, 0xFFFFFFFFu); // the descriptor keeps none
    // The paragraph id is kept in the record, while the descriptor shared with the text holds the
    // all-ones value.
    EXPECT_NE(a.ParagraphId, 0xFFFFFFFFu);
    EXPECT_TRUE(a.TextImage->Matrix.IsIdentity());
    const Fx::HtmlImageTagInfo& b = images[1];
    EXPECT_EQ(b.Width, 0); // negative sizes are ignored, spaces keep their sign
    // Spaces scale like sizes: -3 gives -60, and 4 gives 80 below.
    EXPECT_EQ(b.HSpace, -60);
    EXPECT_EQ(b.VSpace, 80);
    EXPECT_EQ(b.Alignment, 1);
    // The first image's P was closed in between, so the ids differ by exactly one.
    EXPECT_EQ(b.ParagraphId, a.ParagraphId + 1);
    // x 20 saturates.
    EXPECT_EQ(images[2].Width, INT32_MAX);
    // 200000000 fits in an int32_t, but times 20 it is 4000000000, beyond 2147483647, so the
    // scaling itself has to saturate. The width of 999999999999 is already too large before
    // scaling.
    EXPECT_EQ(images[2].Height, INT32_MAX);
    EXPECT_EQ(images[2].HSpace, INT32_MIN);
}

// UTF-8 input as the readers convert it: long ASCII runs around other characters, the text ending
// at a NUL wherever it stands, broken sequences as U+FFFD; counting gives the units converting writes.
TEST_F(HtmlReaderTest, Utf8Conversion)
{
    // The last input is split into two literals because a hex escape takes in all hex digits that
    // follow, and "abcdef" would become part of \x01. The views with explicit lengths keep their
    // NUL bytes: one stands mid-text at offset 10, the other is the final byte.
    const struct Case
    {
        std::string_view In;
        std::u16string Out;
    } cases[] = {
        {"", u""},
        {"abcdefghijklmnopq", u"abcdefghijklmnopq"},
        {"abcdefgh\xC3\xA9ijklmnop\xF0\x9F\x98\x80", u"abcdefgh\u00E9ijklmnop\U0001F600"},
        {std::string_view("abcdefghij\0klmnop", 17), u"abcdefghij"},
        {std::string_view("abcdefg\0", 8), u"abcdefg"},
        {"\x7F\x01" "abcdefgh\x80\xE2\x82", u"\u007F\u0001abcdefgh\uFFFD\uFFFD"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.In));
        // One unit per input byte is enough room: a four-byte sequence gives two units and a
        // broken byte gives one U+FFFD. The filler makes units that were never written visible in
        // the comparison.
        std::u16string out(c.In.size() + 1, u'#');
        const size_t n = Utf8ToUtf16(c.In.data(), c.In.size(), out.data());
        // A null output asks for the count alone, which callers can use to size a buffer, so it
        // must agree with the converting call.
        EXPECT_EQ(Utf8ToUtf16(c.In.data(), c.In.size(), nullptr), n);
        EXPECT_EQ(out.substr(0, n), c.Out);
    }
}

// The three readers accept different text. The integer reader takes a lone sign as 0 and
// saturates; the float reader takes a comma as the decimal point; the hex reader refuses signs and
// keeps the last eight digits, so "123456789AB" gives 0x456789AB. Empty text is refused by all
// three.
TEST_F(HtmlReaderTest, NumberReaders)
{
    const struct Case
    {
        std::u16string Text;
        bool IntOk;
        int32_t Int;
        bool FloatOk;
        double Float;
        bool HexOk;
        uint32_t Hex;
    } cases[] = {
        {u"", false, 0, false, 0, false, 0},
        {u"12", true, 12, true, 12, true, 0x12},
        {u"-", true, 0, true, 0, false, 0},
        {u"+7", true, 7, true, 7, false, 0},
        {u"1.5", false, 0, true, 1.5, false, 0},
        {u"-2,25", false, 0, true, -2.25, false, 0},
        {u"1.2.3", false, 0, false, 0, false, 0},
        {u"12a", false, 0, false, 0, true, 0x12a},
        {u"123456789AB", false, 0, false, 0, true, 0x456789AB},
        {u"99999999999999999999", true, INT32_MAX, true, 1e20, true, 0x99999999},
        {u"-99999999999999999999", true, INT32_MIN, true, -1e20, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
        // Start values that no case expects, so a reader that reports success without storing a
        // result fails the comparison.
        int32_t i = -77;
        double d = -77;
        uint32_t h = 77;
        EXPECT_EQ(HtmlParseInt(c.Text.data(), c.Text.size(), &i), c.IntOk);
        EXPECT_EQ(HtmlParseFloat(c.Text.data(), c.Text.size(), &d), c.FloatOk);
        EXPECT_EQ(HtmlParseHex(c.Text.data(), c.Text.size(), &h), c.HexOk);
        // Values are compared just for accepted text; what a refused read leaves in the output is
        // not laid down here.
        if (c.IntOk) { EXPECT_EQ(i, c.Int); }
        if (c.FloatOk) { EXPECT_DOUBLE_EQ(d, c.Float); }
        if (c.HexOk) { EXPECT_EQ(h, c.Hex); }
    }
    TextFormat f;
    // Sizes are stored as points times 20 and held to 0..65535: 3276.7 gives 65534, 3276.8 would
    // be 65536 and is cut to 65535, and -1 becomes 0. The first pair names the element type that
    // the bare braces after it take on.
    for (const auto& [points, twips] :
         {std::pair{12.0, 240}, {3276.7, 65534}, {3276.8, 65535}, {-1.0, 0}, {0.06, 1}})
    {
        f.SetFontSize(points);
        EXPECT_EQ(f.GetFontSize(), twips) << points;
    }
}

// Random documents: written, read back (multiline, empty base formats) and written again. The
// second reading matches the first in text, paragraphs and run boundaries, and the HTML is a
// fixed point.
TEST_F(HtmlReaderTest, RoundTrip)
{
    // A fixed seed makes all forty documents the same in each run.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n)
    {
        // The unsigned product wraps by definition. The result is taken from the upper half
        // because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Puts what two readings must share into one string: paragraph lengths, run starts and the
    // HTML. A paragraph of 5 units with runs at 0 and 3 gives "|5:0,3,".
    auto shape = [](StyledText& doc)
    {
        std::string s;
        for (uint64_t i = 0; i < doc.GetParagraphCount(); ++i)
        {
            const Paragraph& p = *doc.GetParagraph(i);
            s += "|" + std::to_string(p.GetLength()) + ":";
            // A run that starts at or past the paragraph's length covers no text and is left out.
            for (uint64_t r = 0; r < p.GetRuns().GetCount(); ++r)
                if (uint64_t(p.GetRuns()[r].Start) < p.GetLength())
                    s += std::to_string(p.GetRuns()[r].Start) + ",";
        }
        return s + "|" + LsTest::HtmlOf(doc);
    };
    // Quotes and ampersands in the urls, and quotes in a font name below, have to be escaped in
    // attribute values and decoded again for the round trip to hold.
    const char* urls[] = {"", "http://x/?a=\"1\"&b=2", "u"};
    const char* fonts[] = {"Arial", "Times \"New\"", "_sans"};
    for (int round = 0; round < 40; ++round)
    {
        Ptr<StyledText> doc = LsTest::NewDocument();
        for (int piece = 0, pieces = int(next(12)) + 1; piece < pieces; ++piece)
        {
            TextFormat f;
            f.InitByDefaultValues();
            f.SetFontList(fonts[next(3)]);
            // Whole points from 8 to 27, so the size attribute needs no fraction and nothing is
            // rounded on the way.
            f.SetFontSize(uint16_t(20 * (8 + next(20))));
            f.SetColor(next(0x1000000));
            f.SetBold(next(2));
            f.SetItalic(next(2));
            f.SetUnderline(next(2));
            if (next(3) == 0) f.SetLetterSpacing(float(20 * next(5)));
            f.SetUrl(urls[next(3)]);
            ParagraphFormat pf;
            pf.SetAlignment(ParagraphFormat::AlignType(next(4)));
            pf.SetBullet(next(4) == 0);
            if (next(3) == 0)
            {
                // The second stop is at least 100 and the first at most 99, so the list is in
                // ascending order. A braced list is evaluated left to right, which keeps the
                // random sequence the same across compilers.
                const uint32_t stops[] = {next(100), next(100) + 100};
                pf.SetTabStops(stops, 2);
            }
            // An image piece is one space carrying the descriptor, the same form the reader gives
            // an IMG tag, so the texts can be compared afterwards.
            if (next(5) == 0)
            {
                Ptr<HtmlImageDesc> image;
                image.Adopt(new HtmlImageDesc());
                image->Url = urls[next(3)];
                image->ScreenWidth = float(20 * next(50));
                image->Align = uint8_t(next(3));
                f.SetImageDesc(image.GetPtr());
                doc->AppendString(u" ", 1, StyledText::NewLine_Each, &f, &pf);
                continue;
            }
            static const char16_t* texts[] = {u"plain", u"a<b>&\"'", u"line\nbreak", u"tab\there", u"x"};
            // The texts include markup characters, a line feed and a tab, which the writer must
            // put in a form that reads back as the same text.
            doc->AppendString(texts[next(5)], -1, StyledText::NewLine_Each, &f, &pf);
        }
        const std::string html = LsTest::HtmlOf(*doc);
        // Handed to both readings because without an array the reader would drop the images, and
        // their spaces would be missing from the text.
        Fx::HtmlImageTagInfoArray images;
        auto read = [&images](const std::string& text)
        {
            Ptr<StyledText> d = LsTest::NewDocument();
            d->ParseHtml(text.data(), text.size(), &images, true, false, nullptr);
            return d;
        };
        Ptr<StyledText> first = read(html);
        const std::string again = LsTest::HtmlOf(*first);
        Ptr<StyledText> second = read(again);
        SCOPED_TRACE(html);
        // The closing </P> or </LI> leaves an empty last paragraph.
        EXPECT_EQ(LsTest::TextOf(*first), LsTest::TextOf(*doc) + u"\n");
        // The second reading is compared with the first and not with the built document, which has
        // one paragraph fewer. Equal shapes also mean that the empty last paragraph does not
        // multiply with another pass.
        EXPECT_EQ(shape(*second), shape(*first));
        EXPECT_EQ(LsTest::HtmlOf(*second), again);
    }
}

// A long document of repeated tags under changing parents (where the reader finds the formats of
// tags it has read before) reads as the same paragraphs read one call at a time, which appends
// each to the document.
TEST_F(HtmlReaderTest, LongDocumentMatchesPieces)
{
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The entries pair up by index with the closing tags below, and the draw further down uses
    // their count of ten; the two lists and that number change together. A "q" has no meaning of
    // its own here and takes its colour from the style sheet.
    static const char* opens[] = {"<B>", "<I>", "<U>", "<FONT SIZE='9'>", "<FONT COLOR='#00FF00'>",
                                  "<FONT FACE='a'>", "<A HREF='x'>", "<A HREF='y'>", "<SPAN CLASS='k'>",
                                  "<q>"};
    static const char* closes[] = {"</B>", "</I>", "</U>", "</FONT>", "</FONT>",
                                   "</FONT>", "</A>", "</A>", "</SPAN>", "</q>"};
    std::vector<std::string> pieces;
    std::string whole;
    // Collects pieces up to 200000 bytes from ten tags at a nesting of four at most, so the same
    // tag keeps coming back under both the same and different parents.
    while (whole.size() < 200000)
    {
        std::string p = next(2) ? "<P ALIGN='center'>" : "<P>";
        std::vector<int> open;
        for (int step = 0, steps = int(next(12)) + 1; step < steps; ++step)
        {
            // Opens a tag two times out of three while fewer than four are open; otherwise it
            // closes the innermost one, if there is one.
            if (open.size() < 4 && next(3))
            {
                const int t = int(next(10));
                p += opens[t];
                open.push_back(t);
            }
            else if (!open.empty())
            {
                // Closing from the back of the list keeps the tags properly nested, so this input
                // has no overlapping elements.
                p += closes[open.back()];
                open.pop_back();
            }
            p += "w" + std::to_string(next(3));
        }
        // Closes what is still open, so no format reaches into the next piece and each piece can
        // be read alone.
        for (; !open.empty(); open.pop_back())
            p += closes[open.back()];
        p += "</P>";
        pieces.push_back(p);
        whole += p;
    }
    // Class, unknown element and link rules, so formats from the sheet take part along with those
    // from attributes.
    const char css[] = ".k { font-weight: bold } q { color: #0000FF } a:link { text-decoration: underline }";
    Ptr<TextStyleSheet> sheet;
    sheet.Adopt(new TextStyleSheet());
    ASSERT_TRUE(sheet->ParseCSS(css, sizeof css - 1));
    Ptr<StyledText> once = LsTest::NewDocument();
    once->ParseHtml(whole.data(), whole.size(), nullptr, true, false, sheet.GetPtr());
    Ptr<StyledText> apart = LsTest::NewDocument();
    // Each call goes on in the empty paragraph that the closing P of the call before left behind.
    for (const std::string& p : pieces)
        apart->ParseHtml(p.data(), p.size(), nullptr, true, false, sheet.GetPtr());
    EXPECT_EQ(LsTest::CheckDocument(*once), "");
    // Each piece is one P element, and the last closing tag adds the empty paragraph.
    EXPECT_EQ(once->GetParagraphCount(), pieces.size() + 1);
    EXPECT_EQ(LsTest::HtmlOf(*once), LsTest::HtmlOf(*apart));
}

// Hostile inputs finish, keep what came before the fault and leave a sound document.
TEST_F(HtmlReaderTest, HostileInputs)
{
    // Reserves the full size first, since some inputs run to millions of bytes.
    auto repeat = [](const std::string& s, size_t n)
    {
        std::string r;
        r.reserve(s.size() * n);
        for (size_t i = 0; i < n; ++i)
            r += s;
        return r;
    };
    // Each "&amp;ab" decodes to three units, so 1500000 repeats make a value of 4500000 units from
    // 10500000 bytes of input.
    const std::string bigValue = "<FONT FACE='" + repeat("&amp;ab", 1500000) + "'>x</FONT>";
    const struct Case
    {
        std::string Html;
        // An unclosed tag or declaration costs just what follows it, so "a" before a broken tag
        // still counts 1. An image counts as one space, giving 10000 for the repeated IMG tags,
        // and a number reference far out of range still gives one character.
        size_t Length; // of the text read
    } cases[] = {
        {repeat("<B>", 100000) + "deep" + repeat("</B>", 100000), 4},
        {repeat("<X>", 100000) + "deep", 4},
        {bigValue, 1},
        {repeat("<IMG SRC='a'>", 10000), 10000},
        {"<!-- never closed", 0},
        {"a<B", 1},
        {"a<FONT COLOR='#FF", 1},
        {"a<!DOCTYPE x>b", 1},
        {"<FONT SIZE='" + repeat("9", 100) + "'>x</FONT>", 1},
        {"<FONT LETTERSPACING='" + repeat("9", 100) + ".5'>x</FONT>", 1},
        {"<TEXTFORMAT TABSTOPS='" + repeat(",", 1000) + "x'>y</TEXTFORMAT>", 1},
        {"&#" + repeat("9", 100) + ";", 1},
    };
    for (const Case& c : cases)
    {
        // Cuts the trace to 40 characters, as a failure would otherwise print megabytes.
        SCOPED_TRACE(c.Html.substr(0, 40));
        Ptr<StyledText> doc = LsTest::NewDocument();
        Fx::HtmlImageTagInfoArray images;
        doc->ParseHtml(c.Html.data(), c.Html.size(), &images, true, true, nullptr);
        EXPECT_EQ(LsTest::CheckDocument(*doc), "");
        EXPECT_EQ(doc->GetLength(), c.Length);
    }
    Ptr<StyledText> doc = LsTest::NewDocument();
    doc->ParseHtml(bigValue.data(), bigValue.size(), nullptr, true, false, nullptr);
    // The whole decoded font value must arrive in the format of the first run: 3 units times
    // 1500000, with no cut at a buffer size.
    EXPECT_EQ(doc->GetParagraph(0)->GetRuns()[0].pFormat->GetFontList().GetSize(), 4500000u);
    // Input of length 0 is reported as false, even on a document that already holds text.
    EXPECT_FALSE(doc->ParseHtml("", 0, nullptr, true, false, nullptr));
}

} // namespace

#include "fx/text/HtmlImageTagInfo.h"
#include "fx/text/HtmlParser.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/StyledText.h"
#include "fx/text/TextDump.h"

#include "tests/fx/text/TextTestSupport.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using HtmlReaderTest = LsTest::KernelFixture;

struct ReadOptions
{
    bool Multiline = true;
    bool Condense = false;
    const char* Css = nullptr;
    bool Images = false;
};

// The document read from html into a fresh document, dumped without the formats every run
// shares with the document's default (so the cases show what the tags changed).
std::string Read(const std::string& html, const ReadOptions& o = {}, Fx::HtmlImageTagInfoArray* images = nullptr)
{
    Ptr<StyledText> doc = LsTest::NewDocument();
    Ptr<TextStyleSheet> sheet;
    if (o.Css)
    {
        sheet.Adopt(new TextStyleSheet());
        sheet->ParseCSS(o.Css, std::strlen(o.Css));
    }
    Fx::HtmlImageTagInfoArray local;
    doc->ParseHtml(html.data(), html.size(), images ? images : (o.Images ? &local : nullptr), o.Multiline,
                   o.Condense, sheet.GetPtr());
    const std::string broken = LsTest::CheckDocument(*doc);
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
    const ReadOptions flat{false};
    const ReadOptions condense{true, true};
    const ReadOptions images{true, false, nullptr, true};
    const struct Case
    {
        std::string_view Html;
        ReadOptions Options;
        const char* Dump;
    } cases[] = {
        {"&#65;&#x41;&#X41;", {}, "P0 { } \"AAA\"\n  [0,4) { url=\"\" }\n"},
        {"&#65", {}, "P0 { } \"A\"\n  [0,2) { url=\"\" }\n"},
        {"&#6a;", {}, "P0 { } \"&#6a;\"\n  [0,6) { url=\"\" }\n"},
        {"&AMP;&lt;&Gt;&quot;&apos;&nbsp;", {}, "P0 { } \"&<>\\u0022'\\u00A0\"\n  [0,7) { url=\"\" }\n"},
        {"&copy;&", {}, "P0 { } \"&copy;&\"\n  [0,8) { url=\"\" }\n"},
        // Pairs above U+FFFF; nothing beyond U+10FFFF; no NUL inside the text.
        {"&#x1F600;&#x110000;&#0;&#99999999999999999999;", {},
         "P0 { } \"\\uD83D\\uDE00\\uFFFD\\uFFFD\\uFFFD\"\n  [0,6) { url=\"\" }\n"},
        {"<p>one</p><p>two</p>", {},
         "P0 { } \"one\\u000A\"\n  [0,4) { url=\"\" }\nP1 { } \"two\\u000A\"\n  [0,4) { url=\"\" }\nP2 { } \"\"\n"},
        {"<p>one</p><p>two</p>", flat, "P0 { } \"onetwo\"\n  [0,7) { url=\"\" }\n"},
        {"abc<P>def</P", {}, "P0 { } \"abcdef\\u000A\"\n  [0,7) { url=\"\" }\nP1 { } \"\"\n"},
        // The unquoted value stops the reading.
        {"x<FONT SIZE=12>y</FONT>", {}, "P0 { } \"x\"\n  [0,2) { url=\"\" }\n"},
        {"<FONT COLOR='#FF0000' ALPHA='#80'>x</FONT>", {},
         "P0 { } \"x\"\n  [0,2) { color=FF0000 alpha=80 url=\"\" }\n"},
        {"<FONT SIZE='12' FACE=\"Arial\">x</FONT>y", {},
         "P0 { } \"xy\"\n  [0,1) { font=\"Arial\" size=240 url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"<FONT KERNING='1'>a<FONT KERNING='0'>x</FONT></FONT>", {},
         "P0 { } \"ax\"\n  [0,1) { kerning=1 url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"<FONT LETTERSPACING='1.25'>x</FONT><FONT LETTERSPACING='1,5'>y</FONT>", {},
         "P0 { } \"xy\"\n  [0,1) { spacing=25 url=\"\" }\n  [1,3) { spacing=30 url=\"\" }\n"},
        {"<B>bold<I>both</B>rest</I>", {},
         "P0 { } \"boldbothrest\"\n  [0,4) { bold=1 url=\"\" }\n  [4,13) { bold=1 italic=1 url=\"\" }\n"},
        {"<LI>a<LI>b", {},
         "P0 { bullet=1 } \"a\\u000A\"\n  [0,2) { url=\"\" }\nP1 { bullet=1 } \"b\"\n  [0,2) { url=\"\" }\n"},
        {"a<BR/>b<SBR>c", {},
         "P0 { } \"a\\u000A\"\n  [0,2) { url=\"\" }\nP1 { } \"b\\u000A\"\n  [0,2) { url=\"\" }\nP2 { } \"c\"\n  [0,2) { url=\"\" "
         "}\n"},
        {"a<BR>b", flat, "P0 { } \"ab\"\n  [0,3) { url=\"\" }\n"},
        {"a<P/>b", {}, "P0 { } \"ab\"\n  [0,3) { url=\"\" }\n"},
        // Comments end at "--" then '>'; "- -" is no closing pair, so the rest is swallowed.
        {"<!-- a > b -->x<!--->y<!- ->z", {}, "P0 { } \"xy\"\n  [0,3) { url=\"\" }\n"},
        {"<!DOCTYPE html><p>x</p>", {}, "P0 { } \"\"\n"},
        {"a \n\t b", condense, "P0 { } \"a b\"\n  [0,4) { url=\"\" }\n"},
        {"a&#10;&nbsp;b", condense, "P0 { } \"a \\u00A0b\"\n  [0,5) { url=\"\" }\n"},
        {"<P>a</P> <P>b</P>", condense,
         "P0 { } \"a\\u000A\"\n  [0,2) { url=\"\" }\nP1 { } \"b\\u000A\"\n  [0,2) { url=\"\" }\nP2 { } \"\"\n"},
        {"<IMG SRC='pic' WIDTH='10' HEIGHT='5' ALIGN='left'>", images,
         "P0 { } \" \"\n  [0,2) { url=\"\" image=\"pic\" 200x100 v=0 h=0 align=2 }\n"},
        {"<IMG SRC='pic' WIDTH='10' HEIGHT='5' ALIGN='left'>", {}, "P0 { } \"\"\n"},
        {"<A HREF='u'><IMG SRC='p' VSPACE='-2' ID='i'></A>x", images,
         "P0 { } \" x\"\n  [0,1) { url=\"u\" image=\"p\" 0x0 v=-40 h=0 align=0 id=\"i\" }\n  [1,3) { url=\"\" image=none "
         "}\n"},
        {"a<hide>secret</hide>b", {true, false, "hide { display: none }"},
         "P0 { } \"a\\u000A\"\n  [0,1) { url=\"\" }\n  [1,2) { url=\"\" }\nP1 { } \"b\"\n  [0,2) { url=\"\" }\n"},
        {"a<hide>secret</hide>b", {false, false, "hide { display: none }"},
         "P0 { } \"ab\"\n  [0,1) { url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"a<blk>mid</blk>b", {true, false, "blk { display: block }"},
         "P0 { } \"amid\\u000A\"\n  [0,1) { url=\"\" }\n  [1,5) { url=\"\" }\nP1 { } \"b\"\n  [0,2) { url=\"\" }\n"},
        {"<TEXTFORMAT TABSTOPS=' [10, 20 ,30]' INDENT='-5' LEADING='99999' BLOCKINDENT='-1' LEFTMARGIN='7'>x</TEXTFORMAT>",
         {}, "P0 { indent=-5 leading=32767 leftmargin=7 tabstops=[10,20,30] } \"x\"\n  [0,2) { url=\"\" }\n"},
        // The list ends at the first foreign character.
        {"<TEXTFORMAT TABSTOPS='1,x,3'>x</TEXTFORMAT>", {}, "P0 { tabstops=[1,0,0] } \"x\"\n  [0,2) { url=\"\" }\n"},
        {"<P ALIGN='center' CLASS='big'>x</P><p>y</p>", {true, false, ".big { font-size: 20 } P { color: #00FF00 }"},
         "P0 { align=center } \"x\\u000A\"\n  [0,2) { color=00FF00 size=400 url=\"\" }\nP1 { } \"y\\u000A\"\n  [0,2) { url=\"\" "
         "}\nP2 { } \"\"\n"},
        {"<A HREF='http://a?b&amp;c=&quot;'>link</A>", {true, false, "a { text-decoration: underline } a:link { color: #0000FF }"},
         "P0 { } \"link\"\n  [0,5) { color=0000FF underline=1 url=\"http://a?b&c=\"\" }\n"},
        {"<SPAN CLASS='k'>x</SPAN><SPAN CLASS='K'>y</SPAN>", {true, false, ".k { font-weight: bold }"},
         "P0 { } \"xy\"\n  [0,1) { bold=1 url=\"\" }\n  [1,3) { url=\"\" }\n"},
        {"a<TAB>b", {}, "P0 { } \"a\\u0009b\"\n  [0,1) { url=\"\" }\n  [1,2) { }\n  [2,4) { url=\"\" }\n"},
        // NUL ends the reading; so do an end tag not closed by '>' and a value reaching the end.
        {std::string_view("a\0b", 3), {}, "P0 { } \"a\"\n  [0,2) { url=\"\" }\n"},
        {"<B>a</B x>b", {}, "P0 { } \"a\"\n  [0,2) { bold=1 url=\"\" }\n"},
        {"a<FONT FACE='x", {}, "P0 { } \"a\"\n  [0,2) { url=\"\" }\n"},
        // A stray </P> drops the elements inside the open P without effects.
        {"<P><B>a</P>b", {}, "P0 { } \"a\\u000A\"\n  [0,2) { bold=1 url=\"\" }\nP1 { } \"b\"\n  [0,2) { url=\"\" }\n"},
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

} // namespace

/*
 * Checks the exact HTML that a StyledText document writes, down to attribute order and number
 * format. One table pairs builder functions with expected strings; a loop gives each builder a new
 * document, runs it and compares what HtmlOf returns. The paragraph wrapper and two often repeated
 * runs are kept as shared fragments from which expected strings are joined. A second test calls
 * GetHtml directly, to look at the output buffer, at carriage-return newlines and at a paragraph
 * without runs.
 */
#include "fx/text/StyledText.h"

#include "tests/fx/text/TextTestSupport.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using LsTest::HtmlOf;
using LsTest::NewDocument;

namespace
{

using StyledTextHtmlTest = LsTest::KernelFixture;

// A paragraph without any set format opens like this: TEXTFORMAT stays bare, but ALIGN is written
// even though no alignment was chosen.
const std::string Head = "<TEXTFORMAT><P ALIGN=\"LEFT\">";
const std::string Tail = "</P></TEXTFORMAT>";
// Runs in Verdana and Arial for the FONT tags that documents repeat.
const std::string V =
    "<FONT FACE=\"Verdana\" COLOR=\"#000010\" LETTERSPACING=\"1.000000\" KERNING=\"0\">x</FONT>";
// Both fragments match runs with colour 0x10, padded to six hex digits, and letter spacing 20,
// which is written divided by 20 as 1.000000.
const std::string A =
    "<FONT FACE=\"Arial\" COLOR=\"#000010\" LETTERSPACING=\"1.000000\" KERNING=\"0\">x</FONT>";

// A newline at the end of the text leaves an empty last paragraph, which is not written, so "ab"
// and "ab\n" give the same HTML. An empty paragraph between others is written with an empty FONT,
// so "a\n\nb" gives three blocks.
TEST_F(StyledTextHtmlTest, Documents)
{
    const struct Case
    {
        const char* Name;
        std::function<void(StyledText&)> Build;
        std::string Html;
    } cases[] = {
        {"empty", [](StyledText&) {}, ""},
        {"only the empty last paragraph", [](StyledText& d) { d.EnsureTermNull(); }, ""},
        {"two letters", [](StyledText& d) { d.AppendString(u"ab"); },
         Head + "<FONT KERNING=\"0\">ab</FONT>" + Tail},
        {"a text ending with a newline", [](StyledText& d) { d.AppendString(u"ab\n"); },
         Head + "<FONT KERNING=\"0\">ab</FONT>" + Tail},
        {"an empty paragraph in the middle", [](StyledText& d) { d.AppendString(u"a\n\nb"); },
         Head + "<FONT KERNING=\"0\">a</FONT>" + Tail + Head + "<FONT KERNING=\"0\"></FONT>" + Tail + Head +
             "<FONT KERNING=\"0\">b</FONT>" + Tail},
        {"runs differing in bold share a FONT",
         [](StyledText& d)
         {
             // Setting bold on f after the first append must not reach the "a" already stored.
             // Bold does not need a new FONT, so B opens inside the one both runs share.
             TextFormat f;
             f.SetFontList("Arial");
             d.AppendString(u"a", -1, StyledText::NewLine_CRLFAsOne, &f);
             f.SetBold(true);
             d.AppendString(u"b", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head + "<FONT FACE=\"Arial\" KERNING=\"0\">a<B>b</B></FONT>" + Tail},
        {"a different size opens a new FONT",
         [](StyledText& d)
         {
             // Sizes are held at 20 times the written number: 240 comes out as 12 and 300 as 15.
             TextFormat f;
             f.SetFontList("Arial");
             f.SetFontSize(240);
             d.AppendString(u"a", -1, StyledText::NewLine_CRLFAsOne, &f);
             f.SetFontSize(300);
             d.AppendString(u"b", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head +
             "<FONT FACE=\"Arial\" SIZE=\"12\" KERNING=\"0\">a</FONT><FONT FACE=\"Arial\" SIZE=\"15\" "
             "KERNING=\"0\">b</FONT>" +
             Tail},
        {"tags opened again write each run's own values",
         [](StyledText& d)
         {
             // Appends one "x" in the given style. Alpha is set only on request, because its
             // presence alone adds an ALPHA attribute.
             const auto run = [&d](const char* face, uint32_t color, float spacing, bool alpha)
             {
                 TextFormat f;
                 f.SetFontList(face);
                 f.SetColor(color);
                 f.SetLetterSpacing(spacing);
                 if (alpha) f.SetAlpha(0xFF);
                 d.AppendString(u"x", -1, StyledText::NewLine_CRLFAsOne, &f);
             };
             run("Arial", 0x10, 20, false);
             run("Verdana", 0x10, 20, false);
             // This face differs from the first one only in case, and the expected tag keeps the
             // lower-case spelling. A tag must come from the run at hand, not from an earlier
             // look-alike.
             run("arial", 0x10, 20, false);
             run("Verdana", 0x10, 20, false);
             // This run and the next each change one value of the first style: colour 0x11, then
             // spacing 40, written as 2.000000. Writing the first Arial tag again would show the
             // wrong value.
             run("Arial", 0x11, 20, false);
             run("Arial", 0x10, 40, false);
             run("Verdana", 0x10, 20, false);
             run("Arial", 0x10, 20, false);
             run("Verdana", 0x10, 20, false);
             run("Arial", 0x10, 20, true); // alpha present from here on: appended runs merge
         },
         Head + A + V +
             "<FONT FACE=\"arial\" COLOR=\"#000010\" LETTERSPACING=\"1.000000\" KERNING=\"0\">x</FONT>" + V +
             "<FONT FACE=\"Arial\" COLOR=\"#000011\" LETTERSPACING=\"1.000000\" KERNING=\"0\">x</FONT>" +
             "<FONT FACE=\"Arial\" COLOR=\"#000010\" LETTERSPACING=\"2.000000\" KERNING=\"0\">x</FONT>" + V +
             A + V +
             "<FONT FACE=\"Arial\" COLOR=\"#000010\" LETTERSPACING=\"1.000000\" ALPHA=\"#FF\" KERNING=\"0\">x"
             "</FONT>" +
             Tail},
        {"colour without alpha",
         [](StyledText& d)
         {
             // The top byte is zero and no ALPHA attribute appears; COLOR carries just the lower
             // six hex digits.
             TextFormat f;
             f.SetColor32(0x00336699);
             d.AppendString(u"c", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head + "<FONT COLOR=\"#336699\" KERNING=\"0\">c</FONT>" + Tail},
        {"size 250, spacing 30, alpha, kerning",
         [](StyledText& d)
         {
             // 250 / 20 is 12.5 and the size is cut to 12, while the spacing 30 / 20 keeps its
             // fraction as 1.500000.
             TextFormat f;
             f.SetFontSize(250);
             f.SetLetterSpacing(30);
             f.SetAlpha(0x80);
             f.SetKerning(true);
             d.AppendString(u"s", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head + "<FONT SIZE=\"12\" LETTERSPACING=\"1.500000\" ALPHA=\"#80\" KERNING=\"1\">s</FONT>" + Tail},
        {"escapes", [](StyledText& d) { d.AppendString(u"a<b&\"'>\u00A0\r"); },
         Head + "<FONT KERNING=\"0\">a&lt;b&amp;&quot;&apos;&gt;&nbsp;</FONT>" + Tail},
        {"a face, a link and an id holding quotes",
         [](StyledText& d)
         {
             // A raw quote would end the attribute value early, so it is written as &quot;. The
             // tags nest as FONT, A, B, I, U and close in reverse.
             TextFormat f;
             f.SetFontList("a\"b");
             f.SetUrl("x\"y");
             f.SetBold(true);
             f.SetItalic(true);
             f.SetUnderline(true);
             d.AppendString(u"x", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head +
             "<FONT FACE=\"a&quot;b\" KERNING=\"0\"><A HREF=\"x&quot;y\"><B><I><U>x</U></I></B></A></FONT>" +
             Tail},
        {"paragraph attributes",
         [](StyledText& d)
         {
             // Paragraph measures are written as stored, without the division by 20 that font
             // sizes get: an indent of -5 stays -5.
             ParagraphFormat p;
             p.SetIndent(-5);
             p.SetBlockIndent(2);
             p.SetLeftMargin(3);
             p.SetRightMargin(4);
             p.SetLeading(-1);
             p.SetAlignment(ParagraphFormat::Align_Center);
             const uint32_t stops[] = {10, 20, 30};
             p.SetTabStops(stops, 3);
             d.AppendString(u"p", -1, StyledText::NewLine_CRLFAsOne, nullptr, &p);
         },
         "<TEXTFORMAT INDENT=\"-5\" BLOCKINDENT=\"2\" LEFTMARGIN=\"3\" RIGHTMARGIN=\"4\" LEADING=\"-1\" "
         "TABSTOPS=\"10,20,30\"><P ALIGN=\"CENTER\"><FONT KERNING=\"0\">p</FONT>" +
             Tail},
        {"bullet",
         [](StyledText& d)
         {
             // A bullet puts LI in the place of P, so neither Head nor Tail fits the expected
             // string.
             ParagraphFormat p;
             p.SetBullet(true);
             d.AppendString(u"a", -1, StyledText::NewLine_CRLFAsOne, nullptr, &p);
         },
         "<TEXTFORMAT><LI ALIGN=\"LEFT\"><FONT KERNING=\"0\">a</FONT></LI></TEXTFORMAT>"},
        {"image",
         [](StyledText& d)
         {
             Ptr<HtmlImageDesc> image;
             image.Adopt(new HtmlImageDesc());
             image->Url = "p\"ic.png";
             image->Id = "i\"d";
             // Image measures are divided by 20 and cut toward zero: 2000 gives 100, 50 gives 2
             // and -30 gives -1, not -2. The height is left unset and no HEIGHT is written.
             image->ScreenWidth = 2000;
             image->VSpace = 50;
             image->HSpace = -30;
             image->Align = HtmlImageDesc::Align_Right;
             TextFormat f;
             f.SetImageDesc(image.GetPtr());
             f.SetUrl("go");
             // The letter only carries the image: IMG is written in its place and without a FONT,
             // but still inside the link.
             d.AppendString(u"x", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head +
             "<A HREF=\"go\"><IMG SRC=\"p&quot;ic.png\" WIDTH=\"100\" VSPACE=\"2\" HSPACE=\"-1\" "
             "ID=\"i&quot;d\" "
             "ALIGN=\"right\"></A>" +
             Tail},
        {"image sizes beyond the integer range",
         [](StyledText& d)
         {
             Ptr<HtmlImageDesc> image;
             image.Adopt(new HtmlImageDesc());
             // Converting a float outside the integer range is undefined in C++, so the value has
             // to be checked first. The huge width ends at the largest 32-bit integer and the NaN
             // height writes no attribute.
             image->ScreenWidth = 1e30f;
             image->ScreenHeight = NAN;
             TextFormat f;
             f.SetImageDesc(image.GetPtr());
             d.AppendString(u"x", -1, StyledText::NewLine_CRLFAsOne, &f);
         },
         Head + "<IMG SRC=\"\" WIDTH=\"2147483647\" ALIGN=\"baseline\">" + Tail},
    };
    for (const Case& c : cases)
    {
        // Names the row in a failure message, since all rows fail at the same line.
        SCOPED_TRACE(c.Name);
        Ptr<StyledText> doc = NewDocument();
        c.Build(*doc);
        EXPECT_EQ(HtmlOf(*doc), c.Html);
    }
}

TEST_F(StyledTextHtmlTest, BufferIsClearedAndDocumentNewLineSkipped)
{
    // With this setting the first paragraph ends in a carriage return instead of a line feed, and
    // that must stay out of the HTML as well.
    Ptr<StyledText> doc = NewDocument();
    doc->SetNewLineCR(true);
    doc->AppendString(u"a\nb");
    StringBuffer out;
    // Text already in the buffer shows whether GetHtml replaces the contents or adds to them.
    out.AppendString("old");
    doc->GetHtml(out);
    EXPECT_STREQ(out.ToCStr(),
                 (Head + "<FONT KERNING=\"0\">a</FONT>" + Tail + Head + "<FONT KERNING=\"0\">b</FONT>" + Tail)
                     .c_str());
    // A text without formats on a piece writes only the text.
    Ptr<StyledText> bare = NewDocument();
    bare->AppendString(u"xy");
    Paragraph* p = bare->GetParagraph(0);
    // Without runs the letters have no format to describe, so they are expected with no FONT
    // around them.
    p->GetRuns().Resize(0);
    EXPECT_EQ(HtmlOf(*bare), Head + "xy" + Tail);
}

} // namespace

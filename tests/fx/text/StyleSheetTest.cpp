/*
 * Feeds CSS text to a style sheet and compares the parse result and a dump of its styles with what
 * is expected. A dump has one line for each selector, tags before classes, and shows the
 * properties that were read. Further tests cover lookup and removal, the tokenizer by itself, and
 * one rule with a very long selector list. Parsing adds to a sheet, so each table case starts with
 * a new one.
 */
#include "fx/text/StyleSheet.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using StyleSheetTest = LsTest::KernelFixture;

std::string DumpOf(TextStyleSheet& sheet)
{
    StringBuffer out;
    sheet.Dump(out);
    return std::string(out.ToCStr(), out.GetSize());
}

// CSS -> parse result and the style table.
TEST_F(StyleSheetTest, Rules)
{
    const struct Case
    {
        // A std::string, so the length passed to the parser comes from the text itself.
        std::string Css;
        // The result does not say whether styles exist: "a : link {}" fails and still leaves a,
        // while "p:" succeeds and leaves none. A value that can't be read, such as "color: red",
        // is dropped without failing the rule.
        bool Read;
        // Sizes are in twips and held to their field's range: 12 gives 240, while 5000 would be
        // 100000 and gives 65535. Fractions are cut toward zero, so an indent of -3.7 becomes -3.
        const char* Dump;
    } cases[] = {
        {"p { color: #FF0000; font-size: 12px }", true, "p { color=FF0000 size=240 }\n"},
        // A repeated selector resets its style.
        {"p {color:#FF0000} p {font-size:12}", true, "p { size=240 }\n"},
        {".note, a:link { font-weight: bold }", true, "a:link { bold=1 }\n.note { bold=1 }\n"},
        {"a : link {}", false, "a { }\n"},
        {"div p {}", false, "div { }\n"},
        {"p { color: #F00; margin-left: 0; letter-spacing: 0 }", true, "p { spacing=0 }\n"},
        {"p { font-family: 'Times New Roman', Arial }", true, "p { }\n"},
        {"p { font-family: \"Times New Roman\", Arial }", true, "p { font=\"Times New Roman,Arial\" }\n"},
        {"p { display: hidden } q { display: none } r { display: BLOCKY }", true,
         "p { display=inline }\nq { display=none }\nr { display=block }\n"},
        {"/* note */ p { text-align: center; }", true, "p { align=center }\n"},
        {"p { color: #FF0000", true, "p { }\n"},
        {"P { color: #00FF00 }", true, "P { color=00FF00 }\n"},
        {"p { font-weight: bolder; font-style: Italic; text-decoration: underline; kerning: \"true\" }", true,
         "p { bold=1 italic=1 underline=1 kerning=1 }\n"},
        {"p { leading: 99999; text-indent: -3.7; margin-right: 70000.5; margin-left: -4 }", true,
         "p { indent=-3 leading=32767 rightmargin=65535 }\n"},
        // Below the signed fields' range: saturated as the HTML reader does.
        {"p { leading: -40000; text-indent: -1000000 }", true, "p { indent=-32768 leading=-32768 }\n"},
        // Negative and unreadable numbers.
        {"p { font-size: -12; letter-spacing: 1.2.3; leading: - }", true, "p { spacing=0 }\n"},
        {"p { font-size: 5000 }", true, "p { size=65535 }\n"},
        // A '/' that opens no comment ends the text; an open string ends with it.
        {"p { color: #00FF00 } / q { color: #FF0000 }", true, "p { color=00FF00 }\n"},
        {"p { font-family: \"Ari", true, "p { }\n"},
        {"p { font-family: \"Ari }", true, "p { }\n"},
        {"p { unknown: 1; color: red; kerning: maybe }", true, "p { }\n"},
        {"p:", true, ""},
        {"p:{}", false, ""},
        {"{}", false, ""},
        {"p { ; }", false, "p { }\n"},
        // An empty value ends at its ';' and the next declaration still applies; comments stand
        // where white space may.
        {"p /* a */ { color: ; font-size: 12 /* b */ }", true, "p { size=240 }\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Css);
        Ptr<TextStyleSheet> sheet;
        sheet.Adopt(new TextStyleSheet());
        EXPECT_EQ(sheet->ParseCSS(c.Css.data(), c.Css.size()), c.Read);
        EXPECT_EQ(DumpOf(*sheet), c.Dump);
    }
}

TEST_F(StyleSheetTest, LookupsAndRemoval)
{
    Ptr<TextStyleSheet> sheet;
    sheet.Adopt(new TextStyleSheet());
    const char16_t css[] = u"p { font-size: 10 } .p { font-size: 20 }";
    // The size in bytes over two gives the UTF-16 units, less one for the closing NUL, which is
    // not part of the CSS.
    ASSERT_TRUE(sheet->ParseCSS(css, sizeof css / 2 - 1));
    const Style* tag = sheet->GetStyle(TextStyleSheet::Selector_Tag, "p");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->TextFmt.GetFontSize(), 200);
    // Only the given length is read, so "px" with length 1 finds p.
    EXPECT_EQ(sheet->GetStyle(TextStyleSheet::Selector_Tag, u"px", 1), tag);
    // Selector names are case-sensitive.
    EXPECT_EQ(sheet->GetStyle(TextStyleSheet::Selector_Tag, String("P")), nullptr);
    // Tags and classes are separate name spaces, and a class is asked for without its dot.
    const Style* cls = sheet->GetStyle(TextStyleSheet::Selector_Class, u"p");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->TextFmt.GetFontSize(), 400);

    // Parsing adds; only the selectors named again are reset.
    ASSERT_TRUE(sheet->ParseCSS("q { kerning: true }", 19));
    // The tag p, the class p and the new tag q.
    EXPECT_EQ(sheet->GetStyleCount(), 3u);
    sheet->ClearStyle(TextStyleSheet::Selector_Tag, "p");
    // Removing a selector that is not there does nothing.
    sheet->ClearStyle(TextStyleSheet::Selector_Tag, "absent");
    EXPECT_EQ(DumpOf(*sheet), "q { kerning=1 }\n.p { size=400 }\n");
    sheet->ClearStyles();
    EXPECT_EQ(sheet->GetStyleCount(), 0u);
    EXPECT_EQ(sheet->GetStyle(TextStyleSheet::Selector_Class, "p"), nullptr);
}

TEST_F(StyleSheetTest, TokenKinds)
{
    const char16_t text[] = u"a-1 \"s\" /*c*/ -1.5 #fA9 , { } ; : @ _x $y .z /";
    CSSTokenizer tokens(text, sizeof text / 2 - 1);
    std::string kinds;
    for (int i = 0; i < 40; ++i)
    {
        const CSSToken t = tokens.GetNextToken();
        // Records kind and length. The string's length of 3 includes its quotes, and the comment
        // with a space on each side is one white space token of 1 + 5 + 1 = 7.
        kinds += std::to_string(t.Kind) + "(" + std::to_string(t.Length) + ") ";
        // Reads on past the end of the text, which comes after 27 tokens and 137 characters of
        // output. Eleven more end tokens of six characters pass the limit of 200.
        if (t.Kind == CSSToken_End && i > 0 && kinds.size() > 200) break;
    }
    // Cut after the first end token. The lone '/' gives no token of its own: the end comes in its
    // place with length 0.
    EXPECT_EQ(kinds.substr(0, kinds.find("10(0) ") + 6), "0(3) 2(1) 1(3) 2(7) 3(4) 2(1) 4(4) 2(1) 5(1) 2(1) "
                                                         "6(1) 2(1) 7(1) 2(1) 8(1) 2(1) 9(1) 2(1) 11(1) 2(1) "
                                                         "0(2) 2(1) 0(2) 2(1) 0(2) 2(1) 10(0) ");
    // Asking again after the end keeps giving the end token.
    EXPECT_EQ(tokens.GetNextToken().Kind, CSSToken_End);
}

TEST_F(StyleSheetTest, ManySelectorsInOneRule)
{
    std::string css;
    // A list this long would show up recursion for each selector or work that grows with the
    // square of their number.
    for (int i = 0; i < 100000; ++i)
        css += "s" + std::to_string(i) + ",";
    css += "last { font-weight: bold }";
    Ptr<TextStyleSheet> sheet;
    sheet.Adopt(new TextStyleSheet());
    EXPECT_TRUE(sheet->ParseCSS(css.data(), css.size()));
    EXPECT_EQ(sheet->GetStyleCount(), 100001u);
    // The selector before the last one, so the style must reach the whole list and not just the
    // name next to the brace.
    const Style* s = sheet->GetStyle(TextStyleSheet::Selector_Tag, "s99999");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->TextFmt.IsBold());
}

} // namespace

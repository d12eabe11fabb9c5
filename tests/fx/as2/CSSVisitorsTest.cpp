// The style visitors: declaration text in member order with the CSS names, parsed by the style
// sheet; the format rules as one table (colour from the second character, numbers, keywords over
// their compare lengths), and the members of the target left alone.
#include "fx/as2/CSSVisitors.h"
#include "fx/text/StyleSheet.h"
#include "tests/fx/as2/TextFormatFixture.h"

namespace LsTest::AS2
{
namespace
{

// Runs two visitors over the members of a script object: one writes them out as CSS declaration
// text, the other applies them to the native format inside a text format object. Style builds the
// object and Declarations returns the first visitor's text, which one test wraps in a rule and
// hands to the style sheet parser. The format visitor is checked by a table, with a fresh style
// and a fresh format for each row. Text comes out in the order in which the members were added.
class CSSVisitorsTest : public TextFormatFixture
{
protected:
    // A plain object with the members in this order.
    Value Style(const std::vector<std::pair<const char*, Value>>& members)
    {
        // The raw pointer is borrowed: v holds the object and keeps it alive for the caller.
        Object* style = nullptr;
        const Value v = NewObject(&style);
        for (const auto& [name, value] : members)
            style->SetMember(Env7, Str(name), value, 0);
        return v;
    }
    std::string Declarations(const Value& style)
    {
        String text;
        // The visitor writes through the pointer it is given, so text has to exist before it and
        // is read after the walk.
        CSSDeclarationVisitor visitor(Env7, &text);
        style.GetObjectPtr()->VisitMembers(Env7->GetNameContext(), &visitor, 0, nullptr);
        return text.ToCStr();
    }
    Value S(const char* text) { return Value(Str(text)); }
};

TEST_F(CSSVisitorsTest, DeclarationsUseCssNamesInMemberOrder)
{
    EXPECT_EQ(Declarations(Style({{"fontFamily", S("Arial")}, {"fontSize", Value(12.0)}})),
              "font-family:Arial;font-size:12;");
    // "leading" and "display" come out as text here, although the format table below expects them
    // to change nothing. The number 5.0 prints as 5 and the boolean as the word true.
    EXPECT_EQ(Declarations(Style({{"color", S("#FF0000")},
                                  {"leading", Value(5.0)},
                                  {"textDecoration", S("underline")},
                                  {"marginRight", Value(true)},
                                  {"display", S("none")}})),
              "color:#FF0000;leading:5;text-decoration:underline;margin-right:true;display:none;");
    EXPECT_EQ(Declarations(Style({})), "");
}

TEST_F(CSSVisitorsTest, DeclarationTextParsesIntoTheSheet)
{
    // The parser gets .title{font-family:Arial;font-size:12;font-weight:bold;}, which is one rule
    // and so one style.
    const std::string css =
        ".title{" +
        Declarations(
            Style({{"fontFamily", S("Arial")}, {"fontSize", Value(12.0)}, {"fontWeight", S("bold")}})) +
        "}";
    Ptr<Render::Text::TextStyleSheet> sheet;
    sheet.Adopt(new Render::Text::TextStyleSheet());
    ASSERT_TRUE(sheet->ParseCSS(css.data(), css.size()));
    ASSERT_EQ(sheet->GetStyleCount(), 1u);
}

TEST_F(CSSVisitorsTest, FormatRulesByTheTable)
{
    struct Case
    {
        const char* Member;
        const char* Text;
        Field Check;
        // Whether the field counts as set after the walk. Number is compared in either case, so a
        // row with false also states what the untouched field reads as, such as 255 for AlphaByte.
        bool Present;
        double Number;
    };
    // Sizes and letter spacing are stored times 20: "12px" gives 240 and "2.5" gives 50. Margins
    // and indents keep sixteen bits, so 70000 becomes 70000 - 65536 = 4464, and the signed indent
    // turns 40000 into 40000 - 65536 = -25536. "1e999" ends as 0xFFFF for a size but as 0 for a
    // margin. Keywords respect case and may be cut short: "c" is centre, while "CENTER" leaves the
    // field unset.
    const Case cases[] = {
        {"color", "#FF0000", Field::Color, true, 0xFF0000},
        // Read from the second letter on: "ed".
        {"color", "red", Field::Color, true, 0xED},
        // strtol saturates at 0x7FFFFFFF.
        {"color", "#FFFFFFFFFF", Field::Color, true, 0xFFFFFF},
        {"color", "#zz", Field::Color, true, 0},
        // No text after the first character: nothing changes.
        {"color", "", Field::Color, false, 0},
        {"color", "#FF0000", Field::AlphaByte, false, 255},
        {"fontSize", "12px", Field::Size, true, 240},
        {"fontSize", "big", Field::Size, true, 0},
        {"fontSize", "1e999", Field::Size, true, 0xFFFF},
        {"fontSize", "nan", Field::Size, true, 0},
        {"fontWeight", "", Field::Bold, true, 0},
        {"fontWeight", "b", Field::Bold, true, 1},
        {"fontWeight", "normalize", Field::Bold, true, 0},
        {"fontWeight", "bolder", Field::Bold, true, 1},
        {"fontWeight", "BOLD", Field::Bold, false, 0},
        {"fontStyle", "normX", Field::Italic, true, 0},
        {"fontStyle", "ital", Field::Italic, true, 1},
        // Longer than "italic" within the compare length: its terminator differs.
        {"fontStyle", "italics", Field::Italic, false, 0},
        {"kerning", "t", Field::Kerning, true, 1},
        {"kerning", "false", Field::Kerning, true, 0},
        {"kerning", "yes", Field::Kerning, false, 0},
        {"textDecoration", "under", Field::Underline, true, 1},
        {"textDecoration", "none", Field::Underline, true, 0},
        // Longer than the compare length: only the first nine bytes count.
        {"textDecoration", "underlined", Field::Underline, true, 1},
        {"textAlign", "CENTER", Field::Align, false, 0},
        {"textAlign", "c", Field::Align, true, 3},
        {"textAlign", "right", Field::Align, true, 1},
        {"textAlign", "justify", Field::Align, true, 2},
        {"textAlign", "", Field::Align, true, 0},
        {"letterSpacing", "2.5", Field::LetterSpacing, true, 50},
        {"letterSpacing", "-3", Field::LetterSpacing, true, -60},
        // Sixteen bits of the truncated number, without a range check.
        {"marginLeft", "70000", Field::LeftMargin, true, 4464},
        {"marginLeft", "-1", Field::LeftMargin, true, 65535},
        {"marginLeft", "nan", Field::LeftMargin, true, 0},
        {"marginRight", "1e999", Field::RightMargin, true, 0},
        {"marginRight", "12.9pt", Field::RightMargin, true, 12},
        {"textIndent", "40000", Field::Indent, true, -25536},
        {"textIndent", "-20", Field::Indent, true, -20},
        {"display", "none", Field::Align, false, 0},
        {"leading", "5", Field::Leading, false, 0},
        {"fontfamily", "Arial", Field::None, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Member) + ":" + c.Text);
        const Value style = Style({{c.Member, S(c.Text)}});
        // A new format for each row; otherwise presence bits from earlier rows would add up in the
        // count below.
        const Value v = NewFormat(Env7);
        CSSFormatVisitor visitor(Env7, &Format(v));
        style.GetObjectPtr()->VisitMembers(Env7->GetNameContext(), &visitor, 0, nullptr);
        const FieldState state = ReadField(Format(v), c.Check);
        EXPECT_EQ(state.Present, c.Present);
        EXPECT_EQ(state.Number, c.Number);
        // Only the named field changes.
        const uint16_t textMask = Format(v).GetTextFormat().GetPresentMask();
        const uint16_t paragraphFlags = Format(v).GetParagraphFormat().GetFlags() & 0xFF;
        // At most one bit rather than exactly one, because rows such as "display" and "leading"
        // set nothing.
        EXPECT_LE(__builtin_popcount(textMask) + __builtin_popcount(paragraphFlags), 1);
    }
}

TEST_F(CSSVisitorsTest, FormatVisitorWritesFormatsNeverMembers)
{
    const Value style = Style({{"fontFamily", S("Arial, Verdana")},
                               {"fontSize", Value(12.0)},
                               {"color", S("#00FF00")},
                               {"textAlign", S("center")},
                               {"marginLeft", Value(8.0)}});
    const Value v = NewFormat(Env7);
    // Gives the visitor an alignment to overwrite in the format and a script member it must not
    // touch.
    Set(Env7, v, "align", S("left"));
    CSSFormatVisitor visitor(Env7, &Format(v));
    style.GetObjectPtr()->VisitMembers(Env7->GetNameContext(), &visitor, 0, nullptr);
    const TextFormatFields& text = Format(v).GetTextFormat();
    EXPECT_STREQ(text.GetFontList().ToCStr(), "Arial, Verdana");
    EXPECT_FALSE(text.IsPresent(TextFormatFields::Present_SingleFontName));
    EXPECT_EQ(text.GetFontSize(), 240);
    // The six digits fill the low 24 bits, and the alpha byte above them reads 0xFF.
    EXPECT_EQ(text.GetColor(), 0xFF00FF00u);
    // "center" over a left alignment set before.
    EXPECT_EQ(Format(v).GetParagraphFormat().GetAlignment(), ParagraphFormat::Align_Center);
    // Unlike the font size, the margin is not scaled: 8 stays 8.
    EXPECT_EQ(Format(v).GetParagraphFormat().GetLeftMargin(), 8);
    for (const char* name : {"font", "size", "color", "leftMargin"})
        EXPECT_EQ(Show(Env7, Get(Env7, v, name)), "null") << name;
    // The format is centred by now, yet the member still has the text set before the walk.
    EXPECT_EQ(Show(Env7, Get(Env7, v, "align")), "s:left");
}

} // namespace
} // namespace LsTest::AS2

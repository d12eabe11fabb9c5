/*
 * Two visitors that receive the members of a style object one at a time, as name and value. One
 * appends each member to a string buffer as CSS declaration text; the other applies it to the
 * character and paragraph formats of a text format object. Both look the name up in one property
 * table, which gives the CSS spelling and the rule to apply. Values are first converted to text
 * through the script environment, so numbers and strings take the same path.
 */
#include "fx/as2/CSSVisitors.h"

#include "fx/FloatToInt.h"
#include "fx/as2/TextFormatObject.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

namespace Lodestone::Fx::AS2
{

using Render::Text::ParagraphFormat;
using Render::Text::TextFormat;

namespace
{

enum class Rule : uint8_t
{
    None,
    Color,
    FontFamily,
    FontSize,
    FontStyle,
    FontWeight,
    Kerning,
    LetterSpacing,
    MarginLeft,
    MarginRight,
    TextAlign,
    TextDecoration,
    TextIndent,
};

struct Property
{
    std::string_view Script;
    std::string_view Css; // empty: written under the script name
    Rule Apply;
};

// An entry without a CSS name is written under its script name, and Rule::None marks a property
// that has no effect on a format.
constexpr std::array<Property, 13> Properties = {{
    {"color", {}, Rule::Color},
    {"display", {}, Rule::None},
    {"fontFamily", "font-family", Rule::FontFamily},
    {"fontSize", "font-size", Rule::FontSize},
    {"fontStyle", "font-style", Rule::FontStyle},
    {"fontWeight", "font-weight", Rule::FontWeight},
    {"kerning", {}, Rule::Kerning},
    {"letterSpacing", "letter-spacing", Rule::LetterSpacing},
    {"marginLeft", "margin-left", Rule::MarginLeft},
    {"marginRight", "margin-right", Rule::MarginRight},
    {"textAlign", "text-align", Rule::TextAlign},
    {"textDecoration", "text-decoration", Rule::TextDecoration},
    {"textIndent", "text-indent", Rule::TextIndent},
}};

const Property* FindProperty(const ASString& name)
{
    const std::string_view text(name.ToCStr(), name.GetSize());
    for (const Property& p : Properties)
        if (p.Script == text) return &p;
    return nullptr;
}

// A keyword and how many of its bytes (its terminating zero counted) a text is compared over.
struct Keyword
{
    const char* Text;
    size_t CompareLength;
};

// Position matters: index 1 is the word that switches the attribute on.
constexpr Keyword FontStyleWords[] = {{"normal", 4}, {"italic", 9}};
// With length 4, "bolder" also counts as bold, since only "bold" is compared.
constexpr Keyword FontWeightWords[] = {{"normal", 6}, {"bold", 4}};
constexpr Keyword KerningWords[] = {{"false", 5}, {"true", 4}};
constexpr Keyword TextDecorationWords[] = {{"none", 4}, {"underline", 9}};
constexpr Keyword TextAlignWords[] = {{"left", 4}, {"center", 6}, {"right", 5}, {"justify", 7}};
constexpr ParagraphFormat::AlignType TextAlignValues[] = {
    ParagraphFormat::Align_Left, ParagraphFormat::Align_Center, ParagraphFormat::Align_Right,
    ParagraphFormat::Align_Justify};
// The index of the matched word selects the alignment, so both arrays need the same length and
// order.
static_assert(std::size(TextAlignWords) == std::size(TextAlignValues));

// The first min(length, compare length) bytes agree; the comparison stops at the keyword's zero,
// so neither text is read past its end.
bool Matches(const char* text, size_t length, const Keyword& word)
{
    // An empty text gives n = 0 and so agrees with the first word it is tried against.
    const size_t n = std::min(length, word.CompareLength);
    for (size_t i = 0; i < n; ++i)
    {
        const char expected = word.Text[i];
        if (text[i] != expected) return false;
        // Reached only when the text has a zero here too: "italic" is given 9, so "italics" fails
        // on its seventh byte.
        if (expected == 0) return true;
    }
    return true;
}

// The index of the first keyword the text matches, or -1.
int MatchKeyword(const char* text, size_t length, std::span<const Keyword> words)
{
    for (size_t i = 0; i < words.size(); ++i)
        if (Matches(text, length, words[i])) return int(i);
    return -1;
}

float ReadNumber(const char* text)
{
    return float(Value::ReadDecimal(text, nullptr));
}

// Truncated through the numeric module (NaN and infinities to the indefinite integer), low 16 bits.
uint16_t Read16(const char* text)
{
    // Keeps the low 16 bits, so "70000" gives 4464 and "-5" gives 65531.
    return uint16_t(uint32_t(TruncateToInt32(double(ReadNumber(text)))));
}

} // namespace

void CSSDeclarationVisitor::Visit(const ASString& name, const Value& value, uint8_t)
{
    const Property* property = FindProperty(name);
    // A fontSize of 12 comes out as "font-size:12;", while a name the table lacks is written
    // unchanged.
    if (property && !property->Css.empty())
        pOut->AppendString(property->Css.data(), intptr_t(property->Css.size()));
    else
        pOut->AppendString(name.ToCStr(), intptr_t(name.GetSize()));
    pOut->AppendString(":", 1);
    const ASString text = value.ToString(pEnv);
    pOut->AppendString(text.ToCStr(), intptr_t(text.GetSize()));
    pOut->AppendString(";", 1);
}

void CSSFormatVisitor::Visit(const ASString& name, const Value& value, uint8_t)
{
    const Property* property = FindProperty(name);
    if (!property || property->Apply == Rule::None) return;
    // Must outlive text, which points into it.
    const ASString converted = value.ToString(pEnv);
    const char* text = converted.ToCStr();
    const size_t length = converted.GetSize();
    // Both are references, so the setters below change the target in place, and a property that is
    // not visited keeps its earlier setting.
    TextFormat& format = pTarget->GetTextFormat();
    ParagraphFormat& paragraph = pTarget->GetParagraphFormat();
    switch (property->Apply)
    {
    case Rule::None:
        break;
    // Read as base 16 and cut to 24 bits: "#FF8000" sets 0xFF8000.
    case Rule::Color:
        // The text after the '#'; an empty text has none and changes nothing.
        if (length) format.SetColor(uint32_t(ReadLong32(text + 1, nullptr, 16)) & 0xFFFFFFu);
        break;
    case Rule::FontFamily:
        format.SetFontList(text, intptr_t(length));
        break;
    case Rule::FontSize:
        format.SetFontSize(ReadNumber(text));
        break;
    case Rule::FontStyle:
        // No match gives -1 and leaves the format as it was.
        if (const int word = MatchKeyword(text, length, FontStyleWords); word >= 0)
            format.SetItalic(word == 1);
        break;
    case Rule::FontWeight:
        if (const int word = MatchKeyword(text, length, FontWeightWords); word >= 0)
            format.SetBold(word == 1);
        break;
    case Rule::Kerning:
        if (const int word = MatchKeyword(text, length, KerningWords); word >= 0)
            format.SetKerning(word == 1);
        break;
    case Rule::LetterSpacing:
        // Stored scaled by 20, so "2" sets 40.
        format.SetLetterSpacing(ReadNumber(text) * 20.0f);
        break;
    case Rule::MarginLeft:
        paragraph.SetLeftMargin(Read16(text));
        break;
    case Rule::MarginRight:
        paragraph.SetRightMargin(Read16(text));
        break;
    case Rule::TextAlign:
        if (const int word = MatchKeyword(text, length, TextAlignWords); word >= 0)
            paragraph.SetAlignment(TextAlignValues[word]);
        break;
    case Rule::TextDecoration:
        if (const int word = MatchKeyword(text, length, TextDecorationWords); word >= 0)
            format.SetUnderline(word == 1);
        break;
    case Rule::TextIndent:
        // The cast restores the sign that Read16 folded away: "-5" arrives as 65531 and becomes -5
        // again.
        paragraph.SetIndent(int16_t(Read16(text)));
        break;
    }
}

} // namespace Lodestone::Fx::AS2

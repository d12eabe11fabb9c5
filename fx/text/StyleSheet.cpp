/*
 * Reads CSS text into a table of styles and answers lookups by selector kind and name. The
 * tokenizer cuts the text into tokens that point into it, a small state machine turns these into
 * selector, property and rule-end callbacks, and the handler writes each declaration into the
 * styles its rule names. A parse adds to the sheet: a selector seen again starts over from a reset
 * style, and other styles stay. Callbacks run while the text is read, so a syntax error leaves the
 * rules before it in place. The sheet owns its styles, and the pointers it hands out last until
 * they are cleared.
 */
#include "fx/text/StyleSheet.h"

#include "fx/text/HtmlParser.h"
#include "fx/text/TextDump.h"
#include "fx/text/TextUtf.h"
#include "kernel/CharClass.h"
#include "kernel/Std.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

namespace Lodestone::Render::Text
{

namespace
{

bool IsIdentifierStart(char16_t c)
{
    // Counting '.' as a start makes a class selector such as ".title" one token. It is not
    // accepted as a later character, so "a.b" gives two tokens, and the parser rejects that as a
    // selector.
    return CharClass::IsLetter(c) || c == '$' || c == '.' || c == '_';
}

bool IsIdentifierPart(char16_t c)
{
    return CharClass::IsLetterOrDigit(c) || c == '-' || c == '_';
}

} // namespace

// ---- tokenizer

CSSToken CSSTokenizer::GetNextToken()
{
    CSSToken t;
    // A token is a pointer and a length into the source, never a copy, so the text must outlive
    // the tokens and needs no NUL at its end.
    t.pText = pPos;
    if (Ended || pPos >= pEnd)
    {
        Ended = true;
        return t;
    }
    const char16_t c = *pPos;
    const char16_t* p = pPos + 1;
    // Two units are needed for an opener; the bound check comes first so that a '/' as the last
    // unit doesn't cause a read past the end.
    auto startsComment = [this](const char16_t* at) { return at + 1 < pEnd && at[0] == '/' && at[1] == '*'; };
    if (CharClass::IsWhiteSpace(c) || startsComment(pPos))
    {
        // White space and comments make one token, so comments stand wherever white space may.
        p = pPos;
        for (;;)
        {
            if (p < pEnd && CharClass::IsWhiteSpace(*p))
                ++p;
            else if (startsComment(p))
            {
                p += 2;
                while (p < pEnd && !(p[0] == '*' && p + 1 < pEnd && p[1] == '/'))
                    ++p;
                // An unclosed comment runs to the end of the text.
                p = p < pEnd ? p + 2 : pEnd;
            }
            else
                break;
        }
        t.Kind = CSSToken_WhiteSpace;
    }
    else if (c == '/')
    {
        // A '/' that opens no comment ends the token stream for good: pPos stays put, and Ended
        // makes later calls stop as well.
        Ended = true;
        return t;
    }
    else if (IsIdentifierStart(c))
    {
        while (p < pEnd && IsIdentifierPart(*p))
            ++p;
        t.Kind = CSSToken_Identifier;
    }
    else if (c == '"')
    {
        // There are no escapes: the next '"' closes the string, whatever stands before it. The
        // token keeps its quotes, and KeywordText takes them off.
        while (p < pEnd && *p != '"')
            ++p;
        if (p < pEnd) ++p; // an open string ends with the text
        t.Kind = CSSToken_String;
    }
    else if (CharClass::IsDigit(c) || c == '-')
    {
        // A '-' counts only as the first unit. Units of measure are not part of the number: "12px"
        // gives the number "12" and then the identifier "px".
        while (p < pEnd && (CharClass::IsDigit(*p) || *p == '.'))
            ++p;
        t.Kind = CSSToken_Number;
    }
    else if (c == '#')
    {
        while (p < pEnd && CharClass::IsHexDigit(*p))
            ++p;
        t.Kind = CSSToken_Hash;
    }
    else
    {
        switch (c)
        {
        case ',':
            t.Kind = CSSToken_Comma;
            break;
        case '{':
            t.Kind = CSSToken_BlockStart;
            break;
        case '}':
            t.Kind = CSSToken_BlockEnd;
            break;
        case ';':
            t.Kind = CSSToken_Semicolon;
            break;
        case ':':
            t.Kind = CSSToken_Colon;
            break;
        default:
            t.Kind = CSSToken_Other;
        }
    }
    t.Length = size_t(p - pPos);
    pPos = p;
    return t;
}

// ---- parser

bool CSSParser::Parse(const char16_t* text, size_t length, CSSParseHandler& handler)
{
    // Selectors reads the list before '{', Declarations expects a property name or '}', and Value
    // collects tokens up to ';' or '}'.
    enum
    {
        Selectors,
        Declarations,
        Value
    } state = Selectors;
    CSSTokenizer tokens(text, length);
    CSSToken selector, property;
    ArrayPOD<CSSToken> values;
    // True between the ':' of a selector such as "a:link" and the identifier that must follow at
    // once.
    bool pseudoPending = false;
    bool valueStarted = false;
    for (;;)
    {
        CSSToken t = tokens.GetNextToken();
        // Running out of text is not an error in any state. A declaration still waiting for its
        // ';' or '}' is dropped, though, since OnProperty is called only there.
        if (t.Kind == CSSToken_End) return true;
        switch (state)
        {
        case Selectors:
        {
            if (t.Kind == CSSToken_WhiteSpace)
            {
                if (pseudoPending) return false; // no space after the ':'
                continue;
            }
            if (t.Kind != CSSToken_Identifier) return false;
            CSSToken next;
            if (!pseudoPending)
            {
                selector = t;
                // One token is read ahead to see whether a ':' touches the name. With "a :link" it
                // is white space, so "a" is reported alone and the ':' then fails the parse.
                next = tokens.GetNextToken();
                if (next.Kind == CSSToken_Colon)
                {
                    selector.Length += next.Length;
                    pseudoPending = true;
                    continue;
                }
            }
            else
            {
                // The length is measured from the start of the first token, so the pieces become
                // one selector: for "a:link" it grows from 1 to 2 at the ':' and to 6 here.
                selector.Length = size_t(t.pText + t.Length - selector.pText);
                next = tokens.GetNextToken();
            }
            handler.OnSelector(selector);
            if (next.Kind == CSSToken_WhiteSpace) next = tokens.GetNextToken();
            if (next.Kind == CSSToken_End) return true;
            // After a comma the state stays Selectors, so the next name joins the same rule. In
            // "h1, .big {" both are reported before any property.
            if (next.Kind == CSSToken_Comma)
                pseudoPending = false;
            else if (next.Kind == CSSToken_BlockStart)
            {
                pseudoPending = false;
                state = Declarations;
            }
            else
                return false;
            continue;
        }
        case Declarations:
        {
            if (t.Kind == CSSToken_WhiteSpace) continue;
            if (t.Kind == CSSToken_BlockEnd)
            {
                handler.OnRuleEnd();
                state = Selectors;
                continue;
            }
            // An extra ';' lands here too, so "color:#000000;;" fails, though its first
            // declaration has already been delivered.
            if (t.Kind != CSSToken_Identifier) return false;
            property = t;
            CSSToken next = tokens.GetNextToken();
            if (next.Kind == CSSToken_WhiteSpace) next = tokens.GetNextToken();
            if (next.Kind == CSSToken_End) return true;
            if (next.Kind != CSSToken_Colon) return false;
            (void)values.Resize(0);
            valueStarted = false;
            state = Value;
            continue;
        }
        case Value:
            if (t.Kind == CSSToken_Semicolon || t.Kind == CSSToken_BlockEnd)
            {
                // The value may be empty, as in "color:;", and may end in white space; the handler
                // has to cope with both.
                handler.OnProperty(property, values.GetDataPtr(), size_t(values.GetSize()));
                valueStarted = false;
                state = Declarations;
                if (t.Kind == CSSToken_BlockEnd)
                {
                    // The '}' that ends a last declaration without ';' also ends the rule, so both
                    // callbacks are made, the property first.
                    handler.OnRuleEnd();
                    state = Selectors;
                }
                continue;
            }
            // White space after the ':' is not part of the value; later white space is.
            if (!valueStarted && t.Kind == CSSToken_WhiteSpace) continue;
            valueStarted = true;
            (void)values.PushBack(t);
            continue;
        }
    }
}

// ---- the style sheet's handler

namespace
{

bool IsKeyword(const CSSToken& t);
void KeywordText(const CSSToken& t, const char16_t** text, size_t* length);

// The keyword at the start of a value token (an identifier, or a string with at least one character
// between its quotes), in any case.
bool StartsWithKeyword(const CSSToken& t, const char* keyword)
{
    if (!IsKeyword(t)) return false;
    const char16_t* p;
    size_t n;
    KeywordText(t, &p, &n);
    // The keyword must be given in lower case, because only the token's letters are folded.
    // Matching a prefix is enough: "BOLDER" passes for "bold".
    const size_t k = std::strlen(keyword);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
    {
        char16_t c = p[i];
        if (c >= 'A' && c <= 'Z') c = char16_t(c + ('a' - 'A'));
        if (c != char16_t(keyword[i])) return false;
    }
    return true;
}

bool IsKeyword(const CSSToken& t)
{
    // An unclosed string counts as well once it has a character: for "\"a" the length is 2 and the
    // second unit is no quote.
    return t.Kind == CSSToken_Identifier ||
           (t.Kind == CSSToken_String && t.Length >= 2 && !(t.Length == 2 && t.pText[1] == '"'));
}

// A keyword's text: a string without its quotes.
void KeywordText(const CSSToken& t, const char16_t** text, size_t* length)
{
    *text = t.pText;
    *length = t.Length;
    if (t.Kind == CSSToken_String && t.Length)
    {
        *text = t.pText + 1;
        *length = t.Length - (t.Length >= 2 && t.pText[t.Length - 1] == '"' ? 2 : 1);
    }
}

// A number token's value; 0 when it cannot be read.
double NumberValue(const CSSToken& t)
{
    double v = 0;
    if (!HtmlParseFloat(t.pText, t.Length, &v)) return 0;
    return v;
}

double Clamp(double v, double lo, double hi)
{
    // Working in double lets callers limit a value before converting it; converting an
    // out-of-range double to an integer is undefined.
    return v < lo ? lo : (v > hi ? hi : v);
}

// Applies a rule's declarations to the styles of all its selectors at once. It relies on the
// parser's order: selectors, then properties, then the rule's end.
class StyleSheetHandler final : public CSSParseHandler
{
public:
    explicit StyleSheetHandler(TextStyleSheet& sheet) : Sheet(sheet) {}

    void OnSelector(const CSSToken& selector) override
    {
        // The '.' only chooses the kind and is not stored: ".title" becomes class "title", while
        // "a:link" is kept whole as a tag name. Case is kept.
        const bool isClass = selector.Length && selector.pText[0] == '.';
        const String name = isClass ? Utf16ToString(selector.pText + 1, selector.Length - 1)
                                    : Utf16ToString(selector.pText, selector.Length);
        Style* style =
            Sheet.ResetStyle(isClass ? TextStyleSheet::Selector_Class : TextStyleSheet::Selector_Tag, name);
        // A style that could not be allocated is left out, and the rule still applies to its other
        // selectors.
        if (style) (void)RuleStyles.PushBack(style);
    }

    void OnRuleEnd() override { (void)RuleStyles.Resize(0); }

    void OnProperty(const CSSToken& name, const CSSToken* values, size_t count) override
    {
        if (count && values[0].Kind == CSSToken_WhiteSpace)
        {
            ++values;
            --count;
        }
        if (count == 0) return;
        // Property names must match exactly, in lower case; unknown ones fall through the chain
        // without effect. Except for font-family, only the first token of the value counts.
        const std::u16string_view property(name.pText, name.Length);
        const CSSToken& v = values[0];
        if (property == u"color")
        {
            uint32_t rgb = 0;
            // Only '#' with six hex digits is taken, which makes 7 units; "#fff" has 4 and leaves
            // the colour as it was.
            if (v.Kind == CSSToken_Hash && v.Length == 7 && HtmlParseHex(v.pText + 1, 6, &rgb))
                Apply([rgb](Style& s) { s.TextFmt.SetColor(rgb); });
        }
        else if (property == u"display")
        {
            // A value that is no keyword changes nothing, but an unlisted keyword sets inline.
            if (!IsKeyword(v)) return;
            ParagraphFormat::DisplayType d = ParagraphFormat::Display_Inline;
            if (StartsWithKeyword(v, "block"))
                d = ParagraphFormat::Display_Block;
            else if (StartsWithKeyword(v, "none"))
                d = ParagraphFormat::Display_None;
            Apply([d](Style& s) { s.ParagraphFmt.SetDisplay(d); });
        }
        else if (property == u"font-family")
            FontFamily(values, count);
        else if (property == u"font-size")
        {
            // Any other kind of token gives 0, which the test below ignores along with negative
            // sizes.
            const double points = v.Kind == CSSToken_Number ? NumberValue(v) : 0;
            if (points > 0) Apply([points](Style& s) { s.TextFmt.SetFontSize(points); });
        }
        else if (property == u"font-style")
            Switch(v, "italic", "normal", [](Style& s, bool on) { s.TextFmt.SetItalic(on); });
        else if (property == u"font-weight")
            Switch(v, "bold", "normal", [](Style& s, bool on) { s.TextFmt.SetBold(on); });
        else if (property == u"kerning")
            Switch(v, "true", "false", [](Style& s, bool on) { s.TextFmt.SetKerning(on); });
        else if (property == u"text-decoration")
            Switch(v, "underline", "none", [](Style& s, bool on) { s.TextFmt.SetUnderline(on); });
        else if (property == u"letter-spacing")
        {
            if (v.Kind != CSSToken_Number) return;
            // The value is scaled by 20: 1.5 gives 30 and -0.5 gives -10. Unlike the Integer
            // properties, 0 is applied here, so spacing can be turned off.
            const float twips = float(Clamp(NumberValue(v) * 20, INT32_MIN, INT32_MAX));
            Apply([twips](Style& s) { s.TextFmt.SetLetterSpacing(twips); });
        }
        else if (property == u"leading")
            Integer(v, INT16_MIN, INT16_MAX,
                    [](Style& s, int32_t n) { s.ParagraphFmt.SetLeading(int16_t(n)); });
        else if (property == u"text-indent")
            Integer(v, INT16_MIN, INT16_MAX,
                    [](Style& s, int32_t n) { s.ParagraphFmt.SetIndent(int16_t(n)); });
        else if (property == u"margin-left")
            Integer(v, 0, UINT16_MAX, [](Style& s, int32_t n) { s.ParagraphFmt.SetLeftMargin(uint16_t(n)); });
        else if (property == u"margin-right")
            Integer(v, 0, UINT16_MAX,
                    [](Style& s, int32_t n) { s.ParagraphFmt.SetRightMargin(uint16_t(n)); });
        else if (property == u"text-align")
        {
            static constexpr struct
            {
                const char* Keyword;
                ParagraphFormat::AlignType Align;
            } aligns[] = {{"left", ParagraphFormat::Align_Left},
                          {"center", ParagraphFormat::Align_Center},
                          {"right", ParagraphFormat::Align_Right},
                          {"justify", ParagraphFormat::Align_Justify}};
            for (const auto& a : aligns)
            {
                if (!StartsWithKeyword(v, a.Keyword)) continue;
                const ParagraphFormat::AlignType align = a.Align;
                Apply([align](Style& s) { s.ParagraphFmt.SetAlignment(align); });
                return;
            }
        }
    }

private:
    template <class F>
    void Apply(F f)
    {
        for (Style* s : RuleStyles)
            f(*s);
    }

    template <class F>
    void Switch(const CSSToken& v, const char* on, const char* off, F f)
    {
        // A keyword that is neither on nor off leaves the field untouched.
        if (StartsWithKeyword(v, on))
            Apply([&f](Style& s) { f(s, true); });
        else if (StartsWithKeyword(v, off))
            Apply([&f](Style& s) { f(s, false); });
    }

    // Truncated toward zero and saturated to [lo, hi]; 0 (also an unreadable number) is ignored, and
    // so is a negative value of a field without a sign (the margins).
    template <class F>
    void Integer(const CSSToken& v, int32_t lo, int32_t hi, F f)
    {
        if (v.Kind != CSSToken_Number) return;
        // Truncation comes before the zero test, so 0.9 is ignored like 0. For leading, -3.7 gives
        // -3 and 40000 gives 32767; for a margin, 70000 gives 65535.
        const double x = std::trunc(NumberValue(v));
        if (x == 0 || (lo == 0 && x < 0)) return;
        const int32_t n = int32_t(Clamp(x, lo, hi));
        Apply([&f, n](Style& s) { f(s, n); });
    }

    // The first identifier or string of each comma-separated item, joined with ','.
    void FontFamily(const CSSToken* values, size_t count)
    {
        StringBuffer list;
        size_t i = 0;
        while (i < count)
        {
            while (i < count && values[i].Kind == CSSToken_WhiteSpace)
                ++i;
            if (i == count) break;
            const CSSToken& item = values[i];
            // An item that starts with anything else drops the whole property, since nothing is
            // applied before the loop ends.
            if (item.Kind != CSSToken_Identifier && item.Kind != CSSToken_String) return;
            const char16_t* text;
            size_t length;
            KeywordText(item, &text, &length);
            if (list.GetSize()) list.AppendString(",", 1);
            AppendUtf16AsUtf8(list, text, length);
            // The rest of the item is skipped, so an unquoted name keeps its first word only:
            // Arial Black, "Times New Roman" gives "Arial,Times New Roman".
            while (i < count && values[i].Kind != CSSToken_Comma)
                ++i;
            if (i < count) ++i;
        }
        const String fonts = list.GetSize() ? String(list.ToCStr(), list.GetSize()) : String();
        Apply([&fonts](Style& s) { s.TextFmt.SetFontList(fonts); });
    }

    TextStyleSheet& Sheet;
    // Borrowed from the sheet. The table holds pointers to separately allocated styles, so adding
    // a later selector doesn't move the ones already listed.
    ArrayPOD<Style*> RuleStyles;
};

} // namespace

// ---- the style sheet

TextStyleSheet::~TextStyleSheet()
{
    ClearStyles();
}

Style* TextStyleSheet::Find(int32_t kind, const String& name)
{
    // The key is a member that every lookup overwrites, so even GetStyle changes the sheet.
    // ClearStyle relies on it still holding the key just searched for.
    LookupKey.Kind = kind;
    LookupKey.Name = name;
    Style** found = Styles.Get(LookupKey);
    return found ? *found : nullptr;
}

const Style* TextStyleSheet::GetStyle(int32_t kind, const String& name)
{
    return Find(kind, name);
}

const Style* TextStyleSheet::GetStyle(int32_t kind, const char16_t* name, intptr_t length)
{
    // In this and the char overload a negative length means the name is NUL-terminated; a null
    // name finds nothing.
    if (!name) return nullptr;
    const size_t n = length < 0 ? Std::WStrLen(name) : size_t(length);
    return GetStyle(kind, Utf16ToString(name, n));
}

const Style* TextStyleSheet::GetStyle(int32_t kind, const char* name, intptr_t length)
{
    if (!name) return nullptr;
    const size_t n = length < 0 ? std::strlen(name) : size_t(length);
    return GetStyle(kind, String(name, n));
}

Style* TextStyleSheet::ResetStyle(int32_t kind, const String& name)
{
    if (Style* style = Find(kind, name))
    {
        // The style is reset in place, so pointers to it stay valid but see the new contents.
        style->Reset();
        return style;
    }
    // Styles go into the heap that holds the sheet, or the global heap when none is found. They
    // are built by placement new, so each release needs the destructor call and then Memory::Free.
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    if (!heap) heap = Memory::GetGlobalHeap();
    AllocInfo info(Stat_Render_Text);
    void* block = heap->Alloc(sizeof(Style), &info);
    if (!block) return nullptr;
    Style* style = new (block) Style(heap);
    if (!Styles.Add(Key{kind, name}, style))
    {
        // The table did not take the style, so it is undone here; nothing else would free it.
        style->~Style();
        Memory::Free(block);
        return nullptr;
    }
    return style;
}

void TextStyleSheet::ClearStyles()
{
    for (const auto& node : Styles)
    {
        node.Second->~Style();
        Memory::Free(node.Second);
    }
    Styles.Clear();
}

void TextStyleSheet::ClearStyle(int32_t kind, const String& name)
{
    Style* style = Find(kind, name);
    if (!style) return;
    // Find has left LookupKey set to this entry. The entry goes first, so the table never holds a
    // pointer to a destroyed style.
    Styles.Remove(LookupKey);
    style->~Style();
    Memory::Free(style);
}

void TextStyleSheet::ClearStyle(int32_t kind, const char* name, intptr_t length)
{
    if (!name) return;
    ClearStyle(kind, String(name, length < 0 ? std::strlen(name) : size_t(length)));
}

bool TextStyleSheet::ParseCSS(const char16_t* text, size_t length)
{
    StyleSheetHandler handler(*this);
    // A null text is read as an empty one, which succeeds and changes nothing.
    return CSSParser::Parse(text, text ? length : 0, handler);
}

bool TextStyleSheet::ParseCSS(const char* utf8, size_t size)
{
    if (!utf8) size = 0;
    // A byte never gives more than one unit (four give a pair), so one pass fills the block.
    if (size >= SIZE_MAX / sizeof(char16_t)) return false;
    // The extra unit is for the NUL, and the check above keeps size + 1 units from overflowing the
    // byte count.
    char16_t* text = static_cast<char16_t*>(Memory::Alloc((size + 1) * sizeof(char16_t)));
    if (!text) return false;
    const size_t units = Utf8ToUtf16(utf8, size, text);
    text[units] = 0;
    const bool read = ParseCSS(text, units);
    // The tokens point into this block, so it can go only after the parse; the handler has copied
    // names and fonts into Strings by then.
    Memory::Free(text);
    return read;
}

void TextStyleSheet::Dump(StringBuffer& out) const
{
    struct Line
    {
        const Key* pKey;
        const Style* pStyle;
    };
    ArrayPOD<Line> lines;
    for (const auto& node : Styles)
        (void)lines.PushBack(Line{&node.First, node.Second});
    // Sorting by kind and then by name bytes makes the output independent of the table's own
    // order. The lines only borrow keys and styles, which is fine while the table is unchanged.
    std::sort(lines.begin(), lines.end(),
              [](const Line& a, const Line& b)
              {
                  if (a.pKey->Kind != b.pKey->Kind) return a.pKey->Kind < b.pKey->Kind;
                  return std::strcmp(a.pKey->Name.ToCStr(), b.pKey->Name.ToCStr()) < 0;
              });
    for (const Line& line : lines)
    {
        out.AppendString(line.pKey->Kind == Selector_Class ? "." : "");
        out.AppendString(line.pKey->Name.ToCStr(), intptr_t(line.pKey->Name.GetSize()));
        out.AppendString(" {");
        DumpTextFormat(line.pStyle->TextFmt, out);
        DumpParagraphFormat(line.pStyle->ParagraphFmt, out);
        out.AppendString(" }\n");
    }
}

} // namespace Lodestone::Render::Text

/*
 * Splits HTML text into tags, attributes, values and text in one forward pass, and looks up the
 * names and numbers found there. GetNext tells which piece comes next; ParseTagName,
 * GetNextAttribute, GetNextAttributeValue and ParseContent then read it. State records how far a
 * piece has been read, so a caller may leave parts unread and GetNext steps over them. Results
 * point into the input where they can; text altered by decoding or condensing is built in Scratch,
 * which a later value or text may overwrite, so use or copy such a slice first. After a failure
 * GetNext keeps answering Lexeme_Error.
 */
#include "fx/text/HtmlParser.h"

#include "kernel/CharClass.h"
#include "kernel/Std.h"

#include <array>

namespace Lodestone::Render::Text
{

namespace
{

// Keep the rows sorted by name, because Find bisects them. SBR is a second spelling that yields
// the same element as BR.
constexpr std::array<HtmlTagInfo, 13> TagRows{{
    {"A", HtmlElement_A, true, false},
    {"B", HtmlElement_B, true, false},
    {"BR", HtmlElement_BR, false, true},
    {"FONT", HtmlElement_FONT, true, false},
    {"I", HtmlElement_I, true, false},
    {"IMG", HtmlElement_IMG, false, true},
    {"LI", HtmlElement_LI, false, false},
    {"P", HtmlElement_P, false, false},
    {"SBR", HtmlElement_BR, false, true},
    {"SPAN", HtmlElement_SPAN, true, false},
    {"TAB", HtmlElement_TAB, false, true},
    {"TEXTFORMAT", HtmlElement_TEXTFORMAT, true, false},
    {"U", HtmlElement_U, true, false},
}};

constexpr std::array<HtmlAttributeInfo, 27> AttributeRows{{
    {"ALIGN", HtmlAttr_ALIGN},
    {"ALPHA", HtmlAttr_ALPHA},
    {"BASELINE", HtmlAttr_BASELINE},
    {"BLOCKINDENT", HtmlAttr_BLOCKINDENT},
    {"CENTER", HtmlAttr_CENTER},
    {"CLASS", HtmlAttr_CLASS},
    {"COLOR", HtmlAttr_COLOR},
    {"FACE", HtmlAttr_FACE},
    {"HEIGHT", HtmlAttr_HEIGHT},
    {"HREF", HtmlAttr_HREF},
    {"HSPACE", HtmlAttr_HSPACE},
    {"ID", HtmlAttr_ID},
    {"INDENT", HtmlAttr_INDENT},
    {"JUSTIFY", HtmlAttr_JUSTIFY},
    {"KERNING", HtmlAttr_KERNING},
    {"LEADING", HtmlAttr_LEADING},
    {"LEFT", HtmlAttr_LEFT},
    {"LEFTMARGIN", HtmlAttr_LEFTMARGIN},
    {"LETTERSPACING", HtmlAttr_LETTERSPACING},
    {"RIGHT", HtmlAttr_RIGHT},
    {"RIGHTMARGIN", HtmlAttr_RIGHTMARGIN},
    {"SIZE", HtmlAttr_SIZE},
    {"SRC", HtmlAttr_SRC},
    {"TABSTOPS", HtmlAttr_TABSTOPS},
    {"TARGET", HtmlAttr_TARGET},
    {"VSPACE", HtmlAttr_VSPACE},
    {"WIDTH", HtmlAttr_WIDTH},
}};

// Requires strictly ascending names: two equal names both run to their terminating 0 and fail the
// test, so duplicates are refused too. A prefix sorts first: "B" before "BR" compares 0 with 'R'.
// The rows are all upper case, so lower-casing both sides in CompareName keeps this order.
constexpr bool SortedByName(const auto& rows)
{
    for (size_t i = 1; i < rows.size(); ++i)
    {
        const char* a = rows[i - 1].Name;
        const char* b = rows[i].Name;
        while (*a && *a == *b)
            ++a, ++b;
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(SortedByName(TagRows) && SortedByName(AttributeRows), "bisection needs sorted names");

// <0, 0, >0 as the lower-cased input compares with the lower-cased (ASCII) name.
int CompareName(const char16_t* text, size_t length, const char* name)
{
    for (size_t i = 0;; ++i)
    {
        const unsigned n = static_cast<unsigned char>(name[i]);
        // The input is used up: a match if the name ends here too, otherwise the input is a prefix
        // and sorts first. Empty input therefore sorts before every row and Find answers null.
        if (i == length) return n ? -1 : 0;
        if (!n) return 1;
        const char16_t c = text[i];
        const unsigned a = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : Std::ToLowerChar(c);
        const unsigned b = n >= 'A' && n <= 'Z' ? n + ('a' - 'A') : n;
        if (a != b) return a < b ? -1 : 1;
    }
}

template <class Row, size_t N>
const Row* Bisect(const std::array<Row, N>& rows, const char16_t* text, size_t length)
{
    // The candidates are the half-open range [lo, hi), which shrinks on every step; 13 tags take
    // at most four comparisons, 27 attributes at most five.
    size_t lo = 0, hi = N;
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = CompareName(text, length, rows[mid].Name);
        if (c == 0) return &rows[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

bool IsWhite(uint32_t c)
{
    // The range test must come before the narrowing cast, or a character such as U+10020 would be
    // cut to U+0020 and taken for a space.
    return c <= 0xFFFF && CharClass::IsWhiteSpace(char16_t(c));
}

bool IsAsciiDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char16_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The units at p spell the lower-case ASCII name, in any case.
bool MatchesNoCase(const char16_t* p, const char* name, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        char16_t c = p[i];
        if (c >= 'A' && c <= 'Z') c = char16_t(c + ('a' - 'A'));
        if (c != char16_t(name[i])) return false;
    }
    return true;
}

} // namespace

const HtmlTagInfo* HtmlTagTable::Find(const char16_t* name, size_t length)
{
    return Bisect(TagRows, name, length);
}

const HtmlAttributeInfo* HtmlAttributeTable::Find(const char16_t* name, size_t length)
{
    return Bisect(AttributeRows, name, length);
}

// ---- SGMLCharIter

void SGMLCharIter::Init(const char16_t* text, size_t length)
{
    pCur = pNext = text;
    pEnd = text + length;
    CurChar = 0;
    Load();
}

// Reads the character at pCur into CurChar and sets pNext behind it, without moving pCur.
// DecodeEntities acts only here, so after changing the flag or pCur, call Load again. At the end
// CurChar keeps its old value; test AtEnd before using it.
void SGMLCharIter::Load()
{
    if (pCur >= pEnd)
    {
        pNext = pCur;
        return;
    }
    if (DecodeEntities && *pCur == '&')
    {
        DecodeEntity();
        return;
    }
    CurChar = *pCur;
    pNext = pCur + 1;
}

void SGMLCharIter::DecodeEntity()
{
    // The fallback is set first: each early return below leaves a plain '&' of one unit, so an
    // unknown or malformed reference stays in the text as written.
    CurChar = '&';
    pNext = pCur + 1;
    const char16_t* p = pCur + 1;
    const size_t left = size_t(pEnd - p);
    struct Named
    {
        const char* Name;
        size_t Length;
        char16_t Value;
    };
    // The lengths include the ';', so "&amp" without it is not a named reference. Matching ignores
    // case.
    static constexpr Named names[] = {{"quot;", 5, 0x22}, {"apos;", 5, 0x27}, {"nbsp;", 5, 0xA0},
                                      {"amp;", 4, 0x26},  {"lt;", 3, 0x3C},   {"gt;", 3, 0x3E}};
    for (const Named& n : names)
    {
        if (left >= n.Length && MatchesNoCase(p, n.Name, n.Length))
        {
            CurChar = n.Value;
            pNext = p + n.Length;
            return;
        }
    }
    // At least two units must be left, since the unit after the '#' is read next without another
    // bounds test.
    if (left < 2 || p[0] != '#') return;
    const char16_t* q = p + 1;
    const bool hex = *q == 'x' || *q == 'X';
    if (hex)
        ++q;
    else if (!IsAsciiDigit(*q))
        return;
    // Saturates just above the last code point, so long digit runs cannot wrap into a valid one.
    uint32_t value = 0;
    size_t digits = 0;
    // The ';' may be missing only where the input ends: "&#65" as the last units gives 'A', while
    // "&#65 " meets a space, which is no digit, and stays literal.
    for (; q < pEnd && *q != ';'; ++q, ++digits)
    {
        const int d = hex ? HexValue(*q) : (IsAsciiDigit(*q) ? *q - '0' : -1);
        if (d < 0) return;
        value = value * (hex ? 16 : 10) + uint32_t(d);
        if (value > 0x10FFFF) value = 0x110000;
    }
    if (digits == 0) return;
    if (q < pEnd) ++q; // the ';'
    // A NUL would end the document's text early; beyond Unicode there is no character.
    CurChar = value == 0 || value > 0x10FFFF ? 0xFFFD : value;
    pNext = q;
}

// ---- SGMLParser

SGMLParser::SGMLParser(const char16_t* text, size_t length, bool condenseWhite) : Condense(condenseWhite)
{
    It.Init(text, length);
}

void SGMLParser::SkipWhite()
{
    const char16_t* p = It.pCur;
    while (p < It.pEnd && CharClass::IsWhiteSpace(*p))
        ++p;
    It.pCur = p;
    It.Load();
}

// Takes everything up to white space, a NUL or one of < = > /. The slice points into the input and
// may be empty, for instance when the '/' of "<BR />" comes next.
void SGMLParser::ParseName(HtmlSlice* name)
{
    const char16_t* start = It.pCur;
    const char16_t* p = start;
    for (; p < It.pEnd; ++p)
    {
        const char16_t c = *p;
        if (c == 0 || c == '<' || c == '=' || c == '>' || c == '/' || CharClass::IsWhiteSpace(c)) break;
    }
    It.pCur = p;
    It.Load();
    name->pText = start;
    name->Length = size_t(p - start);
}

// Chooses the state from what follows the name. A '>' is consumed here, so a tag without
// attributes is finished at once; a '/' is left in place for GetNext, which checks that '>'
// follows it.
void SGMLParser::AfterStartTagName()
{
    if (It.AtEnd())
    {
        State = State_Attributes; // reading on fails there
        return;
    }
    if (It.Raw() == '>')
    {
        It.Advance();
        State = State_StartTagDone;
    }
    else if (It.Raw() == '/')
        State = State_SelfClosePending;
    else
    {
        SkipWhite();
        State = State_Attributes;
    }
}

// Runs when a name was not followed by '='. In "<P nowrap>" the iterator already stands on '>', no
// letters are skipped and the state becomes State_TagEnd. After the optional letters and digits
// only '/', '>' or '=' is accepted; everything else, and the end of the input, fails.
void SGMLParser::SkipAttribute()
{
    SkipWhite();
    const char16_t* p = It.pCur;
    while (p < It.pEnd && CharClass::IsLetterOrDigit(*p))
        ++p;
    It.pCur = p;
    It.Load();
    const char16_t c = It.Raw();
    if (It.AtEnd())
        Fail();
    else if (c == '/' || c == '>')
        State = State_TagEnd;
    else if (c == '=')
    {
        It.Advance();
        SkipWhite();
        State = State_Value;
    }
    else
        Fail();
}

// Consumes what the caller left unread of a tag's attributes. Values are still read to their
// closing quote, so a '>' inside one does not end the tag. The loop stops once the state is
// neither State_Value nor State_Attributes, which includes an error.
void SGMLParser::SkipPendingAttributes()
{
    for (;;)
    {
        if (State == State_Value)
        {
            if (!ReadValue(nullptr, false)) return;
        }
        else if (State == State_Attributes)
        {
            HtmlSlice name;
            ParseName(&name);
            SkipWhite();
            if (!It.AtEnd() && It.Raw() == '=')
            {
                It.Advance();
                SkipWhite();
                State = State_Value;
            }
            else
                SkipAttribute();
        }
        else
            return;
    }
}

void SGMLParser::SkipComment()
{
    int dashes = 0;
    while (!It.AtEnd())
    {
        const char16_t c = It.Raw();
        // The NUL is left unconsumed, so GetNext meets it and reports the error. A comment that is
        // still open at the end of the input simply finishes it.
        if (c == 0) return;
        It.Advance();
        if (c == '-')
        {
            // Capped at two, so that extra dashes, as in "--->", still let the '>' close the
            // comment.
            if (dashes < 2) ++dashes;
        }
        else if (c == '>')
        {
            if (dashes == 2) return;
        }
        else
            dashes = 0;
    }
}

// First steps over whatever is unread of the previous piece, then classifies what follows. "<BR/>"
// gives Lexeme_StartTag and, on the next call, Lexeme_SelfClosed; "<BR>" gives only the start tag.
// Comments produce no lexeme.
uint32_t SGMLParser::GetNext()
{
    switch (State)
    {
    case State_Error:
        return Lexeme_Error;
    case State_StartTag:
    {
        HtmlSlice name;
        ParseName(&name);
        AfterStartTagName();
        SkipPendingAttributes();
        break;
    }
    case State_Attributes:
    case State_Value:
        SkipPendingAttributes();
        break;
    case State_Text:
    {
        // The text was not fetched by ParseContent, so it is skipped raw up to the next '<' or
        // NUL.
        const char16_t* p = It.pCur;
        while (p < It.pEnd && *p != '<' && *p != 0)
            ++p;
        It.DecodeEntities = false;
        It.pCur = p;
        It.Load();
        State = State_TextDone;
        break;
    }
    case State_EndTag:
    {
        const char16_t* p = It.pCur;
        while (p < It.pEnd && *p != '>')
            ++p;
        It.pCur = p;
        It.Load();
        if (It.AtEnd())
        {
            Fail();
            return Lexeme_Error;
        }
        It.Advance();
        State = State_EndTagDone;
        break;
    }
    default:
        break;
    }
    if (State == State_Error) return Lexeme_Error;
    // State_TagEnd means that the iterator stands on '>' or '/'. The '>' is taken here; the '/' is
    // handled in the loop below.
    if (State == State_TagEnd && !It.AtEnd() && It.Raw() == '>')
    {
        It.Advance();
        State = State_StartTagDone;
    }
    for (;;)
    {
        if (It.AtEnd())
        {
            State = State_Finished;
            return Lexeme_Finished;
        }
        const char16_t c = It.Raw();
        if (c == 0)
        {
            Fail();
            return Lexeme_Error;
        }
        // Only these two states make a '/' part of a tag; in the others it begins ordinary text.
        if (c == '/' && (State == State_SelfClosePending || State == State_TagEnd))
        {
            It.Advance();
            if (!It.AtEnd() && It.Raw() == '>')
            {
                It.Advance();
                State = State_SelfClosedDone;
                return Lexeme_SelfClosed;
            }
            Fail();
            return Lexeme_Error;
        }
        if (c != '<')
        {
            State = State_Text;
            return Lexeme_Text;
        }
        It.Advance();
        if (!It.AtEnd() && It.Raw() == '!')
        {
            It.Advance();
            SkipComment();
            State = State_Fresh;
            continue;
        }
        if (!It.AtEnd() && It.Raw() == '/')
        {
            It.Advance();
            State = State_EndTag;
            return Lexeme_EndTag;
        }
        State = State_StartTag;
        return Lexeme_StartTag;
    }
}

// Answers true even if an end tag's name is not directly followed by '>'; the name is still
// delivered, and the failure shows in the next GetNext. It must be called before the attribute
// methods, which need the state it sets.
bool SGMLParser::ParseTagName(HtmlSlice* name)
{
    if (State == State_StartTag)
    {
        ParseName(name);
        AfterStartTagName();
        return true;
    }
    if (State != State_EndTag) return false;
    ParseName(name);
    if (!It.AtEnd() && It.Raw() == '>')
    {
        It.Advance();
        State = State_EndTagDone;
    }
    else
        Fail();
    return true;
}

bool SGMLParser::GetNextAttribute(HtmlSlice* name)
{
    // The caller skipped the previous attribute's value, so it is passed over without decoding or
    // copying.
    if (State == State_Value && !ReadValue(nullptr, false)) return false;
    if (State != State_Attributes) return false;
    ParseName(name);
    SkipWhite();
    if (!It.AtEnd() && It.Raw() == '=')
    {
        It.Advance();
        SkipWhite();
        State = State_Value;
        return true;
    }
    SkipAttribute();
    return false;
}

bool SGMLParser::GetNextAttributeValue(HtmlSlice* value)
{
    if (State != State_Value) return false;
    return ReadValue(value, true);
}

// Switches from pointing into the input to building a copy, starting with the units accepted so
// far, [start, upTo). Callers set ScratchLength to 0 beforehand, so a refused block leaves an
// empty copy instead of a stale length.
void SGMLParser::BeginScratch(const char16_t* start, const char16_t* upTo)
{
    UseScratch = true;
    const size_t n = size_t(upTo - start);
    if (Scratch.GetSize() < n + 2 && !Scratch.Resize(n + n / 4 + 16)) return;
    for (size_t i = 0; i < n; ++i)
        Scratch[i] = start[i];
    ScratchLength = n;
}

void SGMLParser::PushScratch(uint32_t c)
{
    // Room for two units is required even for one, because a character above U+FFFF is stored as a
    // surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
    if (ScratchLength + 2 > Scratch.GetSize())
    {
        const uint64_t n = Scratch.GetSize();
        if (!Scratch.Resize(n + n / 4 + 16)) return; // a refused block drops the character
    }
    if (c > 0xFFFF)
    {
        c -= 0x10000;
        Scratch[ScratchLength++] = char16_t(0xD800 + (c >> 10));
        Scratch[ScratchLength++] = char16_t(0xDC00 + (c & 0x3FF));
    }
    else
        Scratch[ScratchLength++] = char16_t(c);
}

// Reads a quoted value and moves on to the next attribute or the tag's end. Unquoted values fail.
// With keep false, nothing is decoded or copied, only the closing quote is sought.
bool SGMLParser::ReadValue(HtmlSlice* value, bool keep)
{
    const char16_t quote = It.Raw();
    if (It.AtEnd() || (quote != '"' && quote != '\''))
    {
        Fail();
        return false;
    }
    It.Advance();
    It.DecodeEntities = keep;
    // Loads the first character again now that the flag is set, so that a reference at the very
    // start of the value is decoded as well.
    It.Load();
    const char16_t* start = It.pCur;
    UseScratch = false;
    ScratchLength = 0;
    // The raw unit ends the value, so a quote written as a reference stays inside it.
    for (;;)
    {
        if (It.AtEnd() || It.Raw() == 0)
        {
            It.DecodeEntities = false;
            Fail();
            return false;
        }
        if (It.Raw() == quote) break;
        if (keep)
        {
            // Copying starts at the first decoded reference; for a&amp;b the "a" is copied, then
            // '&' and 'b' are appended. A value without references stays a slice of the input.
            if (!UseScratch && It.IsDecoded()) BeginScratch(start, It.pCur);
            if (UseScratch) PushScratch(It.CurChar);
        }
        It.Advance();
    }
    const char16_t* end = It.pCur;
    It.DecodeEntities = false;
    It.Load();
    It.Advance();
    SkipWhite();
    State = !It.AtEnd() && (It.Raw() == '>' || It.Raw() == '/') ? State_TagEnd : State_Attributes;
    if (value)
    {
        value->pText = UseScratch ? Scratch.GetDataPtr() : start;
        value->Length = UseScratch ? ScratchLength : size_t(end - start);
    }
    return true;
}

// Reads up to the next '<', NUL or the end. The raw unit decides, so "&lt;" yields a '<' without
// ending the text. White space is condensed within one call only: a run broken by a tag leaves a
// space on each side.
bool SGMLParser::ParseContent(HtmlSlice* text)
{
    if (State != State_Text) return false;
    It.DecodeEntities = true;
    It.Load();
    const char16_t* start = It.pCur;
    UseScratch = false;
    ScratchLength = 0;
    while (!It.AtEnd())
    {
        const char16_t raw = It.Raw();
        if (raw == '<' || raw == 0) break;
        const uint32_t c = It.CurChar;
        if (Condense && IsWhite(c))
        {
            // One space stands for the run; a lone raw space needs no copy.
            const char16_t* runStart = It.pCur;
            // Stays true only for a single unencoded space. For "A  B" the second space clears it,
            // "A" is copied, one space is appended and B follows, giving "A B"; a lone tab is
            // replaced through the copy too.
            bool lone = raw == ' ' && !It.IsDecoded();
            It.Advance();
            while (!It.AtEnd() && It.Raw() != '<' && It.Raw() != 0 && IsWhite(It.CurChar))
            {
                lone = false;
                It.Advance();
            }
            if (!lone && !UseScratch) BeginScratch(start, runStart);
            if (UseScratch) PushScratch(' ');
            continue;
        }
        if (!UseScratch && It.IsDecoded()) BeginScratch(start, It.pCur);
        if (UseScratch) PushScratch(c);
        It.Advance();
    }
    const char16_t* end = It.pCur;
    It.DecodeEntities = false;
    It.Load();
    State = State_TextDone;
    text->pText = UseScratch ? Scratch.GetDataPtr() : start;
    text->Length = UseScratch ? ScratchLength : size_t(end - start);
    return true;
}

// ---- number readers

namespace
{

// The units of an optional leading sign.
size_t SignLength(const char16_t* text, bool* negative)
{
    *negative = text[0] == '-';
    return text[0] == '-' || text[0] == '+' ? 1 : 0;
}

} // namespace

// The whole slice must be digits after the optional sign, so "12px" is refused and *out stays
// untouched. Values out of range are clamped rather than refused.
bool HtmlParseInt(const char16_t* text, size_t length, int32_t* out)
{
    if (length == 0) return false;
    bool negative;
    size_t i = SignLength(text, &negative);
    int64_t value = 0;
    for (; i < length; ++i)
    {
        if (!IsAsciiDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
        // Capped at 2^31 on each digit, so long input cannot overflow the 64-bit value. Negated,
        // the cap is exactly INT32_MIN; positive, it is lowered to INT32_MAX below.
        if (value > (int64_t(1) << 31)) value = int64_t(1) << 31;
    }
    if (negative) value = -value;
    *out = value > INT32_MAX ? INT32_MAX : int32_t(value);
    return true;
}

// Accepts '.' or ',' as the decimal mark, so "1,5" reads as 1 + 5 * 0.1 = 1.5. There is no
// exponent form.
bool HtmlParseFloat(const char16_t* text, size_t length, double* out)
{
    if (length == 0) return false;
    bool negative;
    size_t i = SignLength(text, &negative);
    double value = 0;
    for (; i < length && IsAsciiDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
    if (i < length && (text[i] == '.' || text[i] == ','))
    {
        double scale = 0.1;
        for (++i; i < length && IsAsciiDigit(text[i]); ++i, scale *= 0.1)
            value += (text[i] - '0') * scale;
    }
    // A unit that stopped either digit loop before the end makes the whole number invalid.
    if (i != length) return false;
    *out = negative ? -value : value;
    return true;
}

// Takes bare digits only; a sign, '#' or "0x" prefix is refused, so the caller strips it first.
// Beyond eight digits the leading ones are shifted out: "123456789" gives 0x23456789.
bool HtmlParseHex(const char16_t* text, size_t length, uint32_t* out)
{
    if (length == 0) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const int d = HexValue(text[i]);
        if (d < 0) return false;
        value = (value << 4) | uint32_t(d);
    }
    *out = value;
    return true;
}

} // namespace Lodestone::Render::Text

/*
 * Builds messages from a format and typed arguments, with either "{0:options}" placeholders or
 * printf conversions. Both entries cut the format into a list of pieces: literal text,
 * placeholders and formatters. A brace format goes through Parse first, then one Format call per
 * argument in the order of their numbers, which swaps matching placeholders for formatters, and
 * FinishFormatting last; SPrintF does all of this in one call. A formatter reads its ':'-separated
 * options in its own Parse, where it may hand its piece to another formatter, and makes its text
 * in Convert. FinishFormatting converts the formatters, adds up the size and delivers the text to
 * the sink.
 */
#include "kernel/MessageFormat.h"

#include "kernel/Alg.h"
#include "kernel/UTF8Util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Lodestone
{

namespace
{

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The first c in [p, end), or end.
inline const char* FindByte(const char* p, const char* end, char c)
{
    const void* found = p < end ? std::memchr(p, c, size_t(end - p)) : nullptr;
    return found ? static_cast<const char*>(found) : end;
}

inline bool StartsWith(const StringSpan& tok, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return tok.ByteSize >= n && std::memcmp(tok.Bytes, prefix, n) == 0;
}

// Decimal digits at the start of the span (atoi without sign or white space).
inline uint64_t ReadDigits(const char* p, const char* end)
{
    uint64_t v = 0;
    for (; p < end && IsDigit(*p); ++p)
        v = v * 10 + uint64_t(*p - '0');
    return v;
}

// Splits an option text into ':'-separated tokens.
class TokenReader
{
public:
    // An empty option text has no tokens at all, while "a:" has two, "a" and an empty one, because
    // Done is set only when a token ends at End and not at a ':'.
    explicit TokenReader(const StringSpan& s) : P(s.Bytes), End(s.Bytes + s.ByteSize), Done(s.ByteSize == 0)
    {
    }

    bool Next(StringSpan* tok)
    {
        if (Done) return false;
        const char* start = P;
        while (P < End && *P != ':')
            ++P;
        *tok = StringSpan(start, size_t(P - start));
        if (P < End)
            ++P; // the ':'
        else
            Done = true;
        return true;
    }
    // Everything after the tokens read so far.
    StringSpan Rest() const { return Done ? StringSpan(End, 0) : StringSpan(P, size_t(End - P)); }

private:
    const char* P;
    const char* End;
    bool Done;
};

// "00" to "99", two characters per number.
struct DigitPairTable
{
    char Text[200];
    // Filled at compile time. The pair for n starts at 2 * n, so 42 is found at Text[84] and
    // Text[85].
    constexpr DigitPairTable() : Text()
    {
        for (int i = 0; i < 100; ++i)
        {
            Text[2 * i] = char('0' + i / 10);
            Text[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr DigitPairTable DigitPairs;

// Writes the decimal digits of v backwards, ending just before p; returns the first digit.
template <class U>
inline char* WriteDecimal(char* p, U v)
{
    while (v >= 100)
    {
        const unsigned pair = unsigned(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, DigitPairs.Text + 2 * pair, 2);
    }
    if (v >= 10)
    {
        p -= 2;
        std::memcpy(p, DigitPairs.Text + 2 * unsigned(v), 2);
    }
    else
        *--p = char('0' + unsigned(v));
    return p;
}

// Tells number patterns such as "-8.2" from named options by the first byte, so a named option
// cannot start with a digit or one of these signs.
inline bool StartsNumberPattern(const StringSpan& tok)
{
    if (tok.ByteSize == 0) return false;
    char c = tok.Bytes[0];
    return IsDigit(c) || c == ' ' || c == '#' || c == '+' || c == '-' || c == '.';
}

// White space that context lookups treat as absent.
inline bool IsContextSpace(uint32_t ch)
{
    return (ch >= 0x09 && ch <= 0x0D) || (ch >= 0x1C && ch <= 0x20) || ch == 0x85 || ch == 0x1680 ||
           ch == 0x180E || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x205F ||
           ch == 0x3000;
}

// Decodes whole UTF-8 characters, since several of the spaces take more than one byte. An empty
// span counts as only space.
inline bool OnlySpace(const StringSpan& s)
{
    const char* end = s.Bytes + s.ByteSize;
    for (const char* p = s.Bytes; p < end;)
        if (!IsContextSpace(UTF8Util::DecodeNextChar(&p, end))) return false;
    return true;
}

// Hands the placeholder of `from` to a new formatter of the same owner; without an owner the
// option is ignored.
template <class F, class V>
void TakeOver(Formatter* from, V value, const StringSpan& rest)
{
    MessageFormat* owner = from->GetOwner();
    if (!owner) return;
    void* block = owner->AllocFormatter(sizeof(F));
    if (!block) return; // out of memory: the current formatter stays
    F* f = new (block) F(value, owner);
    // The piece must point to the new formatter before Parse runs, so that this one can hand the
    // placeholder on in turn.
    if (owner->ReplaceFormatter(from, f)) f->Parse(rest);
}

// Offers an unknown token to the provider; true when its formatter took over.
bool OfferToProvider(Formatter* from, const StringSpan& token, const StringSpan& rest)
{
    MessageFormat* owner = from->GetOwner();
    if (!owner || !owner->GetProvider()) return false;
    Formatter* f = owner->GetProvider()->MakeFormatter(*owner, token);
    if (!f || !owner->ReplaceFormatter(from, f)) return false;
    f->Parse(rest);
    return true;
}

} // namespace

// ---- formatters ----

void Formatter::Parse(const StringSpan&) {}

// Reads flags, width and precision from one token: "-08.3" sets left alignment, then zero fill,
// then width 8 and precision 3. Returns true for a token that starts like a number pattern, even
// if later characters are ignored, so callers do not try it as a named option.
bool NumericFormatter::ReadNumberPattern(const StringSpan& tok)
{
    if (!StartsNumberPattern(tok)) return false;
    const char* p = tok.Bytes;
    const char* end = p + tok.ByteSize;
    for (; p < end; ++p)
    {
        switch (*p)
        {
        case ' ':
            Flags |= Flag_Space;
            continue;
        case '#':
            Flags |= Flag_Alternate;
            continue;
        case '+':
            Plus = 1;
            continue;
        case '-':
            Flags |= Flag_Left;
            continue;
        // Reached only for a zero ahead of the width; the zero in "10" is consumed by ReadDigits
        // together with the 1.
        case '0':
            Fill = '0';
            continue;
        case '.':
            // Width and precision are kept modulo 32, so 40 turns into 8. This bounds the padding
            // the converters put into their fixed areas.
            Precision = ReadDigits(p + 1, end) & 31;
            return true;
        default:
            if (IsDigit(*p))
            {
                FieldWidth = ReadDigits(p, end) & 31;
                const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
                if (dot) Precision = ReadDigits(dot + 1, end) & 31;
            }
            return true;
        }
    }
    return true;
}

char NumericFormatter::PlusChar() const
{
    return pOwner && pOwner->Provider ? pOwner->Provider->GetPlusChar() : '+';
}

char NumericFormatter::MinusChar() const
{
    return pOwner && pOwner->Provider ? pOwner->Provider->GetMinusChar() : '-';
}

// Sign extension keeps -1 as 64 one bits, so Convert can negate 32-bit and 64-bit values in the
// same way.
LongFormatter::LongFormatter(int32_t value, MessageFormat* owner)
    : NumericFormatter(owner, 1), Base(10), IsSigned(1), Is64Bit(0), Value(uint64_t(int64_t(value)))
{
}
LongFormatter::LongFormatter(uint32_t value, MessageFormat* owner)
    : NumericFormatter(owner, 1), Base(10), IsSigned(0), Is64Bit(0), Value(value)
{
}
LongFormatter::LongFormatter(int64_t value, MessageFormat* owner)
    : NumericFormatter(owner, 1), Base(10), IsSigned(1), Is64Bit(1), Value(uint64_t(value))
{
}
LongFormatter::LongFormatter(uint64_t value, MessageFormat* owner)
    : NumericFormatter(owner, 1), Base(10), IsSigned(0), Is64Bit(1), Value(value)
{
}

// Number patterns are tried first, then built-in options, and the provider last. Most options are
// matched by their start alone, so "xyz" also selects base 16. "base", "sep", "r", "sw" and a
// provider takeover end the parsing for this formatter, so flags and width have to come before
// them.
void LongFormatter::Parse(const StringSpan& options)
{
    TokenReader tokens(options);
    StringSpan tok;
    while (tokens.Next(&tok))
    {
        if (ReadNumberPattern(tok) || tok.ByteSize == 0) continue;
        char c = tok.Bytes[0];
        if (c == 'x' || c == 'X')
        {
            Base = 16;
            SetFlag(Flag_Upper, c == 'X');
        }
        else if (c == 'o')
            Base = 8;
        else if (StartsWith(tok, "base"))
        {
            // The base is kept modulo 32; Convert writes digits just for bases 2 to 16.
            if (tokens.Next(&tok)) Base = ReadDigits(tok.Bytes, tok.Bytes + tok.ByteSize) & 31;
            return;
        }
        else if (StartsWith(tok, "sep"))
        {
            // Takes the first byte of the next token, cut to 7 bits. An empty token leaves the
            // separator as it was.
            if (tokens.Next(&tok) && tok.ByteSize) Separator = tok.Bytes[0] & 0x7F;
            return;
        }
        else if (c == 'r')
        {
            // The argument becomes the repeat count and the unread options go to the new
            // formatter. This object must not touch the piece after the takeover, hence the
            // return.
            TakeOver<RepeatFormatter>(this, int32_t(Value), tokens.Rest());
            return;
        }
        else if (StartsWith(tok, "sw"))
        {
            TakeOver<SwitchFormatter>(this, int32_t(Value), tokens.Rest());
            return;
        }
        else if (OfferToProvider(this, tok, tokens.Rest()))
            return;
    }
}

// Builds the text backwards from the end of Area, so each step below puts its characters in front
// of the earlier ones and the order of steps decides the layout. Nothing checks p against the
// start of Area, so AreaSize has to cover the longest text: 64 binary digits and a sign, 65
// characters.
void LongFormatter::Convert()
{
    char* const end = Area + AreaSize;
    char* p = end;
    const bool negative = IsSigned && (Is64Bit ? int64_t(Value) < 0 : int32_t(Value) < 0);
    // Negating in unsigned arithmetic also works for the lowest value: for a 32-bit -2147483648
    // the result is 0x80000000, which a signed negation could not hold.
    uint64_t magnitude = negative ? 0 - Value : Value;
    // Drops the upper half, which for 32-bit values holds nothing but sign extension.
    if (!Is64Bit) magnitude &= 0xFFFFFFFFu;
    const char* digits = (Flags & Flag_Upper) ? "0123456789ABCDEF" : "0123456789abcdef";

    // 1. Digits, least significant first; thousands grouping in base 10.
    if ((Precision > 0 || magnitude != 0) && Base >= 2 && Base <= 16)
    {
        if (Base == 10 && Separator == 0)
        {
            // The common case: two digits per step, with a constant divisor.
            p = Is64Bit ? WriteDecimal(p, magnitude) : WriteDecimal(p, uint32_t(magnitude));
        }
        else if ((Base & (Base - 1)) == 0)
        {
            // Mask and shift replace the division: base 16 uses mask 15 and shift 4.
            const unsigned shift = Alg::UpperBit(Base);
            do
            {
                *--p = digits[magnitude & (Base - 1)];
                magnitude >>= shift;
            } while (magnitude);
        }
        else
        {
            const bool group = Base == 10;
            for (unsigned n = 0;; ++n)
            {
                // Goes in just before the fourth, seventh and further digits, counted from the
                // right, so 1234567 with ',' becomes "1,234,567" and 123 gets none. Other bases
                // are never grouped.
                if (group && n > 0 && n % 3 == 0) *--p = char(Separator);
                *--p = digits[magnitude % Base];
                magnitude /= Base;
                if (magnitude == 0) break;
            }
        }
    }
    // 2. Precision: the least number of characters.
    while (unsigned(end - p) < Precision)
        *--p = '0';
    // 3.
    char fill = char(Fill);
    // Precision 0 cancels zero fill, which also switches off the zero padding in step 4.
    if (Precision == 0) fill = ' ';
    // 4. Sign or prefix. A signed value with the plus flag gets its sign whatever it is.
    const bool space = (Flags & Flag_Space) != 0;
    if (negative || (Plus && IsSigned))
    {
        // Zeros belong between the sign and the digits, so they are written before the sign is.
        // For 42 with the plus flag, zero fill and width 6, the target is 5: "00042" first, then
        // "+00042".
        if (fill == '0')
        {
            unsigned target = FieldWidth;
            if ((Plus || space) && target > 0) --target;
            while (unsigned(end - p) < target)
                *--p = '0';
        }
        *--p = negative ? MinusChar() : PlusChar();
    }
    else if ((Flags & Flag_Alternate) && Value != 0 && (Base == 8 || Base == 16))
    {
        // Written backwards, so the letter comes before the '0': 255 in base 16 reads "0xff". Zero
        // gets no prefix.
        if (Base == 16) *--p = (Flags & Flag_Upper) ? 'X' : 'x';
        *--p = '0';
    }
    // 5.
    if (space && !Plus)
    {
        fill = ' ';
        if (IsSigned && !negative) *--p = ' ';
    }
    // 6. Field width.
    size_t length = size_t(end - p);
    // The width is a minimum; longer text is left whole.
    if (length < FieldWidth)
    {
        if (Flags & Flag_Left)
        {
            // Moves the text to the front of Area to make room for the padding behind it. Source
            // and target can overlap, hence memmove.
            std::memmove(Area, p, length);
            std::memset(Area + length, fill, FieldWidth - length);
            p = Area;
        }
        else
        {
            p -= FieldWidth - length;
            std::memset(p, fill, FieldWidth - length);
        }
        length = FieldWidth;
    }
    // The result points into Area, so it is valid only while this formatter lives.
    pText = p;
    TextSize = length;
}

DoubleFormatter::DoubleFormatter(double value, MessageFormat* owner)
    : NumericFormatter(owner, 6), Value(value)
{
}

// Unlike the integer version, "sep" does not end the parsing. The token after it is used twice: in
// "sep:.2" the separator becomes '.', then the same token is read again as a pattern and sets
// precision 2.
void DoubleFormatter::Parse(const StringSpan& options)
{
    TokenReader tokens(options);
    StringSpan tok;
    bool reread = false;
    while (reread || tokens.Next(&tok))
    {
        reread = false;
        if (ReadNumberPattern(tok) || tok.ByteSize == 0) continue;
        char c = tok.Bytes[0];
        if (c == 'e' || c == 'E')
        {
            Style = Style_Exponent;
            SetFlag(Flag_Upper, c == 'E');
        }
        else if (StartsWith(tok, "sep"))
        {
            // Recorded only (the text never groups digits); the next token is read on its own too.
            if (tokens.Next(&tok))
            {
                if (tok.ByteSize) Separator = tok.Bytes[0] & 0x7F;
                reread = true;
            }
        }
        else if (StartsWith(tok, "sw"))
        {
            // A switch needs an integer key, so the value is narrowed to float and converted by
            // Alg::IRound first.
            TakeOver<SwitchFormatter>(this, int32_t(Alg::IRound(float(Value))), tokens.Rest());
            return;
        }
        else if (c == 'f')
            Style = Style_Fixed;
        else if (c == 'g' || c == 'G')
        {
            Style = Style_General;
            SetFlag(Flag_Upper, c == 'G');
        }
        else if (OfferToProvider(this, tok, tokens.Rest()))
            return;
    }
}

// Turns the options back into a printf format and lets the library print: plus flag, width 8,
// precision 2 and fixed style give "%+8.2f". With all five flags and two-digit numbers the format
// takes 13 bytes with its terminator, well within 32.
void DoubleFormatter::Convert()
{
    char format[32];
    char* f = format;
    *f++ = '%';
    if (Plus) *f++ = '+';
    if (Flags & Flag_Alternate) *f++ = '#';
    if (Flags & Flag_Space) *f++ = ' ';
    if (Flags & Flag_Left) *f++ = '-';
    if (Fill == '0') *f++ = '0';
    // A width of 1 changes nothing in a printed number and is left out. A width of 0 prints as
    // "0", which printf takes for the zero flag, harmless without a width.
    if (FieldWidth == 1)
        f += std::snprintf(f, 8, ".%u", unsigned(Precision));
    else
        f += std::snprintf(f, 12, "%u.%u", unsigned(FieldWidth), unsigned(Precision));
    // Upper case matters for the exponent and general styles; fixed style is 'f' either way.
    const bool upper = (Flags & Flag_Upper) != 0;
    *f++ = Style == Style_Fixed ? 'f' : Style == Style_Exponent ? (upper ? 'E' : 'e') : (upper ? 'G' : 'g');
    *f = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    Length = SFsprintf(Area, sizeof(Area), format, Value);
#pragma GCC diagnostic pop
    // The decimal point of printf depends on the locale and may be a comma; messages keep '.'
    // everywhere.
    if (char* comma = static_cast<char*>(std::memchr(Area, ',', Length))) *comma = '.';
}

// Starting with the full length as precision means that no text is cut unless an option asks for
// it.
StrFormatter::StrFormatter(const StringSpan& text, MessageFormat* owner)
    : Formatter(owner), Precision(text.ByteSize), Text(text)
{
}

// Precision is the largest number of bytes taken from the text and the width is the smallest
// result: "+8.3" on "abcdef" keeps "abc" and puts five fill characters in front. '+' aligns right
// and '-' left. Several pattern tokens add up, later ones overriding earlier ones.
void StrFormatter::Parse(const StringSpan& options)
{
    TokenReader tokens(options);
    StringSpan tok;
    while (tokens.Next(&tok))
    {
        if (!StartsNumberPattern(tok))
        {
            if (tok.ByteSize && OfferToProvider(this, tok, tokens.Rest())) return;
            continue;
        }
        const char* p = tok.Bytes;
        const char* end = p + tok.ByteSize;
        for (bool more = true; more && p < end; ++p)
        {
            switch (*p)
            {
            case ' ':
                Fill = ' ';
                break;
            case '0':
                Fill = '0';
                break;
            case '+':
                RightAlign = 1;
                break;
            case '-':
                RightAlign = 0;
                break;
            // Accepted so that shared patterns parse, but without effect on text.
            case '#':
                break;
            case '.':
                Precision = size_t(ReadDigits(p + 1, end));
                more = false;
                break;
            default:
                if (IsDigit(*p))
                {
                    // The mask keeps the width from turning negative in its signed field.
                    FieldWidth = int32_t(ReadDigits(p, end) & 0x7FFFFFFF);
                    const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
                    if (dot) Precision = size_t(ReadDigits(dot + 1, end));
                }
                more = false;
            }
        }
    }
    // Decided after the last token, as width and precision may come from different ones. Convert
    // relies on this flag to know that the width exceeds the used bytes, so its subtraction cannot
    // wrap.
    size_t used = Text.ByteSize < Precision ? Text.ByteSize : Precision;
    NeedsPadding = used < size_t(FieldWidth);
}

void StrFormatter::Convert()
{
    size_t used = Text.ByteSize < Precision ? Text.ByteSize : Precision;
    if (!NeedsPadding)
    {
        // Without padding the result is a span over the argument's own bytes, so the caller's text
        // must stay valid until the output has been written.
        Result = StringSpan(Text.Bytes, used);
        return;
    }
    size_t pad = size_t(FieldWidth) - used;
    Buffer.Reserve(size_t(FieldWidth));
    if (!RightAlign) Buffer.AppendString(Text.Bytes, intptr_t(used));
    for (size_t i = 0; i < pad; ++i)
        Buffer.AppendString(&Fill, 1);
    if (RightAlign) Buffer.AppendString(Text.Bytes, intptr_t(used));
    Result = StringSpan(Buffer.ToCStr(), Buffer.GetSize());
}

void BoolFormatter::Parse(const StringSpan& options)
{
    TokenReader tokens(options);
    StringSpan tok;
    while (tokens.Next(&tok))
    {
        if (StartsWith(tok, "sw"))
        {
            BoolFlags |= Flag_Custom;
            // "sw:yes:no" writes "yes" for true and "no" for false. With just one text, FalseText
            // keeps its earlier value.
            if (tokens.Next(&TrueText)) tokens.Next(&FalseText);
            return;
        }
        if (tok.ByteSize && OfferToProvider(this, tok, tokens.Rest())) return;
    }
}

void BoolFormatter::Convert()
{
    bool value = (BoolFlags & Flag_Value) != 0;
    if (BoolFlags & Flag_Custom)
        Result = value ? TrueText : FalseText;
    else
        Result = value ? StringSpan("true", 4) : StringSpan("false", 5);
}

// Reads pairs of key and text, then an optional default: "0:none:1:one:many" maps 0 to "none", 1
// to "one" and anything else to "many". The first key position that does not start with a digit is
// the default and ends the list, so a negative key cannot be given.
void SwitchFormatter::Parse(const StringSpan& options)
{
    TokenReader tokens(options);
    StringSpan tok;
    while (tokens.Next(&tok))
    {
        if (tok.ByteSize == 0 || !IsDigit(tok.Bytes[0]))
        {
            Default = tok;
            return;
        }
        int32_t key = int32_t(ReadDigits(tok.Bytes, tok.Bytes + tok.ByteSize));
        StringSpan text;
        if (!tokens.Next(&text)) return; // a key without a text adds nothing
        Cases.Add(key, text);
    }
}

void SwitchFormatter::Convert()
{
    const StringSpan* text = Cases.Get(Key);
    Result = text ? *text : Default;
}

// A count of 3 with "ab" gives "ababab". A zero or negative count, or an empty text, adds nothing
// to the buffer.
void RepeatFormatter::Convert()
{
    if (Count <= 0 || Text.ByteSize == 0) return;
    Buffer.Reserve(size_t(Count) * Text.ByteSize);
    for (int32_t i = 0; i < Count; ++i)
        Buffer.AppendString(Text.Bytes, intptr_t(Text.ByteSize));
}

// ---- the format ----

// The sink is copied field by field: a whole-struct copy reads the caller's freshly written,
// narrower fields in one wide load, which stalls on every short message.
MessageFormat::MessageFormat(const Sink& output)
    : Output(static_cast<char*>(output.Destination), output.BufferSize)
{
    Output.SinkKind = output.SinkKind;
}

// Formatters from the provider's Resolve are bound as not owned, so they are left alone here.
MessageFormat::~MessageFormat()
{
    for (size_t i = 0; i < PieceCount; ++i)
    {
        Piece& piece = PieceAt(i);
        if (piece.Kind == Piece_Formatter && piece.Owned)
            DestroyFormatter(static_cast<Formatter*>(const_cast<void*>(piece.Pointer)));
    }
}

// Formatters are built with placement new in memory from Formatters, so the destructor call and
// the release of the memory are separate steps, in this order.
void MessageFormat::DestroyFormatter(Formatter* f)
{
    f->~Formatter();
    Formatters.FreeBuffer(f);
}

// The count rises after a successful push only, so indexes below PieceCount refer to stored
// pieces.
bool MessageFormat::AddMorePiece(const Piece& piece)
{
    if (!MorePieces.PushBack(piece)) return false;
    ++PieceCount;
    return true;
}

// "Hi {0:x}!" becomes the text "Hi ", a placeholder for argument 0 with options "x", and the text
// "!". Here run marks the start of literal text not yet added, and p is the scan position. Null or
// empty formats add no pieces.
void MessageFormat::Parse(const char* format)
{
    if (!format || !*format) return;
    const char* run = format;
    const char* p = format;
    const char escape = char(EscapeChar);
    for (;;)
    {
        // Message texts are short: a plain scan to the next special byte beats library calls.
        while (*p && *p != '{' && *p != escape)
            ++p;
        if (!*p) break;
        if (*p == escape)
        {
            if (!p[1])
            {
                ++p; // a final escape stays literal
                break;
            }
            // The escaped byte starts the next run, taken literally.
            AddText(run, size_t(p - run));
            // Starting the run at the escaped byte and moving p past it keeps a '{' there from
            // opening a placeholder.
            run = p + 1;
            p += 2;
            continue;
        }
        // The first '}' closes the placeholder; escapes and nested braces have no meaning inside
        // it.
        const char* close = p + 1;
        while (*close && *close != '}')
            ++close;
        if (!*close) break; // an unterminated placeholder and everything after its '{' are dropped
        AddText(run, size_t(p - run));
        run = close + 1;
        const char* q = p + 1;
        p = close + 1;
        if (q == close) continue; // "{}" makes no piece
        while (q < close && (*q == ' ' || (*q >= 0x09 && *q <= 0x0D)))
            ++q;
        // 255 marks a placeholder without a number, which FinishFormatting later offers to the
        // provider. Indexes are kept in 8 bits, so arguments 0 to 254 can be addressed.
        uint8_t argIndex = 255;
        if (q < close && IsDigit(*q))
        {
            argIndex = uint8_t(ReadDigits(q, close));
            // Characters between the number and the ':' are ignored, so "{0 :x}" works like
            // "{0:x}".
            while (q < close && *q != ':')
                ++q;
            if (q < close) ++q; // the ':'
        }
        else
            ++UnnumberedCount;
        // Must come before AddPiece: at this point PieceCount is the index the new placeholder is
        // about to get.
        if (FirstPending < 0) FirstPending = intptr_t(PieceCount);
        AddPiece(Piece_Placeholder, uint32_t(close - q), q, argIndex, false);
    }
    AddText(run, size_t(p - run));
}

// Finds the next placeholder for CurrentArg and stores its index in FoundPiece. FirstPending moves
// on while no placeholder of another argument has been passed: with "{1}{0}", argument 0 finds the
// second piece but the search start stays at the first for argument 1. The caller must turn the
// found piece into another kind, or a later call may find it again.
bool MessageFormat::NextFormatter()
{
    FoundPiece = -1;
    if (FirstPending < 0) return false;
    bool advancing = true;
    for (size_t i = size_t(FirstPending); i < PieceCount; ++i)
    {
        const Piece& piece = PieceAt(i);
        if (piece.Kind == Piece_Placeholder)
        {
            if (piece.ArgIndex == CurrentArg)
            {
                FoundPiece = intptr_t(i);
                if (advancing) FirstPending = intptr_t(i + 1);
                return true;
            }
            advancing = false;
        }
        else if (advancing)
            FirstPending = intptr_t(i + 1);
    }
    return false;
}

// Puts the formatter into the piece found by NextFormatter, then lets it parse the options.
void MessageFormat::Bind(Formatter* formatter, bool owned)
{
    if (FoundPiece < 0) return;
    Piece& piece = PieceAt(size_t(FoundPiece));
    // Saved first, since SetPiece overwrites the pointer and length that describe the options.
    StringSpan options(static_cast<const char*>(piece.Pointer), piece.Length);
    size_t index = size_t(FoundPiece);
    // Has to precede Parse: a takeover looks up the piece by the old formatter's pointer and fails
    // if it is not there yet.
    SetPiece(piece, Piece_Formatter, 0, formatter, piece.ArgIndex, owned);
    if (options.ByteSize)
    {
        formatter->Parse(options);
        // A formatter that handed its placeholder over is no longer needed.
        if (PieceAt(index).Pointer != formatter && owned) DestroyFormatter(formatter);
    }
}

// Linear search by pointer. The new formatter is always marked as owned, whatever the old one was;
// the old one stays with the caller. False means that it is not bound to a piece.
bool MessageFormat::ReplaceFormatter(Formatter* oldFormatter, Formatter* newFormatter)
{
    for (size_t i = 0; i < PieceCount; ++i)
    {
        Piece& piece = PieceAt(i);
        if (piece.Kind == Piece_Formatter && piece.Pointer == oldFormatter)
        {
            piece.Pointer = newFormatter;
            piece.Owned = true;
            return true;
        }
    }
    return false;
}

template <class F, class... A>
void MessageFormat::BindEach(A... args)
{
    while (NextFormatter())
    {
        if (F* f = NewFormatter<F>(args...))
            Bind(f, true);
        else // out of memory: the placeholder writes nothing
            SetPiece(PieceAt(size_t(FoundPiece)), Piece_Text, 0, "", 0, false);
    }
    ++CurrentArg;
}

void MessageFormat::FormatInt(int32_t value)
{
    BindEach<LongFormatter>(value);
}
void MessageFormat::FormatInt(uint32_t value)
{
    BindEach<LongFormatter>(value);
}
void MessageFormat::FormatDouble(float value)
{
    BindEach<DoubleFormatter>(double(value));
}
// A null text counts as empty, whatever length is passed.
void MessageFormat::AddStringArgument(const char* text, size_t length)
{
    BindEach<StrFormatter>(text ? StringSpan(text, length) : StringSpan("", 0));
}
void MessageFormat::FormatStringArg(const char* text)
{
    AddStringArgument(text, text ? std::strlen(text) : 0);
}
void MessageFormat::FormatStringArg(const String& text)
{
    AddStringArgument(text.ToCStr(), text.GetSize());
}
void MessageFormat::FormatBool(bool value)
{
    BindEach<BoolFormatter>(value);
}

// Formatters must be converted before this is called. A placeholder that nothing was bound to
// gives an empty span.
StringSpan MessageFormat::PieceText(size_t i)
{
    const Piece& piece = PieceAt(i);
    if (piece.Kind == Piece_Text) return StringSpan(static_cast<const char*>(piece.Pointer), piece.Length);
    if (piece.Kind == Piece_Formatter) return static_cast<const Formatter*>(piece.Pointer)->GetResult();
    return StringSpan();
}

// Supplies what a formatter asked for before it is converted: the text around it, or another
// formatter. Formatters reached on the way are converted without their own context, and the main
// loop later skips them because they are already converted.
void MessageFormat::ApplyContext(size_t index, Formatter* f, unsigned requirements)
{
    static const StringSpan stub("stub", 4);
    auto formatterAt = [this](size_t i) -> Formatter*
    {
        return PieceAt(i).Kind == Piece_Formatter
                   ? static_cast<Formatter*>(const_cast<void*>(PieceAt(i).Pointer))
                   : nullptr;
    };
    // The nearest text around index that is not only white space; formatters passed are converted.
    auto nearestText = [&](bool forward, bool stubLookahead) -> StringSpan
    {
        for (size_t i = index; forward ? i + 1 < PieceCount : i > 0;)
        {
            i = forward ? i + 1 : i - 1;
            if (Formatter* other = formatterAt(i))
            {
                // A formatter that itself waits for what follows it is not converted early; the
                // fixed word "stub" stands in for its text.
                unsigned req = other->GetRequirements(*this, i);
                if (stubLookahead && !other->IsConverted() &&
                    ((req & Formatter::Req_NextText) ||
                     ((req & Formatter::Req_Related) && other->GetRelation() == 2)))
                    return stub;
                other->EnsureConverted();
            }
            StringSpan text = PieceText(i);
            if (PieceAt(i).Kind != Piece_Placeholder && !OnlySpace(text)) return text;
        }
        return StringSpan();
    };
    if (requirements & (Formatter::Req_PrevText | Formatter::Req_PrevTextStub))
        f->SetPrevText(nearestText(false, (requirements & Formatter::Req_PrevTextStub) != 0));
    if (requirements & Formatter::Req_NextText) f->SetNextText(nearestText(true, false));
    if (requirements & Formatter::Req_Related)
    {
        Formatter* related = nullptr;
        // Relation 1 is the nearest formatter before this one, 2 the nearest after it, and 3 the
        // formatter at a given position counted from 0 over the whole message, text pieces not
        // included.
        unsigned relation = f->GetRelation();
        if (relation == 1)
            for (size_t i = index; i > 0 && !related;)
                related = formatterAt(--i);
        else if (relation == 2)
            for (size_t i = index + 1; i < PieceCount && !related; ++i)
                related = formatterAt(i);
        else if (relation == 3)
            for (size_t i = 0, n = 0; i < PieceCount && !related; ++i)
                if (Formatter* other = formatterAt(i); other && n++ == f->GetRelationIndex()) related = other;
        // Relation 3 can pick the formatter itself, which is left out. The related one is
        // converted first so that its result is ready to be read.
        if (related && related != f)
        {
            related->EnsureConverted();
            f->SetRelated(related);
        }
    }
}

// Call this after all arguments. TotalSize ends up as the full length of the message, even when a
// character buffer was too small for it.
void MessageFormat::FinishFormatting()
{
    // 1. Placeholders without a number go to the provider, one at a time.
    if (UnnumberedCount > 0 && Provider)
    {
        CurrentArg = 255;
        while (NextFormatter())
        {
            const Piece& piece = PieceAt(size_t(FoundPiece));
            StringSpan options(static_cast<const char*>(piece.Pointer), piece.Length);
            Formatter* f = Provider->Resolve(*this, options);
            // A null answer ends the resolving; placeholders still open then write nothing. Going
            // on could find the same piece again without end.
            if (!f) break;
            SetPiece(PieceAt(size_t(FoundPiece)), Piece_Formatter, 0, f, 255, false);
        }
    }
    // 2. The size of the output. A character buffer is filled in the same pass, so that each piece
    // is read once.
    char* const direct = Output.SinkKind == Sink::Kind_Buffer && Output.BufferSize
                             ? static_cast<char*>(Output.Destination)
                             : nullptr;
    // One byte is kept for the terminator. With a buffer of 8, "Hello world" is stored as "Hello
    // w" plus the zero, while TotalSize is 11.
    const size_t room = direct ? Output.BufferSize - 1 : 0;
    size_t written = 0;
    TotalSize = 0;
    for (size_t i = 0; i < PieceCount; ++i)
    {
        Piece& piece = PieceAt(i);
        StringSpan text;
        if (piece.Kind == Piece_Text)
        {
            text = StringSpan(static_cast<const char*>(piece.Pointer), piece.Length);
            TotalSize += piece.Length;
        }
        else if (piece.Kind == Piece_Formatter)
        {
            auto* f = static_cast<Formatter*>(const_cast<void*>(piece.Pointer));
            if (!f->IsConverted())
            {
                // Context has to be set before the conversion, since the result is not built a
                // second time.
                if (unsigned requirements = f->GetRequirements(*this, i)) ApplyContext(i, f, requirements);
                f->EnsureConverted();
            }
            // Counted by the result itself (what GetSize gives): the bytes written are exactly the
            // bytes counted, with one call.
            text = f->GetResult();
            TotalSize += text.ByteSize;
        }
        if (written < room)
        {
            const size_t n = text.ByteSize < room - written ? text.ByteSize : room - written;
            if (n) std::memcpy(direct + written, text.Bytes, n);
            written += n;
        }
    }
    // 3. The output (a character buffer only needs its end).
    switch (Output.SinkKind)
    {
    case Sink::Kind_String:
        static_cast<String*>(Output.Destination)->AssignString(*this, TotalSize);
        break;
    case Sink::Kind_StringBuffer:
    {
        auto* buffer = static_cast<StringBuffer*>(Output.Destination);
        // The message is appended to what the buffer already holds, so the reservation covers
        // both.
        buffer->Reserve(buffer->GetSize() + TotalSize);
        for (size_t i = 0; i < PieceCount; ++i)
        {
            StringSpan text = PieceText(i);
            buffer->AppendString(text.Bytes, intptr_t(text.ByteSize));
        }
        break;
    }
    case Sink::Kind_Buffer:
        // The loop stops at room, so this index is still inside the buffer. A buffer of size 0 is
        // not touched.
        if (direct) direct[written] = 0;
        break;
    }
}

// Copies the results already made, up to size bytes and without a terminator. It converts nothing,
// so it depends on FinishFormatting having done its pass over the pieces.
void MessageFormat::FillBytes(char* dest, size_t size)
{
    size_t written = 0;
    for (size_t i = 0; i < PieceCount && written < size; ++i)
    {
        StringSpan text = PieceText(i);
        size_t n = text.ByteSize < size - written ? text.ByteSize : size - written;
        if (n) std::memcpy(dest + written, text.Bytes, n);
        written += n;
    }
}

// ---- printf-style entry ----

namespace
{

// A %c argument: the one byte lives in the formatter itself.
class CharFormatter final : public StrFormatter
{
public:
    // The base starts with an empty span because Byte is not set yet, which leaves Precision at 0;
    // it must be raised to 1 or the character would be cut off. Text points into this object, so
    // the formatter must not be copied. A value of 0 still counts as one byte.
    CharFormatter(int value, MessageFormat* owner) : StrFormatter(StringSpan(), owner)
    {
        Byte = char(static_cast<unsigned char>(value));
        Text = StringSpan(&Byte, 1);
        Precision = 1;
    }

private:
    char Byte;
};

enum class Width
{
    Default,
    Char,  // hh
    Short, // h
    Long,  // l, ll, I, I64, q, j, z, t: 64-bit on this platform
};

} // namespace

// Returns the full length without the terminator, which can exceed what a character buffer
// received. A null or empty format returns 0 and leaves the output as it is.
size_t MessageFormat::SPrintF(const Sink& output, const char* format, ...)
{
    if (!format || !*format) return 0;
    MessageFormat fmt(output);
    va_list args;
    va_start(args, format);
    const char* const end = format + std::strlen(format);
    const char* run = format;
    const char* p = format;
    // Options with '*' widths are rewritten here; a formatter parses them at once.
    char options[48];
    while (p < end)
    {
        p = FindByte(p, end, '%');
        if (end - p < 2) break; // no '%', or a final one that stays literal
        fmt.AddText(run, size_t(p - run));
        ++p;
        if (*p == '%')
        {
            // For "100%%" the text "100" is already added, and the new run begins at the second
            // '%', so one of the two is written.
            run = p++; // "%%": the second '%' starts the next run
            continue;
        }
        const char* conv = p - 1;
        size_t optionLength = 0;
        Width width = Width::Default;
        int longCount = 0;
        char conversion = 0;
        // Sorts the characters up to the conversion letter: length modifiers set width, '*' takes
        // an argument, and the rest, such as flags, digits and '.', is collected in options for
        // the formatter.
        for (; *p; ++p)
        {
            char c = *p;
            if (c == 'h')
                width = width == Width::Short ? Width::Char : Width::Short;
            else if (c == 'l' || c == 'q' || c == 'j' || c == 'z' || c == 't' || c == 'L')
            {
                width = Width::Long;
                longCount += c == 'L';
            }
            else if (c == 'I')
            {
                width = Width::Long;
                // Skips two characters here and the loop's own step skips the third, so "64" or
                // "32" does not end up in the options as a field width.
                if (p[1] == '6' && p[2] == '4')
                    p += 2;
                else if (p[1] == '3' && p[2] == '2')
                {
                    width = Width::Default;
                    p += 2;
                }
            }
            else if (c == '*')
            {
                // Arguments must be taken in the order in which printf defines them, the '*' ones
                // before the value. "%-*.*f" with 10 and 3 yields the options "-10.3"; a negative
                // width such as -8 reads as left alignment with width 8.
                int v = va_arg(args, int);
                int n = std::snprintf(options + optionLength, sizeof(options) - optionLength, "%d", v);
                // A number that does not fit whole is dropped, because the length does not advance
                // and the next character overwrites it.
                if (n > 0 && optionLength + size_t(n) < sizeof(options)) optionLength += size_t(n);
            }
            else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            {
                conversion = c;
                break;
            }
            else if (optionLength + 1 < sizeof(options))
                options[optionLength++] = c;
        }
        if (!conversion)
        {
            run = conv; // the format ended inside a conversion: the text stays literal
            break;
        }
        ++p;
        run = p;
        StringSpan optionSpan(options, optionLength);
        Formatter* f = nullptr;
        switch (conversion)
        {
        case 'd':
        case 'i':
        {
            if (width == Width::Long)
                f = fmt.NewFormatter<LongFormatter>(int64_t(va_arg(args, long)));
            else
            {
                // Short and char arguments arrive promoted to int, so they are read as int and cut
                // afterwards: 70000 with "%hd" prints 4464.
                int v = va_arg(args, int);
                if (width == Width::Short)
                    v = int16_t(v);
                else if (width == Width::Char)
                    v = int8_t(v);
                f = fmt.NewFormatter<LongFormatter>(int32_t(v));
            }
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        {
            LongFormatter* lf;
            if (width == Width::Long)
                lf = fmt.NewFormatter<LongFormatter>(uint64_t(va_arg(args, unsigned long)));
            else
            {
                unsigned v = va_arg(args, unsigned);
                if (width == Width::Short)
                    v = uint16_t(v);
                else if (width == Width::Char)
                    v = uint8_t(v);
                lf = fmt.NewFormatter<LongFormatter>(uint32_t(v));
            }
            if (lf && conversion != 'u')
            {
                // Set directly on the formatter, since the options text holds no letters that
                // could choose a base.
                lf->SetBase(conversion == 'o' ? 8 : 16);
                lf->SetFlag(NumericFormatter::Flag_Upper, conversion == 'X');
            }
            f = lf;
            break;
        }
        case 'p':
        {
            // The pointer value itself; nothing is read through it.
            auto* lf =
                fmt.NewFormatter<LongFormatter>(uint64_t(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            if (lf) lf->SetBase(16);
            f = lf;
            break;
        }
        case 'n':
            // Consumed; never read or written through.
            (void)va_arg(args, void*);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        {
            // A long double has to be read from the argument list as its own type, or the
            // arguments after it would be misread; the value is then narrowed to double.
            double v = longCount ? double(va_arg(args, long double)) : va_arg(args, double);
            auto* df = fmt.NewFormatter<DoubleFormatter>(v);
            // Setting bit 0x20 lowers an ASCII letter, so 'E' and 'e' share a branch.
            char lower = char(conversion | 0x20);
            if (df)
            {
                df->SetStyle(lower == 'e'   ? DoubleFormatter::Style_Exponent
                             : lower == 'g' ? DoubleFormatter::Style_General
                                            : DoubleFormatter::Style_Fixed);
                df->SetFlag(NumericFormatter::Flag_Upper, conversion == 'E' || conversion == 'G');
            }
            f = df;
            break;
        }
        case 's':
        {
            const char* s = va_arg(args, const char*);
            // A null string prints as empty text. The length is measured before any precision
            // applies, so the string must be terminated even for "%.3s".
            f = fmt.NewFormatter<StrFormatter>(StringSpan(s ? s : "", s ? std::strlen(s) : 0));
            break;
        }
        case 'c':
            f = fmt.NewFormatter<CharFormatter>(va_arg(args, int));
            break;
        default:
            // Unknown: the conversion is written as it stands and takes no argument.
            fmt.AddText(conv, size_t(p - conv));
            break;
        }
        // Out of memory (no formatter, or no room for its piece): the conversion writes nothing.
        if (f && !fmt.AddPiece(Piece_Formatter, 0, f, 0, true))
        {
            // No piece refers to the formatter in this case, so the destructor of fmt would not
            // find it.
            fmt.DestroyFormatter(f);
            f = nullptr;
        }
        if (f)
        {
            if (optionLength)
            {
                // Parse at once: the options live in this loop's buffer.
                size_t index = fmt.PieceCount - 1;
                f->Parse(optionSpan);
                // The options made another formatter take over the piece, so this one has no owner
                // left and is destroyed here, as Bind does.
                if (fmt.PieceAt(index).Pointer != f) fmt.DestroyFormatter(f);
            }
        }
    }
    // Adds the text after the last conversion, including a lone final '%' or an unfinished
    // conversion.
    fmt.AddText(run, size_t(end - run));
    va_end(args);
    fmt.FinishFormatting();
    return fmt.TotalSize;
}

} // namespace Lodestone

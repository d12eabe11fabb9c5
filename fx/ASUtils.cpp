/*
 * Converts text to and from percent-escaped forms, and between text and doubles, for script code.
 * EncodeURI and EscapeBySet read the input as code points, test each against a CharSet and append
 * to the caller's buffer, while Escape and Unescape work on raw bytes through ByteSink. DecodeURI
 * and UnescapeScript alternate between copying a plain run up to a '%' and reading the escape that
 * starts there. The number readers skip white space first and report their progress through *pos.
 * ToString settles NaN and the infinities first, then picks the integer, radix or printf path.
 */
#include "fx/ASUtils.h"

#include "fx/UTF8Range.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Std.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace Lodestone::Fx
{

using Detail::DecodeChar;

namespace
{

const char UpperHex[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Value of n hex digits at p (p + n must be inside the text); -1 when one is not a hex digit.
int32_t ReadHex(const char* p, int n)
{
    // The callers ask for 2 or 4 digits, so the largest value is 0xFFFF and the sum stays far
    // below the int32 limit; eight digits could overflow it.
    int32_t v = 0;
    for (int i = 0; i < n; ++i)
    {
        int d = HexValue(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void AppendByteEscape(StringBuffer& out, uint32_t byte)
{
    char e[3] = {'%', UpperHex[(byte >> 4) & 15], UpperHex[byte & 15]};
    out.AppendString(e, 3);
}

void AppendUnitEscape(StringBuffer& out, uint32_t unit)
{
    char e[6] = {'%',
                 'u',
                 UpperHex[(unit >> 12) & 15],
                 UpperHex[(unit >> 8) & 15],
                 UpperHex[(unit >> 4) & 15],
                 UpperHex[unit & 15]};
    out.AppendString(e, 6);
}

// One code point gives one to four escapes: U+00E9 is encoded as C3 A9 and comes out as %C3%A9.
void AppendUTF8Escapes(StringBuffer& out, uint32_t ch)
{
    char bytes[8];
    intptr_t n = 0;
    UTF8Util::EncodeChar(bytes, sizeof(bytes), &n, ch);
    for (intptr_t i = 0; i < n; ++i)
        AppendByteEscape(out, static_cast<unsigned char>(bytes[i]));
}

// Bytes up to the next '%' go out in one piece.
const char* CopyPlainRun(const char* p, const char* end, StringBuffer& out)
{
    // Searching by bytes is enough, because in UTF-8 the byte of '%' does not occur inside a
    // multi-byte character. The explicit length lets NUL bytes pass through with the run.
    const void* pct = std::memchr(p, '%', size_t(end - p));
    const char* stop = pct ? static_cast<const char*>(pct) : end;
    if (stop > p) out.AppendString(p, intptr_t(stop - p));
    return stop;
}

bool IsHighSurrogate(uint32_t ch)
{
    return ch >= 0xD800 && ch <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t ch)
{
    return ch >= 0xDC00 && ch <= 0xDFFF;
}

// A staging buffer in front of a String or a StringBuffer, for the byte-wise escape forms.
template <class Out>
class ByteSink
{
public:
    // Holds a reference only, so the output object must outlive the sink. The output is complete
    // only after a Flush, which the destructor does when EscapeBytes or UnescapeBytes returns.
    explicit ByteSink(Out& out) : Target(out) {}
    ~ByteSink() { Flush(); }
    void Put(char c)
    {
        // Flushes once 1021 bytes are waiting, before the new byte is stored, so the write below
        // stays inside the array. A piece may end in the middle of an escape; the next piece
        // continues it.
        if (Used > sizeof(Buffer) - 4) Flush();
        Buffer[Used++] = c;
    }
    void Flush()
    {
        if (Used) Target.AppendString(Buffer, intptr_t(Used));
        Used = 0;
    }

private:
    Out& Target;
    char Buffer[1024];
    size_t Used = 0;
};

// Works on bytes without decoding, so a character above U+007F becomes one escape per UTF-8 byte:
// U+00E9 gives %C3%A9 here, where EscapeBySet gives %E9.
template <class Out>
void EscapeBytes(const char* data, size_t size, Out& out)
{
    if constexpr (std::is_same_v<Out, StringBuffer>)
    {
        // The buffer grows in fixed steps: the whole result is reserved at once.
        size_t escapes = 0;
        // Each escaped byte takes three characters instead of one, hence two extra per escape: "a
        // b" has one, so 3 + 2 = 5 characters are reserved for "a%20b".
        for (size_t i = 0; i < size; ++i)
            escapes += ASUtils::AS2EscapeSet.Contains(static_cast<unsigned char>(data[i])) ? 0 : 1;
        out.Reserve(out.GetSize() + size + 2 * escapes);
    }
    ByteSink<Out> sink(out);
    for (size_t i = 0; i < size; ++i)
    {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (ASUtils::AS2EscapeSet.Contains(b))
            sink.Put(char(b));
        else
        {
            sink.Put('%');
            sink.Put(UpperHex[b >> 4]);
            sink.Put(UpperHex[b & 15]);
        }
    }
}

template <class Out>
void UnescapeBytes(const char* data, size_t size, Out& out)
{
    // The input size is an upper bound, since an escape shrinks from three bytes to one or to
    // none.
    if constexpr (std::is_same_v<Out, StringBuffer>) out.Reserve(out.GetSize() + size);
    ByteSink<Out> sink(out);
    for (size_t i = 0; i < size;)
    {
        const char c = data[i];
        if (c != '%')
        {
            sink.Put(c);
            ++i;
            continue;
        }
        // A "%" too near the end reads nothing past it; the rest of the text is dropped with it.
        if (size - i < 3) break;
        // Both digits are read before i moves, and i moves before the checks, so a dropped escape
        // still takes its three bytes: "%zzA" yields "A".
        const int hi = HexValue(data[i + 1]);
        const int lo = HexValue(data[i + 2]);
        i += 3;
        if (hi < 0 || lo < 0) continue; // not an escape: dropped
        // A zero byte would end the text for C readers of the result.
        if (hi == 0 && lo == 0) continue;
        sink.Put(char(hi * 16 + lo));
    }
}

} // namespace

namespace ASUtils
{

// Characters in neither set are written as the escapes of their UTF-8 bytes. With component false
// "a b&c" gives "a%20b&c", with component true "a%20b%26c". The '%' is in neither set, so text
// that is already escaped is escaped again: "%20" becomes "%2520".
bool EncodeURI(const char* data, size_t size, StringBuffer& out, bool component)
{
    const char* p = data;
    const char* end = data + size;
    while (p < end)
    {
        uint32_t ch = DecodeChar(&p, end);
        if (ch < 128 && (URIUnreservedSet.Contains(ch) || (!component && URIReservedSet.Contains(ch))))
        {
            char c = char(ch);
            out.AppendString(&c, 1);
            continue;
        }
        if (IsLowSurrogate(ch)) return false;
        // The text may carry a supplementary character as two separately encoded surrogates. They
        // are joined before encoding, so the output holds one four-byte sequence: D83D and DE00
        // give 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
        if (IsHighSurrogate(ch))
        {
            if (p >= end) return false;
            uint32_t low = DecodeChar(&p, end);
            if (!IsLowSurrogate(low)) return false;
            ch = 0x10000 + (ch - 0xD800) * 1024 + (low - 0xDC00);
        }
        AppendUTF8Escapes(out, ch);
    }
    return true;
}

// Makes a single pass and does not scan its output again, so "%2541" gives "%41" and not "A". A
// failure can come after several characters have been appended; a caller that needs all or nothing
// must discard the output itself.
bool DecodeURI(const char* data, size_t size, StringBuffer& out, bool component)
{
    const char* p = data;
    const char* end = data + size;
    while (p < end)
    {
        p = CopyPlainRun(p, end, out);
        if (p >= end) break;
        const char* escape = p;
        if (end - p < 3) return false;
        int32_t b = ReadHex(p + 1, 2);
        if (b < 0) return false;
        p += 3;
        uint32_t ch;
        if (b < 0x80)
        {
            ch = uint32_t(b);
            // The escape is copied exactly as written, including the case of its digits: "%2f"
            // stays "%2f". This keeps an escaped separator distinct from a literal one.
            if (!component && URIReservedSet.Contains(ch))
            {
                out.AppendString(escape, 3);
                continue;
            }
        }
        else
        {
            int n = 0;
            // Counts the leading one bits of the first byte, which in UTF-8 is the length of the
            // sequence. 0xE2 is 11100010, so n is 3. A continuation byte such as 0x82 gives 1 and
            // 0xF8 gives 5, and both are refused below.
            while (n < 8 && (b << n) & 0x80)
                ++n;
            if (n < 2 || n > 4) return false;
            char bytes[4] = {char(b)};
            for (int i = 1; i < n; ++i)
            {
                // The remaining bytes must follow directly as escapes of the form 10xxxxxx; a
                // plain character between them makes the text malformed.
                if (end - p < 3 || p[0] != '%') return false;
                int32_t c = ReadHex(p + 1, 2);
                if (c < 0 || (c & 0xC0) != 0x80) return false;
                bytes[i] = char(c);
                p += 3;
            }
            const char* q = bytes;
            ch = UTF8Util::DecodeNextChar(&q, bytes + n);
            if (ch == 0xFFFD || q != bytes + n) return false;
            if (ch > 0x10FFFF) return false;
        }
        if (ch > 0xFFFF)
        {
            // Supplementary characters are appended as two surrogates, the form EncodeURI joins
            // again. U+1F600 gives 0xD800 + 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00. The low
            // half needs no subtraction, because 0x10000 has its low ten bits clear.
            out.AppendChar(0xD800 + ((ch - 0x10000) >> 10));
            out.AppendChar(0xDC00 + (ch & 0x3FF));
        }
        else if (ch == 0)
        {
            out.AppendString("", 1); // AppendChar would drop the NUL
        }
        else
            out.AppendChar(ch);
    }
    return true;
}

// The order of the tests decides the form. The set comes first, then everything below 256 takes
// one %XX whatever utf8Bytes says, so U+00E9 is %E9 in both modes. The flag matters only from
// U+0100 up: U+20AC is %E2%82%AC with it and %u20AC without.
void EscapeBySet(const char* data, size_t size, StringBuffer& out, const CharSet& set, bool utf8Bytes)
{
    const char* p = data;
    const char* end = data + size;
    while (p < end)
    {
        uint32_t ch = DecodeChar(&p, end);
        if (set.Contains(ch))
        {
            char c = char(ch);
            out.AppendString(&c, 1);
        }
        else if (ch < 256)
            AppendByteEscape(out, ch);
        else if (utf8Bytes)
            AppendUTF8Escapes(out, ch);
        else if (ch > 0x10FFFF)
            AppendUnitEscape(out, 0xFFFD);
        else if (ch > 0xFFFF)
        {
            // U+1F600 comes out as %uD83D%uDE00, which UnescapeScript turns back into one code
            // point.
            AppendUnitEscape(out, 0xD800 + ((ch - 0x10000) >> 10));
            AppendUnitEscape(out, 0xDC00 + (ch & 0x3FF));
        }
        else
            AppendUnitEscape(out, ch);
    }
}

// This set keeps '+' and '/' but not the space: "a+b c" gives "a+b%20c".
void EscapeScript(const char* data, size_t size, StringBuffer& out, bool utf8Bytes)
{
    EscapeBySet(data, size, out, ScriptEscapeSet, utf8Bytes);
}

// Keeps the URI marks such as '-' and '.', so the name "a-b.c" passes unchanged, unlike in a
// value.
void EscapeURLVariableName(const char* data, size_t size, StringBuffer& out, bool utf8Bytes)
{
    EscapeBySet(data, size, out, URIUnreservedSet, utf8Bytes);
}

// Besides letters and digits only '@' and '_' stay, so the value "a-b.c" becomes "a%2Db%2Ec".
void EscapeURLVariableValue(const char* data, size_t size, StringBuffer& out, bool utf8Bytes)
{
    EscapeBySet(data, size, out, URLVariableValueSet, utf8Bytes);
}

// Each %XX is a code point of its own and is not gathered into UTF-8 sequences: "%C3%A9" gives
// U+00C3 and U+00A9, where DecodeURI gives U+00E9.
bool UnescapeScript(const char* data, size_t size, StringBuffer& out)
{
    const char* p = data;
    const char* end = data + size;
    while (p < end)
    {
        p = CopyPlainRun(p, end, out);
        if (p >= end) break;
        uint32_t ch;
        // 'u' is not a hex digit, so this test cannot take a valid %XX for the long form.
        if (end - p >= 2 && p[1] == 'u')
        {
            if (end - p < 6) return false;
            int32_t unit = ReadHex(p + 2, 4);
            if (unit < 0) return false;
            p += 6;
            ch = uint32_t(unit);
            // A high surrogate followed by an escaped low one is one character.
            if (IsHighSurrogate(ch) && end - p >= 6 && p[0] == '%' && p[1] == 'u')
            {
                // Looks ahead without moving p. When the second unit is not a low surrogate or not
                // hexadecimal, the high one is appended alone and the next turn of the loop judges
                // the second escape by itself.
                int32_t low = ReadHex(p + 2, 4);
                if (low >= 0 && IsLowSurrogate(uint32_t(low)))
                {
                    ch = 0x10000 + (ch - 0xD800) * 1024 + (uint32_t(low) - 0xDC00);
                    p += 6;
                }
            }
        }
        else
        {
            if (end - p < 3) return false;
            int32_t b = ReadHex(p + 1, 2);
            if (b < 0) return false;
            p += 3;
            ch = uint32_t(b);
        }
        // As in DecodeURI, a decoded NUL goes in with an explicit length so that it is kept; the
        // byte form Unescape leaves it out.
        if (ch == 0)
            out.AppendString("", 1);
        else
            out.AppendChar(ch);
    }
    return true;
}

void Escape(const char* data, size_t size, String& out)
{
    EscapeBytes(data, size, out);
}

void Escape(const char* data, size_t size, StringBuffer& out)
{
    EscapeBytes(data, size, out);
}

void Unescape(const char* data, size_t size, String& out)
{
    UnescapeBytes(data, size, out);
}

void Unescape(const char* data, size_t size, StringBuffer& out)
{
    UnescapeBytes(data, size, out);
}

// Takes a code point, not a byte, so callers must decode first. 0x09 to 0x0D covers tab, line
// feed, vertical tab, form feed and carriage return.
bool IsWhiteSpace(uint32_t ch)
{
    return ch == 0x20 || (ch >= 0x09 && ch <= 0x0D) || (ch >= 0x2000 && ch <= 0x200B) || ch == 0x2028 ||
           ch == 0x2029 || ch == 0x205F || ch == 0x3000;
}

// Counts characters, not bytes: a leading U+3000 takes three bytes and counts as one. The result
// is therefore no byte offset; SkipWhiteSpace gives that.
unsigned CountLeadingWhiteSpace(const String& text)
{
    const char* p = text.ToCStr();
    const char* end = p + text.GetSize();
    unsigned n = 0;
    while (p < end && IsWhiteSpace(DecodeChar(&p, end)))
        ++n;
    return n;
}

const char* SkipWhiteSpace(const char* data, size_t size)
{
    const char* p = data;
    const char* end = data + size;
    while (p < end)
    {
        // DecodeChar moves p past the character it reads, so its start is saved to be returned
        // when it is not white space.
        const char* start = p;
        if (!IsWhiteSpace(DecodeChar(&p, end))) return start;
    }
    return end;
}

} // namespace ASUtils

// ---- numbers ----

double NumberUtil::NaN()
{
    // A fixed quiet NaN pattern with the sign bit set, copied in as bits so that the result is the
    // same on each call.
    uint64_t bits = 0xFFF8000000000000ull;
    double x;
    std::memcpy(&x, &bits, sizeof(x));
    return x;
}

double NumberUtil::POSITIVE_INFINITY()
{
    return HUGE_VAL;
}

double NumberUtil::NEGATIVE_INFINITY()
{
    return -HUGE_VAL;
}

namespace
{
uint64_t Bits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// Length of the decimal number at p: [+-] digits [. digits] [(e|E) [+-] digits], at least one digit
// in the mantissa; 0 when there is none. Only this prefix is handed to the C library, so its other
// forms (hexadecimal, "inf", "nan") never count and the read stays inside the range.
size_t DecimalPrefix(const char* p, size_t n)
{
    // i ends on the last position that still forms a number: "5." gives 2, "." gives 0 and "1e+"
    // gives 1.
    size_t i = 0;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9')
        ++i, ++digits;
    if (i < n && p[i] == '.')
    {
        ++i;
        while (i < n && p[i] >= '0' && p[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < n && (p[i] == 'e' || p[i] == 'E'))
    {
        // The exponent is scanned with a separate index and accepted only when it has a digit, so
        // in "12em" the number ends after "12".
        size_t j = i + 1;
        if (j < n && (p[j] == '+' || p[j] == '-')) ++j;
        size_t expDigits = 0;
        while (j < n && p[j] >= '0' && p[j] <= '9')
            ++j, ++expDigits;
        if (expDigits) i = j;
    }
    return i;
}
} // namespace

// NaN has all exponent bits set and a non-zero fraction; an infinity has the same exponent with a
// zero fraction.
bool NumberUtil::IsNaN(double x)
{
    uint64_t b = Bits(x);
    return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull) != 0;
}

// Compares bits because the == operator treats -0.0 and 0.0 as equal.
bool NumberUtil::IsNEGATIVE_ZERO(double x)
{
    return Bits(x) == 0x8000000000000000ull;
}

bool NumberUtil::IsPOSITIVE_ZERO(double x)
{
    return Bits(x) == 0;
}

// Reads the longest number at the start and ignores what follows. For "  -12.5e3x" *pos is 2 after
// the blanks, the prefix has 7 characters, and the result is -12500 with *pos at 9. When no number
// is found *pos stays after the white space.
double NumberUtil::StringToNumber(const char* text, unsigned size, unsigned* pos)
{
    *pos = unsigned(ASUtils::SkipWhiteSpace(text, size) - text);
    const char* p = text + *pos;
    size_t left = size - *pos;
    if (left == 0) return NaN();
    if (left >= 2)
    {
        // The length is tested before each comparison, because the text need not end in a NUL.
        // Text after the word is allowed, as after a decimal number.
        if (left >= 9 && std::memcmp(p, "+Infinity", 9) == 0)
        {
            *pos += 9;
            return POSITIVE_INFINITY();
        }
        if (left >= 9 && std::memcmp(p, "-Infinity", 9) == 0)
        {
            *pos += 9;
            return NEGATIVE_INFINITY();
        }
        if (left >= 8 && std::memcmp(p, "Infinity", 8) == 0)
        {
            *pos += 8;
            return POSITIVE_INFINITY();
        }
    }
    size_t n = DecimalPrefix(p, left);
    if (n == 0) return NaN();

    // The conversion needs a terminated string, which the input range does not promise, so the
    // prefix is copied. Up to 127 characters fit here beside the NUL; longer ones take a heap
    // block, and a failed allocation reads as NaN.
    char local[128];
    char* copy = local;
    if (n >= sizeof(local))
    {
        copy = static_cast<char*>(Memory::Alloc(n + 1));
        if (!copy) return NaN();
    }
    std::memcpy(copy, p, n);
    copy[n] = 0;
    char* stop = copy;
    double x = Std::StringToDouble(copy, &stop);
    *pos += unsigned(stop - copy);
    if (copy != local) Memory::Free(copy);
    return stop == copy ? NaN() : x;
}

namespace
{
// Exact value, rounded to nearest even at 53 bits, of digits in a power-of-two radix.
double ParsePow2Digits(const char* p, const char* end, unsigned radix, unsigned bitsPerDigit)
{
    while (p < end && NumberUtil::DigitValue(*p) == 0)
        ++p;
    uint64_t mantissa = 0;
    int kept = 0;      // significant bits in the mantissa
    int extraBits = 0; // bits after the kept ones
    bool roundBit = false;
    bool sticky = false;
    for (; p < end; ++p)
    {
        int d = NumberUtil::DigitValue(*p);
        if (d < 0 || unsigned(d) >= radix) break;
        for (int b = int(bitsPerDigit) - 1; b >= 0; --b)
        {
            unsigned bit = (unsigned(d) >> b) & 1;
            // Counting starts at the first one bit, so that all 53 places hold significant bits:
            // hexadecimal "1" is 0001 and adds one bit, not four.
            if (kept == 0 && !bit) continue; // leading zero bits of the first digit
            if (kept < 53)
            {
                mantissa = mantissa * 2 + bit;
                ++kept;
            }
            else
            {
                // The first bit beyond the 53 is the half-way bit. Later ones matter only in
                // whether one of them is set, which sticky records.
                if (extraBits == 0)
                    roundBit = bit;
                else if (bit)
                    sticky = true;
                ++extraBits;
            }
        }
    }
    // Rounds up above half, and at exactly half only when the mantissa is odd. Hexadecimal
    // 20000000000001 is 2^53 + 1, a tie with an even mantissa, and gives 2^53; 20000000000003 is a
    // tie with an odd one and gives 2^53 + 4.
    if (roundBit && ((mantissa & 1) || sticky)) ++mantissa;
    return std::ldexp(double(mantissa), extraBits);
}
} // namespace

// Reads as many digits as the radix allows and leaves *pos on the first character not used: "12px"
// gives 12 with *pos at 2. With radix 0 a leading zero does not mean octal, so "010" is 10, while
// "-0x10" is -16.
double NumberUtil::ParseInt(const char* text, unsigned size, unsigned radix, unsigned* pos)
{
    bool prefixAllowed = false;
    if (radix == 0)
    {
        radix = 10;
        prefixAllowed = true;
    }
    else if (radix < 2 || radix > 36)
    {
        *pos = 0;
        return NaN();
    }
    else if (radix == 16)
        prefixAllowed = true;

    *pos = unsigned(ASUtils::SkipWhiteSpace(text, size) - text);
    // Only a blank text answers 0. A sign with no digit after it reaches the count test below and
    // gives NaN.
    if (*pos >= size) return 0;
    double sign = 1;
    if (text[*pos] == '-')
    {
        sign = -1;
        ++*pos;
    }
    else if (text[*pos] == '+')
        ++*pos;

    // The prefix is taken before a digit is seen, so "0xg" gives NaN with *pos at 2 instead of
    // reading the "0".
    if (prefixAllowed && size - *pos >= 2 && text[*pos] == '0' &&
        (text[*pos + 1] == 'x' || text[*pos + 1] == 'X'))
    {
        *pos += 2;
        radix = 16;
        if (*pos >= size) return NaN();
    }

    // Kept for a second pass: the loop moves *pos, and ParsePow2Digits needs the same digits from
    // their start.
    const char* digits = text + *pos;
    double value = 0;
    unsigned count = 0;
    while (*pos < size)
    {
        int d = DigitValue(text[*pos]);
        if (d < 0 || unsigned(d) >= radix) break;
        value = value * radix + d;
        ++*pos;
        ++count;
    }
    if (count == 0) return NaN();

    // Above 2^53 the running sum has lost bits; powers of two can be read exactly.
    if (value >= 9007199254740992.0 && (radix == 2 || radix == 8 || radix == 16))
        value = ParsePow2Digits(digits, text + *pos, radix, radix == 2 ? 1 : radix == 8 ? 3 : 4);
    return sign * value;
}

namespace
{
// Entry p - 1 holds precision p. ToString limits p to 14, the length of the table.
const char* const PrecisionFormats[14] = {"%.1g", "%.2g", "%.3g",  "%.4g",  "%.5g",  "%.6g",  "%.7g",
                                          "%.8g", "%.9g", "%.10g", "%.11g", "%.12g", "%.13g", "%.14g"};

// Cuts the text to fit and terminates it. With size 0 there is no room even for the NUL, so a
// constant empty string is returned and the buffer stays untouched.
const char* CopyText(const char* text, char* buffer, size_t size)
{
    if (size == 0) return "";
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return buffer;
}

// The ECMAScript ToInt32 of a finite value.
int32_t WrapToInt32(double x)
{
    double t = std::trunc(x);
    if (t >= -2147483648.0 && t <= 2147483647.0) return int32_t(t);
    // fmod keeps the sign of t, so a negative remainder is moved up into 0 to 2^32 - 1 before the
    // cast. -2147483649 becomes 2147483647, and 4294967295 becomes -1.
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return int32_t(uint32_t(m));
}
} // namespace

// The caller must use the returned pointer, not the buffer: the integer paths start inside it. 42
// with 64 bytes starts at offset 61.
const char* NumberUtil::ToString(double x, char* buffer, size_t size, int radix)
{
    const char* format = "%.14g";
    if (radix == 0) radix = 10;
    if (radix < 0)
    {
        int precision = -radix > 14 ? 14 : -radix;
        format = PrecisionFormats[precision - 1];
        radix = 10;
    }
    if (IsNaN(x)) return CopyText("NaN", buffer, size);
    if (x == POSITIVE_INFINITY()) return CopyText("Infinity", buffer, size);
    if (x == NEGATIVE_INFINITY()) return CopyText("-Infinity", buffer, size);

    // The special values have to be gone by here, since fmod of an infinity is NaN and casting
    // that to an integer is undefined. The fraction is lost: 255.9 in radix 16 gives "ff".
    if (radix != 10) return IntToStringRadix(WrapToInt32(x), buffer, size, radix);
    // Only values inside the int32 range can be integral here.
    if (x >= -2147483648.0 && x <= 2147483647.0)
    {
        // The range test above keeps this cast defined. Integral values ignore the requested
        // precision, so 1234 with radix -1 is still "1234", and -0.0 prints as "0".
        int32_t i = int32_t(x);
        if (double(i) == x) return IntToString(i, buffer, size);
    }
    if (size == 0) return "";
    std::snprintf(buffer, size, format, x);
    // The C locale setting may make printf write a comma as the decimal separator. Script text
    // needs a point, so the first separator is replaced.
    for (char* c = buffer; *c; ++c)
    {
        if (*c == ',' || *c == '.')
        {
            *c = '.';
            break;
        }
    }
    return buffer;
}

const char* NumberUtil::IntToString(int value, char* buffer, size_t size)
{
    if (size == 0) return "";
    char* p = buffer + size - 1;
    *p = 0;
    // The magnitude as unsigned: INT_MIN has no positive int.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    // Runs at least once so that 0 gives "0". Digits are written from the lowest up, so in a
    // buffer that is too short the highest digits and the sign are what is lost.
    do
    {
        if (p == buffer) return p;
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0 && p > buffer) *--p = '-';
    return p;
}

// Radices 2, 8 and 16 show the two's complement bits without a sign: -1 gives "ffffffff" in radix
// 16 and "37777777777" in radix 8. Other radices fall back to signed decimal.
const char* NumberUtil::IntToStringRadix(int value, char* buffer, size_t size, int radix)
{
    if (radix != 2 && radix != 8 && radix != 16) return IntToString(value, buffer, size);
    if (size == 0) return "";
    static const char LowerHex[] = "0123456789abcdef";
    char* p = buffer + size - 1;
    *p = 0;
    uint32_t u = uint32_t(value);
    if (radix == 2)
    {
        // Every bit is written; the text starts at the highest one.
        const char* highest = nullptr;
        // For 5 the lowest bits 1, 0, 1 are written backwards, followed by zeros; highest stays on
        // the last one written, so the result reads "101".
        for (int bit = 0; bit < 32 && p > buffer; ++bit)
        {
            *--p = char('0' + ((u >> bit) & 1));
            if ((u >> bit) & 1) highest = p;
        }
        if (highest) return highest;
        // No bit was set: the result is the last "0" written, or the empty text when the buffer
        // held only the NUL.
        return p == buffer + size - 1 ? p : buffer + size - 2;
    }
    const unsigned shift = radix == 16 ? 4 : 3;
    const uint32_t mask = radix - 1;
    do
    {
        if (p == buffer) return p;
        *--p = LowerHex[u & mask];
        u >>= shift;
    } while (u);
    return p;
}

// Knows no radix, so ParseInt and ParsePow2Digits compare the result with theirs: '8' is 8 here
// but ends an octal number.
int NumberUtil::DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

} // namespace Lodestone::Fx

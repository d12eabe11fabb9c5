#pragma once
// The text and number routines behind the script engines' global functions and conversions: URI
// encoding and decoding, the escape and unescape families, the script white-space rule, text to
// number and number to text.
//
// They work on UTF-8 byte ranges and never read past the size given; texts may hold NUL bytes. Every
// hexadecimal digit they write is upper-case, except IntToStringRadix with radix 16.
// Errors: the URI and unescape routines answer false on malformed input and leave what they wrote so
// far in the output; the number readers never fail: NaN means no number, *pos what was used.
// Threading: no state; any thread.
#include <cstddef>
#include <cstdint>

namespace Lodestone
{
class String;
class StringBuffer;
} // namespace Lodestone

namespace Lodestone::Fx
{

// A set of ASCII characters; a code point of 128 or above is never in a set.
struct CharSet
{
    uint32_t Bits[4];

    constexpr bool Contains(uint32_t ch) const { return ch < 128 && (Bits[ch >> 5] >> (ch & 31)) & 1; }
};

namespace ASUtils
{

constexpr CharSet MakeCharSet(const char* members)
{
    CharSet set{};
    for (; *members; ++members)
    {
        unsigned c = static_cast<unsigned char>(*members);
        set.Bits[c >> 5] |= 1u << (c & 31);
    }
    return set;
}

#define LS_FX_ALNUM "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
inline constexpr CharSet URIUnreservedSet = MakeCharSet(LS_FX_ALNUM "-_.!~*'()");
inline constexpr CharSet URIReservedSet = MakeCharSet("#$&+,/:;=?@");
inline constexpr CharSet ScriptEscapeSet = MakeCharSet(LS_FX_ALNUM "@*_+-./");
inline constexpr CharSet URLVariableValueSet = MakeCharSet(LS_FX_ALNUM "@_");
inline constexpr CharSet AS2EscapeSet = MakeCharSet(LS_FX_ALNUM);
#undef LS_FX_ALNUM

// False on a lone or unpaired surrogate.
bool EncodeURI(const char* data, size_t size, StringBuffer& out, bool component);
// False on a malformed escape or an escaped sequence that is not UTF-8. Unless component, escapes of
// reserved characters stay as written.
bool DecodeURI(const char* data, size_t size, StringBuffer& out, bool component);

// Characters in the set stay; others below 256 become %XX; above, with utf8Bytes each UTF-8 byte
// becomes %XX, without the UTF-16 units become %uXXXX (a surrogate pair above U+FFFF).
void EscapeBySet(const char* data, size_t size, StringBuffer& out, const CharSet& set, bool utf8Bytes);
void EscapeScript(const char* data, size_t size, StringBuffer& out, bool utf8Bytes);
void EscapeURLVariableName(const char* data, size_t size, StringBuffer& out, bool utf8Bytes);
void EscapeURLVariableValue(const char* data, size_t size, StringBuffer& out, bool utf8Bytes);
// Decodes %XX (a code point up to U+00FF) and %uXXXX (a UTF-16 unit; a surrogate pair becomes one
// code point). False on any other "%".
bool UnescapeScript(const char* data, size_t size, StringBuffer& out);

// The byte forms (the older script language's, and escapeMultiByte's under useCodePage): every byte
// outside A-Z, a-z, 0-9 becomes %XX; an escape with a non-hex digit is dropped with its two
// characters, a "%" with fewer than two bytes after it ends the text, and %00 adds nothing.
void Escape(const char* data, size_t size, String& out);
void Escape(const char* data, size_t size, StringBuffer& out);
void Unescape(const char* data, size_t size, String& out);
void Unescape(const char* data, size_t size, StringBuffer& out);

bool IsWhiteSpace(uint32_t codePoint);
unsigned CountLeadingWhiteSpace(const String& text);
// The first byte that does not begin a white-space character (data + size when all are).
const char* SkipWhiteSpace(const char* data, size_t size);

} // namespace ASUtils

class NumberUtil
{
public:
    static double NaN();
    static double POSITIVE_INFINITY();
    static double NEGATIVE_INFINITY();
    static double POSITIVE_ZERO() { return 0.0; }
    static double MAX_VALUE() { return 1.7976931348623157e308; }
    static double MIN_VALUE() { return 2.2250738585072014e-308; }
    static bool IsNaN(double x);
    static bool IsNEGATIVE_ZERO(double x);
    static bool IsPOSITIVE_ZERO(double x);

    // parseFloat: leading white space, "Infinity" with an optional sign, or a decimal number.
    static double StringToNumber(const char* text, unsigned size, unsigned* pos);
    // parseInt: radix 0 is 10 with a "0x" prefix allowed; outside 2-36 NaN; a blank text 0.
    static double ParseInt(const char* text, unsigned size, unsigned radix, unsigned* pos);

    // Radix 10 (or 0): integral int32 values as integers, others "%.14g"; a negative radix -p is
    // radix 10 with precision p (at most 14). Radices 2, 8 and 16 format the value wrapped to 32 bits;
    // other radices its wrapped decimal form. The callers give 64 bytes.
    static const char* ToString(double x, char* buffer, size_t size, int radix);
    // Built backwards from a NUL at the buffer's end; the result points into the buffer.
    static const char* IntToString(int value, char* buffer, size_t size);
    static const char* IntToStringRadix(int value, char* buffer, size_t size, int radix);
    // 0-9 for digits, 10-35 for letters of either case, -1 otherwise.
    static int DigitValue(char c);
};

} // namespace Lodestone::Fx

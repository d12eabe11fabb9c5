// The text of a Number, on its own: the conformance harness tells number-text differences apart by
// it without the rest of the machine.
#include "fx/as3/vm/Conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// The digit that closes a full-precision fixed text after a run of zeros is formatting noise
// ("2.300000000000001"); texts with fewer digits are kept as they are.
size_t DropNoiseDigit(char* text, size_t length, int precision)
{
    const char* dot = std::strchr(text, '.');
    if (!dot) return length;
    int significant = 0;
    bool leading = true;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++significant;
    }
    if (significant < precision) return length;
    const size_t last = length - 1;
    if (text[last] < '1' || text[last] > '9') return length;
    size_t j = last;
    while (j > 0 && text[j - 1] == '0')
        --j;
    // At least three zeros, and a non-zero fraction digit before them.
    if (last - j < 3 || j == 0) return length;
    const size_t keep = j - 1;
    if (text + keep <= dot || text[keep] < '1' || text[keep] > '9') return length;
    text[keep + 1] = 0;
    return keep + 1;
}

} // namespace

size_t NumberToString(char* buffer, size_t size, double x)
{
    // The range test comes first: converting an out-of-range double to int is undefined.
    if (x >= -2147483648.0 && x <= 2147483647.0 && x == double(int32_t(x)))
    {
        auto [end, ec] = std::to_chars(buffer, buffer + size - 1, int32_t(x));
        (void)ec;
        *end = 0;
        return size_t(end - buffer);
    }
    const char* special = nullptr;
    if (std::isnan(x))
        special = "NaN";
    else if (std::isinf(x))
        special = x > 0 ? "Infinity" : "-Infinity";
    if (special)
    {
        const size_t n = std::strlen(special);
        std::memcpy(buffer, special, n + 1);
        return n;
    }

    const double a = std::fabs(x);
    int precision = 16;
    if (a >= 1e16 && a < 1e21)
    {
        precision = 17;
        for (double limit = 1e17; a >= limit && precision < 21; limit *= 10)
            ++precision;
    }
    char formatted[48];
    std::snprintf(formatted, sizeof(formatted), "%.*g", precision, x);

    char* out = buffer;
    char* const outEnd = buffer + size - 1;
    const char* p = formatted;
    int exponent = 0;
    bool hasExponent = false;
    char mantissa[48];
    size_t mantissaSize = 0;
    bool negative = false;
    for (; *p && out < outEnd; ++p)
    {
        char c = *p == ',' ? '.' : *p;
        if (c == 'e' || c == 'E')
        {
            hasExponent = true;
            const char* e = p + 1;
            const bool minus = *e == '-';
            if (*e == '-' || *e == '+') ++e;
            exponent = std::atoi(e);
            if (minus) exponent = -exponent;
            break;
        }
        if (c == '-' && out == buffer)
            negative = true;
        else if (c >= '0' && c <= '9')
            mantissa[mantissaSize++] = c;
        *out++ = c;
    }
    if (hasExponent && exponent <= -1 && exponent >= -6)
    {
        out = buffer;
        if (negative) *out++ = '-';
        *out++ = '0';
        *out++ = '.';
        for (int i = 1; i < -exponent; ++i)
            *out++ = '0';
        std::memcpy(out, mantissa, mantissaSize);
        out += mantissaSize;
        hasExponent = false;
    }
    else if (hasExponent)
    {
        char digits[8];
        const int n = std::snprintf(digits, sizeof(digits), "e%c%d", exponent < 0 ? '-' : '+',
                                    exponent < 0 ? -exponent : exponent);
        std::memcpy(out, digits, size_t(n));
        out += n;
    }
    *out = 0;
    size_t length = size_t(out - buffer);
    if (!hasExponent) length = DropNoiseDigit(buffer, length, precision);
    return length;
}

} // namespace Lodestone::Fx::AS3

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

    // Shortest digits that read back as the same number, laid out as ECMAScript's Number to
    // String: fixed below 1e21, exponent form for larger and for values under 1e-6.
    char sci[40];
    const auto r = std::to_chars(sci, sci + sizeof(sci), x, std::chars_format::scientific);
    *r.ptr = 0;
    const char* p = sci;
    bool negative = false;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    char digits[24];
    int k = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && k < int(sizeof(digits))) digits[k++] = *p;
    const int n = (*p == 'e' ? std::atoi(p + 1) : 0) + 1; // decimal point position
    char* out = buffer;
    char* const outEnd = buffer + size - 1;
    auto put = [&](char c) {
        if (out < outEnd) *out++ = c;
    };
    if (negative) put('-');
    if (k <= n && n <= 21)
    {
        for (int i = 0; i < k; ++i) put(digits[i]);
        for (int i = k; i < n; ++i) put('0');
    }
    else if (0 < n && n <= 21)
    {
        for (int i = 0; i < n; ++i) put(digits[i]);
        put('.');
        for (int i = n; i < k; ++i) put(digits[i]);
    }
    else if (-6 < n && n <= 0)
    {
        put('0');
        put('.');
        for (int i = 0; i < -n; ++i) put('0');
        for (int i = 0; i < k; ++i) put(digits[i]);
    }
    else
    {
        // Large values keep at most 15 digits, cut rather than rounded (1.79769313486231e+308).
        if (n > 21 && k > 15)
        {
            k = 15;
            while (k > 1 && digits[k - 1] == '0')
                --k;
        }
        put(digits[0]);
        if (k > 1)
        {
            put('.');
            for (int i = 1; i < k; ++i) put(digits[i]);
        }
        char e[8];
        const int m = std::snprintf(e, sizeof(e), "e%c%d", n - 1 < 0 ? '-' : '+', n - 1 < 0 ? 1 - n : n - 1);
        for (int i = 0; i < m; ++i) put(e[i]);
    }
    *out = 0;
    return size_t(out - buffer);
}

} // namespace Lodestone::Fx::AS3

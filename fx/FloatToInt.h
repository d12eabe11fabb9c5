#pragma once
// The numeric module both script engines share: float-to-integer conversion with the x86 truncating
// instructions' results, the modular ToInt32 wrap, saturating 64-bit arithmetic and the
// text-to-integer readers that behave as the C library's readers do with a 32-bit long.
//
// Truncation gives the type's minimum for NaN and for values outside the range (the "integer
// indefinite" value). Scripts observe these results, and a plain C++ cast of such a value is
// undefined behaviour: every double-to-integer step of the engines goes through this file.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Lodestone::Fx
{

constexpr int32_t TruncateToInt32(double v)
{
    // The bounds are exact doubles; NaN fails both comparisons.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

constexpr int64_t TruncateToInt64(double v)
{
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// The unsigned 64-bit conversion of the x86 code compilers emit for it: [0, 2^64) truncates, a
// negative value truncates as a signed 64-bit integer whose bits are taken, and NaN and 2^64 or more
// give 2^63.
constexpr uint64_t TruncateToUInt64(double v)
{
    if (v >= 0.0 && v < 18446744073709551616.0) return uint64_t(v);
    if (v < 0.0) return uint64_t(TruncateToInt64(v));
    return uint64_t(1) << 63;
}

// ECMAScript ToInt32: truncation inside the int range, otherwise floor(|x|) modulo 2^32 (taken on
// the double before any integer conversion), negated for negative x; NaN and infinities give 0.
// The uint conversion reads the same bits unsigned.
inline int32_t DoubleToInt32(double x)
{
    if (x > -2147483649.0 && x < 2147483648.0) return int32_t(x);
    if (!std::isfinite(x)) return 0;
    double a = std::floor(std::fabs(x));
    if (a > 4294967295.0) a = std::fmod(a, 4294967296.0);
    uint32_t bits = uint32_t(a);
    if (x < 0) bits = 0u - bits;
    return int32_t(bits);
}

// 64-bit sums and products that stop at the type's limits instead of wrapping.
template <class T>
constexpr T SaturatingAdd(T a, T b)
{
    static_assert(std::is_integral_v<T> && sizeof(T) == 8, "64-bit integers");
    T r{};
    if (!__builtin_add_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<T>)
        return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    else
        return std::numeric_limits<T>::max();
}

template <class T>
constexpr T SaturatingMul(T a, T b)
{
    static_assert(std::is_integral_v<T> && sizeof(T) == 8, "64-bit integers");
    T r{};
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<T>)
        return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    else
        return std::numeric_limits<T>::max();
}

namespace Detail
{
constexpr int DigitOf(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// strtol/strtoul over a 32-bit long: blanks, a sign, base 0 (prefix "0x" for 16, "0" for 8, else
// 10) or 2 to 36, digits accumulated with saturation. *end is the text itself when no digit was
// read; a lone "0x" reads as the "0".
template <class R>
R ReadLong32(const char* text, const char** end, int base)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitOf(p[2]) < 16)
    {
        p += 2;
        base = 16;
    }
    else if (base == 0)
        base = p[0] == '0' ? 8 : 10;
    uint64_t magnitude = 0;
    const char* digits = p;
    if (base >= 2 && base <= 36)
    {
        for (int d; (d = DigitOf(*p)) < base; ++p)
            magnitude = SaturatingAdd<uint64_t>(SaturatingMul<uint64_t>(magnitude, uint64_t(base)), uint64_t(d));
    }
    if (end) *end = p == digits ? text : p;
    if (p == digits) return 0;
    if constexpr (std::is_signed_v<R>)
    {
        if (negative) return magnitude > 2147483648u ? INT32_MIN : R(-int64_t(magnitude));
        return magnitude > 2147483647u ? INT32_MAX : R(magnitude);
    }
    else
    {
        // As strtoul: an out-of-range magnitude saturates, a negative one is negated modulo 2^32.
        if (magnitude > 4294967295u) return UINT32_MAX;
        return negative ? R(0u - uint32_t(magnitude)) : R(magnitude);
    }
}
} // namespace Detail

// strtol with a 32-bit long: saturates at -2147483648 and 2147483647.
inline int32_t ReadLong32(const char* text, const char** end, int base)
{
    return Detail::ReadLong32<int32_t>(text, end, base);
}
// strtoul with a 32-bit unsigned long: saturates at 4294967295.
inline uint32_t ReadULong32(const char* text, const char** end, int base)
{
    return Detail::ReadLong32<uint32_t>(text, end, base);
}

} // namespace Lodestone::Fx

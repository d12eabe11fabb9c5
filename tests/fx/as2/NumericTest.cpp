/*
 * Pins the edges of the number conversions, the saturating arithmetic and the 32-bit text readers.
 * Each test stands alone and shares no state: tables pair an input with the exact answer expected
 * of each function, and a failing row prints its input.
 */
#include "fx/FloatToInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace Lodestone::Fx;

namespace
{

TEST(Numeric, TruncationAndWrap)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double Inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double X;
        int32_t Truncated;
        int32_t Wrapped;
    };
    // The two answers part once the truncated value leaves the int32 range: truncation gives
    // INT32_MIN, wrapping keeps the low 32 bits. So 4294967297, which is 2^32 + 1, wraps to 1, and
    // -2147483649 wraps to 2147483647. -2147483648.5 still truncates into range, so both agree on
    // it. 1e300 is a multiple of 2^32 and leaves 0.
    const Case cases[] = {
        {-1.5, -1, -1},
        {2147483647.9, 2147483647, 2147483647},
        {2147483648.0, INT32_MIN, INT32_MIN},
        {-2147483648.5, INT32_MIN, INT32_MIN},
        {-2147483649.0, INT32_MIN, 2147483647},
        {4294967297.0, INT32_MIN, 1},
        {1e300, INT32_MIN, 0},
        {-1e300, INT32_MIN, 0},
        {NaN, INT32_MIN, 0},
        {Inf, INT32_MIN, 0},
        {-Inf, INT32_MIN, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.Truncated, TruncateToInt32(c.X)) << c.X;
        EXPECT_EQ(c.Wrapped, DoubleToInt32(c.X)) << c.X;
    }
    EXPECT_EQ(INT64_MIN, TruncateToInt64(9223372036854775808.0));
    EXPECT_EQ(INT64_MIN, TruncateToInt64(NaN));
    // The sum is integer arithmetic giving -2^53, a value a double holds exactly, so no rounding
    // hides in this check.
    EXPECT_EQ(-9007199254740993LL + 1, TruncateToInt64(-9007199254740992.0));
}

TEST(Numeric, UnsignedTruncationTakesTheBitsOfNegativesAndTwoToThe63ForTheRest)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double Inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double X;
        uint64_t Truncated;
    };
    // Negative input is truncated as a signed 64-bit number and its bits reread: -1.5 becomes -1,
    // all bits set. NaN and values out of both ranges give 2^63.
    const Case cases[] = {
        {0.5, 0},
        {100.9, 100},
        {18446744073709549568.0, 18446744073709549568u}, // the largest double below 2^64
        {18446744073709551616.0, uint64_t(1) << 63},
        {1e300, uint64_t(1) << 63},
        {Inf, uint64_t(1) << 63},
        {NaN, uint64_t(1) << 63},
        {-1.0, UINT64_MAX},
        {-1.5, UINT64_MAX},
        {-9223372036854775808.0, uint64_t(1) << 63},
        {-1e300, uint64_t(1) << 63}, // out of the signed range: its minimum's bits
        {-Inf, uint64_t(1) << 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Truncated, TruncateToUInt64(c.X)) << c.X;
    // Compiles only while the function stays constexpr. UINT64_MAX times 1000 wraps modulo 2^64 to
    // 2^64 - 1000.
    static_assert(TruncateToUInt64(-1.0) * 1000 == 18446744073709550616u);
}

TEST(Numeric, SaturatingArithmetic)
{
    EXPECT_EQ(INT64_MAX, SaturatingAdd<int64_t>(INT64_MAX, 1));
    EXPECT_EQ(INT64_MIN, SaturatingAdd<int64_t>(INT64_MIN, -1));
    EXPECT_EQ(-3, SaturatingAdd<int64_t>(-1, -2));
    EXPECT_EQ(UINT64_MAX, SaturatingAdd<uint64_t>(UINT64_MAX, 1));
    // The true product is 2^63, one above INT64_MAX. The limit chosen follows the sign of the true
    // product, so the next line ends at INT64_MIN.
    EXPECT_EQ(INT64_MAX, SaturatingMul<int64_t>(INT64_MIN, -1));
    EXPECT_EQ(INT64_MIN, SaturatingMul<int64_t>(INT64_MAX, -2));
    EXPECT_EQ(INT64_MAX, SaturatingMul<int64_t>(-4000000000LL, -4000000000LL));
    EXPECT_EQ(UINT64_MAX, SaturatingMul<uint64_t>(uint64_t(1) << 40, uint64_t(1) << 40));
    EXPECT_EQ(42u, SaturatingMul<uint64_t>(6, 7));
}

TEST(Numeric, ReadersSaturateAsA32BitLong)
{
    struct Case
    {
        const char* Text;
        int Base;
        uint32_t Unsigned;
        int32_t Signed;
        int Used; // characters read; 0 when nothing was
    };
    // A minus sign negates modulo 2^32 for the unsigned reader: "-2147483649" gives 4294967296 -
    // 2147483649 = 2147483647. Digits past the limit are still consumed, so the 26-digit row uses
    // 26 characters. "0x" without a hex digit reads just the "0", and base 1 reads nothing.
    const Case cases[] = {
        {"0x1F", 0, 31, 31, 4},
        {"0x100000000", 0, 4294967295u, 2147483647, 11},
        {"4294967295", 10, 4294967295u, 2147483647, 10},
        {"4294967296", 10, 4294967295u, 2147483647, 10},
        {"99999999999999999999999999", 10, 4294967295u, 2147483647, 26},
        {"-1", 10, 4294967295u, -1, 2},
        {"-2147483649", 10, 2147483647u, INT32_MIN, 11},
        {"2147483648", 10, 2147483648u, 2147483647, 10},
        {"  +12x", 10, 12, 12, 5},
        {"010", 0, 8, 8, 3},
        {"019", 8, 1, 1, 2},
        {"0x", 0, 0, 0, 1},
        {"0xg", 16, 0, 0, 1},
        {"-", 10, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"zz", 36, 1295, 1295, 2},
        {"12", 1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const char* endU = nullptr;
        const char* endS = nullptr;
        EXPECT_EQ(c.Unsigned, ReadULong32(c.Text, &endU, c.Base)) << c.Text;
        EXPECT_EQ(c.Signed, ReadLong32(c.Text, &endS, c.Base)) << c.Text;
        EXPECT_EQ(c.Used, endU - c.Text) << c.Text;
        // Both readers must stop at the same character, even where one saturates and the other
        // does not.
        EXPECT_EQ(endU, endS) << c.Text;
    }
}

} // namespace

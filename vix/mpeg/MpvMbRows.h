/*
 * Holds variable-length codes as compile-time data: each row ties a bit string to the value it
 * decodes to and names the table it belongs to. The rows of all tables lie in one array, so a
 * reader must select on the table tag first: "011" is 2 as an address increment but 6, backward
 * plus pattern, as a B picture type. Within a table no code is the beginning of another, so a
 * match is unambiguous and the row order does not affect decoding. All-zero bits match no row in
 * any table, so a lookup needs a result for patterns without a code.
 */
#pragma once
// The macroblock-layer code rows of the MPEG video syntax, written as the standard prints them:
// address increment, macroblock type of P and B pictures (I and D types are one or two bits and
// need no table), motion code without its sign and coded block pattern. The lookup tables of both
// MPEG paths are derived from these rows at library start.
#include <array>
#include <cstdint>
#include <string_view>

// Keeps the code spaces apart, since codes are unique only within one table. The longest code has
// 11 digits for address increments, 6 for both type tables, 10 for motion codes and 9 for
// patterns, which sets how many bits a lookup must see.
enum class MpvMbTable : uint8_t
{
    // Values 34 and 35 are not distances and must be told apart before the value is added to an
    // address.
    AddressIncrement, // B.1: value 1-33, 34 stuffing, 35 escape
    // The row "01" has the pattern flag without forward or intra, so a missing motion flag does
    // not imply an intra macroblock.
    TypeP,            // B.2b: value = macroblock flags
    // Unlike in TypeP, every row here that is not intra names at least one prediction direction.
    TypeB,            // B.2c: value = macroblock flags
    // Magnitudes run from 0 to 16. With the sign bit a nonzero code takes one bit more than its
    // row shows, so up to 11.
    MotionCode,       // B.4: value = |motion_code|; a sign bit follows every code but 0
    // Block i is bit 5 - i: "111" gives 60, binary 111100, the four luma blocks without chroma.
    // Each value from 1 to 63 has one row and 0 has none.
    CodedPattern,     // B.3: value = cbp (block 0 is bit 5)
};

// Macroblock flags.
enum : int32_t
{
    // Intra rows carry neither the pattern flag nor a motion flag, so a test of the pattern flag
    // alone would miss their blocks.
    MPV_MB_INTRA = 0x01,
    // A coded block pattern follows in the stream only for types with this flag.
    MPV_MB_PATTERN = 0x02,
    // Appears in TypeB rows only; together with the forward flag it asks for the average of both
    // predictions.
    MPV_MB_BACKWARD = 0x04,
    MPV_MB_FORWARD = 0x08,
    // In the rows below it comes only beside intra or pattern, that is, with macroblocks that
    // carry coefficients.
    MPV_MB_QUANT = 0x10,
    // No row sets this bit. The type values end at 0x1E, so it can be combined with a decoded type
    // without a collision.
    MPV_MB_TYPE_INCLUDED = 0x20,
};

// Special results share the number space of the address increments and start right above the
// largest real one, 33.
enum : int32_t
{
    MPV_ADDR_STUFFING = 34,
    // Adds 33 to the increment still to come: an escape followed by "011" makes 33 + 2 = 35. That
    // sum is a real distance equal to this constant, so the test belongs on the single decoded
    // code, not on the running sum.
    MPV_ADDR_ESCAPE = 35,
    // No row holds this value, so it cannot be confused with a decoded code.
    MPV_ADDR_INVALID = 36,
};

struct MpvMbRow
{
    MpvMbTable table;
    // Views a string literal, so it stays valid for the whole program. The code length is the
    // number of digits, not size(): "0000 0101 11" has 12 characters but 10 bits.
    std::string_view code; // '0' and '1'; spaces group digits for reading
    // The int32_t enum constants need no cast, because brace initialisation accepts a narrowing
    // constant whose value fits; one above 32767 would not compile.
    int16_t value;
};

// The lambda runs at compile time and exists to give the short name T a scope of its own. Being
// inline, the array is one object shared by all sources that include the header.
inline constexpr auto mpvMbRows = [] {
    using T = MpvMbTable;
    // The element count is deduced, so rows can be added without changing a size; deduction needs
    // elements of one type, which is why each row spells out MpvMbRow.
    return std::array{
        // B.1
        MpvMbRow{T::AddressIncrement, "1", 1},
        MpvMbRow{T::AddressIncrement, "011", 2},
        MpvMbRow{T::AddressIncrement, "010", 3},
        MpvMbRow{T::AddressIncrement, "0011", 4},
        MpvMbRow{T::AddressIncrement, "0010", 5},
        MpvMbRow{T::AddressIncrement, "0001 1", 6},
        MpvMbRow{T::AddressIncrement, "0001 0", 7},
        MpvMbRow{T::AddressIncrement, "0000 111", 8},
        MpvMbRow{T::AddressIncrement, "0000 110", 9},
        MpvMbRow{T::AddressIncrement, "0000 1011", 10},
        MpvMbRow{T::AddressIncrement, "0000 1010", 11},
        MpvMbRow{T::AddressIncrement, "0000 1001", 12},
        MpvMbRow{T::AddressIncrement, "0000 1000", 13},
        MpvMbRow{T::AddressIncrement, "0000 0111", 14},
        MpvMbRow{T::AddressIncrement, "0000 0110", 15},
        MpvMbRow{T::AddressIncrement, "0000 0101 11", 16},
        MpvMbRow{T::AddressIncrement, "0000 0101 10", 17},
        MpvMbRow{T::AddressIncrement, "0000 0101 01", 18},
        MpvMbRow{T::AddressIncrement, "0000 0101 00", 19},
        MpvMbRow{T::AddressIncrement, "0000 0100 11", 20},
        MpvMbRow{T::AddressIncrement, "0000 0100 10", 21},
        MpvMbRow{T::AddressIncrement, "0000 0100 011", 22},
        MpvMbRow{T::AddressIncrement, "0000 0100 010", 23},
        MpvMbRow{T::AddressIncrement, "0000 0100 001", 24},
        MpvMbRow{T::AddressIncrement, "0000 0100 000", 25},
        MpvMbRow{T::AddressIncrement, "0000 0011 111", 26},
        MpvMbRow{T::AddressIncrement, "0000 0011 110", 27},
        MpvMbRow{T::AddressIncrement, "0000 0011 101", 28},
        MpvMbRow{T::AddressIncrement, "0000 0011 100", 29},
        MpvMbRow{T::AddressIncrement, "0000 0011 011", 30},
        MpvMbRow{T::AddressIncrement, "0000 0011 010", 31},
        MpvMbRow{T::AddressIncrement, "0000 0011 001", 32},
        MpvMbRow{T::AddressIncrement, "0000 0011 000", 33},
        MpvMbRow{T::AddressIncrement, "0000 0001 111", MPV_ADDR_STUFFING},
        MpvMbRow{T::AddressIncrement, "0000 0001 000", MPV_ADDR_ESCAPE},
        // B.2b
        MpvMbRow{T::TypeP, "1", MPV_MB_FORWARD | MPV_MB_PATTERN},
        MpvMbRow{T::TypeP, "01", MPV_MB_PATTERN},
        MpvMbRow{T::TypeP, "001", MPV_MB_FORWARD},
        MpvMbRow{T::TypeP, "0001 1", MPV_MB_INTRA},
        MpvMbRow{T::TypeP, "0001 0", MPV_MB_FORWARD | MPV_MB_PATTERN | MPV_MB_QUANT},
        MpvMbRow{T::TypeP, "0000 1", MPV_MB_PATTERN | MPV_MB_QUANT},
        MpvMbRow{T::TypeP, "0000 01", MPV_MB_INTRA | MPV_MB_QUANT},
        // B.2c
        MpvMbRow{T::TypeB, "10", MPV_MB_FORWARD | MPV_MB_BACKWARD},
        MpvMbRow{T::TypeB, "11", MPV_MB_FORWARD | MPV_MB_BACKWARD | MPV_MB_PATTERN},
        MpvMbRow{T::TypeB, "010", MPV_MB_BACKWARD},
        MpvMbRow{T::TypeB, "011", MPV_MB_BACKWARD | MPV_MB_PATTERN},
        MpvMbRow{T::TypeB, "0010", MPV_MB_FORWARD},
        MpvMbRow{T::TypeB, "0011", MPV_MB_FORWARD | MPV_MB_PATTERN},
        MpvMbRow{T::TypeB, "0001 1", MPV_MB_INTRA},
        MpvMbRow{T::TypeB, "0001 0", MPV_MB_FORWARD | MPV_MB_BACKWARD | MPV_MB_PATTERN | MPV_MB_QUANT},
        MpvMbRow{T::TypeB, "0000 11", MPV_MB_FORWARD | MPV_MB_PATTERN | MPV_MB_QUANT},
        MpvMbRow{T::TypeB, "0000 10", MPV_MB_BACKWARD | MPV_MB_PATTERN | MPV_MB_QUANT},
        MpvMbRow{T::TypeB, "0000 01", MPV_MB_INTRA | MPV_MB_QUANT},
        // B.4
        MpvMbRow{T::MotionCode, "1", 0},
        MpvMbRow{T::MotionCode, "01", 1},
        MpvMbRow{T::MotionCode, "001", 2},
        MpvMbRow{T::MotionCode, "0001", 3},
        MpvMbRow{T::MotionCode, "0000 11", 4},
        MpvMbRow{T::MotionCode, "0000 101", 5},
        MpvMbRow{T::MotionCode, "0000 100", 6},
        MpvMbRow{T::MotionCode, "0000 011", 7},
        MpvMbRow{T::MotionCode, "0000 0101 1", 8},
        MpvMbRow{T::MotionCode, "0000 0101 0", 9},
        MpvMbRow{T::MotionCode, "0000 0100 1", 10},
        MpvMbRow{T::MotionCode, "0000 0100 01", 11},
        MpvMbRow{T::MotionCode, "0000 0100 00", 12},
        MpvMbRow{T::MotionCode, "0000 0011 11", 13},
        MpvMbRow{T::MotionCode, "0000 0011 10", 14},
        MpvMbRow{T::MotionCode, "0000 0011 01", 15},
        MpvMbRow{T::MotionCode, "0000 0011 00", 16},
        // B.3
        MpvMbRow{T::CodedPattern, "111", 60},
        MpvMbRow{T::CodedPattern, "1101", 4},
        MpvMbRow{T::CodedPattern, "1100", 8},
        MpvMbRow{T::CodedPattern, "1011", 16},
        MpvMbRow{T::CodedPattern, "1010", 32},
        MpvMbRow{T::CodedPattern, "1001 1", 12},
        MpvMbRow{T::CodedPattern, "1001 0", 48},
        MpvMbRow{T::CodedPattern, "1000 1", 20},
        MpvMbRow{T::CodedPattern, "1000 0", 40},
        MpvMbRow{T::CodedPattern, "0111 1", 28},
        MpvMbRow{T::CodedPattern, "0111 0", 44},
        MpvMbRow{T::CodedPattern, "0110 1", 52},
        MpvMbRow{T::CodedPattern, "0110 0", 56},
        MpvMbRow{T::CodedPattern, "0101 1", 1},
        MpvMbRow{T::CodedPattern, "0101 0", 61},
        MpvMbRow{T::CodedPattern, "0100 1", 2},
        MpvMbRow{T::CodedPattern, "0100 0", 62},
        MpvMbRow{T::CodedPattern, "0011 11", 24},
        MpvMbRow{T::CodedPattern, "0011 10", 36},
        MpvMbRow{T::CodedPattern, "0011 01", 3},
        MpvMbRow{T::CodedPattern, "0011 00", 63},
        MpvMbRow{T::CodedPattern, "0010 111", 5},
        MpvMbRow{T::CodedPattern, "0010 110", 9},
        MpvMbRow{T::CodedPattern, "0010 101", 17},
        MpvMbRow{T::CodedPattern, "0010 100", 33},
        MpvMbRow{T::CodedPattern, "0010 011", 6},
        MpvMbRow{T::CodedPattern, "0010 010", 10},
        MpvMbRow{T::CodedPattern, "0010 001", 18},
        MpvMbRow{T::CodedPattern, "0010 000", 34},
        MpvMbRow{T::CodedPattern, "0001 1111", 7},
        MpvMbRow{T::CodedPattern, "0001 1110", 11},
        MpvMbRow{T::CodedPattern, "0001 1101", 19},
        MpvMbRow{T::CodedPattern, "0001 1100", 35},
        MpvMbRow{T::CodedPattern, "0001 1011", 13},
        MpvMbRow{T::CodedPattern, "0001 1010", 49},
        MpvMbRow{T::CodedPattern, "0001 1001", 21},
        MpvMbRow{T::CodedPattern, "0001 1000", 41},
        MpvMbRow{T::CodedPattern, "0001 0111", 14},
        MpvMbRow{T::CodedPattern, "0001 0110", 50},
        MpvMbRow{T::CodedPattern, "0001 0101", 22},
        MpvMbRow{T::CodedPattern, "0001 0100", 42},
        MpvMbRow{T::CodedPattern, "0001 0011", 15},
        MpvMbRow{T::CodedPattern, "0001 0010", 51},
        MpvMbRow{T::CodedPattern, "0001 0001", 23},
        MpvMbRow{T::CodedPattern, "0001 0000", 43},
        MpvMbRow{T::CodedPattern, "0000 1111", 25},
        MpvMbRow{T::CodedPattern, "0000 1110", 37},
        MpvMbRow{T::CodedPattern, "0000 1101", 26},
        MpvMbRow{T::CodedPattern, "0000 1100", 38},
        MpvMbRow{T::CodedPattern, "0000 1011", 29},
        MpvMbRow{T::CodedPattern, "0000 1010", 45},
        MpvMbRow{T::CodedPattern, "0000 1001", 53},
        MpvMbRow{T::CodedPattern, "0000 1000", 57},
        MpvMbRow{T::CodedPattern, "0000 0111", 30},
        MpvMbRow{T::CodedPattern, "0000 0110", 46},
        MpvMbRow{T::CodedPattern, "0000 0101", 54},
        MpvMbRow{T::CodedPattern, "0000 0100", 58},
        MpvMbRow{T::CodedPattern, "0000 0011 1", 31},
        MpvMbRow{T::CodedPattern, "0000 0011 0", 47},
        MpvMbRow{T::CodedPattern, "0000 0010 1", 55},
        MpvMbRow{T::CodedPattern, "0000 0010 0", 59},
        MpvMbRow{T::CodedPattern, "0000 0001 1", 27},
        MpvMbRow{T::CodedPattern, "0000 0001 0", 39},
    };
}();

/*
 * Provides a compile-time list that pairs bit strings with the values they decode to. Every row
 * carries a tag naming its lookup table, and the table builders scan the whole list and take the
 * rows whose tag matches. The builders place each code at the top of a fixed-width index and fill
 * all indices that begin with it. Codes under one tag must therefore never be prefixes of each
 * other, and their order does not matter. Coefficient rows also use the level field, while the
 * other rows leave it at 0.
 */
#pragma once
// The MPEG-2 code rows the MPEG-1 lists lack, written as the standard prints them: macroblock_type
// of every picture kind and scalability mode with the MPEG-2 flags, the coded_block_pattern code of
// an empty pattern, dmvector and DCT coefficients table one. The lookup tables of the MPEG-2 path are
// built from these rows and from the shared MPEG-1 rows (address increment, motion code, coded block
// pattern, DC sizes and coefficient table zero).
#include "vix/mpeg2/M2vVlc.h"

#include <array>
#include <cstdint>
#include <string_view>

enum class M2vRowTable : uint8_t
{
    // The longest code under a tag sets the index width of its table, here 2 bits. A longer row
    // would need a larger array, a wider fill and a wider peek in the slice decoder, all changed
    // together.
    TypeI,        // B.2
    TypeP,        // B.3
    TypeB,        // B.4
    TypeISpatial, // B.5
    TypePSpatial, // B.6
    // The longest of the type codes, with rows of up to 9 bits and so a table of 512 entries.
    TypeBSpatial, // B.7
    TypeSnr,      // B.8
    // Holds just the empty pattern. It is added to the same table as the shared rows, so its code
    // must not collide with any of theirs.
    CodedPattern, // B.9 rows beyond the MPEG-1 list
    // The three codes fill all four indices of the 2-bit table: 0 takes indices 0 and 1, 10 takes
    // 2 and 11 takes 3. No peeked value is left without a code.
    Dmvector,     // B.11
    // The longest row here has 13 bits, or 14 with its sign, which leaves the longer codes to the
    // rows taken from table zero.
    DctCoefOne,   // B.15 (codes without the sign bit; rows of 14 bits and more are table zero's)
};

// One code and its meaning. The row is a plain aggregate of constants, so the whole list can be
// built at compile time and needs no initialisation order.
struct M2vRow
{
    M2vRowTable table;
    // Views a string literal, which lives as long as the program, so rows can be copied freely.
    // Leading zeros are significant because the number of digits is the code length.
    std::string_view code; // '0' and '1'; spaces group digits for reading
    // Must fit in a signed byte, since the table entry stores only 8 bits of it. The type flags
    // together reach 0x7F, so they stay positive.
    int16_t value;         // flags, pattern or dmvector; the run for B.15
    // Holds the magnitude only. The builder creates the negative entry from the sign bit, so a row
    // with a negative level other than the escape marker would be wrong.
    int16_t level;         // B.15: level, 0 end of block, -127 escape
};

// The lambda runs at compile time and gives the short flag names a scope of their own, so they do
// not leak into files that include this header. Being inline, the list is one object shared by all
// of them.
inline constexpr auto m2vRows = [] {
    using T = M2vRowTable;
    constexpr int16_t Q = M2V_MB_QUANT, F = M2V_MB_FORWARD, B = M2V_MB_BACKWARD, P = M2V_MB_PATTERN,
                      I = M2V_MB_INTRA, W = M2V_MB_WEIGHT_CODE, C = M2V_MB_CLASS4;
    return std::array{
        // B.2
        M2vRow{T::TypeI, "1", I, 0},
        M2vRow{T::TypeI, "01", Q | I, 0},
        // B.3
        M2vRow{T::TypeP, "1", F | P, 0},
        M2vRow{T::TypeP, "01", P, 0},
        M2vRow{T::TypeP, "001", F, 0},
        M2vRow{T::TypeP, "0001 1", I, 0},
        M2vRow{T::TypeP, "0001 0", Q | F | P, 0},
        M2vRow{T::TypeP, "0000 1", Q | P, 0},
        M2vRow{T::TypeP, "0000 01", Q | I, 0},
        // B.4
        M2vRow{T::TypeB, "10", F | B, 0},
        M2vRow{T::TypeB, "11", F | B | P, 0},
        M2vRow{T::TypeB, "010", B, 0},
        M2vRow{T::TypeB, "011", B | P, 0},
        M2vRow{T::TypeB, "0010", F, 0},
        M2vRow{T::TypeB, "0011", F | P, 0},
        M2vRow{T::TypeB, "0001 1", I, 0},
        M2vRow{T::TypeB, "0001 0", Q | F | B | P, 0},
        M2vRow{T::TypeB, "0000 11", Q | F | P, 0},
        M2vRow{T::TypeB, "0000 10", Q | B | P, 0},
        M2vRow{T::TypeB, "0000 01", Q | I, 0},
        // B.5
        M2vRow{T::TypeISpatial, "1", I, 0},
        M2vRow{T::TypeISpatial, "01", Q | I, 0},
        M2vRow{T::TypeISpatial, "0011", P | C, 0},
        M2vRow{T::TypeISpatial, "0010", Q | P | C, 0},
        M2vRow{T::TypeISpatial, "0001", 0, 0},
        // B.6
        M2vRow{T::TypePSpatial, "10", F | P, 0},
        M2vRow{T::TypePSpatial, "011", F | P | W, 0},
        M2vRow{T::TypePSpatial, "0000 100", P, 0},
        M2vRow{T::TypePSpatial, "0001 11", P | W, 0},
        M2vRow{T::TypePSpatial, "0010", F, 0},
        M2vRow{T::TypePSpatial, "0000 111", I, 0},
        M2vRow{T::TypePSpatial, "0011", F | W, 0},
        M2vRow{T::TypePSpatial, "010", Q | F | P, 0},
        M2vRow{T::TypePSpatial, "0001 00", Q | P, 0},
        M2vRow{T::TypePSpatial, "0000 110", Q | I, 0},
        M2vRow{T::TypePSpatial, "11", Q | F | P | W, 0},
        M2vRow{T::TypePSpatial, "0001 01", Q | P | W, 0},
        M2vRow{T::TypePSpatial, "0001 10", W, 0},
        M2vRow{T::TypePSpatial, "0000 101", P | C, 0},
        M2vRow{T::TypePSpatial, "0000 010", Q | P | C, 0},
        M2vRow{T::TypePSpatial, "0000 011", C, 0},
        // B.7
        M2vRow{T::TypeBSpatial, "10", F | B, 0},
        M2vRow{T::TypeBSpatial, "11", F | B | P, 0},
        M2vRow{T::TypeBSpatial, "010", B, 0},
        M2vRow{T::TypeBSpatial, "011", B | P, 0},
        M2vRow{T::TypeBSpatial, "0010", F, 0},
        M2vRow{T::TypeBSpatial, "0011", F | P, 0},
        M2vRow{T::TypeBSpatial, "0001 10", B | W, 0},
        M2vRow{T::TypeBSpatial, "0001 11", B | P | W, 0},
        M2vRow{T::TypeBSpatial, "0001 00", F | W, 0},
        M2vRow{T::TypeBSpatial, "0001 01", F | P | W, 0},
        M2vRow{T::TypeBSpatial, "0000 110", I, 0},
        M2vRow{T::TypeBSpatial, "0000 111", Q | F | B | P, 0},
        M2vRow{T::TypeBSpatial, "0000 100", Q | F | P, 0},
        M2vRow{T::TypeBSpatial, "0000 101", Q | B | P, 0},
        M2vRow{T::TypeBSpatial, "0000 0100", Q | I, 0},
        M2vRow{T::TypeBSpatial, "0000 0101", Q | F | P | W, 0},
        M2vRow{T::TypeBSpatial, "0000 0110 0", Q | B | P | W, 0},
        M2vRow{T::TypeBSpatial, "0000 0111 0", C, 0},
        M2vRow{T::TypeBSpatial, "0000 0110 1", Q | P | C, 0},
        M2vRow{T::TypeBSpatial, "0000 0111 1", P | C, 0},
        // B.8
        M2vRow{T::TypeSnr, "1", P, 0},
        M2vRow{T::TypeSnr, "01", Q | P, 0},
        M2vRow{T::TypeSnr, "001", 0, 0},
        // B.9: the empty pattern (the other rows are the MPEG-1 list's)
        M2vRow{T::CodedPattern, "0000 0000 1", 0, 0},
        // B.11
        M2vRow{T::Dmvector, "0", 0, 0},
        M2vRow{T::Dmvector, "10", 1, 0},
        M2vRow{T::Dmvector, "11", -1, 0},
        // B.15
        M2vRow{T::DctCoefOne, "0110", 0, M2V_DCT_EOB},
        M2vRow{T::DctCoefOne, "0000 01", 0, M2V_DCT_ESCAPE},
        M2vRow{T::DctCoefOne, "10", 0, 1},
        M2vRow{T::DctCoefOne, "010", 1, 1},
        M2vRow{T::DctCoefOne, "110", 0, 2},
        M2vRow{T::DctCoefOne, "0010 1", 2, 1},
        M2vRow{T::DctCoefOne, "0111", 0, 3},
        M2vRow{T::DctCoefOne, "0011 1", 3, 1},
        M2vRow{T::DctCoefOne, "0001 10", 4, 1},
        M2vRow{T::DctCoefOne, "0011 0", 1, 2},
        M2vRow{T::DctCoefOne, "0001 11", 5, 1},
        M2vRow{T::DctCoefOne, "0000 110", 6, 1},
        M2vRow{T::DctCoefOne, "0000 100", 7, 1},
        M2vRow{T::DctCoefOne, "1110 0", 0, 4},
        M2vRow{T::DctCoefOne, "0000 111", 2, 2},
        M2vRow{T::DctCoefOne, "0000 101", 8, 1},
        M2vRow{T::DctCoefOne, "1111 000", 9, 1},
        M2vRow{T::DctCoefOne, "1110 1", 0, 5},
        M2vRow{T::DctCoefOne, "0001 01", 0, 6},
        M2vRow{T::DctCoefOne, "1111 001", 1, 3},
        M2vRow{T::DctCoefOne, "0010 0110", 3, 2},
        M2vRow{T::DctCoefOne, "1111 010", 10, 1},
        M2vRow{T::DctCoefOne, "0010 0001", 11, 1},
        M2vRow{T::DctCoefOne, "0010 0101", 12, 1},
        M2vRow{T::DctCoefOne, "0010 0100", 13, 1},
        M2vRow{T::DctCoefOne, "0001 00", 0, 7},
        M2vRow{T::DctCoefOne, "0010 0111", 1, 4},
        M2vRow{T::DctCoefOne, "1111 1100", 2, 3},
        M2vRow{T::DctCoefOne, "1111 1101", 4, 2},
        M2vRow{T::DctCoefOne, "0000 0010 0", 5, 2},
        M2vRow{T::DctCoefOne, "0000 0010 1", 14, 1},
        M2vRow{T::DctCoefOne, "0000 0011 1", 15, 1},
        M2vRow{T::DctCoefOne, "0000 0011 01", 16, 1},
        M2vRow{T::DctCoefOne, "1111 011", 0, 8},
        M2vRow{T::DctCoefOne, "1111 100", 0, 9},
        M2vRow{T::DctCoefOne, "0010 0011", 0, 10},
        M2vRow{T::DctCoefOne, "0010 0010", 0, 11},
        M2vRow{T::DctCoefOne, "0010 0000", 1, 5},
        M2vRow{T::DctCoefOne, "0000 0011 00", 2, 4},
        M2vRow{T::DctCoefOne, "0000 0001 1100", 3, 3},
        M2vRow{T::DctCoefOne, "0000 0001 0010", 4, 3},
        M2vRow{T::DctCoefOne, "0000 0001 1110", 6, 2},
        M2vRow{T::DctCoefOne, "0000 0001 0101", 7, 2},
        M2vRow{T::DctCoefOne, "0000 0001 0001", 8, 2},
        M2vRow{T::DctCoefOne, "0000 0001 1111", 17, 1},
        M2vRow{T::DctCoefOne, "0000 0001 1010", 18, 1},
        M2vRow{T::DctCoefOne, "0000 0001 1001", 19, 1},
        M2vRow{T::DctCoefOne, "0000 0001 0111", 20, 1},
        M2vRow{T::DctCoefOne, "0000 0001 0110", 21, 1},
        M2vRow{T::DctCoefOne, "1111 1010", 0, 12},
        M2vRow{T::DctCoefOne, "1111 1011", 0, 13},
        M2vRow{T::DctCoefOne, "1111 1110", 0, 14},
        M2vRow{T::DctCoefOne, "1111 1111", 0, 15},
        M2vRow{T::DctCoefOne, "0000 0000 1011 0", 1, 6},
        M2vRow{T::DctCoefOne, "0000 0000 1010 1", 1, 7},
        M2vRow{T::DctCoefOne, "0000 0000 1010 0", 2, 5},
        M2vRow{T::DctCoefOne, "0000 0000 1001 1", 3, 4},
        M2vRow{T::DctCoefOne, "0000 0000 1001 0", 5, 3},
        M2vRow{T::DctCoefOne, "0000 0000 1000 1", 9, 2},
        M2vRow{T::DctCoefOne, "0000 0000 1000 0", 10, 2},
        M2vRow{T::DctCoefOne, "0000 0000 1111 1", 22, 1},
        M2vRow{T::DctCoefOne, "0000 0000 1111 0", 23, 1},
        M2vRow{T::DctCoefOne, "0000 0000 1110 1", 24, 1},
        M2vRow{T::DctCoefOne, "0000 0000 1110 0", 25, 1},
        M2vRow{T::DctCoefOne, "0000 0000 1101 1", 26, 1},
    };
}();

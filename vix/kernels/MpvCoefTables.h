#pragma once
// The tables of the MPEG-1 block decoders, derived from the code rows: the first-stage table (128
// entries of run | level << 8 | length << 16, indexed by a look-ahead byte that begins with 0), the
// six long-code tables (run | level << 8, in code order), the DC masks and the four DC size tables
// (dct_dc_size << 4 | code length). The initialisers run once per process (repeated calls return at
// once); afterwards every table is read-only and shared by all contexts.
#include <array>
#include <cstdint>

struct MpvDecodeContext;

void mpvInitCoefTables();
void mpvInitDcSizeTables();
// Points the context's code-table fields at the library's copies (each at the table's first entry;
// the decoders subtract the index of the table's first code themselves).
void mpvInitContextTables(MpvDecodeContext* context);

struct MpvDcSizeTables
{
    const uint8_t* luma128;    // 7-bit index, sizes 0..8
    const uint8_t* chroma128;  // 7-bit index, sizes 0..8
    const uint8_t* luma1024;   // 10-bit index, sizes 0..11
    const uint8_t* chroma1024; // 10-bit index, sizes 0..11
};
// Null pointers before mpvInitDcSizeTables.
MpvDcSizeTables mpvGetDcSizeTables();

// The zigzag scan of ISO/IEC 11172-2: entry k is the natural position (8 * row + column) of scan
// index k.
inline constexpr std::array<int8_t, 64> mpvZigzagScan = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The default intra quantiser matrix in natural order.
inline constexpr std::array<uint8_t, 64> mpvDefaultIntraMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

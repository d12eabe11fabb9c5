#pragma once
// The variable-length code tables of the MPEG video syntax as one list of rows, written as the
// standard prints them (code bits without the sign bit). Every lookup table of the decoders, and the
// 256-way dispatch of the block decoders, is derived from these rows by the compiler (constexpr);
// nothing derived from them is committed as a file.
#include <array>
#include <cstdint>
#include <string_view>

enum class MpvVlcTable : uint8_t
{
    DcSizeLuma,   // B.12: dct_dc_size_luminance; value = size
    DcSizeChroma, // B.13: dct_dc_size_chrominance; value = size
    DctCoefZero,  // B.14: DCT coefficients, table zero; run and level, a sign bit follows
};

enum class MpvVlcKind : uint8_t
{
    Value,      // a size (B.12, B.13) or a run/level pair (B.14)
    FirstOnly,  // B.14's "1s": run 0 level 1 as the first coefficient of a non-intra block
    EndOfBlock, // B.14's "10"
    Escape,     // B.14's "0000 01"; run and level follow in fixed-length fields
};

struct MpvVlcRow
{
    MpvVlcTable table;
    std::string_view code; // '0' and '1' only; spaces group digits for reading
    MpvVlcKind kind;
    int16_t run; // the size for B.12 and B.13
    int16_t level;
};

namespace mpv_vlc_detail
{
constexpr MpvVlcRow luma(std::string_view code, int size)
{
    return {MpvVlcTable::DcSizeLuma, code, MpvVlcKind::Value, static_cast<int16_t>(size), 0};
}
constexpr MpvVlcRow chroma(std::string_view code, int size)
{
    return {MpvVlcTable::DcSizeChroma, code, MpvVlcKind::Value, static_cast<int16_t>(size), 0};
}
constexpr MpvVlcRow coef(std::string_view code, int run, int level)
{
    return {MpvVlcTable::DctCoefZero, code, MpvVlcKind::Value, static_cast<int16_t>(run),
            static_cast<int16_t>(level)};
}
constexpr MpvVlcRow special(std::string_view code, MpvVlcKind kind)
{
    return {MpvVlcTable::DctCoefZero, code, kind, 0, kind == MpvVlcKind::FirstOnly ? int16_t(1) : int16_t(0)};
}
} // namespace mpv_vlc_detail

inline constexpr auto mpvVlcRows = []
{
    using namespace mpv_vlc_detail;
    return std::array{
        // B.12
        luma("100", 0),
        luma("00", 1),
        luma("01", 2),
        luma("101", 3),
        luma("110", 4),
        luma("1110", 5),
        luma("1111 0", 6),
        luma("1111 10", 7),
        luma("1111 110", 8),
        luma("1111 1110", 9),
        luma("1111 1111 0", 10),
        luma("1111 1111 1", 11),
        // B.13
        chroma("00", 0),
        chroma("01", 1),
        chroma("10", 2),
        chroma("110", 3),
        chroma("1110", 4),
        chroma("1111 0", 5),
        chroma("1111 10", 6),
        chroma("1111 110", 7),
        chroma("1111 1110", 8),
        chroma("1111 1111 0", 9),
        chroma("1111 1111 10", 10),
        chroma("1111 1111 11", 11),
        // B.14
        special("10", MpvVlcKind::EndOfBlock),
        special("1", MpvVlcKind::FirstOnly),
        special("0000 01", MpvVlcKind::Escape),
        coef("11", 0, 1),
        coef("011", 1, 1),
        coef("0100", 0, 2),
        coef("0101", 2, 1),
        coef("0010 1", 0, 3),
        coef("0011 1", 3, 1),
        coef("0011 0", 4, 1),
        coef("0001 10", 1, 2),
        coef("0001 11", 5, 1),
        coef("0001 01", 6, 1),
        coef("0001 00", 7, 1),
        coef("0000 110", 0, 4),
        coef("0000 100", 2, 2),
        coef("0000 111", 8, 1),
        coef("0000 101", 9, 1),
        coef("0010 0110", 0, 5),
        coef("0010 0001", 0, 6),
        coef("0010 0101", 1, 3),
        coef("0010 0100", 3, 2),
        coef("0010 0111", 10, 1),
        coef("0010 0011", 11, 1),
        coef("0010 0010", 12, 1),
        coef("0010 0000", 13, 1),
        coef("0000 0010 10", 0, 7),
        coef("0000 0011 00", 1, 4),
        coef("0000 0010 11", 2, 3),
        coef("0000 0011 11", 4, 2),
        coef("0000 0010 01", 5, 2),
        coef("0000 0011 10", 14, 1),
        coef("0000 0011 01", 15, 1),
        coef("0000 0010 00", 16, 1),
        coef("0000 0001 1101", 0, 8),
        coef("0000 0001 1000", 0, 9),
        coef("0000 0001 0011", 0, 10),
        coef("0000 0001 0000", 0, 11),
        coef("0000 0001 1011", 1, 5),
        coef("0000 0001 0100", 2, 4),
        coef("0000 0001 1100", 3, 3),
        coef("0000 0001 0010", 4, 3),
        coef("0000 0001 1110", 6, 2),
        coef("0000 0001 0101", 7, 2),
        coef("0000 0001 0001", 8, 2),
        coef("0000 0001 1111", 17, 1),
        coef("0000 0001 1010", 18, 1),
        coef("0000 0001 1001", 19, 1),
        coef("0000 0001 0111", 20, 1),
        coef("0000 0001 0110", 21, 1),
        coef("0000 0000 1101 0", 0, 12),
        coef("0000 0000 1100 1", 0, 13),
        coef("0000 0000 1100 0", 0, 14),
        coef("0000 0000 1011 1", 0, 15),
        coef("0000 0000 1011 0", 1, 6),
        coef("0000 0000 1010 1", 1, 7),
        coef("0000 0000 1010 0", 2, 5),
        coef("0000 0000 1001 1", 3, 4),
        coef("0000 0000 1001 0", 5, 3),
        coef("0000 0000 1000 1", 9, 2),
        coef("0000 0000 1000 0", 10, 2),
        coef("0000 0000 1111 1", 22, 1),
        coef("0000 0000 1111 0", 23, 1),
        coef("0000 0000 1110 1", 24, 1),
        coef("0000 0000 1110 0", 25, 1),
        coef("0000 0000 1101 1", 26, 1),
        coef("0000 0000 0111 11", 0, 16),
        coef("0000 0000 0111 10", 0, 17),
        coef("0000 0000 0111 01", 0, 18),
        coef("0000 0000 0111 00", 0, 19),
        coef("0000 0000 0110 11", 0, 20),
        coef("0000 0000 0110 10", 0, 21),
        coef("0000 0000 0110 01", 0, 22),
        coef("0000 0000 0110 00", 0, 23),
        coef("0000 0000 0101 11", 0, 24),
        coef("0000 0000 0101 10", 0, 25),
        coef("0000 0000 0101 01", 0, 26),
        coef("0000 0000 0101 00", 0, 27),
        coef("0000 0000 0100 11", 0, 28),
        coef("0000 0000 0100 10", 0, 29),
        coef("0000 0000 0100 01", 0, 30),
        coef("0000 0000 0100 00", 0, 31),
        coef("0000 0000 0011 000", 0, 32),
        coef("0000 0000 0010 111", 0, 33),
        coef("0000 0000 0010 110", 0, 34),
        coef("0000 0000 0010 101", 0, 35),
        coef("0000 0000 0010 100", 0, 36),
        coef("0000 0000 0010 011", 0, 37),
        coef("0000 0000 0010 010", 0, 38),
        coef("0000 0000 0010 001", 0, 39),
        coef("0000 0000 0010 000", 0, 40),
        coef("0000 0000 0011 111", 1, 8),
        coef("0000 0000 0011 110", 1, 9),
        coef("0000 0000 0011 101", 1, 10),
        coef("0000 0000 0011 100", 1, 11),
        coef("0000 0000 0011 011", 1, 12),
        coef("0000 0000 0011 010", 1, 13),
        coef("0000 0000 0011 001", 1, 14),
        coef("0000 0000 0001 0011", 1, 15),
        coef("0000 0000 0001 0010", 1, 16),
        coef("0000 0000 0001 0001", 1, 17),
        coef("0000 0000 0001 0000", 1, 18),
        coef("0000 0000 0001 0100", 6, 3),
        coef("0000 0000 0001 1010", 11, 2),
        coef("0000 0000 0001 1001", 12, 2),
        coef("0000 0000 0001 1000", 13, 2),
        coef("0000 0000 0001 0111", 14, 2),
        coef("0000 0000 0001 0110", 15, 2),
        coef("0000 0000 0001 0101", 16, 2),
        coef("0000 0000 0001 1111", 27, 1),
        coef("0000 0000 0001 1110", 28, 1),
        coef("0000 0000 0001 1101", 29, 1),
        coef("0000 0000 0001 1100", 30, 1),
        coef("0000 0000 0001 1011", 31, 1),
    };
}();

// A row's code as a number (first bit most significant) and its length in bits.
struct MpvVlcCode
{
    uint32_t bits;
    int length;
};
constexpr MpvVlcCode mpvVlcCode(std::string_view code)
{
    MpvVlcCode c{0, 0};
    for (char ch : code)
    {
        if (ch == ' ') continue;
        c.bits = c.bits << 1 | (ch == '1' ? 1u : 0u);
        ++c.length;
    }
    return c;
}

constexpr int mpvVlcRowCount(MpvVlcTable table)
{
    int n = 0;
    for (const MpvVlcRow& row : mpvVlcRows)
        n += row.table == table;
    return n;
}
static_assert(mpvVlcRowCount(MpvVlcTable::DcSizeLuma) == 12);
static_assert(mpvVlcRowCount(MpvVlcTable::DcSizeChroma) == 12);
// 111 run/level codes, end of block, escape and the first-coefficient form.
static_assert(mpvVlcRowCount(MpvVlcTable::DctCoefZero) == 114);

// The block decoders' edge cases, each run through both sets: the 16-bit member stores the low 16
// bits of every value at natural positions, the float twin the value times the prescale factor at
// column-quad indices, and both consume the same bits, set the same flag and return the same result.
#include "tests/vix/kernels/support/BitWriter.h"
#include "tests/vix/kernels/support/BlockRun.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using vixtest::BlockSetup;

// One code string with everything both decoders must report for it. Positions and values are
// written once, in the 16-bit member's terms, and the test body converts them for the float twin.
struct Edge
{
    const char* name;
    BlockSetup setup;
    std::string bits;
    // The magnitude is the last position written. In these cases it is negative once an AC
    // coefficient follows the DC, or a second coefficient follows the first in a non-intra block;
    // a lone non-intra coefficient keeps it positive.
    int32_t result; // in natural positions
    // On failure this shows where the decoder stopped counting. In
    // InterFirstEscapeRun62ThenTwoFusedCodes the escape takes 20 bits and the next byte holds two
    // codes: the first is stored at 63, the second fails, and the count stays at 20.
    int64_t consumed;
    int32_t errorFlag;
    // Intra cases expect the DC value just decoded, non-intra cases the untouched 1024.
    int32_t predictor;
    // An empty list does not mean that nothing is written: the test then builds the values for the
    // zero-bit strings itself.
    std::vector<std::pair<int, int32_t>> values; // natural position, inverse-quantised value
};

// The number is the member's slot within a decoder set. Slots 0 and 1 differ in the DC step: a
// difference of +1 gives 1024 + 8 = 1032 in the first and 1025 in the second.
constexpr BlockSetup intra8{0};
constexpr BlockSetup intra11{1};
constexpr BlockSetup inter{2};
BlockSetup with(BlockSetup s, bool chroma, uint32_t pictureType = 1, int32_t scale = 1)
{
    s.chroma = chroma;
    s.pictureCodingType = pictureType;
    s.quantScale = scale;
    return s;
}
BlockSetup scaled(BlockSetup s, int32_t scale)
{
    s.quantScale = scale;
    return s;
}

// Weight 7 at scale 1 makes a level of 1 vanish, since 2 * 1 * 7 / 16 is 0, while weight 255 at
// scale 31 pushes values far beyond 16 bits.
uint8_t weight7[64], weight255[64];
// The initialiser is run for its side effect: it fills both matrices during start-up, before a
// test decodes with them.
const bool weightsReady = []
{
    std::fill(std::begin(weight7), std::end(weight7), 7);
    std::fill(std::begin(weight255), std::end(weight255), 255);
    return true;
}();
// Only the pointer is kept, so the matrix has to outlive the setup; the two arrays above last for
// the whole run.
BlockSetup weighted(BlockSetup s, const uint8_t* matrix, int32_t scale)
{
    s.matrix = matrix;
    s.quantScale = scale;
    return s;
}

// The callers ask for 600 bits, more than the 547 and 561 consumed before the block overflows, so
// the error comes from the position and not from the end of the data.
std::string zeros(int n)
{
    return std::string(size_t(n), '0');
}

// Expected values follow from level, scale and weight (16 unless set). Intra is 2 * level * scale
// * weight / 16 and non-intra uses 2 * level + 1; the division drops the fraction, and an even
// result other than 0 moves one towards zero. Intra level 1 at scale 8 gives 16, then 15;
// non-intra level 0 at scale 8 gives 8, then 7.
const std::vector<Edge>& edges()
{
    // Intra blocks read from here on start with the DC size code 100 (size 0), luminance.
    // clang-format off
    static const std::vector<Edge> list = {
        {"Intra8DcSizeZeroThenEnd", intra8, "100 10", 0, 5, 0, 1024, {{0, 1024}}},
        {"Intra8DcPlusOne", intra8, "00 1 10", 0, 5, 0, 1032, {{0, 1032}}},
        {"Intra8DcMinusOne", intra8, "00 0 10", 0, 5, 0, 1016, {{0, 1016}}},
        {"Intra11DcPlusOne", intra11, "00 1 10", 0, 5, 0, 1025, {{0, 1025}}},
        {"Intra11DcMinusOne", intra11, "00 0 10", 0, 5, 0, 1023, {{0, 1023}}},
        {"Intra8ChromaSizeEightInSixteenBits", with(intra8, true), "1111 1110 1000 0000 10", 0, 18, 0, 2048, {{0, 2048}}},
        {"Intra8LumaSevenOnesReadAsSizeEight", intra8, "1111 111 0000 0000 10", 0, 17, 0, 1024 - 8 * 255, {{0, 1024 - 8 * 255}}},
        {"Intra11LongestLumaDcIsMinus2047In20Bits", intra11, "1111 1111 1 000 0000 0000 10", 0, 22, 0, 1024 - 2047, {{0, 1024 - 2047}}},
        {"Intra11LongestChromaDcIsPlus2047In21Bits", with(intra11, true), "1111 1111 11 111 1111 1111 10", 0, 23, 0, 1024 + 2047, {{0, 1024 + 2047}}},
        {"Intra8DPictureReadsOnlyTheDc", with(intra8, false, 4), "100 11 0 10", 0, 3, 0, 1024, {{0, 1024}}},
        {"Intra11DPictureRunsTheLoop", with(intra11, false, 4), "100 11 0 10", -1, 8, 0, 1024, {{0, 1024}, {1, 1}}},
        {"IntraEscapeRun62LandsOnTheLastPosition", intra8, "100 000001 111110 00000001 10", -63, 25, 0, 1024, {{0, 1024}, {63, 1}}},
        {"IntraEscapeRun63PassesTheBlock", intra8, "100 000001 111111 00000001 10", 0, 3, 1, 1024, {{0, 1024}}},
        {"EscapeLevelFieldZeroTakesTheNextByte", intra8, "100 000001 000000 00000000 11001000 10", -1, 33, 0, 1024, {{0, 1024}, {1, 399}}},
        {"EscapeLevelFieldMinus128GivesMinus256", intra8, "100 000001 000000 10000000 00000000 10", -1, 33, 0, 1024, {{0, 1024}, {1, -511}}},
        {"EscapeLevelZeroIsAnErrorBeforeTheEscape", intra8, "100 000001 000000 00000000 00000000 10", 0, 3, 1, 1024, {{0, 1024}}},
        {"IntraLevelOneMadeOdd", scaled(intra8, 8), "100 110 10", -1, 8, 0, 1024, {{0, 1024}, {1, 15}}},
        {"IntraValueZeroStillCounts", weighted(intra8, weight7, 1), "100 110 10", -1, 8, 0, 1024, {{0, 1024}, {1, 0}}},
        {"IntraEscapeLevel255KeepsAll32Bits", weighted(intra8, weight255, 31), "100 000001 000000 00000000 11111111 10", -1, 33, 0, 1024, {{0, 1024}, {1, 251971}}},
        {"IntraEscapeMinus256AtTheLargestScale", weighted(intra8, weight255, 31), "100 000001 000000 10000000 00000000 10", -1, 33, 0, 1024, {{0, 1024}, {1, -252959}}},
        {"InterFirstCodeOneIsNotEndOfBlock", inter, "10 10", 0, 4, 0, 1024, {{0, 3}}},
        {"InterFirstCodeOneNegative", inter, "11 10", 0, 4, 0, 1024, {{0, -3}}},
        {"InterSingleCoefficientGivesItsPosition", inter, "000001 000101 00000001 10", 2, 22, 0, 1024, {{2, 3}}},
        {"InterEscapeRun63ThenEnd", inter, "000001 111111 00000001 10", 63, 22, 0, 1024, {{63, 3}}},
        {"InterEscapeRun63ThenAnyCodeFails", inter, "000001 111111 00000001 110 10", 63, 20, 1, 1024, {{63, 3}}},
        {"InterFirstEscapeLevelZeroIsAccepted", scaled(inter, 8), "000001 000000 00000000 00000000 10", 0, 30, 0, 1024, {{0, 7}}},
        {"InterFirstEscapeRun62ThenTwoFusedCodes", inter, "000001 111110 00000001 110 110 10", -63, 20, 1, 1024, {{62, 3}, {63, 3}}},
        {"ByteWithTwoCodes0x46", intra8, "100 0100 0 110 10", -8, 13, 0, 1024, {{0, 1024}, {1, 3}, {8, 1}}},
        {"ByteWithCodeAndEnd0x44", intra8, "100 0100 0 10 0", -1, 10, 0, 1024, {{0, 1024}, {1, 3}}},
        {"ByteWithTwoCodesAndEnd0xDA", intra8, "100 110 110 10", -8, 11, 0, 1024, {{0, 1024}, {1, 1}, {8, 1}}},
        {"ShortCodeLeftForTheNextByte0xC0", intra8, "100 110 0010 1 0 10", -8, 14, 0, 1024, {{0, 1024}, {1, 1}, {8, 5}}},
        {"IntraZeroBitsFillEverySecondPosition", intra8, "100" + zeros(600), -62, 3 + 32 * 17, 1, 1024, {}},
        {"InterZeroBitsFillOddPositions", inter, zeros(600), -63, 33 * 17, 1, 1024, {}},
    };
    // clang-format on
    return list;
}

class BlockDecoderEdge : public testing::TestWithParam<size_t>
{
};

TEST_P(BlockDecoderEdge, BothSetsAgree)
{
    const Edge& e = edges()[GetParam()];
    vixtest::BitWriter w;
    w.bits(e.bits);
    static vixtest::BlockRunner runner;
    // Intra blocks keep what the caller left: a pattern shows that only decoded positions change.
    const int16_t fill = e.setup.member == 2 ? 0 : 0x5A5;
    // Set 2 is the 16-bit one and set 1 the float one; both get the same bytes, setup and fill, so
    // their outcomes can be compared field by field.
    vixtest::BlockOutcome s16 = runner.run(2, e.setup, w.bytes(), fill);
    vixtest::BlockOutcome f32 = runner.run(1, e.setup, w.bytes(), fill);
    const int32_t magnitude = e.result < 0 ? -e.result : e.result;
    // The index function takes positions from 0 to 63, so the sign is taken off first and put back
    // afterwards: -1 becomes -4 and -8 becomes -1.
    const int32_t f32Result = e.result < 0 ? -DCT_F32Index(magnitude) : DCT_F32Index(magnitude);
    EXPECT_EQ(s16.result, e.result);
    EXPECT_EQ(f32.result, f32Result);
    EXPECT_EQ(s16.bits, e.consumed);
    EXPECT_EQ(f32.bits, e.consumed);
    EXPECT_EQ(s16.errorFlag, e.errorFlag);
    EXPECT_EQ(f32.errorFlag, e.errorFlag);
    EXPECT_EQ(s16.predictor, e.predictor);
    EXPECT_EQ(f32.predictor, e.predictor);

    std::vector<std::pair<int, int32_t>> values = e.values;
    if (values.empty())
    {
        // The zero-bit strings: level 18 (run 1) with the intra or non-intra factor, scale 1, weight 16.
        const bool intra = e.setup.member != 2;
        if (intra) values.push_back({0, 1024});
        // Run 1 skips one position before each value. Intra starts after the DC and fills 2, 4 up
        // to 62; non-intra fills 1, 3 up to 63. The next code would land past 63, which raises the
        // error flag.
        for (int k = intra ? 2 : 1; k < 64; k += 2)
            values.push_back({mpvZigzagScan[size_t(k)], intra ? 35 : 37});
    }
    std::vector<bool> written(64, false);
    for (auto [p, v] : values)
    {
        written[p] = true;
        EXPECT_EQ(s16.s16[p], int16_t(uint16_t(uint32_t(v)))) << "position " << p;
        const int i = DCT_F32Index(p);
        // The comparison is exact, so the decoder's product must match this single float
        // multiplication to the last bit.
        const float expected =
            p == 0 && e.setup.member != 2 ? float(v) * 0.125f : float(v) * runner.prescale()[i];
        EXPECT_EQ(f32.f32[i], expected) << "index " << i;
    }
    // Every position not listed must still hold the fill, which catches stray writes and a decoder
    // that clears the block itself.
    for (int p = 0; p < 64; ++p)
        if (!written[p])
        {
            EXPECT_EQ(s16.s16[p], fill) << "position " << p;
            EXPECT_EQ(f32.f32[DCT_F32Index(p)], float(fill)) << "position " << p;
        }
}

// The case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Edges, BlockDecoderEdge, testing::Range<size_t>(0, edges().size()),
                         [](const auto& info) { return std::string(edges()[info.param].name); });

// These products are literals, whereas the test above takes its factors from the runner's own
// table and would follow a wrong table without noticing.
TEST(BlockDecoderFloat, PinnedProducts)
{
    vixtest::BlockRunner runner;
    vixtest::BitWriter w;
    w.bits("100 000001 000000 10000000 00000000 10");
    BlockSetup s = weighted(intra8, weight255, 31);
    vixtest::BlockOutcome f32 = runner.run(1, s, w.bytes());
    // Natural position 1 is index 4, and -252959 times 0.17337999 rounds to this float.
    EXPECT_EQ(f32.f32[4], -43858.027f);
    EXPECT_EQ(f32.bits, 33);
    vixtest::BlockOutcome s16 =
        runner.run(2, weighted(intra8, weight255, 31),
                   vixtest::BitWriter().bits("100 000001 000000 00000000 11111111 10").bytes());
    // 251971 is 3 * 65536 + 55363, and 55363 read as a signed 16-bit number is -10173.
    EXPECT_EQ(s16.s16[1], -10173);
    // One AC code 11s at scale 1 and weight 16: v = 2 made odd to 1, times the factor of index 4.
    vixtest::BlockOutcome one = runner.run(1, intra8, vixtest::BitWriter().bits("100 110 10").bytes());
    EXPECT_EQ(one.f32[4], 0.17337999f);
    EXPECT_EQ(one.f32[0], 128.0f);
    vixtest::BlockOutcome inter = runner.run(1, BlockSetup{2}, vixtest::BitWriter().bits("10 10").bytes());
    // A first non-intra code of level 1 gives 3, and 3 * 0.125 is 0.375.
    EXPECT_EQ(inter.f32[0], 0.375f);
    // An escape with run 5 as the only non-intra code: scan index 5, natural 2, layout index 8.
    vixtest::BlockOutcome run5 =
        runner.run(1, BlockSetup{2}, vixtest::BitWriter().bits("000001 000101 00000001 10").bytes());
    EXPECT_EQ(run5.result, 8);
}

} // namespace

// test-options: tsan
// The one-lookup code tables: codes of every kind against their lengths and values, the patterns
// that begin no code, and one build however many threads start it.
#include "vix/kernels/MpvVlcRows.h"
#include "vix/mpeg2/M2vVlc.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

namespace
{

// The entry at a code given as text, left-aligned in `bits`.
template <typename T> T at(const T* table, int bits, std::string_view code)
{
    // Shifting puts the code in the index's top bits and leaves zeros below it: "011" in an 11-bit
    // table gives 3 << 8 = 768. The code must not be longer than `bits`, or the shift count goes
    // negative.
    const MpvVlcCode c = mpvVlcCode(code);
    return table[c.bits << (bits - c.length)];
}

// First, so that the threads race for the first build.
TEST(M2vVlcInitTest, ThreadsStartingAtOnceGetCompleteTablesBuiltOnce)
{
    std::vector<std::thread> threads;
    // One int per thread: each thread writes its own element and the main thread reads only after
    // the joins, so no lock is needed. A vector<bool> would pack the flags into shared words and
    // make these writes race.
    std::vector<int> seen(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] {
            M2V_InitVlcTables();
            // Read straight after the call returns, so a thread let through before another has
            // finished building would see an unfilled entry. Both indices are all ones, the last
            // entry of their tables.
            seen[size_t(i)] = m2vDctLevel(m2vVlcDctCoef1[0x1FFFF]) == -15 && m2vVlcValue(m2vVlcMbTypeP[0x3F]) == 0x28;
        });
    for (std::thread& t : threads)
        t.join();
    for (int s : seen)
        EXPECT_EQ(s, 1);
    // A late call, after all threads are done, must not build again either.
    M2V_InitVlcTables();
    EXPECT_EQ(m2v_VlcBuildCount(), 1);
}

// A row with length 0 is a pattern that begins no code; its value is then the sentinel of that
// table, which differs between addresses, types and the rest.
struct ShortCase
{
    const M2vVlcEntry* table;
    // Must equal the table's index width, since at() aligns the code by it.
    int bits;
    std::string_view code;
    int length, value;
};

class M2vVlcTablesTest : public ::testing::Test
{
protected:
    // Builds the tables for this suite itself, so its tests also pass when run without the thread
    // test.
    static void SetUpTestSuite() { M2V_InitVlcTables(); }
};

TEST_F(M2vVlcTablesTest, ShortTablesDecodeTheirCodes)
{
    // Length, not value, tells a code from a gap: "001" in m2vVlcMbTypeSnr is a valid code whose
    // value is 0.
    const ShortCase cases[] = {
        {m2vVlcMbAddrInc, 11, "1", 1, 1},
        {m2vVlcMbAddrInc, 11, "011", 3, 2},
        {m2vVlcMbAddrInc, 11, "0000 0011 000", 11, 33},
        {m2vVlcMbAddrInc, 11, "0000 0001 000", 11, M2V_ADDR_ESCAPE},
        {m2vVlcMbAddrInc, 11, "0000 0001 111", 11, M2V_ADDR_STUFFING},
        {m2vVlcMbAddrInc, 11, "0000 0000 000", 0, M2V_ADDR_NONE},
        {m2vVlcMbAddrInc, 11, "0000 0001 001", 0, M2V_ADDR_NONE},
        {m2vVlcMbTypeI, 2, "1", 1, 0x04},
        {m2vVlcMbTypeI, 2, "01", 2, 0x44},
        {m2vVlcMbTypeI, 2, "00", 0, M2V_TYPE_NONE},
        {m2vVlcMbTypeP, 6, "1", 1, 0x28},
        {m2vVlcMbTypeP, 6, "0000 01", 6, 0x44},
        {m2vVlcMbTypeP, 6, "0000 00", 0, M2V_TYPE_NONE},
        {m2vVlcMbTypeB, 6, "0001 0", 5, 0x78},
        {m2vVlcMbTypeB, 6, "10", 2, 0x30},
        {m2vVlcMbTypeISpatial, 4, "0011", 4, 0x09},
        {m2vVlcMbTypePSpatial, 7, "0000 011", 7, 0x01},
        {m2vVlcMbTypePSpatial, 7, "0000 000", 0, M2V_TYPE_NONE},
        {m2vVlcMbTypeBSpatial, 9, "0000 0111 1", 9, 0x09},
        {m2vVlcMbTypeBSpatial, 9, "0000 0000 0", 0, M2V_TYPE_NONE},
        {m2vVlcMbTypeSnr, 3, "001", 3, 0x00},
        {m2vVlcMbTypeSnr, 3, "000", 0, M2V_TYPE_NONE},
        {m2vVlcMotionCode, 11, "1", 1, 0},
        {m2vVlcMotionCode, 11, "010", 3, 1},
        {m2vVlcMotionCode, 11, "011", 3, -1},
        {m2vVlcMotionCode, 11, "0000 0011 000", 11, 16},
        {m2vVlcMotionCode, 11, "0000 0011 001", 11, -16},
        {m2vVlcMotionCode, 11, "0000 0000 000", 0, M2V_VLC_NONE},
        {m2vVlcDmvector, 2, "0", 1, 0},
        {m2vVlcDmvector, 2, "10", 2, 1},
        {m2vVlcDmvector, 2, "11", 2, -1},
        {m2vVlcCbp, 9, "111", 3, 60},
        {m2vVlcCbp, 9, "0000 0000 1", 9, 0},
        {m2vVlcCbp, 9, "0000 0000 0", 0, M2V_VLC_NONE},
        {m2vVlcDcSizeLuma, 9, "100", 3, 0},
        {m2vVlcDcSizeLuma, 9, "00", 2, 1},
        {m2vVlcDcSizeLuma, 9, "1111 1111 1", 9, 11},
        {m2vVlcDcSizeChroma, 10, "00", 2, 0},
        {m2vVlcDcSizeChroma, 10, "1111 1111 11", 10, 11},
    };
    for (const ShortCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.code));
        const M2vVlcEntry e = at(c.table, c.bits, c.code);
        EXPECT_EQ(m2vVlcLength(e), c.length);
        EXPECT_EQ(m2vVlcValue(e), c.value);
    }
}

struct DctCase
{
    const M2vDctVlcEntry* table;
    std::string_view code; // with the sign bit and what follows
    // The length includes the sign bit, but for an escape it covers only the six-bit prefix: "0000
    // 01 000011" gives length 6 and run 3, although the run came from the six bits after it.
    int length, run, level;
};

TEST_F(M2vVlcTablesTest, CoefficientTablesFoldSignAndEscapeRun)
{
    const DctCase cases[] = {
        {m2vVlcDctCoef0, "10", 2, 0, M2V_DCT_EOB},
        {m2vVlcDctCoef0, "110", 3, 0, 1},
        {m2vVlcDctCoef0, "111", 3, 0, -1},
        {m2vVlcDctCoef0, "0110", 4, 1, 1},
        {m2vVlcDctCoef0, "0000 01 000011", 6, 3, M2V_DCT_ESCAPE},
        {m2vVlcDctCoef0, "0000 0000 0001 1111 0", 17, 27, 1},
        {m2vVlcDctCoef0, "0000 0000 0001 1111 1", 17, 27, -1},
        {m2vVlcDctCoef0, "0000 0000 0000 0000 0", 0, M2V_VLC_NONE, M2V_VLC_NONE},
        {m2vVlcDctCoef1, "0110", 4, 0, M2V_DCT_EOB},
        {m2vVlcDctCoef1, "100", 3, 0, 1},
        {m2vVlcDctCoef1, "101", 3, 0, -1},
        {m2vVlcDctCoef1, "0111 0", 5, 0, 3},
        {m2vVlcDctCoef1, "1111 1111 1", 9, 0, -15},
        {m2vVlcDctCoef1, "0000 0000 0111 11 0", 15, 0, 16},
        {m2vVlcDctCoef1, "0000 01 111111", 6, 63, M2V_DCT_ESCAPE},
    };
    for (const DctCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.code));
        // 17 index bits hold the longest code, 16 bits, and its sign.
        const M2vDctVlcEntry e = at(c.table, 17, c.code);
        EXPECT_EQ(m2vDctLength(e), c.length);
        EXPECT_EQ(m2vDctRun(e), c.run);
        EXPECT_EQ(m2vDctLevel(e), c.level);
    }
}

TEST_F(M2vVlcTablesTest, OnlyPatternsThatBeginNoCodeAreSentinels)
{
    auto countNone = [](const M2vDctVlcEntry* t) {
        int n = 0;
        for (int i = 0; i < (1 << 17); ++i)
        {
            n += m2vDctLevel(t[i]) == M2V_VLC_NONE;
            // A no-code entry has length 0, and only those.
            EXPECT_EQ(m2vDctLength(t[i]) == 0, m2vDctLevel(t[i]) == M2V_VLC_NONE) << i;
        }
        return n;
    };
    // The gap is the patterns that start with twelve zeros, which leaves 5 free bits: 2^5 = 32
    // entries.
    EXPECT_EQ(countNone(m2vVlcDctCoef0), 32);
    // The same 32 entries, as the long codes are shared with the other table, and 256 more that
    // begin no code here.
    EXPECT_EQ(countNone(m2vVlcDctCoef1), 288);
    // Tables of complete code sets have no sentinel at all.
    for (M2vVlcEntry e : m2vVlcMbTypeB)
        EXPECT_NE(m2vVlcLength(e) == 0, m2vVlcValue(e) != M2V_TYPE_NONE);
    int cbpNone = 0;
    for (M2vVlcEntry e : m2vVlcCbp)
        cbpNone += m2vVlcLength(e) == 0;
    // Only index 0 of the 512 is a gap, because "0000 0000 1" is already a code, with value 0.
    EXPECT_EQ(cbpNone, 1);
}

} // namespace

// The code rows, the tables and dispatch derived from them, and the bit cache the decoders read.
#include "tests/vix/kernels/support/KernelSetup.h"
#include "vix/kernels/MpvBitCache.h"
#include "vix/kernels/MpvBlockDispatch.h"
#include "vix/kernels/MpvCoefTables.h"
#include "vix/kernels/MpvVlcRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace
{

double kraftSum(MpvVlcTable table, bool withFirstOnly)
{
    double sum = 0;
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != table || (row.kind == MpvVlcKind::FirstOnly) != withFirstOnly) continue;
        MpvVlcCode c = mpvVlcCode(row.code);
        // A run/level code with either sign bit takes the space of its code without it.
        sum += std::ldexp(1.0, -c.length);
    }
    return sum;
}

TEST(VlcRows, EachTableIsAPrefixCodeThatFillsItsSpace)
{
    for (MpvVlcTable table : {MpvVlcTable::DcSizeLuma, MpvVlcTable::DcSizeChroma, MpvVlcTable::DctCoefZero})
    {
        std::vector<MpvVlcCode> codes;
        for (const MpvVlcRow& row : mpvVlcRows)
            if (row.table == table && row.kind != MpvVlcKind::FirstOnly)
                codes.push_back(mpvVlcCode(row.code));
        for (size_t i = 0; i < codes.size(); ++i)
            for (size_t j = 0; j < codes.size(); ++j)
            {
                if (i == j || codes[i].length > codes[j].length) continue;
                EXPECT_NE(codes[j].bits >> (codes[j].length - codes[i].length), codes[i].bits)
                    << "a code is the prefix of another in table " << int(table);
            }
    }
    EXPECT_EQ(kraftSum(MpvVlcTable::DcSizeLuma, false), 1.0);
    EXPECT_EQ(kraftSum(MpvVlcTable::DcSizeChroma, false), 1.0);
    // Only codes that begin with twelve zeros are left out of B.14.
    EXPECT_EQ(kraftSum(MpvVlcTable::DctCoefZero, false), 1.0 - std::ldexp(1.0, -12));
    std::set<std::pair<int, int>> pairs;
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != MpvVlcTable::DctCoefZero || row.kind != MpvVlcKind::Value) continue;
        EXPECT_TRUE(pairs.insert({row.run, row.level}).second) << row.run << "/" << row.level;
    }
}

std::string describe(const MpvAction& a)
{
    static const char* kinds[] = {"end of block", "long 13-16", "long 12", "long 10",
                                  "escape",       "table 8",    "inline"};
    std::ostringstream out;
    out << kinds[int(a.kind)];
    for (int i = 0; i < a.codeCount; ++i)
        out << " " << int(a.codes[i].run) << "/" << (a.codes[i].sign ? "-" : "+") << int(a.codes[i].level);
    if (a.kind == MpvActionKind::Inline) out << (a.endOfBlock ? " eob" : "") << " bits " << int(a.bits);
    return out.str();
}

// The dump the golden file holds: one line per look-ahead byte with its action.
std::string dispatchDump()
{
    std::ostringstream out;
    out << "actions " << mpvActionCount << "\n";
    for (int t = 0; t < 256; ++t)
    {
        char head[32];
        std::snprintf(head, sizeof head, "%02X %2d ", t, int(mpvActionIndex[t]));
        out << head << describe(mpvActions[mpvActionIndex[t]]) << "\n";
    }
    return out.str();
}

TEST(BlockDispatch, MatchesTheGoldenDump)
{
    std::ifstream in(VIX_KERNELS_TEST_DATA "/dispatch.txt");
    ASSERT_TRUE(in) << "golden file missing";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(dispatchDump(), golden.str());
}

TEST(BlockTables, DcSizeTablesResolveTheShortAndLongForms)
{
    vixtest::initKernels();
    MpvDcSizeTables dc = mpvGetDcSizeTables();
    ASSERT_NE(dc.luma128, nullptr);
    EXPECT_EQ(dc.luma128[0b1000000], 0 << 4 | 3);   // 100: size 0
    EXPECT_EQ(dc.luma128[0b1111110], 8 << 4 | 7);   // size 8
    EXPECT_EQ(dc.luma128[0b1111111], 8 << 4 | 7);   // seven 1 bits read as size 8
    EXPECT_EQ(dc.chroma128[0b1111111], 8 << 4 | 8); // 1111 1110 on its first seven bits
    EXPECT_EQ(dc.luma1024[0x3FF], 11 << 4 | 9);
    EXPECT_EQ(dc.chroma1024[0x3FF], 11 << 4 | 10);
    EXPECT_EQ(dc.chroma1024[0x3FE], 10 << 4 | 10);
}

TEST(BitCache, PeeksSkipsAndReadsAcrossWords)
{
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
    MpvBitCache c;
    c.start(data, sizeof data);
    EXPECT_EQ(c.peek32(), 0x12345678u);
    EXPECT_EQ(c.read(4), 0x1u);
    EXPECT_EQ(c.peek(32), 0x23456789u);
    EXPECT_EQ(c.peek32(), 0x23456789u);
    c.skip(28);
    EXPECT_EQ(c.bitUsed, 0);
    EXPECT_EQ(c.peek(16), 0x9ABCu);
    EXPECT_EQ(c.read(20), 0x9ABCDu);
    EXPECT_EQ(c.read(32), 0xEF011223u);
    EXPECT_EQ(c.bitPosition(data), 4 + 28 + 20 + 32);
    EXPECT_EQ(c.bitsLeft(), 96 - 84);
}

TEST(BitCache, ReadsZerosPastTheEndWithoutTouchingThem)
{
    // An exactly sized heap buffer: the address sanitizer reports any read beyond it.
    std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    MpvBitCache c;
    c.start(data.data(), data.size());
    EXPECT_EQ(c.peek32(), 0xFFFFFFFFu);
    c.skip(32);
    EXPECT_EQ(c.peek32(), 0xFF000000u);
    for (int i = 0; i < 10; ++i)
        c.skip(32);
    EXPECT_EQ(c.peek32(), 0u);
    EXPECT_EQ(c.bitPosition(data.data()), 32 * 11);
    EXPECT_LT(c.bitsLeft(), 0);
    std::vector<uint8_t> empty;
    c.start(empty.data(), 0);
    EXPECT_EQ(c.read(32), 0u);
}

// The decoders' working reader against the cache it is made from: the same bits at every step, and
// the same cache given back, from any start (a full window included), past the end of the data, and
// after steps of no bits.
TEST(BitCache, WorkingReaderReadsAndGivesBackTheSameCache)
{
    std::mt19937 random(31);
    for (int trial = 0; trial < 20000; ++trial)
    {
        std::vector<uint8_t> data(random() % 40);
        for (uint8_t& b : data)
            b = uint8_t(random());
        MpvBitCache cache;
        cache.start(data.data(), data.size());
        for (int skipped = int(random() % 70); skipped > 0; skipped -= 32)
            cache.skip(skipped > 32 ? 32 : skipped);
        MpvBitRun run(cache);
        for (int step = int(random() % 24); step > 0; --step)
        {
            ASSERT_EQ(run.peek32(), cache.peek32()) << "trial " << trial;
            const int n = random() % 4 == 0 ? 0 : int(random() % 33);
            run.skip(n);
            cache.skip(n);
        }
        MpvBitCache back;
        run.store(back);
        ASSERT_EQ(back.bitWindow, cache.bitWindow) << "trial " << trial;
        ASSERT_EQ(back.bitNext, cache.bitNext) << "trial " << trial;
        ASSERT_EQ(back.bitUsed, cache.bitUsed) << "trial " << trial;
        ASSERT_EQ(back.bitCursor, cache.bitCursor) << "trial " << trial;
        ASSERT_EQ(back.bitEnd, cache.bitEnd) << "trial " << trial;
    }
}

} // namespace

// The transform module's set-up: layout indices, scan conversion, prescale table, error callback and
// the block-decoder set table.
#include "vix/kernels/DctModule.h"
#include "tests/vix/kernels/support/KernelSetup.h"
#include "tests/vix/support/FreshProcess.h"
#include "vix/kernels/MpvCoefTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{

// Filled by the callback and shared by the whole process, so a test that counts reports clears it
// first.
std::vector<uint32_t> reported;
uint32_t recordError(void*, uint32_t code)
{
    reported.push_back(code);
    return code;
}

TEST(DctModule, BannerHasALineFeedAtEachEnd)
{
    EXPECT_STREQ(DCT_GetVersionStr(), "\nVIX DCT/PCx64 Ver.2.043 Build:Jun  1 2016 13:19:11\n");
}

// The upper four rows map to 4 * column + row, and the lower four do the same from 32 on. Position
// 7 is column 7, row 0, giving 28; position 56 is column 0 in the last row, giving 32 + 3 = 35.
TEST(DctModule, ColumnQuadIndexMapsNaturalPositionsOneToOne)
{
    const std::pair<int, int> pinned[] = {{0, 0},   {1, 4},   {7, 28},  {8, 1},
                                          {31, 31}, {32, 32}, {56, 35}, {63, 63}};
    for (auto [position, index] : pinned)
        EXPECT_EQ(DCT_F32Index(position), index) << position;
    std::set<int> seen;
    for (int p = 0; p < 64; ++p)
        seen.insert(DCT_F32Index(p));
    // 64 distinct values with lowest 0 and highest 63 leave no gap and no duplicate.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 63);
}

TEST(DctModule, OutOfRangeIndexIsReportedAndReturned)
{
    reported.clear();
    DCT_SetErrFn(recordError, nullptr);
    int index = DCT_F32Index(-1);
    EXPECT_LT(index, 0);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], 0xFF040003u);
    // 63 is the last valid position and must add no report.
    DCT_F32Index(63);
    EXPECT_EQ(reported.size(), 1u);
    // The callback is module-wide state, so it is removed before other tests run.
    DCT_SetErrFn(nullptr, nullptr);
    DCT_SetErr(0xFF040003u); // no callback: dropped quietly
    EXPECT_EQ(reported.size(), 1u);
}

// Only the first 16 entries are compared. The scan's third entry, natural position 8, becomes
// index 1, and its eleventh, position 32, stays 32.
TEST(DctModule, ZigzagConvertsToColumnQuadIndices)
{
    uint8_t converted[64];
    DCT_ConvScanToF32(mpvZigzagScan.data(), converted);
    const uint8_t expected[] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 32, 7, 10, 13, 16, 20};
    EXPECT_EQ(0, std::memcmp(converted, expected, sizeof expected));
}

TEST(DctModule, PrescaleTableIsSymmetricWithThePinnedFactors)
{
    DCT_Init();
    float table[64];
    DCT_GetF32Prescale(table);
    EXPECT_EQ(table[0], 0.125f);
    EXPECT_EQ(table[1], 0.17337999f);
    EXPECT_EQ(table[4], 0.17337999f);
    EXPECT_EQ(table[5], 0.24048494f);
    // Swapping row and column must give the same factor, compared exactly because both come from
    // the same table.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            EXPECT_EQ(table[DCT_F32Index(8 * v + u)], table[DCT_F32Index(8 * u + v)]);
    // A second initialisation has to leave the table identical byte for byte, so repeated set-up
    // is harmless to the factors.
    DCT_Init();
    float again[64];
    DCT_GetF32Prescale(again);
    EXPECT_EQ(0, std::memcmp(table, again, sizeof table));
}

TEST(DctModule, BlockDecoderSetsFillSlotsOneAndTwo)
{
    // Slots are empty until filled: seen in a process where nothing has filled them yet.
    vixtest::inFreshProcess(
        []
        {
            EXPECT_EQ(MpvBlockDecoderSets[0], nullptr);
            EXPECT_EQ(MpvBlockDecoderSets[1], nullptr);
            EXPECT_EQ(MpvBlockDecoderSets[2], nullptr);
            EXPECT_EQ(DCT_BlockDecoderSetFor(1), nullptr);
        });
    // Filling happens in this process, after the child has seen the empty slots; slot 0 stays null
    // even then.
    DCT_InitBlockDecoderSets();
    EXPECT_EQ(MpvBlockDecoderSets[0], nullptr);
    EXPECT_EQ(MpvBlockDecoderSets[1], &MPVBLK_SetF32);
    EXPECT_EQ(MpvBlockDecoderSets[2], &MPVBLK_SetS16);
    // Every kind but 2 reads slot 1, so no kind indexes outside the table.
    for (int32_t kind : {0, 1, 3, -1, 11, INT32_MIN, INT32_MAX})
        EXPECT_EQ(DCT_BlockDecoderSetFor(kind), &MPVBLK_SetF32) << kind;
    EXPECT_EQ(DCT_BlockDecoderSetFor(2), &MPVBLK_SetS16);
    // The order within a set is a contract: intra, intra with the 11-bit DC, then non-intra, the
    // same in both sets so that one member number selects matching decoders.
    EXPECT_EQ(MPVBLK_SetF32[0], MPVBLK_DecIntraF32);
    EXPECT_EQ(MPVBLK_SetF32[1], MPVBLK_DecIntraDc11F32);
    EXPECT_EQ(MPVBLK_SetF32[2], MPVBLK_DecInterF32);
    EXPECT_EQ(MPVBLK_SetS16[0], MPVBLK_DecIntraS16);
    EXPECT_EQ(MPVBLK_SetS16[1], MPVBLK_DecIntraDc11S16);
    EXPECT_EQ(MPVBLK_SetS16[2], MPVBLK_DecInterS16);
}

TEST(DctModule, ClearedJobIsAllZero)
{
    DctF32Job job;
    // The job starts full of a non-zero pattern, so a field that the clear misses cannot pass as
    // zero by chance.
    std::memset(&job, 0xA5, sizeof job);
    DCT_ClearF32Job(&job);
    EXPECT_EQ(job.blockMask, 0u);
    EXPECT_EQ(job.coefBlocks, nullptr);
    EXPECT_EQ(job.outBlocks, nullptr);
    EXPECT_EQ(job.workArea, nullptr);
    for (int8_t f : job.blockFlags)
        EXPECT_EQ(f, 0);
}

} // namespace

// The bit reader over a stream joint: field sequences, the restart, zeros past the end, consumption.
#include "vix/mpeg/MpvDelim.h"
#include "tests/vix/kernels/support/BitWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

// Checks the decoder's bit cache while it reads from a memory stream joint. Each test opens a view
// with mpv_BrStart, reads or skips bits in the cache and closes with mpv_BrFinish, after which the
// joint's remaining data tells how many whole bytes were consumed. The fixture expects no joint in
// use at the end, so each test destroys its own.
class MpvBitReader : public ::testing::Test
{
protected:
    void SetUp() override { SJMEM_Init(); }
    void TearDown() override
    {
        EXPECT_EQ(SJMEM_GetNumInUse(), 0);
        SJMEM_Finish();
    }
};

TEST_F(MpvBitReader, RandomFieldsReadBackAcrossRestarts)
{
    std::mt19937 rng(146);
    std::vector<std::pair<uint32_t, int>> fields;
    vixtest::BitWriter w;
    while (w.bitCount() < 20000 * 8)
    {
        int n = int(rng() % 32) + 1;
        // Shifting 1u by 32 is undefined, so a full-width field takes the random word unmasked.
        uint32_t v = n == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << n) - 1);
        fields.emplace_back(v, n);
        w.put(v, n);
    }
    std::vector<uint8_t> data = w.bytes();
    SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
    SJCK view;
    MpvBitCache cache;
    mpv_BrStart(sj, &view, &cache);
    int restarts = 0;
    uint64_t bits = 0;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        ASSERT_EQ(cache.read(fields[i].second), fields[i].first) << "field " << i;
        bits += fields[i].second;
        if (i % 7 == 6 && mpv_BrBytesLeft(&view, &cache) <= MPV_BR_RESTART_BYTES)
        {
            int32_t before = SJ_GetNumData(sj, SJ_LIN_DATA);
            mpv_BrRestart(sj, &view, &cache);
            EXPECT_EQ(before - SJ_GetNumData(sj, SJ_LIN_DATA), int32_t(before - view.len));
            // The view restarts at the byte holding the next unread bit: bits = 21 gives byte 2,
            // with 5 of its bits already used.
            EXPECT_EQ(view.data, data.data() + bits / 8);
            ++restarts;
        }
    }
    // Seven fields average about 14 bytes, so 2048 bytes hold roughly 140 checks.
    EXPECT_GT(restarts, 100); // every check inside the last 2 KB restarts
    EXPECT_EQ(mpv_BrBytePos(&cache), data.data() + (bits + 7) / 8);
    mpv_BrFinish(sj, &view, &cache);
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), int32_t(data.size() - (bits + 7) / 8));
    SJ_Destroy(sj);
}

TEST_F(MpvBitReader, EndingMidFieldReadsZerosAndConsumesOnlyTheData)
{
    std::vector<uint8_t> data = {0xAB, 0xCD, 0xEF};
    SJ sj = SJMEM_Create(data.data(), 3);
    SJCK view;
    MpvBitCache cache;
    mpv_BrStart(sj, &view, &cache);
    EXPECT_EQ(cache.read(4), 0xAu);
    // Only 20 data bits are left, BCDEF; the 12 missing ones come as zeros at the low end.
    EXPECT_EQ(cache.read(32), 0xBCDEF000u);
    EXPECT_EQ(cache.read(32), 0u);
    // 4 + 32 + 32 = 68 bits round up to 9 bytes: the count runs on past the 3 bytes of data.
    EXPECT_EQ(mpv_BrConsumed(&view, &cache), 9);
    mpv_BrRestart(sj, &view, &cache); // past the end: nothing left to look at
    EXPECT_EQ(view.len, 0);
    EXPECT_EQ(cache.read(23), 0u);
    mpv_BrFinish(sj, &view, &cache);
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), 0);
    SJ_Destroy(sj);
}

TEST_F(MpvBitReader, FinishConsumesPartlyReadByteWhole)
{
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SJ sj = SJMEM_Create(data.data(), 10);
    SJCK view;
    MpvBitCache cache;
    mpv_BrStart(sj, &view, &cache);
    cache.skip(17);
    // 17 bits reach into the third byte, which counts as used although 7 of its bits are unread.
    EXPECT_EQ(mpv_BrBytePos(&cache), data.data() + 3);
    mpv_BrFinish(sj, &view, &cache);
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), 7);
    SJ_Destroy(sj);
}

} // namespace

// Start-code classes, the buffer searches and the stream joint moves.
#include "vix/mpeg/MpvDelim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Checks the start-code layer on short byte strings, first in plain buffers and then in stream
// joints. A code is the prefix 00 00 01 and one more byte, whose class is a set of bits, 0 for a
// code that no mask can find. Searches take a mask of classes and give the address of the prefix,
// or null. The joint calls use the same classes but discard the data in front of a code and leave
// the code itself to be read.
TEST(MpvDelim, ClassTableMatchesItsRunTimeBuild)
{
    uint8_t built[256];
    mpv_BuildDelimClassTable(built);
    EXPECT_EQ(std::memcmp(built, mpvDelimClassTable.data(), 256), 0);
    // Each class listed is a single bit or 0, except that of 01: its 3 answers to mask 1 and to
    // mask 2.
    const std::pair<int, int> cases[] = {{0x00, 4},  {0x01, 3},   {0x02, 1},   {0xAF, 1},  {0xB0, 0},
                                         {0xB1, 0},  {0xB2, 32},  {0xB3, 64},  {0xB4, 0},  {0xB5, 16},
                                         {0xB6, 0},  {0xB7, 128}, {0xB8, 8},   {0xB9, 0},  {0xFF, 0}};
    for (auto [code, cls] : cases)
        EXPECT_EQ(mpvDelimClassTable[code], cls) << code;
}

TEST(MpvDelim, ForwardSearchTable)
{
    struct Case
    {
        Bytes data;
        int32_t mask;
        int offset; // -1: none
    };
    // Masks are sums of classes: 76 is 64 + 8 + 4 and 204 adds 128, so of these two only 204 finds
    // B7. A mask of -1 has all bits set.
    const Case cases[] = {
        {{0, 0, 0, 1, 0xB3}, 64, 1},            // the second 00 begins the code
        {{0, 0, 1}, -1, -1},                    // code byte missing
        {{0, 0, 1, 0xB4}, -1, -1},              // sequence error matches nothing
        {{0, 0, 1, 0x01}, 1, 0},                {{0, 0, 1, 0x01}, 2, 0},
        {{0, 0, 1, 0x02}, 2, -1},               {{0, 0, 1, 0x02}, 1, 0},
        {{9, 0, 0, 1, 0xB8, 0, 0, 1, 0x00}, 4, 5}, // skips a group when only pictures are asked
        {{0, 0, 1, 0xB8, 0, 0, 1, 0x00}, 76, 0},
        {{0, 1, 0xB3, 0, 0, 1}, -1, -1},       // short prefix, then no code byte
        {{0, 0, 1, 0xB7}, 204, 0},              {{0, 0, 1, 0xB7}, 76, -1},
    };
    for (const Case& c : cases)
    {
        const uint8_t* p = MPV_SearchDelim(c.data.data(), int32_t(c.data.size()), c.mask);
        EXPECT_EQ(p ? int(p - c.data.data()) : -1, c.offset) << "mask " << c.mask << " size " << c.data.size();
    }
    EXPECT_EQ(MPV_SearchDelim(nullptr, 10, -1), nullptr);
}

TEST(MpvDelim, BackwardSearchFindsNearestCodeWhollyBefore)
{
    // A sequence code at 0 to 3, a picture code at 5 to 8 and a bare prefix at 10 to 12.
    Bytes d = {0, 0, 1, 0xB3, 7, 0, 0, 1, 0x00, 5, 0, 0, 1};
    const uint8_t* end = d.data() + d.size();
    // The trailing prefix has no code byte before end; the picture at 5 is nearest.
    EXPECT_EQ(MPV_SearchDelimBack(end, int32_t(d.size()), -1), d.data() + 5);
    EXPECT_EQ(MPV_SearchDelimBack(end, int32_t(d.size()), 64), d.data());
    EXPECT_EQ(MPV_SearchDelimBack(end, int32_t(d.size()), 8), nullptr);
    // A code byte exactly at the end is inside.
    EXPECT_EQ(MPV_SearchDelimBack(d.data() + 9, 9, 4), d.data() + 5);
    // The picture's code byte is at index 8, just where this range ends, so the code is not whole.
    EXPECT_EQ(MPV_SearchDelimBack(d.data() + 8, 8, 4), nullptr);
    // The search covers only length bytes.
    EXPECT_EQ(MPV_SearchDelimBack(d.data() + 9, 3, -1), nullptr);
}

TEST(MpvDelim, CopyToDelimCopiesTheCodeByte)
{
    Bytes src = {1, 2, 0, 0, 1, 0xB8, 9, 9};
    Bytes dst(src.size(), 0xEE);
    const uint8_t* after = MPV_CopyToDelim(dst.data(), src.data(), int32_t(src.size()), 8);
    EXPECT_EQ(after, src.data() + 6);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 6), Bytes(src.begin(), src.begin() + 6));
    // The fill value is still there, so the copy stopped right after the code byte at index 5.
    EXPECT_EQ(dst[6], 0xEE);
    Bytes all(src.size());
    // With no class 64 code in the source, all of it is copied and its end is returned.
    EXPECT_EQ(MPV_CopyToDelim(all.data(), src.data(), int32_t(src.size()), 64), src.data() + src.size());
    EXPECT_EQ(all, src);
}

TEST(MpvDelim, GetClassAndSkipTo)
{
    const uint8_t a[] = {0, 0, 1, 0xB5}, b[] = {0, 1, 1, 0xB5};
    EXPECT_EQ(MPV_GetDelimClass(a), 16);
    EXPECT_EQ(MPV_GetDelimClass(b), 0);

    Bytes d = {5, 5, 0, 0, 1, 0x00, 3};
    const uint8_t* p = d.data();
    int32_t len = int32_t(d.size()), total = 10;
    // Two bytes are passed, and all three variables move with them: p forward by 2, len from 7 to
    // 5, and total, a running sum of skipped bytes, from 10 to 12.
    EXPECT_EQ(MPV_SkipToDelim(&p, &len, &total), 4);
    EXPECT_EQ(p, d.data() + 2);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(total, 12);
    // The caller steps over the code itself and leaves total alone, hence 12 + 1 = 13 after the
    // last byte is skipped.
    p += 4, len -= 4;
    EXPECT_EQ(MPV_SkipToDelim(&p, &len, &total), 0);
    EXPECT_EQ(p, d.data() + d.size());
    EXPECT_EQ(len, 0);
    EXPECT_EQ(total, 13);
}

TEST(MpvDelim, SplitChunk)
{
    uint8_t buf[10];
    SJCK view{buf, 10}, tail;
    mpv_SplitChunk(4, &view, &tail);
    EXPECT_EQ(view.len, 4);
    EXPECT_EQ(tail.data, buf + 4);
    EXPECT_EQ(tail.len, 6);
    // The view has only 4 bytes now, so a split at 9 leaves it unchanged and makes the tail empty,
    // with a null pointer.
    mpv_SplitChunk(9, &view, &tail);
    EXPECT_EQ(view.len, 4);
    EXPECT_EQ(tail.data, nullptr);
    EXPECT_EQ(tail.len, 0);
}

class MpvSjDelim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SJMEM_Init();
        SJRBF_Init();
    }
    void TearDown() override
    {
        EXPECT_EQ(SJMEM_GetNumInUse(), 0);
        EXPECT_EQ(SJRBF_GetNumInUse(), 0);
        SJRBF_Finish();
        SJMEM_Finish();
    }
};

TEST_F(MpvSjDelim, NextDelimConsumesUpToTheCode)
{
    Bytes d = {7, 7, 7, 0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0xB2, 0, 0, 1};
    SJ sj = SJMEM_Create(d.data(), int32_t(d.size()));
    int32_t code = -1;
    EXPECT_EQ(mpv_SjNextDelimCode(sj, &code), 64);
    EXPECT_EQ(code, 0x1B3);
    // 16 bytes less the three 7s in front of the code.
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), 13);
    EXPECT_EQ(mpv_SjNextDelim(sj), 64); // the code itself is not consumed
    // The four bytes of the code must be passed by hand, or the next search would stop at the same
    // code again.
    EXPECT_EQ(mpv_SjSkip(sj, SJ_LIN_DATA, 4), 4);
    EXPECT_EQ(mpv_SjNextDelim(sj), 32);
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), 7);
    mpv_SjSkip(sj, SJ_LIN_DATA, 4);
    // Data ending in 00 00 01: those three bytes stay.
    EXPECT_EQ(mpv_SjNextDelimCode(sj, &code), 0);
    // When nothing is found, code is set to 0 and does not keep the earlier 0x1B3.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), 3);
    SJ_Destroy(sj);
}

TEST_F(MpvSjDelim, NextDelimFindsACodeAcrossTheRingEnd)
{
    // A ring of 16 bytes with an 8-byte extra area: the code straddles the end and is read whole.
    std::vector<uint8_t> ring(16 + 8);
    SJ sj = SJRBF_Create(ring.data(), 16, 8);
    ASSERT_NE(sj, nullptr);
    auto write = [&](const Bytes& b) {
        SJCK ck;
        SJ_GetChunk(sj, SJ_LIN_FREE, int32_t(b.size()), &ck);
        ASSERT_EQ(ck.len, int32_t(b.size()));
        std::memcpy(ck.data, b.data(), b.size());
        SJ_PutChunk(sj, SJ_LIN_DATA, &ck);
    };
    // Twelve bytes in and out move the write position to 12. The next four bytes fill the ring to
    // its end, and 01 B8 then lands at its start.
    write(Bytes(12, 9));
    EXPECT_EQ(mpv_SjSkipAll(sj, SJ_LIN_DATA, 12), 12);
    write({9, 9, 0, 0});
    write({1, 0xB8, 5, 5});
    EXPECT_EQ(mpv_SjNextDelim(sj), 8);
    // The two 9s are gone, and 00 00 01 B8 05 05 remain.
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), 6);
    SJ_Destroy(sj);
}

} // namespace

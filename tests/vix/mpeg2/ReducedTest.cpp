// One-eighth-size decoding: the one-sample store of each block, and real streams through the
// library's driver (an intra stream against the block means of the full-size decode; a GOP with
// prediction decodes whole).
#include "tests/vix/mpeg2/support/M2vFixture.h"
#include "tests/vix/mpeg2/support/M2vLibrary.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{

using M2vReducedTest = vixtest::M2vContextTest;

// Each case refills the plane with 50, stores one block and then checks both the value at the
// expected offset and how many bytes still hold 50, so a stray second store fails the test as well
// as a wrong value.
TEST_F(M2vReducedTest, EachBlockStoresOneSample)
{
    std::vector<uint8_t> plane(size_t(128) * 16 * 2, 50);
    c->lumaPitch = c->cbPitch = c->crPitch = 128;
    c->outputYuv = {plane.data(), plane.data() + 128 * 16, plane.data() + 128 * 24};
    struct Case
    {
        const char* what;
        int32_t structure, intra, block, dc, x, y;
        int32_t offset, expected; // in the plane
    };
    const Case cases[] = {
        {"intra DC 1020 (128 after the transform)", 3, 1, 0, 128, 0, 0, 0, 128},
        {"non-intra -20 over 50", 3, 0, 0, -20, 0, 0, 0, 30},
        {"non-intra saturates", 3, 0, 1, -300, 0, 0, 1, 0},
        {"block 3 of macroblock (1, 1)", 3, 1, 3, 200, 16, 16, 128 * 3 + 3, 200},
        {"field picture: two pitches a line", 1, 1, 2, 90, 0, 16, 256 * 3, 90},
        {"Cr of macroblock (2, 1)", 3, 1, 5, 77, 32, 16, 128 * 24 + 128 + 2, 77},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::fill(plane.begin(), plane.end(), 50);
        c->pictureStructure = k.structure;
        c->blockBuffers[k.block][0] = int16_t(k.dc);
        c->blockBuffers[k.block][1] = 99; // never read
        // With a last argument of 1 the value is added to the sample, 50 - 20 = 30, and 50 - 300
        // is clamped to 0; with 0 it replaces the sample.
        M2V_StoreBlockDcPixel(c, k.block, k.x, k.y, k.intra ? 0 : 1);
        EXPECT_EQ(plane[size_t(k.offset)], k.expected);
        EXPECT_EQ(std::count(plane.begin(), plane.end(), 50), std::ptrdiff_t(plane.size() - 1) - (k.expected == 50));
    }
}

// Through the library and its driver, as a caller sets condition 10.
TEST(M2vReducedStreamTest, IntraStreamsGiveBlockMeansAndPredictedOnesDecodeWhole)
{
    vixtest::M2vLibrary lib;
    ASSERT_EQ(lib.result, 0u);
    vixtest::TempFolder folder;
    const vixtest::Made intra = vixtest::make(folder, {"intra", 352, 288, 3, {"-qscale:v", "2", "-g", "1"}});
    ASSERT_FALSE(intra.stream.empty()) << intra.log;
    vixtest::MpvDriverOptions o;
    o.m2v = 1;
    vixtest::MpvDriverStats full, small;
    const vixtest::Bytes big = vixtest::decodeToBytes(intra.stream, o, &full);
    o.reduced = 1;
    const vixtest::Bytes reduced = vixtest::decodeToBytes(intra.stream, o, &small);
    EXPECT_EQ(small.pictures, 3);
    EXPECT_EQ(small.errors, 0);
    EXPECT_EQ(small.width, 44);
    EXPECT_EQ(small.height, 36);
    // A picture is 44 * 36 luma and twice 22 * 18 chroma samples, 2376 bytes. This check must stop
    // the test, because the loop below indexes reduced.
    ASSERT_EQ(reduced.size(), size_t(3) * (44 * 36 + 2 * 22 * 18));
    // Luma of the first frame: each sample is its 8x8 block's mean, within rounding of the transform.
    int worst = 0;
    for (int by = 0; by < 36; ++by)
        for (int bx = 0; bx < 44; ++bx)
        {
            int sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += big[size_t(352) * (8 * by + y) + 8 * bx + x];
            // Adding 32 before dividing by 64 rounds the mean to the nearest integer.
            worst = std::max(worst, std::abs((sum + 32) / 64 - int(reduced[size_t(44) * by + bx])));
        }
    EXPECT_LE(worst, 2);

    const vixtest::Made gop = vixtest::make(folder, {"gop", 720, 576, 8, {"-qscale:v", "3", "-g", "6", "-bf", "2",
                                                                          "-flags", "+ildct+ilme"}});
    ASSERT_FALSE(gop.stream.empty()) << gop.log;
    // The reduced option is still set from above, so 720x576 comes out as 90x72. Sample values are
    // not compared here, just the counts and the size, 8 * 9720 bytes.
    const vixtest::Bytes out = vixtest::decodeToBytes(gop.stream, o, &small);
    EXPECT_EQ(small.pictures, 8);
    EXPECT_EQ(small.errors, 0);
    EXPECT_EQ(out.size(), size_t(8) * (90 * 72 + 2 * 45 * 36));
}

} // namespace

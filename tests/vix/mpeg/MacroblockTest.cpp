// Written streams through the picture driver: descriptor checks, slice order, missing macroblocks
// and concealment, address escapes, odd macroblock types, D pictures, user-data keys, the interval
// callback, the parse-only condition and the reduced size.
#include "port/sys/Cpu.h"
#include "tests/vix/support/MpegMbWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/kernels/MpvCoefTables.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMacroblock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// The code byte of the start code at the front of the data line.
uint8_t frontCode(SJ sj)
{
    // Looks at the data without consuming it. With fewer than four bytes left the result is 0xFF,
    // which no test here expects.
    SJCK ck = mpv_SjLook(sj);
    return ck.len >= 4 ? ck.data[3] : 0xFF;
}

using vixtest::MpegMbWriter;
using vixtest::MpegWriter;
using vixtest::MpvFrame;
using Bytes = std::vector<uint8_t>;

// Tests set width and height first, then call frames(), build a stream() and a param(), and pass
// both to decode(). The order matters: frames() reallocates the pictures, so descriptors taken
// earlier must be taken again.
class MpvMacroblockTest : public ::testing::Test
{
protected:
    Bytes work;
    MpvHandle* h = nullptr;
    MpvFrame out, fwd, bwd;
    int32_t width = 64, height = 48; // 4 x 3 macroblocks

    void SetUp() override
    {
        // One processor means no slice workers, so macroblocks decode in a fixed order on one
        // thread. It has to be set before the library starts and the handle is created.
        port::sys::setCpuCountOverrideForTest(1);
        mpvM2vHooks = MpvM2vHooks{};
        SJMEM_Init();
        work.assign(size_t(MPV_WorkSize(8)), 0);
        ASSERT_EQ(MPV_Init(8, work.data()), 0u);
        h = MPV_Create();
        ASSERT_NE(h, nullptr);
    }
    // Tears down in reverse order of SetUp. The stream count is checked after the library has
    // finished but before SJMEM_Finish, so a stream that a test or the library left open is
    // noticed. The processor override goes last, once nothing uses it.
    void TearDown() override
    {
        MPV_Destroy(h);
        MPV_Finish();
        EXPECT_EQ(SJMEM_GetNumInUse(), 0);
        SJMEM_Finish();
        port::sys::setCpuCountOverrideForTest(0);
    }

    // Gives the three pictures different values so that a sample shows where it came from: 50 from
    // the forward reference, 200 from the backward one, 125 from their average, and outFill if
    // nothing was written.
    void frames(uint8_t outFill = 0, uint8_t fwdFill = 50, uint8_t bwdFill = 200)
    {
        // Partial macroblocks count as whole ones: 100 x 40 gives 7 columns and 3 rows.
        const int32_t cols = (width + 15) / 16, rows = (height + 15) / 16;
        for (auto [f, v] : {std::pair{&out, outFill}, {&fwd, fwdFill}, {&bwd, bwdFill}})
        {
            f->allocate(cols, rows, false);
            fill(*f, v);
        }
    }
    static void fill(MpvFrame& f, uint8_t v)
    {
        // Fills by pitch and not by width, so the padding to the right of the picture gets the
        // value too.
        std::memset(f.y, v, size_t(f.yPitch) * f.yRows);
        std::memset(f.cb, v, size_t(f.cPitch) * f.cRows);
        std::memset(f.cr, v, size_t(f.cPitch) * f.cRows);
    }

    // Sequence and picture headers, then whatever body writes.
    Bytes stream(uint32_t type, const std::function<void(MpegMbWriter&)>& body, const char* seqUser = nullptr)
    {
        // The user data has to follow the sequence header directly, ahead of the picture header,
        // to be read as belonging to the sequence.
        MpegWriter w;
        vixtest::SequenceFields s;
        s.width = uint32_t(width), s.height = uint32_t(height);
        w.sequence(s);
        if (seqUser) w.userData(seqUser);
        vixtest::PictureFields p;
        p.codingType = type;
        w.picture(p);
        // The macroblock writer appends to w, so the body continues right behind the picture
        // header.
        MpegMbWriter mb(w);
        body(mb);
        // The sequence end code gives the last slice a start code to end at, as the other slices
        // have.
        w.startCode(0xB7);
        return w.data();
    }

    MpvDecFrmParam param(bool withForward = true, bool withBackward = true)
    {
        // A reference that is left out stays all zero, which stands for "no picture" in the
        // descriptor checks.
        MpvDecFrmParam p{};
        if (withForward) p.forward = fwd.desc();
        if (withBackward) p.backward = bwd.desc();
        p.output = out.desc();
        return p;
    }

    // Headers, then the picture; returns MPV_DecodeFrm's result.
    uint32_t decode(Bytes data, MpvDecFrmParam& p)
    {
        // used receives the length of the headers, and the picture is decoded from the first byte
        // behind them. The error count of the picture comes back in p, not in the return value.
        int32_t used = 0;
        EXPECT_EQ(MPV_DecodePicAtr(h, SJCK{data.data(), int32_t(data.size())}, &used), 0u);
        int32_t consumed = 0;
        return MPV_DecodeFrmMem(h, SJCK{data.data() + used, int32_t(data.size()) - used}, &consumed, &p);
    }

    // mb counts from 0 in raster order. With 4 columns, macroblock 6 is row 1, column 2, so its
    // luma starts at x 32, y 16 and its chroma, in cbOf, at x 16, y 8.
    uint8_t lumaOf(int32_t mb, int dx = 0, int dy = 0) const
    {
        const int32_t cols = (width + 15) / 16;
        return out.y[size_t(out.yPitch) * (16 * (mb / cols) + dy) + 16 * (mb % cols) + dx];
    }
    uint8_t cbOf(int32_t mb, int dx = 0, int dy = 0) const
    {
        const int32_t cols = (width + 15) / 16;
        return out.cb[size_t(out.cPitch) * (8 * (mb / cols) + dy) + 8 * (mb % cols) + dx];
    }
    // Every luma sample of the macroblock equals v.
    bool lumaFlat(int32_t mb, uint8_t v) const
    {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (lumaOf(mb, x, y) != v) return false;
        return true;
    }

    // An I-picture slice of DC-only macroblocks, luma 10 * (address + 1).
    static void intraRun(MpegMbWriter& mb, uint8_t row, int32_t firstColumn, int32_t count, int32_t cols = 4)
    {
        // The slice code numbers rows from 1, while addresses and columns count from 0. Row 2 with
        // firstColumn 2 begins at address (2 - 1) * 4 + 2 = 6, which gets luma 70.
        mb.slice(row);
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t address = (row - 1) * cols + firstColumn + i;
            // The first increment counts from just before the row, hence firstColumn + 1; later
            // macroblocks follow directly. The luma value fits a byte up to address 24 (250), so a
            // test that compares samples must keep its runs below that.
            mb.increment(i == 0 ? firstColumn + 1 : 1).raw("1").dcMacroblock(10 * (address + 1), 100, 150);
        }
    }
};

TEST_F(MpvMacroblockTest, DescriptorsAreChecked)
{
    frames();
    const Bytes i = stream(1, [](MpegMbWriter& mb) {
        for (uint8_t r = 1; r <= 3; ++r)
            intraRun(mb, r, 0, 4);
    });
    // An empty slice is enough, since both P cases are refused for their descriptors.
    const Bytes p = stream(2, [](MpegMbWriter& mb) { mb.slice(1); });
    // 1024 columns * 16 gives the largest pitch that is accepted.
    MpvFrame wide;
    wide.allocate(1024, 3, false); // luma pitch 16384
    struct Case
    {
        const char* name;
        const Bytes* data;
        std::function<void(MpvDecFrmParam&)> change;
        uint32_t expected;
    } cases[] = {
        {"valid", &i, [](MpvDecFrmParam&) {}, 0u},
        {"pitch 16384", &i, [&](MpvDecFrmParam& q) { q.output = wide.desc(), q.forward = {}; }, 0u},
        {"I forward pitch", &i, [&](MpvDecFrmParam& q) { q.output = wide.desc(); }, MPV_ERR_OUTPUT},
        {"pitch 16385", &i, [](MpvDecFrmParam& q) { q.output.yPitch = int16_t(16385); }, MPV_ERR_OUTPUT},
        {"pitch 0", &i, [](MpvDecFrmParam& q) { q.output.cPitch = 0; }, MPV_ERR_OUTPUT},
        {"pitch not a multiple of 128", &i, [](MpvDecFrmParam& q) { q.output.yPitch = 192; }, MPV_ERR_OUTPUT},
        {"equal planes", &i, [](MpvDecFrmParam& q) { q.output.cr = q.output.y; }, MPV_ERR_OUTPUT},
        {"unaligned plane", &i, [](MpvDecFrmParam& q) { q.output.cb += 1; }, MPV_ERR_OUTPUT},
        {"null plane", &i, [](MpvDecFrmParam& q) { q.output.cb = nullptr; }, MPV_ERR_OUTPUT},
        {"P without forward", &p, [](MpvDecFrmParam& q) { q.forward = {}; }, MPV_ERR_OUTPUT},
        {"P reference pitch", &p, [&](MpvDecFrmParam& q) { q.forward = wide.desc(); }, MPV_ERR_OUTPUT},
        {"I without forward", &i, [](MpvDecFrmParam& q) { q.forward = {}; }, 0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh parameter block per case keeps one change from leaking into the next. The handle
        // stays the same, so the last case also shows that refused pictures leave it usable.
        MpvDecFrmParam q = param();
        c.change(q);
        EXPECT_EQ(decode(*c.data, q), c.expected);
    }
    // Luma pitch below 16 x columns.
    width = 2048;
    // One row of 2048 / 16 = 128 columns needs a luma pitch of at least 2048.
    height = 16;
    frames();
    // The luma values run past a byte in this long row, which does not matter: the picture is
    // refused and no sample is compared.
    const Bytes big = stream(1, [](MpegMbWriter& mb) { intraRun(mb, 1, 0, 128, 128); });
    MpvDecFrmParam q = param();
    q.output = fwd.desc();
    MpvFrame narrow;
    narrow.allocate(64, 1, false); // pitch 1024 for 128 columns
    q.output = narrow.desc();
    EXPECT_EQ(decode(big, q), MPV_ERR_OUTPUT);
}

TEST_F(MpvMacroblockTest, SliceOrderAndMissingMacroblocks)
{
    // Decoding a slice too few costs more than the missing rows: the last macroblock decoded
    // before the gap is concealed as well. In the cases without row 2, macroblock 3 is in the
    // stream but still appears in the concealed list, next to 4 to 7.
    struct Case
    {
        const char* name;
        std::function<void(MpegMbWriter&)> body;
        int32_t errors;
        std::vector<int32_t> decoded;   // macroblocks with their own value
        std::vector<int32_t> concealed; // macroblocks filled from the line above
    } cases[] = {
        {"1 2 2 3 4: the repeated row decodes",
         [](MpegMbWriter& mb) {
             intraRun(mb, 1, 0, 4);
             intraRun(mb, 2, 0, 2);
             intraRun(mb, 2, 2, 2);
             intraRun(mb, 3, 0, 4);
             intraRun(mb, 4, 0, 4);
         },
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {}},
        {"1 3 2 4: out of order ends the picture, the rest is concealed",
         [](MpegMbWriter& mb) {
             intraRun(mb, 1, 0, 4);
             intraRun(mb, 3, 0, 4);
             intraRun(mb, 2, 0, 4);
             intraRun(mb, 4, 0, 4);
         },
         2, // out of order, then incomplete
         {0, 1, 2, 8, 9, 10},
         {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}},
        {"two macroblocks short",
         [](MpegMbWriter& mb) {
             for (uint8_t r = 1; r <= 3; ++r)
                 intraRun(mb, r, 0, 4);
             intraRun(mb, 4, 0, 2);
         },
         1,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {13, 14, 15}}, // with the macroblock where decoding stopped
        {"missing row between slices",
         [](MpegMbWriter& mb) {
             intraRun(mb, 1, 0, 4);
             intraRun(mb, 3, 0, 4);
             intraRun(mb, 4, 0, 4);
         },
         0,
         {0, 1, 2, 8, 9, 10, 11, 12, 13, 14, 15},
         {3, 4, 5, 6, 7}},
    };
    // Four rows of four macroblocks. It is set before the loop because frames() and stream() both
    // read it.
    height = 64;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh handle: its first picture conceals spatially.
        MPV_Destroy(h);
        h = MPV_Create();
        // The new handle begins with the default conditions, so condition 12 has to be set again
        // for each case.
        MPV_SetCond(h, 12, 1);
        frames();
        MpvDecFrmParam p = param();
        // Broken slice order or missing macroblocks do not make the call fail. They only show up
        // in p.errors.
        ASSERT_EQ(decode(stream(1, c.body), p), 0u);
        EXPECT_EQ(p.errors, c.errors);
        for (int32_t mb : c.decoded)
            EXPECT_TRUE(lumaFlat(mb, uint8_t(10 * (mb + 1)))) << "macroblock " << mb;
        // Each expected value is read from a neighbour, which may itself be concealed. In the case
        // with row 2 missing, macroblock 3 takes 30 from macroblock 2, and 7 then takes 30 from 3,
        // while 4 takes 10 from macroblock 0.
        for (int32_t mb : c.concealed)
        {
            // The first picture of the handle is an I picture: filled from the line above, or in
            // the top row from the sample to the left.
            const uint8_t near = mb >= 4 ? lumaOf(mb - 4, 0, 15) : lumaOf(mb - 1, 15, 0);
            EXPECT_TRUE(lumaFlat(mb, near)) << "macroblock " << mb;
        }
    }
}

TEST_F(MpvMacroblockTest, TintMarksMissingMacroblocksOfPPictures)
{
    // The output starts at 77, unlike either reference, so luma that is still 77 was neither
    // decoded nor copied from a reference.
    frames(77, 50, 200);
    MPV_SetCond(h, 12, 2);
    // A P slice that codes the first row only (intra macroblocks).
    const Bytes data = stream(2, [](MpegMbWriter& mb) {
        mb.slice(1);
        for (int i = 0; i < 4; ++i)
            mb.increment(1).typeP(MPV_MB_INTRA).dcMacroblock(90, 100, 110);
    });
    MpvDecFrmParam p = param();
    ASSERT_EQ(decode(data, p), 0u);
    EXPECT_EQ(p.errors, 1);
    // The same arithmetic on four bytes at once; the masks drop the bit that the shift brings in
    // from the neighbouring byte. For 100: 100 & 0xDC is 68, and 50 ^ 0x6E is 92, so the result is
    // 160. For 77 it is 76 + 72 = 148.
    const auto tint = [](uint8_t v) {
        const uint32_t w = v * 0x01010101u;
        return uint8_t((w & 0xDCDCDCDCu) + (((w >> 1) & 0x7F7F7F7Fu) ^ 0x6E6E6E6Eu));
    };
    EXPECT_TRUE(lumaFlat(0, 90));
    // Macroblock 2 is the last one that keeps its decoded chroma.
    EXPECT_EQ(cbOf(2, 3, 5), 100);
    // The macroblock where decoding stopped is tinted too.
    EXPECT_TRUE(lumaFlat(3, 90));
    EXPECT_EQ(cbOf(3, 3, 5), tint(100));
    // The first and the last macroblock of the rows that were never coded. Their luma keeps the
    // old output value, and the tint is worked out from the old chroma.
    for (int32_t mb : {4, 11})
    {
        EXPECT_TRUE(lumaFlat(mb, 77)) << mb;
        EXPECT_EQ(cbOf(mb, 3, 5), tint(77)) << mb;
    }
}

TEST_F(MpvMacroblockTest, AddressIncrements)
{
    // A P slice starting with increment 5: no skipped macroblocks before it.
    frames(77, 50, 200);
    MpvDecFrmParam p = param();
    ASSERT_EQ(decode(stream(2,
                            [](MpegMbWriter& mb) {
                                // Increment 5 in the first row leads to address 4, the start of
                                // the second row. Addresses 0 to 3 are not skipped macroblocks in
                                // the coded sense, so they are not copied from the reference and
                                // keep 77.
                                mb.slice(1).increment(5).typeP(MPV_MB_INTRA).dcMacroblock(90, 100, 110);
                                mb.resetDc(); // a skipped macroblock resets the predictors
                                // Increment 2 goes from address 4 to 6 and leaves 5 as a skipped
                                // macroblock.
                                mb.increment(2).typeP(MPV_MB_INTRA).dcMacroblock(91, 100, 110);
                            }),
                     p),
              0u);
    for (int32_t mb : {0, 1, 2, 3})
        EXPECT_TRUE(lumaFlat(mb, 77)) << mb;
    EXPECT_TRUE(lumaFlat(4, 90));
    EXPECT_TRUE(lumaFlat(5, 50)); // skipped: copied from the forward reference
    EXPECT_TRUE(lumaFlat(6, 91));

    // Two escapes and increment 1 add 67; stuffing adds nothing.
    width = 128, height = 144; // 8 x 9
    frames(77);
    // frames() has just reallocated the pictures for the new size, so the old descriptors can't be
    // used any more.
    p = param();
    ASSERT_EQ(decode(stream(1,
                            [](MpegMbWriter& mb) {
                                mb.slice(1).increment(1).raw("1").dcMacroblock(20, 100, 110);
                                // 67 is 33 + 33 + 1. From address 0 it leads to 67, which is row
                                // 8, column 3, so a single slice runs on across many rows.
                                mb.stuffing().increment(67).raw("1").dcMacroblock(30, 100, 110);
                                mb.increment(1).raw("1").dcMacroblock(40, 100, 110);
                                // From 68 to 71, the last of the 72 macroblocks.
                                mb.increment(3).raw("1").dcMacroblock(50, 100, 110);
                            }),
                     p),
              0u);
    EXPECT_TRUE(lumaFlat(0, 20));
    // Checks both ends of the gap, 1 and 66. Condition 12 is at its default here, so the gap keeps
    // the old samples.
    EXPECT_TRUE(lumaFlat(1, 77));
    EXPECT_TRUE(lumaFlat(66, 77));
    EXPECT_TRUE(lumaFlat(67, 30));
    EXPECT_TRUE(lumaFlat(68, 40));
    EXPECT_TRUE(lumaFlat(71, 50));
}

TEST_F(MpvMacroblockTest, BTypeZeroReadsEverythingAndDecodesIntra)
{
    frames(77, 50, 200);
    const Bytes data = stream(3, [](MpegMbWriter& mb) {
        mb.slice(1);
        for (int i = 0; i < 4; ++i)
        {
            mb.increment(1); // type 000000: quantiser 0, then both vectors (+1 each), the pattern
            // Pattern 60 sets the four luma bits and neither chroma bit, yet all six blocks follow
            // as intra blocks. The vectors and the pattern must be read to stay in step with the
            // stream, but they have no effect on the samples.
            mb.put(0, 5).motion(1).motion(1).motion(1).motion(1).pattern(60);
            mb.dcMacroblock(60 + i, 100, 110);
        }
        // The rest bidirectional, not coded: the average of the references.
        mb.slice(2).increment(1).typeB(MPV_MB_FORWARD | MPV_MB_BACKWARD).motion(0).motion(0).motion(0).motion(0);
        // Increment 7 goes from address 4 to 11. The skipped macroblocks 5 to 10 repeat the
        // prediction of the one before them, so they too become (50 + 200) / 2 = 125.
        mb.increment(7).typeB(MPV_MB_FORWARD | MPV_MB_BACKWARD).motion(0).motion(0).motion(0).motion(0);
    });
    MpvDecFrmParam p = param();
    ASSERT_EQ(decode(data, p), 0u);
    EXPECT_EQ(p.errors, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(lumaFlat(i, uint8_t(60 + i))) << i;
    for (int i = 4; i < 12; ++i)
        EXPECT_TRUE(lumaFlat(i, 125)) << i;
}

TEST_F(MpvMacroblockTest, DPicturesEndMacroblocksWithABit)
{
    for (bool early : {false, true})
    {
        SCOPED_TRACE(early ? "slice ends early" : "complete");
        frames(77);
        // With condition 12 at 0 a missing macroblock keeps its old samples, which makes the
        // expected 77 below possible.
        MPV_SetCond(h, 12, 0);
        const Bytes data = stream(4, [&](MpegMbWriter& mb) {
            for (uint8_t r = 1; r <= 3; ++r)
            {
                mb.slice(r);
                for (int c = 0; c < 4; ++c)
                {
                    // The luma value names the place: row 2, column 1 gives 21 at address 5, and
                    // row 3, column 1 gives 31 at address 9.
                    mb.increment(1).raw("1").dcMacroblock(10 * r + c, 100, 110, false);
                    // A D-picture macroblock ends with a 1 bit. In the early round the 0 comes
                    // after address 9: that macroblock is still decoded, address 10 keeps 77, and
                    // one error is counted even though the rest of the slice is in the stream.
                    mb.put(early && r == 3 && c == 1 ? 0 : 1, 1);
                }
            }
        });
        MpvDecFrmParam p = param();
        ASSERT_EQ(decode(data, p), 0u);
        EXPECT_EQ(p.errors, early ? 1 : 0);
        EXPECT_TRUE(lumaFlat(5, 21));
        EXPECT_TRUE(lumaFlat(9, 31));
        EXPECT_TRUE(lumaFlat(10, early ? 77 : 32));
    }
}

TEST_F(MpvMacroblockTest, EscapedCoefficientsAndPatterns)
{
    frames(77, 50, 200);
    // Picks the output kind whose rounding the exact sample values below are worked out for.
    MPV_SetCond(h, 11, 2);
    // An intra block with an escaped DC-position-1 coefficient changes samples; a P macroblock that
    // is forward-only (no pattern) keeps the prediction; a coded one adds +1 coefficients.
    const Bytes data = stream(2, [](MpegMbWriter& mb) {
        // Zero vectors copy the forward reference unchanged, which gives 50 across the macroblock.
        mb.slice(1).increment(1).typeP(MPV_MB_FORWARD).motion(0).motion(0);
        // Without the forward flag no vector is coded and the prediction uses a zero vector, so
        // the base is 50 again. Pattern 32 selects only the first luma block.
        mb.increment(1).typeP(MPV_MB_PATTERN).pattern(32);
        mb.interBlockOne(false); // block 0: +1 in the DC position
        mb.increment(1).typeP(MPV_MB_INTRA);
        // The false leaves the block open after its DC value, so a coefficient can follow before
        // the end-of-block code. Run 0 puts level 200 directly behind DC.
        mb.dcBlock(0, 100, false).escape(0, 200).endOfBlock();
        for (int i = 0; i < 3; ++i)
            mb.dcBlock(0, 100);
        mb.dcBlock(1, 100).dcBlock(2, 100);
        mb.increment(1).typeP(MPV_MB_INTRA).dcMacroblock(100, 100, 100);
        for (uint8_t r = 2; r <= 3; ++r)
        {
            mb.slice(r);
            for (int c = 0; c < 4; ++c)
                mb.increment(1).typeP(MPV_MB_FORWARD).motion(0).motion(0);
        }
    });
    MpvDecFrmParam p = param();
    ASSERT_EQ(decode(data, p), 0u);
    EXPECT_EQ(p.errors, 0);
    EXPECT_TRUE(lumaFlat(0, 50));
    // +1 at DC, non-intra: (2 + 1) * 8 * 16 / 16 = 24, made odd: 23, transformed (23 + 4) / 8 = 3.
    EXPECT_EQ(lumaOf(1, 0, 0), 53);
    // Samples (0, 0) and (7, 7) are opposite corners of the first block and show that a lone DC
    // coefficient raises the whole block evenly. Sample (8, 8) belongs to the fourth block, which
    // has no pattern bit and keeps 50.
    EXPECT_EQ(lumaOf(1, 7, 7), 53);
    EXPECT_EQ(lumaOf(1, 8, 8), 50);
    EXPECT_NE(lumaOf(2, 0, 0), 100); // the escaped coefficient changes the first block only
    EXPECT_EQ(lumaOf(2, 8, 8), 100);
    EXPECT_TRUE(lumaFlat(3, 100));
    EXPECT_TRUE(lumaFlat(11, 50));
}

TEST_F(MpvMacroblockTest, UserDataKeysSelectBlockDecoders)
{
    frames();
    const auto body = [](MpegMbWriter& mb) {
        for (uint8_t r = 1; r <= 3; ++r)
            intraRun(mb, r, 0, 4);
    };
    // The decoder set for output kind 1, the kind this handle uses while condition 11 is at its
    // default. The two members compared below are the ones the user-data keys switch between.
    const MpvBlockDecoderSet& set = *DCT_BlockDecoderSetFor(1);
    MpvDecFrmParam p = param();
    ASSERT_EQ(decode(stream(1, body, "IDCPREC         1"), p), 0u);
    EXPECT_EQ(h->ctx.intraBlockDecoder, set[1]);
    // This key keeps the member chosen by the previous sequence, so the result depends on the
    // order of these decodes.
    ASSERT_EQ(decode(stream(1, body, "STCCODE         8"), p), 0u);
    EXPECT_EQ(h->ctx.intraBlockDecoder, set[1]); // kept
    // A sequence without user data goes back to the standard member; the earlier choice does not
    // last beyond it.
    ASSERT_EQ(decode(stream(1, body), p), 0u);
    EXPECT_EQ(h->ctx.intraBlockDecoder, set[0]);
    // "STCCODE" 8 before any selection takes the standard members.
    MPV_Destroy(h);
    h = MPV_Create();
    // The same key as before gives another result here, because the new handle has no earlier
    // choice to keep.
    ASSERT_EQ(decode(stream(1, body, "STCCODE         8"), p), 0u);
    EXPECT_EQ(h->ctx.intraBlockDecoder, set[0]);
    // Condition 11 outside 0-2 is the float kind.
    MPV_SetCond(h, 11, 7);
    ASSERT_EQ(decode(stream(1, body), p), 0u);
    EXPECT_EQ(h->outputKind, 1);
}

TEST_F(MpvMacroblockTest, SearchesForTheNextPictureAndRefusesSlicesWithoutHeaders)
{
    frames();
    MpegWriter w;
    // Places a slice before the group and another before the picture, so each search has something
    // to pass over.
    w.slice(1).group({}).slice(2).picture({});
    Bytes data = w.data();
    int32_t offset = -1;
    EXPECT_EQ(MPV_SearchNextPic(h, SJCK{data.data(), int32_t(data.size())}, &offset), 0u);
    // A group code counts as the beginning of the next picture, so the search stops there and not
    // at the picture header behind it.
    EXPECT_EQ(data[size_t(offset) + 3], 0xB8);
    EXPECT_EQ(MPV_SearchNextPic(h, SJCK{data.data(), 8}, &offset), MPV_ERR_NO_PICTURE_CODE);
    // A search that finds nothing sets the offset to the length it was given.
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(MPV_SearchNextPic(nullptr, SJCK{data.data(), 8}, &offset), MPV_ERR_NEXTPIC);

    SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
    EXPECT_EQ(MPV_SkipToNextPic(h, sj), 0u);
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA), int32_t(data.size()) - offset);
    // Steps over the code that was just found. Without this the next search would stop at the same
    // place again.
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    EXPECT_EQ(MPV_SkipToNextPic(h, sj), 0u); // the picture, past the second slice
    EXPECT_EQ(frontCode(sj), 0x00);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    // No group or picture code follows the last one, so the stream runs out and the error is
    // returned.
    EXPECT_EQ(MPV_SkipToNextPic(h, sj), MPV_ERR_NO_PICTURE_CODE);
    SJ_Destroy(sj);

    // A fresh handle meets slices before any sequence or picture header.
    MpvDecFrmParam p = param();
    int32_t consumed = 0;
    // h has only run searches so far and has decoded no header. Group and picture codes further on
    // in the data do not help: the slice at the front is refused.
    EXPECT_EQ(MPV_DecodeFrmMem(h, SJCK{data.data(), int32_t(data.size())}, &consumed, &p), MPV_ERR_NO_PICTURE_CODE);
}

int callbackCount = 0;

TEST_F(MpvMacroblockTest, IntervalCallbackCountsFromEachSlice)
{
    frames();
    // Asks for a call at every third macroblock. The counter is reached through the user pointer,
    // as the lambda captures nothing.
    MPV_SetMbFunc(h, 3, [](void* u) { ++*static_cast<int*>(u); }, &callbackCount);
    callbackCount = 0;
    MpvDecFrmParam p = param();
    // Slices of 4 macroblocks: one call each (at the third); one slice of 2: none.
    ASSERT_EQ(decode(stream(1,
                            [](MpegMbWriter& mb) {
                                intraRun(mb, 1, 0, 4);
                                intraRun(mb, 2, 0, 2);
                                intraRun(mb, 2, 2, 2);
                                intraRun(mb, 3, 0, 4);
                            }),
                     p),
              0u);
    // Rows 1 and 3 give one call each, and the two slices of row 2 give none. If the count ran on
    // across slices, 12 macroblocks would give 4 calls.
    EXPECT_EQ(callbackCount, 2);
}

TEST_F(MpvMacroblockTest, ParseOnlyWritesNothing)
{
    frames(77);
    // With condition 6 at 0, in place of its default 3, the picture is parsed but no samples are
    // written.
    MPV_SetCond(h, 6, 0);
    // The counter keeps running between pictures, so only the difference is compared: one call for
    // each of the 12 macroblocks.
    const int64_t before = mpv_CountedCalls();
    MpvDecFrmParam p = param();
    ASSERT_EQ(decode(stream(1,
                            [](MpegMbWriter& mb) {
                                for (uint8_t r = 1; r <= 3; ++r)
                                    intraRun(mb, r, 0, 4);
                            }),
                     p),
              0u);
    EXPECT_EQ(p.errors, 0);
    EXPECT_EQ(mpv_CountedCalls() - before, 12);
    for (int mb = 0; mb < 12; ++mb)
        EXPECT_TRUE(lumaFlat(mb, 77));
}

TEST_F(MpvMacroblockTest, ReducedSizeGivesDcValues)
{
    width = 100, height = 40; // 7 x 3 macroblocks
    // Each 8 x 8 block shrinks to a single sample, its DC value, so a macroblock becomes 2 x 2
    // luma samples and one sample in each chroma plane.
    MPV_SetCond(h, 10, 1);
    for (int32_t kind : {1, 2})
    {
        SCOPED_TRACE(kind);
        // Both output kinds must give the same reduced picture.
        MPV_SetCond(h, 11, kind);
        MpvFrame small;
        small.allocate(7, 3, true);
        const Bytes data = stream(1, [](MpegMbWriter& mb) {
            for (uint8_t r = 1; r <= 3; ++r)
            {
                mb.slice(r);
                for (int c = 0; c < 7; ++c)
                {
                    mb.increment(1).raw("1");
                    // The four luma blocks get different values, so a mix-up in their order would
                    // show in the samples.
                    for (int b = 0; b < 4; ++b)
                        mb.dcBlock(0, 10 * r + c + b);
                    mb.dcBlock(1, 100 + c).dcBlock(2, 200 - c);
                }
            }
        });
        MpvPicAtr atr{};
        MpvDecFrmParam p{};
        p.output = small.desc();
        // The attributes come back through this pointer and describe the reduced picture, not the
        // coded one.
        p.picAtr = &atr;
        ASSERT_EQ(decode(data, p), 0u);
        // 100 / 8 and 40 / 8, rounded up, give 13 x 5, and 13 samples fit in one macroblock
        // column.
        EXPECT_EQ(atr.horizontalSize, 13);
        EXPECT_EQ(atr.verticalSize, 5);
        EXPECT_EQ(atr.mbColumns, 1);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 7; ++c)
            {
                // Row 1, column 2 gives v = 22: luma 22 and 23 above 24 and 25, starting at x 4, y
                // 2, with chroma 102 and 198.
                const int v = 10 * (r + 1) + c;
                EXPECT_EQ(small.y[size_t(small.yPitch) * 2 * r + 2 * c], v);
                EXPECT_EQ(small.y[size_t(small.yPitch) * 2 * r + 2 * c + 1], v + 1);
                EXPECT_EQ(small.y[size_t(small.yPitch) * (2 * r + 1) + 2 * c], v + 2);
                EXPECT_EQ(small.y[size_t(small.yPitch) * (2 * r + 1) + 2 * c + 1], v + 3);
                EXPECT_EQ(small.cb[size_t(small.cPitch) * r + c], 100 + c);
                EXPECT_EQ(small.cr[size_t(small.cPitch) * r + c], 200 - c);
            }
    }
}

} // namespace

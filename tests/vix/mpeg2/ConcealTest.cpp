// Lost macroblocks and the serial slice loop on written pictures: which range each concealment mode
// fills and with what, the counts of pictures that end early, slices out of order, and the store
// positions of the reconstruction step.
#include "tests/vix/mpeg2/support/M2vFixture.h"
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

class M2vConcealTest : public vixtest::M2vPictureTest
{
protected:
    // Every luma sample of macroblock (column, row) equals v.
    bool lumaIs(int32_t column, int32_t row, int v) const
    {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (planes.y[size_t(planes.yPitch) * (16 * row + y) + 16 * column + x] != v) return false;
        return true;
    }
    uint8_t cbAt(int32_t column, int32_t row) const { return planes.cb[size_t(planes.cPitch) * 8 * row + 8 * column]; }

    static std::function<void(M2vContext*, MpvDecFrmParam&)> conditions(int32_t conceal, int32_t resume,
                                                                        uint8_t fill = 0)
    {
        return [=](M2vContext* c, MpvDecFrmParam& p) {
            M2V_SetCond(c, 12, conceal);
            M2V_SetCond(c, 1, resume);
            std::memset(p.output.cb, fill, size_t(p.output.cPitch) * 8);
        };
    }
};

// A P macroblock predicted forward with a zero vector and no residual.
void zeroForward(vixtest::M2vWriter& w, int32_t increment = 1)
{
    w.mb().increment(increment);
    w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
    w.mb().motion(0).motion(0);
}

vixtest::CodingExtFields smallCodes()
{
    vixtest::CodingExtFields f;
    f.fCode[0][0] = f.fCode[0][1] = f.fCode[1][0] = f.fCode[1][1] = 1;
    return f;
}

TEST_F(M2vConcealTest, TintMarksTheLostRangeWithoutCarries)
{
    // Rows 1 and 2 of 3 are lost; the last started macroblock (1) is redone with them.
    vixtest::M2vWriter w;
    w.intraPicture(32, 48).slice(0).grayIntra().grayIntra();
    const MpvDecFrmParam p = run(w, 2, 3, [](M2vContext* c, MpvDecFrmParam& q) {
        M2V_SetCond(c, 12, 2);
        std::memset(q.output.cb, 100, size_t(q.output.cPitch) * 24);
        q.output.cb[size_t(q.output.cPitch) * 16 + 9] = 255;
    });
    EXPECT_EQ(p.errors, 1); // the picture ends early
    EXPECT_EQ(cbAt(0, 0), 128);
    EXPECT_EQ(cbAt(1, 0), (128 >> 1) + 110);
    EXPECT_EQ(cbAt(0, 1), 160); // 100 -> 160
    EXPECT_EQ(cbAt(1, 2), 160);
    EXPECT_EQ(planes.cb[size_t(planes.cPitch) * 16 + 9], 237); // 255 -> 237, its neighbours untouched
    EXPECT_EQ(planes.cb[size_t(planes.cPitch) * 16 + 10], 160);
    EXPECT_TRUE(lumaIs(0, 2, 0)); // tinted, not filled
    EXPECT_EQ(c->lastStartedMb, 6);
}

TEST_F(M2vConcealTest, SpatialFillOfTheFirstIntraPicture)
{
    // Macroblock 0 is started, then the slice breaks; row 1 is whole; row 2 is lost.
    vixtest::M2vWriter w;
    w.intraPicture(48, 48).slice(0).grayIntra(1, 90).raw("0000 0001 001");
    w.slice(1).grayIntra(1, 50).grayIntra(1, 60).grayIntra(1, 70);
    run(w, 3, 3, conditions(1, 1));
    EXPECT_TRUE(lumaIs(0, 0, 16)); // redone: black
    EXPECT_EQ(cbAt(0, 0), 128);
    EXPECT_TRUE(lumaIs(1, 0, 16)); // the sample left of each line
    EXPECT_TRUE(lumaIs(2, 0, 16));
    EXPECT_TRUE(lumaIs(1, 1, 60));
    EXPECT_TRUE(lumaIs(2, 1, 16)); // the last started one is redone from the line above it
    EXPECT_TRUE(lumaIs(0, 2, 50));
    EXPECT_TRUE(lumaIs(1, 2, 60));
    EXPECT_TRUE(lumaIs(2, 2, 16));
}

TEST_F(M2vConcealTest, LostRowsOfAPictureAreCopiedFromTheReference)
{
    std::vector<uint8_t> reference(size_t(128) * 48 + 2 * 64 * 24 + 256);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = uint8_t(i * 7 + 3);
    struct Case
    {
        const char* what;
        int32_t mode;
        bool copied; // rows 1 and 2 hold the reference
    };
    const Case cases[] = {{"mode 1", 1, true}, {"mode 3", 3, true}, {"mode 0", 0, false}, {"mode 7 as 0", 7, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        vixtest::M2vWriter w;
        w.intraPicture(32, 48).picture(2).codingExtension(smallCodes()).slice(0);
        zeroForward(w);
        zeroForward(w);
        vixtest::MpvFrame forward;
        const MpvDecFrmParam p = run(w, 2, 3, [&](M2vContext* c, MpvDecFrmParam& q) {
            forward.allocate(2, 3, false);
            std::memcpy(forward.y, reference.data(), size_t(forward.yPitch) * 48);
            q.forward = forward.desc();
            M2V_SetCond(c, 12, k.mode);
        });
        EXPECT_EQ(p.errors, 1);
        bool same = true;
        for (int y = 0; y < 48; ++y)
            same = same && std::memcmp(planes.y + size_t(planes.yPitch) * y, forward.y + size_t(forward.yPitch) * y, 32) == 0;
        EXPECT_EQ(same, k.copied);
        EXPECT_EQ(lumaIs(0, 2, 0), !k.copied);
        EXPECT_EQ(c->lastStartedMb, k.mode == 0 || k.mode == 7 ? -1 : 6);
    }
}

TEST_F(M2vConcealTest, WithoutAReferenceTheFillIsSpatial)
{
    // A later intra picture given no forward planes: nothing may read through the null pointers,
    // the lost row is filled from the picture itself.
    vixtest::M2vWriter w;
    w.intraPicture(32, 32).slice(0).grayIntra().grayIntra().slice(1).grayIntra().grayIntra();
    w.picture(1).codingExtension().slice(0).grayIntra(1, 40).grayIntra(1, 40);
    EXPECT_EQ(run(w, 2, 2, conditions(1, 1)).errors, 0);
    ASSERT_EQ(M2V_DecodePicAtr(c, sj), 0);
    MpvDecFrmParam p{};
    p.output = planes.desc();
    M2V_DecodeFrm(c, sj, &p);
    EXPECT_EQ(p.errors, 1);
    EXPECT_TRUE(lumaIs(0, 0, 40));
    EXPECT_TRUE(lumaIs(1, 0, 40)); // redone: the sample left of it
    EXPECT_TRUE(lumaIs(0, 1, 40)); // the line above
    EXPECT_TRUE(lumaIs(1, 1, 40));
}

TEST_F(M2vConcealTest, SerialLoopCounts)
{
    struct Case
    {
        const char* what;
        int32_t height, resume;
        void (*write)(vixtest::M2vWriter&);
        int32_t errors, resumed, slices, lastStarted;
        bool complete;
    };
    const Case cases[] = {
        // Stops after row 3 of 10 (a picture start code follows): one error, the rest concealed.
        {"stops after row 3", 160, 1,
         [](vixtest::M2vWriter& w) {
             for (int r = 0; r < 3; ++r)
                 w.slice(r).grayIntra().grayIntra();
             w.picture(1);
         },
         1, 0, 3, 20, false},
        // A row-0 slice whose first increment fails no longer ends the picture.
        {"bad row 0", 32, 1,
         [](vixtest::M2vWriter& w) {
             w.slice(0).raw("0000 0001 001");
             w.slice(1).grayIntra().grayIntra();
         },
         1, 1, 2, 3, true},
        // Lower slice codes: an error unless the picture is taller than 2800 lines.
        {"2800 lines", 2800, 1, [](vixtest::M2vWriter& w) { w.slice(1).grayIntra().slice(0).grayIntra(); }, 1, 0, 1,
         350, false},
        // Errors end the picture when decoding does not continue after them.
        {"stop at errors", 48, 0,
         [](vixtest::M2vWriter& w) {
             w.slice(0).raw("0000 0001 001");
             w.slice(1).grayIntra().grayIntra();
         },
         1, 0, 1, 6, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        vixtest::M2vWriter w;
        w.intraPicture(32, uint32_t(k.height));
        k.write(w);
        const MpvDecFrmParam p = run(w, 2, (k.height + 15) / 16, conditions(2, k.resume));
        EXPECT_EQ(p.errors, k.errors);
        EXPECT_EQ(p.resumed, k.resumed);
        EXPECT_EQ(p.slices, k.slices);
        EXPECT_EQ(c->lastStartedMb, k.lastStarted);
        // The end step runs at mbCount unless the last macroblock was reached.
        EXPECT_EQ(c->mbAddress, c->mbWidth * c->mbHeight - (k.complete ? 1 : 0));
    }
}

TEST_F(M2vConcealTest, TallPicturesRepeatSliceCodes)
{
    vixtest::M2vWriter w;
    vixtest::SequenceFields s;
    s.width = 32;
    s.height = 2801;
    w.sequence(s).sequenceExtension().picture(1).codingExtension();
    w.slice(1, 8, true).grayIntra().slice(128, 8, true).grayIntra();
    const MpvDecFrmParam p = run(w, 2, 176);
    EXPECT_EQ(p.slices, 2);
    EXPECT_EQ(p.errors, 1); // only the picture's early end
}

TEST_F(M2vConcealTest, ClampedVectorIsAnErrorOfItsSlice)
{
    for (int32_t resume : {0, 1})
    {
        SCOPED_TRACE(resume);
        vixtest::M2vWriter w;
        w.intraPicture(32, 32).picture(2).codingExtension(smallCodes()).slice(0);
        w.mb().increment(1);
        w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
        w.mb().motion(-1).motion(0); // half a sample left of the picture
        zeroForward(w);
        w.slice(1);
        zeroForward(w);
        zeroForward(w);
        const MpvDecFrmParam p = run(w, 2, 2, conditions(0, resume));
        EXPECT_EQ(p.errors, 1); // the clamp; without resuming the picture ends there
        EXPECT_EQ(p.resumed, resume);
        EXPECT_EQ(p.slices, resume ? 2 : 1);
        EXPECT_EQ(c->totalPredictionErrors, 1);
    }
}

TEST_F(M2vConcealTest, SkippedMacroblocksOfAnIntraPictureWriteNothing)
{
    vixtest::M2vWriter w;
    w.intraPicture(64, 16).slice(0).grayIntra(1, 90);
    w.mb().resetDc(); // as the decoder does after a skip
    w.grayIntra(3, 70);
    const MpvDecFrmParam p = run(w, 4, 1, [](M2vContext*, MpvDecFrmParam& q) { std::memset(q.output.y, 5, 64); });
    EXPECT_EQ(p.errors, 0);
    EXPECT_EQ(planes.y[16], 5);
    EXPECT_EQ(planes.y[47], 5);
    EXPECT_EQ(planes.y[48], 70);
}

// Store positions of the frame and field routines, by block.
TEST_F(M2vConcealTest, BlockStorePositions)
{
    mpvInitBlockStoreFuncs();
    std::vector<uint8_t> plane(size_t(128) * 64 * 2, 0);
    c->lumaPitch = c->cbPitch = c->crPitch = 128;
    c->outputYuv = {plane.data(), plane.data() + 128 * 64, plane.data() + 128 * 96};
    c->macroblockType = M2V_MB_INTRA;
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 64; ++k)
            c->blockBuffers[i][k] = int16_t(10 + i);
    struct Case
    {
        const char* what;
        M2vStoreFunc store;
        int32_t dctType;
        int32_t lumaOffset[4][2]; // first two rows of each block
        int32_t chromaOffset[2];
    };
    const Case cases[] = {
        {"frame DCT", M2V_StoreBlocksFrame, 0, {{0, 128}, {8, 136}, {1024, 1152}, {1032, 1160}}, {0, 128}},
        {"field DCT", M2V_StoreBlocksFrame, 1, {{0, 256}, {8, 264}, {128, 384}, {136, 392}}, {0, 128}},
        {"field picture", M2V_StoreBlocksField, 1, {{0, 256}, {8, 264}, {2048, 2304}, {2056, 2312}}, {0, 256}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::fill(plane.begin(), plane.end(), 0);
        c->dctType = k.dctType;
        c->codedBlockPattern = 63;
        k.store(c, 0, 0);
        for (int b = 0; b < 4; ++b)
            for (int r = 0; r < 2; ++r)
                EXPECT_EQ(plane[size_t(k.lumaOffset[b][r])], 10 + b) << b << " " << r;
        for (int r = 0; r < 2; ++r)
        {
            EXPECT_EQ(c->outputYuv.cb[k.chromaOffset[r]], 14);
            EXPECT_EQ(c->outputYuv.cr[k.chromaOffset[r]], 15);
        }
    }
}

} // namespace

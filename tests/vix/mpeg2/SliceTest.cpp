// The slice and macroblock layers on written streams: addressing errors, the vertical position
// extension, motion state and vectors, and where each counted error comes from.
#include "tests/vix/mpeg2/support/M2vFixture.h"
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Most tests write a stream with M2vWriter, decode it with run and then look at three places: the
// returned parameters, the planes, and the context c, which keeps the state of the last macroblock
// and slice. A few set fields of c by hand and call one decoder function directly. The sizes given
// to run are in macroblocks and have to match the sequence header.
class M2vSliceTest : public vixtest::M2vPictureTest
{
};

// Four macroblocks with different luma levels show that each lands in its own 16x16 square. A
// finished picture leaves expectClass at 0, while an unfinished one leaves it at MPV_DLM_SLICE.
TEST_F(M2vSliceTest, GrayIntraPictureFillsThePlanes)
{
    vixtest::M2vWriter w;
    w.intraPicture(32, 32).slice(0).grayIntra().grayIntra(1, 60).slice(1).grayIntra().grayIntra(1, 200);
    const MpvDecFrmParam p = run(w);
    EXPECT_EQ(headers, 0);
    EXPECT_EQ(p.errors, 0);
    EXPECT_EQ(p.slices, 2);
    EXPECT_EQ(planes.y[0], 128);
    EXPECT_EQ(planes.y[16], 60);
    EXPECT_EQ(planes.y[planes.yPitch * 31 + 31], 200);
    EXPECT_EQ(planes.cb[planes.cPitch * 15 + 15], 128);
    EXPECT_EQ(c->expectClass, 0);
}

TEST_F(M2vSliceTest, AddressingErrorsCountOnceAndEndTheSlice)
{
    struct Case
    {
        const char* name;
        void (*write)(vixtest::M2vWriter&);
        int32_t sliceErrors, highest;
    };
    // The picture is two macroblocks wide, with addresses 0 to 3. After address 0 an increment of
    // 2 gives address 2, which is in the next row; in row 1 an increment of 3 gives 2 + 3 - 1 = 4,
    // past the end. A highest address of -1 means that no macroblock was completed.
    const Case cases[] = {
        {"stuffing first", [](vixtest::M2vWriter& w) { w.slice(0); w.mb().stuffing(); w.grayIntra(); }, 1, -1},
        {"crossing a row", [](vixtest::M2vWriter& w) { w.slice(0).grayIntra().grayIntra(2); }, 1, 0},
        {"past the picture", [](vixtest::M2vWriter& w) { w.slice(1).grayIntra(3); }, 1, -1},
        {"escape beyond", [](vixtest::M2vWriter& w) { w.slice(0).grayIntra(34); }, 1, -1},
        {"invalid increment", [](vixtest::M2vWriter& w) { w.slice(0).raw("0000 0001 001"); }, 1, -1},
    };
    for (const Case& k : cases)
    {
        vixtest::M2vWriter w;
        w.intraPicture(32, 32);
        k.write(w);
        // These bits keep slice data after the damage, so a decoder that read on could count more
        // than the one error expected.
        w.bits().put(0xFFFF, 16);
        const MpvDecFrmParam p = run(w);
        EXPECT_EQ(c->sliceSyntaxErrors, k.sliceErrors) << k.name;
        EXPECT_EQ(c->highestMb, k.highest) << k.name;
        EXPECT_EQ(p.slices, 1) << k.name;
        EXPECT_EQ(c->expectClass, MPV_DLM_SLICE) << k.name;
    }
}

TEST_F(M2vSliceTest, EscapesAddThirtyThree)
{
    vixtest::M2vWriter w;
    // The addresses run 0, 0 + 35 = 35 and 35 + 4 = 39, the last of the row. An increment of 35 is
    // one escape, worth 33, followed by the code for 2.
    w.intraPicture(40 * 16, 16).slice(0).grayIntra().grayIntra(35).grayIntra(4);
    const MpvDecFrmParam p = run(w, 40, 1);
    EXPECT_EQ(c->sliceSyntaxErrors, 0);
    EXPECT_EQ(c->mbAddress, 39);
    EXPECT_EQ(p.errors, 0); // skipped macroblocks complete the picture
}

TEST_F(M2vSliceTest, RowOutsideThePictureIsCountedAndSkipped)
{
    vixtest::M2vWriter w;
    // Rows 0 and 1 already fill the picture, so the slice for row 5 adds no error. In the second
    // stream row 1 is absent, and the same slice is met while the picture is still open.
    w.intraPicture(32, 32).slice(0).grayIntra().grayIntra().slice(1).grayIntra().grayIntra().slice(5).grayIntra();
    const MpvDecFrmParam p = run(w);
    EXPECT_EQ(p.errors, 0); // the picture was complete before
    vixtest::M2vWriter late;
    late.intraPicture(32, 32).slice(0).grayIntra().grayIntra().slice(5).grayIntra();
    const MpvDecFrmParam q = run(late);
    EXPECT_EQ(c->sliceSyntaxErrors, 1);
    EXPECT_GE(q.errors, 1);
}

TEST_F(M2vSliceTest, SlicesOutOfOrderEndThePicture)
{
    vixtest::M2vWriter w;
    // Row 0 after row 1 goes backwards, so it ends the picture with one slice decoded instead of
    // being written late.
    w.intraPicture(32, 48).slice(1).grayIntra().grayIntra().slice(0).grayIntra().grayIntra();
    const MpvDecFrmParam p = run(w, 2, 3);
    EXPECT_EQ(p.slices, 1);
    EXPECT_EQ(p.errors, 1);
}

TEST_F(M2vSliceTest, TallPicturesReadTheVerticalPositionExtension)
{
    vixtest::M2vWriter w;
    vixtest::SequenceFields s;
    s.width = 32;
    // Slices carry the extension only when the height is above 2800, so 2801 is the smallest
    // height that needs it. Row 130 is then sent as extension 1 and remainder 2, 1 * 128 + 2, and
    // its second macroblock has address 130 * 2 + 1 = 261.
    s.height = 2801;
    w.sequence(s).sequenceExtension().picture(1).codingExtension();
    w.slice(130, 8, true).grayIntra().grayIntra(1, 90);
    const MpvDecFrmParam p = run(w, 2, 176);
    EXPECT_EQ(c->sliceSyntaxErrors, 0);
    EXPECT_EQ(c->sliceVerticalPositionExtension, 1);
    EXPECT_EQ(c->mbRow, 130);
    EXPECT_EQ(c->highestMb, 261);
    EXPECT_EQ(planes.y[planes.yPitch * 130 * 16 + 16], 90);
    EXPECT_EQ(p.slices, 1);
}

TEST_F(M2vSliceTest, AnEarlyEndingLastSliceMakesTheNextHeaderAnError)
{
    vixtest::M2vWriter w;
    w.intraPicture(32, 32).slice(0).grayIntra().grayIntra().picture(1).codingExtension().slice(0);
    const MpvDecFrmParam p = run(w);
    EXPECT_EQ(p.errors, 1); // the picture ends at a header
    EXPECT_EQ(c->expectClass, MPV_DLM_SLICE);
    // This reads on in the same stream from where run stopped. The context still expects a slice
    // for row 1, so the picture header found there is refused.
    EXPECT_EQ(M2V_DecodePicAtr(c, sj), -2);
    EXPECT_EQ(c->headerErrors, 1);
}

TEST_F(M2vSliceTest, InvalidCoefficientCodeCountsInDecoderMacroblockAndSlice)
{
    vixtest::M2vWriter w;
    w.intraPicture(32, 32).slice(0);
    w.mb().increment(1);
    w.type(M2vRowTable::TypeI, M2V_MB_INTRA);
    w.mb().dcBlock(0, 128, false);
    // The first block is left open after its DC value, and this run of zeros matches no
    // coefficient code. The one fault is counted at three levels, which gives 3 and not 1.
    w.raw("0000 0000 0000 0000 0");
    const MpvDecFrmParam p = run(w);
    EXPECT_EQ(c->sliceSyntaxErrors, 3);
    EXPECT_EQ(c->sliceDamaged, 1);
    EXPECT_EQ(p.errors, 3);
}

TEST_F(M2vSliceTest, BottomFieldMacroblockWithoutMotionSelectsTheBottomField)
{
    vixtest::M2vWriter w;
    vixtest::SequenceExtFields e;
    e.progressive = 0;
    vixtest::CodingExtFields f;
    f.structure = 2;
    f.progressiveFrame = 0;
    vixtest::SequenceFields s;
    s.width = 32, s.height = 32;
    w.sequence(s).sequenceExtension(e).picture(2).codingExtension(f).slice(0);
    w.mb().increment(1);
    w.type(M2vRowTable::TypeP, M2V_MB_PATTERN);
    // Pattern 32 is the top one of six bits and marks just the first luma block, so one block is
    // written. The context ends up holding 1 for it, not 32.
    w.mb().pattern(32).interBlockOne(false);
    const MpvDecFrmParam p = run(w, 2, 2);
    EXPECT_EQ(c->mbHeight, 1);
    EXPECT_EQ(c->sliceSyntaxErrors, 0);
    // Without a transmitted vector the prediction comes from the field of the same parity, here
    // the bottom one, so the select must be 1 although the stream holds no bit for it.
    EXPECT_EQ(c->fieldSelect[0][0], 1);
    EXPECT_EQ(c->codedBlockPattern, 1);
    EXPECT_EQ(c->predictionType, M2V_PRED_FIELD);
    EXPECT_EQ(p.slices, 1);
}

TEST_F(M2vSliceTest, FCodeOneReadsNoResidual)
{
    vixtest::M2vWriter w;
    vixtest::CodingExtFields f;
    f.fCode[0][0] = f.fCode[0][1] = 1;
    // The second picture header follows before any slice, so the slice is decoded as a P picture.
    w.intraPicture(32, 16).picture(2).codingExtension(f).slice(0);
    w.mb().increment(1);
    w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
    w.mb().motion(3).motion(-2);
    w.mb().increment(1);
    w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
    // Each code is a difference from the previous vector: 3 + 1 = 4 across and -2 + 0 = -2 down. A
    // residual read by mistake would shift all later bits and show up as a syntax error.
    w.mb().motion(1).motion(0);
    run(w, 2, 1);
    EXPECT_EQ(c->sliceSyntaxErrors, 0);
    EXPECT_EQ(c->mbAddress, 1);
    EXPECT_EQ(c->motionVectors[0][0][0], 4);
    EXPECT_EQ(c->motionVectors[0][0][1], -2);
    EXPECT_EQ(c->PMV[1][0][0], 4); // one vector predicts both
}

TEST_F(M2vSliceTest, VectorsWrapIntoTheirRange)
{
    struct Case
    {
        int32_t fCode, predictor, code, residual;
        bool halved;
        int32_t vector, pmv;
    };
    // The range is -16f to 16f - 1 with f = 1 << (fCode - 1), and a sum outside it wraps by 32f.
    // With fCode 2, code -1 and residual 1 make -2, so -32 - 2 = -34 wraps to 30. In the halved
    // case the predictor 20 is used as 10, the vector is 11, and 22 is stored back.
    for (const Case& k : {Case{1, 15, 1, 0, false, -16, -16}, Case{2, 31, 1, 0, false, -32, -32},
                          Case{2, -32, -1, 1, false, 30, 30}, Case{3, 0, 2, 3, false, 8, 8},
                          Case{2, 20, 1, 0, true, 11, 22}, Case{1, -16, -1, 0, false, 15, 15}})
    {
        c->fCode[0][1] = k.fCode;
        c->pictureStructure = M2V_FRAME_PICTURE;
        c->fieldFormat = k.halved;
        c->PMV[0][0][1] = k.predictor;
        m2v_DecodeVector(c, 0, 0, 1, k.code, k.residual);
        EXPECT_EQ(c->motionVectors[0][0][1], k.vector) << k.fCode << " " << k.predictor << " " << k.code;
        EXPECT_EQ(c->PMV[0][0][1], k.pmv);
    }
}

TEST_F(M2vSliceTest, MotionStateFollowsPictureAndMotionType)
{
    struct Case
    {
        int32_t structure, type, weightClass;
        int32_t prediction, count, field, dual;
    };
    for (const Case& k : {Case{3, 1, 0, M2V_PRED_FIELD, 2, 1, 0}, Case{3, 1, 2, M2V_PRED_FIELD, 1, 1, 0},
                          Case{3, 2, 0, M2V_PRED_FRAME, 1, 0, 0}, Case{3, 3, 0, M2V_PRED_DUAL_PRIME, 1, 1, 1},
                          Case{1, 1, 0, M2V_PRED_FIELD, 1, 1, 0}, Case{2, 2, 0, M2V_PRED_16X8, 2, 1, 0},
                          Case{1, 3, 0, M2V_PRED_DUAL_PRIME, 1, 1, 1}})
    {
        c->pictureStructure = k.structure;
        // Both types get the same value, so the picture structure alone decides the meaning: type
        // 2 is frame prediction with structure 3 but 16x8 with structure 2.
        c->frameMotionType = c->fieldMotionType = k.type;
        c->weightClass = k.weightClass;
        m2v_SetMotionState(c);
        EXPECT_EQ(c->predictionType, k.prediction) << k.structure << " " << k.type;
        EXPECT_EQ(c->motionVectorCount, k.count);
        EXPECT_EQ(c->fieldFormat, k.field);
        EXPECT_EQ(c->dualPrime, k.dual);
    }
}

TEST_F(M2vSliceTest, SkippedMacroblocksResetPredictorsAndNoteTheHighestAddress)
{
    vixtest::M2vWriter w;
    vixtest::CodingExtFields f;
    f.fCode[0][0] = f.fCode[0][1] = 1;
    w.intraPicture(64, 16).picture(2).codingExtension(f).slice(0);
    w.mb().increment(1);
    w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
    w.mb().motion(3).motion(0);
    // An increment of 3 skips addresses 1 and 2 and lands on 3, the last macroblock of the row.
    w.mb().increment(3);
    w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
    w.mb().motion(-1).motion(0); // inside the picture: no vector is clamped
    const MpvDecFrmParam p = run(w, 4, 1);
    EXPECT_EQ(p.errors, 0);
    EXPECT_EQ(c->mbAddress, 3);
    // The predictors were reset by the skip: 0 - 1, not 3 - 1.
    EXPECT_EQ(c->motionVectors[0][0][0], -1);
    EXPECT_EQ(c->highestMb, 3);
}

TEST_F(M2vSliceTest, ReservedValuesAreCountedNotFollowed)
{
    // picture_structure 0 reads as a frame picture after one header error.
    vixtest::M2vWriter w;
    vixtest::CodingExtFields f;
    f.structure = 0;
    w.intraPicture(32, 16, f).slice(0).grayIntra().grayIntra();
    const MpvDecFrmParam p = run(w, 2, 1);
    EXPECT_EQ(headers, -2);
    EXPECT_EQ(c->pictureStructure, M2V_FRAME_PICTURE);
    EXPECT_EQ(p.errors, 0);
    // frame_motion_type 0 is an error of the macroblock.
    vixtest::M2vWriter m;
    vixtest::CodingExtFields g;
    // With this flag at 0 the macroblock carries a two-bit frame_motion_type, which the raw 00
    // below supplies. The error comes before the macroblock is completed, so highestMb stays at
    // -1.
    g.framePredFrameDct = 0;
    g.fCode[0][0] = g.fCode[0][1] = 1;
    m.intraPicture(32, 16).picture(2).codingExtension(g).slice(0);
    m.mb().increment(1);
    m.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
    m.raw("00").mb().motion(0).motion(0);
    run(m, 2, 1);
    EXPECT_EQ(c->sliceSyntaxErrors, 1);
    EXPECT_EQ(c->highestMb, -1);
}

TEST_F(M2vSliceTest, RefusedSlicesAreSteppedOverWhenDecodingContinues)
{
    M2V_SetCond(nullptr, 1, 1);
    vixtest::M2vWriter w;
    w.sequence().sequenceExtension().picture(1); // no coding extension
    w.slice(0).grayIntra().slice(1).grayIntra().slice(2).grayIntra();
    const MpvDecFrmParam p = run(w, 11, 9);
    EXPECT_EQ(p.slices, 3);
    EXPECT_EQ(p.errors, 4); // three refused slices, then the picture ends unfinished
    EXPECT_EQ(p.resumed, 3);
    // The condition was set without a context, so it is put back to 0 to keep it from reaching
    // later tests.
    M2V_SetCond(nullptr, 1, 0);
}

TEST_F(M2vSliceTest, FieldPicturesWriteEverySecondLineOfTheirFrame)
{
    vixtest::M2vWriter w;
    vixtest::SequenceFields s;
    s.width = 32, s.height = 32;
    vixtest::SequenceExtFields e;
    e.progressive = 0;
    w.sequence(s).sequenceExtension(e);
    for (uint32_t structure : {1u, 2u})
    {
        vixtest::CodingExtFields f;
        f.structure = structure;
        f.progressiveFrame = 0;
        const int32_t y = structure == 1 ? 60 : 200;
        w.picture(1).codingExtension(f).slice(0).grayIntra(1, y).grayIntra(1, y);
    }
    bytes = w.data();
    sj = SJMEM_Create(bytes.data(), int32_t(bytes.size()));
    // The planes are allocated once for both fields, because the second decode has to leave the
    // lines of the first intact. That is why this test drives the header and picture calls itself.
    planes.allocate(2, 2, false);
    for (int field = 0; field < 2; ++field)
    {
        ASSERT_EQ(M2V_DecodePicAtr(c, sj), 0);
        // The row count is that of the whole frame, although each field codes a single macroblock
        // row.
        EXPECT_EQ(c->picAtr.mbRows, 2);
        EXPECT_EQ(c->picAtr.ext23, field);
        MpvDecFrmParam p{};
        p.output = planes.desc();
        M2V_DecodeFrm(c, sj, &p);
        EXPECT_EQ(p.errors, 0);
    }
    for (int line = 0; line < 32; ++line)
        EXPECT_EQ(planes.y[planes.yPitch * line + 20], line % 2 ? 200 : 60) << line;
    EXPECT_EQ(planes.cb[planes.cPitch * 15 + 15], 128);
}

// Type 0 doubles the code, so 31 gives 62. Type 1 uses the non-linear scale, finer for small codes
// and coarser for large ones: 9 gives 10 and 31 gives 112.
TEST_F(M2vSliceTest, QuantiserScaleByType)
{
    EXPECT_EQ(m2v_QuantiserScale(0, 1), 2);
    EXPECT_EQ(m2v_QuantiserScale(0, 31), 62);
    EXPECT_EQ(m2v_QuantiserScale(1, 9), 10);
    EXPECT_EQ(m2v_QuantiserScale(1, 31), 112);
}

} // namespace

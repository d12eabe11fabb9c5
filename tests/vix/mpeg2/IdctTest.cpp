// Transform and block-decoder selection, the buffer pointing for worker copies, the reduced
// transform, and the coefficients the plain block decoders leave for the transforms.
#include "tests/vix/mpeg2/support/M2vFixture.h"
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Checks how the MPEG-2 context picks its transform, block decoders and coefficient buffers, and
// what the decoders and the reduced transform leave in those buffers. The selection tests go
// through select, which stores the conditions in the fixture's context and runs both setup calls,
// then compare the resulting pointers. The dequantisation test instead builds a one-macroblock
// stream, decodes it with the picture calls and reads the coefficients still held in the context.
// The transform tables are shared outside the context, so the last test runs their initialiser
// again and expects no change.
class M2vIdctTest : public vixtest::M2vContextTest
{
protected:
    void select(int32_t reduced, int32_t kind)
    {
        M2V_SetCond(c, 10, reduced);
        M2V_SetCond(c, 11, kind);
        c->reducedMode = reduced;
        M2V_SetupIdct(c);
        M2V_SelectBlockDecoders(c);
    }
    static bool inside(const void* p, const M2vContext* record)
    {
        // Compared as integers because ordering pointers into different objects is unspecified in
        // C++; the range is half open, so one past the record counts as outside.
        auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(record);
        return a >= b && a < b + sizeof(M2vContext);
    }
};

TEST_F(M2vIdctTest, ConditionsChooseTransformAndDecoderPair)
{
    // The reduced transform wins over kind 2 but keeps its 16-bit decoders, and the coefficients
    // go to blockBuffers instead of coefBlocksS16.
    select(1, 2);
    EXPECT_EQ(c->idct, M2V_IdctReduced);
    EXPECT_EQ(c->decodeIntraBlocks, MPV_DecodeIntraBlocksS16);
    EXPECT_EQ(c->decodeInterBlocks, MPV_DecodeNonIntraBlocksS16);
    EXPECT_EQ(c->coefBlockPtrs[3], c->blockBuffers[3]);
    // Kind 2 alone selects the 16-bit path; the other values tried, 3 and -1 included, fall back
    // to float.
    for (int32_t kind : {0, 1, 3, -1})
    {
        select(0, kind);
        EXPECT_EQ(M2V_IsIdctF32(c), 1) << kind;
        EXPECT_EQ(c->decodeIntraBlocks, M2V_DecodeIntraBlocksFloat);
        EXPECT_EQ(c->decodeInterBlocks, M2V_DecodeNonIntraBlocksFloat);
    }
    select(0, 2);
    EXPECT_EQ(M2V_IsIdctS16(c), 1);
    EXPECT_EQ(c->decodeIntraBlocks, MPV_DecodeIntraBlocksS16);
}

TEST_F(M2vIdctTest, SwitchingTheKindRepointsTheBuffersBothWays)
{
    select(0, 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c->coefBlockPtrs[i], c->coefBlocksS16[i]);
    select(0, 1);
    EXPECT_EQ(c->idct, M2V_IdctF32);
    EXPECT_EQ(c->decodeInterBlocks, M2V_DecodeNonIntraBlocksFloat);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c->coefBlockPtrs[i], c->blockBuffers[i]);
    // The job holds the address of the context's pointer array, not a copy of its entries, so it
    // follows later repointing of single blocks.
    EXPECT_EQ(c->f32Job.outBlocks, c->coefBlockPtrs);
    EXPECT_EQ(c->f32Job.coefBlocks, c->coefBlocksF32[0]);
    select(0, 2);
    EXPECT_EQ(c->idct, M2V_IdctS16);
    EXPECT_EQ(c->decodeIntraBlocks, MPV_DecodeIntraBlocksS16);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c->coefBlockPtrs[i], c->coefBlocksS16[i]);
}

TEST_F(M2vIdctTest, WorkerCopiesPointIntoTheirOwnRecord)
{
    for (int32_t kind : {1, 2})
    {
        select(0, kind);
        M2vContext* worker = m2v_WorkerRecord(c, 3);
        // The byte copy leaves the worker's pointers aimed at buffers inside c; until the next
        // call repoints them, the worker would share c's blocks.
        std::memcpy(static_cast<void*>(worker), c, sizeof(M2vContext));
        M2V_SetupBlockBuffers(worker);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(inside(worker->coefBlockPtrs[i], worker)) << kind << " " << i;
        if (kind == 1)
        {
            EXPECT_TRUE(inside(worker->f32Job.coefBlocks, worker));
            EXPECT_TRUE(inside(worker->f32Job.outBlocks, worker));
            EXPECT_TRUE(inside(worker->f32Job.workArea, worker));
        }
        EXPECT_EQ(worker->idct, c->idct);
    }
}

TEST_F(M2vIdctTest, ReducedTransformRoundsDcHalfAwayFromZero)
{
    select(1, 0);
    // Each DC is divided by 8: 4 is 0.5 and gives 1, 3 gives 0, 12 is 1.5 and gives 2, 2047 is
    // 255.875 and gives 256.
    const int16_t in[] = {4, 3, -3, -4, 12, -12, 2047, -2048};
    const int16_t out[] = {1, 0, 0, -1, 2, -2, 256, -256};
    for (size_t k = 0; k < std::size(in); ++k)
    {
        c->codedBlockPattern = 0x3E; // block 0 uncoded
        // The 77 beside the DC is a guard: the transform may change only the first value of a
        // coded block.
        for (int i = 0; i < 6; ++i)
            c->blockBuffers[i][0] = in[k], c->blockBuffers[i][1] = 77;
        M2V_IdctReduced(c);
        EXPECT_EQ(c->blockBuffers[0][0], in[k]);
        EXPECT_EQ(c->blockBuffers[2][0], out[k]) << in[k];
        EXPECT_EQ(c->blockBuffers[2][1], 77);
    }
    // With the mode off the call must do nothing; otherwise 40 would become 5.
    c->reducedMode = 0;
    c->blockBuffers[2][0] = 40;
    M2V_IdctReduced(c);
    EXPECT_EQ(c->blockBuffers[2][0], 40);
}

// One intra macroblock: block 0 has DC 128 and one AC coefficient of level +1 at scan position 1.
std::vector<uint8_t> oneAcIntra(uint32_t intraVlc)
{
    vixtest::M2vWriter w;
    vixtest::CodingExtFields f;
    f.intraVlc = intraVlc;
    w.intraPicture(16, 16, f).slice(0, 8);
    w.mb().increment(1);
    w.type(M2vRowTable::TypeI, M2V_MB_INTRA);
    w.mb().dcBlock(0, 128, false);
    // Level 1 is 11 or 10 depending on the table, then sign bit 0 for plus, then the end-of-block
    // code 10 or 0110 that also closes the DC-only blocks below.
    w.raw(intraVlc ? "100 0110" : "110 10");
    for (int i = 0; i < 3; ++i)
        w.mb().dcBlock(0, 128, false), w.raw(intraVlc ? "0110" : "10");
    w.mb().dcBlock(1, 128, false), w.raw(intraVlc ? "0110" : "10");
    w.mb().dcBlock(2, 128, false), w.raw(intraVlc ? "0110" : "10");
    return w.data();
}

TEST_F(M2vIdctTest, BlockDecodersDequantiseAndControlMismatch)
{
    for (uint32_t intraVlc : {0u, 1u})
        for (int32_t kind : {2, 1})
        {
            std::vector<uint8_t> bytes = oneAcIntra(intraVlc);
            SJ sj = SJMEM_Create(bytes.data(), int32_t(bytes.size()));
            ASSERT_EQ(M2V_DecodePicAtr(c, sj), 0);
            // No setup call follows, unlike in select, so the decode itself must run with the new
            // kind although the previous pass used the other one.
            M2V_SetCond(c, 11, kind);
            vixtest::MpvFrame planes;
            planes.allocate(1, 1, false);
            MpvDecFrmParam p{};
            p.output = planes.desc();
            M2V_DecodeFrm(c, sj, &p);
            EXPECT_EQ(p.errors, 0);
            // These values are read after the picture is finished, so they hold only if the
            // transform leaves its input coefficients intact.
            if (kind == 2)
            {
                // DC 128 * 8; AC 2 * 1 * 16 * 16 / 32 = 16; the even sum makes the last one odd.
                EXPECT_EQ(c->coefBlocksS16[0][0], 1024);
                EXPECT_EQ(c->coefBlocksS16[0][1], 16);
                EXPECT_EQ(c->coefBlocksS16[0][63], 1);
                EXPECT_EQ(c->blockFlagsS16[0], -63); // mismatch control wrote the last one
                EXPECT_EQ(c->coefBlocksS16[5][0], 1024);
                EXPECT_EQ(c->coefBlocksS16[5][63], 1); // 1024 is even too
            }
            else
            {
                // The top six bits are set, one for each of the macroblock's six blocks.
                EXPECT_EQ(c->f32Job.blockMask, 0xFC000000u);
                EXPECT_EQ(c->f32Job.blockFlags[0], -63);
                // Float coefficients are stored in the transform's own order and already
                // multiplied by its prescale, so the dequantised 16 must be looked up through the
                // map.
                EXPECT_FLOAT_EQ(c->coefBlocksF32[0][m2vF32LayoutMap[1]], 16 * m2vF32Prescale[m2vF32LayoutMap[1]]);
            }
            // The picture is flat but for block 0's small horizontal cosine and the odd corner.
            EXPECT_NEAR(planes.y[8], 128, 1);
            // The cosine is antisymmetric across the row, adding about 2.8 at column 0 and taking
            // as much at column 7, so it cancels in the sum and shows only in the comparison
            // below.
            EXPECT_NEAR(planes.y[0] + planes.y[7], 2 * 128 + 1, 2);
            EXPECT_GT(planes.y[0], planes.y[7]);
            SJ_Destroy(sj);
        }
}

TEST_F(M2vIdctTest, InitialisingTwiceKeepsTheTables)
{
    float prescale[64];
    // The snapshot is compared byte for byte, so a second call that scaled the table in place
    // would be caught.
    std::memcpy(prescale, m2vF32Prescale, sizeof prescale);
    M2V_InitDctTables();
    EXPECT_EQ(std::memcmp(prescale, m2vF32Prescale, sizeof prescale), 0);
    EXPECT_EQ(m2vF32LayoutMap[0], 0);
    EXPECT_EQ(m2vF32LayoutMap[1], 4); // natural position 1: row 0, column 1
}

} // namespace

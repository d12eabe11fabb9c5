// The slice and macroblock layers: slice header, macroblock addressing with skipped macroblocks,
// macroblock modes, motion vectors and the coded block pattern, then the hand-over to the block
// decoders, the transform and the reconstruction step.
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

namespace
{
// Indexed by the 5-bit quantiser code when the non-linear scale is selected. The step between
// entries doubles as the scale grows: 1 up to 8, 2 up to 24, 4 up to 56 and 8 up to 112.
constexpr uint8_t kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                         24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
// Maps the weight index 0 to 8 to its class. m2v_SetMotionState tests the class to decide how many
// vectors a macroblock carries.
constexpr int32_t kWeightClass[9] = {0, 1, 2, 1, 1, 2, 3, 3, 4};
// The row is the weight code table index minus 1 and the column is the 2-bit code. Table index 0
// has no row, because that case sends no code and uses weight index 4.
constexpr int32_t kWeightNumber[3][4] = {{6, 3, 7, 4}, {2, 1, 5, 4}, {2, 5, 7, 4}};

// Counts the error and returns -1 in one expression, so a parse step can leave with "return
// fail(c)". The slice loop stops at the first nonzero result.
int32_t fail(M2vContext* c)
{
    ++c->sliceSyntaxErrors;
    return -1;
}

// Each return stores the peek width through the comma operator and then yields the table. The
// width must match the table size, such as 3 bits for 8 entries. Null means the picture type has
// no table, and the caller then fails before it uses the width.
const M2vVlcEntry* typeTable(const M2vContext* c, int32_t* bits)
{
    const int32_t type = c->pictureCodingType;
    if (c->hasScalable && c->scalableMode == 2) return *bits = 3, m2vVlcMbTypeSnr;
    if (c->hasScalable && c->scalableMode == 1 && c->hasSpatial)
    {
        if (type == 1) return *bits = 4, m2vVlcMbTypeISpatial;
        if (type == 2) return *bits = 7, m2vVlcMbTypePSpatial;
        if (type == 3) return *bits = 9, m2vVlcMbTypeBSpatial;
        return nullptr;
    }
    if (type == 1) return *bits = 2, m2vVlcMbTypeI;
    if (type == 2) return *bits = 6, m2vVlcMbTypeP;
    if (type == 3) return *bits = 6, m2vVlcMbTypeB;
    return nullptr;
}

// One motion_vector(r, s): false on an invalid code.
bool readVector(M2vContext* c, int32_t r, int32_t s)
{
    MpvBitCache& br = c->bitCache;
    for (int32_t t = 0; t < 2; ++t)
    {
        // The 11 peeked bits cover the sign bit too, so the value comes back already signed.
        const M2vVlcEntry e = m2vVlcMotionCode[br.peek(11)];
        if (m2vVlcLength(e) == 0) return false;
        br.skip(m2vVlcLength(e));
        const int32_t code = m2vVlcValue(e);
        int32_t residual = 0;
        const int32_t rSize = c->fCode[s][t] - 1;
        // A zero motion code is not followed by a residual. Reading one anyway would shift every
        // later field of the macroblock.
        if (rSize > 0 && code != 0) residual = int32_t(br.read(rSize));
        c->motionCode[r][s][t] = code;
        c->motionResidual[r][s][t] = residual;
        // In dual prime each component is followed directly by its own small delta, so it has to
        // be read inside this loop and not after both components.
        if (c->dualPrime)
        {
            const M2vVlcEntry d = m2vVlcDmvector[br.peek(2)];
            if (m2vVlcLength(d) == 0) return false;
            br.skip(m2vVlcLength(d));
            c->dualPrimeDelta[t] = m2vVlcValue(d);
        }
        m2v_DecodeVector(c, r, s, t, code, residual);
    }
    return true;
}

bool readVectors(M2vContext* c, int32_t s)
{
    MpvBitCache& br = c->bitCache;
    if (c->motionVectorCount == 1)
    {
        // A single vector has a field select bit only in field format, and dual prime omits it.
        // Two vectors, handled below, have one bit before each.
        if (c->fieldFormat && !c->dualPrime) c->fieldSelect[0][s] = int32_t(br.read(1));
        if (!readVector(c, 0, s)) return false;
        // One vector predicts both.
        for (int32_t t = 0; t < 2; ++t)
            c->PMV[1][s][t] = c->PMV[0][s][t];
        return true;
    }
    for (int32_t r = 0; r < 2; ++r)
    {
        c->fieldSelect[r][s] = int32_t(br.read(1));
        if (!readVector(c, r, s)) return false;
    }
    return true;
}
} // namespace

int32_t m2v_QuantiserScale(int32_t qScaleType, int32_t code)
{
    // The mask keeps the table index within 0 to 31. Code 10 gives 12 on the non-linear scale and
    // 20 on the linear one.
    return qScaleType ? kNonLinearScale[code & 31] : 2 * (code & 31);
}

void m2v_ResetDcPredictors(M2vContext* c)
{
    c->dcPredictors[0] = c->dcPredictors[1] = c->dcPredictors[2] = c->dcReset;
}

void m2v_ResetVectorPredictors(M2vContext* c)
{
    // The current vectors are cleared with the predictors, so a macroblock that sends no vector is
    // predicted with zero motion.
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
                c->PMV[r][s][t] = c->motionVectors[r][s][t] = 0;
}

// Turns the motion type into the prediction mode, vector count and format flags that readVectors
// and m2v_DecodeVector rely on. The picture structure, both motion types and weightClass must be
// set before the call.
void m2v_SetMotionState(M2vContext* c)
{
    struct State
    {
        int32_t prediction, count, field, dual;
    };
    // [field picture][motion type 1..3]
    static constexpr State kStates[2][3] = {
        {{M2V_PRED_FIELD, 2, 1, 0}, {M2V_PRED_FRAME, 1, 0, 0}, {M2V_PRED_DUAL_PRIME, 1, 1, 1}},
        {{M2V_PRED_FIELD, 1, 1, 0}, {M2V_PRED_16X8, 2, 1, 0}, {M2V_PRED_DUAL_PRIME, 1, 1, 1}},
    };
    const bool field = c->pictureStructure != M2V_FRAME_PICTURE;
    const int32_t type = field ? c->fieldMotionType : c->frameMotionType;
    // A type outside 1 to 3 is treated as 2, which keeps the index inside the table.
    const State& s = kStates[field][(type >= 1 && type <= 3 ? type : 2) - 1];
    c->motionType = c->predictionType = s.prediction;
    c->motionVectorCount = s.count;
    // Field prediction in a frame picture normally has two vectors, but with weight class 2 or
    // higher only one is sent.
    if (!field && type == 1 && c->weightClass >= 2) c->motionVectorCount = 1;
    c->fieldFormat = s.field;
    c->dualPrime = s.dual;
}

// Rebuilds one vector component from its predictor and the coded difference, then stores the
// result as the next predictor. With fCode 2, f is 2, so code 3 with residual 1 gives a difference
// of (3 - 1) * 2 + 1 + 1 = 6, and code -3 gives -6.
void m2v_DecodeVector(M2vContext* c, int32_t r, int32_t s, int32_t t, int32_t code, int32_t residual)
{
    const int32_t f = 1 << (c->fCode[s][t] - 1);
    int32_t delta = code;
    if (f != 1 && code != 0)
    {
        const int32_t magnitude = ((code < 0 ? -code : code) - 1) * f + residual + 1;
        delta = code < 0 ? -magnitude : magnitude;
    }
    // Predictors are kept in frame lines, while a field vector in a frame picture counts field
    // lines. The vertical predictor is therefore halved here and the result doubled when stored:
    // predictor 10 becomes 5, a difference of 3 gives 8, and 16 is kept.
    const bool halved = t == 1 && c->fieldFormat && c->pictureStructure == M2V_FRAME_PICTURE;
    const int32_t predictor = halved ? c->PMV[r][s][t] >> 1 : c->PMV[r][s][t];
    int32_t vector = predictor + delta;
    // Vectors wrap within -16f to 16f - 1. With f = 2 the range is -32 to 31, so 30 + 6 = 36
    // becomes -28. One correction is enough while the predictor itself is in range.
    if (vector < -16 * f)
        vector += 32 * f;
    else if (vector > 16 * f - 1)
        vector -= 32 * f;
    c->motionVectors[r][s][t] = vector;
    c->PMV[r][s][t] = halved ? vector * 2 : vector;
}

// Reverses the bit order: the pattern has block 0 in bit 5, the mask has it in bit 0. Pattern 60
// (111100) becomes mask 15, the first four blocks.
void m2v_SetBlockMask(M2vContext* c, int32_t pattern)
{
    int32_t mask = 0;
    for (int i = 0; i < 6; ++i)
        if (pattern & (1 << (5 - i))) mask |= 1 << i;
    c->codedBlockPattern = mask;
}

// Parses one macroblock in bitstream order up to its coefficients and returns 0, or -1 after
// counting an error. The inverse transform and the reconstruction are left to the caller. mbWidth
// must be positive, since addresses are divided by it.
int32_t m2v_DecodeMacroblock(M2vContext* c)
{
    MpvBitCache& br = c->bitCache;
    // Both values are saved before they are overwritten. The old kind tells whether this is the
    // first macroblock of the slice, and the old address is needed to find skipped ones.
    const int32_t previousKind = c->lastHeaderKind, previous = c->mbAddress;
    const bool firstOfSlice = previousKind == M2V_KIND_SLICE;
    c->lastHeaderKind = M2V_KIND_MACROBLOCK;
    ++c->macroblocksByType[c->pictureCodingType & 7];
    const int32_t total = c->mbWidth * c->mbHeight;

    int32_t address = previous;
    // Each escape adds 33 to the address. From address 10, one escape and an increment of 2 lead
    // to 45. The limit inside the loop stops a long run of escapes.
    while (br.peek(11) == 0x008)
    {
        br.skip(11);
        address += 33;
        if (address > total) return fail(c);
    }
    const M2vVlcEntry inc = m2vVlcMbAddrInc[br.peek(11)];
    const int32_t increment = m2vVlcValue(inc);
    if (m2vVlcLength(inc) == 0 || increment == M2V_ADDR_STUFFING) return fail(c);
    br.skip(m2vVlcLength(inc));
    address += increment;
    if (address >= total) return fail(c);
    // A slice stays on one macroblock row. The first macroblock is exempt because its previous
    // address is one before the row: with width 45 and row 2 it is 89, which lies on row 1.
    if (!firstOfSlice && address / c->mbWidth != previous / c->mbWidth) return fail(c);

    c->mbAddress = address;
    // Going from address 10 to 13 skips 11 and 12. A gap before the first macroblock of a slice is
    // not treated as skipped. The resets come first, so in P pictures the vectors are already zero
    // when the skipped macroblocks are reconstructed.
    if (!firstOfSlice && address - previous > 1)
    {
        m2v_ResetDcPredictors(c);
        if (c->pictureCodingType == 2) m2v_ResetVectorPredictors(c);
        M2V_ReconstructSkipped(c, previous);
        M2V_NoteSkippedMbs(c);
    }
    if (c->concealMissing) c->concealMissing(c);
    c->mbColumn = address % c->mbWidth;
    c->mbRow = address / c->mbWidth;

    int32_t bits = 0;
    const M2vVlcEntry* table = typeTable(c, &bits);
    if (!table) return fail(c);
    const M2vVlcEntry te = table[br.peek(bits)];
    if (m2vVlcLength(te) == 0) return fail(c);
    br.skip(m2vVlcLength(te));
    const int32_t type = m2vVlcValue(te);
    c->macroblockType = type;
    const bool intra = type & M2V_MB_INTRA, forward = type & M2V_MB_FORWARD,
               backward = type & M2V_MB_BACKWARD;

    // DC prediction runs only across consecutive intra macroblocks, so any other macroblock
    // restarts it.
    if (!intra) m2v_ResetDcPredictors(c);
    if (intra && !c->concealmentMotionVectors) m2v_ResetVectorPredictors(c);
    // A P macroblock without a forward vector is still predicted, with zero motion and, in a field
    // picture, from the field of the same parity.
    if (c->pictureCodingType == 2 && !intra && !forward)
    {
        m2v_ResetVectorPredictors(c);
        c->fieldSelect[0][0] = c->pictureStructure == M2V_BOTTOM_FIELD ? 1 : 0;
    }
    int32_t pattern = 0;

    int32_t w = 0;
    if (type & M2V_MB_WEIGHT_CODE)
    {
        // With table index 1 and code 2 the weight index is 7, which is class 3. Index 0 reads no
        // bits.
        const int32_t k = c->spatialTemporalWeightCodeTableIndex;
        if (k != 0)
        {
            c->spatialTemporalWeightCode = int32_t(br.read(2));
            w = kWeightNumber[k - 1][c->spatialTemporalWeightCode];
        }
        else
            w = 4;
    }
    else if (type & M2V_MB_CLASS4)
        w = 8;
    c->weightIndex = w;
    c->weightClass = kWeightClass[w];

    const bool fieldPicture = c->pictureStructure != M2V_FRAME_PICTURE;
    // These defaults apply when no motion type is sent: frame prediction in frame pictures and
    // field prediction in field pictures, each with one vector. Intra macroblocks with concealment
    // vectors use them too.
    c->frameMotionType = 2;
    c->fieldMotionType = 1;
    if (forward || backward)
    {
        if (fieldPicture)
            c->fieldMotionType = int32_t(br.read(2));
        else if (c->framePredFrameDct == 0)
            c->frameMotionType = int32_t(br.read(2));
        // Motion type 0 is reserved.
        if ((fieldPicture ? c->fieldMotionType : c->frameMotionType) == 0) return fail(c);
    }
    // Must follow the weight class and motion types and precede the vectors, whose syntax depends
    // on the state set here.
    m2v_SetMotionState(c);

    c->dctType = !fieldPicture && c->framePredFrameDct == 0 && (intra || (type & M2V_MB_PATTERN))
                     ? int32_t(br.read(1))
                     : 0;
    if (type & M2V_MB_QUANT)
    {
        // The scale stays in c, so later macroblocks without this flag keep using it until the
        // next change or slice.
        c->quantiserScaleCode = int32_t(br.read(5));
        c->quantiserScale = m2v_QuantiserScale(c->qScaleType, c->quantiserScaleCode);
    }

    if (forward || (intra && c->concealmentMotionVectors))
        if (!readVectors(c, 0)) return fail(c);
    if (backward)
        if (!readVectors(c, 1)) return fail(c);
    // A marker bit follows the concealment vectors.
    if (intra && c->concealmentMotionVectors) br.skip(1);

    if (type & M2V_MB_PATTERN)
    {
        const M2vVlcEntry pe = m2vVlcCbp[br.peek(9)];
        if (m2vVlcLength(pe) == 0) return fail(c);
        br.skip(m2vVlcLength(pe));
        pattern = m2vVlcValue(pe);
    }
    // Intra macroblocks code all six blocks without sending a pattern. Other macroblocks without
    // the pattern flag get an empty mask.
    if (intra)
        c->codedBlockPattern = 63;
    else
        m2v_SetBlockMask(c, pattern);

    // Set before the blocks are decoded, so the next macroblock is not mistaken for the first of
    // the slice.
    c->lastHeaderKind = M2V_KIND_BLOCKS;
    if (!intra) M2V_PrefetchPrediction(c);
    const int32_t r = intra ? c->decodeIntraBlocks(c) : c->decodeInterBlocks(c);
    if (r != 0) return fail(c);
    return 0;
}

// Reads the slice header, then decodes macroblocks until an error, a stop request or the end of
// the slice data.
void m2v_DecodeSlice(M2vContext* c, SJ sj)
{
    c->lastHeaderKind = M2V_KIND_SLICE;
    ++c->slicesByType[c->pictureCodingType & 7];
    c->sliceDamaged = 0;
    if (c->expectClass != 0 && c->expectClass != MPV_DLM_SLICE)
    {
        // A header the slice needs is missing (such as the picture coding extension).
        ++c->sliceSyntaxErrors;
        return;
    }
    m2v_ResetDcPredictors(c);
    m2v_ResetVectorPredictors(c);

    MpvBitCache& br = c->bitCache;
    mpv_BrStart(sj, &c->view, &br);
    c->sliceStartCode = int32_t(br.read(32));
    const bool tall = c->verticalSize > 2800;
    c->sliceVerticalPositionExtension = tall ? int32_t(br.read(3)) : 0;
    if (c->hasScalable && c->scalableMode == 0) c->priorityBreakpoint = int32_t(br.read(7));
    c->quantiserScaleCode = int32_t(br.read(5));
    c->quantiserScale = m2v_QuantiserScale(c->qScaleType, c->quantiserScaleCode);
    c->intraSliceFlag = c->intraSlice = c->sliceReserved = c->sliceExtraInformation = 0;
    // The optional part starts with a 1 bit. Each extra byte after it is announced by another 1
    // bit, and the skip below the block consumes the closing 0.
    if (br.peek(1) == 1)
    {
        c->intraSliceFlag = int32_t(br.read(1));
        c->intraSlice = int32_t(br.read(1));
        c->sliceReserved = int32_t(br.read(7));
        while (br.peek(1) == 1 && br.bitsLeft() > 0)
        {
            br.skip(1);
            br.skip(8);
            ++c->sliceExtraInformation;
        }
    }
    br.skip(1);

    // Start code byte 5 with extension 1 gives row 4 + 128 = 132. The address starts one before
    // the row, so an increment of 1 lands on column 0.
    const int32_t row = (c->sliceStartCode & 0xFF) - 1 + (tall ? c->sliceVerticalPositionExtension * 128 : 0);
    c->mbAddress = row * c->mbWidth - 1;
    const bool known = c->mbWidth > 0 && c->mbHeight > 0;
    const int32_t total = c->mbWidth * c->mbHeight;
    if (known && c->mbAddress >= total)
        ++c->sliceSyntaxErrors;
    else if (known)
    {
        for (;;)
        {
            mpv_BrCheckRestart(sj, &c->view, &br);
            const int32_t r = m2v_DecodeMacroblock(c);
            if (r == 0)
            {
                // The transform must run before the reconstruction, which uses its output. The
                // progress marks below move only for macroblocks that decoded without error.
                c->idct(c);
                M2V_ReconstructMacroblock(c);
                if (c->mbAddress > c->highestMb) c->highestMb = c->mbAddress;
                if (c->firstMb < 0) c->firstMb = c->mbAddress;
            }
            if (r != 0 || __atomic_load_n(&c->stopRequested, __ATOMIC_ACQUIRE)) break;
            // A start code begins with 23 zero bits, so this pattern marks the end of the slice.
            if (br.peek(23) == 0) break;
        }
        // Another slice is expected unless the last address was the final one of the picture.
        c->expectClass = total != c->mbAddress + 1 ? MPV_DLM_SLICE : 0;
        c->expectExtension = 0;
    }
    mpv_BrFinish(sj, &c->view, &br);
    if (c->sliceDamaged) ++c->sliceSyntaxErrors;
}

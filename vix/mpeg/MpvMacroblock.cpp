// The MPEG-1 macroblock layer: lookup tables from the code rows, the four block decoders, motion
// vectors and the slice decoders of I, P, B and D pictures (one template).
#include "vix/mpeg/MpvMacroblock.h"

#include "vix/kernels/MpvCoefTables.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMbRows.h"

#include <cstring>

static_assert(sizeof(MpvLibBlock) <= MPV_LIBBLOCK_SIZE, "the library block holds the lookup tables");

namespace
{

struct Code
{
    uint32_t bits;
    int length;
};

// Packs the '0' and '1' characters right-aligned and ignores others, so "01 1" gives bits 3 and
// length 3.
Code codeOf(std::string_view text)
{
    Code c{0, 0};
    for (char ch : text)
        if (ch == '0' || ch == '1')
        {
            c.bits = c.bits << 1 | uint32_t(ch == '1');
            ++c.length;
        }
    return c;
}

// The row of table whose code begins value (width bits, of which the first known are meaningful).
const MpvMbRow* match(MpvMbTable table, uint32_t value, int width, int known, int* length)
{
    for (const MpvMbRow& row : mpvMbRows)
    {
        if (row.table != table) continue;
        Code c = codeOf(row.code);
        // A code longer than the known bits would be compared with index bits that the table entry
        // does not decide.
        if (c.length > known) continue;
        if ((value >> (width - c.length)) == c.bits)
        {
            *length = c.length;
            return &row;
        }
    }
    return nullptr;
}

// Macroblock type codes that ride along with the address code: I (and D) pictures, and the short
// codes of P and B pictures.
bool typeAfterAddress(int type, uint32_t value, int width, int known, int* length, int32_t* flags)
{
    if (known <= 0) return false;
    if (type == 1)
    {
        if (value >> (width - 1)) return *length = 1, *flags = MPV_MB_INTRA, true;
        if (known >= 2 && (value >> (width - 2)) == 1)
            return *length = 2, *flags = MPV_MB_INTRA | MPV_MB_QUANT, true;
        return false;
    }
    // Codes of more than three bits are refused here; the address entry then carries no type and
    // the slice decoder looks it up in typeP or typeB.
    const MpvMbRow* row =
        match(type == 2 ? MpvMbTable::TypeP : MpvMbTable::TypeB, value, width, known, length);
    if (!row || *length > (type == 2 ? 3 : 3)) return false;
    *flags = row->value;
    return true;
}

uint16_t addressEntry(int type, uint32_t value, int width, int known)
{
    int length = 0;
    const MpvMbRow* row = match(MpvMbTable::AddressIncrement, value, width, known, &length);
    if (!row) return uint16_t(MPV_ADDR_INVALID << 4);
    int32_t flags = 0;
    int total = length;
    // Only a real increment is followed by a macroblock type; after stuffing or an escape comes
    // another address code.
    if (row->value <= 33)
    {
        int typeLength = 0;
        int32_t typeFlags = 0;
        // Shifts the address code out at the top and masks to width bits, so that the type code
        // starts at the highest bit as match expects.
        uint32_t rest = (value << length) & ((1u << width) - 1);
        if (typeAfterAddress(type, rest, width, known - length, &typeLength, &typeFlags))
        {
            total += typeLength;
            flags = typeFlags | MPV_MB_TYPE_INCLUDED;
        }
    }
    // The total never exceeds the 12 index bits, so it fits the four length bits.
    return uint16_t(total | row->value << 4 | flags << 10);
}

// A table of long part (indices below longCount) and short part (index / 64).
template <typename F>
void buildSplit(uint16_t* table, int width, int longCount, F entry)
{
    for (int i = 0; i < longCount; ++i)
        table[i] = entry(uint32_t(i), width);
    // Each short entry serves 64 indices, whose low six bits differ; only width - 6 bits are
    // therefore known. With width 11 and longCount 128, indices 1024 to 1087 share slot 128 + 896
    // / 64 = 142.
    for (int i = longCount; i < (1 << width); i += 64)
        table[longCount + (i - longCount) / 64] = entry(uint32_t(i), width - 6);
}

// Width and LongCount must equal the values the table was built with in mpv_BuildVlcTables. The
// bits are only peeked; the caller skips the length found in the entry.
template <int Width, int LongCount>
inline uint16_t lookupSplit(const uint16_t* table, const MpvBitCache& br)
{
    uint32_t i = br.peek(Width);
    return i < LongCount ? table[i] : table[LongCount + (i - LongCount) / 64];
}

} // namespace

void mpv_BuildVlcTables(MpvVlcTables* t)
{
    for (int type = 1; type <= 3; ++type)
    {
        uint16_t* table = type == 1 ? t->addrI : type == 2 ? t->addrP : t->addrB;
        // An address code takes up to 11 bits; the twelfth leaves room for the one-bit intra type
        // behind the longest of them.
        const int width = type == 1 ? 12 : 11;
        buildSplit(table, width, type == 1 ? 256 : 128,
                   [&](uint32_t i, int known) { return addressEntry(type, i, width, known); });
    }
    for (uint32_t i = 0; i < 64; ++i)
    {
        int length = 0;
        const MpvMbRow* p = match(MpvMbTable::TypeP, i, 6, 6, &length);
        // A zero entry makes the slice decoder stop at an invalid type code.
        t->typeP[i] = p ? uint16_t(p->value << 8 | length) : 0;
        const MpvMbRow* b = match(MpvMbTable::TypeB, i, 6, 6, &length);
        // The all-zero code reads everything and decodes as intra.
        t->typeB[i] = b ? uint16_t(b->value << 8 | length) : uint16_t(0x1F << 8);
    }
    buildSplit(t->motion, 11, 128,
               [](uint32_t i, int known) -> uint16_t
               {
                   int length = 0;
                   const MpvMbRow* row = match(MpvMbTable::MotionCode, i, 11, known, &length);
                   if (!row) return 127;
                   // Motion code 0 has no sign bit, so its length stays as it is.
                   if (row->value == 0) return uint16_t(length << 8);
                   // The sign bit directly follows the code and is consumed with it. For
                   // 01100000000 the code "01" has length 2, bit 8 is set, and the entry holds
                   // length 3 and value -1.
                   const bool negative = (i >> (10 - length)) & 1;
                   const int value = negative ? -row->value : row->value;
                   return uint16_t((length + 1) << 8 | uint8_t(int8_t(value)));
               });
    for (uint32_t i = 0; i < 512; ++i)
    {
        int length = 0;
        const MpvMbRow* row = match(MpvMbTable::CodedPattern, i, 9, 9, &length);
        t->cbp[i] = row ? uint16_t(row->value << 8 | length) : 0;
    }
}

// ---- output kinds and block decoders --------------------------------------------------------------

void MPV_SelectOutputKind(MpvHandle* h)
{
    MpvDecodeContext& c = h->ctx;
    // Takes the size chosen at the picture header, so the transforms match the picture routines
    // even if the condition has changed since.
    const bool reduced = h->routinesReduced != 0;
    h->outputKind = c.conditions[MpvCondition_OutputKind] == 2 ? 2 : 1;
    if (h->outputKind == 1)
    {
        // The float kind needs two transforms: one for intra macroblocks, where all six blocks are
        // present, and one that follows the block mask of inter macroblocks.
        c.firstTransformF32 = reduced ? DCT_ReducedF32All : DCT_IdctF32All;
        c.secondTransform = reduced ? DCT_ReducedF32Cbp : DCT_IdctF32Cbp;
        c.coefScaleTable = mpvLib.block->prescale;
        h->decIntra = mpv_DecodeIntraBlocks6;
        h->decInter = mpv_DecodeInterBlocks6;
    }
    else
    {
        // A transform registered in the library block takes precedence; a null entry falls back to
        // the built-in one. Intra and inter blocks share the chosen function.
        DctS16Block full = mpvLib.block->idctS16 ? mpvLib.block->idctS16 : DCT_IdctS16Block;
        DctS16Block dc = mpvLib.block->reducedS16 ? mpvLib.block->reducedS16 : DCT_ReducedS16Block;
        c.firstTransformS16 = reduced ? dc : full;
        h->decIntra = mpv_DecodeIntraBlocks;
        h->decInter = mpv_DecodeInterBlocks;
    }
}

// Reads outputKind, so MPV_SelectOutputKind has to run first; otherwise the decoders could write
// coefficients of the wrong type.
void MPV_SelectBlockDecoders(MpvHandle* h)
{
    MpvDecodeContext& c = h->ctx;
    const MpvBlockDecoderSet& set = *DCT_BlockDecoderSetFor(h->outputKind);
    // "STCCODE" 8 keeps the previous members, as long as they write this kind's coefficients.
    bool keep = h->stcCode[0] == 8 && c.intraBlockDecoder != nullptr;
    if (keep)
    {
        // Searches this kind's set for the current intra decoder; after a change between float and
        // 16-bit it is not found and both decoders are chosen anew.
        keep = false;
        for (MpvBlockDecoder d : set)
            keep = keep || d == c.intraBlockDecoder;
    }
    if (!keep)
    {
        c.intraBlockDecoder = set[c.intraDcPrecision ? 1 : 0];
        c.interBlockDecoder = set[2];
    }
    // The DC size tables follow the current precision on every call, even when the block decoders
    // are kept.
    const MpvDcSizeTables dc = mpvGetDcSizeTables();
    c.dcSizeTableLuma = c.intraDcPrecision ? dc.luma1024 : dc.luma128;
    c.dcSizeTableChroma = c.intraDcPrecision ? dc.chroma1024 : dc.chroma128;
}

namespace
{
// Decodes the six blocks in stream order, which matters because each DC value is coded against the
// predictor left by an earlier block. Blocks 0-3 share predictor 0, block 4 uses 1 and block 5
// uses 2. The decoder's return values go to the transform stage through results.
template <typename Coefficient>
inline int32_t decodeIntraInto(MpvDecodeContext& c, Coefficient (*blocks)[64], int32_t* results)
{
    std::memset(blocks, 0, sizeof(Coefficient) * 64 * 6);
    MpvBlockState& b = c.blockState;
    b.quantScale = c.quantScale;
    b.quantMatrix = c.intraQuantMatrix;
    for (int i = 0; i < 6; ++i)
    {
        b.coefBlock = blocks[i];
        b.dcSizeTable = i < 4 ? c.dcSizeTableLuma : c.dcSizeTableChroma;
        b.dcPredictor = &c.dcPredictors[i < 4 ? 0 : i - 3];
        results[i] = c.intraBlockDecoder(&c, &b);
    }
    return 0;
}
// Decodes just the blocks named in the top byte of cbpWord and returns the six-bit pattern, so the
// caller can transform the same blocks. Entries of results for other blocks are not written.
template <typename Coefficient>
inline uint32_t decodeInterInto(MpvDecodeContext& c, Coefficient (*blocks)[64], uint32_t cbpWord,
                                int32_t* results)
{
    MpvBlockState& b = c.blockState;
    b.quantScale = c.quantScale;
    b.quantMatrix = c.nonIntraQuantMatrix;
    const uint32_t pattern = (cbpWord >> 24) & 0x3F;
    // Moves block 0 to bit 31: pattern 32 becomes 0x80000000 and yields block 0, pattern 1 yields
    // block 5. The loop must end at zero, as mpv_NextBlock counts leading zeros, which is
    // undefined for 0.
    for (uint32_t left = pattern << 26; left != 0;)
    {
        const int i = mpv_NextBlock(left);
        b.coefBlock = blocks[i];
        results[i] = c.interBlockDecoder(&c, &b);
    }
    return pattern;
}
} // namespace

int32_t mpv_DecodeIntraBlocks(MpvHandle* h)
{
    MpvDecodeContext& c = h->ctx;
    int32_t results[6];
    decodeIntraInto(c, c.coefBlocksS16, results);
    for (int i = 0; i < 6; ++i)
        c.firstTransformS16(c.coefBlocksS16[i], c.outBlocks[i], results[i]);
    return 0;
}

int32_t mpv_DecodeInterBlocks(MpvHandle* h)
{
    MpvDecodeContext& c = h->ctx;
    int32_t results[6] = {};
    const uint32_t pattern = decodeInterInto(c, c.coefBlocksS16, uint32_t(h->cbp), results);
    // Blocks without coefficients are not transformed, so their outBlocks keep whatever an earlier
    // macroblock left there.
    for (uint32_t left = pattern << 26; left != 0;)
    {
        const int i = mpv_NextBlock(left);
        c.firstTransformS16(c.coefBlocksS16[i], c.outBlocks[i], results[i]);
    }
    return 0;
}

int32_t mpv_DecodeIntraBlocks6(MpvHandle* h)
{
    MpvDecodeContext& c = h->ctx;
    int32_t results[6];
    decodeIntraInto(c, c.coefBlocksF32, results);
    for (int i = 0; i < 6; ++i)
        c.f32Job.blockFlags[i] = int8_t(results[i]);
    // The top six bits name all six blocks.
    c.f32Job.blockMask = 0xFC000000u;
    c.firstTransformF32(&c.f32Job);
    return 0;
}

int32_t mpv_DecodeInterBlocks6(MpvHandle* h)
{
    MpvDecodeContext& c = h->ctx;
    int32_t results[6] = {};
    const uint32_t pattern = decodeInterInto(c, c.coefBlocksF32, uint32_t(h->cbp), results);
    for (uint32_t left = pattern << 26; left != 0;)
    {
        const int i = mpv_NextBlock(left);
        c.f32Job.blockFlags[i] = int8_t(results[i]);
    }
    // Flags of uncoded blocks are left over from earlier macroblocks; the mask tells which ones
    // count.
    c.f32Job.blockMask = pattern << 26;
    c.secondTransform(&c.f32Job);
    return 0;
}

// ---- motion vectors ------------------------------------------------------------------------------

int32_t mpv_DecodeMotionVector(const MpvVlcTables* vlc, MpvBitCache* br, MpvMotionState* m, int32_t k)
{
    const uint16_t e = lookupSplit<11, 128>(vlc->motion, *br);
    const int32_t code = int8_t(e & 0xFF);
    // An invalid code returns before anything is skipped, so the reader, predictor and vector of
    // this component stay unchanged.
    if (code == 127) return -1;
    br->skip(e >> 8);
    int32_t vector = m->predictor[k];
    if (code != 0)
    {
        int32_t delta = code;
        if (m->rSize > 0)
        {
            const int32_t r = int32_t(br->read(m->rSize));
            // Combines the code with rSize residual bits. Code -3 with rSize 2 (f = 4) and
            // residual 1 gives (3 - 1) * 4 + 1 + 1 = 10, so the delta is -10. With rSize 0 the
            // delta is the code itself and no bits are read.
            const int32_t magnitude = ((code < 0 ? -code : code) - 1) * m->f + r + 1;
            delta = code < 0 ? -magnitude : magnitude;
        }
        const uint32_t sum = uint32_t(m->predictor[k]) + uint32_t(delta);
        // Wraps the sum into -16 * f to 16 * f - 1 by sign-extending its low 5 + rSize bits. With
        // rSize 0, predictor 15 plus 1 gives 16, which becomes -16. The addition is unsigned
        // because the left shift may push bits out.
        vector = int32_t(sum << m->wrapShift) >> m->wrapShift;
        m->predictor[k] = vector;
    }
    // The predictor keeps the coded unit; only the resulting vector is doubled to half-sample
    // units for full-pel pictures.
    m->vector[k] = m->fullPel ? vector * 2 : vector;
    return 0;
}

namespace
{

inline void clearMotion(MpvMotionState& m)
{
    m.predictor[0] = m.predictor[1] = m.vector[0] = m.vector[1] = 0;
}

// MPEG-1 restarts DC prediction at this value after macroblocks that are not intra coded.
inline void resetDc(MpvDecodeContext& c)
{
    c.dcPredictors[0] = c.dcPredictors[1] = c.dcPredictors[2] = 1024;
}

// MPEG-1 picture coding types, numbered as the first index of the routine table filled in
// mpv_FillRoutineTable.
enum : int
{
    kI = 1,
    kP = 2,
    kB = 3,
    kD = 4,
};

template <int Type>
inline uint16_t addressLookup(const MpvVlcTables* vlc, const MpvBitCache& br)
{
    if constexpr (Type == kP)
        return lookupSplit<11, 128>(vlc->addrP, br);
    else if constexpr (Type == kB)
        return lookupSplit<11, 128>(vlc->addrB, br);
    else
        return lookupSplit<12, 256>(vlc->addrI, br);
}

// Keeps the reader's end at the next start code, so that a damaged slice never reads into the next
// one and the bytes it consumes stop there.
void capView(MpvHandle* h, MpvBitCache& br)
{
    const int64_t bits = br.bitPosition(h->view.data);
    const int32_t at = int32_t(bits / 8);
    h->sliceCapped = 0;
    // With no data left, or no start code further on, sliceCapped stays 0 and the slice loop may
    // still move to the next chunk.
    if (at >= h->view.len) return;
    const uint8_t* next = MPV_SearchDelim(h->view.data + at, h->view.len - at, MPV_DLM_ALL);
    if (!next) return;
    h->sliceCapped = 1;
    h->view.len = int32_t(next - h->view.data);
    // Restarting the reader with the shorter length puts it back at the chunk's first bit, so the
    // old position is restored in steps of at most 32 bits; 70 bits take 32, 32 and 6.
    br.start(h->view.data, size_t(h->view.len));
    for (int64_t left = bits; left > 0; left -= 32)
        br.skip(int(left > 32 ? 32 : left));
}

// Decodes macroblocks until the slice ends, an invalid code turns up or a stop is requested. The
// reader lives in the local br for speed of access to the header codes; it must be written to
// c.bitCache before a routine that reads blocks and fetched back afterwards.
template <int Type>
int32_t decodeSliceT(MpvHandle* h, SJ sj)
{
    MpvDecodeContext& c = h->ctx;
    const MpvVlcTables* vlc = h->vlc;
    const MpvPicRoutines* routines = h->routines;
    MpvBitCache br = c.bitCache;
    capView(h, br);
    const int32_t last = h->lastMbAddress;
    bool first = true;
    for (;;)
    {
        // A start code begins with 23 zero bits, which no macroblock starts with, so this is the
        // regular end of a slice.
        if (br.peek(23) == 0) break;
        int32_t increment = 0;
        uint16_t e;
        for (;;)
        {
            e = addressLookup<Type>(vlc, br);
            const int32_t v = (e >> 4) & 63;
            if (v != MPV_ADDR_STUFFING && v != MPV_ADDR_ESCAPE) break;
            br.skip(e & 15);
            // Each escape adds 33: two escapes and a code of 5 give an increment of 71.
            if (v == MPV_ADDR_ESCAPE) increment += 33;
            if (br.bitsLeft() < 0) break;
        }
        const int32_t value = (e >> 4) & 63;
        if (value > 33) break;
        br.skip(e & 15);
        increment += value;
        int32_t flags = e >> 10;
        const int32_t address = h->mbAddress + increment;
        // Checked before the address is stored, so a damaged increment cannot move the handle
        // beyond the picture's last macroblock.
        if (address > last) break;
        mpv_SetAddress(h, address);

        if constexpr (Type == kP || Type == kB)
        {
            // The first increment only places the slice; gaps after later macroblocks are skipped
            // macroblocks that must be filled in. The routine expects the current address to be
            // set already and works backwards from it.
            if (!first && increment > 1)
            {
                c.bitCache = br;
                routines->skipped(h, increment);
                // A skipped macroblock in a P picture resets the vector prediction; in a B picture
                // the vectors stay, because the skipped macroblocks repeat them.
                if constexpr (Type == kP) clearMotion(h->motion[0]);
                resetDc(c);
                h->highestMb = address - 1;
            }
        }
        first = false;
        mpv_TrackMb(h, address);

        if (!(flags & MPV_MB_TYPE_INCLUDED))
        {
            if constexpr (Type == kP || Type == kB)
            {
                const uint16_t t = (Type == kP ? vlc->typeP : vlc->typeB)[br.peek(6)];
                if (t == 0) break;
                br.skip(t & 0xFF);
                flags = t >> 8;
            }
            else
            {
                const uint32_t two = br.peek(2);
                if (two == 0) break;
                br.skip(two >= 2 ? 1 : 2);
                flags = two >= 2 ? MPV_MB_INTRA : MPV_MB_INTRA | MPV_MB_QUANT;
            }
        }
        // A new scale stays in force for the following macroblocks until another one is read.
        if constexpr (Type != kD)
            if (flags & MPV_MB_QUANT) c.quantScale = int32_t(br.read(5));
        if constexpr (Type == kP || Type == kB)
        {
            if (flags & MPV_MB_FORWARD)
            {
                if (mpv_DecodeMotionVector(vlc, &br, &h->motion[0], 0) != 0 ||
                    mpv_DecodeMotionVector(vlc, &br, &h->motion[0], 1) != 0)
                    break;
            }
            else if constexpr (Type == kP)
                clearMotion(h->motion[0]);
            if constexpr (Type == kB)
                if (flags & MPV_MB_BACKWARD)
                    if (mpv_DecodeMotionVector(vlc, &br, &h->motion[1], 0) != 0 ||
                        mpv_DecodeMotionVector(vlc, &br, &h->motion[1], 1) != 0)
                        break;
            uint32_t pattern = 0;
            if (flags & MPV_MB_PATTERN)
            {
                const uint16_t p = vlc->cbp[br.peek(9)];
                if (p == 0) break;
                br.skip(p & 0xFF);
                pattern = p >> 8;
            }
            // The pattern goes to the top byte, where decodeInterInto expects it; without the
            // pattern flag it is 0 and no block is decoded.
            h->cbp = int32_t(pattern << 24);
        }
        h->mbFlags = flags;

        c.bitCache = br;
        if (flags & MPV_MB_INTRA)
        {
            h->cbp = int32_t(0xFF000000u);
            h->decIntra(h);
            routines->intraStore(h);
            // Intra macroblocks reset the vector prediction. In P pictures the branch for a
            // missing forward flag has already done so.
            if constexpr (Type == kB)
            {
                clearMotion(h->motion[0]);
                clearMotion(h->motion[1]);
            }
        }
        else
        {
            MpvPicRoutine predict = routines->forward;
            if constexpr (Type == kB)
            {
                // Bit 2 of the flags is backward and bit 3 forward, so flags with both give 3 and
                // select the bidirectional routine.
                const int32_t direction = (flags >> 2) & 3;
                predict = direction == 1   ? routines->backward
                          : direction == 2 ? routines->forward
                                           : routines->bidir;
                // Remembered for mpv_SkipMbRepeat, which applies the same prediction to skipped
                // macroblocks.
                h->bPredict = predict;
            }
            if (h->cbp != 0) h->decInter(h);
            predict(h);
            resetDc(c);
        }
        // The block decoders advanced the context's reader; going on with the old copy would parse
        // the coefficients again as macroblock headers.
        br = c.bitCache;

        // Another thread may set stop at any time; it takes effect after the current macroblock is
        // complete.
        if (__atomic_load_n(&h->stop, __ATOMIC_ACQUIRE)) break;
        if constexpr (Type != kD)
            if (c.errorFlag) break;
        // Calls back once per mbInterval decoded macroblocks; skipped ones do not count.
        if (--h->mbCountdown <= 0)
        {
            h->mbCountdown = h->mbInterval;
            if (h->mbFunc) h->mbFunc(h->mbUserData);
        }
        // D pictures carry an end-of-macroblock bit of 1 after each macroblock.
        if constexpr (Type == kD)
            if (br.read(1) == 0) break;
        // An uncapped view may end in the middle of the slice, so the reader moves on before it
        // runs dry, and the new view is capped in turn.
        if (!h->sliceCapped && mpv_BrBytesLeft(&h->view, &br) <= MPV_BR_RESTART_BYTES)
        {
            mpv_BrRestart(sj, &h->view, &br);
            capView(h, br);
        }
    }
    // The final position must be in place before the consumed bytes are settled with the stream,
    // since the search for the next start code continues from there.
    c.bitCache = br;
    mpv_BrFinish(sj, &h->view, &br);
    return mpv_SjNextDelim(sj);
}

} // namespace

int32_t mpv_DecodeSliceI(MpvHandle* h, SJ sj)
{
    return decodeSliceT<kI>(h, sj);
}
int32_t mpv_DecodeSliceP(MpvHandle* h, SJ sj)
{
    return decodeSliceT<kP>(h, sj);
}
int32_t mpv_DecodeSliceB(MpvHandle* h, SJ sj)
{
    return decodeSliceT<kB>(h, sj);
}
int32_t mpv_DecodeSliceD(MpvHandle* h, SJ sj)
{
    return decodeSliceT<kD>(h, sj);
}

// ---- skipped macroblocks -------------------------------------------------------------------------

namespace
{
// Runs each for the increment - 1 addresses before the current one, then restores the current
// address. At address 10 with increment 4 it visits 7, 8 and 9.
template <typename F>
void forSkipped(MpvHandle* h, int32_t increment, F each)
{
    const int32_t current = h->mbAddress;
    for (int32_t a = current - (increment - 1); a < current; ++a)
    {
        if (a < 0) continue;
        mpv_SetAddress(h, a);
        each();
    }
    mpv_SetAddress(h, current);
}
} // namespace

int32_t mpv_SkipMbCopy(MpvHandle* h, int32_t increment)
{
    static const int32_t zero[2] = {0, 0};
    // A zero vector without averaging takes the macroblock from the same place in the forward
    // reference.
    forSkipped(h, increment, [&] { mpv_PredictBlock(h, &h->frm.forward, zero, 0); });
    return h->mbAddress;
}

int32_t mpv_SkipMbRepeat(MpvHandle* h, int32_t increment)
{
    const int32_t saved = h->cbp;
    // Skipped macroblocks have no coefficients; the pattern of the macroblock decoded before them
    // must not add its residual again.
    h->cbp = 0;
    forSkipped(h, increment, [&] { h->bPredict(h); });
    h->cbp = saved;
    return h->mbAddress;
}

int32_t mpv_ReducedSkipRepeat(MpvHandle* h, int32_t increment)
{
    // No separate code is needed, as bPredict was taken from the picture's own routines and is
    // already a reduced-size one.
    return mpv_SkipMbRepeat(h, increment);
}

void mpv_FillRoutineTable()
{
    for (int type = 1; type <= 4; ++type)
        for (int reduced = 0; reduced < 2; ++reduced)
            for (int c6 = 0; c6 < 2; ++c6)
                for (int c4 = 0; c4 < 2; ++c4)
                {
                    MpvPicRoutines& r = mpvPicRoutineTable[type][reduced][c6][c4];
                    // Fills every entry first, so that no cell holds a null routine whatever the
                    // cases below leave out.
                    r = {mpv_CountSlice, mpv_CountSkipped, mpv_CountCall,
                         mpv_CountCall,  mpv_CountCall,    mpv_CountCall};
                    r.slice = type == 1   ? mpv_DecodeSliceI
                              : type == 2 ? mpv_DecodeSliceP
                              : type == 3 ? mpv_DecodeSliceB
                                          : mpv_DecodeSliceD;
                    // With c6 0 the cell has a real slice decoder, but its other entries remain
                    // the counting routines. The value of c4 makes no difference here.
                    if (!c6) continue;
                    r.intraStore = reduced ? mpv_ReducedIntra : mpv_StoreIntra;
                    // D pictures contain only intra macroblocks and need no prediction or skip
                    // routine.
                    if (type == 4) continue;
                    r.skipped = type == 3 ? (reduced ? mpv_ReducedSkipRepeat : mpv_SkipMbRepeat)
                                          : (reduced ? mpv_ReducedSkipCopy : mpv_SkipMbCopy);
                    if (type >= 2) r.forward = reduced ? mpv_ReducedForward : mpv_PredictForward;
                    if (type == 3)
                    {
                        r.backward = reduced ? mpv_ReducedBackward : mpv_PredictBackward;
                        r.bidir = reduced ? mpv_ReducedBidir : mpv_PredictBidir;
                    }
                }
}

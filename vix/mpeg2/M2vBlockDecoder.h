#pragma once
// Extension-internal: the block decoders of the MPEG-2 path, one template over the block kind
// (intra or non-intra: matrix, dequantisation, DC step, dispatches) and the output (prescaled floats
// in the float transform's layout, or 16-bit coefficients in natural order).
//
// A call walks the six blocks of the coded block pattern. Each coded block is counted, cleared and
// decoded through the nine-bit dispatches of M2vBlockCases.h: one peek selects a case descriptor, whose
// steps are output with their run and level, whose bits are skipped at once, and whose exit decides
// what follows (the next peek, the end of the block, an escape's fields or a 17-bit look-up). The bit
// cache lives in a local and reaches the context only on success, so a failing call leaves the
// stream where the macroblock's blocks begin; what it wrote before the failure stays.
#include "vix/mpeg2/M2vBlockCases.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define M2V_INLINE [[gnu::always_inline]] inline

namespace m2v_block
{

constexpr uint16_t blockFlagBits[8] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100};
constexpr int32_t blockComponent[12] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 1, 2};

struct IntraKind
{
    static constexpr bool intra = true;
    static const M2vScanWeight* weights(const M2vContext* c) { return c->scanWeights[0]; }
    // (|level| W qs) >> 4
    M2V_INLINE static int32_t magnitude(int32_t level, int32_t w, int32_t qs)
    {
        return (level * w * qs) >> 4;
    }
};

struct NonIntraKind
{
    static constexpr bool intra = false;
    static const M2vScanWeight* weights(const M2vContext* c) { return c->scanWeights[1]; }
    // ((2 |level| + 1) W qs) >> 5
    M2V_INLINE static int32_t magnitude(int32_t level, int32_t w, int32_t qs)
    {
        return ((2 * level + 1) * w * qs) >> 5;
    }
};

// Clears a coefficient block in place with whole-vector stores (a library call per block costs more
// than the clear itself); the float blocks are 16-byte aligned, the 16-bit ones need not be.
M2V_INLINE void clearBlock(void* block, size_t bytes)
{
#if defined(__SSE2__)
    auto* p = static_cast<uint8_t*>(block);
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
#else
    std::memset(block, 0, bytes);
#endif
}

struct FloatOutput
{
    M2V_INLINE static void clear(M2vContext* c, int i)
    {
        clearBlock(c->coefBlocksF32[i], sizeof c->coefBlocksF32[i]);
    }
    M2V_INLINE static void put(M2vContext* c, int i, int32_t natural, int32_t value)
    {
        const int32_t p = m2vF32LayoutMap[natural];
        c->coefBlocksF32[i][p] = float(value) * m2vF32Prescale[p];
    }
    M2V_INLINE static void put(M2vContext* c, int i, const M2vScanWeight& s, int32_t value)
    {
        c->coefBlocksF32[i][s.layout] = float(value) * s.prescale;
    }
    M2V_INLINE static void info(M2vContext* c, int i, int32_t v) { c->f32Job.blockFlags[i] = int8_t(v); }
    M2V_INLINE static void finish(M2vContext* c, uint32_t pending) { c->f32Job.blockMask = pending << 16; }
};

struct S16Output
{
    M2V_INLINE static void clear(M2vContext* c, int i)
    {
        clearBlock(c->coefBlockPtrs[i], 64 * sizeof(int16_t));
    }
    M2V_INLINE static void put(M2vContext* c, int i, int32_t natural, int32_t value)
    {
        c->coefBlockPtrs[i][natural] = int16_t(value);
    }
    M2V_INLINE static void put(M2vContext* c, int i, const M2vScanWeight& s, int32_t value)
    {
        c->coefBlockPtrs[i][s.natural] = int16_t(value);
    }
    M2V_INLINE static void info(M2vContext* c, int i, int32_t v) { c->blockFlagsS16[i] = int8_t(v); }
    M2V_INLINE static void finish(M2vContext*, uint32_t) {}
};

enum class Flow
{
    Next,
    End,
    Fail,
};

// Walk reads the codes of one coded block: CaseWalk (the nine-bit dispatches) in the decoders; a
// measurement may put another reader in its place around the same frame and output stage.
template <class Kind, class Output, template <class> class Walk>
class Decoder
{
public:
    explicit Decoder(M2vContext* c)
        : c_(c), cache_(c->bitCache), qs_(int8_t(c->quantiserScale)), weights_(Kind::weights(c))
    {
    }

    // Inlined into each decoder entry, so that the decoder's state lives in registers: nothing
    // below takes its address.
    M2V_INLINE int32_t run()
    {
        uint32_t pending = 0;
        // The coded blocks in order by their bits, without a branch on each bit.
        for (uint32_t left = uint32_t(c_->codedBlockPattern) & 63; left != 0; left &= left - 1)
        {
            const int i = __builtin_ctz(left);
            ++c_->blocksByType[uint32_t(c_->pictureCodingType) & 7];
            pending |= blockFlagBits[i];
            block_ = i;
            Output::clear(c_, i);
            if (!decodeBlock()) return -1;
            finishBlock();
        }
        Output::finish(c_, pending);
        cache_.store(c_->bitCache);
        return 0;
    }

    // One coded block up to its end-of-block code; false on failure.
    M2V_INLINE bool decodeBlock()
    {
        if constexpr (Kind::intra)
        {
            if (!decodeDc()) return false;
            return c_->intraVlcFormat == 1 ? Walk<Decoder>::template ac<M2vDispatch::B15>(*this)
                                           : Walk<Decoder>::template ac<M2vDispatch::B14>(*this);
        }
        else
        {
            pos_ = -1;
            sum_ = 0;
            return Walk<Decoder>::nonIntra(*this);
        }
    }

    M2V_INLINE bool escape()
    {
        const uint32_t fields = cache_.read(18);
        const int32_t run = int32_t(fields >> 12);
        const int32_t raw = int32_t(fields & 0xFFF);
        const int32_t level = raw >= 2048 ? raw - 4096 : raw; // level 0 and -2048 accepted
        return coefficient(run + 1, level < 0 ? -level : level, level < 0);
    }

    template <bool TableOne>
    M2V_INLINE bool longCode()
    {
        const M2vDctVlcEntry e = (TableOne ? m2vVlcDctCoef1 : m2vVlcDctCoef0)[cache_.peek(17)];
        const int32_t level = m2vDctLevel(e);
        if (level == M2V_VLC_NONE || level == M2V_DCT_EOB) [[unlikely]]
            return damaged(c_);
        cache_.skip(m2vDctLength(e));
        return coefficient(m2vDctRun(e) + 1, level < 0 ? -level : level, level < 0);
    }

    [[gnu::noinline, gnu::cold]] static bool damaged(M2vContext* c)
    {
        c->sliceDamaged = 1;
        ++c->sliceSyntaxErrors;
        return false;
    }

    // Dequantises, saturates and writes one coefficient; false when the scan passes position 63.
    M2V_INLINE bool coefficient(int32_t advance, int32_t level, bool negative)
    {
        pos_ += advance;
        if (pos_ > 63) return false;
        putSigned(level, negative ? -1 : 0);
        return true;
    }
    // The same at the scan position reached, with the sign as a mask (0 positive, -1 negative).
    M2V_INLINE void putSigned(int32_t level, int32_t sign)
    {
        const M2vScanWeight& s = weights_[pos_];
        last_ = s.natural;
        int32_t m = Kind::magnitude(level, s.weight, qs_);
        if (m > 2047) m = 2047;
        const int32_t value = (m ^ sign) - sign;
        sum_ = int32_t(uint32_t(sum_) + uint32_t(value));
        lastValue_ = value;
        Output::put(c_, block_, s, value);
    }

    // The intra DC: size code, differential, predictor, multiplier, clamp.
    M2V_INLINE bool decodeDc()
    {
        const int32_t component = blockComponent[block_];
        int32_t length, size;
        if (component == 0)
        {
            const M2vVlcEntry e = m2vVlcDcSizeLuma[cache_.peek(9)];
            length = m2vVlcLength(e);
            size = m2vVlcValue(e);
            c_->dcSizeLuma = size;
        }
        else
        {
            const M2vVlcEntry e = m2vVlcDcSizeChroma[cache_.peek(10)];
            length = m2vVlcLength(e);
            size = m2vVlcValue(e);
            c_->dcSizeChroma = size;
        }
        if (size == M2V_VLC_NONE)
        {
            // Unreachable with the complete size tables; kept so that a damaged table fails cleanly.
            ++c_->sliceSyntaxErrors;
            return false;
        }
        cache_.skip(length);
        int32_t differential = 0;
        if (size > 0)
        {
            const int32_t field = int32_t(cache_.read(size));
            c_->dcDifferential = field;
            const int32_t half = 1 << (size - 1);
            differential = field >= half ? field : field + 1 - 2 * half;
        }
        int32_t& predictor = c_->dcPredictors[component];
        predictor = int32_t(uint32_t(predictor) + uint32_t(differential));
        int32_t d = int32_t(uint32_t(c_->dcMultiplier) * uint32_t(predictor));
        if (d < -2048)
            d = -2048;
        else if (d > 2047)
            d = 2047;
        Output::put(c_, block_, 0, d);
        pos_ = 0;
        first_ = last_ = 0;
        sum_ = lastValue_ = d;
        return true;
    }

    // Mismatch control, then the block's information byte.
    M2V_INLINE void finishBlock()
    {
        if ((sum_ & 1) == 0)
        {
            if (last_ == 63)
                lastValue_ += (lastValue_ & 1) ? -1 : 1;
            else
            {
                last_ = 63;
                lastValue_ = 1;
            }
            Output::put(c_, block_, 63, lastValue_);
        }
        Output::info(c_, block_, last_ == first_ ? last_ : -last_);
    }

    // Public for the walks.
    M2vContext* c_;
    MpvBitRun cache_;
    const int32_t qs_;
    const M2vScanWeight* weights_;
    int block_ = 0;
    int32_t pos_ = 0, first_ = 0, last_ = 0, lastValue_ = 0, sum_ = 0;
};

// The nine-bit dispatches: one peek, one case load, at most three outputs, one skip, a switch on
// the exit.
template <class D>
struct CaseWalk
{
    // The record of a look-ahead: by its nine-bit window, or by its 17-bit window when it begins with
    // six zeros; chosen without a branch, which would go either way, and its fields read from it.
    template <M2vDispatch Table>
    M2V_INLINE static const M2vCodeStep* codeStepOf(uint32_t p)
    {
        constexpr const M2vCodeStepTable& steps =
            Table == M2vDispatch::B15 ? m2vCodeStepsB15 : m2vCodeStepsB14;
        const M2vLongCodeStepTable& longSteps =
            Table == M2vDispatch::B15 ? m2vLongCodeStepsB15 : m2vLongCodeStepsB14;
        const uintptr_t nine = reinterpret_cast<uintptr_t>(&steps[p >> 23]);
        const uintptr_t longer = reinterpret_cast<uintptr_t>(&longSteps[(p >> 15) & 2047]);
        // A mask rather than a conditional: the compiler turns the latter into a branch.
        const uintptr_t isLong = 0 - uintptr_t(p < 0x04000000u);
        return reinterpret_cast<const M2vCodeStep*>((longer & isLong) | (nine & ~isLong));
    }

    // One code per step. A record that ends the block, holds an escape or begins no code hands the
    // window to its case (step by step through runCase), or to the long look-up.
    template <M2vDispatch Table>
    M2V_INLINE static bool ac(D& d)
    {
        constexpr const M2vCaseTable& cases = Table == M2vDispatch::B15 ? m2vCasesB15 : m2vCasesB14;
        for (;;)
        {
            const uint32_t p = d.cache_.peek32();
            const M2vCodeStep& k = *codeStepOf<Table>(p);
            if (k.exit != uint8_t(M2vCaseExit::Next)) [[unlikely]]
            {
                const Flow f =
                    runCase<Table>(d, p < 0x04000000u ? M2vCase{{}, 0, uint8_t(int(M2vCaseExit::Long) << 2)}
                                                      : cases[p >> 23]);
                if (f == Flow::Next) continue;
                return f == Flow::End;
            }
            d.cache_.skip(k.bits);
            d.pos_ += k.advance;
            if (d.pos_ > 63) return false;
            d.putSigned(k.level, k.sign);
        }
    }

    M2V_INLINE static bool nonIntra(D& d)
    {
        const M2vCase k = m2vCasesFirst[d.cache_.peek(9)];
        const Flow f = runCase<M2vDispatch::First>(d, k);
        if (f == Flow::Fail) return false;
        // The block's first coefficient: the case's first step, else the escape's or long code's.
        d.first_ = k.count() > 0 ? int32_t(d.weights_[k.steps[0].advance - 1].natural) : d.last_;
        if (f == Flow::End) return true;
        return ac<M2vDispatch::B14>(d);
    }

    // The steps of a case one by one; false at the first that passes position 63.
    M2V_INLINE static bool runSteps(D& d, const M2vCase k)
    {
        const int n = k.count();
        if (n > 0)
        {
            if (!output(d, k.steps[0])) return false;
            if (n > 1)
            {
                if (!output(d, k.steps[1])) return false;
                if (n > 2 && !output(d, k.steps[2])) return false;
            }
        }
        return true;
    }

    template <M2vDispatch Table>
    M2V_INLINE static Flow runCase(D& d, const M2vCase k)
    {
        d.cache_.skip(k.bits);
        if (!runSteps(d, k)) return Flow::Fail;
        switch (k.exit())
        {
        case M2vCaseExit::Next:
            return Flow::Next;
        case M2vCaseExit::EndOfBlock:
            return Flow::End;
        case M2vCaseExit::Escape:
            return d.escape() ? Flow::Next : Flow::Fail;
        case M2vCaseExit::Long:
            return d.template longCode<Table == M2vDispatch::B15>() ? Flow::Next : Flow::Fail;
        }
        return Flow::Fail;
    }

    M2V_INLINE static bool output(D& d, M2vCaseStep s)
    {
        const int32_t level = s.level;
        return d.coefficient(s.advance, level < 0 ? -level : level, level < 0);
    }
};

} // namespace m2v_block

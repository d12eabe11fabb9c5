// The six MPEG-1 block coefficient decoders: one template over the start of the block (intra with
// 8-bit DC, intra with 11-bit DC, non-intra) and the store (16-bit natural order, or prescaled float
// in the column-quad layout). The coefficient loop dispatches on the look-ahead byte through the
// compile-time action table; each action is expanded with its codes as constants, so short codes
// cost one dispatch and no table access.
#include "vix/kernels/MpvBlockDispatch.h"
#include "vix/kernels/MpvDecodeContext.h"

#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

enum class Start
{
    Intra8,
    Intra11,
    Inter,
};
enum class Store
{
    S16,
    F32,
};

static_assert(
    []
    {
        for (const MpvAction& a : mpvActions)
            if (a.kind == MpvActionKind::Inline && a.codeCount == 0) return false;
        return true;
    }(),
    "every inline action decodes at least one code");

#define MPV_INLINE [[gnu::always_inline]] inline

// Clears a coefficient block with plain vector stores. The zero is made opaque to the compiler, which
// would otherwise turn the stores into a string instruction that costs more to start than the whole
// clear.
template <size_t Bytes>
MPV_INLINE void clearBlock(void* block)
{
#if defined(__SSE2__)
    auto* p = static_cast<__m128i*>(block);
    __m128i zero = _mm_setzero_si128();
    asm("" : "+x"(zero));
    for (size_t i = 0; i < Bytes / 16; ++i)
        _mm_storeu_si128(p + i, zero);
#else
    std::memset(block, 0, Bytes);
#endif
}

template <Start S, Store O>
class BlockWalk
{
public:
    BlockWalk(MpvDecodeContext* context, MpvBlockState* block)
        : context_(context), block_(block), cache_(context->bitCache), scan_(context->scanOrder),
          matrix_(block->quantMatrix), scale_(static_cast<uint32_t>(block->quantScale)),
          prescale_(context->coefScaleTable), out_(block->coefBlock)
    {
    }

    int32_t run()
    {
        // The one-code walk. An inline code that would pass the block leaves the stream where the
        // action walk's byte begins, which the one-code walk does not know: the block is then decoded
        // again from its start by the action walk (only damaged data gets there, and the one-code
        // walk has set nothing but coefficients that the action walk writes again).
        const MpvBitRun start = cache_;
        const int32_t predictor = S == Start::Inter ? 0 : *block_->dcPredictor;
        if (begin() && !oneCodeLoop())
        {
            cache_ = start;
            if constexpr (S != Start::Inter) *block_->dcPredictor = predictor;
            index_ = 0;
            firstPos_ = 0;
            if (begin()) loop();
        }
        // The last coefficient stored is the one at the scan index reached.
        const int32_t lastPos = scan_[index_];
        int32_t result = lastPos == firstPos_ ? lastPos : -lastPos;
        block_->firstPos = firstPos_;
        block_->lastPos = result;
        cache_.store(context_->bitCache);
        return result;
    }

private:
    using Coefficient = std::conditional_t<O == Store::S16, int16_t, float>;
    Coefficient* out() const { return static_cast<Coefficient*>(out_); }

    // Inverse quantisation: (f * scale * weight) >> 4, even magnitudes made odd toward zero. The
    // product is formed unsigned so that no input makes it undefined.
    MPV_INLINE void store(int position, uint32_t factor, uint32_t negative)
    {
        storeSigned(position, factor, -int32_t(negative));
    }
    // The same with the sign as a mask: 0 positive, -1 negative.
    MPV_INLINE void storeSigned(int position, uint32_t factor, int32_t signMask)
    {
        const uint32_t magnitude = (factor * scale_ * matrix_[position]) >> 4;
        const uint32_t nonZero = magnitude != 0;
        const uint32_t odd = (magnitude - nonZero) | nonZero;
        const uint32_t mask = static_cast<uint32_t>(signMask);
        const int32_t v = static_cast<int32_t>((odd ^ mask) - mask);
        if constexpr (O == Store::S16)
            out()[position] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
        else
            out()[position] = static_cast<float>(v) * prescale_[position];
    }
    static constexpr uint32_t factorOf(uint32_t level)
    {
        return S == Start::Inter ? 2 * level + 1 : 2 * level;
    }

    MPV_INLINE void storeDc(int32_t predictor)
    {
        if constexpr (O == Store::S16)
            out()[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(predictor)));
        else
            out()[0] = static_cast<float>(predictor) * 0.125f;
    }

    MPV_INLINE void addToPredictor(int32_t differential)
    {
        int32_t* predictor = block_->dcPredictor;
        *predictor =
            static_cast<int32_t>(static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(differential));
        storeDc(*predictor);
    }

    MPV_INLINE void noteCode(int32_t run, int32_t level, int32_t sign, int32_t length)
    {
        block_->codeRun = run;
        block_->codeLevel = level;
        block_->codeSign = sign;
        block_->codeLength = length;
    }

    // The start of the block; false when the block ends there (the D-picture exit).
    bool begin()
    {
        if constexpr (S == Start::Intra8)
        {
            // The 16-bit look-ahead.
            uint32_t q = cache_.peek32() >> 16;
            uint8_t e = block_->dcSizeTable[q >> 9];
            int size = e >> 4, length = e & 15;
            int32_t differential = 0;
            if (size == 0)
                cache_.skip(length);
            else
            {
                int32_t d = static_cast<int32_t>((q & context_->dcMaskTable[length]) >> (16 - length - size));
                if (!((d >> (size - 1)) & 1)) d = d + 1 - (1 << size);
                differential = d * 8;
                cache_.skip(length + size);
            }
            addToPredictor(differential);
            return context_->pictureCodingType != 4;
        }
        else if constexpr (S == Start::Intra11)
        {
            uint32_t p = cache_.peek32();
            uint8_t e = block_->dcSizeTable[p >> 22];
            int size = e >> 4, length = e & 15;
            int32_t differential = 0;
            if (size == 0)
                cache_.skip(length);
            else
            {
                uint32_t y = (static_cast<uint32_t>(static_cast<int32_t>(p << length) >> 1)) ^ 0x80000000u;
                differential = (static_cast<int32_t>(y) >> (31 - size)) + static_cast<int32_t>(y >> 31);
                cache_.skip(length + size);
            }
            addToPredictor(differential);
            return true;
        }
        else
        {
            clearBlock<64 * sizeof(Coefficient)>(out_);
            uint32_t p = cache_.peek32();
            int32_t run, level, sign, length;
            if (p >> 31)
            {
                // The first-coefficient form 1s: run 0, level 1.
                run = 0;
                level = 1;
                sign = (p >> 30) & 1;
                length = 2;
            }
            else
            {
                uint32_t t = p >> 24;
                if (t >= 4)
                {
                    uint32_t entry = context_->coefTable8[t];
                    if ((entry & 0xFF) == 64)
                    {
                        escapeFields(p, run, level, sign, length);
                        level = level < 0 ? -level : level;
                    }
                    else
                    {
                        run = entry & 0xFF;
                        level = (entry >> 8) & 0xFF;
                        length = entry >> 16;
                        sign = (p >> (32 - length)) & 1;
                    }
                }
                else
                    longCode(p, t, run, level, sign, length);
                noteCode(run, level, sign, length);
            }
            cache_.skip(length);
            index_ = run;
            firstPos_ = scan_[run];
            store(firstPos_, 2 * static_cast<uint32_t>(level) + 1, sign);
            return true;
        }
    }

    // Codes of more than 8 bits with the sign, through the long-code tables (T 0 to 3).
    MPV_INLINE void longCode(uint32_t p, uint32_t t, int32_t& run, int32_t& level, int32_t& sign,
                             int32_t& length)
    {
        uint32_t entry;
        if (t >= 2)
        {
            entry = context_->coefTable10[(p >> 22) - 8];
            length = 11;
        }
        else if (t == 1)
        {
            entry = context_->coefTable12[(p >> 20) - 16];
            length = 13;
        }
        else if (p & (1u << 23))
        {
            entry = context_->coefTable13[(p >> 19) - 16];
            length = 14;
        }
        else if (p & (1u << 22))
        {
            entry = context_->coefTable14[(p >> 18) & 15];
            length = 15;
        }
        else if (p & (1u << 21))
        {
            entry = context_->coefTable15[(p >> 17) & 15];
            length = 16;
        }
        else
        {
            // Twelve or more zeros read as the 16-bit code with the same four bits.
            entry = context_->coefTable16[(p >> 16) & 15];
            length = 17;
        }
        run = entry & 0xFF;
        level = entry >> 8;
        sign = (p >> (32 - length)) & 1;
    }

    // The escape's fields: 6-bit run, 8-bit level, and for a level field of 0 or -128 a second byte.
    // level is signed here.
    MPV_INLINE static void escapeFields(uint32_t p, int32_t& run, int32_t& level, int32_t& sign,
                                        int32_t& length)
    {
        run = (p >> 20) & 63;
        int32_t field = static_cast<int8_t>(static_cast<uint8_t>(p >> 12));
        if ((field & 0x7F) == 0)
        {
            int32_t n = (p >> 4) & 0xFF;
            level = field == 0 ? n : n - 256;
            length = 28;
        }
        else
        {
            level = field;
            length = 20;
        }
        sign = level < 0;
    }

    // A lone end of block, or the escape; false when the block ends.
    MPV_INLINE bool special(MpvActionKind kind, uint32_t p)
    {
        if (kind == MpvActionKind::EndOfBlock)
        {
            cache_.skip(2);
            return false;
        }
        int32_t run, level, sign, length;
        escapeFields(p, run, level, sign, length);
        level = level < 0 ? -level : level;
        noteCode(run, level, sign, length);
        if (index_ + run + 1 >= 64 || level == 0)
        {
            // The cache stays before the escape.
            context_->errorFlag = 1;
            return false;
        }
        index_ += run + 1;
        store(scan_[index_], factorOf(static_cast<uint32_t>(level)), sign);
        cache_.skip(length);
        return true;
    }

    // The step of a look-ahead: by its byte, or by its top 16 bits when it begins with six zeros; the
    // record is chosen without a branch, which would go either way, and its fields read from it.
    MPV_INLINE static const MpvStep* stepOf(uint32_t p)
    {
        const uintptr_t byByte = reinterpret_cast<uintptr_t>(&mpvSteps[p >> 24]);
        const uintptr_t longer = reinterpret_cast<uintptr_t>(&mpvLongSteps[(p >> 16) & 1023]);
        // A mask rather than a conditional: the compiler turns the latter into a branch.
        const uintptr_t isLong = 0 - uintptr_t(p < 0x04000000u);
        return reinterpret_cast<const MpvStep*>((longer & isLong) | (byByte & ~isLong));
    }

    // The record of the one-code walk for a look-ahead, chosen without a branch.
    MPV_INLINE static const MpvCodeStep* codeStepOf(uint32_t p)
    {
        const uintptr_t short9 = reinterpret_cast<uintptr_t>(&mpvCodeSteps[p >> 23]);
        const uintptr_t long17 = reinterpret_cast<uintptr_t>(&mpvLongCodeSteps[(p >> 15) & 2047]);
        const uintptr_t isLong = 0 - uintptr_t(p < 0x04000000u);
        return reinterpret_cast<const MpvCodeStep*>((long17 & isLong) | (short9 & ~isLong));
    }

    // One code per step; false when an inline code would pass the block.
    bool oneCodeLoop()
    {
        for (;;)
        {
            const uint32_t p = cache_.peek32();
            const MpvCodeStep& s = *codeStepOf(p);
            if (s.flags & MpvStep_Special) [[unlikely]]
            {
                if (special(s.kind(), p)) continue;
                return true;
            }
            const int next = index_ + s.advance;
            if (next >= 64) [[unlikely]]
            {
                if (s.flags & MpvStep_Inline) return false;
                // A table-driven code is consumed before it is checked.
                cache_.skip(s.bits);
                context_->errorFlag = 1;
                return true;
            }
            storeSigned(scan_[next], factorOf(s.level), s.sign);
            index_ = next;
            cache_.skip(s.bits);
            if (s.flags & MpvStep_End) return true;
        }
    }

    // Every code advances the scan index, so the loop ends for any input.
    void loop()
    {
        for (;;)
        {
            const uint32_t p = cache_.peek32();
            const MpvStep& s = *stepOf(p);
            if (s.flags & MpvStep_Special) [[unlikely]]
            {
                if (special(s.kind(), p)) continue;
                return;
            }
            // A code that would pass the block ends it: an inline one with nothing of T consumed (a
            // first code stays stored), a table-driven one consumed.
            const int first = index_ + s.advance[0], second = first + s.advance[1];
            if (second >= 64) [[unlikely]]
                return overflow(s, p, first);
            store(scan_[first], factorOf(s.level[0]), (p >> s.signShift[0]) & 1);
            // The second code; with one code this stores the first again where it is, which costs
            // less than a branch that goes either way.
            store(scan_[second], factorOf(s.level[1]), (p >> s.signShift[1]) & 1);
            index_ = second;
            cache_.skip(s.bits);
            if (s.flags & MpvStep_End) return;
        }
    }

    MPV_INLINE void overflow(const MpvStep& s, uint32_t p, int first)
    {
        if (first < 64)
        {
            store(scan_[first], factorOf(s.level[0]), (p >> s.signShift[0]) & 1);
            index_ = first;
        }
        if (s.flags & MpvStep_Table) cache_.skip(s.bits);
        context_->errorFlag = 1;
    }

    MpvDecodeContext* context_;
    MpvBlockState* block_;
    MpvBitRun cache_;
    const int8_t* scan_;
    const uint8_t* matrix_;
    uint32_t scale_;
    const float* prescale_;
    void* out_;
    int index_ = 0; // scan index of the last coefficient stored
    int32_t firstPos_ = 0;
};

// Flattened, so that the walk's state lives in registers rather than in the object.
template <Start S, Store O>
[[gnu::flatten]] int32_t decodeBlock(MpvDecodeContext* context, MpvBlockState* block)
{
    return BlockWalk<S, O>(context, block).run();
}

} // namespace

#define MPV_MEMBER(name, start, store)                                                                       \
    int32_t name(MpvDecodeContext* c, MpvBlockState* b)                                                      \
    {                                                                                                        \
        return decodeBlock<Start::start, Store::store>(c, b);                                                \
    }
MPV_MEMBER(MPVBLK_DecIntraS16, Intra8, S16)
MPV_MEMBER(MPVBLK_DecIntraDc11S16, Intra11, S16)
MPV_MEMBER(MPVBLK_DecInterS16, Inter, S16)
MPV_MEMBER(MPVBLK_DecIntraF32, Intra8, F32)
MPV_MEMBER(MPVBLK_DecIntraDc11F32, Intra11, F32)
MPV_MEMBER(MPVBLK_DecInterF32, Inter, F32)
#undef MPV_MEMBER

const MpvBlockDecoderSet MPVBLK_SetS16 = {MPVBLK_DecIntraS16, MPVBLK_DecIntraDc11S16, MPVBLK_DecInterS16};
const MpvBlockDecoderSet MPVBLK_SetF32 = {MPVBLK_DecIntraF32, MPVBLK_DecIntraDc11F32, MPVBLK_DecInterF32};

/*
 * Converts vertices from one format to another and copies indices with a base added. For each
 * destination attribute MatchAttribute finds the source attribute of the same usage and a
 * converter, or leaves it to a byte copy. ConvertVertices runs one pass over the vertices per
 * attribute. ConvertVerticesBatched works in groups through a stack buffer and, where PlanFused
 * can describe the conversion as simple moves, does each vertex in one go with a function picked
 * from FusedTable; both ways must give the same bytes. Index copies go through a function chosen
 * once from what the processor supports.
 */
#include "render/meshcache/VertexConversion.h"

#include <array>
#include <cassert>
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <utility>

namespace Lodestone::Render
{

namespace
{

using ConvertFunc = void (*)(const uint8_t* src, unsigned srcSize, unsigned srcOffset, uint8_t* dst,
                             unsigned dstSize, unsigned dstOffset, unsigned count, unsigned extra);

// 2 x 16-bit position to 3 x 16-bit, the third 0.
void PositionToThreeShorts(const uint8_t* src, unsigned srcSize, unsigned srcOffset, uint8_t* dst,
                           unsigned dstSize, unsigned dstOffset, unsigned count, unsigned)
{
    // Source and destination advance by their own vertex sizes, and memcpy is used because an
    // attribute's offset need not be aligned for its type.
    for (unsigned i = 0; i < count; ++i, src += srcSize, dst += dstSize)
    {
        int16_t p[3] = {0, 0, 0};
        std::memcpy(p, src + srcOffset, 4);
        std::memcpy(dst + dstOffset, p, 6);
    }
}

void PositionToFloats(const uint8_t* src, unsigned srcSize, unsigned srcOffset, uint8_t* dst,
                      unsigned dstSize, unsigned dstOffset, unsigned count, unsigned)
{
    for (unsigned i = 0; i < count; ++i, src += srcSize, dst += dstSize)
    {
        int16_t p[2];
        std::memcpy(p, src + srcOffset, 4);
        const float f[2] = {float(p[0]), float(p[1])};
        std::memcpy(dst + dstOffset, f, 8);
    }
}

// A 32-bit colour and its four bytes differ in the order of red and blue.
void SwapRedBlue(const uint8_t* src, unsigned srcSize, unsigned srcOffset, uint8_t* dst, unsigned dstSize,
                 unsigned dstOffset, unsigned count, unsigned)
{
    for (unsigned i = 0; i < count; ++i, src += srcSize, dst += dstSize)
    {
        // The four bytes are gathered before any is written, so the swap also holds when source
        // and destination are the same bytes.
        const uint8_t* s = src + srcOffset;
        uint8_t* d = dst + dstOffset;
        const uint8_t c[4] = {s[2], s[1], s[0], s[3]};
        std::memcpy(d, c, 4);
    }
}

// Needs no source attribute: the low byte of extra goes into each vertex, so 0x1FF would be stored
// as 0xFF.
void FillFactor(const uint8_t*, unsigned, unsigned, uint8_t* dst, unsigned dstSize, unsigned dstOffset,
                unsigned count, unsigned extra)
{
    for (unsigned i = 0; i < count; ++i, dst += dstSize)
        dst[dstOffset] = uint8_t(extra);
}

// One row of a converter table. Source must equal the whole source attribute, unless the
// destination attribute accepts any source, while the destination is compared only in the bits of
// DestMask.
struct Converter
{
    uint32_t Source;
    uint32_t DestValue;
    uint32_t DestMask;
    ConvertFunc Convert;
};

constexpr Converter PositionConverters[] = {
    {0x132, 0x133, 0xFFFF, PositionToThreeShorts},
    {0x132, 0x162, 0xFFFF, PositionToFloats},
};
constexpr Converter ColorConverters[] = {
    {0x251, 0x214, 0xFFF, SwapRedBlue},
    {0x214, 0x251, 0xFFF, SwapRedBlue},
};
constexpr Converter FactorConverters[] = {
    {0x400, 0x10421, 0x1FFFF, FillFactor},
};

struct ConverterList
{
    const Converter* First;
    unsigned Count;
};

// Only the table of the destination's usage is searched. A usage without a table gives an empty
// list, so its attributes are copied byte for byte.
ConverterList ConvertersOf(uint32_t usage)
{
    switch (usage)
    {
    case VA_Position:
        return {PositionConverters, unsigned(std::size(PositionConverters))};
    case VA_Color:
        return {ColorConverters, unsigned(std::size(ColorConverters))};
    case VA_Factor:
        return {FactorConverters, unsigned(std::size(FactorConverters))};
    default:
        return {nullptr, 0};
    }
}

// Attributes of types 7 and 8 are passed over by both conversion paths, so their destination bytes
// are not written by any move.
bool TakesPart(uint32_t attribute)
{
    const uint32_t type = (attribute & VA_TypeMask) >> 4;
    return type != 7 && type != 8;
}

void DefaultCopy(const uint8_t* src, unsigned srcSize, unsigned srcOffset, uint8_t* dst, unsigned dstSize,
                 unsigned dstOffset, unsigned count, unsigned bytes)
{
    switch (bytes)
    {
    // Zero bytes is the normal case of a source without the attribute: the destination is left as
    // it was.
    case 0:
        return;
    case 1:
        for (unsigned i = 0; i < count; ++i)
            dst[size_t(i) * dstSize + dstOffset] = src[size_t(i) * srcSize + srcOffset];
        return;
    case 2:
        for (unsigned i = 0; i < count; ++i)
            std::memcpy(dst + size_t(i) * dstSize + dstOffset, src + size_t(i) * srcSize + srcOffset, 2);
        return;
    case 4:
        for (unsigned i = 0; i < count; ++i)
            std::memcpy(dst + size_t(i) * dstSize + dstOffset, src + size_t(i) * srcSize + srcOffset, 4);
        return;
    // Any other size takes the same path with a length known only at run time; the cases above
    // have constant lengths that compile to plain moves.
    default:
        for (unsigned i = 0; i < count; ++i)
            std::memcpy(dst + size_t(i) * dstSize + dstOffset, src + size_t(i) * srcSize + srcOffset, bytes);
        return;
    }
}

// ---- Whole-vertex conversion

// The per-attribute passes above as one pass over each vertex, for formats whose attributes are all
// simple moves (every format of the batches today): a position, 4-byte words copied or with red and
// blue swapped, and single bytes copied or filled. Each vertex's writes stay inside it and do not
// overlap, so the order of the moves does not change the result.
struct FusedPlan
{
    // MaxVertexBytes follows from Claim, which keeps one bit per destination byte in a 64-bit
    // mask. MaxWords and MaxBytes set the size of FusedTable, which holds a function for each
    // count from 0 to the maximum.
    static constexpr unsigned MaxWords = 3, MaxBytes = 6, MaxVertexBytes = 64;
    enum PosKind : uint8_t
    {
        PosNone,
        PosFloats,
        PosThreeShorts,
    };
    PosKind Pos = PosNone;
    uint16_t PosSrc = 0, PosDst = 0;
    unsigned Words = 0;
    uint16_t WordSrc[MaxWords] = {}, WordDst[MaxWords] = {};
    bool WordSwap[MaxWords] = {};
    unsigned Bytes = 0;
    uint16_t ByteSrc[MaxBytes] = {}, ByteDst[MaxBytes] = {};
    // Filled bytes hold the same value in every vertex: written once into the batch buffer.
    unsigned Fills = 0;
    uint16_t FillDst[MaxBytes] = {};
    uint8_t Fill = 0;
};

// Swaps bits 0 to 7 with bits 16 to 23 and keeps the rest: 0xAABBCCDD becomes 0xAADDCCBB. On a
// little-endian processor that is the byte order SwapRedBlue produces.
uint32_t SwappedRedBlue(uint32_t v)
{
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// Position kind and move counts are template parameters, so the inner loops have fixed lengths.
// Fill bytes are not written here: the caller must have put them into the destination already.
template <FusedPlan::PosKind P, unsigned W, unsigned B>
void FusedConvert(const FusedPlan& plan, const uint8_t* src, unsigned srcSize, uint8_t* dst, unsigned dstSize,
                  unsigned count)
{
    // Locals: the destination bytes could alias the plan, which would reload it every vertex.
    const unsigned posSrc = plan.PosSrc, posDst = plan.PosDst;
    // W and B may be 0, and an array must have at least one element, hence the extra one.
    unsigned wordSrc[W + 1], wordDst[W + 1];
    uint32_t wordKeep[W + 1];
    unsigned byteSrc[B + 1], byteDst[B + 1];
    for (unsigned k = 0; k < W; ++k)
    {
        wordSrc[k] = plan.WordSrc[k];
        wordDst[k] = plan.WordDst[k];
        // A mask instead of a branch: all ones keeps the word as read, 0 takes the swapped one.
        wordKeep[k] = plan.WordSwap[k] ? 0u : ~0u;
    }
    for (unsigned k = 0; k < B; ++k)
    {
        byteSrc[k] = plan.ByteSrc[k];
        byteDst[k] = plan.ByteDst[k];
    }
    for (unsigned i = 0; i < count; ++i, src += srcSize, dst += dstSize)
    {
        if constexpr (P == FusedPlan::PosFloats)
        {
            // Whole-register conversion: the scalar one carries a false dependency between vertices.
            int32_t xy;
            std::memcpy(&xy, src + posSrc, 4);
            const __m128i v = _mm_cvtsi32_si128(xy);
            // Unpacking v with itself puts each 16-bit coordinate into the upper half of a 32-bit
            // lane, and the arithmetic shift brings it down with its sign. 0xFFFE becomes
            // 0xFFFEFFFE and then -2, which converts to -2.0f.
            const __m128 f = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
            // Stores just the lower two floats, 8 bytes, so whatever follows the position in the
            // vertex is not touched.
            _mm_storel_pi(reinterpret_cast<__m64*>(dst + posDst), f);
        }
        else if constexpr (P == FusedPlan::PosThreeShorts)
        {
            int16_t p[3] = {0, 0, 0};
            std::memcpy(p, src + posSrc, 4);
            std::memcpy(dst + posDst, p, 6);
        }
#pragma GCC unroll 8
        for (unsigned k = 0; k < W; ++k)
        {
            uint32_t v;
            std::memcpy(&v, src + wordSrc[k], 4);
            v = (v & wordKeep[k]) | (SwappedRedBlue(v) & ~wordKeep[k]);
            std::memcpy(dst + wordDst[k], &v, 4);
        }
#pragma GCC unroll 8
        for (unsigned k = 0; k < B; ++k)
            dst[byteDst[k]] = src[byteSrc[k]];
    }
}

using FusedFunc = void (*)(const FusedPlan&, const uint8_t*, unsigned, uint8_t*, unsigned, unsigned);

// One table row: the functions for 0 to MaxBytes byte moves at a fixed position kind and word
// count.
template <FusedPlan::PosKind P, unsigned W, size_t... B>
constexpr auto FusedRow(std::index_sequence<B...>)
{
    return std::array<FusedFunc, sizeof...(B)>{&FusedConvert<P, W, unsigned(B)>...};
}

template <FusedPlan::PosKind P, size_t... W>
constexpr auto FusedRows(std::index_sequence<W...>)
{
    return std::array{FusedRow<P, unsigned(W)>(std::make_index_sequence<FusedPlan::MaxBytes + 1>())...};
}

// Indexed by position kind, word count and byte count, 3 x 4 x 7 = 84 functions. The rows must
// stand in the order of the PosKind enumerators, because PlanFused uses the enumerator as the
// index.
constexpr auto FusedTable = std::array{
    FusedRows<FusedPlan::PosNone>(std::make_index_sequence<FusedPlan::MaxWords + 1>()),
    FusedRows<FusedPlan::PosFloats>(std::make_index_sequence<FusedPlan::MaxWords + 1>()),
    FusedRows<FusedPlan::PosThreeShorts>(std::make_index_sequence<FusedPlan::MaxWords + 1>()),
};

// Claims dest bytes [at, at + n) and source bytes [from, from + m); false when they overlap an
// earlier move or leave their vertex.
bool Claim(uint64_t& taken, unsigned at, unsigned n, unsigned dstSize, unsigned from, unsigned m,
           unsigned srcSize)
{
    if (at + n > dstSize || from + m > srcSize) return false;
    // One bit per destination byte: 4 bytes at offset 8 give 0xF00. A width of 64 is handled apart
    // because shifting a 64-bit value by 64 is undefined.
    const uint64_t bits = (n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1) << at;
    if (taken & bits) return false;
    taken |= bits;
    return true;
}

// ---- Index copies

// The plain variant stays scalar (the reference the SIMD one is measured and tested against).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void CopyIndicesPlain(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base)
{
    unsigned i = 0;
    // The remainder goes first, so the main loop can run in whole fours: 10 indices are 2 single
    // ones and two rounds of four. Sums wrap at 65536, as in the SSE2 variant.
    for (; i < (count & 3); ++i)
        dest[i] = uint16_t(source[i] + base);
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
    for (; i < count; i += 4)
    {
        dest[i] = uint16_t(source[i] + base);
        dest[i + 1] = uint16_t(source[i + 1] + base);
        dest[i + 2] = uint16_t(source[i + 2] + base);
        dest[i + 3] = uint16_t(source[i + 3] + base);
    }
}

void CopyIndicesSSE2(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base)
{
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(source);
    // The aligned loads and stores below need both pointers on a 16-byte boundary at the same
    // index, which is only possible when they are equally far from one now.
    if ((d & 15) != (s & 15))
    {
        CopyIndicesPlain(dest, source, count, base);
        return;
    }
    unsigned i = 0;
    // Up to the first aligned address; odd addresses never align and stay scalar.
    while (i < count && ((d + 2 * i) & 15) != 0)
    {
        // A destination 10 bytes past a boundary takes three single indices to reach the next one.
        dest[i] = uint16_t(source[i] + base);
        ++i;
    }
    const __m128i b = _mm_set1_epi16(int16_t(base));
    // Eight indices at a time. The 16-bit addition wraps like the scalar cast, so the result does
    // not depend on where the pointers happen to lie.
    for (; i + 8 <= count; i += 8)
    {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(dest + i), _mm_add_epi16(v, b));
    }
    for (; i < count; ++i)
        dest[i] = uint16_t(source[i] + base);
}

const IndexCopyVariant Variants[] = {
    {"plain", CopyIndicesPlain, true},
    {"sse2", CopyIndicesSSE2, true},
};

struct IndexCopyTable
{
    CopyIndicesFunc Copy = CopyIndicesPlain;

    IndexCopyTable()
    {
        // The processor data has to be set up before __builtin_cpu_supports may be asked, as this
        // can run before other start-up code has done it.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("sse2")) Copy = CopyIndicesSSE2;
    }
};

const IndexCopyTable& GetIndexCopyTable()
{
    // Built on the first call and kept, so the processor is asked only once; the language makes
    // that first construction thread-safe.
    static const IndexCopyTable table;
    return table;
}

} // namespace

unsigned VertexComponentSize(uint32_t attribute)
{
    // Indexed by component type; types 0 and 8, like those past the table, have size 0 and so copy
    // nothing. Type 3 is 2 bytes wide, so three such components take 6 bytes.
    static constexpr uint8_t sizes[9] = {0, 1, 1, 2, 2, 4, 4, 4, 0};
    const uint32_t type = (attribute & VA_TypeMask) >> 4;
    return type < 9 ? sizes[type] : 0;
}

namespace
{

// The source attribute of the destination attribute's usage (a zero one when there is none) and the
// first converter table entry that takes the pair; null: a byte copy.
const Converter* MatchAttribute(const VertexFormat& source, const VertexElement& de, const VertexElement*& se)
{
    static constexpr VertexElement none{0, 0};
    se = &none;
    // The list ends at an element whose attribute is 0. The first element with equal bits 8 to 15
    // wins, and later ones of the same usage are not looked at.
    for (const VertexElement* e = source.Elements; e && e->Attribute; ++e)
        if ((e->Attribute & 0xFF00) == (de.Attribute & 0xFF00))
        {
            se = e;
            break;
        }
    const ConverterList list = ConvertersOf(de.Attribute & VA_UsageMask);
    for (unsigned i = 0; i < list.Count; ++i)
    {
        // Any source is accepted when the destination attribute says so, even the zero one, which
        // lets a fill work for formats that lack the attribute.
        const Converter& c = list.First[i];
        if (((de.Attribute & VA_AnySource) || se->Attribute == c.Source) &&
            (de.Attribute & c.DestMask) == c.DestValue)
            return &c;
    }
    return nullptr;
}

// The whole-vertex plan of a conversion, or null when a move is not one of the simple ones.
FusedFunc PlanFused(const VertexFormat& source, const VertexFormat& dest, unsigned extra, FusedPlan& plan)
{
    const auto srcSize = unsigned(source.Size), dstSize = unsigned(dest.Size);
    if (dstSize > FusedPlan::MaxVertexBytes) return nullptr;
    // The plan must come in fresh, because the moves are appended to its counts. When null is
    // returned it may be half filled and must not be used.
    plan.Fill = uint8_t(extra);
    uint64_t taken = 0;
    const auto addByte = [&](unsigned from, unsigned to)
    {
        if (plan.Bytes == FusedPlan::MaxBytes || !Claim(taken, to, 1, dstSize, from, 1, srcSize))
            return false;
        plan.ByteSrc[plan.Bytes] = uint16_t(from);
        plan.ByteDst[plan.Bytes++] = uint16_t(to);
        return true;
    };
    const auto addFill = [&](unsigned to)
    {
        // A fill reads nothing, so it claims no source bytes. It still claims its destination
        // byte, which keeps other moves from overwriting what the caller fills in once.
        if (plan.Fills == FusedPlan::MaxBytes || !Claim(taken, to, 1, dstSize, 0, 0, srcSize)) return false;
        plan.FillDst[plan.Fills++] = uint16_t(to);
        return true;
    };
    const auto addWord = [&](unsigned from, unsigned to, bool swap)
    {
        if (plan.Words == FusedPlan::MaxWords || !Claim(taken, to, 4, dstSize, from, 4, srcSize))
            return false;
        plan.WordSrc[plan.Words] = uint16_t(from);
        plan.WordDst[plan.Words] = uint16_t(to);
        plan.WordSwap[plan.Words++] = swap;
        return true;
    };
    for (const VertexElement* de = dest.Elements; de && de->Attribute; ++de)
    {
        if (!TakesPart(de->Attribute)) continue;
        const VertexElement* se = nullptr;
        const Converter* match = MatchAttribute(source, *de, se);
        bool ok = true;
        if (match && (match->Convert == PositionToFloats || match->Convert == PositionToThreeShorts))
        {
            const bool floats = match->Convert == PositionToFloats;
            // A plan has room for one position, so a second one sends the whole conversion to the
            // per-attribute path.
            ok = plan.Pos == FusedPlan::PosNone &&
                 Claim(taken, de->Offset, floats ? 8 : 6, dstSize, se->Offset, 4, srcSize);
            plan.Pos = floats ? FusedPlan::PosFloats : FusedPlan::PosThreeShorts;
            plan.PosSrc = uint16_t(se->Offset);
            plan.PosDst = uint16_t(de->Offset);
        }
        else if (match && match->Convert == SwapRedBlue)
            ok = addWord(se->Offset, de->Offset, true);
        else if (match && match->Convert == FillFactor)
            ok = addFill(de->Offset);
        else if (match)
            ok = false;
        else
        {
            const unsigned bytes = (se->Attribute & VA_CountMask) * VertexComponentSize(se->Attribute);
            // Sizes divisible by four are split into words, others into single bytes: 8 bytes are
            // two words, 3 bytes are three byte moves. An attribute missing from the source has 0
            // bytes and adds no move.
            if (bytes % 4 == 0)
                for (unsigned b = 0; b < bytes && ok; b += 4)
                    ok = addWord(se->Offset + b, de->Offset + b, false);
            else
                for (unsigned b = 0; b < bytes && ok; ++b)
                    ok = addByte(se->Offset + b, de->Offset + b);
        }
        if (!ok) return nullptr;
    }
    return FusedTable[plan.Pos][plan.Words][plan.Bytes];
}

} // namespace

// The destination must have room for count vertices of dest's Size. Bytes that no attribute covers
// are left as they were, so a caller who needs them defined has to clear them first, as
// ConvertVerticesBatched does.
void VertexFormat::ConvertVertices(const void* source, const VertexFormat* dest, void* destVertices,
                                   unsigned count, unsigned extra) const
{
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destVertices);
    const auto srcSize = unsigned(Size), dstSize = unsigned(dest->Size);
    for (const VertexElement* de = dest->Elements; de && de->Attribute; ++de)
    {
        if (!TakesPart(de->Attribute)) continue;
        const VertexElement* se = nullptr;
        const Converter* match = MatchAttribute(*this, *de, se);
        if (match)
        {
            match->Convert(src, srcSize, se->Offset, dst, dstSize, de->Offset, count, extra);
            continue;
        }
        const unsigned bytes = (se->Attribute & VA_CountMask) * VertexComponentSize(se->Attribute);
        // A plain copy takes its length from the source, so both sides must be equally long or the
        // source must lack the attribute.
        assert(bytes == 0 || bytes == (de->Attribute & VA_CountMask) * VertexComponentSize(de->Attribute));
        DefaultCopy(src, srcSize, se->Offset, dst, dstSize, de->Offset, count, bytes);
    }
}

unsigned VertexFormat::ConvertVerticesBatched(const void* source, const VertexFormat* dest,
                                              void* destVertices, unsigned count, unsigned extra) const
{
    constexpr unsigned BufferBytes = 8192;
    const auto dstSize = unsigned(dest->Size);
    assert(dstSize > 0 && dstSize <= BufferBytes);
    if (dstSize == 0 || dstSize > BufferBytes)
    {
        // No group fits the buffer: straight into the destination.
        ConvertVertices(source, dest, destVertices, count, extra);
        return 0;
    }
    // Whole vertices only: at 12 bytes a group is 682 vertices, and 1500 vertices go as 682, 682
    // and 136.
    const unsigned group = BufferBytes / dstSize;
    alignas(16) uint8_t buffer[BufferBytes];
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destVertices);
    // Bytes no attribute writes stay as the buffer held them: zero, not stack garbage. Every group
    // writes the same bytes, so one clearing serves them all.
    std::memset(buffer, 0, size_t(count < group ? count : group) * dstSize);
    FusedPlan plan;
    // Fill bytes are written once for the largest group and last through all groups, because the
    // claimed moves cannot overlap them.
    const FusedFunc fused = count ? PlanFused(*this, *dest, extra, plan) : nullptr;
    if (fused)
        for (unsigned i = 0, n = count < group ? count : group; i < n; ++i)
            for (unsigned k = 0; k < plan.Fills; ++k)
                buffer[size_t(i) * dstSize + plan.FillDst[k]] = plan.Fill;
    for (unsigned done = 0; done < count;)
    {
        const unsigned n = count - done < group ? count - done : group;
        if (fused)
            fused(plan, src + size_t(done) * Size, unsigned(Size), buffer, dstSize, n);
        else
            ConvertVertices(src + size_t(done) * Size, dest, buffer, n, extra);
        // The destination is only ever written here, in rising order and by whole vertices, and is
        // not read back.
        std::memcpy(dst + size_t(done) * dstSize, buffer, size_t(n) * dstSize);
        done += n;
    }
    // The answer is the group size, not the number of vertices converted; 0 stands for the direct
    // path above.
    return group;
}

void CopyIndicesWithBase(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base)
{
    GetIndexCopyTable().Copy(dest, source, count, base);
}

// The array is static, so the caller must not free it, and count has to point to valid memory.
const IndexCopyVariant* GetIndexCopyVariants(unsigned* count)
{
    *count = unsigned(std::size(Variants));
    return Variants;
}

} // namespace Lodestone::Render

#include "render/meshcache/VertexConversion.h"

#include <cassert>
#include <cstring>
#include <emmintrin.h>
#include <iterator>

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
        const uint8_t* s = src + srcOffset;
        uint8_t* d = dst + dstOffset;
        const uint8_t c[4] = {s[2], s[1], s[0], s[3]};
        std::memcpy(d, c, 4);
    }
}

void FillFactor(const uint8_t*, unsigned, unsigned, uint8_t* dst, unsigned dstSize, unsigned dstOffset,
                unsigned count, unsigned extra)
{
    for (unsigned i = 0; i < count; ++i, dst += dstSize)
        dst[dstOffset] = uint8_t(extra);
}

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
    default:
        for (unsigned i = 0; i < count; ++i)
            std::memcpy(dst + size_t(i) * dstSize + dstOffset, src + size_t(i) * srcSize + srcOffset, bytes);
        return;
    }
}

// ---- Index copies

// The plain variant stays scalar (the reference the SIMD one is measured and tested against).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void CopyIndicesPlain(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base)
{
    unsigned i = 0;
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
    if ((d & 15) != (s & 15))
    {
        CopyIndicesPlain(dest, source, count, base);
        return;
    }
    unsigned i = 0;
    // Up to the first aligned address; odd addresses never align and stay scalar.
    while (i < count && ((d + 2 * i) & 15) != 0)
    {
        dest[i] = uint16_t(source[i] + base);
        ++i;
    }
    const __m128i b = _mm_set1_epi16(int16_t(base));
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
        __builtin_cpu_init();
        if (__builtin_cpu_supports("sse2")) Copy = CopyIndicesSSE2;
    }
};

const IndexCopyTable& GetIndexCopyTable()
{
    static const IndexCopyTable table;
    return table;
}

} // namespace

unsigned VertexComponentSize(uint32_t attribute)
{
    static constexpr uint8_t sizes[9] = {0, 1, 1, 2, 2, 4, 4, 4, 0};
    const uint32_t type = (attribute & VA_TypeMask) >> 4;
    return type < 9 ? sizes[type] : 0;
}

void VertexFormat::ConvertVertices(const void* source, const VertexFormat* dest, void* destVertices,
                                   unsigned count, unsigned extra) const
{
    static constexpr VertexElement none{0, 0};
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destVertices);
    const auto srcSize = unsigned(Size), dstSize = unsigned(dest->Size);
    for (const VertexElement* de = dest->Elements; de && de->Attribute; ++de)
    {
        if (!TakesPart(de->Attribute)) continue;
        const VertexElement* se = &none;
        for (const VertexElement* e = Elements; e && e->Attribute; ++e)
            if ((e->Attribute & 0xFF00) == (de->Attribute & 0xFF00))
            {
                se = e;
                break;
            }
        const ConverterList list = ConvertersOf(de->Attribute & VA_UsageMask);
        const Converter* match = nullptr;
        for (unsigned i = 0; i < list.Count && !match; ++i)
        {
            const Converter& c = list.First[i];
            if (((de->Attribute & VA_AnySource) || se->Attribute == c.Source) &&
                (de->Attribute & c.DestMask) == c.DestValue)
                match = &c;
        }
        if (match)
        {
            match->Convert(src, srcSize, se->Offset, dst, dstSize, de->Offset, count, extra);
            continue;
        }
        const unsigned bytes = (se->Attribute & VA_CountMask) * VertexComponentSize(se->Attribute);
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
    const unsigned group = BufferBytes / dstSize;
    alignas(16) uint8_t buffer[BufferBytes];
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destVertices);
    // Bytes no attribute writes stay as the buffer held them: zero, not stack garbage. Every group
    // writes the same bytes, so one clearing serves them all.
    std::memset(buffer, 0, size_t(count < group ? count : group) * dstSize);
    for (unsigned done = 0; done < count;)
    {
        const unsigned n = count - done < group ? count - done : group;
        ConvertVertices(src + size_t(done) * Size, dest, buffer, n, extra);
        std::memcpy(dst + size_t(done) * dstSize, buffer, size_t(n) * dstSize);
        done += n;
    }
    return group;
}

void CopyIndicesWithBase(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base)
{
    GetIndexCopyTable().Copy(dest, source, count, base);
}

const IndexCopyVariant* GetIndexCopyVariants(unsigned* count)
{
    *count = unsigned(std::size(Variants));
    return Variants;
}

} // namespace Lodestone::Render

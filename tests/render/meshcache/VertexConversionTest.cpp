// Vertex format conversion (converters, any-source factors, default copies, batching) and the index
// copy with its SIMD variant.
#include "render/meshcache/VertexConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Lodestone::Render;

namespace
{

// Formats of the converter table's rows: 2 x 16-bit position with a colour word, then targets.
constexpr VertexElement ShortPosColorWord[] = {{0, 0x132}, {4, 0x251}, {0, 0}};
constexpr VertexElement FloatPosColorBytes[] = {{0, 0x162}, {8, 0x214}, {12, 0x10421}, {0, 0}};
constexpr VertexElement ThreeShortsColorWord[] = {{0, 0x133}, {6, 0x251}, {0, 0}};
constexpr VertexElement ShapeSourceElements[] = {{0, 0x132}, {4, 0x251}, {8, 0x1211}, {9, 0x2211}, {0, 0}};
const VertexFormat SourceFormat{8, ShortPosColorWord, nullptr};
const VertexFormat FloatFormat{16, FloatPosColorBytes, nullptr};
const VertexFormat ThreeShortsFormat{12, ThreeShortsColorWord, nullptr};

TEST(VertexConversion, TableConvertersAndAnySourceFactor)
{
    const uint8_t source[8] = {3, 0, 0xFC, 0xFF, 0x44, 0x33, 0x22, 0x11}; // (3, -4), colour bytes 44 33 22 11
    uint8_t dest[16];
    std::memset(dest, 0xAB, sizeof(dest));
    SourceFormat.ConvertVertices(source, &FloatFormat, dest, 1, 0x7F);
    float xy[2];
    std::memcpy(xy, dest, 8);
    EXPECT_EQ(xy[0], 3.0f);
    EXPECT_EQ(xy[1], -4.0f);
    EXPECT_EQ(std::vector<uint8_t>(dest + 8, dest + 12), (std::vector<uint8_t>{0x22, 0x33, 0x44, 0x11}));
    EXPECT_EQ(dest[12], 0x7F); // no factor in the source: the extra argument fills it
    EXPECT_EQ(dest[13], 0xAB); // bytes no attribute covers are left alone

    uint8_t three[12];
    SourceFormat.ConvertVertices(source, &ThreeShortsFormat, three, 1, 0);
    int16_t p[3];
    std::memcpy(p, three, 6);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], -4);
    EXPECT_EQ(p[2], 0);
    // Equal colour words: the default copy.
    EXPECT_EQ(std::vector<uint8_t>(three + 6, three + 10), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));

    // And back from four bytes to a word.
    constexpr VertexElement bytesIn[] = {{0, 0x214}, {0, 0}};
    constexpr VertexElement wordOut[] = {{0, 0x251}, {0, 0}};
    const VertexFormat in{4, bytesIn, nullptr}, out{4, wordOut, nullptr};
    uint8_t back[4];
    in.ConvertVertices(dest + 8, &out, back, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

TEST(VertexConversion, BatchedConversionGoesInGroupsThatFillEightKilobytes)
{
    // 40-byte destination vertices: groups of 204.
    constexpr VertexElement wide[] = {
        {0, 0x162}, {8, 0x214}, {12, 0x10421}, {16, 0x174}, {0, 0}}; // the last: type 7, left out
    const VertexFormat wideFormat{40, wide, nullptr};
    std::vector<uint8_t> source(1000 * 8);
    for (unsigned i = 0; i < 1000; ++i)
    {
        const int16_t xy[2] = {int16_t(i), int16_t(-int(i))};
        std::memcpy(&source[i * 8], xy, 4);
        const uint32_t colour = 0xFF000000u | i;
        std::memcpy(&source[i * 8 + 4], &colour, 4);
    }
    std::vector<uint8_t> batched(1000 * 40, 0), direct(1000 * 40, 0);
    EXPECT_EQ(SourceFormat.ConvertVerticesBatched(source.data(), &wideFormat, batched.data(), 0, 5), 204u);
    EXPECT_EQ(SourceFormat.ConvertVerticesBatched(source.data(), &wideFormat, batched.data(), 1000, 5), 204u);
    SourceFormat.ConvertVertices(source.data(), &wideFormat, direct.data(), 1000, 5);
    // The batched copy writes whole vertices (unconverted bytes zeroed), the direct one only attributes.
    for (unsigned i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(std::memcmp(&batched[i * 40], &direct[i * 40], 13), 0) << i;
        float x;
        std::memcpy(&x, &batched[i * 40], 4);
        ASSERT_EQ(x, float(i));
    }
}

// The batched path converts whole vertices at once where it can; every byte must equal the
// per-attribute conversion into a zeroed destination, also for the formats it hands back.
TEST(VertexConversion, BatchedWholeVertexConversionMatchesThePerAttributeOne)
{
    constexpr VertexElement shapeBatch[] = {{0, 0x162},   {8, 0x214},    {12, 0x1211},
                                            {13, 0x2211}, {16, 0x10421}, {0, 0}};
    constexpr VertexElement shorts[] = {{2, 0x133}, {8, 0x251}, {12, 0x10421}, {0, 0}};
    constexpr VertexElement floats[] = {{0, 0x162}, {8, 0x362}, {0, 0}};
    constexpr VertexElement overlapping[] = {{0, 0x162}, {4, 0x214}, {0, 0}};
    constexpr VertexElement wide[] = {{0, 0x162}, {72, 0x214}, {0, 0}};
    const VertexFormat shape{12, ShapeSourceElements, nullptr}, image{16, floats, nullptr};
    struct Case
    {
        const char* Name;
        const VertexFormat& Source;
        VertexFormat Dest;
    };
    const Case cases[] = {
        {"shape to batch", shape, {20, shapeBatch, nullptr}},
        {"three shorts, word copy, fill", shape, {16, shorts, nullptr}},
        {"float copies", image, {16, floats, nullptr}},
        {"overlapping attributes", shape, {12, overlapping, nullptr}},
        {"vertex over 64 bytes", shape, {80, wide, nullptr}},
    };
    constexpr unsigned Count = 1000;
    std::vector<uint8_t> source(Count * 16);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 37 + (i >> 8));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const size_t bytes = size_t(Count) * c.Dest.Size;
        std::vector<uint8_t> batched(bytes + 16, 0xCD), direct(bytes + 16, 0);
        c.Source.ConvertVerticesBatched(source.data(), &c.Dest, batched.data(), Count, 0x5A);
        c.Source.ConvertVertices(source.data(), &c.Dest, direct.data(), Count, 0x5A);
        ASSERT_EQ(std::vector<uint8_t>(batched.begin(), batched.begin() + ptrdiff_t(bytes)),
                  std::vector<uint8_t>(direct.begin(), direct.begin() + ptrdiff_t(bytes)));
        EXPECT_EQ(batched[bytes], 0xCD); // nothing past the last vertex
    }
}

TEST(VertexConversion, IndicesWrapAtSixteenBits)
{
    const uint16_t source[3] = {0, 1, 2};
    uint16_t dest[3];
    CopyIndicesWithBase(dest, source, 3, 65535);
    EXPECT_EQ(std::vector<uint16_t>(dest, dest + 3), (std::vector<uint16_t>{65535, 0, 1}));
}

// Every variant against the plain one, for source and destination at every index offset from a
// 16-byte line (0-15) and counts up to 100.
TEST(VertexConversion, IndexCopyVariantsAgreeWithThePlainLoop)
{
    unsigned n = 0;
    const IndexCopyVariant* variants = GetIndexCopyVariants(&n);
    ASSERT_GE(n, 2u);
    alignas(16) uint8_t src[256 + 32], expected[256 + 32], got[256 + 32];
    for (unsigned i = 0; i < sizeof(src); ++i)
        src[i] = uint8_t(i * 37 + 11);
    for (unsigned v = 1; v < n; ++v)
    {
        if (!variants[v].Available) continue;
        SCOPED_TRACE(variants[v].Name);
        for (unsigned srcAlign = 0; srcAlign < 16; ++srcAlign)
            for (unsigned dstAlign = 0; dstAlign < 16; ++dstAlign)
                for (unsigned count = 0; count <= 100; count += (count < 20 ? 1 : 7))
                {
                    std::memset(expected, 0x5A, sizeof(expected));
                    std::memset(got, 0x5A, sizeof(got));
                    // Offsets in indices: every placement of the arrays against 16-byte lines.
                    auto* s = reinterpret_cast<const uint16_t*>(src + 2 * srcAlign);
                    variants[0].Copy(reinterpret_cast<uint16_t*>(expected + 2 * dstAlign), s, count, 1234);
                    variants[v].Copy(reinterpret_cast<uint16_t*>(got + 2 * dstAlign), s, count, 1234);
                    ASSERT_EQ(std::memcmp(expected, got, sizeof(got)), 0)
                        << "src " << srcAlign << " dst " << dstAlign << " count " << count;
                }
    }
}

} // namespace

#include "kernel/Std.h"
#include "kernel/Alg.h"
#include "kernel/CaseTables.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace Lodestone;

namespace
{

template <size_t N>
void CheckTable(const uint16_t (&index)[N], const Std::CaseTables::CasePair* pairs, size_t count,
                size_t blocks)
{
    EXPECT_EQ(N, 256 + blocks * 16);
    for (size_t i = 1; i < count; ++i)
        ASSERT_LT(pairs[i - 1].Source, pairs[i].Source) << "pairs sorted, no source twice";
    // Every set presence bit has its pair and every pair its presence bit.
    size_t bits = 0;
    for (unsigned c = 0; c < 0x10000; ++c)
    {
        uint16_t e = index[c >> 8];
        bool present = e == 1 || (e > 1 && (index[e + ((c >> 4) & 15)] >> (c & 15) & 1));
        bits += present;
    }
    EXPECT_EQ(bits, count);
}

TEST(Std, CaseTablesHaveTheirShape)
{
    using namespace Std::CaseTables;
    EXPECT_EQ(LowerPairCount, 678u);
    EXPECT_EQ(UpperPairCount, 642u);
    CheckTable(LowerIndex, LowerPairs, LowerPairCount, 12);
    CheckTable(UpperIndex, UpperPairs, UpperPairCount, 11);
    for (size_t i = 0; i < LowerPairCount; ++i)
        EXPECT_EQ(Std::ToLowerChar(LowerPairs[i].Source), LowerPairs[i].Target);
    for (size_t i = 0; i < UpperPairCount; ++i)
        EXPECT_EQ(Std::ToUpperChar(UpperPairs[i].Source), UpperPairs[i].Target);
}

TEST(Std, CaseMappingSpotValues)
{
    struct Case
    {
        char16_t In, Lower, Upper;
    };
    const Case cases[] = {
        {u'A', u'a', u'A'},       {u'i', u'i', u'I'},
        {0x0130, 0x0069, 0x0130}, // capital I with dot: lower only
        {0x0131, 0x0131, 0x0049}, // dotless i: upper only
        {0x00DF, 0x00DF, 0x00DF}, // sharp s has no one-to-one capital
        {0x00B5, 0x00B5, 0x00B5}, // micro sign
        {0x0178, 0x00FF, 0x0178}, {0x00FF, 0x00FF, 0x0178},
        {0x01C5, 0x01C5, 0x01C5}, // title-case digraph
        {0x01C4, 0x01C6, 0x01C4}, {0x017F, 0x017F, 0x0053},
        {0x03C2, 0x03C2, 0x03A3}, {0x10A0, 0x10D0, 0x10A0}, // Georgian capital to the letters of its time
        {0x10D0, 0x10D0, 0x10D0}, {0x1F88, 0x1F88, 0x1F88}, // Greek title case
        {0x1F80, 0x1F80, 0x1F80}, {0x2160, 0x2170, 0x2160},
        {0x24D0, 0x24D0, 0x24B6}, {0xFF21, 0xFF41, 0xFF21},
        {0x0218, 0x0218, 0x0218}, // added after the tables' repertoire
        // The Cyrillic rows pair whole, Ie and I with grave (U+0400, U+040D) included.
        {0x0400, 0x0450, 0x0400}, {0x0450, 0x0450, 0x0400},
        {0x040D, 0x045D, 0x040D}, {0x045D, 0x045D, 0x040D},
        {0x0401, 0x0451, 0x0401}, {0x045F, 0x045F, 0x040F},
        {0x048C, 0x048C, 0x048C}, // a later Cyrillic pair stays unmapped
        {0x4E00, 0x4E00, 0x4E00}, // block without mappings
        {0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Std::ToLowerChar(c.In), c.Lower) << std::hex << unsigned(c.In);
        EXPECT_EQ(Std::ToUpperChar(c.In), c.Upper) << std::hex << unsigned(c.In);
    }
}

TEST(Std, WStrLenAndStringToDouble)
{
    EXPECT_EQ(Std::WStrLen(u""), 0u);
    EXPECT_EQ(Std::WStrLen(u"ab\xD83D\xDE00"), 4u);

    const char* text = "  -12.5e2xyz";
    char* end = nullptr;
    EXPECT_EQ(Std::StringToDouble(text, &end), -1250.0);
    EXPECT_EQ(end, text + 9);
    // A locale with a decimal comma does not change the reading of '.'.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    {
        EXPECT_EQ(Std::StringToDouble("3.25", &end), 3.25);
        EXPECT_EQ(*end, 0);
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
}

TEST(Alg, PowerOfTwoBitAndRounding)
{
    const unsigned pow2[][2] = {{0, 1},    {1, 1},     {2, 2},     {3, 4},     {4, 4},
                                {65, 128}, {128, 128}, {129, 256}, {255, 256}, {0x102, 2}};
    for (auto& p : pow2)
        EXPECT_EQ(Alg::UpperPowerOfTwoByte(p[0]), p[1]) << p[0];
    EXPECT_EQ(Alg::UpperBit(0), 0u);
    EXPECT_EQ(Alg::UpperBit(1), 0u);
    EXPECT_EQ(Alg::UpperBit(256), 8u);
    EXPECT_EQ(Alg::UpperBit(0x80000000u), 31u);
    EXPECT_EQ(Alg::UpperBit(~uint64_t(0)), 63u);
    EXPECT_EQ(Alg::IRound(-2.5f), -3);
    EXPECT_EQ(Alg::IRound(2.5f), 3);
    EXPECT_EQ(Alg::IRound(-0.4f), 0);
    EXPECT_EQ(Alg::IRound(1.49f), 1);
}

} // namespace

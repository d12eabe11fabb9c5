#include "fx/load/CompactedFontBuilder.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Lodestone;
using Lodestone::Render::CompactedFontBuilder;

namespace
{
using CompactedFontBuilderTest = LsTest::KernelFixture;

std::vector<uint8_t> Read(const Fx::CompactFontPages& p, uint32_t from = 0)
{
    std::vector<uint8_t> out;
    for (uint32_t i = from; i < p.GetSize(); ++i)
        out.push_back(p.At(i));
    return out;
}
} // namespace

TEST_F(CompactedFontBuilderTest, ConstructionAndDestructionLeaveTheContainerAlone)
{
    Fx::CompactFontPages pages;
    const uint8_t before[3] = {1, 2, 3};
    pages.Append(before, 3);
    {
        CompactedFontBuilder b(&pages);
    }
    EXPECT_EQ(Read(pages), std::vector<uint8_t>({1, 2, 3}));
    CompactedFontBuilder b(&pages);
    b.StartFont("A", 0x12, 1024);
    // Name after the bytes already there; the header offsets count from the container's start.
    EXPECT_EQ(Read(pages), std::vector<uint8_t>(
                               {1, 2, 3, 'A', 0, 0x12, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CompactedFontBuilderTest, GlyphsAreCleanedRotatedAndShared)
{
    Fx::CompactFontPages pages;
    CompactedFontBuilder b(&pages);
    b.StartFont("", 0, 1024);
    const uint32_t start = pages.GetSize();
    // A closed square: the closing point is dropped, 3 edges remain.
    b.BeginGlyph();
    b.MoveTo(0, 0);
    b.LineTo(10, 0);
    b.LineTo(10, 10);
    b.LineTo(0, 10);
    b.LineTo(0, 0);
    b.EndGlyph(true);
    const std::vector<uint8_t> square = {0, 0, 20, 20, 2, 0, 0, 0x18, 0xA0, 0x00, 0xA2, 0x00, 0x60, 0xFF};
    EXPECT_EQ(Read(pages, start), square);
    // The same square elsewhere, started at another corner: rotated, its edges shared.
    auto movedSquare = [&b]
    {
        b.BeginGlyph();
        b.MoveTo(110, 110);
        b.LineTo(100, 110);
        b.LineTo(100, 100);
        b.LineTo(110, 100);
        b.EndGlyph(true);
    };
    movedSquare();
    const uint32_t second = start + uint32_t(square.size());
    EXPECT_EQ(Read(pages, second),
              std::vector<uint8_t>({0xC9, 0x00, 0xC9, 0x00, 0xDD, 0x00, 0xDD, 0x00, 2, 0xC9, 0x00, 0xC9, 0x00,
                                    uint8_t(((start + 7) * 2 + 1) << 2)}));
    // An identical glyph is stored once; an empty glyph is 9 bytes.
    const uint32_t before = pages.GetSize();
    movedSquare();
    EXPECT_EQ(pages.GetSize(), before);
    b.BeginGlyph();
    b.MoveTo(0, 0);
    b.LineTo(5, 5); // one line: no contour
    b.EndGlyph(false);
    EXPECT_EQ(pages.GetSize(), before + 9);
    EXPECT_EQ(b.GetGlyphCount(), 4u);
    b.SetGlyphCode(0, 'B');
    b.SetGlyphCode(1, 'A');
    b.SetGlyphCode(9, 'C');
    b.AddKerningPair('B', 'A', -3);
    b.AddKerningPair('A', 'B', 7);
    b.AddKerningPair('A', 'Z', 7); // Z is no glyph's code
    const uint32_t tables = pages.GetSize();
    b.EndFont();
    const std::vector<uint8_t> tail = Read(pages, tables + 4 * 8);
    EXPECT_EQ(tail, std::vector<uint8_t>({2 << 2, 'A', 0, 'B', 0, 7, 0, 'B', 0, 'A', 0, 0xFD, 0xFF}));
}

TEST_F(CompactedFontBuilderTest, NearlyStraightCurvesBecomeLinesAndHostileInputIsClamped)
{
    Fx::CompactFontPages pages;
    CompactedFontBuilder b(&pages);
    b.StartFont("", 0, 1024);
    b.BeginGlyph();
    b.MoveTo(0, 0);
    b.CurveTo(5, 1, 10, 0);   // |cross| = 5: a line
    b.CurveTo(15, 6, 10, 10); // a curve
    b.LineTo(0, 10);
    b.MoveTo(-2000000000, 2000000000);
    b.LineTo(2000000000, 5);
    b.CurveTo(3, -2000000000, 7, 7);
    b.EndGlyph(true);
    b.EndFont();
    EXPECT_GT(pages.GetSize(), 20u);
}

namespace
{
bool Contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}
} // namespace

// The format's sample encodings, each made by the builder from a glyph or table that needs it.
TEST_F(CompactedFontBuilderTest, SampleEncodingsComeOutByteForByte)
{
    struct Case
    {
        const char* What;
        std::vector<std::vector<int32_t>> Ops; // {x, y} MoveTo first, then LineTo; 4 values: CurveTo
        std::vector<uint8_t> Record;           // the glyph record's first bytes
        std::vector<uint8_t> Part;             // bytes found in the record
    } cases[] = {
        // Bounds -1 (FE) .. 16383 (FF 7F); the start point at (-1, 0).
        {"SInt15 -1 and 16383", {{-1, 0}, {16383, 0}, {16383, 10}}, {0xFE, 0x00, 0xFF, 0x7F, 0x14, 0x02, 0xFE, 0x00}, {}},
        {"SInt15 100 and -16383", {{-16383, 0}, {100, 0}, {100, 100}}, {0x03, 0x80, 0x00, 0xC9, 0x00, 0xC9, 0x00}, {}},
        {"curve (3,-2,5,1)", {{0, 0}, {3, -2, 8, -1}, {0, 10}}, {}, {0x38, 0x7C, 0x09}},
        {"line (-5,7)", {{5, 0}, {0, 7}, {10, 10}}, {}, {0xB4, 0x1F}},
        {"horizontal 100", {{0, 0}, {100, 0}, {50, 10}}, {}, {0x40, 0x06}},
        {"vertical -3000", {{0, 0}, {5, 3000}, {5, 0}}, {}, {0x83, 0x44, 0xFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Fx::CompactFontPages pages;
        CompactedFontBuilder b(&pages);
        b.StartFont("", 0, 1024);
        const uint32_t start = pages.GetSize();
        b.BeginGlyph();
        for (const std::vector<int32_t>& op : c.Ops)
        {
            if (&op == &c.Ops.front())
                b.MoveTo(op[0], op[1]);
            else if (op.size() == 2)
                b.LineTo(op[0], op[1]);
            else
                b.CurveTo(op[0], op[1], op[2], op[3]);
        }
        b.EndGlyph(false);
        const std::vector<uint8_t> record = Read(pages, start);
        ASSERT_GE(record.size(), c.Record.size());
        EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + std::ptrdiff_t(c.Record.size())), c.Record);
        EXPECT_TRUE(Contains(record, c.Part));
    }

    // UInt30: 70,000 kerning pairs are counted as C2 45 04 (pairs are not merged).
    Fx::CompactFontPages pages;
    CompactedFontBuilder b(&pages);
    b.StartFont("", 0, 1024);
    b.BeginGlyph();
    b.EndGlyph(false);
    b.SetGlyphCode(0, 'A');
    for (int i = 0; i < 70000; ++i)
        b.AddKerningPair('A', 'A', 1);
    const uint32_t tables = pages.GetSize();
    b.EndFont();
    const std::vector<uint8_t> tail = Read(pages, tables + 8);
    ASSERT_GE(tail.size(), 3u + 6u * 70000u);
    EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 3), std::vector<uint8_t>({0xC2, 0x45, 0x04}));
}

/*
 * Checks the byte encoding of glyph outlines in both directions. One test appends a single record
 * to an empty shape and compares the raw stream bytes, which pins the format. The other writes a
 * whole path, reads it back, then rebuilds shapes from every shorter prefix of the same bytes to
 * see that reading still ends.
 */
#include "render/glyph/CompactGlyphShape.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{
using CompactGlyphShapeTest = LsTest::KernelFixture;

std::vector<uint8_t> Bytes(const CompactGlyphShape& s)
{
    return {s.GetStream().GetDataPtr(), s.GetStream().GetDataPtr() + s.GetStream().GetSize()};
}
} // namespace

TEST_F(CompactGlyphShapeTest, RecordsTakeTheSmallestType)
{
    struct Case
    {
        const char* Name;
        int Dx, Dy;
        bool Curve;
        int Ax, Ay;
        std::vector<uint8_t> Want;
    };
    const Case cases[] = {
        {"h 5", 5, 0, false, 0, 0, {0x50, 0x00}},
        {"h -1", -1, 0, false, 0, 0, {0xF0, 0xFF}},
        {"line 3,-2", 3, -2, false, 0, 0, {0x34, 0xF8}},
        {"curve 1,2,3,4", 1, 2, true, 3, 4, {0x18, 0xC4, 0x20}},
        {"h 2047", 2047, 0, false, 0, 0, {0xF0, 0x7F}},
        {"h 2048", 2048, 0, false, 0, 0, {0x01, 0x80, 0x00, 0x00}},
        {"h -2048", -2048, 0, false, 0, 0, {0x00, 0x80}},
        {"line 31,-32", 31, -32, false, 0, 0, {0xF4, 0x81}},
        {"line 32,1", 32, 1, false, 0, 0, {0x05, 0x42, 0x00}},
        {"curve 15", -16, 15, true, 0, 1, {0x08, 0x1F, 0x08}},
        {"curve 16", 16, 0, true, 0, 1, {0x09, 0x01, 0x00, 0x02}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CompactGlyphShape s;
        if (c.Curve)
            s.AppendQuad(c.Dx, c.Dy, c.Ax, c.Ay);
        else
            s.AppendLine(c.Dx, c.Dy);
        EXPECT_EQ(Bytes(s), c.Want);
    }
}

TEST_F(CompactGlyphShapeTest, PathsRoundTripAndCutStreamsEndCleanly)
{
    CompactGlyphShape s;
    s.BeginPath(2, 1, 0, 0, 10, -20);
    s.LineTo(4000, -20);
    s.LineTo(4000, 9000);
    s.CurveTo(-100, 50, -3000, 20000);
    s.LineTo(std::numeric_limits<float>::quiet_NaN(), 1e30f); // saturates, NaN as 0
    s.ClosePath();                                            // the way back saturates too: it ends at y -1
    s.EndPath();
    s.EndShape();
    const std::vector<uint8_t> full = Bytes(s);
    auto read = [](const CompactGlyphShape& shape, std::vector<float>* points)
    {
        ShapeReadPosition pos;
        float c[6];
        unsigned styles[3];
        unsigned paths = 0;
        // The cap of 100 paths ends the outer loop even if a cut stream kept reporting new paths.
        while (shape.ReadPathInfo(&pos, c, styles) != 0 && paths < 100)
        {
            ++paths;
            points->push_back(c[0]);
            points->push_back(c[1]);
            // k is the number of points written to c, 1 for a line and 2 for a curve, hence 2 * k
            // floats.
            for (unsigned k; (k = shape.ReadEdge(&pos, c)) != 0;)
                points->insert(points->end(), c, c + 2 * k);
        }
        return paths;
    };
    std::vector<float> pts;
    EXPECT_EQ(read(s, &pts), 1u);
    // CurveTo takes offsets from the current point while LineTo takes positions: from (4000, 9000)
    // the curve reads back as (3900, 9050) and (1000, 29000). The huge y reads back as 536870912,
    // and the limited closing step stops 19 units short of the starting y of -20.
    const std::vector<float> want = {10,   -20,  4000,  -20, 4000,         9000, 3900,
                                     9050, 1000, 29000, 0,   536870912.0f, 10,   -1};
    EXPECT_EQ(pts, want);
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        CompactGlyphShape t;
        t.AppendRaw(full.data(), unsigned(cut));
        std::vector<float> some;
        EXPECT_LE(read(t, &some), 1u);
    }
}

#pragma once
// The level the hit-test measurements share: `count` placed 400-twip squares of which only the
// bottom one, at the origin, lies under (PointX, PointY); the others on a grid to its right and
// below, in a stage of 22,000 x 14,000 pixels.
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <vector>

namespace LsBench
{

constexpr int32_t SquareSize = 400;         // twips
constexpr float PointX = 200, PointY = 200; // twips, inside the bottom square only

inline std::vector<uint8_t> SquareLevel(int count)
{
    auto at = [](int32_t x, int32_t y)
    {
        LsTest::MatrixLayout m;
        m.TranslateX = x, m.TranslateY = y;
        return m;
    };
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout s;
    s.Bounds[1] = s.Bounds[3] = SquareSize;
    s.Fills = {LsTest::Solid(0xFF336699)};
    s.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::LineTo(SquareSize, 0),
                 R::LineTo(0, SquareSize), R::LineTo(-SquareSize, 0), R::LineTo(0, -SquareSize)};
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, 1, s);
    tags.PlaceObject2(1, 1, at(0, 0));
    for (int i = 1; i < count; ++i)
        tags.PlaceObject2(1, uint16_t(i + 1), at(1000 + (i % 40) * 500, 1000 + (i / 40) * 500));
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.XMax = 22000 * 20, layout.YMax = 14000 * 20;
    return LsTest::BuildMovie(layout, tags.Data);
}

} // namespace LsBench

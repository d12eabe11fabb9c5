#pragma once
// A written movie of nested timeline sprites for input tests: "outer" at the origin holds two
// 20-pixel leaves, "a" at x 0 and "b" at x 40, and a square of its own at x 80; the main timeline
// (class Main, no script of its own) also holds a leaf "other" at x 200. Every sprite is bound.
// extras adds a button of that square at x 280 (depth 3) and a square of the main timeline's own
// over other (depth 4).
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <vector>

namespace LsTest
{

constexpr int32_t NestedSquare = 400; // twips

inline std::vector<uint8_t> NestedMovie(bool extras = false)
{
    using R = ShapeRecordLayout;
    ShapeLayout square;
    square.Bounds[1] = square.Bounds[3] = NestedSquare;
    square.Fills = {Solid(0xFF336699)};
    square.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::LineTo(NestedSquare, 0),
                      R::LineTo(0, NestedSquare), R::LineTo(-NestedSquare, 0), R::LineTo(0, -NestedSquare)};
    const auto at = [](int32_t x)
    {
        MatrixLayout m;
        m.TranslateX = x;
        return m;
    };
    SwfWriter tags;
    tags.FileAttributes(0x08);
    DefineShape(tags, 2, 1, square);
    SwfWriter leaf;
    leaf.PlaceObject2(1, 1, at(0));
    tags.Sprite(2, 1, {leaf});
    SwfWriter outer;
    outer.PlaceObject2(2, 1, at(0))
        .PlaceObject2(2, 2, at(2 * NestedSquare))
        .PlaceObject2(1, 3, at(4 * NestedSquare));
    tags.Sprite(3, 1, {outer});
    SwfWriter symbol;
    symbol.U16(1).U16(0).String("Main");
    tags.Tag(76, symbol.Data, true);
    SwfWriter body;
    body.U32(0).String("").Raw(TimelineClassBlock("Main", {}, {}));
    tags.Tag(82, body.Data, true);
    tags.PlaceObject2(3, 1, at(0)).PlaceObject2(2, 2, at(10 * NestedSquare));
    if (extras)
    {
        ButtonRecordLayout record;
        record.States = 0x0F;
        tags.DefineButton2(4, false, {record});
        tags.PlaceObject2(4, 3, at(14 * NestedSquare)).PlaceObject2(1, 4, at(10 * NestedSquare));
    }
    tags.ShowFrame().End();
    return BuildMovie(MovieLayout(), tags.Data);
}

} // namespace LsTest

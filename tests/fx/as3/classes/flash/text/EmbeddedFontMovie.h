#pragma once

// A movie with an embedded font (id 1) of the characters from the space to "z", and a main class, for
// the fuzz target and benchmarks that make text fields by script.
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <vector>

namespace LsTest
{

inline std::vector<uint8_t> EmbeddedFontMovie()
{
    SwfWriter tags;
    tags.FileAttributes(0x08);
    FontLayout font;
    font.HasLayout = true;
    font.Ascent = 800;
    font.Descent = 200;
    for (uint16_t code = ' '; code <= 'z'; ++code)
    {
        font.Codes.push_back(code);
        font.Glyphs.push_back(GlyphBox(0, -700, 450, 700));
        font.Advances.push_back(500);
    }
    tags.Tag(48, DefineFont2Body(48, 1, font));
    SwfWriter symbol;
    symbol.U16(1).U16(0).String("Main");
    tags.Tag(76, symbol.Data, true);
    SwfWriter body;
    body.U32(0).String("").Raw(TimelineClassBlock("Main", {}, {}));
    tags.Tag(82, body.Data, true);
    tags.ShowFrame().End();
    MovieLayout layout;
    return BuildMovie(layout, tags.Data);
}

} // namespace LsTest

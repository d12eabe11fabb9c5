#pragma once
// Small files that once cost the loader gigabytes or minutes: a tag length far past the data under
// each definition loader (shape, morph, font), glyph ranges that reread the same bytes, and inputs
// that made a loader quadratic (button records, repeated kerning pairs and codes). The loader tests
// load each in bounded memory; the seed maker writes them for the frame-loop fuzz target.
#include <cstdint>
#include <string>
#include <vector>

namespace LsTest
{

struct HostileFile
{
    std::string Name; // the seed's file name
    std::vector<uint8_t> Bytes;
};

// Ids the files define (what a test looks up after loading).
enum : uint16_t
{
    HostileShapeId = 1,
    HostileMorphId = 2,
    HostileFontId = 3,
    HostileButtonId = 4,
};
// The button file: its first records, then this many equal ones.
constexpr uint32_t HostileButtonRepeats = 150000;
// The repeated-key fonts: how many kerning pairs and codes they state.
constexpr uint32_t HostileRepeatCount = 65535;
// The overlapping-glyphs font: its glyph count (every other glyph covers the same bytes).
constexpr uint32_t HostileOverlapGlyphs = 3001;

std::vector<HostileFile> HostileFiles();

} // namespace LsTest

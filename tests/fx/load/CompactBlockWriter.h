#pragma once
// Writes compact font blocks for the font tests and fuzz seeds: from glyph contours (each edge in the
// smallest record that holds it), with identical contours shared when asked, and with any field
// overridable for malformed blocks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LsTest
{

struct CompactEdgeLayout
{
    enum Kind
    {
        Line, // dx, dy (horizontal or vertical records when one is 0)
        Quad, // control dx, dy from the current point, then anchor dx, dy from the control
    };
    Kind Type = Line;
    int32_t V[4] = {};
    static CompactEdgeLayout L(int32_t dx, int32_t dy) { return {Line, {dx, dy, 0, 0}}; }
    static CompactEdgeLayout Q(int32_t cx, int32_t cy, int32_t ax, int32_t ay)
    {
        return {Quad, {cx, cy, ax, ay}};
    }
};

struct CompactContourLayout
{
    int32_t X = 0, Y = 0;
    std::vector<CompactEdgeLayout> Edges;
};

struct CompactGlyphLayout
{
    uint16_t Code = 0;
    int16_t Advance = 0;
    std::optional<std::array<int32_t, 4>> Bounds; // xmin, ymin, xmax, ymax; default: from the points
    std::vector<CompactContourLayout> Contours;
};

struct CompactKerningLayout
{
    uint16_t First = 0, Second = 0;
    int16_t Adjustment = 0;
};

struct CompactFontLayout
{
    std::string Name = "Compact";
    uint16_t Flags = 0;
    uint16_t NominalSize = 1024;
    int16_t Ascent = 800, Descent = 200, Leading = 0;
    std::vector<CompactGlyphLayout> Glyphs; // sorted by code when written
    std::vector<CompactKerningLayout> Kerning;
    bool ShareContours = false;
    bool NoNameTerminator = false;
};

// Appends one edge record (the smallest type of its kind) to out.
void AppendCompactEdge(std::vector<uint8_t>& out, const CompactEdgeLayout& e);
void AppendU15(std::vector<uint8_t>& out, uint32_t v);
void AppendSI15(std::vector<uint8_t>& out, int32_t v);
void AppendU30(std::vector<uint8_t>& out, uint32_t v);
std::vector<uint8_t> BuildCompactBlock(const CompactFontLayout& font);

// Where BuildCompactBlock put things, for tests that break a block on purpose.
struct CompactBlockLayout
{
    uint32_t NameEnd = 0, GlyphCountAt = 0, GlyphDataSizeAt = 0, GlyphTable = 0, KerningCountAt = 0;
    std::vector<uint32_t> GlyphRecords; // by table position
};
std::vector<uint8_t> BuildCompactBlock(const CompactFontLayout& font, CompactBlockLayout* layout);

} // namespace LsTest

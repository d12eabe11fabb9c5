/*
 * Builds up one font at a time in Collected and turns it into block bytes at the end. StartFont
 * resets the layout, the outline calls append to the newest glyph and its newest contour, and
 * EndFont appends the finished block to the pages. BeginGlyph must come before MoveTo, and MoveTo
 * before LineTo or CurveTo, because they use back() on vectors that would otherwise be empty.
 */
#pragma once
// The tests' compact font writer: collects what the compacting font reader hands it and writes the
// block with the test block writer when the font ends; installed through a compaction state.
#include "fx/load/CompactFont.h"
#include "tests/fx/load/CompactBlockWriter.h"

#include <string>
#include <vector>

namespace LsTest
{

class TestCompactFontWriter : public Lodestone::Fx::CompactFontWriter
{
public:
    explicit TestCompactFontWriter(Lodestone::Fx::CompactFontPages* out) : pOut(out) {}

    // The three trailing metrics are ignored and zeros stored; real values arrive through
    // SetFontMetrics. A null name becomes an empty one.
    void StartFont(const char* name, uint32_t flags, uint32_t nominalSize, int32_t, int32_t, int32_t) override
    {
        Collected = CompactFontLayout();
        Collected.Name = name ? name : "";
        Collected.Flags = uint16_t(flags);
        Collected.NominalSize = uint16_t(nominalSize);
        Collected.Ascent = Collected.Descent = Collected.Leading = 0;
        Calls.push_back("StartFont " + Collected.Name);
    }
    void BeginGlyph() override { Collected.Glyphs.emplace_back(); }
    void MoveTo(int32_t x, int32_t y) override
    {
        CompactContourLayout c;
        c.X = x;
        c.Y = y;
        Collected.Glyphs.back().Contours.push_back(c);
        X = x;
        Y = y;
    }
    // Edges are stored relative to the pen: with the pen at 10, 20, a line to 15, 18 is kept as 5,
    // -2.
    void LineTo(int32_t x, int32_t y) override
    {
        Collected.Glyphs.back().Contours.back().Edges.push_back(CompactEdgeLayout::L(x - X, y - Y));
        X = x;
        Y = y;
    }
    // The control point is relative to the pen but the anchor to the control point: from 0, 0
    // through 10, 0 to 10, 10 stores 10, 0, 0, 10.
    void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) override
    {
        Collected.Glyphs.back().Contours.back().Edges.push_back(
            CompactEdgeLayout::Q(cx - X, cy - Y, ax - cx, ay - cy));
        X = ax;
        Y = ay;
    }
    // The flag belongs to the whole font, so the last glyph ended decides it.
    void EndGlyph(bool shareOutlines) override { Collected.ShareContours = shareOutlines; }
    // Indices beyond the glyphs begun so far are ignored.
    void SetGlyphCode(uint32_t glyphIndex, uint32_t code) override
    {
        if (glyphIndex < Collected.Glyphs.size()) Collected.Glyphs[glyphIndex].Code = uint16_t(code);
    }
    void SetFontMetrics(int32_t ascent, int32_t descent, int32_t leading) override
    {
        Collected.Ascent = int16_t(ascent);
        Collected.Descent = int16_t(descent);
        Collected.Leading = int16_t(leading);
    }
    void SetGlyphAdvance(uint32_t glyphIndex, int32_t advance) override
    {
        if (glyphIndex < Collected.Glyphs.size()) Collected.Glyphs[glyphIndex].Advance = int16_t(advance);
    }
    void AddKerningPair(uint32_t first, uint32_t second, int32_t adjustment) override
    {
        Collected.Kerning.push_back({uint16_t(first), uint16_t(second), int16_t(adjustment)});
    }
    // Collected is left as it was, so a test can still inspect it until the next StartFont.
    void EndFont() override
    {
        const std::vector<uint8_t> block = BuildCompactBlock(Collected);
        pOut->Append(block.data(), uint32_t(block.size()));
        Calls.push_back("EndFont");
    }

    CompactFontLayout Collected;
    std::vector<std::string> Calls;

private:
    Lodestone::Fx::CompactFontPages* pOut;
    int32_t X = 0, Y = 0;
};

class TestCompactionState : public Lodestone::Fx::FontCompactionState
{
public:
    TestCompactionState(uint32_t nominalSize, bool share) : FontCompactionState(nominalSize, share) {}
    Lodestone::Fx::CompactFontWriter* CreateWriter(Lodestone::Fx::CompactFontPages* out) const override
    {
        return new TestCompactFontWriter(out);
    }
};

} // namespace LsTest

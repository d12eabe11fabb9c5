#pragma once
// What the font tests share: a recording glyph shape, compact fonts made from test blocks, font data
// by id, and a query sweep that asks a font everything for every glyph and code.
#include "fx/load/CompactFont.h"
#include "fx/load/FontTags.h"
#include "fx/load/ShapeGlyphFont.h"
#include "render/GlyphShape.h"
#include "tests/fx/load/CompactBlockWriter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace LsTest
{

// Records every call as text: "U15 1", "raw 4 0 0", "S 10", "H 5", "V -3", "L 1 2", "Q 1 2 3 4", "end".
class RecordingGlyphShape : public Lodestone::Render::GlyphShape
{
public:
    explicit RecordingGlyphShape(float scale = 1.0f) : Scale(scale) {}
    float GetScale() const override { return Scale; }
    void ClearPaths() override
    {
        Calls.clear();
        Paths = 0;
        Cleared++;
    }
    void AppendUInt15(unsigned v) override { Add("U15 " + std::to_string(v)); }
    void AppendRaw(const uint8_t* bytes, unsigned count) override
    {
        std::string s = "raw";
        for (unsigned i = 0; i < count; ++i)
            s += " " + std::to_string(bytes[i]);
        Add(s);
    }
    void AppendSInt(int v) override { Add("S " + std::to_string(v)); }
    void AppendHLine(int dx) override { Add("H " + std::to_string(dx)); }
    void AppendVLine(int dy) override { Add("V " + std::to_string(dy)); }
    void AppendLine(int dx, int dy) override { Add("L " + std::to_string(dx) + " " + std::to_string(dy)); }
    void AppendQuad(int cx, int cy, int ax, int ay) override
    {
        Add("Q " + std::to_string(cx) + " " + std::to_string(cy) + " " + std::to_string(ax) + " " +
            std::to_string(ay));
    }
    void AppendEndPath() override
    {
        Add("end");
        Paths++;
    }
    bool IsEmpty() const override { return Paths == 0; }
    void Finish() override { Finished++; }

    // The calls after the path header (U15 1, raw 4 0 0), joined by "; ".
    std::string Text() const
    {
        std::string out;
        for (const std::string& c : Calls)
        {
            if (c == "U15 1" || c == "raw 4 0 0") continue;
            if (!out.empty()) out += "; ";
            out += c;
        }
        return out;
    }

    float Scale;
    std::vector<std::string> Calls;
    unsigned Paths = 0, Cleared = 0, Finished = 0;

private:
    void Add(const std::string& s) { Calls.push_back(s); }
};

// A contiguous compact font over the block, header parsed and metrics applied.
inline Lodestone::Ptr<Lodestone::Fx::CompactFont> MakeCompactFont(const std::vector<uint8_t>& block,
                                                                  bool paged = false)
{
    Lodestone::Ptr<Lodestone::Fx::CompactFont> font;
    font.Adopt(new Lodestone::Fx::CompactFont(paged));
    if (paged)
        font->GetPages().Append(block.data(), uint32_t(block.size()));
    else
    {
        font->GetBytes().Resize(block.size());
        if (!block.empty()) std::memcpy(font->GetBytes().GetDataPtr(), block.data(), block.size());
    }
    font->ParseHeader();
    font->ApplyViewMetrics();
    return font;
}

// Asks every query for every glyph (and a few past the end) and every 16-bit code; answers a
// checksum so nothing is optimised away. Decodes every glyph into a recording shape.
inline double SweepFontQueries(const Lodestone::Render::Font& font, bool allCodes = true)
{
    double sum = font.GetAscent() + font.GetDescent() + font.GetLeading();
    const char* name = font.GetName();
    if (name) sum += double(std::strlen(name));
    const unsigned n = font.GetGlyphCount();
    Lodestone::Render::RectF r;
    for (unsigned i = 0; i < n + 3; ++i)
    {
        sum += font.GetAdvance(i) + font.GetGlyphWidth(i) + font.GetGlyphHeight(i);
        font.GetGlyphBounds(i, &r);
        sum += r.x1 + r.y1 + r.x2 + r.y2;
        sum += font.GetCharCode(i);
        sum += font.GetGlyphShape(i) ? 1 : 0;
        sum += font.GetTextureGlyph(i) ? 1 : 0;
        RecordingGlyphShape shape(0.5f);
        sum += font.DecodeGlyphShape(i, 12, &shape) ? double(shape.Calls.size()) : 0.0;
    }
    sum += font.GetAdvance(0xFFFF) + font.GetGlyphWidth(0xFFFFFFFFu) + font.GetGlyphHeight(0xFFFF);
    const unsigned codes = allCodes ? 0x10000 : 0x100;
    for (unsigned c = 0; c < codes; ++c)
        sum += font.GetGlyphIndex(uint16_t(c));
    for (unsigned c = 0; c < 0x80; ++c)
        for (unsigned d = 0; d < 0x80; d += 7)
            sum += font.GetKerning(c, d);
    sum += double(font.GetCodeRanges().GetSize()) + font.GetGlyphCount() + (font.HasGlyphs() ? 1 : 0);
    sum += font.GetTextureGlyphHeight() + font.GetDefaultGlyphWidth() + font.GetDefaultGlyphHeight();
    return sum;
}

} // namespace LsTest

#pragma once
// The test SWF writer's text tags: DefineText and DefineText2 from runs of glyphs, DefineEditText
// with any set of optional fields, and CSMTextSettings.
#include "tests/fx/load/SwfWriter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LsTest
{

// One style record (the fields present) followed by its glyph run; an empty style writes only the
// type byte 0x80.
struct TextRunLayout
{
    std::optional<uint16_t> FontId; // with Height
    uint16_t Height = 240;
    std::optional<uint32_t> Color; // 0xRRGGBBAA; DefineText writes only RGB
    std::optional<int16_t> X, Y;
    std::vector<std::pair<uint32_t, int32_t>> Glyphs; // glyph index, advance
};

struct StaticTextLayout
{
    int32_t XMin = 0, XMax = 2000, YMin = 0, YMax = 400;
    MatrixLayout Matrix;
    int GlyphBits = -1, AdvanceBits = -1; // -1: the fewest that fit
    std::vector<TextRunLayout> Runs;
    bool End = true; // the closing zero byte
};

struct EditTextLayout
{
    int32_t XMin = 0, XMax = 2000, YMin = 0, YMax = 400;
    bool WordWrap = false, Multiline = false, Password = false, ReadOnly = false;
    bool AutoSize = false, NoSelect = false, Border = false, WasStatic = false, Html = false;
    bool UseOutlines = false;
    std::optional<uint16_t> FontId;
    std::optional<std::string> FontClass;
    uint16_t FontHeight = 240;     // written after FontId or FontClass
    std::optional<uint32_t> Color; // 0xRRGGBBAA
    std::optional<uint16_t> MaxLength;
    // Align, LeftMargin, RightMargin, Indent, Leading (raw 16-bit values).
    std::optional<std::array<uint16_t, 5>> Layout;
    std::string VariableName;
    std::optional<std::string> InitialText;
};

// Tag 11 or 33, the character id first.
std::vector<uint8_t> DefineTextBody(uint32_t tagCode, uint16_t id, const StaticTextLayout& t);
std::vector<uint8_t> DefineEditTextBody(uint16_t id, const EditTextLayout& e);
std::vector<uint8_t> CSMTextSettingsBody(uint16_t id, uint8_t flashType, uint8_t gridFit, float thickness,
                                         float sharpness);

} // namespace LsTest

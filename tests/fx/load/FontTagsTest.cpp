// The font tags through the frame loop: DefineFont, DefineFont2/3 into shape-glyph fonts and, with a
// compaction state, into paged compact fonts; DefineFontInfo/2; DefineCompactedFont; malformed tags;
// and the embedded DejaVu Sans that a real compiler wrote.
#include "fx/load/FontTags.h"
#include "tests/fx/load/FontTestSupport.h"
#include "tests/fx/load/ShapeTestSupport.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/TestCompactFontWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;
using Render::Font;

namespace
{

// Builds movies out of single tags and hands out their fonts by character id. Data holds the movie
// loaded last, and a font lives in its movie's heap, so a font pointer is good only until the next
// load unless the test keeps its own reference to the earlier Data.
class FontTagsTest : public ShapeLoadFixture
{
protected:
    // Gives null when no movie is loaded or the id has no font data, so tests can assert on it
    // directly.
    Font* FontOf(uint32_t id) const
    {
        RefCountImpl* data = Data ? Data->GetContent()->GetFontData(id) : nullptr;
        return data ? static_cast<Font*>(data) : nullptr;
    }
    Font* LoadFont(const std::vector<uint8_t>& tags, uint32_t id = 1)
    {
        Data = Load(tags);
        return FontOf(id);
    }
    // Null for a missing font and also for one of another class such as CompactFont, so this shows
    // which kind of font the loader chose to build.
    ShapeGlyphFont* ShapeFont(uint32_t id = 1) const { return dynamic_cast<ShapeGlyphFont*>(FontOf(id)); }
    // Writes the tags in the order given and closes the single frame behind them. The order
    // matters, because a font info tag refers to a font defined before it.
    std::vector<uint8_t> Tags(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> tags)
    {
        SwfWriter w;
        for (const auto& [code, body] : tags)
            w.Tag(code, body, true);
        w.ShowFrame().End();
        return w.Data;
    }
};

// Built from pointer and size, so a NUL inside the string would show up in a comparison instead of
// cutting it short.
std::string Text(const String& s)
{
    return std::string(s.ToCStr(), s.GetSize());
}

// A box, a curve and an empty outline for the space, so that one font covers drawn and blank
// glyphs. The advance 0xFFFF tells an unsigned read from a signed one, and the two kerning pairs
// differ so that swapped codes would be noticed. GlyphBox takes x, y, width and height: the first
// box spans 0 to 500 across and -700 to 0 down.
FontLayout LayoutFont()
{
    FontLayout f;
    f.Name = "Layout";
    f.HasLayout = true;
    f.Ansi = true;
    f.Bold = true;
    f.SmallText = true;
    f.Glyphs = {GlyphBox(0, -700, 500, 700), GlyphCurve(20, -600, 400), GlyphBox(0, 0, 0, 0)};
    f.Codes = {'A', 'B', ' '};
    f.Ascent = 900, f.Descent = 200, f.Leading = 30;
    f.Advances = {600, 0xFFFF, 250};
    f.Bounds = {{0, 500, -700, 0}};
    f.Kerning = {{'A', 'B', -30}, {'B', 'A', 12}};
    return f;
}

TEST_F(FontTagsTest, DefineFontThenDefineFontInfo)
{
    const std::vector<GlyphOutline> glyphs = {GlyphBox(0, -500, 300, 500), GlyphCurve(0, 0, 200)};
    // DefineFont brings only the outlines; name, flags and codes arrive with tag 13, which finds
    // the font by id 1. The codes belong to the glyphs in order, so 'y' becomes glyph 1.
    Font* font =
        LoadFont(Tags({{10, DefineFontBody(1, glyphs)},
                       {13, DefineFontInfoBody(13, 1, "Info Name", 0x10 | 0x08 | 0x04, {'x', 'y'})}}));
    ShapeGlyphFont* s = ShapeFont();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(font->GetGlyphCount(), 2u);
    EXPECT_NE(s->GetGlyphShape(0), nullptr);
    EXPECT_NE(s->GetGlyphShape(1), nullptr);
    EXPECT_STREQ(s->GetName(), "Info Name");
    EXPECT_EQ(s->GetGlyphIndex('y'), 1);
    EXPECT_EQ(s->GetFontFlags(), uint32_t(Font::CodePageShiftJis | Font::Italic)); // ShiftJIS wins over ANSI
    // No layout: the defaults; bounds from the outline.
    EXPECT_EQ(s->GetAdvance(0), 512.0f);
    Render::RectF r;
    EXPECT_EQ(s->GetGlyphBounds(0, &r), (Render::RectF{0, -500, 300, 0}));
    // Broken font tags are reported under 0x31000 in these tests, so an empty list means that both
    // tags were read without complaint.
    EXPECT_TRUE(Messages(0x31000).empty());
}

TEST_F(FontTagsTest, DefineFontInfoReadsNoCodesPastItsTag)
{
    const std::vector<GlyphOutline> glyphs = {GlyphBox(0, 0, 10, 10), GlyphBox(0, 0, 20, 20),
                                              GlyphBox(0, 0, 5, 5)};
    // Two one-byte codes for three glyphs. Reading a third would take a byte from the header of
    // the tag behind it, which is why a second font follows.
    Font* font = LoadFont(Tags({{10, DefineFontBody(1, glyphs)},
                                {13, DefineFontInfoBody(13, 1, "Short", 0, {'a', 'b'})},
                                {10, DefineFontBody(2, glyphs)}}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetGlyphIndex('b'), 1);
    EXPECT_EQ(font->GetCharCode(2), -1); // no code for the third glyph
    ASSERT_NE(FontOf(2), nullptr);       // the next tag still reads as itself
    EXPECT_EQ(FontOf(2)->GetGlyphCount(), 3u);
}

TEST_F(FontTagsTest, DefineFontWithoutShapesAndWithHostileOffsets)
{
    struct Case
    {
        const char* What;
        std::vector<uint8_t> Body;
        uint32_t Glyphs;
        bool NoShapes;
    };
    const std::vector<GlyphOutline> two = {GlyphBox(0, 0, 10, 10), GlyphBox(0, 0, 20, 20)};
    // The first offset is also the size of the table in bytes and so gives the glyph count: 4 / 2
    // = 2. By that rule 0xFFFE would mean 32767 glyphs, but the body has room for three 16-bit
    // entries, hence 3. In the last case the table itself is complete and only the offset 900
    // points past the tag, so the count stays 2 and NoGlyphShapes stays unset.
    const Case cases[] = {
        {"a zero offset ends the table", DefineFontBody(1, two, std::vector<uint16_t>{4, 0}), 2, true},
        {"the count is bounded by the tag", DefineFontBody(1, {}, std::vector<uint16_t>{0xFFFE, 2, 4}), 3,
         false},
        {"glyphs past the tag end are empty", DefineFontBody(1, {}, std::vector<uint16_t>{4, 900}), 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Font* font = LoadFont(Tags({{10, c.Body}}));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->GetGlyphCount(), c.Glyphs);
        EXPECT_EQ((font->GetFontFlags() & Font::NoGlyphShapes) != 0, c.NoShapes);
        SweepFontQueries(*font, false);
    }
    // Data still holds the last case, whose second glyph is the one at offset 900.
    EXPECT_EQ(ShapeFont()->GetGlyphShape(1), nullptr);
}

TEST_F(FontTagsTest, DefineFont2WithLayout)
{
    Font* font = LoadFont(Tags({{48, DefineFont2Body(48, 1, LayoutFont())}}));
    ShapeGlyphFont* s = ShapeFont();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(font->GetName(), "Layout");
    EXPECT_EQ(font->GetFontFlags(), uint32_t(Font::HasLayout | Font::CodePageAnsi | Font::Bold |
                                             Font::SmallText | Font::WideCodes));
    EXPECT_EQ(font->GetGlyphCount(), 3u);
    EXPECT_EQ(font->GetGlyphIndex('B'), 1);
    EXPECT_EQ(font->GetGlyphIndex(' '), 2);
    EXPECT_EQ(font->GetAscent(), 900.0f);
    EXPECT_EQ(font->GetDescent(), 200.0f);
    EXPECT_EQ(font->GetLeading(), 30.0f);
    EXPECT_EQ(font->GetAdvance(0), 600.0f);
    EXPECT_EQ(font->GetAdvance(1), 65535.0f); // read unsigned
    EXPECT_EQ(font->GetKerning('A', 'B'), -30.0f);
    EXPECT_EQ(font->GetKerning('B', 'A'), 12.0f);
    Render::RectF r;
    EXPECT_EQ(font->GetGlyphBounds(0, &r), (Render::RectF{0, -700, 500, 0}));
    // Metrics are kept in twentieths of a unit: 500 * 20 = 10000 and -700 * 20 = -14000.
    // GetGlyphBounds above gives the same box in whole units.
    EXPECT_EQ(s->GetMetrics(0).Width, 10000u);
    EXPECT_EQ(s->GetMetrics(0).Top, -14000);
    EXPECT_EQ(font->GetGlyphWidth(2), 250.0f); // empty outline: zeros, the advance stands in
    // The ranges come out in code order, not glyph order: the space is glyph 2 but leads the list,
    // and the neighbours 0x41 and 0x42 are joined into one range.
    EXPECT_EQ(Text(font->GetCodeRanges()), "0x20, 0x41-0x42");
}

TEST_F(FontTagsTest, DefineFont3ValuesAreTwentieths)
{
    FontLayout f = LayoutFont();
    // Outlines, ascent, advances and kerning are scaled up by 20, so the loader has to divide them
    // all: 20480 / 20 = 1024, 65535 / 20 = 3276.75, 18000 / 20 = 900 and -200 / 20 = -10. The
    // stated Bounds are still LayoutFont's 0 to 500, so the box expected below can come only from
    // the outline, 10000 / 20 = 500.
    f.Glyphs = {GlyphBox(0, -14000, 10000, 14000), GlyphBox(0, 0, 200, 200), GlyphBox(0, 0, 20, 20)};
    f.Ascent = 18000;
    f.Advances = {20480, 0xFFFF, 10};
    f.Kerning = {{'A', 'B', -200}};
    Font* font = LoadFont(Tags({{75, DefineFont2Body(75, 1, f)}}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetAdvance(0), 1024.0f);
    EXPECT_FLOAT_EQ(font->GetAdvance(1), 3276.75f);
    EXPECT_EQ(font->GetAscent(), 900.0f);
    EXPECT_EQ(font->GetKerning('A', 'B'), -10.0f);
    Render::RectF r;
    EXPECT_EQ(font->GetGlyphBounds(0, &r), (Render::RectF{0, -700, 500, 0}));
}

TEST_F(FontTagsTest, LayoutBoundsSaturateIn16Bits)
{
    FontLayout f = LayoutFont();
    // In twentieths the left edge is -2000 * 20 = -40000 and the width 6000 * 20 = 120000. Neither
    // fits its 16-bit field, so they stop at -32768 and 65535, where plain truncation would wrap
    // to unrelated values. The height, 100 * 20 = 2000, fits and stays exact.
    f.Glyphs = {GlyphBox(-2000, -100, 6000, 100), GlyphBox(0, 0, 10, 10), GlyphBox(0, 0, 10, 10)};
    LoadFont(Tags({{48, DefineFont2Body(48, 1, f)}}));
    ShapeGlyphFont* s = ShapeFont();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetMetrics(0).Left, -32768);
    EXPECT_EQ(s->GetMetrics(0).Width, 65535u);
    EXPECT_EQ(s->GetMetrics(0).Height, 2000u);
}

TEST_F(FontTagsTest, DefineFont2EdgeCases)
{
    // NumGlyphs 0: the code-table offset must be the width of its own field.
    FontLayout none;
    none.HasLayout = true;
    none.Ascent = 700;
    Font* font = LoadFont(Tags({{48, DefineFont2Body(48, 1, none)}}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetGlyphCount(), 0u);
    EXPECT_FALSE(font->HasGlyphs());
    EXPECT_EQ(font->GetAscent(), 700.0f);
    // Having no glyphs is not the same as having glyphs without shapes, so this flag stays clear
    // although HasGlyphs is false.
    EXPECT_EQ(font->GetFontFlags() & Font::NoGlyphShapes, 0u);
    // The field is 2 or 4 bytes wide, so 6 cannot be right. The layout behind it is then left
    // unread and the ascent falls to 0.
    none.CodeTableOffset = 6;
    font = LoadFont(Tags({{48, DefineFont2Body(48, 1, none)}}));
    EXPECT_EQ(font->GetAscent(), 0.0f);

    // OffsetTable[0] = 0: empty slots, and the next value places the code table.
    FontLayout slots;
    slots.NumGlyphs = 2;
    slots.Offsets = std::vector<uint32_t>{0};
    // Two 16-bit values are written, the zero offset and this one, so the codes begin 4 bytes from
    // the start of the table. A full table for two glyphs would take three values, or 6 bytes.
    slots.CodeTableOffset = 4;
    slots.Codes = {'x', 'y'};
    font = LoadFont(Tags({{48, DefineFont2Body(48, 1, slots)}}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetGlyphCount(), 2u);
    EXPECT_NE(font->GetFontFlags() & Font::NoGlyphShapes, 0u);
    EXPECT_EQ(font->GetGlyphIndex('y'), 1);
    EXPECT_EQ(font->GetGlyphShape(0), nullptr);

    // A code table that does not start where the shapes end: no codes, no layout.
    FontLayout off = LayoutFont();
    // Three glyph offsets and the code-table offset take 4 * 2 = 8 bytes, so 9 points one byte
    // into the first outline.
    off.CodeTableOffset = 2 * 4 + 1;
    font = LoadFont(Tags({{48, DefineFont2Body(48, 1, off)}}));
    EXPECT_FALSE(font->HasGlyphs());
    EXPECT_EQ(font->GetAscent(), 0.0f);

    // A stated count far beyond what the tag holds sizes nothing beyond it.
    FontLayout huge;
    huge.NumGlyphs = 0xFFFF;
    huge.Glyphs = {GlyphBox(0, 0, 10, 10)};
    huge.Codes = {'q'};
    font = LoadFont(Tags({{48, DefineFont2Body(48, 1, huge)}}));
    ASSERT_NE(font, nullptr);
    // A loose bound: the exact count depends on how many offsets fit in this small body. What
    // matters is that it stays far from 65535.
    EXPECT_LT(font->GetGlyphCount(), 40u);
    SweepFontQueries(*font);

    // A table out of order: each glyph reads from its offset to the next one, and its records end
    // on their own. Glyphs 0 and 2 run backwards and stay empty; 1 and 3 reread bytes of others.
    FontLayout order;
    order.Glyphs = {GlyphBox(0, 0, 100, 100), GlyphBox(0, 0, 200, 200), GlyphBox(0, 0, 300, 300),
                    GlyphBox(0, 0, 400, 400)};
    order.Codes = {'a', 'b', 'c', 'd'};
    const std::vector<uint8_t> natural = DefineFont2Body(48, 1, order);
    // Skips the id (2 bytes), flags, language and name length (1 each), the name and the glyph
    // count (2) to reach the offset table.
    const size_t table = 2 + 1 + 1 + 1 + order.Name.size() + 2;
    std::vector<uint32_t> at;
    // Takes the five little-endian offsets, four glyphs and the code table, from a well-formed
    // body, so the test need not know how long an encoded outline is.
    for (size_t i = 0; i < 5; ++i)
        at.push_back(natural[table + 2 * i] | (uint32_t(natural[table + 2 * i + 1]) << 8));
    // Swaps neighbours. Glyph 0 would run from at[1] back to at[0], and glyph 2 from at[3] back to
    // at[2]. Glyph 1 starts at at[0] and so reads the 100-unit box, and glyph 3 starts at at[2]
    // and reads the 300-unit one.
    order.Offsets = std::vector<uint32_t>{at[1], at[0], at[3], at[2]};
    order.CodeTableOffset = at[4];
    font = LoadFont(Tags({{48, DefineFont2Body(48, 1, order)}}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetGlyphShape(0), nullptr);
    EXPECT_EQ(font->GetGlyphShape(2), nullptr);
    Render::RectF box;
    ASSERT_NE(font->GetGlyphShape(1), nullptr);
    EXPECT_EQ(font->GetGlyphBounds(1, &box).x2, 100.0f); // the records at its offset
    ASSERT_NE(font->GetGlyphShape(3), nullptr);
    EXPECT_EQ(font->GetGlyphBounds(3, &box).x2, 300.0f);
    EXPECT_EQ(font->GetGlyphIndex('d'), 3); // the code table follows the last glyph read

    // A name whose length counts its trailing NUL.
    FontLayout named = LayoutFont();
    named.RawName = std::vector<uint8_t>{'S', 'a', 'n', 's', 0};
    font = LoadFont(Tags({{48, DefineFont2Body(48, 1, named)}}));
    EXPECT_STREQ(font->GetName(), "Sans");
}

TEST_F(FontTagsTest, KerningTableLongerThanTheTag)
{
    for (bool partial : {false, true})
    {
        FontLayout f = LayoutFont();
        f.KerningCount = 3; // two records present
        std::vector<uint8_t> body = DefineFont2Body(48, 1, f);
        // With two-byte codes a record has 6 bytes: two codes and the adjustment. These 3 bytes
        // are the first code and half of the second, so they must not turn into a pair 'A', 'A'.
        if (partial) body.insert(body.end(), {'A', 0, 'A'}); // half a record at the end
        Font* font = LoadFont(Tags({{48, body}}));
        ASSERT_NE(font, nullptr);
        const std::vector<std::string> errors = Messages(0x31000);
        // One message per load, however the table breaks off; the complete pairs read before the
        // break are kept.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(", kerning table of the font 'Layout' is longer than tagLength."),
                  std::string::npos);
        EXPECT_EQ(errors[0].rfind("Corrupted file ", 0), 0u);
        EXPECT_EQ(font->GetKerning('B', 'A'), 12.0f);
        EXPECT_EQ(font->GetKerning('A', 'A'), 0.0f);
    }
}

TEST_F(FontTagsTest, DefineFontInfo2AddsWideCodes)
{
    FontLayout f = LayoutFont();
    // Makes DefineFont2 write one-byte codes, so that WideCodes at the end can only come from tag
    // 62.
    f.WideCodes = false;
    Font* font = LoadFont(Tags({{48, DefineFont2Body(48, 1, f)},
                                {62, DefineFontInfoBody(62, 1, "Wide", 0x01, {0x3042, 0x3044, 0x3046})}}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetGlyphIndex('A'), 0); // the table read by DefineFont2 stays
    EXPECT_EQ(font->GetGlyphIndex(0x3044), 1);
    EXPECT_EQ(font->GetGlyphIndex(0x3046), 2);
    EXPECT_STREQ(font->GetName(), "Wide");
    EXPECT_NE(font->GetFontFlags() & Font::WideCodes, 0u);
    // The info tag replaces the style and code page flags that DefineFont2 had set. HasLayout
    // survives, as the metrics belong to the font and are not restated by this tag.
    EXPECT_EQ(font->GetFontFlags() & (Font::Bold | Font::CodePageMask), 0u);
    EXPECT_NE(font->GetFontFlags() & Font::HasLayout, 0u);
}

TEST_F(FontTagsTest, DefineFontInfoOnlyForShapeGlyphFonts)
{
    CompactFontLayout c;
    c.Glyphs = {{'a', 500, std::nullopt, {}}};
    // Id 7 is a font, but a compact one, and id 9 does not exist. Both info tags are turned down
    // with the same message, and the compact font keeps its name and codes.
    Font* font = LoadFont(Tags({{1005, SwfWriter::Id(7, BuildCompactBlock(c))},
                                {13, DefineFontInfoBody(13, 7, "Renamed", 0, {'z'})},
                                {13, DefineFontInfoBody(13, 9, "Nobody", 0, {'z'})}}),
                          7);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->GetName(), "Compact");
    EXPECT_EQ(font->GetGlyphIndex('z'), -1);
    EXPECT_EQ(Messages(0x31000),
              (std::vector<std::string>{"Fx_DefineFontInfoLoader - can't find FontResource w/ id 7",
                                        "Fx_DefineFontInfoLoader - can't find FontResource w/ id 9"}));
}

TEST_F(FontTagsTest, DefineCompactedFont)
{
    CompactFontLayout c;
    c.Name = "Packed";
    c.Flags = Font::Italic;
    c.NominalSize = 2048;
    c.Ascent = 1800;
    c.Glyphs = {{'a', 1200, std::nullopt, {}}, {'b', 800, std::nullopt, {}}};
    Font* font = LoadFont(Tags({{1005, SwfWriter::Id(3, BuildCompactBlock(c))}}), 3);
    ASSERT_NE(dynamic_cast<CompactFont*>(font), nullptr);
    EXPECT_STREQ(font->GetName(), "Packed");
    EXPECT_EQ(font->GetFontFlags(), uint32_t(Font::Italic));
    // Values are scaled from the nominal size to 1024 units: 1800 * 1024 / 2048 = 900, and
    // likewise an advance of 1200 becomes 600.
    EXPECT_EQ(font->GetAscent(), 900.0f);
    EXPECT_EQ(font->GetAdvance(uint32_t(font->GetGlyphIndex('a'))), 600.0f);
    EXPECT_TRUE(Messages(0x31000).empty());

    // Short bodies and nominal size 0: the message, 960/64/0 and no glyphs.
    c.NominalSize = 0;
    // The first body is too short to hold a nominal size, and the second states 0, by which
    // nothing can be scaled. Both end in the same fallback metrics and one message.
    for (const std::vector<uint8_t>& body : {std::vector<uint8_t>{'x', 0, 1, 2, 3}, BuildCompactBlock(c)})
    {
        font = LoadFont(Tags({{1005, SwfWriter::Id(3, body)}}), 3);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->GetAscent(), 960.0f);
        EXPECT_EQ(font->GetDescent(), 64.0f);
        EXPECT_EQ(font->GetLeading(), 0.0f);
        EXPECT_EQ(font->GetFontFlags(), 0u);
        EXPECT_FALSE(font->HasGlyphs());
        const std::vector<std::string> errors = Messages(0x31000);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Invalid nominal size for DefineCompactedFont, font ", 0), 0u);
        EXPECT_NE(errors[0].find(". Broken lfx file."), std::string::npos);
    }

    // A body that states more than the file holds keeps what was read, and reserves nothing for the
    // rest.
    c.NominalSize = 1024;
    const std::vector<uint8_t> block = BuildCompactBlock(c);
    Ptr<CompactFont> cut;
    cut.Adopt(new CompactFont());
    // Calls the reader directly with a tag length of almost 2 GiB, which the movie's real tag
    // could not carry. The id in front of the block is read first, because the reader expects the
    // stream to stand at the font data.
    TestHook() = [&](LoadProcess* process, const TagInfo& tag)
    {
        TagInfo lying = tag;
        lying.TagLength = 0x7FFFFFF0;
        process->GetStream()->ReadU16();
        ReadCompactedFont(cut.GetPtr(), process, lying);
    };
    SwfWriter w;
    // No ShowFrame or End follows, so the file stops with the block. Bytes behind it would be read
    // as font data and make the size below come out larger.
    w.Tag(HookTag, SwfWriter::Id(3, block), true);
    Data = Load(w.Data);
    EXPECT_TRUE(TheLog->Has(0x31000, "Could not read tag DefineCompactedFont. Broken lfx file."));
    EXPECT_EQ(cut->GetDataSize(), block.size());
    // Less than 1 MiB, against the stated length of nearly 2 GiB: the buffer grows with the bytes
    // that really arrive.
    EXPECT_LT(cut->GetBytes().GetCapacity(), 1u << 20);
    EXPECT_EQ(cut->GetGlyphCount(), 2u);
}

TEST_F(FontTagsTest, CompactionTurnsDefineFont2IntoAPagedFontThatAnswersAlike)
{
    FontLayout f = LayoutFont();
    f.RawName = std::vector<uint8_t>{'P', 'a', 'g', 'e', 'd', 0};
    f.Advances = {600, 900, 250}; // compact blocks keep advances in 16 signed bits
    for (uint32_t tagCode : {48u, 75u})
    {
        SCOPED_TRACE(tagCode);
        if (tagCode == 75)
        {
            // The same font in twentieths: 12000 / 20 = 600, 8000 / 20 = 400, -600 / 20 = -30 and
            // so on, which keeps the results within the range of the first pass.
            f.Glyphs = {GlyphBox(0, -14000, 10000, 14000), GlyphCurve(400, -12000, 8000),
                        GlyphBox(0, 0, 0, 0)};
            f.Advances = {12000, 8000, 5000};
            f.Ascent = 18000;
            f.Kerning = {{'A', 'B', -600}, {'B', 'A', 240}};
        }
        // The pass before leaves its compaction state on the loader, so it is removed to get a
        // shape-glyph font to compare with.
        TheLoader->SetState(State_FontCompaction, nullptr);
        ShapeGlyphFont* plain =
            dynamic_cast<ShapeGlyphFont*>(LoadFont(Tags({{tagCode, DefineFont2Body(tagCode, 1, f)}})));
        ASSERT_NE(plain, nullptr);
        const Ptr<MovieData> plainData = Data; // the font lives in its movie's heap

        Ptr<TestCompactionState> state;
        state.Adopt(new TestCompactionState(1024, true));
        TheLoader->SetState(State_FontCompaction, state.GetPtr());
        Font* font = LoadFont(Tags({{tagCode, DefineFont2Body(tagCode, 1, f)}}));
        CompactFont* paged = dynamic_cast<CompactFont*>(font);
        ASSERT_NE(paged, nullptr);
        EXPECT_TRUE(paged->IsPaged());
        EXPECT_STREQ(paged->GetName(), "Paged");
        // SmallText is the one flag that does not survive compaction.
        EXPECT_EQ(paged->GetFontFlags(), plain->GetFontFlags() & ~uint32_t(Font::SmallText));
        EXPECT_EQ(paged->GetGlyphCount(), plain->GetGlyphCount());
        EXPECT_EQ(paged->GetAscent(), plain->GetAscent());
        for (uint16_t code : {uint16_t('A'), uint16_t('B'), uint16_t(' ')})
        {
            // Looked up in each font separately, since the two need not number their glyphs alike;
            // only the codes are common to both.
            const int a = paged->GetGlyphIndex(code), b = plain->GetGlyphIndex(code);
            ASSERT_GE(a, 0);
            EXPECT_EQ(paged->GetAdvance(unsigned(a)), std::floor(plain->GetAdvance(unsigned(b)))) << code;
            EXPECT_EQ(paged->GetGlyphWidth(unsigned(a)), plain->GetGlyphWidth(unsigned(b))) << code;
            EXPECT_EQ(paged->GetGlyphHeight(unsigned(a)), plain->GetGlyphHeight(unsigned(b))) << code;
            for (uint16_t second : {uint16_t('A'), uint16_t('B')})
                EXPECT_EQ(paged->GetKerning(code, second), plain->GetKerning(code, second));
        }
        RecordingGlyphShape shape;
        // The curve of 'B' is a single contour, so decoding it from the pages must report exactly
        // one path.
        EXPECT_TRUE(paged->DecodeGlyphShape(unsigned(paged->GetGlyphIndex('B')), 0, &shape));
        EXPECT_EQ(shape.Paths, 1u);
        SweepFontQueries(*paged);
    }

    // An LFX file whose exporter refuses compaction keeps shape-glyph fonts.
    SwfWriter w;
    w.ExportInfo(0x20A, 0x10, 1, "", "x");
    w.Tag(48, DefineFont2Body(48, 1, LayoutFont()), true).ShowFrame().End();
    MovieLayout layout;
    layout.Signature = "LFX";
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
    const std::vector<uint8_t> bytes = BuildMovie(layout, w.Data);
    Data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                     uint32_t(bytes.size()), 0));
    EXPECT_NE(ShapeFont(), nullptr);
    TheLoader->SetState(State_FontCompaction, nullptr);
}

TEST_F(FontTagsTest, CompiledDejaVuSans)
{
    ASSERT_TRUE(LoadSourceMovie("tests/fx/load/data/fonts/dejavu-sans-font3.swf"));
    // The font is reached through the list of font uses, which spares the test from knowing the id
    // the compiler gave it. The null pNext below shows that it is the movie's only font.
    FontUseRecord* use = Data->GetContent()->GetFontUses();
    ASSERT_NE(use, nullptr);
    ShapeGlyphFont* font = dynamic_cast<ShapeGlyphFont*>(static_cast<Font*>(use->pFontData));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(use->pNext, nullptr);
    EXPECT_STREQ(font->GetName(), "DejaVu Sans");
    EXPECT_EQ(font->GetGlyphCount(), 65u);
    EXPECT_TRUE(font->HasGlyphs());
    EXPECT_NE(font->GetFontFlags() & Font::HasLayout, 0u);
    // Each string holds the first and last character of a range, both included. That makes 26 + 26
    // + 10 = 62 of the 65 glyphs.
    for (const char* range : {"az", "AZ", "09"})
        for (char c = range[0]; c <= range[1]; ++c)
        {
            const int i = font->GetGlyphIndex(uint16_t(c));
            ASSERT_GE(i, 0) << c;
            EXPECT_NE(font->GetGlyphShape(unsigned(i)), nullptr) << c;
            // Wide limits in 1024-unit em space: they catch an advance left in twentieths without
            // tying the test to exact metrics.
            EXPECT_GT(font->GetAdvance(unsigned(i)), 200.0f) << c;
            EXPECT_LT(font->GetAdvance(unsigned(i)), 1200.0f) << c;
        }
    Render::RectF r;
    font->GetGlyphBounds(unsigned(font->GetGlyphIndex('H')), &r);
    EXPECT_GT(r.x2 - r.x1, 400.0f);
    EXPECT_LT(r.y1, -600.0f); // caps reach well above the baseline (y grows down)
    EXPECT_GT(font->GetAscent(), 800.0f);
    EXPECT_TRUE(Messages(0x31000).empty());
}

} // namespace

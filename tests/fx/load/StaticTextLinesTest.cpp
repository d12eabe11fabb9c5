// Static text laid out as line-buffer lines: positions relative to the text-space box, sizes in
// pixels or sixteenths, the long line form, fonts with layout data, fonts that do not resolve and
// the imported-font report.
#include "fx/load/StaticTextLines.h"
#include "render/Font.h"
#include "tests/fx/load/TextMovieFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Text::GlyphEntry;
using Render::Text::GlyphIterator;
using Render::Text::LineBuffer;

namespace
{

class StaticTextLinesTest : public LsTest::TextMovieFixture
{
protected:
    // Lays out definition 5 of a movie holding the fonts and one text tag with these runs.
    Render::RectF Build(const std::vector<LsTest::TextRunLayout>& runs, LineBuffer* lines,
                        const ImportRecord* imports = nullptr, LsTest::StaticTextLayout t = {})
    {
        t.Runs = runs;
        LsTest::SwfWriter w = WithFonts();
        w.Tag(33, LsTest::DefineTextBody(33, 5, t));
        Movie = Load(w);
        EXPECT_TRUE(Movie);
        // Lines hold fonts of the movie's heap: every movie stays until the test ends.
        Kept.push_back(Movie);
        Definition = Def<StaticTextDef>(Movie.GetPtr(), 5);
        EXPECT_TRUE(Definition);
        TheLog->Take();
        return BuildAgain(lines, imports);
    }
    Render::RectF BuildAgain(LineBuffer* lines, const ImportRecord* imports = nullptr)
    {
        StaticTextLinesInput in;
        in.Definition = Definition;
        in.Binding = &Movie->GetBinding()->GetResourceBinding();
        in.Content = Movie->GetContent();
        in.ErrorLog = TheLog.GetPtr();
        in.Imports = imports;
        return BuildStaticTextLines(in, lines);
    }

    void TearDown() override
    {
        Movie.Clear();
        Kept.clear();
        TextMovieFixture::TearDown();
    }

    Ptr<MovieDef> Movie;
    std::vector<Ptr<MovieDef>> Kept;
    StaticTextDef* Definition = nullptr;
};

TEST_F(StaticTextLinesTest, RoundsHalfAwayFromZeroAndSaturates)
{
    const std::pair<float, int32_t> cases[] = {
        {2.5f, 3},          {2.4f, 2},           {-2.5f, -3},
        {-2.4f, -2},        {0.0f, 0},           {-0.4f, 0},
        {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [v, expected] : cases)
        EXPECT_EQ(RoundToInt32(v), expected) << v;
}

TEST_F(StaticTextLinesTest, LinesPositionsAndFormats)
{
    LsTest::StaticTextLayout t;
    t.XMin = -20;
    t.YMin = -100;
    LineBuffer lines;
    const Render::RectF bounds =
        Build({TextRun(LsTest::TextMovieFixture::PlainFont, 100, 200, {{0, 100}, {1, -30}}),
               TextRun(std::nullopt, std::nullopt, 400, {{2, 50}, {0x12345, 10}})},
              &lines, nullptr, t);
    // The writer gives no colour: the runs keep the reader's start value.
    EXPECT_EQ(bounds, (Render::RectF{-20, -100, 2000, 400}));
    ASSERT_EQ(lines.GetLineCount(), 2u);
    const LineBuffer::Line* a = lines.GetLine(0);
    EXPECT_TRUE(a->IsShort());
    EXPECT_EQ(a->GetX(), 120); // 100 - (-20)
    EXPECT_EQ(a->GetY(), 300);
    EXPECT_EQ(a->GetTextPos(), 0);
    EXPECT_EQ(a->GetGlyphCount(), 2u);
    const GlyphEntry* g = a->GetGlyphs();
    EXPECT_EQ(g[0].Index, 0);
    EXPECT_EQ(g[0].Advance, 100);
    EXPECT_FLOAT_EQ(g[1].GetAdvance(), -30.0f);
    EXPECT_TRUE(g[1].Flags & GlyphEntry::Flag_NegativeAdvance);
    EXPECT_EQ(g[0].GetCharCount(), 1u);
    // The second run starts where the first ended (100 + 100 - 30).
    const LineBuffer::Line* b = lines.GetLine(1);
    EXPECT_EQ(b->GetX(), 190);
    EXPECT_EQ(b->GetY(), 500);
    EXPECT_EQ(b->GetTextPos(), 2);
    EXPECT_EQ(b->GetGlyphs()[1].Index, GlyphEntry::NoGlyph);
    // Each line's first glyph brings the font and colour.
    GlyphIterator it;
    lines.GetLine(1)->Begin(&it);
    ASSERT_TRUE(it.pFont);
    EXPECT_STREQ(it.pFont->GetFace()->GetName(), "Test Font");
    EXPECT_EQ(it.Color, Definition->GetRecords()[1]->Color.ToColor32());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StaticTextLinesTest, GlyphSizes)
{
    struct Case
    {
        uint16_t Twips;
        uint16_t Stored;
        bool Sixteenths;
    };
    const Case cases[] = {
        {250, 200, true},   // 12.5 px
        {240, 12, false},   // 12 px
        {5119, 4095, true}, // 255.95 px: 4095 sixteenths
        {5120, 256, false}, // 256 px: whole pixels from there on
        {65535, 3276, false}, {0, 0, false},
    };
    for (const Case& c : cases)
    {
        LineBuffer lines;
        Build({TextRun(LsTest::TextMovieFixture::PlainFont, 0, 100, {{0, 10}}, c.Twips)}, &lines);
        ASSERT_EQ(lines.GetLineCount(), 1u) << c.Twips;
        const GlyphEntry& e = lines.GetLine(0)->GetGlyphs()[0];
        EXPECT_EQ(e.SizeAndChars & 0xFFF, c.Stored) << c.Twips;
        EXPECT_EQ((e.Flags & GlyphEntry::Flag_SizeSixteenths) != 0, c.Sixteenths) << c.Twips;
    }
}

TEST_F(StaticTextLinesTest, LongLinesForManyGlyphsOrLayoutFonts)
{
    struct Case
    {
        uint16_t Font;
        uint32_t Glyphs;
        bool Long;
    };
    const Case cases[] = {{1, 255, false}, {1, 256, true}, {1, 300, true}, {2, 3, true}};
    for (const Case& c : cases)
    {
        LsTest::TextRunLayout r = TextRun(c.Font, 0, 100, {});
        for (uint32_t i = 0; i < c.Glyphs; ++i)
            r.Glyphs.push_back({i % 3, 20});
        // A run holds at most 255 glyphs: longer text comes as several runs of one record each.
        std::vector<LsTest::TextRunLayout> runs;
        if (c.Glyphs <= 255)
            runs.push_back(r);
        else
        {
            // Built through the API: one record of c.Glyphs glyphs.
            runs.push_back(TextRun(c.Font, 0, 100, {{0, 20}}));
        }
        LineBuffer lines;
        Build(runs, &lines);
        if (c.Glyphs > 255)
        {
            lines.RemoveLines(0, lines.GetLineCount());
            StaticTextRecord* record = const_cast<StaticTextRecord*>(Definition->GetRecords()[0]);
            ASSERT_TRUE(record->Glyphs.Resize(c.Glyphs));
            for (uint32_t i = 0; i < c.Glyphs; ++i)
                record->Glyphs[i] = {i % 3, 20.0f};
            BuildAgain(&lines);
        }
        ASSERT_EQ(lines.GetLineCount(), 1u);
        const LineBuffer::Line* line = lines.GetLine(0);
        EXPECT_EQ(!line->IsShort(), c.Long) << c.Font << " " << c.Glyphs;
        EXPECT_EQ(line->GetGlyphCount(), c.Glyphs);
        EXPECT_EQ(line->GetGlyphs()[c.Glyphs - 1].Advance, 20);
    }
}

TEST_F(StaticTextLinesTest, LayoutFontsSetBaselineSizeAndBounds)
{
    LsTest::StaticTextLayout t;
    t.XMax = 100;
    t.YMax = 100;
    LineBuffer lines;
    const Render::RectF bounds =
        Build({TextRun(LsTest::TextMovieFixture::LayoutFont, 10, 300, {{0, 500}, {1, 400}}, 400)}, &lines,
              nullptr, t);
    ASSERT_EQ(lines.GetLineCount(), 1u);
    const LineBuffer::Line* line = lines.GetLine(0);
    EXPECT_EQ(line->GetY(), -100); // 300 - 400
    EXPECT_EQ(line->GetBaselineRaw(), 400);
    EXPECT_EQ(line->GetWidth(), 900);
    // Descent 200 of 1024 em units at 400 twips, plus the size.
    EXPECT_EQ(line->GetHeight(), int32_t(std::lround(200.0 * 400 / 1024 + 400)));
    EXPECT_EQ(bounds.x2, 910.0f);
    EXPECT_EQ(bounds.y2, float(-100 + line->GetHeight()));
    EXPECT_EQ(bounds.x1, 0.0f);
}

TEST_F(StaticTextLinesTest, UnresolvedFontsEndTheText)
{
    // Run two names a font id that names nothing: the lines stop there, with one error.
    LineBuffer lines;
    Build({TextRun(1, 0, 100, {{0, 10}}), TextRun(9, 0, 200, {{0, 10}}), TextRun(1, 0, 300, {{0, 10}})},
          &lines);
    EXPECT_EQ(lines.GetLineCount(), 1u);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Text style with undefined font; FontId = 9"});
    // A run naming a character that is not a font (the text itself).
    LineBuffer notFont;
    Build({TextRun(1, 0, 100, {{0, 10}}), TextRun(5, 0, 200, {{0, 10}})}, &notFont);
    EXPECT_EQ(notFont.GetLineCount(), 1u);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Text style with undefined font; FontId = 5"});
    // A run without any font style from the start.
    LineBuffer none;
    Build({TextRun(std::nullopt, 0, 100, {{0, 10}})}, &none);
    EXPECT_EQ(none.GetLineCount(), 0u);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Text style with undefined font; FontId = 0"});
}

TEST_F(StaticTextLinesTest, FontsDefinedAfterTheText)
{
    // The reader finds no font 1 yet; the layout finds it by its id.
    LsTest::StaticTextLayout t;
    t.Runs = {TextRun(1, 0, 100, {{0, 10}})};
    LsTest::SwfWriter w;
    w.Tag(33, LsTest::DefineTextBody(33, 5, t));
    w.Raw(WithFonts().Data);
    Movie = Load(w);
    ASSERT_TRUE(Movie);
    Definition = Def<StaticTextDef>(Movie.GetPtr(), 5);
    ASSERT_TRUE(Definition);
    EXPECT_TRUE(Definition->GetRecords()[0]->Font.IsNull());
    TheLog->Take();
    LineBuffer lines;
    BuildAgain(&lines);
    ASSERT_EQ(lines.GetLineCount(), 1u);
    GlyphIterator it;
    lines.GetLine(0)->Begin(&it);
    ASSERT_TRUE(it.pFont);
    EXPECT_STREQ(it.pFont->GetFace()->GetName(), "Test Font");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StaticTextLinesTest, ImportedFontReportedOncePerDefinition)
{
    ImportSymbol symbols[2];
    symbols[0].SymbolName = "Other";
    symbols[0].CharacterId = 7;
    symbols[1].SymbolName = "Shared Font";
    symbols[1].CharacterId = 1;
    ImportRecord import;
    import.pSymbols = symbols;
    import.SymbolCount = 2;
    LineBuffer first;
    Build({TextRun(1, 0, 100, {{0, 10}})}, &first, &import);
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "Static text uses imported font! FontId = 1, import name = Shared Font"});
    EXPECT_TRUE(Definition->Flags & StaticTextDef::Flag_CharacterMade);
    // A second character of the definition: laid out the same, reported no more.
    LineBuffer second;
    BuildAgain(&second, &import);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(second.GetLineCount(), 1u);
    import.SymbolCount = 0; // the record does not own the test's symbols
}

} // namespace

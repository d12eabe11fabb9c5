/*
 * Checks the mapping between points, characters, lines and link ranges in a laid-out DocumentView,
 * against coordinates worked out by hand from fake fonts of fixed width. A scene gives each test
 * its own view; text, formats, an editor or a scroll offset go in first, and the queries then
 * answer from the layout. Widths are in twips, 200 per default glyph, lines are 400 high, and the
 * visible area begins 40 in from the view rectangle.
 */
#include "fx/text/DocumentView.h"

#include "tests/fx/text/LayoutFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using Lodestone::Render::RectF;

namespace
{

using Scene = LsTest::ViewScene;
using DocumentGeometryTest = LsTest::KernelFixture;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Two lines: "ab cd" + newline at y 0, "efg" at y 400; glyphs 200 wide, the newline 100; the
// visible rectangle starts at (40, 40).
TEST_F(DocumentGeometryTest, CharIndexAndCursorPositionAtPoints)
{
    Scene s;
    s->SetText(u"ab cd\nefg");
    struct Case
    {
        float X, Y;
        // A Char of -1 means no character there; the cursor still snaps to the nearest position,
        // except for NaN. A point 110 into 'a' is past the glyph's middle at 100, so Char is 0 and
        // Cursor is 1.
        int64_t Char, Cursor;
    } cases[] = {
        {40 + 50, 50, 0, 0},
        {40 + 110, 50, 0, 1},       // right half of 'a'
        {40 + 250, 50, 1, 1},
        {40 + 999, 50, 4, 5},
        {40 + 1001, 50, -1, 5},     // right of the line's end: before the paragraph end
        {40 + 5000, 50, -1, 5},
        {40 + 10, 40 + 450, 6, 6},
        {40 + 110, 30, -1, 1},      // above the lines: the first line
        {40 + 110, 40 + 900, -1, 7}, // below: the last line
        {NaN, 50, -1, -1},
        {50, NaN, -1, -1},
        {Inf, 50, -1, 5},
        {-Inf, 50, -1, 0},
        {50, Inf, -1, 6},
        {50, -Inf, -1, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(s->GetCharIndexAtPoint(c.X, c.Y), c.Char) << c.X << "," << c.Y;
        EXPECT_EQ(s->GetCursorPosAtPoint(c.X, c.Y), c.Cursor) << c.X << "," << c.Y;
    }
    EXPECT_EQ(s->GetCursorPosInLine(-1, 0), -1);
    EXPECT_EQ(s->GetCursorPosInLine(2, 0), -1);
    EXPECT_EQ(s->GetCursorPosInLine(1, 10000), 9);
}

TEST_F(DocumentGeometryTest, HorizontalScrollCountsOnlyForCursorsAndLinks)
{
    Scene s(2080, 1280, DocumentView::View_Multiline);
    s->SetText(u"abcdefghijklmno");
    ASSERT_TRUE(s->SetHScrollOffset(500));
    // 250 into the view lies in glyph 1. The cursor query adds the scroll first: 250 + 500 = 750,
    // in the right half of glyph 3, which gives 4.
    EXPECT_EQ(s->GetCharIndexAtPoint(40 + 250, 50), 1);
    EXPECT_EQ(s->GetCursorPosAtPoint(40 + 250, 50), 4);
}

TEST_F(DocumentGeometryTest, CharBoundaries)
{
    Scene s;
    s->SetText(u"ab cd\nefg");
    struct Case
    {
        // Boxes are in view coordinates: character 4 starts at 40 + 4 x 200 = 840. The 1 << 40
        // case would look like position 0 if the value were cut to 32 bits.
        int64_t Pos;
        bool Found;
        RectF Box;
    } cases[] = {
        {0, true, {40, 40, 240, 440}},
        {4, true, {840, 40, 1040, 440}},
        {5, false, {}}, // the paragraph end
        {6, true, {40, 440, 240, 840}},
        {9, false, {}},
        {-1, false, {}},
        {int64_t(1) << 40, false, {}},
    };
    for (const Case& c : cases)
    {
        RectF r;
        EXPECT_EQ(s->GetCharBoundaries(&r, c.Pos), c.Found) << c.Pos;
        if (c.Found) EXPECT_EQ(r, c.Box) << c.Pos;
    }
}

TEST_F(DocumentGeometryTest, ExactCharBoundariesUseTheInkBoxAndAThirdOfTheNewline)
{
    Scene s;
    s.Fonts->Fonts["F"]->BlankSpace = false;
    s->SetText(u"ab cd\nefg");
    RectF r;
    ASSERT_TRUE(s->GetExactCharBoundaries(&r, 0));
    EXPECT_EQ(r, (RectF{40, 39.5f, 240, 439.5f}));
    ASSERT_TRUE(s->GetExactCharBoundaries(&r, 5));
    // The newline at position 5 begins after five glyphs, 40 + 5 x 200, and takes 200 / 3 of
    // width.
    EXPECT_FLOAT_EQ(r.x1, 1040);
    EXPECT_NEAR(r.x2 - r.x1, 200.0f / 3, 0.01f);
    EXPECT_TRUE(s->GetExactCharBoundaries(&r, 9)); // the length itself is allowed
    EXPECT_FALSE(s->GetExactCharBoundaries(&r, 10));
}

TEST_F(DocumentGeometryTest, LineQueries)
{
    Scene s;
    s->SetText(u"ab cd\nefg");
    // The point's y is taken as it is, without the visible rectangle's top.
    struct YCase
    {
        float Y;
        int64_t Line;
    } ys[] = {{10, 0}, {410, 1}, {-1, -1}, {800, -1}, {NaN, -1}, {Inf, -1}};
    for (const YCase& c : ys)
        EXPECT_EQ(s->GetLineIndexAtPoint(12345, c.Y), c.Line) << c.Y;

    DocumentView::LineMetrics m;
    ASSERT_TRUE(s->GetLineMetrics(0, &m));
    // Five glyphs of 200; the newline adds nothing to the width, though GetLineLength below counts
    // it as a character.
    EXPECT_EQ(m.Width, 1000);
    EXPECT_EQ(m.Height, 400);
    EXPECT_EQ(m.Ascent, 312);
    EXPECT_EQ(m.Descent, 88);
    EXPECT_EQ(m.X, 0);
    EXPECT_EQ(m.Leading, 0);
    EXPECT_FALSE(s->GetLineMetrics(2, &m));
    EXPECT_FALSE(s->GetLineMetrics(-1, &m));

    bool ends = false;
    EXPECT_EQ(s->GetLineLength(0, &ends), 6);
    EXPECT_TRUE(ends);
    EXPECT_EQ(s->GetLineLength(1, &ends), 3);
    EXPECT_FALSE(ends);
    EXPECT_EQ(s->GetLineLength(2), -1);
    EXPECT_EQ(s->GetLineOffset(1), 6);
    EXPECT_EQ(s->GetLineOffset(-3), -1);
    uint64_t len = 0;
    const char16_t* text = s->GetLineText(1, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, len), u"efg");
    EXPECT_EQ(s->GetLineText(5, &len), nullptr);

    struct PosCase
    {
        // Position 9 is the end of the text: it belongs to no line, yet the paragraph queries
        // still answer for the last paragraph. Position 10 is outside for all three.
        int64_t Pos, Line, First, Length;
    } ps[] = {{0, 0, 0, 6}, {5, 0, 0, 6}, {6, 1, 6, 3}, {8, 1, 6, 3}, {9, -1, 6, 3}, {10, -1, -1, -1}, {-1, -1, -1, -1}};
    for (const PosCase& c : ps)
    {
        EXPECT_EQ(s->GetLineIndexOfChar(c.Pos), c.Line) << c.Pos;
        EXPECT_EQ(s->GetFirstCharInParagraph(c.Pos), c.First) << c.Pos;
        EXPECT_EQ(s->GetParagraphLength(c.Pos), c.Length) << c.Pos;
    }
}

TEST_F(DocumentGeometryTest, EmptyViewAnswersNothing)
{
    Scene s;
    // The cursor has a place even in an empty text, position 0, while the character and line
    // queries have nothing to return.
    EXPECT_EQ(s->GetCursorPosAtPoint(50, 50), 0);
    EXPECT_EQ(s->GetCharIndexAtPoint(50, 50), -1);
    EXPECT_EQ(s->GetLineIndexAtPoint(50, 50), -1);
    EXPECT_EQ(s->GetLineIndexOfChar(0), -1);
    EXPECT_EQ(s->GetLineOffset(0), -1);
    RectF r;
    EXPECT_FALSE(s->GetCharBoundaries(&r, 0));
    DocumentView::LineMetrics m;
    EXPECT_FALSE(s->GetLineMetrics(0, &m));
    EXPECT_FALSE(s->IsUrlAtPoint(50, 50));
}

// The bold format splits the first link into runs 2-4 and 4-6. Points at glyphs 2 and 4 must both
// report start 2 and length 4, and the second link starts anew at 6 because its address differs.
TEST_F(DocumentGeometryTest, UrlRangesJoinRunsWithTheSameLink)
{
    Scene s;
    s->SetText(u"abcdefgh");
    TextFormat u1(Memory::GetGlobalHeap());
    u1.SetUrl("http://one");
    s->SetTextFormat(&u1, 2, 6);
    TextFormat bold(Memory::GetGlobalHeap());
    bold.SetBold(true);
    s->SetTextFormat(&bold, 4, 6);
    TextFormat u2(Memory::GetGlobalHeap());
    u2.SetUrl("http://two");
    s->SetTextFormat(&u2, 6, 8);
    struct Case
    {
        float X;
        bool Link;
        uint64_t Start, Length;
    } cases[] = {{40 + 100, false, 0, 0}, {40 + 500, true, 2, 4}, {40 + 900, true, 2, 4}, {40 + 1300, true, 6, 2}};
    for (const Case& c : cases)
    {
        // Filled with a value that no case expects, so a range left unwritten fails the checks.
        uint64_t range[2] = {99, 99};
        EXPECT_EQ(s->IsUrlAtPoint(c.X, 50, range), c.Link) << c.X;
        if (c.Link)
        {
            EXPECT_EQ(range[0], c.Start) << c.X;
            EXPECT_EQ(range[1], c.Length) << c.X;
        }
    }
}

TEST_F(DocumentGeometryTest, CompositionShowsInsideTheLineAndMapsPositions)
{
    Scene s;
    s->SetText(u"abcd");
    Ptr<LsTest::FakeEditor> editor;
    editor.Adopt(new LsTest::FakeEditor());
    editor->Comp.Adopt(new CompositionString());
    editor->Comp->Start = 2;
    editor->Comp->Text = u"xy";
    s->SetEditor(editor.GetPtr());
    s->OnDocumentChanged(0x100);
    // Six glyphs, the two composed ones flagged.
    const std::string d = s->Dump();
    EXPECT_NE(d.find("0: pos 0 len 6 x 0 y 0 w 1200"), std::string::npos) << d;
    EXPECT_NE(d.find("24:200:20/4 25:200:20/4 3:200:20"), std::string::npos) << d;
    // 1150 falls in the right half of the sixth glyph, 1000 to 1200, so the cursor goes after it;
    // the composed characters count as positions.
    EXPECT_EQ(s->GetCursorPosAtPoint(40 + 1150, 50), 6);
    uint64_t len = 0;
    ASSERT_NE(s->GetLineText(0, &len), nullptr);
    EXPECT_EQ(len, 5u); // the composition is not in the paragraph: cut at its end
    s->Close();
}

} // namespace

namespace
{

// The same composition as in the test before, now with a style: the flags 4 seen there become 404
// and the advance halves from 200 to 100.
TEST_F(DocumentGeometryTest, ComposedCharactersTakeTheCompositionStyle)
{
    Scene s;
    s->SetText(u"abcd");
    Ptr<LsTest::FakeEditor> editor;
    editor.Adopt(new LsTest::FakeEditor());
    editor->Comp.Adopt(new CompositionString());
    editor->Comp->Start = 2;
    editor->Comp->Text = u"xy";
    editor->Comp->pStyle.Adopt(new TextFormat(Memory::GetGlobalHeap()));
    editor->Comp->pStyle->SetUnderline(true);
    editor->Comp->pStyle->SetFontSize(uint16_t(200));
    s->SetEditor(editor.GetPtr());
    s->OnDocumentChanged(0x100);
    // The composed glyphs: underlined, 10 px (100 twips each), inside the composition.
    const std::string d = s->Dump();
    EXPECT_NE(d.find("2:200:20 24:100:10/404 25:100:10/404 3:200:20"), std::string::npos) << d;
    s->Close();
}

} // namespace

// Line records (both forms), line allocation and removal, scrolling and visibility, the searches,
// scaling and the references format entries hold.
#include "render/text/LineBuffer.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/text/TextTestSupport.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using LsTest::AddLine;
using LsTest::FakeFont;
using LsTest::TestGlyph;
using LsTest::TestLine;

namespace
{

// These tests fill a LineBuffer, mostly through AddLine with a TestLine record that Row or the
// test itself sets up, and read the stored records back through the Line accessors and the
// buffer's searches. Expected values often sit in small tables, and the loops stream the inputs of
// a failing case into the message. The reference tests count through FakeFont, whose count starts
// at 1, so a font held by two lines reads 3. The fixture holds nothing of its own, and every test
// makes its own buffers.
class LineBufferTest : public LsTest::KernelFixture
{
};

// Describes a line with no glyphs. The defaults give no leading, a left edge of 0 and a width of
// 1000, so tests about vertical layout or text positions pass only the first four values.
TestLine Row(int32_t y, int32_t height, int64_t pos, uint32_t length, int32_t leading = 0, int32_t x = 0,
             int32_t width = 1000)
{
    TestLine s;
    s.Y = y;
    s.Height = height;
    s.TextPos = pos;
    s.TextLength = length;
    s.Leading = leading;
    s.X = x;
    s.Width = width;
    return s;
}

} // namespace

TEST_F(LineBufferTest, LineSizes)
{
    struct Case
    {
        uint32_t Glyphs, Formats;
        bool Long;
        uint32_t Size;
    };
    // The sizes fit a header of 30 bytes (short) or 42 (long), 8 bytes per glyph, rounding up to a
    // multiple of 8, then 8 bytes per format entry. Three glyphs and one format in a short line
    // give 30 + 24 = 54, rounded to 56, plus 8 = 64.
    const Case cases[] = {{1, 0, false, 40}, {1, 0, true, 56}, {2, 3, true, 88},
                          {0, 0, false, 32}, {0, 0, true, 48}, {3, 1, false, 64}};
    for (const Case& c : cases)
        EXPECT_EQ(LineBuffer::GetLineSize(c.Glyphs, c.Formats, c.Long), c.Size)
            << c.Glyphs << " " << c.Formats << " " << c.Long;
}

TEST_F(LineBufferTest, HeaderFieldsInBothForms)
{
    for (bool isLong : {false, true})
    {
        SCOPED_TRACE(isLong ? "long" : "short");
        LineBuffer b;
        LineBuffer::Line* l = b.InsertLine(0, 2, 1, isLong);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->IsShort(), !isLong);
        EXPECT_EQ(l->GetRecordSize(), LineBuffer::GetLineSize(2, 1, isLong));
        EXPECT_EQ(l->GetGlyphCount(), 2u);
        // Glyphs start directly after the header, with no padding, so this offset is also the
        // header size of each form.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(l->GetGlyphs()) - reinterpret_cast<uint8_t*>(l),
                  isLong ? 42 : 30);
        // Two glyphs end at 30 + 16 = 46 or 42 + 16 = 58. The format entries start at the next
        // multiple of 8, which is 48 or 64, because they hold pointers and need that alignment.
        EXPECT_EQ(l->GetFormatData() - reinterpret_cast<uint8_t*>(l), isLong ? 64 : 48);
        l->SetTextPos(77);
        l->SetTextLength(9);
        l->SetParagraphId(0xABCD);
        l->SetX(-30);
        l->SetY(500);
        l->SetWidth(40000);
        l->SetHeight(300);
        l->SetBaseline(250);
        l->SetLeading(-5);
        EXPECT_EQ(l->GetTextPos(), 77);
        EXPECT_EQ(l->GetTextLength(), 9u);
        EXPECT_EQ(l->GetParagraphId(), 0xABCDu);
        EXPECT_EQ(l->GetX(), -30);
        EXPECT_EQ(l->GetY(), 500);
        EXPECT_EQ(l->GetWidth(), 40000);
        EXPECT_EQ(l->GetHeight(), 300);
        EXPECT_EQ(l->GetBaseline(), 250.0f);
        EXPECT_EQ(l->GetLeading(), 0) << "negative leading reads as 0";
        EXPECT_EQ(l->GetRawLeading(), -5);
        EXPECT_EQ(l->GetGlyphCount(), 2u) << "the fields leave the count alone";
        // Values beyond a field's width saturate.
        l->SetLeading(1000);
        l->SetWidth(100000);
        // A short line keeps its leading in a signed byte, so 1000 stops at 127, and its width in
        // 16 unsigned bits, so 100000 stops at 65535. The long form has room for both values.
        EXPECT_EQ(l->GetRawLeading(), isLong ? 1000 : 127);
        EXPECT_EQ(l->GetWidth(), isLong ? 100000 : 65535);
        // Position -1 must survive the round trip in both forms, although the short form has only
        // 24 bits to keep it in.
        l->SetTextPos(-1);
        EXPECT_EQ(l->GetTextPos(), -1);
    }
    // A short line's 24-bit position field holding 0xFFFFFF is no position.
    LineBuffer b;
    LineBuffer::Line* l = b.InsertLine(0, 0, 0, false);
    // The top byte, 5, is the text length and the low 24 bits are the position. Reading 5 back
    // shows that the two halves of the word are separated correctly.
    const uint32_t raw = 0x05FFFFFF;
    // The word is copied in as bytes at offset 8, which goes around the setters and ties this
    // check to the short record's layout.
    std::memcpy(reinterpret_cast<uint8_t*>(l) + 8, &raw, 4);
    EXPECT_EQ(l->GetTextPos(), -1);
    EXPECT_EQ(l->GetTextLength(), 5u);
}

TEST_F(LineBufferTest, InsertAndRemoveLines)
{
    LineBuffer b;
    for (int i = 0; i < 6; ++i)
        AddLine(b, Row(i * 100, 100, i, 1), 0); // each at the front
    EXPECT_EQ(b.GetLineCount(), 6u);
    // Inserting at index 0 pushes earlier lines back, so the last line added, with Y 500, comes
    // first.
    EXPECT_EQ(b.GetLine(0)->GetY(), 500);
    EXPECT_EQ(b.GetLine(5)->GetY(), 0);
    EXPECT_EQ(b.GetLine(6), nullptr);
    // The order before this call is 500, 400, 300, 200, 100, 0. Taking out two lines from index 1
    // removes 400 and 300, so index 1 then holds 200.
    b.RemoveLines(1, 2);
    EXPECT_EQ(b.GetLineCount(), 4u);
    EXPECT_EQ(b.GetLine(1)->GetY(), 200);
    EXPECT_NE(b.Lines.GetDataPtr(), nullptr) << "removing fewer keeps the array";
    b.RemoveLines(3, 10); // stops at the end
    EXPECT_EQ(b.GetLineCount(), 3u);
    b.RemoveLines(0, 3);
    EXPECT_EQ(b.GetLineCount(), 0u);
    EXPECT_EQ(b.Lines.GetDataPtr(), nullptr) << "removing all frees the array";
    EXPECT_EQ(b.InsertLine(0, 300, 0, false), nullptr) << "a short line holds at most 255 glyphs";
}

TEST_F(LineBufferTest, FormatReferencesGoWithTheLine)
{
    FakeFont a, c;
    Ptr<InlineImage> image;
    // Adopt takes over the reference the new image was created with. The count of 3 below is
    // therefore this one plus one for each of the two lines.
    image.Adopt(new InlineImage);
    {
        LineBuffer b;
        TestLine s;
        s.Glyphs = {{.pFont = &a, .Color = 0xFF00FF00, .HasColor = true},
                    {},
                    {.pFont = &c, .pImage = image.GetPtr()}};
        AddLine(b, s);
        // The same description is added twice, and each line takes its own references to the font
        // and the image.
        AddLine(b, s);
        EXPECT_EQ(a.Refs, 3);
        EXPECT_EQ(image->GetRefCount(), 3);
        EXPECT_EQ(b.GetFirstFontRef(), &a);
        b.RemoveLines(0, 1);
        EXPECT_EQ(a.Refs, 2);
        // A working line that does not own its formats gives nothing back.
        b.GetLine(0)->SetOwnsFormats(false);
        b.RemoveLines(0, 1);
        EXPECT_EQ(a.Refs, 2);
        // The line removed last kept its references, so the counts are set back by hand before the
        // next part starts from 1.
        a.Refs = c.Refs = 1;
        EXPECT_EQ(b.GetFirstFontRef(), nullptr);
        // The first glyph names no font, so the search has to go on to the second one to find c.
        s.Glyphs = {{}, {.pFont = &c}};
        AddLine(b, s);
        EXPECT_EQ(b.GetFirstFontRef(), &c);
    }
    EXPECT_EQ(c.Refs, 1) << "destroying the buffer releases its lines";
    // The line that did not own its formats also left an image reference behind. This drains the
    // count to the one that the Ptr gives back itself.
    while (image->GetRefCount() > 1)
        image->Release();
}

TEST_F(LineBufferTest, WriterRestoreReleasesLaterFormats)
{
    FakeFont f[3];
    LineBuffer b;
    TestLine s;
    s.Glyphs = {{.pFont = &f[0]}, {.pFont = &f[1], .Color = 1, .HasColor = true}, {.pFont = &f[2]}};
    LineBuffer::Line* l = AddLine(b, s);
    // Three glyphs use four format entries, because the second glyph has both a font and a colour.
    // The writer stands at the end of the line: 3 glyphs of a capacity of 3, and 4 formats.
    LineBuffer::GlyphWriter w{l->GetGlyphs(), l->GetFormatData(), 3, 3, 4};
    LineBuffer::GlyphWriter saved{l->GetGlyphs(), l->GetFormatData(), 1, 3, 1};
    // Going back from four format entries to one gives up entries 1 to 3. That releases f[1] and
    // f[2] once each, while the colour entry between them holds no reference and f[0] lies before
    // the saved point.
    w.Restore(saved);
    EXPECT_EQ(f[0].Refs, 2);
    EXPECT_EQ(f[1].Refs, 1);
    EXPECT_EQ(f[2].Refs, 1);
    EXPECT_EQ(w.GlyphCount, 1u);
    EXPECT_EQ(w.FormatCount, 1u);
    // Restoring forward, or with no capacity, releases nothing.
    LineBuffer::GlyphWriter ahead{l->GetGlyphs(), l->GetFormatData(), 3, 3, 4};
    w.Restore(ahead);
    LineBuffer::GlyphWriter none{l->GetGlyphs(), l->GetFormatData(), 3, 0, 4};
    none.Restore(saved);
    EXPECT_EQ(f[0].Refs, 2);
    // The line itself still lists the released entries: give it back what it will release.
    f[1].AddResolvedRef();
    f[2].AddResolvedRef();
}

TEST_F(LineBufferTest, ScrollingAndVisibility)
{
    LineBuffer b;
    EXPECT_EQ(b.GetMinLineHeight(), 0);
    for (int i = 0; i < 5; ++i)
        AddLine(b, Row(i * 300, i == 3 ? 200 : 300, i, 1));
    b.ViewTop = 0;
    b.ViewBottom = 880; // H = 900
    EXPECT_EQ(b.GetMinLineHeight(), 200);
    EXPECT_EQ(b.GetVScrollOffset(), 0u);
    b.Flags = 0;
    // The scroll offset becomes the Y of the chosen line, here 300. Flags was cleared just before
    // so that the flag set by this call is seen alone.
    b.SetFirstVisibleLine(1);
    EXPECT_EQ(b.Flags, LineBuffer::Flag_LayoutChanged);
    EXPECT_EQ(b.GetVScrollOffset(), 300u);
    struct Case
    {
        uint32_t Line;
        float YOffset;
        bool Visible;
    };
    // With the view scrolled by 300: line 1 at 0..300, 2 at 300..600, 3 at 600..800, 4 at 900..1200.
    const Case cases[] = {{0, -300, false}, {1, -300, true},  {2, -300, true},
                          {3, -300, true},  {4, -300, false}, {1, 600, true},
                          {1, 601, false},  {3, -200, true},  {3, -199, false}};
    for (const Case& c : cases)
        EXPECT_EQ(b.IsLineVisible(c.Line, c.YOffset), c.Visible) << c.Line << " " << c.YOffset;
    EXPECT_FALSE(b.IsFirstLineCut(-300));
    EXPECT_TRUE(b.IsFirstLineCut(400));
    EXPECT_FALSE(b.IsFirstLineCut(601));
    b.SetFirstVisibleLine(9);
    EXPECT_EQ(b.GetVScrollOffset(), 0u);
    EXPECT_FALSE(b.IsFirstLineCut(0));
}

TEST_F(LineBufferTest, Searches)
{
    LineBuffer b;
    EXPECT_EQ(b.FindLineByY(0).pBuffer, nullptr);
    EXPECT_EQ(b.FindLineByTextPos(0).pBuffer, nullptr);
    AddLine(b, Row(0, 200, 0, 10));
    AddLine(b, Row(200, 200, 10, 5, -40));       // ends at 360 with its negative leading
    AddLine(b, Row(400, 200, 15, 6, 0, 0, 500)); // two lines side by side
    AddLine(b, Row(400, 200, 21, 4, 0, 600, 300));
    AddLine(b, Row(700, 100, 25, 3, 20));
    struct YCase
    {
        float Y;
        int Line; // -1: none
    };
    const YCase ys[] = {{-1, -1}, {0, 0},    {199.5f, 0}, {200, 1},  {359, 1},  {370, -1},
                        {400, 2}, {650, -1}, {815, 4},    {820, -1}, {5000, -1}};
    for (const YCase& c : ys)
    {
        const LinePosition p = b.FindLineByY(c.Y);
        EXPECT_EQ(p.pBuffer ? int(p.LineIndex) : -1, c.Line) << c.Y;
    }
    struct PointCase
    {
        float X, Y;
        int Line;
    };
    const PointCase points[] = {{10, 450, 2},   {550, 450, -1}, {650, 450, 3},
                                {950, 450, -1}, {-1, 10, -1},   {999, 10, 0}};
    for (const PointCase& c : points)
    {
        const LinePosition p = b.FindLineByPoint(c.X, c.Y);
        EXPECT_EQ(p.pBuffer ? int(p.LineIndex) : -1, c.Line) << c.X << "," << c.Y;
    }
    struct PosCase
    {
        uint64_t Pos;
        int Line;
    };
    // The end position belongs to the line; the one just after the last character finds the last line.
    const PosCase positions[] = {{0, 0},  {9, 0},  {10, 1}, {14, 1},  {15, 2},
                                 {21, 3}, {27, 4}, {28, 4}, {29, -1}, {1000, -1}};
    for (const PosCase& c : positions)
    {
        const LinePosition p = b.FindLineByTextPos(c.Pos);
        EXPECT_EQ(p.pBuffer ? int(p.LineIndex) : -1, c.Line) << c.Pos;
    }
    b.Flags = LineBuffer::Flag_DrawAll;
    EXPECT_TRUE(b.FindLineByY(0).DrawAll);
}

TEST_F(LineBufferTest, ScaleStoresEachFieldInItsWidth)
{
    LineBuffer b;
    TestLine s = Row(100, 300, 0, 3, -7, 40, 40000);
    s.Glyphs = {{.Advance = 201, .Size = 13, .Chars = 2},
                {.Advance = -50, .Size = 400},
                {.Advance = 10, .Size = 4000}};
    AddLine(b, s);
    // The same content is added again in the long form, now 70000 wide, to set a width that
    // saturates beside one that does not.
    s.Long = true;
    s.Width = 70000;
    AddLine(b, s);
    b.Scale(2.0f);
    EXPECT_EQ(b.GetLine(0)->GetWidth(), 65535) << "a short line's width saturates";
    EXPECT_EQ(b.GetLine(1)->GetWidth(), 140000);
    b.Flags = 0;
    b.Scale(0.25f);
    EXPECT_EQ(b.Flags, LineBuffer::Flag_LayoutChanged);
    const LineBuffer::Line* l = b.GetLine(0);
    // The width was already cut to 65535 by the doubling, so a quarter of it is 16383.75, stored
    // as 16383. The lost part of the original 40000 does not come back.
    EXPECT_EQ(l->GetWidth(), 16383);
    EXPECT_EQ(l->GetHeight(), 150);
    EXPECT_EQ(l->GetY(), 50);
    EXPECT_EQ(l->GetX(), 20);
    // Fractions are cut toward zero: -7 doubles to -14, and a quarter of that is -3.5, stored as
    // -3.
    EXPECT_EQ(l->GetRawLeading(), -3);
    struct Want
    {
        uint16_t Advance, Bits;
        bool Sixteenths, Negative;
        uint32_t Chars;
    };
    // Sizes 13, 400, 4000 doubled to 26, 800, 4095 (saturated), then quartered.
    const Want want[] = {{100, 104, true, false, 2}, {25, 200, false, true, 1}, {5, 1023, false, false, 1}};
    for (int i = 0; i < 3; ++i)
    {
        const GlyphEntry& e = l->GetGlyphs()[i];
        EXPECT_EQ(e.Advance, want[i].Advance) << i;
        // The low 12 bits hold the size, in sixteenths when the flag is set. 26 / 4 = 6.5 is
        // stored as 6.5 * 16 = 104, whereas 1023.75 in sixteenths would not fit in 12 bits and is
        // stored as 1023.
        EXPECT_EQ(e.SizeAndChars & 0xFFF, want[i].Bits) << i;
        EXPECT_EQ((e.Flags & GlyphEntry::Flag_SizeSixteenths) != 0, want[i].Sixteenths) << i;
        EXPECT_EQ((e.Flags & GlyphEntry::Flag_NegativeAdvance) != 0, want[i].Negative) << i;
        EXPECT_EQ(e.GetCharCount(), want[i].Chars) << i;
    }
    EXPECT_EQ(l->GetGlyphs()[0].GetFontSize(), 6.5f);
}

TEST_F(LineBufferTest, ScaleByHalf)
{
    LineBuffer b;
    TestLine s = Row(0, 240, 0, 2);
    s.Glyphs = {{.Size = 13}, {.Size = 400}};
    AddLine(b, s);
    b.Scale(0.5f);
    const GlyphEntry* g = b.GetLine(0)->GetGlyphs();
    // One halving takes 13 to 6.5, which needs the sixteenths form, 104. The other size, 400,
    // becomes a whole 200 and stays in plain units.
    EXPECT_EQ(g[0].SizeAndChars & 0xFFF, 104);
    EXPECT_TRUE(g[0].Flags & GlyphEntry::Flag_SizeSixteenths);
    EXPECT_EQ(g[1].SizeAndChars & 0xFFF, 200);
    EXPECT_FALSE(g[1].Flags & GlyphEntry::Flag_SizeSixteenths);
}

// The state a walk over one line reports at each entry: formats carried forward, highlight styles
// overlaid at the entries' text positions, underlines and inline images.
#include "render/text/LineBuffer.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/text/TextTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using LsTest::AddLine;
using LsTest::FakeFont;
using LsTest::TestGlyph;
using LsTest::TestLine;

namespace
{

class GlyphIteratorTest : public LsTest::KernelFixture
{
};

constexpr uint32_t Green = 0xFF00FF00, Red = 0xFFFF0000, Blue = 0xFF0000FF, Grey = 0xFF808080;

// Sets the adjusted start and length to the plain ones, so the range covers text positions start
// to start + length - 1: Highlight(3, 3, ...) covers 3, 4 and 5. The flags say which of the
// colours apply, and their low bits carry an underline style, as in the case that passes 3.
RangeDesc Highlight(uint64_t start, uint64_t length, uint8_t flags, uint32_t text = 0,
                    uint32_t background = 0, uint32_t underline = 0)
{
    RangeDesc r;
    r.Start = r.AdjustedStart = start;
    r.Length = r.AdjustedLength = length;
    r.Flags = flags;
    r.TextColor = text;
    r.BackgroundColor = background;
    r.UnderlineColor = underline;
    return r;
}

// What one step of a walk reports. The defaulted comparison covers all the fields, so a whole walk
// can be checked by comparing two vectors.
struct Seen
{
    uint32_t Color, UnderlineStyle, UnderlineColor, Background;
    uint64_t Position;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// Colours print in hex; the stream is switched back to decimal for the position.
void PrintTo(const Seen& s, std::ostream* os)
{
    *os << std::hex << "{" << s.Color << " u" << s.UnderlineStyle << ":" << s.UnderlineColor << " bg "
        << s.Background << std::dec << " @" << s.Position << "}";
}

} // namespace

TEST_F(GlyphIteratorTest, WalksWithHighlights)
{
    const uint64_t P = ~uint64_t(0); // a plain walk's cursor stays at 0
    struct Case
    {
        const char* Name;
        std::vector<TestGlyph> Glyphs;
        std::vector<RangeDesc> Ranges;
        // Walks with a null range table, so no highlight state is expected.
        bool Plain;
        std::vector<Seen> Want;
    };
    const TestGlyph green{.Color = Green, .HasColor = true};
    const TestGlyph one{};
    // The next entry with characters of its own lies two positions on. With the ligature at 1, the
    // mark after it also reports 1 and the following entry 3, so a highlight on 3 alone lands on
    // the fourth entry.
    TestGlyph ligature{.Chars = 2};
    // Covers no characters, so it reports the position of the entry before it and shares that
    // entry's highlight.
    TestGlyph mark{.Chars = 0};
    // Has no colour of its own: text and underline take the colour carried from earlier entries
    // unless a highlight overrides it.
    TestGlyph underlined{.Flags = GlyphEntry::Flag_Underline};
    TestGlyph greyUnderlined{.Flags = GlyphEntry::Flag_Underline, .Color = Grey, .HasColor = true};
    // In the underline case the range covers 2 and 3. Entry 1 keeps style 1 in the carried green,
    // while entries 2 and 3 get style 3 in blue although their own flag gives style 1. Grey, set
    // on entry 2, carries on to entry 3.
    const Case cases[] = {
        {"colour carries",
         {green, one, one},
         {},
         true,
         {{Green, 0, 0, 0, P}, {Green, 0, 0, 0, P}, {Green, 0, 0, 0, P}}},
        {"highlight text colour over 3-5",
         {green, one, one, one, one, one, one},
         {Highlight(3, 3, RangeDesc::Flag_TextColor, Red)},
         false,
         {{Green, 0, Green, 0, 0},
          {Green, 0, Green, 0, 1},
          {Green, 0, Green, 0, 2},
          {Red, 0, Red, 0, 3},
          {Red, 0, Red, 0, 4},
          {Red, 0, Red, 0, 5},
          {Green, 0, Green, 0, 6}}},
        {"ligature moves the cursor by 2",
         {green, ligature, mark, one, one},
         {Highlight(3, 1, RangeDesc::Flag_BackgroundColor, 0, Blue)},
         false,
         {{Green, 0, Green, 0, 0},
          {Green, 0, Green, 0, 1},
          {Green, 0, Green, 0, 1},
          {Green, 0, Green, Blue, 3},
          {Green, 0, Green, 0, 4}}},
        {"mark keeps the background before it",
         {green, one, mark, one},
         {Highlight(1, 1, RangeDesc::Flag_BackgroundColor, 0, Blue)},
         false,
         {{Green, 0, Green, 0, 0},
          {Green, 0, Green, Blue, 1},
          {Green, 0, Green, Blue, 1},
          {Green, 0, Green, 0, 2}}},
        {"underline flag and highlight style",
         {green, underlined, greyUnderlined, underlined},
         {Highlight(2, 2, 3 | RangeDesc::Flag_UnderlineColor, 0, 0, Blue)},
         false,
         {{Green, 0, Green, 0, 0}, {Green, 1, Green, 0, 1}, {Grey, 3, Blue, 0, 2}, {Grey, 3, Blue, 0, 3}}},
        {"plain underline and no background",
         {green, underlined, greyUnderlined},
         {},
         true,
         {{Green, 0, 0, 0, P}, {Green, 1, Green, 0, P}, {Grey, 1, Grey, 0, P}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeFont font;
        std::vector<TestGlyph> glyphs = c.Glyphs;
        // Only the first entry names the font, so the check inside the loop proves that the walk
        // carries it forward.
        glyphs[0].pFont = &font;
        LineBuffer b;
        TestLine s;
        s.Glyphs = glyphs;
        LineBuffer::Line* l = AddLine(b, s);
        RangeTable t;
        for (const RangeDesc& r : c.Ranges)
            t.InsertWithNewId(r);
        std::vector<Seen> seen;
        {
            GlyphIterator it;
            l->BeginGlyphs(&it, c.Plain ? nullptr : &t);
            for (; !it.IsFinished(); it.Advance())
            {
                EXPECT_EQ(it.pFont, &font);
                // A plain walk's position is replaced by P, and its underline colour by 0 where
                // there is no underline, so neither is compared there.
                seen.push_back({it.Color, it.UnderlineStyle,
                                it.UnderlineStyle ? it.UnderlineColor : (c.Plain ? 0 : it.UnderlineColor),
                                it.BackgroundColor, c.Plain ? P : it.Highlight.Position});
            }
            EXPECT_EQ(font.Refs, 3) << "the line's and the walk's";
        }
        EXPECT_EQ(font.Refs, 2);
        EXPECT_EQ(seen, c.Want);
    }
}

TEST_F(GlyphIteratorTest, ImageHeldOnlyOnItsEntry)
{
    FakeFont font;
    Ptr<InlineImage> image;
    image.Adopt(new InlineImage);
    LineBuffer b;
    TestLine s;
    // The third entry has no image, which shows that an image, unlike a font or colour, is not
    // carried forward.
    s.Glyphs = {{.pFont = &font}, {.pImage = image.GetPtr()}, {}};
    LineBuffer::Line* l = AddLine(b, s);
    GlyphIterator it;
    l->Begin(&it);
    EXPECT_EQ(it.pImage, nullptr);
    it.Advance();
    EXPECT_EQ(it.pImage, image.GetPtr());
    // The count drops to 2 on the next step, so the iterator owns one reference only while it
    // stands on the image's entry.
    EXPECT_EQ(image->GetRefCount(), 3);
    it.Advance();
    EXPECT_EQ(it.pImage, nullptr);
    EXPECT_EQ(image->GetRefCount(), 2);
    it.Advance();
    EXPECT_TRUE(it.IsFinished());
    // Advancing past the end must leave the walk finished.
    it.Advance();
    EXPECT_TRUE(it.IsFinished());
}

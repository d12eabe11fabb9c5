/*
 * Checks what a font handle adds to the font it wraps, and how the hinting heights of a font are
 * found. A handle is built from a font, the name that was asked for and extra style flags, and the
 * tests read back the resulting name, flags, copies and reference counts, also through the
 * interface that text layouts use. The hinting tests give fonts chosen glyph tops, run
 * CalcHintingHeights and read the two heights from the font and the warning from the log. The last
 * one repeats this with a real glyph font whose layout records are filled by hand.
 */
#include "fx/load/FontHandle.h"

#include "fx/load/ShapeGlyphFont.h"

#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::FakeFont;

namespace
{

using FontHandleTest = LsTest::KernelFixture;

// FamilyName stays empty when the asked name is null, empty or equal to the font's apart from
// case, and GetFontName then falls back to the font's own name. "Helvetica" differs, so it is kept
// and returned.
TEST_F(FontHandleTest, KeepsTheAskedNameOnlyWhenItDiffersBeyondCase)
{
    Ptr<FakeFont> font;
    font.Adopt(FakeFont::WithGlyphs("Arial", Render::Font::Bold));
    const struct
    {
        const char* Asked;
        const char* Family;
        const char* Name;
    } cases[] = {
        {nullptr, "", "Arial"},
        {"ARIAL", "", "Arial"},
        {"Helvetica", "Helvetica", "Helvetica"},
        {"", "", "Arial"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Asked ? c.Asked : "null");
        FontHandle h(nullptr, font.GetPtr(), c.Asked, Render::Font::Italic);
        EXPECT_STREQ(h.FamilyName.ToCStr(), c.Family);
        EXPECT_STREQ(h.GetFontName(), c.Name);
        // The font brings Bold and the handle brings Italic; the effective flags are both
        // together.
        EXPECT_EQ(h.GetEffectiveFlags(), uint32_t(Render::Font::Bold | Render::Font::Italic));
        EXPECT_EQ(h.FontScaleFactor, 1.0f);
        EXPECT_EQ(h.FontOffset, 0.0f);
    }

    Ptr<LsTest::FakeMovieDef> def;
    def.Adopt(new LsTest::FakeMovieDef());
    CachedFontHandle cached(nullptr, font.GetPtr(), "Sans", 0x2, def.GetPtr());
    cached.FontScaleFactor = 0.5f;
    cached.FontOffset = 2.0f;
    // The cast picks the constructor that takes a plain FontHandle. The copy must still come out
    // with the source definition, which a plain handle's own type does not spell out.
    CachedFontHandle copy(static_cast<const FontHandle&>(cached));
    EXPECT_EQ(copy.GetFont(), font.GetPtr());
    EXPECT_EQ(copy.GetSourceMovieDef(), def.GetPtr());
    EXPECT_EQ(copy.FamilyName.GetData(), cached.FamilyName.GetData()); // the text is shared
    EXPECT_EQ(copy.FontFlags, 0x2u);
    EXPECT_EQ(copy.FontScaleFactor, 0.5f);
    EXPECT_EQ(copy.FontOffset, 2.0f);
    // The three references are the local pointer, cached and copy. The handles made in the loop
    // above are gone by now. The definition is counted the same way.
    EXPECT_EQ(font->GetRefCount(), 3);
    EXPECT_EQ(def->GetRefCount(), 3);
}

TEST_F(FontHandleTest, ServesTextLayoutsAsAResolvedFont)
{
    Ptr<FakeFont> font;
    font.Adopt(FakeFont::WithGlyphs("Arial", 0));
    Ptr<FontHandle> h;
    // Of the three bits, 0x1 and 0x2 come out as the faux styles, and 0x10 must not get through.
    h.Adopt(new FontHandle(nullptr, font.GetPtr(), nullptr, 0x1 | 0x2 | 0x10));
    Render::Text::ResolvedFont* r = h.GetPtr();
    EXPECT_EQ(r->GetFace(), font.GetPtr());
    EXPECT_EQ(r->GetResolvedFlags(), uint32_t(Render::Text::ResolvedFont::Flag_FauxItalic |
                                              Render::Text::ResolvedFont::Flag_FauxBold))
        << "the device bit is not a faux style";
    // References taken through the interface land in the handle's own count, from 1 to 2 and back,
    // so a layout keeps the handle itself alive.
    r->AddResolvedRef();
    EXPECT_EQ(h->GetRefCount(), 2);
    r->ReleaseResolvedRef();
    EXPECT_EQ(h->GetRefCount(), 1);
}

// Tops maps a character to the top of its outline, negative above the baseline. The height is the
// value with its sign turned and the fraction cut off, so -700.9 gives 700. Characters are tried
// in the order the warning lists them, so 'H' wins over 'E' and 'z' over 'x'. The heights are set
// together or not at all: "NoLower" has a usable 'E' at 650, yet both stay -1, because 'a' is not
// a reference character.
TEST_F(FontHandleTest, HintingHeightsComeFromTheFirstReferenceGlyphs)
{
    const struct
    {
        const char* Name;
        uint32_t Flags;
        std::map<uint16_t, float> Tops;
        int16_t Upper, Lower;
        const char* Logged;
    } cases[] = {
        {"Full", 0, {{'H', -700.9f}, {'E', -650}, {'z', -500.5f}, {'x', -480}}, 700, 500, nullptr},
        // 'H' with a zero top does not count; 'T' does. 'x' is the first lower-case one present.
        {"Later", 0, {{'H', 0}, {'T', -690}, {'x', -480}, {'y', -470}}, 690, 480, nullptr},
        {"NoLower",
         Render::Font::Bold,
         {{'E', -650}, {'a', -500}},
         -1,
         -1,
         "Font 'NoLower Bold': No hinting"},
        // Without an upper-case height the lower case is not looked at.
        {"NoUpper",
         Render::Font::Bold | Render::Font::Italic,
         {{'z', -500}},
         -1,
         -1,
         "Font 'NoUpper Bold Italic': No hinting"},
        // An outline far outside 16 bits gives no height.
        {"Huge", Render::Font::Italic, {{'H', -1e9f}, {'z', -500}}, -1, -1, "Font 'Huge Italic': No hinting"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<FakeFont> font;
        font.Adopt(new FakeFont(c.Name, c.Flags, c.Tops));
        Ptr<LsTest::RecordingLog> log;
        log.Adopt(new LsTest::RecordingLog());
        CalcHintingHeights(font.GetPtr(), log.GetPtr());
        EXPECT_EQ(font->GetUpperCaseTop(), c.Upper);
        EXPECT_EQ(font->GetLowerCaseTop(), c.Lower);
        auto messages = log->Take();
        if (!c.Logged)
        {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Id, uint32_t(LogMessageId::Warning));
        // Only the start is compared here. It carries the font's name followed by the style words
        // that its flags give.
        EXPECT_EQ(messages[0].Text.rfind(c.Logged, 0), 0u) << messages[0].Text;
        EXPECT_NE(messages[0].Text.find("(any of 'HEFTUVWXZ' and 'zxvwy'). Auto-Hinting disabled."),
                  std::string::npos);
    }

    // Without a log the heights are set all the same.
    Ptr<FakeFont> font;
    font.Adopt(new FakeFont("Quiet", 0));
    CalcHintingHeights(font.GetPtr(), nullptr);
    EXPECT_EQ(font->GetUpperCaseTop(), -1);
}

// A font as the tag readers fill it: layout records hold the bounds times 20.
TEST_F(FontHandleTest, HintingHeightsOfAShapeGlyphFont)
{
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont("Tagged", 0));
    // Both tables need their size before the loop, which indexes the layout records directly.
    ASSERT_TRUE(font->ResizeGlyphs(3) && font->ResizeMetrics(3));
    // 'a' comes first and has a top of its own, but it is no reference character, so the
    // lower-case height must come from 'y': 9610 / 20 = 480.5, cut to 480.
    const struct
    {
        uint16_t Code;
        int16_t Top;
    } glyphs[] = {{'a', -9000}, {'E', -14590}, {'y', -9610}};
    for (uint16_t i = 0; i < 3; ++i)
    {
        font->AddCode(glyphs[i].Code, i);
        font->GetMetrics(i).Top = glyphs[i].Top;
        font->GetMetrics(i).Height = uint16_t(-glyphs[i].Top);
    }
    CalcHintingHeights(font.GetPtr(), nullptr);
    EXPECT_EQ(font->GetUpperCaseTop(), 729); // 14590 / 20 = 729.5, truncated
    EXPECT_EQ(font->GetLowerCaseTop(), 480);
}

} // namespace

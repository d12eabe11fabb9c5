// The font manager and the hinting heights over the DejaVu Sans that a real compiler embedded.
#include "fx/load/FontHandle.h"
#include "fx/load/MovieData.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/load/ShapeTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using FontLookupFixtureTest = LsTest::ShapeLoadFixture;

// Everything below depends on the movie having loaded: the font is taken from the first font use
// of its content, with no reference of its own.
TEST_F(FontLookupFixtureTest, CompiledDejaVuSans)
{
    ASSERT_TRUE(LoadSourceMovie("tests/fx/load/data/fonts/dejavu-sans-font3.swf"));
    FontUseRecord* use = Data->GetContent()->GetFontUses();
    ASSERT_NE(use, nullptr);
    Render::Font* font = static_cast<Render::Font*>(use->pFontData);
    ASSERT_STREQ(font->GetName(), "DejaVu Sans");

    // Cap height and x-height of the face, in em-square units.
    CalcHintingHeights(font, TheLog.GetPtr());
    EXPECT_GT(font->GetUpperCaseTop(), 700);
    EXPECT_LT(font->GetUpperCaseTop(), 780);
    EXPECT_GT(font->GetLowerCaseTop(), 520);
    EXPECT_LT(font->GetLowerCaseTop(), 600);
    // CalcHintingHeights warns when it can't find both heights, so an empty log means that both
    // came from the reference glyphs.
    EXPECT_TRUE(TheLog->Take().empty());

    LsTest::FontManagerScene s;
    font->AddRef();
    s.Def->Fonts.Add(font);
    // The first name in the list is not available, so the second is tried, and it matches despite
    // its case. The handle then shows the font's own spelling.
    Ptr<FontHandle> plain = s.Get("Courier New,dejavu sans", 0, nullptr, true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetFont(), font);
    EXPECT_STREQ(plain->GetFontName(), "DejaVu Sans");
    Ptr<FontHandle> bold = s.Get("DejaVu Sans", Render::Font::Bold);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->GetFont(), font);
    // The same font serves the bold request, and the style asked for stays on the handle.
    EXPECT_EQ(bold->FontFlags, uint32_t(Render::Font::Bold));
}

} // namespace

// The missing-font and missing-glyph reports of a view over the loader's real font manager: the
// exact texts, with the manager's own search log as their last part.
#include "fx/text/DocumentView.h"

#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/text/LayoutFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using DocumentFontReportTest = LsTest::KernelFixture;

struct ManagerView
{
    LsTest::FontManagerScene Fonts;
    Ptr<LsTest::TextLog> Sink;
    Ptr<TextAllocator> Allocator;
    Ptr<DocumentView> View;

    ManagerView()
    {
        Sink.Adopt(new LsTest::TextLog());
        Allocator.Adopt(new TextAllocator(Memory::GetGlobalHeap(), false));
        View.Adopt(new DocumentView(Allocator.GetPtr(), Fonts.Manager.GetPtr(), Sink.GetPtr()));
        View->SetViewRect({0, 0, 4000, 2000}, 0);
    }
    ~ManagerView() { View->Close(); }
    // What the manager writes for a search, at the indent the view asks for.
    std::string SearchLog(const char* names, uint32_t style, bool list)
    {
        Fx::FontSearchLog log(1);
        Ptr<Fx::FontHandle> h;
        h.Adopt(Fonts.Manager->CreateFontHandle(names, style, list, &log));
        return log.GetText();
    }
};

TEST_F(DocumentFontReportTest, MissingFontCarriesTheManagersSearchLog)
{
    ManagerView s;
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontList("Nope, Neither");
    tf.SetFontSize(uint16_t(240));
    tf.SetBold(true);
    s.View->GetDocument()->SetDefaultTextFormat(&tf);
    s.View->SetText(u"ab");
    s.View->Format();
    ASSERT_EQ(s.Sink->Messages.size(), 1u);
    const std::string log = s.SearchLog("Nope, Neither", 0x02, true);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(s.Sink->Messages[0], "Missing font \"Nope, Neither\" in \"\". Search log:\n" + log);
    // Text still lays out with the manager's default font.
    EXPECT_EQ(s.View->GetLinesCount(), 1u);
}

TEST_F(DocumentFontReportTest, MissingGlyphCarriesTheManagersSearchLog)
{
    ManagerView s;
    Ptr<LsTest::FixedFont> font;
    font.Adopt(new LsTest::FixedFont("Fixed"));
    Ptr<Fx::FontHandle> handle;
    handle.Adopt(new Fx::FontHandle(nullptr, font.GetPtr()));
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontList("Fixed");
    tf.SetFontHandle(handle.GetPtr());
    tf.SetFontSize(uint16_t(240));
    s.View->GetDocument()->SetDefaultTextFormat(&tf);
    s.View->SetText(u"a\u0141");
    s.View->Format();
    ASSERT_EQ(s.Sink->Messages.size(), 1u);
    const std::string log = s.SearchLog("Fixed", 0, false);
    EXPECT_EQ(s.Sink->Messages[0], "Missing \"Fixed\" glyph 'A' (0x141) in \"\".\nFont has 35 glyphs, ranges "
                                   "0x20-0x7a.\nSearch log: \n" + log);
}

} // namespace

#include "fx/text/DocumentView.h"
#include "fx/text/LineBreak.h"

#include "tests/fx/text/LayoutFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using LsTest::FakeFontManager;
using LsTest::RecordingLog;

// A view over font "F" at 20 px: every glyph advances 200 twips, lines are 400 high (baseline 312),
// and the visible width of the default rectangle holds ten glyphs.
struct Scene
{
    Ptr<FakeFontManager> Fonts;
    Ptr<RecordingLog> Sink;
    Ptr<TextAllocator> Allocator;
    Ptr<DocumentView> View;

    explicit Scene(float width = 2080, float height = 1280, uint8_t flags = DocumentView::View_WordWrap |
                                                                           DocumentView::View_Multiline)
    {
        Fonts.Adopt(new FakeFontManager());
        Fonts->Add("F");
        Sink.Adopt(new RecordingLog());
        Allocator.Adopt(new TextAllocator(Memory::GetGlobalHeap(), false));
        View.Adopt(new DocumentView(Allocator.GetPtr(), Fonts.GetPtr(), Sink.GetPtr()));
        TextFormat tf(Memory::GetGlobalHeap());
        tf.SetFontList("F");
        tf.SetFontSize(uint16_t(400));
        View->GetDocument()->SetDefaultTextFormat(&tf);
        View->Flags = uint8_t(flags | DocumentView::View_DisplayB);
        View->SetViewRect({0, 0, width, height}, 0);
    }
    DocumentView* operator->() { return View.GetPtr(); }

    void SetParagraph(void (*edit)(ParagraphFormat&), int64_t start = 0, int64_t end = -1)
    {
        ParagraphFormat pf;
        edit(pf);
        View->SetParagraphFormat(&pf, start, end);
    }
};

// The first line of a dump after its header.
std::string LineOf(const std::string& dump, int index)
{
    size_t at = dump.find('\n') + 1;
    for (int i = 0; i < index * 2; ++i)
        at = dump.find('\n', at) + 1;
    return dump.substr(at, dump.find('\n', at) - at);
}

using DocumentViewTest = LsTest::KernelFixture;

TEST_F(DocumentViewTest, PlainLineGolden)
{
    Scene s;
    s->SetText(u"ab c");
    EXPECT_EQ(s->Dump(), "text 800x400 lines 1 first 0 hscroll 0\n"
                         "0: pos 0 len 4 x 0 y 0 w 800 h 400 base 312 lead 0\n"
                         "  1:200:20/7000 2:200:20 0:200:20/202 3:200:20 0:100:20*0/300\n");
}

} // namespace

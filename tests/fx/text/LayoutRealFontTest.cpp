// Layouts with real fonts: the DejaVu Sans layout fixture (Basic Latin, Latin-1, the bullet and the
// combining marks) pinned as goldens, and every DefineFont2/3 font of the conformance corpus laying
// out one paragraph at three sizes and many widths with the line invariants holding.
#include "fx/load/FontHandle.h"
#include "fx/load/MovieData.h"
#include "fx/text/DocumentView.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/ShapeTestSupport.h"
#include "tests/fx/text/LayoutFakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

// Answers every name with one font.
class OneFontManager final : public Fx::FontManagerBase
{
public:
    explicit OneFontManager(Render::Font* font) : pFont(font) {}
    Fx::FontHandle* CreateFontHandle(const char*, uint32_t, bool, Fx::FontSearchLog*) override
    {
        // Name and style flags are ignored, so whatever a format asks for, the layout uses the
        // font under test.
        return new Fx::FontHandle(nullptr, pFont.GetPtr());
    }
    Fx::FontHandle* GetEmptyFont() override { return new Fx::FontHandle(nullptr, pFont.GetPtr()); }
    void CleanCache() override {}
    Ptr<Render::Font> pFont;
};

// Builds a view whose text area is the given width in pixels. The log is null, and the flags are
// used as given, without the display flag that ViewScene adds.
Ptr<DocumentView> MakeView(Render::Font* font, float pixels, float width, uint8_t flags)
{
    Ptr<OneFontManager> fonts;
    fonts.Adopt(new OneFontManager(font));
    Ptr<TextAllocator> allocator;
    allocator.Adopt(new TextAllocator(Memory::GetGlobalHeap(), false));
    Ptr<DocumentView> view;
    view.Adopt(new DocumentView(allocator.GetPtr(), fonts.GetPtr(), nullptr));
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontList("Any");
    // Font sizes are held in twips, twenty to the pixel: 12 px becomes 240.
    tf.SetFontSize(uint16_t(pixels * 20));
    view->GetDocument()->SetDefaultTextFormat(&tf);
    view->Flags = flags;
    // The extra 80 twips make up for the 40 kept free on each side, so a width of 150 gives a
    // rectangle of 3080 with 3000 for text.
    view->SetViewRect({0, 0, width * 20 + 80, 4000}, 0);
    return view;
}

// The line invariants: positions in order covering the text, and no line wider than the field
// unless it holds a single glyph.
std::string CheckLines(DocumentView& v)
{
    // The line buffer is read directly below, so the layout has to be brought up to date first.
    v.Format();
    // The position where the coming line must start. Adding up the line lengths catches a gap or
    // an overlap at the first line that has one.
    int64_t next = 0;
    const int64_t room = int64_t(v.Lines.ViewRight - v.Lines.ViewLeft);
    for (uint32_t i = 0; i < v.Lines.GetLineCount(); ++i)
    {
        const LineBuffer::Line* l = v.Lines.GetLine(i);
        if (l->GetTextPos() != next) return "line " + std::to_string(i) + " starts at the wrong position";
        next += l->GetTextLength();
        // The ink extent: up to the end of the last glyph that is not a space or a paragraph end.
        uint32_t visible = 0;
        // x runs over every glyph, while extent stops at the last one with ink. For advances 200,
        // 100 (space), 200, 100 (space), x ends at 600 and extent at 500, so trailing spaces may
        // hang past the edge.
        int64_t x = 0, extent = 0;
        for (uint32_t g = 0; g < l->GetGlyphCount(); ++g)
        {
            const GlyphEntry& e = l->GetGlyphs()[g];
            x += int64_t(e.GetAdvance());
            if (e.Flags & (GlyphEntry::Flag_Justify | GlyphEntry::Flag_NewLine)) continue;
            ++visible;
            extent = x;
        }
        // A lone glyph is let through because it can't be broken further, as with a 72 px letter
        // in a 50 px field.
        if (visible > 1 && int64_t(l->GetX()) + extent > room)
            return "line " + std::to_string(i) + " wider than the field (" + std::to_string(extent) + " in " +
                   std::to_string(room) + ")\n" + v.Dump();
    }
    // The loop can't notice lines missing at the end; only the total shows them.
    if (uint64_t(next) != v.GetDocument()->GetLength()) return "lines do not cover the text";
    return "";
}

class LayoutRealFontTest : public LsTest::ShapeLoadFixture
{
protected:
    // Gives null when no movie is loaded or it uses no font, so the tests load the movie first and
    // then assert the result. The pointer is borrowed from the movie's data.
    Render::Font* FirstFont()
    {
        Fx::FontUseRecord* use = Data ? Data->GetContent()->GetFontUses() : nullptr;
        return use ? static_cast<Render::Font*>(use->pFontData) : nullptr;
    }
};

TEST_F(LayoutRealFontTest, DejaVuGoldens)
{
    ASSERT_TRUE(LoadSourceMovie("tests/fx/text/data/dejavu-sans-layout.swf"));
    Render::Font* font = FirstFont();
    ASSERT_NE(font, nullptr);
    // The bullet, the combining acute and the accented e must be in the font; otherwise the
    // goldens would differ for a reason that has nothing to do with layout.
    ASSERT_GE(font->GetGlyphIndex(0x2022), 0);
    ASSERT_GE(font->GetGlyphIndex(0x0301), 0);
    ASSERT_GE(font->GetGlyphIndex(0x00E9), 0);
    struct Case
    {
        const char* Name;
        const char16_t* Text;
        bool Bullet;
        bool Kerning;
        const char* Golden;
    } cases[] = {
#include "tests/fx/text/data/DejaVuGoldens.inc"
    };
    // Gathers each dump under its case name, so new goldens can be copied over after an intended
    // change.
    std::string all;
    for (const Case& c : cases)
    {
        Ptr<DocumentView> v = MakeView(font, 20, 150, DocumentView::View_WordWrap | DocumentView::View_Multiline);
        v->SetText(c.Text);
        if (c.Bullet)
        {
            ParagraphFormat pf;
            pf.SetBullet(true);
            v->SetParagraphFormat(&pf);
        }
        if (c.Kerning)
        {
            TextFormat tf(Memory::GetGlobalHeap());
            tf.SetKerning(true);
            v->SetTextFormat(&tf);
        }
        const std::string d = v->Dump();
        // EXPECT rather than ASSERT, so one differing case does not stop the others and the
        // gathered text stays complete.
        EXPECT_EQ(d, c.Golden) << c.Name;
        EXPECT_EQ(CheckLines(*v), "") << c.Name;
        all += std::string("{\"") + c.Name + "\", ...,\n" + d;
        v->Close();
    }
    if (HasFailure())
    {
        // Opening the stream empties the file, so it holds the latest failing run only.
        std::ofstream out("/tmp/DejaVuGoldens.txt");
        out << all;
    }
}

TEST_F(LayoutRealFontTest, EveryCorpusFontLaysOutAParagraph)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    // With no files the loops below would do nothing and the test would pass.
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    // Mixes spaces, digits, accents, a hyphen, a tab and a line end, so a font that lacks some of
    // these is laid out with the gaps as well.
    const char16_t* text = u"The quick brown fox jumps over the lazy dog. 0123456789 \u00E9t\u00E9 a-b\tc\nSecond line";
    uint64_t fonts = 0, layouts = 0;
    std::vector<std::string> failures;
    for (const std::string& file : files)
    {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Ptr<Fx::LoadStates> states;
        states.Adopt(new Fx::LoadStates(TheLoader->GetLoaderImpl()));
        Ptr<Fx::MovieData> data;
        data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                          uint32_t(bytes.size()), 0));
        // A file that gives no movie data is passed over, not counted as a failure.
        if (!data) continue;
        for (Fx::FontUseRecord* use = data->GetContent()->GetFontUses(); use; use = use->pNext)
        {
            auto* font = static_cast<Render::Font*>(use->pFontData);
            // A font without outlines has nothing to measure.
            if (!font || !font->HasGlyphs()) continue;
            ++fonts;
            for (float px : {8.0f, 12.0f, 72.0f})
                for (float w = 50; w <= 500; w += 45)
                {
                    Ptr<DocumentView> v =
                        MakeView(font, px, w, DocumentView::View_WordWrap | DocumentView::View_Multiline);
                    v->SetText(text);
                    const std::string problem = CheckLines(*v);
                    // Problems are collected so that one bad font does not hide the rest.
                    if (!problem.empty()) failures.push_back(file + ": " + problem);
                    ++layouts;
                    v->Close();
                }
        }
        TheLog->Take();
    }
    std::printf("corpus fonts laid out: %llu fonts, %llu layouts\n", (unsigned long long)fonts,
                (unsigned long long)layouts);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

} // namespace

namespace
{

// Every character's box agrees with the summed advances, and a cursor placed at a quarter of a
// glyph goes before it, at three quarters after it.
TEST_F(LayoutRealFontTest, HitTestsAgreeWithTheAdvances)
{
    ASSERT_TRUE(LoadSourceMovie("tests/fx/text/data/dejavu-sans-layout.swf"));
    Render::Font* font = FirstFont();
    ASSERT_NE(font, nullptr);
    Ptr<DocumentView> v = MakeView(font, 20, 150, DocumentView::View_WordWrap | DocumentView::View_Multiline);
    v->SetText(u"Wave hello to the \u00E9t\u00E9 world\nand more lines");
    v->Format();
    for (uint32_t li = 0; li < v->Lines.GetLineCount(); ++li)
    {
        const LineBuffer::Line* l = v->Lines.GetLine(li);
        float x = float(l->GetX());
        int64_t pos = l->GetTextPos();
        // Line positions are relative to the text area, which begins 40 twips inside the view; the
        // character boxes and the points below are in view coordinates.
        const float top = float(l->GetY()) + 40;
        for (uint32_t g = 0; g < l->GetGlyphCount(); ++g)
        {
            const GlyphEntry& e = l->GetGlyphs()[g];
            const float a = e.GetAdvance();
            // A glyph standing for several characters has no box of its own for each, and a line
            // end has no ink to point at, so both are left out.
            if (e.GetCharCount() == 1 && !(e.Flags & GlyphEntry::Flag_NewLine))
            {
                Render::RectF r;
                ASSERT_TRUE(v->GetCharBoundaries(&r, pos)) << pos;
                EXPECT_EQ(r.x1, x + 40) << pos;
                EXPECT_EQ(r.x2 - r.x1, a) << pos;
                EXPECT_EQ(r.y1, top) << pos;
                // Below 4 twips the quarter points lie less than a twip from the glyph's edges.
                if (a >= 4)
                {
                    // For an advance of 200 the points lie 50 and 150 twips into the glyph: the
                    // first gives the position before it, the second the one after.
                    EXPECT_EQ(v->GetCursorPosAtPoint(40 + x + a / 4, top + 10), pos) << pos;
                    EXPECT_EQ(v->GetCursorPosAtPoint(40 + x + a * 3 / 4, top + 10), pos + 1) << pos;
                }
            }
            // Glyphs that were not checked still move position and pen, or the ones after them
            // would be compared with the wrong place.
            pos += e.GetCharCount();
            x += a;
        }
    }
    v->Close();
}

} // namespace

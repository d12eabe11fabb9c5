// bench-libs: fx_text fx_load fx render
// Text layout and editing of a document view over the DejaVu Sans layout fixture, each against a
// plain baseline measured in the same run:
// - one 10,000-character word-wrapped paragraph laid out, against a loop that looks up the same
//   glyphs and sums their advances and kerning (goal: within 3x);
// - the partial relayout after a one-character edit of a 100-paragraph, 100 KB document, against a
//   full layout of it (goal: 0.05x);
// - typing one character into that document (the edit and the layout the next query runs), against
//   one full layout (goal: 0.02x): letters alone into one paragraph (it grows up to 11,000
//   characters), and prose with an Enter every 80 characters;
// - GetCharIndexAtPoint in a 1,000-line view, against a bisection of the line tops plus a scan of
//   the line's advances (goal: within 2x).
// Compare the pairs as ratios from one run (--benchmark_repetitions=5 on a busy machine).
#include "bench/BenchMain.h"
#include "fx/load/FontHandle.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/ZlibSupport.h"
#include "fx/text/DocumentView.h"
#include "fx/text/TextEditor.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

// Answers every font request with the one fixture font, whatever name, size or flags are asked
// for. The font list set in MakeView therefore doesn't decide which font is used.
class OneFontManager final : public Fx::FontManagerBase
{
public:
    explicit OneFontManager(Render::Font* font) : pFont(font) {}
    Fx::FontHandle* CreateFontHandle(const char*, uint32_t, bool, Fx::FontSearchLog*) override
    {
        // Each call makes a new handle and keeps no pointer to it, so its first reference passes
        // to the caller.
        return new Fx::FontHandle(nullptr, pFont.GetPtr());
    }
    Fx::FontHandle* GetEmptyFont() override { return new Fx::FontHandle(nullptr, pFont.GetPtr()); }
    void CleanCache() override {}
    Ptr<Render::Font> pFont;
};

// The order of the members matters: they are destroyed from the last to the first, so the movie
// data goes before the loader, and the loader before the zlib support it was given as a plain
// pointer.
struct Fixture
{
    Ptr<Fx::ZlibSupport> Zlib;
    std::unique_ptr<Fx::Loader> TheLoader;
    Ptr<Fx::MovieData> Data;
    // Borrowed from the font record in Data, so it is valid only while Data lives.
    Render::Font* Font = nullptr;
};
Fixture* TheFixture = nullptr;

// Fails when the file can't be opened, when no movie data is made from it, or when the data lists
// no font.
bool LoadFont()
{
    std::ifstream in(std::string(LS_SOURCE_ROOT) + "/tests/fx/text/data/dejavu-sans-layout.swf", std::ios::binary);
    if (!in) return false;
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TheFixture = new Fixture();
    TheFixture->Zlib.Adopt(new Fx::ZlibSupport());
    TheFixture->TheLoader = std::make_unique<Fx::Loader>(nullptr, TheFixture->Zlib.GetPtr());
    Ptr<Fx::LoadStates> states;
    states.Adopt(new Fx::LoadStates(TheFixture->TheLoader->GetLoaderImpl()));
    TheFixture->Data.Adopt(TheFixture->TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(
        states.GetPtr(), bytes.data(), uint32_t(bytes.size()), 0));
    // Only the first record of the font uses is taken, so the fixture's layout font has to be that
    // one.
    Fx::FontUseRecord* use = TheFixture->Data ? TheFixture->Data->GetContent()->GetFontUses() : nullptr;
    TheFixture->Font = use ? static_cast<Render::Font*>(use->pFontData) : nullptr;
    return TheFixture->Font != nullptr;
}

// Also works when LoadFont gave up before making the fixture, since deleting a null pointer does
// nothing.
void Unload()
{
    delete TheFixture;
    TheFixture = nullptr;
}

// Takes pixels and hands the view twentieths of a pixel: a width of 500 becomes 10,000, and the
// font size of 12 becomes 240. The default format is set before the view is returned, so it is in
// place when the benchmarks set their text.
Ptr<DocumentView> MakeView(float widthPx, float heightPx)
{
    Ptr<OneFontManager> fonts;
    fonts.Adopt(new OneFontManager(TheFixture->Font));
    Ptr<TextAllocator> allocator;
    allocator.Adopt(new TextAllocator(Memory::GetGlobalHeap(), false));
    Ptr<DocumentView> view;
    view.Adopt(new DocumentView(allocator.GetPtr(), fonts.GetPtr(), nullptr));
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontList("DejaVu Sans");
    tf.SetFontSize(uint16_t(12 * 20));
    tf.SetKerning(true);
    view->GetDocument()->SetDefaultTextFormat(&tf);
    // Assigned, not added, so these two are the only flags the view has afterwards.
    view->Flags = DocumentView::View_WordWrap | DocumentView::View_Multiline;
    view->SetViewRect({0, 0, widthPx * 20, heightPx * 20}, 0);
    return view;
}

// Returns exactly n characters, the same on each call, so a benchmark and its baseline see equal
// text.
std::u16string Words(size_t n)
{
    static const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur ", "adipiscing ",
                                  "elit. ", "Sed ", "do ", "eiusmod ", "tempor "};
    std::u16string s;
    // 7 and 12 have no common factor, so the step visits all twelve words before it repeats:
    // indexes 0, 7, 2, 9, 4 and so on, which reads "lorem elit. dolor do amet, ".
    for (unsigned i = 0; s.size() < n; ++i)
        for (const char* p = words[(i * 7) % 12]; *p; ++p)
            s.push_back(char16_t(*p));
    // The last word usually runs past n and is cut here, possibly in its middle.
    s.resize(n);
    return s;
}

// Makes 100 paragraphs of 1,000 characters with a newline between them, 100,099 characters in all.
// Paragraph p, counted from 0, starts at p * 1001, and the edit positions below rely on that.
std::u16string Document()
{
    std::u16string doc;
    for (int p = 0; p < 100; ++p)
    {
        doc += Words(1000);
        if (p < 99) doc.push_back(u'\n');
    }
    return doc;
}

void BM_LayoutParagraph(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(500, 400);
    const std::u16string text = Words(10000);
    v->SetText(text.c_str());
    for (auto _ : state)
    {
        // The text itself does not change between rounds. Reporting a change before Format is what
        // gives each round the layout to do again.
        v->OnDocumentChanged(0x100);
        v->Format();
        benchmark::DoNotOptimize(v->Lines.GetLineCount());
    }
    v->Close();
}
BENCHMARK(BM_LayoutParagraph);

void BM_LayoutParagraphBaseline(benchmark::State& state)
{
    const std::u16string text = Words(10000);
    Render::Font* font = TheFixture->Font;
    for (auto _ : state)
    {
        double x = 0;
        // Kerning is looked up for a pair of characters, not of glyph indexes; the first character
        // is paired with 0.
        char16_t prev = 0;
        for (char16_t c : text)
        {
            // A character without a glyph gives a negative index and is passed on as 0xFFFF.
            const int g = font->GetGlyphIndex(c);
            x += font->GetAdvance(g < 0 ? 0xFFFF : unsigned(g)) + font->GetKerning(prev, c);
            prev = c;
        }
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_LayoutParagraphBaseline);

// The figure that the partial relayout and both typing benchmarks are divided by, so all of them
// use the same document and view size.
void BM_FullLayout100KB(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(500, 400);
    const std::u16string doc = Document();
    v->SetText(doc.c_str());
    for (auto _ : state)
    {
        v->OnDocumentChanged(0x100);
        v->Format();
    }
    v->Close();
}
BENCHMARK(BM_FullLayout100KB);

void BM_PartialRelayoutAfterOneEdit(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(500, 400);
    const std::u16string doc = Document();
    v->SetText(doc.c_str());
    // The first layout is done before the loop, so that the first timed edit meets a document
    // already laid out.
    v->Format();
    // 50 * 1001 + 10 = 50,060, the eleventh character of the paragraph with index 50, in the
    // middle of the document.
    int64_t at = 50 * 1001 + 10;
    for (auto _ : state)
    {
        DocumentView::EditRecord r;
        r.Start = at;
        r.Char = u'x';
        v->EditText(DocumentView::Edit_InsertChar, r);
        v->Format();
        state.PauseTiming();
        r.Start = at;
        // Takes the x out again with the clock paused, so the document is the same length each
        // round. The Format after it leaves no layout work from the deletion to the next timed
        // edit.
        v->EditText(DocumentView::Edit_DeleteChar, r);
        v->Format();
        state.ResumeTiming();
    }
    v->Close();
}
BENCHMARK(BM_PartialRelayoutAfterOneEdit);

void BM_TypeOneCharacter(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(500, 400);
    const std::u16string doc = Document();
    v->SetText(doc.c_str());
    Ptr<TextEditor> editor;
    editor.Adopt(new TextEditor(v.GetPtr()));
    editor->Flags = TextEditor::Editor_Selectable;
    editor->OnSetFocus();
    editor->SetCursorPos(50 * 1001 + 10, false);
    uint64_t typed = 0;
    for (auto _ : state)
    {
        // The letters go round from a to z with no space among them, so the typed run is one
        // unbroken word. The count is already raised when the test below reads it.
        editor->OnChar(u'a' + char16_t(typed++ % 26));
        v->FormatIfNeeded();
        // After 10,000 letters the paragraph has grown from 1,000 to 11,000 characters. Starting
        // over bounds the cost of a keystroke, which would otherwise depend on the number of
        // rounds.
        if (typed % 10000 == 0)
        {
            state.PauseTiming();
            v->SetText(doc.c_str());
            // The new text replaces the document, so the cursor has to be put back before typing
            // goes on.
            editor->SetCursorPos(50 * 1001 + 10, false);
            v->Format();
            state.ResumeTiming();
        }
    }
    v->Close();
}
BENCHMARK(BM_TypeOneCharacter);

// The same with words and an Enter every 80 characters, as text is usually typed.
void BM_TypeProse(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(500, 400);
    const std::u16string doc = Document();
    v->SetText(doc.c_str());
    Ptr<TextEditor> editor;
    editor.Adopt(new TextEditor(v.GetPtr()));
    editor->Flags = TextEditor::Editor_Selectable;
    editor->OnSetFocus();
    editor->SetCursorPos(50 * 1001 + 10, false);
    const std::u16string prose = Words(10000);
    uint64_t typed = 0;
    for (auto _ : state)
    {
        const uint64_t i = typed++ % 10000;
        // Enter replaces the prose character at 79, 159, 239 and so on, which makes 125 paragraph
        // breaks in 10,000 keystrokes. The reset below falls on the same count at which the prose
        // starts again.
        editor->OnChar(i % 80 == 79 ? u'\r' : prose[i]);
        v->FormatIfNeeded();
        if (typed % 10000 == 0)
        {
            state.PauseTiming();
            v->SetText(doc.c_str());
            editor->SetCursorPos(50 * 1001 + 10, false);
            v->Format();
            state.ResumeTiming();
        }
    }
    v->Close();
}
BENCHMARK(BM_TypeProse);

void BM_CharIndexAtPoint(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(300, 400);
    std::u16string doc;
    for (int l = 0; l < 1000; ++l)
        doc += Words(30) + u"\n";
    v->SetText(doc.c_str());
    v->Format();
    const uint32_t lines = v->Lines.GetLineCount();
    uint64_t i = 0;
    for (auto _ : state)
    {
        // The steps scatter the points, so that successive queries rarely meet the same line: 7919
        // is about 28 steps of 280. The range follows the actual line count. The x values stay
        // below 3000, half of the view's width of 6000 units.
        const float y = 40 + float((i * 7919) % (lines * 280));
        benchmark::DoNotOptimize(v->GetCharIndexAtPoint(40 + float((i * 131) % 3000), y));
        ++i;
    }
    v->Close();
}
BENCHMARK(BM_CharIndexAtPoint);

void BM_CharIndexAtPointBaseline(benchmark::State& state)
{
    Ptr<DocumentView> v = MakeView(300, 400);
    std::u16string doc;
    for (int l = 0; l < 1000; ++l)
        doc += Words(30) + u"\n";
    v->SetText(doc.c_str());
    v->Format();
    // Copies of the line tops and the advances, searched plainly.
    std::vector<int32_t> tops;
    // One entry for each glyph, grouped by line, so that the scan touches plain integers only.
    std::vector<std::vector<int32_t>> advances;
    std::vector<int64_t> starts;
    for (uint32_t l = 0; l < v->Lines.GetLineCount(); ++l)
    {
        const LineBuffer::Line* line = v->Lines.GetLine(l);
        tops.push_back(line->GetY());
        starts.push_back(line->GetTextPos());
        advances.emplace_back();
        for (uint32_t g = 0; g < line->GetGlyphCount(); ++g)
            advances.back().push_back(int32_t(line->GetGlyphs()[g].GetAdvance()));
    }
    const uint32_t lines = uint32_t(tops.size());
    uint64_t i = 0;
    for (auto _ : state)
    {
        const int32_t y = int32_t((i * 7919) % (lines * 280));
        const int32_t x = int32_t((i * 131) % 3000);
        // Finds the first top beyond y and steps back one line: with tops 0, 280 and 560, y = 300
        // gives 2 - 1 = 1. The tops must ascend and the first must not exceed 0, or the
        // subtraction would wrap.
        const size_t l = size_t(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) - 1;
        int64_t pos = -1, right = 0, chars = 0;
        for (int32_t a : advances[l])
        {
            right += a;
            // A point on a glyph's right edge belongs to the next glyph: with advances 100 and
            // 120, x = 100 passes the first and stops at the second. Beyond the line's end pos
            // stays -1.
            if (right > x)
            {
                pos = starts[l] + chars;
                break;
            }
            ++chars;
        }
        benchmark::DoNotOptimize(pos);
        ++i;
    }
    v->Close();
}
BENCHMARK(BM_CharIndexAtPointBaseline);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, LoadFont, Unload);
}

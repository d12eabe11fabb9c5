// Text fields:
// - SetTextPlain: TextField::SetText of a 170-character plain text (converted on the stack), two
//   texts taking turns so that none is skipped as unchanged. Baseline ViewSetText: a bare document
//   view with the field's default formats setting the same texts itself. Ratio = SetTextPlain / ViewSetText (goal <= 1.5).
// - SetHtml: TextField::SetTextValue of a 2 KB HTML text with links while the binding has a style
//   sheet (the link zones are collected), then the layout. Baseline ViewParseHtml: ParseHtml and
//   Format of the same text on a bare view. Ratio = SetHtml / ViewParseHtml (goal <= 1.3).
// The *RatioInterleaved entries measure each ratio with both ways alternating, which keeps load
// changes on a shared machine out of it.
// bench-libs: fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmTextField.h"
#include "fx/core/TextField.h"
#include "fx/text/TextAllocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Text::DocumentView;

namespace
{

// A binding whose script object has a style sheet.
class SheetBinding final : public AS3::AvmDisplayObj, public AS3::AvmTextField
{
public:
    // The object has two bases, and this override leads from the display-object side to the
    // text-field side of the same object.
    AS3::AvmTextField* ToAvmTextField() override { return this; }
    void GetAbsolutePath(ASString*) const override {}
    bool OnEvent(const EventId&) override { return false; }
    void PinAS3Obj() override {}
    void UnbindFromParent() override {}
    // Hands the caller's own answer back, so the binding neither forces nor prevents an unload.
    bool OnUnloading(bool mayRemove) override { return mayRemove; }
    void OnChanged() override {}
    void OnScroll() override {}
    bool OnTextInput(const ASString&, unsigned) override { return true; }
    void OnLinkHover(unsigned, uint32_t, unsigned) override {}
    bool OnLinkClick(const EventId&) override { return false; }
    // Follows the pointer below, so the binding reports a sheet as soon as Scene has stored one in
    // it.
    bool HasStyleSheet() const override { return Sheet != nullptr; }
    Render::Text::TextStyleSheet* GetStyleSheet() const override { return Sheet; }
    // Not owned. Scene holds the reference, and its Sheet is declared before its Binding, so the
    // sheet outlives this pointer.
    Render::Text::TextStyleSheet* Sheet = nullptr;
};

// Makes ten groups of 16 consecutive letters and a space, 17 * 10 = 170 characters. From 'a' a
// group is "abcdefghijklmnop ", from 'A' the same in capitals, so the two texts have equal length
// and differ in each letter.
std::u16string PlainText(char16_t first)
{
    std::u16string s;
    for (int i = 0; i < 170; ++i)
        s += char16_t(i % 17 == 16 ? u' ' : first + i % 17);
    return s;
}

// Adds whole paragraphs, so the markup is always closed. One paragraph is 146 bytes; 14 of them
// make 2044, just under the limit, so a fifteenth brings the text to 2190. The variants differ by
// one letter in each paragraph and have the same length.
std::string HtmlText(char variant)
{
    std::string s;
    while (s.size() < 2048)
    {
        s += "<p align='left'><font size='12' color='#336699'>Some words ";
        s += variant;
        s += " with <a href='event:go'>a link</a> and <b>bold</b> and <i>italic</i> text.</font></p>";
    }
    return s;
}

struct Scene
{
    // The field comes before the bare view, because the view copies the default formats out of the
    // field's document. Rectangle, multiline and word wrap are given the same values on both
    // sides, so the two lay text out under equal conditions.
    Scene()
    {
        Def.Adopt(new EditTextDef());
        // Called before the rectangle and flags are set, so that these stand whatever the defaults
        // are. The flags are then added with |=, which keeps those already there.
        Def->SetDynamicFieldDefaults();
        Def->TextRect = {0, 0, 4000, 4000};
        Def->Flags |= EditTextDef::Multiline | EditTextDef::WordWrap;
        Field.Adopt(new TextField(Def.GetPtr(), nullptr, nullptr, nullptr, 1));
        Allocator.Adopt(new Render::Text::TextAllocator(nullptr, false));
        View.Adopt(new DocumentView(Allocator.GetPtr(), nullptr, nullptr));
        View->SetViewRect({0, 0, 4000, 4000}, 0);
        View->Flags |= DocumentView::View_Multiline;
        View->SetWordWrap();
        // The same default formats as the field's document.
        View->GetDocument()->SetDefaultTextFormat(Field->GetDocumentView()->GetDocument()->GetDefaultTextFormat());
        View->GetDocument()->SetDefaultParagraphFormat(
            Field->GetDocumentView()->GetDocument()->GetDefaultParagraphFormat());
        Sheet.Adopt(new Render::Text::TextStyleSheet());
        const char css[] = "a { color: #0000FF; } a:hover { color: #FF0000; } p { font-size: 14; }";
        // The array's size includes the terminating zero, which is left out of the length.
        Sheet->ParseCSS(css, sizeof css - 1);
        Binding.Sheet = Sheet.GetPtr();
    }
    // The body runs before any member is destroyed. Binding is declared after Field and would be
    // destroyed first, leaving the field with a pointer to a dead object, so the field is unbound
    // and cleared here. Unbinding also runs for scenes that never called BindSheet.
    ~Scene()
    {
        Field->SetBinding(nullptr);
        Field.Clear();
        View->Close();
    }
    // Kept out of the constructor so that the plain-text benchmarks run without a style sheet. The
    // binding and the text field object both refer to the scene's one sheet.
    void BindSheet()
    {
        Field->SetBinding(&Binding);
        auto* object = new TextFieldObject;
        object->StyleSheet = Sheet;
        // The scene keeps no pointer to the object; SetHtml gets it back from the field to read
        // its zones.
        Field->SetTextFieldObject(object);
    }

    Ptr<EditTextDef> Def;
    Ptr<TextField> Field;
    // Declared before the view that allocates from it, so it is destroyed after the view.
    Ptr<Render::Text::TextAllocator> Allocator;
    Ptr<DocumentView> View;
    Ptr<Render::Text::TextStyleSheet> Sheet;
    SheetBinding Binding;
    // Built with the scene, so generating the texts is never part of a timed loop.
    const std::u16string Plain[2] = {PlainText(u'a'), PlainText(u'A')};
    const std::string Html[2] = {HtmlText('x'), HtmlText('y')};
};

void SetTextPlain(benchmark::State& state)
{
    Scene s;
    unsigned i = 0;
    // The counter is raised before it is used, so the first pass takes text 1, the next text 0,
    // and no two passes in a row set the same text.
    for (auto _ : state)
        s.Field->SetText(s.Plain[++i & 1].c_str(), false, 170);
}
BENCHMARK(SetTextPlain);

// Uses the same strings and the same order as SetTextPlain, but goes straight to the document view
// without the field's layer.
void ViewSetText(benchmark::State& state)
{
    Scene s;
    unsigned i = 0;
    for (auto _ : state)
        s.View->SetText(s.Plain[++i & 1].c_str(), 170);
}
BENCHMARK(ViewSetText);

void SetHtml(benchmark::State& state)
{
    Scene s;
    s.BindSheet();
    unsigned i = 0;
    for (auto _ : state)
    {
        s.Field->SetTextValue(s.Html[++i & 1].c_str(), true, true);
        // Runs the layout within the timed loop. The baseline does the same after ParseHtml, so
        // both figures include parsing and layout.
        s.Field->GetDocumentView()->Format();
    }
    // Read once after the loop, from the last text set. A value of zero would show that no link
    // zones were collected and that the figure leaves that work out.
    state.counters["zones"] = double(s.Field->GetTextFieldObject()->Zones.GetSize());
}
BENCHMARK(SetHtml);

void ViewParseHtml(benchmark::State& state)
{
    Scene s;
    unsigned i = 0;
    for (auto _ : state)
    {
        const std::string& html = s.Html[++i & 1];
        // The formats and the image list are new on each pass, so nothing from one parse carries
        // over to the next. Their construction counts towards the baseline.
        Render::Text::TextFormat text;
        Render::Text::ParagraphFormat paragraph;
        text.InitByDefaultValues();
        paragraph.InitByDefaultValues();
        HtmlImageTagInfoArray images;
        s.View->ParseHtml(html.c_str(), int64_t(html.size()), &images, false, s.Sheet.GetPtr(), &text, &paragraph);
        s.View->Format();
    }
}
BENCHMARK(ViewParseHtml);

// Runs a and b in alternating groups and reports the quotient of their summed times. The time the
// library prints for such an entry covers both groups together, 32 calls a pass, so only the ratio
// counter is of use.
template <class A, class B>
void Interleave(benchmark::State& state, A&& a, B&& b)
{
    using Clock = std::chrono::steady_clock;
    double ta = 0, tb = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        // Sixteen calls between clock readings keep the cost of reading the clock small beside the
        // work. The number is even, so each group sets each of the two texts eight times.
        for (int k = 0; k < 16; ++k)
            a();
        const auto t1 = Clock::now();
        for (int k = 0; k < 16; ++k)
            b();
        const auto t2 = Clock::now();
        ta += std::chrono::duration<double>(t1 - t0).count();
        tb += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = tb > 0 ? ta / tb : 0;
}

void PlainRatioInterleaved(benchmark::State& state)
{
    Scene s;
    // Separate counters let each side change text on each of its own calls, whatever the other
    // side does.
    unsigned i = 0, j = 0;
    Interleave(
        state, [&] { s.Field->SetText(s.Plain[++i & 1].c_str(), false, 170); },
        [&] { s.View->SetText(s.Plain[++j & 1].c_str(), 170); });
}
BENCHMARK(PlainRatioInterleaved);

void HtmlRatioInterleaved(benchmark::State& state)
{
    Scene s;
    // Binds the sheet to the field only; the bare view is given the same sheet as an argument to
    // ParseHtml.
    s.BindSheet();
    unsigned i = 0, j = 0;
    Interleave(
        state,
        [&] {
            s.Field->SetTextValue(s.Html[++i & 1].c_str(), true, true);
            s.Field->GetDocumentView()->Format();
        },
        [&] {
            const std::string& html = s.Html[++j & 1];
            Render::Text::TextFormat text;
            Render::Text::ParagraphFormat paragraph;
            text.InitByDefaultValues();
            paragraph.InitByDefaultValues();
            HtmlImageTagInfoArray images;
            s.View->ParseHtml(html.c_str(), int64_t(html.size()), &images, false, s.Sheet.GetPtr(), &text,
                              &paragraph);
            s.View->Format();
        });
}
BENCHMARK(HtmlRatioInterleaved);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}

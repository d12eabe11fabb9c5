// The older engine's TextFormat.getTextExtent of a 100-character text in an embedded font (SWF 8,
// size 12) against laying the same text out in a document view directly:
// - GetTextExtent: the native routine through a call record, the text pushed and dropped, the
//   result object with its six members made;
// - DocumentViewLayout: a new document view over the same allocator and font manager, the default
//   formats merged and set, the text set and formatted, its width and height read.
// Ratio = GetTextExtent / DocumentViewLayout (goal <= 1.2).
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx
#include "bench/BenchMain.h"

#include "fx/as2/ScriptRoot.h"
#include "fx/as2/TextExtent.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontManager.h"
#include "fx/text/DocumentView.h"
#include "tests/fx/as2/TextCorpusRig.h"
#include "tests/fx/load/SwfFontWriter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace LsTest::AS2;

namespace
{

using Value = Lodestone::Fx::AS2::Value;
using Lodestone::Render::Text::DocumentView;
using Lodestone::Render::Text::ParagraphFormat;
using Lodestone::Render::Text::TextAllocator;
using Lodestone::Render::Text::TextFormat;

// Font 1, "Test Font" (glyphs "abcde" with layout), and one frame.
std::vector<uint8_t> FontMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0);
    tags.Tag(48, LsTest::DefineFont2Body(48, 1, LsTest::FiveLetterFont()));
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.Version = 8;
    return LsTest::BuildMovie(layout, tags.Data);
}

struct World
{
    World()
    {
        if (!Rig.Start(FontMovie())) return;
        // The root node a player's root clip makes (the rig's root makes none).
        Node = new MovieDefRootNode;
        Node->Def = Rig.Def.GetPtr();
        Node->pFontManager = new FontManager(Rig.Movie, Rig.Def.GetPtr(), Rig.Movie->FontStates);
        Rig.Movie->RootDefNodes = Node;
        Env = std::make_unique<RootEnvironment>(Rig.Root, Rig.Level0(), uint8_t(8));
        TextFormatObject* format = NewTextFormatObject(Env.get());
        Format.SetObject(format);
        format->Release();
        format->SetMember(Env.get(), Rig.Str("font"), Value(Rig.Str("Test Font")), 0);
        format->SetMember(Env.get(), Rig.Str("size"), Value(12.0), 0);
        for (int i = 0; i < 20; ++i)
            Text += "abcde";
        Ptr<FontHandle> handle;
        handle.Adopt(Node->pFontManager->CreateFontHandle("Test Font", 0x10, true, nullptr));
        Ready = handle && handle->GetFont();
    }
    ~World()
    {
        Format = Value();
        Env.reset();
        Rig.Movie->RootDefNodes = nullptr;
        if (Node) Node->Release();
    }
    MovieRig Rig;
    MovieDefRootNode* Node = nullptr;
    std::unique_ptr<RootEnvironment> Env;
    Value Format;
    std::string Text;
    bool Ready = false;
};

World* TheWorld = nullptr;

void BM_GetTextExtent(benchmark::State& state)
{
    World& w = *TheWorld;
    const std::vector<Value> args = {Value(w.Rig.Str(w.Text.c_str()))};
    const ASString widthName = w.Rig.Str("width");
    double width = 0;
    for (auto _ : state)
    {
        const Value extent = CallWith(w.Env.get(), w.Format.GetObjectPtr(), TextFormatGetTextExtent, args);
        Value v;
        extent.GetObjectPtr()->GetMember(w.Env.get(), widthName, &v);
        width = v.ToNumber(w.Env.get());
    }
    if (!(width > 0)) state.SkipWithError("nothing measured");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetTextExtent)->Unit(benchmark::kMicrosecond);

void BM_DocumentViewLayout(benchmark::State& state)
{
    World& w = *TheWorld;
    MovieImpl* movie = w.Rig.Movie;
    MemoryHeap* heap = movie->GetHeap();
    Ptr<TextAllocator> allocator;
    allocator.Adopt(new (heap) TextAllocator(heap, false));
    FontManagerBase* fonts = movie->FindFontManager(nullptr);
    const auto* format = static_cast<TextFormatObject*>(w.Format.GetObjectPtr());
    double width = 0;
    for (auto _ : state)
    {
        Ptr<DocumentView> view;
        view.Adopt(new (heap) DocumentView(allocator.GetPtr(), fonts, nullptr));
        DocumentView::ViewText* document = view->GetDocument();
        document->SetNewLineCR(true);
        view->SetAutoSizeX();
        view->SetAutoSizeY();
        view->Flags |= DocumentView::View_Multiline;
        TextFormat text(heap);
        text.InitByDefaultValues();
        ParagraphFormat paragraph;
        paragraph.InitByDefaultValues();
        const Ptr<TextFormat> mergedText = text.Merge(format->GetTextFormat());
        const Ptr<ParagraphFormat> mergedParagraph = paragraph.Merge(format->GetParagraphFormat());
        document->SetDefaultTextFormat(mergedText.GetPtr());
        document->SetDefaultParagraphFormat(mergedParagraph.GetPtr());
        view->SetText(w.Text.c_str(), int64_t(w.Text.size()));
        view->Format();
        width = double(view->GetTextWidth()) + double(view->GetTextHeight());
    }
    if (!(width > 0)) state.SkipWithError("nothing measured");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DocumentViewLayout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithWorld(argc, argv, TheWorld, [](World& w) { return w.Ready; });
}

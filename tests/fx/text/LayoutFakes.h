/*
 * Stands in for the fonts, the log and the editor that a document view talks to, with numbers
 * simple enough to work out by hand. ViewScene joins the font manager, log and allocator to a
 * view: it registers the font first, then sets the default format, the flags and last the view
 * rectangle. The parts stay reachable through public members, so a test can change advances, count
 * font searches, read logged text or give the editor a composition.
 */
#pragma once
// A font of fixed advances (the code's advance table, else 500 units), one kerning pair and set
// metrics, and a font manager that knows fonts by name; enough to pin layouts down to the twip.
#include "fx/load/FontHandle.h"
#include "fx/load/FontManager.h"
#include "fx/text/DocumentView.h"
#include "kernel/Log.h"
#include "render/Font.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace LsTest
{

class FixedFont final : public Lodestone::Render::Font
{
public:
    explicit FixedFont(const char* name, std::u16string codes = u" abcdefghijklmnopqrstuvwxyzAVW-*\u2022.,")
        : Name(name), Codes(std::move(codes))
    {
        // Ascent and descent add up to 1024 units, so at 400 twips a line is 400 high, the
        // baseline lies at 800 * 400 / 1024 = 312.5, cut to 312, and an advance of 512 becomes
        // 200.
        SetAscent(800);
        SetDescent(224);
        SetLeading(0);
    }
    const char* GetName() const override { return Name.c_str(); }
    int GetGlyphIndex(uint16_t code) const override
    {
        // A glyph's index is its place in Codes, so editing Codes renumbers the glyphs; a code
        // that is not listed gives -1.
        const size_t i = Codes.find(char16_t(code));
        return i == std::u16string::npos ? -1 : int(i);
    }
    float GetAdvance(unsigned glyph) const override
    {
        // An index past the end has no width. The advance table is keyed by character, so the
        // index is turned back into its code first.
        if (glyph >= Codes.size()) return 0;
        auto it = Advances.find(Codes[glyph]);
        return it == Advances.end() ? 512.0f : it->second;
    }
    // Compares with character codes, unlike GetAdvance, which takes an index into Codes.
    float GetKerning(unsigned a, unsigned b) const override { return a == 'A' && b == 'V' ? -128.0f : 0.0f; }
    float GetGlyphWidth(unsigned) const override { return 512; }
    float GetGlyphHeight(unsigned) const override { return 1024; }
    Lodestone::Render::RectF& GetGlyphBounds(unsigned glyph, Lodestone::Render::RectF* r) const override
    {
        const bool blank = BlankSpace && glyph < Codes.size() && Codes[glyph] == u' ';
        *r = blank ? Lodestone::Render::RectF{} : Lodestone::Render::RectF{0, -800, GetAdvance(glyph), 0};
        return *r;
    }
    Lodestone::Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    unsigned GetGlyphCount() const override { return unsigned(Codes.size()); }
    bool HasGlyphs() const override { return !Codes.empty(); }
    Lodestone::String GetCodeRanges() const override { return Lodestone::String("0x20-0x7a"); }

    std::string Name;
    std::u16string Codes;
    std::map<char16_t, float> Advances;
    bool BlankSpace = true; // the space glyph has empty bounds
};

class FakeFontManager final : public Lodestone::Fx::FontManagerBase
{
public:
    FakeFontManager()
    {
        // The fallback font has no codes at all, so its HasGlyphs is false.
        Empty.Adopt(new FixedFont("", u""));
    }
    Lodestone::Fx::FontHandle* CreateFontHandle(const char* name, uint32_t, bool, Lodestone::Fx::FontSearchLog* log) override
    {
        // Counted before the lookup, so misses count as searches too.
        ++Searches;
        if (log) log->Text.AppendString("   Searching for font: \"x\"\n");
        // A null name is looked up as the empty string; an unknown name gives null instead of the
        // empty font.
        auto it = Fonts.find(name ? name : "");
        if (it == Fonts.end()) return nullptr;
        return new Lodestone::Fx::FontHandle(nullptr, it->second.GetPtr());
    }
    Lodestone::Fx::FontHandle* GetEmptyFont() override { return new Lodestone::Fx::FontHandle(nullptr, Empty.GetPtr()); }
    void CleanCache() override {}

    // The map keeps the reference, so the returned pointer is only borrowed. Adding the same name
    // again replaces the earlier font.
    FixedFont* Add(const char* name)
    {
        Lodestone::Ptr<FixedFont> f;
        f.Adopt(new FixedFont(name));
        Fonts[name] = f;
        return f.GetPtr();
    }

    std::map<std::string, Lodestone::Ptr<FixedFont>> Fonts;
    Lodestone::Ptr<FixedFont> Empty;
    int Searches = 0;
};

// Keeps every message as text.
class TextLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(Lodestone::LogMessageId, const char* fmt, va_list args) override
    {
        // vsnprintf cuts longer messages to 4095 characters and still ends them with a NUL.
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, fmt, args);
        Messages.push_back(buf);
    }
    std::vector<std::string> Messages;
};

// A view over font "F" at 20 px: every glyph advances 200 twips, lines are 400 high (baseline 312),
// and the visible width of the default rectangle holds ten glyphs.
struct ViewScene
{
    // Members are destroyed in reverse order, so the view's reference goes before those to the
    // allocator, log and fonts it was built with.
    Lodestone::Ptr<FakeFontManager> Fonts;
    Lodestone::Ptr<TextLog> Sink;
    Lodestone::Ptr<Lodestone::Render::Text::TextAllocator> Allocator;
    Lodestone::Ptr<Lodestone::Render::Text::DocumentView> View;

    explicit ViewScene(float width = 2080, float height = 1280, uint8_t flags = Lodestone::Render::Text::DocumentView::View_WordWrap |
                                                                           Lodestone::Render::Text::DocumentView::View_Multiline)
    {
        Fonts.Adopt(new FakeFontManager());
        Fonts->Add("F");
        Sink.Adopt(new TextLog());
        Allocator.Adopt(new Lodestone::Render::Text::TextAllocator(Lodestone::Memory::GetGlobalHeap(), false));
        View.Adopt(new Lodestone::Render::Text::DocumentView(Allocator.GetPtr(), Fonts.GetPtr(), Sink.GetPtr()));
        Lodestone::Render::Text::TextFormat tf(Lodestone::Memory::GetGlobalHeap());
        tf.SetFontList("F");
        tf.SetFontSize(uint16_t(400));
        View->GetDocument()->SetDefaultTextFormat(&tf);
        View->Flags = uint8_t(flags | Lodestone::Render::Text::DocumentView::View_DisplayB);
        // With 40 twips kept free on each side, 2080 leaves 2000, which is ten advances of 200.
        View->SetViewRect({0, 0, width, height}, 0);
    }
    Lodestone::Render::Text::DocumentView* operator->() { return View.GetPtr(); }
};

// The editor as the view sees it, with a composition that may be set.
class FakeEditor final : public Lodestone::Render::Text::TextEditorBase
{
public:
    void DrawCursor(Lodestone::Render::Text::TextLayoutBuilder*) override { ++Draws; }
    bool IsReadOnly() const override { return ReadOnly; }
    // A composition with empty text counts as none, so the position mappings below then return
    // their input.
    bool HasCompositionString() const override { return Comp && !Comp->Text.empty(); }
    uint64_t DocToViewPos(uint64_t pos) const override
    {
        // A position right at the composition's start stays in front of it. With Start 3 and two
        // characters, 3 stays 3 and 4 becomes 6.
        return HasCompositionString() && pos > Comp->Start ? pos + Comp->Text.size() : pos;
    }
    uint64_t DocToViewPosInclusive(uint64_t pos) const override
    {
        // Differs from DocToViewPos only at the start itself: with Start 3 and two characters, 3
        // becomes 5.
        return HasCompositionString() && pos >= Comp->Start ? pos + Comp->Text.size() : pos;
    }
    uint64_t ViewToDocPos(uint64_t pos) const override
    {
        if (!HasCompositionString() || pos <= Comp->Start) return pos;
        // Positions inside the composition have no place in the document and fall back to its
        // start. With Start 3 and two characters, 4 and 5 both give 3, and 6 gives 4.
        return pos < Comp->Start + Comp->Text.size() ? Comp->Start : pos - Comp->Text.size();
    }
    Lodestone::Render::Text::CompositionString* GetCompositionString() const override { return Comp.GetPtr(); }
    void OnDocumentChanged(uint32_t) override {}

    bool ReadOnly = false;
    int Draws = 0;
    Lodestone::Ptr<Lodestone::Render::Text::CompositionString> Comp;
};

} // namespace LsTest

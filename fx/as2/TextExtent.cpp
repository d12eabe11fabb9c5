/*
 * Measures how large a text would be in a script TextFormat without touching any field on the
 * stage. The call takes fonts and an allocator from the target and its movie, fills the format's
 * gaps from the engine defaults, and lays the text out in a view that lives for this call. Width
 * and height are read back from that layout, while ascent and descent come from the font and the
 * size alone. The view must have its size mode, wrapping and default formats before the text goes
 * in and is formatted.
 */
#include "fx/as2/TextExtent.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontManager.h"
#include "fx/text/DocumentView.h"

namespace Lodestone::Fx::AS2
{

using Render::Text::DocumentView;
using Render::Text::ParagraphFormat;
using Render::Text::TextFormat;

namespace
{

// The field allowance: two pixels of inset on each side.
constexpr float FieldInsetTwips = 80.0f;
constexpr uint32_t FontStyle_Italic = 0x1, FontStyle_Bold = 0x2, FontStyle_Any = 0x10;
constexpr float FontUnitsPerEm = 1024.0f, MissingFontAscent = 960.0f;

// Ascent and descent in font units; a missing font, or a zero, takes the default split of the em.
void FontMetrics(FontManagerBase* fonts, const TextFormat& format, float* ascent, float* descent)
{
    *ascent = 0;
    *descent = 0;
    const uint32_t style =
        FontStyle_Any | (format.IsBold() ? FontStyle_Bold : 0) | (format.IsItalic() ? FontStyle_Italic : 0);
    Ptr<FontHandle> handle;
    if (fonts) handle.Adopt(fonts->CreateFontHandle(format.GetFontList().ToCStr(), style, true, nullptr));
    if (const Render::Font* font = handle ? handle->GetFont() : nullptr)
    {
        *ascent = font->GetAscent();
        *descent = font->GetDescent();
    }
    // The two defaults apply separately: no font at all gives 960 and 64, while a font with ascent
    // 800 and descent 0 gets 1024 - 800 = 224.
    if (*ascent == 0) *ascent = MissingFontAscent;
    if (*descent == 0) *descent = FontUnitsPerEm - *ascent;
}

// Truncated to an integer in 64 bits and cut to 32 unsigned bits, as a Number.
Value MetricValue(double pixels)
{
    // 11.25 reads 11; a negative value wraps, so -3 reads 4294967293.
    return Value(double(uint32_t(uint64_t(TruncateToInt64(pixels)))));
}

} // namespace

void TextFormatGetTextExtent(CallRecord& call)
{
    // Set first, so each early return below answers Undefined.
    call.pResult->SetUndefined();
    if (call.ArgCount < 1) return;
    if (!call.CheckThisType(ObjectType_TextFormat))
    {
        call.ReportBadThis("TextFormat");
        return;
    }
    ScriptEnvironment* env = call.pEnv;
    DisplayObject* target = env->GetTarget();
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!target || !collector) return;
    auto* format = static_cast<TextFormatObject*>(call.pThis);

    MovieImpl* movie = env->GetMovie();
    FontManagerBase* fonts = target->GetFontManager();
    if (!fonts && movie) fonts = movie->FindFontManager(nullptr);
    MemoryHeap* heap = movie ? movie->GetHeap() : Memory::GetGlobalHeap();
    Render::Text::TextAllocator* allocator =
        movie && movie->ScriptRoot ? movie->ScriptRoot->GetTextAllocator() : nullptr;
    // Declared before the view so that it is destroyed after it: the view works on this allocator
    // when the movie offers none.
    Ptr<Render::Text::TextAllocator> ownAllocator;
    if (!allocator)
    {
        ownAllocator.Adopt(new (heap) Render::Text::TextAllocator(heap, false));
        allocator = ownAllocator.GetPtr();
    }

    Ptr<DocumentView> view;
    view.Adopt(new (heap) DocumentView(allocator, fonts, nullptr));
    DocumentView::ViewText* document = view ? view->GetDocument() : nullptr;
    if (!document) return;
    document->SetNewLineCR(true);
    view->SetAutoSizeX();
    view->SetAutoSizeY();
    if (env->GetVersion() >= 7 && call.ArgCount >= 2)
    {
        // The width comes in pixels, so 100 becomes 2000 twips. Automatic width must be switched
        // off for it to hold; the height stays automatic and grows with the wrapped lines.
        const float width = float(call.Arg(1)->ToNumber(env)) * 20.0f;
        view->Flags &= uint8_t(~DocumentView::View_AutoSizeX);
        view->SetWordWrap();
        view->SetViewRect(Render::RectF{0, 0, width, 0}, 1);
    }
    view->Flags |= DocumentView::View_Multiline;

    TextFormat defaultText(heap);
    defaultText.InitByDefaultValues();
    ParagraphFormat defaultParagraph;
    defaultParagraph.InitByDefaultValues();
    // Fields the script left unset come from the defaults, so a format that sets just a size still
    // has a font list to lay out and to look up below.
    const Ptr<TextFormat> text = defaultText.Merge(format->GetTextFormat());
    const Ptr<ParagraphFormat> paragraph = defaultParagraph.Merge(format->GetParagraphFormat());
    if (!text || !paragraph) return;
    document->SetDefaultTextFormat(text.GetPtr());
    document->SetDefaultParagraphFormat(paragraph.GetPtr());
    const ASString content = call.Arg(0)->ToString(env);
    view->SetText(content.ToCStr(), int64_t(content.GetSize()));
    view->Format();

    auto* result = new Object(collector);
    const NameContext names = env->GetNameContext();
    result->SetPrototype(names, env->GetGlobals()->GetPrototype(Builtin_Object));
    // Both are in twips: a text 2000 wide gives width 100 and, with the 80 of the field allowance,
    // textFieldWidth 104.
    const double w = view->GetTextWidth(), h = view->GetTextHeight();
    const auto set = [&](const ASString& name, const Value& value)
    { result->SetMember(env, name, value, 0); };
    ScriptGlobals* globals = env->GetGlobals();
    set(env->CreateConstString("textFieldWidth"), Value((w + FieldInsetTwips) * 0.05));
    set(env->CreateConstString("textFieldHeight"), Value((h + FieldInsetTwips) * 0.05));
    set(globals->GetBuiltin(Builtin_width), Value(w * 0.05));
    set(globals->GetBuiltin(Builtin_height), Value(h * 0.05));

    float ascent, descent;
    FontMetrics(fonts, *text, &ascent, &descent);
    const float size = float(text->GetFontSize()) * 0.05f;
    // Twips per font unit. At 12 points this is 240 / 1024 = 0.234375, so an ascent of 960 gives
    // 225 twips or 11.25 pixels, reported as 11; a descent of 64 gives 0.75, reported as 0.
    const double perUnit = double(size) * 20.0 / FontUnitsPerEm;
    set(env->CreateConstString("ascent"), MetricValue(perUnit * ascent * 0.05));
    set(env->CreateConstString("descent"), MetricValue(perUnit * descent * 0.05));
    call.pResult->SetObject(result);
    result->Release();
}

} // namespace Lodestone::Fx::AS2

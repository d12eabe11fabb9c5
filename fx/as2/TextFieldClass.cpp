/*
 * Gives scripts the methods of a text field, as two tables that lead to functions working on the
 * field's document view. A typical call finds the field behind its this, converts the arguments,
 * asks or changes the view or its document, and then flags the field for an update if something
 * changed. Methods that set formats or insert text first refuse a field with a style sheet.
 * Nothing is kept between calls: text, selection, default formats and image substitutions live in
 * the field and its view. Positions count UTF-16 units, and lengths cross between script pixels
 * and engine twips at 20 to 1.
 */
#include "fx/as2/TextFieldClass.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/DepthMethods.h"
#include "fx/as2/Environment.h"
#include "fx/as2/FontList.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/MovieClipChildren.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/TextFieldObject.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/TextField.h"
#include "fx/text/TextUtf.h"
#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Lodestone::Fx::AS2
{

using Render::Text::DocumentView;
using Render::Text::ParagraphFormat;
using Render::Text::StyledText;
using Render::Text::TextEditor;
using Render::Text::TextFormat;

// Converts in two passes: the first counts the units so that the buffer can be chosen, the second
// writes them. A text of exactly StackUnits units already goes to the heap, because the closing
// zero needs one more place.
Utf16Text::Utf16Text(const char* utf8, uint32_t size)
{
    const size_t units = Render::Text::Utf8ToUtf16(utf8, size, nullptr);
    if (units >= StackUnits)
    {
        pUnits = static_cast<char16_t*>(Memory::Alloc((units + 1) * sizeof(char16_t)));
        if (!pUnits)
        {
            // Back to the inline buffer, holding just a terminator, so that the destructor has
            // nothing to free. Callers must test Failed() before they replace text, or a failed
            // conversion would act as a deletion.
            pUnits = Stack;
            Stack[0] = 0;
            AllocationFailed = true;
            return;
        }
    }
    Count = uint32_t(Render::Text::Utf8ToUtf16(utf8, size, pUnits));
    pUnits[Count] = 0;
}

Utf16Text::~Utf16Text()
{
    // The pointer itself tells who owns the buffer: anything other than Stack came from
    // Memory::Alloc.
    if (pUnits != Stack) Memory::Free(pUnits);
}

// The gate of the methods in this file. It answers null for a missing this, another object type,
// an object whose character is gone or is no text field, and a field without a document view.
// Callers may therefore use GetDocumentView() unchecked, and they return quietly on null instead
// of logging a script error.
TextField* TextFieldOf(const CallRecord& call)
{
    if (!call.pThis || call.pThis->GetObjectType() != ObjectType_TextFieldCharacter) return nullptr;
    DisplayObject* character = call.pThis->GetCharacter();
    if (!character || character->GetType() != DisplayObject::Type_TextField) return nullptr;
    auto* field = static_cast<TextField*>(character);
    return field->GetDocumentView() ? field : nullptr;
}

namespace
{

// As the end of a range this stands for the rest of the text, so a range can be built without
// asking for the length.
constexpr uint32_t LargestPosition = 0xFFFFFFFFu;
constexpr double TwipsPerPixel = 20.0, PixelsPerTwip = 0.05;

// A style sheet attached through the binding or the field's script object.
bool RefusesEdits(const TextField& field)
{
    return field.HasStyleSheet() || field.GetStyleSheet();
}

// A number that is neither NaN nor negative, cut to an unsigned 32-bit position (larger ones give
// the largest).
uint32_t ToPosition(double n)
{
    // The comparison comes before the cast because converting a double that doesn't fit is
    // undefined in C++. 3.9 gives 3 and 5e9 gives 4294967295. Callers must have sorted out NaN and
    // negatives already.
    return n >= double(LargestPosition) ? LargestPosition : uint32_t(n);
}

// The line and character index arguments: a signed 32-bit integer, -1 for NaN and values outside
// that range.
int32_t ToIndex(double n)
{
    // Written as a negated range test so that NaN, which fails both comparisons, lands here too.
    // Fractions are dropped toward zero: 2.7 gives 2, and -0.5 gives 0, a valid index.
    if (!(n >= -2147483648.0 && n < 2147483648.0)) return -1;
    return int32_t(n);
}

// An engine answer of -1 (none) as -1, any other as an unsigned number.
void SetIndexResult(Value* result, int64_t answer)
{
    result->SetNumber(answer < 0 ? -1.0 : double(uint64_t(answer)));
}

// Takes over the caller's count on a newly made object: the result holds it first, then the count
// is released. With a null object the result stays as it was.
void SetObjectResult(Value* result, Object* object)
{
    if (!object) return;
    result->SetObject(object);
    object->Release();
}

DocumentView::ViewText* DocumentOf(TextField* field)
{
    return field->GetDocumentView()->GetDocument();
}

// Null for anything but a TextFormat object; the callers then leave the field unchanged.
TextFormatObject* FormatArgument(const CallRecord& call, unsigned index)
{
    Object* o = call.Arg(index)->ToObject(call.pEnv);
    return o && o->GetObjectType() == ObjectType_TextFormat ? static_cast<TextFormatObject*>(o) : nullptr;
}

// A new TextFormat object from the two formats (either may be null), as the call's result.
void SetFormatResult(CallRecord& call, const TextFormat* text, const ParagraphFormat* paragraph)
{
    TextFormatObject* made = NewTextFormatObject(call.pEnv);
    // Without an object the result keeps the Undefined that both callers set beforehand.
    if (!made) return;
    if (text) made->SetTextFormat(call.pEnv, *text);
    if (paragraph) made->SetParagraphFormat(call.pEnv, *paragraph);
    SetObjectResult(call.pResult, made);
}

// Applies both formats (either may be null) to [begin, end) and asks for a new layout.
void ApplyFormats(TextField* field, TextFormat* text, ParagraphFormat* paragraph, int64_t begin, int64_t end)
{
    DocumentView* view = field->GetDocumentView();
    if (paragraph) view->SetParagraphFormat(paragraph, begin, end);
    if (text) view->SetTextFormat(text, begin, end);
    field->SetDirtyFlag();
}

// ---- standard table

void GetTextFormat(CallRecord& call)
{
    call.pResult->SetUndefined();
    TextField* field = TextFieldOf(call);
    if (!field) return;
    ScriptEnvironment* env = call.pEnv;
    uint32_t begin = 0, end = LargestPosition;
    if (call.ArgCount >= 1)
    {
        // One argument of 5 asks for [5, 6). NaN leaves a bound at its default: a lone NaN makes b
        // + 1 NaN as well and so asks for the whole text, and (5, NaN) asks from 5 to the end.
        // Negative numbers count as 0.
        const double b = call.Arg(0)->ToNumber(env);
        if (!std::isnan(b)) begin = ToPosition(std::fmax(0.0, b));
        // One argument asks for the single character at that index.
        const double e = call.ArgCount >= 2 ? call.Arg(1)->ToNumber(env) : b + 1.0;
        if (!std::isnan(e)) end = ToPosition(std::fmax(0.0, e));
    }
    // Reversed bounds are not swapped; the answer stays Undefined.
    if (begin > end) return;
    MemoryHeap* heap = env->GetGlobals()->GetStringManager()->GetHeap();
    TextFormat text(heap);
    ParagraphFormat paragraph;
    DocumentOf(field)->GetTextAndParagraphFormat(&text, &paragraph, begin, end);
    SetFormatResult(call, &text, &paragraph);
}

// Reports the document's default formats, the ones setNewTextFormat changes and replaceSel gives
// to inserted text.
void GetNewTextFormat(CallRecord& call)
{
    call.pResult->SetUndefined();
    TextField* field = TextFieldOf(call);
    if (!field) return;
    const DocumentView::ViewText* document = DocumentOf(field);
    SetFormatResult(call, document->GetDefaultTextFormat(), document->GetDefaultParagraphFormat());
}

// The argument count chooses the range: the format alone covers the whole text, (index, format) a
// single character, and (begin, end, format) a range. The format is the last of these, so its
// position moves with the count.
void SetTextFormat(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || RefusesEdits(*field) || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    int64_t begin = 0, end = LargestPosition;
    TextFormatObject* format = nullptr;
    if (call.ArgCount == 1)
        format = FormatArgument(call, 0);
    else if (call.ArgCount == 2)
    {
        const double i = call.Arg(0)->ToNumber(env);
        // Negated so that NaN is refused along with negative indexes. An index of 5 formats [5,
        // 6).
        if (!(i >= 0)) return;
        begin = ToPosition(i);
        end = uint32_t(begin + 1);
        format = FormatArgument(call, 1);
    }
    else
    {
        const double b = call.Arg(0)->ToNumber(env), e = call.Arg(1)->ToNumber(env);
        // Unlike the single index above, negative bounds are accepted here and count as 0: (-2, 4)
        // formats [0, 4). NaN in either bound or a reversed range does nothing.
        if (std::isnan(b) || std::isnan(e)) return;
        begin = ToPosition(std::fmax(0.0, b));
        end = ToPosition(std::fmax(0.0, e));
        if (end < begin) return;
        format = FormatArgument(call, 2);
    }
    if (!format) return;
    ApplyFormats(field, &format->GetTextFormat(), &format->GetParagraphFormat(), begin, end);
}

// The document's default format with every field present in given taking given's value (given
// itself without a default).
template <class Format>
void MergeIntoDefault(StyledText* document, const Format* current, Format& given,
                      void (StyledText::*install)(Format*))
{
    if (!current)
    {
        (document->*install)(&given);
        return;
    }
    // Merging keeps the fields that given leaves unset: a format with just bold set turns bold on
    // and retains the default's font and color. If the merge yields nothing, the old default
    // stays.
    const Ptr<Format> merged = current->Merge(given);
    if (merged) (document->*install)(merged.GetPtr());
}

// Changes the document's defaults and formats no range of the present text. Text and paragraph
// formats are merged separately because the document holds a default for each.
void SetNewTextFormat(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || RefusesEdits(*field) || call.ArgCount < 1) return;
    TextFormatObject* format = FormatArgument(call, 0);
    if (!format) return;
    DocumentView::ViewText* document = DocumentOf(field);
    MergeIntoDefault(document, document->GetDefaultTextFormat(), format->GetTextFormat(),
                     &StyledText::SetDefaultTextFormat);
    field->SetTextFieldFlag(TextField::Flag_ForceUpdate, true);
    MergeIntoDefault(document, document->GetDefaultParagraphFormat(), format->GetParagraphFormat(),
                     &StyledText::SetDefaultParagraphFormat);
    field->SetTextFieldFlag(TextField::Flag_ForceUpdate, true);
}

// Puts the text in place of the selection, moves the cursor behind it and gives it the default
// formats. It needs an editor, since the cursor belongs to it; a field without one is left alone.
void ReplaceSel(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || RefusesEdits(*field) || call.ArgCount < 1) return;
    TextEditor* editor = field->GetEditor();
    if (!editor) return;
    // The conversion may run script, so the default formats and the selection are read after it
    // and reflect what that script did to them.
    const ASString text = call.Arg(0)->ToString(call.pEnv);
    DocumentView* view = field->GetDocumentView();
    DocumentView::ViewText* document = DocumentOf(field);
    // Held with counts of their own across the replacement, so that the formats applied at the end
    // are the ones in force before it.
    const Ptr<TextFormat> heldText(document->GetDefaultTextFormat());
    const Ptr<ParagraphFormat> heldParagraph(document->GetDefaultParagraphFormat());
    const int64_t a = view->GetSelectionStart(), b = view->GetSelectionEnd();
    // The selection's start may lie behind its end, and either may be negative. Start 9 and end 4
    // give [4, 9).
    const uint32_t begin = uint32_t(std::max<int64_t>(0, std::min(a, b)));
    const uint32_t end = uint32_t(std::max<int64_t>(0, std::max(a, b)));
    const Utf16Text units(text.ToCStr(), text.GetSize());
    if (units.Failed()) return;
    field->ReplaceText(begin, end, units.GetUnits(), units.GetCount());
    // Inserting 3 units at 4 gives 7, the new cursor position and the end of the range to format.
    // The sum is made in 64 bits so that it can't wrap. Empty text just deletes the selection and
    // leaves an empty range.
    const int64_t after = int64_t(begin) + units.GetCount();
    editor->SetCursorPos(after, false);
    ApplyFormats(field, heldText.GetPtr(), heldParagraph.GetPtr(), begin, after);
}

// Replaces [begin, end) whatever the selection is, and lets the new text take over the look of the
// place it goes to.
void ReplaceText(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || RefusesEdits(*field) || call.ArgCount < 3) return;
    ScriptEnvironment* env = call.pEnv;
    // All three conversions run before any check, so script behind the arguments runs even if the
    // range is then refused.
    const double b = call.Arg(0)->ToNumber(env), e = call.Arg(1)->ToNumber(env);
    const ASString text = call.Arg(2)->ToString(env);
    if (!(b >= 0) || !(e >= 0)) return;
    const uint32_t begin = ToPosition(b), end = ToPosition(e);
    if (begin > end) return;
    DocumentView::ViewText* document = DocumentOf(field);
    const int64_t length = int64_t(document->GetLength());
    const Utf16Text units(text.ToCStr(), text.GetSize());
    if (units.Failed()) return;
    // With 10 units in the document, replacing [2, 5) by 4 units leaves 10 + 4 - 3 = 11. It is
    // computed before the replacement and used for the cursor below.
    const int64_t newLength = std::max<int64_t>(0, length + units.GetCount() - (int64_t(end) - begin));

    Ptr<TextFormat> heldText;
    Ptr<ParagraphFormat> heldParagraph;
    TextFormat* textAt = nullptr;
    ParagraphFormat* paragraphAt = nullptr;
    // The formats at begin must be fetched before the replacement, which may remove the character
    // that carries them; the counted pointers keep them alive until they are applied. At or behind
    // the end of the text there is no such character, and the document's defaults serve instead.
    if (begin < length && document->GetTextAndParagraphFormat(begin, &textAt, &paragraphAt))
    {
        heldText.SetPtr(textAt);
        heldParagraph.SetPtr(paragraphAt);
    }
    else
    {
        heldText.SetPtr(document->GetDefaultTextFormat());
        heldParagraph.SetPtr(document->GetDefaultParagraphFormat());
    }
    field->ReplaceText(begin, end, units.GetUnits(), units.GetCount());
    // A cursor that would lie behind the shortened text is pulled back to its end; one inside the
    // text stays where it was.
    if (TextEditor* editor = field->GetEditor(); editor && editor->GetCursorPos() > newLength)
        editor->SetCursorPos(newLength, false);
    ApplyFormats(field, heldText.GetPtr(), heldParagraph.GetPtr(), begin, int64_t(begin) + units.GetCount());
}

void RemoveTextField(CallRecord& call)
{
    if (TextField* field = TextFieldOf(call)) RemoveScriptPlacedObject(field);
}

// ---- extension table

void AppendText(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || RefusesEdits(*field) || call.ArgCount < 1) return;
    const ASString text = call.Arg(0)->ToString(call.pEnv);
    // The text goes straight to the view, past the field, so the field has to be told of the
    // change by the two flags that follow.
    field->GetDocumentView()->AppendText(text.ToCStr(), text.GetSize());
    field->SetTextFieldFlag(TextField::Flag_ForceUpdate, true);
    field->SetDirtyFlag();
}

void AppendHtml(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || RefusesEdits(*field) || call.ArgCount < 1) return;
    const ASString text = call.Arg(0)->ToString(call.pEnv);
    // Collects the image tags met while the HTML is read. They are processed after the append,
    // when the text they belong to is in the document.
    HtmlImageTagInfoArray images;
    field->GetDocumentView()->AppendHtml(text.ToCStr(), text.GetSize(),
                                         field->HasTextFieldFlag(TextField::Flag_CondenseWhite), &images);
    field->SetTextFieldFlag(TextField::Flag_ForceUpdate, true);
    if (images.GetSize()) field->ProcessImageTags(images);
    field->SetDirtyFlag();
}

enum class ClipboardAction
{
    Copy,
    Cut,
    Paste
};

// One body for copy, cut and paste, taking the optional arguments (rich, begin, end). Whatever is
// left out comes from the editor and the selection: a call with just true uses the rich format on
// the selected range.
template <ClipboardAction Action>
void ClipboardMethod(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    TextEditor* editor = field ? field->GetEditor() : nullptr;
    if (!editor) return;
    ScriptEnvironment* env = call.pEnv;
    const DocumentView* view = field->GetDocumentView();
    bool rich = (editor->Flags & TextEditor::Editor_RichClipboard) != 0;
    const int64_t a = view->GetSelectionStart(), b = view->GetSelectionEnd();
    // Ordered, because the selection may run backward. The arguments below replace these bounds
    // one at a time, so a begin without an end still ends at the selection's end.
    uint32_t begin = uint32_t(std::min(a, b)), end = uint32_t(std::max(a, b));
    if (call.ArgCount >= 1) rich = call.Arg(0)->ToBoolean(env);
    if (call.ArgCount >= 2) begin = call.Arg(1)->ToUInt32(env);
    if (call.ArgCount >= 3) end = call.Arg(2)->ToUInt32(env);
    if constexpr (Action == ClipboardAction::Copy)
        editor->CopyToClipboard(begin, end, rich);
    else
    {
        if constexpr (Action == ClipboardAction::Cut)
            editor->CutToClipboard(begin, end, rich);
        else
            (void)editor->PasteFromClipboard(begin, end, rich);
        // Reached by cut and paste; copying leaves the document as it is and needs no update.
        field->SetDirtyFlag();
    }
}

// Exact chooses which of the view's two boundary queries answers. An index the view has no box for
// gives Null, whereas a bad this or a missing argument leaves the result untouched.
template <bool Exact>
void CharBoundaries(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const uint32_t index = call.Arg(0)->ToUInt32(env);
    DocumentView* view = field->GetDocumentView();
    Render::RectF r;
    const bool found = Exact ? view->GetExactCharBoundaries(&r, index) : view->GetCharBoundaries(&r, index);
    if (!found)
    {
        call.pResult->SetNull();
        return;
    }
    auto* rectangle = new RectangleObject(env);
    // Twips to pixels: an edge at 250 reads 12.5.
    const RectValues v = {double(r.x1) * PixelsPerTwip, double(r.y1) * PixelsPerTwip,
                          double(r.x2) * PixelsPerTwip, double(r.y2) * PixelsPerTwip};
    RectangleObject::SetRect(env, rectangle, v);
    SetObjectResult(call.pResult, rectangle);
}

// The query is a template argument, so the character and line lookups share this body. The point
// (12.5, 3) in pixels is asked for as (250, 60) in twips, and a negative answer from the view
// reads -1.
template <int64_t (DocumentView::*Query)(float, float)>
void AtPoint(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 2) return;
    ScriptEnvironment* env = call.pEnv;
    const float x = float(call.Arg(0)->ToNumber(env) * TwipsPerPixel);
    const float y = float(call.Arg(1)->ToNumber(env) * TwipsPerPixel);
    SetIndexResult(call.pResult, (field->GetDocumentView()->*Query)(x, y));
}

// Gives GetLineLength the plain function form that IndexQuery expects, with the result widened to
// 64 bits.
int64_t LineLengthOf(DocumentView* view, int64_t line)
{
    return view->GetLineLength(line);
}

// Serves the methods that turn one index into another number. A negative, NaN or too large index
// answers -1 without asking the view.
template <int64_t (*Query)(DocumentView*, int64_t)>
void IndexQuery(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 1) return;
    const int32_t index = ToIndex(call.Arg(0)->ToNumber(call.pEnv));
    SetIndexResult(call.pResult, index < 0 ? -1 : Query(field->GetDocumentView(), index));
}

// Turns a member function of the view into a plain function, so that a table row can name it as
// IndexQuery's argument.
template <int64_t (DocumentView::*Query)(int64_t)>
int64_t Ask(DocumentView* view, int64_t index)
{
    return (view->*Query)(index);
}

void GetLineMetrics(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const int32_t line = ToIndex(call.Arg(0)->ToNumber(env));
    DocumentView::LineMetrics m;
    // A bad index or a line the view doesn't know leaves the result as it was; no object is made.
    if (line < 0 || !field->GetDocumentView()->GetLineMetrics(line, &m)) return;
    auto* metrics = new Object(env->GetGlobals()->GetCollector());
    const NameContext names = env->GetNameContext();
    metrics->SetPrototype(names, env->GetGlobals()->GetPrototype(Builtin_Object));
    // Ascent, descent, width and height pass through an unsigned type, while leading and x are
    // converted directly and keep their sign. All six are scaled in the loop below: 240 twips read
    // 12.
    const struct
    {
        const char* Name;
        double Twips;
    } members[] = {
        {"ascent", double(uint32_t(m.Ascent))}, {"descent", double(uint32_t(m.Descent))},
        {"width", double(uint32_t(m.Width))},   {"height", double(uint32_t(m.Height))},
        {"leading", double(m.Leading)},         {"x", double(m.X)},
    };
    for (const auto& member : members)
        metrics->SetMemberDirect(names, env->CreateConstString(member.Name),
                                 Value(member.Twips * PixelsPerTwip), 0);
    SetObjectResult(call.pResult, metrics);
}

void GetLineText(CallRecord& call)
{
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const int32_t line = ToIndex(call.Arg(0)->ToNumber(env));
    if (line < 0) return;
    uint64_t count = 0;
    const char16_t* units = field->GetDocumentView()->GetLineText(line, &count);
    // A line without units gives the empty string, while a negative or NaN index has already
    // returned with the result untouched.
    if (!units)
    {
        call.pResult->SetString(env->GetGlobals()->GetBuiltin(Builtin_Empty));
        return;
    }
    // The count bounds the line, not a terminating zero. The units are turned into UTF-8, the form
    // script strings use.
    const String text = Render::Text::Utf16ToString(units, size_t(count));
    call.pResult->SetString(env->CreateStringN(text.ToCStr(), text.GetSize()));
}

// ---- image substitutions

void FlagRelayout(TextField* field)
{
    field->GetDocumentView()->StateFlags |= DocumentView::State_FullRelayout;
    field->SetDirtyFlag();
}

// Takes null, one description object or an array of them. Null clears the field's substitutions
// and its table together and asks for a full layout; a single object is handled as element 0.
void SetImageSubstitutions(CallRecord& call)
{
    call.pResult->SetBool(false);
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const Value argument = *call.Arg(0);
    if (argument.GetKind() == ValueKind::Null)
    {
        field->ClearImageSubstitutions();
        field->ClearImageSubstitutionTable();
        FlagRelayout(field);
        return;
    }
    Object* object = argument.ToObject(env);
    if (!object)
    {
        field->LogScriptWarning(
            "%s.setImageSubstitutions() failed: parameter should be either 'null', object or array",
            field->GetName().ToCStr());
        return;
    }
    // Keeps the array or object alive while its elements are handled, since script run by a
    // conversion could drop the last other reference.
    const CollectorRef<Object> hold(object);
    if (object->GetObjectType() != ObjectType_Array)
    {
        ProceedImageSubstitution(env, field, 0, argument);
        return;
    }
    // An element's conversions may run script that changes the array: its size is read again and
    // each element copied before it is used.
    auto* array = static_cast<ArrayObject*>(object);
    // The second bound keeps the index within the int that ProceedImageSubstitution takes.
    for (uint64_t i = 0; i < array->GetSize() && i <= uint64_t(INT32_MAX); ++i)
    {
        const Value* slot = array->GetElement(i);
        // An empty slot is skipped but still counts, so later elements keep their own index.
        if (!slot) continue;
        const Value element = *slot;
        ProceedImageSubstitution(env, field, int(i), element);
    }
}

// Changes or removes the substitution known under an id. An unknown id or a missing second
// argument does nothing; undefined or null as the image removes it, a BitmapData replaces its
// picture, and any other value is ignored.
void UpdateImageSubstitution(CallRecord& call)
{
    call.pResult->SetBool(false);
    TextField* field = TextFieldOf(call);
    if (!field || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const ASString idText = call.Arg(0)->ToString(env);
    const String id(idText.ToCStr(), idText.GetSize());
    // The count held here keeps the descriptor valid through the removal below, where the view is
    // given it before the field drops its entry by id.
    const Ptr<Render::Text::ImageDesc> desc(field->FindImageSubstitution(id));
    if (!desc || call.ArgCount < 2) return;
    const Value& image = *call.Arg(1);
    const ValueKind kind = image.GetKind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null || kind == ValueKind::Unset)
    {
        if (field->GetImageSubstitutionTable())
            field->GetDocumentView()->RemoveImageSubstitution(desc.GetPtr());
        field->GetDocumentView()->StateFlags |= DocumentView::State_FullRelayout;
        field->RemoveImageSubstitution(id);
        field->SetDirtyFlag();
        return;
    }
    Object* object = kind == ValueKind::Object ? image.GetObjectPtr() : nullptr;
    if (!object || object->GetObjectType() != ObjectType_BitmapData) return;
    ImageResource* resource = static_cast<BitmapDataObject*>(object)->GetImageResource();
    // Without a resource there is no image to put in its place.
    if (!resource) return;
    // The picture is exchanged inside the existing descriptor, so the substitution keeps its id
    // and its place in the field. Unlike a removal, this asks for an update without a full layout.
    desc->pImage = RendererImageOf(field, *resource, "UpdateImageSubstitution");
    field->SetDirtyFlag();
}

void NoConstructorWork(CallRecord&) {}

const FunctionTableEntry TextFieldStaticMethods[] = {
    {"getFontList", GetFontList},
    {nullptr, nullptr},
};

// The standard table, then the extension table, both hidden on the prototype.
void PrepareTextFieldPrototype(ScriptGlobals* globals, ClassPrototype* prototype)
{
    // Adds the extension table; the standard one is named in the class row below. The flag keeps
    // the methods out of a script's for..in over a field.
    InstallFunctions(prototype, NameContext(globals, 7), TextFieldExtensionMethods, Member::Flag_DontEnum);
}

} // namespace

const FunctionTableEntry TextFieldMethods[] = {
    {"getDepth", DisplayObjectGetDepth},
    {"getTextFormat", GetTextFormat},
    {"getNewTextFormat", GetNewTextFormat},
    {"setTextFormat", SetTextFormat},
    {"setNewTextFormat", SetNewTextFormat},
    {"replaceSel", ReplaceSel},
    {"replaceText", ReplaceText},
    {"removeTextField", RemoveTextField},
    {nullptr, nullptr},
};
// The extra one is the null row that ends the table. Adding or removing a method means changing
// the number here as well.
static_assert(std::size(TextFieldMethods) == 8 + 1, "the standard TextField table has 8 methods");

// Rows with template arguments each name their own instance of a shared body, so the query a
// method makes is fixed here and not looked up during the call.
const FunctionTableEntry TextFieldExtensionMethods[] = {
    {"appendText", AppendText},
    {"appendHtml", AppendHtml},
    {"copyToClipboard", ClipboardMethod<ClipboardAction::Copy>},
    {"cutToClipboard", ClipboardMethod<ClipboardAction::Cut>},
    {"getCharBoundaries", CharBoundaries<false>},
    {"getCharIndexAtPoint", AtPoint<&DocumentView::GetCharIndexAtPoint>},
    {"getExactCharBoundaries", CharBoundaries<true>},
    {"getFirstCharInParagraph", IndexQuery<Ask<&DocumentView::GetFirstCharInParagraph>>},
    {"getIMECompositionStringStyle", TextFieldGetIMECompositionStringStyle},
    {"getLineIndexAtPoint", AtPoint<&DocumentView::GetLineIndexAtPoint>},
    {"getLineIndexOfChar", IndexQuery<Ask<&DocumentView::GetLineIndexOfChar>>},
    {"getLineOffset", IndexQuery<Ask<&DocumentView::GetLineOffset>>},
    {"getLineMetrics", GetLineMetrics},
    {"getLineText", GetLineText},
    {"getLineLength", IndexQuery<LineLengthOf>},
    {"pasteFromClipboard", ClipboardMethod<ClipboardAction::Paste>},
    {"setIMECompositionStringStyle", TextFieldSetIMECompositionStringStyle},
    {"setImageSubstitutions", SetImageSubstitutions},
    {"updateImageSubstitution", UpdateImageSubstitution},
    {nullptr, nullptr},
};
static_assert(std::size(TextFieldExtensionMethods) == 19 + 1, "the TextField extension table has 19 methods");

// The third field, where StyleSheetClassRow names the function that makes its object, is null
// here, and the constructor does nothing.
const ClassRow TextFieldClassRow = {
    Builtin_TextField, NoConstructorWork,      nullptr, nullptr,
    TextFieldMethods,  TextFieldStaticMethods, 0,       PrepareTextFieldPrototype,
};

} // namespace Lodestone::Fx::AS2

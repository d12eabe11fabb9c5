// flash.text.TextField's scrolling, selection, caret, line and character members: pixels against
// the view's twips, scroll lines numbered from 1 against the view's 0, and -1, null or the empty
// string for every index that does not resolve.
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/classes/flash/text/TextField.h"
#include "fx/text/TextUtf.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Fx::AS3::Classes::TextFieldMetrics
{

namespace
{

using Render::Text::DocumentView;

// Folds two misses into one null: a script value that is no text field, and a field that has no
// document view. Callers that only need the view test this single pointer; the setters fetch the
// field themselves because they must also mark it dirty.
DocumentView* ViewOf(const Value& self)
{
    Fx::TextField* field = TextFieldOf(self);
    return field ? field->GetDocumentView() : nullptr;
}

// Clamps where a plain cast would wrap: 3000000000 becomes 2147483647, while a cast would give
// -1294967296. Indices and counts from the view therefore keep their sign on the way to script.
int32_t ToInt(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Twips to pixels: divided rather than scaled by 0.05, so whole and half twips give the exact
// decimal (323 twips read 16.15, not 16.150000000000002).
double Pixels(double twips)
{
    return twips / 20;
}

// Twips to whole pixels, cut toward zero.
int32_t TwipsToPixels(int64_t twips)
{
    // The fraction is dropped, not rounded: 39 twips are 1.95 pixels and read 1.
    return SaturateToInt32(Pixels(double(twips)));
}

// Gives -1 both for an argument that was not passed and for one that does not convert, so a caller
// that rejects negative indices covers all three cases with one test. A real -1 from script cannot
// be told apart from these.
int32_t IndexArg(unsigned argc, const Value* argv, unsigned i)
{
    int32_t v = -1;
    if (i >= argc || !argv[i].ToInt32(v)) return -1;
    return v;
}

// NaN marks a missing or unconvertible coordinate. It stays NaN through the callers'
// multiplication by 20, so it never turns into the valid position 0.
double NumberArg(unsigned argc, const Value* argv, unsigned i)
{
    double v = std::nan("");
    if (i >= argc || !argv[i].ToNumber(v)) return std::nan("");
    return v;
}

// An int result from the view, -1 without a view.
template <class F>
void IntFromView(VM& vm, const Value& self, Value& result, F&& read)
{
    ThunkResult<int32_t> r(vm, result);
    // Set before the view is looked up, so -1 stands when there is none; otherwise the value from
    // read replaces it.
    r.Set(-1);
    if (DocumentView* view = ViewOf(self)) r.Set(read(*view));
}

} // namespace

// ---- scrolling

void GetScrollV(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (DocumentView* view = ViewOf(self)) r.Set(ToInt(int64_t(view->GetVScrollOffset()) + 1));
}

void SetScrollV(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    // A call without an argument leaves the scroll position alone, unlike an argument that does
    // not convert, which scrolls to the top.
    if (!field || !field->GetDocumentView() || !argc) return;
    const int32_t v = IndexArg(argc, argv, 0);
    (void)field->GetDocumentView()->SetVScrollOffset(v <= 1 ? 0 : int64_t(v) - 1);
    // Marked dirty even if the offset stayed the same, since the view's answer is dropped above.
    field->SetDirtyFlag();
}

void MaxScrollV(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // A view maximum of 0 reads 1, the same number GetScrollV gives for the first line, so the two
    // compare directly.
    if (DocumentView* view = ViewOf(self)) r.Set(ToInt(int64_t(view->GetMaxVScroll()) + 1));
}

void BottomScrollV(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (DocumentView* view = ViewOf(self)) r.Set(ToInt(int64_t(view->GetBottomVScroll()) + 1));
}

void GetScrollH(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // Whole pixels only: an offset of 150 twips is 7.5 pixels and reads 7, so writing the value
    // back can move the text by a part of a pixel.
    if (DocumentView* view = ViewOf(self)) r.Set(TwipsToPixels(view->GetHScrollOffset()));
}

void SetScrollH(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !field->GetDocumentView() || !argc) return;
    // Negative values and the -1 of a failed conversion all become 0, the unscrolled position.
    const int32_t v = std::max(IndexArg(argc, argv, 0), 0);
    // In 64 bits: 2^31 - 1 pixels are more twips than 32 bits hold.
    (void)field->GetDocumentView()->SetHScrollOffset(int64_t(v) * 20);
    field->SetDirtyFlag();
}

void MaxScrollH(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (DocumentView* view = ViewOf(self)) r.Set(TwipsToPixels(view->GetMaxHScroll()));
}

void NumLines(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // A count, not a line position, so no 1 is added as in the scroll members.
    if (DocumentView* view = ViewOf(self)) r.Set(ToInt(int64_t(view->GetLinesCount())));
}

void TextWidth(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // Stays fractional, unlike the horizontal scroll members, which cut to whole pixels.
    if (DocumentView* view = ViewOf(self)) r.Set(Pixels(view->GetTextWidth()));
}

void TextHeight(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (DocumentView* view = ViewOf(self)) r.Set(Pixels(view->GetTextHeight()));
}

// ---- selection and caret

void GetSelectable(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->IsSelectable());
}

void SetSelectable(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (Fx::TextField* field = TextFieldOf(self); field && argc) field->SetSelectable(argv[0].ToBoolean());
}

void SelectionBeginIndex(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(ToInt(field->GetBeginIndex()));
}

void SelectionEndIndex(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(ToInt(field->GetEndIndex()));
}

void SetSelection(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    // Both ends are needed; a call with only one leaves the selection as it was.
    if (!field || argc < 2) return;
    // The ends go to the field unsorted and unclamped: 5, 2 arrives as 5, 2, and an unconvertible
    // end arrives as -1.
    field->SetSelection(IndexArg(argc, argv, 0), IndexArg(argc, argv, 1));
    field->SetDirtyFlag();
}

void CaretIndex(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // Remains only when self is no text field; the caret is asked of the field itself, so no view
    // is needed.
    r.Set(-1);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(ToInt(field->GetCaretIndex()));
}

// ---- characters and lines

void GetCharBoundaries(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                       const Value* argv)
{
    // Null is set first, so every early return below, and a rectangle that could not be made,
    // leaves null.
    result.SetNull();
    DocumentView* view = ViewOf(self);
    const int32_t index = IndexArg(argc, argv, 0);
    Render::RectF r;
    if (!view || index < 0 || !view->GetCharBoundaries(&r, index)) return;
    // The view gives corners, the script rectangle takes a size: x1 = 40 and x2 = 240 twips become
    // x = 2 and width = 10.
    SPtr<Object> rect = DisplayMembers::MakeGeometry(
        vm, "flash.geom.Rectangle", {Pixels(r.x1), Pixels(r.y1), Pixels(r.x2 - r.x1), Pixels(r.y2 - r.y1)});
    if (rect) result.SetObject(rect.GetPtr());
}

void GetCharIndexAtPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                         const Value* argv)
{
    // Scaled to twips in double and narrowed to float only afterwards, for the view's sake.
    const float x = float(NumberArg(argc, argv, 0) * 20);
    const float y = float(NumberArg(argc, argv, 1) * 20);
    IntFromView(vm, self, result, [&](DocumentView& view) { return ToInt(view.GetCharIndexAtPoint(x, y)); });
}

void GetLineIndexAtPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                         const Value* argv)
{
    // Only y selects the line.
    const float y = float(NumberArg(argc, argv, 1) * 20);
    IntFromView(vm, self, result, [&](DocumentView& view) { return ToInt(view.GetLineIndexAtPoint(0, y)); });
}

void GetLineIndexOfChar(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                        const Value* argv)
{
    const int32_t index = IndexArg(argc, argv, 0);
    // The negative test sits inside the callback, so a bad index gives -1 without the view being
    // asked.
    IntFromView(vm, self, result,
                [&](DocumentView& view) { return index < 0 ? -1 : ToInt(view.GetLineIndexOfChar(index)); });
}

void GetLineLength(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    // Line arguments count from 0 and go to the view unchanged, unlike the scroll lines, which
    // count from 1.
    const int32_t line = IndexArg(argc, argv, 0);
    IntFromView(vm, self, result,
                [&](DocumentView& view) { return line < 0 ? -1 : ToInt(view.GetLineLength(line)); });
}

void GetLineOffset(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    const int32_t line = IndexArg(argc, argv, 0);
    IntFromView(vm, self, result,
                [&](DocumentView& view) { return line < 0 ? -1 : ToInt(view.GetLineOffset(line)); });
}

void GetLineText(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    result.SetString(vm.GetStringManager().CreateEmptyString());
    DocumentView* view = ViewOf(self);
    const int32_t line = IndexArg(argc, argv, 0);
    // With 3 lines, 0 to 2 pass. The sign is tested before the cast, which would turn -1 into
    // 4294967295.
    if (!view || line < 0 || uint32_t(line) >= view->GetLinesCount()) return;
    uint64_t length = 0;
    const char16_t* text = view->GetLineText(line, &length);
    if (!text || !length) return;
    const String utf8 = Render::Text::Utf16ToString(text, size_t(length));
    // The size is that of the converted text, not the view's length: one UTF-16 unit such as é
    // takes two bytes in UTF-8.
    result.SetString(vm.GetStringManager().CreateStringN(utf8.ToCStr(), utf8.GetSize()));
}

void GetLineMetrics(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                    const Value* argv)
{
    result.SetNull();
    DocumentView* view = ViewOf(self);
    const int32_t line = IndexArg(argc, argv, 0);
    DocumentView::LineMetrics m;
    if (!view || line < 0 || uint32_t(line) >= view->GetLinesCount() || !view->GetLineMetrics(line, &m))
        return;
    Value args[6];
    const int32_t values[6] = {m.Ascent, m.Descent, m.Height, m.Leading, m.Width, m.X};
    for (int i = 0; i < 6; ++i)
        args[i].SetNumber(Pixels(values[i]));
    // Built in a separate value and copied only on success, so a failed construction or a pending
    // exception leaves the null set at the start.
    Value made;
    if (!vm.ConstructByTypeInfo(made, TextLineMetricsType, 6, args) || vm.IsException()) return;
    result = made;
}

void GetFirstCharInParagraph(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                             const Value* argv)
{
    const int32_t index = IndexArg(argc, argv, 0);
    IntFromView(vm, self, result,
                [&](DocumentView& view)
                { return index < 0 ? -1 : ToInt(view.GetFirstCharInParagraph(index)); });
}

void GetParagraphLength(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                        const Value* argv)
{
    // A character index, not a paragraph number, as in GetFirstCharInParagraph.
    const int32_t index = IndexArg(argc, argv, 0);
    IntFromView(vm, self, result,
                [&](DocumentView& view) { return index < 0 ? -1 : ToInt(view.GetParagraphLength(index)); });
}

} // namespace Lodestone::Fx::AS3::Classes::TextFieldMetrics

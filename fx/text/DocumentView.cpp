/*
 * Ties a styled text document to a buffer of laid-out lines and answers questions about size,
 * scrolling, selection and rendering. Changes to the text, formats or view flags go through
 * MarkRelayout, which only marks work as pending; getters, scroll setters and PrepareRender call
 * FormatIfNeeded first, so the layout is rebuilt when somebody needs it. The line buffer is shared
 * by layout, scrolling and drawing, and FormatCounter tells whether the cached vertical scroll
 * limit still holds. The selection lives as one entry in a range table that is relocated at render
 * time. After Close the text methods find no document and return early.
 */
#include "fx/text/DocumentView.h"

#include "fx/load/FontHandle.h"
#include "fx/text/HtmlImageTagInfo.h"
#include "kernel/WStringBuffer.h"
#include "render/Font.h"
#include "render/text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

// Both bounds are inclusive and lo must not exceed hi. A position equal to the text length
// therefore survives clamping to 0..len and means the end of the text.
int64_t ClampI64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// --- the document's notifications ---

void DocumentView::ViewText::OnTextInserting(uint64_t, uint64_t, const char*)
{
    // Close sets pView to null before it drops its reference, so a document that somebody else
    // still holds can go on changing without reaching the view.
    if (pView) pView->OnDocumentChanged(2);
}
void DocumentView::ViewText::OnTextInserting(uint64_t, uint64_t, const char16_t*)
{
    if (pView) pView->OnDocumentChanged(2);
}
void DocumentView::ViewText::OnTextRemoving(uint64_t, uint64_t)
{
    if (pView) pView->OnDocumentChanged(2);
}
void DocumentView::ViewText::OnParagraphRemoving(const Paragraph& paragraph)
{
    if (pView) pView->OnParagraphRemoved(paragraph);
}

// --- construction ---

DocumentView::DocumentView(TextAllocator* allocator, Fx::FontManagerBase* fontManager, Log* log)
    : pFontManager(fontManager), pLog(log)
{
    Filter.SetDefaultShadow();
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    // The document goes into the heap that GetAllocHeap reports for the view; if it reports none,
    // plain new is used.
    ViewText* text = heap ? new (heap) ViewText(this, allocator) : new ViewText(this, allocator);
    pDocument.Adopt(text);
}

// Resets pointer and size as well as freeing, so repeated calls are harmless. The destructor
// relies on this, since Close calls it again.
void DocumentView::FreeWorkingLine()
{
    if (pWorkingLine) Memory::Free(pWorkingLine);
    pWorkingLine = nullptr;
    WorkingLineSize = 0;
}

DocumentView::~DocumentView()
{
    // Close returns early when the document is already gone, so the working line is freed here
    // independently of it.
    FreeWorkingLine();
    Close();
    ClearImageSubstitutions();
    delete pHighlighter;
    pHighlighter = nullptr;
}

void DocumentView::Close()
{
    if (!pDocument) return;
    // Must come before the reference is dropped: notifications sent during or after the release
    // then find no view to call.
    pDocument->pView = nullptr;
    pDocument.Clear();
    pListener.Clear();
    // The editor may hold the view; take it out first so its release cannot reach back in.
    Ptr<TextEditorBase> editor = std::move(pEditor);
    editor.Clear();
    Lines.Flags |= LineBuffer::Flag_LayoutChanged;
    Lines.RemoveLines(0, Lines.GetLineCount());
    FreeWorkingLine();
}

void DocumentView::OnDocumentChanged(uint32_t flags)
{
    // Only bit 0x100 is examined here and becomes the argument of MarkRelayout. Replacing the
    // whole text passes 0x106 and so gives true; edits and appends pass 2 or 6, format changes
    // pass 1, and all of these give false.
    MarkRelayout((flags & 0x100) != 0);
}

void DocumentView::OnParagraphRemoved(const Paragraph& paragraph)
{
    const uint32_t id = paragraph.GetId();
    bool seen = false;
    for (uint32_t i = 0; i < Lines.GetLineCount(); ++i)
    {
        LineBuffer::Line* l = Lines.GetLine(i);
        if (l->GetParagraphId() == id)
        {
            // The line stays in the buffer until a later layout; -1 marks that it no longer refers
            // to a place in the text.
            l->SetTextPos(-1);
            seen = true;
        }
        else if (seen)
            break;
    }
    MarkRelayout(false);
}

// --- text ---

void DocumentView::SetText(const char* utf8, int64_t size)
{
    if (!pDocument) return;
    pDocument->SetText(utf8, size);
    OnDocumentChanged(0x106);
}

void DocumentView::SetText(const char16_t* text, int64_t count)
{
    if (!pDocument) return;
    pDocument->SetText(text, count);
    OnDocumentChanged(0x106);
}

// Appended text continues in the formats of the last existing character. With an empty document
// both format pointers stay null.
void DocumentView::AppendText(const char* utf8, int64_t size)
{
    if (!pDocument) return;
    TextFormat* tf = nullptr;
    ParagraphFormat* pf = nullptr;
    const uint64_t len = pDocument->GetLength();
    if (len > 0) pDocument->GetTextAndParagraphFormat(int64_t(len - 1), &tf, &pf);
    // Holds both formats while AppendString changes the document they were taken from.
    Ptr<TextFormat> keepText(tf);
    Ptr<ParagraphFormat> keepParagraph(pf);
    // Unlike the policy used by EditText, neither choice drops line breaks, even when the view is
    // not multiline.
    const auto policy =
        StateFlags & State_AppendCRLFAsOne ? StyledText::NewLine_CRLFAsOne : StyledText::NewLine_Each;
    pDocument->AppendString(utf8, size, policy, tf, pf);
    OnDocumentChanged(6);
}

void DocumentView::ParseHtml(const char* utf8, int64_t size, ArrayLH<Fx::HtmlImageTagInfo>* images,
                             bool condenseWhite, TextStyleSheet* styles, const TextFormat* baseText,
                             const ParagraphFormat* baseParagraph)
{
    if (!pDocument) return;
    // Clearing comes before the null check, so null input leaves an empty document instead of the
    // old text. A negative size means the input is zero-terminated and gets measured.
    pDocument->Clear();
    if (utf8)
        pDocument->ParseHtml(utf8, size < 0 ? std::strlen(utf8) : uint64_t(size), images, (Flags & View_Multiline) != 0,
                             condenseWhite, styles, baseText, baseParagraph);
    OnDocumentChanged(0x106);
}

void DocumentView::ParseHtml(const char16_t* text, int64_t count, ArrayLH<Fx::HtmlImageTagInfo>* images,
                             bool condenseWhite, TextStyleSheet* styles, const TextFormat* baseText,
                             const ParagraphFormat* baseParagraph)
{
    if (!pDocument) return;
    pDocument->Clear();
    if (text)
    {
        // A negative count makes the loop below measure up to the terminating zero unit; otherwise
        // the given count is used as it is.
        uint64_t n = count < 0 ? 0 : uint64_t(count);
        if (count < 0)
            while (text[n])
                ++n;
        pDocument->ParseHtml(text, n, images, (Flags & View_Multiline) != 0, condenseWhite, styles, baseText,
                             baseParagraph);
    }
    OnDocumentChanged(0x106);
}

// Differs from ParseHtml in keeping the existing text, passing no style sheet, and reporting 6
// instead of 0x106, so MarkRelayout gets false.
void DocumentView::AppendHtml(const char* utf8, int64_t size, bool condenseWhite,
                              ArrayLH<Fx::HtmlImageTagInfo>* images)
{
    if (!pDocument) return;
    if (utf8)
        pDocument->ParseHtml(utf8, size < 0 ? std::strlen(utf8) : uint64_t(size), images, (Flags & View_Multiline) != 0,
                             condenseWhite, nullptr);
    OnDocumentChanged(6);
}

void DocumentView::ReplaceText(const char16_t* text, int64_t start, int64_t end, int64_t count)
{
    if (!pDocument) return;
    // Here end is exclusive: 2 to 5 removes three units, after which the new text goes in at 2.
    // When end lies before start nothing is removed, yet the text is still inserted. Positions are
    // not clamped and MaxLength is not consulted, unlike in EditText.
    if (end >= start) pDocument->Remove(start, end - start);
    pDocument->InsertString(text, start, count, StyledText::NewLine_Each);
}

// A single-line view drops line breaks from inserted plain text, while a multiline view counts a
// CR LF pair as one break. The single-character edits in EditText do not use this policy.
uint64_t DocumentView::NewLinePolicyForEdit() const
{
    return Flags & View_Multiline ? StyledText::NewLine_CRLFAsOne : StyledText::NewLine_Drop;
}

// Returns how many units were inserted, or for a pure deletion how many were removed. Zero means
// the text did not change, though a backspace that strips a bullet or an indent also returns zero
// after changing the paragraph's format.
uint64_t DocumentView::EditText(EditKind kind, const EditRecord& r)
{
    if (!pDocument) return 0;
    ViewText& doc = *pDocument;
    const int64_t len = int64_t(doc.GetLength());
    // A MaxLength of zero means no limit; a huge bound stands in for it so that the same
    // arithmetic serves both cases.
    const int64_t max = MaxLength ? int64_t(MaxLength) : INT64_MAX / 4;
    const auto policy = StyledText::NewLinePolicy(NewLinePolicyForEdit());
    // Start and End may arrive in either order, as with a selection dragged backwards.
    const int64_t lo = std::min(r.Start, r.End), hi = std::max(r.Start, r.End);
    // Positions beyond the text act at its end.
    const int64_t clo = ClampI64(lo, 0, len), chi = ClampI64(hi, 0, len);
    uint64_t result = 0;
    switch (kind)
    {
    case Edit_InsertChar:
    {
        if (max < len + 1) return 0;
        const char16_t c[2] = {r.Char, 0};
        result = doc.InsertString(c, ClampI64(r.Start, 0, len), 1, StyledText::NewLine_Each);
        break;
    }
    case Edit_InsertText:
    {
        // Signed: a text already longer than a lowered max length gets nothing.
        int64_t count = r.Count;
        if (count < 0)
        {
            count = 0;
            if (r.Text)
                while (r.Text[count])
                    ++count;
        }
        // Cuts the text to the room left: with a limit of 10 and 8 units present, a text of 5
        // units gives its first 2.
        count = std::min(count, std::max<int64_t>(0, max - len));
        if (count == 0 || !r.Text) return 0;
        result = doc.InsertString(r.Text, ClampI64(r.Start, 0, len), count, policy);
        break;
    }
    case Edit_InsertStyled:
    {
        if (!r.Styled) return 0;
        const int64_t count = std::min(int64_t(r.Styled->GetLength()), std::max<int64_t>(0, max - len));
        if (count == 0) return 0;
        result = doc.InsertStyledText(*r.Styled, ClampI64(r.Start, 0, len), count);
        break;
    }
    case Edit_DeleteChar:
        // Rejected instead of clamped, because at the end of the text there is no character to
        // delete.
        if (r.Start < 0 || r.Start >= len) return 0;
        doc.Remove(r.Start, 1);
        result = 1;
        break;
    case Edit_DeleteRange:
        // A range wholly beyond the text collapses when clamped: 12 to 15 in a text of 10 becomes
        // 10 to 10, and nothing happens.
        if (chi <= clo) return 0;
        doc.Remove(clo, chi - clo);
        result = uint64_t(chi - clo);
        break;
    case Edit_ReplaceByChar:
    {
        // Checks the length after the swap. With a limit of 10 and a full text, replacing units 3
        // to 5 is allowed (10 - 2 + 1 = 9), while an empty range is refused (11).
        if (max < len + clo - chi + 1) return 0;
        const char16_t c[2] = {r.Char, 0};
        doc.InsertString(c, clo, 1, StyledText::NewLine_Each);
        // The new character went in at clo, so the old range now begins one unit later.
        if (chi > clo) doc.Remove(clo + 1, chi - clo);
        result = 1;
        break;
    }
    case Edit_ReplaceByText:
    case Edit_ReplaceByStyled:
    {
        int64_t count = 0;
        if (kind == Edit_ReplaceByText)
        {
            count = r.Count;
            if (count < 0)
            {
                count = 0;
                if (r.Text)
                    while (r.Text[count])
                        ++count;
            }
            if (!r.Text) count = 0;
        }
        else
            count = r.Styled ? int64_t(r.Styled->GetLength()) : 0;
        // The range about to go counts as free room. With a limit of 10, a length of 9 and 4 units
        // selected, up to 10 - (9 - 4) = 5 units fit.
        count = std::min(count, std::max<int64_t>(0, max - (len - (chi - clo))));
        uint64_t inserted = 0;
        if (count > 0)
            inserted = kind == Edit_ReplaceByText ? doc.InsertString(r.Text, clo, count, policy)
                                                  : doc.InsertStyledText(*r.Styled, clo, count);
        // Uses the count returned by the insertion, not the one requested, because the new-line
        // policy may drop units. The old range starts right after what really went in.
        if (chi > clo) doc.Remove(clo + int64_t(inserted), chi - clo);
        if (inserted == 0 && chi == clo) return 0;
        // When nothing was inserted this was a plain deletion, so the removed length is reported.
        result = inserted ? inserted : uint64_t(chi - clo);
        break;
    }
    case Edit_Backspace:
    {
        const int64_t pos = ClampI64(r.Start, 0, len);
        uint64_t off = 0;
        const int64_t pi = doc.FindParagraph(pos, &off);
        // At the start of a paragraph, backspace undoes its formatting before touching text. A
        // paragraph with both a bullet and an indent loses the bullet on the first press and the
        // indents on the second; the third removes the unit before it, if there is one. This also
        // works at position 0.
        if (pi >= 0 && off == 0)
        {
            Paragraph* p = doc.GetParagraph(uint64_t(pi));
            ParagraphFormat* pf = p->GetFormat();
            if (pf && (pf->IsBullet() || pf->GetBlockIndent() != 0 || pf->GetIndent() != 0))
            {
                // The change is made on a copy, which leaves the format object the paragraph
                // currently points to untouched.
                ParagraphFormat changed(*pf);
                if (pf->IsBullet())
                    changed.SetBullet(false);
                else
                {
                    changed.SetBlockIndent(0);
                    changed.SetIndent(0);
                }
                p->SetParagraphFormat(doc.GetAllocator(), &changed);
                p->Touch();
                // No text is inserted or removed on this path, so the text notifications cannot be
                // relied on to mark the view.
                OnDocumentChanged(2);
                return 0;
            }
        }
        if (pos <= 0) return 0;
        // The removal's own notification marks the view.
        doc.Remove(pos - 1, 1);
        return 1;
    }
    default:
        return 0;
    }
    OnDocumentChanged(2);
    return result;
}

void DocumentView::SetTextFormat(TextFormat* format, int64_t start, int64_t end)
{
    // Placed before the document check, so the bit is cleared even when there is no document to
    // format.
    StateFlags &= uint8_t(~State_Reported);
    if (!pDocument) return;
    pDocument->SetTextFormat(format, start, end);
    OnDocumentChanged(1);
}

void DocumentView::SetParagraphFormat(ParagraphFormat* format, int64_t start, int64_t end)
{
    if (!pDocument) return;
    pDocument->SetParagraphFormat(format, start, end);
    OnDocumentChanged(1);
}

void DocumentView::TakeDefaultFormatsAt(int64_t pos)
{
    if (!pDocument) return;
    uint64_t off = 0;
    const int64_t pi = pDocument->FindParagraph(pos, &off);
    if (pi < 0) return;
    TextFormat* tf = nullptr;
    ParagraphFormat* pf = nullptr;
    // Takes the formats of the character before pos, so new text carries on its style. At a
    // paragraph start (off is 0) that character belongs to the previous paragraph, so the one at
    // pos is used instead.
    pDocument->GetTextAndParagraphFormat(off == 0 ? pos : pos - 1, &tf, &pf);
    if (tf) pDocument->SetDefaultTextFormat(tf);
    if (pf) pDocument->SetDefaultParagraphFormat(pf);
}

void DocumentView::GetText(WStringBuffer* out) const
{
    if (pDocument)
        pDocument->GetText(out);
    else
        (void)out->Resize(0); // emptying never allocates
}

// --- flags and geometry ---

void DocumentView::SetViewFlag(uint8_t flag)
{
    // Tested before the bit is set: turning on a flag that is already on asks for no new layout.
    // ClearWordWrap follows the same order.
    if (!(Flags & flag)) MarkRelayout(true);
    Flags |= flag;
}

void DocumentView::ClearWordWrap()
{
    if (Flags & View_WordWrap) MarkRelayout(true);
    Flags &= uint8_t(~View_WordWrap);
}

// Returns true just when Format ran. A false result can still have pulled back the horizontal
// offset and called the listener.
bool DocumentView::FormatIfNeeded()
{
    if (!IsFormatPending())
    {
        // The horizontal range also depends on the editor (its room to type past the end), which
        // can go read-only or away without a new layout.
        const int32_t maxH = MaxHScrollNow();
        if (Lines.HScrollOffset > maxH)
        {
            Lines.SetHScrollOffset(maxH);
            Lines.Flags |= LineBuffer::Flag_LayoutChanged;
            if (pListener) pListener->OnHScrollChanged(this, maxH);
        }
        return false;
    }
    Format();
    return true;
}

// Works from the corrected rectangle and moves each side inwards: with an inset of 2, a span of 0
// to 100 becomes 2 to 98. ViewRect itself keeps the values the caller gave.
void DocumentView::SetInsetRect()
{
    const RectF r = SaneRect(ViewRect);
    Lines.ViewLeft = r.x1 + float(ViewInset);
    Lines.ViewTop = r.y1 + float(ViewInset);
    Lines.ViewRight = r.x2 - float(ViewInset);
    Lines.ViewBottom = r.y2 - float(ViewInset);
}

void DocumentView::SetViewRect(const RectF& rect, int reformatMode)
{
    if (rect.x1 == ViewRect.x1 && rect.y1 == ViewRect.y1 && rect.x2 == ViewRect.x2 && rect.y2 == ViewRect.y2)
        return;
    // The old size has to be read before ViewRect is overwritten, since the tests below compare
    // both.
    const RectF old = SaneRect(ViewRect);
    ViewRect = rect;
    SetInsetRect();
    // In other modes the new rectangle is stored without a relayout request or a scroll check.
    if (reformatMode != 1) return;
    const RectF now = SaneRect(rect);
    const float oldW = old.x2 - old.x1, newW = now.x2 - now.x1;
    const float oldH = old.y2 - old.y1, newH = now.y2 - now.y1;
    // Compares whole units: going from 100.2 to 100.9 is no change of width, while 100.9 to 101.0
    // is.
    const bool widthChanged = int64_t(oldW) != int64_t(newW);
    const bool allVisible = (Lines.Flags & LineBuffer::Flag_FitsView) != 0;
    // Alignment matters only when the width changed, so paragraphs are scanned just in that case,
    // up to the first one that is not left-aligned.
    bool anyAligned = false;
    if (widthChanged && pDocument)
        for (uint64_t i = 0; i < pDocument->GetParagraphCount() && !anyAligned; ++i)
        {
            const ParagraphFormat* pf = pDocument->GetParagraph(i)->GetFormat();
            anyAligned = pf && pf->GetAlignment() != ParagraphFormat::Align_Left;
        }
    const uint8_t va = GetVerticalAlignment();
    // Lists the cases where existing line positions cannot be kept. Auto-fit and vertical
    // alignments 2 and 3 force a layout for whatever change of rectangle, even a mere move; the
    // others depend on the width changing or on the view shrinking while everything was visible.
    const bool relayout = GetAutoFitMode() != 0 || (widthChanged && (Flags & View_WordWrap)) ||
                          (newW < oldW && allVisible) || (widthChanged && GetAutoSizeAlignment() != 0) ||
                          (widthChanged && anyAligned) || (newH < oldH && allVisible) || va == 2 || va == 3;
    if (relayout)
    {
        MarkRelayout(true);
        return;
    }
    // The visible height may differ although no layout runs. Advancing the counter makes
    // GetMaxVScroll below recompute its cached limit, so this must come first.
    ++FormatCounter;
    // Passing the current offset back in looks pointless but clamps it to the new range and tells
    // the listener if it moved.
    SetHScrollOffset(Lines.HScrollOffset);
    const uint32_t maxV = GetMaxVScroll();
    if (Lines.FirstVisibleLine > maxV)
    {
        Lines.SetFirstVisibleLine(maxV);
        if (pListener) pListener->OnVScrollChanged(this, maxV);
    }
    Lines.Flags |= LineBuffer::Flag_LayoutChanged;
}

// The pending layout runs before anything is read, here and in the getters below, so results
// belong to the current text.
RectF DocumentView::GetViewRect()
{
    FormatIfNeeded();
    return ViewRect;
}

float DocumentView::GetTextWidth()
{
    FormatIfNeeded();
    return float(TextWidth);
}

float DocumentView::GetTextHeight()
{
    FormatIfNeeded();
    return float(TextHeight);
}

uint32_t DocumentView::GetLinesCount()
{
    FormatIfNeeded();
    return Lines.GetLineCount();
}

int32_t DocumentView::GetHScrollOffset()
{
    FormatIfNeeded();
    return Lines.HScrollOffset;
}

int32_t DocumentView::GetMaxHScroll()
{
    FormatIfNeeded();
    return MaxHScrollNow();
}

bool DocumentView::SetHScrollOffset(int64_t offset)
{
    FormatIfNeeded();
    // Clamped in 64 bits before narrowing, so a huge request cannot wrap round. At the limit a
    // further request clamps to the current offset, and the method returns false without calling
    // the listener.
    const int32_t v = int32_t(ClampI64(offset, 0, GetMaxHScroll()));
    if (v == Lines.HScrollOffset) return false;
    Lines.SetHScrollOffset(v);
    Lines.Flags |= LineBuffer::Flag_LayoutChanged;
    if (pListener) pListener->OnHScrollChanged(this, v);
    return true;
}

uint32_t DocumentView::GetVScrollOffset()
{
    FormatIfNeeded();
    return Lines.FirstVisibleLine;
}

bool DocumentView::SetVScrollOffset(int64_t line)
{
    // The offset is a line index, not a distance. GetMaxVScroll brings the layout up to date, so
    // no separate FormatIfNeeded is needed.
    const uint32_t v = uint32_t(ClampI64(line, 0, GetMaxVScroll()));
    if (v == Lines.FirstVisibleLine) return false;
    Lines.SetFirstVisibleLine(v);
    if (pListener) pListener->OnVScrollChanged(this, v);
    return true;
}

uint32_t DocumentView::ComputeMaxVScroll()
{
    const uint32_t n = Lines.GetLineCount();
    if (n == 0) return 0;
    uint32_t last = n - 1;
    uint32_t count = 0;
    // An empty last line need not be scrolled into view unless an editor can work there. It is
    // counted as already shown, and the line before it takes its place as the bottom one.
    if (!HasEditableEditor() && Lines.GetLine(last)->GetTextLength() == 0 && last > 0)
    {
        --last;
        count = 1;
    }
    const int64_t visibleH = int64_t(Lines.ViewBottom - Lines.ViewTop);
    const LineBuffer::Line* l = Lines.GetLine(last);
    const int64_t threshold = int64_t(l->GetY()) + l->GetHeight() - visibleH;
    for (int64_t i = last; i >= 0; --i)
    {
        // The last line is counted even if it is taller than the view, which keeps the result at n
        // - 1 or less.
        if (uint32_t(i) != last && Lines.GetLine(uint32_t(i))->GetY() < threshold) break;
        ++count;
    }
    return count >= n ? 0 : n - count;
}

uint32_t DocumentView::GetMaxVScroll()
{
    FormatIfNeeded();
    // The cache holds while FormatCounter stands still. Code that alters the visible height
    // without a layout must advance the counter, as SetViewRect does.
    if (FormatCounter == CachedAtCounter) return CachedMaxVScroll;
    CachedMaxVScroll = ComputeMaxVScroll();
    CachedAtCounter = FormatCounter;
    return CachedMaxVScroll;
}

uint32_t DocumentView::GetBottomVScroll()
{
    FormatIfNeeded();
    return GetBottomVScrollNow();
}

bool DocumentView::SetBottomVScroll(int64_t line)
{
    FormatIfNeeded();
    const uint32_t n = Lines.GetLineCount();
    if (n == 0) return false;
    const uint32_t bottom = uint32_t(ClampI64(line, 0, n - 1));
    const LineBuffer::Line* b = Lines.GetLine(bottom);
    const int64_t visibleH = int64_t(Lines.ViewBottom - Lines.ViewTop);
    const int64_t limit = int64_t(b->GetY()) + b->GetHeight() + std::max(0, b->GetRawLeading()) - visibleH;
    uint32_t top = bottom;
    for (int64_t i = bottom; i >= 0 && Lines.GetLine(uint32_t(i))->GetY() >= limit; --i)
        top = uint32_t(i);
    // Near the end of the text the ordinary scroll limit still applies.
    const uint32_t v = std::min(top, GetMaxVScroll());
    if (v == Lines.FirstVisibleLine) return false;
    Lines.SetFirstVisibleLine(v);
    if (pListener) pListener->OnVScrollChanged(this, v);
    return true;
}

// --- selection ---

RangeTable* DocumentView::GetHighlighter()
{
    if (!pHighlighter)
    {
        // Allocation failure gives null instead of an exception, so callers have to check the
        // result.
        pHighlighter = new (std::nothrow) RangeTable;
        if (!pHighlighter) return nullptr;
        // The table starts with one empty selection range, opaque white on black. SetSelection and
        // the colour setters look it up by id and alter it in place.
        RangeDesc d;
        d.Id = SelectionHighlightId;
        d.Start = 0;
        d.Length = 0;
        d.BackgroundColor = 0xFF000000u;
        d.TextColor = 0xFFFFFFFFu;
        d.Flags = RangeDesc::Flag_BackgroundColor | RangeDesc::Flag_TextColor;
        pHighlighter->Insert(d);
    }
    return pHighlighter;
}

RangeTable* DocumentView::UpdateHighlight()
{
    RangeTable* t = GetHighlighter();
    // Clearing PositionsCurrent makes the next PrepareRender relocate the ranges.
    if (t && !(StateFlags & State_NoHighlight)) t->PositionsCurrent = 0;
    return t;
}

void DocumentView::SetSelection(int64_t start, int64_t end, bool updateHighlight)
{
    // The ends are stored as given, so their order is kept, and this happens even when no
    // highlight is shown. The highlight gets an ordered range: 8 and 3 become start 3, length 5.
    SelectionStart = start;
    SelectionEnd = end;
    if (!updateHighlight || (StateFlags & State_NoHighlight)) return;
    RangeTable* t = GetHighlighter();
    if (!t) return;
    RangeDesc* d = t->FindById(SelectionHighlightId);
    if (!d) return;
    const int64_t lo = std::max<int64_t>(0, std::min(start, end));
    const int64_t hi = std::max<int64_t>(0, std::max(start, end));
    if (d->Start == uint64_t(lo) && d->Length == uint64_t(hi - lo)) return;
    d->Start = uint64_t(lo);
    d->Length = uint64_t(hi - lo);
    d->AdjustedStart = d->Start;
    d->AdjustedLength = d->Length;
    t->PositionsCurrent = 0;
}

void DocumentView::SetSelectionBackgroundColor(uint32_t argb)
{
    if (StateFlags & State_NoHighlight) return;
    RangeTable* t = GetHighlighter();
    RangeDesc* d = t ? t->FindById(SelectionHighlightId) : nullptr;
    // The flag is tested along with the colour: an entry with the right colour but the flag off
    // still has to be updated.
    if (!d || (d->BackgroundColor == argb && (d->Flags & RangeDesc::Flag_BackgroundColor))) return;
    d->BackgroundColor = argb;
    d->Flags |= RangeDesc::Flag_BackgroundColor;
    t->PositionsCurrent = 0;
}

void DocumentView::SetSelectionTextColor(uint32_t argb)
{
    if (StateFlags & State_NoHighlight) return;
    RangeTable* t = GetHighlighter();
    RangeDesc* d = t ? t->FindById(SelectionHighlightId) : nullptr;
    if (!d || (d->TextColor == argb && (d->Flags & RangeDesc::Flag_TextColor))) return;
    d->TextColor = argb;
    d->Flags |= RangeDesc::Flag_TextColor;
    t->PositionsCurrent = 0;
}

// --- image substitutions ---

namespace
{

// <0: text sorts before key; 0: text begins with key; >0: after.
int CompareKey(const char16_t* text, uint64_t length, const DocumentView::ImageSubstitution& e)
{
    for (uint32_t i = 0; i < e.KeyLength; ++i)
    {
        if (i >= length) return -1;
        if (text[i] != e.Key[i]) return text[i] < e.Key[i] ? -1 : 1;
    }
    // Reached also when the text is longer than the key, so zero means only that the key begins
    // the text. LowerBoundSubstitution compares lengths as well to get an exact match.
    return 0;
}

} // namespace

uint64_t DocumentView::LowerBoundSubstitution(const char16_t* text, uint64_t length, bool* equal) const
{
    // Plain code-unit order, a prefix first: where a key of exactly these units goes.
    uint64_t lo = 0, hi = ImageSubstitutions.GetSize();
    // Finds the first entry that does not sort before the text. With keys ":" and ":)", looking up
    // ":(" gives index 1 with equal false, which is where it would be inserted. The result equals
    // the array size when every key sorts earlier.
    while (lo < hi)
    {
        const uint64_t mid = (lo + hi) / 2;
        const ImageSubstitution& e = ImageSubstitutions[mid];
        int c = 0;
        for (uint64_t i = 0;; ++i)
        {
            if (i == length || i == e.KeyLength)
            {
                c = i == length ? (i == e.KeyLength ? 0 : -1) : 1;
                break;
            }
            if (text[i] != e.Key[i])
            {
                c = text[i] < e.Key[i] ? -1 : 1;
                break;
            }
        }
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *equal = lo < ImageSubstitutions.GetSize() && ImageSubstitutions[lo].KeyLength == length &&
             CompareKey(text, length, ImageSubstitutions[lo]) == 0;
    return lo;
}

const DocumentView::ImageSubstitution* DocumentView::FindShortestKey(const char16_t* text, uint64_t length) const
{
    // Keys that begin the text need not be neighbours in key order (":" and ":)" around ":("), so
    // each length is looked up on its own; the shortest wins.
    const uint64_t most = std::min<uint64_t>(length, MaxSubstitutionKey);
    for (uint64_t k = 1; k <= most; ++k)
    {
        bool equal = false;
        const uint64_t at = LowerBoundSubstitution(text, k, &equal);
        // Points into the array itself, so the result must not be kept across adding or removing
        // entries.
        if (equal) return &ImageSubstitutions[at];
    }
    return nullptr;
}

bool DocumentView::AddImageSubstitution(const ImageSubstitution& entry)
{
    if (entry.KeyLength == 0 || entry.KeyLength > MaxSubstitutionKey) return false;
    // Refuses a key that an existing key begins or equals, since the shortest match wins and the
    // new one could not be found. Once ":" is present, ":)" is rejected; in the other order both
    // are accepted and ":" then takes precedence.
    if (FindShortestKey(entry.Key, entry.KeyLength)) return false;
    bool equal = false;
    const uint64_t at = LowerBoundSubstitution(entry.Key, entry.KeyLength, &equal);
    const uint64_t n = ImageSubstitutions.GetSize();
    if (!ImageSubstitutions.Resize(n + 1)) return false;
    // Runs from the new last slot downwards so that each entry is copied before its place is
    // overwritten.
    for (uint64_t i = n; i > at; --i)
        ImageSubstitutions[i] = ImageSubstitutions[i - 1];
    ImageSubstitution& e = ImageSubstitutions[at];
    e = entry;
    // KeyLength may equal MaxSubstitutionKey, so the Key array needs one unit more than that for
    // this terminator.
    e.Key[entry.KeyLength] = 0;
    MarkRelayout(true);
    return true;
}

void DocumentView::RemoveImageSubstitution(const ImageDesc* image)
{
    // Goes backwards so that RemoveAt does not shift entries still to be visited. One image can be
    // registered under several keys, so the loop does not stop at the first match.
    for (uint64_t i = ImageSubstitutions.GetSize(); i-- > 0;)
        if (ImageSubstitutions[i].pImage.GetPtr() == image) ImageSubstitutions.RemoveAt(i);
    MarkRelayout(true);
}

void DocumentView::ClearImageSubstitutions()
{
    if (ImageSubstitutions.GetSize()) MarkRelayout(true);
    ImageSubstitutions.Resize(0);
}

// Looks only at the start of the text: ":) hi" matches the key ":)" and reports length 2.
// keyLength is written only on a match, so callers must test the returned pointer first.
ImageDesc* DocumentView::FindImageSubstitution(const char16_t* text, uint64_t length, uint32_t* keyLength) const
{
    if (ImageSubstitutions.GetSize() == 0 || !text) return nullptr;
    const ImageSubstitution* e = FindShortestKey(text, length);
    if (!e) return nullptr;
    if (keyLength) *keyLength = e->KeyLength;
    return e->pImage.GetPtr();
}

// --- rendering ---

uint32_t DocumentView::GetDisplayFlags() const
{
    uint32_t f = 0;
    if (Flags & View_DisplayA) f |= 0x0001;
    if (Flags & View_DisplayB) f |= 0x0002;
    // Overrides the two display bits set above: with both on, 0x0003 becomes 0x0101.
    if (StateFlags & State_SmallTextFont)
        f = (f | 0x0100 | 0x0001) & ~uint32_t(0x0006);
    else
        f &= ~uint32_t(0x0100);
    if (DisplayOptions & Display_Option1) f |= 0x0008;
    if (DisplayOptions & Display_Option2) f |= 0x0010;
    float scale = DisplayScale;
    // Written as a negated comparison so that NaN, like a negative scale, becomes zero before the
    // conversion to an integer.
    if (!(scale >= 0.0f)) scale = 0.0f;
    // Fractions are cut off and the scale is held to 0..15 in bits 12 to 15: 2.7 gives 0x2000.
    f |= (uint32_t(std::min(scale, 15.0f)) & 0xF) << 12;
    if (DisplayOptions & Display_Option8) f |= 0x0400;
    return f;
}

// Without a builder it still runs the pending layout and relocates the highlight, then returns the
// display flags.
uint32_t DocumentView::PrepareRender(TextLayoutBuilder* data)
{
    FormatIfNeeded();
    if (!(StateFlags & State_NoHighlight) && pHighlighter && !pHighlighter->PositionsCurrent)
    {
        // Ranges are relocated against the editor's composition string, if there is an editor.
        // This has to precede CreateVisibleLayout, which reads the table.
        pHighlighter->Relocate(pEditor ? pEditor->GetCompositionString() : nullptr);
        pHighlighter->PositionsCurrent = 1;
    }
    const uint32_t flags = GetDisplayFlags();
    TextLayoutParams params;
    Filter.ToLayoutParams(&params);
    // The glyphs are sized, snapped and fitted by these flags; the shadow block keeps the sizing
    // and fitting requests as well.
    params.GlyphParams.KeyFlags = uint16_t(params.GlyphParams.KeyFlags | flags);
    params.ShadowParams.KeyFlags = uint16_t(params.ShadowParams.KeyFlags | (flags & 0x3));
    if (data)
    {
        Lines.CreateVisibleLayout(data, StateFlags & State_NoHighlight ? nullptr : pHighlighter, params);
        // The top byte is the alpha value: if either colour is not fully transparent, both are
        // passed on.
        if ((BackgroundColor >> 24) || (BorderColor >> 24)) data->SetBackground(BackgroundColor, BorderColor);
        if (pEditor) pEditor->DrawCursor(data);
        data->Bounds = ViewRect;
    }
    return flags;
}

} // namespace Lodestone::Render::Text

namespace Lodestone::Render::Text
{

// Writes a summary row, then two rows for each line: its measurements and its glyphs. A glyph of
// index 36 with advance 7.5 and size 12 that covers two characters appears as 36:7.5:12*2; a dash
// stands for no glyph, and remaining flags follow a slash in hexadecimal.
std::string DocumentView::Dump()
{
    FormatIfNeeded();
    std::string out;
    char buf[200];
    std::snprintf(buf, sizeof buf, "text %ux%u lines %u first %u hscroll %d\n", TextWidth, TextHeight,
                  Lines.GetLineCount(), Lines.FirstVisibleLine, int(Lines.HScrollOffset));
    out += buf;
    for (uint32_t i = 0; i < Lines.GetLineCount(); ++i)
    {
        const LineBuffer::Line* l = Lines.GetLine(i);
        uint32_t word0;
        // Reads the alignment bits from the first four bytes of the line, so the word holding them
        // must stay at the very start of LineBuffer::Line. Copying with memcpy avoids an aliasing
        // violation.
        std::memcpy(&word0, l, 4);
        const uint32_t align = (word0 >> LineBuffer::Line::AlignShift) & 3;
        std::snprintf(buf, sizeof buf, "%u: pos %lld len %u x %d y %d w %d h %d base %u lead %d%s%s\n", i,
                      (long long)l->GetTextPos(), l->GetTextLength(), l->GetX(), l->GetY(), l->GetWidth(),
                      l->GetHeight(), unsigned(l->GetBaselineRaw()), l->GetRawLeading(), l->IsShort() ? "" : " long",
                      align == 1 ? " right" : align == 2 ? " centre" : "");
        out += buf;
        const GlyphEntry* g = l->GetGlyphs();
        out += "  ";
        for (uint32_t k = 0; k < l->GetGlyphCount(); ++k)
        {
            const GlyphEntry& e = g[k];
            if (e.Index == GlyphEntry::NoGlyph)
                std::snprintf(buf, sizeof buf, "%s-", k ? " " : "");
            else
                std::snprintf(buf, sizeof buf, "%s%u", k ? " " : "", unsigned(e.Index));
            out += buf;
            std::snprintf(buf, sizeof buf, ":%g:%g", double(e.GetAdvance()), double(e.GetFontSize()));
            out += buf;
            if (e.GetCharCount() != 1)
            {
                std::snprintf(buf, sizeof buf, "*%u", e.GetCharCount());
                out += buf;
            }
            const uint16_t shown = uint16_t(e.Flags & ~(GlyphEntry::Flag_NegativeAdvance | GlyphEntry::Flag_SizeSixteenths));
            if (shown)
            {
                std::snprintf(buf, sizeof buf, "/%x", unsigned(shown));
                out += buf;
            }
        }
        out += "\n";
    }
    return out;
}

} // namespace Lodestone::Render::Text

/*
 * Keeps sorted ranges of values, and drives an editable text view: cursor, blinking, selection,
 * keys, mouse, clipboard and the filter for allowed characters. Cursor and selection count
 * document characters, while the view's lines also contain a pending composition string, so
 * positions are converted on the way in and out. Typing, deleting and pasting go through the
 * view's EditText; the cursor then moves through SetCursorPos, which clamps, scrolls, sets the
 * selection and notifies the listener. DrawCursor and Advance work from the state this leaves
 * behind.
 */
#include "fx/text/TextEditor.h"

#include "kernel/CharClass.h"
#include "kernel/Timer.h"
#include "kernel/UTF8Util.h"
#include "kernel/WStringBuffer.h"
#include "render/text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Lodestone
{

// Binary search for the first range that ends after value, or the size when there is none. It
// relies on the ranges being sorted and disjoint. With [0,5) and [10,20), value 5 gives index 1,
// because ends are exclusive, and 20 gives 2.
uint64_t RangeDataArray::LowerBound(int64_t value) const
{
    uint64_t lo = 0, hi = Ranges.GetSize();
    while (lo < hi)
    {
        const uint64_t mid = (lo + hi) / 2;
        if (Ranges[mid].End() <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// For a value in a gap LowerBound lands on the next range, so its start must be checked as well:
// with [0,5) and [10,20), value 7 finds index 1, which starts at 10, and the answer is -1.
int64_t RangeDataArray::FindRangeIndex(int64_t value) const
{
    const uint64_t i = LowerBound(value);
    return i < Ranges.GetSize() && Ranges[i].Start <= value ? int64_t(i) : -1;
}

// Opens a slot by shifting the tail up by one. Order and overlap are not checked here; the caller
// picks an index that keeps the list sorted. An index past the end appends.
bool RangeDataArray::InsertRangeAt(uint64_t index, const Range& range)
{
    const uint64_t n = Ranges.GetSize();
    if (index > n) index = n;
    if (!Ranges.Resize(n + 1)) return false;
    std::memmove(&Ranges[0] + index + 1, &Ranges[0] + index, size_t(n - index) * sizeof(Range));
    Ranges[index] = range;
    return true;
}

void RangeDataArray::RemoveRangeAt(uint64_t index)
{
    if (index < Ranges.GetSize()) Ranges.RemoveAt(index);
}

// Cuts [start, start + length) out of the list, trimming or splitting the ranges that cross its
// edges. The index advances only past ranges that are kept, since a removal moves the next range
// into the same slot. Only a split needs memory.
bool RangeDataArray::ClearRange(int64_t start, uint64_t length)
{
    if (length == 0) return true;
    const int64_t end = start + int64_t(length);
    uint64_t i = LowerBound(start);
    while (i < Ranges.GetSize() && Ranges[i].Start < end)
    {
        Range& r = Ranges[i];
        const int64_t a = r.Start, b = r.End();
        // The hole lies strictly inside one range: clearing [3,5) from [0,10) leaves [0,3) and
        // [5,10) with the same data. Ranges are disjoint, so no other one can overlap and the loop
        // can end. The reference r must not be used after the insertion, which may move the
        // storage.
        if (a < start && b > end)
        {
            r.Length = uint64_t(start - a);
            return InsertRangeAt(i + 1, {end, uint64_t(b - end), r.Data});
        }
        if (a < start)
        {
            r.Length = uint64_t(start - a);
            ++i;
        }
        else if (b > end)
        {
            r.Start = end;
            r.Length = uint64_t(b - end);
            ++i;
        }
        else
            RemoveRangeAt(i);
    }
    return true;
}

// Clears the target first so that the new range overlaps nothing, then joins it with touching
// neighbours that carry equal data. Setting [5,10) beside [0,5) with the same data leaves the
// single range [0,10).
bool RangeDataArray::SetRange(int64_t start, uint64_t length, uint64_t data)
{
    if (length == 0) return true;
    if (!ClearRange(start, length)) return false;
    uint64_t i = LowerBound(start);
    if (!InsertRangeAt(i, {start, length, data})) return false;
    // The right neighbour is merged first: removing i + 1 leaves index i valid for the merge to
    // the left.
    if (i + 1 < Ranges.GetSize() && Ranges[i + 1].Start == Ranges[i].End() && Ranges[i + 1].Data == data)
    {
        Ranges[i].Length += Ranges[i + 1].Length;
        RemoveRangeAt(i + 1);
    }
    if (i > 0 && Ranges[i - 1].End() == start && Ranges[i - 1].Data == data)
    {
        Ranges[i - 1].Length += Ranges[i].Length;
        RemoveRangeAt(i);
    }
    return true;
}

} // namespace Lodestone

namespace Lodestone::Render::Text
{

namespace
{

// Used when no clock was set. The cast lets the value wrap around, which the unsigned subtraction
// in OnMouseDown tolerates.
uint32_t DefaultClock(void*)
{
    return uint32_t(Timer::GetTicks() / 1000);
}

} // namespace

// A null view is accepted; the editor then has length 0, and its input handlers return early.
TextEditor::TextEditor(DocumentView* view) : pView(view)
{
    if (view) view->SetEditor(this);
}

TextEditor::~TextEditor()
{
    ClearRestrict();
}

uint64_t TextEditor::TextLength() const
{
    return pView && pView->GetDocument() ? pView->GetDocument()->GetLength() : 0;
}

// With a composition of two units at 3, document position 3 stays 3 and 4 becomes 6. The position
// at the composition's start maps in front of it; DocToViewPosInclusive maps the same position
// behind it, to 5.
uint64_t TextEditor::DocToViewPos(uint64_t pos) const
{
    return HasCompositionString() && pos > pComposition->Start ? pos + pComposition->Text.size() : pos;
}

uint64_t TextEditor::DocToViewPosInclusive(uint64_t pos) const
{
    return HasCompositionString() && pos >= pComposition->Start ? pos + pComposition->Text.size() : pos;
}

// The reverse of DocToViewPos. Positions inside the composition have no counterpart in the
// document and fall back to its start: with two units at 3, view positions 4 and 5 give 3, and 6
// gives 4.
uint64_t TextEditor::ViewToDocPos(uint64_t pos) const
{
    if (!HasCompositionString() || pos <= pComposition->Start) return pos;
    const uint64_t end = pComposition->Start + pComposition->Text.size();
    return pos < end ? pComposition->Start : pos - pComposition->Text.size();
}

// Slot 9 reports changed text and slot 10 a moved cursor; other slots are ignored. The result is
// true with or without a listener.
bool TextEditor::Notify(int slot)
{
    DocumentView::ViewListener* l = pView ? pView->GetListener() : nullptr;
    if (!l) return true;
    switch (slot)
    {
    case 9: l->OnEditorTextChanged(pView.GetPtr()); break;
    case 10: l->OnEditorCursorMoved(pView.GetPtr()); break;
    default: break;
    }
    return true;
}

// Orders the two ends and clamps them to the text, so callers may use lo and hi directly even when
// the selection was made backwards. Negative ends become 0. False means an empty selection. The
// view must not be null here.
bool TextEditor::SelectionRange(int64_t* lo, int64_t* hi) const
{
    const int64_t a = pView->GetSelectionStart(), b = pView->GetSelectionEnd();
    *lo = std::max<int64_t>(0, std::min(a, b));
    *hi = std::max<int64_t>(0, std::max(a, b));
    const int64_t len = int64_t(TextLength());
    *lo = std::min(*lo, len);
    *hi = std::min(*hi, len);
    return *hi > *lo;
}

// --- cursor ---

void TextEditor::SetShown(bool shown)
{
    const bool was = (Flags & Editor_CursorShown) != 0;
    if (shown)
        Flags |= Editor_CursorShown;
    else
        Flags = uint16_t(Flags & ~Editor_CursorShown);
    // Only a real change reaches the highlighter and the listener, so ResetBlink can call this on
    // every cursor move.
    if (was != shown)
    {
        UpdateWideCursor();
        if (pView && pView->GetListener()) pView->GetListener()->OnEditorCursorBlink(pView.GetPtr(), shown);
    }
}

// Restarts the blink period. A read-only field hides the cursor whatever show says. With hold,
// Advance skips its next toggle, so the cursor keeps its state for one more period.
void TextEditor::ResetBlink(bool show, bool hold)
{
    SetShown(show && !IsReadOnly());
    BlinkTime = 0;
    if (hold) Flags |= Editor_HoldBlink;
}

// The wide cursor is not drawn but kept as a highlight range, white on black, under a reserved id.
// Hiding it sets the length to 0 and leaves the range in the table, so blinking does not insert
// and remove entries.
void TextEditor::UpdateWideCursor()
{
    if (!(Flags & Editor_WideCursor) || !pView) return;
    RangeTable* t = pView->GetHighlighter();
    if (!t) return;
    RangeDesc* d = t->FindById(WideCursorHighlightId);
    if (!d)
    {
        RangeDesc n;
        n.Id = WideCursorHighlightId;
        n.BackgroundColor = 0xFF000000u;
        n.TextColor = 0xFFFFFFFFu;
        n.Flags = RangeDesc::Flag_BackgroundColor | RangeDesc::Flag_TextColor;
        n.Start = 0;
        n.Length = 0;
        d = t->Insert(n);
        if (!d) return;
    }
    const uint64_t start = uint64_t(std::max<int64_t>(0, CursorPos));
    const uint64_t length = (Flags & Editor_CursorShown) ? 1 : 0;
    // Leaves before UpdateHighlight when nothing moved; this method also runs on each DrawCursor
    // in wide mode.
    if (d->Start == start && d->Length == length) return;
    d->Start = d->AdjustedStart = start;
    d->Length = d->AdjustedLength = length;
    pView->UpdateHighlight();
}

void TextEditor::SetCursorPos(int64_t pos, bool extend)
{
    if (!pView) return;
    // Kept before CursorPos is overwritten, because a selection that starts with this move is
    // anchored where the cursor was.
    const int64_t from = CursorPos;
    // Every negative position means "no position".
    if (pos < 0) pos = -1;
    if (pos >= 0)
    {
        ResetBlink(true, false);
        const int64_t len = int64_t(TextLength());
        pos = std::min(pos, len);
        // An image standing for a text key is one stop for the cursor.
        if (pView->GetImageSubstitutionCount())
        {
            // Finds the glyph that stands for several characters and pushes a position inside it
            // to one of its edges, by direction of travel. For a glyph covering 4 to 6, moving
            // right from 4 to 5 lands on 7, and moving left from 7 to 6 lands on 4.
            const LinePosition at = pView->Lines.FindLineByTextPos(uint64_t(pos));
            if (at.pBuffer)
            {
                const LineBuffer::Line* l = pView->Lines.GetLine(at.LineIndex);
                int64_t c = l->GetTextPos();
                const GlyphEntry* g = l->GetGlyphs();
                for (uint32_t i = 0; i < l->GetGlyphCount(); ++i)
                {
                    const int64_t cc = g[i].GetCharCount();
                    if (cc > 1 && pos > c && pos < c + cc)
                    {
                        pos = pos < CursorPos ? c : c + cc;
                        break;
                    }
                    c += cc;
                }
            }
        }
    }
    CursorPos = pos;
    // Any value other than the current counter makes DrawCursor recompute the cached rectangle;
    // one less, wrapped to 16 bits, is such a value.
    CachedAtCounter = uint16_t(pView->FormatCounter - 1);
    // Any move forgets the column for vertical travel. OnKeyDown writes it back after this call
    // when the move was vertical.
    RememberedX = -1;
    if (pos >= 0)
    {
        ScrollToPosition(pos, true, (Flags & Editor_WideCursor) != 0);
        pView->TakeDefaultFormatsAt(pos);
    }
    UpdateWideCursor();
    if (Flags & Editor_Selectable)
    {
        // Extending needs both the caller's wish and an active Shift selection or drag; otherwise
        // the selection collapses onto the cursor.
        if (extend && (Flags & (Editor_Selecting | Editor_Dragging)))
        {
            // Without a selection yet, it grows from where the cursor was.
            const int64_t start = pView->GetSelectionStart();
            const int64_t anchor = from >= 0 ? std::min(from, int64_t(TextLength())) : pos;
            pView->SetSelection(start >= 0 ? start : anchor, pos, true);
        }
        else
            pView->SetSelection(pos, pos, true);
    }
    Notify(10);
}

// The cursor goes to the end first, because SetCursorPos writes a selection of its own, which the
// last line then replaces with the requested one. A read-only field that is not selectable keeps
// its cursor but still gets the selection.
void TextEditor::SetSelection(int64_t start, int64_t end)
{
    if (!pView) return;
    const int64_t len = int64_t(TextLength());
    start = std::clamp<int64_t>(start, 0, len);
    end = std::clamp<int64_t>(end, 0, len);
    if (!IsReadOnly() || (Flags & Editor_Selectable)) SetCursorPos(end, (Flags & Editor_Selectable) != 0);
    pView->SetSelection(start, end, true);
}

// Gives the rectangle of the character at pos in layout coordinates, before scrolling. It walks
// the line's glyphs and adds up their advances: with advances 100 and 120 on a line at x 0, the
// second character spans 100 to 220. Behind the last glyph the rectangle has no width. The three
// trailing outputs except skipComposition may be null.
bool TextEditor::CalcCursorRect(int64_t pos, RectF* rect, int64_t* lineIndex, uint32_t* glyphIndex,
                                bool skipComposition, uint32_t* lineAlign)
{
    if (!pView || pos < 0) return false;
    pView->FormatIfNeeded();
    LineBuffer& lines = pView->Lines;
    const LinePosition at = lines.FindLineByTextPos(DocToViewPos(uint64_t(pos)));
    if (!at.pBuffer) return false;
    const LineBuffer::Line* l = lines.GetLine(at.LineIndex);
    // The line starts at a view position, so it is converted to a document position before being
    // compared with pos.
    int64_t count = int64_t(ViewToDocPos(uint64_t(std::max<int64_t>(0, l->GetTextPos()))));
    double left = l->GetX();
    double right = left;
    const GlyphEntry* g = l->GetGlyphs();
    uint32_t i = 0;
    for (; i < l->GetGlyphCount(); ++i)
    {
        int64_t cc = g[i].GetCharCount();
        // Glyphs flagged 0x0004 then stand for no document characters, but their advance still
        // moves the left edge.
        if (skipComposition && (g[i].Flags & 0x0004)) cc = 0;
        if (cc && pos < count + cc)
        {
            right = left + g[i].GetAdvance();
            break;
        }
        left += g[i].GetAdvance();
        right = left;
        count += cc;
    }
    rect->x1 = float(left);
    rect->x2 = float(right);
    rect->y1 = float(l->GetY());
    rect->y2 = float(l->GetY() + l->GetHeight());
    if (lineIndex) *lineIndex = at.LineIndex;
    if (glyphIndex) *glyphIndex = i;
    if (lineAlign)
    {
        // The alignment is packed into bits of the line's first 32-bit word; memcpy reads that
        // word without aliasing the line as another type.
        uint32_t word0;
        std::memcpy(&word0, l, 4);
        *lineAlign = (word0 >> LineBuffer::Line::AlignShift) & 3;
    }
    return true;
}

// Moves the layout rectangle by the view's origin and the scroll offsets: x 300 with ViewLeft 40
// and a horizontal offset of 100 becomes 240.
bool TextEditor::CalcCursorRectInView(int64_t pos, RectF* rect, int64_t* lineIndex, bool skipComposition)
{
    if (!CalcCursorRect(pos, rect, lineIndex, nullptr, skipComposition, nullptr)) return false;
    const LineBuffer& lines = pView->Lines;
    const float dx = lines.ViewLeft - float(lines.HScrollOffset);
    const float dy = lines.ViewTop - float(lines.GetVScrollOffset());
    rect->x1 += dx;
    rect->x2 += dx;
    rect->y1 += dy;
    rect->y2 += dy;
    return true;
}

// Scrolls just when the cursor is not fully visible, and answers whether an offset changed. The
// thin cursor counts as 20 wide, the width DrawCursor gives it.
bool TextEditor::ScrollToPosition(int64_t pos, bool skipComposition, bool wide)
{
    if (!pView) return false;
    RectF r;
    int64_t line = -1;
    if (!CalcCursorRectInView(pos, &r, &line, skipComposition)) return false;
    DocumentView& v = *pView;
    LineBuffer& lines = v.Lines;
    const float right = wide ? r.x2 : r.x1 + 20;
    if (r.x1 >= lines.ViewLeft && right <= lines.ViewRight && r.y1 >= lines.ViewTop && r.y2 <= lines.ViewBottom)
        return false;
    if ((v.Flags & DocumentView::View_AutoSizeX) || v.GetAutoFitMode()) return false;
    bool scrolled = false;
    uint32_t align = 0;
    RectF layoutRect;
    CalcCursorRect(pos, &layoutRect, nullptr, nullptr, skipComposition, &align);
    // With alignment 0 the view moves 1200 further than needed, which leaves room for more typing
    // before the next scroll. At x 5100 with ViewRight 5000 and offset 0, the new offset is 100 +
    // 1200 = 1300, unless the cap by the preceding character is lower.
    const int64_t margin = align == 0 ? 1200 : 0;
    const int64_t current = lines.HScrollOffset;
    int64_t offset = current;
    if (right > lines.ViewRight)
    {
        offset = current + int64_t(r.x1 - lines.ViewRight) + margin;
        RectF prev;
        if (pos > 0 && v.GetExactCharBoundaries(&prev, pos - 1)) offset = std::min<int64_t>(offset, int64_t(prev.x1) - 40);
        offset = std::max<int64_t>(0, offset);
    }
    else if (r.x1 < lines.ViewLeft)
        offset = std::max<int64_t>(0, current - (int64_t(lines.ViewLeft - r.x1) + margin));
    // A word-wrapped view may scroll back to the left but is not moved further right.
    if ((v.Flags & DocumentView::View_WordWrap) && offset > current) offset = current;
    if (offset != current) scrolled |= v.SetHScrollOffset(offset);
    // A line above the view becomes the first visible one; a line below becomes the last.
    // GetBottomVScroll is counted from FirstVisibleLine, whereas SetBottomVScroll is given the
    // line's own index.
    if (line >= 0)
    {
        if (uint32_t(line) < lines.FirstVisibleLine)
            scrolled |= v.SetVScrollOffset(line);
        else if (uint32_t(line) > lines.FirstVisibleLine + v.GetBottomVScroll())
            scrolled |= v.SetBottomVScroll(line);
    }
    return scrolled;
}

void TextEditor::DrawCursor(TextLayoutBuilder* data)
{
    if (!pView || IsReadOnly() || !(Flags & Editor_Focused) || !(Flags & Editor_CursorShown) || CursorPos < 0)
        return;
    if (Flags & Editor_WideCursor)
    {
        UpdateWideCursor();
        return;
    }
    DocumentView& v = *pView;
    int64_t line = -1;
    // The rectangle is cached in layout coordinates and the scroll offset is added on each draw,
    // so scrolling alone needs no new computation. Reformatting or a cursor move makes the
    // counters differ.
    if (CachedAtCounter != v.FormatCounter)
    {
        int64_t pos = CursorPos;
        if (HasCompositionString()) pos += int64_t(pComposition->CursorOffset);
        RectF r;
        if (!CalcCursorRect(pos, &r, &line, nullptr, false, nullptr)) return;
        r.x2 = r.x1;
        CachedCursorRect = r;
        // The default format's colour is made opaque, then a highlight range with a text colour
        // that contains the cursor overrides it; the last such range in the table wins. The wide
        // cursor's own range is skipped.
        if (const TextFormat* f = v.GetDocument()->GetDefaultTextFormat())
            if (f->IsPresent(TextFormat::Present_Color)) CursorColor = f->GetColor() | 0xFF000000u;
        if (const RangeTable* t = v.pHighlighter)
            for (uint64_t i = 0; i < t->GetSize(); ++i)
            {
                const RangeDesc& d = (*t)[i];
                if (d.Id != WideCursorHighlightId && (d.Flags & RangeDesc::Flag_TextColor) &&
                    d.AdjustedContains(uint64_t(CursorPos)))
                    CursorColor = d.TextColor;
            }
        CachedAtCounter = v.FormatCounter;
    }
    RectF r = CachedCursorRect;
    const LineBuffer& lines = v.Lines;
    const float dx = lines.ViewLeft - float(lines.HScrollOffset);
    const float dy = lines.ViewTop - float(lines.GetVScrollOffset());
    r.x1 += dx;
    r.x2 += dx;
    r.y1 += dy;
    r.y2 += dy;
    // A cursor that crosses the bottom edge is shortened to it, so a partly visible last line
    // still shows one. One outside the other edges is not drawn.
    if (r.y2 > lines.ViewBottom && r.y1 < lines.ViewBottom) r.y2 = lines.ViewBottom;
    if (r.x1 < lines.ViewLeft || r.x1 > lines.ViewRight || r.y1 < lines.ViewTop || r.y2 > lines.ViewBottom) return;
    if (data) data->AddCursor({r.x1, r.y1, r.x1 + 20, r.y2}, CursorColor);
}

// Takes an absolute time and works with the difference to the previous call; a clock that runs
// backwards adds nothing to the blink time. It also keeps a drag going while the mouse rests
// outside the view.
void TextEditor::Advance(double seconds)
{
    if (!pView) return;
    const double elapsed = seconds - LastAdvanceTime;
    LastAdvanceTime = seconds;
    if (!IsReadOnly())
    {
        if (elapsed > 0) BlinkTime += elapsed;
        if (BlinkTime > 0.5)
        {
            // A held period passes without a toggle, and the hold is used up just below.
            if (!(Flags & Editor_HoldBlink)) SetShown(!(Flags & Editor_CursorShown));
            BlinkTime = 0;
            Flags = uint16_t(Flags & ~Editor_HoldBlink);
        }
    }
    if (Flags & Editor_Dragging)
    {
        DocumentView& v = *pView;
        v.FormatIfNeeded();
        const float height = SaneRect(v.ViewRect).y2 - SaneRect(v.ViewRect).y1;
        const float x = LastMouseX - float(DocumentView::ViewInset);
        // With the mouse above the view, each call moves the cursor to the line before the first
        // visible one, and SetCursorPos scrolls there. So the selection grows by a line per call
        // without mouse events. The branch for the bottom does the same with the line after the
        // last visible one.
        if (LastMouseY <= 0 && v.Lines.FirstVisibleLine > 0)
        {
            const int64_t p = v.GetCursorPosInLine(int64_t(v.Lines.FirstVisibleLine) - 1, x);
            if (p >= 0) SetCursorPos(int64_t(ViewToDocPos(uint64_t(p))), (Flags & Editor_Selectable) != 0);
        }
        else if (LastMouseY >= height)
        {
            const uint32_t below = v.Lines.FirstVisibleLine + v.GetBottomVScroll() + 1;
            if (below < v.Lines.GetLineCount())
            {
                const int64_t p = v.GetCursorPosInLine(below, x);
                if (p >= 0) SetCursorPos(int64_t(ViewToDocPos(uint64_t(p))), (Flags & Editor_Selectable) != 0);
            }
        }
    }
}

// --- characters and keys ---

char16_t TextEditor::FilterChar(char16_t c) const
{
    // Answers the character to insert, or 0 to refuse it. When only A-Z is allowed, q becomes Q
    // and 7 gives 0.
    if (IsCharAllowed(c)) return c;
    // Only the Latin letters A-Z switch case here: a refused Greek or Polish letter stays refused.
    char16_t other = c;
    if (c >= u'a' && c <= u'z')
        other = char16_t(c - u'a' + u'A');
    else if (c >= u'A' && c <= u'Z')
        other = char16_t(c - u'A' + u'a');
    return other != c && IsCharAllowed(other) ? other : 0;
}

// Takes one UTF-16 unit; larger codes are refused, as is typing during a drag. The result tells
// whether the cursor moved or a selection was replaced.
bool TextEditor::OnChar(uint32_t ch)
{
    if (!pView || ch == 0 || ch > 0xFFFF || (Flags & Editor_Dragging)) return false;
    char16_t c = FilterChar(char16_t(ch));
    if (c == 0) return false;
    if (IsReadOnly()) return false;
    DocumentView& v = *pView;
    int64_t lo, hi;
    const bool selection = SelectionRange(&lo, &hi);
    // Without a cursor position, typing appends at the end of the text.
    const int64_t cursor = std::clamp<int64_t>(CursorPos < 0 ? int64_t(TextLength()) : CursorPos, 0, int64_t(TextLength()));
    DocumentView::EditRecord r;
    uint64_t inserted = 0;
    int64_t at = cursor;
    // Enter has already passed the filter as 13; only now does it become the document's own line
    // break character.
    if (c == 13)
    {
        if (!(v.Flags & DocumentView::View_Multiline)) return false;
        Flags = uint16_t(Flags & ~Editor_Selecting);
        c = v.GetDocument()->GetNewLineChar();
    }
    else if (c < 32)
        return false;
    // Inserts unless there is a selection or overwrite mode applies. Overwriting never swallows a
    // character for a line break, and at the end of the text the replaced range is empty.
    if (!selection && !(c != u'\r' && c != u'\n' && (Flags & Editor_Overwrite)))
    {
        r.Start = cursor;
        r.Char = c;
        inserted = v.EditText(DocumentView::Edit_InsertChar, r);
    }
    else
    {
        r.Start = selection ? lo : cursor;
        r.End = selection ? hi : std::min<int64_t>(cursor + 1, int64_t(TextLength()));
        r.Char = c;
        at = r.Start;
        inserted = v.EditText(DocumentView::Edit_ReplaceByChar, r);
    }
    // EditText answers how many characters went in: typing over the selection [2,5) gives at 2
    // plus 1, so the cursor lands on 3. A refused insertion leaves the cursor in place.
    const int64_t target = at + int64_t(inserted);
    const bool changed = target != CursorPos || selection;
    if (changed) SetCursorPos(target, false);
    if (selection && !(Flags & Editor_Selectable)) v.SetSelection(target, target, true);
    if (inserted || selection) Notify(9);
    return changed;
}

// Looks up the binding, works out a target position per action, and leaves the cursor move, the
// collapse of the selection and the text notification to the shared end of the method. True means
// that the cursor was set there.
bool TextEditor::OnKeyDown(uint32_t keyCode, uint8_t modifiers)
{
    if (!pView) return false;
    DocumentView& v = *pView;
    if (DocumentView::ViewListener* l = v.GetListener()) keyCode = l->TranslateKey(&v, keyCode);
    const TextKeyBinding* b = pKeyMap ? pKeyMap->FindBinding(keyCode, modifiers, 0) : nullptr;
    if (!b) return false;
    v.FormatIfNeeded();
    // Edits clear the selecting flag so that SetCursorPos does not extend a selection over changed
    // text. The flag is restored from here on exit, because Shift may still be down.
    const uint16_t entryFlags = Flags;
    int64_t lo, hi;
    const bool hasSelection = SelectionRange(&lo, &hi);
    const int64_t len = int64_t(TextLength());
    const int64_t c = CursorPos < 0 ? len : std::min(CursorPos, len);
    // Without Shift, an arrow key first collapses a selection to its edge: from [2,5), action 4
    // goes to 2 and action 5 to 5.
    const bool collapse = hasSelection && !(Flags & Editor_Selecting);
    const bool selectable = (Flags & Editor_Selectable) != 0;
    int64_t target = lo;
    float usedX = -1;
    bool edited = false;
    bool cursorSet = false;
    bool hasTarget = true;

    // The cursor's line and x for the vertical moves.
    auto cursorLine = [&](float* x) -> int64_t
    {
        RectF r;
        int64_t line = -1;
        if (!CalcCursorRect(c, &r, &line, nullptr, true, nullptr)) return -1;
        *x = RememberedX >= 0 ? RememberedX : r.x1;
        // The x comes from the start of a run of vertical moves when there is one, so passing
        // through a short line does not lose the column.
        return line;
    };
    auto visibleLines = [&]() -> int64_t { return int64_t(v.GetBottomVScroll()) + 1; };
    auto lineEnd = [&](int64_t line) -> int64_t
    {
        bool ends = false;
        // The length includes a line break when there is one, and the cursor must stop in front of
        // it: a line at offset 10 with length 6 and a break ends at 15.
        const int64_t length = v.GetLineLength(line, &ends);
        const int64_t start = v.GetLineOffset(line);
        if (start < 0) return c;
        return int64_t(ViewToDocPos(uint64_t(start + length - (ends ? 1 : 0))));
    };
    auto posInLine = [&](int64_t line, float x) -> int64_t
    {
        // The x is a layout coordinate, whereas GetCursorPosInLine is given one with the
        // horizontal scroll taken out.
        const int64_t p = v.GetCursorPosInLine(line, x - float(v.Lines.HScrollOffset));
        return p < 0 ? c : int64_t(ViewToDocPos(uint64_t(p)));
    };

    switch (b->Action)
    {
    case 2:
        if (selectable || (Flags & Editor_Selecting)) Flags |= Editor_Selecting;
        return false;
    case 4: target = collapse ? lo : std::max<int64_t>(0, c - 1); break;
    case 5: target = collapse ? hi : std::min(len, c + 1); break;
    case 6:
    case 7:
    case 8:
    case 9:
    {
        if (collapse && (b->Action == 6 || b->Action == 7))
        {
            target = b->Action == 6 ? lo : hi;
            break;
        }
        float x = 0;
        const int64_t line = cursorLine(&x);
        if (line < 0)
        {
            target = c;
            break;
        }
        usedX = x;
        const int64_t count = int64_t(v.Lines.GetLineCount());
        // Actions 6 and 7 move by one line, 8 and 9 by as many lines as are visible. Moving above
        // the first line goes to 0, and past the last line to the end of the text.
        const int64_t step = b->Action == 6 || b->Action == 7 ? 1 : visibleLines();
        if (b->Action == 6 || b->Action == 8)
            target = line < step ? 0 : posInLine(line - step, x);
        else
            target = line + step >= count ? len : posInLine(line + step, x);
        break;
    }
    case 10:
    case 11:
    {
        float x = 0;
        const int64_t line = cursorLine(&x);
        target = line < 0 ? c : b->Action == 10 ? int64_t(ViewToDocPos(uint64_t(v.GetLineOffset(line)))) : lineEnd(line);
        break;
    }
    case 12:
    {
        const int64_t s = v.GetLineOffset(v.Lines.FirstVisibleLine);
        target = s < 0 ? c : int64_t(ViewToDocPos(uint64_t(s)));
        break;
    }
    case 13: target = lineEnd(int64_t(v.Lines.FirstVisibleLine) + int64_t(v.GetBottomVScroll())); break;
    case 14: target = 0; break;
    case 15: target = len; break;
    case 16:
    case 17:
        if (IsReadOnly())
        {
            target = c;
            break;
        }
        Flags = uint16_t(Flags & ~Editor_Selecting);
        edited = true;
        if (hasSelection)
        {
            DocumentView::EditRecord r;
            r.Start = lo;
            r.End = hi;
            v.EditText(DocumentView::Edit_DeleteRange, r);
            target = lo;
        }
        else if (b->Action == 16)
        {
            DocumentView::EditRecord r;
            r.Start = c;
            // Backspace subtracts the count EditText reports instead of a fixed 1, so the cursor
            // follows what was really removed.
            target = c - int64_t(v.EditText(DocumentView::Edit_Backspace, r));
        }
        else
        {
            if (c < len)
            {
                DocumentView::EditRecord r;
                r.Start = c;
                v.EditText(DocumentView::Edit_DeleteChar, r);
            }
            target = c;
        }
        break;
    case 19:
        CopyToClipboard(lo, hi, (Flags & Editor_RichClipboard) != 0);
        hasTarget = false;
        break;
    case 21:
        // In a read-only field the cut key only copies. Without a clipboard it does nothing, so no
        // text is lost.
        if (IsReadOnly())
            CopyToClipboard(lo, hi, (Flags & Editor_RichClipboard) != 0);
        else if (pClipboard)
        {
            Flags = uint16_t(Flags & ~Editor_Selecting);
            CutToClipboard(lo, hi, (Flags & Editor_RichClipboard) != 0);
            edited = true;
            target = lo;
            break;
        }
        hasTarget = false;
        break;
    case 20:
    {
        Flags = uint16_t(Flags & ~Editor_Selecting);
        const int64_t p = PasteFromClipboard(hasSelection ? lo : c, hasSelection ? hi : c,
                                             (Flags & Editor_RichClipboard) != 0);
        // A negative answer means that nothing was pasted: the cursor stays and no text change is
        // reported.
        target = p < 0 ? c : p;
        edited = p >= 0;
        break;
    }
    case 22:
        // The cursor goes to the end before the selection is set, since SetCursorPos would
        // otherwise collapse it again.
        SetCursorPos(len, false);
        v.SetSelection(0, len, true);
        Flags = uint16_t((Flags & ~Editor_Selecting) | (entryFlags & Editor_Selecting));
        return false;
    default: hasTarget = false; break;
    }

    bool moved = false;
    // An edit sets the cursor even when its position is unchanged, as after deleting forward: the
    // selection, scrolling and cached rectangle must still be refreshed.
    if (hasTarget && (target != c || edited))
    {
        // After an edit the selection is gone whatever the Shift key says.
        SetCursorPos(target, selectable && !edited);
        RememberedX = usedX;
        cursorSet = moved = true;
    }
    else if (hasTarget && collapse)
    {
        // The target equals the cursor but a selection remains, for example when moving right with
        // [2,5) selected and the cursor at 5. The key then only drops the selection.
        SetCursorPos(c, false);
        cursorSet = moved = true;
    }
    if (edited)
    {
        // A selection made without the selectable flag (select all) is gone with the text it held.
        if (!selectable) v.SetSelection(CursorPos, CursorPos, true);
        if (!cursorSet && CursorPos >= 0) v.TakeDefaultFormatsAt(CursorPos);
        Notify(9);
    }
    Flags = uint16_t((Flags & ~Editor_Selecting) | (entryFlags & Editor_Selecting));
    return moved;
}

// The release binding with action 3 ends the selecting mode that action 2 began in OnKeyDown. The
// selection itself stays.
bool TextEditor::OnKeyUp(uint32_t keyCode, uint8_t modifiers)
{
    const TextKeyBinding* b = pKeyMap ? pKeyMap->FindBinding(keyCode, modifiers, 1) : nullptr;
    if (b && b->Action == 3 && (Flags & Editor_Selectable) && (Flags & Editor_Selecting))
        Flags = uint16_t(Flags & ~Editor_Selecting);
    return true;
}

// --- mouse ---

void TextEditor::OnMouseDown(float x, float y, uint32_t buttons)
{
    if (!pView || !(buttons & 1)) return;
    DocumentView& v = *pView;
    // Infinite points clamp first, then the point is rounded down relative to the view.
    const RectF vr = SaneRect(v.ViewRect);
    const float cx = std::isinf(x) ? (x > 0 ? 4.0e9f : -4.0e9f) : x;
    const float cy = std::isinf(y) ? (y > 0 ? 4.0e9f : -4.0e9f) : y;
    const float rx = std::floor(cx - vr.x1), ry = std::floor(cy - vr.y1);
    const uint32_t now = pClock ? pClock(pClockContext) : DefaultClock(nullptr);
    bool doubleClick = false, tripleClick = false;
    // A repeated click must hit the same rounded point within 300 of the last one. The unsigned
    // difference survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32. The flag marks a second
    // click, so a third counts as triple and clears it, and a fourth is double again.
    if (HasLastClick && rx == LastMouseX && ry == LastMouseY && uint32_t(now - LastClickTime) <= 300)
    {
        if (Flags & Editor_DoubleClicked)
        {
            tripleClick = true;
            Flags = uint16_t(Flags & ~Editor_DoubleClicked);
        }
        else
        {
            doubleClick = true;
            Flags |= Editor_DoubleClicked;
        }
    }
    else
        Flags = uint16_t(Flags & ~Editor_DoubleClicked);
    LastMouseX = rx;
    LastMouseY = ry;
    LastClickTime = now;
    HasLastClick = true;
    const int64_t viewPos = v.GetCursorPosAtPoint(cx, cy);
    if (viewPos < 0) return;
    const int64_t pos = int64_t(ViewToDocPos(uint64_t(viewPos)));
    const bool selectable = (Flags & Editor_Selectable) != 0;
    // Called before the dragging flag is set, so a plain click collapses the selection and only a
    // click with the selecting flag extends it.
    SetCursorPos(pos, selectable);
    if (!selectable || (Flags & Editor_Dragging)) return;
    Flags |= Editor_Dragging;
    if (doubleClick || tripleClick)
    {
        DocumentView::ViewText* doc = v.GetDocument();
        uint64_t off = 0;
        const int64_t pi = doc->FindParagraph(CursorPos, &off);
        if (pi < 0) return;
        const Paragraph* p = doc->GetParagraph(uint64_t(pi));
        const int64_t base = int64_t(p->GetStartIndex());
        // The paragraph without its line break.
        int64_t a = 0, b = int64_t(p->GetLength()) - (p->EndsWithNewLine() ? 1 : 0);
        // A double click grows from the click over letters and digits in both directions: in "ab
        // cd", offset 4 selects [3,5). A triple click keeps the whole paragraph set up above.
        if (doubleClick)
        {
            const char16_t* t = p->GetText();
            a = int64_t(off);
            b = int64_t(off);
            while (a > 0 && CharClass::IsLetterOrDigit(t[a - 1]))
                --a;
            while (b < int64_t(p->GetLength()) && CharClass::IsLetterOrDigit(t[b]))
                ++b;
        }
        // SetCursorPos collapses the selection, so the word or paragraph is selected after it.
        SetCursorPos(base + b, false);
        v.SetSelection(base + a, base + b, true);
    }
    else if (!(Flags & Editor_Selecting))
        v.SetSelection(pos, pos, true);
}

void TextEditor::OnMouseMove(float x, float y)
{
    if (!pView || !(Flags & Editor_Dragging)) return;
    DocumentView& v = *pView;
    const RectF vr = SaneRect(v.ViewRect);
    // Stored relative to the view, since Advance compares it with 0 and the view's height to
    // scroll during a drag.
    LastMouseX = std::floor(x - vr.x1);
    LastMouseY = std::floor(y - vr.y1);
    const int64_t viewPos = v.GetCursorPosAtPoint(x, y);
    if (viewPos < 0) return;
    // Read before SetCursorPos, which may rewrite the selection; the drag must keep its starting
    // point.
    const int64_t anchor = v.GetSelectionStart();
    const int64_t pos = int64_t(ViewToDocPos(uint64_t(viewPos)));
    SetCursorPos(pos, (Flags & Editor_Selectable) != 0);
    if (Flags & Editor_Selectable) v.SetSelection(anchor < 0 ? pos : anchor, pos, true);
}

void TextEditor::OnMouseUp(uint32_t buttons)
{
    // The bits tell which buttons are still down, so releasing another button does not end the
    // drag.
    if (!(buttons & 1)) Flags = uint16_t(Flags & ~Editor_Dragging);
}

void TextEditor::OnSetFocus()
{
    Flags |= Editor_Focused;
    UpdateSelectionColors();
}

void TextEditor::OnKillFocus()
{
    // Selecting and dragging end with the focus, because the matching key or button release may
    // never arrive here.
    Flags = uint16_t(Flags & ~(Editor_Focused | Editor_Selecting | Editor_Dragging));
    UpdateSelectionColors();
}

void TextEditor::UpdateSelectionColors()
{
    if (!pView) return;
    const bool focused = (Flags & Editor_Focused) != 0;
    pView->SetSelectionBackgroundColor(focused ? FocusedSelectionBackground : UnfocusedSelectionBackground);
    pView->SetSelectionTextColor(focused ? FocusedSelectionText : UnfocusedSelectionText);
}

void TextEditor::OnDocumentChanged(uint32_t kind)
{
    if (!pView) return;
    // These two kinds send the cursor back to the start; for other changes it is only pulled in
    // when the text became shorter than its position.
    if (kind & (0x2 | 0x100))
    {
        if (!IsReadOnly() || (Flags & Editor_Selectable)) SetCursorPos(0, (Flags & Editor_Selectable) != 0);
    }
    else if (CursorPos > int64_t(TextLength()))
        SetCursorPos(int64_t(TextLength()), false);
}

// --- clipboard ---

void TextEditor::CopyToClipboard(int64_t start, int64_t end, bool rich)
{
    // A password view copies nothing, neither plain nor styled.
    if (!pClipboard || !pView || (pView->Flags & DocumentView::View_Password)) return;
    DocumentView::ViewText* doc = pView->GetDocument();
    if (!doc) return;
    const int64_t lo = std::min(start, end), hi = std::max(start, end);
    WStringBuffer text;
    doc->GetText(&text, lo, hi);
    const char16_t* t = text.GetText() ? text.GetText() : u"";
    if (rich)
    {
        // The plain text goes along with the styled copy, so a plain paste works as well.
        Ptr<StyledText> copy = doc->CopyStyledText(lo, hi);
        pClipboard->SetTextAndStyledText(t, text.GetLength(), copy.GetPtr());
    }
    else
        pClipboard->SetText(t, text.GetLength());
}

// Copies before removing. A read-only field stops after the copy, and a listener that refuses the
// removal leaves the text in place while the clipboard already holds it.
void TextEditor::CutToClipboard(int64_t start, int64_t end, bool rich)
{
    if (!pView) return;
    CopyToClipboard(start, end, rich);
    if (IsReadOnly()) return;
    const int64_t len = int64_t(TextLength());
    const int64_t lo = std::clamp<int64_t>(std::min(start, end), 0, len);
    const int64_t hi = std::clamp<int64_t>(std::max(start, end), 0, len);
    if (hi <= lo) return;
    if (DocumentView::ViewListener* l = pView->GetListener())
        if (!l->OnEditorRemoving(pView.GetPtr(), uint64_t(lo), uint64_t(hi - lo))) return;
    pView->GetDocument()->Remove(lo, hi - lo);
}

// Replaces [start, end), given in either order, with the clipboard's content and answers the
// position after it, or -1 when nothing was pasted. The listener is asked about the removal and
// the insertion before the text is touched, so a refusal leaves it whole.
int64_t TextEditor::PasteFromClipboard(int64_t start, int64_t end, bool rich)
{
    if (!pView || IsReadOnly() || !pClipboard) return -1;
    DocumentView& v = *pView;
    const int64_t len = int64_t(TextLength());
    const int64_t lo = std::clamp<int64_t>(std::min(start, end), 0, len);
    const int64_t hi = std::clamp<int64_t>(std::max(start, end), 0, len);
    DocumentView::ViewListener* l = v.GetListener();
    uint64_t inserted = 0;
    // Styled content is used only when asked for and not empty; otherwise the plain text below is
    // pasted.
    StyledText* styled = rich && pClipboard->ContainsRichText() ? pClipboard->GetStyledText() : nullptr;
    if (styled && styled->GetLength() != 0)
    {
        Flags = uint16_t(Flags & ~Editor_Selecting);
        WStringBuffer plain;
        styled->GetText(&plain);
        if (hi > lo && l && !l->OnEditorRemoving(&v, uint64_t(lo), uint64_t(hi - lo))) return -1;
        if (l && !l->OnEditorInserting(&v, uint64_t(lo), plain.GetText() ? plain.GetText() : u"", plain.GetLength()))
            return -1;
        DocumentView::EditRecord r;
        r.Start = lo;
        r.End = hi;
        r.Styled = styled;
        // Replacing [2,5) in a text of 10 by 4 characters gives length 11, so 11 - (10 - 3) = 4
        // went in.
        const uint64_t lenBefore = TextLength();
        v.EditText(lo == hi ? DocumentView::Edit_InsertStyled : DocumentView::Edit_ReplaceByStyled, r);
        // The edit answers the removed count when nothing went in (a full max length): only the new
        // length tells what was inserted.
        inserted = TextLength() - (lenBefore - uint64_t(hi - lo));
        // Only the pasted range is filtered; the rest of the text is the user's or the script's.
        if (pRestrict)
        {
            DocumentView::ViewText* doc = v.GetDocument();
            WStringBuffer now;
            // The loop reads this snapshot while it edits the document, and the variable at
            // follows the document: it stays put after a deletion. With only digits allowed, "1a2"
            // pasted at 5 loses its a at 6, and the result is 7.
            doc->GetText(&now, lo, lo + int64_t(inserted));
            int64_t at = lo;
            for (uint64_t i = 0; i < now.GetLength(); ++i)
            {
                const char16_t ch = now.GetText()[i];
                const char16_t f = FilterChar(ch);
                DocumentView::EditRecord e;
                e.Start = at;
                if (f == ch)
                    ++at;
                else if (f)
                {
                    e.End = at + 1;
                    e.Char = f;
                    v.EditText(DocumentView::Edit_ReplaceByChar, e);
                    ++at;
                }
                else
                {
                    v.EditText(DocumentView::Edit_DeleteChar, e);
                    --inserted;
                }
            }
        }
        return lo + int64_t(inserted);
    }
    uint64_t n = 0;
    const char16_t* text = pClipboard->GetText(&n);
    if (!text || n == 0) return -1;
    // Filtered before it goes in: case fallback, else the character is dropped.
    std::u16string filtered;
    if (pRestrict)
    {
        filtered.reserve(size_t(n));
        for (uint64_t i = 0; i < n; ++i)
            if (const char16_t f = FilterChar(text[i])) filtered.push_back(f);
        // The pointer now refers to the filtered string, which is declared outside this block so
        // that it lives until EditText has run.
        text = filtered.c_str();
        n = filtered.size();
    }
    if (hi > lo && l && !l->OnEditorRemoving(&v, uint64_t(lo), uint64_t(hi - lo))) return -1;
    if (l && !l->OnEditorInserting(&v, uint64_t(lo), text, n)) return -1;
    DocumentView::EditRecord r;
    r.Start = lo;
    r.End = hi;
    r.Text = text;
    r.Count = int64_t(n);
    // When the filter dropped everything, the paste still deletes the selected range and answers
    // its start.
    if (n == 0)
    {
        if (hi > lo) v.EditText(DocumentView::Edit_DeleteRange, r);
        return lo;
    }
    const uint64_t lenBefore = TextLength();
    v.EditText(lo == hi ? DocumentView::Edit_InsertText : DocumentView::Edit_ReplaceByText, r);
    // What stayed of the insertion: the new length minus what was left of the old text.
    inserted = TextLength() - (lenBefore - uint64_t(hi - lo));
    return lo + int64_t(inserted);
}

// --- allowed characters ---

bool TextEditor::SetRestrict(const char* utf8, int64_t size)
{
    // Parses the pattern into a new set and swaps it in only at the end, so a failed allocation
    // keeps the old one. A null pattern installs a set without ranges.
    auto* set = new (std::nothrow) Restrict;
    if (!set) return false;
    if (utf8)
    {
        const char* p = utf8;
        const char* end = size < 0 ? utf8 + std::strlen(utf8) : utf8 + size;
        bool exclude = false;
        int64_t prev = -1;
        bool range = false;
        auto apply = [&](int64_t first, int64_t last)
        {
            // A reversed range such as z-a shrinks to its first character.
            if (last < first) last = first;
            if (exclude)
            {
                // An exclusion with nothing allowed yet starts from all 16-bit units: ^a-c leaves
                // [0,0x61) and [0x64,0x10000). After allowed characters it only takes away, so
                // A-Z^Q keeps A-P and R-Z.
                if (set->Ranges.GetSize() == 0) set->Ranges.SetRange(0, 0x10000);
                set->Ranges.ClearRange(first, uint64_t(last - first + 1));
            }
            else
                set->Ranges.SetRange(first, uint64_t(last - first + 1));
        };
        while (p < end)
        {
            uint32_t ch = UTF8Util::DecodeNextChar(&p, end);
            if (ch == 0) break;
            bool literal = false;
            // A backslash makes the next character literal, which is how ^, - and the backslash
            // itself get into the set. One at the very end stops the parsing.
            if (ch == '\\')
            {
                if (p >= end) break;
                ch = UTF8Util::DecodeNextChar(&p, end);
                literal = true;
            }
            // The set covers single UTF-16 units, so larger code points are folded to U+FFFD.
            if (ch > 0xFFFF) ch = 0xFFFD;
            if (!literal && ch == '^')
            {
                // Each ^ switches between allowing and excluding. Forgetting prev stops a range
                // from reaching across the switch.
                exclude = !exclude;
                prev = -1;
                range = false;
                continue;
            }
            if (!literal && ch == '-')
            {
                // A dash only notes that a range is open; without a character before it, it is
                // ignored.
                if (prev >= 0) range = true;
                continue;
            }
            if (range)
            {
                // The first character was already applied on its own, and applying the whole range
                // over it changes nothing for it.
                apply(prev, ch);
                range = false;
            }
            else
                apply(ch, ch);
            prev = ch;
        }
    }
    ClearRestrict();
    pRestrict = set;
    RestrictOwned = true;
    return true;
}

// The text is stored last, because the call above replaces the whole set.
bool TextEditor::SetRestrict(const String& text)
{
    if (!SetRestrict(text.ToCStr() ? text.ToCStr() : "", int64_t(text.GetSize()))) return false;
    pRestrict->Text = text;
    return true;
}

// A set that is not owned is only let go, not deleted.
void TextEditor::ClearRestrict()
{
    if (pRestrict && RestrictOwned) delete pRestrict;
    pRestrict = nullptr;
}

} // namespace Lodestone::Render::Text

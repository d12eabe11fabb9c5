// Hit tests and line geometry of a document view, answered from the laid-out lines.
#include "fx/load/FontHandle.h"
#include "fx/text/DocumentView.h"
#include "render/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

// Clamps what floats can hold to where lines can be; NaN stays NaN for the caller to refuse.
float Finite(float v)
{
    // A NaN differs from itself. It must leave here, because fmin and fmax return their other
    // argument when one is NaN, which would turn it into a limit that looks like a real
    // coordinate.
    if (v != v) return v;
    return std::fmax(std::fmin(v, 4.0e9f), -4.0e9f);
}

} // namespace

// Takes y measured from the top of the visible text and adds the vertical scroll offset to reach
// layout coordinates: with an offset of 400, y = 100 looks for the line at 500. It does not
// format, so callers run FormatIfNeeded first. NaN and misses give -1.
int64_t DocumentView::FindLineAtViewY(float y)
{
    y = Finite(y);
    if (y != y) return -1;
    const LinePosition at = Lines.FindLineByY(float(Lines.GetVScrollOffset()) + y);
    return at.pBuffer ? int64_t(at.LineIndex) : -1;
}

// Finds the character whose advance covers the point, or -1 when the point lies on no line, beside
// the line or past its last glyph. With advances 100 and 120, an offset of 150 into the line
// passes the first glyph and stops in the second, giving the line's start plus 1.
int64_t DocumentView::GetCharIndexAtPoint(float x, float y)
{
    FormatIfNeeded();
    x = Finite(x);
    if (x != x) return -1;
    const int64_t li = FindLineAtViewY(y - Lines.ViewTop);
    if (li < 0) return -1;
    LineBuffer::Line* l = Lines.GetLine(uint32_t(li));
    const float rx = x - Lines.ViewLeft;
    if (rx < float(l->GetX()) || rx > float(l->GetX()) + float(l->GetWidth())) return -1;
    // Only advances and character counts are needed: the entries are read directly, without the
    // glyph iterator's font references.
    const float px = rx - float(l->GetX());
    const GlyphEntry* g = l->GetGlyphs();
    float right = 0;
    int64_t chars = 0;
    for (uint32_t i = 0, n = l->GetGlyphCount(); i < n; ++i)
    {
        right += g[i].GetAdvance();
        if (right > px) return l->GetTextPos() + chars;
        // A glyph stands for the characters it covers: several for a substituted image, none for a
        // bullet. Counting glyphs instead would shift the answer.
        chars += g[i].GetCharCount();
    }
    return -1;
}

// Returns the caret position nearest to x, so the right half of a glyph answers with the position
// after it. With two advances of 100, x at 140 gives start + 1 and x at 160 gives start + 2. A
// line out of range or a NaN gives -1.
int64_t DocumentView::GetCursorPosInLine(int64_t line, float x)
{
    FormatIfNeeded();
    if (line < 0 || line >= int64_t(Lines.GetLineCount())) return -1;
    x = Finite(x);
    if (x != x) return -1;
    LineBuffer::Line* l = Lines.GetLine(uint32_t(line));
    const double p = double(x) - l->GetX() + Lines.HScrollOffset;
    const GlyphEntry* g = l->GetGlyphs();
    double c = 0;
    int64_t count = 0;
    for (uint32_t i = 0, n = l->GetGlyphCount(); i < n; ++i)
    {
        const GlyphEntry& e = g[i];
        const int64_t d = int64_t(e.GetAdvance());
        if (p < c + double(d))
        {
            if (p - c > double(d / 2)) count += e.GetCharCount();
            break;
        }
        // The paragraph break is left out of the count, so a point to the right of the whole line
        // puts the caret before the break and not on the next line.
        if (!(e.Flags & GlyphEntry::Flag_NewLine)) count += e.GetCharCount();
        c += double(d);
    }
    return l->GetTextPos() + count;
}

// Unlike GetCharIndexAtPoint this snaps to a line: above the text means the first line, below it
// the last. A view without lines answers 0. A NaN y is refused here, a NaN x in
// GetCursorPosInLine.
int64_t DocumentView::GetCursorPosAtPoint(float x, float y)
{
    FormatIfNeeded();
    const uint32_t n = Lines.GetLineCount();
    if (n == 0) return 0;
    const float ry = Finite(y) - Lines.ViewTop;
    if (ry != ry) return -1;
    int64_t li = FindLineAtViewY(ry);
    if (li < 0) li = ry <= 0 ? 0 : int64_t(n) - 1;
    return GetCursorPosInLine(li, x - Lines.ViewLeft);
}

// The box is the glyph's advance wide and the line's height tall. False for a position outside the
// text and for a paragraph break, which has no box.
bool DocumentView::GetCharBoundaries(RectF* rect, int64_t pos)
{
    FormatIfNeeded();
    if (!pDocument || pos < 0 || uint64_t(pos) >= pDocument->GetLength()) return false;
    const LinePosition at = Lines.FindLineByTextPos(uint64_t(pos));
    if (!at.pBuffer) return false;
    LineBuffer::Line* l = Lines.GetLine(at.LineIndex);
    GlyphIterator it;
    l->Begin(&it);
    double s = l->GetX();
    int64_t chars = l->GetTextPos();
    for (; !it.IsFinished(); it.Advance())
    {
        const GlyphEntry& e = *it.pCurrent;
        const uint32_t cc = e.GetCharCount();
        // Entries that cover no character are stepped over. When one entry covers three
        // characters, the three positions share its box.
        if (cc && pos < chars + cc)
        {
            if (e.Flags & GlyphEntry::Flag_NewLine) return false;
            // The 40 is the inset between the view rectangle and its text, the same value
            // FormatPass takes off each side.
            rect->x1 = float(s + 40);
            rect->y1 = float(l->GetY() + 40);
            rect->x2 = rect->x1 + e.GetAdvance();
            rect->y2 = rect->y1 + float(l->GetHeight());
            return true;
        }
        chars += cc;
        s += e.GetAdvance();
    }
    return false;
}

// Like GetCharBoundaries, but the box comes from the glyph's outline bounds and the font's ascent
// and descent. The position just after the last character is accepted too.
bool DocumentView::GetExactCharBoundaries(RectF* rect, int64_t pos)
{
    FormatIfNeeded();
    if (!pDocument || pos < 0 || uint64_t(pos) > pDocument->GetLength()) return false;
    const LinePosition at = Lines.FindLineByTextPos(uint64_t(pos));
    if (!at.pBuffer) return false;
    LineBuffer::Line* l = Lines.GetLine(at.LineIndex);
    GlyphIterator it;
    l->Begin(&it);
    double d = 40;
    int64_t chars = l->GetTextPos();
    for (; !it.IsFinished(); it.Advance())
    {
        const GlyphEntry& e = *it.pCurrent;
        const uint32_t cc = e.GetCharCount();
        const bool last = it.pCurrent + 1 == it.pEnd;
        // The entry of a terminating null covers no character, so the first test cannot match it.
        // The second lets a line's final break entry answer for the end of the text.
        if ((cc && pos < chars + cc) || (last && (e.Flags & GlyphEntry::Flag_NewLine)))
        {
            if (it.pImage)
            {
                const InlineImage* img = it.pImage;
                const float ox = -img->Mat.M[0][3], oy = -img->Mat.M[1][3];
                rect->x1 = float(d) - ox;
                rect->x2 = rect->x1 + img->Width;
                rect->y1 = float(l->GetY()) + 40 - oy;
                // Height belongs to ViewImage; the cast holds because LayoutParagraph creates its
                // inline images as that type.
                rect->y2 = rect->y1 + static_cast<const ViewImage*>(img)->Height;
                return true;
            }
            Font* font = it.pFont ? it.pFont->GetFace() : nullptr;
            RectF b{0, 0, e.GetAdvance(), 0};
            // Converts font units to view units: at 12 points the factor is 12 * 20 / 1024 =
            // 0.234375, so 512 units become 120. Without a glyph the box holds the advance, which
            // is already in view units, hence the factor 1 below.
            double m = double(e.GetFontSize()) * 20.0 / 1024.0;
            if (font && e.Index != GlyphEntry::NoGlyph) font->GetGlyphBounds(e.Index, &b);
            else m = 1.0;
            if (e.Flags & GlyphEntry::Flag_NewLine) b.x2 = b.x1 + (b.x2 - b.x1) / 3.0f;
            rect->x1 = float(b.x1 * m + d);
            rect->x2 = float(b.x2 * m + d);
            const double sm = double(e.GetFontSize()) * 20.0 / 1024.0;
            // A font that reports 0 gets 960 and 64, as in LayoutParagraph. At 12 points that is
            // 225 above and 15 below the baseline, a box 240 tall.
            const double ascent = font ? (font->GetAscent() != 0 ? font->GetAscent() : 960.0) : 960.0;
            const double descent = font ? (font->GetDescent() != 0 ? font->GetDescent() : 64.0) : 64.0;
            rect->y1 = float(l->GetY() + (double(l->GetBaselineRaw()) - ascent * sm + 40));
            rect->y2 = float(rect->y1 + (ascent + descent) * sm);
            return true;
        }
        chars += cc;
        d += e.GetAdvance();
    }
    return false;
}

// The x coordinate plays no part: a point left or right of the text still finds its line.
int64_t DocumentView::GetLineIndexAtPoint(float, float y)
{
    FormatIfNeeded();
    return FindLineAtViewY(y);
}

int64_t DocumentView::GetLineIndexOfChar(int64_t pos)
{
    FormatIfNeeded();
    // The end of the text is no character: a movie scanning the lines until -1 stops there.
    if (pos < 0 || !pDocument || uint64_t(pos) >= pDocument->GetLength()) return -1;
    const LinePosition at = Lines.FindLineByTextPos(uint64_t(pos));
    return at.pBuffer ? int64_t(at.LineIndex) : -1;
}

int64_t DocumentView::GetLineOffset(int64_t line)
{
    FormatIfNeeded();
    if (line < 0 || line >= int64_t(Lines.GetLineCount())) return -1;
    return Lines.GetLine(uint32_t(line))->GetTextPos();
}

// When the line is out of range, *endsParagraph is left as the caller set it.
int64_t DocumentView::GetLineLength(int64_t line, bool* endsParagraph)
{
    FormatIfNeeded();
    if (line < 0 || line >= int64_t(Lines.GetLineCount())) return -1;
    const LineBuffer::Line* l = Lines.GetLine(uint32_t(line));
    if (endsParagraph) *endsParagraph = l->EndsWithNewLine();
    return l->GetTextLength();
}

// The pointer leads into the paragraph's own text, not a copy, and the line does not end in a null
// there, so a caller needs *length to know where to stop.
const char16_t* DocumentView::GetLineText(int64_t line, uint64_t* length)
{
    FormatIfNeeded();
    if (!pDocument || line < 0 || line >= int64_t(Lines.GetLineCount())) return nullptr;
    const LineBuffer::Line* l = Lines.GetLine(uint32_t(line));
    int64_t pos = l->GetTextPos();
    if (pos < 0) return nullptr;
    // Lines store view positions, which CloseLine got from DocToViewPos; paragraphs are searched
    // by document position, so the editor maps back first.
    if (pEditor) pos = int64_t(pEditor->ViewToDocPos(uint64_t(pos)));
    uint64_t off = 0;
    const int64_t pi = pDocument->FindParagraph(pos, &off);
    if (pi < 0) return nullptr;
    const Paragraph* p = pDocument->GetParagraph(uint64_t(pi));
    // Taking the smaller value first keeps the unsigned subtraction from wrapping: full length 10
    // and offset 12 leave room 0. The line's count may include composed characters the paragraph
    // does not hold, so the room also caps the length.
    const uint64_t room = p->GetFullLength() - std::min(off, p->GetFullLength());
    if (length) *length = std::min<uint64_t>(l->GetTextLength(), room);
    return p->GetText() + off;
}

// Height includes the leading, while Ascent and Descent split the height without it: height 240,
// leading 10 and baseline 225 give 250, 225 and 15.
bool DocumentView::GetLineMetrics(int64_t line, LineMetrics* out)
{
    FormatIfNeeded();
    if (line < 0 || line >= int64_t(Lines.GetLineCount())) return false;
    const LineBuffer::Line* l = Lines.GetLine(uint32_t(line));
    out->Width = l->GetWidth();
    out->Height = l->GetHeight() + l->GetRawLeading();
    out->Ascent = int32_t(l->GetBaselineRaw());
    out->Descent = l->GetHeight() - int32_t(l->GetBaselineRaw());
    out->X = l->GetX();
    out->Leading = l->GetRawLeading();
    return true;
}

int64_t DocumentView::GetFirstCharInParagraph(int64_t pos)
{
    FormatIfNeeded();
    if (!pDocument || pos < 0 || uint64_t(pos) > pDocument->GetLength()) return -1;
    uint64_t off = 0;
    const int64_t pi = pDocument->FindParagraph(pos, &off);
    return pi < 0 ? -1 : int64_t(pDocument->GetParagraph(uint64_t(pi))->GetStartIndex());
}

// The terminating null is not counted, but another closing character is: a full length of 4 that
// ends in the null reports 3.
int64_t DocumentView::GetParagraphLength(int64_t pos)
{
    FormatIfNeeded();
    if (!pDocument || pos < 0 || uint64_t(pos) > pDocument->GetLength()) return -1;
    uint64_t off = 0;
    const int64_t pi = pDocument->FindParagraph(pos, &off);
    if (pi < 0) return -1;
    const Paragraph* p = pDocument->GetParagraph(uint64_t(pi));
    return int64_t(p->GetFullLength() - (p->HasTermNull() ? 1 : 0));
}

// Tells whether the glyph under the point carries a link and, when range is given, the link's
// document start and length. A link whose text cannot be traced in the paragraph still answers
// true, with the range left at 0, 0.
bool DocumentView::IsUrlAtPoint(float x, float y, uint64_t range[2])
{
    FormatIfNeeded();
    if (!pDocument) return false;
    x = Finite(x);
    if (x != x) return false;
    const int64_t li = FindLineAtViewY(y - Lines.ViewTop);
    if (li < 0) return false;
    LineBuffer::Line* l = Lines.GetLine(uint32_t(li));
    const float rx = x - Lines.ViewLeft;
    if (rx < float(l->GetX()) || rx > float(l->GetX()) + float(l->GetWidth())) return false;
    const double px = double(rx) - l->GetX() + Lines.HScrollOffset;
    GlyphIterator it;
    l->Begin(&it);
    double right = 0;
    int64_t chars = 0;
    const GlyphEntry* hit = nullptr;
    for (; !it.IsFinished(); it.Advance())
    {
        right += it.pCurrent->GetAdvance();
        if (right > px)
        {
            hit = it.pCurrent;
            break;
        }
        chars += it.pCurrent->GetCharCount();
    }
    if (!hit || !(hit->Flags & GlyphEntry::Flag_Link)) return false;
    if (!range) return true;
    range[0] = range[1] = 0;
    int64_t pos = l->GetTextPos() + chars;
    if (pEditor) pos = int64_t(pEditor->ViewToDocPos(uint64_t(pos)));
    uint64_t off = 0;
    const int64_t pi = pDocument->FindParagraph(pos, &off);
    if (pi < 0) return true;
    const Paragraph* p = pDocument->GetParagraph(uint64_t(pi));
    const FormatRunArray& runs = p->GetRuns();
    const TextFormat* own = p->GetTextFormatAt(off);
    if (!own || !own->HasUrl()) return true;
    uint64_t start = 0, length = 0;
    bool open = false;
    // Joins touching runs with the same address up to the run that holds the character. For runs
    // 0-4 and 4-9 with one link and offset 6, the span begins as 0, 4 and grows to 0, 9. A
    // different or missing link closes the span.
    for (uint64_t r = 0; r < runs.GetCount(); ++r)
    {
        const FormatRun& run = runs[r];
        if (uint64_t(run.Start) > off) break;
        const TextFormat* f = run.pFormat.GetPtr();
        if (f && f->HasUrl() && f->GetUrl() == own->GetUrl())
        {
            if (!open || start + length != uint64_t(run.Start)) start = uint64_t(run.Start), length = 0;
            length = run.End() - start;
            open = true;
        }
        else
            open = false;
    }
    // Runs after the character with the same link belong to it too.
    for (uint64_t r = 0; r < runs.GetCount(); ++r)
    {
        const FormatRun& run = runs[r];
        // Runs up to the character were handled above; after it, a run counts only if it starts
        // exactly where the span ends.
        if (uint64_t(run.Start) <= off || uint64_t(run.Start) != start + length) continue;
        const TextFormat* f = run.pFormat.GetPtr();
        if (!f || !f->HasUrl() || !(f->GetUrl() == own->GetUrl())) break;
        length = run.End() - start;
    }
    // The terminator rides on the last run; it is not part of the link.
    const uint64_t textEnd = p->GetLength();
    range[0] = p->GetStartIndex() + start;
    range[1] = start >= textEnd ? 0 : std::min(length, textEnd - start);
    return true;
}

} // namespace Lodestone::Render::Text

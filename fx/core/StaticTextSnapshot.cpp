/*
 * Collects the characters of several static texts into one code-point array and answers searches,
 * selections, hit tests and run queries on it. AddStaticText fills the array and one record per
 * text; the other methods walk the records in that order, adding up their character counts to turn
 * a snapshot index into an index within one record. Selections are not kept here but in each
 * character's highlighter, so two snapshots over the same character share them. Line feeds sit in
 * the array but have no index, which is why positions and indexes are converted with care.
 */
#include "fx/core/StaticTextSnapshot.h"

#include "kernel/UTF8Util.h"
#include "render/Font.h"

#include <cmath>
#include <string>

namespace Lodestone::Fx
{

using Render::Text::GlyphEntry;
using Render::Text::GlyphIterator;
using Render::Text::LineBuffer;
using Render::Text::RangeDesc;
using Render::Text::RangeTable;

namespace
{

constexpr uint32_t LineFeed = '\n';
constexpr uint8_t HighlightKind = RangeDesc::Flag_BackgroundColor;

uint32_t FoldAscii(uint32_t c)
{
    // Folds to upper case and leaves code points outside a to z alone, so accented letters match
    // only themselves.
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

void AppendUtf8(std::string* out, uint32_t c)
{
    char bytes[8];
    intptr_t n = 0;
    UTF8Util::EncodeChar(bytes, sizeof bytes, &n, c);
    out->append(bytes, size_t(n));
}

// The overlap of [a, b) with a record's [s, s + n), relative to s; false when none.
bool Overlap(uint64_t a, uint64_t b, uint64_t s, uint64_t n, uint64_t* from, uint64_t* to)
{
    // Example: [3, 8) against a record at 5 with 10 characters gives lo 5 and hi 8, so from 0 and
    // to 3. A record without characters never overlaps, and from and to are then left unset.
    const uint64_t lo = a > s ? a : s;
    const uint64_t hi = b < s + n ? b : s + n;
    if (lo >= hi) return false;
    *from = lo - s;
    *to = hi - s;
    return true;
}

} // namespace

StaticTextSnapshotData::~StaticTextSnapshotData()
{
    // Last added first.
    for (uint64_t i = Records.GetSize(); i-- > 0;)
        Records[i].Character.Clear();
}

void StaticTextSnapshotData::AddStaticText(StaticTextCharacter* character)
{
    if (!character) return;
    // Remembered so that a failed add can cut the text back to where it was.
    const uint64_t textSize = Text.GetSize();
    uint64_t count = 0;
    LineBuffer& lines = character->GetLineBuffer();
    bool ok = true;
    for (uint32_t i = 0; ok && i < lines.GetLineCount(); ++i)
    {
        LineBuffer::Line* line = lines.GetLine(i);
        // A line starting at the left edge of the one before is a new text line; runs that go on
        // along a line are not.
        if (i > 0 && line->GetX() == lines.GetLine(i - 1)->GetX()) ok = Text.PushBack(LineFeed);
        GlyphIterator it;
        for (line->Begin(&it); ok && !it.IsFinished(); it.Advance())
        {
            if (!it.pFont || !it.pFont->GetFace()) continue;
            const uint16_t index = it.pCurrent->Index;
            const int code =
                it.pFont->GetFace()->GetCharCode(index == GlyphEntry::NoGlyph ? ~0u : unsigned(index));
            // Glyphs without a font or a character code get no index. GetTextRunInfo skips by the
            // same test; if the two differed, its indexes would no longer match the collected
            // text.
            if (code == -1) continue;
            ok = Text.PushBack(uint32_t(code));
            ++count;
        }
    }
    Record record;
    record.Character.SetPtr(character);
    record.CharCount = count;
    // Text, record and CharCount must change together. On failure the partial text is dropped and
    // CharCount is untouched, so earlier records keep valid indexes.
    if (!ok || !Records.PushBack(record))
    {
        Text.Resize(textSize);
        return;
    }
    CharCount += count;
}

bool StaticTextSnapshotData::ClampRange(int64_t* start, int64_t* end) const
{
    const int64_t count = int64_t(CharCount);
    if (*start < 0) *start = 0;
    if (*end > count) *end = count;
    // With 4 characters, [-2, 9) becomes [0, 4). A start past the count needs no clamp of its own:
    // [7, 9) becomes [7, 4), which is empty.
    return *start < *end;
}

uint64_t StaticTextSnapshotData::TextPosition(uint64_t i) const
{
    uint64_t seen = 0;
    for (uint64_t p = 0; p < Text.GetSize(); ++p)
    {
        if (Text[p] == LineFeed) continue;
        // For the text A, B, feed, C, D, index 2 is C: A and B raise seen to 2, the feed is
        // skipped, and position 3 is returned.
        if (seen++ == i) return p;
    }
    return Text.GetSize();
}

void StaticTextSnapshotData::AppendRange(String* out, uint64_t start, uint64_t end,
                                         bool includeLineFeeds) const
{
    std::string bytes;
    uint64_t index = start;
    // Starts on a character and stops once the last one is written, so only feeds inside the range
    // can appear. For A, B, feed, C, D, the range [1, 3) gives B, feed, C, while [0, 2) gives just
    // AB.
    for (uint64_t p = TextPosition(start); p < Text.GetSize() && index < end; ++p)
    {
        if (Text[p] == LineFeed)
        {
            if (includeLineFeeds) bytes.push_back('\n');
            continue;
        }
        AppendUtf8(&bytes, Text[p]);
        ++index;
    }
    out->AppendString(bytes.data(), intptr_t(bytes.size()));
}

String StaticTextSnapshotData::GetSubString(int64_t start, int64_t end, bool includeLineFeeds) const
{
    String out;
    // An empty or reversed range yields an empty string.
    if (ClampRange(&start, &end)) AppendRange(&out, uint64_t(start), uint64_t(end), includeLineFeeds);
    return out;
}

int64_t StaticTextSnapshotData::FindText(int64_t start, const char* utf8, bool caseSensitive) const
{
    if (!utf8 || !*utf8) return -1;
    if (start < 0) start = 0;
    if (uint64_t(start) >= CharCount) return -1;
    ArrayPOD<uint32_t> wanted;
    for (const char* p = utf8;;)
    {
        const uint32_t c = UTF8Util::DecodeNextChar(&p);
        if (!c) break;
        // The wanted text is folded once here, so the comparison below folds only the snapshot's
        // side. Running out of memory reads as not found.
        if (!wanted.PushBack(caseSensitive ? c : FoldAscii(c))) return -1;
    }
    if (wanted.GetSize() == 0) return -1;
    const uint32_t* w = wanted.GetDataPtr();
    const uint64_t wn = wanted.GetSize();
    // Line feeds of the text are never compared: a wanted text starting with one is never found.
    if (w[0] == LineFeed) return -1;
    const uint32_t* text = Text.GetDataPtr();
    const uint64_t size = Text.GetSize();
    // The first character in both cases, so that the scan folds nothing.
    const uint32_t first = w[0];
    const uint32_t firstOther = !caseSensitive && first >= 'A' && first <= 'Z' ? first + ('a' - 'A') : first;
    uint64_t p = TextPosition(uint64_t(start));
    // Each character before p has one index, so the surplus of p over start is the number of
    // feeds. Keeping it up to date lets a match turn into an index without another scan.
    uint64_t feeds = p - uint64_t(start); // line feeds before p
    for (; p < size; ++p)
    {
        const uint32_t c = text[p];
        if (c != first && c != firstOther)
        {
            feeds += c == LineFeed;
            continue;
        }
        uint64_t k = 1, q = p + 1;
        for (; k < wn && q < size; ++q)
        {
            uint32_t d = text[q];
            // Feeds in the text are stepped over, so a word broken across two lines is still
            // found.
            if (d == LineFeed) continue;
            if (!caseSensitive) d = FoldAscii(d);
            if (d != w[k]) break;
            ++k;
        }
        // In A, B, feed, C, D, a search for D from 0 stops at p 4 with feeds 1 and returns index
        // 3.
        if (k == wn) return int64_t(p - feeds);
        // Everything up to the end matched but was too short, and a later start would have even
        // fewer characters left.
        if (q >= size) return -1; // the rest of the text is shorter than the wanted text
    }
    return -1;
}

// True as soon as one character of the range is highlighted; the whole range need not be.
bool StaticTextSnapshotData::IsSelected(int64_t start, int64_t end) const
{
    if (!ClampRange(&start, &end)) return false;
    uint64_t recordStart = 0;
    for (const Record& r : Records)
    {
        uint64_t from, to;
        const RangeTable* table = r.Character->GetHighlighter();
        if (table && Overlap(uint64_t(start), uint64_t(end), recordStart, r.CharCount, &from, &to))
            for (uint64_t i = 0; i < table->GetSize(); ++i)
            {
                const RangeDesc& h = (*table)[i];
                // An empty highlight strictly inside the range would pass the overlap test below,
                // though it covers no character.
                if (h.Length == 0) continue;
                const uint64_t hs = h.Start, he = h.Start + h.Length;
                // Both ranges are half-open, so neighbours do not touch: a highlight [2, 4) does
                // not select [4, 6).
                if (hs < to && from < he) return true;
            }
        recordStart += r.CharCount;
    }
    return false;
}

void StaticTextSnapshotData::SetSelected(int64_t start, int64_t end, bool select)
{
    if (!ClampRange(&start, &end)) return;
    // Characters still to be handled. For records of 4 and 6 characters and the range [2, 7), the
    // first takes 2 of the 5 and the second the other 3, as its own [0, 3).
    uint64_t wanted = uint64_t(end - start);
    uint64_t recordStart = 0;
    for (Record& r : Records)
    {
        uint64_t from, to;
        if (wanted && Overlap(uint64_t(start), uint64_t(end), recordStart, r.CharCount, &from, &to))
        {
            const uint64_t length = to - from < wanted ? to - from : wanted;
            RangeTable* table = r.Character->CreateHighlighter();
            if (table)
            {
                // One highlight per selected span: a span selected again is not stored twice.
                table->ClearRange(from, length);
                if (select)
                {
                    RangeDesc h;
                    // Highlight positions are relative to the record's character, not to the
                    // snapshot.
                    h.Start = h.AdjustedStart = from;
                    h.Length = h.AdjustedLength = length;
                    h.BackgroundColor = SelectColor.ToColor32();
                    h.Flags = HighlightKind;
                    table->InsertWithNewId(h);
                }
                table->PositionsCurrent = 0;
                // The node shows the edited table only after a new layout, for clearing as well as
                // selecting.
                r.Character->UpdateRenderNode();
            }
            // Also reduced when the highlighter was refused, so the following records still get
            // their part of the range.
            wanted -= length;
        }
        recordStart += r.CharCount;
    }
}

String StaticTextSnapshotData::GetSelectedText(bool includeLineFeeds) const
{
    String out;
    uint64_t recordStart = 0;
    for (const Record& r : Records)
    {
        if (const RangeTable* table = r.Character->GetHighlighter())
            for (uint64_t i = 0; i < table->GetSize(); ++i)
            {
                const RangeDesc& h = (*table)[i];
                const uint64_t s = h.Start < r.CharCount ? h.Start : r.CharCount;
                // Compares against the room left instead of adding first, so a huge Length cannot
                // overflow. With 4 characters, Start 2 and Length 10, the end is 4.
                const uint64_t e = h.Length < r.CharCount - s ? s + h.Length : r.CharCount;
                // Pieces are joined without a separator, in record order and then in table order.
                if (s < e) AppendRange(&out, recordStart + s, recordStart + e, includeLineFeeds);
            }
        recordStart += r.CharCount;
    }
    return out;
}

void StaticTextSnapshotData::SetSelectColor(Render::Color color)
{
    // Kept for later selections; the loop recolours the existing ones. GetHighlighter is used so
    // that characters without highlights do not get a table.
    SelectColor = color;
    for (Record& r : Records)
        if (RangeTable* table = r.Character->GetHighlighter())
        {
            table->SetBackgroundColorForAll(color.ToColor32());
            r.Character->UpdateRenderNode();
        }
}

int64_t StaticTextSnapshotData::HitTestTextNearPos(float x, float y, float maxDistance) const
{
    if (Records.GetSize() == 0) return -1;
    const Record* best = nullptr;
    uint64_t bestStart = 0;
    Render::PointF bestPoint;
    float bestDistance = maxDistance;
    uint64_t recordStart = 0;
    for (const Record& r : Records)
    {
        const Render::Matrix2x4 m = r.Character->GetTextMatrix();
        // A matrix that cannot be inverted leaves the point as it is.
        const float det = m.M[0][0] * m.M[1][1] - m.M[0][1] * m.M[1][0];
        // The point moves into the character's own text space, so the distances compared below are
        // in that space and not in the container's.
        const Render::PointF p = det != 0.0f ? m.GetInverse().Transform({x, y}) : Render::PointF{x, y};
        const Render::RectF& b = r.Character->GetTextBounds();
        if (p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2)
        {
            best = &r;
            bestStart = recordStart;
            bestPoint = p;
            // The first text whose bounds contain the point wins, even if a later one covers it
            // too.
            break;
        }
        const Render::PointF nearest = {p.x < b.x1   ? b.x1
                                        : p.x > b.x2 ? b.x2
                                                     : p.x,
                                        p.y < b.y1   ? b.y1
                                        : p.y > b.y2 ? b.y2
                                                     : p.y};
        const float d = std::hypot(p.x - nearest.x, p.y - nearest.y);
        // The comparison is strict: equal distances keep the earlier record, and a maxDistance of
        // 0 accepts only points inside the bounds.
        if (d < maxDistance && d < bestDistance)
        {
            best = &r;
            bestStart = recordStart;
            bestPoint = nearest;
            bestDistance = d;
        }
        recordStart += r.CharCount;
    }
    if (!best) return -1;
    const Render::RectF& b = best->Character->GetTextBounds();
    // Lines are placed from the top-left corner of the text bounds, so the point is made relative
    // to it.
    const float lx = bestPoint.x - b.x1, ly = bestPoint.y - b.y1;
    LineBuffer& lines = best->Character->GetLineBuffer();
    const Render::Text::LinePosition pos = lines.FindLineByY(ly);
    if (!pos.pBuffer) return -1;
    LineBuffer::Line* line = lines.GetLine(pos.LineIndex);
    const float left = float(line->GetX());
    // Nearness counts only towards the bounds. Within the chosen line the point must lie between
    // its left and right ends, so the space beside a short line gives -1.
    if (lx < left || lx > left + float(line->GetWidth())) return -1;
    float sum = left;
    uint64_t passed = 0;
    GlyphIterator it;
    for (line->Begin(&it); !it.IsFinished(); it.Advance())
    {
        // A negative advance steps back.
        sum += it.pCurrent->GetAdvance();
        // The glyph whose end lies beyond the point is the one hit. With left 0, three advances of
        // 100 and lx 150, the sums are 100 and 200, so passed is 1 and the second glyph is meant.
        if (sum > lx) break;
        passed += it.pCurrent->GetCharCount() ? 1 : 0;
    }
    const int64_t textPos = line->GetTextPos() < 0 ? 0 : line->GetTextPos();
    // Adds the line's start in its character, the characters of earlier records and the glyphs
    // passed: 4, 10 and 1 give 15.
    return textPos + int64_t(bestStart) + int64_t(passed);
}

void StaticTextSnapshotData::GetTextRunInfo(StaticTextRunVisitor* visitor, int64_t begin, int64_t end) const
{
    if (!visitor || !ClampRange(&begin, &end)) return;
    // One record serves all visits, so a visitor must copy what it wants to keep.
    StaticTextRunInfo info;
    uint64_t recordStart = 0;
    for (const Record& r : Records)
    {
        uint64_t from, to;
        if (!Overlap(uint64_t(begin), uint64_t(end), recordStart, r.CharCount, &from, &to))
        {
            recordStart += r.CharCount;
            continue;
        }
        const Render::Matrix2x4 m = r.Character->GetTextMatrix();
        const Render::RectF& b = r.Character->GetTextBounds();
        LineBuffer& lines = r.Character->GetLineBuffer();
        uint64_t index = 0; // characters of this record seen so far
        for (uint32_t li = 0; li < lines.GetLineCount() && index < to; ++li)
        {
            LineBuffer::Line* line = lines.GetLine(li);
            float advance = 0.0f;
            GlyphIterator it;
            for (line->Begin(&it); !it.IsFinished() && index < to; it.Advance())
            {
                const GlyphEntry& g = *it.pCurrent;
                Render::Font* face = it.pFont ? it.pFont->GetFace() : nullptr;
                const int code =
                    face ? face->GetCharCode(g.Index == GlyphEntry::NoGlyph ? ~0u : unsigned(g.Index)) : -1;
                if (code != -1)
                {
                    if (index >= from)
                    {
                        const int64_t at = int64_t(recordStart + index);
                        info.Index = at;
                        // Walks the records again for each character reported, so the cost grows
                        // with both the range and the number of records.
                        info.Selected = IsSelected(at, at + 1);
                        info.Font = face;
                        info.Color = it.Color;
                        info.Size = g.GetFontSize();
                        const Render::PointF origin =
                            m.Transform({b.x1 + float(line->GetX()) + advance,
                                         b.y1 + float(line->GetY()) + line->GetBaseline()});
                        info.Matrix = m;
                        // Only the translation is replaced: rotation and scale stay, and the
                        // corners below can be given relative to the glyph's origin.
                        info.Matrix.M[0][3] = origin.x;
                        info.Matrix.M[1][3] = origin.y;
                        Render::RectF gb;
                        face->GetGlyphBounds(g.Index, &gb);
                        // For Size 12 the scale is 240 / 1024 = 0.234375, so a glyph bound of 512
                        // becomes 120.
                        const float scale = info.Size * 20.0f / 1024.0f;
                        const Render::PointF corners[4] = {{gb.x1 * scale, gb.y1 * scale},
                                                           {gb.x2 * scale, gb.y1 * scale},
                                                           {gb.x2 * scale, gb.y2 * scale},
                                                           {gb.x1 * scale, gb.y2 * scale}};
                        for (int k = 0; k < 4; ++k)
                            info.Corners[k] = info.Matrix.Transform(corners[k]);
                        visitor->Visit(info);
                    }
                    ++index;
                }
                // Added for skipped glyphs and for those before the range too, since they still
                // take up room on the line.
                advance += g.GetAdvance();
            }
        }
        recordStart += r.CharCount;
    }
}

} // namespace Lodestone::Fx

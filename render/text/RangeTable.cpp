/*
 * Keeps highlight ranges sorted by id and answers which colours and underline style apply at a
 * position. Editing calls work on the stored spans, and Relocate derives the adjusted spans from
 * them around a composition string. Cursor and RunWalker read the adjusted spans: Cursor blends
 * the styles at one position, RunWalker cuts the text into stretches of one look. Ends are
 * exclusive and saturate at the largest 64-bit value.
 */
#include "render/text/RangeTable.h"

#include <algorithm>

namespace Lodestone::Render::Text
{

namespace
{

constexpr uint64_t NoPosition = ~uint64_t(0);

// Clamps the end instead of letting it wrap: start NoPosition - 2 with length 5 gives NoPosition.
// A wrapped end would lie before its start.
uint64_t SaturatedEnd(uint64_t start, uint64_t length)
{
    return length > NoPosition - start ? NoPosition : start + length;
}

// Later entries win: a style replaces the one before, each colour that is set replaces its own.
void MergeStyles(uint32_t& background, uint32_t& text, uint32_t& underline, uint8_t& flags,
                 const RangeDesc& q)
{
    // The style is a number in the low three bits, so the old one is masked out first. Style 1
    // followed by style 2 gives 2, where a plain OR would give 3. Style 0 leaves the earlier one
    // standing.
    if (q.GetUnderlineStyle() != 0)
        flags = uint8_t((flags & ~RangeDesc::Flag_UnderlineStyleMask) | q.GetUnderlineStyle());
    if (q.Flags & RangeDesc::Flag_BackgroundColor)
    {
        background = q.BackgroundColor;
        flags |= RangeDesc::Flag_BackgroundColor;
    }
    if (q.Flags & RangeDesc::Flag_TextColor)
    {
        text = q.TextColor;
        flags |= RangeDesc::Flag_TextColor;
    }
    if (q.Flags & RangeDesc::Flag_UnderlineColor)
    {
        underline = q.UnderlineColor;
        flags |= RangeDesc::Flag_UnderlineColor;
    }
}

} // namespace

uint64_t RangeDesc::GetAdjustedEnd() const
{
    return SaturatedEnd(AdjustedStart, AdjustedLength);
}

bool RangeList::Overlaps(uint64_t a, uint64_t b) const
{
    for (const Span& s : Spans)
    {
        if (s.Start <= a && a - s.Start < s.Length) return true;
        if (a <= s.Start && s.Start < b) return true;
    }
    return false;
}

// --- table ---

uint64_t RangeTable::LowerBound(uint32_t id) const
{
    // Finds the first entry whose id is not below the wanted one, and relies on ascending ids.
    // With ids 2, 5, 9, id 6 gives index 2, which is also its insertion place.
    uint64_t lo = 0, hi = Entries.GetSize();
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (Entries[mid].Id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

const RangeDesc* RangeTable::FindById(uint32_t id) const
{
    const uint64_t i = LowerBound(id);
    return i < Entries.GetSize() && Entries[i].Id == id ? &Entries[i] : nullptr;
}

RangeDesc* RangeTable::FindById(uint32_t id)
{
    return const_cast<RangeDesc*>(static_cast<const RangeTable*>(this)->FindById(id));
}

// Does not check the order: the caller picks an index that keeps ids ascending, as Insert does
// with LowerBound. If the array cannot grow, the table stays as it was and only its size tells.
void RangeTable::InsertAt(uint64_t index, const RangeDesc& range)
{
    const RangeDesc copy = range; // range may live in this table
    const uint64_t n = Entries.GetSize();
    if (index > n) index = n;
    if (!Entries.Resize(n + 1)) return;
    std::memmove(static_cast<void*>(Entries.GetDataPtr() + index + 1),
                 static_cast<const void*>(Entries.GetDataPtr() + index),
                 size_t(n - index) * sizeof(RangeDesc));
    Entries[index] = copy;
}

void RangeTable::Resize(uint64_t n)
{
    Entries.Resize(n);
}

RangeDesc* RangeTable::Insert(const RangeDesc& range)
{
    PositionsCurrent = 0;
    const uint64_t i = LowerBound(range.Id);
    if (i < Entries.GetSize() && Entries[i].Id == range.Id) return nullptr;
    const uint64_t n = Entries.GetSize();
    InsertAt(i, range);
    return Entries.GetSize() > n ? &Entries[i] : nullptr;
}

RangeDesc* RangeTable::InsertWithNewId(const RangeDesc& range)
{
    PositionsCurrent = 0;
    // Ids stored through Insert may lie ahead of LastId, so taken ones are skipped: with LastId 4
    // and id 5 in use, the new id is 6.
    do
        ++LastId;
    while (FindById(LastId));
    RangeDesc r = range;
    r.Id = LastId;
    return Insert(r);
}

void RangeTable::AddMerged(const RangeDesc& range)
{
    const uint64_t s = range.Start;
    const uint64_t e = SaturatedEnd(s, range.Length);
    bool changed = false;
    for (RangeDesc& q : Entries)
    {
        const uint64_t qs = q.Start;
        const uint64_t qe = SaturatedEnd(qs, q.Length);
        // Touching counts: [0, 5) and a new [5, 9) give [0, 9). The entry keeps its own colours
        // and style, and those of the new range are dropped. More than one entry can grow in one
        // call.
        if (qs <= s && s <= qe && qe < e)
        {
            q.Length = q.AdjustedLength = e - qs;
            changed = true;
        }
        else if (s < qs && qs < e)
        {
            q.Start = q.AdjustedStart = s;
            // The larger end keeps the tail of an entry that reaches beyond the new range: [4, 12)
            // with [2, 6) gives [2, 12).
            q.Length = q.AdjustedLength = std::max(qe, e) - s;
            changed = true;
        }
    }
    if (changed)
        PositionsCurrent = 0;
    else
        InsertWithNewId(range);
}

void RangeTable::ClearRange(uint64_t start, uint64_t length)
{
    // An empty span clears nothing; cutting an entry there would only renumber its second half.
    if (length == 0) return;
    const uint64_t a = start;
    const uint64_t b = SaturatedEnd(start, length);
    ArrayPOD<RangeDesc> kept;
    bool changed = false;
    for (uint64_t i = 0; i < Entries.GetSize();)
    {
        RangeDesc& q = Entries[i];
        const uint64_t qs = q.Start;
        const uint64_t qe = SaturatedEnd(qs, q.Length);
        // The entry starts before the cut, so its head stays under the old id. Clearing [15, 20)
        // from [10, 30) leaves [10, 15) here and puts [20, 30) in kept.
        if (qs < a && a < qe)
        {
            q.Length = q.AdjustedLength = a - qs;
            if (qe > b)
            {
                RangeDesc tail = q;
                tail.Start = tail.AdjustedStart = b;
                tail.Length = tail.AdjustedLength = qe - b;
                kept.PushBack(tail);
            }
            changed = true;
        }
        else if (a <= qs && qs < b)
        {
            changed = true;
            if (qe > b)
            {
                q.Start = q.AdjustedStart = b;
                q.Length = q.AdjustedLength = qe - b;
            }
            else
            {
                Entries.RemoveAt(i);
                continue; // the next entry moved into place
            }
        }
        ++i;
    }
    if (changed) PositionsCurrent = 0;
    // Tails go in after the loop, since inserting may move the array that q refers into and shift
    // the indices. Each gets a fresh id.
    for (const RangeDesc& r : kept)
        InsertWithNewId(r);
}

void RangeTable::SetBackgroundColorForAll(uint32_t color)
{
    for (RangeDesc& q : Entries)
        q.BackgroundColor = color;
    PositionsCurrent = 0;
}

void RangeTable::Relocate(const CompositionSource* source)
{
    InsertionPosition = source ? source->GetCompositionPosition() : 0;
    InsertionLength = source ? source->GetCompositionLength() : 0;
    PositionsCurrent = 0;
    const uint64_t p = InsertionPosition;
    const uint64_t n = InsertionLength;
    // Starts from the stored span, so repeated calls do not add up. With a composition of length 3
    // at position 5 and negative offsets, [2, 8) becomes [2, 11), [8, 10) becomes [11, 13), and
    // [0, 5) stays because position 5 is not inside it.
    for (RangeDesc& q : Entries)
    {
        q.AdjustedStart = q.Start;
        q.AdjustedLength = q.Length;
        if (n == 0) continue;
        if (q.Length != 0 && q.Start <= p && p - q.Start < q.Length)
        {
            if (q.Offset < 0)
                q.AdjustedLength = SaturatedEnd(q.Length, n);
            else
                q.AdjustedStart = SaturatedEnd(q.Start, uint64_t(q.Offset));
        }
        else if (q.Start > p)
            q.AdjustedStart = SaturatedEnd(q.Start, n);
    }
}

// --- cursor ---

RangeTable::Cursor::Cursor(const RangeTable* table, uint64_t position, uint64_t endPosition)
    : pTable(table), Position(position), EndPosition(endPosition)
{
    Evaluate();
}

void RangeTable::Cursor::Advance(uint64_t n)
{
    if (Position >= EndPosition || n == 0) return;
    Position = SaturatedEnd(Position, n);
    Evaluate();
}

void RangeTable::Cursor::Evaluate()
{
    BackgroundColor = TextColor = UnderlineColor = 0;
    Flags = 0;
    Valid = Position < EndPosition;
    if (!Valid || !pTable) return;
    // With entries in id order, the higher id wins where ranges overlap.
    for (const RangeDesc& q : pTable->Entries)
        if (q.AdjustedContains(Position)) MergeStyles(BackgroundColor, TextColor, UnderlineColor, Flags, q);
}

// --- run walker ---

RangeTable::RunWalker::RunWalker(const RangeTable* table, uint64_t start, uint32_t mask)
    : pTable(table), Position(start), Mask(mask)
{
    Run.Length = Run.AdjustedLength = 0;
    ComputeRun(start);
}

bool RangeTable::RunWalker::IsFinished() const
{
    return !pTable || pTable->Entries.GetSize() == 0 || Run.AdjustedLength == 0;
}

void RangeTable::RunWalker::Advance()
{
    if (!IsFinished()) ComputeRun(Position);
}

// Finds the run at or after p. The first matching entry that contains p seeds the run; later ones
// are merged in unless they carry the whole mask. The run ends at the nearest end among the
// entries used or at the nearest later start. With [0, 10) and [4, 6), both carrying part of the
// mask, the runs are [0, 4), [4, 6) and [6, 10).
void RangeTable::RunWalker::ComputeRun(uint64_t p)
{
    Run = RangeDesc();
    Run.AdjustedStart = p;
    if (!pTable) return;
    for (;;)
    {
        bool found = false;
        uint64_t next = NoPosition;
        uint64_t runEnd = 0;
        for (const RangeDesc& q : pTable->Entries)
        {
            if ((q.Flags & Mask) == 0) continue;
            if (q.AdjustedContains(p))
            {
                if (!found)
                {
                    Run = q;
                    runEnd = std::min(next, q.GetAdjustedEnd());
                    found = true;
                }
                else if ((q.Flags & Mask) != Mask)
                {
                    MergeStyles(Run.BackgroundColor, Run.TextColor, Run.UnderlineColor, Run.Flags, q);
                    runEnd = std::min(runEnd, q.GetAdjustedEnd());
                    next = runEnd;
                }
            }
            if (q.AdjustedStart > p)
            {
                next = std::min(next, q.AdjustedStart);
                if (found && runEnd > next) runEnd = next;
            }
        }
        if (found)
        {
            Run.AdjustedStart = p;
            Run.AdjustedLength = runEnd - p;
            // The next run starts where this one ends: a range that outlasts an unmerged one it
            // overlapped still yields its tail.
            Position = runEnd;
            return;
        }
        // Nothing matching covers p, so the search jumps to the nearest later start; next is
        // greater than p, which keeps the loop moving.
        Position = next;
        if (next == NoPosition)
        {
            Run.AdjustedStart = next;
            Run.AdjustedLength = 0;
            return;
        }
        p = next;
    }
}

} // namespace Lodestone::Render::Text

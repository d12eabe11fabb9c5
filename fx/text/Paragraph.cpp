/*
 * Holds one paragraph of text as a UTF-16 buffer plus an array of format runs over it, and keeps
 * the two in step through edits. Runs are sorted by start and do not overlap, but may leave gaps,
 * which are text without a format. An insertion first opens room in the buffer, then stretches the
 * runs by the same amount, and only then sets formats on the new range; a removal closes both.
 * Formats set on text come from the TextAllocator, and touching runs are joined when they point to
 * the same format object. The iterators at the end read text and runs together.
 */
#include "fx/text/Paragraph.h"

#include "fx/text/TextAllocator.h"
#include "kernel/Std.h"

#include <cstring>
#include <utility>

namespace Lodestone::Render::Text
{

namespace
{
uint64_t Min(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}
} // namespace

// ---- FormatRunArray

uint64_t FormatRunArray::FindNearest(uint64_t pos) const
{
    // The last run starting at or before pos either holds it or ends at or before it.
    uint64_t lo = 0, hi = GetCount();
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (uint64_t(Runs[mid].Start) <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Gives 0 also when there are no runs or the first one starts after pos, so callers must check
    // Start themselves. Example: with runs starting at 0, 5 and 9, pos 7 gives index 1.
    return lo ? lo - 1 : 0;
}

void FormatRunArray::ExpandRange(uint64_t pos, uint64_t n)
{
    const uint64_t count = GetCount();
    if (count == 0 || n == 0) return;
    uint64_t i = FindNearest(pos);
    FormatRun& r = Runs[i];
    if (uint64_t(r.Start) <= pos)
    {
        // The end counts as inside, so text inserted right behind a run takes its format. Where
        // two runs touch at pos, the later one grows: [0,5) [5,8) with 2 units at 5 become [0,5)
        // [5,10). Beyond the end, the gap widens instead.
        if (pos <= r.End()) r.Length += n;
        ++i;
    }
    // else: every run lies after pos, the first one included.
    for (; i < count; ++i)
        Runs[i].Start += int64_t(n);
}

void FormatRunArray::RemoveRange(uint64_t pos, int64_t n)
{
    const uint64_t count = GetCount();
    if (count == 0 || n == 0 || n < -1) return;
    // -1 means everything from pos on; other negative values were refused above. The end saturates
    // instead of wrapping.
    const uint64_t end = n < 0 || uint64_t(n) > UINT64_MAX - pos ? UINT64_MAX : pos + uint64_t(n);
    const uint64_t span = end - pos;
    uint64_t j = FindNearest(pos);
    if (Runs[j].End() <= pos) ++j;
    uint64_t removeFrom = j, removeCount = 0;
    for (; j < count && uint64_t(Runs[j].Start) < end; ++j)
    {
        FormatRun& r = Runs[j];
        const uint64_t s = uint64_t(r.Start), e = r.End();
        // What survives of a run is its part before pos plus its part after end. Example: removing
        // [2,9) from [0,4) [4,8) [8,12) leaves 2 units of the first, none of the second and 3 of
        // the third, giving [0,2) [2,5).
        const uint64_t before = s < pos ? pos - s : 0;
        const uint64_t after = e > end ? e - end : 0;
        if (before + after == 0)
        {
            // Runs wholly inside the range are neighbours, since only the outer ones can keep a
            // part. One index and a count therefore describe them, and they are taken out after
            // the loop so that j stays valid.
            if (removeCount++ == 0) removeFrom = j;
            continue;
        }
        r.Start = int64_t(s < pos ? s : pos);
        r.Length = before + after;
    }
    for (; j < count; ++j)
        Runs[j].Start -= int64_t(span);
    RemoveRuns(removeFrom, removeCount);

    // The runs on both sides of the removal point now touch: one when they share the format object.
    if (GetCount() < 2) return;
    const uint64_t k = FindNearest(pos);
    if (k > 0 && uint64_t(Runs[k].Start) == pos && Runs[k - 1].End() == pos &&
        Runs[k - 1].pFormat == Runs[k].pFormat)
    {
        Runs[k - 1].Length += Runs[k].Length;
        RemoveAt(k);
    }
}

void FormatRunArray::SetRange(const FormatRun& run)
{
    if (run.Length == 0 || run.Start < 0) return;
    const FormatRun r = run; // run may live in this array
    const uint64_t s = uint64_t(r.Start), e = r.End();
    if (GetCount() == 0)
    {
        (void)InsertAt(0, r);
        return;
    }
    uint64_t k = FindNearest(s);
    if (Runs[k].End() <= s) ++k;
    // k: the first run ending after s.
    bool placed = false;
    if (k < GetCount() && uint64_t(Runs[k].Start) < s)
    {
        // Cuts the run that reaches into s from the left. Example: setting [3,6) on a single run
        // [0,10) shortens it to [0,3), inserts the new run at index 1 and the rest [6,10) at index
        // 2 with the old format.
        FormatRun& a = Runs[k];
        const uint64_t aEnd = a.End();
        a.Length = s - uint64_t(a.Start);
        ++k;
        if (aEnd > e)
        {
            // R lies inside one run: that run is split around it.
            const FormatRun after{int64_t(e), aEnd - e, Runs[k - 1].pFormat};
            if (!InsertAt(k, r)) return;
            (void)InsertAt(k + 1, after);
            placed = true;
        }
    }
    if (!placed)
    {
        // Runs that end by e are covered completely and go. The next one may still start before e,
        // in which case it loses its head below.
        uint64_t j = k;
        while (j < GetCount() && Runs[j].End() <= e)
            ++j;
        RemoveRuns(k, j - k);
        if (k < GetCount() && uint64_t(Runs[k].Start) < e)
        {
            FormatRun& b = Runs[k];
            // Length is set first, because End() still needs the old Start. Example: [5,12) with e
            // = 8 becomes Start 8, Length 4.
            b.Length = b.End() - e;
            b.Start = int64_t(e);
        }
        if (!InsertAt(k, r)) return;
    }
    // Neighbours holding the same format object absorb R.
    if (k + 1 < GetCount() && Runs[k + 1].Start == int64_t(Runs[k].End()) &&
        Runs[k + 1].pFormat == Runs[k].pFormat)
    {
        Runs[k].Length += Runs[k + 1].Length;
        RemoveAt(k + 1);
    }
    // The right neighbour is merged before the left one: removing k + 1 leaves k in place, whereas
    // removing k would shift the right neighbour.
    if (k > 0 && int64_t(Runs[k - 1].End()) == Runs[k].Start && Runs[k - 1].pFormat == Runs[k].pFormat)
    {
        Runs[k - 1].Length += Runs[k].Length;
        RemoveAt(k);
    }
}

// Sets many runs by rebuilding the affected stretch once. The new runs must be in ascending order
// without overlap, as the window is taken from the first start and the last end.
void FormatRunArray::SetRanges(const FormatRun* runs, uint64_t count)
{
    if (count == 0) return;
    if (count == 1 || GetCount() == 0)
    {
        // One run at a time is linear here; the batch pays off only against many runs.
        for (uint64_t i = 0; i < count; ++i)
            SetRange(runs[i]);
        return;
    }
    const uint64_t s = uint64_t(runs[0].Start), e = runs[count - 1].End();
    // The window: the runs meeting [s, e) and one neighbour on each side, which may merge.
    uint64_t k = FindNearest(s);
    // Steps back to a run that ends strictly before s, or to the first run, so that a run just
    // touching s is in the window and can be joined.
    while (k > 0 && Runs[k].End() >= s)
        --k;
    uint64_t j = k;
    while (j < GetCount() && uint64_t(Runs[j].Start) <= e)
        ++j;
    if (j < GetCount()) ++j;

    // The window's new runs: the old ones cut around the new ones, touching runs of one format
    // object joined.
    Array<FormatRun> out;
    uint64_t q = k;
    // Appends a piece to out, or lengthens the last piece when it touches and has the same format
    // object. Empty pieces are dropped; false means that the array could not grow.
    auto add = [&](int64_t start, uint64_t length, const Ptr<TextFormat>& format)
    {
        if (length == 0) return true;
        if (out.GetSize())
        {
            FormatRun& last = out[out.GetSize() - 1];
            if (int64_t(last.End()) == start && last.pFormat == format)
            {
                last.Length += length;
                return true;
            }
        }
        return out.PushBack(FormatRun{start, length, format});
    };
    // The old runs' parts inside [a, b); calls come in ascending order.
    auto keepOld = [&](uint64_t a, uint64_t b)
    {
        // q stays on a run that reaches past b, because the next call needs its rest. Example: old
        // run [0,10) with new runs [2,4) and [6,8) is visited three times and yields [0,2), [4,6)
        // and [8,10).
        for (; q < j && uint64_t(Runs[q].Start) < b; ++q)
        {
            const FormatRun& r = Runs[q];
            const uint64_t from = uint64_t(r.Start) > a ? uint64_t(r.Start) : a;
            const uint64_t to = Min(r.End(), b);
            if (to > from && !add(int64_t(from), to - from, r.pFormat)) return false;
            if (r.End() > b) break;
        }
        return true;
    };
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const FormatRun& r = runs[i];
        // Empty or negative runs, and those starting before the end of the previous accepted one,
        // are skipped; this keeps out sorted.
        if (r.Length == 0 || r.Start < 0 || uint64_t(r.Start) < at) continue;
        if (!keepOld(at, uint64_t(r.Start)) || !add(r.Start, r.Length, r.pFormat)) return;
        at = r.End();
    }
    // Up to here Runs is unchanged, so a failed allocation while building out leaves the old
    // formats in force.
    if (!keepOld(at, UINT64_MAX)) return;

    // Swap the window for out: one move of the tail.
    RemoveRuns(k, j - k);
    const uint64_t n = GetCount(), m = out.GetSize();
    if (!Runs.Resize(n + m)) return;
    FormatRun* d = Runs.GetDataPtr();
    // The new places hold empty runs, which the move overwrites.
    std::memmove(static_cast<void*>(d + k + m), static_cast<const void*>(d + k),
                 size_t(n - k) * sizeof(FormatRun));
    // Constructed in place, not assigned: after the move these places may hold byte copies of runs
    // that now live further on, and assigning would release references those runs still own.
    for (uint64_t i = 0; i < m; ++i)
        new (d + k + i) FormatRun(std::move(out[i]));
}

bool FormatRunArray::InsertAt(uint64_t index, const FormatRun& run)
{
    // run may be an element of this array, which the resize or the move below would disturb.
    FormatRun copy = run;
    const uint64_t n = GetCount();
    if (!Runs.Resize(n + 1)) return false;
    if (index > n) index = n;
    FormatRun* d = Runs.GetDataPtr();
    // The new last place holds an empty run, which the move overwrites.
    std::memmove(static_cast<void*>(d + index + 1), static_cast<const void*>(d + index),
                 size_t(n - index) * sizeof(FormatRun));
    new (d + index) FormatRun(std::move(copy));
    return true;
}

void FormatRunArray::RemoveRuns(uint64_t index, uint64_t count)
{
    const uint64_t n = GetCount();
    if (count == 0 || index >= n) return;
    count = Min(count, n - index);
    FormatRun* d = Runs.GetDataPtr();
    // The removed runs give up their formats before the tail is moved over them as raw bytes,
    // which runs no destructors. Example: with 5 runs, index 1 and count 2, runs 2 and 1 are
    // cleared, 3 and 4 move to 1 and 2, and places 3 and 4 are made empty.
    for (uint64_t i = index + count; i-- > index;)
        d[i].pFormat.Clear();
    std::memmove(static_cast<void*>(d + index), static_cast<const void*>(d + index + count),
                 size_t(n - index - count) * sizeof(FormatRun));
    // The places left behind hold copies of moved runs: made empty without releasing anything.
    for (uint64_t i = n - count; i < n; ++i)
        new (d + i) FormatRun();
    (void)Runs.Resize(n - count);
}

bool FormatRunArray::Append(const FormatRun* runs, uint64_t count)
{
    // Neither sorts nor joins, so the runs must lie in order behind the last one present. On
    // failure the runs already pushed remain.
    for (uint64_t i = 0; i < count; ++i)
        if (!Runs.PushBack(runs[i])) return false;
    return true;
}

// ---- Paragraph

void* Paragraph::operator new(size_t size, MemoryHeap* heap) noexcept
{
    // A null heap selects the global one. As the operator is noexcept, a null result makes the new
    // expression yield null without running the constructor.
    AllocInfo info(Stat_Render_Text);
    return (heap ? heap : Memory::GetGlobalHeap())->Alloc(size, &info);
}

Paragraph::~Paragraph()
{
    FreeText();
}

void Paragraph::FreeText()
{
    Memory::Free(pText);
    pText = nullptr;
    Length = 0;
    Capacity = 0;
}

Paragraph* Paragraph::CopyOf(TextAllocator* allocator, const Paragraph& src)
{
    Paragraph* p = allocator->AllocateParagraph();
    if (!p) return nullptr;
    // Length includes the terminating null, so it is copied with the text. If no room could be
    // had, the runs are left out too, as they would describe text that is not there.
    if (src.Length && p->InsertSpace(allocator, 0, src.Length))
        std::memcpy(p->pText, src.pText, size_t(src.Length) * sizeof(char16_t));
    if (p->Length)
    {
        for (uint64_t i = 0; i < src.Runs.GetCount(); ++i)
        {
            const FormatRun& r = src.Runs[i];
            FormatRun copy{r.Start, r.Length, {}};
            // The copy gets its formats from the given allocator instead of sharing the pointers
            // of src.
            if (r.pFormat) copy.pFormat = allocator->AllocateTextFormat(r.pFormat.GetPtr());
            (void)p->Runs.InsertAt(p->Runs.GetCount(), copy);
        }
    }
    if (src.pFormat) p->pFormat = allocator->AllocateParagraphFormat(src.pFormat.GetPtr());
    p->StartIndex = src.StartIndex;
    return p;
}

// Opens n uninitialized units at pos and returns their address, or null on failure. Length already
// counts them but Runs does not, so the caller must fill them and call ExpandRange with the same
// pos and n. Pointers into the text from before the call may no longer be valid.
char16_t* Paragraph::InsertSpace(TextAllocator* allocator, uint64_t pos, uint64_t n)
{
    pos = Min(pos, Length);
    // Keeps both Length + n and the byte size of the block from overflowing.
    if (n > SIZE_MAX / sizeof(char16_t) - Length) return nullptr;
    const uint64_t needed = Length + n;
    if (needed > Capacity)
    {
        void* block;
        if (pText)
            block = Memory::Realloc(pText, size_t(needed) * sizeof(char16_t));
        else
        {
            AllocInfo info(Stat_Render_Text);
            block = allocator->GetHeap()->Alloc(size_t(needed) * sizeof(char16_t), &info);
        }
        // pText and Capacity change only once the new block is there.
        if (!block) return nullptr;
        pText = static_cast<char16_t*>(block);
        Capacity = needed;
    }
    // Reached without a buffer when n is 0 and nothing was ever stored.
    if (!pText) return nullptr;
    std::memmove(pText + pos + n, pText + pos, size_t(Length - pos) * sizeof(char16_t));
    Length = needed;
    return pText + pos;
}

uint64_t Paragraph::InsertString(TextAllocator* allocator, const char16_t* text, uint64_t pos, int64_t count,
                                 TextFormat* format)
{
    if (!text || count < -1) return 0;
    const uint64_t n = count == -1 ? Std::WStrLen(text) : uint64_t(count);
    if (n == 0) return 0;
    pos = Min(pos, GetLength());
    char16_t* room = InsertSpace(allocator, pos, n);
    if (!room) return 0;
    std::memcpy(room, text, size_t(n) * sizeof(char16_t));
    // Must precede SetRange: it moves the following runs away, so that the new format covers the
    // inserted units and not the text behind them. Without a format the new text keeps what the
    // stretched run gives it.
    Runs.ExpandRange(pos, n);
    ++ModCounter;
    if (format) Runs.SetRange(FormatRun{int64_t(pos), n, Ptr<TextFormat>(format)});
    ReattachTermNull();
    ++ModCounter;
    return n;
}

void Paragraph::Remove(uint64_t start, uint64_t end)
{
    end = Min(end, Length);
    if (start >= end) return;
    std::memmove(pText + start, pText + end, size_t(Length - end) * sizeof(char16_t));
    Length -= end - start;
    // The buffer was closed by the same range. Capacity stays, so a later insertion of that size
    // needs no allocation.
    Runs.RemoveRange(start, int64_t(end - start));
    ReattachTermNull();
    ++ModCounter;
}

void Paragraph::AppendTermNull(TextAllocator* allocator, TextFormat* defaultFormat)
{
    if (HasTermNull()) return;
    const uint64_t pos = Length;
    char16_t* room = InsertSpace(allocator, pos, 1);
    if (!room) return;
    Runs.ExpandRange(pos, 1);
    ++ModCounter;
    *room = 0;
    // The stretching above gives the null the format of a run that ends at it. With no runs at all
    // there is nothing to stretch, and the default format is used.
    if (Runs.GetCount() == 0 && defaultFormat)
    {
        Ptr<TextFormat> shared = allocator->AllocateTextFormat(defaultFormat);
        if (shared) Runs.SetRange(FormatRun{int64_t(pos), 1, shared});
    }
}

void Paragraph::ReleaseTermNull()
{
    if (!HasTermNull()) return;
    // Only Length and the runs shrink; the unit stays in the buffer's capacity, so appending the
    // null again needs no allocation.
    Runs.RemoveRange(Length - 1, 1);
    --Length;
}

void Paragraph::ReattachTermNull()
{
    if (!HasTermNull()) return;
    const uint64_t p = Length - 1;
    // Pulls a null that lies outside the runs into the run that ends right before it. Example with
    // the null at 5: run [0,5) grows to [0,6), and the removal at 6 finds nothing. If [0,6)
    // covered it already, the run grows to [0,7) and is cut back to [0,6).
    Runs.ExpandRange(p, 1);
    Runs.RemoveRange(p + 1, 1);
}

void Paragraph::SetParagraphFormat(TextAllocator* allocator, ParagraphFormat* format)
{
    if (!format) return;
    Ptr<ParagraphFormat> merged;
    ParagraphFormat* source = format;
    if (pFormat)
    {
        // The new format is merged with the present one instead of replacing it. If no merged or
        // shared object results, the old format stays.
        merged = pFormat->Merge(*format);
        source = merged.GetPtr();
    }
    if (source)
    {
        Ptr<ParagraphFormat> shared = allocator->AllocateParagraphFormat(source);
        if (shared) pFormat = shared;
    }
    ++ModCounter;
}

void Paragraph::SetTextFormat(TextAllocator* allocator, TextFormat* format, uint64_t start, int64_t end)
{
    // A negative end means the end of the text, the terminating null included.
    const uint64_t e = end < 0 ? Length : Min(uint64_t(end), Length);
    Array<FormatRun> merged;
    for (uint64_t pos = Min(start, e); format && pos < e;)
    {
        // Pieces are runs or gaps, so unformatted text is covered too. Example: with run [0,4)
        // followed by a gap, setting [2,6) collects [2,4) with the merged format and [4,6) with
        // the new one alone.
        PieceIterator piece(*this, pos);
        const uint64_t pieceEnd = Min(piece.GetEnd(), e);
        if (pieceEnd <= pos) break;
        Ptr<TextFormat> both;
        TextFormat* source = format;
        if (piece.GetFormat())
        {
            both = piece.GetFormat()->Merge(*format);
            source = both.GetPtr();
        }
        Ptr<TextFormat> shared = source ? allocator->AllocateTextFormat(source) : Ptr<TextFormat>();
        if (!shared || !merged.PushBack(FormatRun{int64_t(pos), pieceEnd - pos, shared})) break;
        pos = pieceEnd;
    }
    // Applied in one batch after the walk. If an allocation stopped the loop early, the pieces
    // collected so far still get their format.
    Runs.SetRanges(merged.GetDataPtr(), merged.GetSize());
    ++ModCounter;
}

Ptr<TextFormat> Paragraph::GetTextFormat(uint64_t start, uint64_t end) const
{
    Ptr<TextFormat> result;
    const uint64_t e = Min(end, Length);
    for (uint64_t pos = start; pos < e;)
    {
        PieceIterator piece(*this, pos);
        if (piece.GetEnd() <= pos) break;
        // Gaps are passed over and do not narrow the result. The first format is copied, so the
        // caller does not receive the object that a run shares.
        if (TextFormat* f = piece.GetFormat())
        {
            if (result)
                result = result->Intersection(*f);
            else
                result.Adopt(new (f->GetHeap()) TextFormat(*f));
        }
        pos = piece.GetEnd();
    }
    if (!result) result.Adopt(new (Memory::GetAllocHeap(this)) TextFormat(Memory::GetAllocHeap(this)));
    return result;
}

TextFormat* Paragraph::GetTextFormatAt(uint64_t pos) const
{
    if (pos >= Length) return nullptr;
    const FormatRunArray& runs = Runs;
    if (runs.GetCount() == 0) return nullptr;
    const FormatRun& r = runs[runs.FindNearest(pos)];
    // The nearest run may start after pos or end before it, and then pos is in a gap. The pointer
    // is borrowed: no reference is added for the caller.
    return uint64_t(r.Start) <= pos && pos < r.End() ? r.pFormat.GetPtr() : nullptr;
}

void Paragraph::CopyFrom(TextAllocator* allocator, const Paragraph& src, uint64_t srcStart, uint64_t pos,
                         uint64_t n)
{
    // Copying from itself is refused, because InsertSpace would move the source text and might
    // reallocate it.
    if (&src == this) return;
    srcStart = Min(srcStart, src.Length);
    n = Min(n, src.Length - srcStart);
    if (n == 0) return;
    pos = Min(pos, GetLength());
    char16_t* room = InsertSpace(allocator, pos, n);
    if (!room) return;
    std::memcpy(room, src.pText + srcStart, size_t(n) * sizeof(char16_t));
    Runs.ExpandRange(pos, n);
    Array<FormatRun> copied;
    uint64_t left = n;
    for (PieceIterator piece(src, srcStart); !piece.IsFinished() && left > 0; piece.Next())
    {
        // The first piece may begin before srcStart and is cut there. Positions are then shifted
        // to the target: with srcStart 3 and pos 10, a piece starting at 5 lands at 12.
        const uint64_t from = piece.GetStart() > srcStart ? piece.GetStart() : srcStart;
        if (piece.GetEnd() <= from) break;
        const uint64_t len = Min(piece.GetEnd() - from, left);
        // A source gap adds no run, so that part keeps the format it got from ExpandRange.
        if (TextFormat* f = piece.GetFormat())
        {
            Ptr<TextFormat> shared = allocator->AllocateTextFormat(f);
            if (shared) (void)copied.PushBack(FormatRun{int64_t(pos + (from - srcStart)), len, shared});
        }
        left -= len;
    }
    // Together: one run at a time costs a move of the array per run.
    Runs.SetRanges(copied.GetDataPtr(), copied.GetSize());
    ReattachTermNull();
    ++ModCounter;
}

// ---- iterators

PieceIterator::PieceIterator(const Paragraph& paragraph, uint64_t pos) : pParagraph(&paragraph)
{
    SetAt(pos);
}

void PieceIterator::SetAt(uint64_t pos)
{
    const uint64_t length = pParagraph->GetFullLength();
    const FormatRunArray& runs = pParagraph->GetRuns();
    pFormat.Clear();
    // Past the end the piece is empty, with Start and End both at the length.
    if (pos >= length)
    {
        Start = End = length;
        return;
    }
    if (runs.GetCount() == 0)
    {
        Start = 0;
        End = length;
        return;
    }
    // Example with runs [2,5) and [8,10) in a text of 12 units: pos 0 gives the gap [0,2), pos 6
    // the gap [5,8) and pos 11 the gap [10,12). A gap leaves pFormat null.
    const uint64_t k = runs.FindNearest(pos);
    const FormatRun& r = runs[k];
    if (uint64_t(r.Start) <= pos && pos < r.End())
    {
        Start = uint64_t(r.Start);
        End = Min(r.End(), length);
        pFormat = r.pFormat;
        return;
    }
    // A gap: from the end of the run before it (or 0) to the next run (or the end).
    if (uint64_t(r.Start) > pos)
    {
        Start = 0;
        End = uint64_t(r.Start);
    }
    else
    {
        Start = r.End();
        End = k + 1 < runs.GetCount() ? uint64_t(runs[k + 1].Start) : length;
    }
    End = Min(End, length);
}

CharIterator::CharIterator(const Paragraph& paragraph, uint64_t index) : pParagraph(&paragraph), Index(index)
{
    Update();
}

void CharIterator::Advance(uint64_t n)
{
    // Saturates, so that a huge step ends past the text instead of wrapping to its start.
    Index = n > UINT64_MAX - Index ? UINT64_MAX : Index + n;
    Update();
}

void CharIterator::Update()
{
    pFormat.Clear();
    const FormatRunArray& runs = pParagraph->GetRuns();
    if (IsFinished() || runs.GetCount() == 0) return;
    RunIndex = runs.FindNearest(Index);
    // In a gap RunIndex goes on to the following run, if there is one, while pFormat stays null
    // because the test below fails.
    if (runs[RunIndex].End() <= Index && RunIndex + 1 < runs.GetCount()) ++RunIndex;
    const FormatRun& r = runs[RunIndex];
    if (uint64_t(r.Start) <= Index && Index < r.End()) pFormat = r.pFormat;
}

} // namespace Lodestone::Render::Text

/*
 * Holds rich text as an array of owned paragraphs, each knowing its start index in the whole text,
 * and edits it by position. An edit usually clamps its position, calls a notification hook, finds
 * the paragraph by binary search and changes that paragraph, splitting or joining at newlines.
 * Edits in the middle then renumber the following starts with FixStarts, because every lookup
 * relies on ascending starts, and restore the terminator of the last paragraph with
 * EnsureTermNull. Formats pass through one TextAllocator, so a format belonging to another
 * allocator is re-allocated here before it is stored.
 */
#include "fx/text/StyledText.h"

#include "fx/text/TextUtf.h"
#include "kernel/Std.h"

#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

uint64_t Min(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

bool IsNewLine(char16_t c)
{
    return c == '\n' || c == '\r';
}

// Units before the first NUL within count (-1: up to the NUL; other negatives: none).
uint64_t UnitCount(const char16_t* text, int64_t count)
{
    // A null text counts as empty whatever the count says, so callers can pass their arguments
    // through unchecked.
    if (!text || count < -1) return 0;
    if (count == -1) return Std::WStrLen(text);
    uint64_t n = 0;
    // The count is checked before the unit is read, so a buffer without a NUL is never read past
    // count. With count 5 and "ab" followed by a NUL the result is 2.
    while (n < uint64_t(count) && text[n])
        ++n;
    return n;
}

} // namespace

// Both defaults come from the allocator, so they can be given to paragraphs directly. Without an
// allocator they stay null, and appending or inserting without an explicit text format then adds
// nothing.
StyledText::StyledText(TextAllocator* allocator) : pAllocator(allocator)
{
    TextAllocator* a = GetAllocator();
    if (!a) return;
    ParagraphFormat empty;
    pDefaultParagraphFormat = a->AllocateParagraphFormat(&empty);
    pDefaultTextFormat = a->AllocateTextFormat(&a->GetDefaultTextFormat());
}

StyledText::~StyledText()
{
    Clear();
}

// The hooks do nothing by default. Insertions and Remove call them before the text changes, so an
// override still sees the old content; Clear calls none. Copies of styled text pass an empty
// string with the real length, so the text argument can't be relied on to hold that many units.
void StyledText::OnTextInserting(uint64_t, uint64_t, const char*) {}
void StyledText::OnTextInserting(uint64_t, uint64_t, const char16_t*) {}
void StyledText::OnTextRemoving(uint64_t, uint64_t) {}
void StyledText::OnNotifyReserved4() {}
void StyledText::OnParagraphRemoving(const Paragraph&) {}
void StyledText::OnNotifyReserved6() {}

// Made on first use when the constructor got none. It is placed in the heap that holds this
// object, or in the global heap when no such heap is found.
TextAllocator* StyledText::GetAllocator()
{
    if (!pAllocator)
    {
        MemoryHeap* heap = Memory::GetAllocHeap(this);
        if (!heap) heap = Memory::GetGlobalHeap();
        pAllocator.Adopt(new (heap) TextAllocator(heap, false));
    }
    return pAllocator.GetPtr();
}

// Affects newlines stored from now on; paragraphs already present keep the character they end
// with.
void StyledText::SetNewLineCR(bool cr)
{
    Flags = cr ? uint8_t(Flags | Flag_NewLineIsCR) : uint8_t(Flags & ~Flag_NewLineIsCR);
}

// Leaves no paragraph at all, not even an empty terminated one, so the length is 0 until something
// is appended. The default formats, the allocator and the newline choice survive.
void StyledText::Clear()
{
    for (uint64_t i = Paragraphs.GetSize(); i-- > 0;)
    {
        // The text has to be released before the delete; each place here that destroys a paragraph
        // keeps this order.
        Paragraphs[i]->FreeText();
        delete Paragraphs[i];
    }
    (void)Paragraphs.Resize(0);
    // Remove does not reset this flag, so it says that a format with a URL came in since the last
    // Clear, not that one is still in use.
    Flags &= uint8_t(~Flag_HasUrl);
}

// Taken from the last paragraph's stored start, so it is right only once the starts have been
// renumbered after an edit.
uint64_t StyledText::GetLength() const
{
    const Paragraph* last = GetLastParagraph();
    return last ? last->GetNextStartIndex() : 0;
}

uint64_t StyledText::ClampPos(int64_t pos) const
{
    return pos < 0 ? 0 : Min(uint64_t(pos), GetLength());
}

// An end of -1 means the end of the text. Other negative ends clamp to 0, and an end before the
// start gives an empty range at the start, so to - from never wraps. With length 8, (5, 2) becomes
// 5..5 and (5, -1) becomes 5..8.
void StyledText::ClampRange(int64_t start, int64_t end, uint64_t* from, uint64_t* to) const
{
    *from = ClampPos(start);
    *to = end == -1 ? GetLength() : ClampPos(end);
    if (*to < *from) *to = *from;
}

// Returns the index of the paragraph holding pos, or -1, and writes the offset only on success.
// With "ab\n" at 0 and "cd" at 3, position 4 gives paragraph 1 and offset 1.
int64_t StyledText::FindParagraph(int64_t pos, uint64_t* offset) const
{
    const uint64_t count = Paragraphs.GetSize();
    if (pos < 0 || count == 0) return -1;
    uint64_t lo = 0, hi = count;
    // Searches for the first paragraph starting after pos; the one before it is the candidate. If
    // several share a start because some are empty, the last of them wins.
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (Paragraphs[mid]->GetStartIndex() <= uint64_t(pos))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return -1;
    const Paragraph* p = Paragraphs[lo - 1];
    const uint64_t off = uint64_t(pos) - p->GetStartIndex();
    // Measured against the full length, which counts the terminator, so the position just after
    // the last character is still found. Offset 0 is accepted even in a paragraph with no units at
    // all.
    if (off != 0 && off >= p->GetFullLength()) return -1;
    if (offset) *offset = off;
    return int64_t(lo - 1);
}

Ptr<TextFormat> StyledText::InternText(TextFormat* format)
{
    return GetAllocator()->AllocateTextFormat(format);
}

Ptr<ParagraphFormat> StyledText::InternParagraph(ParagraphFormat* format)
{
    return GetAllocator()->AllocateParagraphFormat(format);
}

// Each start derives from the paragraph before it, so those before index must already be right.
// Insertions and removals call it with the first paragraph they touched.
void StyledText::FixStarts(uint64_t index)
{
    for (uint64_t i = index; i < Paragraphs.GetSize(); ++i)
        Paragraphs[i]->SetStartIndex(i ? Paragraphs[i - 1]->GetNextStartIndex() : 0);
}

// Takes ownership of p: when the array can't grow, p is destroyed and must not be used again. Only
// p gets its start here; the paragraphs after it keep their old ones until FixStarts runs.
bool StyledText::PlaceParagraph(uint64_t index, Paragraph* p)
{
    const uint64_t n = Paragraphs.GetSize();
    if (index > n) index = n;
    if (!Paragraphs.Resize(n + 1))
    {
        p->FreeText();
        delete p;
        return false;
    }
    // Fetched after the resize, which may have moved the storage.
    Paragraph** d = Paragraphs.GetDataPtr();
    std::memmove(d + index + 1, d + index, size_t(n - index) * sizeof(Paragraph*));
    d[index] = p;
    p->SetStartIndex(index ? d[index - 1]->GetNextStartIndex() : 0);
    return true;
}

// A null format means the default one, and a format of another allocator is replaced by an
// equivalent from this one. Returns null when the paragraph can't be made or placed.
Paragraph* StyledText::InsertNewParagraph(uint64_t index, ParagraphFormat* format)
{
    TextAllocator* a = GetAllocator();
    Paragraph* p = a->AllocateParagraph();
    if (!p) return nullptr;
    if (!format)
        p->SetFormat(pDefaultParagraphFormat.GetPtr());
    else if (format->GetAllocator() == a)
        p->SetFormat(format);
    else
        p->SetFormat(a->AllocateParagraphFormat(format).GetPtr());
    return PlaceParagraph(index, p) ? p : nullptr;
}

Paragraph* StyledText::AppendNewParagraph(ParagraphFormat* format)
{
    return InsertNewParagraph(Paragraphs.GetSize(), format);
}

Paragraph* StyledText::InsertCopyOfParagraph(uint64_t index, const Paragraph& src)
{
    Paragraph* p = Paragraph::CopyOf(GetAllocator(), src);
    if (!p) return nullptr;
    if (!p->GetFormat()) p->SetFormat(pDefaultParagraphFormat.GetPtr());
    // The source may come from a text with the other newline setting, so its ending is converted
    // to the one used here.
    p->SetNewLineChar(GetNewLineChar());
    return PlaceParagraph(index, p) ? p : nullptr;
}

Paragraph* StyledText::AppendCopyOfParagraph(const Paragraph& src)
{
    return InsertCopyOfParagraph(Paragraphs.GetSize(), src);
}

// Finds where inserted text goes, falling back to the end of the last paragraph when pos lies in
// none. An empty text gets its first paragraph here, with the given format. Returns -1 only when
// that paragraph can't be made.
int64_t StyledText::FindInsertionParagraph(uint64_t pos, uint64_t* offset, ParagraphFormat* format)
{
    *offset = 0;
    const int64_t found = FindParagraph(int64_t(pos), offset);
    if (found >= 0) return found;
    if (Paragraphs.GetSize())
    {
        *offset = GetLastParagraph()->GetLength();
        return int64_t(Paragraphs.GetSize() - 1);
    }
    Ptr<ParagraphFormat> shared;
    if (format) shared = GetAllocator()->AllocateParagraphFormat(format);
    return AppendNewParagraph(shared.GetPtr()) ? 0 : -1;
}

// Neither notifies nor renumbers: callers call OnParagraphRemoving first and FixStarts afterwards.
// The index must be in range.
void StyledText::DestroyParagraph(uint64_t index)
{
    Paragraph* p = Paragraphs[index];
    p->FreeText();
    delete p;
    Paragraph** d = Paragraphs.GetDataPtr();
    const uint64_t n = Paragraphs.GetSize();
    std::memmove(d + index, d + index + 1, size_t(n - index - 1) * sizeof(Paragraph*));
    (void)Paragraphs.Resize(n - 1);
}

uint64_t StyledText::AppendString(const char* utf8, int64_t size, NewLinePolicy policy,
                                  TextFormat* textFormat, ParagraphFormat* paragraphFormat)
{
    if (!utf8 || size < -1) size = 0;
    if (size == -1) size = int64_t(std::strlen(utf8));
    const Paragraph* last = GetLastParagraph();
    // Runs even for empty input. It gets the start of the last paragraph rather than the end of
    // the text, and a length in UTF-8 bytes, whereas the UTF-16 overload reports units.
    OnTextInserting(last ? last->GetStartIndex() : 0, uint64_t(size), utf8);
    if (size == 0) return 0;
    // The first pass only counts the units, so that texts of up to 256 units convert on the stack
    // and longer ones get a heap buffer of the exact size.
    const size_t units = Utf8ToUtf16(utf8, size_t(size), nullptr);
    char16_t local[256];
    char16_t* text = local;
    if (units > sizeof local / sizeof local[0])
    {
        text = static_cast<char16_t*>(Memory::Alloc(units * sizeof(char16_t)));
        if (!text) return 0;
    }
    Utf8ToUtf16(utf8, size_t(size), text);
    const uint64_t appended = AppendUnits(text, units, policy, textFormat, paragraphFormat);
    if (text != local) Memory::Free(text);
    return appended;
}

uint64_t StyledText::AppendString(const char16_t* text, int64_t count, NewLinePolicy policy,
                                  TextFormat* textFormat, ParagraphFormat* paragraphFormat)
{
    const uint64_t n = UnitCount(text, count);
    const Paragraph* last = GetLastParagraph();
    OnTextInserting(last ? last->GetStartIndex() : 0, n, text);
    return AppendUnits(text, n, policy, textFormat, paragraphFormat);
}

// Shared end of both AppendString overloads. With exactFormat, formats already owned by this
// allocator are used as they are, and the run is set to that very object instead of going through
// SetTextFormat. That mode also skips EnsureTermNull, leaving the text unterminated on return.
uint64_t StyledText::AppendUnits(const char16_t* text, uint64_t n, NewLinePolicy policy,
                                 TextFormat* textFormat, ParagraphFormat* paragraphFormat, bool exactFormat)
{
    if (n == 0) return 0;
    TextAllocator* a = GetAllocator();
    Ptr<TextFormat> format;
    if (!textFormat)
        format = pDefaultTextFormat;
    else if (exactFormat && textFormat->GetAllocator() == a)
        format.SetPtr(textFormat); // already shared here (also one never cached)
    else
        format = a->AllocateTextFormat(textFormat);
    Ptr<ParagraphFormat> paraFormat;
    if (exactFormat && paragraphFormat && paragraphFormat->GetAllocator() == a)
        paraFormat.SetPtr(paragraphFormat);
    else if (paragraphFormat)
        paraFormat = a->AllocateParagraphFormat(paragraphFormat);
    // Checked before anything is touched, so a failed format allocation leaves the paragraphs as
    // they were.
    if (!format) return 0;

    Paragraph* para = GetLastParagraph();
    if (!para)
        para = AppendNewParagraph(paraFormat.GetPtr());
    else
    {
        // The terminator must go first, because new units are added at the full length and would
        // otherwise land behind it.
        para->ReleaseTermNull();
        // Merging a paragraph's own format into it changes nothing.
        if (para->GetFullLength() == 0 && paragraphFormat && para->GetFormat() != paraFormat.GetPtr())
            para->SetParagraphFormat(a, paragraphFormat);
    }
    // Each turn takes one line. For "a\r\nb", NewLine_CRLFAsOne stores "a" with a newline, skips
    // the '\n' and stores "b", 3 units in all. NewLine_Each stores 4 units and makes an empty line
    // between them, and NewLine_Drop stores "ab".
    uint64_t appended = 0;
    bool afterCR = false;
    for (uint64_t i = 0; para && i < n;)
    {
        if (policy == NewLine_CRLFAsOne && afterCR && text[i] == '\n')
        {
            ++i;
            afterCR = false;
            continue;
        }
        afterCR = false;
        uint64_t j = i;
        while (j < n && !IsNewLine(text[j]))
            ++j;
        const bool newLine = j < n && policy != NewLine_Drop;
        // The newline belongs to the paragraph it ends, so it counts in k. It is 0 for a dropped
        // newline with nothing before it, and nothing is stored then.
        const uint64_t k = newLine ? j - i + 1 : j - i;
        if (k)
        {
            const uint64_t pos = para->GetFullLength();
            char16_t* room = para->InsertSpace(a, pos, k);
            if (!room) break;
            std::memcpy(room, text + i, size_t(k) * sizeof(char16_t));
            // Whichever newline the input had, the paragraph stores the one chosen by
            // SetNewLineCR.
            if (newLine) room[k - 1] = GetNewLineChar();
            // The format runs must grow over the new units before a format is applied to that
            // range.
            para->GetRuns().ExpandRange(pos, k);
            para->Touch();
            if (exactFormat)
                para->GetRuns().SetRange(FormatRun{int64_t(pos), para->GetFullLength() - pos, format});
            else
                para->SetTextFormat(a, format.GetPtr(), pos, -1);
            appended += k;
        }
        // A dropped newline is stepped over here, since k does not include it; a kept one is
        // already part of k.
        i = j < n && !newLine ? j + 1 : i + k;
        if (newLine)
        {
            afterCR = text[j] == '\r';
            // Opened as soon as a newline is stored, so text ending in one leaves an empty last
            // paragraph. A null result ends the loop, and the count so far is returned.
            para = AppendNewParagraph(paraFormat.GetPtr());
        }
    }
    if (!exactFormat) EnsureTermNull();
    if (format->HasUrl()) Flags |= Flag_HasUrl;
    return appended;
}

// Each '\r' and '\n' ends a paragraph, so "\r\n" gives two. Empty or null input leaves no
// paragraph at all.
void StyledText::SetText(const char* utf8, int64_t size)
{
    Clear();
    AppendString(utf8, size, NewLine_Each);
}

// The text must not point into this object's own paragraphs, because Clear frees them before it is
// read.
void StyledText::SetText(const char16_t* text, int64_t count)
{
    Clear();
    AppendString(text, count, NewLine_Each);
}

// Returns the units stored, which excludes dropped newlines and the '\n' of a pair taken as one.
// Inserting "X\nY" at offset 2 of "abcd" gives "abX\n" and "Ycd" and returns 3.
uint64_t StyledText::InsertString(const char16_t* text, int64_t pos, int64_t count, NewLinePolicy policy,
                                  TextFormat* textFormat, ParagraphFormat* paragraphFormat)
{
    const uint64_t n = UnitCount(text, count);
    if (n == 0) return 0;
    const uint64_t at = ClampPos(pos);
    OnTextInserting(at, n, text);
    TextAllocator* a = GetAllocator();
    Ptr<TextFormat> format = textFormat ? a->AllocateTextFormat(textFormat) : pDefaultTextFormat;
    if (!format) return 0;

    uint64_t off = 0;
    const int64_t found = FindInsertionParagraph(at, &off, paragraphFormat);
    if (found < 0) return 0;
    const uint64_t first = uint64_t(found);
    uint64_t idx = first;
    uint64_t inserted = 0;
    bool afterCR = false;
    for (uint64_t i = 0; i < n;)
    {
        // Read again each turn, since a stored newline moves the insertion on to the paragraph
        // split off behind it.
        Paragraph* para = Paragraphs[idx];
        if (policy == NewLine_Drop)
        {
            while (i < n && IsNewLine(text[i]))
                ++i;
            if (i == n) break;
        }
        // A paragraph with text keeps its own format; only an empty one takes the format passed
        // in.
        if (para->GetLength() == 0 && paragraphFormat) para->SetParagraphFormat(a, paragraphFormat);
        if (policy == NewLine_CRLFAsOne && afterCR && text[i] == '\n')
        {
            ++i;
            afterCR = false;
            continue;
        }
        afterCR = false;
        uint64_t j = i;
        while (j < n && !IsNewLine(text[j]))
            ++j;
        if (j == n || policy == NewLine_Drop)
        {
            const uint64_t k = para->InsertString(a, text + i, off, int64_t(j - i), format.GetPtr());
            off += k;
            inserted += k;
            i = j;
            continue;
        }
        // A chunk ending in a newline splits the paragraph; the part after the offset moves on.
        const uint64_t k = j - i + 1;
        Paragraph* tail = InsertNewParagraph(idx + 1, para->GetFormat());
        if (!tail) break;
        // The rest must be copied out before the paragraph is changed, as the Remove below cuts
        // everything behind the new newline. The full length is used so that a terminator moves
        // along. Growing the array doesn't invalidate para, because the array holds pointers.
        tail->CopyFrom(a, *para, off, 0, para->GetFullLength() - off);
        para->InsertString(a, text + i, off, int64_t(k), format.GetPtr());
        para->Remove(off + k, para->GetFullLength());
        para->SetNewLineChar(GetNewLineChar());
        // Its start was computed before the split, when this paragraph still had its old length.
        // Later paragraphs wait for FixStarts.
        tail->SetStartIndex(para->GetNextStartIndex());
        afterCR = text[j] == '\r';
        inserted += k;
        i += k;
        ++idx;
        off = 0;
    }
    // Also reached after a failed split, so the starts and the terminator are right for whatever
    // was inserted.
    FixStarts(first);
    EnsureTermNull();
    if (format->HasUrl()) Flags |= Flag_HasUrl;
    return inserted;
}

// A negative limit takes the whole source. Paragraph formats come along too, but the paragraph at
// the insertion point takes the source's only when inserting at its very start.
uint64_t StyledText::InsertStyledText(const StyledText& src, int64_t pos, int64_t limit)
{
    // Inserting a text into itself would change the paragraphs while they are being read, so a
    // copy serves as the source.
    if (&src == this)
    {
        Ptr<StyledText> copy = CopyStyledText();
        return copy ? InsertStyledText(*copy, pos, limit) : 0;
    }
    uint64_t n = src.GetLength();
    if (limit >= 0) n = Min(n, uint64_t(limit));
    if (n == 0 || src.Paragraphs.GetSize() == 0) return 0;
    const uint64_t at = ClampPos(pos);
    OnTextInserting(at, n, "");
    TextAllocator* a = GetAllocator();

    uint64_t off = 0;
    const int64_t found = FindInsertionParagraph(at, &off, nullptr);
    if (found < 0) return 0;
    const uint64_t first = uint64_t(found);
    Paragraph* para = Paragraphs[first];

    // The source paragraphs the n units come from; only the last may be cut (it then lacks a newline).
    uint64_t segments = 0, lastTake = 0;
    // Counts how many source paragraphs the n units cover and how much of the last is used. For
    // "ab\ncd" and n = 4 that is 2 segments with a lastTake of 1.
    for (uint64_t rem = n; rem > 0 && segments < src.Paragraphs.GetSize(); ++segments)
    {
        lastTake = Min(rem, src.Paragraphs[segments]->GetLength());
        rem -= lastTake;
    }
    const Paragraph* lastSrc = src.Paragraphs[segments - 1];
    // Decides whether the inserted text ends with a newline. If so, the split-off rest stays a
    // paragraph of its own; otherwise the last piece goes in front of it.
    const bool lastWhole = lastTake == lastSrc->GetLength() && lastSrc->EndsWithNewLine();

    // A single piece without its newline fits inside the target paragraph, so no split is needed.
    if (segments == 1 && !lastWhole)
    {
        para->CopyFrom(a, *lastSrc, 0, off, lastTake);
        if (off == 0 && lastSrc->GetFormat()) para->SetParagraphFormat(a, lastSrc->GetFormat());
    }
    else
    {
        Paragraph* tail = InsertNewParagraph(first + 1, para->GetFormat());
        if (!tail) return 0;
        // The part behind the insertion point is saved in the new paragraph before it is cut from
        // the old one.
        tail->CopyFrom(a, *para, off, 0, para->GetFullLength() - off);
        para->Remove(off, para->GetFullLength());
        const Paragraph* head = src.Paragraphs[0];
        para->CopyFrom(a, *head, 0, off, segments == 1 ? lastTake : head->GetLength());
        if (off == 0 && head->GetFormat()) para->SetParagraphFormat(a, head->GetFormat());
        para->SetNewLineChar(GetNewLineChar());
        uint64_t at2 = first + 1;
        // Paragraphs from 1 up to this bound are copied whole between head and tail. A last one
        // without its newline is left out, because it is merged into the tail below.
        const uint64_t whole = lastWhole ? segments : segments - 1;
        for (uint64_t s = 1; s < whole; ++s)
            (void)InsertCopyOfParagraph(at2++, *src.Paragraphs[s]);
        if (!lastWhole)
        {
            tail->CopyFrom(a, *lastSrc, 0, 0, lastTake);
            if (lastSrc->GetFormat()) tail->SetParagraphFormat(a, lastSrc->GetFormat());
        }
    }
    FixStarts(first);
    EnsureTermNull();
    Flags |= src.Flags & Flag_HasUrl;
    return n;
}

// Moves the whole next paragraph, terminator included, behind this one and destroys it. The caller
// must have taken away this paragraph's newline, and must renumber afterwards.
void StyledText::JoinNext(uint64_t index)
{
    Paragraph* first = Paragraphs[index];
    Paragraph* next = Paragraphs[index + 1];
    first->CopyFrom(GetAllocator(), *next, 0, first->GetFullLength(), next->GetFullLength());
    OnParagraphRemoving(*next);
    DestroyParagraph(index + 1);
}

// A length of -1 removes up to the end; other negative lengths remove nothing. In "ab\ncd\nef",
// removing 4 units from position 1 leaves "a\nef", and removing 5 leaves "aef".
void StyledText::Remove(int64_t start, int64_t length)
{
    const uint64_t from = ClampPos(start);
    const uint64_t available = GetLength() - from;
    const uint64_t n = length == -1 ? available : length < 0 ? 0 : Min(uint64_t(length), available);
    if (n == 0) return;
    OnTextRemoving(from, n);
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(from), &off);
    if (found < 0) return;
    const uint64_t idx = uint64_t(found);
    Paragraph* first = Paragraphs[idx];
    const uint64_t end = from + n;
    // The index just before the first paragraph's newline. A range ending here or earlier keeps
    // the newline, so the edit stays inside one paragraph.
    const uint64_t keepNewLine = first->GetNextStartIndex() - (first->EndsWithNewLine() ? 1 : 0);
    if (end <= keepNewLine)
        first->Remove(off, off + n);
    else
    {
        // The first paragraph loses its end with its newline: the paragraphs inside the range go and
        // the rest of the one where it ends joins the first.
        first->Remove(off, first->GetFullLength());
        // Drops the paragraphs lying wholly inside the range. The starts are deliberately still
        // the old ones, since end is an old position too; renumbering earlier would break the
        // comparison. The last paragraph is kept, so there is always one left to join.
        while (idx + 2 < Paragraphs.GetSize() && Paragraphs[idx + 1]->GetNextStartIndex() <= end)
        {
            OnParagraphRemoving(*Paragraphs[idx + 1]);
            DestroyParagraph(idx + 1);
        }
        if (idx + 1 < Paragraphs.GetSize())
        {
            Paragraph* last = Paragraphs[idx + 1];
            // The units of this paragraph that still belong to the range; 0 when the range ended
            // exactly at its start.
            const uint64_t head = end > last->GetStartIndex() ? end - last->GetStartIndex() : 0;
            last->Remove(0, Min(head, last->GetLength()));
            JoinNext(idx);
        }
    }
    FixStarts(idx);
    EnsureTermNull();
}

Ptr<StyledText> StyledText::CopyStyledText(int64_t start, int64_t end)
{
    TextAllocator* a = GetAllocator();
    Ptr<StyledText> copy;
    // The copy uses this text's allocator, so the formats of both belong to the same one and need
    // no re-allocation.
    copy.Adopt(new (a->GetHeap()) StyledText(a));
    if (!copy) return copy;
    copy->SetNewLineCR(Flags & Flag_NewLineIsCR);
    CopyStyledText(copy.GetPtr(), start, end);
    return copy;
}

// Replaces the content of dest. Copying onto itself does nothing, because Clear would destroy the
// source.
void StyledText::CopyStyledText(StyledText* dest, int64_t start, int64_t end)
{
    if (!dest || dest == this) return;
    uint64_t from, to;
    ClampRange(start, end, &from, &to);
    dest->Clear();
    dest->OnTextInserting(0, to - from, "");
    TextAllocator* a = dest->GetAllocator();
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(from), &off);
    uint64_t rem = to - from;
    for (uint64_t i = found < 0 ? Paragraphs.GetSize() : uint64_t(found); i < Paragraphs.GetSize() && rem > 0;
         ++i)
    {
        const Paragraph* src = Paragraphs[i];
        const uint64_t o = i == uint64_t(found) ? off : 0;
        // The offset can lie on the terminator, beyond the plain length; the Min keeps the
        // subtraction from wrapping.
        const uint64_t avail = src->GetLength() - Min(o, src->GetLength());
        // A paragraph covered from its start to its end is copied as a unit; one cut at either
        // side has its part copied into a new paragraph with the same format.
        if (o == 0 && avail <= rem)
        {
            (void)dest->AppendCopyOfParagraph(*src);
            rem -= avail;
            continue;
        }
        const uint64_t take = Min(avail, rem);
        Paragraph* p = dest->AppendNewParagraph(src->GetFormat());
        if (!p) break;
        p->CopyFrom(a, *src, o, 0, take);
        p->SetNewLineChar(dest->GetNewLineChar());
        rem -= take;
    }
    dest->EnsureTermNull();
    dest->Flags |= Flags & Flag_HasUrl;
}

String StyledText::GetText(int64_t start, int64_t end) const
{
    uint64_t from, to;
    ClampRange(start, end, &from, &to);
    StringBuffer out;
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(from), &off);
    uint64_t rem = to - from;
    for (uint64_t i = found < 0 ? Paragraphs.GetSize() : uint64_t(found); i < Paragraphs.GetSize() && rem;
         ++i)
    {
        const Paragraph* p = Paragraphs[i];
        const uint64_t o = i == uint64_t(found) ? off : 0;
        const uint64_t take = Min(rem, p->GetLength() - Min(o, p->GetLength()));
        AppendUtf16AsUtf8(out, p->GetText() + o, size_t(take));
        rem -= take;
    }
    return out.GetSize() ? String(out.ToCStr(), out.GetSize()) : String();
}

// The buffer is sized to the range in UTF-16 units first. An empty range still resizes it to 0, so
// old content doesn't remain.
void StyledText::GetText(WStringBuffer* out, int64_t start, int64_t end) const
{
    if (!out) return;
    uint64_t from, to;
    ClampRange(start, end, &from, &to);
    if (!out->Resize(size_t(to - from)) || to == from) return;
    char16_t* dest = out->GetBuffer();
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(from), &off);
    uint64_t rem = to - from;
    for (uint64_t i = found < 0 ? Paragraphs.GetSize() : uint64_t(found); i < Paragraphs.GetSize() && rem;
         ++i)
    {
        const Paragraph* p = Paragraphs[i];
        const uint64_t o = i == uint64_t(found) ? off : 0;
        const uint64_t take = Min(rem, p->GetLength() - Min(o, p->GetLength()));
        std::memcpy(dest, p->GetText() + o, size_t(take) * sizeof(char16_t));
        dest += take;
        rem -= take;
    }
}

// Either output may be null. The pointers are handed out without an added reference, so a caller
// keeping one must take its own. Where no paragraph is found, both are the defaults and the result
// is false.
bool StyledText::GetTextAndParagraphFormat(int64_t pos, TextFormat** textFormat,
                                           ParagraphFormat** paragraphFormat)
{
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(ClampPos(pos)), &off);
    TextFormat* t = pDefaultTextFormat.GetPtr();
    ParagraphFormat* p = pDefaultParagraphFormat.GetPtr();
    if (found >= 0)
    {
        const Paragraph* para = Paragraphs[uint64_t(found)];
        if (TextFormat* f = para->GetTextFormatAt(off)) t = f;
        if (para->GetFormat()) p = para->GetFormat();
    }
    if (textFormat) *textFormat = t;
    if (paragraphFormat) *paragraphFormat = p;
    return found >= 0;
}

// Gives only what the whole range has in common, by intersecting the formats of its parts. An
// empty range yields empty formats.
void StyledText::GetTextAndParagraphFormat(TextFormat* textFormat, ParagraphFormat* paragraphFormat,
                                           int64_t start, int64_t end)
{
    uint64_t from, to;
    ClampRange(start, end, &from, &to);
    Ptr<TextFormat> text;
    Ptr<ParagraphFormat> para;
    uint64_t off = 0;
    const int64_t found = to > from ? FindParagraph(int64_t(from), &off) : -1;
    uint64_t rem = to - from;
    for (uint64_t i = found < 0 ? Paragraphs.GetSize() : uint64_t(found); i < Paragraphs.GetSize() && rem;
         ++i)
    {
        const Paragraph* p = Paragraphs[i];
        const uint64_t o = i == uint64_t(found) ? off : 0;
        const uint64_t take = Min(rem, p->GetLength() - Min(o, p->GetLength()));
        Ptr<TextFormat> part = p->GetTextFormat(o, o + take);
        text = text ? (part ? text->Intersection(*part) : text) : part;
        // A paragraph format counts only if the range includes the paragraph's start. In "ab\ncd",
        // the range 1..4 reports the format of the second paragraph alone.
        if (o == 0 && p->GetFormat())
            para = para ? para->Intersection(*p->GetFormat()) : Ptr<ParagraphFormat>(p->GetFormat());
        rem -= take;
    }
    if (textFormat) *textFormat = text ? *text : TextFormat(textFormat->GetHeap());
    if (paragraphFormat) *paragraphFormat = para ? *para : ParagraphFormat();
}

void StyledText::SetTextFormat(TextFormat* format, int64_t start, int64_t end)
{
    if (!format) return;
    uint64_t from, to;
    ClampRange(start, end, &from, &to);
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(from), &off);
    if (found < 0) return;
    TextAllocator* a = GetAllocator();
    Ptr<TextFormat> shared = a->AllocateTextFormat(format);
    if (!shared) return;
    uint64_t rem = to - from;
    for (uint64_t i = uint64_t(found); i < Paragraphs.GetSize(); ++i)
    {
        Paragraph* p = Paragraphs[i];
        const uint64_t o = i == uint64_t(found) ? off : 0;
        const uint64_t length = p->GetLength();
        uint64_t e = Min(o + rem, length);
        const uint64_t spanned = e - Min(o, e);
        // A range reaching the end of the text covers the terminator as well: for "Hi" and 0..2, e
        // becomes 3. The spanned count is taken before this, so the terminator uses up nothing of
        // the range.
        if (e == length && p->HasTermNull()) ++e;
        p->SetTextFormat(a, shared.GetPtr(), o, int64_t(e));
        rem -= spanned;
    }
    if (shared->HasUrl()) Flags |= Flag_HasUrl;
}

void StyledText::SetParagraphFormat(ParagraphFormat* format, int64_t start, int64_t end)
{
    if (!format) return;
    uint64_t from, to;
    ClampRange(start, end, &from, &to);
    uint64_t off = 0;
    const int64_t found = FindParagraph(int64_t(from), &off);
    if (found < 0) return;
    TextAllocator* a = GetAllocator();
    // The paragraph after the one where the range ends is reached too.
    int64_t rem = int64_t(to - from);
    // In "ab\ncd\nef", the range 0..3 formats the first two paragraphs. A range starting inside a
    // paragraph leaves that one alone, so 1..1 changes nothing.
    for (uint64_t i = uint64_t(found); i < Paragraphs.GetSize(); ++i)
    {
        Paragraph* p = Paragraphs[i];
        const uint64_t o = i == uint64_t(found) ? off : 0;
        if (o == 0) p->SetParagraphFormat(a, format);
        if (rem <= 0) break;
        // Signed on purpose of the test above: a range ending inside a paragraph makes this
        // negative, where an unsigned value would wrap and the loop would run on.
        rem -= int64_t(p->GetLength() - Min(o, p->GetLength()));
    }
}

void StyledText::SetDefaultTextFormat(TextFormat* format)
{
    if (!format) return;
    TextAllocator* a = GetAllocator();
    Ptr<TextFormat> shared;
    // An image belongs to one place in the text, so the default never carries one. It is removed
    // from a copy, leaving the caller's format unchanged.
    if (format->GetImageDesc())
    {
        TextFormat copy(*format);
        copy.SetImageDesc(nullptr);
        shared = a->AllocateTextFormat(&copy);
    }
    else
        shared = a->AllocateTextFormat(format);
    // When the allocation fails the former default stays. Text already present keeps its runs, as
    // only this pointer changes.
    if (shared) pDefaultTextFormat = shared;
}

// Keeps the very object passed in when it belongs to this allocator and has no image; otherwise it
// takes the allocating route above.
void StyledText::SetDefaultTextFormatShared(TextFormat* shared)
{
    if (!shared) return;
    if (shared->GetImageDesc() || shared->GetAllocator() != GetAllocator())
        SetDefaultTextFormat(shared);
    else
        pDefaultTextFormat.SetPtr(shared);
}

void StyledText::SetDefaultParagraphFormat(ParagraphFormat* format)
{
    if (!format) return;
    Ptr<ParagraphFormat> shared = GetAllocator()->AllocateParagraphFormat(format);
    if (shared) pDefaultParagraphFormat = shared;
}

void StyledText::SetDefaultParagraphFormatShared(ParagraphFormat* shared)
{
    if (!shared) return;
    if (shared->GetAllocator() != GetAllocator())
        SetDefaultParagraphFormat(shared);
    else
        pDefaultParagraphFormat.SetPtr(shared);
}

// Makes sure there is a last paragraph that doesn't end with a newline, and terminates it. A text
// "ab\n" therefore has two paragraphs, the second empty but with the format of the first.
void StyledText::EnsureTermNull()
{
    Paragraph* last = GetLastParagraph();
    if (!last)
        last = AppendNewParagraph();
    else if (last->EndsWithNewLine())
        last = AppendNewParagraph(last->GetFormat());
    if (last) last->AppendTermNull(GetAllocator(), pDefaultTextFormat.GetPtr());
}

} // namespace Lodestone::Render::Text

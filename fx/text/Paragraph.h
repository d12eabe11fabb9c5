#pragma once
// A paragraph of a styled-text document: its UTF-16 units, its shared paragraph format and the
// sorted runs that give stretches of its units a shared character format.
//
// The last paragraph of a document ends with a NUL unit that belongs to its length; every other
// paragraph ends with the document's newline unit. Text operations keep a NUL, when present, as the
// last unit. Runs are sorted by start and never overlap; gaps (units without a run) are allowed.
// Two runs merge only when they touch and hold the same format object (never by value).
// Positions inside a paragraph count units; out-of-range positions and counts are clamped.
//
// Heaps: the paragraph and its run array live in the allocator's heap; the text buffer is first
// allocated there and later reallocated through the global heap, always to exactly the size
// needed. Threading: the movie's thread.
#include "fx/text/TextFormat.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

class TextAllocator;

struct FormatRun
{
    int64_t Start = 0;
    uint64_t Length = 0;
    Ptr<TextFormat> pFormat; // may be null

    uint64_t End() const { return uint64_t(Start) + Length; }
};

class FormatRunArray
{
public:
    uint64_t GetCount() const { return Runs.GetSize(); }
    uint64_t GetCapacity() const { return Runs.GetCapacity(); }
    const FormatRun& operator[](uint64_t i) const { return Runs[i]; }
    FormatRun& operator[](uint64_t i) { return Runs[i]; }

    // The run holding pos, else the last run ending at or before it; 0 before every run or when empty.
    uint64_t FindNearest(uint64_t pos) const;
    // n units were inserted at pos: the run holding pos or ending at it grows, later runs move.
    void ExpandRange(uint64_t pos, uint64_t n);
    // n units (-1: all from pos on) were removed at pos; runs left touching with the same format
    // object merge.
    void RemoveRange(uint64_t pos, int64_t n);
    // [run.Start, run.End()) now carries run.pFormat.
    void SetRange(const FormatRun& run);
    // SetRange for each of runs (ascending, apart, none empty) in one pass over the array; units
    // between them keep their runs.
    void SetRanges(const FormatRun* runs, uint64_t count);

    bool InsertAt(uint64_t index, const FormatRun& run);
    void RemoveAt(uint64_t index) { RemoveRuns(index, 1); }
    // Releases the formats of the removed runs, last first.
    void RemoveRuns(uint64_t index, uint64_t count);
    bool Resize(uint64_t n) { return Runs.Resize(n); }
    bool Append(const FormatRun* runs, uint64_t count);

private:
    ArrayLH<FormatRun> Runs;
};

class Paragraph
{
public:
    // The allocator makes paragraphs (TextAllocator::AllocateParagraph).
    explicit Paragraph(uint32_t id) : Id(id) {}
    ~Paragraph();
    Paragraph(const Paragraph&) = delete;
    Paragraph& operator=(const Paragraph&) = delete;

    static void* operator new(size_t size, MemoryHeap* heap) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* p) noexcept { Memory::Free(p); }
    static void operator delete(void* p, MemoryHeap*) noexcept { Memory::Free(p); }
    static void operator delete(void*, void*) noexcept {}

    // A copy in another allocator: text, runs (formats re-interned), format and start; a new id.
    static Paragraph* CopyOf(TextAllocator* allocator, const Paragraph& src);

    const char16_t* GetText() const { return pText; }
    char16_t* GetText() { return pText; }
    // Units held, the terminator included.
    uint64_t GetFullLength() const { return Length; }
    // Units without the terminator.
    uint64_t GetLength() const { return Length - (HasTermNull() ? 1 : 0); }
    uint64_t GetCapacity() const { return Capacity; }
    bool HasTermNull() const { return Length && pText[Length - 1] == 0; }
    bool EndsWithNewLine() const
    {
        return Length && (pText[Length - 1] == '\n' || pText[Length - 1] == '\r');
    }
    uint64_t GetStartIndex() const { return StartIndex; }
    void SetStartIndex(uint64_t start) { StartIndex = start; }
    uint64_t GetNextStartIndex() const { return StartIndex + GetLength(); }
    uint32_t GetId() const { return Id; }
    uint16_t GetModCounter() const { return ModCounter; }
    ParagraphFormat* GetFormat() const { return pFormat.GetPtr(); }
    // Stores an already shared format.
    void SetFormat(ParagraphFormat* shared) { pFormat.SetPtr(shared); }
    const FormatRunArray& GetRuns() const { return Runs; }
    FormatRunArray& GetRuns() { return Runs; }

    // Room for n units at pos (clamped to the length); the address of the room, or null when the
    // buffer cannot grow (nothing changes then). Runs are not adjusted.
    char16_t* InsertSpace(TextAllocator* allocator, uint64_t pos, uint64_t n);
    // Inserts count units (-1: up to the NUL) before the terminator at most; with a format they
    // carry it, else they take the format of the run that grew around them. Returns the units
    // inserted.
    uint64_t InsertString(TextAllocator* allocator, const char16_t* text, uint64_t pos, int64_t count,
                          TextFormat* format);
    // Removes [start, end), clamped.
    void Remove(uint64_t start, uint64_t end);
    // Ends the text with a NUL unless it ends with one; a paragraph without runs gives it the
    // default format (interned here) when one is given.
    void AppendTermNull(TextAllocator* allocator, TextFormat* defaultFormat);
    void ReleaseTermNull();
    // The NUL takes the format of the run ending just before it.
    void ReattachTermNull();
    void SetParagraphFormat(TextAllocator* allocator, ParagraphFormat* format);
    // Merges format into every piece of [start, end) (end -1: the end of the paragraph).
    void SetTextFormat(TextAllocator* allocator, TextFormat* format, uint64_t start, int64_t end);
    // The intersection of the formats of the pieces of [start, end) that have one (empty when none).
    Ptr<TextFormat> GetTextFormat(uint64_t start, uint64_t end) const;
    TextFormat* GetTextFormatAt(uint64_t pos) const;
    // Inserts n units of src from srcStart at pos with their formats (re-interned here).
    void CopyFrom(TextAllocator* allocator, const Paragraph& src, uint64_t srcStart, uint64_t pos,
                  uint64_t n);
    // Frees the text buffer (the document does so before destroying a paragraph).
    void FreeText();
    void SetNewLineChar(char16_t newLine)
    {
        if (EndsWithNewLine()) pText[Length - 1] = newLine;
    }
    void Touch() { ++ModCounter; }

private:
    char16_t* pText = nullptr;
    uint64_t Length = 0;
    uint64_t Capacity = 0;
    Ptr<ParagraphFormat> pFormat;
    FormatRunArray Runs;
    uint64_t StartIndex = 0;
    uint32_t Id;
    uint16_t ModCounter = 0;
};

// Consecutive pieces of a paragraph: each run, and each gap up to the next run (no format); the last
// gap runs to the paragraph's length. Holds a reference to the current piece's format.
class PieceIterator
{
public:
    // At the piece holding pos.
    explicit PieceIterator(const Paragraph& paragraph, uint64_t pos = 0);

    bool IsFinished() const { return Start >= pParagraph->GetFullLength(); }
    const char16_t* GetText() const { return pParagraph->GetText() + Start; }
    uint64_t GetStart() const { return Start; }
    uint64_t GetLength() const { return End - Start; }
    uint64_t GetEnd() const { return End; }
    TextFormat* GetFormat() const { return pFormat.GetPtr(); }

    void Next() { SetAt(End); }
    // To the piece holding the position chars units further on.
    void Advance(uint64_t chars) { SetAt(Start + chars); }

private:
    void SetAt(uint64_t pos);

    const Paragraph* pParagraph;
    uint64_t Start = 0;
    uint64_t End = 0;
    Ptr<TextFormat> pFormat;
};

// One unit at a time with the format of the run holding it.
class CharIterator
{
public:
    CharIterator(const Paragraph& paragraph, uint64_t index = 0);

    bool IsFinished() const { return Index >= pParagraph->GetFullLength(); }
    // The unit, or NUL past the end.
    char16_t GetChar() const { return IsFinished() ? 0 : pParagraph->GetText()[Index]; }
    uint64_t GetIndex() const { return Index; }
    // Null outside every run and past the end.
    TextFormat* GetFormat() const { return pFormat.GetPtr(); }
    void Advance(uint64_t n = 1);
    const char16_t* GetRemainingText() const { return pParagraph->GetText() + Index; }
    uint64_t GetRemainingLength() const { return IsFinished() ? 0 : pParagraph->GetFullLength() - Index; }

private:
    void Update();

    const Paragraph* pParagraph;
    uint64_t Index;
    uint64_t RunIndex = 0;
    Ptr<TextFormat> pFormat;
};

} // namespace Lodestone::Render::Text

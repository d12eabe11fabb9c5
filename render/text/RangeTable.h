// Highlight ranges of a text block: spans of text positions drawn with their own background, text and
// underline colours and underline style, independent of the text's formats. Movie thread only.
//
// Ranges are kept in ascending id order. Each has a stored span and an adjusted span; while an
// input-method composition is shown inside the text, Relocate shifts the adjusted spans and all drawing
// uses them. Every change clears PositionsCurrent; the owner relocates before its next layout.
#pragma once

#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

struct RangeDesc
{
    enum : uint8_t
    {
        Flag_UnderlineStyleMask = 0x07,
        Flag_BackgroundColor = 0x08,
        Flag_TextColor = 0x10,
        Flag_UnderlineColor = 0x20,
    };

    uint64_t Start = ~uint64_t(0);
    uint64_t Length = 0; // 0: covers nothing
    int64_t Offset = -1; // relocation rule: negative grows with the composition, else shifts by Offset
    uint64_t AdjustedStart = 0;
    uint64_t AdjustedLength = 0;
    uint32_t Id = 0;
    uint32_t BackgroundColor = 0; // ARGB
    uint32_t TextColor = 0;
    uint32_t UnderlineColor = 0;
    uint8_t Flags = 0;

    uint8_t GetUnderlineStyle() const { return Flags & Flag_UnderlineStyleMask; }
    bool AdjustedContains(uint64_t p) const
    {
        return AdjustedLength != 0 && p >= AdjustedStart && p - AdjustedStart < AdjustedLength;
    }
    uint64_t GetAdjustedEnd() const;
};

// A plain list of (start, length) spans.
struct RangeList
{
    struct Span
    {
        uint64_t Start;
        uint64_t Length;
    };
    ArrayPOD<Span> Spans;

    // Whether some span holds a, or starts inside [a, b).
    bool Overlaps(uint64_t a, uint64_t b) const;
};

class RangeTable
{
public:
    // The composition string shown inside the text while an input method composes.
    class CompositionSource
    {
    public:
        virtual uint64_t GetCompositionPosition() const = 0;
        virtual uint64_t GetCompositionLength() const = 0;

    protected:
        ~CompositionSource() = default;
    };

    // The combined styles at a position, for the glyph iterator.
    class Cursor
    {
    public:
        Cursor(const RangeTable* table, uint64_t position, uint64_t endPosition);
        void Advance(uint64_t n);
        bool IsFinished() const { return Position >= EndPosition; }

        const RangeTable* pTable;
        uint64_t Position;
        uint64_t EndPosition;
        bool Valid = false;
        uint32_t BackgroundColor = 0;
        uint32_t TextColor = 0;
        uint32_t UnderlineColor = 0;
        uint8_t Flags = 0;

    private:
        void Evaluate();
    };

    // Runs of uniform highlighting among the ranges whose flags share a bit with the mask.
    class RunWalker
    {
    public:
        RunWalker(const RangeTable* table, uint64_t start, uint32_t mask);
        // The run is [AdjustedStart, AdjustedStart + AdjustedLength).
        const RangeDesc& GetRun() const { return Run; }
        void Advance();
        bool IsFinished() const;

        const RangeTable* pTable;
        uint64_t Position;
        uint32_t Mask;

    private:
        void ComputeRun(uint64_t p);
        RangeDesc Run;
    };

    RangeTable() = default;
    RangeTable(const RangeTable&) = delete;
    RangeTable& operator=(const RangeTable&) = delete;

    // Extends the entries the range touches; only when none changes is it stored under a new id.
    void AddMerged(const RangeDesc& range);
    // Null when the id is taken.
    RangeDesc* Insert(const RangeDesc& range);
    RangeDesc* InsertWithNewId(const RangeDesc& range);
    RangeDesc* FindById(uint32_t id);
    const RangeDesc* FindById(uint32_t id) const;
    void InsertAt(uint64_t index, const RangeDesc& range);
    void Resize(uint64_t n);
    // Removes highlighting from [start, start + length); later positions keep their places.
    void ClearRange(uint64_t start, uint64_t length);
    void SetBackgroundColorForAll(uint32_t color);
    void Relocate(const CompositionSource* source);

    uint64_t GetSize() const { return Entries.GetSize(); }
    const RangeDesc& operator[](uint64_t i) const { return Entries[i]; }
    RangeDesc& operator[](uint64_t i) { return Entries[i]; }

    ArrayPOD<RangeDesc> Entries;
    uint32_t LastId = 0;
    uint64_t InsertionPosition = 0;
    uint64_t InsertionLength = 0;
    uint8_t PositionsCurrent = 0;

private:
    uint64_t LowerBound(uint32_t id) const;
};

} // namespace Lodestone::Render::Text

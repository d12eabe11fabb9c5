#pragma once
// The heap, paragraph numbers and format caches a group of styled-text documents share.
//
// Every format a document stores is first handed to AllocateTextFormat or AllocateParagraphFormat,
// which return a shared copy owned by this allocator. The caches hold raw pointers and no
// references: an owned format removes its own entry when it dies, and holds one reference to the
// allocator meanwhile, so the allocator outlives its formats. A lookup for sharing compares pointers
// (only the cached object itself is found); inserting and removing match by pointer or by value.
// Character formats with the image presence bit are never cached.
//
// Threading: the movie's thread; plain counts.
// Heaps: formats and paragraphs come from the allocator's heap; the cache tables from the heap that
// holds the allocator (statistics id 74), so an allocator is always made with new.
#include "fx/text/TextFormat.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

class Paragraph;

namespace Detail
{
struct FormatCacheHeap : ArrayHeapGlobal
{
    static void* Alloc(const void* owner, size_t bytes);
};

template <class F>
struct FormatHash
{
    uint64_t operator()(F* const& f) const { return f->GetHash(); }
};

// A hash set of format pointers hashed by value.
template <class F>
class FormatCache
    : public HashCore<F*, F*, Lodestone::Detail::IdentityKey<F*>, FormatHash<F>, FormatCacheHeap>
{
    using Base = HashCore<F*, F*, Lodestone::Detail::IdentityKey<F*>, FormatHash<F>, FormatCacheHeap>;

public:
    bool HoldsPointer(F* f) const { return Base::FindValue(f) != nullptr; }

    // The cached format equal to f by value (or f itself) under the same hash, or null.
    F* FindMatch(F* f, uint64_t hash) const
    {
        if (!this->pTable) return nullptr;
        const auto* e = this->Entries();
        const uint64_t mask = this->pTable->SizeMask;
        const uint64_t home = hash & mask;
        if (e[home].IsFree() || e[home].Home(mask) != home) return nullptr;
        for (int64_t i = int64_t(home); i >= 0; i = e[i].Next)
            if (e[i].HashValue == hash && (e[i].Value == f || *e[i].Value == *f)) return e[i].Value;
        return nullptr;
    }

    // A value-equal entry now points to f; otherwise f is added. False when the table could not grow.
    bool Insert(F* f)
    {
        const uint64_t hash = f->GetHash();
        if (F* match = FindMatch(f, hash))
        {
            *Base::FindValue(match) = f;
            return true;
        }
        return Base::EmplaceValue(hash, f);
    }

    void Remove(F* f)
    {
        if (F* match = FindMatch(f, f->GetHash())) Base::RemoveKey(match);
    }
};
} // namespace Detail

class TextAllocator : public RefCountBaseNTS<TextAllocator, Stat_Render_Text>
{
public:
    // Told about every cached character format; answers whether it stays cached.
    class TextFormatVisitor
    {
    public:
        virtual ~TextFormatVisitor() {}
        virtual bool Keep(TextFormat* format) = 0;
    };

    // heap: where formats and paragraphs live (the global heap when null).
    TextAllocator(MemoryHeap* heap, bool dropFontHandles);
    ~TextAllocator() override;

    // A shared format (one reference for the caller); null only when the heap refuses.
    Ptr<TextFormat> AllocateTextFormat(TextFormat* format);
    Ptr<ParagraphFormat> AllocateParagraphFormat(ParagraphFormat* format);
    // A new empty paragraph numbered with the next id; null when the heap refuses.
    Paragraph* AllocateParagraph();

    // Re-size a cache to 5/4 of its entries (unless allocations are forbidden) and pace its limit;
    // true when the number of entries changed (never: nothing is evicted).
    bool FlushTextFormatCache(bool noAllocations);
    bool FlushParagraphFormatCache(bool noAllocations);
    void VisitTextFormats(TextFormatVisitor& visitor);

    // Called by a dying owned format.
    void RemoveTextFormat(TextFormat* format) { TextFormats.Remove(format); }
    void RemoveParagraphFormat(ParagraphFormat* format) { ParagraphFormats.Remove(format); }

    MemoryHeap* GetHeap() const { return pHeap; }
    TextFormat& GetDefaultTextFormat() { return DefaultTextFormat; }
    bool DropsFontHandles() const { return DropFontHandles; }
    uint32_t GetNextParagraphId() const { return NextParagraphId; }

    uint64_t GetTextFormatCount() const { return TextFormats.GetSize(); }
    uint64_t GetTextFormatCapacity() const { return TextFormats.GetCapacity(); }
    uint32_t GetTextFormatLimit() const { return TextFormatLimit; }
    uint64_t GetParagraphFormatCount() const { return ParagraphFormats.GetSize(); }
    uint64_t GetParagraphFormatCapacity() const { return ParagraphFormats.GetCapacity(); }
    uint32_t GetParagraphFormatLimit() const { return ParagraphFormatLimit; }
    bool IsTextFormatCached(TextFormat* format) const { return TextFormats.HoldsPointer(format); }
    bool IsParagraphFormatCached(ParagraphFormat* format) const
    {
        return ParagraphFormats.HoldsPointer(format);
    }

private:
    template <class F>
    static bool Flush(Detail::FormatCache<F>& cache, uint32_t& limit, bool noAllocations);

    Detail::FormatCache<TextFormat> TextFormats;
    Detail::FormatCache<ParagraphFormat> ParagraphFormats;
    uint32_t TextFormatLimit = 100;
    uint32_t ParagraphFormatLimit = 100;
    uint32_t NextParagraphId = 1;
    MemoryHeap* pHeap;
    TextFormat DefaultTextFormat;
    bool DropFontHandles;
};

} // namespace Lodestone::Render::Text

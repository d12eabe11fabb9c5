#include "fx/text/TextAllocator.h"

#include "fx/load/FontHandle.h"
#include "fx/text/Paragraph.h"

namespace Lodestone::Render::Text
{

void* Detail::FormatCacheHeap::Alloc(const void* owner, size_t bytes)
{
    AllocInfo info(Stat_Render_Text);
    MemoryHeap* heap = Memory::GetAllocHeap(owner);
    return (heap ? heap : Memory::GetGlobalHeap())->Alloc(bytes, &info);
}

TextAllocator::TextAllocator(MemoryHeap* heap, bool dropFontHandles)
    : pHeap(heap ? heap : Memory::GetGlobalHeap()), DefaultTextFormat(pHeap), DropFontHandles(dropFontHandles)
{
}

// Every owned format holds a reference, so both caches are empty by now.
TextAllocator::~TextAllocator() = default;

Ptr<TextFormat> TextAllocator::AllocateTextFormat(TextFormat* format)
{
    Ptr<TextFormat> shared;
    const bool cacheable = !format->IsPresent(TextFormat::Present_ImageDesc);
    // Only formats made here can be in the cache; the look-up hashes the whole format.
    if (cacheable && format->GetAllocator() == this && TextFormats.HoldsPointer(format))
    {
        shared.SetPtr(format);
        return shared;
    }
    if (cacheable && TextFormats.GetSize() >= TextFormatLimit) FlushTextFormatCache(false);
    shared.Adopt(new (pHeap) TextFormat(*format, this));
    if (!shared) return shared;
    if (DropFontHandles && shared->GetFontHandleField()) shared->ClearFontHandle();
    if (cacheable) TextFormats.Insert(shared.GetPtr());
    return shared;
}

Ptr<ParagraphFormat> TextAllocator::AllocateParagraphFormat(ParagraphFormat* format)
{
    Ptr<ParagraphFormat> shared;
    if (format->GetAllocator() == this && ParagraphFormats.HoldsPointer(format))
    {
        shared.SetPtr(format);
        return shared;
    }
    if (ParagraphFormats.GetSize() >= ParagraphFormatLimit) FlushParagraphFormatCache(false);
    shared.Adopt(new (pHeap) ParagraphFormat(*format, this));
    if (shared) ParagraphFormats.Insert(shared.GetPtr());
    return shared;
}

Paragraph* TextAllocator::AllocateParagraph()
{
    Paragraph* p = new (pHeap) Paragraph(NextParagraphId);
    if (p) ++NextParagraphId;
    return p;
}

template <class F>
bool TextAllocator::Flush(Detail::FormatCache<F>& cache, uint32_t& limit, bool noAllocations)
{
    const uint64_t n = cache.GetSize();
    // A re-size that keeps the capacity would only rebuild the same table: with the limit paced 10
    // above the count, that rebuild every 10 insertions made filling a cache quadratic.
    const uint64_t target = n * 5 / 4;
    const uint64_t capacity = target <= 8 ? 8 : uint64_t(1) << (Alg::UpperBit(target - 1) + 1);
    if (!noAllocations && target > n && capacity != cache.GetCapacity()) (void)cache.SetRawCapacity(target);
    if (n >= limit)
        limit = uint32_t(n + 10);
    else if (cache.GetCapacity() == 0 || n <= 100)
        limit = 100;
    return cache.GetSize() != n;
}

bool TextAllocator::FlushTextFormatCache(bool noAllocations)
{
    return Flush(TextFormats, TextFormatLimit, noAllocations);
}

bool TextAllocator::FlushParagraphFormatCache(bool noAllocations)
{
    return Flush(ParagraphFormats, ParagraphFormatLimit, noAllocations);
}

void TextAllocator::VisitTextFormats(TextFormatVisitor& visitor)
{
    // Collected first: a removal moves a chain's next entry into the freed place.
    ArrayPOD<TextFormat*> dropped;
    for (TextFormat* f : TextFormats)
        if (!visitor.Keep(f)) (void)dropped.PushBack(f);
    for (TextFormat* f : dropped)
        TextFormats.Remove(f);
}

} // namespace Lodestone::Render::Text

/*
 * Packs text drawing commands into a byte stream and freezes them into a reference-counted layout.
 * The typed builder methods append records and note each distinct font, image and resolved font in
 * a pointer list. The builder takes no references, so those objects must stay alive until Create
 * has run. Create copies the stream and lists into one allocation and adds a reference per
 * non-null list entry, which the destructor gives back. Running out of memory in the builder sets
 * a flag that stays set, and Create then refuses to make a layout.
 */
#include "render/text/TextLayout.h"

#include "kernel/MemoryHeap.h"
#include "render/Font.h"

#include <cassert>

namespace Lodestone::Render::Text
{

// --- builder ---

bool TextLayoutBuilder::PointerList::Add(void* p, MemoryHeap* heap)
{
    // Inline is part of the object and cannot be passed to Realloc, so the first growth allocates
    // and copies instead.
    if (Count == Capacity)
    {
        const uint32_t capacity = Capacity * 2;
        void** block;
        if (pData == Inline)
        {
            AllocInfo info(Stat_Render_Text);
            block = static_cast<void**>(heap ? heap->Alloc(capacity * sizeof(void*), &info)
                                             : Memory::Alloc(capacity * sizeof(void*), &info));
            if (block) std::memcpy(block, Inline, Count * sizeof(void*));
        }
        else
            block = static_cast<void**>(Memory::Realloc(pData, capacity * sizeof(void*)));
        if (!block) return false;
        pData = block;
        Capacity = capacity;
    }
    pData[Count++] = p;
    return true;
}

bool TextLayoutBuilder::PointerList::Contains(void* p) const
{
    for (uint32_t i = 0; i < Count; ++i)
        if (pData[i] == p) return true;
    return false;
}

void TextLayoutBuilder::PointerList::Free()
{
    // The check keeps the inline array away from Memory::Free, and the reset below makes a second
    // call harmless.
    if (pData != Inline) Memory::Free(pData);
    pData = Inline;
    Count = 0;
    Capacity = 32;
}

TextLayoutBuilder::TextLayoutBuilder(MemoryHeap* heap) : pHeap(heap) {}

TextLayoutBuilder::~TextLayoutBuilder()
{
    if (pStream != InlineStream) Memory::Free(pStream);
    Fonts.Free();
    Images.Free();
    FontRefs.Free();
}

bool TextLayoutBuilder::Grow()
{
    // One doubling is enough, as the capacity starts at 1024 and the largest record takes 32
    // bytes. The stream may move, so a method must finish filling the record Append gave it before
    // appending another.
    const uint32_t capacity = StreamCapacity * 2;
    uint8_t* block;
    if (pStream == InlineStream)
    {
        AllocInfo info(Stat_Render_Text);
        block = static_cast<uint8_t*>(pHeap ? pHeap->Alloc(capacity, &info) : Memory::Alloc(capacity, &info));
        if (block) std::memcpy(block, InlineStream, StreamSize);
    }
    else
        block = static_cast<uint8_t*>(Memory::Realloc(pStream, capacity));
    if (!block)
    {
        OutOfMemory = true;
        return false;
    }
    pStream = block;
    StreamCapacity = capacity;
    return true;
}

// Copies only the table's size for the kind: a glyph record keeps 8 of its 32 bytes. The pointer
// lists are left alone, so a pointer inside the record gains no reference from here.
void TextLayoutBuilder::AddRecord(const TextRecord& record)
{
    const uint8_t kind = record.GetKind();
    assert(kind < TextRecord_KindCount);
    if (kind >= TextRecord_KindCount) return;
    const uint32_t size = TextRecordSizes[kind];
    if (StreamSize + size > StreamCapacity && !Grow()) return;
    std::memcpy(pStream + StreamSize, record.Bytes, size);
    StreamSize += size;
}

namespace
{

// Copied bytewise because records follow each other without padding: after a 12-byte record at
// offset 0 the next starts at 12, where storing an 8-byte pointer directly would be misaligned.
template <class T>
void Put(uint8_t* r, uint32_t at, T v)
{
    std::memcpy(r + at, &v, sizeof(T));
}

void PutRect(uint8_t* r, const RectF& rect)
{
    Put(r, 8, rect.x1);
    Put(r, 12, rect.y1);
    Put(r, 16, rect.x2);
    Put(r, 20, rect.y2);
}

} // namespace

void TextLayoutBuilder::AddGlyph(uint16_t glyph, float advance, bool invisible, bool fauxBold,
                                 bool fauxItalic)
{
    if (uint8_t* r = Append<TextRecord_Glyph>())
    {
        // Byte 1 holds bit flags: an invisible faux-italic glyph gives 1 | 4 = 5.
        r[1] = uint8_t((invisible ? 1 : 0) | (fauxBold ? 2 : 0) | (fauxItalic ? 4 : 0));
        Put(r, 2, glyph);
        Put(r, 4, advance);
    }
}

void TextLayoutBuilder::SetColor(uint32_t color)
{
    if (uint8_t* r = Append<TextRecord_Color>()) Put(r, 4, color);
}

void TextLayoutBuilder::SetBackground(uint32_t color, uint32_t borderColor)
{
    if (uint8_t* r = Append<TextRecord_Background>())
    {
        Put(r, 4, color);
        Put(r, 8, borderColor);
    }
}

void TextLayoutBuilder::SetPosition(float x, float y)
{
    if (uint8_t* r = Append<TextRecord_Position>())
    {
        Put(r, 4, x);
        Put(r, 8, y);
    }
}

void TextLayoutBuilder::SetFont(Font* font, float size)
{
    if (uint8_t* r = Append<TextRecord_Font>())
    {
        Put(r, 4, size);
        Put(r, 8, font);
        // The record holds a bare pointer; the list entry is what makes Create take a reference. A
        // font set ten times is listed, and referenced, once.
        if (!Fonts.Contains(font) && !Fonts.Add(font, pHeap)) OutOfMemory = true;
    }
}

void TextLayoutBuilder::AddHighlight(const RectF& rect, uint32_t color)
{
    if (uint8_t* r = Append<TextRecord_Highlight>())
    {
        Put(r, 4, color);
        PutRect(r, rect);
    }
}

void TextLayoutBuilder::AddUnderline(float x, float y, float length, uint16_t style, uint32_t color)
{
    if (uint8_t* r = Append<TextRecord_Underline>())
    {
        Put(r, 2, style);
        Put(r, 4, x);
        Put(r, 8, y);
        Put(r, 12, length);
        Put(r, 16, color);
    }
}

void TextLayoutBuilder::AddCursor(const RectF& rect, uint32_t color)
{
    if (uint8_t* r = Append<TextRecord_Cursor>())
    {
        Put(r, 4, color);
        PutRect(r, rect);
    }
}

void TextLayoutBuilder::AddImage(Image* image, float scaleX, float scaleY, float baseline, float advance)
{
    if (uint8_t* r = Append<TextRecord_Image>())
    {
        Put(r, 8, image);
        Put(r, 16, scaleX);
        Put(r, 20, scaleY);
        Put(r, 24, baseline);
        Put(r, 28, advance);
        if (!Images.Contains(image) && !Images.Add(image, pHeap)) OutOfMemory = true;
    }
}

void TextLayoutBuilder::AddFontRef(ResolvedFont* font)
{
    if (uint8_t* r = Append<TextRecord_FontRef>())
    {
        Put(r, 8, font);
        if (!FontRefs.Contains(font) && !FontRefs.Add(font, pHeap)) OutOfMemory = true;
    }
}

// --- layout ---

TextLayout* TextLayout::Create(const TextLayoutBuilder& b, MemoryHeap* heap)
{
    // A builder that lost records or references would make a layout that draws wrongly or frees early.
    if (b.Failed()) return nullptr;
    // Rounded up to 8 so that the pointer lists behind the records are aligned. With 8-byte
    // pointers, 20 bytes of records and two fonts need 24 + 16 + 32 = 72 bytes.
    const size_t records = (size_t(b.StreamSize) + 7) & ~size_t(7);
    const size_t pointers = size_t(b.Fonts.Count) + b.Images.Count + b.FontRefs.Count;
    // 32 spare bytes let readers copy a whole record buffer whatever the kind.
    const size_t bytes = records + pointers * sizeof(void*) + sizeof(TextRecord);
    AllocInfo info(Stat_Render_Text);
    uint8_t* block = static_cast<uint8_t*>(heap ? heap->Alloc(bytes, &info) : Memory::Alloc(bytes, &info));
    if (!block) return nullptr;
    TextLayout* layout = heap ? new (heap) TextLayout : new TextLayout;
    if (!layout)
    {
        Memory::Free(block);
        return nullptr;
    }
    layout->Params = b.Params;
    layout->Bounds = b.Bounds;
    layout->Clip = b.Clip;
    layout->pData = block;
    layout->RecordSize = b.StreamSize;
    std::memcpy(block, b.pStream, b.StreamSize);
    std::memset(block + b.StreamSize, 0, records - b.StreamSize);
    std::memset(block + bytes - sizeof(TextRecord), 0, sizeof(TextRecord));
    void** list = reinterpret_cast<void**>(block + records);
    // Copies one list to the current end and moves list past it; an empty one leaves the layout's
    // pointer null.
    auto take = [&](const TextLayoutBuilder::PointerList& from, auto** to, uint32_t* count)
    {
        *count = from.Count;
        if (!from.Count) return;
        std::memcpy(list, from.pData, from.Count * sizeof(void*));
        *to = reinterpret_cast<std::remove_pointer_t<decltype(to)>>(list);
        list += from.Count;
    };
    take(b.Fonts, &layout->pFonts, &layout->FontCount);
    take(b.Images, &layout->pImages, &layout->ImageCount);
    take(b.FontRefs, &layout->pFontRefs, &layout->FontRefCount);
    // References are taken only now that no step can fail, so the early returns above have none to
    // release.
    for (uint32_t i = 0; i < layout->FontCount; ++i)
        if (layout->pFonts[i]) layout->pFonts[i]->AddRef();
    for (uint32_t i = 0; i < layout->ImageCount; ++i)
        if (layout->pImages[i]) layout->pImages[i]->AddRef();
    for (uint32_t i = 0; i < layout->FontRefCount; ++i)
        if (layout->pFontRefs[i]) layout->pFontRefs[i]->AddResolvedRef();
    return layout;
}

TextLayout::~TextLayout()
{
    // Null entries are skipped as in Create, so each release matches a reference taken there. The
    // lists live inside pData, so the block is freed last.
    for (uint32_t i = 0; i < FontCount; ++i)
        if (pFonts[i]) pFonts[i]->Release();
    for (uint32_t i = 0; i < ImageCount; ++i)
        if (pImages[i]) pImages[i]->Release();
    for (uint32_t i = 0; i < FontRefCount; ++i)
        if (pFontRefs[i]) pFontRefs[i]->ReleaseResolvedRef();
    Memory::Free(pData);
}

} // namespace Lodestone::Render::Text

// Laid-out text as renderer data. A layout is made on the movie thread through a builder and read on
// the render thread: one immutable block of fixed-size records (pen positions, colour and font changes,
// glyphs, underlines, highlights, the cursor, inline images) holding a reference on every font, image
// and resolved font its records point to. Readers copy each record into an aligned 32-byte buffer.
#pragma once

#include "kernel/RefCount.h"
#include "render/glyph/GlyphSlotAllocator.h"
#include "render/text/TextFormats.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Lodestone::Render::Text
{

// Fixed-point glyph and shadow parameters (font, glyph and size stay 0; strength 16 = 1.0).
struct TextLayoutParams
{
    TextLayoutParams()
    {
        GlyphParams.Strength = 16;
        ShadowParams.Strength = 16;
    }

    RasterGlyphKey GlyphParams;
    RasterGlyphKey ShadowParams;
    uint32_t ShadowColor = 0; // ARGB; 0: no shadow
    float ShadowOffsetX = 0.0f;
    float ShadowOffsetY = 0.0f;
};

enum TextRecordKind : uint8_t
{
    TextRecord_Glyph = 0,
    TextRecord_Color = 1,
    TextRecord_Background = 2,
    TextRecord_Position = 3,
    TextRecord_Font = 4,
    TextRecord_Highlight = 5,
    TextRecord_Underline = 6,
    TextRecord_Cursor = 7,
    TextRecord_Image = 8,
    TextRecord_FontRef = 9,
    TextRecord_KindCount = 10,
};

inline constexpr std::array<uint8_t, TextRecord_KindCount> TextRecordSizes = {8,  8,  12, 12, 16,
                                                                              24, 20, 24, 32, 16};
static_assert(TextRecordSizes.size() == TextRecord_KindCount);

// One record as the readers see it, in an aligned 32-byte buffer; the field helpers read at byte offsets.
struct alignas(8) TextRecord
{
    uint8_t Bytes[32];

    uint8_t GetKind() const { return Bytes[0]; }
    template <class T>
    T Get(uint32_t at) const
    {
        T v;
        std::memcpy(&v, Bytes + at, sizeof(T));
        return v;
    }
    template <class T>
    void Set(uint32_t at, T v)
    {
        std::memcpy(Bytes + at, &v, sizeof(T));
    }
};

// Fills the record stream and the font, image and resolved-font lists of one layout; inline storage
// first (1,024 bytes, 32 entries), heap blocks after.
class TextLayoutBuilder
{
public:
    explicit TextLayoutBuilder(MemoryHeap* heap = nullptr);
    ~TextLayoutBuilder();
    TextLayoutBuilder(const TextLayoutBuilder&) = delete;
    TextLayoutBuilder& operator=(const TextLayoutBuilder&) = delete;

    void AddRecord(const TextRecord& record);
    void AddGlyph(uint16_t glyph, float advance, bool invisible, bool fauxBold, bool fauxItalic);
    void SetColor(uint32_t color);
    void SetBackground(uint32_t color, uint32_t borderColor);
    void SetPosition(float x, float y);
    void SetFont(Font* font, float size);
    void AddHighlight(const RectF& r, uint32_t color);
    void AddUnderline(float x, float y, float length, uint16_t style, uint32_t color);
    void AddCursor(const RectF& r, uint32_t color);
    void AddImage(Image* image, float scaleX, float scaleY, float baseline, float advance);
    void AddFontRef(ResolvedFont* font);

    uint32_t GetRecordSize() const { return StreamSize; }
    const uint8_t* GetRecordData() const { return pStream; }
    bool IsStreamInline() const { return pStream == InlineStream; }
    bool Failed() const { return OutOfMemory; }

    // A small pointer list: 32 inline entries, then 64 on the heap, then doubling.
    struct PointerList
    {
        void** pData = Inline;
        uint32_t Count = 0;
        uint32_t Capacity = 32;
        void* Inline[32];

        bool Add(void* p, MemoryHeap* heap); // false: out of memory
        bool Contains(void* p) const;
        void Free();
    };

    TextLayoutParams Params;
    RectF Bounds;
    RectF Clip; // empty: no clipping

    MemoryHeap* pHeap;
    uint8_t* pStream = InlineStream;
    uint32_t StreamSize = 0;
    uint32_t StreamCapacity = 1024;
    uint8_t InlineStream[1024];
    PointerList Fonts;
    PointerList Images;
    PointerList FontRefs;
    bool OutOfMemory = false;

private:
    // Zeroed record of the kind's size with its kind byte set; null when the stream cannot grow.
    template <uint8_t Kind>
    uint8_t* Append()
    {
        constexpr uint32_t size = TextRecordSizes[Kind];
        if (StreamSize + size > StreamCapacity && !Grow()) return nullptr;
        uint8_t* r = pStream + StreamSize;
        std::memset(r, 0, size);
        r[0] = Kind;
        StreamSize += size;
        return r;
    }
    bool Grow();
};

class TextLayout : public RefCountBase<TextLayout, Stat_Render_Text>
{
public:
    // Null when there is no storage for the block; heap null: the global heap.
    static TextLayout* Create(const TextLayoutBuilder& builder, MemoryHeap* heap = nullptr);
    ~TextLayout() override;

    // The record at position into out; the position after it, or 0 at the end of the stream.
    uint32_t ReadRecord(uint32_t position, TextRecord* out) const
    {
        if (position >= RecordSize) return 0;
        const uint8_t kind = pData[position];
        // A kind outside the table ends the stream rather than reading at a guessed size.
        if (kind >= TextRecord_KindCount) return 0;
        const uint32_t size = TextRecordSizes[kind];
        if (size > RecordSize - position) return 0;
        std::memcpy(out->Bytes, pData + position, sizeof(TextRecord)); // the block has spare bytes behind
        return position + size;
    }

    TextLayoutParams Params;
    RectF Bounds;
    RectF Clip;
    uint8_t* pData = nullptr;
    uint32_t RecordSize = 0;
    Font** pFonts = nullptr;
    uint32_t FontCount = 0;
    Image** pImages = nullptr;
    uint32_t ImageCount = 0;
    ResolvedFont** pFontRefs = nullptr;
    uint32_t FontRefCount = 0;

private:
    TextLayout() = default;
};

} // namespace Lodestone::Render::Text

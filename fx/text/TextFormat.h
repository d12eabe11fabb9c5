#pragma once
// Character and paragraph formats: the value types the text engine speaks about formatting in.
//
// Each format records beside its values which fields are set (a presence mask), so one format can
// stand for a partial change as well as for a complete set of attributes. Formats are shared: once
// a TextAllocator has interned one (it then has an owner), it sits in the allocator's cache and is
// never changed again; callers copy, change the copy and intern it anew.
//
// Counting: plain (single-thread) counts starting at 1; the last Release destroys the format and
// frees it through the global heap. An owned format holds one reference to its allocator, so a
// format kept after its documents died never reaches freed memory. Font handles use their own
// locked counts.
// Float-to-integer conversions are defined for every input: NaN gives 0, values clamp to the
// 32-bit range, and the 16-bit wrap where one is documented applies after that.
// Threading: the movie's thread.
#include "fx/text/ImageDesc.h"
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Lodestone::Fx
{
class FontHandle;
}

namespace Lodestone::Render::Text
{

class TextAllocator;

// Truncation toward zero with NaN as 0 and the 32-bit range clamped.
int32_t FloatToInt32(double value);
// FloatToInt32, then wrapped to 16 bits signed (40000 gives -25536).
inline int16_t FloatToInt16Wrap(double value)
{
    return int16_t(uint16_t(uint32_t(FloatToInt32(value))));
}

// Same font manager, font, style flags, byte-equal name override and equal scale and offset.
bool FontHandlesEqual(const Fx::FontHandle& a, const Fx::FontHandle& b);

// The HTML reader's description of an inline image; formats compare and hash it by these fields.
class HtmlImageDesc : public ImageDesc
{
public:
    enum Alignment : uint8_t
    {
        Align_Baseline = 0,
        Align_Right = 1,
        Align_Left = 2,
    };

    explicit HtmlImageDesc(MemoryHeap* heap = nullptr);
    ~HtmlImageDesc() override;

    // URL and id byte for byte; spaces, paragraph id and alignment equal.
    bool operator==(const HtmlImageDesc& other) const;
    uint64_t GetHash() const;

    StringDH Url; // the IMG SRC text
    StringDH Id;
    int32_t VSpace = 0; // twips
    int32_t HSpace = 0; // twips
    uint32_t ParagraphId = 0xFFFFFFFFu;
    uint8_t Align = Align_Baseline;
};

// A block for a format in heap (the global heap when null), under the text statistics id.
void* AllocFormatBlock(size_t size, MemoryHeap* heap) noexcept;

// What both formats share: the allocator whose cache holds them (one reference while set, null for
// plain formats) and a plain count; the last Release frees the block through the global heap.
template <class Derived>
class SharedFormat
{
public:
    static void* operator new(size_t size) noexcept { return AllocFormatBlock(size, nullptr); }
    static void* operator new(size_t size, MemoryHeap* heap) noexcept { return AllocFormatBlock(size, heap); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* p) noexcept { Memory::Free(p); }
    static void operator delete(void* p, MemoryHeap*) noexcept { Memory::Free(p); }
    static void operator delete(void*, void*) noexcept {}

    void AddRef() { ++RefCount; }
    void Release()
    {
        if (--RefCount == 0) delete static_cast<Derived*>(this);
    }
    int32_t GetRefCount() const { return RefCount; }
    TextAllocator* GetAllocator() const { return pAllocator; }

protected:
    explicit SharedFormat(TextAllocator* owner = nullptr) : pAllocator(owner) {}
    ~SharedFormat() = default;
    SharedFormat(const SharedFormat&) = delete;
    SharedFormat& operator=(const SharedFormat&) = delete;

    TextAllocator* pAllocator;
    int32_t RefCount = 1;
};

class TextFormat : public SharedFormat<TextFormat>
{
public:
    enum PresentBits : uint16_t
    {
        Present_Color = 0x0001, // red, green and blue
        Present_LetterSpacing = 0x0002,
        Present_FontList = 0x0004,
        Present_FontSize = 0x0008,
        Present_Bold = 0x0010,
        Present_Italic = 0x0020,
        Present_Underline = 0x0040,
        Present_Kerning = 0x0080,
        Present_Url = 0x0100,
        Present_ImageDesc = 0x0200, // also with a null image: "image set to none"; never cached
        Present_Alpha = 0x0400,
        Present_FontHandle = 0x0800,
        Present_SingleFontName = 0x1000, // the font list holds no ','
    };
    enum StyleBits : uint8_t
    {
        Style_Bold = 0x01,
        Style_Italic = 0x02,
        Style_Underline = 0x04,
        Style_Kerning = 0x08,
    };

    // Empty strings in heap (the global heap when null), colour 0xFF000000, nothing present.
    explicit TextFormat(MemoryHeap* heap = nullptr);
    // Count 1 with the given owner (which it references); strings shared with src.
    TextFormat(const TextFormat& src, TextAllocator* owner = nullptr);
    // An owned format leaves its owner's cache first.
    ~TextFormat();
    // Every field but the owner and the count.
    TextFormat& operator=(const TextFormat& src);

    bool operator==(const TextFormat& other) const;
    bool operator!=(const TextFormat& other) const { return !(*this == other); }
    uint64_t GetHash() const;
    // New formats (count 1, no owner) in the heap of this format's strings; null when refused.
    Ptr<TextFormat> Merge(const TextFormat& other) const;
    Ptr<TextFormat> Intersection(const TextFormat& other) const;
    // Colour, font list ("Times New Roman"), size 240, bold, italic, underline, kerning and image
    // (none) present; alpha 255, spacing 0 and URL absent: mask 0x12FD.
    void InitByDefaultValues();

    uint16_t GetPresentMask() const { return PresentMask; }
    bool IsPresent(uint16_t bits) const { return (PresentMask & bits) != 0; }
    uint8_t GetStyleBits() const { return StyleFlags; }
    MemoryHeap* GetHeap() const { return FontList.pHeap; }

    const String& GetFontList() const;
    void SetFontList(const String& list);
    void SetFontList(const char* bytes, intptr_t size = -1);
    void SetFontList(const char16_t* text, intptr_t count = -1);

    Fx::FontHandle* GetFontHandle() const
    {
        return IsPresent(Present_FontHandle) ? pFontHandle.GetPtr() : nullptr;
    }
    // The handle whatever the mask says (the hash looks at it too).
    Fx::FontHandle* GetFontHandleField() const { return pFontHandle.GetPtr(); }
    void SetFontHandle(Fx::FontHandle* handle);
    // Releases the handle and clears its presence bit.
    void ClearFontHandle();

    HtmlImageDesc* GetImageDesc() const
    {
        return IsPresent(Present_ImageDesc) ? pImageDesc.GetPtr() : nullptr;
    }
    // Null sets the image to none (the presence bit is set either way).
    void SetImageDesc(HtmlImageDesc* image);

    const String& GetUrl() const { return Url; }
    bool HasUrl() const { return IsPresent(Present_Url) && Url.GetSize() != 0; }
    void SetUrl(const String& url);
    void SetUrl(const char* bytes, intptr_t size = -1);
    void SetUrl(const char16_t* text, intptr_t count = -1);
    void ClearUrl();

    bool IsBold() const { return StyleFlags & Style_Bold; }
    bool IsItalic() const { return StyleFlags & Style_Italic; }
    bool IsUnderline() const { return StyleFlags & Style_Underline; }
    bool IsKerning() const { return StyleFlags & Style_Kerning; }
    // Bold and italic drop a font handle whose style they change.
    void SetBold(bool on);
    void SetItalic(bool on);
    void SetUnderline(bool on);
    void SetKerning(bool on);
    // Kerning off and not present.
    void ClearKerning();

    uint32_t GetColor() const { return Color; }
    // The red, green and blue part; the alpha byte is kept.
    void SetColor(uint32_t rgb);
    // All 32 bits at once, as the merge takes them.
    void SetColor32(uint32_t argb);
    uint8_t GetAlpha() const { return uint8_t(Color >> 24); }
    void SetAlpha(uint8_t alpha);
    void ClearAlpha();

    float GetLetterSpacing() const { return LetterSpacing; } // twips
    void SetLetterSpacing(float twips);
    void ClearLetterSpacing();
    uint16_t GetFontSize() const { return FontSize; } // twips
    void SetFontSize(uint16_t twips);
    // Points: twips = points x 20 truncated, 0xFFFF from 3276.8 points up (NaN and negatives: 0).
    template <class F>
    requires std::is_floating_point_v<F>
    void SetFontSize(F points) { SetFontSizePoints(double(points)); }

    // Font lists equal without regard to case, or the same handle; bold and italic equal.
    bool IsFontSame(const TextFormat& other) const;
    // The font test without style, and colour, alpha, size, kerning and spacing equal: whether a
    // run may stay inside the HTML writer's open FONT element.
    bool IsFontTagSame(const TextFormat& other) const;

private:
    void SetFontSizePoints(double points);
    bool FontTestOnly(const TextFormat& other) const;
    void SetStyle(uint8_t bit, uint16_t present, bool on);
    // Stores a UTF-8 list, dropping the handle when the name changes.
    void StoreFontList(const char* bytes, size_t size);

    StringDH FontList;
    StringDH Url;
    Ptr<HtmlImageDesc> pImageDesc;
    Ptr<Fx::FontHandle> pFontHandle;
    uint32_t Color = 0xFF000000u;
    float LetterSpacing = 0;
    uint16_t FontSize = 0;
    uint8_t StyleFlags = 0;
    uint16_t PresentMask = 0;
};

class ParagraphFormat : public SharedFormat<ParagraphFormat>
{
public:
    enum FlagBits : uint16_t
    {
        Present_Alignment = 0x0001,
        Present_BlockIndent = 0x0002,
        Present_Indent = 0x0004,
        Present_Leading = 0x0008,
        Present_LeftMargin = 0x0010,
        Present_RightMargin = 0x0020,
        Present_TabStops = 0x0040,
        Present_Bullet = 0x0080,
        Present_Display = 0x0100,
        AlignmentMask = 0x0600,
        AlignmentShift = 9,
        DisplayMask = 0x1800,
        DisplayShift = 11,
        BulletOn = 0x8000,
    };
    enum AlignType : uint8_t
    {
        Align_Left = 0,
        Align_Right = 1,
        Align_Justify = 2,
        Align_Center = 3,
    };
    enum DisplayType : uint8_t
    {
        Display_Inline = 0,
        Display_Block = 1,
        Display_None = 2,
    };

    ParagraphFormat() = default;
    ParagraphFormat(const ParagraphFormat& src, TextAllocator* owner = nullptr);
    ~ParagraphFormat();
    // The values, flags and tab stops; not the owner nor the count.
    ParagraphFormat& operator=(const ParagraphFormat& src);

    bool operator==(const ParagraphFormat& other) const;
    bool operator!=(const ParagraphFormat& other) const { return !(*this == other); }
    uint64_t GetHash() const;
    // New formats (count 1, no owner) in the global heap; null when refused.
    Ptr<ParagraphFormat> Merge(const ParagraphFormat& other) const;
    Ptr<ParagraphFormat> Intersection(const ParagraphFormat& other) const;
    // Left alignment present; bullet and the five values absent; display and bits 13-14 kept.
    void InitByDefaultValues();

    uint16_t GetFlags() const { return Flags; }
    bool IsPresent(uint16_t bits) const { return (Flags & bits) != 0; }

    AlignType GetAlignment() const { return AlignType((Flags & AlignmentMask) >> AlignmentShift); }
    void SetAlignment(AlignType a);
    DisplayType GetDisplay() const { return DisplayType((Flags & DisplayMask) >> DisplayShift); }
    void SetDisplay(DisplayType d);
    // A bullet item needs the presence bit and the on bit.
    bool IsBullet() const { return (Flags & (Present_Bullet | BulletOn)) == (Present_Bullet | BulletOn); }
    void SetBullet(bool on);

    uint16_t GetBlockIndent() const { return BlockIndent; }
    int16_t GetIndent() const { return Indent; }
    int16_t GetLeading() const { return Leading; }
    uint16_t GetLeftMargin() const { return LeftMargin; }
    uint16_t GetRightMargin() const { return RightMargin; }
    void SetBlockIndent(uint16_t v);
    void SetIndent(int16_t v);
    void SetLeading(int16_t v);
    void SetLeftMargin(uint16_t v);
    void SetRightMargin(uint16_t v);

    // A fresh array of n zeroed stops (count in element 0); a count whose size cannot be allocated
    // leaves no array. The presence bit is not touched.
    void SetTabStopsCount(uint32_t n);
    // Ignored without an array or for an index outside it.
    void SetTabStop(uint32_t index, uint32_t value);
    // The first stop (null without an array), the count in *count when given.
    const uint32_t* GetTabStops(uint32_t* count) const;
    // array: count then stops, or null to free the own one.
    void CopyTabStops(const uint32_t* array);
    void ClearTabStops();
    bool TabStopsEqual(const uint32_t* array) const;
    const uint32_t* GetTabStopsArray() const { return pTabStops; }
    // Presence bit with the stops (an empty list clears the bit).
    void SetTabStops(const uint32_t* stops, uint32_t count);
    // Present with no stops: merged over a format, it removes that format's stops.
    void SetEmptyTabStops();

private:
    void SetFlagValue(uint16_t mask, unsigned shift, unsigned value, uint16_t present);

    uint32_t* pTabStops = nullptr; // [n, stop 1, ..., stop n] in the global heap
    uint16_t BlockIndent = 0;
    int16_t Indent = 0;
    int16_t Leading = 0;
    uint16_t LeftMargin = 0;
    uint16_t RightMargin = 0;
    uint16_t Flags = 0;
};

// A style-sheet entry.
struct Style
{
    TextFormat TextFmt;
    ParagraphFormat ParagraphFmt;

    explicit Style(MemoryHeap* heap = nullptr) : TextFmt(heap) {}
    // Empty formats, the character format made in the heap of the current font list.
    void Reset();
};

} // namespace Lodestone::Render::Text

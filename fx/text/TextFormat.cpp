/*
 * Holds the values of character formats and paragraph formats and keeps a presence bit beside each
 * one, so that unset differs from set to zero, off or null. Setters write value and bit together;
 * Merge lays the present values of one format over a copy of another, and Intersection keeps what
 * two formats agree on. Equality and hash serve the allocator that shares formats: whatever
 * compares equal must hash alike. A format with an owning allocator holds a reference to it, and
 * on destruction first leaves its cache, then drops its own data, and releases the allocator last.
 */
#include "fx/text/TextFormat.h"

#include "fx/load/FontHandle.h"
#include "fx/text/TextAllocator.h"
#include "fx/text/TextUtf.h"
#include "kernel/Std.h"
#include "kernel/StringBuffer.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

// h = h * 65599 + byte over the key's bytes from the last to the first (little-endian slots).
template <size_t Slots>
uint64_t HashSlots(const uint64_t (&key)[Slots], uint64_t h = 5381)
{
    // The bytes are taken by shifting, not by reading memory, so the result is the same on any
    // byte order.
    for (size_t s = Slots; s-- > 0;)
        for (int b = 7; b >= 0; --b)
            h = h * 65599 + ((key[s] >> (b * 8)) & 0xFF);
    return h;
}

// Has to fold at least the letters that EqualNoCase folds; otherwise two equal formats would get
// different hashes.
uint64_t HashNoCase(const String& s)
{
    return String::BernsteinHashNoCase(s.ToCStr(), s.GetSize(), 5381);
}

// Only A-Z change. Bytes of multi-byte UTF-8 characters lie outside that range, so accented
// letters that differ in case stay different.
inline char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Byte sizes equal and bytes equal with A-Z folded, so equal texts always hash alike.
bool EqualNoCase(const char* a, size_t aSize, const char* b, size_t bSize)
{
    if (aSize != bSize) return false;
    for (size_t i = 0; i < aSize; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool EqualNoCase(const String& a, const String& b)
{
    return EqualNoCase(a.ToCStr(), a.GetSize(), b.ToCStr(), b.GetSize());
}

// memcpy reads the bit pattern without breaking the aliasing rules; 1.0f gives 0x3F800000.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

MemoryHeap* HeapOrGlobal(MemoryHeap* heap)
{
    return heap ? heap : Memory::GetGlobalHeap();
}

} // namespace

int32_t FloatToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// A null heap falls back to the global one, and the block is booked under the render text
// statistic.
void* AllocFormatBlock(size_t size, MemoryHeap* heap) noexcept
{
    AllocInfo info(Stat_Render_Text);
    return HeapOrGlobal(heap)->Alloc(size, &info);
}

// Compares by content, but the font and its manager by identity. The family name must match byte
// for byte, case included, unlike font lists. The sizes are compared first, so memcmp stays within
// both names.
bool FontHandlesEqual(const Fx::FontHandle& a, const Fx::FontHandle& b)
{
    return a.pFontManager == b.pFontManager && a.pFont.GetPtr() == b.pFont.GetPtr() &&
           a.FontFlags == b.FontFlags && a.FamilyName.GetSize() == b.FamilyName.GetSize() &&
           std::memcmp(a.FamilyName.ToCStr(), b.FamilyName.ToCStr(), a.FamilyName.GetSize()) == 0 &&
           a.FontScaleFactor == b.FontScaleFactor && a.FontOffset == b.FontOffset;
}

// ---- ImageDesc, HtmlImageDesc

ImageDesc::~ImageDesc() = default;

HtmlImageDesc::HtmlImageDesc(MemoryHeap* heap) : Url(HeapOrGlobal(heap)), Id(HeapOrGlobal(heap)) {}

HtmlImageDesc::~HtmlImageDesc() = default;

bool HtmlImageDesc::operator==(const HtmlImageDesc& other) const
{
    return Url == other.Url && Id == other.Id && VSpace == other.VSpace && HSpace == other.HSpace &&
           ParagraphId == other.ParagraphId && Align == other.Align;
}

uint64_t HtmlImageDesc::GetHash() const
{
    // Negative spacing is sign-extended, so -1 fills its slot with one bits. The two strings are
    // xored in, so swapping Url and Id gives the same hash; operator== has to tell such
    // descriptions apart.
    const uint64_t key[4] = {uint64_t(int64_t(VSpace)), uint64_t(int64_t(HSpace)), ParagraphId, Align};
    return HashSlots(key) ^ HashNoCase(Url) ^ HashNoCase(Id);
}

// ---- TextFormat

TextFormat::TextFormat(MemoryHeap* heap)
    : SharedFormat(nullptr), FontList(HeapOrGlobal(heap)), Url(HeapOrGlobal(heap))
{
}

TextFormat::TextFormat(const TextFormat& src, TextAllocator* owner)
    : SharedFormat(owner), FontList(src.FontList, nullptr), Url(src.Url, nullptr), pImageDesc(src.pImageDesc),
      pFontHandle(src.pFontHandle), Color(src.Color), LetterSpacing(src.LetterSpacing),
      FontSize(src.FontSize), StyleFlags(src.StyleFlags), PresentMask(src.PresentMask)
{
    // Matches the Release in the destructor and keeps the allocator alive as long as this format.
    // A format without an owner takes no reference.
    if (owner) owner->AddRef();
}

TextFormat::~TextFormat()
{
    // Without an owner there is no cache to leave, and the members release themselves after this
    // body.
    if (!pAllocator) return;
    // Leaves the cache while the fields are still whole, because the hash depends on the font
    // handle and the image.
    pAllocator->RemoveTextFormat(this);
    // Dropped here by hand: members are otherwise destroyed after this body, when the allocator
    // may already be gone.
    pFontHandle.Clear();
    pImageDesc.Clear();
    // Last: the allocator may go with this reference.
    TextAllocator* owner = pAllocator;
    pAllocator = nullptr;
    owner->Release();
}

// Copies values and presence bits only. The allocator pointer is left out, so the target keeps the
// owner it had and no reference count on the allocator changes.
TextFormat& TextFormat::operator=(const TextFormat& src)
{
    FontList = src.FontList;
    Url = src.Url;
    pImageDesc = src.pImageDesc;
    pFontHandle = src.pFontHandle;
    Color = src.Color;
    LetterSpacing = src.LetterSpacing;
    FontSize = src.FontSize;
    StyleFlags = src.StyleFlags;
    PresentMask = src.PresentMask;
    return *this;
}

bool TextFormat::operator==(const TextFormat& other) const
{
    // Once the masks are known to be equal, testing presence on this side alone is enough below.
    // Colour, size and styles are compared even when absent, which is why the Clear methods also
    // reset the value.
    if (PresentMask != other.PresentMask || StyleFlags != other.StyleFlags || Color != other.Color ||
        FontSize != other.FontSize)
        return false;
    if (IsPresent(Present_FontList) && !EqualNoCase(FontList, other.FontList)) return false;
    if (LetterSpacing != other.LetterSpacing) return false;
    // Two handles match when they are the same object or have equal contents; a handle against
    // null does not match.
    if (IsPresent(Present_FontHandle) && pFontHandle.GetPtr() != other.pFontHandle.GetPtr() &&
        (!pFontHandle || !other.pFontHandle || !FontHandlesEqual(*pFontHandle, *other.pFontHandle)))
        return false;
    if (HasUrl() != other.HasUrl() || (HasUrl() && !EqualNoCase(Url, other.Url))) return false;
    if (pImageDesc.GetPtr() == other.pImageDesc.GetPtr()) return true;
    return pImageDesc && other.pImageDesc && *pImageDesc == *other.pImageDesc;
}

// Absent fields mostly stay out of the hash. It may be coarser than operator==, which only costs a
// collision, but it must not be finer.
uint64_t TextFormat::GetHash() const
{
    uint64_t key[5] = {};
    if (IsPresent(Present_Color | Present_Alpha)) key[0] = Color;
    if (IsPresent(Present_LetterSpacing)) key[1] = FloatBits(LetterSpacing);
    // Slot 2 packs three things: styles in the low byte, the size from bit 8, and from bit 24
    // whether there is a handle. Styles of 1 with a size of 240 give 0xF001.
    key[2] = StyleFlags;
    if (IsPresent(Present_FontSize)) key[2] |= uint64_t(FontSize) << 8;
    // Only the existence of a handle is hashed. Two different handle objects can compare equal, so
    // hashing the pointer would separate equal formats.
    if (pFontHandle) key[2] |= uint64_t(1) << 24;
    key[3] = PresentMask;
    if (IsPresent(Present_ImageDesc) && pImageDesc) key[4] = pImageDesc->GetHash();
    uint64_t h = HashSlots(key);
    if (IsPresent(Present_FontList)) h ^= HashNoCase(FontList);
    if (IsPresent(Present_Url) && Url.GetSize()) h ^= HashNoCase(Url);
    return h;
}

// Starts from a copy of this format and lets each property present in other replace its own;
// properties absent in other stay. Neither source changes, and the result is null when the
// allocation fails.
Ptr<TextFormat> TextFormat::Merge(const TextFormat& other) const
{
    Ptr<TextFormat> r;
    r.Adopt(new (GetHeap()) TextFormat(*this));
    if (!r) return r;
    const uint16_t m = other.PresentMask;
    if (m & Present_Bold) r->SetBold(other.IsBold());
    if (m & Present_Italic) r->SetItalic(other.IsItalic());
    if (m & Present_Underline) r->SetUnderline(other.IsUnderline());
    if (m & Present_Kerning) r->SetKerning(other.IsKerning());
    // Copies the whole word, alpha byte included, but marks only the colour as present. The alpha
    // step after it sets the alpha bit.
    if (m & Present_Color) r->SetColor32(other.Color);
    if (m & Present_Alpha) r->SetAlpha(other.GetAlpha());
    if (m & Present_LetterSpacing) r->SetLetterSpacing(float(FloatToInt16Wrap(other.LetterSpacing)));
    if (m & Present_FontSize) r->SetFontSize(other.FontSize);
    if (m & Present_FontList) r->SetFontList(other.FontList);
    // Must come after bold, italic and the font list: those setters drop a handle when they change
    // the value, and would throw away the one set here.
    if (m & Present_FontHandle) r->SetFontHandle(other.pFontHandle.GetPtr());
    if (m & Present_Url)
    {
        // A URL that is present but empty means no link, so it removes the one in the copy; an
        // absent URL leaves it alone.
        if (other.Url.GetSize())
            r->SetUrl(other.Url);
        else
            r->ClearUrl();
    }
    if (m & Present_ImageDesc) r->SetImageDesc(other.pImageDesc.GetPtr());
    return r;
}

// Starts from an empty format and adds each property that both sides have with equal values. A
// property missing from the result was therefore either unset on one side or different.
Ptr<TextFormat> TextFormat::Intersection(const TextFormat& other) const
{
    Ptr<TextFormat> r;
    r.Adopt(new (GetHeap()) TextFormat(GetHeap()));
    if (!r) return r;
    const uint16_t both = PresentMask & other.PresentMask;
    static constexpr struct
    {
        uint16_t Present;
        uint8_t Bit;
    } styles[] = {{Present_Bold, Style_Bold},
                  {Present_Italic, Style_Italic},
                  {Present_Underline, Style_Underline},
                  {Present_Kerning, Style_Kerning}};
    // Pairs each presence bit with its value bit. Off on both sides is agreement too, and is
    // stored as present and off.
    for (const auto& s : styles)
        if ((both & s.Present) && (StyleFlags & s.Bit) == (other.StyleFlags & s.Bit))
            r->SetStyle(s.Bit, s.Present, (StyleFlags & s.Bit) != 0);
    // Compares all four bytes, so 0xFF112233 and 0x80112233 do not agree on colour.
    if ((both & Present_Color) && Color == other.Color)
    {
        r->Color = Color;
        r->PresentMask |= Present_Color;
    }
    if ((both & Present_Alpha) && GetAlpha() == other.GetAlpha()) r->SetAlpha(GetAlpha());
    if ((both & Present_LetterSpacing) && LetterSpacing * 0.05 == other.LetterSpacing * 0.05)
        r->SetLetterSpacing(float(FloatToInt16Wrap(other.LetterSpacing)));
    if ((both & Present_FontSize) && FontSize == other.FontSize) r->SetFontSize(FontSize);
    if ((both & Present_FontList) && EqualNoCase(FontList, other.FontList)) r->SetFontList(FontList);
    // Handles have to be the same object here; equal contents, which satisfy operator==, are not
    // enough.
    if ((both & Present_FontHandle) && pFontHandle.GetPtr() == other.pFontHandle.GetPtr())
        r->SetFontHandle(pFontHandle.GetPtr());
    if (HasUrl() && other.HasUrl() && EqualNoCase(Url, other.Url)) r->SetUrl(Url);
    if ((both & Present_ImageDesc) && pImageDesc.GetPtr() == other.pImageDesc.GetPtr())
        r->SetImageDesc(pImageDesc.GetPtr());
    return r;
}

// Ends as opaque black Times New Roman at 240 twips, which is 12 points, with all four styles
// present and off, a present null image and no URL.
void TextFormat::InitByDefaultValues()
{
    Color &= 0xFF000000u;
    PresentMask |= Present_Color;
    // Drops a font handle if the name changes, as SetBold and SetItalic do if the style changes. A
    // handle survives only on a format that already had this font list and was neither bold nor
    // italic.
    SetFontList("Times New Roman");
    SetFontSize(240);
    SetBold(false);
    SetItalic(false);
    SetUnderline(false);
    SetKerning(false);
    SetImageDesc(nullptr);
    Color |= 0xFF000000u;
    LetterSpacing = 0;
    // Alpha and letter spacing get their default values but count as unset, so merging these
    // defaults onto another format keeps its letter spacing.
    PresentMask &= uint16_t(~(Present_Alpha | Present_LetterSpacing));
    ClearUrl();
}

const String& TextFormat::GetFontList() const
{
    // Static, so the returned reference stays valid when the format has no font list.
    static const String empty;
    return IsPresent(Present_FontList) ? FontList : empty;
}

// The common end of the SetFontList overloads. A handle belongs to the old names, so it goes when
// they change by more than ASCII case.
void TextFormat::StoreFontList(const char* bytes, size_t size)
{
    if (IsPresent(Present_FontHandle) && !EqualNoCase(FontList.ToCStr(), FontList.GetSize(), bytes, size))
        ClearFontHandle();
    // The String overload passes this format's own buffer, which must not be assigned onto itself.
    if (bytes != FontList.ToCStr()) FontList.AssignString(bytes, size);
    PresentMask |= Present_FontList;
    // A comma means several names. The single-name bit is recomputed on each store, so it always
    // follows the text.
    if (std::memchr(bytes, ',', size))
        PresentMask &= uint16_t(~Present_SingleFontName);
    else
        PresentMask |= Present_SingleFontName;
}

void TextFormat::SetFontList(const String& list)
{
    // Has to run before the assignment: afterwards StoreFontList compares FontList with itself and
    // can no longer see a change.
    if (IsPresent(Present_FontHandle) && !EqualNoCase(FontList, list)) ClearFontHandle();
    FontList = list; // shares the block when the heaps agree
    StoreFontList(FontList.ToCStr(), FontList.GetSize());
}

void TextFormat::SetFontList(const char* bytes, intptr_t size)
{
    // A negative size means zero-terminated text. Null is turned into size 0 first, so strlen does
    // not receive a null pointer.
    if (!bytes) size = 0;
    StoreFontList(bytes ? bytes : "", size < 0 ? std::strlen(bytes) : size_t(size));
}

void TextFormat::SetFontList(const char16_t* text, intptr_t count)
{
    // The count is in UTF-16 units, negative for zero-terminated text; null gives an empty list.
    if (!text) count = 0;
    StringBuffer utf8(GetHeap());
    AppendUtf16AsUtf8(utf8, text, count < 0 ? Std::WStrLen(text) : size_t(count));
    StoreFontList(utf8.GetSize() ? utf8.ToCStr() : "", utf8.GetSize());
}

// A null handle is stored as present too; ClearFontHandle is what makes it absent.
void TextFormat::SetFontHandle(Fx::FontHandle* handle)
{
    pFontHandle.SetPtr(handle);
    PresentMask |= Present_FontHandle;
}

void TextFormat::ClearFontHandle()
{
    pFontHandle.Clear();
    PresentMask &= uint16_t(~Present_FontHandle);
}

// Null is a value of its own, "no image": it is marked present, so Merge carries it over and
// removes the image in the result.
void TextFormat::SetImageDesc(HtmlImageDesc* image)
{
    pImageDesc.SetPtr(image);
    PresentMask |= Present_ImageDesc;
}

// An empty URL is still marked present. In Merge that removes a link, while after ClearUrl the
// property has no effect.
void TextFormat::SetUrl(const String& url)
{
    Url = url;
    PresentMask |= Present_Url;
}

void TextFormat::SetUrl(const char* bytes, intptr_t size)
{
    if (!bytes) size = 0;
    Url.AssignString(bytes ? bytes : "", size < 0 ? std::strlen(bytes) : size_t(size));
    PresentMask |= Present_Url;
}

void TextFormat::SetUrl(const char16_t* text, intptr_t count)
{
    if (!text) count = 0;
    StringBuffer utf8(GetHeap());
    AppendUtf16AsUtf8(utf8, text, count < 0 ? Std::WStrLen(text) : size_t(count));
    SetUrl(utf8.GetSize() ? utf8.ToCStr() : "", intptr_t(utf8.GetSize()));
}

void TextFormat::ClearUrl()
{
    Url.Clear();
    PresentMask &= uint16_t(~Present_Url);
}

// Off is a value as well: the bit is cleared but the property becomes present, so Merge can switch
// a style off.
void TextFormat::SetStyle(uint8_t bit, uint16_t present, bool on)
{
    StyleFlags = on ? uint8_t(StyleFlags | bit) : uint8_t(StyleFlags & ~bit);
    PresentMask |= present;
}

void TextFormat::SetBold(bool on)
{
    // The handle stands for one particular face, so a real change of weight drops it. The test
    // must precede SetStyle, which overwrites the old value. Underline and kerning leave the
    // handle alone.
    if (IsPresent(Present_FontHandle) && IsBold() != on) ClearFontHandle();
    SetStyle(Style_Bold, Present_Bold, on);
}

void TextFormat::SetItalic(bool on)
{
    if (IsPresent(Present_FontHandle) && IsItalic() != on) ClearFontHandle();
    SetStyle(Style_Italic, Present_Italic, on);
}

void TextFormat::SetUnderline(bool on)
{
    SetStyle(Style_Underline, Present_Underline, on);
}

void TextFormat::SetKerning(bool on)
{
    SetStyle(Style_Kerning, Present_Kerning, on);
}

void TextFormat::ClearKerning()
{
    // The value bit has to go as well, because equality and hash use the style byte without
    // looking at presence.
    StyleFlags &= uint8_t(~Style_Kerning);
    PresentMask &= uint16_t(~Present_Kerning);
}

void TextFormat::SetColor(uint32_t rgb)
{
    // The top byte of rgb is ignored and the current alpha kept: 0xFF112233 set over 0x80000000
    // gives 0x80112233.
    Color = (Color & 0xFF000000u) | (rgb & 0x00FFFFFFu);
    PresentMask |= Present_Color;
}

void TextFormat::SetColor32(uint32_t argb)
{
    Color = argb;
    PresentMask |= Present_Color;
}

void TextFormat::SetAlpha(uint8_t alpha)
{
    Color = (Color & 0x00FFFFFFu) | (uint32_t(alpha) << 24);
    PresentMask |= Present_Alpha;
}

void TextFormat::ClearAlpha()
{
    // Absent alpha is stored as opaque.
    Color |= 0xFF000000u;
    PresentMask &= uint16_t(~Present_Alpha);
}

void TextFormat::SetLetterSpacing(float twips)
{
    LetterSpacing = twips;
    PresentMask |= Present_LetterSpacing;
}

void TextFormat::ClearLetterSpacing()
{
    // Zeroed because operator== compares the spacing even when it is absent.
    LetterSpacing = 0;
    PresentMask &= uint16_t(~Present_LetterSpacing);
}

void TextFormat::SetFontSize(uint16_t twips)
{
    FontSize = twips;
    PresentMask |= Present_FontSize;
}

void TextFormat::SetFontSizePoints(double points)
{
    // Written as a negated test so that NaN lands here too, along with zero and negative sizes.
    if (!(points > 0))
        SetFontSize(uint16_t(0));
    else
        SetFontSize(points < 3276.8 ? uint16_t(FloatToInt32(points * 20)) : uint16_t(0xFFFF));
}

// Either test is enough: equal font lists, or the very same handle object. Formats with neither a
// list nor a handle do not match.
bool TextFormat::FontTestOnly(const TextFormat& other) const
{
    if (IsPresent(Present_FontList) && other.IsPresent(Present_FontList) &&
        EqualNoCase(FontList, other.FontList))
        return true;
    return IsPresent(Present_FontHandle) && other.IsPresent(Present_FontHandle) &&
           pFontHandle.GetPtr() == other.pFontHandle.GetPtr();
}

bool TextFormat::IsFontSame(const TextFormat& other) const
{
    return FontTestOnly(other) && IsBold() == other.IsBold() && IsItalic() == other.IsItalic();
}

bool TextFormat::IsFontTagSame(const TextFormat& other) const
{
    // Size and spacing are compared in points, as floats. Bold, italic, underline and URL play no
    // part here.
    return FontTestOnly(other) && (Color & 0xFFFFFFu) == (other.Color & 0xFFFFFFu) &&
           GetAlpha() == other.GetAlpha() && float(FontSize * 0.05) == float(other.FontSize * 0.05) &&
           IsKerning() == other.IsKerning() &&
           float(LetterSpacing * 0.05) == float(other.LetterSpacing * 0.05);
}

// ---- ParagraphFormat

ParagraphFormat::ParagraphFormat(const ParagraphFormat& src, TextAllocator* owner)
    : SharedFormat(owner), BlockIndent(src.BlockIndent), Indent(src.Indent), Leading(src.Leading),
      LeftMargin(src.LeftMargin), RightMargin(src.RightMargin), Flags(src.Flags)
{
    if (owner) owner->AddRef();
    // Each format owns its own block of tab stops; blocks are never shared between formats.
    CopyTabStops(src.pTabStops);
}

ParagraphFormat::~ParagraphFormat()
{
    // The cache finds the entry by the hash, which covers the tab stops: leave it first.
    if (pAllocator) pAllocator->RemoveParagraphFormat(this);
    ClearTabStops();
    if (!pAllocator) return;
    TextAllocator* owner = pAllocator;
    pAllocator = nullptr;
    owner->Release();
}

// As with text formats, the owner is not copied; the tab stops are copied into a block of this
// format's own.
ParagraphFormat& ParagraphFormat::operator=(const ParagraphFormat& src)
{
    BlockIndent = src.BlockIndent;
    Indent = src.Indent;
    Leading = src.Leading;
    LeftMargin = src.LeftMargin;
    RightMargin = src.RightMargin;
    Flags = src.Flags;
    if (&src != this) CopyTabStops(src.pTabStops);
    return *this;
}

bool ParagraphFormat::operator==(const ParagraphFormat& other) const
{
    return Flags == other.Flags && BlockIndent == other.BlockIndent && Indent == other.Indent &&
           Leading == other.Leading && LeftMargin == other.LeftMargin && RightMargin == other.RightMargin &&
           TabStopsEqual(other.pTabStops);
}

uint64_t ParagraphFormat::GetHash() const
{
    const uint64_t f = Flags;
    uint64_t h = 0;
    if ((f & Present_TabStops) && pTabStops)
    {
        // Hashes the count and the stops as raw bytes from the last to the first: three stops make
        // 16 bytes.
        h = 5381;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pTabStops);
        for (size_t i = (size_t(pTabStops[0]) + 1) * sizeof(uint32_t); i-- > 0;)
            h = h * 65599 + bytes[i];
    }
    // The shifts keep equal values in different fields from cancelling: a block indent and a left
    // margin of 20 give 0x14 ^ 0x140000 = 0x140014. A negative indent or leading is sign-extended
    // and fills the high bits.
    if (f & Present_BlockIndent) h ^= BlockIndent;
    if (f & Present_Indent) h ^= uint64_t(int64_t(Indent)) << 8;
    if (f & Present_Leading) h ^= uint64_t(int64_t(Leading)) << 12;
    if (f & Present_LeftMargin) h ^= uint64_t(LeftMargin) << 16;
    if (f & Present_RightMargin) h ^= uint64_t(RightMargin) << 18;
    // Mixes the flags with themselves. For 0x8080 the middle term is 0x1010000 and the last adds
    // 1, giving 0x1010001. The working copy is 64 bits wide, so the shift by 9 loses nothing.
    uint64_t k = ((f >> 8) & 6) | (f << 9) | ((f & 0x8080) == 0x8080 ? 1 : 0);
    k ^= (f >> 1) & 0xC00;
    return h ^ k;
}

void ParagraphFormat::SetFlagValue(uint16_t mask, unsigned shift, unsigned value, uint16_t present)
{
    // Clears the field, then writes the value cut to the mask, so an oversized value cannot spill
    // into other flags: with mask 0x6 and shift 1, value 5 becomes 0xA and is stored as 0x2.
    Flags = uint16_t((Flags & ~mask) | ((value << shift) & mask) | present);
}

// Same scheme as TextFormat::Merge: a copy of this format, overridden by what other has present,
// or null when the allocation fails.
Ptr<ParagraphFormat> ParagraphFormat::Merge(const ParagraphFormat& other) const
{
    Ptr<ParagraphFormat> r;
    r.Adopt(new ParagraphFormat(*this));
    if (!r) return r;
    const uint16_t m = other.Flags;
    if (m & Present_Alignment) r->SetAlignment(other.GetAlignment());
    if (m & Present_Bullet) r->SetFlagValue(BulletOn, 0, other.Flags & BulletOn, Present_Bullet);
    if (m & Present_BlockIndent) r->SetBlockIndent(other.BlockIndent);
    if (m & Present_Indent) r->SetIndent(other.Indent);
    if (m & Present_Leading) r->SetLeading(other.Leading);
    if (m & Present_LeftMargin) r->SetLeftMargin(other.LeftMargin);
    if (m & Present_RightMargin) r->SetRightMargin(other.RightMargin);
    if (m & Present_TabStops)
    {
        // A present list with no stops, as SetEmptyTabStops makes it, erases the stops of the
        // result. The copy and clear helpers do not touch Flags, so the presence bit is set or
        // removed by hand.
        if (other.pTabStops && other.pTabStops[0])
        {
            r->CopyTabStops(other.pTabStops);
            r->Flags |= Present_TabStops;
        }
        else
        {
            r->ClearTabStops();
            r->Flags &= uint16_t(~Present_TabStops);
        }
    }
    if (m & Present_Display) r->SetDisplay(other.GetDisplay());
    return r;
}

Ptr<ParagraphFormat> ParagraphFormat::Intersection(const ParagraphFormat& other) const
{
    Ptr<ParagraphFormat> r;
    r.Adopt(new ParagraphFormat());
    if (!r) return r;
    const uint16_t both = Flags & other.Flags;
    if ((both & Present_Alignment) && GetAlignment() == other.GetAlignment()) r->SetAlignment(GetAlignment());
    if ((both & Present_Bullet) && (Flags & BulletOn) == (other.Flags & BulletOn))
        r->SetFlagValue(BulletOn, 0, Flags & BulletOn, Present_Bullet);
    if ((both & Present_BlockIndent) && BlockIndent == other.BlockIndent) r->SetBlockIndent(BlockIndent);
    if ((both & Present_Indent) && Indent == other.Indent) r->SetIndent(Indent);
    if ((both & Present_Leading) && Leading == other.Leading) r->SetLeading(Leading);
    if ((both & Present_LeftMargin) && LeftMargin == other.LeftMargin) r->SetLeftMargin(LeftMargin);
    if ((both & Present_RightMargin) && RightMargin == other.RightMargin) r->SetRightMargin(RightMargin);
    // TabStopsEqual also accepts two missing or two empty lists; the last two tests keep those
    // from being marked present.
    if ((both & Present_TabStops) && TabStopsEqual(other.pTabStops) && pTabStops && pTabStops[0])
    {
        r->CopyTabStops(pTabStops);
        r->Flags |= Present_TabStops;
    }
    if ((both & Present_Display) && GetDisplay() == other.GetDisplay()) r->SetDisplay(GetDisplay());
    return r;
}

void ParagraphFormat::InitByDefaultValues()
{
    BlockIndent = 0;
    Indent = 0;
    Leading = 0;
    LeftMargin = 0;
    RightMargin = 0;
    // The numbers above are zeroed directly, without their setters, so no presence bit is added
    // for them. Bits in this mask keep their previous state and the others are cleared.
    Flags &= 0x0040 | 0x0100 | 0x0800 | 0x1000 | 0x2000 | 0x4000;
    Flags |= Present_Alignment;
    ClearTabStops();
    Flags &= uint16_t(~Present_TabStops);
}

void ParagraphFormat::SetAlignment(AlignType a)
{
    SetFlagValue(AlignmentMask, AlignmentShift, a, Present_Alignment);
}

void ParagraphFormat::SetDisplay(DisplayType d)
{
    SetFlagValue(DisplayMask, DisplayShift, d, Present_Display);
}

void ParagraphFormat::SetBullet(bool on)
{
    SetFlagValue(BulletOn, 0, on ? BulletOn : 0, Present_Bullet);
}

void ParagraphFormat::SetBlockIndent(uint16_t v)
{
    BlockIndent = v;
    Flags |= Present_BlockIndent;
}

void ParagraphFormat::SetIndent(int16_t v)
{
    Indent = v;
    Flags |= Present_Indent;
}

void ParagraphFormat::SetLeading(int16_t v)
{
    Leading = v;
    Flags |= Present_Leading;
}

void ParagraphFormat::SetLeftMargin(uint16_t v)
{
    LeftMargin = v;
    Flags |= Present_LeftMargin;
}

void ParagraphFormat::SetRightMargin(uint16_t v)
{
    RightMargin = v;
    Flags |= Present_RightMargin;
}

void ParagraphFormat::SetTabStopsCount(uint32_t n)
{
    // Frees the old stops first, so their values are lost even when the count stays the same. The
    // presence bit is left to the caller.
    ClearTabStops();
    // 64-bit size: a count near 2^32 must fail as an allocation, never wrap to a small block.
    const uint64_t bytes = (uint64_t(n) + 1) * sizeof(uint32_t);
    if (bytes > SIZE_MAX) return;
    pTabStops = static_cast<uint32_t*>(Memory::Alloc(size_t(bytes)));
    if (!pTabStops) return;
    std::memset(pTabStops, 0, size_t(bytes));
    // Slot 0 holds the count and the stops follow: n = 3 gives 16 bytes holding {3, 0, 0, 0}.
    pTabStops[0] = n;
}

void ParagraphFormat::SetTabStop(uint32_t index, uint32_t value)
{
    // Index 0 is slot 1, after the count. An index past the count, or a format without a block, is
    // ignored.
    if (pTabStops && index < pTabStops[0]) pTabStops[index + 1] = value;
}

const uint32_t* ParagraphFormat::GetTabStops(uint32_t* count) const
{
    // Without a block, count is left unwritten, so test the pointer first. The result points into
    // this format's block and lasts only until the stops are changed.
    if (!pTabStops) return nullptr;
    if (count) *count = pTabStops[0];
    return pTabStops + 1;
}

// Takes an array with its count in slot 0, not a bare list of stops as SetTabStops does. Null
// removes the stops; Flags is untouched in every case.
void ParagraphFormat::CopyTabStops(const uint32_t* array)
{
    if (!array)
    {
        ClearTabStops();
        return;
    }
    if (array == pTabStops) return;
    const uint64_t bytes = (uint64_t(array[0]) + 1) * sizeof(uint32_t);
    // The block is reused when the counts match and resized otherwise; the copy below then brings
    // the count along with the stops.
    if (!pTabStops || pTabStops[0] != array[0])
    {
        auto* block = static_cast<uint32_t*>(Memory::Realloc(pTabStops, size_t(bytes)));
        // The result went into a local first, so pTabStops still holds the old block and
        // ClearTabStops can free it.
        if (!block)
        {
            ClearTabStops();
            return;
        }
        pTabStops = block;
    }
    std::memcpy(pTabStops, array, size_t(bytes));
}

// Leaves the presence bit alone; callers that want the property unset must clear it themselves.
void ParagraphFormat::ClearTabStops()
{
    Memory::Free(pTabStops);
    pTabStops = nullptr;
}

bool ParagraphFormat::TabStopsEqual(const uint32_t* array) const
{
    if (array == pTabStops) return true;
    // No block and a block with zero stops are different. The counts must match before memcmp,
    // which would otherwise read past the shorter block.
    if (!array || !pTabStops || array[0] != pTabStops[0]) return false;
    return std::memcmp(array + 1, pTabStops + 1, size_t(array[0]) * sizeof(uint32_t)) == 0;
}

// Makes a block with only the count, 0, and marks it present: "no tab stops" as a value, which
// clears them in Merge. An absent list would leave them.
void ParagraphFormat::SetEmptyTabStops()
{
    SetTabStopsCount(0);
    if (pTabStops) Flags |= Present_TabStops;
}

void ParagraphFormat::SetTabStops(const uint32_t* stops, uint32_t count)
{
    // Null or zero stops make the property absent, unlike SetEmptyTabStops.
    if (!stops || count == 0)
    {
        ClearTabStops();
        Flags &= uint16_t(~Present_TabStops);
        return;
    }
    // This frees the old block before the copy, so stops must not point into it, as a pointer from
    // this format's GetTabStops would.
    SetTabStopsCount(count);
    if (pTabStops) std::memcpy(pTabStops + 1, stops, size_t(count) * sizeof(uint32_t));
    Flags |= Present_TabStops;
}

// ---- Style

void Style::Reset()
{
    // Assigns empty formats, so every property becomes absent, not default as after
    // InitByDefaultValues. The temporary is built on the heap the text format already uses.
    TextFmt = TextFormat(TextFmt.GetHeap());
    ParagraphFmt = ParagraphFormat();
}

} // namespace Lodestone::Render::Text

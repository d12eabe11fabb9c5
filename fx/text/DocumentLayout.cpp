// Line layout of a document view: paragraphs into line records, fonts through the font manager.
#include "fx/load/FontHandle.h"
#include "fx/text/DocumentView.h"
#include "fx/text/LineBreak.h"
#include "kernel/CharClass.h"
#include "render/Font.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Lodestone::Render::Text
{

namespace
{

// Halves away from zero; NaN as 0; saturated far beyond every stored field.
__attribute__((always_inline)) inline int64_t Nearest(double x)
{
    // Converting a double outside the integer's range is undefined, so large values are cut off
    // before the cast. 2.5 gives 3 and -2.5 gives -3.
    if (x >= 0) return x < 9.0e15 ? int64_t(x + 0.5) : int64_t(9.0e15);
    if (x < 0) return x > -9.0e15 ? int64_t(x - 0.5) : -int64_t(9.0e15);
    return 0; // NaN
}

inline int64_t Trunc(double x)
{
    if (x >= 0) return x < 9.0e15 ? int64_t(x) : int64_t(9.0e15);
    if (x < 0) return x > -9.0e15 ? int64_t(x) : -int64_t(9.0e15);
    return 0;
}

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline bool IsWordSeparator(char16_t c)
{
    // Above the space character, Basic Latin holds no separators, so the class table is asked from
    // 0x80 on. The next line takes null, tab to carriage return, and 0x1C to 0x20.
    if (c > 0x20) return c >= 0x80 && CharClass::IsWhiteSpace(c);
    return c == 0 || (c >= 0x09 && c <= 0x0D) || c >= 0x1C;
}

// The size word and its flag for a size in points.
void EncodeSize(GlyphEntry* e, double points, uint32_t chars)
{
    // Written as a negated test so that NaN becomes 0 along with negative sizes.
    if (!(points > 0)) points = 0;
    // The low 12 bits hold the size, the top 4 the character count. 10.5 points is 168 sixteenths
    // and is stored that way with the flag; 12 points is 192, a whole number of points, and is
    // stored as 12. From 256 points on, sixteenths would need more than 12 bits. The flag is set
    // but not cleared here, so the entry must start out zeroed, and chars must not exceed 15.
    const double s16 = std::trunc(points * 16.0);
    if (points < 256.0 && (int64_t(s16) & 15) != 0)
    {
        e->SizeAndChars = uint16_t((chars << 12) | uint16_t(s16));
        e->Flags |= GlyphEntry::Flag_SizeSixteenths;
    }
    else
        e->SizeAndChars = uint16_t((chars << 12) | uint16_t(points >= 4095.0 ? 4095.0 : std::trunc(points)));
}

// Stores the size of the advance in 16 bits and its sign in a flag: -70 becomes 70 with
// Flag_NegativeAdvance. Larger sizes stop at 65535. The flag is also cleared, so an advance can be
// set again, as the walk and the justification do.
void SetAdvance(GlyphEntry* e, int64_t a)
{
    const int64_t m = a < 0 ? -a : a;
    e->Advance = uint16_t(m > 65535 ? 65535 : m);
    if (a < 0)
        e->Flags |= GlyphEntry::Flag_NegativeAdvance;
    else
        e->Flags = uint16_t(e->Flags & ~GlyphEntry::Flag_NegativeAdvance);
}

// The loader's font handle as the line buffer's resolved font; counts are thread-safe because the
// render thread may drop the last layout that holds it.
class ViewFont final : public ResolvedFont
{
public:
    // The count begins at 1. That first reference belongs to the Fonts list of the LayoutContext;
    // the format data of lines adds its own.
    explicit ViewFont(Fx::FontHandle* handle) : pHandle(handle) {}
    void AddResolvedRef() override { Count.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseResolvedRef() override
    {
        // Acquire and release order makes what other threads did with the object visible before
        // the thread that drops the last reference deletes it.
        if (Count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    Font* GetFace() const override { return pHandle->GetFont(); }
    uint32_t GetResolvedFlags() const override { return pHandle->FontFlags & (Flag_FauxItalic | Flag_FauxBold); }

    Ptr<Fx::FontHandle> pHandle;

private:
    // Private, so that the object can end only through its reference count.
    ~ViewFont() = default;
    std::atomic<int32_t> Count{1};
};

template <class T>
void StorePointer(uint8_t* at, T* p)
{
    // The slot is 8 bytes wide whatever the pointer size, and memcpy avoids any alignment demand.
    // ReverseLineGlyphs reads the value back the same way.
    uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(p));
    std::memcpy(at, &v, 8);
}

} // namespace

// The font of each character format, for one layout run.
struct FormatFontCache
{
    // A slot of an open-addressing table keyed by the format's address; a null Key marks it free.
    // Since addresses are the keys, a format must stay alive while the table is in use.
    struct Entry
    {
        const TextFormat* Key = nullptr;
        Ptr<Fx::FontHandle> pFont;
    };
    ArrayLH<Entry> Table;
    uint64_t Count = 0;
    const TextFormat* pCurrent = nullptr;
    // The last answer, kept outside the table because neighbouring characters mostly ask for the
    // same format. LayoutParagraph also reads the pair directly.
    const TextFormat* pLast = nullptr;
    Fx::FontHandle* pLastFont = nullptr;

    // The low bits of an aligned address hardly vary, so they are shifted out.
    static uint64_t Hash(const TextFormat* f) { return uint64_t(reinterpret_cast<uintptr_t>(f)) >> 3; }

    // Probes slot after slot from the hash and stops at the key or at the first free slot. The
    // search for an absent key relies on a free slot being there, which the growth rule in Insert
    // provides.
    Fx::FontHandle* Find(const TextFormat* key) const
    {
        const uint64_t n = Table.GetSize();
        if (!n) return nullptr;
        for (uint64_t i = Hash(key) & (n - 1);; i = (i + 1) & (n - 1))
        {
            if (Table[i].Key == key) return Table[i].pFont.GetPtr();
            if (!Table[i].Key) return nullptr;
        }
    }

    // Adds a format or replaces the font of one already present; Count rises just for a new key.
    void Insert(const TextFormat* key, Fx::FontHandle* font)
    {
        // Grows once the new entry would fill more than four fifths. With 8 slots the sixth entry
        // passes (30 against 32) and the seventh (35) doubles the table to 16.
        if ((Count + 1) * 5 > Table.GetSize() * 4)
        {
            const uint64_t n = Table.GetSize() ? Table.GetSize() * 2 : 8;
            // The copies hold references to the fonts while the table is emptied. Entries must be
            // inserted afresh, because their slot depends on the table size.
            std::vector<Entry> old;
            for (uint64_t i = 0; i < Table.GetSize(); ++i)
                if (Table[i].Key) old.push_back(Table[i]);
            Table.Resize(0);
            Count = 0;
            if (!Table.Resize(n))
            {
                // Refused: keep what was there at its old size.
                Table.Resize(old.size() * 2 + 8);
            }
            for (const Entry& e : old)
                Insert(e.Key, e.pFont.GetPtr());
            if (Table.GetSize() < n && (Count + 1) * 5 > Table.GetSize() * 4) return;
        }
        const uint64_t n = Table.GetSize();
        for (uint64_t i = Hash(key) & (n - 1);; i = (i + 1) & (n - 1))
        {
            if (Table[i].Key == key || !Table[i].Key)
            {
                if (!Table[i].Key) ++Count;
                Table[i].Key = key;
                Table[i].pFont.SetPtr(font);
                return;
            }
        }
    }
};

namespace
{

// The style argument of the font manager.
uint32_t FontStyle(const DocumentView& view, const TextFormat& f)
{
    uint32_t s = 0;
    if (f.IsItalic()) s |= 0x01;
    if (f.IsBold()) s |= 0x02;
    // The device font bit comes from the view, not the format, and applies to its whole text.
    if (view.Flags & DocumentView::View_DeviceFont) s |= 0x10;
    return s;
}

const char* FontListText(const TextFormat& f)
{
    // The result goes to a %s, which must not get a null pointer.
    const char* t = f.GetFontList().ToCStr();
    return t ? t : "";
}

// Writes one error message; embedded NULs (a glyph code whose low byte is 0) are dropped so the
// rest of the message survives.
void LogErrorText(Log* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first pass measures, the second writes into a buffer of that size. A va_list
// cannot be walked again after use, so the measuring pass gets its own copy.
void LogErrorText(Log* log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result is a formatting error: nothing is logged, but the list still has to be
    // closed.
    if (n < 0)
    {
        va_end(args);
        return;
    }
    std::vector<char> text(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    std::string clean;
    clean.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        if (text[size_t(i)]) clean.push_back(text[size_t(i)]);
    // The text goes in as an argument, so percent signs in a font name or search log are not taken
    // for format directives.
    log->LogMessageById(LogMessageId::Error, "%s", clean.c_str());
}

} // namespace

// Step state of the paragraph walk; a copy restores the line as well. Wide fields first: the walk
// copies it at every break opportunity.
struct LineState
{
    uint64_t Pos = 0;       // next unit of the source text
    uint64_t LineStart = 0; // characters of the paragraph before this line
    // The pen stands where the last glyph begins, not after it. That glyph's advance joins in the
    // next step, once the following character and its kerning are known.
    int64_t PenX = 0;
    double PrevRaw = 0;
    double PrevSpacing = 0;
    // The last glyph's width without letter spacing, so that CloseLine does not count spacing
    // after the final glyph.
    int64_t PrevWidth = 0;
    // The right edge of the last glyph that is no separator. Alignment and justification measure
    // with it, so trailing spaces do not push the text aside.
    int64_t VisibleWidth = 0;
    double Ascent = 0;
    double Descent = 0;
    double FontLeading = 0;
    uint64_t LineChars = 0;
    // The font, and below it the image and colour, relate to what the format data already says;
    // EmitFormats writes an entry when the next glyph differs.
    ResolvedFont* CurFont = nullptr;
    const void* CurImage = nullptr;
    // Number of glyph and format entries in use. To go back to a saved state, the entries beyond
    // its counts are released and the state is copied back; the entries before them are untouched.
    uint32_t Glyphs = 0;
    uint32_t Formats = 0;
    // Index of the glyph whose advance is still open, or -1 at the start of a line and after a
    // bullet.
    int32_t PrevGlyph = -1;
    uint32_t Spaces = 0;
    // Separators since the last visible glyph. CloseLine takes them from Spaces, since a space at
    // the line's end should not share in the division.
    uint32_t TrailingSpaces = 0;
    uint32_t TabIndex = 0;
    uint32_t CurColor = 0;
    float FontOffset = 0;
    char16_t PrevChar = 0;
    bool PrevKerning = false;
    bool HasColor = false;
    bool EndsParagraph = false;
    // Set on a saved copy that may be restored; StartLine clears it on the three copies.
    bool Valid = false;
};
static_assert(sizeof(LineState) <= 144);

// The state of one layout run. LayoutParagraph builds a line in the working buffer, CloseLine
// copies it into the line buffer and moves Y down, and StartLine resets S for the next. Y, the
// text size and the font caches carry on from paragraph to paragraph, while FormatPass sets
// LineIndex and ParagraphBottom before it lays one out.
struct LayoutContext
{
    // The heap working line outlives the run in the view, so that typing does not allocate it anew.
    explicit LayoutContext(DocumentView* view) : pView(view)
    {
        pHeapLine = static_cast<uint8_t*>(view->pWorkingLine);
        HeapLineSize = view->WorkingLineSize;
        // The view's pointer is cleared while the run owns the block, so the two never hold it at
        // once; the destructor hands it back.
        view->pWorkingLine = nullptr;
        view->WorkingLineSize = 0;
    }
    ~LayoutContext()
    {
        // Drops the references of glyphs that never reached a line. After CloseLine S is empty and
        // there is nothing to release.
        ReleaseWorking(0, 0);
        pView->FreeWorkingLine();
        // A very long paragraph's line is not kept.
        if (HeapLineSize > (uint64_t(1) << 20))
        {
            // At 32 bytes a glyph, the limit of 1,048,576 bytes corresponds to a paragraph of
            // somewhat over 32,000 characters.
            Memory::Free(pHeapLine);
            pHeapLine = nullptr;
            HeapLineSize = 0;
        }
        pView->pWorkingLine = pHeapLine;
        pView->WorkingLineSize = HeapLineSize;
        // Gives up the list's own reference. A font used by a line lives on through the references
        // in that line's format data.
        for (uint64_t i = 0; i < Fonts.GetSize(); ++i)
            Fonts[i].pFont->ReleaseResolvedRef();
    }

    DocumentView* pView;
    LineBuffer& Lines() { return pView->Lines; }
    const Paragraph* pParagraph = nullptr;
    const ParagraphFormat* pFormat = nullptr;

    // The working line: glyph entries, then format entries.
    alignas(8) uint8_t InlineLine[1024];
    uint8_t* pHeapLine = nullptr;
    uint64_t HeapLineSize = 0;
    GlyphEntry* pGlyphs = nullptr;
    uint8_t* pFormats = nullptr;
    uint32_t GlyphCapacity = 0;
    uint32_t FormatCapacity = 0;

    // S is the line being built. SavedBreak is the last place where it may break; SavedStart and
    // SavedMiddle are earlier points to return to, recorded just for listeners that choose their
    // own breaks.
    LineState S;
    LineState SavedBreak;
    LineState SavedStart;
    LineState SavedMiddle;

    int64_t LeftOffset = 0;
    // Applies to the paragraph's first line: CloseLine sets it to 0.
    int64_t FirstLineIndent = 0;
    int64_t RightMargin = 0;
    int64_t AvailableWidth = 0;
    const uint32_t* TabStops = nullptr;
    uint32_t TabStopCount = 0;
    double FontScale = 1.0;
    FormatFontCache FontCache;
    struct FontAdapter
    {
        Fx::FontHandle* pHandle;
        ViewFont* pFont;
    };
    ArrayLH<FontAdapter> Fonts;

    int64_t Y = 0;
    int64_t TextWidth = 0;
    int64_t TextHeight = 0;
    // Bottom of the last line without its leading, so the space below the final line does not add
    // to the text height.
    int64_t ParagraphBottom = 0;
    // Set when a right or centred line was placed before the view's final width was known;
    // FormatPass then places such lines again at the end.
    bool Realign = false;
    uint32_t LineIndex = 0;

    // Source text: the paragraph's, or a copy with the composition inserted.
    const char16_t* pText = nullptr;
    uint64_t TextLength = 0;
    std::u16string CustomText;
    // Offset within the paragraph. While CompLength is not 0, positions in pText and in the
    // paragraph differ from here on, and DocOffset translates.
    uint64_t CompStart = 0;
    uint64_t CompLength = 0;
    const TextFormat* pCompStyle = nullptr;
    uint64_t RunCursor = 0;
    // Custom text analysis in force for this paragraph.
    bool Reorder = false;
    std::vector<char16_t> RepChars;
    std::vector<uint32_t> RepPositions;
    std::vector<uint8_t> RepLevels;
    // Format and font for which the Size fields below were worked out. Both must match before
    // those values are used.
    const TextFormat* SizeFormat = nullptr;
    const Fx::FontHandle* SizeHandle = nullptr;
    double SizePoints = 0;
    double SizeScale = 0;
    uint32_t SizeColor = 0;
    double SizeSpacing = 0;
    bool SizeKerning = false;
    uint16_t SizeGlyphFlags = 0;
    bool SizeGlyphsOk = false;
    double SizeAscent = 0;
    double SizeDescent = 0;
    double SizeLeading = 0;
    uint16_t SizeWord = 0;
    uint16_t SizeFlags = 0;
    // The last blank glyph tested and whether its outline was empty, which saves asking for the
    // bounds of the same space again.
    const Font* BlankFont = nullptr;
    uint16_t BlankGlyph = 0;
    bool BlankEmpty = false;
    // 1 is normal wrapping. 2 means the listener has chosen a break and the walk has gone back: it
    // then ignores the width until CustomBreakPos characters are on the line.
    int CustomWrapState = 1;
    uint64_t CustomBreakPos = 0;
    bool Hyphenate = false;

    // Glyph index and advance of the Basic Latin codes of the last font asked, looked up once.
    const Font* GlyphFont = nullptr;
    int32_t GlyphIndexOf[128];
    float GlyphAdvanceOf[128];
    uint8_t GlyphKnown[128];
    // Codes from 128 on go to the font each time. Lower ones are kept in the table, a missing
    // glyph included: its negative index is stored with advance 0, so it is not looked up again.
    void LookUpGlyph(const Font* font, char16_t c, int* index, double* advance)
    {
        if (c >= 128)
        {
            *index = font->GetGlyphIndex(c);
            *advance = *index < 0 ? 0.0 : font->GetAdvance(unsigned(*index));
            return;
        }
        if (font != GlyphFont)
        {
            // The table describes one font, so a change of font forgets the known codes.
            GlyphFont = font;
            std::memset(GlyphKnown, 0, sizeof GlyphKnown);
        }
        if (!GlyphKnown[c])
        {
            GlyphIndexOf[c] = font->GetGlyphIndex(c);
            GlyphAdvanceOf[c] = GlyphIndexOf[c] < 0 ? 0.0f : font->GetAdvance(unsigned(GlyphIndexOf[c]));
            GlyphKnown[c] = 1;
        }
        *index = GlyphIndexOf[c];
        *advance = GlyphAdvanceOf[c];
    }
    // Kerning of Basic Latin pairs in the font of the glyph table, direct-mapped.
    struct KernSlot
    {
        uint16_t Key;
        float Value;
    };
    KernSlot KernCache[512];
    const Font* KernFont = nullptr;
    __attribute__((always_inline)) float KerningOf(char16_t prev, char16_t c)
    {
        // Works on GlyphFont, so LookUpGlyph must have run for the font in use. c has to be Basic
        // Latin, which the short path checks before calling.
        if (prev >= 128) return GlyphFont->GetKerning(prev, c);
        if (KernFont != GlyphFont)
        {
            KernFont = GlyphFont;
            // No pair has the key 0xFFFF, since two 7-bit codes reach 16383 at most; it marks a
            // slot as empty.
            for (KernSlot& k : KernCache)
                k.Key = 0xFFFF;
        }
        // For A (65) and V (86) the key is 65 * 128 + 86 = 8406 and the slot (455 + 86) & 511 =
        // 29. Pairs that share a slot replace each other, and the full key tells them apart.
        const uint16_t key = uint16_t(prev << 7 | c);
        KernSlot& slot = KernCache[(uint32_t(prev) * 7u + c) & 511];
        if (slot.Key != key)
        {
            slot.Key = key;
            slot.Value = GlyphFont->GetKerning(prev, c);
        }
        return slot.Value;
    }
    bool PrepareWorkingLine(uint64_t glyphs);
    // Releases the format data of the glyphs from fromGlyph on, whose data starts at fromFormat.
    void ReleaseWorking(uint32_t fromGlyph, uint32_t fromFormat);
    ViewFont* GetViewFont(Fx::FontHandle* handle);
    Fx::FontHandle* ResolveFont(const TextFormat* format, bool quiet);
    void ReportMissingGlyph(const TextFormat& format, Font* font, char16_t c);
    const TextFormat* FormatAt(uint64_t sourcePos);
    const TextFormat* FormatAtSlow(uint64_t sourcePos);
    const TextFormat* FormatAtDoc(uint64_t paragraphPos);
    Ptr<TextFormat> CompFormat;
    ArrayLH<Ptr<TextFormat>> KeptFormats;
    const TextFormat* FastFormat = nullptr;
    Fx::FontHandle* LastHandle = nullptr;
    ViewFont* LastViewFont = nullptr;
    uint64_t RunStart = 0;
    uint64_t RunEnd = 0;
    const TextFormat* RunFormat = nullptr;
    uint64_t DocOffset(uint64_t sourcePos) const;
    void EmitFormats(GlyphEntry* e, ResolvedFont* font, uint32_t color, bool hasColor, InlineImage* image);
    void LayoutParagraph(const Paragraph& paragraph);
    void CloseLine();
    void StartLine();
    bool ApplyCustomLineBreak();
    bool ApplyCustomTextAnalysis();
    int64_t ReverseLineGlyphs();
};

int64_t LayoutContext::ReverseLineGlyphs()
{
    // The glyphs with the font, colour and image in force at each, then written back in reverse,
    // format data again wherever one of them changes.
    struct Held
    {
        GlyphEntry Glyph;
        ResolvedFont* Font;
        uint32_t Color;
        bool HasColor;
        InlineImage* Image;
    };
    std::vector<Held> held(S.Glyphs);
    ResolvedFont* font = nullptr;
    uint32_t color = 0;
    bool hasColor = false;
    const uint8_t* at = pFormats;
    for (uint32_t i = 0; i < S.Glyphs; ++i)
    {
        GlyphEntry g = pGlyphs[i];
        InlineImage* image = nullptr;
        if (g.Flags & GlyphEntry::Flag_Formats)
        {
            uint64_t v;
            if (g.Flags & GlyphEntry::Flag_Font)
            {
                std::memcpy(&v, at, 8);
                font = reinterpret_cast<ResolvedFont*>(uintptr_t(v));
                at += 8;
            }
            if (g.Flags & GlyphEntry::Flag_Color)
            {
                std::memcpy(&v, at, 8);
                color = uint32_t(v);
                hasColor = true;
                at += 8;
            }
            if (g.Flags & GlyphEntry::Flag_Image)
            {
                std::memcpy(&v, at, 8);
                image = reinterpret_cast<InlineImage*>(uintptr_t(v));
                at += 8;
            }
        }
        // The old flags must go, because EmitFormats decides anew which glyph carries format data
        // in the reversed order.
        g.Flags = uint16_t(g.Flags & ~(GlyphEntry::Flag_Formats | GlyphEntry::Flag_Font | GlyphEntry::Flag_Color |
                                       GlyphEntry::Flag_Image));
        // Taken before ReleaseWorking drops the references of the old format data, which may be
        // the last ones.
        if (font) font->AddResolvedRef();
        if (image) image->AddRef();
        held[i] = {g, font, color, hasColor, image};
    }
    ReleaseWorking(0, 0);
    const uint32_t n = S.Glyphs;
    // The line's format data is written from the beginning. Clearing the current font and colour
    // makes the first glyph state both.
    S.Formats = 0;
    S.CurFont = nullptr;
    S.HasColor = false;
    int64_t width = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        Held& h = held[n - 1 - i];
        pGlyphs[i] = h.Glyph;
        EmitFormats(&pGlyphs[i], h.Font, h.Color, h.HasColor, h.Image);
        // EmitFormats added its own font reference where it wrote one, so the held one ends here.
        // It adds none for an image: the reference taken above passes to the line.
        if (h.Font) h.Font->ReleaseResolvedRef();
        width += int64_t(h.Glyph.GetAdvance());
    }
    return width;
}

bool LayoutContext::PrepareWorkingLine(uint64_t glyphs)
{
    // Room for a bullet and a hyphen; up to three format entries per glyph.
    glyphs += 2;
    // 8 bytes for the glyph entry and 3 * 8 for its format entries. The built-in 1024 bytes serve
    // 30 glyphs (30 * 32 + 48 = 1008), that is 28 besides the two spare ones.
    const uint64_t need = glyphs * 8 + glyphs * 24 + 48;
    if (need <= sizeof InlineLine)
    {
        pGlyphs = reinterpret_cast<GlyphEntry*>(InlineLine);
    }
    else
    {
        if (need + 100 > HeapLineSize)
        {
            // The old content is not carried over, so this must run before the paragraph's first
            // glyph is written.
            if (pHeapLine) Memory::Free(pHeapLine);
            pHeapLine = nullptr;
            // Zeroed before the two ways out below, so that a refused allocation does not leave a
            // size without a block.
            HeapLineSize = 0;
            // A refused block lays the paragraph out empty.
            if (glyphs > (uint64_t(1) << 28)) return false;
            AllocInfo info(Stat_Render_Text);
            pHeapLine = static_cast<uint8_t*>(Memory::AllocAutoHeap(pView, size_t(need + 100), &info));
            if (!pHeapLine) return false;
            HeapLineSize = need + 100;
        }
        pGlyphs = reinterpret_cast<GlyphEntry*>(pHeapLine);
    }
    GlyphCapacity = uint32_t(glyphs);
    FormatCapacity = uint32_t(glyphs * 3);
    // The format data starts behind room for the full number of glyphs, so neither part has to
    // move while the line grows.
    pFormats = reinterpret_cast<uint8_t*>(pGlyphs + glyphs);
    return true;
}

void LayoutContext::ReleaseWorking(uint32_t fromGlyph, uint32_t fromFormat)
{
    // Counts on S still describing the longer line: callers release first and then reset or
    // restore S. S itself is not changed here.
    if (!pGlyphs || S.Glyphs <= fromGlyph) return;
    ReleaseFormatEntries(pGlyphs + fromGlyph, S.Glyphs - fromGlyph, pFormats + size_t(fromFormat) * 8);
}

ViewFont* LayoutContext::GetViewFont(Fx::FontHandle* handle)
{
    // One adapter per font handle, so equal fonts compare equal by pointer when EmitFormats looks
    // for a change.
    for (uint64_t i = 0; i < Fonts.GetSize(); ++i)
        if (Fonts[i].pHandle == handle) return Fonts[i].pFont;
    auto* f = new (std::nothrow) ViewFont(handle);
    if (!f) return nullptr;
    if (!Fonts.PushBack({handle, f}))
    {
        // Drops the initial reference, which deletes the adapter. Callers get null, and
        // EmitFormats then writes no font entry.
        f->ReleaseResolvedRef();
        return nullptr;
    }
    return f;
}

// Answers from the last format, then from a format with an equal font, then from the table, and
// goes to the font manager last. A format's own handle comes before its font list, and the
// manager's empty font stands in when neither yields one. The result is borrowed: the cache holds
// the reference.
Fx::FontHandle* LayoutContext::ResolveFont(const TextFormat* format, bool quiet)
{
    FormatFontCache& c = FontCache;
    DocumentView& v = *pView;
    if (c.pLast == format && c.pLastFont) return c.pLastFont;
    // A different format object with the same font attributes, for instance one that differs in
    // colour, takes over the answer without a search.
    if (c.pLastFont && c.pLast && format->IsFontSame(*c.pLast) && format->GetFontHandle() == c.pLast->GetFontHandle())
    {
        c.pLast = format;
        return c.pLastFont;
    }
    if (Fx::FontHandle* hit = c.Find(format))
    {
        c.pLast = format;
        c.pLastFont = hit;
        return hit;
    }
    Ptr<Fx::FontHandle> answer;
    if (format->GetFontHandle())
        answer.SetPtr(format->GetFontHandle());
    else if (format->IsPresent(TextFormat::Present_FontList) && v.pFontManager)
    {
        const bool isList = !format->IsPresent(TextFormat::Present_SingleFontName);
        answer.Adopt(v.pFontManager->CreateFontHandle(FontListText(*format), FontStyle(v, *format), isList,
                                                      nullptr));
        if (!answer && !quiet && !(v.StateFlags & DocumentView::State_Reported) && v.pLog)
        {
            // The search is repeated just to collect its log; the font it returns is dropped at
            // the end of the block.
            Fx::FontSearchLog searchLog(1);
            Ptr<Fx::FontHandle> again;
            again.Adopt(v.pFontManager->CreateFontHandle(FontListText(*format), FontStyle(v, *format), isList,
                                                         &searchLog));
            String owner = v.pListener ? v.pListener->GetOwnerName() : String();
            LogErrorText(v.pLog.GetPtr(), "Missing font \"%s\" in \"%s\". Search log:\n%s", FontListText(*format),
                         owner.ToCStr() ? owner.ToCStr() : "", searchLog.GetText());
            // One report per view until the bit is cleared; ReportMissingGlyph shares it, so a
            // missing font also silences later glyph reports.
            v.StateFlags |= DocumentView::State_Reported;
        }
    }
    if (!answer && v.pFontManager) answer.Adopt(v.pFontManager->GetEmptyFont());
    c.Insert(format, answer.GetPtr());
    c.pLast = format;
    // The table holds the reference; a refused insertion keeps none, so answer nothing then.
    c.pLastFont = c.Find(format);
    return c.pLastFont;
}

void LayoutContext::ReportMissingGlyph(const TextFormat& format, Font* font, char16_t c)
{
    DocumentView& v = *pView;
    // Checked before the font search, which would otherwise be repeated for each missing
    // character.
    if (!v.pLog || (v.StateFlags & DocumentView::State_Reported)) return;
    Fx::FontSearchLog searchLog(1);
    if (v.pFontManager)
    {
        Ptr<Fx::FontHandle> again;
        again.Adopt(v.pFontManager->CreateFontHandle(FontListText(format), FontStyle(v, format),
                                                     !format.IsPresent(TextFormat::Present_SingleFontName),
                                                     &searchLog));
    }
    String owner = v.pListener ? v.pListener->GetOwnerName() : String();
    String ranges = font->GetCodeRanges();
    LogErrorText(v.pLog.GetPtr(),
                 "Missing \"%s\" glyph '%c' (0x%x) in \"%s\".\nFont has %u glyphs, ranges %s.\nSearch log: \n%s",
                 FontListText(format), int(int8_t(uint8_t(c & 0xFF))), unsigned(c),
                 owner.ToCStr() ? owner.ToCStr() : "", font->GetGlyphCount(),
                 ranges.ToCStr() ? ranges.ToCStr() : "", searchLog.GetText());
    v.StateFlags |= DocumentView::State_Reported;
}

// Turns a position in the walked text into one in the paragraph. With a composition of 3
// characters at 5, position 4 stays 4, 6 becomes 5 and 9 becomes 6. Reordered text is read
// backwards: of 6 entries, position 0 takes entry 4 and position 4 takes entry 0, while the
// terminator falls through to the rules below.
uint64_t LayoutContext::DocOffset(uint64_t sourcePos) const
{
    if (Reorder && sourcePos + 1 < RepPositions.size()) return RepPositions[RepPositions.size() - 2 - sourcePos];
    if (!CompLength || sourcePos < CompStart) return sourcePos;
    if (sourcePos < CompStart + CompLength) return CompStart;
    return sourcePos - CompLength;
}

// The remembered run is in paragraph positions, so it can answer directly only while the walked
// text is the paragraph's own.
__attribute__((always_inline)) inline const TextFormat* LayoutContext::FormatAt(uint64_t sourcePos)
{
    // Runs are walked forwards: the run of the last answer usually holds the next position too.
    if (!CompLength && !Reorder && sourcePos >= RunStart && sourcePos < RunEnd) return RunFormat;
    const TextFormat* f = FormatAtSlow(sourcePos);
    return f;
}

const TextFormat* LayoutContext::FormatAtSlow(uint64_t sourcePos)
{
    // Composed characters: the format where the composition sits, merged with its style.
    if (pCompStyle && sourcePos >= CompStart && sourcePos < CompStart + CompLength)
    {
        // Merged once per paragraph and then reused, so the composed characters share one format
        // address and hit the font cache.
        if (!CompFormat)
        {
            const TextFormat* base = FormatAtDoc(CompStart);
            CompFormat = base->Merge(*pCompStyle);
            if (!CompFormat) return base;
        }
        return CompFormat.GetPtr();
    }
    return FormatAtDoc(DocOffset(sourcePos));
}

const TextFormat* LayoutContext::FormatAtDoc(uint64_t pos)
{
    const FormatRunArray& runs = pParagraph->GetRuns();
    const uint64_t n = runs.GetCount();
    const TextFormat* f = nullptr;
    if (n)
    {
        // Moves the cursor back by search when the position lies before it, and forward step by
        // step otherwise. Reordered text makes such backward jumps.
        if (RunCursor >= n || uint64_t(runs[RunCursor].Start) > pos) RunCursor = runs.FindNearest(pos);
        while (RunCursor + 1 < n && runs[RunCursor].End() <= pos)
            ++RunCursor;
        const FormatRun& r = runs[RunCursor];
        // A position between runs gets the document's default format and leaves the remembered run
        // as it is.
        if (uint64_t(r.Start) <= pos && pos < r.End())
        {
            f = r.pFormat.GetPtr();
            if (f)
            {
                RunStart = uint64_t(r.Start);
                RunEnd = r.End();
                RunFormat = f;
            }
        }
    }
    if (!f) f = pView->pDocument->GetDefaultTextFormat();
    return f;
}

// Writes format data for what changes at this glyph: of three glyphs in one font and colour, the
// first takes two slots and the others none. The order font, colour, image is fixed, since
// ReverseLineGlyphs reads the slots back in that order. The caller has to provide the room.
void LayoutContext::EmitFormats(GlyphEntry* e, ResolvedFont* font, uint32_t color, bool hasColor,
                                InlineImage* image)
{
    uint8_t* at = pFormats + size_t(S.Formats) * 8;
    if (font && font != S.CurFont)
    {
        font->AddResolvedRef();
        StorePointer(at, font);
        at += 8;
        ++S.Formats;
        e->Flags |= GlyphEntry::Flag_Font | GlyphEntry::Flag_Formats;
        S.CurFont = font;
    }
    // HasColor is needed beside the value, because 0 is a valid colour and also the initial one.
    if (hasColor && (!S.HasColor || color != S.CurColor))
    {
        uint64_t v = color;
        std::memcpy(at, &v, 8);
        at += 8;
        ++S.Formats;
        e->Flags |= GlyphEntry::Flag_Color | GlyphEntry::Flag_Formats;
        S.CurColor = color;
        S.HasColor = true;
    }
    if (image)
    {
        // The image's reference passes from the caller to the format data; unlike the font's, none
        // is added here.
        StorePointer(at, image);
        ++S.Formats;
        e->Flags |= GlyphEntry::Flag_Image | GlyphEntry::Flag_Formats;
    }
}

void LayoutContext::StartLine()
{
    const uint64_t pos = S.Pos;
    const uint64_t start = S.LineStart;
    // Everything but the place in the text starts over. The saved states go too: they describe
    // glyphs of the line just closed.
    S = LineState();
    S.Pos = pos;
    S.LineStart = start;
    SavedBreak.Valid = SavedStart.Valid = SavedMiddle.Valid = false;
}

void LayoutContext::CloseLine()
{
    DocumentView& v = *pView;
    const ParagraphFormat* pf = pFormat;
    int64_t lineWidth = S.PenX;
    if (S.PrevGlyph >= 0)
    {
        // The last glyph has no successor and so no kerning. Its entry gets the letter spacing,
        // while the line width adds the bare glyph width.
        SetAdvance(&pGlyphs[S.PrevGlyph], Nearest(S.PrevRaw + S.PrevSpacing));
        lineWidth = S.PenX + S.PrevWidth;
    }
    int64_t visibleWidth = S.VisibleWidth;
    const uint8_t align = pf && pf->IsPresent(ParagraphFormat::Present_Alignment) ? pf->GetAlignment() : 0;
    if (align == ParagraphFormat::Align_Right || align == ParagraphFormat::Align_Center)
    {
        // Counting the margin as part of the text leaves it free at the right edge. With 5000
        // available, text 1000 wide and a margin of 200, a right-aligned line starts at 5000 -
        // 1200 = 3800 and its text ends at 4800.
        lineWidth += RightMargin;
        visibleWidth += RightMargin;
    }
    // A leading set in the format replaces the largest one among the line's fonts; the factor 20
    // brings points to view units.
    const int64_t leading = pf && pf->IsPresent(ParagraphFormat::Present_Leading) ? int64_t(pf->GetLeading()) * 20
                                                                                  : Nearest(S.FontLeading);
    const int64_t height = std::max<int64_t>(0, Nearest(S.Ascent + S.Descent));
    lineWidth = std::max<int64_t>(0, lineWidth);
    visibleWidth = std::max<int64_t>(0, visibleWidth);

    // Has to come before InsertLine, because reversing can change the number of format entries the
    // line needs.
    if (Reorder) lineWidth = ReverseLineGlyphs();

    // Picks the long record when a value leaves the range tested here, for example 256 characters
    // or a leading of 200. Auto-fit takes the long one throughout.
    const bool isLong = v.GetAutoFitMode() != 0 || S.LineChars > 255 || S.Glyphs > 255 || leading < -128 ||
                        leading > 127 || height > 65535 || lineWidth > 65535 || S.LineStart + 1 > 0xFFFFFE;
    LineBuffer::Line* line = Lines().InsertLine(LineIndex, S.Glyphs, S.Formats, isLong);
    if (line)
    {
        ++LineIndex;
        // The references in the format data move to the line with the bytes, so the working copy
        // is not released. That happens just when no line could be inserted.
        std::memcpy(line->GetGlyphs(), pGlyphs, size_t(S.Glyphs) * 8);
        std::memcpy(line->GetFormatData(), pFormats, size_t(S.Formats) * 8);
        // FormatPass compares the identifier and change counter to decide whether the line can
        // stay at the next run.
        line->SetParagraphId(pParagraph->GetId());
        line->SetParagraphChanges(pParagraph->GetModCounter());
        uint64_t start = pParagraph->GetStartIndex();
        // Lines are numbered in view positions, which differ from document positions when the
        // editor holds a composition.
        if (v.pEditor) start = v.pEditor->DocToViewPos(start);
        line->SetTextPos(int64_t(start + S.LineStart));
        line->SetTextLength(uint32_t(std::min<uint64_t>(S.LineChars, UINT32_MAX)));
        line->SetBaseline(Trunc(double(S.FontOffset) + S.Ascent));
        line->SetLeading(leading);
        line->SetY(Y);
        line->SetX(LeftOffset + FirstLineIndent);
        line->SetHeight(height);
        int64_t width = lineWidth;
        // Justify.
        if (align == ParagraphFormat::Align_Justify && (v.Flags & DocumentView::View_WordWrap) &&
            !S.EndsParagraph && S.Spaces > S.TrailingSpaces)
        {
            // The free width goes in equal parts to the spaces between words. With 5000 available,
            // no margins and 4500 visible, 4970 - 4500 = 470 is left; with 5 spaces, one of them
            // trailing, each gets 470 / 4 = 117. A paragraph's last line is left alone.
            const int64_t extra =
                Trunc(double(AvailableWidth) - 30) - RightMargin - LeftOffset - FirstLineIndent - visibleWidth;
            if (extra > 0)
            {
                const int64_t each = extra / int64_t(S.Spaces - S.TrailingSpaces);
                GlyphEntry* g = line->GetGlyphs();
                for (uint32_t i = 0; i < S.Glyphs; ++i)
                    if (g[i].Flags & GlyphEntry::Flag_Justify) SetAdvance(&g[i], int64_t(g[i].GetAdvance()) + each);
                width += extra;
            }
        }
        // The alignment sits in two bits of the record's first word: 1 for right, 2 for centre.
        // FormatPass reads them there when it places lines again.
        uint32_t word0;
        std::memcpy(&word0, line, 4);
        if (align == ParagraphFormat::Align_Right)
        {
            word0 |= 1u << LineBuffer::Line::AlignShift;
            width = visibleWidth;
            int64_t x = Nearest(double(AvailableWidth)) - visibleWidth;
            // A line wider than the view starts at 0, so its beginning stays in sight; a reordered
            // line may start left of the view instead.
            line->SetX(Reorder ? x : std::max<int64_t>(0, x));
            // With automatic sizing or fitting the width used here is not final, so the line is
            // placed again later.
            if (v.Flags & DocumentView::View_AutoSizeX || v.GetAutoFitMode()) Realign = true;
        }
        else if (align == ParagraphFormat::Align_Center)
        {
            word0 |= 2u << LineBuffer::Line::AlignShift;
            width = visibleWidth;
            // Centres the visible part in the space right of the offset: 5000 available and 1000
            // visible give 2500 - 500 = 2000.
            line->SetX(std::max<int64_t>(
                0, LeftOffset + Nearest((double(AvailableWidth) - double(LeftOffset)) * 0.5 - double(visibleWidth) / 2)));
            if (v.Flags & DocumentView::View_AutoSizeX || v.GetAutoFitMode()) Realign = true;
        }
        if (Reorder) word0 |= LineBuffer::Line::Bit_Reordered;
        std::memcpy(line, &word0, 4);
        line->SetWidth(width);
        TextWidth = std::max(TextWidth, LeftOffset + FirstLineIndent + std::max(width, lineWidth));
    }
    else
        ReleaseWorking(0, 0);
    // For a line at 0 with height 240 and leading 20, the bottom is 240 but the next line begins
    // at 260.
    ParagraphBottom = Y + height;
    Y += Nearest(double(height) + double(leading));
    FirstLineIndent = 0;
    // Must come before StartLine, which keeps LineStart and clears LineChars.
    S.LineStart += S.LineChars;
    StartLine();
}

// Asks the listener for its own characters and positions. It takes part when the view's option and
// the listener's flag are both set; false leaves the text as it is.
bool LayoutContext::ApplyCustomTextAnalysis()
{
    DocumentView& v = *pView;
    if (!(v.DisplayOptions & DocumentView::Display_CustomAnalysis) || !v.pListener ||
        !(v.pListener->Flags & DocumentView::ViewListener::Listener_TextAnalysis))
        return false;
    const uint64_t n = TextLength;
    // The arrays are zeroed and as long as the walked text, terminator included, so the listener
    // finds an entry for each unit.
    RepChars.assign(n, 0);
    RepPositions.assign(n, 0);
    RepLevels.assign(n, 0);
    CustomTextAnalysis a;
    a.Text = pText;
    a.Length = n;
    a.Chars = RepChars.data();
    a.Positions = RepPositions.data();
    a.Levels = RepLevels.data();
    if (!v.pListener->OnCustomTextAnalysis(&v, &a)) return false;
    // Positions from the listener are clamped to the paragraph.
    for (uint64_t i = 0; i < n; ++i)
        if (RepPositions[i] >= pParagraph->GetFullLength()) RepPositions[i] = uint32_t(pParagraph->GetFullLength() - 1);
    return true;
}

// Lets the listener choose where the current line ends. On true the walk has gone back to a saved
// state and will break at the chosen count; on false the caller breaks as usual.
bool LayoutContext::ApplyCustomLineBreak()
{
    DocumentView& v = *pView;
    if (!v.pListener || !(v.pListener->Flags & DocumentView::ViewListener::Listener_CustomBreaks) || !S.CurFont)
        return false;
    // Leading glyphs that cover no character (a bullet).
    uint32_t leading = 0;
    int64_t z = 0;
    while (leading < S.Glyphs && pGlyphs[leading].GetCharCount() == 0)
        z += int64_t(pGlyphs[leading++].GetAdvance());
    // An x offset for each character of the line, plus one more for the pen after it.
    std::vector<int32_t> xs(S.LineChars + 1, 0);
    std::u16string text(pText, pText + TextLength);
    {
        int64_t x = 0;
        uint64_t ci = 0;
        for (uint32_t g = leading; g < S.Glyphs && ci < S.LineChars; ++g)
        {
            const uint32_t cc = pGlyphs[g].GetCharCount();
            for (uint32_t k = 0; k < cc && ci < S.LineChars; ++k, ++ci)
            {
                // When a glyph covers several characters, the first has its position and the rest
                // get 0. In the listener's copy of the text the rest become no-break spaces; the
                // paragraph itself is not touched.
                xs[ci] = k == 0 ? int32_t(Clamp64(x, INT32_MIN, INT32_MAX)) : 0;
                if (k > 0 && S.LineStart + ci < text.size()) text[S.LineStart + ci] = u'\u00A0';
            }
            x += int64_t(g + 1 < S.Glyphs || S.PrevGlyph != int32_t(g) ? pGlyphs[g].GetAdvance() : 0);
        }
        xs[S.LineChars] = int32_t(Clamp64(S.PenX - z, INT32_MIN, INT32_MAX));
    }
    CustomLineBreak r;
    r.Text = text.data();
    r.TextLength = text.size();
    r.X = xs.data();
    r.LineStart = S.LineStart;
    r.LineLength = S.LineChars;
    r.AvailableWidth = AvailableWidth - z;
    r.PenX = S.PenX - z;
    r.BreakWidth = (SavedBreak.Valid ? SavedBreak.PenX : S.PenX) - z;
    Font* face = S.CurFont->GetFace();
    const int hy = face ? face->GetGlyphIndex(u'-') : -1;
    r.HyphenAdvance = hy >= 0 ? Nearest(face->GetAdvance(unsigned(hy))) : 0;
    const uint8_t a = pFormat && pFormat->IsPresent(ParagraphFormat::Present_Alignment) ? pFormat->GetAlignment() : 0;
    r.Alignment = a == ParagraphFormat::Align_Right ? 1 : a == ParagraphFormat::Align_Center ? 2
                  : a == ParagraphFormat::Align_Justify ? 3 : 0;
    r.CandidateBreak = SavedBreak.Valid ? SavedBreak.LineChars : S.LineChars;
    if (!v.pListener->OnCustomLineBreak(&v, &r, leading)) return false;
    Hyphenate = r.Hyphenate;
    // A choice of 0 is raised to 1, so a line takes at least one character and the walk moves on.
    uint64_t chosen = r.ChosenBreak ? r.ChosenBreak : 1;
    // The listener agreed with the break already planned, or asked for more than the line holds:
    // both leave the usual break in place.
    if (chosen == r.CandidateBreak || chosen > S.LineChars) return false;
    // Takes the first saved state that does not lie past the choice. With the candidate at 18 and
    // a choice of 12, a middle state at 11 serves: the walk resumes there, places one character
    // and breaks.
    const LineState* back = SavedBreak.Valid && SavedBreak.LineChars <= chosen ? &SavedBreak
                            : SavedMiddle.Valid && SavedMiddle.LineChars <= chosen ? &SavedMiddle
                            : SavedStart.Valid && SavedStart.LineChars <= chosen ? &SavedStart
                                                                                  : nullptr;
    if (!back) return false;
    // Needs the longer line's counts, so it comes before S is overwritten.
    ReleaseWorking(back->Glyphs, back->Formats);
    S = *back;
    CustomWrapState = 2;
    CustomBreakPos = chosen;
    SavedBreak.Valid = SavedStart.Valid = SavedMiddle.Valid = false;
    return true;
}

// Walks the paragraph one unit at a time. Each step settles the previous glyph's advance, breaks
// the line if the new glyph does not fit, and otherwise appends it. Most Latin text takes the
// short path at the top of the loop. The caller sets LineIndex and gets it back pointing behind
// the new lines.
void LayoutContext::LayoutParagraph(const Paragraph& paragraph)
{
    DocumentView& v = *pView;
    ++v.ParagraphLayouts;
    v.StateFlags &= uint8_t(~DocumentView::State_NoHighlight);
    pParagraph = &paragraph;
    pFormat = paragraph.GetFormat();
    RunCursor = 0;
    // The remembered run belongs to the previous paragraph, where the same offsets may have had
    // another format.
    RunStart = RunEnd = 0;
    RunFormat = nullptr;
    FastFormat = nullptr;
    Reorder = false;
    CustomWrapState = 1;
    Hyphenate = false;
    FontScale = (v.StateFlags & DocumentView::State_FontScale) ? v.FontScale * 0.05 : 1.0;
    // StartLine keeps Pos and LineStart, so they have to be cleared first for the walk to begin at
    // 0.
    S = LineState();
    StartLine();

    // Source text, with the composition when it falls into this paragraph.
    pText = paragraph.GetText();
    TextLength = paragraph.GetFullLength();
    CompStart = CompLength = 0;
    pCompStyle = nullptr;
    // Kept to the end of the run: the font cache keys on format addresses.
    if (CompFormat) KeptFormats.PushBack(CompFormat);
    CompFormat.Clear();
    CompositionString* comp = v.pEditor && v.pEditor->HasCompositionString() ? v.pEditor->GetCompositionString()
                                                                             : nullptr;
    if (comp && !comp->Text.empty())
    {
        const uint64_t ps = paragraph.GetStartIndex();
        const uint64_t cs = comp->Start;
        // The first test protects the unsigned subtraction. A composition may also stand right
        // after the last character, before the terminator.
        if (cs >= ps && cs - ps <= paragraph.GetLength())
        {
            CompStart = cs - ps;
            CompLength = comp->Text.size();
            CustomText.assign(pText, pText + TextLength);
            CustomText.insert(size_t(CompStart), comp->Text);
            // pText now points into CustomText, which must stay unchanged until the walk ends.
            pText = CustomText.data();
            TextLength = CustomText.size();
            pCompStyle = comp->pStyle.GetPtr();
        }
    }
    // Runs after the composition is in place, so that the listener sees the same text the walk
    // does.
    if (ApplyCustomTextAnalysis())
    {
        Reorder = true;
        v.StateFlags |= DocumentView::State_NoHighlight;
    }

    const bool bullet = pFormat && pFormat->IsBullet();
    // Sized for the whole paragraph, since without wrapping it may become a single line.
    if (!PrepareWorkingLine(TextLength + (bullet ? 1 : 0))) return;
    AvailableWidth = Trunc(double(Lines().ViewRight) - double(Lines().ViewLeft));
    LeftOffset = 0;
    FirstLineIndent = pFormat ? int64_t(pFormat->GetIndent()) * 20 : 0;
    const char16_t paragraphEnd = v.pDocument->GetNewLineChar();

    if (bullet)
    {
        const TextFormat* f0 = FormatAt(0);
        if (Fx::FontHandle* h = ResolveFont(f0, true))
        {
            Font* font = h->GetFont();
            GlyphEntry* e = &pGlyphs[0];
            *e = GlyphEntry{};
            const int gi = font->GetGlyphIndex(0x2022);
            e->Index = gi < 0 ? GlyphEntry::NoGlyph : uint16_t(gi);
            double points = f0->GetFontSize() * 0.05;
            if (h->FontScaleFactor != 1.0f) points *= h->FontScaleFactor;
            points *= FontScale;
            // The bullet is two thirds of the text's size and covers no characters, so it does not
            // shift text positions.
            EncodeSize(e, points * 2.0 / 3.0, 0);
            SetAdvance(e, 300);
            S.Glyphs = 1;
            EmitFormats(e, GetViewFont(h), f0->GetColor(), true, nullptr);
            // The pen starts at the text's indent, not after the bullet's advance: the wrap test
            // and the line width count the whole indent.
            S.PenX = 700;
        }
        // The bullet starts at 700 - 300 = 400 and its advance of 300 brings the text to 700,
        // where wrapped lines begin as well.
        LeftOffset = 700;
        FirstLineIndent = -300;
    }
    if (pFormat)
    {
        LeftOffset += (int64_t(pFormat->GetBlockIndent()) + pFormat->GetLeftMargin()) * 20;
        RightMargin = int64_t(pFormat->GetRightMargin()) * 20;
        TabStops = pFormat->GetTabStops(&TabStopCount);
        if (!TabStops) TabStopCount = 0;
    }
    else
    {
        RightMargin = 0;
        TabStops = nullptr;
        TabStopCount = 0;
    }
    const bool wordWrap = (v.Flags & DocumentView::View_WordWrap) != 0;
    const bool customBreaks = v.pListener && (v.pListener->Flags & DocumentView::ViewListener::Listener_CustomBreaks);
    // The short path below serves printable Basic Latin in the format and font of the character
    // before it, when nothing rewrites the text.
    const bool plainText = !Reorder && !CompLength && !(v.Flags & DocumentView::View_Password) &&
                           v.ImageSubstitutions.GetSize() == 0 && !customBreaks;

    while (S.Pos < TextLength)
    {
        const uint64_t pos = S.Pos;
        // The listener's characters are read from the last down to the first; the terminator stays last.
        char16_t c = Reorder && pos + 1 < RepChars.size() ? RepChars[RepChars.size() - 2 - pos] : pText[pos];
        // The last unit closes the paragraph when it is a null or the document's newline
        // character. The same character earlier in the text is no end.
        const bool isEnd = (pos + 1 == TextLength && c == 0) || (c == paragraphEnd && pos + 1 == TextLength);
        // The null and the paragraph end keep their codes, as later steps recognise them by these.
        if ((v.Flags & DocumentView::View_Password) && c != 0 && !isEnd) c = u'*';
        const bool inComp = CompLength && pos >= CompStart && pos < CompStart + CompLength;
        const TextFormat* format = FormatAt(pos);

        const bool space = c == u' ';
        // FastFormat is the format for which the last step left everything the short path needs.
        if (format == FastFormat && c >= 0x20 && c < 0x7F && GlyphKnown[c] && GlyphIndexOf[c] >= 0 &&
            S.Glyphs < GlyphCapacity && (!space || (BlankFont == GlyphFont && BlankGlyph == uint16_t(GlyphIndexOf[c]))))
        {
            // The short path does what the long one does for a character whose font, size and
            // colour were settled by the step before: it writes no format data and takes its
            // values from the caches.
            const char16_t prev = S.PrevChar;
            if (wordWrap && (prev < 0x80 ? prev != 0 && (IsWordSeparator(prev) || prev == u'-')
                                         : CanBreakLineBetween(LineBreak_Layout, prev, c)))
                SavedBreak = S, SavedBreak.Valid = true;
            double kerning = 0;
            if (S.PrevKerning) kerning = double(KerningOf(prev, c)) * SizeScale;
            // The previous advance can be settled now that the pair is known: a raw advance of
            // 150.4 with kerning of -10.2 rounds to 140.
            const int64_t a = Nearest(S.PrevRaw + S.PrevSpacing + kerning);
            const int64_t penX = S.PenX + a;
            const double raw = double(GlyphAdvanceOf[c]) * SizeScale;
            const int64_t width = Nearest(raw);
            // Spaces never break a line; a glyph must fit with its letter spacing.
            if (space || !(wordWrap &&
                           penX + Nearest(raw + SizeSpacing) + LeftOffset + FirstLineIndent >
                               AvailableWidth - RightMargin &&
                           S.LineChars > 0))
            {
                // Nothing but the saved break has changed up to here, so a glyph that does not fit
                // can drop to the long path, which does the breaking.
                SetAdvance(&pGlyphs[S.PrevGlyph], a);
                S.PenX = penX;
                GlyphEntry* e = &pGlyphs[S.Glyphs];
                e->Index = uint16_t(GlyphIndexOf[c]);
                // SizeWord was encoded with a count of 0, so the count of 1 can simply be combined
                // with it.
                e->SizeAndChars = uint16_t(SizeWord | (1u << 12));
                e->Flags = uint16_t(SizeFlags | SizeGlyphFlags);
                SetAdvance(e, width);
                if (space)
                {
                    e->Flags |= GlyphEntry::Flag_Justify | (BlankEmpty ? GlyphEntry::Flag_Invisible : 0);
                    ++S.Spaces;
                    ++S.TrailingSpaces;
                }
                else
                {
                    S.TrailingSpaces = 0;
                    // Letter spacing is left out: the visible edge is that of the glyph itself.
                    S.VisibleWidth = penX + width;
                }
                S.Ascent = std::max(S.Ascent, SizeAscent);
                S.Descent = std::max(S.Descent, SizeDescent);
                S.FontLeading = std::max(S.FontLeading, SizeLeading);
                S.FontOffset = SizeHandle->FontOffset;
                S.PrevChar = c;
                S.PrevGlyph = int32_t(S.Glyphs++);
                S.PrevRaw = raw;
                S.PrevSpacing = SizeSpacing;
                S.PrevKerning = SizeKerning;
                S.PrevWidth = width;
                ++S.LineChars;
                ++S.Pos;
                continue;
            }
        }

        // The long path has to earn the short one again; the end of the step sets this once the
        // caches fit.
        FastFormat = nullptr;

        // a. Break opportunities.
        if (CustomWrapState == 1 && wordWrap && S.Glyphs > 0 &&
            (S.PrevChar < 0x80 && c < 0x80 ? S.PrevChar != 0 && (IsWordSeparator(S.PrevChar) || S.PrevChar == u'-') &&
                                                 !IsWordSeparator(c)
                                           : CanBreakLineBetween(LineBreak_Layout, S.PrevChar, c)))
            SavedBreak = S, SavedBreak.Valid = true;
        if (customBreaks && CustomWrapState == 1)
        {
            // Both remember their first occasion on the line, the start and the first step past
            // half the width, for a listener that breaks earlier than SavedBreak.
            if (S.PenX == 0 && !SavedStart.Valid) SavedStart = S, SavedStart.Valid = true;
            if (S.PenX * 2 > AvailableWidth && !SavedMiddle.Valid) SavedMiddle = S, SavedMiddle.Valid = true;
        }

        // b. Image substitution.
        uint32_t step = 1;
        const ImageDesc* image = nullptr;
        if (v.ImageSubstitutions.GetSize() && !isEnd && !Reorder)
        {
            uint32_t keyLength = 0;
            // The search works on the source text from here on. The characters of a match become
            // one glyph, and step carries the walk past them.
            if (const ImageDesc* found = v.FindImageSubstitution(pText + pos, TextLength - pos, &keyLength))
            {
                image = found;
                step = keyLength;
            }
        }
        if (!image && c != 0 && format->GetImageDesc()) image = format->GetImageDesc();

        double raw = 0;
        int64_t width = 0;
        uint16_t glyphIndex = GlyphEntry::NoGlyph;
        Fx::FontHandle* handle = nullptr;
        double scale = 0;
        double points = 0;
        bool separator = false;
        bool invisible = false;
        double kerning = 0;
        if (image)
        {
            // The advance is 40 wider than the image, while the visible width is the image's own.
            raw = double(Nearest(image->ScreenWidth)) + 40;
            width = Nearest(image->ScreenWidth);
        }
        else
        {
            separator = IsWordSeparator(c);
            handle = format == FontCache.pLast && FontCache.pLastFont ? FontCache.pLastFont : ResolveFont(format, c == 0);
            if (!handle)
            {
                // Without a font the character is skipped but still counted, so that the positions
                // after it stay right. The terminating null counts nowhere.
                S.Pos += 1;
                S.LineChars += isEnd && c == 0 ? 0 : 1;
                continue;
            }
            Font* font = handle->GetFont();
            // Sizes repeat along a run: computed once per format and font.
            if (format != SizeFormat || handle != SizeHandle)
            {
                // Both keys are set before the values, which stay good until the format or the
                // font changes.
                SizeFormat = format;
                SizeHandle = handle;
                // Formats store twentieths of a point: 240 is 12 points. The font's and the view's
                // own factors follow.
                SizePoints = format->GetFontSize() * 0.05;
                if (handle->FontScaleFactor != 1.0f) SizePoints *= handle->FontScaleFactor;
                SizePoints *= FontScale;
                GlyphEntry probe{};
                EncodeSize(&probe, SizePoints, 0);
                SizeWord = probe.SizeAndChars;
                SizeFlags = probe.Flags;
                // For 12 points the scale is 0.234375, which makes the fallback ascent of 960
                // units 225 and the fallback descent of 64 units 15.
                SizeScale = SizePoints * 20.0 / 1024.0;
                SizeAscent = (font->GetAscent() != 0 ? font->GetAscent() : 960.0) * SizeScale;
                SizeDescent = (font->GetDescent() != 0 ? font->GetDescent() : 64.0) * SizeScale;
                SizeLeading = double(font->GetLeading()) * SizeScale;
                SizeColor = format->GetColor();
                SizeSpacing = format->IsPresent(TextFormat::Present_LetterSpacing) ? format->GetLetterSpacing() : 0;
                SizeKerning = format->IsKerning();
                SizeGlyphFlags = uint16_t((format->HasUrl() ? GlyphEntry::Flag_Link : 0) |
                                          (format->IsUnderline() ? GlyphEntry::Flag_Underline : 0));
                SizeGlyphsOk = !format->GetImageDesc();
            }
            points = SizePoints;
            scale = SizeScale;
            if (isEnd || c == 0)
            {
                const int gi = font->GetGlyphIndex(u' ');
                glyphIndex = gi < 0 ? GlyphEntry::NoGlyph : uint16_t(gi);
                // The paragraph end takes half a space as its advance, with the glyph of the
                // space.
                raw = font->GetAdvance(gi < 0 ? GlyphEntry::NoGlyph : unsigned(gi)) * 0.5 * scale;
            }
            else if (c == u'\t')
                raw = 0;
            else
            {
                int gi;
                double units;
                LookUpGlyph(font, c, &gi, &units);
                // A font without a no-break space serves it with its ordinary space.
                if (gi < 0 && c == 0x00A0) LookUpGlyph(font, u' ', &gi, &units);
                if (gi < 0)
                {
                    ReportMissingGlyph(*format, font, c);
                    // The character still gets an entry and the advance of the font's missing
                    // glyph, so the text after it keeps its distance.
                    units = font->GetAdvance(GlyphEntry::NoGlyph);
                }
                glyphIndex = gi < 0 ? GlyphEntry::NoGlyph : uint16_t(gi);
                // A combining mark sits on the character before it and adds no width. The
                // comparison with 0x300 spares lower codes the lookup.
                raw = c >= 0x300 && CharClass::IsNonSpacingMark(c) ? 0.0 : units * scale;
                if (separator || c == 0x00A0)
                {
                    // Spaces repeat: the last answer per font and glyph is kept.
                    if (gi < 0)
                        invisible = true;
                    else if (font == BlankFont && uint16_t(gi) == BlankGlyph)
                        invisible = BlankEmpty;
                    else
                    {
                        RectF b;
                        // A separator counts as invisible if its glyph has an empty outline; a
                        // font may draw one.
                        invisible = font->GetGlyphBounds(unsigned(gi), &b).IsEmpty();
                        BlankFont = font;
                        BlankGlyph = uint16_t(gi);
                        BlankEmpty = invisible;
                    }
                }
            }
            width = Nearest(raw);
            if (S.PrevKerning && !Reorder && S.PrevGlyph >= 0 && font)
                kerning = font->GetKerning(S.PrevChar, c) * scale;
        }

        // e. Finish the previous glyph.
        int64_t penX = S.PenX;
        if (S.PrevGlyph >= 0)
        {
            // Kerning belongs to the previous glyph's advance. Before an image there is none.
            const int64_t a = Nearest(S.PrevRaw + S.PrevSpacing + (image ? 0.0 : kerning));
            penX = S.PenX + a;
        }

        // f. Line break: a glyph must fit with its letter spacing.
        const double spacing =
            !image && format && format->IsPresent(TextFormat::Present_LetterSpacing) ? format->GetLetterSpacing() : 0;
        // Separators and the paragraph end may run past the edge without breaking. With 5000
        // available, a margin of 200, an offset of 100, the pen at 4650 and a glyph 120 wide, 4870
        // exceeds 4800 and the line breaks.
        const bool wrapBreak = CustomWrapState == 1 && wordWrap && !separator && !isEnd &&
                               penX + (image ? int64_t(raw) : Nearest(raw + spacing)) + LeftOffset +
                                       FirstLineIndent >
                                   AvailableWidth - RightMargin;
        // Chosen breaks count characters and pay no heed to the width or to word wrapping.
        const bool customBreak = CustomWrapState == 2 && S.LineChars >= CustomBreakPos;
        if ((wrapBreak || customBreak) && S.LineChars > 0)
        {
            // On success S has been set back, so the step starts over from the restored position.
            // The required LineChars above 0 keeps a very narrow view from closing empty lines
            // without end.
            if (wrapBreak && customBreaks && ApplyCustomLineBreak()) continue;
            if (CustomWrapState == 2 && Hyphenate && S.CurFont)
            {
                // The hyphen the listener asked for ends the line.
                Font* face = S.CurFont->GetFace();
                const int hy = face ? face->GetGlyphIndex(u'-') : -1;
                if (hy >= 0 && S.Glyphs < GlyphCapacity)
                {
                    if (S.PrevGlyph >= 0)
                    {
                        // The hyphen follows directly, so the last glyph's advance has to be
                        // settled and the pen moved here.
                        const int64_t a = Nearest(S.PrevRaw + S.PrevSpacing);
                        SetAdvance(&pGlyphs[S.PrevGlyph], a);
                        S.PenX += a;
                    }
                    const double hs = pGlyphs[S.PrevGlyph >= 0 ? S.PrevGlyph : 0].GetFontSize();
                    const double hscale = hs * 20.0 / 1024.0;
                    RectF b;
                    face->GetGlyphBounds(unsigned(hy), &b);
                    GlyphEntry* e = &pGlyphs[S.Glyphs];
                    *e = GlyphEntry{};
                    e->Index = uint16_t(hy);
                    EncodeSize(e, hs, 0);
                    // At least up to the right edge of the outline plus 20, so that a hyphen drawn
                    // wider than its advance still fits in the line.
                    const double adv = std::max(b.x2 * hscale + 20, face->GetAdvance(unsigned(hy)) * hscale);
                    S.PrevGlyph = int32_t(S.Glyphs++);
                    S.PrevRaw = double(Nearest(adv));
                    S.PrevSpacing = 0;
                    S.PrevWidth = Nearest(adv);
                    S.VisibleWidth = S.PenX + S.PrevWidth;
                }
            }
            // Goes back to the last word boundary. For "hello world", the state saved before the w
            // has 6 characters, so the next line begins at position 6. Without a saved boundary
            // the word is broken where it stands.
            if (wrapBreak && SavedBreak.Valid && SavedBreak.LineChars > 0)
            {
                ReleaseWorking(SavedBreak.Glyphs, SavedBreak.Formats);
                S = SavedBreak;
            }
            CloseLine();
            // CloseLine kept S.Pos, so the character that did not fit is walked again as the first
            // of the new line.
            CustomWrapState = 1;
            Hyphenate = false;
            continue;
        }

        // g. The glyph entry.
        if (S.Glyphs >= GlyphCapacity) break;
        // The difference is the settled advance, so it has to be stored before the pen moves.
        if (S.PrevGlyph >= 0) SetAdvance(&pGlyphs[S.PrevGlyph], penX - S.PenX);
        S.PenX = penX;
        GlyphEntry* e = &pGlyphs[S.Glyphs];
        *e = GlyphEntry{};
        e->Index = glyphIndex;
        // The entry has four bits for the count, hence the limit of 15. The terminating null
        // covers no character.
        const uint32_t chars = isEnd && c == 0 ? 0 : std::min<uint32_t>(step, 15);
        InlineImage* inl = nullptr;
        if (image)
        {
            auto* vi = new ViewImage;
            inl = vi;
            if (vi)
            {
                vi->Height = image->ScreenHeight;
                inl->pImage = image->pImage;
                inl->Width = image->ScreenWidth;
                inl->Mat = image->Matrix;
                inl->Baseline = -image->Matrix.M[1][3];
            }
            EncodeSize(e, format->GetFontSize() * 0.05 * FontScale, chars);
        }
        else
        {
            // SizeWord has a count of 0, which leaves its top bits free for this one.
            e->SizeAndChars = uint16_t(SizeWord | (chars << 12));
            e->Flags |= SizeFlags;
        }
        if (inComp) e->Flags |= GlyphEntry::Flag_Highlight >> 1; // 0x4: inside the composition
        if (format->HasUrl()) e->Flags |= GlyphEntry::Flag_Link;
        if (format->IsUnderline()) e->Flags |= GlyphEntry::Flag_Underline;
        // Saves the search in GetViewFont while the font stays the same. An image has no handle,
        // so no font is written for it and the one in force stays.
        if (handle != LastHandle)
        {
            LastHandle = handle;
            LastViewFont = handle ? GetViewFont(handle) : nullptr;
        }
        const uint32_t color = format->GetColor();
        // An image is written in any case; otherwise a call is needed just when the colour or font
        // differs from what the line already states.
        if (inl || !S.HasColor || color != S.CurColor || (LastViewFont && LastViewFont != S.CurFont))
            EmitFormats(e, LastViewFont, color, true, inl);
        if (isEnd)
        {
            e->Flags |= GlyphEntry::Flag_NewLine | GlyphEntry::Flag_Invisible;
            width = 0;
            // Tells CloseLine that the paragraph ends here, so the line is not stretched.
            S.EndsParagraph = true;
        }
        else if (separator || c == 0x00A0)
        {
            // Marks the entry as one that justification may widen; a no-break space is stretched
            // although no line breaks at it.
            e->Flags |= GlyphEntry::Flag_Justify;
            if (invisible) e->Flags |= GlyphEntry::Flag_Invisible;
        }
        if (separator || c == 0x00A0) ++S.Spaces;
        if (separator && !isEnd)
            ++S.TrailingSpaces;
        else if (!isEnd)
            S.TrailingSpaces = 0;

        // Metrics.
        if (image)
        {
            // The vertical offset is negative above the baseline: an image 300 high at -240 adds
            // an ascent of 240 and a descent of 60.
            const double top = image->Matrix.M[1][3];
            S.Ascent = std::max(S.Ascent, -top);
            S.Descent = std::max(S.Descent, double(image->ScreenHeight) + top);
        }
        else if (handle)
        {
            S.Ascent = std::max(S.Ascent, SizeAscent);
            S.Descent = std::max(S.Descent, SizeDescent);
            S.FontLeading = std::max(S.FontLeading, SizeLeading);
            S.FontOffset = handle->FontOffset;
        }

        // h. Tabs.
        if (!image && c == u'\t')
        {
            if (S.TabIndex < TabStopCount)
            {
                // Distance from the pen to the next stop of the format: a stop at 100 is 2000
                // units, so a pen at 1500 moves by 500. A stop already passed adds nothing but is
                // used up.
                const int64_t a = int64_t(TabStops[S.TabIndex]) * 20 - penX;
                raw = double(a > 0 ? a : 0);
            }
            else
            {
                // Without stops, the pen goes to the next multiple of a step that depends on the
                // size. 12 points give 32 / 8 * 8 * 20 = 640; from 700 the pen goes to 1280, an
                // advance of 580. A pen exactly on a multiple moves a full step.
                const int64_t L = std::max<int64_t>(1, int64_t((2 * points + 8) / 8) * 8 * 20);
                raw = double((penX + L) / L * L - penX);
            }
            ++S.TabIndex;
        }

        // i. Carry to the next step.
        S.PrevChar = c;
        S.PrevGlyph = int32_t(S.Glyphs++);
        S.PrevRaw = raw;
        S.PrevSpacing = !image && format->IsPresent(TextFormat::Present_LetterSpacing) ? format->GetLetterSpacing() : 0;
        S.PrevKerning = !image && format->IsKerning();
        S.PrevWidth = width;
        // A provisional advance: the next step or CloseLine replaces it with one that has spacing
        // and kerning.
        SetAdvance(e, image ? int64_t(raw) : c == u'\t' ? Nearest(raw) : width);
        if (!separator && !isEnd) S.VisibleWidth = penX + width;
        S.LineChars += chars;
        // Pos follows the source text, so a substituted image moves it past its whole key.
        S.Pos += step;
        // The short path may follow when nothing rewrites the text, the size and glyph caches
        // belong to this format and font, and the line's format data already states that font and
        // colour.
        if (plainText && CustomWrapState == 1 && !image && handle && format == SizeFormat &&
            format == FontCache.pLast && FontCache.pLastFont == SizeHandle && SizeHandle == LastHandle &&
            SizeGlyphsOk && S.CurFont == LastViewFont && S.HasColor && S.CurColor == SizeColor &&
            GlyphFont == SizeHandle->GetFont())
            FastFormat = format;
    }
    // The paragraph end is a glyph too, so an empty paragraph still gets its line.
    if (S.Glyphs > 0) CloseLine();
    CustomText.clear();
}

// --- Format ---

void DocumentView::FormatPass(bool* maxVChanged, bool* maxHChanged, bool* vClamped, bool* hClamped)
{
    (void)maxHChanged;
    (void)hClamped;
    SetInsetRect();
    if (!pDocument)
    {
        // Without a document there is nothing to lay out, and the request is settled.
        StateFlags &= uint8_t(~(State_PartialRelayout | State_FullRelayout));
        return;
    }
    // Read before the lines change, to be compared with the new limit below. The cached value
    // serves while the counter it was stored under is still current.
    const uint32_t oldMaxV = CachedAtCounter == FormatCounter ? CachedMaxVScroll : ComputeMaxVScroll();
    bool full = (StateFlags & State_FullRelayout) != 0 || GetAutoFitMode() != 0;
    // Cleared first: a listener called below may mark the view again.
    StateFlags &= uint8_t(~(State_PartialRelayout | State_FullRelayout));

    if (full && Lines.GetLineCount())
    {
        // With no lines left to match, each paragraph below is laid out anew.
        Lines.RemoveLines(0, Lines.GetLineCount());
        Lines.Flags |= LineBuffer::Flag_LayoutChanged;
    }
    LayoutContext ctx(this);
    const bool editable = HasEditableEditor();
    uint32_t j = 0;
    bool changed = false;
    for (uint64_t pi = 0; pi < pDocument->GetParagraphCount(); ++pi)
    {
        const Paragraph& p = *pDocument->GetParagraph(pi);
        // An empty paragraph adds to the text height just in an editable view.
        const bool holdsChars = p.GetLength() != 0 || editable;
        LineBuffer::Line* l = Lines.GetLine(j);
        if (!full && l && l->GetTextPos() >= 0 && l->GetParagraphId() == p.GetId() &&
            l->GetParagraphChanges() == p.GetModCounter())
        {
            uint64_t pos = p.GetStartIndex();
            if (pEditor) pos = pEditor->DocToViewPos(pos);
            const bool autoX = (Flags & View_AutoSizeX) != 0;
            const double visibleW = double(Lines.ViewRight) - double(Lines.ViewLeft);
            const uint32_t id = p.GetId();
            const uint32_t count = Lines.GetLineCount();
            // The paragraph is unchanged, so its lines stay. They are moved to the new text
            // position and height, because paragraphs before them may have grown or shrunk.
            for (; j < count; ++j)
            {
                l = Lines.Lines[j];
                if (l->GetParagraphId() != id) break;
                const int64_t oldPos = l->GetTextPos();
                if (oldPos < 0) break;
                if (oldPos != int64_t(pos)) l->SetTextPos(int64_t(pos));
                pos += l->GetTextLength();
                if (l->GetY() != ctx.Y)
                {
                    changed = true;
                    l->SetY(ctx.Y);
                }
                const int64_t width = l->GetWidth(), height = l->GetHeight();
                ctx.TextWidth = std::max<int64_t>(ctx.TextWidth, width);
                if (holdsChars) ctx.TextHeight = std::max<int64_t>(ctx.TextHeight, ctx.Y + height);
                ctx.Y += height + l->GetRawLeading();
                if (autoX)
                {
                    // With automatic width the horizontal place of aligned lines depends on the
                    // final view, so they are placed provisionally and marked for another pass.
                    uint32_t word0;
                    std::memcpy(&word0, l, 4);
                    const uint32_t align = (word0 >> LineBuffer::Line::AlignShift) & 3;
                    if (align == 1 || align == 2)
                    {
                        const int64_t x = align == 1 ? std::max<int64_t>(0, Nearest(visibleW) - width)
                                                     : std::max<int64_t>(0, Nearest(visibleW * 0.5) - width / 2);
                        if (x != l->GetX()) changed = true;
                        l->SetX(x);
                        ctx.Realign = true;
                    }
                }
            }
            continue;
        }
        // Lines of a removed paragraph, or of this one before it changed.
        while ((l = Lines.GetLine(j)) != nullptr &&
               (l->GetTextPos() < 0 || (l->GetParagraphId() == p.GetId())))
        {
            // Removes the whole block that shares the identifier, so that what stands at j
            // afterwards belongs to another paragraph.
            const uint32_t id = l->GetParagraphId();
            uint32_t k = j;
            while (k < Lines.GetLineCount() && Lines.GetLine(k)->GetParagraphId() == id)
                ++k;
            Lines.RemoveLines(j, k - j);
            changed = true;
        }
        const int64_t top = ctx.Y;
        // New lines go in front of those of the following paragraphs, which keeps the latter in
        // order to be matched by the next rounds. LayoutParagraph moves LineIndex, and j takes it
        // over.
        ctx.LineIndex = j;
        ctx.ParagraphBottom = top;
        ctx.LayoutParagraph(p);
        j = ctx.LineIndex;
        changed = true;
        if (holdsChars) ctx.TextHeight = std::max<int64_t>(ctx.TextHeight, ctx.ParagraphBottom);
    }
    // What remains belongs to paragraphs that no longer exist at the end of the document.
    if (j < Lines.GetLineCount())
    {
        Lines.RemoveLines(j, Lines.GetLineCount() - j);
        changed = true;
    }
    if (changed) Lines.Flags |= LineBuffer::Flag_LayoutChanged;
    TextWidth = uint32_t(Clamp64(ctx.TextWidth, 0, UINT32_MAX));
    TextHeight = uint32_t(Clamp64(ctx.TextHeight, 0, UINT32_MAX));
    // Makes the cached scroll limit out of date until it is stored again below.
    ++FormatCounter;

    // Auto-size.
    bool resizedY = false;
    if (Flags & (View_AutoSizeX | View_AutoSizeY))
    {
        RectF r = ViewRect;
        if (Flags & View_AutoSizeX)
        {
            // The inset of 40 on both sides goes on top: text 1000 wide needs a view of 1080.
            const float w = float(TextWidth) + 80.0f;
            switch (GetAutoSizeAlignment())
            {
            case 1: r.x1 = r.x2 - w; break;
            case 2:
            {
                // The centre stays in place: from 0 to 2000 with a new width of 1080, the view
                // becomes 460 to 1540.
                const float c = (r.x1 + r.x2) * 0.5f;
                r.x1 = c - w * 0.5f;
                r.x2 = c + w * 0.5f;
                break;
            }
            default: r.x2 = r.x1 + w; break;
            }
        }
        if (Flags & View_AutoSizeY)
        {
            const float h = float(TextHeight) + 80.0f;
            switch (GetVerticalAlignment())
            {
            case 2: r.y1 = r.y2 - h; break;
            case 3:
            {
                const float c = (r.y1 + r.y2) * 0.5f;
                r.y1 = c - h * 0.5f;
                r.y2 = c + h * 0.5f;
                break;
            }
            default: r.y2 = r.y1 + h; break;
            }
            // When the height was fitted to the text there is no room to share out, so the
            // vertical alignment below is skipped.
            resizedY = r.y1 != ViewRect.y1 || r.y2 != ViewRect.y2;
        }
        if (!(r == ViewRect))
        {
            ViewRect = r;
            // The line buffer's own rectangle must follow, since the fitting, scrolling and
            // alignment below measure with it.
            SetInsetRect();
        }
    }

    // Text auto-fit.
    uint8_t vAlign = GetVerticalAlignment();
    if (const uint8_t fit = GetAutoFitMode())
    {
        const double W = double(Lines.ViewRight) - double(Lines.ViewLeft);
        const double H = double(Lines.ViewBottom) - double(Lines.ViewTop);
        // A single-line view without a vertical alignment of its own is centred, as value 3 does
        // below.
        if (!(Flags & View_Multiline) && vAlign == 0) vAlign = 3;
        double s = 1.0;
        if (fit == 1)
            s = std::min(TextWidth > W ? W / TextWidth : 1.0, TextHeight > H ? H / TextHeight : 1.0);
        else if (fit == 2)
        {
            // Mode 2 also enlarges, while mode 1 above just shrinks: text 4000 wide in 3000 gives
            // 0.75 in both, but text 1500 wide gives 1 in mode 1 and 2 in mode 2, if the height
            // allows. A side below 20 sets no limit, and with neither side the scale stays 1.
            s = std::min(TextWidth >= 20 ? W / TextWidth : double(FLT_MAX), TextHeight >= 20 ? H / TextHeight : double(FLT_MAX));
            if (s == double(FLT_MAX)) s = 1.0;
        }
        // The first test catches NaN, which differs from itself.
        if (!(s == s) || s < 0) s = 1.0;
        if (s != 1.0)
        {
            const int32_t m = Lines.GetMinLineHeight();
            // Keeps the lowest line at 120 or more: a line of 200 at scale 0.5 would be 100, so
            // the scale rises to 0.6.
            if (m > 0 && m * s < 120) s = 120.0 / m;
            TextWidth = uint32_t(Clamp64(Trunc(TextWidth * s), 0, UINT32_MAX));
            TextHeight = uint32_t(Clamp64(Trunc(TextHeight * s), 0, UINT32_MAX));
            Lines.Scale(float(s));
        }
    }

    // Vertical scroll.
    const uint32_t maxV = ComputeMaxVScroll();
    // Stored before the listener is called, so that a question it asks finds the new limit.
    CachedMaxVScroll = maxV;
    CachedAtCounter = FormatCounter;
    // If the text became shorter than the scroll position, the position is pulled back; otherwise
    // a changed limit is reported to Format, which tells the listener later.
    if (Lines.FirstVisibleLine > maxV)
    {
        Lines.SetFirstVisibleLine(maxV);
        *vClamped = true;
        if (pListener) pListener->OnVScrollChanged(this, maxV);
    }
    else if (maxV != oldMaxV)
        *maxVChanged = true;

    // Vertical alignment.
    if (!resizedY && vAlign != 0 && !(Flags & View_AutoSizeY))
    {
        const RectF r = SaneRect(ViewRect);
        // Starts again from the view rectangle. ViewTop may still hold the shift of an earlier
        // alignment, which would add up.
        const float L = r.x1 + 40, T = r.y1 + 40, R = r.x2 - 40, B = r.y2 - 40;
        const float H = B - T;
        Lines.ViewLeft = L;
        Lines.ViewRight = R;
        Lines.ViewBottom = B;
        Lines.ViewTop = T;
        // Shorter text is moved down: with the view from 0 to 3000 and text 1000 high, the top
        // becomes 2000 at the bottom and 1000 in the middle.
        if (float(TextHeight) < H)
        {
            if (vAlign == 2)
                Lines.ViewTop = B - float(TextHeight);
            else if (vAlign == 3)
                Lines.ViewTop = T + H * 0.5f - float(TextHeight) * 0.5f;
        }
        else if (vAlign == 2 || vAlign == 3)
        {
            // Taller text is aligned by the lines in view. They are added up from the last one
            // backwards, that one without its leading, until the next would not fit; the sum then
            // takes the place of the text height.
            const uint32_t n = Lines.GetLineCount();
            const uint32_t bottom = n ? std::min(n - 1, Lines.FirstVisibleLine + GetBottomVScrollNow()) : 0;
            double w = 0;
            for (int64_t i = bottom; n && i >= 0; --i)
            {
                const LineBuffer::Line* l = Lines.GetLine(uint32_t(i));
                const double add = uint32_t(i) == bottom ? l->GetHeight() : double(l->GetHeight()) + l->GetRawLeading();
                if (w + add > H) break;
                w += add;
            }
            Lines.ViewTop = vAlign == 2 ? float(B - w) : float(T + H * 0.5 - w * 0.5);
        }
    }

    // Re-align right and centred lines against the final width.
    if (ctx.Realign)
    {
        // Runs last, when sizing, fitting and alignment have settled the view's edges.
        const double visibleW = double(Lines.ViewRight) - double(Lines.ViewLeft);
        for (uint32_t i = 0; i < Lines.GetLineCount(); ++i)
        {
            LineBuffer::Line* l = Lines.GetLine(i);
            uint32_t word0;
            std::memcpy(&word0, l, 4);
            const uint32_t align = (word0 >> LineBuffer::Line::AlignShift) & 3;
            if (align == 1)
                l->SetX(std::max<int64_t>(0, Nearest(visibleW) - l->GetWidth()));
            else if (align == 2)
                l->SetX(std::max<int64_t>(0, Nearest(visibleW * 0.5) - l->GetWidth() / 2));
        }
    }
}

int32_t DocumentView::MaxHScrollNow() const
{
    // Wrapped text is laid out to the view's width, so there is nothing to scroll to.
    if (Flags & View_WordWrap) return 0;
    const int64_t visible = Trunc(double(Lines.ViewRight) - double(Lines.ViewLeft));
    // An editable view can scroll 1200 further than its text. With text 6000 wide and 5000 visible
    // the limit is 1000, or 2200 when editable.
    const int64_t extra = HasEditableEditor() ? 1200 : 0;
    return int32_t(Clamp64(int64_t(TextWidth) - visible + extra, 0, INT32_MAX));
}

// Counts how many lines below the first visible one are in view as well. The first counts as
// visible even if it does not fit, so the answer can be 0, which an empty view gives too.
uint32_t DocumentView::GetBottomVScrollNow() const
{
    const uint32_t n = Lines.GetLineCount();
    if (n == 0 || Lines.FirstVisibleLine >= n) return 0;
    if (Lines.Flags & LineBuffer::Flag_DrawAll) return n - 1 - Lines.FirstVisibleLine;
    const float yOffset = -float(Lines.GetVScrollOffset());
    uint32_t last = Lines.FirstVisibleLine;
    for (uint32_t i = Lines.FirstVisibleLine; i < n && Lines.IsLineVisible(i, yOffset); ++i)
        last = i;
    return last - Lines.FirstVisibleLine;
}

// Runs the layout and then brings what depends on it into line: horizontal scroll, notifications,
// the fit flag, highlights and the small text flag. Listeners are told of new limits after the
// passes, when the sizes are final.
void DocumentView::Format()
{
    // Taken before the passes replace TextWidth, so that a changed limit can be noticed.
    const int32_t oldMaxH = MaxHScrollNow();
    bool maxVChanged = false, maxHChanged = false, vClamped = false, hClamped = false;
    // A listener that marks the view again on every notification is bounded; the pending bit stays
    // set then, so the next query formats again.
    for (int pass = 0; pass < 4; ++pass)
    {
        FormatPass(&maxVChanged, &maxHChanged, &vClamped, &hClamped);
        if (!IsFormatPending()) break;
    }
    if (!pDocument) return;
    const int32_t maxH = MaxHScrollNow();
    if (Lines.HScrollOffset > maxH)
    {
        // The offset is corrected before the listener hears of it. This case does not count as a
        // changed limit, so OnMaxScrollChanged may stay out.
        Lines.SetHScrollOffset(maxH);
        hClamped = true;
        if (pListener) pListener->OnHScrollChanged(this, maxH);
    }
    else if (maxH != oldMaxH)
        maxHChanged = true;
    if (pListener)
    {
        if ((pListener->Flags & ViewListener::Listener_MaxScroll) && (maxVChanged || maxHChanged))
            pListener->OnMaxScrollChanged(this);
        if (pListener->Flags & ViewListener::Listener_Formatted) pListener->OnViewFormatted(this);
    }
    // The flag says that the whole text is in sight with no scrolling to the side. An editable
    // view does not get it, as its text may scroll past its end.
    const float viewW = Lines.ViewRight - Lines.ViewLeft, viewH = Lines.ViewBottom - Lines.ViewTop;
    if (!HasEditableEditor() && viewW >= float(TextWidth) && viewH >= float(TextHeight) && Lines.HScrollOffset == 0)
        Lines.Flags |= LineBuffer::Flag_FitsView;
    else
        Lines.Flags &= uint8_t(~LineBuffer::Flag_FitsView);
    // Highlights refer to places in the lines, so they are placed again after the layout.
    if (pHighlighter) pHighlighter->Relocate(pEditor ? pEditor->GetCompositionString() : nullptr);
    // Cleared first, so that a text which lost its lines or changed its first font does not keep
    // the old state.
    StateFlags &= uint8_t(~State_SmallTextFont);
    if (const LineBuffer::Line* first = Lines.GetLine(0))
        if (first->GetGlyphCount() > 0)
            if (ResolvedFont* f = Lines.GetFirstFontRef())
                if (f->GetFace() && (f->GetFace()->GetFontFlags() & 0x8000)) StateFlags |= State_SmallTextFont;
}

} // namespace Lodestone::Render::Text

/*
 * Keeps laid-out text lines as packed records, finds them by height, point or text position,
 * scales them, and feeds the visible ones to a TextLayoutBuilder. Line accessors hide the two
 * header forms, and GlyphIterator walks a record's glyphs while consuming its format slots in step
 * and mixing in highlight ranges. CreateVisibleLayout drives that iterator line by line. Slots are
 * read in the order font, colour, image by the release, iteration and font lookup code alike, so a
 * change of order must reach all of them. Format data is located from the glyph count, so settle
 * the count before writing formats.
 */
#include "render/text/LineBuffer.h"

#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"
#include "render/Font.h"
#include "render/text/TextLayout.h"

#include <algorithm>

#include <cassert>
#include <cmath>
#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

// Copies through memcpy because records are raw bytes; a cast pointer would break the aliasing
// rules.
template <class T>
T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T>
void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// Fields are stored saturated to their width rather than wrapped.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// trunc(v * factor) as an integer, NaN as 0, saturated far beyond every field's width.
int64_t ScaleValue(double v, float factor)
{
    // The product is taken in double, so a 32-bit field scales without the rounding a float would
    // add above 2^24.
    const double s = std::trunc(v * double(factor));
    if (!(s == s)) return 0;
    // Converting an out-of-range double to int64_t is undefined, so the value is limited first.
    // The setters then clamp it again to the width of their own field.
    return int64_t(std::fmax(std::fmin(s, 9.0e15), -9.0e15));
}

template <class T>
T* LoadPointer(const uint8_t* p)
{
    return reinterpret_cast<T*>(Load<uintptr_t>(p));
}

} // namespace

// Walks glyphs and slots together. A glyph without Flag_Formats owns no slots, even if its font,
// colour or image bits are set. The formats pointer must be the slot of the first glyph passed, or
// every later pointer is read from the wrong place.
void ReleaseFormatEntries(const GlyphEntry* glyphs, uint32_t count, const uint8_t* formats)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint16_t f = glyphs[i].Flags;
        if (!(f & GlyphEntry::Flag_Formats)) continue;
        if (f & GlyphEntry::Flag_Font)
        {
            if (ResolvedFont* font = LoadPointer<ResolvedFont>(formats)) font->ReleaseResolvedRef();
            formats += 8;
        }
        // A colour holds no reference, but its slot must still be stepped over to reach the image
        // behind it.
        if (f & GlyphEntry::Flag_Color) formats += 8;
        if (f & GlyphEntry::Flag_Image)
        {
            if (InlineImage* image = LoadPointer<InlineImage>(formats)) image->Release();
            formats += 8;
        }
    }
}

// --- line ---

uint32_t LineBuffer::Line::GetU32(uint32_t at) const
{
    return Load<uint32_t>(Bytes() + at);
}
void LineBuffer::Line::SetU32(uint32_t at, uint32_t v)
{
    Store(Bytes() + at, v);
}
uint16_t LineBuffer::Line::GetU16(uint32_t at) const
{
    return Load<uint16_t>(Bytes() + at);
}
void LineBuffer::Line::SetU16(uint32_t at, uint16_t v)
{
    Store(Bytes() + at, v);
}
void LineBuffer::Line::SetI32(uint32_t at, int64_t v)
{
    // Clamping in 64 bits first lets callers pass sums or scaled values that no longer fit an
    // int32_t.
    SetU32(at, uint32_t(int32_t(Clamp(v, INT32_MIN, INT32_MAX))));
}

void LineBuffer::Line::SetOwnsFormats(bool on)
{
    SetU32(0, on ? Word0() | Bit_OwnsFormats : Word0() & ~uint32_t(Bit_OwnsFormats));
}

// The short form keeps the count in one byte, which is why InsertLine refuses a short line with
// more than 255 glyphs.
uint32_t LineBuffer::Line::GetGlyphCount() const
{
    return IsShort() ? Bytes()[28] : GetU32(4);
}

// Changing the count also moves the place where GetFormatData looks. On a short line, going from 3
// glyphs to 4 moves it from byte 56 to byte 64, and slots already written do not move along.
void LineBuffer::Line::SetGlyphCount(uint32_t n)
{
    if (IsShort())
        Bytes()[28] = uint8_t(n > 255 ? 255 : n);
    else
        SetU32(4, n);
}

// A short line packs the position into the low 24 bits of the word at 8 and the text length into
// the top 8 bits. The all-ones position means none and reads back as -1, like the long form's
// stored -1.
int64_t LineBuffer::Line::GetTextPos() const
{
    if (IsShort())
    {
        const uint32_t p = GetU32(8) & 0xFFFFFF;
        return p == NoTextPos24 ? -1 : int64_t(p);
    }
    return int64_t(int32_t(GetU32(8)));
}

// Short positions saturate at 0xFFFFFE, so that a large one cannot turn into the "none" mark. The
// length byte in the same word is preserved.
void LineBuffer::Line::SetTextPos(int64_t p)
{
    if (IsShort())
        SetU32(8, (GetU32(8) & 0xFF000000u) | uint32_t(p < 0 ? NoTextPos24 : Clamp(p, 0, NoTextPos24 - 1)));
    else
        SetU32(8, uint32_t(int32_t(Clamp(p, -1, INT32_MAX))));
}

uint32_t LineBuffer::Line::GetTextLength() const
{
    return IsShort() ? GetU32(8) >> 24 : GetU32(32);
}

// Short lengths saturate at 255, and the mask keeps the position that shares the word.
void LineBuffer::Line::SetTextLength(uint32_t n)
{
    if (IsShort())
        SetU32(8, (GetU32(8) & 0xFFFFFF) | (uint32_t(n > 255 ? 255 : n) << 24));
    else
        SetU32(32, n);
}

uint32_t LineBuffer::Line::GetParagraphId() const
{
    return GetU32(IsShort() ? 4 : 28);
}
void LineBuffer::Line::SetParagraphId(uint32_t id)
{
    SetU32(IsShort() ? 4 : 28, id);
}
uint16_t LineBuffer::Line::GetParagraphChanges() const
{
    return GetU16(IsShort() ? 24 : 36);
}
void LineBuffer::Line::SetParagraphChanges(uint16_t n)
{
    SetU16(IsShort() ? 24 : 36, n);
}

int32_t LineBuffer::Line::GetWidth() const
{
    return IsShort() ? int32_t(GetU16(20)) : GetI32(20);
}

void LineBuffer::Line::SetWidth(int64_t w)
{
    if (IsShort())
        SetU16(20, uint16_t(Clamp(w, 0, UINT16_MAX)));
    else
        SetI32(20, w);
}

int32_t LineBuffer::Line::GetHeight() const
{
    return IsShort() ? int32_t(GetU16(22)) : GetI32(24);
}

void LineBuffer::Line::SetHeight(int64_t h)
{
    if (IsShort())
        SetU16(22, uint16_t(Clamp(h, 0, UINT16_MAX)));
    else
        SetI32(24, h);
}

uint16_t LineBuffer::Line::GetBaselineRaw() const
{
    return GetU16(IsShort() ? 26 : 38);
}
void LineBuffer::Line::SetBaseline(int64_t b)
{
    SetU16(IsShort() ? 26 : 38, uint16_t(Clamp(b, 0, UINT16_MAX)));
}

// Leading is signed in both forms, so the casts must extend the sign: a short line's byte 0xFE
// reads as -2, not 254. GetLeading turns negatives into 0, while LineContainsY uses the raw value.
int32_t LineBuffer::Line::GetRawLeading() const
{
    return IsShort() ? int32_t(int8_t(Bytes()[29])) : int32_t(int16_t(GetU16(40)));
}

void LineBuffer::Line::SetLeading(int64_t l)
{
    if (IsShort())
        Bytes()[29] = uint8_t(int8_t(Clamp(l, INT8_MIN, INT8_MAX)));
    else
        SetU16(40, uint16_t(int16_t(Clamp(l, INT16_MIN, INT16_MAX))));
}

// A newline glyph that stands for no characters does not count, so a line closed by one is
// reported as not ending in a newline.
bool LineBuffer::Line::EndsWithNewLine() const
{
    const uint32_t n = GetGlyphCount();
    if (n == 0) return false;
    const GlyphEntry& last = GetGlyphs()[n - 1];
    return (last.Flags & GlyphEntry::Flag_NewLine) && last.GetCharCount() != 0;
}

// References are dropped only if the record owns them. This must run before the count is cleared,
// because both the loop and the slot address depend on it. Zeroing the count makes a second call
// harmless.
void LineBuffer::Line::ReleaseFormatData()
{
    if (Word0() & Bit_OwnsFormats) ReleaseFormatEntries(GetGlyphs(), GetGlyphCount(), GetFormatData());
    SetGlyphCount(0);
}

void LineBuffer::Line::BeginGlyphs(GlyphIterator* it, const RangeTable* table)
{
    // A short line without a text position starts highlights at 2^32 - 1.
    int64_t pos = GetTextPos();
    // A long line's stored -1 reinterpreted as unsigned gives the same 2^32 - 1.
    if (pos < 0) pos = IsShort() ? 0xFFFFFFFFll : int64_t(uint32_t(GetU32(8)));
    it->Init(GetGlyphs(), GetGlyphCount(), GetFormatData(), table, uint64_t(pos));
}

// Both writers must point at the same storage, since the glyphs come from the current one and the
// slots from the saved one. If 3 glyphs and 1 format were saved and 5 glyphs exist now, glyphs 3
// and 4 are released starting at slot 1. A writer with no capacity has nothing to release.
void LineBuffer::GlyphWriter::Restore(const GlyphWriter& saved)
{
    if (saved.GlyphCount < GlyphCount && GlyphCapacity != 0)
        ReleaseFormatEntries(pGlyphs + saved.GlyphCount, GlyphCount - saved.GlyphCount,
                             saved.pFormats + size_t(saved.FormatCount) * 8);
    *this = saved;
}

// --- buffer ---

LineBuffer::~LineBuffer()
{
    Flags |= Flag_LayoutChanged;
    RemoveLines(0, GetLineCount());
}

// The size must cover the header and fit the 27 bits that word 0 reserves for it; otherwise null
// is returned. The new record is marked as owning its formats and has a glyph count of 0.
LineBuffer::Line* LineBuffer::AllocLine(const void* owner, uint32_t size, bool isLong)
{
    const uint32_t header = isLong ? 42 : 30;
    if (size < header || size > Line::SizeMask) return nullptr;
    AllocInfo info(Stat_Render_Text);
    void* block = Memory::AllocAutoHeap(owner, size, &info);
    if (!block) return nullptr;
    // The whole header starts zeroed; the producers fill what they use.
    std::memset(block, 0, header);
    auto* line = static_cast<Line*>(block);
    line->SetU32(0, size | Line::Bit_OwnsFormats | (isLong ? 0u : uint32_t(Line::Bit_Short)));
    return line;
}

// The references have to go first, since the slots that name them live in the block being freed.
void LineBuffer::FreeLine(Line* line)
{
    if (!line) return;
    line->ReleaseFormatData();
    Memory::Free(line);
}

// Returns null, with the list unchanged, if the line is too large or memory runs out. The glyph
// count is set at once, but the glyph entries are left for the caller to fill. They must be
// written before the line is walked or freed, because both read their flags.
LineBuffer::Line* LineBuffer::InsertLine(uint32_t index, uint32_t glyphs, uint32_t formats, bool isLong)
{
    if (!isLong && glyphs > 255) return nullptr;
    // Computed in 64 bits because GetLineSize works in 32 and could wrap for a huge count. A short
    // line with 3 glyphs and 2 formats takes 32 + 24 + 16 = 72 bytes.
    const uint64_t size = uint64_t(Line::FormatOffset(0, isLong)) + 8ull * glyphs + 8ull * formats;
    if (size > Line::SizeMask) return nullptr;
    Line* line = AllocLine(this, GetLineSize(glyphs, formats, isLong), isLong);
    if (!line) return nullptr;
    const uint64_t n = Lines.GetSize();
    if (!Lines.Resize(n + 1))
    {
        // The glyph count is still 0 and no slot is filled, so a plain free is enough.
        Memory::Free(line);
        return nullptr;
    }
    line->SetGlyphCount(glyphs);
    // An index past the end appends.
    if (index > n) index = uint32_t(n);
    std::memmove(Lines.GetDataPtr() + index + 1, Lines.GetDataPtr() + index,
                 size_t(n - index) * sizeof(Line*));
    Lines[index] = line;
    return line;
}

// Frees the lines and closes the gap. A range running past the end is cut to what exists, and the
// subtraction form of the test cannot overflow for a large n. FirstVisibleLine is not adjusted, so
// callers that remove lines above it must set it themselves.
void LineBuffer::RemoveLines(uint32_t index, uint32_t n)
{
    const uint32_t count = GetLineCount();
    if (index >= count) return;
    if (n > count - index) n = count - index;
    for (uint32_t i = index; i < index + n; ++i)
        FreeLine(Lines[i]);
    if (n == count)
    {
        Lines.Resize(0);
        return;
    }
    std::memmove(Lines.GetDataPtr() + index, Lines.GetDataPtr() + index + n,
                 size_t(count - index - n) * sizeof(Line*));
    Lines.Resize(count - n);
}

uint32_t LineBuffer::GetVScrollOffset() const
{
    // A first visible line past the end counts as unscrolled, which keeps the index below valid.
    if (FirstVisibleLine == 0 || FirstVisibleLine >= GetLineCount()) return 0;
    return uint32_t(Lines[FirstVisibleLine]->GetY() - Lines[0]->GetY());
}

int32_t LineBuffer::GetMinLineHeight() const
{
    if (GetLineCount() == 0) return 0;
    int32_t h = Lines[0]->GetHeight();
    for (const Line* l : Lines)
        if (l->GetHeight() < h) h = l->GetHeight();
    return h;
}

// yOffset is the negated scroll distance, and the view height gets 20 twips of slack. The first
// visible line only needs its top in view, so one taller than the view still shows; later lines
// must fit whole. With a height of 400 the limit is 420: a later line at 300 and 100 high passes,
// one 130 high does not.
bool LineBuffer::IsLineVisible(uint32_t i, float yOffset) const
{
    if (i < FirstVisibleLine || i >= GetLineCount()) return false;
    const float h = ViewBottom - ViewTop + 20.0f;
    const Line* l = Lines[i];
    if (i == FirstVisibleLine) return h >= float(l->GetY()) + yOffset;
    return h >= float(l->GetY()) + float(l->GetHeight()) + yOffset;
}

// True when the first visible line starts inside the view but runs past its bottom.
// CreateVisibleLayout then clips to the exact view rectangle. Lines without width or height have
// nothing to cut.
bool LineBuffer::IsFirstLineCut(float yOffset) const
{
    if (FirstVisibleLine >= GetLineCount()) return false;
    const Line* l = Lines[FirstVisibleLine];
    if (l->GetWidth() == 0 || l->GetHeight() == 0) return false;
    const float h = ViewBottom - ViewTop + 20.0f;
    const float top = float(l->GetY()) + yOffset;
    return h >= top && top + float(l->GetHeight()) > h;
}

bool LineBuffer::LineContainsY(uint32_t i, float y) const
{
    const Line* l = Lines[i];
    const float top = float(l->GetY());
    // The lower end is exclusive, so a height on the border of two touching lines belongs to the
    // lower one. The sum is made in 64 bits to avoid overflow.
    return y >= top && y < top + float(int64_t(l->GetHeight()) + l->GetRawLeading());
}

// Binary search for the first line that is not wholly above y, which needs lines ordered by Y.
// Lines at 0, 200 and 400, each 200 high without leading, give index 1 for y = 250. If all lie
// above, the last index is returned. The list must not be empty, or the final subtraction wraps.
uint32_t LineBuffer::SearchByY(float y) const
{
    uint32_t lo = 0, hi = GetLineCount();
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        // Truncation treats a line top less than one twip above y as not above it.
        const bool before = !LineContainsY(mid, y) && std::trunc(float(Lines[mid]->GetY()) - y) < 0.0f;
        if (before)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < GetLineCount() ? lo : GetLineCount() - 1;
}

LinePosition LineBuffer::FindLineByY(float y)
{
    LinePosition r;
    if (GetLineCount() == 0) return r;
    const uint32_t i = SearchByY(y);
    // The search also answers for a y in a gap or outside the text, so the hit has to be
    // confirmed.
    if (!LineContainsY(i, y)) return r;
    r.pBuffer = this;
    r.LineIndex = i;
    r.DrawAll = (Flags & Flag_DrawAll) != 0;
    return r;
}

// Several lines can share one Y and stand side by side. The search yields the first of them, and
// the loop tries its neighbours until the row ends. The right edge is exclusive, so touching lines
// never both match.
LinePosition LineBuffer::FindLineByPoint(float x, float y)
{
    LinePosition r;
    if (GetLineCount() == 0) return r;
    const uint32_t first = SearchByY(y);
    const int32_t rowY = Lines[first]->GetY();
    for (uint32_t i = first; i < GetLineCount() && Lines[i]->GetY() == rowY && LineContainsY(i, y); ++i)
    {
        const float lx = float(Lines[i]->GetX());
        if (lx <= x && x < lx + float(Lines[i]->GetWidth()))
        {
            r.pBuffer = this;
            r.LineIndex = i;
            r.DrawAll = (Flags & Flag_DrawAll) != 0;
            return r;
        }
    }
    return r;
}

// Binary search over lines ordered by text position. With lines covering 0-10 and 10-15, position
// 10 gives the second line, as the first one ends there.
LinePosition LineBuffer::FindLineByTextPos(uint64_t position)
{
    LinePosition r;
    const uint32_t count = GetLineCount();
    if (count == 0) return r;
    // Limits the value so that the cast to signed cannot make it negative.
    const int64_t p = position > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(position);
    uint32_t lo = 0, hi = count;
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int64_t start = Lines[mid]->GetTextPos();
        // The second test stops an empty line that starts exactly at p from being skipped.
        const bool before = p >= start + int64_t(Lines[mid]->GetTextLength()) && start < p;
        if (before)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint32_t i = lo < count ? lo : count - 1;
    const int64_t start = Lines[i]->GetTextPos();
    // The end is inclusive here, so the position just after the last character still finds the
    // last line: 15 in the example above.
    if (start <= p && p <= start + int64_t(Lines[i]->GetTextLength()))
    {
        r.pBuffer = this;
        r.LineIndex = i;
        r.DrawAll = (Flags & Flag_DrawAll) != 0;
    }
    return r;
}

// Within a glyph the font slot comes first, so the running pointer already stands on it when the
// flags match. Glyphs before it are stepped over by their slot count.
ResolvedFont* LineBuffer::GetFirstFontRef() const
{
    for (const Line* l : Lines)
    {
        const uint8_t* formats = l->GetFormatData();
        const GlyphEntry* g = l->GetGlyphs();
        for (uint32_t i = 0, n = l->GetGlyphCount(); i < n; ++i)
        {
            if ((g[i].Flags & GlyphEntry::Flag_Formats) && (g[i].Flags & GlyphEntry::Flag_Font))
                return LoadPointer<ResolvedFont>(formats);
            formats += 8 * g[i].GetFormatCount();
        }
    }
    return nullptr;
}

// Scales the geometry in place and truncates towards zero, so repeated calls lose precision: 15 by
// 0.5 gives 7, and then by 2 gives 14. Text positions, counts and format entries, including inline
// images, are left alone.
void LineBuffer::Scale(float factor)
{
    for (Line* l : Lines)
    {
        l->SetLeading(ScaleValue(l->GetRawLeading(), factor));
        l->SetWidth(ScaleValue(l->GetWidth(), factor));
        l->SetHeight(ScaleValue(l->GetHeight(), factor));
        l->SetBaseline(ScaleValue(l->GetBaselineRaw(), factor));
        l->SetX(ScaleValue(l->GetX(), factor));
        l->SetY(ScaleValue(l->GetY(), factor));
        GlyphEntry* g = l->GetGlyphs();
        for (uint32_t i = 0, n = l->GetGlyphCount(); i < n; ++i)
        {
            GlyphEntry& e = g[i];
            const int64_t a = ScaleValue(e.GetAdvance(), factor);
            // The entry stores the magnitude, and the sign goes to Flag_NegativeAdvance. Both must
            // be updated together.
            e.Advance = uint16_t(Clamp(a < 0 ? -a : a, 0, UINT16_MAX));
            e.Flags = uint16_t(a < 0 ? e.Flags | GlyphEntry::Flag_NegativeAdvance
                                     : e.Flags & ~GlyphEntry::Flag_NegativeAdvance);
            float s = e.GetFontSize() * factor;
            // Written as a negated test so that NaN also becomes 0.
            if (!(s > 0.0f)) s = 0.0f;
            const uint16_t chars = uint16_t(e.SizeAndChars & 0xF000);
            const float s16 = std::trunc(s * 16.0f);
            // The size has 12 bits, so sixteenths fit only below 256 pixels, and they are used
            // only if a fraction remains. Size 12 by 1.3 is 15.6, stored as 249 sixteenths, or
            // 15.5625. Size 300.5 is stored as plain 300.
            if (s < 256.0f && std::fmod(s16, 16.0f) != 0.0f)
            {
                e.SizeAndChars = uint16_t(chars | uint16_t(s16));
                e.Flags |= GlyphEntry::Flag_SizeSixteenths;
            }
            else
            {
                e.SizeAndChars = uint16_t(chars | uint16_t(s >= 4095.0f ? 4095.0f : std::trunc(s)));
                e.Flags = uint16_t(e.Flags & ~GlyphEntry::Flag_SizeSixteenths);
            }
        }
    }
    Flags |= Flag_LayoutChanged;
}

// --- glyph iterator ---

GlyphIterator::~GlyphIterator()
{
    Release();
}

void GlyphIterator::Release()
{
    if (pImage) pImage->Release();
    if (pFont) pFont->ReleaseResolvedRef();
    pImage = nullptr;
    pFont = nullptr;
}

// Drops what the previous line left behind, so font and colour do not carry over between lines;
// each line has to set its font again in its own slots. The first glyph's state is ready on
// return.
void GlyphIterator::Init(GlyphEntry* first, uint32_t count, const uint8_t* formats, const RangeTable* table,
                         uint64_t startPos)
{
    Release();
    pCurrent = first;
    pEnd = first + count;
    pFormat = formats;
    Highlight = table ? RangeTable::Cursor(table, startPos, ~uint64_t(0)) : RangeTable::Cursor(nullptr, 0, 0);
    Color = BaseColor = UnderlineColor = BackgroundColor = 0;
    UnderlineStyle = PendingChars = 0;
    UpdateFormat();
}

// The highlight cursor moves by characters, not glyphs. A glyph with 0 characters belongs to the
// one before it, so the step is held in PendingChars until a glyph with characters comes. Counts
// 2, 0, 1 leave the cursor in place at the second glyph and move it by 2 at the third.
void GlyphIterator::Advance()
{
    if (IsFinished()) return;
    if (PendingChars == 0) PendingChars = pCurrent->GetCharCount();
    ++pCurrent;
    if (pCurrent < pEnd && pCurrent->GetCharCount() != 0 && PendingChars != 0 && !Highlight.IsFinished())
    {
        Highlight.Advance(PendingChars);
        PendingChars = 0;
    }
    UpdateFormat();
}

void GlyphIterator::ApplyUnderlineFlag()
{
    if (pCurrent->Flags & GlyphEntry::Flag_Underline)
    {
        UnderlineColor = Color;
        UnderlineStyle = 1;
    }
    else
        UnderlineStyle = 0;
}

// Consumes the current glyph's slots, so it must run exactly once per glyph; a second call would
// read the next glyph's slots. Font and colour stay in force until changed, while an image lasts
// for one glyph.
void GlyphIterator::UpdateFormat()
{
    if (pImage) pImage->Release();
    pImage = nullptr;
    if (IsFinished()) return;
    const uint16_t f = pCurrent->Flags;
    if (f & GlyphEntry::Flag_Formats)
    {
        if (f & GlyphEntry::Flag_Font)
        {
            ResolvedFont* font = LoadPointer<ResolvedFont>(pFormat);
            // The new reference is taken before the old one is dropped, so switching to the same
            // font cannot destroy it in between.
            if (font) font->AddResolvedRef();
            if (pFont) pFont->ReleaseResolvedRef();
            pFont = font;
            pFormat += 8;
        }
        if (f & GlyphEntry::Flag_Color)
        {
            // BaseColor remembers the text's own colour, so that a highlight can override Color
            // and later be undone.
            Color = BaseColor = Load<uint32_t>(pFormat);
            pFormat += 8;
        }
        if (f & GlyphEntry::Flag_Image)
        {
            pImage = LoadPointer<InlineImage>(pFormat);
            if (pImage) pImage->AddRef();
            pFormat += 8;
        }
    }
    ApplyUnderlineFlag();
    if (Highlight.IsFinished())
    {
        BackgroundColor = 0;
        ApplyUnderlineFlag();
        return;
    }
    Color = BaseColor;
    // A glyph without characters keeps the background set before it, unless Flag_Highlight asks
    // for a new evaluation.
    if (pCurrent->GetCharCount() == 0 && !(f & GlyphEntry::Flag_Highlight)) return;
    if (Highlight.Flags & RangeDesc::Flag_TextColor) Color = Highlight.TextColor;
    if (Highlight.Flags & RangeDesc::Flag_UnderlineStyleMask)
        UnderlineStyle = Highlight.Flags & RangeDesc::Flag_UnderlineStyleMask;
    // Evaluated after the text colour, because an underline without its own colour follows the
    // highlighted text.
    UnderlineColor = Highlight.Flags & RangeDesc::Flag_UnderlineColor ? Highlight.UnderlineColor : Color;
    BackgroundColor = Highlight.Flags & RangeDesc::Flag_BackgroundColor ? Highlight.BackgroundColor : 0;
}

} // namespace Lodestone::Render::Text

// --- visible layout ---

namespace Lodestone::Render::Text
{

namespace
{

// Open underline and highlight runs of one line; colour 0 means no run.
struct DecorationRuns
{
    uint32_t UnderlineColor = 0;
    uint32_t UnderlineStyle = 0;
    float UnderlineX = 0, UnderlineY = 0, UnderlineLength = 0;
    uint32_t HighlightColor = 0;
    RectF Highlight;

    // Run positions are kept unscrolled, and the scroll is subtracted only on output. The line is
    // drawn midway between the baseline and the bottom of the line.
    void EmitUnderline(TextLayoutBuilder* b, float hScroll, float halfDescent) const
    {
        if (UnderlineColor == 0) return;
        // Style 1 is the plain underline; 2-6 are the drawn styles 1-5.
        const uint16_t style = UnderlineStyle >= 2 && UnderlineStyle <= 6 ? uint16_t(UnderlineStyle - 1) : 0;
        b->AddUnderline(UnderlineX - hScroll, UnderlineY + halfDescent, UnderlineLength, style,
                        UnderlineColor);
    }
    void EmitHighlight(TextLayoutBuilder* b, float hScroll) const
    {
        if (HighlightColor == 0) return;
        b->AddHighlight({Highlight.x1 - hScroll, Highlight.y1, Highlight.x2 - hScroll, Highlight.y2},
                        HighlightColor);
    }
};

} // namespace

// Goes from the first visible line down and stops at the first one that does not fit, by the same
// rule as IsLineVisible. Colour, font and clip state last across lines, while the pen and the
// decoration runs start anew on each. Flag_DrawAll switches off both culling and clipping.
void LineBuffer::CreateVisibleLayout(TextLayoutBuilder* b, const RangeTable* ranges,
                                     const TextLayoutParams& params)
{
    const uint32_t n = GetLineCount();
    const uint32_t first = FirstVisibleLine;
    const float viewH = ViewBottom - ViewTop + 20.0f;
    const float hs = float(HScrollOffset);
    const bool drawAll = (Flags & Flag_DrawAll) != 0;
    const bool fits = (Flags & Flag_FitsView) != 0;
    const float yOffset =
        first > 0 && first < n ? -float(int64_t(Lines[first]->GetY()) - Lines[0]->GetY()) : 0.0f;

    bool clipSet = false;
    if (!drawAll && !fits && IsFirstLineCut(yOffset))
    {
        b->Clip = {ViewLeft, ViewTop, ViewRight, ViewBottom};
        clipSet = true;
    }

    uint32_t lastColor = 0;
    Font* lastFont = nullptr;
    float lastSize = 0.0f;
    const float rightEdge = std::trunc(ViewRight);
    // The face and faux flags of the resolved font in force, asked for only when it changes.
    ResolvedFont* resolved = nullptr;
    Font* face = nullptr;
    uint32_t faux = 0;
    for (uint32_t i = first; i < n; ++i)
    {
        Line* l = Lines[i];
        const float y = float(l->GetY());
        const float height = float(l->GetHeight());
        if (!drawAll && !(i == first ? viewH >= y + yOffset : viewH >= y + height + yOffset)) break;

        float penX = float(l->GetX()) + ViewLeft;
        const float baseline = l->GetBaseline();
        const float baseY = y + ViewTop + baseline + yOffset;
        const float halfDescent = (height - baseline) * 0.5f;
        const float lineBottom = height + float(l->GetLeading());
        bool needPosition = true;
        DecorationRuns runs;

        GlyphIterator it;
        l->BeginGlyphs(&it, ranges);
        for (; !it.IsFinished(); it.Advance())
        {
            const GlyphEntry& e = *it.pCurrent;
            const float a = e.GetAdvance();
            const float penBefore = penX;
            // The pen moves before any skip below, so hidden or undrawable glyphs still take up
            // their space.
            penX += a;
            float w;
            float size = 0.0f;
            Font* font = nullptr;
            if (it.pImage)
                w = it.pImage->Width;
            else
            {
                if (it.pFont != resolved)
                {
                    resolved = it.pFont;
                    face = resolved ? resolved->GetFace() : nullptr;
                    faux = resolved ? resolved->GetResolvedFlags() : 0;
                }
                font = face;
                // Producers always set a font before the first glyph; a missing one is skipped, not followed.
                assert(font);
                if (!font) continue;
                size = e.GetFontSize() * 20.0f;
                if (drawAll)
                    w = 0.0f;
                else if (e.Index == GlyphEntry::NoGlyph)
                    w = a;
                else
                {
                    RectF r;
                    // Uses the right edge of the glyph's bounds rather than its advance, so a
                    // glyph whose shape reaches past its advance is not culled too early at the
                    // left edge.
                    w = font->GetGlyphBounds(e.Index, &r).x2 * size / 1024.0f;
                }
            }
            const float x = penBefore - hs;
            if (!drawAll)
            {
                if (ViewLeft >= x + w) continue;
                // Leaves the line at the first glyph starting at or past the right edge; the runs
                // opened so far are still emitted after the loop.
                if (std::trunc(x) >= rightEdge) break;
            }
            // Set only once a glyph survives culling, so the position is that of the first drawn
            // glyph, not the line's start.
            if (needPosition)
            {
                b->SetPosition(x, baseY);
                needPosition = false;
            }
            // Clipping is requested only when a visible glyph straddles a side edge. The 40 twips
            // above and below leave vertical room, unlike the exact clip set for a cut first line.
            if (!clipSet && !(e.Flags & GlyphEntry::Flag_Invisible) && !drawAll && !fits &&
                ((x < ViewLeft && ViewLeft < x + w) || (x < ViewRight && ViewRight < x + w)))
            {
                b->Clip = {ViewLeft, ViewTop - 40.0f, ViewRight, ViewBottom + 40.0f};
                clipSet = true;
            }
            if (it.pImage)
            {
                const InlineImage* d = it.pImage;
                if (!d->pImage)
                {
                    LogMessageById(LogMessageId(0x21000), "An image in TextLayout is NULL");
                    continue;
                }
                const Matrix2x4& m = d->Mat;
                // The lengths of the matrix columns give the scale even if the image is rotated:
                // entries 3 and 4 in a column give 5.
                b->AddImage(d->pImage.GetPtr(), std::sqrt(m.M[0][0] * m.M[0][0] + m.M[1][0] * m.M[1][0]),
                            std::sqrt(m.M[0][1] * m.M[0][1] + m.M[1][1] * m.M[1][1]), d->Baseline, a);
                continue;
            }

            const uint32_t c = it.Color;
            // The builder's state has to be set before the glyph it applies to, and is sent only
            // on a change.
            if (c != lastColor) b->SetColor(c);
            if (font != lastFont || size != lastSize)
            {
                b->SetFont(font, size);
                b->AddFontRef(it.pFont);
            }

            const bool newLine = (e.Flags & GlyphEntry::Flag_NewLine) != 0;
            const uint32_t uc = it.UnderlineColor, us = it.UnderlineStyle;
            // A newline ends the underline and is not underlined itself.
            if (newLine)
                runs.EmitUnderline(b, hs, halfDescent);
            else if (uc == runs.UnderlineColor && us == runs.UnderlineStyle)
            {
                // Two glyphs with equal colour and style and advances of 100 and 120 become one
                // underline 220 long, emitted when the style changes or the line ends.
                if (uc != 0) runs.UnderlineLength += a;
            }
            else
            {
                runs.EmitUnderline(b, hs, halfDescent);
                runs.UnderlineX = penBefore;
                runs.UnderlineY = baseY;
                runs.UnderlineLength = a;
            }
            // A colour without a style draws nothing, so it is stored as "no run".
            runs.UnderlineColor = us != 0 && !newLine ? uc : 0;
            runs.UnderlineStyle = us != 0 && !newLine ? us : 0;

            const uint32_t hc = it.BackgroundColor;
            if (hc != 0 || runs.HighlightColor != 0)
            {
                const float top = baseY - baseline;
                const RectF box{penBefore, top, penBefore + a, top + lineBottom};
                // A change of colour closes the old band and opens a new one. Changing to 0 only
                // closes it, because a run of colour 0 is never emitted.
                if (hc != runs.HighlightColor)
                {
                    runs.EmitHighlight(b, hs);
                    runs.Highlight = box;
                }
                else if (hc != 0)
                {
                    // A negative advance gives a box whose x1 lies right of its x2, so both ends
                    // are compared when the band grows.
                    runs.Highlight.x1 = std::min(runs.Highlight.x1, std::min(box.x1, box.x2));
                    runs.Highlight.x2 = std::max(runs.Highlight.x2, std::max(box.x1, box.x2));
                    runs.Highlight.y1 = std::min(runs.Highlight.y1, box.y1);
                    runs.Highlight.y2 = std::max(runs.Highlight.y2, box.y2);
                }
                runs.HighlightColor = hc;
            }

            b->AddGlyph(e.Index, a, (e.Flags & GlyphEntry::Flag_Invisible) != 0,
                        (faux & ResolvedFont::Flag_FauxBold) != 0,
                        (faux & ResolvedFont::Flag_FauxItalic) != 0);
            lastColor = c;
            lastFont = font;
            lastSize = size;
        }
        // Runs still open at the end of the line are flushed here, before the next line starts
        // with fresh ones.
        runs.EmitUnderline(b, hs, halfDescent);
        runs.EmitHighlight(b, hs);
    }
    b->Params = params;
}

} // namespace Lodestone::Render::Text

/*
 * Reads a compacted font held as one block of bytes, contiguous or split into pages, and answers
 * glyph queries straight from those bytes. ReadCompactedFont gathers the tag's data, ParseHeader
 * checks the block and fills View with counts and offsets, and ApplyViewMetrics converts the
 * font's metrics to a 1024-unit em. The order matters: the lookups index the block through View
 * and rely on the checks made while parsing, so the bytes must not change afterwards. Parsing and
 * lookup are templates over a byte source, chosen by WithSource or by testing Paged.
 */
#include "fx/load/CompactFont.h"

#include "fx/load/CompactedFontBuilder.h"
#include "fx/load/FontHandle.h"
#include "fx/load/ShapeGlyphFont.h"
#include "kernel/Hash.h"

#include <cmath>

namespace Lodestone::Fx
{

// Bytes per edge, indexed by the low four bits of its first byte. Each size covers those 4 bits
// plus the packed fields: type 8 has four 5-bit fields, 24 bits or 3 bytes, and type 15 has four
// 19-bit fields, 80 bits or 10 bytes.
const uint8_t CompactEdgeSizes[16] = {2, 3, 2, 3, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8, 9, 10};

namespace
{
const uint8_t LineWidths[4] = {6, 10, 14, 18};

// Sign-extends a field by flipping its sign bit and subtracting that bit's weight. A 6-bit field
// holding 62 gives 62 ^ 32 = 30, then 30 - 32 = -2. The width must be 1 to 32 for the result to
// fit.
int32_t SignedField(unsigned __int128 bits, unsigned offset, unsigned width)
{
    const uint64_t mask = (uint64_t(1) << width) - 1;
    const uint64_t v = uint64_t(bits >> offset) & mask;
    const uint64_t sign = uint64_t(1) << (width - 1);
    return int32_t(int64_t(v ^ sign) - int64_t(sign));
}

bool IsNoGlyph(unsigned glyphIndex)
{
    // Only the low 16 bits are compared, so the marker is recognised whether a 16-bit value was
    // widened with zeros or with its sign.
    return (glyphIndex & 0xFFFFu) == Render::Font::NoGlyph;
}

// Saturated so that differences of two mapped points still fit an int.
constexpr int32_t MappedLimit = 0x3FFFFFFF;
int32_t MapCoordinate(int64_t v, float emScale, float shapeScale)
{
    const float m = float(v) * emScale * shapeScale;
    // NaN is caught first because it would fail both limit tests, and converting it to an integer
    // is undefined. Other values are cut toward zero by the final cast.
    if (!(m == m)) return 0;
    if (double(m) >= double(MappedLimit)) return MappedLimit;
    if (double(m) <= -double(MappedLimit)) return -MappedLimit;
    return int32_t(m);
}

void WriteLine(Render::GlyphShape* shape, int32_t dx, int32_t dy)
{
    // Passes on only the axis that moves. A line of no length goes out as a horizontal one of 0.
    if (dy == 0)
        shape->AppendHLine(dx);
    else if (dx == 0)
        shape->AppendVLine(dy);
    else
        shape->AppendLine(dx, dy);
}

struct GlyphBounds
{
    int XMin, YMin, XMax, YMax;
    bool IsProper() const { return XMin < XMax && YMin < YMax; }
};

template <class Source>
GlyphBounds ReadGlyphBounds(const Source& src, uint32_t recordOffset)
{
    // The box is the first four fields of a glyph record. Failed is not tested here because
    // ParseView has already walked each record that the glyph table names.
    CompactReader<Source> r(src, recordOffset);
    GlyphBounds b;
    b.XMin = r.ReadSI15();
    b.YMin = r.ReadSI15();
    b.XMax = r.ReadSI15();
    b.YMax = r.ReadSI15();
    return b;
}

// Checks every glyph record, contour and shared edge list against the block; no glyph may decode
// to more edges than the block has bytes (keeps decoding of shared lists linear in the block).
template <class Source>
class BlockValidator
{
public:
    explicit BlockValidator(const Source& src) : Src(src) {}

    bool CheckGlyph(uint32_t offset)
    {
        // Table entries may point at the same record; one that has passed is not walked again.
        if (CheckedGlyphs.Get(offset)) return true;
        CompactReader<Source> r(Src, offset);
        for (int i = 0; i < 4; ++i)
            r.ReadSI15();
        const unsigned contours = r.ReadU15();
        uint64_t total = 0;
        for (unsigned c = 0; c < contours && !r.Failed; ++c)
        {
            r.ReadSI15();
            r.ReadSI15();
            const uint32_t field = r.ReadU30();
            if (r.Failed) return false;
            uint64_t count = 0;
            // The low bit picks the form. Odd means the offset of a shared edge list, even the
            // number of edges stored inline: 9 names the list at byte 4, while 8 announces four
            // edges right here.
            if (field & 1)
            {
                if (!CheckSharedList(field >> 1, &count)) return false;
            }
            else
            {
                count = field >> 1;
                if (!SkipEdges(r, count)) return false;
            }
            // Shared edges are counted at each use: two contours naming the same 500-edge list add
            // 1000, because decoding walks that list twice.
            total += count;
            if (total > Src.Size) return false;
        }
        if (r.Failed) return false;
        CheckedGlyphs.Add(offset);
        return true;
    }

private:
    bool SkipEdges(CompactReader<Source>& r, uint64_t count)
    {
        CompactEdge e;
        for (uint64_t i = 0; i < count; ++i)
            if (!r.ReadEdge(&e)) return false;
        return true;
    }
    bool CheckSharedList(uint32_t offset, uint64_t* count)
    {
        // Remembers the edge count, so a list named by many contours is walked once. Failures need
        // no entry, as the first one rejects the whole block.
        if (const uint32_t* known = SharedLists.Get(offset))
        {
            *count = *known;
            return true;
        }
        CompactReader<Source> r(Src, offset);
        // The low bit of a list's own count field is dropped, and DecodeGlyph must do the same for
        // both to see the same edges.
        const uint32_t n = r.ReadU30() >> 1;
        if (r.Failed || !SkipEdges(r, n)) return false;
        SharedLists.Add(offset, n);
        *count = n;
        return true;
    }

    const Source& Src;
    HashSet<uint32_t> CheckedGlyphs;
    Hash<uint32_t, uint32_t> SharedLists;
};

// The block holds a zero-terminated name, 18 header bytes, glyph data, 8-byte glyph entries (code,
// advance, record offset), a kerning count and 6-byte kerning entries. With the name "Ab" the
// header starts at 3; 100 bytes of glyph data and 10 glyphs then put the glyph table at 121 and
// the kerning count at 201. Returns the end of the kerning table, or 0 with valid false.
template <class Source>
uint32_t ParseView(const Source& src, CompactFontView* view, bool* valid)
{
    *valid = false;
    if (src.Size < 15) return 0;
    uint32_t nameEnd = 0;
    while (nameEnd < src.Size && src.At(nameEnd) != 0)
        ++nameEnd;
    view->Name.Clear();
    if (view->Name.Resize(uint64_t(nameEnd) + 1))
    {
        for (uint32_t i = 0; i < nameEnd; ++i)
            view->Name[i] = char(src.At(i));
        view->Name[nameEnd] = 0;
    }
    // Cleared ahead of the checks below, so a block rejected by them leaves a view with no glyphs
    // and no kerning.
    view->GlyphCount = view->KerningCount = 0;
    view->GlyphTableOffset = view->KerningTableOffset = 0;
    const uint64_t p = uint64_t(nameEnd) + 1;
    if (nameEnd >= src.Size || p + 18 > src.Size) return 0;
    const uint32_t q = uint32_t(p);
    view->Flags = src.U16(q);
    view->NominalSize = src.U16(q + 2);
    view->Ascent = float(int16_t(src.U16(q + 4)));
    view->Descent = float(int16_t(src.U16(q + 6)));
    view->Leading = float(int16_t(src.U16(q + 8)));
    const uint32_t glyphCount = src.U32(q + 10);
    // Summed in 64 bits: a large stored length or count would wrap in 32 bits and slip past the
    // size test.
    const uint64_t g = p + 18 + src.U32(q + 14);
    if (g + 8 * uint64_t(glyphCount) > src.Size) return 0;
    CompactReader<Source> r(src, uint32_t(g + 8 * uint64_t(glyphCount)));
    const uint32_t kerningCount = r.ReadU30();
    if (r.Failed || r.Pos + 6 * uint64_t(kerningCount) > src.Size) return 0;
    BlockValidator<Source> validator(src);
    // Record offsets count from the start of the block. The counts reach the view only after each
    // record has passed.
    for (uint32_t i = 0; i < glyphCount; ++i)
        if (!validator.CheckGlyph(src.U32(uint32_t(g + 8 * uint64_t(i) + 4)))) return 0;
    view->GlyphCount = glyphCount;
    view->GlyphTableOffset = uint32_t(g);
    view->KerningCount = kerningCount;
    view->KerningTableOffset = r.Pos;
    *valid = true;
    return r.Pos + 6 * kerningCount;
}

template <class Source>
int FindGlyph(const Source& src, const CompactFontView& view, uint16_t code)
{
    // The table must ascend by character code, or the search can miss a code that is present. A
    // missing code gives -1.
    int low = 0, high = int(view.GlyphCount) - 1;
    const uint32_t g = view.GlyphTableOffset;
    while (low <= high)
    {
        const int mid = int((unsigned(low) + unsigned(high)) / 2);
        const uint16_t c = src.U16(g + 8 * uint32_t(mid));
        if (c == code) return mid;
        if (c < code)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

template <class Source>
int FindKerning(const Source& src, const CompactFontView& view, uint32_t key)
{
    // The two codes form one key with the first in the high half, so A followed by V is
    // 0x00410056, and the entries must ascend by that key. An unlisted pair gives 0, which is no
    // adjustment.
    int low = 0, high = int(view.KerningCount) - 1;
    const uint32_t k = view.KerningTableOffset;
    while (low <= high)
    {
        const int mid = int((unsigned(low) + unsigned(high)) / 2);
        const uint32_t o = k + 6 * uint32_t(mid);
        const uint32_t c = (uint32_t(src.U16(o)) << 16) | src.U16(o + 2);
        if (c == key) return int16_t(src.U16(o + 4));
        if (c < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return 0;
}

// Tracks absolute positions in font units, maps each point, and writes the difference between
// mapped points, so rounding does not build up. At a factor of 0.5, three steps of 1 map to 0, 1
// and 1, a total of 1; scaling each step alone would give 0. After a false return the shape may
// hold part of an outline.
template <class Source>
bool DecodeGlyph(const Source& src, const CompactFontView& view, unsigned glyphIndex,
                 Render::GlyphShape* shape)
{
    const uint32_t recordOffset = src.U32(view.GlyphTableOffset + 8 * glyphIndex + 4);
    CompactReader<Source> r(src, recordOffset);
    for (int i = 0; i < 4; ++i)
        r.ReadSI15();
    const unsigned contours = r.ReadU15();
    if (r.Failed) return false;
    shape->ClearPaths();
    const float emScale = 1024.0f / float(view.NominalSize);
    const float k = shape->GetScale();
    static const uint8_t pathStart[3] = {4, 0, 0};
    for (unsigned c = 0; c < contours; ++c)
    {
        const int64_t x0 = r.ReadSI15(), y0 = r.ReadSI15();
        const uint32_t field = r.ReadU30();
        if (r.Failed) return false;
        CompactReader<Source> shared(src, field >> 1);
        // Inline edges are read through r itself, which thereby ends up at the next contour. A
        // shared list gets its own reader and leaves r just behind the field, where the next
        // contour starts.
        CompactReader<Source>* edges = &r;
        uint32_t count = field >> 1;
        if (field & 1)
        {
            count = shared.ReadU30() >> 1;
            if (shared.Failed) return false;
            edges = &shared;
        }
        const int32_t mx0 = MapCoordinate(x0, emScale, k), my0 = MapCoordinate(y0, emScale, k);
        shape->AppendUInt15(1);
        shape->AppendRaw(pathStart, 3);
        shape->AppendSInt(mx0);
        shape->AppendSInt(my0);
        int64_t x = x0, y = y0;
        int32_t px = mx0, py = my0;
        CompactEdge e;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!edges->ReadEdge(&e)) return false;
            if (e.Type < CompactEdge::FirstCurve)
            {
                // The tests rely on the numbering of the types: horizontal lines, vertical lines,
                // two-axis lines, then curves. A vertical line also keeps its one value in
                // Values[0].
                if (e.Type <= CompactEdge::HLine20)
                    x += e.Values[0];
                else if (e.Type <= CompactEdge::VLine20)
                    y += e.Values[0];
                else
                {
                    x += e.Values[0];
                    y += e.Values[1];
                }
                const int32_t mx = MapCoordinate(x, emScale, k), my = MapCoordinate(y, emScale, k);
                WriteLine(shape, mx - px, my - py);
                px = mx;
                py = my;
            }
            else
            {
                // The block stores the curve's end relative to its control point, but AppendQuad
                // gets both relative to the previous end. At scale 1, stored values 3, 4, 5, -4 go
                // out as 3, 4, 8, 0.
                const int64_t cx = x + e.Values[0], cy = y + e.Values[1];
                x = cx + e.Values[2];
                y = cy + e.Values[3];
                const int32_t mcx = MapCoordinate(cx, emScale, k), mcy = MapCoordinate(cy, emScale, k);
                const int32_t mx = MapCoordinate(x, emScale, k), my = MapCoordinate(y, emScale, k);
                shape->AppendQuad(mcx - px, mcy - py, mx - px, my - py);
                px = mx;
                py = my;
            }
        }
        // Closes a contour whose edges stop short of its start. Comparing mapped points means a
        // gap lost in rounding adds no edge.
        if (px != mx0 || py != my0) WriteLine(shape, mx0 - px, my0 - py);
        shape->AppendEndPath();
    }
    // A glyph without contours ends here, so a blank one reports false just like a failed decode.
    if (shape->IsEmpty()) return false;
    shape->Finish();
    return true;
}
} // namespace

// Reads as many bytes as the size table gives for the type and checks no bounds, so the caller
// must have them all at hand. The bytes E0 FF are type 0 with the 12-bit field 0xFFE, which is -2.
void DecodeCompactEdge(const uint8_t* bytes, CompactEdge* edge)
{
    const unsigned type = bytes[0] & 15;
    const unsigned size = CompactEdgeSizes[type];
    // The longest edge has 80 bits, too many for a 64-bit word.
    unsigned __int128 bits = 0;
    for (unsigned i = 0; i < size; ++i)
        bits |= static_cast<unsigned __int128>(bytes[i]) << (8 * i);
    edge->Type = type;
    edge->Values[0] = edge->Values[1] = edge->Values[2] = edge->Values[3] = 0;
    if (type < CompactEdge::FirstLine)
        edge->Values[0] = SignedField(bits, 4, (type & 1) ? 20 : 12);
    else if (type < CompactEdge::FirstCurve)
    {
        const unsigned w = LineWidths[type - CompactEdge::FirstLine];
        edge->Values[0] = SignedField(bits, 4, w);
        edge->Values[1] = SignedField(bits, 4 + w, w);
    }
    else
    {
        const unsigned w = 5 + 2 * (type - CompactEdge::FirstCurve);
        for (unsigned i = 0; i < 4; ++i)
            edge->Values[i] = SignedField(bits, 4 + i * w, w);
    }
}

// Pages.

bool CompactFontPages::Append(const uint8_t* bytes, uint32_t count)
{
    if (uint64_t(Size) + count > UINT32_MAX) return false;
    // Rounded up to whole pages. All of them are obtained before a byte is copied, so the call
    // adds everything or nothing.
    const uint32_t pagesNeeded = uint32_t((uint64_t(Size) + count + PageMask) >> PageShift);
    const uint64_t oldPages = Pages.GetSize();
    while (Pages.GetSize() < pagesNeeded)
    {
        uint8_t* page = static_cast<uint8_t*>(Memory::AllocAutoHeap(this, PageSize));
        if (!page || !Pages.PushBack(page))
        {
            if (page) Memory::Free(page);
            // Gives back only the pages added by this call; the earlier ones hold the existing
            // data.
            while (Pages.GetSize() > oldPages)
            {
                Memory::Free(Pages[Pages.GetSize() - 1]);
                Pages.Resize(Pages.GetSize() - 1);
            }
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i, ++Size)
        Pages[Size >> PageShift][Size & PageMask] = bytes[i];
    return true;
}

bool CompactFontPages::Write(uint32_t offset, const uint8_t* bytes, uint32_t count)
{
    // Overwrites bytes already appended. A range reaching past Size is refused whole, and the
    // store does not grow.
    if (uint64_t(offset) + count > Size) return false;
    for (uint32_t i = 0; i < count; ++i)
        Pages[(offset + i) >> PageShift][(offset + i) & PageMask] = bytes[i];
    return true;
}

void CompactFontPages::Clear()
{
    for (uint64_t i = 0; i < Pages.GetSize(); ++i)
        Memory::Free(Pages[i]);
    Pages.Clear();
    Size = 0;
}

// The font.

CompactFont::CompactFont(bool paged) : Paged(paged) {}

CompactFont::~CompactFont() = default;

// Returns the bytes the font occupies, or the full size if the block is rejected. Below 15 bytes
// it returns 0 and leaves View as it was.
uint32_t CompactFont::ParseHeader(bool* valid)
{
    bool ok = false;
    const uint32_t size = WithSource([&](const auto& src) { return src.Size; });
    if (size < 15)
    {
        if (valid) *valid = false;
        return 0;
    }
    const uint32_t occupied = WithSource([&](const auto& src) { return ParseView(src, &View, &ok); });
    // Growing Bytes later may move its data and leave this pointer stale, so the bytes have to be
    // complete before parsing.
    View.pFontData = Paged ? static_cast<const void*>(&Pages) : static_cast<const void*>(Bytes.GetDataPtr());
    if (!ok)
    {
        DeclaredGlyphCount = 0;
        // A rejected block leaves a font without glyphs: code lookups give -1 and advances fall
        // back to the default width.
        View.GlyphCount = View.KerningCount = 0;
    }
    Scale = View.NominalSize ? 1024.0f / float(View.NominalSize) : 1.0f;
    if (valid) *valid = ok;
    return ok ? occupied : uint32_t(size);
}

// Needs the View that ParseHeader filled. With a nominal size of 2048 the scale is 0.5, so an
// ascent of 1900 becomes 950. A nominal size of 0 cannot be divided by; the font then gets fixed
// metrics, loses its glyphs and reports false.
bool CompactFont::ApplyViewMetrics()
{
    if (View.NominalSize == 0)
    {
        Ascent = 960.0f;
        Descent = 64.0f;
        Leading = 0.0f;
        View.GlyphCount = View.KerningCount = 0;
        DeclaredGlyphCount = 0;
        Scale = 1.0f;
        return false;
    }
    Scale = 1024.0f / float(View.NominalSize);
    Leading = View.Leading * Scale;
    Ascent = View.Ascent * Scale;
    Descent = View.Descent * Scale;
    Flags = View.Flags;
    return true;
}

int CompactFont::GetGlyphIndex(uint16_t code) const
{
    if (!Paged)
        return FindGlyph(CompactBytesSource{Bytes.GetDataPtr(), uint32_t(Bytes.GetSize())}, View, code);
    return FindGlyph(CompactPagesSource{Pages.GetPages(), Pages.GetSize()}, View, code);
}

float CompactFont::GetAdvance(unsigned glyphIndex) const
{
    if (IsNoGlyph(glyphIndex) || glyphIndex >= View.GlyphCount) return GetDefaultGlyphWidth();
    // Entries are 8 bytes with the advance 2 bytes in, so glyph 3 has its advance at byte 26 of
    // the table. The value is signed.
    const uint32_t o = View.GlyphTableOffset + 8 * glyphIndex + 2;
    const int16_t advance =
        int16_t(Paged ? CompactPagesSource{Pages.GetPages(), Pages.GetSize()}.U16(o)
                      : CompactBytesSource{Bytes.GetDataPtr(), uint32_t(Bytes.GetSize())}.U16(o));
    return float(advance) * Scale;
}

// Takes character codes, not glyph indices, and uses the low 16 bits of each. The result can be
// negative.
float CompactFont::GetKerning(unsigned firstCode, unsigned secondCode) const
{
    if (View.KerningCount == 0) return 0.0f;
    const uint32_t key = ((firstCode & 0xFFFFu) << 16) | (secondCode & 0xFFFFu);
    const int adjustment =
        Paged ? FindKerning(CompactPagesSource{Pages.GetPages(), Pages.GetSize()}, View, key)
              : FindKerning(CompactBytesSource{Bytes.GetDataPtr(), uint32_t(Bytes.GetSize())}, View, key);
    return float(adjustment) * Scale;
}

float CompactFont::GetGlyphWidth(unsigned glyphIndex) const
{
    if (IsNoGlyph(glyphIndex) || glyphIndex >= View.GlyphCount) return GetDefaultGlyphWidth();
    const GlyphBounds b =
        WithSource([&](const auto& src)
                   { return ReadGlyphBounds(src, src.U32(View.GlyphTableOffset + 8 * glyphIndex + 4)); });
    // An empty or inverted box has no usable width, so the advance stands in for it.
    // GetGlyphHeight has no such substitute and gives 0.
    if (b.IsProper()) return float(b.XMax - b.XMin) * Scale;
    return GetAdvance(glyphIndex);
}

float CompactFont::GetGlyphHeight(unsigned glyphIndex) const
{
    if (IsNoGlyph(glyphIndex) || glyphIndex >= View.GlyphCount) return GetDefaultGlyphHeight();
    const GlyphBounds b =
        WithSource([&](const auto& src)
                   { return ReadGlyphBounds(src, src.U32(View.GlyphTableOffset + 8 * glyphIndex + 4)); });
    return b.IsProper() ? float(b.YMax - b.YMin) * Scale : 0.0f;
}

Render::RectF& CompactFont::GetGlyphBounds(unsigned glyphIndex, Render::RectF* r) const
{
    if (IsNoGlyph(glyphIndex) || glyphIndex >= View.GlyphCount)
        *r = Render::RectF{0, 0, GetDefaultGlyphWidth(), GetDefaultGlyphHeight()};
    else
    {
        const GlyphBounds b =
            WithSource([&](const auto& src)
                       { return ReadGlyphBounds(src, src.U32(View.GlyphTableOffset + 8 * glyphIndex + 4)); });
        if (b.IsProper())
            *r = Render::RectF{float(b.XMin), float(b.YMin), float(b.XMax), float(b.YMax)};
        else
        {
            // Read raw from the table because the corners are scaled below; GetAdvance would apply
            // Scale a second time. At a nominal size of 2048 an advance of 1000 has to end as 500,
            // not 250.
            const float advance = float(int16_t(WithSource(
                [&](const auto& src) { return src.U16(View.GlyphTableOffset + 8 * glyphIndex + 2); })));
            *r = Render::RectF{0, 0, advance, 0};
        }
    }
    r->x1 *= Scale;
    r->y1 *= Scale;
    r->x2 *= Scale;
    r->y2 *= Scale;
    return *r;
}

bool CompactFont::DecodeGlyphShape(unsigned glyphIndex, int, Render::GlyphShape* shape) const
{
    // A nominal size of 0 is turned away because DecodeGlyph divides by it.
    if (glyphIndex >= View.GlyphCount || !shape || View.NominalSize == 0) return false;
    return WithSource([&](const auto& src) { return DecodeGlyph(src, View, glyphIndex, shape); });
}

void CompactFont::MeasureHintingHeights(Log* log)
{
    CalcHintingHeights(this, log);
}

int CompactFont::GetCharCode(unsigned glyphIndex) const
{
    if (glyphIndex >= View.GlyphCount) return -1;
    return WithSource([&](const auto& src) { return int(src.U16(View.GlyphTableOffset + 8 * glyphIndex)); });
}

String CompactFont::GetCodeRanges() const
{
    // The smaller count wins: the table has just View.GlyphCount entries, and reading beyond them
    // would take other data for codes.
    const uint32_t n = GetGlyphCount() < View.GlyphCount ? GetGlyphCount() : View.GlyphCount;
    ArrayPOD<uint16_t> codes;
    if (!codes.Resize(n)) return String();
    WithSource(
        [&](const auto& src)
        {
            for (uint32_t i = 0; i < n; ++i)
                codes[i] = src.U16(View.GlyphTableOffset + 8 * i);
            return 0;
        });
    return MakeCodeRangesText(codes.GetDataPtr(), n);
}

void ReadCompactedFont(CompactFont* font, LoadProcess* process, const TagInfo& tag)
{
    Stream* in = process->GetStream();
    process->LogParse("reading DefineCompactedFont:\n");
    // Grows with what arrives: the stated length alone reserves nothing.
    int64_t left = int64_t(tag.TagLength) - 2;
    uint8_t chunk[4096];
    ArrayLH1& bytes = font->GetBytes();
    while (left > 0)
    {
        // With 10000 bytes left, the reads are 4096, 4096 and 1808.
        const uint32_t want = left < int64_t(sizeof chunk) ? uint32_t(left) : uint32_t(sizeof chunk);
        const uint32_t got = in->ReadToBuffer(chunk, want);
        const uint64_t old = bytes.GetSize();
        if (got && bytes.Resize(old + got)) std::memcpy(bytes.GetDataPtr() + old, chunk, got);
        // A short read ends the loop, but what did arrive is still parsed, and ParseHeader decides
        // whether it makes a font.
        if (got < want)
        {
            in->LogError("Could not read tag DefineCompactedFont. Broken lfx file.");
            break;
        }
        left -= got;
    }
    // ParseHeader comes first because ApplyViewMetrics and the name in both messages depend on
    // what it read.
    font->ParseHeader();
    if (font->ApplyViewMetrics())
        process->LogParse("read font \"%s\"\n", font->GetName());
    else
        in->LogError("Invalid nominal size for DefineCompactedFont, font %s. Broken lfx file.",
                     font->GetName());
}

CompactFontWriter* FontCompactionState::CreateWriter(CompactFontPages* out) const
{
    // The writer is handed out as a plain new object, so releasing it falls to the caller. Without
    // pages to write into there is no writer.
    return out ? new Render::CompactedFontBuilder(out) : nullptr;
}

} // namespace Lodestone::Fx

// Structured line buffers through the visible layout, the record reader and the text mesh provider:
// arbitrary views, first lines, scroll offsets and flags, highlight ranges, and lines of glyph entries
// with fonts, colours and inline images (some without a picture). Every record read back lies inside
// the stream and has a known kind; the provider's layers come in draw order within the run limit and
// every mesh sends what it announced; every reference the layout took is given back.
#include "render/Font.h"
#include "render/image/RawImage.h"
#include "render/text/LineBuffer.h"
#include "render/text/TextLayout.h"
#include "render/text/TextMeshProvider.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/render/text/TextTestSupport.h"

#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// Zeros once the input is exhausted.
struct Reader
{
    // Advances towards end and never passes it, so p < end also tells the loops below whether
    // input is left.
    const uint8_t* p;
    const uint8_t* end;
    uint8_t U8() { return p < end ? *p++ : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
    int16_t I16() { return int16_t(U16()); }
};

// Simple metrics without font data: a code is its own glyph index, so any 16-bit index from the
// input is accepted.
class FuzzFont final : public Font
{
public:
    const char* GetName() const override { return "Fuzz"; }
    int GetGlyphIndex(uint16_t code) const override { return code; }
    float GetAdvance(unsigned) const override { return 512.0f; }
    float GetKerning(unsigned, unsigned) const override { return 0.0f; }
    float GetGlyphWidth(unsigned) const override { return 512.0f; }
    float GetGlyphHeight(unsigned) const override { return 1024.0f; }
    // The right edge depends on the glyph: index 0 gives -200 and index 100 gives -100, both left
    // of the left edge 0, so inverted boxes reach the layout as well as ordinary ones.
    RectF& GetGlyphBounds(unsigned g, RectF* r) const override
    {
        *r = {0, -800, float(g % 2048) - 200.0f, 200};
        return *r;
    }
    // No outlines, so meshes have to be built without any glyph shape.
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
};

// Checks that a mesh sends exactly what it announced, indices inside its vertices.
class CheckingOutput final : public VertexOutput
{
public:
    // Accepts a single fill with a vertex format, keeps a copy of what it announces and restarts
    // the running totals for this mesh.
    bool Begin(const VertexOutputFill* fills, unsigned count, const Matrix2x4&) override
    {
        if (count != 1 || !fills[0].pFormat) abort();
        Fill = fills[0];
        Vertices = Indices = 0;
        return true;
    }
    // Each batch must start where the last one ended: after 4 vertices the next first is 4. A gap,
    // an overlap or going past the announced count aborts.
    void SetVertices(unsigned, unsigned first, const void*, unsigned count) override
    {
        if (first != Vertices || first + count > Fill.VertexCount) abort();
        Vertices += count;
    }
    void SetIndices(unsigned, unsigned first, const uint16_t* ix, unsigned count) override
    {
        if (first != Indices || first + count > Fill.IndexCount) abort();
        // Checked against the announced vertex total, not the vertices sent so far, so indices may
        // arrive before their vertices.
        for (unsigned i = 0; i < count; ++i)
            if (ix[i] >= Fill.VertexCount) abort();
        Indices += count;
    }
    // The batch checks catch only too much data; too little shows up here.
    void End() override
    {
        if (Vertices != Fill.VertexCount || Indices != Fill.IndexCount) abort();
    }
    VertexOutputFill Fill;
    uint32_t Vertices = 0, Indices = 0;
};

// The layout's meshes without a HAL or glyph cache, under a matrix of the input's choosing.
void CheckMeshes(const TextLayout* layout, Reader& in)
{
    // Declared outside the inner block, so the handle and the provider are destroyed before the
    // pool they draw on.
    MatrixPool pool;
    {
        // From 1 / 32 for byte 0 up to 8 for byte 255, so the scale is never zero.
        const float scale = float(in.U8() + 1) / 32.0f;
        Matrix2x4 m(scale, 0, 0, scale * float(in.U8() % 4 + 1), float(in.I16()), float(in.I16()));
        if (in.U8() & 1) m.AppendRotation(0.5f);
        HMatrix h = pool.CreateMatrix(m);
        TextMeshProvider provider(nullptr);
        provider.CreateMeshData(nullptr, layout, h, Matrix4x4(), 1, 1, in.U8() & 3);
        if (!provider.IsBuilt()) abort();
        uint32_t lastType = 0;
        for (unsigned i = 0; i < provider.GetLayerCount(); ++i)
        {
            // Types may repeat but not go down, no layer is empty or over the limit, and its
            // entries must lie inside the provider's.
            const TextLayer& l = provider.GetLayer(i);
            if (l.Type < lastType || l.Count == 0 || l.Count > TextMeshProvider::MaxLayerEntries ||
                l.First + l.Count > provider.GetEntryCount())
                abort();
            lastType = l.Type;
            CheckingOutput out;
            MeshRequest r;
            r.Layer = i;
            provider.GetData(nullptr, r, &out, 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // Inputs under 12 or over 16384 bytes are turned away before anything is allocated for them.
    if (size < 12 || size > (1u << 14)) return 0;
    Reader in{data, data + size};
    FuzzFont* face = new FuzzFont;
    // Two font handles over one face, so font changes occur in the lines while every font record
    // must still resolve to face.
    LsTest::FakeFont fonts[2] = {LsTest::FakeFont(0, face), LsTest::FakeFont(3, face)};
    Ptr<RawImage> pixels;
    pixels.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
    Ptr<InlineImage> images[2];
    for (auto& i : images)
    {
        i.Adopt(new InlineImage);
        i->Width = 300;
    }
    // Only the second image gets a picture; the first stays without one. This is the second
    // reference counted at the end.
    images[1]->pImage = Ptr<Image>(pixels);
    {
        // The buffer, ranges and builder all end with this block, so their references are back
        // before the counts are checked.
        LineBuffer b;
        b.ViewLeft = in.I16();
        b.ViewTop = in.I16();
        // Extents are added as unsigned values, so a view can be empty but not reversed.
        b.ViewRight = b.ViewLeft + in.U16();
        b.ViewBottom = b.ViewTop + in.U16();
        b.HScrollOffset = in.I16();
        b.Flags = in.U8();
        // Read ahead of the lines but applied after them, once the line count is known.
        const uint8_t first = in.U8();
        RangeTable ranges;
        for (int n = in.U8() % 8; n > 0; --n)
        {
            RangeDesc r;
            r.Start = r.AdjustedStart = in.U8();
            r.Length = r.AdjustedLength = in.U8();
            r.Flags = in.U8();
            r.BackgroundColor = 0xFF000000u | in.U8();
            r.TextColor = 0xFF000000u | in.U8();
            r.UnderlineColor = in.U16();
            ranges.InsertWithNewId(r);
        }
        int32_t y = 0;
        uint32_t textPos = 0;
        while (in.p < in.end && b.GetLineCount() < 64)
        {
            LsTest::TestLine s;
            s.Long = in.U8() & 1;
            s.X = in.I16();
            // Lines never go upwards; a step of 0 puts two at the same height.
            y += in.U8() * 8;
            s.Y = y;
            s.Width = in.U16();
            s.Height = in.U16() % 2000;
            s.Baseline = in.U16() % 2000;
            s.Leading = int8_t(in.U8());
            s.TextPos = textPos;
            // At least 1, and up to 255 glyphs for a long line or 100 for a short one.
            const uint32_t glyphs = 1 + in.U8() % (s.Long ? 255 : 100);
            for (uint32_t g = 0; g < glyphs && in.p < in.end; ++g)
            {
                LsTest::TestGlyph e;
                e.Index = in.U16();
                e.Advance = in.I16();
                e.Size = in.U16() & 0xFFF;
                e.Chars = in.U8() & 0xF;
                const uint8_t formats = in.U8();
                // The low four bits move up by 6. For example, 0xE3 gives flags 0xC0 without a
                // highlight, the second font, a colour and an image.
                e.Flags = uint16_t((formats & 0x0F) << 6 | (formats & 0x10 ? GlyphEntry::Flag_Highlight : 0));
                // The first glyph of a line always names a font; later ones do so only with bit
                // 0x20.
                if (g == 0 || (formats & 0x20)) e.pFont = &fonts[(formats >> 7) & 1];
                if (formats & 0x40) e.Color = 0xFF000000u | in.U16(), e.HasColor = true;
                if ((formats & 0xC0) == 0xC0) e.pImage = images[e.Index & 1].GetPtr();
                // Carries the character position over to the next line; a glyph may stand for 0
                // characters.
                textPos += e.Chars;
                s.Glyphs.push_back(e);
            }
            if (!LsTest::AddLine(b, s)) break;
        }
        // The modulus lets the value equal the line count, one past the last line, and keeps it at
        // 0 for an empty buffer. With 64 lines, 200 becomes 200 % 65 = 5.
        b.SetFirstVisibleLine(first % (b.GetLineCount() + 1));
        TextLayoutBuilder builder;
        b.CreateVisibleLayout(&builder, (b.Flags & 0x80) ? &ranges : nullptr, TextLayoutParams());
        if (TextLayout* l = TextLayout::Create(builder))
        {
            TextRecord r;
            uint32_t records = 0;
            bool positioned = false, fonted = false;
            // ReadRecord returns the position after the record it read, or 0 to stop, so a
            // position equal to RecordSize is still valid.
            for (uint32_t pos = l->ReadRecord(0, &r); pos; pos = l->ReadRecord(pos, &r))
            {
                if (r.GetKind() >= TextRecord_KindCount || pos > l->RecordSize) abort();
                positioned |= r.GetKind() == TextRecord_Position;
                fonted |= r.GetKind() == TextRecord_Font;
                // A reader's pen and font are set before anything is drawn at them.
                if (r.GetKind() == TextRecord_Glyph && (!positioned || !fonted)) abort();
                if (r.GetKind() == TextRecord_Image && !positioned) abort();
                if (r.GetKind() == TextRecord_Font && r.Get<Font*>(8) != face) abort();
                ++records;
            }
            // A reader that stops at once would otherwise look the same as an empty stream.
            if (l->RecordSize && !records) abort();
            // Goes on with whatever input the lines left; once that has run out, the zeros give a
            // scale of 1 / 32 and no rotation.
            CheckMeshes(l, in);
            l->Release();
        }
    }
    // Back to the starting counts: one for each font handle, and for the pixels the local pointer
    // plus the second image.
    if (fonts[0].Refs != 1 || fonts[1].Refs != 1 || pixels->GetRefCount() != 2) abort();
    face->Release();
    return 0;
}

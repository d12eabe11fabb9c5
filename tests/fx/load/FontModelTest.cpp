// Fonts as queried by the text engine and the glyph cache: shape-glyph fonts, compact fonts over
// test blocks (both byte sources), texture glyph sets and their binding, the font resource, and the
// detachment from the glyph cache.
#include "fx/load/FontResource.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/FontTestSupport.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;

namespace
{

class FontModelTest : public KernelFixture
{
};

// Builds the text from pointer and size, so a wrong stored length or an embedded zero shows up in
// the comparison, which a plain C string comparison could miss.
std::string Text(const String& s)
{
    return std::string(s.ToCStr(), s.GetSize());
}

// A font that answers only the abstract operations, to see the base answers.
class BareFont : public Render::Font
{
public:
    const char* GetName() const override { return "bare"; }
    int GetGlyphIndex(uint16_t) const override { return -1; }
    float GetAdvance(unsigned) const override { return 0; }
    float GetKerning(unsigned, unsigned) const override { return 0; }
    float GetGlyphWidth(unsigned) const override { return 0; }
    float GetGlyphHeight(unsigned) const override { return 0; }
    // Hands back the caller's rectangle unchanged, so r must not be null.
    Render::RectF& GetGlyphBounds(unsigned, Render::RectF* r) const override { return *r; }
    GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
};

// Keeps each release notice with its record so that tests can count them. The font is being
// destroyed when it is reported, so the stored pointer may be compared but must not be followed
// afterwards.
class RecordingCacheManager : public Render::FontCacheHandleManager
{
public:
    void OnFontReleased(Render::Font* font, void* record) override
    {
        Released.push_back({font, record});
        EXPECT_EQ(font->GetFontCacheManager(), nullptr); // taken out before the manager is told
    }
    std::vector<std::pair<Render::Font*, void*>> Released;
};

TEST_F(FontModelTest, BaseAnswersOfTheAbstractFont)
{
    Ptr<BareFont> font;
    font.Adopt(new BareFont());
    RecordingGlyphShape shape;
    EXPECT_FALSE(font->HasSizedVectorGlyph(0, 12));
    EXPECT_FALSE(font->HasSizedRasterGlyph(0, 12));
    EXPECT_EQ(font->GetTextureGlyph(0), nullptr);
    EXPECT_EQ(font->GetTextureGlyphSet(), nullptr);
    EXPECT_EQ(font->GetTextureGlyphHeight(), 0.0f);
    EXPECT_FALSE(font->DecodeGlyphShape(0, 12, &shape));
    EXPECT_FALSE(font->GetSizedRasterGlyph(0, 12, nullptr));
    EXPECT_EQ(font->GetCharCode(0), -1);
    EXPECT_EQ(font->GetGlyphCount(), 0u);
    // The base class claims to have glyphs although its count is 0, so a font without glyphs has
    // to override this, as the shape-glyph font does.
    EXPECT_TRUE(font->HasGlyphs());
    EXPECT_EQ(Text(font->GetCodeRanges()), "");
    // The placeholder size is half an em wide and one em high on the 1024-unit em. The same
    // numbers return below for glyph indices that have no data.
    EXPECT_EQ(font->GetDefaultGlyphWidth(), 512.0f);
    EXPECT_EQ(font->GetDefaultGlyphHeight(), 1024.0f);
    EXPECT_EQ(font->GetLowerCaseTop(), 0);
    EXPECT_EQ(font->GetUpperCaseTop(), 0);
}

TEST_F(FontModelTest, DestructorDetachesFromTheGlyphCacheOnce)
{
    Ptr<RecordingCacheManager> manager;
    manager.Adopt(new RecordingCacheManager());
    int record = 0;
    BareFont* font = new BareFont();
    font->SetFontCacheRef(manager.GetPtr(), &record);
    // The font holds a reference to its cache manager, so the manager cannot disappear while a
    // cached font may still have to report to it. The destructor gives it back, and the count
    // returns to 1.
    EXPECT_EQ(manager->GetRefCount(), 2);
    font->Release();
    ASSERT_EQ(manager->Released.size(), 1u);
    EXPECT_EQ(manager->Released[0].second, &record);
    EXPECT_EQ(manager->GetRefCount(), 1);

    // Never cached: nothing to tell.
    BareFont* other = new BareFont();
    other->Release();
    EXPECT_EQ(manager->Released.size(), 1u);
}

TEST_F(FontModelTest, EmptyAndNamedShapeGlyphFonts)
{
    Ptr<ShapeGlyphFont> empty;
    empty.Adopt(new ShapeGlyphFont());
    // A default-constructed font has a null name and not an empty one, so callers have to check
    // before using it as a string.
    EXPECT_EQ(empty->GetName(), nullptr);
    EXPECT_EQ(empty->GetFontFlags(), 0u);
    EXPECT_EQ(empty->GetGlyphCount(), 0u);
    EXPECT_FALSE(empty->HasGlyphs());
    EXPECT_EQ(empty->GetGlyphIndex('A'), -1);
    EXPECT_EQ(Text(empty->GetCodeRanges()), "");

    char name[] = "Sans";
    Ptr<ShapeGlyphFont> named;
    named.Adopt(new ShapeGlyphFont(name, Render::Font::Bold | Render::Font::ImportPlaceholder));
    // Overwriting the buffer shows that the font copied the name; the caller's memory may be
    // reused after construction.
    name[0] = 'X';
    EXPECT_STREQ(named->GetName(), "Sans");
    // The constructor that takes a name adds HasLayout to the given flags, while the default one
    // above leaves the flags at 0.
    EXPECT_EQ(named->GetFontFlags(),
              uint32_t(Render::Font::Bold | Render::Font::ImportPlaceholder | Render::Font::HasLayout));
}

TEST_F(FontModelTest, ShapeGlyphFontWithoutCodeTableOrLayout)
{
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont());
    ASSERT_TRUE(font->ResizeGlyphs(3));
    for (uint16_t c : {uint16_t(0), uint16_t('A'), uint16_t(0xFFFF)})
        EXPECT_EQ(font->GetGlyphIndex(c), -1);
    // Three glyph slots alone do not count as having glyphs. In the next test two codes are added,
    // still without any shape, and HasGlyphs gives true.
    EXPECT_FALSE(font->HasGlyphs());
    // With no metrics table the answers are the same for existing slots, for 7 past the end and
    // for 0xFFFF. Once a table exists these cases differ, as the layout test shows.
    for (unsigned i : {0u, 2u, 7u, 0xFFFFu})
    {
        EXPECT_EQ(font->GetAdvance(i), 512.0f) << i;
        EXPECT_EQ(font->GetGlyphWidth(i), 512.0f) << i;
        EXPECT_EQ(font->GetGlyphHeight(i), 1024.0f) << i;
    }
    Render::RectF r;
    // 0xFFFF stands for no glyph and gets the default box. A slot that exists but has neither
    // shape nor layout gives an empty box instead.
    EXPECT_EQ(font->GetGlyphBounds(0xFFFF, &r), (Render::RectF{0, 0, 512, 1024}));
    EXPECT_EQ(font->GetGlyphBounds(1, &r), (Render::RectF{0, 0, 0, 0})); // no shape, no layout
    EXPECT_EQ(font->GetGlyphShape(3), nullptr);
}

TEST_F(FontModelTest, ShapeGlyphFontLayoutRecords)
{
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont());
    ASSERT_TRUE(font->ResizeGlyphs(2));
    ASSERT_TRUE(font->ResizeMetrics(2));
    font->GetMetrics(0) = GlyphMetrics{600.0f, 40, -400, 0, 200}; // width 0: the advance stands in
    // The advance is in font units, while the four box values are in twentieths. Here -20 and 60
    // give the corner (-1, 3), and 4000 by 1000 gives 200 by 50, so the bounds run from (-1, 3) to
    // (199, 53).
    font->GetMetrics(1) = GlyphMetrics{300.0f, -20, 60, 4000, 1000};
    font->AddCode('a', 0);
    font->AddCode('b', 1);

    EXPECT_EQ(font->GetGlyphWidth(0), 600.0f);
    EXPECT_EQ(font->GetGlyphWidth(1), 200.0f);
    EXPECT_EQ(font->GetGlyphHeight(1), 50.0f);
    Render::RectF r;
    // The record gives left 2, top -20 and height 10. Its width is 0, so the advance of 600 is
    // used undivided and the right edge becomes 2 + 600 = 602.
    EXPECT_EQ(font->GetGlyphBounds(0, &r), (Render::RectF{2, -20, 602, -10}));
    EXPECT_EQ(font->GetGlyphBounds(1, &r), (Render::RectF{-1, 3, 199, 53}));
    // Past a non-empty table: advance and height 0, the width falls back to that advance.
    EXPECT_EQ(font->GetAdvance(5), 0.0f);
    EXPECT_EQ(font->GetGlyphHeight(5), 0.0f);
    EXPECT_EQ(font->GetGlyphWidth(5), 0.0f);
    // The index 0xFFFF keeps its default answers even when a table exists, unlike index 5, which
    // is merely past the end and yields 0.
    EXPECT_EQ(font->GetAdvance(0xFFFF), 512.0f);
    EXPECT_EQ(font->GetGlyphHeight(0xFFFF), 1024.0f);

    EXPECT_EQ(font->GetGlyphIndex('b'), 1);
    EXPECT_EQ(font->GetCharCode(1), 'b');
    EXPECT_EQ(font->GetCharCode(9), -1);
    EXPECT_TRUE(font->HasGlyphs());
}

TEST_F(FontModelTest, RepeatedCodesAndKerningPairsKeepTheLastOne)
{
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont());
    EXPECT_EQ(font->GetKerning('A', 'V'), 0.0f);
    font->AddKerningPair('A', 'V', -10.0f);
    font->AddKerningPair('A', 'V', -20.0f);
    font->AddKerningPair('V', 'A', 5.0f);
    // Three additions leave two pairs: the second A-V replaces the first, and V-A counts
    // separately because the order of the two characters matters.
    EXPECT_EQ(font->GetKerningPairCount(), 2u);
    EXPECT_EQ(font->GetKerning('A', 'V'), -20.0f);
    EXPECT_EQ(font->GetKerning('V', 'A'), 5.0f);
    EXPECT_EQ(font->GetKerning('A', 'W'), 0.0f);

    ASSERT_TRUE(font->ResizeGlyphs(3));
    font->AddCode('a', 0);
    font->AddCode('b', 1);
    // Moves the code from glyph 0 to glyph 2. The reverse look-up has to follow, so glyph 0 is
    // left without a character, and the table still has two codes.
    font->AddCode('a', 2);
    EXPECT_EQ(font->GetCodeTable().GetSize(), 2u);
    EXPECT_EQ(font->GetGlyphIndex('a'), 2);
    EXPECT_EQ(font->GetCharCode(2), 'a');
    EXPECT_EQ(font->GetCharCode(0), -1);
    EXPECT_STREQ(font->GetCodeRanges().ToCStr(), "0x61-0x62");
}

TEST_F(FontModelTest, CodeRangesTexts)
{
    // Expands runs whose ends are both included. The 32-bit counter lets a run end at 0xFFFF; a
    // 16-bit one would wrap to 0 and the loop would not end.
    auto codes = [](std::initializer_list<std::pair<uint16_t, uint16_t>> runs)
    {
        std::vector<uint16_t> out;
        for (auto [a, b] : runs)
            for (uint32_t c = a; c <= b; ++c)
                out.push_back(uint16_t(c));
        return out;
    };
    struct Case
    {
        std::vector<uint16_t> Codes;
        const char* Expected;
    };
    // The last run is written with both ends even for a single code, so 0x20 alone becomes
    // 0x20-0x20, while single codes before it stand alone. Up to six runs are written in full;
    // with seven the text stops after the fifth and says so.
    const Case cases[] = {
        {{}, ""},
        {{0x20}, "0x20-0x20"},
        {codes({{0x61, 0x7A}, {0x41, 0x5A}}), "0x41-0x5a, 0x61-0x7a"},
        {codes({{0x20, 0x20}, {0x22, 0x22}, {0x41, 0x5A}}), "0x20, 0x22, 0x41-0x5a"},
        {codes({{0x41, 0x43}, {0x44, 0x46}}), "0x41-0x46"}, // neighbouring runs merge
        {{0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0}, "0x10, 0x30, 0x50, 0x70, 0x90 (truncated)"},
        {{0x10, 0x30, 0x50, 0x70, 0x90, 0xB0}, "0x10, 0x30, 0x50, 0x70, 0x90, 0xb0-0xb0"},
        {{0xFFFF, 0xFFFE}, "0xfffe-0xffff"}, // runs are sorted, then merged
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(MakeCodeRangesText(c.Codes.data(), c.Codes.size())), c.Expected);

    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont());
    // The codes are added out of order, c, a, b, and must still come out as one sorted run.
    font->ResizeGlyphs(3);
    font->AddCode('c', 2);
    font->AddCode('a', 0);
    font->AddCode('b', 1);
    EXPECT_EQ(Text(font->GetCodeRanges()), "0x61-0x63");
}

TEST_F(FontModelTest, TextureGlyphSetHoldsTheFontsGlyphCount)
{
    Ptr<TextureGlyphSet> set;
    // The number of glyphs is fixed at construction. SetGlyph refuses indices from 2 upwards
    // instead of growing the set, and 0xFFFFFFFF checks that the bounds test does not wrap around.
    set.Adopt(new TextureGlyphSet(2));
    EXPECT_EQ(set->NominalGlyphSize, 48);
    EXPECT_EQ(set->PadPixels, 3);
    EXPECT_EQ(set->TextureWidth, 1024);
    TextureGlyph g;
    g.ImageResourceId = 4;
    EXPECT_TRUE(set->SetGlyph(1, g));
    EXPECT_FALSE(set->SetGlyph(2, g));
    EXPECT_FALSE(set->SetGlyph(0xFFFFFFFFu, g));
    EXPECT_EQ(set->GetTextureGlyphCount(), 2u);
    EXPECT_EQ(set->GetGlyph(1).ImageResourceId, 4u);
    EXPECT_EQ(set->GetGlyph(0).ImageResourceId, 0u);
    EXPECT_EQ(set->GetGlyph(99).ImageResourceId, 0u); // the shared empty glyph

    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont());
    font->SetTextureGlyphSet(set.GetPtr());
    EXPECT_EQ(font->GetTextureGlyphHeight(), 32.0f); // 48 x 1024 / 1536
    EXPECT_NE(font->GetTextureGlyph(1), nullptr);
    // The font answers null for an index past the set, whereas the set itself answers with its
    // shared empty glyph. Callers that go through the font have to check the pointer.
    EXPECT_EQ(font->GetTextureGlyph(7), nullptr);
}

TEST_F(FontModelTest, BindingTextureGlyphsResolvesImagesOnly)
{
    Ptr<Render::Image> image;
    image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {2, 2}, 0));
    ASSERT_TRUE(image);
    Ptr<ImageResource> imageResource;
    imageResource.Adopt(new ImageResource(image.GetPtr()));

    Ptr<ShapeGlyphFont> other;
    other.Adopt(new ShapeGlyphFont());
    Ptr<FontResource> notAnImage;
    // The cast gives the null pointer a type, which selects the constructor that takes a binding.
    // This resource serves as an entry that is not an image.
    notAnImage.Adopt(new FontResource(other.GetPtr(), static_cast<ResourceBinding*>(nullptr)));

    ResourceBinding binding;
    binding.SetResourceData(0, imageResource.GetPtr(), &binding);
    binding.SetResourceData(1, notAnImage.GetPtr(), &binding);
    binding.Freeze();

    Ptr<TextureGlyphSet> set;
    set.Adopt(new TextureGlyphSet(3));
    TextureGlyph g;
    g.UvBounds = {0.5f, 0.5f, 1, 1};
    for (uint32_t i = 0; i < 3; ++i)
    {
        // The three glyphs cover the three outcomes of binding: id 0 names an image, id 1 names a
        // font resource, and id 7 lies past the entries.
        g.ImageResourceId = i == 2 ? 7 : i; // 7 lies past the binding's entries
        set->SetGlyph(i, g);
    }
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont("Textured", 0));
    font->SetTextureGlyphSet(set.GetPtr());

    Ptr<FontResource> resource;
    resource.Adopt(new FontResource(font.GetPtr(), &binding));
    EXPECT_EQ(resource->GetResourceTypeCode(), 0x200u);
    EXPECT_TRUE(resource->GetKey().IsEmpty());
    resource->BindTextureGlyphs();
    Render::Font* bound = resource->GetFont();
    // A font with a texture glyph set is replaced by a wrapper with its own bound set. The
    // original can be shared between bindings, so images must not be written into it. The wrapper
    // passes on the name and flags of the font beneath.
    ASSERT_NE(bound, font.GetPtr());
    EXPECT_STREQ(bound->GetName(), "Textured");
    EXPECT_EQ(bound->GetFontFlags(), font->GetFontFlags());

    const TextureGlyph* g0 = bound->GetTextureGlyph(0);
    ASSERT_NE(g0, nullptr);
    EXPECT_EQ(g0->GetImage(), image.GetPtr());
    // A resolved glyph holds the image directly and its id changes from 0 to BoundImageId, so it
    // is no longer taken for an entry still to be looked up. The texture coordinates are carried
    // over unchanged.
    EXPECT_EQ(g0->ImageResourceId, TextureGlyph::BoundImageId);
    EXPECT_EQ(g0->UvBounds.x1, 0.5f);
    const TextureGlyph* g1 = bound->GetTextureGlyph(1);
    EXPECT_EQ(g1->GetImage(), nullptr);
    EXPECT_EQ(g1->ImageResourceId, 1u); // names a font: keeps its id
    EXPECT_EQ(bound->GetTextureGlyph(2)->GetImage(), nullptr);
    EXPECT_EQ(bound->GetTextureGlyph(2)->ImageResourceId, 7u);
    // The font's own set is untouched; the wrapper ignores replacement.
    EXPECT_EQ(set->GetGlyph(0).GetImage(), nullptr);
    bound->SetTextureGlyphSet(nullptr);
    EXPECT_NE(bound->GetTextureGlyphSet(), nullptr);

    // Without a texture glyph set the font stays as it is.
    Ptr<FontResource> plain;
    plain.Adopt(new FontResource(other.GetPtr(), &binding));
    plain->BindTextureGlyphs();
    EXPECT_EQ(plain->GetFont(), other.GetPtr());
}

// Compact blocks.

struct NumberCase
{
    std::vector<uint8_t> Bytes;
    int Kind; // 0 U15, 1 SI15, 2 U30
    // Wide enough to hold both the unsigned 30-bit and the signed 15-bit results, so the three
    // kinds can share one table.
    int64_t Value;
};

TEST_F(FontModelTest, CompactNumberVectors)
{
    // The numbers are little-endian with their size in the low bits. The 15-bit kinds use one bit:
    // 0x03 0x01 is 0x0103 = 259, and 259 >> 1 = 129. The signed kind shifts with the sign, so
    // 0x8001 gives -16384. The 30-bit kind uses two bits: 0x0101 = 257, and 257 >> 2 = 64.
    const NumberCase cases[] = {
        {{0x04}, 0, 2},        {{0x03, 0x01}, 0, 129},    {{0xFE}, 1, -1},
        {{0xFF, 0xFF}, 1, -1}, {{0x01, 0x80}, 1, -16384}, {{0x7E}, 1, 63},
        {{0x04}, 2, 1},        {{0x01, 0x01}, 2, 64},     {{0xFF, 0xFF, 0xFF, 0xFF}, 2, (1 << 30) - 1},
    };
    for (const NumberCase& c : cases)
    {
        const CompactBytesSource src{c.Bytes.data(), uint32_t(c.Bytes.size())};
        CompactReader<CompactBytesSource> r(src, 0);
        const int64_t v = c.Kind == 0   ? int64_t(r.ReadU15())
                          : c.Kind == 1 ? int64_t(r.ReadSI15())
                                        : int64_t(r.ReadU30());
        EXPECT_EQ(v, c.Value);
        // The reader must stop exactly behind the number. Numbers follow each other without
        // separators, so one byte too many or too few would spoil everything read after it.
        EXPECT_EQ(r.Pos, c.Bytes.size());
        EXPECT_FALSE(r.Failed);
    }
    // A two-byte number cut after its first byte fails instead of reading on.
    const uint8_t cut[] = {0x03};
    const CompactBytesSource src{cut, 1};
    CompactReader<CompactBytesSource> r(src, 0);
    // The returned value is ignored because Failed alone reports the cut. Code that reads several
    // numbers has to check it before using them.
    r.ReadU15();
    EXPECT_TRUE(r.Failed);
    // The writer's numbers read back.
    for (int32_t v : {-16384, -65, -64, 0, 63, 64, 16383})
    {
        // One byte leaves seven bits for the signed value, -64 to 63, so -65 and 64 are the first
        // numbers that need two bytes. The outer values are the limits of the 15-bit range.
        std::vector<uint8_t> out;
        AppendSI15(out, v);
        const CompactBytesSource s{out.data(), uint32_t(out.size())};
        EXPECT_EQ(CompactReader<CompactBytesSource>(s, 0).ReadSI15(), v);
    }
}

TEST_F(FontModelTest, CompactEdgeRecords)
{
    struct Case
    {
        std::vector<uint8_t> Bytes;
        unsigned Type;
        std::vector<int32_t> Values;
    };
    // The low four bits are the edge type and the values follow above them. 0x14 0x08 is 0x0814:
    // type 4, then 0x081, whose lower six bits are 1 and whose upper six bits are 2. In 0xF0 0xFF
    // the type is 0 and twelve set bits give -1.
    const Case cases[] = {
        {{0x10, 0x00}, 0, {1}},
        {{0xF0, 0xFF}, 0, {-1}},
        {{0x14, 0x08}, 4, {1, 2}},
    };
    for (const Case& c : cases)
    {
        CompactEdge e;
        // The decoder gets no length, so all bytes of the edge must be present; the type in the
        // first byte decides how many are read.
        DecodeCompactEdge(c.Bytes.data(), &e);
        EXPECT_EQ(e.Type, c.Type);
        for (size_t i = 0; i < c.Values.size(); ++i)
            EXPECT_EQ(e.Values[i], c.Values[i]);
    }
    // Every type, written at the edges of its width, reads back with its size.
    const CompactEdgeLayout layouts[] = {
        CompactEdgeLayout::L(-2048, 0),       CompactEdgeLayout::L(524287, 0),
        CompactEdgeLayout::L(0, 2047),        CompactEdgeLayout::L(0, -524288),
        CompactEdgeLayout::L(-32, 31),        CompactEdgeLayout::L(511, -512),
        CompactEdgeLayout::L(8191, 1),        CompactEdgeLayout::L(-131072, 131071),
        CompactEdgeLayout::Q(15, -16, 1, 2),  CompactEdgeLayout::Q(63, 0, 0, -64),
        CompactEdgeLayout::Q(255, 1, 1, 1),   CompactEdgeLayout::Q(-1024, 1, 1, 1),
        CompactEdgeLayout::Q(4095, 1, 1, 1),  CompactEdgeLayout::Q(1, -16384, 1, 1),
        CompactEdgeLayout::Q(1, 1, 65535, 1), CompactEdgeLayout::Q(1, 1, 1, -262144),
    };
    // The layouts are listed in type order, so the position is the expected type. Each has a value
    // that does not fit a smaller type: -2048 fills the 12 bits of type 0, while 524287 needs the
    // 20 bits of type 1.
    unsigned type = 0;
    for (const CompactEdgeLayout& s : layouts)
    {
        std::vector<uint8_t> bytes;
        AppendCompactEdge(bytes, s);
        CompactEdge e;
        DecodeCompactEdge(bytes.data(), &e);
        EXPECT_EQ(e.Type, type) << type;
        EXPECT_EQ(bytes.size(), CompactEdgeSizes[type]);
        // Types 0 to 3 store a single distance, and bit 1 of the type says whether it is vertical.
        // Types 4 to 7 store the two values of a line, and types 8 to 15 the four of a curve.
        if (type < 4)
            EXPECT_EQ(e.Values[0], (type & 2) ? s.V[1] : s.V[0]);
        else
            for (int i = 0; i < (type < 8 ? 2 : 4); ++i)
                EXPECT_EQ(e.Values[i], s.V[i]) << type;
        ++type;
    }
}

// The four edges are relative and add up to zero, so the outline ends where it began and decoding
// appends no closing edge. The first edge runs by w, the second by h, and the last two return.
CompactGlyphLayout Box(uint16_t code, int16_t advance, int32_t x, int32_t y, int32_t w, int32_t h)
{
    CompactGlyphLayout g;
    g.Code = code;
    g.Advance = advance;
    g.Contours.push_back({x,
                          y,
                          {CompactEdgeLayout::L(w, 0), CompactEdgeLayout::L(0, h),
                           CompactEdgeLayout::L(-w, 0), CompactEdgeLayout::L(0, -h)}});
    return g;
}

CompactFontLayout ThreeGlyphFont(uint16_t nominal = 1024)
{
    CompactFontLayout s;
    s.Name = "Three";
    s.Flags = Render::Font::Bold | Render::Font::HasLayout;
    s.NominalSize = nominal;
    s.Ascent = 900;
    s.Descent = 250;
    s.Leading = 40;
    // The glyphs and the kerning pairs are deliberately out of order. The built block is sorted by
    // code, so b, listed first, ends up as glyph 2, and the tests must use the sorted indices.
    s.Glyphs = {Box('b', 1200, 10, -700, 500, 700), Box('a', 600, 0, -500, 400, 500)};
    CompactGlyphLayout flat; // no contours; bounds absent
    flat.Code = ' ';
    flat.Advance = 300;
    s.Glyphs.push_back(flat);
    s.Kerning = {{'a', 'b', -40}, {'b', 'a', 20}, {'a', 'a', 8}};
    return s;
}

TEST_F(FontModelTest, CompactFontQueries)
{
    // The same block is read once from contiguous memory and once from pages. Each query has to
    // give the same answer for both sources.
    for (bool paged : {false, true})
    {
        SCOPED_TRACE(paged);
        const std::vector<uint8_t> block = BuildCompactBlock(ThreeGlyphFont());
        Ptr<CompactFont> font = MakeCompactFont(block, paged);
        EXPECT_EQ(font->ParseHeader(), block.size()); // the bytes the font occupies
        EXPECT_STREQ(font->GetName(), "Three");
        EXPECT_EQ(font->GetFontFlags(), uint32_t(Render::Font::Bold | Render::Font::HasLayout));
        EXPECT_EQ(font->GetAscent(), 900.0f);
        EXPECT_EQ(font->GetDescent(), 250.0f);
        EXPECT_EQ(font->GetLeading(), 40.0f);
        // The paged font is told its glyph count separately, and this happens before the glyph
        // queries below.
        if (paged) font->SetDeclaredGlyphCount(3);
        EXPECT_EQ(font->GetGlyphCount(), 3u);
        EXPECT_TRUE(font->HasGlyphs());
        // The table is sorted by code: ' ', 'a', 'b'.
        EXPECT_EQ(font->GetGlyphIndex(' '), 0);
        EXPECT_EQ(font->GetGlyphIndex('a'), 1);
        EXPECT_EQ(font->GetGlyphIndex('b'), 2);
        EXPECT_EQ(font->GetGlyphIndex('c'), -1);
        EXPECT_EQ(font->GetGlyphIndex(0), -1);
        EXPECT_EQ(font->GetCharCode(2), 'b');
        EXPECT_EQ(font->GetCharCode(3), -1);
        EXPECT_EQ(font->GetAdvance(2), 1200.0f);
        // Index 3 is one past the last glyph. It has no character, and its advance is the
        // placeholder width of 512.
        EXPECT_EQ(font->GetAdvance(3), 512.0f);
        EXPECT_EQ(font->GetGlyphWidth(1), 400.0f);
        EXPECT_EQ(font->GetGlyphHeight(1), 500.0f);
        EXPECT_EQ(font->GetKerning('a', 'b'), -40.0f);
        EXPECT_EQ(font->GetKerning('b', 'a'), 20.0f);
        EXPECT_EQ(font->GetKerning('a', 'a'), 8.0f);
        EXPECT_EQ(font->GetKerning('b', 'b'), 0.0f);
        Render::RectF r;
        // Glyph 2 is the box starting at (10, -700) with size 500 by 700, which gives the corners
        // (10, -700) and (510, 0).
        EXPECT_EQ(font->GetGlyphBounds(2, &r), (Render::RectF{10, -700, 510, 0}));
        // Absent bounds: (0, 0, advance, 0); height 0; the width is the advance.
        EXPECT_EQ(font->GetGlyphBounds(0, &r), (Render::RectF{0, 0, 300, 0}));
        EXPECT_EQ(font->GetGlyphHeight(0), 0.0f);
        EXPECT_EQ(font->GetGlyphWidth(0), 300.0f);
        EXPECT_EQ(font->GetGlyphShape(0), nullptr);
        EXPECT_EQ(Text(font->GetCodeRanges()), "0x20, 0x61-0x62");
    }
}

// Metrics are scaled to a 1024-unit em, here by 1024 / 2048 = 0.5. An advance of 1200 becomes 600,
// and the kerning of -40 becomes -20.
TEST_F(FontModelTest, NominalSize2048HalvesEveryMetric)
{
    Ptr<CompactFont> font = MakeCompactFont(BuildCompactBlock(ThreeGlyphFont(2048)));
    EXPECT_EQ(font->GetAdvance(2), 600.0f);
    EXPECT_EQ(font->GetAscent(), 450.0f);
    EXPECT_EQ(font->GetKerning('a', 'b'), -20.0f);
    EXPECT_EQ(font->GetGlyphWidth(2), 250.0f);
    Render::RectF r;
    // The default box goes through the same scaling, so 512 by 1024 becomes 256 by 512, both for
    // 0xFFFF and for an index past the table. The separate width and height queries below return
    // their defaults unscaled.
    EXPECT_EQ(font->GetGlyphBounds(0xFFFF, &r), (Render::RectF{0, 0, 256, 512}));
    EXPECT_EQ(font->GetGlyphBounds(17, &r), (Render::RectF{0, 0, 256, 512}));
    EXPECT_EQ(font->GetGlyphBounds(0, &r), (Render::RectF{0, 0, 150, 0}));
    EXPECT_EQ(font->GetGlyphWidth(0xFFFF), 512.0f);
    EXPECT_EQ(font->GetGlyphHeight(0xFFFF), 1024.0f);
}

TEST_F(FontModelTest, DecodingOutlines)
{
    CompactFontLayout s;
    s.NominalSize = 2048;
    CompactGlyphLayout open; // ends away from its start: exactly one closing edge
    open.Code = 'o';
    // The edges add up to 400 - 100 - 100 + 1 = 201 across and 200 + 100 - 100 + 1 = 201 down, so
    // the decoder must add one line of (-201, -201) to return to the start.
    open.Contours.push_back({100,
                             200,
                             {CompactEdgeLayout::L(400, 0), CompactEdgeLayout::L(0, 200),
                              CompactEdgeLayout::Q(-100, 100, -100, -100), CompactEdgeLayout::L(1, 1)}});
    CompactGlyphLayout empty;
    empty.Code = 'e';
    s.Glyphs = {open, empty, Box('x', 500, 0, 0, 200, 100)};
    Ptr<CompactFont> font = MakeCompactFont(BuildCompactBlock(s));

    RecordingGlyphShape shape(2.0f); // em mapping halves, the shape's scale doubles
    ASSERT_TRUE(font->DecodeGlyphShape(uint32_t(font->GetGlyphIndex('o')), 24, &shape));
    // The factor 0.5 from the em and the shape's 2 cancel, so the stored numbers appear unchanged.
    // The curve stores its end relative to its control point, but the shape receives both relative
    // to the current point: -100 - 100 = -200 and 100 - 100 = 0.
    EXPECT_EQ(shape.Text(), "S 100; S 200; H 400; V 200; Q -100 100 -200 0; L 1 1; L -201 -201; end");
    // Two calls precede the start point of the path. Text leaves them out, so they are checked
    // here through the raw list of calls.
    EXPECT_EQ(shape.Calls[0], "U15 1");
    EXPECT_EQ(shape.Calls[1], "raw 4 0 0");
    EXPECT_EQ(shape.Finished, 1u);

    RecordingGlyphShape closed;
    ASSERT_TRUE(font->DecodeGlyphShape(uint32_t(font->GetGlyphIndex('x')), 24, &closed));
    EXPECT_EQ(closed.Text(),
              "S 0; S 0; H 100; V 50; H -100; V -50; end"); // back at the start: no closing edge

    RecordingGlyphShape none;
    // A glyph that exists but has no contours fails after the shape was cleared, so the caller is
    // not left with an earlier outline. An index outside the table, tested below, is rejected
    // before the shape is touched.
    EXPECT_FALSE(font->DecodeGlyphShape(uint32_t(font->GetGlyphIndex('e')), 24, &none));
    EXPECT_EQ(none.Cleared, 1u);
    EXPECT_EQ(none.Finished, 0u);

    RecordingGlyphShape untouched;
    EXPECT_FALSE(font->DecodeGlyphShape(3, 24, &untouched));
    EXPECT_FALSE(font->DecodeGlyphShape(0xFFFF, 24, &untouched));
    EXPECT_EQ(untouched.Cleared, 0u);
}

TEST_F(FontModelTest, SharedEdgeListsDecodeLikeTheirCopies)
{
    CompactFontLayout s;
    CompactGlyphLayout g = Box('g', 500, 0, 0, 100, 100);
    // The edge list equals the first contour's, and glyph h has the same edges too. The start
    // points differ, so sharing must apply to the edges alone.
    g.Contours.push_back({300, 0, g.Contours[0].Edges}); // same edges, elsewhere
    CompactGlyphLayout h = Box('h', 500, 50, 50, 100, 100);
    s.Glyphs = {g, h};
    s.ShareContours = true;
    const std::vector<uint8_t> shared = BuildCompactBlock(s);
    s.ShareContours = false;
    const std::vector<uint8_t> plain = BuildCompactBlock(s);
    // The smaller size proves that the builder really shared the lists; otherwise the comparison
    // below would run on two equal blocks and show nothing.
    ASSERT_LT(shared.size(), plain.size());

    Ptr<CompactFont> a = MakeCompactFont(shared), b = MakeCompactFont(plain);
    for (unsigned i = 0; i < 2; ++i)
    {
        RecordingGlyphShape sa, sb;
        ASSERT_TRUE(a->DecodeGlyphShape(i, 0, &sa));
        ASSERT_TRUE(b->DecodeGlyphShape(i, 0, &sb));
        EXPECT_EQ(sa.Calls, sb.Calls);
        EXPECT_EQ(sa.Paths, i == 0 ? 2u : 1u);
    }
    // The second contour of 'g' refers back to the first one's edge field (bit 0 set).
    CompactBlockLayout layout;
    s.ShareContours = true;
    BuildCompactBlock(s, &layout);
    RecordingGlyphShape sg;
    a->DecodeGlyphShape(0, 0, &sg);
    EXPECT_EQ(sg.Text(),
              "S 0; S 0; H 100; V 100; H -100; V -100; end; S 300; S 0; H 100; V 100; H -100; V -100; end");
}

TEST_F(FontModelTest, MappedCoordinatesSaturate)
{
    CompactFontLayout s;
    s.Glyphs = {Box('a', 500, -16000, 16000, 200, 100)};
    Ptr<CompactFont> font = MakeCompactFont(BuildCompactBlock(s));
    // The scale pushes the start point far beyond the integer range. Both directions have to stop
    // at 1073741823, which is 2^30 - 1, instead of overflowing in the conversion.
    RecordingGlyphShape shape(1e12f);
    ASSERT_TRUE(font->DecodeGlyphShape(0, 0, &shape));
    EXPECT_EQ(shape.Calls[2], "S -1073741823");
    EXPECT_EQ(shape.Calls[3], "S 1073741823");
}

TEST_F(FontModelTest, ShortOrHostileBlocksGiveFontsWithoutGlyphs)
{
    // Under 15 bytes: nothing parsed.
    Ptr<CompactFont> tiny = MakeCompactFont({'a', 0, 1, 2});
    EXPECT_EQ(tiny->GetView().NominalSize, 0u);
    // A font that could not be parsed still reports usable line metrics: 960 above and 64 below
    // the baseline make up one em of 1024.
    EXPECT_EQ(tiny->GetAscent(), 960.0f);
    EXPECT_EQ(tiny->GetDescent(), 64.0f);
    EXPECT_FALSE(tiny->HasGlyphs());

    CompactBlockLayout layout;
    const std::vector<uint8_t> good = BuildCompactBlock(ThreeGlyphFont(), &layout);
    // Copies the good block and overwrites bytes in place, so the size and all other fields stay
    // as they were and each case breaks one field. The new bytes must fit within the block, as the
    // copy does not grow it.
    auto patched = [&](uint32_t at, std::vector<uint8_t> bytes)
    {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        return b;
    };
    auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    CompactFontLayout unterminated = ThreeGlyphFont();
    unterminated.Name = "NoEnd";
    unterminated.NoNameTerminator = true;
    struct Case
    {
        const char* What;
        std::vector<uint8_t> Block;
    };
    const Case cases[] = {
        {"glyph count past the block", patched(layout.GlyphCountAt, u32(0x10000000))},
        {"glyph data size past the block", patched(layout.GlyphDataSizeAt, u32(0xFFFFFFF0u))},
        {"record offset past the block", patched(layout.GlyphTable + 4, u32(uint32_t(good.size()) + 3))},
        {"kerning count past the block", patched(layout.KerningCountAt, {0xFF})},
        {"cut inside the glyph table",
         std::vector<uint8_t>(good.begin(), good.begin() + layout.GlyphTable + 5)},
        {"contour count past the block", patched(layout.GlyphRecords[0] + 4, {0xFF, 0x7F})},
        {"unterminated name",
         [&]
         {
             auto b = BuildCompactBlock(unterminated);
             b.resize(7);
             return b;
         }()},
    };
    // A damaged block must leave a font that behaves as if it had no tables: codes are not found,
    // kerning is 0, the advance is the default and decoding fails.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Ptr<CompactFont> font = MakeCompactFont(c.Block);
        EXPECT_FALSE(font->HasGlyphs());
        EXPECT_EQ(font->GetGlyphIndex('a'), -1);
        EXPECT_EQ(font->GetKerning('a', 'b'), 0.0f);
        EXPECT_EQ(font->GetAdvance(0), 512.0f);
        RecordingGlyphShape shape;
        EXPECT_FALSE(font->DecodeGlyphShape(0, 0, &shape));
        SweepFontQueries(*font, false);
    }
    // A contour whose shared edge list lies past the block.
    CompactFontLayout s;
    s.Glyphs = {Box('a', 500, 0, 0, 10, 10)};
    CompactBlockLayout l2;
    std::vector<uint8_t> b = BuildCompactBlock(s, &l2);
    const uint32_t edgeField = l2.GlyphRecords[0] + 4 + 1 + 2; // bounds, count, start point
    // Confirms that the computed offset hits the edge field. The count is stored above the sharing
    // bit, and the two size bits of the number lie below that, so four inline edges give 4 << 1 <<
    // 2 = 32.
    ASSERT_EQ(b[edgeField], 4u << 3);                          // four inline edges
    std::vector<uint8_t> field;
    // Bit 0 marks a reference to a shared list, and the rest is its offset, here 100 bytes past
    // the end of the block.
    AppendU30(field, ((uint32_t(b.size()) + 100) << 1) | 1);
    b.erase(b.begin() + edgeField);
    b.insert(b.begin() + edgeField, field.begin(), field.end());
    // The new field is longer than the single byte it replaces, so the stored data size grows by
    // the difference. Otherwise the block could be rejected for a wrong size before the bad
    // reference is reached. Changing the low byte suffices while the sum stays below 256.
    b[l2.GlyphDataSizeAt] = uint8_t(b[l2.GlyphDataSizeAt] + field.size() - 1);
    Ptr<CompactFont> font = MakeCompactFont(b);
    EXPECT_FALSE(font->HasGlyphs());
    RecordingGlyphShape shape;
    EXPECT_FALSE(font->DecodeGlyphShape(0, 0, &shape));
}

TEST_F(FontModelTest, PagedBlocksAcrossPageBoundaries)
{
    CompactFontLayout s;
    for (uint16_t c = 0; c < 600; ++c)
        s.Glyphs.push_back(Box(uint16_t(0x100 + c * 3), int16_t(c), c, -c, 10 + c % 7, 20 + c % 5));
    for (uint16_t c = 0; c < 50; ++c)
        s.Kerning.push_back({uint16_t(0x100 + c * 3), uint16_t(0x103 + c * 3), int16_t(-c)});
    const std::vector<uint8_t> block = BuildCompactBlock(s);
    // Makes sure the block spans more than three pages, so that tables and glyph records are read
    // across page boundaries. A smaller block could pass without testing that.
    ASSERT_GT(block.size(), 3u * CompactFontPages::PageSize);
    Ptr<CompactFont> flat = MakeCompactFont(block), paged = MakeCompactFont(block, true);
    paged->SetDeclaredGlyphCount(600);
    EXPECT_EQ(paged->GetPages().GetSize(), block.size());
    // Codes lie three apart, so the sorted index i belongs to 0x100 + 3 * i and the advance equals
    // i. The first 50 glyphs also kern with their successor by -i; the later ones have no pair,
    // and both fonts must then agree on that as well.
    for (unsigned i = 0; i < 600; ++i)
    {
        const uint16_t code = uint16_t(0x100 + i * 3);
        ASSERT_EQ(paged->GetGlyphIndex(code), int(i));
        ASSERT_EQ(flat->GetGlyphIndex(code), int(i));
        ASSERT_EQ(paged->GetAdvance(i), float(i));
        ASSERT_EQ(paged->GetGlyphWidth(i), flat->GetGlyphWidth(i));
        ASSERT_EQ(paged->GetKerning(code, code + 3), flat->GetKerning(code, code + 3));
        RecordingGlyphShape a, b;
        ASSERT_TRUE(paged->DecodeGlyphShape(i, 0, &a));
        ASSERT_TRUE(flat->DecodeGlyphShape(i, 0, &b));
        // Compares every recorded call and not just the text, so a byte misread at a page boundary
        // shows up in the values or in the order of the calls.
        ASSERT_EQ(a.Calls, b.Calls);
    }
    EXPECT_EQ(Text(paged->GetCodeRanges()), Text(flat->GetCodeRanges()));
}

} // namespace

// Shape style tables, compact shape records and their walker, shape definitions and the shape loader,
// over writer-made movies.
#include "render/image/RawImage.h"
#include "tests/fx/load/ShapeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;
using Render::FillStyleType;
using Render::StrokeStyleType;
using R = LsTest::ShapeRecordLayout;

namespace
{

// Scale from gradient space to texture space. The format's gradient square runs from -16384 to
// 16384, so multiplying by 1/32768 and adding 0.5 takes it to 0..1.
constexpr float K = 1.0f / 32768.0f;

// A closed 100-twip square filled with style 1 on its right side.
std::vector<ShapeRecordLayout> Square(uint32_t fill = 1)
{
    // LineTo takes deltas, not positions. The four add up to zero, which closes the square at its
    // start, while DumpShape prints absolute points.
    return {R::Style(std::pair{0, 0}, std::nullopt, fill), R::LineTo(100, 0), R::LineTo(0, 100),
            R::LineTo(-100, 0), R::LineTo(0, -100)};
}

// Builds small movies in memory and hands out the parsed shape. Data keeps the loaded movie, so
// pointers obtained from it last only until the next load replaces it.
class ShapeRecordsTest : public ShapeLoadFixture
{
protected:
    // Loads one DefineShape (id 1) and answers its data; null when none was registered.
    StyledShapeData* LoadShape(uint32_t tagCode, const ShapeLayout& s,
                               const std::vector<uint8_t>& before = {})
    {
        SwfWriter w;
        // These bytes precede the shape tag, so an import or hook in them has taken effect by the
        // time the shape's styles are read.
        w.Raw(before);
        DefineShape(w, tagCode, 1, s);
        Data = Load(w.Data);
        ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
        return def ? static_cast<StyledShapeData*>(def->GetShape()) : nullptr;
    }
    // An import gives id 5 a binding index (0).
    static std::vector<uint8_t> ImportId5()
    {
        SwfWriter w;
        w.ImportAssets("lib.swf", {{5, "picture"}});
        return w.Data;
    }
};

// A wrong count width would shift every later byte, so each case also walks the records that
// follow the tables.
TEST_F(ShapeRecordsTest, CountEscapesByTag)
{
    struct Case
    {
        const char* Name;
        uint32_t Tag;
        size_t Fills, Lines;
    };
    // In DefineShape a fill count byte of 255 is the count itself. From DefineShape2 on it
    // announces a 16-bit count, and the line table uses that escape in every case here.
    const Case cases[] = {
        {"DefineShape fill byte 255 is 255 entries", 2, 255, 1},
        {"DefineShape2 escapes to a 16-bit count", 22, 300, 0},
        {"the line escape holds in DefineShape", 2, 1, 300},
        {"empty tables", 32, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ShapeLayout s;
        // The low bits of the colour carry the zero-based position, which lets a single entry be
        // identified after loading.
        for (size_t i = 0; i < c.Fills; ++i)
            s.Fills.push_back(Solid(0xFF000000u | uint32_t(i)));
        s.Lines.resize(c.Lines);
        // Without fills the path must name style 0, and the expected dump follows suit.
        s.Records = Square(c.Fills ? 1 : 0);
        StyledShapeData* shape = LoadShape(c.Tag, s);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->GetFillStyleCount(), c.Fills);
        EXPECT_EQ(shape->GetStrokeStyleCount(), c.Lines);
        // The records after the tables still read: the tables consumed exactly their bytes.
        EXPECT_EQ(DumpShape(*shape),
                  std::string("(1) 0 ") + (c.Fills ? "1" : "0") + " 0 @0,0 L 100,0 L 100,100 L 0,100 L 0,0;");
        // Style indices start at 1, so style 255 is entry 254, coloured 0xFE. A table read one
        // entry short or shifted would fail here.
        if (c.Fills == 255)
        {
            FillStyleType f;
            shape->GetFillStyle(255, &f);
            EXPECT_EQ(f.Color, 0xFF0000FEu);
        }
    }
}

// Loads one shape holding all five gradient types, so a type that read too many or too few bytes
// would also spoil the styles after it.
TEST_F(ShapeRecordsTest, GradientFills)
{
    struct Case
    {
        uint8_t Type;
        uint32_t GradientType;
        float Row1Offset;
    };
    // 0x11 and 0x14 read as linear; only exactly 0x10 keeps a zero y offset.
    const Case cases[] = {
        {0x10, 0, 0.0f}, {0x11, 0, 0.5f}, {0x14, 0, 0.5f}, {0x12, 1, 0.5f}, {0x13, 2, 0.5f}};
    ShapeLayout s;
    for (const Case& c : cases)
    {
        FillStyleLayout f;
        f.Type = c.Type;
        // Spread 2 in the upper two bits and interpolation 1 in the lower two; both are checked
        // separately below.
        f.SpreadInterpolation = (2 << 2) | 1;
        f.Records = {{0, 0xFFFF0000}, {255, 0x800000FF}};
        // Signed 8.8 fixed point: 0xFF80 is -128, and -128 / 256 = -0.5. Only the focal type 0x13
        // is expected to report it; the others keep 0.
        f.Focal = int16_t(0xFF80);
        s.Fills.push_back(f);
    }
    StyledShapeData* shape = LoadShape(32, s);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->GetFillStyleCount(), 5u);
    for (unsigned i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        FillStyleType f;
        shape->GetFillStyle(i + 1, &f);
        ASSERT_TRUE(f.pFill && f.pFill->pGradient);
        const Render::GradientData& g = *f.pFill->pGradient;
        EXPECT_EQ(g.Type, cases[i].GradientType);
        EXPECT_EQ(g.Spread, 2u);
        EXPECT_EQ(g.Interpolation, 1u);
        ASSERT_EQ(g.GetRecordCount(), 2);
        EXPECT_EQ(g.At(1).Ratio, 255);
        EXPECT_EQ(g.At(1).ColorV.ToColor32(), 0x800000FFu);
        EXPECT_EQ(g.FocalPoint, cases[i].Type == 0x13 ? -0.5f : 0.0f);
        // The x offset is 0.5 for every type; only the y offset depends on the case.
        const Render::Matrix2x4 expected({K, 0, 0, 0.5f}, {0, K, 0, cases[i].Row1Offset});
        EXPECT_EQ(f.pFill->ImageMatrix, expected);
        EXPECT_EQ(f.Color, 0u); // not written by gradients
    }
    // Gradients need no image, so neither the image flag nor the waiting flag may be set.
    EXPECT_EQ(shape->GetFlags() & (ShapeDataBase::Flag_UsesImages | ShapeDataBase::Flag_WaitsForBinding), 0);
}

// Covers the bitmap fill types, bitmap ids that lead to no image, and unknown types. The warning
// for a missing image is expected in the global log, so a recorder is installed there before
// loading.
TEST_F(ShapeRecordsTest, BitmapFillsAndTypesThatReadNothing)
{
    Ptr<RecordingLog> global;
    global.Adopt(new RecordingLog());
    Log::SetGlobalLog(global.GetPtr());
    struct Case
    {
        uint8_t Type;
        uint16_t Id;
        bool HasFill;
        uint8_t Wrap, Sample;
        uint32_t Color;
        uint32_t Binding;
    };
    // For 0x40 to 0x43 the low bit selects Wrap, and Sample is 1 for the first pair and 0 for the
    // second. 0x44 and 0x60 are still read as bitmaps, with both at 0. A fill without an image
    // falls back to the plain colour.
    const Case cases[] = {
        {0x40, 5, true, 0, 1, 0xFFA7DD39, 0},
        {0x41, 5, true, 1, 1, 0xFFA7DD39, 0},
        {0x42, 5, true, 0, 0, 0xFFA7DD39, 0},
        {0x43, 5, true, 1, 0, 0xFFA7DD39, 0},
        {0x44, 5, true, 0, 0, 0xFFA7DD39, 0},
        {0x60, 5, true, 0, 0, 0xFFA7DD39, 0},
        {0x41, 0xFFFF, false, 0, 0, 0xFFA7DD39, 0}, // no bitmap: solid, silent
        {0x41, 7, false, 0, 0, 0xFFA7DD39, 0},      // missing: solid, with the warning
        {0x01, 0, false, 0, 0, 0, 0},               // the type byte only
        {0x20, 0, false, 0, 0, 0, 0},
        {0x00, 0, false, 0, 0, 0xFF123456, 0}, // still in step after the two above
    };
    ShapeLayout s;
    for (const Case& c : cases)
    {
        FillStyleLayout f;
        f.Type = c.Type;
        f.BitmapId = c.Id;
        f.Color = c.Color;
        f.Matrix.HasScale = true;
        // 20 in 16.16 fixed point. The tag's matrix goes from image pixels to twips and
        // ImageMatrix goes the other way, so 1/20 = 0.05 is expected below.
        f.Matrix.ScaleX = f.Matrix.ScaleY = 20 << 16;
        s.Fills.push_back(f);
    }
    // The import must come first: it is what makes id 5 known, with an image still to be bound at
    // index 0.
    StyledShapeData* shape = LoadShape(32, s, ImportId5());
    ASSERT_NE(shape, nullptr);
    for (unsigned i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        FillStyleType f;
        shape->GetFillStyle(i + 1, &f);
        EXPECT_EQ(bool(f.pFill), cases[i].HasFill);
        EXPECT_EQ(f.Color, cases[i].Color);
        if (!f.pFill) continue;
        EXPECT_EQ(f.pFill->WrapMode, cases[i].Wrap);
        EXPECT_EQ(f.pFill->SampleMode, cases[i].Sample);
        EXPECT_EQ(f.pFill->BindingIndex, cases[i].Binding);
        EXPECT_NEAR(f.pFill->ImageMatrix.M[0][0], 0.05f, 1e-7f);
        EXPECT_NEAR(f.pFill->ImageMatrix.M[1][1], 0.05f, 1e-7f);
    }
    // Both bits are set because the imported image is not there yet. ImageResourceByPointer, where
    // the image is already present, expects 0x01 alone.
    EXPECT_EQ(shape->GetFlags() & 0x05, 0x05);
    const std::vector<RecordingLog::Message> warnings = global->Take();
    // Taken down before the assert below, which leaves the test on failure and would otherwise
    // keep the recorder installed for later tests.
    Log::SetGlobalLog(nullptr);
    // Exactly one message: id 7 warns once, and id 0xFFFF, which means no bitmap, stays silent.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Id, 0x21000u);
    EXPECT_EQ(warnings[0].Text, "An image with resource id 7 is not found in resource table.");
}

// Checks how the flag word of a line style is carried over, when a miter factor is read, and where
// the colour comes from when the line has a fill.
TEST_F(ShapeRecordsTest, LineStyles)
{
    struct Case
    {
        uint32_t Tag;
        uint16_t Flags, Miter;
        uint32_t StrokeFlags;
        float MiterLimit;
        uint32_t Color;
    };
    FillStyleLayout gradient;
    gradient.Type = 0x10;
    gradient.Records = {{0, 0xFF00FF00}, {255, 0xFF0000FF}};
    FillStyleLayout emptyGradient;
    emptyGradient.Type = 0x10;
    // The miter factor is 8.8 fixed point: 0x0180 = 384 / 256 = 1.5. Joins without a factor report
    // 3.0. In the fifth case 0x06C0 loses bit 0x0400 and becomes 0x2C0.
    const Case cases[] = {
        {83, 0x0010, 0, 0x010, 3.0f, 0xFF112233},      // bevel: no factor
        {83, 0x0020, 0x0180, 0x020, 1.5f, 0xFF112233}, // miter 1.5
        {83, 0x0030, 0x0200, 0x030, 2.0f, 0xFF112233}, // the undefined join reads a factor too
        {83, 0x0007, 0, 0x007, 3.0f, 0xFF112233},      // hinting and both no-scale bits
        {83, 0x06C0, 0, 0x2C0, 3.0f, 0xFF112233},      // no-close dropped, caps kept
        {83, 0x0008, 0, 0x008, 3.0f, 0xFF00FF00},      // gradient line: first record's colour
        {83, 0x0008, 0, 0x008, 3.0f, 0},               // no records: the fill's (unwritten) colour
        {22, 0, 0, 0, 3.0f, 0xFF112233},               // RGB, alpha 255
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        ShapeLayout s;
        LineStyleLayout l = Line(40, 0xFF112233, c.Flags, c.Miter);
        // Flag 0x08 says that a fill follows. The two cases with this flag differ only in the
        // expected colour, and a colour of 0 picks the gradient without records.
        if (c.Flags & 0x08) l.Fill = c.Color ? gradient : emptyGradient;
        s.Lines.push_back(l);
        StyledShapeData* shape = LoadShape(c.Tag, s);
        ASSERT_NE(shape, nullptr);
        StrokeStyleType st;
        shape->GetStrokeStyle(1, &st);
        EXPECT_EQ(st.Width, 40.0f);
        EXPECT_EQ(st.WidthScale, 0.05f);
        EXPECT_EQ(st.Flags, c.StrokeFlags);
        EXPECT_EQ(st.MiterLimit, c.MiterLimit);
        EXPECT_EQ(st.Color, c.Color);
        // The fill is present even for the gradient without records; only the colour is 0 there.
        EXPECT_EQ(bool(st.pFill), (c.Flags & 0x08) != 0);
    }
}

// With one fill and one line, index 1 is the only valid one. The getters must answer an empty
// style for others instead of reading outside the table.
TEST_F(ShapeRecordsTest, StyleIndicesOutOfRangeGiveEmptyStyles)
{
    ShapeLayout s;
    s.Fills = {Solid(0xFF0000FF)};
    s.Lines = {Line(20, 0xFF00FF00)};
    StyledShapeData* shape = LoadShape(32, s);
    ASSERT_NE(shape, nullptr);
    // Index 0 means no style, 2 is one past the end, and the largest value would wrap to 0 if 1
    // were added to it.
    for (unsigned index : {0u, 2u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(index);
        FillStyleType f;
        // A leftover value, to show that the getter really clears the colour rather than leaving
        // the argument untouched.
        f.Color = 0x12345678;
        shape->GetFillStyle(index, &f);
        EXPECT_EQ(f.Color, 0u);
        EXPECT_FALSE(f.pFill);
        StrokeStyleType st;
        shape->GetStrokeStyle(index, &st);
        EXPECT_EQ(st.Width, 0.0f);
        EXPECT_EQ(st.MiterLimit, 0.0f);
        EXPECT_EQ(st.Color, 0u);
    }
}

// A shape whose bitmap is imported keeps a binding index instead of an image. Each ResourceBinding
// then yields a provider over resolved data, while the definition itself stays unresolved and can
// serve further bindings.
TEST_F(ShapeRecordsTest, LateImageBinding)
{
    ShapeLayout s;
    FillStyleLayout bitmap;
    bitmap.Type = 0x41;
    bitmap.BitmapId = 5;
    s.Fills = {bitmap, Solid(0xFF0000FF)};
    s.Records = Square();
    StyledShapeData* shape = LoadShape(32, s, ImportId5());
    ASSERT_NE(shape, nullptr);
    ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
    EXPECT_TRUE(def->NeedsImageBinding());

    Ptr<Render::RawImage> image;
    image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {2, 2}, 0));
    ASSERT_TRUE(image);
    Ptr<ImageResource> resource;
    resource.Adopt(new ImageResource(image.GetPtr()));
    // A resource of another kind, for the case where the import resolves to something that is not
    // an image.
    Ptr<EmptyCharacterDef> notImage;
    notImage.Adopt(new EmptyCharacterDef(0x8500, 1));

    struct Case
    {
        Resource* Bound;
        bool Image;
        uint32_t Color;
    };
    // Only a real image resource gives a fill. The wrong kind and a null resource both drop it and
    // leave the bitmap fill's fallback colour.
    const Case cases[] = {{resource.GetPtr(), true, 0xFFA7DD39},
                          {notImage.GetPtr(), false, 0xFFA7DD39},
                          {nullptr, false, 0xFFA7DD39}};
    for (const Case& c : cases)
    {
        ResourceBinding binding;
        // Index 0 is the binding index the import handed to id 5.
        binding.SetResourceData(0, c.Bound, &binding);
        binding.Freeze();
        Ptr<Render::ShapeMeshProvider> provider;
        // GetMeshProvider returns a reference that the caller owns, which Adopt takes over without
        // adding another.
        provider.Adopt(def->GetMeshProvider(&binding));
        ASSERT_TRUE(provider);
        FillStyleType f;
        provider->GetShape()->GetFillStyle(1, &f);
        EXPECT_EQ(bool(f.pFill), c.Image);
        if (f.pFill)
        {
            EXPECT_EQ(f.pFill->pImage.GetPtr(), image.GetPtr());
            // Once the image is set, the index is cleared, so the resolved fill no longer refers
            // to the binding.
            EXPECT_EQ(f.pFill->BindingIndex, NoBindingIndex);
        }
        EXPECT_EQ(f.Color, c.Color);
        // The definition's own data keeps waiting.
        shape->GetFillStyle(1, &f);
        ASSERT_TRUE(f.pFill);
        EXPECT_EQ(f.pFill->BindingIndex, 0u);
        EXPECT_FALSE(f.pFill->pImage);
        // The plain style is shared content, copied.
        provider->GetShape()->GetFillStyle(2, &f);
        EXPECT_EQ(f.Color, 0xFF0000FFu);
    }

    // Render nodes: one provider per binding, cached there.
    Render::ContextImpl::Context context;
    ResourceBinding binding;
    binding.SetResourceData(0, resource.GetPtr(), &binding);
    // Two nodes for the same binding must share one provider, and it must not be the definition's
    // own, whose fill still has no image.
    Render::TreeShape* a = def->CreateRenderNode(&context, &binding);
    Render::TreeShape* b = def->CreateRenderNode(&context, &binding);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetReadOnlyData()->pProvider.GetPtr(), b->GetReadOnlyData()->pProvider.GetPtr());
    EXPECT_NE(a->GetReadOnlyData()->pProvider.GetPtr(), def->GetOwnMeshProvider());
    // Another movie's binding: a provider of its own.
    ResourceBinding other;
    // The same image is bound again on purpose: the provider still differs, so sharing goes by
    // binding and not by image.
    other.SetResourceData(0, resource.GetPtr(), &other);
    Render::TreeShape* c = def->CreateRenderNode(&context, &other);
    ASSERT_TRUE(c);
    EXPECT_NE(c->GetReadOnlyData()->pProvider.GetPtr(), a->GetReadOnlyData()->pProvider.GetPtr());
    EXPECT_NE(c->GetReadOnlyData()->pProvider.GetPtr(), def->GetOwnMeshProvider());
    EXPECT_EQ(def->GetResourceTypeCode(), 0x8500u);
    // The nodes are raw owning pointers, so they are released by hand, while the context and
    // bindings still exist.
    a->Release();
    b->Release();
    c->Release();
}

// When nothing waits for a binding, the data is the same for every movie, so each node can use the
// definition's own provider.
TEST_F(ShapeRecordsTest, ShapesWithoutImagesShareTheirProviderAcrossMovies)
{
    ShapeLayout s;
    s.Fills = {Solid(0xFF0000FF)};
    s.Records = Square();
    ASSERT_NE(LoadShape(32, s), nullptr);
    ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
    EXPECT_FALSE(def->NeedsImageBinding());
    Render::ContextImpl::Context context;
    ResourceBinding first, second;
    // The null binding is tried as well. It needs the cast because all elements of the braced list
    // must have one type.
    for (ResourceBinding* binding : {&first, &second, static_cast<ResourceBinding*>(nullptr)})
    {
        Render::TreeShape* node = def->CreateRenderNode(&context, binding);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->GetReadOnlyData()->pProvider.GetPtr(), def->GetOwnMeshProvider());
        node->Release();
    }
}

// The image is already a resource of the movie when the shape is read, so the style takes its
// pointer at once and no binding step remains. The bitmap sits in a line's fill, which covers the
// line path as well.
TEST_F(ShapeRecordsTest, ImageResourceByPointer)
{
    Ptr<Render::RawImage> image;
    image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {2, 2}, 0));
    // Runs when the loader meets the hook tag. Since that tag is written ahead of the shape, id 9
    // exists before the shape looks it up.
    TestHook() = [&](LoadProcess* process, const TagInfo&)
    {
        Ptr<ImageResource> r;
        r.Adopt(new ImageResource(image.GetPtr()));
        process->GetContent()->AddResource(9, r.GetPtr());
    };
    SwfWriter hook;
    hook.Tag(HookTag, {});
    ShapeLayout s;
    FillStyleLayout bitmap;
    bitmap.Type = 0x42;
    bitmap.BitmapId = 9;
    // Width 20, colour 0, flag 0x0008 for "has a fill", no miter factor, then the bitmap fill.
    s.Lines = {{20, 0, 0x0008, 0, bitmap}};
    StyledShapeData* shape = LoadShape(83, s, hook.Data);
    ASSERT_NE(shape, nullptr);
    StrokeStyleType st;
    shape->GetStrokeStyle(1, &st);
    ASSERT_TRUE(st.pFill);
    EXPECT_EQ(st.pFill->pImage.GetPtr(), image.GetPtr());
    EXPECT_EQ(st.pFill->BindingIndex, NoBindingIndex);
    EXPECT_EQ(shape->GetFlags() & 0x05, 0x01);
    EXPECT_FALSE(Def<ShapeCharacterDef>(Data.GetPtr(), 1)->NeedsImageBinding());
}

// Each case writes records as deltas and compares the walk in absolute coordinates. Style indices
// come out relative to the whole shape, not to the table in force where they were written.
TEST_F(ShapeRecordsTest, WalksBackToTheWrittenCoordinatesAndStyles)
{
    NewStylesLayout twoFills;
    twoFills.Fills = {Solid(0xFF00FF00), Solid(0xFF0000FF)};
    NewStylesLayout onlyLines;
    onlyLines.Lines = {Line(20, 0xFF000000)};
    // Gives the records after this table room for a fill index although the table itself has no
    // fills, so the next record can still name fill 1.
    onlyLines.FillBits = 2;
    R withNewStyles = R::Style(std::pair{5, 5}, 2u, std::nullopt, 1u);
    withNewStyles.NewStyles = twoFills;
    R onlyLinesRecord = R::Style(std::nullopt, std::nullopt);
    onlyLinesRecord.NewStyles = onlyLines;
    struct Case
    {
        const char* Name;
        std::vector<ShapeRecordLayout> Records;
        std::string Dump;
    };
    const std::vector<Case> cases = {
        {"empty shape", {}, ""},
        {"edges before any style change",
         {R::LineTo(100, 0), R::LineTo(0, 100)},
         "(1) 0 0 0 @0,0 L 100,0 L 100,100;"},
        {"moves, styles, curves",
         {R::Style(std::pair{10, -20}, 1u, std::nullopt, 1u), R::LineTo(100, 0), R::CurveTo(50, 50, -50, 50),
          R::Style(std::pair{0, 0}, 0u, 3u), R::LineTo(-10, -10)},
         "(1) 1 0 1 @10,-20 L 110,-20 Q 160,30 110,80;(1) 0 3 1 @0,0 L -10,-10;"},
        {"consecutive changes merge",
         {R::Style(std::pair{1, 1}, 1u), R::Style(std::nullopt, std::nullopt, 2u), R::LineTo(5, 0)},
         "(1) 1 2 0 @1,1 L 6,1;"},
        // Indices given beside new styles are discarded; the new table starts after the first three.
        {"new styles",
         {R::Style(std::pair{0, 0}, 1u), R::LineTo(10, 0), withNewStyles, R::LineTo(0, 10),
          R::Style(std::nullopt, 1u, 2u), R::LineTo(-10, 0)},
         "(1) 1 0 0 @0,0 L 10,0;(2) 0 0 0 @5,5 L 5,15;(1) 4 5 0 @5,15 L -5,15;"},
        {"new styles without fills keep base 0",
         {onlyLinesRecord, R::Style(std::nullopt, 1u, std::nullopt, 1u), R::LineTo(3, 4)},
         "(2) 1 0 2 @0,0 L 3,4;"},
        {"wide deltas",
         {R::LineTo(65535, -65536), R::CurveTo(-60000, 1, 1, 60000)},
         "(1) 0 0 0 @0,0 L 65535,-65536 Q 5535,-65535 5536,-5535;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ShapeLayout s;
        s.Fills = {Solid(1), Solid(2), Solid(3)};
        s.Lines = {Line(20, 4)};
        s.Records = c.Records;
        StyledShapeData* shape = LoadShape(32, s);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(DumpShape(*shape), c.Dump);
        EXPECT_TRUE(Messages(0x21000).empty());
    }
    // The stub of the two-fill table: three fills precede it.
    ShapeLayout s;
    s.Fills = {Solid(1), Solid(2), Solid(3)};
    // Picks the "new styles" case by position, so a case inserted before it would change what is
    // tested here.
    s.Records = cases[4].Records;
    StyledShapeData* shape = LoadShape(22, s);
    ASSERT_NE(shape, nullptr);
    const uint8_t stub[] = {0xFF, 0x00, 0x00, 0x03, 0x00};
    const uint8_t* records = shape->GetRecords();
    // std::search answers the end of the range when nothing is found; the bytes may sit anywhere
    // in the records.
    EXPECT_NE(std::search(records, records + shape->GetRecordsSize(), stub, stub + 5),
              records + shape->GetRecordsSize());
    // Three first fills plus two new ones. Index 4 is therefore the first fill of the second
    // table.
    EXPECT_EQ(shape->GetFillStyleCount(), 5u);
    FillStyleType f;
    shape->GetFillStyle(4, &f);
    EXPECT_EQ(f.Color, 0xFF00FF00u);
}

// A damaged shape is still registered, but with an empty record list, one warning, and whatever
// was read before the damage. The last two cases probe the size limit from both sides.
TEST_F(ShapeRecordsTest, CorruptShapesBecomeEmpty)
{
    struct Case
    {
        const char* Name;
        std::function<std::vector<uint8_t>()> Body;
        bool Corrupt;
        uint32_t RecordsSize;
        uint32_t FillCount = 1; // a cut new-styles table keeps what it read
    };
    auto body = [](uint32_t tag, ShapeLayout s) { return ShapeBody(tag, 1, s); };
    ShapeLayout square;
    square.Fills = {Solid(0xFF0000FF)};
    square.Records = Square();
    // A new fill table of two bytes (one type that reads nothing) is shorter than its 4-byte stub.
    ShapeLayout shortTable = square;
    R shortNew = R::Style(std::nullopt, std::nullopt);
    shortNew.NewStyles = NewStylesLayout();
    shortNew.NewStyles->Fills = {FillStyleLayout()};
    shortNew.NewStyles->Fills[0].Type = 0x01;
    shortTable.Records.push_back(shortNew);
    ShapeLayout newStylesAtEnd = square;
    R ns = R::Style(std::nullopt, std::nullopt);
    ns.NewStyles = NewStylesLayout();
    ns.NewStyles->Fills = {Solid(1), Solid(2)};
    newStylesAtEnd.Records.push_back(ns);
    // Everything before the records: an empty record list takes two bytes (bit widths, end record).
    ShapeLayout styles = square;
    styles.Records.clear();
    // Taking those two bytes off leaves the offset at which the records begin, which the cases
    // below use to cut the body at exact places.
    const size_t prefix = body(32, styles).size() - 2;
    // Shortens the body or, for a larger size, pads it with zeros; the tag is then written with
    // that new length.
    auto cut = [&](const ShapeLayout& layout, size_t size)
    {
        auto b = body(32, layout);
        b.resize(size, 0);
        return b;
    };
    const size_t squareSize = body(32, square).size(), atEndSize = body(32, newStylesAtEnd).size();
    // A corrupt shape ends with 2 record bytes, the size of an empty list. Cutting 6 bytes still
    // leaves both new fills counted, 1 + 2 = 3, while cutting 14 leaves only the first table's
    // one. 0x1FFFFF is the largest size accepted and one byte more is rejected; the zero padding
    // lies behind the end record, so the square still walks.
    const std::vector<Case> cases = {
        {"records run past the tag", [&] { return cut(square, squareSize - 3); }, true, 2},
        {"new styles whose table ends past the buffer", [&] { return cut(newStylesAtEnd, atEndSize - 6); },
         true, 2, 3},
        {"new styles at the buffer's end", [&] { return cut(newStylesAtEnd, atEndSize - 14); }, true, 2},
        {"a fill table shorter than its stub", [&] { return body(32, shortTable); }, true, 2, 2},
        {"nothing left after the style tables", [&] { return cut(square, prefix); }, true, 2},
        {"style tables run past the tag", [&] { return cut(square, prefix - 3); }, true, 2},
        {"0x1FFFFF bytes of records", [&] { return cut(square, prefix + 0x1FFFFF); }, false, 0x1FFFFF},
        {"0x200000 bytes of records", [&] { return cut(square, prefix + 0x200000); }, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SwfWriter w;
        w.Tag(32, c.Body(), true);
        Data = Load(w.Data);
        ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
        ASSERT_NE(def, nullptr);
        auto* shape = static_cast<StyledShapeData*>(def->GetShape());
        EXPECT_EQ(shape->GetRecordsSize(), c.RecordsSize);
        const std::vector<std::string> warnings = Messages(0x21000);
        EXPECT_EQ(warnings.size(), c.Corrupt ? 1u : 0u);
        if (c.Corrupt)
        {
            // Finding the text at position 0 is a prefix test; the file name after it is left
            // open.
            EXPECT_EQ(warnings[0].rfind("Corrupted shape detected in file ", 0), 0u);
            EXPECT_EQ(DumpShape(*shape), "");
        }
        else
            EXPECT_EQ(DumpShape(*shape), "(1) 0 1 0 @0,0 L 100,0 L 100,100 L 0,100 L 0,0;");
        // Bounds and styles read before stay.
        EXPECT_EQ(shape->GetBounds(), ShapeRect({0, 0, 2000, 2000}));
        EXPECT_EQ(shape->GetFillStyleCount(), c.FillCount);
    }
}

// Glyph outlines use the same records without style tables. The same outline is read under code 48
// and under code 75, whose coordinates are in twentieths of a unit.
TEST_F(ShapeRecordsTest, GlyphShapesAndTwentieths)
{
    std::string dumps[2];
    TestHook() = [&](LoadProcess* process, const TagInfo& tag)
    {
        // The body starts with the code to read under, so one hook can serve both tags. The
        // records follow directly, without an id or bounds.
        const uint32_t code = process->GetStream()->ReadU8();
        Ptr<GlyphShapeData> glyph;
        glyph.Adopt(new GlyphShapeData());
        EXPECT_TRUE(glyph->Read(process, code, process->GetStream()->GetTagBytesLeft(), false));
        EXPECT_EQ(glyph->GetFillStyleCount(), 0u);
        // The comparison serves as the index: code 48 fills slot 0, code 75 slot 1.
        dumps[code == 75] = DumpShape(*glyph);
        (void)tag;
    };
    SwfWriter w;
    for (uint8_t code : {48, 75})
    {
        SwfWriter body;
        body.U8(code);
        WriteShapeRecords(body, code,
                          {R::Style(std::pair{20, 40}, 1u), R::LineTo(100, 0), R::CurveTo(20, 20, 0, 20)}, 1,
                          0);
        w.Tag(HookTag, body.Data);
    }
    Data = Load(w.Data);
    EXPECT_EQ(dumps[0], "(1) 1 0 0 @20,40 L 120,40 Q 140,60 140,80;");
    // Everything is divided by 20: the start (20, 40) becomes (1, 2), and the line of 100 adds 5
    // and ends at x = 6.
    EXPECT_EQ(dumps[1], "(1) 1 0 0 @1,2 L 6,2 Q 7,3 7,4;");
}

// Checks the computed box, which box the definition reports when the declared one is empty, and
// point tests against the box or the shape, with and without a scale9 mapping.
TEST_F(ShapeRecordsTest, BoundsAndPointTests)
{
    // A triangle (0,0) (100,0) (0,100) and a quadratic bulge to y = -50 under its base.
    ShapeLayout s;
    s.Fills = {Solid(0xFF0000FF)};
    // The array is in the tag's order, x min, x max, y min, y max, so entries 1 and 3 are the
    // right and bottom sides.
    s.Bounds[1] = s.Bounds[3] = 0; // empty ShapeBounds
    s.EdgeBounds[1] = 500;
    s.EdgeBounds[3] = 400;
    // The curve runs from (0,0) to (100,0) with its control point at (50,-100). At its middle y is
    // 0.5 * -100 = -50, which is the top of the computed box, not the control point's -100.
    s.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::CurveTo(50, -100, 50, 100),
                 R::LineTo(-100, 100), R::LineTo(0, -100)};
    StyledShapeData* shape = LoadShape(83, s);
    ASSERT_NE(shape, nullptr);
    ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
    ShapeRect r;
    shape->ComputeBounds(&r);
    EXPECT_EQ(r, ShapeRect({0, -50, 100, 100}));
    // Empty ShapeBounds: the provider's; the edge bounds are kept.
    EXPECT_EQ(def->GetBounds(), r);
    EXPECT_EQ(def->GetRectBounds(), ShapeRect({0, 0, 500, 400}));

    // A minimal host that can switch a doubling scale9 mapping on and off between cases.
    struct Host final : ShapeHitHost
    {
        bool Scale9 = false;
        bool GetScale9Mapping(Render::Matrix2x4* out) const override
        {
            if (Scale9) *out = Render::Matrix2x4::Scaling(2, 2);
            return Scale9;
        }
        float GetMorphRatio() const override { return 0; }
    } host;
    struct Case
    {
        float X, Y;
        bool TestShape, Scale9, Hit;
    };
    // The box is (0,-50) to (100,100), edges included. (90,90) is inside it but beyond the slanted
    // side, where x + y = 100, so only the box test hits; (50,-20) lies in the bulge. Under the
    // mapping a point is halved first: (180,180) is tested as (90,90) and (20,20) as (10,10).
    const Case cases[] = {
        {10, 10, true, false, true},   {90, 90, false, false, true},   {90, 90, true, false, false},
        {50, -20, true, false, true},  {101, 50, false, false, false}, {100, 100, false, false, true},
        {180, 180, false, true, true}, {180, 180, true, true, false},  {20, 20, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.X << "," << c.Y << " shape " << c.TestShape << " scale9 " << c.Scale9);
        host.Scale9 = c.Scale9;
        EXPECT_EQ(def->HitTestLocal({c.X, c.Y}, c.TestShape, &host), c.Hit);
    }
    ShapeRect none;
    Ptr<GlyphShapeData> empty;
    empty.Adopt(new GlyphShapeData());
    empty->SetEmptyRecords();
    empty->ComputeBounds(&none);
    // With no edges the box stays inside out, its minimum above its maximum. Callers can tell it
    // from a real box, even one of zero size.
    EXPECT_EQ(none, ShapeRect({1e30f, 1e30f, -1e30f, -1e30f}));
}

// With nothing filled, a hit can come only from the stroke, which reaches 20 twips to either side
// of the line.
TEST_F(ShapeRecordsTest, StrokesHitInTheShapeTest)
{
    // A line 40 twips wide from (0,0) to (200,0), nothing filled.
    ShapeLayout s;
    s.Lines = {Line(40, 0xFF00FF00)};
    s.Records = {R::Style(std::pair{0, 0}, std::nullopt, std::nullopt, 1u), R::LineTo(200, 0)};
    ASSERT_NE(LoadShape(32, s), nullptr);
    ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
    ASSERT_NE(def, nullptr);
    struct Case
    {
        float X, Y;
        bool Hit;
    };
    // 15 is within the half width of 20 and 30 is not. (-10,5) lies before the line's start and
    // hits through the round cap: its distance from the end is about 11.2.
    const Case cases[] = {{100, 0, true}, {100, 15, true}, {100, -15, true}, {100, 30, false}, {-10, 5, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
        EXPECT_EQ(def->HitTestLocal({c.X, c.Y}, true, nullptr), c.Hit);
    }
}

// Does nothing itself; having it set as the loading sprite is what switches the loader to the
// sprite timeline.
class FakeSprite final : public LoadingSprite
{
public:
    void SetLoadingPlaylistFrame(const FrameTagList&, LogState*) override {}
    void AddFrameName(const String&, LogState*) override {}
};

// Writes one shape on the main timeline and one while a sprite is loading, and expects only the
// first to be registered. It also looks at the empty shape found under its reserved id.
TEST_F(ShapeRecordsTest, RegisteredOnlyOnTheMainTimelineAndTheEmptyShape)
{
    FakeSprite sprite;
    // Toggles the state: the first hook tag finds the main timeline and sets the sprite, the
    // second finds the sprite and clears it. Shape 2 lies between them, and the second toggle puts
    // the loader back on the main timeline before the movie ends.
    TestHook() = [&](LoadProcess* process, const TagInfo&)
    { process->SetLoadingSprite(process->GetLoadState() == LoadProcess::Timeline_Main ? &sprite : nullptr); };
    ShapeLayout s;
    s.Records = Square(0);
    SwfWriter w;
    DefineShape(w, 2, 1, s);
    w.Tag(HookTag, {});
    DefineShape(w, 22, 2, s);
    w.Tag(HookTag, {});
    Data = Load(w.Data);
    ShapeCharacterDef* def = Def<ShapeCharacterDef>(Data.GetPtr(), 1);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetId(), 1u);
    EXPECT_EQ(def->GetResourceTypeCode(), 0x8500u);
    EXPECT_EQ(Def<ShapeCharacterDef>(Data.GetPtr(), 2), nullptr);

    // This shape is not written in the movie; it has to be there anyway, without paths and with an
    // empty box.
    auto* empty = Def<ShapeCharacterDef>(Data.GetPtr(), MovieDataContent::Id_EmptyShape);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetCharacterKind(), 1u);
    EXPECT_EQ(DumpShape(*empty->GetShape()), "");
    EXPECT_TRUE(empty->GetBounds().IsEmpty());
}

} // namespace

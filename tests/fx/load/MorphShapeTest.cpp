// Morph shapes: paired styles, both shapes read without styles, Offset handling, the point test at the
// display object's ratio.
#include "tests/fx/load/ShapeTestSupport.h"

#include "render/tess/MeshGeneratorImpl.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;
using Render::FillStyleType;
using Render::StrokeStyleType;
using R = LsTest::ShapeRecordLayout;

namespace
{

// A 100-twip square at (x, y), fill 1 on its right side.
std::vector<ShapeRecordLayout> SquareAt(int32_t x, int32_t y, bool styles)
{
    // With styles false the first record holds the move alone, because a morph's end edges take
    // their styles from the start edges. The four deltas sum to zero, so the outline closes.
    return {R::Style(std::pair{x, y}, std::nullopt, styles ? std::optional<uint32_t>(1u) : std::nullopt,
                     styles ? std::optional<uint32_t>(1u) : std::nullopt),
            R::LineTo(100, 0), R::LineTo(0, 100), R::LineTo(-100, 0), R::LineTo(0, -100)};
}

class MorphShapeTest : public ShapeLoadFixture
{
protected:
    // The bytes in before go ahead of the morph tag, so an import the morph refers to is read
    // first. The result is looked up in Data and must not be used after the next call, which
    // replaces Data.
    MorphCharacterDef* LoadMorph(uint32_t tag, const MorphLayout& m, const std::vector<uint8_t>& before = {})
    {
        SwfWriter w;
        w.Raw(before);
        DefineMorphShape(w, tag, 1, m);
        Data = Load(w.Data);
        return Def<MorphCharacterDef>(Data.GetPtr(), 1);
    }
    // The squares lie 1000 twips apart without overlap, so a point inside one of them tells which
    // ratio was used.
    static MorphLayout Squares()
    {
        MorphLayout m;
        m.Fills = {MorphSolid(0xFF0000FF, 0x80FF0000)};
        m.Lines = {MorphLine(20, 60, 0xFF000000, 0xFFFFFFFF)};
        m.StartRecords = SquareAt(0, 0, true);
        m.EndRecords = SquareAt(1000, 1000, false);
        return m;
    }
};

TEST_F(MorphShapeTest, GradientByteMeaningByTag)
{
    // Read whole, 0x12 is 18 records. Split as in the SWF gradient record it is a count of 2 in
    // the low four bits, interpolation 1 (linear RGB) in the next two and spread 0 in the top two.
    struct Case
    {
        uint32_t Tag;
        uint8_t Type;
        uint8_t Byte;
        uint16_t Records;
        bool LinearRGB;
    };
    // Tag 46 keeps the whole byte as the count, except for focal gradients.
    const Case cases[] = {{46, 0x10, 0x12, 18, false},
                          {84, 0x10, 0x12, 2, true},
                          {46, 0x13, 0x12, 2, true},
                          {84, 0x12, 0x01, 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Tag << " type " << int(c.Type));
        MorphLayout m;
        MorphFillLayout f;
        f.Type = c.Type;
        f.GradientByte = c.Byte;
        // Start ratios rise from 0 and end ratios fall from 255, so swapped sides show: with 18
        // records the last end ratio is 255 - 17 = 238.
        for (uint16_t i = 0; i < c.Records; ++i)
            f.Records.push_back({{uint8_t(i), 0xFF000000u | i}, {uint8_t(255 - i), 0xFF0000FFu}});
        // Focal points are signed 8.8 fixed point: 0xFF80 is -128 / 256 = -0.5 and 0x0040 is 64 /
        // 256 = 0.25. Types other than 0x13 are expected to give 0.
        f.StartFocal = int16_t(0xFF80);
        f.EndFocal = 0x0040;
        m.Fills = {f};
        // These records select line style 1, but m.Lines is empty, so the dump below shows 0 for
        // the line.
        m.StartRecords = SquareAt(0, 0, true);
        m.EndRecords = SquareAt(0, 0, false);
        MorphCharacterDef* def = LoadMorph(c.Tag, m);
        ASSERT_NE(def, nullptr);
        FillStyleType s, e;
        def->GetShape()->GetFillStyle(1, &s);
        def->GetEndShape()->GetFillStyle(1, &e);
        ASSERT_TRUE(s.pFill && e.pFill && s.pFill->pGradient && e.pFill->pGradient);
        EXPECT_EQ(s.pFill->pGradient->GetRecordCount(), c.Records);
        EXPECT_EQ(e.pFill->pGradient->GetRecordCount(), c.Records);
        EXPECT_EQ(s.pFill->pGradient->IsLinearRGB(), c.LinearRGB);
        EXPECT_EQ(s.pFill->pGradient->Spread, 0u);
        EXPECT_EQ(e.pFill->pGradient->At(c.Records - 1).Ratio, 255 - (c.Records - 1));
        EXPECT_EQ(s.pFill->pGradient->FocalPoint, c.Type == 0x13 ? -0.5f : 0.0f);
        EXPECT_EQ(e.pFill->pGradient->FocalPoint, c.Type == 0x13 ? 0.25f : 0.0f);
        EXPECT_EQ(s.pFill->ImageMatrix.M[1][3], c.Type == 0x10 ? 0.0f : 0.5f);
        // The records still read after the tables.
        EXPECT_EQ(DumpShape(*def->GetShape()), "(1) 0 1 0 @0,0 L 100,0 L 100,100 L 0,100 L 0,0;");
    }
}

TEST_F(MorphShapeTest, LineStylesShareTheMiterAndTakeGradientColours)
{
    MorphLayout m = Squares();
    MorphFillLayout gradient;
    gradient.Type = 0x10;
    gradient.Records = {{{0, 0xFFFF0000}, {0, 0xFF00FF00}}, {{255, 0xFF000000}, {255, 0xFF000000}}};
    // Join bit 0x20 makes the first line mitered with a limit of 0x0180 / 256 = 1.5, stored once
    // for both sides.
    m.Lines = {MorphLine(40, 80, 0, 0, 0x0020, 0x0180),
               MorphLine(10, 10, 0, 0, 0x0008 | 0x0010, 0, gradient)};
    MorphCharacterDef* def = LoadMorph(84, m);
    ASSERT_NE(def, nullptr);
    StrokeStyleType s, e;
    def->GetShape()->GetStrokeStyle(1, &s);
    def->GetEndShape()->GetStrokeStyle(1, &e);
    EXPECT_EQ(s.Width, 40.0f);
    EXPECT_EQ(e.Width, 80.0f);
    EXPECT_EQ(s.MiterLimit, 1.5f);
    EXPECT_EQ(e.MiterLimit, 1.5f);
    EXPECT_EQ(s.Flags, 0x20u);
    EXPECT_EQ(s.WidthScale, 0.05f);
    def->GetShape()->GetStrokeStyle(2, &s);
    def->GetEndShape()->GetStrokeStyle(2, &e);
    // Bit 0x08 gives the line a fill in place of plain colours, so the stroke colour comes from
    // the gradient's first record, one colour per side, and not from the zeros passed to
    // MorphLine.
    EXPECT_EQ(s.Color, 0xFFFF0000u);
    EXPECT_EQ(e.Color, 0xFF00FF00u);
    // Without the miter bit there is no limit to take from the file, and the stroke reports 3.
    EXPECT_EQ(s.MiterLimit, 3.0f);
    EXPECT_EQ(s.Flags, 0x18u);
    ASSERT_TRUE(s.pFill && e.pFill);
    EXPECT_NE(s.pFill.GetPtr(), e.pFill.GetPtr());
}

TEST_F(MorphShapeTest, TablesPairUpAndBothShapesWalk)
{
    for (uint32_t tag : {46u, 84u})
    {
        SCOPED_TRACE(tag);
        MorphCharacterDef* def = LoadMorph(tag, Squares());
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->GetResourceTypeCode(), 0x8500u);
        // An index must name the same style at its start and at its end, so the tables have to be
        // of equal length.
        EXPECT_EQ(def->GetShape()->GetFillStyleCount(), def->GetEndShape()->GetFillStyleCount());
        EXPECT_EQ(def->GetShape()->GetStrokeStyleCount(), def->GetEndShape()->GetStrokeStyleCount());
        FillStyleType s, e;
        def->GetShape()->GetFillStyle(1, &s);
        def->GetEndShape()->GetFillStyle(1, &e);
        EXPECT_EQ(s.Color, 0xFF0000FFu);
        EXPECT_EQ(e.Color, 0x80FF0000u);
        EXPECT_EQ(DumpShape(*def->GetShape()), "(1) 0 1 1 @0,0 L 100,0 L 100,100 L 0,100 L 0,0;");
        // The end edges name no styles, so this walk shows 0 0 0 although the end shape's own
        // tables are filled.
        EXPECT_EQ(DumpShape(*def->GetEndShape()),
                  "(1) 0 0 0 @1000,1000 L 1100,1000 L 1100,1100 L 1000,1100 L 1000,1000;");
        EXPECT_EQ(def->GetShape()->GetFlags() & ShapeDataBase::Flag_WithStyles, 0);
    }
}

TEST_F(MorphShapeTest, PointTestAtTheDisplayObjectsRatio)
{
    MorphCharacterDef* def = LoadMorph(46, Squares());
    ASSERT_NE(def, nullptr);
    struct Host final : ShapeHitHost
    {
        // The ratio is asked of the host at the time of the test, so one definition can answer for
        // different ratios in turn.
        float Ratio = 0;
        bool GetScale9Mapping(Render::Matrix2x4*) const override { return false; }
        float GetMorphRatio() const override { return Ratio; }
    } host;
    struct Case
    {
        float Ratio, X, Y;
        bool TestShape, Hit;
    };
    // At ratio 0.5 the square lies halfway, from 500 to 600, so (550, 550) hits and (50, 50)
    // misses. At ratio 1 the point (1100, 1100) is the corner of the edges and inside the stroked
    // bounds, which reach 1130.
    const Case cases[] = {{0, 50, 50, false, true},     {0, 1050, 1050, false, false},
                          {1, 1050, 1050, false, true}, {1, 50, 50, false, false},
                          {1, 1050, 1050, true, true},  {0.5f, 550, 550, true, true},
                          {0.5f, 50, 50, true, false},  {1, 1100, 1100, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Ratio << " " << c.X << "," << c.Y << " " << c.TestShape);
        host.Ratio = c.Ratio;
        EXPECT_EQ(def->HitTestLocal({c.X, c.Y}, c.TestShape, &host), c.Hit);
    }
    // Strokes widen by half their width: 20 at the start, 60 at the end.
    EXPECT_EQ(def->GetBounds(1.0f), ShapeRect({970, 970, 1130, 1130}));
    EXPECT_EQ(def->GetRectBounds(0.0f), ShapeRect({-10, -10, 110, 110}));
}

// A mitered stroke's tip hits through the host's stroke query at the host's ratio, and is missed
// without one (the stroke then counts as rounded).
TEST_F(MorphShapeTest, MiterTipsHitThroughTheHostsStrokeQuery)
{
    MorphLayout m;
    // 0x20 is a miter join, 0x40 and 0x100 leave off the caps at start and end, and 3 << 8 is a
    // limit of 3 in 8.8 fixed point. A right angle needs about 1.41, so the tip is not cut off.
    m.Lines = {MorphLine(40, 40, 0xFF000000, 0xFF000000, 0x20 | 0x40 | 0x100, 3 << 8)};
    m.StartRecords = {R::Style(std::pair{0, 0}, std::nullopt, std::nullopt, 1u), R::LineTo(400, 0),
                      R::LineTo(0, 400)};
    m.EndRecords = {R::Style(std::pair{200, 200}, std::nullopt), R::LineTo(400, 0), R::LineTo(0, 400)};
    MorphCharacterDef* def = LoadMorph(84, m);
    ASSERT_NE(def, nullptr);
    Ptr<Render::StrokeQueryGeneratorImpl> query;
    query.Adopt(new Render::StrokeQueryGeneratorImpl(Memory::GetGlobalHeap()));
    struct Host final : ShapeHitHost
    {
        float Ratio = 0;
        Render::StrokeQueryGenerator* Query = nullptr;
        bool GetScale9Mapping(Render::Matrix2x4*) const override { return false; }
        float GetMorphRatio() const override { return Ratio; }
        Render::StrokeQueryGenerator* GetStrokeQuery() const override { return Query; }
    } host;
    struct Case
    {
        float Ratio, X, Y;
        bool WithQuery, Hit;
    };
    // The path turns at (400, 0) with a half width of 20, so the miter tip reaches (420, -20).
    // Point (416, -16) is inside the tip but about 22.6 from the corner, beyond a round join's 20.
    // At ratio 0.5 the corner is at (500, 100), and (516, 84) has the same offset from it. The
    // last point lies 15 from the horizontal line and hits without the tip.
    const Case cases[] = {{0, 416, -16, true, true},    {0, 416, -16, false, false}, {0.5f, 516, 84, true, true},
                          {0.5f, 516, 84, false, false}, {0.5f, 416, -16, true, false}, {0.5f, 300, 115, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Ratio << " " << c.X << "," << c.Y << " query " << c.WithQuery);
        host.Ratio = c.Ratio;
        host.Query = c.WithQuery ? query.GetPtr() : nullptr;
        EXPECT_EQ(def->HitTestLocal({c.X, c.Y}, true, &host), c.Hit);
    }
}

TEST_F(MorphShapeTest, OffsetOutsideTheEdgesLeavesBothShapesEmpty)
{
    struct Case
    {
        const char* Name;
        uint32_t Offset;
    };
    // Offset tells where the end edges start. 0 lies before the start edges, 100000 lies beyond
    // the tag's data, and 0xFFFFFFFF wraps around if it is added to a position in 32 bits. A
    // definition still comes back, with empty shapes and no styles.
    const Case cases[] = {{"before the start edges", 0}, {"past the tag", 100000}, {"far past", 0xFFFFFFFF}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MorphLayout m = Squares();
        m.Offset = c.Offset;
        MorphCharacterDef* def = LoadMorph(84, m);
        ASSERT_NE(def, nullptr);
        EXPECT_NE(def->GetOwnMeshProvider(), nullptr);
        EXPECT_TRUE(def->GetShape()->IsEmpty());
        EXPECT_TRUE(def->GetEndShape()->IsEmpty());
        EXPECT_EQ(def->GetShape()->GetFillStyleCount(), 0u);
        EXPECT_TRUE(def->GetBounds(0.5f).IsEmpty());
        EXPECT_FALSE(def->HitTestLocal({50, 50}, false, nullptr));
    }
}

TEST_F(MorphShapeTest, BitmapFillsWaitForBindingOnBothSides)
{
    SwfWriter import;
    import.ImportAssets("lib.swf", {{ 5, "picture" }});
    MorphLayout m = Squares();
    MorphFillLayout bitmap;
    bitmap.Type = 0x40;
    bitmap.BitmapId = 5;
    m.Fills.push_back(bitmap);
    MorphCharacterDef* def = LoadMorph(46, m, import.Data);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->NeedsImageBinding());
    FillStyleType s, e;
    def->GetShape()->GetFillStyle(2, &s);
    def->GetEndShape()->GetFillStyle(2, &e);
    ASSERT_TRUE(s.pFill && e.pFill);
    EXPECT_EQ(s.Color, 0xFFA7DD39u);
    EXPECT_EQ(e.pFill->BindingIndex, 0u);
    // Type 0x40 is the SWF format's repeating, smoothed bitmap fill, given here as wrap mode 0 and
    // sample mode 1.
    EXPECT_EQ(s.pFill->WrapMode, 0);
    EXPECT_EQ(s.pFill->SampleMode, 1);
    // This binding holds no picture, so in the provider made for it fill 2 has no pFill. The end
    // shape is looked at because it has to be bound as well as the start shape.
    ResourceBinding binding;
    Ptr<Render::ShapeMeshProvider> provider;
    provider.Adopt(def->GetMeshProvider(&binding));
    ASSERT_TRUE(provider && provider->GetEndShape());
    provider->GetEndShape()->GetFillStyle(2, &e);
    EXPECT_FALSE(e.pFill);
}

} // namespace

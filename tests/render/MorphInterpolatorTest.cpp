// Morph interpolation: paired paths and edges of two shapes, mixed points and styles, rewinding.
#include "render/MorphInterpolator.h"

#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/ShapeBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::ShapeBuilder;

namespace
{

class Morph : public LsTest::KernelFixture
{
};

// "path f0 f1 s x y" and "line x y" / "quad cx cy x y" / "cubic ..." lines of a whole walk.
// From a given offset, without asking the shape for its start (which would reset a morph reader).
std::vector<std::string> DumpFrom(const ShapeDataInterface& s, unsigned start)
{
    std::vector<std::string> out;
    ShapeReadPosition pos;
    pos.Pos = start;
    float c[6];
    unsigned st[3];
    char buf[160];
    while (unsigned r = s.ReadPathInfo(&pos, c, st))
    {
        snprintf(buf, sizeof buf, "%s %u %u %u %g %g", r == 2 ? "shape" : "path", st[0], st[1], st[2], c[0],
                 c[1]);
        out.push_back(buf);
        while (unsigned k = s.ReadEdge(&pos, c))
        {
            if (k == 1)
                snprintf(buf, sizeof buf, "line %g %g", c[0], c[1]);
            else if (k == 2)
                snprintf(buf, sizeof buf, "quad %g %g %g %g", c[0], c[1], c[2], c[3]);
            else
                snprintf(buf, sizeof buf, "cubic %g %g %g %g %g %g", c[0], c[1], c[2], c[3], c[4], c[5]);
            out.push_back(buf);
        }
    }
    return out;
}

std::vector<std::string> Dump(const ShapeDataInterface& s)
{
    return DumpFrom(s, s.GetStartingPos());
}

Ptr<MorphInterpolator> Build(ShapeDataInterface* s, ShapeDataInterface* e, bool* gradients = nullptr)
{
    Ptr<MorphInterpolator> m;
    m.Adopt(new MorphInterpolator());
    const bool g = m->Build(s, e);
    if (gradients) *gradients = g;
    return m;
}

std::vector<std::string> DumpAt(ShapeDataInterface* s, MorphInterpolator* m, float ratio)
{
    Ptr<MorphShapeData> d;
    d.Adopt(new MorphShapeData(s, m, ratio));
    return Dump(*d);
}

} // namespace

TEST_F(Morph, EdgePairingTable)
{
    struct Case
    {
        const char* Name;
        Ptr<ShapeDataFloat> S, E;
        float Ratio;
        std::vector<std::string> Expect;
    };
    const std::vector<Case> cases = {
        {"equal kinds mix point by point",
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Line(10, 0).Quad(10, 10, 0, 10).Done(),
         ShapeBuilder().Solid(1).Path(0, 1, 0, 100, 0).Line(110, 0).Quad(110, 20, 100, 20).Done(),
         0.5f,
         {"shape 0 1 0 50 0", "line 60 0", "quad 60 15 50 15"}},
        // The line's control point is its midpoint, so ratio 0 still draws the straight line.
        {"a line against a quadratic at ratio 0",
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Line(10, 0).Done(),
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Quad(5, 8, 10, 0).Done(),
         0.0f,
         {"shape 0 1 0 0 0", "quad 5 0 10 0"}},
        {"a line against a cubic at ratio 0",
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Line(30, 0).Done(),
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Cubic(0, 30, 30, 30, 30, 0).Done(),
         0.0f,
         {"shape 0 1 0 0 0", "cubic 10 0 20 0 30 0"}},
        {"a line against a cubic at ratio 1",
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Line(30, 0).Done(),
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Cubic(0, 30, 30, 30, 30, 0).Done(),
         1.0f,
         {"shape 0 1 0 0 0", "cubic 0 30 30 30 30 0"}},
        // A quadratic raised to a cubic keeps its curve exactly: controls at two thirds toward (15, 30).
        {"a quadratic against a cubic at ratio 0",
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Quad(15, 30, 30, 0).Done(),
         ShapeBuilder().Solid(1).Path(0, 1, 0, 0, 0).Cubic(0, 9, 30, 9, 30, 0).Done(),
         0.0f,
         {"shape 0 1 0 0 0", "cubic 10 20 20 20 30 0"}},
        // The end shape's path ends first: both break there, and the start shape's remaining edges
        // pair with the end shape's next path, which keeps the start shape's styles.
        {"path ends realign",
         ShapeBuilder().Solid(1).Solid(2).Path(0, 1, 0, 0, 0).Line(10, 0).Line(10, 10).Line(0, 10).Done(),
         ShapeBuilder()
             .Solid(1)
             .Solid(2)
             .Path(0, 1, 0, 0, 0)
             .Line(20, 0)
             .Path(0, 2, 0, 50, 50)
             .Line(60, 60)
             .Line(50, 60)
             .Done(),
         1.0f,
         {"shape 0 1 0 0 0", "line 20 0", "path 0 1 0 50 50", "line 60 60", "line 50 60"}},
        {"the start side of a realigned path moves to its current point",
         ShapeBuilder().Solid(1).Solid(2).Path(0, 1, 0, 0, 0).Line(10, 0).Line(10, 10).Line(0, 10).Done(),
         ShapeBuilder()
             .Solid(1)
             .Solid(2)
             .Path(0, 1, 0, 0, 0)
             .Line(20, 0)
             .Path(0, 2, 0, 50, 50)
             .Line(60, 60)
             .Line(50, 60)
             .Done(),
         0.0f,
         {"shape 0 1 0 0 0", "line 10 0", "path 0 1 0 10 0", "line 10 10", "line 0 10"}},
        {"extra paths of the longer shape are dropped",
         ShapeBuilder().Solid(1).Rect(0, 1, 0, 0, 0, 10, 10).Rect(0, 1, 0, 20, 20, 30, 30).Done(),
         ShapeBuilder().Solid(1).Rect(0, 1, 0, 0, 0, 20, 20).Done(),
         0.0f,
         {"shape 0 1 0 0 0", "line 10 0", "line 10 10", "line 0 10", "line 0 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<MorphInterpolator> m = Build(c.S.GetPtr(), c.E.GetPtr());
        EXPECT_EQ(DumpAt(c.S.GetPtr(), m.GetPtr(), c.Ratio), c.Expect);
        // Both float shapes carry the start shape's structure and styles.
        EXPECT_EQ(m->GetStartFloat()->GetPathData().GetSize(), m->GetEndFloat()->GetPathData().GetSize());
    }
}

TEST_F(Morph, StylesBlendExceptAtRatioZero)
{
    Ptr<ComplexFill> g0 = LsTest::MakeGradientFill(), g1 = LsTest::MakeGradientFill(7);
    Ptr<ShapeDataFloat> s = ShapeBuilder()
                                .Solid(0xFF000010)
                                .Complex(g0.GetPtr())
                                .Solid(0x80102030)
                                .Stroke(2, 0xFF0000FF)
                                .Rect(0, 1, 1, 0, 0, 10, 10)
                                .Done();
    Ptr<ShapeDataFloat> e = ShapeBuilder()
                                .Solid(0x00FFFFFF)
                                .Complex(g1.GetPtr())
                                .Stroke(6, 0xFFFF0000)
                                .Rect(0, 1, 1, 0, 0, 10, 10)
                                .Done();
    bool gradients = false;
    Ptr<MorphInterpolator> m = Build(s.GetPtr(), e.GetPtr(), &gradients);
    EXPECT_TRUE(gradients);
    EXPECT_EQ(g0->pGradient->pMorphTarget, g1->pGradient.GetPtr());

    struct Case
    {
        float Ratio;
        uint32_t Fill1, Fill3, Stroke;
        float Width;
    };
    const Case cases[] = {
        {0.0f, 0xFF000010, 0x80102030, 0xFF0000FF, 2},
        {0.5f, Color::Blend(Color(0xFF000010), Color(0x00FFFFFF), 0.5f).ToColor32(), 0x80102030,
         Color::Blend(Color(0xFF0000FF), Color(0xFFFF0000), 0.5f).ToColor32(), 4},
        {1.0f, 0x00FFFFFF, 0x80102030, 0xFFFF0000, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Ratio);
        MorphShapeData d(s.GetPtr(), m.GetPtr(), c.Ratio);
        FillStyleType f;
        d.GetFillStyle(1, &f);
        EXPECT_EQ(f.Color, c.Fill1);
        // Style 3 has no partner: pairing stops at the end shape's count.
        d.GetFillStyle(3, &f);
        EXPECT_EQ(f.Color, c.Fill3);
        d.GetFillStyle(2, &f);
        EXPECT_EQ(f.pFill.GetPtr(), g0.GetPtr()); // complex fills come from the start shape
        StrokeStyleType st;
        d.GetStrokeStyle(1, &st);
        EXPECT_EQ(st.Color, c.Stroke);
        EXPECT_EQ(st.Width, c.Width);
        EXPECT_EQ(d.GetFillStyleCount(), 3u);
    }

    // Equal gradients get no target.
    Ptr<ComplexFill> same = LsTest::MakeGradientFill();
    Ptr<ShapeDataFloat> a = ShapeBuilder().Complex(g0.GetPtr()).Rect(0, 1, 0, 0, 0, 1, 1).Done();
    Ptr<ShapeDataFloat> b = ShapeBuilder().Complex(same.GetPtr()).Rect(0, 1, 0, 0, 0, 1, 1).Done();
    g0->pGradient->pMorphTarget = nullptr;
    Build(a.GetPtr(), b.GetPtr(), &gradients);
    EXPECT_FALSE(gradients);
    EXPECT_EQ(g0->pGradient->pMorphTarget, nullptr);
}

TEST_F(Morph, RewindAndForwarding)
{
    Ptr<ShapeDataFloat> s =
        ShapeBuilder().Solid(1).Rect(0, 1, 0, 0, 0, 10, 10).Rect(0, 1, 0, 5, 5, 8, 8).Done();
    Ptr<ShapeDataFloat> e =
        ShapeBuilder().Solid(1).Rect(0, 1, 0, 0, 0, 20, 20).Rect(0, 1, 0, 6, 6, 9, 9).Done();
    Ptr<MorphInterpolator> m = Build(s.GetPtr(), e.GetPtr());
    Ptr<MorphShapeData> d;
    d.Adopt(new MorphShapeData(s.GetPtr(), m.GetPtr(), 0.5f));
    const std::vector<std::string> whole = Dump(*d);
    ASSERT_EQ(whole.size(), 10u);

    // Half a walk, then a rewind: the inner end-shape position starts over too.
    ShapeReadPosition pos;
    const unsigned start = d->GetStartingPos();
    pos.Pos = start;
    float c[6];
    unsigned st[3];
    ASSERT_EQ(d->ReadPathInfo(&pos, c, st), 2u);
    d->ReadEdge(&pos, c);
    d->Rewind();
    EXPECT_EQ(DumpFrom(*d, start), whole);

    // Without an interpolator every call goes to the plain shape.
    Ptr<MorphShapeData> plain;
    plain.Adopt(new MorphShapeData(s.GetPtr(), nullptr, 0.5f));
    EXPECT_EQ(Dump(*plain), Dump(*s));
    // An empty end shape leaves empty float shapes.
    Ptr<ShapeDataFloat> empty = ShapeBuilder().Done();
    Ptr<MorphInterpolator> none = Build(s.GetPtr(), empty.GetPtr());
    EXPECT_TRUE(Dump(*none->GetStartFloat()).empty());
}

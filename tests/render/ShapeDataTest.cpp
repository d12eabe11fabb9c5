// Shape data: the builder's stream, the reader over it (also cut and out-of-range input), the styles'
// reference handling and the provider's typical use.
#include "render/ShapeData.h"

#include "fx/ShapeReadPosition.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class ShapeData : public LsTest::KernelFixture
{
};

// Takes a snapshot of the stream as a plain vector, so streams compare by value and a copy stays
// unchanged when the builder is called again.
std::vector<uint8_t> bytes(const ShapeDataFloat& d)
{
    const auto& a = d.GetPathData();
    return std::vector<uint8_t>(a.begin(), a.end());
}

// The loader's shape walker and the renderer's readers share one position record.
static_assert(std::is_same_v<Fx::ShapeReadPosition, Render::ShapeReadPosition>);

// The tests below hand a default-constructed record straight to the readers, so these defaults
// have to be a valid start of a stream.
TEST_F(ShapeData, ReadPositionStartsUninitialisedAtTheStart)
{
    Fx::ShapeReadPosition pos;
    EXPECT_EQ(pos.Pos, 0u);
    EXPECT_EQ(pos.X, 0);
    EXPECT_EQ(pos.FillBase, 0);
    EXPECT_EQ(pos.Fill1, 0);
    EXPECT_EQ(pos.Scale, 1.0f);
    EXPECT_FALSE(pos.Initialized);
}

// The low two bits of the first byte count the extra bytes, which leaves 6, 14, 22 or 30 bits for
// the value. The cases sit on both sides of each limit: 63 still fits one byte, 64 needs two.
TEST_F(ShapeData, VariableLengthCodeUsesTheShortestForm)
{
    struct Case
    {
        uint32_t Value;
        unsigned Bytes;
    };
    const Case cases[] = {{0, 1},     {63, 1},      {64, 2},      {70, 2},        {16383, 2},
                          {16384, 3}, {4194303, 3}, {4194304, 4}, {0x3FFFFFFF, 4}};
    for (const Case& c : cases)
    {
        ShapeDataFloat d;
        d.StartPath(c.Value, 0, 0);
        d.MoveTo(0, 0);
        d.EndShape();
        // The two zero styles take one byte each and the closing codes another two, so only the
        // first fill's length varies. For 70 the sum is 2 + 2 + 2 + 9 + 2 = 17.
        EXPECT_EQ(d.GetPathData().GetSize(), 2 + c.Bytes + 2 + 9 + 2) << c.Value;
        ShapeReadPosition pos;
        float xy[2];
        unsigned styles[3];
        EXPECT_EQ(d.ReadPathInfo(&pos, xy, styles), 2u);
        EXPECT_EQ(styles[0], c.Value);
    }
    uint8_t buf[4];
    // 70 shifted left by two is 0x118; adding 1 for the one extra byte gives 0x119, stored low
    // byte first.
    ASSERT_EQ(WriteUInt30(buf, 70), 2u);
    EXPECT_EQ(buf[0], 0x19);
    EXPECT_EQ(buf[1], 0x01);
}

// EndShape closes a path that is still open, adds no second end code after ClosePath, and writes
// nothing when repeated or when no path was started.
TEST_F(ShapeData, EndShapeWritesOnlyWhatIsMissing)
{
    ShapeDataFloat open, closed;
    for (ShapeDataFloat* d : {&open, &closed})
    {
        d->StartPath(1, 0, 0);
        d->MoveTo(1, 2);
    }
    closed.ClosePath();
    open.EndShape();
    closed.EndShape();
    std::vector<uint8_t> a = bytes(open), b = bytes(closed);
    EXPECT_EQ(a, b);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0], Path_NewShape);
    EXPECT_EQ(a[a.size() - 2], Path_EndPath);
    EXPECT_EQ(a.back(), Path_EndShape);
    open.EndShape();
    EXPECT_EQ(bytes(open), a);
    EXPECT_EQ(open.State, 6u);
    ShapeDataFloat empty;
    empty.EndShape();
    EXPECT_EQ(empty.GetPathData().GetSize(), 0u);
}

TEST_F(ShapeData, ReadsBackRectangleAndCurves)
{
    ShapeDataFloat d;
    d.StartShape();
    d.StartPath(1, 0, 2);
    d.MoveTo(10, 20);
    d.LineTo(30, 20);
    d.LineTo(30, 40);
    d.LineTo(10, 40);
    d.LineTo(10, 20);
    d.ClosePath();
    d.StartPath(0, 1, 0);
    d.MoveTo(-1, -2);
    d.QuadTo(1, 2, 3, 4);
    d.CubicTo(5, 6, 7, 8, 9, 10);
    d.EndShape();

    ShapeReadPosition pos;
    pos.Pos = d.GetStartingPos();
    float xy[2], c[6];
    unsigned s[3];
    // The result is 2 for a path that opens a new shape, 1 for a further path of the same shape
    // and 0 at the end of the data.
    ASSERT_EQ(d.ReadPathInfo(&pos, xy, s), 2u);
    EXPECT_EQ(xy[0], 10);
    EXPECT_EQ(xy[1], 20);
    EXPECT_EQ(s[0], 1u);
    EXPECT_EQ(s[2], 2u);
    int lines = 0;
    // ReadEdge returns the number of points it stored: 1 for a line, 2 for a quadratic, 3 for a
    // cubic, and 0 once the path ends.
    while (unsigned k = d.ReadEdge(&pos, c))
    {
        EXPECT_EQ(k, 1u);
        ++lines;
    }
    // ClosePath adds no edge of its own, so the count equals the LineTo calls.
    EXPECT_EQ(lines, 4);
    // The read that returned 0 left the buffer alone, so it still holds the last line's end point.
    EXPECT_EQ(c[0], 10);
    EXPECT_EQ(c[1], 20);
    // The 0 from ReadEdge also moved the position past the path's end, so the next header can be
    // read directly.
    ASSERT_EQ(d.ReadPathInfo(&pos, xy, s), 1u);
    EXPECT_EQ(s[1], 1u);
    ASSERT_EQ(d.ReadEdge(&pos, c), 2u);
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{1, 2, 3, 4}));
    ASSERT_EQ(d.ReadEdge(&pos, c), 3u);
    EXPECT_EQ(std::vector<float>(c, c + 6), (std::vector<float>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(d.ReadEdge(&pos, c), 0u);
    EXPECT_EQ(d.ReadPathInfo(&pos, xy, s), 0u);
}

TEST_F(ShapeData, CutStreamsReadAsTheEnd)
{
    ShapeDataFloat d;
    d.StartPath(1, 0, 0);
    d.MoveTo(1, 2);
    d.CubicTo(1, 2, 3, 4, 5, 6);
    d.EndShape();
    std::vector<uint8_t> full = bytes(d);
    ShapeReadPosition empty;
    float xy[2], c[6];
    unsigned s[3];
    EXPECT_EQ(PathStreamReader(nullptr, 0).ReadPathInfo(&empty, xy, s), 0u);
    // Cuts the stream at every length short of the full one, so the end falls inside codes, styles
    // and coordinates alike.
    for (size_t n = 0; n < full.size(); ++n)
    {
        PathStreamReader r(full.data(), uint32_t(n));
        ShapeReadPosition pos;
        if (r.ReadPathInfo(&pos, xy, s)) r.SkipPathData(&pos);
        // The position may reach the cut but not pass it, even when an item is only partly there.
        EXPECT_LE(pos.Pos, n > 0 ? n : 0) << n;
        EXPECT_EQ(r.ReadEdge(&pos, c), 0u) << n;
    }
    // A position already beyond the data must also read as the end.
    ShapeReadPosition far;
    far.Pos = 1000;
    EXPECT_EQ(d.ReadEdge(&far, c), 0u);
    EXPECT_EQ(d.ReadPathInfo(&far, xy, s), 0u);
}

TEST_F(ShapeData, StylesOutsideTheArrayAreEmptyAndReferencesBalance)
{
    Ptr<ComplexFill> fill;
    fill.Adopt(new ComplexFill());
    EXPECT_EQ(fill->BindingIndex, 0xFFFFFFFFu);
    {
        ShapeDataFloat d;
        FillStyleType f;
        f.Color = 0xFF808080;
        f.pFill = fill;
        d.FillStyles.PushBack(f);
        StrokeStyleType st;
        st.Width = 2;
        st.pFill = fill;
        st.pDash.Adopt(new StrokeDashPattern());
        st = st; // self-assignment keeps both references
        d.StrokeStyles.PushBack(st);
        // Adopt took over the initial reference without adding one; each copy of a style then adds
        // its own.
        EXPECT_EQ(fill->GetRefCount(), 5); // ours, two locals, two array entries

        FillStyleType out;
        // Style indices start at 1, and 0 means no style. With one entry in the array, 2 is the
        // first index past the end.
        d.GetFillStyle(1, &out);
        EXPECT_EQ(out.Color, 0xFF808080u);
        EXPECT_EQ(out.pFill.GetPtr(), fill.GetPtr());
        for (unsigned bad : {0u, 2u, 0xFFFFFFFFu})
        {
            // The output still holds the fill from the valid lookup, so a bad index has to clear
            // it and drop that reference, or the final count would not return to 1.
            d.GetFillStyle(bad, &out);
            EXPECT_EQ(out.Color, 0u);
            EXPECT_FALSE(out.pFill);
            StrokeStyleType so;
            d.GetStrokeStyle(bad, &so);
            EXPECT_EQ(so.Width, 0.0f);
            EXPECT_FALSE(so.pFill);
        }
    }
    EXPECT_EQ(fill->GetRefCount(), 1);
}

// The outline is written through the provider's own data object but finished through the provider,
// whose EndShape must bring that data to the same final state as a direct call.
TEST_F(ShapeData, ProviderBuildsAClosedOutlineForAShapeNode)
{
    Ptr<SimpleShapeMeshProvider> p;
    p.Adopt(new SimpleShapeMeshProvider());
    ShapeDataFloat* d = p->GetData();
    FillStyleType grey;
    grey.Color = 0xFF808080;
    d->FillStyles.PushBack(grey);
    d->StartShape();
    d->StartPath(1, 0, 0);
    d->MoveTo(0, 0);
    d->LineTo(4, 0);
    d->LineTo(4, 4);
    d->LineTo(0, 0);
    d->ClosePath();
    p->EndShape();
    EXPECT_EQ(p->GetShape(), d);
    EXPECT_EQ(d->State, 6u);
    // The local is a raw pointer, so neither of the two references belongs to the test.
    EXPECT_EQ(d->GetRefCount(), 2);
}

} // namespace

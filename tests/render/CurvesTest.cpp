// Curve geometry: quadratic flattening over a recording sink, exact curve bounds against sampling,
// and quadratic ray crossings against a dense sampling of the curve.
#include "render/Curves.h"

#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/NullTessellator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace Lodestone::Render;

namespace
{

// Long cubic chains reach the kernel heap.
class Curves : public LsTest::KernelFixture
{
};

// Starts with the curve's start point, so GetLastX and GetLastY have an answer before the first
// vertex. The number of vertices added is therefore Points.size() - 1.
struct RecordingSink : LsTest::NullTessellator<>
{
    std::vector<PointF> Points;
    explicit RecordingSink(PointF start) { Points.push_back(start); }
    float GetLastX() const override { return Points.back().x; }
    float GetLastY() const override { return Points.back().y; }
    void AddVertex(float x, float y) override { Points.push_back({x, y}); }
};

// Evaluates the curve from its three weights. At t = 0.5 these are 0.25, 0.5 and 0.25, so (0,0),
// (5,10), (10,0) gives (5,5).
PointF quadAt(PointF a, PointF k, PointF b, float t)
{
    float u = 1 - t;
    return {u * u * a.x + 2 * u * t * k.x + t * t * b.x, u * u * a.y + 2 * u * t * k.y + t * t * b.y};
}

// Projects p on the line, clamps t to the segment and measures to that point. For (5,3) and the
// segment (0,0) to (10,0), l is 100, t is 0.5 and the distance 3. A segment of length zero uses t
// = 0, the distance to a.
float segmentDistance(PointF p, PointF a, PointF b)
{
    float dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
    float t = l > 0 ? std::fmax(0.f, std::fmin(1.f, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l)) : 0;
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

TEST_F(Curves, QuadFlatteningTable)
{
    struct Case
    {
        const char* Name;
        PointF Start, Control, Anchor;
        size_t Added; // 0: any number
    };
    // Flat cases have exact counts. With the control on the chord the anchor alone is enough. A
    // zero-length chord needs the turning point too: from 3 towards 8 and back, the curve turns at
    // x = 5.5, so two vertices are added.
    const Case cases[] = {
        {"control on the chord", {0, 0}, {5, 0}, {10, 0}, 1},
        {"control beyond the anchor", {0, 0}, {20, 0}, {10, 0}, 2},
        {"zero-length chord", {3, 3}, {8, 3}, {3, 3}, 2},
        {"coincident points", {1, 1}, {1, 1}, {1, 1}, 1},
        {"curved", {0, 0}, {50, 100}, {100, 0}, 0},
        {"large", {-1e30f, 0}, {0, 1e30f}, {1e30f, 0}, 0},
    };
    ToleranceParams tol;
    for (const Case& c : cases)
    {
        RecordingSink sink(c.Start);
        TessellateQuadCurve(&sink, tol, c.Control.x, c.Control.y, c.Anchor.x, c.Anchor.y);
        size_t added = sink.Points.size() - 1;
        if (c.Added)
        {
            EXPECT_EQ(added, c.Added) << c.Name;
        }
        // Splitting once per level gives at most 2^CurveRecursionLimit pieces, and one more vertex
        // is allowed on top.
        EXPECT_LE(added, (1u << tol.CurveRecursionLimit) + 1) << c.Name;
        // Compared exactly: the last vertex has to be the anchor as given, not a value computed
        // near it, or neighbouring edges would not meet.
        EXPECT_EQ(sink.Points.back().x, c.Anchor.x) << c.Name;
        EXPECT_EQ(sink.Points.back().y, c.Anchor.y) << c.Name;
        // Leaves out the large case, since squaring lengths around 1e30 in segmentDistance
        // overflows a float to infinity.
        if (std::fabs(c.Start.x) < 1e6f)
            for (int i = 0; i <= 64; ++i)
            {
                PointF p = quadAt(c.Start, c.Control, c.Anchor, i / 64.f);
                // The nearest piece counts, so the check does not depend on how the vertices are
                // spread along the curve.
                float best = std::numeric_limits<float>::max();
                for (size_t j = 1; j < sink.Points.size(); ++j)
                    best = std::fmin(best, segmentDistance(p, sink.Points[j - 1], sink.Points[j]));
                EXPECT_LE(best, tol.CurveTolerance) << c.Name << " t=" << i;
            }
    }
    RecordingSink beyond({0, 0});
    TessellateQuadCurve(&beyond, tol, 20, 0, 10, 0);
    // Here x(t) = 40t - 30t^2, which turns at t = 2/3 where x is 13.33. Leaving that vertex out
    // would cut off the part beyond the anchor at 10.
    EXPECT_NEAR(beyond.Points[1].x, quadAt({0, 0}, {20, 0}, {10, 0}, 2.f / 3).x, 1e-4f); // the turning point
}

// Most results are ignored, as there is no right answer for such input. What matters is that each
// call returns and the output stays bounded.
TEST_F(Curves, NonFiniteInputEnds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    ToleranceParams tol;
    // 1e38 is itself finite, but its square is not, so it brings infinities into the middle of a
    // calculation.
    for (float v : {nan, inf, -inf, 1e38f})
    {
        RecordingSink sink({0, 0});
        TessellateQuadCurve(&sink, tol, v, 1, 2, v);
        // One more than the bound in the table test, because the start point is counted here too.
        EXPECT_LE(sink.Points.size(), (1u << tol.CurveRecursionLimit) + 2);
        QuadCurveCrossings(false, {0, 0}, {v, v}, {1, v}, {v, 0.5f});
        RecordingSink cubic({0, 0});
        TessellateCubicCurve(&cubic, tol, v, 1, 2, v, 3, 3);
        // The end point is finite even though the controls are not, and it still has to be the
        // last vertex.
        EXPECT_EQ(cubic.Points.back().x, 3);
        CubicCurveCrossings(false, {0, 0}, {v, 1}, {2, v}, {3, 3}, {1, 0.5f});
        CurveBounds b({0, 0});
        IncludeCubicBounds(b, Matrix2x4(), {v, 0}, {0, v}, {v, v}, {1, 1});
        IncludeQuadBounds(b, Matrix2x4(), {v, 0}, {0, v}, {1, 1});
        // Non-finite points and curves through every crossing and hit test.
        for (PointF p : {PointF{0.5f, 0.5f}, PointF{v, 0.5f}, PointF{0.5f, v}})
        {
            QuadCurveCrossings(false, {0, 0}, {1, 2}, {2, 0}, p);
            QuadCurveCrossings(false, {v, 0}, {1, v}, {2, 1}, p);
            CubicCurveCrossings(false, {0, 0}, {1, 2}, {2, -2}, {3, 0}, p);
            CubicCurveCrossings(false, {v, v}, {v, 1}, {2, v}, {v, 3}, p);
        }
        QuadraticList list;
        CubicToQuadratics({v, 0}, {1, v}, {v, v}, {3, 3}, &list);
        // 1 << 17 is 131,072 pieces, a bound that holds even when the error estimate is NaN and
        // never looks small enough.
        EXPECT_LE(list.GetSize(), 1u << 17);
        FlattenedPathSet set;
        for (PointF p : {PointF{0, 0}, PointF{v, 1}, PointF{1, v}, PointF{0, 0}})
            set.AddPoint(p);
        set.HitTestFill(0.5f, 0.5f);
        set.HitTestFill(v, v);
        set.HitTestStroke(1, v, 0);
        set.HitTestStroke(v, 0.5f, 0.5f);
    }
}

TEST_F(Curves, ExactBounds)
{
    Matrix2x4 id;
    CurveBounds q({0, 0});
    // y(t) = 20t(1 - t) peaks at 5 for t = 0.5. Taking the control point into the box instead
    // would give 10.
    IncludeQuadBounds(q, id, {0, 0}, {5, 10}, {10, 0});
    EXPECT_FLOAT_EQ(q.MaxY, 5);
    EXPECT_FLOAT_EQ(q.MaxX, 10);

    CurveBounds mono({0, 0});
    // No extremum lies inside the curve, so the ends alone decide and the values can be compared
    // exactly.
    IncludeCubicBounds(mono, id, {0, 0}, {1, 1}, {2, 2}, {3, 3});
    EXPECT_EQ(mono.MaxX, 3);
    EXPECT_EQ(mono.MaxY, 3);
    EXPECT_EQ(mono.MinY, 0);

    // Two y extrema: y(t) = 3t(1-t)(1-2t)*k-like wave.
    CurveBounds two({0, 0});
    IncludeCubicBounds(two, id, {0, 0}, {1, 10}, {2, -10}, {3, 0});
    float lo = 0, hi = 0;
    for (int i = 0; i <= 1000; ++i)
    {
        float t = i / 1000.f, u = 1 - t;
        // The end points have y = 0, so their terms drop out. The extrema are about 2.887 and
        // -2.887, near t = 0.211 and 0.789.
        float y = 3 * u * u * t * 10 - 3 * u * t * t * 10;
        lo = std::fmin(lo, y), hi = std::fmax(hi, y);
    }
    // The samples are 0.001 apart in t and can miss the peak slightly, hence the tolerance.
    EXPECT_NEAR(two.MaxY, hi, 1e-3f);
    EXPECT_NEAR(two.MinY, lo, 1e-3f);

    // K near zero: a cubic that is really a quadratic (elevated), peak y = 5.
    CurveBounds k0({0, 0});
    // The controls are those of the quadratic (0,0), (5,10), (10,0) raised by a degree: 2/3 of the
    // way from each end to its control. The cubic term vanishes, so the derivative has one root
    // less and its leading coefficient is only rounding noise.
    IncludeCubicBounds(k0, id, {0, 0}, {10.f / 3, 20.f / 3}, {20.f / 3, 20.f / 3}, {10, 0});
    EXPECT_NEAR(k0.MaxY, 5, 1e-4f);

    // Rotated a quarter turn: the peak moves to x = -5.
    Matrix2x4 rot;
    // Maps (x, y) to (-y, x): the peak (5,5) goes to (-5,5) and the end (10,0) to (0,10), which
    // gives the two limits checked below.
    rot.M[0][0] = 0, rot.M[0][1] = -1, rot.M[1][0] = 1, rot.M[1][1] = 0;
    // The box is seeded with the transformed start, while the curve points go in untransformed
    // together with the matrix.
    CurveBounds r(rot.Transform({0, 0}));
    IncludeQuadBounds(r, rot, {0, 0}, {5, 10}, {10, 0});
    EXPECT_NEAR(r.MinX, -5, 1e-5f);
    EXPECT_NEAR(r.MaxY, 10, 1e-5f);
}

// Reference answer: counts the chords that cross the ray going left from p and returns 1 for an
// odd count, 0 for an even one. More chords bring it closer to the curve.
int sampledCrossings(PointF s, PointF k, PointF e, PointF p, int n)
{
    int count = 0;
    PointF a = s;
    for (int i = 1; i <= n; ++i)
    {
        PointF b = quadAt(s, k, e, float(i) / n);
        float ylo = std::fmin(a.y, b.y), yhi = std::fmax(a.y, b.y);
        // The lower y belongs to a chord and the upper one does not, so a vertex shared by two
        // rising chords counts once. Horizontal chords are left out, which also avoids a division
        // by zero.
        if (a.y != b.y && ylo <= p.y && p.y < yhi)
        {
            float x = a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
            if (x < p.x) ++count;
        }
        a = b;
    }
    return count & 1;
}

TEST_F(Curves, QuadCrossingsTable)
{
    struct Case
    {
        const char* Name;
        PointF S, K, E, P;
        bool Crosses;
    };
    // For the arch, x = 10t and y = 20t(1 - t). At y = 2 it is crossed at x = 1.13 and 8.87: from
    // x = 20 both lie to the left, an even count and false; from x = 5 only one does, so true. At
    // y = 5 the ray touches the peak without crossing.
    const Case cases[] = {
        {"at start y", {0, 0}, {1, 5}, {0, 10}, {5, 0}, true},
        {"at end y", {0, 0}, {1, 5}, {0, 10}, {5, 10}, false},
        {"right of the point", {10, 0}, {11, 5}, {10, 10}, {5, 5}, false},
        {"horizontal tangent at the point's y", {0, 0}, {5, 10}, {10, 0}, {20, 5}, false},
        {"split arch, both sides left", {0, 0}, {5, 10}, {10, 0}, {20, 2}, false},
        {"split arch, one side left", {0, 0}, {5, 10}, {10, 0}, {5, 2}, true},
        {"reversed", {0, 10}, {1, 5}, {0, 0}, {5, 3}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuadCurveCrossings(false, c.S, c.K, c.E, c.P), c.Crosses) << c.Name;
}

TEST_F(Curves, QuadCrossingsAgreeWithDenseSampling)
{
    // A fixed seed makes the cases the same in each run on a given library, so the index in a
    // failure message can be used to find the case again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-100, 100);
    int compared = 0;
    for (int i = 0; i < 100000; ++i)
    {
        PointF s{d(rng), d(rng)}, k{d(rng), d(rng)}, e{d(rng), d(rng)}, p{d(rng), d(rng)};
        // Keep points away from the curve so sampling error cannot decide.
        float near = std::numeric_limits<float>::max();
        PointF a = s;
        for (int j = 1; j <= 256; ++j)
        {
            PointF b = quadAt(s, k, e, j / 256.f);
            near = std::fmin(near, segmentDistance(p, a, b));
            a = b;
        }
        // Closer than this, a chord and the true curve may lie on different sides of the point.
        if (near < 1.0f) continue;
        ++compared;
        // The reference uses 2048 chords, finer than the 256 used to measure the distance.
        ASSERT_EQ(QuadCurveCrossings(false, s, k, e, p), sampledCrossings(s, k, e, p, 2048) != 0) << i;
    }
    // Guards against the filter above skipping so many cases that the test proves nothing: more
    // than half must be compared.
    EXPECT_GT(compared, 50000);
}

// Evaluates the cubic from its four weights; at t = 0.5 these are 0.125, 0.375, 0.375 and 0.125.
PointF cubicAt(const PointF c[4], float t)
{
    float u = 1 - t, w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    return {w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x,
            w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y};
}

TEST_F(Curves, CubicFlatteningTable)
{
    struct Case
    {
        const char* Name;
        PointF C[4];
        // Inclusive limits for the vertices added after the start point.
        size_t MinAdded, MaxAdded;
    };
    // The overshooting control and the closed loop need at least two vertices: the first runs past
    // its anchor and comes back, and the second has a chord of length zero, whose line says
    // nothing about flatness.
    const Case cases[] = {
        {"collinear, controls between the ends", {{0, 0}, {3, 0}, {7, 0}, {10, 0}}, 1, 1},
        {"collinear, control overshooting the anchor", {{0, 0}, {3, 0}, {40, 0}, {10, 0}}, 2, 4096},
        {"closed loop, one control on its ends", {{0, 0}, {0, 0}, {30, 30}, {0, 0}}, 2, 4096},
        {"circle-like", {{0, 0}, {1000, 1000}, {-1000, 1000}, {0, 0}}, 2, 8192},
        {"coincident", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, 1, 1},
        {"s-curve", {{0, 0}, {100, 100}, {0, 100}, {100, 0}}, 2, 4096},
    };
    ToleranceParams tol;
    for (const Case& c : cases)
    {
        RecordingSink sink(c.C[0]);
        TessellateCubicCurve(&sink, tol, c.C[1].x, c.C[1].y, c.C[2].x, c.C[2].y, c.C[3].x, c.C[3].y);
        size_t added = sink.Points.size() - 1;
        EXPECT_GE(added, c.MinAdded) << c.Name;
        EXPECT_LE(added, c.MaxAdded) << c.Name;
        EXPECT_EQ(sink.Points.back().x, c.C[3].x) << c.Name;
        EXPECT_EQ(sink.Points.back().y, c.C[3].y) << c.Name;
        for (int i = 0; i <= 256; ++i)
        {
            PointF p = cubicAt(c.C, i / 256.f);
            float best = std::numeric_limits<float>::max();
            for (size_t j = 1; j < sink.Points.size(); ++j)
                best = std::fmin(best, segmentDistance(p, sink.Points[j - 1], sink.Points[j]));
            // The vertex counts alone would accept badly placed vertices; this ties the polyline
            // to the curve at 257 samples.
            EXPECT_LE(best, tol.CurveTolerance) << c.Name << " t=" << i;
        }
    }
}

TEST_F(Curves, QuadraticListStaysInlineUpTo32)
{
    // Outlives the list in the inner block, so the last free can be checked after the list is
    // destroyed.
    LsTest::GlobalHeapCounter counter;
    {
        QuadraticList list;
        // Heap calls after each append count: none up to 32, then one block of 64, 128, 256.
        struct Step
        {
            int Appended, Allocs, Frees;
            unsigned Capacity;
        };
        // The 33rd piece leaves the inline storage, which costs one allocation and no free. The
        // 65th moves from 64 to 128 and frees the old block, and the 129th does the same for 256,
        // giving 3 and 2 at 200.
        const Step steps[] = {
            {32, 0, 0, 32}, {33, 1, 0, 64}, {64, 1, 0, 64}, {65, 2, 1, 128}, {200, 3, 2, 256}};
        int appended = 0;
        for (const Step& step : steps)
        {
            // The counts in the table are totals, so each step appends only what is missing from
            // the one before.
            for (; appended < step.Appended; ++appended)
                ASSERT_TRUE(list.Append({float(appended), 0}, {float(appended), 1}));
            EXPECT_EQ(counter.Heap.Allocs, step.Allocs) << step.Appended;
            EXPECT_EQ(counter.Heap.Frees, step.Frees) << step.Appended;
            EXPECT_EQ(list.GetCapacity(), step.Capacity) << step.Appended;
            EXPECT_EQ(list.IsInline(), step.Appended <= 32);
        }
        // Shows that the pieces survived the three moves in order.
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(list[unsigned(i)].Control.x, float(i));
        EXPECT_EQ(counter.Heap.Reallocs, 0);
    }
    // The third block goes with the list, which evens out allocations and frees.
    EXPECT_EQ(counter.Heap.Frees, 3);

    // A gently curved cubic chains through the inline pieces only.
    counter.Heap.Allocs = 0;
    // The arch rises to y = 45, so a ray going left at y = 20 from x = 50 meets only its left
    // side: one crossing, odd.
    EXPECT_TRUE(CubicCurveCrossings(false, {0, 0}, {30, 60}, {70, 60}, {100, 0}, {50, 20}));
    EXPECT_EQ(counter.Heap.Allocs, 0);
}

// A failed Append leaves the list as it was: the 32 pieces stay readable in the inline storage and
// the size does not count the lost one.
TEST_F(Curves, QuadraticListRefusedGrowthDropsThePiece)
{
    LsTest::GlobalHeapCounter counter;
    QuadraticList list;
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(list.Append({float(i), 0}, {float(i), 1}));
    counter.Heap.RefuseAllocs = true;
    EXPECT_FALSE(list.Append({32, 0}, {32, 1}));
    EXPECT_EQ(list.GetSize(), 32u);
    EXPECT_TRUE(list.IsInline());
}

TEST_F(Curves, CubicToQuadraticsChainsToTheEnd)
{
    // Two inflections inside (0, 1): three pieces at least, ending on the cubic's end.
    PointF c[4] = {{0, 0}, {100, 100}, {0, 100}, {100, 0}};
    QuadraticList one;
    CubicToQuadratics({0, 0}, {40, 100}, {60, 100}, {100, 0}, &one);
    QuadraticList two;
    // The controls overshoot both ends in x, which bends the curve back on itself and forces more
    // pieces than the plain arch above.
    CubicToQuadratics(c[0], {300, 100}, {-200, 100}, c[3], &two);
    EXPECT_GE(two.GetSize(), 3u);
    for (const QuadraticList* l : {&one, &two})
    {
        // An assertion rather than an expectation, because the unsigned size minus one would wrap
        // round on an empty list.
        ASSERT_GT(l->GetSize(), 0u);
        EXPECT_FLOAT_EQ((*l)[l->GetSize() - 1].End.x, 100);
        EXPECT_FLOAT_EQ((*l)[l->GetSize() - 1].End.y, 0);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QuadraticList bad;
    // Both controls contain NaN, so only the cap on the number of pieces can end the splitting.
    CubicToQuadratics({0, 0}, {nan, 1}, {2, nan}, {3, 3}, &bad);
    EXPECT_LE(bad.GetSize(), 1u << 17);
}

TEST_F(Curves, CubicCrossingsAgreeWithDenseSampling)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-100, 100);
    int compared = 0;
    for (int i = 0; i < 20000; ++i)
    {
        PointF c[4] = {{d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}};
        PointF p{d(rng), d(rng)};
        float near = std::numeric_limits<float>::max();
        int count = 0;
        PointF a = c[0];
        for (int j = 1; j <= 2048; ++j)
        {
            PointF b = cubicAt(c, j / 2048.f);
            // One pass over the chords finds both the distance and the crossing count, with the
            // same half-open rule as sampledCrossings.
            near = std::fmin(near, segmentDistance(p, a, b));
            if (a.y != b.y && std::fmin(a.y, b.y) <= p.y && p.y < std::fmax(a.y, b.y) &&
                a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y) < p.x)
                ++count;
            a = b;
        }
        // A wider margin than for quadratics: the cubic is tested through quadratic pieces, and
        // their deviation adds to that of the chords.
        if (near < 2.0f) continue;
        ++compared;
        ASSERT_EQ(CubicCurveCrossings(false, c[0], c[1], c[2], c[3], p), (count & 1) != 0) << i;
    }
    // At least half of the cases have to get past the margin, or the agreement would mean little.
    EXPECT_GT(compared, 10000);
}

TEST_F(Curves, FillHitTestOnASquare)
{
    FlattenedPathSet set;
    set.StartPath();
    // The first point is repeated at the end, so the path is closed explicitly.
    for (PointF p : {PointF{0, 0}, PointF{10, 0}, PointF{10, 10}, PointF{0, 10}, PointF{0, 0}})
        set.AddPoint(p);
    struct Case
    {
        float X, Y;
        bool Inside;
    };
    // y grows downward: the upper edge is y = 0 and is inside (half-open), the lower one is not;
    // in x the left edge is outside and the right edge inside.
    const Case cases[] = {{5, 5, true},  {5, 0, true},   {5, 10, false}, {0, 5, false},
                          {10, 5, true}, {11, 5, false}, {-1, 5, false}, {5, -0.001f, false}};
    // The x rule fits a ray going left that counts edges strictly left of the point. At x = 0 the
    // left edge is not counted, which gives zero and outside; at x = 10 the left edge counts and
    // the right one does not, which gives one and inside.
    for (const Case& c : cases)
        EXPECT_EQ(set.HitTestFill(c.X, c.Y), c.Inside) << c.X << "," << c.Y;
}

TEST_F(Curves, StrokeHitTestReachesExactlyHalfTheWidth)
{
    FlattenedPathSet set;
    set.StartPath();
    set.AddPoint({0, 0});
    set.AddPoint({10, 0});
    // The first argument is the full stroke width: 4 reaches 2 to each side, and a distance of
    // exactly 2 still hits.
    EXPECT_TRUE(set.HitTestStroke(4, 5, 2));
    EXPECT_FALSE(set.HitTestStroke(4, 5, 2.01f));
    EXPECT_TRUE(set.HitTestStroke(4, -2, 0)); // the end point's disc
    // The distance to the end point is the root of 4.5, about 2.12, so this misses a round end
    // although a square one would contain it.
    EXPECT_FALSE(set.HitTestStroke(4, -1.5f, 1.5f));
    // No StartPath is called, so the first point must open a path by itself. A lone point acts as
    // a disc under a stroke and has no area to fill.
    FlattenedPathSet single;
    single.AddPoint({3, 3});
    EXPECT_TRUE(single.HitTestStroke(2, 4, 3));
    EXPECT_FALSE(single.HitTestFill(3, 3));
}

TEST_F(Curves, FlattenedPathSetKeepsPointsInPagesOf16AndPathsInPagesOf4)
{
    // Five paths: squares of side 10 at x = 0, 20, 40, 60, 80 written with 8 points each (40 points
    // over three pages), so every page boundary falls inside a path.
    LsTest::GlobalHeapCounter counter;
    {
        FlattenedPathSet set;
        for (int n = 0; n < 5; ++n)
        {
            float x = 20.f * n;
            ASSERT_TRUE(set.StartPath());
            for (PointF p : {PointF{x, 0}, PointF{x + 5, 0}, PointF{x + 10, 0}, PointF{x + 10, 5},
                             PointF{x + 10, 10}, PointF{x + 5, 10}, PointF{x, 10}, PointF{x, 0}})
                ASSERT_TRUE(set.AddPoint(p));
        }
        EXPECT_EQ(set.GetPathCount(), 5u);
        EXPECT_EQ(set.GetPointCount(), 40u);
        for (unsigned n = 0; n < 5; ++n)
        {
            // The paths share one run of points, so path n starts where the one before it ended,
            // at 8 * n.
            EXPECT_EQ(set.GetPath(n).First, 8 * n);
            EXPECT_EQ(set.GetPath(n).Count, 8u);
            // The fifth point of a square is its far corner, at x + 10.
            EXPECT_EQ(set.GetPoint(8 * n + 4).x, 20.f * n + 10);
        }
        for (int n = 0; n < 5; ++n)
        {
            EXPECT_TRUE(set.HitTestFill(20.f * n + 5, 5));
            // Lies in the gap of 10 between two squares, where edges counted from a neighbouring
            // path in the wrong way would show.
            EXPECT_FALSE(set.HitTestFill(20.f * n + 15, 5));
            EXPECT_TRUE(set.HitTestStroke(1, 20.f * n + 10, 7));
        }
        // Three point pages and two path pages at least, besides the page tables.
        EXPECT_GE(counter.Heap.Allocs, 5);
    }
    // Checked after the inner block has destroyed the set, so pages and page tables must all have
    // been returned.
    EXPECT_EQ(counter.Heap.Frees, counter.Heap.Allocs);

    PagedArrayPOD<PointF, 16> points;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(points.PushBack({float(i), 0}));
    // Callers may hold such an address across PushBack, so it is taken on a full page, just before
    // the 17th record needs a second one.
    const PointF* first = &points[0];
    EXPECT_EQ(points.GetPageCount(), 1u);
    ASSERT_TRUE(points.PushBack({16, 0}));
    EXPECT_EQ(points.GetPageCount(), 2u);
    EXPECT_EQ(&points[0], first); // growing never moves a record
    EXPECT_EQ(points[16].x, 16);
}

TEST_F(Curves, SignedLinePointDistance)
{
    struct Case
    {
        float X1, Y1, X2, Y2, X, Y, Distance;
    };
    // The sign follows the direction of the line: reversing it turns 3 into -3. When both ends
    // coincide, the plain distance to that point comes back, 5 for (3,4). For the line to (3,4)
    // and the point (4,-3), (3 * -3 - 4 * 4) / 5 = -5. The line is endless, so x = 50 beyond the
    // end still gives 0.
    const Case cases[] = {
        {0, 0, 10, 0, 5, 3, 3}, {0, 0, 10, 0, 5, -3, -3}, {10, 0, 0, 0, 5, 3, -3},
        {0, 0, 0, 0, 3, 4, 5},  {0, 0, 3, 4, 4, -3, -5},  {0, 0, 10, 0, 50, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_FLOAT_EQ(Math2D::LinePointDistance(c.X1, c.Y1, c.X2, c.Y2, c.X, c.Y), c.Distance);
        // The overload that takes points drops the sign.
        EXPECT_FLOAT_EQ(LinePointDistance({c.X1, c.Y1}, {c.X2, c.Y2}, {c.X, c.Y}), std::fabs(c.Distance));
    }
}

// The mesh generation's vertex records: 12 bytes, sorted by y then x.
struct VertexRecord
{
    float X, Y;
    uint32_t Index;
};
static_assert(sizeof(VertexRecord) == 12);

// A strict order: two records at the same position are less in neither direction. Index takes no
// part, so the order among equals is left open.
bool byPosition(const VertexRecord& a, const VertexRecord& b)
{
    return a.Y < b.Y || (a.Y == b.Y && a.X < b.X);
}

// Refuses indices outside the vector instead of reading there.
struct CheckedRecords
{
    // A reference, so sorting through the wrapper changes the caller's vector in place.
    std::vector<VertexRecord>& V;
    // at() throws for an index outside the vector, so a stray access fails the test instead of
    // passing unseen.
    VertexRecord& operator[](unsigned i) { return V.at(i); }
};

TEST_F(Curves, RangeSortOrdersRecordsBetweenTwoIndices)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 20); // many equal keys
    const char* orders[] = {"random", "sorted", "reversed", "equal"};
    for (unsigned size : {0u, 1u, 2u, 3u, 9u, 10u, 11u, 64u, 1000u, 5000u})
        for (const char* order : orders)
        {
            std::vector<VertexRecord> v(size);
            for (unsigned i = 0; i < size; ++i)
                v[i] = {float(coord(rng)), float(coord(rng)), i};
            // Compares pointers, which works because order is always an element of the same array.
            if (order == orders[1]) std::sort(v.begin(), v.end(), byPosition);
            if (order == orders[2])
                std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return byPosition(b, a); });
            if (order == orders[3])
                for (VertexRecord& r : v)
                    r.X = r.Y = 1;
            // Two guard records on each side stay where they are.
            std::vector<VertexRecord> all(size + 4, VertexRecord{-1, -1, 0xFFFFFFFFu});
            std::copy(v.begin(), v.end(), all.begin() + 2);
            CheckedRecords records{all};
            // The end index is exclusive, so size 0 gives the empty range from 2 to 2, and the
            // sort must leave it alone.
            RangeSort(records, 2, size + 2, byPosition);
            std::vector<VertexRecord> expect = v;
            std::sort(expect.begin(), expect.end(), byPosition);
            for (unsigned i = 0; i < size; ++i)
            {
                // Only positions are compared, since records with equal keys may come out in a
                // different order than from std::sort.
                ASSERT_EQ(all[i + 2].X, expect[i].X) << order << " " << size << " at " << i;
                ASSERT_EQ(all[i + 2].Y, expect[i].Y) << order << " " << size << " at " << i;
            }
            // Every record is still there once.
            std::vector<uint32_t> ids;
            // Equal keys could hide a record that was copied over another one. The sorted indices
            // must be exactly 0 to size - 1.
            for (unsigned i = 0; i < size; ++i)
                ids.push_back(all[i + 2].Index);
            std::sort(ids.begin(), ids.end());
            for (unsigned i = 0; i < size; ++i)
                ASSERT_EQ(ids[i], i);
            // The guards have the lowest key of all, -1, so a sort that reached past its range
            // would be likely to move them.
            for (unsigned i : {0u, 1u, size + 2, size + 3})
                EXPECT_EQ(all[i].Index, 0xFFFFFFFFu);
        }
}

TEST_F(Curves, RangeSortWorksOnPagesAndSurvivesABrokenPredicate)
{
    PagedArrayPOD<VertexRecord, 16> paged;
    // The keys run through 0 to 100 and each appears two or three times. 300 records at 16 to a
    // page span 19 pages, so most swaps cross pages.
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_TRUE(paged.PushBack({float((i * 37) % 101), 0, i}));
    // The sort reaches the records by index alone, so it works on storage that is not contiguous,
    // where iterators of a plain array would not.
    RangeSort(paged, 0, paged.GetSize(), byPosition);
    for (unsigned i = 1; i < paged.GetSize(); ++i)
        ASSERT_LE(paged[i - 1].X, paged[i].X);

    // Predicates that are not strict orders (always true, <=, NaN keys) end and stay in the range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int kind = 0; kind < 3; ++kind)
    {
        std::vector<VertexRecord> v(500);
        // 7919 and 500 have no common factor, so the keys are 0 to 499, each once. In kind 2 each
        // third key is replaced by NaN, which compares false with everything and so seems equal to
        // all the others.
        for (uint32_t i = 0; i < v.size(); ++i)
            v[i] = {kind == 2 && i % 3 == 0 ? nan : float((i * 7919) % 500), 0, i};
        CheckedRecords records{v};
        if (kind == 0)
            RangeSort(records, 0, 500, [](const VertexRecord&, const VertexRecord&) { return true; });
        else if (kind == 1)
            RangeSort(records, 0, 500,
                      [](const VertexRecord& a, const VertexRecord& b) { return a.X <= b.X; });
        else
            RangeSort(records, 0, 500, byPosition);
        // No order can be expected from such predicates. What must hold is that the sort ends,
        // stays in range and neither loses nor doubles a record.
        std::vector<uint32_t> ids;
        for (const VertexRecord& r : v)
            ids.push_back(r.Index);
        std::sort(ids.begin(), ids.end());
        for (uint32_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(ids[i], i) << kind;
    }
}

TEST_F(Curves, SampledPointsLieInsideExactBounds)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-100, 100);
    Matrix2x4 m;
    // A rotation with cosine 0.8 and sine 0.6, followed by a move by (3, -7), so the extrema fall
    // at other places than on the untransformed curve.
    m.M[0][0] = 0.8f, m.M[0][1] = -0.6f, m.M[0][3] = 3, m.M[1][0] = 0.6f, m.M[1][1] = 0.8f, m.M[1][3] = -7;
    for (int i = 0; i < 2000; ++i)
    {
        PointF c[4] = {{d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}};
        CurveBounds q(m.Transform(c[0])), k(m.Transform(c[0]));
        // The quadratic leaves out c[2], so both kinds of curve share their ends and their first
        // control.
        IncludeQuadBounds(q, m, c[0], c[1], c[3]);
        IncludeCubicBounds(k, m, c[0], c[1], c[2], c[3]);
        for (int j = 0; j <= 32; ++j)
        {
            PointF pq = m.Transform(quadAt(c[0], c[1], c[3], j / 32.f)),
                   pk = m.Transform(cubicAt(c, j / 32.f));
            // Leaves room for rounding, since the sample and the bound are computed along
            // different paths.
            const float e = 1e-3f;
            EXPECT_TRUE(pq.x >= q.MinX - e && pq.x <= q.MaxX + e && pq.y >= q.MinY - e && pq.y <= q.MaxY + e)
                << i;
            EXPECT_TRUE(pk.x >= k.MinX - e && pk.x <= k.MaxX + e && pk.y >= k.MinY - e && pk.y <= k.MaxY + e)
                << i;
        }
    }
}

} // namespace

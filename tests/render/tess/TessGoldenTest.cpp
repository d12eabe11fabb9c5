// Whole tessellations of small paths, one for each kind of sweep event, against reviewed dumps in
// tests/render/tess/golden. A dump changes only on purpose: after reviewing the new output, rewrite
// the files by running the test with LS_UPDATE_GOLDENS=1.
#include "tests/render/tess/support/TessChecks.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Lodestone::Render;
using LsTest::TestPathSet;

namespace
{

struct GoldenCase
{
    const char* Name;
    TestPathSet Paths;
    bool EvenOdd;
    float Epsilon; // the relative epsilon (MinDet3D)
};

std::vector<GoldenCase> Cases()
{
    using namespace LsTest;
    const TestContour eight = Polygon({{0, 0}, {10, 0}, {0, 10}, {10, 10}}, 1);
    const TestContour star = Star(10, 10, 9, 3, 5, 1);
    std::vector<PointF> pentagram;
    for (int i = 0; i < 5; ++i)
    {
        const double a = 2 * M_PI * 2 * i / 5 - M_PI / 2;
        pentagram.push_back({10 + 9 * float(std::cos(a)), 10 + 9 * float(std::sin(a))});
    }
    return {
        // Both directions: the counter-clockwise one filled through mirrored styles.
        {"squares-both-directions", {Rect(0, 0, 10, 10, 1), Reversed(Rect(20, 0, 30, 10, 0, 1))}, false, 0},
        {"overlapping-squares", {Rect(0, 0, 10, 10, 1), Rect(5, 5, 15, 15, 2)}, false, 0},
        {"figure-eight-non-zero", {eight}, false, 0},
        {"figure-eight-even-odd", {eight}, true, 0},
        {"three-boundaries-one-vertex",
         {Rect(0, 0, 5, 5, 1), Rect(5, 0, 10, 5, 2), Rect(0, 5, 10, 10, 3)},
         false,
         0},
        // A boundary pair starting inside a region (a split) and a pair ending inside one (a merge).
        {"split", {Polygon({{0, 0}, {10, 0}, {8, 10}, {5, 4}, {2, 10}}, 1)}, false, 0},
        {"merge", {Polygon({{0, 10}, {2, 0}, {5, 6}, {8, 0}, {10, 10}}, 1)}, false, 0},
        {"diamond-hole", {Rect(0, 0, 10, 10, 1), Polygon({{5, 3}, {7, 5}, {5, 7}, {3, 5}}, 1)}, true, 0},
        // Two holes starting on one line: a split group of four boundaries.
        {"two-holes-one-line",
         {Rect(0, 0, 14, 10, 1), Polygon({{4, 3}, {6, 5}, {4, 7}, {2, 5}}, 1),
          Polygon({{10, 3}, {12, 6}, {10, 8}, {8, 6}}, 1)},
         true,
         0},
        // A notch merging the region at (6, 4) and a hole splitting it at (6, 8) before either side has
        // another vertex: the split meets the pending merge.
        {"merge-then-split",
         {Polygon({{0, 0}, {4, 0}, {6, 4}, {8, 0}, {12, 0}, {12, 20}, {0, 20}}, 1),
          Polygon({{6, 8}, {8, 10}, {6, 12}, {4, 10}}, 1)},
         true,
         0},
        {"touching-triangles",
         {Polygon({{0, 0}, {10, 0}, {5, 5}}, 1), Polygon({{5, 5}, {10, 10}, {0, 10}}, 2)},
         false,
         0},
        {"pentagram-non-zero", {Polygon(pentagram, 1)}, false, 0},
        {"pentagram-even-odd", {Polygon(pentagram, 1)}, true, 0},
        {"star", {star}, false, 0},
        // The second point lies within |y| x epsilon of the first one's line.
        {"relative-epsilon",
         {Polygon({{0, 10}, {10, 10.000002f}, {10, 20}, {5, 15}, {0, 20}}, 1)},
         false,
         1e-5f},
    };
}

std::string GoldenPath(const char* name)
{
    return std::string(LS_TESS_GOLDEN_DIR) + "/" + name + ".txt";
}

class TessGoldenTest : public LsTest::TessFixture
{
};

TEST_F(TessGoldenTest, SmallPathsMatchTheirReviewedDumps)
{
    const bool update = std::getenv("LS_UPDATE_GOLDENS") != nullptr;
    for (const GoldenCase& c : Cases())
    {
        SCOPED_TRACE(c.Name);
        ToleranceParams tol;
        tol.MinDet3D = c.Epsilon;
        Tess->SetToleranceParams(tol);
        Tess->SetFillRule(c.EvenOdd);
        const LsTest::TessMeshSet out = Run(c.Paths);
        ASSERT_FALSE(Tess->HasFailed());
        EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u);
        EXPECT_EQ(LsTest::CheckMeshes(out, 20).Total(), 0u) << LsTest::CheckMeshes(out, 20).First;
        EXPECT_NEAR(LsTest::MeshArea(out), LsTest::ExactFilledArea(c.Paths, c.EvenOdd), 1e-3);
        const std::string dump = LsTest::Dump(out);
        if (update)
        {
            std::ofstream(GoldenPath(c.Name), std::ios::binary) << dump;
            continue;
        }
        std::ifstream in(GoldenPath(c.Name), std::ios::binary);
        ASSERT_TRUE(in) << "missing " << GoldenPath(c.Name);
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(dump, expected.str());
    }
}

// The anti-aliased forms: mitered and bevelled corners, a seam between two styles (plain, and with
// one complex style), and stroker mode's outer fringe.
TEST_F(TessGoldenTest, AntiAliasedSmallPathsMatchTheirReviewedDumps)
{
    using namespace LsTest;
    TestContour complexLeft = Rect(0, 0, 10, 10, 1);
    complexLeft.LeftComplex = true;
    struct AACase
    {
        const char* Name;
        TestPathSet Paths;
        unsigned Rule;
    };
    const AACase cases[] = {
        {"aa-square", {Rect(0, 0, 10, 10, 1), Polygon({{20, 0}, {21, 0}, {20, 1}}, 2)}, FillRule_EvenOdd},
        {"aa-spike", {Polygon({{0, 0}, {40, 2}, {0, 4}}, 1)}, FillRule_EvenOdd},
        {"aa-seam", {Rect(0, 0, 10, 10, 1), Rect(10, 0, 20, 10, 2)}, FillRule_EvenOdd},
        {"aa-complex-seam", {complexLeft, Rect(10, 0, 20, 10, 2)}, FillRule_EvenOdd},
        {"aa-stroker-square", {Rect(0, 0, 10, 10, 1)}, FillRule_StrokerOutput},
    };
    const bool update = std::getenv("LS_UPDATE_GOLDENS") != nullptr;
    Tess->SetEdgeAAWidth(0.5f);
    for (const AACase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->SetFillRule(c.Rule);
        const std::string dump = Dump(Run(c.Paths));
        ASSERT_FALSE(Tess->HasFailed());
        if (update)
        {
            std::ofstream(GoldenPath(c.Name), std::ios::binary) << dump;
            continue;
        }
        std::ifstream in(GoldenPath(c.Name), std::ios::binary);
        ASSERT_TRUE(in) << "missing " << GoldenPath(c.Name);
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(dump, expected.str());
    }
}

} // namespace

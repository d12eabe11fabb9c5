// test-options: tsan
// The shape mesh provider against a recording mesh toolkit: layers, call order and parameters of
// fills and strokes, retries and limits, the vertex writer, fill descriptions and fill matrices,
// and providers built on one thread while another takes meshes.
#include "kernel/Log.h"
#include "render/FillData.h"
#include "render/MorphInterpolator.h"
#include "render/RecordingHAL.h"
#include "render/RenderLimits.h"
#include "render/Scale9Grid.h"
#include "render/ShapeData.h"

#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/ShapeBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::FakeMeshGenerator;
using LsTest::RecordingVertexOutput;
using LsTest::ScriptedMesh;
using LsTest::ShapeBuilder;

namespace
{

// Feeds small hand-built shapes to ShapeMeshProvider and compares the calls it makes on a fake
// mesh toolkit, and the vertices it writes, with expected values. The path is the same in most
// tests: ShapeBuilder makes the shape, Make wraps it in a provider, Run asks for one layer, and
// the result is read from Out and from the call log in Gen. Gen, Hal and Out are shared by the
// runs inside one test, and the log and the tessellation counters keep growing, so tests clear
// them before a run whose calls they check. The last test shares nothing but providers between two
// threads and brings its own toolkit.
class ShapeMesh : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes up before the HAL is created and goes down after the HAL is
        // released, so the HAL lives wholly inside the kernel's lifetime.
        KernelFixture::SetUp();
        Hal.Adopt(new RecordingHAL());
        // This is a raw pointer to a fixture member, so the generator has to outlive every use of
        // the HAL.
        Hal->pMeshGenerator = &Gen;
    }
    void TearDown() override
    {
        // Releasing the HAL here, and not in the fixture's destructor, keeps it from outliving
        // what the base TearDown takes away.
        Hal.Clear();
        KernelFixture::TearDown();
    }

    // Without an end shape the provider is a plain one; with it the provider morphs between the
    // two by the request's MorphRatio.
    Ptr<ShapeMeshProvider> Make(ShapeDataInterface* shape, ShapeDataInterface* end = nullptr)
    {
        Ptr<ShapeMeshProvider> p;
        p.Adopt(new ShapeMeshProvider(shape, end));
        return p;
    }
    // Asks for one layer with no morph and no scale-9 grid, and records into the shared Out. In
    // flags, bit 0 asks for edge anti-aliasing and bit 1 for a mask mesh, which switches
    // anti-aliasing off again. A true result only means that a mesh was written; it may be the
    // degenerate one, so callers check IsDegenerate as well.
    bool Run(const ShapeMeshProvider& p, unsigned layer, unsigned flags,
             const Matrix2x4& m = Matrix2x4::Identity)
    {
        MeshRequest req;
        req.Layer = layer;
        req.ViewMatrix = m;
        return p.GetData(Hal.GetPtr(), req, &Out, flags);
    }
    // One mesh of n vertices of style 1 and n - 2 triangles.
    static ScriptedMesh Fan(unsigned n, uint16_t style = 1)
    {
        ScriptedMesh m;
        m.Info.Style1 = style;
        for (unsigned i = 0; i < n; ++i)
            m.Vertices.push_back({float(i % 100), float(i / 100), i, {style, style}, 10, 0});
        // The triangles all share vertex 0: Fan(4) gives 0,1,2 and 0,2,3, six indices. Fan(2)
        // never enters the loop and so has vertices but no triangles, which the writer test relies
        // on. Indices are 16 bits wide, so n must not go above 65,536.
        for (unsigned i = 1; i + 1 < n; ++i)
            m.Triangles.insert(m.Triangles.end(), {0, uint16_t(i), uint16_t(i + 1)});
        return m;
    }
    bool IsDegenerate() const
    {
        return Out.Fills.size() == 1 && Out.Fills[0].VertexCount == 1 && Out.Fills[0].IndexCount == 3 &&
               Out.Indices[0] == std::vector<uint16_t>{0, 0, 0} &&
               Out.Vertices[0] == std::vector<uint8_t>(12, 0);
    }

    // Declared before Hal so that it is destroyed after it, since the HAL points at it.
    FakeMeshGenerator Gen;
    Ptr<RecordingHAL> Hal;
    RecordingVertexOutput Out;
};

// Counts warnings written to the global log.
class WarningCounter : public Log
{
public:
    // The log is global, so an instance catches warnings from its construction to the end of its
    // scope. The destructor sets the global log to null and not to an earlier one, so instances
    // must not be nested.
    WarningCounter() { SetGlobalLog(this); }
    ~WarningCounter() override { SetGlobalLog(nullptr); }
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list) override
    {
        // The format string is kept as it is, without its arguments filled in, so tests compare
        // against the raw format text.
        if (id == LogMessageId::Warning) Messages.emplace_back(fmt);
    }
    std::vector<std::string> Messages;
};

} // namespace

TEST_F(ShapeMesh, LayersFollowGroupsFillsAndStrokes)
{
    Ptr<ComplexFill> gradient = LsTest::MakeGradientFill();
    struct Case
    {
        const char* Name;
        Ptr<ShapeDataFloat> Shape;
        std::vector<unsigned> Strokes; // per layer; 0 for a fill layer
        // Counted per layer like Strokes; a stroke layer is expected to report one fill.
        std::vector<unsigned> FillCounts;
        // The keys of all layers in one list. Solid fills share key 0, a complex fill uses its
        // style number as key, and stroke layers add nothing.
        std::vector<unsigned> Keys;
    };
    std::vector<Case> cases;
    // The first two numbers of Rect are the fill styles on the two sides of the edge and the third
    // is the stroke style, with 0 for none. Both rectangles with fill 1 land in one fill layer and
    // their strokes in one layer for stroke 1. Stroke 2 follows in the same group and stroke 3
    // comes from the next group, so the layers read 0, 1, 2, 3.
    cases.push_back({"two groups: fill with two strokes, then a stroke",
                     ShapeBuilder()
                         .Solid(0xFFFF0000)
                         .Stroke(1, 0xFF000000)
                         .Stroke(2, 0xFF000000)
                         .Stroke(3, 0xFF000000)
                         .Rect(0, 1, 1, 0, 0, 10, 10)
                         .Rect(0, 0, 2, 0, 0, 5, 5)
                         .Rect(0, 1, 1, 20, 0, 30, 10)
                         .Group()
                         .Rect(0, 0, 3, 0, 0, 5, 5)
                         .Done(),
                     {0, 1, 2, 3},
                     {1, 1, 1, 1},
                     {0}});
    // Styles 1 and 2 are solids and style 3 is the gradient. The three rectangles touch all of
    // them, yet the single layer has two fills, with keys 0 and 3, because a solid's colour
    // travels in the vertices and needs no fill of its own.
    cases.push_back({"two solids and a gradient share key 0",
                     ShapeBuilder()
                         .Solid(0xFFFF0000)
                         .Solid(0xFF00FF00)
                         .Complex(gradient.GetPtr())
                         .Rect(1, 2, 0, 0, 0, 10, 10)
                         .Rect(0, 3, 0, 20, 0, 30, 10)
                         .Rect(3, 0, 0, 40, 0, 50, 10)
                         .Done(),
                     {0},
                     {2},
                     {0, 3}});
    // Indices from files one past the count mean no style, for fills and strokes alike.
    cases.push_back({"style one past the count counts as none",
                     ShapeBuilder()
                         .Complex(gradient.GetPtr())
                         .Stroke(1, 0xFF000000)
                         .Rect(2, 1, 2, 0, 0, 10, 10)
                         .Rect(0, 0, 2, 0, 0, 10, 10)
                         .Done(),
                     {0},
                     {1},
                     {1}});
    cases.push_back({"paths without edges or styles add nothing",
                     ShapeBuilder().Solid(0xFF0000FF).Path(0, 1, 0, 0, 0).Rect(0, 0, 0, 0, 0, 9, 9).Done(),
                     {},
                     {},
                     {}});
    {
        // More paths than the inline entries: forty stroke styles, one layer each.
        ShapeBuilder b;
        std::vector<unsigned> strokes, counts;
        for (unsigned i = 1; i <= 40; ++i)
        {
            // Each path has a stroke style of its own, so no two can share a layer, and none has a
            // fill, so the key list stays empty.
            b.Stroke(float(i), 0xFF000000).Rect(0, 0, i, 0, 0, float(i), float(i));
            strokes.push_back(i);
            counts.push_back(1);
        }
        cases.push_back({"forty stroked paths", b.Done(), strokes, counts, {}});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<ShapeMeshProvider> p = Make(c.Shape.GetPtr());
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // values by the provider's layer count.
        ASSERT_EQ(p->GetLayerCount(), c.Strokes.size());
        for (unsigned i = 0; i < p->GetLayerCount(); ++i)
        {
            EXPECT_EQ(p->GetLayer(i).StrokeStyle, c.Strokes[i]) << i;
            EXPECT_EQ(p->GetFillCount(i, 0), c.FillCounts[i]) << i;
            EXPECT_EQ(p->GetLayer(i).ImageFlags, 0u);
        }
        EXPECT_EQ(std::vector<unsigned>(p->GetFillKeys().GetDataPtr(),
                                        p->GetFillKeys().GetDataPtr() + p->GetFillKeys().GetSize()),
                  c.Keys);
    }
}

TEST_F(ShapeMesh, ImageLayersAreRecognised)
{
    Ptr<Image> image = LsTest::MakeImage(), other = LsTest::MakeImage();
    const Matrix2x4 scale = Matrix2x4::Scaling(20, 20);
    // A turn of 0.3 radians leaves the axes, unlike the quarter turn among the cases, which only
    // swaps them and still counts as unrotated.
    Matrix2x4 turned = scale;
    turned.AppendRotation(0.3f);

    // Builds a three by three grid of image rectangles, each in its own group with its own fill.
    // Only the ninth fill takes the image passed in, so one foreign piece is enough to break the
    // set: the same geometry then gives nine single-image layers where a full set gives one.
    auto nine = [&](Image* last)
    {
        ShapeBuilder b;
        for (unsigned i = 1; i <= 9; ++i)
        {
            Ptr<ComplexFill> f = LsTest::MakeImageFill(i == 9 ? last : image.GetPtr(), scale);
            b.Complex(f.GetPtr());
        }
        // Piece i sits in column i % 3 and row i / 3 with cells of 10 units, so piece 5 covers x
        // 20 to 30 and y 10 to 20.
        for (unsigned i = 0; i < 9; ++i)
            b.Group().Rect(0, i + 1, 0, float(i % 3) * 10, float(i / 3) * 10, float(i % 3) * 10 + 10,
                           float(i / 3) * 10 + 10);
        return b.Done();
    };
    // The first group holds the image rectangle and, if asked, a solid one beside it; the second
    // group is always a solid. The extra path joins the image's layer and doesn't make a new one,
    // so the count stays at two and only the image flag is lost.
    auto single = [&](const Matrix2x4& m, uint8_t wrap, bool extraPath)
    {
        Ptr<ComplexFill> f = LsTest::MakeImageFill(image.GetPtr(), m, wrap);
        ShapeBuilder b;
        b.Complex(f.GetPtr()).Solid(0xFFFFFFFF).Rect(0, 1, 0, 0, 0, 80, 60);
        if (extraPath) b.Rect(0, 2, 0, 100, 0, 110, 10);
        b.Group().Rect(0, 2, 0, 0, 0, 5, 5);
        return b.Done();
    };
    struct Case
    {
        const char* Name;
        Ptr<ShapeDataFloat> Shape;
        unsigned Layers;
        unsigned Flags0;
    };
    const Case cases[] = {
        {"nine pieces of one image", nine(image.GetPtr()), 1, ShapeMeshProvider::Image_NinePiece},
        {"nine pieces, the last of another image", nine(other.GetPtr()), 9, ShapeMeshProvider::Image_Single},
        {"one clipped unrotated image", single(scale, 1, false), 2, ShapeMeshProvider::Image_Single},
        {"quarter turn still unrotated", single(Matrix2x4(0, 20, -20, 0, 0, 0), 1, false), 2,
         ShapeMeshProvider::Image_Single},
        {"rotated image", single(turned, 1, false), 2, 0},
        {"repeating image", single(scale, 0, false), 2, 0},
        {"image with another path in its group", single(scale, 1, true), 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<ShapeMeshProvider> p = Make(c.Shape.GetPtr());
        ASSERT_EQ(p->GetLayerCount(), c.Layers);
        EXPECT_EQ(p->GetLayer(0).ImageFlags, c.Flags0);
    }
}

TEST_F(ShapeMesh, EmptyShapeHasZeroBoundsAndDrawsTheDegenerateMesh)
{
    Ptr<ShapeDataFloat> shape = ShapeBuilder().Solid(0xFF000000).Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
    EXPECT_EQ(p->GetIdentityBounds(), RectF());
    EXPECT_EQ(p->GetLayerCount(), 0u);
    // The shape has a style but no path, so even layer 0 is past the end. The call still succeeds
    // and writes the degenerate mesh without a single toolkit call.
    EXPECT_TRUE(Run(*p, 0, 1));
    EXPECT_TRUE(IsDegenerate());
    EXPECT_TRUE(Gen.Log.Lines.empty());
}

TEST_F(ShapeMesh, FillCallsAndParameters)
{
    Ptr<ComplexFill> gradient = LsTest::MakeGradientFill();
    Ptr<ShapeDataFloat> shape = ShapeBuilder()
                                    .Solid(0xFFFF0000)
                                    .Complex(gradient.GetPtr())
                                    .Rect(0, 1, 0, 0, 0, 10, 10)
                                    .Rect(2, 0, 0, 20, 0, 30, 10)
                                    .Rect(1, 1, 0, 50, 50, 60, 60) // both sides alike: not fed
                                    .Path(0, 1, 0, 5, 5)           // no edges: dropped before layers
                                    .Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
    // Four vertices in a fan make two triangles, which gives the 4 vertices and 6 indices expected
    // for the one fill below.
    Gen.Tess.Meshes = {Fan(4)};
    struct Case
    {
        unsigned Flags;
        const char* EdgeWidth;
    };
    // Edge anti-aliasing only when bit 0 is set and bit 1 clear.
    const Case cases[] = {{0, "0"}, {1, "0.475"}, {2, "0"}, {3, "0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        // The log is compared as a whole, so lines left from the previous case would make this one
        // fail.
        Gen.Log.Lines.clear();
        Gen.Tess.Tessellations = 0;
        // The offset of 100 and 50 must not show up anywhere in the log: the expected transform is
        // the inverse of the scale of 2 alone, with zero translation.
        const Matrix2x4 m(2, 0, 0, 2, 100, 50);
        ASSERT_TRUE(Run(*p, 0, c.Flags, m));
        // Comparing the full list fixes the order and also catches extra calls. The 10 points are
        // five for each of the two rectangles that are fed, the start point and four edges; the
        // rectangle with fill 1 on both sides adds none.
        const std::vector<std::string> expect = {
            "gen.Clear",
            "tess.SetFillRule 1",
            "tess.SetToleranceParams 1",
            std::string("tess.SetEdgeAAWidth ") + c.EdgeWidth,
            "tess.FinalizePath 0 1 0 0",
            "tess.FinalizePath 2 0 1 0",
            "tess.FinalizePath 0 1 0 0", // the lone start point of an edgeless path goes again
            "tess.Tessellate 0 points=10",
            // Paths are built under the scale part only; the vertex matrix takes them back.
            "tess.Transform 0.5 -0 -0 -0 0.5 -0",
            "tess.MapBoundsToRect -32764 -32764 32764 32764",
        };
        EXPECT_EQ(Gen.Log.Lines, expect);
        ASSERT_EQ(Out.Fills.size(), 1u);
        EXPECT_EQ(Out.Fills[0].VertexCount, 4u);
        EXPECT_EQ(Out.Fills[0].IndexCount, 6u);
        EXPECT_EQ(Out.Fills[0].pFormat, &ShapeVertexFormat);
    }
}

TEST_F(ShapeMesh, RetriesGiveUpAntiAliasingThenPrecision)
{
    ShapeBuilder big;
    big.Solid(0xFF00FF00).Path(0, 1, 0, 0, 0);
    // With its start point the path has 33,001 vertices, just above the 32,767 up to which a
    // fringe is kept. The points run along rows of 200.
    for (unsigned i = 1; i <= 33000; ++i)
        big.Line(float(i % 200), float(i / 200));
    Ptr<ShapeDataFloat> bigShape = big.Done();
    Ptr<ShapeDataFloat> small = ShapeBuilder().Solid(0xFF00FF00).Rect(0, 1, 0, 0, 0, 10, 10).Done();

    struct Case
    {
        const char* Name;
        ShapeDataFloat* Shape;
        // Vertex counts the fake tessellator reports, one per try. They alone decide about
        // retries: the mesh handed over afterwards is a three-vertex fan whatever the count says.
        std::vector<unsigned> Counts;
        std::vector<std::string> Tolerances, Widths;
        bool Degenerate;
    };
    // A count of 65,535 is already refused and 65,534 is the largest accepted here. After a
    // failure the fringe goes to 0 and the tolerance grows fourfold, so 70000, 65535, 65534 runs
    // at tolerances 1, 4 and 16 and succeeds on the third try. A fourth failure, at 64, ends in
    // the degenerate mesh. The big shape sets the width twice but the tolerance once, because
    // dropping its fringe isn't a retry.
    const Case cases[] = {
        {"fits at once", small.GetPtr(), {100}, {"1"}, {"0.475"}, false},
        {"two retries", small.GetPtr(), {70000, 65535, 65534}, {"1", "4", "16"}, {"0.475", "0", "0"}, false},
        {"four failures",
         small.GetPtr(),
         {65535, 65535, 65535, 65535},
         {"1", "4", "16", "64"},
         {"0.475", "0", "0", "0"},
         true},
        // Above 32,767 input vertices the fringe is dropped before tessellating.
        {"too many points for a fringe", bigShape.GetPtr(), {100}, {"1"}, {"0.475", "0"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<ShapeMeshProvider> p = Make(c.Shape);
        Gen.Log.Lines.clear();
        Gen.Tess.Tessellations = 0;
        Gen.Tess.CountsAfterTessellate = c.Counts;
        Gen.Tess.Meshes = {Fan(3)};
        ASSERT_TRUE(Run(*p, 0, 1));
        std::vector<std::string> tol, widths;
        // The prefixes are cut off so that the cases list bare values, one per call and in call
        // order.
        const std::string tolLine = "tess.SetToleranceParams ", widthLine = "tess.SetEdgeAAWidth ";
        for (const std::string& l : Gen.Log.Starting(tolLine))
            tol.push_back(l.substr(tolLine.size()));
        for (const std::string& l : Gen.Log.Starting(widthLine))
            widths.push_back(l.substr(widthLine.size()));
        EXPECT_EQ(tol, c.Tolerances);
        EXPECT_EQ(widths, c.Widths);
        EXPECT_EQ(IsDegenerate(), c.Degenerate);
    }
}

TEST_F(ShapeMesh, PlainTriesThatAllFailedAreNotMadeAgain)
{
    ShapeBuilder big;
    big.Solid(0xFF00FF00).Path(0, 1, 0, 0, 0);
    for (unsigned i = 1; i <= 33000; ++i) // the fringe goes before the first try
        big.Line(float(i % 200), float(i / 200));
    Ptr<ShapeDataFloat> bigShape = big.Done();
    Ptr<ShapeDataFloat> small = ShapeBuilder().Solid(0xFF00FF00).Rect(0, 1, 0, 0, 0, 10, 10).Done();
    const Matrix2x4 other = Matrix2x4::Scaling(2, 2);

    struct Case
    {
        const char* Name;
        ShapeDataFloat* Shape;
        unsigned FirstFlags, SecondFlags;
        const Matrix2x4* SecondMatrix;
        // Tessellations the second request should cost: 0 when the failure is remembered, 4 when
        // the whole series runs again.
        unsigned SecondTries;
    };
    // A failed request is remembered by its matrix and by tries that had no fringe. For the small
    // shape a request with flag 1 starts with a fringe, so its series isn't the plain one and
    // neither order saves the other any work. For the big shape the fringe is gone before the
    // first try, so flags 0 and 1 lead to the same tries and share the result.
    const Case cases[] = {
        {"the same plain request", small.GetPtr(), 0, 0, nullptr, 0},
        {"fringe dropped at once: the plain tries", bigShape.GetPtr(), 0, 1, nullptr, 0},
        {"after such a request, the plain one", bigShape.GetPtr(), 1, 0, nullptr, 0},
        {"a first try with a fringe differs", small.GetPtr(), 0, 1, nullptr, 4},
        {"the plain tries after one with a fringe", small.GetPtr(), 1, 0, nullptr, 4},
        {"another matrix", bigShape.GetPtr(), 0, 0, &other, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new provider has no failures on record: the first request is expected to make all four
        // tries even for a shape an earlier case has used.
        Ptr<ShapeMeshProvider> p = Make(c.Shape);
        Gen.Tess.Tessellations = 0;
        // Eight refusals cover two full series of four, so the second request would fail as well
        // if it tried again.
        Gen.Tess.CountsAfterTessellate.assign(8, 65535);
        Gen.Tess.Meshes = {Fan(3)};
        ASSERT_TRUE(Run(*p, 0, c.FirstFlags));
        ASSERT_EQ(Gen.Tess.Tessellations, 4u);
        EXPECT_TRUE(IsDegenerate());
        // Starts the second request from an empty record, so the degenerate mesh found afterwards
        // can't be left over from the first. The tessellation counter is deliberately kept, as the
        // next check adds to it.
        Out = RecordingVertexOutput();
        ASSERT_TRUE(Run(*p, 0, c.SecondFlags, c.SecondMatrix ? *c.SecondMatrix : Matrix2x4::Identity));
        EXPECT_EQ(Gen.Tess.Tessellations, 4u + c.SecondTries);
        EXPECT_TRUE(IsDegenerate());
    }
}

TEST_F(ShapeMesh, WriterLimitsAndRefusal)
{
    Ptr<ShapeDataFloat> shape = ShapeBuilder().Solid(0xFF00FF00).Rect(0, 1, 0, 0, 0, 10, 10).Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());

    // Two meshes that pass the tessellator's check but sum to 65,536 vertices.
    {
        WarningCounter log;
        // The reported count of 100 passes the retry check, so the limit that trips here is the
        // writer's own sum over the meshes.
        Gen.Tess.CountsAfterTessellate = {100};
        Gen.Tess.Meshes = {Fan(32768), Fan(32768)};
        ASSERT_TRUE(Run(*p, 0, 0));
        EXPECT_TRUE(IsDegenerate());
        EXPECT_EQ(log.Messages,
                  std::vector<std::string>{
                      "Render_ShapeMeshProvider: More than 65535 vertices, the shape cannot be displayed"});
    }
    // One vertex fewer is written whole, and meshes without triangles are left out.
    {
        WarningCounter log;
        Gen.Tess.Tessellations = 0;
        // 32,768 and 32,767 add up to 65,535, which just fits. The third mesh would push the sum
        // to 65,537, so the success also shows that a mesh without triangles isn't counted.
        Gen.Tess.Meshes = {Fan(32768), Fan(32767), Fan(2)};
        ASSERT_TRUE(Run(*p, 0, 0));
        ASSERT_EQ(Out.Fills.size(), 2u);
        EXPECT_EQ(Out.Fills[1].MeshIndex, 1u);
        EXPECT_TRUE(log.Messages.empty());
    }
    // A refused Begin leaves the mesh without data, degenerate or not.
    Out.Accept = false;
    Gen.Tess.Tessellations = 0;
    Gen.Tess.Meshes = {Fan(5)};
    EXPECT_FALSE(Run(*p, 0, 0));
    // Ends counts over the whole test: one for the degenerate mesh and one for the pair written
    // whole. The refused Begin must not be followed by an End.
    EXPECT_EQ(Out.Ends, 2u);
    // With no meshes the writer falls back to the degenerate mesh, and that goes through the same
    // refused Begin.
    Gen.Tess.Meshes.clear();
    EXPECT_FALSE(Run(*p, 0, 0));
    // A singular matrix never reaches the toolkit.
    Out.Accept = true;
    Gen.Log.Lines.clear();
    // The scale of 0 in x leaves the matrix without an inverse, which the fill path needs to take
    // points back. The call still counts as a success.
    EXPECT_TRUE(Run(*p, 0, 0, Matrix2x4::Scaling(0, 1)));
    EXPECT_TRUE(IsDegenerate());
    EXPECT_TRUE(Gen.Log.Lines.empty());
}

TEST_F(ShapeMesh, VertexColoursFactorsAndFillIndices)
{
    Ptr<ComplexFill> gradient = LsTest::MakeGradientFill();
    Ptr<ShapeDataFloat> shape = ShapeBuilder()
                                    .Solid(0x80FF0000)
                                    .Solid(0xFF00FF00)
                                    .Complex(gradient.GetPtr())
                                    .Rect(1, 2, 0, 0, 0, 10, 10)
                                    .Rect(0, 3, 0, 20, 0, 30, 10)
                                    .Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
    ASSERT_EQ(p->GetFillCount(0, 0), 2u); // keys 0 and 3

    struct Case
    {
        float X, Y;
        uint16_t S0, S1, Flags;
        int16_t OutX, OutY;
        uint32_t Color;
        uint8_t F0, F1;
    };
    // Positions round halves away from zero, 2.5 to 3 and -0.5 to -1, and are clamped to 16 bits.
    // In the flags, bits 0 and 1 give the first factor and bits 2 and 3 the second: 0 becomes 0, 1
    // becomes 127, and 2 or 3 becomes 255, so 10 gives 255 twice. Bit 0x20 takes the second
    // style's colour, 0x10 blends both, and with 0x8000 the colour is 0.
    const Case cases[] = {
        {2.5f, -2.5f, 1, 1, 10, 3, -3, 0x80FF0000, 255, 255},
        {2.49f, -0.5f, 1, 2, 0x20 | 1, 2, -1, 0xFF00FF00, 127, 0},
        // A blend is the sum of the halves of both colours.
        {0, 0, 1, 2, 0x10 | 2, 0, 0, 0x407F0000u + 0x7F007F00u, 255, 0},
        {40000, -40000, 2, 2, 0x8000 | 3 | (1 << 2), 32767, -32768, 0, 255, 127},
    };
    ScriptedMesh plain, complex;
    for (const Case& c : cases)
        plain.Vertices.push_back({c.X, c.Y, 0, {c.S0, c.S1}, c.Flags, 0});
    plain.Triangles = {0, 1, 2, 1, 2, 3};
    // This mesh mixes the gradient, style 3, with a solid, style 1. Fill indices are positions in
    // the layer's key list and not style numbers: key 3 stands second and gives 1, the solid's key
    // 0 gives 0. Merge flags are 1 for one fill and 3 for two.
    complex = Fan(3, 3);
    complex.Info.Style1 = 3;
    complex.Info.Style2 = 1;
    complex.Info.Flags1 = TessMesh_Complex;
    Gen.Tess.Meshes = {plain, complex};
    ASSERT_TRUE(Run(*p, 0, 0));
    ASSERT_EQ(Out.Fills.size(), 2u);
    EXPECT_EQ(Out.Fills[0].MergeFlags, 1u);
    EXPECT_EQ(Out.Fills[0].FillIndex0, 0u);
    EXPECT_EQ(Out.Fills[1].MergeFlags, 3u);
    EXPECT_EQ(Out.Fills[1].FillIndex0, 1u);
    EXPECT_EQ(Out.Fills[1].FillIndex1, 0u);
    for (unsigned i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        const ShapeVertex& v = Out.ShapeVertexAt(0, i);
        EXPECT_EQ(v.x, cases[i].OutX);
        EXPECT_EQ(v.y, cases[i].OutY);
        EXPECT_EQ(v.Color, cases[i].Color);
        EXPECT_EQ(v.Factor0, cases[i].F0);
        EXPECT_EQ(v.Factor1, cases[i].F1);
    }
    EXPECT_EQ(Out.Indices[0], (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
}

TEST_F(ShapeMesh, VerticesTravelInBatchesWithoutAllocation)
{
    Ptr<ShapeDataFloat> shape = ShapeBuilder().Solid(0xFF00FF00).Rect(0, 1, 0, 0, 0, 10, 10).Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
    Gen.Tess.Meshes = {Fan(600)};
    ASSERT_TRUE(Run(*p, 0, 0));
    // Vertices are handed over at most 256 at a time, so 600 arrive as 256, 256 and a rest of 88.
    EXPECT_EQ(Out.VertexBatches, (std::vector<unsigned>{256, 256, 88}));
    EXPECT_EQ(Out.Indices[0].size(), 598u * 3);

    Gen.Tess.Meshes = {Fan(60000)};
    Gen.Tess.Tessellations = 0;
    // The output stops storing data here, since its own growing buffers would otherwise show up in
    // the allocation count; it still counts the vertices it sees.
    Out.KeepData = false;
    Out.VerticesSeen = 0;
    // Created last, after the 60,000-vertex fan has been built, so that only allocations made
    // during the run are counted.
    LsTest::GlobalHeapCounter counter;
    ASSERT_TRUE(Run(*p, 0, 0));
    EXPECT_EQ(Out.VerticesSeen, 60000u);
    EXPECT_EQ(counter.Heap.Allocs, 0);
}

TEST_F(ShapeMesh, StrokeToolsWidthsHintingCapsAndJoins)
{
    Ptr<ComplexFill> gradient = LsTest::MakeGradientFill();
    struct Case
    {
        const char* Name;
        float Width;
        uint32_t Color, Flags;
        bool Gradient;
        unsigned MeshFlags;
        Matrix2x4 M;
        std::vector<std::string> Expect; // lines that must appear, in this order
    };
    const Matrix2x4 I;
    // With anti-aliasing half the width is (w - 1) / 2 and not below 0, so 3 px gives 1 and 0.8 px
    // gives 0. Without it, or for a mask, the width is rounded up first: 2.5 becomes 3 and gives
    // 1.5. Thin gradient or translucent lines go to strokerAux, opaque solids to strokerAA, and
    // wider translucent or mask strokes through the tessellator. A stroke that doesn't scale in
    // one direction takes its width from the other, so 1 px under (4, 0.5) is 4 px or 0.5 px.
    const std::vector<Case> cases = {
        {"0.8 px gradient with anti-aliasing: hairlines",
         0.8f,
         0xFF000000,
         0,
         true,
         1,
         I,
         {"strokerAux.SetFringeWidth 1", "strokerAux.Clear", "strokerAux.FinalizePath 0 0 0 0",
          "strokerAux.GenerateHairlines points=7"}},
        {"0.8 px opaque solid: anti-aliased stroker",
         0.8f,
         0xF0000000,
         0,
         false,
         1,
         I,
         {"strokerAA.SetHalfWidth1 0", "strokerAA.SetFringeWidth1 0.95", "strokerAA.SetLineJoin 2",
          "strokerAA.SetStartCap 2", "strokerAA.SetEndCap 2", "strokerAA.SetMiterLimit 3",
          "strokerAA.Clear"}},
        {"3 px translucent: stroker into the tessellator",
         3,
         0x80000000,
         0x10 | 0x40 | 0x200,
         false,
         1,
         I,
         {"stroker.SetHalfWidth 1", "stroker.SetLineJoin 3", "stroker.SetStartCap 0", "stroker.SetEndCap 1",
          "tess.SetFillRule 2", "tess.SetEdgeAAWidth 0.475", "stroker.GenerateStroke points=5",
          "stroker.GenerateStroke points=2", "tess.Tessellate 0 points=7"}},
        {"without anti-aliasing the width rounds up",
         2.5f,
         0xFF000000,
         0x20 | 0x80 | 0x100,
         false,
         0,
         I,
         {"strokerAA.SetHalfWidth1 1.5", "strokerAA.SetFringeWidth1 0", "strokerAA.SetLineJoin 0",
          "strokerAA.SetStartCap 1", "strokerAA.SetEndCap 0"}},
        {"thin translucent at 1.1 px", 1.1f, 0x80000000, 0, false, 1, I, {"strokerAux.SetFringeWidth 1.2"}},
        {"mask meshes skip the solid stroker",
         4.5f,
         0xFF000000,
         0,
         false,
         2,
         I,
         {"stroker.SetHalfWidth 2.5", "tess.SetEdgeAAWidth 0"}},
        {"hinted 1 px snaps with half a pixel",
         1,
         0xFF000000,
         StrokeFlag_PixelHinting,
         false,
         1,
         I,
         {"collector.JoinPaths", "collector.TransformPoints", "collector.SnapToPixels 0.5 0.5"}},
        {"hinted 2 px snaps on whole pixels",
         2,
         0xFF000000,
         StrokeFlag_PixelHinting,
         false,
         1,
         I,
         {"collector.SnapToPixels 0 0"}},
        {"unhinted shifts by a quarter",
         2,
         0xFF000000,
         0,
         false,
         1,
         I,
         {"collector.TransformPoints", "collector.Translate 0.25 0.25"}},
        {"normal scaling uses the diagonal",
         1,
         0xFF000000,
         0,
         false,
         1,
         Matrix2x4::Scaling(4, 0.5f),
         // |(4, 0.5) * 0.7071| = 2.8504: half of (2.8504 - 1)
         {"strokerAA.SetHalfWidth1 0.925219"}},
        {"horizontal-only scaling",
         1,
         0xFF000000,
         StrokeFlag_NoVScale,
         false,
         1,
         Matrix2x4::Scaling(4, 0.5f),
         {"strokerAA.SetHalfWidth1 1.5"}},
        {"vertical-only scaling",
         1,
         0xFF000000,
         StrokeFlag_NoHScale,
         false,
         0,
         Matrix2x4::Scaling(4, 0.5f),
         {"strokerAA.SetHalfWidth1 0.5"}},
        {"without anti-aliasing a width a hair under 4 still rounds up to 5",
         1,
         0xFF000000,
         StrokeFlag_NoHScale,
         false,
         0,
         Matrix2x4::Scaling(3.9999998f, 3.9999998f),
         {"strokerAA.SetHalfWidth1 2.5"}},
        {"no scaling",
         3,
         0xFF000000,
         StrokeFlag_NoHScale | StrokeFlag_NoVScale,
         false,
         1,
         Matrix2x4::Scaling(4, 4),
         {"strokerAA.SetHalfWidth1 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The rectangle has five points and the open line two, which explains the counts of 5, 2
        // and 7 in the expected lines. The open line also gives the caps something to act on.
        Ptr<ShapeDataFloat> shape =
            ShapeBuilder()
                .Stroke(c.Width, c.Color, c.Flags, c.Gradient ? gradient.GetPtr() : nullptr)
                .Rect(0, 0, 1, 0, 0, 10, 10)
                .Path(0, 0, 1, 50, 50)
                .Line(60, 50)
                .Done();
        Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
        ASSERT_EQ(p->GetLayerCount(), 1u);
        Gen.Log.Lines.clear();
        // Which tool draws depends on the case, so all three that can deliver a mesh get the same
        // one.
        Gen.StrokeAA.Meshes = Gen.StrokeAux.Meshes = Gen.Tess.Meshes = {Fan(3)};
        Gen.Tess.Tessellations = Gen.StrokeAA.Tessellations = Gen.StrokeAux.Tessellations = 0;
        ASSERT_TRUE(Run(*p, 0, c.MeshFlags, c.M));
        size_t at = 0;
        for (const std::string& line : c.Expect)
        {
            // The search starts after the last match, so expected lines must come in order while
            // other calls may lie between them. A line must match in full, not just by its
            // beginning.
            auto it = std::find(Gen.Log.Lines.begin() + at, Gen.Log.Lines.end(), line);
            ASSERT_NE(it, Gen.Log.Lines.end()) << line;
            at = size_t(it - Gen.Log.Lines.begin()) + 1;
        }
        // Every vertex carries the stroke colour.
        ASSERT_EQ(Out.Fills.size(), 1u);
        EXPECT_EQ(Out.ShapeVertexAt(0, 0).Color, c.Color);
        // Both paths pass through the collector in every case, whichever tool draws them
        // afterwards.
        EXPECT_EQ(Gen.Log.Starting("collector.FinalizePath").size(), 2u);
    }

    // A singular matrix draws nothing either.
    Ptr<ShapeDataFloat> line = ShapeBuilder().Stroke(2, 0xFFFFFFFF).Rect(0, 0, 1, 0, 0, 10, 10).Done();
    Gen.Log.Lines.clear();
    // The provider returned by Make is a temporary that lives to the end of the full expression,
    // long enough for Run to use it by reference.
    ASSERT_TRUE(Run(*Make(line.GetPtr()), 0, 1, Matrix2x4::Scaling(3, 0)));
    EXPECT_TRUE(IsDegenerate());
    EXPECT_TRUE(Gen.Log.Lines.empty());

    // A NaN width draws nothing; an infinite one reaches the stroker cut to the widest it draws.
    Ptr<ShapeDataFloat> nanLine =
        ShapeBuilder().Stroke(std::numeric_limits<float>::quiet_NaN(), 0xFFFFFFFF).Rect(0, 0, 1, 0, 0, 10, 10).Done();
    Gen.Log.Lines.clear();
    ASSERT_TRUE(Run(*Make(nanLine.GetPtr()), 0, 1));
    EXPECT_TRUE(IsDegenerate());
    EXPECT_TRUE(Gen.Log.Lines.empty());
    Ptr<ShapeDataFloat> infLine =
        ShapeBuilder().Stroke(std::numeric_limits<float>::infinity(), 0xFFFFFFFF).Rect(0, 0, 1, 0, 0, 10, 10).Done();
    Gen.Log.Lines.clear();
    ASSERT_TRUE(Run(*Make(infLine.GetPtr()), 0, 1));
    ASSERT_EQ(Gen.Log.Starting("strokerAA.SetHalfWidth1").size(), 1u);
    // The prefix with its space is 24 characters long, so the rest is the number. std::stof also
    // reads inf and nan as values, which is why isfinite is checked besides the upper bound.
    const float half = std::stof(Gen.Log.Starting("strokerAA.SetHalfWidth1")[0].substr(24));
    EXPECT_TRUE(std::isfinite(half) && half <= StrokeMaxHalfWidth) << half;

    // A transparent stroke draws nothing and calls nothing.
    Ptr<ShapeDataFloat> clear = ShapeBuilder().Stroke(2, 0x00FFFFFF).Rect(0, 0, 1, 0, 0, 10, 10).Done();
    Gen.Log.Lines.clear();
    ASSERT_TRUE(Run(*Make(clear.GetPtr()), 0, 1));
    EXPECT_TRUE(IsDegenerate());
    EXPECT_TRUE(Gen.Log.Lines.empty());
}

TEST_F(ShapeMesh, FillDataByStyle)
{
    Ptr<Image> image = LsTest::MakeImage();
    Ptr<ComplexFill> bitmap = LsTest::MakeImageFill(image.GetPtr(), Matrix2x4::Scaling(20, 20));
    bitmap->SampleMode = 1;
    Ptr<ComplexFill> gradient = LsTest::MakeGradientFill();
    Ptr<ShapeDataFloat> shape = ShapeBuilder()
                                    .Complex(bitmap.GetPtr())
                                    .Solid(0xFF00FF00)
                                    .Complex(gradient.GetPtr())
                                    .Rect(0, 1, 0, 0, 0, 80, 80)
                                    .Group()
                                    .Rect(2, 3, 0, 0, 0, 10, 10)
                                    .Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
    ASSERT_EQ(p->GetLayerCount(), 2u);
    // The case with flag 8 on this layer only yields image vertices because the layer is
    // recognised as a single image.
    ASSERT_EQ(p->GetLayer(0).ImageFlags, 1u);
    struct Case
    {
        unsigned Layer, Fill, Flags;
        int32_t Type;
        const VertexFormat* Format;
        uint16_t Mode;
    };
    // A mask request wins over the layer's image fill. Flag 8 switches the image layer to image
    // vertices but changes nothing on the second layer, which isn't an image layer. There fill 0
    // is the solid and fill 1 the gradient, and an index past them falls back to plain vertex
    // colour.
    const Case cases[] = {
        {0, 0, 2, Fill_Mask, &ShapeVertexFormat, 0},
        {0, 0, 0, Fill_Image, &ShapeVertexFormat, 0x101},
        {0, 0, 8, 11, &ImageVertexFormat, 0x101},
        {1, 0, 8, Fill_VColor, &ShapeVertexFormat, 0},
        {1, 1, 0, Fill_Gradient, &ShapeVertexFormat, 0x101},
        {1, 7, 0, Fill_VColor, &ShapeVertexFormat, 0}, // past the layer's fills
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Layer << "/" << c.Fill << "/" << c.Flags);
        // Starts out as a mask, so every case but the first must overwrite the type to pass.
        FillData fd(Fill_Mask);
        p->GetFillData(&fd, c.Layer, c.Fill, c.Flags);
        EXPECT_EQ(fd.Type, c.Type);
        EXPECT_EQ(fd.pFormat, c.Format);
        EXPECT_EQ(fd.FillMode, c.Mode);
    }
}

TEST_F(ShapeMesh, FillMatricesOfMorphsAndGrids)
{
    Ptr<ComplexFill> g0 = LsTest::MakeGradientFill(), g1 = LsTest::MakeGradientFill(9);
    g0->ImageMatrix = Matrix2x4(2, 0, 0, 2, 10, 0);
    g1->ImageMatrix = Matrix2x4(4, 0, 0, 4, 30, 8);
    Ptr<ShapeDataFloat> start = ShapeBuilder().Complex(g0.GetPtr()).Rect(0, 1, 0, 0, 0, 100, 100).Done();
    Ptr<ShapeDataFloat> end = ShapeBuilder().Complex(g1.GetPtr()).Rect(0, 1, 0, 0, 0, 200, 200).Done();
    Ptr<ShapeMeshProvider> morph = Make(start.GetPtr(), end.GetPtr());
    EXPECT_TRUE(morph->HasMorphGradientFills());

    MeshRequest req;
    Matrix2x4 m;
    // The ratio is still at its default, and the result is the start shape's own matrix with its
    // scale of 2.
    morph->GetFillMatrix(nullptr, req, &m, 0, 0, 0);
    EXPECT_EQ(m.M[0][0], 2.0f);
    // Ratio 0.5: inverses (0.5, -5, 0) and (0.25, -7.5, -2) mix to (0.375, -6.25, -1), inverted back.
    req.MorphRatio = 0.5f;
    // Mixing inverses isn't the same as mixing the matrices: the scale comes out as 1 / 0.375,
    // about 2.67, where the mean of 2 and 4 would be 3, and the x offset as about 16.67, not 20.
    morph->GetFillMatrix(nullptr, req, &m, 0, 0, 0);
    EXPECT_NEAR(m.M[0][0], 1 / 0.375f, 1e-5);
    EXPECT_NEAR(m.M[1][1], 1 / 0.375f, 1e-5);
    EXPECT_NEAR(m.M[0][3], 6.25f / 0.375f, 1e-3);
    EXPECT_NEAR(m.M[1][3], 1 / 0.375f, 1e-4);

    // A grid under a 2x owner matrix with a grid well inside the bounds: the layer's corners land on
    // twice their coordinates, so the fill matrix is the gradient's (2x, +10) after a halving.
    Ptr<ShapeDataFloat> plain = ShapeBuilder().Complex(g0.GetPtr()).Rect(0, 1, 0, 0, 0, 100, 100).Done();
    Ptr<ShapeMeshProvider> p = Make(plain.GetPtr());
    Scale9GridInfo grid({10, 10, 90, 90}, Matrix2x4::Scaling(2, 2), Matrix2x4(), {0, 0, 100, 100});
    MeshRequest gridReq;
    gridReq.ViewMatrix = Matrix2x4::Scaling(2, 2);
    gridReq.pScale9 = &grid;
    // The halving applies to the point before the gradient's matrix does: x = 20 goes to 10 and
    // then to 2 * 10 + 10 = 30, which is a scale of 1 with the offset of 10 intact.
    p->GetFillMatrix(nullptr, gridReq, &m, 0, 0, 0);
    EXPECT_NEAR(m.M[0][0], 1.0f, 1e-6);
    EXPECT_NEAR(m.M[1][1], 1.0f, 1e-6);
    EXPECT_NEAR(m.M[0][3], 10.0f, 1e-5);
    // A solid fill has no matrix.
    Ptr<ShapeDataFloat> solid = ShapeBuilder().Solid(0xFF000000).Rect(0, 1, 0, 0, 0, 10, 10).Done();
    // Filled with a scale of 3 beforehand, so the check for 1 fails if the call merely leaves the
    // matrix untouched.
    m = Matrix2x4::Scaling(3, 3);
    Make(solid.GetPtr())->GetFillMatrix(nullptr, req, &m, 0, 0, 0);
    EXPECT_EQ(m.M[0][0], 1.0f);
}

TEST_F(ShapeMesh, ScaleNineImageMesh)
{
    Ptr<Image> image = LsTest::MakeImage();
    ShapeBuilder b;
    for (unsigned i = 1; i <= 9; ++i)
    {
        // The image matrix is the identity, so texture coordinates and shape coordinates are the
        // same numbers in the check below.
        Ptr<ComplexFill> f = LsTest::MakeImageFill(image.GetPtr(), Matrix2x4());
        b.Complex(f.GetPtr());
    }
    for (unsigned i = 0; i < 9; ++i)
        b.Group().Rect(0, i + 1, 0, float(i % 3) * 10, float(i / 3) * 10, float(i % 3) * 10 + 10,
                       float(i / 3) * 10 + 10);
    Ptr<ShapeDataFloat> shape = b.Done();
    Ptr<ShapeMeshProvider> p = Make(shape.GetPtr());
    ASSERT_EQ(p->GetLayer(0).ImageFlags, 2u);
    Scale9GridInfo grid({10, 10, 20, 20}, Matrix2x4::Scaling(3, 3), Matrix2x4(), {0, 0, 30, 30});
    MeshRequest req;
    req.ViewMatrix = Matrix2x4::Scaling(3, 3);
    req.pScale9 = &grid;
    ASSERT_TRUE(p->GetData(Hal.GetPtr(), req, &Out, 8));
    ASSERT_EQ(Out.Fills.size(), 1u);
    // Three by three cells share a grid of four by four corners, hence 16 vertices. Each cell
    // takes two triangles, so 9 * 6 = 54 indices.
    EXPECT_EQ(Out.Fills[0].VertexCount, 16u);
    EXPECT_EQ(Out.Fills[0].IndexCount, 54u);
    EXPECT_EQ(Out.Fills[0].pFormat, &ImageVertexFormat);
    // The corner cells keep their size on screen: the grid lines sit at 10 and 80, not 30 and 60;
    // texture coordinates stay the untransformed positions.
    const ImageVertex* v = reinterpret_cast<const ImageVertex*>(Out.Vertices[0].data());
    // The set folds the 16 vertices into one entry per column, and rounding to thousandths makes
    // the floats comparable. The shape is 90 wide on screen; with 10 kept at either side, the
    // middle column stretches from 10 to 80.
    std::set<std::pair<long, long>> xs;
    for (unsigned i = 0; i < 16; ++i)
        xs.insert({std::lround(v[i].x * 1000), std::lround(v[i].u * 1000)});
    EXPECT_EQ(xs, (std::set<std::pair<long, long>>{{0, 0}, {10000, 10000}, {80000, 20000}, {90000, 30000}}));
    // The nine-piece mesh is computed by the provider itself, without the tessellator or the
    // strokers.
    EXPECT_TRUE(Gen.Log.Lines.empty());
}

TEST_F(ShapeMesh, MorphFillsFeedInterpolatedPointsAndBlendedColours)
{
    Ptr<ShapeDataFloat> start = ShapeBuilder().Solid(0xFF000000).Rect(0, 1, 0, 0, 0, 10, 10).Done();
    Ptr<ShapeDataFloat> end = ShapeBuilder().Solid(0xFFFFFFFF).Rect(0, 1, 0, 100, 100, 110, 110).Done();
    Ptr<ShapeMeshProvider> p = Make(start.GetPtr(), end.GetPtr());
    Gen.Tess.Meshes = {Fan(3)};
    MeshRequest req;
    req.MorphRatio = 0.5f;
    ASSERT_TRUE(p->GetData(Hal.GetPtr(), req, &Out, 0));
    // The five points are halfway between the shapes: the first lies between 0 and 100, so 50, and
    // the third has y between 10 and 110, so 60.
    ASSERT_EQ(Gen.Tess.Input.size(), 5u);
    EXPECT_EQ(Gen.Tess.Input[0].x, 50.0f);
    EXPECT_EQ(Gen.Tess.Input[2].y, 60.0f);
    EXPECT_EQ(Out.ShapeVertexAt(0, 0).Color,
              Color::Blend(Color(0xFF000000), Color(0xFFFFFFFF), 0.5f).ToColor32());
}

// Definitions load on one thread while the render thread builds meshes of the finished ones.
TEST_F(ShapeMesh, ProvidersBuiltOnALoadingThreadServeTheRenderThread)
{
    constexpr unsigned Count = 40;
    // Guards both the queue and the done flag. The providers themselves are built and used outside
    // it.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Ptr<ShapeMeshProvider>> queue;
    bool done = false;

    std::thread loader(
        [&]
        {
            for (unsigned i = 0; i < Count; ++i)
            {
                Ptr<ShapeDataFloat> s = ShapeBuilder()
                                            .Solid(0xFF000000 | i)
                                            .Stroke(2, 0xFF0000FF)
                                            .Rect(0, 1, 1, 0, 0, float(10 + i), 10)
                                            .Done();
                Ptr<ShapeMeshProvider> p;
                p.Adopt(new ShapeMeshProvider(s.GetPtr()));
                // The guard is declared after p and so unlocks before p lets go of its reference.
                // The render thread may already hold the provider by then, so the reference count
                // is changed from both threads.
                std::lock_guard<std::mutex> g(lock);
                queue.push_back(p);
                ready.notify_one();
            }
            // The flag is set under the lock so that the render thread can't check it, miss the
            // change and then sleep through the notification.
            std::lock_guard<std::mutex> g(lock);
            done = true;
            ready.notify_one();
        });
    // Written only by the render thread and read here after that thread is joined, so it needs no
    // lock.
    unsigned meshes = 0;
    std::thread render(
        [&]
        {
            // The toolkit, the HAL and the output belong to this thread; the fixture's own are
            // left alone, so the providers are what the two threads share.
            FakeMeshGenerator gen;
            Ptr<RecordingHAL> hal;
            hal.Adopt(new RecordingHAL());
            hal->pMeshGenerator = &gen;
            RecordingVertexOutput out;
            for (;;)
            {
                Ptr<ShapeMeshProvider> p;
                {
                    std::unique_lock<std::mutex> g(lock);
                    // The predicate is tested before sleeping and after each wake-up, so a
                    // notification sent before the wait began isn't lost and a spurious one does
                    // no harm.
                    ready.wait(g, [&] { return !queue.empty() || done; });
                    // Emptiness decides and not done, so providers still queued when the loader
                    // finishes are served before the loop ends.
                    if (queue.empty()) break;
                    p = queue.front();
                    queue.pop_front();
                }
                for (unsigned layer = 0; layer < p->GetLayerCount(); ++layer)
                {
                    // The fill layer takes its mesh from the tessellator and the opaque 2 px
                    // stroke from the anti-aliased stroker, so both are loaded again for each
                    // layer.
                    gen.Tess.Meshes = gen.StrokeAA.Meshes = {Fan(4)};
                    gen.Tess.Tessellations = gen.StrokeAA.Tessellations = 0;
                    MeshRequest req;
                    req.Layer = layer;
                    // Adds 1 only if the call succeeds and exactly one fill was written.
                    meshes += p->GetData(hal.GetPtr(), req, &out, 1) && out.Fills.size() == 1;
                }
            }
        });
    loader.join();
    render.join();
    // Every provider has a fill layer and a stroke layer, so 40 providers give 80 meshes.
    EXPECT_EQ(meshes, Count * 2);
}

// What lies under a point: the window hit test per kind over probe levels and over written shapes
// (edges, holes, curves, groups, rotation), the topmost-entity search order, and the normalised point.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "tests/fx/core/support/HitTestSupport.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

namespace
{

// A root whose answers the tests set: bounds, 3-D, the point test and the topmost search; it records
// what it was asked. Its binding answers the mouse-input check.
class ProbeLevel final : public DisplayObjContainer
{
public:
    ProbeLevel(MovieImpl* movie, DisplayObjectBase* parent = nullptr)
        : DisplayObjContainer(nullptr, movie->ScriptRoot.GetPtr(), parent, 1)
    {
        // The binding is built by placement new inside the probe's own BindingStorage, so it takes
        // no heap block of its own. The cast in Binding() relies on this line having run.
        SetBinding(new (BindingStorage) FakeCore::FakeBinding);
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    bool Is3D() const override { return ThreeD; }
    RectF GetBounds(const Matrix2x4& m) const override { return m.EncloseTransform(Bounds); }
    bool HasTrackedBounds() const override { return false; } // Bounds changes untold
    // The method is const, so the records it writes are mutable. Modes grows by one entry per
    // call, which lets a test tell a level that was asked and missed from one that was not asked.
    // LastLocal keeps just the latest point.
    bool PointTestLocal(PointF p, uint8_t mode) const override
    {
        Modes.push_back(mode);
        LastLocal = p;
        return PointHit;
    }
    int GetTopMostMouseEntity(PointF p, TopMostQuery* query) override
    {
        // The query is copied before Result is written, so Queries shows what the caller passed
        // in. Answering TopMost_Hit while Result is null stands for a hit without an entity, which
        // the search tests use to stop a walk without a target.
        Queries.push_back(*query);
        LastTopMostPoint = p;
        if (Answer == TopMost_Hit) query->Result = Result;
        return Answer;
    }
    FakeCore::FakeBinding* Binding() const { return static_cast<FakeCore::FakeBinding*>(GetBinding()); }

    RectF Bounds{0, 0, 1000, 1000};
    bool ThreeD = false, PointHit = true;
    int Answer = TopMost_NoHit;
    InteractiveObject* Result = nullptr;
    mutable std::vector<uint8_t> Modes;
    mutable PointF LastLocal;
    std::vector<TopMostQuery> Queries;
    PointF LastTopMostPoint;

private:
    alignas(FakeCore::FakeBinding) unsigned char BindingStorage[sizeof(FakeCore::FakeBinding)];
};

class HitTestProbes : public FakeCore::MovieFixture<>
{
protected:
    // The probes are built on the movie's heap, so the fixture drops its counts before the base
    // class tears the movie down.
    void TearDown() override
    {
        Probes.clear();
        MovieFixture::TearDown();
    }
    // Adopt takes over the count that new gives, and Probes keeps one past the end of this
    // function. The raw pointer handed back therefore stays valid until TearDown, even for a probe
    // that is not set as a level.
    ProbeLevel* Make(DisplayObjectBase* parent = nullptr)
    {
        Ptr<ProbeLevel> p;
        p.Adopt(new (Movie->GetHeap()) ProbeLevel(Movie, parent));
        Probes.push_back(p);
        return p.GetPtr();
    }
    ProbeLevel* Level(int32_t level)
    {
        ProbeLevel* p = Make();
        EXPECT_TRUE(Movie->SetLevelMovie(level, p));
        return p;
    }
    std::vector<Ptr<ProbeLevel>> Probes;
};

// The high level is set to miss its point test, so a kind that tests anything goes on to the low
// one and both mode lists fill up. A true answer therefore comes from the low level.
TEST_F(HitTestProbes, KindsSelectThePointTestAndOutsideOnlyThreeDLevelsAreAsked)
{
    ProbeLevel* low = Level(0);
    ProbeLevel* high = Level(3);
    high->PointHit = false;
    struct Case
    {
        const char* Name;
        PointF At;
        uint32_t Kind;
        bool HighIs3D, Hit;
        std::vector<uint8_t> HighModes, LowModes;
    };
    // Bounds run from 0 to 1000 on both axes, edges included, so x = 1500 rules a flat level out
    // before its point test. With ThreeD set the high level is asked all the same, so its list is
    // {1} while the flat low level's stays empty. A NaN coordinate lies in no rectangle, so not
    // even kind 0 asks.
    const Case cases[] = {
        {"bounds", {500, 500}, 0, false, true, {0}, {0}},
        {"shapes", {500, 500}, 1, false, true, {1}, {1}},
        {"visible shapes", {500, 500}, 3, false, true, {3}, {3}},
        {"edges of the bounds count", {1000, 0}, 1, false, true, {1}, {1}},
        {"outside every level", {1500, 500}, 1, false, false, {}, {}},
        {"outside, but three-dimensional", {1500, 500}, 1, true, false, {1}, {}},
        {"kind 7 tests nothing", {500, 500}, 7, false, false, {}, {}},
        {"not a number", {std::nanf(""), 500}, 0, false, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        high->ThreeD = c.HighIs3D;
        high->Modes.clear(), low->Modes.clear();
        EXPECT_EQ(Movie->HitTest(c.At.x, c.At.y, c.Kind), c.Hit);
        EXPECT_EQ(high->Modes, c.HighModes);
        EXPECT_EQ(low->Modes, c.LowModes);
    }
}

// The high level reports child as its hit. HitTest climbs from child through its parents until a
// binding accepts the mouse; if none does, the level counts as missed and the low one is queried.
// That one answers TopMost_Hit with a null Result, so reaching it still gives false. With version
// 1 no binding has to accept.
TEST_F(HitTestProbes, KindTwoWalksUpToAnObjectThatTakesTheMouse)
{
    ProbeLevel* low = Level(0);
    ProbeLevel* high = Level(1);
    ProbeLevel* parent = Make();
    ProbeLevel* child = Make(parent);
    high->Answer = DisplayObjectBase::TopMost_Hit;
    high->Result = child;
    low->Answer = DisplayObjectBase::TopMost_Hit;
    struct Case
    {
        const char* Name;
        uint8_t Version;
        bool ChildTakes, ParentTakes, Hit;
        size_t LowAsked;
    };
    const Case cases[] = {
        {"the object itself", 2, true, false, true, 0},
        {"its parent", 2, false, true, true, 0},
        {"neither: the next level, which finds nobody", 2, false, false, false, 1},
        {"the older script root takes any hit", 1, false, false, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Support->LastRoot->SetVersion(c.Version);
        child->Binding()->MouseInput = c.ChildTakes;
        parent->Binding()->MouseInput = c.ParentTakes;
        high->Queries.clear(), low->Queries.clear();
        EXPECT_EQ(Movie->HitTest(10, 10, 2, 4), c.Hit);
        ASSERT_EQ(high->Queries.size(), 1u);
        EXPECT_EQ(high->Queries[0].ControllerIndex, 4u);
        EXPECT_EQ(high->Queries[0].UseScriptRules, c.Version == 2);
        EXPECT_EQ(low->Queries.size(), c.LowAsked);
    }
}

// The list is walked from the back: orphan, then above, then below. As orphan was pushed last, it
// would be queried first if having no parent did not rule it out. When the list yields no entity,
// the levels are tried from the highest number down.
TEST_F(HitTestProbes, TheTopmostSearchStopsAtTheFirstHit)
{
    ProbeLevel* holder = Make();
    ProbeLevel* below = Make(holder);
    ProbeLevel* above = Make(holder);
    ProbeLevel* orphan = Make();
    Movie->TopmostLevelCharacters.PushBack(Ptr<DisplayObject>(below));
    Movie->TopmostLevelCharacters.PushBack(Ptr<DisplayObject>(above));
    Movie->TopmostLevelCharacters.PushBack(Ptr<DisplayObject>(orphan));
    ProbeLevel* lowLevel = Level(0);
    ProbeLevel* highLevel = Level(2);
    ProbeLevel* target = Make();
    // Gives the parent's space a visible offset: movie x 150 becomes 150 - 100 = 50 for the
    // holder's children, while a level still receives 150.
    holder->SetMatrix(Matrix2x4::Translation(100, 0));

    // A top-most hit without an entity hides the top-most characters below it, not the levels.
    above->Answer = DisplayObjectBase::TopMost_Hit;
    below->Answer = DisplayObjectBase::TopMost_Hit;
    below->Result = target;
    lowLevel->Answer = DisplayObjectBase::TopMost_Hit;
    lowLevel->Result = target;
    EXPECT_EQ(Movie->GetTopMostEntity({150, 10}, 3, true, holder), target);
    EXPECT_TRUE(below->Queries.empty());
    EXPECT_TRUE(orphan->Queries.empty()); // no parent: skipped
    ASSERT_EQ(above->Queries.size(), 1u);
    EXPECT_EQ(above->LastTopMostPoint.x, 50); // in the parent's space
    EXPECT_EQ(above->Queries[0].ControllerIndex, 3u);
    EXPECT_EQ(above->Queries[0].UseScriptRules, 1);
    EXPECT_EQ(above->Queries[0].IgnoreObject, holder);
    EXPECT_EQ(above->Queries[0].HitAreaSprite, nullptr);
    ASSERT_EQ(highLevel->Queries.size(), 1u);
    EXPECT_EQ(highLevel->LastTopMostPoint.x, 150); // levels sit in movie space

    // A level hit without an entity hides the levels below.
    above->Answer = DisplayObjectBase::TopMost_NoHit;
    below->Answer = DisplayObjectBase::TopMost_NoHit;
    // highLevel's Result is still null, so its hit ends the search with no entity, although
    // lowLevel would give target. Once it answers TopMost_NoHit, the search gets down to lowLevel.
    highLevel->Answer = DisplayObjectBase::TopMost_Hit;
    EXPECT_EQ(Movie->GetTopMostEntity({150, 10}, 0, false), nullptr);
    highLevel->Answer = DisplayObjectBase::TopMost_NoHit;
    EXPECT_EQ(Movie->GetTopMostEntity({150, 10}, 0, false), target);
}

TEST_F(HitTestProbes, TheNormalisedPointIsSetOnlyOverAVisibleArea)
{
    Level(0);
    EXPECT_FALSE(Movie->HitTest(10, 10, 7));
    EXPECT_EQ(Movie->Point.NormalizedMouse.x, FLT_MAX); // no visible rectangle yet

    // The area is 2000 wide from -200 and 1000 tall from 0, so (1300, 250) lies 1500 / 2000 = 0.75
    // across and 0.25 down. Both expected values of 0.5 fit a range of -1 to 1 with y pointing up:
    // 2 * 0.75 - 1 and 1 - 2 * 0.25. The offset of -10 pixels equals the left edge at -200 twips.
    Movie->VisibleFrameRect = {-200, 0, 1800, 1000};
    Movie->ViewOffsetX = -10;
    // A leftover value planted on purpose, so that the zero read back shows the call rewrote the
    // matrix.
    Movie->Point.HitView.M[0][3] = 5;
    Movie->GetTopMostEntity({1300, 250}, 0, false);
    EXPECT_FLOAT_EQ(Movie->Point.NormalizedMouse.x, 0.5f);
    EXPECT_FLOAT_EQ(Movie->Point.NormalizedMouse.y, 0.5f);
    EXPECT_EQ(Movie->Point.HitView.M[0][3], 0); // no main root: identity
}

// ---- Written shapes.

LsTest::ShapeLayout Square(int32_t x, int32_t y, int32_t size)
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout s;
    // Bounds holds x minimum, x maximum, y minimum and y maximum, in twips. The path below runs
    // right, down, left and up, with the fill on the side facing inwards and nothing on the other.
    s.Bounds[0] = x, s.Bounds[1] = x + size, s.Bounds[2] = y, s.Bounds[3] = y + size;
    s.Fills = {LsTest::Solid(0xFF336699)};
    s.Records = {R::Style(std::pair{x, y}, std::nullopt, 1u), R::LineTo(size, 0), R::LineTo(0, size),
                 R::LineTo(-size, 0), R::LineTo(0, -size)};
    return s;
}

LsTest::ShapeLayout SquareWithHole()
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout s = Square(0, 0, 4000);
    // The inner square runs the same way with the fill on its other side.
    for (const R& r : {R::Style(std::pair{1000, 1000}, 1u, 0u), R::LineTo(2000, 0), R::LineTo(0, 2000),
                       R::LineTo(-2000, 0), R::LineTo(0, -2000)})
        s.Records.push_back(r);
    return s;
}

LsTest::ShapeLayout Lens()
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout s;
    s.Bounds[0] = 0, s.Bounds[1] = 4000, s.Bounds[2] = 0, s.Bounds[3] = 4000;
    s.Fills = {LsTest::Solid(0xFF336699)};
    // A curve gives its control point relative to the pen and its end relative to the control
    // point. The upper one starts at (0, 2000), with control (2000, 0) and end (4000, 2000), and
    // peaks half way to the control point at y = 1000. Placed at y 8000, its top is at 450 pixels,
    // between the cases at 455 and 445.
    s.Records = {R::Style(std::pair{0, 2000}, std::nullopt, 1u), R::CurveTo(2000, -2000, 2000, 2000),
                 R::CurveTo(-2000, 2000, -2000, -2000)};
    return s;
}

LsTest::MatrixLayout At(int32_t x, int32_t y)
{
    LsTest::MatrixLayout m;
    m.TranslateX = x, m.TranslateY = y;
    return m;
}

std::vector<uint8_t> ShapesMovie()
{
    enum : uint16_t
    {
        SquareId = 1,
        HoleId,
        LensId,
        GroupId,
    };
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, SquareId, Square(0, 0, 2000));
    LsTest::DefineShape(tags, 2, HoleId, SquareWithHole());
    LsTest::DefineShape(tags, 2, LensId, Lens());
    // Two overlapping squares in one sprite.
    LsTest::SwfWriter group;
    // The squares share 1000 to 2000 on both axes. They are separate characters, so the shared
    // part has to count as filled and must not cancel out the way a hole does.
    group.PlaceObject2(SquareId, 1, At(0, 0));
    group.PlaceObject2(SquareId, 2, At(1000, 1000));
    tags.Sprite(GroupId, 1, {group});

    tags.PlaceObject2(SquareId, 1, At(2000, 2000)); // pixels 100-200
    tags.PlaceObject2(HoleId, 2, At(6000, 2000));   // pixels 300-500, hole 350-450
    tags.PlaceObject2(LensId, 3, At(2000, 8000));   // pixels 100-300 wide, 400-600 tall
    tags.PlaceObject2(GroupId, 4, At(8000, 8000));  // pixels 400-500 and 450-550
    LsTest::MatrixLayout turned = At(16000, 2000);    // 45 degrees: a diamond centred on (800, 170.71)
    turned.HasScale = turned.HasRotate = true;
    // 46341 / 65536 is about 0.7071, the sine and cosine of 45 degrees in 16.16 fixed point. The
    // 100-pixel square gets half diagonals of 70.71 pixels, so its right corner is at x = 870.71,
    // between the cases at 865 and 875.
    turned.ScaleX = turned.ScaleY = 46341;
    turned.Rotate0 = 46341, turned.Rotate1 = -46341;
    tags.PlaceObject2(SquareId, 5, turned);
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.XMax = 1000 * 20, layout.YMax = 700 * 20;
    return LsTest::BuildMovie(layout, tags.Data);
}

class HitTestShapes : public LsTest::KernelFixture
{
protected:
    // The shapes movie started, with a viewport twenty times the stage: window pixels are twips, so
    // edges are met exactly (0.05 has no exact float, and its inverse moves a pixel on an edge off it).
    MovieImpl* Start()
    {
        // Made here: the kernel starts in SetUp, after the fixture's members.
        Played = std::make_unique<FakeCore::PlayedMovie>();
        // The factory has to be in place before Start, so that the movie's characters are made by
        // it.
        Played->Support->Factory = FakeCore::CreateHitCharacter;
        if (!Played->Start(ShapesMovie())) return nullptr;
        Played->Step(false);
        Viewport v;
        v.BufferWidth = v.Width = 20000, v.BufferHeight = v.Height = 14000;
        Played->Movie->SetViewport(v);
        return Played->Movie;
    }
    void TearDown() override
    {
        Played.reset();
        LsTest::KernelFixture::TearDown();
    }
    std::unique_ptr<FakeCore::PlayedMovie> Played;
};

TEST_F(HitTestShapes, WrittenShapesAnswerByTheirFills)
{
    MovieImpl* movie = Start();
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->ViewportMatrix.M[0][0], 1.0f);

    struct Case
    {
        const char* Name;
        float X, Y; // stage pixels
        uint32_t Kind;
        bool Hit;
    };
    const Case cases[] = {
        // The half-open rule: the top and right edges belong to the square.
        {"square inside", 150, 150, 1, true},
        {"square top edge", 150, 100, 1, true},
        {"square right edge", 200, 150, 1, true},
        {"square bottom edge", 150, 200, 1, false},
        {"square left edge", 100, 150, 1, false},
        {"square top-left corner", 100, 100, 1, false},
        {"beside the square", 250, 150, 1, false},
        {"ring of the holed square", 320, 200, 1, true},
        {"hole, shapes", 400, 200, 1, false},
        {"hole, bounds", 400, 200, 0, true},
        {"hole, visible shapes", 400, 200, 3, false},
        {"lens centre", 200, 500, 1, true},
        {"lens, just inside the upper arc", 200, 455, 1, true},
        {"lens, just outside the upper arc", 200, 445, 1, false},
        {"lens, near a tip inside", 125, 490, 1, true},
        {"lens, near a tip outside", 125, 470, 1, false},
        {"lens, outside the arcs but inside its bounds", 125, 460, 0, true},
        {"group, first square only", 420, 420, 1, true},
        {"group, the overlap", 475, 475, 1, true},
        {"group, second square only", 530, 530, 1, true},
        {"group, a gap between the squares", 530, 420, 1, false},
        {"turned square, centre", 800, 170.71f, 1, true},
        {"turned square, inside a corner", 865, 170.71f, 1, true},
        {"turned square, past a corner", 875, 170.71f, 1, false},
        {"turned square, inside its box but not on it", 745, 110, 1, false},
        {"nothing there", 900, 650, 0, false},
        {"unknown kind", 150, 150, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(movie->HitTest(c.X * 20, c.Y * 20, c.Kind), c.Hit);
    }
}

// Hit tests keep bounds between calls: every change in between must reach the next answer.
TEST_F(HitTestShapes, ChangesBetweenHitTestsReachTheNext)
{
    MovieImpl* movie = Start();
    ASSERT_TRUE(movie);
    DisplayObjContainer* root = Played->Root.GetPtr();
    DisplayList& list = root->GetDisplayList();
    // Holds a count of its own, because one step removes the square from the list and a later one
    // adds the same object again.
    Ptr<DisplayObject> square(list.GetDisplayObjectAtDepth(1));
    auto* group = static_cast<DisplayObjContainer*>(list.GetDisplayObjectAtDepth(4));
    ASSERT_TRUE(square && group);
    DisplayObject* inner = group->GetDisplayList().GetDisplayObjectAtDepth(1);
    ASSERT_TRUE(inner);

    struct Step
    {
        const char* Name;
        std::function<void()> Change;
        float X, Y; // stage pixels
        bool Hit;
    };
    // The steps build on each other and cannot be reordered. SetX(100) changes x alone, so the
    // square keeps y 300 to 400 from the move before and is hit at (150, 350). Halved at 2000
    // twips it covers 100 to 150 pixels, with 125 inside and 175 outside. The nested child at 4000
    // twips, in a group placed at 400 pixels, covers 600 to 700.
    const Step steps[] = {
        {"before any change", [] {}, 150, 150, true},
        {"the empty place", [] {}, 650, 350, false},
        {"moved there", [&] { square->SetMatrix(Matrix2x4::Translation(12000, 6000)); }, 650, 350, true},
        {"gone from where it was", [] {}, 150, 150, false},
        {"moved by script x", [&] { square->SetX(100); }, 150, 350, true},
        {"rescaled", [&] { square->SetMatrix(Matrix2x4(0.5f, 0, 0, 0.5f, 2000, 2000)); }, 125, 125, true},
        {"outside the smaller square", [] {}, 175, 175, false},
        {"removed", [&] { root->RemoveChildObject(square.GetPtr()); }, 125, 125, false},
        {"added back elsewhere",
         [&]
         {
             CharPosInfo pos;
             pos.Depth = 1;
             pos.Matrix = Matrix2x4::Translation(12000, 10000);
             square->Parent = root;
             list.AddDisplayObject(root, pos, square.GetPtr(), false);
         },
         650, 550, true},
        {"a nested child moved", [&] { inner->SetMatrix(Matrix2x4::Translation(4000, 4000)); }, 650, 650,
         true},
        {"the nested child's old place", [] {}, 420, 420, false},
        {"its container moved", [&] { group->SetMatrix(Matrix2x4::Translation(0, 0)); }, 250, 250, true},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.Name);
        s.Change();
        EXPECT_EQ(movie->HitTest(s.X * 20, s.Y * 20, 1), s.Hit);
    }
    // The level's 3-D answer is kept with the bounds as well.
    EXPECT_FALSE(root->Is3D());
    Render::Matrix3x4 deep;
    deep.M[2][3] = 100;
    // A depth offset on a grandchild of the root has to reach through the group and replace the
    // false answer given just before.
    inner->SetMatrix3D(deep);
    EXPECT_TRUE(root->Is3D());
}

} // namespace

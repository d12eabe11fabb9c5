// DisplayObject's members on objects of a real movie: unit conversions, blend names, filters,
// names and relatives, the scroll rectangle, bounds, coordinates and hit tests.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"

#include <cfloat>

namespace
{

using namespace DisplayTest;
using DisplayObjectMembers = DisplayMovieFixture;

// Each row writes one property through the script, reads it back the same way, then asks the
// runtime object directly through the row's getter. The scales differ: alpha 0.5 is held as 50,
// scaleX 2 as 200 and z 1.5 as 30, twenty times the script's number, while x keeps 12.5 on both
// sides.
TEST_F(DisplayObjectMembers, PropertiesConvertBetweenScriptUnitsAndTheRuntimeObject)
{
    // Written and Read are in script units and Stored is in the unit of the getter in Runtime. The
    // lambdas capture nothing, which is what lets them convert to plain function pointers.
    struct Case
    {
        const char* Property;
        double Written;
        double Read;
        double (*Runtime)(const Fx::DisplayObject&);
        double Stored;
    } cases[] = {
        {"alpha", 0.5, 0.5, [](const Fx::DisplayObject& d) { return d.GetAlphaPercent(); }, 50},
        {"scaleX", 2, 2, [](const Fx::DisplayObject& d) { return d.GetXScale(); }, 200},
        {"scaleY", 0.25, 0.25, [](const Fx::DisplayObject& d) { return d.GetYScale(); }, 25},
        {"z", 1.5, 1.5, [](const Fx::DisplayObject& d) { return d.GetZ(); }, 30},
        {"x", 12.5, 12.5, [](const Fx::DisplayObject& d) { return d.GetX(); }, 12.5},
        {"rotationZ", 30, 30, [](const Fx::DisplayObject& d) { return d.GetRotation(); }, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Property);
        // A new sprite for each row, so that the later check of GetAcceptAnimMoves answers for
        // this row's write and not for one made by an earlier row.
        const Value sprite = New("flash.display.Sprite");
        Fx::DisplayObject* d = RuntimeOf(sprite);
        ASSERT_NE(d, nullptr);
        Set(sprite, c.Property, Num(c.Written));
        // An empty Thrown stands for "no error was raised".
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_DOUBLE_EQ(Number(Get(sprite, c.Property)), c.Read);
        EXPECT_DOUBLE_EQ(c.Runtime(*d), c.Stored);
        // A script's write takes the object from the timeline.
        EXPECT_FALSE(d->GetAcceptAnimMoves());
    }
    // rotation and rotationZ are one property.
    const Value sprite = New("flash.display.Sprite");
    // Written under one name and read under the other: two separate stores would leave rotationZ
    // at its old value.
    Set(sprite, "rotation", Num(45));
    EXPECT_EQ(Number(Get(sprite, "rotationZ")), 45);
}

// Names are matched by exact case, and a name that is not known sets code 0, "normal", without
// keeping the mode that was there.
TEST_F(DisplayObjectMembers, BlendModeNamesAreExactAndUnknownCodesReadEmpty)
{
    const Value sprite = New("flash.display.Sprite");
    Fx::DisplayObject* d = RuntimeOf(sprite);
    // The rows share one sprite and their order matters. "Multiply" comes after "multiply" has set
    // 3, and "nonsense" after "layer" has set 2, so code 0 in those rows shows a real reset and
    // not an untouched default.
    struct Case
    {
        const char* Written;
        uint8_t Code;
        const char* Read;
    } cases[] = {{"multiply", 3, "multiply"},
                 {"Multiply", 0, "normal"},
                 {"hardlight", 14, "hardlight"},
                 {"layer", 2, "layer"},
                 {"nonsense", 0, "normal"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Written);
        Set(sprite, "blendMode", Str(c.Written));
        EXPECT_EQ(d->GetBlendMode(), c.Code);
        EXPECT_EQ(Text(Get(sprite, "blendMode")), c.Read);
    }
    // Code 15 is set on the runtime object because no name in the table leads to it. The script
    // getter answers it with empty text, where an unknown name that was written reads "normal".
    d->SetBlendMode(15);
    EXPECT_EQ(Text(Get(sprite, "blendMode")), "");
}

// The write goes through an Array of mixed items and is checked on the runtime's filter set. The
// reads then go the other way, from that set back to script objects.
TEST_F(DisplayObjectMembers, FiltersKeepOnlyTheFilterClassesThemselvesAndCopyBothWays)
{
    const Value sprite = New("flash.display.Sprite");
    Fx::DisplayObject* d = RuntimeOf(sprite);
    const Value glow = New("flash.filters.GlowFilter"), blur = New("flash.filters.BlurFilter");
    // It shares the short name GlowFilter with the real class but lives in another package, so
    // accepting filters by short name would let it in.
    const Value impostor = New("elsewhere.filters.GlowFilter");
    auto* impostorRecord = dynamic_cast<FilterStandIn*>(AS3::Classes::ObjectOf(impostor));
    ASSERT_NE(impostorRecord, nullptr);
    // Counted before the write, so the comparison further down shows whether the setter kept a
    // reference to this filter.
    const int32_t impostorRefs = impostorRecord->Filter->GetRefCount();

    Value list;
    ASSERT_TRUE(Vm().MakeArray(list));
    auto& array = *AS3::Classes::ObjectOf(list);
    // Six items go in and two come out. Glow is at index 0 and blur at index 5 here, but they
    // become filters 0 and 1 of the set: the skipped items leave no gaps and the order is kept.
    for (const Value& v : {glow, New("flash.display.Sprite"), impostor, Int(5), Null(), blur})
        ASSERT_TRUE(Vm().PushToArray(array, v));
    Set(sprite, "filters", list);
    EXPECT_EQ(Take(), Thrown{});
    const Render::FilterSet* set = d->GetFilters();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetFilterCount(), 2u);
    EXPECT_EQ(set->GetFilter(0)->Type, uint32_t(Render::Filter_Glow));
    EXPECT_EQ(set->GetFilter(1)->Type, uint32_t(Render::Filter_Blur));
    // Copies: the script's filters are not the object's.
    EXPECT_NE(set->GetFilter(0),
              dynamic_cast<AS3::RenderFilterHolder*>(AS3::Classes::ObjectOf(glow))->GetRenderFilter());
    // Nothing was taken from the impostor.
    EXPECT_EQ(impostorRecord->Filter->GetRefCount(), impostorRefs);
    // Nothing here has asked for caching yet; having filters is enough for cacheAsBitmap to read
    // true.
    EXPECT_TRUE(Get(sprite, "cacheAsBitmap").ToBoolean());

    // Each read: a new Array of new filter objects of the right classes.
    const Value first = Get(sprite, "filters"), second = Get(sprite, "filters");
    ASSERT_TRUE(AS3::Classes::AsArray(first) && AS3::Classes::AsArray(second));
    // Two reads with no write between them must still give two arrays, so a script that edits one
    // result cannot change what the next read answers.
    EXPECT_NE(first.GetObject(), second.GetObject());
    const AS3::SparseArray& a = AS3::Classes::AsArray(first)->GetStorage();
    const AS3::SparseArray& b = AS3::Classes::AsArray(second)->GetStorage();
    ASSERT_EQ(a.GetLength(), 2u);
    EXPECT_EQ(std::string(AS3::Classes::ObjectOf(a.At(0))->GetTraits().GetQualifiedName(true).ToCStr()),
              "flash.filters.GlowFilter");
    // The elements are new as well, not only the arrays around them.
    EXPECT_NE(a.At(1).GetObject(), b.At(1).GetObject());

    // Null removes the filters but keeps caching as it was.
    d->SetCacheAsBitmap(true);
    Set(sprite, "filters", Null());
    ASSERT_NE(d->GetFilters(), nullptr);
    // With caching on, the runtime set stays in place with one entry, although both script filters
    // are gone. The script's list leaves that entry out: the count is 1 here, while the array read
    // below has length 0.
    EXPECT_EQ(d->GetFilters()->GetFilterCount(), 1u);
    EXPECT_TRUE(d->GetCacheAsBitmap());
    EXPECT_EQ(AS3::Classes::AsArray(Get(sprite, "filters"))->GetStorage().GetLength(), 0u);
}

// Follows one sprite from off the list to the main timeline, then checks which objects refuse a
// new name.
TEST_F(DisplayObjectMembers, NamesParentsRootAndStage)
{
    const Value sprite = New("flash.display.Sprite");
    // A made object answers its generated instance name.
    EXPECT_EQ(Text(Get(sprite, "name")).rfind("instance", 0), 0u);
    // Empty text is a name like another: it is kept, and the generated name does not come back in
    // its place.
    Set(sprite, "name", Str(""));
    EXPECT_EQ(Text(Get(sprite, "name")), "");
    EXPECT_TRUE(Get(sprite, "parent").IsNull());
    EXPECT_TRUE(Get(sprite, "stage").IsNull());
    EXPECT_TRUE(Get(sprite, "root").IsNull());

    // Adding the sprite here is what gives it a parent, a root and a stage; all three were null
    // just before.
    const Value main = MainTimeline();
    Call(main, "addChild", {sprite});
    EXPECT_EQ(Get(sprite, "parent").GetObject(), main.GetObject());
    // The root is the main timeline, not the Stage above it. For this direct child, root and
    // parent are therefore the same object.
    EXPECT_EQ(Get(sprite, "root").GetObject(), main.GetObject());
    EXPECT_EQ(Get(sprite, "stage").GetObject(), Stage().GetObject());
    EXPECT_EQ(Text(Get(main, "name")), "root1");

    // Timeline objects and the Stage keep their names.
    for (const Value& fixed : {main, Stage()})
    {
        // A refused write raises a TypeError instead of being dropped in silence, and the main
        // timeline still answers "root1" after the loop.
        Set(fixed, "name", Str("renamed"));
        EXPECT_EQ(Take(), (Thrown{"TypeError", 1074}));
    }
    EXPECT_EQ(Text(Get(main, "name")), "root1");
}

// Covers two rectangle properties with different rules: scrollRect is rounded to whole pixels,
// while scale9Grid is either kept or dropped.
TEST_F(DisplayObjectMembers, ScrollRectRoundsHalvesAwayFromZeroAndScale9GridDropsEmptyRectangles)
{
    const Value sprite = New("flash.display.Sprite");
    EXPECT_TRUE(Get(sprite, "scrollRect").IsNull());
    // Position and size are rounded separately: 0.4 gives 0, 0.6 gives 1 and both 10.5 give 11.
    // Rounding the edges instead would put the bottom, 0.6 + 10.5 = 11.1, at 11 and leave a height
    // of 10.
    Set(sprite, "scrollRect", Geom("flash.geom.Rectangle", {0.4, 0.6, 10.5, 10.5}));
    EXPECT_EQ(Fields(Get(sprite, "scrollRect")), "0 1 11 11");
    // Negative halves tell the rounding rules apart: -0.5 gives -1 and -2.5 gives -3, where adding
    // a half and rounding down would give 0 and -2.
    Set(sprite, "scrollRect", Geom("flash.geom.Rectangle", {-0.5, -2.5, 1, 1}));
    EXPECT_EQ(Fields(Get(sprite, "scrollRect")), "-1 -3 1 1");
    Set(sprite, "scrollRect", Null());
    EXPECT_TRUE(Get(sprite, "scrollRect").IsNull());

    Set(sprite, "scale9Grid", Geom("flash.geom.Rectangle", {1, 2, 3, 4}));
    EXPECT_EQ(Fields(Get(sprite, "scale9Grid")), "1 2 3 4");
    // A width of 0 makes the rectangle empty. The grid set just before is removed by this write,
    // not kept.
    Set(sprite, "scale9Grid", Geom("flash.geom.Rectangle", {1, 2, 0, 4}));
    EXPECT_TRUE(Get(sprite, "scale9Grid").IsNull());
}

// Both squares are 20 by 20 pixels, the left one at x 0 and the right one at x 20, so they share
// the edge x = 20. The expected numbers below follow from that.
TEST_F(DisplayObjectMembers, BoundsCoordinatesAndHitTestsOfTheTwoSquares)
{
    const Value left = SquareAt(0), right = SquareAt(1);
    ASSERT_NE(RuntimeOf(left), nullptr);
    ASSERT_NE(RuntimeOf(right), nullptr);
    // A null target space means the object's own space, so this gives the same answer as passing
    // the square itself.
    EXPECT_EQ(Fields(Call(left, "getBounds", {Null()})), "0 0 20 20");
    EXPECT_EQ(Fields(Call(left, "getBounds", {left})), "0 0 20 20");
    // Seen from the right square, whose origin is at x 20, the left one begins at 0 - 20 = -20.
    EXPECT_EQ(Fields(Call(left, "getBounds", {right})), "-20 0 20 20");
    EXPECT_EQ(Fields(Call(right, "getRect", {MainTimeline()})), "20 0 20 20");

    // Local x 1 plus the square's offset of 20 gives 21, and the next call takes the same point
    // back. The 3D pair below must agree with these two while the square is flat.
    EXPECT_EQ(Fields(Call(right, "localToGlobal", {Geom("flash.geom.Point", {1, 2})})), "21 2");
    EXPECT_EQ(Fields(Call(right, "globalToLocal", {Geom("flash.geom.Point", {21, 2})})), "1 2");
    EXPECT_EQ(Fields(Call(right, "globalToLocal3D", {Geom("flash.geom.Point", {21, 2})})), "1 2 0");
    EXPECT_EQ(Fields(Call(right, "local3DToGlobal", {Geom("flash.geom.Vector3D", {1, 2, 0})})), "21 2");
    for (const char* method : {"globalToLocal", "localToGlobal", "globalToLocal3D", "local3DToGlobal"})
    {
        SCOPED_TRACE(method);
        Call(right, method, {Null()});
        EXPECT_EQ(Take(), (Thrown{"TypeError", 2007}));
    }

    // Squares touching at an edge hit; null hits nothing.
    EXPECT_TRUE(Call(left, "hitTestObject", {right}).ToBoolean());
    EXPECT_FALSE(Call(left, "hitTestObject", {Null()}).ToBoolean());
    // A twentieth of a pixel beyond the shared edge is enough to part the squares, so the touching
    // test has no tolerance of that size.
    Set(right, "x", Num(20.05));
    EXPECT_FALSE(Call(left, "hitTestObject", {right}).ToBoolean());

    // Shape is passed as the third argument and Hit is the expected answer. The corner 20,20 still
    // counts as inside the bounds, while 25,10 is outside them.
    struct Point
    {
        double X, Y;
        bool Shape, Hit;
    } points[] = {{10, 10, false, true},
                  {20, 20, false, true},
                  {25, 10, false, false},
                  {10, 10, true, true},
                  {-1, 5, true, false}};
    for (const Point& p : points)
    {
        SCOPED_TRACE(testing::Message() << p.X << "," << p.Y << (p.Shape ? " shape" : ""));
        EXPECT_EQ(Call(left, "hitTestPoint", {Num(p.X), Num(p.Y), Bool(p.Shape)}).ToBoolean(), p.Hit);
    }
    // The third argument may be left out.
    EXPECT_TRUE(Call(left, "hitTestPoint", {Num(1), Num(1)}).ToBoolean());
}

// Turns the square out of its plane and probes it. Each probe checks what the hit test leaves in
// the movie's point record, and then the answer itself.
TEST_F(DisplayObjectMembers, HitTestPointInThreeDLeavesItsViewOnTheMovie)
{
    const Value square = SquareAt(0);
    Fx::DisplayObject* d = RuntimeOf(square);
    ASSERT_NE(d, nullptr);
    // The turn about the y axis is what makes HasAny3D true; without it the probes would test a
    // flat square.
    Set(square, "rotationY", Num(30));
    ASSERT_TRUE(d->HasAny3D(true));
    // A reference into the movie, so what hitTestPoint writes is visible here without fetching the
    // record again.
    Fx::PointSource& record = Movie->Point;
    struct Probe
    {
        double X, Y;
        bool Shape;
    } probes[] = {{5, 10, false}, {5, 10, true}, {19, 1, true}, {300, 300, false}, {-5, 10, true}};
    for (const Probe& p : probes)
    {
        SCOPED_TRACE(testing::Message() << p.X << "," << p.Y << (p.Shape ? " shape" : ""));
        // Leftovers of another object's test must not be what the answer is read from.
        Render::Matrix3x4 stale;
        // A shift of 1000 cannot be mistaken for the square's own world matrix, so a call that
        // left the record alone would fail the comparison below.
        stale.M[0][3] = 1000;
        record.HitWorld = stale;
        // FLT_MAX serves as a marker: finding it again after the call would mean that the mouse
        // position was not set.
        record.NormalizedMouse = {FLT_MAX, FLT_MAX};
        const bool hit = Call(square, "hitTestPoint", {Num(p.X), Num(p.Y), Bool(p.Shape)}).ToBoolean();
        Render::Matrix3x4 world;
        d->GetWorldMatrix3D(&world);
        EXPECT_EQ(record.HitWorld, world);
        EXPECT_NE(record.NormalizedMouse.x, FLT_MAX);
        // The answer is the unprojected point's, the point globalToLocal gives.
        const Value local = Call(square, "globalToLocal", {Geom("flash.geom.Point", {p.X, p.Y})});
        const double x = Number(Get(local, "x")), y = Number(Get(local, "y"));
        // The square fills its bounds from 0 to 20 on both axes, so one range check, edges
        // included, gives the expected answer with and without the shape flag.
        EXPECT_EQ(hit, x >= 0 && x <= 20 && y >= 0 && y <= 20) << x << "," << y;
    }
    EXPECT_EQ(Take(), Thrown{});
}

// A Transform taken from one object and assigned to another carries the placement across.
TEST_F(DisplayObjectMembers, TransformReadsTheLiveObjectAndRefusesNull)
{
    const Value left = SquareAt(0), right = SquareAt(1);
    const Value t = Get(right, "transform");
    auto* target = dynamic_cast<AS3::TransformTarget*>(AS3::Classes::ObjectOf(t));
    ASSERT_NE(target, nullptr);
    // The Transform refers to the right square's runtime object itself, not to a snapshot of its
    // values.
    EXPECT_EQ(target->GetTransformObject(), RuntimeOf(right));
    // The left square moves from x 0 to the right square's x of 20. The later checks compare with
    // this 20.
    Set(left, "transform", t);
    EXPECT_EQ(Number(Get(left, "x")), 20);
    Set(left, "transform", Null());
    EXPECT_EQ(Take(), (Thrown{"TypeError", 2007}));
    // A Transform of nothing changes nothing.
    Set(left, "transform", New("flash.geom.Transform"));
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Number(Get(left, "x")), 20);
}

// New is tried on each class, and the expected error decides what is checked after it.
TEST_F(DisplayObjectMembers, DisplayObjectAndContainersCannotBeMadeByScriptsWhileSpritesCan)
{
    // An empty Error means that construction must succeed. The table runs from refused classes to
    // allowed ones.
    struct Case
    {
        const char* Class;
        Thrown Error;
    } cases[] = {
        {"flash.display.DisplayObject", {"ArgumentError", 2012}},
        {"flash.display.InteractiveObject", {"ArgumentError", 2012}},
        {"flash.display.DisplayObjectContainer", {"ArgumentError", 2012}},
        {"OfDisplayObject", {"ArgumentError", 2012}},
        {"OfInteractiveObject", {"ArgumentError", 2012}},
        {"OfDisplayObjectContainer", {"ArgumentError", 2012}},
        {"flash.display.Sprite", {}},
        {"OfSprite", {}},
        {"flash.display.Shape", {}},
        {"flash.display.MovieClip", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Class);
        const Value made = New(c.Class);
        EXPECT_EQ(Take(), c.Error);
        // A runtime object is asked for only where no error is expected; a refused construction is
        // judged by its error alone.
        if (c.Error.Class.empty()) EXPECT_NE(RuntimeOf(made), nullptr);
    }
}

} // namespace

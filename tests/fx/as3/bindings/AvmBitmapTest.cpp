// Bitmaps and shapes of the script side: bounds, point tests, the mouse target they report, and a
// bitmap's node rebuilt in its place.
#include "tests/fx/as3/bindings/BindingFixture.h"

#include "fx/load/DrawingContext.h"
#include "fx/load/ImageResource.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "render/tree/TreeNode.h"

namespace
{

using namespace BindingTest;
namespace AS3 = Lodestone::Fx::AS3;

// An image without pixels whose rectangle starts where asked.
class PlacedImage final : public Render::Image
{
public:
    explicit PlacedImage(Render::ImageRect rect) : Rect(rect) {}
    uint32_t GetFormat() const override { return Render::Image_R8G8B8A8; }
    // The size is only the rectangle's extent, so {30, 40, 40, 45} gives 10 x 5 wherever it
    // starts; GetRect is what still tells the origin.
    Render::ImageSize GetSize() const override { return Rect.GetSize(); }
    Render::ImageRect GetRect() const override { return Rect; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
    Render::Image* GetUnderlyingImage() override { return this; }

private:
    Render::ImageRect Rect;
};

// Adopt takes over the reference a new object starts with instead of adding one. The image is
// handed on as a raw pointer and the local one lets go at return, so from then on the resource is
// what keeps it.
Ptr<ImageResource> MakeImage(Render::ImageRect rect)
{
    Ptr<Render::Image> image;
    image.Adopt(new PlacedImage(rect));
    Ptr<ImageResource> resource;
    resource.Adopt(new ImageResource(image.GetPtr()));
    return resource;
}

using BitmapAndShape = BindingFixture;

// The rectangles are in pixels and the bounds in twips, 20 to a pixel: 10 x 5 becomes 200 x 100.
// The second case starts at (30, 40) and must give the same bounds, as the image's origin must not
// shift the bitmap.
TEST_F(BitmapAndShape, ABitmapIsItsImageSizeAtTheOriginEdgesIncluded)
{
    struct Case
    {
        const char* Name;
        Render::ImageRect Rect;
        Render::RectF Bounds;
        // Far edges count as inside: with bounds up to (200, 100) the point (200, 100) hits, and
        // one twip further, (201, 0), misses.
        std::vector<std::pair<Render::PointF, bool>> Points;
    } cases[] = {
        {"10 x 5 at the origin",
         {0, 0, 10, 5},
         {0, 0, 200, 100},
         {{{200, 100}, true}, {{201, 0}, false}, {{0, 0}, true}}},
        {"10 x 5 elsewhere", {30, 40, 40, 45}, {0, 0, 200, 100}, {{{200, 100}, true}, {{0, 101}, false}}},
        {"10 x 10",
         {0, 0, 10, 10},
         {0, 0, 200, 200},
         {{{200, 200}, true}, {{201, 0}, false}, {{-1, 5}, false}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<ImageResource> image = MakeImage(c.Rect);
        AS3::AvmBitmap* bitmap = Scene->NewBitmap(image.GetPtr());
        // The default matrix leaves the bounds in the bitmap's own space, the same space the local
        // point test below uses.
        const Render::RectF b = bitmap->GetBounds(Render::Matrix2x4());
        EXPECT_EQ(b.x1, c.Bounds.x1);
        EXPECT_EQ(b.y1, c.Bounds.y1);
        EXPECT_EQ(b.x2, c.Bounds.x2);
        EXPECT_EQ(b.y2, c.Bounds.y2);
        for (const auto& [p, hit] : c.Points)
            EXPECT_EQ(bitmap->PointTestLocal(p, 0), hit) << p.x << "," << p.y;
    }
    // Without an image: empty bounds, never hit; a resource that is no image is not kept.
    AS3::AvmBitmap* empty = Scene->NewBitmap(nullptr);
    EXPECT_TRUE(empty->GetBounds(Render::Matrix2x4()).IsEmpty());
    // The origin is a hit for the bitmaps above, so this miss comes from the absent image and not
    // from the choice of point.
    EXPECT_FALSE(empty->PointTestLocal({0, 0}, 0));
    // The definition of SquareId is a shape's. The bitmap is made all the same, but holds no
    // image, and its class still comes from the kind of object and not from the definition.
    AS3::AvmBitmap* shaped = Scene->NewBitmap(Scene->Def->GetCharacterCreateInfo(SquareId).pCharacterDef);
    EXPECT_EQ(shaped->GetImage(), nullptr);
    EXPECT_EQ(Binding(shaped)->GetASClassName(), Lodestone::String("flash.display.Bitmap"));
}

// The calls are made on the bitmap or shape itself, with points in its own space, while the
// query's Result names the sprite around it. One query is reused under the default rules; the
// script rules get a query of their own.
TEST_F(BitmapAndShape, AHitOnABitmapOrAShapeReportsTheParent)
{
    Ptr<ImageResource> image = MakeImage({0, 0, 10, 10});
    AS3::AvmBitmap* bitmap = Scene->NewBitmap(image.GetPtr());
    AS3::BoundSprite* holder = Scene->NewSprite();
    Container(holder)->AddChild(bitmap);
    TopMostQuery query;
    EXPECT_EQ(bitmap->GetTopMostMouseEntity({200, 200}, &query), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(query.Result, holder);
    // The image is 10 pixels wide, so x = 200 is the last hit and 201 lies just outside.
    EXPECT_EQ(bitmap->GetTopMostMouseEntity({201, 0}, &query), DisplayObjectBase::TopMost_NoHit);
    // (100, 100) is the middle of the bitmap, so only the visibility can cause the miss that
    // follows.
    bitmap->SetVisible(false);
    EXPECT_EQ(bitmap->GetTopMostMouseEntity({100, 100}, &query), DisplayObjectBase::TopMost_NoHit);

    // A drawn shape's hit is its parent's too; an empty drawing has empty bounds.
    AS3::AvmShape* shape = Scene->NewShape(nullptr);
    Container(holder)->AddChild(shape);
    // The shape was made without a definition, so everything it can hit comes from this context.
    // It has to be asked for before anything can be drawn.
    DrawingContext* d = shape->GetDrawingContext();
    ASSERT_NE(d, nullptr);
    // Checked before the first command: having a drawing context alone must not give the shape an
    // area.
    EXPECT_TRUE(shape->GetBounds(Render::Matrix2x4()).IsEmpty());
    // The path is a filled square of 100 x 100 twips, closed by going back to (0, 0). The point
    // (50, 50) below is its centre, and (150, 50) lies 50 twips to its right.
    d->BeginSolidFill(0xFF000000);
    d->MoveTo(0, 0);
    d->LineTo(100, 0);
    d->LineTo(100, 100);
    d->LineTo(0, 100);
    d->LineTo(0, 0);
    d->EndFill();
    EXPECT_EQ(shape->GetTopMostMouseEntity({50, 50}, &query), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(query.Result, holder);
    EXPECT_EQ(shape->GetTopMostMouseEntity({150, 50}, &query), DisplayObjectBase::TopMost_NoHit);

    // A placed shape reports the sprite ancestor that takes the mouse; a plain sprite takes none.
    DisplayObject* inner = static_cast<DisplayObjContainer*>(Child(0))->GetDisplayObject(0);
    ASSERT_TRUE(inner);
    // The same point hits under the script rules below, so it does lie on the shape; the miss is
    // due to the sprite around it not taking the mouse.
    EXPECT_EQ(inner->GetTopMostMouseEntity({200, 200}, &query), DisplayObjectBase::TopMost_NoHit);
    // Under the script rules the nearest sprite is the entity, whatever it listens to.
    TopMostQuery scriptRules;
    scriptRules.UseScriptRules = 1;
    EXPECT_EQ(inner->GetTopMostMouseEntity({200, 200}, &scriptRules), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(scriptRules.Result, Child(0));
    // Button mode makes the timeline sprite take the mouse under the default rules too. It has to
    // come after the miss checked above, since the same point and the same query now hit.
    dynamic_cast<AS3::AvmSpriteBinding*>(Child(0)->GetBinding())->SetButtonMode(true);
    EXPECT_EQ(inner->GetTopMostMouseEntity({200, 200}, &query), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(query.Result, Child(0));
}

// Five bitmaps are put in one holder and the one at index 3 gets a new image and a new render
// node. The new node must sit at the same index, with the same siblings and the old node's
// position.
TEST_F(BitmapAndShape, ANewBitmapNodeTakesTheOldOnesPlace)
{
    std::vector<AS3::AvmBitmap*> bitmaps;
    AS3::BoundSprite* holder = Scene->NewSprite();
    Ptr<ImageResource> first = MakeImage({0, 0, 4, 4});
    for (int i = 0; i < 5; ++i)
    {
        bitmaps.push_back(Scene->NewBitmap(first.GetPtr()));
        Container(holder)->AddChild(bitmaps.back());
    }
    // Index 3 has siblings on both sides, so a new node that was appended or put first would be
    // noticed.
    AS3::AvmBitmap* third = bitmaps[3];
    ASSERT_TRUE(Binding(third)->CreateASInstance());
    auto* container = static_cast<Render::TreeContainer*>(holder->GetRenderContainer());
    // The slot is checked before the rebuild; otherwise the same check afterwards would not show
    // that the place was kept.
    ASSERT_EQ(container->GetAt(3), third->GetRenderNode());
    Render::TreeNode* old = third->GetRenderNode();
    // The position is set on the node about to be replaced, so it can only be found again if the
    // rebuild carries it over.
    third->SetX(7);

    // The new image is 8 pixels wide, so the bounds must end at 160 twips; the first image's 4
    // pixels would give 80.
    Ptr<ImageResource> second = MakeImage({0, 0, 8, 2});
    third->SetImage(second.GetPtr());
    Render::TreeNode* made = third->RecreateRenderNode();
    ASSERT_NE(made, nullptr);
    // The old pointer is only compared, never followed, since the holder has given its slot to the
    // new node by now.
    EXPECT_NE(made, old);
    // A node put in without taking the old one out would make this 6.
    EXPECT_EQ(container->GetChildCount(), 5u);
    EXPECT_EQ(container->GetAt(3), made);
    EXPECT_EQ(third->GetX(), 7) << "the new node keeps the old one's states";
    // The bounds follow the new image now that the node was rebuilt.
    EXPECT_EQ(third->GetBounds(Render::Matrix2x4()).x2, 160);
    EXPECT_EQ(third->GetBitmapDataImage(), second.GetPtr());
}

// Asking a shape for its drawing context changes the render tree: a new container takes the
// shape's slot and holds the drawing and the shape's former node. The order of calls matters,
// since GetRenderNode answers differently before and after.
TEST_F(BitmapAndShape, AShapesDrawingIsInItsRenderNodeBelowTheHolder)
{
    AS3::BoundSprite* holder = Scene->NewSprite();
    AS3::AvmShape* shape = Scene->NewShape(nullptr);
    Container(holder)->AddChild(shape);
    // Taken before the drawing context exists; later GetRenderNode returns the wrapping container
    // instead.
    Render::TreeNode* own = shape->GetRenderNode();
    // Set while the shape still has its first node, so the container has to take the position over
    // from it.
    shape->SetX(7);
    DrawingContext* d = shape->GetDrawingContext();
    ASSERT_NE(d, nullptr);
    // A second call returns the same context, so the shape is wrapped once, as the count of two
    // children below confirms.
    EXPECT_EQ(shape->GetDrawingContext(), d);
    // The shape's place in its holder is taken by a container with the drawing first.
    auto* wrapper = static_cast<Render::TreeContainer*>(shape->GetRenderNode());
    ASSERT_NE(wrapper, own);
    ASSERT_EQ(wrapper->GetChildCount(), 2u);
    // Index 0 is drawn first, which puts the drawing beneath the shape's own content at index 1.
    EXPECT_EQ(wrapper->GetAt(0), d->GetContainer());
    EXPECT_EQ(wrapper->GetAt(1), own);
    auto* container = static_cast<Render::TreeContainer*>(holder->GetRenderContainer());
    // The holder still has one child: the container replaced the shape's node and was not added
    // beside it.
    ASSERT_EQ(container->GetChildCount(), 1u);
    EXPECT_EQ(container->GetAt(0), wrapper);
    EXPECT_EQ(shape->GetX(), 7) << "the container keeps the shape's place";
}

TEST_F(BitmapAndShape, ShapesHaveTheirDefinitionsBounds)
{
    DisplayObject* square = Child(2);
    const Render::RectF b = square->GetBounds(Render::Matrix2x4());
    EXPECT_EQ(b.x2, float(Square));
    EXPECT_EQ(b.y2, float(Square));
    // The last argument, 1, asks for a test against the shape itself and not only its bounds. The
    // centre hits; a point at twice the width is outside either way.
    EXPECT_TRUE(square->PointTestLocal({Square / 2.0f, Square / 2.0f}, 1));
    EXPECT_FALSE(square->PointTestLocal({Square * 2.0f, 0}, 1));
    EXPECT_EQ(square->GetType(), DisplayObjectBase::Type_Plain);
}

// A stroke 40 twips wide from (0, 0) to (400, 0) to (400, 400), mitered, with square ends: the
// corner's tip and the start's end reach past half the width from the path.
constexpr uint16_t MiterId = 3, MiterSpriteId = 4, MorphId = 5; // the morph moves by (200, 200)
// Square caps take two bits, one for each end of the stroke. The tags hold caps and join combined
// in one value, while SetLineStyle below takes them apart.
constexpr uint16_t MiterJoin = 0x20, SquareCaps = 0x80 | 0x200;

// Adds a stroked shape, a sprite that holds it and a morph of the same stroke to the fixture's
// movie, so the placed, drawn and morphed forms can be tested at like points.
class StrokedShapes : public BindingFixture
{
protected:
    std::vector<uint8_t> MovieBytes() override
    {
        return SceneMovie(
            [](LsTest::SwfWriter& tags)
            {
                using R = LsTest::ShapeRecordLayout;
                LsTest::ShapeLayout s;
                // The path runs from 0 to 400 on both axes and half of the 40 twip stroke lies
                // outside it, which gives -20 to 420.
                s.Bounds[0] = s.Bounds[2] = -20;
                s.Bounds[1] = s.Bounds[3] = 420;
                // The miter limit is 8.8 fixed point, so 3 << 8 is 3.0. A right angle needs about
                // 1.41, well below it, so the corner keeps its tip.
                s.Lines = {LsTest::Line(40, 0xFF000000, MiterJoin | SquareCaps, 3 << 8)};
                // The records' lines are relative steps: (400, 0) and then (0, 400) end at (400,
                // 400). The drawing context's LineTo further down takes absolute points for the
                // same path.
                s.Records = {R::Style(std::pair{0, 0}, std::nullopt, std::nullopt, 1u), R::LineTo(400, 0),
                             R::LineTo(0, 400)};
                LsTest::DefineShape(tags, 83, MiterId, s);
                LsTest::SwfWriter inner;
                inner.PlaceObject2(MiterId, 1, LsTest::MatrixLayout());
                tags.Sprite(MiterSpriteId, 1, {inner});
                // Placed at depth 4, above the scene's other children, which is why the tests find
                // it as Child(3).
                tags.Place(Named(MiterSpriteId, 4, "m"), false);
                LsTest::MorphLayout morph;
                morph.Lines = {LsTest::MorphLine(40, 40, 0xFF000000, 0xFF000000, MiterJoin | SquareCaps, 3 << 8)};
                morph.StartRecords = s.Records;
                // The end path has the same steps but starts at (200, 200), so the stroke moves
                // without changing its form.
                morph.EndRecords = {R::Style(std::pair{200, 200}, std::nullopt), R::LineTo(400, 0),
                                    R::LineTo(0, 400)};
                LsTest::DefineMorphShape(tags, 84, MorphId, morph);
            });
    }
};

// The movie's stroke query reaches the shapes' point tests (hitTestPoint with the shape flag) and
// mouse picking, for placed and drawn shapes and sprites' drawings; without one the corners hit as
// if rounded. The movie holds the query counted until it is cleared.
TEST_F(StrokedShapes, MiterTipsAndSquareEndsHitThroughTheMoviesStrokeQuery)
{
    auto* holder = static_cast<DisplayObjContainer*>(Child(3));
    ASSERT_TRUE(holder);
    DisplayObject* placed = holder->GetDisplayObject(0);
    ASSERT_TRUE(placed);
    AS3::BoundSprite* drawnHolder = Scene->NewSprite();
    AS3::AvmShape* drawn = Scene->NewShape(nullptr);
    Container(drawnHolder)->AddChild(drawn);
    AS3::BoundSprite* drawnSprite = Scene->NewSprite();
    for (DrawingContext* d : {drawn->GetDrawingContext(), drawnSprite->GetDrawingContext()})
    {
        ASSERT_NE(d, nullptr);
        d->SetLineStyle(40, 0xFF000000, false, 0, SquareCaps, MiterJoin, 3);
        d->MoveTo(0, 0);
        d->LineTo(400, 0);
        d->LineTo(400, 400);
    }
    struct Case
    {
        const char* Name;
        Render::PointF P;
        // Rounded is the result expected without a query installed, Exact the one with it.
        bool Rounded, Exact;
    };
    // The corner is at (400, 0) and half the width is 20. (416, -16) is about 22.6 from it, so a
    // rounded corner misses, but the miter reaches (420, -20) and holds it. (-16, -16) is as far
    // from the start, inside the square cap. 15 from the line hits either way, 25 never does.
    const Case cases[] = {
        {"the corner's tip", {416, -16}, false, true},
        {"the tip's corner", {419, -19}, false, true},
        {"the square start", {-16, -16}, false, true},
        {"on the line", {200, 15}, true, true},
        {"beside the line", {200, 25}, false, false},
    };
    Ptr<Render::StrokeQueryGeneratorImpl> query;
    query.Adopt(new Render::StrokeQueryGeneratorImpl(Lodestone::Memory::GetGlobalHeap()));
    // No query comes first and the real one last, so it is still installed when the reference
    // count is checked after the loop.
    for (Render::StrokeQueryGenerator* installed : {(Render::StrokeQueryGenerator*)nullptr,
                                                    static_cast<Render::StrokeQueryGenerator*>(query.GetPtr())})
    {
        Scene->Movie->SetStrokeQueryGenerator(installed);
        EXPECT_EQ(placed->GetStrokeQuery(), installed);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Name << (installed ? " with" : " without") << " the query");
            const bool hit = installed ? c.Exact : c.Rounded;
            EXPECT_EQ(placed->PointTestLocal(c.P, 1), hit);
            EXPECT_EQ(drawn->PointTestLocal(c.P, 1), hit);
            EXPECT_EQ(drawnSprite->PointTestLocal(c.P, 1), hit);
            TopMostQuery pick;
            // Under the script rules the nearest sprite is the target, so the timeline sprite
            // counts here without button mode.
            pick.UseScriptRules = 1;
            EXPECT_EQ(placed->GetTopMostMouseEntity(c.P, &pick), hit ? DisplayObjectBase::TopMost_Hit
                                                                     : DisplayObjectBase::TopMost_NoHit);
            EXPECT_EQ(pick.Result, hit ? holder : nullptr);
            EXPECT_EQ(drawn->GetTopMostMouseEntity(c.P, &pick), hit ? DisplayObjectBase::TopMost_Hit
                                                                    : DisplayObjectBase::TopMost_NoHit);
            EXPECT_EQ(pick.Result, hit ? drawnHolder : nullptr);
        }
    }
    // One reference is the local pointer's and the other the movie's; clearing the movie's query
    // brings the count back to 1.
    EXPECT_EQ(query->GetRefCount(), 2) << "the movie holds the query counted";
    Scene->Movie->SetStrokeQueryGenerator(nullptr);
    EXPECT_EQ(query->GetRefCount(), 1);
    EXPECT_EQ(placed->GetStrokeQuery(), nullptr);
}

// A script's morph shape is tested at its own ratio, with its movie's stroke query.
TEST_F(StrokedShapes, MorphsHitAtTheirRatioThroughTheMoviesStrokeQuery)
{
    AS3::BoundSprite* holder = Scene->NewSprite();
    AS3::AvmShape* morph = Scene->NewShape(Scene->Def->GetCharacterCreateInfo(MorphId).pCharacterDef);
    Container(holder)->AddChild(morph);
    // Halfway between the start and an end moved by (200, 200), the path runs from (100, 100)
    // through (500, 100) to (500, 500).
    morph->SetRatio(0.5f);
    ASSERT_EQ(morph->GetRatio(), 0.5f);
    Ptr<Render::StrokeQueryGeneratorImpl> query;
    query.Adopt(new Render::StrokeQueryGeneratorImpl(Lodestone::Memory::GetGlobalHeap()));
    struct Case
    {
        const char* Name;
        Render::PointF P;
        bool WithQuery, Hit;
    };
    // (516, 84) is 16 right of and 16 above the moved corner: about 22.6 away, so only the miter
    // holds it. (300, 115) is 15 below the moved line and hits without a query. (200, 15) lay on
    // the stroke at ratio 0 but is now 85 above the line.
    const Case cases[] = {
        {"the tip halfway", {516, 84}, true, true},
        {"the tip halfway, rounded", {516, 84}, false, false},
        {"the line halfway", {300, 115}, false, true},
        {"the line at the start", {200, 15}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Scene->Movie->SetStrokeQueryGenerator(c.WithQuery ? query.GetPtr() : nullptr);
        EXPECT_EQ(morph->PointTestLocal(c.P, 1), c.Hit);
        TopMostQuery pick;
        pick.UseScriptRules = 1;
        EXPECT_EQ(morph->GetTopMostMouseEntity(c.P, &pick) == DisplayObjectBase::TopMost_Hit, c.Hit);
        EXPECT_EQ(pick.Result, c.Hit ? holder : nullptr);
    }
    Scene->Movie->SetStrokeQueryGenerator(nullptr);
}

} // namespace

// Looks inside the node a bitmap makes: the mesh provider's bounds, the number of fills, and the
// matrix that maps the image onto the rectangle.
TEST_F(BitmapAndShape, ABitmapDrawsItsImageAsAFilledRectangle)
{
    struct Case
    {
        const char* Name;
        bool WithImage;
        Render::RectF Bounds; // of the shape, twips
        unsigned Fills;
    } cases[] = {
        // Without an image: a one-twip path with neither fill nor line, so nothing to bound.
        {"no image", false, {0, 0, 0, 0}, 0},
        // Made for loaded content, no script object yet: smoothed.
        {"10 x 5", true, {0, 0, 200, 100}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<ImageResource> image = MakeImage({30, 40, 40, 45});
        AS3::AvmBitmap* bitmap = Scene->NewBitmap(c.WithImage ? image.GetPtr() : nullptr);
        Ptr<Render::TreeNode> node;
        // The node is made by a direct call and never put in a tree, so the local pointer takes
        // over the reference.
        node.Adopt(bitmap->CreateRenderNode(Scene->Movie->RenderContext));
        ASSERT_NE(node, nullptr);
        auto* shape = static_cast<Render::TreeShape*>(node.GetPtr());
        auto* provider = dynamic_cast<Render::ShapeMeshProvider*>(shape->GetReadOnlyData()->pProvider.GetPtr());
        ASSERT_NE(provider, nullptr);
        const Render::RectF b = provider->GetIdentityBounds();
        // Only width and height are compared, so the case without an image passes wherever its
        // empty bounds happen to lie.
        EXPECT_EQ(b.x2 - b.x1, c.Bounds.x2 - c.Bounds.x1);
        EXPECT_EQ(b.y2 - b.y1, c.Bounds.y2 - c.Bounds.y1);
        auto* data = dynamic_cast<Render::ShapeDataFloat*>(provider->GetShape());
        ASSERT_NE(data, nullptr);
        // Has to stop the test on a mismatch, since the first fill is read right after it.
        ASSERT_EQ(data->GetFillStyleCount(), c.Fills);
        if (c.Fills)
        {
            const Render::ComplexFill& fill = *data->FillStyles[0].pFill;
            EXPECT_EQ(fill.SampleMode, 1);
            EXPECT_EQ(fill.WrapMode, 1);
            // The matrix goes from twips to image pixels, so its scale is 1 / 20 = 0.05: the
            // rectangle's 200 twips cover the image's 10 pixels.
            EXPECT_FLOAT_EQ(fill.ImageMatrix.M[0][0], 0.05f);
        }
    }
}

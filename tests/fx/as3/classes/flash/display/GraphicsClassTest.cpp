// Graphics and the graphics data classes on a real movie: each method's drawing-context calls (on a
// recorder), the shape data the real context gets for the same calls, the argument rules and
// errors, the data classes' constructors and members, and drawGraphicsData's replay.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"
#include "tests/fx/load/ShapeDump.h"

#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/as3/classes/flash/display/GraphicsData.h"
#include "fx/load/ImageResource.h"
#include "render/Gradient.h"
#include "render/image/RawImage.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using namespace DisplayTest;
namespace Classes = AS3::Classes;

// ---- stand-in: a script-visible class that takes a vector class's name

class Plain final : public AS3::Instance
{
public:
    // Adds nothing to Instance: only the name registered for the class matters to the tests that
    // use it.
    explicit Plain(AS3::InstanceTraits& traits) : Instance(traits) {}
};

// Declared before it is defined because the two need each other: the factory takes this object as
// a template argument, and the object's definition names that factory.
extern const AS3::ClassInfo ImpostorInfo;
// Binds the ClassInfo at compile time, which leaves a function that takes only the VM, the form
// NativeInfo is given below.
template <class T, const AS3::ClassInfo& Info>
AS3::ClassTraits* MakeGraphicsStandIn(AS3::VM& vm)
{
    return MakeStandIn<T>(vm, Info);
}
// Named as the int vector class is, in a package of its own.
const AS3::TypeInfo ImpostorType =
    Classes::NativeType(0, "Vector$int", "impostor", &Classes::ObjectType, sizeof(Plain));
// The object that the extern declaration promised. Its factory is the template instantiated with
// this very object.
const AS3::ClassInfo ImpostorInfo =
    Classes::NativeInfo(ImpostorType, MakeGraphicsStandIn<Plain, ImpostorInfo>);
// The null entry ends the table.
const AS3::ClassInfo* const GraphicsStandIns[] = {&ImpostorInfo, nullptr};

// ---- the recorder

std::string Float(float v)
{
    // %g keeps six significant digits and drops trailing zeros, so 30 prints as "30" and a
    // computed 82.84271 as "82.8427". The expected strings below depend on this.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", double(v));
    return buffer;
}

// Leading zeros are not printed: a colour with alpha 0, such as 0x00FF0000, appears as "FF0000" in
// the expected strings.
std::string Hex(uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%X", v);
    return buffer;
}

// Stands where a drawing context would be and turns each call into a short text, joined by "; ". A
// test compares the whole sequence, so a missing, additional or reordered call shows up.
class Recorder final : public AS3::GraphicsTarget
{
public:
    void Clear() override { Add("Clear"); }
    void FinishPath(bool closeFill) override { Add(closeFill ? "Finish(1)" : "Finish(0)"); }
    void MoveTo(float x, float y) override { Add("M " + Float(x) + "," + Float(y)); }
    void LineTo(float x, float y) override { Add("L " + Float(x) + "," + Float(y)); }
    void CurveTo(float cx, float cy, float ax, float ay) override
    {
        Add("Q " + Float(cx) + "," + Float(cy) + " " + Float(ax) + "," + Float(ay));
    }
    void BeginSolidFill(uint32_t argb) override { Add("Solid " + Hex(argb)); }
    // The caller fills in the returned object after this call has been recorded, so the text shows
    // only that a fill was asked for. Its contents are read later from Fills.
    Render::ComplexFill* BeginGradientFill() override
    {
        Add("GradientFill");
        return NewFill();
    }
    Render::ComplexFill* LineGradientStyle() override
    {
        Add("GradientLine");
        return NewFill();
    }
    void StartFill() override { Add("Start"); }
    // The image is left out of the text; only the kind and the matrix's x translation are
    // recorded.
    void BeginBitmapFill(uint32_t kind, Fx::ImageResource*, const Render::Matrix2x4& m) override
    {
        Add("Bitmap " + Hex(kind) + " tx " + Float(m.Tx()));
    }
    void EndFill() override { Add("End"); }
    // Hinting becomes bit 0 and is joined with scaling, caps and joints into one hexadecimal
    // number. The four are therefore compared together, as in the "27" of an expected string.
    void SetLineStyle(float width, uint32_t argb, bool hinting, uint32_t scaling, uint32_t caps,
                      uint32_t joints, float miterLimit) override
    {
        Add("Line " + Float(width) + " " + Hex(argb) + " " +
            Hex((hinting ? 1 : 0) | scaling | caps | joints) + " " + Float(miterLimit));
    }
    void Notify() override { Add("n"); }

    // Hands over the text and leaves the recorder empty, so each call sequence is seen once.
    std::string Take()
    {
        std::string out;
        out.swap(Calls);
        return out;
    }
    // Keeps every gradient fill that was handed out, in order, until a test clears the list.
    // Pointers taken from a fill must not be used after that.
    std::vector<Ptr<Render::ComplexFill>> Fills;

private:
    void Add(const std::string& call) { Calls += (Calls.empty() ? "" : "; ") + call; }
    // Adopt takes over the reference that new created. The returned pointer is borrowed from Fills
    // and stays valid when the vector grows, because only the smart pointers move.
    Render::ComplexFill* NewFill()
    {
        Fills.push_back(Ptr<Render::ComplexFill>());
        Fills.back().Adopt(new Render::ComplexFill());
        return Fills.back().GetPtr();
    }
    std::string Calls;
};

// Adds a Graphics whose target is the recorder, next to the real movie of the base fixture. Tests
// can thus compare recorded calls with what a real context does.
class GraphicsClass : public DisplayMovieFixture
{
protected:
    void SetUp() override
    {
        DisplayMovieFixture::SetUp();
        Vm().RegisterClassTable(GraphicsStandIns);
        Made = Classes::MakeGraphics(Vm());
        ASSERT_TRUE(Made);
        Made->AttachTarget(&Rec);
        Recording.SetObject(Made.GetPtr());
    }
    // The references to the Graphics and its fills are dropped before the base tear-down, while
    // the VM they were made with still exists.
    void TearDown() override
    {
        Recording.SetNull();
        Rec.Fills.clear();
        Made = AS3::SPtr<AS3::instance::Graphics>();
        DisplayMovieFixture::TearDown();
    }

    // The calls one method sends to the recorder, and the error it left.
    std::string Calls(const char* method, std::initializer_list<Value> args, Thrown* thrown = nullptr)
    {
        (void)Rec.Take();
        // Text left from earlier calls was dropped just above, so the result belongs to this
        // method alone. The error goes to the caller if one is wanted; otherwise any error fails
        // the test.
        Call(Recording, method, args);
        const Thrown t = Take();
        if (thrown)
            *thrown = t;
        else
            EXPECT_EQ(t, Thrown{}) << method;
        return Rec.Take();
    }
    // Builds a script Array directly through the VM.
    Value Array(std::initializer_list<Value> items)
    {
        Value list;
        EXPECT_TRUE(Vm().MakeArray(list));
        for (const Value& v : items)
            EXPECT_TRUE(Vm().PushToArray(*Classes::ObjectOf(list), v));
        return list;
    }
    // Items are pushed by script calls, so they pass through the vector's own element rules.
    Value Vector(const char* name, std::initializer_list<Value> items)
    {
        const Value v = New(name);
        for (const Value& item : items)
            Call(v, "push", {item});
        return v;
    }
    // Vector.<int> is the type drawPath takes for its commands.
    Value Ints(std::initializer_list<int32_t> items)
    {
        const Value v = New("Vector.<int>");
        for (int32_t i : items)
            Call(v, "push", {Int(i)});
        return v;
    }
    // Vector.<Number> is the type drawPath takes for its data.
    Value Numbers(std::initializer_list<double> items)
    {
        const Value v = New("Vector.<Number>");
        for (double d : items)
            Call(v, "push", {Num(d)});
        return v;
    }
    // drawGraphicsData takes this vector type; a plain Array is refused.
    Value DataList(std::initializer_list<Value> items)
    {
        return Vector("Vector.<flash.display.IGraphicsData>", items);
    }

    // Declared before Made, so it is destroyed after it: the Graphics holds the recorder's address
    // as its target.
    Recorder Rec;
    AS3::SPtr<AS3::instance::Graphics> Made;
    Value Recording;
};

// Lengths in pixels reach the target multiplied by 20, so moveTo(1.5, -2) gives "M 30,-40". Each
// row compares the complete sequence, including the "n" of each Notify.
TEST_F(GraphicsClass, EachMethodSendsItsCallSequence)
{
    const double nan = std::nan("");
    struct Case
    {
        // drawRect(1, 2, 3, 4) runs from 20,40 to (1+3)*20 = 80 and (2+4)*20 = 120, and returns to
        // its start to close the outline.
        const char* Method;
        // An alpha of 0.5 becomes 127.5, cut to 7F. A fill colour that has its own high byte, such
        // as 0x80123456, keeps that byte and ignores the alpha argument.
        std::vector<Value> Args;
        // Circles and ellipses are eight quadratic curves of 45 degrees each. For radius 200 the
        // first control point is at 200 * tan(22.5) = 82.8427, and the curve ends at 200 * cos(45)
        // = 141.421.
        const char* Calls;
    } cases[] = {
        {"clear", {}, "Clear; n"},
        {"moveTo", {Num(1.5), Num(-2)}, "n; Finish(0); M 30,-40; n"},
        {"lineTo", {Num(3), Num(4)}, "L 60,80; n"},
        {"curveTo", {Num(1), Num(2), Num(3), Num(4)}, "Q 20,40 60,80; n"},
        {"beginFill", {Num(0xFF0000), Num(0.5)}, "n; Finish(1); Solid 7FFF0000"},
        {"beginFill", {Num(0x80123456), Num(0)}, "n; Finish(1); Solid 80123456"},
        {"beginFill", {Num(0xFF)}, "n; Finish(1); Solid FF0000FF"},
        {"endFill", {}, "n; Finish(1); End"},
        {"lineStyle", {}, "Line 0 0 0 3"},
        {"lineStyle", {Num(2)}, "Line 40 FF000000 0 3"},
        {"lineStyle", {Num(0)}, "Line 0 FF000000 0 3"},
        {"lineStyle", {Num(1), Num(0xFF0000), Num(0)}, "Line 20 FF0000 0 3"},
        {"lineStyle",
         {Num(1), Num(0), Num(1), Bool(false), Str("normal"), Str("round"), Str("round")},
         "Line 20 FF000000 0 3"},
        {"lineStyle",
         {Num(1), Num(0x123456), Num(1), Bool(true), Str("none"), Str("NONE"), Str("miter"), Num(7)},
         "Line 20 FF123456 27 7"},
        {"lineStyle",
         {Num(1), Num(0), Num(1), Bool(false), Str("vertical"), Str("square"), Str("bevel")},
         "Line 20 FF000000 294 3"},
        // Alpha 2 is 510: only its low byte reaches the colour.
        {"lineStyle", {Num(1), Num(0), Num(2)}, "Line 20 FE000000 0 3"},
        {"lineStyle", {Num(1), Num(0), Num(nan)}, "Line 20 0 0 3"},
        {"lineStyle", {Num(1), Num(0), Num(1e30)}, "Line 20 0 0 3"},
        {"lineStyle", {Num(nan)}, "Line nan FF000000 0 3"},
        {"drawRect", {Num(1), Num(2), Num(3), Num(4)}, "M 20,40; L 80,40; L 80,120; L 20,120; L 20,40; n"},
        {"drawRect", {Num(nan), Num(0), Num(1), Num(1)}, "M nan,0; L nan,0; L nan,20; L nan,20; L nan,0; n"},
        {"drawCircle",
         {Num(0), Num(0), Num(10)},
         "M 200,0; Q 200,82.8427 141.421,141.421; Q 82.8427,200 0,200; Q -82.8427,200 -141.421,141.421; "
         "Q -200,82.8427 -200,0; Q -200,-82.8427 -141.421,-141.421; Q -82.8427,-200 0,-200; "
         "Q 82.8427,-200 141.421,-141.421; Q 200,-82.8427 200,0; n"},
        {"drawEllipse",
         {Num(0), Num(0), Num(20), Num(10)},
         "M 400,100; Q 400,141.421 341.421,170.711; Q 282.843,200 200,200; Q 117.157,200 58.5786,170.711; "
         "Q 0,141.421 0,100; Q 0,58.5786 58.5786,29.2893; Q 117.157,0 200,0; Q 282.843,0 341.421,29.2893; "
         "Q 400,58.5786 400,100; n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Method);
        (void)Rec.Take();
        Value result;
        // The arguments are copied because the call takes a writable array and the row is const.
        // The Calls helper is not used here: it takes an initializer list, which cannot be made
        // from a vector.
        std::vector<Value> args = c.Args;
        (void)Vm().ExecuteProperty(Name(c.Method), Recording, result, unsigned(args.size()), args.data());
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_EQ(Rec.Take(), c.Calls);
    }
}

// Sends the same four calls to a sprite's own Graphics and to the recorder, so that the recorded
// texts are tied to real shape data.
TEST_F(GraphicsClass, RealContextGetsTheSameCallsAsShapeData)
{
    const Value sprite = New("flash.display.Sprite");
    const Value graphics = Get(sprite, "graphics");
    ASSERT_TRUE(Classes::ObjectOf(graphics));
    // The same object on every read, for shapes too.
    EXPECT_EQ(Get(sprite, "graphics").GetObject(), graphics.GetObject());
    const Value shape = New("flash.display.Shape");
    ASSERT_TRUE(Classes::ObjectOf(Get(shape, "graphics")));
    // Two separate reads are compared, so a getter that made a new Graphics each time would fail.
    EXPECT_EQ(Get(shape, "graphics").GetObject(), Get(shape, "graphics").GetObject());

    Call(graphics, "lineStyle", {Num(1)});
    Call(graphics, "moveTo", {Num(1), Num(2)});
    Call(graphics, "lineTo", {Num(11), Num(2)});
    Call(graphics, "curveTo", {Num(11), Num(12), Num(1), Num(12)});
    EXPECT_EQ(Take(), Thrown{});
    // The context belongs to the sprite's runtime object, and the Graphics must have drawn into
    // this one.
    Fx::DrawingContext* context = RuntimeOf(sprite)->GetDrawingContext();
    ASSERT_NE(context, nullptr);
    // The coordinates are the script's times 20: the move to 1,2 is @20,40 and the line to 11,2
    // ends at 220,40. They are the numbers the recorder gets below.
    EXPECT_EQ(LsTest::DumpShape(*context->GetShape()), "(2) 0 0 1 @20,40 L 220,40 Q 220,240 20,240;");

    // The recorder saw the same coordinates.
    Call(Recording, "lineStyle", {Num(1)});
    Call(Recording, "moveTo", {Num(1), Num(2)});
    Call(Recording, "lineTo", {Num(11), Num(2)});
    Call(Recording, "curveTo", {Num(11), Num(12), Num(1), Num(12)});
    EXPECT_EQ(Rec.Take(), "Line 20 FF000000 0 3; n; Finish(0); M 20,40; n; L 220,40; n; Q 220,240 20,240; n");

    // Bounds of the drawn curve in pixels (the line's half width outside).
    Render::RectF b;
    // The line is 1 pixel, or 20 units, wide, so half of it, 10, lies outside the path on each
    // side: x runs from 10 to 230, within a tolerance of 1.
    context->GetBounds(&b);
    EXPECT_NEAR(b.x1, 20 - 10, 1);
    EXPECT_NEAR(b.x2, 220 + 10, 1);
}

// The first point and the first corner of each path are enough to read off the radii in use, so
// the test looks at those and not at every curve.
TEST_F(GraphicsClass, RoundedRectanglesLimitTheirRadii)
{
    // rx = ry = 10: the path starts 10 pixels above the bottom right corner.
    std::string calls = Calls("drawRoundRect", {Num(0), Num(0), Num(100), Num(50), Num(20)});
    // The argument 20 is a diameter, so the radius is 10, and with no height given it serves both
    // axes. The start is x = 100 * 20 = 2000 and y = (50 - 10) * 20 = 800.
    EXPECT_EQ(calls.substr(0, calls.find(';')), "M 2000,800");
    EXPECT_NE(calls.find("L 200,1000"), std::string::npos) << calls;
    // Radii 400 are cut to half the sides: rx 50, ry 25.
    calls = Calls("drawRoundRect", {Num(0), Num(0), Num(100), Num(50), Num(400), Num(400)});
    // Now y = (50 - 25) * 20 = 500. The bottom edge has shrunk to the single point x = 50 * 20 =
    // 1000, as the two corners meet there.
    EXPECT_EQ(calls.substr(0, calls.find(';')), "M 2000,500");
    EXPECT_NE(calls.find("L 1000,1000"), std::string::npos) << calls;
    // Complex: each radius cut to half the smaller side (25).
    calls =
        Calls("drawRoundRectComplex", {Num(0), Num(0), Num(100), Num(50), Num(5), Num(99), Num(0), Num(30)});
    // The radii are top left 5, top right 99, bottom left 0 and bottom right 30. The last is cut
    // to 25, which starts the path at (50 - 25) * 20 = 500.
    EXPECT_EQ(calls.substr(0, calls.find(';')), "M 2000,500");
    // The top right radius, 99, is also cut to 25, so the top edge ends at (100 - 25) * 20 = 1500.
    EXPECT_NE(calls.find("L 1500,0"), std::string::npos) << calls;
    // A radius of 0 leaves a sharp corner exactly at the bottom left.
    EXPECT_NE(calls.find("L 0,1000"), std::string::npos) << calls;

    // NaN is refused as a size or a radius, though drawRect accepts it as a position. The row with
    // seven arguments shows that the complex form needs all four radii.
    struct Case
    {
        const char* Method;
        std::vector<Value> Args;
        Thrown Error;
    } refusals[] = {
        {"drawRect", {Num(0), Num(0), Num(std::nan("")), Num(1)}, {"ArgumentError", 1508}},
        {"drawRect", {Num(0), Num(0), Num(1), Num(std::nan(""))}, {"ArgumentError", 1508}},
        {"drawRoundRect", {Num(0), Num(0), Num(1), Num(1), Num(std::nan(""))}, {"ArgumentError", 1508}},
        {"drawRoundRectComplex",
         {Num(0), Num(0), Num(1), Num(1), Num(1), Num(1), Num(1)},
         {"ArgumentError", 1063}},
        {"drawRoundRectComplex",
         {Num(0), Num(0), Num(1), Num(1), Num(1), Num(1), Num(1), Num(std::nan(""))},
         {"ArgumentError", 1508}},
    };
    for (const Case& c : refusals)
    {
        SCOPED_TRACE(c.Method);
        (void)Rec.Take();
        Value result;
        std::vector<Value> args = c.Args;
        (void)Vm().ExecuteProperty(Name(c.Method), Recording, result, unsigned(args.size()), args.data());
        EXPECT_EQ(Take(), c.Error);
        // An empty record means that the arguments were checked before the first point was sent,
        // so no half-drawn path is left.
        EXPECT_EQ(Rec.Take(), "");
    }
}

// Reads the gradient from the fills the recorder handed out, starting with plain values and moving
// on to ones that have to be limited.
TEST_F(GraphicsClass, GradientSetUpFillsRecordsAndMatrix)
{
    Calls("beginGradientFill", {Str("linear"), Array({Num(0xFF0000), Num(0x0000FF)}), Array({Num(1), Num(1)}),
                                Array({Num(0), Num(255)})});
    ASSERT_EQ(Rec.Fills.size(), 1u);
    const Render::GradientData* g = Rec.Fills[0]->pGradient.GetPtr();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->GetRecordCount(), 2);
    EXPECT_EQ(g->At(0).Ratio, 0);
    EXPECT_EQ(g->At(0).ColorV.ToColor32(), 0xFFFF0000u);
    EXPECT_EQ(g->At(1).Ratio, 255);
    EXPECT_EQ(g->At(1).ColorV.ToColor32(), 0xFF0000FFu);
    EXPECT_EQ(g->Type, uint32_t(Render::Gradient_Linear));
    // The default box: -2048 twips map to 0, 2048 to 1.
    const Render::Matrix2x4& m = Rec.Fills[0]->ImageMatrix;
    // The default box is 4096 twips wide and centred on 0: (-2048 + 2048) / 4096 = 0 at the left
    // and 1 at the right.
    EXPECT_FLOAT_EQ(m.Transform({-2048, 0}).x, 0);
    EXPECT_FLOAT_EQ(m.Transform({2048, 0}).x, 1);

    // Alphas -1 and 2, ratios 300 and NaN; a lone colour without ratios gets 255; a focal radial.
    Rec.Fills.clear();
    const std::string calls =
        Calls("beginGradientFill",
              {Str("radial"), Array({Num(0x1FF0000), Num(1)}), Array({Num(-1), Num(2)}),
               Array({Num(300), Num(std::nan(""))}), Null(), Str("pad"), Str("linearRGB"), Num(-5)});
    // The fill is fetched first and started last; the open path is finished between the two.
    EXPECT_EQ(calls, "GradientFill; n; Finish(1); Start");
    g = Rec.Fills[0]->pGradient.GetPtr();
    ASSERT_NE(g, nullptr);
    // Bits above the 24 of the colour are dropped, so 0x1FF0000 gives FF0000, and the alpha of -1
    // is limited to 0. The alpha of 2 is limited to FF here, whereas lineStyle lets it wrap to FE.
    EXPECT_EQ(g->At(0).ColorV.ToColor32(), 0x00FF0000u);
    EXPECT_EQ(g->At(1).ColorV.ToColor32(), 0xFF000001u);
    EXPECT_EQ(g->At(0).Ratio, 255);
    EXPECT_EQ(g->At(1).Ratio, 255);
    // The focal argument makes the difference: "radial" with -5 becomes a focal gradient with its
    // point limited to -1, while the call below without one stays plain radial.
    EXPECT_EQ(g->Type, uint32_t(Render::Gradient_FocalRadial));
    EXPECT_EQ(g->FocalPoint, -1.0f);
    EXPECT_TRUE(g->IsLinearRGB());
    Rec.Fills.clear();
    Calls("lineGradientStyle", {Str("radial"), Array({Num(5)}), Null(), Null()});
    // Fetched again because clearing Fills let go of the gradient that g pointed to.
    g = Rec.Fills[0]->pGradient.GetPtr();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->At(0).Ratio, 255);
    EXPECT_EQ(g->At(0).ColorV.ToColor32(), 0xFF000005u);
    EXPECT_EQ(g->Type, uint32_t(Render::Gradient_Radial));

    // A matrix: its translation in twips; a singular one inverts to a translation only.
    Rec.Fills.clear();
    Calls("beginGradientFill", {Str("linear"), Array({Num(0)}), Null(), Null(),
                                New("flash.geom.Matrix", {Num(0), Num(0), Num(0), Num(0), Num(10), Num(0)})});
    // The translation of 10 pixels is 200 twips. That point is the gradient's centre, so it must
    // map to 0.5.
    EXPECT_FLOAT_EQ(Rec.Fills[0]->ImageMatrix.Transform({200, 0}).x, 0.5f);
}

// In each of these calls the target is still asked for a fill and told to start it, but the fill
// gets no gradient data.
TEST_F(GraphicsClass, GradientRefusalsLeaveTheStyle)
{
    // Not each row raises an error: colours given as a number, undefined alphas and a call with
    // three arguments are passed over in silence, with the same recorded calls.
    struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        Thrown Error;
        const char* Calls;
        bool HasData;
    } cases[] = {
        {"pad type",
         {Str("pad"), Null(), Null(), Null()},
         {"ArgumentError", 2008},
         "GradientFill; Start",
         false},
        {"null colours",
         {Str("linear"), Null(), Null(), Null()},
         {"ArgumentError", 2007},
         "GradientFill; Start",
         false},
        {"number colours", {Str("linear"), Num(1), Null(), Null()}, {}, "GradientFill; Start", false},
        {"undefined alphas",
         {Str("linear"), Array({}), Undefined(), Null()},
         {},
         "GradientFill; Start",
         false},
        {"three arguments", {Str("linear"), Null(), Null()}, {}, "GradientFill; Start", false},
        {"number type",
         {Num(1), Null(), Null(), Null()},
         {"ArgumentError", 2008},
         "GradientFill; Start",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Rec.Fills.clear();
        Thrown thrown;
        std::vector<Value> args = c.Args;
        (void)Rec.Take();
        Value result;
        (void)Vm().ExecuteProperty(Name("beginGradientFill"), Recording, result, unsigned(args.size()),
                                   args.data());
        thrown = Take();
        EXPECT_EQ(thrown, c.Error);
        EXPECT_EQ(Rec.Take(), c.Calls);
        // One fill for each call, because the list was cleared at the top of the loop.
        ASSERT_EQ(Rec.Fills.size(), 1u);
        EXPECT_EQ(Rec.Fills[0]->pGradient.GetPtr() != nullptr, c.HasData);
    }
}

// The record count stops at 65535, the largest 16-bit number, and the remaining colours are left
// out instead of wrapping the count.
TEST_F(GraphicsClass, LongColourListsStopAt65535Records)
{
    Value colors;
    ASSERT_TRUE(Vm().MakeArray(colors));
    // Each item's colour is its own index, so a record tells which item it was made from.
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(Vm().PushToArray(*Classes::ObjectOf(colors), Int(i)));
    Calls("beginGradientFill", {Str("linear"), colors, Null(), Null()});
    // at() throws on an empty list, where an index would read past its end.
    ASSERT_NE(Rec.Fills.at(0)->pGradient.GetPtr(), nullptr);
    const Render::GradientData& g = *Rec.Fills[0]->pGradient;
    ASSERT_EQ(g.GetRecordCount(), 65535);
    // The last record is item 65534, so the list is cut at its end and not thinned out. The null
    // alphas give full alpha.
    EXPECT_EQ(g.At(65534).ColorV.ToColor32(), 0xFF000000u | 65534u);
    EXPECT_EQ(g.At(65534).Ratio, 255);
}

// A move or a line takes one pair of numbers and a curve two. Commands 4 and 5 also take two pairs
// but skip the first, so 9,9,10,11 moves to 10,11, which is "M 200,220". Command 0 takes nothing
// and draws nothing.
TEST_F(GraphicsClass, DrawPathCommandsAndRefusals)
{
    Thrown thrown;
    EXPECT_EQ(Calls("drawPath", {Ints({1, 2, 3, 4, 5, 0}),
                                 Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11, 9, 9, 12, 13})}),
              "n; Finish(0); M 20,40; n; L 60,80; n; Q 100,120 140,160; n; n; Finish(0); M 200,220; n; "
              "L 240,260; n");
    // The move is drawn before the missing pair is found.
    EXPECT_EQ(Calls("drawPath", {Ints({1, 2}), Numbers({0, 0, 10})}, &thrown), "n; Finish(0); M 0,0; n");
    EXPECT_EQ(thrown, (Thrown{"ArgumentError", 2015}));
    // These are refused before anything is drawn. The impostor row shows that the commands' type
    // is checked by the class itself, since its short name matches the int vector's.
    struct Case
    {
        const char* Name;
        Value Commands, Data;
        Thrown Error;
    } refusals[] = {
        {"cubic", Ints({6}), Numbers({1, 2, 3, 4, 5, 6}), {"ArgumentError", 2015}},
        {"negative", Ints({-1}), Numbers({}), {"ArgumentError", 2015}},
        {"wide move short", Ints({4}), Numbers({1, 2}), {"ArgumentError", 2015}},
        {"null commands", Null(), Numbers({}), {"ArgumentError", 2007}},
        {"null data", Ints({}), Null(), {"ArgumentError", 2007}},
        {"array commands", Array({Int(1)}), Numbers({1, 2}), {"ArgumentError", 1034}},
        {"number data", Ints({1}), Ints({1, 2}), {"ArgumentError", 1034}},
        {"impostor", New("impostor.Vector$int"), Numbers({1, 2}), {"ArgumentError", 1034}},
    };
    for (const Case& c : refusals)
    {
        SCOPED_TRACE(c.Name);
        // Null, a wrong type and a command that cannot be carried out all leave the recorder
        // empty.
        EXPECT_EQ(Calls("drawPath", {c.Commands, c.Data}, &thrown), "");
        EXPECT_EQ(thrown, c.Error);
    }
}

// Scripts may not construct a Graphics themselves; one made natively without a target must still
// take calls.
TEST_F(GraphicsClass, ScriptMadeGraphicsHasNoContext)
{
    New("flash.display.Graphics");
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2012}));
    // An instance without a target draws nothing and raises nothing.
    AS3::SPtr<AS3::instance::Graphics> bare = Classes::MakeGraphics(Vm());
    Value v;
    v.SetObject(bare.GetPtr());
    Call(v, "lineTo", {Num(1), Num(2)});
    // With a target, too few arguments for this method raise 1063. Here there are none and no
    // error follows, so the absent target is noticed first.
    Call(v, "drawRoundRectComplex", {});
    EXPECT_EQ(Take(), Thrown{});
}

// The script keeps only the Graphics and lets its shape go, then goes on drawing.
TEST_F(GraphicsClass, GraphicsOutlivesItsOwner)
{
    Value graphics;
    {
        // The only named reference to the shape ends with this block, while the Graphics is
        // carried out of it.
        const Value shape = New("flash.display.Shape");
        graphics = Get(shape, "graphics");
    }
    // The owner went with its script object; the graphics keeps drawing into its context.
    Call(graphics, "lineTo", {Num(1), Num(2)});
    Call(graphics, "moveTo", {Num(1), Num(2)});
    EXPECT_EQ(Take(), Thrown{});
}

// First tries the fill without an image, then attaches one by hand and checks the fill kinds and
// the matrix.
TEST_F(GraphicsClass, BitmapFillsNeedAnImage)
{
    // This movie has no drawable-image context, so the bitmap has no image of its own.
    const Value bitmap = New("flash.display.BitmapData", {Num(2), Num(2)});
    auto* record = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(bitmap));
    ASSERT_NE(record, nullptr);
    // Without an image, or for another kind of object: nothing.
    EXPECT_EQ(Calls("beginBitmapFill", {bitmap}), "");
    EXPECT_EQ(Calls("beginBitmapFill", {New("flash.display.Sprite")}), "");
    Ptr<Render::RawImage> raw;
    raw.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, Render::ImageSize(2, 2), 0));
    ASSERT_TRUE(raw);
    Ptr<Fx::ImageResource> resource;
    // Adopt takes over the new resource's first reference; the resource is made from the raw image
    // created above.
    resource.Adopt(new Fx::ImageResource(raw.GetPtr()));
    record->AttachImage(resource.GetPtr(), nullptr);
    const Value matrix = New("flash.geom.Matrix", {Num(1), Num(0), Num(0), Num(1), Num(5), Num(0)});
    // The arguments after the matrix are repeat and smooth. Left out they mean true and false,
    // kind 42; false and true give 41, true and true 40, false and false 43. A number in the
    // matrix's place counts as no matrix, so tx stays 0.
    struct Case
    {
        std::vector<Value> Args;
        const char* Calls;
    } cases[] = {
        {{bitmap}, "Finish(1); Bitmap 42 tx 0"},
        {{bitmap, matrix, Bool(false), Bool(true)}, "Finish(1); Bitmap 41 tx 5"},
        {{bitmap, Null(), Bool(true), Bool(true)}, "Finish(1); Bitmap 40 tx 0"},
        {{bitmap, Num(3), Bool(false), Bool(false)}, "Finish(1); Bitmap 43 tx 0"},
    };
    for (const Case& c : cases)
    {
        (void)Rec.Take();
        Value result;
        std::vector<Value> args = c.Args;
        (void)Vm().ExecuteProperty(Name("beginBitmapFill"), Recording, result, unsigned(args.size()),
                                   args.data());
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_EQ(Rec.Take(), c.Calls);
    }
}

// The path's methods only store: each appends its command code and its numbers to two vectors, and
// no drawing takes place.
TEST_F(GraphicsClass, PathAppendsToItsVectors)
{
    const Value path = New("flash.display.GraphicsPath");
    EXPECT_EQ(Take(), Thrown{});
    Call(path, "moveTo", {Num(1), Num(2)});
    Call(path, "lineTo", {Num(3), Num(4)});
    Call(path, "cubicCurveTo", {Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    Call(path, "wideLineTo", {Num(7), Num(8)});
    EXPECT_EQ(Take(), Thrown{});
    // One code for each call, in call order.
    EXPECT_EQ(Text(Get(path, "commands")), "1,2,6,5");
    // The four calls add 2, 2, 6 and 2 numbers, twelve in all. They are stored as the script gave
    // them, without the factor of 20 that is applied when drawing.
    EXPECT_EQ(Text(Get(path, "data")), "1,2,3,4,1,2,3,4,5,6,7,8");
    EXPECT_EQ(Text(Get(path, "winding")), "evenOdd");

    // Null vectors are made on the first append.
    const Value empty = New("flash.display.GraphicsPath", {Null(), Null()});
    Call(empty, "moveTo", {Num(1), Num(2)});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Get(empty, "data")), "1,2");

    // A fixed vector refuses as the vector classes do.
    const Value fixed = Ints({});
    // Fixed only after it was made, and still empty, so the first append is already refused.
    Set(fixed, "fixed", Bool(true));
    const Value refusing = New("flash.display.GraphicsPath", {fixed, Numbers({})});
    Call(refusing, "lineTo", {Num(1), Num(2)});
    EXPECT_EQ(Take(), (Thrown{"RangeError", 1126}));

    Set(path, "winding", Str("nonZero"));
    EXPECT_EQ(Text(Get(path, "winding")), "nonZero");
    Set(path, "winding", Str("NONZERO"));
    // The names are compared by exact case. The refused write leaves "nonZero" in place, as the
    // next line checks.
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2015}));
    EXPECT_EQ(Text(Get(path, "winding")), "nonZero");
}

// Each row names one field to read after construction, since a constructor that raises may already
// have stored some of its arguments.
TEST_F(GraphicsClass, DataConstructorsCheckTheirArguments)
{
    struct Case
    {
        const char* Class;
        std::vector<Value> Args;
        Thrown Error;
        // Text that is not allowed is stored before it is refused: "odd" raises 2008 and can still
        // be read from winding. An object of the wrong type is not stored, and its field reads
        // null.
        const char* Field;
        const char* Read;
    } cases[] = {
        {"GraphicsPath", {Null(), Null()}, {}, "commands", "null"},
        {"GraphicsPath", {Array({}), Null()}, {"ArgumentError", 1034}, "commands", "null"},
        {"GraphicsPath", {New("impostor.Vector$int")}, {"ArgumentError", 1034}, "commands", "null"},
        {"GraphicsPath", {Null(), Ints({})}, {"ArgumentError", 1034}, "data", "null"},
        {"GraphicsPath", {Null(), Null(), Null(), Null()}, {"ArgumentError", 1063}, "winding", "evenOdd"},
        {"GraphicsPath", {Null(), Null(), Str("odd")}, {"ArgumentError", 2008}, "winding", "odd"},
        {"GraphicsGradientFill", {Str("pad")}, {"ArgumentError", 2008}, "type", "pad"},
        {"GraphicsGradientFill", {Str("radial"), Num(1)}, {"ArgumentError", 1034}, "type", "radial"},
        {"GraphicsGradientFill", {}, {}, "interpolationMethod", "rgb"},
        {"GraphicsGradientFill",
         {Str("radial"), Null(), Null(), Null(), Null(), Str("repeat"), Str("RGB")},
         {"ArgumentError", 2008},
         "interpolationMethod",
         "RGB"},
        {"GraphicsBitmapFill", {Null(), Null(), Bool(false), Bool(true), Null()}, {}, "repeat", "true"},
        {"GraphicsBitmapFill", {Null(), Null(), Bool(false)}, {}, "repeat", "false"},
        {"GraphicsSolidFill", {Num(0x123), Num(0.25)}, {}, "alpha", "0.25"},
        {"GraphicsSolidFill", {}, {}, "alpha", "1"},
        {"GraphicsStroke", {}, {}, "thickness", "NaN"},
        {"GraphicsStroke", {Num(2), Bool(true), Str("wide")}, {"ArgumentError", 2008}, "scaleMode", "wide"},
        {"GraphicsStroke", {}, {}, "caps", "none"},
        {"GraphicsStroke",
         {Num(1), Bool(false), Str("none"), Str("none"), Str("round"), Num(4), Num(5)},
         {},
         "fill",
         "null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Class) + "." + c.Field);
        const std::string name = std::string("flash.display.") + c.Class;
        AS3::Class* cls = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateString(name.c_str()),
                                                    *Vm().GetUserAppDomain());
        ASSERT_NE(cls, nullptr);
        // The instance as the constructor left it, even when it raised.
        Value made;
        // Making the object and running its constructor are separate steps here. That leaves the
        // test holding the instance even when the constructor raises.
        cls->GetClassTraits().GetInstanceTraits().MakeObject(made);
        ASSERT_TRUE(Classes::ObjectOf(made));
        std::vector<Value> args = c.Args;
        Classes::ObjectOf(made)->AS3Constructor(unsigned(args.size()), args.data());
        EXPECT_EQ(Take(), c.Error);
        EXPECT_EQ(Text(Get(made, c.Field)), c.Read);
    }
    // The constants.
    AS3::Class* commands = Vm().GetClassTraitsByName(
        Vm().GetStringManager().CreateConstString("flash.display.GraphicsPathCommand"),
        *Vm().GetUserAppDomain());
    ASSERT_NE(commands, nullptr);
    // The constants belong to the class, so the class object itself is the value they are read
    // from.
    const Value command = Value::ConstructObject(commands);
    // The same number that cubicCurveTo appends to a path's commands.
    EXPECT_EQ(Number(Get(command, "CUBIC_CURVE_TO")), 6);
    EXPECT_EQ(Number(Get(command, "WIDE_MOVE_TO")), 4);
}

// Replays lists of data objects as the matching drawing calls, and looks most closely at when a
// fill is ended.
TEST_F(GraphicsClass, DrawGraphicsDataReplaysAndEndsAFillOnce)
{
    const Value solid = New("flash.display.GraphicsSolidFill", {Num(0xFF0000), Num(1)});
    const Value path = New("flash.display.GraphicsPath", {Ints({1, 2}), Numbers({0, 0, 1, 1})});
    const Value end = New("flash.display.GraphicsEndFill");
    // The fill followed by the path, with point 1,1 at 20,20. Both replays below begin with this
    // text and differ only in what ends the fill.
    const char* drawn = "n; Finish(1); Solid FFFF0000; n; Finish(0); M 0,0; n; L 20,20; n";
    // The list has no end of its own, so the replay ends the open fill after the last item. With
    // an explicit end the result is the same, because nothing is open any more.
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({solid, path})}),
              std::string(drawn) + "; n; Finish(1); End");
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({solid, path, end})}),
              std::string(drawn) + "; n; Finish(1); End");

    // Strokes: a solid fill gives a line style (NaN thickness included), a gradient a gradient line,
    // a bitmap fill a log line, anything else nothing.
    const Value stroke = New("flash.display.GraphicsStroke");
    Set(stroke, "fill", solid);
    // The stroke was made without arguments, so its thickness is NaN and reaches the target as it
    // is. The colour comes from the solid fill.
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({stroke})}), "Line nan FFFF0000 140 3");
    // A gradient line is set up without the Start that a gradient fill gets, and no fill is left
    // to end.
    Set(stroke, "fill", New("flash.display.GraphicsGradientFill", {Str("linear"), Array({Num(1)})}));
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({stroke})}), "GradientLine; n; Finish(1)");
    Set(stroke, "fill", New("flash.display.GraphicsBitmapFill"));
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({stroke})}), "");
    Set(stroke, "fill", New("flash.display.Sprite"));
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({stroke})}), "");
    Set(stroke, "fill", Num(3));
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({stroke})}), "");

    // A gradient fill and an empty path open a fill; a bitmap fill with no bitmap does too.
    EXPECT_EQ(Calls("drawGraphicsData",
                    {DataList({New("flash.display.GraphicsGradientFill", {Str("linear"), Array({Num(1)})}),
                               New("flash.display.GraphicsPath")})}),
              "GradientFill; n; Finish(1); Start; n; Finish(1); End");
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({New("flash.display.GraphicsBitmapFill")})}),
              "n; Finish(1); End");

    Thrown thrown;
    const Value cubic = New("flash.display.GraphicsPath");
    Call(cubic, "cubicCurveTo", {Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    // The solid fill has started when the cubic command is refused. The error stops the replay
    // there, so no End follows.
    EXPECT_EQ(Calls("drawGraphicsData", {DataList({solid, cubic})}, &thrown), "n; Finish(1); Solid FFFF0000");
    EXPECT_EQ(thrown, (Thrown{"ArgumentError", 2015}));
    EXPECT_EQ(Calls("drawGraphicsData", {Null()}, &thrown), "");
    EXPECT_EQ(thrown, (Thrown{"ArgumentError", 2007}));
    // The Array holds a valid item but is not a vector of the required type, so it is refused
    // before its items are looked at.
    EXPECT_EQ(Calls("drawGraphicsData", {Array({solid})}, &thrown), "");
    EXPECT_EQ(thrown, (Thrown{"ArgumentError", 1034}));
}

} // namespace

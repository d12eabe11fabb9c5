// The MovieClip drawing methods over a real movie's root clip, read back from its drawing context's
// styles and path records: colours and alphas, line-style bits, bitmap kinds, gradient records and
// matrices, paths, refused arguments, and the Matrix member reader with its value routines.
#include "fx/as2/MovieClipDrawing.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/load/DrawingContext.h"
#include "render/Gradient.h"
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace LsTest::AS2
{
namespace
{

// A movie exporting a 4 x 4 image as "pic".
std::vector<uint8_t> DrawMovie(uint8_t version)
{
    // The SWF bytes are built as tags first and wrapped by BuildMovie last, so the tag order here
    // is the order in the file: the image must be defined before it is exported, and both come
    // before the one ShowFrame.
    SwfWriter tags;
    // FileAttributes belongs to SWF 8 and later, so the version 7 movie goes without it.
    if (version >= 8) tags.FileAttributes(0);
    // The pixel data is 64 bytes, four for each of the 16 pixels, compressed as the tag requires.
    // The id 5 has to match the one in ExportAssets, or "pic" would name nothing.
    tags.DefineBitsLossless(false, 5, 5, 4, 4, 0, Compress(std::vector<uint8_t>(4 * 4 * 4, 0x7F)));
    tags.ExportAssets({{5, "pic"}});
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = version;
    layout.FrameCount = 1;
    return BuildMovie(layout, tags.Data);
}

// One path as read back from the shape. The three styles are indices into the shape's style
// tables, where 0 means no style.
struct Path
{
    unsigned Fill0, Fill1, Line;
    std::vector<float> Coords; // start point, then each edge's points
};

// Start must run before any other helper, since Rig, Clip and Env are empty until then. A test
// usually goes through Call to run a native routine as script would, then reads the outcome from
// the clip's context with CurrentFill, CurrentLine or Paths.
class MovieClipDrawingTest : public KernelFixture
{
protected:
    void TearDown() override
    {
        // The rig goes before the base fixture tears down what it set up. Values local to a test
        // are already gone by now, because the test body has returned.
        Rig.reset();
        KernelFixture::TearDown();
    }
    // Without a path the movie is DrawMovie's and Clip is its root; with one, the movie is
    // RigMovie's and Clip is the target found there. Calling it again replaces the rig, which
    // makes earlier Clip and Env pointers stale.
    void Start(uint8_t version = 8, const char* clipPath = nullptr)
    {
        Rig = std::make_unique<MovieRig>();
        ASSERT_TRUE(Rig->Start(clipPath ? RigMovie(version) : DrawMovie(version)));
        Clip = Rig->Level0();
        // The root's environment resolves the path, so Clip is both the starting point and the
        // result here. Env is taken afterwards so that it belongs to the clip finally chosen.
        if (clipPath) Clip = Rig->Root->Binding(Clip)->Env->FindTarget(Rig->Str(clipPath), 0);
        ASSERT_NE(Clip, nullptr);
        Env = Rig->Root->Binding(Clip)->Env.get();
    }

    // Runs a routine on a hand-made call frame. With a null self the drawing lands on the clip
    // that owns Env; passing self tests another receiver. Pushes and drops balance, so a valueOf
    // callback may use Call again while an outer call is running.
    void Call(NativeRoutine routine, const std::vector<Value>& args, MemberInterface* self = nullptr)
    {
        // Arguments are pushed last to first, which leaves the first on top of the stack, at the
        // index the CallRecord is given. Counting down from size() to 1 keeps the unsigned index
        // from wrapping when there are no arguments.
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        // An Integer is planted as a marker: a routine that stored undefined, a Number or an
        // object would change the kind and fail the check below.
        Value result(int32_t(77));
        CallRecord call(&result, self, nullptr, Env, unsigned(args.size()), Env->GetStack().GetTopIndex());
        routine(call);
        Env->Drop(unsigned(args.size()));
        EXPECT_EQ(result.GetKind(), ValueKind::Integer); // no drawing method writes a result
    }

    DrawingContext* Context() { return Clip->GetDrawingContext(); }
    // Returns a copy of the entry at the context's active fill index. Index 0 means no fill, so
    // use it after a call that leaves a fill active. A solid colour has a null pFill; bitmaps and
    // gradients have a record there.
    Render::FillStyleType CurrentFill()
    {
        Render::FillStyleType style;
        Context()->GetShape()->GetFillStyle(Context()->GetFill0Index(), &style);
        return style;
    }
    Render::StrokeStyleType CurrentLine()
    {
        Render::StrokeStyleType style;
        Context()->GetShape()->GetStrokeStyle(Context()->GetLineIndex(), &style);
        return style;
    }
    // Walks the shape from its starting position, path by path. ReadPathInfo yields the start
    // point and styles until no path is left, and the inner loop must consume a path's edges
    // before the next path can be read.
    std::vector<Path> Paths()
    {
        std::vector<Path> out;
        DrawingShapeData* shape = Context()->GetShape();
        Render::ShapeReadPosition pos;
        pos.Pos = shape->GetStartingPos();
        float start[2], edge[6];
        unsigned styles[3];
        while (shape->ReadPathInfo(&pos, start, styles))
        {
            Path p{styles[0], styles[1], styles[2], {start[0], start[1]}};
            // The returned kind is the number of points in the edge, and 0 ends the path. A line
            // gives 1 and adds two floats, a curve gives 2 and adds four (control point, then end
            // point).
            while (unsigned kind = shape->ReadEdge(&pos, edge))
                p.Coords.insert(p.Coords.end(), edge, edge + 2 * kind);
            out.push_back(p);
        }
        return out;
    }

    Value Str(const char* text) { return Value(Rig->Str(text)); }
    // Turns the reference that came with new into one held by the Value. SetObject has to come
    // before Release, otherwise the object could lose its last reference before the Value holds
    // it.
    Value Adopted(Object* object)
    {
        Value v;
        v.SetObject(object);
        object->Release();
        return v;
    }
    Value Array(const std::vector<Value>& elements)
    {
        auto* a = new ArrayObject(Rig->Root->GetGlobals()->GetCollector());
        for (const Value& e : elements)
            EXPECT_TRUE(a->PushBack(e));
        return Adopted(a);
    }
    // Builds a plain script object, so the code under test has to find matrix values by member
    // name. An empty list is a valid matrix description that reads as the identity.
    Value Members(const std::vector<std::pair<const char*, Value>>& members)
    {
        auto* o = new Object(Rig->Root->GetGlobals()->GetCollector());
        for (const auto& [name, value] : members)
            o->SetMemberDirect(Env->GetNameContext(), Rig->Str(name), value, 0);
        return Adopted(o);
    }
    // Relies on the "pic" export of DrawMovie, so the test must have called Start without a clip
    // path. LoadBitmap's result carries a reference for the caller, which Adopted passes to the
    // Value.
    Value Bitmap()
    {
        BitmapDataObject* made = BitmapData::LoadBitmap(Env, "pic");
        EXPECT_NE(made, nullptr);
        return made ? Adopted(made) : Value();
    }
    // Forces a double, so that N(5) is a Number and not the Integer that an int literal might
    // select.
    static Value N(double d) { return Value(d); }

    // The gradient arguments: two stops, red at 0 fully opaque and blue at 255 half transparent.
    std::vector<Value> Gradient(const char* type, Value matrix)
    {
        // Tests replace entries by position: 1 colours, 2 alphas, 3 ratios, 4 matrix. The ratio
        // 300 is beyond the range and has to come back as 255; alpha 50 becomes 0x7F, as 50
        // percent of 255 is 127.5 and the fraction is dropped.
        return {Str(type), Array({N(0xFF0000), N(0x0000FF)}), Array({N(100), N(50)}), Array({N(0), N(300)}),
                matrix};
    }

    std::unique_ptr<MovieRig> Rig;
    // Clip and Env are borrowed from the movie that Rig owns and must not be used once it is gone.
    DisplayObject* Clip = nullptr;
    ScriptEnvironment* Env = nullptr;
};

TEST_F(MovieClipDrawingTest, SolidFillColourAndAlpha)
{
    // Version 7 is chosen for the undefined alpha: it converts to NaN there, and a NaN alpha
    // counts as fully opaque.
    Start(7);
    struct Case
    {
        std::vector<Value> Args;
        uint32_t Argb;
    };
    // Alpha is a percentage held to 0 to 100 before scaling, so 150 gives 0xFF and -5 gives 0x00.
    // The colour -1 has its low 24 bits set, hence white.
    const Case cases[] = {
        {{N(0xFF0000)}, 0xFFFF0000},
        {{N(0xFF0000), N(50)}, 0x7FFF0000},
        {{N(double(0x12FF0000u))}, 0xFFFF0000}, // bits above 23 ignored
        {{N(0x00FF00), N(150)}, 0xFF00FF00},
        {{N(0x00FF00), N(-5)}, 0x0000FF00},
        {{N(0x00FF00), Value()}, 0xFF00FF00}, // undefined is NaN in SWF 7
        {{N(-1)}, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
    {
        Call(MovieClipBeginFill, c.Args);
        // A fill with alpha 0 is still a fill with its own index, unlike a line style, where alpha
        // 0 removes the line.
        EXPECT_NE(Context()->GetFill0Index(), 0u);
        EXPECT_EQ(CurrentFill().Color, c.Argb) << std::hex << c.Argb;
        EXPECT_FALSE(CurrentFill().pFill);
    }
    // Without arguments beginFill ends the current fill rather than starting a black one.
    Call(MovieClipBeginFill, {});
    EXPECT_EQ(Context()->GetFill0Index(), 0u);
}

TEST_F(MovieClipDrawingTest, LineStyleValuesAndBits)
{
    Start();
    struct Case
    {
        std::vector<Value> Args;
        float Width;
        uint32_t Argb, Flags;
        // The limit is 3 when not given and is held to 1 to 255, so 0.5 reads back as 1 and 300 as
        // 255. It is stored even when the join is not a miter, as the 7.5 row shows.
        float Miter;
    };
    // Widths are pixels times 20, so 2 becomes 40 twips, while 0 becomes a hairline of 0.05. Style
    // names match by exact case: "none" sets 0x6 where "None" sets nothing. The flags add up, as
    // in the row where pixel hinting (0x1), a cap and a join are combined.
    const Case cases[] = {
        {{N(0)}, 0.05f, 0xFF000000, 0, 3},
        {{N(2), N(0x123456)}, 40, 0xFF123456, 0, 3},
        {{N(2), N(double(0xAB123456u)), N(50)}, 40, 0x7F123456, 0, 3},
        {{N(1), N(0), N(100), Value(true)}, 20, 0xFF000000, 0x1, 3},
        {{N(1), N(0), N(100), Value(false), Str("None")}, 20, 0xFF000000, 0, 3},
        {{N(1), N(0), N(100), Value(false), Str("none")}, 20, 0xFF000000, 0x6, 3},
        {{N(1), N(0), N(100), Value(false), Str("vertical")}, 20, 0xFF000000, 0x4, 3},
        {{N(1), N(0), N(100), Value(false), Str("horizontal"), Str("none")}, 20, 0xFF000000, 0x142, 3},
        {{N(1), N(0), N(100), Value(true), Str("normal"), Str("square"), Str("bevel")},
         20,
         0xFF000000,
         0x291,
         3},
        {{N(1), N(0), N(100), Value(false), Str(""), Str("Square"), Str("miter"), N(0.5)},
         20,
         0xFF000000,
         0x20,
         1},
        {{N(1), N(0), N(100), Value(false), Str(""), Str(""), Str("Miter"), N(300)}, 20, 0xFF000000, 0, 255},
        {{N(1), N(0), N(100), Value(false), Str(""), Str(""), Str(""), N(7.5)}, 20, 0xFF000000, 0, 7.5f},
    };
    for (const Case& c : cases)
    {
        Call(MovieClipLineStyle, c.Args);
        // Must hold before CurrentLine looks the entry up. The argument count printed by the
        // checks below helps to find the failing row.
        ASSERT_NE(Context()->GetLineIndex(), 0u);
        const Render::StrokeStyleType line = CurrentLine();
        EXPECT_EQ(line.Width, c.Width) << c.Args.size();
        EXPECT_EQ(line.Color, c.Argb) << c.Args.size();
        EXPECT_EQ(line.Flags, c.Flags) << c.Args.size();
        EXPECT_EQ(line.MiterLimit, c.Miter) << c.Args.size();
    }
    Call(MovieClipLineStyle, {});
    EXPECT_TRUE(Context()->HasNoLineStyle());
    // Puts a visible line back first, so that the next check proves alpha 0 took it away.
    Call(MovieClipLineStyle, {N(2)});
    EXPECT_FALSE(Context()->HasNoLineStyle());
    Call(MovieClipLineStyle, {N(2), N(0), N(0)}); // alpha 0: no line
    EXPECT_TRUE(Context()->HasNoLineStyle());
}

TEST_F(MovieClipDrawingTest, BitmapFillKinds)
{
    Start();
    const Value bmp = Bitmap();
    struct Case
    {
        std::vector<Value> Args;
        uint8_t Wrap, Sample; // 0x40 repeat smooth, 0x41 clip smooth, 0x42 repeat, 0x43 clip
    };
    // A missing or null matrix means the identity. Repeat is on by default and smoothing is off,
    // so the bitmap alone gives 0, 0; passing false for repeat sets Wrap to 1, and true for
    // smoothing sets Sample to 1.
    const Case cases[] = {
        {{bmp}, 0, 0},
        {{bmp, Value::MakeNull()}, 0, 0},
        {{bmp, Value::MakeNull(), Value(false)}, 1, 0},
        {{bmp, Value::MakeNull(), Value(true), Value(true)}, 0, 1},
        {{bmp, Value::MakeNull(), Value(false), Value(true)}, 1, 1},
        {{bmp, Value::MakeNull(), Value(false), Value(false)}, 1, 0},
    };
    for (const Case& c : cases)
    {
        Call(MovieClipBeginBitmapFill, c.Args);
        ASSERT_TRUE(CurrentFill().pFill) << c.Args.size();
        EXPECT_EQ(CurrentFill().pFill->WrapMode, c.Wrap) << c.Args.size();
        EXPECT_EQ(CurrentFill().pFill->SampleMode, c.Sample) << c.Args.size();
        // The identity in pixels, scaled to twips and inverted.
        const Render::Matrix2x4& m = CurrentFill().pFill->ImageMatrix;
        // The fill matrix runs from shape twips to image pixels. One pixel is 20 twips, so the
        // inverse scale is 1/20. The translation sits in column 3.
        EXPECT_FLOAT_EQ(m.M[0][0], 0.05f);
        EXPECT_FLOAT_EQ(m.M[1][1], 0.05f);
        EXPECT_EQ(m.M[0][1] + m.M[1][0] + m.M[0][3] + m.M[1][3], 0.0f);
    }

    // A Matrix in pixels reaches the fill scaled to twips and inverted.
    Value matrix = Adopted(new MatrixObject(Env));
    matrix.GetObjectPtr()->SetMemberDirect(Env->GetNameContext(), Rig->Str("a"), N(2), 0);
    matrix.GetObjectPtr()->SetMemberDirect(Env->GetNameContext(), Rig->Str("tx"), N(10), 0);
    Call(MovieClipBeginBitmapFill, {bmp, matrix});
    const Render::Matrix2x4& m = CurrentFill().pFill->ImageMatrix;
    // With a = 2 and tx = 10 the forward map is 40x + 200 in twips. Its inverse is x/40 - 5, which
    // gives both expected values. The untouched d stays 1 and gives 1/20.
    EXPECT_FLOAT_EQ(m.M[0][0], 1.0f / 40);
    EXPECT_FLOAT_EQ(m.M[0][3], -5.0f);
    EXPECT_FLOAT_EQ(m.M[1][1], 1.0f / 20);

    // Not a BitmapData, or one without an image: nothing.
    const unsigned fills = Context()->GetShape()->GetFillStyleCount();
    Call(MovieClipBeginBitmapFill, {});
    Call(MovieClipBeginBitmapFill, {N(1)});
    Call(MovieClipBeginBitmapFill, {Adopted(new BitmapDataObject(Env))});
    EXPECT_EQ(Context()->GetShape()->GetFillStyleCount(), fills);
}

TEST_F(MovieClipDrawingTest, GradientRecordAndBoxMatrix)
{
    Start();
    // x, y and r are left out and count as 0, so the box starts at the origin and is not turned.
    const Value box = Members({{"matrixType", Str("box")}, {"w", N(200)}, {"h", N(100)}});
    struct Case
    {
        const char* Type;
        const char* Interpolation;
        uint32_t GradientType;
        bool LinearRGB;
    };
    // Type and interpolation match exactly. "Radial" falls back to linear, and "linearRGB " with
    // its trailing space falls back to plain RGB.
    const Case cases[] = {
        {"linear", "rgb", Render::Gradient_Linear, false},
        {"radial", "linearRGB", Render::Gradient_Radial, true},
        {"Radial", "linearrgb", Render::Gradient_Linear, false},
        {"RADIAL", "linearRGB ", Render::Gradient_Linear, false},
    };
    // Shape twips to gradient coordinates: the box spans 200 x 100 pixels centred at (100, 50).
    struct Point
    {
        float X, Y, LinearX, LinearY, RadialX, RadialY;
    };
    // A linear gradient runs from 0 to 1 across the width with y centred on 0, while a radial one
    // runs from 0 to 1 both ways. The box centre, 2000, 1000 in twips, is therefore (0.5, 0) in
    // the first and (0.5, 0.5) in the second.
    const Point points[] = {
        {0, 0, 0, -0.5f, 0, 0},
        {2000, 1000, 0.5f, 0, 0.5f, 0.5f},
        {4000, 2000, 1, 0.5f, 1, 1},
        {4000, 0, 1, -0.5f, 1, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<Value> args = Gradient(c.Type, box);
        args.push_back(Str("pad"));
        args.push_back(Str(c.Interpolation));
        Call(MovieClipBeginGradientFill, args);
        ASSERT_TRUE(CurrentFill().pFill) << c.Type;
        // CurrentFill returns a copy that ends with this statement. The reference stays valid
        // because the shape's own fill entry still holds the record, so nothing may clear the
        // drawing while it is in use.
        const Render::ComplexFill& fill = *CurrentFill().pFill;
        ASSERT_TRUE(fill.pGradient) << c.Type;
        const Render::GradientData& g = *fill.pGradient;
        EXPECT_EQ(g.Type, c.GradientType) << c.Type;
        EXPECT_EQ(g.IsLinearRGB(), c.LinearRGB) << c.Interpolation;
        EXPECT_EQ(g.Spread, uint32_t(Render::GradientSpread_Pad));
        EXPECT_EQ(g.FocalPoint, 0.0f);
        ASSERT_EQ(g.GetRecordCount(), 2u);
        EXPECT_EQ(g.At(0).Ratio, 0);
        EXPECT_EQ(g.At(0).ColorV.ToColor32(), 0xFFFF0000u);
        EXPECT_EQ(g.At(1).Ratio, 255); // 300 clamped
        EXPECT_EQ(g.At(1).ColorV.ToColor32(), 0x7F0000FFu);
        const bool radial = c.GradientType == Render::Gradient_Radial;
        for (const Point& p : points)
        {
            const Render::Matrix2x4& m = fill.ImageMatrix;
            const float x = m.M[0][0] * p.X + m.M[0][1] * p.Y + m.M[0][3];
            const float y = m.M[1][0] * p.X + m.M[1][1] * p.Y + m.M[1][3];
            EXPECT_NEAR(x, radial ? p.RadialX : p.LinearX, 1e-5) << c.Type << " " << p.X << "," << p.Y;
            EXPECT_NEAR(y, radial ? p.RadialY : p.LinearY, 1e-5) << c.Type << " " << p.X << "," << p.Y;
        }
    }
}

TEST_F(MovieClipDrawingTest, GradientFillAfterAFillWithNothingDrawn)
{
    Start();
    // The earlier fill is still active when the gradient begins; the path takes the gradient.
    const std::pair<NativeRoutine, std::vector<Value>> firsts[] = {
        {MovieClipBeginFill, {N(0xFF)}},
        {MovieClipBeginGradientFill, Gradient("radial", Members({}))},
    };
    for (const auto& [routine, args] : firsts)
    {
        // Clearing between rounds removes the path of the round before, so that exactly one path
        // is expected.
        Call(MovieClipClear, {});
        Call(routine, args);
        Call(MovieClipBeginGradientFill, Gradient("linear", Members({})));
        Call(MovieClipMoveTo, {N(0), N(0)});
        Call(MovieClipLineTo, {N(10), N(0)});
        const std::vector<Path> paths = Paths();
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_NE(paths[0].Fill0, 0u);
        Render::FillStyleType fill;
        // The style is looked up by the index stored in the path, not by the context's active
        // fill. That is what shows a path that kept the earlier fill.
        Context()->GetShape()->GetFillStyle(paths[0].Fill0, &fill);
        ASSERT_TRUE(fill.pFill && fill.pFill->pGradient);
        EXPECT_EQ(fill.pFill->pGradient->Type, uint32_t(Render::Gradient_Linear));
    }
}

TEST_F(MovieClipDrawingTest, GradientMatrixSources)
{
    Start();
    // A Matrix object, a 3x3 description (divided by 1638.4 but for g and h) and a rotated box.
    Value matrix = Adopted(new MatrixObject(Env));
    const std::pair<const char*, double> matrixMembers[] = {{"a", 0.5}, {"d", 0.25}, {"tx", 10}, {"ty", 20}};
    for (const auto& [name, v] : matrixMembers)
        matrix.GetObjectPtr()->SetMemberDirect(Env->GetNameContext(), Rig->Str(name), N(v), 0);
    // In this form a and e are the scales and g and h the translation: 1638.4 becomes 1, 3276.8
    // becomes 2, and 10 and 20 pass undivided.
    const Value three = Members({{"a", N(1638.4)}, {"e", N(3276.8)}, {"g", N(10)}, {"h", N(20)}});
    // The box size 1638.4 gives a scale of 1, leaving just the quarter turn, and the centre lies
    // at half the size, 819.2. The expected value uses the float cosine because it is not exactly
    // 0.
    const Value turned =
        Members({{"matrixType", Str("box")}, {"w", N(1638.4)}, {"h", N(1638.4)}, {"r", N(M_PI / 2)}});
    struct Case
    {
        Value Source;
        Render::Matrix2x4 M; // the gradient matrix before its translation goes to twips
    };
    // The constructor takes a, b, c, d, tx, ty. "Box" with a capital is not the box form, so its w
    // is ignored and the identity results.
    const Case cases[] = {
        {matrix, Render::Matrix2x4(0.5f, 0, 0, 0.25f, 10, 20)},
        {three, Render::Matrix2x4(1, 0, 0, 2, 10, 20)},
        {Members({}), Render::Matrix2x4()},
        {Members({{"matrixType", Str("Box")}, {"w", N(200)}}), Render::Matrix2x4()},
        {turned,
         Render::Matrix2x4(std::cos(float(M_PI / 2)), 1, -1, std::cos(float(M_PI / 2)), 819.2f, 819.2f)},
    };
    for (const Case& c : cases)
    {
        Call(MovieClipBeginGradientFill, Gradient("linear", c.Source));
        ASSERT_TRUE(CurrentFill().pFill && CurrentFill().pFill->pGradient);
        Render::Matrix2x4 m = c.M;
        m.M[0][3] *= 20;
        m.M[1][3] *= 20;
        // Maps the gradient square, 32768 twips wide and centred on the origin, to 0 to 1 in x:
        // -16384 gives 0 and 16384 gives 1. Prepend makes the inverse of the matrix act first,
        // taking shape twips into that square.
        Render::Matrix2x4 expected(1.0f / 32768, 0, 0, 1.0f / 32768, 0.5f, 0);
        expected.Prepend(m.GetInverse());
        // Column 2 is skipped, as it plays no part in a 2D transform.
        for (int r = 0; r < 2; ++r)
            for (int k : {0, 1, 3})
                EXPECT_NEAR(CurrentFill().pFill->ImageMatrix.M[r][k], expected.M[r][k], 1e-6) << r << k;
    }
}

TEST_F(MovieClipDrawingTest, RefusedGradientArgumentsLeaveAnEmptyRecord)
{
    Start();
    // The three arrays share the same 70000 elements, so their lengths agree and size alone is
    // left as the ground for refusal.
    std::vector<Value> big(70000, N(0));
    std::vector<Value> longArrays = {Str("linear"), Array(big), Array(big), Array(big), Members({})};
    std::vector<Value> unequal = Gradient("linear", Members({}));
    // Three ratios against two colours and two alphas.
    unequal[3] = Array({N(0), N(1), N(2)});
    std::vector<Value> notArrays = Gradient("linear", Members({}));
    notArrays[2] = N(5);
    std::vector<Value> empty = {Str("linear"), Array({}), Array({}), Array({}), Members({})};
    // The two entries from Gradient with an undefined or null matrix are complete otherwise, and
    // the third entry stops one argument short of the matrix.
    const std::vector<std::vector<Value>> refused = {
        Gradient("linear", Value()),
        Gradient("linear", Value::MakeNull()),
        {Str("linear"), Array({N(1)}), Array({N(1)}), Array({N(1)})},
        {},
        unequal,
        notArrays,
        empty,
        longArrays,
    };
    for (NativeRoutine routine : {MovieClipBeginGradientFill, MovieClipLineGradientStyle})
        for (size_t i = 0; i < refused.size(); ++i)
        {
            // Sets a fresh line each round, because lineGradientStyle changes an existing line and
            // the record read below must not be one from the round before.
            Call(MovieClipLineStyle, {N(1)});
            Call(routine, refused[i]);
            // Holding a Ptr keeps the record alive after the style copy it came from is gone.
            const Ptr<Render::ComplexFill> record =
                routine == MovieClipBeginGradientFill ? CurrentFill().pFill : CurrentLine().pFill;
            ASSERT_TRUE(record) << i;
            EXPECT_FALSE(record->pGradient) << i;
            EXPECT_TRUE(record->ImageMatrix.IsIdentity()) << i;
        }
}

TEST_F(MovieClipDrawingTest, GradientLineAndHoles)
{
    Start();
    Call(MovieClipLineStyle, {N(3), N(0xFF)});
    std::vector<Value> args = Gradient("radial", Members({}));
    Value holes = Array({N(0xFF00), N(1)});
    // Growing the array from two to four adds elements that were never assigned. They have to
    // convert to colour 0, opaque black with the alpha of 100.
    ASSERT_TRUE(static_cast<ArrayObject*>(holes.GetObjectPtr())->Resize(4));
    args[1] = holes;
    args[2] = Array({N(100), N(100), N(100), N(100)});
    args[3] = Array({N(10), N(20), N(30), Value()});
    Call(MovieClipLineGradientStyle, args);
    const Render::StrokeStyleType line = CurrentLine();
    ASSERT_TRUE(line.pFill && line.pFill->pGradient);
    // The gradient changes how the line is painted but keeps the width of 3 pixels set before.
    EXPECT_EQ(line.Width, 60.0f);
    const Render::GradientData& g = *line.pFill->pGradient;
    ASSERT_EQ(g.GetRecordCount(), 4u);
    EXPECT_EQ(g.Type, uint32_t(Render::Gradient_Radial));
    const uint32_t colours[4] = {0xFF00FF00, 0xFF000001, 0xFF000000, 0xFF000000};
    const uint8_t ratios[4] = {10, 20, 30, 255}; // undefined is NaN: 255
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ(g.At(i).ColorV.ToColor32(), colours[i]) << i;
        EXPECT_EQ(g.At(i).Ratio, ratios[i]) << i;
    }
}

TEST_F(MovieClipDrawingTest, ConversionThatClearsTheDrawingMidGradient)
{
    Start();
    // The first colour's valueOf clears the clip's drawing, dropping the new fill entry.
    auto* clearing = new TestFunction(Rig->Root->GetGlobals()->GetCollector(),
                                      [this](CallRecord& call)
                                      {
                                          // This runs inside the outer Call and on the same stack,
                                          // which works because it drops whatever it pushes.
                                          Call(MovieClipClear, {});
                                          call.pResult->SetNumber(0xFF);
                                      });
    Value valueOf;
    valueOf.SetObject(clearing);
    clearing->Release();
    std::vector<Value> args = Gradient("linear", Members({}));
    args[1] = Array({Members({{"valueOf", valueOf}}), N(0)});
    Call(MovieClipBeginGradientFill, args);
    // The raw pointer is still good, as valueOf holds a reference. One call means the colour was
    // converted just once.
    EXPECT_EQ(clearing->Calls, 1);
    // The routine must neither write to the dropped entry nor add it again when it carries on with
    // the remaining colours.
    EXPECT_EQ(Context()->GetShape()->GetFillStyleCount(), 0u);
    EXPECT_TRUE(Paths().empty());
}

TEST_F(MovieClipDrawingTest, ConversionThatRemovesTheClip)
{
    // An argument's valueOf takes the clip out of its parent in the middle of the call.
    for (unsigned which = 0; which < 3; ++which)
    {
        // Every round needs a new movie, since the round before removed the clip.
        Start(8, "a");
        // Read while the clip is still attached. The parent stays in the movie, so it can be asked
        // for its children after the removal.
        auto* parent = static_cast<DisplayObjContainer*>(Clip->Parent);
        auto* removing = new TestFunction(Rig->Root->GetGlobals()->GetCollector(),
                                          [this, parent](CallRecord& call)
                                          {
                                              parent->RemoveChildObject(Clip);
                                              call.pResult->SetNumber(5);
                                          });
        Value valueOf;
        valueOf.SetObject(removing);
        removing->Release();
        const Value x = Members({{"valueOf", valueOf}});
        // The converting argument is placed first, last and second in turn, so the removal happens
        // both before and after other arguments have been read.
        if (which == 0) Call(MovieClipLineTo, {x, N(1)});
        if (which == 1) Call(MovieClipCurveTo, {N(1), N(2), N(3), x});
        if (which == 2) Call(MovieClipMoveTo, {N(1), x});
        EXPECT_EQ(removing->Calls, 1);
        EXPECT_EQ(parent->GetNumChildren(), 0u);
    }
}

TEST_F(MovieClipDrawingTest, PathsInTwipsAndShortArgumentLists)
{
    Start();
    // The flag is set by hand to see which calls clear it. The short calls below must leave it on
    // as well as draw nothing, and the first complete moveTo turns it off.
    Clip->Flags |= DisplayObject::Flag_TimelineControl;
    Call(MovieClipMoveTo, {N(1)});
    Call(MovieClipCurveTo, {N(1), N(2), N(3)});
    Call(MovieClipLineTo, {N(1)});
    EXPECT_TRUE(Paths().empty());
    EXPECT_EQ(Clip->Flags & DisplayObject::Flag_TimelineControl, DisplayObject::Flag_TimelineControl);

    // Both styles are set before moveTo, so the path that starts there records their indices.
    Call(MovieClipLineStyle, {N(1)});
    Call(MovieClipBeginFill, {N(0xFF)});
    Call(MovieClipMoveTo, {N(10), N(20)});
    EXPECT_EQ(Clip->Flags & DisplayObject::Flag_TimelineControl, 0);
    Call(MovieClipLineTo, {N(30), N(40.5)});
    Call(MovieClipCurveTo, {N(1), N(2), N(3), N(4)});
    const std::vector<Path> paths = Paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].Fill0, Context()->GetFill0Index());
    EXPECT_EQ(paths[0].Line, Context()->GetLineIndex());
    // Points are absolute and in twips: 40.5 pixels becomes 810. The start point comes first, then
    // the line's end, then the curve's control and end points.
    EXPECT_EQ(paths[0].Coords, (std::vector<float>{200, 400, 600, 810, 20, 40, 60, 80}));

    // endFill closes the fill back to its start and hands the shape to the render tree.
    Call(MovieClipEndFill, {});
    EXPECT_TRUE(Context()->GetShape()->IsEmpty());
    EXPECT_EQ(Context()->GetContainer()->GetChildCount(), 1u);
    Call(MovieClipClear, {});
    // The tree is brought up to date before counting, so that the cleared drawing is reflected in
    // it.
    Context()->UpdateRenderTree();
    EXPECT_EQ(Context()->GetContainer()->GetChildCount(), 0u);
}

TEST_F(MovieClipDrawingTest, HostileNumbersStayDefined)
{
    Start();
    const double inf = INFINITY, nan = NAN;
    // A NaN colour reads as black, an infinite alpha is held to 100 percent, and a NaN miter limit
    // ends at the upper bound of 255. The width just has to be finite.
    Call(MovieClipLineStyle,
         {N(inf), N(nan), N(inf), Value(), Str("none"), Str("none"), Str("miter"), N(nan)});
    EXPECT_EQ(CurrentLine().Color, 0xFF000000u);
    EXPECT_EQ(CurrentLine().MiterLimit, 255.0f);
    EXPECT_TRUE(std::isfinite(CurrentLine().Width));
    // A NaN width acts like 0 and gives the hairline.
    Call(MovieClipLineStyle, {N(nan)});
    EXPECT_EQ(CurrentLine().Width, 0.05f);
    // Negative infinity as alpha is held to 0, so with a black colour the whole value is 0.
    Call(MovieClipBeginFill, {N(nan), N(-inf)});
    EXPECT_EQ(CurrentFill().Color, 0u);
    Call(MovieClipMoveTo, {N(-inf), N(nan)});
    Call(MovieClipLineTo, {N(1e300), N(-1e300)});
    Call(MovieClipCurveTo, {N(inf), N(inf), N(nan), N(3e9)});
    // The extreme points still belong to one path. Their stored coordinates are not checked, just
    // that the path can be read back to its end.
    EXPECT_EQ(Paths().size(), 1u);
}

TEST_F(MovieClipDrawingTest, ClipRuleAndClearCreatingTheContext)
{
    Start();
    // The number of contexts in the movie shows whether one was made, so it is taken before the
    // test touches the clip's own.
    const uint64_t before = Rig->Movie->DrawingContexts.GetSize();
    // A this that is no movie clip: nothing, not even a context.
    Value plain = Members({});
    // The arguments are numbers the drawing routines would accept, so the receiver alone decides
    // that nothing happens.
    for (NativeRoutine routine : {MovieClipClear, MovieClipBeginFill, MovieClipLineTo, MovieClipEndFill})
        Call(routine, {N(1), N(2)}, plain.GetObjectPtr());
    EXPECT_EQ(Rig->Movie->DrawingContexts.GetSize(), before);

    Clip->Flags |= DisplayObject::Flag_TimelineControl;
    Call(MovieClipClear, {});
    // Clear makes a context even though there was nothing to clear, and it ends timeline control
    // as a drawing call does.
    EXPECT_EQ(Rig->Movie->DrawingContexts.GetSize(), before + 1);
    EXPECT_TRUE(Context()->GetShape()->IsEmpty());
    EXPECT_EQ(Context()->GetShape()->GetFillStyleCount(), 0u);
    EXPECT_EQ(Clip->Flags & DisplayObject::Flag_TimelineControl, 0);
}

TEST_F(MovieClipDrawingTest, MatrixReaderAndValueRoutines)
{
    Start();
    // Members that are missing keep their identity values (b 0, d 1, tx 0), and the string "3" is
    // converted to a number.
    const Value partial = Members({{"a", N(2.1)}, {"c", Str("3")}, {"ty", N(-4)}});
    const Render::Matrix2x4 m = ReadMatrixMembers(Env, partial.GetObjectPtr());
    // The literal is narrowed to float the same way as the member, so exact equality holds; 2.1
    // has no exact float form.
    EXPECT_EQ(m, Render::Matrix2x4(float(2.1), 0, 3, 1, 0, -4));
    EXPECT_EQ(m.M[0][2], 0.0f);

    Value v(Rig->Str("3"));
    // The product replaces the first value in place. It is a Number even though a string and an
    // Integer went in.
    MultiplyValue(Env, &v, Value(int32_t(4)));
    EXPECT_EQ(v.GetKind(), ValueKind::Number);
    EXPECT_EQ(v.GetNumber(), 12.0);

    const Value point = Members({});
    // SetPointMembers stores the values as they are. The direct reads that follow show the kinds
    // unchanged, so a string stays a string in x.
    SetPointMembers(Env, point.GetObjectPtr(), Str("a"), Value(int32_t(5)));
    Value x, y;
    point.GetObjectPtr()->GetMemberDirect(Env->GetNameContext(), Rig->Str("x"), &x);
    point.GetObjectPtr()->GetMemberDirect(Env->GetNameContext(), Rig->Str("y"), &y);
    EXPECT_EQ(x.GetKind(), ValueKind::String); // unconverted
    EXPECT_EQ(y.GetKind(), ValueKind::Integer);
}

} // namespace
} // namespace LsTest::AS2

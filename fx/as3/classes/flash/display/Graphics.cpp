// flash.display.Graphics: seventeen methods, each a fixed sequence of drawing-context calls.
#include "fx/as3/classes/flash/display/Graphics.h"

#include "fx/FloatToInt.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/BitmapImageSource.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/GraphicsData.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/geom/MatrixSource.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/load/ShapeStyles.h"
#include "render/Gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3
{

// The context is kept alive by a strong pointer, while the owner is held weakly, so a Graphics
// that script keeps for long does not keep its display object alive.
void ContextTarget::Attach(DrawingContext* context, Fx::DisplayObject* owner)
{
    Context = Ptr<DrawingContext>(context);
    Owner = WeakPtr<Fx::DisplayObject>(owner);
}

void ContextTarget::Notify()
{
    // The weak pointer is turned into a strong one for the length of the call, so the owner cannot
    // vanish midway. If it is already gone, nothing happens and drawing goes on without it.
    if (Ptr<Fx::DisplayObject> owner = Owner.GetPtr()) owner->ClearTimelineControlFlags();
}

namespace instance
{

void Graphics::AS3Constructor(unsigned, const Value*)
{
    // Attach is what sets the target, so an object built by script with new has none yet and
    // raises the error. Usable objects come from GraphicsOf, which attaches them to a display
    // object's context.
    if (!Target) Classes::ThrowArgumentError(GetVM(), 2012);
}

void Graphics::Attach(DrawingContext* context, Fx::DisplayObject* owner)
{
    Drawing.Attach(context, owner);
    // A null context leaves the object without a target, and its drawing methods then do nothing.
    Target = context ? &Drawing : nullptr;
}

} // namespace instance

namespace Classes
{

namespace
{

// A twip is a twentieth of a pixel, so 12.5 pixels become 250 twips.
constexpr double TwipsD = 20.0;
constexpr float TwipsF = 20.0f;

// Pixels to twips: double-precision methods convert at the end, single-precision ones first.
inline float TwD(double v)
{
    return float(v * TwipsD);
}
inline float TwF(float v)
{
    return v * TwipsF;
}

// A coerced Number argument.
inline double Num(const Value& v)
{
    if (v.GetKind() == Value::kNumber) return v.AsNumber();
    double d = std::nan("");
    // A failed conversion is turned into NaN rather than reported, so callers that must refuse bad
    // numbers test for NaN.
    return v.ToNumber(d) ? d : std::nan("");
}

// The alpha byte of a fill or line colour: truncated, only its low 8 bits kept. NaN, infinities and
// values past the int range give 0.
inline uint32_t AlphaBits(double scaled)
{
    // An alpha of 0.5 arrives as 127.5 and gives 0x7F000000. An alpha of 2 arrives as 510, which
    // is 0x1FE, and the shift drops the top bit, leaving 0xFE. Values thus wrap round instead of
    // being clamped.
    return uint32_t(TruncateToInt32(scaled)) << 24;
}

bool TextIs(const ASString& s, const char* text)
{
    const size_t n = std::strlen(text);
    // The comparison is exact and case-sensitive: "Linear" is not "linear".
    return s.GetSize() == n && std::memcmp(s.ToCStr(), text, n) == 0;
}

// ToString of a raw argument; false with an exception pending.
bool TextArg(VM& vm, const Value& v, ASString& out)
{
    out = vm.GetStringManager().CreateEmptyString();
    return v.ToString(out);
}

instance::Graphics* Self(const Value& self)
{
    return dynamic_cast<instance::Graphics*>(ObjectOf(self));
}

// Gives null both for a value that is not a Graphics object and for one that is not attached, so
// each method needs only one test before it draws.
GraphicsTarget* TargetOf(const Value& self)
{
    instance::Graphics* g = Self(self);
    return g ? g->GetTarget() : nullptr;
}

// ---- gradients

// Records, then notice and path end, then the matrix. Fills nothing when fill is null.
void GradientSetup(VM& vm, GraphicsTarget& t, Render::ComplexFill* fill, unsigned argc, const Value* argv)
{
    // Type, colours, alphas and ratios are required. With fewer arguments the function ends before
    // the fill or the path is touched.
    if (argc < 4) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!TextArg(vm, argv[0], text)) return;
    Render::GradientType type;
    if (TextIs(text, "linear"))
        type = Render::Gradient_Linear;
    else if (TextIs(text, "radial"))
        type = Render::Gradient_Radial;
    else
        return ThrowArgumentError(vm, 2008);
    // Held: the conversions below may run script that drops the caller's references.
    const Value colorsV = HoldValue(argv[1]), alphasV = HoldValue(argv[2]), ratiosV = HoldValue(argv[3]);
    if (colorsV.IsNull()) return ThrowArgumentError(vm, 2007);
    if (!AsArray(colorsV)) return;
    // Null alphas or ratios are accepted and replaced by computed values in the loop. Undefined,
    // or an object that is not an array, ends the call without an error.
    for (const Value* v : {&alphasV, &ratiosV})
        if (!v->IsObject() || (!v->IsNull() && !AsArray(*v))) return;

    Render::Matrix2x4 user(0.125f, 0, 0, 0.125f, 0, 0);
    if (argc > 4)
        if (auto* m = dynamic_cast<const MatrixSource*>(ObjectOf(argv[4])))
        {
            m->ToMatrix2x4f(user);
            // Only the translation column is in pixels and needs scaling: a shift of 10 pixels
            // becomes 200 twips, while the other four entries are plain factors.
            user.M[0][3] *= TwipsF;
            user.M[1][3] *= TwipsF;
        }
    // The spread method is read only: gradient data has no spread mode.
    if (argc > 5 && !TextArg(vm, argv[5], text)) return;
    bool linearRGB = false;
    if (argc > 6)
    {
        if (!TextArg(vm, argv[6], text)) return;
        linearRGB = TextIs(text, "linearRGB");
    }
    float focal = 0;
    if (argc > 7)
    {
        const double d = Num(argv[7]);
        if (vm.IsException()) return;
        // NaN is dealt with first because clamp would pass it through. Other values are cut to the
        // range, so 1.5 becomes 1.
        focal = std::isnan(d) ? 0.0f : float(std::clamp(d, -1.0, 1.0));
    }
    // A focal value of 0 keeps the plain radial type, and a linear gradient is not changed by it.
    if (type == Render::Gradient_Radial && focal != 0) type = Render::Gradient_FocalRadial;

    // The record count is 16 bits: a longer colours array gives its first 65535 colours.
    const uint64_t length = AsArray(colorsV)->GetStorage().GetLength();
    const uint16_t count = uint16_t(std::min<uint64_t>(length, 0xFFFF));
    Ptr<Render::GradientData> data;
    data.Adopt(new Render::GradientData(type, count, linearRGB));
    // A record count that differs from the one asked for is treated like a failed allocation,
    // since the loop below writes exactly that many records.
    if (!data || data->GetRecordCount() != count) return ThrowMemoryError(vm);
    data->FocalPoint = focal;
    // The fill refers to the data before the records are written, so a conversion error in the
    // loop leaves the fill pointing at a gradient that is only partly filled in.
    if (fill) fill->pGradient = data;

    for (unsigned i = 0; i < count; ++i)
    {
        // Each array is looked at again: a conversion may have changed it.
        auto element = [i](const Value& array) { return HoldValue(AsArray(array)->GetStorage().At(i)); };
        uint32_t color = 0;
        if (!element(colorsV).ToUInt32(color)) return;
        double alpha = 1.0;
        if (!alphasV.IsNull() && !element(alphasV).ToNumber(alpha)) return;
        // Without a ratios array the colours are spread evenly: three of them get 0, 127.5 and
        // 255, stored as 0, 127 and 255. With one colour the division gives infinity, which times
        // 0 is NaN, and the NaN test below turns that into 255.
        double ratio = 255.0 / double(count - 1) * double(i);
        if (!ratiosV.IsNull() && !element(ratiosV).ToNumber(ratio)) return;
        const double a = alpha * 255.0;
        // Alpha is clamped here, unlike in AlphaBits: 2 gives 255, 0.5 gives 127, and negative
        // values and NaN fail both comparisons and give 0.
        const uint32_t alphaByte = a >= 255.0 ? 255u : a > 0 ? uint32_t(a) : 0u;
        const float r = float(ratio);
        const uint8_t ratioByte = std::isnan(r) ? 255 : r >= 255.0f ? 255 : r > 0 ? uint8_t(r) : 0;
        Render::GradientRecord& record = data->At(i);
        record.Ratio = ratioByte;
        record.ColorV = Render::Color((alphaByte << 24) | (color & 0xFFFFFF));
    }
    // The current path is ended only after all conversions have succeeded, so refused arguments
    // leave it open.
    t.Notify();
    t.FinishPath(true);
    if (fill) fill->ImageMatrix = GradientFillMatrix(user, type == Render::Gradient_Linear ? 0x10 : 0x12);
}

// ---- rounded shapes

constexpr float TanQuarter = 0.41421357f; // tan 22.5°
constexpr float SinEighth = 0.70710677f;  // sin 45°

// The eight quarter-octant curves of an ellipse around (cx, cy), from its right-most point.
void Ellipse(GraphicsTarget& t, float cx, float cy, float rx, float ry)
{
    // The first pair places the control points along the tangents, the second the points at 45
    // degrees. With both radii 10, the first curve leaves (10, 0) and bends through (10, 4.14) to
    // (7.07, 7.07), measured from the centre.
    const float tx = rx * TanQuarter, ty = ry * TanQuarter, sx = rx * SinEighth, sy = ry * SinEighth;
    auto q = [&t](float c1, float c2, float a1, float a2) { t.CurveTo(TwF(c1), TwF(c2), TwF(a1), TwF(a2)); };
    t.MoveTo(TwF(cx + rx), TwF(cy));
    q(cx + rx, cy + ty, cx + sx, cy + sy);
    q(cx + tx, cy + ry, cx, cy + ry);
    q(cx - tx, cy + ry, cx - sx, cy + sy);
    q(cx - rx, cy + ty, cx - rx, cy);
    q(cx - rx, cy - ty, cx - sx, cy - sy);
    q(cx - tx, cy - ry, cx, cy - ry);
    q(cx + tx, cy - ry, cx + sx, cy - sy);
    q(cx + rx, cy - ty, cx + rx, cy);
    t.Notify();
}

// ---- thunks

using namespace EventBinding;

void Clear(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (GraphicsTarget* t = TargetOf(self))
    {
        t->Clear();
        t->Notify();
    }
}

// Shared by the moveTo method and the path commands. The path in progress is ended before the pen
// moves; false is passed for a move, while the fill changes in this class pass true.
void MoveToPixels(GraphicsTarget& t, double x, double y)
{
    t.Notify();
    t.FinishPath(false);
    t.MoveTo(TwD(x), TwD(y));
    t.Notify();
}

void LineToPixels(GraphicsTarget& t, double x, double y)
{
    t.LineTo(TwD(x), TwD(y));
    t.Notify();
}

void CurveToPixels(GraphicsTarget& t, double cx, double cy, double ax, double ay)
{
    // The values are cut to single precision before they are scaled, whereas moves and lines are
    // scaled in double precision. The last digits can differ, so the two ways should not be
    // interchanged.
    t.CurveTo(TwF(float(cx)), TwF(float(cy)), TwF(float(ax)), TwF(float(ay)));
    t.Notify();
}

void MoveTo(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    // The arguments are read without a look at the count, because the method table demands exactly
    // two. The same holds for the other methods that have a fixed count there.
    if (GraphicsTarget* t = TargetOf(self)) MoveToPixels(*t, Num(argv[0]), Num(argv[1]));
}

void LineTo(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self)) LineToPixels(*t, Num(argv[0]), Num(argv[1]));
}

void CurveTo(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self))
        CurveToPixels(*t, Num(argv[0]), Num(argv[1]), Num(argv[2]), Num(argv[3]));
}

void BeginFill(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    GraphicsTarget* t = TargetOf(self);
    if (!t) return;
    uint32_t color = 0;
    // A colour that cannot be converted ends the call before the current fill is touched.
    if (!argv[0].ToUInt32(color)) return;
    GraphicsDrawing::BeginFill(*t, color, argc > 1 ? Num(argv[1]) : 1.0);
}

void BeginBitmapFill(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self))
        GraphicsDrawing::BeginBitmapFill(*t, argv[0], argc > 1 ? argv[1] : Value(),
                                         argc > 2 ? argv[2].ToBoolean() : true,
                                         argc > 3 ? argv[3].ToBoolean() : false);
}

void BeginGradientFill(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // The gradient and line-style methods are registered without argument types, so the raw values
    // and their count are handed on and converted one by one further down.
    if (GraphicsTarget* t = TargetOf(self)) GraphicsDrawing::GradientFill(vm, *t, argc, argv);
}

void LineGradientStyle(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self)) GraphicsDrawing::LineGradient(vm, *t, argc, argv);
}

void LineStyle(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self)) GraphicsDrawing::LineStyle(vm, *t, argc, argv);
}

void EndFill(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (GraphicsTarget* t = TargetOf(self)) GraphicsDrawing::EndFill(*t);
}

void DrawRect(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    GraphicsTarget* t = TargetOf(self);
    if (!t) return;
    const double x = Num(argv[0]), y = Num(argv[1]), w = Num(argv[2]), h = Num(argv[3]);
    // Only the size is tested, and before the first move, so a refused call draws nothing.
    // Negative sizes pass and run the outline the other way.
    if (std::isnan(w) || std::isnan(h)) return ThrowArgumentError(vm, 1508);
    t->MoveTo(TwD(x), TwD(y));
    // The sum is formed in double precision and rounded once at the end, and the fifth point
    // repeats the first to close the outline.
    t->LineTo(TwD(x + w), TwD(y));
    t->LineTo(TwD(x + w), TwD(y + h));
    t->LineTo(TwD(x), TwD(y + h));
    t->LineTo(TwD(x), TwD(y));
    t->Notify();
}

void DrawCircle(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self))
    {
        const float r = float(Num(argv[2]));
        Ellipse(*t, float(Num(argv[0])), float(Num(argv[1])), r, r);
    }
}

void DrawEllipse(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self))
    {
        const float x = float(Num(argv[0])), y = float(Num(argv[1]));
        // The arguments give the top-left corner and the full size, while Ellipse wants centre and
        // radii. With x 10 and width 40, the radius is 20 and the centre lies at 30.
        const float rx = float(Num(argv[2])) / 2, ry = float(Num(argv[3])) / 2;
        Ellipse(*t, x + rx, y + ry, rx, ry);
    }
}

void DrawRoundRect(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    GraphicsTarget* t = TargetOf(self);
    if (!t) return;
    const float x = float(Num(argv[0])), y = float(Num(argv[1])), w = float(Num(argv[2])),
                h = float(Num(argv[3]));
    const float ew = float(Num(argv[4]));
    float eh = argc > 5 ? float(Num(argv[5])) : NAN;
    if (std::isnan(w) || std::isnan(h) || std::isnan(ew)) return ThrowArgumentError(vm, 1508);
    // A missing corner height, or the NaN which the method table supplies as its default, takes
    // the corner width and so gives round corners.
    if (std::isnan(eh)) eh = ew;
    // The corner arguments are full widths, so they are halved, and the cap at half a side stops
    // opposite corners from overlapping. A corner width of 30 gives a radius of 15 on a side of
    // 100, but 10 on a side of 20.
    const float rx = std::min(ew / 2, w / 2), ry = std::min(eh / 2, h / 2);
    const float R = x + w, B = y + h;
    const float rxt = rx * TanQuarter, rxs = rx * SinEighth, ryt = ry * TanQuarter, rys = ry * SinEighth;
    auto q = [t](float c1, float c2, float a1, float a2) { t->CurveTo(TwF(c1), TwF(c2), TwF(a1), TwF(a2)); };
    auto l = [t](float a1, float a2) { t->LineTo(TwF(a1), TwF(a2)); };
    // The outline starts on the right side just above the bottom corner and runs along the bottom,
    // left, top and right sides. Each corner takes two curves that meet at its middle, and the
    // closing line returns to this point.
    t->MoveTo(TwF(R), TwF(B - ry));
    q(R, B - ry + ryt, R - rx + rxs, B - ry + rys);
    q(R - rx + rxt, B, R - rx, B);
    l(x + rx, B);
    q(x + rx - rxt, B, x + rx - rxs, B - ry + rys);
    q(x, B - ry + ryt, x, B - ry);
    l(x, y + ry);
    q(x, y + ry - ryt, x + rx - rxs, y + ry - rys);
    q(x + rx - rxt, y, x + rx, y);
    l(R - rx, y);
    q(R - rx + rxt, y, R - rx + rxs, y + ry - rys);
    q(R, y + ry - ryt, R, y + ry);
    l(R, B - ry);
    t->Notify();
}

void DrawRoundRectComplex(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                          const Value* argv)
{
    GraphicsTarget* t = TargetOf(self);
    if (!t) return;
    // The method is registered with RestMethod, so the count must be checked here before eight
    // values are read.
    if (argc < 8) return ThrowArgumentError(vm, 1063);
    double v[8];
    // All eight values are converted before any is tested for NaN, so a conversion that throws
    // takes precedence over the argument error. The test below starts at the width and leaves x
    // and y out.
    for (unsigned i = 0; i < 8; ++i)
        if (!argv[i].ToNumber(v[i])) return;
    const double x = v[0], y = v[1], w = v[2], h = v[3];
    for (unsigned i = 2; i < 8; ++i)
        if (std::isnan(v[i])) return ThrowArgumentError(vm, 1508);
    // One limit serves all four corners: half of the shorter side. For a box of 100 by 40, a
    // radius of 30 is cut to 20.
    const double limit = std::min(w, h) / 2;
    const double tl = std::min(v[4], limit), tr = std::min(v[5], limit);
    const double bl = std::min(v[6], limit), br = std::min(v[7], limit);
    // Both factors measure distances from the box's edges, not from the corner's centre. With a
    // radius of 10, the control points lie 5.86 from the corner along an edge and the middle of
    // the arc lies 2.93 from both edges.
    constexpr double k = 0.585786437626905;  // 2 - sqrt 2
    constexpr double a = 0.2928932188134524; // 1 - sqrt 2 / 2
    const double R = x + w, B = y + h;
    auto q = [t](double c1, double c2, double a1, double a2)
    { t->CurveTo(TwD(c1), TwD(c2), TwD(a1), TwD(a2)); };
    auto l = [t](double a1, double a2) { t->LineTo(TwD(a1), TwD(a2)); };
    t->MoveTo(TwD(R), TwD(B - br));
    q(R, B - k * br, R - a * br, B - a * br);
    q(R - k * br, B, R - br, B);
    l(x + bl, B);
    q(x + k * bl, B, x + a * bl, B - a * bl);
    q(x, B - k * bl, x, B - bl);
    l(x, y + tl);
    q(x, y + k * tl, x + a * tl, y + a * tl);
    q(x + k * tl, y, x + tl, y);
    l(R - tr, y);
    q(R - k * tr, y, R - a * tr, y + a * tr);
    q(R, y + k * tr, R, y + tr);
    l(R, B - br);
    t->Notify();
}

void DrawPath(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    // The winding is accepted and not used: the fill rule is the drawing context's.
    if (GraphicsTarget* t = TargetOf(self)) GraphicsDrawing::DrawPath(vm, *t, argv[0], argv[1]);
}

void DrawGraphicsData(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    if (GraphicsTarget* t = TargetOf(self)) ReplayGraphicsData(vm, *t, argv[0]);
}

const TypeInfo* const Numbers2[] = {nullptr, &NumberType, &NumberType};
const TypeInfo* const Numbers3[] = {nullptr, &NumberType, &NumberType, &NumberType};
const TypeInfo* const Numbers4[] = {nullptr, &NumberType, &NumberType, &NumberType, &NumberType};
const TypeInfo* const Numbers6[] = {nullptr,     &NumberType, &NumberType, &NumberType,
                                    &NumberType, &NumberType, &NumberType};
const TypeInfo* const BeginFillArgs[] = {nullptr, &UIntType, &NumberType};
const TypeInfo* const BitmapFillArgs[] = {nullptr, nullptr, nullptr, &BooleanType, &BooleanType};
// The commands and data have no declared type, so DrawPath must test for itself that they are
// vectors of the right kind.
const TypeInfo* const DrawPathArgs[] = {nullptr, nullptr, nullptr, &StringType};
const TypeInfo* const OneAny[] = {nullptr, nullptr};

// Explicit defaults: {ABC constant kind, index} (6 double: 3 is 1.0, 4 NaN; 1 string: 7 "evenOdd";
// 12 null; 11 true; 10 false).
const NativeDefault AlphaDefault[] = {{6, 3}};
const NativeDefault BitmapFillDefaults[] = {{12, 0}, {11, 0}, {10, 0}};
const NativeDefault WindingDefault[] = {{1, 7}};
const NativeDefault EllipseHeightDefault[] = {{6, 4}};

// Rows with RestMethod get their arguments uncoerced and uncounted, and their functions check
// both. In the others the third number of Method has to equal the length of the defaults array
// named at the end of the row.
constinit const ThunkInfo InstanceMethods[] = {
    {BeginBitmapFill, BitmapFillArgs, "beginBitmapFill", nullptr, Method(1, 4, 3), BitmapFillDefaults},
    {BeginFill, BeginFillArgs, "beginFill", nullptr, Method(1, 2, 1), AlphaDefault},
    {BeginGradientFill, NoResult, "beginGradientFill", nullptr, RestMethod(0), nullptr},
    {Clear, NoResult, "clear", nullptr, Method(0, 0), nullptr},
    {CurveTo, Numbers4, "curveTo", nullptr, Method(4, 4), nullptr},
    {DrawCircle, Numbers3, "drawCircle", nullptr, Method(3, 3), nullptr},
    {DrawEllipse, Numbers4, "drawEllipse", nullptr, Method(4, 4), nullptr},
    {DrawGraphicsData, OneAny, "drawGraphicsData", nullptr, Method(1, 1), nullptr},
    {DrawPath, DrawPathArgs, "drawPath", nullptr, Method(2, 3, 1), WindingDefault},
    {DrawRect, Numbers4, "drawRect", nullptr, Method(4, 4), nullptr},
    {DrawRoundRect, Numbers6, "drawRoundRect", nullptr, Method(5, 6, 1), EllipseHeightDefault},
    {DrawRoundRectComplex, NoResult, "drawRoundRectComplex", nullptr, RestMethod(0), nullptr},
    {EndFill, NoResult, "endFill", nullptr, Method(0, 0), nullptr},
    {LineGradientStyle, NoResult, "lineGradientStyle", nullptr, RestMethod(0), nullptr},
    {LineStyle, NoResult, "lineStyle", nullptr, RestMethod(0), nullptr},
    {LineTo, Numbers2, "lineTo", nullptr, Method(2, 2), nullptr},
    {MoveTo, Numbers2, "moveTo", nullptr, Method(2, 2), nullptr},
};
static_assert(std::size(InstanceMethods) == 17);

ClassTraits* MakeGraphicsClass(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::Graphics>>(vm, GraphicsInfo);
}

} // namespace

const TypeInfo GraphicsType = NativeType(TypeInfo::Flag_Final, "Graphics", "flash.display", &ObjectType,
                                         sizeof(instance::Graphics), {}, {}, InstanceMethods);
const ClassInfo GraphicsInfo = NativeInfo(GraphicsType, MakeGraphicsClass, {}, {}, InstanceMethods);

// Makes an object that has no target yet, so the caller has to attach it before it can draw. The
// result is empty when the class or the object cannot be made.
SPtr<instance::Graphics> MakeGraphics(VM& vm)
{
    ClassTraits* ct = vm.GetClassTraitsByInfo(GraphicsType);
    if (!ct) return {};
    Value made;
    ct->GetInstanceTraits().MakeObject(made);
    return SPtr<instance::Graphics>(dynamic_cast<instance::Graphics*>(ObjectOf(made)));
}

Object* GraphicsOf(VM& vm, Fx::DisplayObject* owner, SPtr<Object>& cache)
{
    // A filled cache is returned as it is, so script gets the same object each time. Failures
    // below are not stored, and a later call tries again.
    if (cache || !owner) return cache.GetPtr();
    DrawingContext* context = owner->GetDrawingContext();
    if (!context) return nullptr;
    SPtr<instance::Graphics> made = MakeGraphics(vm);
    if (!made) return nullptr;
    // The object is attached before it goes into the cache, so what the cache hands out has its
    // target.
    made->Attach(context, owner);
    cache = SPtr<Object>(made.GetPtr());
    return cache.GetPtr();
}

namespace GraphicsDrawing
{

void BeginFill(GraphicsTarget& t, uint32_t color, double alpha)
{
    t.Notify();
    // The open path is ended under the old fill before the new one begins. Red 0xFF0000 with alpha
    // 1 is passed on as 0xFFFF0000.
    t.FinishPath(true);
    // The colour is not masked: bits above 23 join the alpha byte.
    t.BeginSolidFill(color | AlphaBits(alpha * 255.0));
}

void EndFill(GraphicsTarget& t)
{
    t.Notify();
    t.FinishPath(true);
    t.EndFill();
}

void BeginBitmapFill(GraphicsTarget& t, const Value& bitmap, const Value& matrix, bool repeat, bool smooth)
{
    auto* source = dynamic_cast<const BitmapImageSource*>(ObjectOf(bitmap));
    ImageResource* image = source ? source->GetImage() : nullptr;
    // Without an image the call ends here, and the current fill and path stay as they were.
    if (!image) return;
    Render::Matrix2x4 m;
    if (auto* given = dynamic_cast<const MatrixSource*>(ObjectOf(matrix))) given->ToMatrix2x4f(m);
    // The two low bits mean the absence of a feature: repeating and smooth gives 0x40, not
    // repeating adds 1 and not smooth adds 2, so with neither the kind is 0x43.
    const uint32_t kind = 0x40u | (repeat ? 0u : 1u) | (smooth ? 0u : 2u);
    t.FinishPath(true);
    t.BeginBitmapFill(kind, image, m);
}

void LineStyle(VM& vm, GraphicsTarget& t, unsigned argc, const Value* argv)
{
    // A call without arguments sets width and colour to 0 and keeps only the miter limit of 3, the
    // same limit that is used below when none is given.
    if (argc == 0) return t.SetLineStyle(0, 0, false, 0, 0, 0, 3);
    double thickness = 0, alpha = 1.0, miter = 3;
    uint32_t color = 0, scaling = 0, caps = 0, joints = 0;
    bool hinting = false;
    ASString text = vm.GetStringManager().CreateEmptyString();
    // The arguments are converted in order, and a failure returns before the style is set, so the
    // previous line style remains in use.
    if (!argv[0].ToNumber(thickness)) return;
    if (argc > 1 && !argv[1].ToUInt32(color)) return;
    if (argc > 2 && !argv[2].ToNumber(alpha)) return;
    if (argc > 3) hinting = argv[3].ToBoolean();
    if (argc > 4)
    {
        if (!TextArg(vm, argv[4], text)) return;
        // A text that matches none of these, such as "normal", gives 0 without an error. Caps and
        // joints below treat unmatched texts in the same way.
        scaling = TextIs(text, "horizontal") ? 0x2
                  : TextIs(text, "vertical") ? 0x4
                  : TextIs(text, "none")     ? 0x6
                                             : 0;
    }
    if (argc > 5)
    {
        if (!TextArg(vm, argv[5], text)) return;
        caps = TextIs(text, "none") ? 0x140 : TextIs(text, "square") ? 0x280 : 0;
    }
    if (argc > 6)
    {
        if (!TextArg(vm, argv[6], text)) return;
        joints = TextIs(text, "miter") ? 0x20 : TextIs(text, "bevel") ? 0x10 : 0;
    }
    if (argc > 7 && !argv[7].ToNumber(miter)) return;
    // Alpha in single precision, not clamped: the truncated product's low 8 bits make the byte.
    const uint32_t argb = AlphaBits(double(float(alpha) * 255.0f)) | (color & 0xFFFFFF);
    t.SetLineStyle(TwF(float(thickness)), argb, hinting, scaling, caps, joints, float(miter));
}

void GradientFill(VM& vm, GraphicsTarget& t, unsigned argc, const Value* argv)
{
    // The style comes first: refused arguments leave a gradient fill without data.
    Render::ComplexFill* fill = t.BeginGradientFill();
    GradientSetup(vm, t, fill, argc, argv);
    // Runs whether or not the setup succeeded, since the new fill style has been begun in either
    // case.
    t.StartFill();
}

void LineGradient(VM& vm, GraphicsTarget& t, unsigned argc, const Value* argv)
{
    // The style's fill may be null. GradientSetup then still checks and converts the arguments and
    // ends the path, but stores no gradient.
    GradientSetup(vm, t, t.LineGradientStyle(), argc, argv);
}

void DrawPath(VM& vm, GraphicsTarget& t, const Value& commands, const Value& data)
{
    if (commands.IsNull() || commands.IsUndefined() || data.IsNull() || data.IsUndefined())
        return ThrowArgumentError(vm, 2007);
    instance::TypedVector<int32_t>* c = AsVector<int32_t>(commands);
    instance::TypedVector<double>* d = AsVector<double>(data);
    if (!c || !d) return ThrowArgumentError(vm, 1034);
    const VectorBase<int32_t>& cs = c->GetStore();
    const VectorBase<double>& ds = d->GetStore();
    // The read position in the data is shared by all commands and only moves forward, by as many
    // values as each command uses.
    uint64_t at = 0;
    // Nothing here runs script, so the stores keep their sizes; they are read through their bounds.
    for (uint64_t i = 0; i < cs.GetLength(); ++i)
    {
        const uint64_t n = ds.GetLength();
        int32_t command = cs.At(i);
        if (command == 4 || command == 5)
        {
            // The wide forms skip a pair, then act as the narrow ones.
            if (at + 2 > n) return ThrowArgumentError(vm, 2015);
            at += 2;
            // Maps 4 to a move and 5 to a line. With the command 4 and the data 0, 0, 10, 20, the
            // position goes to 2, the move takes (10, 20), and the position ends at 4.
            command -= 3;
        }
        switch (command)
        {
        case 0:
            break;
        case 1:
            // Each command checks its own values just before it reads them, so when the data runs
            // short the commands before it have already been drawn and stay.
            if (at + 2 > n) return ThrowArgumentError(vm, 2015);
            MoveToPixels(t, ds.At(at), ds.At(at + 1));
            at += 2;
            break;
        case 2:
            if (at + 2 > n) return ThrowArgumentError(vm, 2015);
            LineToPixels(t, ds.At(at), ds.At(at + 1));
            at += 2;
            break;
        case 3:
            if (at + 4 > n) return ThrowArgumentError(vm, 2015);
            CurveToPixels(t, ds.At(at), ds.At(at + 1), ds.At(at + 2), ds.At(at + 3));
            at += 4;
            break;
        default:
            // Any other number, negative ones included, stops the path with the same error as
            // missing data.
            return ThrowArgumentError(vm, 2015);
        }
    }
}

} // namespace GraphicsDrawing

} // namespace Classes

} // namespace Lodestone::Fx::AS3

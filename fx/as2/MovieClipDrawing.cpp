/*
 * Turns script drawing calls into operations on a clip's drawing context. A routine finds its
 * clip, converts its arguments and then, for most calls, goes through CommonStep, which commits
 * the path drawn so far before the context is given the new fill, line or position. Conversions
 * can run scripts, so clips, arrays and fill records are held with counted references or value
 * copies while they happen. The two gradient calls work the other way round: they obtain a fill
 * record from the context first and fill it in while reading the arguments.
 */
#include "fx/as2/MovieClipDrawing.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/Sprite.h"
#include "fx/load/DrawingContext.h"
#include "render/Gradient.h"
#include "render/ShapeData.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

constexpr float Twips = 20.0f;
// The gradient square spans 32768 twips: w pixels scale it by w * 20 / 32768.
constexpr float GradientBoxUnits = 1638.4f;
// Side of the gradient square in twips, centred on the origin. Dividing by it and adding 0.5 maps
// -16384 to 0 and 16384 to 1, which is what FillGradientRecord's final matrix does.
constexpr float GradientSquare = 32768.0f;
// The record count of a gradient description is 16 bits wide.
constexpr uint64_t MaxGradientRecords = 0xFFFF;

// Scale_None is the other two bits together. Zero, the value for any other text, sets neither bit.
constexpr uint32_t Scale_Horizontal = 0x002, Scale_Vertical = 0x004, Scale_None = 0x006;
constexpr uint32_t Caps_None = 0x140, Caps_Square = 0x280;
constexpr uint32_t Joints_Bevel = 0x010, Joints_Miter = 0x020;
// Within these four values the low bit selects clipping over repeating and the next bit turns
// smoothing off.
constexpr uint32_t BitmapFill_RepeatSmooth = 0x40, BitmapFill_ClipSmooth = 0x41, BitmapFill_Repeat = 0x42,
                   BitmapFill_Clip = 0x43;

// Conversions of objects may run scripts that remove the clip: it is then held for the call. Plain
// values run none, so the drawing calls that take only numbers usually skip the count.
template <unsigned Count>
Ptr<Sprite> HoldIfScripted(const Value* const (&args)[Count], Sprite* clip)
{
    // This depends on the order of ValueKind: the kinds up to String must be those whose
    // conversion runs no script. A new kind that can run one has to come after String, or the clip
    // could go away during the call.
    for (const Value* arg : args)
        if (arg->GetKind() > ValueKind::String) return Ptr<Sprite>(clip);
    return nullptr;
}

// Numbers are read in place; any other kind goes through ToNumber, which may run a script for an
// object.
double NumberOf(const Value& v, ScriptEnvironment* env)
{
    return v.GetKind() == ValueKind::Number ? v.GetNumber() : v.ToNumber(env);
}

// The value is narrowed before it is multiplied, so the product is single precision: 2.5 pixels
// give 50 twips.
float TwipsOf(const Value* v, ScriptEnvironment* env)
{
    return float(NumberOf(*v, env)) * Twips;
}

// An exact, case-sensitive comparison: "Radial" does not match "radial", and the caller then takes
// its default.
bool TextIs(const ASString& text, const char* expected)
{
    return std::strcmp(text.ToCStr(), expected) == 0;
}

// Single precision, multiplication before division; the upper clamp comes first so NaN gives 255.
uint32_t AlphaByte(const Value& percent, ScriptEnvironment* env)
{
    // 50 percent gives 127.5, which the cast below truncates to 127; 100 gives 255 and -10 gives
    // 0.
    float v = float(percent.ToNumber(env)) * 255.0f / 100.0f;
    v = v < 255.0f ? v : 255.0f;
    v = v > 0.0f ? v : 0.0f;
    // The clamps must come before this cast, since converting a float outside the range of the
    // unsigned type is undefined.
    return uint32_t(v);
}

// Clamped in the same order as AlphaByte, so NaN gives 255 here too; 300 gives 255 and 127.9 gives
// 127.
uint32_t RatioByte(const Value& ratio, ScriptEnvironment* env)
{
    float v = float(ratio.ToNumber(env));
    v = v < 255.0f ? v : 255.0f;
    v = v > 0.0f ? v : 0.0f;
    return uint32_t(v);
}

uint32_t ColorBits(const Value& rgb, ScriptEnvironment* env)
{
    // The top byte is dropped because alpha is a separate argument: 0xFF112233 becomes 0x112233.
    return rgb.ToUInt32(env) & 0xFFFFFFu;
}

// Takes the context, gives up timeline control of the drawn content and commits the current path,
// closing an open fill when closeFill.
DrawingContext* CommonStep(Sprite* clip, bool closeFill)
{
    // Without a context nothing changes, the timeline flags included. The pointer returned is not
    // counted, so a caller that goes on to run scripts has to hold it itself.
    DrawingContext* context = clip->GetDrawingContext();
    if (!context) return nullptr;
    clip->ClearTimelineControlFlags();
    context->FinishPath(closeFill);
    return context;
}

// Callers rely on the false result to keep their own default for a missing member.
bool ReadMember(ScriptEnvironment* env, MemberInterface* object, const char* name, Value* out)
{
    return object->GetMemberDirect(env->GetNameContext(), env->CreateString(name), out);
}

// The gradient matrix (2x3, translation in pixels) of argument 4: a Matrix, a "box" description or
// the members of a 3x3 matrix.
Render::Matrix2x4 GradientMatrix(ScriptEnvironment* env, Object* source)
{
    // The scale entries of a Matrix object are used as they are, taken to fit the gradient square
    // already; the two forms below are divided by GradientBoxUnits instead.
    if (source->GetObjectType() == ObjectType_Matrix) return ReadMatrixMembers(env, source);
    Render::Matrix2x4 m;
    Value v;
    if (ReadMember(env, source, "matrixType", &v) && TextIs(v.ToString(env), "box"))
    {
        // Defaults for missing members, in the order of Names: an unrotated box of 100 by 100
        // pixels at the origin.
        float box[5] = {0, 0, 100, 100, 0};
        static constexpr const char* Names[5] = {"x", "y", "w", "h", "r"};
        for (unsigned i = 0; i < 5; ++i)
            if (ReadMember(env, source, Names[i], &v)) box[i] = float(v.ToNumber(env));
        const float x = box[0], y = box[1], w = box[2], h = box[3], r = box[4];
        // The rotation is in radians, as the standard functions expect.
        const float c = std::cos(r), s = std::sin(r);
        // With w = 100 and no rotation, the square's edges at -16384 and 16384 land at -1000 and
        // 1000 twips, which is 50 pixels either side of the centre. The translation x + w / 2 then
        // moves that centre to the middle of the box.
        const float sx = w / GradientBoxUnits, sy = h / GradientBoxUnits;
        m.M[0][0] = c * sx, m.M[0][1] = -s * sx, m.M[0][3] = x + w / 2;
        m.M[1][0] = s * sy, m.M[1][1] = c * sy, m.M[1][3] = y + h / 2;
        return m;
    }
    // Maps a member to its place in the 2x3 matrix. The 3x3 form keeps its translation in the
    // third row, so a, d and g make the first row here and b, e and h the second. Scaled entries
    // are divided by GradientBoxUnits (163.84 becomes 0.1), while g and h stay in pixels.
    struct Entry
    {
        const char* Name;
        int Row, Column;
        bool Scaled;
    };
    static constexpr Entry Entries[6] = {{"a", 0, 0, true}, {"d", 0, 1, true}, {"g", 0, 3, false},
                                         {"b", 1, 0, true}, {"e", 1, 1, true}, {"h", 1, 3, false}};
    for (const Entry& e : Entries)
        if (ReadMember(env, source, e.Name, &v))
        {
            const float f = float(v.ToNumber(env));
            m.M[e.Row][e.Column] = e.Scaled ? f / GradientBoxUnits : f;
        }
    return m;
}

// Element j of an array, Undefined for a hole or past a size that a conversion has shrunk.
Value ElementOf(const ArrayObject* array, uint64_t j)
{
    // The size is checked on every call because a script run by an earlier conversion may have
    // shortened the array. Returning a copy keeps the element valid while its own conversion runs.
    const Value* element = j < array->GetSize() ? array->GetElement(j) : nullptr;
    return element ? *element : Value();
}

ArrayObject* ArrayArg(CallRecord& call, unsigned i)
{
    // The pointer is not counted; FillGradientRecord keeps the arrays alive through its copies of
    // the argument values.
    Object* object = call.Arg(i)->ToObject(call.pEnv);
    return object && object->GetObjectType() == ObjectType_Array ? static_cast<ArrayObject*>(object)
                                                                 : nullptr;
}

// Fills the gradient record from beginGradientFill's or lineGradientStyle's arguments; arguments
// that do not qualify leave it as the context made it (no description, identity matrix).
void FillGradientRecord(CallRecord& call, Render::ComplexFill* record)
{
    ScriptEnvironment* env = call.pEnv;
    if (call.ArgCount < 1) return;
    // Converted before the argument count is checked, so a script behind this argument runs even
    // when the call then ends for want of the others.
    const ASString fillType = call.Arg(0)->ToString(env);
    if (call.ArgCount < 5) return;
    // The arguments' values keep the arrays alive while conversions run scripts.
    const Value colorsHeld = *call.Arg(1), alphasHeld = *call.Arg(2), ratiosHeld = *call.Arg(3);
    const ArrayObject* colors = ArrayArg(call, 1);
    const ArrayObject* alphas = ArrayArg(call, 2);
    const ArrayObject* ratios = ArrayArg(call, 3);
    if (!colors || !alphas || !ratios) return;
    const uint64_t n = colors->GetSize();
    // The upper limit protects the cast to uint16_t below, where 65536 would turn into 0.
    if (n == 0 || n != alphas->GetSize() || n != ratios->GetSize() || n > MaxGradientRecords) return;
    // A missing matrix argument ends the call rather than being read.
    const Value matrixHeld = *call.Arg(4);
    Object* matrixSource = matrixHeld.ToObject(env);
    if (!matrixSource) return;
    Render::Matrix2x4 m = GradientMatrix(env, matrixSource);
    if (call.ArgCount >= 6) call.Arg(5)->ToString(env); // the spread method is read but has no effect
    const bool linearRGB = call.ArgCount >= 7 && TextIs(call.Arg(6)->ToString(env), "linearRGB");
    // Any other fill type, "linear" or not, makes a linear gradient.
    const bool radial = TextIs(fillType, "radial");

    Ptr<Render::GradientData> data;
    data.Adopt(new Render::GradientData(radial ? Render::Gradient_Radial : Render::Gradient_Linear,
                                        uint16_t(n), linearRGB));
    // The loop below writes n entries, so the data must really have that many.
    if (!data || data->GetRecordCount() != n) return;
    data->FocalPoint = 0.0f;
    // The record and data refer to the same object, so the entries written below reach the record
    // without a further step.
    record->pGradient = data;
    for (uint64_t j = 0; j < n; ++j)
    {
        // The three conversions finish before the entry is touched, because each may run a script.
        // n stays fixed; if an array shrinks meanwhile, ElementOf supplies Undefined for what is
        // gone.
        const uint32_t rgb = ColorBits(ElementOf(colors, j), env);
        const uint32_t alpha = AlphaByte(ElementOf(alphas, j), env);
        const uint32_t ratio = RatioByte(ElementOf(ratios, j), env);
        Render::GradientRecord& entry = data->At(unsigned(j));
        entry.Ratio = uint8_t(ratio);
        // Alpha goes in the top byte: 50 percent with 0xFF0000 gives 0x7FFF0000.
        entry.ColorV = Render::Color((alpha << 24) | rgb);
    }

    // Only the translation is in pixels. The other entries map twips of the square to twips of the
    // shape and need no factor.
    m.M[0][3] *= Twips;
    m.M[1][3] *= Twips;
    Render::Matrix2x4 inverse;
    // The renderer's matrix goes from shape to gradient, the opposite of what the script
    // describes, hence the inverse.
    inverse.SetInverse(m);
    // For a linear gradient only the first coordinate is shifted by half; a radial one is centred
    // on both axes.
    Render::Matrix2x4 g(1.0f / GradientSquare, 0, 0, 1.0f / GradientSquare, 0.5f, radial ? 0.5f : 0.0f);
    // The inverse applies first, then g. For a box at x = 0 with w = 100, the left edge goes from
    // 0 to -16384 to 0, and the right edge from 2000 to 16384 to 1.
    g.Prepend(inverse);
    record->ImageMatrix = g;
}

uint32_t ScaleBits(const ASString& text)
{
    // Text that matches none of the three, such as "normal", gives 0.
    return TextIs(text, "none")         ? Scale_None
           : TextIs(text, "vertical")   ? Scale_Vertical
           : TextIs(text, "horizontal") ? Scale_Horizontal
                                        : 0;
}

} // namespace

Render::Matrix2x4 ReadMatrixMembers(ScriptEnvironment* env, MemberInterface* object)
{
    static constexpr const char* Names[6] = {"a", "b", "c", "d", "tx", "ty"};
    // Identity values in the order of Names. Members are read and converted one at a time, so a
    // script run by one conversion can still change those read after it.
    float values[6] = {1, 0, 0, 1, 0, 0};
    Value v;
    for (unsigned i = 0; i < 6; ++i)
        if (ReadMember(env, object, Names[i], &v)) values[i] = float(v.ToNumber(env));
    return Render::Matrix2x4(values[0], values[1], values[2], values[3], values[4], values[5]);
}

void MultiplyValue(ScriptEnvironment* env, Value* value, const Value& factor)
{
    // Both operands are converted before the value is overwritten; a factor of 3 and the text "2"
    // leave the number 6.
    const double product = factor.ToNumber(env) * value->ToNumber(env);
    value->SetNumber(product);
}

void SetPointMembers(ScriptEnvironment* env, MemberInterface* object, const Value& x, const Value& y)
{
    ScriptGlobals* globals = env->GetGlobals();
    object->SetMemberDirect(env->GetNameContext(), globals->GetBuiltin(Builtin_x), x, 0);
    object->SetMemberDirect(env->GetNameContext(), globals->GetBuiltin(Builtin_y), y, 0);
}

void MovieClipClear(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return;
    // Unlike CommonStep, this clears the timeline flags even when the clip has no context.
    if (DrawingContext* context = clip->GetDrawingContext()) context->Clear();
    clip->ClearTimelineControlFlags();
}

void MovieClipBeginFill(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return;
    if (call.ArgCount == 0)
    {
        // Without arguments the open fill is closed and no new one starts.
        if (DrawingContext* context = CommonStep(clip.GetPtr(), true)) context->ClearFillSelection();
        return;
    }
    uint32_t alpha = 255;
    // Colour and alpha are converted before CommonStep, so whatever a conversion's script draws is
    // in place before the path is committed.
    const uint32_t rgb = ColorBits(*call.Arg(0), call.pEnv);
    if (call.ArgCount >= 2) alpha = AlphaByte(*call.Arg(1), call.pEnv);
    if (DrawingContext* context = CommonStep(clip.GetPtr(), true))
        context->BeginSolidFill((alpha << 24) | rgb);
}

void MovieClipBeginGradientFill(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return;
    // Held: the arguments' scripts may clear the clip's drawing, dropping the fill entry.
    const Ptr<DrawingContext> context(CommonStep(clip.GetPtr(), true));
    if (!context) return;
    // The fill starts before its style is made: starting ends a fill still active (nothing drawn
    // since it began), and ending clears the fill selection, which would drop the new gradient.
    context->StartFill();
    const Ptr<Render::ComplexFill> record(context->BeginGradientFill());
    // Arguments that do not qualify are not undone: the fill has already begun and keeps the
    // record as the context made it.
    if (record) FillGradientRecord(call, record.GetPtr());
}

void MovieClipLineGradientStyle(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return;
    // An open fill is closed here as well, although only the line's style changes.
    const Ptr<DrawingContext> context(CommonStep(clip.GetPtr(), true));
    if (!context) return;
    if (const Ptr<Render::ComplexFill> record(context->LineGradientStyle()); record)
        FillGradientRecord(call, record.GetPtr());
}

void MovieClipBeginBitmapFill(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    Object* source = call.Arg(0)->ToObject(env);
    // Returning before CommonStep leaves the current path and fill as they were.
    if (!source || source->GetObjectType() != ObjectType_BitmapData) return;
    // Counted, because the conversions below may run scripts, after which the bitmap object may no
    // longer keep the image.
    const Ptr<ImageResource> image(static_cast<BitmapDataObject*>(source)->GetImageResource());
    if (!image) return;
    Render::Matrix2x4 matrix;
    if (call.ArgCount >= 2)
    {
        const Value held = *call.Arg(1);
        Object* given = held.ToObject(env);
        // Anything but a Matrix object is ignored and the fill keeps the starting matrix.
        if (given && given->GetObjectType() == ObjectType_Matrix) matrix = ReadMatrixMembers(env, given);
    }
    // Without a third argument the bitmap repeats unsmoothed. Smoothing needs the fourth argument,
    // which cannot be given without the third.
    uint32_t kind = BitmapFill_Repeat;
    if (call.ArgCount >= 3)
    {
        const bool repeat = call.Arg(2)->ToBoolean(env);
        const bool smooth = call.ArgCount >= 4 && call.Arg(3)->ToBoolean(env);
        kind = smooth ? (repeat ? BitmapFill_RepeatSmooth : BitmapFill_ClipSmooth)
                      : (repeat ? BitmapFill_Repeat : BitmapFill_Clip);
    }
    if (DrawingContext* context = CommonStep(clip.GetPtr(), true))
        context->BeginBitmapFill(kind, image.GetPtr(), matrix);
}

void MovieClipEndFill(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return;
    if (DrawingContext* context = CommonStep(clip.GetPtr(), true)) context->EndFill();
}

void MovieClipLineStyle(CallRecord& call)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return;
    if (call.ArgCount == 0)
    {
        DrawingContext* context = clip->GetDrawingContext();
        // With no line style set there is nothing to clear, and returning here avoids breaking the
        // path.
        if (!context || context->HasNoLineStyle()) return;
        // The path drawn with the old style is committed before that style goes. Passing false
        // leaves an open fill open, so the shape can continue without a line.
        CommonStep(clip.GetPtr(), false);
        context->ClearLineStyle();
        return;
    }
    ScriptEnvironment* env = call.pEnv;
    const float width = float(NumberOf(*call.Arg(0), env));
    // A call with only a width draws an opaque black line. Arguments are converted in order, each
    // only when it was given.
    uint32_t rgb = 0, alpha = 255, scaling = 0, caps = 0, joints = 0;
    bool hinting = false;
    float miter = 3.0f;
    if (call.ArgCount >= 2) rgb = ColorBits(*call.Arg(1), env);
    if (call.ArgCount >= 3) alpha = AlphaByte(*call.Arg(2), env);
    if (call.ArgCount >= 4) hinting = call.Arg(3)->ToBoolean(env);
    if (call.ArgCount >= 5) scaling = ScaleBits(call.Arg(4)->ToString(env));
    if (call.ArgCount >= 6)
    {
        const ASString text = call.Arg(5)->ToString(env);
        caps = TextIs(text, "none") ? Caps_None : TextIs(text, "square") ? Caps_Square : 0;
    }
    if (call.ArgCount >= 7)
    {
        const ASString text = call.Arg(6)->ToString(env);
        joints = TextIs(text, "miter") ? Joints_Miter : TextIs(text, "bevel") ? Joints_Bevel : 0;
    }
    if (call.ArgCount >= 8)
    {
        miter = float(NumberOf(*call.Arg(7), env));
        // Keeps the limit between 1 and 255: 0 gives 1, 300 gives 255, and NaN fails the first
        // comparison and gives 255.
        miter = miter < 255.0f ? miter : 255.0f;
        miter = miter > 1.0f ? miter : 1.0f;
    }
    if (DrawingContext* context = clip->GetDrawingContext())
        context->SetLineStyle(width * Twips, (alpha << 24) | rgb, hinting, scaling, caps, joints, miter);
}

void MovieClipMoveTo(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip || call.ArgCount < 2) return;
    const Value* const args[2] = {call.Arg(0), call.Arg(1)};
    const Ptr<Sprite> held = HoldIfScripted(args, clip);
    // Both coordinates are converted before the context is fetched, so a script run by a
    // conversion cannot leave a stale context pointer behind.
    const float x = TwipsOf(args[0], call.pEnv), y = TwipsOf(args[1], call.pEnv);
    // Passing false keeps the open fill, so the contour that starts here belongs to the same fill
    // as the one before.
    DrawingContext* context = CommonStep(clip, false);
    if (!context) return;
    context->MoveTo(x, y);
    clip->ClearTimelineControlFlags();
}

void MovieClipLineTo(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip || call.ArgCount < 2) return;
    const Value* const args[2] = {call.Arg(0), call.Arg(1)};
    const Ptr<Sprite> held = HoldIfScripted(args, clip);
    const float x = TwipsOf(args[0], call.pEnv), y = TwipsOf(args[1], call.pEnv);
    DrawingContext* context = clip->GetDrawingContext();
    if (!context) return;
    // The path is not committed first: the line extends the current one.
    context->LineTo(x, y);
    clip->ClearTimelineControlFlags();
}

void MovieClipCurveTo(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip || call.ArgCount < 4) return;
    const Value* const args[4] = {call.Arg(0), call.Arg(1), call.Arg(2), call.Arg(3)};
    const Ptr<Sprite> held = HoldIfScripted(args, clip);
    ScriptEnvironment* env = call.pEnv;
    // The control point comes first and the curve's end point second, both in twips.
    const float cx = TwipsOf(args[0], env), cy = TwipsOf(args[1], env);
    const float ax = TwipsOf(args[2], env), ay = TwipsOf(args[3], env);
    DrawingContext* context = clip->GetDrawingContext();
    if (!context) return;
    context->CurveTo(cx, cy, ax, ay);
    clip->ClearTimelineControlFlags();
}

} // namespace Lodestone::Fx::AS2

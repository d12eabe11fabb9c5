// The flash.filters classes on a machine of the class library: defaults, the unit conversions both
// ways with the renderer filter's fields behind them, construction from arguments (counts, order,
// failures), clone, the gradient records, the colour matrix, the displacement map's plain members,
// the constant and placeholder classes, hostile values, and accessors that allocate nothing.
#include "tests/fx/as3/classes/ClassesFixture.h"
#include "tests/kernel/CountingHeap.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/filters/FilterClasses.h"
#include "fx/as3/classes/flash/filters/FilterConversions.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/SparseArray.h"
#include "render/Filters.h"
#include "render/Gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Filters = Lodestone::Fx::AS3::Classes::Filters;
using LsTest::Bool;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;
using LsTest::UInt;
using P = Render::FilterParams;

namespace
{

// NaN has a second job here: Num answers it for a value that fails to convert. NaN equals nothing,
// itself included, so such a value can't pass an EXPECT_EQ by accident, and tests that expect NaN
// have to ask std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A conversion that raises, and one that counts its calls.
int ConversionCalls = 0;
void ThrowingConversion(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // Counted before the raise, so ConversionCalls covers both thunks. A test that puts this one
    // ahead of the counting one in an array can tell from a total of 1 that the second was never
    // reached.
    ++ConversionCalls;
    vm.ThrowTypeError(FormatErrorText(1034, vm));
}
void CountingConversion(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    ++ConversionCalls;
    // A plain number, so the conversion succeeds and the caller carries on. The tests place this
    // thunk at positions whose result is not stored, which leaves the call count as the evidence.
    result.SetNumber(7);
}
// Both infos live at namespace scope because ThunkValue stores their address. A local ThunkInfo
// would leave the script value with a dangling pointer once its block ended.
constinit const ThunkInfo ThrowingInfo = {ThrowingConversion,     nullptr, "valueOf", nullptr,
                                          Classes::RestMethod(0), nullptr};
constinit const ThunkInfo CountingInfo = {CountingConversion,     nullptr, "valueOf", nullptr,
                                          Classes::RestMethod(0), nullptr};

// Builds a function value by hand: the kind is set through the flags and the payload points at the
// caller's ThunkInfo. Nothing is copied, so the info must outlive the returned value and whatever
// object it is stored in.
Value ThunkValue(const ThunkInfo& thunk)
{
    Value v;
    v.SetFlags(Value::kThunk);
    v.GetPayload().W0.pThunk = &thunk;
    return v;
}

// The helpers look at a filter from two sides. New, Get, Set and Call go through the script class
// by property name, while RenderOf and Params reach the renderer filter that the script object
// holds. Most tests write on the script side, then check the renderer field and the value the
// getter answers. Errors stay pending on the VM until Take reads and clears them, so a step that
// may raise is followed by Take before the next one is judged.
class FilterClasses : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        ClassesFixture::SetUp();
        // The counter is a global shared by the tests in this process. Without the reset, a test
        // would start from the calls of the one before it, and checks such as "exactly 1" would
        // depend on the run order.
        ConversionCalls = 0;
    }

    // Resolves the short name under flash.filters in the user domain. An unknown name is recorded
    // as a failure but does not stop the test, and null is returned. New checks for that null; the
    // tests that chain a call onto the result rely on the name being right.
    Class* ClassOf(const char* name)
    {
        const std::string qualified = std::string("flash.filters.") + name;
        Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateString(qualified.c_str()),
                                             *Vm().GetUserAppDomain());
        EXPECT_NE(c, nullptr) << qualified;
        return c;
    }
    // new flash.filters.<name>(args); the error, if any, stays pending.
    Value New(const char* name, std::vector<Value> args = {})
    {
        Value made;
        // Construct gets a pointer into the vector, so the arguments live in this by-value
        // parameter until the call returns. A class that was not found leaves the result as the
        // default Value.
        if (Class* c = ClassOf(name)) c->Construct(made, unsigned(args.size()), args.data(), true);
        return made;
    }
    // A property that can't be read is a non-fatal failure naming the property, and the untouched
    // Value comes back. A value that is no object skips the read without a failure, so the
    // caller's own comparison has to catch it.
    Value Get(const Value& object, const char* name)
    {
        Value v;
        if (Object* o = Classes::ObjectOf(object))
        {
            EXPECT_TRUE(o->GetProperty(M->Name(name), v)) << name;
        }
        return v;
    }
    void Set(const Value& object, const char* name, const Value& v)
    {
        // The result is dropped on purpose: several tests assign values whose conversion raises,
        // and they check the pending error with Take afterwards. An assignment that is refused
        // therefore shows up in the later read or in Take, not here.
        if (Object* o = Classes::ObjectOf(object)) (void)o->SetProperty(M->Name(name), v);
    }
    // Answers NaN when the conversion fails, so a failed read can't be mistaken for a real 0,
    // which is a common expected value in these tests.
    double Num(const Value& v)
    {
        double d = NaN;
        return v.ToNumber(d) ? d : NaN;
    }
    std::string Show(const Value& v)
    {
        // Undefined and null are answered before the VM's own conversion, which keeps the two
        // apart in the expected texts: an unset gradient array shows as "null", a placeholder's
        // property as "undefined".
        if (v.IsUndefined()) return "undefined";
        if (v.IsNull()) return "null";
        return Vm().ValueToString(v).ToCStr();
    }
    // "Class id" of the error a step left pending (cleared), or "".
    std::string Take()
    {
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        return e.Pending ? e.ClassName + " " + std::to_string(e.Id) : "";
    }
    Value Array(const std::vector<Value>& elements)
    {
        Value a;
        EXPECT_TRUE(Vm().MakeArray(a));
        for (const Value& e : elements)
            EXPECT_TRUE(Vm().PushToArray(*Classes::ObjectOf(a), e));
        return a;
    }
    Value Numbers(const std::vector<double>& values)
    {
        std::vector<Value> elements;
        for (double v : values)
            elements.push_back(Number(v));
        return Array(elements);
    }
    // Reaches the element storage directly, past the script's property access. The value must be
    // an Array, since the result of AsArray is dereferenced unchecked. Tests use it to build
    // sparse arrays and to change an array that a filter already holds without the filter's
    // setters running.
    SparseArray& Storage(const Value& array) { return Classes::AsArray(array)->GetStorage(); }
    // An object whose valueOf and toString are the thunk.
    Value ObjectWith(const ThunkInfo& valueOf)
    {
        // Both valueOf and toString lead to the same thunk, so a conversion meets it whether it
        // asks for a number or a text first.
        SPtr<Object> o = Vm().MakeObject();
        o->AddDynamicValue(M->Str("valueOf"), ThunkValue(valueOf), 0);
        o->AddDynamicValue(M->Str("toString"), ThunkValue(valueOf), 0);
        return Value::ConstructObject(o.GetPtr());
    }
    static Render::Filter* RenderOf(const Value& v)
    {
        // A cast across to the holder interface, which gives null both for a value that is no
        // filter object and for one whose class has no holder. A holder without a renderer filter
        // answers null as well, so a null result does not tell these cases apart.
        auto* holder = dynamic_cast<RenderFilterHolder*>(Classes::ObjectOf(v));
        return holder ? holder->GetRenderFilter() : nullptr;
    }
    // The cast is unchecked, so the value must own a ParamsFilter. That fits the blur, shadow,
    // glow, bevel and gradient classes; the colour matrix and displacement map tests cast RenderOf
    // to their own renderer types instead.
    static Render::ParamsFilter& Params(const Value& v)
    {
        return *static_cast<Render::ParamsFilter*>(RenderOf(v));
    }
    std::vector<double> MatrixOf(const Value& filter)
    {
        // Reads through the script getter, so the result is in script order and script units, not
        // the renderer's layout. The getter builds a fresh Array per read, and the vector taken
        // from it does not change with later assignments.
        const Value m = Get(filter, "matrix");
        std::vector<double> out;
        for (uint64_t i = 0; i < Storage(m).GetLength(); ++i)
            out.push_back(Num(Storage(m).At(i)));
        return out;
    }
};

// Four rows of five: four multipliers and an offset per row. The ones sit at 0, 6, 12 and 18, a
// step of six, because each row is one longer than the matrix is high.
const std::vector<double> Identity = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};

TEST_F(FilterClasses, ConstantClassesReadTheirValues)
{
    const struct
    {
        const char *Class, *Name, *Text;
    } cases[] = {{"BitmapFilterQuality", "HIGH", "3"},
                 {"BitmapFilterQuality", "LOW", "1"},
                 {"BitmapFilterQuality", "MEDIUM", "2"},
                 {"BitmapFilterType", "FULL", "full"},
                 {"BitmapFilterType", "INNER", "inner"},
                 {"BitmapFilterType", "OUTER", "outer"},
                 {"DisplacementMapFilterMode", "CLAMP", "clamp"},
                 {"DisplacementMapFilterMode", "COLOR", "color"},
                 {"DisplacementMapFilterMode", "IGNORE", "ignore"},
                 {"DisplacementMapFilterMode", "WRAP", "wrap"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.Class) + "." + c.Name);
        // The constants are static, so they are read from the class object itself, wrapped as a
        // Value, and no instance is made.
        const Value value = Get(Value::ConstructObject(ClassOf(c.Class)), c.Name);
        EXPECT_EQ(Show(value), c.Text);
        // Show turns the number 3 and the text "3" into the same string, so the kind needs its own
        // check: the quality constants must not be strings, the others must be. The std::string
        // makes this a comparison of text, not of two char pointers.
        EXPECT_EQ(value.IsString(), c.Class != std::string("BitmapFilterQuality"));
    }
}

// Reads each default as a script would, as text. Colours therefore appear in decimal: 16711680 is
// 0xFF0000 and 16777215 is 0xFFFFFF.
TEST_F(FilterClasses, NewObjectsReadTheClassDefaults)
{
    const struct
    {
        const char* Class;
        std::vector<std::pair<const char*, const char*>> Reads;
    } cases[] = {
        {"BlurFilter", {{"blurX", "4"}, {"blurY", "4"}, {"quality", "1"}}},
        {"DropShadowFilter",
         {{"distance", "4"},
          {"color", "0"},
          {"alpha", "1"},
          {"blurX", "4"},
          {"blurY", "4"},
          {"strength", "1"},
          {"quality", "1"},
          {"inner", "false"},
          {"knockout", "false"},
          {"hideObject", "false"}}},
        {"GlowFilter",
         {{"color", "16711680"},
          {"alpha", "1"},
          {"blurX", "6"},
          {"blurY", "6"},
          {"strength", "2"},
          {"quality", "1"},
          {"inner", "false"},
          {"knockout", "false"}}},
        {"BevelFilter",
         {{"distance", "4"},
          {"highlightColor", "16777215"},
          {"highlightAlpha", "1"},
          {"shadowColor", "0"},
          {"shadowAlpha", "1"},
          {"blurX", "4"},
          {"blurY", "4"},
          {"strength", "1"},
          {"quality", "1"},
          {"type", "inner"},
          {"knockout", "false"}}},
        {"GradientGlowFilter",
         {{"distance", "4"},
          {"colors", "null"},
          {"alphas", "null"},
          {"ratios", "null"},
          {"blurX", "4"},
          {"blurY", "4"},
          {"strength", "1"},
          {"quality", "1"},
          {"type", "inner"},
          {"knockout", "false"}}},
        {"GradientBevelFilter", {{"distance", "4"}, {"colors", "null"}, {"type", "inner"}, {"quality", "1"}}},
        {"DisplacementMapFilter",
         {{"mapBitmap", "null"},
          {"componentX", "0"},
          {"componentY", "0"},
          {"scaleX", "0"},
          {"scaleY", "0"},
          {"mode", "wrap"},
          {"color", "0"},
          {"alpha", "0"}}},
    };
    for (const auto& c : cases)
    {
        const Value f = New(c.Class);
        ASSERT_EQ(Take(), "") << c.Class;
        for (const auto& [name, text] : c.Reads)
            EXPECT_EQ(Show(Get(f, name)), text) << c.Class << "." << name;
        if (c.Class != std::string("BlurFilter") && c.Class != std::string("GlowFilter") &&
            c.Class != std::string("DisplacementMapFilter"))
        {
            // The angle is left out of the text table because it is kept as single-precision
            // radians. Turning 45 degrees into radians and back may miss 45 by a tiny amount,
            // which an exact text would reject.
            EXPECT_NEAR(Num(Get(f, "angle")), 45, 1e-5) << c.Class;
        }
    }
    EXPECT_EQ(MatrixOf(New("ColorMatrixFilter")), Identity);
    const Value point = Get(New("DisplacementMapFilter"), "mapPoint");
    EXPECT_EQ(Num(Get(point, "x")), 0);
    EXPECT_EQ(Num(Get(point, "y")), 0);
}

TEST_F(FilterClasses, RendererFiltersBehindNewObjects)
{
    // Bevels hold the opposite direction to the other filters: a script angle of 45 is stored as
    // 45 + 180 = 225 degrees. That is why the bevel rows use Angle225 although their angle
    // property reads 45.
    const float Angle45 = 0.7853982f, Angle225 = float(225.0 * Filters::Pi / 180.0);
    // Lengths reach the renderer multiplied by 20: the default blur of 4 becomes 80 and the glow's
    // 6 becomes 120. Mode starts with a small number per filter class, 0 to 5 in these rows, with
    // the flag bits added to it. For the plain bevel, Colors[0] is the shadow and Colors[1] the
    // highlight.
    const struct
    {
        const char* Class;
        uint32_t Type, Mode;
        float Blur, Distance, Angle, Strength;
        uint32_t Colors[2];
    } cases[] = {
        {"BlurFilter", Render::Filter_Blur, 0, 80, 0, 0, 1, {0xFF000000u, 0}},
        {"DropShadowFilter", Render::Filter_DropShadow, 1, 80, 80, Angle45, 1, {0xFF000000u, 0}},
        {"GlowFilter", Render::Filter_Glow, 2, 120, 0, 0, 2, {0xFFFF0000u, 0}},
        {"BevelFilter",
         Render::Filter_Bevel,
         3 | P::Mode_Inner,
         80,
         80,
         Angle225,
         1,
         {0xFF000000u, 0xFFFFFFFFu}},
        {"GradientGlowFilter",
         Render::Filter_GradientGlow,
         4 | P::Mode_Inner,
         80,
         80,
         Angle45,
         1,
         {0xFF000000u, 0}},
        {"GradientBevelFilter",
         Render::Filter_GradientBevel,
         5 | P::Mode_Inner,
         80,
         80,
         Angle225,
         1,
         {0xFF000000u, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Class);
        const Value f = New(c.Class);
        ASSERT_NE(RenderOf(f), nullptr);
        const Render::ParamsFilter& r = Params(f);
        EXPECT_EQ(r.Type, c.Type);
        EXPECT_EQ(r.Params.Mode, c.Mode);
        EXPECT_EQ(r.Params.Passes, 1u);
        EXPECT_EQ(r.Params.BlurX, c.Blur);
        EXPECT_EQ(r.Params.BlurY, c.Blur);
        EXPECT_EQ(r.Distance, c.Distance);
        EXPECT_FLOAT_EQ(r.Angle, c.Angle);
        // The offset is the polar form of angle and distance, held ready beside them. For the
        // shadow, cos(45 degrees) * 80 is about 56.57. Blur and glow have distance 0, so both
        // offsets are 0.
        EXPECT_FLOAT_EQ(r.Params.OffsetX, std::cos(c.Angle) * c.Distance);
        EXPECT_FLOAT_EQ(r.Params.OffsetY, std::sin(c.Angle) * c.Distance);
        EXPECT_EQ(r.Params.Strength, c.Strength);
        EXPECT_EQ(r.Params.Colors[0].ToColor32(), c.Colors[0]);
        EXPECT_EQ(r.Params.Colors[1].ToColor32(), c.Colors[1]);
        // Holds for the gradient classes too: with no colours and alphas assigned they own no
        // gradient data.
        EXPECT_EQ(r.Params.Gradient.GetPtr(), nullptr);
    }
    // The script constructor sets both channels to 0 over the native 1.
    const Value mapFilter = New("DisplacementMapFilter");
    auto* map = static_cast<Render::DisplacementMapFilter*>(RenderOf(mapFilter));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Type, uint32_t(Render::Filter_DisplacementMap));
    EXPECT_EQ(map->ComponentX, 0);
    EXPECT_EQ(map->Mode, 0);
    EXPECT_EQ(map->MapImage.GetPtr(), nullptr);
    const Value matrix = New("ColorMatrixFilter");
    EXPECT_EQ(RenderOf(matrix)->Type, uint32_t(Render::Filter_ColorMatrix));
    // The base class and the placeholders own none.
    for (const char* name : {"BitmapFilter", "ConvolutionFilter", "ShaderFilter"})
    {
        const Value f = New(name);
        EXPECT_EQ(Take(), "") << name;
        EXPECT_NE(Classes::ObjectOf(f), nullptr) << name;
        EXPECT_EQ(RenderOf(f), nullptr) << name;
    }
}

// Three rules meet here. Blur sizes are scaled by 20 with negatives cut to 0, strength passes
// through unscaled and unlimited, and NaN survives the trip. So 2.5 becomes 50 in the renderer and
// reads 2.5 again, while a blur of -3 reads 0.
TEST_F(FilterClasses, SharedConversionsBothWays)
{
    // One property on each class that has it, written then read, with the renderer field after.
    const struct
    {
        const char* Class;
        const char* Name;
        Value Written;
        const char* Read;
        float Field; // the renderer value, or NaN to skip
        float Render::FilterParams::*Member;
    } numeric[] = {
        {"BlurFilter", "blurX", Number(-3), "0", 0, &P::BlurX},
        {"GlowFilter", "blurY", Number(2.5), "2.5", 50, &P::BlurY},
        {"BevelFilter", "blurX", Number(NaN), "NaN", NaN, &P::BlurX},
        {"DropShadowFilter", "strength", Number(300), "300", 300, &P::Strength},
        {"GradientGlowFilter", "strength", Number(-1), "-1", -1, &P::Strength},
    };
    for (const auto& c : numeric)
    {
        SCOPED_TRACE(std::string(c.Class) + "." + c.Name);
        const Value f = New(c.Class);
        Set(f, c.Name, c.Written);
        EXPECT_EQ(Show(Get(f, c.Name)), c.Read);
        // The table names the field by a pointer to member, so one loop can check a different
        // renderer field per row.
        const float field = Params(f).Params.*c.Member;
        // A row with NaN as its Field still checks something: the renderer field must be NaN as
        // well. It needs its own branch because NaN compares unequal to itself.
        if (std::isnan(c.Field))
            EXPECT_TRUE(std::isnan(field));
        else
            EXPECT_EQ(field, c.Field);
    }
    // Whatever lies outside 0 to 15 becomes 15, negatives included, so -1 does not become 0. The
    // 65536 row separates this setter from the blur constructor, which cuts to 16 bits first and
    // gets 0 from the same number.
    const struct
    {
        int32_t Written;
        uint32_t Passes;
    } qualities[] = {{-1, 15}, {20, 15}, {3, 3}, {0, 0}, {65536, 15}, {INT32_MIN, 15}};
    for (const char* cls :
         {"BlurFilter", "DropShadowFilter", "GlowFilter", "BevelFilter", "GradientBevelFilter"})
        for (const auto& q : qualities)
        {
            const Value f = New(cls);
            Set(f, "quality", Int(q.Written));
            EXPECT_EQ(Params(f).Params.Passes, q.Passes) << cls << " " << q.Written;
            EXPECT_EQ(Num(Get(f, "quality")), double(q.Passes)) << cls;
        }
    // Alphas wrap modulo 256 without a clamp; values that have no 64-bit truncation give 0.
    const struct
    {
        // The byte is the value times 255, truncated, then taken modulo 256. 0.5 gives 127.5 and
        // so 127; 2 gives 510, and 510 - 256 is 254; -0.5 gives -127, which wraps to 129;
        // 12345.6789 gives 3148148, whose low byte is 0x74.
        double Written;
        uint8_t Byte;
    } alphas[] = {{1, 255}, {0, 0},    {0.5, 127}, {2, 254},    {-0.5, 129},       {NaN, 0},
                  {Inf, 0}, {-Inf, 0}, {1e300, 0}, {-1e300, 0}, {12345.6789, 0x74}};
    for (const auto& a : alphas)
    {
        SCOPED_TRACE(a.Written);
        const Value shadow = New("DropShadowFilter"), bevel = New("BevelFilter");
        Set(shadow, "alpha", Number(a.Written));
        Set(bevel, "highlightAlpha", Number(a.Written));
        EXPECT_EQ(Params(shadow).Params.Colors[0].GetAlpha(), a.Byte);
        EXPECT_EQ(Params(bevel).Params.Colors[1].GetAlpha(), a.Byte);
        EXPECT_EQ(Params(bevel).Params.Colors[0].GetAlpha(), 255); // the shadow's own alpha stays
        // The getter answers from the stored byte, not from the number that was written, so 0.5
        // reads back as 127 / 255, about 0.498.
        EXPECT_EQ(Num(Get(shadow, "alpha")), a.Byte / 255.0);
        EXPECT_EQ(Num(Get(shadow, "color")), 0); // alpha leaves the colour
    }
    // A colour's top byte is ignored and the alpha stays; the colour leaves the alpha.
    const Value glow = New("GlowFilter");
    // Alpha is set first so that the colour assignment has something to preserve. 0.5 leaves 0x7F
    // on top, and 0x12345678 then replaces the lower three bytes while its own 0x12 is dropped.
    Set(glow, "alpha", Number(0.5));
    Set(glow, "color", UInt(0x12345678));
    EXPECT_EQ(Params(glow).Params.Colors[0].ToColor32(), 0x7F345678u);
    EXPECT_EQ(Num(Get(glow, "color")), double(0x345678));
    const Value bevel = New("BevelFilter");
    Set(bevel, "shadowColor", UInt(0xFF00FF00));
    EXPECT_EQ(Params(bevel).Params.Colors[0].ToColor32(), 0xFF00FF00u);
    EXPECT_EQ(Params(bevel).Params.Colors[1].ToColor32(), 0xFFFFFFFFu);
}

// The type property is two flag bits behind a text. The match is exact and case-sensitive, and a
// text that is neither "inner" nor "outer" means full, so "Inner" and the empty text read back as
// "full".
TEST_F(FilterClasses, FlagsAndTypeTexts)
{
    const struct
    {
        const char* Written;
        uint32_t Flags;
        const char* Read;
    } types[] = {{"inner", P::Mode_Inner, "inner"},   {"outer", 0, "outer"},
                 {"full", P::Mode_FullBevel, "full"}, {"Inner", P::Mode_FullBevel, "full"},
                 {"", P::Mode_FullBevel, "full"},     {"inner ", P::Mode_FullBevel, "full"}};
    for (const char* cls : {"BevelFilter", "GradientGlowFilter", "GradientBevelFilter"})
        for (const auto& t : types)
        {
            const Value f = New(cls);
            // Knockout shares the Mode field with the type. Setting it first shows that a change
            // of type replaces its own bits and leaves the rest, and "outer" also has to clear the
            // inner bit these classes start with. The filter number is masked off, as it differs
            // by class.
            Set(f, "knockout", Bool(true));
            Set(f, "type", Str(t.Written));
            EXPECT_EQ(Params(f).Params.Mode & ~uint32_t(P::Mode_TypeMask), t.Flags | P::Mode_Knockout)
                << cls << " " << t.Written;
            EXPECT_EQ(Show(Get(f, "type")), t.Read) << cls << " " << t.Written;
        }
    const struct
    {
        const char *Class, *Name;
        uint32_t Flag;
    } flags[] = {{"DropShadowFilter", "inner", P::Mode_Inner},
                 {"DropShadowFilter", "knockout", P::Mode_Knockout},
                 {"DropShadowFilter", "hideObject", P::Mode_HideObject},
                 {"GlowFilter", "inner", P::Mode_Inner},
                 {"GlowFilter", "knockout", P::Mode_Knockout},
                 {"BevelFilter", "knockout", P::Mode_Knockout}};
    for (const auto& c : flags)
    {
        const Value f = New(c.Class);
        // Captured per object because a bevel starts with its inner flag set. Comparing against
        // this value proves that switching one flag leaves the filter number and the other flags
        // as they were.
        const uint32_t before = Params(f).Params.Mode;
        Set(f, c.Name, Bool(true));
        EXPECT_EQ(Params(f).Params.Mode, before | c.Flag) << c.Class << "." << c.Name;
        EXPECT_EQ(Show(Get(f, c.Name)), "true");
        Set(f, c.Name, Bool(false));
        EXPECT_EQ(Params(f).Params.Mode, before & ~c.Flag) << c.Class << "." << c.Name;
    }
}

TEST_F(FilterClasses, DistanceAndAngleKeepTheOffsetInStep)
{
    const Value shadow = New("DropShadowFilter");
    // Unlike a blur size, a distance may be negative: -4 is stored as -80 and the offset points
    // the opposite way.
    Set(shadow, "distance", Number(-4));
    EXPECT_EQ(Num(Get(shadow, "distance")), -4);
    EXPECT_EQ(Params(shadow).Distance, -80.0f);
    EXPECT_FLOAT_EQ(Params(shadow).Params.OffsetX, std::cos(0.7853982f) * -80.0f);
    Set(shadow, "distance", Number(4));
    // 405 is 360 + 45, so the offset must equal that of 45 degrees although the angle still reads
    // 405. The tolerance covers the single-precision radians, which differ slightly between the
    // two angles.
    Set(shadow, "angle", Number(405));
    EXPECT_NEAR(Num(Get(shadow, "angle")), 405, 1e-4); // no reduction to 0-360
    EXPECT_NEAR(Params(shadow).Params.OffsetX, std::cos(0.7853982f) * 80.0f, 1e-4);
    EXPECT_NEAR(Params(shadow).Params.OffsetY, std::sin(0.7853982f) * 80.0f, 1e-4);

    // Bevels store the shadow's direction: the light's angle turned by 180 degrees.
    for (const char* cls : {"BevelFilter", "GradientBevelFilter"})
    {
        const Value bevel = New(cls);
        Set(bevel, "angle", Number(0));
        EXPECT_FLOAT_EQ(Params(bevel).Angle, float(Filters::Pi)) << cls;
        EXPECT_NEAR(Num(Get(bevel, "angle")), 0, 1e-5) << cls;
        // -180 turned by 180 is exactly 0, so the stored angle can be compared without tolerance
        // and the offset lies wholly on x: cos(0) * 80 = 80.
        Set(bevel, "angle", Number(-180));
        EXPECT_EQ(Params(bevel).Angle, 0.0f) << cls;
        EXPECT_NEAR(Params(bevel).Params.OffsetX, 80.0f, 1e-4) << cls;
    }
    // The gradient glow stores its angle as given, without the bevels' half turn: 90 degrees
    // becomes pi / 2, and the whole distance of 80 goes to y.
    const Value glow = New("GradientGlowFilter");
    Set(glow, "angle", Number(90));
    EXPECT_FLOAT_EQ(Params(glow).Angle, float(Filters::Pi / 2));
    EXPECT_NEAR(Params(glow).Params.OffsetY, 80.0f, 1e-4);
}

TEST_F(FilterClasses, ConstructorArgumentCounts)
{
    const struct
    {
        const char* Class;
        unsigned Max;
    } cases[] = {{"BlurFilter", 3},       {"DropShadowFilter", 11},   {"GlowFilter", 8},
                 {"BevelFilter", 12},     {"GradientGlowFilter", 11}, {"GradientBevelFilter", 11},
                 {"ColorMatrixFilter", 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Class);
        // One null more than the class takes. The first call leaves the last one off and must
        // pass, which also shows that null is accepted in each position; the second hands over the
        // whole list and must fail on the count alone.
        std::vector<Value> args(c.Max + 1, Null());
        (void)New(c.Class, std::vector<Value>(args.begin(), args.end() - 1));
        EXPECT_EQ(Take(), "");
        (void)New(c.Class, args);
        EXPECT_EQ(Take(), "ArgumentError 1063");
    }
    // No limit for the displacement map: the tenth argument is ignored.
    std::vector<Value> ten = {Null(),    Null(),       UInt(1),    UInt(2),   Number(3),
                              Number(4), Str("clamp"), UInt(0xFF), Number(1), Str("ignored")};
    const Value map = New("DisplacementMapFilter", ten);
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(Show(Get(map, "mode")), "clamp");
    EXPECT_EQ(Show(Get(map, "componentY")), "2");
}

TEST_F(FilterClasses, ConstructorsApplyTheirArgumentsInOrder)
{
    // Each argument meets the same conversion as its setter: distance 10 becomes 200, the blur of
    // -1 becomes 0, quality 20 becomes 15. The colour's 0xFF top byte is ignored, so the alpha of
    // 0.5 decides the 0x7F.
    const Value shadow =
        New("DropShadowFilter", {Number(10), Number(90), UInt(0xFF123456), Number(0.5), Number(-1), Number(2),
                                 Number(3), Int(20), Bool(true), Bool(false), Bool(true)});
    ASSERT_EQ(Take(), "");
    const Render::ParamsFilter& s = Params(shadow);
    EXPECT_EQ(s.Distance, 200.0f);
    EXPECT_NEAR(s.Params.OffsetX, 0, 1e-3);
    EXPECT_NEAR(s.Params.OffsetY, 200, 1e-3); // the offset follows the angle set after the distance
    EXPECT_EQ(s.Params.Colors[0].ToColor32(), 0x7F123456u);
    EXPECT_EQ(s.Params.BlurX, 0.0f);
    EXPECT_EQ(s.Params.BlurY, 40.0f);
    EXPECT_EQ(s.Params.Strength, 3.0f);
    EXPECT_EQ(s.Params.Passes, 15u);
    EXPECT_EQ(s.Params.Mode, 1u | P::Mode_Inner | P::Mode_HideObject);

    // The arguments name the highlight before the shadow, but the renderer keeps the shadow in
    // Colors[0] and the highlight in Colors[1]. An alpha of 0.2 gives 51, which is 0x33. "outer"
    // removes the default inner flag, so knockout is the one flag left beside the filter number 3.
    const Value bevel =
        New("BevelFilter", {Number(1), Number(15.5), UInt(0xABCDEF), Number(0.5), UInt(0xFEDCBA), Number(0.2),
                            Number(3), Number(5), Number(2), Int(1), Str("outer"), Bool(true)});
    ASSERT_EQ(Take(), "");
    const Render::ParamsFilter& b = Params(bevel);
    EXPECT_EQ(b.Params.Colors[1].ToColor32(), 0x7FABCDEFu);
    EXPECT_EQ(b.Params.Colors[0].ToColor32(), 0x33FEDCBAu);
    EXPECT_EQ(b.Params.Mode, 3u | P::Mode_Knockout);
    EXPECT_NEAR(Num(Get(bevel, "angle")), 15.5, 1e-5);

    // The blur constructor alone reads the quality's low 16 bits, signed.
    const struct
    {
        // 65536 has low bits of 0 and gives 0 passes. 65535 reads as -1, which the limit turns
        // into 15, and 65539 is 65536 + 3 and gives 3.
        int32_t Quality;
        uint32_t Passes;
    } blurs[] = {{65536, 0}, {65535, 15}, {65539, 3}, {-1, 15}, {2, 2}};
    for (const auto& q : blurs)
    {
        const Value blur = New("BlurFilter", {Number(1), Number(2), Int(q.Quality)});
        EXPECT_EQ(Params(blur).Params.Passes, q.Passes) << q.Quality;
    }
    const Value glow = New("GlowFilter", {UInt(0x00FF00), Number(0.25), Number(1), Number(2), Number(3),
                                          Int(2), Bool(false), Bool(true)});
    EXPECT_EQ(Params(glow).Params.Colors[0].ToColor32(), 0x3F00FF00u);
    EXPECT_EQ(Params(glow).Params.Mode, 2u | P::Mode_Knockout);
}

// The constructors convert their numbers and texts before they store the first one. A raise at a
// late position, such as the blur's third argument, must therefore leave the earlier, already
// converted arguments unapplied as well.
TEST_F(FilterClasses, AThrowingArgumentLeavesEveryDefault)
{
    const struct
    {
        const char* Class;
        unsigned Position, Count;
    } cases[] = {{"BlurFilter", 2, 3},           {"DropShadowFilter", 3, 11},
                 {"GlowFilter", 4, 8},           {"BevelFilter", 9, 12},
                 {"GradientGlowFilter", 1, 11},  {"GradientBevelFilter", 9, 11},
                 {"DisplacementMapFilter", 8, 9}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Class);
        std::vector<Value> args(c.Count, Number(2));
        // These positions demand a given class or null. The filler number 2 would raise an error
        // of its own there, before or instead of the one this test plants.
        if (c.Class == std::string("DisplacementMapFilter")) args[0] = args[1] = Null();
        if (c.Class == std::string("GradientGlowFilter") || c.Class == std::string("GradientBevelFilter"))
            args[2] = args[3] = args[4] = Null();
        args[c.Position] = ObjectWith(ThrowingInfo);
        (void)New(c.Class, args);
        EXPECT_EQ(Take(), "TypeError 1034");
        // The steps of construction on an object of our own: nothing of the arguments is applied,
        // so it keeps what its native constructor gave it.
        Value v, bare;
        ClassOf(c.Class)->GetClassTraits().GetInstanceTraits().MakeObject(v);
        Classes::ObjectOf(v)->AS3Constructor(unsigned(args.size()), args.data());
        EXPECT_EQ(Take(), "TypeError 1034");
        // A second object whose script constructor never ran. It supplies the expected values, so
        // the test does not have to repeat the native defaults.
        ClassOf(c.Class)->GetClassTraits().GetInstanceTraits().MakeObject(bare);
        if (c.Class == std::string("DisplacementMapFilter"))
        {
            auto* r = static_cast<Render::DisplacementMapFilter*>(RenderOf(v));
            // 1 is the native value. The script constructor would have made it 2 from these
            // arguments, or 0 without arguments, so 1 shows that it stored nothing.
            EXPECT_EQ(r->ComponentX, 1);
            EXPECT_EQ(r->ScaleX, 0.0f);
            continue;
        }
        const Render::ParamsFilter &got = Params(v), &native = Params(bare);
        EXPECT_EQ(got.Params.BlurX, native.Params.BlurX);
        EXPECT_EQ(got.Params.Passes, native.Params.Passes);
        EXPECT_EQ(got.Params.Strength, native.Params.Strength);
        EXPECT_EQ(got.Distance, native.Distance);
        EXPECT_EQ(got.Angle, native.Angle);
        EXPECT_EQ(got.Params.Colors[0].ToColor32(), native.Params.Colors[0].ToColor32());
        EXPECT_EQ(got.Params.Mode, native.Params.Mode);
    }
}

// A clone must be a new object of the same class with a renderer filter of its own, or a later
// change to one would show in the other. The values are read through the getters, so they pass
// through the unit conversions again on their way into the copy.
TEST_F(FilterClasses, ClonesMatchTheirSourcesWithinTheUnitRoundTrips)
{
    const Value shadow =
        New("DropShadowFilter", {Number(7.3), Number(-33), UInt(0x123456), Number(0.3), Number(2.25),
                                 Number(9.5), Number(1.5), Int(3), Bool(true), Bool(true), Bool(true)});
    const Value bevel =
        New("BevelFilter", {Number(-2), Number(100), UInt(0xABCDEF), Number(0.4), UInt(0x111111), Number(0.9),
                            Number(3), Number(5), Number(2), Int(2), Str("full"), Bool(true)});
    const Value glow = New("GlowFilter", {UInt(0xFF00FF), Number(0.6), Number(1), Number(2), Number(3),
                                          Int(4), Bool(true), Bool(false)});
    const Value blur = New("BlurFilter", {Number(3.3), Number(0.05), Int(7)});
    const Value gradient =
        New("GradientBevelFilter",
            {Number(5), Number(30), Numbers({0xFF0000, 0x0000FF}), Numbers({1, 0.5}), Numbers({0, 200}),
             Number(2), Number(3), Number(4), Int(5), Str("outer"), Bool(true)});
    const Value map =
        New("DisplacementMapFilter", {Null(), Null(), UInt(4), UInt(8), Number(1.5), Number(-2.5),
                                      Str("ignore"), UInt(0xABCDEF), Number(0.2)});
    ASSERT_EQ(Take(), "");
    const struct
    {
        Value Source;
        std::vector<const char*> Names;
    } cases[] = {
        {shadow,
         {"distance", "angle", "color", "alpha", "blurX", "blurY", "strength", "quality", "inner", "knockout",
          "hideObject"}},
        {bevel,
         {"distance", "angle", "highlightColor", "highlightAlpha", "shadowColor", "shadowAlpha", "blurX",
          "blurY", "strength", "quality", "type", "knockout"}},
        {glow, {"color", "alpha", "blurX", "blurY", "strength", "quality", "inner", "knockout"}},
        {blur, {"blurX", "blurY", "quality"}},
        {gradient,
         {"distance", "angle", "colors", "alphas", "ratios", "blurX", "blurY", "strength", "quality", "type",
          "knockout"}},
        {map, {"componentX", "componentY", "scaleX", "scaleY", "mode", "color", "alpha", "mapBitmap"}},
    };
    for (const auto& c : cases)
    {
        const Value copy = Call(c.Source, "clone", {}, false);
        ASSERT_EQ(Take(), "");
        ASSERT_NE(Classes::ObjectOf(copy), nullptr);
        EXPECT_NE(copy.GetObject(), c.Source.GetObject());
        EXPECT_EQ(&Classes::ObjectOf(copy)->GetTraits(), &Classes::ObjectOf(c.Source)->GetTraits());
        EXPECT_NE(RenderOf(copy), RenderOf(c.Source));
        for (const char* name : c.Names)
        {
            const Value a = Get(c.Source, name), b = Get(copy, name);
            SCOPED_TRACE(std::string(Classes::ObjectOf(copy)->GetTraits().GetName().ToCStr()) + "." + name);
            // Objects are compared by identity, texts and booleans exactly, and numbers with a
            // margin. The margin is relative above 1 and absolute below: an angle of 100 may
            // differ by 0.01, a blur of 0.05 by 0.0001.
            if (a.IsObject() || b.IsObject())
                EXPECT_EQ(a.GetObject(), b.GetObject()); // the gradient arrays are shared
            else if (a.IsString() || a.GetKind() == Value::kBoolean)
                EXPECT_EQ(Show(a), Show(b));
            else
                EXPECT_NEAR(Num(a), Num(b), 1e-4 * std::max(1.0, std::fabs(Num(a))));
        }
    }
    // The gradient was rebuilt from the shared arrays.
    const Value copy = Call(gradient, "clone", {}, false);
    // Fatal on purpose, because the next line dereferences the gradient. Equals compares the
    // contents, as the copy builds its own data from the arrays it shares with the source.
    ASSERT_NE(Params(copy).Params.Gradient.GetPtr(), nullptr);
    EXPECT_TRUE(Params(copy).Params.Gradient->Equals(*Params(gradient).Params.Gradient));
    // The base class only warns.
    EXPECT_EQ(Show(Call(New("BitmapFilter"), "clone", {}, false)), "null");
    EXPECT_EQ(Take(), "");
}

TEST_F(FilterClasses, ColorMatrixValues)
{
    const Value f = New("ColorMatrixFilter");
    // Five elements change the red row only.
    Set(f, "matrix", Numbers({2, 3, 4, 5, 255}));
    std::vector<double> expected = Identity;
    for (int i = 0; i < 5; ++i)
        expected[i] = std::vector<double>{2, 3, 4, 5, 255}[i];
    EXPECT_EQ(MatrixOf(f), expected);
    auto* r = static_cast<Render::ColorMatrixFilter*>(RenderOf(f));
    // The renderer keeps the 16 multipliers first and the four offsets after them. The script's
    // index 4, the red offset, therefore lands at 16 as 255 / 255 = 1, and green's own multiplier
    // moves from script index 6 to 5.
    EXPECT_EQ(r->Matrix[0], 2.0f);
    EXPECT_EQ(r->Matrix[3], 5.0f);
    EXPECT_EQ(r->Matrix[16], 1.0f); // offsets / 255
    EXPECT_EQ(r->Matrix[5], 1.0f);
    // Twenty-five: the first 20 stored, all 25 converted; a text converts as a number.
    std::vector<Value> many;
    for (int i = 0; i < 25; ++i)
        many.push_back(i == 24 ? ObjectWith(CountingInfo) : i == 1 ? Str("2") : Number(i == 4 ? 128 : 0.5));
    Set(f, "matrix", Array(many));
    // The counting object sits at index 24, past the 20 stored elements. One call shows that the
    // surplus is still converted, so its side effects and errors do take place.
    EXPECT_EQ(ConversionCalls, 1);
    const std::vector<double> got = MatrixOf(f);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got[1], 2);
    EXPECT_FLOAT_EQ(float(got[4]), 128.0f); // offsets go / 255 and back x 255 in single precision
    EXPECT_FLOAT_EQ(float(got[19]), 0.5f);
    // Each read is a new Array; changing it changes nothing.
    const Value a = Get(f, "matrix"), b = Get(f, "matrix");
    EXPECT_NE(a.GetObject(), b.GetObject());
    (void)Storage(a).Set(0, Number(99));
    EXPECT_EQ(MatrixOf(f)[0], 0.5);
    // Null changes nothing; a conversion that raises stops there, keeping what came before.
    Set(f, "matrix", Null());
    EXPECT_EQ(MatrixOf(f)[0], 0.5);
    // The elements are stored one by one as they are converted. The 9 at index 0 is kept, index 1
    // raises, and so index 1 keeps its earlier 2 and index 2 its earlier 0.5; the third 9 is not
    // applied.
    Set(f, "matrix", Array({Number(9), ObjectWith(ThrowingInfo), Number(9)}));
    EXPECT_EQ(Take(), "TypeError 1034");
    EXPECT_EQ(MatrixOf(f)[0], 9);
    EXPECT_EQ(MatrixOf(f)[1], 2);
    EXPECT_EQ(MatrixOf(f)[2], 0.5);
    // The constructor takes an Array and ignores anything else.
    EXPECT_EQ(MatrixOf(New("ColorMatrixFilter", {Numbers({3})}))[0], 3);
    // Here a wrong type is ignored without an error, while the gradient classes raise TypeError
    // 1034 for one in their array arguments.
    for (const Value& other : {Number(5), Null(), Str("1,2,3")})
    {
        EXPECT_EQ(MatrixOf(New("ColorMatrixFilter", {other})), Identity);
        EXPECT_EQ(Take(), "");
    }
}

TEST_F(FilterClasses, HugeSparseArraysCostWhatTheyStore)
{
    Value sparse = Array({});
    // The length is 2^32 - 1 with two elements stored. Code that walked it index by index would
    // take billions of steps, so consumers of such an array must go by what is stored once past
    // the part they need.
    ASSERT_TRUE(Storage(sparse).Resize(4294967295u));
    ASSERT_TRUE(Storage(sparse).Set(1, Number(3)));
    ASSERT_TRUE(Storage(sparse).Set(4000000000u, ObjectWith(CountingInfo)));
    const Value f = New("ColorMatrixFilter");
    Set(f, "matrix", sparse);
    EXPECT_EQ(ConversionCalls, 1); // the stored element past 20 converted once
    std::vector<double> got = MatrixOf(f);
    // The array's length decides what is overwritten, not the stored elements. The hole at index 0
    // lies inside the length and becomes NaN, whereas an array that is simply short leaves the
    // remaining matrix values alone.
    EXPECT_TRUE(std::isnan(got[0])); // holes read undefined
    EXPECT_EQ(got[1], 3);

    // Colours: the first 65,535 make the records.
    const Value g = New("GradientGlowFilter");
    // Alphas come first because a gradient is made when both alphas and colours are present, so
    // the colours assignment that follows builds it.
    Set(g, "alphas", Numbers({1}));
    Set(g, "colors", sparse);
    ASSERT_NE(Params(g).Params.Gradient.GetPtr(), nullptr);
    EXPECT_EQ(Params(g).Params.Gradient->GetRecordCount(), 65535u);
    std::vector<double> long_(70000, double(0x00FF00));
    Set(g, "colors", Numbers(long_));
    const Render::GradientData& data = *Params(g).Params.Gradient;
    ASSERT_EQ(data.GetRecordCount(), 65535u);
    EXPECT_EQ(data.At(0).ColorV.ToColor32(), 0xFF00FF00u);
    EXPECT_EQ(data.At(1).ColorV.ToColor32(), 0x0000FF00u); // alphas past their end read NaN: 0
}

TEST_F(FilterClasses, GradientRecords)
{
    struct Record
    {
        int Ratio;
        uint32_t Color;
        bool operator==(const Record&) const = default;
    };
    // Flattens the gradient into ratio and colour pairs. A filter without gradient data gives an
    // empty list, which is what the rows lacking colours or alphas expect.
    const auto records = [&](const Value& f)
    {
        std::vector<Record> out;
        if (const Render::GradientData* g = Params(f).Params.Gradient.GetPtr())
            for (unsigned i = 0; i < g->GetRecordCount(); ++i)
                out.push_back({g->At(i).Ratio, g->At(i).ColorV.ToColor32()});
        return out;
    };
    // Without a ratios array the records are spread evenly: position i of n gets i * 255 / (n -
    // 1), truncated, so the middle one of three is at 127. A single colour gets 255. Given ratios
    // are limited to 0 to 255, so -5 becomes 0 and 300 becomes 255; NaN, like a ratio past the
    // array's end, becomes 255.
    const struct
    {
        const char* Name;
        Value Colors, Alphas, Ratios;
        // Gradient alphas follow another rule than the plain alpha properties, which wrap. Here
        // -0.5, 2, 1e300 and both infinities all give 255, NaN gives 0, and 0.5 still truncates to
        // 127, or 0x7F.
        std::vector<Record> Expected;
    } cases[] = {
        {"two colours",
         Numbers({0xFF0000, 0x0000FF}),
         Numbers({1, 1}),
         Null(),
         {{0, 0xFFFF0000u}, {255, 0xFF0000FFu}}},
        {"three colours",
         Numbers({1, 2, 3}),
         Numbers({1, 1, 1}),
         Null(),
         {{0, 0xFF000001u}, {127, 0xFF000002u}, {255, 0xFF000003u}}},
        {"short alphas and ratios",
         Numbers({1, 2}),
         Numbers({1}),
         Numbers({10}),
         {{10, 0xFF000001u}, {255, 2u}}},
        {"alphas -0.5 and 2",
         Numbers({1, 2}),
         Numbers({-0.5, 2}),
         Numbers({0, 1}),
         {{0, 0xFF000001u}, {1, 0xFF000002u}}},
        {"hostile alphas",
         Numbers({1, 2, 3, 4}),
         Numbers({NaN, Inf, -Inf, 1e300}),
         Numbers({0, 0, 0, 0}),
         {{0, 1u}, {0, 0xFF000002u}, {0, 0xFF000003u}, {0, 0xFF000004u}}},
        {"ratios limited",
         Numbers({1, 2, 3}),
         Numbers({0.5, 0.5, 0.5}),
         Numbers({-5, 300, NaN}),
         {{0, 0x7F000001u}, {255, 0x7F000002u}, {255, 0x7F000003u}}},
        {"one colour", Numbers({0x123456}), Numbers({1}), Null(), {{255, 0xFF123456u}}},
        {"colour top byte", Numbers({0xAB123456}), Numbers({1}), Numbers({7}), {{7, 0xFF123456u}}},
        {"no alphas", Numbers({1, 2}), Null(), Null(), {}},
        {"no colours", Null(), Numbers({1, 2}), Null(), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value f = New("GradientGlowFilter", {Number(4), Number(45), c.Colors, c.Alphas, c.Ratios});
        ASSERT_EQ(Take(), "");
        EXPECT_EQ(records(f), c.Expected);
        EXPECT_EQ(Get(f, "colors").GetObject(), c.Colors.GetObject()); // held by reference
        // Assigning rebuilds the same records through the setters.
        const Value g = New("GradientBevelFilter");
        // Colours are assigned last on purpose: each setter rebuilds from what is held at that
        // moment, so the final assignment sees all three arrays and must reach the records the
        // constructor made in one go.
        Set(g, "ratios", c.Ratios);
        Set(g, "alphas", c.Alphas);
        Set(g, "colors", c.Colors);
        EXPECT_EQ(records(g), c.Expected);
    }
    // Changing a held Array changes nothing until an array property is assigned again.
    const Value colors = Numbers({1, 2});
    const Value f = New("GradientGlowFilter", {Number(4), Number(45), colors, Numbers({1, 1})});
    // Written straight into the storage, so the filter gets no notice. The records keep colour 1
    // until the same array is assigned again, which reads the new 5.
    ASSERT_TRUE(Storage(colors).Set(0, Number(5)));
    EXPECT_EQ(records(f)[0].Color, 0xFF000001u);
    Set(f, "colors", colors);
    EXPECT_EQ(records(f)[0].Color, 0xFF000005u);
}

TEST_F(FilterClasses, GradientArrayArguments)
{
    (void)New("GradientGlowFilter", {Number(4), Number(45), Value()});
    EXPECT_EQ(Take(), "TypeError 1034");
    (void)New("GradientGlowFilter", {Number(4), Number(45), Null(), Null(), Null()});
    EXPECT_EQ(Take(), "");
    (void)New("GradientBevelFilter", {Number(4), Number(45), Numbers({1}), Number(3)});
    EXPECT_EQ(Take(), "TypeError 1034");
    // An array stored before a later failure stays stored, without a gradient.
    Value v;
    // The object is made apart from its constructor call so that it can still be inspected after
    // the raise. The fifth argument is the bad one; the two arrays before it are already held by
    // then, but the gradient is built after the last array and so does not exist.
    ClassOf("GradientGlowFilter")->GetClassTraits().GetInstanceTraits().MakeObject(v);
    const Value colors = Numbers({1}), alphas = Numbers({1});
    const Value args[] = {Number(4), Number(45), colors, alphas, Str("no array")};
    Classes::ObjectOf(v)->AS3Constructor(5, args);
    EXPECT_EQ(Take(), "TypeError 1034");
    EXPECT_EQ(Get(v, "colors").GetObject(), colors.GetObject());
    EXPECT_EQ(Get(v, "alphas").GetObject(), alphas.GetObject());
    EXPECT_EQ(Params(v).Params.Gradient.GetPtr(), nullptr);
    EXPECT_EQ(Params(v).Distance, 80.0f);
    // A raising element ends the conversions but not the fill; the error reaches the script.
    const Value g =
        New("GradientGlowFilter",
            {Number(4), Number(45), Array({Number(1), ObjectWith(ThrowingInfo), ObjectWith(CountingInfo)}),
             Numbers({1, 1, 1})});
    EXPECT_EQ(Take(), "TypeError 1034");
    // The one call is the raising element itself. The counting object behind it is not converted
    // any more.
    EXPECT_EQ(ConversionCalls, 1);
}

TEST_F(FilterClasses, DisplacementMapMembers)
{
    const Value f = New("DisplacementMapFilter");
    auto* r = static_cast<Render::DisplacementMapFilter*>(RenderOf(f));
    ASSERT_NE(r, nullptr);
    const struct
    {
        const char* Written;
        int32_t Mode;
        const char* Read;
    } modes[] = {{"wrap", 0, "wrap"},   {"clamp", 1, "clamp"}, {"ignore", 2, "ignore"},
                 {"color", 3, "color"}, {"CLAMP", 0, "wrap"},  {"", 0, "wrap"}};
    for (const auto& m : modes)
    {
        // The modes are set in turn on one object. "CLAMP" comes after "color", so reading "wrap"
        // shows that an unknown text resets the mode to 0 and does not leave the earlier 3.
        Set(f, "mode", Str(m.Written));
        EXPECT_EQ(r->Mode, m.Mode) << m.Written;
        EXPECT_EQ(Show(Get(f, "mode")), m.Read) << m.Written;
    }
    Set(f, "alpha", Number(1));
    EXPECT_EQ(r->ColorV.GetAlpha(), 255);
    EXPECT_EQ(Num(Get(f, "alpha")), 1);
    // 0.2 * 255 is 51, or 0x33. The colour assigned next must keep that byte and drop its own
    // 0xFF.
    Set(f, "alpha", Number(0.2));
    EXPECT_EQ(Num(Get(f, "alpha")), 51 / 255.0);
    Set(f, "color", UInt(0xFFABCDEF));
    EXPECT_EQ(r->ColorV.ToColor32(), 0x33ABCDEFu);
    EXPECT_EQ(Num(Get(f, "color")), double(0xABCDEF));
    Set(f, "scaleX", Number(1.1));
    // Scales are kept in single precision and without the factor of 20. The getter therefore
    // answers the float nearest to 1.1 widened to a double, which is not the double 1.1.
    EXPECT_EQ(r->ScaleX, 1.1f);
    EXPECT_EQ(Num(Get(f, "scaleX")), double(1.1f));
    // No limit to real channel numbers applies: the full 32 bits come back as an unsigned number
    // and not as -1.
    Set(f, "componentX", UInt(0xFFFFFFFF));
    EXPECT_EQ(Num(Get(f, "componentX")), 4294967295.0);
    // A new Point per read; the filter keeps its own floats.
    Value point;
    const Value xy[] = {Number(1.5), Number(-2)};
    // Built by hand because this fixture's New puts flash.filters in front of the class name.
    Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString("flash.geom.Point"),
                              *Vm().GetUserAppDomain())
        ->Construct(point, 2, xy, true);
    Set(f, "mapPoint", point);
    EXPECT_EQ(r->MapPoint.x, 1.5f);
    const Value a = Get(f, "mapPoint"), b = Get(f, "mapPoint");
    EXPECT_NE(a.GetObject(), b.GetObject());
    EXPECT_EQ(Num(Get(a, "y")), -2);
    // The Point that was read is a copy. Moving it leaves the filter alone; a new position takes
    // effect by assigning a Point to the property.
    Set(a, "x", Number(100));
    EXPECT_EQ(r->MapPoint.x, 1.5f);
    // Null resets the point to the origin. Assigning null to the colour matrix, by contrast,
    // changes nothing.
    Set(f, "mapPoint", Null());
    EXPECT_EQ(r->MapPoint.x, 0.0f);
    // The first two arguments must be of their classes (or null).
    for (const std::vector<Value>& args :
         std::vector<std::vector<Value>>{{Number(5)}, {Null(), Number(1)}, {Str("x")}, {Value()}})
    {
        (void)New("DisplacementMapFilter", args);
        EXPECT_EQ(Take(), "ArgumentError 1508");
    }
    (void)New("DisplacementMapFilter", {Null(), point});
    EXPECT_EQ(Take(), "");
}

TEST_F(FilterClasses, PlaceholdersAndTheBaseCloneOnlyWarn)
{
    // The placeholder accepts arguments and assignments without an error, but stores nothing a
    // script could read back. Its clone answers undefined where the base class answers null.
    const Value convolution = New("ConvolutionFilter", {Number(3), Number(3)});
    EXPECT_EQ(Take(), "");
    Set(convolution, "divisor", Number(4));
    EXPECT_EQ(Show(Get(convolution, "divisor")), "undefined");
    EXPECT_EQ(Show(Call(convolution, "clone", {}, false)), "undefined");
    const Value shader = New("ShaderFilter");
    EXPECT_EQ(Show(Get(shader, "leftExtension")), "undefined");
    EXPECT_EQ(Show(Call(New("BitmapFilter"), "clone", {}, false)), "null");
    EXPECT_EQ(Take(), "");
    // A filter of another type is not taken into an object.
    const Value blur = New("BlurFilter");
    Ptr<Render::Filter> glow;
    // Adopt takes over the reference that new created, so the Ptr releases the glow filter at the
    // end of the test if the blur object does not take it.
    glow.Adopt(new Render::GlowFilter(Render::FilterParams(Render::Filter_Glow)));
    Render::Filter* own = RenderOf(blur);
    dynamic_cast<RenderFilterHolder*>(Classes::ObjectOf(blur))->SetRenderFilter(glow.GetPtr());
    // The blur object must still hold the very filter it had before the call. Taking the glow
    // would leave the blur's accessors working on a renderer filter of the wrong type.
    EXPECT_EQ(RenderOf(blur), own);
    EXPECT_EQ(Show(Get(blur, "blurX")), "4");
}

TEST_F(FilterClasses, AccessorsAllocateNothing)
{
    // Declared before the machine so that the machine is created under the counter and, as locals
    // are destroyed in reverse, is gone before the counter is. The fixture's own machine was set
    // up earlier, which is why this test makes its own.
    LsTest::GlobalHeapCounter counter;
    LsTest::Machine m;
    VM& vm = m.GetVM();
    const auto make = [&](const char* name)
    {
        SPtr<Object> made;
        EXPECT_TRUE(
            vm.ConstructBuiltinObject(made, vm.GetStringManager().CreateConstString(name), 0, nullptr));
        return Value::ConstructObject(made.GetPtr());
    };
    const Value shadow = make("flash.filters.DropShadowFilter"), bevel = make("flash.filters.BevelFilter");
    const Value map = make("flash.filters.DisplacementMapFilter");
    const Value matrix = make("flash.filters.ColorMatrixFilter");
    const struct
    {
        Value Object;
        const char* Name;
        // Text values come from this machine through m.StrValue. The fixture's Str would make them
        // with the other machine's string manager.
        Value Written;
    } pairs[] = {{shadow, "blurX", Number(3)},    {shadow, "alpha", Number(0.5)},
                 {shadow, "color", UInt(7)},      {shadow, "angle", Number(30)},
                 {shadow, "distance", Number(9)}, {shadow, "quality", Int(2)},
                 {shadow, "inner", Bool(true)},   {bevel, "type", m.StrValue("outer")},
                 {map, "scaleX", Number(2)},      {map, "mode", m.StrValue("clamp")}};
    // The names are prepared ahead, so the measured loop spends nothing on building them and the
    // count reflects the accessors alone.
    std::vector<Multiname> names;
    for (const auto& p : pairs)
        names.push_back(m.Name(p.Name));
    // Warm-up: the texts the getters answer are interned once.
    for (size_t i = 0; i < std::size(pairs); ++i)
    {
        Value v;
        ASSERT_TRUE(Classes::ObjectOf(pairs[i].Object)->SetProperty(names[i], pairs[i].Written));
        ASSERT_TRUE(Classes::ObjectOf(pairs[i].Object)->GetProperty(names[i], v));
        ASSERT_FALSE(v.IsUndefined()) << pairs[i].Name;
    }
    // The baseline is taken after the warm-up. From here, 10,000 rounds over ten properties make
    // 100,000 writes and as many reads, so even an allocation that happens in a fraction of the
    // calls would move the count.
    const int allocs = counter.Heap.Allocs;
    for (int round = 0; round < 10000; ++round)
        for (size_t i = 0; i < std::size(pairs); ++i)
        {
            Value v;
            (void)Classes::ObjectOf(pairs[i].Object)->SetProperty(names[i], pairs[i].Written);
            (void)Classes::ObjectOf(pairs[i].Object)->GetProperty(names[i], v);
        }
    EXPECT_EQ(counter.Heap.Allocs, allocs);
    // The counter sees the machine's heap: an Array result is counted.
    Value array;
    ASSERT_TRUE(Classes::ObjectOf(matrix)->GetProperty(m.Name("matrix"), array));
    EXPECT_GT(counter.Heap.Allocs, allocs);
}

} // namespace

#pragma once
// A movie of the movie root for the display classes' tests. Its main timeline (class Main) places a
// 20-pixel square shape twice: at the origin (depth 1) and 20 pixels to the right (depth 2), so the
// two touch at an edge. Its first frame also defines script classes that extend display classes
// ("Of" and the class name, each with an empty constructor). The machine gets a stand-in
// GlowFilter of another package; the filter and geometry classes are the library's.
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/StubClasses.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/filters/RenderFilterHolder.h"
#include "fx/as3/classes/flash/geom/TransformTarget.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/Traits.h"
#include "fx/core/Sprite.h"
#include "fx/load/States.h"
#include "render/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace DisplayTest
{

using namespace Lodestone;
namespace AS3 = Lodestone::Fx::AS3;
using AS3::Value;

constexpr int32_t Square = 400; // twips

// A glow or blur filter by its class name, with a strength that tells copies apart.
class FilterStandIn final : public AS3::Instance, public AS3::RenderFilterHolder
{
public:
    explicit FilterStandIn(AS3::InstanceTraits& traits) : Instance(traits)
    {
        const bool glow = std::string(traits.GetName().ToCStr()) == "GlowFilter";
        if (glow)
            Filter.Adopt(new Render::GlowFilter(Render::FilterParams()));
        else
            Filter.Adopt(new Render::BlurFilter(Render::FilterParams()));
    }
    Render::Filter* GetRenderFilter() const override { return Filter.GetPtr(); }
    void SetRenderFilter(Render::Filter* filter) override { Filter = Ptr<Render::Filter>(filter); }
    Ptr<Render::Filter> Filter;
};

template <class T>
AS3::ClassTraits* MakeStandIn(AS3::VM& vm, const AS3::ClassInfo& info)
{
    return AS3::BuildNativeClass<AS3::ClassTraits, LsTest::PlacedInstanceTraits<T>,
                                 AS3::Classes::NativeClass>(vm, info);
}

#define LS_STAND_IN(Var, Record, Name, Package, Fields)                                                      \
    extern const AS3::ClassInfo Var##Info;                                                                   \
    inline const AS3::TypeInfo Var##Type = AS3::Classes::NativeType(                                         \
        0, Name, Package, &AS3::Classes::ObjectType, sizeof(Record), {}, {}, {}, Fields);                    \
    inline AS3::ClassTraits* Make##Var(AS3::VM& vm)                                                          \
    {                                                                                                        \
        return MakeStandIn<Record>(vm, Var##Info);                                                           \
    }                                                                                                        \
    inline const AS3::ClassInfo Var##Info =                                                                  \
        AS3::Classes::NativeInfo(Var##Type, Make##Var, {}, {}, {}, Fields);
LS_STAND_IN(OtherGlow, FilterStandIn, "GlowFilter", "elsewhere.filters", {})
#undef LS_STAND_IN
inline const AS3::ClassInfo* const StandIns[] = {&OtherGlowInfo, nullptr};

// A block defining public class "Of" + base extending flash.display.<base>, its constructor super() only.
inline std::vector<uint8_t> SubclassBlock(const std::string& base)
{
    return LsTest::SubclassBlock("Of" + base, base, "flash.display");
}

// Writes further tags after the square (id 1): definitions, and placements at depths above 2;
// may add blocks and SymbolClass links.
using MovieExtras = std::function<void(LsTest::SwfWriter& tags, std::vector<std::vector<uint8_t>>& blocks,
                                       std::vector<std::pair<uint16_t, std::string>>& links)>;

// moreSubclasses: further flash.display classes given an "Of" subclass.
inline std::vector<uint8_t> DisplayMovie(std::initializer_list<const char*> moreSubclasses = {},
                                         const MovieExtras& extras = {})
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout square;
    square.Bounds[1] = square.Bounds[3] = Square;
    square.Fills = {LsTest::Solid(0xFF336699)};
    square.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::LineTo(Square, 0), R::LineTo(0, Square),
                      R::LineTo(-Square, 0), R::LineTo(0, -Square)};
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, 1, square);
    LsTest::SwfWriter more;
    std::vector<std::vector<uint8_t>> blocks = {LsTest::TimelineClassBlock("Main", {}, {})};
    std::vector<std::pair<uint16_t, std::string>> links = {{0, "Main"}};
    if (extras) extras(more, blocks, links);
    tags.Raw(more.Data);
    LsTest::SwfWriter symbol;
    symbol.U16(uint16_t(links.size()));
    for (const auto& [id, name] : links)
        symbol.U16(id).String(name);
    for (const char* base : {"DisplayObject", "InteractiveObject", "DisplayObjectContainer", "Sprite"})
        blocks.push_back(SubclassBlock(base));
    for (const char* base : moreSubclasses)
        blocks.push_back(SubclassBlock(base));
    for (const std::vector<uint8_t>& block : blocks)
    {
        LsTest::SwfWriter body;
        body.U32(0).String("").Raw(block);
        tags.Tag(82, body.Data, true);
    }
    // The links follow the blocks that define their classes.
    tags.Tag(76, symbol.Data, true);
    LsTest::MatrixLayout right;
    right.TranslateX = Square;
    tags.PlaceObject2(1, 1, LsTest::MatrixLayout());
    tags.PlaceObject2(1, 2, right);
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    return LsTest::BuildMovie(layout, tags.Data);
}

struct Thrown
{
    std::string Class;
    int32_t Id = 0;
    bool operator==(const Thrown&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Thrown& t)
{
    return out << (t.Class.empty() ? "nothing" : t.Class + " " + std::to_string(t.Id));
}

class DisplayMovieFixture : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        ASSERT_TRUE(Open(MovieBytes()));
        // The timeline's records make their characters through the support state.
        Movie->SetState(Fx::State_AS3Support, Support.GetPtr());
        Play(1);
        ASSERT_NE(Root().GetVM(), nullptr);
        Vm().RegisterClassTable(StandIns);
        ASSERT_NE(Root().GetStage(), nullptr);
    }

    // The movie the fixture plays; DisplayMovie unless a fixture plays another.
    virtual std::vector<uint8_t> MovieBytes() { return DisplayMovie(); }
    AS3::VM& Vm() { return *Root().GetVM(); }
    AS3::MovieRoot& Root() const { return ScriptMovieFixture::Root(); }

    // The error a step left pending (cleared), or nothing.
    Thrown Take()
    {
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        return e.Pending ? Thrown{e.ClassName.empty() ? "?" : e.ClassName, e.Id} : Thrown{};
    }
    AS3::Multiname Name(const char* name)
    {
        return AS3::Multiname(&Vm().GetPublicNamespace(),
                              Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
    }
    // new <qualified name>(args); undefined when it raised (the error stays pending).
    Value New(const char* className, std::initializer_list<Value> args = {})
    {
        std::vector<Value> argv(args);
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(className),
                                                  *Vm().GetUserAppDomain());
        EXPECT_NE(c, nullptr) << className;
        Value made;
        if (c) c->Construct(made, unsigned(argv.size()), argv.data(), true);
        return made;
    }
    Value Get(const Value& object, const char* name)
    {
        Value v;
        EXPECT_TRUE(AS3::Classes::ObjectOf(object));
        if (AS3::Object* o = AS3::Classes::ObjectOf(object)) (void)o->GetProperty(Name(name), v);
        return v;
    }
    void Set(const Value& object, const char* name, const Value& v)
    {
        if (AS3::Object* o = AS3::Classes::ObjectOf(object)) (void)o->SetProperty(Name(name), v);
    }
    Value Call(const Value& object, const char* name, std::initializer_list<Value> args = {})
    {
        std::vector<Value> argv(args);
        Value result;
        (void)Vm().ExecuteProperty(Name(name), object, result, unsigned(argv.size()), argv.data());
        return result;
    }
    double Number(const Value& v)
    {
        double d = std::nan("");
        return v.ToNumber(d) ? d : std::nan("");
    }
    std::string Text(const Value& v)
    {
        if (v.IsNull()) return "null";
        if (v.IsUndefined()) return "undefined";
        Fx::ASString s = Vm().GetStringManager().CreateEmptyString();
        return v.ToString(s) ? std::string(s.ToCStr()) : "?";
    }
    // A geometry value's fields, "x y [width height | z]".
    std::string Fields(const Value& v)
    {
        AS3::Object* g = AS3::Classes::ObjectOf(v);
        if (!g) return Text(v);
        const std::string cls = g->GetTraits().GetName().ToCStr();
        std::vector<const char*> names = {"x", "y"};
        if (cls == "Vector3D") names.push_back("z");
        if (cls == "Rectangle") names.insert(names.end(), {"width", "height"});
        std::string out;
        for (const char* name : names)
        {
            char buffer[32];
            std::snprintf(buffer, sizeof(buffer), "%s%g", out.empty() ? "" : " ", Number(Get(v, name)));
            out += buffer;
        }
        return out;
    }
    Value Geom(const char* name, std::initializer_list<double> fields)
    {
        std::vector<Value> argv;
        for (double f : fields)
            argv.push_back(Num(f));
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(name),
                                                  *Vm().GetUserAppDomain());
        Value made;
        if (c) c->Construct(made, unsigned(argv.size()), argv.data(), true);
        return made;
    }
    static Value Num(double d)
    {
        Value v;
        v.SetNumber(d);
        return v;
    }
    static Value Int(int32_t i)
    {
        Value v;
        v.SetInt(i);
        return v;
    }
    static Value Bool(bool b)
    {
        Value v;
        v.SetBool(b);
        return v;
    }
    static Value Undefined() { return Value(); }
    static Value Null()
    {
        Value v;
        v.SetNull();
        return v;
    }
    // Copied: a test's text may end before the movie does (a constant string would keep pointing at
    // it, and the string table reads a long text again when the node goes).
    Value Str(const char* text) { return Value::ConstructString(Vm().GetStringManager().CreateString(text)); }
    Value ScriptOf(Fx::DisplayObjectBase* object)
    {
        return Value::ConstructObject(AS3::Classes::ScriptObjectOf(object, true));
    }
    Fx::DisplayObject* RuntimeOf(const Value& v) { return AS3::Classes::DisplayObjectOf(v); }
    Value Stage() { return ScriptOf(Root().GetStage()); }
    // The main timeline's script object and its two squares.
    Value MainTimeline() { return ScriptOf(static_cast<AS3::AvmStage*>(Root().GetStage())->GetRootChild()); }
    Value SquareAt(uint32_t i) { return Call(MainTimeline(), "getChildAt", {Int(int32_t(i))}); }
};

} // namespace DisplayTest

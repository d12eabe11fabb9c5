// The filter classes with display objects: what the filters property takes from them and hands
// back (copies both ways, classes by renderer type, script-side fields left at their defaults), and
// the displacement map's BitmapData, whose drawable image runs inline on this thread.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"
#include "tests/render/CpuTextureManager.h"

#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/filters/FilterClasses.h"
#include "render/Gradient.h"
#include "render/drawable/DrawableImage.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace DisplayTest;
namespace Classes = AS3::Classes;

// SetUp gives the movie a raw pointer to the queue while the fixture keeps ownership. The base
// SetUp therefore runs first, because the movie must exist, and in TearDown the queue goes only
// after Close.
class FilterDisplay : public DisplayMovieFixture
{
protected:
    void SetUp() override
    {
        DisplayMovieFixture::SetUp();
        Queue = std::make_unique<LsTest::InlineRenderQueue>();
        Movie->SetThreadCommandQueue(Queue.get());
    }
    void TearDown() override
    {
        // Close has to run while the queue is still alive, because the movie was given only its
        // raw pointer.
        Close();
        Queue.reset();
        DisplayMovieFixture::TearDown();
    }

    // Takes the short class name and adds the package, so "BlurFilter" is constructed as
    // flash.filters.BlurFilter.
    Value Filter(const char* name, std::initializer_list<Value> args = {})
    {
        // The machine keeps the class name's characters: they live as long as the program.
        static std::set<std::string> names;
        // Elements of a std::set stay where they are when others are inserted, so pointers handed
        // out earlier remain valid. A repeated name inserts nothing and yields the pointer of the
        // first entry.
        return New(names.insert(std::string("flash.filters.") + name).first->c_str(), args);
    }
    Value List(std::initializer_list<Value> items)
    {
        Value list;
        EXPECT_TRUE(Vm().MakeArray(list));
        for (const Value& v : items)
            EXPECT_TRUE(Vm().PushToArray(*Classes::ObjectOf(list), v));
        return list;
    }
    // Returns an empty vector for an empty array and also for a value that is no array, so an
    // empty result alone does not prove that an array came back.
    std::vector<Value> Items(const Value& list)
    {
        std::vector<Value> out;
        if (AS3::instance::Array* a = Classes::AsArray(list))
            for (uint64_t i = 0; i < a->GetStorage().GetLength(); ++i)
                out.push_back(a->GetStorage().At(i));
        return out;
    }
    // Null when the value's object holds no render filter. The pointer is borrowed from the script
    // object, so keep the value while using it.
    static Render::Filter* RenderOf(const Value& v)
    {
        auto* holder = dynamic_cast<AS3::RenderFilterHolder*>(Classes::ObjectOf(v));
        return holder ? holder->GetRenderFilter() : nullptr;
    }
    // A value that is no object yields its text instead, so a failed comparison shows what was
    // there.
    std::string ClassName(const Value& v)
    {
        AS3::Object* o = Classes::ObjectOf(v);
        return o ? o->GetTraits().GetQualifiedName(true).ToCStr() : Text(v);
    }
    // The listed properties as texts, one line.
    std::string Props(const Value& v, const std::vector<const char*>& names)
    {
        // Two filters compare as single strings, for instance "blurX=2 blurY=3 quality=2 ", so one
        // failure prints all the listed values side by side.
        std::string out;
        for (const char* name : names)
            out += std::string(name) + "=" + Text(Get(v, name)) + " ";
        return out;
    }

    std::unique_ptr<LsTest::InlineRenderQueue> Queue;
};

// The order follows the eleven constructor arguments passed to DropShadowFilter below: distance 7,
// angle 30 and so on, up to hideObject true.
const std::vector<const char*> ShadowProps = {"distance", "angle",    "color",     "alpha",
                                              "blurX",    "blurY",    "strength",  "quality",
                                              "inner",    "knockout", "hideObject"};

TEST_F(FilterDisplay, OnlyTheConcreteClassesReachTheDisplayObject)
{
    const Value sprite = New("flash.display.Sprite");
    Fx::DisplayObject* d = RuntimeOf(sprite);
    // The list mixes the abstract base, two placeholder classes, a number and null. The setter
    // drops each of them without raising an error.
    Set(sprite, "filters",
        List({Filter("BitmapFilter"), Filter("ConvolutionFilter"), Filter("ShaderFilter"), Int(3), Null()}));
    EXPECT_EQ(Take(), Thrown{});
    // No filter set and an empty filter set both count as zero filters here.
    EXPECT_EQ(d->GetFilters() ? d->GetFilters()->GetFilterCount() : 0u, 0u);
    EXPECT_TRUE(Items(Get(sprite, "filters")).empty());
}

TEST_F(FilterDisplay, EveryClassMakesTheRoundTripByItsRendererType)
{
    const Value sprite = New("flash.display.Sprite");
    Fx::DisplayObject* d = RuntimeOf(sprite);
    // Made is both the filter that gets assigned and the reference for later comparisons. Names
    // lists the properties expected to survive the trip through the renderer's copy.
    const struct
    {
        const char* Class;
        uint32_t Type;
        Value Made;
        std::vector<const char*> Names;
    } cases[] = {
        {"BlurFilter",
         Render::Filter_Blur,
         Filter("BlurFilter", {Num(2), Num(3), Int(2)}),
         {"blurX", "blurY", "quality"}},
        {"DropShadowFilter", Render::Filter_DropShadow,
         Filter("DropShadowFilter", {Num(7), Num(30), Int(0x123456), Num(0.5), Num(2), Num(3), Num(2), Int(3),
                                     Bool(true), Bool(false), Bool(true)}),
         ShadowProps},
        {"GlowFilter",
         Render::Filter_Glow,
         Filter("GlowFilter", {Int(0x00FF00), Num(0.25)}),
         {"color", "alpha", "blurX", "strength", "inner", "knockout"}},
        {"BevelFilter",
         Render::Filter_Bevel,
         Filter("BevelFilter", {Num(3), Num(100)}),
         {"distance", "angle", "highlightColor", "shadowAlpha", "type", "knockout"}},
        {"GradientGlowFilter",
         Render::Filter_GradientGlow,
         Filter("GradientGlowFilter", {Num(2), Num(10)}),
         {"distance", "angle", "type", "blurX"}},
        {"GradientBevelFilter",
         Render::Filter_GradientBevel,
         Filter("GradientBevelFilter", {Num(2), Num(10)}),
         {"distance", "angle", "type", "blurX"}},
        {"ColorMatrixFilter", Render::Filter_ColorMatrix, Filter("ColorMatrixFilter"), {"matrix"}},
        {"DisplacementMapFilter",
         Render::Filter_DisplacementMap,
         Filter("DisplacementMapFilter", {Null(), Null(), Int(1), Int(2), Num(3), Num(4), Str("color")}),
         {"componentX", "componentY", "scaleX", "scaleY", "mode"}},
    };
    Value list;
    ASSERT_TRUE(Vm().MakeArray(list));
    for (const auto& c : cases)
        ASSERT_TRUE(Vm().PushToArray(*Classes::ObjectOf(list), c.Made));
    Set(sprite, "filters", list);
    ASSERT_EQ(Take(), Thrown{});
    // This pointer is used again after the changes at the end, to show that the node's own filters
    // did not move.
    const Render::FilterSet* set = d->GetFilters();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetFilterCount(), std::size(cases));
    // Two separate reads, so that the objects of one can be compared with those of the other.
    const std::vector<Value> first = Items(Get(sprite, "filters")), second = Items(Get(sprite, "filters"));
    ASSERT_EQ(first.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Class);
        // Filters keep their list order, so index i means the same class in the cases, the node's
        // set and both reads.
        EXPECT_EQ(set->GetFilter(uint32_t(i))->Type, c.Type);
        EXPECT_NE(set->GetFilter(uint32_t(i)), RenderOf(c.Made)); // a copy
        EXPECT_EQ(ClassName(first[i]), std::string("flash.filters.") + c.Class);
        EXPECT_NE(first[i].GetObject(), second[i].GetObject());
        // Reading copies as well: the script object gets its own render filter, not the node's.
        EXPECT_NE(RenderOf(first[i]), set->GetFilter(uint32_t(i)));
        // These comparisons must precede the edits below, which change cases[1].Made and first[1].
        EXPECT_EQ(Props(first[i], c.Names), Props(c.Made, c.Names));
        EXPECT_EQ(Props(second[i], c.Names), Props(c.Made, c.Names));
    }
    // Changing an assigned filter or a read one changes nothing on the node or in the other read.
    Set(cases[1].Made, "distance", Num(50));
    Set(first[1], "blurX", Num(40));
    // The renderer holds twips, 20 to the pixel: distance 7 is 140 and blurX 2 is 40. Had the
    // edits leaked through, the values would be 1000 and 800.
    EXPECT_EQ(static_cast<const Render::ParamsFilter*>(set->GetFilter(1))->Distance, 140.0f);
    EXPECT_EQ(static_cast<const Render::ParamsFilter*>(set->GetFilter(1))->Params.BlurX, 40.0f);
    EXPECT_EQ(Number(Get(second[1], "blurX")), 2);
    EXPECT_EQ(Number(Get(Items(Get(sprite, "filters"))[1], "distance")), 7);
}

TEST_F(FilterDisplay, ReadFiltersKeepTheScriptSideFieldsAtTheirDefaults)
{
    const Value sprite = New("flash.display.Sprite");
    Value red, alphas;
    ASSERT_TRUE(Vm().MakeArray(red) && Vm().MakeArray(alphas));
    ASSERT_TRUE(Vm().PushToArray(*Classes::ObjectOf(red), Int(0xFF0000)));
    ASSERT_TRUE(Vm().PushToArray(*Classes::ObjectOf(alphas), Num(1)));
    const Value glow = Filter("GradientGlowFilter", {Num(4), Num(45), red, alphas});
    // Establishes that the colours and alphas did build a gradient; without one, the checks on the
    // copy would have nothing to carry over.
    ASSERT_NE(static_cast<Render::ParamsFilter*>(RenderOf(glow))->Params.Gradient.GetPtr(), nullptr);
    Set(sprite, "filters", List({glow}));
    const Value read = Items(Get(sprite, "filters"))[0];
    // The script arrays are not rebuilt from the renderer's data, yet the gradient made from them
    // does arrive, as the next checks show.
    EXPECT_EQ(Text(Get(read, "colors")), "null");
    auto* r = static_cast<Render::ParamsFilter*>(RenderOf(read));
    ASSERT_NE(r->Params.Gradient.GetPtr(), nullptr);
    // Alpha 1 becomes 0xFF in the top byte, so red 0xFF0000 reads as 0xFFFF0000.
    EXPECT_EQ(r->Params.Gradient->At(0).ColorV.ToColor32(), 0xFFFF0000u);
    // With alphas still null, assigning colours leaves no gradient.
    Set(read, "colors", red);
    // r was fetched before the assignment, so this relies on the setter updating that same render
    // filter rather than putting a new one in its place.
    EXPECT_EQ(r->Params.Gradient.GetPtr(), nullptr);
}

TEST_F(FilterDisplay, DisplacementMapHoldsTheBitmapAndItsImage)
{
    Value fill;
    // The colour is above the largest signed 32-bit integer, so it is stored as unsigned.
    fill.SetUInt32(0xFF808080u);
    const Value data = New("flash.display.BitmapData", {Int(4), Int(4), Bool(true), fill});
    ASSERT_EQ(Take(), Thrown{});
    auto* record = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(data));
    ASSERT_NE(record, nullptr);
    const Value map = Filter("DisplacementMapFilter", {data, Geom("flash.geom.Point", {2, 3})});
    ASSERT_EQ(Take(), Thrown{});
    auto* r = static_cast<Render::DisplacementMapFilter*>(RenderOf(map));
    ASSERT_NE(r->MapImage.GetPtr(), nullptr);
    // Pointer equality: the filter shares the bitmap's drawable image and makes no copy of the
    // pixels.
    EXPECT_EQ(r->MapImage.GetPtr(), record->GetDrawableImage());
    EXPECT_EQ(Get(map, "mapBitmap").GetObject(), data.GetObject());
    EXPECT_EQ(Fields(Get(map, "mapPoint")), "2 3");
    // A clone shares the bitmap and its image.
    const Value copy = Call(map, "clone");
    EXPECT_EQ(Get(copy, "mapBitmap").GetObject(), data.GetObject());
    EXPECT_EQ(static_cast<Render::DisplacementMapFilter*>(RenderOf(copy))->MapImage.GetPtr(),
              r->MapImage.GetPtr());
    // Through the display object the image stays with the copy, the script object does not.
    const Value sprite = New("flash.display.Sprite");
    Set(sprite, "filters", List({map}));
    const Value read = Items(Get(sprite, "filters"))[0];
    EXPECT_EQ(Text(Get(read, "mapBitmap")), "null");
    EXPECT_EQ(static_cast<Render::DisplacementMapFilter*>(RenderOf(read))->MapImage.GetPtr(),
              r->MapImage.GetPtr());
    // Null lets the image go; another class is refused by the machine.
    Set(map, "mapBitmap", Null());
    // The render filter behind map is separate from those of the clone and the sprite, so only
    // this one drops its reference.
    EXPECT_EQ(r->MapImage.GetPtr(), nullptr);
    Set(map, "mapBitmap", Geom("flash.geom.Point", {}));
    EXPECT_EQ(Take().Id, 1034);
}

TEST_F(FilterDisplay, TheBaseCloneAndThePlaceholdersWarnOnTheMovieLog)
{
    // Drops whatever was logged during set-up, since the whole log is compared below.
    Record->Lines.clear();
    // The base class answers null, whereas the placeholder's clone further down answers undefined.
    EXPECT_EQ(Text(Call(Filter("BitmapFilter"), "clone")), "null");
    const Value convolution = Filter("ConvolutionFilter");
    // Assigning a placeholder's property logs a line too, and raises nothing.
    Set(convolution, "divisor", Num(2));
    EXPECT_EQ(Text(Call(convolution, "clone")), "undefined");
    EXPECT_EQ(Take(), Thrown{});
    std::string log;
    for (const LsTest::LogLine& line : Record->Lines)
        log += line.Text;
    // The lines are joined without a separator, so each newline comes from the message itself. The
    // order is that of the three calls, and only the base class's message carries a qualified
    // name.
    EXPECT_EQ(log, "The method instance::BitmapFilter::clone() is not implemented\n"
                   "The method divisor() is not implemented\n"
                   "The method clone() is not implemented\n");
}

} // namespace

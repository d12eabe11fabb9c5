// Filter instances and clone: independent copies for all five classes (bevel and colour-matrix
// copies included), the this check by class, a replaced constructor that is not written into, and a
// sweep of the clones and loadBitmap over awkward values.
#include "fx/as2/FilterObjects.h"
#include "tests/fx/as2/support/NativeHarness.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

// Checks that filter objects created from script each hold a render filter of the right type, and
// that clone gives a second object with its own filter and the source's settings. The tests create
// a source by class name, change it through its render filter, run a prototype's clone with that
// source as this, then compare the two sides. Other tests run clone on the wrong class or after
// the global constructor has been replaced, where the answer must be undefined. The last one
// drives the native routines directly through the sweep harness.
class Filters : public ScriptFixture
{
protected:
    // Gives an undefined value when nothing could be created. Otherwise the value takes its own
    // count on the object, so the creating count is released here and the value alone keeps the
    // object alive.
    Value New(const char* name)
    {
        Object* made = Env7->CreateObjectByName(Globals->GetGlobalObject(), Str(name), 0, -1);
        Value v;
        if (made)
        {
            v.SetObject(made);
            made->Release();
        }
        return v;
    }
    // Both casts are unchecked: the value must hold a filter object whose render filter is a
    // ParamsFilter. Colour-matrix filters are reached through a separate cast further down.
    static Render::ParamsFilter* Params(const Value& v)
    {
        return static_cast<Render::ParamsFilter*>(
            static_cast<BitmapFilterObject*>(v.GetObjectPtr())->GetFilter());
    }
    // The method comes from the prototype of className while this is the source, so the two may
    // deliberately disagree, as the wrong-class test needs.
    Value Clone(const char* className, const Value& source)
    {
        return CallMember(Globals->GetPrototype(Globals->FindClassId(Str(className))), "clone",
                          source.GetObjectPtr(), {});
    }
};

TEST_F(Filters, ConstructorsMakeDefaultFiltersOfTheirType)
{
    struct Case
    {
        const char* Name;
        int Type;
        uint32_t FilterType;
    };
    const Case cases[] = {
        {"DropShadowFilter", ObjectType_DropShadowFilter, Render::Filter_DropShadow},
        {"GlowFilter", ObjectType_GlowFilter, Render::Filter_Glow},
        {"BlurFilter", ObjectType_BlurFilter, Render::Filter_Blur},
        {"BevelFilter", ObjectType_BevelFilter, Render::Filter_Bevel},
        {"ColorMatrixFilter", ObjectType_ColorMatrixFilter, Render::Filter_ColorMatrix},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value v = New(c.Name);
        // The lines below dereference the object, so a failed creation has to end the test here.
        ASSERT_NE(v.GetObjectPtr(), nullptr);
        EXPECT_EQ(v.GetObjectPtr()->GetObjectType(), c.Type);
        Render::Filter* f = static_cast<BitmapFilterObject*>(v.GetObjectPtr())->GetFilter();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetFilterType(), c.FilterType);
    }
}

TEST_F(Filters, CloneIsIndependent)
{
    for (const char* name : {"GlowFilter", "DropShadowFilter"})
    {
        SCOPED_TRACE(name);
        const Value source = New(name);
        // Set before cloning, so a clone that merely ran the constructor would show up as a
        // different strength.
        Params(source)->Params.Strength = 3;
        const Value copy = Clone(name, source);
        ASSERT_NE(copy.GetObjectPtr(), nullptr);
        EXPECT_NE(copy.GetObjectPtr(), source.GetObjectPtr());
        EXPECT_EQ(copy.GetObjectPtr()->GetObjectType(), source.GetObjectPtr()->GetObjectType());
        EXPECT_EQ(Params(copy)->Params.Strength, 3); // the source's parameters, not the defaults
        // Written through the copy only; if both objects shared one parameter block, the red would
        // appear in the source as well.
        Params(copy)->Params.Colors[0] = Render::Color(0xFFFF0000u);
        EXPECT_EQ(Params(source)->Params.Colors[0].GetRed(), 0);
        EXPECT_NE(Params(copy), Params(source));
    }
}

TEST_F(Filters, CloneThroughTheOtherClassIsTheThisError)
{
    // The class decides, not the kind of render filter: Params reads both drop shadow and glow,
    // yet glow's clone must refuse a drop shadow.
    const Value shadow = New("DropShadowFilter");
    EXPECT_TRUE(Clone("GlowFilter", shadow).IsUndefined());
    ASSERT_EQ(TheLog->Entries.size(), 1u);
    EXPECT_EQ(TheLog->Entries[0].Text,
              "Error: Null or invalid 'this' is used for a method of GlowFilter class.\n");
}

TEST_F(Filters, AReplacedConstructorIsNotWrittenInto)
{
    // The instance and the prototype are both fetched while the name still leads to the built-in
    // class.
    const Value glow = New("GlowFilter");
    Object* prototype = Globals->GetPrototype(Builtin_GlowFilter);
    // _global.GlowFilter now makes plain objects.
    Globals->GetGlobalObject()->SetMember(Env7, Str("GlowFilter"), Fn([](CallRecord&) {}), 0);
    const Value result = CallMember(prototype, "clone", glow.GetObjectPtr(), {});
    EXPECT_TRUE(result.IsUndefined());
}

TEST_F(Filters, EveryCloneOwnsACopy)
{
    for (const char* name :
         {"DropShadowFilter", "GlowFilter", "BlurFilter", "BevelFilter", "ColorMatrixFilter"})
    {
        SCOPED_TRACE(name);
        const Value source = New(name);
        const Value copy = Clone(name, source);
        ASSERT_NE(copy.GetObjectPtr(), nullptr);
        EXPECT_EQ(copy.GetObjectPtr()->GetObjectType(), source.GetObjectPtr()->GetObjectType());
        auto* from = static_cast<BitmapFilterObject*>(source.GetObjectPtr())->GetFilter();
        auto* to = static_cast<BitmapFilterObject*>(copy.GetObjectPtr())->GetFilter();
        ASSERT_NE(to, nullptr);
        EXPECT_NE(to, from);
        EXPECT_EQ(to->GetFilterType(), from->GetFilterType());
    }
    // Checked once after the loop, so a warning from any of the five clones fails the test.
    EXPECT_TRUE(TheLog->Entries.empty());
}

TEST_F(Filters, AChangeThroughACloneLeavesTheSource)
{
    const Value bevel = New("BevelFilter");
    Params(bevel)->Params.Strength = 2;
    const Value bevelCopy = Clone("BevelFilter", bevel);
    EXPECT_EQ(Params(bevelCopy)->Params.Strength, 2);
    // The source holds 2 and the copy starts at 2; after the copy moves to 7 the source must still
    // read 2.
    Params(bevelCopy)->Params.Strength = 7;
    EXPECT_EQ(Params(bevel)->Params.Strength, 2);

    const auto matrix = [](const Value& v)
    {
        return static_cast<Render::ColorMatrixFilter*>(
            static_cast<BitmapFilterObject*>(v.GetObjectPtr())->GetFilter());
    };
    const Value colors = New("ColorMatrixFilter");
    // One element is changed before the clone to show that values carry over, and another
    // afterwards to show that the matrices are separate. These floats are exactly representable,
    // so plain equality is enough.
    matrix(colors)->Matrix[16] = 0.5f;
    const Value colorsCopy = Clone("ColorMatrixFilter", colors);
    EXPECT_EQ(matrix(colorsCopy)->Matrix[16], 0.5f);
    matrix(colorsCopy)->Matrix[0] = 3.0f;
    EXPECT_EQ(matrix(colors)->Matrix[0], 1.0f);
}

TEST_F(Filters, AReplacedBevelOrMatrixConstructorGivesNoClone)
{
    for (const char* name : {"BevelFilter", "ColorMatrixFilter", "BlurFilter"})
    {
        SCOPED_TRACE(name);
        // The source must exist before its constructor is replaced, since New looks the class up
        // by name. Each pass replaces only its own name, leaving the later classes intact.
        const Value source = New(name);
        Object* prototype = Globals->GetPrototype(Globals->FindClassId(Str(name)));
        Globals->GetGlobalObject()->SetMember(Env7, Str(name), Fn([](CallRecord&) {}), 0);
        EXPECT_TRUE(CallMember(prototype, "clone", source.GetObjectPtr(), {}).IsUndefined());
    }
}

TEST_F(Filters, SweepOfTheClonesAndLoadBitmap)
{
    NativeHarness harness(Env7, TheLog);
    // The routines as the classes installed them.
    const auto routine = [&](MemberInterface* holder, const char* method)
    {
        Value function;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a lambda that
        // returns a value. A missing function yields null, which the loop over the table catches.
        EXPECT_TRUE(holder->GetMemberDirect(Env7->GetNameContext(), Str(method), &function));
        ScriptFunction* f = function.GetFunctionBinding().GetFunction();
        return f ? static_cast<NativeFunction*>(f)->GetRoutine() : nullptr;
    };
    // loadBitmap is read from the constructor function itself, whereas the clones are read from
    // prototypes.
    const FunctionBinding bitmapData = Globals->GetBuiltinClass(Env7, Str("BitmapData"));
    ASSERT_FALSE(bitmapData.IsNull());
    const FunctionTableEntry table[] = {
        {"BlurFilter.clone", routine(Globals->GetPrototype(Builtin_BlurFilter), "clone")},
        {"BevelFilter.clone", routine(Globals->GetPrototype(Builtin_BevelFilter), "clone")},
        {"ColorMatrixFilter.clone", routine(Globals->GetPrototype(Builtin_ColorMatrixFilter), "clone")},
        {"loadBitmap", routine(bitmapData.GetFunction(), "loadBitmap")},
        {nullptr, nullptr},
    };
    // Stops at the null name that ends the table, and makes sure no null routine reaches the
    // sweep.
    for (const FunctionTableEntry* e = table; e->Name; ++e)
        ASSERT_NE(e->Routine, nullptr) << e->Name;
    const std::vector<NamedThis> kinds = harness.SweepThisKinds(
        nullptr, nullptr, {"BlurFilter", "BevelFilter", "ColorMatrixFilter", "GlowFilter", "BitmapData"});
    // The table has four routines, so the sweep must make more than one call per routine and this
    // kind on average: with 10 kinds, more than 40 calls.
    EXPECT_GT(harness.Sweep(table, kinds, harness.SweepValues(Value(), Value())), 4u * kinds.size());
}

} // namespace
} // namespace LsTest::AS2

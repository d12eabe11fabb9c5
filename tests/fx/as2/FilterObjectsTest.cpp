// Filter instances and clone: independent copies, the this check by class, and a replaced
// constructor that is not written into.
#include "fx/as2/FilterObjects.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

class Filters : public ScriptFixture
{
protected:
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
    static Render::ParamsFilter* Params(const Value& v)
    {
        return static_cast<Render::ParamsFilter*>(
            static_cast<BitmapFilterObject*>(v.GetObjectPtr())->GetFilter());
    }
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
        Params(source)->Params.Strength = 3;
        const Value copy = Clone(name, source);
        ASSERT_NE(copy.GetObjectPtr(), nullptr);
        EXPECT_NE(copy.GetObjectPtr(), source.GetObjectPtr());
        EXPECT_EQ(copy.GetObjectPtr()->GetObjectType(), source.GetObjectPtr()->GetObjectType());
        EXPECT_EQ(Params(copy)->Params.Strength, 3); // the source's parameters, not the defaults
        Params(copy)->Params.Colors[0] = Render::Color(0xFFFF0000u);
        EXPECT_EQ(Params(source)->Params.Colors[0].GetRed(), 0);
        EXPECT_NE(Params(copy), Params(source));
    }
}

TEST_F(Filters, CloneThroughTheOtherClassIsTheThisError)
{
    const Value shadow = New("DropShadowFilter");
    EXPECT_TRUE(Clone("GlowFilter", shadow).IsUndefined());
    ASSERT_EQ(TheLog->Entries.size(), 1u);
    EXPECT_EQ(TheLog->Entries[0].Text,
              "Error: Null or invalid 'this' is used for a method of GlowFilter class.\n");
}

TEST_F(Filters, AReplacedConstructorIsNotWrittenInto)
{
    const Value glow = New("GlowFilter");
    Object* prototype = Globals->GetPrototype(Builtin_GlowFilter);
    // _global.GlowFilter now makes plain objects.
    Globals->GetGlobalObject()->SetMember(Env7, Str("GlowFilter"), Fn([](CallRecord&) {}), 0);
    const Value result = CallMember(prototype, "clone", glow.GetObjectPtr(), {});
    EXPECT_TRUE(result.IsUndefined());
}

} // namespace
} // namespace LsTest::AS2

#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

class ScriptNames : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>();
    }
    void TearDown() override
    {
        M.reset();
        LsTest::HeapFixture::TearDown();
    }
    VM& Vm() { return M->GetVM(); }
    std::unique_ptr<Machine> M;
};

TEST_F(ScriptNames, FixedUrisGiveTheMachinesNamespaces)
{
    const struct
    {
        const char* uri;
        Namespace* fixed;
    } cases[] = {
        {"", &Vm().GetPublicNamespace()},
        {nullptr, &Vm().GetPublicNamespace()},
        {BuiltinNamespaceURI, &Vm().GetBuiltinNamespace()},
        {"__AS3__.vec", &Vm().GetVectorNamespace()},
        {"http://www.w3.org/XML/1998/namespace", &Vm().GetXMLNamespace()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vm().MakeNamespace(NS_Public, c.uri).GetPtr(), c.fixed) << (c.uri ? c.uri : "null");

    // The proxy URI is not one of them: an interned object of the same name space.
    SPtr<Namespace> proxy = Vm().MakeNamespace(NS_Public, ProxyNamespaceURI);
    EXPECT_NE(proxy.GetPtr(), &Vm().GetProxyNamespace());
    bool same = false;
    Value a, b;
    a.SetNamespace(proxy.GetPtr());
    b.SetNamespace(&Vm().GetProxyNamespace());
    ASSERT_TRUE(AbstractEqual(same, a, b));
    EXPECT_TRUE(same);
}

TEST_F(ScriptNames, TheCacheAnswersOneObjectPerKindAndUri)
{
    const Fx::ASString events = M->Str("flash.events");
    SPtr<Namespace> first = Vm().GetNamespace(NS_Public, events);
    SPtr<Namespace> second = Vm().GetNamespace(NS_Public, events);
    EXPECT_EQ(first.GetPtr(), second.GetPtr());
    EXPECT_EQ(Vm().MakeNamespace(NS_Public, "flash.events").GetPtr(), first.GetPtr());
    EXPECT_EQ(&Vm().FindNamespace(NS_Public, events), first.GetPtr());

    SPtr<Namespace> internal = Vm().GetNamespace(NS_PackageInternal, events);
    EXPECT_NE(internal.GetPtr(), first.GetPtr());
    EXPECT_EQ(internal->GetKind(), unsigned(NS_PackageInternal));

    EXPECT_EQ(&Vm().FindNamespace(NS_Public, M->Str("never.asked")), &Vm().GetPublicNamespace());
    EXPECT_EQ(&Vm().FindNamespace(NS_Protected, events), &Vm().GetPublicNamespace());

    // Private namespaces stay distinct even for one URI.
    EXPECT_NE(Vm().MakeNamespace(NS_Private, "P").GetPtr(), Vm().MakeNamespace(NS_Private, "P").GetPtr());
}

TEST_F(ScriptNames, QualifiedNamesSplitAtTheirLastSeparator)
{
    const struct
    {
        const char* text;
        const char* uri;
        const char* name;
        bool attribute;
    } cases[] = {
        {"flash.display::Sprite", "flash.display", "Sprite", false},
        {"flash.display.Sprite", "flash.display", "Sprite", false},
        {"Sprite", "", "Sprite", false},
        {".Sprite", "", "Sprite", false},
        {"::Sprite", "", "Sprite", false},
        {"a::b::C", "a::b", "C", false},
        {"a.b::C.D", "a.b", "C.D", false},
        {"pkg:Name", "pkg", "Name", false},
        {"@x", "", "x", true},
        {"ns::@id", "ns", "id", true},
        {"", "", "", false},
    };
    for (const auto& c : cases)
    {
        Multiname mn = Multiname::FromQualifiedName(Vm(), M->Str(c.text));
        ASSERT_NE(mn.GetNamespace(), nullptr) << c.text;
        EXPECT_STREQ(mn.GetNamespace()->GetUri().ToCStr(), c.uri) << c.text;
        EXPECT_EQ(mn.GetNamespace()->GetKind(), unsigned(NS_Public)) << c.text;
        if (!*c.uri)
        {
            EXPECT_EQ(mn.GetNamespace(), &Vm().GetPublicNamespace()) << c.text;
        }
        ASSERT_TRUE(mn.GetName().IsString()) << c.text;
        EXPECT_STREQ(mn.GetName().AsString().ToCStr(), c.name) << c.text;
        EXPECT_EQ((mn.GetKind() & Multiname::Flag_Attribute) != 0, c.attribute) << c.text;
    }
}

TEST_F(ScriptNames, NativeClassNamesUseTheirPackage)
{
    static const TypeInfo top = {0, 0, 0, 0, 0, 0, 0, "Thing", "", nullptr, nullptr};
    static const TypeInfo packaged = {0, 0, 0, 0, 0, 0, 0, "Point", "flash.geom", nullptr, nullptr};
    Multiname a = Multiname::FromTypeInfo(Vm(), top);
    EXPECT_EQ(a.GetNamespace(), &Vm().GetPublicNamespace());
    EXPECT_STREQ(a.GetName().AsString().ToCStr(), "Thing");
    Multiname b = Multiname::FromTypeInfo(Vm(), packaged);
    EXPECT_EQ(b.GetNamespace(), Vm().MakeNamespace(NS_Public, "flash.geom").GetPtr());
    EXPECT_STREQ(b.GetName().AsString().ToCStr(), "Point");
}

} // namespace

#include "fx/as3/vm/Conversions.h"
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

} // namespace

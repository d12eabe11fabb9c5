// The Proxy base class without a script subclass: the base methods' errors and log line, the
// method cache, and the descendant query without XML support. Script subclasses are exercised by
// the utils fixture movie (UtilsEdges.as).
#include "fx/as3/classes/flash/utils/Proxy.h"

#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Namespace.h"

#include "tests/fx/as3/classes/ClassesFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Int;

namespace
{

// Collects the machine's output in one string. Each call is appended as its level, a colon and the
// text, with nothing between calls, so a comparison of Text also covers the order and number of
// messages.
struct CapturedOutput final : VMOutputSink
{
    void Output(int level, const char* text, size_t size) override
    {
        Text += std::to_string(level) + ":" + std::string(text, size);
    }
    std::string Text;
};

// Constructs the base class itself with no arguments. A failure is recorded without ending the
// test, and the short-circuit keeps a missing class from being dereferenced.
Value NewProxy(VM& vm)
{
    Class* c = Classes::NativeClassOf(vm, Classes::ProxyType);
    EXPECT_NE(c, nullptr);
    SPtr<Object> made;
    EXPECT_TRUE(c && vm.ConstructInstance(made, *c, 0, nullptr));
    return Value::ConstructObject(made.GetPtr());
}

// The cast result is dereferenced unchecked, so v must hold a Proxy.
instance::Proxy& P(const Value& v)
{
    return *ObjectCast<instance::Proxy>(static_cast<Object*>(v.GetObject()));
}

class ProxyTest : public LsTest::ClassesFixture
{
};

TEST_F(ProxyTest, BaseMethodsRaiseTheirErrorsThroughTheProtocol)
{
    const Value p = NewProxy(Vm());
    instance::Proxy& proxy = P(p);
    const Multiname name = M->Name("x");
    Value r;
    // Each entry calls a native hook that ends in the base method for that operation, and the
    // error number tells which one ran. Hooks that return a value must also give the neutral one,
    // false or index 0, after the error. The lambdas borrow proxy, name and r, so the table must
    // not outlive them.
    const struct Case
    {
        const char* Operation;
        std::function<void()> Run;
        int32_t Id;
    } cases[] = {
        {"get", [&] { (void)proxy.GetProperty(name, r); }, 2088},
        {"set", [&] { (void)proxy.SetProperty(name, Int(1)); }, 2089},
        {"call", [&] { (void)proxy.ExecuteProperty(name, r, 0, nullptr); }, 2090},
        {"has", [&] { EXPECT_FALSE(proxy.HasProperty(name, true)); }, 2091},
        {"delete", [&] { EXPECT_FALSE(proxy.DeleteProperty(name)); }, 2092},
        {"next index", [&] { EXPECT_EQ(proxy.GetNextDynPropIndex(0), 0u); }, 2105},
        {"next name", [&] { proxy.GetNextPropertyName(r, 1); }, 2106},
        {"next value", [&] { proxy.GetNextPropertyValue(r, 1); }, 2107},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Operation);
        c.Run();
        // Taking the error in each turn leaves none pending for the next case, so an id is matched
        // with the call that raised it.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "Error");
        EXPECT_EQ(e.Id, c.Id);
    }
    // Each method was found by name once and its index kept.
    for (unsigned m = 0; m < instance::Proxy::MethodCount; ++m)
        EXPECT_EQ(proxy.GetCachedIndex(instance::Proxy::Method(m)) >= 0,
                  m != instance::Proxy::M_IsAttribute && m != instance::Proxy::M_GetDescendants)
            << m;
}

TEST_F(ProxyTest, IsAttributeLogsAndAnswersFalse)
{
    CapturedOutput out;
    // out is a local, so the earlier sink has to be put back before the test returns; otherwise
    // the machine would keep a pointer to a dead object.
    VMOutputSink* previous = Vm().GetOutputSink();
    Vm().SetOutputSink(&out);
    const Value p = NewProxy(Vm());
    Value result;
    const Value arg = Str("x");
    EXPECT_TRUE(Vm().ExecuteProperty(M->Name("isAttribute", &Vm().GetProxyNamespace()), p, result, 1, &arg));
    Vm().SetOutputSink(previous);
    EXPECT_EQ(result.GetKind(), Value::kBoolean);
    EXPECT_FALSE(result.AsBool());
    EXPECT_EQ(out.Text, "2:The method instance::Proxy::flash_proxyisAttribute() is not implemented\n");
}

TEST_F(ProxyTest, FlashProxyIsAReadOnlyDefinitionOfFlashUtilsNamingTheProxyNamespace)
{
    // import flash.utils.flash_proxy; then the namespace's members by the value read.
    SPtr<Namespace> utils = Vm().MakeNamespace(NS_Public, "flash.utils");
    const Multiname definition = M->Name("flash_proxy", utils.GetPtr());
    Value ns;
    ASSERT_TRUE(Vm().GetGlobalObject()->GetProperty(definition, ns));
    ASSERT_EQ(ns.GetKind(), Value::kNamespace);
    // Compares addresses: the definition has to hand out the machine's own proxy namespace, not
    // another one with the same URI.
    EXPECT_EQ(ns.GetNamespace(), &Vm().GetProxyNamespace());
    EXPECT_EQ(std::string(ns.GetNamespace()->GetUri().ToCStr()), ProxyNamespaceURI);
    const Value p = NewProxy(Vm());
    Value result;
    const Value arg = Str("x");
    CapturedOutput out;
    VMOutputSink* previous = Vm().GetOutputSink();
    Vm().SetOutputSink(&out);
    EXPECT_TRUE(Vm().ExecuteProperty(M->Name("isAttribute", ns.GetNamespace()), p, result, 1, &arg));
    Vm().SetOutputSink(previous);
    EXPECT_EQ(result.GetKind(), Value::kBoolean);
    // Only in its package, and never replaced.
    Value missing;
    (void)Vm().GetGlobalObject()->GetProperty(M->Name("flash_proxy"), missing);
    EXPECT_NE(missing.GetKind(), Value::kNamespace);
    // The unqualified read may have raised an error of its own. Clearing it here makes sure that
    // the 1074 taken below, an illegal write to a read-only property, comes from the SetProperty
    // call.
    Vm().ClearException();
    EXPECT_FALSE(Vm().GetGlobalObject()->SetProperty(definition, Str("other")));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1074);
}

TEST_F(ProxyTest, DescendantsNeedXMLSupport)
{
    // The machine may keep the table: it lives as long as the program.
    static const CoreClassTable withoutXML = []
    {
        CoreClassTable t = LsTest::Machine::DefaultClasses();
        t.MakeXMLSupport = nullptr;
        return t;
    }();
    // A second machine apart from the fixture's, because the class table is given at construction.
    // The proxy, the list and the name must all come from this one.
    LsTest::Machine plain(withoutXML);
    VM& vm = plain.GetVM();
    ASSERT_FALSE(vm.GetXMLSupport().IsEnabled());
    const Value p = NewProxy(vm);
    SPtr<Object> list = vm.MakeObject();
    EXPECT_FALSE(P(p).GetDescendants(*list, plain.Name("x")));
    const LsTest::PendingError e = LsTest::TakePendingError(vm);
    EXPECT_EQ(e.ClassName, "VerifyError");
    EXPECT_EQ(e.Id, 1001);
}

} // namespace

TEST_F(ProxyTest, NameArgumentsAreQNamesOfTheScriptsName)
{
    const Value p = NewProxy(Vm());
    const struct Case
    {
        Multiname Name;
        const char* Text;
    } cases[] = {
        {M->Name("x"), "x"},
        // p.* names no particular property: its local name is "*", never "undefined".
        {Multiname(&Vm().GetPublicNamespace(), Value()), "*"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Value arg;
        ASSERT_TRUE(P(p).NameArgument(c.Name, arg));
        // A null result means that the argument is an object of another class, which the assertion
        // reports before the local name is read.
        auto* qname = ObjectCast<instance::QName>(static_cast<Object*>(arg.GetObject()));
        ASSERT_NE(qname, nullptr);
        EXPECT_EQ(std::string(qname->GetLocalName().ToCStr()), c.Text);
    }
}

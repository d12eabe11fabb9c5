/*
 * Drives namespace lookup, name parsing and the popping of runtime name parts on a live machine,
 * and compares the outcome with tables of expected namespaces, texts and error numbers. Pointers
 * are compared where the machine must hand out one shared namespace object, and texts where only
 * the spelling matters. Tests that provoke script errors take the pending error inside the loop,
 * so that the exception of one row cannot be read as the result of the next. Settings such as the
 * default XML namespace and the output sink belong to the fixture's machine, so their place within
 * a test matters.
 */
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
using LsTest::Machine;

namespace
{

using ScriptNames = LsTest::MachineFixture;

// GetPtr is compared with the address of the machine's own object, so a new namespace with an
// equal URI would fail. A null URI and an empty one both mean the public namespace.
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
    // Object identity and script equality part here: the two proxy namespaces are different
    // objects, yet AbstractEqual below finds them equal.
    EXPECT_NE(proxy.GetPtr(), &Vm().GetProxyNamespace());
    // Starts as false, so the last check passes only if AbstractEqual has written its answer.
    bool same = false;
    Value a, b;
    a.SetNamespace(proxy.GetPtr());
    b.SetNamespace(&Vm().GetProxyNamespace());
    ASSERT_TRUE(AbstractEqual(same, a, b));
    EXPECT_TRUE(same);
}

// Kind and URI together form the key: "flash.events" as public and as package-internal gives two
// objects, while a repeated request for one pair gives the object made first, whether it comes as
// an ASString or as a C string.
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

    // FindNamespace only looks and returns a reference, so it has no null to signal a miss; the
    // public namespace is the answer instead. A caller cannot tell a miss from a hit on the public
    // namespace by the result alone.
    EXPECT_EQ(&Vm().FindNamespace(NS_Public, M->Str("never.asked")), &Vm().GetPublicNamespace());
    // The URI is cached under two other kinds by now, which does not help a request for a
    // protected one.
    EXPECT_EQ(&Vm().FindNamespace(NS_Protected, events), &Vm().GetPublicNamespace());

    // Private namespaces stay distinct even for one URI.
    EXPECT_NE(Vm().MakeNamespace(NS_Private, "P").GetPtr(), Vm().MakeNamespace(NS_Private, "P").GetPtr());
}

TEST_F(ScriptNames, QualifiedNamesSplitAtTheirLastSeparator)
{
    // A "::" wins over a dot that comes later: "a.b::C.D" gives "a.b" and "C.D", not "a.b::C" and
    // "D". Among several "::" the last one splits, so "a::b::C" gives "a::b" and "C". A separator
    // at the very start leaves the URI empty, and a leading "@" of the name part turns into the
    // attribute flag.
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
        // An empty URI must give the machine's own public namespace, not just one that looks like
        // it.
        if (!*c.uri)
        {
            EXPECT_EQ(mn.GetNamespace(), &Vm().GetPublicNamespace()) << c.text;
        }
        ASSERT_TRUE(mn.GetName().IsString()) << c.text;
        EXPECT_STREQ(mn.GetName().AsString().ToCStr(), c.name) << c.text;
        EXPECT_EQ((mn.GetKind() & Multiname::Flag_Attribute) != 0, c.attribute) << c.text;
    }
}

// The native descriptor holds the class name and its package as separate texts, so nothing is
// split here. An empty package leads to the public namespace, any other to the interned namespace
// of that URI.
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

// Collects what the machine writes to its output.
struct CollectingSink final : VMOutputSink
{
    // The text comes with its length, and the copy relies on that length rather than on a
    // terminating zero.
    void Output(int level, const char* text, size_t size) override
    {
        Lines.emplace_back(level, std::string(text, size));
    }
    std::vector<std::pair<int, std::string>> Lines;
};

// Returns a copy, so the text stays valid after a temporary name value is gone. The marker for
// other kinds makes a comparison fail with a readable message instead of calling AsString on a
// value that holds no string.
std::string Text(const Value& v)
{
    return v.IsString() ? v.AsString().ToCStr() : "(not a string)";
}

TEST_F(ScriptNames, NamesFromValues)
{
    SPtr<Namespace> geom = Vm().MakeNamespace(NS_Public, "flash.geom");
    Value qname = LsTest::MakeQName(Vm(), geom.GetPtr(), "x");
    ASSERT_TRUE(qname.IsQNameObject());
    // The class object of QName is an object too, but not a QName instance.
    EXPECT_FALSE(Value::ConstructObject(Vm().GetClassTraits(VM::Core_QName)->GetClass()).IsQNameObject());
    EXPECT_FALSE(M->StrValue("x").IsQNameObject());

    // Only the first 10 characters count, which is exactly "flash.geom", so the interned namespace
    // from above comes back.
    EXPECT_EQ(Vm().MakeNamespace(NS_Public, "flash.geom.Point", 10).GetPtr(), geom.GetPtr());
    // The namespace passed in is only a fallback: a QName value brings its own and overrides it.
    Multiname fromQName = Multiname::FromValue(&Vm().GetPublicNamespace(), qname);
    EXPECT_EQ(fromQName.GetNamespace(), geom.GetPtr());
    EXPECT_EQ(Text(fromQName.GetName()), "x");
    Multiname attribute = Multiname::FromValue(&Vm().GetPublicNamespace(), M->StrValue("@id"));
    EXPECT_EQ(Text(attribute.GetName()), "id");
    EXPECT_EQ(attribute.GetKind(), uint32_t(Multiname::Flag_Attribute));

    // Without a default XML namespace the public one is used. The setting is read at the time of
    // the call, so only names made after SetDefaultXMLNamespace see the new one.
    Multiname fallback = Multiname::MakeDefault(Vm());
    EXPECT_EQ(fallback.GetNamespace(), &Vm().GetPublicNamespace());
    EXPECT_EQ(Text(fallback.GetName()), "");
    Vm().SetDefaultXMLNamespace(geom.GetPtr());
    EXPECT_EQ(Multiname::MakeDefault(Vm()).GetNamespace(), geom.GetPtr());
}

TEST_F(ScriptNames, NameValues)
{
    SPtr<Namespace> xml = Vm().MakeNamespace(NS_Public, "urn:x");
    // A namespace other than the public one is set, so a name that wrongly fell back to public
    // would be noticed.
    Vm().SetDefaultXMLNamespace(xml.GetPtr());
    Value null;
    null.SetNull();
    Value yes;
    yes.SetBool(true);
    Value seven;
    seven.SetInt(7);
    Value nsValue;
    nsValue.SetNamespace(xml.GetPtr());
    const struct
    {
        const char* what;
        Value value;
        int32_t error; // 0: none
        const char* name;
        bool attribute;
    } cases[] = {
        {"@a", M->StrValue("@a"), 0, "a", true},
        {"b", M->StrValue("b"), 0, "b", false},
        {"7", seven, 0, nullptr, false},
        {"null", null, 1001, nullptr, false},
        {"undefined", Value(), 1508, nullptr, false},
        {"true", yes, 1508, nullptr, false},
        {"namespace", nsValue, 1508, nullptr, false},
    };
    for (const auto& c : cases)
    {
        // A refused value still yields a Multiname, but one without a namespace, and the reason is
        // left as a pending TypeError: 1001 for null, 1508 for undefined, a Boolean or a
        // namespace.
        Multiname mn = Multiname::FromNameValue(Vm(), c.value);
        LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Id, c.error) << c.what;
        if (c.error)
        {
            EXPECT_EQ(e.ClassName, "TypeError") << c.what;
            EXPECT_EQ(mn.GetNamespace(), nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(mn.GetNamespace(), xml.GetPtr()) << c.what;
        // The row for the int 7 has no expected text, so only its namespace and attribute flag are
        // checked.
        if (c.name)
        {
            EXPECT_EQ(Text(mn.GetName()), c.name) << c.what;
        }
        EXPECT_EQ((mn.GetKind() & Multiname::Flag_Attribute) != 0, c.attribute) << c.what;
    }
    // An object name is converted to its string.
    Value object = Value::ConstructObject(Vm().GetClassTraitsObject().GetClass());
    Multiname named = Multiname::FromNameValue(Vm(), object);
    EXPECT_EQ(Text(named.GetName()), "[class Object]");
}

// The name part lies above the namespace part, so for RTQNameL the name is popped first. A
// namespace part that is null, undefined or a string fails with 1009, 1010 or 1034 and stays on
// the stack, which is why those rows expect one value left. Kinds without runtime parts leave the
// stack alone.
TEST_F(ScriptNames, RuntimePartsComeOffTheStack)
{
    CollectingSink sink;
    Vm().SetOutputSink(&sink);
    SPtr<Namespace> geom = Vm().MakeNamespace(NS_Public, "flash.geom");
    Value nsValue;
    nsValue.SetNamespace(geom.GetPtr());
    Value null;
    null.SetNull();
    const uint32_t RTQName = Multiname::Flag_RTNamespace;
    const uint32_t RTQNameL = Multiname::Flag_RTNamespace | Multiname::Flag_RTName;
    const uint32_t MultinameL = Multiname::Flag_NamespaceSet | Multiname::Flag_RTName;
    const struct
    {
        const char* what;
        uint32_t kind;
        std::vector<Value> stack; // bottom first
        int32_t error;
        size_t left; // values left on the stack
        const char* name;
    } cases[] = {
        {"RTQName", RTQName, {M->StrValue("keep"), nsValue}, 0, 1, "n"},
        {"RTQNameA", RTQName | Multiname::Flag_Attribute, {nsValue}, 0, 0, "n"},
        {"RTQName null", RTQName, {null}, 1009, 1, "n"},
        {"RTQName undefined", RTQName, {Value()}, 1010, 1, "n"},
        {"RTQName string", RTQName, {M->StrValue("urn")}, 1034, 1, "n"},
        {"RTQNameL", RTQNameL, {nsValue, M->StrValue("@late")}, 0, 0, "late"},
        {"RTQNameL QName", RTQNameL, {nsValue, LsTest::MakeQName(Vm(), nullptr, "q")}, 0, 0, "q"},
        {"MultinameL", MultinameL, {M->StrValue("keep"), M->StrValue("late")}, 0, 1, "late"},
        {"TypeName", Multiname::Flag_TypeName, {M->StrValue("keep")}, 0, 1, "n"},
        {"QName", 0, {M->StrValue("keep")}, 0, 1, "n"},
    };
    for (const auto& c : cases)
    {
        // Popping destroys cells, so each row works on a copy of its stack.
        std::vector<Value> stack = c.stack;
        Value* top = stack.data() + stack.size() - 1;
        Value* cells = stack.data();
        // "n" is the name to keep when the kind has no runtime name, and the one to be replaced
        // when it has.
        Multiname mn(nullptr, M->StrValue("n"));
        mn.SetKind(c.kind);
        const bool ok = mn.PopRuntimeParts(top, Vm());
        // The pop moves top down, and the distance to the first cell gives the rest: with two
        // cells and one popped, top is at cell 0 and one value is left.
        const size_t left = size_t(top + 1 - cells);
        for (size_t i = left; i < stack.size(); ++i)
            new (&stack[i]) Value(); // popped cells were destroyed by the pop
        LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(ok, c.error == 0) << c.what;
        EXPECT_EQ(e.Id, c.error) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(Text(mn.GetName()), c.name) << c.what;
        // Once the namespace has been read the name is an ordinary one: both flags are cleared, so
        // it would not be popped a second time.
        if (c.error == 0 && (c.kind & Multiname::Flag_RTNamespace))
        {
            EXPECT_EQ(mn.GetKind() & (Multiname::Flag_RTNamespace | Multiname::Flag_NamespaceSet), 0u)
                << c.what;
            EXPECT_EQ(mn.GetNamespace(), geom.GetPtr()) << c.what;
        }
    }
    // One line for the whole table, so the other rows must have stayed silent.
    ASSERT_EQ(sink.Lines.size(), 1u);
    EXPECT_EQ(sink.Lines[0].first, 2);
    EXPECT_EQ(sink.Lines[0].second, "Reading chained multiname into itself.");
    // The sink is a local of this test while the machine belongs to the fixture, so it is detached
    // before it goes out of scope.
    Vm().SetOutputSink(nullptr);
}

// The flag chooses between "::" and "." as the separator; without a namespace text to show, the
// separator is dropped too.
TEST_F(ScriptNames, QualifiedNameTexts)
{
    SPtr<Namespace> display = Vm().MakeNamespace(NS_Public, "flash.display");
    EXPECT_STREQ(MakeQualifiedNameText(*display, M->Str("Sprite"), false).ToCStr(), "flash.display::Sprite");
    EXPECT_STREQ(MakeQualifiedNameText(*display, M->Str("Sprite"), true).ToCStr(), "flash.display.Sprite");
    EXPECT_STREQ(MakeQualifiedNameText(Vm().GetPublicNamespace(), M->Str("Sprite"), false).ToCStr(),
                 "Sprite");

    // Native methods get "()" appended. The built-in and proxy URIs are shown by the short
    // prefixes AS3 and flash_proxy, the vector package is left out, and another URI such as
    // "my.ns" is printed as it stands.
    const struct
    {
        const char* ns;
        const char* name;
        bool dotted;
        const char* expected;
    } cases[] = {
        {BuiltinNamespaceURI, "push", false, "AS3::push()"},
        {BuiltinNamespaceURI, "push", true, "AS3.push()"},
        {ProxyNamespaceURI, "callProperty", false, "flash_proxy::callProperty()"},
        {nullptr, "addChild", false, "addChild()"},
        {"", "addChild", true, "addChild()"},
        {"__AS3__.vec", "push", false, "push()"},
        {"my.ns", "go", true, "my.ns.go()"},
    };
    for (const auto& c : cases)
    {
        const ThunkInfo ti = {nullptr, nullptr, c.name, c.ns, 0, 0};
        EXPECT_STREQ(ti.GetQualifiedName(Vm().GetStringManager(), c.dotted).ToCStr(), c.expected)
            << c.expected;
    }
}

} // namespace

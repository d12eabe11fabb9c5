/*
 * Checks how namespaces are named by kind, matched by multinames and reclaimed when they sit in a
 * cycle. Namespaces and sets are built directly on the fixture's collector, so no VM is involved.
 * The matching tests create separate objects with equal contents, which shows that URI and kind
 * decide a match and not the pointer.
 */
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/StringManager.h"

#include "tests/fx/as3/support/StringsAndCollector.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

class Namespaces : public LsTest::StringsAndCollectorFixture
{
protected:
    // SetNoAddRef takes over the count the new object is born with, so the returned pointer is its
    // only owner.
    SPtr<Namespace> MakeNs(unsigned kind, const char* uri)
    {
        SPtr<Namespace> ns;
        ns.SetNoAddRef(new Namespace(Gc, nullptr, kind, Runtime->CreateString(uri)));
        return ns;
    }
};

TEST(NamespaceKindName, NamesEveryKind)
{
    const char* const names[] = {
        "public",   "protected",        "static protected",       "private",
        "explicit", "package internal", "Invalid Namespace type", "Invalid Namespace type"};
    // The last round passes 15 instead of 7, so both the first value after the named kinds, 6, and
    // one further out must give the fallback text.
    for (unsigned kind = 0; kind < 8; ++kind)
        EXPECT_STREQ(NamespaceKindName(kind == 7 ? 15 : kind), names[kind]);
}

TEST_F(Namespaces, ExtensionNamespacesArePrefixMatches)
{
    // The test is a bare prefix with no dot needed after it, so "lodestone.fxa" matches, while
    // "lodestone.f" is one character short and "xlodestone.fx" holds the prefix in the wrong
    // place.
    const struct
    {
        const char* Uri;
        bool Extension;
    } cases[] = {{"lodestone.fx", true},  {"lodestone.fx.gadgets", true}, {"lodestone.fxa", true},
                 {"lodestone.f", false},  {"flash.display", false},       {"", false},
                 {"xlodestone.fx", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Namespace::IsExtensionNamespace(*MakeNs(NS_Public, c.Uri)), c.Extension) << c.Uri;
}

TEST_F(Namespaces, ContainsNamespaceMatchesUriAndKind)
{
    SPtr<Namespace> pkg = MakeNs(NS_Public, "flash.display");
    SPtr<Namespace> samePkg = MakeNs(NS_Public, "flash.display");
    SPtr<Namespace> privatePkg = MakeNs(NS_Private, "flash.display");
    SPtr<Namespace> other = MakeNs(NS_Public, "flash.text");
    samePkg->SetIsInterface(true); // not part of the kind

    Multiname single(pkg.GetPtr(), Value::GetUndefined());
    EXPECT_TRUE(single.ContainsNamespace(*samePkg));
    EXPECT_FALSE(single.ContainsNamespace(*privatePkg));
    EXPECT_FALSE(single.ContainsNamespace(*other));

    SPtr<NamespaceSet> set;
    set.SetNoAddRef(new NamespaceSet(Gc));
    ASSERT_TRUE(set->Add(other.GetPtr()));
    ASSERT_TRUE(set->Add(privatePkg.GetPtr()));
    // One count is held by the local pointer and one by the set.
    EXPECT_EQ(other->GetRefCount(), 2u);
    Multiname multi;
    multi.SetNamespaceSet(set.GetPtr());
    EXPECT_EQ(multi.GetKind(), uint32_t(Multiname::Flag_NamespaceSet));
    EXPECT_TRUE(multi.ContainsNamespace(*privatePkg));
    EXPECT_TRUE(multi.ContainsNamespace(*MakeNs(NS_Public, "flash.text")));
    // The set holds this URI only as private and the public kind only for "flash.text"; URI and
    // kind must both match in the same member.
    EXPECT_FALSE(multi.ContainsNamespace(*pkg));
}

TEST_F(Namespaces, IsAnyType)
{
    // An integer zero is neither undefined, null nor a string, so it must not pass for the any
    // type.
    Value zero;
    zero.SetInt(0);
    const struct
    {
        Value Name;
        bool Any;
    } cases[] = {
        {Value::GetUndefined(), true},
        {Value::GetNull(), true},
        {Value::ConstructString(Runtime->GetNullString()), true},
        {Value::ConstructString(Runtime->GetEmptyString()), true},
        {Value::ConstructString(Runtime->CreateString("*")), true},
        {Value::ConstructString(Runtime->CreateString("**")), false},
        {Value::ConstructString(Runtime->CreateString("int")), false},
        {zero, false},
    };
    for (const auto& c : cases)
    {
        Multiname m(nullptr, c.Name);
        EXPECT_EQ(m.IsAnyType(), c.Any);
    }
}

TEST_F(Namespaces, SetsReportTheirMembersToTheCollector)
{
    SPtr<Namespace> a = MakeNs(NS_Public, "a");
    NamespaceSet* set = new NamespaceSet(Gc);
    set->Add(a.GetPtr());
    Value self = Value::ConstructObject(set);
    // A namespace whose prefix holds its own set makes a cycle through values and counted pointers.
    a->SetPrefix(self);
    self.SetNull();
    // Drops the creation count. The set now lives only through the prefix of a, and once a is
    // cleared below, the namespace lives only through the set.
    set->Release();
    a = nullptr;
    RefCountCollector::Stats stats;
    Gc->Collect(0, false, &stats);
    // The two freed objects are the namespace and the set; plain counting could free neither.
    EXPECT_EQ(stats.FreedNumber, 2u);
}

} // namespace

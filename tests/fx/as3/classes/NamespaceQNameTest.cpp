// Namespace and QName on a machine of the class library: construction rules and their identities,
// members and prototype functions with their errors, enumeration, the namespace cache and the
// equality of names.
#include "ClassesFixture.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/TopLevel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// The helpers turn results into short texts, so a case can list a value or an error as one string.
// A raised error becomes its class name and number, such as "TypeError #1098", and is taken from
// the machine so that the next step starts with none pending.
class NamespaceQName : public LsTest::ClassesFixture
{
protected:
    Class* NamespaceClass() { return Vm().GetClassTraits(VM::Core_Namespace)->GetClass(); }
    Class* QNameClass() { return Vm().GetQNameClass(); }

    // new C(args), or the pending error as "TypeError #id".
    Value New(Class* c, std::vector<Value> args, std::string* error = nullptr)
    {
        Value result;
        c->Construct(result, unsigned(args.size()), args.data(), false);
        // Construct has no result to test, so failure shows only as a pending exception. The
        // caller then gets undefined, which is why tests check the kind of value before they use
        // it.
        if (Vm().IsException())
        {
            const LsTest::PendingError e = LsTest::TakePendingError(Vm());
            if (error) *error = e.ClassName + " #" + std::to_string(e.Id);
            return Value();
        }
        return result;
    }
    // A member of the class's table (instance members, or the prototype functions) called on self.
    std::string Member(const ClassInfo& info, const char* name, const Value& self)
    {
        // The thunk is called directly, with no property lookup on self. A receiver of the wrong
        // type therefore reaches the member's own check, and a getter such as uri can be called
        // like a method.
        const TypeInfo& type = *info.Type;
        for (unsigned i = 0; i < type.InstanceMethodCount; ++i)
        {
            const ThunkInfo& t = info.InstanceMethods[i];
            if (std::strcmp(t.Name, name) != 0) continue;
            Value result;
            t.Thunk(t, Vm(), self, result, 0, nullptr);
            return Describe(result);
        }
        // No value is ever described this way, so a misspelt member name cannot pass for a result.
        return "<no member>";
    }
    std::string Describe(const Value& v)
    {
        // The pending error is looked at first, because v means nothing after a failed call.
        if (Vm().IsException())
        {
            const LsTest::PendingError e = LsTest::TakePendingError(Vm());
            return e.ClassName + " #" + std::to_string(e.Id);
        }
        if (v.IsUndefined()) return "undefined";
        if (v.IsNull()) return "null";
        // The quotes keep text apart from values: 'undefined' in quotes is a string, and undefined
        // without them is the value itself. Some QName cases below depend on the difference.
        if (v.IsString()) return "'" + std::string(v.AsString().ToCStr()) + "'";
        // Any other value is reduced to its kind number and carries no identity, so tests that
        // care about identity compare the pointers.
        return "<" + std::to_string(v.GetKind()) + ">";
    }
    std::string Prototype(Class* c, const char* name, const Value& self)
    {
        Value fn;
        Object& proto = c->GetPrototype();
        // Here the function is found on the prototype object and run with self as its receiver,
        // unlike Member, which takes the thunk from the class's table.
        EXPECT_TRUE(proto.GetProperty(M->Name(name), fn)) << name;
        Value result;
        // A failed call leaves its error pending, and Describe turns that into the text.
        if (!Vm().ExecuteValue(fn, self, result, 0, nullptr)) return Describe(result);
        return Describe(result);
    }
    // for-in names and values of v, "name=value;" each.
    std::string Enumerate(const Value& v)
    {
        std::string out;
        // A namespace value is not an Object, so its names and values come from the instance
        // traits of its class, while a QName is walked through the dynamic property calls.
        if (v.GetKind() == Value::kNamespace)
        {
            InstanceTraits& it = NamespaceClass()->GetClassTraits().GetInstanceTraits();
            Namespace& ns = *v.GetNamespace();
            // The index 0 both starts the walk and, when returned, ends it, so a real position is
            // never 0.
            for (uint32_t c = it.GetNextNamespaceIndex(ns, 0); c; c = it.GetNextNamespaceIndex(ns, c))
            {
                Value name, value;
                it.GetNamespaceName(name, ns, c);
                it.GetNamespaceValue(value, ns, c);
                out += Describe(name) + "=" + Describe(value) + ";";
            }
            return out;
        }
        auto* o = static_cast<Object*>(v.GetObject());
        for (uint64_t c = o->GetNextDynPropIndex(0); c; c = o->GetNextDynPropIndex(c))
        {
            Value name, value;
            o->GetNextPropertyName(name, c);
            o->GetNextPropertyValue(value, c);
            out += Describe(name) + "=" + Describe(value) + ";";
        }
        return out;
    }
    std::string Uri(const Value& v) { return Member(Classes::NamespaceInfo, "uri", v); }
    std::string Prefix(const Value& v) { return Member(Classes::NamespaceInfo, "prefix", v); }
    std::string Text(const Value& q) { return Member(Classes::QNameInfo, "toString", q); }
    Value Undefined() { return Value(); }
    Value NullValue()
    {
        Value v;
        v.SetNull();
        return v;
    }
};

TEST_F(NamespaceQName, NamespaceConstructorRules)
{
    Value anyName = New(QNameClass(), {Str("*")});
    Value qualified = New(QNameClass(), {Str("space"), Str("name")});
    // The prefix and the URI differ so that the table can tell them apart: passed as a prefix,
    // this namespace is read by its URI, giving 'ou' and not 'op'.
    Value other = New(NamespaceClass(), {Str("op"), Str("ou")});
    struct Case
    {
        const char* Label;
        std::vector<Value> Args;
        const char* Prefix;
        const char* Uri;
    };
    // A single argument gives the URI and leaves the prefix undefined, except that an empty string
    // makes both empty: "u" gives undefined and 'u', while "" gives '' and ''.
    const Case cases[] = {
        {"none", {}, "''", "''"},
        {"empty string", {Str("")}, "''", "''"},
        {"uri", {Str("u")}, "undefined", "'u'"},
        {"empty prefix and uri", {Str(""), Str("")}, "''", "''"},
        {"prefix and uri", {Str("p"), Str("u")}, "'p'", "'u'"},
        // The QName's namespace is any: its URI reads "*".
        {"any-QName", {anyName}, "undefined", "'*'"},
        {"number", {LsTest::Int(5)}, "undefined", "'5'"},
        // Two arguments: a QName gives its namespace's URI, not its text; the prefix is kept only
        // as text that can name a prefix.
        {"QName uri", {Str("p"), qualified}, "'p'", "'space'"},
        {"empty prefix", {Str(""), Str("u")}, "''", "'u'"},
        {"null prefix", {NullValue(), Str("u")}, "undefined", "'u'"},
        {"undefined prefix", {Undefined(), Str("u")}, "undefined", "'u'"},
        {"prefix with blanks", {Str("not a name"), Str("u")}, "undefined", "'u'"},
        {"namespace prefix", {other, Str("u")}, "'ou'", "'u'"},
        {"QName prefix", {qualified, Str("u")}, "undefined", "'u'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        const Value ns = New(NamespaceClass(), c.Args);
        ASSERT_EQ(ns.GetKind(), Value::kNamespace);
        EXPECT_EQ(Prefix(ns), c.Prefix);
        EXPECT_EQ(Uri(ns), c.Uri);
    }
    std::string error;
    // An empty URI takes only an empty prefix. The table above accepts two empty strings, but "p"
    // with an empty URI is refused.
    New(NamespaceClass(), {Str("p"), Str("")}, &error);
    EXPECT_EQ(error, "TypeError #1098");
    // The prefix's text decides, so null and undefined are refused with an empty URI too.
    for (const Value& prefix : {NullValue(), Undefined()})
    {
        // New writes the text only on failure, so without clearing it the error of the round
        // before would satisfy the check.
        error.clear();
        New(NamespaceClass(), {prefix, Str("")}, &error);
        EXPECT_EQ(error, "TypeError #1098");
    }
}

TEST_F(NamespaceQName, ConstructionFromItsOwnClassGivesTheSameObject)
{
    const Value ns = New(NamespaceClass(), {Str("p"), Str("u")});
    const Value again = New(NamespaceClass(), {ns});
    EXPECT_EQ(again.GetNamespace(), ns.GetNamespace());
    Value called;
    // Calling the class as a function, without new, must also hand back the namespace it was
    // given.
    NamespaceClass()->Call(Value(), called, 1, &ns);
    EXPECT_EQ(called.GetNamespace(), ns.GetNamespace());
    // From a string a new one, entered in the cache: the newest answers for its kind and URI.
    const Value fresh = New(NamespaceClass(), {Str("u")});
    // The URI is the same "u" as that of ns, yet the objects differ, so an equal URI alone does
    // not make construction reuse an existing namespace.
    EXPECT_NE(fresh.GetNamespace(), ns.GetNamespace());
    EXPECT_EQ(&Vm().FindNamespace(NS_Public, M->Str("u")), fresh.GetNamespace());

    const Value q = New(QNameClass(), {Str("u"), Str("n")});
    const Value q2 = New(QNameClass(), {q});
    // QName follows the same rule: a QName as the only argument comes back as the same object.
    EXPECT_EQ(q2.GetObject(), q.GetObject());
    EXPECT_EQ(Member(Classes::QNameInfo, "valueOf", q), Describe(q));
}

TEST_F(NamespaceQName, RepeatedConstructionKeepsOneCacheEntry)
{
    // Each construction replaces the entry for its kind and URI; none may pile up.
    const Value first = New(NamespaceClass(), {Str("u")});
    ASSERT_EQ(first.GetKind(), Value::kNamespace);
    // The size is taken after the first construction, so the entry for "u" is already counted and
    // the loop must add nothing. One new entry per round would make it 100000 larger.
    const uint64_t size = Vm().GetNamespaceCacheSize();
    Value last;
    for (int i = 0; i < 100000; ++i)
        last = New(NamespaceClass(), {Str("u")});
    ASSERT_EQ(last.GetKind(), Value::kNamespace);
    EXPECT_EQ(Vm().GetNamespaceCacheSize(), size);
    // The entry that stays must be the newest namespace, not the first one.
    EXPECT_EQ(&Vm().FindNamespace(NS_Public, M->Str("u")), last.GetNamespace());
    // A prefixed one shares the URI's entry too.
    (void)New(NamespaceClass(), {Str("p"), Str("u")});
    // The prefix is no part of the cache's key: a namespace with prefix "p" and URI "u" falls on
    // the entry already there.
    EXPECT_EQ(Vm().GetNamespaceCacheSize(), size);
}

TEST_F(NamespaceQName, QNameConstructorRules)
{
    const Value ns = New(NamespaceClass(), {Str("p"), Str("urn:a")});
    // As the first argument this QName lends its URI, "urn:b". As the second it lends only its
    // local name, so together with ns it gives 'urn:a::m'.
    const Value other = New(QNameClass(), {Str("urn:b"), Str("m")});
    struct Case
    {
        const char* Label;
        std::vector<Value> Args;
        const char* Text;
        const char* Uri;
        const char* LocalName;
    };
    // The text joins URI and local name with two colons, shows a missing namespace as "*" and
    // leaves out an empty URI. Null and undefined differ as the namespace: null means no
    // namespace, so the text is '*::n' and the URI null, while undefined is turned into text and
    // gives 'undefined::n'. An undefined name becomes empty.
    const Case cases[] = {
        {"none", {}, "''", "''", "''"},
        {"name", {Str("n")}, "'n'", "''", "'n'"},
        {"any name", {Str("*")}, "'*::*'", "null", "'*'"},
        {"undefined alone", {Undefined()}, "''", "''", "''"},
        {"null namespace", {NullValue(), Str("n")}, "'*::n'", "null", "'n'"},
        {"undefined namespace", {Undefined(), Str("n")}, "'undefined::n'", "'undefined'", "'n'"},
        {"namespace", {ns, Str("n")}, "'urn:a::n'", "'urn:a'", "'n'"},
        {"QName as namespace", {other, Str("n")}, "'urn:b::n'", "'urn:b'", "'n'"},
        {"QName as name", {ns, other}, "'urn:a::m'", "'urn:a'", "'m'"},
        {"undefined name", {ns, Undefined()}, "'urn:a::'", "'urn:a'", "''"},
        // A Namespace as the name reads as its URI, whatever the first argument.
        {"namespace as name", {Str("x"), ns}, "'x::urn:a'", "'x'", "'urn:a'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        const Value q = New(QNameClass(), c.Args);
        ASSERT_TRUE(q.IsQNameObject());
        EXPECT_EQ(Text(q), c.Text);
        EXPECT_EQ(Member(Classes::QNameInfo, "uri", q), c.Uri);
        EXPECT_EQ(Member(Classes::QNameInfo, "localName", q), c.LocalName);
    }
}

TEST_F(NamespaceQName, MembersAndPrototypeFunctionsCheckTheirReceiver)
{
    const Value ns = New(NamespaceClass(), {Str("p"), Str("u")});
    const Value q = New(QNameClass(), {Str("u"), Str("n")});
    // A plain object is neither a Namespace nor a QName, so it serves as the wrong receiver for
    // both classes.
    const Value plain = Value::ConstructObject(Vm().MakeObject().GetPtr());
    EXPECT_EQ(Uri(plain), "TypeError #1004");
    EXPECT_EQ(Member(Classes::NamespaceInfo, "toString", ns), "'u'");
    EXPECT_EQ(Member(Classes::NamespaceInfo, "valueOf", ns), "'u'");
    EXPECT_EQ(Member(Classes::QNameInfo, "localName", plain), "TypeError #1004");

    // The prototype object is no namespace value, but its own toString accepts it and answers with
    // empty text.
    const Value nsProto = Value::ConstructObject(&NamespaceClass()->GetPrototype());
    EXPECT_EQ(Prototype(NamespaceClass(), "toString", nsProto), "''");
    EXPECT_EQ(Prototype(NamespaceClass(), "valueOf", ns), "'u'");
    // The refusal differs by class: Namespace's prototype function raises 1065 for a plain object,
    // while QName's raises 1004, as the members themselves do.
    EXPECT_EQ(Prototype(NamespaceClass(), "toString", plain), "TypeError #1065");

    const Value qProto = Value::ConstructObject(&QNameClass()->GetPrototype());
    EXPECT_EQ(Prototype(QNameClass(), "toString", qProto), "''");
    EXPECT_EQ(Prototype(QNameClass(), "toString", q), "'u::n'");
    EXPECT_EQ(Prototype(QNameClass(), "toString", plain), "TypeError #1004");
}

TEST_F(NamespaceQName, EnumerationAndEquality)
{
    const Value ns = New(NamespaceClass(), {Str("p"), Str("u")});
    // The order is part of the check: the URI comes first, then the prefix, and for a QName the
    // local name.
    EXPECT_EQ(Enumerate(ns), "'uri'='u';'prefix'='p';");
    const Value q = New(QNameClass(), {Str("u"), Str("n")});
    EXPECT_EQ(Enumerate(q), "'uri'='u';'localName'='n';");

    struct Case
    {
        Value A;
        Value B;
        bool Equal;
    };
    // The first pair are separate objects with equal URI and local name, so equality goes by
    // content. The last pair read the same as text, '*::n', and still are not equal.
    const Case cases[] = {
        {q, New(QNameClass(), {Str("u"), Str("n")}), true},
        {q, New(QNameClass(), {Str("u"), Str("m")}), false},
        {q, New(QNameClass(), {Str("v"), Str("n")}), false},
        // Names without a namespace equal no other name.
        {New(QNameClass(), {NullValue(), Str("n")}), New(QNameClass(), {NullValue(), Str("n")}), false},
    };
    for (const Case& c : cases)
    {
        // The variable starts as the opposite of the expected answer, so a comparison that reports
        // success without writing its result fails the check.
        bool equal = !c.Equal;
        ASSERT_TRUE(AbstractEqual(equal, c.A, c.B));
        EXPECT_EQ(equal, c.Equal) << Text(c.A) << " == " << Text(c.B);
    }
}

} // namespace

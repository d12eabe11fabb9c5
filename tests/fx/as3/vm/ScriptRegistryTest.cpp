/*
 * Checks how the machine finds classes: by name, by multiname, by native descriptor and by the
 * constant pool of a loaded file, and how it classifies values by the classes found. Lookups run
 * through application domains, where a parent is asked before its child, and classes of the native
 * registry are made and entered when first needed. Plain table lookups, which only report what is
 * already entered, are kept apart from the calls that may make a class. Later tests cover the
 * argument and result helpers of native methods and the names read from constant pool records.
 */
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/VMFakes.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
namespace AS3 = Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

// Gives each test a machine of its own, with its user and system domains, so classes entered by
// one test are not there for the next.
class ScriptRegistry : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>();
    }
    void TearDown() override
    {
        // The switch is static and outlives the machine. It is reset here rather than in the test
        // that turns it off, so that it is restored even when an assertion ends that test early.
        VMAppDomain::SetSeparateDomains(true);
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    VMAppDomain& User() { return *Vm().GetUserAppDomain(); }
    VMAppDomain& System() { return *Vm().GetSystemAppDomain(); }
    // Searches from the user domain and returns the class object; the tests go back to the traits
    // by GetClassTraits.
    Class* ByName(const char* text) { return Vm().GetClassTraitsByName(M->Str(text), User()); }
    ClassTraits* Core(VM::CoreClass which) { return Vm().GetClassTraits(which); }
    // Gives the dotted form of the name, and a fixed text for null, so tables can list a failed
    // lookup like any other result.
    std::string NameOf(const ClassTraits* ct) { return ct ? ct->GetQualifiedName(true).ToCStr() : "(none)"; }

    std::unique_ptr<Machine> M;
};

TEST_F(ScriptRegistry, ChildDomainsLookUpTheirParentsFirst)
{
    SPtr<VMAppDomain> child = VMAppDomain::MakeChildDomain(User());
    ASSERT_NE(child.GetPtr(), &User());
    EXPECT_EQ(child->GetParent(), &User());
    ASSERT_EQ(User().GetChildCount(), 1u);
    EXPECT_EQ(&User().GetChild(0), child.GetPtr());

    // A script class named like a built-in one, entered below: the built-in class still answers.
    ClassTraits* own = M->Make(LsTest::Stub::SealedThing);
    // The name in the table is independent of the class's own name, so one stub can be entered
    // under several names.
    ASSERT_TRUE(child->AddClassTraits(M->Str("int"), Vm().GetPublicNamespace(), *own));
    EXPECT_EQ(child->GetClassTraits(M->Name("int")), Core(VM::Core_int));
    EXPECT_EQ(Vm().FindClassTraits(M->Name("int"), *child), Core(VM::Core_int));
    // Looks at the child's own table only, which is where the entry hidden by the parent's class
    // can still be seen.
    EXPECT_EQ(child->FindOwnClassTraits(M->Name("int")), own);
    // A name only the child knows is found there, and not by its parent.
    ASSERT_TRUE(child->AddClassTraits(M->Str("Mine"), Vm().GetPublicNamespace(), *own));
    EXPECT_EQ(Vm().FindClassTraits(M->Name("Mine"), *child), own);
    EXPECT_EQ(Vm().FindClassTraits(M->Name("Mine"), User()), nullptr);
    // "*" is the any type.
    EXPECT_EQ(Vm().FindClassTraits(M->Name("*"), User()), &Vm().GetClassTraitsClass());

    // With separate domains off a child request answers the domain itself.
    VMAppDomain::SetSeparateDomains(false);
    // No domain is made: the user domain comes back with one more reference, and its count of
    // children stays at the one from above.
    SPtr<VMAppDomain> same = VMAppDomain::MakeChildDomain(User());
    EXPECT_EQ(same.GetPtr(), &User());
    EXPECT_EQ(User().GetChildCount(), 1u);
}

// A domain is empty when it has neither classes nor children. One entry is enough to change the
// answer for the child, and removing it changes the answer back.
TEST_F(ScriptRegistry, EmptyDomains)
{
    SPtr<VMAppDomain> child = VMAppDomain::MakeChildDomain(User());
    EXPECT_TRUE(VMAppDomain::IsEmpty(*child));
    EXPECT_FALSE(VMAppDomain::IsEmpty(User()));   // it has a child
    EXPECT_FALSE(VMAppDomain::IsEmpty(System())); // it has classes
    ASSERT_TRUE(child->AddClassTraits(M->Str("X"), Vm().GetPublicNamespace(), *Core(VM::Core_int)));
    EXPECT_FALSE(VMAppDomain::IsEmpty(*child));
    ASSERT_TRUE(child->RemoveClassTraits(M->Str("X"), Vm().GetPublicNamespace()));
    EXPECT_TRUE(VMAppDomain::IsEmpty(*child));
}

TEST_F(ScriptRegistry, ADomainOutlivingItsParentForgetsIt)
{
    SPtr<VMAppDomain> root;
    // A new object starts with one reference, which the pointer takes over without adding another,
    // so clearing root below really ends the domain.
    root.SetNoAddRef(new VMAppDomain(Vm(), nullptr));
    SPtr<VMAppDomain> child = VMAppDomain::MakeChildDomain(*root);
    EXPECT_EQ(child->GetParent(), root.GetPtr());
    root = nullptr; // a loader still holds the child
    // The link to the parent is not counted. It has to be cleared when the parent goes, or the
    // lookup on the next line would follow a dangling pointer.
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(child->GetClassTraits(M->Name("int")), nullptr);
}

TEST_F(ScriptRegistry, NamespaceSetsAreTriedInOrder)
{
    // The interface is made first because Square implements it.
    ASSERT_NE(M->Make(LsTest::Stub::IShape), nullptr);
    ClassTraits* square = M->Make(LsTest::Stub::Square);
    SPtr<Namespace> geom = Vm().MakeNamespace(NS_Public, "flash.geom");
    SPtr<NamespaceSet> set;
    set.SetNoAddRef(new NamespaceSet(Vm().GetCollector()));
    // The order of the two calls is the order of the search. flash.geom has no Square, so the
    // search goes on to the public namespace and finds it there.
    ASSERT_TRUE(set->Add(geom.GetPtr()));
    ASSERT_TRUE(set->Add(&Vm().GetPublicNamespace()));
    Multiname mn(nullptr, M->StrValue("Square"));
    mn.SetNamespaceSet(set.GetPtr());
    EXPECT_EQ(User().GetClassTraits(mn), square);
    // The set's first namespace knows Point: the registry makes it.
    Multiname point(nullptr, M->StrValue("Point"));
    point.SetNamespaceSet(set.GetPtr());
    // The domain only reads its tables, and Point has not been asked for yet, so this is a miss.
    // ResolveClassByMultiname goes further and makes the class.
    EXPECT_EQ(User().GetClassTraits(point), nullptr);
    ClassTraits* made = Vm().ResolveClassByMultiname(User(), point);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(NameOf(made), "flash.geom.Point");
    // The same lookup that failed before now succeeds: the user domain reaches the new entry
    // through its parent.
    EXPECT_EQ(User().GetClassTraits(point), made); // entered in the system domain
}

TEST_F(ScriptRegistry, ClassesByName)
{
    // Both "." and "::" are accepted before a class name, and "Vector.<...>" may be nested. The
    // expected names are dotted only between the package and the name of the class itself; an
    // element type keeps its "::", as in "__AS3__.vec.Vector$flash.geom::Point".
    const struct
    {
        const char* text;
        const char* found; // qualified name of the class object's traits; null: none
    } cases[] = {
        {"int", "int"},
        {"Object", "Object"},
        {"Vector.<int>", "__AS3__.vec.Vector$int"},
        {"Vector.<uint>", "__AS3__.vec.Vector$uint"},
        {"Vector.<Number>", "__AS3__.vec.Vector$double"},
        {"Vector.<String>", "__AS3__.vec.Vector$String"},
        {"Vector.<flash.geom::Point>", "__AS3__.vec.Vector$flash.geom::Point"},
        {"Vector.<Vector.<int>>", "__AS3__.vec.Vector$__AS3__.vec::Vector$int"},
        {"__AS3__.vec::Vector", "__AS3__.vec.Vector"},
        {"flash.geom.Point", "flash.geom.Point"},
        {"lodestone.fx.gadgets::Gadget", "lodestone.fx.gadgets.Gadget"},
        {"Vector.<", nullptr},
        {"Vector.<Nothing>", nullptr},
        {"Nothing", nullptr},
        {"flash.geom::Nothing", nullptr},
        {"lodestone.fx.gadgets::Unregistered", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        Class* found = ByName(c.text);
        // Here an unknown or incomplete name is answered by null without raising an error.
        // GetClassObjectByName is the form that raises one.
        EXPECT_FALSE(Vm().IsException()) << c.text;
        if (!c.found)
        {
            EXPECT_EQ(found, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.text;
        EXPECT_EQ(NameOf(&found->GetClassTraits()), c.found) << c.text;
    }
    // Applied vector classes are made once per element; the element class of Point is the registry's.
    EXPECT_EQ(ByName("Vector.<flash.geom.Point>"), ByName("Vector.<flash.geom::Point>"));
    // A vector of Point is a class of its own and not the vector of Object under another name.
    EXPECT_NE(ByName("Vector.<flash.geom.Point>"), ByName("Vector.<Object>"));
    // The int vector is one of the core classes, so the lookup by name must lead to that one and
    // not make a second.
    EXPECT_EQ(&ByName("Vector.<int>")->GetClassTraits(), Core(VM::Core_Vector_int));
}

TEST_F(ScriptRegistry, LookUpsByNameFollowEveryChangeOfTheTables)
{
    // Answers are remembered per name and domain; each change below must show in the next answer.
    SPtr<VMAppDomain> child = VMAppDomain::MakeChildDomain(User());
    const ASString mine = M->Str("Mine");
    Namespace& ns = Vm().GetPublicNamespace();
    // Asks for the same name in whichever domain is given, so successive calls differ only in the
    // domain and in the state of the tables.
    const auto byName = [&](VMAppDomain& d) { return Vm().GetClassTraitsByName(mine, d); };
    ClassTraits* own = M->Make(LsTest::Stub::SealedThing);
    ClassTraits* parents = M->Make(LsTest::Stub::DynamicThing);
    ASSERT_TRUE(own && parents && own->GetClass() && parents->GetClass());

    ASSERT_TRUE(child->AddClassTraits(mine, ns, *own));
    EXPECT_EQ(byName(*child), own->GetClass());
    // Asked twice on purpose: the first call may search, the second can be served from the
    // remembered answer.
    EXPECT_EQ(byName(*child), own->GetClass());
    // The answer for the child must not be given for its parent. This miss may be remembered as
    // well, and it has to be dropped when the parent gets the class below.
    EXPECT_EQ(byName(User()), nullptr);
    // Entered in the parent afterwards, the parent's class answers first.
    ASSERT_TRUE(User().AddClassTraits(mine, ns, *parents));
    // The child's own table has not changed. Its remembered answer is out of date because of an
    // entry made in the parent.
    EXPECT_EQ(byName(*child), parents->GetClass());
    EXPECT_EQ(byName(User()), parents->GetClass());
    // Unlinked from its parent, the child sees its own again; relinked, the parent's.
    ASSERT_TRUE(VMAppDomain::RemoveDescendant(User(), *child));
    // No table was changed this time, only the link between the domains, and that alone must renew
    // the answer.
    EXPECT_EQ(byName(*child), own->GetClass());
    VMAppDomain::AddChild(User(), *child);
    EXPECT_EQ(byName(*child), parents->GetClass());
    // Left out of the tables, the classes are no longer found.
    ASSERT_TRUE(User().RemoveClassTraits(mine, ns));
    // The child's own entry was hidden by the parent's and not replaced, so it shows again.
    EXPECT_EQ(byName(*child), own->GetClass());
    EXPECT_EQ(byName(User()), nullptr);
    ASSERT_TRUE(child->RemoveClassTraits(mine, ns));
    EXPECT_EQ(byName(*child), nullptr);
    EXPECT_FALSE(Vm().IsException());

    // Many names at once: each still finds its own class.
    std::vector<std::string> names;
    // Spreads 3000 names over seven namespaces, "many0" to "many6", so different names have to
    // share whatever room the memory of answers has.
    for (int i = 0; i < 3000; ++i)
        names.push_back("many" + std::to_string(i % 7) + "::Name" + std::to_string(i));
    for (const std::string& n : names)
    {
        const Multiname qualified = Multiname::FromQualifiedName(Vm(), M->Str(n.c_str()));
        // The length of the text decides which class is entered, so the loops below can work out
        // the expected one without a list: "many3::Name10" has 13 characters, an odd number, and
        // gets own.
        ASSERT_TRUE(User().AddClassTraits(qualified.GetName().AsString(), *qualified.GetNamespace(),
                                          n.size() % 2 ? *own : *parents));
    }
    // The first pass asks for each name once; the second repeats them after all the others have
    // been asked for, when an answer may have been displaced.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& n : names)
            ASSERT_EQ(Vm().GetClassTraitsByName(M->Str(n.c_str()), User()),
                      (n.size() % 2 ? own : parents)->GetClass())
                << n;
}

TEST_F(ScriptRegistry, UnknownNamesRaise1065)
{
    Value result;
    EXPECT_TRUE(Vm().GetClassObjectByName(M->Str("flash.geom.Point"), User(), result));
    ASSERT_TRUE(result.IsObject());
    // The value is the class object itself, and GetClassTraitsOfValue gives the traits of the
    // class it stands for.
    EXPECT_EQ(Vm().GetClassTraitsOfValue(result).GetName(), M->Str("Point"));

    EXPECT_FALSE(Vm().GetClassObjectByName(M->Str("Nothing"), User(), result));
    LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "ReferenceError");
    EXPECT_EQ(e.Id, 1065);

    Value made;
    // The failure happens in the lookup of the class, before there is anything to construct, so
    // the error is the same 1065.
    EXPECT_FALSE(Vm().ConstructByClassName(M->Str("Nothing.Here"), User(), made, 0, nullptr));
    e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.Id, 1065);

    // The result is false here as well, although the object is made. Success shows in the absence
    // of an exception and in the value of made, so a caller must not go by the result alone.
    EXPECT_FALSE(Vm().ConstructByClassName(M->Str("flash.geom.Point"), User(), made, 0, nullptr));
    EXPECT_FALSE(Vm().IsException());
    ASSERT_TRUE(made.IsObject() && made.GetObject());
    EXPECT_EQ(static_cast<AS3::Object*>(made.GetObject())->GetTraits().GetName(), M->Str("Point"));
}

TEST_F(ScriptRegistry, NativeConstructionByDescriptor)
{
    // A null package stands for the top level, like the empty one in other descriptors.
    static const TypeInfo rangeError = {0, 0, 0, 0, 0, 0, 0, "RangeError", nullptr, nullptr, nullptr};
    static const TypeInfo missing = {0, 0, 0, 0, 0, 0, 0, "Missing", "flash.geom", nullptr, nullptr};
    Value args[2];
    args[0] = M->StrValue("far");
    args[1].SetInt(7);
    Value made;
    ASSERT_TRUE(Vm().ConstructByTypeInfo(made, rangeError, 2, args));
    auto* object = static_cast<AS3::Object*>(made.GetObject());
    ASSERT_NE(object, nullptr);
    Value message;
    ASSERT_TRUE(object->GetProperty(M->Name("message"), message));
    // The arguments arrive in their order: the first one, "far", has become the message.
    EXPECT_STREQ(Vm().ValueToString(message).ToCStr(), "far");
    // A descriptor alone is not enough: the registry has no class of that name in flash.geom.
    EXPECT_FALSE(Vm().ConstructByTypeInfo(made, missing, 0, nullptr));
    // The descriptor of a registered class leads to its traits directly, without a domain to
    // search from.
    EXPECT_EQ(Vm().GetClassTraitsByInfo(*LsTest::Stub::Point.Type)->GetName(), M->Str("Point"));
}

TEST_F(ScriptRegistry, ClassesAndTraitsOfValues)
{
    ClassTraits* dynamic = M->Make(LsTest::Stub::DynamicThing);
    Value instance = M->New(*dynamic);
    // An instance and its class object share the class traits but differ in their instance traits.
    // The checks below go through three questions about a value: its class, the traits its own
    // members come from, and the traits that describe it.
    Value classObject = Value::ConstructObject(dynamic->GetClass());
    Value undefined;
    Value null;
    null.SetNull();
    Value n;
    n.SetNumber(1.5);

    EXPECT_EQ(&Vm().GetClassTraitsOfValue(instance), dynamic);
    EXPECT_EQ(&Vm().GetClassTraitsOfValue(classObject), dynamic);
    EXPECT_EQ(&Vm().GetClassTraitsOfValue(n), Core(VM::Core_Number));
    // Undefined and null have no class of their own and are treated as Object, so these functions
    // can return a reference for them too.
    EXPECT_EQ(&Vm().GetClassTraitsOfValue(undefined), Core(VM::Core_Object));
    EXPECT_EQ(&Vm().GetClassTraitsOfValue(null), Core(VM::Core_Object));

    EXPECT_EQ(&Vm().GetInstanceTraitsOfValue(instance), &dynamic->GetInstanceTraits());
    // Seen as an object, a class object has the class's static side as its traits, so the class
    // traits themselves are the answer.
    EXPECT_EQ(&Vm().GetInstanceTraitsOfValue(classObject), dynamic);
    EXPECT_EQ(&Vm().GetInstanceTraitsOfValue(null), &Core(VM::Core_Object)->GetInstanceTraits());
    EXPECT_EQ(&Vm().GetInstanceTraitsOfValue(n), &Core(VM::Core_Number)->GetInstanceTraits());

    // For a description the class object is taken for what it makes, so it gives the same traits
    // as an instance.
    EXPECT_EQ(&Vm().GetTraitsDescribingValue(classObject), &dynamic->GetInstanceTraits());
    EXPECT_EQ(&Vm().GetTraitsDescribingValue(instance), &dynamic->GetInstanceTraits());

    // Coercion agrees: a class object is a Class and an Object, not an instance of itself.
    Value coerced;
    EXPECT_TRUE(Vm().GetClassTraitsClass().Coerce(classObject, coerced));
    EXPECT_TRUE(Core(VM::Core_Object)->Coerce(classObject, coerced));
    EXPECT_FALSE(dynamic->Coerce(classObject, coerced));
    EXPECT_TRUE(dynamic->Coerce(instance, coerced));
}

// Number types are tested by value and not by how the value is stored: 3.0 held as a Number is an
// int, 3.5 is not. The limits are those of the 32-bit ranges: 4294967295 is the largest uint, and
// the uint 0x80000000 is 2147483648, one more than the largest int.
TEST_F(ScriptRegistry, TypeTests)
{
    ClassTraits* dynamic = M->Make(LsTest::Stub::DynamicThing);
    ClassTraits* shape = M->Make(LsTest::Stub::IShape);
    ClassTraits* square = M->Make(LsTest::Stub::Square);
    ASSERT_NE(square, nullptr);
    Value instance = M->New(*dynamic);
    // Made so that an interface can be tested through an object that implements it.
    Value squareInstance = M->New(*square);
    // These helpers fix the kind in which the number is stored, so that the rows for 5 as an int
    // and 3.0 as a Number take different ways through the test.
    auto num = [](double d)
    {
        Value v;
        v.SetNumber(d);
        return v;
    };
    auto integer = [](int32_t i)
    {
        Value v;
        v.SetInt(i);
        return v;
    };
    auto uinteger = [](uint32_t u)
    {
        Value v;
        v.SetUInt32(u);
        return v;
    };
    Value yes;
    yes.SetBool(true);
    Value null;
    null.SetNull();
    // A null that has the kind of a string. It counts as null in the type test, so it is not a
    // String.
    Value nullString = Value::ConstructString(Vm().GetStringManager().CreateNullString());
    const struct
    {
        const char* what;
        Value value;
        ClassTraits* type;
        bool expected;
    } cases[] = {
        {"3.0 int", num(3.0), Core(VM::Core_int), true},
        {"3.5 int", num(3.5), Core(VM::Core_int), false},
        {"3.5 Number", num(3.5), Core(VM::Core_Number), true},
        {"NaN uint", num(NAN), Core(VM::Core_uint), false},
        {"4294967295.0 uint", num(4294967295.0), Core(VM::Core_uint), true},
        {"4294967296.0 uint", num(4294967296.0), Core(VM::Core_uint), false},
        {"-1.0 uint", num(-1.0), Core(VM::Core_uint), false},
        {"2147483648.0 int", num(2147483648.0), Core(VM::Core_int), false},
        {"-2147483648.0 int", num(-2147483648.0), Core(VM::Core_int), true},
        {"int -1 uint", integer(-1), Core(VM::Core_uint), false},
        {"int 5 uint", integer(5), Core(VM::Core_uint), true},
        {"int -1 Number", integer(-1), Core(VM::Core_Number), true},
        {"int -1 String", integer(-1), Core(VM::Core_String), false},
        {"uint 2^31 int", uinteger(0x80000000u), Core(VM::Core_int), false},
        {"uint 7 int", uinteger(7), Core(VM::Core_int), true},
        {"true Boolean", yes, Core(VM::Core_Boolean), true},
        {"true Object", yes, Core(VM::Core_Object), true},
        {"true int", yes, Core(VM::Core_int), false},
        {"string String", M->StrValue("x"), Core(VM::Core_String), true},
        {"null string String", nullString, Core(VM::Core_String), false},
        {"null Object", null, Core(VM::Core_Object), false},
        {"undefined Object", Value(), Core(VM::Core_Object), false},
        {"instance its class", instance, dynamic, true},
        {"instance Object", instance, Core(VM::Core_Object), true},
        {"instance Square", instance, square, false},
        {"square IShape", squareInstance, shape, true},
        {"class object Class", Value::ConstructObject(dynamic->GetClass()), Core(VM::Core_Class), true},
        {"class object its class", Value::ConstructObject(dynamic->GetClass()), dynamic, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vm().IsOfType(c.value, *c.type), c.expected) << c.what;

    // The form by name first looks the type up from the given domain. A name that finds no class
    // gives false, just like a type that does not fit.
    EXPECT_TRUE(Vm().IsOfTypeName(num(3.0), M->Str("int"), User()));
    EXPECT_TRUE(Vm().IsOfTypeName(instance, M->Str("DynamicThing"), User()));
    EXPECT_FALSE(Vm().IsOfTypeName(instance, M->Str("flash.geom.Point"), User()));
    EXPECT_FALSE(Vm().IsOfTypeName(instance, M->Str("Nothing"), User()));
}

// ---- the native-method convention

void Greet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    // The holder keeps the value given to Set and stores it in the result when it goes out of
    // scope, so that an exception raised in between can still prevent it.
    ThunkResult<ASString> r(vm, result);
    // The count is tested before argv is touched, as there may be no argument to read; the default
    // for a string is the empty text and not null.
    const ASString who = argc > 0 ? ConvertArg<ASString>(vm, argv[0]) : DefaultArgValue<ASString>(vm);
    r.Set(who);
}

TEST_F(ScriptRegistry, ThunkArgumentsAndResults)
{
    // The 1 in the flags is the highest number of arguments, which GetMaxArgs reads back.
    static const ThunkInfo greet = {Greet, nullptr, "greet", nullptr, ThunkFlags(0, 0, 1), 0};
    EXPECT_EQ(greet.GetMaxArgs(), 1u);
    Value null;
    null.SetNull();
    // A null argument and a missing one differ: null is passed on as a null of type String, while
    // the missing argument becomes "".
    const struct
    {
        unsigned argc;
        Value arg;
        const char* expected;
    } cases[] = {{1, M->StrValue("you"), "you"}, {1, null, nullptr}, {0, Value(), ""}};
    for (const auto& c : cases)
    {
        Value result;
        // The descriptor is passed to its own function, as the native calling convention asks. In
        // the row with no arguments the pointer is still given, but Greet does not read it.
        greet.Thunk(greet, Vm(), Value(), result, c.argc, &c.arg);
        ASSERT_TRUE(result.IsString());
        if (!c.expected)
            EXPECT_TRUE(result.IsNull()); // the String-typed null
        else
            EXPECT_STREQ(result.AsString().ToCStr(), c.expected);
    }
    EXPECT_EQ(DefaultArgValue<SPtr<AS3::Object>>(Vm()).GetPtr(), nullptr);

    // Each holder gets a block of its own, because the result is written when the block ends and
    // may only be checked after that.
    Value result;
    {
        ThunkResult<int32_t> r(Vm(), result);
        r.Set(-4);
    }
    EXPECT_EQ(result.GetKind(), Value::kInt);
    EXPECT_EQ(result.AsInt(), -4);
    {
        ThunkResult<uint32_t> r(Vm(), result);
        r.Set(4);
    }
    // The type of the holder decides the kind of the value: the uint32_t 4 is stored as kUInt and
    // not as kInt, although it would fit both.
    EXPECT_EQ(result.GetKind(), Value::kUInt);
    {
        ThunkResult<double> r(Vm(), result);
        r.Set(0.5);
    }
    EXPECT_EQ(result.GetKind(), Value::kNumber);
    {
        ThunkResult<bool> r(Vm(), result);
        r.Set(true);
    }
    EXPECT_EQ(result.GetKind(), Value::kBoolean);
    // A pending exception keeps the holder from storing.
    {
        ThunkResult<int32_t> r(Vm(), result);
        r.Set(9);
        // Raised after Set, so the value 9 is already in the holder and has to be held back when
        // the block ends.
        Vm().ThrowError(FormatErrorText(1000, Vm()));
    }
    // Still the Boolean from the block before, so nothing was written over it.
    EXPECT_EQ(result.GetKind(), Value::kBoolean);
    // Also clears the exception, without which the next holder would not store either.
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);
    {
        ThunkResult<SPtr<AS3::Object>> r(Vm(), result);
        r.Set(SPtr<AS3::Object>(Vm().GetClassTraitsObject().GetClass()));
    }
    EXPECT_EQ(result.GetObject(), Vm().GetClassTraitsObject().GetClass());
}

} // namespace

namespace
{

// Builds a constant pool with one name of each form and asks for the class behind it. The indices
// returned by the assembler are used again for the bound file, so they must be taken from the same
// assembler that builds the block.
TEST_F(ScriptRegistry, ClassesNamedByALoadedFile)
{
    LsTest::AbcAssembler a;
    const uint32_t intName = a.PublicName("int");
    const uint32_t voidName = a.PublicName("void");
    const uint32_t vector = a.QName(a.Namespace(0x16, "__AS3__.vec"), a.String("Vector"));
    const uint32_t point = a.PublicName("Point", "flash.geom");
    const uint32_t gadget = a.PublicName("Gadget", "lodestone.fx.gadgets");
    const uint32_t unregistered = a.PublicName("Unregistered", "lodestone.fx.gadgets");
    const uint32_t vectorOfInt = a.TypeName(vector, intName);
    const uint32_t vectorOfPoint = a.TypeName(vector, point);
    // Index 0 as the type argument means any type, and a vector of that is the vector of Object.
    const uint32_t vectorOfAny = a.TypeName(vector, 0);
    // flash.geom stands first in the set and has no int, so the search must go on to the public
    // namespace.
    const uint32_t inSet = a.Multiname(
        a.String("int"), a.NamespaceSet({a.Namespace(0x16, "flash.geom"), a.Namespace(0x16, "")}));
    const uint32_t nothing = a.PublicName("Nothing");
    LsTest::BoundAbc block(Vm(), User(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();
    // Returns a reference to the file's own record, not a copy.
    auto record = [&](uint32_t i) -> const AbcMultiname& { return file.GetMultiname(i); };

    // The two lookups differ only for void. Record 0, the any type, is answered with Class, and an
    // unknown name gives no class in either form.
    const struct
    {
        uint32_t index;
        const char* type;    // GetClassTraits
        const char* abcType; // GetClassTraitsForAbcType
    } cases[] = {
        {0, "Class", "Class"},
        {intName, "int", "int"},
        {voidName, "void", "Object"}, // the machine registers void; the ABC type form reads it as Object
        {vector, "__AS3__.vec.Vector", "__AS3__.vec.Vector"},
        {vectorOfInt, "__AS3__.vec.Vector$int", "__AS3__.vec.Vector$int"},
        {vectorOfPoint, "__AS3__.vec.Vector$flash.geom::Point", "__AS3__.vec.Vector$flash.geom::Point"},
        {vectorOfAny, "__AS3__.vec.Vector$Object", "__AS3__.vec.Vector$Object"},
        {inSet, "int", "int"},
        {nothing, "(none)", "(none)"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(NameOf(Vm().GetClassTraits(file, record(c.index))), c.type) << c.index;
        EXPECT_EQ(NameOf(Vm().GetClassTraitsForAbcType(file, record(c.index))), c.abcType) << c.index;
    }
    // Compares the traits themselves, because two separate classes could carry the same name.
    EXPECT_EQ(Vm().GetClassTraits(file, record(vectorOfAny)),
              Vm().GetVectorClassTraits(&Vm().GetClassTraitsObject()));
    EXPECT_NE(Vm().GetClassTraits(file, record(vectorOfPoint)),
              Vm().GetClassTraits(file, record(vectorOfAny)));

    // By index only extension classes are made on first use.
    LsTest::BoundAbc secondBlock(Vm(), User(), a.Build());
    // A second file from the same pool, so the indices above stay valid while nothing has been
    // looked up through this file yet.
    ASSERT_TRUE(secondBlock.IsRead());
    VMAbcFile& second = secondBlock.File();
    EXPECT_EQ(NameOf(Vm().GetClassTraitsByAbcIndex(second, gadget)), "lodestone.fx.gadgets.Gadget");
    // The package is the same as that of Gadget, but the class is not registered, so the answer is
    // null and, as checked below, no exception.
    EXPECT_EQ(Vm().GetClassTraitsByAbcIndex(second, unregistered), nullptr);
    EXPECT_EQ(NameOf(Vm().GetClassTraitsByAbcIndex(second, intName)), "int");
    EXPECT_FALSE(Vm().IsException());
}

// Turns pool records into Multinames and checks what each form carries over: the name, the flags
// and either a single namespace or a set. Parts that are only known at run time are left open and
// marked by a flag.
TEST_F(ScriptRegistry, NamesFromConstantPoolRecords)
{
    LsTest::AbcAssembler a;
    const uint32_t geom = a.Namespace(0x16, "flash.geom");
    const uint32_t qname = a.QName(geom, a.String("x"));
    const uint32_t attribute = a.QName(geom, a.String("y"), true);
    // The "@" is part of the pool string here, while the record itself is not marked as an
    // attribute. The result must be the same as for a marked one: the name without the sign, and
    // the flag.
    const uint32_t prefixed = a.QName(geom, a.String("@z"));
    const uint32_t set = a.NamespaceSet({geom, a.Namespace(0x16, "")});
    const uint32_t multiname = a.Multiname(a.String("m"), set);
    const uint32_t late = a.MultinameL(set);
    const uint32_t runtime = a.RTQName(a.String("r"));
    LsTest::BoundAbc block(Vm(), User(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();

    // Record 0 stands for the any type and not for a missing name, so the conversion gives a
    // usable Multiname without a namespace.
    Multiname any = Multiname::FromAbc(file, file.GetMultiname(0));
    EXPECT_TRUE(any.IsAnyType());
    EXPECT_EQ(any.GetNamespace(), nullptr);

    // A name to be supplied at run time reads as an empty string until then, and a namespace to be
    // supplied leaves the pointer null.
    const struct
    {
        uint32_t index;
        const char* name;
        uint32_t kind;
        const char* uri; // single namespace; null: none
        bool hasSet;
    } cases[] = {
        {qname, "x", 0, "flash.geom", false},
        {attribute, "y", Multiname::Flag_Attribute, "flash.geom", false},
        {prefixed, "z", Multiname::Flag_Attribute, "flash.geom", false},
        {multiname, "m", Multiname::Flag_NamespaceSet, nullptr, true},
        {late, "", Multiname::Flag_NamespaceSet | Multiname::Flag_RTName, nullptr, true},
        {runtime, "r", Multiname::Flag_RTNamespace, nullptr, false},
    };
    for (const auto& c : cases)
    {
        Multiname mn = Multiname::FromAbc(file, file.GetMultiname(c.index));
        // The whole kind is compared and not single flags, so an additional flag would be a
        // failure as well.
        EXPECT_EQ(mn.GetKind(), c.kind) << c.name;
        ASSERT_TRUE(mn.GetName().IsString()) << c.name;
        EXPECT_STREQ(mn.GetName().AsString().ToCStr(), c.name);
        if (c.uri)
        {
            ASSERT_NE(mn.GetNamespace(), nullptr) << c.name;
            EXPECT_STREQ(mn.GetNamespace()->GetUri().ToCStr(), c.uri);
        }
        else if (!c.hasSet)
        {
            EXPECT_EQ(mn.GetNamespace(), nullptr) << c.name;
        }
        if (c.hasSet)
        {
            ASSERT_NE(mn.GetNamespaceSet(), nullptr) << c.name;
            EXPECT_EQ(mn.GetNamespaceSet()->GetSize(), 2u);
            // The set keeps the order of the pool: flash.geom comes first and the public namespace
            // second, and the latter is the machine's own object.
            EXPECT_EQ(mn.GetNamespaceSet()->Get(1), &Vm().GetPublicNamespace());
        }
    }
}

} // namespace

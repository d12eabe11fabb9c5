// The descriptor tables of the class library, the global object's registry, and the creation of the
// core classes with their flags, kinds and prototypes.
#include "ClassesFixture.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Function.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TopLevel.h"

#include "tests/fx/as3/support/StubClasses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;
using LsTest::Int;

namespace
{

// Checks that the static descriptor tables agree with themselves and with the classes the machine
// builds from them. CheckMethods validates one run of method entries and CheckClass one whole
// class; the first test feeds them the core table, the registry, the function tables and the
// thunks found in live prototypes. The other machine tests look at finished classes and at
// creation on first lookup, where the order of steps matters because the creation count is
// compared. The last test needs no machine: it reads the class sources as text and compares the
// tables defined there with the registry's list.
std::string Ns(const char* uri)
{
    return uri ? uri : "";
}

// flash: the binding rules of the flash packages apply (raw entries take any count, no other entry
// declares more than six arguments).
void CheckMethods(const std::string& table, std::span<const ThunkInfo> methods, bool flash = false)
{
    // The key holds the namespace and the accessor kind beside the name, so one name may stand
    // under two namespaces, and a getter may stand beside its setter. Ns handles a null namespace,
    // since a std::string cannot be made from a null pointer.
    std::set<std::tuple<std::string, std::string, unsigned>> seen;
    for (const ThunkInfo& t : methods)
    {
        // Stops this helper before the name is joined to the trace text. An ASSERT leaves just the
        // function it stands in, so the calling test goes on with its next table.
        ASSERT_NE(t.Name, nullptr) << table;
        SCOPED_TRACE(table + " " + t.Name);
        EXPECT_NE(t.Thunk, nullptr);
        const unsigned min = t.GetMinArgs(), max = t.GetMaxArgs();
        EXPECT_LE(min, max);
        // Works in one direction: a maximum of 4095 demands rest arguments, but rest arguments
        // with a smaller maximum pass here. The flash rule below is the stricter one.
        EXPECT_TRUE(max != ThunkInfo::NoMaxArgs || t.HasRestArgs()) << "4095 stands only for rest arguments";
        // The mask cuts out bits 6 to 21, so a raw flash entry must match the whole pattern there,
        // while lower and higher bits stay out of the comparison.
        if (flash && t.HasRestArgs())
            EXPECT_EQ(t.Flags & 0x3FFFC0, 0x3FFE00u);
        else if (flash)
            EXPECT_LE(max, 6u);
        // The default records name entries inside the shared tables.
        EXPECT_LE(t.GetOmittedCount(), max);
        // An entry without default records skips the loop whatever its omitted count. With
        // records, an omitted count of 2 reads records 0 and 1, so the table behind Defaults must
        // be at least that long.
        for (unsigned d = 0; t.Defaults && d < t.GetOmittedCount(); ++d)
        {
            const NativeDefault& r = t.Defaults[d];
            // The constant-pool kinds 1 string, 3 int, 4 uint and 6 Number have tables.
            const size_t size = r.Kind == 1   ? NativeDefaults::Strings.size()
                                : r.Kind == 3 ? NativeDefaults::Ints.size()
                                : r.Kind == 4 ? NativeDefaults::UInts.size()
                                : r.Kind == 6 ? NativeDefaults::Doubles.size()
                                              : 1;
            // A kind without a table was given size 1, so the one index it may carry is 0. For the
            // others the index must lie below the table's size; an index equal to the size already
            // fails.
            EXPECT_LT(r.Index, size) << "default " << d;
        }
        // Accessors have a fixed shape, so their low 22 flag bits are compared as a whole: a stray
        // bit fails even when the argument counts read correctly.
        switch (t.GetAccessor())
        {
        case ThunkInfo::Accessor_Method:
            break;
        case ThunkInfo::Accessor_Getter:
            EXPECT_EQ(max, 0u);
            EXPECT_EQ(t.Flags & 0x3FFFFF, 0x10u);
            break;
        case ThunkInfo::Accessor_Setter:
            EXPECT_EQ(min, 1u);
            EXPECT_EQ(max, 1u);
            EXPECT_EQ(t.Flags & 0x3FFFFF, 0x260u);
            break;
        default:
            ADD_FAILURE() << "accessor bits 3";
        }
        // A getter and a setter may share a name; nothing else may.
        EXPECT_TRUE(seen.insert({t.Name, Ns(t.NamespaceName), t.GetAccessor()}).second) << "name twice";
    }
}

// Type is read without a check, so a descriptor passed here must have one. The counts are compared
// with the tables before spans are built from them, which lets an absent table pass as an empty
// span.
void CheckClass(const ClassInfo& info)
{
    const TypeInfo& type = *info.Type;
    ASSERT_NE(type.Name, nullptr);
    const std::string name = std::string(type.PkgName ? type.PkgName : "") + "." + type.Name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(type.Flags & TypeInfo::Flag_Native);
    // A count of 0 goes with an absent table and the other way round.
    EXPECT_EQ(type.ClassMethodCount == 0, info.ClassMethods == nullptr);
    EXPECT_EQ(type.ClassMemberCount == 0, info.ClassMembers == nullptr);
    EXPECT_EQ(type.InstanceMethodCount == 0, info.InstanceMethods == nullptr);
    EXPECT_EQ(type.InstanceMemberCount == 0, info.InstanceMembers == nullptr);
    EXPECT_EQ(type.Reserved, 0);
    // rfind with start position 0 can match at index 0 alone, which makes this a prefix test:
    // flash.geom passes, lodestone.fx.gadgets does not, and neither would a package named just
    // flash, for want of the dot.
    const bool flash = std::string(type.PkgName ? type.PkgName : "").rfind("flash.", 0) == 0;
    CheckMethods(name + " class", {info.ClassMethods, type.ClassMethodCount}, flash);
    CheckMethods(name + " instance", {info.InstanceMethods, type.InstanceMethodCount}, flash);
    // Static and instance members go through the same checks as two separate tables.
    for (auto [members, count] : {std::pair{info.ClassMembers, type.ClassMemberCount},
                                  std::pair{info.InstanceMembers, type.InstanceMemberCount}})
    {
        // Made anew for each table, so a static member and an instance member may share a name
        // while two in the same table may not.
        std::set<std::string> names;
        for (const MemberInfo& m : std::span(members, count))
        {
            ASSERT_NE(m.Name, nullptr);
            EXPECT_TRUE(names.insert(m.Name).second) << m.Name << " twice";
            // The lowest offset allowed is sizeof(Instance) itself; a smaller one would let a
            // member's storage overlap the fields of the object's own header.
            EXPECT_GE(m.GetOffset(), sizeof(Instance)) << m.Name << " inside the object header";
        }
    }
}

using ClassRegistration = LsTest::ClassesFixture;

} // namespace

// Goes from the static tables to the live prototypes. The prototype part covers what no ClassInfo
// check sees: the entries that were really placed on the classes this machine has made.
TEST_F(ClassRegistration, EveryDescriptorTableHoldsTogether)
{
    // Shared by the core loop and the registry loop, so a class listed in both fails as a
    // duplicate.
    std::set<std::string> classNames;
    auto add = [&](const ClassInfo* info)
    {
        CheckClass(*info);
        // Names are unique across the registry; the core table's entries are distinct descriptors.
        EXPECT_TRUE(classNames.insert(std::string(info->Type->PkgName) + "." + info->Type->Name).second)
            << info->Type->Name;
    };
    // The core table is indexed by class and may have null gaps, which are skipped. The registry
    // below is a list that ends at its first null, so a gap there would cut off the entries behind
    // it.
    for (const ClassInfo* info : Classes::GetCoreClassTable().Classes)
        if (info) add(info);
    for (const ClassInfo* const* p = Classes::GetRegistryTable(); *p; ++p)
        add(*p);
    // These two are checked directly and not through add, so their names take no part in the
    // uniqueness check.
    CheckClass(Classes::FunctionValueInfo);
    CheckClass(Classes::FunctionObjectInfo);

    // The function tables are checked with flash left false, so the limit of six arguments does
    // not apply to them.
    CheckMethods("Object prototype", Classes::GetObjectPrototypeFunctions().Span());
    CheckMethods("Function prototype", Classes::GetFunctionPrototypeFunctions().Span());
    for (unsigned k = 0; k < Classes::FunctionKindCount; ++k)
    {
        const Classes::Thunks members = Classes::GetFunctionMembers(Classes::FunctionKind(k));
        CheckMethods("Function members " + std::to_string(k), members.Span());
        // A thunk object has a single member and the other function kinds have three, so a new
        // kind with another count needs this condition changed.
        EXPECT_EQ(members.Count, k == Classes::FunctionKind_ThunkObject ? 1 : 3);
    }

    // The prototype tables of every class the machine made, read back from their prototypes.
    for (unsigned c = VM::Core_Object; c < VM::CoreClassCount; ++c)
    {
        ClassTraits* ct = Vm().GetClassTraits(VM::CoreClass(c));
        // A core class may have no traits or no class object at this point; such a class has no
        // prototype to read and is passed over.
        if (!ct || !ct->GetClass()) continue;
        Object& prototype = ct->GetClass()->GetPrototype();
        DynAttrHash& table = prototype.GetDynamicTable();
        // NextUsed gives the first used slot at or after its argument and a negative number when
        // none is left. Going on from e + 1 is what moves the loop forward; passing e would find
        // the same slot again.
        for (int64_t e = table.NextUsed(0); e >= 0; e = table.NextUsed(uint64_t(e) + 1))
        {
            // An entry need not be a thunk: constructor, for one, holds a class. The hidden
            // attribute is required of both sorts, but the payload may be read as a thunk pointer
            // just when the kind says so.
            const Value& v = table.GetValue(uint64_t(e));
            EXPECT_TRUE(table.GetKey(uint64_t(e)).Attributes & DynAttrHash::Attr_DontEnum);
            if (v.GetKind() == Value::kThunk)
                CheckMethods(ct->GetName().ToCStr() + std::string(" prototype"),
                             {v.GetPayload().W0.pThunk, 1});
        }
    }
}

TEST_F(ClassRegistration, EventTablesHoldTheirStatedCounts)
{
    // The counts are literals on purpose of comparison: adding or dropping a table entry must be
    // matched by a change here. EventPhase shows the edge, with three constants and no instance
    // method.
    const struct Case
    {
        const ClassInfo* info;
        uint16_t classMembers;
        uint16_t instanceMethods;
    } cases[] = {
        {&Classes::EventInfo, 38, 13},
        {&Classes::EventPhaseInfo, 3, 0},
        {&Classes::TouchEventInfo, 8, 33},
        {&Classes::GestureEventInfo, 1, 21},
        {&Classes::TransformGestureEventInfo, 4, 12},
        {&Classes::PressAndTapGestureEventInfo, 1, 8},
        {&Classes::MouseEventInfo, 17, 26},
        {&Classes::KeyboardEventInfo, 2, 19},
        {&Classes::FocusEventInfo, 4, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.info->Type->Name);
        EXPECT_EQ(c.info->Type->ClassMemberCount, c.classMembers);
        EXPECT_EQ(c.info->Type->InstanceMethodCount, c.instanceMethods);
        // Static members of the event classes are constants, so a script must not be able to
        // assign to them.
        for (const MemberInfo& m : std::span(c.info->ClassMembers, c.info->Type->ClassMemberCount))
            EXPECT_TRUE(m.IsReadOnly()) << m.Name;
    }
}

TEST_F(ClassRegistration, CoreClassesCarryTheirFlagsAndKinds)
{
    // Object and Function are open and dynamic, while the value classes, Catch and void are final
    // and sealed. void has no kind of its own here and reports that of Object.
    struct Case
    {
        VM::CoreClass Which;
        bool Final;
        bool Dynamic;
        int32_t Kind;
    } cases[] = {
        {VM::Core_Object, false, true, Traits::Kind_Object},
        {VM::Core_Function, false, true, Traits::Kind_Function},
        {VM::Core_Boolean, true, false, Traits::Kind_Boolean},
        {VM::Core_Number, true, false, Traits::Kind_Number},
        {VM::Core_int, true, false, Traits::Kind_int},
        {VM::Core_uint, true, false, Traits::Kind_uint},
        {VM::Core_Catch, true, false, Traits::Kind_Catch},
        {VM::Core_void, true, false, Traits::Kind_Object},
    };
    for (const Case& c : cases)
    {
        ClassTraits* ct = Vm().GetClassTraits(c.Which);
        ASSERT_NE(ct, nullptr);
        SCOPED_TRACE(ct->GetName().ToCStr());
        // Instance traits describe the objects a class makes, while ct describes the class object
        // itself. The kind is the same on both, but the final and dynamic flags are not, so the
        // two are tested apart.
        const InstanceTraits& it = ct->GetInstanceTraits();
        EXPECT_EQ((it.GetFlags() & Traits::Flag_Final) != 0, c.Final);
        EXPECT_EQ(it.IsDynamic(), c.Dynamic);
        EXPECT_EQ(it.GetBuiltinKind(), c.Kind);
        EXPECT_EQ(ct->GetBuiltinKind(), c.Kind);
        // Only instance traits take the descriptor's flags: class traits are dynamic and open.
        EXPECT_TRUE(ct->IsDynamic());
        EXPECT_FALSE(ct->GetFlags() & Traits::Flag_Final);
    }
    // The Error classes are dynamic: a script may add properties to an error.
    for (const char* name : {"Error", "TypeError", "VerifyError"})
    {
        ClassTraits* ct = Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name(name));
        ASSERT_NE(ct, nullptr) << name;
        EXPECT_TRUE(ct->GetInstanceTraits().IsDynamic()) << name;
    }
}

TEST_F(ClassRegistration, PrototypeFunctionsAreHiddenFromForInButOwned)
{
    // Stands for the other prototypes: its functions must be invisible to for-in and still be
    // found as own properties.
    Object& prototype = Vm().GetNumberClass()->GetPrototype();
    // for-in visits the enumerable dynamic properties only.
    EXPECT_EQ(prototype.GetNextDynPropIndex(0), 0u);
    // The prototype itself is the receiver, so hasOwnProperty asks about the prototype and not
    // about a number that inherits from it. Finding hasOwnProperty among the names shows that
    // Object's entries are present on Number's prototype too.
    const Value self = Value::ConstructObject(&prototype);
    for (const char* name : {"toFixed", "toString", "hasOwnProperty", "constructor"})
        EXPECT_TRUE(Call(self, "hasOwnProperty", {Str(name)}).AsBool()) << name;
    // The counterpart of the loop above: without it, a function that answers true to any name
    // would pass.
    EXPECT_FALSE(Call(self, "hasOwnProperty", {Str("nothing")}).AsBool());

    // Parent first: Object's entries, then the class's own, then "constructor" naming the class.
    Value constructor;
    ASSERT_TRUE(prototype.GetProperty(M->Name("constructor"), constructor));
    EXPECT_EQ(constructor.GetObject(), Vm().GetNumberClass());
    ClassTraits* typeError = Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("TypeError"));
    ASSERT_NE(typeError, nullptr);
    Object& errorPrototype = typeError->GetClass()->GetPrototype();
    ASSERT_TRUE(errorPrototype.GetProperty(M->Name("constructor"), constructor));
    EXPECT_EQ(constructor.GetObject(), typeError->GetClass());
    Value toString, objectToString;
    ASSERT_TRUE(errorPrototype.GetProperty(M->Name("toString"), toString));
    ASSERT_TRUE(Vm().GetObjectClass()->GetPrototype().GetProperty(M->Name("toString"), objectToString));
    // The payload is read as a thunk pointer below, which holds for this kind alone. Two different
    // pointers then show that Object's toString was replaced on the error prototype.
    ASSERT_EQ(toString.GetKind(), Value::kThunk);
    EXPECT_NE(toString.GetPayload().W0.pThunk, objectToString.GetPayload().W0.pThunk) << "Error's own";
}

TEST_F(ClassRegistration, TheRegistryMakesAClassOnceAndOnlyForItsOwnPackage)
{
    auto* global = static_cast<GlobalObject*>(Vm().GetGlobalObjectValue().GetObject());
    ASSERT_NE(global, nullptr);
    // Creation is measured against this starting count, because the machine may have made classes
    // before the test begins.
    const uint64_t before = global->GetCreatedCount();
    SPtr<Namespace> geom = Vm().MakeNamespace(NS_Public, "flash.geom");
    SPtr<Namespace> display = Vm().MakeNamespace(NS_Public, "flash.display");
    // Same package text as geom but another namespace kind, for the lookup that must fail on the
    // kind alone.
    SPtr<Namespace> geomProtected = Vm().MakeNamespace(NS_Protected, "flash.geom");
    const ASString point = M->Str("Point");

    // Has to come before the first resolve, which creates the class and puts it in the system
    // domain.
    EXPECT_EQ(Vm().GetSystemAppDomain()->FindOwnClassTraits(point, *geom), nullptr) << "not made yet";
    ClassTraits* made =
        Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("Point", geom.GetPtr()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(global->GetCreatedCount(), before + 1);
    EXPECT_EQ(Vm().GetSystemAppDomain()->FindOwnClassTraits(point, *geom), made);
    // The second resolve must give the same traits and leave the count at before + 1, so it was
    // answered without another creation.
    EXPECT_EQ(Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("Point", geom.GetPtr())), made);
    EXPECT_EQ(Vm().GetClassTraitsByInfo(*LsTest::Stub::Point.Type), made);
    EXPECT_EQ(global->GetCreatedCount(), before + 1) << "found in the system domain afterwards";

    // The registry alone: exact package, public namespaces only, registered names only.
    EXPECT_EQ(global->GetClassTraits(point, *display), nullptr);
    EXPECT_EQ(global->GetClassTraits(point, *geomProtected), nullptr);
    EXPECT_EQ(global->GetClassTraits(point, Vm().GetPublicNamespace()), nullptr);
    EXPECT_EQ(global->GetClassTraits(M->Str("Poin"), *geom), nullptr);
    EXPECT_EQ(global->GetClassTraits(M->Str("Unregistered"),
                                     *Vm().MakeNamespace(NS_Public, "lodestone.fx.gadgets")),
              nullptr);
    EXPECT_EQ(global->GetCreatedCount(), before + 1);
    EXPECT_EQ(Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("Point", display.GetPtr())),
              nullptr);

    // One name in two packages: each package makes its own class.
    SPtr<Namespace> gadgets = Vm().MakeNamespace(NS_Public, "lodestone.fx.gadgets");
    // Resolving the second Point must leave the first in place; both are then looked up again by
    // their own type descriptors.
    ClassTraits* other =
        Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("Point", gadgets.GetPtr()));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, made);
    EXPECT_EQ(Vm().GetClassTraitsByInfo(*LsTest::Stub::GadgetPoint.Type), other);
    EXPECT_EQ(Vm().GetClassTraitsByInfo(*LsTest::Stub::Point.Type), made);
    // The lengths are passed beside the texts and must match them: lodestone.fx.gadgets has 20
    // characters, flash.geom 10 and Point 5.
    EXPECT_EQ(global->FindClassInfo("lodestone.fx.gadgets", 20, "Point", 5), &LsTest::Stub::GadgetPoint);
    EXPECT_EQ(global->FindClassInfo("flash.geom", 10, "Point", 5), &Classes::PointInfo);
}

TEST_F(ClassRegistration, RegistryNamesAreUniqueAndCounted)
{
    // The registry finds a class by its bare name first: two packages may not share one.
    std::set<std::string> names;
    // Counted apart from the set, so a duplicate name still counts as an entry.
    size_t count = 0;
    for (const ClassInfo* const* p = Classes::GetRegistryTable(); *p; ++p, ++count)
        EXPECT_TRUE(names.insert((*p)->Type->Name).second) << (*p)->Type->Name;
    // The classes the machine makes at its start (Domain among them) are not registered again.
    for (const ClassInfo* info : Classes::GetCoreClassTable().Classes)
        if (info) EXPECT_EQ(names.count(info->Type->Name), 0u) << info->Type->Name;
    // An upper bound and not an equality, so a registry with fewer classes passes; the printed
    // line reports how far it has come without affecting the result.
    EXPECT_LE(count, 292u);
    std::printf("registry: %zu of the 292 native class names exist\n", count);
}

TEST(ClassRegistrationSources, EveryClassFileTableReachesTheRegistry)
{
    // A class file's table missing from the registry's list would leave its classes unfindable
    // by name with nothing failing; every table defined under the class folder must be listed once.
    namespace fs = std::filesystem;
    const fs::path root = fs::path(LS_SOURCE_ROOT) / "fx" / "as3" / "classes";
    // Reads a whole file unchanged. A file that cannot be opened gives no text, which for the
    // registry's list shows up below as names with zero uses.
    auto read = [](const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Matches a definition such as const ClassInfo* const SomeClassTable[] = and captures the
    // table's name. The name must end in ClassTable and the brackets must be bare; an extern
    // declaration has no equals sign and is not taken.
    const std::regex definition(R"(const\s+ClassInfo\s*\*\s*const\s+(\w+ClassTable)\s*\[\s*\]\s*=)");
    std::set<std::string> tables;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    {
        if (!e.is_regular_file() || e.path().extension() != ".cpp") continue;
        const std::string text = read(e.path());
        // One file may define several tables. The set spans the whole folder, so two files
        // defining the same name fail here.
        for (std::sregex_iterator m(text.begin(), text.end(), definition), end; m != end; ++m)
            EXPECT_TRUE(tables.insert((*m)[1].str()).second) << (*m)[1].str();
    }
    // With no table found the loop below would check nothing and pass, for instance after the
    // definitions changed to a form the pattern does not match.
    ASSERT_FALSE(tables.empty());
    const std::string list = read(root / "CoreClasses.cpp");
    for (const std::string& name : tables)
    {
        // Word boundaries keep a name from matching inside a longer one: EventClassTable is not
        // found within MouseEventClassTable.
        const std::regex use("\\b" + name + "\\b");
        // Counts mentions in the text, comments and declarations included, so a table's name has
        // to appear in CoreClasses.cpp exactly once.
        const auto uses =
            std::distance(std::sregex_iterator(list.begin(), list.end(), use), std::sregex_iterator());
        EXPECT_EQ(uses, 1) << name << " is not in the registry's list exactly once";
    }
}

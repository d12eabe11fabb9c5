// The compiled globals program (tests/fx/as3/vm/data/royale/Globals.as, its block in corpus/AbcLoad)
// loaded into a machine of the class library: every global function and core class it names resolves
// to the library's registration, and its script subclasses of Error get Error's native layout.
#include "fx/as3/classes/Error.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/Machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;

using namespace Lodestone::Fx::AS3;

namespace
{

const fs::path Block =
    fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "corpus" / "AbcLoad" / "globals.swf-0.abc";

// The global function of that package and name in the library's tables, or null.
const ThunkInfo* GlobalFunction(const std::string& package, const std::string& name)
{
    // The pointer returned is to the table's own entry, not to a copy, so a test can compare it by
    // address with the thunk a global property holds. Package and name must both match, and the
    // first match wins.
    for (const Classes::GlobalFunctionTable& table : Classes::GlobalPackages)
        if (package == table.Package->Type->PkgName)
            for (unsigned i = 0; i < table.Count; ++i)
                if (name == table.Functions[i].Name) return &table.Functions[i];
    return nullptr;
}

// Each test starts with the block read from disk, parsed into Abc and loaded as File into the user
// application domain. Tests read names from Abc's constant pool and the finished classes from
// File.
class GlobalsFixture : public LsTest::MachineFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the loading below already needs its machine through
        // Vm().
        LsTest::MachineFixture::SetUp();
        std::ifstream in(Block, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), {});
        Abc.Adopt(new AbcFile);
        // A block that cannot be opened leaves Bytes empty, so the missing file fails here and not
        // later as a parse error. A fatal failure in SetUp also keeps the test body from running
        // on a null File.
        ASSERT_TRUE(!Bytes.empty() && Abc->Read(Bytes.data(), Bytes.size()));
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        ASSERT_TRUE(File);
        ASSERT_FALSE(Vm().IsException());
    }
    void TearDown() override
    {
        // What was loaded is let go while the machine still exists, and File goes before the Abc
        // it was loaded from.
        File = nullptr;
        Abc = nullptr;
        LsTest::MachineFixture::TearDown();
    }

    std::string Text(uint32_t stringIndex) const
    {
        // The pool gives text as a pointer and a length, so the string is built from both and does
        // not count on a terminating zero.
        const AbcText t = Abc->ConstPool.GetString(Abc->GetReader(0), stringIndex);
        return std::string(t.Bytes, t.Size);
    }
    ClassTraits* ClassOf(const char* name)
    {
        // Classes are matched by bare name, without their package, and the first match wins. The
        // result is null when the file has no such class, so callers assert on it before use.
        for (uint64_t i = 0; i < File->GetClassCount(); ++i)
            if (std::string(File->GetClass(i).GetName().ToCStr()) == name) return &File->GetClass(i);
        return nullptr;
    }

    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAbcFile> File;
};

TEST_F(GlobalsFixture, GlobalAndCoreClassNamesResolveToTheLibrarysRegistrations)
{
    GlobalObject& global = *Vm().GetGlobalObject();
    // These expectations come straight from the machine, not by name, so the lookups in the loop
    // are checked against an independent source. Error is not among them because it is checked by
    // its ClassInfo instead.
    const std::map<std::string, ClassTraits*> coreClasses = {
        {"Object", &Vm().GetClassTraitsObject()},
        {"int", Vm().GetClassTraits(VM::Core_int)},
        {"Number", Vm().GetClassTraits(VM::Core_Number)},
        {"String", Vm().GetClassTraits(VM::Core_String)},
    };
    // The names that were really checked are collected here. Without the comparison at the end, a
    // pool that held none of them would pass with no check made.
    std::set<std::string> functions, classes;
    const AbcConstPool& pool = Abc->ConstPool;
    // Entry 0 of an ABC multiname pool is reserved, so the real names start at 1.
    for (uint32_t i = 1; i < pool.Multinames.GetSize(); ++i)
    {
        const AbcMultiname& mn = pool.Multinames[i];
        // An index of 0 or below names no usable namespace, and a negative one would become a huge
        // subscript in the cast below.
        if (mn.Kind != 0 || mn.Index <= 0) continue;
        const AbcNamespace& ns = pool.Namespaces[uint32_t(mn.Index)];
        // The lookup below is always built with NS_Public, so names in namespaces of another kind
        // are passed over.
        if (ns.Kind != 0) continue;
        const std::string package(ns.Name.Bytes, ns.Name.Size);
        const std::string name = Text(uint32_t(mn.Name));
        SCOPED_TRACE(package + "::" + name);
        SPtr<Namespace> space = Vm().MakeNamespace(NS_Public, package.c_str());
        const Multiname lookup(space.GetPtr(), M->StrValue(name.c_str()));

        // The library's function tables are asked first, then the core classes, then Error. A name
        // that fits none of them is skipped without a check, so the program's own names do no harm
        // here.
        if (const ThunkInfo* expected = GlobalFunction(package, name))
        {
            Value fn;
            ASSERT_TRUE(global.GetProperty(lookup, fn));
            const Value::Kind kind = fn.GetKind();
            ASSERT_TRUE(kind == Value::kThunk || kind == Value::kThunkClosure) << kind;
            // Comparing addresses proves that the property leads to this very table entry and not
            // merely to a function of the same name.
            EXPECT_EQ(fn.GetPayload().W0.pThunk, expected);
            functions.insert(name);
        }
        else if (coreClasses.count(name) && package.empty())
        {
            // The class is reached by two routes, the resolver and a property read on the global
            // object, and both must end at the same class.
            EXPECT_EQ(Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), lookup), coreClasses.at(name));
            Value c;
            ASSERT_TRUE(global.GetProperty(lookup, c));
            EXPECT_EQ(c.GetObject(), coreClasses.at(name)->GetClass());
            classes.insert(name);
        }
        else if (name == "Error" && package.empty())
        {
            ClassTraits* error = Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), lookup);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(static_cast<InstanceTraits&>(error->GetInstanceTraits()).GetClassInfo(),
                      &Classes::ErrorInfo);
            classes.insert(name);
        }
    }
    // The sets must match exactly, so a name missing from the block fails as surely as an
    // unexpected one. A name that occurs twice in the pool counts once.
    EXPECT_EQ(functions, (std::set<std::string>{"trace", "escape", "unescape", "encodeURIComponent",
                                                "decodeURI", "isNaN", "parseInt", "isFinite", "parseFloat",
                                                "isXMLName", "getQualifiedClassName", "getDefinitionByName",
                                                "getTimer", "registerClassAlias", "setTimeout"}));
    EXPECT_EQ(classes, (std::set<std::string>{"Object", "int", "Number", "String", "Error"}));
}

TEST_F(GlobalsFixture, ScriptErrorSubclassesGetErrorsLayout)
{
    ClassTraits* error = Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("Error"));
    ASSERT_NE(error, nullptr);
    InstanceTraits& base = error->GetInstanceTraits();
    for (const char* name : {"Oops", "Nested"})
    {
        SCOPED_TRACE(name);
        ClassTraits* ct = ClassOf(name);
        ASSERT_NE(ct, nullptr);
        InstanceTraits& it = ct->GetInstanceTraits();
        bool derived = false;
        // The walk goes up the whole parent chain, so a class that extends Error through another
        // class also counts. It ends at the match or at the null parent of the root.
        for (Traits* p = it.GetParent(); p && !derived; p = p->GetParent())
            derived = p == &base;
        EXPECT_TRUE(derived);
        EXPECT_GE(it.GetInstanceSize(), sizeof(instance::Error));

        // Error's members keep their place; the script's own variable lies after Error's record.
        for (const char* member : {"message", "name"})
        {
            // The slot index is looked up in each class separately and may differ. What has to
            // agree is the value's offset, since code written for Error finds the member there.
            const int64_t* own = it.GetSlots().FindNameIndex(M->Str(member).GetNode());
            const int64_t* inherited = base.GetSlots().FindNameIndex(M->Str(member).GetNode());
            ASSERT_TRUE(own && inherited) << member;
            EXPECT_EQ(it.GetSlotInfo(*own).GetValueInd(), base.GetSlotInfo(*inherited).GetValueInd())
                << member;
        }
        const int64_t* extra = it.GetSlots().FindNameIndex(M->Str("extra").GetNode());
        ASSERT_NE(extra, nullptr);
        // For example, an offset one byte below the size of the native record would let a write to
        // the script variable overwrite part of Error's own fields.
        EXPECT_GE(uint64_t(it.GetSlotInfo(*extra).GetValueInd()), sizeof(instance::Error));

        // An instance is Error's native record.
        Value made;
        it.MakeInstance(made, it);
        ASSERT_TRUE(made.IsObject() && made.GetObject());
        // The cast looks at the object's real type, so a plain Object with enough room for the
        // record would still fail.
        EXPECT_NE(dynamic_cast<instance::Error*>(static_cast<Object*>(made.GetObject())), nullptr);
    }

    // The plain script subclass of Object stays a plain object.
    ClassTraits* shape = ClassOf("Shape");
    ASSERT_NE(shape, nullptr);
    // The parent is compared directly, without a walk, so Shape must extend Object with no class
    // between them.
    EXPECT_EQ(shape->GetInstanceTraits().GetParent(), &Vm().GetClassTraitsObject().GetInstanceTraits());
}

} // namespace

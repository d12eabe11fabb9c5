/*
 * Builds a whole virtual machine for each test and checks the state it starts with: core classes,
 * class objects, the global object, app domains and namespaces. The tests reach the machine
 * through the fixture's M and Vm(), and those that provoke a failure take the pending error before
 * going on, so that it cannot leak into the next check. Other tests load a small block assembled
 * in memory, then drop their own file reference and reset M to see the machine torn down in a
 * chosen state. One test replaces the fixture's machine with one built from the class library's
 * table.
 */
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
using LsTest::Machine;

namespace
{

class MachineTest : public LsTest::MachineFixture
{
protected:
    // Taking the error also clears it: the table loops below expect no pending error on an
    // accepted value straight after a refused one.
    LsTest::PendingError Error() { return LsTest::TakePendingError(Vm()); }
};

TEST_F(MachineTest, TheSystemDomainHoldsTheCoreClassesAndTheUserDomainFindsThem)
{
    // Package becomes the URI of the public namespace the class is looked up in, so the vector
    // classes are found under __AS3__.vec and not by their bare name.
    const struct
    {
        VM::CoreClass Which;
        const char* Name;
        const char* Package;
    } cases[] = {
        {VM::Core_Class, "Class", ""},
        {VM::Core_Object, "Object", ""},
        {VM::Core_Namespace, "Namespace", ""},
        {VM::Core_Function, "Function", ""},
        {VM::Core_Boolean, "Boolean", ""},
        {VM::Core_Number, "Number", ""},
        {VM::Core_int, "int", ""},
        {VM::Core_uint, "uint", ""},
        {VM::Core_String, "String", ""},
        {VM::Core_Array, "Array", ""},
        {VM::Core_QName, "QName", ""},
        {VM::Core_Catch, "Catch", ""},
        {VM::Core_Vector, "Vector", "__AS3__.vec"},
        {VM::Core_Vector_int, "Vector$int", "__AS3__.vec"},
        {VM::Core_Vector_uint, "Vector$uint", "__AS3__.vec"},
        {VM::Core_Vector_double, "Vector$double", "__AS3__.vec"},
        {VM::Core_Vector_String, "Vector$String", "__AS3__.vec"},
        {VM::Core_ApplicationDomain, "ApplicationDomain", "flash.system"},
        {VM::Core_Domain, "Domain", ""},
        {VM::Core_void, "void", ""},
        {VM::Core_ByteArray, "ByteArray", "flash.utils"},
    };
    for (const auto& c : cases)
    {
        ClassTraits* core = Vm().GetClassTraits(c.Which);
        ASSERT_NE(core, nullptr) << c.Name;
        SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, c.Package);
        // Three look-ups pin down where a class lives. The system domain owns it, the user
        // domain's own table lacks it, yet the user domain's look-up by qualified name returns the
        // same pointer, which it can only have got through its parent. A second copy made in the
        // user domain would fail the last two checks.
        EXPECT_EQ(Vm().GetSystemAppDomain()->FindOwnClassTraits(M->Str(c.Name), *ns), core) << c.Name;
        EXPECT_EQ(Vm().GetUserAppDomain()->FindOwnClassTraits(M->Str(c.Name), *ns), nullptr) << c.Name;
        EXPECT_EQ(Vm().GetUserAppDomain()->GetClassTraitsByQName(M->Str(c.Name), *ns), core) << c.Name;
    }
    EXPECT_EQ(Vm().GetUserAppDomain()->GetParent(), Vm().GetSystemAppDomain());
    EXPECT_EQ(Vm().GetSystemAppDomain()->GetParent(), nullptr);
}

TEST_F(MachineTest, ConstructionEndsWithACompleteClassClassAndTheGlobalObject)
{
    // The fixture has already constructed the machine, so these flags show the state left behind
    // once start-up is over.
    EXPECT_TRUE(Vm().IsInitialized());
    EXPECT_FALSE(Vm().IsLoading());
    EXPECT_FALSE(Vm().IsUnloading());

    // Class was made before Object and adopted it as parent at the end.
    ClassTraits& classTraits = Vm().GetClassTraitsClass();
    EXPECT_EQ(classTraits.GetParent(), &Vm().GetClassTraitsObject());
    ASSERT_TRUE(classTraits.HasInstanceTraits());
    // This pointer is the reference for the loop below, which compares it with the constructor of
    // each core class, Class itself included.
    Class* classClass = classTraits.GetClass();
    ASSERT_NE(classClass, nullptr);
    // Every core class object is an instance of Class.
    for (unsigned i = 0; i < VM::CoreClassCount; ++i)
        EXPECT_EQ(Vm().GetClassTraits(VM::CoreClass(i))->PeekConstructor(), classClass) << i;

    ASSERT_NE(Vm().GetFunctionTraits(), nullptr);
    EXPECT_EQ(Vm().GetFunctionTraits()->GetBuiltinKind(), Traits::Kind_Function);
    ASSERT_NE(Vm().GetGlobalTraits(), nullptr);
    EXPECT_EQ(Vm().GetGlobalTraits()->GetBuiltinKind(), Traits::Kind_Global);
    EXPECT_STREQ(Vm().GetGlobalTraits()->GetName().ToCStr(), "global");

    GlobalObject* global = Vm().GetGlobalObject();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(Vm().GetGlobalObjectValue().GetObject(), global);
    // No code file has been loaded yet, so the machine's own global object is the sole entry.
    ASSERT_EQ(Vm().GetGlobalObjectList().GetSize(), 1u);
    EXPECT_EQ(Vm().GetGlobalObjectList()[0], global);

    // Its look-ups end in Object's prototype.
    ASSERT_TRUE(Vm().GetObjectClass()->GetPrototype().SetProperty(M->Name("shared"), M->StrValue("proto")));
    Value shared;
    // The value was set on Object's prototype and not on the global object, so reading "proto"
    // here proves that the look-up walks the prototype chain.
    ASSERT_TRUE(global->GetProperty(M->Name("shared"), shared));
    EXPECT_STREQ(shared.GetStringNode()->pText, "proto");

    // The global object is neither called nor constructed.
    Value result;
    // Neither call returns a status; the refusal shows only as a pending error. Each one is taken
    // before the next call, so 1006 belongs to the call and 1007 to the construction.
    global->Call(Value(), result, 0, nullptr);
    EXPECT_EQ(Error().Id, 1006);
    global->Construct(result, 0, nullptr, false);
    EXPECT_EQ(Error().Id, 1007);
}

TEST_F(MachineTest, ClassGettersMakeTheClassObjectOnce)
{
    Class* array = Vm().GetArrayClass();
    ASSERT_NE(array, nullptr);
    // The second call must return the same pointer: class objects are compared by identity, and a
    // second one would have its own prototype.
    EXPECT_EQ(Vm().GetArrayClass(), array);
    EXPECT_EQ(&array->GetClassTraits(), Vm().GetClassTraits(VM::Core_Array));
    const struct
    {
        // Pointers to member functions let one loop run the getters, each paired with the core
        // class whose traits its result must carry.
        Class* (VM::*Getter)();
        VM::CoreClass Which;
    } getters[] = {
        {&VM::GetObjectClass, VM::Core_Object}, {&VM::GetBooleanClass, VM::Core_Boolean},
        {&VM::GetNumberClass, VM::Core_Number}, {&VM::GetIntClass, VM::Core_int},
        {&VM::GetUIntClass, VM::Core_uint},     {&VM::GetStringClass, VM::Core_String},
        {&VM::GetQNameClass, VM::Core_QName},   {&VM::GetVectorNumberClass, VM::Core_Vector_double},
    };
    for (const auto& g : getters)
    {
        Class* c = (Vm().*g.Getter)();
        ASSERT_NE(c, nullptr) << g.Which;
        EXPECT_EQ(&c->GetClassTraits(), Vm().GetClassTraits(g.Which)) << g.Which;
    }
    EXPECT_EQ(&Vm().GetApplicationDomainInstanceTraits(),
              &Vm().GetClassTraits(VM::Core_ApplicationDomain)->GetInstanceTraits());
    EXPECT_EQ(&Vm().GetVectorStringInstanceTraits(),
              &Vm().GetClassTraits(VM::Core_Vector_String)->GetInstanceTraits());

    Value bytes;
    ASSERT_TRUE(Vm().MakeByteArray(bytes));
    EXPECT_EQ(&Vm().GetClassTraitsOfValue(bytes), Vm().GetClassTraits(VM::Core_ByteArray));
    Value list;
    ASSERT_TRUE(Vm().MakeArray(list));
    ASSERT_TRUE(Vm().PushToArray(*static_cast<Object*>(list.GetObject()), M->StrValue("first")));
    Value first;
    // Array elements are read as properties named by their index, so the first value pushed is
    // found under the name "0".
    ASSERT_TRUE(static_cast<Object*>(list.GetObject())->GetProperty(M->Name("0"), first));
    EXPECT_STREQ(first.GetStringNode()->pText, "first");
}

TEST_F(MachineTest, WithoutAFrameTheUserDomainIsCurrentAndNoCodeFileRuns)
{
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    EXPECT_EQ(&Vm().GetCurrentAppDomain(), Vm().GetUserAppDomain());
    // The string starts with text in it, so an empty result proves the call cleared it and did not
    // just leave it alone. The stack trace below starts the same way, but without a frame it
    // becomes the word "null", not an empty string.
    ASString name = M->Str("before");
    Vm().GetCodeFileName(name);
    EXPECT_EQ(name.GetSize(), 0u);
    ASString trace = M->Str("before");
    Vm().GetStackTraceText(trace, "\t");
    EXPECT_STREQ(trace.ToCStr(), "null");
}

TEST_F(MachineTest, CheckObjectRefusesNullAndUndefinedOnly)
{
    Value nullObject;
    nullObject.SetNull();
    Value zero;
    zero.SetInt(0);
    Value no;
    no.SetBool(false);
    const struct
    {
        // Null comes in two forms, a string value with a null node and a null object, and both
        // must give 1009, while undefined gives 1010. Zero, false and the empty string are falsy
        // in script but are real values, so they pass.
        Value V;
        int32_t Id; // 0: accepted
    } cases[] = {
        {Value::ConstructString(Vm().GetStringManager().CreateNullString()), 1009},
        {nullObject, 1009},
        {Value(), 1010},
        {zero, 0},
        {no, 0},
        {M->StrValue(""), 0},
    };
    for (const auto& c : cases)
    {
        // The return value and the pending error must agree: true with nothing pending, or false
        // with a TypeError.
        EXPECT_EQ(Vm().CheckObject(c.V), c.Id == 0) << c.Id;
        const LsTest::PendingError e = Error();
        EXPECT_EQ(e.Pending, c.Id != 0);
        if (c.Id != 0)
        {
            EXPECT_EQ(e.ClassName, "TypeError");
            EXPECT_EQ(e.Id, c.Id);
        }
    }
}

TEST_F(MachineTest, ConstructBuiltinValueReportsThroughItsFlag)
{
    // The class has to exist in the machine before it can be constructed by its name alone.
    M->Make(LsTest::Stub::DynamicThing);
    bool done = false;
    Value result;
    Vm().ConstructBuiltinValue(done, result, M->Str("DynamicThing"), 0, nullptr);
    EXPECT_TRUE(done);
    EXPECT_TRUE(result.IsObject() && result.GetObject());

    Value unknown;
    // done is still true from the call above, so the check that follows also shows that a failure
    // writes the flag and does not leave it as it was.
    Vm().ConstructBuiltinValue(done, unknown, M->Str("NoSuchClass"), 0, nullptr);
    EXPECT_FALSE(done);
    const LsTest::PendingError e = Error();
    EXPECT_EQ(e.ClassName, "ReferenceError");
    EXPECT_EQ(e.Id, 1065);
}

// A block defining one class, Thing (extends Object), and the script that defines it.
std::vector<uint8_t> ThingBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t thing = a.PublicName("Thing");
    const uint32_t iinit = a.Method({});
    const uint32_t cinit = a.Method({});
    const uint32_t sinit = a.Method({});
    // Each of the three initializers gets a body with default settings. The instance initializer
    // comes first, so its body has index 0, the one the frame test below runs.
    for (uint32_t m : {iinit, cinit, sinit})
    {
        LsTest::AbcBodyLayout body;
        body.Method = m;
        a.Body(body);
    }
    LsTest::AbcInstanceLayout layout;
    layout.Name = thing;
    layout.SuperName = a.PublicName("Object");
    layout.Init = iinit;
    layout.StaticInit = cinit;
    const uint32_t c = a.Class(layout);
    a.Script(sinit, {LsTest::AbcTraitLayout::Class(thing, 1, c)});
    return a.Build();
}

TEST_F(MachineTest, WhileUnloadingNoFileLeavesTheListAndUnloadingAllOnlyEmptiesIt)
{
    const std::vector<uint8_t> bytes = ThingBlock();
    Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile());
    ASSERT_TRUE(abc->Read(bytes.data(), bytes.size()));
    SPtr<VMAbcFile> file = Vm().LoadFile(*abc, *Vm().GetUserAppDomain(), false);
    ASSERT_TRUE(file) << LsTest::TakePendingError(Vm()).Id;
    Lodestone::Fx::AS3::ArrayLH<SPtr<VMAbcFile>> listed;
    EXPECT_EQ(Vm().GetLoadedFiles(listed), 1u);
    // Empties the array so that the next count starts from nothing, and so that it does not keep a
    // reference to the file after the machine is gone.
    listed.Resize(0);

    Vm().SetUnloading(true);
    EXPECT_FALSE(Vm().RemoveLoadedFile(*file));
    // The query reports no files during unloading, although the list itself still holds one, as
    // the next line shows.
    EXPECT_EQ(Vm().GetLoadedFiles(listed), 0u);
    EXPECT_EQ(Vm().GetLoadedFileList().GetSize(), 1u);
    // What teardown does: the list empties, but no file runs its unload steps.
    Vm().UnloadAllFiles();
    EXPECT_EQ(Vm().GetLoadedFileList().GetSize(), 0u);
    // Thing is still registered in the user domain, which shows that emptying the list did not
    // undo what loading had added.
    EXPECT_NE(Vm().GetUserAppDomain()->FindOwnClassTraits(M->Name("Thing")), nullptr);
    Vm().SetUnloading(false);

    // The machine goes with the file still alive through its class; everything is returned (the
    // fixture checks the heap).
    file = nullptr;
    M.reset();
}

TEST_F(MachineTest, TeardownWithALoadedFileAndALiveFrameReturnsEverything)
{
    const std::vector<uint8_t> bytes = ThingBlock();
    Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile());
    ASSERT_TRUE(abc->Read(bytes.data(), bytes.size()));
    SPtr<VMAbcFile> file = Vm().LoadFile(*abc, *Vm().GetUserAppDomain(), false);
    ASSERT_TRUE(file);
    EXPECT_EQ(Vm().GetLoadedFileList().GetSize(), 1u);
    // A frame of the file is still running when the machine goes, and only the machine's classes
    // hold the file: the frame ends before they do.
    MethodBodyInfo& body = file->GetMethodBodyInfo(0);
    // The frame only has to exist, as the interpreter loop is never entered here. A single
    // returnvoid word is added if the body has no code yet.
    body.NeedsTracing = 0;
    if (body.Code.GetSize() == 0)
    {
        ASSERT_TRUE(body.Code.PushBack(MakeOpcodeWord(Op_returnvoid)));
    }
    // The frame is given a pointer to this value, so it must outlive the machine; as a local, it
    // is still there when M is reset.
    Value result;
    ASSERT_TRUE(Vm().AddFrame(Value(), *file, 0, &result, Vm().GetGlobalObject(), nullptr, 0, nullptr,
                              Value(), 0, nullptr, true));
    file = nullptr;
    M.reset();
}

// The class library's own table builds a machine too.
TEST_F(MachineTest, TheClassLibraryTableBuildsAMachine)
{
    // The old machine goes first. Assigning straight to M would construct the new one while the
    // old one was still alive.
    M.reset();
    M = std::make_unique<Machine>(Classes::GetCoreClassTable());
    for (unsigned i = 0; i < VM::CoreClassCount; ++i)
        ASSERT_NE(Vm().GetClassTraits(VM::CoreClass(i)), nullptr) << i;
    const struct
    {
        VM::CoreClass Which;
        // The kind expected on both the class traits and the instance traits. void has no kind of
        // its own in this table and counts as a plain object.
        int32_t Kind;
    } kinds[] = {
        {VM::Core_Boolean, Traits::Kind_Boolean}, {VM::Core_int, Traits::Kind_int},
        {VM::Core_uint, Traits::Kind_uint},       {VM::Core_Number, Traits::Kind_Number},
        {VM::Core_String, Traits::Kind_String},   {VM::Core_Namespace, Traits::Kind_Namespace},
        {VM::Core_Array, Traits::Kind_Array},     {VM::Core_Function, Traits::Kind_Function},
        {VM::Core_QName, Traits::Kind_QName},     {VM::Core_Catch, Traits::Kind_Catch},
        {VM::Core_void, Traits::Kind_Object},
    };
    for (const auto& k : kinds)
    {
        ClassTraits& ct = *Vm().GetClassTraits(k.Which);
        EXPECT_EQ(ct.GetBuiltinKind(), k.Kind) << k.Which;
        EXPECT_EQ(ct.GetInstanceTraits().GetBuiltinKind(), k.Kind) << k.Which;
    }
    EXPECT_FALSE(Vm().GetClassTraits(VM::Core_Boolean)->GetInstanceTraits().IsDynamic());
    EXPECT_TRUE(Vm().GetClassTraits(VM::Core_Array)->GetInstanceTraits().IsDynamic());
    EXPECT_EQ(Vm().GetClassTraits(VM::Core_Boolean)->GetInstanceTraits().GetParent(),
              &Vm().GetClassTraitsObject().GetInstanceTraits());
    // Its global object knows no registry yet.
    EXPECT_EQ(Vm().GetGlobalObject()->GetClassTraits(M->Str("Point"), Vm().GetPublicNamespace()), nullptr);
}

} // namespace

TEST_F(MachineTest, TheNamespaceCacheHoldsOneEntryPerKindAndUri)
{
    VM& vm = Vm();
    const ASString events = M->Str("flash.events");
    SPtr<Namespace> a = vm.GetNamespace(NS_Public, events);
    ASSERT_TRUE(a);
    // Asking again for the same kind and URI gives back the same object, so namespaces from the
    // cache can be compared by pointer.
    EXPECT_EQ(vm.GetNamespace(NS_Public, events).GetPtr(), a.GetPtr());
    EXPECT_EQ(&vm.FindNamespace(NS_Public, events), a.GetPtr());
    // Another kind is another entry; a key never asked for finds the public namespace.
    EXPECT_NE(vm.GetNamespace(NS_Protected, events).GetPtr(), a.GetPtr());
    EXPECT_EQ(&vm.FindNamespace(NS_PackageInternal, M->Str("never.asked")), &vm.GetPublicNamespace());
    EXPECT_TRUE(Namespace::IsPublic(vm.GetPublicNamespace()));
    // Being of kind NS_Public is not enough: this namespace has that kind but carries a package
    // URI, so it does not count as the public namespace.
    EXPECT_FALSE(Namespace::IsPublic(*a));

    // Constructed namespaces of one key replace each other: the newest is found, the cache stays.
    const ASString u = M->Str("u");
    (void)vm.GetNamespace(NS_Public, u);
    // Measured after the key has its entry, so replacing that entry must leave the number
    // unchanged.
    const uint64_t size = vm.GetNamespaceCacheSize();
    SPtr<Namespace> last;
    for (int i = 0; i < 100000; ++i)
    {
        // Make creates a new namespace on every pass instead of asking the cache. If each one
        // added an entry, the cache would grow by 100000; instead the size stays put and the
        // look-up finds the one made last.
        last = Namespace::Make(vm, NS_Public, u, Value::GetUndefined());
        ASSERT_TRUE(vm.CacheNamespace(*last));
    }
    EXPECT_EQ(vm.GetNamespaceCacheSize(), size);
    EXPECT_EQ(&vm.FindNamespace(NS_Public, u), last.GetPtr());
}

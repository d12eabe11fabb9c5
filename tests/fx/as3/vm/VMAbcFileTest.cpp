/*
 * Assembles small ABC blocks in memory, loads them into a fresh machine and checks what the loaded
 * file registers, resolves, runs and takes away again. A test describes methods, classes and
 * scripts with AbcAssembler, then either wraps the bytes in a Block and passes it to Load, or
 * binds them through BoundAbc to query the pools without loading. Loader errors come back by two
 * routes, as messages in the recording sink or as an error left pending on the machine. The
 * interpreter and tracer helpers record which bodies ran and how often one was traced, so most
 * bodies can stay empty. Order matters at the end: the machine goes before the heap under it.
 */
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/FakeInterpreter.h"
#include "tests/fx/as3/support/FakeTracer.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/WordCodeAssembler.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
using LsTest::AbcAssembler;
using LsTest::AbcTraitLayout;
using LsTest::Machine;

namespace
{

// Keeps the machine's messages so that a test can count them and search them for an error id. An
// empty list after a load means that nothing was reported.
class RecordingSink : public VMOutputSink
{
public:
    void Output(int level, const char* text, size_t size) override
    {
        // The text is copied with its explicit size, so it need not end in a null and may be
        // reused by the caller. A message "x" at level 2 is stored as "2:x".
        Messages.push_back(std::to_string(level) + ":" + std::string(text, size));
    }
    std::vector<std::string> Messages;
};

// A block's bytes kept alive with the parsed file.
struct Block
{
    // Bytes must stay declared before Abc: members are built in this order and destroyed in
    // reverse, so the buffer is filled before Read takes its address and still exists while Abc is
    // being released.
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;

    explicit Block(const AbcAssembler& a) : Bytes(a.Build())
    {
        Abc.Adopt(new AbcFile);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // read is recorded here and the test carries on with the unread file.
        EXPECT_TRUE(Abc->Read(Bytes.data(), Bytes.size())) << Abc->GetErrorReason();
    }
};

// Gives each test its own machine on the checked heap, with the fake tracer on and messages going
// to Sink. The helpers default to the user domain and public names, which is where the blocks
// below put their classes.
class LoadedFile : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        // The heap comes first because the machine allocates from it, and the tracer is switched
        // before the machine exists so that no body meets the real one.
        LsTest::HeapFixture::SetUp();
        LsTest::UseFakeTracer(true);
        M = std::make_unique<Machine>();
        Vm().SetOutputSink(&Sink);
    }
    void TearDown() override
    {
        // Undone in reverse. The hook goes first since it may hold references to locals of a test
        // that has already returned, and the machine is destroyed before the heap fixture closes.
        LsTest::SetInterpreterHook({});
        LsTest::UseFakeTracer(false);
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    VMAppDomain& User() { return *Vm().GetUserAppDomain(); }
    // Looks a class up by its exact public package and name, and gives null when the domain has no
    // such class. Tests use the null to prove that a failed or unloaded block left nothing behind.
    ClassTraits* Find(const char* name, const char* package = "", VMAppDomain* domain = nullptr)
    {
        SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, package);
        return (domain ? *domain : User()).GetClassTraitsByQName(M->Str(name), *ns);
    }
    // Loads the block into the given domain, or the user domain for null, and returns an empty
    // pointer on failure. With runInit false the script initialisers are left for later. If
    // reported is passed, it tells whether the loader itself already sent the error to the sink;
    // false with an empty result means either a silent refusal or an error still pending.
    SPtr<VMAbcFile> Load(Block& block, bool runInit = false, VMAppDomain* domain = nullptr,
                         bool* reported = nullptr)
    {
        return Vm().LoadFile(*block.Abc, domain ? *domain : User(), runInit, reported);
    }

    // A method without a body (index 0 in every block made here) serves as an empty initialiser.
    static uint32_t NoBody(AbcAssembler& a) { return a.Method({}); }
    // A method with an empty body, appended after the bodies already there.
    static uint32_t EmptyBodied(AbcAssembler& a)
    {
        // The value returned is the method's index, not the body's. Bodies are numbered separately
        // in the order they are added: after one NoBody call, the first EmptyBodied gives method 1
        // with body 0. Tests that check BodyIndex depend on this.
        const uint32_t method = a.Method({});
        LsTest::AbcBodyLayout body;
        body.Method = method;
        a.Body(body);
        return method;
    }

    // Declared before M so that it is destroyed after the machine that holds its address.
    RecordingSink Sink;
    std::unique_ptr<Machine> M;
};

// ---- pool entries

TEST_F(LoadedFile, PoolEntriesAreInternedOncePerIndex)
{
    // Two names share the namespace pkg, a third is a parameterised type, and eleven namespace
    // sets leave one set past the one that will be asked for.
    AbcAssembler a;
    const uint32_t pkg = a.Namespace(0x16, "pkg");
    const uint32_t first = a.QName(pkg, a.String("a"));
    const uint32_t second = a.QName(pkg, a.String("b"));
    const uint32_t vec = a.QName(a.Namespace(0x16, "__AS3__.vec"), a.String("Vector"));
    const uint32_t typeName = a.TypeName(vec, a.QName(pkg, a.String("Point")));
    std::vector<uint32_t> sets;
    for (int i = 0; i < 11; ++i)
        sets.push_back(a.NamespaceSet({pkg, a.Namespace(0x16, "s" + std::to_string(i))}));
    LsTest::BoundAbc block(Vm(), User(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();

    // Pool index 0 is reserved and must still answer: the string is empty and the namespace is the
    // public one with an empty URI.
    EXPECT_EQ(file.GetInternedString(0).GetSize(), 0u);
    Namespace& zero = file.GetInternedNamespace(0);
    EXPECT_EQ(zero.GetKind(), unsigned(NS_Public));
    EXPECT_EQ(zero.GetUri().GetSize(), 0u);
    EXPECT_EQ(std::string(file.GetInternedString(file.GetMultiname(first).Name).ToCStr()), "a");

    // Compared by address: both names and the direct pool lookup must reach one Namespace object,
    // since later comparisons in this test rely on identity and not on equal text.
    Namespace& a1 = file.GetMultinameNamespace(file.GetMultiname(first));
    EXPECT_EQ(&a1, &file.GetMultinameNamespace(file.GetMultiname(second)));
    EXPECT_EQ(&a1, &file.GetInternedNamespace(pkg));
    EXPECT_EQ(std::string(a1.GetUri().ToCStr()), "pkg");
    // The namespace of a type name is put together from the generic's and the parameter's:
    // "__AS3__.vec" and "pkg" give "__AS3__.vec$pkg". Asking twice must give the same object, so
    // the joined result has to be kept.
    Namespace& joined = file.GetMultinameNamespace(file.GetMultiname(typeName));
    EXPECT_EQ(std::string(joined.GetUri().ToCStr()), "__AS3__.vec$pkg");
    EXPECT_EQ(&joined, &file.GetMultinameNamespace(file.GetMultiname(typeName)));

    // Sets are made on request. Asking for sets[9] first grows the table just far enough to hold
    // that index, so its size is sets[9] + 1 although sets[10] exists in the block, and the
    // entries below it stay unfilled.
    NamespaceSet& set = file.GetInternedNamespaceSet(sets[9]);
    EXPECT_EQ(file.GetNamespaceSetTableSize(), uint64_t(sets[9]) + 1);
    for (uint32_t i = 0; i < file.GetNamespaceSetTableSize(); ++i)
        EXPECT_EQ(file.HasNamespaceSet(i), i == sets[9]) << i;
    ASSERT_EQ(set.GetSize(), 2u);
    // The member of the set is the same interned object that the multinames gave, so a set does
    // not make namespaces of its own.
    EXPECT_EQ(set.Get(0), &a1);
    EXPECT_EQ(&set, &file.GetInternedNamespaceSet(sets[9]));
}

// Tracing turns a body into word code and is put off until the body is first fetched for a call.
// GetMethodBodyInfo with a frame is that fetch; the overload without one just returns the record,
// which is how the state before tracing can be read here.
TEST_F(LoadedFile, ABodyIsTracedOnItsFirstCallOnly)
{
    AbcAssembler a;
    NoBody(a);
    // Two parameters of any type plus a rest array, with stack, local and scope sizes that all
    // differ, so that a mixed-up field would show in the checks below.
    LsTest::AbcBodyLayout body{a.Method({{0, 0}, 0, 0, AbcMethod_NeedRest}), 3, 5, 1, 4};
    body.Traits = {AbcTraitLayout::Slot(a.PublicName("v"), 0, 0)};
    a.Body(body);
    LsTest::BoundAbc block(Vm(), User(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();
    MethodBodyInfo& info = file.GetMethodBodyInfo(0);
    ASSERT_TRUE(info.NeedsTracing);
    EXPECT_EQ(info.MaxStack, 3u);
    EXPECT_EQ(info.LocalCount, 5u);
    EXPECT_EQ(info.MaxScopeDepth, 4u);
    // ParamCount covers the two declared parameters; the rest array is known from the flag alone
    // and is not counted.
    EXPECT_EQ(info.ParamCount, 2u);
    EXPECT_EQ(info.MethodFlags, AbcMethod_NeedRest);
    EXPECT_EQ(info.ActivationTraitCount, 1u);
    CallFrame frame;
    LsTest::ResetFakeTracerRuns();

    // Not while a call of the body is in progress, nor while an exception is pending.
    info.ActiveCalls = 1;
    // A running call still uses the current code, so the fetch returns the record untouched while
    // ActiveCalls is not zero.
    EXPECT_EQ(&file.GetMethodBodyInfo(frame, 0), &info);
    info.ActiveCalls = 0;
    // The pending error blocks tracing in the second fetch. The zero count that follows covers
    // both refused fetches.
    Vm().ThrowError(FormatErrorText(1, Vm()));
    (void)file.GetMethodBodyInfo(frame, 0);
    EXPECT_EQ(LsTest::GetFakeTracerRuns(), 0u);
    // Taking the error also clears it from the machine, without which the next two fetches would
    // be refused as well.
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);

    (void)file.GetMethodBodyInfo(frame, 0);
    (void)file.GetMethodBodyInfo(frame, 0);
    // Two fetches, one run: the first clears NeedsTracing and fills Code, and the second finds the
    // work done.
    EXPECT_EQ(LsTest::GetFakeTracerRuns(), 1u);
    EXPECT_FALSE(info.NeedsTracing);
    EXPECT_GT(info.Code.GetSize(), 0u);
}

// A type can be named by a multiname index read from code, or reached through a method's index.
// Index 0 means any type, which is a success with a null result, so callers must look at the
// return value to tell it from a failure.
TEST_F(LoadedFile, TypesResolveThroughTheDomainOrRaise1014)
{
    AbcAssembler a;
    const uint32_t intName = a.PublicName("int");
    const uint32_t missing = a.PublicName("Missing", "nowhere");
    const uint32_t typed = a.Method({{intName}, intName});
    const uint32_t untyped = a.Method({{0}, 0});
    LsTest::BoundAbc block(Vm(), User(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();

    const struct
    {
        uint32_t index;
        bool ok;
        ClassTraits* type;
    } cases[] = {
        {0, true, nullptr}, {intName, true, Vm().GetClassTraits(VM::Core_int)}, {missing, false, nullptr}};
    for (const auto& c : cases)
    {
        // Indices in code are variable-length numbers; a value below 128 takes one byte, and the
        // few names in this pool stay well under that.
        const uint8_t code[] = {uint8_t(c.index)};
        AbcFileReader reader(code, sizeof(code));
        // Starts as a pointer that no lookup can produce, so the null expected for index 0 and for
        // the missing class proves that the call wrote the result.
        ClassTraits* result = reinterpret_cast<ClassTraits*>(1);
        EXPECT_EQ(file.ResolveTypeFromCode(reader, result), c.ok) << c.index;
        EXPECT_EQ(result, c.type) << c.index;
        // Taken in every round, also when no error is expected, so that an error from one case
        // cannot leak into the next.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Pending, !c.ok) << c.index;
        if (!c.ok)
        {
            EXPECT_EQ(e.Id, 1014);
        }
    }
    ClassTraits* result = nullptr;
    // The index here is a method's, not a name's. The method declared with int gives the int
    // class.
    EXPECT_TRUE(file.ResolveTypeByIndex(typed, result));
    EXPECT_EQ(result, Vm().GetClassTraits(VM::Core_int));
    // The variable still holds int from the call above, so a null afterwards shows that an untyped
    // method overwrites it.
    EXPECT_TRUE(file.ResolveTypeByIndex(untyped, result));
    EXPECT_EQ(result, nullptr);
}

// Default values of parameters and slots are stored as a kind and an index. The kind picks the
// pool and the index the entry; for true, false, null and undefined there is no pool and the kind
// is repeated as the index.
TEST_F(LoadedFile, OptionValuesOfEveryConstantKind)
{
    AbcAssembler a;
    const uint32_t i = a.Int(-7), u = a.UInt(4000000000u), d = a.Double(2.5), s = a.String("text");
    const uint32_t ns = a.Namespace(0x08, "urn:x");
    LsTest::BoundAbc block(Vm(), User(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();

    const struct
    {
        uint8_t kind;
        uint32_t index;
        Value::Kind expected;
    } cases[] = {
        {AbcConst_Int, i, Value::kInt},
        {AbcConst_UInt, u, Value::kUInt},
        {AbcConst_Double, d, Value::kNumber},
        {AbcConst_Utf8, s, Value::kString},
        {AbcConst_True, AbcConst_True, Value::kBoolean},
        {AbcConst_False, AbcConst_False, Value::kBoolean},
        {AbcConst_Null, AbcConst_Null, Value::kObject},
        {AbcConst_Undefined, AbcConst_Undefined, Value::kUndefined},
        {AbcConst_Namespace, ns, Value::kNamespace},
        // Index 0 names no constant, whatever the kind; unlisted kinds and indices past the pool
        // give undefined too.
        {AbcConst_True, 0, Value::kUndefined},
        {AbcConst_Int, 0, Value::kUndefined},
        {0x07, 1, Value::kUndefined},
        {0x02, 1, Value::kUndefined},
        {AbcConst_Int, 1000, Value::kUndefined},
    };
    for (const auto& c : cases)
    {
        Value v;
        AbcOptionDetail detail;
        detail.Kind = c.kind;
        detail.Index = c.index;
        // The call succeeds for the bad pairs too: an unknown kind or an index of 1000 gives
        // undefined and raises nothing. Hence the kind of the value is what tells the cases apart.
        ASSERT_TRUE(file.GetOptionValue(v, detail));
        EXPECT_EQ(v.GetKind(), c.expected) << int(c.kind);
    }
    // The kinds are right by now; these reads check the contents. 4000000000 lies above the int
    // maximum of 2147483647, so it survives only if the value stays unsigned.
    Value v;
    ASSERT_TRUE(file.GetOptionValue(v, {AbcConst_Int, i}));
    EXPECT_EQ(v.AsInt(), -7);
    ASSERT_TRUE(file.GetOptionValue(v, {AbcConst_UInt, u}));
    EXPECT_EQ(v.AsUInt(), 4000000000u);
    ASSERT_TRUE(file.GetOptionValue(v, {AbcConst_Double, d}));
    EXPECT_EQ(v.AsNumber(), 2.5);
    ASSERT_TRUE(file.GetOptionValue(v, {AbcConst_True, AbcConst_True}));
    EXPECT_TRUE(v.AsBool());
}

// ---- loading

TEST_F(LoadedFile, LoadRegistersClassesParentFirstAndMakesScriptGlobals)
{
    // Method 0 has no body and stands in for the initialisers, which leaves runMethod as the one
    // method that gets a name from a trait.
    AbcAssembler a;
    NoBody(a);
    const uint32_t objectName = a.PublicName("Object");
    const uint32_t base = a.PublicName("Base", "app");
    const uint32_t derived = a.PublicName("Derived", "app");
    const uint32_t count = a.PublicName("count"), run = a.PublicName("run");
    const uint32_t intName = a.PublicName("int");
    const uint32_t runMethod = a.Method({});
    // Derived comes first: its set-up sets Base up before it.
    a.Class({derived, base, 0, {}, {}, 0, {AbcTraitLayout::Slot(a.PublicName("extra"), 0, 0)}});
    a.Class({base,
             objectName,
             0,
             {},
             {},
             0,
             {AbcTraitLayout::Slot(count, 0, intName), AbcTraitLayout::Method(run, 0, runMethod)}});
    a.Script(0, {AbcTraitLayout::Class(derived, 1, 0), AbcTraitLayout::Class(base, 2, 1)});
    Block block(a);
    // The machine may have globals of its own, so the checks compare with the count taken before
    // the load.
    const uint64_t globals = Vm().GetGlobalObjectList().GetSize();

    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    EXPECT_TRUE(Sink.Messages.empty());
    ClassTraits* baseClass = Find("Base", "app");
    ClassTraits* derivedClass = Find("Derived", "app");
    ASSERT_TRUE(baseClass && derivedClass);
    EXPECT_EQ(file->GetClassCount(), 2u);
    ASSERT_TRUE(derivedClass->HasInstanceTraits() && baseClass->HasInstanceTraits());
    // The parent link must point at the very traits object registered for Base, and Base's own
    // parent at the built-in Object's, even though Derived came first in the block.
    EXPECT_EQ(derivedClass->GetInstanceTraits().GetParent(), &baseClass->GetInstanceTraits());
    EXPECT_EQ(baseClass->GetInstanceTraits().GetParent(),
              &Vm().GetClassTraits(VM::Core_Object)->GetInstanceTraits());
    EXPECT_EQ(baseClass->GetVMAbcFile(), file.GetPtr());
    ASString display = M->Str("");
    // The display name is made from the class and the trait that own the method, here "Base/run".
    // Method 0 serves just as an initialiser and belongs to no trait, so the second query reports
    // that it has no name.
    ASSERT_TRUE(file->GetMethodDisplayName(runMethod, display));
    EXPECT_EQ(std::string(display.ToCStr()), "Base/run");
    EXPECT_FALSE(file->GetMethodDisplayName(0, display));

    // The derived instance sees the base's slot and virtual-table entry.
    int64_t index = -1;
    // A lookup through the derived traits has to reach inherited members. The data slot is bound
    // as int, and the method as code.
    SlotInfo* slot = derivedClass->GetInstanceTraits().FindSlotInfo(
        M->Str("count").GetNode(), Vm().GetPublicNamespace(), index, nullptr);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetBindingType(), SlotInfo::BT_Int);
    slot = derivedClass->GetInstanceTraits().FindSlotInfo(M->Str("run").GetNode(), Vm().GetPublicNamespace(),
                                                          index, nullptr);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetBindingType(), SlotInfo::BT_Code);

    ASSERT_EQ(file->GetScriptCount(), 1u);
    GlobalObjectScript& script = file->GetScript(0);
    // The global object exists as soon as the block is loaded, but its initialiser has not run
    // because Load was called with runInit false.
    EXPECT_FALSE(script.IsInitialized());
    EXPECT_EQ(Vm().GetGlobalObjectList().GetSize(), globals + 1);
    // This cast holds because the class came from a block; a built-in class need not have
    // UserDefined traits.
    auto& it = static_cast<InstanceTraits::UserDefined&>(derivedClass->GetInstanceTraits());
    EXPECT_EQ(it.GetScript(), &script);
    ASSERT_EQ(Vm().GetLoadedFileList().GetSize(), 1u);
    EXPECT_EQ(Vm().GetLoadedFileList()[0], file.GetPtr());

    // Unloading takes classes and script globals out of the machine; a second unload does nothing.
    EXPECT_TRUE(file->Unload());
    // The file pointer is still held, so a second call is legal, and its false result says that
    // there was nothing left to take out.
    EXPECT_FALSE(file->Unload());
    EXPECT_EQ(Find("Base", "app"), nullptr);
    EXPECT_EQ(file->GetClassCount(), 0u);
    EXPECT_EQ(Vm().GetGlobalObjectList().GetSize(), globals);
    EXPECT_EQ(Vm().GetLoadedFileList().GetSize(), 0u);
}

// Loading the same block twice depends on whether it declares classes. If every class is already
// there, the second load adds nothing and is refused; a block with scripts alone has nothing to
// compare and loads again.
TEST_F(LoadedFile, ABlockWhoseClassesAllExistFailsOneWithoutClassesLoads)
{
    AbcAssembler withClass;
    NoBody(withClass);
    withClass.Class({withClass.PublicName("Once"), withClass.PublicName("Object")});
    withClass.Script(0, {});
    Block classes(withClass);
    // Set to true beforehand so that the false seen later must have been written by Load.
    bool reported = true;
    SPtr<VMAbcFile> first = Load(classes, false, nullptr, &reported);
    ASSERT_TRUE(first);
    EXPECT_FALSE(reported);
    // A silent refusal: nothing pending, nothing reported.
    reported = true;
    EXPECT_FALSE(Load(classes, false, nullptr, &reported));
    EXPECT_FALSE(reported);
    EXPECT_FALSE(Vm().IsException());
    EXPECT_TRUE(Sink.Messages.empty());

    AbcAssembler plain;
    NoBody(plain);
    plain.Script(0, {AbcTraitLayout::Slot(plain.PublicName("v"), 0, 0)});
    Block scripts(plain);
    SPtr<VMAbcFile> second = Load(scripts);
    ASSERT_TRUE(second);
    // The first copy is still held at this point, so two files made from one block live side by
    // side.
    SPtr<VMAbcFile> third = Load(scripts);
    EXPECT_TRUE(third);
}

// A class in the extension package is passed over while the rest of the block loads normally: of
// the two classes declared, one is created, and neither lookup raises an error.
TEST_F(LoadedFile, ExtensionPackageClassesAreNeverCreatedFromTheBlock)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t object = a.PublicName("Object");
    a.Class({a.PublicName("Probe", "lodestone.fx.test"), object});
    a.Class({a.PublicName("Plain", "app"), object});
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetClassCount(), 1u);
    EXPECT_EQ(Find("Probe", "lodestone.fx.test"), nullptr);
    EXPECT_NE(Find("Plain", "app"), nullptr);
}

// The block declares Point itself, yet the machine has a native Point. The native one must win,
// otherwise script code and the machine would work with two different classes of one name.
TEST_F(LoadedFile, AClassTheNativeRegistryKnowsIsReusedFromTheSystemDomain)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t object = a.PublicName("Object");
    a.Class({a.PublicName("Point", "flash.geom"), object});
    a.Class({a.PublicName("Own", "app"), object});
    a.Script(0, {});
    Block block(a);
    // Point is not registered up front. Its absence here and presence after the load show that
    // loading the block is what brought it in.
    ASSERT_EQ(Find("Point", "flash.geom", Vm().GetSystemAppDomain()), nullptr);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    // The file numbers the classes it created, not the block's entries: Point was skipped, so Own
    // is class 0 although it is second in the block.
    ASSERT_EQ(file->GetClassCount(), 1u);
    EXPECT_EQ(std::string(file->GetClass(0).GetName().ToCStr()), "Own");
    ClassTraits* point = Find("Point", "flash.geom", Vm().GetSystemAppDomain());
    ASSERT_NE(point, nullptr);
    // The native class belongs to no file, and so it adds no dependency either.
    EXPECT_EQ(point->GetVMAbcFile(), nullptr);
    EXPECT_EQ(file->GetDependencyCount(), 0u);
}

// The second block carries its own copy of Root, but Root is already registered. The copy is
// skipped, Leaf is attached to the first file's Root, and that file is recorded as a dependency.
TEST_F(LoadedFile, ASecondBlockRecordsTheFileItsParentComesFrom)
{
    AbcAssembler first;
    NoBody(first);
    first.Class({first.PublicName("Root", "app"), first.PublicName("Object")});
    first.Script(0, {});
    AbcAssembler second;
    NoBody(second);
    // Leaf is listed before the duplicate Root, so its parent has to be settled before the loader
    // reaches that entry.
    second.Class({second.PublicName("Leaf", "app"), second.PublicName("Root", "app")});
    second.Class({second.PublicName("Root", "app"), second.PublicName("Object")});
    second.Script(0, {});
    Block a(first), b(second);
    SPtr<VMAbcFile> rootFile = Load(a);
    SPtr<VMAbcFile> leafFile = Load(b);
    ASSERT_TRUE(rootFile && leafFile);
    ASSERT_EQ(leafFile->GetDependencyCount(), 1u);
    EXPECT_EQ(&leafFile->GetDependency(0), rootFile.GetPtr());
    EXPECT_EQ(leafFile->GetClassCount(), 1u);
    EXPECT_EQ(Find("Leaf", "app")->GetInstanceTraits().GetParent(),
              &Find("Root", "app")->GetInstanceTraits());
}

// Both traits ask for slot 1. The second replaces the first completely: the slot has the name y,
// takes its read-only state from the second trait, and x can no longer be found. For {true, false}
// the slot ends up writable.
TEST_F(LoadedFile, TwoTraitsWithOneSlotIdTheLaterWins)
{
    const struct
    {
        bool firstConst;
        bool secondConst;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases)
    {
        AbcAssembler a;
        NoBody(a);
        const uint32_t x = a.PublicName("x"), y = a.PublicName("y");
        auto make = [](bool isConst, uint32_t name)
        { return isConst ? AbcTraitLayout::Const(name, 1, 0) : AbcTraitLayout::Slot(name, 1, 0); };
        a.Script(0, {make(c.firstConst, x), make(c.secondConst, y)});
        Block block(a);
        SPtr<VMAbcFile> file = Load(block);
        ASSERT_TRUE(file);
        Traits& traits = file->GetScript(0).GetTraits();
        const SlotInfo* slot = traits.GetSlotInfoByAbcId(1);
        ASSERT_NE(slot, nullptr);
        // Slots the traits already had when constructed come first, so that count is the index of
        // the first slot added by the script.
        EXPECT_EQ(
            std::string(traits.GetSlots().GetSlotName(int64_t(traits.GetSlotCountAtConstruction()))->pText),
            "y");
        EXPECT_EQ(slot->IsReadOnly(), c.secondConst);
        int64_t index = -1;
        EXPECT_EQ(traits.FindSlotInfo(M->Str("x").GetNode(), Vm().GetPublicNamespace(), index, nullptr),
                  nullptr);
    }
}

TEST_F(LoadedFile, SlotIdsCountTheMethodTraitsOfTheList)
{
    // Slot ids and method dispatch ids numbered together: slot 1, method 2, slot 3 fit the three
    // traits of the list; a slot id beyond the list's length does not.
    for (const uint32_t lastId : {3u, 4u})
    {
        SCOPED_TRACE(lastId);
        Sink.Messages.clear();
        AbcAssembler a;
        const uint32_t method = NoBody(a);
        // The package carries the id, so the two rounds declare ids3.Shared and ids4.Shared and
        // cannot be refused as duplicates of each other.
        const uint32_t cls = a.PublicName("Shared", "ids" + std::to_string(lastId));
        LsTest::AbcInstanceLayout layout{cls, a.PublicName("Object")};
        layout.Traits = {AbcTraitLayout::Slot(a.PublicName("a"), 1, 0),
                         AbcTraitLayout::Method(a.PublicName("m"), 2, method),
                         AbcTraitLayout::Slot(a.PublicName("b"), lastId, 0)};
        a.Class(layout);
        a.Script(method, {});
        Block block(a);
        SPtr<VMAbcFile> file = Load(block);
        // Three traits allow ids up to 3, so id 4 fails the whole load with one message carrying
        // 1107.
        if (lastId == 4)
        {
            EXPECT_FALSE(file);
            ASSERT_EQ(Sink.Messages.size(), 1u);
            EXPECT_NE(Sink.Messages[0].find("1107"), std::string::npos) << Sink.Messages[0];
            continue;
        }
        ASSERT_TRUE(file);
        ClassTraits* c = Find("Shared", "ids3");
        ASSERT_NE(c, nullptr);
        InstanceTraits& it = c->GetInstanceTraits();
        // Id 2 belongs to the method, and b must still be found under 3 and not be moved down to
        // the second data slot.
        const SlotInfo* b = it.GetSlotInfoByAbcId(3);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->GetName()->pText, "b");
        EXPECT_NE(it.GetSlotInfoByAbcId(1), nullptr);
        EXPECT_TRUE(file->Unload());
    }
}

// Traits with id 0 take the free ids in list order. Here fixed claims 2, so late receives 1 and
// plain receives 3, and the slots are laid out as late, fixed, plain.
TEST_F(LoadedFile, SlotsGetTheirInitialValuesAndFreeSlotsFillInOrder)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t intName = a.PublicName("int"), stringName = a.PublicName("String");
    a.Script(0, {AbcTraitLayout::Slot(a.PublicName("late"), 0, stringName),
                 AbcTraitLayout::Const(a.PublicName("fixed"), 2, intName, a.Int(42), AbcConst_Int),
                 AbcTraitLayout::Slot(a.PublicName("plain"), 0, 0, a.String("hi"), AbcConst_Utf8)});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    GlobalObjectScript& script = file->GetScript(0);
    Traits& traits = script.GetTraits();
    const uint64_t base = traits.GetSlotCountAtConstruction();
    const char* names[] = {"late", "fixed", "plain"};
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(traits.GetSlots().GetSlotName(int64_t(base + i))->pText), names[i]);
    Value v;
    ASSERT_TRUE(traits.GetSlotInfoByAbcId(2)->GetSlotValue(v, &script));
    EXPECT_EQ(v.AsInt(), 42);
    EXPECT_TRUE(traits.GetSlotInfoByAbcId(2)->IsReadOnly());
    ASSERT_TRUE(traits.GetSlotInfoByAbcId(3)->GetSlotValue(v, &script));
    ASSERT_EQ(v.GetKind(), Value::kString);
    // No initial value was given for late, so its declared type decides: a String slot starts as
    // null, not undefined.
    ASSERT_TRUE(traits.GetSlotInfoByAbcId(1)->GetSlotValue(v, &script));
    EXPECT_TRUE(v.IsNull());
}

// Activation traits describe the object that holds a body's named locals. They are indexed by
// body, so withLocals, which is method 1, is asked for as body 0.
TEST_F(LoadedFile, OneActivationTraitsPerBody)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t withLocals = a.Method({});
    const uint32_t other = a.Method({});
    LsTest::AbcBodyLayout body;
    body.Method = withLocals;
    body.Traits = {AbcTraitLayout::Slot(a.PublicName("local"), 1, a.PublicName("int"))};
    a.Body(body);
    LsTest::AbcBodyLayout second;
    second.Method = other;
    a.Body(second);
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    InstanceTraits* traits = file->GetActivationTraits(0);
    ASSERT_NE(traits, nullptr);
    // The second request must return the same object, since the traits are made once per body.
    // Index 2 is past the two bodies and gives null.
    EXPECT_EQ(traits, file->GetActivationTraits(0));
    EXPECT_NE(traits, file->GetActivationTraits(1));
    EXPECT_EQ(file->GetActivationTraits(2), nullptr);
    EXPECT_EQ(traits->GetBuiltinKind(), Traits::Kind_Activation);
    EXPECT_EQ(std::string(traits->GetName().ToCStr()), "activation@");
    EXPECT_TRUE(traits->IsDynamic());
    ASSERT_NE(traits->GetSlotInfoByAbcId(1), nullptr);
    EXPECT_EQ(traits->GetSlotInfoByAbcId(1)->GetBindingType(), SlotInfo::BT_Int);
    EXPECT_EQ(traits->GetVMAbcFile(), file.GetPtr());
}

// A child domain has no owner of its own here, so its life hangs on the files loaded into it. When
// the last one dies the domain leaves its parent, unless the machine is marked as loading, when it
// may still be needed.
TEST_F(LoadedFile, AChildDomainGoesWithItsLastFileUnlessALoadRuns)
{
    AbcAssembler a;
    NoBody(a);
    a.Script(0, {});
    Block block(a);
    for (const bool loading : {false, true})
    {
        SPtr<VMAbcFile> file;
        {
            // The local reference ends with this inner block, so the count of 1 checked next comes
            // from a domain the test no longer holds.
            SPtr<VMAppDomain> child = VMAppDomain::MakeChildDomain(User());
            file = Load(block, false, child.GetPtr());
            ASSERT_TRUE(file);
        }
        ASSERT_EQ(User().GetChildCount(), 1u);
        Vm().SetLoading(loading);
        file = nullptr;
        // Dropping the pointer may leave the file in reference cycles, so a collection is forced
        // before the count is read. The loading mark must still be set while it runs.
        Vm().GetCollector()->Collect(2, false, nullptr);
        Vm().SetLoading(false);
        EXPECT_EQ(User().GetChildCount(), loading ? 1u : 0u) << loading;
        // In the loading round the domain outlives its file, so it is taken out by hand to leave
        // the user domain without children.
        if (loading) VMAppDomain::RemoveDescendant(*Vm().GetSystemAppDomain(), User().GetChild(0));
    }
    // The machine's own user domain stays where it is.
    SPtr<VMAbcFile> file = Load(block);
    file = nullptr;
    Vm().GetCollector()->Collect(2, false, nullptr);
    EXPECT_EQ(User().GetParent(), Vm().GetSystemAppDomain());
}

// The interface declares area in its own namespace "app:IShape", while Square offers a public
// area. Binding has to match the two by name across namespaces, and a class lacking the member
// fails with 1122.
TEST_F(LoadedFile, InterfacesBindTheClassMembers)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t object = a.PublicName("Object");
    const uint32_t ifaceNs = a.Namespace(0x08, "app:IShape");
    const uint32_t iface = a.PublicName("IShape", "app");
    const uint32_t area = a.Method({});
    const uint32_t impl = a.Method({});
    a.Class({iface,
             0,
             AbcInstance_Interface,
             {},
             {},
             0,
             {AbcTraitLayout::Method(a.QName(ifaceNs, a.String("area")), 0, area)}});
    a.Class({a.PublicName("Square", "app"),
             object,
             0,
             {},
             {iface},
             0,
             {AbcTraitLayout::Method(a.PublicName("area"), 0, impl)}});
    a.Class({a.PublicName("Blob", "app"), object, 0, {}, {iface}, 0, {}});
    a.Script(0, {});
    Block block(a);
    EXPECT_FALSE(Load(block)); // Blob does not implement area
    ASSERT_EQ(Sink.Messages.size(), 1u);
    EXPECT_NE(Sink.Messages[0].find("1122"), std::string::npos) << Sink.Messages[0];
    // One bad class fails the whole block, so Square must be gone as well, although its own area
    // matches.
    EXPECT_EQ(Find("Square", "app"), nullptr);
}

TEST_F(LoadedFile, ConstructingAnInterfaceRaisesVerifyError1001)
{
    AbcAssembler a;
    // The static initialiser gets a body because MakeClass runs it. The instance initialiser can
    // do without, as construction is refused before it would be needed.
    const uint32_t iinit = NoBody(a), cinit = EmptyBodied(a);
    const uint32_t name = a.PublicName("IShape", "app");
    a.Class({name, 0, AbcInstance_Interface, {}, {}, iinit, {}, cinit, {}});
    a.Script(0, {AbcTraitLayout::Class(name, 1, 0)});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    auto& ct = static_cast<ClassTraits::UserDefined&>(file->GetClass(0));
    // The class object must be made first; GetClass below is used without a null check.
    ASSERT_TRUE(ct.MakeClass(&file->GetScript(0), nullptr, 0));
    Value made;
    ct.GetClass()->Construct(made, 0, nullptr, false);
    const LsTest::PendingError error = LsTest::TakePendingError(Vm());
    EXPECT_EQ(error.ClassName, "VerifyError");
    EXPECT_EQ(error.Id, 1001);
    // The error leaves the result as it was, so a caller cannot mistake the failed construction
    // for an instance.
    EXPECT_TRUE(made.IsUndefined());
}

TEST_F(LoadedFile, AClassKeepsEveryInterfaceItImplementsInOrder)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t object = a.PublicName("Object");
    const uint32_t first = a.PublicName("IFirst", "app"), second = a.PublicName("ISecond", "app"),
                   third = a.PublicName("IThird", "app");
    for (uint32_t iface : {first, second, third})
        a.Class({iface, 0, AbcInstance_Interface, {}, {}, 0, {}});
    a.Class({a.PublicName("None", "app"), object, 0, {}, {}, 0, {}});
    a.Class({a.PublicName("One", "app"), object, 0, {}, {second}, 0, {}});
    // Listed as third, first, second, which differs from the order the block declares them in, so
    // a list sorted by declaration would fail the check.
    a.Class({a.PublicName("Three", "app"), object, 0, {}, {third, first, second}, 0, {}});
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    const struct
    {
        const char* Name;
        std::vector<const char*> Interfaces;
    } cases[] = {{"None", {}}, {"One", {"ISecond"}}, {"Three", {"IThird", "IFirst", "ISecond"}}};
    for (const auto& k : cases)
    {
        ClassTraits* c = Find(k.Name, "app");
        ASSERT_NE(c, nullptr) << k.Name;
        auto& it = static_cast<InstanceTraits::UserDefined&>(c->GetInstanceTraits());
        ASSERT_EQ(it.GetInterfaceListCount(), k.Interfaces.size()) << k.Name;
        // The entries are compared by address with the registered classes, position by position.
        for (size_t i = 0; i < k.Interfaces.size(); ++i)
            EXPECT_EQ(&it.GetImplementedInterface(i), Find(k.Interfaces[i], "app")) << k.Name << " " << i;
    }
    EXPECT_TRUE(file->Unload());
}
// Each case spoils one class of a pair. The load must fail with one message holding the expected
// id, and the healthy class must disappear along with the faulty one.
TEST_F(LoadedFile, BadBlocksFailWithAVerifyErrorAndLeaveNothingRegistered)
{
    enum Fault
    {
        MissingSuper,
        MissingInterface,
        Cycle,
        SelfParent,
        HugeSlotId
    };
    const struct
    {
        Fault fault;
        const char* id;
    } cases[] = {{MissingSuper, "1014"},
                 {MissingInterface, "1014"},
                 {Cycle, "1001"},
                 {SelfParent, "1001"},
                 {HugeSlotId, "1107"}};
    for (const auto& c : cases)
    {
        Sink.Messages.clear();
        AbcAssembler a;
        NoBody(a);
        const uint32_t object = a.PublicName("Object");
        const uint32_t first = a.PublicName("First", "bad"), second = a.PublicName("Second", "bad");
        const uint32_t missing = a.PublicName("Missing", "nowhere");
        // Both start out as valid children of Object; the switch changes just what the fault
        // needs.
        LsTest::AbcInstanceLayout one{first, object};
        LsTest::AbcInstanceLayout two{second, object};
        switch (c.fault)
        {
        case MissingSuper:
            two.SuperName = missing;
            break;
        case MissingInterface:
            two.Interfaces = {missing};
            break;
        case Cycle:
            // First extends Second and Second extends First, so neither can be set up before its
            // parent. SelfParent is the same loop with a single class.
            one.SuperName = second;
            two.SuperName = first;
            break;
        case SelfParent:
            two.SuperName = second;
            break;
        case HugeSlotId:
            // Id 1073741824 is far beyond the single trait in the list, so it fails the same 1107
            // check as a slot id of 4 in a list of three.
            two.Traits = {AbcTraitLayout::Slot(a.PublicName("far"), 1u << 30, 0)};
            break;
        }
        a.Class(one);
        a.Class(two);
        a.Script(0, {});
        Block block(a);
        // Reported and cleared by the loader, and the caller is told so.
        bool reported = false;
        EXPECT_FALSE(Load(block, false, nullptr, &reported)) << c.id;
        EXPECT_TRUE(reported) << c.id;
        EXPECT_FALSE(Vm().IsException());
        ASSERT_EQ(Sink.Messages.size(), 1u) << c.id;
        EXPECT_NE(Sink.Messages[0].find(c.id), std::string::npos) << Sink.Messages[0];
        EXPECT_EQ(Find("First", "bad"), nullptr) << c.id;
        EXPECT_EQ(Find("Second", "bad"), nullptr) << c.id;
        EXPECT_EQ(Vm().GetLoadedFileList().GetSize(), 0u);
        // The next round uses the same class names, so what is left of this failed load is
        // collected first.
        Vm().GetCollector()->Collect(2, false, nullptr);
    }
}

// Setting up a class sets up its parent first, one nesting level per class. A chain of exactly
// MaxSetupDepth classes loads, and one more fails with 1023.
TEST_F(LoadedFile, ALongInheritanceChainIsSetUpWithinTheNestingBound)
{
    // Class i extends class i + 1, the last one Object: setting up the first nests the whole chain.
    for (const uint32_t length :
         {ClassTraits::UserDefined::MaxSetupDepth, ClassTraits::UserDefined::MaxSetupDepth + 1})
    {
        Sink.Messages.clear();
        AbcAssembler a;
        NoBody(a);
        std::vector<uint32_t> names;
        // The length is part of the package name, so the second chain does not find the classes of
        // the first, which may still be registered.
        for (uint32_t i = 0; i < length; ++i)
            names.push_back(a.PublicName("C" + std::to_string(i), "chain" + std::to_string(length)));
        for (uint32_t i = 0; i < length; ++i)
            a.Class({names[i], i + 1 < length ? names[i + 1] : a.PublicName("Object")});
        a.Script(0, {});
        Block block(a);
        SPtr<VMAbcFile> file = Load(block);
        const bool fits = length <= ClassTraits::UserDefined::MaxSetupDepth;
        EXPECT_EQ(bool(file), fits) << length;
        if (fits) continue;
        ASSERT_EQ(Sink.Messages.size(), 1u);
        EXPECT_NE(Sink.Messages[0].find("1023"), std::string::npos) << Sink.Messages[0];
        EXPECT_EQ(Find("C0", ("chain" + std::to_string(length)).c_str()), nullptr);
    }
}

// ---- script classes and globals

TEST_F(LoadedFile, SuperConstructorsOfScriptBasesRunOnTheInstance)
{
    // A extends Object, B extends A, C extends B; each initialiser takes one argument and hands it
    // to its base with super(x). A stores the argument in its slot "log", B and C append their letter
    // after their super call, so a run of every level, base first, leaves "abc". D extends A and
    // hands super() its argument as the object to construct, which A's code must never see.
    AbcAssembler a;
    // Bodies are first declared empty, because word code can be filled in only after the block is
    // loaded.
    NoBody(a);
    const uint32_t log = a.PublicName("log");
    const uint32_t names[4] = {a.PublicName("A", "app"), a.PublicName("B", "app"), a.PublicName("C", "app"),
                               a.PublicName("D", "app")};
    uint32_t inits[4];
    for (uint32_t& init : inits)
    {
        LsTest::AbcBodyLayout body;
        // The method index goes to both the body and inits; the latter is needed again to find the
        // body after loading.
        body.Method = init = a.Method({{0}});
        body.MaxStack = 3;
        body.Locals = 2;
        a.Body(body);
    }
    a.Class({names[0],
             a.PublicName("Object"),
             0,
             {},
             {},
             inits[0],
             {AbcTraitLayout::Slot(log, 0, 0)},
             EmptyBodied(a),
             {}});
    a.Class({names[1], names[0], 0, {}, {}, inits[1], {}, EmptyBodied(a), {}});
    a.Class({names[2], names[1], 0, {}, {}, inits[2], {}, EmptyBodied(a), {}});
    a.Class({names[3], names[0], 0, {}, {}, inits[3], {}, EmptyBodied(a), {}});
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    // Expects the object and the value on the stack, stores the value in log and returns. The two
    // strings are shared so that the class bodies differ only in their super call and letter.
    const std::string store = "setproperty " + std::to_string(log) + "\nreturnvoid";
    // Pushes the instance twice: one copy is consumed by reading log, the other stays below for
    // the closing setproperty. With log at "a", adding "b" leaves the instance and "ab" for the
    // store.
    const std::string append =
        "getlocal0\ngetlocal0\ngetproperty " + std::to_string(log) + " 0 0\npushstring \"";
    // A calls Object's constructor with no arguments, then stores local 1. D pushes local 1 twice,
    // once as the object to construct and once as the argument, where the others push local 0
    // first.
    const std::string code[4] = {
        "getlocal0\nconstructsuper 0\ngetlocal0\ngetlocal1\n" + store,
        "getlocal0\ngetlocal1\nconstructsuper 1\n" + append + "b\"\nadd\n" + store,
        "getlocal0\ngetlocal1\nconstructsuper 1\n" + append + "c\"\nadd\n" + store,
        "getlocal1\ngetlocal1\nconstructsuper 1\nreturnvoid",
    };
    // The assembler keeps the code's strings alive.
    LsTest::WordCodeAssembler w[4] = {LsTest::WordCodeAssembler(Vm()), LsTest::WordCodeAssembler(Vm()),
                                      LsTest::WordCodeAssembler(Vm()), LsTest::WordCodeAssembler(Vm())};
    // Class i and inits[i] were added in the same order, so one index serves both. Going upwards
    // also makes the class object of a base before those of the classes derived from it.
    for (uint32_t i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(w[i].Fill(*file, uint32_t(file->GetBodyIndexOfMethod(inits[i])), code[i]))
            << w[i].GetError();
        ASSERT_TRUE(static_cast<ClassTraits::UserDefined&>(file->GetClass(i))
                        .MakeClass(&file->GetScript(0), nullptr, 0));
    }
    struct Case
    {
        uint32_t Class;
        // For C the calls go down to A, which stores "a"; on the way back B makes it "ab" and C
        // "abc". A level skipped or run twice would change the text.
        const char* Log;
    } cases[] = {{0, "a"}, {1, "ab"}, {2, "abc"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Log);
        Value made;
        const Value arg = M->StrValue("a");
        file->GetClass(c.Class).GetClass()->Construct(made, 1, &arg, false);
        ASSERT_FALSE(Vm().IsException());
        ASSERT_TRUE(made.IsObject() && made.GetObject());
        Value text;
        ASSERT_TRUE(static_cast<Object*>(made.GetObject())->GetProperty(M->Name("log"), text));
        EXPECT_EQ(std::string(Vm().ValueToString(text).ToCStr()), c.Log);
    }
    // Every frame opened by the nested super calls has to be gone again.
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);

    // A plain object that is no instance of A. D passes it to super() as the object, which must
    // raise TypeError 1034 before A's code can store log in it; the failed property read below
    // confirms that.
    const Value stranger = Value::ConstructObject(Vm().MakeObject().GetPtr());
    Value made;
    file->GetClass(3).GetClass()->Construct(made, 1, &stranger, false);
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.Id, 1034);
    EXPECT_EQ(e.ClassName, "TypeError");
    Value untouched;
    EXPECT_FALSE(static_cast<Object*>(stranger.GetObject())->GetProperty(M->Name("log"), untouched));
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
}

// Initial slot values live in a template per class and are copied into every new instance, so
// writing to one instance must not reach the next. Static constants sit on the class object
// instead.
TEST_F(LoadedFile, InstancesCopyTheTemplatesDataSlots)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t intName = a.PublicName("int");
    const uint32_t get = a.Method({});
    a.Class({a.PublicName("Counter", "app"),
             a.PublicName("Object"),
             0,
             {},
             {},
             0,
             {AbcTraitLayout::Slot(a.PublicName("n"), 0, intName, a.Int(5), AbcConst_Int),
              AbcTraitLayout::Method(a.PublicName("get"), 0, get)},
             0,
             {AbcTraitLayout::Const(a.PublicName("LIMIT"), 0, intName, a.Int(9), AbcConst_Int)}});
    a.Class({a.PublicName("Tally", "app"),
             a.PublicName("Counter", "app"),
             0,
             {},
             {},
             0,
             {AbcTraitLayout::Slot(a.PublicName("m"), 0, intName, a.Int(6), AbcConst_Int)}});
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    auto& ct = static_cast<ClassTraits::UserDefined&>(file->GetClass(0));
    ASSERT_TRUE(ct.MakeClass(&file->GetScript(0), nullptr, 0));

    // A subclass's instances take the initial values of both levels.
    auto& sub = static_cast<ClassTraits::UserDefined&>(file->GetClass(1));
    ASSERT_TRUE(sub.MakeClass(&file->GetScript(0), nullptr, 0));
    Value tally;
    sub.GetClass()->Construct(tally, 0, nullptr, false);
    ASSERT_TRUE(tally.IsObject() && tally.GetObject());
    auto* tallyObject = static_cast<Object*>(tally.GetObject());
    Value n, m;
    // Slot ids start again at each level: id 1 in Counter's traits is n, and id 1 in Tally's
    // traits is m. Both are read from the same object and give 5 and 6.
    ASSERT_TRUE(ct.GetInstanceTraits().GetSlotInfoByAbcId(1)->GetSlotValue(n, tallyObject));
    ASSERT_TRUE(tallyObject->GetTraits().GetSlotInfoByAbcId(1)->GetSlotValue(m, tallyObject));
    EXPECT_EQ(n.AsInt(), 5);
    EXPECT_EQ(m.AsInt(), 6);
    Class* cls = ct.GetClass();
    ASSERT_NE(cls, nullptr);
    Value limit;
    // The class traits describe the class object itself, so LIMIT is read from cls and not from an
    // instance.
    ASSERT_TRUE(ct.GetSlotInfoByAbcId(1)->GetSlotValue(limit, cls));
    EXPECT_EQ(limit.AsInt(), 9);

    // Every instance takes the template's copy, whatever earlier instances did to theirs.
    for (int round = 0; round < 3; ++round)
    {
        Value made;
        cls->Construct(made, 0, nullptr, false);
        ASSERT_FALSE(Vm().IsException());
        ASSERT_TRUE(made.IsObject() && made.GetObject());
        auto* object = static_cast<Object*>(made.GetObject());
        const SlotInfo* slot = object->GetTraits().GetSlotInfoByAbcId(1);
        Value n;
        ASSERT_TRUE(slot->GetSlotValue(n, object));
        EXPECT_EQ(n.AsInt(), 5) << round;
        Value mine;
        // The rounds write 40, 41 and 42 into their own instance. If the slot were shared with the
        // template, the second round would read 40 instead of 5.
        mine.SetInt(40 + round);
        ASSERT_TRUE(slot->SetSlotValue(Vm(), mine, object));
    }
}

namespace
{
// Notes the statistics id of every block the machine asks its heap for.
class StatRecordingHeap final : public LsTest::ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;
    // Both Alloc overloads are replaced, since a request through the one left out would be
    // forwarded without being counted.
    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
    {
        Note(size, info);
        return Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const AllocInfo* info) override
    {
        Note(size, info);
        return Inner->Alloc(size, info);
    }
    // Sum of the sizes requested per statistics id. Frees are not subtracted, so it shows what was
    // asked for, not what is in use.
    std::map<uint32_t, std::size_t> Bytes;

private:
    void Note(std::size_t size, const AllocInfo* info) { Bytes[info ? info->StatId : 2] += size; }
};
} // namespace

TEST_F(LoadedFile, TraitRecordsAreTheFilesSmallBlocksFromTheMachinesHeap)
{
    // The heap is a local of the test, so the machine made on it must be gone before the function
    // returns.
    StatRecordingHeap heap(Global);
    // The fixture's machine is destroyed first; the new one starts without a sink and needs it set
    // again.
    M.reset();
    M = std::make_unique<Machine>(Machine::DefaultClasses(), &heap);
    Vm().SetOutputSink(&Sink);
    AbcAssembler a;
    NoBody(a);
    const uint32_t intName = a.PublicName("int");
    a.Class({a.PublicName("Counter", "app"),
             a.PublicName("Object"),
             0,
             {},
             {},
             0,
             {AbcTraitLayout::Slot(a.PublicName("n"), 0, intName, a.Int(5), AbcConst_Int)}});
    a.Script(0, {});
    Block block(a);
    // Starting the machine allocates too. Clearing the sums here leaves just what the load
    // requests.
    heap.Bytes.clear();
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    EXPECT_GE(heap.Bytes[Stat_VM_Bubble], sizeof(AbcTraitInfo)) << "the class's trait records";
    // File first, then machine, both before heap goes out of scope. The later reset in TearDown
    // then finds nothing to do.
    file = nullptr;
    M.reset();
}

// Loading with runInit runs the last script's initialiser at once; earlier scripts wait until one
// of their bindings is looked up. An initialiser that raises makes the load return nothing, with
// its error left pending.
TEST_F(LoadedFile, ScriptsRunTheirInitialiserOnceWhenFirstNeeded)
{
    AbcAssembler a;
    NoBody(a);
    const uint32_t firstInit = EmptyBodied(a), lastInit = EmptyBodied(a);
    const uint32_t shared = a.PublicName("shared");
    a.Script(firstInit, {AbcTraitLayout::Slot(shared, 0, 0)});
    a.Script(lastInit, {});
    Block block(a);
    LsTest::ResetFakeTracerRuns();
    // The loop raises in every frame it runs: the script still counts as initialised.
    LsTest::SetInterpreterHook([](VM& vm, CallFrame&) { vm.ThrowError(FormatErrorText(1, vm)); });
    bool reported = true;
    SPtr<VMAbcFile> file = Load(block, true, nullptr, &reported);
    ASSERT_TRUE(!file);
    EXPECT_FALSE(reported); // the initialiser's error is left pending for the caller
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);

    // The raising hook has to go before the good block is loaded, or that load would fail in the
    // same way.
    LsTest::SetInterpreterHook({});
    AbcAssembler b;
    NoBody(b);
    const uint32_t init0 = EmptyBodied(b), init1 = EmptyBodied(b);
    b.Script(init0, {AbcTraitLayout::Slot(b.PublicName("shared"), 0, 0)});
    b.Script(init1, {});
    Block good(b);
    file = Load(good, true);
    ASSERT_TRUE(file);
    ASSERT_EQ(LsTest::GetFrameRuns().size(), 1u);
    // Body 1 belongs to the second script, the last in the block. Script 0 is still waiting, as
    // the check below shows.
    EXPECT_EQ(LsTest::GetFrameRuns()[0].BodyIndex, 1);
    EXPECT_TRUE(file->GetScript(1).IsInitialized());
    GlobalObjectScript& script = file->GetScript(0);
    EXPECT_FALSE(script.IsInitialized());

    // A binding found on the script global runs its initialiser first, once.
    int64_t index = -1;
    // Passing the script object along with the lookup is what lets it start the initialiser.
    EXPECT_NE(script.GetTraits().FindSlotInfo(M->Str("shared").GetNode(), Vm().GetPublicNamespace(), index,
                                              &script),
              nullptr);
    EXPECT_TRUE(script.IsInitialized());
    ASSERT_EQ(LsTest::GetFrameRuns().size(), 2u);
    EXPECT_EQ(LsTest::GetFrameRuns()[1].BodyIndex, 0);
    script.EnsureInit();
    EXPECT_EQ(LsTest::GetFrameRuns().size(), 2u);
    // Three bodies were traced in total: the last initialiser of the failing block, then init1 and
    // init0 of the good one. The repeated EnsureInit added none.
    EXPECT_EQ(LsTest::GetFakeTracerRuns(), 3u);
}

TEST_F(LoadedFile, MakeClassRunsTheStaticInitialiserOnTheClassObject)
{
    AbcAssembler a;
    NoBody(a);
    // cinit is added first, so it has body 0 and iinit body 1; the BodyIndex checks below rely on
    // that.
    const uint32_t cinit = EmptyBodied(a), iinit = EmptyBodied(a);
    const uint32_t name = a.PublicName("Made", "app");
    a.Class({name,
             a.PublicName("Object"),
             0,
             {},
             {},
             iinit,
             {},
             cinit,
             {AbcTraitLayout::Slot(a.PublicName("label"), 0, 0, a.String("l"), AbcConst_Utf8)}});
    a.Script(0, {AbcTraitLayout::Class(name, 1, 0)});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    auto& ct = static_cast<ClassTraits::UserDefined&>(file->GetClass(0));
    Object* global = &file->GetScript(0);
    // Filled by the hook in step with the frame runs: entry 0 is the static initialiser, entry 1
    // the instance initialiser.
    std::vector<std::pair<Traits*, Object*>> seen;
    LsTest::SetInterpreterHook(
        [&seen](VM&, CallFrame& frame) {
            seen.push_back({frame.GetOriginationTraits(), frame.GetGlobalObject()});
        });
    ASSERT_TRUE(ct.MakeClass(global, nullptr, 0));
    ASSERT_EQ(LsTest::GetFrameRuns().size(), 1u);
    EXPECT_EQ(LsTest::GetFrameRuns()[0].BodyIndex, 0);
    ASSERT_EQ(seen.size(), 1u);
    // The static initialiser belongs to the class traits and gets the global object handed to
    // MakeClass. The instance initialiser further down must report the instance traits instead.
    EXPECT_EQ(seen[0].first, &ct);
    EXPECT_EQ(seen[0].second, global);

    // Construction runs the instance initialiser in a frame of its own.
    Value made;
    ct.GetClass()->Construct(made, 0, nullptr, false);
    ASSERT_FALSE(Vm().IsException());
    EXPECT_TRUE(made.IsObject() && made.GetObject());
    ASSERT_EQ(LsTest::GetFrameRuns().size(), 2u);
    EXPECT_EQ(LsTest::GetFrameRuns()[1].BodyIndex, 1);
    EXPECT_EQ(seen[1].first, &ct.GetInstanceTraits());
}

// The alias tables belong to the machine, while a file notes the aliases registered for it with
// AddAliasName. When the file dies, those entries are removed from both directions and unrelated
// ones stay.
TEST_F(LoadedFile, AliasNamesRecordedByTheFileLeaveTheMachinesTablesWhenItDies)
{
    AbcAssembler a;
    NoBody(a);
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    // The alias tables hold their classes; a native class keeps this test's file free to die.
    ClassTraits* traits = Vm().GetClassTraits(VM::Core_Object);
    const ASString alias = M->Str("app.alias"), other = M->Str("other.alias");
    ASSERT_TRUE(Vm().GetAliasToClass().Add(alias, SPtr<ClassTraits>(traits)));
    ASSERT_TRUE(Vm().GetClassToAlias().Add(traits, alias));
    // This alias is not recorded with the file, so it must survive and shows that the clean-up
    // does not empty the table.
    ASSERT_TRUE(Vm().GetAliasToClass().Add(other, SPtr<ClassTraits>(Vm().GetClassTraits(VM::Core_int))));
    ASSERT_TRUE(file->AddAliasName(alias));
    file = nullptr;
    Vm().GetCollector()->Collect(2, false, nullptr);
    EXPECT_EQ(Vm().GetLoadedFileList().GetSize(), 0u);
    EXPECT_EQ(Vm().GetAliasToClass().Get(alias.GetNode()), nullptr);
    EXPECT_EQ(Vm().GetClassToAlias().Get(traits), nullptr);
    EXPECT_NE(Vm().GetAliasToClass().Get(other.GetNode()), nullptr);
}

TEST_F(LoadedFile, ScriptGlobalsCannotBeCalledOrConstructed)
{
    AbcAssembler a;
    NoBody(a);
    a.Script(0, {});
    Block block(a);
    SPtr<VMAbcFile> file = Load(block);
    ASSERT_TRUE(file);
    GlobalObjectScript& script = file->GetScript(0);
    Value result;
    // A script global is an object with no code to call, so a call raises 1006 and a construction
    // 1007. Taking the first error clears it, so the second check sees its own.
    script.Call(Value::GetUndefined(), result, 0, nullptr);
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1006);
    script.Construct(result, 0, nullptr, false);
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1007);
}

} // namespace

// Compiled fixture blocks (tests/fx/as3/vm/data, their blocks in corpus/AbcLoad) loaded into a
// machine: the classes, slots, virtual tables and interfaces their sources declare, the split
// hierarchy's dependency, and a heap back at its start size once the machine is gone.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/StubClasses.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

// The path is built from LS_SOURCE_ROOT, so the tests find their blocks whatever directory they
// run from.
const fs::path Blocks = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "corpus" / "AbcLoad";

// Holds one fixture block's bytes together with the AbcFile read from them. Bytes is declared
// before Abc so that it is destroyed after it, because members go in reverse order.
struct Block
{
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;

    // A missing or empty file leaves Bytes empty, so the check fails on its left side and Read is
    // never called. The failure is reported with the block's name but does not stop the test.
    explicit Block(const char* name)
    {
        std::ifstream in(Blocks / name, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), {});
        Abc.Adopt(new AbcFile);
        EXPECT_TRUE(!Bytes.empty() && Abc->Read(Bytes.data(), Bytes.size())) << name;
    }
};

// Runs each test on a fresh machine and compares the heap's used space before the machine is made
// with the space after everything is gone. A file, class or string that a test leaves referenced
// shows up as a difference in TearDown.
class AbcLoadFixture : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        // Read before the machine exists, so that the machine's own allocations must also be
        // returned by the end.
        StartUsed = Global->GetTotalUsedSpace();
        M = std::make_unique<Machine>();
        M->Make(LsTest::Stub::MovieClip);
    }
    void TearDown() override
    {
        // The order matters. The references to loaded files go first, then the machine that ran
        // them, and only then the kept blocks whose bytes those files read. The heap is measured
        // last, when nothing of the test is left.
        Files.clear();
        M.reset();
        Kept.clear();
        EXPECT_EQ(Global->GetTotalUsedSpace(), StartUsed) << "the heap is not back at its start size";
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    // Loads into the user domain, so blocks loaded one after another in a test share it and a
    // later block can find the classes of an earlier one. The returned reference stays valid
    // because Files holds a counted pointer to the file until TearDown.
    VMAbcFile& Load(Block& block)
    {
        SPtr<VMAbcFile> file = Vm().LoadFile(*block.Abc, *Vm().GetUserAppDomain(), false);
        EXPECT_TRUE(file) << "load refused";
        EXPECT_FALSE(Vm().IsException());
        Files.push_back(file);
        return *file;
    }
    // The classes a file made, by name.
    static std::map<std::string, ClassTraits*> ClassesOf(VMAbcFile& file)
    {
        // Two classes of one name would share an entry, so the map's size counts distinct names.
        // The pointers belong to the file and must not be used after it is gone.
        std::map<std::string, ClassTraits*> classes;
        for (uint64_t i = 0; i < file.GetClassCount(); ++i)
            classes[file.GetClass(i).GetName().ToCStr()] = &file.GetClass(i);
        return classes;
    }
    SlotInfo* Member(Traits& traits, const char* name)
    {
        // The lookup goes by name alone, whatever the namespace, and yields the head of the chain
        // of slots that share the name. An absent name gives null, which the tests compare against
        // directly.
        const int64_t* head = traits.GetSlots().FindNameIndex(M->Str(name).GetNode());
        return head ? &traits.GetSlotInfo(*head) : nullptr;
    }

    std::unique_ptr<Machine> M;
    std::vector<SPtr<VMAbcFile>> Files;
    // Blocks whose files outlive one test step: their bytes stay until the machine is gone.
    std::vector<std::unique_ptr<Block>> Kept;
    size_t StartUsed = 0;
};

TEST_F(AbcLoadFixture, RoyaleProgramDeclaresItsClassesSlotsAndInterfaces)
{
    Block block("program.swf-0.abc");
    VMAbcFile& file = Load(block);
    std::map<std::string, ClassTraits*> classes = ClassesOf(file);
    ASSERT_EQ(classes.size(), 4u) << "Program, IGreeter, Oops and Greeter; never the extension class";
    // count is used here because operator[] would insert a null entry for a missing name.
    EXPECT_EQ(classes.count("Probe"), 0u);
    ASSERT_EQ(file.GetScriptCount(), 2u);

    InstanceTraits& program = classes["Program"]->GetInstanceTraits();
    // Each row is a member with the binding and read-only state its slot must have. The methods
    // bind as BT_Code and are not marked read-only; only name is.
    const struct
    {
        const char* name;
        SlotInfo::BindingKind kind;
        bool readOnly;
    } members[] = {{"name", SlotInfo::BT_String, true},   {"greeter", SlotInfo::BT_ObjectAS, false},
                   {"options", SlotInfo::BT_Code, false}, {"rest", SlotInfo::BT_Code, false},
                   {"count", SlotInfo::BT_Code, false},   {"guarded", SlotInfo::BT_Code, false},
                   {"outer", SlotInfo::BT_Code, false}};
    for (const auto& m : members)
    {
        SlotInfo* slot = Member(program, m.name);
        ASSERT_NE(slot, nullptr) << m.name;
        EXPECT_EQ(slot->GetBindingType(), m.kind) << m.name;
        EXPECT_EQ(slot->IsReadOnly(), m.readOnly) << m.name;
    }
    // LIMIT and created are looked up on the class traits, not on the instance traits used above,
    // because they are members of the class itself.
    SlotInfo* limit = Member(*classes["Program"], "LIMIT");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->GetBindingType(), SlotInfo::BT_Int);
    EXPECT_TRUE(limit->IsReadOnly());
    EXPECT_NE(Member(*classes["Program"], "created"), nullptr);

    // Greeter implements IGreeter: greet is bound under the interface's name as well.
    EXPECT_TRUE(classes["IGreeter"]->GetInstanceTraits().IsInterface());
    // The list of implemented interfaces is reached through UserDefined, so the cast relies on
    // Greeter being a class that came from a loaded block.
    auto& greeter = static_cast<InstanceTraits::UserDefined&>(classes["Greeter"]->GetInstanceTraits());
    ASSERT_EQ(greeter.GetInterfaceListCount(), 1u);
    EXPECT_EQ(&greeter.GetImplementedInterface(0), classes["IGreeter"]);
    uint64_t greets = 0;
    // Walks the slots named greet from the head of their chain until the next index is negative.
    // Each BT_Code slot adds one, so the method's own name and the interface's name make two.
    for (int64_t i = *greeter.GetSlots().FindNameIndex(M->Str("greet").GetNode()); i >= 0;
         i = greeter.GetSlots().GetNextSlotIndex(i))
        greets += greeter.GetSlotInfo(i).GetBindingType() == SlotInfo::BT_Code;
    EXPECT_EQ(greets, 2u);

    // Each body with activation traits gets its own; the nested function's holds its variables.
    bool sawActivation = false;
    // Bodies without activation traits are skipped. sawActivation keeps the loop from passing
    // without having checked anything, as it would if every body were skipped.
    for (uint32_t b = 0; b < file.GetMethodBodyCount(); ++b)
    {
        if (file.GetMethodBodyInfo(b).ActivationTraitCount == 0) continue;
        InstanceTraits* activation = file.GetActivationTraits(b);
        ASSERT_NE(activation, nullptr);
        EXPECT_NE(Member(*activation, "total"), nullptr);
        sawActivation = true;
    }
    EXPECT_TRUE(sawActivation);
}

TEST_F(AbcLoadFixture, SplitHierarchyRecordsTheBlockItsBaseComesFrom)
{
    // The base block must be loaded first, since Circle's parent Shape has to be found when the
    // leaf block is loaded.
    Block base("splitbase.swf-0.abc"), leaf("splitleaf.swf-0.abc");
    VMAbcFile& baseFile = Load(base);
    VMAbcFile& leafFile = Load(leaf);
    std::map<std::string, ClassTraits*> baseClasses = ClassesOf(baseFile);
    std::map<std::string, ClassTraits*> leafClasses = ClassesOf(leafFile);
    ASSERT_EQ(baseClasses.count("Shape"), 1u);
    ASSERT_EQ(leafClasses.count("Circle"), 1u);
    EXPECT_EQ(leafClasses.count("Shape"), 0u);
    // The dependency is compared by address: it must be the very file loaded above, not another
    // holding the same classes.
    ASSERT_EQ(leafFile.GetDependencyCount(), 1u);
    EXPECT_EQ(&leafFile.GetDependency(0), &baseFile);
    InstanceTraits& circle = leafClasses["Circle"]->GetInstanceTraits();
    EXPECT_EQ(circle.GetParent(), &baseClasses["Shape"]->GetInstanceTraits());
    EXPECT_NE(Member(circle, "sides"), nullptr);
    EXPECT_EQ(Member(circle, "radius")->GetBindingType(), SlotInfo::BT_Number);
    // The override replaces the base's entry in place.
    EXPECT_EQ(Member(circle, "area")->GetValueInd(),
              Member(baseClasses["Shape"]->GetInstanceTraits(), "area")->GetValueInd());
}

TEST_F(AbcLoadFixture, HaxeBreadthBuildsItsChainsAndInterfaces)
{
    Block block("breadth.swf-0.abc");
    VMAbcFile& file = Load(block);
    std::map<std::string, ClassTraits*> classes = ClassesOf(file);
    for (const char* name : {"Named", "Counted", "Token", "Base", "Middle", "Leaf", "Box", "Breadth", "Boot"})
        EXPECT_EQ(classes.count(name), 1u) << name;
    InstanceTraits& leaf = classes["Leaf"]->GetInstanceTraits();
    // Parents are compared as instance traits, one step at a time: Leaf, then Middle, then Base.
    EXPECT_EQ(leaf.GetParent(), &classes["Middle"]->GetInstanceTraits());
    EXPECT_EQ(leaf.GetParent()->GetParent(), &classes["Base"]->GetInstanceTraits());
    EXPECT_EQ(Member(leaf, "weight")->GetBindingType(), SlotInfo::BT_Number);
    // Counted extends Named: its traits carry both members, and Base binds both.
    InstanceTraits& counted = classes["Counted"]->GetInstanceTraits();
    EXPECT_NE(Member(counted, "label"), nullptr);
    EXPECT_NE(Member(counted, "count"), nullptr);
    auto& base = static_cast<InstanceTraits::UserDefined&>(classes["Base"]->GetInstanceTraits());
    // The list holds Counted alone. Named, which Counted extends, gets no entry of its own.
    ASSERT_EQ(base.GetInterfaceListCount(), 1u);
    EXPECT_EQ(&base.GetImplementedInterface(0), classes["Counted"]);
}

TEST_F(AbcLoadFixture, EveryFixtureBlockLoads)
{
    for (const char* name :
         {"members.swf-0.abc", "features-fws.swf-0.abc", "program.swf-0.abc", "breadth.swf-0.abc"})
    {
        // A loaded file reads its bytes for as long as it lives (a later block's overrides read
        // the signatures of an earlier one's methods).
        Kept.push_back(std::make_unique<Block>(name));
        // The vector holds pointers, so this reference stays good when a later push_back moves the
        // vector's storage.
        Block& block = *Kept.back();
        const uint64_t before = Files.size();
        // All four blocks go into the same machine, so each one is loaded beside those before it.
        // The machine's list must grow in step with Files, for example to three after the third
        // block.
        Load(block);
        EXPECT_EQ(Files.size(), before + 1) << name;
        EXPECT_TRUE(M->GetVM().GetLoadedFileList().GetSize() == Files.size()) << name;
    }
}

} // namespace

// The Domain class: its handles on application domains, class look-up by name, and ABC blocks loaded
// from files (relative to the running block's folder) and from a ByteArray's bytes.
#include "fx/as3/classes/Domain.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Object.h"

#include "ClassesFixture.h"
#include "tests/fx/as3/support/AbcAssembler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Lodestone::Fx::AS3;
namespace fs = std::filesystem;

namespace
{

// A block defining the sealed class package.name; its script first loads path through
// Domain.currentDomain when one is given.
std::vector<uint8_t> ClassBlock(const std::string& package, const std::string& name,
                                const std::string& path = "")
{
    LsTest::AbcAssembler a;
    LsTest::AbcBodyLayout ctor;
    ctor.Method = a.Method({});
    // The scope depth starts at 1 and the body's single pushscope raises it to 2, so MaxScope must
    // be at least 2.
    ctor.InitScope = 1;
    ctor.MaxScope = 2;
    ctor.Code = {0xd0, 0x30, 0xd0, 0x49, 0x00, 0x47}; // getlocal0, pushscope, getlocal0, constructsuper 0
    a.Body(ctor);
    LsTest::AbcBodyLayout staticInit;
    staticInit.Method = a.Method({});
    a.Body(staticInit);

    LsTest::AbcInstanceLayout layout;
    layout.Name = a.PublicName(name, package);
    layout.SuperName = a.PublicName("Object");
    layout.Flags = 0x01;
    layout.Init = ctor.Method;
    layout.StaticInit = staticInit.Method;
    // This index is used twice below: as the operand of newclass and in the script's class trait.
    // Both must name the same class.
    const uint32_t classIndex = a.Class(layout);

    LsTest::AbcBytes init;
    init.U8(0xd0).U8(0x30); // getlocal0, pushscope
    // The load is emitted before newclass, so an error it raises ends the script before the
    // block's own class is made, and the error reaches whoever loaded this block.
    if (!path.empty())
    {
        // getlex Domain, getproperty currentDomain, pushstring path, callpropvoid load 1
        init.U8(0x60).U30(a.PublicName("Domain")).U8(0x66).U30(a.PublicName("currentDomain"));
        // callpropvoid drops the Boolean that load returns, so a nested load that merely answers
        // false goes unnoticed by the script.
        init.U8(0x2c).U30(a.String(path)).U8(0x4f).U30(a.PublicName("load")).U30(1);
    }
    // getlocal0, getlex Object, newclass, initproperty name
    init.U8(0xd0).U8(0x60).U30(layout.SuperName).U8(0x58).U30(classIndex).U8(0x68).U30(layout.Name).U8(0x47);
    LsTest::AbcBodyLayout script;
    script.Method = a.Method({});
    // At most two values are on the stack at once: the global object and the base class, or the
    // domain and the path. Three leaves one to spare.
    script.MaxStack = 3;
    script.Code = init.Bytes;
    a.Body(script);
    // The trait declares the property that initproperty fills on the global object, so its name
    // has to be the one written into the code above.
    a.Script(script.Method, {LsTest::AbcTraitLayout::Class(layout.Name, 1, classIndex)});
    return a.Build();
}

// Runs each test in a temporary folder of its own, which is also the working folder. The working
// folder belongs to the whole process, so these tests can't share a process with threads that rely
// on it. The helpers leave a raised error pending in the VM, and a test has to check for it or
// take it before going on.
class DomainTest : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        ClassesFixture::SetUp();
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart,
        // as in ls-domain-42-LoadBytes for process 42.
        Folder =
            fs::temp_directory_path() / ("ls-domain-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Folder / "sub");
        // The host's own loads stay in the working folder too: the test's folder is the working one.
        Previous = fs::current_path();
        fs::current_path(Folder);
    }
    void TearDown() override
    {
        ClassesFixture::TearDown();
        std::error_code ignored;
        // The process leaves the folder before it is deleted. The error_code overloads keep a
        // failed cleanup from throwing out of TearDown.
        fs::current_path(Previous, ignored);
        // remove_all deletes symbolic links themselves and doesn't follow them, so the links that
        // tests plant here don't endanger their targets.
        fs::remove_all(Folder, ignored);
    }

    Class& DomainClass() { return *Vm().GetClassTraits(VM::Core_Domain)->GetClass(); }
    Value Current()
    {
        Value v;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. After a failed read the default value is returned and the test goes on.
        EXPECT_TRUE(DomainClass().GetProperty(M->Name("currentDomain"), v));
        return v;
    }
    Value Read(const Value& object, const char* name)
    {
        Value v;
        // The cast is unchecked, so the value passed in must hold an object; HandlesAndParents
        // checks this with AsDomain before each call.
        EXPECT_TRUE(static_cast<Object*>(object.GetObject())->GetProperty(M->Name(name), v)) << name;
        return v;
    }
    Value Method(const Value& domain, const char* name, std::initializer_list<Value> args)
    {
        return Call(domain, name, args, false);
    }
    void Write(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        // Binary mode keeps the bytes as they are. The stream closes when the function returns, so
        // the file is complete before a test loads it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The class object the domain finds under name, or null.
    Object* Find(const Value& domain, const char* name)
    {
        const Value c = Method(domain, "getClass", {Str(name)});
        // An unknown name has to give null without raising, so a pending error fails the test here
        // even where null is the expected answer.
        EXPECT_FALSE(Vm().IsException()) << name;
        return c.IsObject() ? static_cast<Object*>(c.GetObject()) : nullptr;
    }
    // An instance of the class (its constructor is script code); false when construction raised.
    bool Construct(Object* c)
    {
        Value made;
        // The cast is unchecked: c must be a non-null class object, which the callers assert
        // first. A constructor error stays pending after false is returned.
        static_cast<Class*>(c)->Construct(made, 0, nullptr, false);
        return !Vm().IsException() && made.IsObject();
    }
    int32_t TakeError(const char* className)
    {
        // Taking the error also clears it, which matters because the Find calls that often follow
        // expect none pending.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, className);
        return e.Id;
    }

    fs::path Folder, Previous;
};

TEST_F(DomainTest, HandlesAndParents)
{
    const Value a = Current(), b = Current();
    ASSERT_NE(Classes::AsDomain(a), nullptr);
    // Every read is a new object for the same domain.
    EXPECT_NE(a.GetObject(), b.GetObject());
    // Since the handles differ, identity is checked on the application domain behind them.
    EXPECT_EQ(&Classes::AsDomain(a)->GetAppDomain(), &Classes::AsDomain(b)->GetAppDomain());

    // Up the chain to the system domain, whose parent is null.
    Value d = a;
    // The limit of 8 ends the walk if the parents form a cycle; d is then still not null and the
    // check after the loop fails. With a current domain directly below the system domain, steps
    // ends at 2.
    int steps = 0;
    for (; steps < 8 && !d.IsNull(); ++steps)
    {
        ASSERT_NE(Classes::AsDomain(d), nullptr);
        d = Read(d, "parentDomain");
    }
    EXPECT_TRUE(d.IsNull());
    EXPECT_GE(steps, 1);

    // new Domain(parent): a child of the parent's domain.
    Value child;
    // Construct takes a pointer to its arguments, and a is const, so a copy is passed.
    Value arg = a;
    DomainClass().Construct(child, 1, &arg, false);
    ASSERT_NE(Classes::AsDomain(child), nullptr);
    const Value parent = Read(child, "parentDomain");
    ASSERT_NE(Classes::AsDomain(parent), nullptr);
    EXPECT_EQ(&Classes::AsDomain(parent)->GetAppDomain(), &Classes::AsDomain(a)->GetAppDomain());
}

TEST_F(DomainTest, GetClassSplitsAtTheLastSeparator)
{
    const Value d = Current();
    Object* dotted = Find(d, "flash.utils.ByteArray");
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(Find(d, "flash.utils::ByteArray"), dotted);
    // Two look-ups must give the same class object. Two nulls would pass as well, which the next
    // line rules out.
    EXPECT_EQ(Find(d, "Math"), Find(d, "Math"));
    EXPECT_NE(Find(d, "Math"), nullptr);
    // The first name pairs a real class name with the wrong package, so a match on the last part
    // alone would be caught.
    for (const char* unknown : {"flash.display.ByteArray", "no.such.Thing", "", "null"})
        EXPECT_EQ(Find(d, unknown), nullptr) << unknown;
    // A null name reads "null".
    const Value c = Method(d, "getClass", {Value::GetNull()});
    EXPECT_TRUE(c.IsNull());
}

TEST_F(DomainTest, LoadReadsFilesRelativeToTheRunningBlock)
{
    // b.abc exists only in sub while the working folder is its parent, so the nested load of plain
    // "b.abc" succeeds only if it is resolved against a.abc's folder.
    Write(Folder / "sub" / "b.abc", ClassBlock("two", "B"));
    Write(Folder / "sub" / "a.abc", ClassBlock("one", "A", "b.abc"));
    const Value d = Current();
    // a.abc's script reads a Domain while a.abc runs: its relative "b.abc" is a's sibling.
    const Value loaded = Method(d, "load", {Str((Folder / "sub" / "a.abc").string().c_str())});
    ASSERT_FALSE(Vm().IsException());
    EXPECT_TRUE(loaded.GetKind() == Value::kBoolean && loaded.AsBool());
    Object* a = Find(d, "one.A");
    Object* b = Find(d, "two::B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both blocks' code still runs: each owns its bytes.
    EXPECT_TRUE(Construct(a));
    EXPECT_TRUE(Construct(b));
}

// Covers three outcomes: a null path raises a TypeError, an absent file raises an Error and
// returns undefined, and a file that is present but unreadable as a block returns false without
// raising.
TEST_F(DomainTest, LoadFailures)
{
    const Value d = Current();
    (void)Method(d, "load", {Value::GetNull()});
    EXPECT_EQ(TakeError("TypeError"), 1507);

    const Value missing = Method(d, "load", {Str((Folder / "missing.abc").string().c_str())});
    EXPECT_EQ(TakeError("Error"), 1500);
    EXPECT_TRUE(missing.IsUndefined());

    std::vector<uint8_t> block = ClassBlock("three", "C");
    Write(Folder / "text.abc", {'n', 'o', 't', ' ', 'a', 'b', 'c'});
    // Half of a valid block begins correctly and then breaks off, unlike text.abc, which is wrong
    // from its first byte. The last check makes sure that no class remains from the part that was
    // read.
    block.resize(block.size() / 2);
    Write(Folder / "cut.abc", block);
    for (const char* name : {"text.abc", "cut.abc"})
    {
        const Value r = Method(d, "load", {Str((Folder / name).string().c_str())});
        EXPECT_FALSE(Vm().IsException()) << name;
        EXPECT_TRUE(r.GetKind() == Value::kBoolean && !r.AsBool()) << name;
    }
    EXPECT_EQ(Find(d, "three.C"), nullptr);
}

TEST_F(DomainTest, AScriptsLoadStaysInItsFolderAndReadsOnlyBoundedRegularFiles)
{
    // This is a complete, loadable block, so a refusal can only come from where it lies.
    Write(Folder / "out.abc", ClassBlock("out", "X"));
    Write(Folder / "sub" / "b1.abc", ClassBlock("two", "B1"));
    Write(Folder / "sub" / "b2.abc", ClassBlock("two", "B2"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((Folder / "sub" / "pipe.abc").c_str(), 0600), 0);
    // The link lies inside the folder, but its target never reaches an end of file, so reading
    // until the end would not finish.
    fs::create_symlink("/dev/zero", Folder / "sub" / "zero.abc");
    {
        std::ofstream big(Folder / "sub" / "big.abc", std::ios::binary);
    }
    // One byte above the limit is the smallest size that must be refused. The stream above is
    // closed by its own scope before the file is resized.
    fs::resize_file(Folder / "sub" / "big.abc", instance::Domain::MaxLoadBytes + 1); // sparse
    // The second path shows why the parts must be resolved: from sub, x/../../out.abc ends at
    // out.abc in the parent folder, though it doesn't start with "..". The last two show that a
    // leading "./" and an absolute path are accepted when they stay inside.
    const struct Case
    {
        std::string Path;  // what the loading block's script loads
        const char* Found; // the class it defines, or null when refused
    } cases[] = {
        {"../out.abc", nullptr},
        {"x/../../out.abc", nullptr},
        {(Folder / "out.abc").string(), nullptr},
        {"pipe.abc", nullptr},
        {"zero.abc", nullptr},
        {"big.abc", nullptr},
        {"./b1.abc", "two.B1"},
        {(Folder / "sub" / "b2.abc").string(), "two.B2"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        // Each case gets a new loader file and class, a1, a2 and so on, so no case depends on a
        // block loaded by an earlier one.
        const std::string loader = "a" + std::to_string(++n);
        Write(Folder / "sub" / (loader + ".abc"), ClassBlock("one", loader, c.Path));
        const Value d = Current();
        (void)Method(d, "load", {Str((Folder / "sub" / (loader + ".abc")).string().c_str())});
        if (c.Found)
        {
            EXPECT_FALSE(Vm().IsException());
            EXPECT_NE(Find(d, c.Found), nullptr);
        }
        else
            EXPECT_EQ(TakeError("Error"), 1500);
        // Checked after the accepted cases too, so the outside class can't have slipped in along
        // the way.
        EXPECT_EQ(Find(d, "out.X"), nullptr);
    }
}

TEST_F(DomainTest, ABlockNamedWithoutAFolderStaysInTheWorkingFolder)
{
    // As a movie played from the working folder is named: no folder in the block's name.
    const fs::path outside = Folder.parent_path() / ("ls-domain-outside-" + std::to_string(::getpid()));
    // This folder is a sibling of the test's own, so TearDown doesn't remove it and the test does
    // so at its end.
    fs::create_directories(outside);
    Write(outside / "x.abc", ClassBlock("out", "X"));
    Write(Folder / "sub" / "in.abc", ClassBlock("two", "In"));
    // The path planted/x.abc looks as if it stays inside the working folder; only following the
    // link shows that it leaves it.
    fs::create_directory_symlink(outside, Folder / "planted");
    // The third path swaps the leading slash for a backslash, so /tmp/d/x.abc becomes
    // \tmp/d/x.abc, and it must be refused like the plain absolute path before it.
    const struct Case
    {
        std::string Path;
        const char* Found;
    } cases[] = {
        {"../" + outside.filename().string() + "/x.abc", nullptr},
        {(outside / "x.abc").string(), nullptr},
        {"\\" + (outside / "x.abc").relative_path().string(), nullptr},
        {"planted/x.abc", nullptr},
        {"sub/in.abc", "two.In"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        const std::string loader = "bare" + std::to_string(++n) + ".abc";
        // The loader is written to the working folder and then loaded by its bare name, such as
        // bare1.abc, so the block's name offers no folder to resolve against.
        Write(Folder / loader, ClassBlock("one", "B" + std::to_string(n), c.Path));
        (void)Method(Current(), "load", {Str(loader.c_str())});
        if (c.Found)
        {
            EXPECT_FALSE(Vm().IsException());
            EXPECT_NE(Find(Current(), c.Found), nullptr);
        }
        else
            EXPECT_EQ(TakeError("Error"), 1500);
        EXPECT_EQ(Find(Current(), "out.X"), nullptr);
    }
    fs::remove_all(outside);
}

TEST_F(DomainTest, LoadBytes)
{
    const Value d = Current();
    (void)Method(d, "loadBytes", {Value::GetNull()});
    EXPECT_EQ(TakeError("TypeError"), 1009);

    ClassTraits* byteArray = Vm().GetClassTraits(VM::Core_ByteArray);
    ASSERT_NE(byteArray, nullptr);
    const Value bytes = M->New(*byteArray);
    // store points into the object held by bytes, so refilling it changes what the next loadBytes
    // call reads from the same script value.
    instance::ByteArray* store = Classes::AsByteArray(bytes);
    ASSERT_NE(store, nullptr);

    // Garbage loads nothing and raises nothing.
    const uint8_t garbage[] = {0x10, 0x00, 0x2e, 0x00, 0xff, 0xff, 0xff};
    ASSERT_TRUE(store->Assign(garbage, sizeof garbage));
    (void)Method(d, "loadBytes", {bytes});
    EXPECT_FALSE(Vm().IsException());

    // Two blocks through one Domain: the first one's class still runs after the second load.
    const std::vector<uint8_t> first = ClassBlock("four", "D"), second = ClassBlock("five", "E");
    ASSERT_TRUE(store->Assign(first.data(), first.size()));
    (void)Method(d, "loadBytes", {bytes});
    // This overwrites the buffer the first block was loaded from. Constructing four.D at the end
    // therefore works only if that block doesn't depend on the ByteArray's current content.
    ASSERT_TRUE(store->Assign(second.data(), second.size()));
    (void)Method(d, "loadBytes", {bytes});
    ASSERT_FALSE(Vm().IsException());
    Object* early = Find(d, "four.D");
    ASSERT_NE(early, nullptr);
    EXPECT_NE(Find(d, "five.E"), nullptr);
    EXPECT_TRUE(Construct(early));
}

} // namespace

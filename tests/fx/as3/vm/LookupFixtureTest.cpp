// The compiled lookup program (data/royale/Lookup.as and its package lookup/, block in
// corpus/AbcLoad): every member is found through the multinames the compiler wrote, and the methods,
// filled with word code that does what their sources say, read, write and call as the sources do.
// Multiname and namespace numbers are the block's constant-pool indices (lookup.swf.dump lists them).
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/LookupTracer.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/FakeTracer.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/StubClasses.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/fx/as3/support/WordCodeAssembler.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <deque>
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

namespace
{

using LsTest::Int;

const fs::path Blocks = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "corpus" / "AbcLoad";

// The block's multinames (kind 0 unless noted) and namespaces.
enum : uint32_t
{
    MnDefaults = 9,
    MnSize = 12,         // public size (getter and setter)
    MnLevelInside = 13,  // inside::level (the setter)
    MnLevel = 14,        // public level (the getter)
    MnName = 17,         // public name()
    MnSpeakerSpeak = 20, // the interface's speak
    MnSecret = 23,       // inside::secret()
    MnHidden = 24,       // inside::hidden
    MnOwn = 25,          // own, shared and twice: namespace sets (untyped access)
    MnShared = 26,
    MnTwice = 27,
    MnLoose = 28,
    MnTotal = 30,      // counter's activation variable
    MnStored = 37,     // Base's protected stored
    MnBaseMine = 38,   // Base's private mine
    MnLevelValue = 39, // internal to the package
    MnGrow = 40,       // Base's protected grow()
    MnDerivedMine = 43,
    MnFixed = 44,

    NsDerivedProtected = 16,
};

// The block's methods (the dump's method numbers).
enum : uint32_t
{
    MAccessors = 1,
    MOverrides = 2,
    MSpeak = 3,
    MCustom = 5,
    MPrototypes = 6,
    MWithScope = 7,
    MCounter = 8,
    MDefaults = 10,
    MBaseName = 20, // Base.name(); MDerivedBaseName is Derived.baseName()
    MSizeGet = 21,
    MSizeSet = 22,
    MLevelGet = 23,
    MLevelSet = 24,
    MGrow = 25,
    MBaseSecret = 26,
    MDerivedName = 30,
    MDerivedBaseName = 31,
    MDerivedSpeak = 32,
    MDerivedSecret = 33,
    MShouterSpeak = 37,
};

// What the tracer would make of each method's body (a member read through the this scope becomes a
// read on register 0; the scope pushes are left out).
const struct
{
    uint32_t Method;
    const char* Code;
} Sources[] = {
    {MAccessors, R"(
        getlocal1
        pushbyte 5
        setproperty 12      ; d.size = 5
        getlocal1
        pushbyte 9
        setproperty 13      ; d.inside::level = 9
        getlocal1
        getproperty 12
        getlocal1
        getproperty 14
        add
        returnvalue)"},
    {MSizeGet, "getlocal0\n getproperty 37\n returnvalue"},
    {MSizeSet, "getlocal0\n getlocal1\n setproperty 37\n returnvoid"},
    {MLevelGet, "getlocal0\n getproperty 39\n returnvalue"},
    {MLevelSet, R"(
        getlocal0
        getlocal1
        getlocal0
        getproperty 38      ; Base's private mine
        add
        convert_i 0         ; the sum is a Number; the int slot takes an int
        setproperty 39
        returnvoid)"},
    {MOverrides, R"(
        getlocal1
        callproperty 17 0
        pushstring ","
        add
        getlocal1
        callproperty 18 0
        add
        returnvalue)"},
    {MBaseName, "pushstring \"base\"\n returnvalue"},
    {MDerivedName, R"(
        pushstring "derived:"
        getlocal0
        callsuper 17 0
        add
        returnvalue)"},
    {MDerivedBaseName, R"(
        getlocal0
        callsuper 17 0
        getlocal0
        getlocal0
        getproperty 43      ; Derived's private mine
        callproperty 40 1   ; the protected grow
        add
        returnvalue)"},
    {MGrow, "getlocal0\n getproperty 37\n getlocal1\n add\n returnvalue"},
    {MSpeak, R"(
        getlocal1
        pushstring "hi"
        callproperty 20 1   ; through the interface's name
        returnvalue)"},
    {MDerivedSpeak, "getlocal1\n getlocal0\n getproperty 43\n add\n returnvalue"},
    {MShouterSpeak, "getlocal1\n pushstring \"!\"\n add\n returnvalue"},
    {MCustom, R"(
        getlocal1
        callproperty 23 0   ; inside::secret
        getlocal1
        getproperty 24      ; inside::hidden
        add
        returnvalue)"},
    {MDerivedSecret, R"(
        getlocal0
        callsuper 23 0
        getlocal0
        getproperty 43
        add
        returnvalue)"},
    {MBaseSecret, "getlocal0\n getproperty 38\n returnvalue"},
    // The rest count is left out: the stub Array has no length.
    {MDefaults, "getlocal1\n getlocal2\n add\n getlocal3\n add\n returnvalue"},
    {MPrototypes, R"(
        getlocal1
        pushbyte 1
        setproperty 25      ; own, a namespace set
        getlocal1
        getproperty 25
        getlocal1
        getproperty 26      ; shared, from the prototype
        add
        getlocal1
        pushbyte 3
        callproperty 27 1   ; twice, from the prototype
        add
        returnvalue)"},
};

// Loose.prototype.twice: the source's function expression, as a native method (function objects are
// not made here).
void Twice(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value* argv)
{
    result.SetInt(argv[0].AsInt() * 2);
}
const TypeInfo* const TwiceTypes[] = {LsTest::Stub::Int.Type, LsTest::Stub::Int.Type};
const ThunkInfo TwiceThunk = {
    Twice, TwiceTypes, "twice", nullptr, ThunkFlags(ThunkInfo::Accessor_Method, 1, 1), nullptr};

class LookupFixture : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        // Bodies the cases do not fill run as a lone returnvoid.
        LsTest::UseFakeTracer(true);
        M = std::make_unique<LsTest::Machine>();
        std::ifstream in(Blocks / "lookup.swf-0.abc", std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), {});
        Abc.Adopt(new AbcFile);
        ASSERT_TRUE(Abc->Read(Bytes.data(), Bytes.size()));
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        ASSERT_TRUE(File);
        Asm = std::make_unique<LsTest::WordCodeAssembler>(Vm());
        // In file order, so a base class has its class object before its subclasses.
        for (uint64_t i = 0; i < File->GetClassCount(); ++i)
        {
            auto& ct = static_cast<ClassTraits::UserDefined&>(File->GetClass(i));
            ASSERT_TRUE(ct.MakeClass(ct.GetScript(), nullptr, 0)) << ct.GetName().ToCStr();
            Classes[ct.GetName().ToCStr()] = &ct;
        }
    }
    void TearDown() override
    {
        while (Vm().GetCallStackSize())
            Vm().PopFrame();
        Vm().ClearException();
        Objects.clear();
        Result.Assign(Value::GetUndefined());
        Classes.clear();
        File = nullptr;
        Asm.reset();
        M.reset();
        Abc.Clear();
        LsTest::UseFakeTracer(false);
        LsTest::HeapFixture::TearDown();
    }
    VM& Vm() { return M->GetVM(); }

    Multiname Name(uint32_t index) { return Multiname::FromAbc(*File, File->GetMultiname(index)); }
    // A new instance of the named class, kept until the test ends.
    const Value& New(const char* className)
    {
        Objects.push_back(M->New(*Classes.at(className)));
        EXPECT_TRUE(Objects.back().IsObject() && Objects.back().GetObject()) << className;
        return Objects.back();
    }
    Traits& TraitsOf(const Value& v) { return Vm().GetInstanceTraitsOfValue(v); }

    uint32_t BodyOf(uint32_t method) { return uint32_t(File->GetBodyIndexOfMethod(method)); }
    void Fill(uint32_t body, const std::string& code)
    {
        ASSERT_TRUE(Asm->Fill(*File, body, code)) << Asm->GetError();
    }
    void FillSources()
    {
        for (const auto& source : Sources)
            Fill(BodyOf(source.Method), source.Code);
    }
    std::string Text(const Value& v) { return Vm().ValueToString(v).ToCStr(); }
    // What Lookup's constructor does: Loose.prototype.shared = 11 and Loose.prototype.twice.
    void AddPrototypeMembers()
    {
        Value prototype = Value::ConstructObject(&Classes.at("Loose")->GetClass()->GetPrototype());
        Value twice;
        twice.SetFlags(Value::kThunk);
        twice.GetPayload().W0.pThunk = &TwiceThunk;
        ASSERT_TRUE(Vm().SetPropertyOnValue(prototype, Name(MnShared), Int(11)));
        ASSERT_TRUE(Vm().SetPropertyOnValue(prototype, Name(MnTwice), twice));
    }
    // Runs a filled body with this and the arguments; the result is left in Result.
    void Run(uint32_t body, const Value& self, std::vector<Value> args)
    {
        Result.Assign(Value::GetUndefined());
        InstanceTraits& traits = static_cast<InstanceTraits&>(TraitsOf(self));
        ASSERT_TRUE(Vm().AddFrame(Value(), *File, int32_t(body), &Result, &File->GetScript(0), nullptr, 0,
                                  &traits, self, unsigned(args.size()), args.data(), true));
        Vm().InterpretLoop(1);
    }

    std::unique_ptr<LsTest::Machine> M;
    std::unique_ptr<LsTest::WordCodeAssembler> Asm;
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAbcFile> File;
    std::map<std::string, ClassTraits::UserDefined*> Classes;
    std::deque<Value> Objects; // references stay valid as it grows
    Value Result;
};

TEST_F(LookupFixture, CompiledNamesFindTheMembersTheirSourcesDeclare)
{
    const Value& derived = New("Derived");
    const Value& loose = New("Loose");
    const Value& shouter = New("Shouter");
    Namespace& derivedProtected = File->GetInternedNamespace(NsDerivedProtected);
    const struct Case
    {
        const char* what;
        const Value* receiver;
        uint32_t mn;        // 0: "stored" in Derived's protected namespace
        const char* rename; // the multiname's namespaces with this name instead
        FindPropKind kind;
        SlotInfo::BindingKind binding;
        int32_t value; // data slots: the value read; -1 for code
    } cases[] = {
        {"protected, the base's namespace", &derived, MnStored, nullptr, FindGet, SlotInfo::BT_Int, 1},
        {"protected, the subclass's namespace", &derived, 0, nullptr, FindGet, SlotInfo::BT_Int, 1},
        // Two privates of one name: each class's namespace finds its own.
        {"private of the base", &derived, MnBaseMine, nullptr, FindGet, SlotInfo::BT_Int, 2},
        {"private of the subclass", &derived, MnDerivedMine, nullptr, FindSet, SlotInfo::BT_Int, 20},
        {"custom namespace", &derived, MnHidden, nullptr, FindGet, SlotInfo::BT_Int, 3},
        {"package internal", &derived, MnLevelValue, nullptr, FindGet, SlotInfo::BT_Int, 0},
        {"fixed on a dynamic class", &loose, MnFixed, nullptr, FindGet, SlotInfo::BT_Int, 4},
        {"getter and setter", &derived, MnSize, nullptr, FindSet, SlotInfo::BT_GetSet, -1},
        {"getter of a split pair", &derived, MnLevel, nullptr, FindGet, SlotInfo::BT_Get, -1},
        {"setter of a split pair", &derived, MnLevelInside, nullptr, FindSet, SlotInfo::BT_Set, -1},
        {"override", &derived, MnName, nullptr, FindCall, SlotInfo::BT_Code, -1},
        {"custom-namespace override", &derived, MnSecret, nullptr, FindCall, SlotInfo::BT_Code, -1},
        {"protected method", &derived, MnGrow, nullptr, FindCall, SlotInfo::BT_Code, -1},
        {"interface name", &derived, MnSpeakerSpeak, nullptr, FindCall, SlotInfo::BT_Code, -1},
        {"interface name, final class", &shouter, MnSpeakerSpeak, nullptr, FindCall, SlotInfo::BT_Code, -1},
        // The untyped accesses' namespace set reaches fixed members as well.
        {"fixed member through a set", &loose, MnOwn, "fixed", FindGet, SlotInfo::BT_Int, 4},
        {"accessors through a set", &derived, MnOwn, "size", FindSet, SlotInfo::BT_GetSet, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Multiname mn = c.mn ? Name(c.mn) : Multiname(&derivedProtected, M->StrValue("stored"));
        if (c.rename) mn.GetName() = M->StrValue(c.rename);
        PropRef ref;
        FindValueProperty(ref, Vm(), *c.receiver, mn, c.kind);
        ASSERT_TRUE(ref.IsFound());
        ASSERT_NE(ref.GetSlotInfo(), nullptr);
        EXPECT_EQ(ref.GetSlotInfo()->GetBindingType(), c.binding);
        if (c.value < 0) continue;
        Value v;
        ASSERT_TRUE(ref.GetSlotValue(v, Vm()));
        EXPECT_EQ(v.AsInt(), c.value);
    }

    // Names the classes do not declare in that namespace stay unfound.
    const struct
    {
        const Value* receiver;
        uint32_t mn;
    } misses[] = {{&shouter, MnHidden}, {&loose, MnStored}, {&shouter, MnSize}};
    for (const auto& m : misses)
    {
        PropRef ref;
        FindValueProperty(ref, Vm(), *m.receiver, Name(m.mn), FindGet);
        EXPECT_FALSE(ref.IsFound()) << m.mn;
    }
}

TEST_F(LookupFixture, MethodsReadWriteAndCallAsTheirSourcesSay)
{
    FillSources();
    const Value& lookup = New("Lookup");
    Value null = Value::ConstructObject(nullptr);
    Value undefined;
    const struct Case
    {
        const char* what;
        uint32_t method;
        const char* receiver; // a class name, "null" or "undefined"
        const char* result;   // or the error raised
        int32_t error;
    } cases[] = {
        {"accessor pair and a setter in another namespace", MAccessors, "Derived", "16", 0},
        {"override and super calls, protected and private members", MOverrides, "Derived",
         "derived:base,base21", 0},
        {"interface call", MSpeak, "Derived", "hi20", 0},
        {"interface call on another class", MSpeak, "Shouter", "hi!", 0},
        {"custom-namespace override calling its base", MCustom, "Derived", "25", 0},
        {"custom-namespace method of the base", MCustom, "Base", "5", 0},
        // The same code on receivers its parameter types would refuse.
        {"write of a new name on a sealed object", MPrototypes, "Derived", "ReferenceError", 1056},
        {"call of a missing name on a dynamic object", MPrototypes, "Loose", "TypeError", 1006},
        {"call of a missing name on a sealed object", MOverrides, "Base", "ReferenceError", 1069},
        {"write on null", MAccessors, "null", "TypeError", 1009},
        {"write on undefined", MAccessors, "undefined", "TypeError", 1010},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string receiver = c.receiver;
        const Value& arg = receiver == "null" ? null : receiver == "undefined" ? undefined : New(c.receiver);
        Run(BodyOf(c.method), lookup, {arg});
        LsTest::PendingError error = LsTest::TakePendingError(Vm());
        if (c.error)
        {
            EXPECT_TRUE(error.Pending);
            EXPECT_EQ(error.ClassName, c.result);
            EXPECT_EQ(error.Id, c.error);
            while (Vm().GetCallStackSize())
                Vm().PopFrame();
            continue;
        }
        EXPECT_FALSE(error.Pending) << error.ClassName << " " << error.Id;
        EXPECT_EQ(Text(Result), c.result);
    }
}

TEST_F(LookupFixture, DefaultsAndRestArgumentsBindAsDeclared)
{
    FillSources();
    const Value& lookup = New("Lookup");
    Value half;
    half.SetNumber(0.5);
    const struct Case
    {
        const char* what;
        std::vector<Value> args;
        const char* result; // or the error class
        int32_t error;
    } cases[] = {
        {"both defaults", {Int(1)}, "1b1.5", 0},
        {"one default", {Int(2), M->StrValue("x")}, "2x1.5", 0},
        {"extras go to the rest array",
         {Int(3), M->StrValue("y"), half, Value(), M->StrValue("z")},
         "3y0.5",
         0},
        {"a required typed parameter missing", {}, "ArgumentError", 1063},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Value result;
        const bool done =
            Vm().CallPropertyByName(lookup, Name(MnDefaults), result, unsigned(c.args.size()), c.args.data());
        LsTest::PendingError error = LsTest::TakePendingError(Vm());
        EXPECT_EQ(done, !c.error);
        EXPECT_EQ(error.Pending ? error.ClassName : Text(result), c.result);
        EXPECT_EQ(error.Id, c.error);
    }
}

TEST_F(LookupFixture, PrototypeMembersAddedAtRunTimeAreReadAndCalledThroughTheInstance)
{
    FillSources();
    AddPrototypeMembers();
    const Value& lookup = New("Lookup");
    const Value& loose = New("Loose");
    Run(BodyOf(MPrototypes), lookup, {loose});
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Text(Result), "18");
    // own went onto the instance; the prototype's shared is still the prototype's alone.
    PropRef own, shared;
    FindValueProperty(own, Vm(), loose, Name(MnOwn), FindSet);
    FindValueProperty(shared, Vm(), loose, Name(MnShared), FindSet);
    EXPECT_TRUE(own.IsFound());
    EXPECT_FALSE(shared.IsFound());
}

TEST_F(LookupFixture, WithScopesAndCapturedChainsFindTheCompiledNames)
{
    AddPrototypeMembers();
    const Value& lookup = New("Lookup");
    const Value& loose = New("Loose");
    ASSERT_TRUE(Vm().SetPropertyOnValue(loose, Name(MnOwn), Int(1)));
    Value with = loose;
    with.SetWithScope(true);

    // withScope(o): own is o's, shared is reached through o without a slot, fixed is o's slot.
    PropRef own, shared, fixed, plain;
    FindScopeValueProperty(own, Vm(), with, Name(MnOwn), FindGet);
    FindScopeValueProperty(shared, Vm(), with, Name(MnShared), FindGet);
    FindScopeValueProperty(fixed, Vm(), with, Name(MnFixed), FindGet);
    FindScopeValueProperty(plain, Vm(), loose, Name(MnShared), FindGet);
    ASSERT_TRUE(own.IsFound() && own.GetValuePtr());
    EXPECT_EQ(own.GetValuePtr()->AsInt(), 1);
    ASSERT_TRUE(shared.IsFound());
    EXPECT_EQ(shared.GetSlotInfo(), nullptr);
    EXPECT_EQ(shared.GetSlotIndex(), 0);
    EXPECT_EQ(shared.GetHolder().GetObject(), loose.GetObject());
    EXPECT_TRUE(fixed.IsFound() && fixed.GetSlotInfo());
    EXPECT_FALSE(plain.IsFound()) << "an entry that is not a with-scope exposes its fixed properties only";

    // counter(start): the closure's chain is this and the activation holding total.
    InstanceTraits* activationTraits = File->GetActivationTraits(BodyOf(MCounter));
    ASSERT_NE(activationTraits, nullptr);
    Value activation;
    activationTraits->MakeObject(activation);
    Objects.push_back(activation);
    PropRef totalSlot;
    FindValueProperty(totalSlot, Vm(), activation, Name(MnTotal), FindSet);
    ASSERT_TRUE(totalSlot.IsFound());
    ASSERT_TRUE(totalSlot.SetSlotValue(Vm(), Int(7)));
    const Value chain[] = {lookup, activation, with};
    PropRef total, ownThroughChain;
    FindInScopeValues(total, Vm(), chain, 3, Name(MnTotal));
    FindInScopeValues(ownThroughChain, Vm(), chain, 3, Name(MnOwn));
    ASSERT_TRUE(total.IsFound());
    EXPECT_EQ(total.GetHolder().GetObject(), activation.GetObject());
    Value seven;
    ASSERT_TRUE(total.GetSlotValue(seven, Vm()));
    EXPECT_EQ(seven.AsInt(), 7);
    ASSERT_TRUE(ownThroughChain.IsFound());
    EXPECT_EQ(ownThroughChain.GetHolder().GetObject(), loose.GetObject());

    // Ahead of execution: the traced stack and the captured chain resolve total, but nothing past a
    // with-scope; a class name resolves at the script level.
    VMAppDomain& domain = *Vm().GetUserAppDomain();
    TracedScopeEntry traced[2];
    traced[0].pTraits = &TraitsOf(lookup);
    traced[0].Known = lookup;
    traced[1].pTraits = activationTraits;
    ScopeResolution r;
    ASSERT_TRUE(ResolveScopeProperty(Vm(), domain, traced, 2, nullptr, 0, Name(MnTotal), r));
    EXPECT_NE(r.Ref.GetSlotInfo(), nullptr) << "the slot, held by an activation the tracer has no value of";
    EXPECT_EQ(r.Level, 0);
    EXPECT_EQ(r.Index, 1u);
    ASSERT_TRUE(ResolveScopeProperty(Vm(), domain, nullptr, 0, chain, 2, Name(MnTotal), r));
    EXPECT_TRUE(r.Ref.IsFound());
    EXPECT_EQ(r.Level, 1);
    EXPECT_EQ(r.Index, 1u);
    ASSERT_TRUE(ResolveScopeProperty(Vm(), domain, nullptr, 0, chain, 3, Name(MnTotal), r));
    EXPECT_FALSE(r.Ref.IsFound());
    ASSERT_TRUE(ResolveScopeProperty(Vm(), domain, traced, 2, nullptr, 0, Name(MnLoose), r));
    EXPECT_TRUE(r.Ref.IsFound());
    EXPECT_EQ(r.Level, 2);
}

TEST_F(LookupFixture, AccessesTheCompilerRefusesRaiseAtRunTime)
{
    FillSources();
    const Value& lookup = New("Lookup");
    const struct Case
    {
        const char* what;
        const char* code; // register 1 holds the receiver
        const char* receiver;
        const char* result; // or the error raised
        int32_t error;
    } cases[] = {
        {"read of a setter alone", "getlocal1\n getproperty 13\n returnvalue", "Derived", "ReferenceError",
         1077},
        {"write of a getter alone", "getlocal1\n pushbyte 1\n setproperty 14\n returnvoid", "Derived",
         "ReferenceError", 1074},
        {"write of a method", "getlocal1\n pushbyte 1\n setproperty 17\n returnvoid", "Derived",
         "ReferenceError", 1037},
        {"delete of a fixed member", "getlocal1\n deleteproperty 17\n returnvalue", "Derived", "false", 0},
        {"delete of a dynamic member",
         "getlocal1\n dup\n pushbyte 1\n setproperty 25\n deleteproperty 25\n returnvalue", "Loose", "true",
         0},
        // Kept as built: a sealed object reads a missing name as undefined.
        {"read of a missing name", "getlocal1\n getproperty 25\n returnvalue", "Derived", "undefined", 0},
        // A method read off its object stays bound to it, whatever this the call passes.
        {"call of a method closure", "getlocal1\n getproperty 17\n getlocal0\n call 0\n returnvalue",
         "Derived", "derived:base", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // withScope's own code needs the scope instructions; its body (one Object parameter) hosts the
        // code of these cases.
        Fill(BodyOf(MWithScope), c.code);
        Run(BodyOf(MWithScope), lookup, {New(c.receiver)});
        LsTest::PendingError error = LsTest::TakePendingError(Vm());
        EXPECT_EQ(error.Pending ? error.ClassName : Text(Result), c.result);
        EXPECT_EQ(error.Id, c.error);
        while (Vm().GetCallStackSize())
            Vm().PopFrame();
    }
}

} // namespace

// The global object of the class library's machine: its slots in construction order, its constants,
// the class slots it adds for names met later, and the global functions called through it, with a
// fake movie behind the movie-bound ones.
#include "fx/as3/classes/Global.h"
#include "fx/MovieServices.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

using namespace Lodestone;
using Lodestone::Fx::MovieServices;
using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Machine;
using LsTest::Number;

namespace
{

// NaN compares unequal to itself, so a test that expects it has to branch to std::isnan; EXPECT_EQ
// would fail even on a correct result.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Keeps each Output call as a separate entry instead of one joined text, so the trace test can
// check where a long line is cut as well as what it says.
class RecordingSink final : public VMOutputSink
{
public:
    void Output(int level, const char* text, size_t size) override
    {
        EXPECT_EQ(level, 0);
        // Reads one byte past the given size, so the caller has to supply a terminated buffer for
        // every piece, including the ones cut from the middle of a long line.
        EXPECT_EQ(text[size], '\0');
        Pieces.emplace_back(text, size);
    }
    std::vector<std::string> Pieces;
};

// Stands in for the movie behind the global object: each request is recorded instead of carried
// out, and two switches decide whether a command handler and a navigator appear to be present. The
// fixed clock values let timer results be worked out by hand.
class FakeMovie final : public MovieServices
{
public:
    // Movie time is in microseconds while scripts pass milliseconds: an interval of 10 started
    // here is due at 5000000 + 10 * 1000 = 5010000.
    uint64_t GetMovieTime() const override { return 5000000; }
    uint64_t GetASTimerMs() const override { return 1234; }
    int32_t AddIntervalTimer(IntervalTimer& timer) override
    {
        // Ids count up from 1 because the list size is read before the timer is appended. The
        // first timer gets 1 and the second 2, and these are the ids the script receives.
        timer.SetId(int32_t(Timers.size()) + 1);
        Timers.emplace_back(&timer);
        return timer.GetId();
    }
    // Only notes the id. The timer stays in Timers, so the list keeps its size and later ids do
    // not repeat earlier ones.
    void ClearIntervalTimer(int32_t id) override { Cleared.push_back(id); }
    bool HasFSCommandHandler() const override { return CommandHandler; }
    void FSCommand(const char* command, const char* args) override
    {
        // Joins both texts into one entry, so a command without arguments shows up as "alone|" and
        // stays distinct from a command that was never sent.
        Commands.push_back(std::string(command) + "|" + args);
    }
    bool HasUrlNavigator() const override { return Navigator; }
    void NavigateToUrl(const char* url, size_t size) override { Navigated.emplace_back(url, size); }
    void LogError(const char* text) override { Errors.emplace_back(text); }

    // Both switches start on; a test turns one off midway to reach the path taken when the movie
    // lacks that service.
    bool CommandHandler = true;
    bool Navigator = true;
    // Holds a reference to each timer, so a test can inspect it after the script call returns. The
    // timers carry script values as arguments, which is why TearDown empties this list before the
    // machine goes.
    std::vector<Ptr<IntervalTimer>> Timers;
    std::vector<int32_t> Cleared;
    std::vector<std::string> Commands, Navigated, Errors;
};

// A native toString that raises, for arguments whose conversion fails.
void ThrowingToString(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // Leaves the result unset and the error pending on the machine. The function that asked for
    // the text has to notice this and stop.
    vm.ThrowTypeError(FormatErrorText(1009, vm));
}
constexpr ThunkInfo ThrowingToStringInfo = {
    ThrowingToString, nullptr, "toString", nullptr, ThunkFlags(ThunkInfo::Accessor_Method, 0, 0), nullptr};

// Gives each test a fresh machine built from the core class table, with the fake movie and the
// recording sink attached. Errors raised by a call stay pending on the machine, so a test takes or
// clears them before it goes on to the next call.
class GlobalTest : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        // The base fixture's heap has to be up before the machine is built, and TearDown unwinds
        // in the opposite order.
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>(Classes::GetCoreClassTable());
        // The machine gets plain pointers to Movie and Sink, both members of this fixture. They
        // stay valid because TearDown destroys the machine while the fixture still exists.
        Global().SetMovieServices(&Movie);
        Vm().SetOutputSink(&Sink);
    }
    void TearDown() override
    {
        // The timers hold script values that belong to the machine, so their references are
        // dropped while it still exists. Swapping this with the reset below would release those
        // values after their machine is gone.
        Movie.Timers.clear();
        M.reset();
        LsTest::HeapFixture::TearDown();
    }
    VM& Vm() { return M->GetVM(); }
    Classes::GlobalObjectImpl& Global()
    {
        // The cast is unchecked and relies on the machine having been built from the core class
        // table, whose global object is of this type.
        return static_cast<Classes::GlobalObjectImpl&>(*Vm().GetGlobalObject());
    }
    Namespace* Package(const char* uri) { return Vm().MakeNamespace(NS_Public, uri).GetPtr(); }

    // Reads a global by name; false when it has no such property.
    bool Read(Namespace* ns, const char* name, Value& out)
    {
        // A look-up can change the global object: a public class name that has no slot yet gets
        // one here. Tests that count slots therefore take their count before reading.
        return Global().GetProperty(M->Name(name, ns), out);
    }

    // Calls the global function of that package through its slot.
    Value Call(const char* package, const char* name, std::vector<Value> args)
    {
        Value fn, result;
        // A missing function is recorded as a failure but does not stop the test. The call's own
        // success flag is dropped below, because callers look at the pending exception instead.
        EXPECT_TRUE(Read(Package(package), name, fn)) << name;
        (void)Vm().ExecuteValue(fn, Vm().GetGlobalObjectValue(), result, unsigned(args.size()), args.data());
        return result;
    }

    Value Str(const char* text) { return M->StrValue(text); }
    Value ThrowingObject()
    {
        // An ordinary object whose own "toString" property is the raising thunk, so the error
        // appears only once some function converts the argument to text.
        SPtr<Object> o = Vm().MakeObject();
        Value method;
        // The method value is put together by hand: the flag marks it as a thunk, the first
        // payload word points at the static description, and the second is cleared so that it
        // holds no stray bits.
        method.SetFlags(Value::kThunk);
        method.GetPayload().W0.pThunk = &ThrowingToStringInfo;
        method.GetPayload().W1.Bits = 0;
        o->AddDynamicValue(M->Str("toString"), method, 0);
        return Value::ConstructObject(o.GetPtr());
    }
    std::string Text(const Value& v)
    {
        EXPECT_TRUE(v.IsString());
        // The kind is tested again because EXPECT_TRUE does not leave the function. A value of
        // another kind gives a placeholder text, which then fails the caller's comparison with a
        // readable message.
        return v.IsString() ? std::string(v.AsString().ToCStr(), v.AsString().GetSize()) : "<not a string>";
    }

    // Held by pointer so that SetUp can build it after the heap exists and TearDown can destroy it
    // before the heap goes.
    std::unique_ptr<Machine> M;
    FakeMovie Movie;
    RecordingSink Sink;
};

// Lists the slot names in index order. When uris is given it receives one entry for each name, so
// both lists can be read with the same index; a slot without a namespace adds an empty text.
std::vector<std::string> SlotNames(Traits& traits, std::vector<std::string>* uris = nullptr)
{
    std::vector<std::string> names;
    for (int64_t i = 0; i < int64_t(traits.GetSlotCount()); ++i)
    {
        SlotInfo& slot = traits.GetSlotInfo(i);
        names.emplace_back(traits.GetSlots().GetSlotName(i)->pText);
        if (uris) uris->emplace_back(slot.GetNamespace() ? slot.GetNamespace()->GetUri().ToCStr() : "");
    }
    return names;
}

// Pins both the position and the package of each slot. The package is needed to tell some entries
// apart: describeType, for example, appears once under flash.utils and once under avmplus. A new
// or moved global has to be entered in the table at the same position.
TEST_F(GlobalTest, SlotsFollowTheConstructionOrder)
{
    std::vector<std::string> uris;
    const std::vector<std::string> names = SlotNames(Global().GetTraits(), &uris);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Object", ""},
        {"Class", ""},
        {"Namespace", ""},
        {"Function", ""},
        {"Boolean", ""},
        {"Number", ""},
        {"int", ""},
        {"uint", ""},
        {"String", ""},
        {"Array", ""},
        {"QName", ""},
        // The machine's XML support enters these two after QName.
        {"XML", ""},
        {"XMLList", ""},
        {"decodeURI", ""},
        {"decodeURIComponent", ""},
        {"encodeURI", ""},
        {"encodeURIComponent", ""},
        {"isNaN", ""},
        {"isFinite", ""},
        {"parseInt", ""},
        {"parseFloat", ""},
        {"escape", ""},
        {"unescape", ""},
        {"isXMLName", ""},
        {"trace", ""},
        {"print", ""},
        {"navigateToURL", "flash.net"},
        {"getClassByAlias", "flash.net"},
        {"registerClassAlias", "flash.net"},
        {"fscommand", "flash.system"},
        {"clearInterval", "flash.utils"},
        {"clearTimeout", "flash.utils"},
        {"describeType", "flash.utils"},
        {"escapeMultiByte", "flash.utils"},
        {"getDefinitionByName", "flash.utils"},
        {"getQualifiedClassName", "flash.utils"},
        {"getQualifiedSuperclassName", "flash.utils"},
        {"getTimer", "flash.utils"},
        {"setInterval", "flash.utils"},
        {"setTimeout", "flash.utils"},
        {"unescapeMultiByte", "flash.utils"},
        {"Infinity", ""},
        {"-Infinity", ""},
        {"NaN", ""},
        {"undefined", ""},
        {"HIDE_NSURI_METHODS", ""},
        {"INCLUDE_BASES", ""},
        {"INCLUDE_INTERFACES", ""},
        {"INCLUDE_VARIABLES", ""},
        {"INCLUDE_ACCESSORS", ""},
        {"INCLUDE_METHODS", ""},
        {"INCLUDE_METADATA", ""},
        {"INCLUDE_CONSTRUCTOR", ""},
        {"INCLUDE_TRAITS", ""},
        {"USE_ITRAITS", ""},
        {"HIDE_OBJECT", ""},
        {"FLASH10_FLAGS", ""},
        {"describeType", "avmplus"},
        {"getQualifiedClassName", "avmplus"},
        {"getQualifiedSuperclassName", "avmplus"},
        {"flash_proxy", "flash.utils"},
    };
    // Stops the test on a length mismatch, since the loop below indexes names and uris by the
    // expected table's size.
    ASSERT_EQ(names.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(names[i], expected[i].first) << i;
        EXPECT_EQ(uris[i], expected[i].second) << names[i];
    }
    EXPECT_EQ(Global().GetTraits().GetBuiltinKind(), Traits::Kind_Global);

    // The class slots hold the class objects, Class's once the machine completed it.
    Value v;
    ASSERT_TRUE(Read(&Vm().GetPublicNamespace(), "Class", v));
    // Compares object identity, so a second class object of the same name would not pass.
    EXPECT_EQ(v.GetObject(), Vm().GetClassTraitsClass().GetClass());
    ASSERT_TRUE(Read(&Vm().GetPublicNamespace(), "Number", v));
    EXPECT_EQ(v.GetObject(), Vm().GetNumberClass());
}

// XML and XMLList from the registry, for a table that gives XML support.
constexpr TypeInfo XMLStubType(const char* name)
{
    // Describes a dynamic native type with plain Instance storage and Object's type as its parent,
    // which is enough for the machine to build a class that can be found by name.
    return TypeInfo{TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                    uint16_t(sizeof(Instance)),
                    0,
                    0,
                    0,
                    0,
                    0,
                    name,
                    "",
                    &Classes::ObjectType,
                    nullptr};
}
// Each description names itself as a template argument inside its own initializer, so it has to be
// declared first. A const object can be declared without a value only as extern.
extern const ClassInfo XMLStubInfo;
extern const ClassInfo XMLListStubInfo;
// A creation function receives nothing but the machine, so the description it should build from
// travels as a template argument. Each stub thus gets a function of its own.
template <const ClassInfo& Info>
ClassTraits* MakeStub(VM& vm)
{
    return BuildNativeClass(vm, Info);
}
const TypeInfo XMLType = XMLStubType("XML");
const TypeInfo XMLListType = XMLStubType("XMLList");
const ClassInfo XMLStubInfo = {&XMLType, MakeStub<XMLStubInfo>, nullptr, nullptr, nullptr, nullptr};
const ClassInfo XMLListStubInfo = {&XMLListType, MakeStub<XMLListStubInfo>, nullptr, nullptr, nullptr,
                                   nullptr};
// ByteArray, a core class, names the data interfaces.
const ClassInfo* const XMLStubRegistry[] = {&XMLStubInfo, &XMLListStubInfo, &Classes::IDataInputInfo,
                                            &Classes::IDataOutputInfo, nullptr};

// Builds one machine without and one with XML support. With it, indices 11 and 12 after QName hold
// XML and XMLList; without it, decodeURI and decodeURIComponent move up into those places.
TEST_F(GlobalTest, XMLSlotsFollowQNameOnlyWithXMLSupport)
{
    CoreClassTable withXML = Classes::GetCoreClassTable();
    withXML.MakeXMLSupport = [](VM&) { return new XMLSupport(); };
    withXML.Registry = XMLStubRegistry;
    for (const bool xml : {false, true})
    {
        SCOPED_TRACE(xml);
        CoreClassTable table = withXML;
        // Only the support factory is removed. The registry stays in both runs, so the two classes
        // can still be found by name and the slot order is the only thing that differs.
        if (!xml) table.MakeXMLSupport = nullptr;
        Machine m(table);
        Traits& traits = m.GetVM().GetGlobalObject()->GetTraits();
        const std::vector<std::string> names = SlotNames(traits);
        // Guards the fixed indices 10 to 12 read below.
        ASSERT_GT(names.size(), 13u);
        EXPECT_EQ(names[10], "QName");
        EXPECT_EQ(names[11], xml ? "XML" : "decodeURI");
        EXPECT_EQ(names[12], xml ? "XMLList" : "decodeURIComponent");
        // Without the slots the names still resolve through the registry.
        Value v;
        ASSERT_TRUE(m.GetVM().GetGlobalObject()->GetProperty(m.Name("XMLList"), v));
        ASSERT_TRUE(v.IsObject() && v.GetObject());
        auto* c = static_cast<Class*>(v.GetObject());
        EXPECT_EQ(std::string(c->GetClassTraits().GetInstanceTraits().GetName().ToCStr()), "XMLList");
        // One class, whichever way it is reached.
        EXPECT_EQ(&c->GetClassTraits(),
                  m.GetVM().ResolveClassByMultiname(*m.GetVM().GetUserAppDomain(), m.Name("XMLList")));
    }
}

TEST_F(GlobalTest, ConstantsReadByName)
{
    Namespace* pub = &Vm().GetPublicNamespace();
    Value v;
    ASSERT_TRUE(Read(pub, "-Infinity", v));
    EXPECT_EQ(v.AsNumber(), -Inf);
    ASSERT_TRUE(Read(pub, "Infinity", v));
    EXPECT_EQ(v.AsNumber(), Inf);
    ASSERT_TRUE(Read(pub, "NaN", v));
    EXPECT_TRUE(std::isnan(v.AsNumber()));
    ASSERT_TRUE(Read(pub, "undefined", v));
    EXPECT_TRUE(v.IsUndefined());
    // FLASH10_FLAGS is 1535 = 511 + 1024: the nine bits from 1 to 256 together with HIDE_OBJECT,
    // but without USE_ITRAITS at 512. The describeType test expects this same value to arrive at
    // the XML support.
    const std::pair<const char*, uint32_t> flags[] = {{"HIDE_NSURI_METHODS", 1},
                                                      {"INCLUDE_TRAITS", 256},
                                                      {"USE_ITRAITS", 512},
                                                      {"HIDE_OBJECT", 1024},
                                                      {"FLASH10_FLAGS", 1535}};
    for (const auto& [name, value] : flags)
    {
        ASSERT_TRUE(Read(pub, name, v)) << name;
        // The kind is checked as well as the value, because a signed integer or a Number of equal
        // value would look the same in a plain comparison.
        EXPECT_EQ(v.GetKind(), Value::kUInt) << name;
        EXPECT_EQ(v.AsUInt(), value) << name;
    }
    // Read-only: a store is refused and the value stays.
    EXPECT_FALSE(Global().SetProperty(M->Name("NaN"), Number(1)));
    // Drops whatever the refused store raised, so that no error stays pending on the machine.
    Vm().ClearException();
}

// Overwriting a class slot raises ReferenceError 1074, whether the slot was made with the global
// object or added later by a look-up.
TEST_F(GlobalTest, ClassSlotsRefuseStoresAndKeepTheirClass)
{
    // Core classes, XML (entered with the machine's XML support), and a class whose slot is added
    // on first look-up.
    const std::pair<const char*, const char*> names[] = {
        {"", "Object"}, {"", "Array"}, {"", "XML"}, {"flash.geom", "Point"}};
    for (const auto& [package, name] : names)
    {
        SCOPED_TRACE(name);
        Value before;
        // For Point this first read is also what creates the slot, so the store below meets an
        // existing slot as it does for the other names.
        ASSERT_TRUE(Read(Package(package), name, before));
        ASSERT_TRUE(before.IsObject() && before.GetObject());
        EXPECT_FALSE(Global().SetProperty(M->Name(name, Package(package)), Int(1)));
        ASSERT_TRUE(Vm().IsException());
        // The thrown value is copied out and the exception cleared before the conversion to text,
        // so the conversion runs with no error pending.
        const Value thrown = Vm().GetExceptionValue();
        Vm().ClearException();
        EXPECT_STREQ(Vm().ValueToString(thrown).ToCStr(), "ReferenceError: Error #1074");
        Value after;
        ASSERT_TRUE(Read(Package(package), name, after));
        EXPECT_EQ(after.GetObject(), before.GetObject());
    }
}

TEST_F(GlobalTest, AMissingPublicClassNameBecomesASlotOnce)
{
    // A class the registry makes on first use, and one the machine already holds.
    const struct
    {
        const char* Package;
        const char* Name;
        // How far the created-class count should rise: 1 for Point, which is built on demand, and
        // 0 for ByteArray, which needs only a slot because its class exists already.
        uint64_t Made;
    } names[] = {{"flash.geom", "Point", 1}, {"flash.utils", "ByteArray", 0}};
    for (const auto& n : names)
    {
        SCOPED_TRACE(n.Name);
        // Both counts are taken again for each name, because the previous round has already added
        // a slot.
        const uint64_t slots = Global().GetTraits().GetSlotCount();
        const uint64_t made = Global().GetCreatedCount();
        Value first, second;
        ASSERT_TRUE(Read(Package(n.Package), n.Name, first));
        ASSERT_TRUE(first.IsObject() && first.GetObject());
        EXPECT_EQ(Global().GetTraits().GetSlotCount(), slots + 1);
        ASSERT_TRUE(Read(Package(n.Package), n.Name, second));
        EXPECT_EQ(second.GetObject(), first.GetObject());
        EXPECT_EQ(Global().GetTraits().GetSlotCount(), slots + 1) << "the second look-up finds the slot";
        // Checked after both reads, so it also shows that the second look-up built no further
        // class.
        EXPECT_EQ(Global().GetCreatedCount(), made + n.Made);
    }

    // Unknown names, other packages and names outside public namespaces add nothing and raise nothing.
    const uint64_t slots = Global().GetTraits().GetSlotCount();
    Value none;
    EXPECT_FALSE(Read(Package("flash.utils"), "NoSuchClass", none));
    // Point has a slot under flash.geom by now, yet the same name in another package must not find
    // it: the package is part of the match.
    EXPECT_FALSE(Read(Package("flash.display"), "Point", none));
    // Same uri as the real package but a protected namespace, so only the namespace kind can make
    // this look-up fail. The smart pointer keeps the namespace alive through the read.
    SPtr<Namespace> hidden = Vm().MakeNamespace(NS_Protected, "flash.geom");
    EXPECT_FALSE(Read(hidden.GetPtr(), "Point", none));
    EXPECT_FALSE(Vm().IsException());
    EXPECT_EQ(Global().GetTraits().GetSlotCount(), slots);
}

// Expected text, or a raised error's id.
using Outcome = std::variant<std::string, int32_t>;

TEST_F(GlobalTest, TextFunctions)
{
    // An explicit undefined and a missing argument differ in the table below: escape() gives
    // "undefined", while escape(undefined) gives "null".
    const Value undef, null = Value::GetNull();
    // One input for three encoders, to show which characters each leaves alone. The pound sign
    // also separates their methods: escape writes its code as %A3, while the URI encoders write
    // its UTF-8 bytes as %C2%A3.
    const Value punctuation =
        Str("!\"\xC2\xA3$%^&*()1234567890qwertyuiop[]asdfghjkl;'#zxcvbnm,./QWERTYUIOP{}ASDFGHJKL:@~|"
            "ZXCVBNM<>?\x10");
    // In escape, codes up to FF take two digits and larger ones the %u form, one per UTF-16 unit:
    // U+1F62D becomes the pair D83D, DE2D. decodeURI leaves %2F encoded because it stands for a
    // reserved "/", whereas decodeURIComponent turns it into the character. The URI decoders raise
    // 1052 for a cut-off sequence such as %E2%82, and decodeURIComponent does so for the complete
    // bytes of U+FFFD too.
    const struct Case
    {
        const char* Package;
        const char* Name;
        std::vector<Value> Args;
        // Error ids are written as int32_t(...) in the table so that the variant holds the number;
        // the plain literals become strings.
        Outcome Expected;
    } cases[] = {
        {"",
         "escape",
         {punctuation},
         "%21%22%A3%24%25%5E%26*%28%291234567890qwertyuiop%5B%5Dasdfghjkl%3B%27%23zxcvbnm%2C./"
         "QWERTYUIOP%7B%7DASDFGHJKL%3A@%7E%7CZXCVBNM%3C%3E%3F%10"},
        {"",
         "encodeURI",
         {punctuation},
         "!%22%C2%A3$%25%5E&*()1234567890qwertyuiop%5B%5Dasdfghjkl;'#zxcvbnm,./"
         "QWERTYUIOP%7B%7DASDFGHJKL:@~%7CZXCVBNM%3C%3E?%10"},
        {"",
         "encodeURIComponent",
         {punctuation},
         "!%22%C2%A3%24%25%5E%26*()1234567890qwertyuiop%5B%5Dasdfghjkl%3B'"
         "%23zxcvbnm%2C.%2FQWERTYUIOP%7B%7DASDFGHJKL%3A%40~%7CZXCVBNM%3C%3E%3F%10"},
        {"", "unescape", {Str("%%3%u33%U3333")}, "%%3%u33%U3333"},
        {"", "escape", {}, "undefined"},
        {"", "escape", {null}, "null"},
        {"", "escape", {undef}, "null"},
        {"", "escape", {Str("\xC3\xBC")}, "%FC"},
        {"", "escape", {Str("\xE2\x82\xAC")}, "%u20AC"},
        {"", "escape", {Str("\xF0\x9F\x98\xAD")}, "%uD83D%uDE2D"},
        {"", "escape", {Str("a b@*_+-./~")}, "a%20b@*_+-./%7E"},
        {"", "escape", {Int(12)}, "12"},
        {"", "unescape", {}, "undefined"},
        {"", "unescape", {null}, "null"},
        {"", "unescape", {Str("%32%33 %u20ac")}, "23 \xE2\x82\xAC"},
        {"", "unescape", {Str("%uD83D%uDE2D")}, "\xF0\x9F\x98\xAD"},
        // A "%" that starts no escape stays and decoding goes on.
        {"", "unescape", {Str("a%2")}, "a%2"},
        {"", "unescape", {Str("%32%3")}, "2%3"},
        {"", "unescape", {Str("%G3%u333G%41")}, "%G3%u333GA"},
        {"", "encodeURI", {}, "undefined"},
        {"", "encodeURI", {null}, "null"},
        {"", "encodeURI", {Str("#a/b c\xC2\xA3")}, "#a/b%20c%C2%A3"},
        {"", "encodeURIComponent", {Str("#a/b")}, "%23a%2Fb"},
        {"", "decodeURI", {Str("%2F%20")}, "%2F "},
        {"", "decodeURIComponent", {Str("%2F%C2%A3")}, "/\xC2\xA3"},
        {"", "decodeURI", {Str("%E2%82")}, int32_t(1052)},
        {"", "decodeURIComponent", {Str("%EF%BF%BD")}, int32_t(1052)},
        {"", "decodeURI", {Str("%zz")}, int32_t(1052)},
        {"flash.utils", "escapeMultiByte", {Str("\xE2\x82\xAC!")}, "%u20AC%21"},
        {"flash.utils", "unescapeMultiByte", {Str("%41%u20AC")}, "A\xE2\x82\xAC"},
        // A failed decoding gives the empty text.
        {"flash.utils", "unescapeMultiByte", {Str("a%2")}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name) + " case " + std::to_string(&c - cases));
        const Value result = Call(c.Package, c.Name, c.Args);
        // Takes the error off the machine, so a case that raises cannot affect the one after it.
        // This has to come before the result is judged, since the expected outcome may be the
        // error itself.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        if (const int32_t* id = std::get_if<int32_t>(&c.Expected))
        {
            EXPECT_EQ(e.ClassName, "URIError");
            EXPECT_EQ(e.Id, *id);
            // A call that raises must not hand back a partly decoded text.
            EXPECT_TRUE(result.IsUndefined());
        }
        else
        {
            EXPECT_FALSE(e.Pending);
            EXPECT_EQ(Text(result), std::get<std::string>(c.Expected));
        }
    }
}

// parseInt reports 2 although its radix may be left out, and trace reports 0 although it takes any
// number of arguments.
TEST_F(GlobalTest, FunctionLengthIsTheDeclaredMaximum)
{
    // Rest arguments beyond a declared maximum leave the maximum; with no maximum, the minimum.
    const struct
    {
        const char* Name;
        int32_t Length;
    } cases[] = {{"parseInt", 2}, {"escape", 1}, {"isNaN", 1}, {"trace", 0}};
    for (const auto& c : cases)
    {
        Value fn, length;
        ASSERT_TRUE(Read(Package(""), c.Name, fn)) << c.Name;
        PropRef ref;
        // The property is looked up on the function value itself, as a script reading
        // parseInt.length would do, and then fetched through the reference. The found check comes
        // first so that an empty reference is never read.
        FindValueProperty(ref, Vm(), fn, M->Name("length"), FindGet);
        ASSERT_TRUE(ref.IsFound() && ref.GetSlotValue(length, Vm())) << c.Name;
        EXPECT_EQ(length.AsInt(), c.Length) << c.Name;
    }
}

TEST_F(GlobalTest, NumberFunctions)
{
    const Value undef, null = Value::GetNull();
    // A radix outside 2 to 36 gives NaN, a fractional one is cut (3.8 reads "11" as 3 + 1 = 4),
    // and an undefined one counts as absent. In radix 36, "100" is 36 * 36 = 1296. In radix 32,
    // "null" has the digits 23, 30, 21, 21, which add up to 753664 + 30720 + 672 + 21 = 785077.
    // parseFloat knows no hexadecimal, so "0x10" stops at the x and gives 0. The literal holding
    // 3.5e2 is split because a digit straight after \x80 would be read as part of that escape.
    const struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        double Expected;
    } cases[] = {
        {"parseInt", {}, NaN},
        {"parseInt", {Str("")}, NaN},
        {"parseInt", {Str("   ")}, NaN},
        {"parseInt", {Str("0x1A")}, 26},
        {"parseInt", {Str("12abc")}, 12},
        {"parseInt", {Str("100"), Int(1)}, NaN},
        {"parseInt", {Str("100"), Int(37)}, NaN},
        {"parseInt", {Str("100"), Int(-1)}, NaN},
        {"parseInt", {Str("100"), Int(36)}, 1296},
        {"parseInt", {Str("100"), Value::GetUndefined()}, 100},
        {"parseInt", {Str(" -0x100")}, -256},
        {"parseInt", {Str("0x")}, NaN},
        // undefined reads as the text "null", in radix 32 n, u, l, l.
        {"parseInt", {undef, Int(32)}, 785077},
        {"parseInt", {Str("11"), Number(3.8)}, 4},
        {"parseInt", {Str("0x1000000000000000000000000")}, std::ldexp(1.0, 96)},
        // Decimal digits accumulate as read, as content expects (the nearest Number is ...680).
        {"parseInt", {Str("123456789012345678")}, 123456789012345696.0},
        // ECMAScript white space beyond the runtime reader's: no-break space, byte-order mark.
        {"parseInt", {Str("\xC2\xA0 42")}, 42},
        {"parseInt", {Str("\xEF\xBB\xBF-7")}, -7},
        {"parseInt", {Str("\xC2\xA0")}, NaN},
        {"parseFloat", {}, NaN},
        {"parseFloat", {Str("  0x10")}, 0},
        {"parseFloat", {Str("-Infinity")}, -Inf},
        {"parseFloat", {Str("abc")}, NaN},
        {"parseFloat",
         {Str("\xE2\x80\x80"
              "3.5e2xyz")},
         350},
        {"parseFloat", {null}, NaN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name) + " case " + std::to_string(&c - cases));
        const Value result = Call("", c.Name, c.Args);
        ASSERT_FALSE(Vm().IsException());
        // Whole results such as 26 must come back as Number too, not as int.
        ASSERT_EQ(result.GetKind(), Value::kNumber);
        // The expected value chooses the check, since EXPECT_EQ can never succeed on NaN.
        if (std::isnan(c.Expected))
            EXPECT_TRUE(std::isnan(result.AsNumber())) << result.AsNumber();
        else
            EXPECT_EQ(result.AsNumber(), c.Expected);
    }

    // Infinity is neither NaN nor finite, so both functions answer false for it; 1e308 is still
    // below the largest double and counts as finite.
    const struct Test
    {
        const char* Name;
        std::vector<Value> Args;
        bool Expected;
    } tests[] = {
        // A missing Number is padded as NaN.
        {"isNaN", {}, true},
        {"isFinite", {}, false},
        {"isNaN", {Number(Inf)}, false},
        {"isFinite", {Number(Inf)}, false},
        {"isFinite", {Number(-Inf)}, false},
        {"isFinite", {Number(NaN)}, false},
        {"isNaN", {Number(NaN)}, true},
        {"isFinite", {Number(1e308)}, true},
        {"isNaN", {Number(0)}, false},
    };
    for (const Test& t : tests)
    {
        SCOPED_TRACE(std::string(t.Name) + " case " + std::to_string(&t - tests));
        const Value result = Call("", t.Name, t.Args);
        ASSERT_EQ(result.GetKind(), Value::kBoolean);
        EXPECT_EQ(result.AsBool(), t.Expected);
    }
}

// The first character has stricter rules than the rest: digits, "-" and the superscript two may
// follow a letter, but "1a" and "-a" are refused. A colon is refused anywhere, so prefixed names
// do not pass. Null and undefined are false in their own right; converted to the text "null" they
// would have been accepted.
TEST_F(GlobalTest, IsXMLName)
{
    const struct Case
    {
        Value Arg;
        bool Expected;
    } cases[] = {
        {Str("a.b-c_1"), true},
        {Str("_x"), true},
        {Str("\xC3\xA9t\xC2\xB2"), true},                // Latin-1 letter and superscript two
        {Str("\xCE\xB1\xE6\xBC\xA2\xE0\xA5\xA9"), true}, // Greek, CJK, Devanagari digit three
        {Str("\xD9\xA3a"), false},                       // Arabic-Indic digit first
        {Str("a\xE2\x82\xAC"), false},                   // the euro sign is no name character
        {Str("\xF0\x90\x81\x81"), true},                 // U+10041: its low 16 bits are 'A'
        {Str("\xF0\x90\x80\xB0"), false},                // U+10030: '0' cannot start a name
        {Str("1a"), false},
        {Str("a:b"), false},
        {Str(""), false},
        {Str("a b"), false},
        {Str("-a"), false},
        {Value::GetUndefined(), false},
        {Value::GetNull(), false},
        {Int(5), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        const Value result = Call("", "isXMLName", {c.Arg});
        ASSERT_EQ(result.GetKind(), Value::kBoolean);
        EXPECT_EQ(result.AsBool(), c.Expected);
    }
    EXPECT_FALSE(Call("", "isXMLName", {}).AsBool());

    // A text conversion that raises becomes ArgumentError 1050.
    const Value result = Call("", "isXMLName", {ThrowingObject()});
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    // The object's toString raised TypeError 1009, so seeing ArgumentError 1050 here shows that
    // the first error was replaced and not passed on.
    EXPECT_EQ(e.ClassName, "ArgumentError");
    EXPECT_EQ(e.Id, 1050);
    EXPECT_TRUE(result.IsUndefined());
}

TEST_F(GlobalTest, TraceJoinsItsArgumentsAndCutsAt1999Bytes)
{
    (void)Call("", "trace", {Int(1), Str("a"), Value::GetNull()});
    (void)Call("", "print", {});
    // Arguments are joined by single spaces and closed by a newline, all in one piece. A call
    // without arguments still writes the newline.
    EXPECT_EQ(Sink.Pieces, (std::vector<std::string>{"1 a null\n", "\n"}));

    // 4999 bytes and the newline; the first cut falls inside a two-byte character and stays there.
    std::string text(1998, 'x');
    // The two bytes sit at offsets 1998 and 1999, so a first piece of 1999 bytes ends between
    // them. The cut counts bytes and does not move to a character boundary.
    text += "\xC3\xA9";
    text += std::string(4999 - text.size(), 'y');
    // The newline counts towards the last piece: 4999 + 1 = 1999 + 1999 + 1002. One more character
    // makes that last piece 1003 bytes long.
    for (const auto& [line, sizes] : {std::pair{text, std::vector<size_t>{1999, 1999, 1002}},
                                      std::pair{text + "z", std::vector<size_t>{1999, 1999, 1003}}})
    {
        Sink.Pieces.clear();
        (void)Call("", "trace", {Str(line.c_str())});
        std::string joined;
        std::vector<size_t> got;
        for (const std::string& piece : Sink.Pieces)
        {
            got.push_back(piece.size());
            joined += piece;
        }
        EXPECT_EQ(got, sizes);
        // Joining the pieces must give back the whole line, which shows that nothing is lost or
        // repeated at the cuts.
        EXPECT_EQ(joined, line + "\n");
    }

    // A conversion that raises writes nothing.
    Sink.Pieces.clear();
    (void)Call("", "trace", {Str("before"), ThrowingObject()});
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);
    // Even "before", which converts without trouble, is not written: output starts only after
    // every argument has been converted.
    EXPECT_TRUE(Sink.Pieces.empty());
}

// Runs against the fake movie in a fixed order. The timer ids, the command list and the log each
// build on earlier calls, so inserting a call in the middle changes the expectations that follow.
TEST_F(GlobalTest, MovieBoundFunctions)
{
    Value result = Call("flash.utils", "getTimer", {});
    ASSERT_EQ(result.GetKind(), Value::kInt);
    EXPECT_EQ(result.AsInt(), 1234);

    // The values after the delay, 7 and "x", are kept as the callback's arguments. The callback
    // here is only a text, which is enough because the fake movie never fires a timer.
    const Value first = Call("flash.utils", "setInterval", {Str("f"), Int(10), Int(7), Str("x")});
    const Value second = Call("flash.utils", "setTimeout", {Str("g"), Number(2.9)});
    ASSERT_EQ(first.GetKind(), Value::kUInt);
    EXPECT_EQ(first.AsUInt(), 1u);
    EXPECT_EQ(second.AsUInt(), 2u);
    ASSERT_EQ(Movie.Timers.size(), 2u);
    const IntervalTimer& t = *Movie.Timers[0];
    EXPECT_FALSE(t.IsOneShot());
    EXPECT_TRUE(Movie.Timers[1]->IsOneShot());
    EXPECT_EQ(t.GetInterval(), 10000u);
    EXPECT_EQ(t.GetNextFireTime(), 5010000u) << "started with the movie";
    // The delay of 2.9 is cut to 2 whole milliseconds before it is scaled, giving 2000 and not
    // 2900.
    EXPECT_EQ(Movie.Timers[1]->GetInterval(), 2000u);
    ASSERT_EQ(t.GetArgumentCount(), 2u);
    EXPECT_EQ(t.GetArgument(0).AsInt(), 7);
    EXPECT_EQ(Text(t.GetArgument(1)), "x");

    // A callback without a delay is one argument short, which both functions report as
    // ArgumentError 1063.
    for (const char* name : {"setTimeout", "setInterval"})
    {
        (void)Call("flash.utils", name, {Str("f")});
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "ArgumentError") << name;
        EXPECT_EQ(e.Id, 1063) << name;
    }
    Value id;
    // Id 2 belongs to the timeout, yet clearInterval accepts it, and 9 was never handed out. Both
    // functions pass the id straight to the movie without checking its type or existence.
    id.SetUInt32(2);
    (void)Call("flash.utils", "clearInterval", {id});
    id.SetUInt32(9);
    (void)Call("flash.utils", "clearTimeout", {id});
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Movie.Cleared, (std::vector<int32_t>{2, 9}));

    (void)Call("flash.system", "fscommand", {Str("quit"), Str("now")});
    (void)Call("flash.system", "fscommand", {Str("full"), Int(1)});
    (void)Call("flash.system", "fscommand", {Str("alone")});
    (void)Call("flash.system", "fscommand", {});
    // An argument whose conversion raises calls nothing.
    (void)Call("flash.system", "fscommand", {Str("bad"), ThrowingObject()});
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);
    // The number 1 arrives as text, a missing second argument arrives as an empty one, and the
    // call without arguments sends nothing. The failed conversion leaves no entry for "bad".
    EXPECT_EQ(Movie.Commands, (std::vector<std::string>{"quit|now", "full|1", "alone|"}));
    Movie.CommandHandler = false;
    (void)Call("flash.system", "fscommand", {Str("quit")});
    EXPECT_EQ(Movie.Commands.size(), 3u);

    // A plain object with a "url" property is enough here, so the function does not insist on a
    // URLRequest instance.
    SPtr<Object> request = Vm().MakeObject();
    request->AddDynamicValue(M->Str("url"), Str("http://127.0.0.1/x"), 0);
    (void)Call("flash.net", "navigateToURL", {Value::ConstructObject(request.GetPtr())});
    (void)Call("flash.net", "navigateToURL", {Value::GetNull()});
    Movie.Navigator = false;
    (void)Call("flash.net", "navigateToURL", {Value::ConstructObject(request.GetPtr())});
    // Of the three calls only the first gets through: the second passes null and the third finds
    // no navigator.
    EXPECT_EQ(Movie.Navigated, (std::vector<std::string>{"http://127.0.0.1/x"}));
    EXPECT_EQ(Movie.Errors,
              (std::vector<std::string>{"navigateToURL failed! URLRequest is null.",
                                        "navigateToURL failed! UrlNavigator state is not installed."}));
    // Both failed navigations went to the movie's error log and raised nothing in the script.
    EXPECT_FALSE(Vm().IsException());
}

// Definitions are asked for with a dot before the class name, as in flash.utils.ByteArray, while
// qualified names come back with "::" in that place. The alias part runs in sequence on one
// machine.
TEST_F(GlobalTest, ClassNamesAndAliases)
{
    Class* byteArray = Vm().GetClassTraits(VM::Core_ByteArray)->GetClass();
    Value result = Call("flash.utils", "getDefinitionByName", {Str("flash.utils.ByteArray")});
    EXPECT_EQ(result.GetObject(), byteArray);
    result = Call("flash.utils", "getDefinitionByName", {Str("no.such.Thing")});
    LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "ReferenceError");
    EXPECT_EQ(e.Id, 1065);

    const Value byteArrayValue = Value::ConstructObject(byteArray);
    // Covers an instance, a class object and undefined, which reads as "void". A plain object's
    // class is Object, which has no superclass, so the answer is the null value and not an empty
    // text.
    const struct
    {
        const char* Package;
        const char* Name;
        Value Arg;
        const char* Expected; // null: the null value
    } names[] = {
        {"flash.utils", "getQualifiedClassName", Int(3), "int"},
        {"avmplus", "getQualifiedClassName", byteArrayValue, "flash.utils::ByteArray"},
        {"flash.utils", "getQualifiedClassName", Value::GetUndefined(), "void"},
        {"flash.utils", "getQualifiedSuperclassName", Int(3), "Object"},
        {"avmplus", "getQualifiedSuperclassName", Value::ConstructObject(Vm().MakeObject().GetPtr()),
         nullptr},
    };
    for (const auto& n : names)
    {
        SCOPED_TRACE(std::string(n.Package) + "." + n.Name);
        result = Call(n.Package, n.Name, {n.Arg});
        ASSERT_FALSE(Vm().IsException());
        if (n.Expected)
            EXPECT_EQ(Text(result), n.Expected);
        else
            EXPECT_TRUE(result.IsNull());
    }

    (void)Call("flash.net", "registerClassAlias", {Str("bytes"), byteArrayValue});
    EXPECT_EQ(Call("flash.net", "getClassByAlias", {Str("bytes")}).GetObject(), byteArray);
    (void)Call("flash.net", "registerClassAlias", {Str("none"), Value::GetNull()});
    (void)Call("flash.net", "getClassByAlias", {Str("none")});
    e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "ReferenceError");
    // Registering an alias with null leaves it without a class, so looking it up ends in
    // ReferenceError 1014.
    EXPECT_EQ(e.Id, 1014);
    (void)Call("flash.net", "registerClassAlias", {Str("a"), Int(5)});
    e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "TypeError");
    // The second argument has to be a class: the number 5 is refused with a TypeError when the
    // alias is registered, not later at look-up.
    EXPECT_EQ(e.Id, 1034);
}

// Hands the described value back as the result, so a test can tell which argument arrived, and
// keeps the flags of each request in call order.
class DescribeRecorder final : public XMLSupport
{
public:
    bool DescribeType(Value& result, const Value& v, uint32_t flags) override
    {
        Flags.push_back(flags);
        result.Assign(v);
        return true;
    }
    std::vector<uint32_t> Flags;
};

TEST_F(GlobalTest, DescribeTypeGoesToTheXMLSupport)
{
    DescribeRecorder xml;
    // The machine keeps a plain pointer to this local object, so it has to be detached again
    // before the test ends.
    Vm().SetXMLSupport(&xml);
    EXPECT_EQ(Call("flash.utils", "describeType", {Int(4)}).AsInt(), 4);
    EXPECT_EQ(Call("avmplus", "describeType", {Int(5), Int(6)}).AsInt(), 5);
    // Both calls arrive with 1535, the value of FLASH10_FLAGS. The 6 passed to the avmplus
    // function does not show up in the flags.
    EXPECT_EQ(xml.Flags, (std::vector<uint32_t>{1535, 1535}));
    // Must come before xml leaves scope, because the machine lives on until TearDown and would
    // otherwise hold a dangling pointer.
    Vm().SetXMLSupport(nullptr);
}

} // namespace

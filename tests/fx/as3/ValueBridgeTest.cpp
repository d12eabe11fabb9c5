// The host value bridge, driven as the shell drives a movie: a compiled movie (data/bridge) read,
// written and called only through host values, the movie and its object interface.
#include "fx/Movie.h"
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptObjectInterface.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/Sprite.h"
#include "render/Cxform.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using HostValue = Lodestone::Fx::Value;
using ScriptValue = Lodestone::Fx::AS3::Value;
using Lodestone::Fx::AS3::MovieRoot;

namespace
{

// Reads the whole movie file into memory through a pair of stream iterators, the empty one marking
// the end. A file that cannot be opened yields an empty vector instead of an exception, and SetUp
// checks for that before opening the movie.
std::vector<uint8_t> ReadMovie()
{
    const std::string path = std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/data/bridge/bridge.swf";
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fixture for all tests here: SetUp opens the movie and keeps its root in Main, and the helpers
// reach the machine, the object interface and the log through it. Main counts as a host reference
// into the movie, so it has to be dropped before the movie is closed.
class ValueBridgeTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        const std::vector<uint8_t> bytes = ReadMovie();
        // A fatal failure inside SetUp makes gtest skip the test body, so no test runs against an
        // unopened movie; TearDown still runs.
        ASSERT_FALSE(bytes.empty()) << "tests/fx/as3/data/bridge/bridge.swf missing";
        ASSERT_TRUE(Open(bytes));
        Play(1);
        ASSERT_TRUE(Movie->GetVariable(&Main, "root"));
        ASSERT_EQ(Main.GetKind(), HostValue::Kind_DisplayObject);
        // Drops what was logged while opening, so that the tests which count messages see only
        // their own.
        Record->Lines.clear();
    }
    void TearDown() override
    {
        // Releases the root before the base fixture tears the movie down. A test may already have
        // done this itself, as the orphan test does, so it has to work on an undefined value too.
        Main.SetUndefined();
        ScriptMovieFixture::TearDown();
    }

    // Reads a variable by path. A path that does not resolve is a non-fatal failure labelled with
    // the path, and the test goes on with whatever the look-up left in the value.
    HostValue Get(const char* path)
    {
        HostValue v;
        EXPECT_TRUE(Movie->GetVariable(&v, path)) << path;
        return v;
    }
    std::string Errors() const { return Record->Text(MovieRoot::Log_Error); }
    std::string Warnings() const { return Record->Text(MovieRoot::Log_Warning); }
    std::string General() const { return Record->Text(0x31000); }
    // Counts occurrences, overlapping ones included, because the search resumes one character
    // after each hit: "aa" is found twice in "aaa". An empty search text would match at each
    // position.
    size_t Count(const std::string& text, const std::string& what) const
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Usable only while Main is managed: an unmanaged value has a null Interface, so calling this
    // after Main.SetUndefined() would dereference null.
    Value::ObjectInterface& Objects() const { return *Main.Interface; }
    AS3::VM& Machine() const { return *Root().GetVM(); }
    // A script value converted into a host value carrying request (0: none).
    HostValue Convert(const ScriptValue& v, uint32_t request = 0)
    {
        HostValue out;
        // The request travels in the output value itself: Kind is read by the conversion as the
        // wanted kind and then overwritten with the resulting one. With request 0 the value stays
        // plain undefined and the script value's own kind decides.
        if (request) out.Kind = HostValue::Flag_ConvertRequest | request;
        Root().ASValue2FxValue(v, &out);
        return out;
    }
    // A missing string must not reach std::string as a null pointer. The marker also keeps "no
    // string" apart from an empty string in the comparisons.
    std::string Text(const HostValue& v) const { return v.GetString() ? v.GetString() : "<none>"; }

    // The movie's root as a display object, fetched in SetUp; most tests use it as the target
    // object and as the source of the interface.
    HostValue Main;
    // ABC bytes a test loads: the machine reads them until it ends, after TearDown.
    std::vector<uint8_t> KeptAbc;
};

// ---- Conversions

TEST_F(ValueBridgeTest, ScriptValuesConvertByKindAndRequest)
{
    AS3::StringManager& strings = Machine().GetStringManager();
    // A null string is a value distinct from an empty string: the first converts to Kind_Null, the
    // second to a managed string with no characters.
    const ScriptValue nullString = ScriptValue::ConstructString(strings.CreateNullString());
    ScriptValue number;
    number.SetNumber(3.9);
    ScriptValue negative;
    // The negative partner of 3.9 tells truncation from rounding down: cutting toward zero gives
    // -3, flooring would give -4.
    negative.SetNumber(-3.9);
    ScriptValue integer;
    integer.SetInt(7);
    ScriptValue unsignedInt;
    // Above the largest signed 32-bit value, 2147483647, so it fits only the unsigned kind.
    unsignedInt.SetUInt32(4000000000u);
    ScriptValue yes;
    yes.SetBool(true);
    ScriptValue zero;
    zero.SetNumber(0);
    ScriptValue nullObject;
    nullObject.SetNull();
    ScriptValue ns;
    ns.SetNamespace(&Machine().GetPublicNamespace());
    const ScriptValue text = ScriptValue::ConstructString(strings.CreateString("abc"));
    // Kind is compared with the whole Kind field, flags included, so a row also states whether the
    // result must be managed. Request 0 means that no kind is asked for.
    struct Case
    {
        const char* Name;
        ScriptValue Source;
        uint32_t Request;
        uint32_t Kind;
    };
    const Case cases[] = {
        {"undefined", ScriptValue(), 0, HostValue::Kind_Undefined},
        {"boolean", yes, 0, HostValue::Kind_Boolean},
        {"int", integer, 0, HostValue::Kind_Int},
        {"uint", unsignedInt, 0, HostValue::Kind_UInt},
        {"number", number, 0, HostValue::Kind_Number},
        {"string is managed", text, 0, HostValue::Kind_String | HostValue::Flag_Managed},
        {"null string", nullString, 0, HostValue::Kind_Null},
        {"empty string", ScriptValue::ConstructString(strings.CreateEmptyString()), 0,
         HostValue::Kind_String | HostValue::Flag_Managed},
        {"null object", nullObject, 0, HostValue::Kind_Null},
        {"namespace as text", ns, 0, HostValue::Kind_String | HostValue::Flag_Managed},
        {"int asked as number", integer, HostValue::Kind_Number, HostValue::Kind_Number},
        {"string asked as boolean", text, HostValue::Kind_Boolean, HostValue::Kind_Boolean},
        {"zero asked as boolean", zero, HostValue::Kind_Boolean, HostValue::Kind_Boolean},
        // The payload of a number is no object: the value keeps its own kind.
        {"number asked as array", number, HostValue::Kind_Array, HostValue::Kind_Number},
        {"number asked as closure", number, HostValue::Kind_Closure, HostValue::Kind_Number},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const HostValue v = Convert(c.Source, c.Request);
        EXPECT_EQ(v.Kind, c.Kind);
        // Ties the two signs of a managed value together: the interface pointer is set exactly
        // when the managed flag is, so plain numbers, booleans and nulls carry none.
        EXPECT_EQ(v.Interface != nullptr, v.IsManaged());
    }
    EXPECT_EQ(Convert(number, HostValue::Kind_Int).GetInt(), 3);
    EXPECT_EQ(Convert(negative, HostValue::Kind_Int).GetInt(), -3);
    EXPECT_TRUE(Convert(text, HostValue::Kind_Boolean).GetBool());
    EXPECT_FALSE(Convert(zero, HostValue::Kind_Boolean).GetBool());
    EXPECT_EQ(Text(Convert(ns)), "");
    // A managed string is the interned node itself: no characters copied.
    const HostValue managed = Convert(text);
    EXPECT_EQ(managed.Data.pStringNode, text.GetStringNode());
    EXPECT_EQ(Text(managed), "abc");
}

TEST_F(ValueBridgeTest, ObjectsAreClassifiedByTheirClass)
{
    struct Case
    {
        const char* Path;
        uint32_t Kind;
    };
    // Instances and classes are paired on purpose here: an array is Kind_Array but the class Array
    // is a plain object, and likewise root is a display object while the class
    // flash.display.Sprite is not.
    const Case cases[] = {
        {"root.list", HostValue::Kind_Array},    {"Array", HostValue::Kind_Object},
        {"root", HostValue::Kind_DisplayObject}, {"flash.display.Sprite", HostValue::Kind_Object},
        {"root.data", HostValue::Kind_Object},   {"Bridge", HostValue::Kind_Object},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(Get(c.Path).GetKind(), c.Kind);
    }
}

TEST_F(ValueBridgeTest, ClosuresAndWideStringsRoundTripToTheSameScriptData)
{
    // Both closure forms, made as the machine makes them.
    AS3::Object* object = static_cast<AS3::Object*>(Main.GetObjectData());
    // An invented address, used only as a recognisable bit pattern to compare after each
    // conversion. The closures built from it must not be called.
    const auto* thunk = reinterpret_cast<const AS3::ThunkInfo*>(uintptr_t(0x1000));
    for (const bool vtable : {false, true})
    {
        SCOPED_TRACE(vtable ? "vtable index" : "thunk");
        ScriptValue closure;
        // The closure is assembled from raw flags and payload words, which count nothing, so the
        // reference it holds on the object is taken by hand.
        object->AddRef();
        closure.SetFlags(vtable ? ScriptValue::kVTableIndClosure : ScriptValue::kThunkClosure);
        // Clears the full word first, because the vtable index written below fills only 32 bits of
        // it and would leave the rest undefined.
        closure.GetPayload().W0.Bits = 0;
        if (vtable)
            closure.GetPayload().W0.Index = uint32_t(-2);
        else
            closure.GetPayload().W0.pThunk = thunk;
        closure.GetPayload().W1.pObject = object;
        // Taken after the manual AddRef, so the closure's own reference is already in the count
        // and the check below sees just the one added by the host value.
        const uint32_t count = object->GetRefCount();
        HostValue host = Convert(closure);
        EXPECT_EQ(host.Kind, HostValue::Kind_Closure | HostValue::Flag_Managed);
        EXPECT_EQ(object->GetRefCount(), count + 1);
        // The form of the closure is coded in the pointer: the vtable form is stored as the
        // object's address plus 2, the thunk form as the bare address. The raw pData of a vtable
        // closure is therefore no valid object pointer until the 2 is taken off.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(host.Data.pData),
                  reinterpret_cast<uintptr_t>(object) + (vtable ? 2 : 0));
        // The 32-bit index is widened with its sign: 0xFFFFFFFE arrives as 0xFFFFFFFFFFFFFFFE, not
        // as 0x00000000FFFFFFFE. The thunk address passes unchanged.
        EXPECT_EQ(host.DataAux.Bits, vtable ? uint64_t(-2) : uint64_t(0x1000));
        // A closure's members are its bound object's, whichever form the data has.
        EXPECT_TRUE(Objects().HasMember(host.GetObjectData(), "sum", false));
        HostValue member;
        EXPECT_TRUE(Objects().GetMember(host.GetObjectData(), "sum", &member, false));
        ScriptValue back;
        // The way back must undo both steps: strip the tag from the pointer to recover the object,
        // and narrow the widened index to its 32 bits, so that kind, object and first word match
        // the closure started from.
        Root().FxValue2ASValue(host, back);
        EXPECT_EQ(back.GetKind(), closure.GetKind());
        EXPECT_EQ(back.GetClosure(), object);
        if (vtable)
            EXPECT_EQ(back.GetPayload().W0.Index, uint32_t(-2));
        else
            EXPECT_EQ(back.GetPayload().W0.pThunk, thunk);
    }

    // A character outside the 16-bit plane shows as U+FFFD; back, the very same node.
    HostValue wide;
    // GetMember honours a request preset in the output value, just as the direct conversion does,
    // so the string arrives with 16-bit characters.
    wide.Kind = HostValue::Flag_ConvertRequest | HostValue::Kind_StringW;
    ASSERT_TRUE(Objects().GetMember(Main.GetObjectData(), "smile", &wide, true));
    ASSERT_EQ(wide.Kind, HostValue::Kind_StringW | HostValue::Flag_Managed);
    EXPECT_EQ(std::u16string(wide.GetStringW()), std::u16string(u"a\uFFFDb"));
    HostValue narrow;
    // Read without a request, the same member keeps its own string node, which is the reference
    // for the identity check on the converted-back value.
    ASSERT_TRUE(Objects().GetMember(Main.GetObjectData(), "smile", &narrow, true));
    ScriptValue back;
    Root().FxValue2ASValue(wide, back);
    EXPECT_EQ(back.GetStringNode(), narrow.Data.pStringNode);
    HostValue made;
    Movie->CreateStringW(&made, u"w\u00e9");
    // U+00E9 lies inside the 16-bit plane, so it survives as a single unit and is not replaced.
    EXPECT_EQ(std::u16string(made.GetStringW()), u"w\u00e9");
}

TEST_F(ValueBridgeTest, ConvertingIntoAManagedValueDropsExactlyOneReference)
{
    HostValue list = Get("root.list");
    auto* array = static_cast<AS3::Object*>(list.GetObjectData());
    // The baseline includes the reference held by list itself; the checks below are relative to
    // it, as the script side holds references of its own.
    const uint32_t count = array->GetRefCount();
    HostValue copy(list);
    EXPECT_EQ(array->GetRefCount(), count + 1);
    // Overwriting a managed value with a plain integer must release the old array reference once:
    // count + 1 falls back to count, neither lower nor unchanged.
    copy = Get("root.score");
    EXPECT_EQ(array->GetRefCount(), count);
    EXPECT_EQ(copy.GetInt(), 42);
    // A value that no longer holds managed data must not stay linked in a list either, so both
    // links have to read as the not-in-list marker.
    EXPECT_EQ(copy.ListNext, HostValue::NotInList());
    EXPECT_EQ(copy.ListPrev, HostValue::NotInList());
    // The same through a conversion into a value that holds a string.
    HostValue text = Get("root.smile");
    // Here the target already owns a string, which is replaced by the array. The count rises by
    // one for the new holder only; the temporary script value has given its own reference back by
    // the end of the statement.
    Root().ASValue2FxValue(ScriptValue::ConstructObject(array), &text);
    EXPECT_EQ(array->GetRefCount(), count + 1);
}

TEST_F(ValueBridgeTest, AThrowingValueOfIsLoggedOnceAndGivesNaN)
{
    HostValue number;
    number.Kind = HostValue::Flag_ConvertRequest | HostValue::Kind_Number;
    // The member is found, so GetMember reports true even though turning it into a number throws.
    // The failure shows only as NaN in the value and as one logged error.
    ASSERT_TRUE(Objects().GetMember(Main.GetObjectData(), "bad", &number, true));
    EXPECT_EQ(number.GetKind(), HostValue::Kind_Number);
    EXPECT_TRUE(std::isnan(number.GetNumber()));
    EXPECT_EQ(Count(Errors(), "no value"), 1u);
    HostValue integer;
    integer.Kind = HostValue::Flag_ConvertRequest | HostValue::Kind_Int;
    ASSERT_TRUE(Objects().GetMember(Main.GetObjectData(), "bad", &integer, true));
    // An integer cannot hold NaN, so the same failed conversion reads as 0 when an int is asked
    // for.
    EXPECT_EQ(integer.GetInt(), 0);
}

// ---- Members, calls and children

TEST_F(ValueBridgeTest, MembersCallsAndNamedChildren)
{
    void* main = Main.GetObjectData();
    HostValue v;
    EXPECT_TRUE(Objects().HasMember(main, "score", true));
    EXPECT_FALSE(Objects().HasMember(main, "nope", true));
    EXPECT_FALSE(Objects().GetMember(main, "nope", &v, true));
    // A failed read leaves an undefined value, so a caller that ignores the result does not see
    // old data.
    EXPECT_EQ(v.GetKind(), HostValue::Kind_Undefined);
    HostValue value;
    value.SetInt(9);
    EXPECT_TRUE(Objects().SetMember(main, "score", value, true));
    EXPECT_EQ(Get("root.score").GetInt(), 9);

    // A child made by the host is found by its name, and its name cannot be taken by a member.
    HostValue hud;
    ASSERT_TRUE(Objects().CreateEmptyMovieClip(main, &hud, "hud", -1));
    EXPECT_EQ(hud.GetKind(), HostValue::Kind_DisplayObject);
    EXPECT_TRUE(Objects().HasMember(main, "hud", true));
    ASSERT_TRUE(Objects().GetMember(main, "hud", &v, true));
    EXPECT_EQ(v.GetObjectData(), hud.GetObjectData());
    EXPECT_EQ(Get("root.hud").GetObjectData(), hud.GetObjectData());
    // The child owns the name, so the write is refused and logged instead of hiding the clip
    // behind a member; the delete below is refused for the same reason.
    EXPECT_FALSE(Objects().SetMember(main, "hud", value, true));
    EXPECT_NE(Errors().find("Property 'hud' already exists as a DisplayObject. SetMember aborted."),
              std::string::npos);
    EXPECT_FALSE(Objects().DeleteMember(main, "hud"));
    HostValue parent;
    ASSERT_TRUE(Objects().GetParent(hud.GetObjectData(), &parent));
    EXPECT_EQ(parent.GetObjectData(), main);

    // Calls: with host values, missing, throwing.
    Record->Lines.clear();
    // One argument of each kind, joined by the script into "7|2.5|hi", which shows both their
    // order and that each kept its type.
    HostValue args[3];
    args[0].SetInt(7);
    args[1].SetNumber(2.5);
    Movie->CreateString(&args[2], "hi");
    HostValue answer;
    ASSERT_TRUE(Objects().Invoke(main, &answer, "add3", args, 3, true));
    EXPECT_EQ(Text(answer), "7|2.5|hi");
    // A method that does not exist and one that throws both return false. Only the throwing one
    // writes to the error log, which is why the log is checked as empty between the two calls.
    EXPECT_FALSE(Objects().Invoke(main, &answer, "noSuchMethod", args, 0, true));
    EXPECT_EQ(Errors(), "");
    EXPECT_FALSE(Objects().Invoke(main, &answer, "fail", nullptr, 0, true));
    EXPECT_EQ(Count(Errors(), "boom"), 1u);

    // A method read as a member is a closure the host can call.
    HostValue method;
    ASSERT_TRUE(Objects().GetMember(main, "sum", &method, true));
    ASSERT_TRUE(method.IsObject());
    HostValue numbers[3];
    numbers[0].SetInt(1), numbers[1].SetInt(2), numbers[2].SetInt(3);
    // A method may arrive as a closure or as a plain object. Only the closure form carries its
    // second word in DataAux, which has to be handed back to InvokeClosure; the other form passes
    // 0, and calling by path is accepted if that is refused.
    if (method.GetKind() == HostValue::Kind_Closure)
        ASSERT_TRUE(
            Objects().InvokeClosure(method.GetObjectData(), method.DataAux.Bits, &answer, numbers, 3));
    else
        ASSERT_TRUE(Objects().InvokeClosure(method.GetObjectData(), 0, &answer, numbers, 3) ||
                    Movie->Invoke("root.sum", &answer, numbers, 3));
    EXPECT_EQ(answer.GetNumber(), 6.0);
}

// Collects the visited members as "name=value;" text. Through IncludeDeclaredMembers the visitor
// tells VisitMembers whether declared members are wanted besides the dynamic ones.
class ListVisitor final : public Value::ObjectInterface::ObjVisitor
{
public:
    explicit ListVisitor(bool declared) : Declared(declared) {}
    bool IncludeDeclaredMembers() const override { return Declared; }
    void Visit(const char* name, const HostValue& value) override
    {
        // The text is appended within one expression because ToCStr points into the temporary that
        // ToString returns, which ends with the statement.
        Seen += std::string(name) + "=" + value.ToString().ToCStr() + ";";
    }
    bool Declared;
    std::string Seen;
};

TEST_F(ValueBridgeTest, VisitMembersTakesDynamicMembersAndOnRequestTheReadableDeclaredOnes)
{
    HostValue dyn = Get("root.dyn");
    ListVisitor dynamicOnly(false);
    dyn.Interface->VisitMembers(dyn.GetObjectData(), &dynamicOnly);
    // Compared as a whole, so this fixes both the order of the dynamic members and the absence of
    // any declared one.
    EXPECT_EQ(dynamicOnly.Seen, "x=1;y=two;");
    // The declared listing is searched for single entries instead, which leaves its order and any
    // further members open.
    ListVisitor all(true);
    dyn.Interface->VisitMembers(dyn.GetObjectData(), &all);
    // Variables, constants and read-only getters; no methods, no read-write accessors.
    EXPECT_NE(all.Seen.find("plain=1;"), std::string::npos) << all.Seen;
    EXPECT_NE(all.Seen.find("fixed=k;"), std::string::npos) << all.Seen;
    EXPECT_NE(all.Seen.find("ro=2;"), std::string::npos) << all.Seen;
    EXPECT_EQ(all.Seen.find("rw="), std::string::npos) << all.Seen;
    EXPECT_EQ(all.Seen.find("method="), std::string::npos) << all.Seen;
}

// Collects the visited elements as "index:value " text. The index is the position in the array,
// not a running number, so a visit from 2 starts with "2:".
class IndexVisitor final : public Value::ObjectInterface::ArrVisitor
{
public:
    void Visit(uint32_t index, const HostValue& value) override
    {
        Seen += std::to_string(index) + ":" + value.ToString().ToCStr() + " ";
    }
    std::string Seen;
};

TEST_F(ValueBridgeTest, ArrayOperations)
{
    HostValue letters = Get("root.letters");
    void* a = letters.GetObjectData();
    // The interface is not tied to the array it was taken from: the same one later works on an
    // array made by the host.
    Value::ObjectInterface& i = *letters.Interface;
    struct VisitCase
    {
        unsigned First;
        int Count;
        const char* Seen;
    };
    // On [a, b, c, d] a count of -1 means up to the end and a count of 10 is cut at the end. A
    // start equal to the size visits nothing, and start 1 with count 2 yields b and c.
    for (const VisitCase& c : {VisitCase{2, -1, "2:c 3:d "}, VisitCase{2, 10, "2:c 3:d "},
                               VisitCase{4, 1, ""}, VisitCase{1, 2, "1:b 2:c "}})
    {
        IndexVisitor v;
        i.VisitElements(a, &v, c.First, c.Count);
        EXPECT_EQ(v.Seen, c.Seen) << c.First << "," << c.Count;
    }
    HostValue e;
    // Index 4 is one past the last of four elements, so there is nothing to remove and the call
    // reports false.
    EXPECT_FALSE(i.RemoveElements(a, 4, 1));
    EXPECT_TRUE(i.RemoveElements(a, 1, 2)); // [a, d]
    EXPECT_EQ(i.GetArraySize(a), 2u);
    ASSERT_TRUE(i.GetElement(a, 1, &e));
    EXPECT_EQ(Text(e), "d");
    // Reading past the end fails and also resets the output, which still held "d" from the read
    // before.
    EXPECT_FALSE(i.GetElement(a, 2, &e));
    EXPECT_EQ(e.GetKind(), HostValue::Kind_Undefined);
    HostValue x;
    x.SetInt(5);
    EXPECT_TRUE(i.PushBack(a, x));
    // The array is [a, d, 5] by now, so writing index 5 makes the size 6 and leaves 3 and 4 as
    // holes.
    EXPECT_TRUE(i.SetElement(a, 5, x)); // grows with holes
    EXPECT_EQ(i.GetArraySize(a), 6u);
    // A hole lies inside the array, so unlike an index past the end it reads successfully, as
    // undefined.
    ASSERT_TRUE(i.GetElement(a, 4, &e));
    EXPECT_EQ(e.GetKind(), HostValue::Kind_Undefined);
    // Removes indices 3, 4 and 5, as -1 again means up to the end, and three elements stay.
    EXPECT_TRUE(i.RemoveElements(a, 3, -1));
    EXPECT_EQ(i.GetArraySize(a), 3u);
    EXPECT_TRUE(i.SetArraySize(a, 0));
    // Popping an empty array reports false and leaves the output undefined.
    EXPECT_FALSE(i.PopBack(a, &e));
    EXPECT_EQ(e.GetKind(), HostValue::Kind_Undefined);
    HostValue made;
    Movie->CreateArray(&made);
    EXPECT_EQ(made.GetKind(), HostValue::Kind_Array);
    EXPECT_TRUE(i.PushBack(made.GetObjectData(), x));
    EXPECT_TRUE(i.PopBack(made.GetObjectData(), &e));
    EXPECT_EQ(e.GetInt(), 5);
}

TEST_F(ValueBridgeTest, ByteArraysAndClassTests)
{
    void* main = Main.GetObjectData();
    HostValue bytes = Get("root.bytes");
    HostValue list = Get("root.list");
    Value::ObjectInterface& i = Objects();
    EXPECT_TRUE(i.IsByteArray(bytes.GetObjectData())); // a subclass of ByteArray
    EXPECT_FALSE(i.IsByteArray(list.GetObjectData()));
    // Asked about an object that is no byte array, the size and data queries answer 0 and null, so
    // both results have to be checked before the data is read.
    EXPECT_EQ(i.GetByteArraySize(list.GetObjectData()), 0u);
    EXPECT_EQ(i.GetByteArrayData(list.GetObjectData()), nullptr);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(i.WriteToByteArray(bytes.GetObjectData(), eight, 8));
    EXPECT_EQ(i.GetByteArraySize(bytes.GetObjectData()), 8u);
    uint8_t out[10] = {};
    // Asking for more bytes than the array holds is refused as a whole, not shortened: 10 of 8
    // fails, 8 of 8 works.
    EXPECT_FALSE(i.ReadFromByteArray(bytes.GetObjectData(), out, 10));
    EXPECT_TRUE(i.ReadFromByteArray(bytes.GetObjectData(), out, 8));
    EXPECT_EQ(std::memcmp(out, eight, 8), 0);
    // Shrinking keeps the leading bytes, so the third one is still 3.
    i.SetByteArraySize(bytes.GetObjectData(), 3);
    EXPECT_EQ(i.GetByteArraySize(bytes.GetObjectData()), 3u);
    EXPECT_EQ(i.GetByteArrayData(bytes.GetObjectData())[2], 3);

    EXPECT_TRUE(i.IsInstanceOf(main, "flash.display.Sprite"));
    EXPECT_TRUE(i.IsInstanceOf(main, "flash.display.DisplayObject"));
    EXPECT_TRUE(i.IsInstanceOf(main, "Bridge"));
    // The test follows the base classes upward only: a Sprite is a DisplayObject but not a
    // MovieClip. An unknown class name is simply answered with false.
    EXPECT_FALSE(i.IsInstanceOf(main, "flash.display.MovieClip"));
    EXPECT_FALSE(i.IsInstanceOf(main, "no.such.Class"));
    EXPECT_TRUE(i.IsInstanceOf(list.GetObjectData(), "Array"));
}

// ---- Display objects

TEST_F(ValueBridgeTest, SetDisplayInfoAppliesTheFieldsItMarks)
{
    void* main = Main.GetObjectData();
    Value::ObjectInterface& i = Objects();
    using Info = Value::DisplayInfo;
    struct Case
    {
        const char* Name;
        uint16_t Set;
        // Loaded into both X and XScale for each row; the mask alone decides which of them is
        // applied, so the other must have no effect.
        double Field;
        // What GetDisplayMatrix reads afterwards.
        float A, C, Tx;
    };
    const double nan = std::nan("");
    // The rows run in order on the same object and build on each other: after x becomes 10.5,
    // later rows expect it unchanged until the last one moves it. Positions are stored in whole
    // twips, 20 to the pixel, so 10.5 is 210 and the far value stops at INT32_MAX twips, read back
    // times 0.05.
    const Case cases[] = {
        {"x 10.5 is 210 twips", Info::Set_X, 10.5, 1, 0, 10.5f},
        {"NaN x changes nothing", Info::Set_X, nan, 1, 0, 10.5f},
        {"x scale 0 zeroes the first column", Info::Set_XScale, 0, 0, 0, 10.5f},
        {"x scale 100 restores it", Info::Set_XScale, 100, 1, 0, 10.5f},
        {"a huge x scale zeroes it", Info::Set_XScale, 1e300, 0, 0, 10.5f},
        {"x far out saturates", Info::Set_X, 1e300, 0, 0, float(INT32_MAX) * 0.05f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Info info;
        info.SetMask = c.Set;
        info.X = info.XScale = c.Field;
        ASSERT_TRUE(i.SetDisplayInfo(main, info));
        Render::Matrix2x4 m;
        ASSERT_TRUE(i.GetDisplayMatrix(main, &m));
        EXPECT_FLOAT_EQ(m.M[0][0], c.A);
        EXPECT_FLOAT_EQ(m.M[1][0], c.C);
        EXPECT_FLOAT_EQ(m.M[0][3], c.Tx);
    }
    Info rotation;
    rotation.SetMask = Info::Set_Rotation | Info::Set_XScale | Info::Set_X;
    rotation.Rotation = 190;
    // The table above ends with the scale at 0 and x saturated, so both are put back in the same
    // call that sets the rotation.
    rotation.XScale = 100;
    rotation.X = 0;
    ASSERT_TRUE(i.SetDisplayInfo(main, rotation));
    Info read;
    ASSERT_TRUE(i.GetDisplayInfo(main, &read));
    // Rotation is brought into the half-turn range on either side of zero: 190 - 360 = -170.
    EXPECT_DOUBLE_EQ(read.Rotation, -170);
    // Reading fills the mask as well: at least its low eleven flags come back set, whichever
    // fields were written before.
    EXPECT_EQ(read.SetMask & 0x7FF, 0x7FF);

    // The matrix setter's translation comes back in pixels, and the record follows it.
    Render::Matrix2x4 m;
    m.M[0][3] = 12.5f;
    m.M[1][3] = 3;
    ASSERT_TRUE(i.SetDisplayMatrix(main, m));
    Render::Matrix2x4 got;
    ASSERT_TRUE(i.GetDisplayMatrix(main, &got));
    EXPECT_FLOAT_EQ(got.M[0][3], 12.5f);
    EXPECT_FLOAT_EQ(got.M[1][3], 3.0f);
    ASSERT_TRUE(i.GetDisplayInfo(main, &read));
    EXPECT_DOUBLE_EQ(read.X, 12.5);
    EXPECT_DOUBLE_EQ(read.Y, 3);
    // A matrix with a NaN entry is refused as a whole, whereas a NaN in a single display field
    // above was accepted and ignored.
    m.M[0][0] = std::nanf("");
    EXPECT_FALSE(i.SetDisplayMatrix(main, m));

    // Field of view wins over a projection given with it; alpha stops the timeline moving it.
    Info fov;
    fov.SetMask = Info::Set_FieldOfView | Info::Set_ProjectionMatrix | Info::Set_Alpha;
    fov.FieldOfView = 200;
    fov.Alpha = 50;
    fov.ProjectionMatrix.M[0][0] = 7;
    ASSERT_TRUE(i.SetDisplayInfo(main, fov));
    ASSERT_TRUE(i.GetDisplayInfo(main, &read));
    // The angle is brought back into range before it is stored: 200 reads as 20, which is 200 -
    // 180.
    EXPECT_DOUBLE_EQ(read.FieldOfView, 20);
    EXPECT_NE(read.ProjectionMatrix.M[0][0], 7.0f);
    EXPECT_NEAR(read.Alpha, 50, 1e-4);
    Render::Cxform cx;
    ASSERT_TRUE(i.GetCxform(main, &cx));
    // Alpha is a percentage in the display info but a factor in the colour transform, so 50 reads
    // as 0.5.
    EXPECT_FLOAT_EQ(cx.M[0][3], 0.5f);

    // Other objects are refused and untouched.
    HostValue list = Get("root.list");
    EXPECT_FALSE(i.SetDisplayInfo(list.GetObjectData(), rotation));
    EXPECT_FALSE(i.GetDisplayMatrix(list.GetObjectData(), &got));
    EXPECT_FALSE(i.IsDisplayObjectActive(list.GetObjectData()));
    EXPECT_TRUE(i.IsDisplayObjectActive(main));
    EXPECT_FALSE(i.GotoAndPlayFrame(list.GetObjectData(), 1, false));
    // Frames count from 1, so 0 is refused while 1 is accepted; a label the timeline does not have
    // is refused too.
    EXPECT_FALSE(i.GotoAndPlayFrame(main, 0, false));
    EXPECT_TRUE(i.GotoAndPlayFrame(main, 1, true));
    EXPECT_FALSE(i.GotoAndPlayLabel(main, "no label", true));

    // The main timeline's parent is the Stage, whose script object the movie root made.
    HostValue parent;
    ASSERT_TRUE(i.GetParent(main, &parent));
    EXPECT_EQ(parent.GetKind(), HostValue::Kind_DisplayObject);
}

// Counts its OnDestroy calls in an integer owned by the test, which has to live as long as this
// object can still be notified.
class Notified final : public ASUserData
{
public:
    explicit Notified(int* destroyed) : Destroyed(destroyed) {}
    void OnDestroy(Fx::Movie*, void*) override { ++*Destroyed; }
    int* Destroyed;
};

TEST_F(ValueBridgeTest, UserDataIsToldWhenReplacedAndWhenItsObjectDies)
{
    int first = 0, second = 0;
    Ptr<Notified> a, b;
    a.Adopt(new Notified(&first));
    b.Adopt(new Notified(&second));
    {
        // The inner block ends the host's hold on the object, so that the collection after it can
        // find the object dead.
        HostValue object;
        Movie->CreateObject(&object);
        ASSERT_EQ(object.GetKind(), HostValue::Kind_Object);
        object.Interface->SetUserData(object.GetObjectData(), a.GetPtr(), false);
        EXPECT_EQ(object.Interface->GetUserData(object.GetObjectData()), a.GetPtr());
        EXPECT_EQ(a->pLastData, object.GetObjectData());
        object.Interface->SetUserData(object.GetObjectData(), b.GetPtr(), false);
        // Replacing the user data notifies the old one once and clears its back pointer to the
        // object; the new one hears nothing until the object itself dies.
        EXPECT_EQ(first, 1);
        EXPECT_EQ(a->pLastData, nullptr);
        EXPECT_EQ(second, 0);
    }
    Movie->ForceCollectGarbage(2);
    EXPECT_EQ(second, 1);
}

// ---- Variables and invocation

TEST_F(ValueBridgeTest, VariablePathsResolveGlobalsFirstThenTheDisplayTree)
{
    // A row with a null Text leaves the text unchecked, and Kind_Object there accepts anything
    // that counts as an object. Resolves is separate from Kind because a path can resolve to
    // undefined or null, as root.data.nothing and root.count.x do.
    struct Case
    {
        const char* Path;
        bool Resolves;
        uint32_t Kind;
        const char* Text;
    };
    const Case cases[] = {
        {"root.score", true, HostValue::Kind_Int, "42"},
        {"_root.score", true, HostValue::Kind_Int, "42"},
        {"_level0.score", true, HostValue::Kind_Int, "42"},
        {"score", false, HostValue::Kind_Undefined, "undefined"}, // the Stage has no score
        {"root.data.a.b.c", true, HostValue::Kind_Int, "7"},
        {"root.missing", false, HostValue::Kind_Undefined, "undefined"},
        {"root.data.nothing", true, HostValue::Kind_Undefined, "undefined"},
        {"root.count.x", true, HostValue::Kind_Null, "null"},
        // The Stage has no script object yet: the paths that start there end at once.
        {"", true, HostValue::Kind_DisplayObject, nullptr}, // the walk's start, the Stage
        {"stage", true, HostValue::Kind_DisplayObject, nullptr},
        {"flash.utils.getTimer", true, HostValue::Kind_Object, nullptr},
        {"root.list.1", true, HostValue::Kind_Int, "2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        HostValue v;
        // GetVariable ignores a preset request: root.score still comes back as an int and not as
        // the string asked for here.
        v.Kind = HostValue::Flag_ConvertRequest | HostValue::Kind_String; // discarded
        EXPECT_EQ(Movie->GetVariable(&v, c.Path), c.Resolves);
        // IsAvailable has to agree with GetVariable on each path. As both walk the path, the
        // unresolved token of root.count.x is logged once by each, which makes the two messages
        // counted below.
        EXPECT_EQ(Movie->IsAvailable(c.Path), c.Resolves);
        if (c.Kind == HostValue::Kind_Object)
            EXPECT_TRUE(v.IsObject());
        else
            EXPECT_EQ(v.GetKind(), c.Kind);
        if (c.Text) EXPECT_EQ(std::string(v.ToString().ToCStr()), c.Text);
    }
    EXPECT_EQ(Count(General(), "Token 'count' in path 'root.count.x' was not resolved to a valid Object!"),
              2u);
}

// A path that missed as a global name is remembered as a miss; anything that can add a global since
// must make the next look-up find it.
TEST_F(ValueBridgeTest, AGlobalAddedAfterAMissIsFound)
{
    AS3::VM& vm = Machine();
    AS3::StringManager& strings = vm.GetStringManager();
    // Builds a public name for a global. The same text gives the same interned string, so names
    // built by separate calls match.
    auto name = [&](const char* text)
    {
        return AS3::Multiname(&vm.GetPublicNamespace(),
                              ScriptValue::ConstructString(strings.CreateString(text)));
    };
    ScriptValue five;
    five.SetInt(5);
    AS3::Object& global = *vm.GetGlobalObjectList()[0];
    // An existing class serves for the alias rows: registering its traits under a new name adds a
    // global name without needing a new class.
    AS3::ClassTraits& sprite =
        vm.GetClassTraitsByName(strings.CreateString("flash.display.Sprite"), *vm.GetUserAppDomain())
            ->GetClassTraits();
    // Declared outside the rows so that the loaded file outlives the lambda which loads it and is
    // still there for the look-ups that follow.
    Ptr<AS3::AbcFile> abc;
    AS3::SPtr<AS3::VMAbcFile> loaded;
    struct Case
    {
        const char* Path;
        std::function<void()> Add;
    };
    // Each row adds a global by another route: a property store, two direct dynamic adds, a loaded
    // script file, and a class registered in the user or the system domain. Any new route must
    // drop remembered misses as well and belongs in this table.
    const Case cases[] = {
        {"hostStored", [&] { ASSERT_TRUE(global.SetProperty(name("hostStored"), five)); }},
        {"hostAdded", [&] { global.AddDynamicValue(strings.CreateString("hostAdded"), five, 0); }},
        {"hostPair",
         [&] {
             global.AddDynamicSlotValuePair(ScriptValue::ConstructString(strings.CreateString("hostPair")),
                                            five, 0);
         }},
        {"loadedVar",
         [&]
         {
             KeptAbc = LsTest::TraceScriptBlock({}, LsTest::ScriptEnd::Return, "loadedVar");
             abc.Adopt(new AS3::AbcFile);
             ASSERT_TRUE(abc->Read(KeptAbc.data(), KeptAbc.size()));
             loaded = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
             ASSERT_TRUE(loaded);
         }},
        {"UserAlias",
         [&]
         {
             ASSERT_TRUE(vm.GetUserAppDomain()->AddClassTraits(strings.CreateString("UserAlias"),
                                                               vm.GetPublicNamespace(), sprite));
         }},
        {"SystemAlias",
         [&]
         {
             ASSERT_TRUE(vm.GetSystemAppDomain()->AddClassTraits(strings.CreateString("SystemAlias"),
                                                                 vm.GetPublicNamespace(), sprite));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        HostValue v;
        ASSERT_FALSE(Movie->GetVariable(&v, c.Path));
        ASSERT_FALSE(Movie->IsAvailable(c.Path)); // answered by the remembered miss
        c.Add();
        EXPECT_TRUE(Movie->GetVariable(&v, c.Path));
        EXPECT_TRUE(Movie->IsAvailable(c.Path));
    }
    HostValue v;
    ASSERT_TRUE(Movie->GetVariable(&v, "hostStored"));
    EXPECT_EQ(v.GetInt(), 5);
    // Deleted, missed, stored again: found again.
    EXPECT_TRUE(global.DeleteProperty(name("hostStored")));
    // Looked up twice: the first miss after the delete is remembered, and the second is answered
    // from that memory, so the store that follows has to clear it again.
    EXPECT_FALSE(Movie->GetVariable(&v, "hostStored"));
    EXPECT_FALSE(Movie->GetVariable(&v, "hostStored"));
    ASSERT_TRUE(global.SetProperty(name("hostStored"), five));
    EXPECT_TRUE(Movie->GetVariable(&v, "hostStored"));
    EXPECT_TRUE(global.DeleteProperty(name("hostStored")));
    EXPECT_FALSE(vm.IsException());
}

TEST_F(ValueBridgeTest, SetVariableWithStickyAndPermanentRecords)
{
    HostValue v;
    v.SetInt(5);
    // A bare name is written to the main timeline, so "score" changes root.score, although reading
    // the bare name "score" does not resolve.
    EXPECT_TRUE(Movie->SetVariable("score", v, AS3::ScriptRoot::SetVar_Normal));
    EXPECT_EQ(Get("root.score").GetInt(), 5);
    // A parent that is no object takes no member.
    EXPECT_FALSE(Movie->SetVariable("root.score.x", v, AS3::ScriptRoot::SetVar_Normal));

    HostValue title;
    Movie->CreateString(&title, "Hi");
    // False means that nothing was set now, since root has no menu yet. The value is nevertheless
    // kept as a record for that path and applied when such a child appears. The next call shows
    // that _root names the same place.
    EXPECT_FALSE(Movie->SetVariable("root.menu.title", title, AS3::ScriptRoot::SetVar_Sticky));
    HostValue other;
    Movie->CreateString(&other, "Keep");
    EXPECT_FALSE(Movie->SetVariable("_root.menu.subtitle", other, AS3::ScriptRoot::SetVar_Permanent));
    // Two rounds, each attaching a fresh Panel under the same name, separate a record used once
    // from one that stays.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        HostValue menu;
        ASSERT_TRUE(Objects().AttachMovie(Main.GetObjectData(), &menu, "Panel", "menu", -1, nullptr));
        Sprite* main = Root().GetAvmStage()->GetRootChild();
        Fx::DisplayObject* child =
            main->GetDisplayList().FindByName(Root().GetVM()->GetStringManager().CreateString("menu"), true);
        ASSERT_NE(child, nullptr);
        // Pending records are applied by calling this on the child directly, so the members read
        // below come from the records of its path.
        Root().ApplyPendingVariables(child);
        HostValue got;
        // The sticky record is used once, the permanent one each time.
        EXPECT_EQ(menu.Interface->GetMember(menu.GetObjectData(), "title", &got, true), true);
        // In the second round the sticky record is spent, so the new Panel shows its own empty
        // title.
        EXPECT_EQ(Text(got), round == 0 ? "Hi" : "");
        ASSERT_TRUE(menu.Interface->GetMember(menu.GetObjectData(), "subtitle", &got, true));
        EXPECT_EQ(Text(got), "Keep");
        auto* container =
            dynamic_cast<AS3::AvmDisplayObjContainerBinding*>(AS3::AvmDisplayObjBinding::Of(main));
        ASSERT_NE(container, nullptr);
        // Frees the name, so that the next round can attach a new child called "menu".
        EXPECT_TRUE(container->RemoveChild(child));
    }
}

TEST_F(ValueBridgeTest, ArrayVariables)
{
    EXPECT_EQ(Movie->GetVariableArraySize("root.score"), 0u);
    EXPECT_EQ(Movie->GetVariableArraySize("root.list"), 3u);
    int32_t ints[10] = {};
    // Starts at index 1 and asks for ten, but only two elements follow; those are written and the
    // rest of the buffer is left as it was.
    ASSERT_TRUE(Movie->GetVariableArray(AS3::ScriptRoot::Element_Int, "root.list", 1, ints, 10));
    EXPECT_EQ(ints[0], 2);
    EXPECT_EQ(ints[1], 3);
    EXPECT_EQ(ints[2], 0); // not written
    // A start past the end of an existing array is no error: the call succeeds without anything to
    // copy.
    EXPECT_TRUE(Movie->GetVariableArray(AS3::ScriptRoot::Element_Int, "root.list", 7, ints, 10));
    // Filled with 9 so that a written 0 can be told from a slot that was never touched.
    double doubles[4] = {9, 9, 9, 9};
    ASSERT_TRUE(Movie->GetVariableArray(AS3::ScriptRoot::Element_Double, "root.mixed", 0, doubles, 4));
    // Elements of another kind read 0, never their payload.
    EXPECT_EQ(doubles[0], 1.0);
    EXPECT_EQ(doubles[1], 2.5);
    EXPECT_EQ(doubles[2], 0.0);
    EXPECT_EQ(doubles[3], 0.0);
    const char* texts[4] = {};
    ASSERT_TRUE(Movie->GetVariableArray(AS3::ScriptRoot::Element_String, "root.mixed", 0, texts, 4));
    // A number has no text to point at, so its slot is null and must be checked before use.
    EXPECT_EQ(texts[0], nullptr);
    EXPECT_STREQ(texts[2], "x");
    const char16_t* wide[2] = {};
    ASSERT_TRUE(Movie->GetVariableArray(AS3::ScriptRoot::Element_StringW, "root.words", 0, wide, 2));
    EXPECT_EQ(std::u16string(wide[0]), u"caf\u00e9");
    EXPECT_EQ(std::u16string(wide[1]), u"\uFFFD");
    HostValue values[4];
    ASSERT_TRUE(Movie->GetVariableArray(AS3::ScriptRoot::Element_Value, "root.mixed", 0, values, 4));
    EXPECT_EQ(values[2].GetKind(), HostValue::Kind_String);
    EXPECT_EQ(values[3].GetKind(), HostValue::Kind_Null);
    // A variable that is no array fails here, while asking for its size merely answers 0.
    EXPECT_FALSE(Movie->GetVariableArray(AS3::ScriptRoot::Element_Int, "root.score", 0, ints, 1));

    const double two[2] = {1.5, 2.5};
    ASSERT_TRUE(Movie->SetVariableArray(AS3::ScriptRoot::Element_Double, "root.data.fresh", 5, two, 2,
                                        AS3::ScriptRoot::SetVar_Normal));
    // Two elements from index 5 reach index 6, so the size is 7 and indices 0 to 4 are undefined
    // holes.
    EXPECT_EQ(Movie->GetVariableArraySize("root.data.fresh"), 7u);
    HostValue hole = Get("root.data.fresh.0");
    EXPECT_EQ(hole.GetKind(), HostValue::Kind_Undefined);
    EXPECT_EQ(Get("root.data.fresh.6").GetNumber(), 2.5);
    // A range past the largest index is refused.
    EXPECT_FALSE(Movie->SetVariableArray(AS3::ScriptRoot::Element_Double, "root.list", 0xFFFFFFFEu, two, 2,
                                         AS3::ScriptRoot::SetVar_Normal));
    EXPECT_EQ(Movie->GetVariableArraySize("root.list"), 3u);
    EXPECT_TRUE(Movie->SetVariableArraySize("root.list", 1, AS3::ScriptRoot::SetVar_Normal));
    EXPECT_EQ(Movie->GetVariableArraySize("root.list"), 1u);
}

TEST_F(ValueBridgeTest, InvokeByPathWithValuesFormatsAndCallbacks)
{
    HostValue args[3];
    args[0].SetInt(1);
    args[1].SetInt(2);
    args[2].SetNumber(0.5);
    HostValue answer;
    ASSERT_TRUE(Movie->Invoke("root.sum", &answer, args, 3));
    EXPECT_EQ(answer.GetNumber(), 3.5);
    EXPECT_FALSE(Movie->Invoke("root.nothing", &answer, args, 3));
    EXPECT_FALSE(Movie->Invoke("root.fail", &answer, nullptr, 0));
    EXPECT_EQ(Count(Errors(), "boom"), 1u);

    Record->Lines.clear();
    // Spaces and commas separate the formats. %d, %s and %ls each take one argument, while %n
    // stands for null and takes none, so three arguments make four values.
    ASSERT_TRUE(Movie->InvokeVariadic("root.describe", &answer, "%d, %s %ls,%n", 5, "s", u"w"));
    EXPECT_EQ(Text(answer), "number:5;string:s;string:w;null;");
    // The unknown %x is logged and takes no argument, so the 1 goes to %b and becomes true, and
    // 2.5 goes to %hf. %u passes undefined and takes none either.
    ASSERT_TRUE(Movie->InvokeVariadic("root.describe", &answer, "%x %b %hf %u", 1, 2.5));
    EXPECT_EQ(Text(answer), "boolean:true;number:2.5;undefined;");
    EXPECT_NE(Errors().find("ParseArguments('root.describe','%x %b %hf %u') - invalid format '%x'"),
              std::string::npos);
    // A lone % at the end adds no argument, and the call is still made with the ones before it.
    ASSERT_TRUE(Movie->InvokeVariadic("root.describe", &answer, "%d %", 4));
    EXPECT_EQ(Text(answer), "number:4;");
    // Nothing in this format yields an argument, yet the call still goes through, with an empty
    // list; the stray character and the bad format are each reported.
    ASSERT_TRUE(Movie->InvokeVariadic("root.describe", &answer, "%q ;%lx", 1));
    EXPECT_EQ(Text(answer), "");
    EXPECT_NE(Errors().find("invalid char ';'"), std::string::npos);
    EXPECT_NE(Errors().find("invalid format '%lx'"), std::string::npos);

    // Methods called by path run with their object as this: script and native ones, on the main
    // timeline and deeper.
    Record->Lines.clear();
    HostValue seven;
    seven.SetInt(7);
    ASSERT_TRUE(Movie->Invoke("root.bytes.writeByte", &answer, &seven, 1));
    // The byte landed in this very array, which shows that writeByte ran on root.bytes. The length
    // is compared as text, so its numeric kind does not matter.
    EXPECT_EQ(std::string(Get("root.bytes.length").ToString().ToCStr()), "1");
    HostValue type;
    Movie->CreateString(&type, "enterFrame");
    ASSERT_TRUE(Movie->Invoke("root.hasEventListener", &answer, &type, 1));
    EXPECT_FALSE(answer.GetBool());
    ASSERT_TRUE(Movie->Invoke("root.dyn.method", &answer, nullptr, 0));
    // The output still held the boolean of the call before; a method without a result has to reset
    // it to undefined.
    EXPECT_EQ(answer.GetKind(), HostValue::Kind_Undefined);
    // An empty format means a call without arguments.
    ASSERT_TRUE(Movie->InvokeVariadic("root.dropJson", &answer, ""));
    EXPECT_EQ(Get("root.jsonService").GetKind(), HostValue::Kind_Null);
    EXPECT_EQ(Errors(), "");

    // An external callback wins over a variable of the same name.
    ScriptValue sum;
    ASSERT_TRUE(Root().ResolvePath("root.sum", sum));
    // Registers sum under the name of an integer variable. That variable could not be called, so
    // the 3.5 below can only come from the callback.
    Root().AddExternalCallback(Root().GetVM()->GetStringManager().CreateString("score"), sum);
    ASSERT_TRUE(Movie->Invoke("score", &answer, args, 3));
    EXPECT_EQ(answer.GetNumber(), 3.5);
}

// A host function that keeps what it was called with, so the test can check it after the script
// has returned.
class Recorder final : public FunctionHandler
{
public:
    void Call(const Params& params) override
    {
        ++Calls;
        Args = params.ArgCount;
        // The arguments are read only when there are exactly two, so a wrong count shows up as a
        // failed check and not as a read past the array.
        if (params.ArgCount == 2)
        {
            First = params.pArgs[0].GetInt();
            Second = params.pArgs[1].GetString() ? params.pArgs[1].GetString() : "";
        }
        // The this value sits directly before the first argument in one array, so the pointer that
        // includes it is exactly one lower.
        HasThisFirst = params.pArgsWithThis == params.pArgs - 1;
        User = params.pUserData;
        // The result goes back through pRetVal; the script receives it as the value of its call.
        params.pMovie->CreateString(params.pRetVal, "answer");
    }
    int Calls = 0;
    unsigned Args = 0;
    int First = 0;
    std::string Second;
    bool HasThisFirst = false;
    void* User = nullptr;
};

TEST_F(ValueBridgeTest, HostFunctionsAreCalledBackByScript)
{
    Ptr<Recorder> handler;
    handler.Adopt(new Recorder);
    HostValue function;
    // Only its address matters: it is handed over as user data and must reach the handler
    // unchanged.
    int tag = 0;
    Movie->CreateFunction(&function, handler.GetPtr(), &tag);
    ASSERT_EQ(function.GetKind(), HostValue::Kind_Object);
    HostValue answer;
    // The script calls the function with 1 and "two", returns its answer and also stores it in
    // root.received, so the result is seen on both ways back.
    ASSERT_TRUE(Objects().Invoke(Main.GetObjectData(), &answer, "callHost", &function, 1, true));
    EXPECT_EQ(Text(answer), "answer");
    EXPECT_EQ(handler->Calls, 1);
    EXPECT_EQ(handler->Args, 2u);
    EXPECT_EQ(handler->First, 1);
    EXPECT_EQ(handler->Second, "two");
    EXPECT_TRUE(handler->HasThisFirst);
    EXPECT_EQ(handler->User, &tag);
    EXPECT_EQ(Text(Get("root.received")), "answer");
    HostValue length;
    ASSERT_TRUE(function.Interface->GetMember(function.GetObjectData(), "length", &length, false));
    EXPECT_EQ(length.GetInt(), 4095);
}

TEST_F(ValueBridgeTest, CreateObjectAndAttachMovie)
{
    HostValue object;
    Movie->CreateObject(&object, "Object");
    EXPECT_EQ(object.GetKind(), HostValue::Kind_Object);
    // This failure is printed to standard output and not sent to the movie's log, so only the
    // failing call is wrapped in the capture.
    testing::internal::CaptureStdout();
    Movie->CreateObject(&object, "no.such.Thing");
    const std::string printed = testing::internal::GetCapturedStdout();
    // The value still held the object made before; the failed creation has to clear it.
    EXPECT_EQ(object.GetKind(), HostValue::Kind_Undefined);
    EXPECT_EQ(printed, "Exception in CreateObject(\"no.such.Thing\"):\n\t");

    void* main = Main.GetObjectData();
    HostValue made;
    EXPECT_FALSE(Objects().AttachMovie(main, &made, "NoSuchSymbol", "x", 0, nullptr));
    EXPECT_NE(Warnings().find("attachMovie() failed - export name \"NoSuchSymbol\" is not found."),
              std::string::npos);
    Record->Lines.clear();
    // Array is an existing class but nothing that can be attached, so this is refused too, though
    // without the warning an unknown name gets.
    EXPECT_FALSE(Objects().AttachMovie(main, &made, "Array", "x", 0, nullptr));
    EXPECT_EQ(Warnings(), "");
    // Initial members are name and value pairs; the third entry is left undefined and ends the
    // list.
    HostValue init[3];
    Movie->CreateString(&init[0], "title");
    Movie->CreateString(&init[1], "Set");
    // A depth of 99 is above the next free one, so the clip is attached at the next highest index,
    // 0 here, with a warning; the call still succeeds.
    ASSERT_TRUE(Objects().AttachMovie(main, &made, "Panel", "deep", 99, init));
    EXPECT_NE(
        Warnings().find("DAPI AttachMovie() depth requested (99) for symbol \"Panel\" is too large. Using "
                        "next highest index (0) instead."),
        std::string::npos);
    HostValue title;
    ASSERT_TRUE(made.Interface->GetMember(made.GetObjectData(), "title", &title, true));
    EXPECT_EQ(Text(title), "Set");
    // The attached clip is reachable by its instance name and is the same object that the call
    // handed back.
    EXPECT_EQ(Get("root.deep").GetObjectData(), made.GetObjectData());
    EXPECT_FALSE(Objects().CreateEmptyMovieClip(Get("root.list").GetObjectData(), &made, "x", 0));
}

TEST_F(ValueBridgeTest, ValuesOutlivingTheMovieAreOrphaned)
{
    HostValue kept = Get("root.data");
    HostValue text = Get("root.smile");
    // Main is released first, so only the two local values are still held when the movie closes.
    Main.SetUndefined();
    Close();
    EXPECT_TRUE(kept.IsOrphaned());
    // An orphaned value reads as undefined, so host code that checks the kind does not touch an
    // object of the closed movie.
    EXPECT_EQ(kept.GetKind(), HostValue::Kind_Undefined);
    EXPECT_TRUE(text.IsOrphaned());
}

} // namespace

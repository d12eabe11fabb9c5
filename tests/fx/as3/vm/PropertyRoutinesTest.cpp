/*
 * Runs short pieces of word code that read, store, delete and initialise properties and slots,
 * then checks the result, the error raised, reference counts or the cache words behind an
 * instruction. A test hands its text to Run and finds the body in LastBody; RunBody runs that same
 * body again with other receivers, so whatever the first run cached is put to use. Where it
 * matters which operation an object was asked for, the receiver is a recorder whose log is
 * compared as text. XML support is set on the VM by pointer to a local object and has to be taken
 * off before that object ends.
 */
#include "PropertyFixture.h"

#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// XML switched on, lists made as plain objects.
class EnabledXML final : public XMLSupport
{
public:
    explicit EnabledXML(VM& vm) : Machine(vm) {}
    bool IsEnabled() const override { return true; }
    bool MakeXMLList(Value& result) override
    {
        // The local SPtr gives up its reference on return, so the list lives on through the
        // reference in result.
        SPtr<Object> list = Machine.MakeObject();
        result.SetObject(list.GetPtr());
        return list != nullptr;
    }

private:
    // Borrowed: the VM has to outlive this object.
    VM& Machine;
};

class PropertyRoutines : public LsTest::PropertyFixture
{
protected:
    // A recorder of the builtin kind (indexed access on).
    Value Recorder(int32_t kind)
    {
        // ArrayLike is set whatever the kind, so recorders of two kinds differ in InstanceKind
        // alone.
        NativeClassKinds kinds;
        kinds.InstanceKind = kind;
        kinds.ArrayLike = true;
        ClassTraits* ct = M->Make<ClassTraits, LsTest::RecorderTraits>(LsTest::Stub::Recorder, kinds);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one to
        // return.
        EXPECT_NE(ct, nullptr);
        return ct ? M->New(*ct) : Value();
    }
    // The cast is unchecked: pass only values made by Recorder, and keep the value alive while the
    // reference is in use.
    static LsTest::RecorderInstance& Log(const Value& v)
    {
        return *static_cast<LsTest::RecorderInstance*>(v.GetObject());
    }
};

TEST_F(PropertyRoutines, ThreeClassSiteFillsTwoEntriesThenLooksUp)
{
    const Value a = New(ClassA), b = New(ClassB), c = New(ClassC);
    // A different number in each object, so a read from the wrong receiver shows in the result.
    Set(a, "v", Int(1));
    Set(b, "v", Int(2));
    Set(c, "v", Int(3));
    // The first run fills the first cache entry with ClassA.
    ASSERT_EQ(Run("getlocal1\ngetproperty $v\nreturnvalue", a), 0);
    const uint32_t site = LastBody;
    const uint64_t* cache = CodeOf(site) + 3; // getlocal1, getproperty, mn
    // B takes the second entry, C finds both taken, A is answered from the first again, and C
    // comes once more to show that the lookup still works after a hit.
    const Value* receivers[] = {&b, &c, &a, &c};
    const int32_t expected[] = {2, 3, 1, 3};
    for (size_t i = 0; i < std::size(receivers); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(RunBody(site, *receivers[i], Value()), 0);
        EXPECT_EQ(Result.AsInt(), expected[i]);
    }
    // An entry is two words, the class traits and then the slot, so the traits are at 0 and 2.
    // They are still those of A and B after two reads by C: a full site is not overwritten.
    EXPECT_EQ(cache[0], uint64_t(uintptr_t(&TraitsOf(ClassA))));
    EXPECT_EQ(cache[2], uint64_t(uintptr_t(&TraitsOf(ClassB))));
    // B reads A's slot: both entries hold the same slot.
    EXPECT_EQ(cache[1], cache[3]);
}

TEST_F(PropertyRoutines, DynamicValuesAreReadAfreshAndNeverCached)
{
    SPtr<Object> dynamic = Vm().MakeObject();
    const Value d = Value::ConstructObject(dynamic.GetPtr());
    // The name does not exist yet, so this store adds it and the read in the same body has to find
    // it.
    ASSERT_EQ(Run("getlocal1\npushint 7\nsetproperty $w\ngetlocal1\ngetproperty $w\nreturnvalue", d), 0);
    EXPECT_EQ(Result.AsInt(), 7);
    // A body with the read alone, which puts its cache words at offset 3.
    ASSERT_EQ(Run("getlocal1\ngetproperty $w\nreturnvalue", d), 0);
    const uint32_t site = LastBody;
    const uint64_t* cache = CodeOf(site) + 3;
    // Changed between two runs of one site: a remembered value would answer 7 here, not 8.
    Set(d, "w", Int(8));
    ASSERT_EQ(RunBody(site, d, Value()), 0);
    EXPECT_EQ(Result.AsInt(), 8);
    // Three words past the start is the first entry's traits word; still zero, so three reads of a
    // dynamic value claimed no entry.
    EXPECT_EQ(cache[0], 0u);
    const Value b = New(ClassB);
    Set(b, "w", Int(2));
    // ClassB has a fixed slot for the name, so the same site now does fill its first entry.
    ASSERT_EQ(RunBody(site, b, Value()), 0);
    EXPECT_EQ(Result.AsInt(), 2);
    EXPECT_EQ(cache[0], uint64_t(uintptr_t(&TraitsOf(ClassB))));
    // The entry now belongs to ClassB. The plain object must not match it, and with its own
    // property gone the answer is undefined, neither 8 nor 2.
    ASSERT_TRUE(dynamic->DeleteProperty(M->Name("w")));
    ASSERT_EQ(RunBody(site, d, Value()), 0);
    EXPECT_TRUE(Result.IsUndefined());

    // A run-time name leaves the words alone even where a fixed slot answers.
    ASSERT_EQ(Run("getlocal1\npushstring \"w\"\ngetproperty $L\nreturnvalue", b), 0);
    EXPECT_EQ(Result.AsInt(), 2);
    const uint64_t* runtime = CodeOf(LastBody) + 5; // getlocal1, pushstring, string, getproperty, mn
    // The OR is zero only if all four words are, which covers both entries in one check.
    EXPECT_EQ(runtime[0] | runtime[1] | runtime[2] | runtime[3], 0u);
}

// Once a name has been answered from a plain object's table, the reads and stores of it (a register
// read straight into getproperty too) take the interpreter's own path: each object answers from its
// own table, a deleted name or an entry taken by another name is never read, a grown table is found
// again, stores replace in place (insertion order kept) and every reference is given back.
TEST_F(PropertyRoutines, PlainDynamicValuesFollowTheirOwnTables)
{
    SPtr<Object> first = Vm().MakeObject(), second = Vm().MakeObject(), held = Vm().MakeObject();
    const Value a = Value::ConstructObject(first.GetPtr()), b = Value::ConstructObject(second.GetPtr());
    const Value h = Value::ConstructObject(held.GetPtr());
    Set(a, "w", Int(1));
    Set(a, "hello", Int(2));
    Set(b, "hello", Int(3));
    Set(b, "w", Int(4)); // another entry than a's
    ASSERT_EQ(Run("getlocal1\ngetproperty $w\nreturnvalue", a), 0);
    const uint32_t read = LastBody;
    // The receiver on the stack rather than straight from a register.
    ASSERT_EQ(Run("getlocal1\ndup\npop\ngetproperty $w\nreturnvalue", a), 0);
    const uint32_t readTop = LastBody;
    // This run already stores 0 in a; the loop below puts the 1 back before anything is read.
    ASSERT_EQ(Run("getlocal1\ngetlocal2\nsetproperty $w\nreturnvoid", a, Int(0)), 0);
    const uint32_t store = LastBody;
    // Checks both read bodies, so the two ways to the receiver stay in step. A failed ASSERT
    // leaves the lambda, not the test.
    const auto expectW = [&](const Value& o, const char* text)
    {
        for (const uint32_t body : {read, readTop})
        {
            ASSERT_EQ(RunBody(body, o, Value()), 0);
            EXPECT_EQ(Text(Result), text);
        }
    };
    // Taken after the bodies have run once, so a reference lost or kept by any later run shows as
    // a difference.
    const uint32_t firstCount = first->GetRefCount();
    // Going a, b, a makes each read follow one from an object whose entry for the name is
    // elsewhere. The second round also stores an int over the 2.5 left in b by the first.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(RunBody(store, a, Int(1)), 0);
        ASSERT_EQ(RunBody(store, b, Int(4)), 0);
        expectW(a, "1");
        expectW(b, "4");
        expectW(a, "1");
        ASSERT_EQ(RunBody(store, b, Number(2.5)), 0);
        expectW(b, "2.5");
    }
    EXPECT_EQ(first->GetRefCount(), firstCount);

    // An object moved in over a number and replaced again: its count rises by the table's one and
    // falls back.
    const uint32_t heldCount = held->GetRefCount();
    // The arguments and the stack take references of their own during the run; once it is over,
    // just the one in the table may remain.
    ASSERT_EQ(RunBody(store, a, h), 0);
    EXPECT_EQ(held->GetRefCount(), heldCount + 1);
    expectW(a, "[object Object]");
    ASSERT_EQ(RunBody(store, a, Int(6)), 0);
    EXPECT_EQ(held->GetRefCount(), heldCount);
    EXPECT_EQ(first->GetRefCount(), firstCount);

    // Stores replaced the values where they were.
    std::vector<std::string> order;
    const DynAttrHash& table = first->GetDynamicTable();
    for (DynAttrHash::Iterator it(table); !it.IsEnd(); it.Advance())
        order.push_back(table.GetKey(it.GetEntry()).pName->pText);
    // Had a store removed and added the name again, "hello" would come first.
    EXPECT_EQ(order, (std::vector<std::string>{"w", "hello"}));

    // Deleted, its entry taken by another name, added again behind it, the table grown.
    ASSERT_TRUE(first->DeleteProperty(M->Name("w")));
    expectW(a, "undefined");
    // A read that trusted the old place of "w" without comparing the name would now answer 42.
    Set(a, "answer", Int(42));
    expectW(a, "undefined");
    ASSERT_EQ(RunBody(store, a, Int(0)), 0); // a new property: the routine adds it
    expectW(a, "0");
    ASSERT_EQ(RunBody(store, a, Int(7)), 0);
    expectW(a, "7");
    // Kept for its address alone: it is compared after the growth and not read through.
    const DynAttrHash* before = &first->GetDynamicTable();
    std::vector<std::string> extra;
    for (int i = 0; i < 40; ++i)
        extra.push_back("p" + std::to_string(i));
    for (const std::string& name : extra)
        Set(a, name.c_str(), Int(1));
    // Makes sure that the table really was replaced, since the reads below would prove nothing
    // about growth otherwise.
    EXPECT_NE(&first->GetDynamicTable(), before);
    expectW(a, "7");
    ASSERT_EQ(RunBody(store, a, Int(8)), 0);
    expectW(a, "8");
    // Still the value from the last round: nothing done to a since then reached b.
    expectW(b, "2.5");

    // A sealed class with a slot of the name answers from its slot through the same sites.
    const Value sealed = New(ClassB);
    ASSERT_EQ(RunBody(store, sealed, Int(9)), 0);
    expectW(sealed, "9");
    // The slot answer for the sealed class must not stick to the site; a is again read from its
    // table.
    expectW(a, "8");
}

TEST_F(PropertyRoutines, AccessorsRunThroughTheCallingPath)
{
    ClassTraits* ct = M->Make<ClassTraits, LsTest::BindingsTraits>(LsTest::Stub::Bindings);
    ASSERT_NE(ct, nullptr);
    const Value bindings = M->New(*ct);
    // Stores 7 in one property, reads it back and adds the other, which answers 42: 49 in all.
    ASSERT_EQ(
        Run("getlocal1\npushint 7\nsetproperty $level\ngetlocal1\ngetproperty $level\ngetlocal1\ngetproperty "
            "$answer\nadd_int\nreturnvalue",
            bindings),
        0);
    EXPECT_EQ(Result.AsInt(), 7 + 42);
    // Again from the filled cache entries: the getters still run.
    ASSERT_EQ(RunBody(LastBody, bindings, Value()), 0);
    EXPECT_EQ(Result.AsInt(), 7 + 42);
}

TEST_F(PropertyRoutines, MissingNameRaisesOnlyForPrimitives)
{
    SPtr<Object> dynamic = Vm().MakeObject();
    const struct
    {
        const char* What;
        Value Receiver;
        int32_t Id; // 0: undefined without an error
    } cases[] = {
        {"int", Int(3), 1069},
        {"Number", Number(2.5), 1069},
        {"String", Str("s"), 1069},
        {"Boolean", Bool(true), 1069},
        {"sealed object", New(ClassA), 0},
        {"dynamic object", Value::ConstructObject(dynamic.GetPtr()), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.What);
        // The return value is not checked, as some cases raise an error and others do not.
        Run("getlocal1\ngetproperty $missing\nreturnvalue", c.Receiver);
        const PendingError e = TakePendingError(Vm());
        // Compared both ways: an error where none is due fails as well as a missing one.
        EXPECT_EQ(e.Pending, c.Id != 0);
        if (c.Id)
        {
            EXPECT_EQ(e.ClassName, "ReferenceError");
            EXPECT_EQ(e.Id, c.Id);
        }
        else
            EXPECT_TRUE(Result.IsUndefined());
    }
}

// A vector receiver of an int index takes the element read straight; both kinds answer alike.
TEST_F(PropertyRoutines, IndexedReadsTakeUnsignedIndices)
{
    // The index becomes an unsigned 32-bit number: 2.7 is cut to 2, and -1 wraps to 4294967295
    // whether it comes as an int or a Number.
    const struct
    {
        Value Index;
        const char* Log;
    } cases[] = {{Number(2.7), "index:2;"},
                 {Int(-1), "index:4294967295;"},
                 {Number(-1), "index:4294967295;"},
                 {Int(3), "index:3;"},
                 {LsTest::UInt(7), "index:7;"}};
    for (const int32_t kind : {Traits::Kind_ByteArray, Traits::Kind_VectorInt, Traits::Kind_Vector})
        for (const char* code : {"getlocal1\ngetlocal2\ngetproperty $L\nreturnvalue",
                                 "getlocal1\ngetlocal2\ngetindexed\nreturnvalue"})
            for (const auto& c : cases)
            {
                const Value recorder = Recorder(kind);
                SCOPED_TRACE(std::string(code) + " " + c.Log + " kind " + std::to_string(kind));
                // Drops whatever was noted before the run, so the log holds this one read.
                Log(recorder).Log.clear();
                ASSERT_EQ(Run(code, recorder, c.Index), 0);
                EXPECT_EQ(Log(recorder).Log, c.Log);
                EXPECT_EQ(Text(Result), "own");
            }
}

TEST_F(PropertyRoutines, NumbersThatAreNoArrayIndexNameArrayProperties)
{
    // [10, 11] with the properties "1.5", "-1", "4294967295" and "4294967296".
    Value array;
    ASSERT_TRUE(Vm().MakeArray(array));
    auto* object = static_cast<Object*>(array.GetObject());
    ASSERT_TRUE(Vm().PushToArray(*object, Int(10)));
    ASSERT_TRUE(Vm().PushToArray(*object, Int(11)));
    // Each property holds its own name as its value, so the text of the result tells which one was
    // found.
    for (const char* name : {"1.5", "-1", "4294967295", "4294967296"})
        ASSERT_TRUE(object->SetProperty(M->Name(name), M->StrValue(name)));
    // Unlike the vector kinds above, an array does not wrap or cut: -1 and 1.5 are looked up as
    // names. The largest array index is 4294967294, so 4294967295 is a name too. A null Expected
    // means an element is read.
    const struct
    {
        Value Index;
        const char* Expected;
    } cases[] = {{Int(1), nullptr},
                 {Number(1), nullptr},
                 {Number(1.5), "1.5"},
                 {Int(-1), "-1"},
                 {Number(-1), "-1"},
                 {LsTest::UInt(4294967295u), "4294967295"},
                 {Number(4294967296.0), "4294967296"},
                 {Number(2), nullptr}};
    for (const char* code : {"getlocal1\ngetlocal2\ngetproperty $L\nreturnvalue",
                             "getlocal1\ngetlocal2\ngetindexed\nreturnvalue"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(code) + " " + (c.Expected ? c.Expected : "element"));
            ASSERT_EQ(Run(code, array, c.Index), 0);
            if (c.Expected)
                EXPECT_EQ(Text(Result), c.Expected);
            else if (c.Index.GetKind() == Value::kNumber && c.Index.AsNumber() == 2)
                EXPECT_TRUE(Result.IsUndefined());
            else
                EXPECT_EQ(Result.AsInt(), 11);
        }
}

TEST_F(PropertyRoutines, ClassesWithTheirOwnOperationsAnswerByKind)
{
    // "hello" is a fixed method of the recorder; "zz" exists nowhere.
    const struct
    {
        int32_t Kind;
        const char* Log;
    } cases[] = {
        {Traits::Kind_Object, ""},
        {Traits::Kind_ByteArray, "get:zz;"},
        {Traits::Kind_VectorInt, "get:zz;"},
        {Traits::Kind_Vector, "get:zz;"},
        {Traits::Kind_Proxy, "get:zz;"},
        {Traits::Kind_Dictionary, "get:hello;get:zz;"},
        {Traits::Kind_XML, "get:hello;get:zz;"},
        {Traits::Kind_XMLList, "get:hello;get:zz;"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Kind);
        const Value recorder = Recorder(c.Kind);
        // The first result is popped, as the log alone tells how "hello" was answered; Result is
        // that of "zz".
        ASSERT_EQ(Run("getlocal1\ngetproperty $hello\npop\ngetlocal1\npushstring \"zz\"\ngetproperty "
                      "$L\nreturnvalue",
                      recorder),
                  0);
        EXPECT_EQ(Log(recorder).Log, c.Log);
        // An empty log means that nobody answered "zz", hence undefined.
        EXPECT_EQ(Result.IsUndefined(), !*c.Log);
    }
}

TEST_F(PropertyRoutines, FailedStoreReleasesObjectAndValue)
{
    SPtr<Object> value = Vm().MakeObject();
    const uint32_t before = value->GetRefCount();
    for (const Value& receiver : {Null(), Value()})
    {
        // The temporary argument is gone at the end of this statement, so a higher count below
        // would be a reference the failed store kept.
        Run("getlocal1\ngetlocal2\nsetproperty $v\nreturnvoid", receiver,
            Value::ConstructObject(value.GetPtr()));
        const PendingError e = TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "TypeError");
        // The two empty receivers raise different errors: 1010 for undefined, 1009 for null.
        EXPECT_EQ(e.Id, receiver.IsUndefined() ? 1010 : 1009);
        EXPECT_EQ(value->GetRefCount(), before);
    }
}

TEST_F(PropertyRoutines, DeleteSparesSealedObjectsAndInitWritesConsts)
{
    SPtr<Object> dynamic = Vm().MakeObject();
    const Value d = Value::ConstructObject(dynamic.GetPtr());
    Set(d, "v", Int(1));
    // The run ends normally: refusing to delete a fixed slot is a false result, not an error.
    ASSERT_EQ(Run("getlocal1\ndeleteproperty $v\nreturnvalue", New(ClassA)), 0);
    EXPECT_FALSE(Result.AsBool()) << "sealed";
    ASSERT_EQ(Run("getlocal1\ndeleteproperty $v\nreturnvalue", d), 0);
    EXPECT_TRUE(Result.AsBool());
    EXPECT_EQ(dynamic->GetDynamicTable().GetCount(), 0u);

    const Value a = New(ClassA);
    Run("getlocal1\npushint 7\nsetproperty $k\nreturnvoid", a);
    // Takes the error of the refused store before the next run, which must end without one.
    EXPECT_EQ(TakePendingError(Vm()).Id, 1074);
    ASSERT_EQ(Run("getlocal1\npushint 7\ninitproperty $k\ngetlocal1\ngetproperty $k\nreturnvalue", a), 0);
    EXPECT_EQ(Result.AsInt(), 7);
    // The depth has to be back at zero once initproperty is done.
    EXPECT_EQ(Vm().GetInitPropertyDepth(), 0u);
}

TEST_F(PropertyRoutines, SlotsBySlotNumberAndByIndex)
{
    const Value a = New(ClassA);
    int64_t index = -1;
    ASSERT_NE(Vm().FindFixedProperty(TraitsOf(ClassA), M->Name("v"), index, nullptr), nullptr);
    // The operand counts from one while the index found counts from zero, so index 0 is written as
    // 1.
    const std::string ref = std::to_string(index + 1);
    // The 4 stored by slot number is read both ways and added: 8 shows that both operands reach
    // the same slot.
    ASSERT_EQ(Run("getlocal1\npushint 4\nsetslot 1\ngetlocal1\ngetslot 1\ngetlocal1\ngetslotindex " + ref +
                      "\nadd_int\nreturnvalue",
                  a),
              0);
    EXPECT_EQ(Result.AsInt(), 8);
    ASSERT_EQ(
        Run("getlocal1\npushint 9\nsetslotindex " + ref + "\ngetlocal1\ngetproperty $v\nreturnvalue", a), 0);
    EXPECT_EQ(Result.AsInt(), 9);
    ASSERT_EQ(Run("pushint 3\nsetglobalslot " + std::to_string(CountSlot) + "\ngetglobalslot " +
                  std::to_string(CountSlot) + "\nreturnvalue"),
              0);
    EXPECT_EQ(Result.AsInt(), 3);
}

TEST_F(PropertyRoutines, ErrorTable)
{
    const Value a = New(ClassA), b = New(ClassB);
    // Declared ahead of the loop so that it outlives each run that has it set.
    EnabledXML xml(Vm());
    // Undefined gives 1010 with getproperty but 1009 with getindexed. The last two fields default
    // to false, so a row names them only where it needs a frame without a global or XML support.
    const struct
    {
        const char* Code;
        Value A1;
        const char* Class;
        int32_t Id;
        bool NoGlobal = false;
        bool Xml = false;
    } cases[] = {
        {"getlocal1\ngetproperty $v\nreturnvalue", Null(), "TypeError", 1009},
        {"getlocal1\ngetproperty $v\nreturnvalue", Value(), "TypeError", 1010},
        {"getlocal1\npushint 1\nsetproperty $v\nreturnvoid", Null(), "TypeError", 1009},
        {"getlocal1\npushint 1\nsetproperty $missing\nreturnvoid", a, "ReferenceError", 1056},
        {"getlocal1\ndeleteproperty $v\nreturnvalue", Str("s"), "ReferenceError", 1120},
        {"getlocal1\ndeleteproperty $v\nreturnvalue", Value(), "TypeError", 1010},
        {"getlocal1\ngetsuper $missing\nreturnvalue", b, "ReferenceError", 1035},
        {"getlocal1\npushint 1\nsetsuper $missing\nreturnvoid", b, "ReferenceError", 1035},
        {"getlocal1\npushint 0\ngetindexed\nreturnvalue", Value(), "TypeError", 1009},
        {"getlocal1\npushnull\ngetproperty $RT\nreturnvalue", a, "TypeError", 1009},
        // A multiname index past the pool.
        {"getlocal1\ngetproperty 99999\nreturnvalue", a, "VerifyError", 1032},
        // Slot numbers past the receiver's slots: the code was made for another class.
        {"getlocal1\ngetslot 99\nreturnvalue", a, "VerifyError", 1026},
        {"getlocal1\npushint 1\nsetslot 99\nreturnvoid", a, "VerifyError", 1026},
        {"getlocal1\ngetslotindex 999\nreturnvalue", a, "VerifyError", 1026},
        {"getlocal1\ngetslot 1\nreturnvalue", Null(), "TypeError", 1009},
        // A frame without a global object.
        {"getglobalslot 1\nreturnvalue", Value(), "TypeError", 1009, true},
        {"pushint 1\nsetglobalslot 1\nreturnvoid", Value(), "TypeError", 1009, true},
        {"getlocal1\ngetdescendants $v\nreturnvalue", a, "VerifyError", 1001},
        {"getlocal1\ngetdescendants $v\nreturnvalue", Int(1), "TypeError", 1016, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Code);
        // Set anew for each row, so support switched on for one does not carry over to the next.
        Vm().SetXMLSupport(c.Xml ? &xml : nullptr);
        // ClassB goes along for every row, though it is the super instructions that need a class
        // to start from.
        Run(c.Code, c.A1, Value(), &TraitsOf(ClassB), c.NoGlobal);
        const PendingError e = TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, c.Class);
        EXPECT_EQ(e.Id, c.Id);
    }
    // The VM still holds a plain pointer, and xml ends with this test.
    Vm().SetXMLSupport(nullptr);
}

TEST_F(PropertyRoutines, SuperReadsTheBaseAndDescendantsFillANewList)
{
    const Value b = New(ClassB);
    Set(b, "v", Int(6));
    // The class passed says where the search begins: at the base of ClassB, which reaches the same
    // slot that was set to 6.
    ASSERT_EQ(Run("getlocal1\ngetsuper $v\nreturnvalue", b, Value(), &TraitsOf(ClassB)), 0);
    EXPECT_EQ(Result.AsInt(), 6);

    EnabledXML xml(Vm());
    Vm().SetXMLSupport(&xml);
    const Value recorder = Recorder(Traits::Kind_XML);
    ASSERT_EQ(Run("getlocal1\ngetdescendants $v\nreturnvalue", recorder), 0);
    // The recorder was asked once, for descendants by that name.
    EXPECT_EQ(Log(recorder).Log, "descendants:v;");
    // Both halves are needed, since a value of the object kind can still hold a null pointer.
    EXPECT_TRUE(Result.IsObject() && Result.GetObject());
    Vm().SetXMLSupport(nullptr);
}

} // namespace

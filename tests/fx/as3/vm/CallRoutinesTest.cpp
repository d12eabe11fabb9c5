/*
 * Assembles short pieces of bytecode, runs them in the interpreter and checks what the call and
 * construct instructions do: the error they raise, the order of their arguments, the this they
 * pass and where their result ends up. RunFree does the common path, turning "$" names into
 * multiname indexes, replacing the body of Free(0) and running it with two arguments. The callees
 * are mostly native thunks that record what they were given, so a test reads Got for the callee's
 * side and Result or the pending error for the caller's. Errors are taken off the VM before the
 * next piece of code runs.
 */
#include "RecordingFixture.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"

#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

using LsTest::Bool;
using LsTest::Int;
using LsTest::Number;
using LsTest::Received;
using LsTest::Record;
using LsTest::Seen;
using LsTest::UInt;

// Accepts any number of arguments and passes them on uncoerced, so a recorded argument is exactly
// what the bytecode pushed. It lives as long as the program, which the values that store its
// address depend on.
const ThunkInfo RecordThunk = {
    &Record, nullptr, "record", nullptr, ThunkFlags(0, 0, ThunkInfo::NoMaxArgs, true), nullptr};

// A getter answering the record function.
void GetRecord(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    // A thunk value is no more than its kind and the address of a constant description, so there
    // is no reference to add.
    result.SetFlags(Value::kThunk);
    result.GetPayload().W0.pThunk = &RecordThunk;
}
const ThunkInfo GetRecordThunk = {&GetRecord, nullptr, "getRecord", nullptr, ThunkFlags(0, 0, 0), nullptr};

// A getter of a global object that constructprop must not run.
void CountGetter(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*)
{
    // Uses the call count that ErrorTable expects to be 0 at its end, so a run of this getter
    // would fail that test.
    ++Seen->Calls;
}
// Carries the name f1 so that "constructprop $F1" finds it on the global object.
const ThunkInfo GlobalGetter = {
    &CountGetter, nullptr, "f1", nullptr, ThunkFlags(ThunkInfo::Accessor_Getter, 0, 0), nullptr};

// An object of the root protocol alone: its Construct is the base one, which makes nothing.
class PlainObject final : public Object
{
public:
    using Object::Object;
};

class CallRoutines : public LsTest::RecordingFixture
{
protected:
    // The multiname index of a public name of the fixture's file.
    uint32_t NameIndex(const char* name)
    {
        const auto& names = File->GetAbcFile().ConstPool.Multinames;
        // Entry 0 of a multiname pool is reserved and names nothing, so the search begins at 1.
        // Only the name is compared, not the namespace, and the first match wins.
        for (uint32_t i = 1; i < names.GetSize(); ++i)
            if (std::string(File->GetInternedString(uint32_t(names[i].Name)).ToCStr()) == name) return i;
        // ADD_FAILURE marks the test as failed without leaving it, so a return value is still
        // needed; 0 is the index that no real name has.
        ADD_FAILURE() << "no multiname " << name;
        return 0;
    }
    // Replaces each "$name" of the file's names (and $NOSUCH) by its multiname index.
    std::string Expand(std::string text)
    {
        const std::vector<std::pair<std::string, uint32_t>> names = {{"$NOSUCH", UnknownName},
                                                                     {"$F0", NameIndex("f0")},
                                                                     {"$F1", NameIndex("f1")},
                                                                     {"$F2", NameIndex("f2")},
                                                                     {"$F3", NameIndex("f3")}};
        // Replaces every occurrence of each name in turn. It ends because a decimal number
        // contains no "$", and the order does not matter because no name is the beginning of
        // another. If f2 had index 7, "constructprop $F2 0" would become "constructprop 7 0".
        for (const auto& [name, value] : names)
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), std::to_string(value));
        return text;
    }
    static Value RecordValue()
    {
        Value f;
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &RecordThunk;
        return f;
    }
    Value Dynamic() { return M->New(*M->Make(LsTest::Stub::DynamicThing)); }
    void SetDynamic(const Value& object, const char* name, const Value& v)
    {
        // The cast is unchecked, so object has to hold an AS3 object and no primitive or null.
        static_cast<Object*>(object.GetObject())->AddDynamicValue(M->Str(name), v, 0);
    }
    // Runs text as Free(0) with the two arguments.
    void RunFree(const std::string& text, const Value& a = Value(), const Value& b = Value())
    {
        // The old body of Free(0) is replaced on each call, so one test can run many pieces of
        // code. In the text, local 0 is Instance, local 1 is a and local 2 is b.
        Fill(Free(0), Expand(text));
        Run(Free(0), {a, b});
    }
};

TEST_F(CallRoutines, ErrorTable)
{
    Value nullObject;
    nullObject.SetNull();
    const Value sealed = M->New(*M->Make(LsTest::Stub::SealedThing));
    auto* thing = static_cast<Object*>(Instance.GetObject());
    Value thunkClosure;
    thunkClosure.SetFlags(Value::kThunkClosure);
    thunkClosure.GetPayload().W0.pThunk = &RecordThunk;
    thunkClosure.GetPayload().W1.pObject = thing;
    // The hand-filled payload has taken no reference yet; this is the closure's own.
    thing->AddRef();
    Value vtClosure;
    ThingTraits->GetVTable().GetMethodClosure(vtClosure, int32_t(VIndex(1)), thing, false);
    Value vtIndex;
    vtIndex.SetFlags(Value::kVTableInd);
    vtIndex.GetPayload().W0.Bits = VIndex(1);
    vtIndex.GetPayload().W1.pTraits = ThingTraits;
    // One object serves three constructprop rows: f2 is null (1009), f3 is an int that cannot
    // construct (1065), and a name it does not have at all gives 1069.
    const Value props = Dynamic();
    SetDynamic(props, "f2", nullObject);
    SetDynamic(props, "f3", Int(5));
    Object& global = File->GetScript(0);
    ASSERT_TRUE(global.GetTraits().AddThunk(nullptr, GlobalGetter));

    struct Case
    {
        const char* Code;
        Value Local1;
        int Id;
        const char* ErrorClass;
    };
    // For call, the function is pushed first and the receiver after it. The same mistake can give
    // different errors by form: constructing an int raises 1115 through construct but 1065 through
    // constructprop, and a missing name is 1069 on a sealed object but 1006 on a dynamic one.
    // Methods, bound or found by name, refuse construction with 1064. The index 99999 lies outside
    // the file's names, which makes it a VerifyError.
    const Case cases[] = {
        // The receiver is checked before the function (here an int) is looked at.
        {"getlocal1\npushnull\ncall 0", Int(5), 1009, "TypeError"},
        {"getlocal1\npushundefined\ncall 0", Int(5), 1010, "TypeError"},
        {"pushnull\ngetlocal0\ncall 0", Value(), 1006, "TypeError"},
        {"getlocal1\ncallproperty $NOSUCH 0", sealed, 1069, "ReferenceError"},
        {"getlocal1\ncallproperty $NOSUCH 0", Dynamic(), 1006, "TypeError"},
        {"pushdouble 1.5\ncallproplex $NOSUCH 0", Value(), 1006, "TypeError"},
        {"pushnull\npushbyte 1\ncallproperty $F0 1", Value(), 1009, "TypeError"},
        {"pushundefined\ncallpropvoid $F0 0", Value(), 1010, "TypeError"},
        {"getlocal0\ncallsuper $NOSUCH 0", Value(), 1070, "ReferenceError"},
        {"getlocal0\ncallsupervoid $NOSUCH 0", Value(), 1070, "ReferenceError"},
        {"pushbyte 1\nconstruct 0", Value(), 1115, "TypeError"},
        {"getlocal1\nconstruct 0", thunkClosure, 1065, "ReferenceError"},
        {"getlocal1\nconstruct 0", vtClosure, 1064, "TypeError"},
        {"pushnull\nconstruct_flag 0", Value(), 1009, "TypeError"},
        {"getlocal1\nconstructprop $NOSUCH 0", props, 1069, "ReferenceError"},
        {"getlocal1\nconstructprop $F2 0", props, 1009, "TypeError"},
        {"getlocal1\nconstructprop $F3 0", props, 1065, "ReferenceError"},
        {"getlocal1\nconstructprop $F0 0", vtIndex, 1064, "TypeError"},
        {"pushundefined\nconstructsuper 0", Value(), 1010, "TypeError"},
        {"getlocal1\nconstructprop $F1 0", Value::ConstructObject(&global), 1034, "TypeError"},
        {"getlocal1\ncallproperty 99999 0", props, 1032, "VerifyError"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        // returnvalue can follow the forms that push nothing too, because each row raises its
        // error before that instruction is reached.
        RunFree(std::string(c.Code) + "\nreturnvalue", c.Local1);
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Id, c.Id);
        EXPECT_EQ(e.ClassName, c.ErrorClass);
    }
    EXPECT_EQ(Got.Calls, 0);
}

TEST_F(CallRoutines, SuperVirtualCallsWithoutABaseRaise1035)
{
    // A method of Object's own traits has no base class.
    Traits& objectTraits = Vm().GetClassTraitsObject().GetInstanceTraits();
    for (const char* code : {"getlocal0\ncallsuper_vt 0 0 0", "getlocal0\ncallsupergetter_vt 0 0"})
    {
        SCOPED_TRACE(code);
        Fill(Free(0), std::string(code) + "\nreturnvalue");
        std::vector<Value> args = {Value(), Value()};
        // The frame is added by hand because it must be given Object's traits as the ones the
        // method belongs to. The super instructions start from those traits, and Instance, whose
        // class does have a base, is still the this.
        ASSERT_TRUE(Vm().AddFrame(Value(), *File, int32_t(Free(0)), &Result, &File->GetScript(0), nullptr, 0,
                                  &objectTraits, Instance, 2, args.data(), true));
        (void)Vm().InterpretLoop(1);
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Id, 1035);
        EXPECT_EQ(e.ClassName, "ReferenceError");
    }
}

TEST_F(CallRoutines, NineAndAHundredArgumentsArriveInOrder)
{
    for (const int count : {9, 100})
    {
        SCOPED_TRACE(count);
        // The function, the receiver and the arguments need count + 2 places, so count + 4 leaves
        // room to spare: 13 places for the 11 that nine arguments take.
        std::string code = ".maxstack " + std::to_string(count + 4) + "\ngetlocal1\ngetlocal0\n";
        // Each argument is its own position, so a swapped or lost one shows in the comparison
        // below. The largest, 99, still fits the signed byte of pushbyte.
        for (int i = 0; i < count; ++i)
            code += "pushbyte " + std::to_string(i) + "\n";
        code += "call " + std::to_string(count) + "\nreturnvalue";
        RunFree(code, RecordValue());
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(Result.AsInt(), count); // the result replaced the function
        ASSERT_EQ(Got.Args.size(), size_t(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(Got.Args[i].AsInt(), i);
        EXPECT_EQ(Got.Self.GetObject(), Instance.GetObject());
    }
}

TEST_F(CallRoutines, PropertyCallFormsPlaceTheResultAndThisAsTheirFormSays)
{
    const Value o = Dynamic();
    SetDynamic(o, "f0", RecordValue());
    // All three forms look f0 up on the receiver, but callproplex does not hand that receiver on
    // as this. A Returned of 1 is Record's answer, the number of arguments it got.
    struct Case
    {
        const char* Op;
        int Returned; // what returnvalue finds on top
        bool SelfIsO; // else undefined
    };
    // pushbyte 9 sits below the receiver: callpropvoid leaves it on top, the others their result.
    for (const Case& c :
         {Case{"callproperty", 1, true}, Case{"callproplex", 1, false}, Case{"callpropvoid", 9, true}})
    {
        SCOPED_TRACE(c.Op);
        Got = Received();
        RunFree(std::string("pushbyte 9\ngetlocal1\npushbyte 4\n") + c.Op + " $F0 1\nreturnvalue", o);
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(Result.AsInt(), c.Returned);
        ASSERT_EQ(Got.Args.size(), 1u);
        EXPECT_EQ(Got.Args[0].AsInt(), 4);
        if (c.SelfIsO)
            EXPECT_EQ(Got.Self.GetObject(), o.GetObject());
        else
            EXPECT_TRUE(Got.Self.IsUndefined());
    }
}

TEST_F(CallRoutines, CallPropertyOnANumberFindsItsPrototypesMethod)
{
    // A number has no properties of its own, so the name can only be found on the prototype of its
    // class. The this that arrives must still be the number 1.5, neither the prototype nor an
    // object wrapped around it.
    Vm().GetNumberClass()->GetPrototype().AddDynamicValue(M->Str("f0"), RecordValue(), 0);
    RunFree("pushdouble 1.5\npushbyte 2\ncallproperty $F0 1\nreturnvalue");
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.AsInt(), 1);
    ASSERT_EQ(Got.Self.GetKind(), Value::kNumber);
    EXPECT_EQ(Got.Self.AsNumber(), 1.5);
}

TEST_F(CallRoutines, CallGetterResultCallsWhatTheGetterGives)
{
    const uint32_t getter = AddThunk(GetRecordThunk);
    // The getter itself takes no arguments, so the 3 has to stay on the stack while it runs and go
    // to the function it answers. Both are called on the same receiver.
    RunFree("getlocal0\npushbyte 3\ncallgetter_vt " + std::to_string(getter) + " 1\nreturnvalue");
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.AsInt(), 1);
    ASSERT_EQ(Got.Args.size(), 1u);
    EXPECT_EQ(Got.Args[0].AsInt(), 3);
    EXPECT_EQ(Got.Self.GetObject(), Instance.GetObject());
}

TEST_F(CallRoutines, ConstructByKindOfTheConstructedValue)
{
    ClassTraits* sealed = M->Make(LsTest::Stub::SealedThing);
    Value sealedClass;
    sealedClass.SetObject(sealed->GetClass());
    const Value o = Dynamic();
    SetDynamic(o, "f1", sealedClass);
    Value plain;
    // PickObject takes over the reference that the new object starts with, so no Release follows.
    plain.PickObject(new PlainObject(Vm().GetClassTraitsObject().GetInstanceTraits()));
    struct Case
    {
        const char* Code;
        Value Local1;
        bool MakesSealed; // else undefined
    };
    const Case cases[] = {
        {"getlocal1\nconstruct 0", plain, false},
        {"getlocal1\nconstruct 0", sealedClass, true},
        {"getlocal1\nconstruct_flag 0", sealedClass, true},
        {"getlocal1\nconstructprop $F1 0", o, true},
    };
    for (const Case& c : cases)
    {
        // The first two rows run the same text on different values, so the suffix is what tells
        // them apart in a failure message.
        SCOPED_TRACE(std::string(c.Code) + (c.MakesSealed ? " sealed" : " plain"));
        RunFree(std::string(c.Code) + "\nreturnvalue", c.Local1);
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        ASSERT_FALSE(e.Pending) << e.ClassName << " " << e.Id;
        // A construction that makes nothing is not an error here: the plain object leaves
        // undefined as the result and no exception pending.
        if (c.MakesSealed)
        {
            ASSERT_TRUE(Result.IsObject() && Result.GetObject());
            EXPECT_EQ(&static_cast<Object*>(Result.GetObject())->GetTraits(), &sealed->GetInstanceTraits());
        }
        else
            EXPECT_TRUE(Result.IsUndefined());
    }
}

TEST_F(CallRoutines, ProfileTypeMarksItsMethodAtTheSecondHitAndKeepsSixClasses)
{
    TypeProfileEntry* head = File->NewProfileEntry();
    ASSERT_NE(head, nullptr);
    LsTest::WordCodeAssembler w(Vm());
    // Gives the assembler the address of the first entry under the name P, which the text then
    // uses as an operand. The code is assembled directly and not through RunFree, which has no way
    // to bind a name to an address.
    w.Bind("P", head);
    ASSERT_TRUE(w.Fill(*File, Free(0), "profiletype $P 1\nreturnvoid")) << w.GetError();
    MethodBodyInfo& body = File->GetMethodBodyInfo(Free(0));
    const Value dynamic = Dynamic();
    // Eight values of seven classes: the two ints share one, and the dynamic object brings the
    // seventh, for which no entry is left.
    const Value fed[] = {Int(1), Int(2), UInt(3), Number(0.5), Str("s"), Bool(true), Instance, dynamic};
    for (size_t i = 0; i < std::size(fed); ++i)
    {
        SCOPED_TRACE(i);
        Run(Free(0), {fed[i], Value()});
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(body.NeedsTracing, i == 1 ? 1 : 0); // the second int
        // Cleared after each run, so that the check tells whether this very value set the mark and
        // not an earlier one.
        body.NeedsTracing = 0;
    }
    std::vector<Traits*> kept;
    for (TypeProfileEntry* e = head; e; e = e->pNext)
        kept.push_back(e->pTraits);
    // int, uint, Number, String, Boolean and the class of Instance fill the six entries. The first
    // belongs to int and has counted both ints.
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(head->Count, 2u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), &Vm().GetInstanceTraitsOfValue(dynamic)), 0);
}

} // namespace

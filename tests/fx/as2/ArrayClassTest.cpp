// The Array class as its row installs it: the thirteen methods over one table of receivers,
// arguments, results and receivers after the call, the sort constants, the constructor's forms,
// receivers that are not Arrays, a replaced "Array" constructor, and arguments past the count.
#include "fx/as2/ArrayClass.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "tests/fx/as2/support/NativeHarness.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Each test builds script values with short helpers, calls an Array method on them and compares
// text dumps of the result and of the receiver, so a method that changes the wrong array shows up
// as well as a wrong answer. Most calls go through the harness; where the exact stack or receiver
// matters, a test pushes arguments and builds the call itself. Dump keeps integers, numbers,
// strings, holes and undefined apart, and the expected strings rely on that. The environment, the
// log and the harness are shared within a test, so arguments pushed by hand must be dropped again.
constexpr uint32_t ErrorId = 0x34000;
// Compared whole against the log, so the line break at the end belongs to the text; the sort
// failure message further down has none.
const std::string BadThis = "Error: Null or invalid 'this' is used for a method of Array class.\n";

// Fixture whose helpers turn literals into script values and script values back into text. The
// value kind matters when writing a case: I(2) dumps as #2, N(2.0) as 2 and S("2") as '2'.
class ArrayClass : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        // Built from Env7 and TheLog, so the base SetUp has to run first.
        Harness = new NativeHarness(Env7, TheLog);
    }
    void TearDown() override
    {
        // Freed before the base tears down, while the environment and log it was given still
        // exist.
        delete Harness;
        ScriptFixture::TearDown();
    }

    // Elements as tests write them: Hole() for an empty slot.
    static Value Hole() { return Value::GetUnset(); }
    Value N(double d) { return Value(d); }
    Value I(int32_t i) { return Value(i); }
    Value S(const char* text) { return Value(Str(text)); }
    // Builds an array slot by slot. An Unset value becomes an absent slot, while a default Value()
    // is stored as a real undefined element; the two join alike but dump differently, as _ and
    // undefined.
    Value A(const std::vector<Value>& elements)
    {
        ArrayObject* array = Env7->CreateArray();
        for (const Value& e : elements)
            EXPECT_TRUE(e.GetKind() == ValueKind::Unset ? array->PushBackAbsent() : array->PushBack(e));
        Value v;
        v.SetObject(array);
        // The Value now holds its own reference, so the one from creation is given up and the
        // array lives as long as some Value refers to it.
        array->Release();
        return v;
    }
    // Builds a plain object from name and value pairs. Dump prints members in the order they are
    // visited, so expected strings such as {a:#9 b:'z'} depend on that order.
    Value O(const std::vector<std::pair<const char*, Value>>& members)
    {
        Object* o = nullptr;
        Value v = NewObject(&o);
        for (const auto& [name, value] : members)
            o->SetMemberDirect(Env7->GetNameContext(), Str(name), value, 0);
        return v;
    }
    // Integers #n, Numbers as their text, Strings quoted, arrays bracketed with _ for holes, other
    // objects with their own members.
    std::string Dump(const Value& v)
    {
        // Recursion has no depth limit here, so a value that contains itself must not be dumped;
        // the nesting test reads its text instead.
        switch (v.GetKind())
        {
        case ValueKind::Integer:
            return "#" + std::to_string(v.GetInteger());
        case ValueKind::String:
            return "'" + Text(Env7, v) + "'";
        case ValueKind::Object:
        {
            Object* o = v.GetObjectPtr();
            // A value can be of kind Object and still hold no object, as concat and slice return
            // when "Array" makes no array.
            if (!o) return "nothing";
            if (o->GetObjectType() == ObjectType_Array)
            {
                auto* a = static_cast<ArrayObject*>(o);
                std::string out = "[";
                for (uint64_t i = 0; i < a->GetSize(); ++i)
                {
                    if (i) out += ",";
                    // A null element pointer means a hole. A stored undefined has a pointer and
                    // goes through Dump to the default case.
                    out += a->GetElement(i) ? Dump(*a->GetElement(i)) : "_";
                }
                return out + "]";
            }
            // The visitor is called back once per member and needs the fixture pointer to dump
            // nested values through the same rules.
            struct Members final : MemberVisitor
            {
                ArrayClass* Test;
                std::string Out;
                void Visit(const ASString& name, const Value& value, uint8_t) override
                {
                    Out += (Out.empty() ? "" : " ") + std::string(name.ToCStr()) + ":" + Test->Dump(value);
                }
            } members;
            members.Test = this;
            o->VisitMembers(Env7->GetNameContext(), &members, 0, nullptr);
            return "{" + members.Out + "}";
        }
        default:
            return Text(Env7, v);
        }
    }

    NativeHarness* Harness = nullptr;
};

// Runs each row as one method call on a fresh receiver, then checks three things: the result, the
// receiver afterwards and the logged errors.
TEST_F(ArrayClass, MethodsAtTheirEdges)
{
    // Neither function gives a consistent order. With 0.9 the sort must finish silently, with -1
    // it must report a failure, and in both cases the ten elements must survive in some order.
    const Value always09 = Fn([](CallRecord& call) { call.pResult->SetNumber(0.9); });
    const Value alwaysMinus1 = Fn([](CallRecord& call) { call.pResult->SetInt(-1); });
    // Holds 0 to 9 once each, so sorting whatever is left afterwards must give exactly that run; a
    // lost or doubled element would show.
    const std::vector<Value> ten = {I(5), I(3), I(8), I(0), I(9), I(1), I(7), I(2), I(6), I(4)};
    const std::string sortFailed = "Array.sort - sorting failed, check your sort functor";
    // Errors defaults to an empty list, so a row that leaves it out demands a call that logs
    // nothing.
    struct Case
    {
        std::vector<Value> Receiver;
        const char* Method;
        std::vector<Value> Args;
        std::string Result; // "this" for the receiver itself
        std::string After;  // the receiver after the call; "" for a permutation of ten checked below
        std::vector<std::string> Errors = {};
    };
    // Positions are truncated, counted from the end when negative, then clamped. On three
    // elements, splice(-1, 1) starts at 3 - 1 = 2 and removes #3; slice(-10, 100) becomes 0 to 3;
    // slice(1.9, NaN) becomes 1 to 0 and is empty. splice(1, 2147483647) must cut the count to the
    // two elements left, since adding 1 to it would overflow 32 bits. A missing argument differs
    // from undefined: join() uses a comma, join(undefined) uses the word. A unique sort that meets
    // equal elements returns #0 and leaves the order alone.
    const Case cases[] = {
        {{I(3), I(1), I(2)}, "sort", {}, "this", "[#1,#2,#3]"},
        {{I(10), I(9), I(1)}, "sort", {}, "this", "[#1,#10,#9]"},
        {{I(10), I(9), I(1)}, "sort", {I(16)}, "this", "[#1,#9,#10]"},
        // Pairs with x compare as texts; a leading space is not numeric; 1e3 is 1000.
        {{S("x"), S("10"), S("9")}, "sort", {I(16)}, "this", "['9','10','x']"},
        {{S(" 5"), S("40"), S("1e3")}, "sort", {I(16)}, "this", "[' 5','40','1e3']"},
        // A hole sorts as "undefined" and stays a hole.
        {{S("v"), Hole(), S("a")}, "sort", {}, "this", "['a',_,'v']"},
        {{I(2), I(1), I(2)}, "sort", {I(4)}, "#0", "[#2,#1,#2]"},
        {{I(2), I(1), I(3)}, "sort", {I(4)}, "this", "[#1,#2,#3]"},
        {{I(3), I(1), I(2)}, "sort", {I(8)}, "[#1,#2,#3]", "[#3,#1,#2]"},
        {{S("b"), S("A"), S("c")}, "sort", {I(2 | 1)}, "this", "['c','b','A']"},
        {ten, "sort", {always09}, "this", ""},
        {ten, "sort", {alwaysMinus1}, "this", "", {sortFailed}},
        {{O({{"x", I(3)}}), O({{"x", I(1)}}), O({{"x", I(2)}})},
         "sortOn",
         {S("x")},
         "this",
         "[{x:#1},{x:#2},{x:#3}]"},
        // A field that is not an object's compares equal: the insertion sort leaves 7 in place.
        {{O({{"x", I(2)}}), I(7), O({{"x", I(1)}})}, "sortOn", {S("x")}, "this", "[{x:#2},#7,{x:#1}]"},
        {{O({{"a", I(10)}, {"b", S("y")}}), O({{"a", I(9)}, {"b", S("z")}}),
          O({{"a", I(10)}, {"b", S("x")}})},
         "sortOn",
         {A({S("a"), S("b")}), A({I(16), I(0)})},
         "this",
         "[{a:#9 b:'z'},{a:#10 b:'x'},{a:#10 b:'y'}]"},
        // UNIQUESORT through an options array is ignored.
        {{O({{"a", I(1)}}), O({{"a", I(1)}})}, "sortOn", {S("a"), A({I(4)})}, "this", "[{a:#1},{a:#1}]"},
        {{O({{"a", I(1)}}), O({{"a", I(1)}})}, "sortOn", {S("a"), I(4)}, "#0", "[{a:#1},{a:#1}]"},
        {{I(1)}, "sortOn", {}, "undefined", "[#1]"},
        {{I(1), I(2)}, "join", {}, "'1,2'", "[#1,#2]"},
        {{I(1), I(2)}, "join", {Value()}, "'1undefined2'", "[#1,#2]"},
        {{I(1), Hole(), I(3)}, "join", {S("-")}, "'1-undefined-3'", "[#1,_,#3]"},
        {{}, "join", {}, "''", "[]"},
        {{I(1), N(2.5), S("x")}, "toString", {}, "'1,2.5,x'", "[#1,2.5,'x']"},
        {{I(1), Hole()}, "valueOf", {}, "'1,undefined'", "[#1,_]"},
        {{I(1), I(2), I(3), I(4), I(5)}, "slice", {I(-2)}, "[#4,#5]", "[#1,#2,#3,#4,#5]"},
        {{I(1), I(2), I(3), I(4), I(5)}, "slice", {I(3), I(1)}, "[]", "[#1,#2,#3,#4,#5]"},
        {{I(1), Hole(), I(3)}, "slice", {I(-10), I(100)}, "[#1,_,#3]", "[#1,_,#3]"},
        {{I(1), I(2), I(3)}, "slice", {N(1.9), N(std::nan(""))}, "[]", "[#1,#2,#3]"},
        {{I(1), I(2), I(3)}, "splice", {I(1)}, "[#2,#3]", "[#1]"},
        {{I(1), I(2), I(3)}, "splice", {I(-1), I(1)}, "[#3]", "[#1,#2]"},
        {{I(1), I(2), I(3)}, "splice", {I(2), I(0), S("a"), S("b")}, "[]", "[#1,#2,'a','b',#3]"},
        {{I(1), I(2), I(3)}, "splice", {I(1), I(2147483647)}, "[#2,#3]", "[#1]"},
        {{I(1), I(2), I(3)}, "splice", {}, "undefined", "[#1,#2,#3]"},
        {{I(1), Hole(), I(3)}, "splice", {I(0), I(-5), I(9)}, "[]", "[#9,#1,_,#3]"},
        {{I(1), Hole(), I(3)}, "splice", {I(1), I(1), S("z")}, "[_]", "[#1,'z',#3]"},
        {{I(3)}, "unshift", {I(1), I(2)}, "#3", "[#1,#2,#3]"},
        {{I(3)}, "unshift", {}, "#1", "[#3]"},
        {{I(3)}, "push", {}, "#1", "[#3]"},
        {{I(3)}, "push", {Value(), S("x")}, "#3", "[#3,undefined,'x']"},
        {{}, "pop", {}, "undefined", "[]"},
        {{}, "shift", {}, "undefined", "[]"},
        {{I(1), Hole()}, "pop", {}, "undefined", "[#1]"},
        {{I(1), S("x")}, "pop", {}, "'x'", "[#1]"},
        {{S("x"), Hole(), I(2)}, "shift", {}, "'x'", "[_,#2]"},
        {{I(1), Hole(), I(3), I(4)}, "reverse", {}, "this", "[#4,#3,_,#1]"},
        {{}, "reverse", {}, "this", "[]"},
        {{I(0)}, "concat", {A({I(1), A({I(2), I(3)})}), I(4)}, "[#0,#1,[#2,#3],#4]", "[#0]"},
        {{Hole(), I(1)}, "concat", {A({I(2), Hole()})}, "[_,#1,#2,_]", "[_,#1]"},
    };
    for (const Case& c : cases)
    {
        // The slots are copied into a new array, so changes to the receiver do not reach the
        // table.
        const Value receiver = A(c.Receiver);
        // The dump is taken before the call, so a failure shows the receiver as it was given.
        SCOPED_TRACE(Dump(receiver) + "." + c.Method + " with " + std::to_string(c.Args.size()) +
                     " arguments");
        const Value result = Harness->CallMethodWith(receiver.GetObjectPtr(), c.Method, c.Args);
        // Compares identity, not contents: a sort that returned an equal copy would fail here.
        if (c.Result == "this")
            EXPECT_EQ(receiver.GetObjectPtr(), result.GetObjectPtr());
        else
            EXPECT_EQ(c.Result, Dump(result));
        if (!c.After.empty())
            EXPECT_EQ(c.After, Dump(receiver));
        else
        {
            // Reached for the two rows with an empty After. Each slot is read without a null
            // check, which relies on the receiver holding no holes.
            std::vector<int32_t> values;
            auto* a = static_cast<ArrayObject*>(receiver.GetObjectPtr());
            for (uint64_t i = 0; i < a->GetSize(); ++i)
                values.push_back(a->GetElement(i)->GetInteger());
            std::sort(values.begin(), values.end());
            EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), values);
        }
        // The row after the failing sort expects no errors, so Lines() has to give the messages of
        // the latest call alone.
        EXPECT_EQ(c.Errors, Harness->Lines());
    }
}

// Shows that sortOn with the copy option and slice make new arrays around the same element
// objects.
TEST_F(ArrayClass, ReturnedCopiesShareTheirObjects)
{
    const Value element = O({{"x", I(1)}});
    const Value receiver = A({element, O({{"x", I(0)}})});
    // Option 8 returns a sorted copy, so x:0 comes first in the result while the receiver keeps
    // x:1 first.
    const Value sorted = Harness->CallMethod(receiver.GetObjectPtr(), "sortOn", "x", I(8));
    const Value sliced = Harness->CallMethod(receiver.GetObjectPtr(), "slice");
    EXPECT_EQ("[{x:#0},{x:#1}]", Dump(sorted));
    EXPECT_EQ("[{x:#1},{x:#0}]", Dump(receiver));
    // Written through the original object, the 7 appears in both copies. The sorted one is not
    // reordered; its second entry merely reads 7 now.
    element.GetObjectPtr()->SetMemberDirect(Env7->GetNameContext(), Str("x"), I(7), 0);
    EXPECT_EQ("[{x:#0},{x:#7}]", Dump(sorted));
    EXPECT_EQ("[{x:#7},{x:#0}]", Dump(sliced));
}

// The array's second element is the array itself, so its text would never end without the limit.
// One message is expected for the whole call, not one per level.
TEST_F(ArrayClass, AnArrayHoldingItselfStopsAtTheNestingLimit)
{
    const Value self = A({I(1)});
    ASSERT_TRUE(static_cast<ArrayObject*>(self.GetObjectPtr())->PushBack(self));
    const Value text = Harness->CallMethod(self.GetObjectPtr(), "toString");
    EXPECT_EQ(std::vector<std::string>{"256 levels of recursion is reached\n"}, Harness->Lines());
    // Every level but the innermost adds "1,"; the innermost gives the empty text.
    const std::string got = Text(Env7, text);
    // Without this check an empty text would pass, because the loop below would have nothing to
    // look at.
    ASSERT_FALSE(got.empty());
    // The text reads 1,1,1, and so on: even positions hold the digit, odd ones the comma.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(i % 2 ? ',' : '1', got[i]) << i;
    EXPECT_EQ(got, Text(Env7, Harness->CallMethod(self.GetObjectPtr(), "valueOf")));
    // Drops the element that refers back to the array; otherwise its own reference would keep it
    // alive.
    ASSERT_TRUE(static_cast<ArrayObject*>(self.GetObjectPtr())->Resize(0));
}

// Calls the constructor as a script's "new" would and checks contents and prototype of what it
// makes.
TEST_F(ArrayClass, ConstructorGivesHolesForOneNumberAndElementsOtherwise)
{
    const FunctionBinding constructor = Env7->GetBuiltinConstructor(Builtin_Array);
    ASSERT_FALSE(constructor.IsNull());
    struct Case
    {
        std::vector<Value> Args;
        const char* Made;
    };
    // A single number is a length only if it is whole, not negative and within the element limit,
    // whether stored as an integer or a double. 2^27 is 134217728, so 134217729 is one too many
    // and becomes the sole element. The string '3' is not converted, and a second argument, even
    // undefined, turns the first into an element.
    const Case cases[] = {
        {{}, "[]"},
        {{I(3)}, "[_,_,_]"},
        {{N(2.0)}, "[_,_]"},
        {{N(0.0)}, "[]"},
        {{N(-0.0)}, "[]"},
        {{N(2.5)}, "[2.5]"},
        {{I(-1)}, "[#-1]"},
        {{N(std::nan(""))}, "[NaN]"},
        {{N(134217729.0)}, "[134217729]"}, // past 2^27 elements
        {{N(1e300)}, "[1e+300]"},
        {{S("3")}, "['3']"},
        {{I(1), I(2)}, "[#1,#2]"},
        {{I(3), Value()}, "[#3,undefined]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Made);
        // Pushed last to first, so the first argument ends on top, at the index handed to
        // CreateObject: for {1, 2}, 2 is pushed and then 1.
        for (size_t i = c.Args.size(); i > 0; --i)
            Env7->Push(c.Args[i - 1]);
        Object* made =
            Env7->CreateObject(constructor, unsigned(c.Args.size()), Env7->GetStack().GetTopIndex());
        // The constructor leaves its arguments on the stack; the caller removes them.
        Env7->Drop(unsigned(c.Args.size()));
        ASSERT_NE(nullptr, made);
        Value held;
        // Takes a reference before the creation reference is released, so the object stays alive
        // for the checks that follow.
        held.SetObject(made);
        made->Release();
        EXPECT_EQ(c.Made, Dump(held));
        EXPECT_EQ(Globals->GetPrototype(Builtin_Array), made->GetPrototype());
    }
    // Called on something that is not an Array it does nothing.
    const Value plain = NewObject();
    // Runs the constructor routine directly on an existing plain object, which must gain neither
    // elements nor members.
    Harness->CallRoutine(ArrayClassRow.Constructor, plain.ToMemberInterface(Env7), {I(2)});
    EXPECT_EQ("{}", Dump(plain));
}

TEST_F(ArrayClass, SortConstantsOnTheClassObject)
{
    const FunctionBinding constructor = Env7->GetBuiltinConstructor(Builtin_Array);
    ASSERT_FALSE(constructor.IsNull());
    // The same numbers the tables in this file pass as raw options, so changing one here means
    // changing those rows too.
    const std::pair<const char*, int32_t> constants[] = {
        {"CASEINSENSITIVE", 1}, {"DESCENDING", 2},         {"LOCALE", 1024},
        {"NUMERIC", 16},        {"RETURNINDEXEDARRAY", 8}, {"UNIQUESORT", 4},
    };
    for (const auto& [name, bits] : constants)
    {
        Member m;
        ASSERT_TRUE(constructor.GetFunction()->FindMember(Env7->GetNameContext(), Str(name), &m)) << name;
        EXPECT_EQ(ValueKind::Integer, m.GetKind()) << name;
        EXPECT_EQ(bits, m.GetInteger()) << name;
        // Tests just this bit, whereas the methods below must carry this flag and no other.
        EXPECT_TRUE(m.GetMemberFlags() & Member::Flag_DontEnum) << name;
    }
    Object* prototype = Globals->GetPrototype(Builtin_Array);
    // The method table ends at an entry with a null name.
    for (const FunctionTableEntry* e = ArrayMethods; e->Name; ++e)
    {
        Member m;
        ASSERT_TRUE(prototype->FindMember(Env7->GetNameContext(), Str(e->Name), &m)) << e->Name;
        EXPECT_EQ(Member::Flag_DontEnum, m.GetMemberFlags()) << e->Name;
    }
}

// Calls each routine directly, since a null receiver has no method to look up and a plain object
// does not inherit Array's.
TEST_F(ArrayClass, ReceiversThatAreNotArraysLeaveTheResult)
{
    const Value plain = NewObject();
    const Value text = Harness->Arg("abc");
    for (const FunctionTableEntry* e = ArrayMethods; e->Name; ++e)
        for (MemberInterface* self : {static_cast<MemberInterface*>(nullptr), plain.ToMemberInterface(Env7)})
        {
            SCOPED_TRACE(std::string(e->Name) + (self ? " on an object" : " on null"));
            Env7->Push(text);
            // A marker no method would give here: if it is still 77 after the call, the result was
            // not written.
            Value result(int32_t(77));
            CallRecord call(&result, self, &NoFunctionBinding, Env7, 1, Env7->GetStack().GetTopIndex());
            // Cleared per call, so the check below means exactly one message from this method.
            TheLog->Entries.clear();
            e->Routine(call);
            Env7->Drop(1);
            EXPECT_EQ(77, result.GetInteger());
            EXPECT_EQ(std::vector<std::string>{BadThis}, TheLog->Texts(ErrorId));
        }
}

// Covers the methods that have to construct a result array when the script has replaced the
// constructor they use.
TEST_F(ArrayClass, AReplacedArrayConstructorThatMakesNoArray)
{
    // "Array" now makes plain objects: nothing is treated as an Array that is not one.
    const FunctionBinding objectConstructor = Env7->GetBuiltinConstructor(Builtin_Object);
    // Built while "Array" still makes arrays, so the receiver is a real one.
    const Value receiver = A({I(1), I(2), I(3)});
    Value replaced;
    replaced.SetFunction(objectConstructor);
    Globals->GetGlobalObject()->SetMemberDirect(Env7->GetNameContext(), Str("Array"), replaced, 0);
    Object* self = receiver.GetObjectPtr();
    for (const char* method : {"concat", "slice"})
    {
        const Value result = Harness->CallMethod(self, method, I(1));
        // The result is an object value that holds no object, not undefined.
        EXPECT_EQ(ValueKind::Object, result.GetKind()) << method;
        EXPECT_EQ(nullptr, result.GetObjectPtr()) << method;
    }
    // splice(0, 1) would normally remove #1. It gives up before removing anything, so no element
    // is lost when there is no array to return it in.
    EXPECT_TRUE(Harness->CallMethod(self, "splice", I(0), I(1)).IsUndefined());
    EXPECT_EQ("[#1,#2,#3]", Dump(receiver));
    // The methods that make no array still work.
    EXPECT_EQ("#4", Dump(Harness->CallMethod(self, "push", I(4))));
    // Sorting in place needs no new array. Option 2 is descending, so the pushed 4 comes first.
    EXPECT_EQ(self, Harness->CallMethod(self, "sort", I(2)).GetObjectPtr());
    EXPECT_EQ("[#4,#3,#2,#1]", Dump(receiver));
}

// Places two extra values under the real arguments, so a method that ignores the argument count
// picks up a wrong value.
TEST_F(ArrayClass, ValuesBelowTheArgumentsAreNotRead)
{
    // Deeper stack values lie where arguments past the count would be.
    const Value receiver = A({I(1), I(2), I(3), I(4)});
    struct Case
    {
        const char* Method;
        std::vector<Value> Args;
        std::string Result;
        std::string After;
    };
    // One receiver serves all rows, so their order matters: splice(3) removes #4, and the rows
    // after it start from three elements.
    const Case cases[] = {
        {"slice", {I(1)}, "[#2,#3,#4]", "[#1,#2,#3,#4]"},
        {"splice", {I(3)}, "[#4]", "[#1,#2,#3]"},
        {"join", {}, "'1,2,3'", "[#1,#2,#3]"},
        {"sort", {}, "this", "[#1,#2,#3]"},
        {"push", {}, "#3", "[#1,#2,#3]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Method);
        // "deep" lies directly below the arguments and 2 below that. A join reading past its count
        // would use "deep" as separator and give 1deep2deep3.
        Env7->Push(I(2));
        Env7->Push(S("deep"));
        for (size_t i = c.Args.size(); i > 0; --i)
            Env7->Push(c.Args[i - 1]);
        Value function;
        ASSERT_TRUE(
            receiver.GetObjectPtr()->GetMemberDirect(Env7->GetNameContext(), Str(c.Method), &function));
        Value result;
        function.Invoke(&result, receiver.GetObjectPtr(), Env7, unsigned(c.Args.size()),
                        Env7->GetStack().GetTopIndex(), c.Method);
        // Removes the arguments and the two extra values, so the next row starts from the same
        // stack.
        Env7->Drop(unsigned(c.Args.size()) + 2);
        if (c.Result == "this")
            EXPECT_EQ(receiver.GetObjectPtr(), result.GetObjectPtr());
        else
            EXPECT_EQ(c.Result, Dump(result));
        EXPECT_EQ(c.After, Dump(receiver));
    }
}

// Calls the methods with many odd receivers and arguments and checks no results; what counts is
// that the calls return.
TEST_F(ArrayClass, SweepOverAwkwardValues)
{
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr);
    const size_t calls = Harness->Sweep(ArrayMethods, kinds, Harness->SweepValues(Value(), Value()));
    // Guards against a sweep that quietly did nothing: there are thirteen methods, so there must
    // be more than one call for each pairing of method and receiver kind.
    EXPECT_GT(calls, 13u * kinds.size());
}

} // namespace
} // namespace LsTest::AS2

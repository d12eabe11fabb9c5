// Object's property queries and construction, function objects, and Function's members.
#include "ClassesFixture.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/Function.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"

#include "tests/fx/as3/support/StubClasses.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;
using LsTest::Bool;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;

namespace
{

// What the recording natives saw last.
struct Seen
{
    // Starts undefined and goes back to undefined in Reset, so a test that reads Self before a
    // native has run sees an undefined value and not one from an earlier call.
    Value Self = Value::GetUndefined();
    std::vector<Value> Args;
    int Calls = 0;

    // Lets go of the recorded values as well as the count. ApplyAndCallPassThisAndArguments calls
    // it between rows, and TearDown calls it before the base fixture is taken down.
    void Reset()
    {
        Self.Assign(Value::GetUndefined());
        Args.clear();
        Calls = 0;
    }
};
// The natives are plain functions with no slot for test data, so they find the running test's
// record through this pointer. SetUp points it at the fixture's Last and TearDown nulls it; both
// natives dereference it unchecked, so they may run only between the two.
Seen* Record = nullptr;

// Copies this and the arguments, since argv belongs to the caller and the test looks at them after
// the call has returned. The answer 7 lets a test tell a result that came through from an
// undefined one.
void Recording(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    Record->Self = self;
    Record->Args.assign(argv, argv + argc);
    ++Record->Calls;
    result.SetInt(7);
}

// Answers an object of its own, which construction must drop.
void ReturnsObject(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Kept so that the test can compare the object passed as this with the object that
    // construction hands back.
    Record->Self = self;
    result.SetObject(vm.MakeObject());
}

// Takes any number of arguments, so apply and call can pass it argument lists of different sizes.
// Its length property reads 0.
constinit const ThunkInfo RecordingAny = {Recording, nullptr, "recording", nullptr, Classes::RestMethod(0),
                                          nullptr};
// Accepts one or two arguments. Its length reads 2, the upper bound, which the length table checks
// both on the bare thunk and on a function object made from it.
constinit const ThunkInfo RecordingOneOrTwo = {Recording, nullptr, "oneOrTwo", nullptr, Classes::Method(1, 2),
                                               nullptr};
constinit const ThunkInfo MakesObject = {ReturnsObject,         nullptr, "makesObject", nullptr,
                                         Classes::Method(0, 0), nullptr};

// Builds a bare native method value by hand: the kind is set to kThunk and the payload points at
// the thunk, with no function object made. The value holds a plain pointer, so the thunk must
// outlive it; the constants above have static lifetime.
Value ThunkValue(const ThunkInfo& thunk)
{
    Value v;
    v.SetFlags(Value::kThunk);
    v.GetPayload().W0.pThunk = &thunk;
    return v;
}

// Fixture that ties the recording natives to one test at a time and adds helpers for fetching
// prototype functions, calling them and building receivers. Call results come back as values,
// while errors are left in Error.
class ObjectFunction : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        ClassesFixture::SetUp();
        Record = &Last;
    }
    void TearDown() override
    {
        // The recorded values go before the base TearDown, while the VM they came from is still
        // up.
        Last.Reset();
        Record = nullptr;
        ClassesFixture::TearDown();
    }

    // Reads the function from the prototype object itself, so a test can call it with a this of
    // another kind. A missing name is reported and gives an undefined value, and the test goes on.
    Value PrototypeFunction(Class* c, const char* name)
    {
        Value f;
        EXPECT_TRUE(c->GetPrototype().GetProperty(M->Name(name), f)) << name;
        return f;
    }
    // Calls f with this and args; the pending error, if any, is taken into Error.
    Value Invoke(const Value& f, const Value& self, std::vector<Value> args)
    {
        // Stays undefined unless the call stores something, which is how the apply test sees that
        // a refused call left no partial result.
        Value result;
        (void)Vm().ExecuteValue(f, self, result, unsigned(args.size()), args.data());
        // Taking the error clears it from the VM for the next call and overwrites the one from the
        // previous Invoke. Error therefore speaks for the latest call alone, and the tables expect
        // id 0 where nothing was raised.
        Error = LsTest::TakePendingError(Vm());
        return result;
    }
    // Looks the property up on a Value and not on an Object, so it also works for bare thunks,
    // which have no object to ask.
    Value Property(const Value& v, const char* name)
    {
        PropRef ref;
        FindValueProperty(ref, Vm(), v, M->Name(name), FindGet);
        Value result;
        EXPECT_TRUE(ref.IsFound()) << name;
        // The slot is read only if the lookup found it; a missing name has already been reported
        // above and is not followed by a read through an empty reference.
        EXPECT_TRUE(!ref.IsFound() || ref.GetSlotValue(result, Vm()));
        return result;
    }
    // Makes a plain Object with the given dynamic properties, added in list order with attributes
    // 0, so they start out enumerable. With no list it gives an empty object, used as a distinct
    // this.
    Value NewObject(std::initializer_list<std::pair<const char*, Value>> properties = {})
    {
        SPtr<Object> o = Vm().MakeObject();
        for (const auto& [name, value] : properties)
            o->AddDynamicValue(M->Str(name), value, 0);
        return Value::ConstructObject(o.GetPtr());
    }
    // Stores the listed elements and leaves the other indexes as holes. For example {{3, Int(1)}}
    // with length 4 holds an element at 3, while 0, 1 and 2 are holes that still count towards the
    // length.
    Value NewArray(std::initializer_list<std::pair<uint32_t, Value>> elements, uint32_t length)
    {
        Value array;
        EXPECT_TRUE(Vm().MakeArray(array));
        auto* object = static_cast<Object*>(array.GetObject());
        // Elements go in by name, so index 3 is written as the property "3".
        for (const auto& [index, value] : elements)
            EXPECT_TRUE(object->SetProperty(M->Name(std::to_string(index).c_str()), value));
        // Set apart from the elements, which allows an array with a length and nothing in it, such
        // as the huge one given to apply.
        EXPECT_TRUE(object->SetProperty(M->Name("length"), Number(length)));
        return array;
    }

    // What Record points at during a test.
    Seen Last;
    // Outcome of the latest Invoke; code that runs values by other means has to take the pending
    // error itself.
    LsTest::PendingError Error;
};

} // namespace

// One table drives four functions of Object.prototype. They are called with an explicit this, so
// undefined, null, numbers and namespaces can stand as receivers without a property lookup on
// them.
TEST_F(ObjectFunction, PropertyQueriesFollowTheirRules)
{
    Class* object = Vm().GetObjectClass();
    const Value has = PrototypeFunction(object, "hasOwnProperty");
    const Value enumerable = PrototypeFunction(object, "propertyIsEnumerable");
    const Value isPrototype = PrototypeFunction(object, "isPrototypeOf");
    const Value setEnumerable = PrototypeFunction(object, "setPropertyIsEnumerable");
    // Shared by many rows, so a row must not change it. The setPropertyIsEnumerable rows that use
    // it all end in an error and leave "a" as it was.
    const Value plain = NewObject({{"a", Int(1)}});
    Value ns;
    ns.SetNamespace(&Vm().GetPublicNamespace());
    // The prototype objects serve as this for isPrototypeOf. A primitive argument counts through
    // its class: Object.prototype is on the chain of the number 5, while Number.prototype is not
    // on that of a plain object.
    const Value objectPrototype = Value::ConstructObject(&object->GetPrototype());
    const Value numberPrototype = Value::ConstructObject(&Vm().GetNumberClass()->GetPrototype());
    // Expected matters only where ErrorId is 0. A row with an error id is judged by that id, and
    // its false is just a filler.
    struct Case
    {
        const char* What;
        Value Function;
        Value Self;
        std::vector<Value> Args;
        bool Expected;
        int32_t ErrorId = 0;
    } cases[] = {
        {"own dynamic", has, plain, {Str("a")}, true},
        {"missing", has, plain, {Str("b")}, false},
        // A name that is no string is asked for as its text.
        {"number name", has, NewObject({{"123", Int(1)}}), {Int(123)}, true},
        // AS3-namespace methods are no public fixed properties of a number.
        {"toFixed of a number", has, Int(5), {Str("toFixed")}, false},
        {"on undefined", has, Value(), {Str("a")}, false, 1009},
        {"on null", has, Null(), {Str("a")}, false, 1009},
        {"no name", has, plain, {}, false, 1063},
        // An index counts when the array holds an element there; a hole does not.
        {"index held", enumerable, NewArray({{0, Int(1)}}, 1), {Int(0)}, true},
        {"index held as text", enumerable, NewArray({{3, Int(1)}}, 4), {Str("3")}, true},
        {"hole", enumerable, NewArray({{3, Int(1)}}, 4), {Int(1)}, false},
        {"index past the end", enumerable, NewArray({}, 0), {Int(100)}, false},
        {"dynamic", enumerable, plain, {Str("a")}, true},
        {"extra arguments ignored", enumerable, plain, {Str("a"), Int(2)}, true},
        {"hidden prototype function", enumerable, objectPrototype, {Str("toString")}, false},
        {"namespace uri", enumerable, ns, {Str("uri")}, true},
        {"namespace prefix", enumerable, ns, {Str("prefix")}, true},
        {"namespace other", enumerable, ns, {Str("local")}, false},
        {"enumerable without a name", enumerable, plain, {}, false, 1063},
        {"Object.prototype of an object", isPrototype, objectPrototype, {plain}, true},
        {"Object.prototype of a number", isPrototype, objectPrototype, {Int(5)}, true},
        {"Number.prototype of an object", isPrototype, numberPrototype, {plain}, false},
        {"of null", isPrototype, objectPrototype, {Null()}, false},
        {"isPrototypeOf on undefined", isPrototype, Value(), {plain}, false, 1009},
        {"isPrototypeOf without a value", isPrototype, objectPrototype, {}, false, 1063},
        {"set on a missing name", setEnumerable, plain, {Str("b"), Bool(false)}, false, 1056},
        {"set on a number", setEnumerable, Int(5), {Str("a")}, false, 1009},
        {"set without a name", setEnumerable, plain, {}, false, 1063},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        const Value result = Invoke(c.Function, c.Self, c.Args);
        EXPECT_EQ(Error.Id, c.ErrorId);
        // The kind is checked before AsBool, so the payload is read as a Boolean only when it is
        // one.
        EXPECT_TRUE(c.ErrorId || (result.GetKind() == Value::kBoolean && result.AsBool()) == c.Expected);
    }
}

// Hiding "b" must show in two places: the walk over the dynamic properties skips it, and
// propertyIsEnumerable answers false for it.
TEST_F(ObjectFunction, AHiddenPropertyLeavesTheEnumeration)
{
    const Value object = NewObject({{"a", Int(1)}, {"b", Int(2)}, {"c", Int(3)}});
    Invoke(PrototypeFunction(Vm().GetObjectClass(), "setPropertyIsEnumerable"), object,
           {Str("b"), Bool(false)});
    ASSERT_FALSE(Error.Pending);
    auto* o = static_cast<Object*>(object.GetObject());
    std::string seen;
    // Index 0 both starts the walk and ends it: passing 0 asks for the first enumerable property,
    // and getting 0 back means there are no more. With "b" hidden the walk stops at "a" and "c",
    // which gives "ac".
    for (uint64_t i = o->GetNextDynPropIndex(0); i; i = o->GetNextDynPropIndex(i))
    {
        Value name;
        o->GetNextPropertyName(name, i);
        seen += name.AsString().ToCStr();
    }
    EXPECT_EQ(seen, "ac");
    EXPECT_FALSE(Invoke(PrototypeFunction(Vm().GetObjectClass(), "propertyIsEnumerable"), object, {Str("b")})
                     .AsBool());
}

// Object called as a function and Object under new must give the same results, so the whole body
// runs once for each way.
TEST_F(ObjectFunction, ObjectPassesValuesAndWrapsNativeMethods)
{
    Class* object = Vm().GetObjectClass();
    for (bool construct : {false, true})
    {
        SCOPED_TRACE(construct ? "new Object" : "Object()");
        // A primitive comes back as it is, even under new; no wrapper object is made around the 5.
        EXPECT_EQ(Convert(object, {Int(5)}, construct).AsInt(), 5);
        EXPECT_STREQ(Convert(object, {Str("s")}, construct).AsString().ToCStr(), "s");
        for (const Value& nothing : {Value(), Null()})
        {
            const Value made = Convert(object, {nothing}, construct);
            ASSERT_TRUE(made.IsObject() && made.GetObject());
            // Comparing the traits by address shows that undefined and null gave an instance of
            // Object itself and not of some other class.
            EXPECT_EQ(&static_cast<Object*>(made.GetObject())->GetTraits(),
                      &Vm().GetClassTraitsObject().GetInstanceTraits());
        }
        const Value fresh = Convert(object, {}, construct);
        ASSERT_TRUE(fresh.IsObject() && fresh.GetObject());

        // A native method becomes a function object that calls it.
        const Value wrapped = Convert(object, {ThunkValue(RecordingAny)}, construct);
        ASSERT_TRUE(wrapped.IsObject() && wrapped.GetObject());
        // The thunk went in as a bare value and came out as an object. Calling that object must
        // still reach the native with this and both arguments intact, and bring back its 7.
        EXPECT_EQ(Invoke(wrapped, Int(4), {Int(1), Int(2)}).AsInt(), 7);
        EXPECT_EQ(Last.Self.AsInt(), 4);
        EXPECT_EQ(Last.Args.size(), 2u);
    }
}

// With no arguments Function gives a function that does nothing; with source text it raises
// EvalError, since text is not compiled here. Both hold for a call and for new.
TEST_F(ObjectFunction, FunctionConstructionMakesOnlyEmptyFunctions)
{
    Class* function = Vm().GetClassTraitsFunction().GetClass();
    for (bool construct : {false, true})
    {
        const Value empty = Convert(function, {}, construct);
        ASSERT_TRUE(empty.IsObject() && empty.GetObject());
        // The empty function accepts an argument it does not declare and answers undefined.
        EXPECT_TRUE(Invoke(empty, Value(), {Int(1)}).IsUndefined());
        EXPECT_EQ(Property(empty, "length").AsInt(), 0);
        Convert(function, {Str("return 1")}, construct);
        // Convert leaves the error pending, so it is taken here; otherwise it would still be there
        // when the next round builds its empty function.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "EvalError");
        EXPECT_EQ(e.Id, 1066);
    }
}

TEST_F(ObjectFunction, AnEmptyFunctionHasAPrototypeNamingIt)
{
    Class* function = Vm().GetClassTraitsFunction().GetClass();
    Value seen;
    for (bool construct : {false, true})
    {
        const Value empty = Convert(function, {}, construct);
        ASSERT_TRUE(empty.IsObject() && empty.GetObject());
        const Value prototype = Property(empty, "prototype");
        ASSERT_TRUE(prototype.IsObject() && prototype.GetObject());
        EXPECT_NE(prototype.GetObject(), seen.GetObject()) << "each function has its own";
        EXPECT_EQ(&static_cast<Object*>(prototype.GetObject())->GetTraits(),
                  &Vm().GetClassTraitsObject().GetInstanceTraits());
        // The link runs both ways: the function's prototype property leads to a plain Object,
        // whose constructor property leads back to that same function.
        EXPECT_EQ(Property(prototype, "constructor").GetObject(), empty.GetObject());
        // Carried into the next round, where the prototype of the second function must be another
        // object.
        seen = prototype;
    }
}

// The native records the new object it gets as this and then answers a different one. If
// construction took the answer, made and Last.Self would be two objects and the identity check
// would fail.
TEST_F(ObjectFunction, ConstructingWithAFunctionDropsWhatItAnswers)
{
    Value function;
    Classes::MakeThunkFunction(Vm(), MakesObject, nullptr, function);
    ASSERT_TRUE(function.IsObject() && function.GetObject());
    Value made;
    static_cast<Object*>(function.GetObject())->Construct(made, 0, nullptr, false);
    // Checked on the VM because Construct is called directly and not through Invoke, so Error says
    // nothing about it.
    ASSERT_FALSE(Vm().IsException());
    ASSERT_TRUE(made.IsObject() && made.GetObject());
    EXPECT_EQ(made.GetObject(), Last.Self.GetObject()) << "the new Object was this and is the result";
    EXPECT_EQ(&static_cast<Object*>(made.GetObject())->GetTraits(),
              &Vm().GetClassTraitsObject().GetInstanceTraits());
}

// Covers three forms of function: the bare native method read from a prototype, a function object
// made from a thunk, and the empty function that Function constructs. The last two share their
// texts; the bare method has a text of its own.
TEST_F(ObjectFunction, TextsAndLengthsOfFunctions)
{
    const Value objectToString = PrototypeFunction(Vm().GetObjectClass(), "toString");
    const Value functionToString = PrototypeFunction(Vm().GetClassTraitsFunction().GetClass(), "toString");
    const Value native = PrototypeFunction(Vm().GetObjectClass(), "hasOwnProperty");
    Value nativeObject, emptyFunction;
    Classes::MakeThunkFunction(Vm(), RecordingOneOrTwo, nullptr, nativeObject);
    Vm().GetClassTraitsFunction().GetClass()->Construct(emptyFunction, 0, nullptr, false);
    Value array;
    ASSERT_TRUE(Vm().MakeArray(array));
    const Value objectToLocale = PrototypeFunction(Vm().GetObjectClass(), "toLocaleString");
    Value numberClass;
    // A class is itself an object, so it can be the receiver; its text then starts with "class"
    // and not "object".
    numberClass.SetObject(Vm().GetNumberClass());
    // The text of a bare native method carries a number that the test does not fix, so it is
    // matched by pattern.
    const std::regex nativeText(R"(\[object Function-[0-9]+\])");
    struct Case
    {
        const char* What;
        Value Function;
        Value Self;
        const char* Text; // null: matches nativeText
    } cases[] = {
        {"plain object", objectToString, NewObject(), "[object Object]"},
        {"array", objectToString, array, "[object Array]"},
        {"number", objectToString, Number(2.5), "[object Number]"},
        {"class object", objectToString, numberClass, "[class Number]"},
        {"class object through toLocaleString", objectToLocale, numberClass, "[class Number]"},
        {"native method", objectToString, native, nullptr},
        {"native method object", objectToString, nativeObject, "[object Function]"},
        {"empty function", objectToString, emptyFunction, "[object Function]"},
        {"Function text of a native method", functionToString, native, nullptr},
        {"Function text of a function object", functionToString, nativeObject, "function Function() {}"},
        {"Function text of an empty function", functionToString, emptyFunction, "function Function() {}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        const Value text = Invoke(c.Function, c.Self, {});
        // The text is read as a string right below, so the test stops here if the call gave
        // another kind.
        ASSERT_TRUE(text.IsString());
        if (c.Text)
            EXPECT_STREQ(text.AsString().ToCStr(), c.Text);
        else
            EXPECT_TRUE(std::regex_match(text.AsString().ToCStr(), nativeText)) << text.AsString().ToCStr();
    }

    // The length is the greatest number of declared arguments: 1 for 0 to 1, and 2 for 1 to 2.
    // Methods that take a rest list from 0 report 0, as does the empty function.
    const struct
    {
        const char* What;
        Value Function;
        int32_t Length;
    } lengths[] = {
        {"0 to 1 arguments", PrototypeFunction(Vm().GetNumberClass(), "toString"), 1},
        {"rest from 0", PrototypeFunction(Vm().GetObjectClass(), "propertyIsEnumerable"), 0},
        {"1 to 2 arguments", ThunkValue(RecordingOneOrTwo), 2},
        {"any number", ThunkValue(RecordingAny), 0},
        {"a function object of 1 to 2", nativeObject, 2},
        {"empty function", emptyFunction, 0},
    };
    for (const auto& l : lengths)
        EXPECT_EQ(Property(l.Function, "length").AsInt(), l.Length) << l.What;
}

// Here the function being called is the this of apply or call, and its own this is their first
// argument. Applying {self, [1, hole, 3]} must reach the native as this = self with the arguments
// 1, undefined and 3.
TEST_F(ObjectFunction, ApplyAndCallPassThisAndArguments)
{
    Class* function = Vm().GetClassTraitsFunction().GetClass();
    const Value apply = PrototypeFunction(function, "apply");
    const Value call = PrototypeFunction(function, "call");
    const Value callee = ThunkValue(RecordingAny);
    const Value self = NewObject();
    // ExpectedSelf and Expected are compared only for rows without an error; the error row fills
    // them with empty values.
    struct Case
    {
        const char* What;
        Value Member;
        std::vector<Value> Args;
        Value ExpectedSelf;
        std::vector<Value> Expected;
        int32_t ErrorId = 0;
    } cases[] = {
        {"apply without arguments", apply, {}, Value(), {}},
        {"apply with this only", apply, {self}, self, {}},
        {"apply with null", apply, {self, Null()}, self, {}},
        {"apply with holes",
         apply,
         {self, NewArray({{0, Int(1)}, {2, Int(3)}}, 3)},
         self,
         {Int(1), Value(), Int(3)}},
        {"apply with a number", apply, {self, Int(5)}, Value(), {}, 1116},
        {"call without arguments", call, {}, Value(), {}},
        {"call", call, {self, Int(1), Str("two")}, self, {Int(1), Str("two")}},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        // Without this, the calls of earlier rows would still be counted when the error row checks
        // that the callee did not run.
        Last.Reset();
        const Value result = Invoke(c.Member, callee, c.Args);
        EXPECT_EQ(Error.Id, c.ErrorId);
        if (c.ErrorId)
        {
            // The bad argument list must be refused before the callee is entered, not after.
            EXPECT_EQ(Last.Calls, 0);
            EXPECT_TRUE(result.IsUndefined()) << "no partial result";
            continue;
        }
        EXPECT_EQ(result.AsInt(), 7);
        // Kinds come first, because the identity check below makes sense only for objects.
        EXPECT_EQ(Last.Self.GetKind(), c.ExpectedSelf.GetKind());
        // An undefined value's payload is never set.
        if (c.ExpectedSelf.IsObject()) EXPECT_EQ(Last.Self.GetObject(), c.ExpectedSelf.GetObject());
        // Stops the test on a wrong count, since the loop below indexes Last.Args by the expected
        // size.
        ASSERT_EQ(Last.Args.size(), c.Expected.size());
        // Hash and kind must both agree, so a value of another kind does not pass just because its
        // hash is equal.
        for (size_t i = 0; i < c.Expected.size(); ++i)
            EXPECT_TRUE(Last.Args[i].Hash() == c.Expected[i].Hash() &&
                        Last.Args[i].GetKind() == c.Expected[i].GetKind())
                << i;
    }
}

// The length alone must be enough to refuse the call: RangeError is raised, the callee does not
// run and no large block is requested on the way.
TEST_F(ObjectFunction, ApplyRefusesAHugeArrayBeforeCopying)
{
    // Only the length is large; no element is stored, so building the array stays cheap.
    const Value huge = NewArray({}, 4000000000u);
    // Cleared after the array is built, so the requests checked below are those made from here on.
    Sys.Calls.clear();
    Invoke(PrototypeFunction(Vm().GetClassTraitsFunction().GetClass(), "apply"), ThunkValue(RecordingAny),
           {NewObject(), huge});
    EXPECT_EQ(Error.ClassName, "RangeError");
    EXPECT_EQ(Error.Id, 1506);
    EXPECT_EQ(Last.Calls, 0);
    // The limit of 1 MiB leaves room for small blocks, such as those for the error. Room for
    // 4000000000 arguments would take at least as many bytes and go far beyond it.
    for (const auto& call : Sys.Calls)
        EXPECT_LT(call.Size, size_t(1) << 20) << "a block for the arguments was asked for";
}

// The same prototype function is called with an instance of its own class and then with one of an
// unrelated class. The first runs and gives 1; the second is refused with a TypeError.
TEST_F(ObjectFunction, APrototypeFunctionRefusesAForeignThis)
{
    ClassTraits* dynamic = M->Make(LsTest::Stub::DynamicThing);
    ClassTraits* sealed = M->Make(LsTest::Stub::SealedThing);
    // Make may give null, and both pointers are dereferenced below, so the test stops here in that
    // case.
    ASSERT_NE(dynamic, nullptr);
    ASSERT_NE(sealed, nullptr);
    const Value hello = PrototypeFunction(dynamic->GetClass(), "hello");
    EXPECT_EQ(Invoke(hello, M->New(*dynamic), {}).AsInt(), 1);
    Invoke(hello, M->New(*sealed), {});
    EXPECT_EQ(Error.ClassName, "TypeError");
    EXPECT_EQ(Error.Id, 1034);
}

// Coercion to Function is a check: functions pass and a plain object or a number is refused.
// Coercion to Class lets the tried values through with their kinds unchanged.
TEST_F(ObjectFunction, FunctionAndClassConversions)
{
    ClassTraits& function = Vm().GetClassTraitsFunction();
    ClassTraits& classClass = Vm().GetClassTraitsClass();
    Value nativeObject;
    Classes::MakeThunkFunction(Vm(), RecordingAny, nullptr, nativeObject);
    Value out;
    EXPECT_TRUE(function.Coerce(ThunkValue(RecordingAny), out));
    // A bare thunk is accepted as it is and not wrapped in a function object, unlike when it is
    // passed to Object.
    EXPECT_EQ(out.GetKind(), Value::kThunk);
    EXPECT_TRUE(function.Coerce(nativeObject, out));
    EXPECT_FALSE(function.Coerce(NewObject(), out));
    EXPECT_FALSE(function.Coerce(Int(1), out));
    for (const Value& v : {Int(1), NewObject(), Str("x"), Value()})
    {
        EXPECT_TRUE(classClass.Coerce(v, out));
        EXPECT_EQ(out.GetKind(), v.GetKind());
    }
}

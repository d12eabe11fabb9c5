/*
 * Calls native thunks, bytecode methods and closures from C++ through the VM's call functions, and
 * checks which callee ran, with which this and arguments, and which error was left behind. The
 * thunk descriptions point at Record, and what it was handed is read back from Got. Got keeps its
 * contents from one call to the next, so tests that make several calls assign it afresh where an
 * old record could pass for a new one. SetUp fills the type tables before the descriptions that
 * point into them, and Error takes the pending error off the VM so that the next call starts
 * without one.
 */
#include "RecordingFixture.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"

#include <cmath>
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

// this plus one: proves this was read before the result was written.
void SelfPlusOne(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetInt(self.AsInt() + 1);
}

// The 1 is not the default itself: a call that omits the argument receives the Number 10, so the
// pair names a kind of constant and which one of them to use.
const NativeDefault TenDefault[] = {{AbcConst_Double, 1}};

class CallPath : public LsTest::RecordingFixture
{
protected:
    void SetUp() override
    {
        LsTest::RecordingFixture::SetUp();
        using LsTest::Stub::Boolean, LsTest::Stub::Int, LsTest::Stub::Number, LsTest::Stub::SealedThing,
            LsTest::Stub::String;
        // Entry 0 belongs to no parameter: argument i is typed by entry i + 1. Argument 3
        // therefore uses the null entry at index 4, which leaves it untyped, and argument 5 uses
        // Boolean at index 6.
        TypedTypes = {nullptr, String.Type, Number.Type, SealedThing.Type, nullptr, Int.Type, Boolean.Type};
        // The description keeps the vector's raw data pointer, so TypedTypes must be filled first
        // and must not grow afterwards.
        Typed = {&Record, TypedTypes.data(), "typed", nullptr, ThunkFlags(0, 0, 6), nullptr};
        // At least one and at most two arguments, the last of them covered by the one-entry table
        // TenDefault. With no type table, nothing is coerced.
        OneDefault = {&Record, nullptr, "oneDefault", nullptr, ThunkFlags(0, 1, 2, false, 1), TenDefault};
        RestTypes = {nullptr, String.Type};
        // Declares its first argument as String although it takes rest arguments, so that a
        // coercion, if one happened, would show as a changed kind.
        Rest = {&Record, RestTypes.data(), "rest", nullptr, ThunkFlags(0, 0, ThunkInfo::NoMaxArgs, true),
                nullptr};
    }
    // The value stores the address of ti and no copy, so ti has to outlive it.
    static Value ThunkValue(const ThunkInfo& ti)
    {
        Value f;
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &ti;
        return f;
    }
    LsTest::PendingError Error() { return LsTest::TakePendingError(Vm()); }

    std::vector<const TypeInfo*> TypedTypes, RestTypes;
    ThunkInfo Typed{}, OneDefault{}, Rest{};
};

TEST_F(CallPath, ThunkArgumentCountsAreCheckedAndAnOmittedOneTakesItsExplicitDefault)
{
    struct Case
    {
        unsigned Argc;
        int Error; // 0: called
    };
    // Argc says how many of the three prepared values are passed. 0 is below the minimum of 1 and
    // 3 is above the maximum of 2, so both are refused; the accepted count 2 comes last, after two
    // errors, and must find none still pending.
    for (const Case& c : {Case{1, 0}, Case{0, 1063}, Case{3, 1063}, Case{2, 0}})
    {
        SCOPED_TRACE(c.Argc);
        // Without this the refused cases would still see the call recorded for the first case, and
        // the check for zero calls would fail.
        Got = Received();
        std::vector<Value> args = {Int(7), Int(8), Int(9)};
        Value result;
        Vm().CallThunk(OneDefault, Instance, result, c.Argc, args.data());
        const LsTest::PendingError e = Error();
        if (c.Error)
        {
            EXPECT_EQ(e.Id, c.Error);
            EXPECT_EQ(e.ClassName, "ArgumentError");
            EXPECT_EQ(Got.Calls, 0);
            continue;
        }
        ASSERT_FALSE(e.Pending);
        ASSERT_EQ(Got.Args.size(), 2u);
        EXPECT_EQ(Got.Args[0].AsInt(), 7);
        if (c.Argc == 1)
        {
            // The kind matters as well as the value: the given arguments are ints, while the
            // default comes from a double constant and has to arrive as a Number.
            ASSERT_EQ(Got.Args[1].GetKind(), Value::kNumber);
            EXPECT_EQ(Got.Args[1].AsNumber(), 10);
        }
        else
            EXPECT_EQ(Got.Args[1].AsInt(), 8);
    }
}

TEST_F(CallPath, OmittedArgumentsArePaddedByDeclaredTypeAndGivenOnesCoercedInPlace)
{
    Value result;
    // The minimum is 0, so passing nothing is accepted. All six arguments are then padding, and
    // with a count of 0 there is no caller's array to read from.
    Vm().CallThunk(Typed, Instance, result, 0, nullptr);
    ASSERT_FALSE(Vm().IsException());
    ASSERT_EQ(Got.Args.size(), 6u);
    EXPECT_EQ(Text(Got.Args[0]), "");
    // NaN compares unequal to itself, so the padding of a Number parameter needs isnan and not an
    // equality check.
    EXPECT_TRUE(Got.Args[1].GetKind() == Value::kNumber && std::isnan(Got.Args[1].AsNumber()));
    EXPECT_TRUE(Got.Args[2].IsObject() && Got.Args[2].IsNull()); // a class type
    EXPECT_TRUE(Got.Args[3].IsUndefined());                      // untyped
    EXPECT_TRUE(Got.Args[4].GetKind() == Value::kInt && Got.Args[4].AsInt() == 0);
    EXPECT_TRUE(Got.Args[5].GetKind() == Value::kBoolean && !Got.Args[5].AsBool());

    // Without a defaults table the counted trailing parameters are left to the method.
    ThunkInfo leftOut = Typed;
    // Six parameters less the two counted ones leaves four to pad, so the method receives four
    // arguments and has to notice the missing two by the count.
    leftOut.Flags = ThunkFlags(0, 0, 6, false, 2);
    Vm().CallThunk(leftOut, Instance, result, 0, nullptr);
    EXPECT_EQ(Got.Args.size(), 4u);

    // The caller's array is coerced up to the refused argument (an int for a class), which raises
    // 1034: undefined became the null String there.
    std::vector<Value> args = {Value(), Number(3), Int(1)};
    Vm().CallThunk(Typed, Instance, result, 3, args.data());
    const LsTest::PendingError e = Error();
    EXPECT_EQ(e.Id, 1034);
    EXPECT_EQ(e.ClassName, "TypeError");
    EXPECT_TRUE(args[0].IsString() && args[0].IsNull());
    // The refused argument keeps the kind it came with; only the ones accepted before it may have
    // been rewritten.
    EXPECT_EQ(args[2].GetKind(), Value::kInt);
}

TEST_F(CallPath, RestArgumentsArriveExactlyAsGivenAndUncoerced)
{
    // An unbounded maximum without the rest mark counts as rest arguments too.
    ThunkInfo unmarked = Rest;
    unmarked.Flags = ThunkFlags(0, 0, ThunkInfo::NoMaxArgs);
    for (const ThunkInfo* ti : {&Rest, &unmarked})
    {
        Got = Received();
        std::vector<Value> args = {Int(1), Number(2.5), Bool(true)};
        Value result;
        Vm().CallThunk(*ti, Instance, result, 3, args.data());
        ASSERT_FALSE(Vm().IsException());
        ASSERT_EQ(Got.Args.size(), 3u);
        EXPECT_EQ(Got.Args[0].GetKind(), Value::kInt); // declared String
        EXPECT_EQ(Got.Args[1].AsNumber(), 2.5);
        EXPECT_TRUE(Got.Args[2].AsBool());
    }
}

TEST_F(CallPath, ThisMayBeTheResultItself)
{
    const ThunkInfo plusOne = {&SelfPlusOne, nullptr, "plusOne", nullptr, ThunkFlags(0, 0, 0), nullptr};
    Value v = Int(41);
    // v is passed as this and as the result. Were the result cleared before the callee ran,
    // SelfPlusOne would no longer find 41 there; 42 shows that it still did.
    Vm().CallThunk(plusOne, v, v, 0, nullptr);
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(v.AsInt(), 42);
}

TEST_F(CallPath, EachCallableKindReachesItsCalleeWithTheRightThis)
{
    // The method returns local 0, which is its this. That makes the bytecode callees report their
    // this through the result, where the native ones report it through Got.Self.
    Fill(Method(1), "getlocal0\nreturnvalue");
    // A second object, so that the this given by the caller can be told from Instance, to which
    // the closures are bound.
    Value other = M->New(*M->Make(LsTest::Stub::DynamicThing));
    auto* thing = static_cast<Object*>(Instance.GetObject());
    auto* otherObject = static_cast<Object*>(other.GetObject());

    Value thunkClosure;
    thunkClosure.SetFlags(Value::kThunkClosure);
    thunkClosure.GetPayload().W0.pThunk = &Rest;
    thunkClosure.GetPayload().W1.pObject = thing;
    // Writing the payload by hand takes no reference, so this adds the one that the closure value
    // owns.
    thing->AddRef();
    Value vtIndex;
    // Names a method by its table index and traits and holds no object, so this can only come from
    // the caller.
    vtIndex.SetFlags(Value::kVTableInd);
    vtIndex.GetPayload().W0.Bits = VIndex(1);
    vtIndex.GetPayload().W1.pTraits = ThingTraits;
    Value vtClosure;
    ThingTraits->GetVTable().GetMethodClosure(vtClosure, int32_t(VIndex(1)), thing, false);
    Value method(ThingTraits->GetVTable().GetRaw(int32_t(VIndex(1))));

    struct Case
    {
        const char* Name;
        const Value* Func;
        GcObject* ExpectedThis; // a closure's bound object, whatever this the caller gives
        bool Native;
    };
    const Case cases[] = {
        {"thunk", nullptr, otherObject, true},         {"thunk closure", &thunkClosure, thing, true},
        {"method index", &method, otherObject, false}, {"vtable index", &vtIndex, otherObject, false},
        {"vtable closure", &vtClosure, thing, false},
    };
    const Value plain = ThunkValue(Rest);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Got = Received();
        Value result;
        std::vector<Value> args = {Int(1)};
        // A null Func stands for the plain thunk value. For the bytecode callees the method has
        // already run when ExecuteValue returns, so result can be read at once.
        ASSERT_TRUE(Vm().ExecuteValue(c.Func ? *c.Func : plain, other, result, 1, args.data()));
        const Value& self = c.Native ? Got.Self : result;
        ASSERT_TRUE(self.IsObject());
        EXPECT_EQ(self.GetObject(), c.ExpectedThis);
    }
}

TEST_F(CallPath, OnlyNativeAndObjectCallsPushAResultAndOnlyWhenBothFlagsAreSet)
{
    std::vector<Value> two = {Value(), Value()};
    ASSERT_TRUE(Push(Free(0), two));
    PagedValueStack& stack = Vm().GetOperandStack();
    // Read after Push, as the mark to which the stack must be back before each combination of
    // flags.
    Value* const top = stack.GetTop();
    const Value f = ThunkValue(Rest);
    for (const bool push : {false, true})
        for (const bool wanted : {false, true})
        {
            SCOPED_TRACE(std::to_string(push) + std::to_string(wanted));
            Value result;
            // Rest is called without arguments and Record answers the number it received, so the
            // expected answer is 0, whether it lands on the stack or in result.
            ASSERT_TRUE(Vm().ExecuteValue(f, Instance, result, 0, nullptr, push, wanted));
            if (push && wanted)
            {
                ASSERT_EQ(stack.GetTop(), top + 1);
                EXPECT_EQ(top[1].AsInt(), 0);
                EXPECT_TRUE(result.IsUndefined());
                // The pushed value is destroyed by hand before the top moves back below it, which
                // leaves the stack as the next combination expects it.
                top[1].~Value();
                stack.SetTop(top);
            }
            else
            {
                EXPECT_EQ(stack.GetTop(), top);
                EXPECT_EQ(result.AsInt(), 0);
            }
        }
}

TEST_F(CallPath, AWeakClosureIsCalledWhileItsObjectLivesAndRaises1006After)
{
    Value object = M->New(*M->Make(LsTest::Stub::DynamicThing));
    Value closure;
    closure.SetFlags(Value::kThunkClosure);
    closure.GetPayload().W0.pThunk = &Rest;
    closure.GetPayload().W1.pObject = object.GetObject();
    object.GetObject()->AddRef();
    // The closure gives up its strong reference here, which leaves object as the only owner.
    // Assigning undefined to object below then ends the object's life while the closure still
    // exists.
    ASSERT_TRUE(closure.MakeWeakRef());
    Value result;
    ASSERT_TRUE(Vm().ExecuteValue(closure, Instance, result, 0, nullptr));
    EXPECT_EQ(Got.Self.GetObject(), object.GetObject());
    // Forgets the successful call, so that a count of zero proves the second one never reached
    // Record.
    Got = Received();
    object.Assign(Value::GetUndefined());
    EXPECT_FALSE(Vm().ExecuteValue(closure, Instance, result, 0, nullptr));
    EXPECT_EQ(Error().Id, 1006);
    EXPECT_EQ(Got.Calls, 0);
}

TEST_F(CallPath, ValuesThatCannotBeCalledRaise1006)
{
    Value nullObject;
    nullObject.SetNull();
    for (const Value& f : {Value(), Int(3), nullObject, Str("f")})
    {
        Value result;
        EXPECT_FALSE(Vm().ExecuteValue(f, Instance, result, 0, nullptr));
        const LsTest::PendingError e = Error();
        EXPECT_EQ(e.Id, 1006);
        EXPECT_EQ(e.ClassName, "TypeError");
    }
}

TEST_F(CallPath, ExecutePropertyChecksItsValueBeforeAnyLookup)
{
    Value nullObject;
    nullObject.SetNull();
    Value sealed = M->New(*M->Make(LsTest::Stub::SealedThing));
    Value dynamic = M->New(*M->Make(LsTest::Stub::DynamicThing));
    struct Case
    {
        const char* Name;
        Value Receiver;
        const char* Property;
        int Error;
        const char* ErrorClass;
    };
    // The first two rows ask for "hello", the name that the last row calls with success, so only
    // the receiver can be at fault. A name missing on a sealed object is a reference error (1069),
    // while on a dynamic object it is a value that cannot be called (1006).
    const Case cases[] = {
        {"null", nullObject, "hello", 1009, "TypeError"},
        {"undefined", Value(), "hello", 1010, "TypeError"},
        {"number", Number(1.5), "nosuch", 1006, "TypeError"},
        {"sealed", sealed, "nosuch", 1069, "ReferenceError"},
        {"dynamic", dynamic, "nosuch", 1006, "TypeError"},
        {"found", sealed, "hello", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Value result;
        const bool done = Vm().ExecuteProperty(M->Name(c.Property), c.Receiver, result, 0, nullptr);
        const LsTest::PendingError e = Error();
        EXPECT_EQ(done, c.Error == 0);
        EXPECT_EQ(e.Id, c.Error);
        if (c.Error)
            EXPECT_EQ(e.ClassName, c.ErrorClass);
        else
            EXPECT_EQ(result.AsInt(), 1);
    }
}

TEST_F(CallPath, ConstructInstanceNeverLeavesAnExceptionPending)
{
    ClassTraits* sealed = M->Make(LsTest::Stub::SealedThing);
    Value plain = M->New(*M->Make(LsTest::Stub::DynamicThing));
    SPtr<Object> made;
    // The class object is what gets constructed, and the traits of what it makes are the instance
    // traits, not the class's own.
    ASSERT_TRUE(Vm().ConstructInstance(made, *sealed->GetClass(), 0, nullptr));
    ASSERT_TRUE(made);
    EXPECT_EQ(&made->GetTraits(), &sealed->GetInstanceTraits());

    // A plain object constructs nothing.
    EXPECT_FALSE(Vm().ConstructInstance(made, *static_cast<Object*>(plain.GetObject()), 0, nullptr));
    // made still held the instance from the call before, so a failed construction has to empty it
    // and not merely leave it alone.
    EXPECT_FALSE(made);
    EXPECT_FALSE(Vm().IsException());

    EXPECT_TRUE(Vm().ConstructInstanceByName(made, M->Str("SealedThing"), 0, nullptr));
    EXPECT_TRUE(made);
    // Again made is filled on entry. An unknown class name is reported by the return value and an
    // empty pointer alone.
    EXPECT_FALSE(Vm().ConstructInstanceByName(made, M->Str("NoSuchClass"), 0, nullptr));
    EXPECT_FALSE(made);
    EXPECT_FALSE(Vm().IsException());
}

} // namespace

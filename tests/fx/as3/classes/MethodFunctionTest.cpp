// Function objects of ABC methods: the receiver saved with them, construction, texts and length.
#include "fx/as3/classes/Function.h"
#include "fx/as3/vm/Object.h"

#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/fx/as3/vm/InterpFixture.h"
#include "tests/kernel/CountingHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;
using LsTest::Int;

namespace
{

class MethodFunctions : public LsTest::InterpFixture
{
protected:
    // A function of free method i whose saved scope holds receiver.
    Value Make(uint32_t i, const Value& receiver)
    {
        Value f;
        Classes::MakeMethodFunction(Vm(), *File, FreeMethods[i], &receiver, 1, nullptr, 0, f);
        EXPECT_TRUE(f.IsObject() && f.GetObject());
        return f;
    }
    Value CallWith(const Value& f, const Value& self, std::vector<Value> args)
    {
        Value result;
        EXPECT_TRUE(Vm().ExecuteValue(f, self, result, unsigned(args.size()), args.data()));
        return result;
    }
    Value Prototype(Class* c, const char* name)
    {
        Value v;
        EXPECT_TRUE(c->GetPrototype().GetProperty(M->Name(name), v));
        return v;
    }
};

} // namespace

TEST_F(MethodFunctions, ANullThisIsTheSavedReceiver)
{
    Fill(Free(0), "getlocal0\nreturnvalue");
    const Value receiver = Value::ConstructObject(Vm().MakeObject().GetPtr());
    const Value other = Value::ConstructObject(Vm().MakeObject().GetPtr());
    const Value f = Make(0, receiver);
    for (const Value& none : {Value(), LsTest::Null()})
        EXPECT_EQ(CallWith(f, none, {Int(1), Int(2)}).GetObject(), receiver.GetObject());
    EXPECT_EQ(CallWith(f, other, {Int(1), Int(2)}).GetObject(), other.GetObject());
}

TEST_F(MethodFunctions, NewGivesTheObjectTheBodyAnswersElseAPlainObject)
{
    Fill(Free(1), "getlocal1\nreturnvalue");
    const Value answered = Value::ConstructObject(Vm().MakeObject().GetPtr());
    const Value f = Make(1, Instance);
    struct Case
    {
        const char* Name;
        Value Answer;
        bool Kept;
    } cases[] = {
        {"an object", answered, true},
        {"the function itself", f, true},
        {"undefined", Value(), false},
        {"null", LsTest::Null(), false},
        {"an int", Int(7), false},
        {"a string", Value::ConstructString(Vm().GetStringManager().CreateConstString("text")), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Value argv[2] = {c.Answer, Int(0)};
        Value made;
        static_cast<Object*>(f.GetObject())->Construct(made, 2, argv, false);
        ASSERT_FALSE(Vm().IsException());
        ASSERT_TRUE(made.IsObject() && made.GetObject());
        if (c.Kept)
        {
            EXPECT_EQ(made.GetObject(), c.Answer.GetObject());
            continue;
        }
        EXPECT_NE(made.GetObject(), answered.GetObject());
        EXPECT_EQ(&static_cast<Object*>(made.GetObject())->GetTraits(),
                  &Vm().GetClassTraitsObject().GetInstanceTraits());
    }
}

TEST_F(MethodFunctions, TextsAndLengthComeFromTheMethod)
{
    const Value f = Make(2, Instance);
    const Value objectText = CallWith(Prototype(Vm().GetObjectClass(), "toString"), f, {});
    EXPECT_EQ(std::string(objectText.AsString().ToCStr()),
              "[object Function-" + std::to_string(FreeMethods[2]) + "]");
    const Value functionText =
        CallWith(Prototype(Vm().GetClassTraitsFunction().GetClass(), "toString"), f, {});
    EXPECT_STREQ(functionText.AsString().ToCStr(), "function Function() {}");
    PropRef ref;
    FindValueProperty(ref, Vm(), f, M->Name("length"), FindGet);
    ASSERT_TRUE(ref.IsFound());
    Value length;
    ASSERT_TRUE(ref.GetSlotValue(length, Vm()));
    EXPECT_EQ(length.AsInt(), 2);
    // Its own plain Object as "prototype", the same one at every read.
    Value first, second;
    ASSERT_TRUE(static_cast<Object*>(f.GetObject())->GetProperty(M->Name("prototype"), first));
    ASSERT_TRUE(static_cast<Object*>(f.GetObject())->GetProperty(M->Name("prototype"), second));
    ASSERT_TRUE(first.IsObject() && first.GetObject());
    EXPECT_EQ(first.GetObject(), second.GetObject());
    EXPECT_EQ(&static_cast<Object*>(first.GetObject())->GetTraits(),
              &Vm().GetClassTraitsObject().GetInstanceTraits());
}

TEST_F(MethodFunctions, ThePrototypeNamesTheFunctionAsItsConstructorWithoutEnumeratingIt)
{
    const Value f = Make(0, Instance);
    Value prototype;
    ASSERT_TRUE(static_cast<Object*>(f.GetObject())->GetProperty(M->Name("prototype"), prototype));
    ASSERT_TRUE(prototype.IsObject() && prototype.GetObject());
    Object& p = *static_cast<Object*>(prototype.GetObject());
    Value constructor;
    ASSERT_TRUE(p.GetProperty(M->Name("constructor"), constructor));
    EXPECT_EQ(constructor.GetObject(), f.GetObject());
    EXPECT_EQ(p.GetNextDynPropIndex(0), 0u);
    // Another function has its own prototype and constructor.
    const Value g = Make(1, Instance);
    Value other;
    ASSERT_TRUE(static_cast<Object*>(g.GetObject())->GetProperty(M->Name("prototype"), other));
    ASSERT_NE(other.GetObject(), prototype.GetObject());
    ASSERT_TRUE(static_cast<Object*>(other.GetObject())->GetProperty(M->Name("constructor"), constructor));
    EXPECT_EQ(constructor.GetObject(), g.GetObject());
}

TEST_F(MethodFunctions, AClassMethodReadAsAFunctionRunsItsBody)
{
    Fill(Method(1), "getlocal1\nreturnvalue");
    Value f;
    Vm().MakeMethodFunction(f, ThingTraits->GetVTable().GetRaw(int32_t(VIndex(1))), nullptr);
    ASSERT_TRUE(f.IsObject() && f.GetObject());
    EXPECT_EQ(CallWith(f, Instance, {Int(9)}).AsInt(), 9);
}

// Array.sort calls a script comparator through the function's call path: the order it gives, a NaN
// answer (taken as "after"), an error it raises (the sort stops, the error stays pending), a
// comparator called many times in a row (its arguments copied without the heap each time), a class
// method's closure as the comparator and the frame limit met by the comparator's frame.
TEST_F(MethodFunctions, SortCallsAScriptComparator)
{
    Fill(Free(0), "getlocal1\ngetlocal2\nsubtract\nreturnvalue");
    Fill(Free(1), "pushnan\nreturnvalue");
    Fill(Free(2), "getlocal1\nthrow");
    auto sorted = [&](uint32_t comparator, std::vector<int32_t> items, bool& raised)
    {
        Value array;
        EXPECT_TRUE(Vm().MakeArray(array));
        auto* object = static_cast<Object*>(array.GetObject());
        for (int32_t i : items)
            EXPECT_TRUE(Vm().PushToArray(*object, Int(i)));
        Value f = Make(comparator, Value()), result;
        raised = !object->ExecuteProperty(M->Name("sort"), result, 1, &f) || Vm().IsException();
        std::vector<int32_t> out;
        if (raised)
        {
            Vm().ClearException();
            return out;
        }
        for (uint32_t i = 0; i < items.size(); ++i)
        {
            Value v;
            EXPECT_TRUE(object->GetProperty(M->Name(std::to_string(i).c_str()), v));
            out.push_back(v.AsInt());
        }
        return out;
    };
    bool raised = false;
    std::vector<int32_t> many;
    for (int32_t i = 0; i < 500; ++i)
        many.push_back((i * 7919) % 500);
    std::vector<int32_t> expected = many;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(0, many, raised), expected);
    EXPECT_FALSE(raised);
    EXPECT_EQ(sorted(0, {3, 1, 2}, raised), (std::vector<int32_t>{1, 2, 3}));
    // NaN is never below 0: every pair reads as "after", and the sort still ends with every element.
    std::vector<int32_t> nan = sorted(1, {3, 1, 2}, raised);
    EXPECT_FALSE(raised);
    std::sort(nan.begin(), nan.end());
    EXPECT_EQ(nan, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(sorted(2, {3, 1, 2}, raised).empty());
    EXPECT_TRUE(raised);

    // A class's method read as a closure sorts with its object as this the same way.
    Fill(Method(2), "getlocal1\ngetlocal2\nsubtract\nreturnvalue");
    Value closure;
    ThingTraits->GetVTable().GetMethodClosure(closure, int32_t(VIndex(2)), Instance.GetObject(), false);
    Value array;
    ASSERT_TRUE(Vm().MakeArray(array));
    auto* items = static_cast<Object*>(array.GetObject());
    for (int32_t i : many)
        ASSERT_TRUE(Vm().PushToArray(*items, Int(i)));
    Value sortResult;
    ASSERT_TRUE(items->ExecuteProperty(M->Name("sort"), sortResult, 1, &closure));
    ASSERT_FALSE(Vm().IsException());
    for (uint32_t i = 0; i < expected.size(); i += 37)
    {
        Value v;
        ASSERT_TRUE(items->GetProperty(M->Name(std::to_string(i).c_str()), v));
        EXPECT_EQ(v.AsInt(), expected[i]) << i;
    }

    // The comparator's frame counts against the frame limit on every call: with the stack one
    // short of full it runs, with the stack full the sort stops with Error 1023.
    Fill(Free(3), "pushbyte 0\nreturnvalue");
    for (const uint32_t pushed : {CallFrameStack::MaxFrames - 1, CallFrameStack::MaxFrames})
    {
        SCOPED_TRACE(pushed);
        std::vector<Value> none = {Int(0), Int(0)};
        for (uint32_t i = 0; i < pushed; ++i)
            ASSERT_TRUE(Push(Free(3), none));
        Value array;
        ASSERT_TRUE(Vm().MakeArray(array));
        auto* object = static_cast<Object*>(array.GetObject());
        for (int32_t i : {3, 1, 2})
            ASSERT_TRUE(Vm().PushToArray(*object, Int(i)));
        Value f = Make(0, Value()), result;
        const bool ok = object->ExecuteProperty(M->Name("sort"), result, 1, &f) && !Vm().IsException();
        const int32_t error = ok ? 0 : LsTest::TakePendingError(Vm()).Id;
        while (Vm().GetCallStackSize())
            Vm().PopFrame();
        EXPECT_EQ(error, pushed == CallFrameStack::MaxFrames ? 1023 : 0);
        Value first;
        ASSERT_TRUE(object->GetProperty(M->Name("0"), first));
        EXPECT_EQ(first.AsInt(), ok ? 1 : 3);
    }
}

// Arguments are copied for the body in the call itself up to a few, on the heap past them: both
// reach the parameters, and extra ones are let go by a function of untyped parameters.
TEST_F(MethodFunctions, ArgumentsReachTheBodyHoweverManyArePassed)
{
    Fill(Free(3), "getlocal2\nreturnvalue");
    const Value f = Make(3, Value());
    for (int32_t count = 2; count <= 9; ++count)
    {
        std::vector<Value> args;
        for (int32_t i = 0; i < count; ++i)
            args.push_back(Int(i * 10));
        EXPECT_EQ(CallWith(f, Value(), args).AsInt(), 10) << count;
        EXPECT_FALSE(Vm().IsException());
    }
}

namespace
{

// The machine and everything it makes allocate through a heap that counts the requests.
class CountedCalls : public MethodFunctions
{
protected:
    std::unique_ptr<LsTest::Machine> MakeMachine() override
    {
        Counter = std::make_unique<LsTest::CountingHeap>(Lodestone::Memory::GetGlobalHeap());
        Lodestone::Memory::pGlobalHeap = Counter.get();
        return std::make_unique<LsTest::Machine>();
    }
    void Release() override
    {
        MethodFunctions::Release();
        Lodestone::Memory::pGlobalHeap = Counter->Inner; // the machine keeps the counter as its heap
    }
    int Requests() const { return Counter->Allocs + Counter->Reallocs; }

    std::unique_ptr<LsTest::CountingHeap> Counter;
};

} // namespace

// Once a call has been made, the same call again takes nothing from the heap: not the frame, not the
// parameters' binding, and not the arguments, however many, whether native code passes them (its
// own array or a read-only one) or a script body does (call, past the few kept in the record).
TEST_F(CountedCalls, CallsIntoScriptTakeNothingFromTheHeapAtAnyArity)
{
    Fill(Free(3), "getlocal2\nreturnvalue");
    const Value callee = Make(3, Value());
    constexpr int MaxArity = 12;
    std::string code = ".maxstack " + std::to_string(MaxArity + 4) + "\ngetlocal1\ngetlocal0\n";
    for (int arity = 0; arity <= MaxArity; ++arity)
    {
        SCOPED_TRACE(arity);
        std::vector<Value> args;
        for (int32_t i = 0; i < arity; ++i)
            args.push_back(Int(i * 10));
        const int32_t expected = arity >= 2 ? 10 : -1;
        // From a script body: the callee is its first parameter.
        std::string body = code;
        for (int32_t i = 0; i < arity; ++i)
            body += "pushbyte " + std::to_string(i * 10) + "\n";
        body += "call " + std::to_string(arity) + "\nreturnvalue";
        Fill(Free(0), body);
        const Value caller = Make(0, Instance);
        std::vector<Value> callerArgs{callee, Value()};

        // Each call gets its own copy of the arguments, made before counting.
        auto call = [&](std::vector<Value>& own, std::vector<Value>& through)
        {
            Value viaNative, viaConst, viaScript;
            ASSERT_TRUE(Vm().ExecuteValue(callee, Value(), viaNative, unsigned(own.size()), own.data()));
            ASSERT_TRUE(Vm().ExecuteValue(callee, Value(), viaConst, unsigned(args.size()),
                                          static_cast<const Value*>(args.data())));
            ASSERT_TRUE(Vm().ExecuteValue(caller, Value(), viaScript, 2, through.data()))
                << LsTest::TakePendingError(Vm()).Id;
            for (const Value* v : {&viaNative, &viaConst, &viaScript})
                EXPECT_EQ(v->IsUndefined() ? -1 : v->AsInt(), expected);
        };
        std::vector<std::vector<Value>> owns(51, args), throughs(51, callerArgs);
        call(owns[50], throughs[50]); // the first call resolves the parameters and makes the stacks' pages
        const int before = Requests();
        for (int n = 0; n < 50; ++n)
            call(owns[n], throughs[n]);
        EXPECT_EQ(Requests(), before) << "heap requests in 150 calls";
    }
}

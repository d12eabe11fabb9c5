/*
 * Checks how the machine raises script errors, finds the handler that catches them and reports
 * those that nobody caught. An error is a value held pending in the machine, so each test raises
 * one, inspects it and then takes or clears it before the next case. The handler test plays the
 * part of an interpreter frame, with its own operand and scope stacks, to see what a catch does to
 * both. The last test hands values to the machine's error output and collects what arrives.
 */
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
namespace AS3 = Lodestone::Fx::AS3;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

class ScriptErrors : public LsTest::MachineFixture
{
protected:
    // Reads the message of the pending exception without clearing it, so it has to run before
    // TakePendingError. The pending value must be an object, because its property is read straight
    // away.
    std::string Message()
    {
        Value message;
        auto* object = static_cast<AS3::Object*>(Vm().GetExceptionValue().GetObject());
        EXPECT_TRUE(object->GetProperty(M->Name("message"), message));
        return Vm().ValueToString(message).ToCStr();
    }
    ClassTraits* Find(const char* name)
    {
        // The error classes are made on first use.
        return Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name(name));
    }
};

TEST_F(ScriptErrors, ThrowsMakeInstancesOfTheirClass)
{
    // Pairs each throwing method with the class its instance must have, so a method that raised a
    // neighbouring class would be noticed.
    const struct
    {
        void (VM::*Throw)(const VM::Error&);
        const char* name;
    } cases[] = {
        {&VM::ThrowError, "Error"},
        {&VM::ThrowArgumentError, "ArgumentError"},
        {&VM::ThrowEvalError, "EvalError"},
        {&VM::ThrowRangeError, "RangeError"},
        {&VM::ThrowReferenceError, "ReferenceError"},
        {&VM::ThrowSecurityError, "SecurityError"},
        {&VM::ThrowTypeError, "TypeError"},
        {&VM::ThrowURIError, "URIError"},
        {&VM::ThrowVerifyError, "VerifyError"},
    };
    for (const auto& c : cases)
    {
        (Vm().*c.Throw)(FormatErrorText(1009, Vm()));
        ASSERT_TRUE(Vm().IsException()) << c.name;
        EXPECT_EQ(Message(), "Error #1009");
        LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, c.name);
        EXPECT_EQ(e.Id, 1009);
    }
    // Starts with other contents to show that this form overwrites a given record. A negative id
    // is kept and written with its sign.
    VM::Error record(0, M->Str(""));
    FormatErrorText(record, -7, Vm());
    EXPECT_EQ(record.Id, -7);
    EXPECT_STREQ(record.Message.ToCStr(), "Error #-7");
}

TEST_F(ScriptErrors, PackagedClassesAndTheFallbacks)
{
    // The name and package are the parts that matter here: together they are enough to find the
    // class.
    static const TypeInfo memory = {0, 0, 0, 0, 0, 0, 0, "MemoryError", "flash.errors", nullptr, nullptr};
    Vm().ThrowErrorInternal(FormatErrorText(1000, Vm()), memory);
    EXPECT_EQ(LsTest::TakePendingError(Vm()).ClassName, "MemoryError");

    // A class the domain lacks falls back to Error.
    static const TypeInfo unknown = {0, 0, 0, 0, 0, 0, 0, "NoSuchError", "", nullptr, nullptr};
    Vm().ThrowErrorInternal(FormatErrorText(1001, Vm()), unknown);
    LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "Error");
    EXPECT_EQ(e.Id, 1001);
}

// Falsy values are not the same as missing ones: the empty string, 0 and false are accepted. A
// null String counts as null and gives 1009, while undefined has its own id, 1010.
TEST_F(ScriptErrors, CheckObjectRefusesNullAndUndefined)
{
    const struct
    {
        Value v;
        int32_t id; // 0: accepted
    } cases[] = {
        {Value::GetNull(), 1009},
        {Value::ConstructStringNode(M->Str("").GetManager()->GetNullStringNode()), 1009},
        {Value::GetUndefined(), 1010},
        {M->StrValue(""), 0},
        {[]
         {
             Value v;
             v.SetInt(0);
             return v;
         }(),
         0},
        {[]
         {
             Value v;
             v.SetBool(false);
             return v;
         }(),
         0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Vm().CheckObject(c.v), c.id == 0) << c.id;
        // Taken for accepted values too, to show that they leave nothing pending.
        LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Pending, c.id != 0);
        if (c.id)
        {
            EXPECT_EQ(e.ClassName, "TypeError");
            EXPECT_EQ(e.Id, c.id);
        }
    }
}

// Turns a handler's type index into a class, with the test's vector as context. An index past the
// end gives null, just like an entry that is null.
ClassTraits* ResolveByName(void* context, uint32_t index)
{
    auto* self = static_cast<std::vector<ClassTraits*>*>(context);
    return index < self->size() ? (*self)[index] : nullptr;
}

TEST_F(ScriptErrors, HandlersCatchByRangeAndType)
{
    // Type index 1: TypeError; 2: RangeError; 3: a name no class has.
    std::vector<ClassTraits*> types = {nullptr, Find("TypeError"), Find("RangeError"), nullptr};
    ASSERT_NE(types[1], nullptr);
    ASSERT_NE(types[2], nullptr);

    struct Case
    {
        uint32_t position;
        bool throwUndefined;
        int32_t target;
    };
    const Case cases[] = {
        {10, false, 300}, // the unresolvable and RangeError clauses are skipped
        {20, false, 400}, // half-open: the typed clauses end at 20
        {30, false, -1},
        {10, true, 400}, // undefined is caught only untyped
    };
    for (const Case& c : cases)
    {
        // Each row gives the start and end of its range, the target and the type index, with 0 for
        // a clause that has no type. Order matters: at position 10 a TypeError passes the first
        // two rows and stops at 300, before the untyped row could give 400. The table is built
        // again for each case because the search marks rows in it.
        std::vector<VM::ExceptionHandler> handlers = {
            {10, 20, 100, 3},
            {10, 20, 200, 2},
            {10, 20, 300, 1},
            {10, 25, 400, 0},
        };
        // Raw storage, because the search itself changes how many slots hold live values. The test
        // destroys what is left at the end.
        alignas(Value) unsigned char operandStorage[4 * sizeof(Value)];
        alignas(Value) unsigned char scopeStorage[2 * sizeof(Value)];
        auto* operands = reinterpret_cast<Value*>(operandStorage);
        auto* scopes = reinterpret_cast<Value*>(scopeStorage);
        new (&operands[0]) Value(M->StrValue("a"));
        new (&operands[1]) Value(M->StrValue("b"));
        new (&scopes[0]) Value(M->StrValue("scope"));
        Value* operandTop = operands + 2;
        Value* scopeTop = scopes + 1;
        // The frame takes the addresses of both tops, so the search can move them. They point one
        // past the last value.
        VM::HandlerFrame frame{handlers.data(), handlers.size(), operands,       &operandTop,
                               scopes,          &scopeTop,       &ResolveByName, &types};
        if (c.throwUndefined)
            Vm().SetException(Value::GetUndefined());
        else
            Vm().ThrowTypeError(FormatErrorText(1009, Vm()));
        // Kept aside now, since a successful search clears the pending exception.
        const Value thrown = Vm().GetExceptionValue();

        EXPECT_EQ(Vm().FindExceptionHandler(c.position, frame), c.target) << c.position;
        if (c.target >= 0)
        {
            EXPECT_FALSE(Vm().IsException());
            // A catch empties the operand stack and pushes the thrown value as its single entry,
            // and it empties the scope stack as well.
            ASSERT_EQ(operandTop, operands + 1);
            EXPECT_TRUE(StrictEqual(operands[0], thrown));
            EXPECT_EQ(scopeTop, scopes);
        }
        else
        {
            // Without a handler the error stays pending and both stacks keep their contents. The
            // test then clears the error, or it would leak into the next case.
            EXPECT_TRUE(Vm().IsException());
            EXPECT_EQ(operandTop, operands + 2);
            EXPECT_EQ(scopeTop, scopes + 1);
            Vm().ClearException();
        }
        // The class lookup that failed is remembered in the row itself. Only the typed throw at
        // position 10 tests this; the other cases pass by their own conditions.
        EXPECT_TRUE(handlers[0].Unresolvable || c.throwUndefined || c.position != 10);
        // The counts come from the moved tops, so they match the live values whether or not the
        // error was caught.
        Value::DestroyArray(operands, size_t(operandTop - operands));
        Value::DestroyArray(scopes, size_t(scopeTop - scopes));
    }
}

struct CollectingSink final : VMOutputSink
{
    void Output(int level, const char* text, size_t size) override
    {
        Levels.push_back(level);
        // Copies the text by its size, so the entry does not depend on a terminator or on the
        // caller's buffer.
        Texts.emplace_back(text, size);
    }
    std::vector<int> Levels;
    std::vector<std::string> Texts;
};

TEST_F(ScriptErrors, UncaughtErrorsAreReported)
{
    CollectingSink sink;
    Vm().SetOutputSink(&sink);
    Vm().ThrowRangeError(FormatErrorText(1125, Vm()));
    // Copied out and cleared first, so that the error is reported as a plain value with nothing
    // pending, like the other rows.
    const Value error = Vm().GetExceptionValue();
    Vm().ClearException();
    Value null;
    null.SetNull();
    Value number;
    number.SetNumber(2.5);
    const struct
    {
        Value value;
        const char* expected;
    } cases[] = {
        {error, "RangeError: Error #1125"}, // its string form: the stack trace is only "null"
        {M->StrValue("x"), "x"},
        {number, "2.5"},
        {null, "null"},
        {Value(), "undefined"},
    };
    for (const auto& c : cases)
    {
        // Emptied for each row so that the count below proves one output per report.
        sink.Texts.clear();
        sink.Levels.clear();
        Vm().OutputError(c.value);
        EXPECT_FALSE(Vm().IsException()) << c.expected;
        ASSERT_EQ(sink.Texts.size(), 1u) << c.expected;
        EXPECT_EQ(sink.Texts[0], c.expected);
        EXPECT_EQ(sink.Levels[0], 1);
    }
    // The sink is a local, so it must be detached before it goes out of scope.
    Vm().SetOutputSink(nullptr);
    Vm().OutputError(error); // no sink: nothing to write to
    EXPECT_FALSE(Vm().IsException());
}

} // namespace

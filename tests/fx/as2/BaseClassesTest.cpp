// The Object, Boolean, Number and Function methods as the class rows install them: the Number and
// Boolean classes and their constructors, property, watch and prototype questions, the conversions,
// Number's radix and precision texts, apply and call with the stack they leave; over a real movie,
// toString and isPrototypeOf on clips, live and removed.
#include "fx/as2/BaseClasses.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObjContainer.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/support/NativeHarness.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LsTest::AS2
{
namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// A format with one %s for the class name. The log texts are compared in full, so the final
// newline counts.
const char* const BadThis = "Error: Null or invalid 'this' is used for a method of %s class.\n";

std::string BadThisText(const char* className)
{
    char text[128];
    std::snprintf(text, sizeof text, BadThis, className);
    return text;
}

class BaseClassesTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        Harness = std::make_unique<NativeHarness>(Env7, TheLog);
    }
    void TearDown() override
    {
        // The harness was built on Env7 and the log, so it goes before the base fixture takes
        // those down.
        Harness.reset();
        ScriptFixture::TearDown();
    }

    // new className(args...) through the class's constructor.
    Value New(const char* className, const std::vector<Value>& args = {}, ScriptEnvironment* env = nullptr)
    {
        if (!env) env = Env7;
        // Arguments go on the stack last to first, leaving the first on top. Counting down from
        // the size and reading i - 1 keeps the unsigned index from wrapping, and an empty list
        // pushes nothing.
        for (size_t i = args.size(); i > 0; --i)
            env->Push(args[i - 1]);
        Object* made =
            env->CreateObjectByName(Globals->GetGlobalObject(), Str(className), unsigned(args.size()), -1);
        // Creation leaves the arguments where they are, so the caller removes as many as it
        // pushed.
        env->Drop(unsigned(args.size()));
        Value v;
        // The value takes its own reference before the creation reference is given back. In the
        // other order the object could be gone before the value held it.
        v.SetObject(made);
        if (made) made->Release();
        return v;
    }
    // The pointer is borrowed from v, so the value has to outlive its use as a this object.
    static MemberInterface* Iface(const Value& v) { return v.GetObjectPtr(); }
    Object* ObjectPrototype() { return Globals->GetPrototype(Builtin_Object); }
    Object* FunctionPrototype() { return Globals->GetPrototype(Builtin_Function); }
    // A method of holder called with a null this.
    Value CallWithoutThis(Object* holder, const char* name, const std::vector<Value>& args)
    {
        // When this is left out, the harness calls the method on holder. The trailing false makes
        // it pass the null as given.
        return Harness->CallMethodWith(holder, name, args, nullptr, false);
    }
    bool Has(const Value& object, const char* name)
    {
        return object.GetObjectPtr()->HasMember(Env7->GetNameContext(), Str(name), false);
    }
    // The accessor of an own Property member, or null.
    const PropertyAccessor* AccessorOf(const Value& object, const char* name)
    {
        // FindMember hands out the member itself, while GetMember would run the getter and answer
        // its result. The accessor stays valid after m is gone because the object's own member
        // still holds it.
        Member m;
        if (!object.GetObjectPtr()->FindMember(Env7->GetNameContext(), Str(name), &m) ||
            m.GetKind() != ValueKind::Property)
            return nullptr;
        return m.GetPropertyAccessor();
    }
    // A function of the script rig with the Function prototype, so that apply and call are found.
    Value Function(TestFunction::Body body, TestFunction** made)
    {
        TestFunction* function = nullptr;
        const Value fn = Fn(std::move(body), &function);
        function->SetPrototype(Env7->GetNameContext(), FunctionPrototype());
        if (made) *made = function;
        return fn;
    }
    Value Get(const Value& object, const char* name)
    {
        Value v;
        object.GetObjectPtr()->GetMember(Env7, Str(name), &v);
        return v;
    }
    std::string Text(const Value& v) { return v.ToString(Env7).ToCStr(); }

    std::unique_ptr<NativeHarness> Harness;
};

TEST_F(BaseClassesTest, TheRowsInstallTheTablesHidden)
{
    struct Case
    {
        unsigned ClassId;
        std::vector<const char*> Names;
    };
    // Each prototype is checked for its own names with FindMember, and apply and call are expected
    // on the Function prototype alone.
    const Case cases[] = {
        {Builtin_Object,
         {"addProperty", "hasOwnProperty", "watch", "unwatch", "isPropertyEnumerable", "isPrototypeOf",
          "toString", "valueOf"}},
        {Builtin_Function, {"apply", "call", "toString", "valueOf"}},
        {Builtin_Number, {"toString", "valueOf"}},
        {Builtin_Boolean, {"toString", "valueOf"}},
    };
    const NameContext names = Env7->GetNameContext();
    for (const Case& c : cases)
    {
        Object* prototype = Globals->GetPrototype(c.ClassId);
        ASSERT_NE(prototype, nullptr) << c.ClassId;
        for (const char* name : c.Names)
        {
            Member found;
            ASSERT_TRUE(prototype->FindMember(names, Str(name), &found)) << c.ClassId << " " << name;
            EXPECT_TRUE(found.IsFunction()) << name;
            // Equality, not a bit test: don't-enum has to be the one flag set, so a row that also
            // became read-only, for example, would fail.
            EXPECT_EQ(found.GetMemberFlags(), Member::Flag_DontEnum) << name;
        }
    }
}

TEST_F(BaseClassesTest, ConstructorsHoldTheConvertedArgument)
{
    struct Case
    {
        const char* Class;
        std::vector<Value> Args;
        ScriptEnvironment* Env;
        const char* Expected; // the valueOf text
    };
    // Rows that differ only in Env show the version rule. Undefined becomes NaN in version 7 and 0
    // in version 6. "abc" is true in version 7 because it is not empty, but false in version 6,
    // where a string is judged by its number and "abc" has none. The row with true and 9 shows
    // that a second argument is ignored: the result is 1.
    const Case cases[] = {
        {"Number", {}, Env7, "0"}, // no argument: 0, not ToNumber(undefined)
        {"Number", {Value(2.5)}, Env7, "2.5"},
        {"Number", {Harness->Arg("0x10")}, Env7, "16"},
        {"Number", {Value()}, Env7, "NaN"},
        {"Number", {Value()}, Env6, "0"},
        {"Number", {Value(true), Value(9.0)}, Env7, "1"},
        {"Boolean", {}, Env7, "false"},
        {"Boolean", {Value(int32_t(3))}, Env7, "true"},
        {"Boolean", {Harness->Arg("")}, Env7, "false"},
        {"Boolean", {Harness->Arg("abc")}, Env7, "true"},
        {"Boolean", {Harness->Arg("abc")}, Env6, "false"},
        {"Boolean", {Value(NaN)}, Env7, "false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Class) + " -> " + c.Expected);
        const Value made = New(c.Class, c.Args, c.Env);
        ASSERT_EQ(made.GetKind(), ValueKind::Object);
        EXPECT_EQ(made.GetObjectPtr()->GetObjectType(),
                  std::string(c.Class) == "Number" ? ObjectType_Number : ObjectType_Boolean);
        // valueOf is called from Env7 even for objects made in Env6, so a difference between the
        // versions can come only from the constructor's conversion.
        EXPECT_EQ(Text(Harness->CallMethod(Iface(made), "valueOf")), c.Expected);
    }
    // A constructor called on another object changes nothing.
    const Value plain = NewObject();
    EXPECT_TRUE(Harness->CallMethodWith(Globals->GetGlobalObject(), "Number", {Value(4.0)}, Iface(plain))
                    .IsUndefined());
}

TEST_F(BaseClassesTest, PrimitivesWrapIntoTheirClasses)
{
    const Value wrappedNumber = Env7->PrimitiveToObject(Value(int32_t(7)));
    ASSERT_EQ(wrappedNumber.GetKind(), ValueKind::Object);
    EXPECT_EQ(wrappedNumber.GetObjectPtr()->GetObjectType(), ObjectType_Number);
    // This reads the stored number without running script methods. A failure here points at the
    // wrapping, and a failure in the next two checks at the prototype's conversions.
    EXPECT_EQ(static_cast<NumberObject*>(wrappedNumber.GetObjectPtr())->GetValue(), 7);
    // Conversions of the wrapper go through the prototype's methods.
    EXPECT_EQ(Text(wrappedNumber), "7");
    EXPECT_EQ(wrappedNumber.ToNumber(Env7), 7);

    const Value wrappedBoolean = Env7->PrimitiveToObject(Value(true));
    ASSERT_EQ(wrappedBoolean.GetKind(), ValueKind::Object);
    EXPECT_EQ(wrappedBoolean.GetObjectPtr()->GetObjectType(), ObjectType_Boolean);
    EXPECT_EQ(Text(wrappedBoolean), "true");
    // The wrapped true turns into 1, just as the bare value would.
    EXPECT_EQ(wrappedBoolean.ToNumber(Env7), 1);
}

TEST_F(BaseClassesTest, AddPropertyRows)
{
    TestFunction* getter = nullptr;
    TestFunction* setter = nullptr;
    const Value getterFn = Fn([](CallRecord& call) { call.pResult->SetInt(11); }, &getter);
    const Value setterFn = Fn([](CallRecord&) {}, &setter);
    struct Case
    {
        const char* Note;
        std::vector<Value> Args;
        // Result is what addProperty answers, Created says whether p exists afterwards, and Writes
        // whether an assignment to p reaches the setter.
        bool Result, Created, Writes;
    };
    // The getter decides whether a property is made at all: without a function there, even a
    // proper setter gives false and no member. A bad setter does not fail the call; it just leaves
    // the property read-only.
    const Case cases[] = {
        {"getter only: read-only", {Harness->Arg("p"), getterFn}, true, true, false},
        {"getter and setter", {Harness->Arg("p"), getterFn, setterFn}, true, true, true},
        {"a setter that is no function: read-only",
         {Harness->Arg("p"), getterFn, Value(3.0)},
         true,
         true,
         false},
        {"a getter that is no function", {Harness->Arg("p"), Value(3.0), setterFn}, false, false, false},
        {"a name alone", {Harness->Arg("p")}, false, false, false},
        {"nothing", {}, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Note);
        const Value o = NewObject();
        // All rows share one setter, whose count keeps growing, so each row looks at the
        // difference from here.
        const int setterCalls = setter->Calls;
        EXPECT_EQ(Harness->CallMethodWith(Iface(o), "addProperty", c.Args).GetBoolean(), c.Result);
        EXPECT_EQ(Has(o, "p"), c.Created);
        if (!c.Created) continue;
        const PropertyAccessor* accessor = AccessorOf(o, "p");
        ASSERT_NE(accessor, nullptr);
        EXPECT_EQ(accessor->GetGetter().GetFunction(), getter);
        // A read-only property still has a setter binding, but the function in it is null.
        EXPECT_EQ(accessor->GetSetter().GetFunction(), c.Writes ? setter : nullptr);
        o.GetObjectPtr()->SetMember(Env7, Str("p"), Value(1.0), 0);
        EXPECT_EQ(setter->Calls - setterCalls, c.Writes ? 1 : 0);
        // The assignment must leave the property in place. If it had stored 1 over the member,
        // AccessorOf would answer null here.
        EXPECT_EQ(AccessorOf(o, "p"), accessor);
    }
    // An existing member is replaced and keeps its flags; no watch point runs.
    const Value o = NewObject();
    o.GetObjectPtr()->SetMemberDirect(Env7->GetNameContext(), Str("q"), Value(1.0), Member::Flag_DontEnum);
    TestFunction* watcher = nullptr;
    // The watch is set before addProperty so that an ordinary assignment inside addProperty would
    // trigger it. The count of 0 below shows that the member is replaced without going through the
    // watched path.
    EXPECT_TRUE(Harness->CallMethod(Iface(o), "watch", "q", Fn([](CallRecord&) {}, &watcher)).GetBoolean());
    EXPECT_TRUE(Harness->CallMethod(Iface(o), "addProperty", "q", getterFn).GetBoolean());
    EXPECT_EQ(watcher->Calls, 0);
    // The don't-enum flag was given to the plain value 1. That q is still not enumerable shows
    // that the flag passed to the property which took its place.
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "isPropertyEnumerable", "q").GetBoolean());
    ASSERT_NE(AccessorOf(o, "q"), nullptr);
    EXPECT_EQ(AccessorOf(o, "q")->GetGetter().GetFunction(), getter);
}

TEST_F(BaseClassesTest, OwnAndEnumerableMembers)
{
    const Value o = NewObject();
    Object* object = o.GetObjectPtr();
    const NameContext names = Env7->GetNameContext();
    object->SetMemberDirect(names, Str("own"), Value(1.0), 0);
    object->SetMemberDirect(names, Str("hidden"), Value(1.0), Member::Flag_DontEnum);
    // Placed on the shared prototype, this member can be read through o but is not its own. Both
    // questions look at own members, so both answer false for it.
    ObjectPrototype()->SetMemberDirect(names, Str("inherited"), Value(1.0), 0);
    struct Case
    {
        const char* Name;
        bool Own, Enumerable;
    };
    for (const Case& c : {Case{"own", true, true}, Case{"hidden", true, false},
                          Case{"inherited", false, false}, Case{"missing", false, false}})
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Harness->CallMethod(Iface(o), "hasOwnProperty", c.Name).GetBoolean(), c.Own);
        EXPECT_EQ(Harness->CallMethod(Iface(o), "isPropertyEnumerable", c.Name).GetBoolean(), c.Enumerable);
    }
    // Without an argument the name is taken as undefined, and o has no member of that name.
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "isPropertyEnumerable").GetBoolean());
}

TEST_F(BaseClassesTest, AMissingArgumentReadsAsUndefinedNotAsTheStackBelow)
{
    // "own" lies on the stack under the call: reading past the count would find it.
    const Value o = NewObject();
    o.GetObjectPtr()->SetMemberDirect(Env7->GetNameContext(), Str("own"), Value(1.0), 0);
    // The calls below push no arguments, so this string is the topmost value they could find by
    // mistake.
    Env7->Push(Harness->Arg("own"));
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "hasOwnProperty").GetBoolean());
    // A missing name turns into the text "undefined". Once a member with that name exists, the
    // same call without arguments answers true.
    o.GetObjectPtr()->SetMemberDirect(Env7->GetNameContext(), Str("undefined"), Value(1.0), 0);
    EXPECT_TRUE(Harness->CallMethod(Iface(o), "hasOwnProperty").GetBoolean());
    // A Number made without an argument is 0 with a value under the call as well.
    Env7->Push(Value(5.0));
    const Value n = New("Number");
    // A constructor that read past its zero arguments would find the 5 pushed above and hold that
    // instead.
    EXPECT_EQ(static_cast<NumberObject*>(n.GetObjectPtr())->GetValue(), 0);
    // Removes the 5 and the "own" string, the two values this test pushed itself.
    Env7->Drop(2);
}

TEST_F(BaseClassesTest, WatchAndUnwatch)
{
    const Value o = NewObject();
    TestFunction* callback = nullptr;
    const Value fn = Fn([](CallRecord& call) { call.pResult->SetInt(99); }, &callback);
    // The refusals come first: a callback that is no function, no callback at all, and unwatching
    // where nothing is watched. The unwatch of x answering false also shows that the two failed
    // calls left no watch behind.
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "watch", "x", 3.0).GetBoolean());
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "watch", "x").GetBoolean());
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "unwatch", "x").GetBoolean());
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "unwatch").GetBoolean());
    // The member need not exist yet.
    EXPECT_TRUE(Harness->CallMethod(Iface(o), "watch", "x", fn, "user").GetBoolean());
    // The assigned 1 goes through the callback, and the callback's answer is what gets stored, so
    // x reads 99 afterwards.
    o.GetObjectPtr()->SetMember(Env7, Str("x"), Value(1.0), 0);
    EXPECT_EQ(callback->Calls, 1);
    EXPECT_EQ(Get(o, "x").GetInteger(), 99);
    EXPECT_TRUE(Harness->CallMethod(Iface(o), "unwatch", "x").GetBoolean());
    EXPECT_FALSE(Harness->CallMethod(Iface(o), "unwatch", "x").GetBoolean());
    // With the watch gone the assignment no longer reaches the callback, and its count stays at 1.
    o.GetObjectPtr()->SetMember(Env7, Str("x"), Value(2.0), 0);
    EXPECT_EQ(callback->Calls, 1);
}

TEST_F(BaseClassesTest, IsPrototypeOfByIdentityAlongTheChain)
{
    const Value o = NewObject();
    const Value child = NewObject();
    child.GetObjectPtr()->SetPrototype(Env7->GetNameContext(), o.GetObjectPtr());
    // The plain pointer serves as the this object in the table below. clipHeld keeps the clip
    // alive once the creation reference is given back.
    auto* clip = new ClipThis(Gc, StandIn(1));
    Value clipHeld;
    clipHeld.SetObject(clip);
    clip->Release();
    struct Case
    {
        const char* Note;
        MemberInterface* This;
        std::vector<Value> Args;
        bool Expected;
    };
    // The walk starts at the argument itself, not at its prototype, so an object counts as a
    // prototype of itself. From child it goes on to o and from there to Object.prototype; it does
    // not run the other way. A clip as this answers false even when the argument is that same
    // clip.
    const Case cases[] = {
        {"itself", Iface(o), {o}, true},
        {"its child", Iface(o), {child}, true},
        {"Object.prototype of a plain object", ObjectPrototype(), {o}, true},
        {"the child of its parent", Iface(child), {o}, false},
        {"a primitive", Iface(o), {Value(1.0)}, false},
        {"no argument", Iface(o), {}, false},
        {"called on a clip", clip, {clipHeld}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Note);
        EXPECT_EQ(Harness->CallMethodWith(ObjectPrototype(), "isPrototypeOf", c.Args, c.This).GetBoolean(),
                  c.Expected);
    }
}

TEST_F(BaseClassesTest, ObjectConversions)
{
    const Value o = NewObject();
    TestFunction* f = nullptr;
    const Value fn = Fn([](CallRecord&) {}, &f);
    EXPECT_EQ(Text(Harness->CallMethod(Iface(o), "toString")), "[object Object]");
    // The method comes from Object's prototype but runs on a function. The text follows the kind
    // of the this object, not the class the method belongs to.
    EXPECT_EQ(Text(Harness->CallMethodWith(ObjectPrototype(), "toString", {}, f)), "[type Function]");
    const Value same = Harness->CallMethod(Iface(o), "valueOf");
    ASSERT_EQ(same.GetKind(), ValueKind::Object);
    EXPECT_EQ(same.GetObjectPtr(), o.GetObjectPtr());
    // For a function, valueOf gives a value of kind Function and not Object, so the result can
    // still be called.
    const Value function = Harness->CallMethodWith(ObjectPrototype(), "valueOf", {}, f);
    ASSERT_EQ(function.GetKind(), ValueKind::Function);
    EXPECT_EQ(function.GetFunctionBinding().GetFunction(), f);
}

TEST_F(BaseClassesTest, ANullThisAnswersFalseOrUndefined)
{
    struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        bool Boolean; // false expected; else Undefined
    };
    const Value fn = Fn([](CallRecord&) {});
    const Case cases[] = {
        {"addProperty", {Harness->Arg("p"), fn}, true},
        {"hasOwnProperty", {Harness->Arg("p")}, true},
        {"watch", {Harness->Arg("p"), fn}, true},
        {"unwatch", {Harness->Arg("p")}, true},
        {"isPropertyEnumerable", {Harness->Arg("p")}, true},
        {"isPrototypeOf", {NewObject()}, true},
        {"toString", {}, false},
        {"valueOf", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value result = CallWithoutThis(ObjectPrototype(), c.Name, c.Args);
        if (c.Boolean)
        {
            // The kind is asserted first, so that an undefined answer cannot pass for false.
            ASSERT_EQ(result.GetKind(), ValueKind::Boolean);
            EXPECT_FALSE(result.GetBoolean());
        }
        else
            EXPECT_TRUE(result.IsUndefined());
    }
    // Unlike the methods of Number and Boolean, those of Object log nothing when this is null.
    EXPECT_TRUE(TheLog->Entries.empty());
}

TEST_F(BaseClassesTest, BooleanAndNumberCheckTheirThis)
{
    const Value b = New("Boolean", {Value(true)});
    const Value n = New("Number", {Value(2.0)});
    EXPECT_EQ(Text(Harness->CallMethod(Iface(b), "toString")), "true");
    EXPECT_EQ(Harness->CallMethod(Iface(b), "valueOf").GetKind(), ValueKind::Boolean);
    EXPECT_EQ(Harness->CallMethod(Iface(n), "valueOf").GetKind(), ValueKind::Number);
    EXPECT_TRUE(TheLog->Entries.empty());

    Object* booleanPrototype = Globals->GetPrototype(Builtin_Boolean);
    Object* numberPrototype = Globals->GetPrototype(Builtin_Number);
    struct Case
    {
        Object* Holder;
        const char* Name;
        MemberInterface* This;
        const char* Class;
    };
    const Value plain = NewObject();
    // The rows try the other wrapper class, null and a plain object. Being an object is not
    // enough: Boolean's methods refuse a Number and Number's refuse a Boolean.
    for (const Case& c : {Case{booleanPrototype, "toString", Iface(n), "Boolean"},
                          Case{booleanPrototype, "valueOf", nullptr, "Boolean"},
                          Case{numberPrototype, "toString", Iface(b), "Number"},
                          Case{numberPrototype, "valueOf", Iface(plain), "Number"}})
    {
        SCOPED_TRACE(std::string(c.Class) + "." + c.Name);
        EXPECT_TRUE(Harness->CallMethodWith(c.Holder, c.Name, {}, c.This, false).IsUndefined());
        ASSERT_EQ(TheLog->Entries.size(), 1u);
        EXPECT_EQ(TheLog->Entries[0].Id, 0x34000u);
        EXPECT_EQ(TheLog->Entries[0].Text, BadThisText(c.Class));
        // Each row expects exactly one entry, so the log is emptied before the next one.
        TheLog->Entries.clear();
    }
}

TEST_F(BaseClassesTest, NumberToStringRows)
{
    struct Case
    {
        double Number;
        std::vector<Value> Radix;
        const char* Expected;
    };
    const std::vector<Value> none;
    // Radix 2, 8 and 16 cut the number to 32 bits and print the bit pattern, so -1 in hex is
    // ffffffff and 255.9 is ff. Other positive radices print the cut number as signed decimal:
    // -7.9 with 3 gives -7. A negative radix is a number of significant digits, so -3 turns
    // 3.14159 into 3.14, and -20 is held to 14 digits. NaN and the infinities keep their names
    // whatever the radix.
    const Case cases[] = {
        {255, {Value(16.0)}, "ff"},
        {-1, {Value(16.0)}, "ffffffff"},
        {-1, {Value(2.0)}, "11111111111111111111111111111111"},
        {0, {Value(2.0)}, "0"},
        {8, {Value(8.0)}, "10"},
        {255.9, {Value(16.0)}, "ff"},
        {255, {Value(36.0)}, "255"}, // other radices: signed decimal
        {-7.9, {Value(3.0)}, "-7"},
        {0.1, none, "0.1"},
        {1e21, none, "1e+21"},
        {-0.0, none, "0"},
        {3.14159, {Value(-3.0)}, "3.14"},
        {123456, {Value(-2.0)}, "123456"}, // integral values ignore the precision
        {1.0 / 3, {Value(-20.0)}, "0.33333333333333"},
        {1.0 / 3, {Value(NaN)}, "0.33333333333333"}, // NaN radix: INT32_MIN, precision 14
        {3.14159, {Value(0.0)}, "3"},                // radix 0: one significant digit
        {2147483648.0, {Value(16.0)}, "80000000"},
        {4294967551.0, {Value(16.0)}, "80000000"}, // truncated to INT32_MIN, not wrapped to 255
        {-2147483649.0, {Value(2.0)}, "10000000000000000000000000000000"},
        {NaN, {Value(16.0)}, "NaN"},
        {Inf, {Value(2.0)}, "Infinity"},
        {-Inf, none, "-Infinity"},
        {255, {Harness->Arg("16")}, "ff"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Expected);
        const Value n = New("Number", {Value(c.Number)});
        const Value text = Harness->CallMethodWith(Iface(n), "toString", c.Radix);
        ASSERT_EQ(text.GetKind(), ValueKind::String);
        EXPECT_EQ(Text(text), c.Expected);
        // GetText takes no radix, yet it has to match the text just made with one. The toString
        // call must therefore leave its result in the object.
        EXPECT_STREQ(static_cast<NumberObject*>(n.GetObjectPtr())->GetText().ToCStr(), c.Expected);
    }
}

TEST_F(BaseClassesTest, FunctionConversions)
{
    TestFunction* f = nullptr;
    const Value fn = Fn([](CallRecord&) {}, &f);
    EXPECT_EQ(Text(Harness->CallMethodWith(FunctionPrototype(), "toString", {}, f)), "[type Function]");
    const Value self = Harness->CallMethodWith(FunctionPrototype(), "valueOf", {}, f);
    ASSERT_EQ(self.GetKind(), ValueKind::Function);
    EXPECT_EQ(self.GetFunctionBinding().GetFunction(), f);
    // Function's valueOf answers a null this with an Object value that holds no object, where
    // Object's valueOf answers undefined.
    const Value none = CallWithoutThis(FunctionPrototype(), "valueOf", {});
    ASSERT_EQ(none.GetKind(), ValueKind::Object);
    EXPECT_EQ(none.GetObjectPtr(), nullptr);
}

// What a callee saw: its this, its arguments as texts.
struct Seen
{
    // Kept for comparison only; it holds no reference to the object.
    MemberInterface* This = nullptr;
    std::vector<std::string> Args;
    int Calls = 0;
};

class ApplyAndCall : public BaseClassesTest
{
protected:
    // A callee recording what it sees and answering 42; it leaves one value of its own on the stack.
    Value Recorder(TestFunction** made = nullptr)
    {
        return Function(
            [this](CallRecord& call)
            {
                // Calls adds up over the whole test, while This and Args describe the latest call
                // only.
                ++Saw.Calls;
                Saw.This = call.pThis;
                Saw.Args.clear();
                for (unsigned i = 0; i < call.ArgCount; ++i)
                    Saw.Args.push_back(call.Arg(i)->ToString(call.pEnv).ToCStr());
                // This leftover puts apply and call to the test: they have to restore the stack to
                // its earlier height, not just drop the arguments they pushed, or the value would
                // stay behind.
                call.pEnv->Push(Value(1.0));
                call.pResult->SetInt(42);
            },
            made);
    }
    Seen Saw;
};

TEST_F(ApplyAndCall, CallPassesThisAndTheRestInOrder)
{
    TestFunction* f = nullptr;
    const Value fn = Recorder(&f);
    const Value target = NewObject();
    struct Case
    {
        const char* Note;
        std::vector<Value> Args;
        bool NullThis;
        std::vector<std::string> Expected;
    };
    // The first argument becomes this and is not among those the callee sees. A primitive there
    // gives a null this but is still used up: with 5 and 2 the callee receives just "2".
    const Case cases[] = {
        {"this and three", {target, Value(1.0), Harness->Arg("b"), Value(true)}, false, {"1", "b", "true"}},
        {"this alone", {target}, false, {}},
        {"nothing: null this", {}, true, {}},
        {"a primitive this", {Value(5.0), Value(2.0)}, true, {"2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Note);
        const Value result = Harness->CallMethodWith(f, "call", c.Args);
        EXPECT_EQ(result.GetInteger(), 42);
        EXPECT_EQ(Saw.This, c.NullThis ? nullptr : Iface(target));
        EXPECT_EQ(Saw.Args, c.Expected);
    }
    // One call for each of the four rows, so no row reached the callee twice.
    EXPECT_EQ(f->Calls, 4);
}

TEST_F(ApplyAndCall, ApplySpreadsAnArrayReadingHolesAsUndefined)
{
    TestFunction* f = nullptr;
    const Value fn = Recorder(&f);
    const Value target = NewObject();
    ArrayObject* array = Env7->CreateArray();
    ASSERT_TRUE(array->PushBack(Value(1.0)));
    // The hole takes up index 1 and counts towards the length. The callee therefore gets three
    // arguments, with "c" still in third place.
    ASSERT_TRUE(array->PushBackAbsent());
    ASSERT_TRUE(array->PushBack(Harness->Arg("c")));
    Value list;
    list.SetObject(array);
    array->Release();
    struct Case
    {
        const char* Note;
        std::vector<Value> Args;
        std::vector<std::string> Expected;
    };
    // Anything but an Array as the list means no arguments, not a failed call: the callee still
    // runs with target as this and its 42 comes back.
    const Case cases[] = {
        {"an Array of three", {target, list}, {"1", "undefined", "c"}},
        {"an object that is no Array", {target, NewObject()}, {}},
        {"a number", {target, Value(3.0)}, {}},
        {"no list", {target}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Note);
        EXPECT_EQ(Harness->CallMethodWith(f, "apply", c.Args).GetInteger(), 42);
        EXPECT_EQ(Saw.This, Iface(target));
        EXPECT_EQ(Saw.Args, c.Expected);
    }
}

TEST_F(ApplyAndCall, NothingCallableGivesUndefinedAndTheStackStays)
{
    const Value o = NewObject();
    // Here this is a plain object or null, so neither method has a function to run. Both answer
    // undefined and leave the arguments for the harness to remove.
    for (const char* name : {"apply", "call"})
    {
        SCOPED_TRACE(name);
        // The harness checks the stack's top after each call.
        EXPECT_TRUE(
            Harness->CallMethodWith(FunctionPrototype(), name, {o, Value(1.0)}, Iface(o)).IsUndefined());
        EXPECT_TRUE(CallWithoutThis(FunctionPrototype(), name, {o}).IsUndefined());
    }
    EXPECT_EQ(Saw.Calls, 0);
}

TEST_F(ApplyAndCall, TheRecordsFunctionGoesBeforeThis)
{
    TestFunction* f = nullptr;
    const Value fn = Recorder(&f);
    Value callMethod;
    ASSERT_TRUE(FunctionPrototype()->GetMemberDirect(Env7->GetNameContext(), Str("call"), &callMethod));
    // The bare routine is needed so that the test can fill in a record whose this object and
    // function disagree.
    auto* call = static_cast<NativeFunction*>(callMethod.GetFunctionBinding().GetFunction());
    const Value target = NewObject();
    // this is a plain object; the record names f as the function call was invoked on.
    const int top = Env7->GetStack().GetTopIndex();
    // Pushed in reverse: target ends on top as argument 0, the new this, and 7 lies below it as
    // argument 1.
    Env7->Push(Value(7.0));
    Env7->Push(target);
    Value result;
    // The record is given the address of this binding, so it is a named local that lasts until the
    // routine has returned.
    const FunctionBinding binding = fn.GetFunctionBinding();
    CallRecord record(&result, target.GetObjectPtr(), &binding, Env7, 2, Env7->GetStack().GetTopIndex());
    call->GetRoutine()(record);
    // The routine clears what it pushed and what the callee left, but not the two arguments of its
    // own record. Those belong to the caller, which drops them next.
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top + 2);
    Env7->Drop(2);
    EXPECT_EQ(result.GetInteger(), 42);
    EXPECT_EQ(f->Calls, 1);
    EXPECT_EQ(Saw.Args, std::vector<std::string>{"7"});
}

TEST_F(ApplyAndCall, NestedCallsUnwindTheirArguments)
{
    // f.call(o, g, 2) where f calls g.apply(o, [its second argument]).
    TestFunction* g = nullptr;
    const Value gFn = Recorder(&g);
    TestFunction* f = nullptr;
    const Value fFn = Function(
        [this](CallRecord& call)
        {
            // Call has already taken o as this, so inside f argument 0 is g and argument 1 is the
            // 2 that goes into the array.
            ArrayObject* array = call.pEnv->CreateArray();
            (void)array->PushBack(*call.Arg(1));
            Value list;
            list.SetObject(array);
            array->Release();
            *call.pResult =
                Harness->CallMethodWith(call.Arg(0)->ToObject(call.pEnv), "apply", {Value::MakeNull(), list});
        },
        &f);
    const Value o = NewObject();
    // The 42 comes from g and passes through apply, f and call. Each level has its own arguments
    // on the same stack, so one that unwound too far would spoil those of the level outside it.
    EXPECT_EQ(Harness->CallMethodWith(f, "call", {o, gFn, Value(2.0)}).GetInteger(), 42);
    EXPECT_EQ(Saw.Args, std::vector<std::string>{"2"});
    // Apply was given null as its first argument, and g sees exactly that, not the o with which f
    // was called.
    EXPECT_EQ(Saw.This, nullptr);
}

// ---- over a real movie

class BaseClassesClipTest : public MovieRigFixture
{
protected:
    void SetUp() override
    {
        MovieRigFixture::SetUp();
        ASSERT_TRUE(Rig->Start(RigMovie(8)));
        Root = static_cast<DisplayObjContainer*>(Rig->Level0());
        // Borrowed from the binding of the root clip, which belongs to the rig, so it is of use
        // only until the rig is torn down.
        Env = Rig->Root->Binding(Root)->Env.get();
        Harness = std::make_unique<NativeHarness>(Env, Rig->TheLog.GetPtr());
        // Looks for the child named "a" among the root's direct children; if several had that
        // name, the last would be taken.
        for (uint32_t i = 0; i < Root->GetNumChildren(); ++i)
            if (DisplayObject* d = Root->GetDisplayObject(i);
                d && std::strcmp(d->GetName().ToCStr(), "a") == 0)
                A = d;
        ASSERT_NE(A, nullptr);
        // Wraps the display object so that it can serve as a this object. ClipHeld owns the
        // wrapper once the creation reference is given back.
        auto* clip = new ClipThis(&Rig->Gc, A);
        ClipHeld.SetObject(clip);
        clip->Release();
    }
    void TearDown() override
    {
        // The wrapper was made with the rig's collector, so it has to be released before the base
        // fixture takes the rig down.
        ClipHeld.SetUndefined();
        Harness.reset();
        MovieRigFixture::TearDown();
    }
    Object* ObjectPrototype() { return Rig->Root->GetGlobals()->GetPrototype(Builtin_Object); }
    MemberInterface* Clip() { return ClipHeld.GetObjectPtr(); }

    DisplayObjContainer* Root = nullptr;
    DisplayObject* A = nullptr;
    ScriptEnvironment* Env = nullptr;
    std::unique_ptr<NativeHarness> Harness;
    Value ClipHeld;
};

TEST_F(BaseClassesClipTest, ToStringOfAClipIsItsPathUntilItIsRemoved)
{
    // The path runs from the level down to the clip: the root is _level0 and its child is a.
    EXPECT_EQ(std::string(
                  Harness->CallMethodWith(ObjectPrototype(), "toString", {}, Clip()).ToString(Env).ToCStr()),
              "_level0.a");
    const Value self = Harness->CallMethodWith(ObjectPrototype(), "valueOf", {}, Clip());
    // A clip's valueOf gives a value of kind Character, not Object, and that value leads back to
    // the same display object.
    EXPECT_EQ(self.GetKind(), ValueKind::Character);
    EXPECT_EQ(self.ToCharacter(Env), A);
    EXPECT_FALSE(Harness->CallMethodWith(ObjectPrototype(), "isPrototypeOf", {self}, Clip()).GetBoolean());

    // Held here so that the this object's display object stays readable after its removal.
    Ptr<DisplayObject> held;
    held.SetPtr(A);
    // Taken off the display list by its depth and id. The wrapper in ClipHeld stays as it was, so
    // the next call runs on a clip that exists but is no longer on stage.
    Root->RemoveDisplayObject(A->Depth, A->Id);
    const Value text = Harness->CallMethodWith(ObjectPrototype(), "toString", {}, Clip());
    // A removed clip has no path, and the answer is an empty string. The kind is checked first
    // because an undefined result could also turn into some text.
    ASSERT_EQ(text.GetKind(), ValueKind::String);
    EXPECT_STREQ(text.ToString(Env).ToCStr(), "");
}

} // namespace
} // namespace LsTest::AS2

// Class set-up from rows, "new" through constructors, class names and Object.registerClass.
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

// Registers two small class rows with the globals and checks what is built from them on first use:
// the prototype, the constructor function and the links between them. Instances are then made with
// "new" through built-in, script and failing constructors, and objects are named by where the
// global object reaches them. The rows are added in SetUp, before a test asks for a class.
// SoundSetUps is shared by the tests and goes back to 0 there, so the count covers a single test.
int SoundSetUps = 0;
// Prototype factory of SoundRow; the counter shows how often the globals ask for a new prototype.
ClassPrototype* CountingPrototype(RefCountCollector* gc)
{
    ++SoundSetUps;
    return new ClassPrototype(gc);
}
void Play(CallRecord& call)
{
    call.pResult->SetInt(8);
}
const FunctionTableEntry SoundMethods[] = {{"play", Play}, {nullptr, nullptr}};
Object* PlainInstance(ScriptEnvironment* env)
{
    return new Object(env->GetGlobals()->GetCollector());
}
void NoWork(CallRecord&) {}
const ClassRow SoundRow = {Builtin_Sound, NoWork, PlainInstance, CountingPrototype, SoundMethods, nullptr};

// A stand-in Boolean class: its instances keep the argument as "value".
void BooleanConstructor(CallRecord& call)
{
    // The count is checked before Arg is read, because Arg does not look at it and could return a
    // deeper stack value or null.
    if (call.pThis && call.ArgCount)
        call.pThis->SetMember(call.pEnv, call.pEnv->CreateString("value"), *call.Arg(0), 0);
}
const ClassRow BooleanRow = {Builtin_Boolean, BooleanConstructor, PlainInstance, nullptr, nullptr, nullptr};

class ClassSetUpTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        SoundSetUps = 0;
        Globals->AddClassRow(&SoundRow);
        Globals->AddClassRow(&BooleanRow);
    }
    Object* Global() { return Globals->GetGlobalObject(); }
    // Looking up "Sound" this way does not set the class up, which the first test relies on.
    // Inside the fixture the name hides the library's Member type, so the tests spell that type
    // out in full.
    Value Member(MemberInterface* object, const char* name)
    {
        Value v;
        object->GetMemberDirect(Env7->GetNameContext(), Str(name), &v);
        return v;
    }
    // new with one argument through a constructor; the result holds the count.
    Value New(const FunctionBinding& constructor, const Value& arg)
    {
        Env7->Push(arg);
        // With -1 the value just pushed is read as Arg(0); the test that passes 12 depends on it.
        Object* made = Env7->CreateObject(constructor, 1, -1);
        Env7->Drop(1);
        Value v;
        v.SetObject(made);
        // The Value has its own count, so the one from creation is given back. A failed creation
        // leaves a null object, which the test of the failing factory looks for.
        if (made) made->Release();
        return v;
    }
};

TEST_F(ClassSetUpTest, AClassIsSetUpOnceOnFirstUse)
{
    // Before the first use the global object has a placeholder of kind FunctionName. GetPrototype
    // on the next line runs the set-up, after which the same member is a real Function.
    EXPECT_EQ(Member(Global(), "Sound").GetKind(), ValueKind::FunctionName);
    Object* prototype = Globals->GetPrototype(Builtin_Sound);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(SoundSetUps, 1);
    const Value constructor = Member(Global(), "Sound");
    ASSERT_EQ(constructor.GetKind(), ValueKind::Function);
    ScriptFunction* function = constructor.GetFunctionBinding().GetFunction();
    EXPECT_EQ(Member(function, "prototype").GetObjectPtr(), prototype);
    EXPECT_EQ(Member(prototype, "constructor").GetFunctionBinding().GetFunction(), function);
    EXPECT_EQ(prototype->GetPrototype(), Globals->GetPrototype(Builtin_Object));
    EXPECT_EQ(static_cast<Object*>(function)->GetPrototype(), Globals->GetPrototype(Builtin_Function));
    // Asking again, for the prototype or for the constructor, returns the objects already made, so
    // the counter stays at 1.
    EXPECT_EQ(Globals->GetPrototype(Builtin_Sound), prototype);
    EXPECT_EQ(Env7->GetBuiltinConstructor(Builtin_Sound).GetFunction(), function);
    EXPECT_EQ(SoundSetUps, 1);
    // The Function prototype links to the Object one although Object's set-up made it.
    EXPECT_EQ(Globals->GetPrototype(Builtin_Function)->GetPrototype(), Globals->GetPrototype(Builtin_Object));
    EXPECT_EQ(Globals->GetPrototype(Builtin_Object)->GetPrototype(), nullptr);
}

class NameCollector final : public MemberVisitor
{
public:
    void Visit(const ASString& name, const Value&, uint8_t) override { Names.push_back(name.ToCStr()); }
    std::vector<std::string> Names;
};

TEST_F(ClassSetUpTest, MethodsAreHiddenAndTheFixedMembersStay)
{
    Object* prototype = Globals->GetPrototype(Builtin_Sound);
    const NameContext names = Env7->GetNameContext();
    NameCollector listed;
    prototype->VisitMembers(names, &listed, 0, nullptr);
    EXPECT_TRUE(listed.Names.empty());
    struct Case
    {
        const char* Name;
        uint8_t Flags;
    };
    // Flag 1 hides a member from the walk above, as the empty list shows. The value 3 adds the bit
    // that makes DeleteMember refuse, as it does below for constructor and __proto__.
    for (const Case& c : {Case{"play", 1}, Case{"constructor", 3}, Case{"__proto__", 3}})
    {
        Lodestone::Fx::AS2::Member found;
        ASSERT_TRUE(prototype->FindMember(names, Str(c.Name), &found)) << c.Name;
        EXPECT_EQ(found.GetMemberFlags(), c.Flags) << c.Name;
    }
    EXPECT_FALSE(prototype->DeleteMember(names, Str("constructor")));
    EXPECT_FALSE(prototype->DeleteMember(names, Str("__proto__")));
    EXPECT_TRUE(Member(prototype, "constructor").IsFunction());
}

TEST_F(ClassSetUpTest, NewObjectOfOneArgument)
{
    const FunctionBinding objectConstructor = Env7->GetBuiltinConstructor(Builtin_Object);
    ASSERT_FALSE(objectConstructor.IsNull());

    // A primitive goes to its matching class: the instance comes from BooleanRow, whose
    // constructor stored the argument as "value".
    const Value wrapped = New(objectConstructor, Value(true));
    ASSERT_EQ(wrapped.GetKind(), ValueKind::Object);
    EXPECT_EQ(Member(wrapped.GetObjectPtr(), "__constructor__").GetFunctionBinding().GetFunction(),
              Env7->GetBuiltinConstructor(Builtin_Boolean).GetFunction());
    EXPECT_TRUE(Member(wrapped.GetObjectPtr(), "value").GetBoolean());

    Object* plain = nullptr;
    const Value object = NewObject(&plain);
    // An object argument comes back itself. A function, tried next, does not: it gives a new plain
    // object instead.
    EXPECT_EQ(New(objectConstructor, object).GetObjectPtr(), plain);

    TestFunction* function = nullptr;
    const Value fn = Fn([](CallRecord&) {}, &function);
    const Value made = New(objectConstructor, fn);
    ASSERT_EQ(made.GetKind(), ValueKind::Object);
    EXPECT_NE(made.GetObjectPtr(), static_cast<Object*>(function));
    EXPECT_EQ(made.GetObjectPtr()->GetPrototype(), Globals->GetPrototype(Builtin_Object));
}

TEST_F(ClassSetUpTest, AConstructorWithoutPrototypeMakesObjectInstancesAndIsCalledOnThem)
{
    MemberInterface* calledOn = nullptr;
    int argument = 0;
    // The lambda captures locals by reference, which holds because New runs the constructor before
    // this test returns.
    const Value constructor = Fn(
        [&](CallRecord& call)
        {
            calledOn = call.pThis;
            argument = call.Arg(0)->GetInteger();
        });
    const Value made = New(constructor.ToFunction(Env7), Value(int32_t(12)));
    ASSERT_EQ(made.GetKind(), ValueKind::Object);
    EXPECT_EQ(calledOn, made.GetObjectPtr());
    EXPECT_EQ(argument, 12);
    EXPECT_EQ(made.GetObjectPtr()->GetPrototype(), Globals->GetPrototype(Builtin_Object));
    Lodestone::Fx::AS2::Member kept;
    ASSERT_TRUE(made.GetObjectPtr()->FindMember(Env7->GetNameContext(), Str("__constructor__"), &kept));
    EXPECT_EQ(kept.GetMemberFlags(), 3);
}

Object* NoInstance(ScriptEnvironment*)
{
    return nullptr;
}

TEST_F(ClassSetUpTest, AFailedFactoryNamesTheCreatingClassFirst)
{
    // A has a factory that yields null. B is an ordinary function, but the "constructor" of its
    // prototype is A, so new B goes through A's factory and fails. Both are put in the global
    // object because class names are looked up there for the message.
    auto* a = new NativeFunction(Gc, NoWork, NoInstance);
    Value aValue;
    aValue.SetObject(a);
    a->Release();
    Global()->SetMember(Env7, Str("A"), aValue, 0);
    const Value b = Fn([](CallRecord&) {});
    Global()->SetMember(Env7, Str("B"), b, 0);
    Object* prototype = nullptr;
    const Value prototypeValue = NewObject(&prototype);
    prototype->SetMember(Env7, Str("constructor"), aValue, 0);
    b.GetFunctionBinding().GetFunction()->SetMember(Env7, Str("prototype"), prototypeValue, 0);

    EXPECT_EQ(New(b.ToFunction(Env7), Value()).GetObjectPtr(), nullptr);
    EXPECT_EQ(
        TheLog->Texts(0x34000),
        std::vector<std::string>{"A::CreateNewObject returned NULL during creation of B class instance."});
}

TEST_F(ClassSetUpTest, ClassNamesComeFromGlobal)
{
    Object* prototype = Globals->GetPrototype(Builtin_Sound);
    // An object is named by how the global object reaches it: the constructor is "Sound", its
    // prototype "Sound.prototype", and a plain object or null "<unknown>".
    EXPECT_EQ(std::string(Globals->FindClassName(Env7, prototype).ToCStr()), "Sound.prototype");
    const FunctionBinding constructor = Env7->GetBuiltinConstructor(Builtin_Sound);
    EXPECT_EQ(std::string(Globals->FindClassName(Env7, constructor.GetFunction()).ToCStr()), "Sound");
    Object* plain = nullptr;
    const Value holder = NewObject(&plain);
    EXPECT_EQ(std::string(Globals->FindClassName(Env7, plain).ToCStr()), "<unknown>");
    EXPECT_EQ(std::string(Globals->FindClassName(Env7, nullptr).ToCStr()), "<unknown>");
}

TEST_F(ClassSetUpTest, RegisterClassTakesFunctionsAndRemovesWithNull)
{
    const Value constructor = Fn([](CallRecord&) {});
    const ASString symbol = Str("Symbol");
    EXPECT_FALSE(CallNative(Env7, nullptr, RegisterClassRoutine, Value(symbol)).GetBoolean());
    EXPECT_TRUE(CallNative(Env7, nullptr, RegisterClassRoutine, Value(symbol), constructor).GetBoolean());
    EXPECT_EQ(Globals->GetRegisteredClasses().Get(symbol, true)->GetFunction(),
              constructor.GetFunctionBinding().GetFunction());
    // A number is refused with an error and the earlier registration stays, since the removal
    // below still finds it.
    EXPECT_FALSE(
        CallNative(Env7, nullptr, RegisterClassRoutine, Value(symbol), Value(int32_t(5))).GetBoolean());
    // Below SWF 7 the symbol matches without case.
    EXPECT_TRUE(CallNative(Env6, nullptr, RegisterClassRoutine, Value(Str("SYMBOL")), Value::MakeNull())
                    .GetBoolean());
    // Nothing is left to remove, which returns false but adds no message: the log has just the two
    // errors from the calls above.
    EXPECT_FALSE(
        CallNative(Env7, nullptr, RegisterClassRoutine, Value(symbol), Value::MakeNull()).GetBoolean());
    EXPECT_EQ(TheLog->Texts(0x34000),
              (std::vector<std::string>{
                  "Error: Too few parameters for Object.registerClass (1)",
                  "Second parameter of Object.registerClass(Symbol, 5) should be function or null"}));
}

TEST_F(ClassSetUpTest, IdsOutsideTheClassRangeGiveNothing)
{
    for (unsigned id : {0u, 46u, 1000u})
    {
        EXPECT_EQ(Globals->GetPrototype(id), nullptr) << id;
        EXPECT_TRUE(Env7->GetBuiltinConstructor(id).IsNull()) << id;
    }
    // A class id without a row has no class either.
    EXPECT_EQ(Globals->GetPrototype(Builtin_LocManager), nullptr);
}

} // namespace
} // namespace LsTest::AS2

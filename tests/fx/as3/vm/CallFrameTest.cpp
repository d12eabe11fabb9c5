/*
 * Checks how a call is bound to a method body: the this value, parameter conversion and defaults,
 * rest and arguments objects, count errors, size limits, and what popping a frame gives back. The
 * fixture assembles one block in memory, reads it, and wraps it in a file of its own child domain.
 * Tests push a frame, look at the registers (this in register 0, parameters from register 1), then
 * pop it. A refused push leaves a pending error that must be taken before going on. Machine, file,
 * callee and result are shared by all pushes in a test.
 */
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/FakeInterpreter.h"
#include "tests/fx/as3/support/FakeTracer.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/StubClasses.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
using LsTest::Machine;

namespace
{

// int as the class library will have it: primitives convert; objects are refused here, standing for
// an object whose conversion fails.
class ConvertingIntTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    // Writes result only on success. Objects are turned away before ToInt32 is tried, and a value
    // ToInt32 cannot convert is refused too. A false return is what the tests see as error 1034
    // from the binding.
    bool Coerce(const Value& value, Value& result) const override
    {
        int32_t i = 0;
        if (value.IsObject() || !value.ToInt32(i)) return false;
        result.SetInt(i);
        return true;
    }
};

// Builds the class from the stub's own description and changes only the traits type, so that
// everything but Coerce stays as in the stub.
ClassTraits* MakeConvertingInt(VM& vm)
{
    NativeClassKinds kinds;
    kinds.ClassKind = Traits::Kind_int;
    kinds.InstanceKind = Traits::Kind_int;
    return BuildNativeClass<ConvertingIntTraits>(vm, LsTest::Stub::Int, kinds);
}

// Shares the stub's type record and differs from it in the maker function, which is how the
// converting traits get into the machine.
const ClassInfo ConvertingInt = {
    LsTest::Stub::Int.Type, MakeConvertingInt, nullptr, nullptr, nullptr, nullptr};

// Copies the default table and replaces the int entry alone. The table is a function-local static:
// it is built on the first call and outlives every machine that is given a reference to it.
const CoreClassTable& FrameClasses()
{
    static const CoreClassTable table = []
    {
        CoreClassTable t = Machine::DefaultClasses();
        t.Classes[VM::Core_int] = &ConvertingInt;
        return t;
    }();
    return table;
}

// Keeps one machine and one assembled file per test. Build records the method indexes the tests
// push, and TearDown pops whatever frames a test left, so a test may end with a frame still on the
// stack.
class CallFrames : public LsTest::HeapFixture
{
protected:
    // A fatal failure inside Build returns only from Build, but gtest then skips the test body, so
    // no test runs on a half-built file.
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        LsTest::UseFakeTracer(true);
        M = std::make_unique<Machine>(FrameClasses());
        Build();
    }
    void TearDown() override
    {
        // Frames go first, while the machine, the file and the callee they use are still there.
        while (Vm().GetCallStackSize())
            Vm().PopFrame();
        LsTest::SetInterpreterHook(nullptr);
        LsTest::UseFakeTracer(false);
        // File, domain and callee are let go while the machine still exists, because they are its
        // objects. Callee is overwritten with undefined, which drops its reference to whichever
        // object or function the test left in it.
        File = nullptr;
        Domain = nullptr;
        Abc.Clear();
        Callee.Assign(Value::GetUndefined());
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    // One method per binding case; every body gets word code so that nothing needs tracing.
    void Build()
    {
        LsTest::AbcAssembler a;
        IntName = a.PublicName("int");
        const uint32_t stringName = a.PublicName("String");
        // Adds a method and its body together and returns the method index, not the body index;
        // Push does the translation. locals counts the register for this as well as the
        // parameters.
        auto method = [&a](LsTest::AbcMethodLayout layout, uint32_t locals, uint32_t maxStack = 1)
        {
            const uint32_t m = a.Method(layout);
            LsTest::AbcBodyLayout body;
            body.Method = m;
            body.Locals = locals;
            body.MaxStack = maxStack;
            a.Body(body);
            return m;
        };
        // No parameters, so the single local is the register for this.
        Plain = method({}, 1);
        LsTest::AbcMethodLayout intDefault;
        intDefault.ParamTypes = {IntName, IntName};
        // One default for two parameters belongs to the last one, so this is f(a, b = 5). Its
        // three locals hold this, a and b.
        intDefault.Options = {{a.Int(5), 0x03}};
        IntDefault = method(intDefault, 3);
        LsTest::AbcMethodLayout typedString;
        typedString.ParamTypes = {stringName};
        TypedString = method(typedString, 2);
        LsTest::AbcMethodLayout untyped;
        // A type name of 0 means the parameter is untyped and takes any value as it is.
        untyped.ParamTypes = {0};
        Untyped = method(untyped, 2);
        // The variants of f(a) differ in their flags. Rest and Arguments need a third local,
        // register 2, for the array or arguments object made at binding. IgnoreRest gets none,
        // since its extra arguments are dropped.
        LsTest::AbcMethodLayout rest = untyped;
        rest.Flags = 0x04;
        Rest = method(rest, 3);
        LsTest::AbcMethodLayout arguments = untyped;
        arguments.Flags = 0x01;
        Arguments = method(arguments, 3);
        LsTest::AbcMethodLayout ignoreRest = untyped;
        ignoreRest.Flags = 0x10;
        IgnoreRest = method(ignoreRest, 2);
        // Asks for 300 operand slots, more than the first page has left, so that its frame needs a
        // page of its own.
        Big = method({}, 1, 300);
        HugeLocals = method({}, 70000);
        // The same signature as IntDefault but with two locals, one short of the three that this,
        // a and b need.
        TooFewLocals = method(intDefault, 2);
        LsTest::AbcMethodLayout missingType;
        // The block reads without complaint although no such class exists. The name is looked up
        // only when a call is bound.
        missingType.ParamTypes = {a.PublicName("NoSuchClass")};
        MissingType = method(missingType, 2);
        EName = a.PublicName("e");
        NName = a.PublicName("n");
        // SetName finds its namespace through a set, and LateName carries no string of its own.
        // They serve as the unusual variable names in the catch scope test.
        SetName = a.Multiname(a.String("m"), a.NamespaceSet({a.Namespace(0x16, "")}));
        LateName = a.RTQNameL();

        // The bytes are kept in a member, so they last as long as the AbcFile and the loaded file
        // made from them.
        Bytes = a.Build();
        Abc.Adopt(new AbcFile());
        ASSERT_TRUE(Abc->Read(Bytes.data(), Bytes.size()));
        Abc->SetName(String("movie.swf[block]"));
        // A child domain, not the user domain itself, lets a test tell the file's domain from the
        // one the machine is in between calls.
        Domain = VMAppDomain::MakeChildDomain(*Vm().GetUserAppDomain());
        File.SetNoAddRef(new VMAbcFile(Vm(), *Abc, *Domain));
        for (uint32_t i = 0; i < File->GetMethodBodyCount(); ++i)
        {
            MethodBodyInfo& body = File->GetMethodBodyInfo(i);
            body.NeedsTracing = 0;
            // Each body becomes the same three words: push a byte, its operand 42, return the
            // value. Any frame that is run therefore leaves 42 in Result.
            ASSERT_TRUE(body.Code.PushBack(MakeOpcodeWord(Op_pushbyte)));
            ASSERT_TRUE(body.Code.PushBack(42));
            ASSERT_TRUE(body.Code.PushBack(MakeOpcodeWord(Op_returnvalue)));
        }
        // An ordinary object, not a function object. Binding looks at the callee's kind when there
        // are too many arguments, so the tests that want the lenient case replace it.
        Callee = M->New(*M->Make(LsTest::Stub::DynamicThing));
    }

    VM& Vm() { return M->GetVM(); }
    LsTest::PendingError Error() { return LsTest::TakePendingError(Vm()); }
    Object* Global() { return Vm().GetGlobalObject(); }
    Value* Registers() { return Vm().GetRegisterFile().GetRegisters(); }

    // Returns false when the call is refused; no frame is then on the stack. With prepared false,
    // arguments are converted and defaults filled in; with prepared true they are only counted and
    // moved. args is not const because a successful call moves the values out and leaves undefined
    // behind. boundCount is how many arguments the caller really received, for a caller that
    // appended defaults itself.
    bool Push(uint32_t method, std::vector<Value>& args, bool prepared = false, const Value& self = Value(),
              uint32_t boundCount = UINT32_MAX)
    {
        return Vm().AddFrame(Callee, *File, File->GetBodyIndexOfMethod(method), &Result, Global(), nullptr, 0,
                             nullptr, self, unsigned(args.size()), args.data(), prepared, boundCount);
    }
    // For methods without parameters: the empty argument list meets the prepared path's count
    // check.
    bool Push(uint32_t method)
    {
        std::vector<Value> none;
        return Push(method, none, true);
    }
    // The value must hold an object, as it is cast without a check. A missing element comes back
    // as null, not undefined, so it differs from an element that is there but undefined.
    Value Element(const Value& array, const char* name)
    {
        Value v;
        if (!static_cast<Object*>(array.GetObject())->GetProperty(M->Name(name), v)) v.SetNull();
        return v;
    }
    // Tells a missing element from a null one, which Element cannot do.
    bool Has(const Value& array, const char* name)
    {
        return static_cast<Object*>(array.GetObject())->HasProperty(M->Name(name), false);
    }

    std::unique_ptr<Machine> M;
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAppDomain> Domain;
    SPtr<VMAbcFile> File;
    Value Callee;
    // Every pushed frame is given this same place for its return value.
    Value Result;
    uint32_t IntName = 0, EName = 0, NName = 0, SetName = 0, LateName = 0;
    // These are method indexes; a check on a body itself must go through GetBodyIndexOfMethod
    // first.
    uint32_t Plain = 0, IntDefault = 0, TypedString = 0, Untyped = 0, Rest = 0, Arguments = 0, IgnoreRest = 0,
             Big = 0, HugeLocals = 0, TooFewLocals = 0, MissingType = 0;
};

TEST_F(CallFrames, Frame1024BindsAnd1025RaisesError1023PushingNothing)
{
    // Fills the stack exactly: frames 0 to 1023 must bind, and the next push is the one refused.
    for (uint32_t i = 0; i < CallFrameStack::MaxFrames; ++i)
        ASSERT_TRUE(Push(Plain)) << i;
    EXPECT_EQ(Vm().GetCallStackSize(), 1024u);
    Value* registers = Registers();
    EXPECT_FALSE(Push(Plain));
    const LsTest::PendingError e = Error();
    EXPECT_EQ(e.ClassName, "Error");
    EXPECT_EQ(e.Id, 1023);
    EXPECT_EQ(Vm().GetCallStackSize(), 1024u);
    // The register pointer is unchanged, so the refused call did not leave registers reserved for
    // a frame that never came to be.
    EXPECT_EQ(Registers(), registers);
    // 1024 frames on 16 pages makes 64 frames a page.
    EXPECT_EQ(Vm().GetCallFrames().GetPageCount(), 16u);
    while (Vm().GetCallStackSize())
        Vm().PopFrame();
    // The pages stay for the next calls.
    EXPECT_EQ(Vm().GetCallFrames().GetPageCount(), 16u);
}

TEST_F(CallFrames, ThisIsTheGlobalObjectWhenUndefinedOrNull)
{
    Value nullObject;
    nullObject.SetNull();
    // A string value that is null is a different kind from a null object, yet it must count as
    // null here as well.
    const Value nullString = Value::ConstructString(Vm().GetStringManager().CreateNullString());
    const struct
    {
        Value Self;
        const Value* Expected; // null: the global object
    } cases[] = {{Value(), nullptr}, {nullObject, nullptr}, {nullString, nullptr}, {Callee, &Callee}};
    // Prepared, then unprepared: the first such call reads the signature, the later ones reuse it.
    for (const bool prepared : {true, false, false})
        for (const auto& c : cases)
        {
            std::vector<Value> none;
            ASSERT_TRUE(Push(Plain, none, prepared, c.Self));
            const Value& self = Registers()[0];
            ASSERT_TRUE(self.IsObject());
            EXPECT_EQ(self.GetObject(), c.Expected ? c.Expected->GetObject() : Global());
            EXPECT_EQ(Vm().GetCurrentCallFrame().GetGlobalObject(), Global());
            Vm().PopFrame();
        }
}

TEST_F(CallFrames, TypedParametersConvertAndTakeTheirDefaults)
{
    // f(a:int, b:int = 5)
    const struct
    {
        std::vector<Value> Args;
        int32_t A, B;
    } cases[] = {
        {{LsTest::Int(1)}, 1, 5},
        {{M->StrValue("7")}, 7, 5},
        {{LsTest::Int(1), LsTest::Int(2)}, 1, 2},
        // Only a value of the parameter's own kind skips the conversion.
        {{LsTest::Number(7.5), LsTest::UInt(9)}, 7, 9},
    };
    for (const auto& c : cases)
    {
        // Copied because binding empties the vector and the table is const.
        std::vector<Value> args = c.Args;
        ASSERT_TRUE(Push(IntDefault, args)) << c.A;
        EXPECT_EQ(Registers()[1].GetKind(), Value::kInt);
        EXPECT_EQ(Registers()[1].AsInt(), c.A);
        EXPECT_EQ(Registers()[2].AsInt(), c.B);
        // The arguments were moved into the registers.
        for (const Value& arg : args)
            EXPECT_TRUE(arg.IsUndefined());
        Vm().PopFrame();
    }

    // An object cannot become an int: with the default to fill in, and with every argument given
    // (the known signature's path).
    for (std::vector<Value> args : {std::vector<Value>{Callee}, std::vector<Value>{LsTest::Int(1), Callee}})
    {
        // The first list leaves b to its default, the second gives both arguments. The failing
        // conversion must raise the same error on either route and leave no frame.
        EXPECT_FALSE(Push(IntDefault, args)) << args.size();
        const LsTest::PendingError e = Error();
        EXPECT_EQ(e.ClassName, "TypeError");
        EXPECT_EQ(e.Id, 1034);
        EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    }
}

TEST_F(CallFrames, AMissingTypedArgumentRaises1063AndAnUntypedOneStaysUndefined)
{
    std::vector<Value> none;
    // The parameter has a type but no default, so there is nothing to put in its register and the
    // call is refused.
    EXPECT_FALSE(Push(TypedString, none));
    const LsTest::PendingError e = Error();
    EXPECT_EQ(e.ClassName, "ArgumentError");
    EXPECT_EQ(e.Id, 1063);
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);

    // The same empty list is accepted when the parameter is untyped. TearDown pops this frame.
    ASSERT_TRUE(Push(Untyped, none));
    EXPECT_TRUE(Registers()[1].IsUndefined());
}

TEST_F(CallFrames, PreparedBindingChecksTheCount)
{
    // Two parameters, one argument: refused before anything is read past it.
    std::vector<Value> one = {LsTest::Int(1)};
    // The default for b does not help here. Unprepared, this one-argument call would bind with b =
    // 5; on the prepared path the caller must already have supplied every value.
    EXPECT_FALSE(Push(IntDefault, one, true));
    const LsTest::PendingError e = Error();
    EXPECT_EQ(e.ClassName, "ArgumentError");
    EXPECT_EQ(e.Id, 1063);
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);

    // Enough arguments are moved as they are, without conversion.
    std::vector<Value> two = {M->StrValue("7"), LsTest::Int(2)};
    ASSERT_TRUE(Push(IntDefault, two, true));
    // The string "7" lands in the register of an int parameter unchanged. Whoever passes prepared
    // as true vouches for the types.
    EXPECT_TRUE(Registers()[1].IsString());
    EXPECT_EQ(Registers()[2].AsInt(), 2);
    EXPECT_TRUE(two[0].IsUndefined());
}

TEST_F(CallFrames, RestArgumentsAndTheArgumentsObject)
{
    // f(a, ...rest) with three arguments and with one.
    std::vector<Value> three = {LsTest::Int(1), LsTest::Int(2), LsTest::Int(3)};
    ASSERT_TRUE(Push(Rest, three));
    EXPECT_EQ(Registers()[1].AsInt(), 1);
    // One argument fills a; the other two move to the array and count from 0 there, so element 0
    // is the 2 and element 1 the 3. The array takes the register after the last parameter.
    Value rest = Registers()[2];
    ASSERT_TRUE(rest.IsObject());
    EXPECT_EQ(&Vm().GetClassTraitsOfValue(rest), Vm().GetClassTraits(VM::Core_Array));
    EXPECT_EQ(Element(rest, "0").AsInt(), 2);
    EXPECT_EQ(Element(rest, "1").AsInt(), 3);
    EXPECT_FALSE(Has(rest, "2"));
    Vm().PopFrame();
    std::vector<Value> one = {LsTest::Int(1)};
    ASSERT_TRUE(Push(Rest, one));
    // With nothing left over the array is still made, only empty. Has relies on that, because it
    // casts the register's value to an object.
    EXPECT_FALSE(Has(Registers()[2], "0"));
    Vm().PopFrame();

    // f(a) using arguments: every argument, and the callee.
    std::vector<Value> args = {LsTest::Int(1), LsTest::Int(2)};
    // One parameter and two arguments is no error here: a method that uses arguments accepts the
    // extra one and keeps it in the object.
    ASSERT_TRUE(Push(Arguments, args));
    Value arguments = Registers()[2];
    ASSERT_TRUE(arguments.IsObject());
    EXPECT_EQ(Element(arguments, "0").AsInt(), 1);
    EXPECT_EQ(Element(arguments, "1").AsInt(), 2);
    EXPECT_EQ(Registers()[1].AsInt(), 1) << "the parameter keeps its value";
    EXPECT_EQ(Element(arguments, "callee").GetObject(), Callee.GetObject());
    Vm().PopFrame();

    // A default the caller appended fills the parameter but stays out of arguments.
    std::vector<Value> defaulted = {LsTest::Int(7)};
    // A bound count of 0 says that the 7 was not passed by the original caller. It still reaches
    // register 1, while arguments has only its callee.
    ASSERT_TRUE(Push(Arguments, defaulted, true, Value(), 0));
    EXPECT_EQ(Registers()[1].AsInt(), 7);
    EXPECT_FALSE(Has(Registers()[2], "0"));
    EXPECT_TRUE(Has(Registers()[2], "callee"));
}

// Extra arguments are an error unless the method lets them go; then they are dropped.
TEST_F(CallFrames, ExtraArgumentsRaiseUnlessTheMethodIgnoresThem)
{
    std::vector<Value> three = {LsTest::Int(1), M->StrValue("two"), Callee};
    EXPECT_FALSE(Push(Untyped, three));
    const LsTest::PendingError e = Error();
    EXPECT_EQ(e.ClassName, "ArgumentError");
    EXPECT_EQ(e.Id, 1063);
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);

    // Uses the same vector again, so this also shows that the refused call above left its
    // arguments where they were.
    ASSERT_TRUE(Push(IgnoreRest, three));
    EXPECT_EQ(Registers()[1].AsInt(), 1);
    // All three are emptied, though only the first has a register. The dropped ones must be
    // released too, or the object among them would stay referenced.
    for (const Value& arg : three)
        EXPECT_TRUE(arg.IsUndefined());
    EXPECT_FALSE(Vm().IsException());

    // A function object whose parameters are untyped lets them go (callbacks name only what they
    // read); one with a typed parameter raises as a method does.
    Vm().PopFrame();
    Value function;
    Vm().GetClassTraitsFunction().GetClass()->Construct(function, 0, nullptr, false);
    ASSERT_TRUE(function.IsObject());
    ASSERT_EQ(static_cast<Object*>(function.GetObject())->GetTraits().GetBuiltinKind(),
              Traits::Kind_Function);
    // Only the callee changes; the body is the same Untyped one that was refused above. The
    // leniency thus comes from the function object, not from the method's flags.
    Callee = function;
    std::vector<Value> again = {LsTest::Int(1), LsTest::Int(2), LsTest::Int(3)};
    ASSERT_TRUE(Push(Untyped, again));
    EXPECT_EQ(Registers()[1].AsInt(), 1);
    Vm().PopFrame();
    // A function object again, but one typed parameter is enough to bring the count check back.
    std::vector<Value> typed = {M->StrValue("a"), LsTest::Int(2)};
    EXPECT_FALSE(Push(TypedString, typed));
    EXPECT_EQ(Error().Id, 1063);
}

// The parameter types a body resolves at its first call are kept: later calls convert, default and
// refuse exactly as the first did, and a type that cannot be resolved raises at every call.
TEST_F(CallFrames, KeptParameterTypesBindLaterCallsAsTheFirst)
{
    // Round 0 resolves the types and rounds 1 and 2 use what was kept. The failing calls sit
    // between the good ones, so an error must not spoil the kept signature either.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<Value> text = {M->StrValue("7")};
        ASSERT_TRUE(Push(IntDefault, text));
        EXPECT_EQ(Registers()[1].GetKind(), Value::kInt);
        EXPECT_EQ(Registers()[1].AsInt(), 7);
        EXPECT_EQ(Registers()[2].AsInt(), 5);
        Vm().PopFrame();
        std::vector<Value> object = {LsTest::Int(1), Callee};
        EXPECT_FALSE(Push(IntDefault, object));
        EXPECT_EQ(Error().Id, 1034);

        std::vector<Value> none;
        EXPECT_FALSE(Push(TypedString, none));
        EXPECT_EQ(Error().Id, 1063);

        std::vector<Value> one = {LsTest::Int(1)};
        EXPECT_FALSE(Push(MissingType, one));
        const LsTest::PendingError e = Error();
        EXPECT_EQ(e.ClassName, "ReferenceError");
        EXPECT_EQ(e.Id, 1014);
        EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    }
    // IntDefault is marked resolved although some of its calls failed on a value. MissingType
    // stays unmarked, so each call tries the lookup again and raises 1014 afresh.
    EXPECT_TRUE(File->GetMethodBodyInfo(uint32_t(File->GetBodyIndexOfMethod(IntDefault))).SignatureResolved);
    EXPECT_FALSE(
        File->GetMethodBodyInfo(uint32_t(File->GetBodyIndexOfMethod(MissingType))).SignatureResolved);

    // A function object with untyped parameters lets extra arguments go, on its first call and
    // after; a method refuses them on every call.
    Value function;
    Vm().GetClassTraitsFunction().GetClass()->Construct(function, 0, nullptr, false);
    for (int round = 0; round < 2; ++round)
    {
        std::vector<Value> extra = {LsTest::Int(1), LsTest::Int(2)};
        // The callee alternates on one body, so the permission to drop extra arguments must be
        // decided at each call. Were it kept with the signature, the function's first call would
        // let the object's call through as well.
        Callee = function;
        ASSERT_TRUE(Push(Untyped, extra));
        EXPECT_EQ(Registers()[1].AsInt(), 1);
        Vm().PopFrame();
        Callee = M->New(*M->Make(LsTest::Stub::DynamicThing));
        std::vector<Value> again = {LsTest::Int(1), LsTest::Int(2)};
        EXPECT_FALSE(Push(Untyped, again));
        EXPECT_EQ(Error().Id, 1063);
    }
}

TEST_F(CallFrames, AnOversizedFramesPageIsReusedByTheNextCall)
{
    // Remembers the page in use before the large frame, which must be current again once that
    // frame is popped.
    PagedValueStack& operands = Vm().GetOperandStack();
    PagedValueStack::Page* first = operands.GetCurrentPage();
    ASSERT_TRUE(Push(Big));
    PagedValueStack::Page* page = operands.GetCurrentPage();
    EXPECT_NE(page, first);
    EXPECT_GE(page->Capacity, 300u);
    EXPECT_EQ(operands.GetAreaStart(), page->First());
    Vm().PopFrame();
    // The page goes to the free list and is not given back to the heap, so the count is 1 here and
    // 0 once the second push takes it again.
    EXPECT_EQ(operands.GetCurrentPage(), first);
    EXPECT_EQ(operands.GetFreePageCount(), 1u);

    ASSERT_TRUE(Push(Big));
    EXPECT_EQ(operands.GetCurrentPage(), page);
    EXPECT_EQ(operands.GetFreePageCount(), 0u);
    // A value pushed on the new page goes when the frame does (its mark lies on the page before).
    const Value pushed = M->New(*Vm().GetClassTraits(VM::Core_Object));
    GcObject* object = pushed.GetObject();
    // Counted while pushed holds a reference of its own, so the object survives the frame and its
    // count can be read afterwards.
    const auto count = object->GetRefCount();
    // The top points at the last value in use, so the new one goes one place above it. That place
    // is raw memory and needs placement new, not assignment; the top moves up only once the value
    // is there.
    new (operands.GetTop() + 1) Value(pushed);
    operands.SetTop(operands.GetTop() + 1);
    EXPECT_EQ(object->GetRefCount(), count + 1);
    Vm().PopFrame();
    EXPECT_EQ(object->GetRefCount(), count);
    EXPECT_EQ(operands.GetCurrentPage(), first);

    // Values pushed in the area are released when the frame ends.
    ASSERT_TRUE(Push(Plain));
    // The same check for a frame that fits on the current page: popping must release the callee's
    // extra reference and put the top back exactly where it was.
    Value* top = operands.GetTop();
    new (top + 1) Value(Callee);
    operands.SetTop(top + 1);
    Vm().PopFrame();
    EXPECT_EQ(operands.GetTop(), top);
}

TEST_F(CallFrames, BodiesTooLargeForAFrameAreRefused)
{
    const uint32_t methods[] = {HugeLocals, TooFewLocals};
    for (uint32_t m : methods)
    {
        // HugeLocals takes no parameters, so two arguments would also be a count error. Getting
        // 1001 and not 1063 shows that the body is checked before the arguments are.
        std::vector<Value> args = {LsTest::Int(1), LsTest::Int(2)};
        EXPECT_FALSE(Push(m, args)) << m;
        const LsTest::PendingError e = Error();
        EXPECT_EQ(e.ClassName, "VerifyError") << m;
        EXPECT_EQ(e.Id, 1001) << m;
        EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    }
    // A method without a body, or a body index past the file's.
    for (const int32_t body : {-1, int32_t(File->GetMethodBodyCount())})
    {
        // AddFrame is called directly because Push derives the body index from a method and could
        // not pass these values. The second is the body count itself, one past the last valid
        // index.
        EXPECT_FALSE(Vm().AddFrame(Callee, *File, body, &Result, Global(), nullptr, 0, nullptr, Value(), 0,
                                   nullptr, true));
        EXPECT_EQ(Error().Id, 1001) << body;
        EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    }
}

TEST_F(CallFrames, AFrameRunsInItsFilesDomainAndKeepsTheDefaultXMLNamespace)
{
    // Sets a default namespace before the push. The frame must keep it, leave the machine with
    // none while the body is current, and hand it back when popped.
    SPtr<Namespace> xml = Vm().MakeNamespace(NS_Public, "urn:frame");
    Vm().SetDefaultXMLNamespace(xml.GetPtr());
    ASSERT_TRUE(Push(Plain));
    EXPECT_EQ(&Vm().GetCurrentAppDomain(), Domain.GetPtr());
    EXPECT_EQ(Vm().GetDefaultXMLNamespace(), nullptr);
    EXPECT_EQ(Vm().GetCurrentCallFrame().GetDefaultXMLNamespace(), xml.GetPtr());
    // The count goes to 1 with the frame and back to 0 with the pop below, so it tells whether a
    // body is still in use.
    EXPECT_EQ(File->GetMethodBodyInfo(uint32_t(File->GetBodyIndexOfMethod(Plain))).ActiveCalls, 1u);
    ASString name = M->Str("");
    Vm().GetCodeFileName(name);
    EXPECT_STREQ(name.ToCStr(), "movie.swf[block]");
    Vm().PopFrame();
    EXPECT_EQ(Vm().GetDefaultXMLNamespace(), xml.GetPtr());
    EXPECT_EQ(&Vm().GetCurrentAppDomain(), Vm().GetUserAppDomain());
    EXPECT_EQ(File->GetMethodBodyInfo(uint32_t(File->GetBodyIndexOfMethod(Plain))).ActiveCalls, 0u);
    Vm().SetDefaultXMLNamespace(nullptr);
}

TEST_F(CallFrames, CatchScopeTraitsAreMadeOncePerRecord)
{
    // The variable is named by its multiname's string, in its namespace when it names one.
    const struct
    {
        uint32_t Type, Var;
        const char* Name;
        int Binding;
    } cases[] = {
        {0, EName, "e", SlotInfo::BT_Value},   {IntName, NName, "n", SlotInfo::BT_Int},
        {0, SetName, "m", SlotInfo::BT_Value}, {0, LateName, "", SlotInfo::BT_Value},
        {0, 0, "", SlotInfo::BT_Value},
    };
    // Gathers the traits of earlier records, so that each new one can be checked against all of
    // them.
    std::vector<InstanceTraits*> made;
    for (uint32_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        // The assembled block has no exception records of its own, so the record added in round i
        // has index i.
        ASSERT_TRUE(File->AddExceptionType(c.Type, c.Var));
        InstanceTraits* traits = GetCatchScopeTraits(File->GetExceptionType(i), *File);
        ASSERT_NE(traits, nullptr) << i;
        // Asking twice for one record must give the same object. The loop after it checks the
        // reverse: separate records never share traits, even when type and name are alike, as in
        // the last two cases.
        EXPECT_EQ(GetCatchScopeTraits(File->GetExceptionType(i), *File), traits);
        for (InstanceTraits* other : made)
            EXPECT_NE(other, traits) << i;
        made.push_back(traits);
        EXPECT_EQ(traits->GetBuiltinKind(), Traits::Kind_Catch);
        EXPECT_EQ(traits->GetSlots().GetOwnCount(), 1u);
        int64_t index = -1;
        const ASString var = M->Str(c.Name);
        SlotInfo* slot = traits->FindSlotInfo(var.GetNode(), Vm().GetPublicNamespace(), index, nullptr);
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_EQ(slot->GetBindingType(), c.Binding) << i;
        EXPECT_GE(slot->GetValueInd(), 64);
    }
}

TEST_F(CallFrames, TheLoopRunsPushedFramesUntilTheStackIsEmpty)
{
    // Both frames write 42 to the same Result, so the value alone cannot show that both ran; the
    // empty stack does.
    ASSERT_TRUE(Push(Plain));
    ASSERT_TRUE(Push(Plain));
    EXPECT_EQ(Vm().InterpretLoop(3), 1u);
    EXPECT_EQ(Result.AsInt(), 42);
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
}

} // namespace

/*
 * Runs short assembler texts through the VM's creating instructions (newobject, newarray,
 * newclass, applytype, newfunction, newactivation and newcatch) and checks what each leaves
 * behind. A test hands its text and register values to RunFree, then reads the returned value from
 * the fixture's Result or takes the pending error from the VM. Failing runs also compare reference
 * counts from before and after, since an instruction that raises halfway has to give back what it
 * popped. The runs of one test share the VM, so a pending error is taken before the next run.
 */
#include "RoutineFixture.h"

#include "fx/as3/vm/CallFrame.h"

#include <string>
#include <utility>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Null;

namespace
{

// Serves as a toString that raises error 1500 without writing a result, so converting its owner to
// a name fails.
void ThrowingToString(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    vm.ThrowError(FormatErrorText(1500, vm));
}
const ThunkInfo ThrowingToStringThunk = {&ThrowingToString,   nullptr, "toString", nullptr,
                                         ThunkFlags(0, 0, 0), nullptr};

using CreationRoutines = LsTest::RoutineFixture;

TEST_F(CreationRoutines, NewObjectStoresThePairsLastFirst)
{
    struct Case
    {
        const char* Code;
        std::vector<std::pair<const char*, int>> Expected;
    };
    const Case cases[] = {
        {"newobject 0", {}},
        // The first pair in source order is stored last and keeps its value.
        {"pushstring \"a\"\npushbyte 1\npushstring \"a\"\npushbyte 2\nnewobject 2", {{"a", 1}}},
        {"pushstring \"a\"\npushbyte 1\npushstring \"g\"\npushbyte 2\nnewobject 2", {{"a", 1}, {"g", 2}}},
        // A name of another kind gets its String form.
        {"pushbyte 5\npushbyte 6\nnewobject 1", {{"5", 6}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        RunFree(std::string(c.Code) + "\nreturnvalue");
        ASSERT_FALSE(Vm().IsException());
        ASSERT_TRUE(Result.IsObject() && Result.GetObject());
        EXPECT_EQ(&Obj(Result).GetTraits(), &Vm().GetClassTraitsObject().GetInstanceTraits());
        // The repeated name makes one entry out of two pairs: (a, 2) goes in first and (a, 1)
        // overwrites it, so the count is 1 although newobject was given 2.
        EXPECT_EQ(Obj(Result).GetDynamicTable().GetCount(), c.Expected.size());
        for (const auto& [name, value] : c.Expected)
            EXPECT_EQ(Get(Result, name).AsInt(), value) << name;
    }
}

// The stack holds o, o, "a", o, so one pair is already in the new object when the name o has to be
// converted and its toString raises. At that moment both the half-built object and the operands
// not yet used refer to o, and all of those references have to go.
TEST_F(CreationRoutines, NewObjectWhoseNameThrowsDropsTheObjectAndItsValues)
{
    const Value o = Dynamic();
    Value thunk;
    thunk.SetFlags(Value::kThunk);
    thunk.GetPayload().W0.pThunk = &ThrowingToStringThunk;
    ASSERT_TRUE(Obj(o).SetProperty(M->Name("toString"), thunk));
    const uint32_t before = Obj(o).GetRefCount();
    // ("a", o) is stored before the name o is converted.
    RunFree("getlocal1\ngetlocal1\npushstring \"a\"\ngetlocal1\nnewobject 2\ngetlocal2\ngetlocal0\ncall 0\n"
            "returnvalue",
            o, ProbeValue());
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.Id, 1500);
    // The probe in register 2 would be called right after newobject; no call shows that the
    // failing instruction ended the body.
    EXPECT_EQ(Log.Calls, 0);
    EXPECT_EQ(Obj(o).GetRefCount(), before);
}

TEST_F(CreationRoutines, NewArrayHoldsTheValuesDeepestFirst)
{
    RunFree("pushbyte 1\npushbyte 2\npushbyte 3\nnewarray 3\nreturnvalue");
    ASSERT_FALSE(Vm().IsException());
    ASSERT_TRUE(Result.IsObject() && Result.GetObject());
    EXPECT_EQ(Obj(Result).GetTraits().GetBuiltinKind(), Traits::Kind_Array);
    // Pushed first means deepest and index 0, so 1, 2, 3 land at 0, 1, 2 and element i reads i +
    // 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(Result, std::to_string(i).c_str()).AsInt(), i + 1);
    Value past;
    (void)Obj(Result).GetProperty(M->Name("3"), past);
    EXPECT_TRUE(past.IsUndefined());
}

// The order of the cases matters. Class 0 is first made by the case that pushes a scope, and the
// chain captured then is what the checks after the loop read. Class 1 derives from it and is made
// last, with that class object as its base.
TEST_F(CreationRoutines, NewClassChecksTheBaseThenGivesTheClassObject)
{
    const Value objectClass = Value::ConstructObject(Vm().GetObjectClass());
    struct Case
    {
        const char* Code;
        Value Base;
        const char* Made; // null: the error
        int Id = 0;
        const char* ErrorClass = "TypeError";
    };
    const Case cases[] = {
        {"getlocal1\nnewclass 1", Null(), nullptr, 1009},
        {"getlocal1\nnewclass 0", Int(5), nullptr, 1009},
        {"getlocal1\nnewclass 0", Dynamic(), nullptr, 1009},
        // The first Base captures the stored chain and the scope stack.
        {"getlocal0\npushscope\ngetlocal1\nnewclass 0", objectClass, "Base"},
        {"getlocal1\nnewclass 0", objectClass, "Base"},
        {"getlocal1\nnewclass 2", Null(), "Loose"},
        {"getlocal1\nnewclass 2", Value(), "Loose"},
        {"getlocal1\nnewclass 3", objectClass, "Gadget"},
        {"getlocal1\nnewclass 4", objectClass, nullptr, 1069, "ReferenceError"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        const uint32_t before = Count(c.Base);
        RunFree(std::string(c.Code) + "\nreturnvalue", c.Base);
        if (!c.Made)
        {
            const LsTest::PendingError e = LsTest::TakePendingError(Vm());
            EXPECT_EQ(e.Id, c.Id);
            EXPECT_EQ(e.ClassName, c.ErrorClass);
            EXPECT_EQ(Count(c.Base), before);
            continue;
        }
        ASSERT_FALSE(Vm().IsException()) << LsTest::TakePendingError(Vm()).Id;
        ASSERT_TRUE(Result.IsObject() && Result.GetObject());
        ASSERT_TRUE(Obj(Result).GetTraits().IsClassTraits());
        EXPECT_STREQ(static_cast<Class&>(Obj(Result)).GetClassTraits().GetName().ToCStr(), c.Made);
    }
    // The extension class is the registry's native one.
    RunFree("getlocal1\nnewclass 3\nreturnvalue", objectClass);
    EXPECT_EQ(static_cast<Class&>(Obj(Result)).GetClassTraits().GetVMAbcFile(), nullptr);
    ClassTraits& base = File->GetClass(0);
    // Its methods, static and instance, start from that chain with the class object innermost.
    for (const Traits* traits :
         {static_cast<const Traits*>(&base), static_cast<const Traits*>(&base.GetInstanceTraits())})
    {
        // Three entries: one from the stored chain, register 0 pushed by the first Base case, and
        // the class object at index 2. The later case without pushscope would have given two, so
        // the first capture was kept.
        ASSERT_EQ(traits->GetStoredScopeSize(), 3u);
        EXPECT_EQ(traits->GetStoredScope()[2].GetObject(), base.GetClass());
    }
    RunFree("getlocal1\nnewclass 1\nreturnvalue", Value::ConstructObject(base.GetClass()));
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.GetObject(), File->GetClass(1).GetClass());
}

// Register 1 is the class to parametrise and register 2 the type argument. Vector applied to int
// must give the very class object the VM keeps for that type; another class or a plain object
// raises 1127, null 1009 and undefined 1010.
TEST_F(CreationRoutines, ApplyTypeOnlyOnTheParametrisedClass)
{
    const Value vector = Value::ConstructObject(Vm().GetClassTraits(VM::Core_Vector)->GetClass());
    const Value intClass = Value::ConstructObject(Vm().GetIntClass());
    struct Case
    {
        Value Factory;
        int Id; // 0: Vector.<int>
        const char* ErrorClass;
    };
    const Case cases[] = {
        {vector, 0, ""},
        {Dynamic(), 1127, "TypeError"},
        {intClass, 1127, "TypeError"},
        {Null(), 1009, "TypeError"},
        {Value(), 1010, "TypeError"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Id);
        const uint32_t before = Count(c.Factory), argument = Count(intClass);
        RunFree("getlocal1\ngetlocal2\napplytype 1\nreturnvalue", c.Factory, intClass);
        // Called after a successful run as well: with nothing pending the Id reads 0, the number
        // the Vector case lists.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Id, c.Id);
        EXPECT_EQ(Count(intClass), argument);
        if (c.Id)
        {
            EXPECT_EQ(e.ClassName, c.ErrorClass);
            EXPECT_EQ(Count(c.Factory), before);
        }
        else
            EXPECT_EQ(Result.GetObject(), Vm().GetClassTraits(VM::Core_Vector_int)->GetClass());
    }
}

TEST_F(CreationRoutines, NewFunctionCapturesTheStoredChainThenTheScopeStack)
{
    const Value with = Dynamic();
    RunFree("getlocal1\npushwith\nnewfunction $FREE1\nreturnvalue", with);
    ASSERT_FALSE(Vm().IsException());
    ASSERT_TRUE(Result.IsObject() && Result.GetObject());
    EXPECT_EQ(Obj(Result).GetTraits().GetBuiltinKind(), Traits::Kind_Function);
    const Value* scope = nullptr;
    uint64_t count = 0;
    ASSERT_TRUE(Obj(Result).GetCapturedScope(scope, count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(scope[0].GetObject(), Global);
    EXPECT_EQ(scope[1].GetObject(), with.GetObject());
    // The captured entry keeps its with mark, which the object alone would not show.
    EXPECT_TRUE(scope[1].IsWithScope());
}

// Each instruction runs twice. The first object's address is remembered, the object is let go, and
// the second one must be built in the block just freed.
TEST_F(CreationRoutines, ScopeObjectsComeFromTheirTraitsReusingAFreedBlock)
{
    ASSERT_TRUE(File->AddExceptionType(0, Names["$a"]));
    InstanceTraits* catchScope =
        GetCatchScopeTraits(File->GetExceptionType(File->GetExceptionTypeCount() - 1), *File);
    InstanceTraits* activation = File->GetActivationTraits(Free(2));
    ASSERT_NE(catchScope, nullptr);
    ASSERT_NE(activation, nullptr);
    // The assembler texts below refer to both traits by these names, so they have to be bound
    // before the first run.
    Binds["CATCH"] = catchScope;
    Binds["ACT"] = activation;
    struct Case
    {
        const char* Code;
        InstanceTraits* Traits;
        int32_t Kind;
    };
    for (const Case& c : {Case{"newactivation $ACT", activation, Traits::Kind_Activation},
                          Case{"newcatch $CATCH", catchScope, Traits::Kind_Catch}})
    {
        SCOPED_TRACE(c.Code);
        const void* first = nullptr;
        for (int run = 0; run < 2; ++run)
        {
            RunFree(std::string(c.Code) + "\nreturnvalue");
            ASSERT_FALSE(Vm().IsException());
            ASSERT_TRUE(Result.IsObject() && Result.GetObject());
            EXPECT_EQ(&Obj(Result).GetTraits(), c.Traits);
            EXPECT_EQ(Obj(Result).GetTraits().GetBuiltinKind(), c.Kind);
            if (run == 1)
            {
                EXPECT_EQ(Result.GetObject(), first);
            }
            first = Result.GetObject();
            // Drops the reference to the object. While Result held it, its block could not be
            // reused and the second run would get another address; from here on first is only
            // compared, never followed.
            Result.Assign(Value::GetUndefined());
        }
    }
}

} // namespace

/*
 * Checks how classes of the AS3 virtual machine are built, called, coerced, constructed and given
 * slots, mostly through native classes made from static descriptors. The fixture starts a new
 * machine for each test and builds DynamicThing first, because the descriptors below refer to that
 * class by name as their parent. Errors are not thrown as C++ exceptions: a failing call leaves
 * one pending on the VM, and the tests take it off before they go on. Several tests also compare
 * addresses and reference counts, so the lifetime of each local Value is part of what is checked.
 */
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/VMFakes.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

using LsTest::Int;

// Returns 2 so that the prototype test can tell it from the inherited "hello", which returns 1.
void Bye(const ThunkInfo&, VM&, const Value&, Value& r, unsigned, const Value*)
{
    r.SetInt(2);
}

// A subclass of DynamicThing with its own method "bye".
const TypeInfo DynamicByName = {0, 0, 0, 0, 0, 0, 0, "DynamicThing", "", nullptr, nullptr};
const ThunkInfo ByeMethods[] = {{Bye, nullptr, "bye", nullptr, 0, 0}};
// The parent is given as DynamicByName, a descriptor with nothing but a name in it. The prototype
// test confirms that it resolves to the class the fixture built.
const TypeInfo ChildType = {TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                            0,
                            0,
                            0,
                            1,
                            0,
                            0,
                            "Child",
                            "test.pkg",
                            &DynamicByName,
                            nullptr};
const ClassInfo ChildInfo = {&ChildType, nullptr, nullptr, nullptr, ByeMethods, nullptr};

// Instance traits whose memory never comes.
class StarvedTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    // Null stands for a failed allocation. Construct on the class turns it into MemoryError 1000.
    void MakeInstance(Value& result, InstanceTraits&) override { result.SetNull(); }
};
const TypeInfo StarvedType = {TypeInfo::Flag_Native, 0,      0, 0, 0, 0, 0, "Starved", "",
                              &DynamicByName,        nullptr};
const ClassInfo StarvedInfo = {&StarvedType, nullptr, nullptr, nullptr, nullptr, nullptr};

class ScriptClasses : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is up before the machine exists and goes down after it is gone, so the
        // order here and in TearDown must stay mirrored.
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>();
        Dynamic = M->Make(LsTest::Stub::DynamicThing);
        // A fatal failure in SetUp keeps the test body from running, so the tests use Dynamic
        // without checking it.
        ASSERT_NE(Dynamic, nullptr);
    }
    void TearDown() override
    {
        // Values local to a test body are already destroyed here, so none of them outlives the
        // machine.
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    // The cast is unchecked: the value must hold a live Object, not null or a number.
    static Object& Obj(const Value& v) { return *static_cast<Object*>(v.GetObject()); }

    std::unique_ptr<Machine> M;
    ClassTraits* Dynamic = nullptr;
};

TEST_F(ScriptClasses, AnUnresolvableInterfaceFailsTheBuild)
{
    // One interface that cannot be resolved fails the whole class: the caller gets null, and the
    // reason waits on the VM.
    EXPECT_EQ(M->Make(LsTest::Stub::ShapelessSquare), nullptr);
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "VerifyError");
    EXPECT_EQ(e.Id, 1014);
}

TEST_F(ScriptClasses, CallingAClassCoercesOneArgument)
{
    Class& c = *Dynamic->GetClass();
    const Value instance = M->New(*Dynamic);
    // SealedThing does not descend from DynamicThing, so this instance is refused with 1034.
    const Value other = M->New(*M->Make(LsTest::Stub::SealedThing));
    struct Case
    {
        std::vector<Value> Args;
        // An empty class name with id 0 marks a call that must succeed. Expected is compared for
        // those rows only.
        const char* ErrorClass;
        int32_t Id;
        Value Expected;
    } cases[] = {
        {{instance}, "", 0, instance},
        {{Value::GetNull()}, "", 0, Value::GetNull()},
        {{Value::GetUndefined()}, "", 0, Value::GetNull()},
        {{other}, "TypeError", 1034, {}},
        {{instance, instance}, "ArgumentError", 1112, {}},
        {{}, "ArgumentError", 1112, {}},
    };
    for (const Case& k : cases)
    {
        Value result;
        c.Call(Value::GetUndefined(), result, unsigned(k.Args.size()), k.Args.data());
        // Taken in every round, failed or not, so that an error cannot carry over into the next
        // case.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, k.ErrorClass);
        EXPECT_EQ(e.Id, k.Id);
        if (!e.Pending)
        {
            // The kind has to be compared as well, since an undefined argument must come back as
            // null and the object pointer alone would not tell the two apart.
            EXPECT_EQ(result.GetKind(), k.Expected.GetKind());
            EXPECT_EQ(result.GetObject(), k.Expected.GetObject());
        }
    }
}

TEST_F(ScriptClasses, BaseCoercionChecksKindsAndAncestry)
{
    ClassTraits* sealed = M->Make(LsTest::Stub::SealedThing);
    ASSERT_NE(sealed, nullptr);
    ClassTraits& objectClass = Vm().GetClassTraitsObject();
    Value out;
    EXPECT_FALSE(sealed->Coerce(Int(3), out)) << "numbers are no instances of a plain class";
    EXPECT_TRUE(objectClass.Coerce(Int(3), out));
    ClassTraits* child = M->Make(ChildInfo);
    ASSERT_NE(child, nullptr);
    // One level below DynamicThing. Coercion works upwards only: the parent class takes this
    // instance, while the child class refuses an instance of the parent.
    const Value grandchild = M->New(*child);
    EXPECT_TRUE(Dynamic->Coerce(grandchild, out));
    EXPECT_FALSE(child->Coerce(M->New(*Dynamic), out));
    // Method closures are functions: only Object and Function take them.
    const Value bound = M->New(*child);
    for (const Value::Kind kind : {Value::kThunkClosure, Value::kVTableIndClosure})
    {
        Value closure;
        // The closure is put together by hand, with the kind in the flags and the receiver in the
        // payload. Writing the payload directly counts nothing, so the AddRef below supplies the
        // reference that the Value gives back when it is destroyed.
        closure.SetFlags(kind);
        closure.GetPayload().W1.pObject = static_cast<Object*>(bound.GetObject());
        static_cast<Object*>(bound.GetObject())->AddRef();
        EXPECT_FALSE(sealed->Coerce(closure, out));
        EXPECT_FALSE(child->Coerce(closure, out));
        EXPECT_TRUE(objectClass.Coerce(closure, out));
        EXPECT_TRUE(Vm().GetClassTraits(VM::Core_Function)->Coerce(closure, out));
        // Coercion to Function passes the closure on as it is and does not wrap it in another kind
        // of value.
        EXPECT_EQ(out.GetKind(), kind);
    }
}

TEST_F(ScriptClasses, EveryClassAnswersLengthToStringAndOnePrototype)
{
    ClassTraits* child = M->Make(ChildInfo);
    ASSERT_NE(child, nullptr);
    Object& c = *child->GetClass();
    Value length;
    ASSERT_TRUE(c.GetProperty(M->Name("length"), length));
    EXPECT_EQ(length.AsInt(), 1);
    Value text;
    ASSERT_TRUE(c.ExecuteProperty(M->Name("toString"), text, 0, nullptr));
    EXPECT_STREQ(text.AsString().ToCStr(), "[class Child]");
    Value first, second;
    ASSERT_TRUE(c.GetProperty(M->Name("prototype"), first));
    ASSERT_TRUE(c.GetProperty(M->Name("prototype"), second));
    // Both reads and GetPrototype must give one object; a prototype made anew on each read would
    // lose whatever a script had stored on it.
    EXPECT_EQ(first.GetObject(), second.GetObject());
    EXPECT_EQ(first.GetObject(), &child->GetClass()->GetPrototype());
    // The two names differ in their separator: true on the instance traits gives a dot, false on
    // the class traits gives "::".
    EXPECT_STREQ(child->GetInstanceTraits().GetQualifiedName(true).ToCStr(), "test.pkg.Child");
    EXPECT_STREQ(child->GetQualifiedName(false).ToCStr(), "test.pkg::Child");
}

TEST_F(ScriptClasses, ASubclassPrototypeHoldsBaseAndOwnMethods)
{
    ClassTraits* child = M->Make(ChildInfo);
    ASSERT_NE(child, nullptr);
    Object& prototype = child->GetClass()->GetPrototype();
    const Value instance = M->New(*child);
    // "hello" comes from DynamicThing and "bye" from the child's own table, yet both must be found
    // on the child's prototype.
    for (const char* name : {"hello", "bye"})
    {
        EXPECT_TRUE(prototype.HasProperty(M->Name(name), false)) << name;
        Value function;
        ASSERT_TRUE(prototype.GetProperty(M->Name(name), function));
        Value result;
        // The function read off the prototype runs with the instance as its receiver, not the
        // prototype.
        ASSERT_TRUE(Vm().ExecuteValue(function, instance, result, 0, nullptr, false));
        EXPECT_EQ(result.AsInt(), std::string(name) == "hello" ? 1 : 2);
    }
    Value ctor;
    ASSERT_TRUE(prototype.GetProperty(M->Name("constructor"), ctor));
    EXPECT_EQ(ctor.GetObject(), child->GetClass());
    // Index 0 starts the walk, and 0 as the answer means that nothing follows. The methods and
    // "constructor" are present but hidden from enumeration.
    EXPECT_EQ(prototype.GetNextDynPropIndex(0), 0u) << "nothing enumerable";
    EXPECT_EQ(child->GetClass()->GetParentClass(), Dynamic->GetClass());
}

TEST_F(ScriptClasses, AFreedBlockServesTheNextInstance)
{
    Value keep = M->New(*Dynamic);
    Value freed = M->New(*Dynamic);
    void* block = freed.GetObject();
    // This drops the last reference, so the block is free before the next instance is made. Its
    // old address is only compared afterwards, not read through.
    freed.SetNull();
    Value next = M->New(*Dynamic);
    EXPECT_EQ(next.GetObject(), block);
    // A reused block must not bring along dynamic properties of its former owner.
    EXPECT_EQ(Obj(next).GetDynamicTable().GetCount(), 0u);
}

TEST_F(ScriptClasses, ConstructionFailuresRaiseTheirErrors)
{
    Value instance = M->New(*Dynamic);
    Value result;
    // An ordinary instance is no constructor, so this raises TypeError 1115.
    Obj(instance).Construct(result, 0, nullptr, false);
    LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "TypeError");
    EXPECT_EQ(e.Id, 1115);

    ClassTraits* starved = M->Make<ClassTraits, StarvedTraits>(StarvedInfo);
    ASSERT_NE(starved, nullptr);
    starved->GetClass()->Construct(result, 0, nullptr, false);
    e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "MemoryError");
    EXPECT_EQ(e.Id, 1000);
    // The null from MakeInstance does not reach the caller: after a failed construction the result
    // is still undefined.
    EXPECT_TRUE(result.IsUndefined());
}

TEST_F(ScriptClasses, ScriptSlotsStartWithTheirDefaultsAndDieWithTheInstance)
{
    SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "");
    // Detach hands the namespace's reference over to the traits. The traits themselves sit in a
    // raw pointer, which the Release at the end balances.
    auto* t = new InstanceTraits(Vm(), M->Str("Scripted"), Vm().MakeNamespace(NS_Public, "").Detach(),
                                 &Vm().GetClassTraitsObject().GetInstanceTraits(), true, false);
    const Fx::ASString v = M->Str("v"), o = M->Str("o"), s = M->Str("s");
    const int64_t vi = t->AddSlot(v.GetNode(), ns.GetPtr(), SlotInfo::BT_Value, -1, false);
    const int64_t oi = t->AddSlot(o.GetNode(), ns.GetPtr(), SlotInfo::BT_ObjectAS, -1, false);
    const int64_t si = t->AddSlot(s.GetNode(), ns.GetPtr(), SlotInfo::BT_String, -1, false);
    // Comes after the last AddSlot and before the first object: the slots are placed from the
    // current instance size on, and objects are made to that layout.
    t->LayoutSlots(t->GetInstanceSize());
    Value made;
    t->MakeObject(made);
    Object& object = Obj(made);
    Value read;
    // An untyped slot starts as undefined, while the object and string slots below start as null.
    ASSERT_TRUE(t->GetSlotInfo(vi).GetSlotValue(read, &object));
    EXPECT_TRUE(read.IsUndefined());
    ASSERT_TRUE(t->GetSlotInfo(oi).GetSlotValue(read, &object));
    EXPECT_TRUE(read.IsNull());
    ASSERT_TRUE(t->GetSlotInfo(si).GetSlotValue(read, &object));
    EXPECT_TRUE(read.IsNull());

    Value held = M->New(*Dynamic);
    ASSERT_TRUE(t->SetSlotValue(vi, held, &object));
    ASSERT_TRUE(t->SetSlotValue(oi, held, &object));
    // Three references: held itself, the untyped slot and the object slot.
    EXPECT_EQ(held.GetObject()->GetRefCount(), 3u);
    // Destroying the object releases both slots, which takes the count from 3 back to 1.
    made.SetNull();
    EXPECT_EQ(held.GetObject()->GetRefCount(), 1u);
    t->Release();
}

} // namespace

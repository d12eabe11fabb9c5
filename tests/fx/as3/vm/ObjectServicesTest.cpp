/*
 * Exercises the services the VM offers on objects and values: weak references, deletion,
 * unimplemented methods, default values, tagged handles, the value stack, slot iteration and the
 * reuse of instance memory. Most tests make classes from stub descriptions through the fixture's
 * machine and then walk a table of cases. Script errors are left pending on the VM and not thrown
 * as C++ exceptions, so tests check or drain them after the calls. The last test runs its own
 * machine inside a counting heap.
 */
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/VMArray.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

class ObjectServices : public LsTest::MachineFixture
{
protected:
    // The cast is unchecked, so the value must hold an Object; the callers here pass instances
    // made by the machine.
    static Object& Obj(const Value& v) { return *static_cast<Object*>(v.GetObject()); }
};

TEST_F(ObjectServices, TwoWeakValuesShareOneProxyAndBothReadDeadOnceTheObjectDies)
{
    ClassTraits* thing = M->Make(LsTest::Stub::DynamicThing);
    Value strong = M->New(*thing);
    GcObject* object = strong.GetObject();
    Value first(strong), second(strong);
    ASSERT_TRUE(first.MakeWeakRef());
    ASSERT_TRUE(second.MakeWeakRef());
    EXPECT_EQ(first.GetWeakProxy(), second.GetWeakProxy());
    // The flag shares a word with the reference count, yet GetRefCount still answers 1 on the next
    // line, so the flag must be masked out of the count.
    EXPECT_NE(object->GetCountWord() & 0x4000000u, 0u);
    EXPECT_EQ(object->GetRefCount(), 1u); // weak values hold no count on the object
    EXPECT_TRUE(first.IsValidWeakRef());
    // This was the only counted reference, so the object dies here and the raw pointer above must
    // not be used again. The weak values can still be asked, because they look at the shared proxy
    // and not at the object.
    strong.SetNull();
    EXPECT_FALSE(first.IsValidWeakRef());
    EXPECT_FALSE(second.IsValidWeakRef());
}

// toString raises a TypeError.
void ThrowingToString(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // The error stays pending on the VM and no result is written, so whoever asked for the string
    // has to check for the exception.
    vm.ThrowTypeError(FormatErrorText(1034, vm));
}
const ThunkInfo ThrowingToStringInfo = {ThrowingToString, nullptr, "toString", nullptr, 0, nullptr};

TEST_F(ObjectServices, DeleteRemovesDynamicPropertiesAndKeepsFixedOnes)
{
    ClassTraits* dynamicClass = M->Make(LsTest::Stub::DynamicThing);
    ClassTraits* sealedClass = M->Make(LsTest::Stub::SealedThing);
    Value dynamic = M->New(*dynamicClass);
    Value sealed = M->New(*sealedClass);
    Obj(dynamic).AddDynamicValue(M->Str("a"), LsTest::Int(1), 0);
    // A name whose string conversion raises.
    Value badName = M->New(*dynamicClass);
    // The thunk value is put together by hand and carries a raw pointer to ThrowingToStringInfo,
    // which therefore has static lifetime.
    Value thunk;
    thunk.SetFlags(Value::kThunk);
    thunk.GetPayload().W0.pThunk = &ThrowingToStringInfo;
    Obj(badName).AddDynamicValue(M->Str("toString"), thunk, 0);

    // The rows run in order on the same objects. "deleted again" relies on the row before it
    // having removed "a", and still expects true.
    const struct
    {
        const char* What;
        const Value& Target;
        Multiname Name;
        bool Deleted;
        bool Raises;
    } cases[] = {
        {"sealed instance", sealed, M->Name("hello"), false, false},
        // A dynamic object answers true for a name it does not hold: nothing of that name is left.
        {"missing name", dynamic, M->Name("b"), true, false},
        {"fixed method", dynamic, M->Name("hello"), false, false},
        {"throwing toString", dynamic, Multiname(&Vm().GetPublicNamespace(), badName), false, true},
        {"dynamic property", dynamic, M->Name("a"), true, false},
        {"deleted again", dynamic, M->Name("a"), true, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Obj(c.Target).DeleteProperty(c.Name), c.Deleted) << c.What;
        // Taking the error also clears it. Without that, the error raised by the toString row
        // would be seen again by the rows after it.
        EXPECT_EQ(LsTest::TakePendingError(Vm()).Pending, c.Raises) << c.What;
    }
    Value out;
    EXPECT_TRUE(Obj(dynamic).GetProperty(M->Name("hello"), out)); // fixed properties stay
}

class CapturingSink final : public VMOutputSink
{
public:
    // The text comes with its length and is copied by it. Each entry is the level, a colon and the
    // text with its line break kept, as in "2:The method m() is not implemented\n".
    void Output(int level, const char* text, size_t size) override
    {
        Lines.push_back(std::to_string(level) + ":" + std::string(text, size));
    }
    std::vector<std::string> Lines;
};

const ThunkInfo GizmoMethods[] = {
    {NotImplementedThunk, nullptr, "m", nullptr, ThunkFlags(ThunkInfo::Accessor_Method, 0, 0), nullptr}};

TEST_F(ObjectServices, AnUnimplementedMethodSaysSoAndAnswersUndefined)
{
    static const TypeInfo gizmoType = {TypeInfo::Flag_Native,     0,      0, 0, 1, 0, 0, "Gizmo", "",
                                       LsTest::Stub::Object.Type, nullptr};
    static const ClassInfo gizmo = {&gizmoType, nullptr, nullptr, nullptr, GizmoMethods, nullptr};
    CapturingSink sink;
    Vm().SetOutputSink(&sink);
    ClassTraits* ct = M->Make(gizmo);
    ASSERT_NE(ct, nullptr);
    Value g = M->New(*ct);
    Value result = LsTest::Int(5);
    Value().Swap(result);
    // The call itself succeeds: a method without an implementation is reported to the sink and
    // raises no exception.
    ASSERT_TRUE(Obj(g).ExecuteProperty(M->Name("m"), result, 0, nullptr));
    EXPECT_FALSE(Vm().IsException());
    EXPECT_TRUE(result.IsUndefined());
    EXPECT_EQ(sink.Lines, (std::vector<std::string>{"2:The method m() is not implemented\n"}));
    // The VM was given the address of a local object, so the sink is detached before it goes out
    // of scope.
    Vm().SetOutputSink(nullptr);
}

TEST_F(ObjectServices, DefaultValuesFollowTheBuiltinKind)
{
    const struct
    {
        VM::CoreClass Class;
        Value::Kind Kind;
    } cases[] = {
        {VM::Core_Boolean, Value::kBoolean}, {VM::Core_int, Value::kInt},
        {VM::Core_uint, Value::kUInt},       {VM::Core_Number, Value::kNumber},
        {VM::Core_Class, Value::kUndefined}, {VM::Core_Object, Value::kObject},
        {VM::Core_String, Value::kObject},   {VM::Core_Namespace, Value::kObject},
    };
    for (const auto& c : cases)
    {
        // Starting from the integer 9 makes a default that was never written show up, either as
        // the wrong kind or as a nonzero int.
        Value v = LsTest::Int(9);
        Vm().GetDefaultValue(v, *Vm().GetClassTraits(c.Class));
        // A wrong kind has to stop the test here, since the accessors below read the payload
        // according to the kind.
        ASSERT_EQ(v.GetKind(), c.Kind) << int(c.Class);
        // Object, String and Namespace all default to null, which is an object value with a null
        // pointer and not a kind of its own.
        if (c.Kind == Value::kObject)
        {
            EXPECT_EQ(v.GetObject(), nullptr);
        }
        if (c.Kind == Value::kNumber)
        {
            EXPECT_TRUE(std::isnan(v.AsNumber()));
        }
        if (c.Kind == Value::kBoolean)
        {
            EXPECT_FALSE(v.AsBool());
        }
        if (c.Kind == Value::kInt)
        {
            EXPECT_EQ(v.AsInt(), 0);
        }
        if (c.Kind == Value::kUInt)
        {
            EXPECT_EQ(v.AsUInt(), 0u);
        }
    }
}

TEST_F(ObjectServices, TheDefaultOfAnAbcTypeIsUndefinedWhenUntypedOrUnknown)
{
    LsTest::AbcAssembler a;
    const uint32_t intName = a.PublicName("int");
    const uint32_t booleanName = a.PublicName("Boolean");
    const uint32_t objectName = a.PublicName("Object");
    // Nothing defines this package, so resolving the type fails. The result is then undefined and
    // no exception is left behind.
    const uint32_t unknownName = a.PublicName("Nowhere", "no.such");
    LsTest::BoundAbc block(Vm(), *Vm().GetUserAppDomain(), a.Build());
    ASSERT_TRUE(block.IsRead());
    VMAbcFile& file = block.File();
    // Index 0 is the entry ABC uses for "no type given", so the first row is an untyped variable.
    const struct
    {
        uint32_t Multiname;
        Value::Kind Kind;
    } cases[] = {
        {0, Value::kUndefined},       {intName, Value::kInt},           {booleanName, Value::kBoolean},
        {objectName, Value::kObject}, {unknownName, Value::kUndefined},
    };
    for (const auto& c : cases)
    {
        Value v = LsTest::Int(9);
        Vm().GetDefaultValueOfAbcType(v, file, file.GetMultiname(c.Multiname));
        EXPECT_EQ(v.GetKind(), c.Kind) << c.Multiname;
        EXPECT_FALSE(Vm().IsException());
    }
}

TEST_F(ObjectServices, TaggedHandlesBecomeNullNamespaceOrObjectValues)
{
    ClassTraits* thing = M->Make(LsTest::Stub::DynamicThing);
    Value object = M->New(*thing);
    SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "urn:x");
    const uintptr_t o = reinterpret_cast<uintptr_t>(object.GetObject());
    const uintptr_t n = reinterpret_cast<uintptr_t>(ns.GetPtr());
    // The low bits of a handle tell what it points to, which works because object addresses are
    // aligned and leave them zero. With 2 set the handle is a namespace and the tag must be
    // stripped to get the pointer back; without a tag it is an object, and zero is null.
    const struct
    {
        uintptr_t Handle;
        Value::Kind Kind;
        GcObject* Pointer;
    } cases[] = {
        {0, Value::kObject, nullptr},
        {n | 2, Value::kNamespace, ns.GetPtr()},
        {o, Value::kObject, object.GetObject()},
    };
    for (const auto& c : cases)
    {
        const uint32_t before = c.Pointer ? c.Pointer->GetRefCount() : 0;
        {
            // The inner block ends the value's life before the last check, so the count is seen to
            // rise by exactly one and to fall back again.
            Value v;
            Value::FromTaggedHandle(v, c.Handle);
            EXPECT_EQ(v.GetKind(), c.Kind);
            EXPECT_EQ(v.GetObject(), c.Pointer);
            if (c.Pointer)
            {
                EXPECT_EQ(c.Pointer->GetRefCount(), before + 1);
            }
        }
        if (c.Pointer)
        {
            EXPECT_EQ(c.Pointer->GetRefCount(), before);
        }
    }
}

TEST_F(ObjectServices, AValueStackTakesTheWholeCount)
{
    ValueStack stack;
    // The count is 65539. Kept in 16 bits it would become 3, and the capacity and size checks
    // would fail.
    const uint32_t count = 65536 + 3; // its low 16 bits are 3
    ASSERT_TRUE(stack.Reserve(this, count));
    EXPECT_EQ(stack.GetCapacity(), count);
    for (uint32_t i = 0; i < count; ++i)
        stack.PushBack(LsTest::Int(int32_t(i)));
    EXPECT_EQ(stack.GetSize(), count);
    EXPECT_EQ(stack.Back().AsInt(), int32_t(count - 1));
}

TEST_F(ObjectServices, ForEachSlotVisitsInheritedSlotsFirstAndStopsWhenAsked)
{
    Namespace& ns = Vm().GetPublicNamespace();
    std::vector<Fx::ASString> names;
    // Detach gives up the smart pointer's count and passes it on with the raw pointer.
    auto* base = new InstanceTraits(Vm(), M->Str("Base"), Vm().MakeNamespace(NS_Public, "").Detach(), nullptr,
                                    false, false);
    for (const char* name : {"a", "b"})
    {
        names.push_back(M->Str(name));
        base->AddSlot(names.back().GetNode(), &ns, SlotInfo::BT_Int, -1, false);
    }
    auto* derived = new InstanceTraits(Vm(), M->Str("Derived"), Vm().MakeNamespace(NS_Public, "").Detach(),
                                       base, false, false);
    names.push_back(M->Str("c"));
    derived->AddSlot(names.back().GetNode(), &ns, SlotInfo::BT_Int, -1, false);

    std::string seen;
    // Indices run on through the inheritance chain: the base owns 0 and 1, so the derived class's
    // only slot is 2.
    EXPECT_TRUE(derived->GetSlots().ForEachSlot(
        [&](int64_t index, const SlotInfo& slot)
        {
            seen += std::to_string(index) + Fx::ASString(slot.GetName()).ToCStr();
            return true;
        }));
    EXPECT_EQ(seen, "0a1b2c");
    seen.clear();
    EXPECT_FALSE(derived->GetSlots().ForEachSlot(
        [&](int64_t index, const SlotInfo&)
        {
            // The index is recorded before the answer is given, so the visit that returns false,
            // at index 1, still appears in "01" and index 2 is not reached. The false is also what
            // ForEachSlot returns.
            seen += std::to_string(index);
            return index < 1;
        }));
    EXPECT_EQ(seen, "01");
    // Both traits were made with plain new, so their creation counts are dropped by hand, the
    // derived one before the base it refers to.
    derived->Release();
    base->Release();
    names.clear();
}

// The counting heap is the machine's heap, so it must come first and go last.
class Recycling : public LsTest::HeapFixture
{
};

TEST_F(Recycling, CreatingAndDroppingInstancesOfOneClassReusesOneBlock)
{
    LsTest::GlobalHeapCounter counter;
    {
        Machine m;
        ClassTraits* thing = m.Make(LsTest::Stub::SealedThing);
        ASSERT_NE(thing, nullptr);
        (void)thing->GetClass();
        m.New(*thing); // the first block, and whatever the class makes on first use
        // The counts are taken only after one instance has been made and dropped, so that class
        // setup and the first block do not show in the comparison.
        const int allocs = counter.Heap.Allocs, frees = counter.Heap.Frees;
        for (int i = 0; i < 10000; ++i)
        {
            // The value dies at the end of each round, so its block is free again for the next
            // one.
            Value v = m.New(*thing);
            ASSERT_TRUE(v.IsObject() && v.GetObject());
        }
        EXPECT_EQ(counter.Heap.Allocs, allocs);
        // An unchanged number of frees shows that the block is held back for reuse and not
        // returned to the heap between rounds.
        EXPECT_EQ(counter.Heap.Frees, frees);
    }
}

} // namespace

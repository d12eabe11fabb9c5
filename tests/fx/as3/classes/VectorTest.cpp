// The vector classes where a script cannot reach or see the fault: index names of every value kind,
// type application's errors and names, script that shrinks a vector under a member, random
// comparators, sizes the heap cannot hold, and the collector's view of object vectors. The edges
// a script sees are traced by the vectors program (ClassProgramsTest).
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/TopLevel.h"

#include "ClassesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;
using LsTest::UInt;

namespace
{

// What the native callbacks below do to the vector they are given (their third argument, or the
// one named here for compare functions and conversions).
struct CallbackState
{
    int Calls = 0;
    Value Target;        // the vector a conversion or comparator changes
    std::mt19937 Random; // comparators' answers and resizes
    bool Resize = false; // comparators also grow or empty the target
    bool Throw = false;  // comparators raise
    bool Answer = true;  // the pushing callback's answer
};
CallbackState State;

// A callback of the vector members: empties the vector at its first call and answers true.
void EmptyingCallback(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ++State.Calls;
    if (argc > 2)
        if (auto* v = Classes::AsVector<int32_t>(argv[2])) (void)v->GetStore().Resize(0);
    result.SetBool(true);
}

// A callback that appends to the vector at each of its first 16 calls and answers Answer.
void PushingCallback(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    if (State.Calls++ < 16 && argc > 2)
        if (auto* v = Classes::AsVector<int32_t>(argv[2])) (void)v->GetStore().Append(9);
    result.SetBool(State.Answer);
}

// A conversion (valueOf, toString) that empties the target vector.
void EmptyingConversion(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    ++State.Calls;
    if (auto* v = Classes::AsVector<int32_t>(State.Target)) (void)v->GetStore().Resize(0);
    if (auto* v = Classes::AsVector<Value>(State.Target)) (void)v->GetStore().Resize(0);
    result.SetInt(4);
}

// A compare function that answers at random (NaN and the zeros included) and may resize or raise.
void RandomComparator(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ++State.Calls;
    if (State.Throw)
    {
        vm.ThrowTypeError(FormatErrorText(1034, vm));
        return;
    }
    if (State.Resize && State.Random() % 8 == 0)
        if (auto* v = Classes::AsVector<int32_t>(State.Target))
            (void)v->GetStore().Resize(State.Random() % 2 ? 0 : v->GetStore().GetLength() + 3);
    static const double answers[] = {-1, 1, 0, -0.0, std::numeric_limits<double>::quiet_NaN(), -5, 7};
    result.SetNumber(answers[State.Random() % std::size(answers)]);
}

// A conversion that raises.
void ThrowingConversion(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ++State.Calls;
    vm.ThrowTypeError(FormatErrorText(1034, vm));
}

constinit const ThunkInfo ThrowingConversionInfo = {ThrowingConversion,     nullptr, "valueOf", nullptr,
                                                    Classes::RestMethod(0), nullptr};
constinit const ThunkInfo EmptyingCallbackInfo = {EmptyingCallback,       nullptr, "emptying", nullptr,
                                                  Classes::RestMethod(0), nullptr};
constinit const ThunkInfo PushingCallbackInfo = {PushingCallback,        nullptr, "pushing", nullptr,
                                                 Classes::RestMethod(0), nullptr};
constinit const ThunkInfo EmptyingConversionInfo = {EmptyingConversion,     nullptr, "valueOf", nullptr,
                                                    Classes::RestMethod(0), nullptr};
constinit const ThunkInfo RandomComparatorInfo = {RandomComparator,       nullptr, "compare", nullptr,
                                                  Classes::RestMethod(0), nullptr};

Value ThunkValue(const ThunkInfo& thunk)
{
    Value v;
    v.SetFlags(Value::kThunk);
    v.GetPayload().W0.pThunk = &thunk;
    return v;
}

class VectorTest : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        ClassesFixture::SetUp();
        State = CallbackState();
    }
    void TearDown() override
    {
        State = CallbackState();
        ClassesFixture::TearDown();
    }

    Class* ClassOf(VM::CoreClass which) { return Vm().GetClassTraits(which)->GetClass(); }
    // Vector.<element> through type application; null with an error pending.
    Value Apply(std::initializer_list<Value> args)
    {
        std::vector<Value> argv(args);
        Value result;
        static_cast<class_::Vector*>(ClassOf(VM::Core_Vector))
            ->ApplyTypeArgs(result, unsigned(argv.size()), argv.data());
        return result;
    }
    Value ObjectVectorClass() { return Apply({Value::ConstructObject(Vm().GetObjectClass())}); }
    Value Ints(std::initializer_list<int32_t> items)
    {
        Value v = Convert(ClassOf(VM::Core_Vector_int), {}, true);
        for (int32_t i : items)
            EXPECT_TRUE(Classes::AsVector<int32_t>(v)->GetStore().Append(i));
        return v;
    }
    VectorBase<int32_t>& IntStore(const Value& v) { return Classes::AsVector<int32_t>(v)->GetStore(); }
    std::vector<int32_t> Contents(const Value& v)
    {
        const VectorBase<int32_t>& s = IntStore(v);
        return std::vector<int32_t>(s.GetData(), s.GetData() + s.GetLength());
    }
    Object& Obj(const Value& v) { return *static_cast<Object*>(v.GetObject()); }
    // An object whose valueOf and toString empty State.Target.
    Value EmptyingObject()
    {
        SPtr<Object> o = Vm().MakeObject();
        o->AddDynamicValue(M->Str("valueOf"), ThunkValue(EmptyingConversionInfo), 0);
        o->AddDynamicValue(M->Str("toString"), ThunkValue(EmptyingConversionInfo), 0);
        return Value::ConstructObject(o.GetPtr());
    }
    std::string ClassName(const Value& c)
    {
        return std::string(Obj(c).GetTraits().IsClassTraits()
                               ? static_cast<Class&>(Obj(c)).GetClassTraits().GetName().ToCStr()
                               : "<no class>");
    }
};

TEST_F(VectorTest, IndexNamesOfEveryKindAddressElements)
{
    const Value v = Ints({10, 20, 30});
    Value object = Convert(static_cast<Class*>(ObjectVectorClass().GetObject()), {Int(3)}, true);
    ASSERT_FALSE(Vm().IsException());
    const Value indices[] = {Int(2), UInt(2), Number(2.0), Str("2"), Str("2.00"), Str("02"), Str("2.")};
    for (const Value& name : indices)
    {
        Value read;
        EXPECT_TRUE(Obj(v).GetProperty(Multiname(&Vm().GetPublicNamespace(), name), read));
        EXPECT_EQ(read.GetKind(), Value::kInt) << Vm().ValueToString(name).ToCStr();
        EXPECT_EQ(read.AsInt(), 30) << Vm().ValueToString(name).ToCStr();
        EXPECT_TRUE(Obj(object).SetProperty(Multiname(&Vm().GetPublicNamespace(), name), Int(1)));
        EXPECT_TRUE(Obj(v).HasProperty(Multiname(&Vm().GetPublicNamespace(), name), false));
    }
    // Ordinary names: dynamic properties of the typed vectors, refused on Vector.<T>.
    const Value others[] = {Number(2.5), Int(-1), Number(-1),        Str("2.5"), Str("-1"),
                            Str("x"),    Str(""), Str("4294967296"), Str("1e2"), Str("2.01")};
    for (const Value& name : others)
    {
        const Multiname mn(&Vm().GetPublicNamespace(), name);
        SCOPED_TRACE(Vm().ValueToString(name).ToCStr());
        EXPECT_TRUE(Obj(v).SetProperty(mn, Int(7)));
        Value read;
        EXPECT_TRUE(Obj(v).GetProperty(mn, read));
        EXPECT_EQ(read.AsInt(), 7);
        EXPECT_FALSE(Obj(object).SetProperty(mn, Int(7)));
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "ReferenceError");
        EXPECT_EQ(e.Id, 1056);
    }
    EXPECT_EQ(Contents(v), (std::vector<int32_t>{10, 20, 30}));
    // The largest index is an index: past the end on reads and writes.
    Value read;
    EXPECT_FALSE(Obj(v).GetProperty(Multiname(&Vm().GetPublicNamespace(), Number(4294967295.0)), read));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1125);
    EXPECT_FALSE(Obj(v).HasProperty(Multiname(&Vm().GetPublicNamespace(), Str("4294967295")), false));
}

// delete of an element neither moves the later ones nor shortens the vector: it answers true, as for
// any name the vector does not hold; a fixed member stays and answers false.
TEST_F(VectorTest, DeleteKeepsEveryElement)
{
    const Value v = Ints({10, 20, 30});
    const struct
    {
        Value Name;
        bool Answer;
    } cases[] = {{Int(0), true},     {Str("1"), true}, {Int(5), true},
                 {Number(-1), true}, {Str("x"), true}, {Str("length"), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Vm().ValueToString(c.Name).ToCStr());
        EXPECT_EQ(Obj(v).DeleteProperty(Multiname(&Vm().GetPublicNamespace(), c.Name)), c.Answer);
        EXPECT_FALSE(Vm().IsException());
        EXPECT_EQ(Contents(v), (std::vector<int32_t>{10, 20, 30}));
    }
}

// splice takes a start outside the vector to its nearest end and a count below 0 as 0: nothing
// given is dropped and nothing is removed by a wrap.
TEST_F(VectorTest, SpliceClampsItsStartAndCount)
{
    const struct
    {
        std::vector<Value> Args;
        std::vector<int32_t> Removed, Left;
    } cases[] = {
        {{Int(10), Int(0), Int(9)}, {}, {10, 20, 30, 9}},
        {{Int(-10), Int(1)}, {10}, {20, 30}},
        {{Int(1), Int(-2)}, {}, {10, 20, 30}},
        {{Int(1), Number(1e10)}, {20, 30}, {10}},
        {{Int(5)}, {}, {10, 20, 30}},
    };
    for (const auto& c : cases)
    {
        const Value v = Ints({10, 20, 30});
        std::vector<Value> args = c.Args;
        Value removed;
        ASSERT_TRUE(Vm().ExecuteProperty(M->Name("splice", &Vm().GetBuiltinNamespace()), v, removed,
                                         unsigned(args.size()), args.data()));
        EXPECT_EQ(Contents(removed), c.Removed);
        EXPECT_EQ(Contents(v), c.Left);
    }
}

TEST_F(VectorTest, ElementReadsAndAppendsKeepTheirChecks)
{
    const Value v = Ints({10, 20});
    VectorBase<int32_t>& store = IntStore(v);
    // A read replaces what the result held, reference and all.
    SPtr<Object> held = Vm().MakeObject();
    const uint32_t count = held->GetRefCount();
    Value result = Value::ConstructObject(held.GetPtr());
    ASSERT_TRUE(store.GetValueAt(1, result));
    EXPECT_EQ(result.GetKind(), Value::kInt);
    EXPECT_EQ(result.AsInt(), 20);
    EXPECT_EQ(held->GetRefCount(), count);
    result = M->StrValue("text");
    ASSERT_TRUE(store.GetValueAt(0, result));
    EXPECT_EQ(result.AsInt(), 10);
    // A negative index leaves the result; past the end is RangeError 1125.
    EXPECT_TRUE(store.GetValueAt(-1, result));
    EXPECT_EQ(result.AsInt(), 10);
    EXPECT_TRUE(store.GetValueAt(std::numeric_limits<int64_t>::min(), result));
    EXPECT_FALSE(store.GetValueAt(2, result));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1125);
    EXPECT_EQ(result.AsInt(), 10);

    // Appends fill the spare capacity, then grow; a fixed vector refuses with RangeError 1126 even
    // when it has room.
    while (store.GetLength() < store.GetCapacity())
        ASSERT_TRUE(store.PushBack(int32_t(store.GetLength())));
    ASSERT_TRUE(store.PushBack(99));
    EXPECT_GT(store.GetCapacity(), store.GetLength());
    store.SetFixed(true);
    EXPECT_FALSE(store.PushBack(100));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1126);
    store.SetFixed(false);
    EXPECT_EQ(store.At(store.GetLength() - 1), 99);
    EXPECT_EQ(store.At(2), 2);
}

TEST_F(VectorTest, AConversionThatEmptiesTheVectorFailsTheWrite)
{
    const Value v = Ints({1});
    State.Target = v;
    EXPECT_FALSE(Obj(v).SetProperty(Multiname(&Vm().GetPublicNamespace(), Int(0)), EmptyingObject()));
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "RangeError");
    EXPECT_EQ(e.Id, 1125);
    EXPECT_EQ(State.Calls, 1);
    EXPECT_EQ(IntStore(v).GetLength(), 0u);
}

TEST_F(VectorTest, MembersStopWhereACallbackShrankTheVector)
{
    const Value callback = ThunkValue(EmptyingCallbackInfo);
    const struct
    {
        const char* Member;
        int Answer; // Boolean answer, or -1 for a vector, -2 for none
    } cases[] = {{"every", 1}, {"some", 1}, {"forEach", -2}, {"map", -1}, {"filter", -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Member);
        State.Calls = 0;
        const Value v = Ints({1, 2, 3, 4});
        const Value result = Call(v, c.Member, {callback});
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(State.Calls, 1);
        EXPECT_EQ(IntStore(v).GetLength(), 0u);
        if (c.Answer >= 0) EXPECT_EQ(result.AsBool(), c.Answer == 1);
        if (c.Answer == -1) EXPECT_EQ(Contents(result).size(), 1u);
    }
    // join's conversions run script too: the first element's text empties an object vector.
    Value objects = Convert(static_cast<Class*>(ObjectVectorClass().GetObject()), {}, true);
    State.Target = objects;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Classes::AsVector<Value>(objects)->GetStore().Append(EmptyingObject()));
    EXPECT_EQ(Text(Call(objects, "join", {Str("-")})), "4");
    EXPECT_EQ(Text(Call(objects, "toString", {})), "");
}

// every, some and forEach visit the elements there were at the start; map and filter also visit
// what the callback appended (here 16 elements, then it stops pushing).
TEST_F(VectorTest, AppendingCallbacksEndTheWalkAtTheFirstLength)
{
    const Value callback = ThunkValue(PushingCallbackInfo);
    const struct
    {
        const char* Member;
        bool Answer; // the callback's answer (false keeps some going)
        int Calls;
    } cases[] = {{"every", true, 4}, {"some", false, 4}, {"forEach", true, 4}, {"map", true, 20}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Member);
        State.Calls = 0;
        State.Answer = c.Answer;
        const Value v = Ints({1, 2, 3, 4});
        const Value result = Call(v, c.Member, {callback});
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(State.Calls, c.Calls);
        EXPECT_EQ(IntStore(v).GetLength(), size_t(4 + std::min(c.Calls, 16)));
        if (result.GetKind() == Value::kBoolean)
        {
            EXPECT_EQ(result.AsBool(), c.Answer);
        }
    }
}

TEST_F(VectorTest, RandomComparatorsLeaveAPermutation)
{
    State.Random.seed(72);
    const Value comparator = ThunkValue(RandomComparatorInfo);
    for (int round = 0; round < 10000; ++round)
    {
        std::vector<int32_t> items(State.Random() % 40);
        for (int32_t& i : items)
            i = int32_t(State.Random() % 16);
        const Value v = Ints({});
        for (int32_t i : items)
            ASSERT_TRUE(IntStore(v).Append(i));
        State.Target = v;
        State.Resize = round % 2 == 1;
        const Value result = Call(v, "sort", {comparator});
        ASSERT_FALSE(Vm().IsException());
        ASSERT_EQ(result.GetObject(), v.GetObject());
        // The sorted copies come back, whatever the comparator did to the length meanwhile.
        std::vector<int32_t> after = Contents(v);
        std::sort(items.begin(), items.end());
        std::sort(after.begin(), after.end());
        ASSERT_EQ(after, items) << "round " << round;
    }
}

TEST_F(VectorTest, ARaisingComparatorIsCalledOnce)
{
    const Value v = Ints({5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 11, 10});
    State.Throw = true;
    (void)Call(v, "sort", {ThunkValue(RandomComparatorInfo)});
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1034);
    EXPECT_EQ(State.Calls, 1);
    std::vector<int32_t> after = Contents(v);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(VectorTest, AKeyThatCannotBeMadeLeavesTheVectorWhole)
{
    // Sorting without the element whose key raised would drop it from the vector.
    SPtr<Object> o = Vm().MakeObject();
    o->AddDynamicValue(M->Str("valueOf"), ThunkValue(ThrowingConversionInfo), 0);
    o->AddDynamicValue(M->Str("toString"), ThunkValue(ThrowingConversionInfo), 0);
    Value v = Convert(static_cast<Class*>(ObjectVectorClass().GetObject()), {}, true);
    VectorBase<Value>& store = Classes::AsVector<Value>(v)->GetStore();
    for (const Value& e : {Int(3), Value::ConstructObject(o.GetPtr()), Int(1)})
        ASSERT_TRUE(store.Append(e));
    for (uint32_t options : {uint32_t(Classes::Sort_Numeric), 0u})
    {
        (void)Call(v, "sort", {UInt(options)});
        EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1034);
        ASSERT_EQ(store.GetLength(), 3u);
        EXPECT_EQ(store.At(0).AsInt(), 3);
        EXPECT_EQ(store.At(1).GetObject(), o.GetPtr());
        EXPECT_EQ(store.At(2).AsInt(), 1);
    }
}

TEST_F(VectorTest, SizesTheHeapCannotHoldRaiseMemoryError)
{
    const auto expectMemoryError = [this](const char* what)
    {
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "MemoryError") << what;
        EXPECT_EQ(e.Id, 1000) << what;
    };
    const Value made = Convert(ClassOf(VM::Core_Vector_int), {UInt(4294967295u)}, true);
    expectMemoryError("new Vector.<int>(4294967295)");
    if (auto* vector = Classes::AsVector<int32_t>(made)) EXPECT_EQ(vector->GetStore().GetLength(), 0u);

    for (Class* c : {ClassOf(VM::Core_Vector_int), ClassOf(VM::Core_Vector_String),
                     static_cast<Class*>(ObjectVectorClass().GetObject())})
    {
        const Value v = Convert(c, {}, true);
        ASSERT_FALSE(Vm().IsException());
        EXPECT_FALSE(Obj(v).SetProperty(M->Name("length"), UInt(0xFFFFFFFFu)));
        expectMemoryError("length = 0xFFFFFFFF");
        EXPECT_EQ(Classes::AsAnyVector(v)->GetSize(), 0u);
    }

    Value sparse;
    ASSERT_TRUE(Vm().MakeArray(sparse));
    ASSERT_TRUE(Classes::ArrayStorage(Obj(sparse))->Resize(4294967295u));
    EXPECT_TRUE(Convert(ClassOf(VM::Core_Vector_double), {sparse}, false).IsUndefined());
    expectMemoryError("Vector.<Number>(sparse Array)");

    // A million ints stay within the growth rule's quarter of slack.
    const Value v = Ints({});
    for (int32_t i = 0; i < 1000000; ++i)
        ASSERT_TRUE(IntStore(v).PushBack(i));
    EXPECT_LE(IntStore(v).GetCapacity() * sizeof(int32_t), 5000000u);
}

TEST_F(VectorTest, TypeApplication)
{
    const struct
    {
        VM::CoreClass Element;
        VM::CoreClass Vector;
    } typed[] = {{VM::Core_int, VM::Core_Vector_int},
                 {VM::Core_uint, VM::Core_Vector_uint},
                 {VM::Core_Number, VM::Core_Vector_double},
                 {VM::Core_String, VM::Core_Vector_String}};
    for (const auto& t : typed)
        EXPECT_EQ(Apply({Value::ConstructObject(ClassOf(t.Element))}).GetObject(), ClassOf(t.Vector));
    // Undefined and null mean Object; one class per element class.
    const Value any = ObjectVectorClass();
    EXPECT_EQ(Apply({Value()}).GetObject(), any.GetObject());
    EXPECT_EQ(Apply({Null()}).GetObject(), any.GetObject());
    EXPECT_EQ(ClassName(any), "Vector$Object");
    const Value ofInts = Apply({Value::ConstructObject(ClassOf(VM::Core_Vector_int))});
    EXPECT_EQ(ClassName(ofInts), "Vector$__AS3__.vec::Vector$int");
    EXPECT_EQ(Apply({Value::ConstructObject(ClassOf(VM::Core_Vector_int))}).GetObject(), ofInts.GetObject());
    Class* point = Vm().GetClassTraitsByName(M->Str("flash.geom.Point"), *Vm().GetUserAppDomain());
    ASSERT_NE(point, nullptr);
    const Value ofPoints = Apply({Value::ConstructObject(point)});
    EXPECT_EQ(ClassName(ofPoints), "Vector$flash.geom::Point");
    const Value points = Convert(static_cast<Class*>(ofPoints.GetObject()), {}, true);
    EXPECT_EQ(Classes::AsVector<Value>(points)->GetElementTraits(), &point->GetClassTraits());

    const struct
    {
        std::vector<Value> Args;
        int32_t Id;
    } refused[] = {{{}, 1128},
                   {{Value(), Value()}, 1128},
                   {{Int(5)}, 1107},
                   {{Str("int")}, 1107},
                   {{Value::ConstructObject(Vm().MakeObject().GetPtr())}, 1107}};
    for (const auto& r : refused)
    {
        Value result;
        static_cast<class_::Vector*>(ClassOf(VM::Core_Vector))
            ->ApplyTypeArgs(result, unsigned(r.Args.size()), r.Args.data());
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "TypeError");
        EXPECT_EQ(e.Id, r.Id);
    }
    // Only an applied class makes vectors: new of the generic class is refused and makes nothing.
    for (unsigned count : {0u, 1u})
    {
        const Value length = Int(3);
        Value result;
        ClassOf(VM::Core_Vector)->Construct(result, count, &length, false);
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "TypeError");
        EXPECT_EQ(e.Id, 1007);
        EXPECT_TRUE(result.IsUndefined());
    }
    // The conversion call takes exactly one argument.
    for (unsigned count : {0u, 2u})
    {
        const std::vector<Value> args(count, Null());
        Value result;
        ClassOf(VM::Core_Vector_int)->Call(Value(), result, count, args.data());
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, "RangeError");
        EXPECT_EQ(e.Id, 1112);
    }
}

// A Vector.<T> of objects goes where a Vector.<*> is declared (a parameter, a typed variable, is);
// the typed vectors and the other object vectors do not take each other.
TEST_F(VectorTest, EveryObjectVectorIsAVectorOfAny)
{
    Class* point = Vm().GetClassTraitsByName(M->Str("flash.geom.Point"), *Vm().GetUserAppDomain());
    ASSERT_NE(point, nullptr);
    auto classOf = [](const Value& c) { return static_cast<Class*>(c.GetObject()); };
    Class* any = classOf(ObjectVectorClass());
    Class* points = classOf(Apply({Value::ConstructObject(point)}));
    Class* vectors = classOf(Apply({Value::ConstructObject(ClassOf(VM::Core_Vector_int))}));
    Class* ints = ClassOf(VM::Core_Vector_int);
    Class* strings = ClassOf(VM::Core_Vector_String);
    Class* generic = ClassOf(VM::Core_Vector);
    const struct
    {
        Class* Of;
        Class* To;
        bool Is;
    } cases[] = {{points, any, true},     {vectors, any, true},     {any, any, true},
                 {any, points, false},    {points, vectors, false}, {ints, any, false},
                 {strings, any, false},   {any, ints, false},       {generic, any, false},
                 {points, generic, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Of->GetClassTraits().GetName().ToCStr() << " to "
                                        << c.To->GetClassTraits().GetName().ToCStr());
        // new of the generic class is refused: its instance comes from its traits.
        Value v;
        if (c.Of == generic)
            generic->GetClassTraits().GetInstanceTraits().MakeObject(v);
        else
            v = Convert(c.Of, {}, true);
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(Vm().IsOfType(v, c.To->GetClassTraits()), c.Is);
        // The coercion of a typed parameter or slot agrees, and passes the vector itself.
        Value coerced;
        EXPECT_EQ(c.To->GetClassTraits().Coerce(v, coerced), c.Is);
        if (c.Is) EXPECT_EQ(coerced.GetObject(), v.GetObject());
    }
    // The class objects themselves are classes, not vectors.
    EXPECT_FALSE(Vm().IsOfType(Value::ConstructObject(points), any->GetClassTraits()));

    // unshift stores without conversion: a Vector.<Vector.<*>> takes an object vector, not a typed one.
    const Value nested = Convert(classOf(Apply({Value::ConstructObject(any)})), {}, true);
    const Value pointVector = Convert(points, {}, true);
    EXPECT_EQ(Call(nested, "unshift", {pointVector}).AsUInt(), 1u);
    ASSERT_FALSE(Vm().IsException());
    (void)Call(nested, "unshift", {Convert(ints, {}, true)});
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1034);
    EXPECT_EQ(Classes::AsVector<Value>(nested)->GetStore().GetLength(), 1u);
}

TEST_F(VectorTest, ObjectVectorsInCyclesAreCollected)
{
    // The vector holds an object that holds the vector: only the collector's traversal of the
    // elements frees the pair (the fixture checks that every block went back).
    Value v = Convert(static_cast<Class*>(ObjectVectorClass().GetObject()), {}, true);
    SPtr<Object> o = Vm().MakeObject();
    o->AddDynamicValue(M->Str("owner"), v, 0);
    ASSERT_TRUE(Classes::AsVector<Value>(v)->GetStore().Append(Value::ConstructObject(o.GetPtr())));
}

} // namespace

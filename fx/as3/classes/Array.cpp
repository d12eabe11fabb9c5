// The Array class: descriptor, factory, the instance's property protocol, the members and the text
// forms. The sorts live in ArraySort.cpp.
#include "fx/as3/classes/Array.h"

#include "fx/as3/classes/ArraySort.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"

#include <cmath>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// The element index a property name stands for; other names are ordinary properties.
bool IndexName(const Multiname& mn, uint32_t& index)
{
    // The property overrides below use this test to choose between the element store and Instance,
    // so they agree on which names are elements. They read index only after a true answer.
    return GetIndexName(mn, index, IndexNames::Array);
}

} // namespace

namespace instance
{

// The elements live in Storage, outside what Instance knows about, so both are visited. Without
// the second call the collector would miss references held by elements, such as an array that
// contains itself.
void Array::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    Storage.ForEachChild_GC(collector, visitor);
}

bool Array::SetProperty(const Multiname& mn, const Value& value)
{
    uint32_t index;
    if (!IndexName(mn, index)) return Instance::SetProperty(mn, value);
    if (Storage.Set(index, value)) return true;
    Classes::ThrowMemoryError(GetVM());
    return false;
}

// An index read always succeeds: a hole gives undefined and the prototype is not consulted. Only
// other names can fail, through Instance.
bool Array::GetProperty(const Multiname& mn, Value& result)
{
    uint32_t index;
    if (!IndexName(mn, index)) return Instance::GetProperty(mn, result);
    result.Assign(Storage.At(index));
    return true;
}

bool Array::GetIndexedValue(Value& result, uint32_t index)
{
    result.Assign(Storage.At(index));
    return true;
}

// For an index the answer comes from the store alone and checkPrototypes plays no part. A negative
// int name is answered false here and never reaches Instance.
bool Array::HasProperty(const Multiname& mn, bool checkPrototypes)
{
    const Value& name = mn.GetName();
    // int and uint names read as signed; a hole (never set, or deleted) is not a property.
    if (name.GetKind() == Value::kInt || name.GetKind() == Value::kUInt)
    {
        const int32_t i = name.AsInt();
        return i >= 0 && Storage.IsPresent(uint64_t(i));
    }
    uint32_t index;
    if (IndexName(mn, index)) return Storage.IsPresent(index);
    return Instance::HasProperty(mn, checkPrototypes);
}

bool Array::DeleteProperty(const Multiname& mn)
{
    uint32_t index;
    if (!IndexName(mn, index)) return Instance::DeleteProperty(mn);
    // Deleting what is not there succeeds; the length stays.
    if (!Storage.IsPresent(index)) return true;
    // The last argument, true, leaves a hole and keeps the later elements at their indices; Pop
    // passes false to shorten the array instead.
    if (Storage.CutMultiple(index, 1, true)) return true;
    Classes::ThrowMemoryError(GetVM());
    return false;
}

PropRef Array::FindDynamicSlot(const Multiname& mn)
{
    uint32_t index;
    if (!IndexName(mn, index)) return Instance::FindDynamicSlot(mn);
    // A reference by index, read and written through the store: a pointer into it would dangle
    // once the store grows, and a hole's is the shared undefined.
    PropRef ref;
    // Any index below the length gets a reference, even a hole for which HasProperty answers
    // false. At or past the length the reference goes back as constructed, with no element set.
    if (index < Storage.GetLength()) ref.SetElement(index, Value::ConstructObject(this));
    return ref;
}

// Positions 1 .. length are the indices 0 .. length-1; the dynamic properties follow.
uint64_t Array::GetNextDynPropIndex(uint64_t index)
{
    // With length 3, position 3 has no element after it, so Instance is asked from 0; its position
    // 1 comes back as 4. The next call passes 4, which is above the length, and Instance receives
    // 4 - 3 = 1. A result of 0 ends the walk.
    const uint64_t length = Storage.GetLength();
    if (index <= length)
    {
        const int64_t next = Storage.GetNextArrayIndex(int64_t(index) - 1);
        if (next >= 0) return uint64_t(next) + 1;
    }
    // A walk that ended below the length starts the properties from their beginning.
    const uint64_t q = Instance::GetNextDynPropIndex(index >= length ? index - length : 0);
    return q != 0 ? q + length : 0;
}

// Takes the positions that GetNextDynPropIndex hands out. With length 3, position 3 gives the name
// 2 as a uint and position 4 is the first dynamic property. Position 0 leaves result untouched.
void Array::GetNextPropertyName(Value& result, uint64_t index)
{
    const uint64_t length = Storage.GetLength();
    if (index == 0) return;
    if (index <= length)
        result.SetUInt32(uint32_t(index - 1));
    else
        Instance::GetNextPropertyName(result, index - length);
}

// Must split the positions at the same point as GetNextPropertyName, or a walk would pair names
// with the wrong values.
void Array::GetNextPropertyValue(Value& result, uint64_t index)
{
    const uint64_t length = Storage.GetLength();
    if (index == 0) return;
    if (index <= length)
        result.Assign(Storage.At(index - 1));
    else
        Instance::GetNextPropertyValue(result, index - length);
}

void Array::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    // A single numeric argument is a length, anything else is a list of elements: Array(3) has
    // length 3, while Array("3") has one element and Array(3, 4) has two.
    if (argc == 1 && (argv[0].GetKind() == Value::kInt || argv[0].GetKind() == Value::kUInt ||
                      argv[0].GetKind() == Value::kNumber))
    {
        // The test is written as !(n >= 0) so that NaN is refused together with negative numbers;
        // the comparison with floor refuses fractions such as 2.5.
        double n = 0;
        (void)argv[0].ToNumber(n);
        // Above 2^32 - 1 (infinity included) the length is not representable: refused as well.
        if (!(n >= 0) || n != std::floor(n) || n > 4294967295.0)
        {
            vm.ThrowRangeError(FormatErrorText(1005, vm));
            return;
        }
        (void)Storage.Resize(uint64_t(n));
        return;
    }
    if (!Storage.Append(argv, argc)) Classes::ThrowMemoryError(vm);
}

namespace
{
// Counts the loop passes of JoinWith on this thread and is not reset between joins, so the cost of
// one join is the difference of two readings taken on the same thread.
thread_local uint64_t JoinSteps = 0;
} // namespace

uint64_t Array::GetJoinStepCount()
{
    return JoinSteps;
}

// Shared by Join and ToLocaleString, which differ in the separator and in appendText, the
// conversion of one element. The length is read once at the start: if a conversion shrinks the
// array, the missing positions read as holes and still get their separators; if it grows the
// array, the new elements are left out.
template <class F>
bool Array::JoinWith(ASString& result, const char* separator, uint64_t sepBytes, F&& appendText)
{
    VM& vm = GetVM();
    const uint64_t length = Storage.GetLength();
    Classes::TextBuilder text(vm);
    // The flag says whether an error must be raised here. After a failed conversion it is false,
    // so that a MemoryError does not replace what the conversion raised. The text built so far
    // still goes to result, and the callers in this file drop it when they see false.
    const auto fail = [&](bool memory)
    {
        if (memory) Classes::ThrowMemoryError(vm);
        result = text.Finish(vm);
        return false;
    };
    // The separators alone must fit the text limit: refused before anything is built.
    if (length > 1 &&
        (sepBytes * (length - 1) > Classes::MaxTextBytes || !text.Reserve(sepBytes * (length - 1))))
        return fail(true);
    for (uint64_t i = 0; i < length; ++i)
    {
        ++JoinSteps;
        if (i > 0 && !text.Append(separator, sepBytes)) return fail(true);
        // Compares addresses, not values: a hole reads as the one shared undefined, while an
        // element that was set to undefined has a slot of its own and takes the ordinary path
        // below.
        if (&Storage.At(i) == &Value::GetUndefined())
        {
            // A run of holes adds its separators only: one step, however long the run.
            const int64_t next = Storage.NextPresentIndex(i);
            // Take length 6 with elements at 0 and 4. At i = 1 the separator before 1 is already
            // written, next and end are 4, and the inner loop adds those before 2 and 3. When
            // nothing follows, or the next element lies past the length read at the start, the run
            // ends at that length.
            const uint64_t end = next < 0 || uint64_t(next) > length ? length : uint64_t(next);
            if (sepBytes != 0)
                for (uint64_t k = i + 1; k < end; ++k)
                    if (!text.Append(separator, sepBytes)) return fail(true);
            // One less than end, because the loop's own increment follows. The element at end then
            // writes its separator in the usual way.
            i = end - 1;
            continue;
        }
        // A counted copy: the conversion may run script that empties this array.
        const Value element = Classes::HoldValue(Storage.At(i));
        // The separator is already in place, so such an element leaves an empty field: 1, null, 2
        // joins to "1,,2".
        if (Classes::IsNothing(element)) continue;
        ASString s = vm.GetStringManager().CreateEmptyString();
        if (!appendText(element, s)) return fail(false);
        if (!text.Append(s.ToCStr(), s.GetSize())) return fail(true);
    }
    result = text.Finish(vm);
    return true;
}

bool Array::Join(ASString& result, const ASString& separator)
{
    // A string without a node is taken as an empty separator, and its size is not asked for.
    return JoinWith(result, separator.ToCStr(), separator.GetNode() ? separator.GetSize() : 0,
                    [](const Value& element, ASString& s) { return element.ToString(s); });
}

// Looks up toLocaleString on each element and calls it with that element as the receiver. The
// separator is always a comma, and the name is built once for the whole join.
bool Array::ToLocaleString(ASString& result)
{
    VM& vm = GetVM();
    const Multiname name(&vm.GetPublicNamespace(),
                         Value::ConstructString(vm.GetStringManager().CreateConstString("toLocaleString")));
    return JoinWith(result, ",", 1,
                    [&](const Value& element, ASString& s)
                    {
                        PropRef ref;
                        FindValueProperty(ref, vm, element, name, FindCall);
                        Value function, called;
                        if (vm.IsException() || !ref.IsFound() || !ref.GetSlotValue(function, vm, true))
                        {
                            // Raised only when the lookup left no exception of its own, so a
                            // failure inside a getter keeps its original error.
                            if (!vm.IsException()) vm.ThrowTypeError(FormatErrorText(1006, vm));
                            return false;
                        }
                        if (!vm.ExecuteValue(function, element, called, 0, nullptr) || vm.IsException())
                            return false;
                        if (called.IsString())
                        {
                            s = called.AsString();
                            return true;
                        }
                        // The called function may return something other than a string; that value
                        // is then converted, and the conversion's success decides whether the join
                        // goes on.
                        return called.ToString(s);
                    });
}

} // namespace instance

namespace Classes
{

// Returns null for anything but an Array instance. The kind alone is not enough: MakeArray gives
// the class object Kind_Array too, so without the IsClassTraits test the class itself would be
// cast to an instance.
instance::Array* AsArray(const Value& v)
{
    Object* object = ObjectOf(v);
    if (!object) return nullptr;
    const Traits& traits = object->GetTraits();
    if (traits.GetBuiltinKind() != Traits::Kind_Array || traits.IsClassTraits()) return nullptr;
    return static_cast<instance::Array*>(object);
}

namespace
{

// The receiver as an Array, or TypeError 1034.
instance::Array* Receiver(VM& vm, const Value& self)
{
    instance::Array* array = AsArray(self);
    if (!array) ThrowTypeError(vm, 1034);
    return array;
}

// A new Array into result and its store; null with MemoryError 1000.
SparseArray* NewArray(VM& vm, Value& result)
{
    if (!vm.MakeArray(result))
    {
        if (!vm.IsException()) ThrowMemoryError(vm);
        return nullptr;
    }
    // The store belongs to the array held in result, so the pointer is good only while that Value,
    // or another reference, keeps the array alive.
    return &static_cast<instance::Array*>(result.GetObject())->GetStorage();
}

// Turns a failed store operation into a MemoryError and passes the flag through, so that a thunk
// can test and report in one expression.
bool Stored(VM& vm, bool ok)
{
    if (!ok) ThrowMemoryError(vm);
    return ok;
}

// Gives the members the one signature that the InstanceMethods table needs. The bodies set result
// only on success and otherwise return with it untouched.
#define LS_ARRAY_THUNK(name)                                                                                 \
    void name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)

LS_ARRAY_THUNK(GetLength)
{
    (void)argc, (void)argv;
    if (instance::Array* a = Receiver(vm, self)) result.SetUInt32(uint32_t(a->GetStorage().GetLength()));
}

LS_ARRAY_THUNK(SetLength)
{
    (void)result;
    instance::Array* a = Receiver(vm, self);
    if (!a || argc < 1) return;
    (void)Stored(vm, a->GetStorage().Resize(argv[0].AsUInt()));
}

LS_ARRAY_THUNK(JoinMethod)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    ASString separator = vm.GetStringManager().CreateConstString(",");
    // The conversion can fail, and then no join is attempted. Without an argument the comma set
    // above stays.
    if (argc > 0 && !argv[0].ToString(separator)) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (a->Join(text, separator)) result.SetString(text);
}

LS_ARRAY_THUNK(Pop)
{
    (void)argc, (void)argv;
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    SparseArray& s = a->GetStorage();
    if (s.GetLength() == 0)
    {
        result.Assign(Value::GetUndefined());
        return;
    }
    // Held before the cut, which gives up the slot that At refers to; a plain reference would not
    // outlive it.
    const Value last = HoldValue(s.At(s.GetLength() - 1));
    if (Stored(vm, s.CutMultiple(s.GetLength() - 1, 1, false))) result.Assign(last);
}

LS_ARRAY_THUNK(Push)
{
    instance::Array* a = Receiver(vm, self);
    if (a && Stored(vm, a->GetStorage().Append(argv, argc)))
        result.SetUInt32(uint32_t(a->GetStorage().GetLength()));
}

LS_ARRAY_THUNK(Unshift)
{
    instance::Array* a = Receiver(vm, self);
    // The arguments go in front as a block and keep their order: unshift(1, 2) on [3] gives [1, 2,
    // 3] and returns 3.
    if (a && Stored(vm, a->GetStorage().Insert(0, argc, argv)))
        result.SetUInt32(uint32_t(a->GetStorage().GetLength()));
}

LS_ARRAY_THUNK(Reverse)
{
    (void)argc, (void)argv;
    instance::Array* a = Receiver(vm, self);
    // Works in place and returns the receiver itself, not a copy.
    if (a && Stored(vm, a->GetStorage().Reverse())) result.Assign(self);
}

LS_ARRAY_THUNK(Shift)
{
    (void)argc, (void)argv;
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    SparseArray& s = a->GetStorage();
    if (s.GetLength() == 0)
    {
        result.Assign(Value::GetUndefined());
        return;
    }
    // Held for the same reason as in Pop: removing index 0 moves the store under the reference.
    // The null output means that the removed element is not collected, unlike in Splice.
    const Value first = HoldValue(s.At(0));
    if (Stored(vm, s.RemoveMultiple(0, 1, nullptr))) result.Assign(first);
}

LS_ARRAY_THUNK(Concat)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    Value made;
    SparseArray* out = NewArray(vm, made);
    if (!out || !Stored(vm, out->Assign(a->GetStorage()))) return;
    // One Array argument is appended element by element: [1] with [2, 3] gives [1, 2, 3]. Elements
    // are read from the argument's store and written to the new one, so an array can be
    // concatenated with itself.
    if (argc == 1)
        if (instance::Array* other = AsArray(argv[0]))
        {
            if (Stored(vm, out->AppendRange(other->GetStorage(), 0, other->GetStorage().GetLength())))
                result.Swap(made);
            return;
        }
    // With two or more arguments Arrays are not flattened.
    if (Stored(vm, out->Append(argv, argc))) result.Swap(made);
}

LS_ARRAY_THUNK(Slice)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    const SparseArray& s = a->GetStorage();
    // Signed 64-bit arithmetic lets negative positions be added without wrapping. With length 5,
    // slice(-2) gives from = 3 and to = 5 after the clamp, so two elements; slice(1, -1) gives to
    // = 4, so three.
    const int64_t length = int64_t(uint32_t(s.GetLength()));
    int64_t from = argc > 0 ? argv[0].AsInt() : 0;
    int64_t to = argc > 1 ? argv[1].AsInt() : 16777215;
    if (from < 0) from += length;
    if (to < 0) to += length;
    if (from < 0) from = 0;
    if (to > int64_t(s.GetLength())) to = int64_t(s.GetLength());
    Value made;
    SparseArray* out = NewArray(vm, made);
    if (!out) return;
    // An empty or reversed range skips the copy, which also keeps to - from from wrapping when it
    // is cast to unsigned. The result is then a new empty Array.
    if (from < to && !Stored(vm, out->AppendRange(s, uint64_t(from), uint64_t(to - from)))) return;
    result.Swap(made);
}

LS_ARRAY_THUNK(Splice)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    // Without arguments nothing is removed, and there is no result.
    if (argc == 0) return;
    SparseArray& s = a->GetStorage();
    int32_t start32 = 0;
    // The table declares splice as a rest method without parameter types, so the arguments are
    // converted here, and either conversion can fail and end the call.
    if (!argv[0].ToInt32(start32)) return;
    int64_t start = start32;
    if (start < 0) start += int64_t(uint32_t(s.GetLength()));
    if (start < 0) start = 0;
    // A start at or past the end leaves nothing to remove; subtracting without the test would wrap
    // to a huge count.
    const uint64_t rest = uint64_t(start) < s.GetLength() ? s.GetLength() - uint64_t(start) : 0;
    uint64_t count = rest;
    if (argc >= 2)
    {
        // A count below 0 (or NaN) removes nothing: it is never read as a large unsigned one.
        double c;
        if (!argv[1].ToNumber(c)) return;
        // The comparison is made in double before the cast, so infinity or a count beyond the rest
        // becomes rest instead of overflowing. With rest 2, a count of 7 gives 2 and 0.5 gives 0.
        count = c > 0 ? (c < double(rest) ? uint64_t(c) : rest) : 0;
    }
    Value made;
    SparseArray* out = NewArray(vm, made);
    if (!out || !Stored(vm, s.RemoveMultiple(uint64_t(start), count, out))) return;
    if (argc > 2)
    {
        // Inserted elements go directly after the last one when start lies beyond it: splice(9, 0,
        // x) on length 5 inserts at 5 and opens no gap.
        if (uint64_t(start) > s.GetLength()) start = int64_t(s.GetLength());
        if (!Stored(vm, s.Insert(uint64_t(start), argc - 2, argv + 2))) return;
    }
    result.Swap(made);
}

LS_ARRAY_THUNK(IndexOf)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    const SparseArray& s = a->GetStorage();
    // Read without looking at argc: the table entry for indexOf requires at least one argument.
    const Value& wanted = argv[0];
    int64_t from = argc > 1 ? argv[1].AsInt() : 0;
    if (from < 0) from += int64_t(uint32_t(s.GetLength()));
    int32_t found = -1;
    if (from >= 0)
    {
        // Walks the dense part index by index, then jumps from held key to held key. With dense
        // size 2, length 10 and one key at 7, the second loop looks at 7 directly and then finds
        // nothing more.
        uint64_t i = uint64_t(from);
        for (; i < s.GetDenseSize() && found < 0; ++i)
            if (StrictEqual(s.At(i), wanted)) found = int32_t(i);
        // Past the dense part only held keys can match, or any hole when undefined is wanted.
        while (found < 0 && i < s.GetLength())
        {
            const int64_t next = s.NextPresentIndex(i);
            // If the next held key is above i, or there is none, i itself is a hole and reads as
            // undefined, so it is the first match. In the example above that is index 2.
            if (wanted.IsUndefined() && (next < 0 || uint64_t(next) > i))
            {
                found = int32_t(i);
                break;
            }
            if (next < 0) break;
            if (StrictEqual(s.At(uint64_t(next)), wanted)) found = int32_t(next);
            i = uint64_t(next) + 1;
        }
    }
    result.SetInt(found);
}

LS_ARRAY_THUNK(LastIndexOf)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    const SparseArray& s = a->GetStorage();
    const Value& wanted = argv[0];
    int64_t from = argc > 1 ? argv[1].AsInt() : 2147483647;
    if (from < 0) from += int64_t(uint32_t(s.GetLength()));
    // Brings the large default down to the last index. An empty array gives -1, and the loop below
    // does not run.
    if (from > int64_t(s.GetLength()) - 1) from = int64_t(s.GetLength()) - 1;
    int32_t found = -1;
    // The loop has no step of its own: the dense branch goes down by one and the sparse branch
    // jumps below the key it has just compared.
    for (int64_t i = from; i >= 0 && found < 0;)
    {
        if (uint64_t(i) < s.GetDenseSize())
        {
            if (StrictEqual(s.At(uint64_t(i)), wanted)) found = int32_t(i);
            --i;
            continue;
        }
        const int64_t prev = s.PrevPresentIndex(uint64_t(i));
        // A previous key below i means that i is a hole; this includes the negative answer for no
        // key at all.
        if (wanted.IsUndefined() && prev < i)
        {
            found = int32_t(i);
            break;
        }
        if (prev < 0) break;
        if (StrictEqual(s.At(uint64_t(prev)), wanted)) found = int32_t(prev);
        i = prev - 1;
    }
    result.SetInt(found);
}

enum class Iteration
{
    Every,
    Some,
    Filter,
    ForEach,
    Map,
};

// One loop serves the five callback methods, and Kind selects at compile time what happens to each
// returned value. An exception ends the call at once with result untouched, so a partly filled
// filter or map array is not handed out.
template <Iteration Kind>
LS_ARRAY_THUNK(Iterate)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    Value made;
    SparseArray* out = nullptr;
    if constexpr (Kind == Iteration::Filter || Kind == Iteration::Map)
        if (!(out = NewArray(vm, made))) return;
    const Value callback = argc > 0 ? HoldValue(argv[0]) : Value();
    // Without a second argument, or with one that is null or undefined, the callback itself serves
    // as the receiver.
    const Value receiver = argc > 1 && !IsNothing(argv[1]) ? HoldValue(argv[1]) : callback;
    // The answer when no callback decides otherwise: on an empty array every gives true and some
    // gives false.
    bool answer = Kind == Iteration::Every;
    if (!IsNothing(callback))
    {
        const Value array = Value::ConstructObject(a);
        // A callback that is neither object nor function runs no pass at all, so the result is the
        // same as for an empty array.
        for (uint64_t i = 0; i < a->GetStorage().GetLength() && IsObjectOrFunction(callback); ++i)
        {
            // The length is read again each time: callbacks may change the array.
            const Value element = HoldValue(a->GetStorage().At(i));
            Value args[3] = {element, Value(), array};
            args[1].SetUInt32(uint32_t(i));
            Value called;
            if (!vm.ExecuteValue(callback, receiver, called, 3, args) || vm.IsException()) return;
            // Only a real Boolean true counts; a callback that returns 1 or a non-empty string is
            // taken as false.
            const bool yes = called.GetKind() == Value::kBoolean && called.AsBool();
            if constexpr (Kind == Iteration::Every)
            {
                if (!yes)
                {
                    answer = false;
                    break;
                }
            }
            else if constexpr (Kind == Iteration::Some)
            {
                if (yes)
                {
                    answer = true;
                    break;
                }
            }
            else if constexpr (Kind == Iteration::Filter)
            {
                // Appends the copy held before the call, so the kept value is the one the callback
                // was shown, even if it changed the array.
                if (yes && !Stored(vm, out->PushBack(element))) return;
            }
            else if constexpr (Kind == Iteration::Map)
            {
                if (!Stored(vm, out->PushBackMove(called))) return;
            }
        }
    }
    if constexpr (Kind == Iteration::Every || Kind == Iteration::Some)
        result.SetBool(answer);
    else if constexpr (Kind == Iteration::Filter || Kind == Iteration::Map)
        result.Swap(made);
}

#undef LS_ARRAY_THUNK

void PrototypeToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (a->Join(text, vm.GetStringManager().CreateConstString(","))) result.SetString(text);
}

void PrototypeToLocaleString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                             const Value*)
{
    instance::Array* a = Receiver(vm, self);
    if (!a) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (a->ToLocaleString(text)) result.SetString(text);
}

const TypeInfo* const NoResult[] = {nullptr};
// In these signatures the first entry is the result type and the rest are the parameters in order;
// null stands for any type. IntOfAnyInt, for instance, takes any value and then an int.
const TypeInfo* const UIntResult[] = {&UIntType};
const TypeInfo* const SetUInt[] = {nullptr, &UIntType};
const TypeInfo* const StringOfAny[] = {&StringType, nullptr};
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const ArrayResult[] = {&ArrayType};
const TypeInfo* const ArrayOfInts[] = {&ArrayType, &IntType, &IntType};
const TypeInfo* const ArrayOfObjects[] = {&ArrayType, &ObjectType, &ObjectType};
const TypeInfo* const IntOfAnyInt[] = {&IntType, nullptr, &IntType};
const TypeInfo* const BoolOfCallback[] = {&BooleanType, &FunctionType, nullptr};
const TypeInfo* const ArrayOfCallback[] = {&ArrayType, &FunctionType, nullptr};
const TypeInfo* const AnyOfCallback[] = {nullptr, &FunctionType, nullptr};
const TypeInfo* const StringResult[] = {&StringType};

constexpr NativeDefault SliceDefaults[] = {{3, 0}, {3, 2}};
constexpr NativeDefault IndexOfDefaults[] = {{3, 0}};
constexpr NativeDefault LastIndexOfDefaults[] = {{3, 1}};
constexpr NativeDefault NullDefault[] = {{12, 0}};

// In the entries below, omitted equals max - min and also the number of entries in the defaults
// table beside it: slice has two, indexOf one. Keep the three in step when changing a signature.
constexpr uint64_t Optional(unsigned min, unsigned max, unsigned omitted)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, min, max, false, omitted);
}

// The thunks lean on the argument limits given here, for example where IndexOf reads its first
// argument unchecked. The two "length" entries share a name and differ in being getter and setter.
constinit const ThunkInfo InstanceMethods[] = {
    {GetLength, UIntResult, "length", nullptr, Getter(), nullptr},
    {SetLength, SetUInt, "length", nullptr, Setter(), nullptr},
    {JoinMethod, StringOfAny, "join", AS3, ThunkFlags(ThunkInfo::Accessor_Method, 0, 1, true), nullptr},
    {Pop, AnyResult, "pop", AS3, Method(0, 0), nullptr},
    {Push, UIntResult, "push", AS3, RestMethod(0), nullptr},
    {Reverse, ArrayResult, "reverse", AS3, Method(0, 0), nullptr},
    {Concat, ArrayResult, "concat", AS3, RestMethod(0), nullptr},
    {Shift, AnyResult, "shift", AS3, Method(0, 0), nullptr},
    {Slice, ArrayOfInts, "slice", AS3, Optional(0, 2, 2), SliceDefaults},
    {Unshift, UIntResult, "unshift", AS3, RestMethod(0), nullptr},
    {Splice, ArrayResult, "splice", AS3, RestMethod(0), nullptr},
    {ArraySort, ArrayResult, "sort", AS3, RestMethod(0), nullptr},
    {ArraySortOn, ArrayOfObjects, "sortOn", AS3, Optional(1, 2, 1), NullDefault},
    {IndexOf, IntOfAnyInt, "indexOf", AS3, Optional(1, 2, 1), IndexOfDefaults},
    {LastIndexOf, IntOfAnyInt, "lastIndexOf", AS3, Optional(1, 2, 1), LastIndexOfDefaults},
    {Iterate<Iteration::Every>, BoolOfCallback, "every", AS3, Optional(1, 2, 1), NullDefault},
    {Iterate<Iteration::Filter>, ArrayOfCallback, "filter", AS3, Optional(1, 2, 1), NullDefault},
    {Iterate<Iteration::ForEach>, AnyOfCallback, "forEach", AS3, Optional(1, 2, 1), NullDefault},
    {Iterate<Iteration::Map>, ArrayOfCallback, "map", AS3, Optional(1, 2, 1), NullDefault},
    {Iterate<Iteration::Some>, BoolOfCallback, "some", AS3, Optional(1, 2, 1), NullDefault},
};
static_assert(std::size(InstanceMethods) == 20, "Array has twenty instance members");

// These two are not instance members: InitPrototype adds them to the prototype as dynamic
// functions, where script can find them by public name.
constinit const ThunkInfo PrototypeFunctions[] = {
    {PrototypeToLocaleString, StringResult, "toLocaleString", nullptr, Method(0, 0), nullptr},
    {PrototypeToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};
constexpr Thunks ArrayPrototype = PrototypeFunctions;

// Storage for the class constants inside the class object. ClassMembers describes each field by
// offset as a uint slot, so the fields must stay 32 bits wide.
struct ArrayConstants
{
    uint32_t CASEINSENSITIVE = Sort_CaseInsensitive;
    uint32_t DESCENDING = Sort_Descending;
    uint32_t UNIQUESORT = Sort_UniqueSort;
    uint32_t RETURNINDEXEDARRAY = Sort_ReturnIndexedArray;
    uint32_t NUMERIC = Sort_Numeric;
};

// The class object: the five sort constants after the object, and Array(...) constructs.
class ArrayClass final : public NativeClass
{
public:
    explicit ArrayClass(ClassTraits& traits) : NativeClass(traits, ArrayPrototype) {}
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) override
    {
        // Calling the class as a function ignores the receiver and constructs, so Array(3) follows
        // the same length rule as the constructor.
        Construct(result, argc, argv, false);
    }
    // The prototype is made from the instance traits, so it is an Array itself.
    void MakePrototype(Value& result) override { GetClassTraits().GetInstanceTraits().MakeObject(result); }
    void InitPrototype(Object& prototype) override
    {
        // The parent class sets up this same prototype first; Array's functions and the
        // constructor property are added after it.
        if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
        AddMethodsToPrototype(prototype);
        for (const ThunkInfo& function : ArrayPrototype.Span())
            Object::AddDynamicFunction(prototype, function);
        AddConstructorProperty(prototype, *this);
    }

    ArrayConstants Constants;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr uint32_t Constant(size_t offset)
{
    // Adds the place of Constants in the class object to the field's place within the struct.
    // DESCENDING is the second 32-bit field, so it lies 4 bytes after the start of Constants.
    return MemberLayout(uint32_t(offsetof(ArrayClass, Constants) + offset), SlotInfo::BT_UInt, true);
}
const MemberInfo ClassMembers[] = {
    {"CASEINSENSITIVE", nullptr, Constant(offsetof(ArrayConstants, CASEINSENSITIVE)), 0},
    {"DESCENDING", nullptr, Constant(offsetof(ArrayConstants, DESCENDING)), 0},
    {"UNIQUESORT", nullptr, Constant(offsetof(ArrayConstants, UNIQUESORT)), 0},
    {"RETURNINDEXEDARRAY", nullptr, Constant(offsetof(ArrayConstants, RETURNINDEXEDARRAY)), 0},
    {"NUMERIC", nullptr, Constant(offsetof(ArrayConstants, NUMERIC)), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeArray(VM& vm)
{
    NativeClassKinds kinds;
    // Class and instance share this kind, which is why AsArray has to tell them apart by
    // IsClassTraits.
    kinds.ClassKind = Traits::Kind_Array;
    kinds.InstanceKind = Traits::Kind_Array;
    kinds.ArrayLike = true;
    return BuildNativeClass<ClassTraits, PlacedInstanceTraits<instance::Array>, ArrayClass>(vm, ArrayInfo,
                                                                                            kinds);
}

} // namespace

// Flag_Dynamic fits the overrides above, which pass names that are not indices to Instance as
// ordinary properties. The member tables are given here and again to ArrayInfo, and the two must
// name the same ones.
const TypeInfo ArrayType = NativeType(TypeInfo::Flag_Dynamic, "Array", "", &ObjectType,
                                      sizeof(instance::Array), {}, ClassMembers, InstanceMethods);
const ClassInfo ArrayInfo = NativeInfo(ArrayType, MakeArray, {}, ClassMembers, InstanceMethods);

bool PushToArray(Object& array, const Value& value)
{
    // The cast is unchecked, so the caller must know that the object is an Array instance; AsArray
    // is the checked way. On false a MemoryError has been raised.
    auto& a = static_cast<instance::Array&>(array);
    return Stored(a.GetVM(), a.GetStorage().PushBack(value));
}

// Makes the same unchecked cast as PushToArray. The pointer leads into the array, so the caller
// must keep the array alive while using it.
SparseArray* ArrayStorage(Object& array)
{
    return &static_cast<instance::Array&>(array).GetStorage();
}

} // namespace Classes

} // namespace Lodestone::Fx::AS3

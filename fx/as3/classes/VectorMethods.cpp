// The members of the vector classes, written once over the element store; the five classes differ
// only in how an element is converted, compared and read. Members that call script (callbacks,
// conversions) hold counted copies of what they read and check indices against the current
// length after every call: the script may shrink or empty the vector.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/Thunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// The thunks below share one path: Receiver turns self into the typed vector, the arguments are
// converted or checked, the work is done on that vector's VectorBase store, and a result is
// written. A failing step leaves its script error pending in the VM and the thunk just returns.
// Members that build a new vector get it from NewLike. The method tables at the end instantiate
// all of this once for each of the five element types.
template <class T>
using VectorOf = instance::TypedVector<T>;

// Null means that TypeError 1034 is pending, so the caller must return at once. The match is on
// the exact element type: a method of the int vector called on a uint vector is refused here,
// which is what makes the typed store access that follows valid. The pointer is borrowed from
// self.
template <class T>
VectorOf<T>* Receiver(VM& vm, const Value& self)
{
    VectorOf<T>* v = AsVector<T>(self);
    if (!v) ThrowTypeError(vm, 1034);
    return v;
}

// A new, empty vector of the receiver's class, stored into result at once.
template <class T>
VectorOf<T>* NewLike(VM& vm, VectorOf<T>& v, Value& result)
{
    // The object is built in a local and swapped into result only once it is known to be a vector
    // of the right type. From then on result owns it and the returned pointer is borrowed, so
    // callers must not overwrite result while they still append through that pointer.
    Value made;
    v.GetInstanceTraits().MakeObject(made);
    VectorOf<T>* out = AsVector<T>(made);
    if (!out)
    {
        ThrowMemoryError(vm);
        return nullptr;
    }
    result.Swap(made);
    return out;
}

// Kinds that cannot be called: refused with TypeError 1034.
bool CheckCallback(VM& vm, const Value& callback)
{
    // Iterate deals with null and undefined before it calls this. A kind not listed here passes.
    switch (callback.GetKind())
    {
    case Value::kUndefined:
    case Value::kBoolean:
    case Value::kInt:
    case Value::kUInt:
    case Value::kNumber:
    case Value::kString:
    case Value::kNamespace:
    case Value::kInstanceTraits:
    case Value::kClassTraits:
        ThrowTypeError(vm, 1034);
        return false;
    default:
        return true;
    }
}

// No truthiness conversion takes place: a callback that returns 1 or "yes" does not count as true,
// so every stops there with false and filter drops the element.
bool IsTrue(const Value& v)
{
    return v.GetKind() == Value::kBoolean && v.AsBool();
}

#define LS_VECTOR_THUNK(name)                                                                                \
    template <class T>                                                                                       \
    void name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)

LS_VECTOR_THUNK(GetLength)
{
    (void)argc, (void)argv;
    if (VectorOf<T>* v = Receiver<T>(vm, self)) result.SetUInt32(uint32_t(v->GetStore().GetLength()));
}

LS_VECTOR_THUNK(SetLength)
{
    (void)result;
    // The fixed check is left to Resize, which raises RangeError 1126. Growing fills the new slots
    // with the element type's initial value, and shrinking releases the elements from the end. A
    // length of 4294967295 on an int vector asks for a capacity of 5368709120 elements, beyond
    // MaxVectorBytes, so it ends in MemoryError 1000 before a slot is filled.
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v || argc < 1) return;
    uint32_t length;
    if (argv[0].ToUInt32(length)) (void)v->GetStore().Resize(length);
}

LS_VECTOR_THUNK(GetFixed)
{
    (void)argc, (void)argv;
    if (VectorOf<T>* v = Receiver<T>(vm, self)) result.SetBool(v->GetStore().IsFixed());
}

LS_VECTOR_THUNK(SetFixed)
{
    (void)result;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (v && argc > 0) v->GetStore().SetFixed(argv[0].ToBoolean());
}

// The elements' texts joined by separator. The length is read before every element: a
// conversion may run script that shrinks the vector.
template <class T>
bool JoinElements(VM& vm, VectorOf<T>& v, const char* separator, uint64_t separatorSize, ASString& out)
{
    TextBuilder text(vm);
    // Converting an element may run script that drops the last outside reference to the vector, so
    // it is held here for the whole walk.
    const Value holder = Value::ConstructObject(&v);
    for (uint64_t i = 0; i < v.GetStore().GetLength(); ++i)
    {
        // Declared inside the loop because GetValueUnsafe needs a value that holds nothing. The
        // copy also keeps the element usable if its own conversion removes it from the vector.
        Value element;
        v.GetStore().GetValueUnsafe(i, element);
        ASString s = vm.GetStringManager().CreateEmptyString();
        if (!element.ToString(s)) return false;
        // The separator goes in front of every element but the first, so 1, 2, 3 gives "1,2,3" and
        // a single element gives no separator. An empty vector never enters the loop.
        if ((i > 0 && !text.Append(separator, separatorSize)) || !text.Append(s.ToCStr(), s.GetSize()))
        {
            ThrowMemoryError(vm);
            return false;
        }
    }
    out = text.Finish(vm);
    return true;
}

LS_VECTOR_THUNK(Join)
{
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    const char* separator = ",";
    uint64_t size = 1;
    // Owns the separator's characters while JoinElements runs, since separator points into this
    // string and element conversions can run script. An argument that is not a string leaves the
    // comma in place.
    ASString held = vm.GetStringManager().CreateEmptyString();
    if (argc > 0 && argv[0].IsString())
    {
        held = argv[0].AsString();
        // The separator's text up to its first zero byte.
        separator = held.ToCStr();
        size = std::strlen(separator);
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (JoinElements(vm, *v, separator, size, text)) result.SetString(text);
}

LS_VECTOR_THUNK(ToString)
{
    (void)argc, (void)argv;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (JoinElements(vm, *v, ",", 1, text)) result.SetString(text);
}

enum class Iteration
{
    Every,
    Some,
    ForEach,
    Map,
    Filter,
};

// Kind is fixed at compile time, so each of the five members gets its own loop with only its own
// handling of the callback's answer. The callback is called with the element, its index as a uint
// and the vector itself.
template <class T, Iteration Kind>
void Iterate(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    using Rules = VectorElement<T>;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    VectorOf<T>* out = nullptr;
    // The new vector is made before the callback is looked at, so map and filter without a
    // callback still return an empty vector.
    if constexpr (Kind == Iteration::Map || Kind == Iteration::Filter)
        if (!(out = NewLike<T>(vm, *v, result))) return;
    const Value callback = argc > 0 ? HoldValue(argv[0]) : Value();
    if (IsNothing(callback))
    {
        // Without a callback every answers false, although with one it answers true for an empty
        // vector. forEach leaves result untouched.
        if constexpr (Kind == Iteration::Every || Kind == Iteration::Some) result.SetBool(false);
        return;
    }
    if (!CheckCallback(vm, callback)) return;
    // The callback's this object: the second argument if one is given and is not null or
    // undefined, otherwise the callback itself.
    const Value receiver = argc > 1 && !IsNothing(argv[1]) ? HoldValue(argv[1]) : callback;
    const Value holder = HoldValue(self);
    const ClassTraits* elementClass = v->GetElementClass();
    // The answer when no callback decides otherwise: true for every and false for some, so an
    // empty vector gives those values.
    bool answer = Kind == Iteration::Every;
    // map and filter visit what a callback appends; the others stop at the length they began with,
    // so a callback that pushes cannot keep them running. Every walk ends early when the vector
    // shrinks below the index.
    constexpr bool growing = Kind == Iteration::Map || Kind == Iteration::Filter;
    const uint64_t count = v->GetStore().GetLength();
    // The first test ends the walk before the index stops fitting the uint handed to the callback.
    // The length is read anew on each pass because the previous call may have shortened the
    // vector: if a callback at index 2 cuts the length to 2, the walk ends before reading index 3.
    for (uint64_t i = 0; uint32_t(i) == i && i < v->GetStore().GetLength() && (growing || i < count); ++i)
    {
        Value element;
        v->GetStore().GetValueUnsafe(i, element);
        Value args[3] = {element, Value(), holder};
        args[1].SetUInt32(uint32_t(i));
        Value called;
        // Both tests are needed to stop on any pending error. The return skips the line that sets
        // the answer of every and some.
        if (!vm.ExecuteValue(callback, receiver, called, 3, static_cast<const Value*>(args)) ||
            vm.IsException())
            return;
        if constexpr (Kind == Iteration::Every)
        {
            if (!IsTrue(called))
            {
                answer = false;
                break;
            }
        }
        else if constexpr (Kind == Iteration::Some)
        {
            // A Boolean false goes on; true, or anything that is no Boolean, ends the walk.
            if (called.GetKind() != Value::kBoolean) break;
            if (called.AsBool())
            {
                answer = true;
                break;
            }
        }
        else if constexpr (Kind == Iteration::Filter)
        {
            // The element is the copy read before the call, so filter keeps the value the callback
            // was shown even if the callback has since overwritten that slot. It already has the
            // element type, so FromTyped only unwraps it.
            if (IsTrue(called) && !out->GetStore().Append(Rules::FromTyped(element))) return;
        }
        else if constexpr (Kind == Iteration::Map)
        {
            // held owns the converted value while it is in transit, and Append takes a reference
            // of its own. The callback's return value must convert to the receiver's element
            // class; a refusal ends the walk with the conversion's error pending.
            typename Rules::Held held = Rules::Blank(vm);
            if (!out->GetStore().CoerceElement(elementClass, called, held) ||
                !out->GetStore().Append(Rules::Raw(held)))
                return;
        }
    }
    (void)elementClass;
    if constexpr (Kind == Iteration::Every || Kind == Iteration::Some) result.SetBool(answer);
}

LS_VECTOR_THUNK(Push)
{
    using Rules = VectorElement<T>;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    VectorBase<T>& store = v->GetStore();
    // Checked once for the whole call, since Append does not look at the fixed flag. It comes
    // before the conversions, so a fixed vector is refused without running any script of the
    // arguments.
    if (!store.CheckFixed()) return;
    const ClassTraits* element = v->GetElementClass();
    for (unsigned i = 0; i < argc; ++i)
    {
        typename Rules::Held held = Rules::Blank(vm);
        // Arguments are converted and appended one at a time. If the third of three fails to
        // convert, the first two stay in the vector and no length is returned. With no arguments
        // the current length is returned.
        if (!store.CoerceElement(element, argv[i], held) || !store.Append(Rules::Raw(held))) return;
    }
    result.SetUInt32(uint32_t(store.GetLength()));
}

LS_VECTOR_THUNK(Unshift)
{
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    VectorBase<T>& store = v->GetStore();
    // Unlike push, nothing is converted: all arguments must already be of the element class, and
    // they are checked before the first is inserted, so a wrong type leaves the vector unchanged.
    // The arguments keep their order: 1 and 2 put in front of 3 give 1, 2, 3.
    if (!store.CheckFixed() || !store.CheckCorrectType(argc, argv, *v->GetElementClass()) ||
        !store.InsertValues(0, argv, argc))
        return;
    result.SetUInt32(uint32_t(store.GetLength()));
}

LS_VECTOR_THUNK(Concat)
{
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    const Value holder = HoldValue(self);
    VectorOf<T>* out = NewLike<T>(vm, *v, result);
    if (!out) return;
    VectorBase<T>& store = out->GetStore();
    auto appendAll = [&](const VectorBase<T>& from)
    {
        // Reserving the whole block first makes a refusal come before any copying, and the appends
        // after it need no growth. For 5 elements followed by 4, Reserve(9) gives a capacity of
        // 12.
        if (!store.Reserve(store.GetLength() + from.GetLength())) return false;
        for (uint64_t i = 0; i < from.GetLength(); ++i)
            if (!store.Append(from.At(i))) return false;
        return true;
    };
    if (!appendAll(v->GetStore())) return;
    // Arguments are compared by their exact traits, not by storage type: every Vector.<T> keeps
    // its elements as Values, yet one with a different T must be refused.
    const Traits& own = v->GetTraits();
    for (unsigned i = 0; i < argc; ++i)
    {
        Object* object = ObjectOf(argv[i]);
        const bool arrayLike = object && !object->GetTraits().IsClassTraits() &&
                               (object->GetTraits().GetFlags() & Traits::Flag_ArrayLike);
        // An Array argument gets error 1001, while any other value that is not a vector of the
        // receiver's class gets TypeError 1034 below.
        if (arrayLike && AsArray(argv[i]))
        {
            vm.ThrowError(FormatErrorText(1001, vm));
            return;
        }
        if (!object || &object->GetTraits() != &own)
        {
            ThrowTypeError(vm, 1034);
            return;
        }
        // The cast is valid only because the traits were found identical just above. Passing the
        // receiver as an argument works too, since the elements are appended to the new vector and
        // not to the one being read.
        if (!appendAll(static_cast<VectorOf<T>*>(object)->GetStore())) return;
    }
}

// An empty vector leaves the thunk's default: 0, NaN, the empty string or undefined.
template <class T>
void SetEmptyDefault(VM& vm, Value& result)
{
    if constexpr (std::is_same_v<T, int32_t>)
        result.SetInt(0);
    else if constexpr (std::is_same_v<T, uint32_t>)
        result.SetUInt32(0);
    else if constexpr (std::is_same_v<T, double>)
        result.SetNumber(std::numeric_limits<double>::quiet_NaN());
    else if constexpr (std::is_same_v<T, ASStringNode*>)
        result.SetString(vm.GetStringManager().CreateEmptyString());
    else
        result.Assign(Value::GetUndefined());
}

// Last selects pop, which takes the final element; otherwise this is shift, which takes index 0
// and moves the rest down.
template <class T, bool Last>
void Remove(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    VectorBase<T>& store = v->GetStore();
    // Comes before the test for emptiness, so an empty fixed vector raises RangeError 1126 and
    // does not return the default.
    if (!store.CheckFixed()) return;
    if (store.GetLength() == 0) return SetEmptyDefault<T>(vm, result);
    const uint64_t index = Last ? store.GetLength() - 1 : 0;
    // Must come before RemoveRange, which releases the slot: result takes its own reference first,
    // so a string or object survives the removal.
    store.GetValue(index, result);
    store.RemoveRange(index, 1);
}

LS_VECTOR_THUNK(Reverse)
{
    (void)argc, (void)argv;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    VectorBase<T>& store = v->GetStore();
    // Swapping moves the elements bytewise, without touching reference counts. The length is
    // unsigned, so n > 0 has to be tested before n - 1 is formed. With 5 elements the pairs 0 and
    // 4, then 1 and 3, are swapped and index 2 stays. A fixed vector may be reversed, as its
    // length does not change.
    if constexpr (std::is_same_v<T, Value>)
        ReverseValues(store.GetData(), store.GetLength());
    else
        for (uint64_t i = 0, n = store.GetLength(); n > 0 && i < n - 1 - i; ++i)
            store.SwapElements(i, n - 1 - i);
    // The vector is reversed in place and returned itself, not a copy.
    result.Assign(self);
}

LS_VECTOR_THUNK(Slice)
{
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    // Keeps the vector alive through the argument conversions below; v is only a borrowed pointer.
    const Value holder = HoldValue(self);
    VectorOf<T>* out = NewLike<T>(vm, *v, result);
    if (!out) return;
    int32_t start = 0, end = 16777215;
    if (argc > 0 && !argv[0].ToInt32(start)) return;
    if (argc > 1 && !argv[1].ToInt32(end)) return;
    // The conversions may have run script: the length is read after them.
    const VectorBase<T>& from = v->GetStore();
    const int64_t length = int64_t(from.GetLength());
    // Widened to 64 bits so that adding the length cannot overflow. With length 5, a start of -2
    // and no end give first 3 and last 5, which copies indices 3 and 4; a start of 1 and an end of
    // -1 give 1 and 4.
    int64_t first = start, last = end;
    if (first < 0) first += length;
    if (first < 0) first = 0;
    if (last < 0) last += length;
    if (last > length) last = length;
    // An empty or reversed range, such as a start past the end, returns the empty vector already
    // in result.
    if (first >= last) return;
    if (!out->GetStore().Reserve(uint64_t(last - first))) return;
    for (int64_t i = first; i < last; ++i)
        if (!out->GetStore().Append(from.At(uint64_t(i)))) return;
}

LS_VECTOR_THUNK(Splice)
{
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    const Value holder = HoldValue(self);
    VectorBase<T>& store = v->GetStore();
    if (!store.CheckFixed()) return;
    int32_t start32 = 0;
    if (argc > 0 && !argv[0].ToInt32(start32)) return;
    // Read as a Number so that huge counts and NaN can be limited below without an integer
    // conversion wrapping them first.
    double countNumber = 0;
    if (argc >= 2 && !argv[1].ToNumber(countNumber)) return;
    // After the conversions, which may run script.
    const int64_t length = int64_t(store.GetLength());
    // A start outside the vector is taken to its nearest end, as Array's splice takes it: a start
    // past the end inserts there, and the values given are never dropped.
    int64_t start = start32;
    // With length 5, a start of -2 becomes 3, -9 becomes -4 and is clamped to 0, and 8 is clamped
    // to 5.
    if (start < 0) start += length;
    start = std::clamp<int64_t>(start, 0, length);
    // A count below 0 (or NaN) removes nothing, one past the end what there is (never a wrap).
    const int64_t rest = length - start;
    // Without a count everything from start on is removed, so a call with no arguments empties the
    // vector. With length 5 and start 3, rest is 2: a count of 10 removes 2, and a count of 1.9
    // removes 1. Comparing before the cast keeps int64_t from receiving a value it cannot hold.
    const int64_t count = argc < 2          ? rest
                          : countNumber > 0 ? (countNumber < double(rest) ? int64_t(countNumber) : rest)
                                            : 0;
    // The values to insert are checked before anything is removed, so a wrong type leaves the
    // vector as it was.
    if (argc > 2 && !store.CheckCorrectType(argc - 2, argv + 2, *v->GetElementClass())) return;
    VectorOf<T>* out = NewLike<T>(vm, *v, result);
    if (!out) return;
    const uint64_t removed = uint64_t(count);
    // The removed elements are copied out before RemoveRange releases them, so the new vector
    // holds its own references, and running out of memory while copying leaves the source
    // complete.
    if (!out->GetStore().Reserve(removed)) return;
    for (uint64_t i = 0; i < removed; ++i)
        if (!out->GetStore().Append(store.At(uint64_t(start) + i))) return;
    store.RemoveRange(uint64_t(start), removed);
    if (argc > 2)
    {
        // The length is read after the removal. With length 5, start 3 and two elements removed,
        // the new length is 3 and the values go in at the end.
        const uint64_t at = uint64_t(start) < store.GetLength() ? uint64_t(start) : store.GetLength();
        (void)store.InsertValues(at, argv + 2, argc - 2);
    }
}

LS_VECTOR_THUNK(IndexOf)
{
    using Rules = VectorElement<T>;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    const VectorBase<T>& store = v->GetStore();
    const int64_t length = int64_t(store.GetLength());
    // Read as an int without conversion, so the argument must already have the type the Search
    // signature gives it.
    int64_t from = argc > 1 ? argv[1].AsInt() : 0;
    int32_t found = -1;
    if constexpr (std::is_same_v<T, Value>)
    {
        // For vectors of objects a negative start is not counted from the end: nothing is searched
        // and the answer is -1. Elements are compared by strict equality with the argument as
        // passed.
        if (from >= 0)
            for (int64_t i = from; i < int64_t(store.GetLength()); ++i)
                if (Rules::Same(store.At(uint64_t(i)), argv[0]))
                {
                    found = int32_t(i);
                    break;
                }
    }
    else
    {
        // Here a negative start counts from the end: with length 5, -2 starts at index 3. -7
        // becomes -2, still negative, so nothing is searched and the answer is -1.
        if (from < 0) from += length;
        // Unwrapped once, ahead of the loop. A Number search for NaN finds nothing because NaN is
        // not equal to itself, and in a string vector an argument that is not a string matches
        // null elements.
        const auto wanted = Rules::FromTyped(argv[0]);
        if (from >= 0)
            for (int64_t i = from; i < length; ++i)
                if (Rules::Same(store.At(uint64_t(i)), wanted))
                {
                    found = int32_t(i);
                    break;
                }
    }
    result.SetInt(found);
}

LS_VECTOR_THUNK(LastIndexOf)
{
    using Rules = VectorElement<T>;
    VectorOf<T>* v = Receiver<T>(vm, self);
    if (!v) return;
    const VectorBase<T>& store = v->GetStore();
    // Signed: an empty vector starts at -1.
    const int64_t length = int64_t(store.GetLength());
    int64_t from = argc > 1 ? argv[1].AsInt() : 2147483647;
    int32_t found = -1;
    // As in indexOf, only the typed vectors count a negative start from the end: with length 5, -1
    // begins at index 4. In a vector of objects a negative start skips the loop and gives -1.
    if constexpr (!std::is_same_v<T, Value>)
        if (from < 0) from += length;
    // Brings the default start, and any other past the end, down to the last element, so the first
    // read is in range.
    if (from > length - 1) from = length - 1;
    for (int64_t i = from; i >= 0; --i)
        if (Rules::Same(store.At(uint64_t(i)), Rules::FromTyped(argv[0])))
        {
            found = int32_t(i);
            break;
        }
    result.SetInt(found);
}

#undef LS_VECTOR_THUNK

// In the tables below, omitted equals max - min and also the number of entries in the defaults
// array given beside it. Keep the three in step when changing a signature.
constexpr uint64_t Optional(unsigned min, unsigned max, unsigned omitted)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, min, max, false, omitted);
}

constexpr NativeDefault CommaDefault[] = {{1, 1}};
// slice's omitted start and end: 0 and 16777215 (an end given as undefined converts to 0).
constexpr NativeDefault SliceDefaults[] = {{3, 0}, {3, 2}};
constexpr NativeDefault NullDefault[] = {{12, 0}};
constexpr NativeDefault IndexOfDefaults[] = {{3, 0}};
constexpr NativeDefault LastIndexOfDefaults[] = {{3, 1}};

// Each array lists the result type first and then the parameter types, with nullptr where no type
// is given. Only ElementResult and Search depend on Element.
template <const TypeInfo* Element>
struct Signatures
{
    static constexpr const TypeInfo* UIntResult[] = {&UIntType};
    static constexpr const TypeInfo* SetUInt[] = {nullptr, &UIntType};
    static constexpr const TypeInfo* BoolResult[] = {&BooleanType};
    static constexpr const TypeInfo* SetBool[] = {nullptr, &BooleanType};
    static constexpr const TypeInfo* StringResult[] = {&StringType};
    static constexpr const TypeInfo* JoinArgs[] = {&StringType, &StringType};
    static constexpr const TypeInfo* BoolOfCallback[] = {&BooleanType, &FunctionType, &ObjectType};
    static constexpr const TypeInfo* NoneOfCallback[] = {nullptr, &FunctionType, &ObjectType};
    static constexpr const TypeInfo* AnyOfCallback[] = {nullptr, &FunctionType, &ObjectType};
    // Used by some alone: its callback parameter is untyped, while the other iteration members
    // declare a Function.
    static constexpr const TypeInfo* BoolOfAnyCallback[] = {&BooleanType, nullptr, &ObjectType};
    static constexpr const TypeInfo* AnyResult[] = {nullptr};
    // Untyped parameters, one entry each: the call layer reads a type per argument.
    static constexpr const TypeInfo* AnyOfOne[] = {nullptr, nullptr};
    static constexpr const TypeInfo* AnyOfTwo[] = {nullptr, nullptr, nullptr};
    static constexpr const TypeInfo* ElementResult[] = {Element};
    static constexpr const TypeInfo* Search[] = {&IntType, Element, &IntType};
};

} // namespace

// One method table per element type; the same members in the same order.
#define LS_VECTOR_METHODS(T, Element)                                                                        \
    {                                                                                                        \
        {GetLength<T>, Signatures<&Element>::UIntResult, "length", nullptr, Getter(), nullptr},              \
            {SetLength<T>, Signatures<&Element>::SetUInt, "length", nullptr, Setter(), nullptr},             \
            {SetFixed<T>, Signatures<&Element>::SetBool, "fixed", nullptr, Setter(), nullptr},               \
            {GetFixed<T>, Signatures<&Element>::BoolResult, "fixed", nullptr, Getter(), nullptr},            \
            {ToString<T>, Signatures<&Element>::StringResult, "toString", AS3, Method(0, 0), nullptr},       \
            {ToString<T>, Signatures<&Element>::StringResult, "toLocaleString", AS3, Method(0, 0), nullptr}, \
            {Join<T>, Signatures<&Element>::JoinArgs, "join", AS3, Optional(0, 1, 1), CommaDefault},         \
            {Iterate<T, Iteration::Every>,                                                                   \
             Signatures<&Element>::BoolOfCallback,                                                           \
             "every",                                                                                        \
             AS3,                                                                                            \
             Optional(1, 2, 1),                                                                              \
             NullDefault},                                                                                   \
            {Iterate<T, Iteration::ForEach>,                                                                 \
             Signatures<&Element>::NoneOfCallback,                                                           \
             "forEach",                                                                                      \
             AS3,                                                                                            \
             Optional(1, 2, 1),                                                                              \
             NullDefault},                                                                                   \
            {Iterate<T, Iteration::Map>,                                                                     \
             Signatures<&Element>::AnyOfCallback,                                                            \
             "map",                                                                                          \
             AS3,                                                                                            \
             Optional(1, 2, 1),                                                                              \
             NullDefault},                                                                                   \
            {Push<T>, Signatures<&Element>::UIntResult, "push", AS3, RestMethod(0), nullptr},                \
            {Iterate<T, Iteration::Some>,                                                                    \
             Signatures<&Element>::BoolOfAnyCallback,                                                        \
             "some",                                                                                         \
             AS3,                                                                                            \
             Optional(1, 2, 1),                                                                              \
             NullDefault},                                                                                   \
            {Unshift<T>, Signatures<&Element>::UIntResult, "unshift", AS3, RestMethod(0), nullptr},          \
            {Concat<T>, Signatures<&Element>::AnyResult, "concat", AS3, RestMethod(0), nullptr},             \
            {Iterate<T, Iteration::Filter>,                                                                  \
             Signatures<&Element>::AnyOfCallback,                                                            \
             "filter",                                                                                       \
             AS3,                                                                                            \
             Optional(1, 2, 1),                                                                              \
             NullDefault},                                                                                   \
            {Remove<T, true>, Signatures<&Element>::ElementResult, "pop", AS3, Method(0, 0), nullptr},       \
            {Reverse<T>, Signatures<&Element>::AnyResult, "reverse", AS3, Method(0, 0), nullptr},            \
            {Remove<T, false>, Signatures<&Element>::ElementResult, "shift", AS3, Method(0, 0), nullptr},    \
            {Slice<T>, Signatures<&Element>::AnyOfTwo, "slice", AS3, Optional(0, 2, 2), SliceDefaults},      \
            {VectorSort<T>, Signatures<&Element>::AnyOfOne, "sort", AS3, Method(0, 1), nullptr},             \
            {Splice<T>, Signatures<&Element>::AnyResult, "splice", AS3, RestMethod(0), nullptr},             \
            {IndexOf<T>, Signatures<&Element>::Search, "indexOf", AS3, Optional(1, 2, 1), IndexOfDefaults},  \
            {LastIndexOf<T>,    Signatures<&Element>::Search, "lastIndexOf", AS3,                            \
             Optional(1, 2, 1), LastIndexOfDefaults},                                                        \
    }

// The initializer lists 23 entries, matching VectorMethodCount. A member added without raising the
// count does not compile, while a count raised alone would leave zeroed entries at the end.
// constinit makes the tables ready before any dynamic initializer that refers to them runs.
constinit const ThunkInfo VectorIntMethods[VectorMethodCount] = LS_VECTOR_METHODS(int32_t, IntType);
constinit const ThunkInfo VectorUIntMethods[VectorMethodCount] = LS_VECTOR_METHODS(uint32_t, UIntType);
constinit const ThunkInfo VectorDoubleMethods[VectorMethodCount] = LS_VECTOR_METHODS(double, NumberType);
constinit const ThunkInfo VectorStringMethods[VectorMethodCount] =
    LS_VECTOR_METHODS(ASStringNode*, StringType);
// Shared by every Vector.<T>, so the signatures can only say Object. The actual T is applied
// inside the members, through GetElementClass.
constinit const ThunkInfo VectorObjectMethods[VectorMethodCount] = LS_VECTOR_METHODS(Value, ObjectType);

#undef LS_VECTOR_METHODS

} // namespace Lodestone::Fx::AS3::Classes

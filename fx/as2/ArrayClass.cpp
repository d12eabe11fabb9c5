/*
 * Gives scripts the built-in Array class as native functions over ArrayObject. The two tables at
 * the end tie script names, the instance maker, the constructor and the constants together in one
 * class row. A method call arrives as a CallRecord: the receiver is type-checked, arguments are
 * converted where needed, ArrayObject does the storage work, and the answer goes into the call's
 * result. No state is kept here between calls. Conversions and by-name construction can run
 * script, so lengths are read after them and the receiver is held across them.
 */
#include "fx/as2/ArrayClass.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "kernel/StringBuffer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Lodestone::Fx::AS2
{

namespace
{

// The type test has to come before the static_cast, which checks nothing itself. On a mismatch the
// error is reported and null returned; callers then leave at once without touching the result.
ArrayObject* ThisArray(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Array))
    {
        call.ReportBadThis("Array");
        return nullptr;
    }
    return static_cast<ArrayObject*>(call.pThis);
}

// Argument i when the call has it.
const Value* ArgAt(const CallRecord& call, unsigned i)
{
    return i < call.ArgCount ? call.Arg(i) : nullptr;
}

// A counted new array made by the constructor "_global" holds under "Array"; null when that makes
// none or something else.
ArrayObject* NewArrayByName(ScriptEnvironment* env)
{
    ScriptGlobals* globals = env->GetGlobals();
    Object* made =
        env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_Array), 0, -1);
    // A script can put something else under the name, so the type is checked here; a wrong object
    // gives back its count before null is returned. On success the caller owns one count and must
    // release it.
    if (made && made->GetObjectType() != ObjectType_Array)
    {
        made->Release();
        made = nullptr;
    }
    return static_cast<ArrayObject*>(made);
}

// Appends a copy of element, or a hole for null.
bool AppendElement(ArrayObject* array, const Value* element)
{
    return element ? array->PushBack(*element) : array->PushBackAbsent();
}

// A start or end index: negative counts from the end, then clamped to [0, length].
int64_t ClampIndex(int32_t given, int64_t length)
{
    // With length 5, -2 becomes 3, -9 becomes -4 and clamps to 0, and 12 clamps to 5. The sum is
    // done in 64 bits, so a large negative index cannot overflow.
    int64_t index = given;
    if (index < 0) index += length;
    return std::clamp<int64_t>(index, 0, length);
}

void SetLength(CallRecord& call, const ArrayObject* array)
{
    call.pResult->SetInt(int32_t(array->GetSize()));
}

void Concat(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    // Keeps the receiver alive while script run by the construction or the appends may drop the
    // last other reference to it.
    const CollectorRef<Object> hold(self);
    ArrayObject* result = NewArrayByName(env);
    if (!result)
    {
        call.pResult->SetObject(nullptr);
        return;
    }
    // The receiver goes through the same append as the arguments, and first, so its elements lead
    // the result.
    Value receiver;
    receiver.SetObject(self);
    (void)result->Concat(env, receiver);
    for (unsigned i = 0; i < call.ArgCount; ++i)
        if (const Value* arg = call.Arg(i)) (void)result->Concat(env, *arg);
    call.pResult->SetObject(result);
    // Drops the count from creation only after the result value has taken its own; the other order
    // could free the array.
    result->Release();
}

void SetJoined(CallRecord& call, const StringBuffer& buffer)
{
    ScriptEnvironment* env = call.pEnv;
    call.pResult->SetString(buffer.GetSize() ? env->CreateStringN(buffer.ToCStr(), buffer.GetSize())
                                             : env->GetGlobals()->GetBuiltin(Builtin_Empty));
}

void Join(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    const CollectorRef<Object> hold(self);
    StringBuffer buffer;
    if (const Value* separator = ArgAt(call, 0))
    {
        // The text stays in a named local because the join reads its characters through a raw
        // pointer.
        const ASString text = separator->ToString(env);
        self->Join(env, &buffer, text.ToCStr());
    }
    else
        self->Join(env, &buffer, ",");
    SetJoined(call, buffer);
}

// toString and valueOf.
void ToStringMethod(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    call.pResult->SetString(call.pEnv->CreateString(self->GetOwnText(call.pEnv)));
}

void Pop(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    const uint64_t size = self->GetSize();
    if (size == 0)
    {
        call.pResult->SetUndefined();
        return;
    }
    const Value* last = self->GetElement(size - 1);
    // Copied before the resize, which discards the slot that last points to. A hole has no element
    // and yields a default Value.
    const Value taken = last ? *last : Value();
    (void)self->Resize(int64_t(size - 1));
    *call.pResult = taken;
}

void Push(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    for (unsigned i = 0; i < call.ArgCount; ++i)
    {
        const Value* arg = call.Arg(i);
        // Stops at the first refused append; arguments already stored stay, and the length
        // returned counts them.
        if (!arg || !self->PushBack(*arg)) break;
    }
    SetLength(call, self);
}

void Reverse(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    const uint64_t size = self->GetSize();
    if (size > 1)
    {
        // Built aside and taken whole: a refused growth leaves the order as it was.
        if (ArrayObject* reversed = call.pEnv->CreateArray())
        {
            const CollectorRef<Object> hold(reversed);
            // The holder has added its own count, so the creation count can go; the temporary
            // array is then freed when the scope ends.
            reversed->Release();
            bool built = true;
            // Counts from size down to 1 and reads i - 1, since an unsigned index tested for >= 0
            // would never end. Holes are carried over as holes.
            for (uint64_t i = size; built && i > 0; --i)
                built = AppendElement(reversed, self->GetElement(i - 1));
            if (built) (void)self->CopyElementsFrom(reversed);
        }
    }
    call.pResult->SetObject(self);
}

void Shift(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    if (self->GetSize() == 0)
    {
        call.pResult->SetUndefined();
        return;
    }
    const Value* first = self->GetElement(0);
    const Value taken = first ? *first : Value();
    self->RemoveFirst();
    *call.pResult = taken;
}

void Slice(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    const CollectorRef<Object> hold(self);
    // Converted and made before the length is read: each may run script that changes the array.
    const Value* startArg = ArgAt(call, 0);
    const Value* endArg = ArgAt(call, 1);
    const int32_t start = startArg ? startArg->ToInt32(env) : 0;
    // The 0 is only a filler: whether the argument exists decides below, so slice(1) runs to the
    // end while slice(1, 0) is empty.
    const int32_t end = endArg ? endArg->ToInt32(env) : 0;
    ArrayObject* result = NewArrayByName(env);
    if (!result)
    {
        call.pResult->SetObject(nullptr);
        return;
    }
    const int64_t length = int64_t(self->GetSize());
    // With length 5, slice(-3, -1) gives from 2 and to 4, copying elements 2 and 3. When from is
    // not below to, the loop is skipped and the new array stays empty.
    const int64_t from = startArg ? ClampIndex(start, length) : 0;
    const int64_t to = endArg ? ClampIndex(end, length) : length;
    for (int64_t i = from; i < to; ++i)
        if (!AppendElement(result, self->GetElement(uint64_t(i)))) break;
    call.pResult->SetObject(result);
    result->Release();
}

void Splice(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    const Value* startArg = ArgAt(call, 0);
    if (!startArg)
    {
        call.pResult->SetUndefined();
        return;
    }
    const CollectorRef<Object> hold(self);
    const int32_t start = startArg->ToInt32(env);
    const Value* countArg = ArgAt(call, 1);
    const int32_t count = countArg ? countArg->ToInt32(env) : 0;
    ArrayObject* removed = NewArrayByName(env);
    if (!removed) return;
    const int64_t length = int64_t(self->GetSize());
    const int64_t index = ClampIndex(start, length);
    // The index is at most the length, so the upper bound is never negative. With length 5,
    // splice(-2, 9) gives index 3 and deletes 2; without a count everything from the index on
    // goes.
    const int64_t deleted = countArg ? std::clamp<int64_t>(count, 0, length - index) : length - index;
    for (int64_t i = index; i < index + deleted; ++i)
        if (!AppendElement(removed, self->GetElement(uint64_t(i)))) break;
    call.pResult->SetObject(removed);
    removed->Release();
    // Removal must follow the copying above, which reads the same slots. New items then open holes
    // at the index and fill them: on 5 elements, splice(1, 2, x, y, z) leaves 3, then 6, with x at
    // 1 and z at 3.
    if (deleted > 0) self->RemoveElements(uint64_t(index), uint64_t(deleted));
    if (call.ArgCount >= 3 && self->InsertAbsent(uint64_t(index), call.ArgCount - 2))
        for (unsigned k = 2; k < call.ArgCount; ++k)
            if (const Value* item = call.Arg(k)) (void)self->SetElement(uint64_t(index) + k - 2, *item);
}

void Unshift(CallRecord& call)
{
    ArrayObject* self = ThisArray(call);
    if (!self) return;
    // Opens all the holes at once, then fills them in argument order, so unshift(a, b) on [c]
    // gives [a, b, c]. If the holes are refused, nothing is stored and the old length is returned.
    if (call.ArgCount > 0 && self->InsertAbsent(0, call.ArgCount))
        for (unsigned i = 0; i < call.ArgCount; ++i)
            if (const Value* arg = call.Arg(i)) (void)self->SetElement(i, *arg);
    SetLength(call, self);
}

void Construct(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Array)) return;
    auto* self = static_cast<ArrayObject*>(call.pThis);
    const Value* first = ArgAt(call, 0);
    if (call.ArgCount == 1 && first &&
        (first->GetKind() == ValueKind::Number || first->GetKind() == ValueKind::Integer))
    {
        const double n = first->ToNumber(call.pEnv);
        // A single whole number in range is a length: 3 makes three holes. Values such as -1, 2.5
        // or NaN fail the test and fall through to become the only element.
        if (n >= 0 && n <= double(ArrayObject::MaxElements) && n == std::floor(n))
        {
            (void)self->Resize(int64_t(n));
            return;
        }
    }
    for (unsigned i = 0; i < call.ArgCount; ++i)
    {
        const Value* arg = call.Arg(i);
        if (!arg || !self->PushBack(*arg)) break;
    }
}

// Makes the empty instance that Construct later fills; without a collector to belong to, none is
// made.
Object* NewArrayObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new ArrayObject(collector) : nullptr;
}

struct SortConstant
{
    const char* Name;
    int32_t Bits;
};

constexpr SortConstant SortConstants[] = {
    {"CASEINSENSITIVE", SortOption_CaseInsensitive},
    {"DESCENDING", SortOption_Descending},
    {"LOCALE", SortOption_Locale},
    {"NUMERIC", SortOption_Numeric},
    {"RETURNINDEXEDARRAY", SortOption_ReturnCopy},
    {"UNIQUESORT", SortOption_Unique},
};
static_assert(std::size(SortConstants) == 6);

void InstallSortConstants(ScriptGlobals* globals, Object* constructor)
{
    const NameContext names(globals, 7);
    // The constants sit on the constructor itself, hidden from enumeration and protected from
    // deletion and overwriting.
    constexpr uint8_t flags = Member::Flag_DontEnum | Member::Flag_DontDelete | Member::Flag_ReadOnly;
    for (const SortConstant& c : SortConstants)
        constructor->SetMemberDirect(names, globals->CreateConstString(c.Name), Value(c.Bits), flags);
}

} // namespace

// The null pair ends the list, so new methods go before it; the assert below counts it, 13 names
// plus 1, and must change with them.
const FunctionTableEntry ArrayMethods[] = {
    {"concat", Concat},
    {"join", Join},
    {"pop", Pop},
    {"push", Push},
    {"reverse", Reverse},
    {"shift", Shift},
    {"slice", Slice},
    {"sort", &ArrayObject::Sort},
    {"sortOn", &ArrayObject::SortOn},
    {"splice", Splice},
    {"toString", ToStringMethod},
    {"unshift", Unshift},
    {"valueOf", ToStringMethod},
    {nullptr, nullptr},
};
static_assert(std::size(ArrayMethods) == 14);

const ClassRow ArrayClassRow = {
    Builtin_Array,        Construct, NewArrayObject, nullptr, ArrayMethods, nullptr, 0, nullptr,
    InstallSortConstants,
};

} // namespace Lodestone::Fx::AS2

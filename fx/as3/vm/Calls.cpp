// The calling path: every call of a function value, native or script, and the calls and
// constructions by name that the class library and the host make.
//
// A native method's arguments are checked against its descriptor's bounds, coerced in the caller's
// array, and padded to its maximum in an area of the argument stack; a script method gets a frame
// with normal binding and runs to its end before the call returns.
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Interpreter.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/MemoryHeap.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// Callable: not undefined, not a null object, not the null String.
bool IsCallableValue(const Value& v)
{
    return !v.IsUndefined() && !v.IsNull();
}

// After a native or object call: false with an exception pending, else the result moved onto the
// operand stack when push is set.
bool FinishCall(VM& vm, Value& result, bool push)
{
    if (vm.IsException()) return false;
    if (push)
    {
        PagedValueStack& stack = vm.GetOperandStack();
        Value* slot = stack.GetTop() + 1;
        new (slot) Value();
        slot->Swap(result);
        stack.SetTop(slot);
    }
    return true;
}

} // namespace

bool VM::ExecuteValue(const Value& func, const Value& self, Value& result, unsigned argc, const Value* argv,
                      bool pushResult, bool resultWanted)
{
    ArgumentArea copies(ArgumentStack, argc);
    if (!copies.Get()) ThrowError(FormatErrorText(1000, *this));
    if (IsException()) return false;
    for (unsigned i = 0; i < argc; ++i)
        copies.Get()[i].Assign(argv[i]);
    return ExecuteValue(func, self, result, argc, copies.Get(), pushResult, resultWanted);
}

bool VM::ExecuteValue(const Value& func, const Value& self, Value& result, unsigned argc, Value* argv,
                      bool pushResult, bool resultWanted)
{
    // A weak function value is called through a strong copy; one whose object died is undefined.
    if (__builtin_expect(func.IsWeak(), 0))
    {
        const Value strong = Value::CopyConstructStrong(func);
        return ExecuteValue(strong, self, result, argc, argv, pushResult, resultWanted);
    }
    const Value::Payload& p = func.GetPayload();
    switch (func.GetKind())
    {
    case Value::kThunk:
        CallThunk(*p.W0.pThunk, self, result, argc, argv, resultWanted);
        return FinishCall(*this, result, pushResult && resultWanted);
    case Value::kMethodInd:
        ExecuteMethodInd(func, func, self, result, argc, argv, resultWanted);
        return !IsException();
    case Value::kVTableInd:
    case Value::kVTableIndClosure:
    {
        Traits* traits = p.W1.pTraits;
        Value bound;
        if (func.GetKind() == Value::kVTableIndClosure)
        {
            auto* object = static_cast<Object*>(func.GetClosure());
            if (!object) break;
            traits = &object->GetTraits();
            if (func.GetFlags() & Value::Flag_SuperBound) traits = traits->GetParent();
            bound = Value::ConstructObject(object);
        }
        if (!traits || p.W0.Index >= traits->GetVTable().GetSize()) break;
        // Copied: a call may grow the table under a reference.
        const Value entry(traits->GetVTable().GetRaw(int32_t(p.W0.Index)));
        const Value& callSelf = func.GetKind() == Value::kVTableIndClosure ? bound : self;
        if (entry.GetKind() == Value::kMethodInd)
        {
            ExecuteMethodInd(func, entry, callSelf, result, argc, argv, resultWanted);
            return !IsException();
        }
        if (entry.GetKind() != Value::kThunk) break;
        CallThunk(*entry.GetPayload().W0.pThunk, callSelf, result, argc, argv, resultWanted);
        return FinishCall(*this, result, pushResult && resultWanted);
    }
    case Value::kObject:
        if (auto* object = static_cast<Object*>(func.GetObject()))
        {
            object->CallConsuming(self, result, argc, argv);
            return FinishCall(*this, result, pushResult && resultWanted);
        }
        break;
    case Value::kThunkClosure:
    {
        // The bound object is this, whatever the caller gave.
        const Value bound = Value::ConstructObject(func.GetClosure());
        CallThunk(*p.W0.pThunk, bound, result, argc, argv, resultWanted);
        return FinishCall(*this, result, pushResult && resultWanted);
    }
    default:
        break;
    }
    ThrowTypeError(FormatErrorText(1006, *this));
    return false;
}

void VM::ExecuteMethodInd(const Value& func, const Value& method, const Value& self, Value& result,
                          unsigned argc, Value* argv, bool)
{
    Traits* traits = method.GetPayload().W1.pTraits;
    auto* file = traits ? static_cast<VMAbcFile*>(traits->GetVMAbcFile()) : nullptr;
    if (!file)
    {
        ThrowTypeError(FormatErrorText(1006, *this));
        return;
    }
    const int32_t body = file->GetBodyIndexOfMethod(method.GetPayload().W0.Index);
    // AddFrame takes the global object from the stored chain when there is one.
    Object* global = nullptr;
    if (traits->GetStoredScopeSize() == 0 && GetCallStackSize())
        global = GetCurrentCallFrame().GetGlobalObject();
    if (AddFrame(func, *file, body, &result, global, traits->GetStoredScope(), traits->GetStoredScopeSize(),
                 traits, self, argc, argv, false))
        (void)InterpretLoop(1);
}

void VM::CallThunk(const ThunkInfo& thunk, const Value& self, Value& result, unsigned argc, Value* argv, bool)
{
    // The result may be this itself: this is read before anything is written.
    Value movedSelf;
    const Value* pSelf = &self;
    if (&self == &result)
    {
        movedSelf.Swap(result);
        pSelf = &movedSelf;
    }
    const unsigned minArgs = thunk.GetMinArgs();
    const unsigned maxArgs = thunk.GetMaxArgs();
    // An unbounded maximum without the rest mark is taken as rest arguments: the descriptor's type
    // list cannot be that long.
    const bool rest = thunk.HasRestArgs() || maxArgs == ThunkInfo::NoMaxArgs;
    if (argc < minArgs || (!rest && argc > maxArgs))
    {
        ThrowArgumentError(FormatErrorText(1063, *this));
        return;
    }
    if (rest)
    {
        thunk.Thunk(thunk, *this, *pSelf, result, argc, argv);
        return;
    }
    const TypeInfo* const* types = thunk.ArgTypes;
    if (types)
        for (unsigned i = 0; i < argc; ++i)
        {
            const TypeInfo* type = types[i + 1];
            if (!type || IsExactlyOfType(argv[i], *type)) continue;
            ClassTraits* ct = GetClassTraitsByInfo(*type);
            Value coerced;
            if (!ct || !ct->Coerce(argv[i], coerced))
            {
                if (!IsException()) ThrowTypeError(FormatErrorText(1034, *this));
                return;
            }
            argv[i].Swap(coerced);
        }
    // Without a defaults table the counted trailing parameters are left to the method.
    const unsigned defaults = thunk.GetOmittedCount() < maxArgs ? thunk.GetOmittedCount() : maxArgs;
    const unsigned padTo = thunk.Defaults ? maxArgs : maxArgs - defaults;
    if (argc >= padTo)
    {
        thunk.Thunk(thunk, *this, *pSelf, result, argc, argv);
        return;
    }
    ArgumentArea padded(ArgumentStack, padTo);
    Value* args = padded.Get();
    if (!args) ThrowError(FormatErrorText(1000, *this));
    if (IsException()) return;
    for (unsigned i = 0; i < argc; ++i)
        args[i].Assign(argv[i]);
    const unsigned firstExplicit = maxArgs - defaults;
    for (unsigned i = argc; i < padTo; ++i)
    {
        if (i < firstExplicit)
            GetTypedDefaultValue(*this, types ? types[i + 1] : nullptr, args[i]);
        else
            GetNativeDefaultValue(*this, thunk.Defaults[i - firstExplicit], args[i]);
    }
    thunk.Thunk(thunk, *this, *pSelf, result, padTo, args);
}

bool VM::IsExactlyOfType(const Value& v, const TypeInfo& type) const
{
    CoreClass core;
    switch (v.GetKind())
    {
    case Value::kBoolean:
        core = Core_Boolean;
        break;
    case Value::kInt:
        core = Core_int;
        break;
    case Value::kUInt:
        core = Core_uint;
        break;
    case Value::kNumber:
        core = Core_Number;
        break;
    case Value::kString:
        if (v.IsNull()) return false;
        core = Core_String;
        break;
    case Value::kObject:
    {
        auto* object = static_cast<Object*>(v.GetObject());
        if (!object || object->GetTraits().IsClassTraits()) return false;
        const ClassInfo* info = static_cast<InstanceTraits&>(object->GetTraits()).GetClassInfo();
        return info && info->Type == &type;
    }
    default:
        return false;
    }
    return Classes.Classes[core] && Classes.Classes[core]->Type == &type;
}

bool VM::ExecuteProperty(const Multiname& mn, const Value& v, Value& result, unsigned argc, const Value* argv)
{
    if (v.IsObject() && v.GetObject())
        return static_cast<Object*>(v.GetObject())->ExecuteProperty(mn, result, argc, argv);
    // Nothing to search on null or undefined.
    if (!CheckObject(v)) return false;
    PropRef ref;
    FindValueProperty(ref, *this, v, mn, FindCall);
    if (IsException()) return false;
    if (!ref.IsFound())
    {
        if (v.IsPrimitive() || GetInstanceTraitsOfValue(v).IsDynamic())
            ThrowTypeError(FormatErrorText(1006, *this));
        else
            ThrowReferenceError(FormatErrorText(1069, *this));
        return false;
    }
    Value func;
    if (!ref.GetSlotValue(func, *this, true)) return false;
    if (!IsCallableValue(func))
    {
        ThrowTypeError(FormatErrorText(1006, *this));
        return false;
    }
    return ExecuteValue(func, v, result, argc, argv, false, true) && !IsException();
}

bool VM::CallPropertyByName(const Value& v, const Multiname& mn, Value& result, unsigned argc,
                            const Value* argv)
{
    return ExecuteProperty(mn, v, result, argc, argv);
}

namespace
{

bool KeepConstructed(VM& vm, SPtr<Object>& out, Value& made)
{
    if (!vm.IsException() && made.IsObject() && made.GetObject())
    {
        out = static_cast<Object*>(made.GetObject());
        return true;
    }
    out = nullptr;
    vm.ClearException();
    return false;
}

} // namespace

bool VM::ConstructInstance(SPtr<Object>& out, Object& classObject, unsigned argc, const Value* argv)
{
    Value made;
    classObject.Construct(made, argc, argv, true);
    return KeepConstructed(*this, out, made);
}

bool VM::ConstructInstanceByName(SPtr<Object>& out, const ASString& name, unsigned argc, const Value* argv)
{
    Value made;
    (void)ConstructByClassName(name, GetCurrentAppDomain(), made, argc, argv);
    return KeepConstructed(*this, out, made);
}

} // namespace Lodestone::Fx::AS3

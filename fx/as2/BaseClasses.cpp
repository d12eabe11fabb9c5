#include "fx/as2/BaseClasses.h"

#include "fx/ASUtils.h"
#include "fx/FloatToInt.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

#include <cmath>
#include <iterator>

namespace Lodestone::Fx::AS2
{

const char* NumberObject::GetOwnText(ScriptEnvironment*)
{
    char buffer[64];
    Text = NumberUtil::ToString(Number, buffer, sizeof(buffer), 10);
    return Text.ToCStr();
}

namespace
{

const Value UndefinedValue;

// Argument i, Undefined at or past the count (and where the stack ends).
const Value& ArgOrUndefined(const CallRecord& call, unsigned i)
{
    const Value* arg = i < call.ArgCount ? call.Arg(i) : nullptr;
    return arg ? *arg : UndefinedValue;
}

const ASString& Builtin(const CallRecord& call, BuiltinName name)
{
    return call.pEnv->GetGlobals()->GetBuiltin(name);
}

// ---- Object

void AddProperty(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (call.ArgCount < 2 || !call.pThis) return;
    ScriptEnvironment* env = call.pEnv;
    const FunctionBinding getter = ArgOrUndefined(call, 1).ToFunction(env);
    if (getter.IsNull()) return;
    FunctionBinding setter;
    const Value& setterArg = ArgOrUndefined(call, 2);
    // Anything but a function leaves the property read-only.
    if (call.ArgCount >= 3 &&
        (setterArg.GetKind() == ValueKind::Function || setterArg.GetKind() == ValueKind::FunctionName))
        setter = setterArg.ToFunction(env);
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!collector) return;
    const ASString name = ArgOrUndefined(call, 0).ToString(env);
    auto* accessor = new PropertyAccessor(collector);
    accessor->SetGetter(getter);
    accessor->SetSetter(setter);
    Value property;
    property.SetProperty(accessor);
    accessor->Release();
    call.pThis->SetMemberDirect(env->GetNameContext(), name, property, 0);
    call.pResult->SetBool(true);
}

void HasOwnProperty(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (!call.pThis) return;
    const ASString name = ArgOrUndefined(call, 0).ToString(call.pEnv);
    call.pResult->SetBool(call.pThis->HasMember(call.pEnv->GetNameContext(), name, false));
}

void Watch(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (call.ArgCount < 2 || !call.pThis) return;
    ScriptEnvironment* env = call.pEnv;
    const FunctionBinding callback = ArgOrUndefined(call, 1).ToFunction(env);
    if (callback.IsNull()) return;
    const Value userData = ArgOrUndefined(call, 2);
    const ASString name = ArgOrUndefined(call, 0).ToString(env);
    call.pResult->SetBool(call.pThis->Watch(env->GetNameContext(), name, callback, userData));
}

void Unwatch(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (call.ArgCount < 1 || !call.pThis) return;
    const ASString name = ArgOrUndefined(call, 0).ToString(call.pEnv);
    call.pResult->SetBool(call.pThis->Unwatch(call.pEnv->GetNameContext(), name));
}

void IsPropertyEnumerable(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (call.ArgCount < 1 || !call.pThis) return;
    const NameContext names = call.pEnv->GetNameContext();
    const ASString name = ArgOrUndefined(call, 0).ToString(call.pEnv);
    if (!call.pThis->HasMember(names, name, false)) return;
    Member member;
    if (!call.pThis->FindMember(names, name, &member)) return;
    call.pResult->SetBool(!(member.GetMemberFlags() & Member::Flag_DontEnum));
}

void IsPrototypeOf(CallRecord& call)
{
    call.pResult->SetBool(false);
    if (call.ArgCount < 1 || !call.pThis || IsCharacterType(call.pThis->GetObjectType())) return;
    Object* self = call.pThis->GetObject();
    MemberInterface* other = ArgOrUndefined(call, 0).ToMemberInterface(call.pEnv);
    if (!self || !other) return;
    // By identity: the argument itself counts.
    call.pResult->SetBool(other->IsInstanceOf(call.pEnv->GetNameContext(), self, false));
}

void ObjectToString(CallRecord& call)
{
    if (!call.pThis) return;
    const int type = call.pThis->GetObjectType();
    if (type == ObjectType_Function)
        call.pResult->SetString(Builtin(call, Builtin_typeFunction));
    else if (IsCharacterType(type))
    {
        // A removed character no longer resolves: the empty text.
        Value character;
        character.SetMemberInterface(call.pThis);
        call.pResult->SetString(character.GetCharacterPathText(call.pEnv));
    }
    else
        call.pResult->SetString(Builtin(call, Builtin_objectObject));
}

void ObjectValueOf(CallRecord& call)
{
    if (call.pThis) call.pResult->SetMemberInterface(call.pThis);
}

// ---- Boolean

BooleanObject* ThisBoolean(CallRecord& call)
{
    if (call.CheckThisType(ObjectType_Boolean)) return static_cast<BooleanObject*>(call.pThis);
    call.ReportBadThis("Boolean");
    return nullptr;
}

void BooleanToString(CallRecord& call)
{
    if (BooleanObject* self = ThisBoolean(call))
        call.pResult->SetString(Builtin(call, self->GetValue() ? Builtin_true : Builtin_false));
}

void BooleanValueOf(CallRecord& call)
{
    if (BooleanObject* self = ThisBoolean(call)) call.pResult->SetBool(self->GetValue());
}

Object* NewBooleanObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new BooleanObject(collector, false) : nullptr;
}

void ConstructBoolean(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Boolean)) return;
    static_cast<BooleanObject*>(call.pThis)->SetValue(ArgOrUndefined(call, 0).ToBoolean(call.pEnv));
}

// ---- Number

NumberObject* ThisNumber(CallRecord& call)
{
    if (call.CheckThisType(ObjectType_Number)) return static_cast<NumberObject*>(call.pThis);
    call.ReportBadThis("Number");
    return nullptr;
}

void NumberToString(CallRecord& call)
{
    NumberObject* self = ThisNumber(call);
    if (!self) return;
    int radix = 10;
    if (call.ArgCount > 0) radix = TruncateToInt32(ArgOrUndefined(call, 0).ToNumber(call.pEnv));
    double v = self->GetValue();
    // A radix of 0 or less asks for that many significant digits, at most 14; zero digits are not
    // defined, so radix 0 asks for one.
    if (radix == 0) radix = -1;
    if (radix < -14) radix = -14;
    // Other radices print the value truncated to 32 bits, out-of-range values as INT32_MIN (the
    // formatter would wrap them).
    if (radix > 0 && radix != 10 && std::isfinite(v)) v = TruncateToInt32(v);
    char buffer[64];
    self->SetText(NumberUtil::ToString(v, buffer, sizeof(buffer), radix));
    call.pResult->SetString(call.pEnv->CreateString(self->GetText()));
}

void NumberValueOf(CallRecord& call)
{
    if (NumberObject* self = ThisNumber(call)) call.pResult->SetNumber(self->GetValue());
}

Object* NewNumberObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new NumberObject(collector, 0) : nullptr;
}

void ConstructNumber(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Number)) return;
    static_cast<NumberObject*>(call.pThis)
        ->SetValue(call.ArgCount > 0 ? ArgOrUndefined(call, 0).ToNumber(call.pEnv) : 0.0);
}

// ---- Function

// this as a function without counts (the caller holds it); empty when this is no function object.
FunctionBinding ThisFunction(const CallRecord& call)
{
    if (!call.pThis || call.pThis->GetObjectType() != ObjectType_Function) return FunctionBinding();
    return FunctionBinding(static_cast<ScriptFunction*>(static_cast<Object*>(call.pThis)), nullptr,
                           FunctionBinding::Flag_FunctionNotOwned | FunctionBinding::Flag_FrameNotOwned);
}

// The function apply and call run: the one the record says it was invoked on (with its frame), else
// this when it is a function object.
bool UsesRecordFunction(const CallRecord& call)
{
    return call.pFunction && !call.pFunction->IsNull();
}

void CutStack(ValueStack& stack, int base)
{
    while (stack.GetTopIndex() > base)
        stack.Pop();
}

// The body of apply and call: pushArguments(stack) pushes the callee's arguments, last first, and
// answers their count (false when the stack refused one); the callee runs with this taken from
// argument 0, then the stack is cut back to where it was, whatever the callee left on it.
template <class PushArguments>
void CallWithPushed(CallRecord& call, PushArguments pushArguments)
{
    call.pResult->SetUndefined();
    ScriptEnvironment* env = call.pEnv;
    if (!env) return;
    const bool useRecord = UsesRecordFunction(call);
    const FunctionBinding thisFunction = useRecord ? FunctionBinding() : ThisFunction(call);
    const FunctionBinding& callee = useRecord ? *call.pFunction : thisFunction;
    if (callee.IsNull()) return;
    ValueStack& stack = env->GetStack();
    const int base = stack.GetTopIndex();
    unsigned count = 0;
    if (!pushArguments(stack, base, &count))
    {
        CutStack(stack, base);
        return;
    }
    MemberInterface* thisObject = nullptr;
    // The callee's this is held for the call. The caller's argument 0 already holds an object or
    // function value's object; a character's display object and what other kinds resolve to are
    // held here.
    Ptr<DisplayObject> heldCharacter;
    CollectorRef<Object> heldObject;
    if (call.ArgCount > 0)
    {
        const Value& thisArg = ArgOrUndefined(call, 0);
        thisObject = thisArg.ToMemberInterface(env);
        const ValueKind kind = thisArg.GetKind();
        if (thisObject && kind == ValueKind::Character)
            heldCharacter.SetPtr(thisObject->GetCharacter());
        else if (thisObject && kind != ValueKind::Object && kind != ValueKind::Function)
            heldObject = CollectorRef<Object>(thisObject->GetObject());
    }
    Value inner;
    env->CallFunction(callee, thisObject, count, stack.GetTopIndex(), &inner);
    CutStack(stack, base);
    *call.pResult = inner;
}

void Apply(CallRecord& call)
{
    CallWithPushed(call,
                   [&call](ValueStack& stack, int, unsigned* count)
                   {
                       if (call.ArgCount < 2) return true;
                       Object* list = ArgOrUndefined(call, 1).ToObject(call.pEnv);
                       if (!list || list->GetObjectType() != ObjectType_Array) return true;
                       const CollectorRef<Object> hold(list);
                       auto* array = static_cast<ArrayObject*>(list);
                       // Last element first: element 0 ends on top. A hole passes Undefined.
                       for (uint64_t i = array->GetSize(); i > 0; --i)
                       {
                           const Value* element = array->GetElement(i - 1);
                           if (!stack.Push(element ? *element : UndefinedValue)) return false;
                           ++*count;
                       }
                       return true;
                   });
}

void Call(CallRecord& call)
{
    CallWithPushed(call,
                   [&call](ValueStack& stack, int base, unsigned* count)
                   {
                       *count = call.ArgCount >= 2 ? call.ArgCount - 1 : 0;
                       // Arguments n to 1, so that argument 1 ends on top as the callee's first. Each
                       // is read at its distance from the moving top (the arguments lie below base).
                       for (unsigned i = *count; i > 0; --i)
                       {
                           const int index = call.FirstArgIndex - int(i);
                           const int top = stack.GetTopIndex();
                           const Value& arg = index >= 0 && index <= base ? stack.Top(unsigned(top - index))
                                                                          : UndefinedValue;
                           if (!stack.Push(arg)) return false;
                       }
                       return true;
                   });
}

void FunctionToString(CallRecord& call)
{
    call.pResult->SetString(Builtin(call, Builtin_typeFunction));
}

void FunctionValueOf(CallRecord& call)
{
    call.pResult->SetObject(call.pThis ? call.pThis->GetObject() : nullptr);
}

} // namespace

const FunctionTableEntry ObjectMethods[] = {
    {"addProperty", AddProperty},
    {"hasOwnProperty", HasOwnProperty},
    {"watch", Watch},
    {"unwatch", Unwatch},
    {"isPropertyEnumerable", IsPropertyEnumerable},
    {"isPrototypeOf", IsPrototypeOf},
    {"toString", ObjectToString},
    {"valueOf", ObjectValueOf},
    {nullptr, nullptr},
};

const FunctionTableEntry BooleanMethods[] = {
    {"toString", BooleanToString},
    {"valueOf", BooleanValueOf},
    {nullptr, nullptr},
};

const FunctionTableEntry NumberMethods[] = {
    {"toString", NumberToString},
    {"valueOf", NumberValueOf},
    {nullptr, nullptr},
};

const FunctionTableEntry FunctionMethods[] = {
    {"apply", Apply},   {"call", Call}, {"toString", FunctionToString}, {"valueOf", FunctionValueOf},
    {nullptr, nullptr},
};

const ClassRow NumberClassRow = {
    Builtin_Number, ConstructNumber, NewNumberObject, nullptr, NumberMethods, nullptr,
};

const ClassRow BooleanClassRow = {
    Builtin_Boolean, ConstructBoolean, NewBooleanObject, nullptr, BooleanMethods, nullptr,
};

} // namespace Lodestone::Fx::AS2

// The routines of the call and construct instructions and of profiletype.
//
// Every call routine first moves its arguments into a CallArgs record, then completes a multiname
// operand from the stack and checks the receiver. Where a result is left, the receiver's (or the
// callee's) slot receives it: the Value there is moved out first, so the callee may write the slot
// while the moved Value is still its this or its function.
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/InlineRoutines.h"
#include "fx/as3/vm/Interpreter.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RoutineOperands.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

namespace Lodestone::Fx::AS3
{

namespace
{

void RaiseNotFound(VM& vm, const Value& receiver)
{
    if (!receiver.IsPrimitive() && !vm.GetInstanceTraitsOfValue(receiver).IsDynamic())
        vm.ThrowReferenceError(FormatErrorText(1069, vm));
    else
        vm.ThrowTypeError(FormatErrorText(1006, vm));
}

// The callable value of the property mn names on receiver; false with an exception pending.
// *dynamicHolder (when given) is the object whose dynamic value it was, else null.
// *fixedMethod (when given) tells whether it was a method among the receiver's fixed properties.
bool FindCallee(VM& vm, const Value& receiver, const Multiname& mn, Value& func,
                const Object** dynamicHolder = nullptr, bool* fixedMethod = nullptr)
{
    PropRef ref;
    FindValueProperty(ref, vm, receiver, mn, FindCall);
    if (vm.IsException()) return false;
    if (!ref.IsFound())
    {
        RaiseNotFound(vm, receiver);
        return false;
    }
    if (dynamicHolder)
        *dynamicHolder = ref.GetValuePtr() && ref.GetHolder().IsObject()
                             ? static_cast<const Object*>(ref.GetHolder().GetObject())
                             : nullptr;
    if (fixedMethod)
    {
        const SlotInfo* slot = ref.GetSlotInfo();
        *fixedMethod = slot && slot->GetBindingType() == SlotInfo::BT_Code && ref.GetHolder().IsObject() &&
                       ref.GetHolder().GetObject() == receiver.GetObject();
    }
    return ref.GetSlotValue(func, vm, true);
}

Value MakeVTableFunction(Traits& traits, uint32_t index)
{
    Value f;
    f.SetFlags(Value::kVTableInd);
    f.GetPayload().W0.Bits = index;
    f.GetPayload().W1.pTraits = &traits;
    return f;
}

// The base traits of the running method's class; ReferenceError 1035 without one.
Traits* BaseOfOrigin(VM& vm, CallFrame& frame)
{
    Traits* origin = frame.GetOriginationTraits();
    Traits* base = origin ? origin->GetParent() : nullptr;
    if (!base) vm.ThrowReferenceError(FormatErrorText(1035, vm));
    return base;
}

bool CheckVTableIndex(VM& vm, Traits& traits, uint32_t index)
{
    if (index < traits.GetVTable().GetSize()) return true;
    vm.ThrowVerifyError(FormatErrorText(1001, vm));
    return false;
}

// For the vt forms on super: the checked receiver's base traits and the checked index of operand
// word; null with an exception pending.
Traits* SuperVTableEntry(VM& vm, CallFrame& frame, CallArgs& args, uint64_t word, uint32_t& index)
{
    if (!vm.CheckObject(args.GetReceiver())) return nullptr;
    Traits* base = BaseOfOrigin(vm, frame);
    index = OperandU32(word);
    if (!base || !CheckVTableIndex(vm, *base, index)) return nullptr;
    return base;
}

// Moves the receiver out of its slot, pops it and checks it; false with an exception pending.
bool PopReceiver(VM& vm, CallArgs& args, Value& receiver)
{
    receiver.Swap(args.GetReceiver());
    vm.GetOperandStack().SetTop(&args.GetReceiver() - 1);
    return vm.CheckObject(receiver);
}

// The instance made by ctor replaces the receiver in slot; the Value there is moved out first, as
// it may be ctor itself.
void ConstructInto(Object& ctor, Value& slot, CallArgs& args, bool flag)
{
    Value receiver = Value::Take(slot);
    ctor.Construct(slot, args.GetCount(), args.GetArgs(), flag);
}

} // namespace

// ---- calls

void VM::Exec_call(CallFrame&, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[0]));
    if (IsException()) return;
    Value receiver;
    // The receiver is checked before the function is looked at.
    if (!PopReceiver(*this, args, receiver)) return;
    Value& slot = *OperandStack.GetTop();
    Value func = Value::Take(slot);
    (void)ExecuteValue(func, receiver, slot, args.GetCount(), args.GetArgs(), true);
}

void VM::Exec_callobject(CallFrame&, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[0]));
    if (IsException()) return;
    Value& slot = args.GetReceiver();
    if (!CheckObject(slot)) return;
    Value func = Value::Take(slot);
    (void)ExecuteValue(func, Value::GetUndefined(), slot, args.GetCount(), args.GetArgs(), true);
}

namespace
{

enum class PropertyCall
{
    Keep,   // the result replaces the receiver
    Lex,    // the same, with undefined as this
    Discard // the receiver is popped and nothing pushed
};

// Whether calls on objects of traits may remember where they found their function: the kinds whose
// look-up has hooks of its own (the global object's fixed names, proxies, XML's calls) take the full
// route every time.
bool RemembersPrototypeCalls(const Traits& traits)
{
    if (traits.IsClassTraits()) return false;
    switch (traits.GetBuiltinKind())
    {
    case Traits::Kind_Global:
    case Traits::Kind_Proxy:
    case Traits::Kind_XML:
    case Traits::Kind_XMLList:
        return false;
    default:
        return true;
    }
}

bool StartsWithDigit(const ASStringNode* node)
{
    return node->ByteSize && node->pText[0] >= '0' && node->pText[0] <= '9';
}

// Whether object has an own dynamic property of a constant string name. Dictionaries keep their
// string keys outside the table, and arrays, vectors and byte arrays answer names that start with a
// digit from their elements: those ask the object; every other name is looked up in the table
// alone, without the reference the general look-up builds.
bool HasOwnDynamicName(Object& object, const Multiname& mn)
{
    const ASStringNode* const node = mn.GetName().GetStringNode();
    if (object.GetTraits().GetBuiltinKind() == Traits::Kind_Dictionary || StartsWithDigit(node))
        return object.FindDynamicSlot(mn).IsFound();
    return object.GetDynamicTable().FindEntry(node) >= 0;
}

// What a prototype entry holds, compared by identity: the function object or the native method.
const void* CalleeIdentity(const Value& v)
{
    if (v.GetFlags() == Value::kObject) return v.GetObject();
    return v.GetFlags() == Value::kThunk ? v.GetPayload().W0.pThunk : nullptr;
}

// The prototype entry a call of name on object found its function in last time, while the full
// look-up would find it there again: the same traits and no slot table changed (neither object nor
// its prototype gained a fixed property of the name), no own dynamic property of object shadows
// it, and the prototype's table still holds the name in the remembered entry. The value is read
// from the entry, so an assignment to it is seen; a deletion or a grown table misses. Null on a miss.
const Value* RememberedPrototypeEntry(const VMAbcFile::ConstantName& name, Object& object)
{
    const VMAbcFile::ConstantName::PrototypeCall& call = name.Call;
    Traits& traits = object.GetTraits();
    if (call.pTraits != &traits || call.SlotEpoch != SlotContainer::GetEpoch()) return nullptr;
    Class* const c = traits.PeekConstructor();
    // An object made by a function shares plain objects' traits but not their prototype.
    if (!c || object.GetPrototypeLink()) return nullptr;
    DynAttrHash& table = c->GetPrototype().GetDynamicTable();
    if (call.pTable != &table || !table.IsUsed(call.Entry) ||
        table.GetKey(call.Entry).pName != name.Mn.GetName().GetStringNode())
        return nullptr;
    if (traits.IsDynamic() && HasOwnDynamicName(object, name.Mn)) return nullptr;
    return &table.GetValue(call.Entry);
}

// The native body a call of name on object runs, by what the last full look-ups remembered: a
// native method among the fixed properties of object's traits, or a prototype entry that still
// holds the native function it held then. Null when neither answer stands.
const ThunkInfo* RememberedNativeBody(const VMAbcFile::ConstantName& name, Object& object)
{
    const VMAbcFile::ConstantName::FixedCall& fixed = name.Fixed;
    if (fixed.pTraits == &object.GetTraits() && fixed.SlotEpoch == SlotContainer::GetEpoch())
        return fixed.pNative;
    if (!name.Call.pNative) return nullptr;
    const Value* held = RememberedPrototypeEntry(name, object);
    return held && CalleeIdentity(*held) == name.Call.pCallee ? name.Call.pNative : nullptr;
}

// The native body calling func with self as this runs straight, without checks of its own: a
// native method value, or a native function object without a bound receiver whose this check self
// passes. Null for anything else.
const ThunkInfo* NativeBodyOf(const Value& func, const Value& self)
{
    if (func.GetFlags() == Value::kThunk) return func.GetPayload().W0.pThunk;
    if (func.GetFlags() == Value::kObject && func.GetObject())
        return static_cast<const Object*>(func.GetObject())->GetNativeBody(self);
    return nullptr;
}

// After a full look-up of a constant name found func for object as a dynamic value of holder:
// remembers it when holder is object's class prototype, the first place the look-up searches after
// object itself (so object's fixed and own dynamic look-ups and the prototype's fixed one missed).
void RememberPrototypeCallee(VMAbcFile& file, uint32_t index, Object& object, const Object& holder,
                             const Value& func)
{
    const VMAbcFile::ConstantName* name = file.GetConstantName(index);
    const void* callee = CalleeIdentity(func);
    if (!name || !name->Public || !IsNamedByString(name->Mn.GetName()) || !callee) return;
    Traits& traits = object.GetTraits();
    if (!RemembersPrototypeCalls(traits)) return;
    Class* const c = traits.PeekConstructor();
    if (!c || &c->GetPrototype() != &holder) return;
    Object& prototype = c->GetPrototype();
    Traits& prototypeTraits = prototype.GetTraits();
    // A prototype whose own look-up has hooks beyond its table is asked every time; array-likes
    // (Array's prototype is an array, the vector classes' prototypes are vectors) answer names that
    // start with a digit from their elements, so those are never remembered.
    if (!RemembersPrototypeCalls(prototypeTraits) || prototypeTraits.IsClassTraits() ||
        prototypeTraits.GetBuiltinKind() == Traits::Kind_Dictionary)
        return;
    const ASStringNode* const node = name->Mn.GetName().GetStringNode();
    if (prototypeTraits.GetBuiltinKind() != Traits::Kind_Object && StartsWithDigit(node)) return;
    DynAttrHash& table = prototype.GetDynamicTable();
    const int64_t entry = table.FindEntry(node);
    if (entry < 0) return;
    const Value& held = table.GetValue(uint64_t(entry));
    if (CalleeIdentity(held) != callee) return;
    name->Call = {&traits,         &table,
                  uint64_t(entry), SlotContainer::GetEpoch(),
                  callee,          NativeBodyOf(func, Value::ConstructObject(&object))};
}

// After a full look-up of a constant name found a fixed method of object's traits: remembers a
// native one, the same for every object of those traits while no slot table changes.
void RememberFixedCallee(VMAbcFile& file, uint32_t index, Object& object, const Value& func)
{
    if (func.GetFlags() != Value::kThunk || !RemembersPrototypeCalls(object.GetTraits())) return;
    const VMAbcFile::ConstantName* name = file.GetConstantName(index);
    if (!name) return;
    name->Fixed = {&object.GetTraits(), SlotContainer::GetEpoch(), func.GetPayload().W0.pThunk};
}

// A native body called with the receiver and the arguments where they lie on the operand stack:
// they stay below the top while it runs (script code it calls pushes above them), the result
// replaces the receiver, and the arguments are released afterwards.
void CallNativeInPlace(VM& vm, const ThunkInfo& thunk, unsigned argc, PropertyCall form)
{
    PagedValueStack& stack = vm.GetOperandStack();
    Value* const slot = stack.GetTop() - argc;
    Value self = Value::Take(*slot);
    if (form == PropertyCall::Lex) self.Assign(Value::GetUndefined());
    vm.CallThunk(thunk, self, *slot, argc, slot + 1);
    for (unsigned i = argc; i > 0; --i)
        slot[i].~Value();
    if (form == PropertyCall::Discard)
    {
        slot->~Value();
        stack.SetTop(slot - 1);
        return;
    }
    stack.SetTop(slot);
}

void CallProperty(VM& vm, CallFrame& frame, const uint64_t* operands, PropertyCall form)
{
    const unsigned argc = unsigned(OperandU32(operands[1]));
    // A constant name whose callee an earlier call remembered: no multiname is built and no
    // look-up walks the traits.
    const VMAbcFile::ConstantName* known = frame.GetFile()->PeekConstantName(uint32_t(operands[0]));
    if (known && (known->Call.pTraits || known->Fixed.pTraits))
        if (Object* object = PlainObject(*(vm.GetOperandStack().GetTop() - argc));
            object && !Detail::IsTagged(object))
        {
            if (const ThunkInfo* native = RememberedNativeBody(*known, *object))
            {
                CallNativeInPlace(vm, *native, argc, form);
                return;
            }
        }
    CallArgs args(vm, argc);
    if (vm.IsException()) return;
    if (known && known->Call.pTraits)
        if (Object* object = PlainObject(*vm.GetOperandStack().GetTop()); object && !Detail::IsTagged(object))
            if (const Value* held = RememberedPrototypeEntry(*known, *object))
            {
                Value func(*held);
                PagedValueStack& stack = vm.GetOperandStack();
                Value& slot = *stack.GetTop();
                Value receiver = Value::Take(slot);
                if (form == PropertyCall::Discard) stack.SetTop(&slot - 1);
                if (form == PropertyCall::Lex) receiver.Assign(Value::GetUndefined());
                Value ignored;
                (void)vm.ExecuteValue(func, receiver, form == PropertyCall::Discard ? ignored : slot,
                                      args.GetCount(), args.GetArgs(), true);
                return;
            }
    Multiname mn;
    if (!ReadOperandMultiname(vm, frame, operands[0], mn)) return;
    PagedValueStack& stack = vm.GetOperandStack();
    Value& slot = *stack.GetTop();
    Value receiver = Value::Take(slot);
    if (form == PropertyCall::Discard) stack.SetTop(&slot - 1);
    if (!vm.CheckObject(receiver)) return;
    // A proxy answers calls of names its class does not declare itself.
    if (Object* object = NonNullObject(receiver);
        object && object->GetTraits().GetBuiltinKind() == Traits::Kind_Proxy &&
        !object->GetTraits().IsClassTraits())
    {
        Value ignored;
        (void)object->ExecuteProperty(mn, form == PropertyCall::Discard ? ignored : slot, args.GetCount(),
                                      args.GetArgs());
        return;
    }
    Value func;
    const Object* holder = nullptr;
    bool fixedMethod = false;
    if (!FindCallee(vm, receiver, mn, func, &holder, &fixedMethod)) return;
    if (Object* object = PlainObject(receiver); object && !Detail::IsTagged(object))
    {
        // Found in a prototype (a dynamic value of another object) by a name without run-time parts.
        if (holder && holder != object)
            RememberPrototypeCallee(*frame.GetFile(), uint32_t(operands[0]), *object, *holder, func);
        else if (fixedMethod)
            RememberFixedCallee(*frame.GetFile(), uint32_t(operands[0]), *object, func);
    }
    if (form == PropertyCall::Lex) receiver.Assign(Value::GetUndefined());
    if (form == PropertyCall::Discard)
    {
        Value ignored;
        (void)vm.ExecuteValue(func, receiver, ignored, args.GetCount(), args.GetArgs(), true);
        return;
    }
    (void)vm.ExecuteValue(func, receiver, slot, args.GetCount(), args.GetArgs(), true);
}

void CallSuper(VM& vm, CallFrame& frame, const uint64_t* operands, bool discard)
{
    CallArgs args(vm, OperandU32(operands[1]));
    if (vm.IsException()) return;
    Multiname mn;
    if (!ReadOperandMultiname(vm, frame, operands[0], mn)) return;
    PagedValueStack& stack = vm.GetOperandStack();
    Value& slot = *stack.GetTop();
    Value receiver = Value::Take(slot);
    if (discard) stack.SetTop(&slot - 1);
    if (!vm.CheckObject(receiver)) return;
    Value func;
    if (!vm.GetSuperProperty(frame.GetOriginationTraits(), receiver, mn, func, true))
    {
        if (!vm.IsException()) vm.ThrowReferenceError(FormatErrorText(1070, vm));
        return;
    }
    if (vm.IsException()) return;
    Value ignored;
    (void)vm.ExecuteValue(func, receiver, discard ? ignored : slot, args.GetCount(), args.GetArgs(), true);
}

} // namespace

void VM::Exec_callproperty(CallFrame& frame, const uint64_t* operands)
{
    CallProperty(*this, frame, operands, PropertyCall::Keep);
}

void VM::Exec_callproplex(CallFrame& frame, const uint64_t* operands)
{
    CallProperty(*this, frame, operands, PropertyCall::Lex);
}

void VM::Exec_callpropvoid(CallFrame& frame, const uint64_t* operands)
{
    CallProperty(*this, frame, operands, PropertyCall::Discard);
}

void VM::Exec_callsuper(CallFrame& frame, const uint64_t* operands)
{
    CallSuper(*this, frame, operands, false);
}

void VM::Exec_callsupervoid(CallFrame& frame, const uint64_t* operands)
{
    CallSuper(*this, frame, operands, true);
}

void VM::Exec_callsuper_vt(CallFrame& frame, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[1]));
    if (IsException()) return;
    uint32_t index = 0;
    Traits* base = SuperVTableEntry(*this, frame, args, operands[0], index);
    if (!base) return;
    CallVTableEntry(index, *base, args, OperandU32(operands[2]));
}

namespace
{

// Calls the getter func with the receiver as this, then the function it gave with the arguments;
// the result replaces the receiver.
void CallGetterResult(VM& vm, CallArgs& args, const Value& getter)
{
    Value& slot = args.GetReceiver();
    Value func;
    if (!vm.ExecuteValue(getter, slot, func, 0, nullptr)) return;
    Value receiver = Value::Take(slot);
    (void)vm.ExecuteValue(func, receiver, slot, args.GetCount(), args.GetArgs(), true);
}

} // namespace

void VM::Exec_callgetter_vt(CallFrame&, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[1]));
    if (IsException()) return;
    const Value& receiver = args.GetReceiver();
    if (!CheckObject(receiver)) return;
    Traits& traits = receiver.IsObject() ? static_cast<Object*>(receiver.GetObject())->GetTraits()
                                         : GetInstanceTraitsOfValue(receiver);
    const uint32_t index = OperandU32(operands[0]);
    if (!CheckVTableIndex(*this, traits, index)) return;
    CallGetterResult(*this, args, MakeVTableFunction(traits, index));
}

void VM::Exec_callsupergetter_vt(CallFrame& frame, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[1]));
    if (IsException()) return;
    uint32_t index = 0;
    Traits* base = SuperVTableEntry(*this, frame, args, operands[0], index);
    if (!base) return;
    CallGetterResult(*this, args, MakeVTableFunction(*base, index));
}

// ---- construction

void VM::Exec_construct(CallFrame&, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[0]));
    if (IsException()) return;
    Value& slot = args.GetReceiver();
    if (!CheckObject(slot)) return;
    switch (slot.GetKind())
    {
    case Value::kObject:
        // Plain objects construct nothing and leave undefined.
        ConstructInto(*static_cast<Object*>(slot.GetObject()), slot, args, false);
        return;
    case Value::kThunkClosure:
        ThrowReferenceError(FormatErrorText(1065, *this));
        return;
    case Value::kVTableIndClosure:
        ThrowTypeError(FormatErrorText(1064, *this));
        return;
    default:
        ThrowTypeError(FormatErrorText(1115, *this));
        return;
    }
}

void VM::Exec_construct_flag(CallFrame&, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[0]));
    if (IsException()) return;
    Value& slot = args.GetReceiver();
    if (!CheckObject(slot)) return;
    // The tracer emits this for class objects only; anything else is refused rather than trusted.
    if (!slot.IsObject())
    {
        ThrowTypeError(FormatErrorText(1115, *this));
        return;
    }
    ConstructInto(*static_cast<Object*>(slot.GetObject()), slot, args, true);
}

void VM::Exec_constructprop(CallFrame& frame, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[1]));
    if (IsException()) return;
    Multiname mn;
    if (!ReadOperandMultiname(*this, frame, operands[0], mn)) return;
    Value& slot = *OperandStack.GetTop();
    if (!CheckObject(slot)) return;
    if (slot.GetKind() == Value::kVTableInd || slot.GetKind() == Value::kVTableIndClosure)
    {
        ThrowTypeError(FormatErrorText(1064, *this));
        return;
    }
    PropRef ref;
    FindValueProperty(ref, *this, slot, mn, FindGet);
    if (IsException()) return;
    if (!ref.IsFound())
    {
        ThrowReferenceError(FormatErrorText(1069, *this));
        return;
    }
    // A getter of a global object is not run to find something to construct.
    if (slot.IsObject() &&
        static_cast<Object*>(slot.GetObject())->GetTraits().GetBuiltinKind() == InstanceTraits::Kind_Global)
        if (SlotInfo* info = ref.GetSlotInfo())
        {
            const SlotInfo::BindingKind kind = info->GetBindingType();
            if (kind == SlotInfo::BT_Get || kind == SlotInfo::BT_GetSet)
            {
                ThrowTypeError(FormatErrorText(1034, *this));
                return;
            }
        }
    Value target;
    if (!ref.GetSlotValue(target, *this)) return;
    if (target.IsUndefined() || target.IsNull())
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }
    if (target.GetKind() == Value::kVTableIndClosure)
    {
        ThrowTypeError(FormatErrorText(1064, *this));
        return;
    }
    if (!target.IsObject())
    {
        ThrowReferenceError(FormatErrorText(1065, *this));
        return;
    }
    ConstructInto(*static_cast<Object*>(target.GetObject()), slot, args, false);
}

void VM::Exec_constructsuper(CallFrame& frame, const uint64_t* operands)
{
    CallArgs args(*this, OperandU32(operands[0]));
    if (IsException()) return;
    Value receiver;
    if (!PopReceiver(*this, args, receiver)) return;
    Traits* origin = frame.GetOriginationTraits();
    Traits* base = origin ? origin->GetParent() : nullptr;
    if (!base || !base->IsInstanceTraits() || !receiver.IsObject()) return;
    static_cast<InstanceTraits*>(base)->RunConstructor(*static_cast<Object*>(receiver.GetObject()),
                                                       args.GetCount(), args.GetArgs());
}

// ---- type profiles

void VM::Exec_profiletype(CallFrame& frame, const uint64_t* operands)
{
    constexpr unsigned MaxEntries = 6;
    auto* head = OperandPointer<TypeProfileEntry>(operands[0]);
    const uint32_t r = OperandU32(operands[1]);
    MethodBodyInfo* body = frame.pBody;
    if (!head || r >= body->LocalCount) return;
    Traits* t = &GetInstanceTraitsOfValue(RegisterFile.GetRegisters()[r]);
    TypeProfileEntry* used = nullptr;
    TypeProfileEntry* last = nullptr;
    unsigned seen = 0;
    for (TypeProfileEntry* e = head; e && seen < MaxEntries; e = e->pNext, ++seen)
    {
        if (!e->pTraits) e->pTraits = t;
        if (e->pTraits == t)
        {
            used = e;
            break;
        }
        last = e;
    }
    if (!used && seen < MaxEntries)
    {
        used = frame.GetFile()->NewProfileEntry();
        if (!used) return;
        used->pTraits = t;
        last->pNext = used;
    }
    if (!used || used->Count == UINT32_MAX) return;
    // The second hit asks for a translation that can use the profile.
    if (++used->Count == 2) body->NeedsTracing = 1;
}

} // namespace Lodestone::Fx::AS3

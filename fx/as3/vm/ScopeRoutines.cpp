// The routines of the scope-stack instructions, of the unqualified name look-ups and of the default
// XML namespace.
//
// An unqualified name is searched in three steps: the frame's scope stack from its top down, then
// its stored chain from the innermost entry out, then the script globals, narrowed by the class the
// name denotes (so that a class's defining script is the one asked and runs its initialiser).
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RoutineOperands.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

void PushCopy(PagedValueStack& stack, const Value& v)
{
    Value* top = stack.GetTop() + 1;
    new (top) Value(v);
    stack.SetTop(top);
}

// The null object, the null String and "*" ask for no particular class.
bool NamesAnyClass(const Value& name)
{
    if (name.IsNull()) return true;
    if (!name.IsString()) return false;
    const ASStringNode* node = name.GetStringNode();
    return node->ByteSize == 1 && node->pText[0] == '*';
}

// A class of the file's own table whose name and namespace match mn.
ClassTraits* FindFileClass(VMAbcFile& file, const Multiname& mn)
{
    if (!IsNamedByString(mn.GetName())) return nullptr;
    const ASStringNode* name = mn.GetName().GetStringNode();
    for (uint64_t i = 0; i < file.GetClassCount(); ++i)
    {
        ClassTraits& ct = file.GetClass(i);
        if (!(ct.GetFlags() & Traits::Flag_AbcDefined)) continue;
        auto& script = static_cast<ClassTraits::UserDefined&>(ct);
        if (script.GetClassName().GetNode() == name && mn.ContainsNamespace(script.GetClassNamespace()))
            return &ct;
    }
    return nullptr;
}

ClassTraits* ClassHint(VMAbcFile& file, const Multiname& mn)
{
    // The machine keeps no hint class of its own for these: every global is asked.
    if (NamesAnyClass(mn.GetName())) return nullptr;
    if (ClassTraits* ct = file.GetAppDomain().GetClassTraits(mn)) return ct;
    return FindFileClass(file, mn);
}

// The three-step search; ref stays not found when no scope has the name.
void FindInScopes(VM& vm, CallFrame& frame, const Multiname& mn, PropRef& ref)
{
    PagedValueStack& scopes = vm.GetScopeStack();
    const Value* first = scopes.GetAreaStart();
    const uint64_t count = uint64_t(scopes.GetTop() + 1 - first);
    if (frame.GetSavedScopeSize() == 0 && count > 0)
    {
        // Without an outer scope the first entry is the frame's global scope, whatever value was
        // pushed there: it is searched as a global is, prototypes included.
        FindInScopeValues(ref, vm, first + 1, count - 1, mn);
        if (ref.IsFound() || vm.IsException()) return;
        Value global(first[0]);
        global.SetWithScope(true);
        FindInScopeValues(ref, vm, &global, 1, mn);
        if (ref.IsFound() || vm.IsException()) return;
    }
    else
    {
        FindInScopeValues(ref, vm, first, count, mn);
        if (ref.IsFound() || vm.IsException()) return;
        FindInScopeValues(ref, vm, frame.GetSavedScope(), frame.GetSavedScopeSize(), mn);
        if (ref.IsFound() || vm.IsException()) return;
    }
    ClassTraits* hint = ClassHint(*frame.GetFile(), mn);
    if (vm.IsException()) return;
    ArrayLH<Object*>& globals = vm.GetGlobalObjectList();
    FindScriptProperty(ref, vm, globals.GetSize() ? &globals[0] : nullptr, globals.GetSize(), mn, hint);
}

// findproperty and findpropstrict: the holder of the name, or (not strict) the frame's global.
void FindHolder(VM& vm, CallFrame& frame, uint64_t word, bool strict)
{
    Multiname mn;
    if (!ReadOperandMultiname(vm, frame, word, mn)) return;
    PropRef ref;
    FindInScopes(vm, frame, mn, ref);
    if (vm.IsException()) return;
    PagedValueStack& stack = vm.GetOperandStack();
    if (ref.IsFound())
    {
        PushCopy(stack, ref.GetHolder());
        stack.GetTop()->SetWithScope(false);
        return;
    }
    if (strict)
    {
        vm.ThrowReferenceError(FormatErrorText(1065, vm));
        return;
    }
    PushCopy(stack, Value::ConstructObject(frame.GetGlobalObject()));
}

// pushscope and pushwith: the value moves as it stands onto the scope stack.
void MoveToScope(VM& vm, bool with)
{
    PagedValueStack& stack = vm.GetOperandStack();
    Value* top = stack.GetTop();
    if (!vm.CheckObject(*top))
    {
        stack.PopBack(1);
        return;
    }
    PagedValueStack& scopes = vm.GetScopeStack();
    Value* entry = scopes.GetTop() + 1;
    std::memcpy(static_cast<void*>(entry), top, sizeof(Value));
    stack.SetTop(top - 1);
    if (with) entry->SetWithScope(true);
    scopes.SetTop(entry);
}

} // namespace

void VM::Exec_pushscope(CallFrame&, const uint64_t*)
{
    MoveToScope(*this, false);
}

void VM::Exec_pushwith(CallFrame&, const uint64_t*)
{
    MoveToScope(*this, true);
}

void VM::Exec_getglobalscope(CallFrame&, const uint64_t*)
{
    Object* global = CallFrames.GetSize() ? CallFrames.Back().GetGlobalObject() : nullptr;
    PushCopy(OperandStack, Value::ConstructObject(global));
}

void VM::Exec_getstoredscope(CallFrame& frame, const uint64_t* operands)
{
    const uint32_t index = OperandU32(operands[0]);
    if (index >= frame.GetSavedScopeSize())
    {
        ThrowReferenceError(FormatErrorText(2006, *this));
        return;
    }
    PushCopy(OperandStack, frame.GetSavedScope()[index]);
}

void VM::Exec_findproperty(CallFrame& frame, const uint64_t* operands)
{
    FindHolder(*this, frame, operands[0], false);
}

void VM::Exec_findpropstrict(CallFrame& frame, const uint64_t* operands)
{
    FindHolder(*this, frame, operands[0], true);
}

void VM::Exec_getlex(CallFrame& frame, const uint64_t* operands)
{
    const AbcMultiname* record = ReadOperandRecord(*this, frame, operands[0]);
    if (!record) return;
    if ((record->Kind & (Multiname::Flag_RTNamespace | Multiname::Flag_NamespaceSet |
                         Multiname::Flag_RTName)) == Multiname::Flag_RTNamespace)
    {
        ThrowTypeError(FormatErrorText(1078, *this));
        return;
    }
    const Multiname mn = Multiname::FromAbc(*frame.GetFile(), *record);
    PropRef ref;
    FindInScopes(*this, frame, mn, ref);
    if (IsException()) return;
    if (!ref.IsFound())
    {
        ThrowReferenceError(FormatErrorText(1065, *this));
        return;
    }
    Value result;
    const Value& holder = ref.GetHolder();
    // A read that answers nothing without raising still pushes (undefined): the stack keeps its shape.
    if (holder.IsObject() && holder.GetObject())
        (void)static_cast<Object*>(holder.GetObject())->GetProperty(mn, result);
    else if (ref.GetTag() == PropRef::Tag_Slot && !ref.GetSlotInfo())
    {
        // A primitive scope value that has the name through its class prototype.
        PropRef direct;
        FindValueProperty(direct, *this, holder, mn, FindGet);
        if (direct.IsFound()) (void)direct.GetSlotValue(result, *this);
    }
    else
        (void)ref.GetSlotValue(result, *this);
    if (IsException()) return;
    PushMoved(OperandStack, result);
}

namespace
{

void SetDefaultNamespaceURI(VM& vm, const ASString& uri)
{
    SPtr<Namespace> ns = Namespace::Make(vm, NS_Public, uri, Value::GetUndefined());
    if (!ns)
    {
        vm.ThrowError(FormatErrorText(1000, vm));
        return;
    }
    vm.SetDefaultXMLNamespace(ns.GetPtr());
}

} // namespace

void VM::Exec_dxns(CallFrame& frame, const uint64_t* operands)
{
    VMAbcFile& file = *frame.GetFile();
    const uint32_t index = OperandU32(operands[0]);
    if (index >= file.GetAbcFile().ConstPool.Strings.GetSize())
    {
        ThrowVerifyError(FormatErrorText(1032, *this));
        return;
    }
    SetDefaultNamespaceURI(*this, file.GetInternedString(index));
}

void VM::Exec_dxnslate(CallFrame&, const uint64_t*)
{
    Value v;
    PopInto(OperandStack, v);
    if (v.GetKind() == Value::kNamespace)
    {
        SetDefaultXMLNamespace(v.GetNamespace());
        return;
    }
    ASString uri = GetStringManager().CreateEmptyString();
    if (!v.ToString(uri) || uri.GetSize() == 0) return;
    SetDefaultNamespaceURI(*this, uri);
}

} // namespace Lodestone::Fx::AS3

// The routines of the instructions that create objects: literals, arrays, activation and catch
// scopes, closures, classes and applied parametrised classes.
//
// Each leaves one new Value where its operands were. One that raises pushes nothing; what is left of
// its operands goes when the handler empties the operand area or the frame ends.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RoutineOperands.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"
#include "kernel/Array.h"
#include "kernel/MemoryHeap.h"

#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// The literal's own growth rule: 8 buckets at first, then twice the count plus 2, so a literal's
// table is sized by what it holds rather than by the bucket count.
bool StoreLiteralPair(Object& object, ASStringNode* name, const Value& value, MemoryHeap* heap)
{
    DynAttrHash*& table = object.GetDynamicTableSlot();
    if (table->IsEmptyShared())
    {
        if (!DynAttrHash::Resize(table, 8, heap)) return false;
    }
    else if (table->GetCount() >= table->GetEntryCapacity() && table->FindEntry(name) < 0)
    {
        if (!DynAttrHash::Resize(table, table->GetCount() * 2 + 2, heap)) return false;
    }
    return DynAttrHash::SetWithGrow(table, name, 0, value, heap);
}

// The class object a native or script class traits stands for, made on first use. A script class
// made here captures the frame's stored chain and its scope stack, as a closure would.
Class* ClassObjectOf(VM& vm, CallFrame& frame, ClassTraits& ct)
{
    if (!ct.HasInstanceTraits()) return nullptr;
    if (Class* made = ct.GetInstanceTraits().PeekConstructor()) return made;
    if (!(ct.GetFlags() & Traits::Flag_AbcDefined)) return ct.GetClass();

    PagedValueStack& scopes = vm.GetScopeStack();
    const Value* first = scopes.GetAreaStart();
    const uint64_t stackCount = uint64_t(scopes.GetTop() + 1 - first);
    const uint64_t storedCount = frame.GetSavedScopeSize();
    ValueArray chain(uint64_t(0));
    if (!chain.SetCapacity(nullptr, storedCount + stackCount) ||
        !chain.ResizeDestroying(storedCount + stackCount))
    {
        vm.ThrowError(FormatErrorText(1000, vm));
        return nullptr;
    }
    for (uint64_t i = 0; i < storedCount; ++i)
        chain[i].Assign(frame.GetSavedScope()[i]);
    for (uint64_t i = 0; i < stackCount; ++i)
        chain[storedCount + i].Assign(first[i]);
    auto& script = static_cast<ClassTraits::UserDefined&>(ct);
    if (!script.MakeClass(frame.GetGlobalObject(), chain.GetSize() ? &chain[0] : nullptr, chain.GetSize()))
        return nullptr;
    return ct.GetInstanceTraits().PeekConstructor();
}

} // namespace

void VM::Exec_newobject(CallFrame&, const uint64_t* operands)
{
    const uint32_t pairs = OperandU32(operands[0]);
    SPtr<Object> object = MakeObject();
    MemoryHeap* heap = object ? Memory::GetAllocHeap(object.GetPtr()) : nullptr;
    // Pairs are read where they lie, last first, and released once stored; a conversion that runs
    // script code finds the stack top above the pairs still unread.
    Value* top = OperandStack.GetTop();
    for (uint32_t i = 0; i < pairs; ++i, top -= 2)
    {
        const Value& value = top[0];
        const Value& name = top[-1];
        if (object)
        {
            bool stored;
            if (IsNamedByString(name))
                stored = StoreLiteralPair(*object, name.GetStringNode(), value, heap);
            else
            {
                // Compilers place String names here; any other kind is given its String form.
                ASString text = GetStringManager().CreateEmptyString();
                stored = name.ToString(text) && StoreLiteralPair(*object, text.GetNode(), value, heap);
            }
            if (!stored) object = nullptr;
        }
        top[0].~Value();
        top[-1].~Value();
        OperandStack.SetTop(top - 2);
    }
    if (IsException()) return;
    if (!object)
    {
        ThrowError(FormatErrorText(1000, *this));
        return;
    }
    ++top;
    new (top) Value();
    top->PickObject(object.Detach());
    OperandStack.SetTop(top);
}

void VM::Exec_newarray(CallFrame&, const uint64_t* operands)
{
    const uint32_t count = OperandU32(operands[0]);
    Value* top = OperandStack.GetTop();
    Value* first = top + 1 - count;
    Value array;
    bool ok = MakeArray(array);
    SparseArray* storage = ok ? GetArrayStorage(*static_cast<Object*>(array.GetObject())) : nullptr;
    if (storage)
    {
        // The elements move off the stack into the new array: no count changes.
        ok = storage->AppendFromStack(&top, count);
        if (ok) OperandStack.SetTop(top);
    }
    else
        for (uint32_t i = 0; ok && i < count; ++i)
            ok = PushToArray(*static_cast<Object*>(array.GetObject()), first[i]);
    if (!storage || !ok) OperandStack.PopBack(count);
    if (IsException()) return;
    if (!ok)
    {
        ThrowError(FormatErrorText(1000, *this));
        return;
    }
    PushMoved(OperandStack, array);
}

namespace
{

void PushNewInstance(VM& vm, uint64_t traitsWord)
{
    auto* traits = reinterpret_cast<InstanceTraits*>(uintptr_t(traitsWord));
    Value made;
    traits->MakeObject(made);
    if (!made.IsObject() || !made.GetObject())
    {
        vm.ThrowError(FormatErrorText(1000, vm));
        return;
    }
    PushMoved(vm.GetOperandStack(), made);
}

} // namespace

void VM::Exec_newactivation(CallFrame&, const uint64_t* operands)
{
    PushNewInstance(*this, operands[0]);
}

void VM::Exec_newcatch(CallFrame&, const uint64_t* operands)
{
    PushNewInstance(*this, operands[0]);
}

void VM::Exec_newfunction(CallFrame& frame, const uint64_t* operands)
{
    VMAbcFile& file = *frame.GetFile();
    const uint32_t method = OperandU32(operands[0]);
    if (method >= file.GetAbcFile().MethodInfos.GetSize())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return;
    }
    const Value* scopes = ScopeStack.GetAreaStart();
    Value function;
    MakeScriptFunction(function, file, method, frame.GetSavedScope(), frame.GetSavedScopeSize(), scopes,
                       uint64_t(ScopeStack.GetTop() + 1 - scopes));
    if (IsException()) return;
    if (!function.IsObject() || !function.GetObject())
    {
        ThrowError(FormatErrorText(1000, *this));
        return;
    }
    PushMoved(OperandStack, function);
}

void VM::Exec_newclass(CallFrame& frame, const uint64_t* operands)
{
    VMAbcFile& file = *frame.GetFile();
    const AbcFile& abc = file.GetAbcFile();
    const uint32_t index = OperandU32(operands[0]);
    if (index >= abc.InstanceInfos.GetSize())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return;
    }
    AbcFileReader reader = abc.GetReader(abc.InstanceInfos[index]);
    AbcInstanceInfo info;
    if (!reader.ReadInstanceInfoHead(&info) || info.Name == 0 ||
        info.Name >= abc.ConstPool.Multinames.GetSize())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return;
    }

    Value& base = *OperandStack.GetTop();
    if (base.IsUndefined() || base.IsNull())
    {
        if (info.SuperName != 0)
        {
            ThrowTypeError(FormatErrorText(1009, *this));
            return;
        }
    }
    else if (!base.IsObject() || !static_cast<Object*>(base.GetObject())->GetTraits().IsClassTraits())
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }

    Multiname mn = Multiname::FromAbc(file, file.GetMultiname(info.Name));
    const Namespace* ns = mn.GetNamespace();
    Class* made = nullptr;
    if (ns && Namespace::IsExtensionNamespace(*ns))
    {
        mn.StripAttributePrefix();
        if (ClassTraits* ct = ResolveClassByMultiname(file.GetAppDomain(), mn)) made = ct->GetClass();
        if (!made)
        {
            if (!IsException()) ThrowReferenceError(FormatErrorText(1069, *this));
            return;
        }
    }
    else
    {
        ClassTraits* ct = GetClassTraitsByAbcIndex(file, info.Name);
        if (!ct)
        {
            if (!IsException()) ThrowVerifyError(FormatErrorText(1014, *this));
            return;
        }
        made = ClassObjectOf(*this, frame, *ct);
        if (!made)
        {
            if (!IsException()) ThrowError(FormatErrorText(1000, *this));
            return;
        }
    }
    // The class initialiser may have run script code: the operand stack is where it was.
    OperandStack.GetTop()->SetObject(made);
}

void VM::Exec_applytype(CallFrame&, const uint64_t* operands)
{
    const uint32_t argc = OperandU32(operands[0]);
    Value* args = OperandStack.GetTop() + 1 - argc;
    Value& factory = args[-1];
    Value applied;
    if (CheckObject(factory))
    {
        auto* object = factory.IsObject() ? static_cast<Object*>(factory.GetObject()) : nullptr;
        ClassTraits* generic = GetClassTraits(Core_Vector);
        if (object && generic && object->GetTraits().IsClassTraits() &&
            &static_cast<Class*>(object)->GetClassTraits() == generic)
            static_cast<class_::Vector*>(object)->ApplyTypeArgs(applied, argc, args);
        else
            ThrowTypeError(FormatErrorText(1127, *this));
    }
    OperandStack.PopBack(argc);
    if (IsException()) return;
    OperandStack.GetTop()->Swap(applied);
}

} // namespace Lodestone::Fx::AS3

// Small services of the machine: the shared body of unimplemented native methods, default values
// of types, and slot words read back as values.
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/StringBuffer.h"

#include <cmath>

namespace Lodestone::Fx::AS3
{

namespace
{

bool InTable(const ThunkInfo* table, unsigned count, const ThunkInfo* ti)
{
    return table && ti >= table && ti < table + count;
}

// The instance traits whose class descriptor lists ti, searched from the receiver's class upwards.
const InstanceTraits* FindThunkOwner(const ThunkInfo& ti, const Value& self)
{
    if (!self.IsObject() || !self.GetObject()) return nullptr;
    Traits* t = &static_cast<Object*>(self.GetObject())->GetTraits();
    for (; t; t = t->GetParent())
    {
        const bool statics = t->IsClassTraits();
        if (statics && !static_cast<ClassTraits*>(t)->HasInstanceTraits()) continue;
        const InstanceTraits& it = statics ? static_cast<ClassTraits*>(t)->GetInstanceTraits()
                                           : static_cast<const InstanceTraits&>(*t);
        const ClassInfo* info = it.GetClassInfo();
        if (!info || !info->Type) continue;
        if (statics ? InTable(info->ClassMethods, info->Type->ClassMethodCount, &ti)
                    : InTable(info->InstanceMethods, info->Type->InstanceMethodCount, &ti))
            return &it;
    }
    return nullptr;
}

} // namespace

void NotImplementedThunk(const ThunkInfo& ti, VM& vm, const Value& self, Value&, unsigned, const Value*)
{
    StringBuffer text("The method ");
    if (const InstanceTraits* owner = FindThunkOwner(ti, self))
    {
        text.AppendString(owner->GetQualifiedName(false).ToCStr());
        text.AppendString("::");
    }
    if (ti.Name)
    {
        text.AppendString(ti.Name);
        text.AppendString("()");
    }
    text.AppendString(" is not implemented\n");
    vm.Output(2, text.ToCStr(), text.GetSize());
}

void VM::GetDefaultValue(Value& result, const ClassTraits& type) const
{
    switch (type.GetBuiltinKind())
    {
    case Traits::Kind_Boolean:
        result.SetBool(false);
        return;
    case Traits::Kind_int:
        result.SetInt(0);
        return;
    case Traits::Kind_uint:
        result.SetUInt32(0);
        return;
    case Traits::Kind_Number:
        result.SetNumber(std::nan(""));
        return;
    default:
        break;
    }
    if (&type == &GetClassTraitsClass())
        result.Assign(Value::GetUndefined());
    else
        result.SetNull();
}

void VM::GetDefaultValueOfAbcType(Value& result, VMAbcFile& file, const AbcMultiname& record)
{
    ClassTraits* type = nullptr;
    if (record.Index > 0 || record.Name != 0 || record.Kind != 0)
        type = GetClassTraitsForAbcType(file, record);
    if (type)
        GetDefaultValue(result, *type);
    else
        result.Assign(Value::GetUndefined());
}

void Value::FromTaggedHandle(Value& result, uintptr_t handle)
{
    auto* p = reinterpret_cast<GcObject*>(handle & ~uintptr_t(3));
    if (!p)
        result.SetNull();
    else if (handle & 2)
        result.SetNamespace(static_cast<Namespace*>(p));
    else
        result.SetObject(p);
}

} // namespace Lodestone::Fx::AS3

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

// Turns missing native methods into log text and supplies the values that typed storage starts
// with. The two reporting functions build one line and hand it to the machine's Output; neither
// raises an exception nor writes a result, so the calling script carries on. Default values go by
// resolved type: the record form resolves its type first, then defers to the type form.
void NotImplementedThunk(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // The entry's own namespace names it (an interface's entries carry the interface's name); a
    // public entry is named alone.
    StringBuffer text("The method ");
    if (ti.NamespaceName && *ti.NamespaceName)
    {
        text.AppendString(ti.NamespaceName);
        text.AppendString("::");
    }
    text.AppendString(ti.Name ? ti.Name : "");
    text.AppendString("()");
    text.AppendString(" is not implemented\n");
    vm.Output(2, text.ToCStr(), text.GetSize());
}

// Prefix and class name are joined with no separator, so the prefix must bring its own. A getter x
// of class B with prefix "a." reads "a.B::xGet()".
void ReportNotImplemented(VM& vm, const char* prefix, const char* className, const ThunkInfo& ti)
{
    StringBuffer text("The method ");
    text.AppendString(prefix ? prefix : "");
    text.AppendString(className ? className : "");
    text.AppendString("::");
    text.AppendString(ti.Name ? ti.Name : "");
    if (ti.GetAccessor() == ThunkInfo::Accessor_Getter)
        text.AppendString("Get");
    else if (ti.GetAccessor() == ThunkInfo::Accessor_Setter)
        text.AppendString("Set");
    text.AppendString("() is not implemented\n");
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
    // Matched by identity, not by kind; every type left over defaults to null.
    if (&type == &GetClassTraitsClass())
        result.Assign(Value::GetUndefined());
    else
        result.SetNull();
}

void VM::GetDefaultValueOfAbcType(Value& result, VMAbcFile& file, const AbcMultiname& record)
{
    ClassTraits* type = nullptr;
    // An all-zero record names no type, so the look-up is skipped and the result is undefined.
    if (record.Index > 0 || record.Name != 0 || record.Kind != 0)
        type = GetClassTraitsForAbcType(file, record);
    if (type)
        GetDefaultValue(result, *type);
    else
        result.Assign(Value::GetUndefined());
}

// The low two bits are tags, so objects must be at least 4-byte aligned. Bit 1 selects a Namespace
// and bit 0 is ignored: 0x1002 gives the Namespace at 0x1000, 0x1001 the object there.
void Value::FromTaggedHandle(Value& result, uintptr_t handle)
{
    auto* p = reinterpret_cast<GcObject*>(handle & ~uintptr_t(3));
    // Tested after masking, so a handle of just tag bits, such as 2, is null too.
    if (!p)
        result.SetNull();
    else if (handle & 2)
        result.SetNamespace(static_cast<Namespace*>(p));
    else
        result.SetObject(p);
}

} // namespace Lodestone::Fx::AS3

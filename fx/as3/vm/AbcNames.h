#pragma once
// Names and classes named by the constant pool of a loaded ABC file.
//
// The file type gives its interned pool entries and its domain:
//   ASString GetInternedString(uint32_t index);
//   Namespace& GetInternedNamespace(uint32_t index);        (0: the public namespace)
//   NamespaceSet& GetInternedNamespaceSet(uint32_t index);
//   const AbcMultiname& GetMultiname(uint32_t index);
//   VMAppDomain& GetAppDomain();
//
// Threading: the movie's script thread. Errors: a class that is not found gives null; callers raise.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VM.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace Detail
{
// Constant-pool entry 0: any name in any namespace.
inline bool IsAnyAbcMultiname(const AbcMultiname& record)
{
    return record.Kind == 0 && record.Name == 0 && record.Index <= 0 && record.TypeParam < 0;
}
} // namespace Detail

template <class File>
Multiname Multiname::FromAbc(File& file, const AbcMultiname& record)
{
    Multiname mn;
    mn.Kind = record.Kind;
    if (record.Kind == 0 && record.Name == 0 && record.Index <= 0) return mn;
    mn.Name.SetString(file.GetInternedString(uint32_t(record.Name)));
    mn.StripAttributePrefix();
    if (!(record.Kind & (Flag_RTNamespace | Flag_NamespaceSet)))
    {
        if (record.Index > 0) mn.pNamespace = &file.GetInternedNamespace(uint32_t(record.Index));
    }
    else if (!(record.Kind & Flag_RTNamespace))
        mn.pNamespace = &file.GetInternedNamespaceSet(uint32_t(record.Index));
    return mn;
}

template <class File>
ClassTraits* VM::GetClassTraits(File& file, const AbcMultiname& record, unsigned depth)
{
    if (Detail::IsAnyAbcMultiname(record)) return &GetClassTraitsClass();
    // A chain of type names that lead back to each other would nest without end.
    if (depth > MaxTypeNameDepth)
    {
        ThrowVerifyError(FormatErrorText(1107, *this));
        return nullptr;
    }
    const Multiname mn = Multiname::FromAbc(file, record);
    ClassTraits* found = file.GetAppDomain().GetClassTraits(mn);
    if (!found) found = ResolveClassByMultiname(file.GetAppDomain(), mn);
    if (!found || found != GetClassTraits(Core_Vector) || record.TypeParam < 0) return found;
    // A type name applies the generic Vector to its parameter (any: Object).
    const AbcMultiname& param = file.GetMultiname(uint32_t(record.TypeParam));
    ClassTraits* element = nullptr;
    if (!Detail::IsAnyAbcMultiname(param))
    {
        element = GetClassTraits(file, param, depth + 1);
        if (!element) return nullptr;
    }
    return GetVectorClassTraits(element);
}

template <class File>
ClassTraits* VM::GetClassTraitsForAbcType(File& file, const AbcMultiname& record)
{
    if (Detail::IsAnyAbcMultiname(record)) return &GetClassTraitsClass();
    if (record.Name > 0 && !(record.Kind & Multiname::Flag_RTName))
    {
        const ASString name = file.GetInternedString(uint32_t(record.Name));
        if (name.GetSize() == 4 && std::memcmp(name.ToCStr(), "void", 4) == 0) return &GetClassTraitsObject();
    }
    return GetClassTraits(file, record);
}

template <class File>
ClassTraits* VM::GetClassTraitsByAbcIndex(File& file, uint32_t index)
{
    const AbcMultiname& record = file.GetMultiname(index);
    const Multiname mn = Multiname::FromAbc(file, record);
    if (ClassTraits* found = file.GetAppDomain().GetClassTraits(mn)) return found;
    // The runtime's extension classes are made on their first mention; no other native class is.
    const Namespace* ns = mn.GetNamespace();
    if (!ns || !Namespace::IsExtensionNamespace(*ns)) return nullptr;
    return GetClassTraits(file, record);
}

} // namespace Lodestone::Fx::AS3

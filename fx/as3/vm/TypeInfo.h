#pragma once
// The static descriptors every native class supplies: read-only records laid out field by field as
// the class library fills them (thousands of constant tables).
#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx
{
class ASString;
}

namespace Lodestone::Fx::AS3
{

class VM;
class StringManager;
class Value;
class ClassTraits;
struct ThunkInfo;
struct NativeDefault;

struct TypeInfo
{
    enum : uint32_t
    {
        Flag_Native = 0x01,
        Flag_Dynamic = 0x02,
        Flag_Final = 0x08,
        Flag_Interface = 0x10,
        Flag_Placeholder = 0x20,
    };

    uint32_t Flags;
    uint16_t InstanceSize;
    uint16_t ClassMethodCount;
    uint16_t ClassMemberCount;
    uint16_t InstanceMethodCount;
    uint16_t InstanceMemberCount;
    uint16_t Reserved;
    const char* Name;
    const char* PkgName;
    const TypeInfo* Parent;
    const TypeInfo* const* Interfaces; // null-terminated

    // Top-level "String" and "uint": the two types whose omitted arguments have defaults of their own.
    bool IsString() const { return IsTopLevel("String"); }
    bool IsUInt() const { return IsTopLevel("uint"); }
    bool IsTopLevel(const char* name) const
    {
        if (PkgName && *PkgName) return false;
        const char* a = Name ? Name : "";
        while (*a && *a == *name)
            ++a, ++name;
        return *a == *name;
    }
};

// A native entry point: (descriptor, machine, this, result, argument count, arguments).
using ThunkFunc = void (*)(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                           const Value* argv);

struct ThunkInfo
{
    enum : uint64_t
    {
        NamespaceKindMask = 0xF,
        AccessorShift = 4,
        AccessorMask = 0x3u << AccessorShift,
        MinArgsShift = 6,
        MinArgsMask = 0x7u << MinArgsShift,
        MaxArgsShift = 9,
        MaxArgsMask = 0xFFFu << MaxArgsShift,
        Flag_RestArgs = 1u << 21,
        OmittedShift = 22,
        OmittedMask = 0x3FFu << OmittedShift,
        NoMaxArgs = 4095,
    };
    enum Accessor : unsigned
    {
        Accessor_Method = 0,
        Accessor_Getter = 1,
        Accessor_Setter = 2,
    };

    ThunkFunc Thunk;
    const TypeInfo* const* ArgTypes; // result type first, then one per parameter
    const char* Name;
    const char* NamespaceName; // null or empty: the public namespace
    uint64_t Flags;
    // One per counted trailing parameter (OmittedMask), in order. Null: those parameters are left
    // out of a call that omits them, and the method supplies its own defaults.
    const NativeDefault* Defaults;

    unsigned GetNamespaceKind() const { return unsigned(Flags & NamespaceKindMask); }
    Accessor GetAccessor() const { return Accessor((Flags & AccessorMask) >> AccessorShift); }
    unsigned GetMinArgs() const { return unsigned((Flags & MinArgsMask) >> MinArgsShift); }
    unsigned GetMaxArgs() const { return unsigned((Flags & MaxArgsMask) >> MaxArgsShift); }
    bool HasRestArgs() const { return (Flags & Flag_RestArgs) != 0; }
    unsigned GetOmittedCount() const { return unsigned((Flags & OmittedMask) >> OmittedShift); }
    // "AS3::push()", "flash_proxy::callProperty()" or "addChild()" (dotted: "AS3.push()").
    ASString GetQualifiedName(StringManager& sm, bool dotted) const;
};
static_assert(sizeof(ThunkInfo) == 48, "native method descriptors are 48 bytes");

struct MemberInfo
{
    enum : uint32_t
    {
        OffsetMask = 0xFFFF,
        NamespaceKindShift = 16,
        BindingShift = 20,
        BindingMask = 0x1Fu << BindingShift,
        Flag_ReadOnly = 1u << 25,
    };

    const char* Name;
    const char* NamespaceName;
    uint32_t Layout;
    uint32_t Reserved;

    unsigned GetOffset() const { return Layout & OffsetMask; }
    // A signed 4-bit field.
    int GetNamespaceKind() const { return int32_t(Layout << 12) >> 28; }
    unsigned GetBindingKind() const { return (Layout & BindingMask) >> BindingShift; }
    bool IsReadOnly() const { return (Layout & Flag_ReadOnly) != 0; }
};

struct ClassInfo
{
    const TypeInfo* Type;
    ClassTraits* (*MakeClassTraits)(VM& vm); // null for classes the machine builds itself
    const ThunkInfo* ClassMethods;
    const MemberInfo* ClassMembers;
    const ThunkInfo* InstanceMethods;
    const MemberInfo* InstanceMembers;
};

} // namespace Lodestone::Fx::AS3

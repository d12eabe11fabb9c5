#pragma once
// How a native class of the library is described and built.
//
// A class file supplies constant tables: its instance and class methods (ThunkInfo arrays), its data
// members (MemberInfo arrays), an optional prototype-function table, and one TypeInfo/ClassInfo pair
// made with NativeType/NativeInfo so that the counts always match the arrays. Its factory is
// MakeNativeClass with the class's own class-object, instance-traits and class-traits types:
//   1. class traits from the machine's heap (parent resolved, class members and methods added);
//   2. the builtin kind on them;
//   3. instance traits (dynamic/final/interface from the flags, members and methods added), same kind;
//   4. the two paired;
//   5. the class object, which registers itself as the instance traits' constructor;
//   6. the class traits returned with one reference.
// A step whose constructor leaves an exception pending frees what that step allocated and answers
// null; what earlier steps made is owned by the class traits and goes with them.
//
// Prototype objects are filled parent first, then the class's own prototype functions (each a
// non-enumerable native-method value), then "constructor" (NativeClass::InitPrototype).
//
// Threading: the movie's script thread. Errors: null from a factory, with an exception pending when
// a constructor raised one.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

namespace Lodestone::Fx::AS3::Classes
{

// Set only on the main Function descriptor.
inline constexpr uint32_t Flag_FunctionMain = 0x04;

// The namespace URI of the methods that live in the AS3 namespace: the one compiled code uses.
inline constexpr const char* AS3 = BuiltinNamespaceURI;

// Flag words of the common method shapes.
constexpr uint64_t Method(unsigned minArgs, unsigned maxArgs)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, minArgs, maxArgs);
}
// minArgs or more, any number.
constexpr uint64_t RestMethod(unsigned minArgs)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, minArgs, ThunkInfo::NoMaxArgs, true);
}
// minArgs to maxArgs, the last `defaults` parameters with explicit default records.
constexpr uint64_t Method(unsigned minArgs, unsigned maxArgs, unsigned defaults)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, minArgs, maxArgs, false, defaults);
}
constexpr uint64_t Getter()
{
    return ThunkFlags(ThunkInfo::Accessor_Getter, 0, 0);
}
constexpr uint64_t Setter()
{
    return ThunkFlags(ThunkInfo::Accessor_Setter, 1, 1);
}

// A table reference with its length, from a constexpr array or nothing.
template <class T>
struct Table
{
    const T* Entries = nullptr;
    uint16_t Count = 0;

    constexpr Table() = default;
    template <size_t N>
    constexpr Table(const T (&entries)[N]) : Entries(entries), Count(uint16_t(N))
    {
        static_assert(N <= 0xFFFF, "descriptor tables count in 16 bits");
    }
    template <size_t N>
    constexpr Table(const std::array<T, N>& entries) : Entries(entries.data()), Count(uint16_t(N))
    {
        static_assert(N <= 0xFFFF, "descriptor tables count in 16 bits");
    }
    constexpr std::span<const T> Span() const { return {Entries, Count}; }
};
using Thunks = Table<ThunkInfo>;
using Members = Table<MemberInfo>;

// The shared empty interface list.
inline constexpr const TypeInfo* NoInterfaces[] = {nullptr};

// A descriptor whose counts come from its tables.
constexpr TypeInfo NativeType(uint32_t flags, const char* name, const char* package, const TypeInfo* parent,
                              size_t instanceSize, Thunks classMethods = {}, Members classMembers = {},
                              Thunks instanceMethods = {}, Members instanceMembers = {},
                              const TypeInfo* const* interfaces = NoInterfaces)
{
    return TypeInfo{flags | TypeInfo::Flag_Native,
                    uint16_t(instanceSize),
                    classMethods.Count,
                    classMembers.Count,
                    instanceMethods.Count,
                    instanceMembers.Count,
                    0,
                    name,
                    package,
                    parent,
                    interfaces};
}

constexpr ClassInfo NativeInfo(const TypeInfo& type, ClassTraits* (*factory)(VM&), Thunks classMethods = {},
                               Members classMembers = {}, Thunks instanceMethods = {},
                               Members instanceMembers = {})
{
    return ClassInfo{&type,
                     factory,
                     classMethods.Count ? classMethods.Entries : nullptr,
                     classMembers.Count ? classMembers.Entries : nullptr,
                     instanceMethods.Count ? instanceMethods.Entries : nullptr,
                     instanceMembers.Count ? instanceMembers.Entries : nullptr};
}

// The class object of a native class: its prototype gets the parent's entries, then its own
// prototype functions, then "constructor".
class NativeClass : public Class
{
public:
    explicit NativeClass(ClassTraits& traits, Thunks prototype = {}) : Class(traits), Prototype(prototype) {}

    void InitPrototype(Object& prototype) override;
    Thunks GetPrototypeFunctions() const { return Prototype; }

private:
    Thunks Prototype;
};

// A class object type with a fixed prototype table, for MakeNativeClass.
template <const Thunks& Functions, class Base = NativeClass>
class PrototypedClass : public Base
{
public:
    explicit PrototypedClass(ClassTraits& traits) : Base(traits, Functions) {}
};

// The native-class factory (steps above). kind < 0 keeps the inherited builtin kind.
template <class C = NativeClass, class IT = InstanceTraits, class CT = ClassTraits>
ClassTraits* MakeNativeClass(VM& vm, const ClassInfo& info, int32_t kind = -1)
{
    NativeClassKinds kinds;
    kinds.ClassKind = kind;
    kinds.InstanceKind = kind;
    return BuildNativeClass<CT, IT, C>(vm, info, kinds);
}

// A new T (an instance record) in the memory traits allocate, the slots a script subclass adds after
// it zeroed rather than left with a recycled block's bytes; null when the allocation fails.
template <class T>
T* PlaceInstance(InstanceTraits& traits)
{
    void* memory = traits.AllocInstance();
    if (!memory) return nullptr;
    const uint32_t size = traits.GetInstanceSize();
    if (size > sizeof(T)) std::memset(static_cast<uint8_t*>(memory) + sizeof(T), 0, size - sizeof(T));
    return new (memory) T(traits);
}

// The object of a native receiver, or null (undefined, null, primitives).
inline Object* ObjectOf(const Value& v)
{
    return v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
}

// Raises the error of id with its class; thunks return right after.
inline void ThrowTypeError(VM& vm, int32_t id)
{
    vm.ThrowTypeError(FormatErrorText(id, vm));
}
inline void ThrowArgumentError(VM& vm, int32_t id)
{
    vm.ThrowArgumentError(FormatErrorText(id, vm));
}

// A declared member without a body: logs its text (ReportNotImplemented) and leaves the result at
// its type's initial value (R), or undefined (void).
template <const TypeInfo& Type, class R = void, bool InstancePrefix = false>
void NotImplementedMember(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    const char* prefix = InstancePrefix ? "instance::" : "";
    if constexpr (std::is_void_v<R>)
        ReportNotImplemented(vm, prefix, Type.Name, ti);
    else
    {
        ThunkResult<R> r(vm, result);
        ReportNotImplemented(vm, prefix, Type.Name, ti);
    }
}

} // namespace Lodestone::Fx::AS3::Classes

#pragma once
// The native-method convention: flag words of the constant method tables, the argument converters
// and the result holders every thunk uses.
//
// A thunk adjusts its this value to the native class, converts its arguments (ConvertArg, or
// DefaultArgValue for omitted optional ones), runs the member function into a ThunkResult and lets
// the holder store the result when it goes out of scope. The call has already checked the argument
// count and coerced each argument to its declared type.
//
// Threading: the movie's script thread. Errors: nothing is stored while an exception is pending.
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

// The flag word of a native method: accessor kind, argument counts, rest arguments, the number of
// trailing parameters with explicit defaults (the descriptor's Defaults; without them those
// parameters are left to the method), and the namespace kind of its namespace text.
constexpr uint64_t ThunkFlags(unsigned accessor, unsigned minArgs, unsigned maxArgs, bool rest = false,
                              unsigned omitted = 0, unsigned namespaceKind = 0)
{
    return (uint64_t(namespaceKind) & ThunkInfo::NamespaceKindMask) |
           ((uint64_t(accessor) << ThunkInfo::AccessorShift) & ThunkInfo::AccessorMask) |
           ((uint64_t(minArgs) << ThunkInfo::MinArgsShift) & ThunkInfo::MinArgsMask) |
           ((uint64_t(maxArgs) << ThunkInfo::MaxArgsShift) & ThunkInfo::MaxArgsMask) |
           (rest ? uint64_t(ThunkInfo::Flag_RestArgs) : 0) |
           ((uint64_t(omitted) << ThunkInfo::OmittedShift) & ThunkInfo::OmittedMask);
}
static_assert(ThunkFlags(ThunkInfo::Accessor_Method, 1, 1) == 0x240);
static_assert(ThunkFlags(ThunkInfo::Accessor_Method, 2, 5) == 0xA80);
static_assert(ThunkFlags(ThunkInfo::Accessor_Getter, 0, 0) == 0x10);

// The layout word of a native data field.
constexpr uint32_t MemberLayout(unsigned offset, unsigned bindingKind, bool readOnly = false,
                                int namespaceKind = 0)
{
    return (offset & MemberInfo::OffsetMask) |
           ((uint32_t(namespaceKind) & 0xF) << MemberInfo::NamespaceKindShift) |
           ((uint32_t(bindingKind) << MemberInfo::BindingShift) & MemberInfo::BindingMask) |
           (readOnly ? uint32_t(MemberInfo::Flag_ReadOnly) : 0);
}
static_assert(MemberLayout(0x40, 9) == 0x900040);
static_assert(MemberLayout(0x50, 8, true) == 0x2800050);

// The body of the methods the runtime declares without implementing (placeholder classes and
// interfaces): writes "The method ns::m() is not implemented\n" (the entry's namespace, when it has
// one) to the machine's output (kind 2) and leaves the result undefined.
void NotImplementedThunk(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                         const Value* argv);
// The one text of a declared member without a body: "The method " prefix className "::" member
// ("Get" or "Set" appended for accessors) "()" " is not implemented\n", at kind 2. prefix is "",
// "instance::" or "class_::".
void ReportNotImplemented(VM& vm, const char* prefix, const char* className, const ThunkInfo& ti);

// ---- argument converters

template <class T>
T ConvertArg(VM& vm, const Value& arg);

// A String argument's string; an Object value holding null gives the null string.
template <>
inline ASString ConvertArg<ASString>(VM& vm, const Value& arg)
{
    if (arg.IsObject() && !arg.GetObject()) return vm.GetStringManager().CreateNullString();
    if (!arg.IsString()) return vm.GetStringManager().CreateNullString();
    return arg.AsString();
}

template <>
inline SPtr<Object> ConvertArg<SPtr<Object>>(VM&, const Value& arg)
{
    return SPtr<Object>(arg.IsObject() ? static_cast<Object*>(arg.GetObject()) : nullptr);
}

template <class T>
T DefaultArgValue(VM& vm);

template <>
inline ASString DefaultArgValue<ASString>(VM& vm)
{
    return vm.GetStringManager().CreateEmptyString();
}

template <>
inline SPtr<Object> DefaultArgValue<SPtr<Object>>(VM&)
{
    return SPtr<Object>();
}

// ---- result holders

namespace Detail
{
inline void StoreThunkResult(Value& out, bool v)
{
    out.SetBool(v);
}
inline void StoreThunkResult(Value& out, int32_t v)
{
    out.SetInt(v);
}
inline void StoreThunkResult(Value& out, uint32_t v)
{
    out.SetUInt32(v);
}
inline void StoreThunkResult(Value& out, double v)
{
    out.SetNumber(v);
}
inline void StoreThunkResult(Value& out, const ASString& v)
{
    out.SetString(v);
}
template <class T>
inline void StoreThunkResult(Value& out, const SPtr<T>& v)
{
    out.SetObject(v.GetPtr());
}
template <class T>
inline T InitialThunkResult(VM&)
{
    return T{};
}
template <>
inline ASString InitialThunkResult<ASString>(VM& vm)
{
    return vm.GetStringManager().CreateEmptyString();
}
} // namespace Detail

// Holds a thunk's result and stores it into the call's result value when it goes, unless an
// exception is pending; its own temporaries (strings, object references) go with it.
template <class T>
class ThunkResult
{
public:
    ThunkResult(VM& vm, Value& result) : Vm(vm), Result(result), Data(Detail::InitialThunkResult<T>(vm)) {}
    ~ThunkResult()
    {
        if (!Vm.IsException()) Detail::StoreThunkResult(Result, Data);
    }
    ThunkResult(const ThunkResult&) = delete;
    ThunkResult& operator=(const ThunkResult&) = delete;

    T& Get() { return Data; }
    void Set(const T& v) { Data = v; }

private:
    VM& Vm;
    Value& Result;
    T Data;
};

} // namespace Lodestone::Fx::AS3

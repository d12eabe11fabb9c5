#pragma once
// The thunk shapes the flash.events tables are written in: field getters and setters by type (the
// twips ones scale by 20), the clone and toString methods, and the argument-type lists they declare.
// Each table entry names its field, so a class file is its tables and its bodies.
//
// Threading: the movie's script thread.
// Errors: a receiver of another class leaves the result at its initial value.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/vm/Thunks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Lodestone::Fx::AS3::Classes::EventBinding
{

// Result first, then the arguments; null is any type.
inline const TypeInfo* const BooleanResult[] = {&BooleanType};
inline const TypeInfo* const BooleanArg[] = {nullptr, &BooleanType};
inline const TypeInfo* const IntResult[] = {&IntType};
inline const TypeInfo* const IntArg[] = {nullptr, &IntType};
inline const TypeInfo* const UIntResult[] = {&UIntType};
inline const TypeInfo* const UIntArg[] = {nullptr, &UIntType};
inline const TypeInfo* const NumberResult[] = {&NumberType};
inline const TypeInfo* const NumberArg[] = {nullptr, &NumberType};
inline const TypeInfo* const StringResult[] = {&StringType};
inline const TypeInfo* const StringArg[] = {nullptr, &StringType};
inline const TypeInfo* const ObjectResult[] = {&ObjectType};
inline const TypeInfo* const ObjectArg[] = {nullptr, &ObjectType};
inline const TypeInfo* const ArrayResult[] = {&ArrayType};
inline const TypeInfo* const ArrayArg[] = {nullptr, &ArrayType};
inline const TypeInfo* const EventResult[] = {&EventType};
inline const TypeInfo* const NoResult[] = {nullptr};

// ---- class constants

// A read-only class constant holding static text.
struct ConstantText
{
    const char* Name;
    const char* Text;
};

// The class object of a class whose constants are the texts of Table, one field per constant in
// table order.
template <const auto& Table>
class TextConstantsClass : public NativeClass
{
public:
    static constexpr size_t Count = std::size(Table);
    explicit TextConstantsClass(ClassTraits& traits) : NativeClass(traits)
    {
        for (size_t i = 0; i < Count; ++i)
            Texts[i] = Table[i].Text;
    }
    const char* Texts[Count];
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The class members of TextConstantsClass<Table>.
template <const auto& Table>
constexpr std::array<MemberInfo, std::size(Table)> TextConstantMembers()
{
    std::array<MemberInfo, std::size(Table)> members{};
    for (size_t i = 0; i < std::size(Table); ++i)
        members[i] = MemberInfo{
            Table[i].Name, nullptr,
            MemberLayout(uint32_t(offsetof(TextConstantsClass<Table>, Texts) + i * sizeof(const char*)),
                         SlotInfo::BT_ConstChar, true),
            0};
    return members;
}
#pragma GCC diagnostic pop

// ---- fields

template <class T, uint8_t T::*M>
void GetBool(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (T* t = NativeOf<T>(self)) r.Set(t->*M != 0);
}
template <class T, uint8_t T::*M>
void SetBool(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (T* t = NativeOf<T>(self); t && argc) t->*M = argv[0].ToBoolean() ? 1 : 0;
}

template <class T, int32_t T::*M>
void GetInt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (T* t = NativeOf<T>(self)) r.Set(t->*M);
}
template <class T, int32_t T::*M>
void SetInt(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    int32_t v = 0;
    if (T* t = NativeOf<T>(self); t && argc && argv[0].ToInt32(v)) t->*M = v;
}

template <class T, uint32_t T::*M>
void GetUInt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (T* t = NativeOf<T>(self)) r.Set(t->*M);
}
template <class T, uint32_t T::*M>
void SetUInt(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t v = 0;
    if (T* t = NativeOf<T>(self); t && argc && argv[0].ToUInt32(v)) t->*M = v;
}

// Scale 1 stores the Number as it is; 20 keeps pixels as twips.
template <class T, double T::*M, int Scale = 1>
void GetNumber(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (T* t = NativeOf<T>(self)) r.Set(Scale == 1 ? t->*M : t->*M * 0.05);
}
template <class T, double T::*M, int Scale = 1>
void SetNumber(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    if (T* t = NativeOf<T>(self); t && argc && argv[0].ToNumber(v)) t->*M = Scale == 1 ? v : v * 20;
}

template <class T, ASString T::*M>
void GetString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (T* t = NativeOf<T>(self)) r.Set(t->*M);
}
template <class T, ASString T::*M>
void SetString(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (T* t = NativeOf<T>(self); t && argc) t->*M = ConvertArg<ASString>(vm, argv[0]);
}

template <class T, SPtr<Object> T::*M>
void GetObject(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    T* t = NativeOf<T>(self);
    result.SetObject(t ? (t->*M).GetPtr() : nullptr);
}
template <class T, SPtr<Object> T::*M>
void SetObject(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (T* t = NativeOf<T>(self); t && argc) t->*M = ObjectOf(argv[0]);
}

// ---- methods

// The clone operation's copy, null when there is none.
template <class T>
void CloneMethod(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    T* t = NativeOf<T>(self);
    SPtr<instance::Event> copy = t ? t->Clone() : SPtr<instance::Event>();
    result.SetObject(copy.GetPtr());
}

// A toString body: formatToString with the class name and the property names of Names.
template <const char* const* Names, size_t Count>
void ToStringMethod(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    instance::Event* e = NativeOf<instance::Event>(self);
    if (!e) return;
    // Names[0] is the class name; the list's other entries name the properties.
    Value argv[Count];
    VM& vm = e->GetVM();
    for (size_t i = 0; i < Count; ++i)
        argv[i].SetString(vm.GetStringManager().CreateConstString(Names[i]));
    e->FormatToString(result, unsigned(Count), argv);
}

} // namespace Lodestone::Fx::AS3::Classes::EventBinding

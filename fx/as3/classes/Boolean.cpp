// The Boolean class: conversion by call and construction, toString and valueOf.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

class BooleanClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    bool Coerce(const Value& value, Value& result) const override
    {
        result.SetBool(value.ToBoolean());
        return true;
    }
};

template <bool Proto>
void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    bool b;
    if (Proto && IsPrototypeObject(vm.GetBooleanClass(), self))
        b = false;
    else if (self.GetKind() == Value::kBoolean)
        b = self.AsBool();
    else
    {
        vm.ThrowTypeError(FormatErrorText(1004, vm));
        return;
    }
    result.SetString(vm.GetStringManager().CreateConstString(b ? "true" : "false"));
}

template <bool Proto>
void ValueOf(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    if (Proto && IsPrototypeObject(vm.GetBooleanClass(), self))
        result.SetBool(false);
    else if (self.GetKind() == Value::kBoolean)
        result.Assign(self);
    else
        vm.ThrowTypeError(FormatErrorText(1004, vm));
}

const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const BooleanResult[] = {&BooleanType};
constexpr uint64_t NoArgs = ThunkFlags(ThunkInfo::Accessor_Method, 0, 0);

constinit const ThunkInfo InstanceMethods[] = {
    {ToString<false>, StringResult, "toString", BuiltinNamespaceURI, NoArgs, nullptr},
    {ValueOf<false>, BooleanResult, "valueOf", BuiltinNamespaceURI, NoArgs, nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {ToString<true>, StringResult, "toString", nullptr, NoArgs, nullptr},
    {ValueOf<true>, BooleanResult, "valueOf", nullptr, NoArgs, nullptr},
};

ClassTraits* MakeBoolean(VM& vm)
{
    NativeClassKinds kinds;
    kinds.ClassKind = Traits::Kind_Boolean;
    kinds.InstanceKind = Traits::Kind_Boolean;
    return BuildNativeClass<BooleanClassTraits, InstanceTraits, class_::Boolean>(vm, BooleanInfo, kinds);
}

} // namespace

const TypeInfo BooleanType = {TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                              uint16_t(sizeof(Instance)),
                              0,
                              0,
                              uint16_t(std::size(InstanceMethods)),
                              0,
                              0,
                              "Boolean",
                              "",
                              &ObjectType,
                              nullptr};
const ClassInfo BooleanInfo = {&BooleanType, MakeBoolean, nullptr, nullptr, InstanceMethods, nullptr};

} // namespace Classes

namespace class_
{

void Boolean::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    Construct(result, argc, argv, false);
}

// Arguments after the first are ignored.
void Boolean::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    result.SetBool(argc > 0 && argv[0].ToBoolean());
}

void Boolean::InitPrototype(Object& prototype)
{
    Classes::AddPrototypeFunctions(*this, prototype, Classes::PrototypeFunctions,
                                   std::size(Classes::PrototypeFunctions));
}

} // namespace class_

} // namespace Lodestone::Fx::AS3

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

// Turns values into true or false and gives the result its text and primitive forms. Coerce and
// Construct both rely on Value::ToBoolean, so the two routes agree on every input. The two method
// templates are instantiated twice: the instance table takes the strict forms, and the prototype
// table takes forms that also accept the prototype object. BooleanInfo names MakeBoolean as its
// factory, and MakeBoolean passes BooleanInfo back when it builds the class.
class BooleanClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    // ToBoolean reports no failure, so this coercion has none to pass on and does not raise a
    // conversion error.
    bool Coerce(const Value& value, Value& result) const override
    {
        result.SetBool(value.ToBoolean());
        return true;
    }
};

// With Proto set, the Boolean prototype object reads as false. Without it the first test
// short-circuits, and a receiver whose kind is not kBoolean raises 1004 with result left
// unwritten.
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

constinit const ThunkInfo InstanceMethods[] = {
    {ToString<false>, StringResult, "toString", AS3, Method(0, 0), nullptr},
    {ValueOf<false>, BooleanResult, "valueOf", AS3, Method(0, 0), nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {ToString<true>, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {ValueOf<true>, BooleanResult, "valueOf", nullptr, Method(0, 0), nullptr},
};

constexpr Thunks BooleanPrototype = PrototypeFunctions;

ClassTraits* MakeBoolean(VM& vm)
{
    return MakeNativeClass<class_::Boolean, InstanceTraits, BooleanClassTraits>(vm, BooleanInfo,
                                                                                Traits::Kind_Boolean);
}

} // namespace

const TypeInfo BooleanType =
    NativeType(TypeInfo::Flag_Final, "Boolean", "", &ObjectType, sizeof(Instance), {}, {}, InstanceMethods);
const ClassInfo BooleanInfo = NativeInfo(BooleanType, MakeBoolean, {}, {}, InstanceMethods);

} // namespace Classes

namespace class_
{

Boolean::Boolean(ClassTraits& traits) : PrimitiveClass(traits, Classes::BooleanPrototype) {}

// Arguments after the first are ignored.
void Boolean::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    // The argc test comes first because argv[0] may not exist; no arguments gives false. The
    // result is a plain boolean value, not a wrapper object.
    result.SetBool(argc > 0 && argv[0].ToBoolean());
}

} // namespace class_

} // namespace Lodestone::Fx::AS3

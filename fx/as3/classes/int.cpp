// The int class: constants, conversion by call and construction, and its formatting natives.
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

using NT = Numeric;
using Op = NumericOp;
constexpr uint64_t Method(unsigned minArgs, unsigned maxArgs, unsigned omitted = 0)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, minArgs, maxArgs, false, omitted);
}

const TypeInfo* const StringOfUInt[] = {&StringType, &UIntType};
const TypeInfo* const IntResult[] = {&IntType};

constinit const ThunkInfo InstanceMethods[] = {
    {NumericThunk<NT::Int, Op::ToExponential, false>, StringOfUInt, "toExponential", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::Int, Op::ToFixed, false>, StringOfUInt, "toFixed", BuiltinNamespaceURI, Method(0, 1, 1),
     nullptr},
    {NumericThunk<NT::Int, Op::ToPrecision, false>, StringOfUInt, "toPrecision", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::Int, Op::ToString, false>, StringOfUInt, "toString", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::Int, Op::ValueOf, false>, IntResult, "valueOf", BuiltinNamespaceURI, Method(0, 0),
     nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {NumericThunk<NT::Int, Op::ToString, true>, StringOfUInt, "toString", nullptr, Method(0, 1, 1), nullptr},
    {NumericThunk<NT::Int, Op::ToString, true>, StringOfUInt, "toLocaleString", nullptr, Method(0, 1, 1),
     nullptr},
    {NumericThunk<NT::Int, Op::ValueOf, true>, IntResult, "valueOf", nullptr, Method(0, 0), nullptr},
    {NumericThunk<NT::Int, Op::ToExponential, true>, StringOfUInt, "toExponential", nullptr, Method(0, 1, 1),
     nullptr},
    {NumericThunk<NT::Int, Op::ToFixed, true>, StringOfUInt, "toFixed", nullptr, Method(0, 1, 1), nullptr},
    {NumericThunk<NT::Int, Op::ToPrecision, true>, StringOfUInt, "toPrecision", nullptr, Method(0, 1, 1),
     nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ClassMembers[] = {
    {"MIN_VALUE", nullptr, MemberLayout(offsetof(class_::int_, MIN_VALUE), SlotInfo::BT_Int, true), 0},
    {"MAX_VALUE", nullptr, MemberLayout(offsetof(class_::int_, MAX_VALUE), SlotInfo::BT_Int, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeInt(VM& vm)
{
    NativeClassKinds kinds;
    kinds.ClassKind = Traits::Kind_int;
    kinds.InstanceKind = Traits::Kind_int;
    return BuildNativeClass<NumericClassTraits<Numeric::Int>, InstanceTraits, class_::int_>(vm, IntInfo,
                                                                                            kinds);
}

} // namespace

const TypeInfo IntType = {TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                          uint16_t(sizeof(Instance)),
                          0,
                          uint16_t(std::size(ClassMembers)),
                          uint16_t(std::size(InstanceMethods)),
                          0,
                          0,
                          "int",
                          "",
                          &ObjectType,
                          nullptr};
const ClassInfo IntInfo = {&IntType, MakeInt, nullptr, ClassMembers, InstanceMethods, nullptr};

} // namespace Classes

namespace class_
{

int_::int_(ClassTraits& traits) : Class(traits), MIN_VALUE(INT32_MIN), MAX_VALUE(INT32_MAX) {}

void int_::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    Construct(result, argc, argv, false);
}

// Arguments after the first are ignored.
void int_::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    if (argc == 0)
        result.SetInt(0);
    else
        (void)Classes::ConvertToNumeric<Classes::Numeric::Int>(argv[0], result);
}

void int_::InitPrototype(Object& prototype)
{
    Classes::AddPrototypeFunctions(*this, prototype, Classes::PrototypeFunctions,
                                   std::size(Classes::PrototypeFunctions));
}

} // namespace class_

} // namespace Lodestone::Fx::AS3

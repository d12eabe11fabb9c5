// The uint class: constants, conversion by call and construction, and its formatting natives.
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
const TypeInfo* const UIntResult[] = {&UIntType};

constinit const ThunkInfo InstanceMethods[] = {
    {NumericThunk<NT::UInt, Op::ToExponential, false>, StringOfUInt, "toExponential", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::UInt, Op::ToFixed, false>, StringOfUInt, "toFixed", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::UInt, Op::ToPrecision, false>, StringOfUInt, "toPrecision", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::UInt, Op::ToString, false>, StringOfUInt, "toString", BuiltinNamespaceURI,
     Method(0, 1, 1), nullptr},
    {NumericThunk<NT::UInt, Op::ValueOf, false>, UIntResult, "valueOf", BuiltinNamespaceURI, Method(0, 0),
     nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {NumericThunk<NT::UInt, Op::ToString, true>, StringOfUInt, "toString", nullptr, Method(0, 1, 1), nullptr},
    {NumericThunk<NT::UInt, Op::ToString, true>, StringOfUInt, "toLocaleString", nullptr, Method(0, 1, 1),
     nullptr},
    {NumericThunk<NT::UInt, Op::ValueOf, true>, UIntResult, "valueOf", nullptr, Method(0, 0), nullptr},
    {NumericThunk<NT::UInt, Op::ToExponential, true>, StringOfUInt, "toExponential", nullptr, Method(0, 1, 1),
     nullptr},
    {NumericThunk<NT::UInt, Op::ToFixed, true>, StringOfUInt, "toFixed", nullptr, Method(0, 1, 1), nullptr},
    {NumericThunk<NT::UInt, Op::ToPrecision, true>, StringOfUInt, "toPrecision", nullptr, Method(0, 1, 1),
     nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ClassMembers[] = {
    {"MIN_VALUE", nullptr, MemberLayout(offsetof(class_::uint, MIN_VALUE), SlotInfo::BT_UInt, true), 0},
    {"MAX_VALUE", nullptr, MemberLayout(offsetof(class_::uint, MAX_VALUE), SlotInfo::BT_UInt, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeUInt(VM& vm)
{
    NativeClassKinds kinds;
    kinds.ClassKind = Traits::Kind_uint;
    kinds.InstanceKind = Traits::Kind_uint;
    return BuildNativeClass<NumericClassTraits<Numeric::UInt>, InstanceTraits, class_::uint>(vm, UIntInfo,
                                                                                             kinds);
}

} // namespace

const TypeInfo UIntType = {TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                           uint16_t(sizeof(Instance)),
                           0,
                           uint16_t(std::size(ClassMembers)),
                           uint16_t(std::size(InstanceMethods)),
                           0,
                           0,
                           "uint",
                           "",
                           &ObjectType,
                           nullptr};
const ClassInfo UIntInfo = {&UIntType, MakeUInt, nullptr, ClassMembers, InstanceMethods, nullptr};

} // namespace Classes

namespace class_
{

uint::uint(ClassTraits& traits) : Class(traits), MIN_VALUE(0), MAX_VALUE(UINT32_MAX) {}

void uint::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    Construct(result, argc, argv, false);
}

// Arguments after the first are ignored.
void uint::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    if (argc == 0)
        result.SetUInt32(0);
    else
        (void)Classes::ConvertToNumeric<Classes::Numeric::UInt>(argv[0], result);
}

void uint::InitPrototype(Object& prototype)
{
    Classes::AddPrototypeFunctions(*this, prototype, Classes::PrototypeFunctions,
                                   std::size(Classes::PrototypeFunctions));
}

} // namespace class_

} // namespace Lodestone::Fx::AS3

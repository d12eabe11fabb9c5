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
// The argument of the formatting methods and toString may be left out: the body defaults it.
constexpr uint64_t OptionalArg = ThunkFlags(ThunkInfo::Accessor_Method, 0, 1, false, 1);

const TypeInfo* const StringOfUInt[] = {&StringType, &UIntType};
const TypeInfo* const IntResult[] = {&IntType};

constinit const ThunkInfo InstanceMethods[] = {
    {NumericThunk<NT::Int, Op::ToExponential, false>, StringOfUInt, "toExponential", AS3, OptionalArg,
     nullptr},
    {NumericThunk<NT::Int, Op::ToFixed, false>, StringOfUInt, "toFixed", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::Int, Op::ToPrecision, false>, StringOfUInt, "toPrecision", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::Int, Op::ToString, false>, StringOfUInt, "toString", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::Int, Op::ValueOf, false>, IntResult, "valueOf", AS3, Method(0, 0), nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {NumericThunk<NT::Int, Op::ToString, true>, StringOfUInt, "toString", nullptr, OptionalArg, nullptr},
    {NumericThunk<NT::Int, Op::ToString, true>, StringOfUInt, "toLocaleString", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<NT::Int, Op::ValueOf, true>, IntResult, "valueOf", nullptr, Method(0, 0), nullptr},
    {NumericThunk<NT::Int, Op::ToExponential, true>, StringOfUInt, "toExponential", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<NT::Int, Op::ToFixed, true>, StringOfUInt, "toFixed", nullptr, OptionalArg, nullptr},
    {NumericThunk<NT::Int, Op::ToPrecision, true>, StringOfUInt, "toPrecision", nullptr, OptionalArg,
     nullptr},
};

constexpr Thunks IntPrototype = PrototypeFunctions;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ClassMembers[] = {
    {"MIN_VALUE", nullptr, MemberLayout(offsetof(class_::int_, MIN_VALUE), SlotInfo::BT_Int, true), 0},
    {"MAX_VALUE", nullptr, MemberLayout(offsetof(class_::int_, MAX_VALUE), SlotInfo::BT_Int, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeInt(VM& vm)
{
    return MakeNativeClass<class_::int_, InstanceTraits, NumericClassTraits<Numeric::Int>>(vm, IntInfo,
                                                                                           Traits::Kind_int);
}

} // namespace

const TypeInfo IntType = NativeType(TypeInfo::Flag_Final, "int", "", &ObjectType, sizeof(Instance), {},
                                    ClassMembers, InstanceMethods);
const ClassInfo IntInfo = NativeInfo(IntType, MakeInt, {}, ClassMembers, InstanceMethods);

} // namespace Classes

namespace class_
{

int_::int_(ClassTraits& traits)
    : PrimitiveClass(traits, Classes::IntPrototype), MIN_VALUE(INT32_MIN), MAX_VALUE(INT32_MAX)
{
}

// Arguments after the first are ignored.
void int_::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    if (argc == 0)
        result.SetInt(0);
    else
        (void)Classes::ConvertToNumeric<Classes::Numeric::Int>(argv[0], result);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3

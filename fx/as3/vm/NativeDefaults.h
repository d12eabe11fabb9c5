#pragma once
// Default values of native method parameters: the explicit defaults a method descriptor names by
// {constant kind, index} into four shared constant tables, and the defaults chosen by a parameter's
// declared type. The thunk call pads omitted arguments with them and the tracer folds the same
// values into call sites, so both read this one copy.
//
// The tables are constant data (NaN and the infinities included): nothing runs at start-up.
//
// Threading: any; the tables never change.
#include <array>
#include <cstdint>
#include <limits>

namespace Lodestone::Fx::AS3
{

class VM;
class Value;
struct TypeInfo;

// One explicit default of a native parameter: an ABC constant kind (1 string, 3 int, 4 uint,
// 6 double, 10 false, 11 true, 12 null; any other kind is undefined) and an index into the table
// of that kind.
struct NativeDefault
{
    uint16_t Kind;
    uint16_t Index;
};

namespace NativeDefaults
{
// "null" is the four-letter text, not the null value.
inline constexpr std::array<const char*, 13> Strings = {
    "",        ",",      "originalPreferred", "informational", "null",    "pad", "rgb",
    "evenOdd", "normal", "eulerAngles",       "Filedata",      "default", "\t",
};
inline constexpr std::array<int32_t, 6> Ints = {0, 2147483647, 16777215, 2000, -1, 0};
inline constexpr std::array<uint32_t, 8> UInts = {0, 10, 1, 255, 7, 4294967295u, 16776960, 11};
inline constexpr std::array<double, 9> Doubles = {
    0,
    10,
    2147483647,
    1,
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::infinity(),
    1,
    3,
};
} // namespace NativeDefaults

// The value of an explicit default into result; an index past its table gives undefined. A string
// default is the interned string of its text.
void GetNativeDefaultValue(VM& vm, const NativeDefault& d, Value& result);
// The default of an omitted parameter by its declared class (null: untyped): false for Boolean,
// 0 for int and uint, "" for String and NaN for Number of the empty package; null for any other
// class; undefined when untyped.
void GetTypedDefaultValue(VM& vm, const TypeInfo* type, Value& result);

} // namespace Lodestone::Fx::AS3

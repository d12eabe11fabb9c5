#pragma once
// Argument readers of the audio overrides' numeric and Boolean parameters. A script passes a number
// literal as an int or a Number as it likes, so numeric parameters take either; any other kind, or a
// missing argument, reads as absent and the call is ignored.
#include "fx/Value.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace audioargs
{

using Params = Lodestone::Fx::FunctionHandler::Params;
using Lodestone::Fx::Value;

inline const Value* arg(const Params& params, unsigned index)
{
    return params.pArgs && index < params.ArgCount ? &params.pArgs[index] : nullptr;
}

inline std::optional<double> numberArg(const Params& params, unsigned index)
{
    const Value* v = arg(params, index);
    if (!v) return std::nullopt;
    switch (v->GetKind())
    {
    case Value::Kind_Number:
        return v->GetNumber();
    case Value::Kind_Int:
        return double(v->GetInt());
    case Value::Kind_UInt:
        return double(v->GetUInt());
    default:
        return std::nullopt;
    }
}

// An int parameter: a Number is taken when it is a whole value within the int range.
inline std::optional<int32_t> intArg(const Params& params, unsigned index)
{
    const Value* v = arg(params, index);
    if (!v) return std::nullopt;
    switch (v->GetKind())
    {
    case Value::Kind_Int:
        return v->GetInt();
    case Value::Kind_UInt:
        if (v->GetUInt() > uint32_t(INT32_MAX)) return std::nullopt;
        return int32_t(v->GetUInt());
    case Value::Kind_Number:
    {
        const double d = v->GetNumber();
        if (!std::isfinite(d) || d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
        return int32_t(d);
    }
    default:
        return std::nullopt;
    }
}

inline std::optional<bool> boolArg(const Params& params, unsigned index)
{
    const Value* v = arg(params, index);
    if (!v || v->GetKind() != Value::Kind_Boolean) return std::nullopt;
    return v->GetBool();
}

} // namespace audioargs

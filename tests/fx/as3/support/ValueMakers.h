#pragma once
// Script values of the plain kinds, for building arguments and expected results in tests.
#include "fx/as3/vm/Value.h"

#include <cstdint>

namespace LsTest
{

inline Lodestone::Fx::AS3::Value Int(int32_t i)
{
    Lodestone::Fx::AS3::Value v;
    v.SetInt(i);
    return v;
}

inline Lodestone::Fx::AS3::Value UInt(uint32_t u)
{
    Lodestone::Fx::AS3::Value v;
    v.SetUInt32(u);
    return v;
}

inline Lodestone::Fx::AS3::Value Number(double d)
{
    Lodestone::Fx::AS3::Value v;
    v.SetNumber(d);
    return v;
}

inline Lodestone::Fx::AS3::Value Bool(bool b)
{
    Lodestone::Fx::AS3::Value v;
    v.SetBool(b);
    return v;
}

inline Lodestone::Fx::AS3::Value Null()
{
    Lodestone::Fx::AS3::Value v;
    v.SetNull();
    return v;
}

} // namespace LsTest

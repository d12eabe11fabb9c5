#pragma once
// The record of a member table: a value with its property flags.
#include "fx/as2/Value.h"

#include <cstdint>

namespace Lodestone::Fx::AS2
{

// A value in an object's member table; its flags byte holds the property flags, and copies between
// members carry it.
class Member : public Value
{
public:
    enum : uint8_t
    {
        Flag_DontEnum = 1,
        Flag_DontDelete = 2,
        Flag_ReadOnly = 4,
    };

    Member() = default;
    Member(const Value& v, uint8_t flags) : Value(v) { SetMemberFlags(flags); }
    Member(const Member& other) : Value(other) { SetMemberFlags(other.GetMemberFlags()); }
    Member& operator=(const Member& other)
    {
        Value::operator=(other);
        SetMemberFlags(other.GetMemberFlags());
        return *this;
    }
};

} // namespace Lodestone::Fx::AS2

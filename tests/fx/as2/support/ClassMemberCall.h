#pragma once
// Calls a member of a class object (its static methods) as a script does.
#include "fx/as2/Object.h"
#include "fx/as2/Value.h"

#include <gtest/gtest.h>

#include <vector>

namespace LsTest::AS2
{

// holder.name(args...) with holder as this: the arguments pushed last first and dropped after. The
// result starts as Integer 77, so a method that leaves it alone shows.
inline Lodestone::Fx::AS2::Value CallClassMember(Lodestone::Fx::AS2::ScriptEnvironment* env,
                                                 Lodestone::Fx::AS2::Object* holder,
                                                 const Lodestone::Fx::ASString& name,
                                                 const std::vector<Lodestone::Fx::AS2::Value>& args)
{
    using Lodestone::Fx::AS2::Value;
    Value function;
    EXPECT_TRUE(holder->GetMemberDirect(env->GetNameContext(), name, &function)) << name.ToCStr();
    for (size_t i = args.size(); i > 0; --i)
        env->Push(args[i - 1]);
    Value result(int32_t(77));
    function.Invoke(&result, holder, env, unsigned(args.size()), env->GetStack().GetTopIndex(),
                    name.ToCStr());
    env->Drop(unsigned(args.size()));
    return result;
}

} // namespace LsTest::AS2

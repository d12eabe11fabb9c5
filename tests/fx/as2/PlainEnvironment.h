/*
 * Replaces the hooks through which conversions could reach classes, characters or script code with
 * fixed empty answers. No override reads its arguments or keeps state, so a converted value
 * depends on nothing beyond itself and the base classes.
 */
#pragma once
// Globals without built-in classes and an environment without characters or accessors: enough for
// conversions of plain values (fuzzing and benchmarks).
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"

namespace LsTest::AS2
{

class PlainGlobals final : public Lodestone::Fx::AS2::ScriptGlobals
{
public:
    using ScriptGlobals::ScriptGlobals;
    Lodestone::Fx::AS2::FunctionBinding GetBuiltinClass(Lodestone::Fx::AS2::ScriptEnvironment*,
                                                        const Lodestone::Fx::ASString&) override
    {
        // The class name is ignored: each lookup gets the same default-constructed binding.
        return {};
    }
};

class PlainEnvironment final : public Lodestone::Fx::AS2::ScriptEnvironment
{
public:
    using ScriptEnvironment::ScriptEnvironment;
    Lodestone::Fx::AS2::MemberInterface* GetCharacterObject(Lodestone::Fx::DisplayObject*) override
    {
        return nullptr;
    }
    void CallGetter(Lodestone::Fx::AS2::PropertyAccessor*, Lodestone::Fx::AS2::MemberInterface*,
                    Lodestone::Fx::AS2::Value* out) override
    {
        // Written although no getter runs, so the caller does not read an older value. out must
        // not be null.
        out->SetUndefined();
    }
    void CallSetter(Lodestone::Fx::AS2::PropertyAccessor*, Lodestone::Fx::AS2::MemberInterface*,
                    const Lodestone::Fx::AS2::Value&) override
    {
    }
    bool InvokeWatchEntry(Lodestone::Fx::AS2::MemberInterface*, const Lodestone::Fx::ASString&,
                          const Lodestone::Fx::AS2::Value&, Lodestone::Fx::AS2::Value*) override
    {
        // Unlike CallGetter, this leaves the result value untouched.
        return false;
    }
};

} // namespace LsTest::AS2

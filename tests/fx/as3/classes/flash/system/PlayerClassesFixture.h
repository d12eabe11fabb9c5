#pragma once
// The display classes' movie, with what the flash.system and flash.ui tests read of it: class objects
// by qualified name, the global functions of a package, and the movie's log lines taken in turn.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"

#include "fx/as3/vm/Namespace.h"

#include <string>

namespace PlayerTest
{

using namespace DisplayTest;

class PlayerClassesFixture : public DisplayMovieFixture
{
protected:
    // The class object of a qualified name ("flash.ui.Mouse").
    Value ClassOf(const char* name)
    {
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(name),
                                                  *Vm().GetUserAppDomain());
        EXPECT_NE(c, nullptr) << name;
        return Value::ConstructObject(c);
    }
    // A global function of package called with args.
    Value CallGlobal(const char* package, const char* name, std::initializer_list<Value> args)
    {
        std::vector<Value> argv(args);
        AS3::SPtr<AS3::Namespace> ns = Vm().MakeNamespace(AS3::NS_Public, package);
        AS3::Multiname mn(ns.GetPtr(), Str(name));
        Value fn, result;
        EXPECT_TRUE(Vm().GetGlobalObject()->GetProperty(mn, fn)) << name;
        (void)Vm().ExecuteValue(fn, Vm().GetGlobalObjectValue(), result, unsigned(argv.size()), argv.data());
        return result;
    }
    // The log lines written since the last call, joined.
    std::string TakeLog()
    {
        std::string out;
        for (const LsTest::LogLine& line : Record->Lines)
            out += line.Text;
        Record->Lines.clear();
        return out;
    }
};

} // namespace PlayerTest

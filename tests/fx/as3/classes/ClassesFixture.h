#pragma once
// A test machine of the class library's core classes, with calls of members as a script makes them.
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace LsTest
{

class ClassesFixture : public MachineFixture
{
protected:
    // receiver.name(args) with the name in the AS3 namespace, or public (the prototype functions).
    Lodestone::Fx::AS3::Value Call(const Lodestone::Fx::AS3::Value& receiver, const char* name,
                                   std::initializer_list<Lodestone::Fx::AS3::Value> args, bool as3 = true)
    {
        std::vector<Lodestone::Fx::AS3::Value> argv(args);
        Lodestone::Fx::AS3::Namespace* ns = as3 ? &Vm().GetBuiltinNamespace() : &Vm().GetPublicNamespace();
        Lodestone::Fx::AS3::Value result;
        (void)Vm().ExecuteProperty(M->Name(name, ns), receiver, result, unsigned(argv.size()), argv.data());
        return result;
    }
    // The class of a core kind called or constructed as a script does.
    Lodestone::Fx::AS3::Value Convert(Lodestone::Fx::AS3::Class* c,
                                      std::initializer_list<Lodestone::Fx::AS3::Value> args, bool construct)
    {
        std::vector<Lodestone::Fx::AS3::Value> argv(args);
        Lodestone::Fx::AS3::Value result;
        if (construct)
            c->Construct(result, unsigned(argv.size()), argv.data(), false);
        else
            c->Call(Lodestone::Fx::AS3::Value(), result, unsigned(argv.size()), argv.data());
        return result;
    }
    std::string Text(const Lodestone::Fx::AS3::Value& v)
    {
        return v.IsString() && !v.IsNull() ? v.AsString().ToCStr() : "<" + std::to_string(v.GetKind()) + ">";
    }
    Lodestone::Fx::AS3::Value Str(const char* text) { return M->StrValue(text); }
};

} // namespace LsTest

// A class Thing assembled by a benchmark, loaded into a test machine with one instance whose methods
// the benchmark runs: method calls through callmethod_vt need a receiver's virtual table.
#pragma once

#include "AbcAssembler.h"
#include "Machine.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace LsBench
{

struct ThingScript
{
    ~ThingScript()
    {
        Result.Assign(Lodestone::Fx::AS3::Value::GetUndefined());
        Instance.Assign(Lodestone::Fx::AS3::Value::GetUndefined());
        File = nullptr;
        Abc.Clear();
    }
    Lodestone::Fx::AS3::VM& Vm() { return Machine.GetVM(); }

    static void AddBody(LsTest::AbcAssembler& a, uint32_t method, uint32_t locals, uint32_t depth)
    {
        LsTest::AbcBodyLayout layout;
        layout.Method = method;
        layout.MaxStack = depth;
        layout.Locals = locals;
        a.Body(layout);
    }

    // Adds Thing with these instance methods and the script defining it, then loads the file and
    // makes the instance; false when any step failed.
    bool Load(LsTest::AbcAssembler& a, LsTest::AbcTraits methods)
    {
        using namespace Lodestone::Fx::AS3;
        const uint32_t iinit = a.Method({}), cinit = a.Method({}), sinit = a.Method({});
        for (uint32_t m : {iinit, cinit, sinit})
            AddBody(a, m, 1, 1);
        const uint32_t name = a.PublicName("Thing");
        a.Class({name, a.PublicName("Object"), 0, {}, {}, iinit, std::move(methods), cinit, {}});
        a.Script(sinit, {LsTest::AbcTraitLayout::Class(name, 1, 0)});
        Bytes = a.Build();
        Abc.Adopt(new AbcFile());
        if (!Abc->Read(Bytes.data(), Bytes.size())) return false;
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        if (!File) return false;
        auto& ct = static_cast<ClassTraits::UserDefined&>(File->GetClass(0));
        if (!ct.MakeClass(&File->GetScript(0), nullptr, 0)) return false;
        Instance = Machine.New(ct);
        if (!Instance.IsObject() || !Instance.GetObject()) return false;
        Traits = &Vm().GetInstanceTraitsOfValue(Instance);
        return true;
    }

    // Runs a body on the instance with one int argument; -1 when an exception escaped.
    int32_t Run(int32_t body, int32_t argument)
    {
        using namespace Lodestone::Fx::AS3;
        Value args[1];
        args[0].SetInt(argument);
        if (!Vm().AddFrame(Value(), *File, body, &Result, &File->GetScript(0), nullptr, 0, Traits, Instance,
                           1, args, true))
            return -1;
        (void)Vm().InterpretLoop(1);
        if (Vm().IsException())
        {
            Vm().ClearException();
            return -1;
        }
        return Result.GetKind() == Value::kInt ? Result.AsInt() : -1;
    }

    LsTest::Machine Machine;
    std::vector<uint8_t> Bytes;
    Lodestone::Ptr<Lodestone::Fx::AS3::AbcFile> Abc;
    Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::VMAbcFile> File;
    Lodestone::Fx::AS3::Value Instance;
    Lodestone::Fx::AS3::Value Result;
    Lodestone::Fx::AS3::Traits* Traits = nullptr;
};

} // namespace LsBench

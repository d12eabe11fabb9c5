#pragma once
// Stand-ins for the layers of other subsystems the machine core calls: the registry of native
// classes (a global object per machine knowing Stub::RegistryTable), Vector type application,
// function objects, and the root class's natives.
//
// The machine's global object is the test registry; classes built by the test machine are entered
// in the machine's system domain, as the global object's classes are.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace LsTest
{

// The global object factory of the test machine's class table: it starts the machine's registry.
Lodestone::Fx::AS3::GlobalObject* MakeFakeGlobalObject(Lodestone::Fx::AS3::VM& vm,
                                                       Lodestone::Fx::AS3::InstanceTraits& traits);
// Ends the registry of a machine (before the machine goes).
void DetachFakeRegistry(Lodestone::Fx::AS3::VM& vm);
// Enters class traits in the system domain under their name and package (a name entered before
// keeps its class).
void RegisterFakeClass(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::ClassTraits* traits);
Lodestone::Fx::AS3::GlobalObject& GetFakeGlobalObject(Lodestone::Fx::AS3::VM& vm);

// The function objects the fakes make for prototypes: calling one calls its entry.
class StubFunction final : public Lodestone::Fx::AS3::Instance
{
public:
    StubFunction(Lodestone::Fx::AS3::InstanceTraits& traits, const Lodestone::Fx::AS3::Value& entry)
        : Instance(traits), Entry(entry)
    {
    }
    void ForEachChild_GC(Lodestone::Fx::AS3::RefCountCollector* collector,
                         Lodestone::Fx::AS3::GcVisitor visitor) override;
    void Call(const Lodestone::Fx::AS3::Value& self, Lodestone::Fx::AS3::Value& result, unsigned argc,
              const Lodestone::Fx::AS3::Value* argv) override;
    const Lodestone::Fx::AS3::Value& GetEntry() const { return Entry; }

private:
    Lodestone::Fx::AS3::Value Entry;
};

} // namespace LsTest

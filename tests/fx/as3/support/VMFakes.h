#pragma once
// Stand-ins for the layers of other subsystems the machine core calls: the registry of native
// classes (a global object per machine knowing Stub::RegistryTable), Vector type application, calls
// and function objects, and the root class's natives.
//
// Each machine gets a system domain and a user domain below it; classes built by the test machine
// are entered in the system domain, as the global object's classes are.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace LsTest
{

// Starts and ends the registry of a machine (the fixture does both).
void AttachFakeRegistry(Lodestone::Fx::AS3::VM& vm);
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

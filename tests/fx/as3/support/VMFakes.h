#pragma once
// Stand-ins for the machine layers the object model calls but does not own yet: errors, namespaces,
// the class registry and its domains, string conversion, calls and function objects.
//
// The registry is one list of classes per machine, searched by name and namespace URI; both
// application domains see the same list. Thrown errors become instances of a dynamic class of the
// error's name (made on first use) carrying "message" and "errorID".
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"

namespace LsTest
{

// Starts and ends the registry of a machine (the fixture does both).
void AttachFakeRegistry(Lodestone::Fx::AS3::VM& vm);
void DetachFakeRegistry(Lodestone::Fx::AS3::VM& vm);
// Enters class traits (one reference taken) under their name and package.
void RegisterFakeClass(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::ClassTraits* traits);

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

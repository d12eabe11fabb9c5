#pragma once
// A script machine for tests and benchmarks: heap-backed strings, a collector and a real machine
// built from the class library's core classes, whose
// global object's registry also knows the stub registry table (Point, Gadget).
//
// Classes made through Make are registered and live until the machine ends; the machine releases
// everything and runs the collector's last collection in its destructor. The global heap must exist
// for the machine's whole life.
#include "StubClasses.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"

#include "tests/kernel/TestAllocator.h"

#include <cstdint>
#include <memory>
#include <string>

namespace LsTest
{

class Machine
{
public:
    Machine();
    // A machine of another class table (a copy of DefaultClasses with entries replaced, say).
    // heap: the machine's own heap (the global heap when null).
    explicit Machine(const Lodestone::Fx::AS3::CoreClassTable& classes, Lodestone::MemoryHeap* heap = nullptr);
    ~Machine();
    // The table Machine() uses; it lives for the whole program.
    static const Lodestone::Fx::AS3::CoreClassTable& DefaultClasses();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Lodestone::Fx::AS3::VM& GetVM() { return *pVM; }
    Lodestone::Fx::AS3::RefCountCollector& GetCollector() { return *pCollector; }

    // Builds and registers a class; the machine keeps it. Null when building failed (an error is
    // then pending).
    template <class CT = Lodestone::Fx::AS3::ClassTraits, class IT = Lodestone::Fx::AS3::InstanceTraits,
              class C = Lodestone::Fx::AS3::Class>
    Lodestone::Fx::AS3::ClassTraits* Make(const Lodestone::Fx::AS3::ClassInfo& info,
                                          const Lodestone::Fx::AS3::NativeClassKinds& kinds = {})
    {
        return Keep(Lodestone::Fx::AS3::BuildNativeClass<CT, IT, C>(*pVM, info, kinds));
    }

    Lodestone::Fx::ASString Str(const char* text) const;
    // A public name, or a name in ns.
    Lodestone::Fx::AS3::Multiname Name(const char* name) const;
    Lodestone::Fx::AS3::Multiname Name(const char* name, Lodestone::Fx::AS3::Namespace* ns) const;
    Lodestone::Fx::AS3::Value StrValue(const char* text) const;
    // A new instance of the class (arguments none); undefined when construction raised.
    Lodestone::Fx::AS3::Value New(Lodestone::Fx::AS3::ClassTraits& ct);

private:
    Lodestone::Fx::AS3::ClassTraits* Keep(Lodestone::Fx::AS3::ClassTraits* ct);

    Lodestone::Fx::ASStringManager* pRuntimeStrings;
    Lodestone::Fx::AS3::StringManager* pStrings;
    Lodestone::Fx::AS3::RefCountCollector* pCollector;
    Lodestone::Fx::AS3::VM* pVM;
};

// What an error thrown on the machine carries.
struct PendingError
{
    bool Pending = false;
    std::string ClassName;
    int32_t Id = 0;
};
// Reads the pending error (class name and "errorID") and clears it.
PendingError TakePendingError(Lodestone::Fx::AS3::VM& vm);

// A test with a fresh machine on the test heap for each case.
class MachineFixture : public HeapFixture
{
protected:
    void SetUp() override
    {
        HeapFixture::SetUp();
        M = std::make_unique<Machine>();
    }
    void TearDown() override
    {
        M.reset();
        HeapFixture::TearDown();
    }
    Lodestone::Fx::AS3::VM& Vm() { return M->GetVM(); }

    std::unique_ptr<Machine> M;
};

} // namespace LsTest

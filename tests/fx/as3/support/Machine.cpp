/*
 * Builds and takes down the real script machine that tests run on, and reads the errors it raises.
 * The constructor makes the parts in the order they depend on each other: runtime strings, string
 * manager, collector, VM. Classes from Make pass through Keep, which enters them in the system
 * domain. TakePendingError turns a raised error into plain data and leaves the machine without a
 * pending one.
 */
#include "Machine.h"

#include "VMFakes.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/TopLevel.h"
#include "kernel/MemoryHeap.h"

#include <utility>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace LsTest
{

namespace
{

// Enters class traits in the system domain under their name and package (a name entered before
// keeps its class), as the machine's class queries enter the registry's classes.
void EnterInSystemDomain(VM& vm, ClassTraits& traits)
{
    InstanceTraits& it = traits.GetInstanceTraits();
    Namespace* ns = it.GetPackageNamespace();
    VMAppDomain& system = *vm.GetSystemAppDomain();
    const ASString name = it.GetName();
    if (!system.FindOwnClassTraits(name, ns ? *ns : vm.GetPublicNamespace()))
        (void)system.AddClassTraits(name, ns ? *ns : vm.GetPublicNamespace(), traits);
}

} // namespace

const CoreClassTable& Machine::DefaultClasses()
{
    static const CoreClassTable table = []
    {
        CoreClassTable t = Classes::GetCoreClassTable();
        return t;
    }();
    return table;
}

Machine::Machine() : Machine(DefaultClasses()) {}

Machine::Machine(const CoreClassTable& classes, MemoryHeap* heap)
{
    pRuntimeStrings = new ASStringManager(Memory::GetGlobalHeap());
    pStrings = new StringManager(pRuntimeStrings);
    pCollector = new RefCountCollector;
    pVM = new VM(heap ? heap : Memory::GetGlobalHeap(), nullptr, pStrings, pCollector, classes);
    pVM->RegisterClassTable(Stub::RegistryTable);
    UseVMFakes();
}

Machine::~Machine()
{
    // The thrown value belongs to this machine, so it is dropped while the machine still exists.
    if (pVM->IsException()) pVM->ClearException();
    delete pVM;
    pCollector->Release(); // its last collection frees the cycles of classes and traits
    // Strings go last, because the machine and the collector's last collection still free objects
    // that may hold them.
    delete pStrings;
    pRuntimeStrings->Release();
}

ClassTraits* Machine::Keep(ClassTraits* ct)
{
    if (!ct) return nullptr;
    // Entered before the builder's reference is released, as releasing first could free the
    // traits. The returned pointer carries no reference for the caller.
    EnterInSystemDomain(*pVM, *ct);
    ct->Release();
    return ct;
}

ASString Machine::Str(const char* text) const
{
    return pStrings->CreateString(text);
}

Multiname Machine::Name(const char* name) const
{
    return Multiname(&pVM->GetPublicNamespace(), StrValue(name));
}

Multiname Machine::Name(const char* name, Namespace* ns) const
{
    return Multiname(ns, StrValue(name));
}

Value Machine::StrValue(const char* text) const
{
    return Value::ConstructString(Str(text));
}

Value Machine::New(ClassTraits& ct)
{
    Value result;
    ct.GetClass()->Construct(result, 0, nullptr, false);
    return result;
}

PendingError TakePendingError(VM& vm)
{
    PendingError e;
    if (!vm.IsException()) return e;
    e.Pending = true;
    // Taken into a local before clearing, so the error object can still be read, and cleared
    // before GetProperty runs so that the look-up starts without a pending error.
    Value thrown = vm.GetExceptionValue();
    vm.ClearException();
    // A script may throw any value: for a thrown number, Pending is true while ClassName stays
    // empty and Id 0.
    if (!thrown.IsObject() || !thrown.GetObject()) return e;
    auto* object = static_cast<Object*>(thrown.GetObject());
    e.ClassName = object->GetTraits().GetName().ToCStr();
    Value id;
    const Multiname name(&vm.GetPublicNamespace(),
                         Value::ConstructString(vm.GetStringManager().CreateConstString("errorID")));
    if (object->GetProperty(name, id) && id.GetKind() == Value::kInt) e.Id = id.AsInt();
    return e;
}

} // namespace LsTest

// flash.system.ApplicationDomain: a wrapper of one application domain of the machine. Several
// wrappers may share a domain; definitions are looked up by qualified name in the wrapped domain,
// its parents first, and answer null (not an error) when absent.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/Thunks.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

ApplicationDomain::ApplicationDomain(InstanceTraits& traits) : Instance(traits)
{
    pDomain = &GetVM().GetCurrentAppDomain();
}

void ApplicationDomain::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    pDomain.Visit(collector, visitor);
}

void ApplicationDomain::AS3Constructor(unsigned argc, const Value* argv)
{
    // Anything but an ApplicationDomain counts as no parent: a plain object carries no domain.
    ApplicationDomain* parent = argc ? Classes::AsApplicationDomain(argv[0]) : nullptr;
    VMAppDomain& base = parent && parent->GetDomain() ? *parent->GetDomain() : GetVM().GetCurrentAppDomain();
    pDomain = VMAppDomain::MakeChildDomain(base);
}

} // namespace instance

namespace Classes
{

namespace
{

using instance::ApplicationDomain;

// The class of a qualified name ("a.b.C" or "a.b::C") seen from the receiver's domain, parents
// first; null for unknown, empty or malformed names. The name is split at its last separator only:
// unlike getDefinitionByName, "Vector.<T>" is no type application here but the name "<T>" in the
// namespace "Vector", which no class has.
Class* FindDefinition(VM& vm, const Value& self, const Value& name)
{
    ApplicationDomain* d = AsApplicationDomain(self);
    if (!d || !d->GetDomain() || !name.IsString() || name.IsNull() || name.AsString().GetSize() == 0)
        return nullptr;
    const Multiname mn = Multiname::FromQualifiedName(vm, name.AsString());
    ClassTraits* ct = vm.ResolveClassByMultiname(*d->GetDomain(), mn);
    Class* c = ct ? ct->GetClass() : nullptr;
    return vm.IsException() ? nullptr : c;
}

void CurrentDomainGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The user domain, the one the movie's blocks load into, whatever code is running.
    SPtr<ApplicationDomain> made = MakeApplicationDomain(vm, *vm.GetUserAppDomain());
    result.SetObject(made.GetPtr());
}

void ParentDomainGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ApplicationDomain* d = AsApplicationDomain(self);
    VMAppDomain* parent = d && d->GetDomain() ? d->GetDomain()->GetParent() : nullptr;
    if (!parent)
    {
        result.SetNull();
        return;
    }
    SPtr<ApplicationDomain> made = MakeApplicationDomain(vm, *parent);
    result.SetObject(made.GetPtr());
}

void GetDefinition(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    Class* c = argc ? FindDefinition(vm, self, argv[0]) : nullptr;
    if (vm.IsException()) return;
    if (c)
        result.SetObject(c);
    else
        result.SetNull();
}

void HasDefinition(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    r.Set(argc && FindDefinition(vm, self, argv[0]) != nullptr);
}

const TypeInfo* const DomainResult[] = {&ApplicationDomainType};
const TypeInfo* const AnyFromString[] = {nullptr, &StringType};
const TypeInfo* const BooleanFromString[] = {&BooleanType, &StringType};

constinit const ThunkInfo ClassMethods[] = {
    {CurrentDomainGet, DomainResult, "currentDomain", nullptr, Getter(), nullptr},
};
constinit const ThunkInfo InstanceMethods[] = {
    {ParentDomainGet, DomainResult, "parentDomain", nullptr, Getter(), nullptr},
    {GetDefinition, AnyFromString, "getDefinition", nullptr, Method(1, 1), nullptr},
    {HasDefinition, BooleanFromString, "hasDefinition", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeApplicationDomainClass(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<ApplicationDomain>>(vm, ApplicationDomainInfo,
                                                                                 Traits::Kind_Object);
}

} // namespace

SPtr<instance::ApplicationDomain> MakeApplicationDomain(VM& vm, VMAppDomain& domain)
{
    SPtr<instance::ApplicationDomain> made;
    Value v;
    vm.GetApplicationDomainInstanceTraits().MakeInstance(v, vm.GetApplicationDomainInstanceTraits());
    if (auto* d = dynamic_cast<instance::ApplicationDomain*>(ObjectOf(v)))
    {
        d->SetDomain(&domain);
        made = d;
    }
    return made;
}

instance::ApplicationDomain* AsApplicationDomain(const Value& v)
{
    return dynamic_cast<instance::ApplicationDomain*>(ObjectOf(v));
}

const TypeInfo ApplicationDomainType =
    NativeType(TypeInfo::Flag_Final, "ApplicationDomain", "flash.system", &ObjectType,
               sizeof(instance::ApplicationDomain), ClassMethods, {}, InstanceMethods);
const ClassInfo ApplicationDomainInfo =
    NativeInfo(ApplicationDomainType, MakeApplicationDomainClass, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3

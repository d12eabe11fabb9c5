#include "VMFakes.h"

#include "StubClasses.h"

#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;

namespace
{

// The test registry of one machine: its domains (the user domain a child of the system domain),
// the registered descriptor tables and the classes made from them.
struct Registry
{
    VM* Vm = nullptr;
    GlobalObject* Global = nullptr;
    std::vector<const ClassInfo* const*> Tables;
    std::vector<SPtr<ClassTraits>> Made;
    // Object vector classes by element class.
    std::unordered_map<const ClassTraits*, SPtr<ClassTraits>> ObjectVectors;
};

std::unordered_map<const VM*, Registry>& Registries()
{
    static std::unordered_map<const VM*, Registry> registries;
    return registries;
}

Registry& Of(const VM& vm)
{
    return Registries().at(&vm);
}

Registry* OfGlobal(const GlobalObject* global)
{
    for (auto& [vm, r] : Registries())
        if (r.Global == global) return &r;
    return nullptr;
}

bool SameText(const ASString& s, const char* text)
{
    const size_t size = std::strlen(text);
    return s.GetSize() == size && std::memcmp(s.ToCStr(), text, size) == 0;
}

// The test global object: the registry of the machine that made it.
class FakeGlobalObject final : public GlobalObject
{
public:
    using GlobalObject::GlobalObject;
    void RegisterClassTable(const ClassInfo* const* table) override;
    ClassTraits* GetClassTraits(const ASString& name, const Namespace& ns) override;
};

} // namespace

namespace LsTest
{

GlobalObject* MakeFakeGlobalObject(VM& vm, InstanceTraits& traits)
{
    traits.SetInstanceSize(uint32_t(sizeof(FakeGlobalObject)));
    void* memory = traits.AllocInstance();
    if (!memory) return nullptr;
    auto* global = new (memory) FakeGlobalObject(traits);
    Registry& r = Registries()[&vm];
    r.Vm = &vm;
    r.Global = global;
    global->RegisterClassTable(Stub::RegistryTable);
    return global;
}

void DetachFakeRegistry(VM& vm)
{
    auto it = Registries().find(&vm);
    if (it == Registries().end()) return;
    Registries().erase(it);
}

void RegisterFakeClass(VM& vm, ClassTraits* traits)
{
    InstanceTraits& it = traits->GetInstanceTraits();
    Namespace* ns = it.GetPackageNamespace();
    VMAppDomain& system = *vm.GetSystemAppDomain();
    const ASString name = it.GetName();
    if (!system.FindOwnClassTraits(name, ns ? *ns : vm.GetPublicNamespace()))
        (void)system.AddClassTraits(name, ns ? *ns : vm.GetPublicNamespace(), *traits);
}

GlobalObject& GetFakeGlobalObject(VM& vm)
{
    return *Of(vm).Global;
}

void StubFunction::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    Entry.ForEachChild_GC(collector, visitor);
}

void StubFunction::Call(const Value& self, Value& result, unsigned argc, const Value* argv)
{
    (void)GetVM().ExecuteValue(Entry, self, result, argc, argv, false);
}

} // namespace LsTest

// ---- names

// ---- the registry of native classes

void FakeGlobalObject::RegisterClassTable(const ClassInfo* const* table)
{
    if (Registry* r = OfGlobal(this)) r->Tables.push_back(table);
}

ClassTraits* FakeGlobalObject::GetClassTraits(const ASString& name, const Namespace& ns)
{
    Registry* r = OfGlobal(this);
    if (!r || ns.GetKind() != NS_Public) return nullptr;
    for (const ClassInfo* const* table : r->Tables)
        for (const ClassInfo* const* entry = table; *entry; ++entry)
        {
            const TypeInfo& type = *(*entry)->Type;
            if (!SameText(name, type.Name) || !SameText(ns.GetUri(), type.PkgName ? type.PkgName : ""))
                continue;
            if (!(*entry)->MakeClassTraits) return nullptr;
            SPtr<ClassTraits> made;
            made.SetNoAddRef((*entry)->MakeClassTraits(*r->Vm));
            if (!made) return nullptr;
            r->Made.push_back(made);
            return made.GetPtr();
        }
    return nullptr;
}

// ---- QName instances

Fx::ASString instance::QName::GetLocalName() const
{
    return static_cast<const LsTest::QNameInstance*>(this)->LocalName;
}

Namespace* instance::QName::GetNamespace() const
{
    return static_cast<const LsTest::QNameInstance*>(this)->Ns.GetPtr();
}

// ---- Vector type application

ClassTraits* class_::Vector::MakeObjectVectorClassTraits(ClassTraits& element)
{
    Registry& r = Of(GetVM());
    SPtr<ClassTraits>& slot = r.ObjectVectors[&element];
    if (!slot)
    {
        NativeClassKinds kinds;
        kinds.InstanceKind = Traits::Kind_Vector;
        slot.SetNoAddRef(BuildNativeClass(GetVM(), LsTest::Stub::VectorObject, kinds));
    }
    return slot.GetPtr();
}

void class_::Vector::ApplyTypeArgs(Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc != 1)
    {
        vm.ThrowTypeError(FormatErrorText(1128, vm));
        return;
    }
    ClassTraits* element = nullptr;
    if (argv[0].IsObject() && argv[0].GetObject())
    {
        auto* object = static_cast<AS3::Object*>(argv[0].GetObject());
        if (!object->GetTraits().IsClassTraits())
        {
            vm.ThrowTypeError(FormatErrorText(1127, vm));
            return;
        }
        element = &static_cast<Class*>(object)->GetClassTraits();
    }
    ClassTraits* applied = vm.GetVectorClassTraits(element);
    if (!applied) return;
    if (Class* c = applied->GetClass()) result.SetObject(c);
}

// ---- calls and functions

void VM::MakeMethodFunction(Value& result, const Value& entry, Class*)
{
    InstanceTraits* traits = GetFunctionTraits();
    if (!traits) return;
    void* memory = traits->AllocInstance();
    if (!memory) return;
    auto* function = new (memory) LsTest::StubFunction(*traits, entry);
    Value v;
    v.PickObject(function);
    result.Swap(v);
}

// ---- the root class's natives

void Lodestone::Fx::AS3::Object_isPrototypeOf(const ThunkInfo&, VM&, const Value&, Value& result, unsigned,
                                              const Value*)
{
    result.SetBool(false);
}

void Lodestone::Fx::AS3::Object_hasOwnProperty(const ThunkInfo&, VM& vm, const Value& self, Value& result,
                                               unsigned argc, const Value* argv)
{
    bool has = false;
    if (argc == 1 && self.IsObject() && self.GetObject())
        has = static_cast<Object*>(self.GetObject())
                  ->HasProperty(Multiname(&vm.GetPublicNamespace(), argv[0]), false);
    result.SetBool(has);
}

void Lodestone::Fx::AS3::Object_propertyIsEnumerable(const ThunkInfo&, VM&, const Value&, Value& result,
                                                     unsigned, const Value*)
{
    result.SetBool(false);
}

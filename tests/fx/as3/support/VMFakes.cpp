#include "VMFakes.h"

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

namespace Lodestone::Fx::AS3
{
class VMAppDomain
{
public:
    int Id = 0;
};
} // namespace Lodestone::Fx::AS3

namespace
{

struct Registry
{
    VMAppDomain System{0};
    VMAppDomain User{1};
    std::vector<ClassTraits*> Classes;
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

ClassTraits* Lookup(const VM& vm, const char* name, size_t nameSize, const char* package, size_t packageSize)
{
    for (ClassTraits* ct : Of(vm).Classes)
    {
        const ClassInfo* info = ct->GetInstanceTraits().GetClassInfo();
        if (!info || !info->Type) continue;
        const char* n = info->Type->Name ? info->Type->Name : "";
        const char* p = info->Type->PkgName ? info->Type->PkgName : "";
        if (std::strlen(n) == nameSize && std::memcmp(n, name, nameSize) == 0 &&
            std::strlen(p) == packageSize && std::memcmp(p, package, packageSize) == 0)
            return ct;
    }
    return nullptr;
}

ClassTraits* Lookup(const VM& vm, const ASString& name, const Namespace& ns)
{
    return Lookup(vm, name.ToCStr(), name.GetSize(), ns.GetUri().ToCStr(), ns.GetUri().GetSize());
}

} // namespace

namespace LsTest
{

void AttachFakeRegistry(VM& vm)
{
    Registry& r = Registries()[&vm];
    vm.SetAppDomains(&r.System, &r.User);
}

void DetachFakeRegistry(VM& vm)
{
    auto it = Registries().find(&vm);
    if (it == Registries().end()) return;
    for (ClassTraits* ct : it->second.Classes)
        ct->Release();
    it->second.Classes.clear();
    vm.SetAppDomains(nullptr, nullptr);
    Registries().erase(it);
}

void RegisterFakeClass(VM& vm, ClassTraits* traits)
{
    traits->AddRef();
    Of(vm).Classes.push_back(traits);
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

// ---- registry

VMAppDomain& VM::GetCurrentAppDomain()
{
    return *GetUserAppDomain();
}

ClassTraits* VM::ResolveParentTraits(VMAppDomain&, const ClassInfo& info)
{
    const TypeInfo* parent = info.Type ? info.Type->Parent : nullptr;
    if (!parent) return nullptr;
    const char* package = parent->PkgName ? parent->PkgName : "";
    return Lookup(*this, parent->Name, std::strlen(parent->Name), package, std::strlen(package));
}

ClassTraits* VM::ResolveClassByMultiname(VMAppDomain&, const Multiname& mn)
{
    const Namespace* ns = mn.GetNamespace();
    if (!ns || !mn.GetName().IsString()) return nullptr;
    return Lookup(*this, mn.GetName().AsString(), *ns);
}

ClassTraits* VM::FindClassTraits(const ASString& name, const Namespace& ns, VMAppDomain&)
{
    return Lookup(*this, name, ns);
}

ClassTraits& VM::GetClassTraitsOfValue(const Value& v)
{
    switch (v.GetKind())
    {
    case Value::kBoolean:
        return *GetClassTraits(Core_Boolean);
    case Value::kInt:
        return *GetClassTraits(Core_int);
    case Value::kUInt:
        return *GetClassTraits(Core_uint);
    case Value::kNumber:
        return *GetClassTraits(Core_Number);
    case Value::kString:
        return *GetClassTraits(v.IsNull() ? Core_Object : Core_String);
    case Value::kNamespace:
        return *GetClassTraits(Core_Namespace);
    case Value::kThunk:
    case Value::kMethodInd:
    case Value::kVTableInd:
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        return *GetClassTraits(Core_Function);
    case Value::kObject:
        if (auto* object = static_cast<Object*>(v.GetObject()))
        {
            Traits& traits = object->GetTraits();
            if (traits.IsClassTraits()) return *GetClassTraits(Core_Class);
            if (Class* c = traits.GetConstructor()) return c->GetClassTraits();
        }
        return *GetClassTraits(Core_Object);
    default:
        return *GetClassTraits(Core_Object);
    }
}

InstanceTraits& VM::GetInstanceTraitsOfValue(const Value& v)
{
    if (v.IsObject() && v.GetObject())
    {
        Traits& traits = static_cast<Object*>(v.GetObject())->GetTraits();
        if (traits.IsInstanceTraits()) return static_cast<InstanceTraits&>(traits);
    }
    return GetClassTraitsOfValue(v).GetInstanceTraits();
}

// ---- calls and functions

bool VM::ExecuteValue(const Value& func, const Value& self, Value& result, unsigned argc, const Value* argv,
                      bool)
{
    switch (func.GetKind())
    {
    case Value::kThunk:
    {
        const ThunkInfo& ti = *func.GetPayload().W0.pThunk;
        ti.Thunk(ti, *this, self, result, argc, argv);
        return !IsException();
    }
    case Value::kThunkClosure:
    {
        const ThunkInfo& ti = *func.GetPayload().W0.pThunk;
        const Value receiver = Value::ConstructObject(func.GetClosure());
        ti.Thunk(ti, *this, receiver, result, argc, argv);
        return !IsException();
    }
    case Value::kObject:
        if (auto* object = static_cast<Object*>(func.GetObject()))
        {
            object->Call(self, result, argc, argv);
            return !IsException();
        }
        break;
    default:
        break;
    }
    ThrowTypeError(FormatErrorText(1006, *this));
    return false;
}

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

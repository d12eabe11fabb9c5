#include "Machine.h"

#include "VMFakes.h"

#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/TopLevel.h"
#include "kernel/MemoryHeap.h"

#include <utility>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace LsTest
{

Machine::Machine()
{
    pRuntimeStrings = new ASStringManager(Memory::GetGlobalHeap());
    pStrings = new StringManager(pRuntimeStrings);
    pCollector = new RefCountCollector;
    pVM = new VM(Memory::GetGlobalHeap(), pStrings, pCollector);
    AttachFakeRegistry(*pVM);

    VM& vm = *pVM;
    // The machine's own namespaces are fresh objects, outside the namespace cache.
    auto fixed = [&vm](VM::FixedNamespace which, const char* uri)
    {
        SPtr<Namespace> ns;
        ns.SetNoAddRef(
            new Namespace(vm.GetCollector(), &vm, NS_Public, vm.GetStringManager().CreateString(uri)));
        vm.SetFixedNamespace(which, ns.GetPtr());
    };
    fixed(VM::NS_PublicFixed, "");
    fixed(VM::NS_BuiltinFixed, BuiltinNamespaceURI);
    fixed(VM::NS_VectorFixed, "__AS3__.vec");
    fixed(VM::NS_ProxyFixed, ProxyNamespaceURI);
    fixed(VM::NS_XMLFixed, "http://www.w3.org/XML/1998/namespace");

    struct Core
    {
        VM::CoreClass Which;
        const ClassInfo* Info;
        int32_t Kind;
    };
    const Core cores[] = {
        {VM::Core_Object, &Stub::Object, Traits::Kind_Object},
        {VM::Core_Class, &Stub::ClassClass, Traits::Kind_Object},
        {VM::Core_Function, &Stub::Function, Traits::Kind_Function},
        {VM::Core_Boolean, &Stub::Boolean, Traits::Kind_Boolean},
        {VM::Core_int, &Stub::Int, Traits::Kind_int},
        {VM::Core_uint, &Stub::UInt, Traits::Kind_uint},
        {VM::Core_Number, &Stub::Number, Traits::Kind_Number},
        {VM::Core_String, &Stub::String, Traits::Kind_String},
        {VM::Core_Namespace, &Stub::NamespaceClass, Traits::Kind_Namespace},
        {VM::Core_QName, &Stub::QName, Traits::Kind_QName},
    };
    for (const Core& core : cores)
    {
        NativeClassKinds kinds;
        kinds.ClassKind = core.Kind;
        kinds.InstanceKind = core.Kind;
        vm.SetClassTraits(core.Which, Make(*core.Info, kinds));
    }
    vm.SetFunctionTraits(&vm.GetClassTraitsFunction().GetInstanceTraits());
    NativeClassKinds vectorKinds;
    vectorKinds.InstanceKind = Traits::Kind_Vector;
    vm.SetClassTraits(VM::Core_Vector,
                      Make<ClassTraits, InstanceTraits, class_::Vector>(Stub::Vector, vectorKinds));
    const std::pair<VM::CoreClass, const ClassInfo*> typed[] = {
        {VM::Core_Vector_int, &Stub::VectorInt},
        {VM::Core_Vector_uint, &Stub::VectorUInt},
        {VM::Core_Vector_double, &Stub::VectorDouble},
        {VM::Core_Vector_String, &Stub::VectorString}};
    for (const auto& [which, info] : typed)
        vm.SetClassTraits(which, Make(*info, vectorKinds));
    for (const ClassInfo& error : Stub::Errors)
        Make<ClassTraits, ErrorTraits>(error);
}

Machine::~Machine()
{
    if (pVM->IsException()) pVM->ClearException();
    DetachFakeRegistry(*pVM);
    delete pVM;
    pCollector->Release(); // its last collection frees the cycles of classes and traits
    delete pStrings;
    pRuntimeStrings->Release();
}

ClassTraits* Machine::Keep(ClassTraits* ct)
{
    if (!ct) return nullptr;
    RegisterFakeClass(*pVM, ct);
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
    Value thrown = vm.GetExceptionValue();
    vm.ClearException();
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

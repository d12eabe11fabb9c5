#include "Machine.h"

#include "VMFakes.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Error.h"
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

// A stub descriptor built by the native-class pattern with a builtin kind on both traits.
template <const ClassInfo* Info, int32_t Kind, class C = Class>
ClassTraits* MakeStub(VM& vm)
{
    NativeClassKinds kinds;
    kinds.ClassKind = Kind;
    kinds.InstanceKind = Kind;
    return BuildNativeClass<ClassTraits, InstanceTraits, C>(vm, *Info, kinds);
}

// The vectors set only their instances' kind.
template <const ClassInfo* Info, class C = Class>
ClassTraits* MakeVectorStub(VM& vm)
{
    NativeClassKinds kinds;
    kinds.InstanceKind = Traits::Kind_Vector;
    return BuildNativeClass<ClassTraits, InstanceTraits, C>(vm, *Info, kinds);
}

constexpr ClassInfo WithFactory(const ClassInfo& info, ClassTraits* (*factory)(VM&))
{
    return ClassInfo{info.Type,           factory, info.ClassMethods, info.ClassMembers, info.InstanceMethods,
                     info.InstanceMembers};
}

// The stub classes where tests need members, the class library's member-less classes elsewhere.
const ClassInfo ObjectEntry = WithFactory(Stub::Object, MakeStub<&Stub::Object, Traits::Kind_Object>);
const ClassInfo NamespaceEntry =
    WithFactory(Stub::NamespaceClass, MakeStub<&Stub::NamespaceClass, Traits::Kind_Namespace>);
const ClassInfo FunctionEntry = WithFactory(Stub::Function, MakeStub<&Stub::Function, Traits::Kind_Function>);
const ClassInfo BooleanEntry = WithFactory(Stub::Boolean, MakeStub<&Stub::Boolean, Traits::Kind_Boolean>);
const ClassInfo NumberEntry = WithFactory(Stub::Number, MakeStub<&Stub::Number, Traits::Kind_Number>);
const ClassInfo IntEntry = WithFactory(Stub::Int, MakeStub<&Stub::Int, Traits::Kind_int>);
const ClassInfo UIntEntry = WithFactory(Stub::UInt, MakeStub<&Stub::UInt, Traits::Kind_uint>);
const ClassInfo StringEntry = WithFactory(Stub::String, MakeStub<&Stub::String, Traits::Kind_String>);
const ClassInfo QNameEntry = WithFactory(Stub::QName, MakeStub<&Stub::QName, Traits::Kind_QName>);
const ClassInfo VectorEntry = WithFactory(Stub::Vector, MakeVectorStub<&Stub::Vector, class_::Vector>);
const ClassInfo VectorIntEntry = WithFactory(Stub::VectorInt, MakeVectorStub<&Stub::VectorInt>);
const ClassInfo VectorUIntEntry = WithFactory(Stub::VectorUInt, MakeVectorStub<&Stub::VectorUInt>);
const ClassInfo VectorDoubleEntry = WithFactory(Stub::VectorDouble, MakeVectorStub<&Stub::VectorDouble>);
const ClassInfo VectorStringEntry = WithFactory(Stub::VectorString, MakeVectorStub<&Stub::VectorString>);

} // namespace

const CoreClassTable& Machine::DefaultClasses()
{
    static const CoreClassTable table = {
        {&Stub::ClassClass,
         &ObjectEntry,
         &NamespaceEntry,
         &FunctionEntry,
         &BooleanEntry,
         &NumberEntry,
         &IntEntry,
         &UIntEntry,
         &StringEntry,
         &Classes::ArrayInfo,
         &QNameEntry,
         &Classes::CatchInfo,
         &VectorEntry,
         &VectorIntEntry,
         &VectorUIntEntry,
         &VectorDoubleEntry,
         &VectorStringEntry,
         &Classes::ApplicationDomainInfo,
         &Classes::DomainInfo,
         &Classes::VoidInfo,
         &Classes::ByteArrayInfo},
        &Classes::GlobalInfo,
        MakeFakeGlobalObject,
        Classes::PushToArray,
        nullptr,
    };
    return table;
}

Machine::Machine() : Machine(DefaultClasses()) {}

Machine::Machine(const CoreClassTable& classes)
{
    pRuntimeStrings = new ASStringManager(Memory::GetGlobalHeap());
    pStrings = new StringManager(pRuntimeStrings);
    pCollector = new RefCountCollector;
    pVM = new VM(Memory::GetGlobalHeap(), nullptr, pStrings, pCollector, classes);
    pVM->RegisterClassTable(Classes::ErrorClassTable);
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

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

// Object vector classes by element class, per machine.
std::unordered_map<const VM*, std::unordered_map<const ClassTraits*, SPtr<ClassTraits>>>& ObjectVectors()
{
    static std::unordered_map<const VM*, std::unordered_map<const ClassTraits*, SPtr<ClassTraits>>> vectors;
    return vectors;
}

} // namespace

namespace LsTest
{

void ForgetObjectVectors(VM& vm)
{
    ObjectVectors().erase(&vm);
}

} // namespace LsTest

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
    SPtr<ClassTraits>& slot = ObjectVectors()[&GetVM()][&element];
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

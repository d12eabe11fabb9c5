// Members of QName and Vector that the machine calls and the class library declares without
// defining yet: every program that runs movies links them through here. QName instances carry no
// name (any name in any namespace); type application over an object element gives the generic
// Vector class. Weak, so any real definition (or a test fake) wins.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx::AS3
{

[[gnu::weak]] ASString instance::QName::GetLocalName() const
{
    return GetVM().GetStringManager().CreateEmptyString();
}

[[gnu::weak]] Namespace* instance::QName::GetNamespace() const
{
    return nullptr;
}

[[gnu::weak]] ClassTraits* class_::Vector::MakeObjectVectorClassTraits(ClassTraits&)
{
    return GetVM().GetClassTraits(VM::Core_Vector);
}

[[gnu::weak]] void class_::Vector::ApplyTypeArgs(Value& result, unsigned argc, const Value* argv)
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
        auto* object = static_cast<Object*>(argv[0].GetObject());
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

} // namespace Lodestone::Fx::AS3

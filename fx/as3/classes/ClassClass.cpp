// The Class class: every class object is an instance of it, and any value converts to it unchanged.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "kernel/MemoryHeap.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

class ClassClassTraits final : public ClassTraits
{
public:
    explicit ClassClassTraits(VM& vm) : ClassTraits(vm) {}

    bool Coerce(const Value& value, Value& result) const override
    {
        result.Assign(value);
        return true;
    }
};

// The machine builds the rest itself: these traits exist before Object, their parent.
ClassTraits* MakeClassClass(VM& vm)
{
    return new (Detail::ClassHeap(vm)) ClassClassTraits(vm);
}

} // namespace

const TypeInfo ClassClassType =
    NativeType(TypeInfo::Flag_Dynamic, "Class", "", &ObjectType, sizeof(Instance));
const ClassInfo ClassClassInfo = NativeInfo(ClassClassType, MakeClassClass);

} // namespace Lodestone::Fx::AS3::Classes

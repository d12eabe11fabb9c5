// The Array class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/vm/Object.h"

#include <cstdio>
#include <new>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Until Array has its storage, elements are dynamic properties named by their index; the instance
// keeps the count so that appending stays cheap.
class ArrayInstance final : public Instance
{
public:
    using Instance::Instance;
    uint32_t Length = 0;
};

class ArrayTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        void* memory = traits.AllocInstance();
        if (!memory)
        {
            result.SetNull();
            return;
        }
        result.AdoptObject(new (memory) ArrayInstance(traits));
    }
};

ClassTraits* MakeArray(VM& vm)
{
    return MakePlaceholder<Class, ArrayTraits>(vm, ArrayInfo, Traits::Kind_Array);
}

} // namespace

const TypeInfo ArrayType = {TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                            uint16_t(sizeof(ArrayInstance)),
                            0,
                            0,
                            0,
                            0,
                            0,
                            "Array",
                            "",
                            &ObjectType,
                            nullptr};
const ClassInfo ArrayInfo = {&ArrayType, MakeArray, nullptr, nullptr, nullptr, nullptr};

bool PushToArray(Object& array, const Value& value)
{
    auto& instance = static_cast<ArrayInstance&>(array);
    VM& vm = array.GetVM();
    char text[16];
    std::snprintf(text, sizeof(text), "%u", instance.Length);
    const Multiname name(&vm.GetPublicNamespace(),
                         Value::ConstructString(vm.GetStringManager().CreateString(text)));
    if (!array.SetProperty(name, value)) return false;
    ++instance.Length;
    return true;
}

} // namespace Lodestone::Fx::AS3::Classes

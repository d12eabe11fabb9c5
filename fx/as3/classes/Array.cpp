// The Array class: descriptor and factory; of its members only push so far.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"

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

ArrayInstance* AsArray(const Value& self)
{
    if (!self.IsObject() || !self.GetObject()) return nullptr;
    return dynamic_cast<ArrayInstance*>(static_cast<Object*>(self.GetObject()));
}

bool Append(ArrayInstance& instance, const Value& value)
{
    VM& vm = instance.GetVM();
    char text[16];
    std::snprintf(text, sizeof(text), "%u", instance.Length);
    const Multiname name(&vm.GetPublicNamespace(),
                         Value::ConstructString(vm.GetStringManager().CreateString(text)));
    if (!instance.SetProperty(name, value)) return false;
    ++instance.Length;
    return true;
}

// Appends every argument in order; the new length.
void Push(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ArrayInstance* array = AsArray(self);
    if (!array)
    {
        vm.ThrowTypeError(FormatErrorText(1034, vm));
        return;
    }
    for (unsigned i = 0; i < argc; ++i)
        if (!Append(*array, argv[i])) return;
    result.SetUInt32(array->Length);
}

const TypeInfo* const UIntResult[] = {&UIntType};

constinit const ThunkInfo InstanceMethods[] = {
    {Push, UIntResult, "push", AS3, RestMethod(0), nullptr},
};

ClassTraits* MakeArray(VM& vm)
{
    return MakePlaceholder<Class, ArrayTraits>(vm, ArrayInfo, Traits::Kind_Array);
}

} // namespace

const TypeInfo ArrayType = NativeType(TypeInfo::Flag_Dynamic, "Array", "", &ObjectType, sizeof(ArrayInstance),
                                      {}, {}, InstanceMethods);
const ClassInfo ArrayInfo = NativeInfo(ArrayType, MakeArray, {}, {}, InstanceMethods);

bool PushToArray(Object& array, const Value& value)
{
    return Append(static_cast<ArrayInstance&>(array), value);
}

} // namespace Lodestone::Fx::AS3::Classes

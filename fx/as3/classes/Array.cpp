// The Array class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/vm/Object.h"

#include <cstdio>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeArray(VM& vm)
{
    return MakePlaceholder<Class>(vm, ArrayInfo, Traits::Kind_Array);
}

} // namespace

const TypeInfo ArrayType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic, "Array", "", &ObjectType);
const ClassInfo ArrayInfo = {&ArrayType, MakeArray, nullptr, nullptr, nullptr, nullptr};

// Until Array has its storage, elements are dynamic properties named by their index.
bool PushToArray(Object& array, const Value& value)
{
    VM& vm = array.GetVM();
    Namespace& ns = vm.GetPublicNamespace();
    auto nameOf = [&vm](uint32_t i)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%u", i);
        return Value::ConstructString(vm.GetStringManager().CreateString(text));
    };
    uint32_t length = 0;
    while (array.HasProperty(Multiname(&ns, nameOf(length)), false))
        ++length;
    return array.SetProperty(Multiname(&ns, nameOf(length)), value);
}

} // namespace Lodestone::Fx::AS3::Classes

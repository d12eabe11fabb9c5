// flash.net.URLRequestDefaults: a name whose members only log.
#include "fx/as3/classes/flash/net/URLRequestDefaults.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#pragma GCC diagnostic pop

// Registers a placeholder class whose single class method takes three strings and leads to
// NotImplementedThunk.
const TypeInfo* const URLRequestDefaultsSetLoginCredentialsForHostArgsS[] = {nullptr, &StringType,
                                                                             &StringType, &StringType};
// Method(3, 3) makes all three strings required, matching the three types after the null result
// entry above.
constinit const ThunkInfo URLRequestDefaultsClassMethods[] = {
    {NotImplementedThunk, URLRequestDefaultsSetLoginCredentialsForHostArgsS, "setLoginCredentialsForHost",
     nullptr, Method(3, 3), nullptr},
};

// Declared ahead because the class info below needs its address, while its body needs the class
// info.
ClassTraits* MakeURLRequestDefaults(VM& vm);

} // namespace

// The method table stands in the first table position, the one for class methods, so the method
// belongs to the class and not to instances.
const TypeInfo URLRequestDefaultsType =
    NativeType(TypeInfo::Flag_Placeholder, "URLRequestDefaults", "flash.net", &ObjectType, sizeof(Instance),
               URLRequestDefaultsClassMethods, {}, {}, {});
const ClassInfo URLRequestDefaultsInfo =
    NativeInfo(URLRequestDefaultsType, MakeURLRequestDefaults, URLRequestDefaultsClassMethods, {}, {}, {});

namespace
{

ClassTraits* MakeURLRequestDefaults(VM& vm)
{
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, URLRequestDefaultsInfo);
}

} // namespace

// The null entry ends the list.
const ClassInfo* const URLRequestDefaultsClassTable[] = {
    &URLRequestDefaultsInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes

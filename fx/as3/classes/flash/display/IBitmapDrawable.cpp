// flash.display.IBitmapDrawable: the empty interface of what BitmapData.draw takes.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Registers an interface that declares no members of its own: the type is flagged as an interface
// and has no base type, and the class info carries the function that builds the class in a VM.
ClassTraits* MakeIBitmapDrawable(VM& vm)
{
    return MakeNativeClass(vm, IBitmapDrawableInfo);
}

} // namespace

const TypeInfo IBitmapDrawableType =
    NativeType(TypeInfo::Flag_Interface, "IBitmapDrawable", "flash.display", nullptr, sizeof(Instance));
const ClassInfo IBitmapDrawableInfo = NativeInfo(IBitmapDrawableType, MakeIBitmapDrawable);

} // namespace Lodestone::Fx::AS3::Classes

// flash.display.ActionScriptVersion and SWFVersion: read-only uint constants.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/Traits.h"

#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Publishes version numbers to scripts as uint slots that are read straight out of the native
// class objects. Each class object carries an array of values, and the member tables map a script
// name to the byte offset of one element. The type and class records then tie those tables to the
// functions that create the class objects. Array order and table order therefore have to change
// together.
class ActionScriptVersionClass final : public NativeClass
{
public:
    using NativeClass::NativeClass;
    // Index 0 holds 2 and index 1 holds 3, so the index used in the member table is the version
    // minus two.
    uint32_t Versions[2] = {2, 3};
};

class SWFVersionClass final : public NativeClass
{
public:
    using NativeClass::NativeClass;
    uint32_t Versions[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Builds the layout word for element i of C's Versions array, counted in bytes from the start of
// the class object. For SWFVersionClass, i = 8 gives the array's offset plus 32, where the value 9
// is stored. The index is not range-checked. C is not a standard-layout type, hence the silenced
// offsetof warning.
template <class C>
constexpr uint32_t VersionAt(int i)
{
    return MemberLayout(uint32_t(offsetof(C, Versions) + size_t(i) * sizeof(uint32_t)), SlotInfo::BT_UInt,
                        true);
}
const MemberInfo ActionScriptMembers[] = {
    {"ACTIONSCRIPT2", nullptr, VersionAt<ActionScriptVersionClass>(0), 0},
    {"ACTIONSCRIPT3", nullptr, VersionAt<ActionScriptVersionClass>(1), 0},
};
// The index is the version minus one: FLASH1 uses 0 and reads 1, FLASH9 uses 8 and reads 9.
const MemberInfo SWFMembers[] = {
    {"FLASH1", nullptr, VersionAt<SWFVersionClass>(0), 0},
    {"FLASH2", nullptr, VersionAt<SWFVersionClass>(1), 0},
    {"FLASH3", nullptr, VersionAt<SWFVersionClass>(2), 0},
    {"FLASH4", nullptr, VersionAt<SWFVersionClass>(3), 0},
    {"FLASH5", nullptr, VersionAt<SWFVersionClass>(4), 0},
    {"FLASH6", nullptr, VersionAt<SWFVersionClass>(5), 0},
    {"FLASH7", nullptr, VersionAt<SWFVersionClass>(6), 0},
    {"FLASH8", nullptr, VersionAt<SWFVersionClass>(7), 0},
    {"FLASH9", nullptr, VersionAt<SWFVersionClass>(8), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeActionScriptVersion(VM& vm)
{
    return MakeNativeClass<ActionScriptVersionClass>(vm, ActionScriptVersionInfo);
}

ClassTraits* MakeSWFVersion(VM& vm)
{
    return MakeNativeClass<SWFVersionClass>(vm, SWFVersionInfo);
}

} // namespace

// The slots are passed as class members, so their offsets apply to the class object and the
// instance size stays that of a plain Instance.
const TypeInfo ActionScriptVersionType =
    NativeType(TypeInfo::Flag_Final, "ActionScriptVersion", "flash.display", &ObjectType, sizeof(Instance),
               {}, ActionScriptMembers);
const ClassInfo ActionScriptVersionInfo =
    NativeInfo(ActionScriptVersionType, MakeActionScriptVersion, {}, ActionScriptMembers);
const TypeInfo SWFVersionType = NativeType(TypeInfo::Flag_Final, "SWFVersion", "flash.display", &ObjectType,
                                           sizeof(Instance), {}, SWFMembers);
const ClassInfo SWFVersionInfo = NativeInfo(SWFVersionType, MakeSWFVersion, {}, SWFMembers);

} // namespace Lodestone::Fx::AS3::Classes

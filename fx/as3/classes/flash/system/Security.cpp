// flash.system.Security, SecurityPanel and SecurityDomain: no sandbox exists in this runtime, so
// every member only reports that it is not implemented; the constants keep their texts.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/Thunks.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Declares three classes whose methods do no work: calls reach a shared thunk or CurrentDomainGet,
// and both only report. What scripts can really use are the text constants of Security and
// SecurityPanel. Each constant array feeds two users, the member list in the type record and the
// class object that holds the values. The signatures are still declared in full, so calls are
// checked against the right argument counts.
const TypeInfo* const VoidFromString[] = {nullptr, &StringType};
// Only the address is taken, so the record can be defined further down.
const TypeInfo* const SecurityDomainResult[] = {&SecurityDomainType};
// "default", from the shared string table.
const NativeDefault ShowSettingsDefault[] = {{1, 11}};

// Pairs of the constant's name and the text a script reads: Security.LOCAL_TRUSTED is
// "localTrusted".
inline constexpr std::array<ConstantText, 5> SecurityConstants = {{
    {"APPLICATION", "application"},
    {"LOCAL_TRUSTED", "localTrusted"},
    {"LOCAL_WITH_FILE", "localWithFile"},
    {"LOCAL_WITH_NETWORK", "localWithNetwork"},
    {"REMOTE", "remote"},
}};
// Derived from the array above, so a new constant needs only a new row and the array's count.
constexpr auto SecurityMembers = TextConstantMembers<SecurityConstants>();

// RestMethod(0) requires no argument and accepts any number. showSettings may be called without
// its argument, and ShowSettingsDefault then supplies it.
constinit const ThunkInfo SecurityClassMethods[] = {
    {NotImplementedThunk, NoResult, "allowDomain", nullptr, RestMethod(0), nullptr},
    {NotImplementedThunk, NoResult, "allowInsecureDomain", nullptr, RestMethod(0), nullptr},
    {NotImplementedThunk, VoidFromString, "loadPolicyFile", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, VoidFromString, "showSettings", nullptr, Method(0, 1, 1), ShowSettingsDefault},
};
constinit const ThunkInfo SecurityInstanceMethods[] = {
    {NotImplementedThunk, BooleanArg, "exactSettings", nullptr, Setter(), nullptr},
};

ClassTraits* MakeSecurity(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<SecurityConstants>>(vm, SecurityInfo);
}

// Separate from SecurityConstants because each class object is built from an array of its own.
inline constexpr std::array<ConstantText, 7> PanelConstants = {{
    {"CAMERA", "camera"},
    {"DEFAULT", "default"},
    {"DISPLAY", "display"},
    {"LOCAL_STORAGE", "localStorage"},
    {"MICROPHONE", "microphone"},
    {"PRIVACY", "privacy"},
    {"SETTINGS_MANAGER", "settingsManager"},
}};
constexpr auto PanelMembers = TextConstantMembers<PanelConstants>();

ClassTraits* MakeSecurityPanel(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<PanelConstants>>(vm, SecurityPanelInfo);
}

// Has its own thunk because the getter promises an object: after the report it answers null
// explicitly, so a script has to expect null from currentDomain.
void CurrentDomainGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ReportNotImplemented(vm, "class_::", "SecurityDomain", ti);
    result.SetNull();
}

constinit const ThunkInfo DomainClassMethods[] = {
    {CurrentDomainGet, SecurityDomainResult, "currentDomain", nullptr, Getter(), nullptr},
};

// Made without a constants class, since SecurityDomain has no constants.
ClassTraits* MakeSecurityDomain(VM& vm)
{
    return MakeNativeClass(vm, SecurityDomainInfo);
}

} // namespace

// The tables given here and in SecurityInfo have to be the same ones, as both describe the one
// class.
const TypeInfo SecurityType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "Security", "flash.system", &ObjectType,
               sizeof(Instance), SecurityClassMethods, SecurityMembers, SecurityInstanceMethods);
const ClassInfo SecurityInfo =
    NativeInfo(SecurityType, MakeSecurity, SecurityClassMethods, SecurityMembers, SecurityInstanceMethods);

const TypeInfo SecurityPanelType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "SecurityPanel", "flash.system",
               &ObjectType, sizeof(Instance), {}, PanelMembers);
const ClassInfo SecurityPanelInfo = NativeInfo(SecurityPanelType, MakeSecurityPanel, {}, PanelMembers);

// The flags are 0, so unlike the two classes above this one is not marked final.
const TypeInfo SecurityDomainType =
    NativeType(0, "SecurityDomain", "flash.system", &ObjectType, sizeof(Instance), DomainClassMethods);
const ClassInfo SecurityDomainInfo = NativeInfo(SecurityDomainType, MakeSecurityDomain, DomainClassMethods);

} // namespace Lodestone::Fx::AS3::Classes

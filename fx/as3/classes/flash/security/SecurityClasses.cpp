// flash.security: the XML signature classes as names and constants; every member only logs.
#include "fx/as3/classes/flash/security/SecurityClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"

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

// Each row pairs the constant's script name with its text. The count in the array type must follow
// the rows: a fourth row with a count of 3 does not compile, while a count of 4 with three rows
// adds an empty entry.
inline constexpr std::array<ConstantText, 3> SignatureStatusConstants = {{
    {"INVALID", "invalid"},
    {"UNKNOWN", ""},
    {"VALID", "valid"},
}};
// Built at compile time from the array itself, so a constant added there appears in the member
// table without a second edit.
constexpr auto SignatureStatusClassMembers = TextConstantMembers<SignatureStatusConstants>();

// Has static storage and is constexpr, which lets it be passed as a template argument to both
// TextConstantMembers and TextConstantsClass.
inline constexpr std::array<ConstantText, 3> SignerTrustSettingsConstants = {{
    {"CODE_SIGNING", "codeSigning"},
    {"PLAYLIST_SIGNING", "playlistSigning"},
    {"SIGNING", "signing"},
}};
constexpr auto SignerTrustSettingsClassMembers = TextConstantMembers<SignerTrustSettingsConstants>();

// The order of the rows is shared by the member table and the class object, as both are generated
// from this one array.
inline constexpr std::array<ConstantText, 3> ReferencesValidationSettingConstants = {{
    {"NEVER", "never"},
    {"VALID_IDENTITY", "validIdentity"},
    {"VALID_OR_UNKNOWN_IDENTITY", "validOrUnknownIdentity"},
}};
constexpr auto ReferencesValidationSettingClassMembers =
    TextConstantMembers<ReferencesValidationSettingConstants>();

// Class object with hand-written slots, where the three constant sets above use
// TextConstantsClass. The fields belong to the class and not to its instances, so scripts reach
// them through the class name.
class RevocationCheckSettingsClass final : public NativeClass
{
public:
    // Passes only the traits on to the base; the four slots are default-constructed.
    explicit RevocationCheckSettingsClass(ClassTraits& traits) : NativeClass(traits) {}
    // The field names match the script names in the table below, but the binding goes by offset,
    // so a renamed field needs its offsetof updated and the script name can stay.
    Value ALWAYS_REQUIRED;
    Value BEST_EFFORT;
    Value NEVER;
    Value REQUIRED_IF_AVAILABLE;
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// BT_Value fits fields of type Value, which carry their own type tag, unlike the typed slots of a
// plain number or string. The true makes each slot read-only for scripts.
const MemberInfo RevocationCheckSettingsClassMembers[] = {
    {"ALWAYS_REQUIRED", nullptr,
     MemberLayout(uint32_t(offsetof(RevocationCheckSettingsClass, ALWAYS_REQUIRED)), SlotInfo::BT_Value,
                  true),
     0},
    {"BEST_EFFORT", nullptr,
     MemberLayout(uint32_t(offsetof(RevocationCheckSettingsClass, BEST_EFFORT)), SlotInfo::BT_Value, true),
     0},
    {"NEVER", nullptr,
     MemberLayout(uint32_t(offsetof(RevocationCheckSettingsClass, NEVER)), SlotInfo::BT_Value, true), 0},
    {"REQUIRED_IF_AVAILABLE", nullptr,
     MemberLayout(uint32_t(offsetof(RevocationCheckSettingsClass, REQUIRED_IF_AVAILABLE)), SlotInfo::BT_Value,
                  true),
     0},
};
#pragma GCC diagnostic pop

// In these arrays entry 0 is the result type and later entries are parameters, so a getter needs
// just one entry.
const TypeInfo* const XMLSignatureValidatorDigestStatusGet[] = {&StringType};
const TypeInfo* const XMLSignatureValidatorIdentityStatusGet[] = {&StringType};
const TypeInfo* const XMLSignatureValidatorReferencesStatusGet[] = {&StringType};
const TypeInfo* const XMLSignatureValidatorRevocationCheckSettingGet[] = {&StringType};
// A setter has no result type, so entry 0 is nullptr and the assigned value's type comes second.
// Leaving out the nullptr would turn the value type into the result.
const TypeInfo* const XMLSignatureValidatorRevocationCheckSettingSet[] = {nullptr, &StringType};
const TypeInfo* const XMLSignatureValidatorSignerCNGet[] = {&StringType};
const TypeInfo* const XMLSignatureValidatorSignerDNGet[] = {&StringType};
// Declared as a plain Array, so the signature says nothing about the type of the elements.
const TypeInfo* const XMLSignatureValidatorSignerExtendedKeyUsagesGet[] = {&ArrayType};
const TypeInfo* const XMLSignatureValidatorSignerTrustSettingsGet[] = {&ArrayType};
const TypeInfo* const XMLSignatureValidatorUseSystemTrustStoreGet[] = {&BooleanType};
const TypeInfo* const XMLSignatureValidatorUseSystemTrustStoreSet[] = {nullptr, &BooleanType};
const TypeInfo* const XMLSignatureValidatorValidityStatusGet[] = {&StringType};
// Two parameters after the result entry, matching Method(2, 2): a call has to pass both the byte
// array and the flag.
const TypeInfo* const XMLSignatureValidatorAddCertificateArgs[] = {nullptr, &ByteArrayType, &BooleanType};
const TypeInfo* const XMLSignatureValidatorVerifyArgs[] = {nullptr, &XMLType};
// Each row ties a script name to a signature array and a call kind, and all of them share one
// thunk. A read-write property takes two rows with the same name, one Getter and one Setter, as
// revocationCheckSetting does; a property with only a Getter row cannot be assigned.
constinit const ThunkInfo XMLSignatureValidatorInstanceMethods[] = {
    {NotImplementedThunk, XMLSignatureValidatorDigestStatusGet, "digestStatus", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorIdentityStatusGet, "identityStatus", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, XMLSignatureValidatorReferencesStatusGet, "referencesStatus", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, XMLSignatureValidatorRevocationCheckSettingGet, "revocationCheckSetting", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorRevocationCheckSettingSet, "revocationCheckSetting", nullptr,
     Setter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorSignerCNGet, "signerCN", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorSignerDNGet, "signerDN", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorSignerExtendedKeyUsagesGet, "signerExtendedKeyUsages", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorSignerTrustSettingsGet, "signerTrustSettings", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorUseSystemTrustStoreGet, "useSystemTrustStore", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorUseSystemTrustStoreSet, "useSystemTrustStore", nullptr,
     Setter(), nullptr},
    {NotImplementedThunk, XMLSignatureValidatorValidityStatusGet, "validityStatus", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, XMLSignatureValidatorAddCertificateArgs, "addCertificate", nullptr, Method(2, 2),
     nullptr},
    {NotImplementedThunk, XMLSignatureValidatorVerifyArgs, "verify", nullptr, Method(1, 1), nullptr},
};

// The result is an interface type, IDataInput, so an implementation may return any object that
// implements it.
const TypeInfo* const IURIDereferencerDereferenceArgs[] = {&IDataInputType, &StringType};
// The fourth field qualifies the method with its interface, where the class tables leave it as
// nullptr. It has to match the package and name given to IURIDereferencerType.
constinit const ThunkInfo IURIDereferencerInstanceMethods[] = {
    {NotImplementedThunk, IURIDereferencerDereferenceArgs, "dereference", "flash.security:IURIDereferencer",
     Method(1, 1), nullptr},
};

// These declarations break a cycle: each ClassInfo stores a factory address, and each factory body
// passes that same ClassInfo on.
ClassTraits* MakeXMLSignatureValidator(VM& vm);
ClassTraits* MakeIURIDereferencer(VM& vm);
ClassTraits* MakeSignatureStatus(VM& vm);
ClassTraits* MakeSignerTrustSettings(VM& vm);
ClassTraits* MakeReferencesValidationSetting(VM& vm);
ClassTraits* MakeRevocationCheckSettings(VM& vm);

} // namespace

// Has no fields of its own, so the dispatcher's size is enough. A field added later would need a
// record class, its size here and the same record in MakeXMLSignatureValidator.
const TypeInfo XMLSignatureValidatorType =
    NativeType(TypeInfo::Flag_Placeholder, "XMLSignatureValidator", "flash.security", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, XMLSignatureValidatorInstanceMethods, {});
// Takes the same method table as the type above; the two must stay in step.
const ClassInfo XMLSignatureValidatorInfo = NativeInfo(XMLSignatureValidatorType, MakeXMLSignatureValidator,
                                                       {}, {}, XMLSignatureValidatorInstanceMethods, {});
// An interface has no base class, so the parent is nullptr where the other types name Object or
// EventDispatcher.
const TypeInfo IURIDereferencerType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Interface, "IURIDereferencer", "flash.security",
               nullptr, sizeof(Instance), {}, {}, IURIDereferencerInstanceMethods, {});
const ClassInfo IURIDereferencerInfo =
    NativeInfo(IURIDereferencerType, MakeIURIDereferencer, {}, {}, IURIDereferencerInstanceMethods, {});
// Sized as a bare Instance because the constants live on the class object. The table goes in the
// class-member position, and the instance methods and instance members after it stay empty.
const TypeInfo SignatureStatusType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "SignatureStatus", "flash.security",
               &ObjectType, sizeof(Instance), {}, SignatureStatusClassMembers, {}, {});
// The header declares these objects extern, which gives them external linkage; a namespace-scope
// const without that declaration would be local to this file.
const ClassInfo SignatureStatusInfo =
    NativeInfo(SignatureStatusType, MakeSignatureStatus, {}, SignatureStatusClassMembers, {}, {});
const TypeInfo SignerTrustSettingsType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "SignerTrustSettings", "flash.security",
               &ObjectType, sizeof(Instance), {}, SignerTrustSettingsClassMembers, {}, {});
const ClassInfo SignerTrustSettingsInfo =
    NativeInfo(SignerTrustSettingsType, MakeSignerTrustSettings, {}, SignerTrustSettingsClassMembers, {}, {});
// Follows the same pattern as the other constant holders: the member table here and the class
// object in the factory must come from the same array.
const TypeInfo ReferencesValidationSettingType = NativeType(
    TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "ReferencesValidationSetting", "flash.security",
    &ObjectType, sizeof(Instance), {}, ReferencesValidationSettingClassMembers, {}, {});
const ClassInfo ReferencesValidationSettingInfo =
    NativeInfo(ReferencesValidationSettingType, MakeReferencesValidationSetting, {},
               ReferencesValidationSettingClassMembers, {}, {});
// The class-member table is the hand-written one, so its offsets are valid only for a class object
// of type RevocationCheckSettingsClass.
const TypeInfo RevocationCheckSettingsType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "RevocationCheckSettings", "flash.security",
               &ObjectType, sizeof(Instance), {}, RevocationCheckSettingsClassMembers, {}, {});
const ClassInfo RevocationCheckSettingsInfo =
    NativeInfo(RevocationCheckSettingsType, MakeRevocationCheckSettings, {},
               RevocationCheckSettingsClassMembers, {}, {});

namespace
{

// Uses the plain NativeClass, as there are no static members, and event-aware instance traits so
// that instances are built as dispatchers.
ClassTraits* MakeXMLSignatureValidator(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(
        vm, XMLSignatureValidatorInfo);
}
// Plain InstanceTraits match the sizeof(Instance) given in the type.
ClassTraits* MakeIURIDereferencer(VM& vm)
{
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, IURIDereferencerInfo);
}
// The class object is generated from the array behind SignatureStatusClassMembers. Naming another
// array here would put storage and member table out of step.
ClassTraits* MakeSignatureStatus(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<SignatureStatusConstants>, InstanceTraits>(vm,
                                                                                         SignatureStatusInfo);
}
ClassTraits* MakeSignerTrustSettings(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<SignerTrustSettingsConstants>, InstanceTraits>(
        vm, SignerTrustSettingsInfo);
}
ClassTraits* MakeReferencesValidationSetting(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<ReferencesValidationSettingConstants>, InstanceTraits>(
        vm, ReferencesValidationSettingInfo);
}
// Must create RevocationCheckSettingsClass, because the slot offsets in its member table point
// into that class; a plain NativeClass would have no storage there.
ClassTraits* MakeRevocationCheckSettings(VM& vm)
{
    return MakeNativeClass<RevocationCheckSettingsClass, InstanceTraits>(vm, RevocationCheckSettingsInfo);
}

} // namespace

// Holds addresses only, so listing a class here does not build it; its traits come from the
// factory stored in the ClassInfo. Keep the nullptr last, as entries after it would not be
// reached.
const ClassInfo* const SecurityClassTable[] = {
    &XMLSignatureValidatorInfo,
    &IURIDereferencerInfo,
    &SignatureStatusInfo,
    &SignerTrustSettingsInfo,
    &ReferencesValidationSettingInfo,
    &RevocationCheckSettingsInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes

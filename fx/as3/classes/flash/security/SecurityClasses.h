/*
 * Declares the type and class descriptors that other files need to refer to the flash.security
 * classes. Each class has a pair, in which the ClassInfo is built from the TypeInfo, and the table
 * at the end gathers the ClassInfo objects for registration.
 */
#pragma once
// flash.security: placeholders of the XML signature classes.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo XMLSignatureValidatorType;
extern const ClassInfo XMLSignatureValidatorInfo;
extern const TypeInfo IURIDereferencerType;
extern const ClassInfo IURIDereferencerInfo;
extern const TypeInfo SignatureStatusType;
extern const ClassInfo SignatureStatusInfo;
extern const TypeInfo SignerTrustSettingsType;
extern const ClassInfo SignerTrustSettingsInfo;
extern const TypeInfo ReferencesValidationSettingType;
extern const ClassInfo ReferencesValidationSettingInfo;
extern const TypeInfo RevocationCheckSettingsType;
extern const ClassInfo RevocationCheckSettingsInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const SecurityClassTable[];

} // namespace Lodestone::Fx::AS3::Classes

#pragma once
// flash.xml: the legacy XML DOM placeholders (script XML uses the top-level XML classes).
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo XMLNodeType;
extern const ClassInfo XMLNodeInfo;
extern const TypeInfo XMLDocumentType;
extern const ClassInfo XMLDocumentInfo;
extern const TypeInfo XMLNodeTypeType;
extern const ClassInfo XMLNodeTypeInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const XMLDomClassTable[];

} // namespace Lodestone::Fx::AS3::Classes

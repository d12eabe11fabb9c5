// Members of QName that the machine calls and the class library declares without defining yet:
// every program that runs movies links them through here. QName instances carry no name (any name
// in any namespace). Weak, so any real definition (or a test fake) wins.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx::AS3
{

[[gnu::weak]] ASString instance::QName::GetLocalName() const
{
    return GetVM().GetStringManager().CreateEmptyString();
}

[[gnu::weak]] Namespace* instance::QName::GetNamespace() const
{
    return nullptr;
}

} // namespace Lodestone::Fx::AS3

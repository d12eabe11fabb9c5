#include "VMFakes.h"

#include "StubClasses.h"

#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;

// ---- QName instances

Fx::ASString instance::QName::GetLocalName() const
{
    return static_cast<const LsTest::QNameInstance*>(this)->LocalName;
}

Namespace* instance::QName::GetNamespace() const
{
    return static_cast<const LsTest::QNameInstance*>(this)->Ns.GetPtr();
}

void LsTest::UseVMFakes() {}

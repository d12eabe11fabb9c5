/*
 * Holds one empty function, which does nothing at run time and matters only for the link.
 */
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

void LsTest::UseVMFakes() {}

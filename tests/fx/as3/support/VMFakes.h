#pragma once
// Stand-ins for the layers of other subsystems the machine core calls (none are needed now).
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace LsTest
{

// Machines call this so that this file, and with it any fakes added here, is always linked.
void UseVMFakes();

} // namespace LsTest

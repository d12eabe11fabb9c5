#pragma once
// Stand-ins for the layers of other subsystems the machine core calls: QName instances.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace LsTest
{

// Machines call this so that this file, and with it the fakes above, is always linked (ahead of
// the runner's weak stand-ins).
void UseVMFakes();

} // namespace LsTest

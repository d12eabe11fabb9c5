#pragma once
// Stand-ins for the layers of other subsystems the machine core calls: QName instances and Vector
// type application.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace LsTest
{

// Drops the object vector classes made for a machine (before the machine goes).
void ForgetObjectVectors(Lodestone::Fx::AS3::VM& vm);

} // namespace LsTest

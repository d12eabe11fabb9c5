#pragma once
// Array's sort and sortOn: records of counted element copies are sorted by one range quicksort and
// the array is rebuilt from them (holes gathered at the end), so a comparison that changes the
// array cannot leave a record pointing at a freed slot.
//
// Threading: the movie's script thread. Errors: a conversion that raises ends the call with the
// array unchanged; an exception raised by a comparison makes every later comparison read 0 without
// calling script, and stays pending.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

void ArraySort(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
               const Value* argv);
void ArraySortOn(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                 const Value* argv);

} // namespace Lodestone::Fx::AS3::Classes

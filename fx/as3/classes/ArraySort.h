#pragma once
// Array's sort and sortOn: records of counted element copies are sorted by one range quicksort and
// the array is rebuilt from them (holes gathered at the end), so a comparison that changes the
// array cannot leave a record pointing at a freed slot.
//
// Threading: the movie's script thread. Errors: a conversion that raises ends the call with the
// array unchanged; an exception raised by a comparison makes every later comparison read 0 without
// calling script, and stays pending.
#include "fx/ASString.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

void ArraySort(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
               const Value* argv);
void ArraySortOn(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                 const Value* argv);

// What the vector sort shares: the three-way comparison of two text keys by the option bits
// (case, locale, descending), and a script compare function's answer.
int CompareSortText(const ASStringNode* a, const ASStringNode* b, uint32_t options);

// The compare function's answer for a and b: negative (-0 included) is -1, anything else +1, so a
// 0 never reads as equal; 0 only once an exception is pending, after which script is not called
// again. A script function is resolved once, for every comparison of one sort.
class FunctionCompare
{
public:
    FunctionCompare(VM& vm, const Value& function);
    int operator()(const Value& a, const Value& b) const;

private:
    VM& Vm;
    mutable PreparedCall Call;
};

} // namespace Lodestone::Fx::AS3::Classes

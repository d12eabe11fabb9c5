#include "fx/core/DisplayList.h"

#include "fx/core/DisplayObject.h"

namespace Lodestone::Fx
{

DisplayList::SyncCounters& DisplayList::Counters()
{
    static thread_local SyncCounters counters;
    return counters;
}

DisplayList::~DisplayList() {}

} // namespace Lodestone::Fx

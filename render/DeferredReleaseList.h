#pragma once
// Objects the movie thread gives up while the render thread may still draw them are handed to this
// list and released at the render thread's next begin-frame. The HAL also takes its lock while it
// refreshes the images of registered primitives, which the movie thread may be changing.
//
// Threading: every operation takes the list's lock.
#include "kernel/Lock.h"
#include "kernel/RefCount.h"

namespace Lodestone::Render
{

class DeferredReleaseList : public RefCountBase<DeferredReleaseList, Stat_Mem_General>
{
public:
    // Releases what was queued before this frame.
    virtual void BeginFrame() { Lock::Locker lock(&ListLock); }
    // Releases everything queued (shutdown).
    virtual void ReleaseAll() { Lock::Locker lock(&ListLock); }
    Lock* GetLock() { return &ListLock; }

private:
    Lock ListLock;
};

} // namespace Lodestone::Render

/*
 * Creates an object's weak proxy on first request and detaches it when the object dies.
 */
#include "kernel/RefCount.h"

#include <new>

namespace Lodestone
{

RefCountWeakSupport::~RefCountWeakSupport()
{
    if (pWeakProxy)
    {
        pWeakProxy->NotifyObjectDied();
        pWeakProxy->Release();
    }
}

WeakProxy* RefCountWeakSupport::CreateWeakProxy()
{
    if (!pWeakProxy)
    {
        AllocInfo info(Stat_Mem_General);
        void* block = Memory::AllocAutoHeap(this, sizeof(WeakProxy), &info);
        if (!block) return nullptr;
        pWeakProxy = new (block) WeakProxy(this);
    }
    // The proxy's initial reference belongs to the object, so the first call returns a count of 2.
    pWeakProxy->AddRef();
    return pWeakProxy;
}

} // namespace Lodestone

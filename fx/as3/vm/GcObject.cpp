/*
 * Carries out what follows when a script object's count has been lowered, up to the object's
 * death. OnDecRef hands an object that still has references to the collector as a possible cycle
 * root, and at zero runs the finalize step before Free. Free takes the object off whichever
 * collector list holds it and lets the collector delete it, or deletes it directly when it has no
 * collector.
 */
#include "fx/as3/vm/GcObject.h"

#include "fx/as3/vm/RefCountCollector.h"

namespace Lodestone::Fx::AS3
{

GcObject::GcObject(RefCountCollector* collector, uint32_t flags)
    : CollectorLink(reinterpret_cast<uintptr_t>(collector)), pNext(nullptr), pPrev(nullptr),
      RefCount(1 | flags)
{
    if (collector) ++collector->ObjectsMade;
}

GcObject::~GcObject()
{
    if (RefCount & Flag_HasWeakProxy)
    {
        if (RefCountCollector* collector = GetCollector()) collector->ClearWeakProxy(this);
    }
}

void GcObject::OnDecRef()
{
    if (RefCount & RefCountMask)
    {
        if (GetColor() == Color_Purple) return;
        if (RefCount & (Flag_Buffered | Flag_InList))
        {
            SetColor(Color_Purple);
            return;
        }
        RefCountCollector* collector = GetCollector();
        if (!collector || (collector->Flags & RefCountCollector::Flag_NoBuffering)) return;
        collector->AddRoot(this);
        return;
    }
    if (RefCount & Flag_HasFinalize)
    {
        // Once only; a finalize step that stores a reference to the object keeps it alive.
        RefCount &= ~Flag_HasFinalize;
        Finalize_GC();
        if (RefCount & RefCountMask) return;
    }
    // While a collection list links the object it is only marked, so its memory stays valid for
    // that list.
    if (RefCount & Flag_InList)
    {
        RefCount |= Flag_DelayedFree;
        return;
    }
    Free();
}

void GcObject::Free()
{
    SetColor(Color_Black);
    RefCountCollector* collector = GetCollector();
    if (!collector)
    {
        Delete();
        return;
    }
    if (RefCount & Flag_InList)
        collector->UnlinkFromCollectList(this);
    else if (RefCount & Flag_Buffered)
        collector->RemoveRoot(this);
    collector->DeleteObject(this);
}

WeakProxy* GcObject::GetWeakProxy()
{
    RefCountCollector* collector = GetCollector();
    return collector ? collector->GetWeakProxy(this) : nullptr;
}

} // namespace Lodestone::Fx::AS3

/*
 * Keeps, for one movie definition, a growing table from binding index to a resource and the
 * binding that resource resolves in, along with mesh providers found by definition address.
 * Writers and ordinary readers take BindLock; after Freeze, GetResourceData reads the entries
 * without it, so every store must come before Freeze. References are counted by hand: storing adds
 * one, and replacing or clearing releases it.
 */
#include "fx/load/ImageResource.h"

#include "fx/load/MovieDef.h"

#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx
{

ResourceBinding::~ResourceBinding()
{
    // Clear covers only the entries, so the cached providers are released separately.
    Clear();
    for (CachedProvider& c : Providers)
        c.pProvider->Release();
}

void* ResourceBinding::AllocEntries(uint64_t bytes)
{
    // FreeEntries makes the same choice on pHeap, so a block returns to the heap it came from.
    return pHeap ? pHeap->Alloc(bytes) : Memory::Alloc(bytes);
}

void ResourceBinding::FreeEntries(void* p)
{
    if (!p) return;
    if (pHeap)
        pHeap->Free(p);
    else
        Memory::Free(p);
}

void ResourceBinding::Clear()
{
    Lock::Locker lock(&BindLock);
    const uint32_t count = EntryCount.load(std::memory_order_relaxed);
    // Only the resources are counted; the binding pointers in the entries are simply dropped.
    for (uint32_t i = 0; i < count; ++i)
        if (pEntries[i].pResource) pEntries[i].pResource->Release();
    FreeEntries(pEntries);
    pEntries = nullptr;
    EntryCount.store(0, std::memory_order_release);
}

bool ResourceBinding::GetResourceData(uint32_t index, BoundResource* out)
{
    // Frozen: nothing writes the entries any more.
    if (IsFrozen() && index < EntryCount.load(std::memory_order_relaxed))
    {
        out->pResource.SetPtr(pEntries[index].pResource);
        out->pBinding = pEntries[index].pBinding;
        return out->pResource.GetPtr() != nullptr;
    }
    Lock::Locker lock(&BindLock);
    if (index >= EntryCount.load(std::memory_order_relaxed))
    {
        out->pResource.Clear();
        out->pBinding = nullptr;
        return false;
    }
    out->pResource.SetPtr(pEntries[index].pResource);
    out->pBinding = pEntries[index].pBinding;
    return out->pResource.GetPtr() != nullptr;
}

bool ResourceBinding::SetResourceData(uint32_t index, Resource* resource, ResourceBinding* binding)
{
    const uint64_t limit = pIndexCount ? pIndexCount->load(std::memory_order_acquire) : MaxUnknownIndexCount;
    if (index >= limit)
    {
        LogMessageById(LogMessageId::Error, "Resource binding index %u refused: the file has %llu\n", index,
                       static_cast<unsigned long long>(limit));
        return false;
    }
    Lock::Locker lock(&BindLock);
    const uint32_t count = EntryCount.load(std::memory_order_relaxed);
    if (index >= count)
    {
        // Index 15 gives 16 entries and index 16 gives 32. The arithmetic is 64-bit, so a large
        // index cannot wrap to a small table.
        const uint64_t grown = (uint64_t(index) / GrowStep + 1) * GrowStep;
        Entry* entries = static_cast<Entry*>(AllocEntries(grown * sizeof(Entry)));
        if (!entries)
        {
            LogMessageById(LogMessageId::Error, "Resource binding of %llu entries refused by the heap\n",
                           static_cast<unsigned long long>(grown));
            return false;
        }
        // The references move with the copied pointers, so the old block is freed without
        // releasing anything.
        if (count) std::memcpy(static_cast<void*>(entries), pEntries, count * sizeof(Entry));
        for (uint64_t i = count; i < grown; ++i)
            entries[i] = {nullptr, nullptr, false};
        FreeEntries(pEntries);
        pEntries = entries;
        EntryCount.store(uint32_t(grown), std::memory_order_release);
    }
    // The new reference is taken before the old one is released, so storing the same resource
    // again cannot destroy it in between.
    if (resource) resource->AddRef();
    if (pEntries[index].pResource) pEntries[index].pResource->Release();
    pEntries[index] = {resource, binding,
                       resource && Resource::IsCharacterDefCode(resource->GetResourceTypeCode())};
    return true;
}

Resource* ResourceBinding::GetResource(uint32_t index)
{
    BoundResource bound;
    GetResourceData(index, &bound);
    Resource* r = bound.pResource.GetPtr();
    // bound gives up its own reference on return, so the caller needs this one.
    if (r) r->AddRef();
    return r;
}

MovieDef* ResourceBinding::GetOwnerDefinition()
{
    // The owner clears itself under this lock before it goes, so the count can be tried here.
    Lock::Locker lock(&BindLock);
    MovieDef* owner = pOwner.load(std::memory_order_acquire);
    return owner && owner->AddRefNotZero() ? owner : nullptr;
}

void ResourceBinding::SetOwnerDefinition(MovieDef* owner)
{
    Lock::Locker lock(&BindLock);
    pOwner.store(owner, std::memory_order_release);
}

// The provider is returned without an added reference; it stays counted by this table until it is
// replaced or the binding goes.
Render::MeshProvider* ResourceBinding::FindMeshProvider(const void* definition)
{
    Lock::Locker lock(&BindLock);
    for (CachedProvider& c : Providers)
        if (c.Definition == definition) return c.pProvider;
    return nullptr;
}

void ResourceBinding::StoreMeshProvider(const void* definition, Render::MeshProvider* provider)
{
    if (!provider) return;
    Lock::Locker lock(&BindLock);
    for (CachedProvider& c : Providers)
        if (c.Definition == definition)
        {
            // Adding before releasing keeps the provider alive when the same one is stored again.
            provider->AddRef();
            c.pProvider->Release();
            c.pProvider = provider;
            return;
        }
    // The reference is added only if the list took the entry, so a failed push leaves the
    // provider's count unchanged.
    if (Providers.PushBack({definition, provider})) provider->AddRef();
}

} // namespace Lodestone::Fx

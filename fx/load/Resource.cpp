/*
 * Shares loaded resources by key without keeping them alive. The weak library's table maps a key
 * either to a pending slot or to a finished resource, both uncounted. The first caller to bind a
 * key gets a handle that must resolve or cancel the slot; callers arriving meanwhile wait on the
 * slot's event, and later ones get the resource directly. A resource that loses its last reference
 * takes itself out of the table before it is deleted, while pins in the strong library hold
 * references that prevent this. Table, slot outcomes and pins change under the weak library's
 * LibLock.
 */
#include "fx/load/Resource.h"

#include "fx/load/LoadStates.h"

namespace Lodestone::Fx
{

ResourceKey Resource::GetKey() const
{
    return ResourceKey();
}

void Resource::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The removal below must precede the delete, because it asks the object for its key through a
    // virtual call.
    if (RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (ResourceWeakLib* lib = GetOwnerLib())
    {
        // The link is counted, so the library cannot die on another thread before the removal.
        lib->RemoveResource(this);
        SetOwnerLib(nullptr);
        // Gives back the reference ResourceSlot::Resolve took when it set the owner link.
        lib->Release();
    }
    delete this;
}

// Takes a reference unless the count has reached 0, from where the object is already on its way to
// deletion. A failed exchange reloads count, so zero is tested again: if 2 was read but another
// thread dropped it to 1, the next try stores 2.
bool Resource::AddRefNotZero()
{
    int32_t count = RefCount.load(std::memory_order_relaxed);
    while (count != 0)
        if (RefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    return false;
}

ResourceKey& ResourceKey::operator=(const ResourceKey& other)
{
    // The new data is referenced before the old is released. On self-assignment with a count of 1
    // it goes 1, 2, 1 and never touches 0, which would delete the data still in use.
    if (other.pInterface) other.pInterface->AddRef(other.Data);
    KeyInterface* oldInterface = pInterface;
    KeyData oldData = Data;
    pInterface = other.pInterface;
    Data = other.Data;
    if (oldInterface) oldInterface->Release(oldData);
    return *this;
}

namespace
{

// The opener and the image creator serve as identities only: they are hashed and compared by
// address, and the key holds no reference on them.
struct FileKeyData : RefCountBase<FileKeyData, Stat_Mem_General>
{
    String URL;
    int64_t ModifyTime;
    FileOpener* pOpener;
    ImageCreator* pImageCreator;
};

class FileKeyInterface final : public ResourceKey::KeyInterface
{
public:
    static FileKeyData* Of(ResourceKey::KeyData data) { return static_cast<FileKeyData*>(data); }
    void AddRef(ResourceKey::KeyData data) override { Of(data)->AddRef(); }
    void Release(ResourceKey::KeyData data) override { Of(data)->Release(); }
    uint32_t GetKeyType(ResourceKey::KeyData) const override { return ResourceKey::KeyType_File; }
    uint64_t GetHashCode(ResourceKey::KeyData data) const override
    {
        const FileKeyData* d = Of(data);
        const uint64_t time = uint64_t(d->ModifyTime);
        const uint64_t opener = reinterpret_cast<uintptr_t>(d->pOpener);
        const uint64_t creator = reinterpret_cast<uintptr_t>(d->pImageCreator);
        // Modify time and both addresses are folded into the URL hash, so a changed file gets
        // another key. With time 0x80 and null pointers the URL hash is XORed with 0x80 and with
        // 0x80 >> 7, together 0x81.
        return String::BernsteinHash(d->URL.ToCStr(), d->URL.GetSize(), 5381) ^ time ^ opener ^ creator ^
               ((time ^ creator) >> 7);
    }
    bool KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const override
    {
        // There is one interface object per kind of key, so its address identifies the kind.
        // Without this test the cast below could be applied to another kind's data.
        if (other.GetKeyInterface() != this) return false;
        const FileKeyData* a = Of(data);
        const FileKeyData* b = Of(other.GetKeyData());
        return a->ModifyTime == b->ModifyTime && a->pImageCreator == b->pImageCreator &&
               a->pOpener == b->pOpener && a->URL == b->URL;
    }
    const char* GetFileURL(ResourceKey::KeyData data) const override { return Of(data)->URL.ToCStr(); }
};

// The counted movie data stays alive as long as a copy of the key does, so its address, which
// stands for it in hash and comparison, cannot pass to another object meanwhile.
struct DefinitionKeyData : RefCountBase<DefinitionKeyData, Stat_Mem_General>
{
    Resource* pMovieData = nullptr; // counted
    Ptr<BindStates> pBindStates;
    ~DefinitionKeyData() override
    {
        if (pMovieData) pMovieData->Release();
    }
};

class DefinitionKeyInterface final : public ResourceKey::KeyInterface
{
public:
    static DefinitionKeyData* Of(ResourceKey::KeyData data) { return static_cast<DefinitionKeyData*>(data); }
    void AddRef(ResourceKey::KeyData data) override { Of(data)->AddRef(); }
    void Release(ResourceKey::KeyData data) override { Of(data)->Release(); }
    uint32_t GetKeyType(ResourceKey::KeyData) const override { return ResourceKey::KeyType_Definition; }
    uint64_t GetHashCode(ResourceKey::KeyData data) const override
    {
        // Hashes the addresses of the single states, not that of the BindStates object, because
        // KeyEquals compares the state lists: two objects listing the same states must land on the
        // same hash. A combined x of 0x1000 ends as 0x1000 ^ 0x20, so 0x1020.
        const DefinitionKeyData* d = Of(data);
        uint64_t x = reinterpret_cast<uintptr_t>(d->pMovieData);
        if (d->pBindStates)
            for (const State* s : d->pBindStates->GetStates())
                x ^= reinterpret_cast<uintptr_t>(s);
        return x ^ (x >> 7);
    }
    bool KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const override
    {
        if (other.GetKeyInterface() != this) return false;
        const DefinitionKeyData* a = Of(data);
        const DefinitionKeyData* b = Of(other.GetKeyData());
        if (a->pMovieData != b->pMovieData) return false;
        // With one side missing, the pointers are equal only if both are null.
        if (!a->pBindStates || !b->pBindStates) return a->pBindStates == b->pBindStates;
        return a->pBindStates->GetStates() == b->pBindStates->GetStates();
    }
};

FileKeyInterface FileKeys;
DefinitionKeyInterface DefinitionKeys;

} // namespace

ResourceKey ResourceKey::CreateFileKey(const String& url, int64_t modifyTime, FileOpener* opener,
                                       ImageCreator* imageCreator)
{
    FileKeyData* data = new FileKeyData();
    if (!data) return ResourceKey();
    data->URL = url;
    data->ModifyTime = modifyTime;
    data->pOpener = opener;
    data->pImageCreator = imageCreator;
    return ResourceKey(&FileKeys, data);
}

ResourceKey ResourceKey::CreateDefinitionKey(Resource* movieData, BindStates* bindStates)
{
    DefinitionKeyData* data = new DefinitionKeyData();
    if (!data) return ResourceKey();
    // pMovieData is a raw pointer, so its reference is taken by hand here and released in the
    // destructor of DefinitionKeyData.
    if (movieData) movieData->AddRef();
    data->pMovieData = movieData;
    data->pBindStates.SetPtr(bindStates);
    return ResourceKey(&DefinitionKeys, data);
}

// Handles.

void BindHandle::ReleasePointer()
{
    // State is left as it was; callers either set it afterwards or are being destroyed. Clearing
    // both pointers makes a second call harmless.
    if (pResource) pResource->Release();
    if (pSlot) pSlot->Release();
    pResource = nullptr;
    pSlot = nullptr;
}

BindHandle::~BindHandle()
{
    // Resolving or cancelling does not change the handle's State, so the slot has to be asked
    // whether the work is still open.
    if (State == State_NeedsResolve && pSlot && pSlot->GetSlotState() == ResourceSlot::Slot_Pending)
    {
        // Nobody will resolve it: wake the waiters instead of leaving them blocked.
        const char* url = pSlot->GetKey().GetFileURL();
        pSlot->CancelResolve(String("Failed to load SWF file \"", url ? url : "", "\""));
    }
    ReleasePointer();
}

void BindHandle::ResolveResource(Resource* resource)
{
    // Only the handle that created the slot may settle it; on a waiting handle the call does
    // nothing.
    if (State == State_NeedsResolve && pSlot) pSlot->Resolve(resource);
}

void BindHandle::CancelResource(const String& failureText)
{
    if (State == State_NeedsResolve && pSlot) pSlot->CancelResolve(failureText);
}

// Returns the resource with a reference for the caller, on top of the one the handle keeps. Null
// means failure, or a handle with nothing to wait for.
Resource* BindHandle::WaitForResolve()
{
    if (State == State_Available)
    {
        pResource->AddRef();
        return pResource;
    }
    // A needs-resolve handle would wait for itself: its holder resolves or cancels instead.
    if (!pSlot || State != State_Waiting) return nullptr;
    pSlot->Resolved.Wait();
    if (pSlot->GetSlotState() == ResourceSlot::Slot_Resolved && pSlot->pResource)
    {
        Resource* resource = pSlot->pResource;
        // This reference is the handle's own. It must come before the slot is released, since the
        // slot may hold the last one and drops it when destroyed.
        resource->AddRef();
        pSlot->Release();
        pSlot = nullptr;
        pResource = resource;
        State = State_Available;
        resource->AddRef();
        return resource;
    }
    FailureText = pSlot->GetErrorMessage();
    State = State_Error;
    return nullptr;
}

String BindHandle::GetErrorMessage() const
{
    if (pSlot && pSlot->GetSlotState() == ResourceSlot::Slot_Cancelled) return pSlot->GetErrorMessage();
    return FailureText;
}

// Slots.

ResourceSlot::ResourceSlot(ResourceWeakLib* lib, const ResourceKey& key) : pLib(lib), Key(key) {}

ResourceSlot::~ResourceSlot()
{
    // The table does not count slots, so a slot that dies pending must remove its own entry. The
    // locker ends with the body, before the pLib member goes, so the library still exists when the
    // lock is released.
    Lock::Locker lock(&pLib->LibLock);
    if (SlotState == Slot_Resolved && pResource)
        pResource->Release();
    else if (SlotState == Slot_Pending)
    {
        ResourceWeakLib::Entry* entry = pLib->Table.Get(Key);
        if (entry && entry->IsSlot && entry->Pointer == this) pLib->Table.Remove(Key);
    }
}

void ResourceSlot::Resolve(Resource* resource)
{
    {
        Lock::Locker lock(&pLib->LibLock);
        // The first outcome stands: a second resolve, or one after a cancel, is ignored.
        if (SlotState != Slot_Pending) return;
        resource->AddRef();
        pResource = resource;
        SlotState = Slot_Resolved;
        // From here new callers find the resource itself. The entry is not counted; the reference
        // taken above belongs to the slot and ends with it.
        if (ResourceWeakLib::Entry* entry = pLib->Table.Get(Key))
            *entry = {false, resource};
        else
            pLib->Table.Add(Key, {false, resource});
        // A resource has one owner library, the first to register it. The link is counted, and
        // Resource::Release gives that count back.
        if (!resource->GetOwnerLib())
        {
            pLib->AddRef();
            resource->SetOwnerLib(pLib.GetPtr());
        }
    }
    // Set after the outcome is stored and the lock released, so woken waiters find the final
    // state.
    Resolved.SetEvent();
}

void ResourceSlot::CancelResolve(const String& failureText)
{
    {
        Lock::Locker lock(&pLib->LibLock);
        if (SlotState != Slot_Pending) return;
        SlotState = Slot_Cancelled;
        FailureText = failureText;
        ResourceWeakLib::Entry* entry = pLib->Table.Get(Key);
        // Removing the entry lets the next caller for this key start over with a fresh slot. The
        // pointer check spares an entry that is no longer this slot's.
        if (entry && entry->IsSlot && entry->Pointer == this) pLib->Table.Remove(Key);
    }
    Resolved.SetEvent();
}

String ResourceSlot::GetErrorMessage() const
{
    Lock::Locker lock(&pLib->LibLock);
    return FailureText;
}

// Libraries.

ResourceWeakLib::ResourceWeakLib(ResourceLib* strongLib, bool debugHeap) : pStrongLib(strongLib)
{
    HeapDesc desc;
    desc.Flags = 4u | (debugHeap ? uint32_t(HeapDesc::HeapFlag_Debug) : 0u);
    desc.MinAlign = 64;
    desc.Granularity = 4096;
    desc.Reserve = 0;
    desc.Threshold = ~uint64_t(0);
    desc.Limit = 0;
    desc.HeapId = 5;
    desc.Arena = 0;
    pImageHeap = Memory::GetGlobalHeap()->CreateHeap("_ResourceLib_Images", desc);
}

ResourceWeakLib::~ResourceWeakLib()
{
    {
        // Registered resources hold the library until they have left it, so none is left here.
        Lock::Locker lock(&LibLock);
        Table.Clear();
    }
    if (pImageHeap) pImageHeap->Release();
}

// Looks up and, if needed, enters the key under one lock, so two threads cannot both be told to
// load it. Of three callers, the first gets State_NeedsResolve, a second during the load
// State_Waiting, and a third after Resolve State_Available.
int32_t ResourceWeakLib::BindResourceKey(BindHandle* handle, const ResourceKey& key)
{
    handle->ReleasePointer();
    Lock::Locker lock(&LibLock);
    if (Entry* entry = Table.Get(key))
    {
        if (entry->IsSlot)
        {
            handle->pSlot = static_cast<ResourceSlot*>(entry->Pointer);
            handle->pSlot->AddRef();
            return handle->State = BindHandle::State_Waiting;
        }
        Resource* resource = static_cast<Resource*>(entry->Pointer);
        // The uncounted entry may point to a resource whose count is already 0. Its memory is
        // still valid, because the dying thread needs this lock in RemoveResource before it can
        // delete.
        if (resource->AddRefNotZero())
        {
            handle->pResource = resource;
            return handle->State = BindHandle::State_Available;
        }
        // Dying: its removal will find the new slot and leave it alone.
        Table.Remove(key);
    }
    ResourceSlot* slot = new ResourceSlot(this, key);
    if (!slot) return handle->State = BindHandle::State_Error;
    if (!Table.Add(key, {true, slot}))
    {
        slot->SlotState = ResourceSlot::Slot_Cancelled; // never entered: nothing to remove
        slot->Release();
        return handle->State = BindHandle::State_Error;
    }
    // The slot's initial reference passes to the handle, so none is added, unlike for a waiting
    // handle.
    handle->pSlot = slot;
    return handle->State = BindHandle::State_NeedsResolve;
}

// Never waits: an unknown key, a pending slot and a dying resource all give null. A result carries
// a reference for the caller.
Resource* ResourceWeakLib::GetResource(const ResourceKey& key)
{
    Lock::Locker lock(&LibLock);
    Entry* entry = Table.Get(key);
    if (!entry || entry->IsSlot) return nullptr;
    Resource* resource = static_cast<Resource*>(entry->Pointer);
    return resource->AddRefNotZero() ? resource : nullptr;
}

void ResourceWeakLib::RemoveResource(Resource* resource)
{
    const ResourceKey key = resource->GetKey();
    Lock::Locker lock(&LibLock);
    Entry* entry = Table.Get(key);
    // By now the key may belong to a newer slot or a reloaded resource, so the entry goes only if
    // it still points to this one.
    if (entry && !entry->IsSlot && entry->Pointer == resource) Table.Remove(key);
}

void ResourceWeakLib::PinResource(Resource* resource)
{
    Lock::Locker lock(&LibLock);
    // Pins form a set, not a count: pinning twice takes one reference, and a single unpin gives it
    // back. Once the strong library is gone, both calls do nothing.
    if (!pStrongLib || pStrongLib->Pinned.Get(resource)) return;
    if (pStrongLib->Pinned.Add(resource)) resource->AddRef();
}

void ResourceWeakLib::UnpinResource(Resource* resource)
{
    Lock::Locker lock(&LibLock);
    if (!pStrongLib || !pStrongLib->Pinned.Remove(resource)) return;
    resource->Release();
}

ResourceLib::ResourceLib(bool debugHeap) : DebugHeap(debugHeap ? 1 : 0)
{
    pWeakLib.Adopt(new ResourceWeakLib(this, debugHeap));
}

ResourceLib::~ResourceLib()
{
    if (!pWeakLib) return;
    {
        // The inner scope matters: the lock lives in the weak library, which Clear below may
        // destroy, so the locker has to be gone by then.
        Lock::Locker lock(&pWeakLib->LibLock);
        // A resource whose count reaches 0 here leaves the weak library at once (the lock is recursive).
        for (Resource* resource : Pinned)
            resource->Release();
        Pinned.Clear();
        // Resources and slots can keep the weak library alive beyond this object; the null tells
        // its pin calls that there is no set left.
        pWeakLib->pStrongLib = nullptr;
    }
    pWeakLib.Clear();
}

} // namespace Lodestone::Fx

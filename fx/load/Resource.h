#pragma once
// Loaded things (resources), their keys and the library that shares them across movies and threads.
//
// A resource registered under a key in the weak library is found by every later request for the same
// key; a key being loaded by one thread holds a slot on which other requests wait. The library never
// keeps a resource alive by itself: a resource leaves it when its last reference goes, unless the
// strong library pinned it.
//
// Threading: one lock per weak library guards its table, the slots' state changes and the pinned set;
// waiting happens outside it on the slot's event. Counts are atomic; a count of 0 is never raised
// again (AddRefNotZero), so a lookup racing a last release treats the dying resource as absent, and
// the removal of the dying one leaves a newer entry for its key alone.
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "kernel/Waitable.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{

class ResourceWeakLib;
class ResourceKey;
class BindStates;
class FileOpener;
class ImageCreator;

class Resource : public RefCountNewOverride
{
public:
    enum : uint32_t
    {
        Kind_Image = 0x01,
        Kind_Font = 0x02,
        Kind_MovieDef = 0x03,
        Kind_Sound = 0x04,
        Kind_MovieData = 0x80,
        Kind_ButtonDef = 0x81,
        Kind_TextDef = 0x82,
        Kind_SpriteDef = 0x84,
        // Kinds from 0x80 on are character definitions.
        TypeCode_CharacterDefBit = 0x8000,
    };
    static constexpr uint32_t MakeTypeCode(uint32_t kind, uint32_t use = 0) { return (kind << 8) | use; }
    static constexpr bool IsCharacterDefCode(uint32_t typeCode) { return int16_t(typeCode) < 0; }

    Resource() = default;
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual ResourceKey GetKey() const;
    virtual uint32_t GetResourceTypeCode() const { return 0; }
    virtual void* GetResourceReport() { return nullptr; }

    void AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release removes the resource from its library, then destroys it.
    void Release();
    // Adds a reference unless the count is already 0 (the resource is dying).
    bool AddRefNotZero();
    int32_t GetRefCount() const { return RefCount.load(std::memory_order_relaxed); }

    ResourceWeakLib* GetOwnerLib() const { return pLib.load(std::memory_order_acquire); }
    void SetOwnerLib(ResourceWeakLib* lib) { pLib.store(lib, std::memory_order_release); }

private:
    std::atomic<int32_t> RefCount{1};
    std::atomic<ResourceWeakLib*> pLib{nullptr}; // counted while set
};

class ResourceKey
{
public:
    using KeyData = void*;
    enum : uint32_t
    {
        KeyType_None = 0,
        KeyType_Definition = 1,
        KeyType_File = 2,
    };

    // Shared by every key of one kind; stateless.
    class KeyInterface
    {
    public:
        virtual ~KeyInterface() {}
        virtual void AddRef(KeyData data) = 0;
        virtual void Release(KeyData data) = 0;
        virtual uint32_t GetKeyType(KeyData data) const = 0;
        virtual uint64_t GetHashCode(KeyData data) const = 0;
        virtual bool KeyEquals(KeyData data, const ResourceKey& other) const = 0;
        virtual const char* GetFileURL(KeyData) const { return nullptr; }
    };

    ResourceKey() = default;
    // Takes over one reference to data.
    ResourceKey(KeyInterface* keyInterface, KeyData data) : pInterface(keyInterface), Data(data) {}
    ResourceKey(const ResourceKey& other) : pInterface(other.pInterface), Data(other.Data)
    {
        if (pInterface) pInterface->AddRef(Data);
    }
    ResourceKey& operator=(const ResourceKey& other);
    ~ResourceKey()
    {
        if (pInterface) pInterface->Release(Data);
    }

    KeyInterface* GetKeyInterface() const { return pInterface; }
    KeyData GetKeyData() const { return Data; }
    bool IsEmpty() const { return pInterface == nullptr; }
    uint32_t GetKeyType() const { return pInterface ? pInterface->GetKeyType(Data) : KeyType_None; }
    uint64_t GetHashCode() const { return pInterface ? pInterface->GetHashCode(Data) : 0; }
    const char* GetFileURL() const { return pInterface ? pInterface->GetFileURL(Data) : nullptr; }
    bool operator==(const ResourceKey& other) const
    {
        if (!pInterface) return !other.pInterface;
        return pInterface->KeyEquals(Data, other);
    }

    // The key of a loaded file: URL, modification time, file opener and image creator.
    static ResourceKey CreateFileKey(const String& url, int64_t modifyTime, FileOpener* opener,
                                     ImageCreator* imageCreator);
    // The key of a definition: its movie data and binding states.
    static ResourceKey CreateDefinitionKey(Resource* movieData, BindStates* bindStates);

private:
    KeyInterface* pInterface = nullptr;
    KeyData Data = nullptr;
};

class ResourceSlot;
class ResourceLib;

class BindHandle
{
public:
    enum : int32_t
    {
        State_Invalid = 0,
        State_Available = 1,
        State_Waiting = 2,
        State_NeedsResolve = 3,
        State_Error = 4,
    };

    BindHandle() = default;
    // A needs-resolve handle whose slot is still pending cancels it ("Failed to load SWF file ...").
    ~BindHandle();
    BindHandle(const BindHandle&) = delete;
    BindHandle& operator=(const BindHandle&) = delete;

    int32_t GetState() const { return State; }
    bool IsAvailable() const { return State == State_Available; }
    bool NeedsResolve() const { return State == State_NeedsResolve; }
    Resource* GetResource() const { return State == State_Available ? pResource : nullptr; }
    ResourceSlot* GetSlot() const
    {
        return State == State_Waiting || State == State_NeedsResolve ? pSlot : nullptr;
    }

    // For a needs-resolve handle: fill or give up the slot.
    void ResolveResource(Resource* resource);
    void CancelResource(const String& failureText);
    // The resource with a reference once another thread finished it; null when that failed.
    Resource* WaitForResolve();
    // The failure text of a cancelled slot (empty otherwise).
    String GetErrorMessage() const;

private:
    friend class ResourceWeakLib;
    void ReleasePointer();

    int32_t State = State_Invalid;
    Resource* pResource = nullptr;
    ResourceSlot* pSlot = nullptr;
    String FailureText;
};

class ResourceWeakLib : public RefCountBase<ResourceWeakLib, Stat_Mem_General>
{
public:
    explicit ResourceWeakLib(ResourceLib* strongLib, bool debugHeap = false);
    ~ResourceWeakLib() override;

    int32_t BindResourceKey(BindHandle* handle, const ResourceKey& key);
    // A registered resource with a reference; null for slots and dying resources.
    Resource* GetResource(const ResourceKey& key);

    virtual void RemoveResource(Resource* resource);
    virtual void PinResource(Resource* resource);
    virtual void UnpinResource(Resource* resource);

    MemoryHeap* GetImageHeap() const { return pImageHeap; }

private:
    friend class ResourceSlot;
    friend class ResourceLib;

    struct Entry
    {
        bool IsSlot;
        void* Pointer; // Resource or ResourceSlot
    };
    struct KeyHash
    {
        uint64_t operator()(const ResourceKey& key) const { return key.GetHashCode(); }
    };

    ResourceLib* pStrongLib;
    Lock LibLock;
    Hash<ResourceKey, Entry, KeyHash> Table;
    MemoryHeap* pImageHeap = nullptr;
};

// The promise of a resource that one thread is loading.
class ResourceSlot : public RefCountBase<ResourceSlot, Stat_Mem_General>
{
public:
    enum : int32_t
    {
        Slot_Pending = 0,
        Slot_Resolved = 1,
        Slot_Cancelled = 2,
    };

    ResourceSlot(ResourceWeakLib* lib, const ResourceKey& key);
    ~ResourceSlot() override;

    void Resolve(Resource* resource);
    void CancelResolve(const String& failureText);
    String GetErrorMessage() const;
    int32_t GetSlotState() const { return SlotState; }
    const ResourceKey& GetKey() const { return Key; }

private:
    friend class BindHandle;
    friend class ResourceWeakLib;

    Ptr<ResourceWeakLib> pLib;
    volatile int32_t SlotState = Slot_Pending;
    Resource* pResource = nullptr;
    ResourceKey Key;
    String FailureText;
    Event Resolved;
};

// The strong library, one per loader: owns the weak library and the pinned resources.
class ResourceLib : public RefCountBase<ResourceLib, Stat_Mem_General>
{
public:
    explicit ResourceLib(bool debugHeap = false);
    ~ResourceLib() override;

    ResourceWeakLib* GetWeakLib() const { return pWeakLib.GetPtr(); }
    int32_t BindResourceKey(BindHandle* handle, const ResourceKey& key)
    {
        return pWeakLib->BindResourceKey(handle, key);
    }
    Resource* GetResource(const ResourceKey& key) { return pWeakLib->GetResource(key); }
    void PinResource(Resource* resource) { pWeakLib->PinResource(resource); }
    void UnpinResource(Resource* resource) { pWeakLib->UnpinResource(resource); }
    bool IsDebugHeap() const { return DebugHeap != 0; }

private:
    friend class ResourceWeakLib;
    Ptr<ResourceWeakLib> pWeakLib;
    PtrHashSet<Resource> Pinned;
    int32_t DebugHeap;
};

} // namespace Lodestone::Fx

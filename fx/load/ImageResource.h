#pragma once
// The image resource (type 0x100, one counted image) and the resource binding of a movie definition
// (what each binding index of its file means for it, and the mesh providers made for definitions
// whose image fills it bound).
//
// Threading: an image resource is immutable once made. The binding guards its tables with one lock;
// the direct read is taken only once the binding is frozen, when nothing writes any more.
#include "fx/load/Resource.h"
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "render/image/Image.h"
#include "render/tree/TreeNode.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{

class ImageResource : public Resource
{
public:
    enum : uint32_t
    {
        TypeCode_Image = 0x100,
    };
    explicit ImageResource(Render::Image* image, uint32_t use = 0) : pImage(image), Use(use) {}
    uint32_t GetResourceTypeCode() const override { return MakeTypeCode(Kind_Image, Use & 0xFF); }
    Render::Image* GetImage() const { return pImage.GetPtr(); }

private:
    Ptr<Render::Image> pImage;
    uint32_t Use;
};

// Image resources answer 0x100 with the low byte cleared.
inline bool IsImageResource(const Resource* resource)
{
    return resource && (resource->GetResourceTypeCode() & ~0xFFu) == ImageResource::TypeCode_Image;
}

class MovieDef;
class ResourceBinding;

// A resource with the binding its own ids resolve in (an imported sprite resolves its children in its
// source file's binding). The resource is counted; the binding lives as long as its definition.
struct BoundResource
{
    Ptr<Resource> pResource;
    ResourceBinding* pBinding = nullptr;
};

// What one movie definition binds at each binding index of its file: the resource and the binding it
// belongs to. Entries grow in steps of 16. Once binding has ended the table is frozen and read
// without the lock, since nothing writes it any more.
// Indexes are checked against the file's binding-index count (MaxUnknownIndexCount while it is not
// known): a hostile index is refused and logged, never wrapped or grown into a huge table.
class ResourceBinding
{
public:
    enum : uint32_t
    {
        GrowStep = 16,
        MaxUnknownIndexCount = 1u << 20,
    };
    explicit ResourceBinding(MemoryHeap* heap = nullptr) : pHeap(heap) {}
    ~ResourceBinding();
    ResourceBinding(const ResourceBinding&) = delete;
    ResourceBinding& operator=(const ResourceBinding&) = delete;

    // Copies the entry out (reference taken); {null, null} past the count. False for an empty entry.
    bool GetResourceData(uint32_t index, BoundResource* out);
    // The frozen fast path without references (the binding keeps the entry alive): false when the
    // binding is not frozen or index is out of range, and the caller takes GetResourceData instead.
    // isCharacterDef tells whether the resource is a character definition, read from the entry so the
    // hot path makes no virtual call.
    bool PeekFrozen(uint32_t index, Resource** resource, ResourceBinding** binding,
                    bool* isCharacterDef) const
    {
        if (!IsFrozen() || index >= EntryCount.load(std::memory_order_relaxed)) return false;
        const Entry& e = pEntries[index];
        *resource = e.pResource;
        *binding = e.pBinding;
        *isCharacterDef = e.IsCharacterDef;
        return true;
    }
    // Grows the entries to the next multiple of 16 above index, then replaces the entry. False (and
    // logged) when index is beyond the index count or the entries cannot be had.
    bool SetResourceData(uint32_t index, Resource* resource, ResourceBinding* binding);
    // The count of binding indexes the file has handed out; read at every store.
    void SetIndexCountSource(const std::atomic<uint32_t>* count) { pIndexCount = count; }
    // The resource at index with a reference added; null when absent or out of range.
    Resource* GetResource(uint32_t index);
    // Releases every entry.
    void Clear();
    uint32_t GetEntryCount() const { return EntryCount.load(std::memory_order_acquire); }

    void Freeze() { Frozen.store(true, std::memory_order_release); }
    bool IsFrozen() const { return Frozen.load(std::memory_order_acquire); }

    // The definition whose binding this is, with a reference; null once it has begun to die.
    MovieDef* GetOwnerDefinition();
    void SetOwnerDefinition(MovieDef* owner);
    // Without a reference or the lock, for callers that keep the owner alive themselves (a definition
    // holding the import this binding belongs to).
    MovieDef* PeekOwnerDefinition() const { return pOwner.load(std::memory_order_acquire); }

    // Mesh providers made for one definition (compared by address only).
    Render::MeshProvider* FindMeshProvider(const void* definition);
    void StoreMeshProvider(const void* definition, Render::MeshProvider* provider);

private:
    struct Entry
    {
        Resource* pResource; // counted
        ResourceBinding* pBinding;
        bool IsCharacterDef; // of pResource, kept when stored
    };
    struct CachedProvider
    {
        const void* Definition;
        Render::MeshProvider* pProvider; // counted
    };
    void* AllocEntries(uint64_t bytes);
    void FreeEntries(void* p);

    MemoryHeap* pHeap;
    Lock BindLock;
    std::atomic<uint32_t> EntryCount{0};
    Entry* pEntries = nullptr;
    std::atomic<bool> Frozen{false};
    std::atomic<MovieDef*> pOwner{nullptr};
    const std::atomic<uint32_t>* pIndexCount = nullptr;
    ArrayPOD<CachedProvider> Providers;
};

} // namespace Lodestone::Fx

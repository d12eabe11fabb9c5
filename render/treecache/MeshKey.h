#pragma once
// Mesh keys and the deferred release of render-thread items.
//
// A mesh provider's meshes are keyed by the transform numbers they were built for (scale, skew,
// drawing mode), so that a later request with close enough numbers reuses a mesh instead of
// tessellating again. The keys of one provider form its MeshKeySet, a live item of the HAL's
// DeferredReleaseList; the provider reaches it through its DeferredReleaseHandle. When the provider
// dies (on any thread) the handle's Release moves the set to the list's pending items, which the
// render thread destroys at its next begin-frame.
//
// Threading: the list's lock guards its two item lists, every handle's item and list reference and
// every item's back reference; key sets and keys are otherwise used on the render thread only, and
// only the render thread destroys items. A key set reads its provider under the lock and answers as
// an empty provider once the provider is gone.
// Ownership: a handle holds one reference on its list; a key set holds one on its list and one on
// each key's mesh; meshes point at their key set without a count (the set's AddRef and Release do
// nothing). Errors: allocation failures give null; nothing is logged.
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "render/tree/TreeNode.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class DeferredReleaseHandle;
class DeferredReleaseList;
class MeshBase;
class MeshKeySet;
struct ToleranceParams;

// Something the render thread owns on behalf of an object that may die on another thread.
class DeferredReleaseItem
{
public:
    static DeferredReleaseItem* Unlinked() { return reinterpret_cast<DeferredReleaseItem*>(~uintptr_t(0)); }

    DeferredReleaseItem() = default;
    virtual ~DeferredReleaseItem() = default;
    DeferredReleaseItem(const DeferredReleaseItem&) = delete;
    DeferredReleaseItem& operator=(const DeferredReleaseItem&) = delete;

    bool IsLinked() const { return pNext != Unlinked(); }

    DeferredReleaseItem* pPrev = Unlinked();
    DeferredReleaseItem* pNext = Unlinked();
    // The owner's handle; null once the owner let go.
    DeferredReleaseHandle* pHandle = nullptr;
};

class DeferredReleaseHandle
{
public:
    DeferredReleaseHandle() = default;
    ~DeferredReleaseHandle() { Release(); }
    DeferredReleaseHandle(const DeferredReleaseHandle&) = delete;
    DeferredReleaseHandle& operator=(const DeferredReleaseHandle&) = delete;

    // Hands the item to the list's pending items and lets go of the list; safe on an empty handle and
    // after the render thread destroyed the item. Any thread.
    void Release();

    // Whoever exchanges the list reference first does the work: the render thread when it destroys
    // the item, the owner when it releases.
    std::atomic<DeferredReleaseList*> pList{nullptr};
    DeferredReleaseItem* pItem = nullptr;
};

class DeferredReleaseList : public RefCountBase<DeferredReleaseList, Stat_Mem_General>
{
public:
    // Key sets and keys come from heap (null: the heap that holds the list).
    explicit DeferredReleaseList(MemoryHeap* heap = nullptr);
    ~DeferredReleaseList() override;

    // Begin-frame: destroys what owners released.
    void ProcessPending();
    // Shutdown: destroys the pending items, then every live item after emptying its owner's handle.
    void DestroyAll();
    // The item is done with (its set became empty): its owner's handle is emptied, the item unlinked
    // and destroyed, then the pending items too.
    void RemoveItem(DeferredReleaseItem* item);
    // Links a new item as live and stores it in handle (which takes a list reference when it has none).
    void AddLiveItem(DeferredReleaseItem* item, DeferredReleaseHandle* handle);

    Lock* GetLock() { return &ListLock; }
    MemoryHeap* GetHeap() const { return pHeap; }
    unsigned GetLiveCount();
    unsigned GetPendingCount();

private:
    friend class DeferredReleaseHandle;
    static void Unlink(DeferredReleaseItem* item);
    static void LinkBefore(DeferredReleaseItem* sentinel, DeferredReleaseItem* item);
    // Under the lock.
    void DestroyPendingLocked();
    static void EmptyHandleLocked(DeferredReleaseItem* item);

    Lock ListLock;
    MemoryHeap* pHeap;
    DeferredReleaseItem Live;
    DeferredReleaseItem Pending;
};

// The transform numbers one mesh was built for.
class MeshKey
{
public:
    enum KeyFlags : unsigned
    {
        Key_KindMask = 0x7, // scale tolerance kind 1, 2 or 3; others compare no scale
        Key_Long = 0x10,    // 17 values
        Key_Uniform = 0x20, // kind 2 widens its band for uniform scaling
        Key_EdgeAA = 0x40,  // with kind 1 and without Key_Mask: the narrow band
        Key_Mask = 0x80,
        Key_DestroyUnused = 0x100, // destroyed as soon as nothing uses it
        Key_AnyValues = 0x8000,    // matches whatever the values
    };
    static constexpr unsigned ShortValueCount = 4, LongValueCount = 17;

    // The provider's key of layer for values, made (with its set) when none matches; null when out of
    // memory. The handle takes a reference on list when it has none.
    static MeshKey* FindOrCreate(DeferredReleaseList* list, DeferredReleaseHandle* handle,
                                 MeshProvider* provider, unsigned layer, unsigned flags, const float* values,
                                 const ToleranceParams& tolerances);

    bool Match(unsigned layer, unsigned flags, const float* values, const ToleranceParams& tolerances) const;
    // One use less; an unused key goes when it has no cached mesh (or is long or marked so).
    void Release();

    MeshBase* GetMesh() const { return pMesh.GetPtr(); }
    // The client stores the mesh it built for the key.
    void SetMesh(MeshBase* mesh);
    MeshKeySet* GetKeySet() const { return pKeySet; }
    unsigned GetFlags() const { return Flags; }
    int32_t GetUseCount() const { return UseCount; }
    unsigned GetValueCount() const { return ValueCount; }
    // The values follow the key in its block.
    const float* GetValues() const { return reinterpret_cast<const float*>(this + 1); }

private:
    friend class MeshKeySet;
    MeshKey(MeshKeySet* set, unsigned flags, const float* values);
    ~MeshKey() = default;

    MeshKey* pPrev = nullptr;
    MeshKey* pNext = nullptr;
    MeshKeySet* pKeySet;
    Ptr<MeshBase> pMesh;
    uint16_t ValueCount;
    uint16_t Flags;
    int32_t UseCount = 1;
};

// The keys of one provider; meshes built for them name it as their provider, and it forwards the
// provider's questions to the provider while the provider lives.
class MeshKeySet final : public MeshProvider, public DeferredReleaseItem
{
public:
    MeshKeySet(DeferredReleaseList* list, MeshProvider* provider);
    // Destroys every key, then lets go of the list.
    ~MeshKeySet() override;

    // Counted by nobody: the list owns it.
    void AddRef() override {}
    void Release() override {}
    bool GetData(HAL* hal, const MeshRequest& request, VertexOutput* output,
                 unsigned meshFlags) const override;
    // The unused key of mesh goes.
    void OnMeshEvicted(MeshBase* mesh) override;
    RectF GetIdentityBounds() const override;
    RectF GetBounds(const Matrix2x4& m, float morphRatio) const override;
    RectF GetCorrectBounds(const Matrix2x4& m, float morphRatio, MeshGenerator* generator,
                           const ToleranceParams* tolerances) const override;
    bool HitTestShape(const Matrix2x4& m, float x, float y, float morphRatio, bool withStrokes,
                      const PointTransformer* scale9, StrokeQueryGenerator* query) const override;
    unsigned GetLayerCount() const override;
    unsigned GetFillCount(unsigned layer, unsigned meshFlags) const override;
    void GetFillData(FillData* out, unsigned layer, unsigned fillIndex, unsigned meshFlags) const override;
    void GetFillMatrix(HAL* hal, const MeshRequest& request, Matrix2x4* out, unsigned layer,
                       unsigned fillIndex, unsigned meshFlags) const override;
    unsigned GetFillMatrixCount(unsigned layer, unsigned meshFlags) const override;
    bool FillsChanged(HAL* hal) override;
    // Whether the provider is still attached.
    bool IsValid() const override;

    MeshKey* FindOrCreateKey(unsigned layer, unsigned flags, const float* values,
                             const ToleranceParams& tolerances);
    MeshKey* FindKey(unsigned layer, unsigned flags, const float* values,
                     const ToleranceParams& tolerances) const;
    DeferredReleaseList* GetList() const { return pList.GetPtr(); }
    MeshKey* GetFirstKey() const { return pFirstKey; }
    unsigned GetKeyCount() const;

private:
    friend class MeshKey;
    // Unlinks and frees key, detaching its mesh; the set goes with its last key.
    void DestroyKey(MeshKey* key, bool removeEmptySet);
    void DetachMesh(MeshKey* key);

    Ptr<DeferredReleaseList> pList;
    MeshProvider* pProvider; // meaningful while pHandle is set
    MeshKey* pFirstKey = nullptr;
};

} // namespace Lodestone::Render

// Text drawn in batches. The tree cache chains consecutive text entries of one key; the text key gives
// each chain a TextBatch, which holds the meshes of all its members' providers in primitives of one
// (layer type, fill) each, sorted by layer type and fill address, and one mask item for all clipped
// text of the batch. When the render queue reaches the batch it builds the meshes of members that have
// none (Prepare, possibly over several calls), prepares every primitive in the mesh cache and hands
// them to the HAL in order, the mask pushed before the clip-mask layer and popped at the end.
//
// Threading: the render thread only; counts and batch references are plain.
// Errors: a provider that cannot be added (memory short) leaves nothing behind and is tried again at
// the next preparation; a member that makes no progress after one restart draws nothing that frame.
#pragma once

#include "render/DrawGroup.h"
#include "render/Primitive.h"
#include "render/tree/RenderItemKinds.h"

#include <cstdint>

namespace Lodestone::Render
{

class TreeCacheText;

namespace Text
{
class TextMeshProvider;
}

// A primitive that remembers, per mesh, the entry it came from.
class TextPrimitive final : public Primitive
{
public:
    // Counted as render pipeline memory.
    static void* operator new(std::size_t size) noexcept
    {
        return operator new(size, Memory::GetGlobalHeap());
    }
    static void* operator new(std::size_t size, MemoryHeap* heap) noexcept
    {
        AllocInfo info(Stat_Render_RenderPipelineManagement);
        return heap->Alloc(size, &info);
    }
    static void operator delete(void* p) noexcept { Memory::Free(p); }
    static void operator delete(void* p, MemoryHeap*) noexcept { Memory::Free(p); }

    TextPrimitive(PrimitiveFill* fill, uint32_t layerType) : Primitive(fill), LayerType(layerType) {}

    [[nodiscard]] bool AddMesh(HAL* hal, RenderEntry* owner, Mesh* mesh, const HMatrix& matrix);
    void RemoveMeshesOf(const RenderEntry* owner);
    unsigned GetOwnerCount() const { return unsigned(Owners.GetSize()); }
    RenderEntry* GetOwner(unsigned i) const { return Owners[i]; }

    const uint32_t LayerType;

private:
    ArrayLH<RenderEntry*> Owners;
};

class TextBatch final : public DrawGroup, public RenderQueueItem::Interface
{
public:
    // Counted as render pipeline memory.
    static void* operator new(std::size_t size) noexcept
    {
        return operator new(size, Memory::GetGlobalHeap());
    }
    static void* operator new(std::size_t size, MemoryHeap* heap) noexcept
    {
        AllocInfo info(Stat_Render_RenderPipelineManagement);
        return heap->Alloc(size, &info);
    }
    static void operator delete(void* p) noexcept { Memory::Free(p); }
    static void operator delete(void* p, MemoryHeap*) noexcept { Memory::Free(p); }

    explicit TextBatch(HAL* hal);
    ~TextBatch() override;

    void RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore) override;
    // A member's meshes changed: they leave the primitives; the member is pending at the next
    // preparation.
    void UpdateValue(HAL* hal, RenderEntry* entry) override;
    RenderQueueItem GetQueueItem() override { return {this, nullptr}; }

    unsigned Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags) override;
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;

    // The provider's meshes and mask handle leave the batch; the provider forgets the batch.
    void RemoveProvider(Text::TextMeshProvider* provider);
    // False, nothing left behind, when memory is short.
    bool AddProvider(HAL* hal, TreeCacheText* node, Text::TextMeshProvider* provider);

    unsigned GetPrimitiveCount() const { return unsigned(Primitives.GetSize()); }
    TextPrimitive* GetPrimitive(unsigned i) const { return Primitives[i].GetPtr(); }
    MaskItem* GetMaskItem() const { return pMask.GetPtr(); }

private:
    void startPreparation(const RenderQueueEntry* item, HAL* hal);
    // Builds and adds the pending members; true when the list emptied.
    bool buildPending(HAL* hal, bool firstPass);
    void takePins();
    void givePinsBack();
    void removeMeshesOf(const RenderEntry* entry, Text::TextMeshProvider* provider);
    void clearAll();

    ArrayLH<Ptr<TextPrimitive>> Primitives;
    Ptr<MaskItem> pMask;

    // Preparation of one queued occurrence.
    const RenderQueueEntry* pPrepItem = nullptr;
    unsigned PrepIndex = 0;
    bool PinsTaken = false;
    bool Restart = false;
    bool Restarted = false;
    TreeCacheText* pPending = nullptr;
    // The providers that took a pin reference at the start of building, given back after preparing.
    ArrayLH<Text::TextMeshProvider*> Pinned;
    // Execution.
    const RenderQueueEntry* pExecItem = nullptr;
    unsigned ExecIndex = 0;
    unsigned MaskState = 0;       // 0 none, 1 mask being submitted, 2 mask in force
    bool ResumePrimitive = false; // the next call goes on with a partly drawn primitive
};

// The text keys: one for 2-D text and one for text on a 3-D path, so that the two never share a batch.
RenderKey MakeTextKey(bool is3D);
inline constexpr uint32_t RenderItem_Text = 3;

} // namespace Lodestone::Render

/*
 * Replaces the collaborators of the fill and render-item code with objects whose answers a test
 * sets and whose calls it can count or read back. The gradient maker is installed through a scope
 * object and reports through static counters, while the other fakes keep their settings in public
 * members. For queue tests, items queued on the recording HAL are run against the processor, which
 * turns their callbacks into log lines in call order.
 */
#pragma once
// Stand-ins for the neighbours of fills, meshes and render items: a gradient picture maker that counts
// what it makes (its pictures hold a 256 x 1 raw image for their texture), a mesh provider with
// scripted fill descriptions and fill matrices, a tree-cache node with a settable mesh and effect
// items, and a render-queue processor that logs what items hand it and can run a HAL's queue.
#include "render/HAL.h"
#include "render/Mesh.h"
#include "render/RecordingHAL.h"
#include "render/TreeCacheNode.h"
#include "render/image/GradientImage.h"
#include "render/image/RawImage.h"
#include "render/tree/RenderQueueProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace LsTest
{

class CountingGradientImage final : public Lodestone::Render::GradientImage
{
public:
    CountingGradientImage(Lodestone::Render::PrimitiveFillManager* manager,
                          const Lodestone::Render::GradientData* gradient, float ratio)
        : GradientImage(manager, gradient, ratio)
    {
        using namespace Lodestone::Render;
        Pixels.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {256, 1}, 0));
        ++Made;
    }
    ~CountingGradientImage() override { ++Destroyed; }

    uint32_t GetFormat() const override { return Lodestone::Render::Image_R8G8B8A8; }
    Lodestone::Render::ImageSize GetSize() const override { return {256, 1}; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
    Lodestone::Render::Image* GetUnderlyingImage() override { return this; }
    // Forwards to the pixel image, so the texture belongs to that image and not to this object.
    // Without pixels the result is null.
    Lodestone::Render::Texture* GetTexture(Lodestone::Render::TextureManager* manager) override
    {
        return Pixels ? Pixels->GetTexture(manager) : nullptr;
    }

    // The counters are static, so pictures share them whichever manager they were made for. A
    // picture that outlives its scope still adds to Destroyed: freed after the next scope begins,
    // it can give Destroyed 1 with Made 0.
    static inline std::atomic<int> Made{0};
    static inline std::atomic<int> Destroyed{0};
    static inline std::atomic<bool> Refuse{false};

private:
    Lodestone::Ptr<Lodestone::Render::RawImage> Pixels;
};

inline Lodestone::Render::GradientImage*
MakeCountingGradientImage(Lodestone::Render::PrimitiveFillManager* manager, Lodestone::MemoryHeap* heap,
                          const Lodestone::Render::GradientData* gradient, float ratio)
{
    // Refusal comes before construction, so it leaves both counters alone and the caller sees a
    // null picture.
    if (CountingGradientImage::Refuse) return nullptr;
    return new (heap) CountingGradientImage(manager, gradient, ratio);
}

// Installs the counting maker (counts reset) for its lifetime.
class GradientFactoryScope
{
public:
    // The counters are reset before the factory is installed, so nothing made through it is lost
    // from the count. A nested scope also wipes the counts of the outer one.
    GradientFactoryScope()
    {
        CountingGradientImage::Made = 0;
        CountingGradientImage::Destroyed = 0;
        CountingGradientImage::Refuse = false;
        Previous = Lodestone::Render::SetGradientImageFactory(MakeCountingGradientImage);
    }
    // Puts back the factory that was active at construction, so nested scopes must end in reverse
    // order.
    ~GradientFactoryScope() { Lodestone::Render::SetGradientImageFactory(Previous); }

private:
    Lodestone::Render::GradientImageFactory Previous;
};

// Fill i of every layer is Fills[i]; fill matrix i translates by (i, 0).
class ScriptedFillProvider final : public Lodestone::Render::MeshProvider
{
public:
    std::vector<Lodestone::Render::FillData> Fills;
    // Independent of the size of Fills, so a test can announce fewer or more matrices than there
    // are fills.
    unsigned FillMatrices = 0;
    bool Changed = false;
    int Evictions = 0;

    void OnMeshEvicted(Lodestone::Render::MeshBase*) override { ++Evictions; }
    unsigned GetLayerCount() const override { return 1; }
    unsigned GetFillCount(unsigned, unsigned) const override { return unsigned(Fills.size()); }
    unsigned GetFillMatrixCount(unsigned, unsigned) const override { return FillMatrices; }
    // An index past the end yields FillData(0) and does not read outside the vector.
    void GetFillData(Lodestone::Render::FillData* out, unsigned, unsigned fillIndex, unsigned) const override
    {
        *out = fillIndex < Fills.size() ? Fills[fillIndex] : Lodestone::Render::FillData(0);
    }
    // The shift identifies the fill: index 3 gives a translation by (3, 0), which a test can
    // recognise in the recorded output.
    void GetFillMatrix(Lodestone::Render::HAL*, const Lodestone::Render::MeshRequest&,
                       Lodestone::Render::Matrix2x4* out, unsigned, unsigned fillIndex,
                       unsigned) const override
    {
        *out = Lodestone::Render::Matrix2x4::Translation(float(fillIndex), 0);
    }
    bool FillsChanged(Lodestone::Render::HAL*) override { return Changed; }
};

// Change and transform updates are ignored, so the node holds just the mesh and items the test
// gives it.
class FakeCacheNode final : public Lodestone::Render::TreeCacheNode
{
public:
    FakeCacheNode() : TreeCacheNode(nullptr, 0) {}
    void HandleChanges(Lodestone::Render::HAL*, uint32_t) override {}
    void UpdateTransform(Lodestone::Render::HAL*, const Lodestone::Render::TreeNode::NodeData*,
                         const UpdateParams&, uint32_t) override
    {
    }
    // Hands the caller a reference of its own, which the caller must release. Without the AddRef
    // that release would use up the reference held by pMesh. A node without a mesh returns null.
    Lodestone::Render::MeshBase* GetMesh(Lodestone::Render::HAL*) override
    {
        if (pMesh) pMesh->AddRef();
        return pMesh.GetPtr();
    }
    void AddItem(uint32_t type, const Lodestone::Render::HMatrix& m)
    {
        Lodestone::Render::TreeCacheItem item;
        item.Type = type;
        item.M = m;
        // ASSERT_TRUE returns from the enclosing function on failure, which is why AddItem returns
        // void. The calling test goes on running after such a failure.
        ASSERT_TRUE(Items.PushBack(item));
    }

    Lodestone::Ptr<Lodestone::Render::MeshBase> pMesh;
};

// Logs what primitives hand over; PrepareComplexMesh answers ComplexMeshReady.
class RecordingProcessor final : public Lodestone::Render::RenderQueueProcessor
{
public:
    using RenderQueueProcessor::RenderQueueProcessor;

    bool PrepareComplexMesh(Lodestone::Render::HAL*, Lodestone::Render::ComplexMesh* mesh,
                            const Lodestone::Render::RenderQueueEntry&) override
    {
        Log.push_back(mesh ? "PrepareComplexMesh" : "PrepareComplexMesh (none)");
        return ComplexMeshReady;
    }
    unsigned PreparePrimitive(Lodestone::Render::Primitive*, Lodestone::Render::RenderQueueEntry& entry,
                              unsigned) override
    {
        Log.push_back("PreparePrimitive " + std::to_string(entry.Index));
        return 0;
    }
    void EmitPrimitive(Lodestone::Render::Primitive*, Lodestone::Render::RenderQueueEntry& entry) override
    {
        Log.push_back("EmitPrimitive " + std::to_string(entry.Index));
    }

    // Prepares, then emits, every entry the HAL queued; the queue is emptied.
    void RunQueue(Lodestone::Render::RecordingHAL& hal)
    {
        std::vector<Lodestone::Render::RenderQueueEntry> queued;
        // The swap empties the HAL's queue before an item runs. Anything queued on the HAL during
        // the run therefore waits for the next call and cannot invalidate the loops below.
        queued.swap(hal.Queued);
        // The whole queue is prepared before the first entry is executed: entries A and B run as
        // prepare A, prepare B, execute A, execute B. Merging the two loops would change the order
        // of the log.
        for (auto& e : queued)
            e.Item.pInterface->Prepare(e, *this, 0);
        for (auto& e : queued)
            e.Item.pInterface->Execute(e, *this);
    }

    // The answer given for a complex mesh, including a null one. Set it to false to drive an
    // item's path for a mesh that is not ready.
    bool ComplexMeshReady = true;
    std::vector<std::string> Log;
};

} // namespace LsTest

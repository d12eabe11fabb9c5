#pragma once
// A HAL for tree-cache tests: displays and change records go to a real tree cache over a real matrix
// pool; begin display, render items and end display are logged as text. A test leaf with a fixed key
// stands for shapes: it transforms, culls and keeps a matrix handle as a drawn leaf does and counts its
// range updates.
#include "render/HAL.h"
#include "render/treecache/TreeCacheNode.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace LsTest
{

inline Lodestone::Render::TreeCacheNode* CacheOf(const Lodestone::Render::TreeNode* node)
{
    void* c = node->GetRenderCache();
    return reinterpret_cast<uintptr_t>(c) == Lodestone::Render::ContextImpl::RenderCacheDestroyed
               ? nullptr
               : static_cast<Lodestone::Render::TreeCacheNode*>(c);
}

class TreeCacheTestHAL final : public Lodestone::Render::HAL
{
public:
    using Color = Lodestone::Render::Color;
    using Viewport = Lodestone::Render::Viewport;

    class Notify final : public Lodestone::Render::ContextImpl::RenderNotify
    {
    public:
        explicit Notify(TreeCacheTestHAL* hal) : pHAL(hal) {}
        ~Notify() override { ReleaseAllContexts(); }
        void EntryChanges(Lodestone::Render::ContextImpl::Context&,
                          Lodestone::Render::ContextImpl::EntryChangeChunk* first, bool force) override
        {
            if (pHAL->HoldPass)
            {
                for (auto* c = first; c; c = c->pNext)
                    for (uint32_t i = 0; i < c->Count; ++i)
                        if (c->Changes[i].pEntry)
                            Lodestone::Render::TreeCacheRoots::DispatchChange(
                                pHAL, static_cast<Lodestone::Render::TreeNode*>(c->Changes[i].pEntry),
                                c->Changes[i].ChangeBits);
                return;
            }
            pHAL->Roots.EntryChanges(pHAL, first, force);
        }
        void EntryDestroy(Lodestone::Render::ContextImpl::Entry* e) override
        {
            Lodestone::Render::TreeCacheRoots::EntryDestroy(e);
        }

    private:
        TreeCacheTestHAL* pHAL;
    };

    TreeCacheTestHAL() : RenderNotifier(this) {}

    // The pass EntryChanges would run, for records dispatched while HoldPass was set.
    void RunPass() { Roots.EntryChanges(this, nullptr, false); }

    bool InitHAL(const Lodestone::Render::HALInitParams&) override { return true; }
    bool ShutdownHAL() override { return true; }
    bool PrepareForReset() override { return true; }
    bool RestoreAfterReset() override { return true; }
    bool BeginFrame() override { return true; }
    void EndFrame() override {}
    bool BeginScene() override { return true; }
    void EndScene() override {}
    void BeginDisplay(Color, const Viewport&, const Lodestone::Render::Matrix2F&) override {}
    void BeginDisplay(Color background, const Viewport& vp, bool displayFlag,
                      const Lodestone::Render::Matrix2F& view) override
    {
        char line[160];
        std::snprintf(line, sizeof line, "begin display %08x %dx%d flag %d view %g %g %g %g %g %g",
                      unsigned(background.Raw), int(vp.Width), int(vp.Height), displayFlag ? 1 : 0,
                      view.M[0][0], view.M[0][1], view.M[0][3], view.M[1][0], view.M[1][1], view.M[1][3]);
        Log.emplace_back(line);
    }
    void EndDisplay() override { Log.emplace_back("end display"); }
    void Display(Lodestone::Render::TreeNode* root) override
    {
        Roots.Display(this, static_cast<Lodestone::Render::TreeRoot*>(root));
    }
    void DisplayPolygon(Lodestone::Render::PolygonNode*) override {}
    void SetUserMatrix(const Lodestone::Render::Matrix2F&) override {}
    void SetStereoDisplay(Lodestone::Render::StereoDisplay) override {}
    Lodestone::Render::StereoDisplay GetStereoDisplay() const override { return {}; }
    void SetGlyphCacheParams(const Lodestone::Render::GlyphCacheParams&) override {}
    void SetToleranceParams(const Lodestone::Render::ToleranceParams&) override {}
    Lodestone::Render::TextureManager* GetTextureManager() const override { return nullptr; }
    Lodestone::Render::MatrixPool* GetMatrixPool() override { return &Pool; }
    Lodestone::Render::ContextImpl::RenderNotify* GetRenderNotify() override { return &RenderNotifier; }
    Lodestone::Render::MeshCacheConfig* GetMeshCacheConfig() override { return nullptr; }
    const Lodestone::Render::ToleranceParams& GetToleranceParams() const override { return Tolerances; }
    uint32_t GetConfigFlags() const override { return ConfigFlags; }

    Lodestone::Render::MatrixPool Pool;
    Lodestone::Render::TreeCacheRoots Roots;
    Notify RenderNotifier;
    Lodestone::Render::ToleranceParams Tolerances;
    std::vector<std::string> Log;
    uint32_t ConfigFlags = 0;
    bool HoldPass = false;
};

// Drawn as "item KEY".
class TestLeafKind final : public Lodestone::Render::RenderItemKind
{
public:
    TestLeafKind() : RenderItemKind(1, 0) {}
    bool UpdateGroup(Lodestone::Render::HAL*, void*, Lodestone::Render::RenderEntry*,
                     Lodestone::Render::TreeCacheNode*) const override
    {
        return true;
    }
    void Draw(Lodestone::Render::HAL* hal, void* data, Lodestone::Render::RenderEntry*) const override
    {
        static_cast<TreeCacheTestHAL*>(hal)->Log.push_back("item " + std::to_string(uintptr_t(data)));
    }
    static const TestLeafKind* Get()
    {
        static const TestLeafKind kind;
        return &kind;
    }
};

class TestLeafCache final : public Lodestone::Render::TreeCacheMeshBase
{
public:
    TestLeafCache(Lodestone::Render::TreeNode* node, uintptr_t key, uint16_t flags)
        : TreeCacheMeshBase(
              node, Lodestone::Render::RenderKey(TestLeafKind::Get(), reinterpret_cast<void*>(key)), flags)
    {
    }
    void UpdateTransform(Lodestone::Render::HAL* hal, const Lodestone::Render::TreeNode::NodeData* d,
                         const UpdateParams& p, uint32_t bits) override
    {
        Lodestone::Render::RectF cull = p.CullRect;
        UpdateTransformAndCulling(hal, d, p, &cull, bits | Lodestone::Render::Pass_AlphaTest);
        Bounds = d->ParentBounds;
        Flags &= uint16_t(~Lodestone::Render::CacheFlag_BoundsExtended);
        UpdateMatrixHandle(p, hal->GetMatrixPool(), bits);
        ++Transforms;
    }
    void UpdateRange(Lodestone::Render::HAL*, uint32_t) override { ++RangeUpdates; }
    bool GetRange(Lodestone::Render::HAL*, Lodestone::Render::RenderEntryRange* out, uint32_t) override
    {
        *out = Lodestone::Render::RenderEntryRange{&Entry, &Entry, 1, 0};
        return true;
    }
    Lodestone::Render::MeshBase* GetMesh(Lodestone::Render::HAL*) override { return nullptr; }
    void ReleaseMesh() override {}

    int Transforms = 0;
    int RangeUpdates = 0;
};

class TestLeafData final : public Lodestone::Render::TreeNode::NodeData
{
public:
    explicit TestLeafData(uintptr_t key) : NodeData(Lodestone::Render::NodeType_Shape), Key(key) {}
    TestLeafData(const TestLeafData&) = default;

    Lodestone::Render::ContextImpl::EntryData* Clone(Lodestone::MemoryHeap* heap) const override
    {
        void* block = heap->Alloc(sizeof(TestLeafData), alignof(TestLeafData));
        return block ? new (block) TestLeafData(*this) : nullptr;
    }
    Lodestone::Render::TreeCacheNode* CreateCacheNode(Lodestone::Render::HAL* hal,
                                                      Lodestone::Render::TreeCacheNode* parent,
                                                      Lodestone::Render::TreeCacheNode* insertAfter,
                                                      Lodestone::Render::TreeNode* node,
                                                      uint16_t depth) const override
    {
        auto* n = CacheOf(node);
        if (!n)
        {
            const uint16_t parentFlags = parent ? parent->Flags : 0;
            n = new TestLeafCache(
                node, Key,
                Lodestone::Render::TreeContainer::GetCacheNodeFlags(Flags, parent ? &parentFlags : nullptr));
            if (!n) return nullptr;
            node->SetRenderCache(n);
        }
        if (parent) n->UpdateInsertIntoParent(hal, parent, insertAfter, this, depth);
        return n;
    }

    uintptr_t Key;
};

inline Lodestone::Render::TreeNode* MakeTestLeaf(Lodestone::Render::ContextImpl::Context& ctx, uintptr_t key)
{
    void* block = ctx.GetHeap()->Alloc(sizeof(TestLeafData), alignof(TestLeafData));
    if (!block) return nullptr;
    return static_cast<Lodestone::Render::TreeNode*>(ctx.CreateEntry(new (block) TestLeafData(key)));
}

// Local bounds and matrix of a node in one change, with its parent-space bounds; the parent's bounds
// follow at capture.
inline void SetNodeGeometry(Lodestone::Render::TreeNode* node, const Lodestone::Render::RectF& bounds,
                            const Lodestone::Render::Matrix2x4& m = Lodestone::Render::Matrix2x4())
{
    node->SetMatrix(m);
    auto* d = node->GetWritableData(Lodestone::Render::Change_Bounds | Lodestone::Render::Change_Matrix);
    d->Bounds = bounds;
    d->ParentBounds = m.EncloseTransform(bounds);
    if (Lodestone::Render::TreeNode* p = node->GetParent()) p->QueuePropagate();
}

} // namespace LsTest

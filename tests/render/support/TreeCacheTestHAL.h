/*
 * Lets a test run the tree cache without a device and then check the result. Change records from a
 * context reach the cache through the notifier, a display call goes to the same set of cache
 * roots, and the text of what was drawn gathers in one log that the test reads. Leaves made here
 * enter the tree as shapes and build their own cache nodes when the cache asks for them. A last
 * function walks the displayed tree and the cache side by side and names the first difference.
 * Changes must be captured and delivered before that walk, since it reads the displayed data and
 * not the writable data.
 */
#pragma once
// A HAL for tree-cache tests: displays and change records go to a real tree cache over a real matrix
// pool; begin display, the drawn range and end display are logged as text. A test leaf with a fixed key
// stands for shapes: it transforms, culls and keeps a matrix handle as a drawn leaf does and counts its
// range updates.
#include "render/HAL.h"
#include "render/treecache/TreeCacheNode.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace LsTest
{

// Maps the destroyed marker to null, so callers need one null test and can't dereference the
// marker. A node that has no cache yet gives null as well.
inline Lodestone::Render::TreeCacheNode* CacheOf(const Lodestone::Render::TreeNode* node)
{
    void* c = node->GetRenderCache();
    return reinterpret_cast<uintptr_t>(c) == Lodestone::Render::ContextImpl::RenderCacheDestroyed
               ? nullptr
               : static_cast<Lodestone::Render::TreeCacheNode*>(c);
}

// Each entry of a range as " KIND:DATA", its merge chain appended as "+KIND:DATA" per link; data that is
// a pointer prints as "*".
inline std::string DumpKey(const Lodestone::Render::RenderKey& k)
{
    // Small values are test keys and print as numbers; from 0x10000 up the value is taken for an
    // address, which would differ from run to run and spoil a text comparison. Keys of test leaves
    // should therefore stay below 0x10000.
    const uintptr_t d = reinterpret_cast<uintptr_t>(k.GetData());
    return std::to_string(k.GetType()) + ":" + (d < 0x10000 ? std::to_string(d) : std::string("*"));
}
inline std::string DumpRange(Lodestone::Render::RenderEntry* first, Lodestone::Render::RenderEntry* last)
{
    std::string s;
    // A null first gives an empty string. If last is null or not in the list, the walk goes on to
    // the end of the list.
    for (Lodestone::Render::RenderEntry* e = first; e; e = e->pNext)
    {
        s += " " + DumpKey(e->Key);
        for (Lodestone::Render::RenderEntry* c = e->pChain; c; c = c->pChain)
            s += "+" + DumpKey(c->Key);
        // Tested after the entry is written, so last itself is part of the text.
        if (e == last) break;
    }
    return s;
}

class TreeCacheTestHAL final : public Lodestone::Render::HAL
{
public:
    using Color = Lodestone::Render::Color;
    using Viewport = Lodestone::Render::Viewport;

    // Hands the context's change records and entry removals to the cache roots of the HAL that
    // owns it. The HAL pointer is borrowed and has to outlive this object, which holds because the
    // object is a member of that HAL.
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
                // With HoldPass set, records are dispatched to their nodes one by one but the pass
                // that would follow is left to RunPass, so a test can look at the state between
                // the two. Slots with a null entry are skipped, and force has no effect on this
                // path.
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
            // Static call: taking an entry's cache node down needs neither the HAL pointer nor the
            // HoldPass setting.
            Lodestone::Render::TreeCacheRoots::EntryDestroy(e);
        }
        // Entries the context lets go of while they still have a cache node (shutdown): the same.
        void EntryFlush(Lodestone::Render::ContextImpl::Entry* e) override
        {
            Lodestone::Render::TreeCacheRoots::EntryDestroy(e);
        }

    private:
        TreeCacheTestHAL* pHAL;
    };

    // The notifier only stores the pointer here, so passing this before the constructor has
    // finished is fine.
    TreeCacheTestHAL() : RenderNotifier(this) {}
    using HAL::BeginDisplay;

    // The pass EntryChanges would run, for records dispatched while HoldPass was set.
    void RunPass() { Roots.EntryChanges(this, nullptr, false); }

    // Device, frame and scene steps succeed without doing anything, so code that checks their
    // results carries on to the display calls.
    bool InitHAL(const Lodestone::Render::HALInitParams&) override { return true; }
    bool ShutdownHAL() override { return true; }
    bool PrepareForReset() override { return true; }
    bool RestoreAfterReset() override { return true; }
    bool BeginFrame() override { return true; }
    void EndFrame() override {}
    bool BeginScene() override { return true; }
    bool EndScene() override { return true; }
    // This override alone would hide the base class's other functions of the same name; the
    // using-declaration above keeps them callable on this type.
    void BeginDisplay(Color background, const Viewport& vp, bool displayFlag,
                      const Lodestone::Render::Matrix2F& view) override
    {
        // Columns 0, 1 and 3 of the view are written and column 2 is left out, so a difference
        // there doesn't show in the log. An identity view ends the line with "view 1 0 0 0 1 0".
        char line[160];
        std::snprintf(line, sizeof line, "begin display %08x %dx%d flag %d view %g %g %g %g %g %g",
                      unsigned(background.Raw), int(vp.Width), int(vp.Height), displayFlag ? 1 : 0,
                      view.M[0][0], view.M[0][1], view.M[0][3], view.M[1][0], view.M[1][1], view.M[1][3]);
        Log.emplace_back(line);
    }
    void EndDisplay() override { Log.emplace_back("end display"); }
    // "range" and the entries in order; see DumpRange.
    void DrawRenderItems(Lodestone::Render::RenderEntry* first, Lodestone::Render::RenderEntry* last) override
    {
        Log.push_back("range" + DumpRange(first, last));
    }
    void Display(Lodestone::Render::TreeNode* root) override
    {
        // The cast is unchecked: the node passed in must be a tree root.
        Roots.Display(this, static_cast<Lodestone::Render::TreeRoot*>(root));
    }
    void DisplayPolygon(Lodestone::Render::PolygonNode*) override {}
    void SetUserMatrix(const Lodestone::Render::Matrix2F&) override {}
    void SetGlyphCacheParams(const Lodestone::Render::GlyphCacheParams&) override {}
    void SetToleranceParams(const Lodestone::Render::ToleranceParams&) override {}
    Lodestone::Render::TextureManager* GetTextureManager() const override { return nullptr; }
    Lodestone::Render::MatrixPool* GetMatrixPool() override { return &Pool; }
    Lodestone::Render::ContextImpl::RenderNotify* GetRenderNotify() override { return &RenderNotifier; }
    Lodestone::Render::MeshCacheConfig* GetMeshCacheConfig() override { return nullptr; }
    const Lodestone::Render::ToleranceParams& GetToleranceParams() const override { return Tolerances; }
    uint32_t GetConfigFlags() const override { return ConfigFlags; }

    // Members are destroyed in reverse order, so the notifier, which lets go of its contexts in
    // its destructor, goes while Roots and Pool still exist. Keep both declared before it.
    Lodestone::Render::MatrixPool Pool;
    Lodestone::Render::TreeCacheRoots Roots;
    Notify RenderNotifier;
    Lodestone::Render::ToleranceParams Tolerances;
    std::vector<std::string> Log;
    uint32_t ConfigFlags = 0;
    // Set by a test to split dispatch from the pass; after clearing it, call RunPass for the
    // records already dispatched.
    bool HoldPass = false;
};

// Drawn as "item KEY". The kind's flags (merging) are chosen per leaf: Get(flags) for 0, 0x2000,
// 0x6000 and 0xA000.
class TestLeafKind final : public Lodestone::Render::RenderItemKind
{
public:
    explicit TestLeafKind(uint32_t flags = 0) : RenderItemKind(1, flags) {}
    bool UpdateGroup(Lodestone::Render::HAL*, void*, Lodestone::Render::RenderEntry*,
                     Lodestone::Render::TreeCacheNode*) const override
    {
        return true;
    }
    void Draw(Lodestone::Render::HAL* hal, void* data, Lodestone::Render::RenderEntry*) const override
    {
        // The data pointer is the leaf's key itself, not an address, so it is turned back into a
        // number and not followed. The HAL must be a TreeCacheTestHAL.
        static_cast<TreeCacheTestHAL*>(hal)->Log.push_back("item " + std::to_string(uintptr_t(data)));
    }
    static const TestLeafKind* Get(uint32_t flags = 0)
    {
        // Render keys are built from a pointer to the kind, so the kinds are static: they outlive
        // the leaves, and leaves with equal flags share one object.
        static const TestLeafKind kinds[4] = {TestLeafKind(0), TestLeafKind(0x2000), TestLeafKind(0x6000),
                                              TestLeafKind(0xA000)};
        switch (flags)
        {
        case 0x2000:
            return &kinds[1];
        case 0x6000:
            return &kinds[2];
        case 0xA000:
            return &kinds[3];
        // Flags without a kind of their own get the plain one: Get(0x4000) returns the kind with
        // flags 0.
        default:
            return &kinds[0];
        }
    }
};

class TestLeafCache final : public Lodestone::Render::TreeCacheMeshBase
{
public:
    TestLeafCache(Lodestone::Render::TreeNode* node, uintptr_t key, uint16_t flags, uint32_t kindFlags = 0)
        : TreeCacheMeshBase(
              node, Lodestone::Render::RenderKey(TestLeafKind::Get(kindFlags), reinterpret_cast<void*>(key)),
              flags)
    {
    }
    // The order follows the data: transform and culling first, then the bounds in parent space,
    // then the matrix handle. The cull rectangle is copied because the params are const and the
    // call takes a pointer to it.
    void UpdateTransform(Lodestone::Render::HAL* hal, const Lodestone::Render::TreeNode::NodeData* d,
                         const UpdateParams& p, uint32_t bits) override
    {
        Lodestone::Render::RectF cull = p.CullRect;
        // The alpha test is added whatever bits came in, because CheckMirror expects the culled
        // flag to reflect alpha too. The matrix handle below gets the caller's bits unchanged.
        UpdateTransformAndCulling(hal, d, p, &cull, bits | Lodestone::Render::Pass_AlphaTest);
        Bounds = d->ParentBounds;
        // The bounds were just replaced by the data's own, so the mark for extended ones no longer
        // applies. The cast is needed because ~ widens the flag to int.
        Flags &= uint16_t(~Lodestone::Render::CacheFlag_BoundsExtended);
        UpdateMatrixHandle(p, hal->GetMatrixPool(), bits);
        ++Transforms;
    }
    void UpdateRange(Lodestone::Render::HAL* hal, uint32_t flags) override
    {
        TreeCacheMeshBase::UpdateRange(hal, flags);
        ++RangeUpdates;
    }
    Lodestone::Render::MeshBase* GetMesh(Lodestone::Render::HAL*) override { return nullptr; }
    void ReleaseMesh() override {}

    int Transforms = 0;
    int RangeUpdates = 0;
};

// Reports itself as a shape, which is also what makes CheckMirror expect a cache node for it.
class TestLeafData final : public Lodestone::Render::TreeNode::NodeData
{
public:
    explicit TestLeafData(uintptr_t key, uint32_t kindFlags = 0)
        : NodeData(Lodestone::Render::NodeType_Shape), Key(key), KindFlags(kindFlags)
    {
    }
    TestLeafData(const TestLeafData&) = default;

    Lodestone::Render::ContextImpl::EntryData* Clone(Lodestone::MemoryHeap* heap) const override
    {
        // The copy must come from the heap passed in, with room for the derived type and not just
        // the base. A failed allocation returns null and constructs nothing.
        void* block = heap->Alloc(sizeof(TestLeafData), alignof(TestLeafData));
        return block ? new (block) TestLeafData(*this) : nullptr;
    }
    Lodestone::Render::TreeCacheNode* CreateCacheNode(Lodestone::Render::HAL* hal,
                                                      Lodestone::Render::TreeCacheNode* parent,
                                                      Lodestone::Render::TreeCacheNode* insertAfter,
                                                      Lodestone::Render::TreeNode* node,
                                                      uint16_t depth) const override
    {
        // A node that already has a cache node keeps it, with the key and flags it was made with,
        // and is only inserted again. This way a move to another parent doesn't make a second one.
        auto* n = CacheOf(node);
        if (!n)
        {
            // A local copy, so that its address can be passed on; without a parent, null is passed
            // instead of zero flags.
            const uint16_t parentFlags = parent ? parent->Flags : 0;
            n = new TestLeafCache(
                node, Key,
                Lodestone::Render::TreeContainer::GetCacheNodeFlags(Flags, parent ? &parentFlags : nullptr),
                KindFlags);
            if (!n) return nullptr;
            // Stored on the tree node so that the next CacheOf finds it. Without a parent the
            // cache node stays uninserted.
            node->SetRenderCache(n);
        }
        if (parent) n->UpdateInsertIntoParent(hal, parent, insertAfter, this, depth);
        return n;
    }

    uintptr_t Key;
    uint32_t KindFlags;
};

inline Lodestone::Render::TreeNode* MakeTestLeaf(Lodestone::Render::ContextImpl::Context& ctx, uintptr_t key,
                                                 uint32_t kindFlags = 0)
{
    // The data is built in a block from the context's own heap, then handed to the context as a
    // new entry. Null comes back if the block can't be had.
    void* block = ctx.GetHeap()->Alloc(sizeof(TestLeafData), alignof(TestLeafData));
    if (!block) return nullptr;
    return static_cast<Lodestone::Render::TreeNode*>(
        ctx.CreateEntry(new (block) TestLeafData(key, kindFlags)));
}

// Local bounds and matrix of a node in one change, with its parent-space bounds; the parent's bounds
// follow at capture.
inline void SetNodeGeometry(Lodestone::Render::TreeNode* node, const Lodestone::Render::RectF& bounds,
                            const Lodestone::Render::Matrix2x4& m = Lodestone::Render::Matrix2x4())
{
    node->SetMatrix(m);
    // Both bits are named because the fields are written directly. ParentBounds has to match the
    // matrix, since the leaf's cache bounds are copied from it: bounds 0..10 in x moved by 5 give
    // 5..15.
    auto* d = node->GetWritableData(Lodestone::Render::Change_Bounds | Lodestone::Render::Change_Matrix);
    d->Bounds = bounds;
    d->ParentBounds = m.EncloseTransform(bounds);
    // Works only for a node already in the tree, which is why the fixture adds a leaf to its
    // parent before it sets the geometry.
    if (Lodestone::Render::TreeNode* p = node->GetParent()) p->QueuePropagate();
}

// What CheckMirror compared.
struct MirrorCounts
{
    uint64_t Nodes = 0;    // cache nodes compared
    uint64_t Matrices = 0; // leaf world matrices compared
    uint64_t Culling = 0;  // leaf culled flags compared
};

// Empty when the cache mirrors the displayed data below root: child order, depths, roots, mask links
// and visibility everywhere (nodes that make no cache node skipped); for test leaves on a plain 2-D path (no
// masks, filters or blend modes above them, finite matrices) the world matrix of their handle within 1e-5
// relative of the direct product, and their culled flag equal to a direct test of bounds and alpha against
// the clip.
inline std::string CheckMirror(Lodestone::Render::TreeRoot* root, bool checkCulling = true,
                               MirrorCounts* counts = nullptr)
{
    MirrorCounts ignored;
    // Counts are added to and not reset, so one object can sum several calls. A test can use them
    // to see that something was really compared.
    MirrorCounts& n = counts ? *counts : ignored;
    using namespace Lodestone::Render;
    auto* cacheRoot = static_cast<TreeCacheRoot*>(CacheOf(root));
    if (!cacheRoot) return "no cache root";
    // One pending pair of tree node and the cache node expected for it. World and Cx already
    // include the node's own matrix and colour transform.
    struct Item
    {
        TreeNode* Node;
        TreeCacheNode* Cache;
        uint16_t Depth;
        Matrix2x4 World;
        Cxform Cx;
        bool Plain; // everything above is drawn, unmasked, unfiltered, unblended and finite
    };
    const auto* rd = static_cast<const TreeRoot::NodeData*>(root->GetDisplayData());
    const bool testCulling = checkCulling && cacheRoot->ViewportVisible && !(rd->VP.Flags & 0x30);
    std::vector<Item> work{{root, cacheRoot, 0, rd->GetMatrix2D(), rd->Cx, true}};
    char why[200];
    while (!work.empty())
    {
        // Copied out before the pop, as the pop destroys the element. Each item carries what its
        // check needs, so the order of visits doesn't matter.
        const Item it = work.back();
        work.pop_back();
        const TreeNode::NodeData* d = it.Node->GetDisplayData();
        TreeCacheNode* c = it.Cache;
        // The null test comes first because the others dereference c. A wrong depth alone is also
        // worded "not attached to the root"; the two printed depths tell it apart.
        if (!c || c->pNode != it.Node || c->Depth != it.Depth || c->pRoot != cacheRoot)
        {
            std::snprintf(why, sizeof why, "node at depth %u: cache %p depth %u, %s", unsigned(it.Depth),
                          static_cast<void*>(c), c ? unsigned(c->Depth) : 0u,
                          !c                    ? "none"
                          : c->pNode != it.Node ? "another node's"
                                                : "not attached to the root");
            return why;
        }
        ++n.Nodes;
        // The masked values are compared directly, which relies on both flags using the same bit.
        if (it.Node != root && (c->Flags & CacheFlag_Visible) != (d->Flags & NodeFlag_Visible))
            return "visibility differs at depth " + std::to_string(it.Depth);
        const bool finite = std::isfinite(it.World.M[0][0]) && std::isfinite(it.World.M[0][1]) &&
                            std::isfinite(it.World.M[0][3]) && std::isfinite(it.World.M[1][0]) &&
                            std::isfinite(it.World.M[1][1]) && std::isfinite(it.World.M[1][3]);
        const bool plain = it.Plain && finite && !d->Is3D() &&
                           !(d->Flags & (NodeFlag_HasMask | NodeFlag_IsMask)) &&
                           !(d->Flags & NodeFlag_HasFilters) && !d->States.GetState(State_BlendMode);
        // Containers fail the cast, and a leaf without a matrix handle has nothing to compare; it
        // skips the culled flag check as well.
        if (auto* leaf = dynamic_cast<TestLeafCache*>(c); leaf && plain && !leaf->M.IsNull())
        {
            const Matrix2x4& m = leaf->M.GetMatrix2D();
            for (int i = 0; i < 2; ++i)
                for (int j : {0, 1, 3})
                    if (std::fabs(m.M[i][j] - it.World.M[i][j]) >
                        1e-5f * std::fmax(1.0f, std::fabs(it.World.M[i][j])))
                        return "world matrix differs at depth " + std::to_string(it.Depth);
            ++n.Matrices;
            if (testCulling)
            {
                const RectF w = it.World.EncloseTransform(d->Bounds);
                const RectF& r = cacheRoot->ClipRect;
                // Touching counts as visible: with a clip ending at x 100, a leaf starting at 100
                // is kept and one at 100.5 is culled. Written as a negation, so NaN bounds come
                // out as culled.
                bool culled = !(w.x2 >= r.x1 && r.x2 >= w.x1 && w.y2 >= r.y1 && r.y2 >= w.y1);
                // Both the alpha multiplier and the added alpha must be near zero; a multiplier of
                // 0 with 0.5 added still draws.
                culled =
                    culled || (std::fabs(it.Cx.M[0][3]) < 0.001f && std::fabs(it.Cx.M[1][3]) < 0.003921569f);
                // Infinite bounds can pass the overlap test above, so they are culled separately.
                culled = culled || !std::isfinite(w.x1) || !std::isfinite(w.y1) || !std::isfinite(w.x2) ||
                         !std::isfinite(w.y2);
                if (culled != ((c->Flags & CacheFlag_Culled) != 0))
                    return "culled flag differs at depth " + std::to_string(it.Depth);
                ++n.Culling;
            }
        }
        // Of the low two bits only the visible one may be set. Below a node that fails this,
        // structure is still checked but matrices and culling are not.
        const bool drawn = (c->Flags & 0x3) == CacheFlag_Visible;
        if (d->Flags & NodeFlag_HasMask)
        {
            const State* st = d->States.GetState(State_MaskNode);
            auto* mask = st ? static_cast<TreeNode*>(st->GetData<ContextImpl::Entry>()) : nullptr;
            // A mask without a cache node matches a null link, and is then not visited.
            if (!mask || c->pMask != CacheOf(mask))
                return "mask link differs at depth " + std::to_string(it.Depth);
            // The mask's subtree is walked for structure only, so its matrices stay at their
            // defaults and Plain is false.
            if (c->pMask) work.push_back({mask, c->pMask, uint16_t(it.Depth + 1), {}, {}, false});
        }
        else if (c->pMask)
            return "stray mask at depth " + std::to_string(it.Depth);
        // A shape's group holds its layers, which have no tree nodes of their own.
        if (!c->IsContainer() || c->IsShapeGroup()) continue;
        auto* cc = static_cast<TreeCacheContainer*>(c);
        const auto* cd = static_cast<const TreeContainer::NodeData*>(d);
        // Two walks run in step: the index over the data's children and k over the cache's. A
        // child that makes no cache node is skipped without moving k.
        TreeCacheNode* k = cc->GetFirstChild();
        for (uint32_t i = 0; i < cd->GetChildCount(); ++i)
        {
            TreeNode* child = cd->GetAt(i);
            const TreeNode::NodeData* kd = child->GetDisplayData();
            // Text has no cache node of its own yet.
            if (!kd ||
                (kd->Type != NodeType_Container && kd->Type != NodeType_Root && kd->Type != NodeType_Shape))
                continue;
            if (!k) return "missing child at depth " + std::to_string(it.Depth + 1);
            Matrix2x4 w = it.World;
            // The child's matrix applies before its parent's: a child moved by 5 under a parent
            // scaled by 2 lands at 10.
            w.Prepend(kd->GetMatrix2D());
            Cxform cx = it.Cx;
            cx.Prepend(kd->Cx);
            // The pairing is only assumed here; if the cache holds the children in another order,
            // the pNode test reports it when the item is taken.
            work.push_back({child, k, uint16_t(it.Depth + 1), w, cx, plain && drawn});
            k = cc->GetNextChild(k);
        }
        if (k) return "extra child at depth " + std::to_string(it.Depth + 1);
    }
    return {};
}

} // namespace LsTest

#pragma once
// A movie's render tree drawn through the tree cache on a recording HAL: the SWF (from the test SWF
// writer or a file) is played by a movie of the test engine whose shapes make their render nodes
// through their definitions (shapes, morphs); each Frame advances, captures, hands the snapshot to the
// HAL, displays the root and lists what the root's range draws: one line per render entry, merge
// chains expanded at their heads, "KIND LAYER MESH" for shape layers ("prim" or "complex", the layer
// index, the mesh's number in order of first appearance or "-" without one) and "item TYPE" for the
// other entries. Counts of shape cache nodes and meshes follow each frame.
//
// Threading: one thread (the movie's and the render side's work alternate). Ownership: the recorder
// owns the movie and the HAL; the HAL outlives the movie (the context's shutdown hands it the caches
// still alive).
#include "fx/core/MovieImpl.h"
#include "fx/load/MorphShape.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "render/Mesh.h"
#include "render/RecordingHAL.h"
#include "render/tree/RenderItemKinds.h"
#include "render/treecache/TreeCacheShape.h"
#include "tests/fx/core/support/PlayedMovie.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace LsTest
{

// A shape of the movie core drawn by its definition's render node.
class DrawnShape final : public Lodestone::Fx::DisplayObject
{
public:
    DrawnShape(Lodestone::Fx::AS3::ScriptRoot* root, Lodestone::Fx::DisplayObjectBase* parent, int32_t id,
               Lodestone::Fx::CharacterDef* def)
        : DisplayObject(root, parent, id), Def(def)
    {
    }
    Lodestone::Render::TreeNode*
    CreateRenderNode(Lodestone::Render::ContextImpl::Context& context) const override
    {
        using namespace Lodestone;
        Fx::MovieDef* owner = GetResourceMovieDef();
        Fx::ResourceBinding* binding =
            owner && owner->GetBinding() ? &owner->GetBinding()->GetResourceBinding() : nullptr;
        if (auto* shape = dynamic_cast<const Fx::ShapeCharacterDef*>(Def.GetPtr()))
            return shape->CreateRenderNode(&context, binding);
        Render::TreeShape* node = context.CreateTreeShape();
        if (!node) return nullptr;
        if (auto* morph = dynamic_cast<const Fx::MorphCharacterDef*>(Def.GetPtr()))
        {
            Ptr<Render::ShapeMeshProvider> provider;
            provider.Adopt(morph->GetMeshProvider(binding));
            if (provider) node->SetShape(provider.GetPtr());
        }
        else if (auto* base = dynamic_cast<const Fx::ShapeCharacterDefBase*>(Def.GetPtr()))
            node->SetShape(base->GetOwnMeshProvider());
        return node;
    }
    Lodestone::Fx::CharacterDef* GetCharacterDef() const override { return Def.GetPtr(); }
    float GetRatio() const override
    {
        const Lodestone::Render::TreeNode* node = RenderNode;
        if (!node || node->GetReadOnlyData()->Type != Lodestone::Render::NodeType_Shape) return 0.0f;
        return static_cast<const Lodestone::Render::TreeShape*>(node)->GetReadOnlyData()->ShapeParam;
    }
    void SetRatio(float ratio) override
    {
        auto* node = GetRenderNode();
        if (!node || node->GetReadOnlyData()->Type != Lodestone::Render::NodeType_Shape) return;
        if (auto* d = static_cast<Lodestone::Render::TreeShape*>(node)->GetWritableData(
                Lodestone::Render::Change_ShapeParam))
            d->ShapeParam = ratio;
    }
    // The definition's bounds (a morph's at the node's ratio) under m; empty bounds stay empty.
    Lodestone::Render::RectF GetBounds(const Lodestone::Render::Matrix2x4& m) const override
    {
        using namespace Lodestone;
        Render::RectF r;
        if (auto* morph = dynamic_cast<const Fx::MorphCharacterDef*>(Def.GetPtr()))
            r = morph->GetBounds(GetRatio());
        else if (auto* shape = dynamic_cast<const Fx::ShapeCharacterDefBase*>(Def.GetPtr()))
            r = shape->GetBounds();
        return r.IsEmpty() ? Render::RectF{} : m.EncloseTransform(r);
    }

    Lodestone::Ptr<Lodestone::Fx::CharacterDef> Def;
};

// Shapes and morphs become DrawnShape; sprites and buttons as the test engine makes them.
inline Lodestone::Fx::DisplayObject* CreateDrawnCharacter(Lodestone::Fx::MovieImpl* movie,
                                                          const Lodestone::Fx::CharacterCreateRecord& info,
                                                          Lodestone::Fx::DisplayObjContainer* parent,
                                                          uint32_t id, uint32_t type)
{
    using namespace Lodestone::Fx;
    if (dynamic_cast<const ShapeCharacterDefBase*>(info.pCharacterDef) ||
        dynamic_cast<const MorphCharacterDef*>(info.pCharacterDef))
        return new (movie->GetHeap())
            DrawnShape(movie->ScriptRoot.GetPtr(), parent, int32_t(id), info.pCharacterDef);
    return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
}

struct ShapeTreeCounts
{
    uint64_t MeshNodes = 0; // shape mesh cache nodes in the tree
    uint64_t Groups = 0;    // shape groups
    uint64_t Meshes = 0;    // distinct meshes of the drawn entries
    uint64_t MeshKeys = 0;  // mesh nodes holding a mesh key
    uint64_t Entries = 0;   // render entries drawn (chains expanded)
};

class ShapeTreeRecorder
{
public:
    ShapeTreeRecorder()
    {
        Hal.Adopt(new Lodestone::Render::RecordingHAL);
        Hal->CacheTrees = true;
        Hal->InitHAL(Lodestone::Render::HALInitParams());
        Played = new FakeCore::PlayedMovie;
        Played->Support->Factory = CreateDrawnCharacter;
    }
    ~ShapeTreeRecorder()
    {
        Handle.Clear();
        delete Played;
        Hal->ShutdownHAL();
    }
    ShapeTreeRecorder(const ShapeTreeRecorder&) = delete;
    ShapeTreeRecorder& operator=(const ShapeTreeRecorder&) = delete;

    // False when the bytes make no movie.
    bool Start(const std::vector<uint8_t>& swf, int width = 640, int height = 480)
    {
        if (!Played->Start(swf)) return false;
        Played->Movie->SetViewport(width, height, 0, 0, width, height);
        Handle = Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot>(GetRoot());
        return true;
    }
    // One advance and capture, drawn; the lines of what was drawn.
    std::vector<std::string> Frame()
    {
        Played->Step(false);
        Played->Movie->Capture(false);
        Handle.NextCapture(Hal.GetPtr());
        Hal->TakeLines();
        Hal->Display(GetRoot());
        return ListDrawn();
    }
    Lodestone::Render::TreeRoot* GetRoot() const { return Played->Movie->RenderRoot.GetPtr(); }
    Lodestone::Render::TreeCacheRoot* GetCacheRoot() const
    {
        return static_cast<Lodestone::Render::TreeCacheRoot*>(CacheOf(GetRoot()));
    }

    // The lines of the root's range (see the head of this file); counts in Counts.
    std::vector<std::string> ListDrawn()
    {
        using namespace Lodestone::Render;
        Counts = ShapeTreeCounts();
        std::vector<std::string> lines;
        TreeCacheRoot* root = GetCacheRoot();
        if (!root) return lines;
        CountNodes(root);
        std::map<const void*, unsigned> meshIds;
        if (root->Range.Count == RenderEntryRange::NotBuilt) return lines;
        for (RenderEntry* e = root->Range.pFirst; e; e = e->pNext)
        {
            for (RenderEntry* c = e; c; c = c->pChain)
            {
                ++Counts.Entries;
                auto* mesh = dynamic_cast<TreeCacheShapeMesh*>(c->pOwner);
                if (!mesh || c != &mesh->Entry)
                {
                    lines.push_back("item " + std::to_string(c->Key.GetType()));
                    continue;
                }
                std::string line = mesh->IsComplex() ? "complex " : "prim ";
                line += std::to_string(mesh->GetLayer()) + " ";
                Lodestone::Ptr<MeshBase> m;
                m.Adopt(mesh->GetMesh(Hal.GetPtr()));
                if (m)
                {
                    auto it = meshIds.emplace(m.GetPtr(), unsigned(meshIds.size())).first;
                    line += std::to_string(it->second);
                }
                else
                    line += "-";
                lines.push_back(line);
            }
            if (e == root->Range.pLast) break;
        }
        Counts.Meshes = meshIds.size();
        return lines;
    }

    // Every container's and shape's local bounds (before filters) in the render tree against the movie core's
    // bounds of the same object (within a twip): the number compared and the number that differ, with the
    // first difference described in *why.
    void CompareBounds(uint64_t* compared, uint64_t* differ, std::string* why) const
    {
        using namespace Lodestone;
        std::vector<Fx::DisplayObject*> work{Played->Root.GetPtr()};
        while (!work.empty())
        {
            Fx::DisplayObject* o = work.back();
            work.pop_back();
            const Render::TreeNode* node = o->GetRenderNode();
            if (!node) continue;
            const Render::TreeNode::NodeData* d = node->GetReadOnlyData();
            const bool container = (o->Flags & Fx::DisplayObjectBase::Flag_Container) != 0;
            if (container || d->Type == Render::NodeType_Shape)
            {
                const Render::RectF own = o->GetBounds(Render::Matrix2x4::Identity);
                // The core's bounds leave filters out: the tree's before their growth.
                const Render::State* unfiltered = d->States.GetState(Render::State_UnfilteredBounds);
                const Render::RectF& tree =
                    unfiltered ? unfiltered->GetData<Render::UnfilteredBoundsState>()->Bounds : d->Bounds;
                ++*compared;
                const bool same = (own.IsEmpty() && tree.IsEmpty()) ||
                                  (std::fabs(own.x1 - tree.x1) <= 1 && std::fabs(own.y1 - tree.y1) <= 1 &&
                                   std::fabs(own.x2 - tree.x2) <= 1 && std::fabs(own.y2 - tree.y2) <= 1);
                if (!same && (*differ)++ == 0 && why)
                {
                    char line[200];
                    std::snprintf(line, sizeof line, "%s %d: core %g %g %g %g, tree %g %g %g %g",
                                  container ? "container" : "shape", int(o->Id), own.x1, own.y1, own.x2,
                                  own.y2, tree.x1, tree.y1, tree.x2, tree.y2);
                    *why = line;
                }
            }
            if (!container) continue;
            const auto* c = static_cast<const Fx::DisplayObjContainer*>(o);
            for (uint32_t i = 0; i < c->GetDisplayList().GetCount(); ++i)
                if (Fx::DisplayObject* k = c->GetDisplayList().GetDisplayObject(i)) work.push_back(k);
        }
    }

    Lodestone::Ptr<Lodestone::Render::RecordingHAL> Hal;
    FakeCore::PlayedMovie* Played = nullptr;
    Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot> Handle;
    ShapeTreeCounts Counts;

private:
    static Lodestone::Render::TreeCacheNode* CacheOf(const Lodestone::Render::TreeNode* node)
    {
        void* c = node ? node->GetRenderCache() : nullptr;
        return reinterpret_cast<uintptr_t>(c) == Lodestone::Render::ContextImpl::RenderCacheDestroyed
                   ? nullptr
                   : static_cast<Lodestone::Render::TreeCacheNode*>(c);
    }
    void CountNodes(Lodestone::Render::TreeCacheNode* top)
    {
        using namespace Lodestone::Render;
        std::vector<TreeCacheNode*> work{top};
        while (!work.empty())
        {
            TreeCacheNode* n = work.back();
            work.pop_back();
            if (n->pMask) work.push_back(n->pMask);
            if (auto* mesh = dynamic_cast<TreeCacheShapeMesh*>(n))
            {
                ++Counts.MeshNodes;
                if (mesh->GetMeshKey()) ++Counts.MeshKeys;
            }
            if (!n->IsContainer()) continue;
            if (n->IsShapeGroup()) ++Counts.Groups;
            auto* c = static_cast<TreeCacheContainer*>(n);
            for (TreeCacheNode* k = c->GetFirstChild(); k; k = c->GetNextChild(k))
                work.push_back(k);
        }
    }
};

} // namespace LsTest

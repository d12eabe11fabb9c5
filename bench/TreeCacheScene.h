/*
 * Builds a render tree and its cache once, so that a benchmark can then time updates on it.
 * Containers and leaves are attached under a parent and recorded in Nodes, which keeps them until
 * the destructor releases them. After the last node is added, Show captures the context, delivers
 * that snapshot through Handle and displays the root on Hal; only then is there a cache root for a
 * benchmark to queue updates on.
 */
#pragma once
// A context with one tree root over the tree-cache test HAL for the tree-cache measurements: a
// measurement adds its nodes through Track and shows the tree once before timing.
#include "render/tree/TreeNode.h"
#include "render/treecache/TreeCacheNode.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <vector>

namespace LsBench
{

struct TreeCacheScene
{
    Lodestone::Ptr<LsTest::TreeCacheTestHAL> Hal;
    Lodestone::Render::ContextImpl::Context* Ctx;
    Lodestone::Render::TreeRoot* Root;
    Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot> Handle;
    std::vector<Lodestone::Render::TreeNode*> Nodes;

    TreeCacheScene() : Ctx(new Lodestone::Render::ContextImpl::Context)
    {
        Hal.Adopt(new LsTest::TreeCacheTestHAL);
        Root = Ctx->CreateTreeRoot();
        // Large enough to hold every leaf: in the range benchmark the farthest one starts at 900 +
        // 81 and, being 8 wide, ends at 989.
        Root->SetViewport(Lodestone::Render::Viewport(1000, 1000, 0, 0, 1000, 1000));
        Handle = Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot>(Root);
    }
    ~TreeCacheScene()
    {
        // Runs for the root and every node while this scene still holds them all; the releases
        // follow.
        Lodestone::Render::TreeCacheRoots::EntryDestroy(Root);
        for (Lodestone::Render::TreeNode* n : Nodes)
            Lodestone::Render::TreeCacheRoots::EntryDestroy(n);
        // Reverse creation order: a parent exists before its children are added, so children are
        // released first.
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            (*it)->Release();
        Root->Release();
        Handle.Clear();
        // Last, because the root and the nodes were created from this context.
        delete Ctx;
    }
    TreeCacheScene(const TreeCacheScene&) = delete;
    TreeCacheScene& operator=(const TreeCacheScene&) = delete;

    Lodestone::Render::TreeContainer* AddContainer(Lodestone::Render::TreeContainer* parent,
                                                   const Lodestone::Render::Matrix2x4& m)
    {
        Lodestone::Render::TreeContainer* c = Ctx->CreateTreeContainer();
        Nodes.push_back(c);
        parent->Add(c);
        c->SetMatrix(m);
        return c;
    }
    // A test leaf of an 8x8 square under m.
    Lodestone::Render::TreeNode* AddLeaf(Lodestone::Render::TreeContainer* parent, uintptr_t key,
                                         uint32_t kindFlags, const Lodestone::Render::Matrix2x4& m)
    {
        Lodestone::Render::TreeNode* leaf = LsTest::MakeTestLeaf(*Ctx, key, kindFlags);
        Nodes.push_back(leaf);
        parent->Add(leaf);
        LsTest::SetNodeGeometry(leaf, {0, 0, 8, 8}, m);
        return leaf;
    }
    // Capture, deliver and display: builds the cache.
    void Show()
    {
        Ctx->Capture();
        Handle.NextCapture(&Hal->RenderNotifier);
        Hal->Display(Root);
    }
    Lodestone::Render::TreeCacheRoot* CacheRoot() const
    {
        return static_cast<Lodestone::Render::TreeCacheRoot*>(LsTest::CacheOf(Root));
    }
};

} // namespace LsBench

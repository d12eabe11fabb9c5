#pragma once
// A test fixture for the tree cache: a kernel, a context with one tree root of a square viewport shown
// through the tree-cache test HAL, and the nodes a test made (released before the context goes).
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <vector>

namespace LsTest
{

class TreeCacheFixture : public KernelFixture
{
public:
    using Context = Lodestone::Render::ContextImpl::Context;

    explicit TreeCacheFixture(int viewportSize) : ViewportSize(viewportSize) {}

    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal = new TreeCacheTestHAL;
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Root->SetViewport(
            Lodestone::Render::Viewport(ViewportSize, ViewportSize, 0, 0, ViewportSize, ViewportSize));
        Handle = Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot>(Root);
    }
    void TearDown() override
    {
        // Cache nodes still alive go with the context's shutdown.
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            (*it)->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Hal->Release();
        KernelFixture::TearDown();
    }
    // Capture and deliver to the render side.
    void Deliver()
    {
        Ctx->Capture();
        Handle.NextCapture(&Hal->RenderNotifier);
    }
    Lodestone::Render::TreeCacheRoot* CacheRoot() const
    {
        return static_cast<Lodestone::Render::TreeCacheRoot*>(CacheOf(Root));
    }
    Lodestone::Render::TreeContainer* Container(Lodestone::Render::TreeContainer* parent,
                                                const Lodestone::Render::Matrix2x4& m = {})
    {
        Lodestone::Render::TreeContainer* c = Ctx->CreateTreeContainer();
        Nodes.push_back(c);
        if (parent) parent->Add(c);
        if (!m.IsIdentity()) c->SetMatrix(m);
        return c;
    }
    // A test leaf of the given key and kind flags, with bounds b under matrix m.
    Lodestone::Render::TreeNode* AddLeaf(Lodestone::Render::TreeContainer* parent,
                                         const Lodestone::Render::RectF& b,
                                         const Lodestone::Render::Matrix2x4& m, uintptr_t key,
                                         uint32_t kindFlags)
    {
        Lodestone::Render::TreeNode* n = MakeTestLeaf(*Ctx, key, kindFlags);
        Nodes.push_back(n);
        if (parent) parent->Add(n);
        SetNodeGeometry(n, b, m);
        return n;
    }

    const int ViewportSize;
    TreeCacheTestHAL* Hal = nullptr;
    Context* Ctx = nullptr;
    Lodestone::Render::TreeRoot* Root = nullptr;
    Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot> Handle;
    std::vector<Lodestone::Render::TreeNode*> Nodes;
};

} // namespace LsTest

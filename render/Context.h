#pragma once
// Render contexts: how a movie publishes its tree to the render thread.
//
// The movie side sets the root and captures snapshots of it; the render thread holds display handles
// and, once per frame, makes the newest snapshot current (NextCapture) before drawing the root with the
// display data of that snapshot.
// Threading: Capture and Shutdown on the movie's thread, NextCapture and the captured data on the
// render thread; the context's lock guards the hand-over.
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "render/TreeNode.h"

#include <cstdint>

namespace Lodestone::Render
{

// What the render thread is told while it takes snapshots (the HAL supplies it).
class RenderNotify
{
public:
    virtual ~RenderNotify() {}
};

namespace ContextImpl
{

enum DisplayHandleCategory : int32_t
{
    DHCAT_Normal = 0,
    DHCAT_Overlay = 1,
    DHCAT_Top = 2,
    DHCAT_Count = 3,
};

class Context : public RefCountBase<Context, Stat_Mem_General>
{
public:
    Context() = default;

    // Movie side.
    void SetRoot(TreeRoot* root);
    // A snapshot of the root's display data as it is now.
    void Capture();
    void Shutdown();

    // Render side: under the lock, the newest snapshot becomes current. False without a root, after
    // Shutdown, or before the first capture.
    bool NextCapture(RenderNotify* notify);
    TreeRoot* GetRenderRoot() const { return pRenderRoot.GetPtr(); }
    const TreeRoot::DisplayData& GetRenderData() const { return RenderData; }

private:
    Lock ContextLock;
    Ptr<TreeRoot> pRoot;
    TreeRoot::DisplayData Captured;
    bool HasCapture = false;
    bool IsShutdown = false;
    // Current for the render thread.
    Ptr<TreeRoot> pRenderRoot;
    TreeRoot::DisplayData RenderData;
};

// A counted handle to the root of a context's tree: copies take a reference.
template <class T>
class DisplayHandle
{
public:
    DisplayHandle() = default;
    explicit DisplayHandle(Context* context) : pContext(context) {}

    bool NextCapture(RenderNotify* notify) { return pContext && pContext->NextCapture(notify); }
    // The root as captured for the render thread; null when there is none.
    T* GetRenderEntry() const { return pContext ? static_cast<T*>(pContext->GetRenderRoot()) : nullptr; }
    const TreeRoot::DisplayData* GetDisplayData() const
    {
        return pContext ? &pContext->GetRenderData() : nullptr;
    }
    Context* GetContext() const { return pContext.GetPtr(); }
    bool operator==(const DisplayHandle& o) const { return pContext == o.pContext; }
    void Clear() { pContext.Clear(); }

private:
    Ptr<Context> pContext;
};

} // namespace ContextImpl
} // namespace Lodestone::Render

#include "render/Context.h"

namespace Lodestone::Render::ContextImpl
{

void Context::SetRoot(TreeRoot* root)
{
    Lock::Locker lock(&ContextLock);
    pRoot.SetPtr(root);
}

void Context::Capture()
{
    Lock::Locker lock(&ContextLock);
    if (!pRoot || IsShutdown) return;
    Captured = pRoot->GetDisplayData();
    HasCapture = true;
}

void Context::Shutdown()
{
    Lock::Locker lock(&ContextLock);
    IsShutdown = true;
    pRoot.Clear();
}

bool Context::NextCapture(RenderNotify*)
{
    Lock::Locker lock(&ContextLock);
    if (IsShutdown || !HasCapture || !pRoot) return false;
    pRenderRoot = pRoot;
    RenderData = Captured;
    return true;
}

} // namespace Lodestone::Render::ContextImpl

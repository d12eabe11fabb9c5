/*
 * Draws a display handle's tree under one stored view matrix, which posters replace through the
 * command queue rather than by touching it directly.
 */
#include "platform/PlayerRenderThread.h"

namespace Lodestone::Platform
{

void PlayerRenderThread::DrawDisplayHandle(DisplayHandleEntry& entry, const Render::Viewport&,
                                           bool alreadyCaptured)
{
    // Short-circuits so that a handle the caller has already captured is not advanced again.
    if (!alreadyCaptured && !entry.Handle.NextCapture(pHAL->GetRenderNotify())) return;
    Render::TreeRoot* root = entry.Handle.GetRoot();
    if (!root || !root->GetDisplayData()) return;
    pHAL->SetUserMatrix(ViewMatrix);
    pHAL->Display(root);
}

void PlayerRenderThread::PushSetViewMatrix(const Render::Matrix2F& matrix)
{
    PushCommandNoWait(
        RTCommandMF1<PlayerRenderThread, Render::Matrix2F>(this, &PlayerRenderThread::SetViewMatrix, matrix));
}

} // namespace Lodestone::Platform

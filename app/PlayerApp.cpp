#include "app/PlayerApp.h"

#include "app/BuildSettings.h"
#include "app/SteamManager.h"
#include "kernel/Thread.h"
#include "platform/PlayerRenderThread.h"
#include "platform/RTCommandQueue.h"
#include "services/Logger.h"

PlayerApp::~PlayerApp()
{
    if (pLogSink && Lodestone::Log::GetGlobalLog() == pLogSink.GetPtr())
        Lodestone::Log::SetGlobalLog(nullptr);
}

bool PlayerApp::OnInit(Lodestone::Platform::ViewConfig& config)
{
    Logger::print("[App] Init SteamManager.\n");
    if (!SteamManager::getInstance()->init())
    {
        Logger::print("[App] SteamManager Init Failed.\n");
        return false;
    }

    // The graphics steps of the player's start-up: a resizable window with its render thread and
    // device, cleared to black (alpha 1) until movies draw over it.
    using namespace Lodestone::Platform;
    config.Flags |= View_WindowResizable | View_SizeSet | View_PrecompileShaders;
    bool result = CreateWindowAndRenderThread(config, productTitle().c_str());
    if (!result)
        Logger::print("PlayerAppBase::Failed to create window/render thread.\n");
    else
        GetRenderThread()->PushSetBackgroundColor(Lodestone::Render::Color(0x01000000u));

    // Installed whatever the start-up gave, so later runtime messages are not lost.
    pLogSink.Adopt(new AppLogSink());
    if (pLogSink) Lodestone::Log::SetGlobalLog(pLogSink.GetPtr());
    return result;
}

void PlayerApp::OnFrameUpdate(bool needRepaint)
{
    App::OnFrameUpdate(needRepaint);
    HandOffFrame();
}

bool PlayerApp::IsDeviceReady()
{
    Lodestone::Platform::RenderHALThread* rt = GetRenderThread();
    switch (rt->GetDeviceStatus())
    {
    case 0: return true;
    case 3:
    {
        Lodestone::Platform::ViewConfig config;
        GetViewConfig(&config);
        ReconfigureGraphics(config);
        return true;
    }
    default:
        if (GetImplBase()->GetFrameTime() != 0.0f) Lodestone::Thread::MSleep(10);
        rt->RefreshDeviceStatus();
        return false;
    }
}

void PlayerApp::HandOffFrame()
{
    using Lodestone::Platform::RenderThread;
    auto* rt = static_cast<RenderThread*>(GetRenderThread());
    if (!rt) return;
    // No movie yet, so nothing to capture while the device is away: the draw below only pulses the
    // frame event then.
    IsDeviceReady();
    if (rt->IsFramePending() && !rt->IsSingleThreaded())
    {
        rt->GetFrameEvent().Wait();
        rt->SetFramePending(false);
    }
    if (rt->PushCommandNoWait(Lodestone::Platform::RTCommandMF0<RenderThread>(rt, &RenderThread::DrawFrame)))
        rt->SetFramePending(true);
}

void PlayerApp::OnShutdown()
{
    App::OnShutdown();
}

Lodestone::Platform::RenderHALThread* PlayerApp::CreateRenderThread(uint32_t threadingFlags)
{
    return new Lodestone::Platform::PlayerRenderThread(threadingFlags);
}

#include "app/PlayerApp.h"

#include "app/BuildSettings.h"
#include "app/SteamManager.h"
#include "platform/RenderHALThread.h"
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

    // The player's start-up: for now the framework's window with the product's title.
    bool result = App::OnInit(config);
    if (result) GetImplBase()->SetTitle(Lodestone::String(productTitle().c_str()));

    // Installed whatever the start-up gave, so later runtime messages are not lost.
    pLogSink.Adopt(new AppLogSink());
    if (pLogSink) Lodestone::Log::SetGlobalLog(pLogSink.GetPtr());
    return result;
}

void PlayerApp::OnShutdown()
{
    App::OnShutdown();
}

Lodestone::Platform::RenderHALThread* PlayerApp::CreateRenderThread(uint32_t threadingFlags)
{
    return new Lodestone::Platform::RenderHALThread(threadingFlags);
}

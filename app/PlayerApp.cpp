#include "app/PlayerApp.h"

#include "app/SteamManager.h"
#include "platform/StartupFailure.h"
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
        Lodestone::Platform::NoteStartupFailure("the store could not be initialised");
        return false;
    }
    const bool result = PlayerAppBase::OnInit(config);
    // Installed whatever the start-up gave, so later runtime messages are not lost. The loader
    // reports through the kernel's global log.
    pLogSink.Adopt(new AppLogSink());
    if (pLogSink)
    {
        Lodestone::Log::SetGlobalLog(pLogSink.GetPtr());
        // Movies log through their loader's log state, which otherwise holds the kernel's discarding
        // log: their trace lines and script errors would never reach the shell.
        loader.SetLog(pLogSink.GetPtr());
    }
    return result;
}

void PlayerApp::OnShutdown()
{
    PlayerAppBase::OnShutdown();
}

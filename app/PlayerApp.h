#pragma once
// The game's application class: the store comes up before the player starts, and the runtime's
// log messages are routed to the shell's Logger.
#include "app/AppLogSink.h"
#include "app/PlayerAppBase.h"

class PlayerApp : public PlayerAppBase
{
public:
    PlayerApp() = default;
    ~PlayerApp() override;

    bool OnInit(Lodestone::Platform::ViewConfig& config) override;
    void OnShutdown() override;

private:
    Lodestone::Ptr<AppLogSink> pLogSink;
};

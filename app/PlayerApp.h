#pragma once
// The game's application class: the store comes up before the player starts, and the runtime's
// log messages are routed to the shell's Logger.
//
// Until the movie player exists, the player's start-up is the framework's own: a window titled with
// the product title, and each frame hands an empty draw to the render thread (the window shows the
// background colour). The runtime's messages go through the
// kernel's global log until a loader can carry the sink.
#include "app/AppLogSink.h"
#include "platform/AppBase.h"

class PlayerApp : public Lodestone::Platform::App
{
public:
    PlayerApp() = default;
    ~PlayerApp() override;

    bool OnInit(Lodestone::Platform::ViewConfig& config) override;
    void OnFrameUpdate(bool needRepaint) override;
    void OnShutdown() override;
    Lodestone::Platform::RenderHALThread* CreateRenderThread(uint32_t threadingFlags) override;

private:
    bool IsDeviceReady();
    // Hands the frame to the render thread, at most one frame ahead of it.
    void HandOffFrame();

    Lodestone::Ptr<AppLogSink> pLogSink;
};

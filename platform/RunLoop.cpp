#include "kernel/Timer.h"
#include "platform/AppBase.h"
#include "platform/AppImpl.h"
#include "platform/StartupFailure.h"
#include "port/gpu/Device.h"
#include "port/window/Window.h"
#include "services/Logger.h"

namespace Lodestone::Platform
{

int AppBase::Run(int argc, const char* const* argv)
{
    ClearStartupFailure();
    Args& args = pImplBase->GetArgs();
    AddOptionDescriptions(args);
    const int parsed = args.Parse(argc, argv);
    if (!ProcessOptions(args, parsed))
    {
        // The help listing was asked for and printed: a normal end.
        if (parsed == Args::Parse_HelpRequested) return 0;
        Logger::print("[App] Error Parsing Command Line Args\n");
        NoteStartupFailure("the command line could not be read (-help lists the options)");
        return -1;
    }

    ViewConfig config = ViewConfig::Initial();
    ApplyViewConfigOptions(config, GetArgs());
    // Decided while this is the only thread: the choice is handed to the driver through the environment.
    if (config.Flags & View_SoftwareRender) port::gpu::selectSoftwareRasterizer();
    if (!OnInit(config))
    {
        Logger::print("[App] Error Initializing View Config\n");
        NoteStartupFailure("the start-up failed");
        return -2;
    }

    port::window::Message message;
    pImplBase->NextFrameTime = Timer::GetTicks() + pImplBase->GetFrameTimeMicros();
    for (;;)
    {
        if (port::window::peekMessage(message))
        {
            if (message.isQuit()) break;
            if (message.isInputMethodCandidate())
                OnIMEEvent(message.type(), reinterpret_cast<uintptr_t>(&message), 0, pImpl->GetWindowHandle(),
                           true);
            port::window::dispatchMessage(message);
            continue;
        }
        if (QuitFlag)
        {
            // The quit message is queued already; sleep until it (or anything) arrives.
            port::window::waitMessage(100);
            continue;
        }
        const uint64_t now = Timer::GetTicks();
        const float period = pImplBase->GetFrameTime();
        if (period == 0.0f || pImplBase->NextFrameTime <= now || pImpl->GetRepaintFlag())
        {
            OnFrameUpdate(pImpl->GetRepaintFlag());
            // From the frame's start, so a slow frame is followed at once.
            if (period != 0.0f) pImplBase->NextFrameTime = now + pImplBase->GetFrameTimeMicros();
            pImpl->SetRepaintFlag(false);
        }
        else if (port::window::waitMessage(uint32_t((pImplBase->NextFrameTime - now) / 1000)))
            pImpl->SetRepaintFlag(true);
    }
    OnShutdown();
    return 0;
}

} // namespace Lodestone::Platform

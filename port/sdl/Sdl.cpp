#include "port/sdl/Sdl.h"

#include <SDL.h>

#include <mutex>

namespace port::sdl
{

bool startSubsystems(uint32_t flags)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // With nothing started no SDL thread runs; a full shutdown clears the hints, so they are set
    // again at the next first start.
    if (SDL_WasInit(0) == 0)
    {
        // Only our own quit message ends the run loop; the screen saver stays off while a window is up.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    }
    // Counted per subsystem: each successful start wants its own SDL_QuitSubSystem.
    return SDL_InitSubSystem(flags) == 0;
}

} // namespace port::sdl

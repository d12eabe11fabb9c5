#include "port/sdl/Sdl.h"

#include "port/sdl/SdlLibrary.h"

#include <mutex>

namespace port::sdl
{

namespace
{
bool bindAll(port::sys::SharedLibrary& lib, Library& api)
{
    return LS_SDL_FUNCTIONS(LS_LIBRARY_BIND) true;
}

port::sys::LazyLibrary<Library>& lazy()
{
    static auto* instance = new port::sys::LazyLibrary<Library>({"libSDL2-2.0.so.0"}, &bindAll);
    return *instance;
}
} // namespace

const Library* library()
{
    return lazy().get();
}

std::string errorText()
{
    const Library* sdl = library();
    if (!sdl) return lazy().error();
    const char* text = sdl->SDL_GetError();
    return text ? text : "";
}

bool startSubsystems(uint32_t flags)
{
    const Library* sdl = library();
    if (!sdl) return false;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // With nothing started no SDL thread runs; a full shutdown clears the hints, so they are set
    // again at the next first start.
    if (sdl->SDL_WasInit(0) == 0)
    {
        // Only our own quit message ends the run loop; the screen saver stays off while a window is up.
        sdl->SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        sdl->SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    }
    // Counted per subsystem: each successful start wants its own SDL_QuitSubSystem.
    return sdl->SDL_InitSubSystem(flags) == 0;
}

} // namespace port::sdl

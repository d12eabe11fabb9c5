#include "port/sdl/Sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

std::string hint(const char* name)
{
    const char* value = SDL_GetHint(name);
    return value ? value : "(unset)";
}

// Whichever subsystem starts first sets the process hints, before it can start a thread that reads
// them (sound starts before the window in the player); a full shutdown clears them and the next
// first start sets them again.
TEST(SdlStart, HintsComeWithTheFirstSubsystemWhicheverItIs)
{
    SDL_Quit();
    for (uint32_t first : {uint32_t(SDL_INIT_AUDIO), uint32_t(SDL_INIT_EVENTS)})
    {
        SCOPED_TRACE(first);
        ASSERT_EQ(SDL_WasInit(0), 0u);
        EXPECT_EQ(hint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE), "(unset)");
        ASSERT_TRUE(port::sdl::startSubsystems(first)) << SDL_GetError();
        EXPECT_EQ(hint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE), "0");
        EXPECT_EQ(hint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER), "0");
        // Starts are counted: a second start needs a second stop.
        ASSERT_TRUE(port::sdl::startSubsystems(first));
        SDL_QuitSubSystem(first);
        EXPECT_EQ(SDL_WasInit(first), first);
        SDL_QuitSubSystem(first);
        EXPECT_EQ(SDL_WasInit(first), 0u);
        SDL_Quit();
    }
}

} // namespace

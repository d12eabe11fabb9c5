#pragma once
// The SDL entry points that code without a window calls (subsystem start, sound output), through the
// library opened on first use: a program that never starts a subsystem never loads SDL and the many
// libraries behind it. Programs with a window link SDL and call it directly; both reach the same
// loaded library.
#include "port/sys/Library.h"

#include <SDL.h>

#include <string>

namespace port::sdl
{

#define LS_SDL_FUNCTIONS(X)                                                                          \
    X(SDL_WasInit)                                                                                   \
    X(SDL_SetHint)                                                                                   \
    X(SDL_InitSubSystem)                                                                             \
    X(SDL_QuitSubSystem)                                                                             \
    X(SDL_GetError)                                                                                  \
    X(SDL_OpenAudioDevice)                                                                           \
    X(SDL_PauseAudioDevice)                                                                          \
    X(SDL_CloseAudioDevice)

struct Library
{
    LS_SDL_FUNCTIONS(LS_LIBRARY_ENTRY)
};

// Null when SDL cannot be loaded (errorText() says why).
const Library* library();
// The reason of the last failure: the loader's when SDL is missing, else SDL_GetError().
std::string errorText();

} // namespace port::sdl

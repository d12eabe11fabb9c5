#pragma once

#include <cstdint>

namespace port::sdl
{

// Starts SDL subsystems (SDL_INIT_* flags; counted, as SDL_InitSubSystem). Every start in the program
// goes through here so the process-wide hints are set before the first subsystem can start a thread
// that reads them: the hint list has no lock. False leaves the reason in SDL_GetError.
bool startSubsystems(uint32_t flags);

} // namespace port::sdl

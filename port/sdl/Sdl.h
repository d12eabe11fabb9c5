#pragma once

#include <cstdint>

namespace port::sdl
{

// Starts SDL subsystems (SDL_INIT_* flags; counted, as SDL_InitSubSystem). Every start in the program
// goes through here so the process-wide hints are set before the first subsystem can start a thread
// that reads them: the hint list has no lock. SDL is opened on first use (SdlLibrary.h); false
// leaves the reason in SDL_GetError, or in errorText() when SDL itself is missing.
bool startSubsystems(uint32_t flags);

} // namespace port::sdl

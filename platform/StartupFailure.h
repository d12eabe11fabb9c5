#pragma once
// Why the start-up failed, in words for the one line the program writes on standard error whatever
// the log's setting: a failure must never end the process silently. The first reason noted stands;
// the failures that follow from it add nothing.
//
// Threading: the main thread, during start-up.
#include <string>

namespace Lodestone::Platform
{

void NoteStartupFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The reason noted, empty when none.
const std::string& GetStartupFailure();
// Forgets the reason (a new run in the same process).
void ClearStartupFailure();

// Whether there is a display to show the window on; else false with the reason. Without DISPLAY or
// WAYLAND_DISPLAY there is none, unless SDL_VIDEODRIVER names a driver: a driver chosen on purpose
// (the offscreen or dummy driver of tests and captures, a console driver) is taken as it is.
bool HasDisplay(std::string* why);
// After the desktop connection started: whether its driver can show a window; a windowless driver
// (offscreen, dummy, evdev) that SDL fell back to on its own cannot.
bool DriverShowsWindows(const std::string& driver, std::string* why);

} // namespace Lodestone::Platform

/*
 * Keeps one process-wide failure text and answers, from environment variables and the driver's
 * name, whether a window can be shown. The display checks only fill in the caller's text; they do
 * not note a failure themselves.
 */
#include "platform/StartupFailure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Lodestone::Platform
{

namespace
{

std::string& Reason()
{
    static std::string reason;
    return reason;
}

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value && *value;
}

} // namespace

void NoteStartupFailure(const char* format, ...)
{
    if (!Reason().empty()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Text beyond 511 characters is cut; an empty or failed format gets the fixed wording, so a
    // noted reason is never empty.
    Reason() = n > 0 ? text : "start-up failed";
}

const std::string& GetStartupFailure()
{
    return Reason();
}

void ClearStartupFailure()
{
    Reason().clear();
}

bool HasDisplay(std::string* why)
{
    if (IsSet("SDL_VIDEODRIVER") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return true;
    if (why) *why = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

bool DriverShowsWindows(const std::string& driver, std::string* why)
{
    const bool windowless = driver == "offscreen" || driver == "dummy" || driver == "evdev";
    if (IsSet("SDL_VIDEODRIVER") || !windowless) return true;
    if (why) *why = "no display: only the windowless video driver \"" + driver + "\" is available";
    return false;
}

} // namespace Lodestone::Platform

#pragma once
// Opens a web or mail address with the desktop's handler (xdg-open), started directly, never through
// a shell, so the address is one argument whatever it contains.
#include <string>

namespace port::window
{

// True for http, https and mailto addresses (scheme compared without case).
bool isOpenableUrl(const char* target);
// Starts the handler for an openable address; false when the address is refused or nothing could
// be started. The handler is reaped in the background.
bool openUrl(const char* target);
// Tests only: the program started instead of xdg-open (empty: back to xdg-open).
void setOpenUrlProgramForTest(const std::string& program);

} // namespace port::window

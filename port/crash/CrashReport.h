#pragma once
// The crash aid: on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) a text report (signal,
// fault address, backtrace) is written to a file named in advance, the caller's log function is told
// the path, and the signal is raised again with its default action, so the process still ends as it
// would have.
//
// The handler runs on an alternate stack, so a stack overflow is reported too: install gives the
// installing thread one, and every thread port::sys starts has its own. It uses only
// async-signal-safe calls for the report; the log function is the caller's business and runs last.
// Threading: install and uninstall on the main thread; the handler may run on any thread, and only
// the first fatal signal writes a report.
#include <climits>
#include <cstddef>

namespace port::crash
{

// The longest report path accepted, in bytes.
constexpr size_t kMaxPathLength = PATH_MAX - 1;

using LogFunction = void (*)(const char* path);

// Installs the handlers for the report file path; false, with nothing installed, for an empty path
// or one longer than kMaxPathLength.
bool install(const char* path, LogFunction log);
// Restores the previous handlers.
void uninstall();
// The installed path, empty when none.
const char* reportPath();

} // namespace port::crash

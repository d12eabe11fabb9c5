#pragma once
// The outermost frame of the process: kernel start, the one application object, its run, the
// teardown and the exit status.
//
// runApplication logs "[Platform] App returned with result %d" with the result of the run (-1 when
// the kernel or the application object could not be made) and "[Platform] Destroy App Instance".
// The exit status is 0 when the application ran and ended normally (the help listing included)
// and 1 when it could not start; the reason then goes to standard error.
#include "kernel/SysAlloc.h"

class PlayerApp;

// Starts the kernel on sysAlloc and creates the application from the global heap; null (logged)
// when either fails.
PlayerApp* createApp(Lodestone::SysAllocator& sysAlloc);
// Destroys the application (null allowed) and stops the kernel.
void destroyApp(PlayerApp* app);
// The run's result: 0, or a negative start-up failure.
int runApplication(int argc, const char* const* argv, Lodestone::SysAllocator& sysAlloc);
// Writes the reason of a failed start-up (result < 0) on standard error, whatever the log's setting:
// "<program>: <reason>".
void reportStartupFailure(const char* program, int result);
int exitStatusFor(int result);
// The process's system allocator (aligned allocation of the C library), made on first use.
Lodestone::SysAllocator& processSysAllocator();

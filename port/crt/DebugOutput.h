#pragma once
// The debugger output channel. Linux has no such channel: the sink accepts text and drops it, so callers
// keep one code path for every platform.
namespace port::crt
{
void debugOutput(const char* text);
} // namespace port::crt

#pragma once
// The tracer stand-in for tests: it counts its runs and gives the body one word of code with the
// needs-tracing flag cleared. Tests that want code of their own set it up before the first call.
#include <cstdint>

namespace LsTest
{

uint32_t GetFakeTracerRuns();
void ResetFakeTracerRuns();

} // namespace LsTest

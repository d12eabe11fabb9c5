#pragma once
// The tracer stand-in for tests: it counts its runs, gives a body without code a lone returnvoid and
// reports the frame it traces for to the frame hook (FakeInterpreter.h). While a hook is set the
// needs-tracing flag stays set, so every frame pushed for the body reaches the hook; otherwise it is
// cleared. Tests that want code of their own set it up before the first call.
#include <cstdint>

namespace LsTest
{

uint32_t GetFakeTracerRuns();
void ResetFakeTracerRuns();

} // namespace LsTest

#pragma once
// The tracer stand-in for tests of what surrounds the tracer. It replaces the translation once a test
// uses these functions or the frame hook (UseFakeTracer(false) restores the real one). It counts its
// runs, gives a body without code a lone returnvoid and reports the frame it traces for to the frame
// hook (FakeInterpreter.h). While a hook is set the needs-tracing flag stays set, so every frame pushed
// for the body reaches the hook; otherwise it is cleared. Tests that want code of their own set it up
// before the first call.
#include <cstdint>

namespace LsTest
{

void UseFakeTracer(bool on);
uint32_t GetFakeTracerRuns();
void ResetFakeTracerRuns();

} // namespace LsTest

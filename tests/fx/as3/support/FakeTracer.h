#pragma once
// The tracer stand-in for tests of what surrounds the tracer. It replaces the translation from
// UseFakeTracer(true) (or the first frame hook set) until UseFakeTracer(false); a fixture that uses it
// turns it on in its set-up and off in its tear-down, so that other tests of the same program keep
// the real tracer. It counts its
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

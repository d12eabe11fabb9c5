#pragma once
// Frame observation for tests that run the real interpreter over bodies the fake tracer fills
// (FakeTracer.h): every frame pushed for a body that needs tracing is recorded and handed to a hook
// the test sets, before its stacks are reserved. The hook may write the frame's result slot or
// raise (the push then fails and the frame never runs).
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/VM.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace LsTest
{

// What the hook saw of one frame.
struct FrameRun
{
    int32_t BodyIndex = -1;
    uint32_t Depth = 0; // frames on the stack, this one included
};

using InterpreterHook = std::function<void(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::CallFrame& frame)>;

// Replaces the hook (empty: none) and forgets the recorded frames.
void SetInterpreterHook(InterpreterHook hook);
const std::vector<FrameRun>& GetFrameRuns();

namespace Detail
{
// Records the frame and runs the hook; true while a hook is set.
bool NoteFramePushed(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::CallFrame& frame);
} // namespace Detail

} // namespace LsTest

#pragma once
// A stand-in for the interpreter loop: it "runs" a frame by recording it, handing it to a hook the
// test sets (which may write the result or raise), and popping it. ExecuteMethodInd pushes the
// method's frame with normal binding and runs it through this loop.
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/VM.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace LsTest
{

// What the loop saw of one frame before popping it.
struct FrameRun
{
    int32_t BodyIndex = -1;
    uint32_t Depth = 0; // frames on the stack, this one included
};

using InterpreterHook = std::function<void(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::CallFrame& frame)>;

// Replaces the hook (empty: none) and forgets the recorded runs.
void SetInterpreterHook(InterpreterHook hook);
const std::vector<FrameRun>& GetFrameRuns();

} // namespace LsTest

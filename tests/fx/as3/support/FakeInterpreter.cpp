/*
 * Keeps one hook and one list of seen frames for the whole program, shared by the setter, the
 * getter and the call the fake tracer makes for each frame it traces.
 */
#include "FakeInterpreter.h"

#include "FakeTracer.h"

#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <utility>

using namespace Lodestone::Fx::AS3;

namespace
{

struct HookState
{
    LsTest::InterpreterHook Hook;
    std::vector<LsTest::FrameRun> Runs;
};

HookState& GetState()
{
    static HookState state;
    return state;
}

} // namespace

namespace LsTest
{

void SetInterpreterHook(InterpreterHook hook)
{
    UseFakeTracer(true);
    GetState().Hook = std::move(hook);
    GetState().Runs.clear();
}

const std::vector<FrameRun>& GetFrameRuns()
{
    return GetState().Runs;
}

namespace Detail
{

bool NoteFramePushed(VM& vm, CallFrame& frame)
{
    HookState& state = GetState();
    // Recorded before the hook runs, and without a hook too, so a hook that reads GetFrameRuns
    // finds its own frame last.
    state.Runs.push_back({frame.GetBodyIndex(), vm.GetCallStackSize()});
    if (!state.Hook) return false;
    state.Hook(vm, frame);
    return true;
}

} // namespace Detail

} // namespace LsTest

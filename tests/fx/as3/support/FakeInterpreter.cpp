#include "FakeInterpreter.h"

#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <utility>

using namespace Lodestone::Fx::AS3;

namespace
{

struct LoopState
{
    LsTest::InterpreterHook Hook;
    std::vector<LsTest::FrameRun> Runs;
};

LoopState& GetState()
{
    static LoopState state;
    return state;
}

} // namespace

namespace LsTest
{

void SetInterpreterHook(InterpreterHook hook)
{
    GetState().Hook = std::move(hook);
    GetState().Runs.clear();
}

const std::vector<FrameRun>& GetFrameRuns()
{
    return GetState().Runs;
}

} // namespace LsTest

unsigned VM::InterpretLoop(unsigned frames)
{
    LoopState& state = GetState();
    while (frames && GetCallStackSize())
    {
        CallFrame& frame = GetCurrentCallFrame();
        state.Runs.push_back({frame.GetBodyIndex(), GetCallStackSize()});
        if (state.Hook) state.Hook(*this, frame);
        PopFrame();
        --frames;
    }
    return frames;
}

void VM::ExecuteMethodInd(const Value& func, const Value& method, const Value& self, Value& result,
                          unsigned argc, Value* argv, bool)
{
    Traits* traits = method.GetPayload().W1.pTraits;
    auto* file = traits ? static_cast<VMAbcFile*>(traits->GetVMAbcFile()) : nullptr;
    if (!file)
    {
        ThrowTypeError(FormatErrorText(1006, *this));
        return;
    }
    const int32_t body = file->GetBodyIndexOfMethod(method.GetPayload().W0.Index);
    Object* global = nullptr;
    if (traits->GetStoredScopeSize() == 0 && GetCallStackSize())
        global = GetCurrentCallFrame().GetGlobalObject();
    if (AddFrame(func, *file, body, &result, global, traits->GetStoredScope(), traits->GetStoredScopeSize(),
                 traits, self, argc, argv, false))
        (void)InterpretLoop(1);
}

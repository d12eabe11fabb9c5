#include "FakeTracer.h"

#include "FakeInterpreter.h"

#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

using namespace Lodestone::Fx::AS3;

namespace
{

uint32_t Runs = 0;

bool FakeTrace(Tracer& tracer)
{
    ++Runs;
    MethodBodyInfo& body = tracer.GetBody();
    if (body.Code.GetSize() == 0 && !body.Code.PushBack(MakeOpcodeWord(Op_returnvoid))) return false;
    // A frame outside the machine's stack (a test asking for the body directly) reaches no hook.
    VMAbcFile* file = tracer.GetFrame().GetFile();
    const bool hooked = file && LsTest::Detail::NoteFramePushed(file->GetVM(), tracer.GetFrame());
    body.NeedsTracing = hooked ? 1 : 0;
    return true;
}

} // namespace

namespace LsTest
{

void UseFakeTracer(bool on)
{
    Tracer::SetTraceOverride(on ? &FakeTrace : nullptr);
}

uint32_t GetFakeTracerRuns()
{
    return Runs;
}

void ResetFakeTracerRuns()
{
    Runs = 0;
}

} // namespace LsTest
